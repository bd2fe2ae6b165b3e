// Outgoing report queues on real queue files: the stored forms, the output
// file that travels with a status, side files, delivery with its back-off on
// an injected clock, delivery in batches on the courier's thread, and
// trimming to the users' limits.
#include "agent_trace.h"
#include "report_queues.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include "rpc_poll.h"
#include "conn_cache.h"
#include "dead_console.h"
#include "queue_agent.h"
#include "report_console.h"
#include "report_courier.h"
#include "test_process.h"
#include "queue_test_util.h"
#include "user_table.h"
#include "wlnt.h"

namespace {

using namespace qt;
namespace fs = std::filesystem;

/* ---- An injected clock and console ---------------------------------------- */

unsigned long g_now = 1000;
unsigned long test_clock() { return g_now; }

struct FakeConsole {
  bool reachable = true;
  int occurrence_reply = 0;
  int status_reply = 0;
  int statuses_taken_before_refusal = -1;  // -1: no limit
  int connects = 0;
  int releases_failed = 0;
  std::vector<std::string> got;  // what was delivered, in order
  std::vector<uint32_t> limits;
  std::vector<std::pair<uint32_t, uint32_t>>
      jobs;                       // job id and status bits of each status taken, in order
  std::atomic<bool> hold{false};  // while set, a status call waits (a slow console)
  std::atomic<int> waiting{0};    // status calls waiting on hold now
};
FakeConsole *g_console = nullptr;

int fake_connect(AgentContext *, const char *address, void **conn) {
  g_console->connects++;
  *conn = g_console;
  return g_console->reachable && address && *address ? 0 : 12;
}
int fake_occurrence(AgentContext *, void *, const char *host, EventOccurrence *o) {
  if (g_console->occurrence_reply == 0)
    g_console->got.push_back(std::string("occ ") + o->event_name + " to " + o->owner.name +
                             " from " + host);
  return g_console->occurrence_reply;
}
int fake_status(AgentContext *, void *, JobStatus *s, uint32_t limit) {
  if (g_console->hold) {
    g_console->waiting++;
    while (g_console->hold) usleep(1000);
    g_console->waiting--;
  }
  if (g_console->statuses_taken_before_refusal == 0) return 4;
  if (g_console->statuses_taken_before_refusal > 0) g_console->statuses_taken_before_refusal--;
  if (g_console->status_reply == 0) {
    std::string out = s->output_file ? zt::read_file(s->output_file) : "";
    g_console->got.push_back("job " + std::to_string(s->job_id) + " to " + s->owner.name +
                             " from " + s->agent_host + " output " + out.substr(0, limit));
    g_console->limits.push_back(limit);
    g_console->jobs.emplace_back(s->job_id, s->status);
  }
  return g_console->status_reply;
}
void fake_release(AgentContext *, void *, int failed) { g_console->releases_failed += failed; }
const ReportDelivery kFakeDelivery = {fake_connect, fake_occurrence, fake_status, fake_release};

/* ---- Fixture: a communication process with users ---------------------------- */

class ReportQueues : public ::testing::Test {
 protected:
  ReportQueues() : home_("ZULMAR_HOME", dir_.path()), cipher_(makeCipher("rqueue!!")) {
    fs::create_directories(dir_ / "network/agent");
    fs::create_directories(dir_ / "network/log");
    fs::create_directory_symlink(zt::source_dir() + "/messages", dir_ / "messages");
    agentDir_ = "agent";
  }
  void SetUp() override {
    std::memset(&ctx_, 0, sizeof ctx_);
    ctx_.agent_dir = agentDir_.data();
    ctx_.cipher = cipher_.get();
    ctx_.cipher_ready = 1;
    std::string logdir = "qta.log_directory=" + (dir_ / "network/log");
    char *words[] = {logdir.data(), nullptr};
    char err[NLSTD_ERRBUF];
    ASSERT_EQ(0, qtaxnli_InitNl(&ctx_.nl, 1, words, "tolvex", 1, err)) << err;
    ASSERT_EQ(0, qtaeuini_InitUQ(&ctx_, 1));
    ctx_.users->on_added = [](AgentContext *ctx, uint32_t id) {
      return qtaesadd_AddNewOutgoingQueues(ctx, id) == QTAES_OK ? 0 : int(QUEUE_ENOMEM);
    };
    ASSERT_EQ(0, qtaesini_InitOutgoingQueues(&ctx_));
    ann_ = AddUser("ann", 20, 30);
    g_console = &console_;
    qtaessdl_SetDelivery(&kFakeDelivery);
    snltmhook(test_clock);
    g_now = 1000;
  }
  void TearDown() override {
    snltmhook(nullptr);
    qtaessdl_SetDelivery(nullptr);
    g_console = nullptr;
    static_cast<void>(qtaesfre_FreeOutgoingQueues(&ctx_));
    if (ctx_.users) static_cast<void>(qtaeucls_CloseUserTable(&ctx_, nullptr, 0, nullptr));
    nlstdstp(ctx_.nl);
  }
  uint32_t AddUser(const char *name, uint32_t max_jobs, uint32_t max_events) {
    UserInfo u{const_cast<char *>("tcp"), const_cast<char *>("(ADDRESS=(PROTOCOL=tcp))"),
               const_cast<char *>("us"), max_jobs, max_events};
    uint32_t id = 0;
    EXPECT_EQ(0, qtaeuadd_AddUser(&ctx_, name, &u, &id));
    return id;
  }
  void SetLimits(uint32_t id, uint32_t max_jobs, uint32_t max_events) {
    UserInfo u{const_cast<char *>("tcp"), const_cast<char *>("(ADDRESS=(PROTOCOL=tcp))"),
               const_cast<char *>("us"), max_jobs, max_events};
    EXPECT_EQ(0, qtaeumod_ModifyUser(&ctx_, id, &u));
  }
  OutgoingQueueEntry *Entry(uint32_t id) { return qtaesfnd_FindEntry(&ctx_, id); }
  // The job ids (entry tags) of a status queue from its head.
  std::vector<uint32_t> Jobs(QueueHandle *h) {
    std::vector<QueueListItem> items(Count(h));
    uint32_t filled = 0;
    if (!items.empty()) {
      EXPECT_EQ(0, qtaqlst_ListEntries(&ctx_, h, QueueHeadMarker, items.data(),
                                       items.size() * sizeof(QueueListItem), &filled));
    }
    std::vector<uint32_t> tags;
    for (uint32_t i = 0; i < filled; i++) tags.push_back(items[i].tag);
    return tags;
  }
  // Queues a status with these bits for ann; the result.
  int Queue(uint32_t job, uint32_t bits) {
    JobStatus s = Status(job, nullptr);
    s.status = bits;
    return qtaesqjs_QueueJobStatus(&ctx_, &s, ann_, 0);
  }
  static JobStatus Status(uint32_t job, char *output, char *result = const_cast<char *>("a b c")) {
    JobStatus s{};
    s.job_id = job;
    s.object = const_cast<char *>("sales");
    s.job_word = 0;
    s.status = JOBSTAT_DONE;
    s.time = {2024, 3, 4, 5, 6, 7};
    s.owner = {const_cast<char *>("ann"), 0xABCD1234};
    s.error_text = nullptr;
    s.argc = 2;
    s.args = const_cast<char *>("x y");
    s.result_count = 3;
    s.result_text = result;
    s.output_file = output;
    return s;
  }
  static EventOccurrence Occurrence(const char *name) {
    EventOccurrence o{};
    o.event_name = const_cast<char *>(name);
    o.registration_id = 77;
    o.object = const_cast<char *>("sales");
    o.time = {2024, 12, 31, 23, 59, 59};
    o.severity = 2;
    o.owner = {nullptr, 5};
    o.message = nullptr;
    o.argc = 0;
    o.args = nullptr;
    o.result_count = 1;
    o.results = const_cast<char *>("down");
    return o;
  }
  std::string Output(uint32_t job, const std::string &text) {
    std::string path = dir_ / ("network/agent/out" + std::to_string(job));
    zt::write_file(path, text);
    return path;
  }
  std::string Agent(const std::string &name) { return dir_ / ("network/agent/" + name); }
  uint32_t Count(QueueHandle *h) {
    uint32_t n = 0;
    EXPECT_EQ(0, qtaqcnt_Count(h, &n));
    return n;
  }

