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
#include "skip_missing.h"

namespace {

// Checks passwords, account expiry, PAM environments and the switch of user against an account
// that SetUp creates. SetUp first requires root and the installed service file, then keeps the
// account's name and password for the tests. The password and account checks pass null as the
// service, while the environment test writes service files of its own. The last test starts a
// shell under the account and compares the ids it prints with the account lookup.
class JobAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) ZT_SKIP_MISSING() << "needs root: creates an account and switches to it";
    struct stat st;
    if (stat("/etc/pam.d/" OS_PAM_SERVICE, &st) != 0)
      ZT_SKIP_MISSING() << "/etc/pam.d/" OS_PAM_SERVICE
                           " is not installed (run scripts/setup as root)";
    account_ = std::make_unique<zt::TestAccount>("ztjob", "Tj0b-secret");
    ASSERT_TRUE(account_->made());
    name_ = account_->name();
    password_ = account_->password();
  }

  std::unique_ptr<zt::TestAccount> account_;
  std::string name_, password_;
  zt::TempDir scratch_;
};

TEST_F(JobAccount, PamAcceptsTheRightPasswordAndRefusesOthers) {
  char why[256];
  EXPECT_EQ(OS_PAM_OK, os_PamCheckPassword(nullptr, name_.c_str(), password_.c_str(), why,
                                           sizeof why))
      << why;
  // A wrong or empty password, an unknown account and a name with a slash all give the same
  // result, so a caller cannot tell them apart by the return value.
  EXPECT_EQ(OS_PAM_REFUSED,
            os_PamCheckPassword(nullptr, name_.c_str(), "wrong-password", why, sizeof why));
  EXPECT_EQ(OS_PAM_REFUSED, os_PamCheckPassword(nullptr, name_.c_str(), "", why, sizeof why));
  EXPECT_EQ(OS_PAM_REFUSED,
            os_PamCheckPassword(nullptr, "no-such-account-zt", "x", why, sizeof why));
  EXPECT_EQ(OS_PAM_REFUSED, os_PamCheckPassword(nullptr, "bad/name", "x", why, sizeof why));
  EXPECT_EQ(OS_PAM_OK, os_PamCheckAccount(nullptr, name_.c_str(), why, sizeof why)) << why;
}

TEST_F(JobAccount, ExpiredAccountIsRefused) {
  // The expiry date is stored as days since 1970-01-01, so this is day 1, long past. Day 0 would
  // be ambiguous, as it can also be read as no expiry.
  ASSERT_EQ(0, zt::run_command({"/usr/sbin/usermod", "--expiredate", "1970-01-02", name_}));
  char why[256];
  EXPECT_EQ(OS_PAM_REFUSED, os_PamCheckAccount(nullptr, name_.c_str(), why, sizeof why));
  // The right password does not help: the password check refuses an expired account too.
  EXPECT_EQ(OS_PAM_REFUSED,
            os_PamCheckPassword(nullptr, name_.c_str(), password_.c_str(), why, sizeof why));
}

// A PAM service of the test's own in /etc/pam.d, removed when the test ends.
class PamService {
 public:
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's service file.
  PamService(const std::string &lines) : name_("zt-pamenv-" + std::to_string(getpid())) {
    zt::write_file(path(), lines);
  }
  ~PamService() { unlink(path().c_str()); }
  const std::string &name() const { return name_; }

 private:
  std::string path() const { return "/etc/pam.d/" + name_; }
  std::string name_;
};

