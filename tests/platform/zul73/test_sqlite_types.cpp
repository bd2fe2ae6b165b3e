// The rewrite that keeps SQLite's dates and fixed-length character values in
// their stored forms: which values are given to a conversion, which are left
// alone, and which select-list items yield dates.
#include "zul_sqlite_types.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

/* Tables by name, each its columns with their declared types. */
using Tables = std::map<std::string, std::vector<std::pair<std::string, const char*>>>;

/* The schema of tables: its columns' kinds, and with limits their limits. */
ZulSqliteSchema SchemaOf(const Tables* tables, bool limits) {
  auto declared = [tables](const std::string& table, const std::string& column) -> const char* {
    auto t = tables->find(table);
    if (t == tables->end()) return nullptr;
    for (const auto& c : t->second)
      if (c.first == column) return c.second;
    return nullptr;
  };
  ZulSqliteSchema s;
  s.kind = [declared](const std::string& table, const std::string& column) {
    const char* d = declared(table, column);
    return d ? zul_ColumnKindOf(d) : ZUL_COL_NONE;
  };
  if (limits)
    s.limits = [declared](const std::string& table, const std::string& column) {
      return zul_ColumnLimitsOf(declared(table, column));
    };
  s.columns = [tables](const std::string& table) {
    std::vector<std::string> names;
    auto t = tables->find(table);
    if (t != tables->end())
      for (const auto& c : t->second) names.push_back(c.first);
    return names;
  };
  return s;
}

// orders(id INTEGER, placed DATE, code CHAR(4), note VARCHAR2(20)) and
// events(id INTEGER, placed VARCHAR2(20)): two tables with a column of one
// name and two kinds.
ZulSqliteSchema Schema() {
  static const Tables tables = {
      {"orders",
       {{"id", "INTEGER"}, {"placed", "DATE"}, {"code", "CHAR(4)"}, {"note", "VARCHAR2(20)"}}},
      {"events", {{"id", "INTEGER"}, {"placed", "VARCHAR2(20)"}}},
  };
  return SchemaOf(&tables, false);
}

TEST(SqliteTypes, ValuesForDatesAndFixedCharactersAreConverted) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // writes: every value for a DATE or CHAR column
      {"INSERT INTO orders VALUES (:b1, '2024-03-01', 'ab  ', :b2)",
       "INSERT INTO orders VALUES (:b1, zul_date_in('2024-03-01'), rtrim('ab  '), :b2)"},
      {"insert into orders (note, placed) values (:b1, :b2), ('y', zul_sysdate())",
       "insert into orders (note, placed) values (:b1, zul_date_in(:b2)), ('y', "
       "zul_date_in(zul_sysdate()))"},
      {"insert into orders (id, placed) values (1, default)",
       "insert into orders (id, placed) values (1, default)"},
      {"UPDATE orders SET placed = zul_date_add(placed, 1), note = 'n' WHERE code = :b1",
       "UPDATE orders SET placed = zul_date_in(zul_date_add(placed, 1)), note = 'n' WHERE code = "
       "rtrim(:b1)"},
      // comparisons of a character value with a DATE or CHAR column, or a
      // call that yields a date
      {"select count(*) from orders o where o.placed = '2024-03-01' and :b1 <= o.placed",
       "select count(*) from orders o where o.placed = zul_date_in('2024-03-01') and "
       "zul_date_in(:b1) <= o.placed"},
      {"select id from orders where placed between :b1 and :b2 and code not in ('a ', :b3, 5)",
       "select id from orders where placed between zul_date_in(:b1) and zul_date_in(:b2) and code "
       "not in "
       "(rtrim('a '), rtrim(:b3), 5)"},
      {"select id from orders where trunc(placed) = :b1",
       "select id from orders where trunc(placed) = zul_date_in(:b1)"},
      {"select o.id from orders o, events e where o.id = e.id and e.placed = :b1 and o.placed > "
       ":b2",
       "select o.id from orders o, events e where o.id = e.id and e.placed = :b1 and o.placed > "
       "zul_date_in(:b2)"},
      // left alone: a value that is part of an expression, a column of
      // another kind, a name two tables give two kinds, strings and comments
      {"select id from orders where placed = :b1 || ' 10:00'",
       "select id from orders where placed = :b1 || ' 10:00'"},
      {"select id from orders where note = :b1", "select id from orders where note = :b1"},
      {"select o.id from orders o, events e where placed = :b1",
       "select o.id from orders o, events e where placed = :b1"},
      {"select 'placed = ''x''' from orders -- placed = 'y'",
       "select 'placed = ''x''' from orders -- placed = 'y'"},
      {"insert into orders select * from orders", "insert into orders select * from orders"},
  };
  for (const Case& c : cases) {
    ZulTypedSql t;
    zul_TypeForSqlite(c.in, Schema(), &t);
    EXPECT_EQ(t.sql, c.out) << c.in;
  }
}

