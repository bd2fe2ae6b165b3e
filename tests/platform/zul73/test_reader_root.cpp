// A SQLite database another account may write is read by a reader process
// running as that account, over a socket: rows come back in batches, the
// database's own failures keep their codes and texts, and a reader that
// ends, stalls or sends what is not a reply of the protocol fails the
// statement with 3113 and its reason; the next logon starts another. The
// account's forged or shortened index reaches only its reader: this process
// maps nothing of the file, a database only root may write is served
// beside it, and the damaged one is read again once its files are sound.
#include "forged_index.h"
#include "hostile_child.h"
#include "proc_table.h"
#include "reader_reports.h"
#include "skip_missing.h"
#include "test_account.h"
#include "test_env.h"
#include "test_process.h"
#include "zul73.h"
#include "zul_hda_query.h"
#include "zul_password.h"
#include "zul_reader.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_lines.h"

namespace {

// Logs on to db as clerk; runs queries on one cursor.
struct Session {
  ZulHda hda;
  int logon_rc = 0;
  int cur = 0;
  explicit Session(const std::string &db) {
    zhinit(&hda);
    logon_rc = zhlogon(&hda, ("clerk/quill@" + db).c_str(), -1, nullptr, -1, 0);
    if (logon_rc == 0) zhopen(&hda, &cur, -1);
  }
  ~Session() {
    if (logon_rc == 0) zhlogoff(&hda);
  }
  // "<rc> <count>|<text of a failure>" of counting t.
  std::string count() {
    if (logon_rc) return "logon " + std::to_string(logon_rc) + "|" + why();
    int rc = 0;
    auto rows = zt_HdaQuery(&hda, cur, "select count(*) from t", &rc);
    return std::to_string(rc) + " " + (rows.empty() ? "-" : rows[0][0]) + "|" + (rc ? why() : "");
  }
  std::string why() {
    char text[1024] = "";
    if (logon_rc) zerhms(nullptr, logon_rc, text, sizeof text);
    else zherror(&hda, text, sizeof text);
    return text;
  }
};

// The lines of this process's memory maps that name path.
int MapsOf(const std::string &path) {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) n += line.find(path) != std::string::npos;
  return n;
}

int MapCount() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) n++;
  return n;
}

// The number of this process's mappings of files: the allocators' own
// anonymous regions, which come and go with any allocation, are left out.
int FileMapCount() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) n += line.find(" /") != std::string::npos;
  return n;
}

// The real user id of a process, or -1 when it runs no more.
long UidOf(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Uid:", 0) == 0) return std::stol(line.substr(4));
  return -1;
}

// How many processes run as uid.
int ProcessesOf(uid_t uid) {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos &&
        UidOf(std::stol(name)) == static_cast<long>(uid))
      n++;
  }
  return n;
}

// What the readers wrote to their standard errors, as passed on.
std::mutex g_errors_mutex;
std::vector<std::string> g_errors;

void KeepError(const char *text, size_t len) {
  std::lock_guard<std::mutex> lock(g_errors_mutex);
  g_errors.emplace_back(text, len);
}

std::vector<std::string> ErrorsSoFar() {
  std::lock_guard<std::mutex> lock(g_errors_mutex);
  return g_errors;
}

class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "readers take other accounts' rights: root only";
    program_ = zt::bin_dir() + "/tolvexr";
    if (access(program_.c_str(), X_OK) != 0)
      ZT_SKIP_MISSING() << program_ << " is not built (the target tolvexr)";
    if (!zt::reachable_by_others(program_))
      ZT_SKIP_MISSING() << program_ << " cannot be reached by other accounts (chmod o+x the "
                        << "directories above the clone, see DEVELOPING.md)";
    account_ = std::make_unique<zt::TestAccount>("ztrd", "Rd-Pw.41");
    ASSERT_TRUE(account_->made());
    char tmpl[] = "/tmp/zulrd.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    top_ = tmpl;
    ASSERT_EQ(0, chmod(top_.c_str(), 0755));
    // The account's directory and database; root's beside them.
    theirs_dir_ = top_ + "/theirs";
    ASSERT_EQ(0, mkdir(theirs_dir_.c_str(), 0755));
    ASSERT_EQ(0, chown(theirs_dir_.c_str(), account_->uid(), account_->gid()));
    theirs_ = MakeTheirs("stock.db", 3);
    mine_dir_ = top_ + "/mine";
    ASSERT_EQ(0, mkdir(mine_dir_.c_str(), 0700));
    mine_ = MakeDatabase(mine_dir_ + "/stock.db", 3);
    zuldb_UseReader(program_.c_str());
    {
      std::lock_guard<std::mutex> lock(g_errors_mutex);
      g_errors.clear();
    }
    zuldb_ReaderErrors(KeepError);
  }
  void TearDown() override {
    // A reader reported a fault of its own on its standard error.
    std::string written;
    for (const std::string &line : ErrorsSoFar()) written += line + "\n";
    EXPECT_EQ("", zt::reader_reports(written)) << "a reader reported on its standard error";
    zuldb_ReaderErrors(nullptr);
    zuldb_UseReader(nullptr);
    zuldb_ReaderTimeout(0);
    if (!top_.empty()) zt::run_command({"/bin/rm", "-rf", top_});
  }

  // A database of the layer with the user clerk and rows 1..n in t.
  static std::string MakeDatabase(const std::string &db, int n) {
    char err[256] = "";
    EXPECT_EQ(0, zuldb_Create(db.c_str(), err, sizeof err)) << err;
    EXPECT_EQ(0, zuldb_SetUser(db.c_str(), "clerk", "quill", 0, err, sizeof err)) << err;
    std::string sql =
        "create table t(n integer, name varchar(40), price number(8,2), "
        "note varchar(10), data raw(8)); insert into t values ";
    for (int i = 1; i <= n; i++)
      sql += (i > 1 ? "," : "") + ("(" + std::to_string(i) + ", 'item " + std::to_string(i) +
                                   "', " + std::to_string(i) + ".25, null, x'00ff10')");
    EXPECT_EQ(0, zuldb_RunScript(db.c_str(), sql.c_str(), err, sizeof err)) << err;
    return db;
  }

  // MakeDatabase in the account's directory, its files the account's.
  std::string MakeTheirs(const std::string &name, int n) {
    const std::string db = MakeDatabase(theirs_dir_ + "/" + name, n);
    for (const char *side : {"", "-wal", "-shm", ".state"})
      chown((db + side).c_str(), account_->uid(), account_->gid());
    return db;
  }

  // Runs a shell command as the account in its directory; its exit code.
  int AsAccount(const std::string &command) {
    return zt::run_command({"/usr/bin/setpriv", "--reuid=" + std::to_string(account_->uid()),
                            "--regid=" + std::to_string(account_->gid()), "--clear-groups", "--",
                            "/bin/sh", "-c", "cd " + theirs_dir_ + " && " + command});
  }

  std::string program_, top_, theirs_dir_, theirs_, mine_dir_, mine_;
  std::unique_ptr<zt::TestAccount> account_;
};

