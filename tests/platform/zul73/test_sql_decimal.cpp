// Decimal arithmetic on SQLite: expressions as a statement writes them,
// rewritten as the SQLite backend rewrites them and run on a connection with
// its functions; each value and its type, or the failure, as PostgreSQL's
// numeric gives them rounded to 15 significant digits.
#include "zul_dialect_forms.h"
#include "zul_sqlite_funcs.h"
#include "zul_dialect_text.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

class SqlDecimal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(zul_RegisterFunctions(db_, &state_), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  // The first row of a statement as the backend runs it: its columns as
  // "text type" joined by '|', or "error: " and SQLite's message.
  std::string Row(const std::string& sql) {
    std::string forms, why;
    if (!zul_RewriteSqlForms(sql, ZUL_DIALECT_SQLITE, &forms, &why)) return "refused: " + why;
    std::string text = zul_TranslateForSqlite(forms);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, text.c_str(), -1, &st, nullptr) != SQLITE_OK)
      return std::string("error: ") + sqlite3_errmsg(db_) + " in " + text;
    std::string row;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); i++) {
        const unsigned char* t = sqlite3_column_text(st, i);
        row += std::string(i ? "|" : "") + (t ? reinterpret_cast<const char*>(t) : "") + " " +
               (sqlite3_column_type(st, i) == SQLITE_INTEGER ? "integer"
                : sqlite3_column_type(st, i) == SQLITE_FLOAT ? "real"
                : sqlite3_column_type(st, i) == SQLITE_NULL  ? "null"
                                                             : "text");
      }
    } else if (rc != SQLITE_DONE) {
      row = std::string("error: ") + sqlite3_errmsg(db_);
    }
    sqlite3_finalize(st);
    return row;
  }

  sqlite3* db_ = nullptr;
  ZulSqliteSessionState state_;
};

// Each operator and function on literals, where binary floating point
// gives another value (or another type) than the decimal.
TEST_F(SqlDecimal, OperatorsAndFunctionsOnLiterals) {
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"350 * 0.35", "122.5 real"},
      {"round(350 * 0.35)", "123 integer"},
      {"round(1.005 * 1, 2)", "1.01 real"},
      {"0.1 + 0.2", "0.3 real"},
      {"3 * 0.1 = 0.3", "1 integer"},
      {"0.1 * 3 - 0.3", "0 integer"},
      {"0.35 * 100", "35 integer"},
      {"1 / 3", "0.333333333333333 real"},
      {"2 / 3", "0.666666666666667 real"},
      {"-2 / 3", "-0.666666666666667 real"},
      {"7 / 2", "3.5 real"},
      {"8 / 2", "4 integer"},
      {"-7 / -2 + 1", "4.5 real"},
      {"- (2 - 5)", "3 integer"},
      {"- -5 * 2", "10 integer"},
      {"1 - -1", "2 integer"},
      {"'5' * 2", "10 integer"},
      {"' 2.5 ' + 1", "3.5 real"},
      {"123456789012345 * 10", "1234567890123450 integer"},
      {"99999999999999.9 + 0.05", "100000000000000 integer"},
      {"0.123456789012345 * 3", "0.370370367037035 real"},
      {"1.23456789012345e-10 * 1000", "1.23456789012345e-07 real"},
      // whole numbers keep every digit 64 bits hold, and past them where a
      // real holds them exactly; only fractions, and whole numbers past 64
      // bits that no real holds, are rounded to 15 digits
      {"123456789012345678 + 1", "123456789012345679 integer"},
      {"-9223372036854775807 - 1", "-9223372036854775808 integer"},
      {"9223372036854775807 + 1", "9.22337203685478e+18 real"},
      {"4611686018427387904 * 2 - 9223372036854775807", "1 integer"},
      {"-(-9223372036854775807 - 1)", "9.22337203685478e+18 real"},
      {"3037000500 * 3037000500", "9.22337203700025e+18 real"},
      {"9223372036854775807 * 2.5", "2.30584300921369e+19 real"},
      {"mod(7.5, 2)", "1.5 real"},
      {"mod(-7, 3)", "-1 integer"},
      {"mod(7, -3)", "1 integer"},
      {"mod(0.3, 0.1)", "0 integer"},
      {"mod(7, 0)", "error: the divisor is zero"},
      {"round(2.5)", "3 integer"},
      {"round(-2.5)", "-3 integer"},
      {"round(0.125, 2)", "0.13 real"},
      {"round(-0.125, 2)", "-0.13 real"},
      {"round(1234.5, -2)", "1200 integer"},
      {"round(50, -2)", "100 integer"},
      {"round(2.675, 2)", "2.68 real"},
      {"trunc(-2.59, 1)", "-2.5 real"},
      {"trunc(7.9)", "7 integer"},
      {"trunc(1234.5, -2)", "1200 integer"},
      {"floor(-2.5)", "-3 integer"},
      {"floor(2.5)", "2 integer"},
      {"ceil(-2.5)", "-2 integer"},
      {"ceil(2.000001)", "3 integer"},
      {"ceiling(0.1 * 3 * 10)", "3 integer"},
      // abs and power in decimal: abs of the least 64-bit integer is the
      // number past 64 bits (SQLite's own abs fails with integer overflow),
      // a power of a quotient keeps its digits
      {"abs(-9223372036854775807 - 1)", "9.22337203685478e+18 real"},
      {"abs(-2.5)", "2.5 real"},
      {"power(1.1, 2)", "1.21 real"},
      {"power(200 / 534, 2) * 534 * 534", "40000 integer"},
      {"power(2, -1)", "0.5 real"},
      {"case when 1 > 0 then 0.1 + 0.2 end * 10", "3 integer"},
      {"nullif(1, 1) + 1", " null"},
      {"-nullif(1, 1)", " null"},
      {"round(nullif(1, 1), 2)", " null"},
      {"1e300 * 1e300", "error: numeric value out of range"},
      {"1 / 0", "error: the divisor is zero"},
      {"1 / (0.1 * 3 - 0.3)", "error: the divisor is zero"},
      {"'abc' + 1", "error: not a number in arithmetic: 'abc'"},
      {"zeroblob(1) * 2", "error: not a number in arithmetic: '(bytes)'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Row("select " + std::string(c.expr) + " from dual"), c.want) << c.expr;
}

