// What only the PostgreSQL backend shows, on a private cluster: the server
// stopped under a logon and started again, instance control a client cannot
// do, and the dictionary views answering the agent's own statements with
// what the server knows and nothing made up.
#include "pg_cluster.h"
#include "zul73.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"
#include "skip_missing.h"
#include "turn_proxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::vector<ZulTestHome::User> kUsers = {{"tolvex", "kelvor-pw", 0}, {"sysop", "op-pw", 1}};

class PostgresServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pg_.skip_reason().empty()) ZT_SKIP_MISSING() << pg_.skip_reason();
    ASSERT_TRUE(pg_.ok()) << pg_.error();
    zt::AddPgDatabase(pg_, home_.home(), "mon", "mon", {"staff.pg.sql"}, kUsers);
    zhinit(&hda_);
  }
  void TearDown() override {
    if (hda_.magic) zhlogoff(&hda_);
  }
  std::string Error(ZulHda* h) {
    char buf[1000];
    zherror(h, buf, sizeof buf);
    return buf;
  }
  // Runs a query through the handle family and returns its first value:
  // "<null>", "<no row>", or "<rc>" on failure.
  std::string Scalar(const std::string& sql) {
    int cur = 0;
    if (int rc = zhopen(&hda_, &cur, -1)) return "<" + std::to_string(rc) + ">";
    char v[256] = "";
    int16_t ind = 0;
    int rc = zhparse(&hda_, cur, sql.c_str(), -1);
    if (!rc) rc = zhdefin(&hda_, cur, 1, v, sizeof v, ZUL_EXT_STRING, &ind, nullptr, nullptr);
    if (!rc) rc = zhexec(&hda_, cur);
    if (!rc) rc = zhfetch(&hda_, cur, 1);
    std::string out = rc == ZUL_ERR_NO_DATA ? "<no row>"
                      : rc                  ? "<" + std::to_string(rc) + ">"
                      : ind < 0             ? "<null>"
                                            : std::string(v);
    zhclose(&hda_, cur);
    return out;
  }

  zt::PgCluster pg_;
  ZulTestHome home_;
  ZulHda hda_;
};

TEST_F(PostgresServer, AStoppedServerLosesTheLogonAndARestartedOneTakesItAgain) {
  ASSERT_EQ(zhlogon(&hda_, "tolvex/kelvor-pw@mon", -1, "", -1, 0), 0) << Error(&hda_);
  EXPECT_EQ(zhcnok(&hda_), 1);
  ASSERT_TRUE(pg_.Stop());
  // The poll's test finds the connection gone; the logon stays lost.
  EXPECT_EQ(zhcnok(&hda_), 0);
  char version[200];
  EXPECT_EQ(zhversion(&hda_, version, sizeof version), ZUL_ERR_NOT_CONNECTED);
  EXPECT_EQ(Scalar("select 1 from dual"), "<" + std::to_string(ZUL_ERR_NOT_CONNECTED) + ">");
  EXPECT_EQ(zhlogoff(&hda_), 0);

  // A logon to a stopped server: not available, with libpq's text.
  ZulHda h;
  zhinit(&h);
  EXPECT_EQ(zhlogon(&h, "tolvex/kelvor-pw@mon", -1, "", -1, 0), ZUL_ERR_NOT_AVAILABLE);
  EXPECT_NE(Error(&h).find("ZUL-01034: "), std::string::npos) << Error(&h);
  EXPECT_EQ(Error(&h).find("kelvor-pw"), std::string::npos) << Error(&h);

  ASSERT_TRUE(pg_.Start());
  ASSERT_EQ(zhlogon(&hda_, "tolvex/kelvor-pw@mon", -1, "", -1, 0), 0) << Error(&hda_);
  EXPECT_EQ(Scalar("select count(*) from staff"), "23");

  // A statement running when the server goes away fails with 3113 once,
  // then 3114.
  int cur = 0;
  ASSERT_EQ(zhopen(&hda_, &cur, -1), 0);
  ASSERT_TRUE(pg_.Stop());
  ASSERT_EQ(zhparse(&hda_, cur, "select id from staff", -1), ZUL_ERR_LOST);
  EXPECT_EQ(zhparse(&hda_, cur, "select id from staff", -1), ZUL_ERR_NOT_CONNECTED);
  EXPECT_EQ(zhcnok(&hda_), 0);
  ASSERT_TRUE(pg_.Start());
}

