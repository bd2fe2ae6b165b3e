// kazc on input that could once slip through to C that does not compile:
// line ends, comment ends and trigraph sequences inside SQL literals are
// escaped, and the C compiles in every parse mode and code style; a NUL
// byte and directive lines inside embedded statements are refused with
// their diagnostic and a failing exit status in every parse mode.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codegen_harness.h"

namespace {

const char kHead[] =
    "EXEC SQL INCLUDE sqlca;\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  int n;\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "int main(void) {\n";

/* Statements whose literals must reach the C escaped, each with the text
** the ANSI-style C must hold for it. */
const struct {
  const char *statement;
  const char *in_c;
} kLiterals[] = {
    {"SELECT COUNT(*) INTO :n FROM repair WHERE bike = 'a\nb'", "bike='a\\nb'"},
    {"SELECT COUNT(*) INTO :n FROM repair WHERE bike = 'c\rd'", "bike='c\\rd'"},
    {"SELECT COUNT(*) INTO :n FROM repair WHERE bike = 'e\r\nf'", "bike='e\\r\\nf'"},
    {"SELECT COUNT(*) INTO :n FROM repair WHERE bike = 'x?"
     "?/' OR bike = '?"
     "?=?"
     "?(?"
     "?'''",
     "bike='x\\?\\?/'"},
    {"SELECT COUNT(*) INTO :n FROM repair WHERE bike = '*/'", "bike='*/'"},
};

/* Inputs kazc must refuse, with the diagnostic it must report. */
struct Refusal {
  const char *name;
  std::string body; /* the text after kHead */
  const char *diagnostic;
};

const std::vector<Refusal> &refusals() {
  static const std::vector<Refusal> all = {
      {"NUL byte in the host text",
       std::string("  return 0; ") + std::string(1, '\0') + "\n  EXEC SQL COMMIT;\n}\n",
       "KCC-S-02028"},
      {"NUL byte in a statement",
       std::string("  EXEC SQL COMMIT ") + std::string(1, '\0') + ";\n  return 0;\n}\n",
       "KCC-S-02028"},
      {"#endif inside a statement",
       "#if 1\n  EXEC SQL SELECT COUNT(*) INTO :n FROM repair\n#endif\n  ;\n  return n;\n}\n",
       "KCC-S-02029"},
      {"#if inside a statement",
       "  EXEC SQL SELECT COUNT(*) INTO :n FROM repair\n#if 1\n  WHERE 1 = 1;\n#endif\n  return "
       "n;\n}\n",
       "KCC-S-02029"},
      {"#define inside a statement",
       "  EXEC SQL SELECT COUNT(*) INTO :n FROM repair\n   #  define X 1\n  WHERE 1 = 1;\n  return "
       "n;\n}\n",
       "KCC-S-02029"},
      {"#else inside a KX/SQL block",
       "#ifdef A\n  EXEC SQL EXECUTE BEGIN NULL;\n#else\n  NULL; END; END-EXEC;\n#endif\n  return "
       "0;\n}\n",
       "KCC-S-02029"},
  };
  return all;
}

const char *const kModes[] = {"parse=none", "parse=partial", "parse=full"};

/* The compilers of each code style, trigraphs on wherever the dialect
** has them. */
const StyleCase kStrictStyles[] = {
    {"code=ansi_c", "p.c", "gcc -std=c99 -Wall -Werror -fsyntax-only p.c"},
    {"code=ansi_c", "p.c", "clang -std=c99 -trigraphs -fsyntax-only p.c"},
    {"code=kr_c", "p.c", "gcc -std=gnu89 -trigraphs -fsyntax-only p.c"},
    {"code=cpp", "p.cpp", "g++ -std=c++11 -trigraphs -fsyntax-only p.cpp"},
};

/*
** Runs kazc on p.pc in every parse mode with each of the styles and compiles
** what it wrote with the style's compiler (full parsing reads C, not C++);
** check, when given, looks at the generated C of each run.
*/
template <size_t N>
void compile_in_every_mode(Home &k, const StyleCase (&styles)[N],
                           const std::function<void(const StyleCase &, const std::string &)> &check = {}) {
  for (const char *mode : kModes) {
    for (const StyleCase &sc : styles) {
      if (std::string(mode) == "parse=full" && std::string(sc.option) == "code=cpp") continue;
      SCOPED_TRACE(std::string(mode) + ", " + sc.option + ": " + sc.compile);
      kzt::Result r = k.run({"iname=p.pc", sc.option, mode});
      ASSERT_EQ(r.status, 0) << r.out;
      kzt::Result cc = shell("cd " + k.work.path() + " && " + sc.compile);
      std::string c = k.read(sc.output);
      EXPECT_EQ(cc.status, 0) << cc.out << "\n---\n" << c;
      if (check) check(sc, c);
    }
  }
}

TEST(KazcUnsafeInput, LiteralsEscapedInEveryModeAndStyle) {
  Home k;
  std::string program = kHead;
  for (const auto &l : kLiterals) program += "  EXEC SQL " + std::string(l.statement) + ";\n";
  zt::write_file(k.work / "p.pc", program + "  return n;\n}\n");
  compile_in_every_mode(k, kStrictStyles, [](const StyleCase &sc, const std::string &c) {
    if (std::string(sc.option) == "code=ansi_c") {
      for (const auto &l : kLiterals)
        EXPECT_NE(c.find(l.in_c), std::string::npos) << l.in_c << "\n" << c;
    }
  });
}

TEST(KazcUnsafeInput, RefusedInEveryMode) {
  for (const Refusal &rf : refusals()) {
    Home k;
    zt::write_file(k.work / "p.pc", std::string(kHead) + rf.body);
    for (const char *mode : kModes) {
      SCOPED_TRACE(std::string(rf.name) + ", " + mode);
      kzt::Result r = k.run({"iname=p.pc", mode});
      EXPECT_EQ(r.status, 3) << r.out;
      EXPECT_NE(r.out.find(rf.diagnostic), std::string::npos) << r.out;
    }
  }
}

TEST(KazcUnsafeInput, EscapedLiteralKeepsItsCharacters) {
  Home k;
  zt::write_file(k.work / "p.pc",
                 std::string(kHead) +
                     "  EXEC SQL SELECT COUNT(*) INTO :n FROM repair WHERE bike = 'a\r\nb?"
                     "?/c';\n"
                     "  return n;\n}\n");
  for (const char *style : {"code=ansi_c", "code=kr_c"}) {
    SCOPED_TRACE(style);
    ASSERT_EQ(k.run({"iname=p.pc", style}).status, 0);
    std::string c = k.read("p.c");
    size_t at = c.find("sqlstm.stmt = ");
    ASSERT_NE(at, std::string::npos) << c;
    std::string literal = c.substr(at + 14, c.find(";\n", at) - at - 14);
    zt::write_file(k.work / "show.c", "#include <stdio.h>\nint main(void) { fputs(" + literal +
                                          ", stdout); return 0; }\n");
    kzt::Result cc = shell("cd " + k.work.path() + " && gcc -std=c99 -trigraphs -o show show.c && ./show");
    ASSERT_EQ(cc.status, 0) << cc.out;
    EXPECT_NE(cc.out.find("bike='a\r\nb?"
                          "?/c'"),
              std::string::npos)
        << cc.out;
  }
}

}  // namespace

/* The generated C draws no warning from gcc -Wall -Wextra or clang -Wall
** in any code style: the file-scope items a program may leave unused are
** marked so, and every member of the file-scope descriptor is set. */
TEST(KazcGeneratedC, CompilesWithoutWarnings) {
  Home k;
  zt::write_file(k.work / "p.pc", std::string(kHead) +
                                      "  EXEC SQL WHENEVER SQLERROR GOTO failed;\n"
                                      "  EXEC SQL SELECT COUNT(*) INTO :n FROM repair;\n"
                                      "  EXEC SQL COMMIT WORK RELEASE;\n"
                                      "  return n;\n"
                                      "failed:\n"
                                      "  return 1;\n}\n");
  const StyleCase strict[] = {
      {"code=ansi_c", "p.c", "gcc -std=c99 -Wall -Wextra -Werror -fsyntax-only p.c"},
      {"code=ansi_c", "p.c", "clang -std=c99 -Wall -Wextra -Werror -fsyntax-only p.c"},
      {"code=kr_c", "p.c", "gcc -std=gnu89 -Wall -Wextra -Werror -fsyntax-only p.c"},
      {"code=kr_c", "p.c", "clang -std=gnu89 -Wall -Werror -fsyntax-only p.c"},
      {"code=cpp", "p.cpp", "g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only p.cpp"},
      {"code=cpp", "p.cpp", "clang++ -std=c++17 -Wall -Werror -fsyntax-only p.cpp"},
  };
  compile_in_every_mode(k, strict);
}
