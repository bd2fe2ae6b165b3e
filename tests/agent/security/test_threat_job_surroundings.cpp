// Threat: a job's process, running under another account, learns or uses
// what belongs to the agent: its environment (root's PATH, a console's key
// file, the agent's plumbing) or its open descriptors (its standard output
// and error, sockets, queue files).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "agent_context.h"
#include "agent_pipe.h"
#include "job_launch.h"
#include "subagent_service.h"
#include "test_env.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;

std::string self_name() {
  struct passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

class JobSurroundings : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "network/agent");
    fs::create_directories(home_ / "network/admin");
    zt::write_file(home_ / "network/admin/snmp.zul", getuid() == 0 ? "tolvex.allow_root_jobs = true\n" : "");
    int active = 0;
    ctx_.subagent = sqtsxcrt_CreateService(nullptr, "tolvex", 0, nullptr, &active);
    ASSERT_NE(nullptr, ctx_.subagent);
    ctx_.agent_dir = agent_dir_;
  }
  void TearDown() override {
    qtawjka_KillAllJobs(&ctx_);
    qtawsjp_SetJobProgram(nullptr);
    sqtsxfre_FreeService(ctx_.subagent);
  }

  zt::TempDir home_;
  zt::ScopedEnv env_{"ZULMAR_HOME", home_.path()};
  zt::ScopedEnv admin_{"XKP_ADMIN", std::nullopt};
  char agent_dir_[8] = "agent";
  AgentContext ctx_{};
};

// The job program starts with an environment made for it and with only its
// standard descriptors (the key's descriptor, which it reads and closes, aside):
// the agent's own variables, PATH and open files stay behind, even ones the
// agent left inheritable by mistake.
TEST_F(JobSurroundings, AJobStartsCleanWhateverTheAgentHolds) {
  std::string out = home_ / "seen";
  fs::create_directories(out);
  std::string program = home_ / "bin/tolvexj";
  zt::write_file(program, "#!/bin/sh\n"
                          "env > \"" + out + "/env\"\n"
                          "ls -l /proc/$$/fd > \"" + out + "/fds\"\n"
                          "ls -l /proc/$$/fd/1 | sed 's/.*-> //' > \"" + out + "/stdout\"\n"
                          "echo \"$TOLVEX_JOBKEY_FD\" > \"" + out + "/keyfd\"\n"
                          "exit 0\n");
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  qtawsjp_SetJobProgram(program.c_str());

  // What the agent holds: its PATH, a console's key, plumbing, and a
  // descriptor without close-on-exec.
  zt::ScopedEnv path{"PATH", std::string("/root/bin:") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  zt::ScopedEnv key{"ZULMAR_CONSOLE_KEY", "/root/.config/zulmar/consoles/root.key"};
  zt::ScopedEnv secret{"AGENT_DB_PASSWORD", "kelvor"};
  zt::ScopedEnv tz{"TZ", "UTC"};
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  PipeRecord pipe{};
  char a0[] = "zulmaragent";
  char *argv[] = {a0, nullptr};
  pipe.argc = 1;
  pipe.argv = argv;
  ctx_.pipe = &pipe;

  JobRunParams p;
  p.job_id = 5;
  p.scheduled_time = 1700000000;
  p.script = home_ / "network/agent/tcl5";
  p.account = self_name();
  p.owner = "ann";
  p.output_path = home_ / "network/agent/out5";
  int32_t handle = -1;
  pid_t pid = sqtatexe(&ctx_, p, &handle);
  ctx_.pipe = nullptr;
  close(leaked);
  ASSERT_GT(pid, 0);
  int state = 0;
  ASSERT_TRUE(zt::eventually(30, [&] { return qtawjx_JobExitState(handle, &state) == 1; }));
  EXPECT_EQ(SQTATE_JOB_COMPLETED, state);

  std::set<std::string> names;
  std::istringstream env(zt::read_file(out + "/env"));
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(env, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    names.insert(line.substr(0, eq));
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  struct passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(values["HOME"], pw->pw_dir);
  EXPECT_EQ(values["USER"], pw->pw_name);
  EXPECT_EQ(values["LOGNAME"], pw->pw_name);
  EXPECT_EQ(values["SHELL"], *pw->pw_shell ? pw->pw_shell : "/bin/sh");
  EXPECT_EQ(values["PATH"], "/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(values["ZULMAR_HOME"], home_.path());
  EXPECT_EQ(values["TZ"], "UTC");
  for (const char *gone : {"ZULMAR_CONSOLE_KEY", "AGENT_DB_PASSWORD", "TOLVEX_STOP_FD"})
    EXPECT_EQ(names.count(gone), 0u) << gone;
  // The shell itself adds PWD and the like; nothing beyond them and the above.
  std::set<std::string> allowed{"HOME", "USER", "LOGNAME", "SHELL", "PATH", "ZULMAR_HOME", "TZ",
                                "TOLVEX_JOBKEY_FD", "PWD", "SHLVL", "_", "OLDPWD"};
  for (const std::string &n : names)
    EXPECT_TRUE(allowed.count(n) || n.rfind("LC_", 0) == 0 || n == "LANG" || n == "LANGUAGE") << "inherited " << n;

  // Descriptors: 0-2 and the key's; never the leaked one.
  std::istringstream fds(zt::read_file(out + "/fds"));
  std::string key_fd = zt::read_file(out + "/keyfd");
  key_fd.erase(std::remove(key_fd.begin(), key_fd.end(), '\n'), key_fd.end());
  int extra = 0;
  for (std::string line; std::getline(fds, line);) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    std::string fd = line.substr(0, arrow);
    fd = fd.substr(fd.rfind(' ') + 1);
    // The shell keeps its script and saved descriptors at 10 and up; anything else was inherited.
    if (fd != "0" && fd != "1" && fd != "2" && fd != key_fd && std::stoi(fd) < 10) extra++;
  }
  EXPECT_EQ(extra, 0) << zt::read_file(out + "/fds");
  EXPECT_EQ(zt::read_file(out + "/stdout"), "/dev/null\n");
}

}  // namespace
