// The job queue on real queue files shared by a communication-process context
// and a work-process context, with real user tables, real job files and real
// child processes standing in for job processes. The calendar clock is
// injected; the zone is UTC so that job times read as plain epoch seconds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent_context.h"
#include "job_queue.h"
#include "queue_handle.h"
#include "job_schedule.h"
#include "ofd_lock.h"
#include "ksdt_test_util.h"
#include "queue_agent.h"
#include "queue_test_util.h"
#include "user_table.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

int64_t g_now = 0;
int64_t test_clock() { return g_now; }

// What the stand-in launcher and status queue saw.
struct Started {
  uint32_t job_id, scheduled;
  std::string script, output, language, schedule, args, user, password;
  std::vector<std::string> inputs;
  bool occurrence;
  pid_t pid;
};
struct Queued {
  uint32_t job_id, status, user_id, limit;
  std::string output, owner, error;
};

struct World {
  std::string home;
  std::vector<Started> started;
  std::vector<Queued> queued;
  std::map<pid_t, int> ended;  // pid -> exit code of reaped stand-ins
  std::vector<uint32_t> killed, deleted_params;
  int exit_code = 0;           // what the next stand-in exits with
  bool long_running = false;   // the next stand-in waits until killed
  bool refuse_start = false;
  std::set<uint32_t> fail_finish;  // jobs whose begun start fails when it is finished
  bool lock_at_start = false;  // a stand-in start takes the job records' lock and keeps it
  int lock_fd = -1;
  int64_t start_takes = 0;               // seconds of the calendar clock each stand-in start lasts
  std::vector<std::string> pass_events;  // "begin", "start <job>", "finish <job>", "end"
  // Status batches: "open", "commit <statuses>", "failed", "discard".
  std::vector<std::string> batch_events;
  bool batching = false;
  bool fail_status_commit = false;  // a batch of statuses cannot be committed
  std::vector<Queued> pending;      // statuses of the open batch
};
World *g_world = nullptr;

pid_t spawn_standin() {
  std::string cmd = g_world->long_running ? "exec sleep 600" : "exit " + std::to_string(g_world->exit_code);
  const char *argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) return 0;
  return pid;
}

int svc_check_account(AgentContext *, const char *user, const char *password) {
  return *user && std::string(password) == "secret" ? 0 : 1;
}

int32_t svc_start_job(AgentContext *, uint32_t job_id, uint32_t scheduled, const JobArguments *a,
                      const char *output, const char *language, const EventOccurrence *occ,
                      uint32_t *handle) {
  if (g_world->refuse_start) return 0;
  pid_t pid = spawn_standin();
  if (pid <= 0) return 0;
  Started s{job_id, scheduled, a->script->text, output, language, a->schedule, a->args,
            a->account->user, a->account->password, {}, occ != nullptr, pid};
  EXPECT_EQ(1, a->script->kind);
  for (int i = 0; i < a->input_count; i++) {
    EXPECT_EQ(1, a->inputs[i].kind);
    s.inputs.push_back(a->inputs[i].text);
  }
  g_world->started.push_back(s);
  g_world->pass_events.push_back("start " + std::to_string(job_id));
  g_now += g_world->start_takes;
  zt::write_file(g_world->home + "/network/agent/jparam/" + std::to_string(pid), "params");
  if (g_world->lock_at_start) {
    // As another process holding the lock for its own change of the record.
    g_world->lock_fd = open((g_world->home + "/network/agent/" QTAJQ_LOCK_FILE).c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(0, os_OfdLockAcquire(g_world->lock_fd, nullptr));
  }
  *handle = static_cast<uint32_t>(pid);
  return pid;
}

int svc_delete_param_file(AgentContext *, uint32_t pid) {
  g_world->deleted_params.push_back(pid);
  return fs::remove(g_world->home + "/network/agent/jparam/" + std::to_string(pid)) ? 0 : 1;
}

int svc_exit_state(AgentContext *, uint32_t handle, int *state) {
  auto it = g_world->ended.find(static_cast<pid_t>(handle));
  if (it == g_world->ended.end()) return -1;
  *state = it->second == 0 ? QTAJQ_PROC_COMPLETED : QTAJQ_PROC_FAILED;
  return 1;
}

void reap(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) == pid) g_world->ended[pid] = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

int svc_kill(AgentContext *, uint32_t pid) {
  g_world->killed.push_back(pid);
  // Only a stand-in that still runs: an ended one's pid may be someone else's now.
  if (g_world->ended.count(static_cast<pid_t>(pid))) return 0;
  kill(static_cast<pid_t>(pid), SIGKILL);
  reap(static_cast<pid_t>(pid));
  return 0;
}

// The free space the job queue sees (KB), or -1: the real file system's.
long long g_free_kb = -1;
int test_free_space(const char *, unsigned long long *free_kb) {
  *free_kb = static_cast<unsigned long long>(g_free_kb);
  return 0;
}

int svc_queue_status(AgentContext *, const JobStatus *st, uint32_t user_id, uint32_t limit) {
  (g_world->batching ? g_world->pending : g_world->queued)
      .push_back({st->job_id, st->status, user_id, limit, st->output_file ? st->output_file : "",
                  st->owner.name, st->error_text ? st->error_text : ""});
  return 0;
}

// Statuses of a batch are queued at its commit, all or none.
int svc_status_batch(AgentContext *, int op) {
  World &w = *g_world;
  if (op == 1) {
    EXPECT_FALSE(w.batching) << "a batch of statuses inside another";
    w.batching = true;
    w.pending.clear();
    w.batch_events.push_back("open");
    return 0;
  }
  w.batching = false;
  const bool commit = op == 0 && !w.fail_status_commit;
  w.batch_events.push_back(commit    ? "commit " + std::to_string(w.pending.size())
                           : op == 0 ? "failed"
                                     : "discard");
  if (commit) w.queued.insert(w.queued.end(), w.pending.begin(), w.pending.end());
  w.pending.clear();
  return op == 0 && !commit ? 1 : 0;
}

void svc_start_pass(AgentContext *, int begin) {
  g_world->pass_events.push_back(begin ? "begin" : "end");
}

// A begun start that fails ends its stand-in, as the job launch ends its child.
int svc_finish_start(AgentContext *, uint32_t handle, std::string *why) {
  for (const Started &s : g_world->started) {
    if (s.pid != static_cast<pid_t>(handle)) continue;
    g_world->pass_events.push_back("finish " + std::to_string(s.job_id));
    if (!g_world->fail_finish.count(s.job_id)) return 0;
    kill(s.pid, SIGKILL);
    reap(s.pid);
    *why = "stand-in start failed";
    return 1;
  }
  ADD_FAILURE() << "finish of a start never begun: " << handle;
  return 1;
}

const JobQueueServices kServices = {
    .check_account = svc_check_account,
    .start_job = svc_start_job,
    .delete_param_file = svc_delete_param_file,
    .exit_state = svc_exit_state,
    .kill_job = svc_kill,
    .kill_process = svc_kill,
    .queue_job_status = svc_queue_status,
    .cancel_process = svc_kill,
    .start_failure = nullptr,
    .exit_failure = nullptr,
    .start_pass = svc_start_pass,
    .finish_start = svc_finish_start,
    .status_batch = svc_status_batch,
};

