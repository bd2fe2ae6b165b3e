// Child processes: what a child inherits (descriptors, environment, signal
// state), the reaper and the child table, bounded waits, and kill with its
// grace period.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_env.h"
#include "test_process.h"

namespace {

// Starts argv with the given environment changes and inherited descriptors.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> set = {},
            std::vector<const char *> unset = {}, std::vector<int> fds = {}) {
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<const char *> setv;
  for (auto &s : set) setv.push_back(s.c_str());
  setv.push_back(nullptr);
  unset.push_back(nullptr);
  OsSpawnRequest req = {argv[0], argv.data(), setv.data(), unset.data(), fds.data(),
                        static_cast<int>(fds.size())};
  pid_t pid = 0;
  int rc = os_ChildSpawn(&req, &pid);
  EXPECT_EQ(0, rc) << std::strerror(rc);
  return pid;
}

// Reads everything from fd until end-of-file.
std::string read_all(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A field of /proc/<pid>/status, e.g. "SigBlk".
std::string status_field(pid_t pid, const std::string &name) {
  std::string text = zt::read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = text.find(name + ":");
  if (at == std::string::npos) return "";
  size_t end = text.find('\n', at);
  std::string v = text.substr(at + name.size() + 1, end - at - name.size() - 1);
  return v.substr(v.find_first_not_of(" \t"));
}

// True when the child holds, under the number fd, the very object this process
// holds as fd. Comparing the objects, not only the numbers, keeps a descriptor
// that the child's loader happens to have open under that number from counting.
bool fd_open_in(pid_t pid, int fd) {
  char mine[256], theirs[256];
  ssize_t a = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), mine, sizeof mine);
  ssize_t b = readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(),
                       theirs, sizeof theirs);
  return a > 0 && a == b && std::memcmp(mine, theirs, static_cast<size_t>(a)) == 0;
}

TEST(ChildProcess, ChildGetsOnlyNamedDescriptorsAndACleanSignalState) {
  // The parent blocks and ignores signals, as the agent's threads do.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &block, &old));
  struct sigaction ign = {}, old_hup = {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ign, &old_hup);

  int passed[2], kept[2];
  ASSERT_EQ(0, pipe2(passed, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(kept, O_CLOEXEC));
  pid_t pid = spawn({"/bin/sleep", "60"}, {}, {}, {passed[1]});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  ASSERT_GT(pid, 0);

  EXPECT_TRUE(fd_open_in(pid, passed[1])) << "a named descriptor is inherited";
  EXPECT_FALSE(fd_open_in(pid, kept[1])) << "a close-on-exec descriptor is not";
  EXPECT_FALSE(fd_open_in(pid, passed[0]));
  EXPECT_EQ("0000000000000000", status_field(pid, "SigBlk"));
  // Signals 32 and 33 belong to the C library, which leaves them ignored in a
  // spawned child; every other signal is at its default.
  uint64_t ignored = std::stoull(status_field(pid, "SigIgn"), nullptr, 16);
  EXPECT_EQ(0u, ignored & ~((1ULL << 31) | (1ULL << 32)));

  // With SIGTERM unblocked in the child, the first signal of a kill ends it.
  EXPECT_EQ(0, os_ChildKill(pid, 10000));
  int status = 0;
  EXPECT_EQ(0, os_ChildState(pid, &status));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGTERM, WTERMSIG(status));
  os_ChildForget(pid);
  EXPECT_EQ(-1, os_ChildState(pid, nullptr));
  for (int fd : {passed[0], passed[1], kept[0], kept[1]}) close(fd);
}

