// The statement-text scanner: placeholders (with either form of indicator)
// become numbered parameters in text order, the INTO clause of SELECT ...
// INTO is taken out with its placeholders counted as outputs, and quoted
// text, comments and casts pass unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zulrt_sqltext.h"

namespace {

struct ScanCase {
  const char* text;
  bool select_into;
  const char* sql;       // the scanned text
  const char* outputs;   // per placeholder: 'o' output, 'i' input
};

std::string Outputs(const ZulrtScannedSql& s) {
  std::string r;
  for (bool o : s.output) r += o ? 'o' : 'i';
  return r;
}

TEST(RuntimeSqlText, PlaceholdersBecomeNumberedParameters) {
  static const ScanCase kCases[] = {
      {"DELETE FROM REPAIR WHERE TICKET=:ticket", false, "DELETE FROM REPAIR WHERE TICKET=:b1",
       "i"},
      {"UPDATE REPAIR SET LABOUR=:s1:i1 WHERE TICKET=:x", false,
       "UPDATE REPAIR SET LABOUR=:b1 WHERE TICKET=:b2", "ii"},
      {"UPDATE REPAIR SET LABOUR=:labour INDICATOR :labour_i, PARTS=:c", false,
       "UPDATE REPAIR SET LABOUR=:b1, PARTS=:b2", "ii"},
      // the same name twice is two binds, as the generated code binds it twice
      {"SELECT 1 FROM T WHERE A=:x OR B=:x", false, "SELECT 1 FROM T WHERE A=:b1 OR B=:b2", "ii"},
      {"INSERT INTO T VALUES (:repair.name, :p->labour)", false, "INSERT INTO T VALUES (:b1, :b2)",
       "ii"},
      {"SELECT ':x', \"A:B\" FROM T WHERE C=:y", false, "SELECT ':x', \"A:B\" FROM T WHERE C=:b1",
       "i"},
      {"SELECT 'it''s :x' FROM T -- :z\nWHERE A=:a /* :q */", false,
       "SELECT 'it''s :x' FROM T -- :z\nWHERE A=:b1 /* :q */", "i"},
      {"SELECT A::TEXT FROM T WHERE B=:b", false, "SELECT A::TEXT FROM T WHERE B=:b1", "i"},
      {"INSERT INTO T SELECT * FROM U", true, "", ""},
      {"SELECT RIDER, LABOUR INTO :s1:i1, :labour FROM REPAIR WHERE TICKET=:e", true,
       "SELECT RIDER, LABOUR  FROM REPAIR WHERE TICKET=:b1", "ooi"},
      {"select a into :a from t", true, "select a  from t", "o"},
      // an INTO inside a subquery is not the statement's INTO
      {"SELECT (SELECT COUNT(*) FROM T WHERE X IN (SELECT Y FROM Z)) INTO :n FROM DUAL WHERE Q=:q",
       true, "SELECT (SELECT COUNT(*) FROM T WHERE X IN (SELECT Y FROM Z))  FROM DUAL WHERE Q=:b1",
       "oi"},
      {"SELECT INTOX, A INTO :a FROM T", true, "SELECT INTOX, A  FROM T", "o"},
      {"WITH W AS (SELECT 1 X) SELECT X INTO :x FROM W", true,
       "WITH W AS (SELECT 1 X) SELECT X  FROM W", "o"},
  };
  for (const ScanCase& c : kCases) {
    ZulrtScannedSql s;
    ZulrtScanResult r = zulrt_ScanSql(c.text, c.select_into, &s);
    if (c.select_into && std::string(c.sql).empty()) {
      EXPECT_EQ(r, ZULRT_SCAN_NO_INTO) << c.text;
      continue;
    }
    ASSERT_EQ(r, ZULRT_SCAN_OK) << c.text;
    EXPECT_EQ(s.sql, c.sql) << c.text;
    EXPECT_EQ(Outputs(s), c.outputs) << c.text;
    int inputs = 0;
    for (bool o : s.output) inputs += o ? 0 : 1;
    EXPECT_EQ(s.parameters, inputs) << c.text;
  }
}

TEST(RuntimeSqlText, UnclosedQuotesAndCommentsAreRefused) {
  for (const char* text : {"SELECT 'abc FROM T", "SELECT \"A FROM T", "SELECT A /* open FROM T"}) {
    ZulrtScannedSql s;
    EXPECT_EQ(zulrt_ScanSql(text, false, &s), ZULRT_SCAN_UNCLOSED) << text;
  }
}

}  // namespace
