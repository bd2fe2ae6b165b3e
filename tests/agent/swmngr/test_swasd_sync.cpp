// The library's small shared helpers: the bounded wait on a lock file held by
// another process (and its release when that process dies), the repository
// lock as another process sees it, the 16-bit text length.
#include "swasd_sync.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "swmngr_release.h"
#include "test_env.h"

namespace {

// A child process that holds the exclusive flock of path until it is killed.
pid_t holder(const std::string &path) {
  // The pipe carries one byte, written after the child has tried for the lock, so the function
  // does not return before the lock is taken. The caller must kill and reap the returned process.
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!write(p[1], &ok, 1);
    // A handled signal makes pause return, so the loop keeps the process, and with it the open
    // descriptor that owns the lock, alive until it is killed.
    for (;;) pause();
  }
  // With this copy of the write end closed, a child that dies before writing gives end of file
  // instead of a read that blocks for good.
  close(p[1]);
  char ok = 0;
  EXPECT_EQ(read(p[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  close(p[0]);
  return pid;
}

// An flock belongs to the open file description, so a fresh open conflicts even with a lock this
// same process holds through another descriptor. The close drops the lock the probe may have
// gained. A missing file answers false, since it is not created.
bool free_for_others(const std::string &path) {
  int fd = open(path.c_str(), O_RDWR);
  bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) close(fd);
  return free;
}

TEST(SwasdSync, WaitObjectFailsWhileAnotherProcessHoldsTheLockAndSucceedsOnceItDies) {
  zt::TempDir dir;
  std::string path = dir / "obj.lck";
  pid_t other = holder(path);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(swasdWaitObject(fd, 0), 1);
  EXPECT_EQ(swasdWaitObject(fd, 50), 1);
  kill(other, SIGKILL);
  // Once the child is reaped its descriptors are closed, so the next wait cannot meet a lock that
  // is still being dropped.
  waitpid(other, nullptr, 0);
  EXPECT_EQ(swasdWaitObject(fd, 1000), 0) << "the holder's death frees the lock";
  EXPECT_FALSE(free_for_others(path)) << "the lock is held through fd now";
  close(fd);
  EXPECT_TRUE(free_for_others(path));
  EXPECT_EQ(swasdWaitObject(-1, -1), 1) << "a bad descriptor is a failed wait";
}

TEST(SwasdSync, RepositoryLockHoldsUntilReleasedAndFailsOnAnUnusableLockFile) {
  zt::TempDir dir;
  SwmRepository repo;
  repo.lock = SwmLockFile{dir / "__ZSM.lck", 0660};
  {
    // The hold lives in this inner block; its destruction at the closing brace is what frees the
    // lock for the check that follows.
    std::optional<SwmHold> hold;
    ASSERT_EQ(watxRepositoryLock(&repo, &hold), 0);
    EXPECT_TRUE(hold.has_value());
    EXPECT_FALSE(free_for_others(repo.lock.path));
  }
  EXPECT_TRUE(free_for_others(repo.lock.path));
  repo.lock = SwmLockFile{dir / "no/such/dir/__ZSM.lck", 0660};
  std::optional<SwmHold> hold;
  EXPECT_EQ(watxRepositoryLock(&repo, &hold), int(SWM_RELEASE_ELOCK));
  EXPECT_FALSE(hold.has_value());
}

TEST(SwasdSync, TextLengthAndFree) {
  struct Case {
    const char *what;
    std::string text;
    bool null;
    uint16_t expect;
  } cases[] = {
      {"none", "", true, 0},
      {"empty", "", false, 0},
      {"short", "zpkg", false, 4},
      {"the longest that fits", std::string(65535, 'x'), false, 65535},
      {"longer than 16 bits count", std::string(70000, 'x'), false, 65535},
  };
  // The count stops at 65535 instead of wrapping: 70000 cut to 16 bits would read 4464.
  for (const Case &c : cases) EXPECT_EQ(kernelStrLen(c.null ? nullptr : c.text.c_str()), c.expect) << c.what;
  swasdFree(nullptr);
  swasdFree(std::malloc(16));
  NlsMessageTables tables;
  swasdNlsLock(&tables);
  swasdNlsUnlock(&tables);
}

}  // namespace
