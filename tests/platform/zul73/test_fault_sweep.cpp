// The database layer under its fault injection plan: every allocation of a
// session or statement record and every file operation (opening the database
// file; the instance state file's create, write, sync and rename) of a stop,
// start, logon, insert and commit is failed in turn. Nothing crashes, every
// failure reaches the caller as an error, the state file is never left half
// written or beside a temporary copy, and a row is there exactly when its
// commit reported success.
#include "zul73.h"
#include "zul_faults.h"
#include "zul_test_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

class FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = home_.AddDatabase("sales", {"catalogue.sql"});
    ASSERT_EQ(Run("clerk/quill-pw@sales", "CREATE TABLE sweep_rows (n NUMBER)"), 0);
  }
  void TearDown() override { zulfis_SetFaults(0, 0); }

  // One statement on its own logon (0 or the first failure); commits when commit is set.
  static int Run(const char* logon, const char* sql, bool commit = true) {
    ZulHda hda;
    zhinit(&hda);
    int rc = zhlogon(&hda, logon, -1, "", -1, 0);
    if (rc) return rc;
    int cur = -1;
    rc = zhopen(&hda, &cur, -1);
    if (!rc) rc = zhparse(&hda, cur, sql, -1);
    if (!rc) rc = zhexec(&hda, cur);
    if (cur >= 0) zhclose(&hda, cur);
    if (!rc && commit) rc = zhcommit(&hda);
    zhlogoff(&hda);
    return rc;
  }
  static int Admin(ZulHda* hda, const char* sql) {
    int cur = -1;
    int rc = zhopen(hda, &cur, -1);
    if (!rc) rc = zhparse(hda, cur, sql, -1);
    if (!rc) rc = zhexec(hda, cur);
    if (cur >= 0) zhclose(hda, cur);
    return rc;
  }

  // What the steps of one pass answered.
  struct Outcome {
    int stop = -1, start = -1, insert = -1;
    bool any_failed() const { return stop != 0 || start != 0 || insert != 0; }
  };

  // Stops the instance, starts it again (each step writes the state file) and inserts a row.
  Outcome Pass() {
    Outcome o;
    ZulHda hda;
    zhinit(&hda);
    o.stop = zhlogon(&hda, "internal/gannet-pw@sales", -1, "", -1, 0);
    if (!o.stop) o.stop = zhshut(&hda, ZUL_SHUT_IMMEDIATE);
    if (!o.stop) o.stop = Admin(&hda, "ALTER DATABASE CLOSE NORMAL");
    if (!o.stop) o.stop = Admin(&hda, "ALTER DATABASE DISMOUNT");
    if (!o.stop) o.stop = zhshut(&hda, ZUL_SHUT_FINAL);
    zhlogoff(&hda);
    if (o.stop) return o;
    o.start = zhlogon(&hda, "internal/gannet-pw@sales", -1, "", -1, ZUL_MODE_PRELIM);
    if (!o.start) o.start = zhstart(&hda, "", 0, nullptr);
    zhlogoff(&hda);
    if (!o.start) o.start = zhlogon(&hda, "internal/gannet-pw@sales", -1, "", -1, 0);
    if (!o.start) o.start = Admin(&hda, "ALTER DATABASE MOUNT");
    if (!o.start) o.start = Admin(&hda, "ALTER DATABASE OPEN");
    zhlogoff(&hda);
    if (o.start) return o;
    o.insert = Run("clerk/quill-pw@sales", "INSERT INTO sweep_rows VALUES (1)");
    return o;
  }

  // Back to an open instance, by the privileged way that needs no state.
  void Reopen() {
    zulfis_SetFaults(0, 0);
    ZulHda hda;
    zhinit(&hda);
    if (zhlogon(&hda, "internal/gannet-pw@sales", -1, "", -1, 0) == 0) {
      zhshut(&hda, ZUL_SHUT_ABORT);
      zhlogoff(&hda);
    }
    ASSERT_EQ(zhlogon(&hda, "internal/gannet-pw@sales", -1, "", -1, ZUL_MODE_PRELIM), 0);
    ASSERT_EQ(zhstart(&hda, "", 0, nullptr), 0);
    zhlogoff(&hda);
    ASSERT_EQ(zhlogon(&hda, "internal/gannet-pw@sales", -1, "", -1, 0), 0);
    ASSERT_EQ(Admin(&hda, "ALTER DATABASE MOUNT"), 0);
    ASSERT_EQ(Admin(&hda, "ALTER DATABASE OPEN"), 0);
    zhlogoff(&hda);
  }

  long Rows() {
    return std::stol(ZulTestHome::Value("clerk/quill-pw@sales", "select count(*) from sweep_rows"));
  }

  // Fails point `at` of one kind and checks what the pass left.
  void FailPoint(bool alloc, unsigned at) {
    SCOPED_TRACE((alloc ? "allocation " : "file operation ") + std::to_string(at));
    Reopen();
    long before = Rows();
    zulfis_SetFaults(alloc ? at : 0, alloc ? 0 : at);
    Outcome o = Pass();
    zulfis_SetFaults(0, 0);
    EXPECT_TRUE(o.any_failed()) << "the failed point was reported by no step";
    // The state file: whole and alone.
    ZulInstanceState state = ZUL_STATE_DOWN;
    EXPECT_EQ(zuldb_ReadState(db_.c_str(), &state, nullptr), 0);
    if (o.start == 0) {
      EXPECT_EQ(state, ZUL_STATE_OPEN);
    }
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(db_).parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".state."), std::string::npos) << e.path();
    // The row: there exactly when its commit said so.
    Reopen();
    EXPECT_EQ(Rows(), before + (o.insert == 0 ? 1 : 0));
  }

  ZulTestHome home_;
  std::string db_;
};

TEST_F(FaultSweep, EveryAllocationAndFileOperationFailsCleanly) {
  Reopen();
  zulfis_SetFaults(0, 0);
  Outcome clean = Pass();
  unsigned allocs = zulfic_Allocations(), io = zulfic_IoOperations();
  ASSERT_FALSE(clean.any_failed()) << clean.stop << " " << clean.start << " " << clean.insert;
  // The pass reaches both kinds of points (logons, statements; the database file and the state file).
  ASSERT_GT(allocs, 4u);
  ASSERT_GT(io, 8u);
  for (unsigned at = 1; at <= allocs; at++) FailPoint(true, at);
  for (unsigned at = 1; at <= io; at++) FailPoint(false, at);
}

}  // namespace