// Owns the strings of a JobArguments.
struct Job {
  ScriptDescriptor script{2, nullptr};
  std::string script_text = "set x 1\n";
  std::vector<ScriptDescriptor> inputs;
  std::vector<std::string> input_texts;
  std::string object = "sales", user = "alice", password = "secret";
  std::string schedule = "/SD=01/01/2031 /ST=10:00 /R=O";
  std::string args = "a b", owner = "ann";
  JobAccount account{};
  JobArguments a{};
  uint16_t disabled = 0;
  uint32_t flags = 0, limit = 4096;
  uint8_t kind = 2;
  const JobArguments *get() {
    script = {kind, script_text.data()};
    inputs.clear();
    for (auto &t : input_texts) inputs.push_back({2, t.data()});
    account = {user.data(), password.data()};
    a = {};
    a.script = &script;
    a.input_count = static_cast<uint16_t>(inputs.size());
    a.inputs = inputs.data();
    a.object = object.data();
    a.account = &account;
    a.schedule = schedule.data();
    a.argc = 2;
    a.args = args.data();
    a.owner = {owner.data(), 77};
    a.disabled = disabled;
    a.flags = flags;
    a.output_limit = limit;
    return &a;
  }
};

class JobQueue : public ::testing::Test {
 protected:
  JobQueue() : home_("ZULMAR_HOME", dir_.path()), zone_("UTC"), cipher_(qt::makeCipher("jobkey!!")) {
    world_.home = dir_.path();
    g_world = &world_;
    for (const char *d : {"network/agent/jobs", "network/agent/jparam"}) fs::create_directories(dir_ / d);
    ksdthook(test_clock);
    g_now = 1893492000;  // 2030-01-01 10:00:00 UTC
    qtajqsrv_SetServices(&kServices);
    g_free_kb = 1 << 30;
    qtajqsfs_SetFreeSpaceSource(test_free_space);
    init(comm_, 1);
    init(work_, 0);
    UserInfo u{const_cast<char *>("tcp"), const_cast<char *>("(ADDRESS=...)"),
               const_cast<char *>("de_DE"), 20, 20};
    EXPECT_EQ(0, qtaeuadd_AddUser(&comm_, "ann", &u, &ann_));
  }
  ~JobQueue() override {
    for (AgentContext *c : {&comm_, &work_}) {
      if (c->job_queue) qtajqcls_CloseJQ(c);
      if (c->users) static_cast<void>(qtaeucls_CloseUserTable(c, nullptr, 0, nullptr));
      qtajsfst_FreeSymbolTable(c);
      delete c->date_context;
    }
    for (const Started &s : world_.started)
      if (!world_.ended.count(s.pid)) {
        kill(s.pid, SIGKILL);
        reap(s.pid);
      }
    qtajqsrv_SetServices(nullptr);
    qtajqsfs_SetFreeSpaceSource(nullptr);
    ksdthook(nullptr);
    g_world = nullptr;
  }
  void init(AgentContext &ctx, int comm) {
    ctx.agent_dir = agent_dir_.data();
    ctx.cipher = cipher_.get();
    ctx.cipher_ready = 1;
    ctx.pipe = comm ? &pipe_ : nullptr;
    ctx.date_context = new KsDateContext;
    ksdtcre(ctx.date_context, nullptr);
    ASSERT_EQ(0, qtajsist_InitSymbolTable(&ctx));
    ASSERT_EQ(0, qtaeuini_InitUQ(&ctx, comm));
    ASSERT_EQ(0, comm ? qtajqini_InitJQ(&ctx) : qtajqirp_InitAndRepairJQ(&ctx));
  }
  uint32_t schedule(Job &job, int want = 0) {
    uint32_t id = 0;
    EXPECT_EQ(want, qtajqsjb_ScheduleJob(&comm_, job.get(), &id)) << job.schedule;
    return id;
  }
  // The tag and record of a job as the work process reads them afresh.
  bool read(uint32_t id, JobRecord *rec, uint32_t *tag) {
    QueueLink link{};
    if (qtaqfnd_FindBySequence(&work_, work_.job_queue->queue, id, &link) != 0) return false;
    QueueData d{};
    if (qtaqrec_GetRecord(&work_, work_.job_queue->queue, link, &d, tag) != 0) return false;
    bool ok = qtajqdec_DecodeJob(d.data, d.length, rec) == 0;
    qtaqfre_FreeData(&work_, work_.job_queue->queue, &d);
    return ok;
  }
  // The job's tag, process id and run state as the work process reads them.
  void expect_run(uint32_t id, uint32_t tag, uint32_t pid, uint32_t run_state) {
    JobRecord rec;
    uint32_t got = 0;
    ASSERT_TRUE(read(id, &rec, &got));
    EXPECT_EQ(tag, got);
    EXPECT_EQ(pid, rec.pid);
    EXPECT_EQ(run_state, rec.run_state);
  }
  uint32_t tag_of(uint32_t id) {
    JobRecord rec;
    uint32_t tag = 0;
    return read(id, &rec, &tag) ? tag : 0xDEAD;
  }
  void cycle() {
    ASSERT_EQ(0, qtajqrix_ReloadIndex(&work_));
    ASSERT_EQ(0, qtajqexe_ExecuteJQ(&work_));
  }
  void end_all() {
    for (const Started &s : world_.started)
      if (!world_.ended.count(s.pid)) reap(s.pid);
  }
  std::string agent(const std::string &rel) { return dir_.path() + "/network/agent/" + rel; }

  zt::TempDir dir_;
  zt::ScopedEnv home_;
  zt::InZone zone_;
  qt::CipherPtr cipher_;
  std::string agent_dir_ = "agent";
  PipeRecord pipe_{};
  AgentContext comm_{}, work_{};
  World world_;
  uint32_t ann_ = 0;
};

