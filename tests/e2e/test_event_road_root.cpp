// The road of one event through a real agent, as root: a SQLite database in
// the agent's home watched by the agent, an event script that counts a
// table's rows, a held fixit job under a test account, and zulconsole as the
// owner's console. Covers the occurrence of an evaluation on the interval,
// the fixit run under the account, cancelling, the registrations an agent
// restart brings back; and job scripts that call the agent (an intermediate
// status, an event of their own) and stop and start the database the agent
// polls.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_road.h"
#include "console_lines.h"
#include "hostile_child.h"
#include "proc_table.h"
#include "snmp_master.h"
#include "test_env.h"
#include "test_process.h"
#include "watched_database.h"
#include "zul73.h"

namespace {

namespace fs = std::filesystem;
using zt::num_field;
using zt::str_field;

// Counts the rows of t as the database user watcher; fires with the
// severity of its second argument when there are more rows than its first
// ("any": always).
const char kRowsScript[] =
    "proc EvalEvent {} {\n"
    "  global argv output\n"
    "  set l [zullogon watcher/Watch-PW-7@sales]\n"
    "  set c [zulopen $l]\n"
    "  zulsql $c {select count(*) from t}\n"
    "  set n [lindex [zulfetch $c] 0]\n"
    "  zulclose $c\n"
    "  zullogoff $l\n"
    "  set output [list $n rows]\n"
    "  set limit [lindex $argv 0]\n"
    "  if {$limit eq \"any\" || $n > $limit} { return [lindex $argv 1] }\n"
    "  return 0\n"
    "}\n";

constexpr unsigned long kFailed = 1, kDone = 2, kStatusReport = 16;

// Views of the owner's database whose count never ends (endless) or takes
// minutes (slow: four thousand million rows, one by one).
const char kViews[] =
    "create view endless as with recursive r(n) as (select 1 union all select n + 1 from r) "
    "select n from r;"
    "create view slow as with recursive r(n) as (select 1 union all select n + 1 from r "
    "where n < 4000000000) select n from r;";

class EventRoad : public zt::AgentRoad {
 protected:
  EventRoad() : AgentRoad("ztevent", "Ev3nt-Pw.4", "ann") {}
  void SetUp() override {
    AgentRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase());
    fs::create_directories(home_ + "/network/agent/events");
    zt::write_file(home_ + "/network/agent/events/rows.tcl", kRowsScript);
  }

  // database/sales.db with the table t, the agent's own database account,
  // the event's account and a privileged one; monitored by the agent, and
  // owned by the test account, whose jobs stop and start it.
  void MakeDatabase() {
    db_ = home_ + "/database/sales.db";
    ASSERT_NO_FATAL_FAILURE(
        zt::make_watched_database(db_, std::string("create table t(id integer);") + kViews));
    char err[512] = "";
    ASSERT_EQ(0, zuldb_SetUser(db_.c_str(), "internal", "Intern-PW-5", 1, err, sizeof err)) << err;
    zt::write_file(home_ + "/database/services.map", "sales = sales.db\n");
    zt::write_file(home_ + "/database/initsales.zul", "db_name = sales\n");
    for (const auto &e : fs::directory_iterator(home_ + "/database"))
      ASSERT_EQ(0, chown(e.path().c_str(), account_->uid(), account_->gid())) << e.path();
    ASSERT_EQ(0, chown((home_ + "/database").c_str(), account_->uid(), account_->gid()));
    chmod((home_ + "/database").c_str(), 0755);
    chmod((home_ + "/database/services.map").c_str(), 0644);
    chmod((home_ + "/database/initsales.zul").c_str(), 0644);
    std::string params = zt::read_file(param_file());
    size_t at = params.find("snmp.visibleservices = ()\n");
    ASSERT_NE(std::string::npos, at);
    params.replace(
        at, std::string("snmp.visibleservices = ()\n").size(),
        "snmp.visibleservices = (sales)\nsnmp.index.sales = 1\nsnmp.sid.sales = SALES\n");
    zt::write_file(param_file(), params);
  }

  std::string param_file() const { return home_ + "/network/admin/snmp.zul"; }

  // The agent, a listening console and the owner "ann" taking reports at it.
  void start_road() {
    start_agent();
    ASSERT_NO_FATAL_FAILURE(listen_for("ann"));
  }

  // The id zulconsole printed for a registration or job, or 0 with the refusal in *err.
  uint32_t id_of(const std::vector<std::string> &args, std::string *err) {
    std::string out;
    return console(args, &out, err) == 0
               ? static_cast<uint32_t>(std::strtoul(out.c_str(), nullptr, 10))
               : 0;
  }
  uint32_t schedule(const std::vector<std::string> &extra, std::string *err) {
    std::vector<std::string> args{
        "schedulejob", "--user", account_->name(), "--password-file", password_file_,
        "--owner",     "ann"};
    args.insert(args.end(), extra.begin(), extra.end());
    return id_of(args, err);
  }
  uint32_t register_rows(const std::string &limit, const std::string &severity, uint32_t fixit,
                         std::string *err) {
    std::vector<std::string> args{"registerevent", "--owner", "ann",        "--event", "rows",
                                  "--object",      "sales",   "--interval", "30",      "--arg",
                                  limit,           "--arg",   severity};
    if (fixit) args.insert(args.end(), {"--fixit-job", std::to_string(fixit)});
    return id_of(args, err);
  }

  // The listener's lines of a kind that match.
  std::vector<std::string> heard(const std::string &kind,
                                 const std::function<bool(const std::string &)> &match) {
    std::vector<std::string> out;
    if (!listener_) return out;
    for (const std::string &line : zt::lines_of_kind(listener_->out(), kind))
      if (match(line)) out.push_back(line);
    return out;
  }
  std::vector<std::string> occurrences(uint32_t registration) {
    return heard("event", [&](const std::string &l) {
      return num_field(l, "registration_id") == registration;
    });
  }
  std::vector<std::string> job_reports(uint32_t job) {
    return heard("job", [&](const std::string &l) { return num_field(l, "job_id") == job; });
  }
  // Waits (bounded) for the job's report of its end (done or failed); "" when none came.
  std::string final_report(uint32_t job) {
    std::string found;
    zt::eventually(90, [&] {
      for (const std::string &l : job_reports(job))
        if (num_field(l, "status") & (kDone | kFailed)) {
          found = l;
          return true;
        }
      return false;
    });
    return found;
  }
  // Waits (bounded) until the listener has heard at least n lines of what.
  bool heard_at_least(size_t n, const std::function<std::vector<std::string>()> &what,
                      double seconds = 90) {
    return zt::eventually(seconds, [&] { return what().size() >= n; });
  }

  std::string db_;
};

