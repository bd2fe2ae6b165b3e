// The home's instance lock between real processes: who holds it, what a
// second taker and a query see, release when the holder ends (also killed),
// another account that tries to hold it, and homes where the lock file
// cannot be made or is not the agent's own.
#include "home_instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <cerrno>
#include <filesystem>
#include <string>

#include "test_env.h"

namespace {

class HomeInstance : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home / "network/agent"); }

  // A child process that runs step, reports its answer ('y' or another
  // character) through a pipe and waits to be killed.
  template <typename Step>
  static pid_t child_process(Step step) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      char answer = step();
      (void)!write(p[1], &answer, 1);
      for (;;) pause();
    }
    close(p[1]);
    char got = 0;
    EXPECT_EQ(read(p[0], &got, 1), 1);
    close(p[0]);
    EXPECT_EQ(got, 'y');
    return pid;
  }
  // A child process that takes the lock of dir under the agent's program name, and waits to be killed.
  pid_t holder_process(const std::string &dir = "") {
    std::string at = dir.empty() ? home.path() : dir;
    return child_process([at] {
      prctl(PR_SET_NAME, "zulmaragent");
      static OsHomeLock lock;
      return os_HomeLockTake(at, &lock, nullptr, nullptr) == OsHomeStatus::taken ? 'y' : 'n';
    });
  }
  static void end(pid_t pid, int sig) {
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
  }

  zt::TempDir home;
};

TEST_F(HomeInstance, OneHolderAtATimeAndEveryoneSeesWhichOne) {
  EXPECT_EQ(os_HomeServedBy(home.path(), nullptr, nullptr), OsHomeStatus::free) << "no lock file yet";
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    pid_t first = holder_process();
    pid_t who = 0;
    ASSERT_EQ(os_HomeServedBy(home.path(), &who, nullptr), OsHomeStatus::served);
    EXPECT_EQ(who, first);
    // A second taker is refused with the holder's id, here and in another open of this process.
    OsHomeLock mine;
    who = 0;
    EXPECT_EQ(os_HomeLockTake(home.path(), &mine, &who, nullptr), OsHomeStatus::served);
    EXPECT_EQ(who, first);
    EXPECT_FALSE(mine.held());
    EXPECT_EQ(zt::read_file(home / "network/agent/zulmaragent.pid"), std::to_string(first) + "\n");
    // The pid file can be read by other accounts; the lock file is the agent's account's alone.
    struct stat st;
    ASSERT_EQ(stat((home / "network/agent/zulmaragent.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(stat((home / "network/agent/zulmaragent.lck").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    end(first, sig);
    EXPECT_EQ(os_HomeServedBy(home.path(), nullptr, nullptr), OsHomeStatus::free);
  }
  // After a holder with a longer id, the next one's id stands alone in the file.
  zt::write_file(home / "network/agent/zulmaragent.pid", "99999999\n");
  {
    OsHomeLock lock;
    ASSERT_EQ(os_HomeLockTake(home.path(), &lock, nullptr, nullptr), OsHomeStatus::taken);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(zt::read_file(home / "network/agent/zulmaragent.pid"), std::to_string(getpid()) + "\n");
    pid_t who = 0;
    EXPECT_EQ(os_HomeServedBy(home.path(), &who, nullptr), OsHomeStatus::served);
    EXPECT_EQ(who, getpid());
  }
  EXPECT_EQ(os_HomeServedBy(home.path(), nullptr, nullptr), OsHomeStatus::free) << "the holder's end frees it";
}

TEST_F(HomeInstance, AHomeWithoutItsAgentDirectoryFailsWithTheReason) {
  zt::TempDir bare;
  OsHomeLock lock;
  int error = 0;
  EXPECT_EQ(os_HomeLockTake(bare.path(), &lock, nullptr, &error), OsHomeStatus::failed);
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(os_HomeServedBy(bare.path(), nullptr, nullptr), OsHomeStatus::free);
  // Neither the lock file nor the pid file is followed when it is a link.
  for (const char *name : {"zulmaragent.lck", "zulmaragent.pid"}) {
    SCOPED_TRACE(name);
    std::string at = home / (std::string("network/agent/") + name);
    std::filesystem::create_symlink(home / "elsewhere", at);
    EXPECT_EQ(os_HomeLockTake(home.path(), &lock, nullptr, &error), OsHomeStatus::failed);
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(std::filesystem::exists(home / "elsewhere"));
    std::filesystem::remove(at);
  }
}

// A lock file that another account could open is never trusted: the take
// refuses it and leaves it as it is, whoever made it so.
TEST_F(HomeInstance, ALockFileOthersMayOpenIsRefused) {
  std::string lck = home / "network/agent/zulmaragent.lck";
  zt::write_file(lck, "");
  chmod(lck.c_str(), 0644);
  OsHomeLock lock;
  EXPECT_EQ(os_HomeLockTake(home.path(), &lock, nullptr, nullptr), OsHomeStatus::exposed);
  EXPECT_FALSE(lock.held());
  struct stat st;
  ASSERT_EQ(stat(lck.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::filesystem::remove(lck);
  EXPECT_EQ(os_HomeLockTake(home.path(), &lock, nullptr, nullptr), OsHomeStatus::taken);
}

// Another account can neither open the lock file nor, by locking the pid
// file it may read, keep the next agent out; it still learns who serves the
// home from the pid file, and that nobody does once the holder is gone.
TEST_F(HomeInstance, NoOtherAccountHoldsTheLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  char tmpl[] = "/tmp/zthome.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::filesystem::create_directories(dir + "/network/agent");
  for (const std::string &d : {dir, dir + "/network", dir + "/network/agent"})
    chmod(d.c_str(), 0711);
  // As nobody: what the query answers, whether the lock file opens, and a shared lock on the pid file held on.
  auto as_nobody = [dir](bool lock_pid_file, pid_t expect_holder) {
    return child_process([=] {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 'u';
      pid_t who = 0;
      OsHomeStatus served = os_HomeServedBy(dir, &who, nullptr);
      if (served != (expect_holder ? OsHomeStatus::served : OsHomeStatus::free) ||
          who != expect_holder)
        return 's';
      if (open(os_HomeLockPath(dir).c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES)
        return 'o';
      if (!lock_pid_file) return 'y';
      int fd = open(os_HomePidPath(dir).c_str(), O_RDONLY | O_CLOEXEC);
      struct flock fl;
      std::memset(&fl, 0, sizeof fl);
      fl.l_type = F_RDLCK;
      fl.l_whence = SEEK_SET;
      return fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'l';
    });
  };
  pid_t first = holder_process(dir);
  pid_t squatter = as_nobody(true, first);
  end(first, SIGKILL);
  end(as_nobody(false, 0), SIGKILL);
  // The next agent takes the home while the other account still holds its lock on the pid file.
  OsHomeLock lock;
  EXPECT_EQ(os_HomeLockTake(dir, &lock, nullptr, nullptr), OsHomeStatus::taken);
  EXPECT_TRUE(lock.held());
  end(squatter, SIGKILL);
  std::filesystem::remove_all(dir);
}

}  // namespace
