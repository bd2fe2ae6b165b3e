// Date conversions behind to_char and to_date, and the statement rewrite of
// the SQLite backend.
#include "zul_sqlfuncs.h"
#include "zul_sqltext.h"

#include <gtest/gtest.h>

namespace {

TEST(SqlFunctions, DateFormatsBothWays) {
  struct Case {
    const char* iso;
    const char* fmt;
    const char* text;
  } cases[] = {
      {"2023-02-24 00:00:00", "J", "2460000"},
      {"1970-01-01 00:00:00", "J", "2440588"},
      {"2023-02-24 00:00:00", "dd/mm/yyyy", "24/02/2023"},
      {"1999-12-31 23:59:58", "YYYY-MM-DD HH24:MI:SS", "1999-12-31 23:59:58"},
      {"2024-02-29 13:05:00", "DD-MON-YY HH:MI", "29-FEB-24 01:05"},
      {"2024-07-01 00:00:00", "\"day\" DD \"of\" MM", "day 01 of 07"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(zul_FormatDate(c.iso, c.fmt, &out)) << c.fmt;
    EXPECT_EQ(out, c.text);
  }
  std::string iso;
  ASSERT_TRUE(zul_ParseDate("2460000", "J", &iso));
  EXPECT_EQ(iso, "2023-02-24 00:00:00");
  ASSERT_TRUE(zul_ParseDate("24/02/2023", "dd/mm/yyyy", &iso));
  EXPECT_EQ(iso, "2023-02-24 00:00:00");
  ASSERT_TRUE(zul_ParseDate("29-FEB-24", "DD-MON-YY", &iso));
  EXPECT_EQ(iso, "2024-02-29 00:00:00");
  const char* bad[][2] = {{"30/02/2023", "dd/mm/yyyy"}, {"24/02/2023x", "dd/mm/yyyy"},
                          {"xx", "J"}, {"2023", "Q"}};
  for (auto& b : bad) EXPECT_FALSE(zul_ParseDate(b[0], b[1], &iso)) << b[0];
}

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
  for (const Case& c : cases) EXPECT_EQ(zul_TranslateForSqlite(c.in), c.out);
}

TEST(SqlFunctions, StatementKinds) {
  struct Case {
    const char* sql;
    uint16_t ft;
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
  for (const Case& c : cases) {
    ZulSqlKind k = zul_ClassifySql(c.sql);
    EXPECT_EQ(k.ft, c.ft) << c.sql;
    EXPECT_EQ(k.control, c.control) << c.sql;
  }
}

}  // namespace
