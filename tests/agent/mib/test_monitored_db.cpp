// The monitored databases: the list from snmp.zul, the first logon, and the
// status poll watching databases that another process takes down and brings
// back, with the trap handed to the sub-agent service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent_trace.h"
#include "agent_startup.h"
#include "agent_context.h"
#include "monitored_db.h"
#include "queue_cipher.h"
#include "subagent_service.h"
#include "test_env.h"
#include "wlnt.h"
#include "zul_test_home.h"

namespace {

// Traps as the sub-agent service's driver received them.
struct Trap {
  int slot;
  std::string enterprise;
  int specific;
  int count;
  std::vector<uint32_t> oid;
  int cls, tag, value;
};
// A global because the driver's trap hook is a plain function pointer and capture_trap ignores the
// service it is given. SetUp empties it, since it outlives each fixture.
std::vector<Trap> g_traps;

// Stands in for the driver's trap function. It copies the first varbind into the record, whatever
// the count, so that nothing in g_traps points at the sender's storage. A null enterprise is kept
// as "", and a trap without varbinds leaves oid empty and cls, tag and value 0.
void capture_trap(SubagentService *, int slot, const char *enterprise, int specific, int count,
                  void *varbinds) {
  Trap t{slot, enterprise ? enterprise : "", specific, count, {}, 0, 0, 0};
  if (count > 0 && varbinds) {
    auto *vb = static_cast<TrapVarbind *>(varbinds);
    t.oid.assign(vb->oid, vb->oid + vb->oid_length);
    t.cls = vb->cls;
    t.tag = vb->tag;
    t.value = vb->value;
  }
  g_traps.push_back(t);
}

// Runs fn in a child process; returns its exit status.
int in_child(const std::function<int()> &fn) {
  pid_t pid = fork();
  // _exit keeps the child from running the exit handlers and flushing the stdio buffers it copied
  // from the test process. Only the low eight bits of the result get through, so fn has to return
  // a value from 0 to 255.
  if (pid == 0) _exit(fn() & 0xff);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, so a crash is not taken for the 0 of success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Aborts the instance of a database from a privileged logon.
int abort_instance(const std::string &service) {
  // A positive error code is folded into 1 to 250 so that it survives the eight bits of an exit
  // status: 1034 % 250 + 1 is 35. Passed on unfolded, a code such as 256 would arrive as 0 and
  // look like success.
  ZulHda hda;
  zhinit(&hda);
  int rc =
      zhlogon(&hda, ("internal/gannet-pw@" + service).c_str(), -1, nullptr, 0, ZUL_MODE_SYSDBA);
  if (rc) return rc % 250 + 1;
  // The shutdown's code is kept over the logoff, because it is the result the caller needs.
  rc = zhshut(&hda, ZUL_SHUT_ABORT);
  zhlogoff(&hda);
  return rc ? rc % 250 + 1 : 0;
}

// tolvex/kelvor is the account used when the parameters name none, and dflt serves the test that
// changes that default. The users of the test database include neither, so a logon there needs its
// own snmp.connect.test settings.
const std::vector<ZulTestHome::User> kSalesUsers = {
    {"tolvex", "kelvor", 0}, {"internal", "gannet-pw", 1}, {"dflt", "dflt-pw", 0}};
const std::vector<ZulTestHome::User> kTestUsers = {{"monitor", "secret-pw", 0},
                                                   {"internal", "gannet-pw", 1}};

// Gives each test two databases, sales with the replication catalogue and test without it. A test
// calls Params first, then Load, then ConnectAll and perhaps PollDatabases; each step works on
// what the one before left in nl_, svc_ and ctx_.
class Monitored : public ::testing::Test {
 protected:
  void SetUp() override {
    g_traps.clear();
    // The returned paths let a test write a database's state directly, without a logon.
    sales_ = home_.AddDatabase("sales", {"catalogue.sql", "repcat.sql"}, kSalesUsers);
    test_ = home_.AddDatabase("test", {"catalogue.sql"}, kTestUsers);
  }
  // The databases are released while the network library still stands, and the library is stopped
  // last. Tests that go through several cases call this by hand and must then set nl_, svc_ and
  // listing_ to null, because the framework calls it once more at the end and would free them
  // twice.
  void TearDown() override {
    qtamdbfre_FreeDatabases(nl_, &ctx_);
    std::free(listing_);
    sqtsxfre_FreeService(svc_);
    nlstdstp(nl_);
  }

  // Writes snmp.zul and sets up the network library and the sub-agent
  // service over it, the service's traps going to g_traps.
  void Params(const std::string &text) {
    // Params returns void because the ASSERT macros used below can only stand in a function
    // without a result.
    zt::write_file(home_.home() + "/network/admin/snmp.zul", text);
    char errtext[256] = "";
    ASSERT_EQ(0, qtaxnli_InitNl(&nl_, 0, nullptr, "tolvex", 1, errtext)) << errtext;
    int active = 0;
    svc_ = sqtsxcrt_CreateService(nl_, "tolvex", 0, nullptr, &active);
    ASSERT_NE(nullptr, svc_);
    // The driver table is copied into the fixture and only the copy's trap entry is replaced, so
    // the table the service came with stays as it was. The service then points into the fixture,
    // and driver_ has to live as long as svc_.
    driver_ = *svc_->driver;
    driver_.trap = capture_trap;
    svc_->driver = &driver_;
    // Loading, logging on and polling all work through ctx_, so it gets both handles before any of
    // them runs.
    ctx_.nl = nl_;
    ctx_.subagent = svc_;
  }
  int Load() { return qtamdblst_LoadDatabaseList(nl_, svc_, &ctx_, &listing_); }

  // The newest error record: its code and its rendered text.
  int LastCode() { return nlergmco(&nl_->errstk, 1); }
  std::string Errors() { return nlerstext(&nl_->errstk); }

  // The index is not checked: use it only after a successful Load and below database_count.
  DatabaseEntry &Db(uint32_t i) { return ctx_.databases[i]; }

  // The list order (test, nosid, sales) differs from the index order (3, 1, 2) on purpose, so a
  // result in list order would be noticed. nosid has the lowest index but no snmp.sid, sales has
  // no account of its own, and both real databases name a home because a list of two requires it.
  static std::string TwoDatabases(const std::string &extra = "") {
    return "snmp.visibleservices = (test, nosid, sales)\n"
           "snmp.index.test = 3\nsnmp.index.nosid = 1\nsnmp.index.sales = 2\n"
           "snmp.sid.sales = SALES\nsnmp.sid.test = TEST\n"
           "snmp.connect.test.name = monitor\nsnmp.connect.test.password = secret-pw\n"
           "snmp.zulmarhome.sales = /opt/zulmar/a\nsnmp.zulmarhome.test = /opt/zulmar/b\n" +
           extra;
  }

  // Members are built in this order and destroyed in reverse, so both environment settings are in
  // force before home_ is made and until it is gone.
  zt::ScopedEnv admin_{"XKP_ADMIN", std::nullopt};
  zt::ScopedEnv messages_{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  ZulTestHome home_;
  std::string sales_, test_;
  NetworkGlobalContext *nl_ = nullptr;
  SubagentService *svc_ = nullptr;
  SubagentDriver driver_{};
  AgentContext ctx_{};
  void *listing_ = nullptr;
};

TEST_F(Monitored, ServicesWithASidAreListedInIndexOrderAndLoggedOn) {
  Params(TwoDatabases());
  ASSERT_EQ(0, Load()) << Errors();
  ASSERT_EQ(2u, ctx_.database_count) << "the service without snmp.sid. is left out";
  EXPECT_STREQ("sales", Db(0).service->name);
  EXPECT_EQ(2, Db(0).service->index);
  EXPECT_STREQ("test", Db(1).service->name);
  EXPECT_EQ(3, Db(1).service->index);
  EXPECT_STREQ("tolvex/kelvor@sales", Db(0).connect) << "the built-in account";
  EXPECT_STREQ("monitor/secret-pw@test", Db(1).connect);
  EXPECT_STREQ("/opt/zulmar/a", Db(0).home);
  EXPECT_STREQ("/opt/zulmar/b", Db(1).home);
  // Loading only builds the entries. Until the first logon the character set is an empty string,
  // not null.
  for (uint32_t i = 0; i < 2; i++) {
    EXPECT_EQ(0, Db(i).logged_on);
    EXPECT_STREQ("", Db(i).charset);
  }

  // The last argument, 0, makes a refused logon an error; FirstLogonOutcomes also tries 1.
  ASSERT_EQ(0, qtamdbcon_ConnectAll(nl_, &ctx_, 0)) << Errors();
  EXPECT_EQ(0u, nlercnt(&nl_->errstk));
  for (uint32_t i = 0; i < 2; i++) {
    EXPECT_EQ(1, Db(i).logged_on);
    EXPECT_EQ(QTADB_STATE_UP, Db(i).state);
    EXPECT_STREQ("ISO-8859-1", Db(i).charset);
  }
  // Only sales was built with repcat.sql. The missing catalogue in test costs it neither the logon
  // nor an entry on the error stack, which was found empty above.
  EXPECT_EQ(1, Db(0).replication);
  EXPECT_EQ(0, Db(1).replication) << "no replication catalog (942)";
  EXPECT_TRUE(g_traps.empty());
}

TEST_F(Monitored, TheDefaultAccountIsASetting) {
  // sales has no snmp.connect settings of its own, so the default pair takes the place of
  // tolvex/kelvor. The logon below works because dflt is among the users of sales.
  Params("snmp.visibleservices = (sales)\nsnmp.index.sales = 1\nsnmp.sid.sales = SALES\n"
         "snmp.connect.default.name = dflt\nsnmp.connect.default.password = dflt-pw\n");
  ASSERT_EQ(0, Load()) << Errors();
  ASSERT_EQ(1u, ctx_.database_count);
  EXPECT_STREQ("dflt/dflt-pw@sales", Db(0).connect);
  ASSERT_EQ(0, qtamdbcon_ConnectAll(nl_, &ctx_, 0)) << Errors();
  EXPECT_EQ(QTADB_STATE_UP, Db(0).state);
}

TEST_F(Monitored, HomesAndListingFailures) {
  // A home may be left out only while a single database is listed; with two, the one without it
  // fails the load with -1 and error 6. A missing index gives -3 and error 3, and a file without a
  // service list loads nothing and is no error.
  struct Case {
    const char *name;
    std::string params;
    int rc;
    int code;          // newest error code, 0: none
    const char *text;  // in the error text
  } cases[] = {
      {"one database without home",
       "snmp.visibleservices = (sales)\nsnmp.index.sales = 1\nsnmp.sid.sales = O\n", 0, 0, nullptr},
      {"two databases, one without home",
       "snmp.visibleservices = (sales, test)\nsnmp.index.sales = 1\nsnmp.index.test = 2\n"
       "snmp.sid.sales = O\nsnmp.sid.test = T\nsnmp.zulmarhome.sales = /a\n",
       -1, 6, "snmp.zulmarhome.test"},
      {"an index missing",
       "snmp.visibleservices = (sales, test)\nsnmp.index.sales = 1\nsnmp.sid.sales = O\n", -3, 3,
       nullptr},
      {"no list", "snmp.sid.sales = O\n", 0, 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Params(c.params);
    EXPECT_EQ(c.rc, Load());
    EXPECT_EQ(c.code, LastCode()) << Errors();
    if (c.text) {
      EXPECT_NE(Errors().find(c.text), std::string::npos) << Errors();
    }
    // A failed load leaves neither entries nor a listing behind.
    if (c.rc != 0) {
      EXPECT_EQ(nullptr, ctx_.databases);
      EXPECT_EQ(0u, ctx_.database_count);
      EXPECT_EQ(nullptr, listing_);
    }
    // The case is picked by its name, so renaming it in the table would silently drop this check.
    if (std::string(c.name) == "one database without home") {
      ASSERT_EQ(1u, ctx_.database_count);
      EXPECT_EQ(home_.home(), Db(0).home) << "the agent's own ZULMAR_HOME";
    }
    // Each case builds its own library and service, so the old ones go here, and the nulls keep
    // the final TearDown from freeing them again.
    TearDown();
    nl_ = nullptr;
    svc_ = nullptr;
    listing_ = nullptr;
  }
}

// A database password comes from its file only when the file is the agent's
// (or root's) and private: any other file stops the start-up with the file
// and the reason, and no connect string (no logon) is made without it.
TEST_F(Monitored, PasswordFilesAreUsedOnlyWhenPrivate) {
  // Not below the home, which may lie in /tmp: a directory anyone may write is no place for a secret.
  zt::TempDir secrets;
  const std::string dir = secrets / "pw";
  // The second line shows that only the first one is the password: the connect string expected
  // below ends its password at kelvor.
  zt::write_file(dir + "/private", "kelvor\nnot this line\n");
  // The modes are set explicitly so that the result does not depend on the umask of whoever runs
  // the test.
  chmod((dir + "/private").c_str(), 0600);
  zt::write_file(dir + "/shown", "kelvor\n");
  chmod((dir + "/shown").c_str(), 0644);
  // The link leads to the file that is accepted under its own name, so its refusal can only come
  // from its being a link.
  ASSERT_EQ(0, symlink((dir + "/private").c_str(), (dir + "/link").c_str()));
  struct Case {
    const char *file;
    int rc;
    const char *why;  // in the error text
  } cases[] = {
      {"private", 0, nullptr},
      {"absent", -1, "No such file or directory"},
      {"shown", -1, "other accounts may read it (mode 0644)"},
      {"link", -1, "it is a symbolic link"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Params(
        "snmp.visibleservices = (sales)\nsnmp.index.sales = 1\nsnmp.sid.sales = O\n"
        "snmp.connect.sales.password_file = " +
        dir + "/" + c.file + "\n");
    EXPECT_EQ(c.rc, Load());
    if (c.rc == 0) {
      ASSERT_EQ(1u, ctx_.database_count);
      // Only the password comes from the file; the account name is still the built-in one.
      EXPECT_STREQ("tolvex/kelvor@sales", Db(0).connect);
    } else {
      EXPECT_EQ(QTADB_ERR_PASSWORD_FILE, LastCode()) << Errors();
      EXPECT_NE(std::string::npos,
                Errors().find("sales: the password file " + dir + "/" + c.file +
                              " cannot be used: " + c.why + "; no logon is tried"))
          << Errors();
      EXPECT_EQ(nullptr, ctx_.databases);
    }
    TearDown();
    nl_ = nullptr;
    svc_ = nullptr;
    listing_ = nullptr;
  }
}

TEST_F(Monitored, AListingLargerThanTheFirstBufferIsReadAgain) {
  std::string names, rest;
  // Sixty names of 40 or 41 characters make 2450 characters before any separator. The indexes run
  // down from 100 to 41, against the order of the list.
  for (int i = 0; i < 60; i++) {
    std::string n = "service_with_a_rather_long_name_number_" + std::to_string(i);
    names += (i ? ", " : "") + n;
    rest += "snmp.index." + n + " = " + std::to_string(100 - i) + "\n";
  }
  rest += "snmp.sid.service_with_a_rather_long_name_number_7 = S7\n"
          "snmp.sid.service_with_a_rather_long_name_number_3 = S3\n"
          "snmp.zulmarhome.service_with_a_rather_long_name_number_7 = /h7\n"
          "snmp.zulmarhome.service_with_a_rather_long_name_number_3 = /h3\n";
  Params("snmp.visibleservices = (" + names + ")\n" + rest);
  ASSERT_EQ(0, Load()) << Errors();
  ASSERT_EQ(2u, ctx_.database_count);
  // Service 7 has index 100 - 7 = 93 and service 3 has 97, so 7 comes first although 3 stands
  // earlier in the list. The other 58 have no snmp.sid and drop out.
  EXPECT_STREQ("service_with_a_rather_long_name_number_7", Db(0).service->name);
  EXPECT_EQ(93, Db(0).service->index);
  EXPECT_STREQ("service_with_a_rather_long_name_number_3", Db(1).service->name);
}

TEST_F(Monitored, FirstLogonOutcomes) {
  // A database whose own language parameter table cannot answer the
  // character-set query (SQLite's own dictionary always can).
  std::string bare = home_.AddDatabase("bare", {}, kSalesUsers);
  char err[256] = "";
  ASSERT_EQ(0, zuldb_RunScript(bare.c_str(),
                               "CREATE TABLE nls_database_parameters(parameter VARCHAR2(30));",
                               err, sizeof err))
      << err;
  // No script is run here, so this database has neither a language parameter table nor a
  // replication catalogue of its own.
  home_.AddDatabase("plain", {}, kSalesUsers);
  // The state is kept with the database, so test stays down through every case and both rounds
  // below.
  ASSERT_EQ(0, zuldb_WriteState(test_.c_str(), ZUL_STATE_DOWN, 0));
  // Each string in shown must occur in the error text and none in hidden may. A refused logon
  // names the connect string with its password masked, and that holds for the built-in password
  // too.
  struct Case {
    const char *name;
    std::string params;
    int rc;
    int code;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"wrong password",
       "snmp.visibleservices = (sales)\nsnmp.index.sales = 1\nsnmp.sid.sales = O\n"
       "snmp.connect.sales.password = wrong-pw\n",
       -205, 205, {"sales", "tolvex/********@sales"}, {"wrong-pw"}},
      {"unknown service",
       "snmp.visibleservices = (nowhere)\nsnmp.index.nowhere = 1\nsnmp.sid.nowhere = N\n",
       -205, 205, {"nowhere", "tolvex/********@nowhere"}, {"kelvor"}},
      {"no character set",
       "snmp.visibleservices = (bare)\nsnmp.index.bare = 1\nsnmp.sid.bare = B\n", -206, 206,
       {"bare"}, {}},
      {"a plain SQLite database, its character set its encoding",
       "snmp.visibleservices = (plain)\nsnmp.index.plain = 1\nsnmp.sid.plain = P\n", 0, 0, {}, {}},
      {"one database down", TwoDatabases(), 0, 0, {}, {}},
  };
  // The context is cleared as well, so no entry or state of one case reaches the next; Params
  // fills in the handles again.
  auto reset = [&] {
    TearDown();
    nl_ = nullptr;
    svc_ = nullptr;
    listing_ = nullptr;
    ctx_ = AgentContext{};
  };
  // A process started again while the agent runs leaves a database that
  // refuses it down, with no error.
  for (int refused_is_down : {0, 1}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (refused_is_down ? ", started again" : ""));
      Params(c.params);
      ASSERT_EQ(0, Load()) << Errors();
      // In the second round the three failing cases come through here: the same refusals now give
      // 0, an empty error stack and a database marked down. This includes bare, which fails over
      // its character set and still ends without a logon. The other two cases go on below and must
      // give the same result in both rounds.
      if (refused_is_down && c.rc != 0) {
        EXPECT_EQ(0, qtamdbcon_ConnectAll(nl_, &ctx_, 1));
        EXPECT_EQ(0u, nlercnt(&nl_->errstk)) << Errors();
        EXPECT_EQ(QTADB_STATE_DOWN, Db(0).state);
        EXPECT_EQ(0, Db(0).logged_on);
        EXPECT_STREQ("", Db(0).charset);
        reset();
        continue;
      }
      EXPECT_EQ(c.rc, qtamdbcon_ConnectAll(nl_, &ctx_, refused_is_down));
      EXPECT_EQ(c.code, LastCode()) << Errors();
      for (const auto &s : c.shown) EXPECT_NE(Errors().find(s), std::string::npos) << Errors();
      for (const auto &s : c.hidden) EXPECT_EQ(Errors().find(s), std::string::npos) << Errors();
      // The number of databases tells the two successful cases apart: one means plain, two means
      // sales up and test down.
      if (c.rc == 0 && ctx_.database_count == 1) {
        EXPECT_EQ(QTADB_STATE_UP, Db(0).state);
        EXPECT_STREQ("UTF-8", Db(0).charset);
        EXPECT_EQ(0, Db(0).replication) << "SQLite has no replication catalogue";
      } else if (c.rc == 0) {
        EXPECT_EQ(QTADB_STATE_UP, Db(0).state);
        EXPECT_EQ(QTADB_STATE_DOWN, Db(1).state) << "a database down at start-up is no failure";
        EXPECT_EQ(0, Db(1).logged_on);
        EXPECT_STREQ("", Db(1).charset);
        EXPECT_TRUE(g_traps.empty()) << "no trap for a database found down at start-up";
      }
      reset();
    }
  }
}

TEST_F(Monitored, PollSeesADatabaseGoDownAndComeBackFromAnotherProcess) {
  std::string trace_dir = home_.home() + "/trace";
  std::filesystem::create_directories(trace_dir);
  // Tracing is switched on for the checks at the end, which search the trace for passwords.
  Params(TwoDatabases("qta.trace_level = 6\nqta.trace_directory = " + trace_dir + "\n"));
  ASSERT_EQ(0, Load()) << Errors();
  ASSERT_EQ(0, qtamdbcon_ConnectAll(nl_, &ctx_, 0)) << Errors();

  // Both up: a poll changes nothing.
  qtamdbpol_PollDatabases(svc_, &ctx_);
  EXPECT_EQ(QTADB_STATE_UP, Db(0).state);
  EXPECT_TRUE(g_traps.empty());

  // Another process aborts sales's instance.
  ASSERT_EQ(0, in_child([] { return abort_instance("sales"); }));
  // A single poll has to notice the loss, drop the logon and send one trap.
  qtamdbpol_PollDatabases(svc_, &ctx_);
  EXPECT_EQ(QTADB_STATE_DOWN, Db(0).state);
  EXPECT_EQ(0, Db(0).logged_on);
  EXPECT_EQ(QTADB_STATE_UP, Db(1).state) << "the other database is untouched";
  ASSERT_EQ(1u, g_traps.size());
  const Trap &t = g_traps[0];
  EXPECT_EQ(SQTS_TRAP_DBSTATE, t.slot);
  EXPECT_EQ("1.3.6.1.2.1.39.2", t.enterprise);
  EXPECT_EQ(1, t.specific);
  EXPECT_EQ(1, t.count);
  // The last two numbers are the index of sales from snmp.zul, 2 and 2; a trap for test would end
  // in 3, 3.
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 6, 1, 2, 1, 39, 1, 9, 1, 1, 2, 2}), t.oid)
      << "relState of sales's index, twice";
  EXPECT_EQ(1, t.cls);
  EXPECT_EQ(2, t.tag);
  EXPECT_EQ(5, t.value);

  // Still down: the polls try to log on and send nothing more.
  qtamdbpol_PollDatabases(svc_, &ctx_);
  qtamdbpol_PollDatabases(svc_, &ctx_);
  EXPECT_EQ(QTADB_STATE_DOWN, Db(0).state);
  EXPECT_EQ(1u, g_traps.size());

  // Another process opens it again: the next poll logs on, without a trap.
  ASSERT_EQ(0, in_child([this] { return zuldb_WriteState(sales_.c_str(), ZUL_STATE_OPEN, 0); }));
  qtamdbpol_PollDatabases(svc_, &ctx_);
  EXPECT_EQ(QTADB_STATE_UP, Db(0).state);
  EXPECT_EQ(1, Db(0).logged_on);
  // Replication and character set have to be right after the new logon as they were after the
  // first.
  EXPECT_EQ(1, Db(0).replication);
  EXPECT_STREQ("ISO-8859-1", Db(0).charset);
  EXPECT_EQ(1u, g_traps.size()) << "no trap when a database comes back";

  // The new logon serves queries through a fresh statement cache.
  uint32_t rows = 5;
  uint16_t ncols = 0, hint = 4;
  ColumnDescriptor *cols = nullptr;
  char *data = nullptr;
  char err[256];
  ASSERT_EQ(0, qtamdbexe_ExecuteQuery(&Db(0), "select sname from dba_repcat", &rows, &ncols, &cols,
                                      &data, err, sizeof err, &hint))
      << err;
  EXPECT_EQ(1u, rows);
  EXPECT_STREQ("SALES", data);
  std::free(cols);
  std::free(data);

  // The connect strings hold the passwords: the trace shows services only.
  qtamdbfre_FreeDatabases(nl_, &ctx_);
  nlstdstp(nl_);
  nl_ = nullptr;
  std::string trace;
  for (const auto &e : std::filesystem::directory_iterator(trace_dir))
    trace += zt::read_file(e.path().string());
  // This check gives the next two their worth: an empty trace would also contain no password.
  EXPECT_NE(trace.find("sales"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("kelvor"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("secret-pw"), std::string::npos) << trace;
}

// The trace says why the database is down, at the start and at each poll:
// the logon's code and its reason.
TEST_F(Monitored, ADatabaseDownAtStartUpIsLoggedOnByALaterPoll) {
  // The database is down before the first logon, so the agent never sees it go from up to down.
  ASSERT_EQ(0, zuldb_WriteState(sales_.c_str(), ZUL_STATE_DOWN, 0));
  const std::string trace_dir = home_.home() + "/trace";
  std::filesystem::create_directories(trace_dir);
  Params(TwoDatabases("qta.trace_level = 6\nqta.trace_directory = " + trace_dir + "\n"));
  ASSERT_EQ(0, Load()) << Errors();
  // A database that is down does not fail the start-up, even with the last argument 0, which makes
  // other refusals errors.
  ASSERT_EQ(0, qtamdbcon_ConnectAll(nl_, &ctx_, 0)) << Errors();
  EXPECT_EQ(QTADB_STATE_DOWN, Db(0).state);
  qtamdbpol_PollDatabases(svc_, &ctx_);
  EXPECT_EQ(QTADB_STATE_DOWN, Db(0).state);
  std::string trace;
  for (const auto &e : std::filesystem::directory_iterator(trace_dir))
    trace += zt::read_file(e.path().string());
  // The first text comes from the logon at the start and the second from the poll. Both must carry
  // code 1034, followed by the message itself.
  for (const std::string line : {"sales is not available (error 1034): down: ZUL-01034: ",
                                 "sales still down (error 1034): ZUL-01034: "})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;

  ASSERT_EQ(0, in_child([this] { return zuldb_WriteState(sales_.c_str(), ZUL_STATE_OPEN, 0); }));
  qtamdbpol_PollDatabases(svc_, &ctx_);
  EXPECT_EQ(QTADB_STATE_UP, Db(0).state);
  EXPECT_STREQ("ISO-8859-1", Db(0).charset);
  EXPECT_EQ(1, Db(0).replication);
  // Found down, still down and come back: none of the three sends a trap.
  EXPECT_TRUE(g_traps.empty());
}

// The password runs from the slash to the last @, so "u/p@ss@svc" keeps only "@svc"; stopping at
// the first @ would show "ss". The mask has eight stars for passwords of four and of six letters
// alike, so it does not give away the length. Without a slash there is nothing to hide and the
// text is copied as it is.
TEST(MaskConnect, ThePasswordNeverShows) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"tolvex/kelvor@sales", "tolvex/********@sales"},
      {"u/p@ss@svc", "u/********@svc"},
      {"u/secret", "u/********"},
      {"nopassword@svc", "nopassword@svc"},
      {"", ""},
  };
  for (const auto &c : cases) {
    char out[64];
    qtamdbmsk_MaskConnect(c.in, out, sizeof out);
    EXPECT_STREQ(c.out, out) << c.in;
  }
}

