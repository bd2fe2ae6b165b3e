/*
** zul_handle_family.cpp - the calls on a host data area and cursor numbers.
*/
#include "zul_core.h"

#include <cstring>

namespace {

// Serves calls made with a caller-owned handle by turning them into zulc_ calls on a session, and
// on a cursor looked up by number, with the outcome left in hda->status. The session is found anew
// from the id in hda->magic, not from the stored pointer, so a handle with zero magic has none.
// zhinit zeroes the handle, zhlogon fills in magic, zhopen files a cursor under a number that
// later calls pass back, and zhlogoff clears magic again.
ZulSession* Session(ZulHda* hda) { return hda && hda->magic ? zulc_FindSession(hda->magic) : nullptr; }

// Uses find, so an unknown number gives null and adds no empty entry to the map.
ZulCursor* Numbered(ZulSession* s, int cursor) {
  auto it = s->numbered.find(cursor);
  return it == s->numbered.end() ? nullptr : it->second;
}

// Without a cursor, rpc, ft and type keep what an earlier call left there. The status holds rc cut
// to 16 bits, while the caller gets it whole.
int Done(ZulHda* hda, ZulCursor* c, uint8_t fc, int rc) {
  hda->status.rc = static_cast<uint16_t>(rc);
  hda->status.fc = fc;
  if (c) {
    hda->status.rpc = c->rpc;
    hda->status.ft = c->kind.ft;
    hda->status.type = c->kind.type;
  }
  return rc;
}

}  // namespace

// Declares s in the calling function and returns from that function on failure, so it must stand
// at the top level of the body. A null handle has no status block to write, hence the bare return.
#define SESSION_OR_FAIL()                              \
  ZulSession* s = Session(hda);                        \
  if (!s) return hda ? Done(hda, nullptr, 0, ZUL_ERR_NOT_LOGGED_ON) : ZUL_ERR_BAD_ARGUMENT

// Also needs a parameter named cursor in the calling function, and adds c beside s.
#define CURSOR_OR_FAIL(fc)                             \
  SESSION_OR_FAIL();                                   \
  ZulCursor* c = Numbered(s, cursor);                  \
  if (!c) return Done(hda, nullptr, fc, ZUL_ERR_INVALID_CURSOR)

int zhinit(ZulHda* hda) {
  if (!hda) return ZUL_ERR_BAD_ARGUMENT;
  std::memset(hda, 0, sizeof *hda);
  return 0;
}

int zhlogon(ZulHda* hda, const char* conn, int connl, const char* pwd, int pwdl, int mode) {
  if (!hda) return ZUL_ERR_BAD_ARGUMENT;
  ZulError err;
  ZulSession* s = nullptr;
  // Done is given no cursor here, so row counts from earlier use of the handle would otherwise
  // survive the logon.
  hda->status = ZulStatusBlock();
  if (zulc_Logon(conn, connl, pwd, pwdl, mode, &s, &err) != 0) {
    // No session exists to hold the error, so its text is kept outside the handle.
    zulc_LogonError() = err;
    hda->magic = 0;
    hda->session = nullptr;
    return Done(hda, nullptr, 0, err.code);
  }
  hda->magic = s->id;
  hda->session = s;
  return Done(hda, nullptr, 0, 0);
}

int zhlogoff(ZulHda* hda) {
  SESSION_OR_FAIL();
  ZulError err;
  int rc = zulc_Logoff(s, &err);
  if (rc) zulc_LogonError() = err;
  // The handle is detached even when the logoff reports an error; a second zhlogoff then gets
  // ZUL_ERR_NOT_LOGGED_ON.
  hda->magic = 0;
  hda->session = nullptr;
  return Done(hda, nullptr, 0, rc);
}

ZulStatusBlock* zhstatus(ZulHda* hda) { return hda ? &hda->status : nullptr; }

int zhopen(ZulHda* hda, int* cursor, int) {
  SESSION_OR_FAIL();
  // Tested before opening, since a cursor whose number cannot be handed back could never be closed
  // by the caller.
  if (!cursor) return Done(hda, nullptr, ZUL_FC_OPEN, ZUL_ERR_BAD_ARGUMENT);
  if (s->lost) return Done(hda, nullptr, ZUL_FC_OPEN, ZUL_ERR_NOT_CONNECTED);
  ZulCursor* c = zulc_OpenCursor(s, true);
  // The counter only moves forward here: if 3 is opened and closed, the next open gives 4, and a
  // stale 3 is refused as invalid.
  int n = s->next_number++;
  s->numbered[n] = c;
  *cursor = n;
  return Done(hda, c, ZUL_FC_OPEN, 0);
}