// An expression keeps every digit between its operators and functions and
// is rounded to 15 digits once, where its value leaves them: the quotient
// inside a product, a sum, a MOD, a ROUND or an aggregate is read with its
// 34 digits; a literal of more digits than a real keeps is read as
// written; a comparison and a plain SQL function see the rounded value.
TEST_F(SqlDecimal, ExpressionsAreRoundedOnceWhereTheyLeave) {
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"12 / (10 / 7)", "8.4 real"},
      {"(1 / 3) * 3", "1 integer"},
      {"3 * (1 / 3)", "1 integer"},
      {"1000 * 3 / (10 / 3)", "900 integer"},
      {"1e16 - (1e16 - 0.5)", "0.5 real"},
      {"mod(2147483648 / 7, 7)", "6.28571428571429 real"},
      {"round(1 / 3, 20) * 3", "1 integer"},
      {"trunc(2 / 3, 18) * 3", "2 integer"},
      {"-(1 / 3) * -3", "1 integer"},
      {"12 / (10 / 7) = 8.4", "1 integer"},
      {"abs(12 / (10 / 7))", "8.4 real"},
      {"0.1234567890123456789 * 10", "1.23456789012346 real"},
      {"12345678901234567890123 - 12345678901234567890000", "123 integer"},
      {"(select sum(x / 3) * 3 from (select 1 as x union all select 2))", "3 integer"},
      {"(select avg(x) * 3 from (select 1 as x union all select 0 union all select 0))",
       "1 integer"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Row("select " + std::string(c.expr) + " from dual"), c.want) << c.expr;
}

// A value for an exact numeric column without a precision (zul_exact, and
// zul_whole given the column's name):
// a whole number past 64 bits that no real holds is refused, read from
// its text or from the digits an expression or a literal keeps; what a
// real holds exactly, and every number within 64 bits, passes as it is.
TEST_F(SqlDecimal, ExactColumnsRefuseWholeNumbersNoRealHolds) {
  const char* refused = "error: the whole number ";
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"'18446744073709551615'", "18446744073709551615 for column n cannot be stored exactly"},
      {"-9223372036854775809", "-9223372036854775809 for column n cannot be stored exactly"},
      {"18446744073709551615 * 1", "18446744073709551615 for column n cannot be stored exactly"},
      {"'9223372036854775807'", "9223372036854775807 text"},
      {"-9223372036854775808", "-9223372036854775808 integer"},
      {"'1e19'", "1e19 text"},
      {"10000000000000000000", "1.0e+19 real"},
      {"0.5 * 4e19", "2.0e+19 real"},
      {"'12.5'", "12.5 text"},
      {"1 / 3", "0.333333333333333 real"},
      {"null", " null"},
  };
  for (const Case& c : cases) {
    std::string row = Row("select zul_exact(" + std::string(c.value) + ", 'n') from dual");
    if (std::strstr(c.want, "cannot")) {
      EXPECT_EQ(row.rfind(refused, 0), 0u) << c.value << ": " << row;
      EXPECT_NE(row.find(c.want), std::string::npos) << c.value << ": " << row;
    } else {
      EXPECT_EQ(row, c.want) << c.value;
    }
  }
  // a whole-number column refuses the same, and rounds the rest
  EXPECT_EQ(Row("select zul_whole('18446744073709551615', 'n') from dual").rfind(refused, 0), 0u);
  EXPECT_EQ(Row("select zul_whole(-9223372036854775809, 'n') from dual").rfind(refused, 0), 0u);
  EXPECT_EQ(Row("select zul_whole(2.5, 'n'), zul_whole(1e19, 'n') from dual"),
            "3 integer|1.0e+19 real");
}

