/*
** zultcl_long.cpp - zulkxexec (a statement with bind variables; a KX/SQL
** block, which no database here compiles, is refused with 3001) and
** zulwritelong/zulreadlong (a whole file into or out of a LONG or LONG RAW
** column of one row).
**
** The table and column names go into the statements only after a check that
** they are plain identifiers; the row id is always a bind value. File sizes
** are 64-bit. zulreadlong writes a temporary file beside the target and
** renames it over the target only once the value was read whole.
*/
#include "agent_context.h"
#include "zul_backend.h"
#include "zultcl_internal.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

enum {
  kBindWidth = 4096,       /* a bind variable's slot */
  kBindMaxChars = 4095,    /* characters of a value kept, then the terminator */
  kMaxIdentifier = 128,    /* characters of one name part */
};

void Append(Tcl_Interp* interp, const std::string& text) {
  Tcl_AppendResult(interp, text.c_str(), static_cast<char*>(nullptr));
}

ZultclState* State(ClientData cd) { return Zultcl_StateOf(static_cast<AgentContext*>(cd)); }

/* One name part: a letter or "_", then letters, digits, "_", "$", "#". */
bool NamePart(const std::string& s) {
  if (s.empty() || s.size() > kMaxIdentifier) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0])) && s[0] != '_') return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$' && c != '#')
      return false;
  return true;
}

/* A table name: a name part, or schema "." name part. */
bool TableName(const std::string& s) {
  size_t dot = s.find('.');
  if (dot == std::string::npos) return NamePart(s);
  return NamePart(s.substr(0, dot)) && NamePart(s.substr(dot + 1));
}

/* Refuse a table or column that is not a plain name. Returns true when both
** pass, else appends the refusal. */
bool CheckNames(Tcl_Interp* interp, const char* name, const char* table, const char* column) {
  if (!TableName(table)) {
    Append(interp, std::string(name) + ": invalid table name " + table);
    return false;
  }
  if (!NamePart(column)) {
    Append(interp, std::string(name) + ": invalid column name " + column);
    return false;
  }
  return true;
}

/* The start of the LONG commands: cursor prologue with 6 words, then the
** name check. Returns the cursor slot or -1 after the refusal. */
int LongPrologue(ZultclState* st, Tcl_Interp* interp, int argc, const char** argv,
                 const char* usage) {
  int ci = Zultcl_CursorPrologue(st, interp, argc, argv, 6, usage);
  if (ci < 0 || !CheckNames(interp, argv[0], argv[3], argv[4])) return -1;
  return ci;
}

/* Cancel the cursor's query and forget its columns before a new statement. */
void ClearCursor(ZultclCursor* c, int end_flag, int batch_position) {
  zcan(c->cda);
  c->columns.clear();
  c->end_flag = end_flag;
  c->delivered = 0;
  c->rows_per_fetch = ZULTCL_ROWS_PER_FETCH;
  c->batch_position = batch_position;
  c->failed_rc = 0;
  c->failed_text.clear();
}

/* A library failure on the cursor: status, then the command's message. */
int CursorFailure(ZultclState* st, Tcl_Interp* interp, ZultclCursor* c, const char* name,
                  const char* text) {
  Zultcl_CursorStatus(st, interp, c);
  Append(interp, std::string(name) + text);
  return TCL_ERROR;
}

/* Parse "select <column> from <table> where rowid = :1" with the row id
** bound and describe item 1 into *type. Returns 0, or 1 after setting the
** status and appending parse_failure or " zdescr error ". */
int DescribeLong(ZultclState* st, Tcl_Interp* interp, ZultclCursor* c, const char* name,
                 const char* table, const char* column, const char* rowid,
                 const char* parse_failure, int16_t* type) {
  std::string sql = std::string("select ") + column + " from " + table + " where rowid = :1";
  if (zparse(c->cda, sql.c_str(), -1, 1, 1) != 0 ||
      zbndrn(c->cda, 1, rowid, -1, ZUL_EXT_STRING, -1, nullptr, nullptr, -1, -1) != 0) {
    CursorFailure(st, interp, c, name, parse_failure);
    return 1;
  }
  int32_t dbsize = 0, namel = 0, dsize = 0;
  int16_t prec = 0, scale = 0;
  if (zdescr(c->cda, 1, &dbsize, type, nullptr, &namel, &dsize, &prec, &scale, nullptr) != 0) {
    CursorFailure(st, interp, c, name, " zdescr error ");
    return 1;
  }
  return 0;
}