// A bind value in arithmetic, or compared with a number, is read as a
// number (to_number), so that a character value meets a number as the number
// it holds; one compared with a column, a text or a date is left to SQLite's
// own affinity or to its conversion.
TEST(SqliteTypes, BindValuesMeetingNumbersAreReadAsNumbers) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"select :b1 + :b2 from dual", "select to_number(:b1) + to_number(:b2) from dual"},
      {"select -:b1 * 2 from dual", "select -to_number(:b1) * 2 from dual"},
      {"select count(*) from orders where id * 10 > :b1",
       "select count(*) from orders where id * 10 > to_number(:b1)"},
      {"select count(*) from orders where :b1 <= 10 and note = :b2",
       "select count(*) from orders where to_number(:b1) <= 10 and note = :b2"},
      {"select count(*) from orders where (id * 10)>:b1",
       "select count(*) from orders where (id * 10)>to_number(:b1)"},
      {"select id from orders group by id having count(*) > :b1",
       "select id from orders group by id having count(*) > to_number(:b1)"},
      {"UPDATE orders SET placed = :b1 WHERE id = mod(id, 7) + :b2",
       "UPDATE orders SET placed = zul_date_in(:b1) WHERE id = mod(id, 7) + to_number(:b2)"},
      // left alone
      {"select id from orders where id = :b1", "select id from orders where id = :b1"},
      {"select id from orders where note = :b1 || 'x'",
       "select id from orders where note = :b1 || 'x'"},
      {"select id from orders where code = :b1", "select id from orders where code = rtrim(:b1)"},
      {"select id from orders where placed + 1 > :b1",
       "select id from orders where placed + 1 > :b1"},
      {"select id from orders where (placed + 1) > :b1 or :b2 = (select 1 from dual)",
       "select id from orders where (placed + 1) > :b1 or :b2 = (select 1 from dual)"},
      {"select id from orders where zul_date_add(placed, 1) > :b1",
       "select id from orders where zul_date_add(placed, 1) > zul_date_in(:b1)"},
      {"select id from orders where zul_add_chain(placed, 1, id, '+ -') > :b1 and "
       "zul_mul_chain(id, 2, 3, '* /') = :b2",
       "select id from orders where zul_add_chain(placed, 1, id, '+ -') > zul_date_in(:b1) and "
       "zul_cmp(zul_mul_chain(id, 2, 3, '* /') , to_number(:b2)) = 0"},
      {"select id from orders where upper(note) = :b1 and '5' < :b2",
       "select id from orders where upper(note) = :b1 and '5' < :b2"},
      // arithmetic that may take dates is a number unless an operand is a
      // date, at any depth; a bind in NVL or COALESCE is compared as the call
      {"select id from orders where zul_date_add(id, 0) > :b1",
       "select id from orders where zul_cmp(zul_date_add(id, 0) , to_number(:b1)) > 0"},
      {"select id from orders where zul_mul(1, (zul_date_sub(id, 100))) < :b1",
       "select id from orders where zul_cmp(zul_mul(1, (zul_date_sub(id, 100))) , to_number(:b1)) "
       "< "
       "0"},
      {"select id from orders where trunc(zul_date_sub(id, 100)) < :b1",
       "select id from orders where zul_cmp(trunc(zul_date_sub(id, 100)) , to_number(:b1)) < 0"},
      {"select id from orders where :b1 < trunc(zul_date_sub(id, 100))",
       "select id from orders where zul_cmp(to_number(:b1) , trunc(zul_date_sub(id, 100))) < 0"},
      {"select id from orders where zul_date_add(id, 0) > coalesce(note, nvl(id, :b1))",
       "select id from orders where zul_cmp(zul_date_add(id, 0) , coalesce(note, nvl(id, "
       "to_number(:b1)))) > 0"},
      {"select id from orders where zul_date_sub(placed, placed) > :b1",
       "select id from orders where zul_cmp(zul_date_sub(placed, placed) , to_number(:b1)) > 0"},
      {"select id from orders where coalesce(note, :b1) = note and nvl(:b2, 1) = :b3",
       "select id from orders where coalesce(note, :b1) = note and nvl(to_number(:b2), 1) = "
       "to_number(:b3)"},
  };
  for (const Case& c : cases) {
    ZulTypedSql t;
    zul_TypeForSqlite(c.in, Schema(), &t);
    EXPECT_EQ(t.sql, c.out) << c.in;
  }
}

