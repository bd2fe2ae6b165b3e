// kazc flagging real programs: the FIPS report on standard output at each
// level (none, sql89 and its synonym yes, sql92), the generated C file the
// same byte for byte at every level, a construct inside an EXEC SQL
// INCLUDE file, several deviations on one line, statements that code
// generation refuses still flagged, and the NOT FOUND deviation only
// outside the ANSI modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen_harness.h"

namespace {

/* Uses most flagged constructs that code generation writes. */
const char kProgram[] =
    "#include <stdio.h>\n"                                                     // 1
    "EXEC SQL INCLUDE sqlca;\n"                                                // 2
    "EXEC SQL INCLUDE counters;\n"                                             // 3
    "EXEC SQL BEGIN DECLARE SECTION;\n"                                        // 4
    "  VARCHAR uid[20];\n"                                                     // 5
    "  int ticket;\n"                                                          // 6
    "  long total; short ind;\n"                                               // 7
    "  char *name;\n"                                                          // 8
    "EXEC SQL END DECLARE SECTION;\n"                                          // 9
    "EXEC SQL DECLARE repair TABLE (ticket NUMBER(4), rider CHAR(10));\n"      // 10
    "void warn(void);\n"                                                       // 11
    "int main(void) {\n"                                                       // 12
    "  EXEC SQL WHENEVER SQLERROR STOP;\n"                                     // 13
    "  EXEC SQL WHENEVER SQLWARNING DO warn();\n"                              // 14
    "  EXEC SQL WHENEVER NOTFOUND CONTINUE;\n"                                 // 15
    "  EXEC SQL CONNECT :uid;\n"                                               // 16
    "  EXEC SQL SELECT ABS(labour), substr(rider, 1, 2) INTO :total, :name\n"  // 17
    "    FROM repair WHERE ticket = :ticket;\n"                                // 18
    "  EXEC SQL COMMIT; EXEC SQL ROLLBACK;\n"                                  // 19
    "  EXEC SQL ROLLBACK WORK TO SAVEPOINT s1;\n"                              // 20
    "  EXEC SQL DROP TABLE old_repair;\n"                                      // 21
    "  EXEC SQL COMMIT WORK RELEASE;\n"                                        // 22
    "  return 0;\n"                                                            // 23
    "}\n";                                                                     // 24

/* Included by EXEC SQL INCLUDE: a declare section of its own. */
const char kCounters[] =
    "EXEC SQL BEGIN DECLARE SECTION;\n"  // 1
    "  unsigned short counter;\n"        // 2
    "EXEC SQL END DECLARE SECTION;\n";   // 3

/* A home with the communications areas and the program in the work folder. */
struct Program : Home {
  Program() {
    zt::write_file(work / "p.pc", kProgram);
    zt::write_file(work / "counters.h", kCounters);
  }