  zt::TempDir dir_;
  zt::ScopedEnv home_;
  CipherPtr cipher_;
  std::string agentDir_;
  AgentContext ctx_{};
  uint32_t ann_ = 0;
  FakeConsole console_;
};

TEST_F(ReportQueues, QueuesOfEveryUserAndOfUsersAddedLater) {
  EXPECT_TRUE(fileExists(Agent("evocc" + std::to_string(ann_) + ".q")));
  EXPECT_TRUE(fileExists(Agent("jstat" + std::to_string(ann_) + ".q")));
  uint32_t bob = AddUser("bob", 5, 5);  // the user table opens bob's queues
  ASSERT_NE(nullptr, Entry(bob));
  EXPECT_TRUE(fileExists(Agent("jstat" + std::to_string(bob) + ".q")));
  // A process that starts later finds both users' queues.
  EXPECT_EQ(0, qtaesfre_FreeOutgoingQueues(&ctx_));
  ASSERT_EQ(0, qtaesini_InitOutgoingQueues(&ctx_));
  ASSERT_EQ(2u, ctx_.outgoing->entries.size());
  for (const OutgoingQueueEntry &e : ctx_.outgoing->entries) {
    EXPECT_EQ(0u, e.retry_count);
    EXPECT_EQ(0u, e.next_try);
  }
}

// The stored status: fixed fields, six texts, the data length that counts
// the owner name, and the output file moved to "jout1" for the first entry.
TEST_F(ReportQueues, StoredStatusAndItsOutputFile) {
  std::string out = Output(42, "hello from job 42\n");
  JobStatus s = Status(42, out.data());
  ASSERT_EQ(0, qtaesqjs_QueueJobStatus(&ctx_, &s, ann_, 100));
  EXPECT_FALSE(fileExists(out));
  std::string jout = Agent("jout1");
  EXPECT_EQ("hello from job 42\n", zt::read_file(jout));

  QueueData d{};
  uint32_t tag = 0;
  ASSERT_EQ(0, qtaqdat_GetData(Entry(ann_)->statuses, QueueHeadMarker, &d, &tag));
  Bytes rec = bytesOf(d);
  qtaqfre_FreeData(Entry(ann_)->statuses, &d);
  EXPECT_EQ(42u, tag);
  size_t texts = 6 + 1 + 1 + 4 + 6 + jout.size() + 1;  // object, host, error, args, result, path
  EXPECT_EQ(32 + texts + 4, rec.size());               // + the owner name "ann"
  EXPECT_EQ(0u, le32(rec, 0));
  EXPECT_EQ(uint32_t(JOBSTAT_DONE), le32(rec, 4));
  EXPECT_EQ(2024, rec[8] | rec[9] << 8);
  EXPECT_EQ((Bytes{3, 4, 5, 6, 7, 0}), Bytes(rec.begin() + 10, rec.begin() + 16));
  EXPECT_EQ(0xABCD1234u, le32(rec, 16));
  EXPECT_EQ(2, rec[20] | rec[21] << 8);
  EXPECT_EQ(3, rec[22] | rec[23] << 8);
  EXPECT_EQ(100u, le32(rec, 24));
  std::string t(rec.begin() + 28, rec.end());
  EXPECT_EQ(std::string("sales\0\0\0x y\0a b c\0", 18) + jout + std::string(1, '\0'),
            t.substr(0, 18 + jout.size() + 1));

  JobStatus back;
  uint32_t limit = 0;
  ASSERT_EQ(0, qtajtdat_GetData(&ctx_, Entry(ann_)->statuses, QueueHeadMarker, &back, &limit));
  EXPECT_EQ(42u, back.job_id);
  EXPECT_EQ(100u, limit);
  EXPECT_STREQ("sales", back.object);
  EXPECT_EQ(nullptr, back.agent_host);
  EXPECT_EQ(nullptr, back.error_text);
  EXPECT_STREQ("a b c", back.result_text);
  EXPECT_EQ(jout, back.output_file);
  qtajtfre_FreeJobStatus(&back);

  // Leaving the queue takes the output file along.
  ASSERT_EQ(0, qtajtdeq_Dequeue(&ctx_, Entry(ann_)->statuses, QueueHeadMarker, nullptr));
  EXPECT_FALSE(fileExists(jout));
}

TEST_F(ReportQueues, StoredOccurrence) {
  EventOccurrence o = Occurrence("/db/down");
  ASSERT_EQ(0, qtaesqeo_QueueOccurrence(&ctx_, &o, ann_));
  QueueData d{};
  uint32_t tag = 0;
  ASSERT_EQ(0, qtaqdat_GetData(Entry(ann_)->occurrences, QueueHeadMarker, &d, &tag));
  Bytes rec = bytesOf(d);
  qtaqfre_FreeData(Entry(ann_)->occurrences, &d);
  EXPECT_EQ(77u, tag);
  EXPECT_EQ(28u + 9 + 6 + 1 + 1 + 5, rec.size());
  EXPECT_EQ(0u, le32(rec, 0));
  EXPECT_EQ(2024, rec[4] | rec[5] << 8);
  EXPECT_EQ(2, rec[12]);
  EXPECT_EQ(5u, le32(rec, 16));
  EXPECT_EQ(std::string("/db/down\0sales\0\0\0down\0", 22), std::string(rec.begin() + 24, rec.begin() + 46));

  EventOccurrence back;
  ASSERT_EQ(0, qtaeqdeq_Dequeue(&ctx_, Entry(ann_)->occurrences, QueueHeadMarker, &back));
  EXPECT_STREQ("/db/down", back.event_name);
  EXPECT_EQ(77u, back.registration_id);
  EXPECT_EQ(nullptr, back.message);
  EXPECT_EQ(nullptr, back.args);
  EXPECT_STREQ("down", back.results);
  EXPECT_EQ(59, back.time.second);
  qtaeqfre_FreeOccurrence(&back);
  EXPECT_EQ(0u, Count(Entry(ann_)->occurrences));
}

// Two users' first statuses both get sequence id 1: the second output file
// takes another name instead of replacing the first user's.
TEST_F(ReportQueues, OutputFilesOfTwoUsersNeverReplaceEachOther) {
  uint32_t bob = AddUser("bob", 5, 5);
  std::string a = Output(1, "ann's output"), b = Output(2, "bob's output");
  JobStatus sa = Status(1, a.data()), sb = Status(2, b.data());
  ASSERT_EQ(0, qtaesqjs_QueueJobStatus(&ctx_, &sa, ann_, 1000));
  ASSERT_EQ(0, qtaesqjs_QueueJobStatus(&ctx_, &sb, bob, 1000));
  EXPECT_EQ("ann's output", zt::read_file(Agent("jout1")));
  std::string bob_name = "jout1_" + std::to_string(bob);
  EXPECT_EQ("bob's output", zt::read_file(Agent(bob_name)));
  JobStatus back;
  ASSERT_EQ(0, qtajtdat_GetData(&ctx_, Entry(bob)->statuses, QueueHeadMarker, &back, nullptr));
  EXPECT_EQ(Agent(bob_name), back.output_file);
  qtajtfre_FreeJobStatus(&back);
}

TEST_F(ReportQueues, MissingOutputFileStillQueuesTheStatus) {
  std::string out = Agent("out9");
  JobStatus s = Status(9, out.data());
  EXPECT_EQ(QTAES_ELOST, qtaesqjs_QueueJobStatus(&ctx_, &s, ann_, 10));
  EXPECT_EQ(1u, Count(Entry(ann_)->statuses));
}

// A status over 1980 bytes lives in a side file; delivery takes it like any
// other, and its dequeue deletes the side file and the output file.
TEST_F(ReportQueues, LargeStatusInASideFileIsDeliveredAndCleanedUp) {
  std::string big(3000, 'r');
  std::string out = Output(5, std::string(12000, 'o'));
  JobStatus s = Status(5, out.data(), big.data());
  ASSERT_EQ(0, qtaesqjs_QueueJobStatus(&ctx_, &s, ann_, 100));
  QueueData d{};
  uint32_t tag = 0;
  ASSERT_EQ(0, qtaqdat_GetData(Entry(ann_)->statuses, QueueHeadMarker, &d, &tag));
  ASSERT_EQ(QUEUE_KIND_SIDEFILE, d.kind);
  std::string side(reinterpret_cast<char *>(d.data), d.length);
  qtaqfre_FreeData(Entry(ann_)->statuses, &d);
  EXPECT_TRUE(fileExists(side));

  ASSERT_EQ(0, qtaessnd_SendAll(&ctx_));
  ASSERT_EQ(1u, console_.got.size());
  EXPECT_EQ(0u, console_.got[0].find("job 5 to ann from "));
  EXPECT_EQ(std::string(100, 'o'), console_.got[0].substr(console_.got[0].size() - 100));
  EXPECT_EQ(100u, console_.limits[0]);
  EXPECT_FALSE(fileExists(side));
  EXPECT_FALSE(fileExists(Agent("jout1")));
  EXPECT_EQ(0u, Count(Entry(ann_)->statuses));
}

// The back-off: after a failure at time t the next try is t + 200 << min(n, 9)
// hundredths, n the failures before; nothing is tried before then; a success
// resets it.
TEST_F(ReportQueues, DeliveryBackOffOnTheInjectedClock) {
  EventOccurrence o = Occurrence("/db/down");
  ASSERT_EQ(0, qtaesqeo_QueueOccurrence(&ctx_, &o, ann_));
  console_.reachable = false;
  OutgoingQueueEntry *e = Entry(ann_);
  uint32_t expected_wait[] = {200, 400, 800, 1600, 3200, 6400, 12800, 25600, 51200, 102400,
                              102400, 102400};
  for (uint32_t n = 0; n < 12; n++) {
    int before = console_.connects;
    EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_));
    EXPECT_EQ(before + 1, console_.connects) << n;
    EXPECT_EQ(n + 1, e->retry_count);
    ASSERT_EQ(g_now + expected_wait[n], e->next_try) << n;
    // At the next try's very time it is not due yet; one hundredth later it is.
    g_now = e->next_try;
    EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_));
    EXPECT_EQ(before + 1, console_.connects) << n;
    g_now++;
  }
  console_.reachable = true;
  EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_));
  EXPECT_EQ(0u, e->retry_count);
  EXPECT_EQ(0u, e->next_try);
  ASSERT_EQ(1u, console_.got.size());
  EXPECT_EQ(0u, console_.got[0].find("occ /db/down to ann from "));
  EXPECT_EQ(0u, Count(e->occurrences));
}

