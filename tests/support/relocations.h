// The ways a directory holding queue files comes to another place than the
// one its files were written at, for tests that read it there: moved,
// copied with its files' modes and times (a backup restored elsewhere, the
// original still there), or first used through a symbolic link that has
// since been pointed at a copy, the directory itself then used by its own
// path.
#ifndef ZULMAR_RELOCATIONS_H
#define ZULMAR_RELOCATIONS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zt {

struct Relocation {
  const char *what;
  // Makes the directory "home" in t; gives the path it is used by first.
  std::function<std::string(const std::filesystem::path &t)> place;
  // Brings it to where it is used next; gives that path. "home" is still
  // in t afterwards unless it was moved.
  std::function<std::string(const std::filesystem::path &t)> relocate;
};

// Copies from to a new directory to as `cp -a` does.
inline void copy_keeping_modes(const std::filesystem::path &from, const std::filesystem::path &to) {
  std::string cmd = "cp -a '" + from.string() + "' '" + to.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

inline std::vector<Relocation> relocations() {
  namespace fs = std::filesystem;
  auto home = [](const fs::path &t) {
    fs::create_directory(t / "home");
    return (t / "home").string();
  };
  return {
      {"moved", home,
       [](const fs::path &t) {
         fs::rename(t / "home", t / "moved");
         return (t / "moved").string();
       }},
      {"copied as a backup restored elsewhere", home,
       [](const fs::path &t) {
         copy_keeping_modes(t / "home", t / "restored");
         return (t / "restored").string();
       }},
      {"first used through a symbolic link now pointing elsewhere",
       [home](const fs::path &t) {
         home(t);
         fs::create_directory_symlink(t / "home", t / "current");
         return (t / "current").string();
       },
       [](const fs::path &t) {
         copy_keeping_modes(t / "home", t / "next");
         fs::remove(t / "current");
         fs::create_directory_symlink(t / "next", t / "current");
         return (t / "home").string();
       }},
  };
}

}  // namespace zt

#endif
