// The cursor family on a SQLite database built from the fixtures: what the
// SQLite backend alone does (its number texts, rowid, describing expressions
// and the full length of a truncated value). The calls both backends share,
// with the same expectations, are in test_backends.cpp.
#include "zul73.h"
#include "zul_core.h"
#include "zul_test_home.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class CursorFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.AddDatabase("sales", {"catalogue.sql", "staff.sql"});
    std::memset(&hda_, 0, sizeof hda_);
    ASSERT_EQ(zrlon(&lda_, &hda_, "clerk/quill-pw@sales", -1, nullptr, -1, 0), 0);
    ASSERT_EQ(zopen(&cda_, &lda_, nullptr, -1, -1, nullptr, -1), 0);
  }
  void TearDown() override {
    zclose(&cda_);
    zlogof(&lda_);
  }
  ZulTestHome home_;
  ZulLda lda_;
  ZulHda hda_;
  ZulCda cda_;
};

TEST_F(CursorFamily, NumbersArriveAsTheirDecimalText) {
  // Integers and whole doubles below 1e15 in plain digits, other doubles
  // with 15 significant digits, in plain digits too, however small or large.
  struct Case {
    const char* expr;
    std::string text;
  } cases[] = {
      {"0", "0"},
      {"-7", "-7"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"2.0", "2"},
      {"-3.0", "-3"},
      {"999999999999999.0", "999999999999999"},
      {"-999999999999999.0", "-999999999999999"},
      {"1000000000000000.0", "1000000000000000"},
      {"-0.0", "-0"},
      {"1.5", "1.5"},
      {"0.1 + 0.2", "0.3"},
      {"1.0 / 3", "0.333333333333333"},
      {"0.0000001", "0.0000001"},
      {"-0.0000001", "-0.0000001"},
      {"0.00001234", "0.00001234"},
      {"1.0 / 3 / 100000", "0.00000333333333333333"},
      {"1e19", "10000000000000000000"},
      {"-1e19", "-10000000000000000000"},
      {"9223372036854775808.0", "9223372036854780000"},
      {"18446744073709551616.0", "18446744073709600000"},
      {"1.5e20", "150000000000000000000"},
      {"99999999999999999999999999999999999999.0", "100000000000000000000000000000000000000"},
      {"-1.23456789012345e37", "-12345678901234500000000000000000000000"},
      {"1e300", "1" + std::string(300, '0')},
      {"-4.94065645841247e-324", "-0." + std::string(323, '0') + "494065645841247"},
  };
  for (const Case& c : cases) {
    std::string sql = std::string("select ") + c.expr;
    char v[400] = "";
    ASSERT_EQ(zparse(&cda_, sql.c_str(), -1, 1, 1), 0) << sql;
    ASSERT_EQ(zdefin(&cda_, 1, v, sizeof v, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
    ASSERT_EQ(zexec(&cda_), 0) << sql;
    ASSERT_EQ(zfetch(&cda_), 0) << sql;
    EXPECT_EQ(v, c.text) << sql;
    zcan(&cda_);
  }
}

TEST_F(CursorFamily, EveryDoubleArrivesAsPrintfWritesIt) {
  // Doubles of few decimal places take a quicker path than the others; over
  // many values of each kind (few places, negative, tiny, large, thirds,
  // sums that miss their decimal), the text must be "%.15g"'s of the double
  // fetched beside it, or "%.0f"'s for a whole one below 1e15; below 1e-4,
  // where "%.15g" takes an exponent, its 15 digits written out by "%.*f".
  const char* sql =
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000) "
      "select v, v from (select i * 0.5 as v from n union all select -i * 0.01 from n "
      "union all select i * 0.0001 from n union all select i * 0.00001 from n "
      "union all select i / 7.0 from n union all select i * 1.1 from n "
      "union all select 0.1 * i + 0.2 from n union all select i * 123456.789 from n "
      "union all select 9999999999.5 - i * 0.25 from n union all select 1e14 + i * 0.5 from n "
      "union all select i * 33333333.3333 from n union all select -1.0 / i from n)";
  ASSERT_EQ(zparse(&cda_, sql, -1, 1, 1), 0);
  const int kBatch = 100;
  char texts[kBatch][64];
  double values[kBatch];
  ASSERT_EQ(
      zdefin(&cda_, 1, texts, 64, ZUL_EXT_STRING, 0, nullptr, nullptr, -1, -1, nullptr, nullptr),
      0);
  ASSERT_EQ(
      zdefin(&cda_, 2, values, 8, ZUL_EXT_FLOAT, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(zexec(&cda_), 0);
  int rows = 0, wrong = 0;
  for (;;) {
    int rc = zfen(&cda_, kBatch);
    int got = static_cast<int>(cda_.rpc) - rows;
    for (int r = 0; r < got; r++) {
      char want[64];
      double d = values[r];
      if (d == static_cast<double>(static_cast<long long>(d)) && d > -1e15 && d < 1e15)
        std::snprintf(want, sizeof want, "%.0f", d);
      else std::snprintf(want, sizeof want, "%.15g", d);
      if (const char* e = std::strchr(want, 'e')) {
        int exponent = std::atoi(e + 1);
        ASSERT_LT(exponent, -4) << want;
        std::snprintf(want, sizeof want, "%.*f", 14 - exponent, d);
        size_t n = std::strlen(want);
        while (want[n - 1] == '0') want[--n] = '\0';
      }
      if (std::strcmp(want, texts[r]) != 0 && wrong++ < 10)
        ADD_FAILURE() << "row " << rows + r << ": " << texts[r] << " where printf gives " << want;
    }
    rows += got;
    if (rc == ZUL_ERR_NO_DATA) break;
    ASSERT_EQ(rc, 0);
  }
  EXPECT_EQ(rows, 12 * 3000);
  EXPECT_EQ(wrong, 0);
}

// A number's text with an exponent is written out in plain digits while
// it has at most 38 significant digits; past them, or where the room is too
// small, or when it is no number with an exponent, it stays as it is.
TEST(PlainNumberText, ExponentsWrittenOutUpTo38SignificantDigits) {
  const std::string d38 = "12345678901234567890123456789012345678";
  const std::string d39 = d38 + "9";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"1e-07", "0.0000001"},
      {"-1e-07", "-0.0000001"},
      {"1e+19", "10000000000000000000"},
      {"9.22337203685478e+18", "9223372036854780000"},
      {"-9.22337203685478e+18", "-9223372036854780000"},
      {"1e+38", "1" + std::string(38, '0')},
      {"9.99999999999999e+37", "99999999999999900000000000000000000000"},
      {"1.5E3", "1500"},
      {"1.25e1", "12.5"},
      {"1.250e-1", "0.125"},
      {"+7e0", "7"},
      {"0.00e5", "0"},
      {"1,5e-3", "0,0015"},
      {d38.substr(0, 1) + "." + d38.substr(1) + "e+40", d38 + "000"},
      {d38.substr(0, 1) + "." + d38.substr(1) + "e-3", "0.00" + d38},
      {d39.substr(0, 1) + "." + d39.substr(1) + "e+40",
       d39.substr(0, 1) + "." + d39.substr(1) + "e+40"},
      {"0.5", "0.5"},
      {"123", "123"},
      {"NaN", "NaN"},
      {"1e", "1e"},
      {"e5", "e5"},
      {"1.2.3e4", "1.2.3e4"},
      {"1e4x", "1e4x"},
  };
  for (const Case& c : cases) {
    char out[400];
    size_t n = zulc_PlainNumberText(c.in.data(), c.in.size(), out, sizeof out);
    EXPECT_EQ(std::string(out, n), c.out) << c.in;
  }
  // Too little room for the digits: the text as it is, cut to the room.
  char small[8];
  size_t n = zulc_PlainNumberText("1e-07", 5, small, 8);
  EXPECT_EQ(std::string(small, n), "1e-07");
  n = zulc_PlainNumberText("1.5e+20", 7, small, 4);
  EXPECT_EQ(std::string(small, n), "1.5e");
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
