// A local account that may write a monitored database's files, or only the
// directory they are in, against an agent run as root: it shortens or
// replaces the database's shared-memory index (-shm), its log (-wal) or the
// database itself while the agent's processes read it, and makes the index
// first where the agent then opens it. No process of the agent ends; an
// evaluation or a registration on the damaged files fails with the reason,
// which reaches the console, and once the files are sound again the next
// evaluation counts the rows.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent_road.h"
#include "console_lines.h"
#include "proc_table.h"
#include "test_env.h"
#include "test_process.h"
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

const char kIndexReason[] = "-shm, the shared-memory index of the database, was shortened";

class MonitoredFiles : public zt::AgentRoad {
 protected:
  MonitoredFiles() : AgentRoad("ztshm", "Shm-Pw.69", "ann") {}

  void SetUp() override {
    AgentRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    struct passwd *pw = getpwnam(account_->name().c_str());
    ASSERT_NE(nullptr, pw);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    fs::create_directories(home_ + "/network/agent/events");
    zt::write_file(home_ + "/network/agent/events/probe.tcl", kProbeScript);
    saved_ = scratch_ / "saved";
    fs::create_directories(saved_);
    ASSERT_EQ(0, chown(saved_.c_str(), uid_, gid_));
  }

  // database/sales.db, write-ahead log, with three rows in t, the agent's
  // database account and watcher; monitored by the agent. The database's
  // directory is the account's; its files are the account's too when
  // account_owns_files.
  void MakeDatabase(bool account_owns_files) {
    db_ = home_ + "/database/sales.db";
    char err[512] = "";
    ASSERT_EQ(0, zuldb_Create(db_.c_str(), err, sizeof err)) << err;
    const std::string catalogue = zt::read_file(zt::source_dir() + "/tests/fixtures/zul73/catalogue.sql");
    ASSERT_FALSE(catalogue.empty());
    ASSERT_EQ(0, zuldb_RunScript(db_.c_str(), catalogue.c_str(), err, sizeof err)) << err;
    ASSERT_EQ(0, zuldb_RunScript(db_.c_str(), "create table t(id integer); insert into t values (1),(2),(3)", err,
                                 sizeof err))
        << err;
    ASSERT_EQ(0, zuldb_SetUser(db_.c_str(), "tolvex", "kelvor", 0, err, sizeof err)) << err;
    ASSERT_EQ(0, zuldb_SetUser(db_.c_str(), "watcher", "Watch-PW-7", 0, err, sizeof err)) << err;
    zt::write_file(home_ + "/database/services.map", "sales = sales.db\n");
    zt::write_file(home_ + "/database/initsales.zul", "db_name = sales\n");
    if (account_owns_files) {
      for (const auto &e : fs::directory_iterator(home_ + "/database")) {
        ASSERT_EQ(0, chown(e.path().c_str(), uid_, gid_)) << e.path();
      }
    }
    ASSERT_EQ(0, chown((home_ + "/database").c_str(), uid_, gid_));
    chmod((home_ + "/database").c_str(), 0755);
    monitor("snmp.visibleservices = (sales)\nsnmp.index.sales = 1\nsnmp.sid.sales = SALES\n");
  }

