// Statements, binds, array fetches and transactions through the cursor
// family, on a database built from the fixtures.
#include "zul73.h"
#include "zul_test_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class CursorFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.AddDatabase("orcl", {"catalogue.sql", "staff.sql"});
    std::memset(&hda_, 0, sizeof hda_);
    ASSERT_EQ(zrlon(&lda_, &hda_, "scott/tiger-pw@orcl", -1, nullptr, -1, 0), 0);
    ASSERT_EQ(zopen(&cda_, &lda_, nullptr, -1, -1, nullptr, -1), 0);
  }
  void TearDown() override {
    zclose(&cda_);
    zlogof(&lda_);
  }
  int Run(const char* sql) {
    int rc = zparse(&cda_, sql, -1, 1, 1);
    return rc ? rc : zexec(&cda_);
  }
  std::string Message(int rc) {
    char buf[1000];
    zerhms(&lda_, rc, buf, sizeof buf);
    return buf;
  }
  ZulTestHome home_;
  ZulLda lda_;
  ZulHda hda_;
  ZulCda cda_;
};

TEST_F(CursorFamily, ArrayFetchReportsNullsTruncationAndTheEnd) {
  ASSERT_EQ(zparse(&cda_, "select id, salary, note from staff order by id", -1, 1, 1), 0);
  EXPECT_EQ(cda_.ft, ZUL_FT_SELECT);
  const int kRows = 10, kNoteWidth = 11;
  char ids[kRows][8], sal[kRows][41], note[kRows][kNoteWidth];
  uint16_t rlen[3][kRows], rcode[3][kRows];
  ASSERT_EQ(zdefin(&cda_, 1, ids, 8, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, rlen[0], rcode[0]), 0);
  ASSERT_EQ(zdefin(&cda_, 2, sal, 41, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, rlen[1], rcode[1]), 0);
  ASSERT_EQ(zdefin(&cda_, 3, note, kNoteWidth, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, rlen[2], rcode[2]), 0);
  ASSERT_EQ(zexec(&cda_), 0);

  ASSERT_EQ(zfen(&cda_, kRows), 0);
  EXPECT_EQ(cda_.rpc, 10u);
  EXPECT_STREQ(ids[0], "1");
  EXPECT_STREQ(sal[0], "1010");
  EXPECT_STREQ(note[0], "note 1");
  EXPECT_EQ(rcode[2][1], ZUL_ERR_NULL_FETCHED);  // id 2: even ids have no note
  EXPECT_STREQ(note[1], "");
  EXPECT_EQ(rlen[2][1], 0);
  EXPECT_EQ(rcode[2][2], ZUL_ERR_TRUNCATED);  // id 3: the long note
  EXPECT_STREQ(note[2], "a rather l");
  EXPECT_EQ(rlen[2][2], kNoteWidth - 1);
  EXPECT_EQ(rcode[1][4], ZUL_ERR_NULL_FETCHED);  // id 5: no salary
  EXPECT_EQ(rcode[1][5], 0);

  ASSERT_EQ(zfen(&cda_, kRows), 0);
  EXPECT_EQ(cda_.rpc, 20u);
  // Three rows are left: the call reports the end and counts them.
  EXPECT_EQ(zfen(&cda_, kRows), ZUL_ERR_NO_DATA);
  EXPECT_EQ(cda_.rpc, 23u);
  EXPECT_STREQ(ids[2], "23");
  // After the end has been reported, a further fetch is out of sequence.
  EXPECT_EQ(zfen(&cda_, kRows), ZUL_ERR_FETCH_SEQUENCE);
  EXPECT_EQ(cda_.rpc, 23u);
}

