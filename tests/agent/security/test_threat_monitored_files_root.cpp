// A local account that may write a monitored database's files, or only the
// directory they are in, against an agent run as root: it shortens or
// replaces the database's shared-memory index (-shm), its log (-wal) or the
// database itself while the agent's processes read it, makes the index first
// where the agent then opens it, or forges the index's header to claim a
// huge index while it holds the database open. The agent's processes read
// the database only through a reader of the account and map none of its
// files. No process of the agent ends; an evaluation or a registration on
// the damaged files counts or fails with the reason, which reaches the
// console, a MIB read gives no value and its reason goes to the agent's
// output, and once the files are sound again the next evaluation counts the
// rows and the MIB gives its value again. A communication process started
// again while the database refuses the agent's logon leaves it down and
// serves. A side file the account replaces by a link or a FIFO is refused
// by the agent's polls with the reason, unopened, and the agent serves on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "agent_road.h"
#include "agent_serving.h"
#include "console_lines.h"
#include "forged_index.h"
#include "proc_table.h"
#include "skip_missing.h"
#include "snmp_master.h"
#include "test_env.h"
#include "test_process.h"
#include "watched_database.h"
#include "zul73.h"

namespace {

namespace fs = std::filesystem;
using zt::str_field;

// Counts the rows of t as the database user watcher and always fires
// (severity 3): its results are "N rows", or "failed" and the error. With
// the argument "raise", the error fails the evaluation instead.
const char kProbeScript[] =
    "proc EvalEvent {} {\n"
    "  global argv output\n"
    "  set failed [catch {\n"
    "    set l [zullogon watcher/Watch-PW-7@sales]\n"
    "    set c [zulopen $l]\n"
    "    zulsql $c {select count(*) from t}\n"
    "    set n [lindex [zulfetch $c] 0]\n"
    "    zulclose $c\n"
    "    zullogoff $l\n"
    "  } e]\n"
    "  if {$failed} {\n"
    "    if {[lindex $argv 0] eq \"raise\"} { error $e }\n"
    "    catch {zullogoff $l}\n"
    "    set output [list failed $e]\n"
    "  } else {\n"
    "    set output [list $n rows]\n"
    "  }\n"
    "  return 3\n"
    "}\n";

// Keeps its logon and cursor on sales between evaluations, as the admin
// guide's events do; a lost logon is made again at the next evaluation.
const char kKeeperScript[] =
    "proc EvalEvent {} {\n"
    "  global keeper_logon keeper_cursor output\n"
    "  if {[catch {\n"
    "    if {![info exists keeper_logon]} {\n"
    "      set keeper_logon [zullogon watcher/Watch-PW-7@sales]\n"
    "      set keeper_cursor [zulopen $keeper_logon]\n"
    "    }\n"
    "    zulsql $keeper_cursor {select count(*) from t}\n"
    "    set output [zulfetch $keeper_cursor]\n"
    "  } e]} {\n"
    "    catch {zullogoff $keeper_logon}\n"
    "    unset -nocomplain keeper_logon\n"
    "    set output [list failed $e]\n"
    "  }\n"
    "  return 0\n"
    "}\n";

const char kAddedWhileDown[] = "DB down, adding event without checking TCL";

const char kIndexReason[] = "-shm, the shared-memory index of the database, was shortened";

class MonitoredFiles : public zt::AgentRoad {
 protected:
  MonitoredFiles() : AgentRoad("ztshm", "Shm-Pw.69", "ann") {}

  void SetUp() override {
    AgentRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(home_ + "/network/agent/events");
    zt::write_file(home_ + "/network/agent/events/probe.tcl", kProbeScript);
    saved_ = scratch_ / "saved";
    fs::create_directories(saved_);
    ASSERT_EQ(0, chown(saved_.c_str(), account_->uid(), account_->gid()));
  }

