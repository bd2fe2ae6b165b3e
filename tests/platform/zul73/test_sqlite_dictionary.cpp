// The dictionary views a SQLite database serves to every session: filled
// from the library, the PRAGMAs, the instance state side file and the
// sessions of this process, absent where SQLite has no such quantity, and
// never hiding a database's own table of the same name. Also the rewrite of
// "(+)" outer joins the dictionary statements use.
#include "zul73.h"
#include "zul_hda_query.h"
#include "zul_dialect_text.h"
#include "zul_sqlite_vfs.h"
#include "zul_test_home.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// One logged-on connection with a single cursor for all its statements. The result of the logon,
// or of opening the cursor, is kept in rc(), and a test asserts that it is 0 before it queries.
class Session {
 public:
  explicit Session(const std::string& conn) {
    zhinit(&hda_);
    rc_ = zhlogon(&hda_, conn.c_str(), -1, nullptr, -1, 0);
    if (!rc_) rc_ = zhopen(&hda_, &cur_, -1);
  }
  // Logging off at the end of the scope is what lets a test watch a session end: the counters test
  // closes its second session by leaving a block.
  ~Session() {
    if (!rc_) zhlogoff(&hda_);
  }
  int rc() const { return rc_; }
  Rows Query(const std::string& sql, int* rc = nullptr) { return zt_HdaQuery(&hda_, cur_, sql, rc); }
  // The first value of the first row, or "<none>" without rows.
  std::string Value(const std::string& sql) {
    Rows r = Query(sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }
  long long Number(const std::string& sql) { return std::stoll(Value(sql)); }
  // For statements whose rows are not wanted. An ASSERT here returns from this helper alone: the
  // calling test records the failure and goes on. Nothing is committed until Commit().
  void Run(const std::string& sql) {
    ASSERT_EQ(0, zhparse(&hda_, cur_, sql.c_str(), -1)) << sql;
    ASSERT_EQ(0, zhexec(&hda_, cur_)) << sql;
  }
  void Commit() { ASSERT_EQ(0, zhcommit(&hda_)); }

 private:
  ZulHda hda_;
  int cur_ = -1;
  int rc_ = -1;
};

class SqliteDictionary : public ::testing::Test {
 protected:
  // Runs before each test, so the counters, parameters and tables a test looks at start from a
  // newly added database.
  void SetUp() override { path_ = home_.AddDatabase("plain", {"staff.sql"}); }
  // The name goes into the statement as it is, so it must hold no quote. Reading a figure is
  // itself a statement and may move some counters, which is why several checks below are
  // inequalities.
  std::string Stat(Session& s, const char* name) {
    return s.Value(std::string("select value from v$sysstat where name = '") + name + "'");
  }
  ZulTestHome home_;
  std::string path_;
};

TEST_F(SqliteDictionary, VersionInstanceAndFilesComeFromTheDatabase) {
  Session s("clerk/quill-pw@plain");
  ASSERT_EQ(0, s.rc());
  std::string version = sqlite3_libversion();
  // The expected text uses the version of the SQLite library linked at run time, so a change of
  // library needs no change here.
  EXPECT_EQ("ZULMAR Server Release 7.3 - SQLite backend " + version,
            s.Value("select banner from v$version where UPPER(banner) like 'ZULMAR%%'"));
  EXPECT_EQ((Rows{{"SQLite " + version}}),
            s.Query("select banner from v$version where banner not like 'ZULMAR%'"));

  // The start recorded in the side file, as the agent reads it back.
  ZulInstanceState state;
  ASSERT_EQ(0, zuldb_ReadState(path_.c_str(), &state, nullptr));
  time_t started = 0;
  {
    // The side file is read as plain text, so the expected start time does not come from the views
    // being tested.
    FILE* f = std::fopen((path_ + ".state").c_str(), "r");
    ASSERT_NE(nullptr, f);
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
      long long v;
      // Lines that do not begin with "started" leave the variable alone. If none matches it stays
      // 0, and the assertion after the loop stops the test.
      if (std::sscanf(line, "started = %lld", &v) == 1) started = static_cast<time_t>(v);
    }
    std::fclose(f);
  }
  ASSERT_GT(started, 0);
  struct tm tm;
  // The views give the start in local time, as a day number and the seconds since midnight. A
  // start at 14:05:09 is expected as 14 * 3600 + 5 * 60 + 9 = 50709.
  localtime_r(&started, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%d/%m/%Y", &tm);
  EXPECT_EQ(date, s.Value("select to_char(to_date(value, 'J'), 'dd/mm/yyyy')                "
                          "from v$instance where key = 'STARTUP TIME - JULIAN'"));
  EXPECT_EQ(tm.tm_hour * 3600LL + tm.tm_min * 60 + tm.tm_sec,
            s.Number("select value from v$instance where key = 'STARTUP TIME - SECONDS'"));
  EXPECT_EQ("0", s.Value("select value from v$instance where key = 'RESTRICTED MODE'"));

  long long page = s.Number("select value from v$parameter where name = 'page_size'");
  long long pages = s.Number("select value from v$parameter where name = 'page_count'");
  EXPECT_EQ((Rows{{path_, "1", "MAIN", std::to_string(page * pages), std::to_string(pages)}}),
            s.Query("select file_name, file_id, tablespace_name, bytes, blocks from dba_data_files"));
  EXPECT_EQ((Rows{{"MAIN", "ONLINE"}}), s.Query("select tablespace_name, status from dba_tablespaces"));
  EXPECT_EQ("PLAIN", s.Value("select global_name from global_name"));
  EXPECT_EQ("UTF-8", s.Value("select value from nls_database_parameters "
                             "where parameter = 'NLS_CHARACTERSET'"));
  EXPECT_EQ("TABLE", s.Value("select object_type from dba_objects where object_name = 'staff'"));

  // Free pages appear once a table is dropped; the agent's used-space
  // formula then gives the pages in use.
  s.Run("create table filler(b blob)");
  // Joining staff to itself squares the number of rows, each with a blob of 4000 bytes, so the
  // table takes enough pages to leave a free list when dropped.
  s.Run("insert into filler select zeroblob(4000) from staff, staff");
  s.Commit();
  s.Run("drop table filler");
  s.Commit();
  long long free_pages = s.Number("select blocks from dba_free_space");
  EXPECT_GT(free_pages, 0);
  EXPECT_EQ(free_pages * page, s.Number("select bytes from dba_free_space"));
  // Read again because the file has grown since the page count above was taken.
  long long total = s.Number("select bytes from dba_data_files");
  // The unrestricted join repeats each file row per free-space row and the reverse; the distinct
  // counts divide that repetition out. With pages of 4096 bytes, 100 in the file and 30 free, it
  // gives (409600 - 122880) / 1024 = 280.
  EXPECT_EQ((total - free_pages * page) / 1024,
            s.Number("select (((sum(df.bytes) /                           count(distinct "
                     "fs.file_id || ' ' || fs.block_id)) -                          "
                     "(sum(fs.bytes) / count(distinct df.file_id))) /                         "
                     "1024)                   from dba_data_files df, dba_free_space fs"));
}

TEST_F(SqliteDictionary, ParametersAreThePragmasAndTheirEquivalents) {
  Session s("clerk/quill-pw@plain");
  ASSERT_EQ(0, s.rc());
  long long page = s.Number("select value from v$parameter where name = 'page_size'");
  long long cache = s.Number("select value from v$parameter where name = 'cache_size'");
  // SQLite gives cache_size in pages when positive and in KiB when negative. With -2000 and pages
  // of 4096 bytes this is 2000 * 1024 / 4096 = 500 buffers.
  long long buffers = cache >= 0 ? cache : -cache * 1024 / page;
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {"db_block_size", std::to_string(page)},
      {"db_block_buffers", std::to_string(buffers)},
      {"journal_mode", "wal"},
      {"foreign_keys", "1"},
      {"serializable", "TRUE"},
      {"open_cursors", "<none>"},  // no such setting in SQLite
      {"processes", "<none>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.value, s.Value(std::string("select value from v$parameter where name = '") +
                               c.name + "'"))
        << c.name;
  // The nested replace turns the text TRUE into 1 and FALSE into 2, so the value must be exactly
  // one of those words.
  EXPECT_EQ("1", s.Value("select replace(replace(value, 'TRUE', 1), 'FALSE', 2)                   "
                         "from v$parameter where name = 'serializable'"));
  EXPECT_EQ(std::to_string(buffers * page),
            s.Value("select value from v$sga where name = 'Database Buffers'"));
  EXPECT_EQ("<none>", s.Value("select value from v$sga where name = 'Fixed Size'"));
  Rows numbered = s.Query("select num, name from v$parameter order by num");
  // An assertion rather than an expectation, since the next lines index the first two rows.
  ASSERT_GT(numbered.size(), 20u);
  EXPECT_EQ("1", numbered[0][0]);
  EXPECT_LT(numbered[0][1], numbered[1][1]) << "numbered in name order";
}

