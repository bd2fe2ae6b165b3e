// The cached query executor on a real database: statement reuse and slot
// choice, batched fetches assembled into column-major blocks, NULLs, and
// the failures it reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_trace.h"
#include "agent_context.h"
#include "monitored_db.h"
#include "query_executor.h"
#include "test_env.h"
#include "test_process.h"
#include "wlnt.h"
#include "zul_test_home.h"

namespace {

// One query's outputs, freed with the object.
struct Result {
  int rc = -100;
  uint32_t rows = 0;
  uint16_t ncols = 0;
  uint16_t hint = 0;
  ColumnDescriptor *cols = nullptr;
  char *data = nullptr;
  char err[256] = "";

  ~Result() {
    std::free(cols);
    std::free(data);
  }
  // Offset of column c's part of the block.
  size_t column_offset(int c) const {
    size_t off = 0;
    for (int i = 0; i < c; i++) off += rows * (cols[i].width + 1u);
    return off;
  }
  // The value of row r, column c (up to its NUL).
  std::string value(uint32_t r, int c) const {
    return std::string(data + column_offset(c) + r * (cols[c].width + 1u));
  }
  // The whole slot of row r, column c, NUL and padding included.
  std::string slot(uint32_t r, int c) const {
    return std::string(data + column_offset(c) + r * (cols[c].width + 1u), cols[c].width + 1u);
  }
};

class Executor : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = home_.AddDatabase("sales", {"catalogue.sql", "staff.sql"});
    char err[256];
    // Two counting tables: 120 and 75 rows.
    const char *sql =
        "CREATE TABLE n120(i INTEGER, label VARCHAR2(12));"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 120)"
        "  INSERT INTO n120 SELECT i, 'row ' || i FROM s;"
        "CREATE TABLE n75(i INTEGER);"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 75)"
        "  INSERT INTO n75 SELECT i FROM s;"
        "CREATE TABLE narrow(code VARCHAR2(4));"
        "INSERT INTO narrow VALUES ('ABCDEFGHIJ');"
        "CREATE TABLE log(msg VARCHAR2(20));";
    ASSERT_EQ(0, zuldb_RunScript(path_.c_str(), sql, err, sizeof err)) << err;
    std::memset(&db_, 0, sizeof db_);
    ASSERT_EQ(0, qtamdblon_Logon(&db_.hda, "clerk/quill-pw@sales"));
    db_.logged_on = 1;
  }
  void TearDown() override {
    qtamdbfcs_FreeCache(&db_);
    zhlogoff(&db_.hda);
  }

  void run(Result &r, const std::string &sql, uint32_t rows, uint16_t hint) {
    r.rows = rows;
    r.hint = hint;
    r.rc = qtamdbexe_ExecuteQuery(&db_, sql.c_str(), &r.rows, &r.ncols, &r.cols, &r.data, r.err,
                                  sizeof r.err, &r.hint);
  }

  ZulTestHome home_;
  std::string path_;
  DatabaseEntry db_;
};