TEST(JobRecordCodec, LayoutRoundTripAndNoPassword) {
  JobRecord r{};
  r.script_kind = 2;
  std::strcpy(r.script_name, "tcl7");
  r.input_count = 2;
  r.input_kinds[1] = 1;
  std::strcpy(r.input_names[1], "/data/in.txt");
  std::strcpy(r.object, "sales");
  std::strcpy(r.user, "alice");
  std::strcpy(r.password, "secret");
  std::strcpy(r.schedule, "/R=I");
  r.argc = 3;
  std::strcpy(r.args, "x y z");
  std::strcpy(r.owner, "ann");
  r.owner_word = 0x01020304;
  r.held = 1;
  r.flags = 0x14;
  r.output_limit = 100;
  r.pid = 4242;
  r.handle = 0xFFFFFFFF;
  r.run_state = 1;
  r.owner_id = 9;
  std::strcpy(r.output_name, "out7");
  r.one_shot = 1;
  r.tag_fold = 1;
  unsigned char b[QTAJQ_RECORD_SIZE];
  qtajqenc_EncodeJob(&r, b);
  EXPECT_EQ(2, b[0]);
  EXPECT_STREQ("tcl7", reinterpret_cast<char *>(b + 1));
  EXPECT_EQ(2, b[82]);
  EXPECT_EQ(1, b[85]);
  EXPECT_STREQ("/data/in.txt", reinterpret_cast<char *>(b + 89 + 80));
  EXPECT_STREQ("sales", reinterpret_cast<char *>(b + 489));
  EXPECT_STREQ("alice", reinterpret_cast<char *>(b + 569));
  for (int i = 599; i < 629; i++) EXPECT_EQ(0, b[i]) << i;  // never the password
  EXPECT_STREQ("/R=I", reinterpret_cast<char *>(b + 629));
  EXPECT_EQ(3, b[888]);
  EXPECT_STREQ("ann", reinterpret_cast<char *>(b + 1916));
  EXPECT_EQ(0x04, b[1948]);
  EXPECT_EQ(0x01, b[1951]);
  EXPECT_EQ(1, b[1954]);
  EXPECT_EQ(0x14, b[1956]);
  EXPECT_EQ(4242 & 0xFF, b[1964]);
  EXPECT_EQ(0xFF, b[1971]);
  EXPECT_EQ(9, b[1976]);
  EXPECT_STREQ("out7", reinterpret_cast<char *>(b + 1984));
  EXPECT_EQ(1, b[2014]);
  EXPECT_EQ(1, b[2015]);

  JobRecord back;
  ASSERT_EQ(0, qtajqdec_DecodeJob(b, sizeof b, &back));
  EXPECT_STREQ("", back.password);
  std::strcpy(r.password, "");
  unsigned char again[QTAJQ_RECORD_SIZE];
  qtajqenc_EncodeJob(&back, again);
  EXPECT_EQ(0, std::memcmp(b, again, sizeof b));
  EXPECT_NE(0, qtajqdec_DecodeJob(b, sizeof b - 1, &back));
}

TEST_F(JobQueue, ScheduleRefusals) {
  zt::write_file(agent("jobs/nightly.tcl"), "set x 1\n");
  struct Case {
    const char *what;
    void (*change)(Job &);
    int rc;
  } cases[] = {
      {"user 29", [](Job &j) { j.user = std::string(29, 'u'); }, 0},
      {"user 30", [](Job &j) { j.user = std::string(30, 'u'); }, QTAJQ_ETOOLONG},
      {"password 30", [](Job &j) { j.password = "secret" + std::string(24, 'p'); }, QTAJQ_EACCOUNT},
      {"account refused", [](Job &j) { j.password = "wrong"; }, QTAJQ_EACCOUNT},
      {"empty script", [](Job &j) { j.script_text = ""; }, QTAJQ_EEMPTY},
      {"empty owner", [](Job &j) { j.owner = ""; }, QTAJQ_EEMPTY},
      {"object 79", [](Job &j) { j.object = std::string(79, 'o'); }, 0},
      {"object 80", [](Job &j) { j.object = std::string(80, 'o'); }, QTAJQ_ETOOLONG},
      {"args 1023", [](Job &j) { j.args = std::string(1023, 'a'); }, 0},
      {"args 1024", [](Job &j) { j.args = std::string(1024, 'a'); }, QTAJQ_ETOOLONG},
      {"owner 31", [](Job &j) { j.owner = std::string(31, 'w'); }, QTAJQ_ETOOLONG},
      {"schedule 257", [](Job &j) { j.schedule = "/R=I" + std::string(253, ' '); }, QTAJQ_ETOOLONG},
      {"schedule 256", [](Job &j) { j.schedule = "/R=I" + std::string(252, ' '); }, 0},
      {"six inputs", [](Job &j) { j.input_texts.assign(6, "x"); }, QTAJQ_EINPUTS},
      {"five inputs", [](Job &j) { j.input_texts.assign(5, "x"); }, 0},
      {"unknown owner", [](Job &j) { j.owner = "bob"; }, QTAJQ_EOWNER},
      {"library script", [](Job &j) { j.kind = 1; j.script_text = "nightly"; }, 0},
      {"missing library script", [](Job &j) { j.kind = 1; j.script_text = "absent"; }, QTAJQ_ENOFILE},
      {"script outside the library", [](Job &j) { j.kind = 1; j.script_text = "../jobs/nightly"; }, QTAJQ_ENOFILE},
      {"bad schedule", [](Job &j) { j.schedule = "/R=X"; }, QTAJQ_ESCHEDULE},
      {"invalid date", [](Job &j) { j.schedule = "/SD=02/30/31 /R=O"; }, QTAJQ_ESCHEDULE},
      {"zero interval", [](Job &j) { j.schedule = "/R=H /F=0:00:00"; }, QTAJQ_ESCHEDULE},
      {"ended schedule", [](Job &j) { j.schedule = "/SD=01/01/20 /ED=12/31/20 /R=D /F=1"; }, QTAJQ_ESCHEDULE},
      {"words for a schedule", [](Job &j) { j.schedule = "every day"; }, QTAJQ_ESCHEDULE},
      {"daily every 0 days", [](Job &j) { j.schedule = "/R=D /F=0"; }, QTAJQ_ESCHEDULE},
  };
  // A disabled job is checked as an enabled one: its schedule too.
  for (uint16_t disabled : {0, 1}) {
    for (const Case &c : cases) {
      Job job;
      c.change(job);
      job.disabled = disabled;
      uint32_t id = 0;
      EXPECT_EQ(c.rc, qtajqsjb_ScheduleJob(&comm_, job.get(), &id)) << c.what << " disabled=" << disabled;
      EXPECT_EQ(c.rc == 0, id != 0) << c.what << " disabled=" << disabled;
    }
  }
  // An owner of exactly 30 characters is accepted once the user exists.
  std::string long_owner(30, 'w');
  UserInfo u{const_cast<char *>("tcp"), const_cast<char *>("a"), const_cast<char *>("us"), 1, 1};
  uint32_t uid = 0;
  ASSERT_EQ(0, qtaeuadd_AddUser(&comm_, long_owner.c_str(), &u, &uid));
  Job job;
  job.owner = long_owner;
  schedule(job);
}

TEST_F(JobQueue, InlineFilesAndTheWorkProcessSeesTheJob) {
  Job job;
  job.script_text = "puts hello\n";
  job.input_texts = {"first input", "second"};
  pipe_.notify_flag = 0;
  uint32_t id = schedule(job);
  ASSERT_NE(0u, id);
  EXPECT_EQ(1, pipe_.notify_flag);
  std::string tcl = agent("tcl" + std::to_string(id));
  EXPECT_EQ("puts hello\n", zt::read_file(tcl));  // the text alone, no terminator
  EXPECT_EQ("second", zt::read_file(agent("inp" + std::to_string(id) + "_1.inp")));
  EXPECT_FALSE(fs::exists(agent("temp")));

  JobRecord rec;
  uint32_t tag = 0;
  ASSERT_TRUE(read(id, &rec, &tag));
  EXPECT_EQ(1893492000u + 365u * 86400u, tag);  // 2031-01-01 10:00
  EXPECT_STREQ(("out" + std::to_string(id)).c_str(), rec.output_name);
  EXPECT_EQ(ann_, rec.owner_id);
  EXPECT_EQ(1, rec.one_shot);

  uint32_t count = 0;
  std::vector<uint32_t> ids;
  ASSERT_EQ(0, qtajqsho_ShowSchedule(&comm_, &count, &ids));
  EXPECT_EQ(std::vector<uint32_t>{id}, ids);

  JobOwnerData data;
  ASSERT_EQ(0, qtajqgda_GetData(&comm_, id, &data));
  EXPECT_EQ("ann", data.owner);
  EXPECT_EQ(77u, data.owner_word);
  EXPECT_EQ(4096u, data.output_limit);
  EXPECT_EQ(0, data.no_next_run);
  EXPECT_EQ(QTAJQ_EQUEUE, qtajqgda_GetData(&comm_, id + 100, &data));
}