// The start-up of the agent programs with a monitored database, and its
// teardown.
class AgentStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.AddDatabase("sales", {"catalogue.sql", "repcat.sql"}, kSalesUsers);
    ASSERT_EQ(0, ksrtcre(1, &rt_));
  }
  // The runtime goes last, because Free needs it to release the context in the test's body.
  void TearDown() override { ksrtfree(rt_); }

  // Lays out the files the agent reads and starts it as a program without arguments. The tests
  // pass an uninitialised local context, so it has to be zeroed before AgentInit sees it. A failed
  // start still leaves things in the context, so Free is due either way.
  int Init(const std::string &params, AgentContext *ctx) {
    zt::write_file(home_.home() + "/network/admin/snmp.zul", params);
    zt::write_file(home_.home() + "/network/agent/mibs/standard.mib",
                   zt::read_file(zt::source_dir() + "/scripts/mibs/standard.mib"));
    std::memset(ctx, 0, sizeof *ctx);
    char prog[] = "zulmaragent";
    // As in main, the list ends with a null pointer that argc does not count.
    char *argv[] = {prog, nullptr};
    int active = 0;
    return AgentInit(rt_, ctx, 1, argv, &active);
  }
  // The context itself belongs to the test. nl, cipher and addresses are still read from it after
  // qtaxfre_FreeAgentContext and are released here one by one.
  void Free(AgentContext *ctx) {
    qtanfre_FreeNls(ctx);
    qtaxfre_FreeAgentContext(rt_, ctx);
    nlstdstp(ctx->nl);
    qtadfre_FreeCipher(ctx->cipher);
    qtaxadr_FreeAddresses(ctx->addresses);
  }

  zt::ScopedEnv admin_{"XKP_ADMIN", std::nullopt};
  zt::ScopedEnv messages_{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  ZulTestHome home_;
  KsRuntime *rt_ = nullptr;
};

