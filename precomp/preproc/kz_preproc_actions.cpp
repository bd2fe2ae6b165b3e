/*
** The preprocessor grammar's actions: they build the preprocessing tree of
** a file (tokens, directives and conditionals in source order) and switch
** the scanner's control-line, definition and file-name modes at the points
** where the grammar's empty steps stand. Rules are named as g2_rules.h
** names them (precomp/grammar/README.md).
*/
#include <cstring>
#include <string>

#include "g2_rules.h"
#include "grammar_driver.h"
#include "kz_preproc.h"

namespace {

/* A new sequence of n alone (NULL when n is); failed set when memory runs out. */
[[gnu::noinline]] ChunkedArray *first_element(PreprocessorContext *ctx, TreeNode *n, bool &failed) {
  if (!n) return nullptr;
  ChunkedArray *l = tree_list_new(ctx->heap, TV_NODE_LIST);
  if (!l || tree_list_append_node(ctx->heap, l, n) < 0) failed = true;
  return l;
}

/* Appends n to the sequence l, made now when it is still NULL (an empty
** token sequence or elif list). Returns the sequence; failed set when
** memory runs out. */
inline ChunkedArray *extend_sequence(PreprocessorContext *ctx, ChunkedArray *l, TreeNode *n, bool &failed) {
  if (!l) return first_element(ctx, n, failed);
  if (n && tree_list_append_node(ctx->heap, l, n) < 0) failed = true;
  return l;
}

/* The sequence rule, and the compound-word markers' rules (the first and the
** last of a range: the markers below follow it rule by rule). */
enum {
  kSequenceRule = g2rule::token_sequence__token_sequence_token,
  kFirstMarkerRule = g2rule::token_sequence__token_sequence_EXEC_SQL_TOK,
  kLastMarkerRule = g2rule::token_sequence__token_sequence_EXEC_ZUL_ENDIF_TOK
};

constexpr bool is_marker_rule(int rule) { return rule >= kFirstMarkerRule && rule <= kLastMarkerRule; }

/* The rules that make a token's node from their one entry: token : X
** (but token : overlap_token, which passes its node on) and
** overlap_token : X. */
constexpr bool is_token_rule(int rule) {
  return rule >= g2rule::token__DUMMY_NEWLINE && rule <= g2rule::overlap_token__REPLACE_TOK &&
         rule != g2rule::token__overlap_token;
}

/*
** The node a token rule makes over its entry e: a leaf holding the
** token's text, a punctuator typed by the scanner's value, or a bare
** newline or C++ punctuator node, at e's position. NULL with failed set
** when memory runs out.
*/
inline TreeNode *token_node(PreprocessorContext *ctx, int rule, const VornEntry &e, bool &failed) {
  NodeKind kind = P_ID;
  switch (rule) {
    case g2rule::token__DUMMY_NEWLINE: kind = P_NEWLIN; break;
    case g2rule::token__string: kind = P_CSTR; break;
    case g2rule::token__const: kind = P_CONST; break;
    case g2rule::token__sql_string: kind = P_SSTR; break;
    case g2rule::token__unknown_punct: kind = P_SYMB; break;
    case g2rule::token__punctuation: kind = P_PUNCT; break;
    case g2rule::token__CPP_TOK: kind = P_CPPUNCT; break;
    case g2rule::token__sql_hint: kind = P_HINT; break;
    default: break; /* RANDOM_TOK, IMMED_TOK, id and the overlap words: identifiers */
  }
  TreeNode *n = new_preproc_node(ctx, kind, e.line, e.column, e.file);
  if (!n) {
    failed = true;
    return nullptr;
  }
  if (kind == P_PUNCT) tree_set_number(n, PL_TYPE, e.value.number & 0xFFFF);
  else if (kind != P_NEWLIN && kind != P_CPPUNCT) tree_set_text(n, PL_SYMRP, static_cast<char *>(e.value.ref));
  return n;
}

/* One reduction: the machine, the context and what the rule's entries hold. */
struct Reduction {
  ParseMachine *m;
  PreprocessorContext *ctx;
  bool failed = false;
  /* the rule's entries, found once: they lie one after the other on the stack */
  int length = m->tables->rule_length[m->reducing_rule];
  VornEntry *first = vorn_rhs(m, 1);

