/*
** zul_core.h - the core under both call families: logons (sessions),
** statement contexts (cursors), instance control and value conversion.
*/
#ifndef ZUL_CORE_H
#define ZUL_CORE_H

#include "zul_backend.h"
#include "zul_dialect_text.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ZulDefine {
  bool set = false;
  void* buf = nullptr;
  int bufl = 0;
  int ftype = ZUL_EXT_STRING;
  int16_t* indp = nullptr;
  uint16_t* rlen = nullptr;
  uint16_t* rcode = nullptr;
};

struct ZulBindSlot {
  bool set = false;
  const void* buf = nullptr;
  int len = 0;
  int ftype = ZUL_EXT_STRING;
  const int16_t* indp = nullptr;
};

inline ZulDefine zulc_MakeDefine(void* buf, int bufl, int ftype, int16_t* indp, uint16_t* rlen,
                                 uint16_t* rcode) {
  ZulDefine d;
  d.buf = buf;
  d.bufl = bufl;
  d.ftype = ftype;
  d.indp = indp;
  d.rlen = rlen;
  d.rcode = rcode;
  return d;
}

inline ZulBindSlot zulc_MakeBind(const void* buf, int len, int ftype, const int16_t* indp) {
  ZulBindSlot b;
  b.buf = buf;
  b.len = len;
  b.ftype = ftype;
  b.indp = indp;
  return b;
}

struct ZulCursor {
  uint32_t id = 0;
  ZulSession* s = nullptr;
  bool handle_family = false;  /* NULL without indicator: empty value, no error */
  void* stmt = nullptr;
  ZulSqlKind kind;
  enum Phase { IDLE, PARSED, ACTIVE, ENDED } phase = IDLE;
  bool row_ready = false;
  std::vector<ZulColumnInfo> cols;
  bool nullability_read = false;   /* cols[].nullok is the columns' own */
  std::vector<ZulDefine> defs;     /* by position - 1 */
  std::vector<ZulBindSlot> binds;  /* by parameter index - 1 */
  std::vector<uint32_t> last_size; /* full size of each defined value, last row */
  std::vector<uint16_t> last_rc;
  uint32_t rpc = 0;
};

struct ZulSession {
  uint32_t id = 0;
  const ZulBackendOps* ops = nullptr;
  ZulTarget target;
  void* conn = nullptr;
  std::string user;
  bool privileged = false;  /* logged on with SYSDBA, SYSOPER or as INTERNAL */
  int mode = 0;
  bool lost = false;
  bool autocommit = false;
  bool check = false;       /* ZUL_MODE_CHECK: one transaction, never committed */
  bool shutdown_started = false;
  ZulError last;  /* last failure on this logon */
  std::vector<ZulCursor*> cursors;
  std::map<int, ZulCursor*> numbered;  /* handle family cursor numbers */
  int next_number = 1;
  std::string session_settings;
  std::string date_format; /* ALTER SESSION SET NLS_DATE_FORMAT (empty: the stored form) */
};

/* Sessions and cursors are found by id through a process-wide registry, so a
** stale or zeroed data area is refused instead of followed. */
ZulSession* zulc_FindSession(uint32_t id);
ZulCursor* zulc_FindCursor(uint32_t id);

/* The last logon failure of this thread (no session exists to hold it). */
ZulError& zulc_LogonError();

int zulc_Logon(const char* conn, int connl, const char* pwd, int pwdl, int mode,
               ZulSession** out, ZulError* err);
/* The logon of zulc_Logon from its parts, which are used as they stand (an
** empty service: ZULMAR_SID). */
int zulc_LogonParts(ZulLogonParts parts, int mode, ZulSession** out, ZulError* err);
int zulc_Logoff(ZulSession* s, ZulError* err);
ZulCursor* zulc_OpenCursor(ZulSession* s, bool handle_family);
void zulc_CloseCursor(ZulCursor* c);

/* zulc_Parse: prepares sql on the cursor, with the program's type of each
** parameter where it gives them (types, by position or with names by
** placeholder name); 0 or the layer's error code. */
int zulc_Parse(ZulCursor* c, const std::string& sql, ZulError* err,
               const std::vector<ZulParamType>& types = std::vector<ZulParamType>(),
               const std::vector<std::string>& names = std::vector<std::string>());

/* zulc_ParamTypes: the parameter types of n external type codes (ftypes,
** ZUL_EXT_*) and the widths in bytes of the program's values (flens; null
** or a width below 8: a whole number fits 32 bits). */
std::vector<ZulParamType> zulc_ParamTypes(const int* ftypes, const int* flens, int n);
int zulc_Execute(ZulCursor* c, ZulError* err);
/* zulc_ReadNullability: makes the nullok of each described column the
** column's own (once per parse, as the look-up may cost a round trip).
** Returns 0, or the layer's error code when the look-up failed. */
int zulc_ReadNullability(ZulCursor* c, ZulError* err);
int zulc_Define(ZulCursor* c, int pos, const ZulDefine& d, ZulError* err);
int zulc_BindByName(ZulCursor* c, const std::string& name, const ZulBindSlot& b, ZulError* err);
int zulc_BindByPos(ZulCursor* c, int pos, const ZulBindSlot& b, ZulError* err);
int zulc_Fetch(ZulCursor* c, int nrows, ZulError* err);
int zulc_Cancel(ZulCursor* c);

int zulc_Commit(ZulSession* s, ZulError* err);
int zulc_Rollback(ZulSession* s, ZulError* err);
int zulc_Version(ZulSession* s, std::string* text, ZulError* err);
bool zulc_Alive(ZulSession* s);
int zulc_StartInstance(ZulSession* s, const char* params, int restrict_flag,
                       const ZulStartCallbacks* cb, ZulError* err);
int zulc_Shutdown(ZulSession* s, int mode, ZulError* err);

/* The message text for code rc on a session (may be null). */
std::string zulc_Message(ZulSession* s, int rc);

/* Copy text into a caller buffer, NUL-terminated and cut to size; returns the
** length written. */
int zulc_CopyOut(const std::string& text, char* buf, size_t size);

/* The most significant digits a number has that zulc_PlainNumberText
** writes out in plain digits: a NUMBER's precision. */
constexpr size_t kZulPlainDigits = 38;

/* zulc_PlainNumberText: a number's text with an exponent ("1e-07",
** "-9.22337203685478e+18", "1.5E3"; the point may be any one character)
** written into out (room bytes, not terminated) in plain digits: "0.0000001",
** "-9223372036854780000", "1500", without zeros that end a fraction and
** without a point after a whole number. A text without an exponent, one
** that is no such number, one of more than kZulPlainDigits significant
** digits, and one whose plain digits would not fit room is copied as it
** is (cut to room). Returns the length written. */
size_t zulc_PlainNumberText(const char* text, size_t n, char* out, size_t room);

#endif
