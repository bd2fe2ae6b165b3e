// Date conversions behind to_char and to_date, the statement rewrite of the
// SQLite backend, and the values a NUMBER(p, s) column stores there.
#include "zul_sqlite_funcs.h"
#include "zul_dialect_text.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Formatting runs from a table. Parsing is checked apart, because a format may drop parts that
// cannot be read back: HH writes hour 13 as 01, and J keeps the day alone.
TEST(SqlFunctions, DateFormatsBothWays) {
  struct Case {
    const char* iso;
    const char* fmt;
    // Quoted words in a format pass through as text, so the "of" row yields "day 01 of 07". J
    // gives a day the Julian number of its noon: 2440588 for 1970-01-01.
    const char* text;
  } cases[] = {
      {"2023-02-24 00:00:00", "J", "2460000"},
      {"1970-01-01 00:00:00", "J", "2440588"},
      {"2023-02-24 00:00:00", "dd/mm/yyyy", "24/02/2023"},
      {"1999-12-31 23:59:58", "YYYY-MM-DD HH24:MI:SS", "1999-12-31 23:59:58"},
      {"2024-02-29 13:05:00", "DD-MON-YY HH:MI", "29-FEB-24 01:05"},
      {"2024-07-01 00:00:00", "\"day\" DD \"of\" MM", "day 01 of 07"},
  };
  // A refused format ends the test here, since out would then hold no result worth comparing.
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(zul_FormatDate(c.iso, c.fmt, &out)) << c.fmt;
    EXPECT_EQ(out, c.text);
  }
  // Parsing gives the full ISO form even when the format names no time: the hours, minutes and
  // seconds come back as zeros. With YY, 24 is read as 2024.
  std::string iso;
  ASSERT_TRUE(zul_ParseDate("2460000", "J", &iso));
  EXPECT_EQ(iso, "2023-02-24 00:00:00");
  ASSERT_TRUE(zul_ParseDate("24/02/2023", "dd/mm/yyyy", &iso));
  EXPECT_EQ(iso, "2023-02-24 00:00:00");
  ASSERT_TRUE(zul_ParseDate("29-FEB-24", "DD-MON-YY", &iso));
  EXPECT_EQ(iso, "2024-02-29 00:00:00");
  // Each pair is refused for its own reason: a day February lacks, text left over after the
  // format, letters for a day number, a format that cannot be parsed, then a zero month, day or
  // year. Digits run together get the same check, so 20240010 fails on month 00. Julian day 1 lies
  // thousands of years before year 1.
  const char* bad[][2] = {{"30/02/2023", "dd/mm/yyyy"},
                          {"24/02/2023x", "dd/mm/yyyy"},
                          {"xx", "J"},
                          {"2023", "Q"},
                          {"2024-00-10", "YYYY-MM-DD"},
                          {"2024-05-00", "YYYY-MM-DD"},
                          {"0000-05-10", "YYYY-MM-DD"},
                          {"20240010", "YYYYMMDD"},
                          {"1", "J"}};
  for (auto& b : bad) EXPECT_FALSE(zul_ParseDate(b[0], b[1], &iso)) << b[0];
}

// Only bare words are replaced. A name after a dot, a bind variable, a quoted name, a literal and
// a comment keep their text, so t.user and :user stay while a lone user becomes a call. NOTHING
// and NOTNULL are keywords to SQLite and need quotes as column names; nowhere merely begins alike
// and gets none.
TEST(SqlFunctions, RewriteQuotesHashNamesAndPseudoColumns) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"select file# from v$filestat", "select \"file#\" from v$filestat"},
      {"select v$filestat.file# from t", "select v$filestat.\"file#\" from t"},
      {"select user, sysdate from dual", "select zul_user(), zul_sysdate() from dual"},
      {"select t.user from t", "select t.user from t"},
      {"select 'file# user' from dual -- user\n", "select 'file# user' from dual -- user\n"},
      {"select \"user\" from t where x = :user", "select \"user\" from t where x = :user"},
      {"select nothing, notnull from nowhere", "select \"nothing\", \"notnull\" from nowhere"},
  };
  // The whole text is compared, so spacing and the newline that ends a comment must survive the
  // rewrite too.
  for (const Case& c : cases) EXPECT_EQ(zul_TranslateForSqlite(c.in), c.out);
}

