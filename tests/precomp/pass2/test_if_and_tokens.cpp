// #if evaluation and the token supply's edge cases, through both passes:
// the value of conditions (C constants, wrapping arithmetic, division by
// zero reported, defined with and without parentheses, the conditional
// operator), macro expansion rules, and the pieces of the parse context.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "pass2_harness.h"

namespace {

/* Which branch a condition takes: "yes", "no", or "error". */
std::string branch(const std::string &condition, const std::string &prelude = "") {
  p2::Pass2 t({"parse=full"});
  TreeNode *root = t.run(prelude + "#if " + condition + "\nint yes;\n#else\nint no;\n#endif\n");
  if (!root || t.main.status != 0) return "error";
  std::string tree = p2::outline(root);
  return tree.find("'yes'") != std::string::npos ? "yes" : "no";
}

TEST(IfEvaluation, ConditionsTakeTheirBranch) {
  struct Case {
    const char *condition;
    const char *prelude;
    const char *taken;
  } cases[] = {
      {"0x10 == 16", "", "yes"},
      {"010 == 8", "", "yes"},
      {"10UL == 10 && 0x1fL == 31", "", "yes"},
      {"'A' == 65", "", "yes"},
      {"2147483647 + 1 < 0", "", "yes"},              // wraps as 32-bit two's complement
      {"-2147483647 - 1 == -(2147483647) - 1", "", "yes"},
      {"(1 << 31) < 0 && (1 << 33) == 2", "", "yes"},  // shift counts taken modulo 32
      {"-8 >> 1 == -4", "", "yes"},
      {"UNDEFINED_NAME == 0", "", "yes"},
      {"defined X && defined(X) && !defined Y", "#define X 0\n", "yes"},
      {"defined(F)", "#define F(a) a\n", "yes"},
      {"1 ? 2 : 0", "", "yes"},
      {"0 ? 1 : (0 ? 1 : 0)", "", "no"},
      {"N * 2 == 6", "#define N 3\n", "yes"},
      {"M(4) == 5", "#define M(a) (a + 1)\n", "yes"},
      {"7 % 3 == 1 && -7 / 2 == -3", "", "yes"},
      {"1 / 0", "", "error"},
      {"5 % 0", "", "error"},
      {"(-2147483647 - 1) / -1", "", "error"},
      {"1 +", "", "error"},
  };
  for (const Case &c : cases) EXPECT_EQ(branch(c.condition, c.prelude), c.taken) << c.condition;
}

TEST(IfEvaluation, DivisionByZeroIsReportedAtTheOperator) {
  p2::Pass2 t({"parse=full"});
  t.run("int a;\n#if 2 / 0\nint b;\n#endif\n");
  EXPECT_EQ(t.diagnostics(), std::vector<std::string>{"S2211"});
  EXPECT_EQ(t.diag.head->diag->line, 2u);
  EXPECT_EQ(t.diag.head->diag->column, 7u);
}

TEST(IfEvaluation, ElifPartsAreTriedInSourceOrder) {
  p2::Pass2 t({"parse=full"});
  TreeNode *root = t.run("#if 0\nint a;\n#elif 1\nint first;\n#elif 1\nint second;\n#else\nint c;\n#endif\n");
  std::string tree = p2::outline(root);
  EXPECT_NE(tree.find("'first'"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("'second'"), std::string::npos) << tree;
}

TEST(IfEvaluation, ConstantsAreReadAsCReadsThem) {
  struct Case {
    const char *text;
    int32_t value;
  } cases[] = {{"0", 0},         {"42", 42},          {"0x10", 16},  {"0XfF", 255}, {"010", 8},
               {"0777u", 511},   {"12UL", 12},        {"'a'", 97},   {"'\\n'", 'n'},
               {"4294967295", -1}, {"4294967296", 0}};
  for (const Case &c : cases) EXPECT_EQ(constexpr_number(c.text), c.value) << c.text;
}

TEST(TokenSupply, MacroExpansionRules) {
  struct Case {
    const char *program;
    const char *expect;  /* a text the tree holds */
    bool error;
  } cases[] = {
      // a function-like macro name without "(" stays an identifier
      {"#define f(a) a\nint (*p)(int) = f;\n", "L_SYMREP='f'", false},
      // with too few arguments: F 2209
      {"#define g(a, b) a + b\nint x = g(1);\n", "", true},
      // a macro is not expanded inside its own body
      {"#define r r + 1\nint x = r;\n", "L_SYMREP='r'", false},
      // nested expansion with arguments that are themselves macros
      {"#define TWO 2\n#define SQ(a) ((a) * (a))\nint x = SQ(TWO);\n", "L_NUMREP='2'", false},
      // the directive head of EXEC ZULMAR IFDEF is not expanded
      {"#define X 1\nEXEC ZULMAR IFDEF X;\nint a;\nEXEC ZULMAR ENDIF;\n", "A_ID=T_ID{L_SYMREP='X'}", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    p2::Pass2 t({"parse=full"});
    std::string tree = p2::outline(t.run(c.program));
    EXPECT_EQ(t.main.status != 0, c.error);
    if (!c.error) {
      EXPECT_NE(tree.find(c.expect), std::string::npos) << tree;
    }
  }
}

// How a word is read depends on what it is at that point (a macro, a
// typedef name, a C, precompiler or SQL word) and on where it stands; the
// classes of words are kept per word and must follow #define, #undef and
// typedef as they come.
TEST(TokenSupply, WordsAreReadAsTheyStandAtTheirPlace) {
  struct Case {
    const char *name;
    const char *program;
    std::vector<const char *> expect;  /* texts the tree holds */
    std::vector<const char *> absent;  /* texts it must not hold */
  } cases[] = {
      {"argument used twice",
       "#define TW(a) a + a\nint x = TW(y);\n",
       {"A_LEFT=T_ID{L_SYMREP='y'} A_OP=T_U_PLUS A_RIGHT=T_ID{L_SYMREP='y'}"},
       {}},
      {"argument used twice, itself a call",
       "#define TW(a) a * a\n#define INC(v) (v + 1)\nint x = TW(INC(2));\n",
       {"A_LEFT=T_EXPR{AS_EXPR=[T_BINARY{A_LEFT=T_NUMERI{L_NUMREP='2'} A_OP=T_U_PLUS "
        "A_RIGHT=T_NUMERI{L_NUMREP='1'}}]} A_OP=T_U_MULT "
        "A_RIGHT=T_EXPR{AS_EXPR=[T_BINARY{A_LEFT=T_NUMERI{L_NUMREP='2'}"},
       {}},
      {"argument not used", "#define K(a) 7\nint x = K(y + 1);\n", {"L_NUMREP='7'"}, {"'y'"}},
      {"arguments swapped",
       "#define SW(a, b) b - a\nint x = SW(p, q);\n",
       {"A_LEFT=T_ID{L_SYMREP='q'} A_OP=T_U_NEG A_RIGHT=T_ID{L_SYMREP='p'}"},
       {}},
      {"expanded again once its expansion ended",
       "#define ONE 1\nint x = ONE + ONE;\n",
       {"A_LEFT=T_NUMERI{L_NUMREP='1'} A_OP=T_U_PLUS A_RIGHT=T_NUMERI{L_NUMREP='1'}"},
       {"'ONE'"}},
      {"mutually recursive macros stop at the name being expanded",
       "#define A B\n#define B A\nint A;\n",
       {"L_SYMREP='A'"},
       {"'B'"}},
      {"a call in its own argument is expanded first, as in C",
       "#define F(a) a\nint x = F(F(2));\n",
       {"A_INIT=T_NUMERI{L_NUMREP='2'}"},
       {"T_F_CALL", "'F'"}},
      {"a typedef name hidden by a macro, then back after #undef",
       "typedef int U;\n#define U long\nU z;\n#undef U\nU w;\n",
       {"A_ORIG=T_TY_SLO A_TYPE=T_TY_SLO} "
        "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='z'}",
        "A_TYPE=T_TY_TYP{L_SYMREP='U'}} "
        "AS_LIST=[T_C_DECL{A_DECLTR=T_DECLTR{A_NAME=T_ID{L_SYMREP='w'}"},
       {}},
      {"a macro redefined takes its new body",
       "#define V 1\nint a = V;\n#undef V\n#define V 2\nint b = V;\n",
       {"L_NUMREP='1'", "L_NUMREP='2'"},
       {"'V'"}},
      {"an SQL word that is a macro: expanded in C, a word in SQL and after a host variable",
       "#define level 4\n#define FROM 1\nvoid g(void) { int y = level;\n"
       "EXEC SQL SELECT level INTO :y FROM t; }\n",
       {"L_NUMREP='4'", "A_SEXPR=SQ_LEVEL", "AS_FROM=[SQ_TBALS{A_TABLE=T_ID{L_SYMREP='t'}}]"},
       {}},
      {"a host variable named by a macro",
       "#define HV v\nvoid g(void) { EXEC SQL SELECT a INTO :HV FROM t; }\n",
       {"A_EXPR=T_ID{L_SYMREP='v'}"},
       {"'HV'"}},
      {"precompiler and SQL words used as identifiers",
       "int option = 1, Define;\n"
       "void g(void) { EXEC SQL SELECT a INTO :option FROM comment; }\n",
       {"A_NAME=T_ID{L_SYMREP='option'}", "A_NAME=T_ID{L_SYMREP='Define'}",
        "A_EXPR=T_ID{L_SYMREP='option'}", "A_TABLE=T_ID{L_SYMREP='comment'}"},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    p2::Pass2 t({"parse=full"});
    std::string tree = p2::outline(t.run(c.program));
    EXPECT_EQ(t.main.status, 0);
    for (const char *e : c.expect) EXPECT_NE(tree.find(e), std::string::npos) << e << "\n" << tree;
    for (const char *a : c.absent) EXPECT_EQ(tree.find(a), std::string::npos) << a << "\n" << tree;
  }
}

TEST(TokenSupply, SqlCommentAndDecrement) {
  p2::Pass2 t({"parse=full"});
  std::string tree = p2::outline(
      t.run("void f(void) { int i; i--;\nEXEC SQL SELECT a -- comment ; :x\nINTO :x FROM t; }\n"));
  EXPECT_EQ(t.main.status, 0);
  EXPECT_NE(tree.find("T_POSDEC"), std::string::npos) << "-- in C is the decrement";
  EXPECT_NE(tree.find("L_SYMREP='b0'"), std::string::npos);
  EXPECT_EQ(tree.find("L_SYMREP='b1'"), std::string::npos) << "the commented host variable is no bind";
}

TEST(ParseContext, StatementTextAndBindNames) {
  p2::Pass2 t({"parse=full"});
  ASSERT_TRUE(t.run("int a;\n"));
  stmt_text_start(&t.main);
  stmt_text_append(&t.main, "a", 1, 1);
  stmt_text_append(&t.main, ":", 1, 3);
  stmt_text_append(&t.main, "b", 1, 4);
  EXPECT_STREQ(stmt_text_take(&t.main), "a :b");
  std::vector<int32_t> columns;
  for (TreeNode *n : p1::nodes(t.main.position_map)) columns.push_back(tree_number(n, L_BUFCOL));
  EXPECT_EQ(columns, (std::vector<int32_t>{1, 2, 4}));
  std::string long_text(5000, 'x');
  stmt_text_append(&t.main, long_text.c_str(), 2, 1);
  EXPECT_EQ(std::string(stmt_text_take(&t.main)), "a :b " + long_text) << "the text grows as needed";
  EXPECT_STREQ(new_bind_name(&t.main), "b0");
  EXPECT_STREQ(new_bind_name(&t.main), "b1");
  t.main.bind_counter = 1234567;
  EXPECT_STREQ(new_bind_name(&t.main), "b1234567") << "no fixed-size bind names";
  stmt_text_start(&t.main);
  EXPECT_STREQ(new_bind_name(&t.main), "b0");
  EXPECT_EQ(stmt_text_take(&t.main), nullptr);
}

// Pushed-back tokens are kept however many there are.
TEST(ParseContext, PushBackStackGrows) {
  p2::Pass2 t({"parse=full"});
  ASSERT_TRUE(t.run("int a;\n"));
  for (int i = 0; i < 100; i++) {
    TokenRecord *r = new_token(&t.main);
    r->code = static_cast<int16_t>(';');
    r->column = static_cast<uint32_t>(i);
    unget_token(&t.main, r);
  }
  for (int i = 99; i >= 0; i--) {
    TokenRecord *r = next_c_token(&t.main, "t.pc");
    EXPECT_EQ(r->column, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(next_c_token(&t.main, "t.pc")->code, 0) << "then the end, again and again";
  EXPECT_STREQ(next_sql_token(&t.main, "t.pc")->text, "<eof>");
}

// A token record the engine gives back is handed out again, cleared, for
// the next token; while it waits, the sanitizer build reports any use of it.
TEST(ParseContext, ReleasedTokenRecordsComeBackCleared) {
  p2::Pass2 t({"parse=full"});
  ASSERT_TRUE(t.run("int a;\n"));
  TokenRecord *r = new_token(&t.main);
  r->code = ';';
  r->line = 7;
  r->file = "t.pc";
  r->value.number = 9;
  std::strcpy(r->text, "text");
  TokenSourceArgs release{r, nullptr, 0, 0, nullptr};
  token_source_callback(nullptr, &t.main, VORN_OP_RELEASE, &release);
  TokenRecord *again = new_token(&t.main);
  ASSERT_EQ(again, r) << "the record goes round";
  TokenRecord zero{};
  EXPECT_EQ(std::memcmp(again, &zero, sizeof zero), 0) << "and comes back cleared";
  TokenSourceArgs none{nullptr, nullptr, 0, 0, nullptr};
  token_source_callback(nullptr, &t.main, VORN_OP_RELEASE, &none);
  EXPECT_NE(new_token(&t.main), r) << "releasing no record hands out nothing twice";
  token_source_callback(nullptr, &t.main, VORN_OP_RELEASE, &release);
}

#if defined(__SANITIZE_ADDRESS__)
/* Reads a token record after the engine gave it back. */
void read_released_token() {
  p2::Pass2 t({"parse=full"});
  t.run("int a;\n");
  TokenRecord *r = new_token(&t.main);
  TokenSourceArgs release{r, nullptr, 0, 0, nullptr};
  token_source_callback(nullptr, &t.main, VORN_OP_RELEASE, &release);
  std::printf("%d\n", static_cast<volatile int16_t &>(r->code));
}

TEST(ParseContextDeathTest, SanitizerSeesAReleasedTokenRecord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(read_released_token(), "AddressSanitizer");
}
#endif

}  // namespace