// A statement nested past what SQLite takes is rewritten without running
// out of stack, and then refused by SQLite: 2,000 parentheses, and a chain
// of one level past 2,971 terms, which is 30 calls nested in one another
// (one per 99 terms after the first), as many as SQLite's parser takes.
TEST_F(SqlDecimal, NestingPastWhatSqliteTakesIsRefusedBySqlite) {
  std::string deep = "select " + std::string(2000, '(') + "1 + 0.5" + std::string(2000, ')');
  EXPECT_EQ(Row(deep).substr(0, 29), "error: parser stack overflow ");
  std::string sum = "select abs(1)";
  for (int k = 1; k < 2971; k++) sum += " + 1";
  EXPECT_EQ(Row(sum + " from dual").substr(0, 40), "2971 integer");
  EXPECT_EQ(Row(sum + " + 1 from dual").substr(0, 29), "error: parser stack overflow ");
}

// A chain "x0 op x1 op x2 ..." with each step after the first put in
// parentheses, "((x0 op x1) op x2) ...", which the rewrite makes the nested
// calls of the steps.
std::string NestedSteps(const std::string& chain) {
  std::string out;
  int depth = 0, ops = 0;
  bool quoted = false;
  for (size_t i = 0; i < chain.size(); i++) {
    char c = chain[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && (c == '(' || c == ')')) {
      depth += c == '(' ? 1 : -1;
    } else if (!quoted && depth == 0 && c == ' ' && i + 2 < chain.size() &&
               std::strchr("+-*/", chain[i + 1]) && chain[i + 2] == ' ' && ops++ > 0) {
      out = "(" + out + ")";
    }
    out += c;
  }
  return out;
}

// "x0 op x1 op ... " of n terms, each term and operator given by k.
std::string Chain(int n, const std::function<std::string(int)>& term,
                  const std::function<const char*(int)>& op) {
  std::string s = term(0);
  for (int k = 1; k < n; k++) s += std::string(" ") + op(k) + " " + term(k);
  return s;
}

