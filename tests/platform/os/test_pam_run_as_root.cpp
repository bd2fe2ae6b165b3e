// Accounts of jobs as root: a real test account with a password, checked
// through the agent's PAM service, and a program started under it.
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

namespace {

class JobAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: creates an account and switches to it";
    struct stat st;
    if (stat("/etc/pam.d/" OS_PAM_SERVICE, &st) != 0)
      GTEST_SKIP() << "/etc/pam.d/" OS_PAM_SERVICE " is not installed (run scripts/setup as root)";
    account_ = std::make_unique<zt::TestAccount>("ztjob", "Tj0b-secret");
    ASSERT_TRUE(account_->made());
    name_ = account_->name();
    password_ = account_->password();
  }

  std::unique_ptr<zt::TestAccount> account_;
  std::string name_, password_;
};

TEST_F(JobAccount, PamAcceptsTheRightPasswordAndRefusesOthers) {
  char why[256];
  EXPECT_EQ(OS_PAM_OK, os_PamCheckPassword(nullptr, name_.c_str(), password_.c_str(), why,
                                           sizeof why))
      << why;
  EXPECT_EQ(OS_PAM_REFUSED,
            os_PamCheckPassword(nullptr, name_.c_str(), "wrong-password", why, sizeof why));
  EXPECT_EQ(OS_PAM_REFUSED, os_PamCheckPassword(nullptr, name_.c_str(), "", why, sizeof why));
  EXPECT_EQ(OS_PAM_REFUSED,
            os_PamCheckPassword(nullptr, "no-such-account-zt", "x", why, sizeof why));
  EXPECT_EQ(OS_PAM_REFUSED, os_PamCheckPassword(nullptr, "bad/name", "x", why, sizeof why));
  EXPECT_EQ(OS_PAM_OK, os_PamCheckAccount(nullptr, name_.c_str(), why, sizeof why)) << why;
}

TEST_F(JobAccount, ExpiredAccountIsRefused) {
  ASSERT_EQ(0, zt::run_command({"/usr/sbin/usermod", "--expiredate", "1970-01-02", name_}));
  char why[256];
  EXPECT_EQ(OS_PAM_REFUSED, os_PamCheckAccount(nullptr, name_.c_str(), why, sizeof why));
  EXPECT_EQ(OS_PAM_REFUSED,
            os_PamCheckPassword(nullptr, name_.c_str(), password_.c_str(), why, sizeof why));
}

// The program runs with the account's user and group ids and groups, not
// root's, and cannot get root back.
TEST_F(JobAccount, RunAsStartsTheProgramUnderTheAccount) {
  zt::TempDir dir;
  int out = open((dir / "id").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  std::vector<std::string> words = {"sh", "-c", "id -un; id -u; id -G"};
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  OsRunAsRequest req{};
  req.path = "/bin/sh";
  req.argv = argv.data();
  req.user = name_.c_str();
  req.stdin_fd = -1;
  req.stdout_fd = out;
  req.stderr_fd = -1;
  OsRunAsChild c;
  ASSERT_EQ(0, os_RunAsStart(&req, &c));
  OsAccount acct;
  ASSERT_EQ(0, os_AccountLookup(name_.c_str(), &acct));
  EXPECT_EQ(acct.uid, c.uid);
  ASSERT_EQ(0, os_RunAsRelease(&c));
  ASSERT_EQ(0, os_RunAsWait(&c, 20000));
  close(out);
  ASSERT_TRUE(WIFEXITED(c.wait_status));
  EXPECT_EQ(0, WEXITSTATUS(c.wait_status));
  std::string expected = name_ + "\n" + std::to_string(acct.uid) + "\n";
  std::string got = zt::read_file(dir / "id");
  ASSERT_EQ(expected, got.substr(0, expected.size()));
  std::string groups = got.substr(expected.size());
  EXPECT_EQ(std::to_string(acct.gid) + "\n", groups) << "only the account's own group";
}

}  // namespace