TEST_F(EventRoad, OccurrenceRunsTheFixitJobAndRegistrationsOutliveTheAgent) {
  start_road();
  std::string err;
  uint32_t fixit = schedule(
      {"--schedule", "/R=I", "--held", "--inline", "puts [exec id -un]; return fixed"}, &err);
  ASSERT_NE(0u, fixit) << err;

  // The watched event, with the fixit job, and a witness that fires on every
  // evaluation; registered after it, it is never due before it.
  uint32_t rows = register_rows("3", "1", fixit, &err);
  ASSERT_NE(0u, rows) << err << agent_->err();
  uint32_t witness = register_rows("any", "3", 0, &err);
  ASSERT_NE(0u, witness) << err;
  ASSERT_TRUE(heard_at_least(1, [&] { return occurrences(witness); }))
      << listener_->out() << agent_->err();
  // Three rows are not more than three; nothing fired, and the held job did not run.
  EXPECT_TRUE(occurrences(rows).empty());
  EXPECT_TRUE(job_reports(fixit).empty());

  zt::Child insert({"/usr/bin/sqlite3", db_, "insert into t values (1),(2),(3),(4),(5)"}, {},
                   scratch_.path());
  ASSERT_EQ(0, zt::run_to_end(insert)) << insert.err();

  // Evaluated on its interval: the occurrence reaches the owner's console.
  ASSERT_TRUE(heard_at_least(1, [&] { return occurrences(rows); }))
      << listener_->out() << agent_->err();
  const std::string occ = occurrences(rows).front();
  EXPECT_EQ("rows", str_field(occ, "event_name"));
  EXPECT_EQ("sales", str_field(occ, "object"));
  EXPECT_EQ(1u, num_field(occ, "severity"));
  EXPECT_EQ("ann", str_field(occ, "owner_name"));
  EXPECT_EQ(2u, num_field(occ, "argc"));
  EXPECT_EQ("3 1", str_field(occ, "args"));
  EXPECT_EQ(2u, num_field(occ, "result_count"));
  EXPECT_EQ("5 rows", str_field(occ, "results"));

  // Severity 1 ran the held fixit job under the account it was scheduled with.
  std::string done = final_report(fixit);
  ASSERT_NE("", done) << listener_->out();
  EXPECT_TRUE(num_field(done, "status") & kDone) << str_field(done, "error_text");
  EXPECT_EQ(account_->name() + "\n", str_field(done, "output_file"));
  EXPECT_EQ("fixed", str_field(done, "result_text"));

  // Cancelled: once the witness has been evaluated twice more, the event
  // has had every chance to fire again and has not.
  ASSERT_TRUE(heard_at_least(2, [&] { return occurrences(witness); }));
  ASSERT_EQ(0, console({"cancelevent", std::to_string(rows)}, nullptr, &err)) << err;
  const size_t w0 = occurrences(witness).size();
  ASSERT_TRUE(heard_at_least(w0 + 1, [&] { return occurrences(witness); })) << agent_->err();
  const size_t after_cancel = occurrences(rows).size();
  ASSERT_TRUE(heard_at_least(w0 + 2, [&] { return occurrences(witness); })) << agent_->err();
  EXPECT_EQ(after_cancel, occurrences(rows).size()) << listener_->out();
  std::string listing;
  ASSERT_EQ(0, console({"showevents"}, &listing, &err)) << err;
  EXPECT_EQ(1u, zt::lines_of_kind(listing, "").size()) << listing;
  EXPECT_EQ(witness, num_field(listing, "registration_id")) << listing;

  // A new life of the agent loads the stored registration and evaluates it
  // again; the cancelled one stays gone.
  stop_agent();
  const size_t before_restart = occurrences(witness).size();
  start_agent();
  ASSERT_TRUE(heard_at_least(before_restart + 1, [&] { return occurrences(witness); }))
      << agent_->err();
  EXPECT_EQ(after_cancel, occurrences(rows).size());
  ASSERT_EQ(0, console({"showevents"}, &listing, &err)) << err;
  EXPECT_EQ(1u, zt::lines_of_kind(listing, "").size()) << listing;
}

// A job script reports an intermediate status and an event of its own to the
// agent it runs under: the status reaches the job's owner, the event every
// console registered for "*"; a malformed event name is an error the script
// catches. Each status carries the time it was sent; the same text sent
// again a second later, and once more at once (the same text in the same
// second), are each another status that the listener prints.
TEST_F(EventRoad, JobScriptsReportStatusAndEventsToTheirAgent) {
  start_road();
  std::string err;
  ASSERT_NE(0u, id_of({"registerevent", "--owner", "ann", "--event", "*", "--object", "sales",
                       "--interval", "0"},
                      &err))
      << err;
  const std::string stat = "zuljobstat {" + address() + "} {half way}\n";
  uint32_t job = schedule({"--schedule", "/R=I", "--inline",
                           stat + "after 1100\n" + stat + stat +
                               "zulreportevent /acme/db/space/low sales 3 {space low} {a {b c} d}\n"
                               "catch {zulreportevent acme/db sales 1 m} e\n"
                               "return $e\n"},
                          &err);
  ASSERT_NE(0u, job) << err;
  std::string done = final_report(job);
  ASSERT_NE("", done) << listener_->out() << agent_->err();
  EXPECT_TRUE(num_field(done, "status") & kDone) << str_field(done, "error_text");
  EXPECT_EQ("Invalid event name.", str_field(done, "result_text"));

  std::vector<std::string> status = heard("job", [&](const std::string &l) {
    return num_field(l, "job_id") == job && (num_field(l, "status") & kStatusReport);
  });
  ASSERT_EQ(3u, status.size()) << listener_->out();
  for (const std::string &line : status) {
    EXPECT_EQ("half way", str_field(line, "error_text"));
    EXPECT_NE("0000-00-00 00:00:00", str_field(line, "time")) << line;
  }
  EXPECT_NE(str_field(status[0], "time"), str_field(status[1], "time")) << listener_->out();

  std::vector<std::string> events;
  ASSERT_TRUE(zt::eventually(60, [&] {
    events = heard("event", [](const std::string &l) {
      return str_field(l, "event_name") == "/acme/db/space/low";
    });
    return !events.empty();
  })) << listener_->out();
  EXPECT_EQ(1u, events.size());
  EXPECT_EQ("sales", str_field(events.front(), "object"));
  EXPECT_EQ(3u, num_field(events.front(), "severity"));
  EXPECT_EQ("space low", str_field(events.front(), "message"));
  EXPECT_EQ(3u, num_field(events.front(), "result_count"));
  EXPECT_EQ("a {b c} d", str_field(events.front(), "results"));
}

