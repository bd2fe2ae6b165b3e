/*
** zul_reader_serve.cpp - the reader's side: the SQLite sessions of one
** database, run for the process that asks over the socket.
*/
#include "zul73.h"
#include "zul_reader.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <map>
#include <vector>

namespace {

const ZulBackendOps& kSqlite = zul_sqlite_backend;

/* A single row may fill what a batch leaves of a frame, less room for the rest. */
const size_t kRowLimit = kZulReaderMaxFrame - kZulReaderBatchBytes - 4096;

struct Statement {
  void* stmt = nullptr;
  uint32_t conn = 0;
  int ncols = 0;
};

struct Server {
  int fd = -1;
  std::map<uint32_t, void*> conns;
  std::map<uint32_t, Statement> stmts;
  bool lost = false; /* its files failed under it: the reader ends after its reply */
};

int Send(Server* sv, ZulFrameOut& out) { return zul_WriteFrame(sv->fd, out.Done(), -1); }

int SendError(Server* sv, int code, const std::string& text) {
  if (zul_ReaderEnds(code)) sv->lost = true;
  ZulFrameOut out(ZRD_ERROR);
  out.U32(static_cast<uint32_t>(code));
  out.Text(text);
  return Send(sv, out);
}

int SendOk(Server* sv, void* conn) {
  ZulFrameOut out(ZRD_OK);
  out.U8(conn && kSqlite.in_transaction(conn) ? 1 : 0);
  return Send(sv, out);
}

/* The size a value takes in a frame. */
size_t ValueSize(const ZulValue& v) {
  return 1 + (v.kind == ZulValue::Text || v.kind == ZulValue::Blob ? 4 + v.n : 8);
}

/*
** Steps st and replies with a batch: up to kZulReaderBatchRows rows, fewer
** once kZulReaderBatchBytes of values are in; a statement that yields no rows
** runs to its end. A row too large for any frame ends the statement with 600.
*/
int SendBatch(Server* sv, Statement* st) {
  ZulFrameOut rows(ZRD_ROWS);
  ZulFrameOut values(0);
  ZulError end;
  uint32_t n = 0;
  bool done = false;
  size_t bytes = 0;
  std::vector<ZulValue> row(static_cast<size_t>(st->ncols));
  while (!done && n < static_cast<uint32_t>(kZulReaderBatchRows) && bytes < kZulReaderBatchBytes) {
    int got = kSqlite.step(st->stmt, &end);
    if (got <= 0) {
      done = true;
      break;
    }
    if (st->ncols == 0) continue;
    size_t size = 0;
    for (int i = 0; i < st->ncols; i++) {
      kSqlite.column(st->stmt, i, &row[static_cast<size_t>(i)]);
      size += ValueSize(row[static_cast<size_t>(i)]);
    }
    if (size > kRowLimit) {
      end.code = ZUL_ERR_INTERNAL;
      end.text =
          "a row of " + std::to_string(size) + " bytes is larger than a reader's reply may be";
      kSqlite.reset(st->stmt);
      done = true;
      break;
    }
    for (const ZulValue& v : row) values.Value(v);
    bytes += size;
    n++;
  }
  rows.U32(n);
  rows.U32(static_cast<uint32_t>(st->ncols));
  rows.bytes.append(values.bytes, 5, std::string::npos);
  rows.U8(done ? 1 : 0);
  rows.U32(static_cast<uint32_t>(end.code));
  rows.Text(end.text);
  void* conn = sv->conns.count(st->conn) ? sv->conns[st->conn] : nullptr;
  rows.I64(conn ? kSqlite.changes(conn) : 0);
  rows.U8(conn && kSqlite.in_transaction(conn) ? 1 : 0);
  if (zul_ReaderEnds(end.code)) sv->lost = true;
  return Send(sv, rows);
}

/* The directory of the file at path. */
std::string DirectoryOf(const std::string& path) {
  const size_t at = path.rfind('/');
  return at == std::string::npos ? "." : at == 0 ? "/" : path.substr(0, at);
}

/* The name of the account uid, or "" when it has none. */
std::string AccountName(uid_t uid) {
  struct passwd pw = {};
  struct passwd* found = nullptr;
  std::vector<char> buf(4096);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return "";
  return pw.pw_name;
}

/* This process's account as a reason names it: "NAME (uid N)", or "uid N"
** when the account has no name. */
std::string AccountText() {
  const uid_t uid = geteuid();
  const std::string name = AccountName(uid), number = "uid " + std::to_string(uid);
  return name.empty() ? number : name + " (" + number + ")";
}

/*
** The first directory on the way to the file at path (an absolute name) that
** this process may not pass (no search permission with its own effective
** rights), with its mode and owner in *how; "" when it may pass them all or
** path is not absolute. The reader runs with the rights of the account it
** reads for, so what it finds is what stops that account; it opens nothing.
*/
std::string DirectoryThatStops(const std::string& path, std::string* how) {
  if (path.empty() || path[0] != '/') return "";
  for (size_t at = 0; (at = path.find('/', at + 1)) != std::string::npos;) {
    const std::string dir = path.substr(0, at);
    if (faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) == 0 || errno != EACCES) continue;
    struct stat sb = {};
    if (stat(dir.c_str(), &sb) == 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(sb.st_mode & 07777));
      const std::string owner = AccountName(sb.st_uid);
      *how = std::string("mode ") + mode + ", owner " +
             (owner.empty() ? "uid " + std::to_string(sb.st_uid) : owner);
    }
    return dir;
  }
  return "";
}

