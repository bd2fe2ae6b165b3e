// Each diagnostic of the statement walk and of host-variable binding, at its
// line: every case is a small program whose offending line carries the
// marker comment /*<-*/; kazc must fail with the case's code on each marked
// line and on no other, so a diagnostic reported at a neighbouring node (or
// not at all) fails the case.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codegen_harness.h"

namespace {

const char kMarker[] = "/*<-*/";

/* A unit with declarations in a declare section and one statement in main,
** the statement's line marked. */
std::string in_main(const std::string &declarations, const std::string &statement) {
  return "EXEC SQL BEGIN DECLARE SECTION;\n" + declarations + "\nEXEC SQL END DECLARE SECTION;\n" +
         "int main(void) {\n  EXEC SQL " + statement + "; " + kMarker + "\n  return 0;\n}\n";
}

/* The lines that carry the marker. */
std::set<int> marked_lines(const std::string &program) {
  std::set<int> lines;
  std::istringstream in(program);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (n++, line.find(kMarker) != std::string::npos) lines.insert(n);
  return lines;
}

/* The lines at which kazc reported code: each "KCC-..." report follows its
** heading "... at line L, column C, file F:". */
std::set<int> reported_lines(const std::string &out, const std::string &code) {
  static const std::regex heading(R"(at line (\d+), column \d+, file [^\n]*:)");
  std::set<int> lines;
  int line = -1;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_search(text, m, heading)) line = std::stoi(m[1]);
    else if (text.find(code + ",") != std::string::npos) lines.insert(line);
  }
  return lines;
}

struct Case {
  const char *what;
  std::string program;
  std::vector<std::string> options;
  const char *code;
};

void run_cases(const std::vector<Case> &cases) {
  for (const Case &tc : cases) {
    SCOPED_TRACE(std::string(tc.what) + ":\n" + tc.program);
    Home k;
    zt::write_file(k.work / "p.pc", tc.program);
    std::vector<std::string> args{"iname=p.pc"};
    args.insert(args.end(), tc.options.begin(), tc.options.end());
    kzt::Result r = k.run(args);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(reported_lines(r.out, tc.code), marked_lines(tc.program)) << tc.code << "\n" << r.out;
  }
}

const std::vector<std::string> kFull{"parse=full"};
const std::vector<std::string> kNational{"nls_char=(x)", "nls_local=yes", "mode=ansi"};

