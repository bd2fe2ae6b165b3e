/*
** zul_sqlite_backend.cpp - the SQLite backend: one database file per service.
*/
#include "zul_backend.h"
#include "zul_faults.h"
#include "zul_files.h"
#include "zul_password.h"
#include "zul_reader.h"
#include "zul_sqlite_decimal.h"
#include "zul_dialect_forms.h"
#include "zul_sqlite_funcs.h"
#include "zul_sqlite_dict.h"
#include "zul_sqlite_vfs.h"
#include "zul_sqlite_types.h"
#include "zul_dialect_text.h"
#include "zul_sqlite_watch.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace {

struct SqliteConn {
  sqlite3* db = nullptr;
  ZulSqliteSessionState fstate; /* the connection's functions' state; user in upper case */
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  ZulSqliteSession session;  /* the dictionary's view of this session */
  bool attached = false;     /* entered into the process's session list */
  bool query_only = false;   /* a SET TRANSACTION READ ONLY was prepared */
  /* The fault count (zuldb_FaultCount) when the session last asked whether
  ** its index faulted, and the answer. */
  unsigned faults_seen = 0;
  bool index_faulted = false;
  ZulStateCache state; /* the instance state side file as read last */
  /* Notices of changes to the database file, its directory and the side
  ** file: while none came, the checks before a statement look up no name
  ** (FilesQuiet). rearms counts the armings; state_at is the arming the
  ** side file was last read after (0: not read). */
  ZulWatch watch;
  unsigned rearms = 0;
  unsigned state_at = 0;
  /* Alive found no notice just now. The session's check before a statement
  ** asks Alive and then SessionState; the watches Alive read cover the side
  ** file too, so SessionState takes Alive's answer instead of reading the
  ** queue a second time. Every Alive sets it anew, and SessionState clears
  ** it, so it never outlives the check it was read for. */
  bool quiet_checked = false;
  ZulInstanceInfo state_info; /* what the side file said at state_at */
  /* PRAGMA schema_version, prepared on first use, and the version this
  ** connection's idea of the tables was last brought up to (SchemaVersion) */
  sqlite3_stmt* schema_version = nullptr;
  long long schema_synced = -2;
  /* The owners and modes of its files and directories at logon, watched
  ** for a hand-over to another account (zul_HandedOver). */
  std::vector<ZulPathSeen> seen;
};

struct SqliteStmt {
  SqliteConn* conn = nullptr;
  sqlite3_stmt* st = nullptr;
  /* SELECT ... FOR UPDATE, or a query taking a sequence's next value: the
  ** write lock first */
  bool write_lock = false;
  std::vector<bool> date_items;   /* per select-list item: it yields a date */
  std::vector<bool> number_items; /* per select-list item: it yields a number */
  /* The text before it was typed from the tables' columns (column checks,
  ** date forms), whether the typing read any table's columns, and the
  ** schema version it read them at: a statement run after a table's
  ** definition changed is typed again (Retype). */
  std::string untyped;
  bool reads_columns = false;
  long long typed_at = -1;
};

/* Map a SQLite failure to a client code, keeping SQLite's text. */
void MapError(sqlite3* db, int rc, ZulError* err) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  err->text = msg ? msg : sqlite3_errstr(rc);
  int ext = db ? sqlite3_extended_errcode(db) : rc;
  int prim = ext & 0xff;
  const std::string& t = err->text;
  auto has = [&t](const char* s) { return t.find(s) != std::string::npos; };
  switch (prim) {
    case SQLITE_CONSTRAINT:
      if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)
        err->code = ZUL_ERR_UNIQUE;
      else if (ext == SQLITE_CONSTRAINT_NOTNULL)
        err->code = ZUL_ERR_NULL_INSERT;
      else if (ext == SQLITE_CONSTRAINT_FOREIGNKEY)
        err->code = ZUL_ERR_FOREIGN_KEY;
      else
        err->code = ZUL_ERR_CHECK;
      return;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: err->code = ZUL_ERR_BUSY; return;
    case SQLITE_INTERRUPT: err->code = ZUL_ERR_CANCELLED; return;
    case SQLITE_READONLY: err->code = ZUL_ERR_READ_ONLY; return;
    case SQLITE_NOMEM: err->code = ZUL_ERR_NO_MEMORY; return;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: err->code = ZUL_ERR_CORRUPT; return;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN: err->code = ZUL_ERR_IO; return;
    case SQLITE_RANGE: err->code = ZUL_ERR_BIND_NAME; return;
    default: break;
  }
  if (has("no such table") || has("no such view") || has("no such sequence"))
    err->code = ZUL_ERR_NO_TABLE;
  else if (has("no such column") || has("no such function") || has("wrong number of arguments"))
    err->code = ZUL_ERR_INVALID_IDENT;
  else if (has("already exists"))
    err->code = ZUL_ERR_EXISTS;
  else if (has("syntax error") || has("incomplete input") || has("unrecognized token"))
    err->code = ZUL_ERR_INVALID_SQL;
  else if (has("to_date") || has("to_char") || has("does not follow its format"))
    err->code = ZUL_ERR_BAD_DATE;
  else if (has("to_number") || has("not a number")) err->code = ZUL_ERR_BAD_NUMBER;
  else if (zul_OverflowFailure(t)) err->code = ZUL_ERR_OVERFLOW;
  else if (has("than the precision of column")) err->code = ZUL_ERR_PRECISION;
  else if (has("too long for column")) err->code = ZUL_ERR_TOO_LARGE;
  else if (has("the divisor is zero")) err->code = ZUL_ERR_DIVIDE_ZERO;
  else if (has(zul_kNotExact)) err->code = ZUL_ERR_UNSUPPORTED;
  else
    err->code = ZUL_ERR_INTERNAL;
}

