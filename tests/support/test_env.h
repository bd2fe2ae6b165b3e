// Helpers shared by test programs: temporary directories, environment
// variables set for the duration of a test, and paths of the build.
#ifndef ZULMAR_TEST_ENV_H
#define ZULMAR_TEST_ENV_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace zt {

// A fresh directory removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir() {
    const char *base = std::getenv("ZULMAR_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zt.XXXXXX";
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
inline std::string bin_dir() {
  const char *b = std::getenv("ZULMAR_BIN_DIR");
  return b ? b : "";
}
inline std::string source_dir() {
  const char *s = std::getenv("ZULMAR_SOURCE_DIR");
  return s ? s : "";
}

}  // namespace zt

#endif
