// Job launch under the caller's own account with stand-in job programs: what
// the started program finds (its parameter file, the key on its descriptor,
// its environment), exit states, killing and reaping, and the refusals.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_context.h"
#include "caller_auth.h"
#include "job_launch.h"
#include "job_params.h"
#include "subagent_service.h"
#include "test_env.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;

// The caller's own account name.
std::string self_name() {
  struct passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "network/agent");
    fs::create_directories(home_ / "network/admin");
    // As root the caller's own account is uid 0: jobs may run as root here.
    zt::write_file(home_ / "network/admin/snmp.zul",
                   getuid() == 0 ? "tolvex.allow_root_jobs = true\n" : "");
    int active = 0;
    ctx_.subagent = sqtsxcrt_CreateService(nullptr, "tolvex", 0, nullptr, &active);
    ASSERT_NE(nullptr, ctx_.subagent);
    ctx_.agent_dir = agent_dir_;
    OsAccount me;
    ASSERT_EQ(0, os_AccountLookup(self_name().c_str(), &me)) << "no account of the caller";
    me_ = me.name;
  }
  void TearDown() override {
    qtawjka_KillAllJobs(&ctx_);
    qtawsjp_SetJobProgram(nullptr);
    sqtsxfre_FreeService(ctx_.subagent);
  }
  // A job program: a shell script run in place of tolvexj.
  void Program(const std::string &body) {
    std::string path = home_ / "bin/tolvexj";
    zt::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    qtawsjp_SetJobProgram(path.c_str());
  }
  JobRunParams Params(uint32_t job) {
    JobRunParams p;
    p.job_id = job;
    p.scheduled_time = 1700000000;
    p.script = home_ / "network/agent/tcl1";
    p.account = me_;
    p.owner = "ann";
    p.output_path = home_ / ("network/agent/out" + std::to_string(job));
    return p;
  }
  // Waits (bounded) for a job process to end; its exit state.
  int Finish(int32_t handle) {
    int state = 0;
    EXPECT_TRUE(zt::eventually(30, [&] { return qtawjx_JobExitState(handle, &state) == 1; }));
    return state;
  }
  std::string Param(pid_t pid) {
    std::string path;
    qtawjpp_JobParamPath(&ctx_, pid, &path);
    return path;
  }

  zt::TempDir home_;
  zt::ScopedEnv env_{"ZULMAR_HOME", home_.path()};
  zt::ScopedEnv admin_{"XKP_ADMIN", std::nullopt};
  char agent_dir_[8] = "agent";
  AgentContext ctx_{};
  std::string me_;
};