/* Why the user check could not read the user table, as a client failure.
** A file SQLite cannot open or write beside the database (its write-ahead log
** or shared-memory file in a directory this account cannot write) is said as
** such, naming the directory, rather than taken for a wrong password; a
** database with no user table is a refused logon. */
void UserCheckFailure(sqlite3* db, int rc, const std::string& path, ZulError* err) {
  MapError(db, rc, err);
  int prim = (db ? sqlite3_extended_errcode(db) : rc) & 0xff;
  if (prim == SQLITE_CANTOPEN || prim == SQLITE_READONLY || prim == SQLITE_IOERR ||
      prim == SQLITE_PERM || prim == SQLITE_AUTH) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    err->code = ZUL_ERR_IO;
    if (access(dir.c_str(), W_OK) != 0)
      err->text = "directory " + dir + " is not writable by this account, and " + path +
                  " needs its log files made there (" + err->text + ")";
    else err->text = "cannot read " + path + " (" + err->text + ")";
    return;
  }
  if (err->code == ZUL_ERR_NO_TABLE || err->text.find("zul_users") != std::string::npos) {
    /* SQLite takes a file of no bytes for a new, empty database: a database
    ** file cut short to nothing is damaged, not one without accounts. */
    struct stat sb;
    if (stat(path.c_str(), &sb) == 0 && sb.st_size == 0) {
      err->code = ZUL_ERR_CORRUPT;
      err->text = path + " is empty (0 bytes): the database file was cut short, or is no database";
      return;
    }
    err->code = ZUL_ERR_LOGON_DENIED;
    err->text = "the database has no user table";
  }
}

/* Whether the shared-memory index of c's database faulted under the session
** (zuldb_ShmFaulted): what its calls read since cannot be trusted. Then fills
** err with code and why, and returns true. SQLite is asked for the file
** only when the process's fault count moved since the session last found
** its index sound: every step asks, and nearly always nothing faulted. */
bool IndexFaulted(SqliteConn* c, int code, ZulError* err) {
  const unsigned faults = zuldb_FaultCount();
  if (faults == c->faults_seen && !c->index_faulted) return false;
  c->index_faulted = zuldb_ShmFaulted(c->db);
  c->faults_seen = faults;
  if (!c->index_faulted) return false;
  err->code = code;
  err->text = c->path +
              "-shm, the shared-memory index of the database, was shortened by another process "
              "while this session read it; the session is closed, a new logon reads the file anew";
  return true;
}

int Resolve(const std::string& service, ZulTarget* target, ZulError* err) {
  target->service = service;
  return zul_ResolveServiceFile(service, &target->location, err);
}

int ReadState(const ZulTarget& target, ZulInstanceInfo* info, ZulError* err) {
  return zul_ReadStateFile(target.location, info, err);
}

/* The directory part of a database path: "." for a bare name. */
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

/*
** FilesQuiet: true when no notice came for c's database file, the directories
** on its path or its side file since the session last looked them up; one read
** of the notice queue, no path look-up. Otherwise the watches are armed
** anew, before the caller looks the names up, so that a change made during
** the look-ups raises a notice for the next check; false is returned then.
** Any check of the files that a look-up by name guards (the identity the
** name gives, and what the side file says) goes after a false here.
*/
bool FilesQuiet(SqliteConn* c) {
  if (zul_WatchQuiet(&c->watch)) return true;
  std::string dir = DirOf(c->path);
  std::vector<ZulWatchPath> paths = {{dir, ZUL_WATCH_DIR}};
  /* every directory above, as the path names them: "/" for an absolute
  ** path, the working directory for a relative one */
  while (dir != "/" && dir != ".") {
    dir = DirOf(dir);
    paths.push_back({dir, ZUL_WATCH_ABOVE});
  }
  paths.push_back({c->path, ZUL_WATCH_DATABASE});
  paths.push_back({zul_StateFileName(c->path), ZUL_WATCH_SIDE});
  zul_WatchArm(&c->watch, paths);
  c->rearms++;
  return false;
}

