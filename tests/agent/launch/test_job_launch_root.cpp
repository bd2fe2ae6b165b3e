// Job launch as root under a real test account: the account's password
// checked at scheduling, the files the job process gets owned by the
// account, and the real tolvexj running the job script as that account and
// reporting to a console on loopback.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agent_context.h"
#include "job_launch.h"
#include "pam_account.h"
#include "report_console.h"
#include "subagent_service.h"
#include "test_account.h"
#include "test_env.h"
#include "test_process.h"
#include "skip_missing.h"

namespace {

namespace fs = std::filesystem;

// Starts jobs as root under a temporary account and judges them by what that account could read,
// write and report. SetUp builds a home under /tmp that the account can pass through, points the
// settings at a loopback console and creates the service; without root or the PAM service file the
// tests are skipped. A test picks a job program, fills in Params, starts it with sqtatexe and
// waits in Finish before it looks at files or reports. One test uses a shell script as the
// program, another the built tolvexj.
class LaunchAsAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) ZT_SKIP_MISSING() << "needs root: creates an account and starts jobs as it";
    struct stat st;
    if (stat("/etc/pam.d/" OS_PAM_SERVICE, &st) != 0)
      ZT_SKIP_MISSING() << "/etc/pam.d/" OS_PAM_SERVICE
                           " is not installed (run scripts/setup as root)";
    account_ = std::make_unique<zt::TestAccount>("ztlch", "L4unch-pw");
    ASSERT_TRUE(account_->made());

    // A home the account can reach: traversable directories, readable
    // parameters, scripts and catalogues; the agent directory stays closed
    // to its listing and writing.
    char tmpl[] = "/tmp/zulhome.XXXXXX";
    // mkdtemp writes the final name into tmpl, which must therefore be a writable array, and makes
    // the directory with mode 0700. The account could not enter it until the chmod below.
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    home_ = tmpl;
    fs::create_directories(home_ + "/network/agent/tcl");
    fs::create_directories(home_ + "/network/admin");
    for (const char *f : {"zulinit.tcl", "szulinit.tcl"})
      fs::copy_file(zt::source_dir() + "/scripts/tcl/" + f, home_ + "/network/agent/tcl/" + f);
    fs::copy(zt::source_dir() + "/messages", home_ + "/messages", fs::copy_options::recursive);
    zt::write_file(home_ + "/network/admin/snmp.zul",
                   "tolvex.address = " + console_.address() + "\n");
    // 0711 lets others pass through to a name they know but neither list nor create entries. The
    // empty string stands for home_ itself.
    for (const char *d : {"", "/network", "/network/agent"}) chmod((home_ + d).c_str(), 0711);
    // Capital X adds execute permission to directories but not to plain files that have none, so
    // the scripts become readable without becoming executable.
    run({"chmod", "-R", "a+rX", home_ + "/network/admin", home_ + "/network/agent/tcl",
         home_ + "/messages"});
    setenv("ZULMAR_HOME", home_.c_str(), 1);
    unsetenv("XKP_ADMIN");
    int active = 0;
    ctx_.subagent = sqtsxcrt_CreateService(nullptr, "tolvex", 0, nullptr, &active);
    ASSERT_NE(nullptr, ctx_.subagent);
    ctx_.agent_dir = agent_dir_;
    zt::give_job_secret(&ctx_);
  }
  void TearDown() override {
    // Jobs are ended first, while their home and account still exist; account_ is destroyed with
    // the fixture, after TearDown.
    qtawjka_KillAllJobs(&ctx_);
    qtawsjp_SetJobProgram(nullptr);
    sqtsxfre_FreeService(ctx_.subagent);
    unsetenv("ZULMAR_HOME");
    std::error_code ec;
    // TearDown also runs after a skipped SetUp, when home_ is still empty. The error_code form
    // keeps a failed removal from throwing.
    if (!home_.empty()) fs::remove_all(home_, ec);
  }
  static void run(const std::vector<std::string> &argv) { ASSERT_EQ(0, zt::run_command(argv)); }
  JobRunParams Params(uint32_t job, const std::string &script) {
    JobRunParams p;
    p.job_id = job;
    p.scheduled_time = 1700000000;
    p.script = home_ + "/network/agent/tcl" + std::to_string(job);
    zt::write_file(p.script, script);
    // Root owns the script but the job reads it as the account, so it has to be readable by others
    // whatever the umask is.
    chmod(p.script.c_str(), 0644);
    p.account = account_->name();
    p.owner = "ann";
    p.output_path = home_ + "/network/agent/out" + std::to_string(job);
    return p;
  }
  int Finish(int32_t handle) {
    int state = 0;
    // A job that outlasts the wait is recorded as a failure, and the test continues with whatever
    // state holds.
    EXPECT_TRUE(zt::eventually(60, [&] { return qtawjx_JobExitState(handle, &state) == 1; }));
    return state;
  }
  static std::string Owner(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "missing";
    std::string who = std::to_string(st.st_uid);
    struct passwd *pw = getpwuid(st.st_uid);
    if (pw) who = pw->pw_name;
    // The mask drops the file type, so 0100600 prints as "600". At most four digits remain, which
    // fit. The result has the form of stat's %U:%a, used by the job script below.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    return who + ":" + mode;
  }

  zt::ReportConsole console_{zt::kJobSecret};  // the agent of the jobs' reports
  std::unique_ptr<zt::TestAccount> account_;
  std::string home_;
  char agent_dir_[8] = "agent";
  AgentContext ctx_{};
};

