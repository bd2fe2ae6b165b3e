// The whole agent with the "agentx" driver: zulmaragent (with its
// communication process) in a home made by scripts/mkhome, two SQLite
// databases serving their own dictionary, a private snmpd as AgentX master on
// a Unix socket and SNMP on 127.0.0.1, and a snmptrapd writing to a file.
// snmpwalk reads the agent's subtrees through the master; each time a
// database goes down, which both agent processes notice, the trap sink gets
// one database-state trap.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent_serving.h"
#include "snmp_master.h"
#include "test_env.h"
#include "test_process.h"
#include "zul_test_home.h"
#include "skip_missing.h"

namespace {

namespace fs = std::filesystem;

const std::vector<ZulTestHome::User> kUsers = {{"tolvex", "kelvor", 0},
                                               {"internal", "gannet-pw", 1}};

// How often text holds what.
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class AgentWithAgentx : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = zt::SnmpMaster::missing_tool({"/usr/bin/snmpwalk"});
    if (!missing.empty())
      ZT_SKIP_MISSING() << missing << " is not installed (scripts/setup installs it)";
    snmp_ = std::make_unique<zt::SnmpMaster>(scratch_.path());
    snmp_->StartTrapd();
    snmp_->StartSnmpd();
    ASSERT_TRUE(snmp_->trapd()->started() && snmp_->snmpd()->started());

    home_.AddDatabase("sales", {"repcat.sql", "repsites.sql"}, kUsers);
    test_db_ = home_.AddDatabase("test", {}, kUsers);
    ASSERT_NO_FATAL_FAILURE(lay_out(home_.home(), zt::loopback_port_pair()));
    zt::write_file(scratch_ / "key", "QueueKey-123\n");
    agent_ = start_agent(home_.home());
    ASSERT_TRUE(agent_->started());
  }

  // Lays out home with mkhome (consoles at port) and the parameters of an
  // agent serving its two databases to the test's master.
  void lay_out(const std::string &home, int port) {
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home, "--port", std::to_string(port)}, {},
                 scratch_.path());
    ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
    // mkhome's parameters without the lines set here.
    const std::string file = home + "/network/admin/snmp.zul";
    std::string params;
    std::istringstream made(zt::read_file(file));
    for (std::string line; std::getline(made, line);)
      if (line.rfind("snmp.visibleservices", 0) != 0 && line.rfind("tolvex.polltime", 0) != 0)
        params += line + "\n";
    zt::write_file(file, params +
                             "snmp.visibleservices = (sales, test)\n"
                             "snmp.index.sales = 1\nsnmp.index.test = 2\n"
                             "snmp.sid.sales = SALES\nsnmp.sid.test = TEST\n"
                             "snmp.zulmarhome.sales = " +
                             home +
                             "\n"
                             "snmp.zulmarhome.test = " +
                             home +
                             "\n"
                             "snmp.driver = agentx\n"
                             "snmp.agentx.socket = " +
                             snmp_->socket_path() +
                             "\n"
                             "snmp.agentx.ping = 1\n"
                             "tolvex.polltime = 1\n");
  }

  // zulmaragent on home, tracing at level 6.
  std::unique_ptr<zt::Child> start_agent(const std::string &home) {
    return std::make_unique<zt::Child>(
        std::vector<std::string>{zt::bin_dir() + "/zulmaragent",
                                 "password_file=" + (scratch_ / "key"), "qta.trace_level=6"},
        std::map<std::string, std::string>{{"ZULMAR_HOME", home},
                                           {"XKP_ADMIN", ""},
                                           {"ZULMAR_MESSAGES", ""},
                                           {"NOTIFY_SOCKET", ""}},
        scratch_.path());
  }

  void TearDown() override {
    if (agent_) {
      agent_->signal(SIGTERM);
      EXPECT_TRUE(agent_->wait(30));
      EXPECT_EQ(0, agent_->exit_code()) << agent_->err();
    }
  }

  std::string param_file() const { return home_.home() + "/network/admin/snmp.zul"; }
  std::string traces() const {
    std::string all;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(home_.home() + "/network/trace", ec))
      all += zt::read_file(e.path().string());
    return all;
  }
  std::string traps() const { return snmp_->traps(); }
  // snmpwalk of root through the master: "OID value" lines.
  std::map<std::string, std::string> Walk(const std::string &root) {
    zt::Child c({"/usr/bin/snmpwalk", "-v2c", "-c", "public", "-r", "0", "-t", "5", "-On", "-Oq",
                 "-Oe", "-Cc", snmp_->peer(), root},
                snmp_->tool_env(), scratch_.path());
    zt::run_to_end(c);
    last_err_ = c.err();
    std::map<std::string, std::string> out;
    std::istringstream in(c.out());
    std::string line;
    while (std::getline(in, line)) {
      size_t sp = line.find(' ');
      if (sp == std::string::npos || line.find("No more variables") != std::string::npos) continue;
      out[line.substr(line[0] == '.' ? 1 : 0, sp - (line[0] == '.' ? 1 : 0))] = line.substr(sp + 1);
    }
    return out;
  }

  zt::ScopedEnv admin_{"XKP_ADMIN", std::nullopt};
  zt::TempDir scratch_;
  ZulTestHome home_;
  std::unique_ptr<zt::SnmpMaster> snmp_;
  std::string test_db_, last_err_;
  std::unique_ptr<zt::Child> agent_;
};