// stock(qty INTEGER, price NUMBER(9,2), ratio REAL, name VARCHAR2(8),
// memo TEXT, placed DATE), its types' kinds and limits known.
ZulSqliteSchema StockSchema() {
  static const Tables tables = {{"stock",
                                 {{"qty", "INTEGER"},
                                  {"price", "NUMBER(9,2)"},
                                  {"ratio", "REAL"},
                                  {"name", "VARCHAR2(8)"},
                                  {"memo", "TEXT"},
                                  {"placed", "DATE"}}}};
  return SchemaOf(&tables, true);
}

// A comparison of a value with kept digits (the decimal arithmetic's calls)
// and a number compares every digit through zul_cmp; a bind compared with an
// NVL or a CASE (the rewrite's DECODE) whose results are numbers is read as
// a number, and so is a bind among those results when the other side is a
// number. Texts, dates, character columns and definitions are left alone.
TEST(SqliteTypes, ComparisonsOfKeptDigitsAndOfNvlOrCaseResults) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"select 1 from stock where zul_mul(zul_div(1, 3), 3) < 1",
       "select 1 from stock where zul_cmp(zul_mul(zul_div(1, 3), 3) , 1) < 0"},
      {"select 1 from stock where price >= (zul_div(qty, 7)) and 1 = 2",
       "select 1 from stock where zul_cmp(price , (zul_div(qty, 7))) >= 0 and 1 = 2"},
      {"select qty from stock group by qty having avg(price) <> ratio",
       "select qty from stock group by qty having zul_cmp(avg(price) , ratio) <> 0"},
      {"select 1 from stock where case when qty > 1 then zul_neg(price) end = zul_div(1, 3)",
       "select 1 from stock where zul_cmp(case when qty > 1 then zul_neg(price) end , zul_div(1, "
       "3)) = 0"},
      {"select 1 from stock where coalesce(price, 0) > :c",
       "select 1 from stock where coalesce(price, 0) > to_number(:c)"},
      {"select 1 from stock where :c < coalesce(qty, ratio)",
       "select 1 from stock where to_number(:c) < coalesce(qty, ratio)"},
      {"select 1 from stock where case when zul_decode_eq(qty, 1) then price else 0 end > :c",
       "select 1 from stock where case when zul_decode_eq(qty, 1) then price else 0 end > "
       "to_number(:c)"},
      {"select 1 from stock where case when zul_decode_eq(qty, 1) then :a else :b end >= "
       "case when zul_decode_eq(:p, 3) then 4 else :z end",
       "select 1 from stock where case when zul_decode_eq(qty, 1) then to_number(:a) else "
       "to_number(:b) end >= case when zul_decode_eq(:p, 3) then 4 else to_number(:z) end"},
      {"select 1 from stock where coalesce(case when zul_decode_eq(qty, 1) then :a end, :b) < 5",
       "select 1 from stock where coalesce(case when zul_decode_eq(qty, 1) then to_number(:a) "
       "end, to_number(:b)) < 5"},
      // left alone
      {"select 1 from stock where name = zul_mul(qty, 2) or memo < zul_div(qty, 3)",
       "select 1 from stock where name = zul_mul(qty, 2) or memo < zul_div(qty, 3)"},
      {"select 1 from stock where placed > zul_date_add(placed, 1) or 'x' = zul_text(1)",
       "select 1 from stock where placed > zul_date_add(placed, 1) or 'x' = zul_text(1)"},
      {"select 1 from stock where qty = price and qty = :c and zul_mul(qty, 2) || 'x' = 'y'",
       "select 1 from stock where qty = price and qty = :c and zul_mul(qty, 2) || 'x' = 'y'"},
      {"select 1 from stock where coalesce(name, :c) = 'a' and case when qty = 1 then 'a' end = :d",
       "select 1 from stock where coalesce(name, :c) = 'a' and case when qty = 1 then 'a' end = "
       ":d"},
      {"create view v as select qty from stock group by qty having sum(price) > 1",
       "create view v as select qty from stock group by qty having sum(price) > 1"},
      {"update stock set price = zul_mul(price, 2) where qty = 1",
       "update stock set price = zul_number(zul_mul(price, 2), 9, 2, 'price') where qty = 1"},
  };
  for (const Case& c : cases) {
    ZulTypedSql t;
    zul_TypeForSqlite(c.in, StockSchema(), &t);
    EXPECT_EQ(t.sql, c.out) << c.in;
  }
}

