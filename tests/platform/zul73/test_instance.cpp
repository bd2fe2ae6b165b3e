// Instance start and shutdown through the handle family, and the state they
// leave seen by logons in other processes.
#include "zul73.h"
#include "zul_test_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace {

class Instance : public ::testing::Test {
 protected:
  void SetUp() override { db_ = home_.AddDatabase("sales", {"catalogue.sql"}); }

  ZulInstanceState State() {
    ZulInstanceState s = ZUL_STATE_DOWN;
    EXPECT_EQ(zuldb_ReadState(db_.c_str(), &s, nullptr), 0);
    return s;
  }
  // Parse and execute one statement on a fresh cursor of hda.
  static int Run(ZulHda* hda, const char* sql) {
    int cur = -1;
    int rc = zhopen(hda, &cur, -1);
    if (!rc) rc = zhparse(hda, cur, sql, -1);
    if (!rc) rc = zhexec(hda, cur);
    if (cur >= 0) zhclose(hda, cur);
    return rc;
  }
  // The start sequence of the start command.
  static int Start(const char* conn, int role, int restrict_flag) {
    ZulHda hda;
    zhinit(&hda);
    int rc = zhlogon(&hda, conn, -1, "", -1, role | ZUL_MODE_PRELIM);
    if (rc) return rc;
    rc = zhstart(&hda, "db_block_buffers = 200\n# comment\n", restrict_flag, nullptr);
    zhlogoff(&hda);
    if (rc) return rc;
    rc = zhlogon(&hda, conn, -1, "", -1, role);
    if (rc) return rc;
    rc = Run(&hda, "ALTER DATABASE MOUNT");
    if (!rc) rc = Run(&hda, "ALTER DATABASE OPEN");
    zhlogoff(&hda);
    return rc;
  }
  // The normal shutdown sequence of the stop command.
  static int Stop(const char* conn, int role, int mode) {
    ZulHda hda;
    zhinit(&hda);
    int rc = zhlogon(&hda, conn, -1, "", -1, role);
    if (rc) return rc;
    rc = zhshut(&hda, mode);
    if (!rc && mode != ZUL_SHUT_ABORT) {
      rc = Run(&hda, "ALTER DATABASE CLOSE NORMAL");
      if (!rc) rc = Run(&hda, "ALTER DATABASE DISMOUNT");
      if (!rc) rc = zhshut(&hda, ZUL_SHUT_FINAL);
    }
    zhlogoff(&hda);
    return rc;
  }
  // Runs fn in a child process and returns its result.
  static int InChild(const std::function<int()>& fn) {
    pid_t pid = fork();
    if (pid == 0) _exit(fn() & 0xff);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ZulTestHome home_;
  std::string db_;
};

TEST_F(Instance, StopAndStartWalkTheStates) {
  ASSERT_EQ(Stop("internal/gannet-pw@sales", 0, ZUL_SHUT_IMMEDIATE), 0);
  EXPECT_EQ(State(), ZUL_STATE_DOWN);
  ASSERT_EQ(Start("sysop/op-pw@sales", ZUL_MODE_SYSDBA, 0), 0);
  EXPECT_EQ(State(), ZUL_STATE_OPEN);
  ASSERT_EQ(Stop("sysop/op-pw@sales", ZUL_MODE_SYSOPER, ZUL_SHUT_ABORT), 0);
  EXPECT_EQ(State(), ZUL_STATE_DOWN);
  // The side file is plain text.
  std::ifstream in(db_ + ".state");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("state = down"), std::string::npos) << text;
}

TEST_F(Instance, StepsOutOfOrderAreRefused) {
  ZulHda hda;
  zhinit(&hda);
  ASSERT_EQ(zhlogon(&hda, "internal/gannet-pw@sales", -1, "", -1, 0), 0);
  EXPECT_EQ(zhstart(&hda, "", 0, nullptr), ZUL_ERR_PRIVILEGES);  // no preliminary logon
  EXPECT_EQ(Run(&hda, "ALTER DATABASE OPEN"), ZUL_ERR_ALREADY_OPEN);
  EXPECT_EQ(Run(&hda, "ALTER DATABASE MOUNT"), ZUL_ERR_ALREADY_MOUNTED);
  EXPECT_EQ(Run(&hda, "ALTER DATABASE DISMOUNT"), ZUL_ERR_CANNOT_CLOSE);
  EXPECT_EQ(Run(&hda, "ALTER DATABASE BACKUP CONTROLFILE"), ZUL_ERR_INVALID_SQL);
  EXPECT_EQ(zhshut(&hda, ZUL_SHUT_FINAL), ZUL_ERR_CANNOT_CLOSE);
  ASSERT_EQ(Run(&hda, "ALTER DATABASE CLOSE"), 0);
  // Mounted: ordinary statements need an open database.
  EXPECT_EQ(Run(&hda, "select 1 from dual"), ZUL_ERR_NOT_OPEN);
  zhlogoff(&hda);
  EXPECT_EQ(Start("internal/gannet-pw@sales", 0, 0), ZUL_ERR_ALREADY_STARTED);
  ASSERT_EQ(zhlogon(&hda, "clerk/quill-pw@sales", -1, "", -1, 0), ZUL_ERR_STARTING);
  ASSERT_EQ(zhlogon(&hda, "internal/gannet-pw@sales", -1, "", -1, 0), 0);
  EXPECT_EQ(zhshut(&hda, ZUL_SHUT_ABORT), 0);
  EXPECT_EQ(zhshut(&hda, ZUL_SHUT_ABORT), ZUL_ERR_NOT_AVAILABLE);
  zhlogoff(&hda);
  // An ordinary user may not control the instance.
  ASSERT_EQ(Start("internal/gannet-pw@sales", 0, 0), 0);
  ASSERT_EQ(zhlogon(&hda, "clerk/quill-pw@sales", -1, "", -1, 0), 0);
  EXPECT_EQ(zhshut(&hda, ZUL_SHUT_ABORT), ZUL_ERR_PRIVILEGES);
  EXPECT_EQ(Run(&hda, "ALTER DATABASE CLOSE"), ZUL_ERR_PRIVILEGES);
  zhlogoff(&hda);
  EXPECT_EQ(State(), ZUL_STATE_OPEN);
}

