// The "agentx" driver against a real SNMP master: a private snmpd (AgentX on
// a Unix socket in a temporary folder, SNMP on 127.0.0.1) and a snmptrapd
// writing to a file. The sub-agent serves the MIB cache over two SQLite
// databases (one up, one taken down); snmpwalk must read what zultolvex's
// own walk gives, bulk walks and many-varbind requests what snmpwalk reads,
// snmpget single cells, and the state and event traps must
// reach the trap sink. Restarting snmpd must not lose the registrations.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent_context.h"
#include "agent_trace.h"
#include "event_monitor.h"
#include "mib_cache.h"
#include "mib_command.h"
#include "mib_tables.h"
#include "monitored_db.h"
#include "subagent_service.h"
#include "snmp_master.h"
#include "test_env.h"
#include "test_process.h"
#include "wlnt.h"
#include "zul_test_home.h"
#include "skip_missing.h"

namespace {

unsigned long g_now = 500;
unsigned long fake_clock() { return g_now; }

const std::vector<ZulTestHome::User> kUsers = {{"tolvex", "kelvor", 0},
                                               {"internal", "gannet-pw", 1}};

bool executable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

int abort_instance(const std::string &service) {
  pid_t pid = fork();
  if (pid == 0) {
    ZulHda hda;
    zhinit(&hda);
    int rc =
        zhlogon(&hda, ("internal/gannet-pw@" + service).c_str(), -1, nullptr, 0, ZUL_MODE_SYSDBA);
    if (rc == 0) rc = zhshut(&hda, ZUL_SHUT_ABORT);
    _exit(rc ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "OID value" lines into a map; the OID without its leading dot.
std::map<std::string, std::string> parse_lines(const std::string &text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    size_t sp = line.find(' ');
    std::string oid = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (!oid.empty() && oid[0] == '.') oid.erase(0, 1);
    if (!value.empty() && value[0] == '.') value.erase(0, 1);
    out[oid] = value;
  }
  return out;
}

// snmpwalk shows text with bytes it cannot print as hex pairs ("07 E7 02 "):
// such a value is turned back into the quoted bytes zultolvex shows.
std::string unhex(const std::string &v) {
  if (v.size() < 5 || v.front() != '"' || v.back() != '"' || (v.size() - 2) % 3 != 0) return v;
  std::string out = "\"";
  for (size_t i = 1; i + 3 <= v.size() - 1; i += 3) {
    if (!std::isxdigit(static_cast<unsigned char>(v[i])) ||
        !std::isxdigit(static_cast<unsigned char>(v[i + 1])) || v[i + 2] != ' ')
      return v;
    out += static_cast<char>(std::stoi(v.substr(i, 2), nullptr, 16));
  }
  return out + "\"";
}

// The SNMP agent library starts once in a process and cannot start again
// after its shutdown, so one master, home and service serve every test of
// this program, repeated runs included (made by the first test, ended when
// the program ends); each test
// gets its own agent context, database connections, value cache and MIB
// registration, taken back from the library when an earlier test held it.
struct SharedMaster {
  zt::ScopedEnv admin{"XKP_ADMIN", std::nullopt};
  zt::ScopedEnv messages{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  zt::TempDir dir;
  std::unique_ptr<zt::SnmpMaster> snmp;
  std::string socket;
  ZulTestHome home;
  NetworkGlobalContext *nl = nullptr;
  SubagentService *svc = nullptr;
  std::string failure;  // why the set-up failed, "" when it stands

  ~SharedMaster() {
    if (svc) sqtsxfre_FreeService(svc);
    if (nl) nlstdstp(nl);
  }
};

int start_instance(const std::string &service) {
  pid_t pid = fork();
  if (pid == 0) {
    const std::string conn = "internal/gannet-pw@" + service;
    ZulHda hda;
    zhinit(&hda);
    int rc = zhlogon(&hda, conn.c_str(), -1, "", -1, ZUL_MODE_SYSDBA | ZUL_MODE_PRELIM);
    if (rc == 0) rc = zhstart(&hda, "", 0, nullptr);
    zhlogoff(&hda);
    if (rc == 0) rc = zhlogon(&hda, conn.c_str(), -1, "", -1, ZUL_MODE_SYSDBA);
    for (const char *sql : {"ALTER DATABASE MOUNT", "ALTER DATABASE OPEN"}) {
      int cur = -1;
      if (rc == 0) rc = zhopen(&hda, &cur, -1);
      if (rc == 0) rc = zhparse(&hda, cur, sql, -1);
      if (rc == 0) rc = zhexec(&hda, cur);
      if (cur >= 0) zhclose(&hda, cur);
    }
    zhlogoff(&hda);
    _exit(rc ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class AgentxMaster : public ::testing::Test {
 protected:
  static std::unique_ptr<SharedMaster> m_;

  // The master, the trap sink, the home with its two databases and the
  // service, started once; m_->failure says why when they could not be.
  static void StartShared() {
    m_ = std::make_unique<SharedMaster>();
    m_->snmp = std::make_unique<zt::SnmpMaster>(m_->dir.path());
    m_->socket = m_->snmp->socket_path();
    m_->snmp->StartTrapd();
    m_->snmp->StartSnmpd();
    if (!m_->snmp->trapd()->started() || !m_->snmp->snmpd()->started()) {
      m_->failure = "snmpd or snmptrapd did not start";
      return;
    }
    // The databases serve SQLite's own dictionary; sales brings a replication
    // catalogue.
    m_->home.AddDatabase("sales", {"repcat.sql", "repsites.sql"}, kUsers);
    m_->home.AddDatabase("test", {}, kUsers);
    zt::write_file(m_->home.home() + "/network/admin/snmp.zul",
                   "snmp.visibleservices = (sales, test)\n"
                   "snmp.index.sales = 1\nsnmp.index.test = 2\n"
                   "snmp.sid.sales = SALES\nsnmp.sid.test = TEST\n"
                   "snmp.contact.sales = dba@example.org\n"
                   "snmp.zulmarhome.sales = /opt/a\nsnmp.zulmarhome.test = /opt/b\n"
                   "snmp.driver = agentx\n"
                   "snmp.agentx.socket = " +
                       m_->socket +
                       "\n"
                       "snmp.agentx.ping = 1\n");
    char errtext[256] = "";
    if (qtaxnli_InitNl(&m_->nl, 0, nullptr, "tolvex", 1, errtext) != 0) {
      m_->failure = std::string("the network layer did not start: ") + errtext;
      return;
    }
    int active = 0;
    m_->svc = sqtsxcrt_CreateService(m_->nl, "tolvex", 0, nullptr, &active);
    if (!m_->svc) m_->failure = "no sub-agent service";
  }

  void SetUp() override {
    for (const char *tool :
         {"/usr/sbin/snmpd", "/usr/sbin/snmptrapd", "/usr/bin/snmpwalk", "/usr/bin/snmpget",
          "/usr/bin/snmpbulkwalk", "/usr/bin/snmpgetnext", "/usr/bin/snmpbulkget"})
      if (!executable(tool))
        ZT_SKIP_MISSING() << tool << " is not installed (scripts/setup installs it)";
    g_now = 500;
    snltmhook(fake_clock);
    if (!m_) StartShared();
    ASSERT_EQ("", m_->failure);
    nl_ = m_->nl;
    svc_ = m_->svc;
    ASSERT_STREQ("agentx", svc_->driver->name);
    ctx_.nl = nl_;
    ctx_.subagent = svc_;
    sqtsxsda_SetAgentData(svc_, &ctx_);
    ASSERT_EQ(0, qtamdblst_LoadDatabaseList(nl_, svc_, &ctx_, &listing_));
    ASSERT_EQ(0, qtamdbcon_ConnectAll(nl_, &ctx_, 0));
    ASSERT_EQ(2u, ctx_.database_count);
    ASSERT_EQ(0, qtamcini_InitMibCache(svc_, &ctx_));
    ASSERT_EQ(0u, sqtsxcap_GetCapabilities(svc_)) << "the subtrees are registered whole";
    ASSERT_EQ(0, sqtsxreg_RegisterMib(svc_, const_cast<MibSubtree **>(qtamib_Subtrees), &mib_));
    ASSERT_GE(sqtsxdsc_GetDescriptor(svc_), 0) << "the main loop's wake descriptor";
    ASSERT_TRUE(ServeUntil(30, [&] { return Get("1.3.6.1.2.1.27.1.1.2.1").rfind("\"", 0) == 0; }))
        << "the master never answered from the sub-agent: " << last_err_;
  }

  void TearDown() override {
    if (svc_) {
      if (mib_) sqtsxdrg_DeregisterMib(svc_, nullptr, mib_);
      qtamcfre_FreeMibCache(&ctx_);
      qtamdbfre_FreeDatabases(nl_, &ctx_);
      std::free(listing_);
      sqtsxsda_SetAgentData(svc_, nullptr);
    }
    snltmhook(nullptr);
  }

  std::map<std::string, std::string> tool_env() const { return m_->snmp->tool_env(); }
  void StartSnmpd() {
    m_->snmp->StartSnmpd();
    ASSERT_TRUE(m_->snmp->snmpd()->started());
  }

  // Runs a tool to its end while the sub-agent serves; its standard output.
  std::string Tool(std::vector<std::string> argv) {
    zt::Child c(argv, tool_env(), m_->dir.path());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!c.wait(0) && std::chrono::steady_clock::now() < until) sqtsxwai_Wait(svc_, 20);
    last_err_ = c.err();
    last_out_ = c.out();
    return last_out_;
  }
  std::string Peer() const { return m_->snmp->peer(); }
  std::string Get(const std::string &oid) {
    std::string out = Tool({"/usr/bin/snmpget", "-v2c", "-c", "public", "-r", "0", "-t", "3",
                            "-On", "-Oq", "-Oe", Peer(), oid});
    auto m = parse_lines(out);
    return m.count(oid) ? m[oid] : "";
  }
  std::map<std::string, std::string> Walk(const std::string &root) {
    return parse_lines(Tool({"/usr/bin/snmpwalk", "-v2c", "-c", "public", "-r", "0", "-t", "5",
                             "-On", "-Oq", "-Oe", "-Cc", Peer(), root}));
  }
  // A tool's "OID value" lines in the order it printed them.
  std::vector<std::string> Lines(const std::vector<std::string> &argv) {
    std::vector<std::string> out;
    std::istringstream in(Tool(argv));
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(line);
    return out;
  }
  std::vector<std::string> Snmp(const std::string &tool, const std::vector<std::string> &opts,
                                const std::vector<std::string> &oids) {
    std::vector<std::string> argv = {tool, "-v2c", "-c",  "public", "-r", "0",
                                     "-t", "5",    "-On", "-Oq",    "-Oe"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back(Peer());
    argv.insert(argv.end(), oids.begin(), oids.end());
    return Lines(argv);
  }
  // Serves the master until cond holds or seconds pass.
  bool ServeUntil(double seconds, const std::function<bool()> &cond) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      sqtsxwai_Wait(svc_, 100);
    }
    return cond();
  }

  // zultolvex's walk of the whole MIB: OID -> value text.
  std::map<std::string, std::string> OwnWalk() {
    std::map<std::string, std::string> out;
    std::string oid = "1.3.6.1.2.1.27.1.1";
    for (int n = 0; n < 5000; n++) {
      std::string res;
      if (sqtatembq_Query(&ctx_, true, oid.c_str(), &res) != MIBCMD_OK) break;
      size_t sp = res.find(' ');
      oid = res.substr(0, sp);
      out[oid] = res.substr(sp + 1);
    }
    return out;
  }

  std::string last_err_, last_out_;
  NetworkGlobalContext *nl_ = nullptr;
  SubagentService *svc_ = nullptr;
  AgentContext ctx_{};
  void *listing_ = nullptr;
  void *mib_ = nullptr;
};

std::unique_ptr<SharedMaster> AgentxMaster::m_;

TEST_F(AgentxMaster, SnmpwalkReadsWhatZultolvexReads) {
  auto own = OwnWalk();
  ASSERT_GT(own.size(), 100u);
  std::map<std::string, std::string> walked;
  for (const char *root : {"1.3.6.1.2.1.27.1.1", "1.3.6.1.2.1.39", QTAMIB_ENTERPRISE_OID}) {
    auto part = Walk(root);
    EXPECT_FALSE(part.empty()) << "nothing under " << root << ": " << last_err_;
    walked.insert(part.begin(), part.end());
  }
  for (const auto &[oid, value] : own) {
    auto it = walked.find(oid);
    if (it == walked.end()) {
      ADD_FAILURE() << oid << " is missing from snmpwalk";
      continue;
    }
    EXPECT_EQ(value, value == it->second ? it->second : unhex(it->second)) << oid;
  }
  EXPECT_EQ(own.size(), walked.size()) << "snmpwalk shows objects zultolvex does not";
}

// The OID of an "OID value" line, without its leading dot.
std::string line_oid(const std::string &line) {
  std::string oid = line.substr(0, line.find(' '));
  return !oid.empty() && oid[0] == '.' ? oid.substr(1) : oid;
}

// GETBULK walks (several repetition counts) and requests with several
// varbinds in one PDU give exactly what the plain walk's GETNEXTs give.
TEST_F(AgentxMaster, BulkAndBatchedRequestsGiveThePlainWalksVarbinds) {
  const std::vector<std::string> roots = {"1.3.6.1.2.1.27.1.1", "1.3.6.1.2.1.39",
                                          QTAMIB_ENTERPRISE_OID};
  std::vector<std::vector<std::string>> plain;
  for (const std::string &root : roots) {
    plain.push_back(Snmp("/usr/bin/snmpwalk", {}, {root}));
    ASSERT_GT(plain.back().size(), 5u) << root << ": " << last_err_;
    // A value may change between two walks (the agent refreshes its data),
    // so a bulk walk is held to plain walks taken just before and after it
    // that agree with each other; a few tries.
    for (const char *reps : {"-Cr1", "-Cr7", "-Cr60"}) {
      std::vector<std::string> before, bulk, after;
      for (int attempt = 0; attempt < 3 && (attempt == 0 || before != after); attempt++) {
        before = Snmp("/usr/bin/snmpwalk", {}, {root});
        bulk = Snmp("/usr/bin/snmpbulkwalk", {reps}, {root});
        after = Snmp("/usr/bin/snmpwalk", {}, {root});
      }
      ASSERT_EQ(before, after) << root << ": the values changed in every try";
      EXPECT_EQ(before, bulk) << root << " " << reps << ": " << last_err_;
    }
  }

  // One GETNEXT PDU asking for the successors of objects of every subtree
  // (never a subtree's last, whose successor lies outside the agent's MIB).
  std::vector<std::string> asked, expected;
  for (const auto &walk : plain)
    for (size_t i = 0; i + 1 < walk.size(); i += std::max<size_t>(1, walk.size() / 6)) {
      asked.push_back(line_oid(walk[i]));
      expected.push_back(walk[i + 1]);
    }
  ASSERT_GE(asked.size(), 12u);
  EXPECT_EQ(expected, Snmp("/usr/bin/snmpgetnext", {}, asked)) << last_err_;

  // One GETBULK PDU: a non-repeater, then two repeated varbinds in two
  // subtrees, their answers interleaved repetition by repetition.
  const auto &a = plain[0], &b = plain[1], &c = plain[2];
  ASSERT_GE(b.size(), 5u);
  ASSERT_GE(c.size(), 5u);
  std::vector<std::string> bulk = {a[1]};
  for (size_t r = 0; r < 4; r++) {
    bulk.push_back(b[r]);
    bulk.push_back(c[r]);
  }
  EXPECT_EQ(bulk,
            Snmp("/usr/bin/snmpbulkget", {"-Cn1", "-Cr4"}, {line_oid(a[0]), roots[1], roots[2]}))
      << last_err_;
}

TEST_F(AgentxMaster, SnmpgetAnswersCellsAndNoSuchInstance) {
  // Cells of several subtrees and value kinds answer as zultolvex's get does.
  for (const char *oid : {"1.3.6.1.2.1.27.1.1.2.1", "1.3.6.1.2.1.27.1.1.6.2",
                          "1.3.6.1.2.1.39.1.1.1.2.1", "1.3.6.1.2.1.39.1.1.1.4.2",
                          "1.3.6.1.4.1.62017.4.1.1.1.7.1"}) {
    std::string own;
    ASSERT_EQ(MIBCMD_OK, sqtatembq_Query(&ctx_, false, oid, &own)) << oid;
    EXPECT_EQ(own, std::string(oid) + " " + Get(oid) + " ") << oid << ": " << last_err_;
  }
  // No row, a longer identifier than the row's, an unserved column.
  const std::string nosuch = "No Such Instance currently exists at this OID";
  for (const char *oid : {"1.3.6.1.2.1.27.1.1.2.99", "1.3.6.1.2.1.27.1.1.2.1.7",
                          "1.3.6.1.2.1.27.1.1.3.1"})
    EXPECT_EQ(nosuch, Get(oid)) << oid << ": " << last_err_;
}

// A handler that cannot answer (here: the value cache is gone) fails the
// request with genErr, a get and a get-next alike.
TEST_F(AgentxMaster, FailedHandlersAnswerGenErr) {
  ASSERT_EQ(0, qtamcfre_FreeMibCache(&ctx_));
  for (const char *tool : {"/usr/bin/snmpget", "/usr/bin/snmpgetnext"}) {
    EXPECT_TRUE(Snmp(tool, {}, {"1.3.6.1.2.1.27.1.1.2.1"}).empty()) << tool << ": " << last_out_;
    EXPECT_NE(std::string::npos, last_err_.find("genError")) << tool << ": " << last_err_;
  }
}

// Once the MIB is deregistered the process answers for none of it, while the
// master still sends it the requests: a get finds no instance, a walk of the
// agent's arc no object.
TEST_F(AgentxMaster, ADeregisteredMibAnswersNothing) {
  sqtsxdrg_DeregisterMib(svc_, nullptr, mib_);
  mib_ = nullptr;
  EXPECT_EQ("No Such Instance currently exists at this OID", Get("1.3.6.1.2.1.27.1.1.2.1"))
      << last_err_;
  for (const auto &[oid, value] : Walk(QTAMIB_ENTERPRISE_OID))
    EXPECT_EQ(0u, value.rfind("No Such", 0)) << oid << " = " << value;
}

// A MIB registered again after its deregistration answers again: the
// library still holds the subtrees, which are taken back, not registered a
// second time (which the library refuses as a duplicate).
TEST_F(AgentxMaster, AMibRegisteredAgainAnswersAgain) {
  const char *oid = "1.3.6.1.2.1.27.1.1.2.1";
  std::string own;
  ASSERT_EQ(MIBCMD_OK, sqtatembq_Query(&ctx_, false, oid, &own));
  sqtsxdrg_DeregisterMib(svc_, nullptr, mib_);
  mib_ = nullptr;
  EXPECT_EQ("No Such Instance currently exists at this OID", Get(oid)) << last_err_;
  ASSERT_EQ(0, sqtsxreg_RegisterMib(svc_, const_cast<MibSubtree **>(qtamib_Subtrees), &mib_));
  EXPECT_EQ(own, std::string(oid) + " " + Get(oid) + " ") << last_err_;
}

TEST_F(AgentxMaster, StateAndEventTrapsReachTheTrapSink) {
  ASSERT_EQ(0, abort_instance("test"));
  qtamdbpol_PollDatabases(svc_, &ctx_);
  ASSERT_EQ(QTADB_STATE_DOWN, ctx_.databases[1].state);
  MonitoredEvent e{};
  e.registration_id = 77;
  e.event_name = "tablespace.full";
  e.object = "KEEL";
  e.owner_name = "tolvex";
  qtatvtr_SendEventTrap(&ctx_, 2, "92 percent", &e);

  char enterprise[64];
  qtamibeo_EnterpriseText(&qtamib_StateTrap, enterprise, sizeof enterprise);
  std::string state_oid = std::string(enterprise) + ".0." + std::to_string(qtamib_StateTrap.specific);
  std::string event_oid = std::string(QTAMIB_ENTERPRISE_OID) + ".12.2.0.2";
  auto log = [&] { return zt::read_file(m_->dir / "traps.log"); };
  EXPECT_TRUE(ServeUntil(30, [&] {
    std::string t = log();
    return t.find(state_oid) != std::string::npos && t.find(event_oid) != std::string::npos;
  })) << "trap sink saw:\n" << log();
  std::string t = log();
  // The state trap binds the down database's relState, indexed by it twice.
  const MibTrapTemplate &tpl = qtamib_StateTrap.varbinds[0];
  std::string rel;
  for (uint32_t i = 0; i + 1 < tpl.oid_length; i++) rel += (i ? "." : "") + std::to_string(tpl.oid[i]);
  EXPECT_NE(std::string::npos, t.find(rel + ".2.2 = INTEGER: " + std::to_string(QTADB_STATE_DOWN)))
      << t;
  EXPECT_NE(std::string::npos, t.find(std::string(QTAMIB_ENTERPRISE_OID) +
                                      ".12.1.1.1.2.0 = STRING: \"tablespace.full\"")) << t;
  EXPECT_NE(std::string::npos, t.find(std::string(QTAMIB_ENTERPRISE_OID) +
                                      ".12.1.1.1.11.0 = STRING: \"92 percent\"")) << t;
  // The database is up again for the tests after this one.
  EXPECT_EQ(0, start_instance("test"));
}

TEST_F(AgentxMaster, RegistrationsComeBackAfterTheMasterRestarts) {
  m_->snmp->snmpd()->signal(SIGTERM);
  ASSERT_TRUE(m_->snmp->snmpd()->wait(30));
  // Served while the master is away: the lost connection is noticed.
  for (int i = 0; i < 5; i++) sqtsxwai_Wait(svc_, 20);
  StartSnmpd();
  const char *oid = "1.3.6.1.2.1.27.1.1.2.2";
  std::string own;
  ASSERT_EQ(MIBCMD_OK, sqtatembq_Query(&ctx_, false, oid, &own));
  EXPECT_TRUE(ServeUntil(60, [&] { return std::string(oid) + " " + Get(oid) + " " == own; }))
      << "the sub-agent did not come back: " << last_out_ << " " << last_err_ << "\n"
      << zt::read_file(m_->dir / "snmpd.log");
}

}  // namespace