// The job program finds its parameter file under its own pid, readable with
// the key on its inherited descriptor, and nothing of the agent's plumbing.
TEST_F(Launch, JobProgramGetsItsFileKeyAndEnvironment) {
  std::string out = home_ / "seen";
  fs::create_directories(out);
  Program("p=\"$ZULMAR_HOME/network/agent/jparam/$$\"\n"
          "cp \"$p\" \"" + out + "/param\"\n"
          "stat -c %a \"$p\" > \"" + out + "/mode\"\n"
          "stat -c %a \"$(dirname \"$p\")\" > \"" + out + "/dirmode\"\n"
          "head -c " + std::to_string(JOBP_KEY_RECORD_SIZE) + " <&$TOLVEX_JOBKEY_FD > \"" + out + "/key\"\n"
          "env | grep -c '^TOLVEX_KEY_FD=\\|^TOLVEX_IPC_FD=\\|^TOLVEX_STOP_FD=' > \"" + out +
          "/plumbing\"\n"
          "echo \"$@\" > \"" + out + "/args\"\n"
          "exit 0\n");
  PipeRecord pipe{};
  char a0[] = "zulmaragent", a1[] = "password=secret99", a2[] = "qta.trace_level=0";
  char *argv[] = {a0, a1, a2, nullptr};
  pipe.argc = 3;
  pipe.argv = argv;
  ctx_.pipe = &pipe;
  setenv("TOLVEX_STOP_FD", "9", 1);

  JobRunParams p = Params(11);
  ctx_.has_agent_secret = 1;
  for (size_t i = 0; i < sizeof ctx_.agent_secret; i++) ctx_.agent_secret[i] = static_cast<unsigned char>(i * 3);
  int32_t handle = -1;
  pid_t pid = sqtatexe(&ctx_, p, &handle);
  unsetenv("TOLVEX_STOP_FD");
  ctx_.pipe = nullptr;
  ASSERT_GT(pid, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(SQTATE_JOB_COMPLETED, Finish(handle));

  EXPECT_EQ("600\n", zt::read_file(out + "/mode"));
  EXPECT_EQ("711\n", zt::read_file(out + "/dirmode"));
  EXPECT_EQ("0\n", zt::read_file(out + "/plumbing"));
  EXPECT_EQ("qta.trace_level=0\n", zt::read_file(out + "/args"));  // no queue-key option
  EXPECT_TRUE(fs::exists(p.output_path));
  // The copied file reads back with the handed-over key.
  std::string key_rec = zt::read_file(out + "/key");
  ASSERT_EQ(static_cast<size_t>(JOBP_KEY_RECORD_SIZE), key_rec.size());
  JobParamKey key;
  int kp[2];
  ASSERT_EQ(0, pipe2(kp, 0));
  ASSERT_EQ(JOBP_KEY_RECORD_SIZE, write(kp[1], key_rec.data(), key_rec.size()));
  close(kp[1]);
  setenv(JOBP_KEY_FD_ENV, std::to_string(kp[0]).c_str(), 1);
  ASSERT_EQ(1, qtawijk_InheritedJobKey(&key));
  // The run's report key is the one the agent makes again from the job id and the pid.
  unsigned char report_key[32];
  qtaujrk_JobReportKey(ctx_.agent_secret, 11, static_cast<uint32_t>(pid), report_key);
  EXPECT_EQ(0, std::memcmp(report_key, key.report_key, sizeof report_key));
  fs::copy_file(out + "/param", Param(1));
  std::vector<unsigned char> buf;
  ASSERT_EQ(JOBP_OK, ReadJobParameters(&ctx_, &key, 1, &buf));
  JobRunParams back;
  ASSERT_EQ(JOBP_OK, qtawufa_UnflattenRecord(buf.data(), buf.size(), &back));
  EXPECT_EQ(11u, back.job_id);
  EXPECT_EQ(me_, back.account);
  EXPECT_EQ(p.output_path, back.output_path);

  // Reaping removes the parameter file that the program left.
  EXPECT_TRUE(fs::exists(Param(pid)));
  qtawjrp_ReapJobs(&ctx_);
  EXPECT_FALSE(fs::exists(Param(pid)));
}

// Only a clean exit with code 0 completes a run; an exit code or a signal fails it.
TEST_F(Launch, ExitStates) {
  struct Case {
    const char *body;
    int state;
  } cases[] = {
      {"exit 0\n", SQTATE_JOB_COMPLETED},
      {"exit 3\n", SQTATE_JOB_FAILED},
      {"kill -KILL $$\n", SQTATE_JOB_FAILED},
      {"kill -TERM $$\n", SQTATE_JOB_FAILED},
  };
  uint32_t job = 20;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    Program(c.body);
    int32_t handle = -1;
    ASSERT_GT(sqtatexe(&ctx_, Params(++job), &handle), 0);
    EXPECT_EQ(c.state, Finish(handle));
    int again = 0;
    EXPECT_EQ(1, qtawjx_JobExitState(handle, &again));  // asked twice, same answer
    EXPECT_EQ(c.state, again);
  }
  int state = 0;
  EXPECT_EQ(1, qtawjx_JobExitState(987654, &state));
  EXPECT_EQ(SQTATE_JOB_FAILED, state);
  EXPECT_EQ(1, qtawjx_JobExitState(-1, &state));
}

