/*
** The entries that precompiled programs call: sqlcxt and sqlcx2t run one
** statement block, sqlbuft sends a piece of a long statement text ahead,
** sqlgs2t gives the SQLSTATE of the last statement, sqlzult hands over the
** extended communications area, sqliem takes a form-tool message.
**
** Every entry reports through the status area the block names and never
** throws; a statement the library or the database cannot run gets a
** negative status and a message, never a crash.
*/
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zul73.h"
#include "zulrt_abi.h"
#include "zulrt_blocks.h"
#include "zulrt_descriptor.h"
#include "zulrt_session.h"
#include "zulrt_sqltext.h"
#include "zulrt_trace.h"
#include "zulrt_values.h"

#define SQLCA_NONE
#define ZULCA_NONE
#include "sqlca.h"
#include "sqlda.h"
#include "zulca.h"

namespace {

/* Statement codes (the low byte of the code word). */
enum : int {
  kPassThrough = 1,
  kDelete = 2,
  kInsert = 3,
  kSelectInto = 4,
  kUpdate = 5,
  kBlock = 6,
  kOpen = 9,
  kOpenDescriptor = 11,
  kFetch = 13,
  kFetchDescriptor = 14,
  kClose = 15,
  kPrepare = 17,
  kDescribeBind = 19,
  kDescribe = 20,
  kExecute = 21,
  kExecuteDescriptor = 23,
  kExecuteImmediate = 24,
  kConnect = 27,
  kCommit = 29,
  kCommitRelease = 30,
  kRollback = 31,
  kRollbackRelease = 32,
  kCommitCommentRelease = 33,
  kCommitComment = 34,
  kRollbackTo = 43,
  kCreate = 44,
  kOpenUsing = 45,
  kUpdateCurrent = 46,
  kDeleteCurrent = 47,
  kUxfGet = 41,
  kUxfPut = 42,
  kToolsGet = 51,
  kToolsSet = 52,
  kToolsMessage = 53,
  kToolsGetContext = 54,
  kToolsSetContext = 55,
  kAllocate = 56,
  kContextAllocate = 58,
  kContextFree = 59,
  kEnableThreads = 60,
};

/* Codes of the library's own failures (the status is their negative). */
enum : int {
  kErrInvalidCursor = 1001,
  kErrNotAllBound = 1008,
  kErrBadArgument = 1010,
  kErrNotLoggedOn = 1012,
  kErrNullFetched = 1405,
  kErrTooManyRows = ZUL_ERR_TOO_MANY_ROWS,
  kErrUnsupported = 3001,
  kErrBadType = 3115,
};

enum StepResult : int { kDone = 0, kNotFound = 1, kFailed = 2 };

/* The outcome of one statement, written to the status area at the end. */
struct Status {
  int sqlcode = 0;
  std::string message;
  long rows = 0;
  bool truncated = false;
  bool not_found = false;
  bool into_short = false; /* the INTO list left select-list columns out */
};

/* One call: the statement block, its decoded entry and its outcome. */
struct Call {
  ZulrtContext* ctx = nullptr;
  const void* unit = nullptr;
  sqlexd* stm = nullptr;
  const sqlcxp* file = nullptr;
  ZulrtStatementInfo info;
  std::string text;
  bool has_text = false;
  Status status;
  int not_found_code = 1403;
};

/* ---------------------------------------------------------------- status */

/* Records a failure with the database layer's text for code. */
StepResult Fail(Call* c, int code, const std::string& detail = std::string()) {
  char buf[512];
  zerhms(nullptr, code, buf, sizeof buf);
  c->status.sqlcode = -code;
  c->status.message = buf;
  if (!detail.empty()) c->status.message += " (" + detail + ")";
  return kFailed;
}

/* Records the failure a logon's call left, with the layer's message. */
StepResult FailLayer(Call* c, ZulrtLogon* logon, int code) {
  char buf[512];
  zerhms(logon ? &logon->lda : nullptr, code, buf, sizeof buf);
  c->status.sqlcode = -code;
  c->status.message = buf;
  return kFailed;
}

StepResult NotFound(Call* c) {
  char buf[512];
  zerhms(nullptr, ZUL_ERR_NO_DATA, buf, sizeof buf);
  c->status.not_found = true;
  c->status.sqlcode = c->not_found_code;
  c->status.message = buf;
  return kNotFound;
}

/* The SQLSTATE of a status. */
void StateOf(const Status& st, char out[6]) {
  struct Map {
    int code;
    const char* state;
  };
  static const Map kStates[] = {
      {1, "23000"},    {900, "42000"},  {904, "42000"},   {942, "42000"},  {955, "42000"},
      {1001, "24000"}, {1002, "24000"}, {1008, "07001"},  {1012, "08003"}, {1017, "28000"},
      {1034, "08001"}, {1400, "23000"}, {1401, "22001"},  {1405, "22002"}, {1426, "22003"},
      {1438, "22003"}, {1722, "22018"}, {2112, "21000"},  {2290, "23000"}, {2291, "23000"},
      {3113, "08006"}, {3114, "08003"}, {12505, "08001"},
  };
  const char* s = "00000";
  if (st.not_found) {
    s = "02000";
  } else if (st.sqlcode < 0) {
    s = "HZ000";
    for (const Map& m : kStates)
      if (m.code == -st.sqlcode) s = m.state;
  } else if (st.truncated) {
    s = "01004";
  } else if (st.into_short) {
    s = "01000";
  }
  std::memcpy(out, s, 6);
}

/* The text for a status area of cap bytes. A cause of several lines (a
** server's text with the statement's line and a pointer under it) keeps its
** first line. A text that fits is then kept whole. A longer one of the form
** "ZUL-nnnnn: <the code's text> (<cause>)" keeps its code and puts its cause
** first, in place of the code's general text, so that the bytes a program
** sees say what went wrong and what to change; the trace keeps the whole
** text. The codes' own texts hold no " (", so the first one after the code
** opens the cause. */
std::string StatusAreaText(const std::string& whole, size_t cap) {
  std::string message = whole;
  size_t line = message.find('\n');
  if (line != std::string::npos) {
    message.resize(line);
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
      message.pop_back();
    size_t colon = message.find(": ");
    if (colon != std::string::npos && message.find(" (", colon) != std::string::npos)
      message += ")";
  }
  if (message.size() <= cap || message.back() != ')') return message;
  size_t colon = message.find(": ");
  if (colon == std::string::npos) return message;
  size_t open = message.find(" (", colon);
  if (open == std::string::npos) return message;
  return message.substr(0, colon + 2) + message.substr(open + 2, message.size() - open - 3);
}

/* Writes the outcome to the status area the block names. */
void WriteStatus(Call* c) {
  StateOf(c->status, c->ctx->sqlstate);
  unsigned char* area = c->stm->sqlest;
  if (!area) return;
  switch (c->stm->sqlety) {
    case 0:
    case 4: {
      struct sqlca* ca = reinterpret_cast<struct sqlca*>(area);
      ca->sqlcode = c->status.sqlcode;
      std::string text = StatusAreaText(c->status.message, sizeof ca->sqlerrm.sqlerrmc);
      size_t n = text.size();
      if (n > sizeof ca->sqlerrm.sqlerrmc) n = sizeof ca->sqlerrm.sqlerrmc;
      std::memset(ca->sqlerrm.sqlerrmc, 0, sizeof ca->sqlerrm.sqlerrmc);
      std::memcpy(ca->sqlerrm.sqlerrmc, text.data(), n);
      ca->sqlerrm.sqlerrml = static_cast<unsigned short>(n);
      ca->sqlerrd[2] = static_cast<int>(c->status.rows);
      std::memset(ca->sqlwarn, 0, sizeof ca->sqlwarn);
      if (c->status.truncated) {
        ca->sqlwarn[0] = 'W';
        ca->sqlwarn[1] = 'W';
      }
      if (c->status.into_short) {
        ca->sqlwarn[0] = 'W';
        ca->sqlwarn[3] = 'W';
      }
      break;
    }
    case 1:
    case 3: {
      long code = c->status.sqlcode;
      std::memcpy(area, &code, sizeof code);
      break;
    }
    case 2:
      std::memcpy(area, c->ctx->sqlstate, 6);
      break;
    default: break;
  }
}

/* Copies the failed statement's text, file and line to the extended area. */
void WriteExtra(Call* c) {
  struct zulca* za = c->ctx->extra;
  if (!za || c->status.sqlcode >= 0) return;
  size_t n = c->text.size();
  if (n > sizeof za->zulstm.zulstmc) n = sizeof za->zulstm.zulstmc;
  std::memcpy(za->zulstm.zulstmc, c->text.data(), n);
  za->zulstm.zulstml = static_cast<unsigned short>(n);
  if (c->file) {
    size_t f = c->file->fillen;
    if (f > sizeof za->zulfnm.zulfnmc) f = sizeof za->zulfnm.zulfnmc;
    std::memcpy(za->zulfnm.zulfnmc, c->file->filnam, f);
    za->zulfnm.zulfnml = static_cast<unsigned short>(f);
  }
  za->zullnr = static_cast<unsigned long>(c->info.line);
}

/* --------------------------------------------------------- the cud entry */

/* Decodes the statement entry at the block's offset; false when the block
** or its cud is not one this library reads. */
bool ReadEntry(const sqlexd* stm, ZulrtStatementInfo* info) {
  const short* cud = stm->cud;
  if (!cud || cud[0] != kZulrtCudVersion || stm->offset < 2) return false;
  const short* e = cud + stm->offset;
  if (e[0] != (stm->offset & 0x1fff) || e[1] != (stm->offset >> 13)) return false;
  info->offset = stm->offset;
  info->number = static_cast<unsigned short>(e[3]); /* numbers to 65,535, written as shorts */
  info->text_length = e[4] + (e[5] << 13);
  info->code_word = static_cast<unsigned short>(e[6]);
  info->code = info->code_word & 0xff;
  info->line = e[7] + (static_cast<long>(e[8]) << 13);
  info->at_host = (info->code_word & kZulrtCodeAtHost) != 0;
  info->host_count = e[9] + (info->at_host ? 1 : 0);
  info->at_number = e[12];
  if (info->host_count < 0 || info->host_count > 32767) return false;
  const short* b = e + 14;
  if (!info->at_host) {
    int len = e[13];
    if (len < 0 || len > 127) return false;
    for (int i = 0; i < len; i++) info->at_name += static_cast<char>(e[14 + i]);
    b = e + 14 + len;
  }
  info->binds.resize(static_cast<size_t>(info->host_count));
  for (int i = 0; i < info->host_count; i++) {
    info->binds[i].mode = b[4 * i];
    info->binds[i].type = b[4 * i + 1] & ~kZulrtBindNational;
    info->binds[i].precision = b[4 * i + 2];
    info->binds[i].scale = b[4 * i + 3];
  }
  if (info->host_count > 0 && (!stm->sqphsv || !stm->sqphsl || !stm->sqpind)) return false;
  return true;
}

/* Whether the block set sqlstm.stmt (the writer leaves it unset for the
** codes without text, and for PREPARE and EXECUTE IMMEDIATE of a host
** variable). */
bool BlockHasText(const ZulrtStatementInfo& info) {
  switch (info.code) {
    case kFetch: case kFetchDescriptor: case kClose: case kDescribeBind: case kDescribe: case kConnect:
    case kCommit: case kCommitRelease: case kRollback: case kRollbackRelease:
      return false;
    case kPrepare: case kExecuteImmediate:
      return info.text_length != 0;
    default:
      return true;
  }
}

/* --------------------------------------------------------------- binds */

/* Host value of bind i as text (CONNECT values, statement texts, AT
** names); false when its type is no character type. */
bool BindText(const Call* c, int i, std::string* out) {
  out->clear();
  if (i >= c->info.host_count || c->info.binds[i].type == 10) return true;
  ZulrtInput in;
  const short* ind = c->stm->sqpind[i];
  if (zulrt_InputValue(c->info.binds[i].type, c->stm->sqphsv[i], c->stm->sqphsl[i], ind, 0, &in) != ZULRT_VALUE_OK ||
      (in.ftype != ZUL_EXT_VARCHAR2 && in.ftype != ZUL_EXT_STRING))
    return false;
  if (in.ind && *in.ind < 0) return true;
  out->assign(static_cast<const char*>(in.buf), static_cast<size_t>(in.len));
  return true;
}

/* Binds the inputs listed in `which` (bind indexes, in parameter order)
** for element `row`. */
StepResult BindInputs(Call* c, ZulrtStatement* st, const std::vector<int>& which, size_t row,
                      std::vector<ZulrtInput>* keep) {
  keep->resize(which.size());
  for (size_t k = 0; k < which.size(); k++) {
    int i = which[k];
    ZulrtInput* in = &(*keep)[k];
    size_t elem = c->info.binds[i].type == 10 ? 0 : row;
    ZulrtValueResult vr =
        zulrt_InputValue(c->info.binds[i].type, c->stm->sqphsv[i], c->stm->sqphsl[i], c->stm->sqpind[i], elem, in);
    if (vr != ZULRT_VALUE_OK)
      return Fail(c, kErrBadType, "bind " + std::to_string(i + 1) + " type " + std::to_string(c->info.binds[i].type));
    int rc = zbndrn(&st->cda, static_cast<int>(k) + 1, in->buf, in->len, in->ftype, 0, in->ind, nullptr, -1, -1);
    if (rc) return FailLayer(c, st->logon, rc);
  }
  return kDone;
}

/* ------------------------------------------------------------- logons */

std::string Upper(const std::string& s) {
  std::string r;
  for (char ch : s) r += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return r;
}

/* The name of the database the statement runs on ("" the default). */
bool DatabaseName(const Call* c, std::string* name) {
  if (c->info.at_host) {
    if (!BindText(c, c->info.host_count - 1, name)) return false;
    *name = Upper(*name);
    return true;
  }
  *name = c->info.at_number != 1 ? Upper(c->info.at_name) : std::string();
  return true;
}

ZulrtLogon* FindLogon(Call* c) {
  std::string name;
  if (!DatabaseName(c, &name)) {
    Fail(c, kErrBadType, "AT host variable");
    return nullptr;
  }
  auto it = c->ctx->logons.find(name);
  if (it == c->ctx->logons.end()) {
    Fail(c, kErrNotLoggedOn);
    return nullptr;
  }
  return it->second.get();
}

StepResult Connect(Call* c) {
  std::string user, password, dbstring, name;
  if (!BindText(c, 0, &user) || !BindText(c, 1, &password) || !BindText(c, 2, &dbstring) ||
      !DatabaseName(c, &name))
    return Fail(c, kErrBadType, "CONNECT value of no character type");
  zulrt_DropLogon(c->ctx, name);
  auto logon = std::make_unique<ZulrtLogon>();
  logon->name = name;
  std::string conn = user;
  if (!dbstring.empty()) conn += "@" + dbstring;
  int rc = zrlon(&logon->lda, &logon->hda, conn.c_str(), -1, password.empty() ? nullptr : password.c_str(), -1, 0);
  /* the password leaves no copy behind in this library's memory */
  std::fill(password.begin(), password.end(), '\0');
  std::fill(conn.begin(), conn.end(), '\0');
  if (rc) return FailLayer(c, logon.get(), rc);
  c->ctx->logons[name] = std::move(logon);
  return kDone;
}

/* ----------------------------------------------------------- statements */

/* The number of select-list items of a parsed statement (0 for one that
** yields no rows). */
int SelectListLength(ZulCda* cda) {
  int columns = 0;
  int32_t dbsize = 0;
  int16_t type = 0;
  while (zdescr(cda, columns + 1, &dbsize, &type, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr) == 0)
    columns++;
  return columns;
}

/* The external type of each input of the block, in parameter order, into
** *types, and the width its values need into *widths, when the block's
** binds are the text's placeholders one to one (the scan's outputs among
** them); both empty otherwise. */
void InputTypes(const Call* c, const ZulrtScannedSql& scan, std::vector<int>* types,
                std::vector<int>* widths) {
  int binds = c->info.host_count - (c->info.at_host ? 1 : 0);
  if (binds != static_cast<int>(scan.output.size())) return;
  for (int i = 0; i < binds; i++) {
    if (scan.output[i]) continue;
    ZulrtInput in;
    bool known = c->info.binds[i].type != 10 &&
                 zulrt_InputValue(c->info.binds[i].type, c->stm->sqphsv[i], c->stm->sqphsl[i],
                                  c->stm->sqpind[i], 0, &in) == ZULRT_VALUE_OK;
    types->push_back(known ? in.ftype : 0);
    widths->push_back(known ? in.width : 0);
  }
}

/* Parses text into st on logon unless it holds that text already. With
** typed, the block's binds are the text's own, and the database is told
** each input's type as the program declares it. */
StepResult Parse(Call* c, ZulrtStatement* st, ZulrtLogon* logon, const std::string& text,
                 bool select_into, bool typed = false) {
  if (st->parsed && st->logon == logon && st->text == text) return kDone;
  /* a session setting that would change nothing is refused, not answered 0 */
  char why[160];
  if (zul_SettingRefusal(text.c_str(), why, sizeof why)) return Fail(c, kErrUnsupported, why);
  zulrt_CloseStatement(st);
  st->logon = logon;
  st->text = text;
  ZulrtScanResult sr = zulrt_ScanSql(text, select_into, &st->scan);
  if (sr == ZULRT_SCAN_UNCLOSED) return Fail(c, 900, "unclosed quote or comment");
  if (sr == ZULRT_SCAN_NO_INTO) return Fail(c, 900, "no INTO clause");
  int rc = zopen(&st->cda, &logon->lda, nullptr, -1, -1, nullptr, -1);
  if (rc == 0) {
    std::vector<int> types, widths;
    if (typed) InputTypes(c, st->scan, &types, &widths);
    rc = zparsety(&st->cda, st->scan.sql.c_str(), -1, types.data(), widths.data(),
                  static_cast<int>(types.size()));
  }
  if (rc) {
    StepResult r = FailLayer(c, logon, rc);
    zulrt_CloseStatement(st);
    return r;
  }
  st->parsed = true;
  st->columns = SelectListLength(&st->cda);
  return kDone;
}

/*
** Holds the INTO list of a SELECT or FETCH (outputs host variables) against
** the statement's select list: a longer list fails with 1007 naming both
** lengths; a shorter one fetches the columns it names and sets the warning
** flags sqlwarn[0] and sqlwarn[3].
*/
StepResult CheckIntoList(Call* c, const ZulrtStatement* st, size_t outputs) {
  size_t columns = static_cast<size_t>(st->columns);
  if (outputs > columns)
    return Fail(
        c, ZUL_ERR_NOT_IN_LIST,
        "INTO list " + std::to_string(outputs) + ", select list " + std::to_string(columns));
  if (outputs < columns) c->status.into_short = true;
  return kDone;
}

/* The bind indexes of the statement's placeholders: inputs (outside the
** INTO clause) and outputs, in text order; binds from first on. */
StepResult SplitBinds(Call* c, const ZulrtStatement* st, int first, std::vector<int>* inputs,
                      std::vector<int>* outputs) {
  int binds = c->info.host_count - (c->info.at_host ? 1 : 0) - first;
  if (static_cast<int>(st->scan.output.size()) != binds)
    return Fail(c, kErrNotAllBound,
                std::to_string(st->scan.output.size()) + " placeholders, " + std::to_string(binds) + " binds");
  for (int k = 0; k < binds; k++) (st->scan.output[k] ? outputs : inputs)->push_back(first + k);
  return kDone;
}

/* The binds from first on, all inputs (USING lists). */
StepResult UsingBinds(Call* c, const ZulrtStatement* st, std::vector<int>* inputs) {
  int binds = c->info.host_count - (c->info.at_host ? 1 : 0);
  if (binds != st->scan.parameters)
    return Fail(c, kErrNotAllBound,
                std::to_string(st->scan.parameters) + " placeholders, " + std::to_string(binds) + " binds");
  for (int k = 0; k < binds; k++) inputs->push_back(k);
  return kDone;
}

/* Runs a statement that yields no rows once per iteration. */
StepResult ExecuteRows(Call* c, ZulrtStatement* st, const std::vector<int>& inputs, unsigned long iters) {
  std::vector<ZulrtInput> keep;
  for (unsigned long row = 0; row < iters; row++) {
    StepResult r = BindInputs(c, st, inputs, row, &keep);
    if (r != kDone) return r;
    int rc = zexec(&st->cda);
    if (rc) return FailLayer(c, st->logon, rc);
    c->status.rows += st->cda.rpc;
  }
  return kDone;
}

StepResult FetchPlanned(Call* c, ZulrtStatement* st, std::vector<ZulrtOutput>& outs,
                        unsigned long rows);

/* Fetches up to rows rows of an executed query into the outputs. */
StepResult FetchInto(Call* c, ZulrtStatement* st, const std::vector<int>& outputs, unsigned long rows) {
  if (rows == 0) return kDone;
  std::vector<ZulrtOutput> outs(outputs.size());
  for (size_t k = 0; k < outputs.size(); k++) {
    int i = outputs[k];
    if (zulrt_OutputPlan(c->info.binds[i].type, c->stm->sqphsv[i], c->stm->sqphsl[i], c->stm->sqpind[i], rows,
                         &outs[k]) != ZULRT_VALUE_OK)
      return Fail(c, kErrBadType,
                  "bind " + std::to_string(i + 1) + " type " + std::to_string(c->info.binds[i].type) +
                      (c->stm->sqphsl[i] == 0 ? ": a host variable reached through a pointer gives its room by its "
                                                "contents (a filled string, a VARCHAR length), and this one gives none"
                                              : ""));
  }
  return FetchPlanned(c, st, outs, rows);
}

/* Fetches up to rows rows of an executed query into the planned outputs
** (output k is select-list item k + 1). */
StepResult FetchPlanned(Call* c, ZulrtStatement* st, std::vector<ZulrtOutput>& outs,
                        unsigned long rows) {
  for (size_t k = 0; k < outs.size(); k++) {
    ZulrtOutput& o = outs[k];
    int rc = zdefin(&st->cda, static_cast<int>(k) + 1, o.buf, o.bufl, o.ftype, 0,
                    reinterpret_cast<int16_t*>(o.ind), nullptr, -1, -1, o.rlen.data(), o.rcode.data());
    if (rc) return FailLayer(c, st->logon, rc);
  }
  ZulrtRowIdentity& id = st->rowid;
  if (id.position) {
    id.buf.assign(rows * kZulrtRowIdentityRoom, 0);
    id.ind.assign(rows, 0);
    id.rlen.assign(rows, 0);
    id.rcode.assign(rows, 0);
    int rc = zdefin(&st->cda, id.position, id.buf.data(), kZulrtRowIdentityRoom, ZUL_EXT_VARCHAR2,
                    0, id.ind.data(), nullptr, -1, -1, id.rlen.data(), id.rcode.data());
    if (rc) return FailLayer(c, st->logon, rc);
  }
  uint32_t before = st->cda.rpc;
  int rc = zfen(&st->cda, static_cast<int>(rows));
  size_t got = st->cda.rpc - before;
  /* a positioned statement works on the last row of the batch */
  id.have_row = id.position && got > 0 && id.ind[got - 1] >= 0;
  id.null_identity = id.position && got > 0 && id.ind[got - 1] < 0;
  if (id.have_row) id.last.assign(&id.buf[(got - 1) * kZulrtRowIdentityRoom], id.rlen[got - 1]);
  c->status.rows = st->cda.rpc;
  for (size_t row = 0; row < got; row++) {
    for (size_t k = 0; k < outs.size(); k++) {
      ZulrtOutput& o = outs[k];
      if (o.rcode[row] == ZUL_ERR_NULL_FETCHED && !o.ind) return Fail(c, kErrNullFetched);
      if (o.rcode[row] == ZUL_ERR_TRUNCATED) c->status.truncated = true;
      zulrt_OutputFinish(&o, row);
    }
  }
  /* the cursor stays open after its end: CLOSE is still due, and a
  ** further FETCH fails as one with nothing to fetch */
  if (rc == ZUL_ERR_NO_DATA) return NotFound(c);
  if (rc) return FailLayer(c, st->logon, rc);
  return kDone;
}

/* The cache key of the block's static statement: its entry's table and
** offset. A large unit has more than one table, each with its own offsets
** from 2, so the offset alone names no statement of the unit. */
ZulrtKey StaticKey(const Call* c) { return {c->stm->cud, c->info.offset}; }

ZulrtStatement* Entry(std::map<ZulrtKey, std::unique_ptr<ZulrtStatement>>* table, const ZulrtKey& key) {
  auto& slot = (*table)[key];
  if (!slot) slot = std::make_unique<ZulrtStatement>();
  return slot.get();
}

/* SELECT INTO: the first rows into the INTO list; with the select-error
** option, a further row is an error for a scalar INTO. */
StepResult SelectInto(Call* c, ZulrtLogon* logon) {
  ZulrtStatement* st = Entry(&c->ctx->statements, StaticKey(c));
  StepResult r = Parse(c, st, logon, c->text, true, true);
  if (r != kDone) return r;
  std::vector<int> inputs, outputs;
  if ((r = SplitBinds(c, st, 0, &inputs, &outputs)) != kDone) return r;
  if ((r = CheckIntoList(c, st, outputs.size())) != kDone) return r;
  std::vector<ZulrtInput> keep;
  if ((r = BindInputs(c, st, inputs, 0, &keep)) != kDone) return r;
  int rc = zexec(&st->cda);
  if (rc) return FailLayer(c, logon, rc);
  unsigned long rows = c->stm->iters ? c->stm->iters : 1;
  r = FetchInto(c, st, outputs, rows);
  if (r == kNotFound && c->status.rows > 0) {
    c->status = Status{0, "", c->status.rows, c->status.truncated, false, c->status.into_short};
    r = kDone;
  }
  if (r != kDone || rows != 1 || !c->stm->selerr) {
    zcan(&st->cda);
    return r;
  }
  /* one more row: read into a throw-away buffer per column */
  std::vector<char> sink(outputs.size() * 2);
  std::vector<uint16_t> codes(outputs.size());
  for (size_t k = 0; k < outputs.size(); k++)
    zdefin(&st->cda, static_cast<int>(k) + 1, &sink[2 * k], 2, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, nullptr,
           &codes[k]);
  rc = zfen(&st->cda, 1);
  zcan(&st->cda);
  if (rc == 0) return Fail(c, kErrTooManyRows);
  return kDone;
}

/* A statement with input binds only, cached by the block's place. */
StepResult RunStatic(Call* c, ZulrtLogon* logon) {
  ZulrtStatement* st = Entry(&c->ctx->statements, StaticKey(c));
  StepResult r = Parse(c, st, logon, c->text, false, true);
  if (r != kDone) return r;
  std::vector<int> inputs, outputs;
  if ((r = SplitBinds(c, st, 0, &inputs, &outputs)) != kDone) return r;
  r = ExecuteRows(c, st, inputs, c->stm->iters);
  if (r == kDone && c->status.rows == 0 && c->not_found_code == 100 &&
      (c->info.code == kDelete || c->info.code == kUpdate || c->info.code == kInsert))
    return NotFound(c);
  return r;
}

/*
** Parses a cursor's query; a FOR UPDATE query over one table is parsed with
** its row identity after the select list. Where the database gives the
** table no row identity (a view, a table without one), the query is parsed
** as written and WHERE CURRENT OF on it fails with the reason. typed as
** Parse takes it.
*/
StepResult ParseWithRowIdentity(Call* c, ZulrtStatement* st, ZulrtLogon* logon, bool typed) {
  ZulrtRowIdentity& id = st->rowid;
  std::string table, why;
  std::string keyed = zulrt_WithRowIdentity(c->text, &table, &why);
  if (!keyed.empty()) {
    StepResult r = Parse(c, st, logon, keyed, false, typed);
    if (r == kDone) {
      /* the identity is the last column, outside the program's select list */
      id.position = st->columns;
      st->columns--;
      id.table = table;
      id.refusal.clear();
      return kDone;
    }
    why = "the database gives its rows no stable row identity: " + c->status.message;
    c->status = Status{};
  }
  id.position = 0;
  id.refusal = why;
  return Parse(c, st, logon, c->text, false, typed);
}

StepResult OpenCursor(Call* c, ZulrtLogon* logon) {
  ZulrtStatement* st = Entry(&c->ctx->cursors, {c->unit, c->info.number});
  StepResult r;
  std::vector<int> inputs, outputs;
  if (c->info.code == kOpen) {
    if ((r = ParseWithRowIdentity(c, st, logon, true)) != kDone) return r;
    if ((r = SplitBinds(c, st, 0, &inputs, &outputs)) != kDone) return r;
  } else {
    if (!st->prepared || !st->parsed) return Fail(c, kErrInvalidCursor, "statement not prepared");
    if ((r = UsingBinds(c, st, &inputs)) != kDone) return r;
  }
  std::vector<ZulrtInput> keep;
  if ((r = BindInputs(c, st, inputs, 0, &keep)) != kDone) return r;
  int rc = zexec(&st->cda);
  if (rc) return FailLayer(c, st->logon, rc);
  st->open = true;
  st->rowid.have_row = false;
  return kDone;
}

/* ------------------------------------------------------ cursor variables */

/* The program's sql_cursor, as the generated file declares it. */
struct CursorVariable {
  unsigned int curocn;
  void* ptr1;
  void* ptr2;
  unsigned long magic;
};

/* The mark ALLOCATE leaves in a cursor variable, and the key of the cursor
** variables' statements in a context's cursor table. */
constexpr unsigned long kCursorVariableMagic = 0x7a756c7276617273ul;
const char kCursorVariables = 0;

/* Whether bind i of the block is a cursor variable. */
bool IsCursorVariable(const Call* c, int i) {
  return i < c->info.host_count && c->info.binds[i].type == 102;
}

/* ALLOCATE :cv: the variable gets a cursor of the current context. */
StepResult AllocateCursor(Call* c) {
  if (!IsCursorVariable(c, 0) || !c->stm->sqphsv[0])
    return Fail(c, kErrBadArgument, "no cursor variable");
  static std::atomic<unsigned int> next{1};
  auto* cv = reinterpret_cast<CursorVariable*>(c->stm->sqphsv[0]);
  if (cv->magic == kCursorVariableMagic && cv->ptr1 == c->ctx) {
    /* allocated again: its former cursor goes */
    auto it = c->ctx->cursors.find({&kCursorVariables, static_cast<int>(cv->curocn)});
    if (it != c->ctx->cursors.end()) {
      zulrt_CloseStatement(it->second.get());
      c->ctx->cursors.erase(it);
    }
  }
  cv->curocn = next++;
  cv->ptr1 = c->ctx;
  cv->ptr2 = nullptr;
  cv->magic = kCursorVariableMagic;
  Entry(&c->ctx->cursors, {&kCursorVariables, static_cast<int>(cv->curocn)});
  return kDone;
}

/* The statement of the cursor variable of bind i, or null after a failure:
** the variable must be allocated in this context (and open, with open). */
ZulrtStatement* CursorOfVariable(Call* c, int i, bool open) {
  auto* cv = reinterpret_cast<CursorVariable*>(c->stm->sqphsv[i]);
  auto it = c->ctx->cursors.end();
  if (cv && cv->magic == kCursorVariableMagic && cv->ptr1 == c->ctx)
    it = c->ctx->cursors.find({&kCursorVariables, static_cast<int>(cv->curocn)});
  if (it == c->ctx->cursors.end()) {
    Fail(c, kErrInvalidCursor,
         "cursor variable not allocated (ALLOCATE it first, in this context)");
    return nullptr;
  }
  if (open && !it->second->open) {
    Fail(c, kErrInvalidCursor, "cursor variable not open");
    return nullptr;
  }
  return it->second.get();
}

/* The cursor a FETCH or CLOSE names (its number, or the cursor variable of
** bind 0) and the index of its first further bind; null after a failure. */
ZulrtStatement* NamedCursor(Call* c, int* first) {
  *first = 0;
  if (IsCursorVariable(c, 0)) {
    *first = 1;
    return CursorOfVariable(c, 0, true);
  }
  auto it = c->ctx->cursors.find({c->unit, c->info.number});
  if (it == c->ctx->cursors.end() || !it->second->open) {
    Fail(c, kErrInvalidCursor, "cursor not open");
    return nullptr;
  }
  return it->second.get();
}

StepResult FetchDescriptor(Call* c, ZulrtStatement* st, int index);

StepResult FetchCursor(Call* c) {
  int first = 0;
  ZulrtStatement* st = NamedCursor(c, &first);
  if (!st) return kFailed;
  if (c->info.code == kFetchDescriptor) return FetchDescriptor(c, st, first);
  std::vector<int> outputs;
  for (int i = first; i < c->info.host_count - (c->info.at_host ? 1 : 0); i++) outputs.push_back(i);
  StepResult r = CheckIntoList(c, st, outputs.size());
  if (r != kDone) return r;
  return FetchInto(c, st, outputs, c->stm->iters ? c->stm->iters : 1);
}

StepResult CloseCursor(Call* c) {
  int first = 0;
  ZulrtStatement* st = NamedCursor(c, &first);
  if (!st) return kFailed;
  zcan(&st->cda);
  st->open = false;
  return kDone;
}

/*
** A KX/SQL block: only the forms that open a cursor variable run (an OPEN
** FOR query, or a server function's cursor assigned to it); any other block
** fails, as no database here compiles KX/SQL. The block's binds are its
** host names in the order of their first use.
*/
StepResult RunBlock(Call* c) {
  ZulrtBlockForm form = zulrt_ReadBlock(c->text);
  ZulrtScannedSql whole;
  if (form.kind != ZulrtBlockForm::kOther && zulrt_ScanSql(c->text, false, &whole) != ZULRT_SCAN_OK)
    form = ZulrtBlockForm();
  std::vector<std::string> names;
  for (const std::string& n : whole.names)
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  auto index_of = [&](const std::string& n) {
    return static_cast<int>(std::find(names.begin(), names.end(), n) - names.begin());
  };
  int target = index_of(form.target);
  /* only a cursor variable's opening runs without a KX/SQL compiler */
  if (form.kind == ZulrtBlockForm::kOther || target >= c->info.host_count ||
      !IsCursorVariable(c, target))
    return Fail(c, kErrUnsupported,
                "KX/SQL blocks do not run on this database (neither SQLite nor PostgreSQL "
                "compiles KX/SQL)");
  ZulrtLogon* logon = FindLogon(c);
  if (!logon) return kFailed;
  ZulrtStatement* cv = CursorOfVariable(c, target, false);
  if (!cv) return kFailed;
  /* the query (or the call) with its own binds; the call's cursor is
  ** closed however the block ends */
  ZulrtStatement call;
  struct CloseAtEnd {
    ZulrtStatement* st;
    ~CloseAtEnd() { zulrt_CloseStatement(st); }
  } close_call{&call};
  ZulrtStatement* st = form.kind == ZulrtBlockForm::kOpenFor ? cv : &call;
  std::string text = form.kind == ZulrtBlockForm::kOpenFor ? form.body : "SELECT " + form.body;
  StepResult r = Parse(c, st, logon, text, false);
  if (r != kDone) return r;
  std::vector<int> inputs;
  for (const std::string& n : st->scan.names) {
    int i = index_of(n);
    if (i >= c->info.host_count || IsCursorVariable(c, i))
      return Fail(c, kErrBadType, ":" + n + " as a value");
    inputs.push_back(i);
  }
  std::vector<ZulrtInput> keep;
  if ((r = BindInputs(c, st, inputs, 0, &keep)) != kDone) return r;
  int rc = zexec(&st->cda);
  if (rc) return FailLayer(c, logon, rc);
  if (form.kind == ZulrtBlockForm::kAssignCall) {
    /* the function's cursor, read by name on the cursor variable */
    int16_t type = 0;
    char name[256];
    uint16_t len = 0, code = 0;
    int16_t ind = 0;
    zdescr(&call.cda, 1, nullptr, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (type != ZUL_TYPE_CURSOR) rc = -1;
    if (rc == 0)
      rc = zdefin(&call.cda, 1, name, sizeof name, ZUL_EXT_VARCHAR2, 0, &ind, nullptr, -1, -1, &len,
                  &code);
    if (rc == 0) rc = zfen(&call.cda, 1);
    std::string portal(name, rc == 0 && ind >= 0 ? len : 0);
    if (type != ZUL_TYPE_CURSOR) return Fail(c, kErrBadType, "the function returns no cursor");
    if (rc) return FailLayer(c, logon, rc);
    if (portal.empty()) return Fail(c, kErrInvalidCursor, "the function returned no cursor (NULL)");
    if ((r = Parse(c, cv, logon, "FETCH ALL FROM " + zulrt_QuotedName(portal), false)) != kDone)
      return r;
    if ((rc = zexec(&cv->cda)) != 0) return FailLayer(c, logon, rc);
  }
  cv->open = true;
  cv->rowid.have_row = false;
  return kDone;
}

/* The text of PREPARE and EXECUTE IMMEDIATE: the literal, or the host
** variable of bind 0. */
bool DynamicText(Call* c, std::string* text) {
  if (c->has_text) {
    *text = c->text;
    return true;
  }
  if (c->info.host_count < 1 || !BindText(c, 0, text)) return false;
  c->text = *text;
  return true;
}

StepResult Prepare(Call* c, ZulrtLogon* logon) {
  std::string text;
  if (!DynamicText(c, &text)) return Fail(c, kErrBadType, "statement text of no character type");
  ZulrtStatement* st = Entry(&c->ctx->cursors, {c->unit, c->info.number});
  st->prepared = false;
  st->parsed = false;
  StepResult r = Parse(c, st, logon, text, false);
  if (r == kDone) st->prepared = true;
  return r;
}

/* The rows an EXECUTE runs: the block's count, or fewer when a host array
** of the USING list has an ARRAYLEN count variable holding less (the block
** gives such an array its element count and the count variable's address). */
unsigned long ExecuteRowCount(const Call* c) {
  unsigned long rows = c->stm->iters;
  if (c->info.host_count == 0 || !c->stm->sqparm || !c->stm->sqparc) return rows;
  for (int i = 0; i < c->info.host_count; i++) {
    if (c->stm->sqparm[i] == 0 || !c->stm->sqparc[i]) continue;
    unsigned long n = *c->stm->sqparc[i];
    if (n < rows) rows = n;
  }
  return rows;
}

StepResult Execute(Call* c) {
  auto it = c->ctx->cursors.find({c->unit, c->info.number});
  if (it == c->ctx->cursors.end() || !it->second->prepared || !it->second->parsed)
    return Fail(c, kErrInvalidCursor, "statement not prepared");
  ZulrtStatement* st = it->second.get();
  std::vector<int> inputs;
  StepResult r = UsingBinds(c, st, &inputs);
  if (r != kDone) return r;
  return ExecuteRows(c, st, inputs, ExecuteRowCount(c));
}

StepResult ExecuteImmediate(Call* c, ZulrtLogon* logon) {
  std::string text;
  if (!DynamicText(c, &text)) return Fail(c, kErrBadType, "statement text of no character type");
  ZulrtStatement* st = Entry(&c->ctx->statements, StaticKey(c));
  StepResult r = Parse(c, st, logon, text, false);
  if (r != kDone) return r;
  if (st->scan.parameters != 0) return Fail(c, kErrNotAllBound, "EXECUTE IMMEDIATE text with placeholders");
  return ExecuteRows(c, st, {}, 1);
}

StepResult Transaction(Call* c, ZulrtLogon* logon) {
  bool commit = c->info.code == kCommit || c->info.code == kCommitRelease || c->info.code == kCommitComment ||
                c->info.code == kCommitCommentRelease;
  bool release = c->info.code == kCommitRelease || c->info.code == kRollbackRelease ||
                 c->info.code == kCommitCommentRelease;
  int rc = commit ? zcom(&logon->lda) : zrol(&logon->lda);
  if (rc) return FailLayer(c, logon, rc);
  if (release) zulrt_DropLogon(c->ctx, logon->name);
  return kDone;
}

StepResult ContextStatement(Call* c) {
  if (c->info.code == kEnableThreads) return kDone;
  if (c->info.host_count < 1) return Fail(c, kErrBadArgument, "no context variable");
  void** handle = reinterpret_cast<void**>(c->stm->sqphsv[0]);
  if (c->info.code == kContextAllocate) {
    *handle = zulrt_NewContext();
    return kDone;
  }
  ZulrtContext* ctx = zulrt_FindContext(*handle);
  if (!ctx) return Fail(c, kErrBadArgument, "not an allocated runtime context");
  if (ctx == c->ctx) return Fail(c, kErrBadArgument, "the context in use cannot be freed");
  zulrt_FreeContext(ctx);
  *handle = nullptr;
  return kDone;
}

/* The descriptor area of bind index, or null after a failure saying why. */
struct sqlda* Descriptor(Call* c, bool with_items, int index = 0) {
  struct sqlda* da =
      c->info.host_count > index ? reinterpret_cast<struct sqlda*>(c->stm->sqphsv[index]) : nullptr;
  std::string why;
  if (!zulrt_DescriptorSound(da, with_items, &why)) {
    Fail(c, kErrBadArgument, why);
    return nullptr;
  }
  return da;
}

/* The prepared statement the block's number names, or null after 1001. */
ZulrtStatement* Prepared(Call* c) {
  auto it = c->ctx->cursors.find({c->unit, c->info.number});
  if (it == c->ctx->cursors.end() || !it->second->prepared || !it->second->parsed) {
    Fail(c, kErrInvalidCursor, "statement not prepared");
    return nullptr;
  }
  return it->second.get();
}

/* DESCRIBE SELECT LIST or BIND VARIABLES of a prepared statement. */
StepResult Describe(Call* c) {
  ZulrtStatement* st = Prepared(c);
  struct sqlda* da = st ? Descriptor(c, false) : nullptr;
  if (!da) return kFailed;
  if (c->info.code == kDescribeBind) {
    zulrt_DescribeBindVariables(st->scan, da);
    return kDone;
  }
  int rc = zulrt_DescribeSelectList(&st->cda, da);
  return rc ? FailLayer(c, st->logon, rc) : kDone;
}

/* Binds the descriptor's F values to the statement's placeholders. */
StepResult BindDescriptor(Call* c, ZulrtStatement* st, const struct sqlda* da,
                          std::vector<ZulrtInput>* keep) {
  if (da->F != st->scan.parameters)
    return Fail(c, kErrNotAllBound,
                std::to_string(st->scan.parameters) + " placeholders, " + std::to_string(da->F) +
                    " descriptor items");
  keep->resize(static_cast<size_t>(da->F));
  for (int k = 0; k < da->F; k++) {
    ZulrtInput* in = &(*keep)[static_cast<size_t>(k)];
    if (zulrt_DescriptorInput(da, k, in) != ZULRT_VALUE_OK)
      return Fail(c, kErrBadType,
                  "descriptor item " + std::to_string(k + 1) + " type " + std::to_string(da->T[k]) +
                      " length " + std::to_string(da->L[k]));
    int rc = zbndrn(&st->cda, k + 1, in->buf, in->len, in->ftype, 0, in->ind, nullptr, -1, -1);
    if (rc) return FailLayer(c, st->logon, rc);
  }
  return kDone;
}

/* OPEN USING DESCRIPTOR and EXECUTE USING DESCRIPTOR. */
StepResult RunWithDescriptor(Call* c) {
  ZulrtStatement* st = Prepared(c);
  struct sqlda* da = st ? Descriptor(c, true) : nullptr;
  if (!da) return kFailed;
  std::vector<ZulrtInput> keep;
  StepResult r = BindDescriptor(c, st, da, &keep);
  if (r != kDone) return r;
  int rc = zexec(&st->cda);
  if (rc) return FailLayer(c, st->logon, rc);
  if (c->info.code == kOpenDescriptor) {
    st->open = true;
    st->rowid.have_row = false;
  } else {
    c->status.rows = st->cda.rpc;
  }
  return kDone;
}

/* FETCH USING DESCRIPTOR: one row into the descriptor's F buffers. */
StepResult FetchDescriptor(Call* c, ZulrtStatement* st, int index) {
  struct sqlda* da = Descriptor(c, true, index);
  if (!da) return kFailed;
  std::vector<ZulrtOutput> outs(static_cast<size_t>(da->F));
  for (int k = 0; k < da->F; k++)
    if (zulrt_DescriptorOutput(da, k, &outs[static_cast<size_t>(k)]) != ZULRT_VALUE_OK)
      return Fail(c, kErrBadType,
                  "descriptor item " + std::to_string(k + 1) + " type " + std::to_string(da->T[k]) +
                      " length " + std::to_string(da->L[k]));
  return FetchPlanned(c, st, outs, 1);
}

/*
** UPDATE or DELETE WHERE CURRENT OF: the cursor (its number in the block's
** iteration count) must be open on a row of the same table; the statement
** runs on the cursor's logon with :zulrowid bound to that row's identity.
*/
StepResult RunCurrentOf(Call* c) {
  auto it = c->ctx->cursors.find({c->unit, static_cast<int>(c->stm->iters)});
  if (it == c->ctx->cursors.end() || !it->second->open)
    return Fail(c, kErrInvalidCursor, "WHERE CURRENT OF a cursor that is not open");
  ZulrtStatement* cur = it->second.get();
  const ZulrtRowIdentity& id = cur->rowid;
  if (!id.position)
    return Fail(
        c, kErrUnsupported,
        "WHERE CURRENT OF: " +
            (id.refusal.empty() ? std::string("the cursor carries no row identity (only a cursor "
                                              "declared for a FOR UPDATE query of one table does)")
                                : id.refusal));
  if (id.null_identity)
    return Fail(
        c, kErrUnsupported,
        "WHERE CURRENT OF: the database gives the rows of " + id.table + " no stable row identity");
  if (!id.have_row)
    return Fail(c, ZUL_ERR_FETCH_SEQUENCE, "WHERE CURRENT OF: the cursor is on no row");
  std::string table;
  if (!zulrt_PositionedTable(c->text, &table) || table != id.table)
    return Fail(
        c, kErrUnsupported,
        "WHERE CURRENT OF: the statement changes " + table + ", the cursor reads " + id.table);
  ZulrtStatement* st = Entry(&c->ctx->statements, StaticKey(c));
  StepResult r = Parse(c, st, cur->logon, c->text, false);
  if (r != kDone) return r;
  int binds = c->info.host_count - (c->info.at_host ? 1 : 0);
  if (static_cast<int>(st->scan.output.size()) != binds + 1)
    return Fail(c, kErrNotAllBound,
                std::to_string(st->scan.output.size()) + " placeholders, " +
                    std::to_string(binds + 1) + " binds");
  std::vector<int> inputs;
  for (int k = 0; k < binds; k++) inputs.push_back(k);
  std::vector<ZulrtInput> keep;
  if ((r = BindInputs(c, st, inputs, 0, &keep)) != kDone) return r;
  int rc = zbndrn(&st->cda, binds + 1, id.last.data(), static_cast<int>(id.last.size()),
                  ZUL_EXT_VARCHAR2, 0, nullptr, nullptr, -1, -1);
  if (rc == 0) rc = zexec(&st->cda);
  if (rc) return FailLayer(c, st->logon, rc);
  c->status.rows = st->cda.rpc;
  if (c->status.rows == 0 && c->not_found_code == 100) return NotFound(c);
  return kDone;
}

/* Runs the decoded statement. */
StepResult Run(Call* c) {
  switch (c->info.code) {
    case kConnect: return Connect(c);
    case kContextAllocate: case kContextFree: case kEnableThreads: return ContextStatement(c);
    case kBlock: return RunBlock(c);
    case kDescribeBind:
    case kDescribe: return Describe(c);
    case kOpenDescriptor:
    case kExecuteDescriptor: return RunWithDescriptor(c);
    case kUpdateCurrent:
    case kDeleteCurrent: return RunCurrentOf(c);
    case kAllocate: return AllocateCursor(c);
    case kUxfGet:
    case kUxfPut:
    case kToolsGet:
    case kToolsSet:
    case kToolsMessage:
    case kToolsGetContext:
    case kToolsSetContext:
      return Fail(c, kErrUnsupported, "no form tool is present to take this statement");
    case kFetch:
    case kFetchDescriptor: return FetchCursor(c);
    case kClose: return CloseCursor(c);
    case kOpenUsing: {
      auto it = c->ctx->cursors.find({c->unit, c->info.number});
      if (it == c->ctx->cursors.end() || !it->second->logon) return Fail(c, kErrInvalidCursor, "statement not prepared");
      return OpenCursor(c, it->second->logon);
    }
    case kExecute: return Execute(c);
    default: break;
  }
  ZulrtLogon* logon = nullptr;
  switch (c->info.code) {
    case kPassThrough: case kDelete: case kInsert: case kSelectInto: case kUpdate: case kOpen: case kPrepare:
    case kExecuteImmediate: case kCommit: case kCommitRelease: case kRollback: case kRollbackRelease:
    case kCommitCommentRelease: case kCommitComment: case kRollbackTo: case kCreate:
      logon = FindLogon(c);
      if (!logon) return kFailed;
      break;
    default:
      return Fail(c, kErrUnsupported, "statement code " + std::to_string(c->info.code));
  }
  switch (c->info.code) {
    case kSelectInto: return SelectInto(c, logon);
    case kOpen: return OpenCursor(c, logon);
    case kPrepare: return Prepare(c, logon);
    case kExecuteImmediate: return ExecuteImmediate(c, logon);
    case kCommit: case kCommitRelease: case kRollback: case kRollbackRelease: case kCommitCommentRelease:
    case kCommitComment:
      return Transaction(c, logon);
    default: return RunStatic(c, logon);
  }
}

void TraceCall(const char* entry, const Call& c, bool decoded) {
  if (!zulrt_TraceOn()) return;
  std::string line = entry;
  if (!decoded) {
    line += " bad-block result=" + std::to_string(c.status.sqlcode);
    zulrt_TraceLine(line);
    return;
  }
  line += " code=" + std::to_string(c.info.code) + " number=" + std::to_string(c.info.number) +
          " line=" + std::to_string(c.info.line) + " iters=" + std::to_string(c.stm->iters) +
          " binds=" + std::to_string(c.info.host_count);
  for (int i = 0; i < c.info.host_count; i++) {
    const ZulrtBindInfo& b = c.info.binds[i];
    bool skipped = b.type == 10;
    line += " bind=" + std::to_string(b.mode) + ":" + std::to_string(b.type) + ":" +
            std::to_string(skipped ? 0 : c.stm->sqphsl[i]) + ":" + (!skipped && c.stm->sqpind[i] ? "i" : "-");
  }
  line += " result=" + std::to_string(c.status.sqlcode) + " rows=" + std::to_string(c.status.rows);
  if (c.status.sqlcode < 0) line += " error=" + zulrt_TraceQuote(c.status.message);
  line += " sql=" + zulrt_TraceQuote(c.has_text ? c.text : std::string());
  zulrt_TraceLine(line);
}

/* The context a call names: null or an empty handle the default one. */
ZulrtContext* ContextOf(void** handle, bool* valid) {
  *valid = true;
  if (!handle || !*handle) return zulrt_DefaultContext();
  ZulrtContext* ctx = zulrt_FindContext(*handle);
  if (!ctx) *valid = false;
  return ctx ? ctx : zulrt_DefaultContext();
}

void Statement(const char* entry, void** handle, const unsigned long* unit, struct sqlexd* stm,
               const struct sqlcxp* file) {
  if (!stm) return;
  bool valid;
  Call c;
  c.ctx = ContextOf(handle, &valid);
  std::lock_guard<std::mutex> hold(c.ctx->lock);
  c.unit = unit;
  c.stm = stm;
  c.file = file;
  bool decoded = ReadEntry(stm, &c.info);
  std::string pending;
  pending.swap(c.ctx->pending);
  if (!decoded) {
    Fail(&c, kErrBadArgument, "statement block not understood");
  } else {
    if (stm->cud && (stm->cud[1] & 3) != kZulrtFlagVendorMode) c.not_found_code = 100;
    c.has_text = BlockHasText(c.info);
    if (c.has_text) c.text = pending + (stm->stmt ? stm->stmt : "");
    if (!valid) Fail(&c, kErrBadArgument, "not an allocated runtime context");
    else Run(&c);
  }
  WriteStatus(&c);
  WriteExtra(&c);
  TraceCall(entry, c, decoded);
}

}  // namespace

extern "C" {

/* sqlcxt: runs one statement block; the outcome goes to the status area the
** block names (sqlca, SQLCODE or SQLSTATE). */
__attribute__((visibility("default"))) void sqlcxt(void** ctx, const unsigned long* unit, struct sqlexd* stm,
                                                   const struct sqlcxp* file) {
  Statement("sqlcxt", ctx, unit, stm, file);
}

/* sqlcx2t: the form-tool statement blocks; reported as not supported. */
__attribute__((visibility("default"))) void sqlcx2t(void** ctx, const unsigned long* unit, struct sqlexd* stm,
                                                    const struct sqlcxp* file) {
  Statement("sqlcx2t", ctx, unit, stm, file);
}

/* sqlbuft: a leading piece of the next statement's text. */
__attribute__((visibility("default"))) void sqlbuft(void** ctx, char* piece) {
  bool valid;
  ZulrtContext* c = ContextOf(ctx, &valid);
  std::lock_guard<std::mutex> hold(c->lock);
  size_t n = piece ? std::strlen(piece) : 0;
  if (piece) c->pending += piece;
  if (zulrt_TraceOn()) zulrt_TraceLine("sqlbuft length=" + std::to_string(n));
}

/* sqlgs2t: the SQLSTATE of the context's last statement into state (five
** characters and a NUL). */
__attribute__((visibility("default"))) void sqlgs2t(void** ctx, char* state) {
  bool valid;
  ZulrtContext* c = ContextOf(ctx, &valid);
  std::lock_guard<std::mutex> hold(c->lock);
  if (state) std::memcpy(state, c->sqlstate, 6);
  if (zulrt_TraceOn()) zulrt_TraceLine(std::string("sqlgs2t state=") + c->sqlstate);
}

/* sqlzult: the extended communications area that takes the text, file and
** line of a failed statement. */
__attribute__((visibility("default"))) void sqlzult(void** ctx, const unsigned long* unit, void* area) {
  (void)unit;
  bool valid;
  ZulrtContext* c = ContextOf(ctx, &valid);
  std::lock_guard<std::mutex> hold(c->lock);
  c->extra = static_cast<struct zulca*>(area);
  if (zulrt_TraceOn()) zulrt_TraceLine("sqlzult");
}

/* sqliem: a message from the form tool; there is none to take it. */
__attribute__((visibility("default"))) void sqliem(char* message, int* length) {
  (void)message;
  (void)length;
}

}  // extern "C"