TEST_F(ReportQueues, UserWithNothingQueuedIsVisitedAndStaysAtRest) {
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_));
    g_now += 50;
  }
  EXPECT_EQ(0, console_.connects);
  EXPECT_EQ(0u, Entry(ann_)->retry_count);
  EXPECT_EQ(0u, Entry(ann_)->next_try);
}

// Occurrences go first; a refused status keeps the status (and its output)
// but the occurrence delivered before it is gone.
TEST_F(ReportQueues, RefusedStatusKeepsOnlyTheStatus) {
  EventOccurrence o = Occurrence("/db/down");
  std::string out = Output(3, "output of 3");
  JobStatus s = Status(3, out.data());
  ASSERT_EQ(0, qtaesqeo_QueueOccurrence(&ctx_, &o, ann_));
  ASSERT_EQ(0, qtaesqjs_QueueJobStatus(&ctx_, &s, ann_, 5000));
  console_.status_reply = 7;
  EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_));
  EXPECT_EQ(0u, Count(Entry(ann_)->occurrences));
  EXPECT_EQ(1u, Count(Entry(ann_)->statuses));
  EXPECT_TRUE(fileExists(Agent("jout1")));
  EXPECT_EQ(1, console_.releases_failed);
  EXPECT_EQ(1u, Entry(ann_)->retry_count);
  EXPECT_EQ(uint32_t(g_now + 200), Entry(ann_)->next_try);
  // Later the console takes it, with the output as text.
  console_.status_reply = 0;
  g_now += 201;
  EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_));
  ASSERT_EQ(2u, console_.got.size());
  EXPECT_NE(std::string::npos, console_.got[1].find("output output of 3"));
  EXPECT_EQ(0u, Count(Entry(ann_)->statuses));
  EXPECT_FALSE(fileExists(Agent("jout1")));
}