  VornEntry *at(int n) { return first && n >= 1 && n <= length ? first + (n - 1) : nullptr; }
  void *ref(int n) { return at(n)->value.ref; }
  TreeNode *node(int n) { return static_cast<TreeNode *>(ref(n)); }
  ChunkedArray *list(int n) { return static_cast<ChunkedArray *>(ref(n)); }
  char *text(int n) { return static_cast<char *>(ref(n)); }

  /* A node at the position of entry e (the entry on top for an empty rule). */
  TreeNode *make(NodeKind kind, const VornEntry *e) {
    if (!e) e = &m->stack[m->top];
    TreeNode *n = new_preproc_node(ctx, kind, e->line, e->column, e->file);
    if (!n) failed = true;
    return n;
  }
  TreeNode *make(NodeKind kind, int n) { return make(kind, at(n)); }

  ChunkedArray *new_list(uint8_t type = TV_NODE_LIST) {
    ChunkedArray *l = tree_list_new(ctx->heap, type);
    if (!l) failed = true;
    return l;
  }
  /* The shared empty list of the context (see PreprocessorContext). */
  ChunkedArray *empty_list() {
    if (!ctx->empty_list) ctx->empty_list = new_list();
    return ctx->empty_list;
  }
  void append(ChunkedArray *l, TreeNode *n) {
    if (l && n && tree_list_append_node(ctx->heap, l, n) < 0) failed = true;
  }
  /* extend_sequence, failing this reduction when memory runs out */
  ChunkedArray *extend(ChunkedArray *l, TreeNode *n) { return extend_sequence(ctx, l, n, failed); }
  /* Sequence n, with the shared empty list for one never extended. */
  ChunkedArray *sequence(int n) {
    ChunkedArray *l = list(n);
    return l ? l : empty_list();
  }
  void append_text(ChunkedArray *l, const char *t) {
    if (l && array_append(ctx->heap->mem, l, &t) < 0) failed = true;
  }
  /* A P_SOURCE over a list, at entry e. */
  TreeNode *source(ChunkedArray *l, const VornEntry *e) {
    TreeNode *n = make(P_SOURCE, e);
    if (n) tree_set_list(n, AS_SOURCE, l);
    return n;
  }
  /* A leaf of kind whose PL_SYMRP is token n's text. */
  TreeNode *leaf(NodeKind kind, int n) {
    TreeNode *l = make(kind, n);
    if (l) tree_set_text(l, PL_SYMRP, text(n));
    return l;
  }
};

VornValue ref_value(void *p) {
  VornValue v{};
  v.ref = p;
  return v;
}

/* The marker nodes of the compound words of the marker rules, in rule order. */
const NodeKind kMarkers[] = {P_EXSQL, P_EXBEG, P_EXEND, P_ENDEXC, P_EXVAR,
                             P_EXTYPE, P_EXZUL, P_EXELSE, P_EXENDF};
static_assert(std::size(kMarkers) == kLastMarkerRule - kFirstMarkerRule + 1, "one marker a rule");

/* The texts of the file-name punctuators' rules, in rule order. */
const char *const kFileChars[] = {".", "/", ":", "[", "]", "+"};
static_assert(std::size(kFileChars) ==
                  g2rule::file_component__plus - g2rule::file_component__dot + 1,
              "one text a rule");

/*
** filename : file_components, the file name of a component list. When there are several
** components and the next-to-last is ".", the last is the extension and
** both leave the name; the rest joined is the root.
*/
TreeNode *file_name(Reduction &r, ChunkedArray *parts) {
  TreeNode *f = r.make(P_FILENM, 1);
  if (!f) return nullptr;
  int32_t count = parts ? array_count(parts) : 0;
  auto part = [&](int32_t i) {
    char *t = nullptr;
    array_access(parts, parts->first + i, &t, nullptr);
    return t ? t : const_cast<char *>("");
  };
  const char *ext = "";
  if (count > 1 && std::strcmp(part(count - 2), ".") == 0) {
    ext = part(count - 1);
    count -= 2;
  }
  std::string root;
  for (int32_t i = 0; i < count; i++) root += part(i);
  char *root_text = preproc_strdup(r.ctx, root.c_str());
  char *ext_text = preproc_strdup(r.ctx, ext);
  if (!root_text || !ext_text) {
    r.failed = true;
    return f;
  }
  tree_set_text(f, L_ROOT, root_text);
  tree_set_text(f, L_EXT, ext_text);
  return f;
}

/* A P_FILEST whose root is text, unquoted or as written. */
TreeNode *file_string(Reduction &r, bool unquote) {
  TreeNode *f = r.make(P_FILEST, 1);
  if (f) tree_set_text(f, L_ROOT, unquote ? unquote_string(r.ctx, r.text(1)) : r.text(1));
  return f;
}

/*
** The rules preproc_actions reduces with vorn_action_default alone (no case
** of their own, nothing done first): the engine reduces them itself and
** never calls the routine for them. A rule that gets a case must leave
** this set; the plain-rule check (sanitizer builds) stops on one that
** does not.
*/
constexpr VornRuleRange kPlainRanges[] = {
    {g2rule::id_list_no_comma__id_list_no_comma_id, g2rule::opt_id_list__id_list},
    g2rule::identifier__overlap_token,
    g2rule::sql_filename__filename,
    g2rule::file_component__const,
    {g2rule::opt_const__const, g2rule::opt_token_sequence__token_seq},
    {g2rule::macro_token__token, g2rule::macro_token__concat},
    g2rule::token__overlap_token,
    {g2rule::punctuation__semi, g2rule::punctuation__ARROW}};
constexpr VornRuleSet kPlainRules = VornRuleSet::of(kPlainRanges);

}  // namespace