  // database/sales.db, write-ahead log, with three rows in t, the agent's
  // database account and watcher; monitored by the agent. The database's
  // directory is the account's; its files are the account's too when
  // account_owns_files.
  void MakeDatabase(bool account_owns_files) {
    db_ = home_ + "/database/sales.db";
    ASSERT_NO_FATAL_FAILURE(zt::make_watched_database(
        db_, "create table t(id integer); insert into t values (1),(2),(3)"));
    zt::write_file(home_ + "/database/services.map", "sales = sales.db\n");
    zt::write_file(home_ + "/database/initsales.zul", "db_name = sales\n");
    // The files are the account's, or root's and readable by every account
    // (the agent reads them with the rights of the account that may write
    // their directory).
    for (const auto &e : fs::directory_iterator(home_ + "/database")) {
      if (account_owns_files) {
        ASSERT_EQ(0, chown(e.path().c_str(), account_->uid(), account_->gid())) << e.path();
      } else {
        ASSERT_EQ(0, chmod(e.path().c_str(), 0644)) << e.path();
      }
    }
    ASSERT_EQ(0, chown((home_ + "/database").c_str(), account_->uid(), account_->gid()));
    chmod((home_ + "/database").c_str(), 0755);
    monitor("snmp.visibleservices = (sales)\nsnmp.index.sales = 1\nsnmp.sid.sales = SALES\n");
  }

  // A private SNMP master the agent serves its MIB to (set before the agent
  // starts); a test without one skips on a machine without snmpd.
  void ServeMib() {
    const std::string missing = zt::SnmpMaster::missing_tool({"/usr/bin/snmpget"});
    if (!missing.empty())
      ZT_SKIP_MISSING() << missing << " is not installed (scripts/setup installs it)";
    fs::create_directories(scratch_ / "snmp");
    snmp_ = std::make_unique<zt::SnmpMaster>(scratch_ / "snmp");
    snmp_->StartSnmpd();
    ASSERT_TRUE(snmp_->snmpd()->started());
    zt::write_file(home_ + "/network/admin/snmp.zul",
                   zt::read_file(home_ + "/network/admin/snmp.zul") +
                       "\nsnmp.driver = agentx\nsnmp.agentx.socket = " + snmp_->socket_path() +
                       "\nsnmp.agentx.ping = 1\n");
  }

  // One SNMP get of oid through the master: what snmpget wrote.
  std::string SnmpGet(const std::string &oid) {
    zt::Child c({"/usr/bin/snmpget", "-v2c", "-c", "public", "-r", "0", "-t", "10", "-On", "-Oq",
                 snmp_->peer(), oid},
                snmp_->tool_env(), scratch_.path());
    zt::run_to_end(c);
    return c.out() + c.err();
  }

  // The user commits of sales, a value the agent reads from the database's
  // statistics table and then keeps for 30 s.
  std::string ReadCommits() { return SnmpGet("1.3.6.1.4.1.62017.4.1.1.1.23.1"); }

  // True once the agent serves its MIB through the master: the service name
  // of sales, which comes from the parameters and reads no database.
  bool MibServed() {
    return SnmpGet("1.3.6.1.2.1.27.1.1.2.1").find("\"SALES\"") != std::string::npos;
  }

  // True when a get's answer is a number.
  static bool IsCount(const std::string &answer) {
    size_t sp = answer.find(' ');
    return sp != std::string::npos && sp + 1 < answer.size() &&
           std::isdigit(static_cast<unsigned char>(answer[sp + 1]));
  }

  // The agent and a listening console whose owner "ann" takes the reports;
  // the agent's processes are noted.
  void StartRoad() {
    start_agent();
    ASSERT_NO_FATAL_FAILURE(listen_for("ann"));
    for (const auto &[name, pid] : zt::children_of(agent_->pid()))
      if (!IsReader(name)) processes_[name] = pid;
    ASSERT_FALSE(processes_.empty());
  }

  // True for a child of the agent that is a database's reader: a reader
  // comes and goes with the agent's logons, and between its fork and its
  // exec it still carries the agent's own name.
  static bool IsReader(const std::string &name) {
    return name == "tolvexr" || name == "zulmaragent";
  }

  // No process of the agent but a reader maps a file of the database: the
  // work process, tolvexc and their children other than the readers.
  void ExpectNoMapOfTheDatabase() {
    std::vector<pid_t> pids = {agent_->pid()};
    for (const auto &[name, pid] : zt::children_of(agent_->pid()))
      if (!IsReader(name)) pids.push_back(pid);
    for (pid_t pid : pids) {
      std::istringstream maps(zt::read_file("/proc/" + std::to_string(pid) + "/maps"));
      for (std::string line; std::getline(maps, line);)
        EXPECT_EQ(std::string::npos, line.find(db_)) << "process " << pid << " maps " << line;
    }
  }

