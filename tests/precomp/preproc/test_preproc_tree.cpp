// Pass 1 end to end on texts: the scanner feeding the preprocessor grammar,
// whose actions build the preprocessing tree of directives, conditionals,
// definitions, includes, embedded-statement markers and tokens.
#include <gtest/gtest.h>

#include <cstdlib>

#include "grammar_driver.h"
#include "pass1_harness.h"

using p1::Pass1;

namespace {

const char *kind_name(const TreeNode *n) { return n ? tree_schema_pre.kind_names[n->kind] : "none"; }

/* A compact description of a node and what hangs below it; with
** with_positions each node is followed by "@line:column". */
bool with_positions = false;
std::string describe(TreeNode *n);
std::string describe_node(TreeNode *n);

std::string describe_list(ChunkedArray *l) {
  std::string out = "[";
  for (TreeNode *n : p1::nodes(l)) out += (out.size() > 1 ? " " : "") + describe(n);
  return out + "]";
}

std::string describe(TreeNode *n) {
  std::string d = describe_node(n);
  if (n && with_positions) d += "@" + std::to_string(n->line) + ":" + std::to_string(n->column);
  return d;
}

std::string describe_node(TreeNode *n) {
  if (!n) return "none";
  std::string k = kind_name(n);
  switch (n->kind) {
    case P_ID: case P_CONST: case P_CSTR: case P_SSTR: case P_SYMB: case P_HINT:
      return k + "(" + (tree_text(n, PL_SYMRP) ? tree_text(n, PL_SYMRP) : "?") + ")";
    case P_PUNCT: {
      int t = tree_number(n, PL_TYPE);
      return t < 128 ? std::string("'") + static_cast<char>(t) + "'" : std::to_string(t);
    }
    case P_SOURCE:
      return describe_list(tree_list(n, AS_SOURCE));
    case P_DEFINE:
      return k + "(" + describe(tree_node(n, PA_ID)) +
             (tree_list(n, PAS_ARGS) ? " args=" + describe_list(tree_list(n, PAS_ARGS)) : "") +
             " body=" + describe_list(tree_list(n, PAS_TOKN)) + ")";
    case P_UNDEF:
      return k + "(" + describe(tree_node(n, PA_ID)) + ")";
    case P_IF:
      return k + "(cond=" + describe(tree_node(n, PA_COND)) + " then=" + describe(tree_node(n, PA_THEN)) +
             " elif=" + describe_list(tree_list(n, PAS_ELIF)) + " else=" + describe(tree_node(n, PA_ELSE)) + ")";
    case P_IFDEF: case P_IFNDEF:
      return k + "(" + describe(tree_node(n, PA_ID)) + " then=" + describe(tree_node(n, PA_THEN)) +
             " elif=" + describe_list(tree_list(n, PAS_ELIF)) + " else=" + describe(tree_node(n, PA_ELSE)) + ")";
    case P_ELIF:
      return k + "(cond=" + describe(tree_node(n, PA_COND)) + " then=" + describe(tree_node(n, PA_THEN)) + ")";
    case P_INCLUDE: case P_SQLINC:
      return k + "(" + describe(tree_node(n, A_FILENM)) +
             (n->kind == P_INCLUDE && tree_number(n, PL_TYPE) == INCLUDE_NEXT ? " next" : "") + ")";
    case P_CONCAT:
      return k + "(" + describe(tree_node(n, PA_LEFT)) + " ## " + describe(tree_node(n, PA_RIGHT)) +
             ")";
    case P_FILENM:
      return k + "(" + tree_text(n, L_ROOT) + "|" + tree_text(n, L_EXT) + (tree_number(n, L_MACRO) ? "|macro" : "") + ")";
    case P_FILEST:
      return k + "(" + tree_text(n, L_ROOT) + ")";
    case P_LINE:
      return k + "(" + tree_text(n, PL_NUMRP) + " " + describe(tree_node(n, A_FILENM)) + " level=" +
             tree_text(n, PL_LEVEL) + ")";
    case P_ERROR: case P_PRAGMA:
      return k + describe_list(tree_list(n, PAS_TOKN));
    case P_STRING:
      return k + "(" + describe(tree_node(n, PA_OP)) + ")";
    default:
      return k;
  }
}

}  // namespace