// Opening an account for a run hands back what the service's environment
// module sets for it; a service whose credentials step fails refuses the
// account, and so does an expired account.
TEST_F(JobAccount, OpeningAnAccountGivesPamsEnvironment) {
  const std::string envfile = scratch_ / "environment";
  // The quotes belong to the file's syntax: the module strips them, so the first case expects
  // ZT_SITE=from pam.
  zt::write_file(envfile, "ZT_SITE=\"from pam\"\nZT_OTHER=two\n");
  // In the third case pam_deny.so stands in the auth lines while the account line is that of the
  // passing cases, so the refusal comes from the credentials step. The last case has only the
  // optional environment module under auth, so there the account line refuses. It expects no
  // variables although that module is configured.
  struct Case {
    const char *what;
    std::string stack;
    bool expire;
    int result;
    std::vector<std::string> env;
  } cases[] = {
      {"environment module",
       "auth optional pam_env.so readenv=1 conffile=/dev/null envfile=" + envfile +
           "\nauth required pam_unix.so\naccount required pam_unix.so\n",
       false,
       OS_PAM_OK,
       {"ZT_SITE=from pam", "ZT_OTHER=two"}},
      {"no environment module",
       "auth required pam_unix.so\naccount required pam_unix.so\n",
       false,
       OS_PAM_OK,
       {}},
      {"credentials refused",
       "auth required pam_deny.so\naccount required pam_unix.so\n",
       false,
       OS_PAM_REFUSED,
       {}},
      {"expired account",
       "auth optional pam_env.so readenv=1 conffile=/dev/null envfile=" + envfile +
           "\naccount required pam_unix.so\n",
       true,
       OS_PAM_REFUSED,
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one pass of the loop, so its file is gone before the next case writes one under
    // the same name.
    PamService service(c.stack);
    if (c.expire) {
      ASSERT_EQ(0, zt::run_command({"/usr/sbin/usermod", "--expiredate", "1970-01-02", name_}));
    }
    char why[256];
    // A non-null start value shows that the call itself sets env to null on refusal. It must be
    // overwritten in every case, since the loop below reads through it.
    char **env = reinterpret_cast<char **>(1);
    EXPECT_EQ(c.result,
              os_PamOpenAccount(service.name().c_str(), name_.c_str(), &env, why, sizeof why))
        << why;
    std::vector<std::string> got;
    for (char **e = env; e && *e; e++) got.emplace_back(*e);
    if (c.result == OS_PAM_OK) {
      // Success without variables is an empty list, not null: the second case expects no entries
      // but still a non-null env.
      EXPECT_NE(nullptr, env);
    } else {
      EXPECT_EQ(nullptr, env);
    }
    EXPECT_EQ(c.env, got);
    // Reached after refusals as well, where env is null.
    os_PamFreeEnv(env);
    // An empty date removes the expiry, so a case placed after this one would find the account
    // usable again.
    if (c.expire) {
      ASSERT_EQ(0, zt::run_command({"/usr/sbin/usermod", "--expiredate", "", name_}));
    }
  }
}

// The program runs with the account's user and group ids and groups, not
// root's, and cannot get root back.
TEST_F(JobAccount, RunAsStartsTheProgramUnderTheAccount) {
  zt::TempDir dir;
  // Opened here by root with mode 0600: the program writes through the descriptor it is given and
  // needs no rights of its own to the path.
  int out = open((dir / "id").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  std::vector<std::string> words = {"sh", "-c", "id -un; id -u; id -G"};
  std::vector<char *> argv;
  // The pointers lead into the strings of words, which must stay unchanged until the program has
  // started.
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
  // The child is still held at this point, so its uid is compared before the release lets the
  // shell run.
  EXPECT_EQ(acct.uid, c.uid);
  ASSERT_EQ(0, os_RunAsRelease(&c));
  ASSERT_EQ(0, os_RunAsWait(&c, 20000));
  close(out);
  ASSERT_TRUE(WIFEXITED(c.wait_status));
  EXPECT_EQ(0, WEXITSTATUS(c.wait_status));
  // The script prints name, uid and groups on three lines. With uid and gid 1001 the output is the
  // name, 1001 and 1001, and the first two lines are compared as a prefix.
  std::string expected = name_ + "\n" + std::to_string(acct.uid) + "\n";
  std::string got = zt::read_file(dir / "id");
  // Has to stop the test on a mismatch, because the substr below throws if the output is shorter
  // than expected.
  ASSERT_EQ(expected, got.substr(0, expected.size()));
  std::string groups = got.substr(expected.size());
  // A group kept from root would show up as a further number on this line, such as "1001 0".
  EXPECT_EQ(std::to_string(acct.gid) + "\n", groups) << "only the account's own group";
}

}  // namespace