/* The instance state before a statement: what the side file said when last
** read, while no notice of a change came since (FilesQuiet); else the file
** is looked up and read again when it changed (zul_ReadStateFileCached). */
int SessionState(void* conn, const ZulTarget& target, ZulInstanceInfo* info, ZulError* err) {
  SqliteConn* c = static_cast<SqliteConn*>(conn);
  const bool quiet_checked = c->quiet_checked;
  c->quiet_checked = false;
  if (c->state_at != 0 && c->state_at == c->rearms && (quiet_checked || FilesQuiet(c))) {
    *info = c->state_info;
    return 0;
  }
  /* The file is read after an arming (the one FilesQuiet made just now, or
  ** Alive's since the last read): a change after the read is noticed. */
  if (!c->watch.armed) FilesQuiet(c);
  c->state_at = 0;
  int rc = zul_ReadStateFileCached(target.location, &c->state, info, err);
  if (rc == 0 && c->watch.armed) {
    c->state_at = c->rearms;
    c->state_info = *info;
  }
  return rc;
}

int WriteState(const ZulTarget& target, const ZulInstanceInfo& info, ZulError* err) {
  return zul_WriteStateFile(target.location, info, err);
}

std::string Upper(const std::string& s) {
  std::string r;
  for (char c : s) r += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

/*
** No connection mutex: a session is used by one thread at a time (its
** cursors and state here are not guarded either, and the run-time library
** holds its context's lock around every statement), so SQLite's own lock
** around every step and column read would only cost time. A session maps
** its file when the process asked for it (zuldb_ReadThroughMap).
*/
const int kOpenFlags = SQLITE_OPEN_NOMUTEX;

/*
** Opens target's database as user without checking a password: the session
** in *out once the user's row was read, its stored password form in
** *verifier (empty when there is no such user) and its privileged flag.
** Returns 0, or the failure with err filled (1017 for a database without a
** user table; the open's or the user check's failure otherwise).
*/
int Open(const ZulTarget& target, const std::string& user, std::string* verifier, int* privileged,
         void** out, ZulError* err) {
  struct stat sb;
  if (stat(target.location.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
    err->code = ZUL_ERR_NOT_AVAILABLE;
    err->text = "database file " + target.location + " not found";
    return err->code;
  }
  SqliteConn* c = zulfia_AllocFails() ? nullptr : new (std::nothrow) SqliteConn;
  if (!c) {
    err->code = ZUL_ERR_NO_MEMORY;
    err->text = "no memory for the connection";
    return err->code;
  }
  c->fstate.user = Upper(user);
  c->path = target.location;
  c->dev = sb.st_dev;
  c->ino = sb.st_ino;
  c->faults_seen = zuldb_FaultCount();
  /* A refused open (fault injection) is the library's refusal to open the file. */
  int rc = zulfiw_IoFails()
               ? SQLITE_CANTOPEN
               : sqlite3_open_v2(
                     target.location.c_str(), &c->db,
                     kOpenFlags | (target.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE),
                     zuldb_CountingVfs());
  if (rc != SQLITE_OK) {
    MapError(c->db, rc, err);
    sqlite3_close(c->db);
    delete c;
    return err->code;
  }
  sqlite3_extended_result_codes(c->db, 1);
  sqlite3_busy_timeout(c->db, 5000);
  /* Check the user before anything else runs on the connection. */
  sqlite3_stmt* st = nullptr;
  rc = sqlite3_prepare_v2(c->db, "select password, privileged from zul_users where name = ?1",
                          -1, &st, nullptr);
  verifier->clear();
  *privileged = 0;
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(st, 1, c->fstate.user.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* stored = sqlite3_column_text(st, 0);
      if (stored) verifier->assign(reinterpret_cast<const char*>(stored));
      *privileged = sqlite3_column_int(st, 1) != 0;
    }
  }
  int step_rc = st ? sqlite3_errcode(c->db) : rc;
  sqlite3_finalize(st);
  if (IndexFaulted(c, ZUL_ERR_IO, err)) {
    sqlite3_close(c->db);
    delete c;
    return err->code;
  }
  if (rc == SQLITE_OK && step_rc != SQLITE_OK && step_rc != SQLITE_ROW && step_rc != SQLITE_DONE)
    rc = step_rc;
  if (rc != SQLITE_OK) {
    UserCheckFailure(c->db, rc, c->path, err);
    sqlite3_close(c->db);
    delete c;
    return err->code;
  }
  c->session.db = c->db;
  c->session.service = target.service;
  c->session.path = c->path;
  c->session.dev = c->dev;
  c->session.ino = c->ino;
  /* The map is off unless set: a logon where it stays off runs no statement for it. */
  const long long map_bytes = zuldb_MapBytes();
  if (zul_RegisterFunctions(c->db, &c->fstate) != SQLITE_OK ||
      sqlite3_exec(c->db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK ||
      (map_bytes > 0 &&
       sqlite3_exec(c->db, ("PRAGMA mmap_size = " + std::to_string(map_bytes)).c_str(), nullptr,
                    nullptr, nullptr) != SQLITE_OK) ||
      zul_SqliteDictAttach(&c->session) != SQLITE_OK) {
    MapError(c->db, sqlite3_errcode(c->db), err);
    sqlite3_close(c->db);
    delete c;
    return err->code;
  }
  c->attached = true;
  c->seen = zul_PathSnapshot(c->path);
  *out = c;
  return 0;
}

void Disconnect(void* conn) {
  SqliteConn* c = static_cast<SqliteConn*>(conn);
  if (!c) return;
  if (c->attached) zul_SqliteDictDetach(&c->session);
  zul_ForgetStateFile(&c->state);
  zul_WatchDisarm(&c->watch);
  sqlite3_finalize(c->schema_version);
  sqlite3_close_v2(c->db);
  delete c;
}

/* Opens the session and checks password against the user's stored form:
** 1017 with no text for an unknown user or a wrong password. */
int Connect(const ZulTarget& target, const std::string& user, const std::string& password,
            int* privileged, void** out, ZulError* err) {
  std::string verifier;
  void* conn = nullptr;
  if (Open(target, user, &verifier, privileged, &conn, err) != 0) return err->code;
  if (verifier.empty() || !zul_CheckPassword(password, verifier)) {
    Disconnect(conn);
    err->code = ZUL_ERR_LOGON_DENIED;
    err->text.clear();
    return err->code;
  }
  *out = conn;
  return 0;
}

int Version(void*, std::string* text, ZulError*) {
  *text = zul_SqliteBanner();
  return 0;
}

/* Gone when the file was removed or replaced, its shared-memory index
** faulted under the session, or the file changed hands to an account that
** this process must not map the files of (with the reason in *why). The
** names are looked up only after a notice of a change (FilesQuiet); a change
** of the file's owner or modes, or of its directory's, raises a notice too. */
int Alive(void* conn, const ZulTarget& target, std::string* why) {
  SqliteConn* c = static_cast<SqliteConn*>(conn);
  c->quiet_checked = false;
  ZulError faulted;
  if (IndexFaulted(c, ZUL_ERR_LOST, &faulted)) {
    *why = faulted.text;
    return 0;
  }
  if (FilesQuiet(c)) {
    c->quiet_checked = true;
    return 1;
  }
  struct stat sb;
  if (stat(target.location.c_str(), &sb) != 0) return 0;
  if (sb.st_dev != c->dev || sb.st_ino != c->ino) return 0;
  if (!c->seen.empty() && zul_HandedOver(c->path, &c->seen)) {
    *why = c->path +
           " changed hands: another account may now write it, its log files or a directory "
           "on its path; the session is closed, a new logon reads the database through a "
           "process of that account";
    return 0;
  }
  return 1;
}

int ExecSimple(void* conn, const char* sql, ZulError* err) {
  SqliteConn* c = static_cast<SqliteConn*>(conn);
  int rc = sqlite3_exec(c->db, sql, nullptr, nullptr, nullptr);
  if (IndexFaulted(c, ZUL_ERR_LOST, err)) return err->code;
  if (rc != SQLITE_OK) {
    MapError(c->db, rc, err);
    return err->code;
  }
  return 0;
}

int Begin(void* conn, ZulError* err) { return ExecSimple(conn, "BEGIN", err); }

/* Ends the transaction with COMMIT or ROLLBACK; a read-only setting of the
** transaction ends with it. */
int EndTransaction(void* conn, const char* sql, ZulError* err) {
  SqliteConn* c = static_cast<SqliteConn*>(conn);
  if (sqlite3_get_autocommit(c->db)) return 0;
  int rc = ExecSimple(conn, sql, err);
  if (rc == 0 && c->query_only) {
    c->query_only = false;
    rc = ExecSimple(conn, "PRAGMA query_only = 0", err);
  }
  return rc;
}
int Commit(void* conn, ZulError* err) { return EndTransaction(conn, "COMMIT", err); }
int Rollback(void* conn, ZulError* err) { return EndTransaction(conn, "ROLLBACK", err); }
int InTransaction(void* conn) { return !sqlite3_get_autocommit(static_cast<SqliteConn*>(conn)->db); }

/* A name as SQLite takes it in its interfaces: without its quotes. */
std::string Unquoted(const std::string& name) {
  if (name.size() >= 2 && (name[0] == '"' || name[0] == '`' || name[0] == '['))
    return name.substr(1, name.size() - 2);
  return name;
}

/* The tables of the connection's databases as the rewrite of dates and
** fixed-length character values reads them; *read is set when the rewrite
** looks at any table's columns. */
ZulSqliteSchema SchemaOf(SqliteConn* c, bool* read) {
  ZulSqliteSchema schema;
  auto split = [](const std::string& table, std::string* db, std::string* name) {
    size_t dot = table.find('.');
    if (table[0] != '"' && dot != std::string::npos) {
      *db = Unquoted(table.substr(0, dot));
      *name = Unquoted(table.substr(dot + 1));
    } else {
      db->clear();
      *name = Unquoted(table);
    }
  };
  /* a column's declared type: false when the table has no such column */
  auto declared = [c, split, read](const std::string& table, const std::string& column,
                                   const char** decl) {
    *read = true;
    std::string db, name;
    split(table, &db, &name);
    return sqlite3_table_column_metadata(c->db, db.empty() ? nullptr : db.c_str(), name.c_str(),
                                         Unquoted(column).c_str(), decl, nullptr, nullptr, nullptr,
                                         nullptr) == SQLITE_OK;
  };
  schema.kind = [declared](const std::string& table, const std::string& column) {
    const char* decl = nullptr;
    return declared(table, column, &decl) ? zul_ColumnKindOf(decl) : ZUL_COL_NONE;
  };
  schema.limits = [declared](const std::string& table, const std::string& column) {
    const char* decl = nullptr;
    return declared(table, column, &decl) ? zul_ColumnLimitsOf(decl) : ZulColumnLimits();
  };
  schema.columns = [c, split, read](const std::string& table) {
    *read = true;
    std::string db, name;
    split(table, &db, &name);
    std::vector<std::string> names;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c->db, "SELECT name FROM pragma_table_info(?1, ?2)", -1, &st, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (!db.empty()) sqlite3_bind_text(st, 2, db.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW)
        names.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    return names;
  };
  return schema;
}

/* A schema version no statement was typed at. */
const long long kNotTyped = -3;

/* The main database's schema version, which SQLite moves with every change
** of a table's definition (a table dropped and made anew, a column added),
** with this connection's idea of the tables, which the typing reads,
** brought up to it: a change made through another connection reaches that
** idea only when a statement of this connection reads a table, as the one
** run here does. -1 when it cannot be read. */
long long SchemaVersion(SqliteConn* c) {
  if (!c->schema_version && sqlite3_prepare_v2(c->db, "PRAGMA schema_version", -1,
                                               &c->schema_version, nullptr) != SQLITE_OK)
    return -1;
  long long v = sqlite3_step(c->schema_version) == SQLITE_ROW
                    ? sqlite3_column_int64(c->schema_version, 0)
                    : -1;
  sqlite3_reset(c->schema_version);
  if (v != c->schema_synced) {
    sqlite3_exec(c->db, "SELECT 1 FROM main.sqlite_schema LIMIT 1", nullptr, nullptr, nullptr);
    c->schema_synced = v;
  }
  return v;
}

int Prepare(void* conn, const std::string& sql, const std::vector<ZulParamType>&,
            const std::vector<std::string>&, void** out, ZulError* err) {
  SqliteConn* c = static_cast<SqliteConn*>(conn);
  std::string forms, why;
  if (!zul_RewriteSqlForms(sql, ZUL_DIALECT_SQLITE, &forms, &why)) {
    err->code = ZUL_ERR_UNSUPPORTED;
    err->text = why;
    return err->code;
  }
  if (forms.rfind("INSERT INTO zul_sequences", 0) == 0 &&
      ExecSimple(conn,
                 "CREATE TABLE IF NOT EXISTS zul_sequences (name TEXT PRIMARY KEY, next_value INTEGER NOT NULL, "
                 "step INTEGER NOT NULL)",
                 err) != 0)
    return err->code;
  std::string text = zul_TranslateForSqlite(forms);
  if (zul_HasOuterJoinMarker(text)) {
    err->code = ZUL_ERR_UNSUPPORTED;
    err->text = kOuterJoinRefusal;
    return err->code;
  }
  /* dates and fixed-length character values in their stored forms */
  std::string untyped = text;
  bool reads_columns = false;
  /* inside a transaction that has read nothing yet, reading the version
  ** now would fix its view of the database early (see Step): the first run
  ** reads it instead, and types the text again */
  const bool unread =
      !sqlite3_get_autocommit(c->db) && sqlite3_txn_state(c->db, "main") == SQLITE_TXN_NONE;
  long long typed_at = unread ? kNotTyped : SchemaVersion(c);
  ZulTypedSql typed;
  zul_TypeForSqlite(text, SchemaOf(c, &reads_columns), &typed);
  text = typed.sql;
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(c->db, text.c_str(), static_cast<int>(text.size()), &st, &tail);
  if (IndexFaulted(c, ZUL_ERR_LOST, err)) {
    sqlite3_finalize(st);
    return err->code;
  }
  if (rc != SQLITE_OK) {
    MapError(c->db, rc, err);
    return err->code;
  }
  bool rest_blank = true;
  for (const char* p = tail; p && *p; p++)
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') rest_blank = false;
  if (!st || !rest_blank) {
    sqlite3_finalize(st);
    err->code = ZUL_ERR_INVALID_SQL;
    err->text = st ? "only one statement may be given" : "empty statement";
    return err->code;
  }
  c->session.counters[ZUL_SQ_PARSES]++;
  SqliteStmt* s = zulfia_AllocFails() ? nullptr : new (std::nothrow) SqliteStmt;
  if (!s) {
    sqlite3_finalize(st);
    err->code = ZUL_ERR_NO_MEMORY;
    err->text = "no memory for the statement";
    return err->code;
  }
  s->conn = c;
  s->st = st;
  s->date_items = std::move(typed.date_items);
  s->number_items = std::move(typed.number_items);
  if (reads_columns) {
    s->untyped = std::move(untyped);
    s->reads_columns = true;
    s->typed_at = typed_at;
  }
  s->write_lock = zul_ForUpdateAt(sql) != std::string::npos || zul_TakesNextval(sql);
  if (text == "PRAGMA query_only = 1") c->query_only = true;
  *out = s;
  return 0;
}

void Finalize(void* stmt) {
  SqliteStmt* s = static_cast<SqliteStmt*>(stmt);
  if (!s) return;
  zul_SqliteDictStatement(&s->conn->session, s->st);
  sqlite3_finalize(s->st);
  delete s;
}

int ColumnCount(void* stmt) { return sqlite3_column_count(static_cast<SqliteStmt*>(stmt)->st); }

/* Numbers inside the parentheses of a declared type: "(p)" or "(p, s)". */
void TypeArgs(const std::string& decl, int* a, int* b) {
  *a = *b = -1;
  size_t p = decl.find('(');
  if (p == std::string::npos) return;
  std::sscanf(decl.c_str() + p + 1, "%d , %d", a, b);
}

/* Describe from a declared type; false when there is none. */
bool FromDecltype(const char* decltype_, ZulColumnInfo* ci) {
  if (!decltype_ || !*decltype_) return false;
  std::string d = Upper(decltype_);
  int a, b;
  TypeArgs(d, &a, &b);
  auto has = [&d](const char* s) { return d.find(s) != std::string::npos; };
  if (has("LONG RAW")) {
    ci->type = ZUL_TYPE_LONG_RAW;
    ci->dsize = 0;
  } else if (d.compare(0, 4, "LONG") == 0) {
    ci->type = ZUL_TYPE_LONG;
    ci->dsize = 0;
  } else if (has("RAW") || has("BLOB")) {
    ci->type = ZUL_TYPE_RAW;
    ci->dsize = a > 0 ? a * 2 : 4000;
  } else if (d == "ROWID") {
    ci->type = ZUL_TYPE_ROWID;
    ci->dsize = 18;
  } else if (has("DATE") || has("TIME")) {
    ci->type = ZUL_TYPE_DATE;
    ci->dsize = 19;
  } else if (has("CHAR")) {
    bool fixed = d.compare(0, 4, "CHAR") == 0 || d.compare(0, 5, "NCHAR") == 0;
    ci->type = fixed ? ZUL_TYPE_CHAR : ZUL_TYPE_VARCHAR2;
    ci->dsize = a > 0 ? a : (fixed ? 1 : 4000);
  } else if (has("TEXT") || has("CLOB")) {
    ci->type = ZUL_TYPE_VARCHAR2;
    ci->dsize = 4000;
  } else if (has("INT") || has("NUM") || has("DEC") || has("REAL") || has("FLOA") ||
             has("DOUB")) {
    ci->type = ZUL_TYPE_NUMBER;
    ci->dsize = 40;
    if (has("INT")) {
      ci->prec = 38;
      ci->scale = 0;
    } else if (a > 0) {
      ci->prec = static_cast<int16_t>(a);
      /* a negative scale as declared: NUMBER(5,-2) */
      ci->scale = static_cast<int16_t>(b > 0 || zul_ColumnLimitsOf(decltype_).scale < 0 ? b : 0);
    }
  } else {
    ci->type = ZUL_TYPE_VARCHAR2;
    ci->dsize = 4000;
  }
  ci->dbsize = ci->dsize;
  return true;
}

/* Describe every column. Columns without a declared type (expressions) that
** the statement's text shows to yield a date or a number are described so;
** others take their type from the first row, which a look-ahead step
** fetches (reading sequences without taking their values); the statement
** is reset afterwards. */
int Describe(void* stmt, ZulColumnInfo* info, int n, ZulError*) {
  SqliteStmt* s = static_cast<SqliteStmt*>(stmt);
  std::vector<int> unknown;
  for (int i = 0; i < n; i++) {
    ZulColumnInfo ci;
    const char* name = sqlite3_column_name(s->st, i);
    ci.name = name ? name : "";
    if (FromDecltype(sqlite3_column_decltype(s->st, i), &ci)) {
      /* a column: its declared type */
    } else if (s->date_items.size() == static_cast<size_t>(n) &&
               s->date_items[static_cast<size_t>(i)]) {
      /* an expression the statement's text shows to yield a date */
      ci.type = ZUL_TYPE_DATE;
      ci.dsize = ci.dbsize = 19;
    } else if (s->number_items.size() == static_cast<size_t>(n) &&
               s->number_items[static_cast<size_t>(i)]) {
      /* one that yields a number, without a row to show it */
      ci.type = ZUL_TYPE_NUMBER;
      ci.dsize = ci.dbsize = 40;
    } else {
      ci.type = ZUL_TYPE_VARCHAR2;
      ci.dsize = ci.dbsize = 255;
      unknown.push_back(i);
    }
    info[i] = ci;
  }
  if (!unknown.empty()) {
    /* the look-ahead reads sequences without taking their values */
    s->conn->fstate.look_ahead = true;
    sqlite3_reset(s->st);
    if (sqlite3_step(s->st) == SQLITE_ROW) {
      for (int i : unknown) {
        int t = sqlite3_column_type(s->st, i);
        if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
          info[i].type = ZUL_TYPE_NUMBER;
          info[i].dsize = info[i].dbsize = 40;
        } else if (t == SQLITE_TEXT || t == SQLITE_BLOB) {
          int len = sqlite3_column_bytes(s->st, i) * (t == SQLITE_BLOB ? 2 : 1);
          if (t == SQLITE_BLOB) info[i].type = ZUL_TYPE_RAW;
          info[i].dsize = info[i].dbsize = len <= 255 ? 255 : 4000;
        }
      }
    }
    sqlite3_reset(s->st);
    s->conn->fstate.look_ahead = false;
  }
  return 0;
}

/* A column read straight from a table takes NULLs unless it is declared
** NOT NULL or belongs to the primary key (an INTEGER PRIMARY KEY is the
** row's number); an expression always may. */
int Nullability(void* stmt, ZulColumnInfo* info, int n, ZulError*) {
  SqliteStmt* s = static_cast<SqliteStmt*>(stmt);
  for (int i = 0; i < n; i++) {
    const char* table = sqlite3_column_table_name(s->st, i);
    const char* column = sqlite3_column_origin_name(s->st, i);
    int not_null = 0, key = 0;
    info[i].nullok = 1;
    if (table && column &&
        sqlite3_table_column_metadata(s->conn->db, sqlite3_column_database_name(s->st, i), table,
                                      column, nullptr, nullptr, &not_null, &key,
                                      nullptr) == SQLITE_OK &&
        (not_null || key))
      info[i].nullok = 0;
  }
  return 0;
}

int ParamCount(void* stmt) {
  return sqlite3_bind_parameter_count(static_cast<SqliteStmt*>(stmt)->st);
}

int ParamIndex(void* stmt, const char* name) {
  SqliteStmt* s = static_cast<SqliteStmt*>(stmt);
  std::string want = name;
  if (!want.empty() && want[0] != ':' && want[0] != '@' && want[0] != '$') want = ":" + want;
  int n = sqlite3_bind_parameter_count(s->st);
  for (int i = 1; i <= n; i++) {
    const char* pn = sqlite3_bind_parameter_name(s->st, i);
    if (pn && strcasecmp(pn, want.c_str()) == 0) return i;
  }
  return 0;
}

int Bind(void* stmt, int index, const ZulValue& v, ZulError* err) {
  SqliteStmt* s = static_cast<SqliteStmt*>(stmt);
  int rc;
  switch (v.kind) {
    case ZulValue::Null: rc = sqlite3_bind_null(s->st, index); break;
    case ZulValue::Int: rc = sqlite3_bind_int64(s->st, index, v.i); break;
    case ZulValue::Real: rc = sqlite3_bind_double(s->st, index, v.d); break;
    case ZulValue::Text:
      rc = sqlite3_bind_text64(s->st, index, v.p, v.n, SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    default: rc = sqlite3_bind_blob64(s->st, index, v.p, v.n, SQLITE_TRANSIENT); break;
  }
  if (rc != SQLITE_OK) {
    MapError(s->conn->db, rc, err);
    return err->code;
  }
  return 0;
}

/* Before an execution of a statement typed from its tables' columns: when
** a table's definition changed since (a table dropped and made anew with
** other column types), types the text again against the tables as they are
** now and takes the new statement, with the values bound to the old one,
** so its column checks are the table's own; SQLite would otherwise compile
** the old typed text again, checks and all. Returns 0, or -1 with err
** filled (942 when the table is gone). */
int Retype(SqliteStmt* s, ZulError* err) {
  SqliteConn* c = s->conn;
  long long now = SchemaVersion(c);
  if (now == s->typed_at) return 0;
  bool reads_columns = false;
  ZulTypedSql typed;
  zul_TypeForSqlite(s->untyped, SchemaOf(c, &reads_columns), &typed);
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(c->db, typed.sql.c_str(), static_cast<int>(typed.sql.size()), &st,
                              nullptr);
  if (IndexFaulted(c, ZUL_ERR_LOST, err)) {
    sqlite3_finalize(st);
    return -1;
  }
  if (rc != SQLITE_OK) {
    MapError(c->db, rc, err);
    return -1;
  }
  if (sqlite3_bind_parameter_count(st) != sqlite3_bind_parameter_count(s->st) ||
      sqlite3_transfer_bindings(s->st, st) != SQLITE_OK) {
    sqlite3_finalize(st);
    err->code = ZUL_ERR_INVALID_SQL;
    err->text = "a table of the statement was changed; parse the statement again";
    return -1;
  }
  c->session.counters[ZUL_SQ_PARSES]++;
  zul_SqliteDictStatement(&c->session, s->st);
  sqlite3_finalize(s->st);
  s->st = st;
  s->date_items = std::move(typed.date_items);
  s->number_items = std::move(typed.number_items);
  s->reads_columns = reads_columns;
  s->typed_at = now;
  return 0;
}

int Step(void* stmt, ZulError* err) {
  SqliteStmt* s = static_cast<SqliteStmt*>(stmt);
  sqlite3* db = s->conn->db;
  const bool first = !sqlite3_stmt_busy(s->st);
  const bool in_transaction = !sqlite3_get_autocommit(db);
  /* FOR UPDATE in a transaction: rows read for update stay unchanged by
  ** others until the end of the transaction, which on SQLite means holding
  ** the database's write lock; a write that changes nothing takes it */
  if (s->write_lock && first && in_transaction &&
      ExecSimple(s->conn, "DELETE FROM zul_users WHERE 0", err) != 0)
    return -1;
  /* A statement typed from its tables' columns meets them as they are now
  ** (Retype). A write inside a transaction takes the write lock before the
  ** schema version is read: a read first would fix the transaction's view
  ** of the database, and a writer that committed after it would then fail
  ** the write at once instead of letting it wait its turn. */
  if (s->reads_columns && first) {
    if (in_transaction && !sqlite3_stmt_readonly(s->st) &&
        sqlite3_txn_state(db, "main") != SQLITE_TXN_WRITE &&
        ExecSimple(s->conn, "DELETE FROM zul_users WHERE 0", err) != 0)
      return -1;
    if (Retype(s, err) != 0) return -1;
  }
  int rc = sqlite3_step(s->st);
  /* A row read over a faulted index may be made of zeros: none is given. */
  if (IndexFaulted(s->conn, ZUL_ERR_LOST, err)) {
    sqlite3_reset(s->st);
    return -1;
  }
  if (rc == SQLITE_ROW) return 1;
  if (rc == SQLITE_DONE) return 0;
  MapError(s->conn->db, rc, err);
  sqlite3_reset(s->st);
  return -1;
}

void Reset(void* stmt) {
  SqliteStmt* s = static_cast<SqliteStmt*>(stmt);
  zul_SqliteDictStatement(&s->conn->session, s->st);
  sqlite3_reset(s->st);
}

/* The value of column i of the current row. It is taken once under the
** connection's lock and read without it: a cursor and its connection are
** used by one thread at a time, and each sqlite3_column_* call would take
** the lock again. */
void Column(void* stmt, int i, ZulValue* v) {
  sqlite3_value* value = sqlite3_column_value(static_cast<SqliteStmt*>(stmt)->st, i);
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL: v->kind = ZulValue::Null; break;
    case SQLITE_INTEGER:
      v->kind = ZulValue::Int;
      v->i = sqlite3_value_int64(value);
      break;
    case SQLITE_FLOAT:
      v->kind = ZulValue::Real;
      v->d = sqlite3_value_double(value);
      break;
    case SQLITE_TEXT:
      v->kind = ZulValue::Text;
      v->p = reinterpret_cast<const char*>(sqlite3_value_text(value));
      v->n = static_cast<size_t>(sqlite3_value_bytes(value));
      break;
    default:
      v->kind = ZulValue::Blob;
      v->p = static_cast<const char*>(sqlite3_value_blob(value));
      v->n = static_cast<size_t>(sqlite3_value_bytes(value));
      break;
  }
}

long long Changes(void* conn) { return sqlite3_changes64(static_cast<SqliteConn*>(conn)->db); }

void Interrupt(void* conn) { sqlite3_interrupt(static_cast<SqliteConn*>(conn)->db); }

/* The format zul_date_in reads character values in. */
void SetDateFormat(void* conn, const std::string& format) {
  static_cast<SqliteConn*>(conn)->fstate.date_format = format;
}

}  // namespace

