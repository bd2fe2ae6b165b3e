// Statement texts taken apart at their top level: the kind of text, what
// goes to the database and the INTO list's count, with literals, quoted
// names, comments and subqueries that must not be mistaken for clauses.
#include <gtest/gtest.h>

#include "kxs23_text.h"

namespace {

// Feeds a table of statement texts to kxs_read_text and checks three results for each: the kind,
// the rewritten text and the INTO count. A row holds the input next to its expected results, and
// rows share no state, so their order is free. Many rows are near misses of one another, so a
// reader that merely searches for a keyword or a semicolon fails on at least one.
struct TextCase {
  const char *text;
  // The rows draw the line between CursorDecl and Block by what surrounds the SELECT. A body of
  // just NULL gives CursorDecl, while a further declaration such as n NUMBER, or a body with a
  // loop, gives Block.
  KxsTextKind kind;
  // Compared whole, so spacing counts too. An INTO list goes together with a line comment inside
  // it, and the FROM in that comment does not end the list; a comment ahead of the list stays.
  const char *sql;
  // Counts targets, not selected columns: one column into :s1,:s2,:s3 gives 3, and :s2:i2,:s4:i4
  // gives 2 because an indicator belongs to its variable. Without a top-level INTO list it is -1,
  // as it is for INSERT INTO.
  int into;
};

TEST(Kxs23Text, KindsDatabaseTextsAndIntoLists) {
  const TextCase cases[] = {
      {"SELECT a, b INTO :b0, :b1 FROM t WHERE c = :b2;", KxsTextKind::Query,
       "SELECT a, b FROM t WHERE c = :b2", 2},
      {"  select a into :s1,:s2,:s3  from t ;  ", KxsTextKind::Query, "select a from t", 3},
      {"SELECT a FROM t", KxsTextKind::Query, "SELECT a FROM t", -1},
      {"SELECT 'x INTO y' INTO :b0 FROM t", KxsTextKind::Query, "SELECT 'x INTO y' FROM t", 1},
      {"SELECT \"INTO\" FROM t", KxsTextKind::Query, "SELECT \"INTO\" FROM t", -1},
      {"SELECT (SELECT a INTO b FROM u) INTO :b0 FROM t", KxsTextKind::Query,
       "SELECT (SELECT a INTO b FROM u) FROM t", 1},
      {"SELECT f(a, b), c INTO :b0 FROM t", KxsTextKind::Query, "SELECT f(a, b), c FROM t", 1},
      {"SELECT a /* INTO :x */ INTO :b0 -- FROM\n FROM t", KxsTextKind::Query,
       "SELECT a /* INTO :x */ FROM t", 1},
      {"SELECT intolerance INTO :b0 FROM t", KxsTextKind::Query, "SELECT intolerance FROM t", 1},
      {"(SELECT a FROM t)", KxsTextKind::Query, "(SELECT a FROM t)", -1},
      {"INSERT INTO t (a) VALUES (:b0);", KxsTextKind::Sql, "INSERT INTO t (a) VALUES (:b0)", -1},
      {"DELETE FROM t", KxsTextKind::Sql, "DELETE FROM t", -1},
      // indicators go, as the run-time library leaves them out: one
      // placeholder per host variable or structure member
      {"INSERT INTO t (a, b) VALUES (:s2:i2,:s4 INDICATOR :i4)", KxsTextKind::Sql,
       "INSERT INTO t (a, b) VALUES (:s2,:s4)", -1},
      {"SELECT a, b INTO :s2:i2,:s4:i4 FROM t WHERE c = :rec.m:ind.m AND d = ':x:y' AND e = "
       "f::text",
       KxsTextKind::Query, "SELECT a, b FROM t WHERE c = :rec.m AND d = ':x:y' AND e = f::text", 2},
      {"DECLARE CURSOR c IS SELECT a FROM t WHERE b = :b0; BEGIN NULL; END;;",
       KxsTextKind::CursorDecl, "SELECT a FROM t WHERE b = :b0", -1},
      {"DECLARE CURSOR c IS SELECT ';' FROM t; BEGIN NULL; END;;", KxsTextKind::CursorDecl,
       "SELECT ';' FROM t", -1},
      // a block that begins with a cursor is no declared cursor's frame
      {"DECLARE CURSOR c IS SELECT a FROM t; n NUMBER; BEGIN OPEN c; END;", KxsTextKind::Block,
       "DECLARE CURSOR c IS SELECT a FROM t; n NUMBER; BEGIN OPEN c; END", -1},
      {"DECLARE CURSOR c IS SELECT a FROM t; BEGIN FOR r IN c LOOP NULL; END LOOP; END;",
       KxsTextKind::Block,
       "DECLARE CURSOR c IS SELECT a FROM t; BEGIN FOR r IN c LOOP NULL; END LOOP; END", -1},
      {"DECLARE parts TABLE (a INTEGER NOT NULL, b VARCHAR(20));", KxsTextKind::TableDecl,
       "CREATE TEMPORARY TABLE parts (a INTEGER NOT NULL, b VARCHAR(20))", -1},
      {"DECLARE n NUMBER; BEGIN NULL; END;", KxsTextKind::Block,
       "DECLARE n NUMBER; BEGIN NULL; END", -1},
      {"BEGIN UPDATE t SET a = 1; END;", KxsTextKind::Block, "BEGIN UPDATE t SET a = 1; END", -1},
      {"CREATE OR REPLACE PROCEDURE p AS BEGIN NULL; END;", KxsTextKind::Unit,
       "CREATE OR REPLACE PROCEDURE p AS BEGIN NULL; END", -1},
      {"CREATE FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; END;", KxsTextKind::Unit,
       "CREATE FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; END", -1},
      {"CREATE TABLE t2 (a INTEGER)", KxsTextKind::Sql, "CREATE TABLE t2 (a INTEGER)", -1},
  };
  for (const TextCase &c : cases) {
    // All rows fail at the same source lines, so the trace is what names the text at fault.
    SCOPED_TRACE(c.text);
    KxsText t = kxs_read_text(c.text);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.sql, c.sql);
    EXPECT_EQ(t.into_count, c.into);
  }
}

}  // namespace
