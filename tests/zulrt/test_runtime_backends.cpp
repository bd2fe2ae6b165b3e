// The run-time library on a service of each backend (a SQLite file and a
// database on a private PostgreSQL cluster): the same hand-built statement
// blocks (rt_cases) through the same layer print the same text, and leave
// the same rows behind, read beside the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend_db.h"
#include "rt_run.h"
#include "repair_tables.h"
#include "zul_test_home.h"
#include "skip_missing.h"

namespace {

const char kSchema[] = REPAIR_TABLES;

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
  EXPECT_EQ(db_.Rows("SELECT TICKET, RIDER, LABOUR, PARTS FROM REPAIR WHERE TICKET = 777"),
            std::vector<std::string>{"777|Quintero|84.75|NULL"});
  // A SQLite REAL reads as text with its fraction, a PostgreSQL double without:
  // ticket 203's labour is made whole by the raise on purpose to show it.
  EXPECT_EQ(db_.Rows("SELECT TICKET, LABOUR FROM REPAIR WHERE BAY_ID = 2 ORDER BY TICKET"),
            pg ? (std::vector<std::string>{"203|56", "215|71.75", "236|100.75", "249|62.75"})
               : (std::vector<std::string>{"203|56.0", "215|71.75", "236|100.75", "249|62.75"}));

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