/*
** The action routine (rule is the grammar's rule number less 1). Computes
** the left-hand side's value, builds nodes and switches scanner modes, then
** pops the rule and pushes its goto state; a rule without a case of its own
** passes its first symbol's value on. Sets status 3 when memory runs out.
*/
void preproc_actions(ParseMachine *m, int local, void *context) {
  if (!vorn_action_start(m)) return;
  Reduction r{m, static_cast<PreprocessorContext *>(context)};
  PreprocessorContext *ctx = r.ctx;
  int rule = local + 1;
  void *v = nullptr;
  switch (rule) {
    case g2rule::source__token_sequence: {
      TreeNode *src = r.source(r.sequence(1), r.at(1));
      if (NodeArena *arena = heap_arena(ctx->heap, ctx->current_arena)) arena->root = src;
      v = src;
      break;
    }
    case g2rule::token_sequence__token_sequence_token:
    case g2rule::token_sequence__token_sequence_control_line:
      v = r.extend(r.list(1), r.node(2));
      break;
    case g2rule::token_sequence__empty:
    case g2rule::elif_parts__empty: /* a token sequence or elif list is made at its first element */
      v = nullptr;
      break;
    case g2rule::opt_id_list__empty:
    case g2rule::opt_token_sequence__empty: /* empty lists */ v = r.empty_list(); break;
    case g2rule::token_sequence__token_sequence_EXEC_SQL_TOK:
    case g2rule::token_sequence__token_sequence_EXEC_SQL_BEGIN_TOK:
    case g2rule::token_sequence__token_sequence_EXEC_SQL_END_TOK:
    case g2rule::token_sequence__token_sequence_END_EXEC_TOK:
    case g2rule::token_sequence__token_sequence_EXEC_SQL_VAR_TOK:
    case g2rule::token_sequence__token_sequence_EXEC_SQL_TYPE_TOK:
    case g2rule::token_sequence__token_sequence_EXEC_ZUL_TOK:
    case g2rule::token_sequence__token_sequence_EXEC_ZUL_ELSE_TOK:
    case g2rule::token_sequence__token_sequence_EXEC_ZUL_ENDIF_TOK:
      v = r.extend(r.list(1), r.make(kMarkers[rule - kFirstMarkerRule], 2));
      break;
    case g2rule::control_line__hash_step_control_body__step: /* the step after '#' */
      ctx->control_line = 1;
      break;
    case g2rule::control_line__hash_step_control_body:
      ctx->control_line = 0;
      v = r.ref(3);
      break;
    case g2rule::control_line__EXEC_SQL_INCLUDE_TOK_step_sql_filename_semi__step:
    case g2rule::
        control_body__INCLUDE_TOK_step_rest_include_prod__step: /* the steps before an include's file name */
      ctx->filename_mode = 1;
      break;
    case g2rule::control_line__EXEC_SQL_INCLUDE_TOK_step_sql_filename_semi: {
      TreeNode *n = r.make(P_SQLINC, 1);
      if (n) tree_set_node(n, A_FILENM, r.node(3));
      ctx->filename_mode = 0;
      v = n;
      break;
    }
    case g2rule::control_body__DEFINE_TOK_step_rest_define_prod__step: /* the step after define */
      ctx->definition_mode = 1;
      break;
    case g2rule::control_body__DEFINE_TOK_step_rest_define_prod: {
      TreeNode *d = r.node(3);
      if (d) {
        d->line = r.at(1)->line;
        d->column = r.at(1)->column;
        d->file = r.at(1)->file;
      }
      v = d;
      break;
    }
    case g2rule::control_body__UNDEF_TOK_identifier_KGP_NEWLINE: {
      TreeNode *n = r.make(P_UNDEF, 1);
      if (n) tree_set_node(n, PA_ID, r.node(2));
      v = n;
      break;
    }
    case g2rule::control_body__INCLUDE_TOK_step_rest_include_prod: {
      ctx->filename_mode = 0;
      /* #include_next goes on searching after the includer's directory */
      TreeNode *n = r.node(3);
      const char *word = r.text(1);
      if (n && word && std::strcmp(word, "include_next") == 0)
        tree_set_number(n, PL_TYPE, INCLUDE_NEXT);
      v = n;
      break;
    }
    case g2rule::control_body__LINE_TOK_const_opt_filename_KGP_NEWLINE:
    case g2rule::
        control_body__const_opt_filename_opt_const_KGP_NEWLINE: { /* #line and line markers */
      TreeNode *n = r.make(P_LINE, 1);
      if (n) {
        bool marker = rule == g2rule::control_body__const_opt_filename_opt_const_KGP_NEWLINE;
        tree_set_text(n, PL_NUMRP, r.text(marker ? 1 : 2));
        tree_set_node(n, A_FILENM, r.node(marker ? 2 : 3));
        tree_set_text(n, PL_LEVEL, marker ? r.text(3) : "");
      }
      v = n;
      break;
    }
    case g2rule::control_body__LINE_TOK_id_list_no_comma_KGP_NEWLINE:
    case g2rule::control_body__RANDOM_TOK_opt_token_sequence_KGP_NEWLINE:
    case g2rule::control_body__KGP_NEWLINE: v = r.make(P_RANDOM, 1); break;
    case g2rule::control_body__ERROR_TOK_opt_token_sequence_KGP_NEWLINE:
    case g2rule::control_body__PRAGMA_TOK_opt_token_sequence_KGP_NEWLINE: { /* #error, #pragma */
      TreeNode *n =
          r.make(rule == g2rule::control_body__ERROR_TOK_opt_token_sequence_KGP_NEWLINE ? P_ERROR
                                                                                        : P_PRAGMA,
                 1);
      if (n) tree_set_list(n, PAS_TOKN, r.list(2));
      v = n;
      break;
    }
    case g2rule::
        control_body__if_line_KGP_NEWLINE_token_sequence_hash_elif_parts_opt_else_part_ENDIF_TOK_token_sequence_KGP_NEWLINE: {
      TreeNode *n = r.node(1);
      if (n) {
        tree_set_node(n, PA_THEN, r.source(r.sequence(3), r.at(1)));
        tree_set_list(n, PAS_ELIF, r.sequence(5));
        tree_set_node(n, PA_ELSE, r.node(6));
      }
      v = n;
      break;
    }
    case g2rule::control_body__IMMED_TOK_opt_token_sequence_KGP_NEWLINE:
      v = r.make(P_IMMED, 1);
      break;
    case g2rule::rest_define_prod__id_with_args_opt_token_sequence_KGP_NEWLINE: {
      TreeNode *d = r.node(1);
      if (d) tree_set_list(d, PAS_TOKN, r.list(2));
      v = d;
      break;
    }
    case g2rule::rest_define_prod__identifier_opt_token_sequence_KGP_NEWLINE: {
      TreeNode *d = r.make(P_DEFINE, 1);
      if (d) {
        tree_set_node(d, PA_ID, r.node(1));
        tree_set_list(d, PAS_TOKN, r.list(2));
      }
      v = d;
      break;
    }
    case g2rule::rest_define_prod__KGP_NEWLINE: v = r.make(P_DEFINE, 1); break;
    case g2rule::rest_include_prod__path_filename_KGP_NEWLINE:
    case g2rule::rest_include_prod__KGP_NEWLINE: {
      TreeNode *n = r.make(P_INCLUDE, 1);
      if (n && rule == g2rule::rest_include_prod__path_filename_KGP_NEWLINE)
        tree_set_node(n, A_FILENM, r.node(1));
      v = n;
      break;
    }
    case g2rule::if_line__IF_TOK_const_expr: {
      TreeNode *n = r.make(P_IF, 1);
      if (n) tree_set_node(n, PA_COND, r.source(r.list(2), r.at(1)));
      v = n;
      break;
    }
    case g2rule::if_line__IFDEF_TOK_identifier_token_sequence:
    case g2rule::
        if_line__IFNDEF_TOK_identifier_token_sequence: { /* #ifdef, #ifndef: the tokens after the name are dropped */
      TreeNode *n = r.make(
          rule == g2rule::if_line__IFDEF_TOK_identifier_token_sequence ? P_IFDEF : P_IFNDEF, 1);
      if (n) tree_set_node(n, PA_ID, r.node(2));
      v = n;
      break;
    }
    case g2rule::elif_parts__elif_line_token_sequence_hash_elif_parts: {
      TreeNode *n = r.make(P_ELIF, 1);
      if (n) {
        tree_set_node(n, PA_COND, r.source(r.list(1), r.at(1)));
        tree_set_node(n, PA_THEN, r.source(r.sequence(2), r.at(1)));
      }
      v = r.extend(r.list(4), n);
      break;
    }
    case g2rule::elif_line__ELIF_TOK_const_expr_KGP_NEWLINE: v = r.ref(2); break;
    case g2rule::opt_else_part__ELSE_TOK_opt_token_sequence_KGP_NEWLINE_token_sequence_hash:
      v = r.source(r.sequence(4), r.at(1));
      break;
    case g2rule::opt_else_part__empty:
    case g2rule::opt_filename__empty: v = nullptr; break;
    case g2rule::id_with_args__id_paren_opt_id_list_rparen: {
      TreeNode *d = r.make(P_DEFINE, 1);
      TreeNode *id = r.leaf(P_ID, 1);
      if (d) {
        tree_set_node(d, PA_ID, id);
        tree_set_list(d, PAS_ARGS, r.list(2));
      }
      v = d;
      break;
    }
    case g2rule::id_list__id_list_comma_identifier:
      r.append(r.list(1), r.node(3));
      v = r.list(1);
      break;
    case g2rule::id_list__identifier:
    case g2rule::token_seq__macro_token: { /* one-element lists */
      ChunkedArray *l = r.new_list();
      r.append(l, r.node(1));
      v = l;
      break;
    }
    case g2rule::identifier__id: v = r.leaf(P_ID, 1); break;
    case g2rule::path_filename__lt_filename_gt: v = r.ref(2); break;
    case g2rule::path_filename__string:
    case g2rule::sql_filename__string: v = file_string(r, true); break;
    case g2rule::path_filename__filename: { /* a bare file name may be a macro */
      TreeNode *f = r.node(1);
      if (f) tree_set_number(f, L_MACRO, 1);
      v = f;
      break;
    }
    case g2rule::filename__file_components: v = file_name(r, r.list(1)); break;
    case g2rule::file_components__file_components_file_component:
      r.append_text(r.list(1), static_cast<const char *>(r.ref(2)));
      v = r.list(1);
      break;
    case g2rule::file_components__file_component: {
      ChunkedArray *l = r.new_list(TV_TEXT_LIST);
      r.append_text(l, static_cast<const char *>(r.ref(1)));
      v = l;
      break;
    }
    case g2rule::file_component__identifier:
      v = r.node(1) ? const_cast<char *>(tree_text(r.node(1), PL_SYMRP)) : nullptr;
      break;
    case g2rule::file_component__dot:
    case g2rule::file_component__slash:
    case g2rule::file_component__colon:
    case g2rule::file_component__lbracket:
    case g2rule::file_component__rbracket:
    case g2rule::file_component__plus:
      v = const_cast<char *>(kFileChars[rule - g2rule::file_component__dot]);
      break;
    case g2rule::opt_filename__string: /* a file name in a line directive keeps its quotes */
      v = file_string(r, false);
      break;
    case g2rule::opt_const__empty: v = const_cast<char *>(""); break;
    case g2rule::token_seq__token_seq_macro_token:
      r.append(r.list(1), r.node(2));
      v = r.list(1);
      break;
    case g2rule::token__DUMMY_NEWLINE:
    case g2rule::token__RANDOM_TOK:
    case g2rule::token__IMMED_TOK:
    case g2rule::token__string:
    case g2rule::token__id:
    case g2rule::token__const:
    case g2rule::token__sql_string:
    case g2rule::token__unknown_punct:
    case g2rule::token__punctuation:
    case g2rule::token__CPP_TOK:
    case g2rule::token__sql_hint:
      /* token : X (token : punctuation types the node by the scanner's value) */
      v = token_node(ctx, rule, r.at(1) ? *r.at(1) : m->stack[m->top], r.failed);
      break;
    case g2rule::concat__token_DOUBLE_POUND_token: {
      TreeNode *n = r.make(P_CONCAT, 1);
      if (n) {
        tree_set_node(n, PA_LEFT, r.node(1));
        tree_set_node(n, PA_RIGHT, r.node(3));
      }
      v = n;
      break;
    }
    case g2rule::stringize__hash_token: {
      TreeNode *n = r.make(P_STRING, 1);
      if (n) tree_set_node(n, PA_OP, r.node(2));
      v = n;
      break;
    }
    default:
      if (is_token_rule(rule)) {  /* overlap_token : X */
        v = token_node(ctx, rule, r.at(1) ? *r.at(1) : m->stack[m->top], r.failed);
        break;
      }
      vorn_action_default(m);
      return;
  }
  if (r.failed) {
    m->status = VORN_FAILED;
    return;
  }
  vorn_action_finish(m, ref_value(v));
}

