// Threats against a real agent running as root, from admitted consoles of
// unprivileged users and from the jobs they schedule: code planted through
// PutFile for the agent to run as root, library scripts squatted for other
// consoles' jobs, files one console puts read or replaced by another, event
// scripts from a console that is not an administrator's, a job's events
// reaching another owner, and the ipc socket that must admit the console
// group and nobody else.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent_road.h"
#include "console_lines.h"
#include "test_account.h"
#include "test_env.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using zt::num_field;
using zt::str_field;

constexpr unsigned long kFailed = 1, kDone = 2;

class RootThreats : public zt::AgentRoad {
 protected:
  RootThreats() : AgentRoad("ztthr", "Thr3at-Pw.9", "ann") {}

  // Admits another console (as the administrator does) and gives its environment.
  std::map<std::string, std::string> admit(const std::string &name, bool admin) {
    std::string key = scratch_ / (name + ".key");
    std::vector<std::string> argv{zt::bin_dir() + "/zulconsole", "admit", name, "--key-file", key};
    if (admin) argv.push_back("--admin");
    zt::Child c(argv, env(), scratch_.path());
    EXPECT_EQ(0, zt::run_to_end(c)) << c.err();
    std::map<std::string, std::string> e = env();
    e["ZULMAR_CONSOLE"] = name;
    e["ZULMAR_CONSOLE_KEY"] = key;
    return e;
  }
  // zulconsole with an environment of its own (under account uid and group gid when given); exit code,
  // output in *out and errors in *err.
  int console_as(const std::map<std::string, std::string> &e, const std::vector<std::string> &args,
                 std::string *out = nullptr, std::string *err = nullptr, const std::string &uid = "",
                 const std::string &gid = "") {
    std::vector<std::string> argv;
    if (!uid.empty())
      argv = {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + gid, "--clear-groups", "--"};
    argv.push_back(zt::bin_dir() + "/zulconsole");
    argv.insert(argv.end(), args.begin(), args.end());
    zt::Child c(argv, e, scratch_.path());
    int rc = zt::run_to_end(c, 90);
    if (out) *out = c.out();
    if (err) *err = c.err();
    return rc;
  }
  std::string agent_dir() const { return home_ + "/network/agent"; }
  // Waits (bounded) for the listener's report of the job's end; "" when none came.
  std::string final_report(uint32_t job) {
    std::string done;
    zt::eventually(90, [&] {
      for (const std::string &l : zt::lines_of_kind(listener_->out(), "job"))
        if (num_field(l, "job_id") == job && (num_field(l, "status") & (kDone | kFailed))) done = l;
      return !done.empty();
    });
    return done;
  }
  // A local file whose script leaves a mark when something runs it.
  std::string planted(const std::string &mark) {
    std::string file = scratch_ / "planted.tcl";
    zt::write_file(file, "catch {exec /usr/bin/touch " + mark + "}\n"
                         "proc EvalEvent {} { return 0 }\n");
    return file;
  }
};

// A plain console's PutFile never reaches a file the agent runs as root:
// package.tcl (which getpackageinfo sources), tcl/, mibs/, events/; nor the
// instance lock or the pid file; nor a name that forges a trace line.
TEST_F(RootThreats, PutFilePlantsNothingTheAgentRuns) {
  start_agent();
  std::string mark = scratch_ / "ran-as-root";
  std::string evil = planted(mark);
  fs::create_directories(agent_dir() + "/mibs");
  struct Case {
    std::string remote;
  } cases[] = {{"package.tcl"},     {"tcl/zulinit.tcl"}, {"tcl/mcinit.tcl"},
               {"mibs/ZULMAR.mib"}, {"events/evil.tcl"}, {"jout7_1"},
               {"zulmaragent.lck"}, {"zulmaragent.pid"}, {"forged\nqtaxhpf_PutFile: put ok"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.remote);
    std::string before = zt::read_file(agent_dir() + "/" + c.remote);
    std::string err;
    EXPECT_EQ(1, console({"putfile", evil, c.remote}, nullptr, &err));
    EXPECT_NE(std::string::npos, err.find("32770")) << err;
    EXPECT_EQ(before, zt::read_file(agent_dir() + "/" + c.remote));
  }
  std::string out, err;
  console({"getpackageinfo"}, &out, &err);
  EXPECT_FALSE(fs::exists(mark)) << "a planted script ran";
  EXPECT_EQ(std::string::npos, trace_text().find("\nqtaxhpf_PutFile: put ok")) << "a forged trace line";
}

