// The job process's run of a script, in process with real Tcl: the outcome
// (status, error text, result text and count), the output file, the
// variables a job script finds, and the report's retry schedule.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "agent_context.h"
#include "interp_create.h"
#include "job_process.h"
#include "subagent_service.h"
#include "job_home.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

class JobRun : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::lay_out_job_home(home_.path(),
                   "snmp.visibleservices = (sales, sales)\nsnmp.index.sales = 1\n"
                   "snmp.index.sales = 2\n");
    int active = 0;
    ctx_.subagent = sqtsxcrt_CreateService(nullptr, "tolvexj", 0, nullptr, &active);
    ASSERT_NE(nullptr, ctx_.subagent);
    ctx_.agent_dir = agent_dir_;
  }
  void TearDown() override {
    sqtatehf_FreeHandleTables(&ctx_);
    qtanfre_FreeNls(&ctx_);
    sqtsxfre_FreeService(ctx_.subagent);
  }
  JobRunParams Inline(const std::string &script) {
    JobRunParams p;
    p.job_id = 7;
    p.scheduled_time = 86400 * 365;
    p.script_kind = JOBP_SCRIPT_INLINE;
    p.script = script;
    p.object = "sales";
    p.output_path = home_ / "network/agent/out7";
    return p;
  }
  std::string Output() { return zt::read_file(home_ / "network/agent/out7"); }

  zt::TempDir home_;
  zt::ScopedEnv env_{"ZULMAR_HOME", home_.path()};
  zt::ScopedEnv admin_{"XKP_ADMIN", std::nullopt};
  char agent_dir_[8] = "agent";
  AgentContext ctx_{};
};

TEST_F(JobRun, TopLevelReturnGivesTheResultAndItsCount) {
  JobOutcome o;
  EXPECT_EQ(0, RunJobScriptBody(&ctx_, Inline("puts printed\nreturn [list a {b c} d]"), 1, &o));
  EXPECT_EQ(uint32_t(JOBSTAT_DONE), o.status);
  EXPECT_TRUE(o.has_result);
  EXPECT_EQ("a {b c} d", o.result_text);
  EXPECT_EQ(3, o.result_count);
  EXPECT_EQ("printed\n", Output());

  // Without return: done, and no result text.
  EXPECT_EQ(0, RunJobScriptBody(&ctx_, Inline("set x [list a b c]"), 1, &o));
  EXPECT_EQ(uint32_t(JOBSTAT_DONE), o.status);
  EXPECT_FALSE(o.has_result);
  EXPECT_EQ("", o.result_text);
  EXPECT_EQ(0, o.result_count);

  // A result that is no list counts 0 elements.
  EXPECT_EQ(0, RunJobScriptBody(&ctx_, Inline("return \"{unbalanced\""), 1, &o));
  EXPECT_EQ("{unbalanced", o.result_text);
  EXPECT_EQ(0, o.result_count);
}

// A script file gives its top-level return just as an inline script does.
TEST_F(JobRun, ScriptFileTopLevelReturn) {
  JobRunParams p = Inline("");
  p.script_kind = JOBP_SCRIPT_FILE;
  p.script = home_ / "network/agent/tcl7";
  zt::write_file(p.script, "puts from-file\nreturn {x y}\nputs never\n");
  JobOutcome o;
  EXPECT_EQ(0, RunJobScriptBody(&ctx_, p, 1, &o));
  EXPECT_EQ("x y", o.result_text);
  EXPECT_EQ(2, o.result_count);
  EXPECT_EQ("from-file\n", Output());
  p.script = home_ / "network/agent/missing";
  EXPECT_EQ(1, RunJobScriptBody(&ctx_, p, 1, &o));
  EXPECT_NE(std::string::npos, o.error_text.find("couldn't read file"));
}

TEST_F(JobRun, ScriptErrorIsTheErrorTextAndEndsTheOutputFile) {
  JobOutcome o;
  EXPECT_EQ(1, RunJobScriptBody(&ctx_, Inline("puts before\nerror {disk full}"), 1, &o));
  EXPECT_EQ(uint32_t(JOBSTAT_FAILED), o.status);
  EXPECT_EQ("disk full", o.error_text);
  EXPECT_FALSE(o.has_result);
  EXPECT_EQ("before\ndisk full\n", Output());
}