// The communication process looks a job up through its own index first,
// which goes stale as the work process removes jobs: a removed job is not
// found even when another entry has taken its block, and a job the index
// never saw is still found.
TEST_F(JobQueue, LookupsByIdNeverTrustAStaleIndex) {
  Job gone;
  gone.schedule = "/SD=12/31/29 /ST=08:00 /R=O";  // due at once, run once
  const uint32_t gone_id = schedule(gone);
  Job kept;
  const uint32_t kept_id = schedule(kept);
  QueueLink gone_link{};
  for (const QueueListItem &e : comm_.job_queue->index)
    if (e.link.seq == gone_id) gone_link = e.link;
  ASSERT_NE(0u, gone_link.block);

  cycle();  // started
  end_all();
  g_now += 1;
  cycle();  // reaped and removed
  // The work process puts a copy of the kept job in: the block it takes is the removed job's.
  QueueLink kept_link{}, copy{};
  ASSERT_EQ(0, qtaqfnd_FindBySequence(&work_, work_.job_queue->queue, kept_id, &kept_link));
  QueueData d{};
  uint32_t tag = 0;
  ASSERT_EQ(0, qtaqrec_GetRecord(&work_, work_.job_queue->queue, kept_link, &d, &tag));
  JobRecord rec;
  ASSERT_EQ(0, qtajqdec_DecodeJob(d.data, d.length, &rec));
  qtaqfre_FreeData(&work_, work_.job_queue->queue, &d);
  unsigned char buf[QTAJQ_RECORD_SIZE];
  qtajqenc_EncodeJob(&rec, buf);
  QueueData data{QUEUE_KIND_INLINE, QTAJQ_RECORD_SIZE, 0, 0, buf};
  ASSERT_EQ(0, qtaqins_Enqueue(&work_, work_.job_queue->queue, &data, tag, QueueTailMarker, &copy));
  EXPECT_EQ(gone_link.block, copy.block);

  JobOwnerData owner;
  EXPECT_EQ(QTAJQ_EQUEUE, qtajqgda_GetData(&comm_, gone_id, &owner));
  ASSERT_EQ(0, qtajqgda_GetData(&comm_, copy.seq, &owner));
  EXPECT_EQ("ann", owner.owner);
  ASSERT_EQ(0, qtajqgda_GetData(&comm_, kept_id, &owner));
  EXPECT_EQ("ann", owner.owner);
}

TEST_F(JobQueue, OnceInThePastRunsAtOnceAndIsRemovedWhenReaped) {
  Job job;
  job.schedule = "/SD=12/31/29 /ST=08:00 /R=O";
  job.input_texts = {"in"};
  uint32_t id = schedule(job);
  EXPECT_EQ(uint32_t(g_now), tag_of(id));  // its time has passed: now

  cycle();  // due from the first instant of its second: started in the same second
  ASSERT_EQ(1u, world_.started.size());
  const Started &s = world_.started[0];
  EXPECT_EQ(id, s.job_id);
  EXPECT_EQ(uint32_t(g_now), s.scheduled);
  EXPECT_EQ(agent("tcl" + std::to_string(id)), s.script);
  EXPECT_EQ(std::vector<std::string>{agent("inp" + std::to_string(id) + "_0.inp")}, s.inputs);
  EXPECT_EQ(agent("out" + std::to_string(id)), s.output);
  EXPECT_EQ("de_DE", s.language);
  EXPECT_EQ("alice", s.user);
  EXPECT_EQ("", s.password);  // the run needs no password
  JobRecord rec;
  uint32_t tag = 0;
  ASSERT_TRUE(read(id, &rec, &tag));
  EXPECT_EQ(QTAJQ_NO_RUN, tag);
  EXPECT_EQ(uint32_t(s.pid), rec.pid);
  EXPECT_EQ(uint32_t(QTAJQ_RUNNING), rec.run_state);

  // The process ends without a report: failed and expired in one status, and removed.
  end_all();
  g_now += 1;
  cycle();
  ASSERT_EQ(1u, world_.queued.size());
  EXPECT_EQ(uint32_t(QTAJQ_ST_FAILED | QTAJQ_ST_EXPIRED), world_.queued[0].status);
  EXPECT_EQ(s.output, world_.queued[0].output);
  EXPECT_EQ(ann_, world_.queued[0].user_id);
  EXPECT_EQ(4096u, world_.queued[0].limit);
  EXPECT_FALSE(fs::exists(agent("jparam/" + std::to_string(s.pid))));
  EXPECT_FALSE(fs::exists(agent("tcl" + std::to_string(id))));
  EXPECT_FALSE(fs::exists(agent("inp" + std::to_string(id) + "_0.inp")));
  EXPECT_TRUE(work_.job_queue->index.empty());
}

// A scheduling cut off after the job's entry is queued and before it is
// whole (its output file name and its files' own names come after the entry's
// sequence id) leaves a job the work process never starts: the same state a
// work process reading the queue in the middle of a scheduling sees.
TEST_F(JobQueue, JobCutOffWhileScheduledIsNeverStarted) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A communication process of its own, ended right after the entry's commit.
    AgentContext c{};
    init(c, 1);
    if (!c.job_queue) _exit(2);
    c.job_queue->queue->env.write_hook = [](void *, uint32_t block) {
      if (block == 0) _exit(0);  // the header goes last: the entry is committed
    };
    Job job;
    job.schedule = "/SD=12/31/29 /ST=08:00 /R=O";  // due at once
    uint32_t id = 0;
    static_cast<void>(qtajqsjb_ScheduleJob(&c, job.get(), &id));
    _exit(3);
  }
  int st = 0;
  ASSERT_EQ(child, waitpid(child, &st, 0));
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;

  ASSERT_EQ(0, qtajqrix_ReloadIndex(&work_));
  ASSERT_EQ(1u, work_.job_queue->index.size());
  for (int i = 0; i < 3; i++, g_now += 60) cycle();
  EXPECT_TRUE(world_.started.empty()) << world_.started.size() << " runs started";
  EXPECT_TRUE(world_.queued.empty());

  // Jobs scheduled whole beside it run as ever.
  Job job;
  job.schedule = "/SD=12/31/29 /ST=08:00 /R=O";
  uint32_t id = schedule(job);
  cycle();
  ASSERT_EQ(1u, world_.started.size());
  EXPECT_EQ(id, world_.started[0].job_id);
  EXPECT_EQ(agent("out" + std::to_string(id)), world_.started[0].output);
}

