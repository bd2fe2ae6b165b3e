// The run-time library driven by hand-built statement blocks (rt_cases, a C
// program linked with libzulrt.so) against a fixture SQLite database: the
// status each statement leaves, the values read, the database's contents
// afterwards and the call trace. The cases every backend shares run on each
// in test_runtime_backends.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "backend_db.h"
#include "rt_run.h"
#include "repair_tables.h"
#include "test_env.h"
#include "zul73.h"

namespace {

// Every test starts from a new SQLite file holding the clerk logon and the REPAIR tables. RunCase
// runs one named case of the C program against it and returns the printed text, which the test
// compares whole or, in two trace tests, ignores. Rows then reads what the case left behind,
// straight from the database file. TraceLines reads a file that only a RunCase with trace set asks
// for, so that run must come first.
const char kSchema[] = REPAIR_TABLES;

class RuntimeCalls : public ::testing::Test {
 protected:
  // The order matters: the file must exist before a user or a table can go into it. A failed
  // ASSERT ends SetUp with the library's own text, and the test body is then not run.
  void SetUp() override {
    db_ = dir_ / "fixture.db";
    char err[256] = "";
    ASSERT_EQ(zuldb_Create(db_.c_str(), err, sizeof err), 0) << err;
    ASSERT_EQ(zuldb_SetUser(db_.c_str(), "clerk", "quill", 0, err, sizeof err), 0) << err;
    ASSERT_EQ(zuldb_RunScript(db_.c_str(), kSchema, err, sizeof err), 0) << err;
  }

  std::string RunCase(const std::string& name, bool trace = false) {
    return RunRtCase(name, "clerk/quill@" + db_, trace ? trace_path() : "", &status_);
  }

  // One text per row of a query on the fixture database, columns joined by '|'.
  std::vector<std::string> Rows(const std::string& sql) { return zt::SqliteRows(db_, sql); }

  // The trace lines without their source line numbers.
  std::vector<std::string> TraceLines() {
    std::ifstream in(trace_path());
    std::vector<std::string> lines;
    std::string line;
    // Source line numbers would shift with each edit of the case program, so " line=42" is cut out
    // before lines are compared. A trace file that cannot be opened yields an empty list, which is
    // why the tests assert on the size or emptiness before they index.
    static const std::regex kLine(" line=[0-9]+");
    while (std::getline(in, line)) lines.push_back(std::regex_replace(line, kLine, ""));
    return lines;
  }

  std::string trace_path() const { return dir_ / "trace.txt"; }