// The output file keeps the first bytes up to the job's output limit (what
// its report carries) and then says it was cut; the run goes on and is not
// failed for that, also at the console's default limit of 65536 bytes. Only
// the agent's own cap stops a run: a script whose output never ends is
// cancelled and fails saying why. Output below the limit is untouched.
TEST_F(JobRun, OutputIsCappedAtTheOutputLimit) {
  const std::string stop = std::to_string(JOBPROC_OUTPUT_MAX_DEFAULT);
  struct Case {
    const char *what;
    const char *script;
    uint32_t limit;
    int rc;
    size_t size;      // bytes kept before the truncation line
    bool truncated;   // the file ends with the truncation line
    std::string error;
  } cases[] = {
      {"endless output", "while 1 {puts [string repeat x 99]}", 1000, 1, 1000, true,
       "output limit of " + stop + " bytes reached"},
      {"output then more work", "puts [string repeat y 5000]; after 10; puts later; return ok", 4096, 0, 4096,
       true, ""},
      {"ordinary output over the console's default limit",
       "for {set i 0} {$i < 2000} {incr i} {puts [string repeat o 99]}", 65536, 0, 65536, true, ""},
      {"exactly the limit", "puts -nonewline [string repeat z 100]", 100, 0, 100, false, ""},
      {"below the limit", "puts small", 1000, 0, 6, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    JobRunParams p = Inline(c.script);
    p.output_limit = c.limit;
    JobOutcome o;
    EXPECT_EQ(c.rc, RunJobScriptBody(&ctx_, p, 1, &o));
    const std::string line = "\n[output truncated after " + std::to_string(c.limit) + " bytes]\n";
    std::string out = Output();
    EXPECT_EQ(c.size + (c.truncated ? line.size() : 0), out.size());
    if (c.truncated && out.size() >= line.size()) {
      EXPECT_EQ(line, out.substr(out.size() - line.size()));
    }
    EXPECT_EQ(uint32_t(c.rc ? JOBSTAT_FAILED : JOBSTAT_DONE), o.status) << o.error_text;
    EXPECT_EQ(c.error, o.error_text);
  }
  // The file keeps the job's limit when lower than the agent's cap, else the cap.
  EXPECT_EQ(JOBPROC_OUTPUT_MAX_DEFAULT, JobProcessOutputCap(&ctx_, 0));
  EXPECT_EQ(500u, JobProcessOutputCap(&ctx_, 500));
  EXPECT_EQ(JOBPROC_OUTPUT_MAX_DEFAULT, JobProcessOutputCap(&ctx_, 0xFFFFFFFFu));
  EXPECT_EQ(JOBPROC_OUTPUT_MAX_DEFAULT, JobProcessOutputStop(&ctx_));
}

TEST_F(JobRun, OutputThatCannotBeRedirectedRunsNothing) {
  JobRunParams p = Inline("puts x");
  p.output_path = home_ / "no/such/dir/out7";
  JobOutcome o;
  EXPECT_EQ(1, RunJobScriptBody(&ctx_, p, 1, &o));
  EXPECT_EQ("Could not create tcl interpreter", o.error_text);
}

// Standard output and error are the process's own again after the run.
TEST_F(JobRun, OutputIsRestoredAfterTheRun) {
  struct stat before_out, before_err, after_out, after_err;
  fstat(1, &before_out);
  fstat(2, &before_err);
  JobOutcome o;
  RunJobScriptBody(&ctx_, Inline("puts stdout a; puts stderr b"), 1, &o);
  fstat(1, &after_out);
  fstat(2, &after_err);
  EXPECT_EQ(before_out.st_ino, after_out.st_ino);
  EXPECT_EQ(before_err.st_ino, after_err.st_ino);
  EXPECT_EQ("a\nb\n", Output());
}

TEST_F(JobRun, VariablesOfAJobScript) {
  JobRunParams p = Inline(
      "return [list $argc $argv $zulmsg(jobid) $zulmsg(zulobject) $zulmsg(zulindex) "
      "$zulmsg(zulinput) $zulmsg(zulhome) [string length $zulmsg(starttime)] "
      "[info exists trigevent]]");
  p.argc = 2;
  p.args = "{one arg} two";
  p.inputs = {{1, "/in/a"}, {1, "/in/with space"}};
  JobOutcome o;
  ASSERT_EQ(0, RunJobScriptBody(&ctx_, p, 1, &o)) << o.error_text;
  EXPECT_EQ("2 {{one arg} two} 7 sales 2 {/in/a {/in/with space}} " + home_.path() + " 24 0",
            o.result_text);
}

TEST_F(JobRun, FixitJobSeesTheOccurrence) {
  JobRunParams p = Inline(
      "return [list $trigevent(name) $trigevent(object) $trigevent(severity) "
      "$trigevent(arguments) $trigevent(results)]");
  p.has_occurrence = true;
  p.occurrence.event_name = "/db/down";
  p.occurrence.object = "sales";
  p.occurrence.severity = 2;
  p.occurrence.args = "x";
  p.occurrence.results = "r1 r2";
  JobOutcome o;
  ASSERT_EQ(0, RunJobScriptBody(&ctx_, p, 1, &o)) << o.error_text;
  EXPECT_EQ("/db/down sales 2 x {r1 r2}", o.result_text);
}

// 20 attempts; after attempt k the pause is 1 s for k = 1, else 2 (k - 2) s: 343 s in all.
TEST(JobReport, RetrySchedule) {
  unsigned total = 0;
  std::vector<unsigned> first;
  for (int k = 1; k <= JOBPROC_REPORT_TRIES; k++) {
    total += JobProcessReportDelay(k);
    if (k <= 5) first.push_back(JobProcessReportDelay(k));
  }
  EXPECT_EQ((std::vector<unsigned>{1, 0, 2, 4, 6}), first);
  EXPECT_EQ(36u, JobProcessReportDelay(JOBPROC_REPORT_TRIES));
  EXPECT_EQ(343u, total);
}

}  // namespace