// Rows of every kind come back whole through the reader, in more than one
// batch, read by a process of the account; this process maps nothing of the
// account's file, and root's own database stays in the process.
TEST_F(Reader, RowsComeBackWholeFromAProcessOfTheOwner) {
  const std::string big = MakeTheirs("big.db", 250);
  Session s(big);
  ASSERT_EQ(0, s.logon_rc) << s.why();
  int rc = 0;
  auto rows =
      zt_HdaQuery(&s.hda, s.cur, "select n, name, price, note, data from t order by n", &rc);
  ASSERT_EQ(ZUL_ERR_NO_DATA == rc ? ZUL_ERR_NO_DATA : 0, rc) << s.why();
  ASSERT_EQ(250u, rows.size());
  for (int i = 1; i <= 250; i++) {
    const std::vector<std::string> want = {std::to_string(i), "item " + std::to_string(i),
                                           std::to_string(i) + ".25", "", "00FF10"};
    ASSERT_EQ(want, rows[static_cast<size_t>(i) - 1]) << "row " << i;
  }
  // Bound values travel too, by name.
  rows = zt_HdaQuery(&s.hda, s.cur, "select name from t where n = 117", &rc);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("item 117", rows[0][0]);
  const long pid = zuldb_ReaderPid(big.c_str());
  ASSERT_NE(0, pid);
  EXPECT_EQ(static_cast<long>(account_->uid()), UidOf(pid));
  EXPECT_EQ(0, MapsOf(big)) << "this process maps the account's database";
  {
    Session root_only(mine_);
    EXPECT_EQ("0 3|", root_only.count());
    EXPECT_EQ(0, zuldb_ReaderPid(mine_.c_str()));
  }
  // The last session's end ends its reader.
  zhlogoff(&s.hda);
  s.logon_rc = -1;
  EXPECT_EQ(0, zuldb_ReaderPid(big.c_str()));
  EXPECT_TRUE(zt::eventually(10, [&] { return UidOf(pid) < 0; }));
}

// Root's database file in the account's directory (which the account may
// replace, and where it may make the index first) is read by a reader of
// the account too: it gives its rows when the account may read the file,
// and the logon says why not when it may not.
TEST_F(Reader, RootsFileInTheAccountsDirectoryIsReadWithTheAccountsRights) {
  const std::string db = theirs_dir_ + "/roots.db";
  MakeDatabase(db, 3);
  for (const char *side : {"", "-wal", "-shm", ".state"}) chmod((db + side).c_str(), 0644);
  ASSERT_EQ(0, AsAccount("head -c 32768 /dev/zero > roots.db-shm && chmod 666 roots.db-shm"));
  {
    Session s(db);
    EXPECT_EQ("0 3|", s.count());
    const long pid = zuldb_ReaderPid(db.c_str());
    ASSERT_NE(0, pid);
    EXPECT_EQ(static_cast<long>(account_->uid()), UidOf(pid));
  }
  ASSERT_EQ(0, chmod(db.c_str(), 0600));
  Session s(db);
  EXPECT_EQ(ZUL_ERR_IO, s.logon_rc);
  EXPECT_NE(std::string::npos,
            s.why().find(db + " cannot be read by account " + account_->name() + " (uid " +
                         std::to_string(account_->uid()) + "), the account its reader runs as ("))
      << s.why();
}

// The database's own failures keep their codes and texts; a DML statement
// and its transaction run in the reader.
TEST_F(Reader, FailuresOfTheDatabaseKeepTheirCodesAndTexts) {
  {
    Session wrong(theirs_);
    EXPECT_EQ(0, wrong.logon_rc);
  }
  ZulHda hda;
  zhinit(&hda);
  EXPECT_EQ(ZUL_ERR_LOGON_DENIED,
            zhlogon(&hda, ("clerk/wrong@" + theirs_).c_str(), -1, nullptr, -1, 0));
  Session s(theirs_);
  ASSERT_EQ(0, s.logon_rc) << s.why();
  int rc = 0;
  zt_HdaQuery(&s.hda, s.cur, "select * from missing", &rc);
  EXPECT_EQ(ZUL_ERR_NO_TABLE, rc);
  EXPECT_NE(std::string::npos, s.why().find("no such table: missing")) << s.why();
  ASSERT_EQ(0, zhparse(&s.hda, s.cur, "update t set note = 'x' where n > 1", -1));
  ASSERT_EQ(0, zhexec(&s.hda, s.cur)) << s.why();
  EXPECT_EQ(2u, zhrows(&s.hda, s.cur));
  ASSERT_EQ(0, zhrollback(&s.hda));
  EXPECT_EQ("0 3|", s.count());
  auto rows = zt_HdaQuery(&s.hda, s.cur, "select count(*) from t where note is null", &rc);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("3", rows[0][0]);
}

