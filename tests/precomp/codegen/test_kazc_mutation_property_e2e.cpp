// A property over mutated programs: a valid program's embedded statements
// are edited at random (fixed seed, so a failure is repeatable) and each
// result goes through kazc in one of the parse modes; whenever kazc exits
// 0, gcc compiles the C it wrote. The host C is left as written, so a
// compile failure is kazc's own, never a mistake in the host program. A
// second program holds EXEC ZULMAR directives, a database name, a cursor
// variable and a function with a parameter: its directives are edited and
// left out one by one, and each of its statements is moved out of main.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codegen_harness.h"

namespace {

const char kProgram[] =
    "EXEC SQL INCLUDE sqlca;\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  int n; short ind; char name[20]; VARCHAR v[30]; double d;\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "int main(void) {\n"
    "  EXEC SQL WHENEVER SQLERROR GOTO failed;\n"
    "  EXEC SQL SELECT COUNT(*), MAX(labour) INTO :n, :d:ind FROM repair WHERE rider = 'O''Brien' "
    "AND "
    "bay_id IN (10, 20);\n"
    "  EXEC SQL DECLARE c CURSOR FOR SELECT rider FROM repair WHERE labour > :d ORDER BY rider;\n"
    "  EXEC SQL OPEN c;\n"
    "  EXEC SQL FETCH c INTO :name:ind;\n"
    "  EXEC SQL CLOSE c;\n"
    "  EXEC SQL INSERT INTO repair (ticket, rider, note) VALUES (:n, :v, 'a -- b /* c */ \"d\"');\n"
    "  EXEC SQL UPDATE repair SET labour = labour * 1.1 WHERE ticket = :n;\n"
    "  EXEC SQL COMMIT WORK;\n"
    "  return n + name[0];\n"
    "failed:\n"
    "  return 1;\n"
    "}\n";

/* Texts inserted into a statement; none holds the ';' that would end it
** early and leave the rest to the host C. */
const char *const kPieces[] = {"(",           ")",      ",",      ":",    ":n",       "'",
                               "''",          "\"",     "/*",     "*/",   "--",       "\n",
                               "\r",          "\0",     "?\?/",   "?\?=", "#endif\n", "\n#if 1\n",
                               "\\",          "\\\n",   "?",      "*",    "SELECT ",  "INTO ",
                               "FROM ",       "WHERE ", "AND ",   "NULL", "1e9",      "N'x'",
                               "/*+ hint */", "\t",     "#",      "]",    "AT db ",   "AT :name ",
                               "ELSE ",       "ENDIF ", "IFDEF ", "SQL ", ":cv"};

/* The ranges of the statements' own texts: after "EXEC SQL " (and with
** directives after "EXEC ZULMAR ") up to the ';'. WHENEVER is left alone:
** its GOTO names a label of the host C, so editing it would edit the host
** program. */
std::vector<std::pair<size_t, size_t>> statement_ranges(const std::string &text,
                                                        bool directives = false) {
  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t at = 0; (at = text.find("EXEC ", at)) != std::string::npos;) {
    size_t end = text.find(";\n", at);
    size_t from = text.compare(at, 9, "EXEC SQL ") == 0 ? at + 9 : at + 12;
    bool sql = from == at + 9;
    if ((sql || (directives && text.compare(at, 12, "EXEC ZULMAR ") == 0)) &&
        text.compare(from, 5, "BEGIN") != 0 && text.compare(from, 3, "END") != 0 &&
        text.compare(from, 7, "INCLUDE") != 0 && text.compare(from, 8, "WHENEVER") != 0)
      ranges.emplace_back(from, end);
    at = end;
  }
  return ranges;
}

/* One to three edits inside one statement: a deletion, an insertion of a
** piece or a character replaced by a random one other than ';'. */
std::string mutate(std::mt19937 &rng, std::string text, bool directives = false) {
  auto ranges = statement_ranges(text, directives);
  auto [from, end] = ranges[rng() % ranges.size()];
  int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits && end > from; e++) {
    size_t at = from + rng() % (end - from);
    switch (rng() % 3) {
      case 0: {
        size_t len = std::min<size_t>(1 + rng() % 8, end - at);
        text.erase(at, len);
        end -= len;
        break;
      }
      case 1: {
        const char *piece = kPieces[rng() % std::size(kPieces)];
        std::string p = *piece ? std::string(piece) : std::string(1, '\0');
        text.insert(at, p);
        end += p.size();
        break;
      }
      default: {
        char ch = static_cast<char>(1 + rng() % 127);
        text[at] = ch == ';' ? ':' : ch;
        break;
      }
    }
  }
  return text;
}

const char *const kModes[] = {"parse=none", "parse=partial", "parse=full"};

/* Runs kazc over program in mode: a refusal is status 3 with a diagnostic,
** an acceptance a C file that gcc compiles. Returns whether kazc accepted. */
bool exit_zero_means_the_c_compiles(Home &k, const std::string &program, const char *mode) {
  zt::write_file(k.work / "p.pc", program);
  std::remove((k.work / "p.c").c_str());
  kzt::Result r = k.run({"iname=p.pc", "code=ansi_c", mode});
  if (r.status != 0) {
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("KCC-"), std::string::npos) << r.out;
    return false;
  }
  kzt::Result cc = shell("cd " + k.work.path() + " && gcc -std=c99 -w -fsyntax-only p.c");
  EXPECT_EQ(cc.status, 0) << cc.out << "\n---\n" << k.read("p.c");
  return true;
}