// Trimming empties the queues over their user's limits, logging each
// removal: an occurrence queue over MaxEvtRpt, and a status queue over a
// MaxJobStat lowered to 20 (21 statuses are all removed, 20 are kept; adds
// keep to the limit).
TEST_F(ReportQueues, TrimmingToTheUsersLimits) {
  for (uint32_t n : {20u, 21u}) {
    SCOPED_TRACE(n);
    SetLimits(ann_, 21, 30);
    for (uint32_t i = 0; i < n; i++) {
      JobStatus s = Status(100 + i, nullptr);
      ASSERT_EQ(0, qtaesqjs_QueueJobStatus(&ctx_, &s, ann_, 0));
    }
    SetLimits(ann_, 20, 30);
    for (uint32_t i = 0; i < 31; i++) {
      EventOccurrence o = Occurrence("/e");
      ASSERT_EQ(0, qtaesqeo_QueueOccurrence(&ctx_, &o, ann_));
    }
    EXPECT_EQ(0, qtaestrm_TrimQueues(&ctx_));
    EXPECT_EQ(n == 20 ? 20u : 0u, Count(Entry(ann_)->statuses));
    EXPECT_EQ(0u, Count(Entry(ann_)->occurrences));  // 31 > MaxEvtRpt 30
    EXPECT_EQ(QTAES_OK, qtajtclr_ClearQueue(&ctx_, Entry(ann_)->statuses, "ann"));
  }
  std::string log = zt::read_file(dir_ / "network/log/tolvex.log");
  size_t jobs = 0, events = 0;
  for (size_t p = 0; (p = log.find("removed job queue entry for user ann", p)) != std::string::npos; p++)
    jobs++;
  for (size_t p = 0;
       (p = log.find("removed event occurrence queue entry for user ann", p)) != std::string::npos; p++)
    events++;
  EXPECT_EQ(21u + 20u, jobs);  // the trimmed 21, then the test's own clearing of 20
  EXPECT_EQ(62u, events);
}

