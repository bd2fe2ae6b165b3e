// The home's instance lock between real processes: who holds it, what a
// second taker and a query see, release when the holder ends (also killed),
// and homes where the lock file cannot be made.
#include "home_instance.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "test_env.h"

namespace {

class HomeInstance : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home / "network/agent"); }

  // A child process that takes the lock, reports through a pipe and waits to be killed.
  pid_t holder_process() {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      OsHomeLock lock;
      char ok = os_HomeLockTake(home.path(), &lock, nullptr, nullptr) == OsHomeStatus::taken ? 'y' : 'n';
      (void)!write(p[1], &ok, 1);
      for (;;) pause();
    }
    close(p[1]);
    char got = 0;
    EXPECT_EQ(read(p[0], &got, 1), 1);
    close(p[0]);
    EXPECT_EQ(got, 'y');
    return pid;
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
    // The lock file can be read by other accounts; the query needs nothing more.
    struct stat st;
    ASSERT_EQ(stat((home / "network/agent/zulmaragent.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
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
  // A lock file that is a link is never followed.
  std::filesystem::create_symlink(home / "elsewhere", home / "network/agent/zulmaragent.pid");
  EXPECT_EQ(os_HomeLockTake(home.path(), &lock, nullptr, &error), OsHomeStatus::failed);
  EXPECT_EQ(error, ELOOP);
  EXPECT_FALSE(std::filesystem::exists(home / "elsewhere"));
}

}  // namespace