TEST_F(Executor, SameTextAgainIsExecutedFromItsSlotWithoutParsing) {
  const std::string sql = "select i, label from n120 where i <= 3 order by i";
  Result a;
  run(a, sql, 10, 0);
  ASSERT_EQ(0, a.rc) << a.err;
  EXPECT_EQ(0, a.hint);
  EXPECT_EQ(1, db_.cache_open);
  EXPECT_EQ(1, db_.slots[0].use_count);
  const char *kept = db_.slots[0].text;

  Result b;
  run(b, sql, 10, 0);
  ASSERT_EQ(0, b.rc) << b.err;
  EXPECT_EQ(0, b.hint);
  EXPECT_EQ(2, db_.slots[0].use_count) << "the second call counts a use of the cached slot";
  EXPECT_EQ(kept, db_.slots[0].text) << "a cached statement is not stored again";
  ASSERT_EQ(3u, b.rows);
  ASSERT_EQ(2, b.ncols);
  EXPECT_STREQ("i", b.cols[0].name);
  EXPECT_STREQ("label", b.cols[1].name);
  EXPECT_EQ(12, b.cols[1].width);
  for (uint32_t r = 0; r < 3; r++) {
    EXPECT_EQ(std::to_string(r + 1), b.value(r, 0));
    EXPECT_EQ("row " + std::to_string(r + 1), b.value(r, 1));
  }

  // A cached statement sees the data as it is at its execute.
  char err[256];
  ASSERT_EQ(0, zuldb_RunScript(path_.c_str(), "UPDATE n120 SET label = 'changed' WHERE i = 2",
                               err, sizeof err))
      << err;
  Result c;
  run(c, sql, 10, 0);
  ASSERT_EQ(0, c.rc) << c.err;
  EXPECT_EQ("changed", c.value(1, 1));
  EXPECT_EQ(3, db_.slots[0].use_count);
}

TEST_F(Executor, NewTextsFillTheLeastUsedSlotsFromTheTop) {
  // Eleven texts, each once, hint 1 every time.
  const int expect[] = {1, 9, 8, 7, 6, 5, 4, 3, 2, 9, 9};
  std::vector<std::string> texts;
  for (int i = 0; i < 11; i++) {
    texts.push_back("select i from n75 where i = " + std::to_string(i + 1));
    Result r;
    run(r, texts.back(), 1, 1);
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(expect[i], r.hint) << "text " << i + 1;
    EXPECT_EQ(1u, r.rows);
  }
  // Whatever hint is given, a cached text is found in its slot.
  for (int i = 1; i < 9; i++) {
    Result r;
    run(r, texts[i], 1, static_cast<uint16_t>((i * 7) % 10));
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(expect[i], r.hint) << "text " << i + 1;
    EXPECT_EQ(std::to_string(i + 1), r.value(0, 0));
  }
  // A hint past the slots is a miss that goes to slot 0.
  Result far;
  run(far, texts[3], 1, 12);
  ASSERT_EQ(0, far.rc) << far.err;
  EXPECT_EQ(0, far.hint);
  EXPECT_EQ("4", far.value(0, 0));
}

TEST_F(Executor, BatchesAreAssembledIntoOneColumnMajorBlock) {
  struct Case {
    const char *sql;
    uint32_t wanted;
    uint32_t rows;
  } cases[] = {
      {"select i, label from n120 order by i", 200, 120},           // 50 + 50 + 20
      {"select i, label from n120 order by i", 100, 100},           // exactly two batches
      {"select i, label from n120 order by i", 50, 50},             // one full batch
      {"select i, label from n120 order by i", 0, 0},               // execute only
      {"select i, 'x' || i as label from n75 order by i", QTADB_ALL_ROWS, 75},  // 50 + 25
      {"select i, label from n120 where i > 1000", QTADB_ALL_ROWS, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " wanted " + std::to_string(c.wanted));
    Result r;
    run(r, c.sql, c.wanted, 3);
    ASSERT_EQ(0, r.rc) << r.err;
    ASSERT_EQ(2, r.ncols) << "described even when no row is fetched";
    ASSERT_NE(nullptr, r.cols);
    ASSERT_NE(nullptr, r.data);
    EXPECT_EQ(c.rows, r.rows);
    EXPECT_EQ(nullptr, db_.slots[r.hint].chunks) << "chunks live only during the call";
    const bool labelled = std::strstr(c.sql, "'x'") == nullptr;
    for (uint32_t i = 0; i < r.rows; i++) {
      ASSERT_EQ(std::to_string(i + 1), r.value(i, 0)) << "row " << i;
      ASSERT_EQ((labelled ? "row " : "x") + std::to_string(i + 1), r.value(i, 1)) << "row " << i;
    }
  }
}