// A run starts in the cycle that sees its second begin, never in one before.
TEST_F(JobQueue, JobStartsWhenItsSecondBegins) {
  Job job;
  job.schedule = "/SD=01/01/2030 /ST=10:05 /R=O";
  uint32_t id = schedule(job);
  const uint32_t due = tag_of(id);
  ASSERT_EQ(uint32_t(g_now + 300), due);
  g_now = due - 1;
  cycle();
  EXPECT_TRUE(world_.started.empty());
  g_now = due;
  cycle();
  ASSERT_EQ(1u, world_.started.size());
  EXPECT_EQ(due, world_.started[0].scheduled);
  EXPECT_EQ(QTAJQ_NO_RUN, tag_of(id));
}

// Many jobs due together: their runs are marked, and their start statuses
// queued, in batches of at most 32 (a commit each), before any starts. A
// batch whose statuses cannot be committed leaves nothing queued and
// nothing marked: its runs are then marked one by one, each with its one
// start status.
TEST_F(JobQueue, JobsDueTogetherAreMarkedInBatches) {
  struct Case {
    bool fail_commit;
    std::vector<std::string> batches;
  };
  for (const Case &c : {Case{false, {"open", "commit 32", "open", "commit 8"}},
                        Case{true, {"open", "failed", "open", "failed"}}}) {
    SCOPED_TRACE(c.fail_commit ? "status commits fail" : "status commits succeed");
    world_.batch_events.clear();
    world_.queued.clear();
    world_.started.clear();
    world_.fail_status_commit = c.fail_commit;
    g_now = 1893492000 + (c.fail_commit ? 3600 : 0);
    Job job;
    job.flags = QTAJQ_FLAG_REPORT_START;
    time_t due_at = static_cast<time_t>(g_now + 300);
    struct tm t;
    gmtime_r(&due_at, &t);
    char when[64];
    std::snprintf(when, sizeof when, "/SD=%02d/%02d/%04d /ST=%02d:%02d /R=O", t.tm_mon + 1,
                  t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min);
    job.schedule = when;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 40; i++) ids.push_back(schedule(job));
    const uint32_t due = tag_of(ids[0]);
    g_now = due;
    cycle();
    EXPECT_EQ(c.batches, world_.batch_events);
    ASSERT_EQ(40u, world_.started.size());
    std::map<uint32_t, int> starts;
    for (const Queued &q : world_.queued)
      if (q.status == QTAJQ_ST_STARTED) starts[q.job_id]++;
    for (uint32_t id : ids) {
      EXPECT_EQ(1, starts[id]) << "start statuses of job " << id;
      JobRecord rec;
      uint32_t tag = 0;
      ASSERT_TRUE(read(id, &rec, &tag));
      EXPECT_EQ(QTAJQ_NO_RUN, tag);
      EXPECT_EQ(uint32_t(QTAJQ_RUNNING), rec.run_state);
      EXPECT_NE(0u, rec.pid);
    }
    end_all();
    cycle();
  }
}

// A cycle whose starts outlast their second goes on with the jobs that
// became due meanwhile, in the same cycle (the loop's next wait would count
// them as due already and leave them for the cycle after). The starts of
// each round share one pass, begun before the first and ended after the
// last; a cycle with nothing due begins none.
TEST_F(JobQueue, CycleThatOutlastsItsSecondStartsWhatBecameDue) {
  Job at5, also_at5, at6;
  at5.schedule = also_at5.schedule = "/SD=01/01/2030 /ST=10:05 /R=O";
  at6.schedule = "/SD=01/01/2030 /ST=10:06 /R=O";
  const uint32_t a = schedule(at5), b = schedule(also_at5), c = schedule(at6);
  const uint32_t due = tag_of(a);
  ASSERT_EQ(due + 60, tag_of(c));
  g_now = due - 1;
  cycle();
  EXPECT_TRUE(world_.pass_events.empty());
  g_now = due;
  world_.start_takes = 60;  // each start lasts a minute of the calendar clock
  cycle();
  ASSERT_EQ(3u, world_.started.size());
  EXPECT_EQ(due + 60, world_.started[2].scheduled);
  auto start = [](uint32_t id) { return "start " + std::to_string(id); };
  auto finish = [](uint32_t id) { return "finish " + std::to_string(id); };
  EXPECT_EQ((std::vector<std::string>{"begin", start(a), start(b), finish(a), finish(b), "end",
                                      "begin", start(c), finish(c), "end"}),
            world_.pass_events);
}

// Jobs due together: every start is begun before any is finished. A start
// that fails only when it is finished fails as one refused at once: its
// record is put back (no process, still due), its failure is reported with
// its reason, and it is tried again next cycle; the other runs as started.
TEST_F(JobQueue, StartThatFailsWhenFinishedIsReportedAndStaysDue) {
  Job first, second;
  first.schedule = second.schedule = "/R=I";
  world_.long_running = true;
  const uint32_t a = schedule(first), b = schedule(second);
  world_.fail_finish = {b};
  g_now += 1;
  cycle();
  const std::vector<std::string> want = {"begin",
                                         "start " + std::to_string(a),
                                         "start " + std::to_string(b),
                                         "finish " + std::to_string(a),
                                         "finish " + std::to_string(b),
                                         "end"};
  EXPECT_EQ(want, world_.pass_events);
  JobRecord rec;
  uint32_t tag = 0;
  ASSERT_TRUE(read(a, &rec, &tag));
  EXPECT_EQ(uint32_t(world_.started[0].pid), rec.pid);
  ASSERT_TRUE(read(b, &rec, &tag));
  EXPECT_EQ(0u, rec.pid);
  EXPECT_NE(uint32_t(QTAJQ_RUNNING), rec.run_state);
  EXPECT_LT(tag, uint32_t(g_now));
  ASSERT_EQ(1u, world_.queued.size());
  EXPECT_EQ(b, world_.queued[0].job_id);
  EXPECT_EQ(uint32_t(QTAJQ_ST_FAILED), world_.queued[0].status);
  EXPECT_EQ("stand-in start failed", world_.queued[0].error);

  world_.fail_finish.clear();
  g_now += 1;
  cycle();
  ASSERT_EQ(3u, world_.started.size());
  EXPECT_EQ(b, world_.started[2].job_id);
  ASSERT_TRUE(read(b, &rec, &tag));
  EXPECT_EQ(uint32_t(world_.started[2].pid), rec.pid);
  EXPECT_EQ(1u, world_.queued.size());
}

