// Every program answers --help with its usage and --version with its name and
// the product version, on the standard output and with exit status 0, without
// starting anything: the agent's programs, the console and tools, the control
// panel (before it opens a window), the precompiler (whose first plain word is
// otherwise an input file) and the home maker, in the source tree and installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "product_version.h"
#include "test_env.h"
#include "test_process.h"

namespace {

struct Program {
  std::string path;
  std::string usage;  // the start of its usage line
};

// The programs a user runs; the control panel when it is built (Qt found).
std::vector<Program> programs() {
  std::vector<Program> all = {
      {zt::bin_dir() + "/zulmaragent", "usage: ZULMAR_HOME=DIR zulmaragent"},
      {zt::bin_dir() + "/tolvexc", "usage: tolvexc"},
      {zt::bin_dir() + "/tolvexf", "usage: tolvexf"},
      {zt::bin_dir() + "/tolvexj", "usage: tolvexj"},
      {zt::bin_dir() + "/tolvexr", "usage: tolvexr"},
      {zt::bin_dir() + "/zulconsole", "usage: zulconsole"},
      {zt::bin_dir() + "/kazc", "usage: kazc"},
      {zt::bin_dir() + "/zuldbadm", "usage: zuldbadm"},
      {zt::bin_dir() + "/zulpgdict", "usage: zulpgdict"},
      {zt::bin_dir() + "/nnresolve", "usage: nnresolve"},
      {zt::source_dir() + "/scripts/mkhome", "usage: mkhome"},
      // the home maker as the package installs it, under its installed name
      {(std::filesystem::path(zt::bin_dir()).parent_path() / "dist/zulmkhome").string(),
       "usage: zulmkhome"},
  };
  if (std::filesystem::exists(zt::bin_dir() + "/ctlpanel"))
    all.push_back({zt::bin_dir() + "/ctlpanel", "usage: ctlpanel"});
  return all;
}

// No home and no display: --help and --version must need neither (nor create a home).
std::map<std::string, std::string> bare_env(const zt::TempDir &scratch) {
  return {{"ZULMAR_HOME", scratch / "nohome"},
          {"XKP_ADMIN", ""},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""},
          {"QT_QPA_PLATFORM", ""}};
}

TEST(ProgramHelp, EveryProgramAnswersHelpWithItsUsage) {
  zt::TempDir scratch;
  for (const Program &p : programs()) {
    for (const char *word : {"--help", "-h"}) {
      zt::Child child({p.path, word}, bare_env(scratch), scratch.path());
      EXPECT_EQ(0, zt::run_to_end(child, 30)) << p.path << " " << word << ": " << child.err();
      EXPECT_EQ(0u, child.out().find(p.usage)) << p.path << " " << word << ": " << child.out();
      EXPECT_EQ("", child.err()) << p.path << " " << word;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "nohome"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "-h")) << "mkhome took -h for a directory";
}

// Every program's --version names it and carries the one product version the
// build was configured with (the home maker reads it from the source tree).
TEST(ProgramHelp, EveryProgramAnswersVersionWithTheProductVersion) {
  zt::TempDir scratch;
  for (const Program &p : programs()) {
    const std::string name = std::filesystem::path(p.path).filename();
    zt::Child child({p.path, "--version"}, bare_env(scratch), scratch.path());
    EXPECT_EQ(0, zt::run_to_end(child, 30)) << p.path << ": " << child.err();
    EXPECT_EQ(name + " (Zulmar) " ZULMAR_VERSION_TEXT "\n", child.out()) << p.path;
    EXPECT_EQ("", child.err()) << p.path;
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "nohome"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "--version"))
      << "mkhome took --version for a directory";
}

}  // namespace
