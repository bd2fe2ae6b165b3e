/*
** zultcl_commands.cpp - registration, handles, and the logon, cursor,
** statement and transaction commands of the Tcl database extension.
*/
#include "agent_context.h"
#include "kesta35.h"
#include "mib_command.h"
#include "nltm.h"
#include "zul_backend.h"
#include "zultcl_init.h"
#include "zultcl_internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

const char kPrefix[] = "zultcl";
const size_t kPrefixLen = sizeof kPrefix - 1;

void Append(Tcl_Interp* interp, const std::string& text) {
  Tcl_AppendResult(interp, text.c_str(), static_cast<char*>(nullptr));
}

int Usage(Tcl_Interp* interp, const char* name, const char* usage) {
  Append(interp, std::string("wrong # args: ") + name + usage);
  return TCL_ERROR;
}

/* Commands receive the agent context; the extension's state hangs from it. */
ZultclState* State(ClientData cd) { return Zultcl_StateOf(static_cast<AgentContext*>(cd)); }

/* Prologue of the logon commands: reset, count, handle. Returns the logon
** slot or -1 after setting the error. */
int LogonPrologue(ZultclState* st, Tcl_Interp* interp, int argc, const char** argv, int min_args,
                  const char* usage) {
  Zultcl_ResetStatus(interp);
  if (argc < min_args) {
    Usage(interp, argv[0], usage);
    return -1;
  }
  int li = Zultcl_LogonIndex(st, interp, argv[1]);
  if (li < 0) {
    Append(interp, std::string(argv[0]) + ": lda_handle " + argv[1] + " not valid ");
    return -1;
  }
  return li;
}

/* A language name fit to stand unquoted in a session setting. */
bool PlainIdentifier(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

int ZullogonCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ZultclState* st = State(cd);
  Zultcl_ResetStatus(interp);
  if (argc != 2) return Usage(interp, argv[0], " connect_str");
  std::string conn(argv[1], strnlen(argv[1], 255));
  int slot = -1;
  for (int i = 0; i < ZULTCL_LOGONS; i++) {
    ZultclLogon& l = st->logons[i];
    if (!l.serial || l.connect != conn) continue;
    char version[1000];
    zsvrv(l.hda, version, sizeof version);
    if (zcnok(l.hda)) {
      slot = i;
    } else {
      /* The connection is gone: give up its cursors and its session. */
      Zultcl_CloseLogonCursors(st, i);
      Zultcl_DropLogon(&l);
    }
    break;
  }
  if (slot < 0) {
    for (int i = 0; i < ZULTCL_LOGONS && slot < 0; i++)
      if (!st->logons[i].in_use && !st->logons[i].serial) slot = i;
    if (slot < 0) {
      for (int i = 0; i < ZULTCL_LOGONS; i++) {
        const ZultclLogon& l = st->logons[i];
        if (!l.in_use && l.serial && (slot < 0 || l.serial < st->logons[slot].serial)) slot = i;
      }
      if (slot < 0) {
        Append(interp, std::string(argv[0]) + ": no lda handles available");
        return TCL_ERROR;
      }
      Zultcl_DropLogon(&st->logons[slot]);
    }
    ZultclLogon& l = st->logons[slot];
    l.lda = new ZulLda();
    l.hda = new ZulHda();
    if (zrlon(l.lda, l.hda, conn.c_str(), -1, nullptr, -1, 0) != 0) {
      const int rc = l.lda->rc;
      delete l.lda;
      delete l.hda;
      l.lda = nullptr;
      l.hda = nullptr;
      explicit_bzero(conn.data(), conn.size());
      /* The error gives the library's reason after the command's own words
      ** (a refused account or password as one, which names neither the
      ** password nor which of the two was wrong). errortxt keeps the words
      ** that name no cause for a refused account or password; any other
      ** failure (a damaged or shortened database file, a file that cannot
      ** be read, a service that is not there, a database without accounts)
      ** gives its code's own text and the library's reason there too. */
      Zultcl_SetMsg(interp, "rc", std::to_string(rc));
      char text[1024];
      zerhms(nullptr, rc, text, sizeof text);
      Zultcl_SetMsg(
          interp, "errortxt",
          rc == ZUL_ERR_LOGON_DENIED && zul_ErrorText(rc, "") == text
              ? std::string("logon failed: invalid id/password or unable to connect to server")
              : std::string("logon failed: ") + text);
      Append(interp, std::string(argv[0]) + ": zullogon failed in zrlon: " + text);
      return TCL_ERROR;
    }
    l.connect = conn;
    l.serial = ++st->serial_counter;
  }
  explicit_bzero(conn.data(), conn.size());
  st->logons[slot].in_use = 1;
  std::vector<Tcl_Interp*>& users = st->logons[slot].users;
  if (std::find(users.begin(), users.end(), interp) == users.end()) users.push_back(interp);
  std::string handle = kPrefix + std::to_string(slot);
  Zultcl_SetMsg(interp, "handle", handle);
  Zultcl_ResetStatus(interp);
  Tcl_SetResult(interp, const_cast<char*>(handle.c_str()), TCL_VOLATILE);
  return TCL_OK;
}

int ZullogoffCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ZultclState* st = State(cd);
  int li = LogonPrologue(st, interp, argc, argv, 2, " lda_handle ");
  if (li < 0) return TCL_ERROR;
  Zultcl_CloseLogonCursors(st, li);
  st->logons[li].in_use = 0;
  return TCL_OK;
}

int ZulopenCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ZultclState* st = State(cd);
  int li = LogonPrologue(st, interp, argc, argv, 2, " lda_handle ");
  if (li < 0) return TCL_ERROR;
  int ci = -1;
  for (int i = 0; i < ZULTCL_CURSORS && ci < 0; i++)
    if (!st->cursors[i].in_use) ci = i;
  if (ci < 0) {
    Append(interp, std::string(argv[0]) + ": no cursor handles available");
    return TCL_ERROR;
  }
  ZultclCursor& c = st->cursors[ci];
  Zultcl_ResetCursor(&c);
  c.cda = new ZulCda();
  c.owner = li;
  c.opener = interp;
  if (zopen(c.cda, st->logons[li].lda, nullptr, -1, -1, nullptr, -1) != 0) {
    Zultcl_CursorStatus(st, interp, &c);
    Zultcl_ResetCursor(&c);
    Append(interp, std::string(argv[0]) + ": zulopen failed in zopen");
    return TCL_ERROR;
  }
  c.in_use = 1;
  /* The session language: the part of zulmsg(language) before "_". Only a
  ** plain name goes into the statement. */
  std::string lang = Zultcl_GetMsg(interp, "language");
  lang = lang.substr(0, lang.find('_'));
  if (!lang.empty()) {
    if (!PlainIdentifier(lang)) {
      Zultcl_SetMsg(interp, "rc", std::to_string(ZUL_ERR_INVALID_SQL));
      Zultcl_SetMsg(interp, "errortxt", "language name is not a plain name: " + lang);
      Append(interp, std::string(argv[0]) + ": alter session failed error = ");
      return TCL_ERROR;
    }
    std::string sql = "alter session set nls_language = " + lang;
    if (zparse(c.cda, sql.c_str(), -1, 1, 1) != 0) {
      Zultcl_CursorStatus(st, interp, &c);
      Append(interp, std::string(argv[0]) + ": alter session failed error = ");
      return TCL_ERROR;
    }
    if (zexec(c.cda) != 0) {
      Zultcl_CursorStatus(st, interp, &c);
      Append(interp, std::string(argv[0]) + ": alter session failed error = " +
                         std::to_string(c.cda->rc));
      return TCL_ERROR;
    }
  }
  std::string handle = kPrefix + std::to_string(li) + "." + std::to_string(ci);
  Zultcl_SetMsg(interp, "handle", handle);
  Zultcl_ResetStatus(interp);
  Tcl_SetResult(interp, const_cast<char*>(handle.c_str()), TCL_VOLATILE);
  return TCL_OK;
}

int ZulcloseCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ZultclState* st = State(cd);
  int ci = Zultcl_CursorPrologue(st, interp, argc, argv, 2, " cur_handle");
  if (ci < 0) return TCL_ERROR;
  ZultclCursor& c = st->cursors[ci];
  Zultcl_CloseCursorSlot(&c);
  Zultcl_ResetCursor(&c);
  return TCL_OK;
}

/* The bytes of one fetch of a cursor above which its rows come one at a
** time, and the widest slot of a column that is not a long value when
** maxlong is smaller. */
const size_t kZultclBatchBudget = 1u << 20;
const long long kZultclWidestColumn = 32768;

