// The product's SQL forms as each backend is given them: what is rewritten,
// what passes untouched, and what is refused with its reason.
#include "zul_dialect_forms.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* in;
  ZulSqlDialect dialect;
  const char* out;    /* the rewritten text, or null when refused */
  const char* reason; /* a part of the refusal's reason */
};

/* An operand x of || on PostgreSQL: a numeric's text without the zeros
** ending its fraction, anything else's text. */
#define NUM_TEXT(x)                                                   \
  "regexp_replace(CAST(" x                                            \
  " AS text), CASE WHEN CAST(pg_typeof(CASE WHEN false "              \
  "THEN " x                                                           \
  " END) AS oid) = 1700 THEN '([.][0-9]*[1-9])0+$|[.]0+$' ELSE '^$' " \
  "END, E'\\\\1')"

// A quotient on PostgreSQL: a / b kept to 38 significant digits.
#define QUOTIENT(a, b)            \
  "(+CAST(to_char((" a ") / ((" b \
  ") + 0e-60), '9."               \
  "9999999999999999999999999999999999999EEEE') AS numeric))"
#define NUM(x) "CAST(" x " AS numeric)"

const ZulSqlDialect L = ZUL_DIALECT_SQLITE;
const ZulSqlDialect P = ZUL_DIALECT_POSTGRES;

// Each case's text rewritten for its backend, to its expected text.
template <size_t N>
void ExpectRewritten(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out, why;
    EXPECT_TRUE(zul_RewriteSqlForms(c.in, c.dialect, &out, &why)) << why;
    EXPECT_EQ(out, c.out);
  }
}