int zul_SqliteLogon(const ZulTarget& target, const std::string& user, std::string* verifier,
                    int* privileged, void** out_conn, ZulError* err) {
  return Open(target, user, verifier, privileged, out_conn, err);
}

std::string zul_SqliteParamName(void* stmt, int index) {
  const char* name = sqlite3_bind_parameter_name(static_cast<SqliteStmt*>(stmt)->st, index);
  return name ? name : "";
}

extern const ZulBackendOps zul_sqlite_backend = {
    .name = "sqlite",
    .resolve = Resolve,
    .read_state = ReadState,
    .write_state = WriteState,
    .connect = Connect,
    .disconnect = Disconnect,
    .version = Version,
    .alive = Alive,
    .begin = Begin,
    .commit = Commit,
    .rollback = Rollback,
    .in_transaction = InTransaction,
    .prepare = Prepare,
    .finalize = Finalize,
    .column_count = ColumnCount,
    .describe = Describe,
    .nullability = Nullability,
    .param_count = ParamCount,
    .param_index = ParamIndex,
    .bind = Bind,
    .step = Step,
    .reset = Reset,
    .column = Column,
    .changes = Changes,
    .interrupt = Interrupt,
    .ping = nullptr,
    .set_date_format = SetDateFormat,
    .session_state = SessionState,
    .instance_control = 1,
};
