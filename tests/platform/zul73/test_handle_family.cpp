// The handle family as the agent's query executor, poll and MIB use it: the
// status block, column-major batch fetches, and the dictionary statements.
#include "zul73.h"
#include "zul_hda_query.h"
#include "zul_test_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs queries, a delete and dictionary statements through one logon and one cursor, and checks
// the codes, row counts, texts and column descriptions that come back. The fixture builds a fresh
// database for each test, so rows deleted in one are there again in the next. Statements follow
// one another on the same cursor, each parse replacing the one before. Parsing is enough for the
// statement type and the column descriptions, while rows need output buffers defined, then
// execute, then fetch.
class HandleFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.AddDatabase("sales", {"catalogue.sql", "staff.sql"});
    zhinit(&hda_);
    ASSERT_EQ(zhlogon(&hda_, "clerk/quill-pw@sales", -1, nullptr, -1, 0), 0);
    ASSERT_EQ(zhopen(&hda_, &cur_, -1), 0);
  }
  // Runs even when an ASSERT in SetUp fails, so zhinit has to come before the logon there: hda_ is
  // then initialised whatever happened next.
  void TearDown() override { zhlogoff(&hda_); }

  // Runs a query and returns every row's values as text, with NULL as "".
  std::vector<std::vector<std::string>> Query(const std::string& sql, int* rc_out = nullptr) {
    // Parses on the fixture's own cursor, so a statement a test had prepared there is gone
    // afterwards.
    return zt_HdaQuery(&hda_, cur_, sql, rc_out);
  }

  ZulTestHome home_;
  ZulHda hda_;
  int cur_ = -1;
};

TEST_F(HandleFamily, StatusBlockCarriesTypeRowsAndCode) {
  ASSERT_EQ(zhparse(&hda_, cur_, "select name from staff", -1), 0);
  EXPECT_EQ(zhstatus(&hda_)->type, ZUL_STMT_QUERY);
  ASSERT_EQ(zhparse(&hda_, cur_, "delete from staff where id < 4", -1), 0);
  // The type is already known here, before the delete has been executed.
  EXPECT_EQ(zhstatus(&hda_)->type, ZUL_STMT_DML);
  ASSERT_EQ(zhexec(&hda_, cur_), 0);
  EXPECT_EQ(zhstatus(&hda_)->rpc, 3u);
  EXPECT_EQ(zhrows(&hda_, cur_), 3u);
  // The missing table is reported by the parse itself, with no execute needed, and the message
  // must carry both the code and the table's name.
  EXPECT_EQ(zhparse(&hda_, cur_, "select sname from dba_repcat", -1), ZUL_ERR_NO_TABLE);
  EXPECT_EQ(zhstatus(&hda_)->rc, ZUL_ERR_NO_TABLE);
  char msg[256];
  zherror(&hda_, msg, sizeof msg);
  EXPECT_NE(std::string(msg).find("ZUL-00942"), std::string::npos) << msg;
  EXPECT_NE(std::string(msg).find("dba_repcat"), std::string::npos) << msg;
  EXPECT_EQ(zhexec(&hda_, 999), ZUL_ERR_INVALID_CURSOR);
}

