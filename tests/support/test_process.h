// Real child processes for end-to-end tests: started with an argument vector
// and an environment, standard output and error captured into files, waited
// for with a bound.
#ifndef ZULMAR_TEST_PROCESS_H
#define ZULMAR_TEST_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_env.h"

extern char **environ;

namespace zt {

class Child {
 public:
  // Starts argv[0] with argv; env entries override (empty value = unset).
  Child(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
        const std::string &outdir)
      : out_(outdir + "/stdout." + std::to_string(counter()++)),
        err_(outdir + "/stderr." + std::to_string(counter()++)) {
    std::map<std::string, std::string> full;
    for (char **e = environ; *e; e++) {
      std::string kv(*e);
      size_t eq = kv.find('=');
      if (eq != std::string::npos) full[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto &[k, v] : env) {
      if (v.empty()) full.erase(k);
      else full[k] = v;
    }
    std::vector<std::string> envs;
    for (const auto &[k, v] : full) envs.push_back(k + "=" + v);
    std::vector<char *> cargv, cenv;
    for (const auto &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto &e : envs) cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, cargv[0], &fa, &attr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  ~Child() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  void signal(int sig) {
    if (pid_ > 0 && !done_) kill(pid_, sig);
  }
  // Waits up to seconds for the process to end; true when it has.
  bool wait(double seconds) {
    if (done_) return true;
    if (pid_ <= 0) return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The child's process descriptor turns readable when it ends, so the
    // wait ends then and not at the next look (benchmarks time children
    // with it); without one, a look every 20 ms.
    const int pidfd = int(syscall(SYS_pidfd_open, pid_, 0));
    for (;;) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        done_ = true;
        status_ = st;
        if (pidfd >= 0) close(pidfd);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() < 0) {
        if (pidfd >= 0) close(pidfd);
        return false;
      }
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        poll(&p, 1, int(std::min<long long>(left.count() + 1, 20000)));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  bool exited() const { return done_ && WIFEXITED(status_); }
  int exit_code() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  int term_signal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
  std::string out() const { return read_file(out_); }
  // The file the standard output goes to, for a reader that takes it as it grows.
  const std::string &out_path() const { return out_; }
  std::string err() const { return read_file(err_); }

 private:
  static int &counter() {
    static int n = 0;
    return n;
  }
  std::string out_, err_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = 0;
};

// Polls cond every 20 ms for up to seconds; true as soon as it holds.
inline bool eventually(double seconds, const std::function<bool()> &cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Runs a command to its end (bounded); returns the finished child.
inline int run_to_end(Child &c, double seconds = 60) {
  if (!c.wait(seconds)) {
    c.signal(SIGKILL);
    c.wait(5);
    return -1;
  }
  return c.exit_code();
}

}  // namespace zt

#endif
