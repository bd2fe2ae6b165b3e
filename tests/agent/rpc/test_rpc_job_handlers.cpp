// The work of ReportJob on real queue files: a job of the job queue, its
// owner in the user table and the owner's status queue. What the job process
// reports is queued for the owner with the job's own output file (never a
// path the caller names), and the run is marked idle only when its outcome
// was queued.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "job_space.h"
#include "agent_context.h"
#include "comm_queues.h"
#include "job_queue.h"
#include "job_queue_internal.h"
#include "job_schedule.h"
#include "queue_agent.h"
#include "queue_faults.h"
#include "queue_test_util.h"
#include "report_queues.h"
#include "rpc_job_handlers.h"
#include "test_env.h"
#include "user_table.h"

namespace {

namespace fs = std::filesystem;

int accept_account(AgentContext *, const char *user, const char *) { return *user ? 0 : 1; }

int queue_status(AgentContext *ctx, const JobStatus *status, uint32_t user_id, uint32_t limit) {
  return qtaesqjs_QueueJobStatus(ctx, status, user_id, limit) == QTAES_OK ? 0 : QTAJQ_EQUEUE;
}

/* The services the handlers use; the others stay null. */
const JobQueueServices kServices = [] {
  JobQueueServices s{};
  s.check_account = accept_account;
  s.queue_job_status = queue_status;
  return s;
}();

class ReportJobWork : public ::testing::Test {
  zt::PlentyOfSpace space_;  // constructed first, gone last

 protected:
  ReportJobWork() : home_("ZULMAR_HOME", dir_.path()), cipher_(qt::makeCipher("rjkey!!!")) {
    fs::create_directories(dir_ / "network/agent");
    qtajqsrv_SetServices(&kServices);
    zt::open_comm_queues(&ctx_, cipher_.get(), agent_dir_.data(), &pipe_);
    ann_ = zt::add_console_user(&ctx_, "ann");
    zt::open_job_queues(&ctx_);

    // A job far ahead, marked running as the work process marks a started run.
    std::string script = "puts hi", user = "alice", password = "pw", schedule = "/SD=01/01/2060 /ST=10:00 /R=O";
    ScriptDescriptor sd{SCRIPT_KIND_INLINE, script.data()};
    JobAccount account{user.data(), password.data()};
    JobArguments a{};
    a.script = &sd;
    a.account = &account;
    a.schedule = schedule.data();
    a.owner = {const_cast<char *>("ann"), 77};
    a.output_limit = 1000;
    EXPECT_EQ(0, qtajqsjb_ScheduleJob(&ctx_, &a, &job_));
    set_run(QTAJQ_RUNNING, 0);
  }
  ~ReportJobWork() override {
    zt::close_comm_queues(&ctx_);
    qtajqsrv_SetServices(nullptr);
  }

  // Sets the job's run state, and its tag when tag is not 0.
  void set_run(uint32_t state, uint32_t tag) {
    QueueListItem e{};
    JobRecord rec;
    ASSERT_EQ(0, qtajq_FindAndRead(&ctx_, "test", job_, &e, &rec));
    rec.run_state = state;
    rec.pid = 4242;
    ASSERT_EQ(0, qtajq_WriteJob(&ctx_, e.link, &rec, tag ? tag : e.tag));
  }
  uint32_t run_state() {
    QueueListItem e{};
    JobRecord rec;
    EXPECT_EQ(0, qtajq_FindAndRead(&ctx_, "test", job_, &e, &rec));
    return rec.run_state;
  }
  // The statuses queued for ann: status bits and output path of each.
  std::vector<std::pair<uint32_t, std::string>> queued() {
    std::vector<std::pair<uint32_t, std::string>> out;
    OutgoingQueueEntry *e = qtaesfnd_FindEntry(&ctx_, ann_);
    if (!e) return out;
    std::vector<QueueListItem> items(100);
    uint32_t n = 0;
    if (qtaqlst_ListEntries(&ctx_, e->statuses, QueueHeadMarker, items.data(),
                            items.size() * sizeof(QueueListItem), &n) != 0)
      return out;
    for (uint32_t i = 0; i < n; i++) {
      QueueData d{};
      uint32_t tag = 0;
      if (qtaqrec_GetRecord(&ctx_, e->statuses, items[i].link, &d, &tag) != 0) continue;
      JobStatus st{};
      uint32_t limit = 0;
      if (qtajtrec_Reconstitute(&ctx_, e->statuses, &d, tag, &st, &limit) == 0) {
        out.emplace_back(st.status, st.output_file ? st.output_file : "");
        qtajtfre_FreeJobStatus(&st);
      }
      qtaqfre_FreeData(&ctx_, e->statuses, &d);
    }
    return out;
  }
  JobStatus status(uint32_t bits, const char *output) {
    JobStatus st{};
    st.job_id = job_;
    st.status = bits;
    st.owner = {const_cast<char *>("someone else"), 5};
    st.output_file = const_cast<char *>(output);
    return st;
  }
  std::string agent(const std::string &rel) { return dir_.path() + "/network/agent/" + rel; }

