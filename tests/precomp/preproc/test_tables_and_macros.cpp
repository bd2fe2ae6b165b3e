// The word tables and spellings, the pass-1 context's set-up from the
// options, and the macro table with its predefinitions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "kz_lexicon.h"
#include "pass1_harness.h"

using p1::Pass1;

namespace {

/* The main grammar's terminal code named name, or -1. */
int g3_code(const std::string &name) {
  // The scan starts at index 3 and includes terminal_count itself, so a name held at a lower index
  // counts as missing. One index serves token_names and terminal_codes alike, which is what turns
  // a name into its code.
  for (int t = 3; t <= g3_tables.terminal_count; t++)
    if (name == g3_tables.token_names[t]) return g3_tables.terminal_codes[t];
  return -1;
}

std::string upper(const char *word) {
  std::string s = word;
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

/* The body leaf texts of macro name. */
std::string body_of(Pass1 &p, const char *name) {
  // A null answer stands both for a name without a definition and for a macro now being expanded,
  // so "<undefined>" covers the two. A macro with an empty body gives "" instead, a difference the
  // predefinition test relies on.
  TreeNode *m = macro_for_expansion(&p.ctx, name);
  if (!m) return "<undefined>";
  std::string out;
  for (TreeNode *n : p1::nodes(tree_list(m, PAS_BODY))) {
    const char *t = tree_text(n, PL_SYMRP);
    out += (out.empty() ? "" : " ") + std::string(t ? t : "?");
  }
  return out;
}

/* A P_ID node holding name. */
TreeNode *id_node(Pass1 &p, const char *name) {
  TreeNode *n = new_preproc_node(&p.ctx, P_ID, 3, 7, "t.pc");
  tree_set_text(n, PL_SYMRP, preproc_strdup(&p.ctx, name));
  return n;
}

/* #define name(params) body, body words split at blanks; params null for none. */
TreeNode *define(Pass1 &p, const char *name, const char *params, const char *body) {
  ChunkedArray *tokens = tree_list_new(&p.heap, TV_NODE_LIST);
  std::string b = body;
  size_t i = 0;
  // Each pass takes the text from i up to the next blank or the end. Two blanks in a row yield an
  // empty word, which is skipped, so leaves are numbered by words: "a + b + a" gives five, 0 to 4.
  while (i < b.size()) {
    size_t j = b.find(' ', i);
    if (j == std::string::npos) j = b.size();
    std::string w = b.substr(i, j - i);
    if (!w.empty()) {
      TreeNode *leaf;
      // A single punctuation character becomes a P_PUNCT leaf with its character code in PL_TYPE;
      // anything else, numbers and longer operators included, becomes a P_ID leaf.
      if (w.size() == 1 && std::ispunct(static_cast<unsigned char>(w[0]))) {
        leaf = new_preproc_node(&p.ctx, P_PUNCT, 3, 9, "t.pc");
        tree_set_number(leaf, PL_TYPE, w[0]);
      } else {
        leaf = id_node(p, w.c_str());
      }
      tree_list_append_node(&p.heap, tokens, leaf);
    }
    i = j + 1;
  }
  TreeNode *d = make_define_node(&p.ctx, id_node(p, name), tokens);
  // An empty params string still sets PAS_ARGS, to an empty list, while null leaves it unset. This
  // has to come before define_macro, whose result carries the position index made from these
  // arguments.
  if (params) {
    ChunkedArray *args = tree_list_new(&p.heap, TV_NODE_LIST);
    std::string ps = params;
    size_t k = 0;
    while (k < ps.size()) {
      size_t e = ps.find(',', k);
      if (e == std::string::npos) e = ps.size();
      if (e > k) tree_list_append_node(&p.heap, args, id_node(p, ps.substr(k, e - k).c_str()));
      k = e + 1;
    }
    tree_set_list(d, PAS_ARGS, args);
  }
  return define_macro(&p.ctx, d);
}

std::vector<int32_t> positions(ChunkedArray *list) {
  std::vector<int32_t> out;
  for (int32_t i = list->first; i <= list->last; i++) {
    int32_t v = 0;
    array_access(list, i, &v, nullptr);
    out.push_back(v);
  }
  return out;
}

}  // namespace

TEST(WordTables, CodesFollowTheGrammars) {
  // Directive words carry preprocessor-grammar codes named after them.
  std::map<std::string, std::string> directive_terminal = {{"end-exec", "END_EXEC_TOK"}};
  // Here the check runs from code to name, grammar_terminal giving the code's index in
  // token_names. The tables below go from name to code through g3_code, where an unknown name
  // gives -1 and fails the comparison.
  for (const WordRow &w : kz_directive_words) {
    // "end-exec" needs its own entry because upper keeps the hyphen and would give "END-EXEC_TOK".
    std::string name = directive_terminal.count(w.text) ? directive_terminal[w.text] : upper(w.text) + "_TOK";
    int t = grammar_terminal(&g2_tables, w.code);
    EXPECT_STREQ(g2_tables.token_names[t], name.c_str()) << w.text;
  }
  for (const WordRow &w : kz_c_keywords) EXPECT_EQ(w.code, g3_code(upper(w.text) + "_")) << w.text;
  for (const WordRow &w : kz_precompiler_words) EXPECT_EQ(w.code, g3_code(upper(w.text) + "_")) << w.text;
  for (const WordRow &w : kz_sql_words) {
    std::string name = std::strcmp(w.text, "dec") == 0 ? "DECI_" : upper(w.text) + "_";
    EXPECT_EQ(w.code, g3_code(name)) << w.text;
  }
  // Rows are distinct and spellings sorted.
  std::set<std::string> seen;
  for (const WordRow &w : kz_sql_words) EXPECT_TRUE(seen.insert(w.text).second) << w.text;
  for (int i = 1; i < SPELLING_COUNT; i++) EXPECT_LT(kz_spellings[i - 1].key, kz_spellings[i].key);
}

TEST(WordTables, SpellingsAndLowerCase) {
  EXPECT_STREQ(token_spelling(306), "--");
  EXPECT_STREQ(token_spelling(352), "exec sql");
  EXPECT_STREQ(token_spelling(999), "struct ");
  EXPECT_STREQ(token_spelling('!'), "!");
  EXPECT_STREQ(token_spelling(312), "=>");
  // A code without a spelling ends the process with status 1. EXPECT_EXIT runs the call in a child
  // process, so the checks after it still take place.
  EXPECT_EXIT(token_spelling(314), ::testing::ExitedWithCode(1), "");
  char buf[32];
  EXPECT_EQ(differs_from_lower_case("sqlca", lxcsfind("US7ASCII"), buf, sizeof buf), 0);
  EXPECT_EQ(differs_from_lower_case("SQLCA", lxcsfind("US7ASCII"), buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "sqlca");
}

// The include list starts with the current directory and skips empty values;
// the option's defines and ZUL_KAZC are macros of the body 1; the parse
// option decides the first scanner mode.
TEST(PreprocSetUp, IncludeListDefinesAndScannerMode) {
  Pass1 p({"sys_include=(/sys/a,/sys/b)", "include=(inc1,inc2)", "define=(DEBUG,TRACE)", "parse=full"});
  std::vector<std::string> dirs;
  for (int32_t i = p.ctx.include_list->first; i <= p.ctx.include_list->last; i++) {
    char *d = nullptr;
    array_access(p.ctx.include_list, i, &d, nullptr);
    dirs.push_back(d);
  }
  EXPECT_EQ(dirs, (std::vector<std::string>{"", "/sys/a", "/sys/b", "inc1", "inc2"}));
  EXPECT_EQ(body_of(p, "ZUL_KAZC"), "1");
  EXPECT_EQ(body_of(p, "DEBUG"), "1");
  EXPECT_EQ(body_of(p, "TRACE"), "1");
  EXPECT_EQ(p.ctx.scanner_mode, scan_token);
  EXPECT_EQ(p.ctx.eos_newline_pending, 1u);
  EXPECT_EQ(directive_word_code(&p.ctx, "EXEC"), PP_EXEC);
  EXPECT_EQ(directive_word_code(&p.ctx, "Exec"), PP_EXEC);
  EXPECT_EQ(directive_word_code(&p.ctx, "end-exec"), PP_END_EXEC);
  EXPECT_EQ(directive_word_code(&p.ctx, "select"), PP_ID);

  Pass1 partial({"parse=partial"});
  EXPECT_EQ(partial.ctx.scanner_mode, scan_host_text);
  Pass1 none;
  EXPECT_EQ(none.ctx.scanner_mode, scan_host_text);
  char *dirs_text = nullptr;
  array_access(none.ctx.include_list, none.ctx.include_list->first, &dirs_text, nullptr);
  EXPECT_STREQ(dirs_text, "");
  EXPECT_EQ(array_count(none.ctx.include_list), 1);
}

TEST(Macros, RedefinitionUndefinitionAndExpansionGuard) {
  Pass1 p;
  define(p, "N", nullptr, "1");
  define(p, "N", nullptr, "2");
  // The second definition does not replace the first but waits behind it. The first undefinition
  // uncovers 2, the next leaves the name undefined, and a third finds nothing and returns null.
  EXPECT_EQ(body_of(p, "N"), "1");
  TreeNode *undef = new_preproc_node(&p.ctx, P_UNDEF, 1, 1, "t.pc");
  tree_set_node(undef, PA_ID, id_node(p, "N"));
  EXPECT_NE(undefine_macro(&p.ctx, undef), nullptr);
  EXPECT_EQ(body_of(p, "N"), "2");
  EXPECT_NE(undefine_macro(&p.ctx, undef), nullptr);
  EXPECT_EQ(body_of(p, "N"), "<undefined>");
  EXPECT_EQ(undefine_macro(&p.ctx, undef), nullptr);

  define(p, "M", nullptr, "x");
  EXPECT_TRUE(is_macro_defined(&p.ctx, id_node(p, "M")));
  // A name entered in expanding is hidden from macro_for_expansion, which keeps a macro from
  // expanding inside itself. is_macro_defined does not look there, so a test of the name still
  // answers yes during its expansion.
  symtab_insert(p.ctx.expanding, nullptr, "M", 0);
  EXPECT_EQ(macro_for_expansion(&p.ctx, "M"), nullptr);  // being expanded
  EXPECT_TRUE(is_macro_defined(&p.ctx, id_node(p, "M")));
}

TEST(Macros, ParameterPositions) {
  Pass1 p;
  TreeNode *f = define(p, "F", "a,b", "a + b + a");
  std::vector<TreeNode *> index = p1::nodes(tree_list(f, PAS_ARGINDEX));
  ASSERT_EQ(index.size(), 2u);
  // The body's leaves are a at 0, + at 1, b at 2, + at 3 and a at 4, so a has two positions and b
  // one.
  EXPECT_EQ(positions(tree_list(index[0], PAS_INDEX)), (std::vector<int32_t>{0, 4}));
  EXPECT_EQ(positions(tree_list(index[1], PAS_INDEX)), (std::vector<int32_t>{2}));

  TreeNode *g = define(p, "G", "", "x");
  std::vector<TreeNode *> gi = p1::nodes(tree_list(g, PAS_ARGINDEX));
  // Empty parentheses give one index entry without positions, while null params give no index list
  // at all; that keeps a macro called as G() apart from a plain name.
  ASSERT_EQ(gi.size(), 1u);
  EXPECT_EQ(array_count(tree_list(gi[0], PAS_INDEX)), 0);

  TreeNode *h = define(p, "H", nullptr, "x");
  EXPECT_EQ(tree_list(h, PAS_ARGINDEX), nullptr);
}

// An instantiated body is a new list over the same leaves, every leaf
// stamped with the invocation's position; two expansions share the leaves.
TEST(Macros, InstantiationStampsTheInvocationPosition) {
  Pass1 p;
  TreeNode *m = define(p, "PAIR", nullptr, "a , b");
  ChunkedArray *out = tree_list_new(&p.heap, TV_NODE_LIST);
  // The invocation's position reaches instantiate_macro_body through the macro node itself, so it
  // must be set before each call.
  m->line = 40;
  m->column = 5;
  m->file = "inv.pc";
  instantiate_macro_body(&p.ctx, &p.heap, out, m);
  m->line = 41;
  instantiate_macro_body(&p.ctx, &p.heap, out, m);
  std::vector<TreeNode *> sources = p1::nodes(out);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0]->kind, P_SOURCE);
  EXPECT_EQ(sources[0]->line, 40);
  EXPECT_EQ(sources[1]->line, 41);
  std::vector<TreeNode *> first = p1::nodes(tree_list(sources[0], AS_SOURCE));
  std::vector<TreeNode *> second = p1::nodes(tree_list(sources[1], AS_SOURCE));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first, second);
  EXPECT_NE(tree_list(sources[0], AS_SOURCE), tree_list(m, PAS_BODY));
  EXPECT_EQ(first[0]->line, 41);
  EXPECT_EQ(first[0]->column, 5);
  EXPECT_STREQ(first[0]->file, "inv.pc");
}

