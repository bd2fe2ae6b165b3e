// The call families against both backends with the same expectations: the
// SQLite database built from staff.sql and a database on a private
// PostgreSQL cluster built from its translation staff.pg.sql. What only one
// backend does is in that backend's suite (test_cursor_family.cpp for SQLite,
// test_postgres_server.cpp for PostgreSQL).
#include "backend_db.h"
#include "pg_cluster.h"
#include "zul73.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"
#include "skip_missing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::vector<ZulTestHome::User> kUsers = {{"clerk", "quill-pw", 0}};

// One cluster for the whole program, made on first use.
zt::PgCluster& Cluster() {
  static zt::PgCluster cluster;
  return cluster;
}

class Backends : public ::testing::TestWithParam<zt::Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == zt::Backend::kPostgres) {
      zt::PgCluster& pg = Cluster();
      if (!pg.skip_reason().empty()) ZT_SKIP_MISSING() << pg.skip_reason();
      ASSERT_TRUE(pg.ok()) << pg.error();
      static int n = 0;
      zt::AddPgDatabase(pg, home_.home(), "db", "zt" + std::to_string(++n), {"staff.pg.sql"}, kUsers);
    } else {
      home_.AddDatabase("db", {"staff.sql"}, kUsers);
    }
    std::memset(&hda_, 0, sizeof hda_);
    ASSERT_EQ(zrlon(&lda_, &hda_, "clerk/quill-pw@db", -1, nullptr, -1, 0), 0) << Message(lda_.rc);
    ASSERT_EQ(zopen(&cda_, &lda_, nullptr, -1, -1, nullptr, -1), 0);
    logged_on_ = true;
  }
  void TearDown() override {
    if (!logged_on_) return;
    zclose(&cda_);
    zlogof(&lda_);
  }
  int Run(ZulCda* cda, const char* sql) {
    int rc = zparse(cda, sql, -1, 1, 1);
    return rc ? rc : zexec(cda);
  }
  int Run(const char* sql) { return Run(&cda_, sql); }
  std::string Message(int rc) {
    char buf[1000];
    zerhms(&lda_, rc, buf, sizeof buf);
    return buf;
  }
  // The single value of a query on a cursor, as text ("<rc>" on failure).
  std::string Value(ZulCda* cda, const char* sql) {
    char v[256] = "";
    int16_t ind = 0;
    int rc = zparse(cda, sql, -1, 1, 1);
    if (!rc) rc = zdefin(cda, 1, v, sizeof v, ZUL_EXT_STRING, 0, &ind, nullptr, -1, -1, nullptr, nullptr);
    if (!rc) rc = zexec(cda);
    if (!rc) rc = zfetch(cda);
    zcan(cda);
    if (rc) return "<" + std::to_string(rc) + ">";
    return ind < 0 ? "<null>" : v;
  }

  ZulTestHome home_;
  ZulLda lda_;
  ZulHda hda_;
  ZulCda cda_;
  bool logged_on_ = false;
};

TEST_P(Backends, LogonOutcomesAndConnectTextsHoldingKeywords) {
  struct Case {
    const char* conn;
    int rc;
  } cases[] = {
      {"clerk/quill-pw@db", 0},
      {"CLERK/quill-pw@DB", 0},
      {"clerk/wrong-pw@db", ZUL_ERR_LOGON_DENIED},
      {"clerk/quill-pw@nosuch", ZUL_ERR_BAD_SERVICE},
      // Connection keywords inside a value are that value's text, never
      // parameters of the connection.
      {"clerk password=quill-pw/x@db", ZUL_ERR_LOGON_DENIED},
      {"clerk dbname=postgres/quill-pw@db", ZUL_ERR_LOGON_DENIED},
      {"clerk/x password=quill-pw@db", ZUL_ERR_LOGON_DENIED},
      {"clerk/x' password='quill-pw@db", ZUL_ERR_LOGON_DENIED},
      {"clerk/quill-pw@db host=127.0.0.1", ZUL_ERR_BAD_SERVICE},
      {"clerk/quill-pw@dbname=db", ZUL_ERR_BAD_SERVICE},
  };
  for (const Case& c : cases) {
    ZulHda h;
    zhinit(&h);
    EXPECT_EQ(zhlogon(&h, c.conn, -1, "", -1, 0), c.rc) << c.conn;
    if (c.rc == 0) {
      char version[200];
      EXPECT_EQ(zhversion(&h, version, sizeof version), 0);
      EXPECT_EQ(std::string(version).rfind("ZULMAR Server Release 7.3 - ", 0), 0u) << version;
      EXPECT_EQ(zhcnok(&h), 1);
      EXPECT_EQ(zhlogoff(&h), 0);
    }
  }
}