  zt::TempDir dir_;
  std::string db_;
  // Starts at -1 so that a check for 0 cannot pass unless a run has stored its status.
  int status_ = -1;
};

// One run goes through all the failures, so it also shows that a failed statement leaves the logon
// usable: the quoted colon query still succeeds at the end. Truncation is only a warning: sqlcode
// stays 0, warn is W, and the indicator gives 10 for a text cut to the four characters "Acht". A
// null without an indicator is an error, yet its row is counted.
TEST_F(RuntimeCalls, FailuresAndWarningsLeaveTheirStatus) {
  EXPECT_EQ(RunCase("errors"),
            "no session logged on: sqlcode=-1012 rows=0 warn=-\n"
            "bad password: sqlcode=-1017 rows=0 warn=-\n"
            "bad password: ZUL-01017\n"
            "connect: sqlcode=0 rows=0 warn=-\n"
            "missing table: sqlcode=-942 rows=0 warn=-\n"
            "missing table: ZUL-00942\n"
            "bad statement: sqlcode=-900 rows=0 warn=-\n"
            "no row: sqlcode=1403 rows=0 warn=-\n"
            "truncated: sqlcode=0 rows=1 warn=W\n"
            "name=[Acht] ind=10\n"
            "null without indicator: sqlcode=-1405 rows=1 warn=-\n"
            "too many rows: sqlcode=-2112 rows=1 warn=-\n"
            "block: sqlcode=-3001 rows=0 warn=-\n"
            "block: ZUL-03001\n"
            "fetch unopened: sqlcode=-1001 rows=0 warn=-\n"
            "date type: sqlcode=-3115 rows=0 warn=-\n"
            "placeholder count: sqlcode=-1008 rows=0 warn=-\n"
            "form tool: sqlcode=-3001 rows=0 warn=-\n"
            "quoted colon: sqlcode=0 rows=1 warn=-\n"
            "quoted=[it's :x]\n");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM REPAIR"), std::vector<std::string>{"9"});
}

TEST_F(RuntimeCalls, RollbackUndoesAndReleaseEndsTheLogon) {
  EXPECT_EQ(RunCase("transactions"),
            "connect: sqlcode=0 rows=0 warn=-\n"
            "insert 9001: sqlcode=0 rows=1 warn=-\n"
            "rollback: sqlcode=0 rows=0 warn=-\n"
            "insert 9002: sqlcode=0 rows=1 warn=-\n"
            "commit release: sqlcode=0 rows=0 warn=-\n"
            "after release: sqlcode=-1012 rows=0 warn=-\n");
  // The range takes in both inserted tickets, so finding 9002 alone proves that 9001 was rolled
  // back and that the releasing commit kept its row.
  EXPECT_EQ(Rows("SELECT TICKET, RIDER FROM REPAIR WHERE TICKET > 9000"),
            std::vector<std::string>{"9002|KEPT"});
}

// Each printed line is ticket, labour and indicator. Tickets 102 and 104 carry indicator -1, and
// the query below finds NULL for exactly those two, so indicators are applied per element in both
// directions.
TEST_F(RuntimeCalls, HostArraysInsertAndSelectManyRows) {
  EXPECT_EQ(RunCase("arrays"),
            "connect: sqlcode=0 rows=0 warn=-\n"
            "array insert: sqlcode=0 rows=5 warn=-\n"
            "array select: sqlcode=0 rows=5 warn=-\n"
            "  101 1 0\n  102 0 -1\n  103 3 0\n  104 0 -1\n  105 5 0\n");
  EXPECT_EQ(Rows("SELECT TICKET, RIDER, LABOUR FROM REPAIR WHERE BAY_ID = 50 ORDER BY TICKET"),
            (std::vector<std::string>{"101|A1|1.0", "102|B2|NULL", "103|C3|3.0", "104|D4|NULL",
                                      "105|E5|5.0"}));
}

// The value 4000000000 lies above 2147483647, so it would not survive a trip through a signed
// 32-bit integer. The stored text is AB with three blanks; the two wider targets receive it padded
// to seven characters.
TEST_F(RuntimeCalls, ExternalDatatypesConvertBothWays) {
  EXPECT_EQ(RunCase("types"),
            "connect: sqlcode=0 rows=0 warn=-\n"
            "insert: sqlcode=0 rows=1 warn=-\n"
            "select: sqlcode=0 rows=1 warn=-\n"
            "varchar len=5 [VARCH]\n"
            "short=-12 long=4000000000 float=2.50\n"
            "string=[AB   ] charf=[AB     ] varchar2=[AB     ]\n");
  EXPECT_EQ(Rows("SELECT V, S, U, F, C FROM T"), std::vector<std::string>{"VARCH|-12|4000000000|2.5|AB   "});
}

// Both cursors are open before either is fetched. If the two units shared one, the second open
// would replace the first and the fetches could not return values from two different queries.
TEST_F(RuntimeCalls, UnitsWithEqualStaticValuesKeepTheirCursorsApart) {
  EXPECT_EQ(RunCase("units"),
            "connect: sqlcode=0 rows=0 warn=-\n"
            "open a: sqlcode=0 rows=0 warn=-\n"
            "open b: sqlcode=0 rows=0 warn=-\n"
            "fetch a: sqlcode=0 rows=1 warn=-\n"
            "a=221\n"
            "fetch b: sqlcode=0 rows=1 warn=-\n"
            "b=Wheel Truing Stand\n");
}

// The same empty result gives 1403 in the errors case. An update that finds nothing is 100 here
// but plain 0 in the vendor-mode unit, so the mode belongs to the unit and not to the session.
TEST_F(RuntimeCalls, AnsiModeUnitsReportNoRowAs100) {
  EXPECT_EQ(RunCase("ansi"),
            "connect: sqlcode=0 rows=0 warn=-\n"
            "select none: sqlcode=100 rows=0 warn=-\n"
            "update none: sqlcode=100 rows=0 warn=-\n"
            "delete one: sqlcode=0 rows=1 warn=-\n"
            "vendor update none: sqlcode=0 rows=0 warn=-\n");
}

TEST_F(RuntimeCalls, TextPiecesAndOtherStatusTargets) {
  EXPECT_EQ(RunCase("status"),
            "connect: sqlcode=0 rows=0 warn=-\n"
            "pieces: sqlcode=0 rows=1 warn=-\n"
            "count=4\n"
            "SQLCODE=1403\n"
            "state=02000\n"
            "SQLSTATE=42000\n");
}

// The logon made in the allocated context does not reach the default one, which still answers
// -1012 as if nobody had connected.
TEST_F(RuntimeCalls, RuntimeContextsHoldTheirOwnLogons) {
  EXPECT_EQ(RunCase("contexts"),
            "allocate: sqlcode=0 rows=0 warn=-\n"
            "connect: sqlcode=0 rows=0 warn=-\n"
            "in context: sqlcode=0 rows=1 warn=-\n"
            "n=5\n"
            "default context: sqlcode=-1012 rows=0 warn=-\n"
            "free: sqlcode=0 rows=0 warn=-\n"
            "freed=yes\n");
}

// The trace names each call's statement code and binds (mode, type, length,
// indicator) and never a host value.
TEST_F(RuntimeCalls, TraceRecordsEveryCallWithItsBinds) {
  RunCase("dml", true);
  std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "sqlcxt code=27 number=0 iters=10 binds=3 bind=1:97:1024:- bind=1:10:0:- bind=1:10:0:- "
                      "result=0 rows=0 sql=\"\"");
  EXPECT_EQ(lines[1],
            "sqlcxt code=3 number=1 iters=1 binds=4 bind=1:3:4:- bind=1:97:13:- bind=1:4:8:- "
            "bind=1:4:8:i result=0 rows=1 "
            "sql=\"INSERT INTO REPAIR (TICKET,RIDER,LABOUR,PARTS) VALUES "
            "(:ticket,:rider,:labour,:parts:parts_i)\"");
  // In a bind, mode 2 is an output and 1 an input: the three INTO targets come first, then :ticket
  // as 1:3:4:-, meaning type 3, four bytes, no indicator. Both ways of writing an indicator show
  // as i.
  EXPECT_EQ(lines[2],
            "sqlcxt code=4 number=2 iters=1 binds=4 bind=2:97:13:i bind=2:4:8:- bind=2:4:8:i "
            "bind=1:3:4:- result=0 rows=1 sql=\"SELECT RIDER,LABOUR,PARTS INTO "
            ":s1:i1,:out_labour,:out_parts "
            "INDICATOR :ci FROM REPAIR WHERE TICKET=:ticket\"");
  EXPECT_EQ(lines[5], "sqlcxt code=29 number=5 iters=1 binds=0 result=0 rows=0 sql=\"\"");
  // The case logs on with this password, so its absence from every line shows that bound values
  // stay out of the trace.
  for (const std::string& l : lines) EXPECT_EQ(l.find("quill"), std::string::npos) << l;
}