TEST_F(CursorFamily, NumbersArriveAsTheirDecimalText) {
  // Integers and whole doubles below 1e15 in plain digits, other doubles
  // with 15 significant digits.
  struct Case {
    const char* expr;
    const char* text;
  } cases[] = {
      {"0", "0"},
      {"-7", "-7"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"2.0", "2"},
      {"-3.0", "-3"},
      {"999999999999999.0", "999999999999999"},
      {"-999999999999999.0", "-999999999999999"},
      {"1000000000000000.0", "1e+15"},
      {"-0.0", "-0"},
      {"1.5", "1.5"},
      {"0.1 + 0.2", "0.3"},
      {"1.0 / 3", "0.333333333333333"},
      {"1e300", "1e+300"},
  };
  for (const Case& c : cases) {
    std::string sql = std::string("select ") + c.expr;
    char v[64] = "";
    ASSERT_EQ(zparse(&cda_, sql.c_str(), -1, 1, 1), 0) << sql;
    ASSERT_EQ(zdefin(&cda_, 1, v, sizeof v, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
    ASSERT_EQ(zexec(&cda_), 0) << sql;
    ASSERT_EQ(zfetch(&cda_), 0) << sql;
    EXPECT_STREQ(v, c.text) << sql;
    zcan(&cda_);
  }
}

TEST_F(CursorFamily, NullAndTruncationWithoutArraysFailTheCall) {
  ASSERT_EQ(zparse(&cda_, "select note from staff where id in (2, 3) order by id", -1, 1, 1), 0);
  char note[6];
  ASSERT_EQ(zdefin(&cda_, 1, note, sizeof note, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  EXPECT_EQ(zfetch(&cda_), ZUL_ERR_NULL_FETCHED);
  EXPECT_EQ(zfetch(&cda_), ZUL_ERR_TRUNCATED);
  EXPECT_STREQ(note, "a rat");
  int32_t dbsize;
  uint16_t fsize, rc;
  ASSERT_EQ(zdescf(&cda_, 1, &dbsize, &fsize, &rc, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(fsize, std::strlen("a rather long note that does not fit a narrow buffer"));
  EXPECT_EQ(rc, ZUL_ERR_TRUNCATED);
  // An indicator tells NULL (-1) and truncation (the full length) apart.
  ASSERT_EQ(zparse(&cda_, "select note from staff where id in (2, 3) order by id", -1, 1, 1), 0);
  int16_t ind[2];
  char notes[2][6];
  ASSERT_EQ(zdefin(&cda_, 1, notes, 6, ZUL_EXT_STRING, 0, ind, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  EXPECT_EQ(zfen(&cda_, 2), 0);
  EXPECT_EQ(ind[0], -1);
  EXPECT_EQ(ind[1], 52);
}

TEST_F(CursorFamily, DescribeGivesTypesWidthsAndEndsWith1007) {
  ASSERT_EQ(zparse(&cda_, "select id, name, salary, hired, photo, count(*) over () n, 'x' || name from staff", -1, 1, 1), 0);
  struct Want {
    const char* name;
    int16_t type;
    int32_t dsize;
  } want[] = {{"id", ZUL_TYPE_NUMBER, 40},  {"name", ZUL_TYPE_VARCHAR2, 20},
              {"salary", ZUL_TYPE_NUMBER, 40}, {"hired", ZUL_TYPE_DATE, 19},
              {"photo", ZUL_TYPE_LONG_RAW, 0}, {"n", ZUL_TYPE_NUMBER, 40},
              {"'x' || name", ZUL_TYPE_VARCHAR2, 255}};
  for (int pos = 1; pos <= 7; pos++) {
    int32_t dbsize, namel = 256, dsize;
    int16_t type, prec, scale, nullok;
    char name[256];
    ASSERT_EQ(zdescr(&cda_, pos, &dbsize, &type, name, &namel, &dsize, &prec, &scale, &nullok), 0);
    const Want& w = want[pos - 1];
    EXPECT_EQ(std::string(name, static_cast<size_t>(namel)), w.name);
    EXPECT_EQ(type, w.type) << w.name;
    EXPECT_EQ(dsize, w.dsize) << w.name;
    if (pos == 3) {
      EXPECT_EQ(prec, 8);
      EXPECT_EQ(scale, 2);
    }
  }
  int32_t namel = 256;
  char name[256];
  EXPECT_EQ(zdescr(&cda_, 8, nullptr, nullptr, name, &namel, nullptr, nullptr, nullptr, nullptr), ZUL_ERR_NOT_IN_LIST);
  EXPECT_EQ(cda_.rc, ZUL_ERR_NOT_IN_LIST);
}

TEST_F(CursorFamily, ErrorsMapToCodesWithTheBackendText) {
  struct Case {
    const char* sql;
    int rc;
    const char* detail;
  } cases[] = {
      {"select * from no_such_table", ZUL_ERR_NO_TABLE, "no_such_table"},
      {"select sname from dba_repcat", ZUL_ERR_NO_TABLE, "dba_repcat"},
      {"select nosuch from staff", ZUL_ERR_INVALID_IDENT, "nosuch"},
      {"selec 1 from dual", ZUL_ERR_INVALID_SQL, "syntax error"},
      {"insert into staff(id, name) values (1, 'dup')", ZUL_ERR_UNIQUE, "UNIQUE"},
      {"insert into staff(id) values (99)", ZUL_ERR_NULL_INSERT, "NOT NULL"},
      {"create table staff(x int)", ZUL_ERR_EXISTS, "already exists"},
      {"select 1 from dual; select 2 from dual", ZUL_ERR_INVALID_SQL, "one statement"},
  };
  for (const Case& c : cases) {
    int rc = Run(c.sql);
    EXPECT_EQ(rc, c.rc) << c.sql;
    EXPECT_EQ(cda_.rc, c.rc);
    std::string msg = Message(rc);
    char head[16];
    std::snprintf(head, sizeof head, "ZUL-%05d: ", c.rc);
    EXPECT_EQ(msg.rfind(head, 0), 0u) << msg;
    EXPECT_NE(msg.find(c.detail), std::string::npos) << msg;
  }
}

TEST_F(CursorFamily, BindsByNameAndPositionAndRowsProcessed) {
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
  // Binds are read at each execute.
  lo = hi = 10;
  ASSERT_EQ(zexec(&cda_), 0);
  EXPECT_EQ(cda_.rpc, 1u);
  EXPECT_EQ(zbndrv(&cda_, ":nosuch", -1, note, -1, ZUL_EXT_STRING, -1, nullptr, nullptr, -1, -1), ZUL_ERR_BIND_NAME);
  // A NULL indicator binds NULL; a value with a quote stays a value.
  ASSERT_EQ(zparse(&cda_, "select count(*) from staff where note = :n or (:n is null and id = 2)", -1, 1, 1), 0);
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
}

TEST_F(CursorFamily, TransactionsCommitRollbackAndAutocommit) {
  ZulLda lda2;
  ZulHda hda2;
  ZulCda cda2;
  std::memset(&hda2, 0, sizeof hda2);
  ASSERT_EQ(zrlon(&lda2, &hda2, "scott/tiger-pw@orcl", -1, nullptr, -1, 0), 0);
  ASSERT_EQ(zopen(&cda2, &lda2, nullptr, -1, -1, nullptr, -1), 0);
  auto count_other = [&]() {
    char n[8] = "";
    EXPECT_EQ(zparse(&cda2, "select count(*) from staff", -1, 1, 1), 0);
    EXPECT_EQ(zdefin(&cda2, 1, n, 8, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
    EXPECT_EQ(zexec(&cda2), 0);
    EXPECT_EQ(zfetch(&cda2), 0);
    zcan(&cda2);
    return std::string(n);
  };
  ASSERT_EQ(Run("delete from staff where id > 20"), 0);
  EXPECT_EQ(cda_.rpc, 3u);
  EXPECT_EQ(count_other(), "23");  // not yet committed
  ASSERT_EQ(zrol(&lda_), 0);
  EXPECT_EQ(count_other(), "23");
  ASSERT_EQ(Run("delete from staff where id > 20"), 0);
  ASSERT_EQ(zcom(&lda_), 0);
  EXPECT_EQ(count_other(), "20");
  ASSERT_EQ(zcon(&lda_), 0);
  ASSERT_EQ(Run("delete from staff where id = 20"), 0);
  EXPECT_EQ(count_other(), "19");
  ASSERT_EQ(zcof(&lda_), 0);
  ASSERT_EQ(Run("delete from staff where id = 19"), 0);
  ASSERT_EQ(Run("ROLLBACK"), 0);
  EXPECT_EQ(count_other(), "19");
  zclose(&cda2);
  zlogof(&lda2);
}

TEST_F(CursorFamily, CancelEndsTheQueryAndSessionSettingsAreAccepted) {
  EXPECT_EQ(Run("alter session set nls_language = AMERICAN"), 0);
  EXPECT_EQ(cda_.ft, ZUL_FT_ALTER_SESSION);
  ASSERT_EQ(zparse(&cda_, "select id from staff", -1, 1, 1), 0);
  char id[8];
  ASSERT_EQ(zdefin(&cda_, 1, id, 8, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  ASSERT_EQ(zfetch(&cda_), 0);
  ASSERT_EQ(zcan(&cda_), 0);
  EXPECT_EQ(zfetch(&cda_), ZUL_ERR_FETCH_SEQUENCE);
  // Executing again starts from the first row.
  ASSERT_EQ(zexec(&cda_), 0);
  ASSERT_EQ(zfetch(&cda_), 0);
  EXPECT_STREQ(id, "1");
}

TEST_F(CursorFamily, LongRawRoundTripThroughPositionBind) {
  std::vector<unsigned char> bytes(3000);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(zparse(&cda_, "update staff set photo = :1 where rowid = '4'", -1, 1, 1), 0);
  ASSERT_EQ(zbndrn(&cda_, 1, bytes.data(), static_cast<int>(bytes.size()), ZUL_EXT_LONG_RAW, -1, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  EXPECT_EQ(cda_.rpc, 1u);
  ASSERT_EQ(zparse(&cda_, "select photo from staff where rowid = '4'", -1, 1, 1), 0);
  unsigned char one;
  ASSERT_EQ(zdefin(&cda_, 1, &one, 1, ZUL_EXT_LONG_RAW, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  EXPECT_EQ(zfetch(&cda_), ZUL_ERR_TRUNCATED);
  uint16_t fsize = 0;
  ASSERT_EQ(zdescf(&cda_, 1, nullptr, &fsize, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(fsize, bytes.size());
  std::vector<unsigned char> back(fsize);
  ASSERT_EQ(zdefin(&cda_, 1, back.data(), fsize, ZUL_EXT_LONG_RAW, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  ASSERT_EQ(zfetch(&cda_), 0);
  EXPECT_EQ(back, bytes);
}

}  // namespace
