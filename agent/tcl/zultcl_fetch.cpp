/*
** zultcl_fetch.cpp - zulfetch: rows one at a time from batches of the
** cursor, and the per-row command form with @n column references.
*/
#include "agent_context.h"
#include "zultcl_internal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t kMaxPieces = 300;

void Append(Tcl_Interp* interp, const std::string& text) {
  Tcl_AppendResult(interp, text.c_str(), static_cast<char*>(nullptr));
}

/* The end condition: all fetched rows delivered and the data ended. */
bool AtEnd(const ZultclCursor* c) {
  return c->end_flag && c->cda->rpc <= c->delivered && c->delivered > 0;
}

void ReportEnd(Tcl_Interp* interp, const ZultclCursor* c) {
  Zultcl_SetMsgEntry(interp, ZULTCL_MSG_RC, std::to_string(ZUL_ERR_NO_DATA));
  Zultcl_SetMsgRows(interp, c->cda->rpc);
}

/* Whether text[0..len) is a whole number written as Tcl writes an integer
** (no sign but '-', no leading zero, no "-0", at most 18 digits, so that it
** fits); *value gets it. */
bool WholeNumber(const char* text, size_t len, Tcl_WideInt* value) {
  size_t i = text[0] == '-' ? 1 : 0;
  size_t digits = len - i;
  if (digits == 0 || digits > 18) return false;
  if (text[i] == '0') {
    *value = 0;
    return len == 1;
  }
  Tcl_WideInt v = 0;
  for (; i < len; i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = text[0] == '-' ? -v : v;
  return true;
}

/*
** The object a column's value is delivered in. A number column's whole
** number becomes an integer object: Tcl makes its text, the same digits,
** only when a script asks for it. The object delivered last for the column
** is set to the value in place when nothing but the column holds it any
** more (the script has let go of the row), which spares an object's making
** and freeing for every value; otherwise a new one is made and held.
*/
Tcl_Obj* ColumnValue(ZultclColumn& col, const char* text, size_t len) {
  Tcl_WideInt whole = 0;
  const bool is_whole = col.type == ZUL_TYPE_NUMBER && WholeNumber(text, len, &whole);
  const void* thread = Tcl_GetCurrentThread();
  Tcl_Obj* obj = col.last_value.get();
  if (obj && !Tcl_IsShared(obj) && col.last_value.thread() == thread) {
    if (is_whole) Tcl_SetWideIntObj(obj, whole);
    else Tcl_SetStringObj(obj, text, static_cast<int>(len));
    return obj;
  }
  obj = is_whole ? Tcl_NewWideIntObj(whole) : Tcl_NewStringObj(text, static_cast<int>(len));
  col.last_value.reset(obj, thread);
  return obj;
}

/*
** Appends row p of the batch to the interpreter result as list elements.
** The common case, an empty result, gets the row as a list object, so a
** script taking the row as a list does not parse it back from text.
** zulmsg(nullvalue) is read once per row, and only for a row with a NULL.
*/
void DeliverRow(ZultclState* st, Tcl_Interp* interp, ZultclCursor* c, int p) {
  if (p < 0 || p >= c->rows_per_fetch) return;
  bool have_nullvalue = false;
  std::string nullvalue;
  Tcl_Obj* result = Tcl_GetObjResult(interp);
  int have = 0;
  Tcl_GetStringFromObj(result, &have);
  const size_t ncols = c->columns.size();
  Tcl_Obj* few[16];
  std::vector<Tcl_Obj*> many;
  Tcl_Obj** values = few;
  if (ncols > sizeof few / sizeof few[0]) {
    many.resize(ncols);
    values = many.data();
  }
  for (size_t i = 0; i < ncols; i++) {
    ZultclColumn& col = c->columns[i];
    char* slot = col.data.data() + static_cast<size_t>(col.width) * static_cast<size_t>(p);
    bool is_long = col.type == ZUL_TYPE_LONG || col.type == ZUL_TYPE_LONG_RAW;
    bool is_null = is_long ? col.returned_lengths[p] == 0
                           : col.return_codes[p] == ZUL_ERR_NULL_FETCHED;
    if (is_null) {
      if (!have_nullvalue) {
        nullvalue = Zultcl_GetMsgEntry(interp, ZULTCL_MSG_NULLVALUE);
        if (nullvalue.size() > 999) nullvalue.resize(999);
        have_nullvalue = true;
      }
      const char* text =
          nullvalue == "default" ? (col.type == ZUL_TYPE_NUMBER ? "0" : "") : nullvalue.c_str();
      values[i] = ColumnValue(col, text, std::strlen(text));
    } else if (col.width <= 0) {
      values[i] = ColumnValue(col, "", 0);
    } else {
      slot[col.width - 1] = '\0';
      values[i] = ColumnValue(col, slot, std::strlen(slot));
    }
  }
  if (have == 0 && !Tcl_IsShared(result)) {
    /* The empty result only the interpreter holds becomes the row itself. */
    Tcl_SetListObj(result, static_cast<int>(ncols), values);
  } else if (have == 0) {
    Tcl_SetObjResult(interp, Tcl_NewListObj(static_cast<int>(ncols), values));
  } else {
    /* Something is already in the result: add the row's elements to its text. */
    Tcl_Obj* row = Tcl_NewListObj(static_cast<int>(ncols), values);
    Tcl_IncrRefCount(row);
    for (size_t i = 0; i < ncols; i++) Tcl_AppendElement(interp, Tcl_GetString(values[i]));
    Tcl_DecrRefCount(row);
  }
  c->batch_position++;
  c->delivered++;
  Zultcl_SetMsgRows(interp, c->delivered);
  Zultcl_SetMsgEntry(interp, ZULTCL_MSG_RC, "0");
  st->delivered_flag = 1;
}

/* Whether a batch fetch's code is its statement's failure: anything but a
** batch (0), the end of the rows, a refused fetch (no statement, or past its
** end) and the column codes a row carries in its own slots. */
bool FetchFailed(int rc) {
  return rc != 0 && rc != ZUL_ERR_NO_DATA && rc != ZUL_ERR_FETCH_SEQUENCE &&
         rc != ZUL_ERR_NULL_FETCHED && rc != ZUL_ERR_TRUNCATED;
}

/* One step of zulfetch (command name) on a valid cursor (handle): deliver
** the next row or report the end in zulmsg. Returns TCL_OK, or TCL_ERROR
** when the cursor's statement failed, now or before (the reason in zulmsg
** and the result). */
int FetchOne(ZultclState* st, Tcl_Interp* interp, ZultclCursor* c, const char* name,
             const char* handle) {
  st->delivered_flag = 0;
  uint32_t before = c->cda->rpc;
  if (c->batch_position < c->rows_per_fetch && before > c->delivered) {
    DeliverRow(st, interp, c, c->batch_position);
    return TCL_OK;
  }
  if (c->failed_rc) return Zultcl_RaiseFailure(interp, c, name, handle);
  if (AtEnd(c)) {
    ReportEnd(interp, c);
    return TCL_OK;
  }
  for (ZultclColumn& col : c->columns) {
    std::memset(col.returned_lengths, 0, sizeof col.returned_lengths);
    std::memset(col.return_codes, 0, sizeof col.return_codes);
  }
  int rc = zfen(c->cda, c->rows_per_fetch);
  if (FetchFailed(rc)) {
    /* The rows the batch got before the failure are handed out first; the
    ** fetch after the last of them raises the failure. */
    c->end_flag = 1;
    c->batch_position = c->rows_per_fetch;
    Zultcl_StatementFailed(st, interp, c, name,
                           (std::string(": the statement on ") + handle + " failed: ").c_str());
    if (c->cda->rpc == before) {
      Zultcl_SetMsgRows(interp, c->delivered);
      return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    Zultcl_SetMsg(interp, "errortxt", "");
    c->batch_position = 0;
    DeliverRow(st, interp, c, 0);
    return TCL_OK;
  }
  if (rc == ZUL_ERR_FETCH_SEQUENCE) {
    c->delivered = 0;
    c->cda->rpc = 0;
    c->end_flag = 1;
    c->batch_position = c->rows_per_fetch;
    Zultcl_SetMsgEntry(interp, ZULTCL_MSG_RC, std::to_string(ZUL_ERR_FETCH_SEQUENCE));
    Zultcl_SetMsgRows(interp, 0);
    return TCL_OK;
  }
  if (rc == ZUL_ERR_NO_DATA) {
    c->end_flag = 1;
    if (c->cda->rpc == before) {
      ReportEnd(interp, c);
      return TCL_OK;
    }
  }
  c->batch_position = 0;
  DeliverRow(st, interp, c, 0);
  return TCL_OK;
}

/* A piece of a per-row command: literal text, or a column number. */
struct Piece {
  bool column;
  std::string text;
  int number;
};

/* Split "text @1 text @2" into pieces. Returns false past kMaxPieces. */
bool SplitPieces(const char* s, std::vector<Piece>* pieces, int* max_column) {
  std::string literal;
  *max_column = 0;
  for (size_t i = 0; s[i];) {
    if (s[i] == '@' && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      if (!literal.empty()) pieces->push_back({false, literal, 0});
      literal.clear();
      char* end = nullptr;
      long n = std::strtol(s + i + 1, &end, 10);
      int num = n > 100000 ? 100000 : static_cast<int>(n);
      pieces->push_back({true, "", num});
      if (num > *max_column) *max_column = num;
      i = static_cast<size_t>(end - s);
    } else {
      literal += s[i++];
    }
    if (pieces->size() > kMaxPieces) return false;
  }
  if (!literal.empty()) pieces->push_back({false, literal, 0});
  return pieces->size() <= kMaxPieces;
}

/* One list element in its quoted form. */
std::string ListElement(const char* value) {
  const char* argv[1] = {value};
  char* merged = Tcl_Merge(1, argv);
  std::string out = merged;
  Tcl_Free(merged);
  return out;
}

int FetchEach(ZultclState* st, Tcl_Interp* interp, int argc, const char** argv) {
  int ci = Zultcl_CursorPrologue(st, interp, argc, argv, 3, " cur_handle  commands");
  if (ci < 0) return TCL_ERROR;
  ZultclCursor* c = &st->cursors[ci];
  /* A failed statement raises once the rows it got before its failure are out. */
  const bool rows_left = c->batch_position < c->rows_per_fetch && c->cda->rpc > c->delivered;
  if (c->failed_rc && !rows_left) return Zultcl_RaiseFailure(interp, c, argv[0], argv[1]);
  if (AtEnd(c)) {
    ReportEnd(interp, c);
    return TCL_OK;
  }
  if (c->columns.empty()) return TCL_OK;
  std::vector<Piece> pieces;
  int max_column = 0;
  if (!SplitPieces(argv[2], &pieces, &max_column)) {
    Append(interp, std::string(argv[0]) + ": too many @column references");
    return TCL_ERROR;
  }
  if (static_cast<size_t>(max_column) > c->columns.size()) {
    Append(interp, std::string(argv[0]) + ": @column number execeeds results");
    return TCL_ERROR;
  }
  for (;;) {
    Tcl_ResetResult(interp);
    if (FetchOne(st, interp, c, argv[0], argv[1]) != TCL_OK) return TCL_ERROR;
    if (!st->delivered_flag) {
      Tcl_ResetResult(interp);
      return TCL_OK;
    }
    Tcl_Obj* row = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(row);
    int count = 0;
    Tcl_Obj** elems = nullptr;
    if (Tcl_ListObjGetElements(interp, row, &count, &elems) != TCL_OK) {
      Tcl_DecrRefCount(row);
      Append(interp, std::string(argv[0]) + ": split columns failed");
      return TCL_ERROR;
    }
    Tcl_DString cmd;
    Tcl_DStringInit(&cmd);
    bool sane = true;
    for (const Piece& p : pieces) {
      if (!p.column) {
        Tcl_DStringAppend(&cmd, p.text.c_str(), -1);
        continue;
      }
      if (p.number > count) {
        sane = false;
        break;
      }
      std::string value = ListElement(Tcl_GetString(p.number == 0 ? row : elems[p.number - 1]));
      Tcl_DStringAppend(&cmd, " ", 1);
      Tcl_DStringAppend(&cmd, value.c_str(), -1);
      Tcl_DStringAppend(&cmd, " ", 1);
    }
    Tcl_DecrRefCount(row);
    if (!sane) {
      Tcl_DStringFree(&cmd);
      Tcl_ResetResult(interp);
      Append(interp, std::string(argv[0]) + ": column sanity failed!");
      return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    int code = Tcl_Eval(interp, Tcl_DStringValue(&cmd));
    Tcl_DStringFree(&cmd);
    if (code == TCL_ERROR) {
      Append(interp, std::string(": eval failed while in ") + argv[0]);
      return TCL_ERROR;
    }
    if (code == TCL_BREAK) {
      Tcl_ResetResult(interp);
      return TCL_OK;
    }
  }
}

}  // namespace

void Zultcl_DeliverRow(ZultclState* st, Tcl_Interp* interp, ZultclCursor* c, int p) {
  DeliverRow(st, interp, c, p);
}

int Zultcl_FetchCmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ZultclState* st = Zultcl_StateOf(static_cast<AgentContext*>(cd));
  /* The name, the handle and the commands as text, for the checks and the
  ** messages; nothing past them is read. */
  const char* argv[3] = {};
  const int argc = objc < 3 ? objc : 3;
  for (int i = 0; i < argc; i++) argv[i] = Tcl_GetString(objv[i]);
  if (argc >= 3) return FetchEach(st, interp, argc, argv);
  int ci = Zultcl_CursorPrologue(st, interp, argc, argv, 2, " cur_handle  ?commands?", true);
  if (ci < 0) return TCL_ERROR;
  return FetchOne(st, interp, &st->cursors[ci], argv[0], argv[1]);
}