  /* What kazc printed after its banner and the configuration line with
  ** the blank line under it. */
  std::string report(const kzt::Result &r) {
    std::string line = "System default option values taken from: " + (home / "kaz22/kmscfg.cfg") + "\n\n";
    size_t at = r.out.find(line);
    return at == std::string::npos ? r.out : r.out.substr(at + line.size());
  }
};

const std::string kLevel1 = "SQL89 (FIPS 127-1)", kLevel2 = "SQL92 (FIPS 127-2 entry level)";

/* The report of kProgram at a level: the deviations of both levels, the
** section of features above the level and the count of rows printed. */
std::string program_report(const std::string &level, const std::string &above, int rows) {
  return "\nFIPS flagger report, version 1.0, Kaz*C/C++\n"
         "Flagging level: " + level + "\n"
         "\nNon-standard SQL and embedded SQL syntax:\n"
         "Check\t\tLines\t\t\tDescription\n"
         "00706\t\t 19 \t\tCOMMIT without WORK\n"
         "00707\t\t 19 \t\tROLLBACK without WORK\n"
         "00708\t\t 20 \t\tROLLBACK TO SAVEPOINT\n"
         "00709\t\t 22 \t\tRELEASE option of COMMIT or ROLLBACK\n"
         "00712\t\t 14 \t\tWHENEVER SQLWARNING\n"
         "00713\t\t 15 \t\tWHENEVER NOTFOUND\n"
         "00715\t\t 13 \t\tWHENEVER ... STOP\n"
         "00717\t\t 14 \t\tWHENEVER ... DO or DO BREAK\n"
         "00718\t\t 10 \t\tDECLARE TABLE\n"
         "00720\t\t  2   3 \tEXEC SQL INCLUDE\n"
         "00724\t\t  2   5   6 \tHost variable of a type outside the standard\n"
         "\t\t  8 \n"
         "00725\t\t 21 \t\tDROP statement\n"
         "00726\t\t 17  17 \tFunction ABS or SUBSTR\n"
         "\n"
         "\nNon-standard run-time behaviour:\n"
         "Check\t\tLines\t\t\tDescription\n"
         "00705\t\t 17 \t\tNOT FOUND is reported as 1403, not 100\n"
         "\n"
         "\nFeatures above the flagging level (standard at a higher level):\n" +
         above +
         "\n"
         "\nObsolete features:\n"
         "\tNone found.\n"
         "\n"
         "\n" + std::to_string(rows) + " kinds of deviation found at level " + level + ".\n"
         "\nFlagging level by source lines:\nLines\t\tLevel\n-----\t\t-----"
         "\n1-end\t\t" + level + "\n"
         "\nAll source lines were flagged.\n";
}

/* At level 1 CONNECT is a feature of level 2; at level 2 it is standard. */
const std::string kReportSql89 = program_report(
    kLevel1, "Check\t\tLevel\tLines\t\t\tDescription\n00704\t\t" + kLevel2 + "\t 16 \t\tCONNECT statement\n", 15);
const std::string kReportSql92 = program_report(kLevel2, "\tNone found.\n", 14);

TEST(KazcFips, ReportAtEachLevelAndTheSameGeneratedCode) {
  Program k;
  kzt::Result none = k.run({"iname=p.pc"});
  ASSERT_EQ(none.status, 0) << none.out;
  EXPECT_EQ(k.report(none), "") << "no report without a level";
  const std::string generated = k.read("p.c");
  ASSERT_FALSE(generated.empty());

  struct Case {
    const char *option;
    std::string report;
  } cases[] = {
      {"fips=none", ""},
      {"fips=no", ""},
      {"fips=sql89", kReportSql89},
      {"fips=yes", kReportSql89},
      {"fips=sql92", kReportSql92},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    kzt::Result r = k.run({"iname=p.pc", c.option});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(k.report(r), c.report);
    EXPECT_EQ(k.read("p.c"), generated) << "flagging never changes the generated code";
  }
}

/* Statements that code generation refuses: the unit fails, and the
** report after code generation still lists what they use. */
const char kRefused[] =
    "EXEC SQL BEGIN DECLARE SECTION;\n"                   // 1
    "  long n; long ids[10];\n"                           // 2
    "  sql_cursor cur;\n"                                 // 3
    "EXEC SQL END DECLARE SECTION;\n"                     // 4
    "void f(void) {\n"                                    // 5
    "  EXEC SQL FOR :n INSERT INTO t VALUES (:ids);\n"    // 6
    "  EXEC SQL AT db COMMIT WORK;\n"                     // 7
    "  EXEC SQL VAR ids IS INTEGER;\n"                    // 8
    "  EXEC SQL ALLOCATE :cur;\n"                         // 9
    "  EXEC SQL DECLARE db DATABASE;\n"                   // 10
    "  EXEC SQL DECLARE db DATABASE;\n"                   // 11
    "  EXEC ZULMAR OPTION (maxliteral=100);\n"            // 12
    "  EXEC SQL EXECUTE BEGIN NULL; END; END-EXEC;\n"     // 13
    "  EXEC SQL CREATE OR REPLACE PACKAGE p AS PROCEDURE q; END; END-EXEC;\n"  // 14
    "}\n";

/* Queries and dynamic SQL: NOT FOUND is 1403 only outside the ANSI modes. */
const char kQueries[] =
    "EXEC SQL BEGIN DECLARE SECTION;\n"                                           // 1
    "  long total; long ticket;\n"                                                // 2
    "EXEC SQL END DECLARE SECTION;\n"                                             // 3
    "void f(void) {\n"                                                            // 4
    "  EXEC SQL SELECT labour INTO :total FROM repair WHERE ticket = :ticket;\n"  // 5
    "  EXEC SQL DELETE FROM repair WHERE ticket = :ticket;\n"                     // 6
    "  EXEC SQL PREPARE s FROM 'DELETE FROM repair';\n"                           // 7
    "  EXEC SQL EXECUTE s;\n"                                                     // 8
    "}\n";

TEST(KazcFips, RowsOfOtherPrograms) {
  struct Case {
    const char *what;
    const char *program;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> rows;    // each printed in the report
    std::vector<std::string> absent;  // each missing from it
  } cases[] = {
      {"refused statements", kRefused, {"fips=sql89"}, 3,
       {"\n00702\t\t  7 \t\t", "\n00703\t\t  6 \t\t", "\n00711\t\t 13 \t\t", "\n00719\t\t 10 \t\t",
        "\n00721\t\t  8 \t\t", "\n00723\t\t 12 \t\t", "\n00724\t\t  3 \t\t", "\n00728\t\t 14 \t\t",
        "\n00727\t\t" + kLevel2 + "\t  9 \t\t", "\n9 kinds of deviation found"},
       {}},
      {"vendor mode", kQueries, {"fips=sql89"}, 0,
       {"\n00705\t\t  5   6   8 \t", "\n00710\t\t  7   8 \t"}, {}},
      {"ANSI mode", kQueries, {"fips=sql89", "mode=ansi"}, 0, {"\n00710\t\t  7   8 \t"}, {"\n00705"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Program k;
    zt::write_file(k.work / "q.pc", c.program);
    std::vector<std::string> args{"iname=q.pc"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    kzt::Result r = k.run(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    size_t at = r.out.find("\nFIPS flagger report");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string report = r.out.substr(at);
    for (const std::string &row : c.rows) EXPECT_NE(report.find(row), std::string::npos) << row << "\n" << report;
    for (const std::string &row : c.absent) EXPECT_EQ(report.find(row), std::string::npos) << row << "\n" << report;
  }
}

}  // namespace