TEST(KazcMutationProperty, ExitZeroMeansTheCCompiles) {
  std::mt19937 rng(20261215);
  Home k;
  int accepted = 0;
  for (int i = 0; i < 60; i++) {
    std::string program = mutate(rng, kProgram);
    const char *mode = kModes[i % 3];
    SCOPED_TRACE("mutation " + std::to_string(i) + ", " + mode + ":\n" + program);
    accepted += exit_zero_means_the_c_compiles(k, program, mode);
  }
  RecordProperty("accepted", accepted);
}

const char kDirectiveProgram[] =
    "EXEC SQL INCLUDE sqlca;\n"
    "EXEC ZULMAR DEFINE WITH_COUNT;\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  int n; char name[20]; sql_cursor cv;\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "EXEC SQL DECLARE db DATABASE;\n"
    "EXEC SQL DECLARE c CURSOR FOR SELECT rider FROM repair WHERE labour > :n;\n"
    "static int twice(int k);\n"
    "static int twice(int k) { return 2 * k; }\n"
    "int main(void) {\n"
    "  EXEC ZULMAR OPTION (maxliteral=512);\n"
    "  EXEC ZULMAR IFDEF WITH_COUNT;\n"
    "  EXEC SQL SELECT COUNT(*) INTO :n FROM repair;\n"
    "  EXEC ZULMAR ELSE;\n"
    "  EXEC SQL SELECT 0 INTO :n FROM repair;\n"
    "  EXEC ZULMAR ENDIF;\n"
    "  EXEC SQL ALLOCATE :cv;\n"
    "  EXEC SQL OPEN c;\n"
    "  EXEC SQL FETCH c INTO :name;\n"
    "  EXEC SQL CLOSE c;\n"
    "  EXEC SQL AT db COMMIT;\n"
    "  EXEC SQL COMMIT WORK;\n"
    "  return twice(n) + name[0];\n"
    "}\n";

/* The lines of text, each with its line end. */
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at + 1));
    at = end + 1;
  }
  return lines;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l;
  return text;
}

/* A program and the mode it is run in. */
struct Variant {
  std::string program;
  const char *mode;
};

/* The embedded lines of the directive program (all but the INCLUDE of
** the program's own sqlca): their positions. */
std::vector<size_t> embedded_lines(const std::vector<std::string> &lines) {
  std::vector<size_t> out;
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i].find("EXEC ") != std::string::npos &&
        lines[i].find("INCLUDE") == std::string::npos)
      out.push_back(i);
  return out;
}

/* Runs every variant; the count kazc accepted becomes a property of the test. */
void expect_each_variant(const std::vector<Variant> &variants) {
  Home k;
  ASSERT_TRUE(exit_zero_means_the_c_compiles(k, kDirectiveProgram, "parse=full"));
  int accepted = 0;
  for (size_t i = 0; i < variants.size(); i++) {
    SCOPED_TRACE("edit " + std::to_string(i) + ", " + variants[i].mode + ":\n" +
                 variants[i].program);
    accepted += exit_zero_means_the_c_compiles(k, variants[i].program, variants[i].mode);
  }
  ::testing::Test::RecordProperty("accepted", accepted);
}

// Each directive and declare-section line left out (an ELSE or ENDIF
// without its IFDEF, a section without its END...), in every mode; the
// function's parameter in a declare section; random edits of directives and
// statements.
TEST(KazcMutationProperty, ExitZeroMeansTheCCompilesAfterDirectiveEdits) {
  std::vector<Variant> variants;
  const std::vector<std::string> lines = lines_of(kDirectiveProgram);
  for (size_t i : embedded_lines(lines)) {
    if (lines[i].find("ZULMAR") == std::string::npos &&
        lines[i].find("DECLARE SECTION") == std::string::npos)
      continue;
    std::vector<std::string> rest = lines;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    for (const char *mode : kModes) variants.push_back({joined(rest), mode});
  }
  std::string sectioned = kDirectiveProgram;
  const char definition[] = "static int twice(int k) {";
  sectioned.replace(
      sectioned.find(definition), std::strlen(definition),
      "static int twice(EXEC SQL BEGIN DECLARE SECTION; int k EXEC SQL END DECLARE SECTION;) {");
  for (const char *mode : kModes) variants.push_back({sectioned, mode});
  std::mt19937 rng(20270115);
  for (int i = 0; i < 30; i++)
    variants.push_back({mutate(rng, kDirectiveProgram, true), kModes[i % 3]});
  expect_each_variant(variants);
}

// Each embedded statement and directive moved out of main: after it, and
// among the parameters of the function's declaration and of its
// definition. With parse=full only: the other modes do not read the C, so
// they cannot know where a statement stands.
TEST(KazcMutationProperty, ExitZeroMeansTheCCompilesAfterPlacementEdits) {
  std::vector<Variant> variants;
  const std::vector<std::string> lines = lines_of(kDirectiveProgram);
  for (size_t i : embedded_lines(lines)) {
    std::vector<std::string> rest = lines;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    std::string statement = lines[i].substr(lines[i].find("EXEC "));
    statement.pop_back();
    variants.push_back({joined(rest) + statement + "\n", "parse=full"});
    for (const char *head : {"static int twice(int k);", "static int twice(int k) {"}) {
      std::string moved = joined(rest);
      moved.insert(moved.find(head) + std::strlen("static int twice("), statement + ", ");
      variants.push_back({moved, "parse=full"});
    }
  }
  expect_each_variant(variants);
}

}  // namespace
