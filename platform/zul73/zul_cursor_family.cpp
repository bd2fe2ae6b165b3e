/*
** zul_cursor_family.cpp - the calls on logon, host and cursor data areas.
*/
#include "zul_core.h"

#include <cstring>

namespace {

// Gives programs a call family that works on their own logon, host and cursor data areas. Each
// call turns the id kept in an area's magic into a live session or cursor, hands the work to a
// zulc_ function, and leaves the outcome in the area as well as returning it. zrlon must fill the
// logon and host areas first and zopen a cursor area next; parse, define, bind, execute, fetch and
// describe calls then share that cursor until zclose. Error text from most calls is dropped, so a
// program turns a code into words through zerhms.
ZulSession* HdaSession(ZulHda* hda) { return hda && hda->magic ? zulc_FindSession(hda->magic) : nullptr; }

ZulSession* LdaSession(ZulLda* lda) { return lda && lda->magic ? zulc_FindSession(lda->magic) : nullptr; }

// The registry finds the cursor by id, and the pointer stored in the area is only compared with
// the result, not followed. An area whose id and pointer disagree therefore counts as holding no
// cursor.
ZulCursor* CdaCursor(ZulCda* cda) {
  if (!cda || !cda->magic) return nullptr;
  ZulCursor* c = zulc_FindCursor(cda->magic);
  return c && c == cda->cursor ? c : nullptr;
}

// Accepts a null lda, so callers can report a failed LdaSession without checking first. The area
// gets the code cut to 16 bits; the caller gets it whole.
int LdaDone(ZulLda* lda, int rc) {
  if (lda) lda->rc = static_cast<uint16_t>(rc);
  return rc;
}

/* Record the outcome of a cursor call in the cursor data area. */
int CdaDone(ZulCda* cda, ZulCursor* c, uint8_t fc, int rc) {
  cda->fc = fc;
  cda->rc = static_cast<uint16_t>(rc);
  // With a null c, rpc and ft keep their earlier values: after zclose the area still shows the
  // last row count.
  if (c) {
    cda->rpc = c->rpc;
    cda->ft = c->kind.ft;
  }
  return rc;
}

}  // namespace

int zrlon(ZulLda* lda, ZulHda* hda, const char* conn, int connl, const char* pwd, int pwdl,
          int mode) {
  if (!lda || !hda) return ZUL_ERR_BAD_ARGUMENT;
  // Cleared before the logon is tried, so after a failure magic is 0 and later calls on this lda
  // find no session.
  std::memset(lda, 0, sizeof *lda);
  ZulError err;
  ZulSession* s = nullptr;
  if (zulc_Logon(conn, connl, pwd, pwdl, mode, &s, &err) != 0) {
    zulc_LogonError() = err;
    hda->magic = 0;
    hda->session = nullptr;
    hda->status.rc = static_cast<uint16_t>(err.code);
    return LdaDone(lda, err.code);
  }
  hda->magic = s->id;
  hda->session = s;
  hda->status = ZulStatusBlock();
  // The area keeps a pointer to hda, and zlogof writes through it, so hda must stay in place until
  // the logoff.
  lda->hda = hda;
  lda->magic = s->id;
  return LdaDone(lda, 0);
}

int zlogof(ZulLda* lda) {
  ZulSession* s = LdaSession(lda);
  if (!s) return LdaDone(lda, ZUL_ERR_NOT_LOGGED_ON);
  ZulError err;
  int rc = zulc_Logoff(s, &err);
  // Kept for the thread, because the area's link to the session is cut below whether or not the
  // logoff succeeded.
  if (rc) zulc_LogonError() = err;
  if (lda->hda) {
    lda->hda->magic = 0;
    lda->hda->session = nullptr;
  }
  lda->magic = 0;
  return LdaDone(lda, rc);
}

