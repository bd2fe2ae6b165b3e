// The rewrite of statement texts for PostgreSQL: what is rewritten and what
// must pass untouched (strings, casts, quoted names, dollar quotes).
#include "zul_pg_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PgText, RewritesOnlyOutsideStringsNamesAndComments) {
  struct Case {
    const char* in;
    const char* out;
    std::vector<std::string> params;
  } cases[] = {
      {"select a from t where x = :x and y = :Y or z = :X",
       "select a from t where x = $1 and y = $2 or z = $1",
       {":x", ":Y"}},
      {"update t set a = :2 where b = :1", "update t set a = $1 where b = $2", {":2", ":1"}},
      {"select a::text, ':x', \":y\" from t -- :z\n where c = :c",
       "select a::text, ':x', \":y\" from t -- :z\n where c = $1",
       {":c"}},
      {"select $$ :x $$, $q$it's :y$q$ from t", "select $$ :x $$, $q$it's :y$q$ from t", {}},
      {"select \"file#\", file# from v$filestat",
       "select \"file#\", \"file#\" from v$filestat",
       {}},
      {"select sysdate, user, t.user from dual",
       "select LOCALTIMESTAMP(0), upper(current_user), t.user ",
       {}},
      {"select decode(s, 'A', 1, 'B', 2, 0) from t",
       "select (CASE WHEN (s) IS NOT DISTINCT FROM ( 'A') THEN  1 WHEN (s) IS NOT DISTINCT FROM ( "
       "'B') THEN  2 ELSE  0 END) from t",
       {}},
      {"select decode(f(a, b), ',', :v) from t",
       "select (CASE WHEN (f(a, b)) IS NOT DISTINCT FROM ( ',') THEN  $1 END) from t",
       {":v"}},
      {"select decode(b, 'hex') from t", "select decode(b, 'hex') from t", {}},
      {"select nvl(a, 0), to_number('1') from t",
       "select coalesce(a, 0), CAST(CAST('1' AS text) AS numeric) from t",
       {}},
      {"select replace(v, 'TRUE', 1) from t",
       "select replace(CAST(v AS text),CAST( 'TRUE' AS text),CAST( 1 AS text)) from t",
       {}},
  };
  for (const Case& c : cases) {
    ZulPgText t;
    std::string why;
    ASSERT_TRUE(zul_TranslateForPostgres(c.in, &t, &why)) << c.in << ": " << why;
    EXPECT_EQ(t.sql, c.out) << c.in;
    EXPECT_EQ(t.params, c.params) << c.in;
  }
  for (const char* bad : {"select 'open", "select \"open", "select decode(a, 'b', 1 from t"}) {
    ZulPgText t;
    std::string why;
    EXPECT_FALSE(zul_TranslateForPostgres(bad, &t, &why)) << bad;
  }
}

// to_date with a format is refused unless the numbers of the text are those
// of the date read, written back in that format: the server reads a month,
// day or year of zero as one not given.
TEST(PgText, ToDateChecksTheDateReadAgainstItsText) {
  ZulPgText t;
  std::string why;
  ASSERT_TRUE(
      zul_TranslateForPostgres("select to_char(to_date(value, 'J'), 'dd') from t", &t, &why))
      << why;
  EXPECT_EQ(t.sql,
            "select to_char(CAST(CASE WHEN CAST(string_to_array(btrim(regexp_replace(CAST(value AS "
            "text), '[^0-9]+', ' ', 'g')), ' ') AS numeric[]) IS DISTINCT FROM "
            "CAST(string_to_array(btrim(regexp_replace(to_char(to_timestamp(CAST(value AS text), "
            "'J'), 'J'), '[^0-9]+', ' ', 'g')), ' ') AS numeric[]) THEN CAST('no such date: ' || "
            "CAST(value AS text) AS timestamp) ELSE to_timestamp(CAST(value AS text), 'J') END AS "
            "timestamp(0)), 'dd') from t");
}

// An operand x cast to numeric, and a / b kept to 38 significant digits.
#define NUM(x) "CAST(" x " AS numeric)"
#define QUOTIENT(a, b)            \
  "(+CAST(to_char((" a ") / ((" b \
  ") + 0e-60), '9."               \
  "9999999999999999999999999999999999999EEEE') AS numeric))"

