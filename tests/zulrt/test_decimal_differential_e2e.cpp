// Decimal arithmetic, SQLite against PostgreSQL: for each operator and
// function of numbers, 10,000 random operand pairs (up to 15 significant
// digits, both signs, zeros, halves at the rounding digit) are evaluated in
// one statement through the client layer on a SQLite database and on a
// database of a private PostgreSQL cluster; every result must be the same
// number once both are rounded to 15 significant digits (half away from
// zero); so must long chains of operators over them. The seed is printed
// with every difference; ZT_DECIMAL_SEED=n replays it.
#include "pg_cluster.h"
#include "skip_missing.h"
#include "zul73.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const std::vector<ZulTestHome::User> kUsers = {{"tally", "tally-pw", 0}};
constexpr int kPairs = 10000;
constexpr int kBatch = 100;

// A number's text rounded to 15 significant digits, half away from zero,
// as "-d.ddddE<exponent>" without trailing zeros ("0" for zero); "<bad>"
// for a text that is no number.
std::string Canonical(const std::string& text) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') i++;
  bool neg = i < n && text[i] == '-';
  if (i < n && (text[i] == '-' || text[i] == '+')) i++;
  std::string digits;
  long point = 0;
  bool seen_point = false, any = false;
  for (; i < n && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); i++) {
    if (text[i] == '.') {
      seen_point = true;
      continue;
    }
    any = true;
    if (digits.empty() && text[i] == '0') {
      if (seen_point) point--;
      continue;
    }
    digits += text[i];
    if (!seen_point) point++;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E'))
    point += std::strtol(text.c_str() + i + 1, nullptr, 10);
  else if (i < n && text[i] != ' ') return "<bad>";
  if (!any) return "<bad>";
  if (digits.size() > 15) {
    bool up = digits[15] >= '5';
    digits.resize(15);
    for (size_t k = 15; up && k-- > 0;) {
      if (digits[k] == '9') {
        digits[k] = '0';
      } else {
        digits[k]++;
        up = false;
      }
    }
    if (up) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      point++;
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return "0";
  return std::string(neg ? "-" : "") + digits.substr(0, 1) + "." + digits.substr(1) + "E" +
         std::to_string(point - 1);
}

// The decimal text of sign, digits and places after the point (negative:
// zeros appended).
std::string DecimalText(bool neg, std::string digits, int places) {
  if (places < 0) {
    digits.append(static_cast<size_t>(-places), '0');
    places = 0;
  }
  while (static_cast<int>(digits.size()) <= places) digits.insert(digits.begin(), '0');
  size_t cut = digits.size() - static_cast<size_t>(places);
  std::string whole = digits.substr(0, cut);
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
  std::string s = whole + (places > 0 ? "." + digits.substr(cut) : "");
  return (neg && digits.find_first_not_of('0') != std::string::npos ? "-" : "") + s;
}

std::string RandomDigits(std::mt19937_64& rng, int count) {
  std::string d;
  for (int k = 0; k < count; k++)
    d += static_cast<char>('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
  return d;
}

// A random operand for a NUMBER(30, 15) column: up to 15 significant
// digits, at most 15 after the point and 15 before it; now and then a zero,
// or a half at place (a 5 right after the digit ROUND(x, place) keeps).
std::string RandomOperand(std::mt19937_64& rng, int place) {
  bool neg = rng() % 2;
  unsigned kind = rng() % 20;
  if (kind == 0) return "0";
  if (kind < 5) {
    int keep = 1 + static_cast<int>(rng() % 12);
    return DecimalText(neg, RandomDigits(rng, keep) + "5", place + 1);
  }
  int digits = 1 + static_cast<int>(rng() % 15);
  int places = static_cast<int>(rng() % 16);
  if (digits - places > 15) places = digits - 15;
  return DecimalText(neg, RandomDigits(rng, digits), places);
}

// A logon of the client layer to one service, running statements and
// fetching all rows of a query as texts.
class Session {
 public:
  std::string Logon(const std::string& conn) {
    std::memset(&hda_, 0, sizeof hda_);
    if (zrlon(&lda_, &hda_, conn.c_str(), -1, nullptr, -1, 0) != 0) return Message(lda_.rc);
    if (zopen(&cda_, &lda_, nullptr, -1, -1, nullptr, -1) != 0) return Message(cda_.rc);
    open_ = true;
    return "";
  }
  ~Session() {
    if (!open_) return;
    zclose(&cda_);
    zlogof(&lda_);
  }
  // Runs a statement: "" or the failure.
  std::string Run(const std::string& sql) {
    int rc = zparse(&cda_, sql.c_str(), -1, 1, 1);
    if (!rc) rc = zexec(&cda_);
    return rc ? Message(rc) : "";
  }
  // The rows of a query of columns columns, each as texts; false with *why.
  bool Rows(const std::string& sql, int columns, std::vector<std::vector<std::string>>* rows,
            std::string* why) {
    constexpr int kWidth = 80, kFetch = 1000;
    std::vector<char> buf(static_cast<size_t>(columns) * kFetch * kWidth);
    std::vector<int16_t> ind(static_cast<size_t>(columns) * kFetch);
    rows->clear();
    int rc = zparse(&cda_, sql.c_str(), -1, 1, 1);
    for (int c = 0; !rc && c < columns; c++)
      rc = zdefin(&cda_, c + 1, &buf[static_cast<size_t>(c) * kFetch * kWidth], kWidth,
                  ZUL_EXT_STRING, 0, &ind[static_cast<size_t>(c) * kFetch], nullptr, -1, -1,
                  nullptr, nullptr);
    if (!rc) rc = zexec(&cda_);
    uint32_t had = 0;
    while (!rc) {
      rc = zfen(&cda_, kFetch);
      if (rc && rc != ZUL_ERR_NO_DATA) break;
      for (uint32_t r = 0; r < cda_.rpc - had; r++) {
        std::vector<std::string> row;
        for (int c = 0; c < columns; c++) {
          size_t at = static_cast<size_t>(c) * kFetch + r;
          row.push_back(ind[at] < 0 ? "NULL" : std::string(&buf[at * kWidth]));
        }
        rows->push_back(row);
      }
      had = cda_.rpc;
      if (rc == ZUL_ERR_NO_DATA) {
        zcan(&cda_);
        return true;
      }
    }
    *why = Message(rc) + " in " + sql;
    zcan(&cda_);
    return false;
  }

 private:
  std::string Message(int rc) {
    char buf[1000];
    zerhms(&lda_, rc, buf, sizeof buf);
    return buf;
  }
  ZulLda lda_;
  ZulHda hda_;
  ZulCda cda_;
  bool open_ = false;
};

// The two databases, made and loaded once for the whole suite.
struct Databases {
  ZulTestHome home;
  Session lite, pg;
  bool loaded = false;
};

class DecimalDifferential : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* given = std::getenv("ZT_DECIMAL_SEED");
    seed_ = given ? std::strtoull(given, nullptr, 10) : std::random_device()();
  }
  // One cluster for the whole program, made on first use.
  static zt::PgCluster& Cluster() {
    static zt::PgCluster cluster;
    return cluster;
  }
  void SetUp() override {
    zt::PgCluster& pg = Cluster();
    if (!pg.skip_reason().empty()) ZT_SKIP_MISSING() << pg.skip_reason();
    ASSERT_TRUE(pg.ok()) << pg.error();
    static Databases dbs; /* ended before the cluster, made before it */
    lite_ = &dbs.lite;
    pg_session_ = &dbs.pg;
    if (dbs.loaded) return;
    dbs.home.AddDatabase("lite", {}, kUsers);
    zt::AddPgDatabase(pg, dbs.home.home(), "pg", "tally", {}, kUsers);
    ASSERT_EQ(lite_->Logon("tally/tally-pw@lite"), "");
    ASSERT_EQ(pg_session_->Logon("tally/tally-pw@pg"), "");
    Load();
    dbs.loaded = !HasFatalFailure();
  }

  // The tables on both databases, from the same random rows: pairs (a, b)
  // with n, the places of ROUND and TRUNC; and for comparisons, pairs of up
  // to 7 digits at one scale with s = a + b and p = a * b computed here, a
  // third of them moved by one in their last place.
  void Load() {
    std::mt19937_64 rng(seed_);
    std::vector<std::string> pairs, cmps;
    for (int id = 1; id <= kPairs; id++) {
      int place = static_cast<int>(rng() % 8) - 2;
      std::string a = RandomOperand(rng, place), b = RandomOperand(rng, place);
      pairs.push_back(std::to_string(id) + ", " + a + ", " + b + ", " + std::to_string(place));
      int scale = static_cast<int>(rng() % 5);
      long long ma = static_cast<long long>(rng() % 10000000),
                mb = static_cast<long long>(rng() % 10000000);
      if (rng() % 2) ma = -ma;
      if (rng() % 2) mb = -mb;
      long long ms = ma + mb, mp = ma * mb;
      unsigned nudge = rng() % 3;
      ms += nudge == 1 ? 1 : 0;
      mp -= nudge == 2 ? 1 : 0;
      auto text = [](long long m, int places) {
        return DecimalText(m < 0, std::to_string(m < 0 ? -m : m), places);
      };
      cmps.push_back(std::to_string(id) + ", " + text(ma, scale) + ", " + text(mb, scale) + ", " +
                     text(ms, scale) + ", " + text(mp, 2 * scale));
    }
    for (Session* s : {lite_, pg_session_}) {
      ASSERT_EQ(
          s->Run("CREATE TABLE pairs (id NUMBER(6) PRIMARY KEY, a NUMBER(30,15), b NUMBER(30,15), "
                 "n INTEGER)"),
          "");
      ASSERT_EQ(
          s->Run("CREATE TABLE cmp (id NUMBER(6) PRIMARY KEY, a NUMBER(20,4), b NUMBER(20,4), "
                 "s NUMBER(20,4), p NUMBER(30,8))"),
          "");
      for (int table = 0; table < 2; table++) {
        const std::vector<std::string>& rows = table ? cmps : pairs;
        for (size_t at = 0; at < rows.size(); at += kBatch) {
          std::string sql =
              table ? "INSERT INTO cmp (id, a, b, s, p) " : "INSERT INTO pairs (id, a, b, n) ";
          for (size_t k = at; k < at + kBatch && k < rows.size(); k++)
            sql += std::string(k > at ? " UNION ALL " : "") + "SELECT " + rows[k];
          ASSERT_EQ(s->Run(sql), "") << "seed " << seed_;
        }
      }
      ASSERT_EQ(s->Run("COMMIT"), "");
    }
  }

  // Runs a query of (id, value) on both databases and compares the values
  // row by row after rounding; pg_sql, when given, is the PostgreSQL form.
  void Compare(const char* what, const std::string& sql, const std::string& pg_sql = "") {
    SCOPED_TRACE(std::string(what) + ", seed " + std::to_string(seed_));
    std::vector<std::vector<std::string>> lite, pg;
    std::string why;
    ASSERT_TRUE(lite_->Rows(sql, 2, &lite, &why)) << why;
    ASSERT_TRUE(pg_session_->Rows(pg_sql.empty() ? sql : pg_sql, 2, &pg, &why)) << why;
    ASSERT_EQ(lite.size(), pg.size());
    ASSERT_GT(lite.size(), kPairs / 2u);
    int differences = 0;
    for (size_t r = 0; r < lite.size() && differences < 5; r++) {
      ASSERT_EQ(lite[r][0], pg[r][0]) << "row " << r;
      if (Canonical(lite[r][1]) == Canonical(pg[r][1])) continue;
      differences++;
      ADD_FAILURE() << what << ", pair " << lite[r][0] << ": SQLite " << lite[r][1]
                    << ", PostgreSQL " << pg[r][1];
    }
  }

  static unsigned long long seed_;
  Session* lite_ = nullptr;
  Session* pg_session_ = nullptr;
};