TEST_F(AgentWithAgentx, SnmpwalkReadsTheRunningAgentAndEachChangeIsOneTrap) {
  const std::string appl = "1.3.6.1.2.1.27.1.1";
  std::map<std::string, std::string> walked;
  ASSERT_TRUE(zt::eventually(60,
                             [&] {
                               walked = Walk(appl);
                               return walked.count(appl + ".2.1") && walked.count(appl + ".2.2");
                             }))
      << "the agent never answered through the master: " << last_err_ << "\n"
      << agent_->err() << snmp_->snmpd_log();
  EXPECT_EQ("\"SALES\"", walked[appl + ".2.1"]);
  EXPECT_EQ("\"TEST\"", walked[appl + ".2.2"]);
  EXPECT_EQ("1", walked[appl + ".6.1"]) << "operational status up";
  auto db = Walk("1.3.6.1.2.1.39.1.1.1");
  EXPECT_EQ("\"sales\"", db["1.3.6.1.2.1.39.1.1.1.4.1"]) << last_err_;
  EXPECT_EQ("\"test\"", db["1.3.6.1.2.1.39.1.1.1.4.2"]);
  auto stats = Walk("1.3.6.1.4.1.62017.4.1.1.1");
  EXPECT_TRUE(stats.count("1.3.6.1.4.1.62017.4.1.1.1.23.1")) << "user commits of sales";
  EXPECT_FALSE(stats.count("1.3.6.1.4.1.62017.4.1.1.1.1.1"))
      << "SQLite counts no consistent changes";
  auto groups = Walk("1.3.6.1.4.1.62017.4.3.2.1");
  EXPECT_EQ("\"SALES\"", groups["1.3.6.1.4.1.62017.4.3.2.1.2.1.1"]) << last_err_;

  // Two changes of state, each seen by both processes, give two traps. The
  // communication process answers the walks while the work process may still
  // be starting: both must have logged on to test before its state changes.
  ASSERT_TRUE(zt::eventually(60, [&] { return count(traces(), "qtadbcon: test is up") == 2; }))
      << traces();
  const std::string lost = "test: connection lost, down";
  const std::string back = "test is up again";
  const std::string state_trap = "1.3.6.1.2.1.39.1.9.1.1.2.2 = INTEGER: 5";
  for (size_t change = 1; change <= 2; change++) {
    SCOPED_TRACE("change " + std::to_string(change));
    ASSERT_EQ(0, zuldb_WriteState(test_db_.c_str(), ZUL_STATE_DOWN, 0));
    EXPECT_TRUE(zt::eventually(60, [&] { return count(traces(), lost) == 2 * change; }))
        << "the work and the communication process both notice it\n"
        << traces();
    EXPECT_TRUE(zt::eventually(60, [&] { return count(traps(), state_trap) >= change; }))
        << traps();
    ASSERT_EQ(0, zuldb_WriteState(test_db_.c_str(), ZUL_STATE_OPEN, 0));
    EXPECT_TRUE(zt::eventually(60, [&] { return count(traces(), back) == 2 * change; }))
        << traces();
  }
  EXPECT_EQ(2u, count(traps(), state_trap)) << traps();
}

}  // namespace