  zt::TempDir dir_, elsewhere_;
  zt::ScopedEnv home_;
  qt::CipherPtr cipher_;
  std::string agent_dir_ = "agent";
  PipeRecord pipe_{};
  AgentContext ctx_{};
  uint32_t ann_ = 0, job_ = 0;
};

TEST_F(ReportJobWork, QueuesTheJobsOwnOutputAndMarksTheRunIdle) {
  ASSERT_NE(0u, job_);
  zt::write_file(agent("out" + std::to_string(job_)), "the job's output\n");
  // A caller naming another file gets neither it moved nor it sent.
  std::string victim = elsewhere_ / "victim";
  zt::write_file(victim, "not for consoles\n");
  JobStatus st = status(JOBSTAT_DONE, victim.c_str());
  EXPECT_EQ(0u, qtaxrjw_ReportJobWork(&ctx_, &st));
  EXPECT_EQ("not for consoles\n", zt::read_file(victim));
  EXPECT_FALSE(fs::exists(agent("out" + std::to_string(job_))));
  auto q = queued();
  ASSERT_EQ(1u, q.size());
  EXPECT_EQ(uint32_t(JOBSTAT_DONE), q[0].first);
  EXPECT_EQ(agent("jout1"), q[0].second);
  EXPECT_EQ("the job's output\n", zt::read_file(q[0].second));
  EXPECT_EQ(uint32_t(QTAJQ_IDLE), run_state());
}

TEST_F(ReportJobWork, LostOutputIsStillQueuedAndTheRunMarked) {
  JobStatus st = status(JOBSTAT_FAILED, "/anywhere/out");
  EXPECT_EQ(uint32_t(RJ_REPLY_OUTPUT_LOST), qtaxrjw_ReportJobWork(&ctx_, &st));
  ASSERT_EQ(1u, queued().size());
  EXPECT_EQ(uint32_t(QTAJQ_IDLE), run_state());
}

TEST_F(ReportJobWork, OutcomeNotQueuedLeavesTheRunMarkedRunning) {
  // The owner's queues cannot be had: nothing can be queued.
  static_cast<void>(qtaesfre_FreeOutgoingQueues(&ctx_));
  JobStatus st = status(JOBSTAT_DONE, nullptr);
  EXPECT_EQ(uint32_t(RJ_REPLY_NOT_QUEUED), qtaxrjw_ReportJobWork(&ctx_, &st));
  EXPECT_EQ(uint32_t(QTAJQ_RUNNING), run_state());
}

// A run gets exactly one final status: once it is no longer marked running
// (its final status queued by its own report, or by the work process when
// the process ended before its report was read), a late final report is
// dropped; an intermediate status still goes to the owner.
TEST_F(ReportJobWork, ALateFinalReportNeverFollowsTheRunsFinalStatus) {
  struct Case {
    const char *what;
    uint32_t first, second;
    size_t queued;
  } cases[] = {
      {"done, then done again", JOBSTAT_DONE, JOBSTAT_DONE, 1},
      {"done, then failed", JOBSTAT_DONE, JOBSTAT_FAILED, 1},
      {"failed, then done", JOBSTAT_FAILED, JOBSTAT_DONE, 1},
      {"done, then an intermediate status", JOBSTAT_DONE, 16, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    set_run(QTAJQ_RUNNING, 0);
    size_t before = queued().size();
    JobStatus first = status(c.first, nullptr), second = status(c.second, nullptr);
    EXPECT_EQ(uint32_t(RJ_REPLY_QUEUED), qtaxrjw_ReportJobWork(&ctx_, &first));
    EXPECT_EQ(uint32_t(QTAJQ_IDLE), run_state());
    uint32_t late = qtaxrjw_ReportJobWork(&ctx_, &second);
    EXPECT_EQ(c.queued == 2 ? uint32_t(RJ_REPLY_QUEUED) : uint32_t(RJ_REPLY_NOT_QUEUED), late);
    EXPECT_EQ(before + c.queued, queued().size());
  }
}

// Every allocation and every file write of queueing a status, failed in turn:
// the reply says queued (with or without its output) exactly when the status
// is in the owner's queue; when nothing was queued the run stays marked. (A
// failure after the status was queued can leave the run marked too: marking
// is a second change of another queue.) The status is large enough for a
// side file, and it carries an output file.
TEST_F(ReportJobWork, EveryFailurePointAnswersWhatWasQueued) {
  const std::string out = agent("out" + std::to_string(job_));
  const std::string error_text(2500, 'e');
  auto report = [&] {
    zt::write_file(out, "the job's output\n");
    JobStatus st = status(JOBSTAT_FAILED, "out");
    st.error_text = const_cast<char *>(error_text.c_str());
    return qtaxrjw_ReportJobWork(&ctx_, &st);
  };
  auto reset = [&] {
    OutgoingQueueEntry *e = qtaesfnd_FindEntry(&ctx_, ann_);
    ASSERT_NE(nullptr, e);
    ASSERT_EQ(QTAES_OK, qtajtclr_ClearQueue(&ctx_, e->statuses, "ann"));
    set_run(QTAJQ_RUNNING, 0);
  };
  // A dry run counts the points.
  qtaqfis_SetFaults(0, 0);
  ASSERT_EQ(uint32_t(RJ_REPLY_QUEUED), report());
  const unsigned allocs = qtaqfic_Allocations(), writes = qtaqfic_Writes();
  ASSERT_GT(writes, 2u);
  reset();
  struct Point {
    bool write;
    unsigned n;
  };
  std::vector<Point> points;
  for (unsigned n = 1; n <= allocs; n++) points.push_back({false, n});
  for (unsigned n = 1; n <= writes; n++) points.push_back({true, n});
  for (const Point &p : points) {
    SCOPED_TRACE((p.write ? "write " : "allocation ") + std::to_string(p.n));
    qtaqfis_SetFaults(p.write ? 0 : p.n, p.write ? p.n : 0);
    uint32_t reply = report();
    qtaqfis_SetFaults(0, 0);
    size_t n = queued().size();
    if (reply == RJ_REPLY_QUEUED || reply == RJ_REPLY_OUTPUT_LOST) {
      EXPECT_EQ(1u, n);
    } else {
      EXPECT_EQ(uint32_t(RJ_REPLY_NOT_QUEUED), reply);
      EXPECT_EQ(0u, n);
      EXPECT_EQ(uint32_t(QTAJQ_RUNNING), run_state());
    }
    reset();
  }
}

TEST_F(ReportJobWork, StatusesCompletedFromTheJob) {
  // No further run: bit 8 is added; a status that is no outcome leaves the run marked.
  set_run(QTAJQ_RUNNING, QTAJQ_NO_RUN);
  JobStatus st = status(JOBSTAT_STARTED, nullptr);
  EXPECT_EQ(0u, qtaxrjw_ReportJobWork(&ctx_, &st));
  auto q = queued();
  ASSERT_EQ(1u, q.size());
  EXPECT_EQ(uint32_t(JOBSTAT_STARTED | JOBSTAT_EXPIRED), q[0].first);
  EXPECT_EQ("", q[0].second);
  EXPECT_EQ(uint32_t(QTAJQ_RUNNING), run_state());
  // A job that is not there: the lookup's code, nothing queued.
  JobStatus gone = status(JOBSTAT_DONE, nullptr);
  gone.job_id = job_ + 1000;
  EXPECT_EQ(uint32_t(QTAJQ_EQUEUE), qtaxrjw_ReportJobWork(&ctx_, &gone));
  EXPECT_EQ(1u, queued().size());
}

}  // namespace