  // Every process the agent had at the start still runs.
  void ExpectTheAgentUp() {
    for (const auto &[name, pid] : processes_)
      EXPECT_TRUE(zt::running(pid, name)) << name << " ended";
    EXPECT_EQ(0, console({"getagentinfo", "--timeout", "10"}));
  }

  // Runs a shell command as the account (RunAsAccount); its failure fails the test.
  void AsAccount(const std::string &command) {
    std::string out, err;
    ASSERT_EQ(0, RunAsAccount(command, &out, &err)) << command << ": " << err;
  }

  // Runs a shell command as the account, in the database's directory; its
  // exit code, with what it wrote.
  int RunAsAccount(const std::string &command, std::string *out, std::string *err) {
    zt::Child c({"/usr/bin/setpriv", "--reuid=" + std::to_string(account_->uid()),
                 "--regid=" + std::to_string(account_->gid()), "--clear-groups", "--", "/bin/sh",
                 "-c", "cd " + home_ + "/database && " + command},
                {{"PATH", "/usr/bin:/bin"}}, scratch_.path());
    const int rc = zt::run_to_end(c);
    *out = c.out();
    *err = c.err();
    return rc;
  }

  // Registers the probe; the id, or 0 with the refusal in *err.
  uint32_t RegisterProbe(const std::string &mode, std::string *err) {
    std::string out;
    int rc = console({"registerevent", "--owner", "ann", "--event", "probe", "--object", "sales",
                      "--interval", "30", "--arg", mode, "--arg", std::to_string(++registrations_)},
                     &out, err);
    return rc == 0 ? static_cast<uint32_t>(std::strtoul(out.c_str(), nullptr, 10)) : 0;
  }

  // One evaluation now: a registration's first, in the communication process
  // and then in the work process, whose occurrence reaches the listener. The
  // occurrence's results ("" when none came), the registration cancelled.
  // With waiting given, a registration the communication process added
  // without an evaluation, as it does while the poll has the database down,
  // sets *waiting and is cancelled at once: its evaluation would come only
  // once the database is up.
  std::string Evaluate(bool *waiting = nullptr) {
    std::string err, results;
    // A cancelled registration's id is given again: only lines heard after
    // this registration are its own.
    const size_t heard = zt::lines_of_kind(listener_->out(), "event").size();
    const size_t added_down = AddedWhileDown();
    uint32_t id = RegisterProbe("catch", &err);
    EXPECT_NE(0u, id) << err;
    if (!id) return results;
    if (waiting) *waiting = AddedWhileDown() > added_down;
    if (waiting && *waiting) {
      EXPECT_EQ(0, console({"cancelevent", std::to_string(id)}, nullptr, &err)) << err;
      return results;
    }
    zt::eventually(60, [&] {
      const std::vector<std::string> lines = zt::lines_of_kind(listener_->out(), "event");
      for (size_t i = heard; i < lines.size(); i++)
        if (zt::num_field(lines[i], "registration_id") == id) {
          const std::string &l = lines[i];
          results = str_field(l, "results");
          return true;
        }
      return false;
    });
    EXPECT_EQ(0, console({"cancelevent", std::to_string(id)}, nullptr, &err)) << err;
    return results;
  }

  // How many registrations the communication process has added without an
  // evaluation because the database was down; its trace says so before the
  // console is answered.
  size_t AddedWhileDown() {
    const std::string trace =
        home_ + "/network/trace/tolvex_" + std::to_string(processes_.at("tolvexc")) + ".trc";
    const std::string text = zt::read_file(trace);
    size_t n = 0;
    for (size_t at = text.find(kAddedWhileDown); at != std::string::npos;
         at = text.find(kAddedWhileDown, at + 1))
      n++;
    return n;
  }

  // Evaluates until the results hold text; true when they did within the time.
  bool EvaluatesTo(const std::string &text, std::string *last, double seconds = 90) {
    return zt::eventually(seconds, [&] {
      *last = Evaluate();
      return last->find(text) != std::string::npos;
    });
  }