TEST(SqlFunctions, StatementKinds) {
  struct Case {
    const char* sql;
    uint16_t ft;
    // Needed beside ft, which does not tell related statements apart: mounting, closing and the
    // refused way of closing all give 35 and differ only here.
    ZulControl control;
  } cases[] = {
      {"  SELECT 1 from dual", 4, ZUL_CTL_NONE},
      {"(select 1 from dual)", 4, ZUL_CTL_NONE},
      {"insert into t values (1)", 3, ZUL_CTL_NONE},
      {"/* c */ update t set a = 1", 5, ZUL_CTL_NONE},
      {"delete from t", 9, ZUL_CTL_NONE},
      {"ALTER DATABASE MOUNT", 35, ZUL_CTL_MOUNT},
      {"alter database close normal", 35, ZUL_CTL_CLOSE},
      {"alter database close immediate", 35, ZUL_CTL_BAD_DATABASE},
      {"alter session set nls_language = FRENCH", 42, ZUL_CTL_SESSION},
      {"commit work", 44, ZUL_CTL_COMMIT},
      {"rollback to savepoint a", 45, ZUL_CTL_NONE},
  };
  // Leading blanks, an opening parenthesis and a comment must be skipped before the first keyword
  // decides. The words after it count as well: close normal and close immediate part ways only at
  // the last one.
  for (const Case& c : cases) {
    ZulSqlKind k = zul_ClassifySql(c.sql);
    EXPECT_EQ(k.ft, c.ft) << c.sql;
    EXPECT_EQ(k.control, c.control) << c.sql;
  }
}