TEST_F(JobQueue, ReportedRunIsNotFailedAndRepeatingJobWaitsForItsProcess) {
  Job job;
  job.schedule = "/SD=01/01/2030 /ST=09:00 /R=H /F=0:10:00";
  job.flags = QTAJQ_FLAG_REPORT_START;
  uint32_t id = schedule(job);
  EXPECT_EQ(uint32_t(g_now), tag_of(id));  // 10:00 is a run time of its own
  g_now += 1;
  world_.long_running = true;
  cycle();
  ASSERT_EQ(1u, world_.started.size());
  ASSERT_EQ(1u, world_.queued.size());
  EXPECT_EQ(uint32_t(QTAJQ_ST_STARTED), world_.queued[0].status);
  EXPECT_EQ(uint32_t(g_now - 1 + 600), tag_of(id));

  // Its next time passes while the process still runs: no second start.
  g_now += 700;
  cycle();
  EXPECT_EQ(1u, world_.started.size());

  // The job process reports (the communication process marks it idle); then it ends.
  ASSERT_EQ(0, qtajqmid_MarkIdle(&comm_, id));
  svc_kill(&work_, uint32_t(world_.started[0].pid));
  world_.long_running = false;
  cycle();  // reaped without a failure status, and started again at once: it is due
  EXPECT_EQ(2u, world_.queued.size());  // only the second start's status 4
  EXPECT_EQ(uint32_t(QTAJQ_ST_STARTED), world_.queued[1].status);
  ASSERT_EQ(2u, world_.started.size());
  EXPECT_EQ(uint32_t(1893492000 + 600), world_.started[1].scheduled);
  EXPECT_EQ(uint32_t(1893492000 + 1200), tag_of(id));  // the first run time after now
}

// An hourly GMT job through the night New York's clocks go back: 05:30 and
// 06:30 GMT are both 01:30 local. The job starts once at each GMT hour, never
// again at once because its next local time repeats the one just run.
TEST_F(JobQueue, HourlyGmtJobStartsOncePerHourWhenClocksGoBack) {
  zt::InZone york("America/New_York");
  g_now = 1730610000;  // 2024-11-03 05:00 GMT, 01:00 EDT
  Job job;
  job.schedule = "/SD=11/03/2024 /ST=05:30 /R=H /F=1:00:00 /GMT";
  uint32_t id = schedule(job);
  ASSERT_NE(0u, id);
  std::vector<int64_t> starts;
  for (const int64_t end = g_now + 5 * 3600; g_now < end; g_now += 60) {
    size_t before = world_.started.size();
    cycle();
    end_all();
    for (size_t i = before; i < world_.started.size(); i++) starts.push_back(g_now);
  }
  // The cycles at 05:30, 06:30, 07:30, 08:30 and 09:30 GMT: a run is due from its first instant.
  const std::vector<int64_t> want = {1730611800, 1730615400, 1730619000, 1730622600, 1730626200};
  EXPECT_EQ(want, starts);
}

TEST_F(JobQueue, FailedStartIsReportedEveryCycleAndStaysDue) {
  Job job;
  job.schedule = "/R=I";
  uint32_t id = schedule(job);
  world_.refuse_start = true;
  for (int i = 1; i <= 3; i++) {
    g_now += 1;
    cycle();
    ASSERT_EQ(size_t(i), world_.queued.size());
    EXPECT_EQ(uint32_t(QTAJQ_ST_FAILED), world_.queued.back().status);
  }
  JobRecord rec;
  uint32_t tag = 0;
  ASSERT_TRUE(read(id, &rec, &tag));
  EXPECT_LT(tag, uint32_t(g_now));
  EXPECT_EQ(0u, rec.pid);
  world_.refuse_start = false;
  g_now += 1;
  cycle();
  EXPECT_EQ(1u, world_.started.size());
  EXPECT_EQ(QTAJQ_NO_RUN, tag_of(id));
}

TEST_F(JobQueue, CancelRunningJobOnlyWhenAsked) {
  Job job;
  job.schedule = "/R=I";
  uint32_t id = schedule(job);
  world_.long_running = true;
  g_now += 1;
  cycle();
  ASSERT_EQ(1u, world_.started.size());
  pid_t pid = world_.started[0].pid;
  EXPECT_EQ(QTAJQ_ERUNNING, qtajqcjb_CancelJob(&comm_, 0, id, "ann"));
  EXPECT_TRUE(world_.killed.empty());
  EXPECT_TRUE(fs::exists(agent("tcl" + std::to_string(id))));
  pipe_.notify_flag = 0;
  world_.queued.clear();
  EXPECT_EQ(0, qtajqcjb_CancelJob(&comm_, 1, id, "ann"));
  EXPECT_EQ(std::vector<uint32_t>{uint32_t(pid)}, world_.killed);
  EXPECT_FALSE(fs::exists(agent("jparam/" + std::to_string(pid))));
  EXPECT_FALSE(fs::exists(agent("tcl" + std::to_string(id))));
  EXPECT_EQ(1, pipe_.notify_flag);
  EXPECT_EQ(QTAJQ_EQUEUE, qtajqcjb_CancelJob(&comm_, 1, id, "ann"));
  // The interrupted run's one final status: failed, the job removed, and who cancelled it.
  ASSERT_EQ(1u, world_.queued.size());
  EXPECT_EQ(uint32_t(QTAJQ_ST_FAILED | QTAJQ_ST_EXPIRED), world_.queued[0].status);
  EXPECT_EQ("cancelled by console ann", world_.queued[0].error);
  EXPECT_EQ(agent("out" + std::to_string(id)), world_.queued[0].output);
  // Its reaping adds nothing.
  world_.ended[pid] = 1;
  cycle();
  EXPECT_EQ(1u, world_.queued.size());
  uint32_t count = 9;
  std::vector<uint32_t> ids;
  ASSERT_EQ(0, qtajqsho_ShowSchedule(&comm_, &count, &ids));
  EXPECT_EQ(0u, count);
}

TEST_F(JobQueue, ModifyDisablesAndReschedules) {
  Job job;
  uint32_t id = schedule(job);
  EXPECT_EQ(0, qtajqmjb_ModifyJob(&comm_, id, "/R=I", 1));
  EXPECT_EQ(QTAJQ_DISABLED, tag_of(id));
  g_now += 86400;
  cycle();
  EXPECT_TRUE(world_.started.empty());
  EXPECT_EQ(QTAJQ_ESCHEDULE, qtajqmjb_ModifyJob(&comm_, id, "/R=W /ON=MONDAY", 0));
  EXPECT_EQ(QTAJQ_ESCHEDULE, qtajqmjb_ModifyJob(&comm_, id, "/R=W /ON=MONDAY", 1)) << "disabled, checked alike";
  EXPECT_EQ(QTAJQ_ESCHEDULE, qtajqmjb_ModifyJob(&comm_, id, "/SD=02/30/2031 /R=O", 1));
  EXPECT_EQ(QTAJQ_ETOOLONG, qtajqmjb_ModifyJob(&comm_, id, std::string(257, ' ').c_str(), 0));
  EXPECT_EQ(QTAJQ_EQUEUE, qtajqmjb_ModifyJob(&comm_, id + 1, "/R=I", 0));
  EXPECT_EQ(QTAJQ_DISABLED, tag_of(id));
  ASSERT_EQ(0, qtajqmjb_ModifyJob(&comm_, id, "/SD=01/02/2030 /ST=12:00 /R=D /F=1", 0));
  EXPECT_EQ(1893585600u, tag_of(id));  // 2030-01-02 12:00
}

