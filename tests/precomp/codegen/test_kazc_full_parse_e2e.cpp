// Full parsing reads the C that the C compiler takes in the programs written
// here (the C library's headers, C99 forms, assert's statement expression),
// and what it does not read it refuses with one message that names the form
// and points to parse=partial, never with a cascade of syntax errors.
#include <gtest/gtest.h>

#include <string>

#include "codegen_harness.h"

namespace {

/* The number of times text occurs in s. */
size_t count_of(const std::string &s, const std::string &text) {
  size_t n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) n++;
  return n;
}

/* Runs gcc on the unit kazc wrote; its exit status and messages. */
kzt::Result compile(Home &k) {
  return shell("cd " + k.work.path() + " && gcc -Wall -c p.c -o p.o");
}

/* Precompiles p.pc in a parse mode: exit 0 without a diagnostic, and C that gcc compiles. */
void expect_read_and_compiled(Home &k, const std::string &parse) {
  kzt::Result r = k.run({"iname=p.pc", parse});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("KCC-"), std::string::npos) << r.out;
  kzt::Result cc = compile(k);
  EXPECT_EQ(cc.status, 0) << cc.out << "\n---\n" << k.read("p.c");
}

// Each program compiles with gcc as written; with parse=full kazc reads it
// without a diagnostic and writes C that gcc compiles.
TEST(KazcFullParse, ReadsTheCTheCompilerReads) {
  struct Case {
    const char *name;
    const char *text;
  } cases[] = {
      {"<math.h>: macro arguments expanded before they take their place",
       "#include <math.h>\n"
       "double root(double x) { return isfinite(x) ? sqrt(x) : NAN; }\n"},
      {"an argument expanded before ## in the macro it is handed to",
       "#define JOIN(a, b) a ## b\n#define NAME(n, s) JOIN(n, s)\n"
       "#define PICK(f) JOIN(pick_, f)\n#define pick_twice 2 *\n"
       "int twice(int x) { return PICK(NAME(twice,)) x; }\n"},
      {"<stdbool.h> with bool, and _Bool",
       "#include <stdbool.h>\nstatic bool ready = true;\n_Bool other;\n"
       "int f(void) { return ready && !other; }\n"},
      {"// comments, one with an apostrophe",
       "// the caller's count\nint f(int n) { // it's n\n  return n; // done\n}\n"},
      {"designated initialisers",
       "struct point { int x, y; };\nstruct line { struct point a, b; };\n"
       "struct point p = { .y = 2, .x = 1 };\nint table[4] = { [2] = 5, [0] = 1, };\n"
       "struct line l = { .b.y = 3, .a = { .x = 1 } };\n"
       "int f(void) { struct point q = { .x = p.y }; return q.x + table[1] + l.b.y; }\n"},
      {"declarations in for and among statements",
       "int f(int n) {\n  int total = 0;\n  for (int i = 0, j = n; i < j; i++) total += i;\n"
       "  total++;\n  int twice = total * 2;\n  for (unsigned k = 0; k < 2; k++) { int t = twice; "
       "total += t; }\n  return total;\n}\n"},
      {"long long constants",
       "unsigned long long big = 18446744073709551615ULL;\nlong long neg = -1LL;\n"},
      {"<assert.h>: assert's statement expression",
       "#include <assert.h>\nint f(int x) { assert(x > 0); return ({ int y = x; y + 1; }); }\n"},
      {"a host variable declared in for",
       "EXEC SQL INCLUDE sqlca;\nvoid f(void) {\n  for (int k = 0; k < 2; k++) {\n    EXEC SQL "
       "INSERT INTO t VALUES (:k);\n  }\n}\n"},
      {"a VARCHAR with designated initialisers",
       "EXEC SQL INCLUDE sqlca;\nvoid f(void) {\n  VARCHAR v[10] = { .len = 2, .arr = \"ab\" };\n"
       "  EXEC SQL INSERT INTO t VALUES (:v);\n}\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Home k;
    zt::write_file(k.work / "p.pc", c.text);
    expect_read_and_compiled(k, "parse=full");
  }
}

// A name declared in a for statement's first clause is known in the loop
// only, as in C.
TEST(KazcFullParse, ANameDeclaredInForEndsWithTheLoop) {
  Home k;
  zt::write_file(k.work / "p.pc",
                 "void f(void) {\n  for (int k = 0; k < 2; k++) { }\n"
                 "  EXEC SQL INSERT INTO t VALUES (:k);\n}\n");
  kzt::Result r = k.run({"iname=p.pc", "parse=full"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("KCC-S-02322"), std::string::npos) << r.out;
}

// A form full parsing does not read is refused once, where it stands, by
// name and with the advice to parse partially; partial parsing then reads
// the same program and gcc compiles what it writes.
TEST(KazcFullParse, RefusesWhatItDoesNotReadWithOneMessage) {
  struct Case {
    const char *name;
    const char *text;
    unsigned line, column;
    const char *construct;
  } cases[] = {
      {"compound literal",
       "struct p { int a, b; };\nint f(void) {\n  struct p x = (struct p){ 1, 2 };\n  return x.a + "
       "x.b;\n}\n"
       "int g(void) { return (int)) 1; }\n",
       3, 26, "a compound literal"},
      // of a typedef name of a scalar type, where the recovery reads the
      // literal's tokens again before the error is reported
      {"compound literal of a typedef name",
       "typedef int num;\nint f(void) {\n  int a = 1 + (num){ 3 };\n  return a;\n}\n", 3, 20,
       "a compound literal"},
      {"static assertion", "int a;\n_Static_assert(sizeof(int) == 4, \"int\");\nint b = (;\n", 2, 1,
       "a static assertion (_Static_assert)"},
      {"generic selection", "int f(int x) {\n  return _Generic(x, int: 1, default: 0);\n}\n", 2, 10,
       "a generic selection (_Generic)"},
      {"typeof", "int f(int x) {\n  __typeof__(x) y = x;\n  return y;\n}\n", 2, 3,
       "typeof (__typeof__)"},
      {"offsetof from <stddef.h>",
       "#include <stddef.h>\nstruct s { int a, b; };\nint f(void) {\n  return (int)offsetof(struct "
       "s, b);\n}\n",
       4, 15, "offsetof (__builtin_offsetof)"},
      {"an embedded statement in a statement expression",
       "EXEC SQL INCLUDE sqlca;\nint f(void) {\n  return ({ EXEC SQL COMMIT; 1; });\n}\n", 3, 10,
       "an embedded statement or declaration inside a statement expression"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Home k;
    zt::write_file(k.work / "p.pc", c.text);
    kzt::Result r = k.run({"iname=p.pc", "parse=full"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(count_of(r.out, "KCC-S-"), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "Syntax error at"), 0u) << r.out;
    std::string at =
        "Error at line " + std::to_string(c.line) + ", column " + std::to_string(c.column);
    EXPECT_NE(r.out.find(at), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("KCC-S-02212, Full parsing does not read " + std::string(c.construct) +
                         "; precompile this file with parse=partial"),
              std::string::npos)
        << r.out;
    /* broken C after the form shows that nothing more is reported */
    std::string text = c.text;
    if (text.find("(int))") == std::string::npos && text.find("= (;") == std::string::npos)
      expect_read_and_compiled(k, "parse=partial");
  }
}

// A syntax error full parsing meets in host C is reported as before, and the
// first one of the run is followed by one hint that partial parsing leaves
// host C to the C compiler; partial parsing gives no hint.
TEST(KazcFullParse, ASyntaxErrorInHostCHintsAtPartialParsingOnce) {
  Home k;
  zt::write_file(k.work / "p.pc",
                 "int f(void) {\n  return 1 +;\n}\nint g(void) {\n  return 2 *;\n}\n");
  kzt::Result r = k.run({"iname=p.pc", "parse=full"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(count_of(r.out, "KCC-S-02201"), 2u) << r.out;
  EXPECT_EQ(count_of(r.out, "KCC-I-02213"), 1u) << r.out;
  EXPECT_NE(r.out.find("precompile it with parse=partial"), std::string::npos) << r.out;

  zt::write_file(k.work / "q.pc",
                 "EXEC SQL BEGIN DECLARE SECTION;\nint a\nEXEC SQL END DECLARE SECTION;\n");
  kzt::Result partial = k.run({"iname=q.pc", "parse=partial"});
  EXPECT_EQ(partial.status, 3) << partial.out;
  EXPECT_EQ(partial.out.find("KCC-I-02213"), std::string::npos) << partial.out;
}

// A // comment is a comment in every code style and parse mode: an embedded
// statement in one is no statement (it used to be precompiled in C, its code
// landing after the comment marker).
TEST(KazcFullParse, AnEmbeddedStatementInALineCommentIsNoStatement) {
  for (const char *mode : {"parse=none", "parse=partial", "parse=full"}) {
    SCOPED_TRACE(mode);
    Home k;
    zt::write_file(k.work / "p.pc", "void f(void) {\n  // EXEC SQL COMMIT;\n  return;\n}\n");
    kzt::Result r = k.run({"iname=p.pc", "code=ansi_c", mode});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(k.read("p.c").find("sqlcxt((void **)0"), std::string::npos) << k.read("p.c");
    EXPECT_EQ(compile(k).status, 0) << k.read("p.c");
  }
}

}  // namespace