/* Why a KX/SQL block is refused: the same reason libzulrt gives a program. */
constexpr const char* kBlockRefusal =
    "KX/SQL blocks do not run on this database (neither SQLite nor PostgreSQL compiles KX/SQL)";

/* Where the span that opens at p (a comment, a string literal or a label
** <<name>>) ends: just after its closing mark, or at the end of the text
** when it has none; p itself when nothing opens there. */
const char* SkipSpan(const char* p) {
  auto past = [p](const char* mark, size_t skip) {
    const char* at = std::strstr(p + skip, mark);
    return at ? at + std::strlen(mark) : p + std::strlen(p);
  };
  if (p[0] == '-' && p[1] == '-') return past("\n", 2);
  if (p[0] == '/' && p[1] == '*') return past("*/", 2);
  if (p[0] == '<' && p[1] == '<') return past(">>", 2);
  if (p[0] == '\'') return past("'", 1);
  return p;
}

/* The words of text in upper case, letters, digits and "_" making a word;
** comments, string literals and labels hold none. */
std::vector<std::string> UpperWords(const char* text) {
  std::vector<std::string> words;
  std::string w;
  for (const char* p = text;;) {
    unsigned char ch = static_cast<unsigned char>(*p);
    if (ch && (std::isalnum(ch) || ch == '_')) {
      w += static_cast<char>(std::toupper(ch));
      p++;
      continue;
    }
    if (!w.empty()) words.push_back(w);
    w.clear();
    if (!ch) return words;
    const char* after = SkipSpan(p);
    p = after == p ? p + 1 : after;
  }
}

/* Whether text is a KX/SQL block: it opens with BEGIN or DECLARE (after
** any comments and labels) and its last word, or the one before a closing
** label, is END. A transaction's BEGIN [TRANSACTION] and a cursor's
** DECLARE ... CURSOR FOR query are not. */
bool IsKxBlock(const char* text) {
  std::vector<std::string> w = UpperWords(text);
  if (w.size() < 2 || (w.front() != "BEGIN" && w.front() != "DECLARE")) return false;
  return w.back() == "END" || (w.size() >= 3 && w[w.size() - 2] == "END");
}

/* Closes a descriptor when it goes out of scope. */
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

/* Write all len bytes; false on a short write. */
bool WriteAll(int fd, const char* p, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int Zultcl_KxexecCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ZultclState* st = State(cd);
  const char* name = argv[0];
  int ci = Zultcl_CursorPrologue(st, interp, argc, argv, 3,
                                 " cur_handle pl_block [ :varname value ] ...");
  if (ci < 0) return TCL_ERROR;
  ZultclCursor* c = &st->cursors[ci];
  ClearCursor(c, 1, ZULTCL_ROWS_PER_FETCH);
  /* neither database compiles KX/SQL: a block is refused with 3001 and the
  ** reason rather than left to the database's syntax error */
  if (IsKxBlock(argv[2])) {
    Zultcl_SetMsg(interp, "rc", std::to_string(ZUL_ERR_UNSUPPORTED));
    Zultcl_SetMsg(interp, "errortxt", zul_ErrorText(ZUL_ERR_UNSUPPORTED, kBlockRefusal));
    Append(interp, std::string(name) + ": " + kBlockRefusal);
    return TCL_ERROR;
  }
  if (zparse(c->cda, argv[2], -1, 1, 1) != 0)
    return CursorFailure(st, interp, c, name, " zparse failed ");
  std::vector<ZultclColumn> binds;
  for (int i = 3; i + 1 < argc; i += 2) {
    const char* var = argv[i];
    if (var[0] != ':') {
      Append(interp, std::string(name) + " bind variable " + var + " does not begin with ':' ");
      return TCL_ERROR;
    }
    ZultclColumn node;
    node.type = ZUL_TYPE_VARCHAR2;
    node.width = kBindWidth;
    node.data.assign(kBindWidth + 1, '\0');  /* the copy below always leaves a terminator */
    std::memcpy(node.data.data(), argv[i + 1], strnlen(argv[i + 1], kBindMaxChars));
    size_t nl = strnlen(var, ZULTCL_NAME_SIZE - 1);
    std::memcpy(node.name, var, nl);
    node.name[nl] = '\0';
    node.name_length = static_cast<int32_t>(nl);
    binds.push_back(std::move(node));
    ZultclColumn& b = binds.back();
    if (zbndrv(c->cda, var, -1, b.data.data(), kBindWidth, ZUL_EXT_STRING, -1, nullptr, nullptr,
               -1, -1) != 0)
      return CursorFailure(st, interp, c, name, (std::string(" bind failed for ") + var).c_str());
  }
  c->columns = std::move(binds);
  c->end_flag = 0;
  c->delivered = 0;
  c->batch_position = 0;
  /* A statement that failed raises: its bind values handed back would read
  ** as its outcome. */
  if (zexec(c->cda) != 0) {
    c->columns.clear();
    c->end_flag = 1;
    return Zultcl_StatementFailed(st, interp, c, name, " zexec failed: ");
  }
  Zultcl_CursorStatus(st, interp, c);
  Zultcl_DeliverRow(st, interp, c, 0);
  c->end_flag = 1;
  c->delivered = 0;
  c->rows_per_fetch = ZULTCL_ROWS_PER_FETCH;
  c->batch_position = 0;
  return TCL_OK;
}

