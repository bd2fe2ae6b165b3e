// The agent's MIB: its constant tables, the value cache on an injected clock,
// the request handlers walked through zultolvex from a real Tcl interpreter
// over two SQLite databases (one up, one taken down) that serve their own
// dictionary, and the state cells and trap that the status poll produces.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent_context.h"
#include "agent_trace.h"
#include "interp_mibnames.h"
#include "mib_cache.h"
#include "mib_command.h"
#include "mib_tables.h"
#include "monitored_db.h"
#include "subagent_service.h"
#include "test_env.h"
#include "wlnt.h"
#include "zul_test_home.h"
#include "zultcl_init.h"

namespace {

// Tests the MIB on three levels: the constant tables alone, the zultolvex command run by a Tcl
// interpreter, and the subtree handlers called directly. The Mib fixture sets up two databases, a
// service with a recording copy of its driver and the value cache, then aborts the test database
// and polls once, so its test bodies start with sales up, test down and one trap recorded. Time
// comes from g_now and the counter from g_counter, globals that SetUp resets and tests move to age
// cells or to tell one state change from another. MibOwnDictionary changes just the scripts that
// fill sales.
TEST(MibTables, CountsShapesAndOrder) {
  int subtrees = 0, index_defs = 0, served_columns = 0;
  for (int i = 0; qtamib_Subtrees[i]; i++) {
    const MibSubtree *t = qtamib_Subtrees[i];
    const MibServed &s = qtamib_Served[i];
    SCOPED_TRACE("subtree " + std::to_string(i + 1));
    subtrees++;
    index_defs += static_cast<int>(t->index_count);
    EXPECT_EQ(s.subtree, t);
    EXPECT_EQ(s.number, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(t, qtamibfs_FindServed(t->ops)->subtree) << "the operations record names it";
    // Entry 0 is a placeholder, which lets columns[] be indexed by the column number itself.
    EXPECT_EQ(0, t->columns[0].cls);
    if (i > 0) {
      const MibSubtree *p = qtamib_Subtrees[i - 1];
      // The comparison is strict, so two subtrees with the same OID fail as well as two in the
      // wrong order.
      EXPECT_TRUE(std::lexicographical_compare(p->oid, p->oid + p->oid_length, t->oid,
                                               t->oid + t->oid_length))
          << "walk order is OID order";
    }
    for (uint32_t c = 1; c <= t->highest_column; c++) {
      EXPECT_EQ(c, t->columns[c].number);
      bool served = t->columns[c].cls != 0;
      // Subtrees without specs are left out of the served_columns total below, so their served
      // columns are not among the 143.
      if (!s.specs) continue;
      ASSERT_LT(c, s.spec_rows);
      EXPECT_EQ(c, s.specs[c].column);
      // The two tables have to agree: a class without a getter would announce a column that
      // nothing can fill, and a getter without a class would never be reached as a served column.
      EXPECT_EQ(served, s.specs[c].getter != MIB_GET_NONE) << "column " << c;
      if (served) served_columns++;
      if (s.specs[c].getter == MIB_GET_SCALAR) {
        EXPECT_NE(nullptr, s.specs[c].arg);
      }
      EXPECT_TRUE(s.specs[c].max_age == 0 || s.specs[c].max_age == MIB_AGE_FAST ||
                  s.specs[c].max_age == MIB_AGE_SLOW);
    }
    // In a table subtree entry 0 of the specs names no column but still has to carry a maximum
    // age.
    if (s.place == MIB_CACHE_TABLE) {
      EXPECT_EQ(0u, s.specs[0].column);
      EXPECT_NE(0u, s.specs[0].max_age);
    }
  }
  EXPECT_EQ(MIB_SUBTREES, subtrees);
  EXPECT_EQ(31, index_defs);
  EXPECT_EQ(143, served_columns);
  // Group sizes follow the subtrees' highest columns.
  const uint32_t sizes[MIB_GROUPS] = {8, 5, 5, 4, 14, 2, 25, 6, 4, 29, 4};
  for (const MibServed &s : qtamib_Served)
    if (s.place == MIB_CACHE_GROUP) {
      // place_index picks the group, so the sizes above are in group order and not in subtree
      // order.
      EXPECT_EQ(sizes[s.place_index], s.subtree->highest_column);
    }

  EXPECT_EQ(1u, qtamib_StateTrap.slot);
  EXPECT_EQ(1, qtamib_StateTrap.specific);
  char text[64];
  qtamibeo_EnterpriseText(&qtamib_StateTrap, text, sizeof text);
  EXPECT_STREQ("1.3.6.1.2.1.39.2", text);
  ASSERT_EQ(1u, qtamib_StateTrap.varbind_count);
  // The last component is a place for the index: a trap for database 2 keeps the first eleven and
  // adds 2.2, which makes thirteen.
  EXPECT_EQ(12u, qtamib_StateTrap.varbinds[0].oid_length);
  EXPECT_EQ(5, qtamib_StateTrap.varbinds[0].value);
  EXPECT_EQ(2u, qtamib_EventTrap.slot);
  ASSERT_EQ(10u, qtamib_EventTrap.varbind_count);
  // Offset 19 is subtree 20, since the subtrees are numbered from 1.
  const MibSubtree *events = qtamib_Subtrees[19];
  for (uint32_t k = 0; k < 10; k++) {
    const MibTrapTemplate &v = qtamib_EventTrap.varbinds[k];
    EXPECT_EQ(13u, v.oid_length);
    EXPECT_EQ(k + 2, v.oid[11]) << "column n of the event table";
    EXPECT_EQ(events->columns[k + 2].cls, v.cls);
    EXPECT_EQ(events->columns[k + 2].tag, v.tag);
  }
}

// The injected clock, in hundredths of a second.
unsigned long g_now = 500;
// Time stands still until a test moves g_now, which lets a test stop one tick short of an age.
unsigned long fake_clock() { return g_now; }

// One call of the driver's trap function. The members own their data, so a record can be read
// after the caller's varbinds are gone.
struct Trap {
  int slot;
  std::string enterprise;
  int specific;
  std::vector<uint32_t> oid;
  int value;
};
std::vector<Trap> g_traps;
uint32_t g_counter = 0;

// Takes the place of the driver's trap function. It keeps the first varbind only, which is enough
// for the state trap with its single one; with a count of 0 the OID stays empty and the value 0.
void record_trap(SubagentService *, int slot, const char *enterprise, int specific, int count,
                 void *varbinds) {
  Trap t{slot, enterprise ? enterprise : "", specific, {}, 0};
  if (count > 0) {
    auto *vb = static_cast<TrapVarbind *>(varbinds);
    t.oid.assign(vb->oid, vb->oid + vb->oid_length);
    t.value = vb->value;
  }
  g_traps.push_back(t);
}
// Takes the place of the driver's counter, so that the time text in a cell shows at which point of
// a test it was written.
int fixed_counter(SubagentService *, uint32_t *value) {
  *value = g_counter;
  return 0;
}

// Ends the instance from a child process, which keeps the SYSDBA session out of the test's own
// process. Gives 0 when logon and shutdown both worked, 1 when either failed and -1 when the child
// did not exit normally.
int abort_instance(const std::string &service) {
  pid_t pid = fork();
  if (pid == 0) {
    ZulHda hda;
    zhinit(&hda);
    int rc =
        zhlogon(&hda, ("internal/gannet-pw@" + service).c_str(), -1, nullptr, 0, ZUL_MODE_SYSDBA);
    if (rc == 0) rc = zhshut(&hda, ZUL_SHUT_ABORT);
    // _exit runs no exit handlers and flushes no stdio buffers, both of which the child has
    // inherited from the test program.
    _exit(rc ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::vector<ZulTestHome::User> kUsers = {{"tolvex", "kelvor", 0},
                                               {"internal", "gannet-pw", 1}};

// Numeric OID text into components.
std::vector<uint32_t> split(const std::string &oid) {
  // Components are compared as numbers, because as text 10 would sort before 9. The text must be
  // plain dotted numbers: stoul throws on an empty or non-numeric part.
  std::vector<uint32_t> v;
  std::stringstream ss(oid);
  std::string part;
  while (std::getline(ss, part, '.')) v.push_back(static_cast<uint32_t>(std::stoul(part)));
  return v;
}

class Mib : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a test, so each one starts by clearing what the one before left.
    g_traps.clear();
    g_now = 500;
    g_counter = 100;
    // Installed before the cache is built, so that the ages of its cells count from g_now and not
    // from the real clock.
    snltmhook(fake_clock);
    sales_ = home_.AddDatabase("sales", SalesFixtures(), kUsers);
    home_.AddDatabase("test", {}, kUsers);
    // The index lines fix the rows: sales is 1 and test is 2, found at databases[0] and
    // databases[1]. Only sales gets a contact, which is why rdbmsDbEntry.5.2 answers with an empty
    // text.
    zt::write_file(home_.home() + "/network/admin/snmp.zul",
                   "snmp.visibleservices = (sales, test)\n"
                   "snmp.index.sales = 1\nsnmp.index.test = 2\n"
                   "snmp.sid.sales = SALES\nsnmp.sid.test = TEST\n"
                   "snmp.contact.sales = dba@example.org\n"
                   "snmp.zulmarhome.sales = /opt/a\nsnmp.zulmarhome.test = /opt/b\n");
    char errtext[256] = "";
    ASSERT_EQ(0, qtaxnli_InitNl(&nl_, 0, nullptr, "tolvex", 1, errtext)) << errtext;
    int active = 0;
    svc_ = sqtsxcrt_CreateService(nl_, "tolvex", 0, nullptr, &active);
    ASSERT_NE(nullptr, svc_);
    // Two functions are replaced in a copy, leaving the driver record the service came with as it
    // was. The copy is a member because the service points to it until TearDown frees the service.
    driver_ = *svc_->driver;
    driver_.trap = record_trap;
    driver_.counter = fixed_counter;
    svc_->driver = &driver_;
    ctx_.nl = nl_;
    ctx_.subagent = svc_;
    sqtsxsda_SetAgentData(svc_, &ctx_);
    ASSERT_EQ(0, qtamdblst_LoadDatabaseList(nl_, svc_, &ctx_, &listing_));
    ASSERT_EQ(0, qtamdbcon_ConnectAll(nl_, &ctx_, 0));
    ASSERT_EQ(2u, ctx_.database_count);
    // Start-up order: the cache is built with both databases up; the test
    // database is then taken down and the poll sees it go.
    ASSERT_EQ(0, qtamcini_InitMibCache(svc_, &ctx_));
    ASSERT_EQ(0, abort_instance("test"));
    // Differs from the 100 used while the cache was built, so a cell tells whether start-up or the
    // poll wrote it.
    g_counter = 4242;
    qtamdbpol_PollDatabases(svc_, &ctx_);
    ASSERT_EQ(QTADB_STATE_DOWN, ctx_.databases[1].state);

    // Set by hand in place of loaded files; the command tests can then write rdbmsDbEntry.4.1 for
    // 1.3.6.1.2.1.39.1.1.1.4.1.
    names_.entries = {{"applEntry", "1.3.6.1.2.1.27.1.1"},
                      {"rdbmsDbEntry", "1.3.6.1.2.1.39.1.1.1"},
                      {"rdbmsSrvParamEntry", "1.3.6.1.2.1.39.1.7.1"}};
    ctx_.mib_names = &names_;
    interp_ = Tcl_CreateInterp();
    Zultcl_RegisterCommands(&ctx_, interp_, 0);
  }
  // Takes things down in the reverse of their making: the interpreter goes first because its
  // commands were registered with ctx_, then the cache and the databases, then the service, and
  // last the network layer they were made with.
  void TearDown() override {
    if (interp_) Tcl_DeleteInterp(interp_);
    Zultcl_FreeState(ctx_.zultcl);
    // names_ belongs to the fixture, so the context gives up its pointer and does not free it.
    ctx_.mib_names = nullptr;
    qtamcfre_FreeMibCache(&ctx_);
    qtamdbfre_FreeDatabases(nl_, &ctx_);
    std::free(listing_);
    sqtsxfre_FreeService(svc_);
    nlstdstp(nl_);
    snltmhook(nullptr);
  }

  // Runs a Tcl script; returns {code, result}.
  std::pair<int, std::string> Eval(const std::string &script) {
    int rc = Tcl_Eval(interp_, script.c_str());
    // The result is copied into a string, since the interpreter's own text changes with the next
    // script.
    return {rc, Tcl_GetStringResult(interp_)};
  }

  // The whole walk from the first subtree: OID text -> value text.
  std::vector<std::pair<std::string, std::string>> Walk() {
    // Feeds each answered OID back into getnext until the command fails. The failure has to name
    // the last OID, which tells a proper end from a script that broke for some other reason.
    std::vector<std::pair<std::string, std::string>> out;
    std::string oid = "1.3.6.1.2.1.27.1.1";
    for (;;) {
      auto [rc, res] = Eval("zultolvex getnext " + oid);
      if (rc != TCL_OK) {
        EXPECT_EQ(oid + " : operation failed ", res) << "the walk ends past the last object";
        break;
      }
      // Cut at the first space only, because a value may hold spaces itself, as "Server not open."
      // does.
      size_t sp = res.find(' ');
      out.emplace_back(res.substr(0, sp), res.substr(sp + 1));
      oid = res.substr(0, sp);
      // Guards against a getnext that keeps answering with an OID it has already given.
      if (out.size() > 2000) {
        ADD_FAILURE() << "walk does not end";
        break;
      }
    }
    return out;
  }

  // sales keeps a replication catalogue of its own; everything else comes
  // from the dictionary SQLite serves.
  virtual std::vector<std::string> SalesFixtures() { return {"repcat.sql", "repsites.sql"}; }

  // Changes the sales database behind the agent's back. A failed ASSERT leaves this helper only,
  // so the calling test goes on with the failure recorded.
  void Sql(const std::string &sql) {
    char err[512] = "";
    ASSERT_EQ(0, zuldb_RunScript(sales_.c_str(), sql.c_str(), err, sizeof err)) << err;
  }

  // The environment is set before home_ is made, as members are initialised in the order they are
  // declared.
  zt::ScopedEnv admin_{"XKP_ADMIN", std::nullopt};
  zt::ScopedEnv messages_{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  ZulTestHome home_;
  std::string sales_;
  NetworkGlobalContext *nl_ = nullptr;
  SubagentService *svc_ = nullptr;
  SubagentDriver driver_{};
  AgentContext ctx_{};
  void *listing_ = nullptr;
  MibNameTable names_;
  Tcl_Interp *interp_ = nullptr;
};

TEST_F(Mib, WalkVisitsEveryServedColumnInOidOrder) {
  auto walk = Walk();
  ASSERT_FALSE(walk.empty());
  std::set<std::pair<int, uint32_t>> seen;             // (subtree, column) for database 1
  std::map<std::string, std::string> down;             // OID -> value for database 2
  std::vector<uint32_t> prev;
  for (const auto &[oid, value] : walk) {
    std::vector<uint32_t> c = split(oid);
    // prev starts empty, and an empty sequence sorts before any other, so the first object passes.
    // A repeated OID fails, because the order is strict.
    EXPECT_TRUE(std::lexicographical_compare(prev.begin(), prev.end(), c.begin(), c.end()))
        << oid << " after the previous object";
    prev = c;
    for (int i = 0; qtamib_Subtrees[i]; i++) {
      const MibSubtree *t = qtamib_Subtrees[i];
      // An OID needs at least a column and one index behind the subtree's prefix, or the two reads
      // below would run past its end.
      if (c.size() <= t->oid_length + 1 ||
          !std::equal(t->oid, t->oid + t->oid_length, c.begin()))
        continue;
      // The first index is the database. In 1.3.6.1.2.1.39.1.1.1.4.2 the prefix takes ten
      // components, 4 is the column and 2 the database.
      uint32_t col = c[t->oid_length], db = c[t->oid_length + 1];
      EXPECT_NE(0, t->columns[col].cls) << oid << ": a column that is not served";
      if (db == 1) seen.insert({i + 1, col});
      if (db == 2) down[oid] = value;
    }
  }
  // Every served column of subtrees 1 to 19 but those SQLite has no value
  // for: statistics it does not count, settings it does not have, the
  // library cache, the call counts and times of the data files, the memory
  // areas other than the page cache, the session limit, and the snapshot
  // sites this catalogue does not list.
  const std::map<int, std::set<uint32_t>> absent = {
      {5, {6, 10, 14}},
      {8, {1, 3, 4, 5, 6, 10, 11, 12, 13, 15, 16, 17, 18, 20, 21, 22, 25}},
      {10, {4, 5, 8, 9}},
      {11, {1, 2, 3, 4, 5, 6, 7, 8}},
      {12, {1, 2, 3, 4, 5, 6}},
      {13, {1, 2, 4}},
      {14, {2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26,
            27, 28, 29}},
      {18, {1, 2}},
  };
  // Stops before subtree 20, the event table, for which CommandAnswersAndErrors expects get and
  // getnext to fail.
  for (int i = 0; i < 19; i++) {
    const MibSubtree *t = qtamib_Subtrees[i];
    auto a = absent.find(i + 1);
    for (uint32_t col = 1; col <= t->highest_column; col++)
      if (t->columns[col].cls) {
        // Checked both ways: a served column that is missing fails, and so does one from the
        // absent list that suddenly answers.
        bool expect = a == absent.end() || !a->second.count(col);
        EXPECT_EQ(expect, seen.count({i + 1, col}) == 1) << "subtree " << i + 1 << " column " << col;
      }
  }
  // The replication rows come through the catalogue's outer joins.
  std::map<std::string, std::string> values(walk.begin(), walk.end());
  const std::string P = "1.3.6.1.4.1.62017";
  EXPECT_EQ("\"SALES\"", values[P + ".4.3.2.1.2.1.1"]);
  EXPECT_EQ("1", values[P + ".4.3.2.1.3.1.1"]) << "master definition site";
  EXPECT_EQ("1", values[P + ".4.3.2.1.5.1.1"]) << "one remote site";
  EXPECT_EQ("1", values[P + ".4.3.3.1.3.1.1"]) << "one remote link";
  EXPECT_EQ("\"REMOTE.HOUSE\"", values[P + ".4.3.5.1.2.1.1.1"]);
  EXPECT_EQ("2", values[P + ".4.3.5.1.3.1.1.1"]) << "deferred transactions";
  EXPECT_EQ("0", values[P + ".4.3.5.1.4.1.1.1"]) << "no deferred errors";
  EXPECT_EQ("1", values["1.3.6.1.2.1.27.1.1.8.1"]) << "the agent's own session";
  // The index is the database, the length of the name, its characters and a closing 1: here 1,
  // then 12, then the twelve codes of "serializable" from 115 for s to 101 for e.
  EXPECT_EQ("\"TRUE\"", values["1.3.6.1.2.1.39.1.7.1.4.1.12.115.101.114.105.97.108.105.122.97.98.108.101.1"])
      << "serializable";
  // The down database shows only in the applTable, the database and server
  // tables and the relation table, with its state.
  EXPECT_EQ("\"Server not open.\"", down["1.3.6.1.2.1.27.1.1.4.2"]);
  EXPECT_EQ("2", down["1.3.6.1.2.1.27.1.1.6.2"]) << "operational status down";
  EXPECT_EQ("0", down["1.3.6.1.2.1.27.1.1.7.2"]);
  EXPECT_EQ("0", down["1.3.6.1.2.1.27.1.1.8.2"]);
  EXPECT_EQ("\"test\"", down["1.3.6.1.2.1.39.1.1.1.4.2"]);
  EXPECT_EQ("5", down["1.3.6.1.2.1.39.1.9.1.1.2.2"]) << "relation state unavailable";
  for (const auto &[oid, value] : down) {
    bool allowed = oid.rfind("1.3.6.1.2.1.27.1.1.", 0) == 0 ||
                   oid.rfind("1.3.6.1.2.1.39.1.1.1.", 0) == 0 ||
                   oid.rfind("1.3.6.1.2.1.39.1.5.1.", 0) == 0 ||
                   oid.rfind("1.3.6.1.2.1.39.1.9.1.", 0) == 0;
    EXPECT_TRUE(allowed) << oid << " answered for a database that is down";
  }
}

TEST_F(Mib, QueriesRunOncePerMaximumAge) {
  const std::string fast = "zultolvex get 1.3.6.1.2.1.27.1.1.8.1";         // sessions now
  const std::string slow = "zultolvex get 1.3.6.1.2.1.39.1.2.1.4.1";        // allocated KB
  const std::string table = "zultolvex get 1.3.6.1.4.1.62017.4.1.3.1.3.1.1";  // file KB
  // These first answers are taken at g_now 500. The data is changed next, so getting the same
  // answer later shows that the cache gave it and no query ran.
  auto before = std::vector<std::string>{Eval(fast).second, Eval(slow).second, Eval(table).second};
  EXPECT_EQ("1.3.6.1.2.1.27.1.1.8.1 1 ", before[0]);
  // Another session of this process, and the file grows by a few megabytes.
  ZulHda other;
  zhinit(&other);
  // Raises the session count from 1 to 2, which the fast column may show only once its cell has
  // expired.
  ASSERT_EQ(0, zhlogon(&other, "tolvex/kelvor@sales", -1, nullptr, -1, 0));
  // 1000 rows of 4000 bytes are about 3900 KB, comfortably above the 3000 KB of growth asked for
  // below.
  Sql("CREATE TABLE ballast(b BLOB);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
      " INSERT INTO ballast SELECT zeroblob(4000) FROM n;");
  // One hundredth of a second short of the fast age, the last moment at which the old values still
  // count.
  g_now += MIB_AGE_FAST - 1;
  EXPECT_EQ(before[0], Eval(fast).second) << "within 30 s the cached value";
  EXPECT_EQ(before[2], Eval(table).second);
  // Now the cells are exactly as old as their maximum age, and that already makes them stale.
  g_now += 1;
  EXPECT_EQ("1.3.6.1.2.1.27.1.1.8.1 2 ", Eval(fast).second);
  // stoll stops at the space that ends a get answer, so the text behind the OID can be passed on
  // uncut.
  auto kb = [](const std::string &answer) {
    return std::stoll(answer.substr(answer.find(' ') + 1));
  };
  EXPECT_LT(kb(before[2]) + 3000, kb(Eval(table).second));
  EXPECT_EQ(before[1], Eval(slow).second) << "a slow column keeps its value for 300 s";
  // The slow cell has already aged by MIB_AGE_FAST, so this takes it well past its limit.
  g_now += MIB_AGE_SLOW;
  EXPECT_LT(kb(before[1]) + 3000, kb(Eval(slow).second));
  zhlogoff(&other);
}

TEST_F(Mib, CommandAnswersAndErrors) {
  // The version is asked of the SQLite library in use, so the expected banner follows whichever
  // one is linked.
  const std::string banner = std::string("ZULMAR Server Release 7.3 - SQLite backend ") +
                             sqlite3_libversion();
  // A get answer ends with a space and a getnext answer does not. Answers give the OID in numbers
  // even when it was asked by name, while errors repeat the argument as it was typed.
  struct Case {
    // Parameter names are indexed by length and characters: "journal" has length 7 and must not
    // match "journal_mode" with 12. "page_siz" with length 8 exists nowhere, yet getnext finds
    // "page_size" behind it. A length of 4000 with no such characters following simply finds no
    // row.
    std::string script;
    int rc;
    // The failure text tells two cases apart: 4294967295 still fits 32 bits, so it is read and
    // finds no row, while 4294967296 does not fit and is refused as a wrong format.
    std::string result;
  } cases[] = {
      {"zultolvex GET 1.3.6.1.2.1.39.1.1.1.4.1", TCL_OK, "1.3.6.1.2.1.39.1.1.1.4.1 \"sales\" "},
      {"zultolvex get rdbmsDbEntry.4.1", TCL_OK, "1.3.6.1.2.1.39.1.1.1.4.1 \"sales\" "},
      {"zultolvex get rdbmsDbEntry.5.1", TCL_OK,
       "1.3.6.1.2.1.39.1.1.1.5.1 \"dba@example.org\" "},
      {"zultolvex get rdbmsDbEntry.5.2", TCL_OK, "1.3.6.1.2.1.39.1.1.1.5.2 \"\" "},
      {"zultolvex get rdbmsDbEntry.2.1", TCL_OK, "1.3.6.1.2.1.39.1.1.1.2.1 1.3.6.1.4.1.62017 "},
      {"zultolvex get applEntry.6.1", TCL_OK, "1.3.6.1.2.1.27.1.1.6.1 1 "},
      {"zultolvex get applEntry.5.1", TCL_OK, "1.3.6.1.2.1.27.1.1.5.1 100 "},
      {"zultolvex get applEntry.5.2", TCL_OK, "1.3.6.1.2.1.27.1.1.5.2 4242 "},
      {"zultolvex get applEntry.2.1", TCL_OK, "1.3.6.1.2.1.27.1.1.2.1 \"SALES\" "},
      // The parameter table matches whole names only.
      {"zultolvex get rdbmsSrvParamEntry.4.1.12.106.111.117.114.110.97.108.95.109.111.100.101.1",
       TCL_OK, "1.3.6.1.2.1.39.1.7.1.4.1.12.106.111.117.114.110.97.108.95.109.111.100.101.1 \"wal\" "},
      {"zultolvex get rdbmsSrvParamEntry.4.1.7.106.111.117.114.110.97.108.1", TCL_ERROR,
       "rdbmsSrvParamEntry.4.1.7.106.111.117.114.110.97.108.1 : operation failed "},
      {"zultolvex getnext rdbmsSrvParamEntry.1.1.8.112.97.103.101.95.115.105.122", TCL_OK,
       "1.3.6.1.2.1.39.1.7.1.1.1.9.112.97.103.101.95.115.105.122.101.1 \"page_size\""},
      // Between two subtrees get-next moves on to the next subtree's first row.
      {"zultolvex getnext 1.3.6.1.2.1.39.1.3", TCL_OK, "1.3.6.1.2.1.39.1.5.1.1.1 1.3.6.1.4.1.62017"},
      {"zultolvex getnext rdbmsDbEntry", TCL_OK, "1.3.6.1.2.1.39.1.1.1.1.1 1"},
      {"zultolvex getnext rdbmsDbEntry.5.2", TCL_OK, "1.3.6.1.2.1.39.1.2.1.1.1 \"" + banner + "\""},
      {"zultolvex getnext rdbmsDbEntry.9", TCL_OK, "1.3.6.1.2.1.39.1.2.1.1.1 \"" + banner + "\""},
      // What SQLite has no figure for is absent, not 0.
      {"zultolvex get 1.3.6.1.2.1.39.1.6.1.14.1", TCL_ERROR,
       "1.3.6.1.2.1.39.1.6.1.14.1 : operation failed "},
      {"zultolvex", TCL_ERROR, "wrong # args: zultolvex [get|getnext] oid"},
      {"zultolvex set 1.3", TCL_ERROR, "wrong arg type: set [get|getnext] oid"},
      {"zultolvex get 1.3..6", TCL_ERROR, "wrong oid format: 1.3..6"},
      {"zultolvex get 1.3.6.", TCL_ERROR, "wrong oid format: 1.3.6."},
      {"zultolvex get noSuchEntry.1", TCL_ERROR, "wrong oid format: noSuchEntry.1"},
      {"zultolvex get rdbmsDbEntry", TCL_ERROR, "rdbmsDbEntry : operation failed "},
      {"zultolvex get rdbmsDbEntry.6.1", TCL_ERROR, "rdbmsDbEntry.6.1 : operation failed "},
      {"zultolvex get rdbmsDbEntry.4.3", TCL_ERROR, "rdbmsDbEntry.4.3 : operation failed "},
      {"zultolvex get applEntry.3.1", TCL_ERROR, "applEntry.3.1 : operation failed "},
      // Index values out of range never index anything.
      {"zultolvex get rdbmsDbEntry.4.4294967295", TCL_ERROR,
       "rdbmsDbEntry.4.4294967295 : operation failed "},
      {"zultolvex get rdbmsDbEntry.4.4294967296", TCL_ERROR,
       "wrong oid format: rdbmsDbEntry.4.4294967296"},
      {"zultolvex get 1.3.6.1.4.1.62017.4.1.2.1.2.1.0", TCL_ERROR,
       "1.3.6.1.4.1.62017.4.1.2.1.2.1.0 : operation failed "},
      {"zultolvex get 1.3.6.1.4.1.62017.4.1.2.1.2.1.4294967295", TCL_ERROR,
       "1.3.6.1.4.1.62017.4.1.2.1.2.1.4294967295 : operation failed "},
      {"zultolvex get rdbmsSrvParamEntry.4.1.4000.1.1", TCL_ERROR,
       "rdbmsSrvParamEntry.4.1.4000.1.1 : operation failed "},
      {"zultolvex get 1.3.6.1.4.1.62017.12.1.1.1.2.1", TCL_ERROR,
       "1.3.6.1.4.1.62017.12.1.1.1.2.1 : operation failed "},
      {"zultolvex getnext 1.3.6.1.4.1.62017.12.1.1.1", TCL_ERROR,
       "1.3.6.1.4.1.62017.12.1.1.1 : operation failed "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    Tcl_ResetResult(interp_);
    auto [rc, res] = Eval(c.script);
    EXPECT_EQ(c.rc, rc);
    EXPECT_EQ(c.result, res);
  }
}

TEST_F(Mib, PollSendsTheStateTrapAndRenewsTheStateCells) {
  // The trap comes from the poll in SetUp, which saw test go from up to down.
  ASSERT_EQ(1u, g_traps.size());
  EXPECT_EQ(SQTS_TRAP_DBSTATE, g_traps[0].slot);
  EXPECT_EQ("1.3.6.1.2.1.39.2", g_traps[0].enterprise);
  EXPECT_EQ(1, g_traps[0].specific);
  // Eleven components of the template, then the index of the down database twice.
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 6, 1, 2, 1, 39, 1, 9, 1, 1, 2, 2}), g_traps[0].oid);
  EXPECT_EQ(5, g_traps[0].value);

  MibCache *cache = qtamcget_GetMibCache(&ctx_);
  ASSERT_NE(nullptr, cache);
  // Group 0 is the applTable. Columns are stored from 0, so [3] is column 4, and cells go by
  // database: 0 is sales and 1 is test.
  const MibValueCell &version_up = cache->groups[0][3].cells[0];
  const MibValueCell &version_down = cache->groups[0][3].cells[1];
  EXPECT_TRUE(version_up.has_text);
  EXPECT_FALSE(version_down.has_text) << "a database that went down has no version";
  // These are the cells and not the answers: for the down database the walk test expects 0 in
  // column 7, although its cell holds 4242 here.
  for (int col : {5, 7}) {
    EXPECT_EQ("100", cache->groups[0][col - 1].cells[0].text) << "counter at start-up";
    EXPECT_EQ("4242", cache->groups[0][col - 1].cells[1].text) << "counter at the change";
  }
  ASSERT_EQ(2u, cache->groups[2][1].cells.size());
  EXPECT_FALSE(cache->groups[2][1].cells[1].has_text) << "rdbmsDbInfo version dropped too";
}

TEST_F(Mib, ACellNeverFetchedIsStaleAtTimeZero) {
  // With the clock at 0, a cell whose fetch time is 0 would seem to have age 0. Freshness
  // therefore cannot rest on the age alone; a cell without a fetch must still run its query.
  g_now = 0;
  EXPECT_EQ("1.3.6.1.2.1.27.1.1.8.1 1 ", Eval("zultolvex get 1.3.6.1.2.1.27.1.1.8.1").second);
}

// Both the work and the communication process poll their own logons; only
// the work process turns a database going down into the state trap.
TEST_F(Mib, OneStateChangeOneTrapFromTheWorkProcess) {
  const std::string test_db = home_.home() + "/database/test.db";
  PipeRecord comm{}, work{};
  // quiet is what sets the two records apart, and with it set the poll is expected to send no
  // trap.
  comm.quiet = 1;
  struct Case {
    const char *process;
    PipeRecord *pipe;
    size_t traps;
  } cases[] = {{"communication", &comm, 0}, {"work", &work, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.process);
    // Cleared before the database comes up again, so a trap sent for that change would be counted
    // too.
    g_traps.clear();
    ctx_.pipe = c.pipe;
    // Marks the database open in its state file without starting an instance. Each round needs
    // this, because the poll can only see it go down after having seen it up.
    ASSERT_EQ(0, zuldb_WriteState(test_db.c_str(), ZUL_STATE_OPEN, 0));
    qtamdbpol_PollDatabases(svc_, &ctx_);
    ASSERT_EQ(QTADB_STATE_UP, ctx_.databases[1].state);
    // Gives each round its own value, 4252 and then 4262, so a cell left from the round before is
    // noticed.
    g_counter += 10;
    ASSERT_EQ(0, abort_instance("test"));
    qtamdbpol_PollDatabases(svc_, &ctx_);
    // The second poll finds the database still down and must add no trap: the change is reported,
    // not the state.
    qtamdbpol_PollDatabases(svc_, &ctx_);
    ASSERT_EQ(QTADB_STATE_DOWN, ctx_.databases[1].state);
    EXPECT_EQ(c.traps, g_traps.size());
    EXPECT_EQ(std::to_string(g_counter), qtamcget_GetMibCache(&ctx_)->groups[0][4].cells[1].text)
        << "the state cells follow the change in every process";
  }
  // The pipe records are locals of this test, while ctx_ is still used by TearDown.
  ctx_.pipe = nullptr;
}

}  // namespace

namespace {

// A database that keeps its own data file lists (numbers with gaps).
class MibOwnDictionary : public Mib {
 protected:
  // The override takes effect because the fixture calls it from SetUp, when the object is fully
  // built, and not from a constructor.
  std::vector<std::string> SalesFixtures() override {
    return {"catalogue.sql", "repcat.sql", "mib.sql"};
  }
};

// A database without a value in a column passes get-next on to the next
// database rather than ending the column.
TEST_F(MibOwnDictionary, GetNextPassesADatabaseWithoutAValueOnToTheNext) {
  const std::string test_db = home_.home() + "/database/test.db";
  // SetUp leaves test down, and a down database has no rows in this table, so it is brought back
  // up first.
  ASSERT_EQ(0, zuldb_WriteState(test_db.c_str(), ZUL_STATE_OPEN, 0));
  qtamdbpol_PollDatabases(svc_, &ctx_);
  ASSERT_EQ(QTADB_STATE_UP, ctx_.databases[1].state);
  // NULL means no value and not 0. Asking for the successor of column 13 would otherwise give row
  // 1 of sales; with it empty, row 2 of test has to answer.
  Sql("UPDATE \"v$license\" SET sessions_highwater = NULL;");
  EXPECT_EQ("1.3.6.1.2.1.39.1.6.1.13.2 1", Eval("zultolvex getnext 1.3.6.1.2.1.39.1.6.1.13").second)
      << "the high-water mark of test, which serves SQLite's dictionary";
}

TEST_F(MibOwnDictionary, DataFilesAreFoundByFileNumberNotRowCount) {
  // Uses number 7 so that a gap lies behind 2. Counting rows instead of reading file numbers would
  // look for the file under the wrong index.
  Sql("INSERT INTO dba_data_files VALUES ('/db/ledger_k07.zdf', 7, 'KEEL', 4194304, 2048, "
      "'AVAILABLE');"
      "INSERT INTO \"v$filestat\" VALUES (7, 17, 27, 37, 47, 0, 0);");
  const std::string files = "1.3.6.1.4.1.62017.4.1.3.1";
  // The successor of file 2 is file 7 and a get of file 3 fails. Behind file 7 getnext leaves
  // column 4 and goes on with file 1 in column 5.
  struct Case {
    std::string script;
    int rc;
    std::string result;
  } cases[] = {
      {"zultolvex get " + files + ".2.1.7", TCL_OK, files + ".2.1.7 \"/db/ledger_k07.zdf\" "},
      {"zultolvex get " + files + ".4.1.7", TCL_OK, files + ".4.1.7 17 "},
      {"zultolvex getnext " + files + ".4.1.2", TCL_OK, files + ".4.1.7 17"},
      {"zultolvex getnext " + files + ".4.1.7", TCL_OK, files + ".5.1.1 20"},
      {"zultolvex get " + files + ".4.1.3", TCL_ERROR, files + ".4.1.3 : operation failed "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    Tcl_ResetResult(interp_);
    auto [rc, res] = Eval(c.script);
    EXPECT_EQ(c.rc, rc);
    EXPECT_EQ(c.result, res);
  }
}

}  // namespace

namespace {

// Handlers called directly, as a master-agent driver calls them, with
// buffers of a given capacity.
TEST_F(Mib, HandlersReportTooBigAndNoSuchRow) {
  const MibSubtree *appl = qtamib_Subtrees[0];
  const MibSubtree *db = qtamib_Subtrees[1];
  struct Case {
    const char *name;
    const MibSubtree *tree;
    uint32_t column;
    int64_t row;
    // Passed in through the varbind's value. "sales" needs just its 5 characters and fails with 4,
    // but the not-open text, 16 long in the answer, asks for 19 bytes and is refused 18.
    int64_t capacity;
    int result;
    // MIB_NOSUCH comes in two forms: an unknown row leaves the varbind as it was, with the
    // capacity 256 still in value, while a column that is not served clears the definition and
    // puts a status there.
    bool failed;       // the varbind lost its definition
    int64_t value;     // its value afterwards (length, or status when failed)
  } cases[] = {
      {"service name fits", db, 4, 1, 5, MIB_OK, false, 5},
      {"service name too long", db, 4, 1, 4, MIB_TOOBIG, true, MIB_STATUS_TOOBIG},
      {"down: not-open text fits", appl, 4, 2, 19, MIB_OK, false, 16},
      {"down: not-open text in 18 bytes", appl, 4, 2, 18, MIB_TOOBIG, true, MIB_STATUS_TOOBIG},
      {"no database with that index", db, 4, 9, 256, MIB_NOSUCH, false, 256},
      {"column not served", appl, 3, 1, 256, MIB_NOSUCH, true, MIB_STATUS_NOSUCHNAME},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char buf[256] = {0};
    // For the index varbind, value carries the row number. Both subtrees used here have the
    // database as their index.
    MibVarbind index = {nullptr, &c.tree->index_defs[0], c.row, nullptr};
    MibVarbind vb = {nullptr, &c.tree->columns[c.column], c.capacity, buf};
    EXPECT_EQ(c.result, c.tree->ops->get(svc_, c.tree->ops, &index, &vb));
    EXPECT_EQ(c.failed, vb.def == nullptr);
    EXPECT_EQ(c.value, vb.value);
  }
  // The copy has the same contents at another address, so the record is recognised by its address.
  // The varbind can be null because the call is refused before it is needed.
  MibSubtreeOps stranger = *db->ops;
  MibVarbind index = {nullptr, &db->index_defs[0], 1, nullptr};
  EXPECT_EQ(MIB_NOTSERVED, db->ops->get(svc_, &stranger, &index, nullptr))
      << "an operations record that is not the MIB's";
}

}  // namespace