TEST_F(RuntimeCalls, TraceShowsPiecesAndSqlstate) {
  RunCase("status", true);
  std::vector<std::string> lines = TraceLines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "sqlbuft length=28");
  EXPECT_EQ(lines[2], "sqlbuft length=12");
  // The call's sql is the joined text: 28 characters up to the blank after :count, 12 for "FROM
  // REPAIR ", and the last 16 passed with the call itself.
  EXPECT_EQ(lines[3],
            "sqlcxt code=4 number=1 iters=1 binds=1 bind=2:3:4:- result=0 rows=1 "
            "sql=\"SELECT COUNT(*) INTO :count FROM REPAIR WHERE BAY_ID = 2\"");
  EXPECT_EQ(lines[5], "sqlgs2t state=02000");
}

}  // namespace

// A status area holds 70 bytes: a longer failure keeps its code and puts its
// cause first, the trace keeps the whole text, and every code the library
// gives has a text of its own.
TEST_F(RuntimeCalls, StatusAreaTextsPutTheCauseFirstAndTheTraceKeepsThemWhole) {
  // The short form takes 66 bytes and fits; the full text expected in the trace below takes 110
  // and would lose its cause at the end.
  EXPECT_EQ(RunCase("texts", true),
            "no home: -12505 [ZUL-12505: ZULMAR_HOME is not set, so no service map names nowhere]\n"
            "connect: sqlcode=0 rows=0 warn=-\n"
            "two rows: -2112 [ZUL-02112: a query for one row found more than one]\n");
  std::vector<std::string> lines = TraceLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(
      std::string::npos,
      lines[0].find(
          " result=-12505 rows=0 error=\"ZUL-12505: no database service of that name is known "
          "(ZULMAR_HOME is not set, so no service map names nowhere)\""))
      << lines[0];
}

// sqlclu frees every slot sqlald allocated, whatever N the program has set
// since (the usual N = F after DESCRIBE): LeakSanitizer, on in this build,
// fails the case's run on a name buffer left behind.
TEST_F(RuntimeCalls, DescriptorAreasFreeEverySlotWhateverTheirN) {
  EXPECT_EQ(RunCase("descriptors"), "freed with N=5\nfreed with N=0\nfreed with N=8\n");
  // Leaks are reported as the program exits, after its lines are printed, so only the status
  // reveals them.
  EXPECT_EQ(status_, 0);
}