int Zultcl_WritelongCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ZultclState* st = State(cd);
  const char* name = argv[0];
  int ci = LongPrologue(st, interp, argc, argv, " cur_handle rowid table column filename ");
  if (ci < 0) return TCL_ERROR;
  const char *rowid = argv[2], *table = argv[3], *column = argv[4], *file = argv[5];
  Fd in;
  in.fd = open(file, O_RDONLY | O_CLOEXEC);
  struct stat sb;
  if (in.fd < 0 || fstat(in.fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    Append(interp, std::string(name) + ": file " + file + " cannot be opened for reading ");
    return TCL_ERROR;
  }
  int64_t size = sb.st_size;
  if (size == 0) {
    Tcl_SetResult(interp, const_cast<char*>("0"), TCL_VOLATILE);
    return TCL_OK;
  }
  /* One bind carries the whole value; its length is an int. */
  if (size > INT_MAX) {
    Append(interp, std::string(name) + ": file " + file + " is too large for one column value ");
    return TCL_ERROR;
  }
  std::vector<char> bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    Append(interp, " cannot malloc memory for file ");
    return TCL_ERROR;
  }
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(in.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != bytes.size()) {
    Append(interp, " cannot read file into memory ");
    return TCL_ERROR;
  }
  close(in.fd);
  in.fd = -1;
  ZultclCursor* c = &st->cursors[ci];
  ClearCursor(c, 0, ZULTCL_ROWS_PER_FETCH);
  int16_t type = 0;
  if (DescribeLong(st, interp, c, name, table, column, rowid, " zparse failed for long select",
                   &type) != 0)
    return TCL_ERROR;
  std::string sql =
      std::string("update ") + table + " set " + column + " = :1 where rowid = :2";
  if (zparse(c->cda, sql.c_str(), -1, 1, 1) != 0)
    return CursorFailure(st, interp, c, name, " zparse failed for long update");
  if (zbndrn(c->cda, 1, bytes.data(), static_cast<int>(size), type, -1, nullptr, nullptr, -1, -1) != 0 ||
      zbndrn(c->cda, 2, rowid, -1, ZUL_EXT_STRING, -1, nullptr, nullptr, -1, -1) != 0 ||
      zexec(c->cda) != 0)
    return CursorFailure(st, interp, c, name, " zexec error ");
  if (c->cda->rpc != 1) return CursorFailure(st, interp, c, name, " row not found ");
  Zultcl_CursorStatus(st, interp, c);
  std::string result = std::to_string(size);
  Tcl_SetResult(interp, const_cast<char*>(result.c_str()), TCL_VOLATILE);
  return TCL_OK;
}