// An owner's status queue keeps its limit (ann's is 20) at every add. A
// status that is not final (a script's intermediate one, a start) is refused
// while the queue is full; a final one always goes in, ahead of every one
// that is not final, the oldest intermediate statuses (then the oldest
// finals) making room for it, each removal logged.
TEST_F(ReportQueues, StatusQueueKeepsItsLimitAtEveryAdd) {
  QueueHandle *h = Entry(ann_)->statuses;
  constexpr uint32_t kIntermediate = 16;
  for (uint32_t job = 1; job <= 20; job++) ASSERT_EQ(QTAES_OK, Queue(job, kIntermediate)) << job;
  for (uint32_t bits : {kIntermediate, uint32_t(JOBSTAT_STARTED), kIntermediate | JOBSTAT_EXPIRED})
    EXPECT_EQ(QTAES_EFULL, Queue(99, bits)) << bits;
  EXPECT_EQ(20u, Count(h));

  // Finals go ahead, in their own order; the oldest intermediate ones leave.
  EXPECT_EQ(QTAES_OK, Queue(101, JOBSTAT_DONE));
  EXPECT_EQ(QTAES_OK, Queue(102, JOBSTAT_FAILED | JOBSTAT_EXPIRED));
  std::vector<uint32_t> want{101, 102};
  for (uint32_t job = 3; job <= 20; job++) want.push_back(job);
  EXPECT_EQ(want, Jobs(h));
  EXPECT_EQ(QTAES_EFULL, Queue(99, kIntermediate));

  // Only finals: the oldest finals make room.
  for (uint32_t job = 103; job <= 125; job++) ASSERT_EQ(QTAES_OK, Queue(job, JOBSTAT_DONE)) << job;
  want.clear();
  for (uint32_t job = 106; job <= 125; job++) want.push_back(job);
  EXPECT_EQ(want, Jobs(h));
  EXPECT_EQ(QTAES_EFULL, Queue(99, kIntermediate));
  std::string log = zt::read_file(dir_ / "network/log/tolvex.log");
  size_t removed = 0;
  for (size_t p = 0; (p = log.find("removed job queue entry for user ann", p)) != std::string::npos;
       p++)
    removed++;
  EXPECT_EQ(2u + 18u + 5u, removed);

  // Once a status has left, the next one is taken again.
  ASSERT_EQ(QTAES_OK, qtajtdeq_Dequeue(&ctx_, h, QueueHeadMarker, nullptr));
  EXPECT_EQ(QTAES_OK, Queue(99, kIntermediate));
  EXPECT_EQ(99u, Jobs(h).back());

  // A run's start goes ahead of intermediate statuses as its end does, and
  // the two keep their order: a console never hears a run end before it
  // started. Room is made from the intermediate statuses first, then the starts.
  while (Count(h) > 0) ASSERT_EQ(QTAES_OK, qtajtdeq_Dequeue(&ctx_, h, QueueHeadMarker, nullptr));
  ASSERT_EQ(QTAES_OK, Queue(7, JOBSTAT_STARTED));
  ASSERT_EQ(QTAES_OK, Queue(8, kIntermediate));
  ASSERT_EQ(QTAES_OK, Queue(9, JOBSTAT_STARTED));
  ASSERT_EQ(QTAES_OK, Queue(7, JOBSTAT_DONE | JOBSTAT_EXPIRED));
  EXPECT_EQ((std::vector<uint32_t>{7, 9, 7, 8}), Jobs(h));
  for (uint32_t job = 30; job < 46; job++) ASSERT_EQ(QTAES_OK, Queue(job, kIntermediate)) << job;
  for (uint32_t job = 50; job <= 66; job++) ASSERT_EQ(QTAES_OK, Queue(job, JOBSTAT_DONE)) << job;
  want = {7, 9, 7};
  for (uint32_t job = 50; job <= 66; job++) want.push_back(job);
  EXPECT_EQ(want, Jobs(h));
  for (uint32_t job = 67; job <= 69; job++) ASSERT_EQ(QTAES_OK, Queue(job, JOBSTAT_DONE)) << job;
  want.clear();
  for (uint32_t job = 50; job <= 69; job++) want.push_back(job);
  EXPECT_EQ(want, Jobs(h));
}