TEST_F(SqliteDictionary, SessionsAndCountersOfThisProcess) {
  Session a("clerk/quill-pw@plain");
  ASSERT_EQ(0, a.rc());
  // Must run before the second session opens, as the high-water mark is still 1 here.
  EXPECT_EQ((Rows{{"", "", "1", "1", ""}}),
            a.Query("select sessions_max, sessions_warning, sessions_current, sessions_highwater, "
                    "users_max from v$license"))
      << "SQLite has no session limit: absent, not 0";
  // Figures before the second session works. Commits are later compared exactly, because the first
  // session commits nothing itself.
  long long commits = std::stoll(Stat(a, "user commits"));
  long long rows_scanned = std::stoll(Stat(a, "table scan rows gotten"));
  long long sorts = std::stoll(Stat(a, "sorts (memory)"));
  long long parses = std::stoll(Stat(a, "parse count"));
  long long writes = std::stoll(Stat(a, "physical writes"));
  long long staff = a.Number("select count(*) from staff");
  {
    Session b("clerk/quill-pw@plain");
    ASSERT_EQ(0, b.rc());
    EXPECT_EQ("2", a.Value("select sessions_current from v$license"));
    b.Run("insert into staff(id, name) values (900, 'Added')");
    b.Commit();
    // Ordering by an expression rather than the plain column keeps an index on name from supplying
    // the order, so SQLite has to sort and the sort counter moves.
    b.Query("select name from staff order by name || ''");
    b.Query("select 1 from dual");  // the previous statement is done with
  }
  EXPECT_EQ("1", a.Value("select sessions_current from v$license"));
  // The current count has fallen back to 1, but the high-water mark keeps the 2 reached inside the
  // block.
  EXPECT_EQ("2", a.Value("select sessions_highwater from v$license"));
  // What the session that ended did stays in the database's figures.
  EXPECT_EQ(commits + 1, std::stoll(Stat(a, "user commits")));
  EXPECT_LE(rows_scanned + staff, std::stoll(Stat(a, "table scan rows gotten")))
      << "the other session's scan of the whole table";
  EXPECT_LT(sorts, std::stoll(Stat(a, "sorts (memory)")));
  // The second session parsed three statements, so the count must have risen by at least three;
  // the first session's own queries may add more.
  EXPECT_LT(parses + 2, std::stoll(Stat(a, "parse count")));
  EXPECT_LT(writes, std::stoll(Stat(a, "physical writes")));
  EXPECT_EQ(Stat(a, "physical reads"), a.Value("select phyblkrd from v$filestat"));

  // Quantities SQLite does not have are absent rows or NULL columns.
  EXPECT_EQ("<none>", Stat(a, "db block changes"));
  EXPECT_EQ("", a.Value("select sum(gets) from v$librarycache")) << "NULL";
  EXPECT_EQ((Rows{{"", "", "", ""}}), a.Query("select phyrds, phywrts, readtim, writetim from v$filestat"));
  EXPECT_EQ("0", a.Value("select count(*) from v$librarycache"));
  EXPECT_EQ("0", a.Value("select count(*) from dba_2pc_pending"));
  int rc = 0;
  // This name is expected to fail as an unknown table, unlike the views above that exist and are
  // empty.
  a.Query("select sname from dba_repcat", &rc);
  EXPECT_EQ(ZUL_ERR_NO_TABLE, rc) << "no replication catalogue";
}