int zhclose(ZulHda* hda, int cursor) {
  CURSOR_OR_FAIL(ZUL_FC_CLOSE);
  // Unfiled first, so the map never holds a closed cursor; Done then gets null because c must not
  // be read after the close.
  s->numbered.erase(cursor);
  zulc_CloseCursor(c);
  return Done(hda, nullptr, ZUL_FC_CLOSE, 0);
}

int zhparse(ZulHda* hda, int cursor, const char* sql, int sqll) {
  CURSOR_OR_FAIL(ZUL_FC_PARSE);
  if (!sql) return Done(hda, c, ZUL_FC_PARSE, ZUL_ERR_BAD_ARGUMENT);
  // A negative length means NUL-terminated text; otherwise exactly sqll bytes are taken.
  std::string text = sqll < 0 ? std::string(sql) : std::string(sql, static_cast<size_t>(sqll));
  ZulError err;
  return Done(hda, c, ZUL_FC_PARSE, zulc_Parse(c, text, &err));
}

int zhparsety(ZulHda* hda, int cursor, const char* sql, int sqll, const char* const* names,
              const int* ftypes, const int* flens, int n) {
  CURSOR_OR_FAIL(ZUL_FC_PARSE);
  if (!sql || n < 0 || (n > 0 && (!ftypes || !names)))
    return Done(hda, c, ZUL_FC_PARSE, ZUL_ERR_BAD_ARGUMENT);
  std::string text = sqll < 0 ? std::string(sql) : std::string(sql, static_cast<size_t>(sqll));
  std::vector<std::string> named;
  // A null name still takes a place, which keeps names and types matched by index.
  for (int i = 0; i < n; i++) named.push_back(names[i] ? names[i] : "");
  ZulError err;
  return Done(hda, c, ZUL_FC_PARSE,
              zulc_Parse(c, text, &err, zulc_ParamTypes(ftypes, flens, n), named));
}

int zhexec(ZulHda* hda, int cursor) {
  CURSOR_OR_FAIL(ZUL_FC_EXEC);
  ZulError err;
  return Done(hda, c, ZUL_FC_EXEC, zulc_Execute(c, &err));
}

int zhfetch(ZulHda* hda, int cursor, int nrows) {
  CURSOR_OR_FAIL(ZUL_FC_FETCH);
  ZulError err;
  return Done(hda, c, ZUL_FC_FETCH, zulc_Fetch(c, nrows, &err));
}

int zhcancel(ZulHda* hda, int cursor) {
  CURSOR_OR_FAIL(ZUL_FC_CANCEL);
  return Done(hda, c, ZUL_FC_CANCEL, zulc_Cancel(c));
}

int zhdescs(ZulHda* hda, int cursor, uint16_t* ncols, int32_t* r1, int32_t* r2) {
  CURSOR_OR_FAIL(ZUL_FC_DESCR);
  if (c->phase == ZulCursor::IDLE) return Done(hda, c, ZUL_FC_DESCR, ZUL_ERR_INVALID_CURSOR);
  if (ncols) *ncols = static_cast<uint16_t>(c->cols.size());
  if (r1) *r1 = 0;
  if (r2) *r2 = 0;
  return Done(hda, c, ZUL_FC_DESCR, 0);
}

int zhdescc(ZulHda* hda, int cursor, int pos, int, int, int, uint16_t* type, char* name,
            int32_t* namel, uint16_t* width, uint8_t* prec, uint8_t* scale, uint8_t* nullok) {
  CURSOR_OR_FAIL(ZUL_FC_DESCR);
  if (c->phase == ZulCursor::IDLE) return Done(hda, c, ZUL_FC_DESCR, ZUL_ERR_INVALID_CURSOR);
  // Positions count from 1: with three columns, 1 to 3 are accepted, 0 and 4 refused.
  if (pos < 1 || static_cast<size_t>(pos) > c->cols.size())
    return Done(hda, c, ZUL_FC_DESCR, ZUL_ERR_NOT_IN_LIST);
  ZulError err;
  // Fetched only when the caller asks for it, and before the column's nullok is read below.
  if (nullok && zulc_ReadNullability(c, &err) != 0) return Done(hda, c, ZUL_FC_DESCR, err.code);
  const ZulColumnInfo& ci = c->cols[static_cast<size_t>(pos) - 1];
  if (type) *type = static_cast<uint16_t>(ci.type);
  if (name && namel) {
    // namel carries the buffer size in and the copied length out. SALARY with room 4 gives SALA,
    // length 4 and no terminator; with room 10 it gives length 6 and a NUL.
    size_t room = *namel > 0 ? static_cast<size_t>(*namel) : 0;
    size_t n = ci.name.size() < room ? ci.name.size() : room;
    std::memcpy(name, ci.name.data(), n);
    if (n < room) name[n] = '\0';
    *namel = static_cast<int32_t>(n);
  }
  // Capped because the cast would wrap: 70000 would come out as 4464.
  if (width) *width = static_cast<uint16_t>(ci.dsize > 65535 ? 65535 : ci.dsize);
  if (prec) *prec = static_cast<uint8_t>(ci.prec);
  if (scale) *scale = static_cast<uint8_t>(ci.scale);
  if (nullok) *nullok = static_cast<uint8_t>(ci.nullok);
  return Done(hda, c, ZUL_FC_DESCR, 0);
}