TEST_F(Executor, NullsAreEmptyTextsAndSlotsArePaddedWithBlanks) {
  Result r;
  run(r, "select id, salary, note from staff where id in (3, 5, 10) order by id", 10, 0);
  ASSERT_EQ(0, r.rc) << r.err;
  ASSERT_EQ(3u, r.rows);
  ASSERT_EQ(3, r.ncols);
  EXPECT_EQ(1, r.cols[1].nulls_allowed);
  // id 5 and 10: salary NULL; id 10: note NULL; id 3: the long note.
  EXPECT_EQ("1030", r.value(0, 1));
  EXPECT_EQ("", r.value(1, 1));
  EXPECT_EQ("", r.value(2, 1));
  EXPECT_EQ("a rather long note that does not fit a narrow buffer", r.value(0, 2));
  EXPECT_EQ("note 5", r.value(1, 2));
  EXPECT_EQ("", r.value(2, 2));
  std::string null_slot = r.slot(1, 1);
  EXPECT_EQ('\0', null_slot[0]);
  EXPECT_EQ(std::string(null_slot.size() - 1, ' '), null_slot.substr(1));
  std::string short_slot = r.slot(1, 2);
  EXPECT_EQ(std::string("note 5") + '\0' + std::string(short_slot.size() - 7, ' '), short_slot);
}

TEST_F(Executor, FailuresCarryTheLibraryCodeAndText) {
  Result missing;
  run(missing, QTADB_SQL_REPCAT, 1, 0);
  EXPECT_EQ(942, missing.rc);
  EXPECT_NE(std::string(missing.err).find("dba_repcat"), std::string::npos) << missing.err;
  EXPECT_EQ(nullptr, missing.cols);
  EXPECT_EQ(nullptr, missing.data);
  EXPECT_EQ(nullptr, db_.slots[0].text) << "a failed parse leaves the slot without text";

  Result syntax;
  run(syntax, "selec nothing", 1, 0);
  EXPECT_EQ(900, syntax.rc);
  EXPECT_STRNE("", syntax.err);

  // A value wider than its column's declared width ends the fetch loop, in
  // a full batch as well as in the batch where the data ends.
  Result full;
  run(full, "select code from narrow", 1, 2);
  EXPECT_EQ(1406, full.rc);
  Result wide;
  run(wide, "select code from narrow", 5, 2);
  EXPECT_EQ(1406, wide.rc);
  EXPECT_STRNE("", wide.err);
  EXPECT_EQ(nullptr, wide.data);
  EXPECT_EQ(nullptr, wide.cols) << "descriptors handed out are taken back on failure";
  EXPECT_EQ(1406, db_.slots[wide.hint].last_error);
  EXPECT_EQ(nullptr, db_.slots[wide.hint].chunks);

  // The cache keeps working after the failures.
  Result ok;
  run(ok, "select count(*) from n75", 1, 0);
  ASSERT_EQ(0, ok.rc) << ok.err;
  EXPECT_EQ("75", ok.value(0, 0));
}

TEST_F(Executor, StatementsThatYieldNoRowsRunOnEachCall) {
  const std::string insert = "insert into log values ('hello')";
  for (int i = 0; i < 2; i++) {
    Result r;
    run(r, insert, 77, 4);
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(4, r.hint);
    EXPECT_EQ(77u, r.rows) << "the row count is left as it was";
    EXPECT_EQ(0, r.ncols);
    EXPECT_EQ(nullptr, r.cols);
    EXPECT_EQ(nullptr, r.data);
  }
  EXPECT_EQ(2, db_.slots[4].use_count);
  Result count;
  run(count, "select count(*) from log", 1, 5);
  ASSERT_EQ(0, count.rc) << count.err;
  EXPECT_EQ("2", count.value(0, 0));
}

