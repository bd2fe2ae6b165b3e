// The precompiler under its allocator's fault injection plan: each block the
// allocator takes from the system during a clean run is refused in turn, in
// a run of its own (a forked child, so a crash shows as one). Nothing
// crashes; a run either fails and says so, leaving no generated file and no
// temporary one behind, or it gets by and writes exactly the clean output.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KZ_SWEEP_LSAN 1
#endif

#include "kz_driver.h"
#include "kz_faults.h"
#include "kz_test_support.h"
#include "test_env.h"

namespace {

const char kProgram[] =
    "#include <sqlca.h>\n"
    "#define LIMIT 10\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  VARCHAR name[20];\n"
    "  int total;\n"
    "  int ticket;\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "int main(void) {\n"
    "  EXEC SQL WHENEVER SQLERROR GOTO failed;\n"
    "  EXEC SQL SELECT rider, labour INTO :name, :total FROM repair WHERE ticket = :ticket;\n"
    "  EXEC SQL UPDATE repair SET labour = labour * 1.1 WHERE ticket = 7;\n"
    "  EXEC SQL COMMIT WORK RELEASE;\n"
    "  return total > LIMIT;\n"
    "failed:\n"
    "  EXEC SQL ROLLBACK WORK RELEASE;\n"
    "  return 1;\n"
    "}\n";

struct Outcome {
  int status = -1;      // exit status; -1 when the run ended by a signal
  std::string out;      // what it wrote on the standard output and error
  unsigned points = 0;  // system allocations it counted
};

class KazcFaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::write_file(home_ / "kaz22/kmscfg.cfg", "");
    zt::write_file(work_ / "inc/sqlca.h", "struct sqlca { long sqlcode; } sqlca;\n");
    zt::write_file(work_ / "prog.pc", kProgram);
  }

  // kazc on prog.pc in a child with system allocation `at` refused (0: none).
  Outcome Precompile(unsigned at) {
    std::filesystem::remove(work_ / "prog.c");
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
      dup2(pipefd[1], 1);
      dup2(pipefd[1], 2);
      close(pipefd[0]);
      if (chdir(work_.path().c_str()) != 0) _exit(99);
      setenv("ZULMAR_HOME", home_.path().c_str(), 1);
      setenv("ZULMAR_MESSAGES", kzt::source_messages().c_str(), 1);
      setenv("ZULMAR_LANG", "en_US.US7ASCII", 1);
      std::vector<std::string> args = {"kazc", "prog", "include=inc", "parse=partial"};
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
#ifdef KZ_SWEEP_LSAN
      __lsan_disable();
#endif
      kzfis_SetFaults(at);
      int rc = kazc_main(static_cast<int>(args.size()), argv.data());
      std::ofstream(work_ / "points") << kzfic_Allocations();
      std::fflush(nullptr);
      _exit(rc);
    }
    close(pipefd[1]);
    Outcome r;
    char buf[4096];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
      r.out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream(work_ / "points") >> r.points;
    return r;
  }

  // What a run said after its banner and the configuration file's line.
  static std::string Said(const std::string &out) {
    std::string said;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line.rfind("Kaz*C/C++", 0) != 0 &&
          line.rfind("System default option", 0) != 0)
        said += line + "\n";
    return said;
  }

  // Generated C without its unit's stamp (the sqlctx value differs from run to run).
  static std::string Unstamped(const std::string &c) {
    return std::regex_replace(c, std::regex("sqlctx = [0-9]+"), "sqlctx = N");
  }

  // The files of the work directory other than the input and its headers.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(work_.path())) {
      std::string name = e.path().filename();
      if (name != "prog.pc" && name != "inc" && name != "points" && name != "prog.c")
        names.push_back(name);
    }
    return names;
  }

  zt::TempDir home_;
  zt::TempDir work_;
};

TEST_F(KazcFaultSweep, EveryRefusedAllocationFailsTheRunCleanlyOrIsBorne) {
  Outcome clean = Precompile(0);
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::string generated = zt::read_file(work_ / "prog.c");
  ASSERT_FALSE(generated.empty());
  ASSERT_GT(clean.points, 1u) << "the run takes no memory through the allocator";
  const std::vector<std::string> clean_leftovers = Leftovers();
  // Every point of a small run; a run with many more is sampled evenly, so the sweep stays short.
  const unsigned stride = clean.points > 150 ? clean.points / 150 + 1 : 1;
  for (unsigned at = 1; at <= clean.points; at += stride) {
    SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(clean.points));
    Outcome r = Precompile(at);
    ASSERT_NE(r.status, -1) << "the run crashed:\n" << r.out;
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("runtime error"), std::string::npos) << r.out;
    if (r.status != 0) {
      EXPECT_FALSE(Said(r.out).empty()) << "a failed run that says nothing";
      EXPECT_FALSE(std::filesystem::exists(work_ / "prog.c")) << "a failed run left its output";
    } else {
      EXPECT_EQ(Unstamped(zt::read_file(work_ / "prog.c")), Unstamped(generated))
          << "a run that got by wrote other output";
    }
    EXPECT_EQ(Leftovers(), clean_leftovers);
  }
}

}  // namespace