unsigned long long DecimalDifferential::seed_ = 0;

// + - * /, unary minus, MOD, ROUND (with and without places), TRUNC,
// FLOOR and CEIL, each over every pair. PostgreSQL's own quotient stops at
// 16 to 20 significant digits, already rounded there, which rounded again
// to 15 can differ from the exact quotient rounded once; its reference
// quotient is taken to 60 places.
TEST_F(DecimalDifferential, OperatorsAndFunctionsOverRandomPairs) {
  struct Op {
    const char* what;
    const char* expr;
    const char* where;
    const char* pg_expr;
  } ops[] = {
      {"a + b", "a + b", "", ""},
      {"a - b", "a - b", "", ""},
      {"a * b", "a * b", "", ""},
      {"a / b", "a / b", " WHERE b <> 0", "CAST(a AS numeric(1000,60)) / b"},
      {"-a", "-a", "", ""},
      {"MOD(a, b)", "MOD(a, b)", " WHERE b <> 0", ""},
      {"ROUND(a)", "ROUND(a)", "", ""},
      {"ROUND(a, n)", "ROUND(a, n)", "", ""},
      {"TRUNC(a, n)", "TRUNC(a, n)", "", ""},
      {"FLOOR(a)", "FLOOR(a)", "", ""},
      {"CEIL(b)", "CEIL(b)", "", ""},
  };
  for (const Op& op : ops) {
    std::string sql =
        "SELECT id, " + std::string(op.expr) + " FROM pairs" + op.where + " ORDER BY id";
    std::string pg = *op.pg_expr ? "SELECT id, " + std::string(op.pg_expr) + " FROM pairs" +
                                       op.where + " ORDER BY id"
                                 : "";
    Compare(op.what, sql, pg);
  }
}