/*
** What the step does with a token of code on top of a token sequence in
** state, when all of it can be done without the step: the token is
** shifted, reduced by one token rule (and by plain rules around it) and
** appended by kSequenceRule, which pops back under the sequence; or a
** compound-word marker is shifted and appended as its marker node by its
** own rule. Returns that token or marker rule, or -1 when the token needs
** the step.
*/
int16_t sequence_step(const ParseMachine *m, int state, int code) {
  VornShiftChain c;
  vorn_shift_chain(m, state, code, &c);
  if (c.shift_state >= 0 && c.pops_past && c.count == 1 && is_marker_rule(c.rules[0]) &&
      m->tables->rule_lhs[c.rules[0]] == m->tables->rule_lhs[kSequenceRule])
    return c.rules[0];
  if (c.shift_state < 0 || !c.pops_past || c.count < 2 || c.rules[c.count - 1] != kSequenceRule) return -1;
  int16_t token_rule = -1;
  for (int i = 0; i < c.count - 1; i++) {
    int rule = c.rules[i];
    if (kPlainRules.has(rule)) continue;
    if (!is_token_rule(rule) || token_rule > 0) return -1;
    token_rule = static_cast<int16_t>(rule);
  }
  return token_rule;
}

/*
** The token shortcut of the preprocessor parse: an ordinary token of a
** token sequence (outside directives and #define bodies) becomes its node
** and is appended to the sequence on top of the stack here, as the step's
** shift, token rule and kSequenceRule would do, without the step; a
** compound-word marker becomes its marker node, as its own rule makes it. The
** stack then stands as the step leaves it: the sequence's entry on top,
** its state, symbol and position unchanged, its value the (possibly new)
** list. What the step would do is worked out once per state and terminal
** and kept in the context's sequence_steps (see parse_preprocessor).
** Returns false, touching nothing, for any other token; on a failed
** allocation sets status 3 as a failed action does.
*/
bool sequence_shortcut(ParseMachine *m, const TokenRecord *tok, void *context) {
  auto *ctx = static_cast<PreprocessorContext *>(context);
  const GrammarTables *t = m->tables;
  int top = m->top;
  /* a token sequence on top (a shifted token's code may match its number: the steps below decide) */
  if (top < 1 || m->stack[top].symbol != t->rule_lhs[kSequenceRule] || t != &g2_tables) return false;
  int state = m->stack[top].state;
  int16_t &rule = ctx->sequence_steps[state * (t->terminal_count + 1) + grammar_terminal(t, tok->code)];
  if (rule == 0) rule = sequence_step(m, state, tok->code);
  if (rule < 0) return false;
  /* the sequence's rule goes back over the sequence from the state under it: to this state again */
  if (grammar_goto_over(t, m->stack[top - 1].state, t->rule_lhs[kSequenceRule]) != state) return false;
  VornEntry e{};
  e.line = tok->line;
  e.column = tok->column;
  e.file = tok->file;
  e.value = tok->value;
  bool failed = false;
  TreeNode *n;
  if (is_marker_rule(rule)) {
    n = new_preproc_node(ctx, kMarkers[rule - kFirstMarkerRule], e.line, e.column, e.file);
    failed = !n;
  } else {
    n = token_node(ctx, rule, e, failed);
  }
  VornEntry &seq = m->stack[top];
  if (!failed) seq.value.ref = extend_sequence(ctx, static_cast<ChunkedArray *>(seq.value.ref), n, failed);
  m->failure = VORN_FAIL_NONE;
  if (failed) {
    m->status = VORN_FAILED;
    m->failure = VORN_FAIL_ACTION;
  }
  return true;
}