// Every operand of arithmetic and every argument of a numeric function is
// numeric, at every depth, whatever it is written as (an integer column or
// literal, an aggregate, a placeholder the server would type from a literal
// beside it); what meets no arithmetic, the character counts of text
// functions, dates and casts written out stay as they are. Asked to keep
// the types as written (after the server refused the numeric form), only
// the divisors are made numeric.
TEST(PgText, ArithmeticIsNumericAtEveryDepth) {
  struct Case {
    const char* in;
    const char* out;
    bool as_written;
  } cases[] = {
      {"select qty / (days / 7) from t",
       "select " QUOTIENT(NUM("qty"), "(" QUOTIENT(NUM("days"), NUM("7")) ")") " from t"},
      {"select sum(qty) / (count(*) / 2) from t",
       "select " QUOTIENT(NUM("sum(qty)"), "(" QUOTIENT(NUM("count(*)"), NUM("2")) ")") " from t"},
      {"select count(*) from t where 3650 / (365 / 12) > 121",
       "select count(*) from t where " QUOTIENT(NUM("3650"),
                                                "(" QUOTIENT(NUM("365"), NUM("12")) ")") " > 121"},
      {"select a * b / c - d from t",
       "select " QUOTIENT(NUM("a") " * " NUM("b"), NUM("c")) " - " NUM("d") " from t"},
      {"select mod(2147483648 / 7, 7) from t",
       "select mod(" QUOTIENT(NUM("2147483648"), NUM("7")) ", " NUM("7") ") from t"},
      {"select floor(floor(qty) * 0.29 * 100) from t",
       "select floor(floor(" NUM("qty") ") * 0.29 * " NUM("100") ") from t"},
      {"select round(round(:c) * 0.5), round(floor(qty), 2), trunc(abs(:c), 0), trunc(:v) from t",
       "select round(round(" NUM("$1") ") * 0.5), round(floor(" NUM("qty") "), 2), trunc(abs(" NUM(
           "$1") "), 0), trunc(" NUM("$2") ") from t"},
      {"select round(x, :n), power(2, 0.5), sign(-x) from t",
       "select round(" NUM("x") ", CAST($1 AS integer)), power(" NUM("2") ", 0.5), sign(-" NUM(
           "x") ") from t"},
      {"select :c + 1000, :v * 2 from t where 10 < :c * 1",
       "select " NUM("$1") " + " NUM("1000") ", " NUM("$2") " * " NUM(
           "2") " from t where 10 < " NUM("$1") " * " NUM("1") ""},
      {"select -qty, nvl(m, :v) + 0, (select max(a) from u) * 2 from t",
       "select -" NUM("qty") ", " NUM("coalesce(m, " NUM("$1") ")") " + " NUM("0") ", " NUM(
           "(select max(a) from u)") " * " NUM("2") " from t"},
      // left as they are
      {"select count(*), t.*, x::int * 2 from t where name = :n and d > sysdate - 1",
       "select count(*), t.*, x::int * " NUM(
           "2") " from t where name = $1 and d > "
                "CAST((LOCALTIMESTAMP(0)) - (1) * interval '1 day' AS timestamp(0))"},
      {"select sum(x) over (order by y) / 2, rank() over w + 1 from t where d < date '2024-03-01' "
       "- 1 "
       "and e + interval '1' day > sysdate",
       "select sum(x) over (order by y) / " NUM("2") ", rank() over w + " NUM(
           "1") " from t where d < date '2024-03-01' - 1 and e + interval '1' day > "
                "LOCALTIMESTAMP(0)"},
      {"select lpad(a, n / 2 - 1), substr(a, n + 1) from t",
       "select lpad(a, n / 2 - 1), substr(a, CASE WHEN ( n + 1) > 0 THEN ( n + 1) WHEN ( n + 1) = "
       "0 "
       "THEN 1 ELSE length(a) + ( n + 1) + 1 END) from t"},
      {"select qty / (days / 7), floor(qty), sum(x) over (order by y) / 2, 5 / count(*) over w "
       "from t",
       "select (qty / (((days / 7)) * 1.0)), floor(qty), sum(x) over (order by y) / 2, 5 / "
       "count(*) over w from t",
       true},
      {"create table t (a integer default 7 / 2)",
       "create table t (a integer default (7 / ((2) * 1.0)))", false},
  };
  for (const Case& c : cases) {
    ZulPgText t;
    std::string why;
    ASSERT_TRUE(zul_TranslateForPostgres(c.in, &t, &why, false, false, c.as_written))
        << c.in << ": " << why;
    EXPECT_EQ(t.sql, c.out) << c.in;
  }
}

