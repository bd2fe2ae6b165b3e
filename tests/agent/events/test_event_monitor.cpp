// Event registrations and the event monitor on real queue files and real Tcl:
// the refusals of a registration, evaluation timing on an injected clock,
// what each severity causes, a down database, the event trap's bindings, and
// the work process's bookkeeping of added and cancelled registrations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "job_space.h"
#include "agent_context.h"
#include "event_monitor.h"
#include "event_registry.h"
#include "interp_create.h"
#include "agent_trace.h"
#include "job_queue.h"
#include "job_schedule.h"
#include "ksdt.h"
#include "monitored_db.h"
#include "queue_agent.h"
#include "queue_test_util.h"
#include "report_queues.h"
#include "subagent_params.h"
#include "subagent_service.h"
#include "test_env.h"
#include "user_table.h"
#include "wlnt.h"
#include "zul73.h"
#include "zultcl_state.h"

#include <malloc.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZT_ASAN 1
#endif
#ifdef ZT_ASAN
// The sanitizer runtime's count of the bytes its heap holds in use.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

namespace fs = std::filesystem;

uint32_t g_now = 1000000;
uint32_t test_clock() { return g_now; }

// Fixit starts as the job queue asked for them.
struct FixitStart {
  uint32_t job_id;
  std::string event;
};
std::vector<FixitStart> g_fixits;

int svc_check_account(AgentContext *, const char *, const char *) { return 0; }
int32_t svc_start_job(AgentContext *, uint32_t job_id, uint32_t, const JobArguments *, const char *,
                      const char *, const EventOccurrence *occ, uint32_t *) {
  if (occ) g_fixits.push_back({job_id, occ->event_name ? occ->event_name : ""});
  return 0;  // nothing is started
}
int svc_none(AgentContext *, uint32_t) { return 0; }
int svc_exit_state(AgentContext *, uint32_t, int *) { return -1; }
int svc_queue_status(AgentContext *, const JobStatus *, uint32_t, uint32_t) { return 0; }
/* The services the monitor's jobs use; the others stay null. */
const JobQueueServices kServices = [] {
  JobQueueServices s{};
  s.check_account = svc_check_account;
  s.start_job = svc_start_job;
  s.delete_param_file = svc_none;
  s.exit_state = svc_exit_state;
  s.kill_job = svc_none;
  s.kill_process = svc_none;
  s.queue_job_status = svc_queue_status;
  return s;
}();

// Traps as the sub-agent driver received them: each binding as "class/tag/value/text".
struct Trap {
  int slot, specific, count;
  std::string enterprise;
  std::vector<std::string> bindings;
  std::vector<std::vector<uint32_t>> oids;
};
std::vector<Trap> g_traps;
void capture_trap(SubagentService *, int slot, const char *enterprise, int specific, int count,
                  void *varbinds) {
  Trap t{slot, specific, count, enterprise ? enterprise : "", {}, {}};
  auto *vb = static_cast<TrapVarbind *>(varbinds);
  for (int i = 0; i < count; i++) {
    std::string text =
        vb[i].text ? std::string(vb[i].text, size_t(vb[i].value)) : std::to_string(vb[i].value);
    t.bindings.push_back(std::to_string(vb[i].cls) + "/" + std::to_string(vb[i].tag) + "/" + text);
    t.oids.emplace_back(vb[i].oid, vb[i].oid + vb[i].oid_length);
  }
  g_traps.push_back(t);
}

// The script of every test event: the severity is its first argument, the
// results list its second; each evaluation is counted in ::runs.
const char kScript[] =
    "set runs 0\n"
    "proc EvalEvent {} {\n"
    "  global argv output runs\n"
    "  incr runs\n"
    "  set output [lindex $argv 1]\n"
    "  return [lindex $argv 0]\n"
    "}\n";

class Events : public ::testing::Test {
  zt::PlentyOfSpace space_;  // constructed first, gone last