/*
** Describe the select list into the cursor's columns and define each as a
** NUL-terminated string of its width plus one. What a column's slot takes
** is bounded whatever the schema declares, since the schema may be another
** account's: a column declared wider than maxlong and kZultclWidestColumn
** is fetched as a long value is, one row at a time and cut at the larger of
** the two, and when a batch of rows would take more than kZultclBatchBudget
** the rows come one at a time. A cursor's buffers thus never exceed its
** columns times that bound plus one. Returns 0 or -1.
*/
int DescribeColumns(ZultclState* st, Tcl_Interp* interp, ZultclCursor* c) {
  std::string ml = Zultcl_GetMsg(interp, "maxlong");
  errno = 0;
  long long maxlong = std::strtoll(ml.c_str(), nullptr, 10);
  /* one byte is added for the terminator: keep the sum within an int */
  if (maxlong < 0) maxlong = 0;
  if (maxlong > INT_MAX - 1) maxlong = INT_MAX - 1;
  c->rows_per_fetch = ZULTCL_ROWS_PER_FETCH;
  std::vector<ZultclColumn> cols;
  for (int pos = 1;; pos++) {
    ZultclColumn col;
    col.name_length = ZULTCL_NAME_SIZE;
    /* whether a column takes NULLs is not asked: on PostgreSQL the answer
    ** costs a round trip, and no command reports it */
    col.nulls_allowed = 1;
    int rc = zdescr(c->cda, pos, &col.internal_size, &col.type, col.name, &col.name_length,
                    &col.width, &col.precision, &col.scale, nullptr);
    if (rc == ZUL_ERR_NOT_IN_LIST) break;
    if (rc != 0) {
      Zultcl_CursorStatus(st, interp, c);
      return -1;
    }
    int end = ZULTCL_NAME_SIZE - 1;
    if (col.name_length < ZULTCL_NAME_SIZE) col.name[col.name_length] = ' ';
    while (end >= 0 && (col.name[end] == ' ' || col.name[end] == '\0')) end--;
    if (end == ZULTCL_NAME_SIZE - 1) end--;  /* keep room for the terminator */
    col.name[end + 1] = '\0';
    if (col.width < 0) col.width = 0;
    if (col.type == ZUL_TYPE_LONG || col.type == ZUL_TYPE_LONG_RAW) {
      col.width = static_cast<int32_t>(maxlong);
      c->rows_per_fetch = 1;
    } else if (col.width > std::max(maxlong, kZultclWidestColumn)) {
      col.width = static_cast<int32_t>(std::max(maxlong, kZultclWidestColumn));
      c->rows_per_fetch = 1;
    }
    cols.push_back(std::move(col));
  }
  size_t row_bytes = 0;
  for (const ZultclColumn& col : cols) row_bytes += static_cast<size_t>(col.width) + 1;
  if (row_bytes > kZultclBatchBudget / static_cast<size_t>(c->rows_per_fetch))
    c->rows_per_fetch = 1;
  for (size_t i = 0; i < cols.size(); i++) {
    ZultclColumn& col = cols[i];
    col.width += 1;
    size_t bytes = static_cast<size_t>(c->rows_per_fetch) * static_cast<size_t>(col.width);
    try {
      col.data.assign(bytes, '\0');
    } catch (...) {
      return -1;
    }
    if (zdefin(c->cda, static_cast<int>(i) + 1, col.data.data(), col.width, ZUL_EXT_STRING, 0,
               nullptr, nullptr, 0, 0, col.returned_lengths, col.return_codes) != 0) {
      Zultcl_CursorStatus(st, interp, c);
      return -1;
    }
  }
  c->columns = std::move(cols);
  return 0;
}

void ResetFetchState(ZultclCursor* c) {
  c->columns.clear();
  c->rows_per_fetch = ZULTCL_ROWS_PER_FETCH;
  c->batch_position = 0;
  c->end_flag = 1;
  c->delivered = 0;
  c->failed_rc = 0;
  c->failed_text.clear();
}

