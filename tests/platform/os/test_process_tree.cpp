// The processes below a process, with real shells: a daemon that forked
// twice into a session of its own stays below a subreaper and is ended with
// the rest, a process that ignores SIGTERM is killed, and a tree below
// another process is signalled to its grandchildren.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "process_tree.h"
#include "test_env.h"
#include "test_process.h"

extern char **environ;

namespace {

pid_t spawn_sh(const std::string &cmd) {
  const char *argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) return 0;
  return pid;
}

std::vector<pid_t> below(pid_t root) {
  std::vector<pid_t> ids(256);
  int n = os_ProcessDescendants(root, ids.data(), ids.size());
  ids.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return ids;
}

bool has(const std::vector<pid_t> &ids, pid_t pid) { return std::find(ids.begin(), ids.end(), pid) != ids.end(); }

// The test process keeps its tree's orphans, as the job process does.
TEST(ProcessTree, EndsEveryProcessBelowASubreaper) {
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  zt::TempDir dir;
  std::string pidfile = dir / "daemon";
  // A daemon: forked, its parent gone, in a session of its own.
  pid_t starter = spawn_sh("setsid -f sh -c 'echo $$ > " + pidfile +
                           "; exec sleep 600' </dev/null >/dev/null 2>&1; exec sleep 600");
  // A process that ignores SIGTERM.
  pid_t stubborn = spawn_sh("trap '' TERM; exec sleep 600");
  ASSERT_GT(starter, 0);
  ASSERT_GT(stubborn, 0);
  pid_t daemon = 0;
  ASSERT_TRUE(zt::eventually(30, [&] {
    daemon = static_cast<pid_t>(std::strtol(zt::read_file(pidfile).c_str(), nullptr, 10));
    return daemon > 0 && has(below(getpid()), daemon);
  }));
  EXPECT_NE(getsid(starter), getsid(daemon));
  std::vector<pid_t> ids = below(getpid());
  EXPECT_TRUE(has(ids, starter));
  EXPECT_TRUE(has(ids, stubborn));
  EXPECT_FALSE(has(ids, getpid()));

  EXPECT_EQ(0, os_EndDescendants(getpid(), 300, 1));
  EXPECT_TRUE(below(getpid()).empty());
  // All were reaped here: none of the ids is a process any more.
  for (pid_t pid : {starter, stubborn, daemon}) EXPECT_NE(0, kill(pid, 0)) << pid;
  EXPECT_EQ(0, os_EndDescendants(getpid(), 300, 1));  // nothing left: at once
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Below a process that is not the caller: its grandchildren are signalled too.
TEST(ProcessTree, SignalsTheTreeBelowAnotherProcess) {
  pid_t parent = spawn_sh("sleep 600 & sleep 600 & wait");
  ASSERT_GT(parent, 0);
  ASSERT_TRUE(zt::eventually(30, [&] { return below(parent).size() == 2; }));
  EXPECT_EQ(2, os_SignalDescendants(parent, SIGKILL));
  // Its children ended, the shell's wait returns and it exits.
  int status = 0;
  ASSERT_EQ(parent, waitpid(parent, &status, 0));
  EXPECT_TRUE(below(parent).empty());
}

}  // namespace