TEST_F(PostgresServer, InstanceStatesAClientCannotChangeAreNotSupported) {
  // A superuser logs on privileged, also for an instance start; an ordinary
  // role may not.
  EXPECT_EQ(zhlogon(&hda_, "tolvex/kelvor-pw@mon", -1, "", -1, ZUL_MODE_SYSDBA), ZUL_ERR_PRIVILEGES);
  ASSERT_EQ(zhlogon(&hda_, "sysop/op-pw@mon", -1, "", -1, ZUL_MODE_SYSDBA | ZUL_MODE_PRELIM), 0)
      << Error(&hda_);
  EXPECT_EQ(zhstart(&hda_, "", 0, nullptr), ZUL_ERR_UNSUPPORTED);
  EXPECT_NE(Error(&hda_).find("not supported"), std::string::npos) << Error(&hda_);
  for (int mode : {ZUL_SHUT_NORMAL, ZUL_SHUT_IMMEDIATE, ZUL_SHUT_ABORT, ZUL_SHUT_FINAL})
    EXPECT_EQ(zhshut(&hda_, mode), ZUL_ERR_UNSUPPORTED) << mode;
  for (const char* step : {"ALTER DATABASE MOUNT", "ALTER DATABASE OPEN",
                           "ALTER DATABASE CLOSE NORMAL", "ALTER DATABASE DISMOUNT"}) {
    int cur = 0;
    ASSERT_EQ(zhopen(&hda_, &cur, -1), 0);
    ASSERT_EQ(zhparse(&hda_, cur, step, -1), 0);
    EXPECT_EQ(zhexec(&hda_, cur), ZUL_ERR_UNSUPPORTED) << step;
    zhclose(&hda_, cur);
  }
  // The server is still up and open for everybody.
  EXPECT_EQ(Scalar("select count(*) from staff"), "23");
}

