// The job queue with the agent's own services: real job processes started
// under the caller's own account by the job launch (a stand-in shell program
// in place of tolvexj), reaped through their exit states, and statuses queued
// in the owner's real status queue with the output file moved along. Only
// the account check stands in for PAM, which needs a password.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "job_space.h"
#include "agent_context.h"
#include "job_launch.h"
#include "agent_startup.h"
#include "job_queue.h"
#include "job_schedule.h"
#include "ksdt_test_util.h"
#include "proc_table.h"
#include "queue_test_util.h"
#include "queue_agent.h"
#include "report_queues.h"
#include "subagent_service.h"
#include "test_process.h"
#include "user_table.h"

namespace {

namespace fs = std::filesystem;

int accept_account(AgentContext *, const char *user, const char *) { return *user ? 0 : 1; }

class JobQueueLaunch : public ::testing::Test {
  zt::PlentyOfSpace space_;  // constructed first, gone last

 protected:
  void SetUp() override {
    fs::create_directories(home_ / "network/agent");
    fs::create_directories(home_ / "network/admin");
    zt::write_file(home_ / "network/admin/snmp.zul",
                   getuid() == 0 ? "tolvex.allow_root_jobs = true\n" : "");
    services_ = qtajqags_AgentServices;
    services_.check_account = accept_account;
    qtajqsrv_SetServices(&services_);
    int active = 0;
    ctx_.subagent = sqtsxcrt_CreateService(nullptr, "tolvex", 0, nullptr, &active);
    ASSERT_NE(nullptr, ctx_.subagent);
    ctx_.agent_dir = agent_dir_;
    ctx_.cipher = cipher_.get();
    ctx_.cipher_ready = 1;
    ctx_.date_context = &dc_;
    ksdtcre(&dc_, nullptr);
    ASSERT_EQ(0, qtajsist_InitSymbolTable(&ctx_));
    ASSERT_EQ(0, qtaeuini_InitUQ(&ctx_, 1));
    UserInfo u{const_cast<char *>("tcp"), const_cast<char *>("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))"),
               const_cast<char *>("us"), 20, 20};
    ASSERT_EQ(0, qtaeuadd_AddUser(&ctx_, "ann", &u, &ann_));
    ASSERT_EQ(0, qtaesini_InitOutgoingQueues(&ctx_));
    ASSERT_EQ(0, qtajqirp_InitAndRepairJQ(&ctx_));
    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(nullptr, pw);
    me_ = pw->pw_name;
  }
  void TearDown() override {
    qtawjka_KillAllJobs(&ctx_);
    qtawsjp_SetJobProgram(nullptr);
    qtajqsrv_SetServices(nullptr);
    if (ctx_.job_queue) qtajqcls_CloseJQ(&ctx_);
    static_cast<void>(qtaesfre_FreeOutgoingQueues(&ctx_));
    if (ctx_.users) static_cast<void>(qtaeucls_CloseUserTable(&ctx_, nullptr, 0, nullptr));
    qtajsfst_FreeSymbolTable(&ctx_);
    sqtsxfre_FreeService(ctx_.subagent);
  }
  void Program(const std::string &body) {
    std::string path = home_ / "bin/tolvexj";
    zt::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    qtawsjp_SetJobProgram(path.c_str());
  }
  uint32_t Schedule(const char *schedule) {
    std::string text = "puts hi\n", user = me_, password = "pw", owner = "ann", object = "", args = "";
    ScriptDescriptor script{2, text.data()};
    JobAccount account{user.data(), password.data()};
    JobArguments a{};
    a.script = &script;
    a.object = object.data();
    a.account = &account;
    a.schedule = const_cast<char *>(schedule);
    a.args = args.data();
    a.owner = {owner.data(), 5};
    a.output_limit = 100;
    uint32_t id = 0;
    EXPECT_EQ(0, qtajqsjb_ScheduleJob(&ctx_, &a, &id));
    return id;
  }
  JobRecord Read(uint32_t id) {
    JobRecord rec{};
    QueueLink link{};
    QueueData d{};
    EXPECT_EQ(0, qtaqfnd_FindBySequence(&ctx_, ctx_.job_queue->queue, id, &link));
    EXPECT_EQ(0, qtaqrec_GetRecord(&ctx_, ctx_.job_queue->queue, link, &d, nullptr));
    qtajqdec_DecodeJob(d.data, d.length, &rec);
    qtaqfre_FreeData(&ctx_, ctx_.job_queue->queue, &d);
    return rec;
  }
  // Waits (bounded) until the work loop's reaper has seen the job process end.
  bool Ended(uint32_t handle) {
    return zt::eventually(30, [&] {
      qtawjrp_ReapJobs(&ctx_);
      int state = 0;
      return qtawjx_JobExitState(static_cast<int32_t>(handle), &state) == 1;
    });
  }

