// Each console acts only on what it owns: two consoles, ann and bob, each a
// console user with jobs and registrations in real queue files, call the
// agent's procedures through the stubs. Bob can neither see, change nor
// cancel ann's jobs and registrations, nor schedule or register in her name,
// nor fetch her job files or the job parameter files; ann can. Password
// checks of ScheduleJob are held back after repeated failures, for the
// account and the console that guessed, while others are served.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "job_space.h"
#include "comm_queues.h"
#include "event_registry.h"
#include "file_transfer.h"
#include "job_queue.h"
#include "job_schedule.h"
#include "password_limit.h"
#include "queue_test_util.h"
#include "report_queues.h"
#include "rpc_filestream.h"
#include "rpc_job_handlers.h"
#include "rpc_stubs.h"
#include "rpc_test_peer.h"
#include "test_env.h"
#include "user_table.h"

namespace {

namespace fs = std::filesystem;

// The account check: "right" is every account's password; each check is counted.
int g_checks = 0;
int check_account(AgentContext *, const char *user, const char *password) {
  g_checks++;
  return *user && std::strcmp(password, "right") == 0 ? 0 : 1;
}
/* Only the account check is used; the other services stay null. */
const JobQueueServices kServices = [] {
  JobQueueServices s{};
  s.check_account = check_account;
  return s;
}();

// The event monitor takes every registration.
int monitor_add(AgentContext *, const EventRegistration *, uint32_t, std::string *) { return 1; }
int monitor_remove(AgentContext *, uint32_t) { return 0; }
int monitor_contains(AgentContext *, uint32_t) { return 0; }
void monitor_ids(AgentContext *, std::vector<uint32_t> *) {}
const EventMonitorHooks kMonitor = {
    .add = monitor_add,
    .remove = monitor_remove,
    .contains = monitor_contains,
    .ids = monitor_ids,
    .load = nullptr,
    .holds = nullptr,
};

class Owners : public ::testing::Test {
  zt::PlentyOfSpace space_;  // constructed first, gone last

 protected:
  Owners() : home_("ZULMAR_HOME", dir_.path()), cipher_(qt::makeCipher("owners!!")) {
    fs::create_directories(dir_ / "network/agent/jobs");
    fs::create_directories(dir_ / "network/agent/jparam");
    qtajqsrv_SetServices(&kServices);
    qtaegsmh_SetMonitorHooks(&kMonitor);
    AgentContext &c = peer_.ctx;
    zt::open_comm_queues(&c, cipher_.get(), agent_dir_.data(), &pipe_);
    for (const char *name : {"ann", "bob"}) zt::add_console_user(&c, name);
    zt::open_job_queues(&c);
    EXPECT_EQ(QTAEG_OK, qtaegcin_CommInitEQ(&c));
    g_checks = 0;
    // The process's limiter starts afresh for each test.
    PasswordLimiter *lim = qtapwpl_ProcessLimiter(&c);
    lim->accounts.clear();
    lim->callers.clear();
    lim->settings = PasswordLimitSettings{};
  }
  ~Owners() override {
    static_cast<void>(qtaegcls_CloseEQ(&peer_.ctx));
    zt::close_comm_queues(&peer_.ctx);
    qtajqsrv_SetServices(nullptr);
    qtaegsmh_SetMonitorHooks(nullptr);
  }

  void as(const char *console) { std::snprintf(peer_.caller.name, sizeof peer_.caller.name, "%s", console); }

