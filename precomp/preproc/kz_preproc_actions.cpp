/*
** The preprocessor grammar's actions: they build the preprocessing tree of
** a file (tokens, directives and conditionals in source order) and switch
** the scanner's control-line, definition and file-name modes at the points
** where the grammar's empty steps stand. Rules are numbered as the grammar
** numbers them (rule 1 is the accept rule).
*/
#include <cstring>
#include <string>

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

/* token_sequence : token_sequence token; the compound-word markers' rules
** token_sequence : token_sequence EXEC_SQL_TOK ... EXEC_ZUL_ENDIF_TOK */
enum { kSequenceRule = 3, kFirstMarkerRule = 6, kLastMarkerRule = 14 };

constexpr bool is_marker_rule(int rule) { return rule >= kFirstMarkerRule && rule <= kLastMarkerRule; }

/* The rules that make a token's node from their one entry: token : X
** (but token : overlap_token, which passes its node on) and
** overlap_token : X. */
constexpr bool is_token_rule(int rule) { return rule >= 83 && rule <= 119 && rule != 94; }

/*
** The node a token rule makes over its entry e: a leaf holding the
** token's text, a punctuator typed by the scanner's value, or a bare
** newline or C++ punctuator node, at e's position. NULL with failed set
** when memory runs out.
*/
inline TreeNode *token_node(PreprocessorContext *ctx, int rule, const VornEntry &e, bool &failed) {
  NodeKind kind = P_ID;
  switch (rule) {
    case 83: kind = P_NEWLIN; break;
    case 86: kind = P_CSTR; break;
    case 88: kind = P_CONST; break;
    case 89: kind = P_SSTR; break;
    case 90: kind = P_SYMB; break;
    case 91: kind = P_PUNCT; break;
    case 92: kind = P_CPPUNCT; break;
    case 93: kind = P_HINT; break;
    default: break;  /* 84, 85, 87 and the overlap words: identifiers */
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

/* The marker nodes of the compound words of rules 6 to 14, in rule order. */
const NodeKind kMarkers[] = {P_EXSQL, P_EXBEG, P_EXEND, P_ENDEXC, P_EXVAR,
                             P_EXTYPE, P_EXZUL, P_EXELSE, P_EXENDF};

/* The texts of file-name punctuators, rules 65 to 70. */
const char *const kFileChars[] = {".", "/", ":", "[", "]", "+"};

/*
** Rule 60: the file name of a component list. When there are several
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
constexpr VornRuleRange kPlainRanges[] = {{47, 49}, {54, 54}, {58, 58}, {64, 64},
                                          {74, 76}, {80, 82}, {94, 94}, {122, 174}};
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
    case 2: {  /* source : token_sequence */
      TreeNode *src = r.source(r.sequence(1), r.at(1));
      if (NodeArena *arena = heap_arena(ctx->heap, ctx->current_arena)) arena->root = src;
      v = src;
      break;
    }
    case 3: case 4:  /* token_sequence : token_sequence token | control_line */
      v = r.extend(r.list(1), r.node(2));
      break;
    case 5: case 42:  /* a token sequence or elif list is made at its first element */
      v = nullptr;
      break;
    case 50: case 77:  /* empty lists */
      v = r.empty_list();
      break;
    case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14:
      v = r.extend(r.list(1), r.make(kMarkers[rule - kFirstMarkerRule], 2));
      break;
    case 15:  /* the step after '#' */
      ctx->control_line = 1;
      break;
    case 16:  /* control_line : '#' $$14 control_body */
      ctx->control_line = 0;
      v = r.ref(3);
      break;
    case 17: case 22:  /* the steps before an include's file name */
      ctx->filename_mode = 1;
      break;
    case 18: {  /* control_line : EXEC_SQL_INCLUDE_TOK $$16 sql_filename ';' */
      TreeNode *n = r.make(P_SQLINC, 1);
      if (n) tree_set_node(n, A_FILENM, r.node(3));
      ctx->filename_mode = 0;
      v = n;
      break;
    }
    case 19:  /* the step after define */
      ctx->definition_mode = 1;
      break;
    case 20: {  /* control_body : DEFINE_TOK $$18 rest_define_prod */
      TreeNode *d = r.node(3);
      if (d) {
        d->line = r.at(1)->line;
        d->column = r.at(1)->column;
        d->file = r.at(1)->file;
      }
      v = d;
      break;
    }
    case 21: {  /* control_body : UNDEF_TOK identifier KGP_NEWLINE_ */
      TreeNode *n = r.make(P_UNDEF, 1);
      if (n) tree_set_node(n, PA_ID, r.node(2));
      v = n;
      break;
    }
    case 23: { /* control_body : INCLUDE_TOK $$21 rest_include_prod */
      ctx->filename_mode = 0;
      /* #include_next goes on searching after the includer's directory */
      TreeNode *n = r.node(3);
      const char *word = r.text(1);
      if (n && word && std::strcmp(word, "include_next") == 0)
        tree_set_number(n, PL_TYPE, INCLUDE_NEXT);
      v = n;
      break;
    }
    case 24: case 26: {  /* #line and line markers */
      TreeNode *n = r.make(P_LINE, 1);
      if (n) {
        bool marker = rule == 26;
        tree_set_text(n, PL_NUMRP, r.text(marker ? 1 : 2));
        tree_set_node(n, A_FILENM, r.node(marker ? 2 : 3));
        tree_set_text(n, PL_LEVEL, marker ? r.text(3) : "");
      }
      v = n;
      break;
    }
    case 25: case 31: case 32:
      v = r.make(P_RANDOM, 1);
      break;
    case 27: case 28: {  /* #error, #pragma */
      TreeNode *n = r.make(rule == 27 ? P_ERROR : P_PRAGMA, 1);
      if (n) tree_set_list(n, PAS_TOKN, r.list(2));
      v = n;
      break;
    }
    case 29: {  /* if_line NL token_sequence '#' elif_parts opt_else_part ENDIF_TOK ... */
      TreeNode *n = r.node(1);
      if (n) {
        tree_set_node(n, PA_THEN, r.source(r.sequence(3), r.at(1)));
        tree_set_list(n, PAS_ELIF, r.sequence(5));
        tree_set_node(n, PA_ELSE, r.node(6));
      }
      v = n;
      break;
    }
    case 30:
      v = r.make(P_IMMED, 1);
      break;
    case 33: {  /* rest_define_prod : id_with_args opt_token_sequence NL */
      TreeNode *d = r.node(1);
      if (d) tree_set_list(d, PAS_TOKN, r.list(2));
      v = d;
      break;
    }
    case 34: {  /* rest_define_prod : identifier opt_token_sequence NL */
      TreeNode *d = r.make(P_DEFINE, 1);
      if (d) {
        tree_set_node(d, PA_ID, r.node(1));
        tree_set_list(d, PAS_TOKN, r.list(2));
      }
      v = d;
      break;
    }
    case 35:
      v = r.make(P_DEFINE, 1);
      break;
    case 36: case 37: {  /* rest_include_prod */
      TreeNode *n = r.make(P_INCLUDE, 1);
      if (n && rule == 36) tree_set_node(n, A_FILENM, r.node(1));
      v = n;
      break;
    }
    case 38: {  /* if_line : IF_TOK const_expr */
      TreeNode *n = r.make(P_IF, 1);
      if (n) tree_set_node(n, PA_COND, r.source(r.list(2), r.at(1)));
      v = n;
      break;
    }
    case 39: case 40: {  /* #ifdef, #ifndef: the tokens after the name are dropped */
      TreeNode *n = r.make(rule == 39 ? P_IFDEF : P_IFNDEF, 1);
      if (n) tree_set_node(n, PA_ID, r.node(2));
      v = n;
      break;
    }
    case 41: {  /* elif_parts : elif_line token_sequence '#' elif_parts */
      TreeNode *n = r.make(P_ELIF, 1);
      if (n) {
        tree_set_node(n, PA_COND, r.source(r.list(1), r.at(1)));
        tree_set_node(n, PA_THEN, r.source(r.sequence(2), r.at(1)));
      }
      v = r.extend(r.list(4), n);
      break;
    }
    case 43:  /* elif_line : ELIF_TOK const_expr NL */
      v = r.ref(2);
      break;
    case 44:  /* opt_else_part : ELSE_TOK ... NL token_sequence '#' */
      v = r.source(r.sequence(4), r.at(1));
      break;
    case 45: case 72:
      v = nullptr;
      break;
    case 46: {  /* id_with_args : id_paren opt_id_list ')' */
      TreeNode *d = r.make(P_DEFINE, 1);
      TreeNode *id = r.leaf(P_ID, 1);
      if (d) {
        tree_set_node(d, PA_ID, id);
        tree_set_list(d, PAS_ARGS, r.list(2));
      }
      v = d;
      break;
    }
    case 51:  /* id_list : id_list ',' identifier */
      r.append(r.list(1), r.node(3));
      v = r.list(1);
      break;
    case 52: case 79: {  /* one-element lists */
      ChunkedArray *l = r.new_list();
      r.append(l, r.node(1));
      v = l;
      break;
    }
    case 53:
      v = r.leaf(P_ID, 1);
      break;
    case 55:  /* '<' filename '>' */
      v = r.ref(2);
      break;
    case 56: case 59:
      v = file_string(r, true);
      break;
    case 57: {  /* a bare file name may be a macro */
      TreeNode *f = r.node(1);
      if (f) tree_set_number(f, L_MACRO, 1);
      v = f;
      break;
    }
    case 60:
      v = file_name(r, r.list(1));
      break;
    case 61:
      r.append_text(r.list(1), static_cast<const char *>(r.ref(2)));
      v = r.list(1);
      break;
    case 62: {
      ChunkedArray *l = r.new_list(TV_TEXT_LIST);
      r.append_text(l, static_cast<const char *>(r.ref(1)));
      v = l;
      break;
    }
    case 63:  /* file_component : identifier */
      v = r.node(1) ? const_cast<char *>(tree_text(r.node(1), PL_SYMRP)) : nullptr;
      break;
    case 65: case 66: case 67: case 68: case 69: case 70:
      v = const_cast<char *>(kFileChars[rule - 65]);
      break;
    case 71:  /* a file name in a line directive keeps its quotes */
      v = file_string(r, false);
      break;
    case 73:
      v = const_cast<char *>("");
      break;
    case 78:  /* token_seq : token_seq macro_token */
      r.append(r.list(1), r.node(2));
      v = r.list(1);
      break;
    case 83: case 84: case 85: case 86: case 87: case 88: case 89: case 90: case 91: case 92: case 93:
      /* token : X (token : punctuation types the node by the scanner's value) */
      v = token_node(ctx, rule, r.at(1) ? *r.at(1) : m->stack[m->top], r.failed);
      break;
    case 120: { /* concat : token DOUBLE_POUND token */
      TreeNode *n = r.make(P_CONCAT, 1);
      if (n) {
        tree_set_node(n, PA_LEFT, r.node(1));
        tree_set_node(n, PA_RIGHT, r.node(3));
      }
      v = n;
      break;
    }
    case 121: {  /* stringize : '#' token */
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