TEST_P(Backends, ArrayFetchReportsNullsTruncationAndTheEnd) {
  ASSERT_EQ(zparse(&cda_, "select id, salary, note, hired from staff order by id", -1, 1, 1), 0);
  EXPECT_EQ(cda_.ft, ZUL_FT_SELECT);
  const int kRows = 10, kNoteWidth = 11;
  char ids[kRows][8], pay[kRows][41], note[kRows][kNoteWidth], hired[kRows][20];
  uint16_t rlen[4][kRows], rcode[4][kRows];
  ASSERT_EQ(zdefin(&cda_, 1, ids, 8, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, rlen[0], rcode[0]), 0);
  ASSERT_EQ(
      zdefin(&cda_, 2, pay, 41, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, rlen[1], rcode[1]), 0);
  ASSERT_EQ(zdefin(&cda_, 3, note, kNoteWidth, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, rlen[2], rcode[2]), 0);
  ASSERT_EQ(zdefin(&cda_, 4, hired, 20, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, rlen[3], rcode[3]), 0);
  ASSERT_EQ(zexec(&cda_), 0);

  ASSERT_EQ(zfen(&cda_, kRows), 0);
  EXPECT_EQ(cda_.rpc, 10u);
  EXPECT_STREQ(ids[0], "1");
  EXPECT_STREQ(pay[0], "1010");
  EXPECT_STREQ(note[0], "note 1");
  // a date in the stored form, though the table's script wrote the day alone
  EXPECT_STREQ(hired[0], "2020-01-02 00:00:00");
  EXPECT_EQ(rcode[2][1], ZUL_ERR_NULL_FETCHED);  // id 2: even ids have no note
  EXPECT_STREQ(note[1], "");
  EXPECT_EQ(rlen[2][1], 0);
  EXPECT_EQ(rcode[2][2], ZUL_ERR_TRUNCATED);  // id 3: the long note
  EXPECT_STREQ(note[2], "a rather l");
  EXPECT_EQ(rlen[2][2], kNoteWidth - 1);
  EXPECT_EQ(rcode[1][4], ZUL_ERR_NULL_FETCHED);  // id 5: no salary
  EXPECT_EQ(rcode[1][5], 0);
  EXPECT_EQ(rcode[3][6], ZUL_ERR_NULL_FETCHED);  // id 7: no date

  ASSERT_EQ(zfen(&cda_, kRows), 0);
  EXPECT_EQ(cda_.rpc, 20u);
  // Three rows are left: the call reports the end and counts them.
  EXPECT_EQ(zfen(&cda_, kRows), ZUL_ERR_NO_DATA);
  EXPECT_EQ(cda_.rpc, 23u);
  EXPECT_STREQ(ids[2], "23");
  // After the end has been reported, a further fetch is out of sequence.
  EXPECT_EQ(zfen(&cda_, kRows), ZUL_ERR_FETCH_SEQUENCE);
  EXPECT_EQ(cda_.rpc, 23u);

  // Describe: types, widths, precision and scale of declared columns.
  ASSERT_EQ(zparse(&cda_, "select id, name, salary, hired from staff", -1, 1, 1), 0);
  struct Want {
    const char* name;
    int16_t type;
    int32_t dsize;
    int16_t prec, scale;
  } want[] = {{"id", ZUL_TYPE_NUMBER, 40, 38, 0},
              {"name", ZUL_TYPE_VARCHAR2, 20, 0, 0},
              {"salary", ZUL_TYPE_NUMBER, 40, 8, 2},
              {"hired", ZUL_TYPE_DATE, 19, 0, 0}};
  for (int pos = 1; pos <= 4; pos++) {
    int32_t dbsize, namel = 64, dsize;
    int16_t type, prec, scale, nullok;
    char name[64];
    ASSERT_EQ(zdescr(&cda_, pos, &dbsize, &type, name, &namel, &dsize, &prec, &scale, &nullok), 0);
    const Want& w = want[pos - 1];
    EXPECT_EQ(std::string(name, static_cast<size_t>(namel)), w.name);
    EXPECT_EQ(type, w.type) << w.name;
    EXPECT_EQ(dsize, w.dsize) << w.name;
    EXPECT_EQ(prec, w.prec) << w.name;
    EXPECT_EQ(scale, w.scale) << w.name;
  }
  int32_t namel = 64;
  char name[64];
  EXPECT_EQ(zdescr(&cda_, 5, nullptr, nullptr, name, &namel, nullptr, nullptr, nullptr, nullptr),
            ZUL_ERR_NOT_IN_LIST);
}

