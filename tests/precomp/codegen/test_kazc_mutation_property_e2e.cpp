// A property over mutated programs: a valid program's embedded statements
// are edited at random (fixed seed, so a failure is repeatable) and each
// result goes through kazc in one of the parse modes; whenever kazc exits
// 0, gcc compiles the C it wrote. The host C is left as written, so a
// compile failure is kazc's own, never a mistake in the host program.
#include <gtest/gtest.h>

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
    "  EXEC SQL SELECT COUNT(*), MAX(sal) INTO :n, :d:ind FROM emp WHERE ename = 'O''Brien' AND deptno IN (10, 20);\n"
    "  EXEC SQL DECLARE c CURSOR FOR SELECT ename FROM emp WHERE sal > :d ORDER BY ename;\n"
    "  EXEC SQL OPEN c;\n"
    "  EXEC SQL FETCH c INTO :name:ind;\n"
    "  EXEC SQL CLOSE c;\n"
    "  EXEC SQL INSERT INTO emp (empno, ename, note) VALUES (:n, :v, 'a -- b /* c */ \"d\"');\n"
    "  EXEC SQL UPDATE emp SET sal = sal * 1.1 WHERE empno = :n;\n"
    "  EXEC SQL COMMIT WORK;\n"
    "  return n + name[0];\n"
    "failed:\n"
    "  return 1;\n"
    "}\n";

/* Texts inserted into a statement; none holds the ';' that would end it
** early and leave the rest to the host C. */
const char *const kPieces[] = {"(", ")", ",", ":", ":n", "'", "''", "\"", "/*", "*/", "--", "\n", "\r",
                               "\0", "??/", "??=", "#endif\n", "\n#if 1\n", "\\", "\\\n", "?", "*", "SELECT ",
                               "INTO ", "FROM ", "WHERE ", "AND ", "NULL", "1e9", "N'x'", "/*+ hint */", "\t"};

/* The ranges of the statements' own texts: after "EXEC SQL " up to the ';'.
** WHENEVER is left alone: its GOTO names a label of the host C, so editing
** it would edit the host program. */
std::vector<std::pair<size_t, size_t>> statement_ranges(const std::string &text) {
  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t at = 0; (at = text.find("EXEC SQL ", at)) != std::string::npos;) {
    size_t from = at + 9, end = text.find(";\n", from);
    if (text.compare(from, 5, "BEGIN") != 0 && text.compare(from, 3, "END") != 0 &&
        text.compare(from, 7, "INCLUDE") != 0 && text.compare(from, 8, "WHENEVER") != 0)
      ranges.emplace_back(from, end);
    at = end;
  }
  return ranges;
}

/* One to three edits inside one statement: a deletion, an insertion of a
** piece or a character replaced by a random one other than ';'. */
std::string mutate(std::mt19937 &rng, std::string text) {
  auto ranges = statement_ranges(text);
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

TEST(KazcMutationProperty, ExitZeroMeansTheCCompiles) {
  std::mt19937 rng(20261215);
  const char *const modes[] = {"parse=none", "parse=partial", "parse=full"};
  Home k;
  int accepted = 0;
  for (int i = 0; i < 60; i++) {
    std::string program = mutate(rng, kProgram);
    const char *mode = modes[i % 3];
    SCOPED_TRACE("mutation " + std::to_string(i) + ", " + mode + ":\n" + program);
    zt::write_file(k.work / "p.pc", program);
    std::remove((k.work / "p.c").c_str());
    std::vector<std::string> args{"iname=p.pc", "code=ansi_c", mode};
    kzt::Result r = k.run(args);
    if (r.status != 0) {
      EXPECT_EQ(r.status, 3) << r.out;
      EXPECT_NE(r.out.find("KCC-"), std::string::npos) << r.out;
      continue;
    }
    accepted++;
    kzt::Result cc = shell("cd " + k.work.path() + " && gcc -std=c99 -w -fsyntax-only p.c");
    EXPECT_EQ(cc.status, 0) << cc.out << "\n---\n" << k.read("p.c");
  }
  RecordProperty("accepted", accepted);
}

}  // namespace