TEST(PreprocTree, DirectivesAndStatements) {
  struct Case {
    const char *text, *tree;
  } cases[] = {
      {"int x;\n#define N 10\n#undef N\n",
       "[P_DEFINE(P_ID(N) body=[P_CONST(10)]) P_UNDEF(P_ID(N)) P_NEWLIN]"},
      {"#define F(a, b) a + b\n#define E\n#define G() g\n",
       "[P_DEFINE(P_ID(F) args=[P_ID(a) P_ID(b)] body=[P_ID(a) '+' P_ID(b)]) P_DEFINE(P_ID(E) "
       "body=[]) "
       "P_DEFINE(P_ID(G) args=[] body=[P_ID(g)]) P_NEWLIN]"},
      {"#define CAT(a, b) a ## b\n",
       "[P_DEFINE(P_ID(CAT) args=[P_ID(a) P_ID(b)] body=[P_CONCAT(P_ID(a) ## P_ID(b))]) P_NEWLIN]"},
      // a chain a ## b ## c: the second ## comes as a stray "##" that pass 2 joins alike
      {"#define CAT3(a, b, c) a ## b ## c\n",
       "[P_DEFINE(P_ID(CAT3) args=[P_ID(a) P_ID(b) P_ID(c)] body=[P_CONCAT(P_ID(a) ## P_ID(b)) "
       "P_SYMB(##) "
       "P_ID(c)]) P_NEWLIN]"},
      // "..." ends a parameter list as __VA_ARGS__
      {"#define V(f, ...) f(__VA_ARGS__)\n",
       "[P_DEFINE(P_ID(V) args=[P_ID(f) P_ID(__VA_ARGS__)] body=[P_ID(f) '(' P_ID(__VA_ARGS__) "
       "')']) P_NEWLIN]"},
      // the C compiler's own directives: #include_next searches on, the others are passed over
      // unread (the apostrophe opens no literal)
      {"#include_next <limits.h>\n#warning don't use this\n#ident \"v1\"\nint x;\n",
       "[P_INCLUDE(P_FILENM(limits|h) next) P_RANDOM P_RANDOM P_NEWLIN]"},
      {"#define S(x) #x\n", "[P_DEFINE(P_ID(S) args=[P_ID(x)] body=[P_STRING(P_ID(x))]) P_NEWLIN]"},
      {"#include <stdio.h>\n#include \"my.h\"\n#include FOO\n#include <a.b.c>\n#include\n",
       "[P_INCLUDE(P_FILENM(stdio|h)) P_INCLUDE(P_FILEST(my.h)) P_INCLUDE(P_FILENM(FOO||macro)) "
       "P_INCLUDE(P_FILENM(a.b|c)) P_INCLUDE(none) P_NEWLIN]"},
      {"#include <sys/types.h>\n#include <my-dir/up-one.h>\n",
       "[P_INCLUDE(P_FILENM(sys/types|h)) P_INCLUDE(P_FILENM(my-dir/up-one|h)) P_NEWLIN]"},
      {"#line 12 \"gen.c\"\n# 7 \"x.c\" 2\n#line here\n#\n#pragma pack(1)\n#error stop\n",
       "[P_LINE(12 P_FILEST(\"gen.c\") level=) P_LINE(7 P_FILEST(\"x.c\") level=2) P_RANDOM "
       "P_RANDOM "
       "P_PRAGMA[P_ID(pack) '(' P_CONST(1) ')'] P_ERROR[P_ID(stop)] P_NEWLIN]"},
      {"EXEC SQL INCLUDE sqlca;\nEXEC SQL INCLUDE \"defs.h\";\n",
       "[P_SQLINC(P_FILENM(sqlca|)) P_SQLINC(P_FILEST(defs.h)) P_NEWLIN]"},
      {"x = 1; EXEC SQL COMMIT WORK;\n", "[P_EXSQL P_ID(COMMIT) P_ID(WORK) ';' P_NEWLIN]"},
      {"EXEC SQL BEGIN DECLARE SECTION;\nint a;\nEXEC SQL END DECLARE SECTION;\n",
       "[P_EXBEG P_ID(DECLARE) P_ID(SECTION) ';' P_NEWLIN P_ID(int) P_ID(a) ';' P_NEWLIN P_EXEND "
       "P_ID(DECLARE) P_ID(SECTION) ';' P_NEWLIN]"},
      {"EXEC SQL SELECT 'it''s' INTO :h FROM t;\n",
       "[P_EXSQL P_ID(SELECT) P_SSTR('it''s') P_ID(INTO) ':' P_ID(h) P_ID(FROM) P_ID(t) ';' "
       "P_NEWLIN]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Pass1 p({"parse=partial"});
    TreeNode *root = p.parse(c.text);
    EXPECT_EQ(p.status, PARSE_CLEAN);
    EXPECT_EQ(p.ctx.status, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(describe(root), c.tree);
    EXPECT_STREQ(root->file, "t.pc");
    EXPECT_EQ(p.ctx.control_line, 0);
    EXPECT_EQ(p.ctx.filename_mode, 0u);
  }
}

// Conditionals are kept whole; the elif list holds the last #elif first;
// the tokens after the #ifdef name, on the #else line and after #endif go.
TEST(PreprocTree, Conditionals) {
  Pass1 p({"parse=partial"});
  TreeNode *root = p.parse(
      "#if A > 1\nEXEC SQL X;\n#elif B\nEXEC SQL Y;\n#elif C\n#else junk\nEXEC SQL Z;\n#endif junk\n"
      "#ifdef D extra\n#endif\n#ifndef E\n#else\n#endif\n");
  EXPECT_EQ(p.status, PARSE_CLEAN);
  EXPECT_EQ(describe(root),
            "[P_IF(cond=[P_ID(A) '>' P_CONST(1)] then=[P_EXSQL P_ID(X) ';'] "
            "elif=[P_ELIF(cond=[P_ID(C)] then=[]) P_ELIF(cond=[P_ID(B)] then=[P_EXSQL P_ID(Y) ';'])] "
            "else=[P_EXSQL P_ID(Z) ';']) "
            "P_IFDEF(P_ID(D) then=[] elif=[] else=none) P_IFNDEF(P_ID(E) then=[] elif=[] else=[]) P_NEWLIN]");
}

// Nodes take the position of the first symbol of their rule; a definition
// takes the position of its define word.
TEST(PreprocTree, Positions) {
  Pass1 p({"parse=partial"});
  TreeNode *root = p.parse("int a;\n  #  define N 1\n   EXEC SQL X;\n");
  std::vector<TreeNode *> top = p1::nodes(tree_list(root, AS_SOURCE));
  ASSERT_EQ(top.size(), 5u);  // with the end-of-stream newline
  EXPECT_EQ(top[0]->kind, P_DEFINE);
  EXPECT_EQ(top[0]->line, 2);
  EXPECT_EQ(top[0]->column, 6);
  EXPECT_STREQ(top[0]->file, "t.pc");
  TreeNode *name = tree_node(top[0], PA_ID);
  EXPECT_EQ(name->column, 13);
  EXPECT_EQ(top[1]->kind, P_EXSQL);
  EXPECT_EQ(top[1]->line, 3);
  EXPECT_EQ(top[1]->column, 4);
  EXPECT_EQ(top[2]->column, 13);
}

// Full mode keeps every token; newlines stand as tokens where no directive
// takes them.
TEST(PreprocTree, FullModeKeepsEveryToken) {
  Pass1 p({"parse=full"});
  TreeNode *root = p.parse("int a = b->c;\nchar *s = \"x\";\n");
  EXPECT_EQ(p.status, PARSE_CLEAN);
  EXPECT_EQ(describe(root),
            "[P_ID(int) P_ID(a) '=' P_ID(b) 307 P_ID(c) ';' P_NEWLIN P_ID(char) '*' P_ID(s) '=' "
            "P_CSTR(\"x\") ';' P_NEWLIN P_NEWLIN]");
}

/* The scanner as token source, with every line end it hands over as a
** token-sequence newline turned back into a plain newline: the parse then
** finds out by trial which one the line end is. */
TokenRecord *engine_decides_source(void *stream, void *context, int operation, const TokenSourceArgs *a) {
  TokenRecord *t = preproc_token_source(stream, context, operation, a);
  if (operation == VORN_OP_NEXT && t && t->code == PP_DUMMY_NEWLINE) t->code = PP_NEWLINE;
  return t;
}
void *machine_block(void *, size_t size) { return std::calloc(1, size); }
void machine_release(void *, void *block) { std::free(block); }

/* Every queued diagnostic: code, position and text. */
std::vector<std::string> queued(const Pass1 &p) {
  std::vector<std::string> out;
  if (const DiagEntry *head = p.diag.head)
    for (const DiagEntry *e = head->next;; e = e->next) {
      out.push_back(std::string(e->diag->code) + " " + std::to_string(e->diag->line) + ":" +
                    std::to_string(e->diag->column) + " " + (e->diag->text ? e->diag->text : ""));
      if (e == head) break;
    }
  return out;
}

/* Parses text as parse_preprocessor does, over engine_decides_source. */
TreeNode *parse_engine_decides(Pass1 &p, const std::string &text) {
  static const VornAction actions[1] = {preproc_actions};
  GrammarInstance g{&g2_tables, "kgp", G2_EXPECTED_WORDS, actions, nullptr};
  CharStream *s = p.stream(text);
  ParseRequest r{};
  r.context = &p.ctx;
  r.source_context = s;
  r.source = engine_decides_source;
  r.allocate = machine_block;
  r.release = machine_release;
  r.keyword = g2_newline_keyword;
  r.fallback_code = G2_FALLBACK_CODE;
  p.status = vorn_parse(&g, &r);
  set_root_file_name(&p.ctx, s);
  NodeArena *a = heap_arena(&p.heap, p.ctx.current_arena);
  return a ? a->root : nullptr;
}

// Two ways past the engine's trial and step: the scanner hands a line end
// over as a token-sequence newline unless a directive begun on its line may
// end there, and the parse takes an ordinary token of a token sequence
// itself (its node appended to the sequence on the stack). Every text
// parses into the same tree, positions included, with the same diagnostics
// and console output, as with the engine alone (every line end tried as a
// directive's end first, every token stepped, plain rules through the
// routine). Directives begun mid-line, carried over continuation lines and
// comments, spelt with a trigraph, an EXEC SQL INCLUDE cut by line ends,
// line ends after an error; directive words, literals, hints and every kind
// of punctuator as ordinary tokens, in conditional groups and around
// embedded statements, and tokens after a syntax error are the cases.
TEST(PreprocTree, LineEndsParseAsTheParseWouldDecide) {
  const char *texts[] = {
      "int a;\nb = c;\n",
      "x = 1; # define N 2\ny = N;\n",
      "#define S(x) \\\n  #x\nS(a)\n",
      "#if A /* over\n two lines */\nint a;\n#else /* x */\nint b;\n#endif tail\nc;\n",
      "?\?=define T 1\nT;\n",
      "EXEC SQL INCLUDE\nsqlca\n;\nEXEC SQL INCLUDE sqlca;\nx;\n",
      "#ifdef D junk\nint d;\n#elif E\n\n#endif\n",
      "EXEC SQL SELECT a\n  INTO :b\n  FROM t;\n#undef\nx;\ny;\n",
      "char *s = \"open\nx;\n#define Q 1\n",
      "a EXEC\nSQL b;\nEXEC ZULMAR\nc;\n#undef\nEXEC\nd;\n",
      "#\n#pragma p\n#error e\nEXEC SQL BEGIN DECLARE SECTION;\nint h;\nEXEC SQL END DECLARE "
      "SECTION;\n",
      "if else define include line error pragma ifdef endif var type create or replace exec sql "
      "begin end\n",
      "a->b[1] = c ? d : e, f <<= 2; g != h && i || !j; k %= 0x1F; l = m ## n; o ... p; @q\n",
      "#if A\n  x = 'str' \"cs\" 1.5e3L;\n#elif B\n  y = 2;\n#else\n  z(3);\n#endif\nw;",
      "#ifdef X\nint a;\n#ifndef Y\nint b;\n#endif\n#endif\nEXEC SQL SELECT /*+ FULL(t) */ a INTO "
      ":b FROM t;\n",
      "EXEC SQL CREATE OR REPLACE PROCEDURE p AS BEGIN x := 1; END; END-EXEC;\nEXEC ZULMAR IFDEF "
      "V;\nq;\n",
      "int a b c\n#undef\nd e f ; g\n#define X 1\nh\n",
      "a::b; c .* d; N'x' L\"w\"\n",
  };
  for (const char *mode : {"parse=full", "parse=partial"})
    for (const char *text : texts) {
      SCOPED_TRACE(std::string(mode) + ": " + text);
      Pass1 scanner_decides({mode}), engine_decides({mode});
      testing::internal::CaptureStdout();
      TreeNode *want = parse_engine_decides(engine_decides, text);
      std::string want_printed = testing::internal::GetCapturedStdout();
      testing::internal::CaptureStdout();
      TreeNode *got = scanner_decides.parse(text);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), want_printed);
      EXPECT_EQ(scanner_decides.status, engine_decides.status);
      EXPECT_EQ(scanner_decides.ctx.status, engine_decides.ctx.status);
      with_positions = true;
      EXPECT_EQ(describe(got), describe(want));
      with_positions = false;
      EXPECT_EQ(queued(scanner_decides), queued(engine_decides));
    }
}

