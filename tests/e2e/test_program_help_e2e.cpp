// Every program answers --help with its usage on the standard output and exit
// status 0, without starting anything: the agent's programs, the console and
// tools, the precompiler (whose first plain word is otherwise an input file)
// and the home maker.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_env.h"
#include "test_process.h"

namespace {

TEST(ProgramHelp, EveryProgramAnswersHelpWithItsUsage) {
  zt::TempDir scratch;
  struct Case {
    std::string program;  // path
    std::string usage;    // the start of its usage line
  } cases[] = {
      {zt::bin_dir() + "/zulmaragent", "usage: ZULMAR_HOME=DIR zulmaragent"},
      {zt::bin_dir() + "/tolvexc", "usage: tolvexc"},
      {zt::bin_dir() + "/tolvexf", "usage: tolvexf"},
      {zt::bin_dir() + "/tolvexj", "usage: tolvexj"},
      {zt::bin_dir() + "/zulconsole", "usage: zulconsole"},
      {zt::bin_dir() + "/kazc", "usage: ZULMAR_HOME=DIR kazc"},
      {zt::bin_dir() + "/zuldbadm", "usage: zuldbadm"},
      {zt::bin_dir() + "/zulpgdict", "usage: zulpgdict"},
      {zt::bin_dir() + "/nnresolve", "usage: nnresolve"},
      {zt::source_dir() + "/scripts/mkhome", "usage: mkhome"},
  };
  // No home: --help must not need one (nor create one).
  std::map<std::string, std::string> env{{"ZULMAR_HOME", scratch / "nohome"}, {"XKP_ADMIN", ""}};
  for (const Case &c : cases) {
    for (const char *word : {"--help", "-h"}) {
      zt::Child child({c.program, word}, env, scratch.path());
      EXPECT_EQ(0, zt::run_to_end(child, 30)) << c.program << " " << word << ": " << child.err();
      EXPECT_EQ(0u, child.out().find(c.usage)) << c.program << " " << word << ": " << child.out();
      EXPECT_EQ("", child.err()) << c.program << " " << word;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "nohome"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "-h")) << "mkhome took -h for a directory";
}

}  // namespace