TEST(ChildProcess, EnvironmentEntriesAreSetAndRemoved) {
  int out[2];
  ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
  setenv("ZT_CHILD_REMOVED", "here", 1);
  setenv("ZT_CHILD_REPLACED", "old", 1);
  std::string script = "printf '%s|%s|%s' \"$ZT_CHILD_REMOVED\" \"$ZT_CHILD_REPLACED\" \"$ZT_CHILD_ADDED\" >&" +
                       std::to_string(out[1]);
  pid_t pid = spawn({"/bin/sh", "-c", script}, {"ZT_CHILD_REPLACED=new", "ZT_CHILD_ADDED=yes"},
                    {"ZT_CHILD_REMOVED"}, {out[1]});
  close(out[1]);
  EXPECT_EQ("|new|yes", read_all(out[0]));
  close(out[0]);
  int status = -1;
  EXPECT_EQ(1, os_ChildWait(pid, 30000, &status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  os_ChildForget(pid);
  unsetenv("ZT_CHILD_REMOVED");
  unsetenv("ZT_CHILD_REPLACED");
}

TEST(ChildProcess, ReaperRecordsExitStatusAndWaitsAreBounded) {
  pid_t quick = spawn({"/bin/sh", "-c", "exit 7"});
  pid_t slow = spawn({"/bin/sleep", "60"});
  int status = 0;
  ASSERT_EQ(1, os_ChildWait(quick, 30000, &status));
  EXPECT_EQ(7, WEXITSTATUS(status));
  EXPECT_EQ(0, os_ChildState(quick, &status)) << "an ended child stays in the table until forgotten";
  EXPECT_EQ(0, os_ChildWait(slow, 50, nullptr)) << "a running child times out";
  EXPECT_EQ(1, os_ChildState(slow, nullptr));
  os_ChildReap();
  EXPECT_EQ(1, os_ChildState(slow, nullptr));
  EXPECT_EQ(0, os_ChildKill(slow, 10000));
  os_ChildForget(quick);
  os_ChildForget(slow);
}

TEST(ChildProcess, OtherChildrenOfTheProcessKeepTheirStatus) {
  // A child started elsewhere (a job process, for one) is reaped by its own waiter.
  pid_t other = fork();
  if (other == 0) _exit(5);
  pid_t mine = spawn({"/bin/sh", "-c", "exit 3"});
  int status = 0;
  ASSERT_EQ(1, os_ChildWait(mine, 30000, &status));
  EXPECT_EQ(3, WEXITSTATUS(status));
  os_ChildReap();
  ASSERT_EQ(other, waitpid(other, &status, 0));
  EXPECT_EQ(5, WEXITSTATUS(status));
  os_ChildForget(mine);
}

TEST(ChildProcess, KillEscalatesToSigkillAfterTheGrace) {
  pid_t pid = spawn({"/bin/sh", "-c", "trap '' TERM; exec /bin/sleep 60"});
  // The shell has set its trap once the exec'd sleep shows SIGTERM ignored.
  auto term_ignored = [&] {
    std::string ign = status_field(pid, "SigIgn");
    return !ign.empty() && (std::stoull(ign, nullptr, 16) & (1ULL << (SIGTERM - 1))) &&
           zt::read_file("/proc/" + std::to_string(pid) + "/comm").rfind("sleep", 0) == 0;
  };
  ASSERT_TRUE(zt::eventually(30, term_ignored));
  EXPECT_EQ(0, os_ChildKill(pid, 100));
  int status = 0;
  EXPECT_EQ(0, os_ChildState(pid, &status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  os_ChildForget(pid);
}

TEST(ChildProcess, NothingOutsideTheTableIsEverSignalled) {
  // kill(0, ...) would hit this test's own process group, kill(-1, ...) every
  // process of the user: neither may happen.
  EXPECT_EQ(-1, os_ChildKill(0, 0));
  EXPECT_EQ(-1, os_ChildKill(-1, 0));
  EXPECT_EQ(-1, os_ChildKill(getpid(), 0));
  EXPECT_EQ(-1, os_ChildWait(getpid(), 0, nullptr));
}

TEST(ChildProcess, MissingProgramIsAnError) {
  char *argv[] = {const_cast<char *>("/nonexistent/program"), nullptr};
  OsSpawnRequest req = {argv[0], argv, nullptr, nullptr, nullptr, 0};
  pid_t pid = 123;
  EXPECT_EQ(ENOENT, os_ChildSpawn(&req, &pid));
  EXPECT_EQ(0, pid);
}

TEST(ChildProcess, ProgramDirectoryIsThisProgramsDirectory) {
  char dir[4096];
  ASSERT_EQ(0, os_ProgramDirectory(dir, sizeof dir));
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  EXPECT_EQ(std::string(self).substr(0, std::string(self).rfind('/')), dir);
  char tiny[4];
  EXPECT_EQ(-1, os_ProgramDirectory(tiny, sizeof tiny));
}

}  // namespace
