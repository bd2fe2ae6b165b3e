// #if evaluation and the token supply's edge cases, through both passes:
// the value of conditions (C constants, wrapping arithmetic, division by
// zero reported, defined with and without parentheses, the conditional
// operator), macro expansion rules, and the pieces of the parse context.
#include <gtest/gtest.h>

#include <climits>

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
    if (!c.error) EXPECT_NE(tree.find(c.expect), std::string::npos) << tree;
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

}  // namespace