int zsvrv(ZulHda* hda, char* buf, size_t size) {
  ZulSession* s = HdaSession(hda);
  if (!s) return ZUL_ERR_NOT_LOGGED_ON;
  std::string text;
  ZulError err;
  int rc = zulc_Version(s, &text, &err);
  // On failure the buffer receives the message for rc instead of the version text, so check the
  // return value before using it.
  zulc_CopyOut(rc ? zulc_Message(s, rc) : text, buf, size);
  hda->status.rc = static_cast<uint16_t>(rc);
  return rc;
}

unsigned char zcnok(ZulHda* hda) {
  ZulSession* s = HdaSession(hda);
  return s && zulc_Alive(s) ? 1 : 0;
}

int zopen(ZulCda* cda, ZulLda* lda, const char*, int, int, const char*, int) {
  if (!cda) return ZUL_ERR_BAD_ARGUMENT;
  // Zeroing forgets any cursor the area held, so close it before opening the area again.
  std::memset(cda, 0, sizeof *cda);
  ZulSession* s = LdaSession(lda);
  if (!s) return CdaDone(cda, nullptr, ZUL_FC_OPEN, ZUL_ERR_NOT_LOGGED_ON);
  if (s->lost) return CdaDone(cda, nullptr, ZUL_FC_OPEN, ZUL_ERR_NOT_CONNECTED);
  ZulCursor* c = zulc_OpenCursor(s, false);
  cda->cursor = c;
  cda->magic = c->id;
  return CdaDone(cda, c, ZUL_FC_OPEN, 0);
}

int zclose(ZulCda* cda) {
  ZulCursor* c = CdaCursor(cda);
  if (!c) return cda ? CdaDone(cda, nullptr, ZUL_FC_CLOSE, ZUL_ERR_INVALID_CURSOR) : ZUL_ERR_BAD_ARGUMENT;
  zulc_CloseCursor(c);
  cda->cursor = nullptr;
  cda->magic = 0;
  // Passes null rather than c, since CdaDone would read from the cursor just closed.
  return CdaDone(cda, nullptr, ZUL_FC_CLOSE, 0);
}

// Declares c in the calling function and may return from it. Use it once, as a statement of its
// own, where a parameter is named cda; it would break as the body of an unbraced if.
#define CURSOR_OR_FAIL(fc)                                                                 \
  ZulCursor* c = CdaCursor(cda);                                                           \
  if (!c) return cda ? CdaDone(cda, nullptr, fc, ZUL_ERR_INVALID_CURSOR) : ZUL_ERR_BAD_ARGUMENT

int zparse(ZulCda* cda, const char* sql, int sqll, int, unsigned) {
  CURSOR_OR_FAIL(ZUL_FC_PARSE);
  if (!sql) return CdaDone(cda, c, ZUL_FC_PARSE, ZUL_ERR_BAD_ARGUMENT);
  // A negative length means sql ends at its NUL; otherwise exactly sqll bytes are taken, so 0
  // gives an empty text.
  std::string text = sqll < 0 ? std::string(sql) : std::string(sql, static_cast<size_t>(sqll));
  ZulError err;
  return CdaDone(cda, c, ZUL_FC_PARSE, zulc_Parse(c, text, &err));
}

int zparsety(ZulCda* cda, const char* sql, int sqll, const int* ftypes, const int* flens, int n) {
  CURSOR_OR_FAIL(ZUL_FC_PARSE);
  // ftypes may be null only when n is 0; flens may be null at any n. No names are passed on, so
  // the types go by position.
  if (!sql || n < 0 || (n > 0 && !ftypes))
    return CdaDone(cda, c, ZUL_FC_PARSE, ZUL_ERR_BAD_ARGUMENT);
  std::string text = sqll < 0 ? std::string(sql) : std::string(sql, static_cast<size_t>(sqll));
  ZulError err;
  return CdaDone(cda, c, ZUL_FC_PARSE,
                 zulc_Parse(c, text, &err, zulc_ParamTypes(ftypes, flens, n)));
}

