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
    "CREATE TABLE SHOP (SHOPNO INTEGER PRIMARY KEY, SHOPNAME VARCHAR(14));"
    "CREATE TABLE CLERK (CLERKNO INTEGER PRIMARY KEY, CNAME VARCHAR(10), PAY DOUBLE PRECISION,"
    " BONUS DOUBLE PRECISION, SHOPNO INTEGER);"
    "INSERT INTO SHOP VALUES (10, 'AMBERFIELD'), (20, 'RIVERTON'), (30, 'SEDGE');"
    "INSERT INTO CLERK VALUES (4102, 'SPARK', 800, NULL, 20), (4125, 'JEWEL', 2975, NULL, 20),"
    " (4136, 'CORBY', 2450, NULL, 10), (4140, 'CROFT', 3000, NULL, 20), (4158, 'KEMP', 5000, NULL, "
    "10),"
    " (4171, 'ARDEN', 1100, NULL, 20), (4186, 'FINN', 3000, NULL, 20), (4194, 'MORROW', 1300, "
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
  EXPECT_EQ(db_.Rows("SELECT CLERKNO, CNAME, PAY, BONUS FROM CLERK WHERE CLERKNO = 8000"),
            std::vector<std::string>{"8000|NEWMAN|1234.5|NULL"});
  // A SQLite REAL reads as text with its fraction, a PostgreSQL double without.
  EXPECT_EQ(db_.Rows("SELECT CLERKNO, PAY FROM CLERK WHERE SHOPNO = 10 ORDER BY CLERKNO"),
            pg ? (std::vector<std::string>{"4136|2550", "4158|5100"})
               : (std::vector<std::string>{"4136|2550.0", "4158|5100.0"}));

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