TEST(SqlForms, RewrittenOrRefusedPerBackend) {
  const Case cases[] = {
      // arithmetic on SQLite: every operator through a function of the
      // connection, in SQL's order (signs, * and /, + and -, each from the
      // left); + and - with a name, a call or a group on either side through
      // the functions that also take dates
      {"select sysdate - 1/24 from t", L,
       "select zul_date_sub(sysdate, zul_div(1, 24)) AS \"sysdate - 1/24\" from t", ""},
      {"select a - b + 1 from t", L, "select zul_add_chain(a, b, 1, '- +') AS \"a - b + 1\" from t",
       ""},
      {"select x * y - 1 from t", L,
       "select zul_date_sub(zul_mul(x, y), 1) AS \"x * y - 1\" from t", ""},
      {"select 1 + 2, -a, :b - 1 from t where c = -1", L,
       "select zul_add(1, 2) AS \"1 + 2\", zul_neg(a) AS \"-a\", zul_sub(:b, 1) AS \":b - 1\" from "
       "t where c = -1",
       ""},
      {"select - -5, a - - b, 1 -2, - (a + 1) from t", L,
       "select 5 AS \"- -5\", zul_date_sub(a, zul_neg(b)) AS \"a - - b\", zul_sub(1, 2) AS \"1 "
       "-2\", zul_neg((zul_date_add(a, 1))) AS \"- (a + 1)\" from t",
       ""},
      {"select 2 * case when a > 0 then a - 1 else -a end / 3 from t", L,
       "select zul_mul_chain(2, case when a > 0 then zul_date_sub(a, 1) else zul_neg(a) end, 3, '* "
       "/') AS \"2 * case when a > 0 then a - 1 else -a end / 3\" from t",
       ""},
      {"select count(*), t.*, \"Unit Price\" * 2 from t group by a * 2 having sum(b) - 1 > 0", L,
       "select count(*), t.*, zul_mul(\"Unit Price\", 2) AS \"\"\"Unit Price\"\" * 2\" from t "
       "group by zul_mul(a, 2) having zul_date_sub(sum(b), 1) > 0",
       ""},
      {"select a from t order by a limit -1 offset 1 + 1", L,
       "select a from t order by a limit -1 offset zul_add(1, 1)", ""},
      {"select 'x' || a + 1, 'x' || a * 2 from t", L,
       "select 'x' || zul_text(a) + 1 AS \"'x' || a + 1\", 'x' || zul_text(zul_mul(a, 2)) AS \"'x' "
       "|| a * 2\" from t",
       ""},
      {"select 'a-b', \"c-d\" from t -- e - f", L, "select 'a-b', \"c-d\" from t -- e - f", ""},
      {"select case when a = 1 then -1 else 0 end from t", L,
       "select case when a = 1 then -1 else 0 end from t", ""},
      {"insert into t (a, b) select a * 1.1, -b from u where a + 0.1 = :x", L,
       "insert into t (a, b) select zul_mul(a, 1.1), zul_neg(b) from u where zul_date_add(a, 0.1) "
       "= :x",
       ""},
      {"create table t (a integer check (a - 1 > 0))", L,
       "create table t (a integer check (a - 1 > 0))", ""},
      // PostgreSQL: only operands written as dates, as intervals
      {"select sysdate + 1 from t", P,
       "select CAST((sysdate) + (1) * interval '1 day' AS timestamp(0)) from t", ""},
      {"select labour - 1 from t", P, "select CAST(labour AS numeric) - CAST(1 AS numeric) from t",
       ""},
      {"select sysdate - to_date(:d) from t", P,
       "select (EXTRACT(EPOCH FROM (sysdate) - (to_date(:d))) / 86400) from t", ""},
      {"create table t (d date, n number(5), s varchar2(9))", P,
       "create table t (d timestamp(0), n numeric(5), s varchar(9))", ""},
      // division keeps the fraction: SQLite through zul_div, left to right
      // with a * or / chain before it as the dividend; PostgreSQL with the
      // divisor made numeric; definitions on SQLite and comments untouched
      {"update t set x = x / 2 where y / 3 > 1", L,
       "update t set x = zul_div(x, 2) where zul_div(y, 3) > 1", ""},
      {"select sum(y) / count(*), a * b / -c / 2, s.n/:d from t", L,
       "select zul_div(sum(y), count(*)) AS \"sum(y) / count(*)\", zul_mul_chain(a, b, zul_neg(c), "
       "2, '* / /') AS \"a * b / -c / 2\", zul_div(s.n, :d) AS \"s.n/:d\" from t",
       ""},
      {"select a + b / 2, -a / 2 from t", L,
       "select zul_date_add(a, zul_div(b, 2)) AS \"a + b / 2\", zul_div(zul_neg(a), 2) AS \"-a / "
       "2\" from t",
       ""},
      // a view keeps SQLite's own arithmetic, its dividends made real
      {"create view v as select a / 2 h, (a + 1) / b / 4 q from t", L,
       "create view v as select a * 1.0 / 2 h, (a + 1) * 1.0 / b * 1.0 / 4 q from t", ""},
      {"create table t2 as select a / 2 h from t", L, "create table t2 as select a / 2 h from t",
       ""},
      {"select a /* x / y */ from t", L, "select a /* x / y */ from t", ""},
      // two DECODEs compared: the host values of one are numbers when the
      // other passes on a number (here the name b)
      {"select 1 from t where decode(:z, 0, :c, :d) < decode(:z, 1, :e, b)", P,
       "select 1 from t where decode(" NUM(":z") ", 0, " NUM(":c") ", " NUM(":d") ") < decode(" NUM(
           ":z") ", 1, " NUM(":e") ", b)",
       ""},
      {"select 1 from t where decode(:z, 0, :c, :d) = decode(:z, 1, 'x', b)", P,
       "select 1 from t where decode(" NUM(":z") ", 0, :c, :d) = decode(" NUM(":z") ", 1, 'x', b)",
       ""},
      {"select 7 / 2, sum(y) / count(*), :a / :b from t", P,
       "select " QUOTIENT(NUM("7"), NUM("2")) ", " QUOTIENT(
           NUM("sum(y)"), NUM("count(*)")) ", " QUOTIENT(NUM(":a"), NUM(":b")) " from t",
       ""},
      // sequences, set operators, dual
      {"insert into t values (s.nextval, app.r.currval)", L,
       "insert into t values (zul_nextval('s'), zul_currval('r'))", ""},
      {"select S.NEXTVAL from dual", P, "select nextval('s') ", ""},
      {"select s.currval, s.currval from dual", P, "select currval('s'), currval('s') ", ""},
      // one value per row: a sequence taken from is named once
      {"insert into t values (s.nextval, app.s.currval)", L, nullptr, "only once"},
      {"select s.currval, s.nextval from dual", P, nullptr, "only once"},
      {"create sequence s start with 1 cache 20", L,
       "INSERT INTO zul_sequences (name, next_value, step) VALUES ('s', 1, 1)", ""},
      {"create sequence s start with 5 increment by -2 nocache", L,
       "INSERT INTO zul_sequences (name, next_value, step) VALUES ('s', 5, -2)", ""},
      {"drop sequence app.s", L, "DELETE FROM zul_sequences WHERE name = 's'", ""},
      {"create sequence s maxvalue 9", L, nullptr, "START WITH, INCREMENT BY and CACHE only"},
      {"select a from t minus select a from u", L, "select a from t EXCEPT select a from u", ""},
      {"select count(*) from (select a from t)", P, "select count(*) from (select a from t) zul_q1",
       ""},
      {"select count(*) from (select a from t) x", P, "select count(*) from (select a from t) x",
       ""},
      // ROWNUM: a limit where it means one
      {"select a from t where rownum <= 3 and b = 1", L, "select a from t where  b = 1 LIMIT 3 ",
       ""},
      {"select a from t where b = 1 and rownum < :n for update", L,
       "select a from t where b = 1   LIMIT (:n) - 1 for update", ""},
      {"select a from t where rownum <= 3 order by a", L, nullptr, "ROWNUM"},
      {"select count(*) from t where rownum <= 3", P, nullptr, "ROWNUM"},
      {"select rownum, a from t", L, nullptr, "ROWNUM"},
      {"select a from t where rownum <= 3 or b = 1", L, nullptr, "ROWNUM"},
      // functions PostgreSQL lacks or takes otherwise
      {"select instr(a, 'x') from t", P, "select strpos(a,  'x') from t", ""},
      {"select instr(a, 'x', 1, 2) from t", P, nullptr, "INSTR"},
      {"select trunc(sysdate, 'MM') from t", P,
       "select CAST(date_trunc('month', sysdate) AS timestamp(0)) from t", ""},
      {"select trunc(labour, 2) from t", P, "select trunc(CAST(labour AS numeric), 2) from t", ""},
      {"select round(sysdate, 'YYYY') from t", P, nullptr, "ROUND"},
      // roles
      {"set role clerk", L, nullptr, "no roles"},
      {"set role clerk", P, "set role clerk", ""},
      // stored units of procedural SQL compile on neither backend
      {"CREATE PROCEDURE p AS BEGIN NULL; END;", L, nullptr, "KX/SQL stored units"},
      {"create or replace procedure p as begin null; end;", P, nullptr, "KX/SQL stored units"},
      {"create /* a */ or replace function f return number is begin return 1; end;", L, nullptr,
       "KX/SQL stored units"},
      {"CREATE PACKAGE BODY k AS PROCEDURE q IS BEGIN NULL; END; END;", P, nullptr,
       "KX/SQL stored units"},
      {"CREATE OR REPLACE TRIGGER t BEFORE INSERT ON x BEGIN NULL; END;", L, nullptr,
       "KX/SQL stored units"},
      {"CREATE TYPE BODY pt AS MEMBER FUNCTION n RETURN NUMBER IS BEGIN RETURN 1; END; END;", P,
       nullptr, "KX/SQL stored units"},
      // names and other definitions that only begin alike are no units
      {"create table procedure (trigger integer)", L, "create table procedure (trigger integer)",
       ""},
      {"create or replace view function_v as select 1 a", P,
       "create or replace view function_v as select 1 a", ""},
      {"select procedure from t", P, "select procedure from t", ""},
      // the operands of || read numbers as their shortest decimal: on
      // SQLite each primary beside it with its sign (|| binds first there),
      // string literals left alone, the innermost first; on PostgreSQL the
      // arithmetic beside it with its casts (|| binds after + - * /), bind
      // variables left alone too; a select-list item so written keeps its
      // text as its name; window clauses, typed literals and definitions
      // keep || as written
      {"select 'total ' || sum(p), a || -b || 'x', 'c' || 'd' from t", L,
       "select 'total ' || zul_text(sum(p)) AS \"'total ' || sum(p)\", zul_text(a) || "
       "zul_text(zul_neg(b)) || 'x' AS \"a || -b || 'x'\", 'c' || 'd' from t",
       ""},
      {"select upper(n || 1) || q.c tag, :h || 2.50 as \"h\" from t where a||b = 'x'", L,
       "select zul_text(upper(zul_text(n) || zul_text(1))) || zul_text(q.c) tag, zul_text(:h) || "
       "zul_text(2.50) as \"h\" from t where zul_text(a)||zul_text(b) = 'x'",
       ""},
      {"select a from t where 'p ' || - p * 2 || :h = b", P,
       "select a from t where 'p ' || " NUM_TEXT(
           "- CAST(p AS numeric) * CAST(2 AS numeric)") " || :h = b",
       ""},
      {"select x::numeric(9,2) || 'y' z from t", P,
       "select " NUM_TEXT("x::numeric(9,2)") " || 'y' z from t", ""},
      {"select row_number() over (order by a) || 'x', 'y' || rank() over w, 'z' || date "
       "'2024-03-01' from t",
       P,
       "select row_number() over (order by a) || 'x', 'y' || rank() over w, 'z' || date "
       "'2024-03-01' from t",
       ""},
      {"create view v as select a || 1 x from t", L, "create view v as select a || 1 x from t", ""},
      {"create view v as select a || 1 x from t", P, "create view v as select a || 1 x from t", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out, why;
    bool ok = zul_RewriteSqlForms(c.in, c.dialect, &out, &why);
    if (c.out) {
      EXPECT_TRUE(ok) << why;
      EXPECT_EQ(out, c.out);
    } else {
      EXPECT_FALSE(ok) << out;
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
}

// Operands of || nested in parentheses and calls: each level's operand
// holds the levels inside it, which are text once written, so the written
// statement grows with the number of operands, not twice per level.
TEST(SqlForms, NestedConcatenationGrowsLinearly) {
  for (ZulSqlDialect d : {L, P}) {
    std::string in = "a0", out, why;
    for (int i = 1; i <= 24; i++)
      in = (i % 2 ? "(" + in + " || a" : "upper(" + in + " || a") + std::to_string(i) + ")";
    in = "select " + in + " from t";
    ASSERT_TRUE(zul_RewriteSqlForms(in, d, &out, &why)) << why;
    EXPECT_LT(out.size(), 1000u * 25) << out.substr(0, 400);
    EXPECT_EQ(std::string::npos, out.find("text)CAST")) << out; /* one NULL an operand */
  }
  // the outer operand's type is asked of the inner operands as text NULLs
  const std::string inner = "(" NUM_TEXT("a") " || " NUM_TEXT("b") ")";
  const std::string probe = "(CAST(NULL AS text) || CAST(NULL AS text))";
  std::string out, why;
  ASSERT_TRUE(zul_RewriteSqlForms("select (a || b) || c x from t", P, &out, &why)) << why;
  EXPECT_EQ(out, "select regexp_replace(CAST(" + inner +
                     " AS text), CASE WHEN CAST(pg_typeof(CASE WHEN false THEN " + probe +
                     " END) AS oid) = 1700 THEN '([.][0-9]*[1-9])0+$|[.]0+$' ELSE '^$' END, "
                     "E'\\\\1') || " NUM_TEXT("c") " x from t");
}

// Once the server refused arithmetic on a timestamp column, names are taken
// as dates: a column plus days becomes interval arithmetic.
// A chain of three or more operands of one level is one call, whatever
// its length: + and - through zul_add_chain (each step as zul_date_add or
// zul_date_sub, a first step between numbers or binds zul_add or zul_sub),
// * and / through zul_mul_chain; the products are operands of the sum.
TEST(SqlForms, ChainsOfOneLevelAreOneCall) {
  const Case cases[] = {
      {"select a + b - c + d from t", L,
       "select zul_add_chain(a, b, c, d, '+ - +') AS \"a + b - c + d\" from t", ""},
      {"select a * b / c * d, a / b * c from t", L,
       "select zul_mul_chain(a, b, c, d, '* / *') AS \"a * b / c * d\", zul_mul_chain(a, b, c, '/ "
       "*') AS \"a / b * c\" from t",
       ""},
      {"select 1 + 2 - a, 1 - :b + a + c, 1 + 2 + 3 from t", L,
       "select zul_date_sub(zul_add(1, 2), a) AS \"1 + 2 - a\", zul_add_chain(zul_sub(1, :b), a, "
       "c, '+ +') AS \"1 - :b + a + c\", zul_date_add(zul_add(1, 2), 3) AS \"1 + 2 + 3\" from t",
       ""},
      {"select a + b * c / d + e * f - -g from t", L,
       "select zul_add_chain(a, zul_mul_chain(b, c, d, '* /'), zul_mul(e, f), zul_neg(g), '+ + -') "
       "AS \"a + b * c / d + e * f - -g\" from t",
       ""},
      {"select (a + b + c) * 2 - d, -(a - b - c) from t", L,
       "select zul_date_sub(zul_mul((zul_add_chain(a, b, c, '+ +')), 2), d) AS \"(a + b + c) * 2 - "
       "d\", zul_neg((zul_add_chain(a, b, c, '- -'))) AS \"-(a - b - c)\" from t",
       ""},
      {"select nvl(a + b + c, 0) from t where case when a + 1 + b > 0 then a end - 1 - b > :x", L,
       "select coalesce(zul_add_chain(a, b, c, '+ +'), 0) AS \"nvl(a + b + c, 0)\" from t where "
       "zul_add_chain(case when zul_add_chain(a, 1, b, '+ +') > 0 then a end, 1, b, '- -') > :x",
       ""},
      {"select sysdate + 1 - 0.5 + :n from t", L,
       "select zul_add_chain(sysdate, 1, 0.5, :n, '+ - +') AS \"sysdate + 1 - 0.5 + :n\" from t",
       ""},
      // a comparison or a keyword ends the chain
      {"select a + b + c from t where a - b - c between 1 + b + c and 9", L,
       "select zul_add_chain(a, b, c, '+ +') AS \"a + b + c\" from t where zul_add_chain(a, b, c, "
       "'- -') between zul_add_chain(1, b, c, '+ +') and 9",
       ""},
  };
  ExpectRewritten(cases);
}

// On SQLite DECODE and NVL evaluate only the result they give, as CASE
// and COALESCE do on PostgreSQL (DECODE's guard against a zero divisor
// holds), nested calls inside out; a DECODE that takes a sequence's next
// value, and a call of another shape, stay as written. A literal of more
// digits than SQLite reads exactly keeps them through zul_literal.
TEST(SqlForms, ChoicesEvaluateOnlyTheirResultAndLiteralsKeepTheirDigits) {
  const Case cases[] = {
      {"select decode(:z, 0, 0, 1 / :z) from dual", L,
       "select CASE WHEN zul_decode_eq(:z, 0) THEN 0 ELSE zul_div(1, :z) END AS \"decode(:z, 0, 0, "
       "1 / :z)\" ",
       ""},
      {"select nvl(5, 1 / :z), decode(a, 1, 'x', null, 'y') from t", L,
       "select coalesce(5, zul_div(1, :z)) AS \"nvl(5, 1 / :z)\", CASE WHEN zul_decode_eq(a, 1) "
       "THEN 'x' WHEN zul_decode_eq(a, null) THEN 'y' END AS \"decode(a, 1, 'x', null, 'y')\" from "
       "t",
       ""},
      {"update t set a = nvl(decode(b, 1, nvl(c, 2)), 3)", L,
       "update t set a = coalesce(CASE WHEN zul_decode_eq(b, 1) THEN coalesce(c, 2) END, 3)", ""},
      {"select decode(s.nextval, 1, 2) x, nvl(a) from t", L,
       "select decode(zul_nextval('s'), 1, 2) x, nvl(a) from t", ""},
      {"select decode(a, 1, 2) from t", P, "select decode(a, 1, 2) from t", ""},
      // inside arithmetic too, whose rewrite has taken them into its calls
      {"select 2 * decode(:z, 0, 3, 1 / :z) + nvl(a, 1 / :z) from t", L,
       "select zul_date_add(zul_mul(2, CASE WHEN zul_decode_eq(:z, 0) THEN 3 ELSE zul_div(1, :z) "
       "END), coalesce(a, zul_div(1, :z))) AS \"2 * decode(:z, 0, 3, 1 / :z) + nvl(a, 1 / :z)\" "
       "from t",
       ""},
      {"insert into t values (18446744073709551615, -9223372036854775809, 9223372036854775807)", L,
       "insert into t values (zul_literal('18446744073709551615'), "
       "zul_neg(zul_literal('9223372036854775809')), 9223372036854775807)",
       ""},
      {"select 0.1234567890123456789 * 2, 1.500000000000000000 from t", L,
       "select zul_mul(zul_literal('0.1234567890123456789'), 2) AS \"0.1234567890123456789 * 2\", "
       "1.500000000000000000 from t",
       ""},
  };
  ExpectRewritten(cases);
}

// A chain past 100 operands is split: each call takes up to 100, the call
// before it its first, so that the nesting grows by one in 100 terms.
TEST(SqlForms, LongChainIsSplitEveryHundredOperands) {
  auto ops = [](int n, const char* op) {
    std::string s;
    for (int k = 0; k < n; k++) s += std::string(k ? " " : "") + op;
    return s;
  };
  auto names = [](int from, int to) {
    std::string s;
    for (int k = from; k < to; k++) s += ", x" + std::to_string(k);
    return s;
  };
  std::string sum = "select x0", product = "select x0";
  for (int k = 1; k < 202; k++) {
    sum += " - x" + std::to_string(k);
    product += " / x" + std::to_string(k);
  }
  std::string out, why;
  ASSERT_TRUE(zul_RewriteSqlForms(sum + " from t", L, &out, &why)) << why;
  EXPECT_EQ(out, "select zul_add_chain(zul_add_chain(zul_add_chain(x0" + names(1, 100) + ", '" +
                     ops(99, "-") + "')" + names(100, 199) + ", '" + ops(99, "-") + "')" +
                     names(199, 202) + ", '" + ops(3, "-") + "') AS \"" + sum.substr(7) +
                     "\" from t");
  ASSERT_TRUE(zul_RewriteSqlForms(product + " from t", L, &out, &why)) << why;
  EXPECT_EQ(out, "select zul_mul_chain(zul_mul_chain(zul_mul_chain(x0" + names(1, 100) + ", '" +
                     ops(99, "/") + "')" + names(100, 199) + ", '" + ops(99, "/") + "')" +
                     names(199, 202) + ", '" + ops(3, "/") + "') AS \"" + product.substr(7) +
                     "\" from t");
}

TEST(SqlForms, NamesTakenAsDatesAfterTheServerRefused) {
  std::string out, why;
  ASSERT_TRUE(zul_RewriteSqlFormsTyped("select taken_in + 7, trunc(taken_in) from repair", true,
                                       false, &out, &why))
      << why;
  EXPECT_EQ(out,
            "select CAST((taken_in) + (7) * interval '1 day' AS timestamp(0)), "
            "CAST(date_trunc('day', taken_in) AS timestamp(0)) from repair");
  ASSERT_TRUE(zul_RewriteSqlFormsTyped("select taken_in + 7 from repair", false, true, &out, &why))
      << why;
  EXPECT_EQ(out, "select taken_in + 7 from repair");
}

}  // namespace