// Describe's null flag is the column's own: 0 for a column declared NOT NULL
// or in the primary key (an INTEGER one or not), 1 for any other column and
// for every expression, however the select list reaches the column.
TEST_P(Backends, DescribeTellsWhichColumnsTakeNulls) {
  ASSERT_EQ(Run("create table tray (code VARCHAR2(8) PRIMARY KEY, label VARCHAR2(20) NOT NULL, "
                "sown DATE NOT NULL, seeds NUMBER(6) NOT NULL, price NUMBER(7,2), note "
                "VARCHAR2(20))"),
            0)
      << Message(cda_.rc);
  ASSERT_EQ(Run("create view tray_v as select code, note from tray"), 0) << Message(cda_.rc);
  const struct {
    const char* sql;
    std::vector<int> nullok;
  } cases[] = {
      {"select id, name, salary, hired, note from staff", {0, 0, 1, 1, 1}},
      {"select code, label, sown, seeds, price, note from tray", {0, 0, 0, 0, 1, 1}},
      {"select t.code as c, upper(t.label), t.seeds + 1, t.sown, s.id, s.note, 7 "
       "from tray t, staff s where s.id = :k",
       {0, 1, 1, 0, 0, 1, 1}},
      {"select label, note from (select label, note from tray) q", {0, 1}},
      {"select count(*), max(code) from tray", {1, 1}},
      // a view's column: SQLite follows it to its table, PostgreSQL
      // describes the view's own, which takes NULLs
      {"select code, note from tray_v", {GetParam() == zt::Backend::kPostgres ? 1 : 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_EQ(zparse(&cda_, c.sql, -1, 1, 1), 0) << Message(cda_.rc);
    std::vector<int> got;
    for (int pos = 1; pos <= static_cast<int>(c.nullok.size()); pos++) {
      int16_t nullok = -1;
      ASSERT_EQ(zdescr(&cda_, pos, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &nullok),
                0);
      got.push_back(nullok);
    }
    EXPECT_EQ(got, c.nullok);
  }
}

// A decimal column's precision and scale as declared, a negative scale
// (rounding to hundreds) included.
TEST_P(Backends, DescribeGivesDeclaredPrecisionAndScale) {
  ASSERT_EQ(Run("create table till (cents NUMBER(7,2), hundreds NUMBER(5,-2), whole NUMBER(6))"), 0)
      << Message(cda_.rc);
  ASSERT_EQ(zparse(&cda_, "select cents, hundreds, whole from till", -1, 1, 1), 0)
      << Message(cda_.rc);
  const int16_t expected[][2] = {{7, 2}, {5, -2}, {6, 0}};
  for (int pos = 1; pos <= 3; pos++) {
    int16_t prec = -1, scale = -1;
    ASSERT_EQ(
        zdescr(&cda_, pos, nullptr, nullptr, nullptr, nullptr, nullptr, &prec, &scale, nullptr), 0);
    EXPECT_EQ(prec, expected[pos - 1][0]) << pos;
    EXPECT_EQ(scale, expected[pos - 1][1]) << pos;
  }
}

TEST_P(Backends, BindsByNameAndPositionAreValuesNeverText) {
  ASSERT_EQ(zparse(&cda_, "update staff set note = :note where id between :lo and :2", -1, 1, 1), 0);
  EXPECT_EQ(cda_.ft, ZUL_FT_UPDATE);
  char note[] = "bound";
  int32_t lo = 4, hi = 6;
  ASSERT_EQ(zbndrv(&cda_, ":NOTE", -1, note, -1, ZUL_EXT_STRING, -1, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(zbndrv(&cda_, ":lo", -1, &lo, 4, ZUL_EXT_INTEGER, -1, nullptr, nullptr, -1, -1), 0);
  EXPECT_EQ(zexec(&cda_), ZUL_ERR_NOT_ALL_BOUND);
  ASSERT_EQ(zbndrn(&cda_, 2, &hi, 4, ZUL_EXT_INTEGER, -1, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  EXPECT_EQ(cda_.rpc, 3u);
  lo = hi = 10;  // binds are read at each execute
  ASSERT_EQ(zexec(&cda_), 0);
  EXPECT_EQ(cda_.rpc, 1u);
  EXPECT_EQ(zbndrv(&cda_, ":nosuch", -1, note, -1, ZUL_EXT_STRING, -1, nullptr, nullptr, -1, -1),
            ZUL_ERR_BIND_NAME);

  // One name used twice is one variable; a quote stays inside the value;
  // a NULL indicator binds NULL.
  ASSERT_EQ(zparse(&cda_, "select count(*) from staff where note = :n or (:n is null and id = 2)",
                   -1, 1, 1), 0);
  char quote[] = "x' or '1'='1";
  ASSERT_EQ(zbndrv(&cda_, ":n", -1, quote, -1, ZUL_EXT_STRING, -1, nullptr, nullptr, -1, -1), 0);
  char count[8];
  ASSERT_EQ(zdefin(&cda_, 1, count, 8, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  ASSERT_EQ(zfetch(&cda_), 0);
  EXPECT_STREQ(count, "0");
  int16_t null_ind = -1;
  ASSERT_EQ(zbndrv(&cda_, ":n", -1, quote, -1, ZUL_EXT_STRING, -1, &null_ind, nullptr, -1, -1), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  ASSERT_EQ(zfetch(&cda_), 0);
  EXPECT_STREQ(count, "1");

  // Bytes go in and come back unchanged through a position bind.
  std::vector<unsigned char> bytes(3000);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(zparse(&cda_, "update staff set photo = :1 where id = 4", -1, 1, 1), 0);
  ASSERT_EQ(zbndrn(&cda_, 1, bytes.data(), static_cast<int>(bytes.size()), ZUL_EXT_LONG_RAW, -1,
                   nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  ASSERT_EQ(zparse(&cda_, "select photo from staff where id = 4", -1, 1, 1), 0);
  std::vector<unsigned char> back(bytes.size());
  ASSERT_EQ(zdefin(&cda_, 1, back.data(), static_cast<int>(back.size()), ZUL_EXT_LONG_RAW, 0,
                   nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  ASSERT_EQ(zfetch(&cda_), 0);
  EXPECT_EQ(back, bytes);
}

TEST_P(Backends, TransactionsAndAFailedStatementInsideOne) {
  ZulLda lda2;
  ZulHda hda2;
  ZulCda cda2;
  std::memset(&hda2, 0, sizeof hda2);
  ASSERT_EQ(zrlon(&lda2, &hda2, "clerk/quill-pw@db", -1, nullptr, -1, 0), 0);
  ASSERT_EQ(zopen(&cda2, &lda2, nullptr, -1, -1, nullptr, -1), 0);
  auto count_other = [&]() { return Value(&cda2, "select count(*) from staff"); };
  ASSERT_EQ(Run("delete from staff where id > 20"), 0);
  EXPECT_EQ(cda_.rpc, 3u);
  EXPECT_EQ(count_other(), "23");  // not yet committed
  ASSERT_EQ(zrol(&lda_), 0);
  EXPECT_EQ(count_other(), "23");
  ASSERT_EQ(Run("delete from staff where id > 20"), 0);
  ASSERT_EQ(zcom(&lda_), 0);
  EXPECT_EQ(count_other(), "20");

  // A statement that fails inside a transaction fails alone: the work before
  // and after it commits.
  ASSERT_EQ(Run("insert into staff(id, name) values (100, 'before')"), 0);
  EXPECT_EQ(Run("insert into staff(id, name) values (1, 'duplicate')"), ZUL_ERR_UNIQUE);
  EXPECT_EQ(Run("select nosuch from staff"), ZUL_ERR_INVALID_IDENT);
  ASSERT_EQ(Run("insert into staff(id, name) values (101, 'after')"), 0);
  ASSERT_EQ(zcom(&lda_), 0);
  EXPECT_EQ(count_other(), "22");

  ASSERT_EQ(zcon(&lda_), 0);
  ASSERT_EQ(Run("delete from staff where id = 20"), 0);
  EXPECT_EQ(count_other(), "21");
  ASSERT_EQ(zcof(&lda_), 0);
  ASSERT_EQ(Run("delete from staff where id = 19"), 0);
  ASSERT_EQ(Run("ROLLBACK"), 0);
  EXPECT_EQ(count_other(), "21");
  zclose(&cda2);
  zlogof(&lda2);
}

TEST_P(Backends, ErrorsMapToCodesWithTheBackendText) {
  struct Case {
    const char* sql;
    int rc;
    const char* detail;         // in the message, compared without regard to case
    const char* sqlite_detail;  // in the message on SQLite, as it stands
  } cases[] = {
      {"select * from no_such_table", ZUL_ERR_NO_TABLE, "no_such_table", "no_such_table"},
      {"select sname from dba_repcat", ZUL_ERR_NO_TABLE, "dba_repcat", "dba_repcat"},
      {"select nosuch from staff", ZUL_ERR_INVALID_IDENT, "nosuch", "nosuch"},
      {"selec 1 from dual", ZUL_ERR_INVALID_SQL, "syntax error", "syntax error"},
      {"insert into staff(id, name) values (1, 'dup')", ZUL_ERR_UNIQUE, "unique", "UNIQUE"},
      {"insert into staff(id) values (99)", ZUL_ERR_NULL_INSERT, "name", "NOT NULL"},
      {"create table staff(x int)", ZUL_ERR_EXISTS, "already exists", "already exists"},
      {"select 1 from dual; select 2 from dual", ZUL_ERR_INVALID_SQL, "", "one statement"},
      {"select to_number('abc') from dual", ZUL_ERR_BAD_NUMBER, "", ""},
      {"select count(*) / 0 from staff", ZUL_ERR_DIVIDE_ZERO, "by zero", "divisor"},
      {"select 2.5 / (count(*) - count(*)) from staff", ZUL_ERR_DIVIDE_ZERO, "by zero", "divisor"},
      // a number past what the arithmetic holds: one code on both, whatever
      // each calls it
      {"select power(10, 200000) from dual", ZUL_ERR_OVERFLOW, "too large for its type",
       "out of range"},
  };
  for (const Case& c : cases) {
    int rc = Run(c.sql);
    if (rc == 0) rc = zfetch(&cda_);
    EXPECT_EQ(rc, c.rc) << c.sql;
    EXPECT_EQ(cda_.rc, c.rc) << c.sql;
    std::string msg = Message(rc);
    char head[16];
    std::snprintf(head, sizeof head, "ZUL-%05d: ", c.rc);
    EXPECT_EQ(msg.rfind(head, 0), 0u) << msg;
    std::string lower = msg;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find(c.detail), std::string::npos) << msg;
    if (GetParam() == zt::Backend::kSqlite) {
      EXPECT_NE(msg.find(c.sqlite_detail), std::string::npos) << msg;
    }
    EXPECT_NE(msg.find(" ("), std::string::npos) << "no backend text: " << msg;
  }
  // The logon still works after every failure.
  EXPECT_EQ(Value(&cda_, "select count(*) from staff"), "23");
}

TEST_P(Backends, InterleavedCursorsCancelAndTheHandleFamily) {
  // Session settings are accepted.
  EXPECT_EQ(Run("alter session set nls_language = AMERICAN"), 0);
  EXPECT_EQ(cda_.ft, ZUL_FT_ALTER_SESSION);

  // One cursor walks the table while another runs a statement per row.
  ZulCda other;
  ASSERT_EQ(zopen(&other, &lda_, nullptr, -1, -1, nullptr, -1), 0);
  ASSERT_EQ(zparse(&cda_, "select id from staff order by id", -1, 1, 1), 0);
  int32_t id = 0;
  ASSERT_EQ(zdefin(&cda_, 1, &id, 4, ZUL_EXT_INTEGER, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  ASSERT_EQ(zparse(&other, "select name from staff where id = :id", -1, 1, 1), 0);
  int32_t want = 0;
  ASSERT_EQ(zbndrv(&other, ":id", -1, &want, 4, ZUL_EXT_INTEGER, -1, nullptr, nullptr, -1, -1), 0);
  char name[32];
  ASSERT_EQ(zdefin(&other, 1, name, sizeof name, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  for (int row = 1; row <= 23; row++) {
    ASSERT_EQ(zfetch(&cda_), 0) << row;
    ASSERT_EQ(id, row);
    want = id;
    ASSERT_EQ(zexec(&other), 0);
    ASSERT_EQ(zfetch(&other), 0);
    EXPECT_EQ(std::string(name), "person " + std::to_string(row));
  }
  EXPECT_EQ(zfetch(&cda_), ZUL_ERR_NO_DATA);

  // Cancel ends a query that still has rows; executing again starts over.
  ASSERT_EQ(zexec(&cda_), 0);
  ASSERT_EQ(zfetch(&cda_), 0);
  ASSERT_EQ(zcan(&cda_), 0);
  EXPECT_EQ(zfetch(&cda_), ZUL_ERR_FETCH_SEQUENCE);
  EXPECT_EQ(Value(&other, "select count(*) from staff"), "23");
  ASSERT_EQ(zexec(&cda_), 0);
  ASSERT_EQ(zfetch(&cda_), 0);
  EXPECT_EQ(id, 1);
  zclose(&other);

  // The handle family: describe, define, NULL without an indicator, binds.
  ZulHda h;
  zhinit(&h);
  ASSERT_EQ(zhlogon(&h, "clerk/quill-pw@db", -1, "", -1, 0), 0);
  int cur = 0;
  ASSERT_EQ(zhopen(&h, &cur, -1), 0);
  ASSERT_EQ(zhparse(&h, cur, "select id, note from staff where id >= :lo and id <= :2 order by id", -1), 0);
  EXPECT_EQ(zhstatus(&h)->type, ZUL_STMT_QUERY);
  uint16_t ncols = 0;
  ASSERT_EQ(zhdescs(&h, cur, &ncols, nullptr, nullptr), 0);
  EXPECT_EQ(ncols, 2);
  int32_t lo = 1, hi = 2;
  ASSERT_EQ(zhbndn(&h, cur, ":lo", &lo, 4, ZUL_EXT_INTEGER, nullptr), 0);
  ASSERT_EQ(zhbndp(&h, cur, 2, &hi, 4, ZUL_EXT_INTEGER, nullptr), 0);
  char ids[2][8], notes[2][16];
  ASSERT_EQ(zhdefin(&h, cur, 1, ids, 8, ZUL_EXT_STRING, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(zhdefin(&h, cur, 2, notes, 16, ZUL_EXT_STRING, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(zhexec(&h, cur), 0);
  ASSERT_EQ(zhfetch(&h, cur, 2), 0);
  EXPECT_STREQ(ids[1], "2");
  EXPECT_STREQ(notes[0], "note 1");
  EXPECT_STREQ(notes[1], "");  // NULL, no indicator: empty, no error
  EXPECT_EQ(zhrows(&h, cur), 2u);
  EXPECT_EQ(zhfetch(&h, cur, 1), ZUL_ERR_NO_DATA);
  EXPECT_EQ(zhclose(&h, cur), 0);
  EXPECT_EQ(zhlogoff(&h), 0);
}

// An INSERT and a query parsed once and run again after another session
// dropped their table and made it anew with other column types: each run
// checks its values against the table as it is now and reads its columns as
// they are now. A table dropped for good fails the run with 942.
TEST_P(Backends, AStatementRunAgainMeetsItsTableAsItIsNow) {
  ZulLda other_lda;
  ZulHda other_hda;
  std::memset(&other_hda, 0, sizeof other_hda);
  ASSERT_EQ(zrlon(&other_lda, &other_hda, "clerk/quill-pw@db", -1, nullptr, -1, 0), 0);
  ZulCda ddl, ins;
  ASSERT_EQ(zopen(&ddl, &other_lda, nullptr, -1, -1, nullptr, -1), 0);
  ASSERT_EQ(zopen(&ins, &lda_, nullptr, -1, -1, nullptr, -1), 0);
  ASSERT_EQ(Run(&ddl, "create table gauge (id integer primary key, v number(22))"), 0);
  ASSERT_EQ(zparse(&ins, "insert into gauge (id, v) values (:1, :2)", -1, 1, 1), 0);
  int32_t id = 0;
  double v = 0;
  ASSERT_EQ(zbndrn(&ins, 1, &id, 4, ZUL_EXT_INTEGER, -1, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(zbndrn(&ins, 2, &v, 8, ZUL_EXT_FLOAT, -1, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(zparse(&cda_, "select v from gauge where id = :1", -1, 1, 1), 0);
  ASSERT_EQ(zbndrn(&cda_, 1, &id, 4, ZUL_EXT_INTEGER, -1, nullptr, nullptr, -1, -1), 0);
  char text[48] = "";
  ASSERT_EQ(zdefin(&cda_, 1, text, sizeof text, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1,
                   nullptr, nullptr),
            0);
  const struct {
    const char* type;  // the column v is made anew with, or null: kept
    double value;
    int rc;
    const char* reads;  // v read back, where stored
  } steps[] = {
      {nullptr, 123456, 0, "123456"},    {"number(5)", 123456, ZUL_ERR_PRECISION, nullptr},
      {nullptr, 12345.6, 0, "12346"},    {"number", 2.5, 0, "2.5"},
      {"number(38)", 2.5, 0, "3"},       {"number(6,2)", 12345.678, ZUL_ERR_PRECISION, nullptr},
      {nullptr, 1234.567, 0, "1234.57"}, {"varchar2(10)", 7.5, 0, "7.5"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.type ? step.type : "the same table");
    id++;
    if (step.type) {
      ASSERT_EQ(Run(&ddl, "drop table gauge"), 0) << Message(ddl.rc);
      const std::string create =
          std::string("create table gauge (id integer primary key, v ") + step.type + ")";
      ASSERT_EQ(Run(&ddl, create.c_str()), 0) << Message(ddl.rc);
    }
    v = step.value;
    EXPECT_EQ(zexec(&ins), step.rc) << Message(ins.rc);
    ASSERT_EQ(zcom(&lda_), 0);
    if (!step.reads) continue;
    ASSERT_EQ(zexec(&cda_), 0) << Message(cda_.rc);
    ASSERT_EQ(zfetch(&cda_), 0) << Message(cda_.rc);
    EXPECT_STREQ(text, step.reads);
    zcan(&cda_);
    ASSERT_EQ(zcom(&lda_), 0);
  }
  // A statement parsed after another session made the table anew reads it
  // as it is now, though this session last saw it as it was.
  ASSERT_EQ(Run(&ddl, "drop table gauge"), 0);
  ASSERT_EQ(Run(&ddl, "create table gauge (id integer primary key, v number(3))"), 0);
  ZulCda fresh;
  ASSERT_EQ(zopen(&fresh, &lda_, nullptr, -1, -1, nullptr, -1), 0);
  ASSERT_EQ(zparse(&fresh, "insert into gauge (id, v) values (:1, :2)", -1, 1, 1), 0);
  ASSERT_EQ(zbndrn(&fresh, 1, &id, 4, ZUL_EXT_INTEGER, -1, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(zbndrn(&fresh, 2, &v, 8, ZUL_EXT_FLOAT, -1, nullptr, nullptr, -1, -1), 0);
  id++;
  v = 1234;
  EXPECT_EQ(zexec(&fresh), ZUL_ERR_PRECISION) << Message(fresh.rc);
  ASSERT_EQ(zcom(&lda_), 0);
  zclose(&fresh);
  ASSERT_EQ(Run(&ddl, "drop table gauge"), 0);
  v = 1;
  EXPECT_EQ(zexec(&ins), ZUL_ERR_NO_TABLE);
  EXPECT_EQ(zexec(&cda_), ZUL_ERR_NO_TABLE);
  zclose(&ins);
  zclose(&ddl);
  zlogof(&other_lda);
}

TEST_P(Backends, TwoSessionsTakeEverySequenceValueOnce) {
  ASSERT_EQ(Run("create sequence ticket start with 1000"), 0) << Message(cda_.rc);
  // Two sessions at once take values and commit each one; a take that
  // fails, a value given twice or one left out is a fault.
  const int kTakes = 40;
  std::vector<int32_t> taken[2];
  std::string failure[2];
  auto take = [&](int w) {
    ZulLda lda;
    ZulHda hda;
    ZulCda cda;
    std::memset(&hda, 0, sizeof hda);
    if (zrlon(&lda, &hda, "clerk/quill-pw@db", -1, nullptr, -1, 0) != 0) {
      failure[w] = "logon " + std::to_string(lda.rc);
      return;
    }
    int32_t v = 0;
    int rc = zopen(&cda, &lda, nullptr, -1, -1, nullptr, -1);
    if (rc == 0) rc = zparse(&cda, "select ticket.nextval, name from staff where id = 1", -1, 1, 1);
    if (rc == 0)
      rc = zdefin(&cda, 1, &v, 4, ZUL_EXT_INTEGER, 0, nullptr, nullptr, -1, -1, nullptr, nullptr);
    for (int k = 0; k < kTakes && rc == 0; k++) {
      rc = zexec(&cda);
      if (rc == 0) rc = zfetch(&cda);
      if (rc == 0) taken[w].push_back(v);
      zcan(&cda);
      if (rc == 0) rc = zcom(&lda);
      if (rc != 0) {
        char buf[512];
        zerhms(&lda, rc, buf, sizeof buf);
        failure[w] = "take " + std::to_string(k) + ": " + buf;
      }
    }
    zclose(&cda);
    zlogof(&lda);
  };
  std::thread a(take, 0), b(take, 1);
  a.join();
  b.join();
  EXPECT_EQ(failure[0], "");
  EXPECT_EQ(failure[1], "");
  std::set<int32_t> all(taken[0].begin(), taken[0].end());
  all.insert(taken[1].begin(), taken[1].end());
  EXPECT_EQ(all.size(), taken[0].size() + taken[1].size()) << "a value given twice";
  ASSERT_EQ(all.size(), 2u * kTakes);
  EXPECT_EQ(*all.begin(), 1000);
  EXPECT_EQ(*all.rbegin(), 1000 + 2 * kTakes - 1);
  EXPECT_EQ(Value(&cda_, "select ticket.currval from dual"), "<600>") << "this session took none";
}

INSTANTIATE_TEST_SUITE_P(Backends, Backends, ::testing::ValuesIn(zt::kBothBackends),
                         zt::BackendName());

}  // namespace