/*
** zulsql cur_handle sql_str: parses and runs a statement on the cursor. The
** result is the statement's return code: 0, or the code of a row-yielding
** or changing statement (select, insert, update, delete) whose execution
** failed, with zulmsg rc, errortxt and rows saying so. A statement that
** fails its parse or its describe, or another statement (DDL) that fails,
** raises with the reason. Whichever way it failed, every zulfetch on the
** cursor then raises the failure until its next statement or a zulcancel,
** so a failure never reads as a statement without rows.
*/
int ZulsqlCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ZultclState* st = State(cd);
  int ci = Zultcl_CursorPrologue(st, interp, argc, argv, 3, " cur_handle sql_str");
  if (ci < 0) return TCL_ERROR;
  ZultclCursor* c = &st->cursors[ci];
  zcan(c->cda);
  /* nothing of the cursor's last statement outlives this one, a failed parse included */
  ResetFetchState(c);
  if (zparse(c->cda, argv[2], -1, 1, 1) != 0)
    return Zultcl_StatementFailed(st, interp, c, argv[0], ": zparse failed (bad sql ?) ");
  /* a session setting that would change nothing is refused at its
  ** execution, as a program's is; zulopen's own setting of the language
  ** does not come this way */
  char why[160];
  if (zul_SettingRefusal(argv[2], why, sizeof why)) {
    Zultcl_CursorStatus(st, interp, c);
    Zultcl_SetMsg(interp, "rc", std::to_string(ZUL_ERR_UNSUPPORTED));
    c->failed_rc = ZUL_ERR_UNSUPPORTED;
    c->failed_text = zul_ErrorText(ZUL_ERR_UNSUPPORTED, why);
    Zultcl_SetMsg(interp, "errortxt", c->failed_text);
    Append(interp, std::string(argv[0]) + ": zexec of DDL failed: " + c->failed_text);
    return TCL_ERROR;
  }
  uint16_t ft = c->cda->ft;
  if (ft == ZUL_FT_INSERT || ft == ZUL_FT_SELECT || ft == ZUL_FT_UPDATE || ft == ZUL_FT_DELETE) {
    if (DescribeColumns(st, interp, c) != 0)
      return Zultcl_StatementFailed(st, interp, c, argv[0], ": parse_columns failed: ");
    const int rc = zexec(c->cda);
    Zultcl_SetMsg(interp, "rows", std::to_string(c->cda->rpc));
    c->batch_position = c->rows_per_fetch;
    c->end_flag = 0;
    c->delivered = 0;
    /* The script reads the failure from the result; the fetches raise it. */
    if (rc != 0) Zultcl_NoteFailure(st, interp, c);
  } else if (zexec(c->cda) != 0) {
    return Zultcl_StatementFailed(st, interp, c, argv[0], ": zexec of DDL failed: ");
  }
  Zultcl_CursorStatus(st, interp, c);
  Tcl_SetResult(interp, const_cast<char*>(std::to_string(c->cda->rc).c_str()), TCL_VOLATILE);
  return TCL_OK;
}

const char* TypeName(int16_t type) {
  switch (type) {
    case 1: return "char";
    case 2: return "number";
    case 8: return "long";
    case 11: return "rowid";
    case 12: return "date";
    case 23: return "raw";
    case 24: return "long_raw";
    case 96: return "char";
    case 105: return "mlslabel";
    case 106: return "raw_mlslabel";
    default: return "unknown";
  }
}

int ZulcolsCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ZultclState* st = State(cd);
  int ci = Zultcl_CursorPrologue(st, interp, argc, argv, 2, " cur_handle");
  if (ci < 0) return TCL_ERROR;
  ZultclCursor& c = st->cursors[ci];
  std::string lengths, types, precs, scales;
  for (const ZultclColumn& col : c.columns) {
    Tcl_AppendElement(interp, col.name);
    const char* sep = lengths.empty() ? "" : " ";
    lengths += sep + std::to_string(static_cast<unsigned>(col.width - 1));
    types += std::string(sep) + TypeName(col.type);
    if (col.type == ZUL_TYPE_NUMBER) {
      precs += sep + std::to_string(col.precision);
      scales += sep + std::to_string(col.scale);
    } else {
      precs += std::string(sep) + "{}";
      scales += std::string(sep) + "{}";
    }
  }
  if (!c.columns.empty()) {
    Zultcl_SetMsg(interp, "collengths", lengths);
    Zultcl_SetMsg(interp, "coltypes", types);
    Zultcl_SetMsg(interp, "colprecs", precs);
    Zultcl_SetMsg(interp, "colscales", scales);
  }
  return TCL_OK;
}

int ZulcancelCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ZultclState* st = State(cd);
  int ci = Zultcl_CursorPrologue(st, interp, argc, argv, 2, " cur_handle");
  if (ci < 0) return TCL_ERROR;
  ZultclCursor* c = &st->cursors[ci];
  zcan(c->cda);
  Zultcl_CursorStatus(st, interp, c);
  ResetFetchState(c);
  return TCL_OK;
}

int TransactionCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv,
                   int (*op)(ZulLda*)) {
  ZultclState* st = State(cd);
  int li = LogonPrologue(st, interp, argc, argv, 2, " lda_handle ");
  if (li < 0) return TCL_ERROR;
  Zultcl_SetMsg(interp, "handle", argv[1]);
  const int rc = op(st->logons[li].lda);
  Zultcl_LogonStatus(interp, &st->logons[li]);
  /* A commit or rollback that failed raises: the script must not go on as
  ** if its changes were kept (or undone). */
  if (rc != 0) {
    Append(interp, std::string(argv[0]) + ": " + Zultcl_GetMsg(interp, "errortxt"));
    return TCL_ERROR;
  }
  return TCL_OK;
}

int ZulcommitCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  return TransactionCmd(cd, interp, argc, argv, zcom);
}

int ZulrollCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  return TransactionCmd(cd, interp, argc, argv, zrol);
}

int ZulautocomCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ZultclState* st = State(cd);
  int li = LogonPrologue(st, interp, argc, argv, 3, " lda_handle on|off ");
  if (li < 0) return TCL_ERROR;
  if (strncasecmp(argv[2], "on", 2) == 0)
    zcon(st->logons[li].lda);
  else
    zcof(st->logons[li].lda);
  Zultcl_LogonStatus(interp, &st->logons[li]);
  return TCL_OK;
}

/* Called when an interpreter with the commands is deleted: its cursors are
** closed and the logons only it used are logged off. */
void InterpDeleted(ClientData cd, Tcl_Interp* interp) {
  Zultcl_ReleaseInterp(State(cd), interp);
}

struct CommandEntry {
  const char* name;
  Tcl_CmdProc* proc = nullptr;
  int job_only = 0;                    /* only in job and request interpreters */
  Tcl_CmdProc* event_proc = nullptr;   /* the handler of event interpreters, when another */
  Tcl_ObjCmdProc* obj_proc = nullptr;  /* a command taking Tcl objects, in place of proc */
};

/* The commands in registration order. The agent's further commands join
** this table as they are built. */
const CommandEntry kCommands[] = {
    {.name = "zullogon", .proc = ZullogonCmd},
    {.name = "zullogoff", .proc = ZullogoffCmd},
    {.name = "zulopen", .proc = ZulopenCmd},
    {.name = "zulclose", .proc = ZulcloseCmd},
    {.name = "zulsql", .proc = ZulsqlCmd},
    {.name = "zulfetch", .obj_proc = Zultcl_FetchCmd},
    {.name = "zulcols", .proc = ZulcolsCmd},
    {.name = "zulcancel", .proc = ZulcancelCmd},
    {.name = "zulkxexec", .proc = Zultcl_KxexecCmd},
    {.name = "zulcommit", .proc = ZulcommitCmd},
    {.name = "zulroll", .proc = ZulrollCmd},
    {.name = "zulautocom", .proc = ZulautocomCmd},
    {.name = "zulwritelong", .proc = Zultcl_WritelongCmd},
    {.name = "zulreadlong", .proc = Zultcl_ReadlongCmd},
    {.name = "zultime", .proc = Zultcl_TimeCmd},
    {.name = "zulfail", .proc = Zultcl_FailCmd},
    {.name = "zuldefine", .proc = Zultcl_DefineCmd},
    {.name = "zularguments", .proc = Zultcl_VariablesCmd},
    {.name = "zulresults", .proc = Zultcl_VariablesCmd},
    {.name = "zulvardesc", .proc = Zultcl_VardescCmd},
    {.name = "zulfixit", .proc = Zultcl_FixitCmd},
    {.name = "openmsg", .proc = Zultcl_OpenmsgCmd},
    {.name = "closemsg", .proc = Zultcl_ClosemsgCmd},
    {.name = "getmsg", .proc = Zultcl_GetmsgCmd},
    {.name = "cvtcharset", .proc = Zultcl_CvtcharsetCmd},
    {.name = "nls_format", .obj_proc = Zultcl_NlsFormatCmd},
    {.name = "nls_scan", .obj_proc = Zultcl_NlsScanCmd},
    {.name = "nls_string", .obj_proc = Zultcl_NlsStringCmd},
    {.name = "nls_regsub", .obj_proc = Zultcl_NlsRegsubCmd},
    {.name = "zulstart", .proc = Zultcl_StartCmd, .job_only = 1},
    {.name = "zulstop", .proc = Zultcl_StopCmd, .job_only = 1},
    {.name = "zuljob", .proc = Zultcl_JobCmd, .job_only = 1},
    {.name = "zuljobstat", .proc = Zultcl_JobstatCmd, .job_only = 1},
    {.name = "zulreportevent", .proc = Zultcl_ReportEventCmd, .job_only = 1},
    {.name = "zulgetfile", .proc = Zultcl_GetFileCmd, .job_only = 1},
    {.name = "zulinfo", .proc = Zultcl_InfoCmd, .job_only = 1},
    {.name = "zulpkginfo", .proc = Zultcl_PkgInfoCmd, .job_only = 1},
    {.name = "zulsleep", .proc = Zultcl_SleepCmd, .event_proc = Zultcl_EventSleepCmd},
    {.name = "zulregfind", .proc = Zultcl_RegfindCmd},
    {.name = "zultolvex", .proc = sqtatembc_ZultolvexCmd},
};

}  // namespace