// Sessions of several threads on one database share its reader, each
// request and its reply whole: every count is right, whichever thread's
// logon or log-off starts or ends the reader.
TEST_F(Reader, ThreadsOnOneDatabaseShareItsReader) {
  std::vector<std::string> wrong;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      Session kept(theirs_);
      for (int i = 0; i < 25; i++) {
        const std::string a = kept.count();
        Session s(theirs_);
        const std::string b = s.count();
        std::lock_guard<std::mutex> lock(m);
        if (a != "0 3|") wrong.push_back(a);
        if (b != "0 3|") wrong.push_back(b);
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first: " << wrong[0];
}

// A reader killed while a query's rows come: the fetch after the batch it
// had sent fails with 3113 and the reason, the session is lost, and a new
// logon reads the database through a new reader.
TEST_F(Reader, AReaderKilledMidFetchFailsTheFetchAndTheNextLogonStartsAnother) {
  const std::string big = MakeTheirs("big.db", 250);
  Session s(big);
  ASSERT_EQ(0, s.logon_rc) << s.why();
  char value[64];
  ASSERT_EQ(0, zhparse(&s.hda, s.cur, "select n from t order by n", -1));
  ASSERT_EQ(
      0, zhdefin(&s.hda, s.cur, 1, value, sizeof value, ZUL_EXT_STRING, nullptr, nullptr, nullptr));
  ASSERT_EQ(0, zhexec(&s.hda, s.cur));
  ASSERT_EQ(0, zhfetch(&s.hda, s.cur, 1));
  const long pid = zuldb_ReaderPid(big.c_str());
  ASSERT_NE(0, pid);
  ASSERT_EQ(0, kill(static_cast<pid_t>(pid), SIGKILL));
  int rc = 0;
  int fetched = 1;
  while ((rc = zhfetch(&s.hda, s.cur, 1)) == 0) fetched++;
  EXPECT_EQ(ZUL_ERR_LOST, rc) << s.why();
  EXPECT_LT(fetched, 250);
  EXPECT_NE(std::string::npos, s.why().find("the reader of " + big)) << s.why();
  EXPECT_EQ(ZUL_ERR_NOT_CONNECTED, zhparse(&s.hda, s.cur, "select 1 from dual", -1));
  Session again(big);
  EXPECT_EQ("0 250|", again.count());
  EXPECT_NE(pid, zuldb_ReaderPid(big.c_str()));
}

// The account stops its reader (SIGSTOP) or kills it between two requests
// of a session that keeps its logon, as an event's does: the next request,
// a statement's parse, fails at once with 3113 and the reason, though the
// time-out is set far beyond the test's own time limit; a stopped reader is
// ended. Root's own database is served meanwhile, and the next logon reads
// the account's database through a new reader.
TEST_F(Reader, AStoppedOrKilledReaderFailsTheNextRequestAtOnceWithTheReason) {
  zuldb_ReaderTimeout(24 * 3600 * 1000);
  const struct {
    const char *name;
    const char *signal;
    const char *reason;
  } cases[] = {
      {"stopped", "STOP", " was stopped (by a signal or a tracer) and was ended"},
      {"killed", "KILL", " ended"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Session s(theirs_);
    ASSERT_EQ("0 3|", s.count());
    const long pid = zuldb_ReaderPid(theirs_.c_str());
    ASSERT_NE(0, pid);
    ASSERT_EQ(0, AsAccount(std::string("kill -") + c.signal + " " + std::to_string(pid)));
    if (std::strcmp(c.signal, "STOP") == 0) {
      ASSERT_TRUE(zt::eventually(60, [&] { return zul_PeerStopped(static_cast<pid_t>(pid)); }));
    }
    EXPECT_EQ(ZUL_ERR_LOST, zhparse(&s.hda, s.cur, "select n from t", -1));
    EXPECT_NE(std::string::npos, s.why().find("the reader of " + theirs_ + " (process " +
                                              std::to_string(pid) + ")" + c.reason))
        << s.why();
    EXPECT_EQ(0, zuldb_ReaderPid(theirs_.c_str()));
    EXPECT_EQ(-1, UidOf(pid)) << "the reader still runs";
    Session mine(mine_);
    EXPECT_EQ("0 3|", mine.count());
    Session again(theirs_);
    EXPECT_EQ("0 3|", again.count());
    EXPECT_NE(pid, zuldb_ReaderPid(theirs_.c_str()));
  }
}

// The account stops every new process of its own as soon as it sees it,
// before the reader could answer (the program here never answers): the
// logon fails at once with 3113 and the reason, whether the process was
// caught before it ran the program or after, though the time-out is set far
// beyond the test's own limit; nothing of the account but its watcher is
// left running, root's own database is served meanwhile, and once the
// account lets its readers be, the database is read again.
TEST_F(Reader, AReaderStoppedAsItStartsFailsTheLogonAtOnceWithTheReason) {
  zuldb_ReaderTimeout(24 * 3600 * 1000);
  const std::string silent = top_ + "/silent-reader";
  zt::write_file(silent, "#!/bin/sh\nexec sleep 600\n");
  ASSERT_EQ(0, chmod(silent.c_str(), 0755));
  zuldb_UseReader(silent.c_str());
  const pid_t test = getpid();
  auto watcher =
      std::make_unique<zt::HostileChild>(account_->uid(), account_->gid(), [test](int out) {
        zt::HostileChild::say(out, "WATCHING\n");
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (getppid() == test && std::chrono::steady_clock::now() < until) {
          DIR *d = opendir("/proc");
          if (!d) return;
          while (struct dirent *e = readdir(d)) {
            char *end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (*end || pid <= 0 || pid == getpid() || UidOf(pid) != static_cast<long>(getuid()) ||
                zul_PeerStopped(static_cast<pid_t>(pid)))
              continue;
            if (kill(static_cast<pid_t>(pid), SIGSTOP) == 0)
              zt::HostileChild::say(out, "STOPPED\n");
          }
          closedir(d);
        }
      });
  ASSERT_TRUE(watcher->said("WATCHING\n", 60)) << watcher->told();
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    Session s(theirs_);
    EXPECT_EQ(ZUL_ERR_LOST, s.logon_rc);
    EXPECT_NE(std::string::npos, s.why().find("the reader of " + theirs_)) << s.why();
    EXPECT_NE(std::string::npos, s.why().find(" was stopped (by a signal or a tracer)")) << s.why();
    EXPECT_EQ(0, zuldb_ReaderPid(theirs_.c_str()));
    EXPECT_EQ(1, ProcessesOf(account_->uid())) << "a reader of the account still runs";
    Session mine(mine_);
    EXPECT_EQ("0 3|", mine.count());
  }
  watcher.reset();
  zuldb_UseReader(program_.c_str());
  Session again(theirs_);
  EXPECT_EQ("0 3|", again.count());
}

// The account's database in a directory of root's, where the account may
// make no file (its journal, its log and index): a database in a rollback
// journal mode is read, and so is one in write-ahead log mode while its log
// and index are there (root holds it open); without them it cannot be read,
// and the logon says so in one line naming the account, the directory and
// the missing files; one the account may not even reach names the account,
// the first directory on the way that stops it (not the database's own when
// that one is the account's) and what to change. The reader makes nothing
// beside the database.
TEST_F(Reader, TheAccountsDatabaseInADirectoryOfRootsIsReadOrRefusedWithTheReason) {
  const std::string uid = std::to_string(account_->uid());
  const struct {
    const char *name;
    mode_t mode;  // of the directory
    bool inner;   // the database is in a directory of the account's within it
    const char *journal;
    bool held;           // root holds it open meanwhile: its log and index are there
    const char *result;  // the count, or what follows the path in the reason
  } cases[] = {
      {"rollback", 0755, false, "delete", false, "0 3|"},
      {"held", 0755, false, "wal", true, "0 3|"},
      {"wal", 0755, false, "wal", false,
       "cannot be read by account %n (uid %u): it is in write-ahead log mode, %d/stock.db-wal and "
       "%d/stock.db-shm (its log and index) are missing, and that account may not make them in "
       "%d (let it write the directory"},
      {"closed", 0700, false, "delete", false,
       "cannot be read by account %n (uid %u), the account its reader runs as: that account may "
       "not pass the "
       "directory %d (mode 0700, owner root); let it pass that directory"},
      {"closed-above", 0700, true, "wal", false,
       "cannot be read by account %n (uid %u), the account its reader runs as: that account may "
       "not pass the "
       "directory %d (mode 0700, owner root); let it pass that directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = top_ + "/" + c.name;
    ASSERT_EQ(0, mkdir(dir.c_str(), c.mode));
    const std::string in = c.inner ? dir + "/own" : dir;
    if (c.inner) {
      ASSERT_EQ(0, mkdir(in.c_str(), 0755));
      ASSERT_EQ(0, chown(in.c_str(), account_->uid(), account_->gid()));
    }
    const std::string db = MakeDatabase(in + "/stock.db", 3);
    char err[256] = "";
    ASSERT_EQ(
        0, zuldb_RunScript(db.c_str(), (std::string("pragma journal_mode = ") + c.journal).c_str(),
                           err, sizeof err))
        << err;
    ASSERT_EQ(0, chown(db.c_str(), account_->uid(), account_->gid()));
    ASSERT_NE(0, access((db + "-wal").c_str(), F_OK));
    std::string want = c.result;
    for (size_t at; (at = want.find("%u")) != std::string::npos;) want.replace(at, 2, uid);
    for (size_t at; (at = want.find("%n")) != std::string::npos;)
      want.replace(at, 2, account_->name());
    for (size_t at; (at = want.find("%d")) != std::string::npos;) want.replace(at, 2, dir);
    sqlite3 *holder = nullptr;
    if (c.held) {
      ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(db.c_str(), &holder, SQLITE_OPEN_READONLY, nullptr));
      ASSERT_EQ(SQLITE_OK,
                sqlite3_exec(holder, "select count(*) from t", nullptr, nullptr, nullptr));
    }
    Session s(db);
    sqlite3_close(holder);
    if (want[0] == '0') {
      EXPECT_EQ(want, s.count());
    } else {
      EXPECT_NE(0, s.logon_rc);
      EXPECT_NE(std::string::npos, s.why().find(db + " " + want)) << s.why();
    }
    // Nothing was made beside it.
    if (!c.held) {
      for (const char *side : {"-wal", "-shm", "-journal"})
        EXPECT_NE(0, access((db + side).c_str(), F_OK)) << side;
    }
  }
}

// A reader program that sends garbage, a frame larger than any reply may
// be, or nothing at all: the logon fails with 3113 and the reason, and the
// process is ended (its account has no process left).
TEST_F(Reader, AReaderThatBreaksTheProtocolIsStoppedWithTheReason) {
  struct Case {
    const char *name;
    const char *script;  // what the program does with its socket on 3
    const char *reason;
  } const cases[] = {
      {"unknown kind", "printf '\\005\\000\\000\\000\\356abcd' >&3", "not one of the protocol"},
      {"too large", "printf '\\377\\377\\377\\177\\101' >&3", "larger than 16 MB"},
      {"short reply", "printf '\\003\\000\\000\\000\\101\\001\\000' >&3",
       "not one of the protocol"},
      {"silent", ":", "did not answer within 1 s"},
      {"gone", "exit 0", "ended"},
  };
  zuldb_ReaderTimeout(1000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fake = top_ + "/fake-reader";
    zt::write_file(fake, std::string("#!/bin/sh\n") + c.script + "\nexec sleep 600\n");
    if (std::strcmp(c.name, "gone") == 0) zt::write_file(fake, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(0, chmod(fake.c_str(), 0755));
    zuldb_UseReader(fake.c_str());
    Session s(theirs_);
    EXPECT_EQ(ZUL_ERR_LOST, s.logon_rc);
    EXPECT_NE(std::string::npos, s.why().find(c.reason)) << s.why();
    EXPECT_EQ(0, zuldb_ReaderPid(theirs_.c_str()));
    EXPECT_EQ(0, ProcessesOf(account_->uid()));
  }
  zuldb_UseReader(program_.c_str());
  Session s(theirs_);
  EXPECT_EQ("0 3|", s.count());
}

// A statement that never ends (a recursive count without bound) is ended by
// the thread's deadline or by the process's stop, whichever the case sets,
// while the reader runs it: the statement fails with 3113 and the reason,
// the reader is ended, and the next logon starts a new one.
TEST_F(Reader, TheDeadlineAndTheStopEndAStatementThatDoesNotEnd) {
  struct Case {
    const char *name;
    bool stop;
    const char *reason;
  } const cases[] = {
      {"deadline", false, "the test's work did not finish within 1 s; the reader of"},
      {"stop", true, "was ended: the process is stopping"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Session s(theirs_);
    ASSERT_EQ(0, s.logon_rc) << s.why();
    const long pid = zuldb_ReaderPid(theirs_.c_str());
    ASSERT_GT(pid, 0);
    int stop[2];
    ASSERT_EQ(0, pipe(stop));
    // The stop comes once the reader has run the statement for a second.
    std::thread stopper([&] {
      if (c.stop && zt::eventually(60, [&] { return zt::cpu_seconds(pid_t(pid)) >= 1; }))
        close(stop[1]);
    });
    if (c.stop) zuldb_ReaderStopDescriptor(stop[0]);
    else zuldb_ReaderDeadline(1, "the test's work");
    int rc = 0;
    zt_HdaQuery(&s.hda, s.cur,
                "with recursive r(n) as (select 1 union all select n + 1 from r) "
                "select count(*) from r",
                &rc);
    zuldb_ReaderDeadline(0, nullptr);
    zuldb_ReaderStopDescriptor(-1);
    stopper.join();
    if (!c.stop) close(stop[1]);
    close(stop[0]);
    EXPECT_EQ(ZUL_ERR_LOST, rc);
    EXPECT_NE(std::string::npos, s.why().find(c.reason)) << s.why();
    EXPECT_EQ(0, zuldb_ReaderPid(theirs_.c_str()));
    EXPECT_EQ(0, ProcessesOf(account_->uid()));
    Session again(theirs_);
    EXPECT_EQ("0 3|", again.count());
    EXPECT_NE(pid, zuldb_ReaderPid(theirs_.c_str()));
  }
}

// Forks a child with the rights of uid and gid that runs serve on its ends
// of two pipes (what this process writes, what it reads) and ends. Returns
// the child's pid with this process's ends in *to and *from, or -1.
pid_t ForkAs(uid_t uid, gid_t gid, const std::function<void(int, int)> &serve, int *to, int *from) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(3);
    serve(down[0], up[1]);
    _exit(0);
  }
  close(down[0]);
  close(up[1]);
  *to = down[1];
  *from = up[0];
  return pid;
}

// A process of the account that watches for the account's new processes and
// tries to take each over, as its owner could: PTRACE_ATTACH, and a read of
// its memory through /proc. It names each process it tried on its pipe
// ("<pid> <errno of the attach>"), and once the test closes its own pipe,
// how many attaches and memory reads went through ("end <attached> <read>").
class Tracer {
 public:
  Tracer(uid_t uid, gid_t gid) {
    int from = -1;
    pid_ = ForkAs(
        uid, gid, [uid](int in, int out) { Watch(uid, in, out); }, &to_, &from);
    if (pid_ > 0) from_ = fdopen(from, "r");
  }
  ~Tracer() { Stop(); }
  // The next line of the tracer ("" once it ended).
  std::string Line() {
    char line[128];
    if (!from_ || !fgets(line, sizeof line, from_)) return "";
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Tells it to end; its last line says what it took.
  std::string Stop() {
    if (to_ >= 0) close(to_);
    to_ = -1;
    std::string last;
    for (std::string line = Line(); !line.empty(); line = Line()) last = line;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (from_) fclose(from_);
    from_ = nullptr;
    return last;
  }

 private:
  static void Watch(uid_t uid, int in, int out) {
    std::vector<long> tried;
    int attached = 0, read = 0;
    struct pollfd p = {in, POLLIN, 0};
    while (poll(&p, 1, 0) == 0) {
      for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::stol(name);
        if (pid == getpid() || UidOf(pid) != static_cast<long>(uid) ||
            std::find(tried.begin(), tried.end(), pid) != tried.end())
          continue;
        tried.push_back(pid);
        int err = 0;
        if (ptrace(PTRACE_ATTACH, static_cast<pid_t>(pid), nullptr, nullptr) == 0) {
          attached++;
          waitpid(static_cast<pid_t>(pid), nullptr, __WALL);
          ptrace(PTRACE_DETACH, static_cast<pid_t>(pid), nullptr, nullptr);
        } else {
          err = errno;
        }
        char buf[64];
        const int fd = open(("/proc/" + name + "/mem").c_str(), O_RDONLY);
        if (fd >= 0 && pread(fd, buf, sizeof buf, 0x400000) > 0) read++;
        if (fd >= 0) close(fd);
        const std::string line = name + " " + std::to_string(err) + "\n";
        if (write(out, line.data(), line.size()) < 0) _exit(4);
      }
    }
    const std::string line = "end " + std::to_string(attached) + " " + std::to_string(read) + "\n";
    if (write(out, line.data(), line.size()) < 0) _exit(4);
  }

  pid_t pid_ = -1;
  int to_ = -1;
  FILE *from_ = nullptr;
};

// The owner of a database cannot take its reader over: a process of the
// account that tries every new process of the account (the readers, from
// the moment they are the account's) is refused every attach and memory
// read, a kept reader's included, and /proc shows the reader not dumpable.
TEST_F(Reader, TheOwnerCannotTraceItsReader) {
  Tracer tracer(account_->uid(), account_->gid());
  for (int i = 0; i < 10; i++) {
    Session s(theirs_);
    EXPECT_EQ("0 3|", s.count());
  }
  Session kept(theirs_);
  ASSERT_EQ("0 3|", kept.count());
  // The kept reader is among those tried, and refused.
  const long pid = zuldb_ReaderPid(theirs_.c_str());
  ASSERT_NE(0, pid);
  std::string line;
  while (!(line = tracer.Line()).empty() && line.rfind(std::to_string(pid) + " ", 0) != 0) {
  }
  EXPECT_EQ(std::to_string(pid) + " " + std::to_string(EPERM), line);
  // /proc gives root the files of a process that is not dumpable.
  struct stat sb = {};
  ASSERT_EQ(0, stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &sb));
  EXPECT_EQ(0u, sb.st_uid) << "the reader is dumpable";
  EXPECT_EQ(static_cast<long>(account_->uid()), UidOf(pid));
  EXPECT_EQ("end 0 0", tracer.Stop());
  EXPECT_EQ("0 3|", kept.count()) << "the reader was disturbed";
}

