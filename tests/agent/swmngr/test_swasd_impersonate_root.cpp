// Taking an account's identity on one thread (as root): files made while it
// holds belong to the account, files only root may read are refused, other
// threads keep root's identity, and reverting gives root's back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "run_as.h"
#include "swasd_os.h"
#include "test_account.h"
#include "test_env.h"
#include "skip_missing.h"

namespace {

TEST(SwasdImpersonateRoot, TheThreadActsAsTheAccountUntilItReverts) {
  if (geteuid() != 0) ZT_SKIP_MISSING() << "needs root";
  zt::TestAccount account("zulimp", "Imp-pw-1");
  ASSERT_TRUE(account.made());
  OsAccount who;
  ASSERT_EQ(os_AccountLookup(account.name().c_str(), &who), 0);
  zt::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  if (std::string why = zt::closed_to_others(dir.path()); !why.empty()) ZT_SKIP_MISSING() << why;
  std::string secret = dir / "root-only";
  zt::write_file(secret, "x");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);

  // A thread started before the change (threads inherit the identity of the
  // thread that starts them) reads the file once the change has been made.
  std::promise<void> changed;
  std::future<bool> other_reads = std::async(std::launch::async, [&, wait = changed.get_future()]() mutable {
    wait.wait();
    int f = open(secret.c_str(), O_RDONLY);
    if (f >= 0) close(f);
    return f >= 0;
  });
  // Lets the reader go on however this test ends (a failed assertion returns early).
  struct Release {
    std::promise<void> &p;
    bool done = false;
    void now() {
      if (!done) p.set_value();
      done = true;
    }
    ~Release() { now(); }
  } release{changed};

  EXPECT_EQ(swasdImpersonateAccount(account.name().c_str(), "wrong"), 0);
  ASSERT_EQ(swasdImpersonateAccount(account.name().c_str(), account.password().c_str()), 1);
  // A failed assertion below returns with the account's identity still taken:
  // root's comes back before the account and the directory are removed.
  struct Revert {
    bool held = true;
    ~Revert() {
      if (held) swasdRevertAccount();
    }
  } revert;
  int fd = open((dir / "made").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_LT(open(secret.c_str(), O_RDONLY), 0);
  release.now();
  EXPECT_TRUE(other_reads.get()) << "another thread lost root's identity";
  revert.held = false;
  ASSERT_EQ(swasdRevertAccount(), 1);

  struct stat st;
  ASSERT_EQ(stat((dir / "made").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, who.uid);
  EXPECT_EQ(st.st_gid, who.gid);
  fd = open(secret.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  int back = open((dir / "after").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(back, 0);
  close(back);
  ASSERT_EQ(stat((dir / "after").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
