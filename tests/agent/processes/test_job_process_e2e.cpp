// The real tolvexj, launched as the work process launches it, against a
// ReportJob server on a loopback socket: what the agent hears, the output
// file, and the exit states that tell the work process what to report; and a
// job script reading and changing a database on each backend (a SQLite file
// and a database on a private PostgreSQL cluster): zullogon, zulsql and
// zulfetch read rows, a change is committed and seen from outside, and a
// failing statement reaches the script as the client's code with the
// backend's text.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_context.h"
#include "backend_db.h"
#include "job_launch.h"
#include "report_console.h"
#include "subagent_service.h"
#include "job_home.h"
#include "test_env.h"
#include "test_process.h"
#include "skip_missing.h"

namespace {

namespace fs = std::filesystem;

class JobProcessE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    LayOutHome();
    StartService();
  }
  // The job home, its agent's address the report server's.
  void LayOutHome() {
    zt::lay_out_job_home(home_.path(),
                         "tolvex.address = " + server_.address() + "\n" +
                             (getuid() == 0 ? "tolvex.allow_root_jobs = true\n" : ""));
  }
  // The subagent service and the job program the launches use.
  void StartService() {
    int active = 0;
    ctx_.subagent = sqtsxcrt_CreateService(nullptr, "tolvex", 0, nullptr, &active);
    ASSERT_NE(nullptr, ctx_.subagent);
    ctx_.agent_dir = agent_dir_;
    zt::give_job_secret(&ctx_);
    qtawsjp_SetJobProgram((zt::bin_dir() + "/tolvexj").c_str());
  }
  void TearDown() override {
    if (!ctx_.subagent) return;
    qtawjka_KillAllJobs(&ctx_);
    qtawsjp_SetJobProgram(nullptr);
    sqtsxfre_FreeService(ctx_.subagent);
  }
  // Runs one job on object to its end; its exit state.
  int Run(const std::string &script, uint32_t flags, uint32_t job = 7,
          const std::string &object = "sales") {
    JobRunParams p;
    p.job_id = job;
    p.scheduled_time = 1700000000;
    p.script_kind = JOBP_SCRIPT_FILE;
    p.script = home_ / ("network/agent/tcl" + std::to_string(job));
    zt::write_file(p.script, script);
    p.object = object;
    p.account = getpwuid(getuid())->pw_name;
    p.owner = "ann";
    p.flags = flags;
    p.output_path = Output(job);
    int32_t handle = -1;
    pid_t pid = sqtatexe(&ctx_, p, &handle);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return -1;
    int state = 0;
    EXPECT_TRUE(zt::eventually(60, [&] { return qtawjx_JobExitState(handle, &state) == 1; }));
    qtawjrp_ReapJobs(&ctx_);
    return state;
  }
  std::string Output(uint32_t job) { return home_ / ("network/agent/out" + std::to_string(job)); }
  std::vector<zt::HeardReport> HeardSoFar() { return server_.heard(); }

  zt::ReportConsole server_{zt::kJobSecret};  // the agent of the jobs' reports
  zt::TempDir home_;
  zt::ScopedEnv env_{"ZULMAR_HOME", home_.path()};
  zt::ScopedEnv admin_{"XKP_ADMIN", std::nullopt};
  char agent_dir_[8] = "agent";
  AgentContext ctx_{};
};

TEST_F(JobProcessE2E, SuccessfulRunIsReportedWithItsResult) {
  EXPECT_EQ(SQTATE_JOB_COMPLETED, Run("puts \"job $zulmsg(jobid) on $zulmsg(zulobject)\"\n"
                                      "return [list a b c]\n",
                                      0));
  std::vector<zt::HeardReport> h = HeardSoFar();
  ASSERT_EQ(1u, h.size());
  EXPECT_EQ(7u, h[0].id);
  EXPECT_EQ(uint32_t(JOBSTAT_DONE), h[0].status);
  EXPECT_EQ("sales", h[0].object);
  EXPECT_EQ("a b c", h[0].result_text);
  EXPECT_EQ(3, h[0].result_count);
  EXPECT_EQ(Output(7), h[0].output);
  EXPECT_EQ("job 7 on sales\n", zt::read_file(Output(7)));
  EXPECT_TRUE(fs::is_empty(home_ / "network/agent/jparam"));
}