// A reader started without the agent's care (real and effective group the
// same) is dumpable, and its account could have taken it over before it
// served: it refuses, answering the first request with the reason.
TEST_F(Reader, AReaderStartedTraceableRefusesToServe) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  const uid_t uid = account_->uid();
  const gid_t gid = account_->gid();
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(sv[1], 3) < 0 || setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(3);
    char *argv[] = {const_cast<char *>(program_.c_str()), nullptr};
    char *envp[] = {nullptr};
    execve(program_.c_str(), argv, envp);
    _exit(4);
  }
  close(sv[1]);
  ZulFrameOut logon(ZRD_LOGON);
  logon.U32(1);
  logon.Text("");
  logon.Text(theirs_);
  logon.Text("clerk");
  logon.U8(1);
  ASSERT_EQ(0, zul_WriteFrame(sv[0], logon.Done(), 10000));
  ZulFrameIn reply;
  ASSERT_EQ(0, zul_ReadFrame(sv[0], &reply, 10000));
  EXPECT_EQ(ZRD_ERROR, reply.kind);
  EXPECT_EQ(static_cast<uint32_t>(ZUL_ERR_IO), reply.U32());
  EXPECT_NE(std::string::npos, reply.Text().find("was started traceable by its account"));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  close(sv[0]);
}