// A job stops the database the agent watches: the agent's next poll finds it
// down; a job that starts it again brings the agent's logon back.
TEST_F(EventRoad, JobStopsAndStartsTheDatabaseThePollWatches) {
  start_road();
  ASSERT_TRUE(zt::eventually(60, [&] {
    return trace_text().find("sales is up") != std::string::npos;
  })) << agent_->err();
  std::string err;
  uint32_t stop = schedule(
      {"--schedule", "/R=I", "--inline", "zulstop internal/Intern-PW-5@sales; return stopped"},
      &err);
  ASSERT_NE(0u, stop) << err;
  std::string done = final_report(stop);
  ASSERT_NE("", done) << listener_->out();
  EXPECT_EQ("stopped", str_field(done, "result_text")) << str_field(done, "error_text");
  ASSERT_TRUE(zt::eventually(60, [&] {
    return trace_text().find("sales: connection lost, down") != std::string::npos;
  })) << agent_->err();
  ZulInstanceState state;
  int restricted = 0;
  ASSERT_EQ(0, zuldb_ReadState(db_.c_str(), &state, &restricted));
  EXPECT_EQ(ZUL_STATE_DOWN, state);

  uint32_t start = schedule(
      {"--schedule", "/R=I", "--inline",
       "zulstart internal/Intern-PW-5@sales " + home_ + "/database/initsales.zul; return started"},
      &err);
  ASSERT_NE(0u, start) << err;
  done = final_report(start);
  ASSERT_NE("", done) << listener_->out();
  EXPECT_EQ("started", str_field(done, "result_text")) << str_field(done, "error_text");
  ASSERT_TRUE(zt::eventually(60, [&] {
    return trace_text().find("sales is up again") != std::string::npos;
  })) << agent_->err();
  ASSERT_EQ(0, zuldb_ReadState(db_.c_str(), &state, &restricted));
  EXPECT_EQ(ZUL_STATE_OPEN, state);
  // No password of the logons reached the trace.
  EXPECT_EQ(std::string::npos, trace_text().find("Intern-PW-5"));
}

// The account's database where mkhome lays the home out: database/ is
// root's, mode 0700, and only the database's files are handed to the
// account. Its reader, running as the account, cannot pass database/: the
// database is down, and one trace line names the account by name, the file,
// the directory that stops it and what to change; a registration on it is
// accepted and its reply says the database is down and why. The same
// database in a directory of its own, under directories the account may
// pass, comes up at the next poll and the event waiting on it is evaluated.
TEST_F(EventRoad, ADatabaseItsAccountCannotReachIsDownWithTheDirectoryThatStopsIt) {
  const std::string dir = home_ + "/database";
  for (const auto &e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("sales.db", 0) != 0) {
      ASSERT_EQ(0, chown(e.path().c_str(), 0, 0)) << e.path();
    }
  }
  ASSERT_EQ(0, chown(dir.c_str(), 0, 0));
  ASSERT_EQ(0, chmod(dir.c_str(), 0700));
  start_road();
  const std::string account = account_->name() + " (uid " + std::to_string(account_->uid()) + ")";
  const std::string reason = db_ + " cannot be read by account " + account +
                             ", the account its reader runs as: that account may not pass the "
                             "directory " +
                             dir +
                             " (mode 0700, owner root); let it pass that directory (search "
                             "permission, x), or move the database into a directory of the "
                             "account's own whose directories above all let it pass";
  std::string line;
  ASSERT_TRUE(zt::eventually(60, [&] {
    const std::string trace = trace_text();
    const size_t at = trace.find("sales is not available (error ");
    if (at == std::string::npos) return false;
    line = trace.substr(at, trace.find('\n', at) - at);
    return true;
  })) << agent_->err();
  EXPECT_NE(std::string::npos, line.find(": down: ")) << line;
  EXPECT_NE(std::string::npos, line.find(reason)) << line;
  EXPECT_EQ(std::string::npos, line.find("not found")) << line;

  std::string err;
  const uint32_t id = register_rows("any", "3", 0, &err);
  ASSERT_NE(0u, id) << err;
  EXPECT_NE(std::string::npos,
            err.find("zulconsole: registerevent: the database sales is down: ZUL-"))
      << err;
  EXPECT_NE(std::string::npos, err.find(reason)) << err;
  EXPECT_NE(std::string::npos, err.find("the event is evaluated once it is up")) << err;

  // A directory of the account's own, below directories it may pass.
  const std::string own = home_ + "/apps/" + account_->name();
  fs::create_directories(own);
  ASSERT_EQ(0, chmod((home_ + "/apps").c_str(), 0711));
  ASSERT_EQ(0, chown(own.c_str(), account_->uid(), account_->gid()));
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("sales.db", 0) == 0)
      fs::rename(e.path(), own + "/" + e.path().filename().string());
  zt::write_file(dir + "/services.map", "sales = " + own + "/sales.db\n");
  // Each process polls the database on its own: the registration below is
  // answered by tolvexc, so every process that saw it down must see it up.
  ASSERT_TRUE(zt::eventually(60, [&] {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(home_ + "/network/trace", ec)) {
      const std::string text = zt::read_file(e.path().string());
      if (text.find("sales is not available") != std::string::npos &&
          text.find("sales is up again") == std::string::npos)
        return false;
    }
    return trace_text().find("sales is up again") != std::string::npos;
  })) << agent_->err();
  ASSERT_TRUE(heard_at_least(1, [&] { return occurrences(id); })) << listener_->out();
  const std::string results = str_field(occurrences(id).front(), "results");
  EXPECT_EQ(results.size() - 5, results.find(" rows")) << results;
  EXPECT_NE(0u, register_rows("0", "3", 0, &err)) << err;
  EXPECT_EQ(std::string::npos, err.find("down")) << err;
}

// A wrong password in a job's zullogon and in an event's: both say the
// command's own words, then the database's reason that the account or its
// password was refused; the password is in no report, reply or trace.
TEST_F(EventRoad, AWrongPasswordInAJobOrAnEventSaysSoWithoutTheWord) {
  const std::string wrong = "Wrong-Pass-93";
  const std::string said =
      "zullogon: zullogon failed in zrlon: ZUL-01017: the user name or the password was refused";
  zt::write_file(home_ + "/network/agent/events/badpw.tcl",
                 "proc EvalEvent {} {\n  zullogon watcher/" + wrong + "@sales\n  return 0\n}\n");
  start_road();
  ASSERT_TRUE(zt::eventually(60, [&] {
    return trace_text().find("sales is up") != std::string::npos;
  })) << agent_->err();
  std::string err;
  const uint32_t job =
      schedule({"--schedule", "/R=I", "--inline", "zullogon watcher/" + wrong + "@sales"}, &err);
  ASSERT_NE(0u, job) << err;
  const std::string done = final_report(job);
  ASSERT_NE("", done) << listener_->out();
  EXPECT_TRUE(num_field(done, "status") & kFailed) << done;
  EXPECT_EQ(said, str_field(done, "error_text")) << done;

  std::string out;
  EXPECT_NE(0, console({"registerevent", "--owner", "ann", "--event", "badpw", "--object", "sales",
                        "--interval", "30"},
                       &out, &err));
  EXPECT_NE(std::string::npos, err.find("zulconsole: " + said)) << err;
  for (const std::string &where : {listener_->out(), out, err, trace_text()})
    EXPECT_EQ(std::string::npos, where.find(wrong)) << where;
}

// Counts t of the service its first argument names as watcher and always
// fires (severity 3): "N rows", or "failed", zulmsg(rc) and the error.
const char kCountScript[] =
    "proc EvalEvent {} {\n"
    "  global argv output zulmsg\n"
    "  if {[catch {\n"
    "    set l [zullogon watcher/Watch-PW-7@[lindex $argv 0]]\n"
    "    set c [zulopen $l]\n"
    "    zulsql $c {select count(*) from t}\n"
    "    set n [lindex [zulfetch $c] 0]\n"
    "    zulclose $c\n"
    "    zullogoff $l\n"
    "  } e]} {\n"
    "    catch {zullogoff $l}\n"
    "    set output [list failed $zulmsg(rc) $e]\n"
    "  } else {\n"
    "    set output [list $n rows]\n"
    "  }\n"
    "  return 3\n"
    "}\n";

