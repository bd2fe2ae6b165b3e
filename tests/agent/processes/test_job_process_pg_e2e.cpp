// A job script run by the real tolvexj against a PostgreSQL database on a
// private cluster: zullogon, zulsql and zulfetch read rows, a change is
// committed and seen from outside, and a failing statement reaches the script
// as the client's code with the server's text.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent_context.h"
#include "job_home.h"
#include "job_launch.h"
#include "pg_cluster.h"
#include "report_console.h"
#include "subagent_service.h"
#include "test_env.h"
#include "test_process.h"
#include "zul_pg_database.h"

namespace {

const std::vector<ZulTestHome::User> kUsers = {{"jobber", "Job-PG-pw", 0}};

class JobOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pg_.skip_reason().empty()) GTEST_SKIP() << pg_.skip_reason();
    ASSERT_TRUE(pg_.ok()) << pg_.error();
    zt::lay_out_job_home(home_.path(),
                         "tolvex.address = " + server_.address() + "\n" +
                             (getuid() == 0 ? "tolvex.allow_root_jobs = true\n" : ""));
    zt::AddPgDatabase(pg_, home_.path(), "pgjob", "pgjob", {"staff.pg.sql"}, kUsers);
    int active = 0;
    ctx_.subagent = sqtsxcrt_CreateService(nullptr, "tolvex", 0, nullptr, &active);
    ASSERT_NE(nullptr, ctx_.subagent);
    ctx_.agent_dir = agent_dir_;
    sqtatesjp_SetJobProgram((zt::bin_dir() + "/tolvexj").c_str());
  }
  void TearDown() override {
    if (!ctx_.subagent) return;
    sqtatejka_KillAllJobs(&ctx_);
    sqtatesjp_SetJobProgram(nullptr);
    sqtsxfre_FreeService(ctx_.subagent);
  }
  // Runs one job to its end; its exit state.
  int Run(const std::string &script) {
    JobRunParams p;
    p.job_id = 7;
    p.scheduled_time = 1700000000;
    p.script_kind = JOBP_SCRIPT_FILE;
    p.script = home_ / "network/agent/tcl7";
    zt::write_file(p.script, script);
    p.object = "pgjob";
    p.account = getpwuid(getuid())->pw_name;
    p.owner = "ann";
    p.flags = 0;
    p.output_path = Output();
    int32_t handle = -1;
    pid_t pid = sqtatexe(&ctx_, p, &handle);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return -1;
    int state = 0;
    EXPECT_TRUE(zt::eventually(60, [&] { return sqtatejx_JobExitState(handle, &state) == 1; }));
    sqtatejrp_ReapJobs(&ctx_);
    return state;
  }
  std::string Output() { return home_ / "network/agent/out7"; }

  zt::PgCluster pg_;
  zt::ReportConsole server_;
  zt::TempDir home_;
  zt::ScopedEnv env_{"ZULMAR_HOME", home_.path()};
  zt::ScopedEnv admin_{"XKP_ADMIN", std::nullopt};
  char agent_dir_[8] = "agent";
  AgentContext ctx_{};
};

TEST_F(JobOnPostgres, ScriptReadsRowsCommitsAndSeesTheServersErrors) {
  EXPECT_EQ(SQTATE_JOB_COMPLETED,
            Run("set l [zullogon jobber/Job-PG-pw@pgjob]\n"
                "set c [zulopen $l]\n"
                "zulsql $c {select id, name, salary from staff where id <= 3 order by id}\n"
                "while {[set row [zulfetch $c]] != \"\"} { puts $row }\n"
                "puts \"rows $zulmsg(rows)\"\n"
                "zulsql $c {insert into staff(id, name) values (200, 'from the job')}\n"
                "zulcommit $l\n"
                "if {[catch {zulsql $c {select * from no_such_table}} e]} {\n"
                "  puts \"failed $zulmsg(rc)\"\n"
                "  puts [string match {*no_such_table*} $zulmsg(errortxt)]\n"
                "}\n"
                "zulclose $c\n"
                "zullogoff $l\n"));
  std::vector<zt::HeardReport> h = server_.heard();
  ASSERT_EQ(1u, h.size());
  EXPECT_EQ(uint32_t(JOBSTAT_DONE), h[0].status) << h[0].error_text;
  EXPECT_EQ("1 {person 1} 1010\n2 {person 2} 1020\n3 {person 3} 1030\nrows 3\nfailed 942\n1\n",
            zt::read_file(Output()));
  EXPECT_EQ("from the job", pg_.Value("select name from staff where id = 200", "pgjob"));
}

}  // namespace