TEST(SqliteTypes, SelectListItemsYieldingDatesOrNumbers) {
  struct Case {
    const char* in;
    std::vector<bool> dates, numbers;
  } cases[] = {
      {"select placed, to_date('2024', 'YYYY') d, note, zul_date_add(placed, 1) as later, "
       "zul_date_sub(placed, placed), count(*) from orders",
       {true, true, false, true, false, false},
       {false, false, false, false, false, true}},
      {"select nvl(max(placed), zul_sysdate()), zul_date_add(1, 2), trunc(id) from orders",
       {true, false, false},
       {false, false, false}},
      // a chain is a date where its steps from the left leave one
      {"select zul_add_chain(placed, 1, 0.5, '+ -'), zul_add_chain(1, placed, id, '+ +'), "
       "zul_add_chain(placed, 1, placed, '+ -'), zul_add_chain(id, placed, 2, '- +'), "
       "zul_mul_chain(id, 2, 3, '* /') from orders",
       {true, true, false, false, false},
       {false, false, false, false, true}},
      // numbers whatever the rows hold: the arithmetic that reads no dates,
      // counts, sums, literals; an alias is no part of the item
      {"select zul_mul(id, 2) AS \"id * 2\", (zul_neg(id)), sum(id) s, 7, length(note), "
       "max(id), round(id), -1, zul_date_sub(id, 1) from orders",
       {false, false, false, false, false, false, false, false, false},
       {true, true, true, true, true, false, false, false, false}},
      {"select * from orders", {}, {}},
      {"select o.* from orders o", {}, {}},
      {"update orders set note = 'x'", {}, {}},
  };
  for (const Case& c : cases) {
    ZulTypedSql t;
    zul_TypeForSqlite(c.in, Schema(), &t);
    EXPECT_EQ(t.date_items, c.dates) << c.in;
    EXPECT_EQ(t.number_items, c.numbers) << c.in;
  }
}