// Library scripts run under the account of whichever console's job names
// them: a plain console can neither put one nor put over one, so no console
// runs its code under another's account; the administrator's console puts
// them, readable by the jobs' accounts, and a plain console's job runs them.
TEST_F(RootThreats, LibraryScriptsComeOnlyFromAdministratorsConsoles) {
  start_agent();
  auto boss = admit("boss", true);
  auto eve = admit("eve", false);
  std::string mark = scratch_ / "eve-ran";
  zt::write_file(scratch_ / "eve.tcl", "exec /usr/bin/touch " + mark + "\nreturn eve\n");
  zt::write_file(scratch_ / "lib.tcl", "return [exec id -un]\n");
  std::string out, err;
  EXPECT_EQ(1,
            console_as(eve, {"putfile", scratch_ / "eve.tcl", "jobs/report.tcl"}, nullptr, &err));
  EXPECT_NE(std::string::npos, err.find("32770")) << err;
  ASSERT_EQ(0,
            console_as(boss, {"putfile", scratch_ / "lib.tcl", "jobs/report.tcl"}, nullptr, &err))
      << err;
  EXPECT_EQ(1,
            console_as(eve, {"putfile", scratch_ / "eve.tcl", "jobs/report.tcl"}, nullptr, &err));
  EXPECT_NE(std::string::npos, err.find("32770")) << err;
  struct stat st{};
  ASSERT_EQ(0, stat((agent_dir() + "/jobs/report.tcl").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
  std::string where = start_listener("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
  ASSERT_FALSE(where.empty());
  ASSERT_EQ(0, console({"setuser", "ann", where}, nullptr, &err)) << err;
  ASSERT_EQ(0,
            console({"schedulejob", "--user", account_->name(), "--password-file", password_file_,
                     "--owner", "ann", "--schedule", "/R=I", "--script", "report"},
                    &out, &err))
      << err;
  uint32_t job = uint32_t(std::strtoul(out.c_str(), nullptr, 10));
  std::string done = final_report(job);
  ASSERT_NE("", done) << listener_->out();
  EXPECT_TRUE(num_field(done, "status") & kDone) << str_field(done, "error_text");
  EXPECT_EQ(account_->name(), str_field(done, "result_text"));
  EXPECT_FALSE(fs::exists(mark)) << "a plain console's code ran as another account";
}

// The files a console puts outside the library folders are its own: another
// console can neither fetch nor replace them; the administrator's event
// scripts are fetched by administrators' consoles only.
TEST_F(RootThreats, AConsolesFilesAreItsOwn) {
  start_agent();
  auto boss = admit("boss", true);
  auto eve = admit("eve", false);
  fs::create_directories(agent_dir() + "/data");
  zt::write_file(scratch_ / "secret", "ann's secret\n");
  zt::write_file(scratch_ / "event.tcl", "proc EvalEvent {} { return 0 }\n");
  std::string err;
  for (const char *name : {"notes.txt", "data/notes.txt"})
    ASSERT_EQ(0, console({"putfile", scratch_ / "secret", name}, nullptr, &err)) << err;
  ASSERT_EQ(
      0, console_as(boss, {"putfile", scratch_ / "event.tcl", "events/watch.tcl"}, nullptr, &err))
      << err;
  std::string got = scratch_ / "got";
  for (const char *name : {"notes.txt", "data/notes.txt", "events/watch.tcl"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(1, console_as(eve, {"getfile", name, got}, nullptr, &err));
    EXPECT_NE(std::string::npos, err.find("32770")) << err;
    EXPECT_FALSE(fs::exists(got));
  }
  for (const char *name : {"notes.txt", "data/notes.txt"}) {
    EXPECT_EQ(1, console_as(eve, {"putfile", planted(scratch_ / "mark"), name}, nullptr, &err))
        << name;
    EXPECT_EQ("ann's secret\n", zt::read_file(agent_dir() + "/" + name));
  }
  EXPECT_EQ(0, console({"getfile", "data/notes.txt", got}, nullptr, &err)) << err;
  EXPECT_EQ("ann's secret\n", zt::read_file(got));
  EXPECT_EQ(0, console_as(boss, {"getfile", "events/watch.tcl", scratch_ / "event"}, nullptr, &err))
      << err;
}

// Event scripts, which the agent evaluates as itself, come only from an
// administrator's console; a plain console cannot put or replace one.
TEST_F(RootThreats, OnlyAnAdministratorsConsolePutsEventScripts) {
  start_agent();
  auto boss = admit("boss", true);
  auto eve = admit("eve", false);
  std::string script = scratch_ / "ev.tcl";
  zt::write_file(script, "proc EvalEvent {} { return 0 }\n");
  std::string err;
  EXPECT_EQ(1, console_as(eve, {"putfile", script, "events/watch.tcl"}, nullptr, &err));
  EXPECT_NE(std::string::npos, err.find("32770")) << err;
  EXPECT_FALSE(fs::exists(agent_dir() + "/events/watch.tcl"));
  EXPECT_EQ(0, console_as(boss, {"putfile", script, "events/watch.tcl"}, nullptr, &err)) << err;
  EXPECT_TRUE(fs::exists(agent_dir() + "/events/watch.tcl"));
  EXPECT_EQ(1, console_as(eve, {"putfile", planted(scratch_ / "mark"), "events/watch.tcl"}, nullptr, &err));
  EXPECT_EQ("proc EvalEvent {} { return 0 }\n", zt::read_file(agent_dir() + "/events/watch.tcl"));
}

// A job's own event (zulreportevent) reaches the "*" registration of the
// job's owner, never another owner's.
TEST_F(RootThreats, AJobsEventsReachOnlyItsOwner) {
  start_agent();
  auto bob = admit("bob", false);
  std::string ann_at = start_listener("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
  ASSERT_FALSE(ann_at.empty());
  std::unique_ptr<zt::Child> ann_listener = std::move(listener_);
  std::string bob_at = start_listener("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
  ASSERT_FALSE(bob_at.empty());
  std::string out, err;
  ASSERT_EQ(0, console({"setuser", "ann", ann_at}, nullptr, &err)) << err;
  ASSERT_EQ(0, console_as(bob, {"setuser", "bob", bob_at}, nullptr, &err)) << err;
  ASSERT_EQ(0, console({"registerevent", "--owner", "ann", "--event", "*", "--object", "sales", "--interval", "0"},
                       &out, &err))
      << err;
  ASSERT_EQ(0, console_as(bob, {"registerevent", "--owner", "bob", "--event", "*", "--object", "sales",
                                "--interval", "0"},
                          &out, &err))
      << err;
  // Each owner's job reports an event of its own.
  for (const auto &[owner, e] : std::vector<std::pair<std::string, std::map<std::string, std::string>>>{
           {"ann", env()}, {"bob", bob}}) {
    ASSERT_EQ(0, console_as(e, {"schedulejob", "--user", account_->name(), "--password-file", password_file_,
                                "--owner", owner, "--schedule", "/R=I", "--inline",
                                "zulreportevent /acme/from/" + owner + "/low sales 3 {sent by " + owner + "} {}"},
                            &out, &err))
        << err;
  }
  auto events_at = [](zt::Child &l, const std::string &name) {
    size_t n = 0;
    for (const std::string &line : zt::lines_of_kind(l.out(), "event")) n += str_field(line, "event_name") == name;
    return n;
  };
  // Both jobs end; each reported its event before it ended.
  ASSERT_TRUE(zt::eventually(90, [&] {
    size_t done = 0;
    for (zt::Child *l : {ann_listener.get(), listener_.get()})
      for (const std::string &line : zt::lines_of_kind(l->out(), "job"))
        done += (num_field(line, "status") & (kDone | kFailed)) != 0;
    return done >= 2;
  })) << ann_listener->out() << listener_->out();
  ASSERT_TRUE(zt::eventually(60, [&] {
    return events_at(*ann_listener, "/acme/from/ann/low") && events_at(*listener_, "/acme/from/bob/low");
  })) << ann_listener->out() << listener_->out();
  EXPECT_EQ(0u, events_at(*ann_listener, "/acme/from/bob/low")) << ann_listener->out();
  EXPECT_EQ(0u, events_at(*listener_, "/acme/from/ann/low")) << listener_->out();
  ann_listener->signal(SIGTERM);
  ann_listener->wait(20);
}

// An input path a console names is never looked at with root's rights: a
// file only root may read and a path that does not exist are answered
// alike, so no console learns what exists where its account cannot look;
// the job, under its account, cannot read the first.
TEST_F(RootThreats, InputPathsAreNotProbedAsRoot) {
  start_agent();
  std::string where = start_listener("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
  ASSERT_FALSE(where.empty());
  std::string out, err;
  ASSERT_EQ(0, console({"setuser", "ann", where}, nullptr, &err)) << err;
  std::string secret_dir = scratch_ / "root-only";
  fs::create_directories(secret_dir);
  chmod(secret_dir.c_str(), 0700);
  zt::write_file(secret_dir + "/secret", "root's\n");
  std::vector<uint32_t> jobs;
  for (const std::string &input : {secret_dir + "/secret", secret_dir + "/missing"}) {
    SCOPED_TRACE(input);
    ASSERT_EQ(0, console({"schedulejob", "--user", account_->name(), "--password-file", password_file_, "--owner",
                          "ann", "--schedule", "/R=I", "--input", input, "--inline",
                          "set f [open [lindex $zulmsg(zulinput) 0]]; return [read $f]"},
                         &out, &err))
        << err;
    jobs.push_back(uint32_t(std::strtoul(out.c_str(), nullptr, 10)));
  }
  for (uint32_t job : jobs) {
    std::string done = final_report(job);
    ASSERT_NE("", done) << listener_->out();
    EXPECT_TRUE(num_field(done, "status") & kFailed) << done;
    EXPECT_EQ(std::string::npos, done.find("root's")) << done;
  }
}

// The agent's ipc socket admits the members of tolvex.console_group through
// the kernel's check, as the agent's own rules do, and nobody else: a
// member's console is answered over a real ipc connection, a stranger's
// connection is refused before the agent hears of it.
TEST_F(RootThreats, TheIpcSocketAdmitsTheConsoleGroupOnly) {
  const std::string group = "ztcg" + std::to_string(getpid() % 1000000);
  zt::run_command({"/usr/sbin/groupdel", group});
  ASSERT_EQ(0, zt::run_command({"/usr/sbin/groupadd", group}));
  struct GroupGone {
    std::string name;
    ~GroupGone() { zt::run_command({"/usr/sbin/groupdel", name}); }
  } gone{group};
  struct group *gr = getgrnam(group.c_str());
  ASSERT_NE(nullptr, gr);
  const gid_t gid = gr->gr_gid;
  const std::string key = "ztthr" + std::to_string(getpid() % 1000000);
  const std::string ipc = "(ADDRESS=(PROTOCOL=ipc)(KEY=" + key + "))";
  ASSERT_NO_FATAL_FAILURE(set_agent_address(ipc, "tolvex.console_group = " + group + "\n"));
  // The agent's ipc directory: one every account can pass through to it.
  zt::ScopedEnv ipc_dir{"ZULMAR_IPC_DIR", home_ + "/ipc"};
  // Started here: the consoles' side listens on the ipc address, not on the road's tcp port.
  agent_ = std::make_unique<zt::Child>(
      std::vector<std::string>{zt::bin_dir() + "/zulmaragent", "tolvex.polltime=2", "qta.trace_level=6"}, env(),
      scratch_.path());
  ASSERT_TRUE(agent_->started());
  ASSERT_TRUE(zt::eventually(60, [&] {
    return console_as(env(), {"--agent", ipc, "--timeout", "5", "getagentinfo"}) == 0;
  })) << agent_->err();
  struct stat st{};
  ASSERT_EQ(0, stat((home_ + "/ipc/" + key).c_str(), &st));
  EXPECT_EQ(0660u, st.st_mode & 07777);
  EXPECT_EQ(gid, st.st_gid);
  struct Case {
    const char *who;
    gid_t gid;
    int rc;
  } cases[] = {{"a member of the console group", gid, 0}, {"a stranger", 65534, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.who);
    std::map<std::string, std::string> e = env();
    e["ZULMAR_CONSOLE"] = "";
    e["ZULMAR_CONSOLE_KEY"] = "";
    std::string out, err;
    int rc = console_as(e, {"--agent", ipc, "--timeout", "10", "getagentinfo"}, &out, &err, "65534",
                        std::to_string(c.gid));
    EXPECT_EQ(c.rc, rc) << out << err;
    if (c.rc == 0) {
      EXPECT_NE(std::string::npos, out.find('{')) << out;
    }
  }
}

}  // namespace