/* Whether the database file at path is in write-ahead log mode: the read
** and write versions of its header (bytes 18 and 19) are 2. */
bool WalMode(const std::string& path) {
  unsigned char header[20] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  close(fd);
  return read && header[18] == 2 && header[19] == 2;
}

/*
** The reason of a logon that failed with 1114 because this account may not
** make the files SQLite keeps beside a database in write-ahead log mode: its
** log (-wal) or index (-shm) is missing and the account may not write the
** database's directory (a directory of root's, say). Such a database cannot
** be read at all (a read-only open needs them too); *err then says so in
** one line naming the account, the directory and the missing files. A
** database whose files are there, or in a rollback journal mode, is read
** without making any, and other failures keep their reasons.
*/
void ExplainMissingSideFiles(const ZulTarget& target, ZulError* err) {
  const std::string dir = DirectoryOf(target.location);
  if (err->code != ZUL_ERR_IO || access(dir.c_str(), W_OK) == 0 ||
      access(target.location.c_str(), R_OK) != 0 || !WalMode(target.location))
    return;
  std::string missing;
  for (const char* side : {"-wal", "-shm"})
    if (access((target.location + side).c_str(), F_OK) != 0)
      missing += (missing.empty() ? "" : " and ") + target.location + side;
  if (missing.empty()) return;
  err->text = target.location + " cannot be read by account " + AccountText() +
              ": it is in write-ahead log mode, " + missing +
              " (its log and index) are missing, and that account may not make them in " + dir +
              " (let it write the directory, or move the database into a directory of its own)";
}

/*
** The reason of a logon that failed (*err, with the errno why of its open)
** because this account cannot read the file: one line naming the account
** and the file and, when a directory on the way stops the account, that
** directory (the file may well be there: the account cannot see it) and
** what to change. Other failures keep their reasons.
*/
void ExplainUnreadable(const ZulTarget& target, int why, ZulError* err) {
  if ((err->code != ZUL_ERR_IO && err->code != ZUL_ERR_NOT_AVAILABLE) ||
      access(target.location.c_str(), R_OK) == 0)
    return;
  std::string how;
  const std::string dir = DirectoryThatStops(target.location, &how);
  if (!dir.empty()) {
    err->text = target.location + " cannot be read by account " + AccountText() +
                ", the account its reader runs as: that account may not pass the directory " + dir +
                (how.empty() ? "" : " (" + how + ")") +
                "; let it pass that directory (search permission, x), or move the database into "
                "a directory of the account's own whose directories above all let it pass";
    return;
  }
  if (err->code == ZUL_ERR_IO || why == EACCES)
    err->text = target.location + " cannot be read by account " + AccountText() +
                ", the account its reader runs as (" + err->text + ")";
}