// The agent's own delivery: the connection cache and the client stubs to a
// console on a loopback socket. The status carries the first output-limit
// bytes of its output file as text; a console that refuses keeps the report
// queued.
TEST_F(ReportQueues, DeliveredToARealConsole) {
  zt::ReportConsole console;
  qtaessdl_SetDelivery(nullptr);
  ASSERT_EQ(0, qtaxrpi_InitRpcContext(0, &ctx_.rpc, nullptr, ctx_.nl));
  ASSERT_EQ(QTAC_OK, qtacopn_OpenAgentCache(&ctx_, 4,
                                            "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 0));
  UserInfo u{const_cast<char *>("tcp"), const_cast<char *>(console.address().c_str()),
             const_cast<char *>("us"), 20, 30};
  ASSERT_EQ(0, qtaeumod_ModifyUser(&ctx_, ann_, &u));

  EventOccurrence o = Occurrence("/db/down");
  std::string out = Output(4, std::string(5000, 'a') + std::string(5000, 'b') + std::string(2000, 'c'));
  JobStatus s = Status(4, out.data());
  ASSERT_EQ(0, qtaesqeo_QueueOccurrence(&ctx_, &o, ann_));
  ASSERT_EQ(0, qtaesqjs_QueueJobStatus(&ctx_, &s, ann_, 100));
  console.reply_with(9);
  EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_));
  EXPECT_EQ(1u, Count(Entry(ann_)->occurrences));
  EXPECT_EQ(1u, Entry(ann_)->retry_count);

  console.reply_with(0);
  g_now += 201;
  EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_));
  EXPECT_EQ(0u, Entry(ann_)->retry_count);
  std::vector<zt::HeardReport> h = console.heard();
  ASSERT_EQ(3u, h.size());  // the refused occurrence, then both reports
  EXPECT_EQ(uint32_t(RPC_REPORTEVENT), h[1].procedure);
  EXPECT_EQ("/db/down", h[1].name);
  EXPECT_EQ("ann", h[1].owner);
  EXPECT_EQ(77u, h[1].id);
  EXPECT_EQ(uint32_t(RPC_REPORTJOB), h[2].procedure);
  EXPECT_EQ(4u, h[2].id);
  EXPECT_EQ("ann", h[2].owner);
  EXPECT_FALSE(h[2].host.empty());
  EXPECT_EQ(std::string(100, 'a'), h[2].output);
  EXPECT_EQ(0u, Count(Entry(ann_)->occurrences));
  EXPECT_EQ(0u, Count(Entry(ann_)->statuses));
  EXPECT_FALSE(fileExists(Agent("jout1")));
  EXPECT_EQ(QTAC_OK, qtaccls_CloseAgentCache(&ctx_));
  qtaxrpd_FreeRpcContext(&ctx_);
}

