// zulmaragent with a monitored database in a temporary home: the first logon
// at start-up, a refused logon failing the start-up with the password masked,
// and a database that is down at start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_env.h"
#include "test_process.h"
#include "zul_test_home.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a new home: SetUp builds the database and the parameter file in it and keeps that
// file's text in original_. Monitor() then writes the file again with a test's own settings, which
// has to happen before the agent is started as a child process with argv() and env(). From there
// the tests watch the agent from outside, through its trace files, its output and its exit code.
const std::vector<ZulTestHome::User> kUsers = {{"tolvex", "kelvor", 0},
                                               {"watcher", "Watch-PW-77", 0}};

class AgentWithDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = home_.AddDatabase("orcl", {"catalogue.sql", "repcat.sql"}, kUsers);
    // Ports of its own: other agents run at the same time.
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home_.home(), "--port", std::to_string(zt::loopback_port_pair())},
                 {},
                 scratch_.path());
    ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
    // Kept from the finished mkhome run, so that Monitor() can start from it each time.
    original_ = zt::read_file(param_file());
    zt::write_file(scratch_ / "key", "QueueKey-123\n");
    // The key file is readable and writable by its owner only.
    chmod((scratch_ / "key").c_str(), 0600);
  }

  std::string param_file() const { return home_.home() + "/network/admin/snmp.zul"; }
  // snmp.zul as mkhome wrote it, without its empty service list, then text.
  void Monitor(const std::string &text) {
    // Building on original_ rather than on the current file keeps one case's settings out of the
    // next.
    std::string base = original_;
    size_t at = base.find("snmp.visibleservices = ()\n");
    if (at != std::string::npos) base.erase(at, std::string("snmp.visibleservices = ()\n").size());
    zt::write_file(param_file(), base + "snmp.index.orcl = 1\nsnmp.sid.orcl = ORCL\n" + text);
  }
  std::map<std::string, std::string> env() const {
    return {{"ZULMAR_HOME", home_.home()}, {"XKP_ADMIN", ""}, {"ZULMAR_MESSAGES", ""},
            {"NOTIFY_SOCKET", ""}};
  }
  std::vector<std::string> argv() const {
    return {zt::bin_dir() + "/zulmaragent", "password_file=" + (scratch_ / "key"),
            "qta.trace_level=6"};
  }
  std::string trace_text() const {
    std::string all;
    // With an error code, a trace directory that does not exist yet gives an empty text instead of
    // an exception, so the tests can poll before the agent has written anything.
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(home_.home() + "/network/trace", ec))
      all += zt::read_file(e.path().string());
    return all;
  }

  ZulTestHome home_;
  zt::TempDir scratch_;
  std::string db_, original_;
};

TEST_F(AgentWithDatabase, StartsWithTheDatabaseLoggedOn) {
  Monitor("snmp.visibleservices = (orcl)\n"
          "snmp.connect.orcl.name = watcher\nsnmp.connect.orcl.password = Watch-PW-77\n");
  zt::Child agent(argv(), env(), scratch_.path());
  ASSERT_TRUE(zt::eventually(30, [&] {
    return trace_text().find("work process") != std::string::npos;
  })) << agent.err();
  // Read once, without waiting: the logon line has to be in the trace by the time "work process"
  // is.
  std::string trace = trace_text();
  EXPECT_NE(trace.find("orcl is up, character set WE8ISO8859P1, replication 1"),
            std::string::npos)
      << trace;
  agent.signal(SIGTERM);
  ASSERT_TRUE(agent.wait(30));
  EXPECT_EQ(0, agent.exit_code()) << agent.err();
  // Searched after the agent has ended, so that its last output is covered too.
  for (const std::string &where : {trace_text(), agent.err(), agent.out()})
    EXPECT_EQ(where.find("Watch-PW-77"), std::string::npos) << where;
}

TEST_F(AgentWithDatabase, StartUpOutcomesOfTheFirstLogon) {
  // starts picks the checks: true waits for expect in the trace, then wants exit code 0 after
  // SIGTERM; false wants the agent to end by itself with another code and expect in standard
  // error. The first case gives a password but no name, and the text it expects shows the logon
  // was tried as tolvex.
  struct Case {
    const char *name;
    std::string params;
    bool down;           // the instance is down before the start
    bool starts;
    const char *expect;  // in standard error or the trace
  } cases[] = {
      {"refused password",
       "snmp.visibleservices = (orcl)\nsnmp.connect.orcl.password = Not-The-PW-9\n", false,
       false,
       "tolvex/********@orcl"},
      {"two databases, one without home",
       "snmp.visibleservices = (orcl, test)\nsnmp.index.test = 2\nsnmp.sid.test = T\n"
       "snmp.zulmarhome.orcl = /h\n",
       false, false, "snmp.zulmarhome.test"},
      {"database down", "snmp.visibleservices = (orcl)\n", true, true, "orcl is not available"},
  };
  // The cases share one home and its trace directory is not emptied between them, so an expect
  // looked for in the trace must be a text that no earlier case leaves there.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Monitor(c.params);
    // Written for every case before its agent starts, so a state left by the case before does not
    // carry over.
    ASSERT_EQ(0, zuldb_WriteState(db_.c_str(), c.down ? ZUL_STATE_DOWN : ZUL_STATE_OPEN, 0));
    zt::Child agent(argv(), env(), scratch_.path());
    if (c.starts) {
      ASSERT_TRUE(zt::eventually(30, [&] {
        return trace_text().find(c.expect) != std::string::npos;
      })) << agent.err();
      agent.signal(SIGTERM);
      ASSERT_TRUE(agent.wait(30));
      EXPECT_EQ(0, agent.exit_code()) << agent.err();
    } else {
      int code = zt::run_to_end(agent, 30);
      EXPECT_NE(0, code);
      // A nonzero code alone would also accept -1, which here means the agent was still running
      // after the time limit.
      EXPECT_NE(-1, code) << "did not end";
      EXPECT_NE(agent.err().find(c.expect), std::string::npos) << agent.err();
    }
    EXPECT_EQ(agent.err().find("Not-The-PW-9"), std::string::npos) << agent.err();
    EXPECT_EQ(trace_text().find("Not-The-PW-9"), std::string::npos);
  }
}

}  // namespace
