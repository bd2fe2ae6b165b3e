// zulmaragent with a monitored database in a temporary home, on each backend
// (a SQLite file and a database on a private PostgreSQL cluster): the first
// logon at start-up, the database going down and coming back while the agent
// runs, a refused logon failing the start-up with the password masked, and a
// database that is down at start-up. On PostgreSQL alone, the poll sees the
// server itself stop (down, with the database-state trap) and start again
// (up, no trap), and the MIB's version columns hold the server's long text.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_context.h"
#include "agent_trace.h"
#include "backend_db.h"
#include "mib_cache.h"
#include "monitored_db.h"
#include "subagent_service.h"
#include "test_env.h"
#include "test_process.h"
#include "wlnt.h"
#include "zul_test_home.h"
#include "skip_missing.h"

namespace {

namespace fs = std::filesystem;

// The monitoring account first: on PostgreSQL it owns the database.
const std::vector<ZulTestHome::User> kUsers = {{"watcher", "Watch-PW-77", 0},
                                               {"tolvex", "kelvor", 0}};

// The fixtures of database sales on a backend, and what the agent traces when
// its first logon succeeds (a SQLite file has the replication catalogue of
// repcat.sql; PostgreSQL has none of ours).
struct BackendFacts {
  std::vector<std::string> fixtures;
  const char *up;
};
BackendFacts Facts(zt::Backend b) {
  if (b == zt::Backend::kPostgres)
    return {{"staff.pg.sql"}, "sales is up, character set UTF8, replication 0"};
  return {{"catalogue.sql", "repcat.sql"}, "sales is up, character set ISO-8859-1, replication 1"};
}

// The trace files of a home, one after the other.
std::string trace_text(const std::string &home) {
  std::string all;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(home + "/network/trace", ec))
    all += zt::read_file(e.path().string());
  return all;
}

class AgentWithDatabase : public ::testing::TestWithParam<zt::Backend> {
 protected:
  void SetUp() override {
    if (!db_.skip_reason().empty()) ZT_SKIP_MISSING() << db_.skip_reason();
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    db_.Add(home_.home(), "sales", Facts(GetParam()).fixtures, kUsers);
    // Ports of its own: other agents run at the same time.
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home_.home(), "--port", std::to_string(zt::loopback_port_pair())},
                 {},
                 scratch_.path());
    ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
    original_ = zt::read_file(param_file());
    zt::write_file(scratch_ / "key", "QueueKey-123\n");
    chmod((scratch_ / "key").c_str(), 0600);
  }

  std::string param_file() const { return home_.home() + "/network/admin/snmp.zul"; }
  // snmp.zul as mkhome wrote it, without its empty service list, then text.
  void Monitor(const std::string &text) {
    std::string base = original_;
    size_t at = base.find("snmp.visibleservices = ()\n");
    if (at != std::string::npos) base.erase(at, std::string("snmp.visibleservices = ()\n").size());
    zt::write_file(param_file(), base + "snmp.index.sales = 1\nsnmp.sid.sales = SALES\n" + text);
  }
  std::map<std::string, std::string> env() const {
    return {{"ZULMAR_HOME", home_.home()}, {"XKP_ADMIN", ""}, {"ZULMAR_MESSAGES", ""},
            {"NOTIFY_SOCKET", ""}};
  }
  std::vector<std::string> argv() const {
    return {zt::bin_dir() + "/zulmaragent", "password_file=" + (scratch_ / "key"),
            "qta.trace_level=6"};
  }
  std::string trace_text() const { return ::trace_text(home_.home()); }

  zt::BackendDb db_{GetParam()};
  ZulTestHome home_;
  zt::TempDir scratch_;
  std::string original_;
};

TEST_P(AgentWithDatabase, StartsLoggedOnAndFollowsTheDatabaseDownAndBack) {
  Monitor(
      "snmp.visibleservices = (sales)\n"
      "snmp.connect.sales.name = watcher\nsnmp.connect.sales.password = Watch-PW-77\n"
      "tolvex.polltime = 1\n");
  zt::Child agent(argv(), env(), scratch_.path());
  auto traced = [&](const char *text) {
    return zt::eventually(60, [&] { return trace_text().find(text) != std::string::npos; });
  };
  ASSERT_TRUE(traced("work process")) << agent.err();
  // The first logon comes before the work process starts.
  std::string trace = trace_text();
  EXPECT_NE(trace.find(Facts(GetParam()).up), std::string::npos) << trace;
  ASSERT_TRUE(db_.SetDown(true));
  EXPECT_TRUE(traced("sales: connection lost, down")) << trace_text();
  ASSERT_TRUE(db_.SetDown(false));
  EXPECT_TRUE(traced("sales is up again")) << trace_text();
  agent.signal(SIGTERM);
  ASSERT_TRUE(agent.wait(30));
  EXPECT_EQ(0, agent.exit_code()) << agent.err();
  for (const std::string &where : {trace_text(), agent.err(), agent.out()})
    EXPECT_EQ(where.find("Watch-PW-77"), std::string::npos) << where;
}

