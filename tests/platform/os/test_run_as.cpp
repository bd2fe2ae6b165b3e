// Held children under the caller's own account: the hold, the release, exec
// failures, descriptors, and ending a child with its process group.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_as.h"
#include "test_env.h"
#include "test_process.h"

namespace {

struct Argv {
  std::vector<std::string> words;
  std::vector<char *> ptrs;
  explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
    for (auto &s : words) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  char *const *get() { return ptrs.data(); }
};

OsRunAsRequest shell(Argv &argv) {
  OsRunAsRequest req{};
  req.path = "/bin/sh";
  req.argv = argv.get();
  req.stdin_fd = req.stdout_fd = req.stderr_fd = -1;
  req.timeout_ms = 10000;
  return req;
}

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// The held child reads a file that the parent writes under the child's
// process id while it is held, which is what the job launch relies on.
TEST(RunAs, HeldChildSeesWhatTheParentPreparedUnderItsPid) {
  zt::TempDir dir;
  Argv argv({"sh", "-c", "cat \"$0/$$\" > \"$0/seen\"", dir.path()});
  OsRunAsRequest req = shell(argv);
  OsRunAsChild c;
  ASSERT_EQ(0, os_RunAsStart(&req, &c));
  ASSERT_EQ(OS_RUNAS_HELD, c.state);
  ASSERT_GT(c.pid, 0);
  EXPECT_FALSE(exists(dir / "seen"));  // held: the program has not run
  zt::write_file(dir / std::to_string(c.pid), "prepared\n");
  ASSERT_EQ(0, os_RunAsRelease(&c));
  EXPECT_EQ(OS_RUNAS_RUNNING, c.state);
  ASSERT_EQ(0, os_RunAsWait(&c, 20000));
  EXPECT_TRUE(WIFEXITED(c.wait_status));
  EXPECT_EQ(0, WEXITSTATUS(c.wait_status));
  EXPECT_EQ("prepared\n", zt::read_file(dir / "seen"));
  EXPECT_EQ(-1, c.pidfd);
}

// Children begun one after another without waiting for each: all stay held
// until let go, each sees what was prepared under its own pid, the exec
// failure of one comes back as its errno, and one abandoned before its
// switch was confirmed never runs the program.
TEST(RunAs, ChildrenBegunTogetherAreHeldAndLetGoEachOnItsOwn) {
  zt::TempDir dir;
  Argv argv({"sh", "-c", "cat \"$0/$$\" > \"$0/seen.$$\"", dir.path()});
  Argv missing({"missing"});
  constexpr int kChildren = 5, kAbandoned = 1, kNoProgram = 3;
  OsRunAsChild c[kChildren];
  for (int i = 0; i < kChildren; i++) {
    OsRunAsRequest req = shell(i == kNoProgram ? missing : argv);
    if (i == kNoProgram) req.path = "/nonexistent/program";
    ASSERT_EQ(0, os_RunAsBegin(&req, &c[i]));
    EXPECT_EQ(OS_RUNAS_FORKED, c[i].state);
  }
  const pid_t abandoned = c[kAbandoned].pid;
  os_RunAsAbandon(&c[kAbandoned]);
  EXPECT_EQ(OS_RUNAS_ENDED, c[kAbandoned].state);
  EXPECT_EQ(EINVAL, os_RunAsAwaitHeld(&c[kAbandoned]));
  for (int i = 0; i < kChildren; i++) {
    if (i == kAbandoned) continue;
    ASSERT_EQ(0, os_RunAsAwaitHeld(&c[i]));
    EXPECT_EQ(OS_RUNAS_HELD, c[i].state);
    zt::write_file(dir / std::to_string(c[i].pid), "for " + std::to_string(c[i].pid) + "\n");
  }
  // Let go in the other order; none has run before.
  for (int i = kChildren - 1; i >= 0; i--) {
    if (i == kAbandoned) continue;
    EXPECT_FALSE(exists(dir / ("seen." + std::to_string(c[i].pid))));
    ASSERT_EQ(0, os_RunAsLetGo(&c[i]));
    EXPECT_EQ(OS_RUNAS_RUNNING, c[i].state);
  }
  for (int i = 0; i < kChildren; i++) {
    if (i == kAbandoned) continue;
    const pid_t pid = c[i].pid;
    if (i == kNoProgram) {
      EXPECT_EQ(ENOENT, os_RunAsAwaitExec(&c[i]));
      EXPECT_EQ(OS_RUNAS_ENDED, c[i].state);
      continue;
    }
    ASSERT_EQ(0, os_RunAsAwaitExec(&c[i]));
    EXPECT_EQ(EINVAL, os_RunAsAwaitExec(&c[i]));  // its exec is confirmed once
    ASSERT_EQ(0, os_RunAsWait(&c[i], 20000));
    EXPECT_TRUE(WIFEXITED(c[i].wait_status) && WEXITSTATUS(c[i].wait_status) == 0);
    EXPECT_EQ("for " + std::to_string(pid) + "\n",
              zt::read_file(dir / ("seen." + std::to_string(pid))));
  }
  EXPECT_FALSE(exists(dir / ("seen." + std::to_string(abandoned))));
}

TEST(RunAs, FailedExecComesBackAsItsErrnoAndTheChildIsReaped) {
  Argv argv({"missing"});
  OsRunAsRequest req = shell(argv);
  req.path = "/nonexistent/program";
  OsRunAsChild c;
  ASSERT_EQ(0, os_RunAsStart(&req, &c));
  pid_t pid = c.pid;
  EXPECT_EQ(ENOENT, os_RunAsRelease(&c));
  EXPECT_EQ(OS_RUNAS_ENDED, c.state);
  // Reaped: no zombie is left under that pid.
  EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

TEST(RunAs, AbandonedChildNeverRunsTheProgram) {
  zt::TempDir dir;
  Argv argv({"sh", "-c", "touch \"$0/ran\"", dir.path()});
  OsRunAsRequest req = shell(argv);
  OsRunAsChild c;
  ASSERT_EQ(0, os_RunAsStart(&req, &c));
  pid_t pid = c.pid;
  os_RunAsAbandon(&c);
  EXPECT_EQ(OS_RUNAS_ENDED, c.state);
  EXPECT_FALSE(exists(dir / "ran"));
  EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
  EXPECT_EQ(os_RunAsRelease(&c), EINVAL);
}

// Only the named descriptors reach the program; the working directory is the
// one asked for; standard output goes where the request says.
TEST(RunAs, DescriptorsDirectoryAndOutput) {
  zt::TempDir dir;
  int keep[2], other[2];
  ASSERT_EQ(0, pipe(keep));   // inheritable on purpose
  ASSERT_EQ(0, pipe(other));  // inheritable too, but not named
  int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  std::string script = "pwd; [ -e /proc/self/fd/" + std::to_string(keep[1]) +
                       " ] && echo keep; [ -e /proc/self/fd/" + std::to_string(other[1]) +
                       " ] && echo other; exit 0";
  Argv argv({"sh", "-c", script});
  OsRunAsRequest req = shell(argv);
  req.keep_fds = &keep[1];
  req.keep_count = 1;
  req.stdout_fd = out;
  req.directory = "/";
  OsRunAsChild c;
  ASSERT_EQ(0, os_RunAsStart(&req, &c));
  ASSERT_EQ(0, os_RunAsRelease(&c));
  ASSERT_EQ(0, os_RunAsWait(&c, 20000));
  EXPECT_EQ("/\nkeep\n", zt::read_file(dir / "out"));
  for (int fd : {keep[0], keep[1], other[0], other[1], out}) close(fd);
}

// A killed child takes its process group with it, and the way it ended is
// kept: a signal, not an exit code.
TEST(RunAs, KillEndsTheGroupAndReportsTheSignal) {
  zt::TempDir dir;
  Argv argv({"sh", "-c", "trap '' TERM; sleep 600 & echo $! > \"$0/grandchild\"; wait",
             dir.path()});
  OsRunAsRequest req = shell(argv);
  OsRunAsChild c;
  ASSERT_EQ(0, os_RunAsStart(&req, &c));
  ASSERT_EQ(0, os_RunAsRelease(&c));
  ASSERT_TRUE(zt::eventually(20, [&] { return zt::read_file(dir / "grandchild").size() > 1; }));
  pid_t grandchild = std::stoi(zt::read_file(dir / "grandchild"));
  EXPECT_EQ(1, os_RunAsPoll(&c));
  // The shell ignores SIGTERM, so the grace runs out and SIGKILL follows.
  ASSERT_EQ(0, os_RunAsKill(&c, 300));
  EXPECT_EQ(OS_RUNAS_ENDED, c.state);
  ASSERT_TRUE(WIFSIGNALED(c.wait_status));
  EXPECT_EQ(SIGKILL, WTERMSIG(c.wait_status));
  // The grandchild was in the group: it is gone or a zombie waiting for init.
  EXPECT_TRUE(zt::eventually(20, [&] {
    std::string stat = zt::read_file("/proc/" + std::to_string(grandchild) + "/stat");
    if (stat.empty()) return true;
    size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && stat.size() > close_paren + 2 &&
           stat[close_paren + 2] == 'Z';
  }));
}

// True once /proc shows no live process under pid (gone, or a zombie).
bool gone(pid_t pid) {
  std::string stat = zt::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  size_t close_paren = stat.rfind(')');
  return close_paren != std::string::npos && stat.size() > close_paren + 2 && stat[close_paren + 2] == 'Z';
}

// Another process's child is ended by pid whatever it runs: held before its
// program, or running one that ignores SIGTERM with a process of its group
// below it. A pid that is not the named parent's child is left alone.
TEST(RunAs, EndChildOfEndsTheChildAtAnyStage) {
  zt::TempDir dir;
  struct Case {
    const char *what;
    bool release;
    const char *script;
  } cases[] = {
      {"held before its program", false, "exit 0"},
      {"running, ignoring SIGTERM", true, "trap '' TERM; sleep 600 & echo $! > \"$0/below\"; wait"},
      {"running, ended by SIGTERM", true, "sleep 600 & echo $! > \"$0/below\"; wait"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((dir / "below").c_str());
    Argv argv({"sh", "-c", c.script, dir.path()});
    OsRunAsRequest req = shell(argv);
    OsRunAsChild child;
    ASSERT_EQ(0, os_RunAsStart(&req, &child));
    pid_t below = 0;
    if (c.release) {
      ASSERT_EQ(0, os_RunAsRelease(&child));
      ASSERT_TRUE(zt::eventually(20, [&] { return zt::read_file(dir / "below").size() > 1; }));
      below = std::stoi(zt::read_file(dir / "below"));
    }
    EXPECT_EQ(0, os_EndChildOf(child.pid, getpid(), 300));
    EXPECT_TRUE(gone(child.pid));
    ASSERT_EQ(0, os_RunAsWait(&child, 20000));
    if (below) {
      EXPECT_TRUE(zt::eventually(20, [&] { return gone(below); }));
    }
  }

  // Not a child of this process: the shell's child is left running.
  Argv argv({"sh", "-c", "sleep 600 & echo $! > \"$0/below\"; wait", dir.path()});
  std::remove((dir / "below").c_str());
  OsRunAsRequest req = shell(argv);
  OsRunAsChild child;
  ASSERT_EQ(0, os_RunAsStart(&req, &child));
  ASSERT_EQ(0, os_RunAsRelease(&child));
  ASSERT_TRUE(zt::eventually(20, [&] { return zt::read_file(dir / "below").size() > 1; }));
  pid_t grandchild = std::stoi(zt::read_file(dir / "below"));
  EXPECT_EQ(0, os_EndChildOf(grandchild, getpid(), 300));
  EXPECT_FALSE(gone(grandchild));
  EXPECT_EQ(-1, os_EndChildOf(1, getpid(), 300));
  EXPECT_EQ(-1, os_EndChildOf(child.pid, 0, 300));
  EXPECT_EQ(0, os_RunAsKill(&child, 2000));
  EXPECT_TRUE(zt::eventually(20, [&] { return gone(grandchild); }));
}

TEST(RunAs, UnknownAccountAndSwitchWithoutRoot) {
  Argv argv({"true"});
  OsRunAsRequest req = shell(argv);
  req.user = "no-such-account-zt";
  OsRunAsChild c;
  EXPECT_EQ(ENOENT, os_RunAsStart(&req, &c));
  if (geteuid() != 0) {
    req.user = "root";
    EXPECT_EQ(EPERM, os_RunAsStart(&req, &c));
  }
}

TEST(RunAs, AccountLookup) {
  OsAccount a;
  ASSERT_EQ(0, os_AccountLookup("root", &a));
  EXPECT_EQ(0u, a.uid);
  EXPECT_STREQ("root", a.name);
  EXPECT_EQ(ENOENT, os_AccountLookup("no-such-account-zt", &a));
  EXPECT_EQ(EINVAL, os_AccountLookup("", &a));
}

}  // namespace
