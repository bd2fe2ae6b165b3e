// zuldbadm run as a program: it makes a database file the client can log on
// to, stores accounts whose passwords it reads from standard input (never
// from the command line), and refuses what it must not do.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_env.h"
#include "test_process.h"
#include "zul73.h"

namespace {

class Zuldbadm : public ::testing::Test {
 protected:
  // Runs zuldbadm with args; stdin_text (when given) is its standard input.
  int Run(const std::vector<std::string> &args, const std::string *stdin_text = nullptr) {
    // In a session of its own, without a controlling terminal.
    std::vector<std::string> argv = {"/usr/bin/setsid", "-w", zt::bin_dir() + "/zuldbadm"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (stdin_text) {
      std::string input = dir_ / ("stdin." + std::to_string(runs_));
      zt::write_file(input, *stdin_text);
      std::string cmd = "exec \"$0\" \"$@\" < \"$ZULDBADM_INPUT\"";
      argv.insert(argv.begin(), {"/bin/sh", "-c", cmd});
      env_["ZULDBADM_INPUT"] = input;
    }
    zt::Child c(argv, env_, dir_.path());
    runs_++;
    int rc = zt::run_to_end(c);
    err_ = c.err();
    env_.erase("ZULDBADM_INPUT");
    return rc;
  }
  int Logon(const std::string &conn) {
    ZulHda hda;
    zhinit(&hda);
    int rc = zhlogon(&hda, conn.c_str(), -1, nullptr, -1, 0);
    if (rc == 0) zhlogoff(&hda);
    return rc;
  }
  zt::TempDir dir_;
  std::map<std::string, std::string> env_;
  std::string err_;
  int runs_ = 0;
};

TEST_F(Zuldbadm, CreatesADatabaseWithAnAccount) {
  std::string db = dir_ / "sales.db";
  ASSERT_EQ(0, Run({"create", db})) << err_;
  std::string pw = "s3cret-pw\n";
  ASSERT_EQ(0, Run({"user", db, "clerk", "--password-stdin"}, &pw)) << err_;
  EXPECT_EQ(0, Logon("CLERK/s3cret-pw@" + db)) << "the name is kept in upper case";
  EXPECT_EQ(ZUL_ERR_LOGON_DENIED, Logon("clerk/wrong@" + db));
  ZulInstanceState state;
  ASSERT_EQ(0, zuldb_ReadState(db.c_str(), &state, nullptr));
  EXPECT_EQ(ZUL_STATE_OPEN, state);
  // A second run replaces the password.
  std::string pw2 = "other-pw\n";
  ASSERT_EQ(0, Run({"user", db, "clerk", "--password-stdin"}, &pw2)) << err_;
  EXPECT_EQ(ZUL_ERR_LOGON_DENIED, Logon("clerk/s3cret-pw@" + db));
  EXPECT_EQ(0, Logon("clerk/other-pw@" + db));
}

TEST_F(Zuldbadm, RefusesWhatItMustNotDo) {
  std::string db = dir_ / "kept.db";
  ASSERT_EQ(0, Run({"create", db})) << err_;
  std::string pw = "pw\n", empty = "\n";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    const std::string *input;
    int rc;
  } cases[] = {
      {"create over an existing file", {"create", db}, nullptr, 1},
      {"a password on the command line", {"user", db, "clerk", "pw"}, nullptr, 2},
      {"no terminal and no --password-stdin", {"user", db, "clerk"}, nullptr, 1},
      {"an empty password", {"user", db, "clerk", "--password-stdin"}, &empty, 1},
      {"a missing database file", {"user", dir_ / "none.db", "clerk", "--password-stdin"}, &pw, 1},
      {"an unknown command", {"drop", db}, nullptr, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.rc, Run(c.args, c.input)) << err_;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.db"));
  EXPECT_EQ(ZUL_ERR_LOGON_DENIED, Logon("clerk/pw@" + db)) << "no account was made";
}

}  // namespace
