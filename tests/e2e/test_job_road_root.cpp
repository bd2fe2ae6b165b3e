// The road of one job through a real agent, as root: a test account with a
// password, zulmaragent in a home of its own made by scripts/mkhome, and
// zulconsole as the console (listen for the reports, setuser for the owner,
// schedulejob and the other job commands). Covers the run under the account
// with its start and end statuses, the refusals with their codes, a failing
// script, cancelling a running job, the repair of a job whose agent was
// killed, reports that wait for a console that is down, a hundred jobs
// ending at once beside a console that never answers, a burst of jobs
// scheduled at once by many consoles, five hundred jobs due together, a
// silent console that holds no other caller, and what a job may not do to
// the agent: outlive its end with daemons, write output without end, or run
// when the queues' file system is nearly full.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent_road.h"
#include "console_lines.h"
#include "dead_console.h"
#include "proc_table.h"
#include "test_account.h"
#include "test_env.h"
#include "test_peers.h"
#include "test_process.h"
#include "skip_missing.h"

namespace {

namespace fs = std::filesystem;

// One report as zulconsole listen prints it (the fields the tests look at).
struct Report {
  unsigned long job_id = 0, status = 0, result_count = 0;
  std::string owner, error_text, result_text, output;
};

using zt::num_field;
using zt::str_field;

// The uid a process runs under, or -1.
long uid_of(pid_t pid) {
  std::string status = zt::read_proc("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("\nUid:");
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 5, nullptr, 10);
}

constexpr unsigned long kFailed = 1, kDone = 2, kStarted = 4, kExpired = 8;

// The running job processes whose parent is parent.
std::vector<pid_t> job_processes_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto &e : fs::directory_iterator("/proc")) {
    pid_t pid = static_cast<pid_t>(std::strtol(e.path().filename().c_str(), nullptr, 10));
    if (pid <= 0 || !zt::running(pid, "tolvexj")) continue;
    std::string stat = zt::read_proc("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 4 < stat.size() &&
        std::strtol(stat.c_str() + close + 4, nullptr, 10) == parent)
      out.push_back(pid);
  }
  return out;
}

class JobRoad : public zt::AgentRoad {
 protected:
  JobRoad() : AgentRoad("ztroad", "R0ad-Pw.7", "ann") {}
  void SetUp() override {
    AgentRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A second console, bob, admitted the same way; ann owns the runs' jobs.
    zt::Child admit({zt::bin_dir() + "/zulconsole", "admit", "bob", "--key-file", scratch_ / "bob.key"}, env(),
                    scratch_.path());
    ASSERT_EQ(0, zt::run_to_end(admit)) << admit.err();
    zt::write_file(scratch_ / "wrong", "not-the-password\n");
  }

  // Runs zulconsole as the console bob.
  int bob(std::vector<std::string> args, std::string *out = nullptr, std::string *err = nullptr) {
    args.insert(args.begin(), {"--console", "bob", "--key-file", scratch_ / "bob.key"});
    return console(args, out, err);
  }

  // The agent, a listener and the owner "ann" taking reports at it.
  void start_road() {
    start_agent();
    console_address_ = start_listener("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
    ASSERT_FALSE(console_address_.empty()) << listener_->err();
    std::string err;
    ASSERT_EQ(0, console({"setuser", "ann", console_address_}, nullptr, &err)) << err;
  }

  // Schedules a job for the account; its id, or 0 with the refusal in *err.
  uint32_t schedule(const std::vector<std::string> &extra, std::string *err = nullptr,
                    const std::string &password_file = "") {
    std::vector<std::string> args{"schedulejob", "--user", account_->name(), "--password-file",
                                  password_file.empty() ? password_file_ : password_file, "--owner", "ann"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string out, e;
    int rc = console(args, &out, &e);
    if (err) *err = e;
    return rc == 0 ? static_cast<uint32_t>(std::strtoul(out.c_str(), nullptr, 10)) : 0;
  }

  // Schedules jobs jobs with extra from consoles zulconsoles side by side
  // (console k schedules jobs k, k + consoles, ...). The ids of those
  // accepted, in the order their replies came; the refusals' texts go to
  // *refusals.
  std::vector<uint32_t> schedule_side_by_side(size_t jobs, size_t consoles,
                                              const std::vector<std::string> &extra,
                                              std::vector<std::string> *refusals) {
    std::mutex lock;
    std::vector<uint32_t> ids;
    std::vector<std::thread> threads;
    for (size_t k = 0; k < consoles; k++)
      threads.emplace_back([&, k] {
        for (size_t i = k; i < jobs; i += consoles) {
          std::string e;
          uint32_t id = schedule(extra, &e);
          std::lock_guard<std::mutex> hold(lock);
          if (id) ids.push_back(id);
          else refusals->push_back(e);
        }
      });
    for (std::thread &t : threads) t.join();
    return ids;
  }

  // Every job report the listener has printed, in order.
  std::vector<Report> reports() const {
    std::vector<Report> all;
    if (!listener_) return all;
    std::string text = listener_->out();
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // a line still being written
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (str_field(line, "kind") != "job") continue;
      Report r;
      r.job_id = num_field(line, "job_id");
      r.status = num_field(line, "status");
      r.result_count = num_field(line, "result_count");
      r.owner = str_field(line, "owner_name");
      r.error_text = str_field(line, "error_text");
      r.result_text = str_field(line, "result_text");
      r.output = str_field(line, "output_file");
      all.push_back(r);
    }
    return all;
  }

  // Waits (bounded) for the first report of the job that matches.
  std::optional<Report> wait_for(uint32_t job, const std::function<bool(const Report &)> &match, double seconds) {
    std::optional<Report> found;
    zt::eventually(seconds, [&] {
      for (const Report &r : reports())
        if (r.job_id == job && match(r)) {
          found = r;
          break;
        }
      return found.has_value();
    });
    return found;
  }
  // A report whose status has any of the bits.
  std::optional<Report> wait_report(uint32_t job, unsigned long bits, double seconds = 90) {
    return wait_for(job, [&](const Report &r) { return (r.status & bits) != 0; }, seconds);
  }
  // A report with exactly this status.
  std::optional<Report> wait_status(uint32_t job, unsigned long status, double seconds = 90) {
    return wait_for(job, [&](const Report &r) { return r.status == status; }, seconds);
  }

  // The statuses of every report of a job, in order, once everything queued
  // before now has arrived: a job scheduled now ends after them, and reports
  // reach a console in the order they were queued.
  std::vector<unsigned long> settled_statuses(uint32_t job) {
    std::string err;
    uint32_t marker = schedule({"--schedule", "/R=I", "--inline", "return marker"}, &err);
    EXPECT_NE(0u, marker) << err;
    EXPECT_TRUE(wait_report(marker, kDone | kFailed).has_value()) << listener_->out();
    std::vector<unsigned long> out;
    for (const Report &r : reports())
      if (r.job_id == job) out.push_back(r.status);
    return out;
  }

  // Adds settings to the agent's parameter file (read when the agent starts).
  void add_settings(const std::string &lines) {
    std::string snmp = zt::read_file(home_ + "/network/admin/snmp.zul");
    zt::write_file(home_ + "/network/admin/snmp.zul", snmp + "\n" + lines);
  }

  // The job ids the agent lists.
  std::vector<uint32_t> listed() {
    std::string out;
    std::vector<uint32_t> ids;
    if (console({"showschedule"}, &out) != 0) return ids;
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      if (end > at) ids.push_back(static_cast<uint32_t>(std::strtoul(out.substr(at, end - at).c_str(), nullptr, 10)));
      at = end + 1;
    }
    return ids;
  }
  bool is_listed(uint32_t job) {
    for (uint32_t id : listed())
      if (id == job) return true;
    return false;
  }

