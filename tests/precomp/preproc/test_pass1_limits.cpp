// Pass 1 at the edges of its fixed buffers: words, numbers, literals, hints,
// stray runs and file names far longer than any buffer, look-ahead that
// pushes back many characters, compound words that never complete, and a
// long stream of such pieces in every parse mode. Every text must parse to
// its end with its errors reported, never overrun a buffer (the sanitizers
// watch) nor end the process.
#include <gtest/gtest.h>

#include <random>

#include "pass1_harness.h"

using p1::Pass1;

namespace {

/*
** Parses text; true when the parse came to an end: clean with a tree, or
** with errors that set the context's status (the actions stop at the first
** syntax error, so such a file may have no tree).
*/
bool parses(Pass1 &p, const std::string &text) {
  testing::internal::CaptureStdout();
  TreeNode *root = p.parse(text);
  testing::internal::GetCapturedStdout();
  if (p.status == PARSE_CLEAN) return root != nullptr;
  return p.status == PARSE_ERRORS && p.ctx.status != 0;
}

/* Whether the context's status agrees with the diagnostics: set exactly when one is not a warning. */
bool status_agrees(Pass1 &p) {
  bool error = false;
  for (const std::string &d : p.diagnostics()) error = error || d[0] != 'W';
  return (p.ctx.status != 0) == error;
}

const char *const kModes[] = {"parse=none", "parse=partial", "parse=full"};

}  // namespace

TEST(Pass1Limits, PiecesLongerThanEveryBuffer) {
  const std::string dashes = "a" + std::string(100, '-') + "b";
  const std::string cases[] = {
      std::string(300, 'w') + "\n",  // one identifier of 300 characters
      "x" + std::string(62, 'y') + "-" + std::string(62, 'z') +
          "\n",                            // the minus sign at the word's end
      "a-" + std::string(61, 'b') + "\n",  // 62 characters pushed back after a minus sign
      dashes + " " + dashes + "\n",
      std::string(2000, '7') + " 1e" + std::string(500, '5') + " 0x" + std::string(300, 'f') + "\n",
      "\"" + std::string(10000, 's') + "\"\n",
      "'" + std::string(10000, 'q') + "'\n",
      "EXEC SQL SELECT /*+ " + std::string(3000, 'h') + " */ x FROM t;\n",
      "EXEC SQL SELECT x --+" + std::string(3000, 'h') + "\n FROM t;\n",
      "x " + std::string(300, '`') + "\n",
      "#include <" + std::string(5000, 'f') + ".h>\n",
      "#include <" + std::string(300, '-') + "/" + std::string(300, '.') + ">\n",
      "EXEC SQL INCLUDE " + std::string(200, 'i') + "-" + std::string(200, 'j') + ";\n",
      "#define " + std::string(500, 'm') + "(" + std::string(500, 'p') + ") " +
          std::string(500, 'b') + "\n",
      std::string(500, '?') + "?\?=?\?(?\?)?\?<?\?>\n",
      std::string(400, '\\') + "\n" + std::string(200, '.') + "\n",
      "EXEC EXEC EXEC SQL SQL EXEC SQL EXEC SQL BEGIN EXEC ZULMAR EXEC ZULMAR ELSE EXEC\n",
      "EXEC\n",
      "EXEC SQL",
      "EXEC SQL EXECUTE",
      "EXEC SQL CREATE OR OR OR REPLACE REPLACE PACKAGE p AS END; END-EXEC;\n",
      std::string(600, '(') + std::string(600, ')') + "\n",
  };
  for (const char *mode : kModes) {
    for (const std::string &text : cases) {
      SCOPED_TRACE(std::string(mode) + ": " + text.substr(0, 40));
      Pass1 p({mode});
      EXPECT_TRUE(parses(p, text));
      EXPECT_TRUE(status_agrees(p));
      EXPECT_LE(p.ctx.pushed_count, PREPROC_PUSHBACK);
    }
  }
}

// A long stream of tricky pieces in random order: the parse always ends,
// and every error it meets is reported.
TEST(Pass1Limits, RandomPiecesAlwaysParseToTheirEnd) {
  const char *const pieces[] = {
      "EXEC",
      "SQL",
      "exec sql",
      "EXEC SQL BEGIN DECLARE SECTION;",
      "EXEC SQL END DECLARE SECTION;",
      "EXEC SQL EXECUTE BEGIN",
      "END-EXEC",
      "END;",
      "EXEC ZULMAR",
      "ELSE",
      "ENDIF",
      "CREATE",
      "PACKAGE",
      "INCLUDE",
      ";",
      "\n",
      "\n#",
      "#define",
      "#undef",
      "#if",
      "#ifdef",
      "#elif",
      "#else",
      "#endif",
      "#include",
      "#line",
      "#pragma",
      "#error",
      "<",
      ">",
      "\"",
      "'",
      "N'",
      "L\"",
      "/*",
      "*/",
      "//",
      "--",
      "--+",
      "/*+",
      "\\",
      "\\\n",
      "?\?",
      "?\?=",
      "##",
      "#",
      "(",
      ")",
      ",",
      "...",
      "..",
      ".5",
      "1e+",
      "0x",
      "a-b",
      "a--b",
      "-",
      "`",
      "@",
      "$x",
      "_y",
      " ",
      "\t",
      "ident",
      "12345678901234567890",
      ":name",
      "::",
      "->*",
      "=>",
      "<<=",
  };
  const size_t count = sizeof pieces / sizeof pieces[0];
  std::mt19937 random(20240611);
  for (int round = 0; round < 60; round++) {
    std::string text;
    size_t length = 20 + random() % 400;
    for (size_t i = 0; i < length; i++) {
      text += pieces[random() % count];
      if (random() % 3 == 0) text += ' ';
    }
    const char *mode = kModes[round % 3];
    SCOPED_TRACE(std::string(mode) + " round " + std::to_string(round));
    std::vector<std::string> args{mode};
    if (round % 2) args.push_back("code=cpp");
    Pass1 p(args);
    EXPECT_TRUE(parses(p, text)) << text;
    EXPECT_TRUE(status_agrees(p)) << text;
  }
}
