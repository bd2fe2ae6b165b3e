// The run-time library on a service of each backend (a SQLite file and a
// database on a private PostgreSQL cluster): the same hand-built statement
// blocks (rt_cases) through the same layer print the same text, and leave
// the same rows behind, read beside the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend_db.h"
#include "rt_run.h"
#include "zul_test_home.h"
#include "skip_missing.h"

namespace {

const char kSchema[] =
    "CREATE TABLE DEPT (DEPTNO INTEGER PRIMARY KEY, DNAME VARCHAR(14));"
    "CREATE TABLE EMP (EMPNO INTEGER PRIMARY KEY, ENAME VARCHAR(10), SAL DOUBLE PRECISION,"
    " COMM DOUBLE PRECISION, DEPTNO INTEGER);"
    "INSERT INTO DEPT VALUES (10, 'ACCOUNTING'), (20, 'RESEARCH'), (30, 'SALES');"
    "INSERT INTO EMP VALUES (7369, 'SMITH', 800, NULL, 20), (7566, 'JONES', 2975, NULL, 20),"
    " (7782, 'CLARK', 2450, NULL, 10), (7788, 'CLERK', 3000, NULL, 20), (7839, 'KING', 5000, NULL, "
    "10),"
    " (7876, 'ADAMS', 1100, NULL, 20), (7902, 'FORD', 3000, NULL, 20), (7934, 'MILLER', 1300, "
    "NULL, 10);";

class RuntimeOnBackends : public ::testing::TestWithParam<zt::Backend> {
 protected:
  void SetUp() override {
    if (!db_.skip_reason().empty()) ZT_SKIP_MISSING() << db_.skip_reason();
    ASSERT_TRUE(db_.error().empty()) << db_.error();
    db_.Add(home_.home(), "rtemp", {}, {{"clerk", "quill", 0}});
    ASSERT_EQ(db_.Run(kSchema), "");
  }
  std::string RunCase(const std::string& name) {
    return RunRtCase(name, "clerk/quill@rtemp", "", &status_);
  }

  zt::BackendDb db_{GetParam()};
  ZulTestHome home_;
  int status_ = -1;
};

TEST_P(RuntimeOnBackends, DataChangesCursorsAndDynamicStatements) {
  const bool pg = db_.postgres();
  EXPECT_EQ(RunCase("dml"), kRtDmlOutput);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(db_.Rows("SELECT EMPNO, ENAME, SAL, COMM FROM EMP WHERE EMPNO = 8000"),
            std::vector<std::string>{"8000|NEWMAN|1234.5|NULL"});
  // A SQLite REAL reads as text with its fraction, a PostgreSQL double without.
  EXPECT_EQ(db_.Rows("SELECT EMPNO, SAL FROM EMP WHERE DEPTNO = 10 ORDER BY EMPNO"),
            pg ? (std::vector<std::string>{"7782|2550", "7839|5100"})
               : (std::vector<std::string>{"7782|2550.0", "7839|5100.0"}));

  EXPECT_EQ(RunCase("cursor"), kRtCursorOutput);
  EXPECT_EQ(status_, 0);

  EXPECT_EQ(RunCase("dynamic"), kRtDynamicOutput);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(db_.Rows("SELECT N, S FROM DYN ORDER BY N"),
            (std::vector<std::string>{"1|row1", "2|a'b\"c:d--", "3|row3"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, RuntimeOnBackends, ::testing::ValuesIn(zt::kBothBackends),
                         zt::BackendName());

}  // namespace