// SUM and AVG over groups of two, the pairs' a and b.
TEST_F(DecimalDifferential, SumAndAverageOverRandomPairs) {
  const std::string both =
      "(SELECT id, a v FROM pairs UNION ALL SELECT id, b v FROM pairs) both_sides";
  Compare("SUM", "SELECT id, SUM(v) FROM " + both + " GROUP BY id ORDER BY id");
  Compare("AVG", "SELECT id, AVG(v) FROM " + both + " GROUP BY id ORDER BY id",
          "SELECT id, AVG(CAST(v AS numeric(1000,60))) FROM " + both + " GROUP BY id ORDER BY id");
}

// =, < and > between computed values and stored ones, in the select list
// and in WHERE: every pair sorts the same way on both databases.
TEST_F(DecimalDifferential, ComparisonsOfComputedValues) {
  Compare("a + b against s",
          "SELECT id, CASE WHEN a + b = s THEN 0 WHEN a + b < s THEN -1 WHEN a + b > s THEN 1 END "
          "FROM cmp "
          "ORDER BY id");
  Compare("a * b against p",
          "SELECT id, CASE WHEN a * b = p THEN 0 WHEN a * b < p THEN -1 WHEN a * b > p THEN 1 END "
          "FROM cmp "
          "ORDER BY id");
  Compare("s - b against a",
          "SELECT id, CASE WHEN s - b = a THEN 0 WHEN s - b < a THEN -1 ELSE 1 END FROM cmp ORDER "
          "BY id");
  std::vector<std::vector<std::string>> lite, pg;
  std::string why;
  const char* sql = "SELECT COUNT(*), SUM(id) FROM cmp WHERE a + b = s AND a * b = p";
  ASSERT_TRUE(lite_->Rows(sql, 2, &lite, &why)) << why;
  ASSERT_TRUE(pg_session_->Rows(sql, 2, &pg, &why)) << why;
  EXPECT_EQ(lite, pg) << "seed " << seed_;
  ASSERT_EQ(lite.size(), 1u);
  EXPECT_GT(std::atoi(lite[0][0].c_str()), kPairs / 4) << "seed " << seed_;
}