TEST_F(Instance, ShutdownByAnotherProcessIsSeenByLogons) {
  ZulHda hda;
  zhinit(&hda);
  ASSERT_EQ(zhlogon(&hda, "clerk/quill-pw@sales", -1, "", -1, 0), 0);
  EXPECT_NE(zhcnok(&hda), 0);
  ASSERT_EQ(InChild([] { return Stop("internal/gannet-pw@sales", 0, ZUL_SHUT_NORMAL); }), 0);
  // The live logon notices the loss once and stays lost.
  EXPECT_EQ(zhcnok(&hda), 0);
  char ver[64];
  EXPECT_EQ(zhversion(&hda, ver, sizeof ver), ZUL_ERR_NOT_CONNECTED);
  EXPECT_EQ(Run(&hda, "select 1 from dual"), ZUL_ERR_NOT_CONNECTED);
  zhlogoff(&hda);
  EXPECT_EQ(zhlogon(&hda, "clerk/quill-pw@sales", -1, "", -1, 0), ZUL_ERR_NOT_AVAILABLE);
  ASSERT_EQ(InChild([] { return Start("internal/gannet-pw@sales", 0, 1); }), 0);
  // Restricted start: only privileged logons get in.
  EXPECT_EQ(zhlogon(&hda, "clerk/quill-pw@sales", -1, "", -1, 0), ZUL_ERR_RESTRICTED);
  ASSERT_EQ(InChild([] { return Stop("internal/gannet-pw@sales", 0, ZUL_SHUT_ABORT); }), 0);
  ASSERT_EQ(InChild([] { return Start("internal/gannet-pw@sales", 0, 0); }), 0);
  ASSERT_EQ(zhlogon(&hda, "clerk/quill-pw@sales", -1, "", -1, 0), 0);
  EXPECT_EQ(Run(&hda, "select 1 from dual"), 0);
  zhlogoff(&hda);
}