// Between calls the executor holds no read of the database open, whether a
// query's rows were all fetched, only some of them or none (execute only):
// another program's checkpoint empties the write-ahead log, and the next
// call sees the rows that program wrote.
TEST_F(Executor, NoReadIsHeldOpenBetweenCalls) {
  struct Case {
    const char *sql;
    uint32_t rows;
  } const cases[] = {
      {"select i from n120 order by i", 1},
      {"select i from n120 order by i", 50},
      {"select i from n120 order by i", 0},
      {"select count(*) from n75", 1},
      {"select i from n75 where i = 1", QTADB_ALL_ROWS},
  };
  const std::string dir = home_.home();
  // Runs sql in another process on the database; its output.
  auto other = [&](const std::string &sql) {
    zt::Child c({"/usr/bin/sqlite3", path_, sql}, {}, dir);
    EXPECT_EQ(0, zt::run_to_end(c)) << c.err();
    return c.out();
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.sql) + ", rows " + std::to_string(k.rows));
    Result r;
    run(r, k.sql, k.rows, 3);
    ASSERT_EQ(0, r.rc) << r.err;
    other("insert into n75 values (0)");
    // "busy|log frames|frames checkpointed": busy is 1 while a read is open
    EXPECT_EQ("0|0|0\n", other("PRAGMA wal_checkpoint(TRUNCATE);"));
    Result count;
    run(count, "select count(*) from n75", 1, 5);
    ASSERT_EQ(0, count.rc) << count.err;
    EXPECT_EQ(other("select count(*) from n75;"), count.value(0, 0) + "\n");
  }
}

TEST_F(Executor, ANewLogonOpensTheCacheAnew) {
  Result a;
  run(a, "select count(*) from staff", 1, 0);
  ASSERT_EQ(0, a.rc) << a.err;
  ASSERT_NE(nullptr, db_.slots[0].text);

  // The logon goes and comes back: the cache is forgotten and reopened.
  qtamdbfcs_FreeCache(&db_);
  EXPECT_EQ(0, db_.cache_open);
  EXPECT_EQ(nullptr, db_.slots[0].text);
  zhlogoff(&db_.hda);
  ASSERT_EQ(0, qtamdblon_Logon(&db_.hda, "clerk/quill-pw@sales"));
  Result b;
  run(b, "select count(*) from staff", 1, 0);
  ASSERT_EQ(0, b.rc) << b.err;
  EXPECT_EQ("23", b.value(0, 0));
  EXPECT_EQ(1, db_.slots[0].use_count);

  // Without a logon the cursors cannot be opened.
  qtamdbfcs_FreeCache(&db_);
  zhlogoff(&db_.hda);
  Result c;
  run(c, "select count(*) from staff", 1, 0);
  EXPECT_EQ(1012, c.rc);
  EXPECT_STRNE("", c.err);
  EXPECT_EQ(0, db_.cache_open);
  ASSERT_EQ(0, qtamdblon_Logon(&db_.hda, "clerk/quill-pw@sales"));
}

TEST(Logoff, AFailedLogoffIsRecordedAsError203) {
  zt::TempDir dir;
  zt::ScopedEnv admin("XKP_ADMIN", dir.path());
  zt::ScopedEnv messages("ZULMAR_MESSAGES", zt::source_dir() + "/messages");
  NetworkGlobalContext *nl = nullptr;
  char errtext[256] = "";
  ASSERT_EQ(0, qtaxnli_InitNl(&nl, 0, nullptr, "tolvex", 1, errtext)) << errtext;

  ZulHda hda;
  zhinit(&hda);
  EXPECT_EQ(1012, qtamdblof_Logoff(nl, &hda));
  ASSERT_EQ(1u, nlercnt(&nl->errstk));
  EXPECT_EQ(QTAX_FACILITY, nlergmfi(&nl->errstk, 1));
  EXPECT_EQ(203, nlergmco(&nl->errstk, 1));
  std::string text = nlerstext(&nl->errstk);
  EXPECT_NE(text.find("1012"), std::string::npos) << text;
  nlstdstp(nl);
}

}  // namespace