/* Opens a session as the user named and replies with the user's stored
** password form: the agent checks its password against it, and logs the
** session off when it does not match. */
int Logon(Server* sv, ZulFrameIn& in) {
  uint32_t id = in.U32();
  ZulTarget target;
  target.service = in.Text();
  target.location = in.Text();
  std::string user = in.Text();
  target.read_only = in.U8() != 0;
  if (!in.Whole()) return -1;
  void* conn = nullptr;
  int privileged = 0;
  std::string verifier;
  ZulError err;
  if (sv->conns.count(id)) return SendError(sv, ZUL_ERR_BAD_ARGUMENT, "session id in use");
  if (zul_SqliteLogon(target, user, &verifier, &privileged, &conn, &err) != 0) {
    /* the reader has the rights of the account that may write the files: say
    ** when that account cannot read them or make what SQLite needs beside
    ** them, which no other fault explains */
    const int why = errno;
    ExplainMissingSideFiles(target, &err);
    ExplainUnreadable(target, why, &err);
    return SendError(sv, err.code, err.text);
  }
  sv->conns[id] = conn;
  struct stat sb = {};
  stat(target.location.c_str(), &sb);
  ZulFrameOut out(ZRD_OK);
  out.U8(0);
  out.U32(static_cast<uint32_t>(privileged));
  out.I64(static_cast<int64_t>(sb.st_dev));
  out.I64(static_cast<int64_t>(sb.st_ino));
  out.Text(verifier);
  return Send(sv, out);
}

void Logoff(Server* sv, uint32_t id) {
  auto it = sv->conns.find(id);
  if (it == sv->conns.end()) return;
  for (auto s = sv->stmts.begin(); s != sv->stmts.end();) {
    if (s->second.conn == id) {
      kSqlite.finalize(s->second.stmt);
      s = sv->stmts.erase(s);
    } else {
      ++s;
    }
  }
  kSqlite.disconnect(it->second);
  sv->conns.erase(it);
}

int Prepare(Server* sv, ZulFrameIn& in) {
  uint32_t conn_id = in.U32();
  uint32_t id = in.U32();
  std::string sql = in.Text();
  if (!in.Whole()) return -1;
  auto c = sv->conns.find(conn_id);
  if (c == sv->conns.end()) return SendError(sv, ZUL_ERR_NOT_LOGGED_ON, "no such session");
  if (sv->stmts.count(id)) return SendError(sv, ZUL_ERR_BAD_ARGUMENT, "statement id in use");
  ZulError err;
  Statement st;
  st.conn = conn_id;
  if (kSqlite.prepare(c->second, sql, {}, {}, &st.stmt, &err) != 0)
    return SendError(sv, err.code, err.text);
  st.ncols = kSqlite.column_count(st.stmt);
  std::vector<ZulColumnInfo> cols(static_cast<size_t>(st.ncols));
  /* The null flags go with the description: on SQLite they cost no more
  ** than a look at the schema, and the client asks for them without a trip. */
  if (st.ncols > 0 && (kSqlite.describe(st.stmt, cols.data(), st.ncols, &err) != 0 ||
                       kSqlite.nullability(st.stmt, cols.data(), st.ncols, &err) != 0)) {
    kSqlite.finalize(st.stmt);
    return SendError(sv, err.code, err.text);
  }
  sv->stmts[id] = st;
  ZulFrameOut out(ZRD_PREPARED);
  out.U32(static_cast<uint32_t>(st.ncols));
  for (const ZulColumnInfo& ci : cols) {
    out.Text(ci.name);
    out.U32(static_cast<uint32_t>(static_cast<uint16_t>(ci.type)));
    out.U32(static_cast<uint32_t>(ci.dsize));
    out.U32(static_cast<uint32_t>(ci.dbsize));
    out.U32(static_cast<uint32_t>(static_cast<uint16_t>(ci.prec)));
    out.U32(static_cast<uint32_t>(static_cast<uint16_t>(ci.scale)));
    out.U32(static_cast<uint32_t>(static_cast<uint16_t>(ci.nullok)));
  }
  const int nparams = kSqlite.param_count(st.stmt);
  out.U32(static_cast<uint32_t>(nparams));
  for (int i = 1; i <= nparams; i++) out.Text(zul_SqliteParamName(st.stmt, i));
  return Send(sv, out);
}