TEST_F(JobQueue, RepairAfterRestart) {
  Job running, expired, missed, disabled;
  running.schedule = "/SD=01/01/2030 /ST=10:00 /R=D /F=1";
  expired.schedule = "/R=I";
  missed.schedule = "/SD=01/01/2030 /ST=09:00 /R=H /F=1:00:00";
  disabled.disabled = 1;
  uint32_t r = schedule(running), e = schedule(expired), m = schedule(missed), d = schedule(disabled);
  world_.long_running = true;
  g_now += 1;
  cycle();  // all three due jobs start
  ASSERT_EQ(3u, world_.started.size());
  for (const Started &s : world_.started) {
    kill(s.pid, SIGKILL);
    reap(s.pid);
  }

  // The agent was down for a day and a half; the work process starts again.
  qtajqcls_CloseJQ(&work_);
  g_now += 36 * 3600;
  world_.queued.clear();
  ASSERT_EQ(0, qtajqirp_InitAndRepairJQ(&work_));

  std::map<uint32_t, std::vector<uint32_t>> statuses;
  for (const Queued &q : world_.queued) statuses[q.job_id].push_back(q.status);
  EXPECT_EQ((std::vector<uint32_t>{QTAJQ_ST_FAILED}), statuses[r]);
  EXPECT_EQ((std::vector<uint32_t>{QTAJQ_ST_FAILED | QTAJQ_ST_EXPIRED}), statuses[e]);
  EXPECT_EQ((std::vector<uint32_t>{QTAJQ_ST_FAILED}), statuses[m]);
  EXPECT_EQ(0u, statuses.count(d));
  JobRecord rec;
  uint32_t tag = 0;
  ASSERT_TRUE(read(r, &rec, &tag));
  EXPECT_EQ(0u, rec.pid);
  EXPECT_EQ(uint32_t(QTAJQ_IDLE), rec.run_state);
  // Missed runs are skipped: the next run after now, not one per missed interval.
  EXPECT_EQ(1893492000u + 2 * 86400, tag);            // 2030-01-03 10:00
  EXPECT_EQ(1893492000u + 37 * 3600, tag_of(m));      // 2030-01-02 23:00
  EXPECT_EQ(QTAJQ_DISABLED, tag_of(d));
  EXPECT_EQ(0xDEADu, tag_of(e));
  EXPECT_EQ(3u, work_.job_queue->index.size());
}

// Every run of a job that runs once ends in exactly one final status: the
// job process's own report (the communication process queues it and marks
// the run idle), or the work process's when the process ended without one.
TEST_F(JobQueue, RunOnceJobGetsOneFinalStatus) {
  struct Case {
    const char *what;
    bool reported;   // its job process reported the end
    uint32_t flags;
    int exit_code;
    std::vector<uint32_t> from_queue;  // what the job queue adds
  } cases[] = {
      {"reported done: the report carried bit 8, nothing more", true, 0, 0, {}},
      {"reported failed", true, 0, 1, {}},
      {"ended without a report", false, 0, 1, {QTAJQ_ST_FAILED | QTAJQ_ST_EXPIRED}},
      {"quiet success, which reports nothing", false, QTAJQ_FLAG_QUIET_DONE, 0, {QTAJQ_ST_EXPIRED}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    world_.queued.clear();
    Job job;
    job.schedule = "/R=I";
    job.flags = c.flags;
    uint32_t id = schedule(job);
    world_.exit_code = c.exit_code;
    g_now += 1;
    cycle();
    ASSERT_FALSE(world_.started.empty());
    // Marked running with no further run before the process could report.
    JobRecord rec;
    uint32_t tag = 0;
    ASSERT_TRUE(read(id, &rec, &tag));
    EXPECT_EQ(QTAJQ_NO_RUN, tag);
    EXPECT_EQ(uint32_t(QTAJQ_RUNNING), rec.run_state);
    if (c.reported) {
      ASSERT_EQ(0, qtajqmid_MarkIdle(&comm_, id));
    }
    end_all();
    for (int i = 0; i < 3; i++) {
      g_now += 1;
      cycle();
    }
    std::vector<uint32_t> got;
    for (const Queued &q : world_.queued) got.push_back(q.status);
    EXPECT_EQ(c.from_queue, got);
    EXPECT_EQ(0xDEADu, tag_of(id));
  }
}

// A restart decides each run left by the killed agent from its run state:
// a run whose end was reported is not reported again, one still marked
// running gets one failure (with the expiry when it has no further run),
// whose error text says that the agent ended and which job process the run
// had.
TEST_F(JobQueue, RestartDecidesEachRunOnceFromItsState) {
  struct Case {
    const char *what;
    const char *schedule;
    bool reported;
    std::vector<uint32_t> statuses;
    bool stays;
  } cases[] = {
      {"once, reported", "/R=I", true, {}, false},
      {"once, not reported", "/R=I", false, {QTAJQ_ST_FAILED | QTAJQ_ST_EXPIRED}, false},
      {"daily, reported", "/SD=01/01/2030 /ST=10:00 /R=D /F=1", true, {}, true},
      {"daily, not reported", "/SD=01/01/2030 /ST=10:00 /R=D /F=1", false, {QTAJQ_ST_FAILED}, true},
  };
  std::vector<uint32_t> ids;
  world_.long_running = true;
  for (const Case &c : cases) {
    Job job;
    job.schedule = c.schedule;
    ids.push_back(schedule(job));
  }
  g_now += 1;
  cycle();
  ASSERT_EQ(std::size(cases), world_.started.size());
  for (size_t i = 0; i < std::size(cases); i++) {
    if (cases[i].reported) {
      ASSERT_EQ(0, qtajqmid_MarkIdle(&comm_, ids[i]));
    }
  }
  // A stand-in of the earlier life outlives it; the others were killed with it.
  pid_t survivor = world_.started[1].pid;
  for (size_t i = 0; i < world_.started.size(); i++)
    if (world_.started[i].pid != survivor) {
      kill(world_.started[i].pid, SIGKILL);
      reap(world_.started[i].pid);
    }

  qtajqcls_CloseJQ(&work_);
  world_.queued.clear();
  g_now += 60;
  ASSERT_EQ(0, qtajqirp_InitAndRepairJQ(&work_));
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].what);
    std::vector<uint32_t> got;
    for (const Queued &q : world_.queued) {
      if (q.job_id != ids[i]) continue;
      got.push_back(q.status);
      EXPECT_EQ("the agent (zulmaragent) ended while the run was going (job process " +
                    std::to_string(world_.started[i].pid) + "); its restart ended the run",
                q.error);
    }
    EXPECT_EQ(cases[i].statuses, got);
    EXPECT_EQ(cases[i].stays, tag_of(ids[i]) != 0xDEADu);
    EXPECT_FALSE(fs::exists(agent("jparam/" + std::to_string(world_.started[i].pid))));
  }
  // The survivor's run is decided: its process is ended.
  EXPECT_EQ(1u, world_.ended.count(survivor));
  // Later cycles add nothing.
  world_.queued.clear();
  world_.long_running = false;
  cycle();
  EXPECT_TRUE(world_.queued.empty());
}