// A logon reads the side file again only once it changed, and every change
// another process makes is seen by the next statement, however soon after
// the last read it comes: the side file written anew twice in a row (the
// second write may take the inode number the first one freed, in the same
// second and with the same size), and the file rewritten in place.
TEST_F(Instance, StateChangedByAnotherProcessIsSeenByTheNextStatement) {
  ZulHda hda;
  zhinit(&hda);
  const std::string db = db_;
  for (int round = 0; round < 20; round++) {
    ASSERT_EQ(zhlogon(&hda, "clerk/quill-pw@sales", -1, "", -1, 0), 0) << round;
    ASSERT_EQ(Run(&hda, "select 1 from dual"), 0) << round;
    ASSERT_EQ(Run(&hda, "select 2 from dual"), 0) << round;
    ASSERT_EQ(InChild([db] {
                return zuldb_WriteState(db.c_str(), ZUL_STATE_OPEN, 0) ||
                       zuldb_WriteState(db.c_str(), ZUL_STATE_DOWN, 0);
              }),
              0);
    EXPECT_EQ(Run(&hda, "select 3 from dual"), ZUL_ERR_LOST) << round;
    zhlogoff(&hda);
    ASSERT_EQ(zuldb_WriteState(db_.c_str(), ZUL_STATE_OPEN, 0), 0);
  }
  // Rewritten in place, keeping its inode.
  ASSERT_EQ(zhlogon(&hda, "clerk/quill-pw@sales", -1, "", -1, 0), 0);
  ASSERT_EQ(Run(&hda, "select 1 from dual"), 0);
  ASSERT_EQ(InChild([db] {
              FILE* f = std::fopen((db + ".state").c_str(), "r+");
              if (!f) return 1;
              if (ftruncate(fileno(f), 0) != 0) return 1;
              std::fputs("state = mounted\n", f);
              return std::fclose(f) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(Run(&hda, "select 2 from dual"), ZUL_ERR_LOST);
  zhlogoff(&hda);
}

// A kept logon notices the files under it changed by another process
// between two of its statements, each change made right after that
// process's own session ran a statement (a child made by fork shares the
// parent's queue of change notices unless it drops it): the database
// replaced, moved, removed, a directory on its path replaced, a side file
// made where there was none. Changes that leave the name naming the same file keep the
// logon.
TEST_F(Instance, FileChangedBetweenStatementsIsSeenByTheNextStatement) {
  struct Change {
    const char* name;
    bool side_file;  // the database has its side file at the logon
    std::function<int(const std::string& db)> make;
    int want;  // of the next statement
  };
  auto copy = [](const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in && out ? 0 : 1;
  };
  auto dir_of = [](const std::string& db) { return db.substr(0, db.rfind('/')); };
  // Moves dir, a directory on db's path, to dir.old and makes the path to
  // db again with a copy of db and its side file.
  auto replace_dir = [&](const std::string& db, const std::string& dir) {
    std::string moved = dir + ".old" + db.substr(dir.size());
    return rename(dir.c_str(), (dir + ".old").c_str()) ||
           std::system(("mkdir -p '" + dir_of(db) + "'").c_str()) || copy(moved, db) ||
           copy(moved + ".state", db + ".state");
  };
  const Change changes[] = {
      {"replaced by a copy renamed over it", true,
       [&](const std::string& db) {
         return copy(db, db + ".new") || rename((db + ".new").c_str(), db.c_str());
       },
       ZUL_ERR_LOST},
      {"moved away", true,
       [](const std::string& db) { return rename(db.c_str(), (db + ".moved").c_str()); },
       ZUL_ERR_LOST},
      {"removed", true, [](const std::string& db) { return unlink(db.c_str()); }, ZUL_ERR_LOST},
      {"its directory moved and a copy made in its place", true,
       [&](const std::string& db) { return replace_dir(db, dir_of(db)); }, ZUL_ERR_LOST},
      {"the directory above moved and a copy made in its place", true,
       [&](const std::string& db) { return replace_dir(db, dir_of(dir_of(db))); }, ZUL_ERR_LOST},
      {"a side file saying down made where there was none", false,
       [](const std::string& db) { return zuldb_WriteState(db.c_str(), ZUL_STATE_DOWN, 0); },
       ZUL_ERR_LOST},
      {"moved away and back", true,
       [](const std::string& db) {
         return rename(db.c_str(), (db + ".moved").c_str()) ||
                rename((db + ".moved").c_str(), db.c_str());
       },
       0},
      {"another file made beside it", true,
       [&](const std::string& db) { return copy(db + ".state", dir_of(db) + "/other"); }, 0},
  };
  int round = 0;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const std::string db = home_.AddDatabase("sales" + std::to_string(++round), {"catalogue.sql"});
    const std::string logon = "clerk/quill-pw@sales" + std::to_string(round);
    if (!change.side_file) {
      ASSERT_EQ(unlink((db + ".state").c_str()), 0);
    }
    ZulHda hda;
    zhinit(&hda);
    ASSERT_EQ(zhlogon(&hda, logon.c_str(), -1, "", -1, 0), 0);
    ASSERT_EQ(Run(&hda, "select 1 from dual"), 0);
    ASSERT_EQ(Run(&hda, "select 2 from dual"), 0);
    ASSERT_EQ(InChild([&] {
                ZulHda own;
                zhinit(&own);
                bool on = zhlogon(&own, logon.c_str(), -1, "", -1, 0) == 0 &&
                          Run(&own, "select 1 from dual") == 0;
                int rc = change.make(db);
                if (on) {
                  Run(&own, "select 2 from dual");
                  zhlogoff(&own);
                }
                return on && rc == 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(Run(&hda, "select 3 from dual"), change.want);
    zhlogoff(&hda);
    // The directory put back where a case replaced it, for the next database.
    for (const std::string& dir : {dir_of(db), dir_of(dir_of(db))}) {
      if (access((dir + ".old").c_str(), F_OK) != 0) continue;
      ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mv '" + dir + ".old' '" + dir + "'").c_str()),
                0);
    }
  }
}

TEST_F(Instance, LostStatementDuringQueryReports3113) {
  ZulHda hda;
  zhinit(&hda);
  ASSERT_EQ(zhlogon(&hda, "clerk/quill-pw@sales", -1, "", -1, 0), 0);
  ASSERT_EQ(InChild([] { return Stop("internal/gannet-pw@sales", 0, ZUL_SHUT_ABORT); }), 0);
  int cur = -1;
  ASSERT_EQ(zhopen(&hda, &cur, -1), 0);
  ASSERT_EQ(zhparse(&hda, cur, "select 1 from dual", -1), 0);
  EXPECT_EQ(zhexec(&hda, cur), ZUL_ERR_LOST);
  char msg[200];
  zherror(&hda, msg, sizeof msg);
  EXPECT_NE(std::string(msg).find("ZUL-03113"), std::string::npos) << msg;
  zhlogoff(&hda);
}

}  // namespace