// A syntax error is reported (console line 14, S 2014), fails the pass
// through the context's status, and stops the actions.
TEST(PreprocTree, SyntaxErrorFailsThePass) {
  Pass1 p({"parse=partial"});
  testing::internal::CaptureStdout();
  p.parse("#define N 1\n#undef\n#define M 2\n");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.status, PARSE_ERRORS);
  EXPECT_EQ(p.ctx.status, KG2_SYNTAX);
  std::vector<std::string> d = p.diagnostics();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], "S2014");
  EXPECT_NE(printed.find("Syntax error at line 2, column 7, file t.pc"), std::string::npos) << printed;
  EXPECT_EQ(d.size(), 1u);
}

// The driver's pass 1 over an input file: the tree of the file, its name
// in the root, F 2102 after a syntax error; the caller's file handle stays
// its own to close.
TEST(Pass1Run, InputFileIntoTheTree) {
  zt::TempDir dir;
  struct Case {
    const char *text;
    int result;
    std::vector<std::string> diagnostics;
  } cases[] = {
      {"int a;\nEXEC SQL COMMIT;\n", 0, {}},
      {"#undef\n", 1, {"F2102", "S2014"}},  // queued by line: F 2102 stands at line 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Pass1 p({"parse=partial"});
    p.driver.input_name = dir / "prog.pc";
    kz_facility_open(&p.driver.kr2, &p.env, "kaz22", "KR2");
    zt::write_file(p.driver.input_name, c.text);
    FILE *input = std::fopen(p.driver.input_name.c_str(), "r");
    ASSERT_NE(input, nullptr);
    CharStream stream{};
    PreprocessorContext pp;
    testing::internal::CaptureStdout();
    EXPECT_EQ(pass1_run(&p.driver, &stream, input, &pp), c.result);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.diagnostics(), c.diagnostics);
    EXPECT_EQ(std::fclose(input), 0);  // still open and the caller's
    if (c.result == 0) {
      TreeNode *root = heap_arena(&p.heap, pp.current_arena)->root;
      EXPECT_STREQ(root->file, p.driver.input_name.c_str());
      EXPECT_EQ(describe(root), "[P_EXSQL P_ID(COMMIT) ';' P_NEWLIN]");
    }
    preproc_context_teardown(&pp);
  }
}