TEST_F(Launch, KillJobEndsItsProcessGroupAndReaps) {
  std::string gc = home_ / "grandchild";
  Program("trap '' TERM\nsleep 600 &\necho $! > \"" + gc + "\"\nwait\n");
  int32_t handle = -1;
  pid_t pid = sqtatexe(&ctx_, Params(30), &handle);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(zt::eventually(20, [&] { return zt::read_file(gc).size() > 1; }));
  int state = 0;
  EXPECT_EQ(-1, qtawjx_JobExitState(handle, &state));
  EXPECT_EQ(0, qtawjk_KillJob(handle));
  EXPECT_EQ(1, qtawjx_JobExitState(handle, &state));
  EXPECT_EQ(SQTATE_JOB_FAILED, state);
  pid_t grandchild = std::stoi(zt::read_file(gc));
  EXPECT_TRUE(zt::eventually(20, [&] {
    std::string stat = zt::read_file("/proc/" + std::to_string(grandchild) + "/stat");
    size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat[paren + 2] == 'Z');
  }));
}

// A job cancelled from another process is killed by pid only when it runs the
// job program, and its parent reaps it although no job asks about it.
TEST_F(Launch, CancelledJobIsKilledByPidAndReapedWithoutBeingAsked) {
  fs::create_directories(home_ / "bin");
  std::string sleeper = home_ / "bin/tolvexj";
  fs::copy_file("/bin/sleep", sleeper);
  qtawsjp_SetJobProgram(sleeper.c_str());
  PipeRecord pipe{};
  char a0[] = "zulmaragent", a1[] = "600";
  char *argv[] = {a0, a1, nullptr};
  pipe.argc = 2;
  pipe.argv = argv;
  ctx_.pipe = &pipe;
  int32_t handle = -1;
  pid_t pid = sqtatexe(&ctx_, Params(40), &handle);
  ctx_.pipe = nullptr;
  ASSERT_GT(pid, 0);

  // A process that is not a job program is left alone.
  zt::TempDir scratch;
  zt::Child other({"/bin/sleep", "600"}, {}, scratch.path());
  ASSERT_TRUE(other.started());
  EXPECT_EQ(-1, qtawkjp_KillJobByPid(other.pid(), 100));
  EXPECT_EQ(-1, qtawkjp_KillJobByPid(1, 100));
  EXPECT_EQ(-1, qtawkjp_KillJobByPid(0, 100));

  EXPECT_EQ(0, qtawkjp_KillJobByPid(pid, 2000));
  EXPECT_TRUE(zt::eventually(20, [&] {
    qtawjrp_ReapJobs(&ctx_);
    return !fs::exists("/proc/" + std::to_string(pid));
  })) << "the cancelled job process was not reaped";
  EXPECT_FALSE(fs::exists(Param(pid)));
}