/*
** The parse machine of one parse: the spare one when a finished parse left
** it, else a fresh block. A machine is not cleared between parses (the
** machine's set-up writes every field a parse reads), which spares clearing
** it once per included file. NULL when memory is short.
*/
static void *take_machine(void *context, size_t size) {
  auto *ctx = static_cast<PreprocessorContext *>(context);
  void *m = ctx->spare_machine;
  ctx->spare_machine = nullptr;
  if (!m) m = ctx->mem->reallocate(ctx->mem->owner, nullptr, size);
  ctx->parse_machine = static_cast<const ParseMachine *>(m);
  return m;
}

/* Keeps a finished parse's machine as the spare one, or releases it when
** there is one already (after nested parses). */
static void keep_machine(void *context, void *machine) {
  auto *ctx = static_cast<PreprocessorContext *>(context);
  if (ctx->parse_machine == machine) ctx->parse_machine = nullptr;
  if (!ctx->spare_machine) ctx->spare_machine = machine;
  else kz_free(ctx->mem, machine, 0);
}

/*
** The context's table of what the token shortcut does per state and
** terminal of the preprocessor grammar, all "not yet worked out", made at
** the first parse of the run. False when memory is short (the parse then
** runs without the shortcut).
*/
static bool sequence_steps_ready(PreprocessorContext *ctx) {
  if (ctx->sequence_steps) return true;
  size_t bytes = sizeof(int16_t) * static_cast<size_t>(g2_tables.state_count) *
                 static_cast<size_t>(g2_tables.terminal_count + 1);
  auto *steps = static_cast<int16_t *>(ctx->mem->reallocate(ctx->mem->owner, nullptr, bytes));
  if (!steps) return false;
  std::memset(steps, 0, bytes);
  ctx->sequence_steps = steps;
  return true;
}