// A host value or placeholder whose value meets a number is numeric too,
// where the server would otherwise have no type for it or take the type
// of an integer beside it: the argument of SUM and AVG, MIN or MAX of it
// under arithmetic (a unary minus too) or a numeric function, DECODE's
// compared values or results beside a number as written or a name (a name
// of text makes the server refuse the form, and the statement is prepared
// again as written), NVL's arguments beside a number as written, one side
// of a comparison with a number or arithmetic. Beside a string literal or
// a name outside DECODE it keeps the server's type.
TEST(PgText, HostValuesMeetingNumbersAreNumeric) {
  struct Case {
    const char* in;
    const char* out;
  };
  // clang-format off
  const Case cases[] = {
      {"select trunc(sum(:c1), 3), avg(distinct :p), sum(qty) from t group by g",
       "select trunc(" NUM("sum(" NUM("$1") ")") ", 3), avg(distinct " NUM("$2") "), "
       "sum(qty) from t group by g"},
      {"select -(max(:p1)), floor(min(:p1)), nvl(max(:p1), 0) from t",
       "select -" NUM("(max(" NUM("$1") "))") ", floor(" NUM("min(" NUM("$1") ")") "), "
       "coalesce(max(" NUM("$1") "), 0) from t"},
      {"select decode(:v1, 333, qty, 483), decode(n, :p1, :p2, 65) from t",
       "select (CASE WHEN (" NUM("$1") ") IS NOT DISTINCT FROM ( 333) THEN  qty ELSE  483 END), "
       "(CASE WHEN (n) IS NOT DISTINCT FROM ( " NUM("$2") ") THEN  " NUM("$3") " ELSE  65 END) "
       "from t"},
      {"select mod(power(:u, 2), decode(qty, 728, days, :c)), decode(max(:v), :d, 1, 2) from t",
       "select mod(power(" NUM("$1") ", " NUM("2") "), "
       NUM("(CASE WHEN (qty) IS NOT DISTINCT FROM ( 728) THEN  days ELSE  " NUM("$2") " END)") "), "
       "(CASE WHEN (max(" NUM("$3") ")) IS NOT DISTINCT FROM ( " NUM("$4") ") THEN  1 ELSE  2 END) "
       "from t"},
      {"select decode(days, :t1, qty, amt), decode(x, 1, :p, qty) from t",
       "select (CASE WHEN (days) IS NOT DISTINCT FROM ( " NUM("$1") ") THEN  qty ELSE  amt END), "
       "(CASE WHEN (x) IS NOT DISTINCT FROM ( 1) THEN  " NUM("$2") " ELSE  qty END) from t"},
      {"select avg(decode(803, 587, :p3, :p4)) from t group by g having nvl(max(m), 1) >= max(:p)",
       "select avg((CASE WHEN (803) IS NOT DISTINCT FROM ( 587) THEN  " NUM("$1") " ELSE  "
       NUM("$2") " END)) from t group by g having coalesce(max(m), 1) >= max(" NUM("$3") ")"},
      {"select count(*) from t where :c > 5 and a + 0 > :c and max(:d) <= 2 * x",
       "select count(*) from t where " NUM("$1") " > 5 and " NUM("a") " + " NUM("0") " > "
       NUM("$1") " and max(" NUM("$2") ") <= " NUM("2") " * " NUM("x")},
      // left as they are
      {"select decode(:v, 'a', :p2, 3), decode(:v, 1, 'one', :w) from t",
       "select (CASE WHEN ($1) IS NOT DISTINCT FROM ( 'a') THEN  " NUM("$2") " ELSE  3 END), "
       "(CASE WHEN (" NUM("$1") ") IS NOT DISTINCT FROM ( 1) THEN  'one' ELSE  $3 END) from t"},
      {"select max(:p1), nvl(:c, name) from t where name = :n and :m = x",
       "select max($1), coalesce($2, name) from t where name = $3 and $4 = x"},
  };
  // clang-format on

  for (const Case& c : cases) {
    ZulPgText t;
    std::string why;
    ASSERT_TRUE(zul_TranslateForPostgres(c.in, &t, &why)) << c.in << ": " << why;
    EXPECT_EQ(t.sql, c.out) << c.in;
  }
}

TEST(PgText, ForUpdateOfColumnsNamesTheirTables) {
  // repair (ticket, rider, labour, bay_id) and bay (bay_id, bay_name, stands)
  auto has_column = [](const std::string& table, const std::string& column) {
    std::string c = column;
    for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (table == "repair" || table == "app.repair")
      return c == "ticket" || c == "rider" || c == "labour" || c == "bay_id";
    if (table == "bay") return c == "bay_id" || c == "bay_name" || c == "stands";
    return false;
  };
  struct Case {
    const char* in;
    const char* out; /* null: refused */
  } cases[] = {
      {"select rider, labour from repair where bay_id = 20 for update of labour",
       "select rider, labour from repair where bay_id = 20 for update of repair"},
      {"select rider from app.repair e for update of e.labour, rider nowait",
       "select rider from app.repair e for update of e nowait"},
      {"select rider from repair e, bay d where e.bay_id = d.bay_id for update of labour, stands",
       "select rider from repair e, bay d where e.bay_id = d.bay_id for update of e, d"},
      {"select rider from repair join bay on repair.bay_id = bay.bay_id for update of bay_name",
       "select rider from repair join bay on repair.bay_id = bay.bay_id for update of bay"},
      {"select rider from repair e, bay d for update of d.bay_name, e.labour skip locked",
       "select rider from repair e, bay d for update of d, e skip locked"},
      {"select rider from repair for update", "select rider from repair for update"},
      {"select rider from repair for update nowait", "select rider from repair for update nowait"},
      {"select 'for update of x' from repair", "select 'for update of x' from repair"},
      {"select rider from repair e, bay d for update of bay_id", nullptr},
      {"select rider from repair e, bay d for update of parts", nullptr},
      {"select rider from repair e for update of x.labour", nullptr},
  };
  for (const Case& c : cases) {
    std::string out, why;
    bool ok = zul_ForUpdateOfTables(c.in, has_column, &out, &why);
    if (c.out) {
      EXPECT_TRUE(ok) << c.in << ": " << why;
      EXPECT_EQ(out, c.out) << c.in;
    } else {
      EXPECT_FALSE(ok) << c.in << " -> " << out;
      EXPECT_NE(why.find("FOR UPDATE OF"), std::string::npos) << why;
    }
  }
}

}  // namespace