  // The entries of ann's report queue, oldest first.
  std::vector<QueueListItem> StatusEntries() {
    OutgoingQueueEntry *q = qtaesfnd_FindEntry(&ctx_, ann_);
    uint32_t count = 0;
    if (!q || qtaqcnt_Count(q->statuses, &count) != 0 || count == 0) return {};
    std::vector<QueueListItem> items(count);
    uint32_t filled = 0;
    EXPECT_EQ(0, qtaqlst_ListEntries(&ctx_, q->statuses, QueueHeadMarker, items.data(),
                                     count * sizeof(QueueListItem), &filled));
    items.resize(filled);
    return items;
  }
  // The statuses waiting in ann's report queue, oldest first: their bits and error texts.
  std::vector<std::pair<uint32_t, std::string>> StatusTexts() {
    std::vector<std::pair<uint32_t, std::string>> got;
    OutgoingQueueEntry *q = qtaesfnd_FindEntry(&ctx_, ann_);
    for (const QueueListItem &item : StatusEntries()) {
      JobStatus st{};
      uint32_t limit = 0;
      EXPECT_EQ(0, qtajtdat_GetData(&ctx_, q->statuses, item.link, &st, &limit));
      got.emplace_back(st.status, st.error_text ? st.error_text : "");
      qtajtfre_FreeJobStatus(&st);
    }
    return got;
  }
  // The status bits waiting in ann's report queue, oldest first.
  std::vector<uint32_t> Statuses() {
    std::vector<uint32_t> bits;
    for (const auto &st : StatusTexts()) bits.push_back(st.first);
    return bits;
  }
  // Starts a job that runs once and waits until its process is recorded.
  uint32_t StartOnce(JobRecord *rec) {
    uint32_t id = Schedule("/R=I");
    EXPECT_TRUE(zt::eventually(5, [&] {
      qtajqexe_ExecuteJQ(&ctx_);
      return Read(id).pid != 0;
    }));
    *rec = Read(id);
    return id;
  }