int Zultcl_ReadlongCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ZultclState* st = State(cd);
  const char* name = argv[0];
  int ci = LongPrologue(st, interp, argc, argv, " cur_handle rowid table column filename");
  if (ci < 0) return TCL_ERROR;
  const char *rowid = argv[2], *table = argv[3], *column = argv[4], *file = argv[5];
  /* The value goes to a temporary file beside the target, renamed over it
  ** only when the whole value is written. */
  std::string temp = std::string(file) + ".XXXXXX";
  Fd out;
  out.fd = mkostemp(temp.data(), O_CLOEXEC);
  if (out.fd < 0 || fchmod(out.fd, 0644) != 0) {
    if (out.fd >= 0) unlink(temp.c_str());
    Append(interp, std::string(name) + ": file " + file + " could not be opened for writing ");
    return TCL_ERROR;
  }
  struct TempGuard {
    std::string path;
    bool keep = false;
    ~TempGuard() {
      if (!keep) unlink(path.c_str());
    }
  } guard{temp};
  ZultclCursor* c = &st->cursors[ci];
  ClearCursor(c, 0, ZULTCL_ROWS_PER_FETCH);
  int16_t type = 0;
  if (DescribeLong(st, interp, c, name, table, column, rowid, " zparse failed for select long",
                   &type) != 0)
    return TCL_ERROR;
  /* The select's one row is all it gives: its cursor is cancelled on every
  ** way out, so that no read of the database stays open after the command
  ** (on a write-ahead-log database it would hold the data as it was and keep
  ** other programs' checkpoints from emptying the log). */
  struct CancelGuard {
    ZulCda* cda;
    ~CancelGuard() { zcan(cda); }
  } cancel{c->cda};
  char probe[1];
  int rc = zdefin(c->cda, 1, probe, 1, type, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
  if (rc == 0) rc = zexec(c->cda);
  if (rc == 0) rc = zfetch(c->cda);
  if (rc == ZUL_ERR_NO_DATA || rc == ZUL_ERR_NULL_FETCHED)
    return CursorFailure(st, interp, c, name, " row not found for long");
  if (rc != 0 && rc != ZUL_ERR_TRUNCATED)
    return CursorFailure(st, interp, c, name, " zexec/zfetch failed");
  uint64_t size = 0;
  if (zdescfl(c->cda, 1, &size) != 0) return CursorFailure(st, interp, c, name, " zdescr error ");
  if (size > static_cast<uint64_t>(INT_MAX)) {
    Append(interp, std::string(name) + ": value too large to fetch ");
    return TCL_ERROR;
  }
  std::vector<char> value;
  try {
    value.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    Append(interp, " cannot malloc memory for column fetch");
    return TCL_ERROR;
  }
  if (size > 0) {
    rc = zdefin(c->cda, 1, value.data(), static_cast<int>(size), type, 0, nullptr, nullptr, 0, 0,
                nullptr, nullptr);
    if (rc == 0) rc = zexec(c->cda);
    if (rc == 0) rc = zfetch(c->cda);
    uint64_t again = 0;
    if (rc == ZUL_ERR_NO_DATA || rc == ZUL_ERR_NULL_FETCHED)
      return CursorFailure(st, interp, c, name, " row not found for long");
    /* The row changed between the two fetches when the size differs. */
    if (rc != 0 || zdescfl(c->cda, 1, &again) != 0 || again != size)
      return CursorFailure(st, interp, c, name, " zexec/zfetch failed");
  }
  if (!WriteAll(out.fd, value.data(), value.size()) || close(out.fd) != 0) {
    out.fd = -1;
    Append(interp, " could not write data ");
    return TCL_ERROR;
  }
  out.fd = -1;
  if (rename(temp.c_str(), file) != 0) {
    Append(interp, std::string(name) + ": file " + file + " could not be opened for writing ");
    return TCL_ERROR;
  }
  guard.keep = true;
  Zultcl_CursorStatus(st, interp, c);
  std::string result = std::to_string(size);
  Tcl_SetResult(interp, const_cast<char*>(result.c_str()), TCL_VOLATILE);
  return TCL_OK;
}