// A number's text, as to_char and || give it on SQLite: the decimal digits
// (a real's as "%.15g" writes it) without an exponent, zeros ending the
// fraction or a point after a whole number; to_char and zul_text write a
// real so, and leave whole numbers, texts and NULL as they are.
TEST(SqlFunctions, NumbersReadAsTheirShortestDecimal) {
  // The rows hold the cases where a plain print would differ: "%.15g" alone writes 1e20 as 1e+20
  // and keeps the sign of -0.0. The sum 0.1 + 0.2 is slightly above 0.3 as a double, and fifteen
  // digits round that away.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},
      {3.0, "3"},
      {-0.50, "-0.5"},
      {1e20, "100000000000000000000"},
      {0.000001, "0.000001"},
      {123456789012345, "123456789012345"},
      {-0.0, "0"},
      {0.1 + 0.2, "0.3"},
      {-1.25e-7, "-0.000000125"},
      {HUGE_VAL, "Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(zul_NumberText(c.value), c.text) << c.value;

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Handed over by address, so it is declared where it outlives the connection, which is closed
  // before the scope ends.
  ZulSqliteSessionState state;
  ASSERT_EQ(zul_RegisterFunctions(db, &state), SQLITE_OK);
  // One row joins all the results with bars. The subquery makes x a real 5.0, which SQLite's own
  // || would write as "5.0". The NULL goes through coalesce, because a single NULL operand would
  // turn the whole joined text into NULL.
  const char* sql =
      "SELECT to_char(3.0) || '|' || to_char(x) || '|' || zul_text(x) || '|' || "
      "zul_text(1e20) || '|' || zul_text(7) || '|' || zul_text('1.50') || '|' || "
      "coalesce(zul_text(NULL), 'null') FROM (SELECT 2.50 * 2 AS x)";
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW) << sqlite3_errmsg(db);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
               "3|5|5|100000000000000000000|7|1.50|null");
  // The column's text belongs to the statement, so it is compared before this call. The statement
  // must be finalized before the close, which fails while one is still open.
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// zul_number, the check of a value for a NUMBER(p, s) column on SQLite:
// rounded to s places half away from zero on the value's decimal text (a
// negative s: to tens, hundreds, ...),
// refused past p - s whole digits (after the rounding), a number's text read
// as the number, any other text refused.
TEST(SqlFunctions, NumberColumnValuesAreRoundedAndHeldToTheirPrecision) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ZulSqliteSessionState state;
  ASSERT_EQ(zul_RegisterFunctions(db, &state), SQLITE_OK);
  struct Case {
    // Spliced into the statement as SQL, so inner quotes choose the type: 7.5 arrives as a number
    // and '7.5' as text. A double of 1.005 lies just below that value, and only rounding its
    // decimal text gives 1.01.
    const char* value;
    // NUMBER(7,2) leaves 7 - 2 = 5 whole digits: 99999.994 rounds to 99999.99 and fits, 99999.995
    // rounds to 100000.00 and is refused. NUMBER(5,-2) leaves 7: 9999949 becomes 9999900, while
    // 9999950 becomes 10000000 with eight. With NUMBER(2,5) a value must stay below 0.001 after
    // rounding, so 0.000994 fits as 0.00099 and 0.000995 does not.
    int precision, scale;
    // Whole results are integers where 64 bits hold them. Beyond that a real serves only if it is
    // exact: 18446744073709551616 is a power of two and passes, one less has no exact double and
    // is refused.
    const char* stored; /* the value's text and type, or the refusal's start */
  } cases[] = {
      {"10 / 3.0", 7, 2, "3.33 real"},
      {"2 / 3.0", 7, 2, "0.67 real"},
      {"1.005", 7, 2, "1.01 real"},
      {"-1.005", 7, 2, "-1.01 real"},
      {"0.0049", 7, 2, "0 integer"},
      {"-0.004", 7, 2, "0 integer"},
      {"3.999", 7, 2, "4 integer"},
      {"'7.5'", 4, 0, "8 integer"},
      {"' -7.5 '", 4, 0, "-8 integer"},
      {"7.5", 4, 0, "8 integer"},
      {"2.5", 4, 0, "3 integer"},
      {"-2.5", 4, 0, "-3 integer"},
      {"9999", 4, 0, "9999 integer"},
      {"-9999.4", 4, 0, "-9999 integer"},
      {"99999.994", 7, 2, "99999.99 real"},
      {"'12.345e1'", 7, 2, "123.45 real"},
      {"'1E3'", 7, 2, "1000 integer"},
      {"'.5'", 3, 3, "0.5 real"},
      {"0.0015", 3, 3, "0.002 real"},
      {"123456789012345678", 18, 0, "123456789012345678 integer"},
      {"'18446744073709551616'", 22, 0, "1.84467440737096e+19 real"},
      {"'10000000000000000000'", 22, 0, "1.0e+19 real"},
      {"'18446744073709551615'", 22, 0,
       "the whole number 18446744073709551615 for column c cannot"},
      {"'-9223372036854775809'", 22, 0,
       "the whole number -9223372036854775809 for column c cannot"},
      {"NULL", 7, 2, " null"},
      {"''", 7, 2, " null"},
      {"12345", 4, 0, "value larger than the precision of column c allows (5 digits"},
      {"-12345", 4, 0, "value larger than the precision of column c allows (5 digits"},
      {"9999.5", 4, 0, "value larger than the precision of column c allows (5 digits"},
      {"123456.7", 7, 2, "value larger than the precision of column c allows (6 digits"},
      {"99999.995", 7, 2, "value larger than the precision of column c allows (6 digits"},
      {"'12345'", 4, 0, "value larger than the precision of column c allows (5 digits"},
      {"1", 3, 3, "value larger than the precision of column c allows (1 digits"},
      {"1e20", 7, 2, "value larger than the precision of column c allows (21 digits"},
      {"12345", 5, -2, "12300 integer"},
      {"-150", 5, -2, "-200 integer"},
      {"49.99", 5, -2, "0 integer"},
      {"'1234.5'", 5, -2, "1200 integer"},
      {"9999949", 5, -2, "9999900 integer"},
      {"9999950", 5, -2, "value larger than the precision of column c allows (8 digits"},
      {"12345678", 5, -2, "value larger than the precision of column c allows (8 digits"},
      {"0.00012", 2, 5, "0.00012 real"},
      {"-0.000994", 2, 5, "-0.00099 real"},
      {"0.000001", 2, 5, "0 integer"},
      {"0", 2, 5, "0 integer"},
      {"0.000995", 2, 5, "value larger than the precision of column c allows (NUMBER(2,5) holds"},
      {"0.01", 2, 5, "value larger than the precision of column c allows (NUMBER(2,5) holds"},
      {"1", 2, 5, "value larger than the precision of column c allows (NUMBER(2,5) holds"},
      {"'abc'", 7, 2, "not a number for column c: 'abc'"},
      {"'7.5x'", 7, 2, "not a number for column c: '7.5x'"},
      {"'1e'", 7, 2, "not a number for column c: '1e'"},
  };
  for (const Case& c : cases) {
    // The call is written twice, once for the value and once inside typeof, as the text alone does
    // not show whether 4 was stored as an integer or a real.
    std::string sql = "SELECT zul_number(" + std::string(c.value) + ", " +
                      std::to_string(c.precision) + ", " + std::to_string(c.scale) +
                      ", 'c') AS v, typeof(zul_number(" + c.value + ", " +
                      std::to_string(c.precision) + ", " + std::to_string(c.scale) + ", 'c'))";
    sqlite3_stmt* st = nullptr;
    // Preparing succeeds even for values to be refused; the refusal comes from running the
    // function, at the step.
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::string got;
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* v = sqlite3_column_text(st, 0);
      // A NULL has no text and reads as empty, which is why the expected " null" starts with a
      // blank.
      got = std::string(v ? reinterpret_cast<const char*>(v) : "") + " " +
            reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    } else {
      // Copied at once, because later calls on the connection may overwrite the message.
      got = sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    // Compares only as many characters as the expected text has, so a refusal may go on after its
    // listed start.
    EXPECT_EQ(got.compare(0, std::strlen(c.stored), c.stored), 0)
        << c.value << " NUMBER(" << c.precision << "," << c.scale << "): " << got;
  }
  sqlite3_close(db);
}

}  // namespace
