// The run-time library on a PostgreSQL service of a private cluster: the
// same hand-built statement blocks as on SQLite, through the same layer.
#include <gtest/gtest.h>

#include <string>

#include "pg_cluster.h"
#include "rt_run.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"

namespace {

// Runs the shared cases through a logon on a PostgreSQL database and reads the results back over
// the cluster's own connection. SetUp starts from a usable cluster, registers the database under
// the test's home, then creates the tables; RunCase depends on all three.
const char kSchema[] =
    "CREATE TABLE DEPT (DEPTNO INTEGER PRIMARY KEY, DNAME VARCHAR(14));"
    "CREATE TABLE EMP (EMPNO INTEGER PRIMARY KEY, ENAME VARCHAR(10), SAL DOUBLE PRECISION,"
    " COMM DOUBLE PRECISION, DEPTNO INTEGER);"
    "INSERT INTO DEPT VALUES (10, 'ACCOUNTING'), (20, 'RESEARCH'), (30, 'SALES');"
    "INSERT INTO EMP VALUES (7369, 'SMITH', 800, NULL, 20), (7566, 'JONES', 2975, NULL, 20),"
    " (7782, 'CLARK', 2450, NULL, 10), (7788, 'SCOTT', 3000, NULL, 20), (7839, 'KING', 5000, NULL, 10),"
    " (7876, 'ADAMS', 1100, NULL, 20), (7902, 'FORD', 3000, NULL, 20), (7934, 'MILLER', 1300, NULL, 10);";

class RuntimePostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip reason ends the test without failing it, while a cluster that should work but does
    // not is a failure.
    if (!pg_.skip_reason().empty()) GTEST_SKIP() << pg_.skip_reason();
    ASSERT_TRUE(pg_.ok()) << pg_.error();
    zt::AddPgDatabase(pg_, home_.home(), "pgemp", "pgemp", {}, {{"scott", "tiger", 0}});
    // SET ROLE makes scott the owner of the tables, so the logon used by RunCase may change them.
    ASSERT_EQ(pg_.Sql(std::string("SET ROLE scott;") + kSchema, "pgemp"), "");
  }
  std::string RunCase(const std::string& name) { return RunRtCase(name, "scott/tiger@pgemp", "", &status_); }

  zt::PgCluster pg_;
  ZulTestHome home_;
  int status_ = -1;
};

TEST_F(RuntimePostgres, DataChangesCursorsAndDynamicStatements) {
  EXPECT_EQ(RunCase("dml"),
            kRtDmlOutput);
  // Joining NULL with || gives NULL in PostgreSQL, so COALESCE keeps the rest of the text
  // readable.
  EXPECT_EQ(pg_.Value("SELECT ENAME || '/' || SAL || '/' || COALESCE(COMM::TEXT, 'null') FROM EMP WHERE EMPNO = 8000",
                      "pgemp"),
            "NEWMAN/1234.5/null");
  EXPECT_EQ(RunCase("cursor"),
            kRtCursorOutput);
  EXPECT_EQ(RunCase("dynamic"),
            kRtDynamicOutput);
  // DYN is not in the schema above; the dynamic case creates it. Its text holds quotes, a colon
  // and dashes, which must arrive as plain data.
  EXPECT_EQ(pg_.Value("SELECT S FROM DYN WHERE N = 2", "pgemp"), "a'b\"c:d--");
}

}  // namespace
