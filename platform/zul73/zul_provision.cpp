/*
** zul_provision.cpp - making database files and their users, and the
** state and service look-ups for tools and tests.
*/
#include "zul73.h"
#include "zul_backend.h"
#include "zul_core.h"
#include "zul_files.h"
#include "zul_password.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Returns the code it was given, so a caller can report and return in one statement. Without a
// buffer the text is dropped but the code still gets through.
int Report(char* err, size_t errsize, int code, const std::string& text) {
  if (err && errsize) zulc_CopyOut(zul_ErrorText(code, text), err, errsize);
  return code;
}

/* Open an existing database file for provisioning. */
int OpenExisting(const char* path, sqlite3** db, char* err, size_t errsize) {
  *db = nullptr;
  if (!path) return Report(err, errsize, ZUL_ERR_BAD_ARGUMENT, "no path");
  // SQLITE_OPEN_CREATE is left out, so a missing file is an error and not a new empty database.
  int rc = sqlite3_open_v2(path, db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails. Its message must be copied
    // before the close, and the handle still has to be closed.
    std::string text = *db ? sqlite3_errmsg(*db) : sqlite3_errstr(rc);
    sqlite3_close(*db);
    *db = nullptr;
    return Report(err, errsize, ZUL_ERR_IO, std::string(path) + ": " + text);
  }
  // Waits up to five seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(*db, 5000);
  return 0;
}

// Runs the statements in order and stops at the first failure; those already committed stay in
// effect.
int Exec(sqlite3* db, const char* sql, char* err, size_t errsize) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return Report(err, errsize, ZUL_ERR_INVALID_SQL, text);
  }
  return 0;
}

}  // namespace

int zuldb_Create(const char* path, char* err, size_t errsize) {
  if (!path || !*path) return Report(err, errsize, ZUL_ERR_BAD_ARGUMENT, "no path");
  // O_EXCL makes an existing file an error, and that return comes before the unlink below, so a
  // database already there is never removed. SQLite then takes the empty file as a new database.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Report(err, errsize, ZUL_ERR_IO, std::string(path) + ": " + std::strerror(errno));
  close(fd);
  sqlite3* db = nullptr;
  int rc = OpenExisting(path, &db, err, errsize);
  if (rc == 0)
    rc = Exec(db,
              "PRAGMA journal_mode = WAL;"
              "CREATE TABLE zul_users(name TEXT PRIMARY KEY, password TEXT NOT NULL,"
              " privileged INTEGER NOT NULL DEFAULT 0);"
              "CREATE VIEW dual AS SELECT 'X' AS dummy;",
              err, errsize);
  // Also reached when the open failed: db is then null, which sqlite3_close accepts.
  sqlite3_close(db);
  if (rc == 0) {
    ZulError e;
    ZulInstanceInfo info;
    info.state = ZUL_STATE_OPEN;
    info.started = static_cast<long long>(time(nullptr));
    if (zul_WriteStateFile(path, info, &e) != 0) rc = Report(err, errsize, e.code, e.text);
  }
  // Any failure after the file was made removes it again, so the same path can be tried once more.
  if (rc) unlink(path);
  return rc;
}

// Adds a user or replaces the whole row of an existing one, privilege included. An empty password
// is accepted, a null one is not.
int zuldb_SetUser(const char* path, const char* user, const char* password, int privileged,
                  char* err, size_t errsize) {
  if (!user || !*user || !password)
    return Report(err, errsize, ZUL_ERR_BAD_ARGUMENT, "user name and password are needed");
  std::string name;
  // Names are stored in upper case, so "scott" and "SCOTT" are the same row.
  for (const char* p = user; *p; p++) name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  // Hashed before the database is opened, so a failure here leaves nothing to close.
  std::string stored = zul_HashPassword(password);
  if (stored.empty()) return Report(err, errsize, ZUL_ERR_INTERNAL, "no random bytes for the salt");
  sqlite3* db = nullptr;
  int rc = OpenExisting(path, &db, err, errsize);
  if (rc) return rc;
  sqlite3_stmt* st = nullptr;
  int src = sqlite3_prepare_v2(
      db, "INSERT OR REPLACE INTO zul_users(name, password, privileged) VALUES (?1, ?2, ?3)", -1,
      &st, nullptr);
  if (src == SQLITE_OK) {
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, stored.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, privileged ? 1 : 0);
    src = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
  }
  // The message belongs to the connection and must be read before the finalize and close below.
  if (src != SQLITE_OK) rc = Report(err, errsize, ZUL_ERR_IO, sqlite3_errmsg(db));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rc;
}

int zuldb_RunScript(const char* path, const char* sql, char* err, size_t errsize) {
  sqlite3* db = nullptr;
  int rc = OpenExisting(path, &db, err, errsize);
  if (rc) return rc;
  rc = Exec(db, sql ? sql : "", err, errsize);
  sqlite3_close(db);
  return rc;
}

int zuldb_Resolve(const char* service, char* out, size_t size) {
  std::string path;
  ZulError e;
  int rc = zul_ResolveServiceFile(service ? service : "", &path, &e);
  if (rc) return rc;
  // Equal length is refused too, because the terminating zero needs a byte: a path of 10
  // characters needs a size of at least 11.
  if (path.size() >= size) return ZUL_ERR_BAD_ARGUMENT;
  zulc_CopyOut(path, out, size);
  return 0;
}

// Either output may be null, and neither is written on failure.
int zuldb_ReadState(const char* path, ZulInstanceState* state, int* restricted) {
  ZulInstanceInfo info;
  ZulError e;
  int rc = zul_ReadStateFile(path ? path : "", &info, &e);
  if (rc) return rc;
  if (state) *state = info.state;
  if (restricted) *restricted = info.restricted;
  return 0;
}

// Reads the current state first so that the other fields, such as the start time, are carried
// over; if that read fails, nothing is written.
int zuldb_WriteState(const char* path, ZulInstanceState state, int restricted) {
  ZulInstanceInfo info;
  ZulError e;
  int rc = zul_ReadStateFile(path ? path : "", &info, &e);
  if (rc) return rc;
  info.state = state;
  info.restricted = restricted;
  return zul_WriteStateFile(path, info, &e);
}
