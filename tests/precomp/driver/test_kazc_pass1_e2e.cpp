// Pass 1 of kazc as a real process: preprocessor diagnostics at their lines
// and columns on the console and in the listing, the failed pass and its
// F 2102, clean inputs of several files with macros and embedded
// statements, a parse that overflows the parser's stack, and a missing
// catalogue of the preprocessor grammar. Every run also asks the leak
// checker of a sanitized build to fail a run that leaks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kazc_runner.h"

namespace {

using kzt::Kazc;
using kzt::Result;

/* One expected diagnostic: code ("S2021"), line and column. */
struct Expected {
  std::string code;
  unsigned line, column;
};

/* "KCC-S-02021" of "S2021". */
std::string full_code(const std::string &code) { return "KCC-" + code.substr(0, 1) + "-0" + code.substr(1); }

/* The numbered listing line of input line n, as write_listing starts it. */
std::string numbered(unsigned n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%5u %5u        ", n, n);
  return buf;
}

/* The part of a long listing that follows input line n up to the next numbered line. */
std::string after_line(const std::string &listing, unsigned n) {
  size_t at = listing.find("\n" + numbered(n));
  if (at == std::string::npos && listing.rfind(numbered(n), 0) == 0) at = 0;
  if (at == std::string::npos) return "";
  size_t from = listing.find('\n', at + 1);
  size_t to = listing.find("\n" + numbered(n + 1), from);
  return listing.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Each kind of broken input is reported once, at the line and column where
// the broken piece begins: on the console with the echoed source line and
// its marker, and in the listing under that line (or, past the last line,
// under its own heading). An error fails pass 1 with F 2102; the run fails.
TEST(KazcPass1, PreprocessorDiagnosticsAtTheirPositions) {
  struct Case {
    const char *name;
    std::string parse;
    std::string text;
    std::vector<Expected> expected;
  } cases[] = {
      // a string cut off by its line end; the statement on the next line is still found
      {"string", "none", "int a;\nchar *s = \"abc;\nEXEC SQL SELECT N'x' INTO :a FROM t;\n",
       {{"S2021", 2, 11}, {"S2025", 3, 17}}},
      {"literal", "full", "EXEC SQL SELECT 'abc", {{"S2022", 1, 1}, {"S2010", 1, 17}}},
      {"comment", "partial", "int a;\n  /* never closed\nint b;\n", {{"S2018", 2, 3}}},
      {"statement", "partial", "int a;\n  EXEC SQL SELECT x\n  INTO :y FROM t\n", {{"S2022", 2, 3}}},
      {"national", "full", "EXEC SQL SELECT N'x' INTO :a FROM t;\n", {{"S2025", 1, 17}}},
      {"block", "partial", "EXEC SQL EXECUTE BEGIN\n  x := N'a';\nEND;\nEND-EXEC;\n", {{"S2024", 2, 8}}},
      {"undef", "partial", "int a;\n#undef\nint b;\n", {{"S2014", 2, 7}}},
      {"macro", "partial", "int a;\n#define F(a, b a + b\nint b;\n", {{"S2014", 2, 16}}},
      {"endif", "partial", "#if X\nint a;\n", {{"S2014", 3, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Kazc k;
    std::string file = std::string(c.name) + ".pc";
    zt::write_file(k.work / file, c.text);
    Result r = k.run({c.name, "parse=" + c.parse, "ltype=long"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("(1) KCC-F-02102, Syntax errors in \"" + file + "\"; no code generated\n"),
              std::string::npos)
        << r.out;
    std::string listing = k.read(std::string(c.name) + ".lis");
    EXPECT_NE(listing.find("(1) KCC-F-02102, "), std::string::npos) << listing;
    unsigned last_line = 0;
    for (char ch : c.text) last_line += ch == '\n';
    if (c.text.back() != '\n') last_line++;
    for (const Expected &e : c.expected) {
      SCOPED_TRACE(e.code);
      std::string where = "at line " + std::to_string(e.line) + ", column " + std::to_string(e.column) +
                          ", file " + file;
      std::string heading = e.code == "S2014" ? "Syntax error " + where + "\n" : "Error " + where + ":\n";
      size_t h = r.out.find(heading);
      ASSERT_NE(h, std::string::npos) << r.out;
      std::string code = full_code(e.code);
      EXPECT_NE(r.out.find(code, h), std::string::npos) << r.out;
      if (e.line > last_line) {
        EXPECT_NE(listing.find("Line " + std::to_string(e.line) + ":\n(1) " + code + ", "), std::string::npos)
            << listing;
        continue;
      }
      std::string marker = std::string(e.column - 1, '.') + "1\n";
      if (c.expected.size() == 1) {
        // console: the source line, then the marker under the column
        size_t line_end = r.out.find('\n', h + heading.size());
        EXPECT_EQ(r.out.compare(line_end + 1, marker.size(), marker), 0) << r.out;
        EXPECT_NE(after_line(listing, e.line).find(std::string(19, ' ') + marker + "(1) " + code + ", "),
                  std::string::npos)
            << listing;
      } else {
        EXPECT_NE(after_line(listing, e.line).find(code), std::string::npos) << listing;
      }
    }
  }
}

// A stray run longer than 127 characters is a warning: pass 1 goes on and
// succeeds (no F 2102), but the run still fails because a diagnostic stands.
TEST(KazcPass1, WarningsAloneFailTheRunButNotThePass) {
  Kazc k;
  // inside a conditional that pass 2 leaves out, so only pass 1 reads the run
  zt::write_file(k.work / "stray.pc", "#if 0\nx " + std::string(129, '`') + "\n#endif\nint x;\n");
  Result r = k.run({"stray", "parse=full", "ltype=short"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.out.find("KCC-F-02102"), std::string::npos) << r.out;
  EXPECT_EQ(k.read("stray.lis"),
            "Line 2:\n(1) KCC-W-02011, Run of unrecognized characters longer than 127 characters\n\n")
      << "one warning for the line, however many characters are cut off";
}

// A clean input of several files (the headers it names are read by pass 2,
// pass 1 records the includes) with definitions,
// conditionals, a declare section, embedded statements in any case, a
// KX/SQL block and EXEC ZULMAR directives passes in each parse mode and
// leaves a listing without diagnostics of the passes.
TEST(KazcPass1, CleanInputOfSeveralFilesExitsZero) {
  Kazc k;
  zt::write_file(k.work / "inc/defs.h", "#define LIMIT 10\ntypedef int count_t;\n");
  zt::write_file(k.work / "inc/repair.h",
                 "EXEC SQL BEGIN DECLARE SECTION;\nint ticket;\nEXEC SQL END DECLARE SECTION;\n");
  // the headers pass 2 reads in place of the system's
  zt::write_file(k.work / "inc/stdio.h", "typedef struct file FILE;\nextern FILE *stderr;\nint puts(const char *s);\n"
                                         "int fputs(const char *s, FILE *f);\n");
  zt::write_file(k.work / "inc/sqlca.h", "struct sqlca { long sqlcode; } sqlca;\n");
  const std::string program =
      "#include <stdio.h>\n"
      "#include \"defs.h\"\n"
      "#define MAX(a, b) ((a) > (b) ? (a) : (b))\n"
      "#define STR(x) #x\n"
      "#define CAT(a, b) a ## b\n"
      "#ifdef DEBUG\n"
      "# define TRACE(m) puts(m)\n"
      "#elif defined(VERBOSE) && LIMIT > 5\n"
      "# define TRACE(m) fputs(m, stderr)\n"
      "#else\n"
      "# define TRACE(m)\n"
      "#endif\n"
      "EXEC SQL INCLUDE SQLCA;\n"
      "exec sql include repair;\n"
      "EXEC SQL BEGIN DECLARE SECTION;\n"
      "  VARCHAR name[20];\n"
      "  int total; /* a comment, EXEC SQL inside it is no statement */\n"
      "EXEC SQL END DECLARE SECTION;\n"
      "int main(void) {\n"
      "  const char *s = \"it's \\\"quoted\\\"\";\n"
      "  EXEC SQL WHENEVER SQLERROR GOTO failed;\n"
      "  EXEC SQL SELECT rider, labour INTO :name, :total FROM repair WHERE ticket = :ticket;\n"
      "  exec sql update repair set labour = labour * 1.1 where ticket = 7;\n"
      "  EXEC SQL EXECUTE\n"
      "    BEGIN\n"
      "      UPDATE repair SET labour = labour + 1; -- inside the block\n"
      "      COMMIT;\n"
      "    END;\n"
      "  END-EXEC;\n"
      "  EXEC ZULMAR IFDEF DEBUG;\n"
      "  EXEC ZULMAR ENDIF;\n"
      "  TRACE(STR(done));\n"
      "  return MAX(total, LIMIT);\n"
      "failed:\n"
      "  EXEC SQL ROLLBACK WORK RELEASE;\n"
      "  return 1;\n"
      "}\n";
  zt::write_file(k.work / "prog.pc", program);
  for (const char *parse : {"none", "partial", "full"}) {
    SCOPED_TRACE(parse);
    Result r = k.run({"prog", std::string("parse=") + parse, "include=inc", "define=DEBUG", "ltype=long"});
    // both passes are clean; code generation refuses the KX/SQL block, as
    // blocks need a semantic check level (KCC-S-02345), and nothing else
    for (size_t at = r.out.find("KCC-"); at != std::string::npos; at = r.out.find("KCC-", at + 1))
      EXPECT_EQ(r.out.compare(at, 11, "KCC-S-02345"), 0) << r.out;
    std::string listing = k.read("prog.lis");
    for (size_t at = listing.find("KCC-"); at != std::string::npos; at = listing.find("KCC-", at + 1))
      EXPECT_EQ(listing.compare(at, 11, "KCC-S-02345"), 0) << listing;
    EXPECT_NE(listing.find(numbered(37) + "}\n"), std::string::npos) << listing;
  }
}

// Conditionals nested deeper than the parser's stack holds end the parse
// with a reported overflow: S 2014 at the directive that overflowed, F 2102,
// exit 3, never a crash.
TEST(KazcPass1, ParserStackOverflowIsReported) {
  Kazc k;
  std::string text;
  for (int i = 0; i < 150; i++) text += "#ifdef A" + std::to_string(i) + "\n";
  text += "int x;\n";
  for (int i = 0; i < 150; i++) text += "#endif\n";
  zt::write_file(k.work / "deep.pc", text);
  Result r = k.run({"deep", "parse=partial"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("KCC-S-02014, Parser stack overflow"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(1) KCC-F-02102, "), std::string::npos) << r.out;
}

// Without the preprocessor grammar's catalogue the input is not parsed,
// and that is reported (S 2026, F 2102) instead of passing for an empty file.
TEST(KazcPass1, MissingGrammarCatalogueFailsThePass) {
  Kazc k;
  zt::TempDir messages;
  std::filesystem::copy(kzt::source_messages(), messages.path(), std::filesystem::copy_options::recursive);
  std::filesystem::remove(messages / "kaz22/kgpus.msg");
  k.env["ZULMAR_MESSAGES"] = messages.path();
  zt::write_file(k.work / "prog.pc", "int a;\nEXEC SQL COMMIT;\n");
  Result r = k.run({"prog", "ltype=short"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("(1) KCC-S-02026, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(1) KCC-F-02102, "), std::string::npos) << r.out;
  EXPECT_NE(k.read("prog.lis").find("KCC-S-02026"), std::string::npos);
}

}  // namespace

namespace {

// Pass-1 diagnostics far down and far out in a file come out of kazc at their
// own line and column: past line 65,535 and past column 255, on the console
// (with the code) and in the listing (with the marker).
TEST(KazcPass1, DiagnosticsPastSixteenBitLinesAndColumns) {
  Kazc k;
  std::string text;
  for (int i = 1; i < 70001; i++) text += "int v" + std::to_string(i) + ";\n";
  text += std::string(299, ' ') + "char *s = \"abc;\n";
  zt::write_file(k.work / "far.pc", text);
  Result r = k.run({"far", "parse=full", "ltype=long"});
  EXPECT_EQ(r.status, 3);
  std::string marker = std::string(309, '.') + "1";
  EXPECT_NE(r.out.find(marker + "\n(1) KCC-S-02021, "), std::string::npos) << r.out.substr(0, 2000);
  std::string listing = k.read("far.lis");
  size_t line = listing.find("\n70001 70001        ");
  ASSERT_NE(line, std::string::npos);
  EXPECT_NE(listing.find("\n" + std::string(19, ' ') + marker + "\n(1) KCC-S-02021, ", line), std::string::npos)
      << "the marker under the (wrapped) line";
}

// A long line of characters no token can use is reported once per line, and
// the console shows the line cut short, not once per extra character.
TEST(KazcPass1, LongStrayRunsWarnOncePerLine) {
  Kazc k;
  std::string line = std::string(20000, '`') + "\n";
  zt::write_file(k.work / "runs.pc", line + "int a;\n" + line);
  Result r = k.run({"runs", "parse=full", "ltype=long"});
  EXPECT_EQ(r.status, 3);
  size_t warnings = 0;
  for (size_t at = 0; (at = r.out.find("KCC-W-02011", at)) != std::string::npos; at++) warnings++;
  EXPECT_EQ(warnings, 2u) << "one per line";
  EXPECT_LT(r.out.size(), 20000u) << "the echoed lines are cut";
}

// A NUL byte in the source is reported where it stands (the text after it
// would be copied through unread) and does not join lines in the listing.
TEST(KazcPass1, NulByteReportedAndKeepsListingLinesApart) {
  Kazc k;
  zt::write_file(k.work / "nul.pc", std::string("int a;\nint b;") + '\0' + "\nint c;\n");
  Result r = k.run({"nul", "parse=full", "ltype=long"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("Error at line 2, column 7, file nul.pc:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KCC-S-02028"), std::string::npos) << r.out;
  std::string listing = k.read("nul.lis");
  size_t two = listing.find("    2     2        int b; \n");
  ASSERT_NE(two, std::string::npos) << listing;
  EXPECT_NE(listing.find("    3     3        int c;\n", two), std::string::npos) << listing;
}

// The input is read in large blocks: a token cut by a block boundary (a
// string whose quote ends one block and whose byte past 127 starts the next,
// an EXEC split in two) is scanned whole and reported at its own line and
// column, and a NUL that starts a block is reported there as anywhere else.
TEST(KazcPass1, TokensAcrossReadBlocks) {
  /* 1023 comment lines of 64 bytes: line 1024 starts 64 bytes before the
  ** first boundary (65,536 bytes) */
  std::string padding;
  for (int i = 0; i < 1023; i++) padding += "/*" + std::string(59, 'x') + "*/\n";
  struct Case {
    const char *name;
    std::string parse;
    std::string line1024;  /* from offset 65,472 */
    int status;
    Expected expected;     /* code empty: none */
  } cases[] = {
      {"quote", "full", "char *s =" + std::string(54, ' ') + "\"\xe9" "abc;\nint b;\n", 3, {"S2021", 1024, 64}},
      {"exec", "partial", std::string(62, ' ') + "EXEC SQL SELECT x\n  INTO :y FROM t\n", 3, {"S2022", 1024, 63}},
      {"nul", "full", "int a;" + std::string(57, ' ') + "\n" + std::string(1, '\0') + "char *s = \"abc;\n", 3, {"S2028", 1025, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Kazc k;
    std::string file = std::string(c.name) + ".pc";
    zt::write_file(k.work / file, padding + c.line1024);
    Result r = k.run({c.name, "parse=" + c.parse});
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.expected.code.empty()) {
      EXPECT_EQ(r.out.find("KCC-"), std::string::npos) << r.out;
      continue;
    }
    std::string heading = "Error at line " + std::to_string(c.expected.line) + ", column " +
                          std::to_string(c.expected.column) + ", file " + file + ":\n";
    size_t h = r.out.find(heading);
    ASSERT_NE(h, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(full_code(c.expected.code), h), std::string::npos) << r.out;
  }
}

}  // namespace
