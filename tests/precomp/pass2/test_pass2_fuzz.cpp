// Mutated programs through both passes: whatever the input, the passes end
// with a parse status and no crash, hang or sanitizer report. The mutations
// come from a fixed seed, so a failure is repeatable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "pass2_harness.h"

namespace {

// Every mutant starts from this one program, so a construct absent here is reached only if an edit
// happens to build it. N is 4, so the N > 2 test holds and the typedef belongs to the unmutated
// program.
const char kSeed[] =
    "#define N 4\n#define SQ(a) ((a) * (a))\n"
    "#if defined(N) && N > 2\ntypedef struct { short len; char arr[20]; } vc;\n#endif\n"
    "EXEC SQL BEGIN DECLARE SECTION;\nVARCHAR uid[20];\nint clerk; short ind;\n"
    "EXEC SQL END DECLARE SECTION;\nEXEC SQL TYPE money IS NUMBER(10,2);\n"
    "int f(int a, int *b) { return a**b + SQ(N); }\n"
    "int main(void) {\n  EXEC SQL WHENEVER SQLERROR GOTO fail;\n"
    "  EXEC SQL CONNECT :uid AT db USING :uid;\n"
    "  EXEC SQL SELECT a INTO :clerk:ind FROM t WHERE b = :clerk AND c IN (SELECT d FROM u);\n"
    "  EXEC SQL EXECUTE BEGIN x := :clerk; END; END-EXEC;\n"
    "  EXEC SQL CREATE OR REPLACE PACKAGE p AS PROCEDURE q; END; END-EXEC;\n"
    "  EXEC ZULMAR IFDEF N;\n  EXEC ZULMAR ELSE;\n  EXEC ZULMAR ENDIF;\n"
    "  for (;;) { if (clerk) break; else continue; }\n  return 0;\nfail:\n  return 1;\n}\n";

// Mostly openers, closers and directives, so that one insertion can unbalance a nesting, a quote
// or a conditional.
const char *const kPieces[] = {"(", ")", "{", "}", ";", ":", ",", "#if 1\n", "#endif\n", "#define ",
                               "EXEC SQL ", "END-EXEC", "**", "--", "'", "\"", "/*", "*/", "\n",
                               "SELECT ", "INTO ", ":x", "#elif ", "defined", "\\\n", "##", "#"};

// Applies one to four random edits to its own copy of the text. The generator is shared by all
// rounds, so adding or reordering a draw changes every later program of a series.
std::string mutate(std::mt19937 &rng, std::string text) {
  int edits = 1 + static_cast<int>(rng() % 4);
  // An erase can empty the text; stopping then keeps the modulo by size() from dividing by zero.
  for (int e = 0; e < edits && !text.empty(); e++) {
    size_t at = rng() % text.size();
    size_t len = 1 + rng() % 12;
    switch (rng() % 4) {
      // A length past the end is cut short: at 8 of 10 characters, a len of 12 removes two.
      case 0: text.erase(at, len); break;
      case 1: text.insert(at, kPieces[rng() % std::size(kPieces)]); break;
      case 2: text.insert(at, text.substr(rng() % text.size(), len)); break;
      // Any 7-bit code may land here, NUL and control characters included.
      default: text[at] = static_cast<char>(rng() % 128); break;
    }
  }
  return text;
}

TEST(Pass2Fuzz, MutatedProgramsNeverCrash) {
  // ZULMAR_FUZZ_ROUNDS and ZULMAR_FUZZ_SEED run longer or other series by hand
  const char *rounds_env = std::getenv("ZULMAR_FUZZ_ROUNDS");
  const char *seed_env = std::getenv("ZULMAR_FUZZ_SEED");
  // Text that is not a number gives 0, and then no round runs.
  int rounds = rounds_env ? std::atoi(rounds_env) : 400;
  std::mt19937 rng(seed_env ? static_cast<unsigned>(std::atoi(seed_env)) : 20261214u);
  int clean = 0;
  for (int round = 0; round < rounds; round++) {
    std::string program = mutate(rng, kSeed);
    for (const char *mode : {"parse=full", "parse=partial"}) {
      // A fresh context for each mode, so nothing carries over from the previous parse.
      p2::Pass2 t({mode});
      TreeNode *root = t.run(program);
      if (root && t.main.status == 0) clean++;
    }
  }
  // The count is informative only; no number of clean parses is required.
  SUCCEED() << clean << " mutated programs still parsed cleanly";
}

}  // namespace