 protected:
  Events() : env_("ZULMAR_HOME", dir_.path()), cipher_(qt::makeCipher("evtkey!!")) {
    for (const char *d : {"network/agent/events", "network/agent/tcl", "network/agent/jobs",
                          "network/agent/jparam", "network/admin", "network/log"})
      fs::create_directories(dir_ / d);
    for (const char *f : {"zulinit.tcl", "szulinit.tcl"})
      fs::copy_file(zt::source_dir() + "/scripts/tcl/" + f,
                    dir_ / (std::string("network/agent/tcl/") + f));
    for (const char *e : {"cpu", "cpu_updown", "disk"}) Script(e, kScript);
    zt::write_file(
        dir_ / "network/admin/snmp.zul",
        "snmp.visibleservices = (sales)\nsnmp.index.sales = 2\nsnmp.sid.sales = SALES\n");
    qtatvclk_SetClock(test_clock);
    qtajqsrv_SetServices(&kServices);
    qtaegsmh_SetMonitorHooks(qtatvhk_MonitorHooks());
    g_fixits.clear();
    g_traps.clear();
    g_now = 1000000;
  }
  void SetUp() override {
    char err[256] = "";
    std::string logdir = "qta.log_directory=" + (dir_ / "network/log");
    char *words[] = {logdir.data(), nullptr};
    ASSERT_EQ(0, qtaxnli_InitNl(&nl_, 1, words, "tolvex", 1, err)) << err;
    int active = 0;
    svc_ = sqtsxcrt_CreateService(nl_, "tolvex", 0, nullptr, &active);
    ASSERT_NE(nullptr, svc_);
    driver_ = *svc_->driver;
    driver_.trap = capture_trap;
    svc_->driver = &driver_;
    Init(comm_, true);
    Init(work_, false);
    UserInfo u{const_cast<char *>("tcp"), const_cast<char *>("addr"), const_cast<char *>(""), 20,
               20};
    ASSERT_EQ(0, qtaeuadd_AddUser(&comm_, "ann", &u, &ann_));
    ASSERT_EQ(0, qtaeuadd_AddUser(&comm_, "bob", &u, &bob_));
  }
  void TearDown() override {
    for (AgentContext *c : {&comm_, &work_}) {
      qtatvfre_FreeEventMonitor(c);
      if (c->event_queue) static_cast<void>(qtaegcls_CloseEQ(c));
      if (c->outgoing) static_cast<void>(qtaesfre_FreeOutgoingQueues(c));
      if (c->job_queue) qtajqcls_CloseJQ(c);
      if (c->users) static_cast<void>(qtaeucls_CloseUserTable(c, nullptr, 0, nullptr));
      qtajsfst_FreeSymbolTable(c);
      sqtatehf_FreeHandleTables(c);
      delete c->date_context;
    }
    sqtsxfre_FreeService(svc_);
    nlstdstp(nl_);
    qtatvclk_SetClock(nullptr);
    qtajqsrv_SetServices(nullptr);
    qtaegsmh_SetMonitorHooks(nullptr);
  }
  void Init(AgentContext &c, bool comm) {
    c.agent_dir = agent_dir_.data();
    c.cipher = cipher_.get();
    c.cipher_ready = 1;
    c.nl = nl_;
    c.subagent = svc_;
    c.pipe = comm ? &pipe_ : nullptr;
    c.date_context = new KsDateContext;
    ksdtcre(c.date_context, nullptr);
    ASSERT_EQ(0, qtajsist_InitSymbolTable(&c));
    ASSERT_EQ(0, sqtateha_AllocHandleTables(&c));
    ASSERT_EQ(0, qtaeuini_InitUQ(&c, comm ? 1 : 0));
    ASSERT_EQ(0, qtaesini_InitOutgoingQueues(&c));
    ASSERT_EQ(0, comm ? qtajqini_InitJQ(&c) : qtajqirp_InitAndRepairJQ(&c));
    ASSERT_EQ(0, qtatvin_InitEventMonitor(&c, comm ? 0 : 1));
    ASSERT_EQ(0, comm ? qtaegcin_CommInitEQ(&c) : qtaegini_InitEQ(&c));
  }
  // The SQLite database sales of the home, with the user clerk.
  void MakeDatabase() {
    fs::create_directories(dir_ / "database");
    const std::string db = dir_ / "database/sales.db";
    char err[256] = "";
    ASSERT_EQ(0, zuldb_Create(db.c_str(), err, sizeof err)) << err;
    ASSERT_EQ(0, zuldb_SetUser(db.c_str(), "clerk", "quill-pw", 0, err, sizeof err)) << err;
    zt::write_file(dir_ / "database/services.map", "sales = sales.db\n");
  }
  void Script(const std::string &name, const std::string &text) {
    zt::write_file(dir_ / ("network/agent/events/" + name + ".tcl"), text);
  }
  // A registration request; its texts live in the strings given.
  struct Req {
    std::string name = "cpu", object = "sales", args = "3 {r1 r2}", owner = "ann";
    uint32_t fixit = 0, flags = 0, word = 7;
    RegistrationRequest r{};
    const RegistrationRequest *get() {
      r = {name.data(), object.data(), 2, args.data(), {owner.data(), word}, fixit, flags};
      return &r;
    }
  };
  int Register(Req &q, uint32_t interval, uint32_t *id = nullptr, std::string *text = nullptr) {
    uint32_t i = 0;
    std::string t;
    int rc = qtaegrg_RegisterEvent(&comm_, q.get(), interval, &i, &t);
    if (id) *id = i;
    if (text) *text = t;
    return rc;
  }
  // Adds a registration straight into the work process's monitor.
  int Add(const std::string &name, const std::string &args, uint32_t interval, uint32_t id,
          uint32_t fixit = 0, uint32_t flags = 0, std::string *text = nullptr) {
    EventRegistration r{};
    std::strcpy(r.event_name, name.c_str());
    std::strcpy(r.object, "sales");
    std::strcpy(r.args, args.c_str());
    std::strcpy(r.owner_name, "ann");
    r.argc = 2;
    r.interval = interval;
    r.fixit_job = fixit;
    r.flags = flags;
    r.owner_word = 7;
    r.owner_uid = ann_;
    std::string t;
    int rc = qtatvae(&work_, &r, id, text ? text : &t);
    return rc;
  }
  // Occurrences waiting for ann in the work process's queues.
  int Occurrences() {
    OutgoingQueueEntry *e = qtaesfnd_FindEntry(&work_, ann_);
    return e ? qtaqcnt_Count(&work_, e->occurrences) : 0;
  }
  uint32_t Stored() {
    return comm_.event_queue ? uint32_t(qtaqcnt_Count(&comm_, comm_.event_queue->file)) : 0;
  }
  uint32_t ScheduleJob() {
    ScriptDescriptor script{2, const_cast<char *>("set x 1\n")};
    JobAccount account{const_cast<char *>("alice"), const_cast<char *>("pw")};
    JobArguments a{};
    a.script = &script;
    a.object = const_cast<char *>("sales");
    a.account = &account;
    a.schedule = const_cast<char *>("/SD=01/01/2031 /ST=10:00 /R=O");
    a.args = const_cast<char *>("");
    a.owner = {const_cast<char *>("ann"), 0};
    a.held = 1;
    a.output_limit = 4096;
    uint32_t id = 0;
    EXPECT_EQ(0, qtajqsjb_ScheduleJob(&comm_, &a, &id));
    qtajqrix_ReloadIndex(&work_);
    return id;
  }

