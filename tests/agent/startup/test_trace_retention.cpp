// Trace files kept within qta.trace_keep (per kind) and qta.trace_keep_days:
// the oldest of each kind go, a running process's file and any other name
// stay, and without the settings nothing is removed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "agent_context.h"
#include "agent_trace.h"
#include "test_env.h"
#include "trace_retention.h"
#include "wlnt.h"

namespace {

namespace fs = std::filesystem;

// A process id that does not run now (a child that has been reaped).
pid_t ended_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

class TraceRetention : public ::testing::Test {
 protected:
  // Makes name in the trace directory, last changed age seconds before now_.
  void File(const std::string &name, long age) {
    std::string path = dir_ / name;
    zt::write_file(path, "trace\n");
    struct timeval tv[2] = {{now_ - age, 0}, {now_ - age, 0}};
    utimes(path.c_str(), tv);
  }
  std::set<std::string> Left() {
    std::set<std::string> out;
    for (const auto &e : fs::directory_iterator(dir_.path())) out.insert(e.path().filename());
    return out;
  }
  // Prunes with these settings; the number of files removed.
  int Prune(const std::vector<std::string> &settings) {
    std::vector<std::string> words = {"qta.trace_directory=" + dir_.path(), "qta.trace_level=0"};
    words.insert(words.end(), settings.begin(), settings.end());
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    AgentContext ctx{};
    char err[512] = "";
    EXPECT_EQ(0, qtaxnli_InitNl(&ctx.nl, static_cast<int>(words.size()), argv.data(), "tolvex", 1, err)) << err;
    int n = qtaxtrr_PruneTraces(&ctx, now_);
    nlstdstp(ctx.nl);
    return n;
  }

  zt::TempDir dir_, home_;
  zt::ScopedEnv env_{"ZULMAR_HOME", home_.path()};
  zt::ScopedEnv admin_{"XKP_ADMIN", std::nullopt};
  zt::ScopedEnv messages_{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  time_t now_ = time(nullptr);
};

TEST_F(TraceRetention, OldestOfEachKindGoButRunningProcessesAndOtherNamesStay) {
  const std::string a = std::to_string(ended_pid()), b = std::to_string(ended_pid()),
                    c = std::to_string(ended_pid()), d = std::to_string(ended_pid());
  const std::string alive = std::to_string(getppid());  // runs for the whole test
  File("tolvexj_" + a + ".trc", 40);
  File("tolvexj_" + b + ".trc", 30);
  File("tolvexj_" + c + "_1.trc", 20);
  File("tolvexj_" + d + ".trc", 10);
  File("tolvexj_" + alive + ".trc", 50);  // the oldest, but its process runs
  File("tolvexf_" + a + ".trc", 100);      // another kind: counted apart
  File("notes.txt", 1000);
  File("tolvex.trc", 1000);                // no pid: not one of a process's files
  fs::create_symlink("/etc/passwd", dir_ / ("tolvexj_" + b + "_9.trc"));

  // Nothing without the settings.
  EXPECT_EQ(0, Prune({}));
  EXPECT_EQ(9u, Left().size());

  EXPECT_EQ(2, Prune({"qta.trace_keep=2"}));
  std::set<std::string> left = Left();
  EXPECT_EQ(0u, left.count("tolvexj_" + a + ".trc"));
  EXPECT_EQ(0u, left.count("tolvexj_" + b + ".trc"));
  for (const std::string &kept : {"tolvexj_" + c + "_1.trc", "tolvexj_" + d + ".trc", "tolvexj_" + alive + ".trc",
                                  "tolvexf_" + a + ".trc", std::string("notes.txt"), std::string("tolvex.trc"),
                                  "tolvexj_" + b + "_9.trc"})
    EXPECT_EQ(1u, left.count(kept)) << kept;

  // By age: older than a day goes, whatever the count.
  File("tolvexj_" + a + ".trc", 2 * 86400);
  EXPECT_EQ(1, Prune({"qta.trace_keep_days=1"}));
  left = Left();
  EXPECT_EQ(0u, left.count("tolvexj_" + a + ".trc"));
  EXPECT_EQ(1u, left.count("tolvexf_" + a + ".trc")) << "100 s old: kept";
  EXPECT_EQ(1u, left.count("notes.txt"));
}

}  // namespace