TEST(KazcStatementDiagnostics, TheWalkAndTheDispatcher) {
  run_cases({
      // outside every function only declarations stand: a query there is
      // refused, the cursor declaration and WHENEVER beside it are not
      {"query outside a function",
       std::string("EXEC SQL BEGIN DECLARE SECTION;\nint n;\nEXEC SQL END DECLARE SECTION;\n"
                   "EXEC SQL DECLARE c CURSOR FOR SELECT a FROM t;\n"
                   "EXEC SQL WHENEVER SQLERROR CONTINUE;\n"
                   "EXEC SQL SELECT a INTO :n FROM t; /*<-*/\n"
                   "EXEC SQL COMMIT; /*<-*/\n"
                   "int main(void) { EXEC SQL OPEN c; return n; }\n"),
       kFull, "KCC-F-02375"},
      {"AT on ALLOCATE",
       in_main("sql_cursor cv;\nEXEC SQL DECLARE db DATABASE;", "AT db ALLOCATE :cv"),
       {},
       "KCC-S-02386"},
      {"AT on a cursor variable",
       "EXEC SQL BEGIN DECLARE SECTION;\nsql_cursor cv; int n;\nEXEC SQL END DECLARE SECTION;\n"
       "EXEC SQL DECLARE db DATABASE;\nint main(void) {\n"
       "  EXEC SQL AT db FETCH :cv INTO :n; /*<-*/\n  EXEC SQL AT db CLOSE :cv; /*<-*/\n  return "
       "n;\n}\n",
       {},
       "KCC-S-02386"},
      {"threads enabled inside a declare section",
       "EXEC SQL BEGIN DECLARE SECTION;\nEXEC SQL ENABLE THREADS; /*<-*/\nEXEC SQL END DECLARE "
       "SECTION;\n",
       {},
       "KCC-F-02393"},
      {"nested declare section",
       "EXEC SQL BEGIN DECLARE SECTION;\nint n;\nEXEC SQL BEGIN DECLARE SECTION; /*<-*/\nint m;\n"
       "EXEC SQL END DECLARE SECTION;\nEXEC SQL END DECLARE SECTION;\n",
       {},
       "KCC-W-02392"},
      // the parameters of a definition, also in a declare section there
      {"VARCHAR parameter without a pointer",
       "int f(EXEC SQL BEGIN DECLARE SECTION;\n      VARCHAR v[10] /*<-*/\n      EXEC SQL END "
       "DECLARE SECTION;)\n"
       "{ return 0; }\n",
       kFull, "KCC-W-02310"},
      {"unnamed parameter", "int f(int a,\n      char /*<-*/\n      ) { return a; }\n", kFull,
       "KCC-S-02308"},
      {"void among parameters", "int f(int a,\n      void /*<-*/\n      ) { return a; }\n", kFull,
       "KCC-W-02307"},
      {"FOR value as an expression",
       in_main("int n; int a[5];", "FOR :(n) INSERT INTO t VALUES (:a)"),
       {},
       "KCC-S-02371"},
      {"FOR on a query",
       in_main("int n; int a[5];", "FOR :n SELECT a INTO :a FROM t"),
       {},
       "KCC-S-02372"},
      {"ARRAYLEN array in an INSERT",
       in_main("int a[4]; int n;\nEXEC SQL ARRAYLEN a (n);", "INSERT INTO t VALUES (:a)"),
       {},
       "KCC-W-02361"},
      {"arrays of two sizes",
       in_main("int a[100]; int b[50];\nEXEC SQL DECLARE c CURSOR FOR SELECT x, y FROM t;",
               "FETCH c INTO :a, :b"),
       {},
       "KCC-W-02344"},
      {"input array in the WHERE of a single-row query",
       in_main("int n; int a[5];", "SELECT x INTO :n FROM t WHERE b = :a"),
       {},
       "KCC-S-02388"},
      {"input array in the select list of a single-row query",
       in_main("int n; int a[5];", "SELECT :a INTO :n FROM t"),
       {},
       "KCC-S-02389"},
      // what the C compiler could make nothing of either
      {"statement among parameters",
       "EXEC SQL BEGIN DECLARE SECTION;\nint n;\nEXEC SQL END DECLARE SECTION;\n"
       "int f(int k,\n      EXEC SQL DECLARE c CURSOR FOR SELECT a FROM t; /*<-*/\n      );\n",
       kFull, "KCC-S-02398"},
      // an IFDEF there whose branch is a parameter (no ';') cannot be read
      // as declarations: refused the same, at the directive
      {"IFDEF among parameters",
       "int f(int a,\nEXEC ZULMAR IFDEF X; /*<-*/\n      int b\nEXEC ZULMAR ENDIF;\n      )\n"
       "{ return a; }\n",
       kFull, "KCC-S-02398"},
      {"directive after other text on its line",
       "int main(void) {\n  int x = 0;\n  x = 1; #define Y 2 /*<-*/\n  return x;\n}\n", kFull,
       "KCC-S-02030"},
      {"EXEC of an unknown kind",
       "int main(void) {\n  EXEC SQ]L COMMIT; /*<-*/\n  return 0;\n}\n",
       {},
       "KCC-S-02397"},
      {"ARRAYLEN of an undeclared array",
       "EXEC SQL BEGIN DECLARE SECTION;\nint n;\nEXEC SQL ARRAYLEN nosuch (n); /*<-*/\n"
       "EXEC SQL END DECLARE SECTION;\n",
       {},
       "KCC-S-02322"},
      {"ARRAYLEN of a scalar",
       "EXEC SQL BEGIN DECLARE SECTION;\nint a; int n;\nEXEC SQL ARRAYLEN a (n); /*<-*/\n"
       "EXEC SQL END DECLARE SECTION;\n",
       {},
       "KCC-S-02358"},
      {"ARRAYLEN count of another type",
       "EXEC SQL BEGIN DECLARE SECTION;\nint a[4]; short n;\nEXEC SQL ARRAYLEN a (n); /*<-*/\n"
       "EXEC SQL END DECLARE SECTION;\n",
       {},
       "KCC-S-02359"},
  });
}