TEST(Macros, PassTwoPredefinitions) {
  struct Case {
    std::vector<std::string> args;
    const char *stdc, *cplusplus;
  } cases[] = {
      {{"code=ansi_c"}, "1", "<undefined>"},
      {{"code=cpp", "parse=partial"}, "0", "1"},
      {{"code=cpp", "parse=full"}, "0", "<undefined>"},
      {{"code=kr_c"}, "<undefined>", "<undefined>"},
  };
  // For C++ __STDC__ is defined as 0 rather than left out, and __cplusplus is defined under the
  // partial parse but not under the full one.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    Pass1 p(c.args);
    predefine_pass2_names(&p.ctx);
    predefine_platform_names(&p.ctx);
    EXPECT_EQ(body_of(p, "__STDC__"), c.stdc);
    EXPECT_EQ(body_of(p, "__cplusplus"), c.cplusplus);
    EXPECT_EQ(body_of(p, "const"), "");
    EXPECT_EQ(body_of(p, "volatile"), "");
    EXPECT_EQ(body_of(p, "__FILE__"), "");
    EXPECT_EQ(body_of(p, "__LINE__"), "1");
    // The C compiler's names of this platform, as the headers test them; none of another
    // platform's, and nothing that only an optimising run of the compiler defines.
    for (const char *name : {"__x86_64__", "__linux__", "__unix__", "_LP64", "__STDC_HOSTED__"})
      EXPECT_EQ(body_of(p, name), "1") << name;
    EXPECT_EQ(body_of(p, "__SIZE_TYPE__"), "long unsigned int");
    EXPECT_NE(body_of(p, "__GNUC__"), "<undefined>");
    // atol gives 0 for "<undefined>", so a macro that is absent fails here as well as one too
    // small.
    EXPECT_GE(std::atol(body_of(p, "__STDC_VERSION__").c_str()), 199901L);
    for (const char *name : {"_WIN32", "_WIN64", "_MSC_VER", "_X86_", "_M_IX86", "__OPTIMIZE__"})
      EXPECT_EQ(body_of(p, name), "<undefined>") << name;
    // A user's own definition of an ignorable word is shadowed by the predefinition.
    define(p, "const", nullptr, "int");
    // The predefinition came first, and as with N above the earliest definition is the one found.
    EXPECT_EQ(body_of(p, "const"), "");
  }
}

TEST(PreprocSetUp, UnquoteString) {
  Pass1 p;
  char text[] = "\"abc\"";
  EXPECT_STREQ(unquote_string(&p.ctx, text), "abc");
  char two[] = "\"\"";
  EXPECT_STREQ(unquote_string(&p.ctx, two), "");
}