TEST_F(AgentStartUp, DatabasesAreLoadedLoggedOnAndReportedInTheAddresses) {
  AgentContext ctx;
  ASSERT_EQ(0, Init("snmp.visibleservices = (sales)\nsnmp.index.sales = 4\n"
                    "snmp.sid.sales = SALESSID\n",
                    &ctx));
  ASSERT_EQ(1u, ctx.database_count);
  EXPECT_EQ(QTADB_STATE_UP, ctx.databases[0].state);
  ASSERT_NE(nullptr, ctx.addresses);
  ASSERT_EQ(1u, ctx.addresses->database_count);
  // The SID and the service name are different on purpose, so that mixing up the two fields would
  // show.
  EXPECT_STREQ("SALESSID", ctx.addresses->databases[0].sid_service);
  EXPECT_STREQ("sales", ctx.addresses->databases[0].service);
  // With one database and no snmp.zulmarhome setting, the agent's own home is reported.
  EXPECT_EQ(home_.home(), ctx.addresses->databases[0].home);
  Free(&ctx);
  EXPECT_EQ(nullptr, ctx.databases);
  EXPECT_EQ(0u, ctx.database_count);
}

TEST_F(AgentStartUp, ARefusedLogonFailsTheStartUp) {
  AgentContext ctx;
  EXPECT_EQ(-1, Init("snmp.visibleservices = (sales)\nsnmp.index.sales = 4\n"
                     "snmp.sid.sales = SALESSID\nsnmp.connect.sales.password = nope-pw\n",
                     &ctx));
  // The error stack lives in the network library's context, so a failed start must leave that in
  // place for the reason to be read.
  ASSERT_NE(nullptr, ctx.nl);
  EXPECT_EQ(205, nlergmco(&ctx.nl->errstk, 1));
  std::string text = nlerstext(&ctx.nl->errstk);
  EXPECT_EQ(text.find("nope-pw"), std::string::npos) << text;
  Free(&ctx);
}

}  // namespace