/* ---- The courier: delivery on a thread of its own ---------------------------- */

// Runs delivery passes until nothing of ann's is queued or the polls run out.
#define PASS_UNTIL(cond)                          \
  zt::eventually(30, [&] {                        \
    EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_)); \
    return (cond);                                \
  })

// Everything queued goes in one batch on one connection, occurrences first,
// each queue in its order, and leaves its queue (with its output file) once
// the console has taken it.
TEST_F(ReportQueues, CourierDeliversEveryQueuedReportOnOneConnection) {
  std::vector<std::string> outs;
  for (uint32_t job = 1; job <= 3; job++) {
    outs.push_back(Output(job, "out" + std::to_string(job)));
    JobStatus s = Status(job, outs.back().data());
    ASSERT_EQ(0, qtaesqjs_QueueJobStatus(&ctx_, &s, ann_, 100));
  }
  for (const char *name : {"/e/1", "/e/2"}) {
    EventOccurrence o = Occurrence(name);
    ASSERT_EQ(0, qtaesqeo_QueueOccurrence(&ctx_, &o, ann_));
  }
  ASSERT_EQ(QTAES_OK, qtaescst_StartCourier(&ctx_));
  ASSERT_TRUE(PASS_UNTIL(Count(Entry(ann_)->occurrences) + Count(Entry(ann_)->statuses) == 0));
  std::string host = console_.got.empty() ? "" : console_.got[0].substr(console_.got[0].rfind(' ') + 1);
  EXPECT_EQ((std::vector<std::string>{"occ /e/1 to ann from " + host, "occ /e/2 to ann from " + host,
                                      "job 1 to ann from " + host + " output out1",
                                      "job 2 to ann from " + host + " output out2",
                                      "job 3 to ann from " + host + " output out3"}),
            console_.got);
  EXPECT_EQ(1, console_.connects);
  EXPECT_EQ(0u, Entry(ann_)->retry_count);
  for (const char *jout : {"jout1", "jout2", "jout3"}) EXPECT_FALSE(fileExists(Agent(jout))) << jout;
}

// A console that stops taking reports half-way keeps the rest queued, in
// order, and is backed off; each report reaches it exactly once.
TEST_F(ReportQueues, CourierKeepsWhatTheConsoleDidNotTakeAndBacksOff) {
  for (uint32_t job = 1; job <= 3; job++) {
    JobStatus s = Status(job, nullptr);
    ASSERT_EQ(0, qtaesqjs_QueueJobStatus(&ctx_, &s, ann_, 0));
  }
  console_.statuses_taken_before_refusal = 1;
  ASSERT_EQ(QTAES_OK, qtaescst_StartCourier(&ctx_));
  ASSERT_TRUE(PASS_UNTIL(Entry(ann_)->retry_count == 1));
  EXPECT_EQ(2u, Count(Entry(ann_)->statuses));
  EXPECT_EQ(uint32_t(g_now + 200), Entry(ann_)->next_try);
  EXPECT_EQ(1, console_.releases_failed);

  // Not before its next try; then the rest, once each.
  console_.statuses_taken_before_refusal = -1;
  EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_));
  EXPECT_FALSE(qtaescbz_CourierBusy(&ctx_, ann_));
  g_now += 201;
  ASSERT_TRUE(PASS_UNTIL(Count(Entry(ann_)->statuses) == 0));
  ASSERT_EQ(3u, console_.got.size());
  for (uint32_t job = 1; job <= 3; job++)
    EXPECT_EQ(0u, console_.got[job - 1].rfind("job " + std::to_string(job) + " ", 0)) << console_.got[job - 1];
  EXPECT_EQ(0u, Entry(ann_)->retry_count);
}