// Long chains of one level run as one call per 100 terms, the steps
// keeping their digits and the result rounded once: a sum of 40, 300 and
// 1,000 terms in decimal (binary gives 3.9999999999999987 for the first),
// products and quotients that are the exact value rounded to 15 digits
// (1 / 3 * 3 is 1, 1.1 to the 40th 45.2592555681760), a mixed sum of
// products and quotients.
TEST_F(SqlDecimal, LongChainsRunAndRoundOnce) {
  auto plus = [](int) { return "+"; };
  auto tenth = [](int) { return std::string("0.1"); };
  auto alternate = [](int k) { return k % 3 == 0 ? "-" : "+"; };
  auto hundredths = [](int k) { return std::to_string(k) + "." + std::to_string(k % 10) + "1"; };
  std::string divide_back;
  for (int d : {3, 7, 9, 11, 13, 17, 19, 23})
    divide_back += " / " + std::to_string(d) + " * " + std::to_string(d);
  const char* factors[] = {"1.1", "3", "0.7", "1.3", "9", "2"};
  struct Case {
    std::string expr;
    const char* want;
  } cases[] = {
      {Chain(40, tenth, plus), "4 integer"},
      {Chain(300, hundredths, alternate), "15196.02 real"},
      {Chain(
           1000, [](int) { return std::string("0.001"); }, plus),
       "1 integer"},
      {"1" + Chain(
                 41, [](int k) { return k ? std::string("1.1") : std::string(); },
                 [](int) { return "*"; }),
       "45.259255568176 real"},
      {"1" + divide_back, "1 integer"},
      {"2.5 " + Chain(
                    61,
                    [&](int k) { return k ? std::string(factors[(k - 1) % 6]) : std::string(); },
                    [](int k) { return k % 2 ? "*" : "/"; }),
       "0.766172090640791 real"},
      {"0.5 + 1 / 3 * 3 - 2 * 0.25 + 0.1 * 0.1 * 10 + 7 / 2", "4.6 real"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Row("select " + c.expr + " from dual"), c.want) << c.expr.substr(0, 60);
}

// A chain gives what the nested calls of its steps give, value, type and
// failure alike: dates on either side of a step, date less date, NULL
// before a text that is no number, a zero divisor after a NULL, and the
// failure of the first step that fails.
TEST_F(SqlDecimal, ChainGivesWhatNestedCallsGive) {
  const char* d = "to_date('2024-02-28 06:00:00', 'YYYY-MM-DD HH24:MI:SS')";
  struct Case {
    std::string chain;
    const char* want;
  } cases[] = {
      {std::string(d) + " + 1 + 0.75 - 0.25", "2024-02-29 18:00:00 text"},
      {std::string("1.5 + ") + d + " - 2 + 0.5", "2024-02-28 06:00:00 text"},
      {std::string(d) + " + 3 - " + d + " + 1", "4 integer"},
      {std::string(d) + " + 0.5 - " + d + " + 1", "1.5 real"},
      {std::string("1 - 2 - 0.5 - ") + d, "error: a date cannot be taken from a number"},
      {std::string(d) + " + 1 + " + d, "error: a date cannot be added to a date"},
      {"1 + nullif(1, 1) + 'abc'", " null"},
      {"2 * 'abc' * nullif(1, 1)", "error: not a number in arithmetic: 'abc'"},
      {"nullif(1, 1) / 0 / 2", " null"},
      {"1 / 2 / 0 * 5", "error: the divisor is zero"},
      {"1e300 * 1e300 * 0 / 0", "error: numeric value out of range"},
      {"0.1 + 0.2 + ' 0.3 ' - 0.6 + ''", " null"},
  };
  for (const Case& c : cases) {
    std::string forms, why;
    ASSERT_TRUE(
        zul_RewriteSqlForms("select " + c.chain + " from dual", ZUL_DIALECT_SQLITE, &forms, &why));
    EXPECT_NE(forms.find("_chain("), std::string::npos) << forms;
    EXPECT_EQ(Row("select " + c.chain + " from dual"), c.want) << c.chain;
    EXPECT_EQ(Row("select " + NestedSteps(c.chain) + " from dual"), c.want) << c.chain;
  }
  // a chain call written by hand whose operators do not match its operands
  for (const char* call :
       {"zul_add_chain()", "zul_add_chain(1, 2, '+ +')", "zul_add_chain(1, 2, 3, '++')",
        "zul_mul_chain(1, 2, 3, '* +')", "zul_mul_chain(1, 2, null)", "zul_add_chain(1, '+')",
        "zul_add_chain(1, 2, 3, '+ + ')"})
    EXPECT_EQ(Row(std::string("select ") + call),
              "error: the operators of an arithmetic chain do not match its operands")
        << call;
}

// SUM and AVG add in decimal, over groups and over window frames; NULLs
// are left out, no numbers give NULL; a text that is no number fails.
TEST_F(SqlDecimal, SumAndAverage) {
  ASSERT_EQ(
      sqlite3_exec(db_,
                   "CREATE TABLE m (g INTEGER, amt REAL);"
                   "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 10)"
                   "  INSERT INTO m SELECT 1, 0.1 FROM c;"
                   "INSERT INTO m VALUES (2, 1), (2, 2), (2, 2), (2, NULL), (3, NULL);"
                   "CREATE TABLE w (k INTEGER, x REAL);"
                   "INSERT INTO w VALUES (1, 0.1), (2, 0.2), (3, 0.3), (4, 0.4);"
                   "CREATE TABLE bad (x TEXT); INSERT INTO bad VALUES ('1'), ('one');",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  struct Case {
    const char* sql;
    const char* want;
  } cases[] = {
      {"select sum(amt), floor(sum(amt)), avg(amt) from m where g = 1",
       "1 integer|1 integer|0.1 real"},
      {"select count(*) from (select g from m group by g having sum(amt) = 1)", "1 integer"},
      {"select sum(amt), avg(amt) from m where g = 2", "5 integer|1.66666666666667 real"},
      {"select sum(amt), avg(amt) from m where g = 3", " null| null"},
      {"select sum(amt) from m where g = 4", " null"},
      {"select sum(amt * 3) - 3 from m where g = 1", "0 integer"},
      {"select group_concat(s, ',') from (select sum(x) over (order by k rows between 1 preceding "
       "and "
       "current row) s from w)",
       "0.1,0.3,0.5,0.7 text"},
      {"select group_concat(a, ',') from (select avg(x) over (order by k rows between 2 preceding "
       "and "
       "current row) a from w)",
       "0.1,0.15,0.2,0.3 text"},
      {"select sum(x) from bad", "error: not a number in arithmetic: 'one'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Row(c.sql), c.want) << c.sql;
}

}  // namespace