TEST_F(JobProcessE2E, FailedRunIsReportedWithTheErrorInTheOutput) {
  EXPECT_EQ(SQTATE_JOB_COMPLETED, Run("puts start\nerror {table missing}\n", 0));
  std::vector<zt::HeardReport> h = HeardSoFar();
  ASSERT_EQ(1u, h.size());
  EXPECT_EQ(uint32_t(JOBSTAT_FAILED), h[0].status);
  EXPECT_EQ("table missing", h[0].error_text);
  EXPECT_EQ("start\ntable missing\n", zt::read_file(Output(7)));
}

// A job script reports an intermediate status and an unsolicited event over
// the job process's own connection to the agent; a malformed event name is a
// Tcl error the script can catch, and the run goes on to its final report.
TEST_F(JobProcessE2E, ScriptReportsStatusAndEventsThroughTheAgentConnection) {
  EXPECT_EQ(SQTATE_JOB_COMPLETED,
            Run("zuljobstat {" + server_.address() + "} {half way}\n"
                "zulreportevent /acme/db/space/low sales 3 {space low} {a {b c} d}\n"
                "catch {zulreportevent acme/db sales 1 m} e\n"
                "return $e\n",
                0));
  std::vector<zt::HeardReport> h = HeardSoFar();
  ASSERT_EQ(3u, h.size());
  EXPECT_EQ(uint32_t(RPC_REPORTJOB), h[0].procedure);
  EXPECT_EQ(7u, h[0].id);
  EXPECT_EQ(16u, h[0].status);
  EXPECT_EQ("half way", h[0].error_text);
  EXPECT_EQ(uint32_t(RPC_REPORTEVENT), h[1].procedure);
  EXPECT_EQ("/acme/db/space/low", h[1].name);
  EXPECT_EQ(3u, h[1].status);
  EXPECT_EQ("sales", h[1].object);
  EXPECT_EQ("a {b c} d", h[1].result_text);
  EXPECT_EQ(3, h[1].result_count);
  EXPECT_EQ(uint32_t(JOBSTAT_DONE), h[2].status);
  EXPECT_EQ("Invalid event name.", h[2].result_text);
}

// A job that asks not to report success stays silent when it succeeds, and
// its exit state is "completed", so the work process reports no failure.
TEST_F(JobProcessE2E, QuietSuccessIsNotAFailure) {
  EXPECT_EQ(SQTATE_JOB_COMPLETED, Run("return ok\n", JOBP_FLAG_NO_SUCCESS_REPORT));
  EXPECT_TRUE(HeardSoFar().empty());
  EXPECT_EQ(SQTATE_JOB_COMPLETED, Run("error bad\n", JOBP_FLAG_NO_SUCCESS_REPORT, 8));
  std::vector<zt::HeardReport> h = HeardSoFar();
  ASSERT_EQ(1u, h.size());
  EXPECT_EQ(uint32_t(JOBSTAT_FAILED), h[0].status);
}

// When the agent answers that it could not queue the report, the outcome is
// lost unless the work process reports it: the run ends as failed.
TEST_F(JobProcessE2E, ReportTheAgentCouldNotQueueEndsAsFailed) {
  server_.reply_with(12);
  EXPECT_EQ(SQTATE_JOB_FAILED, Run("return fine\n", 0));
  EXPECT_EQ(1u, HeardSoFar().size());
}