/*
** Runs the preprocessor grammar over the stream on ctx, with the scanner as
** token source, newlines retried as ordinary newline tokens, the token
** shortcut for ordinary tokens of a token sequence, and tracing as asked.
** The grammar's catalogues are opened at the first parse and kept open for
** the rest of the run. Returns the parse's status byte.
*/
int parse_preprocessor(PreprocessorContext *ctx, CharStream *s, uint8_t trace) {
  static const VornAction actions[1] = {preproc_actions};
  static const VornRuleSet *const plain[1] = {&kPlainRules};
  GrammarInstance g{&g2_tables, "kgp", G2_EXPECTED_WORDS, actions, nullptr, plain,
                    sequence_steps_ready(ctx) ? sequence_shortcut : nullptr};
  ParseRequest r{};
  r.context = ctx;
  r.trace = trace;
  r.source_context = s;
  r.source = preproc_token_source;
  r.allocate = take_machine;
  r.release = keep_machine;
  r.keyword = g2_newline_keyword;
  r.fallback_code = G2_FALLBACK_CODE;
  r.language = ctx->env ? lxlangabbrev(ctx->env) : nullptr;
  if (!ctx->messages_open) {
    ctx->messages_open = true;
    vorn_open_messages(&g, r.language, &ctx->grammar_messages, &ctx->engine_messages);
  }
  r.grammar_messages = ctx->grammar_messages;
  ctx->directive_on_line = 0;  /* a file begins a line */
  r.engine_messages = ctx->engine_messages;
  int result = ctx->grammar_messages ? vorn_parse(&g, &r) : PARSE_NO_FACILITY;
  /* without its catalogue the grammar does not parse at all: that must not pass for an empty file */
  if (result == PARSE_NO_FACILITY) preproc_diag(ctx, "S", KG2_NO_GRAMMAR_MESSAGES, 0, 0, s->name);
  return result;
}