namespace {

// A second agent on the home never reaches the master: it is refused before it
// registers anything, and the running agent's subtrees still answer after it ended.
TEST_F(AgentWithAgentx, ASecondAgentLeavesTheRunningAgentsRegistrationsAlone) {
  const std::string appl = "1.3.6.1.2.1.27.1.1";
  ASSERT_TRUE(zt::eventually(60, [&] { return Walk(appl).count(appl + ".2.1") > 0; }))
      << last_err_ << "\n"
      << agent_->err() << snmp_->snmpd_log();
  zt::Child second({zt::bin_dir() + "/zulmaragent", "password_file=" + (scratch_ / "key")},
                   {{"ZULMAR_HOME", home_.home()},
                    {"XKP_ADMIN", ""},
                    {"ZULMAR_MESSAGES", ""},
                    {"NOTIFY_SOCKET", ""}},
                   scratch_.path());
  EXPECT_EQ(1, zt::run_to_end(second, 30));
  EXPECT_NE(std::string::npos, second.err().find("already served by the agent process " +
                                                 std::to_string(agent_->pid())))
      << second.err();
  // Every subtree still answers.
  for (const char *root :
       {"1.3.6.1.2.1.27.1.1", "1.3.6.1.2.1.39.1.1.1", "1.3.6.1.4.1.62017.4.1.1.1"}) {
    auto walked = Walk(root);
    EXPECT_FALSE(walked.empty()) << root << ": " << last_err_;
    for (const auto &[name, value] : walked)
      EXPECT_EQ(std::string::npos, value.find("No Such")) << name << " " << value;
  }
}

// An agent of another home on the same master: the master refuses its
// registrations of the subtrees the running agent holds, and when it stops
// it leaves the running agent's registrations alone.
TEST_F(AgentWithAgentx, AnAgentOfAnotherHomeLeavesTheRunningAgentsRegistrationsAlone) {
  const std::string appl = "1.3.6.1.2.1.27.1.1";
  ASSERT_TRUE(zt::eventually(60, [&] { return Walk(appl).count(appl + ".2.1") > 0; }))
      << last_err_ << "\n"
      << agent_->err() << snmp_->snmpd_log();
  // A home of its own (which names itself in ZULMAR_HOME: this test's stays).
  auto other = std::make_unique<ZulTestHome>();
  setenv("ZULMAR_HOME", home_.home().c_str(), 1);
  other->AddDatabase("sales", {}, kUsers);
  other->AddDatabase("test", {}, kUsers);
  const int port = zt::loopback_port_pair();
  ASSERT_NO_FATAL_FAILURE(lay_out(other->home(), port));
  auto second = start_agent(other->home());
  ASSERT_TRUE(second->started());
  // Serving: it has registered (or been refused) by then.
  EXPECT_EQ("", zt::agent_serving({zt::agent_addresses(port)[0]}, nullptr, 60)) << second->err();
  second->signal(SIGTERM);
  EXPECT_TRUE(second->wait(30));
  EXPECT_EQ(0, second->exit_code()) << second->err();
  // Every subtree still answers, from the running agent.
  for (const char *root :
       {"1.3.6.1.2.1.27.1.1", "1.3.6.1.2.1.39.1.1.1", "1.3.6.1.4.1.62017.4.1.1.1"}) {
    auto walked = Walk(root);
    EXPECT_FALSE(walked.empty()) << root << ": " << last_err_ << snmp_->snmpd_log();
    for (const auto &[name, value] : walked)
      EXPECT_EQ(std::string::npos, value.find("No Such")) << name << " " << value;
  }
}

}  // namespace