// The process ids of the readers running as uid, stopped ones included.
std::vector<pid_t> readers_of(uid_t uid) {
  std::vector<pid_t> found;
  for (const auto &e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = zt::read_proc("/proc/" + name + "/stat");
    const size_t close = stat.rfind(')');
    if (stat.find("(tolvexr)") == std::string::npos || close == std::string::npos ||
        close + 2 >= stat.size() || stat[close + 2] == 'Z')
      continue;
    struct stat sb;
    if (::stat(("/proc/" + name).c_str(), &sb) == 0 && sb.st_uid == uid)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// The account that owns sales stops its readers and every new one as it
// comes (kill -STOP), as that owner may: the agent's other database, books
// (root's, in a directory of root's), is evaluated on its interval
// throughout, a job runs, and a second console's calls are answered while
// an event is registered on sales. Once the account lets its readers be,
// sales is counted again, and once it kills them a registration on sales
// is evaluated through a new one.
// The fixture's second database: books, root's (in a directory of root's,
// so read without a reader), with two rows in t; and the event count.
class EventRoadBesideRoot : public EventRoad {
 protected:
  void SetUp() override {
    EventRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string root_dir = home_ + "/rootdb";
    ASSERT_EQ(0, mkdir(root_dir.c_str(), 0755));
    const std::string books = root_dir + "/books.db";
    ASSERT_NO_FATAL_FAILURE(zt::make_watched_database(
        books, "create table t(id integer); insert into t values (1),(2)"));
    zt::write_file(home_ + "/database/services.map", "sales = sales.db\nbooks = " + books + "\n");
    zt::write_file(home_ + "/database/initbooks.zul", "db_name = books\n");
    chmod((home_ + "/database/initbooks.zul").c_str(), 0644);
    std::string params = zt::read_file(param_file());
    // The setting's own line, not the example in the file's comment; with
    // two databases each names its home.
    const std::string visible = "\nsnmp.visibleservices = (sales)\n";
    const size_t at = params.find(visible);
    ASSERT_NE(std::string::npos, at);
    params.replace(at, visible.size(),
                   "\nsnmp.visibleservices = (sales, books)\nsnmp.index.books = 2\n"
                   "snmp.sid.books = BOOKS\nsnmp.zulmarhome.books = " +
                       home_ + "\nsnmp.zulmarhome.sales = " + home_ + "\n");
    zt::write_file(param_file(), params);
    zt::write_file(home_ + "/network/agent/events/count.tcl", kCountScript);
  }
  // Runs sql on the owner's database file as the owner, straight on the file
  // as its owner may (the client layer's sessions bring dictionary views of
  // their own by some names): "" once done, else what the child said.
  std::string as_owner(const char *sql) {
    zt::HostileChild owner(account_->uid(), account_->gid(), [&](int out) {
      sqlite3 *file = nullptr;
      char *why = nullptr;
      int rc = sqlite3_open(db_.c_str(), &file);
      if (rc == SQLITE_OK) rc = sqlite3_exec(file, sql, nullptr, nullptr, &why);
      const std::string said =
          rc == SQLITE_OK ? "DONE\n"
                          : std::string("FAILED ") + (why ? why : sqlite3_errmsg(file)) + "\n";
      sqlite3_free(why);
      sqlite3_close(file);
      static_cast<void>(!write(out, said.data(), said.size()));
    });
    return owner.said("DONE", 30) ? std::string() : owner.told();
  }
  // A registration of count on service; 0 with the refusal in *why.
  uint32_t register_count(const std::string &service, std::string *why) {
    return id_of({"registerevent", "--owner", "ann", "--event", "count", "--object", service,
                  "--interval", "30", "--arg", service},
                 why);
  }
};

TEST_F(EventRoadBesideRoot, AStoppedReaderHoldsNoOtherDatabaseJobOrConsole) {
  start_road();
  std::string err;
  const uint32_t on_books = register_count("books", &err);
  ASSERT_NE(0u, on_books) << err << agent_->err();
  const uint32_t on_sales = register_count("sales", &err);
  ASSERT_NE(0u, on_sales) << err << agent_->err();
  ASSERT_TRUE(heard_at_least(1, [&] { return occurrences(on_sales); })) << agent_->err();
  ASSERT_FALSE(readers_of(account_->uid()).empty());

  // The owner stops its readers, and each new one as it comes.
  std::atomic<bool> stopping{true};
  std::thread stopper([&] {
    while (stopping.load()) {
      for (pid_t pid : readers_of(account_->uid())) kill(pid, SIGSTOP);
      usleep(20 * 1000);
    }
  });
  struct Release {
    std::atomic<bool> &stopping;
    std::thread &stopper;
    uid_t uid;
    ~Release() {
      stopping.store(false);
      stopper.join();
      for (pid_t pid : readers_of(uid)) kill(pid, SIGCONT);
    }
  } release{stopping, stopper, account_->uid()};

  // A registration on sales, and meanwhile another console's calls: each is
  // answered within its own limit, whatever the registration waits on.
  zt::Child registration(
      {zt::bin_dir() + "/zulconsole", "registerevent", "--owner", "ann", "--event", "count",
       "--object", "sales", "--interval", "30", "--arg", "sales", "--arg", "during"},
      env(), scratch_.path());
  ASSERT_TRUE(registration.started());
  do {
    std::string out;
    ASSERT_EQ(0, console({"getagentinfo", "--timeout", "20"}, &out, &err)) << err << agent_->err();
  } while (!registration.wait(0));
  ASSERT_EQ(0, zt::run_to_end(registration)) << registration.err();

  // books is evaluated on its interval and a job runs while the readers
  // stay stopped.
  const size_t books_before = occurrences(on_books).size();
  const uint32_t job = schedule({"--schedule", "/R=I", "--inline", "return ran"}, &err);
  ASSERT_NE(0u, job) << err;
  const std::string done = final_report(job);
  ASSERT_NE("", done) << listener_->out() << agent_->err();
  EXPECT_EQ("ran", str_field(done, "result_text")) << str_field(done, "error_text");
  ASSERT_TRUE(heard_at_least(books_before + 2, [&] { return occurrences(on_books); }))
      << listener_->out() << agent_->err();
  for (const std::string &occ : occurrences(on_books))
    EXPECT_EQ("2 rows", str_field(occ, "results")) << occ;
  EXPECT_EQ(0, console({"getagentinfo", "--timeout", "20"}, nullptr, &err)) << err;

  // Let go, sales is counted again.
  stopping.store(false);
  const size_t sales_stopped = occurrences(on_sales).size();
  ASSERT_TRUE(zt::eventually(120,
                             [&] {
                               std::vector<std::string> occ = occurrences(on_sales);
                               return occ.size() > sales_stopped &&
                                      str_field(occ.back(), "results") == "0 rows";
                             }))
      << listener_->out() << agent_->err();

  // The account kills its readers: a registration's first evaluation, whose
  // logon the communication process kept, logs on anew to a new reader.
  for (pid_t pid : readers_of(account_->uid())) kill(pid, SIGKILL);
  EXPECT_NE(0u, register_rows("any", "3", 0, &err)) << err << agent_->err();
}

// Counts the view its second argument names on the service its first names,
// as watcher, from the evaluation its third argument gives on (1: from the
// first; earlier ones count t), and fires with severity 3 and "N rows".
const char kViewScript[] =
    "proc EvalEvent {} {\n"
    "  global argv output runs\n"
    "  incr runs\n"
    "  set view [expr {$runs >= [lindex $argv 2] ? [lindex $argv 1] : \"t\"}]\n"
    "  set l [zullogon watcher/Watch-PW-7@[lindex $argv 0]]\n"
    "  set c [zulopen $l]\n"
    "  zulsql $c \"select count(*) from $view\"\n"
    "  set n [lindex [zulfetch $c] 0]\n"
    "  zulclose $c\n"
    "  zullogoff $l\n"
    "  set output [list $n rows]\n"
    "  return 3\n"
    "}\n";

// The most another console's call may take, in seconds, while a statement on
// the owner's endless view runs. Whatever that statement held would be held
// until the reader's own 30 s limit ends the request, so a held call waits at
// least that long; the bound stays well under it and well over what a call
// takes on a test machine that busy readers and other tests share (a
// schedule's password check alone is a tenth of a second of processor time).
const char kBesideEndless[] = "15";

// A reader of uid that has used a second of processor time: one running a
// statement that does not end (the poll's statements take far less).
bool busy_reader_of(uid_t uid) {
  for (pid_t pid : readers_of(uid))
    if (zt::cpu_seconds(pid) >= 1) return true;
  return false;
}

// With the evaluation limit at 2 s, views of the owner's that never end or
// take minutes hold only the owner's own work for that long: a registration
// on them is refused with the reason, an event on them fails each time with
// the reason in its occurrence, and meanwhile another console is answered,
// a job starts and reports, and root's own database's event is evaluated on
// its interval.
TEST_F(EventRoadBesideRoot, AnEndlessViewHoldsOnlyItsOwnersEvents) {
  zt::write_file(home_ + "/network/agent/events/view.tcl", kViewScript);
  ASSERT_NO_FATAL_FAILURE(start_agent({"tolvex.evaluation_limit=2"}));
  ASSERT_NO_FATAL_FAILURE(listen_for("ann"));
  std::string err;
  const uint32_t on_books = register_count("books", &err);
  ASSERT_NE(0u, on_books) << err << agent_->err();
  auto register_view = [&](const std::string &view, const std::string &from, std::string *why) {
    return id_of({"registerevent", "--owner", "ann", "--event", "view", "--object", "sales",
                  "--interval", "30", "--arg", "sales", "--arg", view, "--arg", from},
                 why);
  };

  // A registration on each view: refused with the reason, while another
  // console's calls are answered. The reader a registration's evaluation
  // stopped held the poll's session too: until the next poll has logged on
  // again the database is down, and a registration then is accepted without
  // its evaluation (and cancelled here); the next one is tried once it is up.
  for (const char *view : {"endless", "slow"}) {
    SCOPED_TRACE(view);
    bool refused = false;
    for (int tries = 0; tries < 10 && !refused; tries++) {
      zt::Child registration(
          {zt::bin_dir() + "/zulconsole", "registerevent", "--owner", "ann", "--event", "view",
           "--object", "sales", "--interval", "30", "--arg", "sales", "--arg", view, "--arg", "1"},
          env(), scratch_.path());
      ASSERT_TRUE(registration.started());
      do {
        ASSERT_EQ(0, console({"getagentinfo", "--timeout", "20"}, nullptr, &err))
            << err << agent_->err();
      } while (!registration.wait(0));
      if (zt::run_to_end(registration) == 0) {
        const std::string id = registration.out().substr(0, registration.out().find('\n'));
        ASSERT_EQ(0, console({"cancelevent", id}, nullptr, &err)) << err;
        continue;
      }
      refused = true;
      EXPECT_NE(std::string::npos, registration.err().find("did not finish within 2 s"))
          << registration.err();
    }
    EXPECT_TRUE(refused) << "never evaluated while its database was up";
  }

  // An event whose evaluations read the endless view from its second on.
  const uint32_t on_sales = register_view("endless", "2", &err);
  ASSERT_NE(0u, on_sales) << err << agent_->err();
  auto failures = [&] {
    std::vector<std::string> out;
    for (const std::string &occ : occurrences(on_sales))
      if (num_field(occ, "severity") == 254) out.push_back(occ);
    return out;
  };
  const size_t books_before = occurrences(on_books).size();
  ASSERT_TRUE(heard_at_least(1, failures)) << listener_->out() << agent_->err();
  EXPECT_NE(std::string::npos,
            str_field(failures().front(), "results").find("did not finish within 2 s"))
      << failures().front();
  const uint32_t job = schedule({"--schedule", "/R=I", "--inline", "return ran"}, &err);
  ASSERT_NE(0u, job) << err;
  const std::string done = final_report(job);
  ASSERT_NE("", done) << listener_->out() << agent_->err();
  EXPECT_EQ("ran", str_field(done, "result_text")) << str_field(done, "error_text");
  ASSERT_TRUE(heard_at_least(2, failures)) << listener_->out() << agent_->err();
  ASSERT_TRUE(heard_at_least(books_before + 2, [&] { return occurrences(on_books); }))
      << listener_->out() << agent_->err();
  for (const std::string &occ : occurrences(on_books))
    EXPECT_EQ("2 rows", str_field(occ, "results")) << occ;
  // Each event counted its own database: the two lanes' logons, made at
  // once, never shared a handle.
  for (const std::string &occ : occurrences(on_sales))
    if (num_field(occ, "severity") != 254) EXPECT_EQ("0 rows", str_field(occ, "results")) << occ;
  EXPECT_EQ(0, console({"getagentinfo", "--timeout", "20"}, nullptr, &err)) << err;
}

// Seconds since the epoch of an occurrence's "YYYY-MM-DD HH:MM:SS" time; -1 when it is none.
long long occurrence_seconds(const std::string &occ) {
  struct tm tm {};
  const std::string text = str_field(occ, "time");
  if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return -1;
  return static_cast<long long>(timegm(&tm));
}

// With a limit far beyond the test's own time, an event whose evaluations
// read the owner's endless view from its second on holds only the events of
// that database (each of its requests ends with the reader's own 30 s, and
// the next evaluation reads the view again): meanwhile root's own database's event
// comes on its interval (never more than 5 s late), another console's every
// call is answered within kBesideEndless, a job starts and reports, and SIGTERM ends the
// agent within its usual time.
TEST_F(EventRoadBesideRoot, AnEndlessViewUnderAnEventHoldsNothingElse) {
  zt::write_file(home_ + "/network/agent/events/view.tcl", kViewScript);
  ASSERT_NO_FATAL_FAILURE(start_agent({"tolvex.evaluation_limit=600"}));
  ASSERT_NO_FATAL_FAILURE(listen_for("ann"));
  std::string err;
  const uint32_t on_books = register_count("books", &err);
  ASSERT_NE(0u, on_books) << err << agent_->err();
  const uint32_t on_sales =
      id_of({"registerevent", "--owner", "ann", "--event", "view", "--object", "sales",
             "--interval", "30", "--arg", "sales", "--arg", "endless", "--arg", "2"},
            &err);
  ASSERT_NE(0u, on_sales) << err << agent_->err();
  // The work process's second evaluation of sales runs the endless view.
  ASSERT_TRUE(zt::eventually(120, [&] { return busy_reader_of(account_->uid()); }))
      << agent_->err();
  const size_t books_before = occurrences(on_books).size();
  const uint32_t job = schedule({"--schedule", "/R=I", "--inline", "return ran"}, &err);
  ASSERT_NE(0u, job) << err;
  // Three of books' intervals, each console call answered within kBesideEndless.
  for (int calls = 0; occurrences(on_books).size() < books_before + 3; calls++) {
    ASSERT_LT(calls, 300) << "books was not evaluated three times\n" << listener_->out();
    ASSERT_EQ(0, console({"getagentinfo", "--timeout", kBesideEndless}, nullptr, &err))
        << err << agent_->err();
    usleep(500 * 1000);
  }
  const std::string done = final_report(job);
  ASSERT_NE("", done) << listener_->out() << agent_->err();
  EXPECT_EQ("ran", str_field(done, "result_text")) << str_field(done, "error_text");
  const std::vector<std::string> books = occurrences(on_books);
  for (size_t i = books_before; i < books.size(); i++) {
    EXPECT_EQ("2 rows", str_field(books[i], "results")) << books[i];
    if (i == 0) continue;
    // Due one second past its interval; at most 5 s more.
    EXPECT_LE(occurrence_seconds(books[i]) - occurrence_seconds(books[i - 1]), 30 + 1 + 5)
        << books[i - 1] << "\n"
        << books[i];
  }
  agent_->signal(SIGTERM);
  EXPECT_TRUE(agent_->wait(25)) << "the agent did not stop while a lane read the endless view";
  EXPECT_TRUE(zt::eventually(10, [&] { return readers_of(account_->uid()).empty(); }));
}

// A registration whose check is slow and then fails while the work process
// has loaded it meanwhile (both processes' readers run the slow view, and the
// owner kills them): the check refuses it, and the next registration, which
// takes its id, is evaluated when made and at its interval, not mistaken for
// the refused one.
TEST_F(EventRoadBesideRoot, ARegistrationAfterARefusedSlowOneIsEvaluated) {
  zt::write_file(home_ + "/network/agent/events/view.tcl", kViewScript);
  // A poll period that lets the work process's reconciling pass come while
  // the check runs (well within the reader's 30 s per request) and leaves
  // the next registration time to come before the next pass.
  ASSERT_NO_FATAL_FAILURE(start_agent({"tolvex.polltime=10"}));
  ASSERT_NO_FATAL_FAILURE(listen_for("ann"));
  std::string err;
  zt::Child slow({zt::bin_dir() + "/zulconsole", "registerevent", "--owner", "ann", "--event",
                  "view", "--object", "sales", "--interval", "30", "--arg", "sales", "--arg",
                  "slow", "--arg", "1", "--timeout", "180"},
                 env(), scratch_.path());
  ASSERT_TRUE(slow.started());
  // Both root processes' readers run the view: the check's, and the work
  // process's first evaluation of the registration its reconciling pass loaded.
  auto busy_readers = [&] {
    int n = 0;
    for (pid_t pid : readers_of(account_->uid())) n += zt::cpu_seconds(pid) >= 1;
    return n;
  };
  ASSERT_TRUE(zt::eventually(120, [&] { return busy_readers() >= 2 || slow.wait(0); }))
      << agent_->err();
  ASSERT_FALSE(slow.wait(0)) << slow.out() << slow.err();
  for (pid_t pid : readers_of(account_->uid())) kill(pid, SIGKILL);
  EXPECT_NE(0, zt::run_to_end(slow)) << slow.out();
  EXPECT_NE(std::string::npos, slow.err().find("status 2")) << slow.err();

  const uint32_t next = register_count("sales", &err);
  ASSERT_NE(0u, next) << err << agent_->err();
  auto counted = [&] {
    std::vector<std::string> out;
    for (const std::string &occ : occurrences(next))
      if (str_field(occ, "results") == "0 rows") out.push_back(occ);
    return out;
  };
  // Its database is down in the work process until that process's next poll.
  EXPECT_TRUE(heard_at_least(2, counted, 180)) << listener_->out() << agent_->err();
}

// The owner's dictionary views that the poll reads at each logon, made to
// never end: they take the place of its table and of the client layer's.
const char kEndlessDictionary[] =
    "drop table nls_database_parameters;"
    "create view nls_database_parameters as with recursive r(n) as "
    "(select 1 union all select n + 1 from r) "
    "select 'NLS_CHARACTERSET' as parameter, 'UTF8' as value from r where n < 0;"
    "create view dba_repcat as with recursive r(n) as "
    "(select 1 union all select n + 1 from r) select 'S' as sname from r where n < 0;";

// The owner of sales makes the dictionary views each logon reads never end
// and kills its readers now and then, so that every poll of sales logs on
// again and waits on them, with a limit far beyond that. Meanwhile both
// root processes go on: another console is answered within 5 s each time
// (a call held by a poll would wait until the owner's next kill, up to 12 s),
// books' event comes on its interval of 30 s, a job starts and reports, and a walk
// of books' statistics through the master is answered.
TEST_F(EventRoadBesideRoot, APollWaitingOnItsOwnersViewsHoldsNothingElse) {
  if (!zt::SnmpMaster::missing_tool({"/usr/bin/snmpwalk"}).empty())
    GTEST_SKIP() << "snmpd, snmptrapd or snmpwalk is not installed (scripts/setup installs them)";
  const std::string snmp_dir = scratch_ / "snmp";
  fs::create_directories(snmp_dir);
  zt::SnmpMaster snmp(snmp_dir);
  snmp.StartTrapd();
  snmp.StartSnmpd();
  ASSERT_TRUE(snmp.trapd()->started() && snmp.snmpd()->started());
  zt::write_file(param_file(), zt::read_file(param_file()) + "snmp.driver = agentx\n" +
                                   "snmp.agentx.socket = " + snmp.socket_path() + "\n" +
                                   "snmp.agentx.ping = 1\n");
  ASSERT_NO_FATAL_FAILURE(start_agent({"tolvex.evaluation_limit=600"}));
  ASSERT_NO_FATAL_FAILURE(listen_for("ann"));
  std::string err;
  const uint32_t on_books = register_count("books", &err);
  ASSERT_NE(0u, on_books) << err << agent_->err();
  ASSERT_TRUE(heard_at_least(1, [&] { return occurrences(on_books); })) << agent_->err();

  // books' user commits through the master: "" when the walk did not give them.
  const std::string books_commits = "1.3.6.1.4.1.62017.4.1.1.1.23.2";
  std::string walk_err;
  auto walk_books = [&] {
    zt::Child c({"/usr/bin/snmpwalk", "-v2c", "-c", "public", "-r", "0", "-t", "5", "-On", "-Oq",
                 "-Cc", snmp.peer(), "1.3.6.1.4.1.62017.4.1.1.1"},
                snmp.tool_env(), scratch_.path());
    zt::run_to_end(c);
    walk_err = c.out() + c.err();
    std::istringstream in(c.out());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("." + books_commits + " ", 0) == 0) return line.substr(line.find(' ') + 1);
    return std::string();
  };
  ASSERT_TRUE(zt::eventually(60, [&] { return !walk_books().empty(); }))
      << walk_err << agent_->err() << snmp.snmpd_log();

  // The owner's views, written by the owner.
  ASSERT_EQ("", as_owner(kEndlessDictionary));

  // The owner kills its readers, at once and then every 12 s.
  std::atomic<bool> killing{true};
  std::atomic<int> kills{0};
  std::thread killer([&] {
    while (killing.load()) {
      std::vector<pid_t> readers = readers_of(account_->uid());
      for (pid_t pid : readers) kill(pid, SIGKILL);
      if (!readers.empty()) kills++;
      for (int i = 0; i < 120 && killing.load(); i++) usleep(100 * 1000);
    }
  });
  struct Stop {
    std::atomic<bool> &killing;
    std::thread &killer;
    ~Stop() {
      killing.store(false);
      killer.join();
    }
  } stop{killing, killer};

  // A poll waits on the views (its reader runs them), then the rest is
  // watched across several of the owner's kills.
  ASSERT_TRUE(zt::eventually(60, [&] { return busy_reader_of(account_->uid()); })) << agent_->err();
  const size_t books_before = occurrences(on_books).size();
  const int kills_before = kills.load();
  uint32_t job = 0;
  while (kills.load() < kills_before + 2 || occurrences(on_books).size() < books_before + 2) {
    std::string out;
    ASSERT_EQ(0, console({"getagentinfo", "--timeout", "5"}, &out, &err)) << err << agent_->err();
    ASSERT_NE("", walk_books()) << walk_err << snmp.snmpd_log();
    if (!job) {
      job = schedule({"--schedule", "/R=I", "--inline", "return ran"}, &err);
      ASSERT_NE(0u, job) << err;
    }
  }
  const std::string done = final_report(job);
  ASSERT_NE("", done) << listener_->out() << agent_->err();
  EXPECT_EQ("ran", str_field(done, "result_text")) << str_field(done, "error_text");

  // books' occurrences meanwhile, each on its interval, at most 5 s late.
  std::vector<std::string> books = occurrences(on_books);
  for (size_t i = books_before; i < books.size(); i++) {
    EXPECT_EQ("2 rows", str_field(books[i], "results")) << books[i];
    const long long gap = occurrence_seconds(books[i]) - occurrence_seconds(books[i - 1]);
    EXPECT_LE(gap, 35) << books[i - 1] << "\n" << books[i];
  }
}

// A registration whose first evaluation reads the owner's endless view, with
// the evaluation limit far beyond the test's time, holds no other console:
// while it is under way, another console's calls are answered each within
// kBesideEndless, round after round (the agent's information, a job scheduled,
// which runs and reports, and a registration on root's books, evaluated and
// cancelled), and a second registration of the same event is a duplicate.
// Then SIGTERM ends the agent within its usual time, the registration
// unanswered. The databases' polls (which share the owner's reader) are kept
// out of the rounds by a long poll period: the registration is what is shown.
TEST_F(EventRoadBesideRoot, ARegistrationOnAnEndlessViewHoldsNoOtherConsole) {
  zt::write_file(home_ + "/network/agent/events/view.tcl", kViewScript);
  ASSERT_NO_FATAL_FAILURE(start_agent({"tolvex.evaluation_limit=600", "tolvex.polltime=600"}));
  ASSERT_NO_FATAL_FAILURE(listen_for("ann"));
  const std::vector<std::string> endless{
      "registerevent", "--owner", "ann",        "--event", "view",
      "--object",      "sales",   "--interval", "30",      "--arg",
      "sales",         "--arg",   "endless",    "--arg",   "1"};
  std::vector<std::string> argv{zt::bin_dir() + "/zulconsole", "--timeout", "900"};
  argv.insert(argv.end(), endless.begin(), endless.end());
  zt::Child registration(argv, env(), scratch_.path());
  ASSERT_TRUE(registration.started());
  ASSERT_TRUE(zt::eventually(90, [&] {
    return busy_reader_of(account_->uid()) || registration.wait(0);
  })) << agent_->err();
  ASSERT_FALSE(registration.wait(0)) << registration.out() << registration.err() << agent_->err();

  std::string err;
  std::vector<uint32_t> jobs;
  for (int round = 0; round < 5; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(0, console({"--timeout", kBesideEndless, "getagentinfo"}, nullptr, &err))
        << err << agent_->err();
    const uint32_t job = schedule(
        {"--timeout", kBesideEndless, "--schedule", "/R=I", "--inline", "return ran"}, &err);
    ASSERT_NE(0u, job) << err << agent_->err();
    jobs.push_back(job);
    const uint32_t on_books = id_of(
        {"--timeout", kBesideEndless, "registerevent", "--owner", "ann", "--event", "count",
         "--object", "books", "--interval", "30", "--arg", "books", "--arg", std::to_string(round)},
        &err);
    ASSERT_NE(0u, on_books) << err << agent_->err();
    ASSERT_EQ(0, console({"--timeout", kBesideEndless, "cancelevent", std::to_string(on_books)},
                         nullptr, &err))
        << err;
    // The same event again while the first is being tested: a duplicate (5).
    std::vector<std::string> again{"--timeout", kBesideEndless};
    again.insert(again.end(), endless.begin(), endless.end());
    EXPECT_NE(0, console(again, nullptr, &err));
    EXPECT_NE(std::string::npos, err.find("status 5")) << err;
    // Every call of the round came while the registration was under way.
    ASSERT_FALSE(registration.wait(0)) << registration.out() << registration.err();
  }
  for (uint32_t job : jobs) {
    const std::string done = final_report(job);
    ASSERT_NE("", done) << listener_->out() << agent_->err();
    EXPECT_EQ("ran", str_field(done, "result_text")) << str_field(done, "error_text");
  }

  agent_->signal(SIGTERM);
  // The agent's own bounds: 15 s for the work process's wait for QUIT, 10 s for its children.
  EXPECT_TRUE(agent_->wait(25)) << "the agent did not stop while a registration was tested";
  EXPECT_TRUE(zt::eventually(10, [&] { return readers_of(account_->uid()).empty(); }));
  EXPECT_TRUE(registration.wait(30));
  EXPECT_NE(0, registration.exit_code()) << registration.out();

  // Unanswered, it was not kept: the agent started again holds no registration of it.
  ASSERT_NO_FATAL_FAILURE(start_agent());
  std::string rows;
  ASSERT_EQ(0, console({"showevents"}, &rows, &err)) << err;
  for (size_t at = 0, end; at < rows.size(); at = end + 1) {
    end = std::min(rows.find('\n', at), rows.size());
    EXPECT_NE("view", str_field(rows.substr(at, end - at), "event_name")) << rows;
  }
}

// The seconds the siege below lasts: ZT_SIEGE_SECONDS, else 45.
int siege_seconds() {
  const char *set = std::getenv("ZT_SIEGE_SECONDS");
  const int n = set ? std::atoi(set) : 0;
  return n > 0 ? n : 45;
}

// The owner of sales does all it can at once, for siege_seconds(), with the
// evaluation limit far beyond that: an event of its own reads the endless
// view, the dictionary views every logon reads never end, it kills its
// readers every 30 s (so every poll logs on again and waits on them), and it
// holds the database's write lock with the index header wiped (so every
// statement waits on the lock before it fails). Meanwhile another console's
// every call is answered within 5 s (each statement's wait on the lock is
// 10 s, so a call held behind one would wait longer, and a call takes far less
// on a busy test machine), a job starts and reports, root's own
// database's event is never more than 5 s late, and SIGTERM then ends the
// agent within its usual time.
TEST_F(EventRoadBesideRoot, AnOwnersSiegeHoldsNoOtherConsoleNorRootsEvent) {
  zt::write_file(home_ + "/network/agent/events/view.tcl", kViewScript);
  // The owner's own changes to its file, before the agent reads it.
  ASSERT_EQ("", as_owner("pragma journal_mode = wal"));
  ASSERT_NO_FATAL_FAILURE(start_agent({"tolvex.evaluation_limit=600"}));
  ASSERT_NO_FATAL_FAILURE(listen_for("ann"));
  std::string err;
  const uint32_t on_books = register_count("books", &err);
  ASSERT_NE(0u, on_books) << err << agent_->err();
  ASSERT_TRUE(heard_at_least(1, [&] { return occurrences(on_books); })) << agent_->err();
  const uint32_t on_sales =
      id_of({"registerevent", "--owner", "ann", "--event", "view", "--object", "sales",
             "--interval", "30", "--arg", "sales", "--arg", "endless", "--arg", "2"},
            &err);
  ASSERT_NE(0u, on_sales) << err << agent_->err();
  ASSERT_EQ("", as_owner(kEndlessDictionary));

  // The readers killed every 30 s.
  std::atomic<bool> killing{true};
  std::thread killer([&] {
    while (killing.load()) {
      for (pid_t pid : readers_of(account_->uid())) kill(pid, SIGKILL);
      for (int i = 0; i < 300 && killing.load(); i++) usleep(100 * 1000);
    }
  });
  struct Stop {
    std::atomic<bool> &killing;
    std::thread &killer;
    ~Stop() {
      killing.store(false);
      killer.join();
    }
  } stop{killing, killer};

  // The write lock, held with the index header wiped, for as long as the child lives.
  auto hold_lock = [&] {
    return std::make_unique<zt::HostileChild>(account_->uid(), account_->gid(), [&](int out) {
      sqlite3 *file = nullptr;
      int rc = sqlite3_open(db_.c_str(), &file);
      if (rc == SQLITE_OK)
        rc = sqlite3_exec(file, "begin immediate; insert into t values (9)", nullptr, nullptr,
                          nullptr);
      const int shm = open((db_ + "-shm").c_str(), O_WRONLY | O_CLOEXEC);
      const char zeros[136] = {};
      if (rc != SQLITE_OK || shm < 0 || pwrite(shm, zeros, sizeof zeros, 0) != sizeof zeros) {
        static_cast<void>(!write(out, "FAILED\n", 7));
        return;
      }
      static_cast<void>(!write(out, "LOCKED\n", 7));
      for (;;) pause();
    });
  };
  std::unique_ptr<zt::HostileChild> locker;

  // The first half with the views read, the second with the lock held too
  // (the views then wait on it).
  const size_t books_before = occurrences(on_books).size();
  const uint32_t job = schedule({"--schedule", "/R=I", "--inline", "return ran"}, &err);
  ASSERT_NE(0u, job) << err;
  const auto start = std::chrono::steady_clock::now();
  const auto half = start + std::chrono::seconds(siege_seconds() / 2);
  const auto until = start + std::chrono::seconds(siege_seconds());
  int calls = 0, busy = 0;
  while (std::chrono::steady_clock::now() < until ||
         occurrences(on_books).size() < books_before + 2) {
    ASSERT_LT(calls++, 4 * siege_seconds() + 400) << "books was not evaluated\n"
                                                  << listener_->out();
    ASSERT_EQ(0, console({"getagentinfo", "--timeout", "5"}, nullptr, &err))
        << "call " << calls << ": " << err << agent_->err();
    if (!locker) busy += busy_reader_of(account_->uid());
    if (!locker && std::chrono::steady_clock::now() >= half) {
      locker = hold_lock();
      ASSERT_TRUE(locker->said("LOCKED", 30)) << locker->told();
    }
    usleep(250 * 1000);
  }
  EXPECT_GT(busy, 0) << "no reader ever ran the owner's views";
  const std::string done = final_report(job);
  ASSERT_NE("", done) << listener_->out() << agent_->err();
  EXPECT_EQ("ran", str_field(done, "result_text")) << str_field(done, "error_text");
  const std::vector<std::string> books = occurrences(on_books);
  for (size_t i = books_before; i < books.size(); i++) {
    EXPECT_EQ("2 rows", str_field(books[i], "results")) << books[i];
    EXPECT_LE(occurrence_seconds(books[i]) - occurrence_seconds(books[i - 1]), 30 + 1 + 5)
        << books[i - 1] << "\n"
        << books[i];
  }
  agent_->signal(SIGTERM);
  EXPECT_TRUE(agent_->wait(25)) << "the agent did not stop during the siege";
}

// The stop does not wait on a reader: with a limit far beyond the stop's own
// time, SIGTERM while a registration's first evaluation reads the endless
// view ends the agent, and its readers with it, within its usual time.
TEST_F(EventRoad, TheStopDoesNotWaitOnAReader) {
  zt::write_file(home_ + "/network/agent/events/view.tcl", kViewScript);
  ASSERT_NO_FATAL_FAILURE(start_agent({"tolvex.evaluation_limit=600"}));
  ASSERT_NO_FATAL_FAILURE(listen_for("ann"));
  zt::Child registration({zt::bin_dir() + "/zulconsole", "registerevent", "--owner", "ann",
                          "--event", "view", "--object", "sales", "--interval", "30", "--arg",
                          "sales", "--arg", "endless", "--arg", "1", "--timeout", "900"},
                         env(), scratch_.path());
  ASSERT_TRUE(registration.started());
  ASSERT_TRUE(zt::eventually(90, [&] {
    return busy_reader_of(account_->uid()) || registration.wait(0);
  })) << agent_->err();
  ASSERT_FALSE(registration.wait(0)) << registration.out() << registration.err() << agent_->err();
  agent_->signal(SIGTERM);
  // The agent's own bounds: 15 s for the work process's wait for QUIT, 10 s for its children.
  EXPECT_TRUE(agent_->wait(25)) << "the agent did not stop while a reader ran";
  EXPECT_TRUE(zt::eventually(10, [&] { return readers_of(account_->uid()).empty(); }));
  registration.wait(30);
}

}  // namespace