namespace {

/* The number the decimal digits at s start (at least one), or -1 when
** there is none or it is past max; what follows the digits is not read. */
long HandleNumber(const char* s, long max) {
  const char* end = s;
  while (*end >= '0' && *end <= '9') end++;
  long n = -1;
  if (end == s || std::from_chars(s, end, n).ec != std::errc() || n > max) return -1;
  return n;
}

}  // namespace

int Zultcl_LogonIndex(ZultclState* st, Tcl_Interp* interp, const char* handle) {
  if (!handle || std::strncmp(handle, kPrefix, kPrefixLen) != 0) return -1;
  long n = HandleNumber(handle + kPrefixLen, ZULTCL_LOGONS - 1);
  if (n < 0 || !st->logons[n].in_use) return -1;
  const std::vector<Tcl_Interp*>& users = st->logons[n].users;
  if (std::find(users.begin(), users.end(), interp) == users.end()) return -1;
  return static_cast<int>(n);
}

int Zultcl_CursorIndex(ZultclState* st, Tcl_Interp* interp, const char* handle) {
  const int li = Zultcl_LogonIndex(st, interp, handle);
  if (li < 0) return -1;
  const char* dot = std::strchr(handle, '.');
  long n = dot ? HandleNumber(dot + 1, ZULTCL_CURSORS - 1) : -1;
  if (n < 0 || !st->cursors[n].in_use || st->cursors[n].owner != li ||
      st->cursors[n].opener != interp)
    return -1;
  return static_cast<int>(n);
}

int Zultcl_CursorPrologue(ZultclState* st, Tcl_Interp* interp, int argc, const char** argv,
                          int min_args, const char* usage, bool sets_outcome) {
  int ci = argc < min_args ? -1 : Zultcl_CursorIndex(st, interp, argv[1]);
  /* The command sets rc and rows itself once it goes on: resetting them
  ** first would only write both twice. */
  if (ci >= 0 && sets_outcome)
    Zultcl_ResetStatusButOutcome(interp);
  else
    Zultcl_ResetStatus(interp);
  if (argc < min_args) {
    Usage(interp, argv[0], usage);
    return -1;
  }
  if (ci < 0) {
    Append(interp, std::string(argv[0]) + ": handle " + argv[1] + " not open ");
    return -1;
  }
  Zultcl_SetMsgEntry(interp, ZULTCL_MSG_HANDLE, argv[1]);
  return ci;
}

void Zultcl_CursorStatus(ZultclState* st, Tcl_Interp* interp, ZultclCursor* c) {
  ZulCda* cda = c->cda;
  Zultcl_SetMsg(interp, "rc", std::to_string(cda->rc));
  Zultcl_SetMsg(interp, "sqlfunc", std::to_string(cda->ft));
  Zultcl_SetMsg(interp, "zcifunc", std::to_string(cda->fc));
  std::string text;
  if (cda->rc) {
    char buf[1000];
    zerhms(st->logons[c->owner].lda, cda->rc, buf, sizeof buf);
    text = buf;
  }
  Zultcl_SetMsg(interp, "errortxt", text);
}