  // The running job process of the agent, once it runs under the account.
  pid_t job_process() {
    pid_t pid = 0;
    zt::eventually(60, [&] {
      auto kids = zt::children_of(agent_->pid());
      if (!kids.count("tolvexj")) return false;
      pid = kids["tolvexj"];
      return true;
    });
    return pid;
  }

  std::string console_address_;
};

TEST_F(JobRoad, InlineJobRunsAsTheAccountAndReportsStartAndEnd) {
  start_road();
  std::string err;
  uint32_t id = schedule({"--schedule", "/R=I", "--flags", "4", "--arg", "x", "--arg", "y z", "--inline",
                          "puts [exec id -un]; puts \"args: $argc [lindex $argv 1]\"; return {a b c}"},
                         &err);
  ASSERT_NE(0u, id) << err;

  auto started = wait_report(id, kStarted);
  ASSERT_TRUE(started) << listener_->out() << agent_->err();
  auto done = wait_report(id, kDone | kFailed);
  ASSERT_TRUE(done) << listener_->out();
  // Done, and a run-once job has no further run.
  EXPECT_EQ(kDone | kExpired, done->status) << done->error_text << "\n" << done->output;
  EXPECT_EQ("ann", done->owner);
  EXPECT_EQ(account_->name() + "\nargs: 2 y z\n", done->output);
  EXPECT_EQ(3u, done->result_count);
  EXPECT_EQ("a b c", done->result_text);
  EXPECT_EQ("", done->error_text);

  // The start came first; the job is then removed, with no status after its final one.
  EXPECT_TRUE(zt::eventually(60, [&] { return !is_listed(id); }));
  EXPECT_EQ((std::vector<unsigned long>{kStarted, kDone | kExpired}), settled_statuses(id));

  // The account's password was checked and is kept nowhere in the home.
  stop_agent();
  for (const auto &e : fs::recursive_directory_iterator(home_, fs::directory_options::skip_permission_denied)) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(std::string::npos, zt::read_file(e.path().string()).find(account_->password())) << e.path();
  }
}