// An agent busy with the reports of many runs that ended together answers a
// report late, later than an ordinary call's 10 seconds: the run still ends
// completed, reported once.
TEST_F(JobProcessE2E, ReportAnsweredLateStillCompletesTheRun) {
  server_.reply_after(std::chrono::seconds(12));
  EXPECT_EQ(SQTATE_JOB_COMPLETED, Run("return fine\n", 0));
  ASSERT_EQ(1u, HeardSoFar().size());
  EXPECT_EQ(uint32_t(JOBSTAT_DONE), HeardSoFar()[0].status);
}

// A job process started without its key, or for a parameter file that is
// not there, runs nothing and ends with 255.
TEST_F(JobProcessE2E, WithoutKeyOrFileNothingRuns) {
  zt::TempDir scratch;
  zt::Child bare({zt::bin_dir() + "/tolvexj"}, {{"ZULMAR_HOME", home_.path()}}, scratch.path());
  EXPECT_EQ(255, zt::run_to_end(bare, 60));
  int p[2];
  ASSERT_EQ(0, pipe(p));
  std::string rec(JOBP_KEY_RECORD_SIZE, '\x01');
  ASSERT_EQ(JOBP_KEY_RECORD_SIZE, write(p[1], rec.data(), rec.size()));
  close(p[1]);
  zt::Child nofile({zt::bin_dir() + "/tolvexj"},
                   {{"ZULMAR_HOME", home_.path()}, {JOBP_KEY_FD_ENV, std::to_string(p[0])}},
                   scratch.path());
  close(p[0]);
  EXPECT_EQ(255, zt::run_to_end(nofile, 60));
  EXPECT_TRUE(HeardSoFar().empty());
}

const std::vector<ZulTestHome::User> kJobUsers = {{"jobber", "Job-PG-pw", 0}};

// The same fixture with database service dbjob on the backend of the
// parameter.
class JobOnDatabase : public JobProcessE2E, public ::testing::WithParamInterface<zt::Backend> {
 protected:
  void SetUp() override {
    if (!db_.skip_reason().empty()) ZT_SKIP_MISSING() << db_.skip_reason();
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    LayOutHome();
    db_.Add(home_.path(), "dbjob", {db_.postgres() ? "staff.pg.sql" : "staff.sql"}, kJobUsers);
    StartService();
  }

  zt::BackendDb db_{GetParam()};
};

TEST_P(JobOnDatabase, ScriptReadsRowsCommitsAndSeesTheServersErrors) {
  EXPECT_EQ(SQTATE_JOB_COMPLETED,
            Run("set l [zullogon jobber/Job-PG-pw@dbjob]\n"
                "set c [zulopen $l]\n"
                "zulsql $c {select id, name, salary from staff where id <= 3 order by id}\n"
                "while {[set row [zulfetch $c]] != \"\"} { puts $row }\n"
                "puts \"rows $zulmsg(rows)\"\n"
                "zulsql $c {insert into staff(id, name) values (200, 'from the job')}\n"
                "zulcommit $l\n"
                "if {[catch {zulsql $c {select * from no_such_table}} rc] || $rc != 0} {\n"
                "  puts \"failed $zulmsg(rc)\"\n"
                "  puts [string match {*no_such_table*} $zulmsg(errortxt)]\n"
                "}\n"
                "zulclose $c\n"
                "zullogoff $l\n",
                0, 7, "dbjob"));
  std::vector<zt::HeardReport> h = HeardSoFar();
  ASSERT_EQ(1u, h.size());
  EXPECT_EQ(uint32_t(JOBSTAT_DONE), h[0].status) << h[0].error_text;
  EXPECT_EQ("1 {person 1} 1010\n2 {person 2} 1020\n3 {person 3} 1030\nrows 3\nfailed 942\n1\n",
            zt::read_file(Output(7)));
  EXPECT_EQ("from the job", db_.Value("select name from staff where id = 200"));
}

INSTANTIATE_TEST_SUITE_P(Backends, JobOnDatabase, ::testing::ValuesIn(zt::kBothBackends),
                         zt::BackendName());

}  // namespace