  // ScheduleJob of an inline job far ahead; the reply status, the id in *id.
  int schedule(const char *owner, const char *account = "alice", const char *password = "right",
               uint32_t *id = nullptr) {
    std::string script = "puts hi", user = account, pw = password, when = "/SD=01/01/2060 /ST=10:00 /R=O";
    ScriptDescriptor sd{SCRIPT_KIND_INLINE, script.data()};
    JobAccount acct{user.data(), pw.data()};
    JobArguments a{};
    a.script = &sd;
    a.account = &acct;
    a.schedule = when.data();
    a.owner = {const_cast<char *>(owner), 0};
    uint32_t got = 0;
    auto done = peer_.serve();
    int rc = qtarcsc_ScheduleJob(peer_.lib, &peer_.bind, &a, &got);
    EXPECT_EQ(0, done.get());
    if (id) *id = got;
    return rc;
  }
  int modify(uint32_t id) {
    auto done = peer_.serve();
    int rc = qtarcmj_ModifyJob(peer_.lib, &peer_.bind, id, "/SD=01/02/2060 /ST=10:00 /R=O", 0);
    EXPECT_EQ(0, done.get());
    return rc;
  }
  int cancel(uint32_t id) {
    auto done = peer_.serve();
    int rc = qtarccj_CancelJob(peer_.lib, &peer_.bind, 0, id);
    EXPECT_EQ(0, done.get());
    return rc;
  }
  std::vector<uint32_t> show() {
    uint32_t count = 0, *ids = nullptr;
    RpcListing *listing = nullptr;
    auto done = peer_.serve();
    EXPECT_EQ(0, qtarcss_ShowSchedule(peer_.lib, &peer_.bind, &count, &ids, &listing));
    EXPECT_EQ(0, done.get());
    std::vector<uint32_t> out(ids, ids + count);
    qtarcfl_FinishListing(listing);
    return out;
  }
  int register_event(const char *owner, uint32_t fixit, uint32_t *id = nullptr, const char *on = "sales") {
    std::string event = "rows", object = on, args = "";
    RegistrationRequest req{event.data(), object.data(), 0, args.data(), {const_cast<char *>(owner), 0}, fixit, 0};
    uint32_t got = 0;
    char *text = nullptr;
    auto done = peer_.serve();
    int rc = qtarcrg_RegisterEvent(peer_.lib, &peer_.bind, &req, 30, &got, &text);
    EXPECT_EQ(0, done.get());
    std::free(text);
    if (id) *id = got;
    return rc;
  }
  // The ids and owners of the registrations ShowEventReg lists.
  std::vector<std::pair<uint32_t, std::string>> show_events() {
    uint32_t count = 0;
    RegistrationRow *rows = nullptr;
    RpcListing *listing = nullptr;
    auto done = peer_.serve();
    EXPECT_EQ(0, qtarcse_ShowEventReg(peer_.lib, &peer_.bind, &count, &rows, &listing));
    EXPECT_EQ(0, done.get());
    std::vector<std::pair<uint32_t, std::string>> out;
    for (uint32_t i = 0; i < count; i++)
      out.emplace_back(rows[i].registration_id, rows[i].owner_name ? rows[i].owner_name : "");
    qtarcfl_FinishListing(listing);
    return out;
  }
  template <typename Call>
  int call(Call c, int filemode = 0) {
    auto done = peer_.serve(RpcProcedureTable, filemode);
    int rc = c();
    done.get();
    return rc;
  }
  int get_file(const std::string &name, const std::string &local) {
    return call([&] { return qtarcgf_GetFile(peer_.lib, &peer_.bind, name.c_str(), local.c_str(), 0); }, 1);
  }
  int put_file(const std::string &local, const std::string &name) {
    return call([&] { return qtarcpf_PutFile(peer_.lib, &peer_.bind, name.c_str(), local.c_str(), 0); }, 1);
  }
  std::string agent(const std::string &rel) { return dir_.path() + "/network/agent/" + rel; }

