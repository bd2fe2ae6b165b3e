// Whole-file locks: exclusion between open files (also in one process and
// across processes), the bounded wait, release on close and on death of the
// holder, and the RAII holder.
#include "ofd_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "test_env.h"

namespace {

// Sets several open files of one path against each other in a fresh temporary directory, so that
// descriptors compete as unrelated processes would. A test takes the lock through one descriptor
// and probes through another with the single try, the bounded acquire or the RAII class. The try
// answers EAGAIN when the lock is taken, the acquire answers OS_OFD_LOCK_TIMEOUT when its wait is
// spent.
class OfdLockTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_ / "lockfile"; }
  int openFile() {
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    return fd;
  }
  zt::TempDir dir_;
  std::string path_;
};

const OsOfdLockPolicy kShort = {2, 20};

TEST_F(OfdLockTest, TwoOpensInOneProcessExcludeEachOtherButDupSharesTheLock) {
  int a = openFile(), b = openFile();
  ASSERT_EQ(os_OfdLockTry(a), 0);
  EXPECT_EQ(os_OfdLockTry(b), EAGAIN);
  EXPECT_EQ(os_OfdLockAcquire(b, &kShort), OS_OFD_LOCK_TIMEOUT);

  int a2 = dup(a);
  EXPECT_EQ(os_OfdLockTry(a2), 0) << "a duplicate descriptor is the same open file";

  // Frees the lock although a2 is still open, because both descriptors name one open file
  // description.
  EXPECT_EQ(os_OfdUnlock(a), 0);
  EXPECT_EQ(os_OfdLockTry(b), 0);
  EXPECT_EQ(os_OfdUnlock(a), 0) << "releasing a lock not held is no error";
  close(a2);
  close(a);
  close(b);
}

TEST_F(OfdLockTest, ClosingTheLastDescriptorReleases) {
  int a = openFile(), b = openFile();
  ASSERT_EQ(os_OfdLockTry(a), 0);
  close(a);
  EXPECT_EQ(os_OfdLockTry(b), 0);
  close(b);
}

TEST_F(OfdLockTest, WaiterGetsTheLockWhenTheHolderLetsGo) {
  int a = openFile(), b = openFile();
  ASSERT_EQ(os_OfdLockTry(a), 0);
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    OsOfdLockPolicy forever = {1000, 1000};
    result = os_OfdLockAcquire(b, &forever);
  });
  // True whether or not the waiter has started: it cannot get the lock while a holds it.
  EXPECT_EQ(result.load(), -1);
  os_OfdUnlock(a);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  // The lock belongs to b's open file, not to the thread that took it, so it outlives the waiter.
  EXPECT_EQ(os_OfdLockTry(a), EAGAIN);
  close(a);
  close(b);
}

TEST_F(OfdLockTest, BoundedWaitEndsAlsoWhenTheWakeSignalIsBlocked) {
  int a = openFile(), b = openFile();
  ASSERT_EQ(os_OfdLockTry(a), 0);
  std::atomic<int> result{-1};
  std::thread t([&] {
    // A signal mask is per thread, so blocking here leaves the main test thread unchanged.
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, OS_OFD_WAKE_SIGNAL);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    result = os_OfdLockAcquire(b, &kShort);
  });
  t.join();
  EXPECT_EQ(result.load(), OS_OFD_LOCK_TIMEOUT);
  close(a);
  close(b);
}

TEST_F(OfdLockTest, LockOfAKilledProcessIsReleased) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Opened after the fork: a descriptor inherited from the parent would share its open file, and
    // the child's death would not release the lock.
    int fd = open(path_.c_str(), O_RDWR | O_CREAT, 0600);
    char c = os_OfdLockTry(fd) == 0 ? 'L' : 'F';
    if (write(pipefd[1], &c, 1) != 1) _exit(2);
    for (;;) pause();
  }
  // With the parent's write end closed, the read below sees end of file if the child dies early,
  // instead of blocking.
  close(pipefd[1]);
  char c = 0;
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  int fd = openFile();
  EXPECT_EQ(os_OfdLockTry(fd), EAGAIN) << "held by the child";
  kill(pid, SIGKILL);
  int st;
  waitpid(pid, &st, 0);
  EXPECT_EQ(os_OfdLockAcquire(fd, nullptr), 0);
  close(fd);
  close(pipefd[0]);
}

TEST_F(OfdLockTest, RaiiHolderReleasesAtScopeEnd) {
  int a = openFile(), b = openFile();
  {
    OsOfdLock lk(a);
    ASSERT_TRUE(lk.held());
    OsOfdLock other(b, &kShort);
    EXPECT_FALSE(other.held());
    EXPECT_EQ(other.status(), OS_OFD_LOCK_TIMEOUT);
  }
  {
    // Succeeds only if the first block's end unlocked a, whose descriptor is still open.
    OsOfdLock lk(b, &kShort);
    EXPECT_TRUE(lk.held());
    lk.release();
    EXPECT_EQ(os_OfdLockTry(a), 0);
  }
  close(a);
  close(b);
}

TEST_F(OfdLockTest, BadDescriptorIsAnErrorNotATimeout) {
  EXPECT_EQ(os_OfdLockTry(-1), EBADF);
  EXPECT_EQ(os_OfdLockAcquire(-1, nullptr), EBADF);
}

}  // namespace