TEST(KazcStatementDiagnostics, HostVariableBinding) {
  run_cases({
      {"cursor variable outside a KX/SQL block",
       in_main("sql_cursor cv;", "SELECT a INTO :cv FROM t"),
       {},
       "KCC-S-02319"},
      {"constant as host variable",
       in_main("int n;", "SELECT a INTO :n FROM t WHERE b = :10"),
       {},
       "KCC-S-02336"},
      {"struct member that is a struct",
       in_main("struct s { struct { int q; } a; int b; } x;", "SELECT a, b INTO :x FROM t"),
       {},
       "KCC-S-02338"},
      {"union", in_main("union u { int a; } x;", "SELECT a INTO :x FROM t"), {}, "KCC-S-02339"},
      {"bit field member",
       in_main("struct s { int a : 3; int b; } x;", "SELECT a, b INTO :x FROM t"),
       {},
       "KCC-S-02340"},
      {"enum", in_main("enum e { A } x;", "SELECT a INTO :x FROM t"), {}, "KCC-S-02341"},
      // reported at the datatype when a statement binds the variable
      {"VAR datatype without an external form",
       "EXEC SQL BEGIN DECLARE SECTION;\nint n;\nEXEC SQL VAR n IS NUMBER; /*<-*/\nEXEC SQL END "
       "DECLARE SECTION;\n"
       "int main(void) {\n  EXEC SQL SELECT a INTO :n FROM t;\n  return 0;\n}\n",
       {},
       "KCC-S-02350"},
      {"function call",
       in_main("int n; int f(int);", "SELECT a INTO :n FROM t WHERE b = :f(1)"),
       {},
       "KCC-S-02357"},
      {"indicator of a struct that is no struct",
       in_main("struct s { int a; int b; } x; short i;", "SELECT a, b INTO :x:i FROM t"),
       {},
       "KCC-S-02363"},
      {"indicator struct of another size",
       in_main("struct s { int a; int b; } x; struct si { short a; } i;",
               "SELECT a, b INTO :x:i FROM t"),
       {},
       "KCC-S-02364"},
      {"indicator array smaller than its host array",
       in_main("int a[10]; short i[5];", "SELECT a INTO :a:i FROM t"),
       {},
       "KCC-S-02365"},
      {"indicator that is no short",
       in_main("int n; int i;", "SELECT a INTO :n:i FROM t"),
       {},
       "KCC-S-02367"},
      // national-character names (NLS_CHAR)
      {"national name of a number", in_main("int x;", "SELECT a INTO :x FROM t"), kNational,
       "KCC-S-02378"},
      {"national name with a VAR datatype",
       in_main("char x[10];\nEXEC SQL VAR x IS STRING(10);", "SELECT a INTO :x FROM t"), kNational,
       "KCC-S-02379"},
      {"national name with a TYPE datatype",
       in_main("typedef char s_t[10];\nEXEC SQL TYPE s_t IS STRING(10);\ns_t x;",
               "SELECT a INTO :x FROM t"),
       kNational, "KCC-S-02379"},
      {"national name in a KX/SQL block",
       in_main("char x[10];", "EXECUTE BEGIN SELECT a INTO :x FROM t; END; END-EXEC"), kNational,
       "KCC-S-02381"},
      // inside a block, at the reference's own line, not the block's
      {"national name of a number in a KX/SQL block",
       "EXEC SQL BEGIN DECLARE SECTION;\nint x;\nEXEC SQL END DECLARE SECTION;\n"
       "int main(void) {\n  EXEC SQL EXECUTE\n    BEGIN\n      NULL;\n"
       "      :x := 1; /*<-*/\n    END;\n  END-EXEC;\n  return 0;\n}\n",
       kNational, "KCC-S-02378"},
      {"national VARCHAR in a KX/SQL block",
       in_main("VARCHAR x[10];", "EXECUTE BEGIN SELECT a INTO :x FROM t; END; END-EXEC"), kNational,
       "KCC-S-02381"},
  });
}

// A national-character name of a character type is bound as one: the
// diagnostics above are for the other uses, not for every such name.
TEST(KazcStatementDiagnostics, NationalCharacterArrayIsBound) {
  Home k;
  zt::write_file(k.work / "p.pc", in_main("char x[10];", "SELECT a INTO :x FROM t"));
  std::vector<std::string> args{"iname=p.pc"};
  args.insert(args.end(), kNational.begin(), kNational.end());
  kzt::Result r = k.run(args);
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