int Execute(Server* sv, ZulFrameIn& in) {
  uint32_t id = in.U32();
  uint32_t n = in.U32();
  std::vector<ZulValue> binds;
  for (uint32_t i = 0; i < n && !in.bad; i++) {
    binds.emplace_back();
    in.Value(&binds.back());
  }
  if (!in.Whole()) return -1;
  auto st = sv->stmts.find(id);
  if (st == sv->stmts.end()) return SendError(sv, ZUL_ERR_INVALID_CURSOR, "no such statement");
  kSqlite.reset(st->second.stmt);
  ZulError err;
  for (uint32_t i = 0; i < n; i++)
    if (kSqlite.bind(st->second.stmt, static_cast<int>(i) + 1, binds[i], &err) != 0)
      return SendError(sv, err.code, err.text);
  return SendBatch(sv, &st->second);
}

/* Requests on a session: begin, commit, rollback, the date format. */
int SessionRequest(Server* sv, ZulFrameIn& in) {
  uint32_t id = in.U32();
  std::string format = in.kind == ZRD_DATE_FORMAT ? in.Text() : std::string();
  if (!in.Whole()) return -1;
  auto c = sv->conns.find(id);
  if (in.kind == ZRD_LOGOFF) {
    Logoff(sv, id);
    return 0;
  }
  if (c == sv->conns.end()) {
    if (in.kind == ZRD_DATE_FORMAT) return 0;
    return SendError(sv, ZUL_ERR_NOT_LOGGED_ON, "no such session");
  }
  ZulError err;
  int rc = 0;
  switch (in.kind) {
    case ZRD_DATE_FORMAT: kSqlite.set_date_format(c->second, format); return 0;
    case ZRD_BEGIN: rc = kSqlite.begin(c->second, &err); break;
    case ZRD_COMMIT: rc = kSqlite.commit(c->second, &err); break;
    default: rc = kSqlite.rollback(c->second, &err); break;
  }
  return rc ? SendError(sv, err.code, err.text) : SendOk(sv, c->second);
}

/* Requests on a statement: fetch, reset, finalize. */
int StatementRequest(Server* sv, ZulFrameIn& in) {
  uint32_t id = in.U32();
  if (!in.Whole()) return -1;
  auto st = sv->stmts.find(id);
  if (st == sv->stmts.end())
    return in.kind == ZRD_FETCH ? SendError(sv, ZUL_ERR_INVALID_CURSOR, "no such statement") : 0;
  switch (in.kind) {
    case ZRD_FETCH: return SendBatch(sv, &st->second);
    case ZRD_RESET: kSqlite.reset(st->second.stmt); return 0;
    default:
      kSqlite.finalize(st->second.stmt);
      sv->stmts.erase(st);
      return 0;
  }
}

}  // namespace

int zuldb_ServeReader(int fd) {
  Server sv;
  sv.fd = fd;
  int status = 0;
  while (!sv.lost) {
    ZulFrameIn in;
    int rc = zul_ReadFrame(fd, &in, -1);
    if (rc == ECONNRESET) break;
    if (rc != 0) {
      status = 2;
      break;
    }
    switch (in.kind) {
      case ZRD_LOGON: rc = Logon(&sv, in); break;
      case ZRD_PREPARE: rc = Prepare(&sv, in); break;
      case ZRD_EXECUTE: rc = Execute(&sv, in); break;
      case ZRD_LOGOFF:
      case ZRD_BEGIN:
      case ZRD_COMMIT:
      case ZRD_ROLLBACK:
      case ZRD_DATE_FORMAT: rc = SessionRequest(&sv, in); break;
      case ZRD_FETCH:
      case ZRD_RESET:
      case ZRD_FINALIZE: rc = StatementRequest(&sv, in); break;
      default: rc = -1; break;
    }
    if (rc != 0) {
      status = 2;
      break;
    }
  }
  for (auto& s : sv.stmts) kSqlite.finalize(s.second.stmt);
  for (auto& c : sv.conns) kSqlite.disconnect(c.second);
  return status;
}