// Too little free space on the queues' file system: no job is scheduled, and
// a due run is not started but failed once and moved to its next run.
TEST_F(JobQueue, LowFreeSpaceRefusesJobs) {
  Job daily, once;
  daily.schedule = "/SD=01/01/2030 /ST=10:00 /R=D /F=1";
  once.schedule = "/R=I";
  uint32_t d = schedule(daily), o = schedule(once);
  g_free_kb = QTAJQ_RESERVE_DEFAULT_KB - 1;
  schedule(once, QTAJQ_ENOSPACE);
  g_now += 1;
  cycle();
  cycle();
  EXPECT_TRUE(world_.started.empty());
  std::map<uint32_t, std::vector<uint32_t>> statuses;
  for (const Queued &q : world_.queued) statuses[q.job_id].push_back(q.status);
  EXPECT_EQ((std::vector<uint32_t>{QTAJQ_ST_FAILED}), statuses[d]);
  EXPECT_EQ((std::vector<uint32_t>{QTAJQ_ST_FAILED | QTAJQ_ST_EXPIRED}), statuses[o]);
  EXPECT_EQ(1893492000u + 86400, tag_of(d));
  EXPECT_EQ(0xDEADu, tag_of(o));
  // With room again the next run starts.
  g_free_kb = QTAJQ_RESERVE_DEFAULT_KB;
  g_now += 86400;
  cycle();
  EXPECT_EQ(1u, world_.started.size());
  EXPECT_NE(0u, schedule(once));
}

// A fixit run is a run of its job: recorded on the job (its schedule and tag
// left as they are), one run at a time, and one final status for it.
TEST_F(JobQueue, FixitRunLeavesTheJobsScheduleAlone) {
  Job job;
  job.disabled = 1;
  job.flags = QTAJQ_FLAG_REPORT_START;
  uint32_t id = schedule(job);
  char name[] = "cpu", object[] = "sales", empty[] = "";
  EventOccurrence occ{name, 5, object, {}, 2, {empty, 0}, empty, 0, empty, 0, empty};
  world_.long_running = true;
  ASSERT_EQ(0, qtajqfix_Fixup(&work_, id, 5, &occ));
  ASSERT_EQ(1u, world_.started.size());
  EXPECT_TRUE(world_.started[0].occurrence);
  EXPECT_EQ(uint32_t(g_now), world_.started[0].scheduled);  // a disabled job runs now
  ASSERT_EQ(1u, world_.queued.size());
  EXPECT_EQ(uint32_t(QTAJQ_ST_STARTED), world_.queued[0].status);
  expect_run(id, QTAJQ_DISABLED, uint32_t(world_.started[0].pid), QTAJQ_RUNNING);
  // While it runs no other run of the job starts.
  EXPECT_EQ(QTAJQ_ERUNNING, qtajqfix_Fixup(&work_, id, 5, &occ));
  EXPECT_EQ(1u, world_.started.size());
  EXPECT_EQ(QTAJQ_EQUEUE, qtajqfix_Fixup(&work_, id + 7, 5, &occ));
}

// A fixit run that ends without a report is failed once, when it is reaped
// or, when the agent died meanwhile, at the restart; the job stays as it was.
TEST_F(JobQueue, FixitRunGetsOneFinalStatus) {
  char name[] = "cpu", object[] = "sales", empty[] = "";
  EventOccurrence occ{name, 5, object, {}, 2, {empty, 0}, empty, 0, empty, 0, empty};
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "at a restart" : "when reaped");
    Job job;
    job.disabled = 1;
    uint32_t id = schedule(job);
    world_.queued.clear();
    world_.long_running = true;
    ASSERT_EQ(0, qtajqfix_Fixup(&work_, id, 5, &occ));
    pid_t pid = world_.started.back().pid;
    kill(pid, SIGKILL);
    reap(pid);
    if (restart) {
      qtajqcls_CloseJQ(&work_);
      ASSERT_EQ(0, qtajqirp_InitAndRepairJQ(&work_));
    }
    for (int i = 0; i < 2; i++) cycle();
    ASSERT_EQ(1u, world_.queued.size());
    EXPECT_EQ(uint32_t(QTAJQ_ST_FAILED), world_.queued[0].status);
    expect_run(id, QTAJQ_DISABLED, 0, QTAJQ_IDLE);
  }
}

// The process id of a started run is written under the job records' lock,
// so it never overwrites a change another process makes under it. A run
// whose process cannot be recorded is ended, and failed once at the next
// reaping.
TEST_F(JobQueue, ProcessIdIsRecordedOnlyUnderTheJobRecordLock) {
  Job job;
  job.schedule = "/SD=01/01/2030 /ST=10:00 /R=D /F=1";
  uint32_t id = schedule(job);
  world_.long_running = true;
  world_.lock_at_start = true;
  g_now += 1;
  cycle();  // the lock is held from the start on: the process id cannot be written
  ASSERT_EQ(1u, world_.started.size());
  pid_t pid = world_.started[0].pid;
  expect_run(id, 1893492000u + 86400, 0, QTAJQ_RUNNING);
  EXPECT_EQ(1u, world_.ended.count(pid));  // the run was ended
  close(world_.lock_fd);
  world_.lock_at_start = false;
  world_.queued.clear();
  cycle();
  ASSERT_EQ(1u, world_.queued.size());
  EXPECT_EQ(uint32_t(QTAJQ_ST_FAILED), world_.queued[0].status);
  expect_run(id, 1893492000u + 86400, 0, QTAJQ_IDLE);
}

// A run cancelled while it is being started (marked running, its process not
// recorded yet) ends in one final status too, from the cancel: neither the
// start that finds the job gone nor a later cycle adds another.
TEST_F(JobQueue, RunCancelledWhileItStartsGetsOneFinalStatus) {
  Job job;
  job.schedule = "/R=I";
  job.flags = QTAJQ_FLAG_REPORT_START;
  uint32_t id = schedule(job);
  world_.long_running = true;
  world_.lock_at_start = true;
  g_now += 1;
  cycle();  // marked running; the process id could not be written
  expect_run(id, QTAJQ_NO_RUN, 0, QTAJQ_RUNNING);
  close(world_.lock_fd);
  world_.lock_at_start = false;
  EXPECT_EQ(QTAJQ_ERUNNING, qtajqcjb_CancelJob(&comm_, 0, id, "ann"));
  ASSERT_EQ(0, qtajqcjb_CancelJob(&comm_, 1, id, "bob"));
  for (int i = 0; i < 2; i++) cycle();
  std::vector<uint32_t> got;
  for (const Queued &q : world_.queued) got.push_back(q.status);
  EXPECT_EQ((std::vector<uint32_t>{QTAJQ_ST_STARTED, QTAJQ_ST_FAILED | QTAJQ_ST_EXPIRED}), got);
  EXPECT_EQ("cancelled by console bob", world_.queued.back().error);
  EXPECT_EQ(0xDEADu, tag_of(id));
}

TEST_F(JobQueue, KillAllStopsRunningJobs) {
  Job a, b;
  a.schedule = b.schedule = "/R=I";
  schedule(a);
  schedule(b);
  world_.long_running = true;
  g_now += 1;
  cycle();
  ASSERT_EQ(2u, world_.started.size());
  ASSERT_EQ(0, qtajqka_KillAll(&work_));
  EXPECT_EQ(2u, world_.killed.size());
  for (const Started &s : world_.started) {
    EXPECT_EQ(1u, world_.ended.count(s.pid));
    EXPECT_FALSE(fs::exists(agent("jparam/" + std::to_string(s.pid))));
  }
}

}  // namespace