// A console that takes the connection and never answers holds only the
// courier: delivery passes go on at once, its report stays queued, and when
// its time is up the user is backed off.
TEST_F(ReportQueues, SilentConsoleHoldsOnlyTheCourier) {
  zt::DeadConsole dead;
  qtaessdl_SetDelivery(nullptr);
  ASSERT_EQ(0, qtaxrpi_InitRpcContext(0, &ctx_.rpc, nullptr, ctx_.nl));
  ASSERT_EQ(QTAC_OK, qtacopn_OpenAgentCache(&ctx_, 4,
                                            "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 0));
  ctx_.connection_cache->call_wait_cs = 1000;
  std::string address = dead.address();
  UserInfo u{const_cast<char *>("tcp"), address.data(), const_cast<char *>("us"), 20, 30};
  ASSERT_EQ(0, qtaeumod_ModifyUser(&ctx_, ann_, &u));
  JobStatus s = Status(1, nullptr);
  ASSERT_EQ(0, qtaesqjs_QueueJobStatus(&ctx_, &s, ann_, 0));
  snltmhook(nullptr);  // the session layer's waits run on the real clock
  ASSERT_EQ(QTAES_OK, qtaescst_StartCourier(&ctx_));

  EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_));
  ASSERT_TRUE(zt::eventually(30, [&] { return dead.accepted() > 0; }));
  // The console holds the courier's call; a pass meanwhile does not wait for it.
  EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_));
  EXPECT_TRUE(qtaescbz_CourierBusy(&ctx_, ann_));
  EXPECT_EQ(1u, Count(Entry(ann_)->statuses));
  ASSERT_TRUE(PASS_UNTIL(Entry(ann_)->retry_count == 1));
  EXPECT_EQ(1u, Count(Entry(ann_)->statuses));
  qtaescsp_StopCourier(&ctx_);
  EXPECT_EQ(QTAC_OK, qtaccls_CloseAgentCache(&ctx_));
  qtaxrpd_FreeRpcContext(&ctx_);
}

// Final statuses reach the console before intermediate ones queued earlier.
// A status that leaves the queue while the courier carries it (a final one
// made room) is delivered once, and costs its owner no back-off.
TEST_F(ReportQueues, FinalStatusesGoAheadOfIntermediateOnesAndRoomMadeUnderwayIsNoFailure) {
  constexpr uint32_t kIntermediate = 16;
  for (uint32_t job : {1u, 1u, 3u}) ASSERT_EQ(QTAES_OK, Queue(job, kIntermediate));
  ASSERT_EQ(QTAES_OK, Queue(2, JOBSTAT_DONE));
  ASSERT_EQ(QTAES_OK, Queue(1, JOBSTAT_FAILED));
  ASSERT_EQ(QTAES_OK, qtaescst_StartCourier(&ctx_));
  ASSERT_TRUE(PASS_UNTIL(Count(Entry(ann_)->statuses) == 0));
  using Job = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ((std::vector<Job>{{2, JOBSTAT_DONE},
                              {1, JOBSTAT_FAILED},
                              {1, kIntermediate},
                              {1, kIntermediate},
                              {3, kIntermediate}}),
            console_.jobs);

  // A full queue on its way to a slow console; a final status makes room meanwhile.
  console_.jobs.clear();
  for (uint32_t job = 1; job <= 20; job++) ASSERT_EQ(QTAES_OK, Queue(job, kIntermediate));
  console_.hold = true;
  EXPECT_EQ(QTAES_OK, qtaessnd_SendAll(&ctx_));
  ASSERT_TRUE(zt::eventually(30, [&] { return console_.waiting == 1; }));
  ASSERT_EQ(QTAES_OK, Queue(50, JOBSTAT_DONE));  // job 1's status leaves the queue
  console_.hold = false;
  ASSERT_TRUE(PASS_UNTIL(Count(Entry(ann_)->statuses) == 0));
  EXPECT_EQ(0u, Entry(ann_)->retry_count);
  ASSERT_EQ(21u, console_.jobs.size());
  std::vector<uint32_t> order;
  for (const Job &j : console_.jobs) order.push_back(j.first);
  std::vector<uint32_t> want;
  for (uint32_t job = 1; job <= 20; job++) want.push_back(job);
  want.push_back(50);
  EXPECT_EQ(want, order) << "the batch on its way goes as it was read, each status once";
}

}  // namespace