// This process's peak resident memory in kB (VmHWM), after clear_refs reset
// it when reset is set.
long PeakKb(bool reset) {
  if (reset) zt::write_file("/proc/self/clear_refs", "5");
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A reply frame: kind, then the fields fill adds.
template <typename Fill>
std::string Frame(uint8_t kind, Fill fill) {
  ZulFrameOut out(kind);
  fill(out);
  return out.Done();
}

// The logon's OK for the file at db with the stored form of password.
std::string LogonOk(const std::string &db, const std::string &password) {
  struct stat sb = {};
  stat(db.c_str(), &sb);
  return Frame(ZRD_OK, [&](ZulFrameOut &o) {
    o.U8(0);
    o.U32(0);
    o.I64(static_cast<int64_t>(sb.st_dev));
    o.I64(static_cast<int64_t>(sb.st_ino));
    o.Text(zul_HashPassword(password));
  });
}

// A description of ncols nameless number columns and no parameters.
std::string Prepared(uint32_t ncols) {
  return Frame(ZRD_PREPARED, [&](ZulFrameOut &o) {
    o.U32(ncols);
    for (uint32_t i = 0; i < ncols; i++) {
      o.Text("");
      for (int f = 0; f < 6; f++) o.U32(f == 0 ? ZUL_TYPE_NUMBER : 0);
    }
    o.U32(0);
  });
}

// A last batch of n rows of one NULL column.
std::string NullRows(uint32_t n) {
  return Frame(ZRD_ROWS, [&](ZulFrameOut &o) {
    o.U32(n);
    o.U32(1);
    o.bytes.append(n, static_cast<char>(ZulValue::Null));
    o.U8(1);
    o.U32(0);
    o.Text("");
    o.I64(0);
    o.U8(0);
  });
}

// A reader program that is not one: it keeps the first request it reads in
// first_frame, then sends replies, one frame after another, whatever is asked.
// Root's side must check what it is sent: the agent's password never goes to
// it, a logon whose stored form does not match the password is refused, and a
// reply of more than was asked for (rows past a batch, columns past SQLite's
// limit) stops the reader with the reason, at a cost in memory bounded by the
// request and not by the reply.
TEST_F(Reader, RootChecksThePasswordAndBoundsWhatAReaderSends) {
  struct Case {
    const char *name;
    std::vector<std::string> replies;
    int logon_rc;
    const char *count;   // what Session::count begins with
    const char *reason;  // in the failure's text
  } const cases[] = {
      {"a stored form of another password",
       {LogonOk(theirs_, "other")},
       ZUL_ERR_LOGON_DENIED,
       "",
       ""},
      {"the stored form of the password",
       {LogonOk(theirs_, "quill"), Prepared(1), NullRows(1)},
       0,
       "0 ",
       ""},
      {"one row more than a batch",
       {LogonOk(theirs_, "quill"), Prepared(1), NullRows(kZulReaderBatchRows + 1)},
       0,
       "3113 ",
       "sent a batch of 101 rows (at most 100 are asked for) and was stopped"},
      {"a frame full of rows",
       {LogonOk(theirs_, "quill"), Prepared(1), NullRows(16777153)},
       0,
       "3113 ",
       "sent a batch of 16777153 rows"},
      {"more columns than SQLite allows",
       {LogonOk(theirs_, "quill"), Prepared(100000)},
       0,
       "3113 ",
       "sent a statement of 100000 columns and was stopped"},
  };
  const std::string first = theirs_dir_ + "/first-frame";
  const std::string replies = top_ + "/replies";
  const std::string fake = top_ + "/fake-reader";
  zt::write_file(fake, "#!/bin/sh\ndd bs=65536 count=1 <&3 of=" + first + " 2>/dev/null\ncat " +
                           replies + " >&3\nexec sleep 600\n");
  ASSERT_EQ(0, chmod(fake.c_str(), 0755));
  zuldb_UseReader(fake.c_str());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string all;
    for (const std::string &r : c.replies) all += r;
    zt::write_file(replies, all);
    ASSERT_EQ(0, chmod(replies.c_str(), 0644));
    const long before = PeakKb(true);
    {
      Session s(theirs_);
      EXPECT_EQ(c.logon_rc, s.logon_rc) << s.why();
      if (s.logon_rc == 0) {
        const std::string got = s.count();
        EXPECT_EQ(0u, got.rfind(c.count, 0)) << got;
        EXPECT_NE(std::string::npos, got.find(c.reason)) << got;
      }
    }
    // The largest reply is a frame of 16 MB, read once; the rows it claims
    // would have taken 40 bytes each.
    EXPECT_LT(PeakKb(false) - before, 64 * 1024) << "kB more at the peak";
    const std::string request = zt::read_file(first);
    EXPECT_NE(std::string::npos, request.find("clerk")) << "not the logon: " << request;
    EXPECT_EQ(std::string::npos, request.find("quill")) << "the reader was sent the password";
    EXPECT_TRUE(zt::eventually(10, [&] { return ProcessesOf(account_->uid()) == 0; }));
  }
}