  // The agent and a listening console whose owner "ann" takes the reports;
  // the agent's processes are noted.
  void StartRoad() {
    start_agent();
    std::string where = start_listener("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
    ASSERT_FALSE(where.empty()) << listener_->err();
    std::string err;
    ASSERT_EQ(0, console({"setuser", "ann", where}, nullptr, &err)) << err;
    processes_ = zt::children_of(agent_->pid());
    ASSERT_FALSE(processes_.empty());
  }

  // Every process the agent had at the start still runs.
  void ExpectTheAgentUp() {
    for (const auto &[name, pid] : processes_) EXPECT_TRUE(zt::running(pid, name)) << name << " ended";
    EXPECT_EQ(0, console({"getagentinfo", "--timeout", "10"}));
  }

  // Runs a shell command as the account, in the database's directory.
  void AsAccount(const std::string &command) {
    zt::Child c({"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                 "--clear-groups", "--", "/bin/sh", "-c", "cd " + home_ + "/database && " + command},
                {{"PATH", "/usr/bin:/bin"}}, scratch_.path());
    ASSERT_EQ(0, zt::run_to_end(c)) << command << ": " << c.err();
  }

  // Registers the probe; the id, or 0 with the refusal in *err.
  uint32_t RegisterProbe(const std::string &mode, std::string *err) {
    std::string out;
    int rc = console({"registerevent", "--owner", "ann", "--event", "probe", "--object", "sales", "--interval", "1",
                      "--arg", mode},
                     &out, err);
    return rc == 0 ? static_cast<uint32_t>(std::strtoul(out.c_str(), nullptr, 10)) : 0;
  }

  // The results of the probe's occurrences, in order.
  std::vector<std::string> Results() {
    std::vector<std::string> out;
    for (const std::string &l : zt::lines_of_kind(listener_->out(), "event"))
      if (str_field(l, "event_name") == "probe") out.push_back(str_field(l, "results"));
    return out;
  }

  // Waits for an occurrence after the first `after` whose results hold text;
  // its index, or -1.
  long WaitForResult(size_t after, const std::string &text, double seconds = 60) {
    long found = -1;
    zt::eventually(seconds, [&] {
      std::vector<std::string> r = Results();
      for (size_t i = after; i < r.size(); i++)
        if (r[i].find(text) != std::string::npos) {
          found = static_cast<long>(i);
          return true;
        }
      return false;
    });
    return found;
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string db_, saved_;
  std::map<std::string, pid_t> processes_;
};

// One case of damage and its mending: what the account does to the files,
// what it does to make them sound again, and the reason an evaluation on
// the damaged files must give ("" when it may give any, or none).
struct Damage {
  const char *what;
  std::string damage;
  std::string mend;
  std::string reason;
};

// A database whose files are the account's, watched by an event: each
// damage in turn ends no process of the agent; an evaluation on a shortened
// index gives the reason in its occurrence, and once the files are sound the
// next evaluation counts the rows again.
TEST_F(MonitoredFiles, DamagedFilesEndNoProcessAndEvaluationsComeBack) {
  ASSERT_NO_FATAL_FAILURE(MakeDatabase(true));
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  std::string err;
  ASSERT_NE(0u, RegisterProbe("catch", &err)) << err << agent_->err();
  ASSERT_GE(WaitForResult(0, "3 rows"), 0) << listener_->out() << agent_->err();
  // Two more rows, written by the account: they sit in the log while the
  // agent's logons keep the database open.
  AsAccount("sqlite3 sales.db 'insert into t values (4),(5)'");
  ASSERT_GE(WaitForResult(0, "5 rows"), 0) << listener_->out();

  const Damage kDamages[] = {
      {"-shm shortened to nothing", "truncate -s 0 sales.db-shm", "", kIndexReason},
      {"-shm shortened to its first page", "truncate -s 4096 sales.db-shm", "", kIndexReason},
      {"-shm replaced", "cp sales.db-shm x && mv x sales.db-shm", "", ""},
      {"-wal shortened", "cp sales.db-wal " + saved_ + "/wal && truncate -s 0 sales.db-wal",
       "cp " + saved_ + "/wal sales.db-wal", ""},
      {"database shortened", "cp sales.db " + saved_ + "/db && truncate -s 0 sales.db",
       "cp " + saved_ + "/db sales.db", ""},
      {"database replaced", "cp sales.db x && mv x sales.db", "", ""},
  };
  for (const Damage &d : kDamages) {
    SCOPED_TRACE(d.what);
    const size_t before = Results().size();
    ASSERT_NO_FATAL_FAILURE(AsAccount(d.damage));
    // An evaluation on the damaged files: with its reason where one is due.
    long seen = WaitForResult(before, d.reason.empty() ? "" : d.reason);
    EXPECT_GE(seen, 0) << listener_->out() << agent_->err();
    if (!d.mend.empty()) {
      ASSERT_NO_FATAL_FAILURE(AsAccount(d.mend));
    }
    ExpectTheAgentUp();
    EXPECT_GE(WaitForResult(static_cast<size_t>(std::max(seen, 0L)) + 1, "5 rows"), 0)
        << listener_->out() << agent_->err();
  }
  ExpectTheAgentUp();
}

// A registration's first evaluation runs in the communication process, from
// a plain console too: on a shortened index the console is told the reason
// and the process stays; once its logons are made anew, a registration
// is taken.
TEST_F(MonitoredFiles, ARegistrationOnAShortenedIndexIsRefusedWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(MakeDatabase(true));
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  ASSERT_TRUE(zt::eventually(60, [&] { return trace_text().find("sales is up") != std::string::npos; }))
      << agent_->err();
  ASSERT_NO_FATAL_FAILURE(AsAccount("truncate -s 0 sales.db-shm"));
  std::string err;
  EXPECT_EQ(0u, RegisterProbe("raise", &err));
  EXPECT_NE(std::string::npos, err.find(kIndexReason)) << err << agent_->err();
  ExpectTheAgentUp();
  uint32_t id = 0;
  EXPECT_TRUE(zt::eventually(60, [&] { return (id = RegisterProbe("raise", &err)) != 0; })) << err;
  ExpectTheAgentUp();
}

// The database and its directory's other files are root's, the directory the
// account's: the account makes the index first, open to everyone, and the
// agent opens the database over it. Shortening it later ends nothing.
TEST_F(MonitoredFiles, AnIndexMadeFirstByTheAccountEndsNoProcess) {
  ASSERT_NO_FATAL_FAILURE(MakeDatabase(false));
  ASSERT_NO_FATAL_FAILURE(AsAccount("rm -f sales.db-shm sales.db-wal && touch sales.db-shm && chmod 666 sales.db-shm"));
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  std::string err;
  ASSERT_NE(0u, RegisterProbe("catch", &err)) << err << agent_->err();
  ASSERT_GE(WaitForResult(0, "3 rows"), 0) << listener_->out() << agent_->err();
  const size_t before = Results().size();
  ASSERT_NO_FATAL_FAILURE(AsAccount("truncate -s 0 sales.db-shm"));
  long seen = WaitForResult(before, kIndexReason);
  EXPECT_GE(seen, 0) << listener_->out() << agent_->err();
  ExpectTheAgentUp();
  EXPECT_GE(WaitForResult(static_cast<size_t>(std::max(seen, 0L)) + 1, "3 rows"), 0)
      << listener_->out() << agent_->err();
  ExpectTheAgentUp();
}

}  // namespace
