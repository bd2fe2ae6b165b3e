// A child process of a hostile account for the attack tests: forked, its
// rights dropped to the account, then doing what its body does (bounded in
// time by the body itself) and telling the test what it did as text on a
// pipe. Killed when the object dies.
#ifndef ZULMAR_HOSTILE_CHILD_H
#define ZULMAR_HOSTILE_CHILD_H

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace zt {

class HostileChild {
 public:
  // body(out) runs in the child under uid and gid, writing what it tells to
  // out; a child that cannot take the account's rights says "FAILED\n".
  template <typename Body>
  HostileChild(uid_t uid, gid_t gid, Body body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || getuid() != uid)
        say(fds[1], "FAILED\n");
      else body(fds[1]);
      _exit(0);
    }
    close(fds[1]);
    from_ = fds[0];
  }
  ~HostileChild() {
    end();
    if (from_ >= 0) close(from_);
  }
  HostileChild(const HostileChild &) = delete;
  HostileChild &operator=(const HostileChild &) = delete;

  pid_t pid() const { return pid_; }
  // Everything the child has told so far.
  const std::string &told() const { return told_; }
  // Reads what the child tells next, waiting up to seconds; false at its end or when it said nothing.
  bool take(int seconds) { return take_ms(seconds * 1000); }
  // Waits up to seconds until the child has told text; false when it has not.
  bool said(const std::string &text, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (told_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      until - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0 || !take_ms(int(left))) return false;
    }
    return true;
  }
  // Reads everything the child tells until its end, and reaps it.
  void wait_end() {
    while (take(30)) {
    }
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Kills the child (when it still runs) and reaps it.
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Writes the whole of text to fd (the child's side of the pipe).
  static void say(int fd, const std::string &text) {
    for (size_t off = 0; off < text.size();) {
      ssize_t n = write(fd, text.data() + off, text.size() - off);
      if (n <= 0) return;
      off += size_t(n);
    }
  }

 private:
  bool take_ms(int ms) {
    pollfd p{from_, POLLIN, 0};
    if (from_ < 0 || poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(from_, buf, sizeof buf);
    if (n <= 0) return false;
    told_.append(buf, size_t(n));
    return true;
  }

  pid_t pid_ = -1;
  int from_ = -1;
  std::string told_;
};

}  // namespace zt

#endif