TEST(SqliteTypes, DeclaredTypesAndTheirKinds) {
  EXPECT_EQ(zul_ColumnKindOf("DATE"), ZUL_COL_DATE);
  EXPECT_EQ(zul_ColumnKindOf("timestamp(0)"), ZUL_COL_DATE);
  EXPECT_EQ(zul_ColumnKindOf("CHAR(6)"), ZUL_COL_CHAR);
  EXPECT_EQ(zul_ColumnKindOf("nchar(2)"), ZUL_COL_CHAR);
  EXPECT_EQ(zul_ColumnKindOf("CHARACTER VARYING(9)"), ZUL_COL_OTHER);
  EXPECT_EQ(zul_ColumnKindOf("VARCHAR2(9)"), ZUL_COL_OTHER);
  EXPECT_EQ(zul_ColumnKindOf(nullptr), ZUL_COL_OTHER);
}

// What a declared type limits its column to: a width in characters, whole
// numbers, a precision and scale.
TEST(SqliteTypes, DeclaredTypesAndTheirLimits) {
  struct Case {
    const char* decl;
    int width;
    bool whole;
    int precision, scale;
  };
  const Case cases[] = {
      {"VARCHAR2(20)", 20, false, 0, 0},
      {"varchar2(8 char)", 8, false, 0, 0},
      {"CHAR(4)", 4, false, 0, 0},
      {"CHARACTER VARYING(9)", 9, false, 0, 0},
      {"NVARCHAR2(3)", 3, false, 0, 0},
      {"CHAR", 0, false, 0, 0},
      {"INTEGER", 0, true, 0, 0},
      {"bigint", 0, true, 0, 0},
      {"NUMBER(5)", 0, true, 5, 0},
      {"NUMBER(9, 0)", 0, true, 9, 0},
      {"DECIMAL(4)", 0, true, 4, 0},
      {"NUMBER(7,2)", 0, false, 7, 2},
      {"numeric( 12 , 4 )", 0, false, 12, 4},
      {"NUMBER(3,3)", 0, false, 3, 3},
      {"NUMBER(5,-2)", 0, true, 5, -2},
      {"number(38, -1000)", 0, true, 38, -1000},
      {"NUMBER(5,-1001)", 0, false, 0, 0},
      {"NUMBER(5,-)", 0, false, 0, 0},
      {"NUMBER(5,--2)", 0, false, 0, 0},
      {"NUMBER(2,5)", 0, false, 2, 5},
      {"NUMBER(2,1000)", 0, false, 2, 1000},
      {"NUMBER(2,1001)", 0, false, 0, 0},
      {"NUMBER(5,)", 0, false, 0, 0},
      {"NUMBER(7,2", 0, false, 0, 0},
      {"NUMBER", 0, false, 0, 0},
      {"DOUBLE PRECISION", 0, false, 0, 0},
      {"FLOAT(10)", 0, false, 0, 0},
      {"INTERVAL", 0, false, 0, 0},
      {"DATE", 0, false, 0, 0},
      {nullptr, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    ZulColumnLimits l = zul_ColumnLimitsOf(c.decl);
    const char* d = c.decl ? c.decl : "null";
    EXPECT_EQ(l.width, c.width) << d;
    EXPECT_EQ(l.whole, c.whole) << d;
    EXPECT_EQ(l.precision, c.precision) << d;
    EXPECT_EQ(l.scale, c.scale) << d;
  }
  // the exact numeric types, with a precision or without
  const std::pair<const char*, bool> exact[] = {
      {"NUMBER", true},
      {"decimal", true},
      {"NUMERIC(9,2)", true},
      {"INTEGER", true},
      {"NUMBER(5)", true},
      {"bigint", true},
      {"DOUBLE PRECISION", false},
      {"FLOAT(10)", false},
      {"REAL", false},
      {"VARCHAR2(20)", false},
      {"DATE", false},
      {"INTERVAL", false},
  };
  for (const auto& e : exact) EXPECT_EQ(zul_ColumnLimitsOf(e.first).exact, e.second) << e.first;
}

// The values INSERT and UPDATE write to a column of a declared width go to
// zul_fit, those for a decimal column of a precision to zul_number, for
// any other whole-number column to zul_whole; comparisons and DEFAULT are
// left alone. The rows of INSERT ... SELECT go through the same checks by a
// common table expression around the query, written outside every other
// rewrite of the query's text.
TEST(SqliteTypes, ValuesForLimitedColumnsAreChecked) {
  ZulSqliteSchema s = Schema();
  s.limits = [](const std::string& table, const std::string& column) {
    if (column == "id") return zul_ColumnLimitsOf("INTEGER");
    if (column == "code") return zul_ColumnLimitsOf("CHAR(4)");
    if (column == "price") return zul_ColumnLimitsOf("NUMBER(7,2)");
    if (column == "qty") return zul_ColumnLimitsOf("NUMBER(4)");
    if (column == "amount") return zul_ColumnLimitsOf("NUMBER");
    if (column == "note" || (table == "events" && column == "placed"))
      return zul_ColumnLimitsOf("VARCHAR2(20)");
    return zul_ColumnLimitsOf("DATE");
  };
  s.columns = [](const std::string&) {
    return std::vector<std::string>{"id", "code", "price", "qty"};
  };
  s.kind = [kind = s.kind](const std::string& table, const std::string& column) {
    return column == "price" || column == "qty" || column == "amount" ? ZUL_COL_OTHER
                                                                      : kind(table, column);
  };
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // a NUMBER column without a precision refuses what it cannot hold exactly
      {"UPDATE orders SET amount = :a WHERE id = 1",
       "UPDATE orders SET amount = zul_exact(:a, 'amount') WHERE id = 1"},
      {"INSERT INTO orders (id, code, note) VALUES (:a / 2, :c, 'it''s')",
       "INSERT INTO orders (id, code, note) VALUES (zul_whole(to_number(:a) / 2, 'id'), "
       "zul_fit(rtrim(:c), 4, "
       "'code'), "
       "zul_fit('it''s', 20, 'note'))"},
      {"UPDATE orders o SET o.note = note || 'x', id = DEFAULT, price = price / 3, qty = :q WHERE "
       "note = :n",
       "UPDATE orders o SET o.note = zul_fit(note || 'x', 20, 'note'), id = DEFAULT, "
       "price = zul_number(price / 3, 7, 2, 'price'), qty = zul_number(:q, 4, 0, 'qty') WHERE note "
       "= :n"},
      {"INSERT INTO orders (price, note) SELECT 10 / 3, 'abcdefgh' FROM dual",
       "INSERT INTO orders (price, note) WITH zul_rows(zul_v1, zul_v2) AS (SELECT 10 / 3, "
       "'abcdefgh' "
       "FROM dual) SELECT zul_number(zul_v1, 7, 2, 'price'), zul_fit(zul_v2, 20, 'note') FROM "
       "zul_rows"},
      {"insert into orders select id, code, price, qty from orders where placed = :p order by id;",
       "insert into orders WITH zul_rows(zul_v1, zul_v2, zul_v3, zul_v4) AS (select id, code, "
       "price, qty "
       "from orders where placed = zul_date_in(:p) order by id) SELECT zul_whole(zul_v1, 'id'), "
       "zul_fit(zul_v2, 4, 'code'), zul_number(zul_v3, 7, 2, 'price'), zul_number(zul_v4, 4, 0, "
       "'qty') "
       "FROM zul_rows;"},
      {"INSERT INTO orders (placed) SELECT placed FROM orders",
       "INSERT INTO orders (placed) SELECT placed FROM orders"},
      {"INSERT INTO orders (qty) SELECT 1 RETURNING qty",
       "INSERT INTO orders (qty) SELECT 1 RETURNING qty"},
  };
  for (const Case& c : cases) {
    ZulTypedSql t;
    zul_TypeForSqlite(c.in, s, &t);
    EXPECT_EQ(t.sql, c.out) << c.in;
  }
}

}  // namespace