// Within a start pass each start is only begun: its child is forked and held
// until the starts are finished together. Each job program then finds its
// own parameter file; a start whose files cannot be written fails alone with
// its reason and leaves nothing; a start nobody asks about runs on as started
// once the pass ends.
TEST_F(Launch, StartsOfAPassAreFinishedTogetherAndFailEachOnItsOwn) {
  Program(
      "test -s \"$ZULMAR_HOME/network/agent/jparam/$$\" || exit 7\n"
      "touch \"$ZULMAR_HOME/ran.$$\"\nexit 0\n");
  auto ran = [&](pid_t pid) { return fs::exists(home_ / ("ran." + std::to_string(pid))); };
  qtawbsp_BeginStartPass(&ctx_);
  constexpr int kStarts = 3, kUnwritable = 1;
  pid_t pid[kStarts];
  int32_t handle[kStarts];
  for (int i = 0; i < kStarts; i++) {
    JobRunParams p = Params(70 + i);
    if (i == kUnwritable) p.output_path = home_ / "no-such-dir/out";
    pid[i] = sqtatexe(&ctx_, p, &handle[i]);
    ASSERT_GT(pid[i], 0);
    ASSERT_GT(handle[i], 0);
  }
  for (int i = 0; i < kStarts; i++) EXPECT_FALSE(ran(pid[i]));  // held until finished
  for (int i = 0; i < kStarts; i++) {
    std::string why;
    EXPECT_EQ(i == kUnwritable ? 1 : 0, qtawfs_FinishStart(&ctx_, handle[i], &why));
    EXPECT_EQ(i == kUnwritable
                  ? "the job's output file could not be made: cannot create " +
                        std::string(home_ / "no-such-dir/out") + ": No such file or directory"
                  : "",
              why);
  }
  for (int i = 0; i < kStarts; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i == kUnwritable ? SQTATE_JOB_FAILED : SQTATE_JOB_COMPLETED, Finish(handle[i]));
    EXPECT_EQ(i != kUnwritable, ran(pid[i]));
  }
  EXPECT_FALSE(fs::exists(Param(pid[kUnwritable])));
  EXPECT_EQ(-1, waitpid(pid[kUnwritable], nullptr, WNOHANG));  // reaped

  int32_t unasked = -1;
  pid_t late = sqtatexe(&ctx_, Params(79), &unasked);
  ASSERT_GT(late, 0);
  qtawesp_EndStartPass(&ctx_);
  EXPECT_EQ(SQTATE_JOB_COMPLETED, Finish(unasked));
  EXPECT_TRUE(ran(late));
}

TEST_F(Launch, RefusedRunsStartNothingAndLeaveNothing) {
  Program("exit 0\n");
  int32_t handle = 5;
  JobRunParams p = Params(50);
  p.account = "no-such-account-zt";
  EXPECT_EQ(0, sqtatexe(&ctx_, p, &handle));
  EXPECT_EQ(-1, handle);
  p.account = "bad name;rm";
  EXPECT_EQ(0, sqtatexe(&ctx_, p, &handle));
  // A missing job program: the held child is ended, its file removed.
  qtawsjp_SetJobProgram((home_ / "bin/missing").c_str());
  p = Params(51);
  EXPECT_EQ(0, sqtatexe(&ctx_, p, &handle));
  EXPECT_EQ(-1, handle);
  EXPECT_TRUE(!fs::exists(home_ / "network/agent/jparam") ||
              fs::is_empty(home_ / "network/agent/jparam"));
}

// uid 0 runs only with tolvex.allow_root_jobs = true.
TEST_F(Launch, RootAccountNeedsTheSetting) {
  zt::write_file(home_ / "network/admin/snmp.zul", "tolvex.allow_root_jobs = false\n");
  sqtsxfre_FreeService(ctx_.subagent);
  int active = 0;
  ctx_.subagent = sqtsxcrt_CreateService(nullptr, "tolvex", 0, nullptr, &active);
  EXPECT_EQ(0, qtawarj_AllowRootJobs(&ctx_));
  Program("exit 0\n");
  JobRunParams p = Params(60);
  p.account = "root";
  int32_t handle = -1;
  EXPECT_EQ(0, sqtatexe(&ctx_, p, &handle));
  EXPECT_EQ(1, qtawchk_CheckAccount(&ctx_, "root", "whatever"));
  OsAccount a;
  EXPECT_EQ(-1, qtawlgn_LogonUser(&ctx_, "root", &a));
  for (const char *yes : {"true", "YES", "on", "1"}) {
    zt::write_file(home_ / "network/admin/snmp.zul",
                   std::string("tolvex.allow_root_jobs = ") + yes + "\n");
    sqtsxfre_FreeService(ctx_.subagent);
    ctx_.subagent = sqtsxcrt_CreateService(nullptr, "tolvex", 0, nullptr, &active);
    EXPECT_EQ(1, qtawarj_AllowRootJobs(&ctx_)) << yes;
  }
}

}  // namespace