int zexec(ZulCda* cda) {
  CURSOR_OR_FAIL(ZUL_FC_EXEC);
  ZulError err;
  // The execute runs while the arguments are evaluated, so CdaDone copies the row count and
  // statement kind as they stand afterwards.
  return CdaDone(cda, c, ZUL_FC_EXEC, zulc_Execute(c, &err));
}

int zdescr(ZulCda* cda, int pos, int32_t* dbsize, int16_t* dbtype, char* name, int32_t* namel,
           int32_t* dsize, int16_t* prec, int16_t* scale, int16_t* nullok) {
  CURSOR_OR_FAIL(ZUL_FC_DESCR);
  if (c->phase == ZulCursor::IDLE) return CdaDone(cda, c, ZUL_FC_DESCR, ZUL_ERR_INVALID_CURSOR);
  if (pos < 1 || static_cast<size_t>(pos) > c->cols.size())
    return CdaDone(cda, c, ZUL_FC_DESCR, ZUL_ERR_NOT_IN_LIST);
  ZulError err;
  // Looked up only when the caller asks for nullok, as it may cost a round trip, and before any
  // output is written, so a failure leaves the caller's variables untouched.
  if (nullok && zulc_ReadNullability(c, &err) != 0) return CdaDone(cda, c, ZUL_FC_DESCR, err.code);
  const ZulColumnInfo& ci = c->cols[static_cast<size_t>(pos) - 1];
  if (dbsize) *dbsize = ci.dbsize;
  if (dbtype) *dbtype = ci.type;
  if (name && namel) {
    // namel gives the room on entry and the length on return. The name is padded with blanks and
    // gets no NUL: with room 10, "QTY" becomes three letters and seven blanks, and *namel is 3.
    // With room 4, "AMOUNT" is cut to "AMOU".
    size_t room = *namel > 0 ? static_cast<size_t>(*namel) : 0;
    size_t n = ci.name.size() < room ? ci.name.size() : room;
    std::memcpy(name, ci.name.data(), n);
    if (n < room) std::memset(name + n, ' ', room - n);
    *namel = static_cast<int32_t>(n);
  }
  if (dsize) *dsize = ci.dsize;
  if (prec) *prec = ci.prec;
  if (scale) *scale = ci.scale;
  if (nullok) *nullok = ci.nullok;
  return CdaDone(cda, c, ZUL_FC_DESCR, 0);
}

int zdefin(ZulCda* cda, int pos, void* buf, int bufl, int ftype, int, int16_t* indp, const char*,
           int, int, uint16_t* rlen, uint16_t* rcode) {
  CURSOR_OR_FAIL(ZUL_FC_DEFINE);
  ZulError err;
  return CdaDone(cda, c, ZUL_FC_DEFINE,
                 zulc_Define(c, pos, zulc_MakeDefine(buf, bufl, ftype, indp, rlen, rcode), &err));
}

int zbndrv(ZulCda* cda, const char* sqlvar, int sqlvl, const void* progv, int progvl, int ftype,
           int, const int16_t* indp, const char*, int, int) {
  CURSOR_OR_FAIL(ZUL_FC_BIND);
  // A missing name has its own code here, unlike the missing text in zparse.
  if (!sqlvar) return CdaDone(cda, c, ZUL_FC_BIND, ZUL_ERR_BIND_NAME);
  std::string name = sqlvl < 0 ? std::string(sqlvar) : std::string(sqlvar, static_cast<size_t>(sqlvl));
  ZulBindSlot b = zulc_MakeBind(progv, progvl, ftype, indp);
  ZulError err;
  return CdaDone(cda, c, ZUL_FC_BIND, zulc_BindByName(c, name, b, &err));
}

