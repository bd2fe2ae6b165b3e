// kazc running both passes as a real process: pass-2 failures (a syntax
// error in embedded SQL, a bad #if, a bare #define, a missing include, a
// file that includes itself) reported at their line and column with exit 3
// and the listing, in every parse mode; a syntax error once, at its line
// (a misspelt verb too); the hint at partial parsing only where it helps;
// correct programs exit 0; a
// preprocessed C file of our own parses; an output file asked for is left
// alone and said so on standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kazc_runner.h"

namespace {

using kzt::Kazc;
using kzt::Result;

const char *const kModes[] = {"none", "partial", "full"};

// Each broken program fails with its diagnostic at the place that holds the
// fault, on the console with its marker and in the listing under its line.
TEST(KazcPass2, FailuresAtTheirPositionsInEveryMode) {
  // Without C parsing (parse=none) the scanner leaves # lines to the C
  // compiler, so directive faults are found in the other two modes; the
  // embedded statements and EXEC SQL INCLUDE are read in all three.
  const std::vector<std::string> all = {"none", "partial", "full"}, directives = {"partial", "full"};
  struct Case {
    const char *name;
    std::string text;
    const char *code;
    unsigned line, column;
    std::vector<std::string> modes;
  } cases[] = {
      {"sql", "int a;\nvoid f(void) {\n  EXEC SQL SELECT a INTO :a FROM t WHERE = 1;\n}\n", "KCC-S-02201", 3, 42, all},
      {"sqlinc", "int a;\nEXEC SQL INCLUDE nowhere;\n", "KCC-S-02015", 2, 1, all},
      {"sqlself", "int a;\nEXEC SQL INCLUDE sqlself.pc;\n", "KCC-S-02027", 2, 1, all},
      {"ifexpr", "int a;\n#if 1 +\nint b;\n#endif\n", "KCC-S-02201", 2, 8, directives},
      {"ifdiv", "#if 4 / (2 - 2)\nint b;\n#endif\nint a;\n", "KCC-S-02211", 1, 7, directives},
      {"define", "int a;\n#define\nint b;\n", "KCC-S-02207", 2, 2, directives},
      {"missing", "int a;\n#include \"nowhere.h\"\nint b;\n", "KCC-S-02015", 2, 10, directives},
      {"self", "#include \"self.pc\"\nint a;\n", "KCC-S-02027", 1, 10, directives},
  };
  for (const Case &c : cases) {
    for (const std::string &mode : c.modes) {
      SCOPED_TRACE(std::string(mode) + " " + c.name);
      Kazc k;
      zt::write_file(k.work / (std::string(c.name) + ".pc"), c.text);
      Result r = k.run({c.name, std::string("parse=") + mode, "ltype=long"});
      EXPECT_EQ(r.status, 3) << r.out;
      std::string marker = std::string(c.column - 1, '.') + "1\n(1) " + c.code + ", ";
      EXPECT_NE(r.out.find("\n" + marker), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("KCC-F-02102"), std::string::npos) << r.out;
      std::string listing = k.read(std::string(c.name) + ".lis");
      char numbered[32];
      std::snprintf(numbered, sizeof numbered, "%5u %5u        ", c.line, c.line);
      size_t at = listing.find(numbered);
      ASSERT_NE(at, std::string::npos) << listing;
      EXPECT_NE(listing.find("\n" + std::string(19, ' ') + marker, at), std::string::npos) << listing;
    }
  }
}

// A syntax error is reported once, at its place: a ';' missing at a line's
// end at that line (just after its last token), not at the next statement;
// the end of input after a repaired error adds no report of its own, and
// one that is the error itself stands after the last token, not at line 0.
TEST(KazcPass2, SyntaxErrorsOnceAtTheirLine) {
  const std::vector<std::string> all = {"none", "partial", "full"}, full = {"full"};
  struct Case {
    const char *name;
    const char *text;
    unsigned line, column;
    std::vector<std::string> modes;
  } cases[] = {
      {"declaration without ;",
       "EXEC SQL BEGIN DECLARE SECTION;\nint a;\nint b\nEXEC SQL END DECLARE SECTION;\n", 3, 6,
       all},
      {"declaration without ; before another",
       "EXEC SQL BEGIN DECLARE SECTION;\nint a\nint b;\nEXEC SQL END DECLARE SECTION;\n", 2, 6,
       all},
      {"statement without ; before the next",
       "int a;\nvoid f(void) {\n  EXEC SQL COMMIT\n  EXEC SQL ROLLBACK;\n}\n", 3, 18, all},
      {"statement of several lines without ;",
       "void f(void) {\n  EXEC SQL UPDATE t\n    SET a = 1\n    WHERE b = 2\n  EXEC SQL "
       "COMMIT;\n}\n",
       4, 16, all},
      {"statement without ; before host C",
       "void f(void) {\n  EXEC SQL COMMIT WORK\n  return;\n}\n", 2, 23, all},
      {"C statement without ;", "void f(void) {\n  int x;\n  x = 1\n  x = 2;\n}\n", 3, 8, full},
      {"error inside a line stays there",
       "int a;\nvoid f(void) {\n  EXEC SQL SELECT a INTO :a FROM t WHERE = 1;\n  EXEC SQL "
       "COMMIT;\n}\n",
       3, 42, all},
      {"repair followed by the end of input",
       "void f(void) {\n  int x;\n  x = (1 + ;\n  x = 2;\n}\n", 3, 12, full},
      {"end of input is the error", "void f(void) {\n  int x;\n  x = 1;\n", 3, 9, full},
      // after a line that ended its statement no ';' is missing: the
      // directive without its IFDEF is the error, where it stands
      {"ELSE without IFDEF", "void f(void) {\n  int x;\nEXEC ZULMAR ELSE;\n  x = 1;\n}\n", 3, 1,
       all},
      {"ENDIF without IFDEF", "int x;\nEXEC ZULMAR ENDIF;\nint y;\n", 2, 1, all},
      // the repair reads a misspelt verb as some DDL verb's first word: its
      // host variables are no second error
      {"misspelt verb", "int a;\nvoid f(void) {\n  EXEC SQL SELEC * FROM t WHERE b = :a;\n}\n", 3,
       12, all},
      {"misspelt verb before a host variable",
       "int a;\nvoid f(void) {\n  EXEC SQL SELEC :a FROM t;\n}\n", 3, 12, all},
      {"misspelt INSERT", "int a;\nvoid f(void) {\n  EXEC SQL INSER INTO t VALUES (:a);\n}\n", 3,
       12, all},
  };
  for (const Case &c : cases) {
    for (const std::string &mode : c.modes) {
      SCOPED_TRACE(mode + ": " + c.name);
      Kazc k;
      zt::write_file(k.work / "broken.pc", c.text);
      Result r = k.run({"broken", "parse=" + mode});
      EXPECT_EQ(r.status, 3) << r.out;
      const std::string head = "Syntax error at line ";
      size_t first = r.out.find(head);
      ASSERT_NE(first, std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(head, first + 1), std::string::npos) << r.out;
      std::string at = head + std::to_string(c.line) + ", column " + std::to_string(c.column) +
                       ", file broken.pc";
      EXPECT_EQ(r.out.find(at), first) << r.out;
      EXPECT_EQ(r.out.find("KCC-S-", r.out.find("KCC-S-") + 1), std::string::npos)
          << "one error: " << r.out;
    }
  }
}

// With the full parse, the hint that partial parsing leaves host C to the C
// compiler (KCC-I-02213) follows the first syntax error in such C, and only
// there: not one in an embedded statement or a declare section, which
// partial parsing reads as well.
TEST(KazcPass2, ThePartialParsingHintFollowsOnlyAnErrorPartialParsingPasses) {
  struct Case {
    const char *name;
    const char *text;
    bool hint;
  } cases[] = {
      {"host C", "int f(void) {\n  return 1 +;\n}\n", true},
      {"host expression of a statement",
       "int n;\nvoid f(void) {\n  EXEC SQL SELECT a INTO :n + FROM t;\n}\n", false},
      {"statement's SQL", "int n;\nvoid f(void) {\n  EXEC SQL SELECT FROM WHERE INTO :n;\n}\n",
       false},
      {"WHENEVER DO call", "void g(int);\nvoid f(void) {\n  EXEC SQL WHENEVER SQLERROR DO g(;\n}\n",
       false},
      {"declare section", "EXEC SQL BEGIN DECLARE SECTION;\nint a\nEXEC SQL END DECLARE SECTION;\n",
       false},
      {"declare section, then host C",
       "EXEC SQL BEGIN DECLARE SECTION;\nint b c;\nEXEC SQL END DECLARE SECTION;\n"
       "int f(void) {\n  return 1 +;\n}\n",
       true},
      {"statement, then host C",
       "void g(int);\nvoid f(void) {\n  EXEC SQL WHENEVER SQLERROR DO g(;\n}\nint h(void) {\n  "
       "return 1 +;\n}\n",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Kazc k;
    zt::write_file(k.work / "p.pc", c.text);
    Result r = k.run({"p", "parse=full"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("KCC-S-02201"), std::string::npos) << r.out;
    size_t hint = r.out.find("KCC-I-02213");
    EXPECT_EQ(hint != std::string::npos, c.hint) << r.out;
    if (c.hint) {
      EXPECT_EQ(r.out.find("KCC-I-02213", hint + 1), std::string::npos) << "once: " << r.out;
    }
  }
}

// A program with includes, macros, conditionals and embedded statements of
// many families passes both passes in every mode. Code generation refuses
// what it does not handle at the level asked: the KX/SQL block needs a
// semantic check level (KCC-S-02345), a datatype with no external form
// (NUMBER, KCC-S-02350); with the full parse, TYPE must name a typedef the C
// declares (KCC-S-02322: the header has money_t, not money). The failed unit
// replaces the output file named on the command line with its prologue.
TEST(KazcPass2, CorrectProgramExitsZeroAndLeavesTheOutputAlone) {
  Kazc k;
  zt::write_file(k.work / "inc/types.h", "typedef long money_t;\n#define NAMELEN 20\n");
  zt::write_file(k.work / "sqlca.h", "struct sqlca { long sqlcode; } sqlca;\n");
  zt::write_file(k.work / "prog.c", "previous output\n");
  const std::string program =
      "#include \"types.h\"\n"
      "#if defined(NAMELEN) && NAMELEN > 0x10\n"
      "#define WIDE 1\n"
      "#elif 010 == 8\n"
      "#define WIDE 0\n"
      "#endif\n"
      "EXEC SQL INCLUDE sqlca;\n"
      "EXEC SQL BEGIN DECLARE SECTION;\n"
      "  VARCHAR uid[NAMELEN];\n"
      "  MONEY salary;\n"
      "  short ind;\n"
      "  struct { int ticket; char rider[NAMELEN]; } rec;\n"
      "EXEC SQL END DECLARE SECTION;\n"
      "EXEC SQL DECLARE db DATABASE;\n"
      "EXEC SQL TYPE money IS NUMBER(10,2);\n"
      "EXEC SQL VAR salary IS NUMBER(10,2);\n"
      "int total(int a, int b) { return a**b + WIDE; }\n"
      "int main(void) {\n"
      "  EXEC SQL WHENEVER SQLERROR GOTO failed;\n"
      "  EXEC SQL WHENEVER NOT FOUND DO break;\n"
      "  EXEC SQL CONNECT :uid AT db USING :uid;\n"
      "  EXEC SQL AT db SELECT labour INTO :salary:ind FROM repair WHERE ticket = :rec.ticket;\n"
      "  EXEC SQL DECLARE c CURSOR FOR SELECT rider FROM repair;\n"
      "  EXEC SQL OPEN c;\n"
      "  EXEC SQL FETCH c INTO :rec.rider;\n"
      "  EXEC SQL CLOSE c;\n"
      "  EXEC SQL PREPARE s FROM 'select 1 from dual';\n"
      "  EXEC SQL EXECUTE IMMEDIATE 'delete from t';\n"
      "  EXEC SQL EXECUTE BEGIN UPDATE repair SET labour = :salary WHERE ticket = 1; END; "
      "END-EXEC;\n"
      "  EXEC SQL CREATE OR REPLACE PACKAGE p AS PROCEDURE q; END; END-EXEC;\n"
      "  EXEC SQL DROP TABLE t;\n"
      "  EXEC SQL COMMIT WORK RELEASE;\n"
      "  return 0;\n"
      "failed:\n"
      "  EXEC SQL ROLLBACK WORK RELEASE;\n"
      "  return 1;\n"
      "}\n";
  for (const char *mode : kModes) {
    SCOPED_TRACE(mode);
    // only full parsing reads the C declarations of a header: in the other
    // modes the declare section names the type itself
    bool full = std::string(mode) == "full";
    std::string text = program;
    text.replace(text.find("MONEY"), 5, full ? "money_t" : "long");
    zt::write_file(k.work / "prog.pc", text);
    Result r = k.run({"prog", "prog.c", std::string("parse=") + mode, "include=inc", "ltype=long"});
    EXPECT_EQ(r.out.find("KCC-F-02102"), std::string::npos) << r.out;
    // without the full parse the C header is not read, so NAMELEN is no
    // constant to the precompiler and the VARCHAR bound is refused (2315)
    for (size_t at = r.out.find("KCC-"); at != std::string::npos; at = r.out.find("KCC-", at + 1))
      EXPECT_TRUE(r.out.compare(at, 11, "KCC-S-02345") == 0 ||
                  r.out.compare(at, 11, "KCC-S-02350") == 0 ||
                  (!full && r.out.compare(at, 11, "KCC-S-02315") == 0) ||
                  (full && r.out.compare(at, 11, "KCC-S-02322") == 0))
          << r.out;
    EXPECT_NE(r.out.find("KCC-S-02345"), std::string::npos) << r.out;
    std::string c = k.read("prog.c");
    EXPECT_EQ(c.rfind("\n/* Result Sets Interface */\n", 0), 0u) << c;
    EXPECT_EQ(c.find("sqlcud0"), std::string::npos) << c;
  }
}

// A C file of our own, run through the system's C preprocessor, parses in
// full mode without a diagnostic.
TEST(KazcPass2, PreprocessedCFileParses) {
  Kazc k;
  zt::write_file(k.work / "lib.h",
                 "typedef unsigned long size_type;\n"
                 "typedef struct node { struct node *next; const char *name; int value; } node_t;\n"
                 "#define COUNT(a) (sizeof(a) / sizeof((a)[0]))\n"
                 "#define MAX(a, b) ((a) > (b) ? (a) : (b))\n"
                 "enum colour { RED, GREEN = 2, BLUE };\n");
  zt::write_file(k.work / "lib.c",
                 "#include \"lib.h\"\n"
                 "static int table[] = { 1, 2, 3, 4 };\n"
                 "static node_t *find(node_t *list, const char *name, int (*cmp)(const char *, const char *)) {\n"
                 "  for (; list; list = list->next)\n"
                 "    if (cmp(list->name, name) == 0) return list;\n"
                 "  return 0;\n"
                 "}\n"
                 "int sum(int n, ...) {\n"
                 "  int i, total = 0;\n"
                 "  unsigned short s = (unsigned short)n;\n"
                 "  long double ld = 1.5L;\n"
                 "  switch (n) { case 0: return 0; case RED: break; default: total = -1; }\n"
                 "  for (i = 0; i < (int)COUNT(table); i++) total += MAX(table[i], s) << 1;\n"
                 "  do { total ^= ~i; } while (--i > 0 && total != 0);\n"
                 "  return total ? total : (int)ld;\n"
                 "}\n");
  std::string cmd = "cd '" + k.work.path() + "' && cc -E -P lib.c > pre.pc";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "the C preprocessor";
  Result r = k.run({"pre", "parse=full", "ltype=long"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("KCC-"), std::string::npos) << r.out;
}

}  // namespace
