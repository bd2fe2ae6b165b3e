// A chandler's invoices (tests/fixtures/esql/invoices.pc), some 300 lines of
// money arithmetic in NUMBER(p,s) columns: quantities, unit prices and
// discount rates whose products (0.3, 122.5, 1.005, 2.675, 0.525) differ from
// the products of the nearest reals, SUM, AVG and ROUND over them, computed
// totals compared with stored ones in WHERE and HAVING, UPDATE and
// INSERT ... SELECT with arithmetic, host arrays both ways, prepared
// statements whose placeholders meet only each other, TO_CHAR and || of
// numbers, integer host variables at their limits and a number too large
// for its short. Every line of invoices.out is a figure worked out by hand:
// invoices.py beside it works each out in decimal from the invoices' data
// and checks the file. The program must print those lines on SQLite and on
// PostgreSQL; a failure names the database and the first line that differs.
#include <string>

#include <gtest/gtest.h>

#include "esql_backends.h"

namespace {

/* The private cluster, pg(), started once for the suite. */
class EsqlInvoices : public esqlt::SuiteCluster<::testing::Test> {};

TEST_F(EsqlInvoices, ExpectedFiguresAreTheOnesWorkedOutInDecimal) {
  const std::string dir = zt::source_dir() + "/tests/fixtures/esql/";
  kzt::Result check = shell("python3 " + dir + "invoices.py");
  EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(EsqlInvoices, PrintTheFiguresWorkedOutOnBothDatabases) {
  const std::string dir = zt::source_dir() + "/tests/fixtures/esql/";
  run_on_both_backends(pg(), "invoices", "", zt::read_file(dir + "invoices.pc"),
                       zt::read_file(dir + "invoices.out"));
}

}  // namespace
