// The wait for a new reader's start report, against real child processes
// that hold the pipe's write end: one that runs its program (the pipe closes
// unwritten), one that reports why it could not, one stopped by its account
// before it runs anything, and one that stays silent. A stopped one is given
// up at once though the wait has no limit of its own worth the name; a
// silent one when the limit runs out.
#include "test_process.h"
#include "zul_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

enum class Child { kRuns, kReports, kStopped, kSilent };

// A child holding the write end of a pipe as a starting reader does; kill
// and collect it at the end.
struct Starting {
  pid_t pid = -1;
  int fd = -1;
  explicit Starting(Child what) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(p[0]);
      if (what == Child::kRuns) execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
      if (what == Child::kReports) {
        int words[2] = {3, EPERM};
        if (write(p[1], words, sizeof words) != sizeof words) _exit(2);
      }
      for (;;) pause();
    }
    close(p[1]);
    fd = p[0];
  }
  ~Starting() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }
};

TEST(ReaderStart, TheWaitEndsWithTheReportTheStopOrTheLimit) {
  const int kNoLimitWorthTheName = 24 * 3600 * 1000;
  const struct {
    const char *name;
    Child child;
    int timeout_ms;
    int rc;
    ssize_t got;
  } cases[] = {
      {"runs its program", Child::kRuns, kNoLimitWorthTheName, 0, 0},
      {"reports a failure", Child::kReports, kNoLimitWorthTheName, 0, 8},
      {"stopped by its account", Child::kStopped, kNoLimitWorthTheName, kZulPeerStopped, -1},
      {"stopped, no limit at all", Child::kStopped, -1, kZulPeerStopped, -1},
      {"silent", Child::kSilent, 200, ETIMEDOUT, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Starting s(c.child);
    ASSERT_GT(s.pid, 0);
    if (c.child == Child::kStopped) {
      ASSERT_EQ(0, kill(s.pid, SIGSTOP));
      ASSERT_TRUE(zt::eventually(60, [&] { return zul_PeerStopped(s.pid); }));
    }
    int words[2] = {0, 0};
    ssize_t got = 0;
    EXPECT_EQ(c.rc, zul_WaitStarted(s.fd, s.pid, c.timeout_ms, words, sizeof words, &got));
    EXPECT_EQ(c.got, got);
    if (c.child == Child::kReports) {
      EXPECT_EQ(3, words[0]);
      EXPECT_EQ(EPERM, words[1]);
    }
  }
}

}  // namespace