void Zultcl_NoteFailure(ZultclState* st, Tcl_Interp* interp, ZultclCursor* c) {
  Zultcl_CursorStatus(st, interp, c);
  c->failed_rc = c->cda->rc;
  char buf[1000];
  zerhms(st->logons[c->owner].lda, c->cda->rc, buf, sizeof buf);
  c->failed_text = buf;
}

int Zultcl_StatementFailed(ZultclState* st, Tcl_Interp* interp, ZultclCursor* c, const char* name,
                           const char* what) {
  Zultcl_NoteFailure(st, interp, c);
  Append(interp, std::string(name) + what + c->failed_text);
  return TCL_ERROR;
}

int Zultcl_RaiseFailure(Tcl_Interp* interp, ZultclCursor* c, const char* name, const char* handle) {
  Zultcl_SetMsgEntry(interp, ZULTCL_MSG_RC, std::to_string(c->failed_rc));
  Zultcl_SetMsg(interp, "errortxt", c->failed_text);
  Zultcl_SetMsgRows(interp, c->delivered);
  Append(interp, std::string(name) + ": the statement on " + handle + " failed: " + c->failed_text);
  return TCL_ERROR;
}

void Zultcl_LogonStatus(Tcl_Interp* interp, ZultclLogon* l) {
  int rc = l->lda->rc;
  Zultcl_SetMsg(interp, "rc", std::to_string(rc));
  std::string text;
  if (rc) {
    char buf[1000];
    zerhms(l->lda, rc, buf, sizeof buf);
    text = buf;
  }
  Zultcl_SetMsg(interp, "errortxt", text);
}

int Zultcl_RegisterCommands(AgentContext* ctx, Tcl_Interp* interp, int mode) {
  if (!ctx->zultcl) ctx->zultcl = Zultcl_AllocState();
  for (const CommandEntry& e : kCommands) {
    if (e.job_only && mode != 2) continue;
    if (e.obj_proc) {
      Tcl_CreateObjCommand(interp, e.name, e.obj_proc, ctx, nullptr);
      continue;
    }
    Tcl_CmdProc* proc = mode == 1 && e.event_proc ? e.event_proc : e.proc;
    Tcl_CreateCommand(interp, e.name, proc, ctx, nullptr);
  }
  /* Once per interpreter, however often the commands are registered in it. */
  Tcl_DontCallWhenDeleted(interp, InterpDeleted, ctx);
  Tcl_CallWhenDeleted(interp, InterpDeleted, ctx);
  return 0;
}

namespace {

/*
** Replaces interp's result, the error a start-up script stopped with, by one
** line that names the script, the line of the script's command that failed
** (Tcl's error line, which -errorline reports too) and the error:
** "PATH line N: TEXT", the error's own line breaks made spaces.
*/
void start_script_error(Tcl_Interp* interp, const std::string& path) {
  std::string text = Tcl_GetStringResult(interp);
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::string one = path;
  if (Tcl_GetErrorLine(interp) > 0) one += " line " + std::to_string(Tcl_GetErrorLine(interp));
  one += ": " + text;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(one.c_str(), -1));
}

}  // namespace

int Zultcl_InitInterp(AgentContext* ctx, Tcl_Interp* interp, int mode) {
  Zultcl_RegisterCommands(ctx, interp, mode);
  Zultcl_SetMsg(interp, "handle", "");
  Zultcl_SetMsg(interp, "nullvalue", "default");
  Zultcl_SetMsg(interp, "maxlong", "32768");
  static const char* const empty[] = {"zulinput", "zulobject", "zulindex", "zulinterval",
                                      "zulhome",  "language",  "db_characterset",
                                      "agent_characterset"};
  for (const char* k : empty) Zultcl_SetMsg(interp, k, "");
  char node[128] = "";
  if (snlgfqh(node, sizeof node) != 0) node[0] = '\0';
  Zultcl_SetMsg(interp, "nodename", node);
  char home[256];
  if (kshome(home, sizeof home) != 0) return 1;
  for (const char* script : {"/network/agent/tcl/zulinit.tcl", "/network/agent/tcl/szulinit.tcl"}) {
    std::string path = std::string(home) + script;
    if (Tcl_EvalFile(interp, path.c_str()) != TCL_OK) {
      start_script_error(interp, path);
      return 1;
    }
  }
  Zultcl_ResetStatus(interp);
  return 0;
}
