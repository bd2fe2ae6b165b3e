// Monitoring a PostgreSQL database on a private cluster: the poll sees the
// server stopped (down, with the database-state trap) and started again (up,
// no trap); and the real zulmaragent does the same from its start-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_context.h"
#include "agent_trace.h"
#include "mib_cache.h"
#include "monitored_db.h"
#include "pg_cluster.h"
#include "subagent_service.h"
#include "test_env.h"
#include "test_process.h"
#include "wlnt.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"

namespace {

namespace fs = std::filesystem;

// Both tests take a database through the same course, up, stopped and started again, by stopping
// and starting the private server under it. The first calls the agent's functions in this process,
// so each poll happens exactly when the test asks for it and traps land in g_traps through a
// replaced driver entry. The second runs the real program, which polls by itself, and follows it
// through its trace. Monitoring() gives both the same database settings.
const std::vector<ZulTestHome::User> kUsers = {{"watcher", "Watch-PG-77", 0}};

struct Trap {
  int slot, specific, value;
  std::string enterprise;
};
// capture_trap has no argument that leads to the fixture, so the traps are gathered in a global
// that SetUp empties for each test.
std::vector<Trap> g_traps;

void capture_trap(SubagentService *, int slot, const char *enterprise, int specific, int count,
                  void *varbinds) {
  // Only the first varbind's value is kept; a trap without varbinds is recorded with value 0.
  int value = count > 0 && varbinds ? static_cast<TrapVarbind *>(varbinds)->value : 0;
  // A std::string cannot be made from a null pointer, so a null enterprise is stored as an empty
  // text.
  g_traps.push_back({slot, specific, value, enterprise ? enterprise : ""});
}

class MonitoredPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    g_traps.clear();
    // Asked before ok(), so that a cluster with a reason to skip gives a skipped test and not a
    // failed one.
    if (!pg_.skip_reason().empty()) GTEST_SKIP() << pg_.skip_reason();
    ASSERT_TRUE(pg_.ok()) << pg_.error();
    zt::AddPgDatabase(pg_, home_.home(), "pgmon", "pgmon", {"staff.pg.sql"}, kUsers);
  }
  static std::string Monitoring() {
    return "snmp.visibleservices = (pgmon)\nsnmp.index.pgmon = 4\nsnmp.sid.pgmon = PGMON\n"
           "snmp.connect.pgmon.name = watcher\nsnmp.connect.pgmon.password = Watch-PG-77\n";
  }
  std::string trace_text() const {
    std::string all;
    // The error code makes a missing trace directory read as empty text, which lets traced() poll
    // from the moment the agent is started.
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(home_.home() + "/network/trace", ec))
      all += zt::read_file(e.path().string());
    return all;
  }

  zt::PgCluster pg_;
  ZulTestHome home_;
};