int zhdefin(ZulHda* hda, int cursor, int pos, void* buf, int bufl, int ftype, int16_t* indp,
            uint16_t* rlen, uint16_t* rcode) {
  CURSOR_OR_FAIL(ZUL_FC_DEFINE);
  ZulError err;
  return Done(hda, c, ZUL_FC_DEFINE,
              zulc_Define(c, pos, zulc_MakeDefine(buf, bufl, ftype, indp, rlen, rcode), &err));
}

int zhbndn(ZulHda* hda, int cursor, const char* name, const void* buf, int len, int ftype,
           const int16_t* indp) {
  CURSOR_OR_FAIL(ZUL_FC_BIND);
  ZulBindSlot b = zulc_MakeBind(buf, len, ftype, indp);
  ZulError err;
  return Done(hda, c, ZUL_FC_BIND, zulc_BindByName(c, name ? name : "", b, &err));
}

int zhbndp(ZulHda* hda, int cursor, int pos, const void* buf, int len, int ftype,
           const int16_t* indp) {
  CURSOR_OR_FAIL(ZUL_FC_BIND);
  ZulBindSlot b = zulc_MakeBind(buf, len, ftype, indp);
  ZulError err;
  return Done(hda, c, ZUL_FC_BIND, zulc_BindByPos(c, pos, b, &err));
}

// Returns 0 for a bad handle or cursor as well as for no rows, and leaves the status untouched.
uint32_t zhrows(ZulHda* hda, int cursor) {
  ZulSession* s = Session(hda);
  ZulCursor* c = s ? Numbered(s, cursor) : nullptr;
  return c ? c->rpc : 0;
}

int zhcommit(ZulHda* hda) {
  SESSION_OR_FAIL();
  ZulError err;
  return Done(hda, nullptr, 0, zulc_Commit(s, &err));
}

int zhrollback(ZulHda* hda) {
  SESSION_OR_FAIL();
  ZulError err;
  return Done(hda, nullptr, 0, zulc_Rollback(s, &err));
}

int zhautocom(ZulHda* hda, int on) {
  SESSION_OR_FAIL();
  s->autocommit = on != 0;
  return Done(hda, nullptr, 0, 0);
}

// Bypasses Done, so the stored code survives and the message can be read again. After a failed
// logon s is null and only the code is left to go by.
int zherror(ZulHda* hda, char* buf, size_t size) {
  ZulSession* s = Session(hda);
  int rc = hda ? hda->status.rc : 0;
  if (!rc) return zulc_CopyOut("", buf, size);
  return zulc_CopyOut(zulc_Message(s, rc), buf, size);
}

int zhversion(ZulHda* hda, char* buf, size_t size) {
  SESSION_OR_FAIL();
  std::string text;
  ZulError err;
  int rc = zulc_Version(s, &text, &err);
  // On failure the buffer receives the error message in place of the version, so the return code
  // must be checked.
  zulc_CopyOut(rc ? zulc_Message(s, rc) : text, buf, size);
  return Done(hda, nullptr, 0, rc);
}

unsigned char zhcnok(ZulHda* hda) {
  ZulSession* s = Session(hda);
  return s && zulc_Alive(s) ? 1 : 0;
}

int zhstart(ZulHda* hda, const char* params, int restrict_flag, const ZulStartCallbacks* cb) {
  SESSION_OR_FAIL();
  ZulError err;
  return Done(hda, nullptr, 0, zulc_StartInstance(s, params, restrict_flag, cb, &err));
}

int zhshut(ZulHda* hda, int mode) {
  SESSION_OR_FAIL();
  ZulError err;
  return Done(hda, nullptr, 0, zulc_Shutdown(s, mode, &err));
}