// A query whose rows come slowly (a hundred thousand rows, ten milliseconds
// each) is cancelled, not read to its end; the transaction it ran in keeps
// its earlier work.
TEST_F(PostgresServer, CancelStopsAQueryStillRunningAndKeepsTheTransaction) {
  ASSERT_EQ(zhlogon(&hda_, "tolvex/kelvor-pw@mon", -1, "", -1, 0), 0) << Error(&hda_);
  int cur = 0;
  ASSERT_EQ(zhopen(&hda_, &cur, -1), 0);
  ASSERT_EQ(zhparse(&hda_, cur, "insert into staff(id, name) values (300, 'kept')", -1), 0);
  ASSERT_EQ(zhexec(&hda_, cur), 0);
  ASSERT_EQ(zhparse(&hda_, cur, "select g, pg_sleep(0.01) from generate_series(1, 100000) g", -1), 0);
  char g[16];
  ASSERT_EQ(zhdefin(&hda_, cur, 1, g, sizeof g, ZUL_EXT_STRING, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(zhexec(&hda_, cur), 0);
  ASSERT_EQ(zhfetch(&hda_, cur, 1), 0);
  EXPECT_STREQ(g, "1");
  ASSERT_EQ(zhcancel(&hda_, cur), 0);
  EXPECT_EQ(zhfetch(&hda_, cur, 1), ZUL_ERR_FETCH_SEQUENCE);
  zhclose(&hda_, cur);
  EXPECT_EQ(Scalar("select name from staff where id = 300"), "kept");
  ASSERT_EQ(zhcommit(&hda_), 0) << Error(&hda_);
  EXPECT_EQ(pg_.Value("select name from staff where id = 300", "mon"), "kept");
}

// A statement inside a transaction costs one round trip, its savepoint going
// in the same message, and one that fails there still fails alone: the
// transaction goes on and the rows before and after it commit. A proxy
// between client and server counts the exchanges: a session that runs ten
// more statements than another makes exactly ten more.
TEST_F(PostgresServer, AStatementInATransactionIsOneRoundTripAndFailsAlone) {
  zt::TurnProxy proxy(pg_.host() + "/.s.PGSQL." + pg_.port());
  ASSERT_NE(proxy.port(), 0);
  {
    std::ofstream map(home_.home() + "/database/services.map", std::ios::app);
    map << "proxied = (BACKEND=postgresql)(HOST=127.0.0.1)(PORT=" << proxy.port()
        << ")(DBNAME=mon)\n";
  }
  size_t sessions = 0;
  // Inserts rows first .. first + count through one cursor parsed once, in
  // one transaction, a duplicate of the first failing before the last; the
  // session's exchanges.
  auto exchanges = [&](int first, int count) {
    ZulHda h;
    zhinit(&h);
    EXPECT_EQ(zhlogon(&h, "tolvex/kelvor-pw@proxied", -1, "", -1, 0), 0) << Error(&h);
    int cur = 0;
    int id = first;
    EXPECT_EQ(zhopen(&h, &cur, -1), 0);
    EXPECT_EQ(zhparse(&h, cur, "insert into staff(id, name) values (:1, 'row')", -1), 0);
    EXPECT_EQ(zhbndp(&h, cur, 1, &id, 4, ZUL_EXT_INTEGER, nullptr), 0);
    for (; id < first + count; id++) EXPECT_EQ(zhexec(&h, cur), 0) << Error(&h);
    id = first;
    EXPECT_EQ(zhexec(&h, cur), ZUL_ERR_UNIQUE);
    id = first + count;
    EXPECT_EQ(zhexec(&h, cur), 0) << Error(&h);
    EXPECT_EQ(zhcommit(&h), 0) << Error(&h);
    zhclose(&h, cur);
    zhlogoff(&h);
    std::vector<int> ended = proxy.ended(++sessions);
    return ended.size() == sessions ? ended.back() : -1;
  };
  int few = exchanges(1000, 3);
  int more = exchanges(2000, 13);
  ASSERT_GT(few, 0);
  EXPECT_EQ(more - few, 10);
  EXPECT_EQ(pg_.Value("select count(*) from staff where id between 1000 and 1003", "mon"), "4");
  EXPECT_EQ(pg_.Value("select count(*) from staff where id between 2000 and 2013", "mon"), "14");
}

// Arithmetic is numeric at every depth (a quotient of integer columns as a
// divisor keeps its fraction), a count of characters takes the server's
// whole-number quotient, and a statement whose operands the server will
// not take as numeric (a date column, a function of integers) runs with
// the operands as written.
TEST_F(PostgresServer, NumericArithmeticAndTheTextsTheServerTakesAsWritten) {
  ASSERT_EQ(zhlogon(&hda_, "tolvex/kelvor-pw@mon", -1, "", -1, 0), 0) << Error(&hda_);
  struct Case {
    const char* sql;
    const char* want;
  } cases[] = {
      {"select salary / (id / 2) from staff where id = 1", "2020"},
      {"select floor(id * 0.29 * 100) from staff where id = 1", "29"},
      {"select repeat('ab', 5 / 2) from dual", "abab"},
      {"select hired + 1 - hired from staff where id = 1", "1"},
      {"select extract(month from make_date(2024, 1 + 1, 3)) from dual", "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Scalar(c.sql), c.want) << c.sql;
}

TEST_F(PostgresServer, DictionaryViewsAnswerTheAgentsStatements) {
  ASSERT_EQ(zhlogon(&hda_, "tolvex/kelvor-pw@mon", -1, "", -1, 0), 0) << Error(&hda_);
  std::string no_row = "<no row>", null = "<null>";
  std::string start_day =
      pg_.Value("select to_char(pg_postmaster_start_time(), 'DD/MM/YYYY')", "mon");
  std::string block_size = pg_.Value("select current_setting('block_size')", "mon");
  struct Case {
    const char* sql;
    std::string want;  // "" for any value that is present
  } cases[] = {
      {"select value from nls_database_parameters                          "
       "where parameter = 'NLS_CHARACTERSET'", "UTF8"},
      {"select sname from dba_repcat", "<942>"},
      {"select dummy from dual", "X"},
      {"select global_name from global_name", "mon"},
      // No banner of ours: the version row is PostgreSQL's own.
      {"select banner from v$version where UPPER(banner) like 'ZULMAR%%'", no_row},
      {"select banner from v$version where banner like 'PostgreSQL%'", ""},
      {"select sessions_current from v$license", ""},
      {"select sessions_max from v$license", pg_.Value("show max_connections")},
      {"select sessions_highwater from v$license", null},
      {"select to_char(to_date(value, 'J'), 'dd/mm/yyyy')                "
       "from v$instance where key = 'STARTUP TIME - JULIAN'", start_day},
      {"select value from v$instance                where key = 'STARTUP TIME - SECONDS'", ""},
      {"select sum(value) from v$sysstat                "
       "where name = 'user commits' or name='user rollbacks'", ""},
      {"select value from v$sysstat where name = 'physical reads'", ""},
      {"select value from v$sysstat where name = 'db block changes'", no_row},
      {"select value from v$sysstat where name = 'user calls'", no_row},
      {"select sum(phyblkrd) from v$filestat", null},
      {"select sum(gets) from v$librarycache", null},
      {"select value from v$parameter                where name = 'db_block_size'", block_size},
      {"select value from v$parameter                where name = 'open_cursors'", no_row},
      {"select replace(replace(value, 'TRUE', 1), 'FALSE', 2)                   "
       "from v$parameter where name = 'serializable'", no_row},
      {"select value / 1024 from v$sga where name = 'Fixed Size'", no_row},
      {"select value from v$sga where name = 'Database Buffers'", ""},
      {"select count(*) from dba_2pc_pending", "0"},
      {"select (sum(bytes) / 1024) from dba_data_files", ""},
      // Free space inside a tablespace is not known: the used-space sum is absent.
      {"select (((sum(df.bytes) /                           count(distinct fs.file_id || ' ' || "
       "fs.block_id)) -                          (sum(fs.bytes) / count(distinct df.file_id))) /"
       "                         1024)                   from dba_data_files df, dba_free_space fs",
       null},
      {"select 1, ts.tablespace_name, decode(ts.status, 'ONLINE', 1, 'OFFLINE', 2, 'INVALID', 3,"
       " 'READ ONLY', 4, 0) from dba_tablespaces ts where ts.tablespace_name = 'pg_default'", "1"},
      {"select decode(ts.status, 'ONLINE', 1, 'OFFLINE', 2, 'INVALID', 3, 'READ ONLY', 4, 0)"
       " from dba_tablespaces ts where ts.tablespace_name = 'pg_default'", "1"},
      {"select file_id, file_name,                          bytes / 1024, phyrds, phywrts, "
       "phyblkrd, phyblkwrt,                          readtim, writetim                          "
       "from dba_data_files, v$filestat                          "
       "where dba_data_files.file_id = v$filestat.file#                          "
       "order by v$filestat.file#", ""},
      // The tablespace table's own statement: a row for each tablespace, its size known.
      {"select 1, ts.tablespace_name,                         (sum(df.bytes) /           "
       "                count(distinct fs.file_id || ' ' || fs.block_id)) /              "
       "               1024,                         ((sum(df.bytes) /                   "
       "        count(distinct fs.file_id || ' ' || fs.block_id)) -                      "
       "    (sum(fs.bytes) / count(distinct df.file_id))) /                             "
       "1024,                         decode(ts.status, 'ONLINE', 1, 'OFFLINE', 2,       "
       "                                    'INVALID', 3, 'READ ONLY', 4, 0),            "
       "             max(fs.bytes) / 1024                         from dba_tablespaces "
       "ts, dba_data_files df,                              dba_free_space fs            "
       "             where ts.tablespace_name = df.tablespace_name                       "
       "    and ts.tablespace_name = fs.tablespace_name                         group by "
       "ts.tablespace_name, ts.status", "1"},
      {"select sum(bytes) from dba_free_space", null},
  };
  for (const Case& c : cases) {
    std::string got = Scalar(c.sql);
    if (c.want.empty()) {
      EXPECT_TRUE(!got.empty() && got[0] != '<') << c.sql << " -> " << got << " " << Error(&hda_);
    } else {
      EXPECT_EQ(got, c.want) << c.sql << " " << Error(&hda_);
    }
  }
}

}  // namespace