  zt::TempDir dir_, scratch_;
  zt::ScopedEnv home_;
  qt::CipherPtr cipher_;
  std::string agent_dir_ = "agent";
  PipeRecord pipe_{};
  RpcTestPeer peer_;
};

TEST_F(Owners, AConsoleSeesChangesAndCancelsOnlyItsOwnJobs) {
  as("ann");
  uint32_t job = 0;
  ASSERT_EQ(0, schedule("ann", "alice", "right", &job));
  ASSERT_NE(0u, job);

  as("bob");
  EXPECT_EQ(std::vector<uint32_t>{}, show());
  // Another console's job answers as a job that is not there.
  EXPECT_EQ(int(QTAJQ_EQUEUE), modify(job));
  EXPECT_EQ(int(QTAJQ_EQUEUE), cancel(job));
  // Nor can bob schedule in ann's name, so that her reports would carry his jobs.
  EXPECT_EQ(int(RPC_DENIED), schedule("ann"));
  uint32_t bobs = 0;
  ASSERT_EQ(0, schedule("bob", "alice", "right", &bobs));
  EXPECT_EQ(std::vector<uint32_t>{bobs}, show());

  as("ann");
  EXPECT_EQ(std::vector<uint32_t>{job}, show());
  EXPECT_EQ(0, modify(job));
  EXPECT_EQ(0, cancel(job));
  EXPECT_EQ(std::vector<uint32_t>{}, show());
  as("bob");
  EXPECT_EQ(0, cancel(bobs));
}

TEST_F(Owners, AConsoleRegistersListsAndChangesOnlyItsOwnEvents) {
  as("ann");
  uint32_t annjob = 0, reg = 0;
  ASSERT_EQ(0, schedule("ann", "alice", "right", &annjob));
  ASSERT_EQ(0, register_event("ann", annjob, &reg));

  as("bob");
  // Neither in ann's name nor with her job as the fixit job, which would run it under her account.
  EXPECT_EQ(int(RPC_DENIED), register_event("ann", 0, nullptr, "test"));
  EXPECT_EQ(int(QTAEG_ENOFIXIT), register_event("bob", annjob, nullptr, "test"));
  EXPECT_TRUE(show_events().empty());
  EXPECT_EQ(int(QTAEG_EQUEUE), call([&] { return qtarcmr_ModifyRegistration(peer_.lib, &peer_.bind, reg, 1); }));
  EXPECT_EQ(int(QTAEG_EQUEUE), call([&] { return qtarccr_CancelRegistration(peer_.lib, &peer_.bind, reg); }));
  uint32_t bobreg = 0;
  ASSERT_EQ(0, register_event("bob", 0, &bobreg, "test"));
  EXPECT_EQ((std::vector<std::pair<uint32_t, std::string>>{{bobreg, "bob"}}), show_events());

  as("ann");
  EXPECT_EQ((std::vector<std::pair<uint32_t, std::string>>{{reg, "ann"}}), show_events());
  EXPECT_EQ(0, call([&] { return qtarcmr_ModifyRegistration(peer_.lib, &peer_.bind, reg, 1); }));
  EXPECT_EQ(0, call([&] { return qtarccr_CancelRegistration(peer_.lib, &peer_.bind, reg); }));
}

// GetFile serves a job's files to its owner only, and never the agent's own state.
TEST_F(Owners, GetFileServesJobFilesToTheirOwnerOnly) {
  as("ann");
  uint32_t job = 0;
  ASSERT_EQ(0, schedule("ann", "alice", "right", &job));
  const std::string id = std::to_string(job);
  zt::write_file(agent("out" + id), "ann's output\n");
  zt::write_file(agent("inp" + id + "_1.inp"), "ann's input\n");
  zt::write_file(agent("jparam/4242"), "a run's parameters\n");
  zt::write_file(agent("jout1"), "a queued output\n");
  zt::write_file(agent("temp"), "a job being scheduled\n");
  zt::write_file(agent("jobs/lib.tcl"), "puts library\n");
  // The software-management library's state: its persistence store can hold secrets.
  fs::create_directories(agent("packages/pkg1"));
  for (const char *f : {"PERSIST", "PERSIST.idx", "PERSIST.jnl", "PACKAGE", "PACKAGE.idx", "PERSIST.lck",
                        "__ZSM.lck", "job.lck", "packages/pkg1/setup.tcl", "file_owners.new"})
    zt::write_file(agent(f), "state\n");
  ASSERT_TRUE(fs::exists(agent("tcl" + id)));

  struct Case {
    const char *console;
    std::string name;
    bool served;
  };
  const std::vector<Case> cases = {
      {"ann", "tcl" + id, true},           {"ann", "out" + id, true},
      {"ann", "inp" + id + "_1.inp", true}, {"bob", "tcl" + id, false},
      {"bob", "out" + id, false},          {"bob", "inp" + id + "_1.inp", false},
      {"bob", "./out" + id, false},        {"ann", "jparam/4242", false},
      {"bob", "jparam/4242", false},       {"ann", "jout1", false},
      {"ann", "temp", false},              {"ann", "job.q", false},
      {"ann", "tcl999", false},            {"bob", "jobs/lib.tcl", true},
      {"ann", "PERSIST", false},           {"ann", "PERSIST.idx", false},
      {"ann", "PERSIST.jnl", false},       {"ann", "PACKAGE", false},
      {"ann", "./PACKAGE.idx", false},     {"ann", "PERSIST.lck", false},
      {"ann", "__ZSM.lck", false},         {"ann", "job.lck", false},
      {"ann", "packages/pkg1/setup.tcl", false}, {"ann", "file_owners.new", false},
  };
  for (const Case &c : cases) {
    as(c.console);
    std::string local = scratch_ / "got";
    fs::remove(local);
    int rc = get_file(c.name, local);
    if (c.served) {
      EXPECT_EQ(0, rc) << c.console << " " << c.name;
      EXPECT_EQ(zt::read_file(agent(c.name)), zt::read_file(local)) << c.name;
    } else {
      EXPECT_EQ(int(FTE_REFUSED), rc) << c.console << " " << c.name;
      EXPECT_FALSE(fs::exists(local)) << c.name;
    }
  }
}

// Library and event scripts run under other accounts: only administrators'
// consoles put them, and each replaces only its own.
TEST_F(Owners, PutFileReplacesOnlyTheConsolesOwnScripts) {
  fs::create_directories(agent("events"));
  zt::write_file(agent("jobs/admin.tcl"), "puts admin\n");
  zt::write_file(scratch_ / "ann.tcl", "puts ann\n");
  zt::write_file(scratch_ / "bob.tcl", "puts bob\n");
  as("ann");
  peer_.caller.admin = 1;
  EXPECT_EQ(0, put_file(scratch_ / "ann.tcl", "jobs/mine.tcl"));
  EXPECT_EQ(0, put_file(scratch_ / "ann.tcl", "events/rows.tcl"));
  EXPECT_EQ(0, put_file(scratch_ / "ann.tcl", "jobs/mine.tcl"));  // her own again
  EXPECT_EQ(int(FTE_REFUSED), put_file(scratch_ / "ann.tcl", "jobs/admin.tcl"));

  as("bob");  // an administrator's console too: the rule of who replaces what holds for it as well
  for (const char *name : {"jobs/mine.tcl", "jobs//./mine.tcl", "events/rows.tcl", "jobs/admin.tcl", "file_owners"})
    EXPECT_EQ(int(FTE_REFUSED), put_file(scratch_ / "bob.tcl", name)) << name;
  EXPECT_EQ("puts ann\n", zt::read_file(agent("jobs/mine.tcl")));
  EXPECT_EQ("puts ann\n", zt::read_file(agent("events/rows.tcl")));
  EXPECT_EQ("puts admin\n", zt::read_file(agent("jobs/admin.tcl")));
  EXPECT_EQ(0, put_file(scratch_ / "bob.tcl", "jobs/his.tcl"));
  EXPECT_EQ(int(FTE_REFUSED), get_file("file_owners", scratch_ / "owners"));

  // A plain console puts no library script, new or old: a job of another
  // console's would run it under that console's account.
  as("carl");
  peer_.caller.admin = 0;
  for (const char *name : {"jobs/fresh.tcl", "jobs/mine.tcl", "events/fresh.tcl"})
    EXPECT_EQ(int(FTE_REFUSED), put_file(scratch_ / "bob.tcl", name)) << name;
  EXPECT_FALSE(fs::exists(agent("jobs/fresh.tcl")));
  EXPECT_EQ("puts ann\n", zt::read_file(agent("jobs/mine.tcl")));
  // It reads the library scripts, which its jobs run, but not the event scripts.
  EXPECT_EQ(0, get_file("jobs/mine.tcl", scratch_ / "lib"));
  EXPECT_EQ(int(FTE_REFUSED), get_file("events/rows.tcl", scratch_ / "event"));
  EXPECT_FALSE(fs::exists(scratch_ / "event"));
  as("bob");
  peer_.caller.admin = 1;
  EXPECT_EQ(0, get_file("events/rows.tcl", scratch_ / "event"));
}

// Every other file a console puts, at the top of the agent directory or in
// any folder, is its own: another console can neither read nor replace it,
// and a file that no console put (the administrator's) is replaced by none.
TEST_F(Owners, FilesOutsideTheLibraryFoldersAreTheirConsolesOwn) {
  fs::create_directories(agent("data"));
  zt::write_file(agent("data/admin.txt"), "the administrator's\n");
  zt::write_file(scratch_ / "ann.txt", "ann's secret\n");
  zt::write_file(scratch_ / "bob.txt", "bob's\n");
  as("ann");
  for (const char *name : {"notes.txt", "data/notes.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(0, put_file(scratch_ / "ann.txt", name));
    EXPECT_EQ(0, put_file(scratch_ / "ann.txt", name));  // her own again
  }
  EXPECT_EQ(int(FTE_REFUSED), put_file(scratch_ / "ann.txt", "data/admin.txt"));
  EXPECT_EQ(0, get_file("data/admin.txt", scratch_ / "got-admin"));
  for (bool admin : {false, true}) {
    as("bob");  // whether an administrator's console or not
    peer_.caller.admin = admin;
    for (const char *name : {"notes.txt", "./notes.txt", "data//notes.txt"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(int(FTE_REFUSED), put_file(scratch_ / "bob.txt", name));
      std::string got = scratch_ / "got";
      EXPECT_EQ(int(FTE_REFUSED), get_file(name, got));
      EXPECT_FALSE(fs::exists(got));
    }
  }
  EXPECT_EQ("ann's secret\n", zt::read_file(agent("notes.txt")));
  EXPECT_EQ("ann's secret\n", zt::read_file(agent("data/notes.txt")));
  as("ann");
  peer_.caller.admin = 0;
  EXPECT_EQ(0, get_file("data/notes.txt", scratch_ / "mine"));
  EXPECT_EQ("ann's secret\n", zt::read_file(scratch_ / "mine"));
}

// A script name stays its console's while its file is there; once the file
// is deleted the name goes to the next console that puts it.
TEST_F(Owners, DeletedScriptFreesItsName) {
  zt::write_file(scratch_ / "ann.tcl", "puts ann\n");
  zt::write_file(scratch_ / "bob.tcl", "puts bob\n");
  peer_.caller.admin =
      1;  // ann and bob are administrators' consoles: only those put library scripts
  as("ann");
  ASSERT_EQ(0, put_file(scratch_ / "ann.tcl", "jobs/nightly.tcl"));
  as("bob");
  EXPECT_EQ(int(FTE_REFUSED), put_file(scratch_ / "bob.tcl", "jobs/nightly.tcl"));
  ASSERT_TRUE(fs::remove(agent("jobs/nightly.tcl")));
  EXPECT_EQ(0, put_file(scratch_ / "bob.tcl", "jobs/nightly.tcl"));
  EXPECT_EQ("puts bob\n", zt::read_file(agent("jobs/nightly.tcl")));
  as("ann");
  EXPECT_EQ(int(FTE_REFUSED), put_file(scratch_ / "ann.tcl", "jobs/nightly.tcl"));
  EXPECT_EQ("puts bob\n", zt::read_file(agent("jobs/nightly.tcl")));
  // The record names each script once, and its temporary is gone.
  std::string owners = zt::read_file(agent("file_owners"));
  EXPECT_EQ(owners.find("jobs/nightly.tcl"), owners.rfind("jobs/nightly.tcl"));
  EXPECT_FALSE(fs::exists(agent("file_owners.new")));
  // A name whose file has gone leaves the record at the next new claim, so the record keeps live names only.
  ASSERT_EQ(0, put_file(scratch_ / "ann.tcl", "gone.txt"));
  ASSERT_TRUE(fs::remove(agent("gone.txt")));
  ASSERT_EQ(0, put_file(scratch_ / "ann.tcl", "kept.txt"));
  owners = zt::read_file(agent("file_owners"));
  EXPECT_EQ(std::string::npos, owners.find("gone.txt")) << owners;
  EXPECT_NE(std::string::npos, owners.find("ann\tkept.txt")) << owners;
}

// Repeated wrong passwords: later guesses are refused without a check, for the
// console that guessed, on that account and on any; another console is served
// all along, on that account too (a stranger's guesses lock nobody else out),
// and after the hold the right password is taken.
TEST_F(Owners, WrongPasswordsAreHeldBackPerAccountAndPerConsole) {
  PasswordLimiter *lim = qtapwpl_ProcessLimiter(&peer_.ctx);
  lim->settings = PasswordLimitSettings{3, 30, 120};
  as("bob");
  for (int i = 0; i < 3; i++) EXPECT_EQ(int(QTAJQ_EACCOUNT), schedule("bob", "alice", "guess")) << i;
  EXPECT_EQ(3, g_checks);
  for (int i = 0; i < 20; i++) EXPECT_EQ(int(SJ_REPLY_HELD_BACK), schedule("bob", "alice", "guess")) << i;
  EXPECT_EQ(3, g_checks);  // no check at all while held back
  // Bob is held back on any account; ann still schedules for alice's account.
  EXPECT_EQ(int(SJ_REPLY_HELD_BACK), schedule("bob", "carol", "right"));
  as("ann");
  EXPECT_EQ(3, g_checks);
  EXPECT_EQ(0, schedule("ann", "alice", "right"));
  EXPECT_EQ(4, g_checks);
  EXPECT_EQ(0, schedule("ann", "carol", "right"));
  EXPECT_EQ(5, g_checks);

  // Once the holds have ended (the clock moved on), the right password is taken and clears the counts.
  for (auto *m : {&lim->accounts, &lim->callers})
    for (auto &e : *m) e.second.held_until = 1;
  as("bob");
  EXPECT_EQ(0, schedule("bob", "alice", "right"));
  EXPECT_TRUE(lim->accounts.empty() && lim->callers.empty());
}

}  // namespace