// Long chains of operators of one level over the stored pairs (a, b, s):
// sums of 40 and 300 terms, a mixed sum of products and quotients, and a
// product and quotient chain of 60 steps, each step exact in 15 digits, so
// that the two databases must give the same figure; and a date moved by a
// chain of days, and the days between two dates in a chain.
TEST_F(DecimalDifferential, LongChainsGiveTheSameFigure) {
  auto chain = [](int n, const std::vector<std::string>& terms,
                  const std::vector<std::string>& ops) {
    std::string s = terms[0];
    for (int k = 1; k < n; k++)
      s += " " + ops[static_cast<size_t>(k) % ops.size()] + " " +
           terms[static_cast<size_t>(k) % terms.size()];
    return s;
  };
  const std::vector<std::string> names = {"a", "b", "s"};
  struct Case {
    const char* what;
    std::string expr;
  } cases[] = {
      {"a sum of 40 terms", chain(40, names, {"+", "-", "+", "+"})},
      {"a sum of 300 terms", chain(300, names, {"-", "+", "+"})},
      {"a sum of products and quotients",
       chain(120, {"a", "b * 2", "s / 4", "a * 3", "b / 2 * 3"}, {"+", "-"})},
      {"a chain of 60 products and quotients", "a"},
  };
  for (int k = 0; k < 20; k++) cases[3].expr += " * 2 / 4 * 2";
  for (const Case& c : cases) Compare(c.what, "SELECT id, " + c.expr + " FROM cmp ORDER BY id");
  const char* dates =
      "SELECT TO_CHAR(TO_DATE('2024-02-28', 'YYYY-MM-DD') + 1 + 0.75 - 2 + 0.5 + 3, "
      "'YYYY-MM-DD HH24:MI:SS'), TO_DATE('2024-03-01', 'YYYY-MM-DD') + 3 - "
      "TO_DATE('2024-02-28', 'YYYY-MM-DD') + 0.5 - 1 FROM dual";
  std::vector<std::vector<std::string>> lite, pg;
  std::string why;
  ASSERT_TRUE(lite_->Rows(dates, 2, &lite, &why)) << why;
  ASSERT_TRUE(pg_session_->Rows(dates, 2, &pg, &why)) << why;
  ASSERT_EQ(lite.size(), 1u);
  EXPECT_EQ(lite[0][0], "2024-03-02 06:00:00");
  EXPECT_EQ(Canonical(lite[0][1]), "4.5E0");
  EXPECT_EQ(lite[0][0], pg[0][0]);
  EXPECT_EQ(Canonical(lite[0][1]), Canonical(pg[0][1]));
}

}  // namespace
