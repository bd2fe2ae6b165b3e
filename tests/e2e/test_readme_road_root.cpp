// The README's road, walked as a newcomer walks it, as root on a fresh home:
// mkhome, a queue-key file, an admitted console, setuser, a SQLite database
// made with zuldbadm and a private PostgreSQL service both monitored (their
// passwords in files), a job and a library-script job under a throw-away
// account, an event whose first occurrence runs a held fixit job and sends
// its trap to a private snmptrapd, snmpwalk through a private snmpd, a staged
// package read with getpackageinfo, a names-file name resolved with
// nnresolve, a second agent refused, and the stop. Each step is bounded; tools that are missing skip
// the road.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_road.h"
#include "console_lines.h"
#include "pg_cluster.h"
#include "snmp_master.h"
#include "test_account.h"
#include "test_env.h"
#include "test_process.h"
#include "skip_missing.h"

namespace {

namespace fs = std::filesystem;

using zt::num_field;
using zt::str_field;

class ReadmeRoad : public zt::AgentRoad {
 protected:
  ReadmeRoad() : AgentRoad("ztrdme", "Rd-Me.Pw4", "ann") {}

  // A secret file of the administrator: its first line, mode 0600.
  std::string secret(const std::string &name, const std::string &text) {
    std::string path = scratch_ / name;
    zt::write_file(path, text + "\n");
    chmod(path.c_str(), 0600);
    return path;
  }
  // Runs a program to its end with the home's environment; its exit code.
  int run(const std::vector<std::string> &argv, std::string *out = nullptr, const std::string &input = "",
          std::map<std::string, std::string> extra = {}) {
    auto e = env();
    for (auto &[k, v] : extra) e[k] = v;
    if (!input.empty()) {
      secret("stdin.txt", input);
      std::vector<std::string> sh = {"/bin/sh", "-c", "exec \"$@\" < " + (scratch_ / "stdin.txt"), "sh"};
      sh.insert(sh.end(), argv.begin(), argv.end());
      zt::Child c(sh, e, scratch_.path());
      int rc = zt::run_to_end(c, 120);
      if (out) *out = c.out() + c.err();
      return rc;
    }
    zt::Child c(argv, e, scratch_.path());
    int rc = zt::run_to_end(c, 120);
    if (out) *out = c.out() + c.err();
    return rc;
  }
  // The first listener line for which match holds, waited for (bounded).
  std::optional<std::string> wait_line(const std::function<bool(const std::string &)> &match, double seconds = 90) {
    std::optional<std::string> found;
    zt::eventually(seconds, [&] {
      std::string text = listener_->out();
      size_t at = 0;
      while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (match(line)) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The final status of a job: done or failed.
  std::optional<std::string> final_status(unsigned long job) {
    return wait_line([&](const std::string &l) {
      return str_field(l, "kind") == "job" && num_field(l, "job_id") == job && (num_field(l, "status") & 3) != 0;
    });
  }
  unsigned long scheduled(const std::vector<std::string> &extra) {
    std::vector<std::string> args{"schedulejob", "--user", account_->name(), "--password-file", password_file_,
                                  "--owner", "ann"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string out, err;
    EXPECT_EQ(0, console(args, &out, &err)) << err;
    return std::strtoul(out.c_str(), nullptr, 10);
  }
};

TEST_F(ReadmeRoad, TheNewcomersRoadWorksEndToEnd) {
  std::string missing = zt::SnmpMaster::missing_tool({"/usr/bin/snmpwalk", "/usr/bin/sqlite3", "/usr/bin/tclsh"});
  if (!missing.empty())
    ZT_SKIP_MISSING() << missing << " is not installed (scripts/setup installs it)";
  zt::PgCluster pg;
  if (!pg.skip_reason().empty()) ZT_SKIP_MISSING() << pg.skip_reason();
  ASSERT_TRUE(pg.ok()) << pg.error();
  const std::string bin = zt::bin_dir() + "/";
  std::string out;

  // A queue key in a file of its own.
  const std::string key = secret("queue.key", "Road-Queue-Key");

  // A SQLite database made with zuldbadm, with a table the event counts.
  const std::string db = home_ + "/database/sales.db";
  ASSERT_EQ(0, run({bin + "zuldbadm", "create", db}, &out)) << out;
  ASSERT_EQ(0, run({bin + "zuldbadm", "user", db, "tolvex", "--password-stdin"}, &out, "Sales-Db.Pw1")) << out;
  ASSERT_EQ(0, run({"/usr/bin/sqlite3", db, "create table t (x); insert into t values (1), (2), (3);"}, &out))
      << out;
  zt::write_file(home_ + "/database/services.map", "sales = sales.db\n");
  const std::string sales_pw = secret("tolvex-sales.pw", "Sales-Db.Pw1");

  // A PostgreSQL service: its database, the dictionary views and the agent's role by zulpgdict.
  ASSERT_EQ("", pg.Sql("CREATE DATABASE roadpg"));
  const std::string admin_pw = secret("pgadmin.pw", zt::PgCluster::kAdminPassword);
  const std::string pg_pw = secret("tolvex-pg.pw", "Pg-Agent.Pw2");
  ASSERT_EQ(0, run({bin + "zulpgdict", "--host", pg.host(), "--port", pg.port(), "--dbname", "roadpg",
                    "--admin-user", zt::PgCluster::kAdmin, "--admin-password-file", admin_pw, "--agent-user",
                    "tolvex", "--agent-password-file", pg_pw},
                   &out))
      << out;
  {
    std::string map = zt::read_file(home_ + "/database/services.map");
    zt::write_file(home_ + "/database/services.map", map + "pgmon = " + pg.Descriptor("roadpg") + "\n");
  }

  // A private SNMP master and trap sink.
  zt::SnmpMaster snmp(scratch_ / "snmp");
  snmp.StartTrapd();
  snmp.StartSnmpd();
  ASSERT_TRUE(zt::eventually(30, [&] { return fs::exists(snmp.socket_path()); })) << snmp.snmpd_log();

  // Both databases monitored, two services so each names its home.
  monitor("snmp.visibleservices = (sales, pgmon)\n"
               "snmp.index.sales = 1\nsnmp.sid.sales = SALES\nsnmp.zulmarhome.sales = " + home_ + "\n"
               "snmp.connect.sales.name = tolvex\nsnmp.connect.sales.password_file = " + sales_pw + "\n"
               "snmp.index.pgmon = 2\nsnmp.sid.pgmon = PGMON\nsnmp.zulmarhome.pgmon = " + home_ + "\n"
               "snmp.connect.pgmon.name = tolvex\nsnmp.connect.pgmon.password_file = " + pg_pw + "\n"
               "snmp.driver = agentx\nsnmp.agentx.socket = " + snmp.socket_path() + "\nsnmp.agentx.ping = 1\n");

  start_agent({"password_file=" + key});
  EXPECT_EQ(std::string::npos, agent_->err().find("QTS-")) << agent_->err();
  listener_ = std::make_unique<zt::Child>(
      std::vector<std::string>{bin + "zulconsole", "listen", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))",
                               "--timeout", "600"},
      env(), scratch_.path());
  std::string where;
  ASSERT_TRUE(zt::eventually(30, [&] {
    std::string e = listener_->err();
    size_t at = e.find("listening on ");
    if (at == std::string::npos || e.find('\n', at) == std::string::npos) return false;
    where = e.substr(at + 13, e.find('\n', at) - at - 13);
    return true;
  })) << listener_->err();
  std::string err;
  ASSERT_EQ(0, console({"setuser", "ann", where}, nullptr, &err)) << err;
  ASSERT_EQ(0, console({"getagentinfo"}, &out, &err)) << err;
  EXPECT_NE(std::string::npos, out.find("\"sid\":\"SALES\"")) << out;
  EXPECT_NE(std::string::npos, out.find("\"sid\":\"PGMON\"")) << out;

  // A job under the throw-away account, beside the monitored databases.
  unsigned long job = scheduled({"--schedule", "/R=I", "--flags", "4", "--inline", "puts [exec id -un]; return {a b c}"});
  ASSERT_NE(0u, job);
  auto done = final_status(job);
  ASSERT_TRUE(done) << listener_->out() << trace_text();
  EXPECT_EQ(10u, num_field(*done, "status")) << *done;
  EXPECT_EQ(account_->name() + "\n", str_field(*done, "output_file")) << *done;

  // A library script job.
  zt::write_file(home_ + "/network/agent/jobs/hello.tcl", "puts \"hello $argv\"\nreturn done\n");
  chmod((home_ + "/network/agent/jobs/hello.tcl").c_str(), 0644);
  job = scheduled({"--schedule", "/R=I", "--script", "hello", "--arg", "road"});
  ASSERT_NE(0u, job);
  done = final_status(job);
  ASSERT_TRUE(done) << listener_->out();
  EXPECT_EQ(10u, num_field(*done, "status")) << *done;
  EXPECT_EQ("hello road\n", str_field(*done, "output_file")) << *done;

  // An event with a held fixit job: the README's rows.tcl, on the SQLite database.
  zt::write_file(home_ + "/network/agent/events/rows.tcl",
                 "proc EvalEvent {} {\n"
                 "    set n [exec sqlite3 -readonly $::zulmsg(zulhome)/database/sales.db \"select "
                 "count(*) from t\"]\n"
                 "    set ::output [list $n]\n"
                 "    expr {$n > [lindex $::argv 0] ? 1 : 0}\n"
                 "}\n");
  unsigned long fixit = scheduled({"--schedule", "/R=I", "--held", "--inline", "return fixed"});
  ASSERT_NE(0u, fixit);
  ASSERT_EQ(0, console({"registerevent", "--owner", "ann", "--event", "rows", "--object", "sales", "--interval",
                        "30", "--fixit-job", std::to_string(fixit), "--flags", "4", "--arg", "1"},
                       &out, &err))
      << err;
  auto occurrence = wait_line([](const std::string &l) {
    return str_field(l, "kind") == "event" && str_field(l, "event_name") == "rows";
  });
  ASSERT_TRUE(occurrence) << listener_->out();
  EXPECT_EQ(1u, num_field(*occurrence, "severity")) << *occurrence;
  EXPECT_EQ("3", str_field(*occurrence, "results")) << *occurrence;
  auto fixed = final_status(fixit);
  ASSERT_TRUE(fixed) << listener_->out();
  EXPECT_EQ(2u, num_field(*fixed, "status") & 3) << *fixed;
  EXPECT_EQ("fixed", str_field(*fixed, "result_text")) << *fixed;
  EXPECT_TRUE(zt::eventually(60, [&] { return snmp.traps().find("1.3.6.1.4.1.62017.12.2.0.2") != std::string::npos; }))
      << snmp.traps();

  // snmpwalk through the private snmpd: the applTable has both databases.
  EXPECT_TRUE(zt::eventually(60, [&] {
    zt::Child walk({"/usr/bin/snmpwalk", "-v2c", "-c", "public", "-On", snmp.peer(), "1.3.6.1.2.1.27.1.1"},
                   snmp.tool_env(), scratch_.path());
    zt::run_to_end(walk, 30);
    out = walk.out();
    return out.find("\"SALES\"") != std::string::npos && out.find("\"PGMON\"") != std::string::npos;
  })) << out << snmp.snmpd_log();

  // A package staged from a medium by the administrator, then read by the console.
  {
    zt::write_file(scratch_ / "stage.tcl", "package require Swmngr\nputs [stagePackage " +
                                               zt::source_dir() + "/tests/fixtures/swmngr/medium zpkg]\n");
    std::map<std::string, std::string> tcl{{"TCLLIBPATH", ZT_SWMNGR_PKG_DIR},
                                           {"ZULMAR_MESSAGES", zt::source_dir() + "/messages"},
                                           {"ASAN_OPTIONS", "detect_leaks=0"}};
    if (*ZT_TCL_PRELOAD) tcl["LD_PRELOAD"] = ZT_TCL_PRELOAD;
    ASSERT_EQ(0, run({"/usr/bin/tclsh", scratch_ / "stage.tcl"}, &out, "", tcl)) << out;
  }
  ASSERT_EQ(0, console({"getpackageinfo", "zpkg"}, &out, &err)) << err;
  EXPECT_EQ(0u, out.find("{\"name\":\"zpkg\",")) << out;

  // A name from the home's names file.
  zt::write_file(home_ + "/xkpnames.zul", "roadagent.house = " + address() + "\n");
  ASSERT_EQ(0, run({bin + "nnresolve", "roadagent.house", "names.directory_path=(XKPNAMES)"}, &out))
      << out;
  EXPECT_NE(std::string::npos, out.find(address())) << out;

  // A second agent on this home is refused at once and changes nothing: the
  // first still serves its consoles and the SNMP master.
  {
    zt::Child second({bin + "zulmaragent", "password_file=" + key}, env(), scratch_.path());
    EXPECT_NE(0, zt::run_to_end(second, 60));
    EXPECT_NE(std::string::npos, second.err().find("is already served by the agent process")) << second.err();
  }
  ASSERT_EQ(0, console({"getagentinfo"}, &out, &err)) << err;
  {
    zt::Child walk({"/usr/bin/snmpwalk", "-v2c", "-c", "public", "-On", snmp.peer(), "1.3.6.1.2.1.27.1.1"},
                   snmp.tool_env(), scratch_.path());
    zt::run_to_end(walk, 30);
    EXPECT_NE(std::string::npos, walk.out().find("\"SALES\"")) << walk.out();
  }

  // The stop.
  agent_->signal(SIGTERM);
  ASSERT_TRUE(agent_->wait(60));
  EXPECT_EQ(0, agent_->exit_code()) << agent_->err();
  agent_.reset();
}

}  // namespace
