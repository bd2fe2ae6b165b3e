// Helpers shared by test programs: temporary directories, environment
// variables set for the duration of a test, and paths of the build.
#ifndef ZULMAR_TEST_ENV_H
#define ZULMAR_TEST_ENV_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZT_BIN_DIR
#define ZT_BIN_DIR ""
#endif
#ifndef ZT_SOURCE_DIR
#define ZT_SOURCE_DIR ""
#endif
#ifndef ZT_TMP_DIR
#define ZT_TMP_DIR "/tmp"
#endif

namespace zt {

// A build path: the environment variable when set, else the build's own.
inline std::string build_path(const char *var, const char *fallback) {
  const char *v = std::getenv(var);
  return v && *v ? v : fallback;
}

// Whether every directory from "/" down to path (which exists) is owned by
// root or this process's account and writable by no other: the only places
// the agent takes a key or password file from.
inline bool private_way(const std::string &path) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::canonical(path, ec);
  if (ec) return false;
  for (;; at = at.parent_path()) {
    struct stat st;
    if (stat(at.c_str(), &st) != 0) return false;
    if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return false;
    if (at == at.root_path()) return true;
  }
}

// Scratch space of the test build (or ZULMAR_TEST_TMP). Tests keep keys and
// password files there, which the agent takes only where no other account
// may write a directory on the way: a build below /tmp (anyone may write it)
// gets a directory of this account's own instead, /var/lib/zulmar-test as
// root and ~/.zulmar-test otherwise, as reachable as the build's.
inline std::string tmp_base() {
  static const std::string base = [] {
    std::string wanted = build_path("ZULMAR_TEST_TMP", ZT_TMP_DIR);
    std::error_code ec;
    std::filesystem::create_directories(wanted, ec);
    if (private_way(wanted)) return wanted;
    const char *home = std::getenv("HOME");
    std::string own = geteuid() == 0 || !home || !*home ? std::string("/var/lib/zulmar-test")
                                                        : std::string(home) + "/.zulmar-test";
    std::filesystem::create_directories(own, ec);
    chmod(own.c_str(), 0755);
    return own;
  }();
  return base;
}

// A fresh directory removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = tmp_base() + "/zt.XXXXXX";
    std::filesystem::create_directories(std::filesystem::path(tmpl).parent_path());
    char *p = mkdtemp(tmpl.data());
    if (p) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Sets an environment variable and restores the old value on destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::optional<std::string> &value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline void write_file(const std::string &path, const std::string &text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Directory of the built programs, and the source tree.
inline std::string bin_dir() { return build_path("ZULMAR_BIN_DIR", ZT_BIN_DIR); }
inline std::string source_dir() { return build_path("ZULMAR_SOURCE_DIR", ZT_SOURCE_DIR); }

// True when every directory above path lets other accounts pass and path runs
// (or, for a directory, lets them pass) for them.
inline bool reachable_by_others(const std::string &path) {
  namespace fs = std::filesystem;
  struct stat st;
  for (fs::path p = fs::path(path).parent_path(); !p.empty(); p = p.parent_path()) {
    if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (p == p.root_path()) break;
  }
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXOTH);
}

// Why a root test whose other account must reach path cannot run here, or ""
// when it can. A tree in a directory closed to other accounts (a clone under
// /root or a mktemp -d folder) is out of their reach; scripts/test then runs
// the root tests from a reachable copy (ZULMAR_BIN_DIR, ZULMAR_SOURCE_DIR,
// ZULMAR_TEST_TMP), which plain ctest does not make.
inline std::string closed_to_others(const std::string &path) {
  if (reachable_by_others(path)) return "";
  return path +
         " cannot be reached by other accounts (a directory above it is closed to them): "
         "run the root tests with scripts/test, which copies what they need where other "
         "accounts reach it, see DEVELOPING.md";
}

// True when a TCP port of 127.0.0.1 can be bound now.
inline bool loopback_port_free(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Two loopback ports, port and port + 1, for one agent's (or server's)
// addresses: free now, and below the kernel's ephemeral range (32768 up), so
// the outgoing connections of tests running beside it cannot take them. The
// search starts at a place of the process's own, so tests started together
// try different pairs first.
inline int loopback_port_pair() {
  constexpr int kFirst = 20000, kPairs = 6000;
  const int start = static_cast<int>(getpid() % kPairs);
  for (int i = 0; i < kPairs; i++) {
    int port = kFirst + ((start + i) % kPairs) * 2;
    if (loopback_port_free(port) && loopback_port_free(port + 1)) return port;
  }
  return kFirst + start * 2;
}

}  // namespace zt

#endif