TEST_P(AgentWithDatabase, StartUpOutcomesOfTheFirstLogon) {
  struct Case {
    const char *name;
    std::string params;
    bool down;  // the database is down before the start
    bool starts;
    const char *expect;  // in standard error or the trace
  } cases[] = {
      {"refused password",
       "snmp.visibleservices = (sales)\nsnmp.connect.sales.password = Not-The-PW-9\n", false,
       false,
       "tolvex/********@sales"},
      {"two databases, one without home",
       "snmp.visibleservices = (sales, test)\nsnmp.index.test = 2\nsnmp.sid.test = T\n"
       "snmp.zulmarhome.sales = /h\n",
       false, false, "snmp.zulmarhome.test"},
      {"database down", "snmp.visibleservices = (sales)\n", true, true, "sales is not available"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Monitor(c.params);
    ASSERT_TRUE(db_.SetDown(c.down));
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
      EXPECT_NE(-1, code) << "did not end";
      EXPECT_NE(agent.err().find(c.expect), std::string::npos) << agent.err();
    }
    EXPECT_EQ(agent.err().find("Not-The-PW-9"), std::string::npos) << agent.err();
    EXPECT_EQ(trace_text().find("Not-The-PW-9"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, AgentWithDatabase, ::testing::ValuesIn(zt::kBothBackends),
                         zt::BackendName());

struct Trap {
  int slot, specific, value;
  std::string enterprise;
};
std::vector<Trap> g_traps;

void capture_trap(SubagentService *, int slot, const char *enterprise, int specific, int count,
                  void *varbinds) {
  int value = count > 0 && varbinds ? static_cast<TrapVarbind *>(varbinds)->value : 0;
  g_traps.push_back({slot, specific, value, enterprise ? enterprise : ""});
}

// The poll in this process against the server of a private cluster.
class MonitoredPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    g_traps.clear();
    if (!db_.skip_reason().empty()) ZT_SKIP_MISSING() << db_.skip_reason();
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    db_.Add(home_.home(), "pgmon", {"staff.pg.sql"}, {{"watcher", "Watch-PG-77", 0}});
  }
  static std::string Monitoring() {
    return "snmp.visibleservices = (pgmon)\nsnmp.index.pgmon = 4\nsnmp.sid.pgmon = PGMON\n"
           "snmp.connect.pgmon.name = watcher\nsnmp.connect.pgmon.password = Watch-PG-77\n";
  }

  zt::BackendDb db_{zt::Backend::kPostgres};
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
  SubagentDriver driver = *svc->driver;
  driver.trap = capture_trap;
  svc->driver = &driver;
  AgentContext ctx{};
  ctx.nl = nl;
  ctx.subagent = svc;
  void *listing = nullptr;
  ASSERT_EQ(0, qtamdblst_LoadDatabaseList(nl, svc, &ctx, &listing));
  ASSERT_EQ(1u, ctx.database_count);
  DatabaseEntry &db = ctx.databases[0];

  ASSERT_EQ(0, qtamdbcon_ConnectAll(nl, &ctx, 0)) << nlerstext(&nl->errstk);
  EXPECT_EQ(QTADB_STATE_UP, db.state);
  EXPECT_STREQ("UTF8", db.charset);
  EXPECT_EQ(0, db.replication) << "PostgreSQL has no replication catalogue of ours";
  // The version columns hold the server's whole version text (a DisplayString
  // of up to 255 characters; PostgreSQL's is longer than 63).
  ASSERT_EQ(0, qtamcini_InitMibCache(svc, &ctx));
  char whole[1024] = "";
  ASSERT_EQ(0, zhversion(&db.hda, whole, sizeof whole));
  ASSERT_GT(std::strlen(whole), 63u) << whole;
  EXPECT_EQ(std::string(whole).substr(0, 255),
            qtamcget_GetMibCache(&ctx)->groups[0][3].cells[0].text);
  qtamcfre_FreeMibCache(&ctx);
  qtamdbpol_PollDatabases(svc, &ctx);
  EXPECT_EQ(QTADB_STATE_UP, db.state);
  EXPECT_TRUE(g_traps.empty());

  ASSERT_TRUE(db_.SetDown(true));
  qtamdbpol_PollDatabases(svc, &ctx);
  EXPECT_EQ(QTADB_STATE_DOWN, db.state);
  ASSERT_EQ(1u, g_traps.size());
  EXPECT_EQ(SQTS_TRAP_DBSTATE, g_traps[0].slot);
  EXPECT_EQ("1.3.6.1.2.1.39.2", g_traps[0].enterprise);
  EXPECT_EQ(QTADB_STATE_DOWN, g_traps[0].value);
  qtamdbpol_PollDatabases(svc, &ctx);
  EXPECT_EQ(1u, g_traps.size()) << "one trap for one loss";

  ASSERT_TRUE(db_.SetDown(false));
  qtamdbpol_PollDatabases(svc, &ctx);
  EXPECT_EQ(QTADB_STATE_UP, db.state);
  EXPECT_STREQ("UTF8", db.charset);
  EXPECT_EQ(1u, g_traps.size()) << "no trap when the database comes back";

  // The new logon serves the MIB's statements.
  uint32_t rows = 1;
  uint16_t ncols = 0, hint = 0;
  ColumnDescriptor *cols = nullptr;
  char *data = nullptr;
  char err[256];
  EXPECT_EQ(0, qtamdbexe_ExecuteQuery(&db, "select sessions_current from v$license", &rows, &ncols,
                                      &cols, &data, err, sizeof err, &hint))
      << err;
  EXPECT_EQ(1u, rows);
  std::free(cols);
  std::free(data);

  qtamdbfre_FreeDatabases(nl, &ctx);
  std::free(listing);
  sqtsxfre_FreeService(svc);
  nlstdstp(nl);
}

}  // namespace
