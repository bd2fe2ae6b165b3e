// Logons that fail for want of access to a database's files say so, naming
// what was refused, rather than reporting a wrong password. Needs root to log
// on as an account that may not write the database's directory.
#include "skip_missing.h"
#include "test_env.h"
#include "zul73.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Logs on to db as the account uid in a child process; returns the code and,
// after a '|', the text the client gives for it.
std::string LogonAs(uid_t uid, gid_t gid, const std::string &db) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
    ZulHda hda;
    zhinit(&hda);
    std::string conn = "clerk/quill@" + db;
    int rc = zhlogon(&hda, conn.c_str(), -1, nullptr, -1, 0);
    char text[512] = "";
    if (rc != 0) zerhms(nullptr, rc, text, sizeof text);
    std::string out = std::to_string(rc) + "|" + text;
    if (write(fds[1], out.data(), out.size()) < 0) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

TEST(FileAccess, AWriteAheadLogDatabaseInADirectoryTheAccountCannotWriteIsNotAWrongPassword) {
  if (geteuid() != 0) ZT_SKIP_MISSING() << "needs root to log on as another account";
  const passwd *pw = getpwnam("nobody");
  ASSERT_NE(nullptr, pw);
  zt::TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  if (std::string why = zt::closed_to_others(dir.path()); !why.empty()) ZT_SKIP_MISSING() << why;
  std::string data = dir / "data", db = data + "/orders.db";
  ASSERT_EQ(0, mkdir(data.c_str(), 0755));
  char err[256] = "";
  ASSERT_EQ(0, zuldb_Create(db.c_str(), err, sizeof err)) << err;
  ASSERT_EQ(0, zuldb_SetUser(db.c_str(), "clerk", "quill", 0, err, sizeof err)) << err;
  sqlite3 *h = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &h));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(h, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
  sqlite3_close(h);
  ASSERT_EQ(0, chmod(db.c_str(), 0666));

  // The account may write the file but not make the log beside it.
  ASSERT_EQ(0, chmod(data.c_str(), 0555));
  std::string refused = LogonAs(pw->pw_uid, pw->pw_gid, db);
  EXPECT_EQ(0u, refused.find(std::to_string(ZUL_ERR_IO) + "|")) << refused;
  EXPECT_NE(std::string::npos,
            refused.find("directory " + data + " is not writable by this account"))
      << refused;

  // With the directory writable, the same logon gets in.
  ASSERT_EQ(0, chmod(data.c_str(), 0777));
  EXPECT_EQ("0|", LogonAs(pw->pw_uid, pw->pw_gid, db));
}

// A state file beside a database that belongs to an account other than root,
// the logon's own and the database's owner is not opened, and the refusal
// names each account it may belong to, with the owner's as the database's.
TEST(FileAccess, AStateFileOfAStrangerIsRefusedNamingWhomItMayBelongTo) {
  if (geteuid() != 0) ZT_SKIP_MISSING() << "needs root to give the files to other accounts";
  const passwd *owner = getpwnam("nobody");
  ASSERT_NE(nullptr, owner);
  const uid_t owner_uid = owner->pw_uid;
  const passwd *stranger = getpwnam("daemon");
  ASSERT_NE(nullptr, stranger);
  const uid_t stranger_uid = stranger->pw_uid;
  zt::TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  std::string db = dir / "orders.db", state = db + ".state";
  char err[256] = "";
  ASSERT_EQ(0, zuldb_Create(db.c_str(), err, sizeof err)) << err;
  ASSERT_EQ(0, zuldb_SetUser(db.c_str(), "clerk", "quill", 0, err, sizeof err)) << err;
  ASSERT_EQ(0, access(state.c_str(), F_OK)) << "zuldb_Create makes " << state;
  ASSERT_EQ(0, chown(db.c_str(), owner_uid, owner->pw_gid));
  ASSERT_EQ(0, chown(state.c_str(), stranger_uid, stranger->pw_gid));
  std::string refused = LogonAs(0, 0, db);
  EXPECT_EQ(0u, refused.find(std::to_string(ZUL_ERR_IO) + "|")) << refused;
  EXPECT_NE(std::string::npos,
            refused.find(state + ": owned by account " + std::to_string(stranger_uid) +
                         ", not by root, this process's account 0 or the database's owner " +
                         std::to_string(owner_uid) + "; not opened"))
      << refused;

  // Given to the database's owner, the same file is read and the logon gets in.
  ASSERT_EQ(0, chown(state.c_str(), owner_uid, owner->pw_gid));
  EXPECT_EQ("0|", LogonAs(0, 0, db));
}

}  // namespace