TEST_F(MonitoredPostgres, PollSeesTheServerStopWithItsTrapAndStartAgain) {
  zt::ScopedEnv admin("XKP_ADMIN", std::nullopt);
  zt::ScopedEnv messages("ZULMAR_MESSAGES", zt::source_dir() + "/messages");
  fs::create_directories(home_.home() + "/network/admin");
  zt::write_file(home_.home() + "/network/admin/snmp.zul", Monitoring());
  NetworkGlobalContext *nl = nullptr;
  char errtext[256] = "";
  ASSERT_EQ(0, qtaxnli_InitNl(&nl, 0, nullptr, "tolvex", 1, errtext)) << errtext;
  int active = 0;
  SubagentService *svc = sqtsxcrt_CreateService(nl, "tolvex", 0, nullptr, &active);
  ASSERT_NE(nullptr, svc);
  // A copy of the driver with one entry changed: everything but trap still goes to the service's
  // own functions. The copy is a local, so it has to outlive svc, which is freed at the end of the
  // test.
  SubagentDriver driver = *svc->driver;
  driver.trap = capture_trap;
  svc->driver = &driver;
  AgentContext ctx{};
  ctx.nl = nl;
  ctx.subagent = svc;
  void *listing = nullptr;
  ASSERT_EQ(0, qtadblst_LoadDatabaseList(nl, svc, &ctx, &listing));
  ASSERT_EQ(1u, ctx.database_count);
  // A reference into ctx, so the checks below see each change a poll makes; it is not to be used
  // after qtadbfre_FreeDatabases.
  DatabaseEntry &db = ctx.databases[0];

  ASSERT_EQ(0, qtadbcon_ConnectAll(nl, &ctx)) << nlerstext(&nl->errstk);
  EXPECT_EQ(QTADB_STATE_UP, db.state);
  EXPECT_STREQ("UTF8", db.charset);
  EXPECT_EQ(0, db.replication) << "PostgreSQL has no replication catalogue of ours";
  // The version columns hold the server's whole version text (a DisplayString
  // of up to 255 characters; PostgreSQL's is longer than 63).
  ASSERT_EQ(0, qtamcini_InitMibCache(svc, &ctx));
  char whole[1024] = "";
  ASSERT_EQ(0, zhversion(&db.hda, whole, sizeof whole));
  // Shows that the next check means something: with a version of 63 characters or fewer, a column
  // cut at 63 would pass as well. A text of 100 characters is compared whole, one of 300 by its
  // first 255.
  ASSERT_GT(std::strlen(whole), 63u) << whole;
  EXPECT_EQ(std::string(whole).substr(0, 255), qtamcget_GetMibCache(&ctx)->groups[0][3].cells[0].text);
  qtamcfre_FreeMibCache(&ctx);
  // A poll with the server still running sets the baseline: the state stays up and no trap is
  // sent.
  qtadbpol_PollDatabases(svc, &ctx);
  EXPECT_EQ(QTADB_STATE_UP, db.state);
  EXPECT_TRUE(g_traps.empty());

  ASSERT_TRUE(pg_.Stop());
  qtadbpol_PollDatabases(svc, &ctx);
  EXPECT_EQ(QTADB_STATE_DOWN, db.state);
  ASSERT_EQ(1u, g_traps.size());
  EXPECT_EQ(SQTS_TRAP_DBSTATE, g_traps[0].slot);
  EXPECT_EQ("1.3.6.1.2.1.39.2", g_traps[0].enterprise);
  EXPECT_EQ(QTADB_STATE_DOWN, g_traps[0].value);
  // The server is still stopped, so this poll finds no change of state and must not add a second
  // trap.
  qtadbpol_PollDatabases(svc, &ctx);
  EXPECT_EQ(1u, g_traps.size()) << "one trap for one loss";

  ASSERT_TRUE(pg_.Start());
  // One poll is enough to log on again; the test does not call qtadbcon_ConnectAll a second time.
  qtadbpol_PollDatabases(svc, &ctx);
  EXPECT_EQ(QTADB_STATE_UP, db.state);
  EXPECT_STREQ("UTF8", db.charset);
  EXPECT_EQ(1u, g_traps.size()) << "no trap when the database comes back";

  // The new logon serves the MIB's statements.
  uint32_t rows = 1;
  uint16_t ncols = 0, hint = 0;
  ColumnDescriptor *cols = nullptr;
  char *data = nullptr;
  char err[256];
  EXPECT_EQ(0, qtadbexe_ExecuteQuery(&db, "select sessions_current from v$license", &rows, &ncols,
                                     &cols, &data, err, sizeof err, &hint))
      << err;
  EXPECT_EQ(1u, rows);
  // Both buffers belong to the caller. They start as null, so freeing them does nothing if the
  // query set neither.
  std::free(cols);
  std::free(data);

  // The databases and the service are released while nl still exists; nl goes last.
  qtadbfre_FreeDatabases(nl, &ctx);
  std::free(listing);
  sqtsxfre_FreeService(svc);
  nlstdstp(nl);
}

TEST_F(MonitoredPostgres, TheAgentLogsOnAtStartUpAndFollowsTheServerDownAndBack) {
  zt::TempDir scratch;
  int port = zt::loopback_port_pair();
  zt::Child mk({zt::source_dir() + "/scripts/mkhome", home_.home(), "--port", std::to_string(port)},
               {}, scratch.path());
  ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
  std::string params = home_.home() + "/network/admin/snmp.zul";
  std::string base = zt::read_file(params);
  size_t at = base.find("snmp.visibleservices = ()\n");
  // Monitoring() brings its own service list, so the empty one is taken out first.
  if (at != std::string::npos) base.erase(at, std::string("snmp.visibleservices = ()\n").size());
  // A poll time of 1 lets the agent notice the stop and the restart well within the wait in
  // traced().
  zt::write_file(params, base + Monitoring() + "tolvex.polltime = 1\n");
  zt::write_file(scratch / "key", "QueueKey-123\n");
  chmod((scratch / "key").c_str(), 0600);

  zt::Child agent({zt::bin_dir() + "/zulmaragent", "password_file=" + (scratch / "key"),
                   "qta.trace_level=6"},
                  {{"ZULMAR_HOME", home_.home()}, {"XKP_ADMIN", ""}, {"ZULMAR_MESSAGES", ""},
                   {"NOTIFY_SOCKET", ""}},
                  scratch.path());
  // Searches the whole trace since the start, so each text must fit one event only: "pgmon is up
  // again" is not part of the start-up line "pgmon is up, character set UTF8", and cannot be met
  // by it.
  auto traced = [&](const char *text) {
    return zt::eventually(60, [&] { return trace_text().find(text) != std::string::npos; });
  };
  // The first logon has to be seen before the server is stopped; otherwise the agent might meet a
  // stopped server at start-up instead of losing a connection.
  ASSERT_TRUE(traced("pgmon is up, character set UTF8, replication 0")) << agent.err() << trace_text();
  ASSERT_TRUE(pg_.Stop());
  EXPECT_TRUE(traced("pgmon: connection lost, down")) << trace_text();
  ASSERT_TRUE(pg_.Start());
  EXPECT_TRUE(traced("pgmon is up again")) << trace_text();
  agent.signal(SIGTERM);
  ASSERT_TRUE(agent.wait(30));
  EXPECT_EQ(0, agent.exit_code()) << agent.err();
  for (const std::string &where : {trace_text(), agent.err(), agent.out()})
    EXPECT_EQ(where.find("Watch-PG-77"), std::string::npos) << where;
}

}  // namespace