// The account's own connection to its database, which holds the index
// open (so that a reader does not build it anew), in a child process with
// the account's rights; it does what the test asks on its pipe: "forge N"
// writes a header (with a valid checksum) that claims N pages of index over
// a sparse file of that size, "cut" shortens the index to nothing; closing
// the pipe removes the index and ends it.
class Holder {
 public:
  Holder(const std::string &db, uid_t uid, gid_t gid) {
    pid_ = ForkAs(
        uid, gid, [&db](int in, int out) { Serve(db, in, out); }, &to_, &from_);
    ok_ = pid_ > 0 && Answer() == "ready";
  }
  ~Holder() { End(); }
  bool ok() const { return ok_; }
  // Sends a request; the child's answer ("done" or why not).
  std::string Ask(const std::string &request) {
    std::string line = request + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "gone";
    return Answer();
  }
  // Removes the index and ends the child.
  void End() {
    if (to_ >= 0) close(to_);
    to_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (from_ >= 0) close(from_);
    from_ = -1;
  }

 private:
  std::string Answer() {
    std::string line;
    char ch;
    while (read(from_, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  }
  static void Say(int fd, const std::string &text) {
    std::string line = text + "\n";
    if (write(fd, line.data(), line.size()) < 0) _exit(4);
  }
  static void Serve(const std::string &db, int in, int out) {
    sqlite3 *conn = nullptr;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(conn, "select count(*) from t", nullptr, nullptr, nullptr) != SQLITE_OK) {
      Say(out, "cannot open");
      return;
    }
    Say(out, "ready");
    const std::string shm = db + "-shm";
    std::string line;
    char ch;
    while (read(in, &ch, 1) == 1) {
      if (ch != '\n') {
        line += ch;
        continue;
      }
      int fd = open(shm.c_str(), O_RDWR);
      uint32_t hdr[12];
      bool done = fd >= 0;
      if (line.rfind("forge ", 0) == 0 && done) {
        const uint32_t pages = static_cast<uint32_t>(std::stoul(line.substr(6)));
        done = pread(fd, hdr, sizeof hdr, 0) == sizeof hdr;
        zt::forge_index_header(hdr, pages);
        done = done && pwrite(fd, hdr, sizeof hdr, 0) == sizeof hdr &&
               pwrite(fd, hdr, sizeof hdr, sizeof hdr) == sizeof hdr &&
               ftruncate(fd, static_cast<off_t>(zt::forged_index_size(pages))) == 0;
      } else if (line == "cut" && done) {
        done = ftruncate(fd, 0) == 0;
      }
      if (fd >= 0) close(fd);
      Say(out, done ? "done" : "failed");
      line.clear();
    }
    unlink(shm.c_str());
    _exit(0);  // the connection as it is, without a checkpoint over the forged index
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool ok_ = false;
};

// The account forges its index's header (80,000 and 4,200 pages claimed) or
// shortens it, while a session of this process keeps its logon, as an event
// does: whatever the account's reader does with it, this process maps no
// more than before, root's database beside it is served throughout, and
// once the index is sound (the account's connection ended) the database is
// read again at the next logon, the kept session too once it logs on again.
TEST_F(Reader, AForgedOrShortenedIndexReachesOnlyTheReader) {
  const char *const damages[] = {"forge 80000", "forge 4200", "cut"};
  for (const char *damage : damages) {
    SCOPED_TRACE(damage);
    Holder holder(theirs_, account_->uid(), account_->gid());
    ASSERT_TRUE(holder.ok());
    auto kept = std::make_unique<Session>(theirs_);
    ASSERT_EQ("0 3|", kept->count());
    const int maps_before = MapCount();
    ASSERT_EQ("done", holder.Ask(damage));
    // A count through the damaged index gives the rows or fails with the
    // reason; it never answers wrongly.
    for (int attempt = 0; attempt < 3; attempt++) {
      Session s(theirs_);
      const std::string got = s.count();
      EXPECT_TRUE(got == "0 3|" || got.rfind("logon ", 0) == 0 ||
                  got.rfind(std::to_string(ZUL_ERR_LOST) + " ", 0) == 0 ||
                  got.rfind(std::to_string(ZUL_ERR_IO) + " ", 0) == 0)
          << got;
      const std::string kept_count = kept->count();
      EXPECT_TRUE(kept_count == "0 3|" || kept_count.find("|ZUL-0311") != std::string::npos ||
                  kept_count.rfind(std::to_string(ZUL_ERR_IO) + " ", 0) == 0)
          << kept_count;
      Session root_only(mine_);
      EXPECT_EQ("0 3|", root_only.count());
    }
    EXPECT_LT(MapCount() - maps_before, 64) << "this process mapped the forged index";
    EXPECT_EQ(0, MapsOf(theirs_));
    holder.End();
    Session next(theirs_);
    EXPECT_EQ("0 3|", next.count());
    // The kept session reads on, or its reader was ended and a new logon does.
    if (kept->count() != "0 3|") {
      kept = std::make_unique<Session>(theirs_);
      EXPECT_EQ("0 3|", kept->count());
    }
  }
}

// Root's database handed to the account while a session of this process
// keeps its logon in the process (made while the file was root's alone):
// the file given to the account, the directory opened to every account or
// given to the account. The kept session's next statement fails once with
// 3113 and the reason, before the account's forged index is mapped, and
// this process maps nothing of the file after it; the next logon reads it
// through a reader of the account.
TEST_F(Reader, ADatabaseHandedToTheAccountLeavesTheProcess) {
  struct Case {
    const char *name;
    bool give_files;  // the database's files become the account's
    bool give_dir;    // its directory becomes the account's
    mode_t dir_mode;
    const char *next;  // what the next logon's count begins with
  } const cases[] = {
      // root's files (mode 0600) cannot be read by a reader of the account:
      // the logon says so
      {"the files given", true, false, 0755, "0 3|"},
      {"the directory writable by all", false, false, 0777, "logon 1114"},
      {"the directory given", false, true, 0755, "logon 1114"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = top_ + "/handed";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    const std::string db = MakeDatabase(dir + "/stock.db", 3);
    {
      auto kept = std::make_unique<Session>(db);
      ASSERT_EQ("0 3|", kept->count());
      ASSERT_EQ(0, zuldb_ReaderPid(db.c_str())) << "root's file is read in the process";
      ASSERT_LT(0, MapsOf(db));
      for (const char *side : {"", "-wal", "-shm"}) {
        if (!c.give_files) break;
        ASSERT_EQ(0, chown((db + side).c_str(), account_->uid(), account_->gid()));
      }
      if (c.give_dir) {
        ASSERT_EQ(0, chown(dir.c_str(), account_->uid(), account_->gid()));
      }
      ASSERT_EQ(0, chmod(dir.c_str(), c.dir_mode));
      std::unique_ptr<Holder> holder;
      if (c.give_files) {
        holder = std::make_unique<Holder>(db, account_->uid(), account_->gid());
        ASSERT_TRUE(holder->ok());
        ASSERT_EQ("done", holder->Ask("forge 80000"));
      }
      const int maps_before = FileMapCount();
      const std::string got = kept->count();
      EXPECT_EQ(0u, got.rfind(std::to_string(ZUL_ERR_LOST) + " -|", 0)) << got;
      EXPECT_NE(std::string::npos, got.find(db + " changed hands")) << got;
      EXPECT_EQ(std::to_string(ZUL_ERR_NOT_CONNECTED) + " -|",
                kept->count().substr(0, std::to_string(ZUL_ERR_NOT_CONNECTED).size() + 3));
      EXPECT_LE(FileMapCount(), maps_before) << "this process mapped the forged index";
      EXPECT_EQ(0, MapsOf(db)) << "this process still maps the handed database";
      if (holder) holder->End();
      Session next(db);
      const std::string next_count = next.count();
      EXPECT_EQ(0u, next_count.rfind(c.next, 0)) << next_count;
      if (next.logon_rc == 0) {
        EXPECT_NE(0, zuldb_ReaderPid(db.c_str())) << "not read through a reader";
      } else {
        EXPECT_NE(std::string::npos, next_count.find("cannot be read by account")) << next_count;
      }
      EXPECT_EQ(0, MapsOf(db));
    }
    zt::run_command({"/bin/rm", "-rf", dir});
  }
}

// The account puts in place of its database's side file what is no state
// file of its own: a link to a file only root may read, to a device, to a
// FIFO or to a file of /proc, a FIFO, a directory, a file too large. Each
// refuses the logon with 1114 and ends a session kept meanwhile at its next
// statement with 3113, each with the side file's name and why; what the name points to is never
// opened (a watch on it sees no open, the FIFO's writer finds no reader, the
// private pseudo-terminal instance gains no terminal) and this process's
// memory stays bounded. A sound side file in its place again is read.
TEST_F(Reader, AnOwnersSideFileThatIsNoStateFileIsNeverOpened) {
  const std::string side = theirs_ + ".state";
  // root's secret, whose text would be a state if it were read
  const std::string secret = top_ + "/secret";
  {
    std::ofstream out(secret);
    out << "state = sekrit-word\n";
  }
  ASSERT_EQ(0, chmod(secret.c_str(), 0600));
  // Devices of this test's own, so that only an open made here is seen:
  // the null-bytes device, and the multiplexer of a pseudo-terminal
  // instance of its own.
  const std::string zero = top_ + "/zero", pts = top_ + "/pts";
  ASSERT_EQ(0, mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)));
  ASSERT_EQ(0, mkdir(pts.c_str(), 0755));
  ASSERT_EQ(0, mount("devpts", pts.c_str(), "devpts", 0, "newinstance,ptmxmode=0666"));
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{pts};
  const std::string link_reason = "a symbolic link, not a state file; not followed";
  const struct Case {
    const char *name;
    std::string make;     // run as the account in its directory
    std::string watched;  // a watch on it sees no open ("" none)
    std::string reason;
  } cases[] = {
      {"a link to a file only root may read", "ln -s " + secret + " stock.db.state", secret,
       link_reason},
      {"a link to a device of null bytes", "ln -s " + zero + " stock.db.state", zero, link_reason},
      {"a link to a pseudo-terminal multiplexer", "ln -s " + pts + "/ptmx stock.db.state", pts,
       link_reason},
      {"a link to this process's page map", "ln -s /proc/self/pagemap stock.db.state", "",
       link_reason},
      {"a link to the kernel's symbols", "ln -s /proc/kallsyms stock.db.state", "", link_reason},
      {"a link to a FIFO", "mkfifo fifo && ln -s " + theirs_dir_ + "/fifo stock.db.state",
       theirs_dir_ + "/fifo", link_reason},
      {"a FIFO", "mkfifo stock.db.state", side,
       "not a plain file (a FIFO, socket or device); not opened"},
      {"a directory", "mkdir stock.db.state", side, "a directory, not a state file"},
      {"a second name of another file", "echo 'state = open' > other && ln other stock.db.state",
       side, "a file with other names (hard links); not opened"},
      {"a file too large", "yes '# a comment' | head -c 5000 > stock.db.state", "",
       "larger than a state file (4096 bytes)"},
  };
  struct rusage before;
  ASSERT_EQ(0, getrusage(RUSAGE_SELF, &before));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, AsAccount("rm -rf stock.db.state fifo other"));
    Session kept(theirs_);
    ASSERT_EQ("0 3|", kept.count());
    ASSERT_EQ(0, AsAccount(c.make));
    const int notes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_LE(0, notes);
    if (!c.watched.empty()) {
      ASSERT_LE(0, inotify_add_watch(notes, c.watched.c_str(), IN_OPEN | IN_CREATE | IN_ACCESS));
    }
    const std::string want = side + ": " + c.reason;
    Session s(theirs_);
    EXPECT_EQ(ZUL_ERR_IO, s.logon_rc);
    EXPECT_NE(std::string::npos, s.why().find(want)) << s.why();
    const std::string failed = kept.count();
    EXPECT_EQ(0u, failed.rfind(std::to_string(ZUL_ERR_LOST) + " ", 0)) << failed;
    EXPECT_NE(std::string::npos, failed.find(want)) << failed;
    EXPECT_EQ(std::string::npos, (s.why() + failed).find("sekrit")) << "root's file was read";
    char event[4096];
    EXPECT_GT(0, read(notes, event, sizeof event)) << c.watched << " was opened";
    close(notes);
    if (std::string(c.name) == "a FIFO") {
      const int writer = open(side.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      EXPECT_EQ(-1, writer) << "the FIFO has a reader";
      EXPECT_EQ(ENXIO, errno);
      if (writer >= 0) close(writer);
    }
  }
  struct rusage after;
  ASSERT_EQ(0, getrusage(RUSAGE_SELF, &after));
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the most";
  ASSERT_EQ(0, AsAccount("rm -rf stock.db.state fifo other && printf 'state = open\\n' > "
                         "stock.db.state"));
  Session s(theirs_);
  EXPECT_EQ("0 3|", s.count());
}