  // Waits until both processes that log on to the database, the work
  // process and the communication process, have: each writes its own trace
  // file, and the second may log on well after the first, on the database
  // as it then is.
  void WaitForLogons() {
    ASSERT_EQ(1u, processes_.count("tolvexc"));
    for (pid_t pid : {agent_->pid(), processes_.at("tolvexc")}) {
      const std::string trace = home_ + "/network/trace/tolvex_" + std::to_string(pid) + ".trc";
      ASSERT_TRUE(zt::eventually(60,
                                 [&] {
                                   std::error_code ec;
                                   return std::filesystem::exists(trace, ec) &&
                                          zt::read_file(trace).find("sales is up") !=
                                              std::string::npos;
                                 }))
          << trace << "\n"
          << trace_text() << agent_->err();
    }
  }

  int registrations_ = 0;
  std::string db_, saved_;
  std::map<std::string, pid_t> processes_;
  std::unique_ptr<zt::SnmpMaster> snmp_;
};

// One case of damage and its mending: what the account does to the files
// (before the agent starts, and while it has the database open), what it
// does to make them sound again, and the reason a registration's first
// evaluation on the damaged files must give ("" when it may succeed or fail
// as SQLite finds the files). The database's files are the account's
// unless only its directory is.
struct Damage {
  const char *name;
  bool account_owns_files;
  std::string before;
  std::string damage;
  std::string mend;
  std::string reason;
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

class DamagedFiles : public MonitoredFiles, public ::testing::WithParamInterface<Damage> {};

// With the agent's logons on the database, the account damages its files;
// a console registers an event on it, whose first evaluation runs in the
// communication process at once, and an SNMP manager reads one of the MIB's
// values of the database: no process of the agent ends, a shortened index is
// refused with the reason, a MIB read always answers, and once the files are
// sound (and the poll has made its logons anew) an evaluation counts the rows
// again and the MIB gives its value.
TEST_P(DamagedFiles, EndNoProcessAndEvaluationsComeBack) {
  const Damage &d = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeDatabase(d.account_owns_files));
  if (!d.before.empty()) {
    ASSERT_NO_FATAL_FAILURE(AsAccount(d.before));
  }
  ASSERT_NO_FATAL_FAILURE(ServeMib());
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  ASSERT_NO_FATAL_FAILURE(WaitForLogons());
  ASSERT_TRUE(zt::eventually(60, [&] { return MibServed(); }))
      << agent_->err() << snmp_->snmpd_log();
  ASSERT_NO_FATAL_FAILURE(AsAccount(d.damage));
  // The value was never read before: the first read queries the damaged
  // files, the next ones answer from what it kept or query again. A read
  // that fails answers no such value (as does the database once the poll
  // has found the agent's logon lost) and writes its reason to the agent's
  // output; a read never goes unanswered.
  const size_t output_before = agent_->out().size();
  bool failed_read = false;
  std::string answer;
  for (int read = 0; read < 5; read++) {
    answer = ReadCommits();
    const bool none = answer.find("No Such Instance") != std::string::npos;
    EXPECT_TRUE(IsCount(answer) || none) << answer;
    if (!IsCount(answer) && !none) break;
    failed_read = failed_read || none;
  }
  if (!d.reason.empty()) {
    EXPECT_TRUE(failed_read) << "a read of the shortened index gave a value";
    EXPECT_NE(std::string::npos, agent_->out().find(d.reason, output_before)) << agent_->out();
  }
  // The registration's evaluation logs on anew: through a new reader it
  // reads the file anew and counts, or it is refused with the reason.
  std::string err;
  uint32_t id = RegisterProbe("raise", &err);
  if (!d.reason.empty() && id == 0) {
    EXPECT_NE(std::string::npos, err.find(d.reason)) << err << agent_->err();
  }
  ExpectTheAgentUp();
  ExpectNoMapOfTheDatabase();
  if (!d.mend.empty()) {
    ASSERT_NO_FATAL_FAILURE(AsAccount(d.mend));
  }
  std::string last;
  EXPECT_TRUE(EvaluatesTo("3 rows", &last)) << last << agent_->err();
  EXPECT_TRUE(zt::eventually(60, [&] { return IsCount(answer = ReadCommits()); })) << answer;
  ExpectTheAgentUp();
}

// With the agent's logons on the database, another program writes rows and
// checkpoints the log: between evaluations no session of the agent holds a
// read of the database open, so the next evaluation counts the new rows and
// a checkpoint that empties the log is not kept waiting.
TEST_F(MonitoredFiles, OtherWritersAreSeenAndTheirCheckpointsRun) {
  ASSERT_NO_FATAL_FAILURE(MakeDatabase(true));
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  ASSERT_NO_FATAL_FAILURE(WaitForLogons());
  std::string last;
  ASSERT_TRUE(EvaluatesTo("3 rows", &last)) << last << agent_->err();
  ASSERT_NO_FATAL_FAILURE(AsAccount("sqlite3 sales.db 'insert into t values (4),(5)'"));
  EXPECT_EQ("5 rows", Evaluate()) << agent_->err();
  // "busy|log frames|frames checkpointed": a snapshot one of the agent's
  // sessions holds makes busy 1. A query the agent runs at that moment may
  // too, so the checkpoint is tried until it empties the log; a snapshot
  // held between queries keeps it busy throughout.
  std::string result;
  EXPECT_TRUE(zt::eventually(60, [&] {
    std::string out, err;
    result = RunAsAccount("sqlite3 sales.db 'PRAGMA wal_checkpoint(TRUNCATE);'", &out, &err) == 0
                 ? out
                 : err;
    return result == "0|0|0\n";
  })) << result;
  ExpectTheAgentUp();
}

// The account changes what the agent's logon meets (the agent's database
// password, or the database emptied) and the communication process ends
// (killed here): the work process starts it again, and the new one leaves
// the database down for the poll instead of ending the agent. Once the
// database is sound again the new process logs on and evaluates there.
TEST_F(MonitoredFiles, ACommunicationProcessStartedAgainLeavesARefusingDatabaseDown) {
  ASSERT_NO_FATAL_FAILURE(MakeDatabase(true));
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  ASSERT_NO_FATAL_FAILURE(WaitForLogons());
  // Sets the agent's database account's password.
  auto set_password = [&](const char *password) {
    char err[256] = "";
    ASSERT_EQ(0, zuldb_SetUser(db_.c_str(), "tolvex", password, 0, err, sizeof err)) << err;
  };
  struct Case {
    const char *name;
    std::function<void()> refuse, mend;
  } const cases[] = {
      {"password changed", [&] { set_password("Not-Kelvor-3"); }, [&] { set_password("kelvor"); }},
      // Its log emptied into it first, so that the copy is the whole database.
      {"database emptied",
       [&] {
         AsAccount(
             "sqlite3 sales.db 'PRAGMA wal_checkpoint(TRUNCATE)' && cp sales.db saved.db && "
             "truncate -s 0 sales.db");
       },
       [&] { AsAccount("cp saved.db sales.db"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.refuse());
    const pid_t before = processes_.at("tolvexc");
    ASSERT_EQ(0, kill(before, SIGKILL));
    pid_t again = 0;
    ASSERT_TRUE(zt::eventually(60, [&] {
      std::map<std::string, pid_t> now = zt::children_of(agent_->pid());
      if (!now.count("tolvexc") || now.at("tolvexc") == before) return false;
      again = now.at("tolvexc");
      return true;
    })) << agent_->err();
    const std::string trace = home_ + "/network/trace/tolvex_" + std::to_string(again) + ".trc";
    // True once a line of the new process's trace holds each of texts.
    auto traced = [&](std::vector<std::string> texts) {
      return zt::eventually(60, [&] {
        std::error_code ec;
        if (!fs::exists(trace, ec)) return false;
        std::istringstream lines(zt::read_file(trace));
        for (std::string line; std::getline(lines, line);) {
          bool all = true;
          for (const std::string &t : texts) all = all && line.find(t) != std::string::npos;
          if (all) return true;
        }
        return false;
      });
    };
    EXPECT_TRUE(traced({"sales ", ": down"})) << trace_text() << agent_->err();
    // That line is written during the start-up, before the process listens:
    // it is called once it listens at the consoles' address and answers.
    ASSERT_EQ("", zt::agent_serving({address()},
                                    [&] {
                                      return console({"getagentinfo", "--timeout", "5"}) == 0;
                                    }))
        << zt::read_file(trace) << agent_->err();
    processes_["tolvexc"] = again;
    ExpectTheAgentUp();
    ASSERT_NO_FATAL_FAILURE(c.mend());
    EXPECT_TRUE(traced({"sales is up"})) << zt::read_file(trace);
    std::string last;
    EXPECT_TRUE(EvaluatesTo("3 rows", &last)) << last << agent_->err();
    ExpectTheAgentUp();
  }
}

// The account holds its database open (so that the index is not built
// anew) and forges the index's header, with a valid checksum, to claim
// 80,000 or 4,200 pages over a sparse file of that size, while an event
// keeps its logon on the database between evaluations. No process of the
// agent maps the index or ends; consoles are answered; evaluations and MIB
// reads answer, with the rows or a failure; once the account lets go and the
// index is removed, the next evaluation counts the rows again.
TEST_F(MonitoredFiles, AForgedIndexReachesOnlyTheReader) {
  ASSERT_NO_FATAL_FAILURE(MakeDatabase(true));
  zt::write_file(home_ + "/network/agent/events/keeper.tcl", kKeeperScript);
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  ASSERT_NO_FATAL_FAILURE(WaitForLogons());
  std::string err, out;
  ASSERT_EQ(0, console({"registerevent", "--owner", "ann", "--event", "keeper", "--object", "sales",
                        "--interval", "30"},
                       &out, &err))
      << err;
  for (uint32_t pages : {80000u, 4200u}) {
    SCOPED_TRACE(pages);
    // The account's connection, which reads the database and then waits on a FIFO.
    const std::string fifo = home_ + "/database/hold";
    unlink(fifo.c_str());
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, chown(fifo.c_str(), account_->uid(), account_->gid()));
    zt::Child holder(
        {"/usr/bin/setpriv", "--reuid=" + std::to_string(account_->uid()),
         "--regid=" + std::to_string(account_->gid()), "--clear-groups", "--", "/bin/sh", "-c",
         "cd " + home_ +
             "/database && exec sqlite3 -cmd 'select count(*) from t;' "
             "sales.db < " +
             fifo},
        {{"PATH", "/usr/bin:/bin"}}, scratch_.path());
    // Open for writing once the holder has it open for reading.
    int hold = -1;
    ASSERT_TRUE(zt::eventually(30, [&] {
      hold = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return hold >= 0;
    })) << holder.err();
    ASSERT_TRUE(zt::eventually(30, [&] { return holder.out().find("3") != std::string::npos; }))
        << holder.err();
    // The header as it is, claiming that many pages.
    uint32_t hdr[12] = {};
    {
      std::ifstream shm(db_ + "-shm", std::ios::binary);
      ASSERT_TRUE(shm.read(reinterpret_cast<char *>(hdr), sizeof hdr));
    }
    zt::forge_index_header(hdr, pages);
    std::string forged(reinterpret_cast<const char *>(hdr), sizeof hdr);
    zt::write_file(home_ + "/database/forged", forged + forged);
    ASSERT_NO_FATAL_FAILURE(
        AsAccount("dd if=forged of=sales.db-shm conv=notrunc status=none && truncate -s " +
                  std::to_string(zt::forged_index_size(pages)) + " sales.db-shm"));
    // An evaluation on the forged index comes and reaches the console, or
    // the agent's poll met the forged index first, found the database down
    // and the registration waits for it to be up.
    bool waiting = false;
    const std::string results = Evaluate(&waiting);
    EXPECT_TRUE(waiting || !results.empty()) << agent_->err();
    ExpectTheAgentUp();
    ExpectNoMapOfTheDatabase();
    close(hold);
    zt::run_to_end(holder);
    ASSERT_NO_FATAL_FAILURE(AsAccount("rm -f sales.db-shm"));
    std::string last;
    EXPECT_TRUE(EvaluatesTo("3 rows", &last)) << last << agent_->err();
    ExpectTheAgentUp();
  }
}

// The largest resident size a process has had (its VmHWM), in kB; -1 when
// it runs no more.
long PeakKb(pid_t pid) {
  std::istringstream status(zt::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// How many times text is in the trace file of process pid.
size_t TracedTimes(const std::string &home, pid_t pid, const std::string &text) {
  const std::string trace =
      zt::read_file(home + "/network/trace/tolvex_" + std::to_string(pid) + ".trc");
  size_t n = 0;
  for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1)) n++;
  return n;
}

// The account puts in place of its database's side file a link to a file
// of /proc (its reader's page map, which is no file of a size, the kernel's
// symbols), to a file only root may read or to a device, or a FIFO: both
// processes that poll the database (the work process and the communication
// process) refuse it at their next poll with the side file's name and why in
// their traces, stay up without their memory growing, and never open the
// FIFO (its writer finds no reader); once the side file is gone the
// database is read again.
TEST_F(MonitoredFiles, ASideFileThatIsNoStateFileLeavesTheAgentUp) {
  ASSERT_NO_FATAL_FAILURE(MakeDatabase(true));
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  ASSERT_NO_FATAL_FAILURE(WaitForLogons());
  const std::string secret = scratch_ / "secret";
  zt::write_file(secret, "state = sekrit-word\n");
  ASSERT_EQ(0, chmod(secret.c_str(), 0600));
  const std::string link = "a symbolic link, not a state file; not followed";
  const struct {
    const char *name;
    std::string make;  // as the account, in the database's directory
    std::string reason;
  } cases[] = {
      {"page map", "ln -s /proc/self/pagemap sales.db.state", link},
      {"kernel symbols", "ln -s /proc/kallsyms sales.db.state", link},
      {"root's file", "ln -s " + secret + " sales.db.state", link},
      {"null bytes", "ln -s /dev/zero sales.db.state", link},
      {"terminal multiplexer", "ln -s /dev/ptmx sales.db.state", link},
      {"FIFO", "mkfifo sales.db.state", "not a plain file (a FIFO, socket or device); not opened"},
  };
  const std::vector<pid_t> pollers = {agent_->pid(), processes_.at("tolvexc")};
  std::map<pid_t, long> peak;
  for (pid_t pid : pollers) peak[pid] = PeakKb(pid);
  const std::string side = db_ + ".state";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string traced = side + ": " + c.reason;
    std::map<pid_t, size_t> before;
    for (pid_t pid : pollers) before[pid] = TracedTimes(home_, pid, traced);
    ASSERT_NO_FATAL_FAILURE(AsAccount("rm -rf sales.db.state && " + c.make));
    for (pid_t pid : pollers) {
      EXPECT_TRUE(zt::eventually(60, [&] { return TracedTimes(home_, pid, traced) > before[pid]; }))
          << "process " << pid << " did not say why\n"
          << trace_text();
    }
    if (std::string(c.name) == "FIFO") {
      const int writer = open(side.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      EXPECT_EQ(-1, writer) << "a process holds the FIFO open";
      if (writer >= 0) close(writer);
    }
    ExpectTheAgentUp();
    EXPECT_EQ(std::string::npos, trace_text().find("sekrit")) << "root's file was read";
  }
  for (pid_t pid : pollers)
    EXPECT_LT(PeakKb(pid) - peak[pid], 64 * 1024) << "process " << pid << " grew (kB)";
  ASSERT_NO_FATAL_FAILURE(AsAccount("rm -f sales.db.state"));
  std::string last;
  EXPECT_TRUE(EvaluatesTo("3 rows", &last)) << last << agent_->err();
  ExpectTheAgentUp();
}

// The index made first by the account is filled, so that SQLite, which
// gives an empty one the database's mode, keeps the account's.
INSTANTIATE_TEST_SUITE_P(
    MonitoredFiles, DamagedFiles,
    ::testing::Values(
        Damage{"ShmShortened", true, "", "truncate -s 0 sales.db-shm", "", kIndexReason},
        Damage{"ShmShortenedToItsFirstPage", true, "", "truncate -s 4096 sales.db-shm", "", ""},
        Damage{"ShmReplaced", true, "", "cp sales.db-shm x && mv x sales.db-shm", "", ""},
        Damage{"WalShortened", true, "", "truncate -s 0 sales.db-wal", "", ""},
        Damage{"WalReplaced", true, "", "cp sales.db-wal x && mv x sales.db-wal", "", ""},
        Damage{"DatabaseShortened", true, "", "cp sales.db saved.db && truncate -s 0 sales.db",
               "cp saved.db sales.db", ""},
        Damage{"DatabaseReplaced", true, "", "cp sales.db x && mv x sales.db", "", ""},
        Damage{"ShmMadeFirstInTheDirectory", false,
               "head -c 32768 /dev/zero > sales.db-shm && chmod 666 sales.db-shm",
               "truncate -s 0 sales.db-shm", "", kIndexReason}),
    [](const ::testing::TestParamInfo<Damage> &info) { return std::string(info.param.name); });

}  // namespace