// A scan reads every page of its table, whether the page cache holds it, the
// page is read into the cache, or it comes through the file's memory map:
// each is a consistent get. Only a page read into the cache is a physical
// read.
TEST_F(SqliteDictionary, EveryPageAScanReadsIsAConsistentGet) {
  long long table_pages = 0;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path_.c_str(), &db));
    // The difference between two page counts gives the pages the new table takes; a failed read
    // gives -1.
    auto pages = [&] {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "pragma page_count", -1, &st, nullptr);
      long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
      sqlite3_finalize(st);
      return n;
    };
    long long before = pages();
    // Each note is a number padded with zeros to 200 characters, so 3000 rows hold 600000
    // characters. At 4096 bytes a page that needs at least 147 pages.
    ASSERT_EQ(
        SQLITE_OK,
        sqlite3_exec(db,
                     "CREATE TABLE ledger(id INTEGER PRIMARY KEY, note TEXT);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                     " WHERE i < 3000) INSERT INTO ledger SELECT i, printf('%0200d', i) FROM n;",
                     nullptr, nullptr, nullptr));
    table_pages = pages() - before;
    sqlite3_close(db);
  }
  ASSERT_GT(table_pages, 100);
  for (bool map : {false, true}) {
    // The switch is on just while the session logs on, and the session is expected to keep reading
    // through the map afterwards. Resetting it before the assertion keeps a failed logon from
    // leaving it on for later tests.
    zuldb_ReadThroughMap(map);
    Session s("clerk/quill-pw@plain");
    zuldb_ReadThroughMap(false);
    ASSERT_EQ(0, s.rc());
    // Taken after the logon, so pages read while connecting are not counted as part of the scan.
    long long gets = std::stoll(Stat(s, "consistent gets"));
    long long reads = std::stoll(Stat(s, "physical reads"));
    EXPECT_EQ("600000", s.Value("select sum(length(note)) from ledger"));
    EXPECT_LE(gets + table_pages, std::stoll(Stat(s, "consistent gets"))) << "map " << map;
    long long read = std::stoll(Stat(s, "physical reads")) - reads;
    // Half the table is the dividing line, which leaves room for a few pages read the other way.
    // For 147 pages, fewer than 73 physical reads are expected with the map and at least 73
    // without it.
    if (map) EXPECT_GT(table_pages / 2, read) << "the map's pages are no physical reads";
    else EXPECT_LE(table_pages / 2, read) << "the cache was empty";
  }
}