int zbndrn(ZulCda* cda, int pos, const void* progv, int progvl, int ftype, int,
           const int16_t* indp, const char*, int, int) {
  CURSOR_OR_FAIL(ZUL_FC_BIND);
  ZulBindSlot b = zulc_MakeBind(progv, progvl, ftype, indp);
  ZulError err;
  return CdaDone(cda, c, ZUL_FC_BIND, zulc_BindByPos(c, pos, b, &err));
}

int zfen(ZulCda* cda, int nrows) {
  CURSOR_OR_FAIL(ZUL_FC_FETCH);
  ZulError err;
  return CdaDone(cda, c, ZUL_FC_FETCH, zulc_Fetch(c, nrows, &err));
}

int zfetch(ZulCda* cda) { return zfen(cda, 1); }

int zdescf(ZulCda* cda, int pos, int32_t* dbsize, uint16_t* fsize, uint16_t* rcode,
           int16_t* dbtype, char* name, int32_t* namel, int32_t* dsize) {
  int rc = zdescr(cda, pos, dbsize, dbtype, name, namel, dsize, nullptr, nullptr, nullptr);
  if (rc) {
    cda->fc = ZUL_FC_DESCF;
    return rc;
  }
  // Needs no null check, because zdescr has just succeeded on the same area.
  ZulCursor* c = CdaCursor(cda);
  size_t i = static_cast<size_t>(pos) - 1;
  uint32_t full = i < c->last_size.size() ? c->last_size[i] : 0;
  // Sizes that do not fit 16 bits are held at the limit: 70000 is given as 65535, while zdescfl
  // gives 70000.
  if (fsize) *fsize = static_cast<uint16_t>(full > 65535 ? 65535 : full);
  if (rcode) *rcode = i < c->last_rc.size() ? c->last_rc[i] : 0;
  return CdaDone(cda, c, ZUL_FC_DESCF, 0);
}

int zdescfl(ZulCda* cda, int pos, uint64_t* fsize) {
  int rc = zdescr(cda, pos, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc) {
    cda->fc = ZUL_FC_DESCF;
    return rc;
  }
  ZulCursor* c = CdaCursor(cda);
  size_t i = static_cast<size_t>(pos) - 1;
  // A column without a recorded size gives 0, not an error.
  if (fsize) *fsize = i < c->last_size.size() ? c->last_size[i] : 0;
  return CdaDone(cda, c, ZUL_FC_DESCF, 0);
}

int zcan(ZulCda* cda) {
  CURSOR_OR_FAIL(ZUL_FC_CANCEL);
  return CdaDone(cda, c, ZUL_FC_CANCEL, zulc_Cancel(c));
}

int zcom(ZulLda* lda) {
  ZulSession* s = LdaSession(lda);
  if (!s) return LdaDone(lda, ZUL_ERR_NOT_LOGGED_ON);
  ZulError err;
  return LdaDone(lda, zulc_Commit(s, &err));
}

int zrol(ZulLda* lda) {
  ZulSession* s = LdaSession(lda);
  if (!s) return LdaDone(lda, ZUL_ERR_NOT_LOGGED_ON);
  ZulError err;
  return LdaDone(lda, zulc_Rollback(s, &err));
}

int zcon(ZulLda* lda) {
  ZulSession* s = LdaSession(lda);
  if (!s) return LdaDone(lda, ZUL_ERR_NOT_LOGGED_ON);
  // Only the session's flag changes; no commit is issued here.
  s->autocommit = true;
  return LdaDone(lda, 0);
}

int zcof(ZulLda* lda) {
  ZulSession* s = LdaSession(lda);
  if (!s) return LdaDone(lda, ZUL_ERR_NOT_LOGGED_ON);
  s->autocommit = false;
  return LdaDone(lda, 0);
}

int zerhms(ZulLda* lda, int rc, char* buf, size_t size) {
  // Works without a logon too, as zulc_Message accepts a null session.
  return zulc_CopyOut(zulc_Message(LdaSession(lda), rc), buf, size);
}