  zt::TempDir home_;
  zt::ScopedEnv env_{"ZULMAR_HOME", home_.path()};
  zt::ScopedEnv admin_{"XKP_ADMIN", std::nullopt};
  qt::CipherPtr cipher_ = qt::makeCipher("launch!!");
  char agent_dir_[8] = "agent";
  KsDateContext dc_{};
  AgentContext ctx_{};
  JobQueueServices services_{};
  std::string me_;
  uint32_t ann_ = 0;
};

TEST_F(JobQueueLaunch, UnreportedRunIsFailedAndExpiredInOneStatusWithItsOutput) {
  Program("echo 'partial output' >> \"$ZULMAR_HOME/network/agent/out1\"\nexit 3\n");
  uint32_t id = Schedule("/R=I");
  ASSERT_EQ(1u, id);
  // Due from the next second on; the clock is real here, so poll for the start.
  ASSERT_TRUE(zt::eventually(5, [&] {
    qtajqexe_ExecuteJQ(&ctx_);
    return Read(id).pid != 0;
  }));
  JobRecord rec = Read(id);
  EXPECT_EQ(uint32_t(QTAJQ_RUNNING), rec.run_state);
  ASSERT_TRUE(Ended(rec.handle));
  ASSERT_EQ(0, qtajqexe_ExecuteJQ(&ctx_));

  // One status, 1 and 8, with the output (moved to its queue's name): the job is gone.
  OutgoingQueueEntry *q = qtaesfnd_FindEntry(&ctx_, ann_);
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(1, qtaqcnt_Count(&ctx_, q->statuses));
  JobStatus st{};
  uint32_t limit = 0;
  ASSERT_EQ(0, qtajtdat_GetData(&ctx_, q->statuses, QueueHeadMarker, &st, &limit));
  EXPECT_EQ(id, st.job_id);
  EXPECT_EQ(uint32_t(QTAJQ_ST_FAILED | QTAJQ_ST_EXPIRED), st.status);
  EXPECT_EQ(100u, limit);
  ASSERT_NE(nullptr, st.output_file);
  EXPECT_EQ("partial output\n", zt::read_file(st.output_file));
  EXPECT_FALSE(fs::exists(home_ / "network/agent/out1"));
  qtajtfre_FreeJobStatus(&st);
  EXPECT_TRUE(ctx_.job_queue->index.empty());
  EXPECT_FALSE(fs::exists(home_ / "network/agent/tcl1"));
}

TEST_F(JobQueueLaunch, CancelKillsTheRunningJobProcess) {
  // Cancelling signals only a process whose program is tolvexj: a copy of
  // sleep under that name stands in for a job process that runs long.
  std::string real = home_ / "bin/real/tolvexj";
  fs::create_directories(home_ / "bin/real");
  fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", real);
  fs::permissions(real, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  Program("exec \"" + real + "\" 600\n");
  uint32_t id = Schedule("/R=I");
  ASSERT_TRUE(zt::eventually(5, [&] {
    qtajqexe_ExecuteJQ(&ctx_);
    return Read(id).pid != 0;
  }));
  JobRecord rec = Read(id);
  // The run's process id is known before its program is: wait until it runs
  // as tolvexj, which is all that cancelling may signal.
  ASSERT_TRUE(zt::eventually(30, [&] { return zt::running(static_cast<pid_t>(rec.pid), "tolvexj"); }));
  EXPECT_EQ(QTAJQ_ERUNNING, qtajqcjb_CancelJob(&ctx_, 0, id, "ann"));
  ASSERT_EQ(0, qtajqcjb_CancelJob(&ctx_, 1, id, "ann"));
  EXPECT_TRUE(Ended(rec.handle));
  int state = 0;
  EXPECT_EQ(1, qtawjx_JobExitState(static_cast<int32_t>(rec.handle), &state));
  EXPECT_EQ(SQTATE_JOB_FAILED, state);
  EXPECT_TRUE(ctx_.job_queue->index.empty());
}

// A cancel right after the start, before the run's process runs the job
// program (or a run whose program is not named tolvexj at all), ends the
// run: cancelling never answers success while the run goes on. The run ends
// in one final status, the cancel's.
TEST_F(JobQueueLaunch, CancelEndsTheRunWhateverItsProcessRuns) {
  struct Case {
    const char *what;
    const char *program;
  } cases[] = {
      {"a program of another name", "exec sleep 600\n"},
      {"a program that ignores SIGTERM", "trap '' TERM\nsleep 600 &\nwait\n"},
  };
  size_t finals = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Program(c.program);
    JobRecord rec;
    uint32_t id = StartOnce(&rec);
    ASSERT_NE(0u, rec.pid);
    ASSERT_EQ(0, qtajqcjb_CancelJob(&ctx_, 1, id, "ann"));
    // Ended when the cancel answered: its exit state is there at once.
    qtawjrp_ReapJobs(&ctx_);
    int state = 0;
    EXPECT_EQ(1, qtawjx_JobExitState(static_cast<int32_t>(rec.handle), &state));
    EXPECT_TRUE(ctx_.job_queue->index.empty());
    // One final status, failed and the job removed, says who cancelled it; the reaping adds none.
    ASSERT_EQ(0, qtajqexe_ExecuteJQ(&ctx_));
    auto got = StatusTexts();
    ASSERT_EQ(++finals, got.size());
    EXPECT_EQ(uint32_t(QTAJQ_ST_FAILED | QTAJQ_ST_EXPIRED), got.back().first);
    EXPECT_EQ("cancelled by console ann", got.back().second);
  }
}

// A run's final status was queued by its report, but the report's writer
// died before marking the run idle: neither the reaping nor a restart
// reports that run again.
TEST_F(JobQueueLaunch, RunWhoseFinalStatusIsQueuedIsNotFailedAgain) {
  struct Case {
    const char *what;
    bool restart;
    bool output_moved;  // the writer died after the output took the status's name
  } cases[] = {
      {"when reaped", false, true},
      {"at a restart", true, true},
      {"when reaped, cut off before the output was moved", false, false},
      {"at a restart, cut off before the output was moved", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bool restart = c.restart;
    Program("exec sleep 600\n");
    JobRecord rec;
    uint32_t id = StartOnce(&rec);
    ASSERT_EQ(uint32_t(QTAJQ_RUNNING), rec.run_state);
    // The report as the communication process queues it, with the run's output.
    std::string object, output = home_ / ("network/agent/" + std::string(rec.output_name));
    JobStatus st{};
    st.job_id = id;
    st.status = QTAJQ_ST_DONE | QTAJQ_ST_EXPIRED;
    st.object = object.data();
    st.output_file = output.data();
    st.owner = {rec.owner, rec.owner_word};
    OutgoingQueueEntry *q = qtaesfnd_FindEntry(&ctx_, ann_);
    ASSERT_NE(nullptr, q);
    std::string placeholder = fs::path(qtaqpth_Path(q->statuses)).parent_path().string() + "/" QTAES_JOUT_PLACEHOLDER;
    zt::write_file(output, "run output\n");  // what the run printed
    if (c.output_moved) {
      ASSERT_EQ(QTAES_OK, qtaesqjs_QueueJobStatus(&ctx_, &st, rec.owner_id, rec.output_limit));
    } else {
      st.output_file = placeholder.data();
      ASSERT_EQ(QTAES_OK, qtajtins_Enqueue(&ctx_, q->statuses, &st, rec.output_limit, nullptr));
    }
    // The job process ends (its report was not answered).
    kill(static_cast<pid_t>(rec.pid), SIGKILL);
    ASSERT_TRUE(Ended(rec.handle));
    if (restart) {
      qtajqcls_CloseJQ(&ctx_);
      ASSERT_EQ(0, qtajqirp_InitAndRepairJQ(&ctx_));
    }
    ASSERT_EQ(0, qtajqexe_ExecuteJQ(&ctx_));
    EXPECT_EQ((std::vector<uint32_t>{QTAJQ_ST_DONE | QTAJQ_ST_EXPIRED}), Statuses());
    EXPECT_TRUE(ctx_.job_queue->index.empty());
    // The status carries the run's output.
    JobStatus got{};
    uint32_t limit = 0;
    ASSERT_EQ(0, qtajtdat_GetData(&ctx_, q->statuses, QueueHeadMarker, &got, &limit));
    ASSERT_NE(nullptr, got.output_file);
    EXPECT_EQ("run output\n", zt::read_file(got.output_file));
    qtajtfre_FreeJobStatus(&got);
    EXPECT_FALSE(fs::exists(output));
    // The next round starts with an empty report queue.
    for (QueueListItem item : StatusEntries()) {
      QueueData gone{};
      uint32_t tag = 0;
      ASSERT_EQ(0, qtaqdeq_Dequeue(&ctx_, q->statuses, item.link, &gone, &tag));
      qtaqfre_FreeData(&ctx_, q->statuses, &gone);
    }
  }
}

}  // namespace