  zt::TempDir dir_;
  zt::ScopedEnv env_;
  zt::ScopedEnv messages_{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  qt::CipherPtr cipher_;
  std::string agent_dir_ = "agent";
  NetworkGlobalContext *nl_ = nullptr;
  SubagentService *svc_ = nullptr;
  SubagentDriver driver_{};
  PipeRecord pipe_{};
  AgentContext comm_{}, work_{};
  uint32_t ann_ = 0, bob_ = 0;
};

TEST_F(Events, RegistrationRefusals) {
  uint32_t job = ScheduleJob();
  // A registration of bob's with a fixit job, for the clash below.
  Req first;
  first.owner = "bob";
  first.name = "disk";
  first.fixit = job;
  ASSERT_EQ(0, Register(first, 60));
  const std::string n79(79, 'n'), n80(80, 'n');
  Script(n79, kScript);
  struct Case {
    const char *what;
    std::string name, object, args, owner;
    uint32_t interval, fixit;
    int want;
  } cases[] = {
      {"29 seconds", "cpu", "sales", "0", "ann", 29, 0, QTAEG_EINTERVAL},
      {"unknown fixit job", "cpu", "sales", "0", "ann", 30, job + 50, QTAEG_ENOFIXIT},
      {"another owner's other fixit job", "disk", "sales", "3 {r1 r2}", "ann", 60, job + 1,
       QTAEG_EFIXITDUP},
      {"80-character name", n80, "sales", "0", "ann", 30, 0, QTAEG_ETOOLONG},
      {"80-character object", "cpu", n80, "0", "ann", 30, 0, QTAEG_ETOOLONG},
      {"80-character arguments", "cpu", "sales", n80, "ann", 30, 0, QTAEG_ETOOLONG},
      {"30-character owner", "cpu", "sales", "0", std::string(30, 'o'), 30, 0, QTAEG_ETOOLONG},
      {"empty name", "", "sales", "0", "ann", 30, 0, QTAEG_EEMPTY},
      {"unknown owner", "cpu", "sales", "0", "carl", 30, 0, QTAEG_ENOOWNER},
      {"name with a directory", "../cpu", "sales", "0", "ann", 30, 0, QTAEG_EBADNAME},
      {"absolute name", "/etc/cpu", "sales", "0", "ann", 30, 0, QTAEG_EBADNAME},
      {"missing script", "nosuch", "sales", "0", "ann", 30, 0, QTAEG_ENAME},
      {"script failing with 254", "cpu", "sales", "-2", "ann", 30, 0, QTAEG_ENAME},
      {"30 seconds", "cpu", "sales", "0", "ann", 30, 0, QTAEG_OK},
      {"the same again", "cpu", "sales", "0", "ann", 90, 0, QTAEG_EDUP},
      {"79-character name", n79, "sales", "0", "ann", 30, 0, QTAEG_OK},
      {"same event, bob's fixit job", "disk", "sales", "3 {r1 r2}", "ann", 60, job, QTAEG_OK},
      {"a \"*\" with any interval", "*", "", "", "ann", 0, 0, QTAEG_OK},
  };
  for (Case &c : cases) {
    Req q;
    q.name = c.name;
    q.object = c.object;
    q.args = c.args;
    q.owner = c.owner;
    q.fixit = c.fixit;
    uint32_t before = Stored();
    std::string text;
    EXPECT_EQ(c.want, Register(q, c.interval, nullptr, &text)) << c.what;
    EXPECT_EQ(before + (c.want == 0 ? 1 : 0), Stored()) << c.what;
    if (c.want == QTAEG_ENAME) {
      EXPECT_FALSE(text.empty()) << c.what;
    }
    // An accepted registration on a database that is up has nothing to add.
    if (c.want == QTAEG_OK) {
      EXPECT_EQ("", text) << c.what;
    }
    // The test evaluation never stays in the communication process's monitor.
    EXPECT_TRUE(comm_.event_monitor->events.empty()) << c.what;
  }
}

TEST_F(Events, CancelOnlyByTheOwner) {
  Req q;
  uint32_t id = 0;
  ASSERT_EQ(0, Register(q, 60, &id));
  EXPECT_EQ(id, uint32_t(pipe_.notify_id));
  pipe_.notify_flag = 0;
  EXPECT_EQ(QTAEG_EQUEUE, qtaegcrg_CancelRegistration(&comm_, id, "bob"));
  EXPECT_EQ(QTAEG_EQUEUE, qtaegcrg_CancelRegistration(&comm_, id + 100, "ann"));
  EXPECT_EQ(0, pipe_.notify_flag);
  EXPECT_EQ(1u, Stored());
  EXPECT_EQ(QTAEG_OK, qtaegcrg_CancelRegistration(&comm_, id, "ann"));
  EXPECT_EQ(1, pipe_.notify_flag);
  EXPECT_EQ(0u, Stored());
  std::vector<std::pair<uint32_t, EventRegistration>> rows;
  EXPECT_EQ(QTAEG_OK, qtaegsho_ShowEventReg(&comm_, &rows));
  EXPECT_TRUE(rows.empty());
}

TEST_F(Events, EvaluatedOnlyAfterTheIntervalHasPassed) {
  const uint32_t t = g_now;
  ASSERT_EQ(QTATV_ADDED, Add("cpu", "3 r", 60, 9));
  EXPECT_EQ(1, Occurrences());  // the first evaluation at the load
  struct Step {
    uint32_t at;
    int occurrences;
  } steps[] = {{t + 59, 1}, {t + 60, 1}, {t + 61, 2}, {t + 61, 2}, {t + 121, 2}, {t + 122, 3}};
  for (const Step &s : steps) {
    g_now = s.at;
    qtatvce(&work_, QTATV_BUDGET_MS);
    EXPECT_EQ(s.occurrences, Occurrences()) << "at t+" << s.at - t;
  }
  // Not due: the earliest due time comes back.
  EXPECT_EQ(t + 122 + 60, qtatvce(&work_, QTATV_BUDGET_MS));
}

TEST_F(Events, WhatEachSeverityCauses) {
  uint32_t job = ScheduleJob();
  struct Case {
    const char *args;
    uint32_t fixit;
    int occurrences, fixits;
  } cases[] = {
      {"0", 1, 0, 0},   {"1 r", 1, 1, 1}, {"2 r", 1, 1, 1},
      {"3 r", 1, 1, 0}, {"1 r", 0, 1, 0}, {"255 r", 1, 1, 0},  // 255 is -1 as a signed byte
  };
  uint32_t id = 100;
  for (const Case &c : cases) {
    int before = Occurrences();
    size_t fixits = g_fixits.size();
    ASSERT_EQ(QTATV_ADDED, Add("cpu", c.args, 30, ++id, c.fixit ? job : 0)) << c.args;
    g_now += 31;
    qtatvce(&work_, QTATV_BUDGET_MS);
    EXPECT_EQ(before + 2 * c.occurrences, Occurrences()) << c.args;  // at the load and in the pass
    EXPECT_EQ(fixits + 2 * size_t(c.fixits), g_fixits.size()) << c.args;
    EXPECT_EQ(0, qtatvde_DeleteEvent(&work_, id));
  }
  // 254 at the load is refused with the script's result; the event stays watched.
  std::string text;
  EXPECT_EQ(QTATV_REFUSED, Add("cpu", "254 r", 30, 500, 0, 0, &text));
  EXPECT_EQ("254", text);
  EXPECT_EQ(1u, work_.event_monitor->events.size());
}

TEST_F(Events, DownDatabaseSkippedUnlessUpdown) {
  DatabaseEntry db{};
  ServiceIndex svc{"sales", 2};
  db.service = &svc;
  db.state = QTADB_STATE_DOWN;
  const std::string why = "ZUL-01034: the database cannot be reached (its file is away)";
  std::snprintf(db.down_reason, sizeof db.down_reason, "%s", why.c_str());
  work_.databases = &db;
  work_.database_count = 1;
  // Both are added, and what is said back names the database, that it is
  // down and why; only the event that waits for it says so.
  std::string text, updown_text;
  ASSERT_EQ(QTATV_ADDED, Add("cpu", "3 r", 30, 1, 0, 0, &text));
  EXPECT_EQ("the database sales is down: " + why + "; the event is evaluated once it is up", text);
  ASSERT_EQ(QTATV_ADDED, Add("cpu_updown", "3 r", 30, 2, 0, 0, &updown_text));
  EXPECT_EQ("the database sales is down: " + why, updown_text);
  EXPECT_EQ(0, Occurrences());  // neither evaluated at the load
  g_now += 31;
  qtatvce(&work_, QTATV_BUDGET_MS);
  EXPECT_EQ(1, Occurrences());  // only the updown event
  // The event that waits for its database does not make the process wake
  // before the updown event's next interval: the database poll frees it.
  EXPECT_EQ(g_now + 31, qtatvnd_NextDue(&work_));
  db.state = QTADB_STATE_UP;
  db.logged_on = 1;
  qtatvce(&work_, QTATV_BUDGET_MS);
  EXPECT_EQ(2, Occurrences());  // the other one, still due
  work_.databases = nullptr;
  work_.database_count = 0;
}

TEST_F(Events, TrapCarriesTenBindings) {
  ASSERT_EQ(QTATV_ADDED, Add("cpu", "2 {r1 r2}", 30, 4, 0, REGFLAG_TRAP));
  // The first evaluation's occurrence, at the registration, has its trap at once.
  ASSERT_EQ(1u, g_traps.size());
  EXPECT_EQ(SQTS_TRAP_EVENT, g_traps[0].slot);
  ASSERT_EQ(QTATV_ADDED, Add("disk", "2 x", 30, 5, 0, 0));
  EXPECT_EQ(1u, g_traps.size());  // none for a registration without flag 4
  g_now += 31;
  qtatvce(&work_, QTATV_BUDGET_MS);
  ASSERT_EQ(2u, g_traps.size());  // only the registration with flag 4
  const Trap &t = g_traps[1];
  EXPECT_EQ(SQTS_TRAP_EVENT, t.slot);
  EXPECT_EQ(2, t.specific);
  ASSERT_EQ(10, t.count);
  EXPECT_EQ("5/4/cpu", t.bindings[0]);
  EXPECT_EQ("1/2/4", t.bindings[1]);
  EXPECT_EQ("5/4/sales", t.bindings[2]);
  EXPECT_EQ(4u + 8u, t.bindings[3].size());  // the date and time as 8 octets
  EXPECT_EQ("1/2/2", t.bindings[4]);
  EXPECT_EQ("5/4/ann", t.bindings[5]);
  EXPECT_EQ("1/2/7", t.bindings[6]);
  EXPECT_EQ("5/4/", t.bindings[7]);
  EXPECT_EQ("5/4/2 {r1 r2}", t.bindings[8]);
  EXPECT_EQ("5/4/r1 r2", t.bindings[9]);
  for (int i = 0; i < 10; i++) {
    ASSERT_EQ(13u, t.oids[i].size());
    EXPECT_EQ(uint32_t(i + 2), t.oids[i][11]);
    EXPECT_EQ(0u, t.oids[i][12]);
  }
}

TEST_F(Events, WorkProcessFollowsTheStoredRegistrations) {
  Req a, b;
  b.name = "disk";
  uint32_t ida = 0, idb = 0;
  ASSERT_EQ(0, Register(a, 60, &ida));
  ASSERT_EQ(0, Register(b, 60, &idb));
  // The notice of a arrives; a second notice for it loads nothing twice.
  EXPECT_EQ(QTAEG_OK, qtaegwae_WorkAddEvent(&work_, ida));
  EXPECT_EQ(QTAEG_OK, qtaegwae_WorkAddEvent(&work_, ida));
  EXPECT_EQ(1u, work_.event_monitor->events.size());
  // b's notice was lost, and a is cancelled without its notice arriving.
  ASSERT_EQ(QTAEG_OK, qtaegcrg_CancelRegistration(&comm_, ida, "ann"));
  EXPECT_EQ(2, qtaegrcn_Reconcile(&work_));
  ASSERT_EQ(1u, work_.event_monitor->events.size());
  EXPECT_EQ(idb, work_.event_monitor->events.front().registration_id);
  EXPECT_EQ(0, qtaegrcn_Reconcile(&work_));
  EXPECT_EQ(QTAEG_OK, qtaegwde_WorkDeleteEvent(&work_, idb));
  EXPECT_EQ(QTAEG_EMONITOR, qtaegwde_WorkDeleteEvent(&work_, idb));
}

// A registration is stored before its check evaluates it; should the work
// process's reconciling pass load it meanwhile and the check then refuse it,
// the next registration takes the freed id. Whether its notice arrives or is
// lost, the work process watches the new registration under that id, not the
// refused one: it is evaluated in the next pass and again at its interval.
TEST_F(Events, ANewRegistrationReplacesARefusedOneWithItsId) {
  for (bool notice : {true, false}) {
    SCOPED_TRACE(notice ? "notice arrives" : "notice lost");
    Req refused;
    refused.args = "0";
    EventRegistration stored{};
    ASSERT_EQ(QTAEG_OK, qtaegcpy_CopyEvt(&comm_, &stored, refused.get(), 60));
    QueueLink link{};
    ASSERT_EQ(QTAEG_OK, qtaegsto_StoreRegistration(&comm_, &stored, &link));
    // The reconciling pass comes while the check runs, and evaluates it.
    EXPECT_EQ(1, qtaegrcn_Reconcile(&work_));
    qtatvce(&work_, QTATV_BUDGET_MS);
    // The check refuses it: it is taken out of the queue, and no notice goes.
    ASSERT_EQ(QTAEG_OK, qtaegcrg_CancelRegistration(&comm_, link.block, nullptr));
    Req next;
    next.name = "disk";
    next.args = "2 r";
    uint32_t id = 0;
    ASSERT_EQ(0, Register(next, 30, &id));
    ASSERT_EQ(link.block, id) << "the fixture must reuse the id to show the fault";
    const int changes =
        notice ? qtaegwae_WorkAddEvent(&work_, id) == QTAEG_OK : qtaegrcn_Reconcile(&work_);
    EXPECT_EQ(1, changes) << "the new registration is loaded";
    ASSERT_EQ(1u, work_.event_monitor->events.size());
    EXPECT_EQ("disk", work_.event_monitor->events.front().event_name);
    EXPECT_EQ(0, qtaegrcn_Reconcile(&work_)) << "nothing more to change";
    const int before = Occurrences();
    qtatvce(&work_, QTATV_BUDGET_MS);
    EXPECT_EQ(before + 1, Occurrences()) << "evaluated when made";
    g_now += 31;
    qtatvce(&work_, QTATV_BUDGET_MS);
    EXPECT_EQ(before + 2, Occurrences()) << "evaluated at its interval";
    ASSERT_EQ(QTAEG_OK, qtaegcrg_CancelRegistration(&comm_, id, "ann"));
    EXPECT_EQ(1, qtaegrcn_Reconcile(&work_));
  }
}

// A script's own work has the evaluation limit too (here 1 s): an
// evaluation that never ends is ended with the reason, which a registration's
// check returns and the work process reports with severity 254, and the next
// evaluation in the same interpreter runs in full again.
TEST_F(Events, AnEvaluationIsEndedAtTheLimit) {
  const fs::path snmp = dir_ / "network/admin/snmp.zul";
  zt::write_file(snmp, zt::read_file(snmp) + "tolvex.evaluation_limit = 1\n");
  sqtsxfpt_FreeParams(svc_);
  ASSERT_EQ(1, qtamdblim_EvaluationLimit(&work_));
  Script("spin",
         "set runs 0\n"
         "proc EvalEvent {} {\n"
         "  global runs output\n"
         "  incr runs\n"
         "  if {$runs % 2} { while 1 {} }\n"
         "  set output fine\n"
         "  return 2\n"
         "}\n");
  std::string text;
  EXPECT_EQ(QTATV_REFUSED, Add("spin", "", 30, 1, 0, 0, &text));
  EXPECT_NE(std::string::npos, text.find("the evaluation of event spin did not finish within 1 s"))
      << text;
  EXPECT_EQ(1, Occurrences()) << "the reason, reported";
  ASSERT_EQ(1u, work_.event_monitor->events.size()) << "watched all the same";
  g_now += 31;
  qtatvce(&work_, QTATV_BUDGET_MS);
  EXPECT_EQ(2, Occurrences()) << "the second evaluation, in full";
  g_now += 31;
  qtatvce(&work_, QTATV_BUDGET_MS);
  EXPECT_EQ(3, Occurrences()) << "the third, ended again";
}

TEST_F(Events, StartupLoadSkipsWildcardsAndKeepsStoredEvents) {
  Req a, star;
  star.name = "*";
  star.object = "";
  star.args = "";
  ASSERT_EQ(0, Register(a, 60));
  ASSERT_EQ(0, Register(star, 0));
  // A restarted work process.
  qtatvfre_FreeEventMonitor(&work_);
  ASSERT_EQ(QTAEG_OK, qtaegcls_CloseEQ(&work_));
  ASSERT_EQ(0, qtatvin_InitEventMonitor(&work_, 1));
  ASSERT_EQ(0, qtaegini_InitEQ(&work_));
  ASSERT_EQ(1u, work_.event_monitor->events.size());
  EXPECT_EQ("cpu", work_.event_monitor->events.front().event_name);
}

// The stored registrations load without an interpreter; each gets its own
// at its first evaluation in the next pass, which reports as the evaluation
// at the load did, and keeps its script's state apart from the others'.
TEST_F(Events, LoadedEventsGetTheirInterpreterAtTheirFirstPass) {
  Req a, b;
  a.args = "3 r";
  b.name = "disk";
  b.args = "0";
  uint32_t ida = 0, idb = 0;
  ASSERT_EQ(0, Register(a, 60, &ida));
  ASSERT_EQ(0, Register(b, 60, &idb));
  // A restarted work process.
  qtatvfre_FreeEventMonitor(&work_);
  ASSERT_EQ(QTAEG_OK, qtaegcls_CloseEQ(&work_));
  ASSERT_EQ(0, qtatvin_InitEventMonitor(&work_, 1));
  ASSERT_EQ(0, qtaegini_InitEQ(&work_));
  ASSERT_EQ(2u, work_.event_monitor->events.size());
  for (const MonitoredEvent &e : work_.event_monitor->events)
    EXPECT_EQ(nullptr, qtatvip_EventInterp(&e)) << e.event_name;
  EXPECT_EQ(0u, qtatvnd_NextDue(&work_)) << "due at once";
  EXPECT_EQ(0, Occurrences());

  const uint32_t t = g_now;
  qtatvce(&work_, QTATV_BUDGET_MS);
  EXPECT_EQ(1, Occurrences()) << "the first evaluation's occurrence";
  EXPECT_EQ(t + 61, qtatvnd_NextDue(&work_));
  g_now = t + 61;
  qtatvce(&work_, QTATV_BUDGET_MS);
  EXPECT_EQ(2, Occurrences());
  for (const MonitoredEvent &e : work_.event_monitor->events) {
    ASSERT_NE(nullptr, qtatvip_EventInterp(&e)) << e.event_name;
    const char *runs = Tcl_GetVar(qtatvip_EventInterp(&e), "runs", TCL_GLOBAL_ONLY);
    EXPECT_STREQ("2", runs) << e.event_name << ": its own count of its own evaluations";
  }
  // A notice's registration loads the same way.
  Req c;
  c.args = "2 r";
  c.object = "other";
  uint32_t idc = 0;
  ASSERT_EQ(0, Register(c, 30, &idc));
  ASSERT_EQ(QTAEG_OK, qtaegwae_WorkAddEvent(&work_, idc));
  EXPECT_EQ(nullptr, qtatvip_EventInterp(&work_.event_monitor->events.back()));
  EXPECT_EQ(0u, qtatvnd_NextDue(&work_));
  qtatvce(&work_, QTATV_BUDGET_MS);
  EXPECT_EQ(3, Occurrences());
  EXPECT_NE(nullptr, qtatvip_EventInterp(&work_.event_monitor->events.back()));
}

// Loading refuses what the evaluating add refuses, with the same texts, and
// what only the first evaluation can find out is settled by the pass: a
// failing script stays watched and waits for its interval (it does not make
// every pass try it again).
TEST_F(Events, LoadRefusesAsTheCheckDoes) {
  Script("rdbms_cpu", kScript);
  struct Case {
    const char *name, *object;
    int want;
  } cases[] = {
      {"nosuch", "sales", QTATV_REFUSED},
      {"rdbms_cpu", "nosvc", QTATV_REFUSED},
      {"rdbms_cpu", "sales", QTATV_ADDED},
  };
  uint32_t id = 700;
  for (const Case &c : cases) {
    EventRegistration r{};
    std::strcpy(r.event_name, c.name);
    std::strcpy(r.object, c.object);
    std::strcpy(r.args, "0");
    std::strcpy(r.owner_name, "ann");
    r.argc = 1;
    r.interval = 30;
    r.owner_uid = ann_;
    std::string checked, loaded;
    EXPECT_EQ(c.want, qtatvae(&work_, &r, ++id, &checked)) << c.name << " " << c.object;
    EXPECT_EQ(c.want, qtatvld_LoadEvent(&work_, &r, ++id, &loaded)) << c.name << " " << c.object;
    EXPECT_EQ(checked, loaded) << c.name << " " << c.object;
    if (c.want == QTATV_REFUSED) {
      EXPECT_FALSE(loaded.empty()) << c.name;
    }
  }
  for (const MonitoredEvent &e : work_.event_monitor->events) EXPECT_EQ("rdbms_cpu", e.event_name);
  qtatvfre_FreeEventMonitor(&work_);
  ASSERT_EQ(0, qtatvin_InitEventMonitor(&work_, 1));

  Script("broken", "proc EvalEvent {} { error boom }\n");
  EventRegistration r{};
  std::strcpy(r.event_name, "broken");
  std::strcpy(r.object, "sales");
  std::strcpy(r.owner_name, "ann");
  r.interval = 30;
  r.owner_uid = ann_;
  std::string text;
  ASSERT_EQ(QTATV_ADDED, qtatvld_LoadEvent(&work_, &r, 801, &text)) << text;
  qtatvce(&work_, QTATV_BUDGET_MS);
  ASSERT_EQ(1u, work_.event_monitor->events.size()) << "a failing script stays watched";
  EXPECT_NE(nullptr, qtatvip_EventInterp(&work_.event_monitor->events.front()));
  EXPECT_EQ(g_now + 31, qtatvnd_NextDue(&work_)) << "the failing script waits for its interval";
  EXPECT_EQ(g_now + 31, qtatvce(&work_, QTATV_BUDGET_MS) + 1);
}

// Each event logs on in its own interpreter; deleting the event logs off
// what its interpreter logged on and closes its cursors, and only that.
TEST_F(Events, DeletedEventLogsOffItsOwnLogons) {
  ASSERT_NO_FATAL_FAILURE(MakeDatabase());
  // The logon's user is the event's first argument.
  Script("dblogon",
         "proc EvalEvent {} {\n"
         "  global argv cursor\n"
         "  if {![info exists cursor]} { set cursor [zulopen [zullogon [lindex $argv "
         "0]/quill-pw@sales]] }\n"
         "  return 0\n"
         "}\n");
  auto logged_on = [&] {
    int n = 0;
    for (const ZultclLogon &l : work_.zultcl->logons) n += l.serial ? 1 : 0;
    return n;
  };
  auto cursors_open = [&] {
    int n = 0;
    for (const ZultclCursor &c : work_.zultcl->cursors) n += c.in_use ? 1 : 0;
    return n;
  };
  std::string text;
  ASSERT_EQ(QTATV_ADDED, Add("dblogon", "clerk x", 60, 1, 0, 0, &text)) << text;
  ASSERT_EQ(QTATV_ADDED, Add("dblogon", "CLERK x", 60, 2, 0, 0, &text)) << text;
  ASSERT_EQ(2, logged_on());
  ASSERT_EQ(2, cursors_open());

  ASSERT_EQ(0, qtatvde_DeleteEvent(&work_, 1));
  EXPECT_EQ(1, logged_on());
  EXPECT_EQ(1, cursors_open());
  // The other event's session still answers in its next evaluation.
  g_now += 61;
  qtatvce(&work_, QTATV_BUDGET_MS);
  Tcl_Interp *left = qtatvip_EventInterp(&work_.event_monitor->events.front());
  ASSERT_EQ(TCL_OK, Tcl_Eval(left, "zulsql $cursor {select 1 from dual}; zulfetch $cursor"))
      << Tcl_GetStringResult(left);
  EXPECT_STREQ("1", Tcl_GetStringResult(left));

  // A whole monitor freed leaves nothing logged on either.
  qtatvfre_FreeEventMonitor(&work_);
  EXPECT_EQ(0, logged_on());
  EXPECT_EQ(0, cursors_open());
}

// Bytes the process's heap holds in use: the sanitizer's count where it
// keeps the heap (its quarantine is not in use), else the C library's.
size_t heap_in_use() {
#ifdef ZT_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A thousand registrations, each loaded into the work process's monitor,
// evaluated (logging on to the database) and cancelled, leave the heap
// where the first hundred left it: nothing of an event outlives it.
TEST_F(Events, RegisterCancelCyclesKeepTheHeapFlat) {
  ASSERT_NO_FATAL_FAILURE(MakeDatabase());
  Script("dblogon",
         "proc EvalEvent {} {\n"
         "  global cursor\n"
         "  if {![info exists cursor]} { set cursor [zulopen [zullogon clerk/quill-pw@sales]] }\n"
         "  zulsql $cursor {select 1 from dual}\n"
         "  zulfetch $cursor\n"
         "  return 0\n"
         "}\n");
  constexpr int kCycles = 1000, kWindow = 100;
  double first = 0, last = 0;
  for (int i = 0; i < kCycles; i++) {
    Req q;
    q.name = "dblogon";
    uint32_t id = 0;
    std::string text;
    ASSERT_EQ(QTAEG_OK, Register(q, 30, &id, &text)) << text;
    ASSERT_EQ(QTAEG_OK, qtaegwae_WorkAddEvent(&work_, id));
    g_now += 31;
    qtatvce(&work_, QTATV_BUDGET_MS);
    ASSERT_EQ(QTAEG_OK, qtaegcrg_CancelRegistration(&comm_, id, "ann"));
    ASSERT_EQ(QTAEG_OK, qtaegwde_WorkDeleteEvent(&work_, id));
    if (i < kWindow) first += double(heap_in_use()) / kWindow;
    if (i >= kCycles - kWindow) last += double(heap_in_use()) / kWindow;
  }
  EXPECT_TRUE(work_.event_monitor->events.empty());
  EXPECT_EQ(0u, Stored());
  for (const ZultclLogon &l : work_.zultcl->logons) EXPECT_EQ(0u, l.serial);
  // An interpreter left behind per cycle would add some hundred kilobytes
  // each time; a record or a logon, a few hundred bytes. Allow 256 KiB over
  // 900 cycles.
  EXPECT_LT(last - first, 256.0 * 1024)
      << "first hundred " << first << " bytes, last hundred " << last;
}

}  // namespace