TEST_F(SqliteDictionary, ADatabasesOwnTableKeepsItsName) {
  home_.AddDatabase("own", {"catalogue.sql"});
  Session s("clerk/quill-pw@own");
  ASSERT_EQ(0, s.rc());
  // This banner and the two values after it come from the tables that catalogue.sql creates, and
  // differ from what the served views give for the plain database.
  EXPECT_EQ("ZULMAR7 Server Release 7.3.2 - Production",
            s.Value("select banner from v$version where UPPER(banner) like 'ZULMAR%%'"));
  EXPECT_EQ("3", s.Value("select sessions_current from v$license"));
  EXPECT_EQ("ISO-8859-1", s.Value("select value from nls_database_parameters "
                                  "where parameter = 'NLS_CHARACTERSET'"));
  // Names the database does not have are still served.
  EXPECT_EQ("0", s.Value("select count(*) from dba_repschema"));
}

// Texts the rewrite leaves alone.
TEST(OuterJoinRewrite, OtherShapesPassUnchanged) {
  // In order: no marker at all, a marker inside a string, one under OR, one inside a subquery, one
  // beside a JOIN clause, and markers on both sides of a comparison.
  const char* texts[] = {
      "select a.x from a, b where a.x = b.x",
      "select '(+)' from a, b where a.x = b.x",
      "select a.x from a, b where a.x = b.x (+) or a.y = 1",
      "select a.x from a where a.x in (select b.x from b, c where b.x = c.x (+))",
      "select a.x from a join b on a.x = b.x where a.x = b.y (+)",
      "select a.x from a, b where a.x (+) = b.x (+)",
  };
  for (const char* t : texts) EXPECT_EQ(t, zul_TranslateForSqlite(t)) << t;
}

TEST_F(SqliteDictionary, OuterJoinsKeepRowsWithoutPartner) {
  std::string own = home_.AddDatabase("joins", {});
  char err[256];
  ASSERT_EQ(0, zuldb_RunScript(own.c_str(),
                               "create table s(name, link);"
                               "insert into s values ('A', 'L1'), ('A', 'L2'), ('B', 'L1');"
                               "create table q(link, id); insert into q values ('L1', 1), ('L1', 2);"
                               "create table e(link, id, status);"
                               "insert into e values ('L2', 7, 'ERROR'), ('L2', 8, 'DONE');",
                               err, sizeof err))
      << err;
  Session s("clerk/quill-pw@joins");
  ASSERT_EQ(0, s.rc());
  // A with L2 has no row in q, so it counts 0 there; of its two rows in e the filter drops DONE
  // and leaves 1. L1 has no row in e, and the "is null" branch keeps it, with 2 from q and 0 from
  // e. The final ordering makes the rows comparable one by one.
  EXPECT_EQ((Rows{{"A", "L1", "2", "0"}, {"A", "L2", "0", "1"}, {"B", "L1", "2", "0"}}),
            s.Query("select s.name, s.link, count(DISTINCT q.id), count(DISTINCT e.id)\n"
                    "  from s, q, e\n"
                    " where s.link = q.link (+) and\n"
                    "       s.link = e.link (+) and\n"
                    "       (e.status = 'ERROR' or e.status is null) and\n"
                    "       s.name not in (select 'C' from dual)\n"
                    " group by s.name, s.link order by s.name, s.link"));
}

}  // namespace
