// What many starts under accounts share, as root: PAM modules held loaded
// across transactions, and a child started with an account and groups
// looked up once by its caller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "pam_account.h"
#include "run_as.h"
#include "test_account.h"
#include "test_env.h"
#include "skip_missing.h"

namespace {

class AccountPass : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) ZT_SKIP_MISSING() << "needs root: creates an account and switches to it";
    struct stat st;
    if (stat("/etc/pam.d/" OS_PAM_SERVICE, &st) != 0)
      ZT_SKIP_MISSING() << "/etc/pam.d/" OS_PAM_SERVICE
                           " is not installed (run scripts/setup as root)";
    account_ = std::make_unique<zt::TestAccount>("ztpass", "Tp4ss-secret");
    ASSERT_TRUE(account_->made());
    name_ = account_->name();
  }

  // Whether a PAM module of the service's stack is mapped into this process.
  static bool module_loaded() {
    return zt::read_file("/proc/self/maps").find("pam_unix.so") != std::string::npos;
  }

  std::unique_ptr<zt::TestAccount> account_;
  std::string name_;
};

// While held, the service's modules stay loaded between transactions, which
// answer as without the hold; the release unloads them.
TEST_F(AccountPass, HeldModulesStayLoadedAndChecksAnswerAsEver) {
  char why[256];
  char **env = nullptr;
  ASSERT_EQ(OS_PAM_OK, os_PamOpenAccount(nullptr, name_.c_str(), &env, why, sizeof why)) << why;
  os_PamFreeEnv(env);
  EXPECT_FALSE(module_loaded()) << "a transaction unloads its modules at its end";

  OsPamHold *hold = os_PamHoldModules(nullptr);
  ASSERT_NE(nullptr, hold);
  EXPECT_TRUE(module_loaded());
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(OS_PAM_OK, os_PamOpenAccount(nullptr, name_.c_str(), &env, why, sizeof why)) << why;
    os_PamFreeEnv(env);
    EXPECT_TRUE(module_loaded());
  }
  EXPECT_EQ(OS_PAM_REFUSED, os_PamCheckAccount(nullptr, "ztnosuchaccount", why, sizeof why));
  EXPECT_EQ(OS_PAM_REFUSED,
            os_PamCheckPassword(nullptr, name_.c_str(), "not-the-password", why, sizeof why));
  os_PamReleaseModules(hold);
  EXPECT_FALSE(module_loaded());
  os_PamReleaseModules(nullptr);
}

// A child started with the account and groups its caller looked up runs with
// exactly those groups: nothing is looked up again.
TEST_F(AccountPass, ChildTakesTheGroupsItsCallerLookedUp) {
  OsAccount acct;
  ASSERT_EQ(0, os_AccountLookup(name_.c_str(), &acct));
  gid_t groups[8];
  int count = 8;
  ASSERT_EQ(0, os_AccountGroups(acct.name, acct.gid, groups, &count));
  EXPECT_EQ(1, count) << "only the account's own group";
  EXPECT_EQ(acct.gid, groups[0]);
  int none = 0;
  EXPECT_EQ(ERANGE, os_AccountGroups(acct.name, acct.gid, groups, &none));
  EXPECT_EQ(1, none) << "the number needed";

  const gid_t given[] = {acct.gid, 4242};
  zt::TempDir dir;
  int out = open((dir / "id").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  std::vector<std::string> words = {"sh", "-c", "id -u; id -G"};
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  OsRunAsRequest req{};
  req.path = "/bin/sh";
  req.argv = argv.data();
  req.user = name_.c_str();
  req.account = &acct;
  req.groups = given;
  req.group_count = 2;
  req.stdin_fd = -1;
  req.stdout_fd = out;
  req.stderr_fd = -1;
  OsRunAsChild c;
  ASSERT_EQ(0, os_RunAsStart(&req, &c));
  EXPECT_EQ(acct.uid, c.uid);
  ASSERT_EQ(0, os_RunAsRelease(&c));
  ASSERT_EQ(0, os_RunAsWait(&c, 20000));
  close(out);
  ASSERT_TRUE(WIFEXITED(c.wait_status));
  EXPECT_EQ(0, WEXITSTATUS(c.wait_status));
  EXPECT_EQ(std::to_string(acct.uid) + "\n" + std::to_string(acct.gid) + " 4242\n",
            zt::read_file(dir / "id"));
}

}  // namespace