TEST_F(HandleFamily, BatchesOfFiftyAndNullsWithoutIndicator) {
  std::string sql = "with recursive n(i) as (select 1 union all select i + 1 from n where i < 120) "
                    "select i, case when i % 10 = 0 then null else 'v' || i end from n";
  ASSERT_EQ(zhparse(&hda_, cur_, sql.c_str(), -1), 0);
  const int kBatch = 50;
  // One array per column, with a fixed-width slot per row: row r of a batch, counted from 0,
  // starts at r * 41 in a and at r * 256 in b.
  std::vector<char> a(kBatch * 41), b(kBatch * 256);
  ASSERT_EQ(zhdefin(&hda_, cur_, 1, a.data(), 41, ZUL_EXT_STRING, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(zhdefin(&hda_, cur_, 2, b.data(), 256, ZUL_EXT_STRING, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(zhexec(&hda_, cur_), 0);
  EXPECT_EQ(zhfetch(&hda_, cur_, kBatch), 0);
  EXPECT_EQ(zhstatus(&hda_)->rpc, 50u);
  // Must be read before the next fetch, which fills the same slots again.
  EXPECT_STREQ(&b[9 * 256], "");  // row 10: NULL reads as empty, no error
  EXPECT_STREQ(&b[10 * 256], "v11");
  EXPECT_EQ(zhfetch(&hda_, cur_, kBatch), 0);
  // The 120 rows come as 50, 50 and 20. The short last batch answers "no data" yet still delivers
  // its rows, so a caller must use them before stopping.
  EXPECT_EQ(zhfetch(&hda_, cur_, kBatch), ZUL_ERR_NO_DATA);
  EXPECT_EQ(zhstatus(&hda_)->rpc, 120u);
  // rpc counts all rows since the execute, not those of one batch: slot 19 of the third batch is
  // row 100 + 20 = 120.
  EXPECT_STREQ(&a[19 * 41], "120");
}

TEST_F(HandleFamily, AgentDictionaryStatementsRun) {
  // Only the first row is compared, so the order by clauses decide which one that is where several
  // rows may come back. In the decode case 'READ ONLY' maps to 4, and the last case expects decode
  // to match null with null.
  struct Case {
    const char* sql;
    std::vector<std::string> first_row;
  } cases[] = {
      {"select user from dual", {"CLERK"}},
      {"select value from nls_database_parameters                          where parameter = "
       "'NLS_CHARACTERSET'",
       {"ISO-8859-1"}},
      {"select banner from v$version where UPPER(banner) like 'ZULMAR%%'",
       {"ZULMAR7 Server Release 7.3.2 - Production"}},
      {"select sum(value) from v$sysstat                where name = 'user commits' or name='user "
       "rollbacks'",
       {"125"}},
      {"select to_char(to_date(value, 'J'), 'dd/mm/yyyy')                from v$instance where key "
       "= 'STARTUP TIME - JULIAN'",
       {"24/02/2023"}},
      {"select replace(replace(value, 'TRUE', 1), 'FALSE', 2)                   from v$parameter "
       "where name = 'serializable'",
       {"2"}},
      {"select file_id, file_name,                          bytes / 1024, phyrds, phywrts, "
       "phyblkrd, phyblkwrt,                          readtim, writetim                          "
       "from dba_data_files, v$filestat                          where dba_data_files.file_id = "
       "v$filestat.file#                          order by v$filestat.file#",
       {"1", "/db/ledger_a01.zdf", "10240", "10", "20", "30", "40", "0", "0"}},
      {"select name, decode(status, 'ONLINE', 1, 'OFFLINE', 2, 'READ ONLY', 4, 0) from (select "
       "tablespace_name name, status from dba_tablespaces) order by name desc",
       {"KEEL", "4"}},
      {"select count(*) from dba_2pc_pending", {"0"}},
      {"select nvl(null, 'x'), to_number('42') + 1, decode(null, null, 'both null', 'no') from "
       "dual",
       {"x", "43", "both null"}},
  };
  for (const Case& c : cases) {
    auto rows = Query(c.sql);
    // An ASSERT, since rows[0] below would be out of bounds on an empty result.
    ASSERT_FALSE(rows.empty()) << c.sql;
    EXPECT_EQ(rows[0], c.first_row) << c.sql;
  }
  int rc = 0;
  Query("select sname from dba_repcat", &rc);
  EXPECT_EQ(rc, ZUL_ERR_NO_TABLE);
}

TEST_F(HandleFamily, ColumnDescriptionsForExecutor) {
  ASSERT_EQ(zhparse(&hda_, cur_, "select sessions_current, namespace from v$license, v$librarycache", -1), 0);
  uint16_t ncols = 0;
  ASSERT_EQ(zhdescs(&hda_, cur_, &ncols, nullptr, nullptr), 0);
  ASSERT_EQ(ncols, 2);
  uint16_t type, width;
  uint8_t prec, scale, nullok;
  char name[257];
  // Goes in as the room for the name and comes back as its length, 9 for "namespace"; the array
  // has one byte more for the terminator.
  int32_t namel = 256;
  ASSERT_EQ(zhdescc(&hda_, cur_, 2, 0, 0, 0, &type, name, &namel, &width, &prec, &scale, &nullok), 0);
  EXPECT_STREQ(name, "namespace");
  EXPECT_EQ(namel, 9);
  EXPECT_EQ(type, ZUL_TYPE_VARCHAR2);
  EXPECT_EQ(width, 15);
  EXPECT_EQ(zhdescc(&hda_, cur_, 3, 0, 0, 0, &type, name, &namel, &width, &prec, &scale, &nullok), ZUL_ERR_NOT_IN_LIST);
  // A statement that yields no rows describes as no columns.
  ASSERT_EQ(zhparse(&hda_, cur_, "update staff set note = null where id = 0", -1), 0);
  // ncols still holds 2 from the query above, so the 0 must have been written by this call.
  ASSERT_EQ(zhdescs(&hda_, cur_, &ncols, nullptr, nullptr), 0);
  EXPECT_EQ(ncols, 0);
}

}  // namespace