// A reader's standard error is passed on line by line, as written (a
// partial last line too), with the reader named; a reader that writes
// without end is passed on to 4096 bytes and one line saying the rest is
// left out, and costs this process no more: its logon fails at the
// request's limit as a silent reader's would.
TEST_F(Reader, AReadersStandardErrorIsPassedOnBounded) {
  const struct Case {
    const char *name;
    const char *script;              // what the program writes to its standard error
    std::vector<std::string> first;  // the first lines passed on, after "wrote: "
    bool endless;
  } cases[] = {
      {"a report then its end",
       "printf 'ERROR: first\\001 line\\033[31m\\nsecond' >&2; exit 3",
       {"ERROR: first\001 line\033[31m", "second"},
       false},
      {"without end",
       "exec yes 'a line of noise' >&2",
       {"a line of noise", "a line of noise"},
       true},
  };
  zuldb_ReaderTimeout(1000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(g_errors_mutex);
      g_errors.clear();
    }
    const std::string fake = top_ + "/fake-reader";
    zt::write_file(fake, std::string("#!/bin/sh\n") + c.script + "\n");
    ASSERT_EQ(0, chmod(fake.c_str(), 0755));
    zuldb_UseReader(fake.c_str());
    Session s(theirs_);
    EXPECT_EQ(ZUL_ERR_LOST, s.logon_rc);
    const std::string left_out =
        ": the rest of its standard error is left out (more than 4096 bytes)";
    // The stream is read to its end: the last line is the partial one, or
    // the one saying what was left out.
    ASSERT_TRUE(zt::eventually(30, [&] {
      auto got = ErrorsSoFar();
      return !got.empty() && (c.endless ? got.back().find(left_out) != std::string::npos
                                        : got.back().find("wrote: second") != std::string::npos);
    })) << testing::PrintToString(ErrorsSoFar());
    const auto got = ErrorsSoFar();
    const std::string who = "the reader of " + theirs_ + " (process ";
    size_t text = 0;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(0u, got[i].find(who)) << got[i];
      const size_t at = got[i].find(") wrote: ");
      if (i + 1 == got.size() && c.endless) {
        EXPECT_EQ(std::string::npos, at) << got[i];
        continue;
      }
      ASSERT_NE(std::string::npos, at) << got[i];
      const std::string line = got[i].substr(at + 9);
      if (i < c.first.size()) {
        EXPECT_EQ(c.first[i], line);
      }
      text += line.size() + 1;
    }
    EXPECT_LE(text, 4096u + 1) << "more than the bound was passed on";
    if (c.endless) {
      EXPECT_GE(text, 4096u - 16) << "the bound was not reached";
    } else {
      EXPECT_EQ(c.first.size(), got.size());
    }
    EXPECT_EQ(0, ProcessesOf(account_->uid()));
  }
  zuldb_UseReader(program_.c_str());
  Session s(theirs_);
  EXPECT_EQ("0 3|", s.count());
}

}  // namespace