TEST_F(LaunchAsAccount, PasswordCheckedAtScheduling) {
  EXPECT_EQ(0, qtawchk_CheckAccount(&ctx_, account_->name().c_str(), account_->password().c_str()));
  EXPECT_EQ(1, qtawchk_CheckAccount(&ctx_, account_->name().c_str(), "not-the-password"));
  // Logon is given no password, just the name; the password counts in the check above.
  OsAccount a;
  EXPECT_EQ(0, qtawlgn_LogonUser(&ctx_, account_->name().c_str(), &a));
}

// The files a job process gets are the account's, and only the account's.
TEST_F(LaunchAsAccount, JobFilesBelongToTheAccount) {
  std::string seen = home_ + "/seen";
  fs::create_directories(seen);
  // The job program writes its findings here as the account, while root owns the directory.
  chmod(seen.c_str(), 0777);
  std::string program = home_ + "/tolvexj";
  // The shell's $$ names the parameter file because the program runs under the pid the file was
  // written for. The touch is expected to fail, and the closing exit 0 keeps that from failing the
  // job.
  zt::write_file(program, "#!/bin/sh\n"
                          "p=\"$ZULMAR_HOME/network/agent/jparam/$$\"\n"
                          "id -un > \"" + seen + "/who\"\n"
                          "stat -c %U:%a \"$p\" > \"" + seen + "/param\"\n"
                          "head -c 8 \"$p\" | wc -c > \"" + seen + "/readable\"\n"
                          "touch \"$ZULMAR_HOME/network/agent/planted\" 2> /dev/null\n"
                          "exit 0\n");
  chmod(program.c_str(), 0755);
  qtawsjp_SetJobProgram(program.c_str());
  JobRunParams p = Params(5, "");
  int32_t handle = -1;
  ASSERT_GT(sqtatexe(&ctx_, p, &handle), 0);
  EXPECT_EQ(SQTATE_JOB_COMPLETED, Finish(handle));
  EXPECT_EQ(account_->name() + "\n", zt::read_file(seen + "/who"));
  EXPECT_EQ(account_->name() + ":600\n", zt::read_file(seen + "/param"));
  EXPECT_EQ("8\n", zt::read_file(seen + "/readable"));
  EXPECT_EQ(account_->name() + ":600", Owner(p.output_path));
  // Mode 0711 on the agent directory is what stops the touch.
  EXPECT_FALSE(fs::exists(home_ + "/network/agent/planted"));
}

// The whole run as the account: tolvexj reads its file, runs the script as
// the account and reports the result to the agent's address.
TEST_F(LaunchAsAccount, TolvexjRunsTheScriptAsTheAccount) {
  // The account itself must be able to execute the built program, which a closed directory on the
  // way to it would prevent.
  if (std::string why = zt::closed_to_others(zt::bin_dir() + "/tolvexj"); !why.empty())
    ZT_SKIP_MISSING() << why;
  qtawsjp_SetJobProgram((zt::bin_dir() + "/tolvexj").c_str());
  // The two outputs take different ways: puts ends up in the output file, while the returned list
  // arrives as the report's result text, for example "1001 done" for uid 1001.
  JobRunParams p = Params(6, "puts [exec id -un]\nreturn [list [exec id -u] done]\n");
  int32_t handle = -1;
  ASSERT_GT(sqtatexe(&ctx_, p, &handle), 0);
  EXPECT_EQ(SQTATE_JOB_COMPLETED, Finish(handle));
  std::vector<zt::HeardReport> h = console_.heard();
  // Stops the test before h[0] is used if no report came, and also catches a run reported twice.
  ASSERT_EQ(1u, h.size());
  EXPECT_EQ(uint32_t(JOBSTAT_DONE), h[0].status) << h[0].error_text;
  OsAccount a;
  ASSERT_EQ(0, os_AccountLookup(account_->name().c_str(), &a));
  EXPECT_EQ(std::to_string(a.uid) + " done", h[0].result_text);
  EXPECT_EQ(account_->name() + "\n", zt::read_file(p.output_path));
  qtawjrp_ReapJobs(&ctx_);
  // Reaping empties the directory but leaves it in place; is_empty would throw if it were gone.
  EXPECT_TRUE(fs::is_empty(home_ + "/network/agent/jparam"));
}

}  // namespace
