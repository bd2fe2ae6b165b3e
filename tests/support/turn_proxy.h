// A loopback TCP proxy that counts the exchanges of each connection it
// carries: how many times the caller sent something after the called side
// had answered (its first bytes count as the first). A caller that waits for
// an answer before it sends on makes one exchange per wait; bytes a caller
// sends without waiting, in one write, stay in one exchange. The called side
// is a loopback TCP port or a Unix socket.
#ifndef ZT_TURN_PROXY_H
#define ZT_TURN_PROXY_H

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zt {

class TurnProxy {
 public:
  // Listens on 127.0.0.1 at a port of the kernel's choice (port() is 0 when
  // it cannot) and carries every connection to 127.0.0.1:target_port.
  explicit TurnProxy(int target_port) : target_(target_port) { start(); }
  // The same, carrying every connection to the Unix socket at target_path.
  explicit TurnProxy(const std::string &target_path) : target_(0), target_path_(target_path) {
    start();
  }
  ~TurnProxy() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto &t : carriers_) t.join();
  }
  TurnProxy(const TurnProxy &) = delete;
  TurnProxy &operator=(const TurnProxy &) = delete;

  int port() const { return port_; }
  std::string address() const {
    return "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port_) + "))";
  }

  // The exchanges of every connection that has ended, in the order they
  // ended, once at least count have (within seconds; fewer when not).
  std::vector<int> ended(size_t count, int seconds = 30) {
    std::unique_lock<std::mutex> hold(lock_);
    ended_cv_.wait_for(hold, std::chrono::seconds(seconds), [&] { return ended_.size() >= count; });
    return ended_;
  }
  void forget() {
    std::lock_guard<std::mutex> hold(lock_);
    ended_.clear();
  }

 private:
  void start() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = loopback(0);
    socklen_t len = sizeof sa;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
      return;
    port_ = ntohs(sa.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // A connection to the called side; -1 when it cannot be made.
  int connect_target() {
    if (target_path_.empty()) {
      int called = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa = loopback(target_);
      if (connect(called, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) return called;
      close(called);
      return -1;
    }
    sockaddr_un su{};
    su.sun_family = AF_UNIX;
    if (target_path_.size() >= sizeof su.sun_path) return -1;
    target_path_.copy(su.sun_path, target_path_.size());
    int called = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(called, reinterpret_cast<sockaddr *>(&su), sizeof su) == 0) return called;
    close(called);
    return -1;
  }

  static sockaddr_in loopback(int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    return sa;
  }

  void accept_loop() {
    while (!stop_) {
      int caller = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (caller < 0) continue;
      int called = connect_target();
      if (called < 0) {
        close(caller);
        continue;
      }
      carriers_.emplace_back([this, caller, called] { carry(caller, called); });
    }
  }

  // Moves bytes both ways until either side closes, counting the caller's turns.
  void carry(int caller, int called) {
    int turns = 0;
    bool answered = true; /* the called side spoke since the caller last did */
    char buf[65536];
    for (bool open = true; open && !stop_;) {
      pollfd p[2] = {{caller, POLLIN, 0}, {called, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2 && open; i++) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n <= 0) {
          open = false;
          break;
        }
        if (i == 0 && answered) turns++;
        answered = i == 1;
        for (ssize_t off = 0; off < n;) {
          ssize_t w = write(p[1 - i].fd, buf + off, size_t(n - off));
          if (w <= 0) {
            open = false;
            break;
          }
          off += w;
        }
      }
    }
    close(caller);
    close(called);
    std::lock_guard<std::mutex> hold(lock_);
    ended_.push_back(turns);
    ended_cv_.notify_all();
  }

  int target_;
  std::string target_path_; /* a Unix socket to carry to, in place of target_ */
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> carriers_;
  std::mutex lock_;
  std::condition_variable ended_cv_;
  std::vector<int> ended_;
};

}  // namespace zt

#endif  // ZT_TURN_PROXY_H