// An agent whose only address is ipc, with no console group: its own socket
// and directory are root's alone, yet a job run under another account
// reports its start and its result to the console that scheduled it (root,
// an administrator's console by its account, calling over ipc).
TEST_F(JobRoad, AJobOfAnIpcOnlyAgentReportsItsResult) {
  const std::string key = "ztjobipc" + std::to_string(getpid() % 1000000);
  ASSERT_EQ(std::string::npos,
            zt::read_file(home_ + "/network/admin/snmp.zul").find("tolvex.console_group"));
  ASSERT_NO_FATAL_FAILURE(start_ipc_agent(key));
  struct stat st {};
  ASSERT_EQ(0, stat((home_ + "/ipc/" + key).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);

  console_address_ = start_listener("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
  ASSERT_FALSE(console_address_.empty()) << listener_->err();
  std::string out, err;
  // Root's console is named by its account; it takes its reports under that name.
  ASSERT_EQ(0, as_root({"setuser", "uid 0", console_address_}, nullptr, &err)) << err;
  ASSERT_EQ(0, as_root({"schedulejob", "--user", account_->name(), "--password-file",
                        password_file_, "--owner", "uid 0", "--schedule", "/R=I", "--flags", "4",
                        "--inline", "return \"ran as [exec id -un]\""},
                       &out, &err))
      << err;
  uint32_t id = static_cast<uint32_t>(std::strtoul(out.c_str(), nullptr, 10));
  ASSERT_NE(0u, id) << out;

  auto started = wait_report(id, kStarted);
  ASSERT_TRUE(started) << listener_->out() << agent_->err();
  auto done = wait_report(id, kDone | kFailed);
  ASSERT_TRUE(done) << listener_->out();
  EXPECT_EQ(kDone | kExpired, done->status) << done->error_text;
  EXPECT_EQ("ran as " + account_->name(), done->result_text) << done->error_text;
  EXPECT_EQ("", done->error_text);
  EXPECT_EQ("uid 0", done->owner);
}

// A job scheduled without arguments still finds argc and argv, so that a script
// can check its own arguments (zuldefine's check reads argv).
TEST_F(JobRoad, JobWithoutArgumentsFindsArgcZeroAndAnEmptyArgv) {
  start_road();
  std::string err;
  uint32_t id = schedule({"--schedule", "/R=I", "--inline", "return \"argc=$argc argv=<$argv> [llength $argv]\""},
                         &err);
  ASSERT_NE(0u, id) << err;
  auto done = wait_report(id, kDone | kFailed);
  ASSERT_TRUE(done) << listener_->out();
  EXPECT_EQ(kDone | kExpired, done->status) << done->error_text;
  EXPECT_EQ("argc=0 argv=<> 0", done->result_text) << done->error_text;
}

// The owner's address is a plain name that only the name server knows: the
// agent resolves it through the name server and delivers the reports there.
TEST_F(JobRoad, ConsoleNamedOnlyInTheNameServerGetsItsReports) {
  if (access((zt::bin_dir() + "/zntestns").c_str(), X_OK) != 0)
    ZT_SKIP_MISSING() << "zntestns is not built";
  console_address_ = start_listener("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
  ASSERT_FALSE(console_address_.empty()) << listener_->err();
  nt::TestNameServer ns("annconsole.road a.smd " + console_address_ + "\n");
  std::string snmp = zt::read_file(home_ + "/network/admin/snmp.zul");
  zt::write_file(home_ + "/network/admin/snmp.zul", snmp + "\nnames.directory_path = (ZNAMES)\n"
                                                           "names.default_domain = road\n"
                                                           "names.preferred_servers = " + ns.address + "\n");
  start_agent();
  std::string err;
  ASSERT_EQ(0, console({"setuser", "ann", "annconsole"}, nullptr, &err)) << err;
  uint32_t id = schedule({"--schedule", "/R=I", "--inline", "return named"}, &err);
  ASSERT_NE(0u, id) << err;
  auto done = wait_report(id, kDone | kFailed);
  ASSERT_TRUE(done) << listener_->out() << agent_->err();
  EXPECT_EQ(kDone | kExpired, done->status);
  EXPECT_EQ("named", done->result_text);
  EXPECT_GE(ns.count("request Query annconsole.road"), 1u);
}

TEST_F(JobRoad, RefusalsReachTheConsoleWithTheirCodes) {
  start_road();
  // Each refusal says its code and, in words, why.
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string password_file;
    int code;
    const char *reason;
  } cases[] = {
      {"wrong password",
       {"--schedule", "/R=I", "--inline", "puts hi"},
       scratch_ / "wrong",
       15,
       "account or its password was refused"},
      {"interval of 0",
       {"--schedule", "/R=H /F=0:0:0", "--inline", "puts hi"},
       "",
       10,
       "schedule cannot be parsed"},
      {"daily every 0 days",
       {"--schedule", "/R=D /F=0", "--inline", "puts hi"},
       "",
       10,
       "schedule cannot be parsed"},
      {"no such date",
       {"--schedule", "/SD=02/30/2031 /ST=10:00 /R=O", "--inline", "puts hi"},
       "",
       10,
       "it has no run"},
      {"library script outside its folder",
       {"--schedule", "/R=I", "--script", "../tcl/zulinit"},
       "",
       7,
       "not a plain name"},
      {"library script not there",
       {"--schedule", "/R=I", "--script", "nosuchscript"},
       "",
       7,
       "library script or an input file is not there"},
      {"empty script", {"--schedule", "/R=I", "--inline", ""}, "", 8, "empty script"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    EXPECT_EQ(0u, schedule(c.args, &err, c.password_file));
    EXPECT_NE(std::string::npos, err.find("status " + std::to_string(c.code) + " (")) << err;
    EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
  }
  // An account with uid 0 is refused before its password is looked at.
  std::string root_err;
  EXPECT_EQ(1, console({"schedulejob", "--user", "root", "--password-file", password_file_, "--owner", "ann",
                        "--schedule", "/R=I", "--inline", "puts hi"},
                       nullptr, &root_err));
  EXPECT_NE(std::string::npos, root_err.find("status 15 ")) << root_err;
  EXPECT_TRUE(zt::eventually(30, [&] {
    for (const auto &e : fs::directory_iterator(home_ + "/network/trace"))
      if (zt::read_file(e.path().string()).find("account root has uid 0") != std::string::npos) return true;
    return false;
  }));
  // An owner that is another console: a console schedules only for itself.
  std::string err;
  EXPECT_EQ(1, console({"schedulejob", "--user", account_->name(), "--password-file", password_file_, "--owner",
                        "nobody-here", "--schedule", "/R=I", "--inline", "puts hi"},
                       nullptr, &err));
  EXPECT_NE(std::string::npos, err.find("status 133 ")) << err;
  // A console that is not yet a console user (no setuser): an owner the agent does not know.
  EXPECT_EQ(1, bob({"schedulejob", "--user", account_->name(), "--password-file", password_file_, "--owner", "bob",
                    "--schedule", "/R=I", "--inline", "puts hi"},
                   nullptr, &err));
  EXPECT_NE(std::string::npos, err.find("status 12 ")) << err;
  EXPECT_TRUE(listed().empty());

  // A job far ahead: a change to an impossible schedule is refused and changes nothing.
  uint32_t id = schedule({"--schedule", "/SD=01/01/2060 /ST=10:00 /R=O", "--inline", "puts later"}, &err);
  ASSERT_NE(0u, id) << err;
  EXPECT_EQ(1, console({"modifyjob", std::to_string(id), "/R=D /F=0"}, nullptr, &err));
  EXPECT_NE(std::string::npos, err.find("status 10 ")) << err;
  EXPECT_EQ(0, console({"modifyjob", std::to_string(id), "/SD=01/02/2060 /ST=10:00 /R=O", "--disabled"}, nullptr, &err))
      << err;
  EXPECT_EQ(1, console({"modifyjob", "999999", "/R=I"}, nullptr, &err));
  EXPECT_NE(std::string::npos, err.find("status 1 ")) << err;
  EXPECT_EQ(1, console({"canceljob", "999999"}, nullptr, &err));
  EXPECT_NE(std::string::npos, err.find("status 1 ")) << err;
  EXPECT_EQ(std::vector<uint32_t>{id}, listed());
  EXPECT_EQ(0, console({"canceljob", std::to_string(id)}, nullptr, &err)) << err;
  EXPECT_TRUE(listed().empty());
}

TEST_F(JobRoad, FailingScriptReportsFailureWithItsError) {
  start_road();
  std::string err;
  uint32_t id = schedule({"--schedule", "/R=I", "--inline", "puts before; error {it broke here}"}, &err);
  ASSERT_NE(0u, id) << err;
  auto r = wait_report(id, kDone | kFailed);
  ASSERT_TRUE(r) << listener_->out();
  EXPECT_EQ(kFailed | kExpired, r->status);
  EXPECT_EQ("it broke here", r->error_text);
  EXPECT_EQ("before\nit broke here\n", r->output);
  EXPECT_EQ(0u, r->result_count);
}

// A monitored database is the agent's: its files and its account's password
// are nothing a job's account may read. A job runs beside it all the same,
// with every database down in its own process (one trace line each says
// why) and the MIB's names at hand; the agent itself has the database up.
TEST_F(JobRoad, MonitoredDatabaseNeverFailsAJob) {
  const std::string db = home_ + "/database/sales.db";
  zt::Child create({zt::bin_dir() + "/zuldbadm", "create", db}, env(), scratch_.path());
  ASSERT_EQ(0, zt::run_to_end(create)) << create.err();
  ASSERT_EQ(0, zt::run_command({zt::bin_dir() + "/zuldbadm", "user", db, "tolvex", "--password-stdin"},
                               "Db-Acct.9\n"));
  zt::write_file(home_ + "/database/services.map", "sales = sales.db\n");
  const std::string pw = scratch_ / "tolvex.pw";
  zt::write_file(pw, "Db-Acct.9\n");
  chmod(pw.c_str(), 0600);
  monitor("snmp.visibleservices = (sales)\nsnmp.index.sales = 1\nsnmp.sid.sales = SALES\n"
               "snmp.connect.sales.name = tolvex\nsnmp.connect.sales.password_file = " + pw + "\n");
  start_road();

  std::string err;
  uint32_t id = schedule({"--schedule", "/R=I", "--object", "sales", "--inline",
                          "puts [exec id -un]\nputs [zultolvex getnext rdbmsDbEntry]\nreturn ok"},
                         &err);
  ASSERT_NE(0u, id) << err;
  auto done = wait_report(id, kDone | kFailed);
  ASSERT_TRUE(done) << listener_->out();
  EXPECT_EQ(kDone | kExpired, done->status) << done->error_text << "\n" << done->output << trace_text();
  EXPECT_EQ(0u, done->output.find(account_->name() + "\n1.3.6.1.2.1.39.1.1.1.")) << done->output;
  EXPECT_NE(std::string::npos, trace_text().find("sales: down in this job process")) << trace_text();

  // The agent's own processes have the database up: the work process logged on with the file's password.
  EXPECT_EQ(std::string::npos, trace_text().find("logon to sales refused")) << trace_text();
  EXPECT_NE(std::string::npos, trace_text().find("sales is up")) << trace_text();
  // Neither the database nor the password reaches the job's account.
  for (const std::string &f : {db, pw}) {
    const uid_t uid = account_->uid();
    ASSERT_NE(0u, uid);
    pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(uid) != 0) _exit(3);
      _exit(access(f.c_str(), R_OK) == 0 ? 1 : 0);
    }
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << f << " is readable by the job's account";
  }
}

// A job logs on by a service name of its home: the database folder, and so
// the map in it, is closed to the job's account, so the work process hands
// the job the map it read. A map the work process does not read (a link) is
// read by the job itself, and its logon says why it could not.
TEST_F(JobRoad, AJobResolvesTheServiceNamesOfItsHome) {
  struct stat st {};
  ASSERT_EQ(0, stat((home_ + "/database").c_str(), &st));
  ASSERT_EQ(0700u, st.st_mode & 07777) << "the database folder is open to jobs";
  // The job's own database, in a folder of its account.
  char tmpl[] = "/tmp/zuljobdb.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string dir = tmpl, db = dir + "/jobdb.db";
  struct RemoveDir {
    std::string dir;
    ~RemoveDir() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove_dir{dir};
  zt::Child create({zt::bin_dir() + "/zuldbadm", "create", db}, env(), scratch_.path());
  ASSERT_EQ(0, zt::run_to_end(create)) << create.err();
  ASSERT_EQ(0,
            zt::run_command({zt::bin_dir() + "/zuldbadm", "user", db, "clerk", "--password-stdin"},
                            "Clerk-Pw.4\n"));
  for (const auto &e : fs::recursive_directory_iterator(dir))
    ASSERT_EQ(0, chown(e.path().c_str(), account_->uid(), account_->gid()));
  ASSERT_EQ(0, chown(dir.c_str(), account_->uid(), account_->gid()));
  chmod(dir.c_str(), 0755);
  const std::string map = home_ + "/database/services.map";
  zt::write_file(map, "# the job's own\njobdb = " + db + "\n");
  start_road();

  const std::string script =
      "set l [zullogon clerk/Clerk-Pw.4@jobdb]\nzullogoff $l\nreturn logged-on";
  std::string err;
  uint32_t id = schedule({"--schedule", "/R=I", "--inline", script}, &err);
  ASSERT_NE(0u, id) << err;
  auto done = wait_report(id, kDone | kFailed);
  ASSERT_TRUE(done) << listener_->out();
  EXPECT_EQ(kDone | kExpired, done->status) << done->error_text << "\n"
                                            << done->output << trace_text();
  EXPECT_EQ("logged-on", done->result_text);

  // The map as a link: the work process never follows it, and the job's
  // account may not reach it; the logon names the map and the reason.
  const std::string real = home_ + "/database/services.real";
  ASSERT_EQ(0, rename(map.c_str(), real.c_str()));
  ASSERT_EQ(0, symlink(real.c_str(), map.c_str()));
  id = schedule({"--schedule", "/R=I", "--inline", script}, &err);
  ASSERT_NE(0u, id) << err;
  done = wait_report(id, kDone | kFailed);
  ASSERT_TRUE(done) << listener_->out();
  EXPECT_EQ(kFailed | kExpired, done->status) << done->output;
  EXPECT_NE(std::string::npos,
            done->error_text.find("service jobdb cannot be looked up: the service map " + map +
                                  ": Permission denied"))
      << done->error_text;
  EXPECT_NE(std::string::npos,
            trace_text().find("the service map " + map + " is not handed to the job"))
      << trace_text();
}

// A run that cannot start, or whose process ends without its report, is
// failed with a sentence that says why in its error text.
TEST_F(JobRoad, RunsThatFailBeforeTheirScriptSayWhy) {
  start_road();
  std::string err;
  // The account is expired after the job was scheduled: its logon at the run is refused.
  uint32_t id = schedule({"--schedule", "/R=I", "--disabled", "--inline", "return never"}, &err);
  ASSERT_NE(0u, id) << err;
  ASSERT_EQ(0, zt::run_command({"/usr/sbin/usermod", "-e", "1", account_->name()}));
  ASSERT_EQ(0, console({"modifyjob", std::to_string(id), "/R=I"}, nullptr, &err)) << err;
  auto refused = wait_report(id, kFailed);
  ASSERT_TRUE(refused) << listener_->out();
  EXPECT_NE(std::string::npos, refused->error_text.find("the logon of the job's account " + account_->name() +
                                                        " was refused"))
      << refused->error_text;
  // A refused start stays due and is tried again at the next cycle, which may
  // be under way now: --interrupt cancels the job in either state.
  ASSERT_EQ(0, console({"canceljob", std::to_string(id), "--interrupt"}, nullptr, &err)) << err;
  ASSERT_EQ(0, zt::run_command({"/usr/sbin/usermod", "-e", "", account_->name()}));

  // A job process killed before it could report: the signal and its trace file.
  id = schedule({"--schedule", "/R=I", "--inline", "exec kill -KILL [pid]"}, &err);
  ASSERT_NE(0u, id) << err;
  auto killed = wait_report(id, kFailed);
  ASSERT_TRUE(killed) << listener_->out();
  EXPECT_NE(std::string::npos, killed->error_text.find("ended by signal 9")) << killed->error_text;
  EXPECT_NE(std::string::npos, killed->error_text.find("tolvexj_")) << killed->error_text;

  // A job process that cannot read the message catalogues (the home's link
  // leads into a directory closed to the account) stops before its run: the
  // trace file the error text names says which file it could not read, and why.
  const std::string closed = scratch_ / "closed";
  ASSERT_EQ(0, zt::run_command({"cp", "-R", zt::source_dir() + "/messages", closed}));
  ASSERT_EQ(0, chmod(closed.c_str(), 0700));
  fs::remove_all(home_ + "/messages");
  fs::create_symlink(closed, home_ + "/messages");
  id = schedule({"--schedule", "/R=I", "--inline", "return never"}, &err);
  ASSERT_NE(0u, id) << err;
  auto stopped = wait_report(id, kFailed);
  ASSERT_TRUE(stopped) << listener_->out();
  const size_t at = stopped->error_text.find("tolvexj_");
  ASSERT_NE(std::string::npos, at) << stopped->error_text;
  const std::string trace = stopped->error_text.substr(at, stopped->error_text.find(' ', at) - at);
  const std::string why = zt::read_file(home_ + "/network/trace/" + trace);
  EXPECT_NE(std::string::npos, why.find(home_ + "/messages/network/qtsus.msg: Permission denied"))
      << why;
}

TEST_F(JobRoad, JobThatDoesNotReportSuccessIsNotReportedFailed) {
  start_road();
  std::string err;
  // Flag 0x10: the job process reports only a failure.
  uint32_t quiet = schedule({"--schedule", "/R=I", "--flags", "16", "--inline", "return fine"}, &err);
  ASSERT_NE(0u, quiet) << err;
  uint32_t failing = schedule({"--schedule", "/R=I", "--flags", "16", "--inline", "error bad"}, &err);
  ASSERT_NE(0u, failing) << err;
  auto failed = wait_report(failing, kDone | kFailed);
  ASSERT_TRUE(failed) << listener_->out();
  EXPECT_EQ(kFailed | kExpired, failed->status);
  EXPECT_EQ("bad", failed->error_text);
  // The successful one is only removed, with no failure before it.
  ASSERT_TRUE(wait_status(quiet, kExpired)) << listener_->out();
  for (const Report &r : reports()) {
    if (r.job_id != quiet) continue;
    EXPECT_EQ(kExpired, r.status);
  }
}

TEST_F(JobRoad, CancelStopsARunningJob) {
  start_road();
  std::string err;
  uint32_t id = schedule({"--schedule", "/R=I", "--flags", "4", "--inline", "puts started; flush stdout; after 600000"},
                         &err);
  ASSERT_NE(0u, id) << err;
  ASSERT_TRUE(wait_report(id, kStarted));
  pid_t job = job_process();
  ASSERT_GT(job, 0);
  EXPECT_EQ(static_cast<long>(account_->uid()), uid_of(job));

  // Running: only cancelled when interrupting it is asked for.
  EXPECT_EQ(1, console({"canceljob", std::to_string(id)}, nullptr, &err));
  EXPECT_NE(std::string::npos, err.find("status 13 ")) << err;
  EXPECT_TRUE(zt::running(job, "tolvexj"));
  EXPECT_EQ(0, console({"canceljob", std::to_string(id), "--interrupt"}, nullptr, &err)) << err;
  // Stopped, and reaped by the agent: no zombie is left behind.
  EXPECT_TRUE(zt::eventually(30, [&] { return !fs::exists("/proc/" + std::to_string(job)); }));
  EXPECT_FALSE(is_listed(id));

  // The interrupted run ends in one final status: failed, the job removed,
  // and who cancelled it; once a later job's end has arrived (reports reach a
  // console in the order they were queued), there is nothing more.
  auto final = wait_report(id, kDone | kFailed);
  ASSERT_TRUE(final) << listener_->out();
  EXPECT_EQ("cancelled by console ann", final->error_text);
  EXPECT_EQ((std::vector<unsigned long>{kStarted, kFailed | kExpired}), settled_statuses(id));
}

TEST_F(JobRoad, JobRunningWhenTheAgentIsKilledIsRepairedOnRestart) {
  // The killed processes' orphans come to this process, which reaps them.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  start_road();
  std::string err;
  uint32_t id = schedule({"--schedule", "/R=I", "--flags", "4", "--inline", "after 600000"}, &err);
  ASSERT_NE(0u, id) << err;
  ASSERT_TRUE(wait_report(id, kStarted));
  pid_t job = job_process();
  ASSERT_GT(job, 0);
  // The start status is queued before the process starts; the run's record
  // learns its process just after.
  const std::string recorded =
      "process " + std::to_string(job) + " of job " + std::to_string(id) + " recorded";
  ASSERT_TRUE(zt::eventually(30, [&] { return trace_text().find(recorded) != std::string::npos; }))
      << trace_text();

  // kill -9 of the agent and all its children, the job process among them.
  std::vector<pid_t> orphans;
  for (const auto &[name, pid] : zt::children_of(agent_->pid())) orphans.push_back(pid);
  agent_->signal(SIGKILL);
  for (pid_t pid : orphans) kill(pid, SIGKILL);
  ASSERT_TRUE(agent_->wait(30));
  for (pid_t pid : orphans) {
    ASSERT_TRUE(zt::eventually(30, [&] { return waitpid(pid, nullptr, WNOHANG) == pid || kill(pid, 0) != 0; }));
  }
  agent_.reset();
  EXPECT_FALSE(wait_report(id, kDone | kFailed, 0).has_value());

  // The next life of the agent finds the job marked running: failed and
  // expired in one status, and gone.
  start_agent();
  auto r = wait_report(id, kFailed);
  ASSERT_TRUE(r) << listener_->out();
  EXPECT_EQ(kFailed | kExpired, r->status);
  // Its error text says what ended it: the agent, the run's job process and the restart.
  EXPECT_EQ("the agent (zulmaragent) ended while the run was going (job process " +
                std::to_string(job) + "); its restart ended the run",
            r->error_text);
  EXPECT_FALSE(is_listed(id));
  EXPECT_EQ((std::vector<unsigned long>{kStarted, kFailed | kExpired}), settled_statuses(id));
}

// kill -9 of the agent's own processes while jobs run, their job processes
// left running: the next life gives every run exactly one final status (a
// run that reported its end keeps that one), ends the job processes of the
// earlier life and removes the parameter files nobody will read.
TEST_F(JobRoad, RunsOfAKilledAgentGetOneFinalStatusEach) {
  // The killed agent's job processes come to this process, which reaps them.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  start_road();
  std::string err;
  std::vector<uint32_t> running;
  for (int i = 0; i < 3; i++) {
    uint32_t id = schedule({"--schedule", "/R=I", "--flags", "4", "--inline", "after 600000"}, &err);
    ASSERT_NE(0u, id) << err;
    running.push_back(id);
  }
  uint32_t quick = schedule({"--schedule", "/R=I", "--inline", "return quick"}, &err);
  ASSERT_NE(0u, quick) << err;
  ASSERT_TRUE(wait_report(quick, kDone | kFailed)) << listener_->out();
  for (uint32_t id : running) ASSERT_TRUE(wait_report(id, kStarted)) << listener_->out();
  std::vector<pid_t> jobs;
  ASSERT_TRUE(zt::eventually(60, [&] {
    jobs = job_processes_of(agent_->pid());
    return jobs.size() == running.size();
  }));

  // Only the agent's own processes die; the job processes run on.
  std::vector<pid_t> agents{agent_->pid()};
  for (const auto &[name, pid] : zt::children_of(agent_->pid()))
    if (name != "tolvexj") agents.push_back(pid);
  for (pid_t pid : agents) kill(pid, SIGKILL);
  ASSERT_TRUE(agent_->wait(30));
  agent_.reset();
  for (pid_t pid : agents) zt::eventually(30, [&] { return waitpid(pid, nullptr, WNOHANG) == pid || kill(pid, 0) != 0; });
  for (pid_t pid : jobs) EXPECT_TRUE(zt::running(pid, "tolvexj"));
  // A parameter file nobody will read.
  std::string stale = home_ + "/network/agent/jparam/999999";
  zt::write_file(stale, "left behind");

  start_agent();
  // The job processes of the earlier life are ended (and reaped here).
  for (pid_t pid : jobs)
    EXPECT_TRUE(zt::eventually(60, [&] { return waitpid(pid, nullptr, WNOHANG) == pid || !zt::running(pid, "tolvexj"); }))
        << pid;
  for (uint32_t id : running) ASSERT_TRUE(wait_report(id, kFailed)) << listener_->out();
  for (uint32_t id : running) {
    SCOPED_TRACE(id);
    EXPECT_EQ((std::vector<unsigned long>{kStarted, kFailed | kExpired}), settled_statuses(id));
    EXPECT_FALSE(is_listed(id));
  }
  EXPECT_EQ((std::vector<unsigned long>{kDone | kExpired}), settled_statuses(quick));
  EXPECT_FALSE(fs::exists(stale));
  // The last marker job's own file goes when its process is reaped.
  EXPECT_TRUE(zt::eventually(30, [&] { return fs::is_empty(home_ + "/network/agent/jparam"); }));
}

// A job that starts a daemon (forked twice, in a session of its own) does
// not leave it behind, whether the job is cancelled or ends by itself.
TEST_F(JobRoad, DaemonsOfAJobEndWithIt) {
  start_road();
  // Where the daemons write their ids: a directory the account may write.
  std::string drop = home_ + "/drop";
  fs::create_directory(drop);
  chmod(drop.c_str(), 01777);
  struct Case {
    const char *what;
    const char *after;  // what the script does once the daemon runs
    bool cancel;
  } cases[] = {
      {"cancelled while it runs", "after 600000", true},
      {"ending by itself", "return started", false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string pidfile = drop + "/daemon" + std::to_string(n);
    // The job goes on only once the test has seen its daemon: a job ending
    // at once would take the daemon with it before the test could look.
    std::string go = drop + "/go" + std::to_string(n++);
    std::string script = "exec setsid -f sh -c {echo $$ > " + pidfile +
                         "; exec sleep 600} </dev/null >/dev/null 2>/dev/null\n"
                         "while {![file exists " + pidfile + "]} {after 20}\n"
                         "while {![file exists " + go + "]} {after 20}\n" + c.after;
    std::string err;
    uint32_t id = schedule({"--schedule", "/R=I", "--inline", script}, &err);
    ASSERT_NE(0u, id) << err;
    pid_t daemon = 0;
    ASSERT_TRUE(zt::eventually(60, [&] {
      daemon = static_cast<pid_t>(std::strtol(zt::read_file(pidfile).c_str(), nullptr, 10));
      return daemon > 0 && zt::running(daemon, "sleep");
    })) << listener_->out();
    // It has left the job's session and group.
    pid_t job = job_process();
    EXPECT_NE(getsid(job), getsid(daemon));
    zt::write_file(go, "go\n");
    if (c.cancel) {
      EXPECT_EQ(0, console({"canceljob", std::to_string(id), "--interrupt"}, nullptr, &err)) << err;
    } else {
      auto r = wait_report(id, kDone | kFailed);
      ASSERT_TRUE(r) << listener_->out();
      EXPECT_EQ(kDone | kExpired, r->status) << r->error_text;
    }
    EXPECT_TRUE(zt::eventually(30, [&] { return !zt::running(daemon, "sleep"); }));
    EXPECT_TRUE(zt::eventually(30, [&] { return !zt::running(job, "tolvexj"); }));
  }
}

// A job's output stops at the agent's cap (lower than the job's own limit
// here): the output file keeps the first bytes, the program writing stops,
// and the run fails saying why.
TEST_F(JobRoad, OutputWithoutEndIsStoppedAtTheCap) {
  add_settings("tolvex.job_output_max = 100000\n");
  start_road();
  std::string err;
  uint32_t id = schedule({"--schedule", "/R=I", "--output-limit", "1000000", "--inline", "exec yes >@stdout"}, &err);
  ASSERT_NE(0u, id) << err;
  auto r = wait_report(id, kDone | kFailed);
  ASSERT_TRUE(r) << listener_->out();
  EXPECT_EQ(kFailed | kExpired, r->status);
  EXPECT_EQ("output limit of 100000 bytes reached", r->error_text);
  EXPECT_EQ(100000u, r->output.size());
  EXPECT_EQ(std::string::npos, r->output.find_first_not_of("y\n"));
  EXPECT_EQ((std::vector<unsigned long>{kFailed | kExpired}), settled_statuses(id));
}

// The queues' file system nearly full (a small file system of its own under
// the agent directory): no job is scheduled, a due run is not started but
// reported failed, and the statuses still reach the console. With room again
// jobs run.
TEST_F(JobRoad, NearlyFullFileSystemRefusesJobs) {
  // The agent directory moves onto a 48 MB file system, its contents kept.
  std::string agent_dir = home_ + "/network/agent";
  std::string keep = scratch_ / "agent-copy";
  zt::Child save({"/bin/cp", "-a", agent_dir, keep}, {}, scratch_.path());
  ASSERT_EQ(0, zt::run_to_end(save)) << save.err();
  if (mount("tmpfs", agent_dir.c_str(), "tmpfs", 0, "size=48m,mode=0711") != 0)
    GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{agent_dir};
  zt::Child restore({"/bin/cp", "-a", keep + "/.", agent_dir}, {}, scratch_.path());
  ASSERT_EQ(0, zt::run_to_end(restore)) << restore.err();
  add_settings("tolvex.job_space_reserve = 16384\n");
  start_road();
  std::string err;
  uint32_t later = schedule({"--schedule", "/R=I", "--disabled", "--inline", "return later"}, &err);
  ASSERT_NE(0u, later) << err;

  // Fill it to 8 MB below the reserve.
  struct statvfs st;
  ASSERT_EQ(0, statvfs(agent_dir.c_str(), &st));
  off_t fill = static_cast<off_t>(st.f_bavail * st.f_frsize) - 8 * 1024 * 1024;
  std::string filler = agent_dir + "/filler";
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, posix_fallocate(fd, 0, fill));
  close(fd);

  EXPECT_EQ(0u, schedule({"--schedule", "/R=I", "--inline", "return refused"}, &err));
  EXPECT_NE(std::string::npos, err.find("status 17 ")) << err;
  // Due now, but not started: failed and gone in one status, delivered.
  EXPECT_EQ(0, console({"modifyjob", std::to_string(later), "/R=I"}, nullptr, &err)) << err;
  auto r = wait_report(later, kDone | kFailed);
  ASSERT_TRUE(r) << listener_->out();
  EXPECT_EQ(kFailed | kExpired, r->status);
  EXPECT_FALSE(is_listed(later));
  EXPECT_TRUE(job_processes_of(agent_->pid()).empty());

  fs::remove(filler);
  uint32_t id = schedule({"--schedule", "/R=I", "--inline", "return fine"}, &err);
  ASSERT_NE(0u, id) << err;
  auto done = wait_report(id, kDone | kFailed);
  ASSERT_TRUE(done) << listener_->out();
  EXPECT_EQ(kDone | kExpired, done->status);
  stop_agent();
}

TEST_F(JobRoad, ConsoleThatIsDownGetsItsReportsWhenItComesBack) {
  start_road();
  // The console goes away; its address stays the owner's.
  listener_->signal(SIGTERM);
  ASSERT_TRUE(listener_->wait(30));
  std::string err;
  uint32_t id = schedule({"--schedule", "/R=I", "--inline", "puts offline; return {1 2}"}, &err);
  ASSERT_NE(0u, id) << err;
  // Run, reported and removed while nobody listens.
  ASSERT_TRUE(zt::eventually(60, [&] { return !is_listed(id); }));

  // Back at the same address soon, before the agent's pauses between tries grow long.
  ASSERT_EQ(console_address_, start_listener(console_address_)) << listener_->err();
  auto r = wait_report(id, kDone | kFailed, 120);
  ASSERT_TRUE(r) << listener_->out();
  EXPECT_EQ(kDone | kExpired, r->status);
  EXPECT_EQ("offline\n", r->output);
  EXPECT_EQ("1 2", r->result_text);
  EXPECT_EQ((std::vector<unsigned long>{kDone | kExpired}), settled_statuses(id));
}

// A hundred jobs end at the same moment: each gets exactly one final status
// at its console, while another owner's console takes the agent's
// connections and never answers them.
TEST_F(JobRoad, HundredJobsEndingTogetherEachReportOnceBesideADeadConsole) {
  start_road();
  zt::DeadConsole dead;
  std::string err;
  // bob is the other owner: only bob's own console may name its address and its jobs.
  ASSERT_EQ(0, bob({"setuser", "bob", dead.address()}, nullptr, &err)) << err;
  std::string out;
  ASSERT_EQ(0, bob({"schedulejob", "--user", account_->name(), "--password-file", password_file_, "--owner", "bob",
                    "--schedule", "/R=I", "--flags", "4", "--inline", "return for-nobody"},
                   &out, &err))
      << err;

  // Every job waits for the same file, so that they all end together.
  const std::string go = home_ + "/go";
  const std::string script = "while {![file exists " + go + "]} {after 20}; return fine";
  constexpr size_t kJobs = 100;
  std::set<uint32_t> ids;
  for (size_t i = 0; i < kJobs; i++) {
    uint32_t id = schedule({"--schedule", "/R=I", "--flags", "4", "--inline", script}, &err);
    ASSERT_NE(0u, id) << "job " << i << ": " << err;
    ids.insert(id);
  }
  auto count = [&](unsigned long bits) {
    std::map<uint32_t, int> n;
    for (const Report &r : reports())
      if (ids.count(uint32_t(r.job_id)) && (r.status & bits)) n[uint32_t(r.job_id)]++;
    return n;
  };
  ASSERT_TRUE(zt::eventually(300, [&] { return count(kStarted).size() == kJobs; })) << agent_->err();
  zt::write_file(go, "go\n");
  chmod(go.c_str(), 0644);

  ASSERT_TRUE(zt::eventually(300, [&] { return count(kDone | kFailed).size() == kJobs; }))
      << count(kDone | kFailed).size() << " of " << kJobs << " final statuses\n" << agent_->err();
  // Each job leaves the queue once reported; by then every report it made is out.
  ASSERT_TRUE(zt::eventually(120, [&] {
    for (uint32_t id : listed())
      if (ids.count(id)) return false;
    return true;
  }));
  for (const auto &[id, n] : count(kDone | kFailed)) EXPECT_EQ(1, n) << "job " << id;
  for (const Report &r : reports()) {
    if (!ids.count(uint32_t(r.job_id)) || !(r.status & (kDone | kFailed))) continue;
    EXPECT_EQ(kDone | kExpired, r.status) << "job " << r.job_id << ": " << r.error_text;
  }
  // The dead console was tried, and the agent still answers.
  EXPECT_GT(dead.accepted(), 0);
  EXPECT_EQ(0, console({"getagentinfo", "--timeout", "10"}));
}

}  // namespace

// Two consoles on one agent: bob can neither list, change, cancel nor fetch
// the files of ann's jobs, nor take her reports; ann can. Job parameter files
// are served to nobody.
TEST_F(JobRoad, EachConsoleActsOnlyOnItsOwnJobs) {
  start_road();
  std::string err;
  ASSERT_EQ(0, bob({"setuser", "bob", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))"}, nullptr, &err)) << err;
  uint32_t later = schedule({"--schedule", "/SD=01/01/2060 /ST=10:00 /R=O", "--inline", "puts {ann's secret}"}, &err);
  ASSERT_NE(0u, later) << err;
  uint32_t running = schedule({"--schedule", "/R=I", "--flags", "4", "--inline", "puts {ann's output}; flush stdout; after 600000"},
                              &err);
  ASSERT_NE(0u, running) << err;
  ASSERT_TRUE(wait_report(running, kStarted)) << listener_->out();
  zt::write_file(home_ + "/network/agent/jparam/4242", "a run's parameters\n");

  // bob: sees none of them, and every act on them answers as for a job that is not there.
  std::string out;
  ASSERT_EQ(0, bob({"showschedule"}, &out, &err)) << err;
  EXPECT_EQ("", out);
  for (const std::vector<std::string> &act :
       {std::vector<std::string>{"modifyjob", std::to_string(later), "/R=I"},
        {"canceljob", std::to_string(later)},
        {"canceljob", std::to_string(running), "--interrupt"}}) {
    EXPECT_EQ(1, bob(act, nullptr, &err)) << act[0];
    EXPECT_NE(std::string::npos, err.find("status 1 ")) << err;
  }
  // Nor can bob send ann's reports to himself.
  EXPECT_EQ(1, bob({"setuser", "ann", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))"}, nullptr, &err));
  EXPECT_NE(std::string::npos, err.find("status 133 ")) << err;
  const std::string got = scratch_ / "got";
  for (const std::string &name : {"tcl" + std::to_string(later), "out" + std::to_string(running),
                                  std::string("jparam/4242")}) {
    EXPECT_EQ(1, bob({"getfile", name, got}, nullptr, &err)) << name;
    EXPECT_NE(std::string::npos, err.find("status 32770")) << err;
    EXPECT_FALSE(fs::exists(got)) << name;
  }

  // ann: her own files and jobs; still no parameter file.
  EXPECT_EQ(0, console({"getfile", "tcl" + std::to_string(later), got}, nullptr, &err)) << err;
  EXPECT_NE(std::string::npos, zt::read_file(got).find("puts {ann's secret}"));
  fs::remove(got);
  EXPECT_EQ(0, console({"getfile", "out" + std::to_string(running), got}, nullptr, &err)) << err;
  EXPECT_NE(std::string::npos, zt::read_file(got).find("ann's output"));
  EXPECT_EQ(1, console({"getfile", "jparam/4242", scratch_ / "param"}, nullptr, &err));
  EXPECT_NE(std::string::npos, err.find("status 32770")) << err;
  std::vector<uint32_t> mine = listed();
  std::sort(mine.begin(), mine.end());
  EXPECT_EQ((std::vector<uint32_t>{std::min(later, running), std::max(later, running)}), mine);
  EXPECT_EQ(0, console({"modifyjob", std::to_string(later), "/SD=01/02/2060 /ST=10:00 /R=O"}, nullptr, &err)) << err;
  EXPECT_EQ(0, console({"canceljob", std::to_string(running), "--interrupt"}, nullptr, &err)) << err;
  EXPECT_EQ(0, console({"canceljob", std::to_string(later)}, nullptr, &err)) << err;
  EXPECT_TRUE(listed().empty());
}

// A console guessing an account's password: after a few wrong guesses its
// next ones are refused at once (14) without a check, on that account and on
// any, while another console is served, on that account too.
TEST_F(JobRoad, WrongPasswordGuessesAreHeldBack) {
  zt::TestAccount other("ztguess", "0ther-Pw.9");
  ASSERT_TRUE(other.made());
  // The hold outlasts the test however slow its consoles are: a hold that
  // ended between two guesses would let the next one be checked.
  add_settings("tolvex.password_lock = 3600\n");
  start_road();
  std::string err;
  ASSERT_EQ(0, bob({"setuser", "bob", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))"}, nullptr, &err)) << err;
  auto guess = [&](const std::string &account, const std::string &password_file) {
    std::string e;
    bob({"schedulejob", "--user", account, "--password-file", password_file, "--owner", "bob", "--schedule",
         "/SD=01/01/2060 /ST=10:00 /R=O", "--inline", "puts hi"},
        nullptr, &e);
    return e;
  };
  for (int i = 0; i < 5; i++) EXPECT_NE(std::string::npos, guess(account_->name(), scratch_ / "wrong").find("status 15 ")) << i;
  for (int i = 0; i < 10; i++) EXPECT_NE(std::string::npos, guess(account_->name(), scratch_ / "wrong").find("status 14 ")) << i;
  // The guessing console is held back on the right password too.
  EXPECT_NE(std::string::npos, guess(account_->name(), password_file_).find("status 14 "));

  // ann is served, on another account and on the guessed one: bob's guesses lock out nobody but bob.
  const std::string other_pw = scratch_ / "other.pw";
  zt::write_file(other_pw, other.password() + "\n");
  chmod(other_pw.c_str(), 0600);
  std::string out;
  ASSERT_EQ(0, console({"schedulejob", "--user", other.name(), "--password-file", other_pw, "--owner", "ann",
                        "--schedule", "/SD=01/01/2060 /ST=10:00 /R=O", "--inline", "puts hi"},
                       &out, &err))
      << err;
  EXPECT_EQ(0, console({"schedulejob", "--user", account_->name(), "--password-file", password_file_, "--owner", "ann",
                        "--schedule", "/SD=01/01/2060 /ST=10:00 /R=O", "--inline", "puts hi"},
                       nullptr, &err))
      << err;
}

// Wrong guesses sent side by side by one console are counted as if sent in
// turn: exactly the allowed tries (5) are checked and refused (15), the
// others are held back (14) without a check; another console's right
// password on the same account is still accepted.
TEST_F(JobRoad, GuessesSentAtOnceAreCountedExactly) {
  add_settings("tolvex.password_lock = 3600\n");  // no hold ends before the last guess arrives
  start_road();
  std::string err;
  ASSERT_EQ(
      0, bob({"setuser", "bob", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))"}, nullptr, &err))
      << err;
  constexpr int kGuesses = 9;
  std::mutex lock;
  std::map<std::string, int> by_status;
  std::vector<std::thread> guesses;
  for (int i = 0; i < kGuesses; i++)
    guesses.emplace_back([&] {
      std::string e;
      bob({"schedulejob", "--user", account_->name(), "--password-file", scratch_ / "wrong",
           "--owner", "bob", "--schedule", "/SD=01/01/2060 /ST=10:00 /R=O", "--inline", "puts hi"},
          nullptr, &e);
      size_t at = e.find("status ");
      std::lock_guard<std::mutex> hold(lock);
      by_status[at == std::string::npos ? e : e.substr(at, e.find(' ', at + 7) - at)]++;
    });
  for (std::thread &t : guesses) t.join();
  EXPECT_EQ((std::map<std::string, int>{{"status 14", kGuesses - 5}, {"status 15", 5}}), by_status);
  EXPECT_NE(0u,
            schedule({"--schedule", "/SD=01/01/2060 /ST=10:00 /R=O", "--inline", "puts hi"}, &err))
      << err;
}

// Consoles that schedule at the same moment all get their replies, each
// with a job of its own: no console waits out its time behind the others'
// password checks.
TEST_F(JobRoad, ConsolesSchedulingAtOnceAllGetTheirReplies) {
  start_road();
  constexpr size_t kConsoles = 16;
  std::vector<std::string> refusals;
  std::vector<uint32_t> got = schedule_side_by_side(
      kConsoles, kConsoles, {"--schedule", "/SD=01/01/2060 /ST=10:00 /R=O", "--inline", "puts hi"},
      &refusals);
  std::set<uint32_t> ids(got.begin(), got.end());
  EXPECT_TRUE(refusals.empty()) << refusals.size() << " without a job, the first: " << refusals[0];
  EXPECT_EQ(kConsoles, ids.size());
  std::vector<uint32_t> shown = listed();
  for (uint32_t id : ids) EXPECT_NE(shown.end(), std::find(shown.begin(), shown.end(), id)) << id;
}

namespace {

// How many jobs the burst road schedules at once: ZULMAR_TEST_BURST_JOBS, else 100.
size_t burst_jobs() {
  const char *v = std::getenv("ZULMAR_TEST_BURST_JOBS");
  long n = v ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? size_t(n) : 100;
}

}  // namespace

// A burst of jobs that run at once, scheduled by ten consoles side by side
// while the first ones already run and report: every schedule is accepted or
// says why, every run reports its start and then exactly one final status, done (a job
// process whose report was not taken in time would end failed, and a done run
// reported failed after it would be a second final status).
TEST_F(JobRoad, BurstOfJobsScheduledAtOnceEachGetOneFinalStatus) {
  start_road();
  const size_t jobs = burst_jobs();
  constexpr size_t kConsoles = 10;
  std::vector<std::string> refusals;
  std::vector<uint32_t> ids = schedule_side_by_side(
      jobs, kConsoles,
      {"--schedule", "/R=I", "--flags", "4", "--inline", "puts burst; return tiny"}, &refusals);
  // A schedule not accepted says why in words beside its code (a console that
  // waited out its --timeout behind the others' password checks says so too).
  for (const std::string &e : refusals) EXPECT_NE(std::string::npos, e.find("status ")) << e;
  for (const std::string &e : refusals) EXPECT_NE(std::string::npos, e.find(" (")) << e;
  if (!refusals.empty())
    std::printf("%zu of %zu schedules not accepted, the first: %s", refusals.size(), jobs,
                refusals[0].c_str());
  ASSERT_FALSE(ids.empty());
  const size_t accepted = ids.size();

  std::set<uint32_t> wanted(ids.begin(), ids.end());
  auto finals = [&] {
    std::set<uint32_t> n;
    for (const Report &r : reports())
      if (wanted.count(uint32_t(r.job_id)) && (r.status & (kDone | kFailed)))
        n.insert(uint32_t(r.job_id));
    return n;
  };
  ASSERT_TRUE(zt::eventually(600, [&] { return finals().size() == accepted; }))
      << finals().size() << " of " << accepted << " final statuses\n"
      << agent_->err();
  // Everything queued before a later job's end has arrived by then.
  EXPECT_TRUE(settled_statuses(0).empty());
  std::map<uint32_t, std::vector<Report>> by_job;
  for (const Report &r : reports())
    if (wanted.count(uint32_t(r.job_id))) by_job[uint32_t(r.job_id)].push_back(r);
  for (uint32_t id : ids) {
    SCOPED_TRACE("job " + std::to_string(id));
    const std::vector<Report> &got = by_job[id];
    ASSERT_EQ(2u, got.size()) << [&] {
      std::string seen = "its statuses:";
      for (size_t i = 0; i < got.size() && i < 12; i++)
        seen += " " + std::to_string(got[i].status) + "/" + std::to_string(got[i].result_count);
      return seen;
    }();
    EXPECT_EQ(kStarted, got[0].status);
    EXPECT_EQ(kDone | kExpired, got[1].status) << got[1].error_text;
    EXPECT_EQ("burst\n", got[1].output);
    EXPECT_EQ("tiny", got[1].result_text);
  }
}

namespace {

// How many jobs the many-jobs road schedules: ZULMAR_TEST_MANY_JOBS, else 500.
size_t many_jobs() {
  const char *v = std::getenv("ZULMAR_TEST_MANY_JOBS");
  long n = v ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? size_t(n) : 500;
}

}  // namespace

// Five hundred tiny jobs due at the same second: every one gets exactly one
// final status at its console, done and expired. They are scheduled by a few
// consoles side by side for a whole minute that leaves time to schedule them
// all (at the pace of the first ten); one scheduled late runs at once.
TEST_F(JobRoad, ManyJobsDueTogetherEachGetOneFinalStatus) {
  start_road();
  const size_t jobs = many_jobs();
  std::string err;
  std::vector<uint32_t> ids;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; i++) {
    uint32_t id = schedule({"--schedule", "/SD=01/01/2060 /ST=10:00 /R=O", "--inline", "return tiny"}, &err);
    ASSERT_NE(0u, id) << err;
    ids.push_back(id);
  }
  constexpr size_t kSchedulers = 4;
  double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 10;
  time_t due = (time(nullptr) + time_t(each * double(jobs) / 2) + 20) / 60 * 60 + 60;
  struct tm lt;
  localtime_r(&due, &lt);
  char when[64];
  std::snprintf(when, sizeof when, "/SD=%02d/%02d/%04d /ST=%02d:%02d /R=O", lt.tm_mon + 1, lt.tm_mday,
                lt.tm_year + 1900, lt.tm_hour, lt.tm_min);
  for (uint32_t id : ids)
    ASSERT_EQ(0, console({"modifyjob", std::to_string(id), when}, nullptr, &err)) << err;
  std::vector<std::string> refusals;
  const size_t rest = jobs > ids.size() ? jobs - ids.size() : 0;
  std::vector<uint32_t> more = schedule_side_by_side(
      rest, kSchedulers, {"--schedule", when, "--inline", "return tiny"}, &refusals);
  ids.insert(ids.end(), more.begin(), more.end());
  ASSERT_TRUE(refusals.empty()) << refusals.size() << " refused, the first: " << refusals[0];
  ASSERT_EQ(jobs, ids.size());

  std::set<uint32_t> wanted(ids.begin(), ids.end());
  auto finals = [&] {
    std::map<uint32_t, std::vector<unsigned long>> n;
    for (const Report &r : reports())
      if (wanted.count(uint32_t(r.job_id)) && (r.status & (kDone | kFailed))) n[uint32_t(r.job_id)].push_back(r.status);
    return n;
  };
  double bound = double(std::max<time_t>(due - time(nullptr), 0)) + 600;
  ASSERT_TRUE(zt::eventually(bound, [&] { return finals().size() == jobs; }))
      << finals().size() << " of " << jobs << " final statuses\n" << agent_->err();
  // Everything queued before a later job's end has arrived by then: still one each.
  EXPECT_TRUE(settled_statuses(0).empty());
  auto all = finals();
  for (uint32_t id : ids) {
    ASSERT_EQ(1u, all[id].size()) << "job " << id;
    EXPECT_EQ(kDone | kExpired, all[id][0]) << "job " << id;
  }
}

// A console that takes the agent's report connections and never answers
// holds no caller: while a delivery to it waits out a long time limit,
// another console's calls are answered.
TEST_F(JobRoad, SilentConsoleHoldsNoOtherCaller) {
  add_settings("tolvex.report_timeout = 120\n");
  start_road();
  zt::DeadConsole dead;
  std::string err, out;
  ASSERT_EQ(0, bob({"setuser", "bob", dead.address()}, nullptr, &err)) << err;
  ASSERT_EQ(0, bob({"schedulejob", "--user", account_->name(), "--password-file", password_file_, "--owner", "bob",
                    "--schedule", "/R=I", "--inline", "return for-nobody"},
                   &out, &err))
      << err;
  ASSERT_TRUE(zt::eventually(60, [&] { return dead.accepted() > 0; }));
  // Bob's report is now waiting on the silent console for up to two minutes.
  EXPECT_EQ(0, console({"getagentinfo", "--timeout", "10"}, nullptr, &err)) << err;
  EXPECT_NE(0u, schedule({"--schedule", "/SD=01/01/2060 /ST=10:00 /R=O", "--inline", "return mine"}, &err)) << err;
  EXPECT_EQ(0, console({"getagentinfo", "--timeout", "10"}, nullptr, &err)) << err;
}
