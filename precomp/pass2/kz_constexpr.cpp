/*
** #if and #elif conditions: the condition's tokens parsed with the
** constant-expression grammar G1 through a token source of its own, the
** value computed as the grammar reduces. Arithmetic is 32-bit two's
** complement without undefined behaviour: overflow wraps, and division or
** remainder by zero (or INT_MIN / -1) is reported and gives 0.
*/
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "g1_rules.h"
#include "grammar_driver.h"
#include "kz_leaf_reader.h"
#include "kz_lexicon.h"
#include "kz_pass2.h"

namespace {

struct IfSource {
  const char *file;  /* the condition's file: first field, as the driver reads it */
  unsigned line;     /* where the condition's end is reported: after its last token */
  unsigned column;
};

int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

/* Copies text into a token's text, cut to its room and always terminated. */
void copy_text(TokenRecord *t, const char *text) {
  set_token_text(t, text ? text : "", text ? strnlen(text, sizeof t->text - 1) : 0);
}

/* The text a leaf stands for in an include name: a word's or number's
** text, a punctuator's character, a string without its quotes. */
std::string include_name_part(const TreeNode *leaf) {
  const char *text = tree_text(const_cast<TreeNode *>(leaf), PL_SYMRP);
  switch (leaf->kind) {
    case P_PUNCT:
      return std::string(1, static_cast<char>(tree_number(const_cast<TreeNode *>(leaf), PL_TYPE)));
    case P_CSTR: {
      std::string t = text ? text : "";
      return t.size() >= 2 ? t.substr(1, t.size() - 2) : t;
    }
    default: return text ? text : "";
  }
}

/*
** The value of an operator of the C compiler's #if (is_if_operator) named
** at leaf, its parenthesised operand read here: __has_include and
** __has_include_next whether the include would find a file; the others
** (attributes, built-ins) 0, so headers take their plainest declarations.
** A missing operand gives 0.
*/
bool if_operator_value(MainParseContext *ctx, const char *name, const TreeNode *leaf,
                       const char *file) {
  TokenRecord eof{};
  TreeNode *open = next_leaf(ctx, &eof, file);
  if (!open || open->kind != P_PUNCT || tree_number(open, PL_TYPE) != '(') {
    if (open) ctx->node_stack.push_back(open);
    return false;
  }
  std::string operand;
  bool quoted = false;
  for (int depth = 1;;) {
    TreeNode *part = next_leaf(ctx, &eof, file);
    if (!part) break;
    if (part->kind == P_NEWLIN) continue;
    if (part->kind == P_PUNCT && tree_number(part, PL_TYPE) == '(') depth++;
    if (part->kind == P_PUNCT && tree_number(part, PL_TYPE) == ')' && --depth == 0) break;
    if (part->kind == P_CSTR) quoted = true;
    std::string piece = include_name_part(part);
    if (!quoted && part->kind == P_PUNCT && (piece == "<" || piece == ">")) continue;
    operand += piece;
  }
  bool next = std::strcmp(name, "__has_include_next") == 0;
  if (!next && std::strcmp(name, "__has_include") != 0) return false;
  return !operand.empty() &&
         include_exists(ctx->pp, operand.c_str(), next, leaf->file ? leaf->file : file, leaf->line,
                        leaf->column);
}

TokenRecord *next_constexpr_token(MainParseContext *ctx, const char *file) {
  if (!ctx->pushed.empty()) {
    TokenRecord *t = ctx->pushed.back();
    ctx->pushed.pop_back();
    if (t->code != G3_ID) return t;
    TreeNode *n = new_preproc_node(ctx->pp, P_ID, t->line, t->column, t->file);
    check_or_abort(n != nullptr, 30300, 10);
    tree_set_text(n, PL_SYMRP, context_strdup(ctx, t->text));
    ctx->node_stack.push_back(n);
  }
  TokenRecord *t = new_token(ctx);
  for (;;) {
    TreeNode *leaf = next_leaf(ctx, t, file);
    if (!leaf) return t;
    const char *text = tree_text(leaf, PL_SYMRP);
    t->line = leaf->line;
    t->column = leaf->column;
    t->file = leaf->file;
    switch (leaf->kind) {
      case P_HINT:
      case P_NEWLIN:
        continue;
      case P_SYMB:
        report_token_error(ctx, "S", KPE_BAD_SYMBOL, leaf->line, leaf->column, leaf->file);
        continue;
      case P_EXELSE:
        check_or_abort(false, 30300, 11);
        continue;
      case P_ID: {
        int code = G3_ID;
        if (!ctx->defined_guard && is_if_operator(text)) {
          t->code = G3_CONST;
          copy_text(t, if_operator_value(ctx, text, leaf, file) ? "1" : "0");
          t->value.ref = context_strdup(ctx, t->text);
          return t;
        }
        if (!ctx->defined_guard) {
          if (try_expand_macro(ctx, text, leaf->line, leaf->column, leaf->file, file)) continue;
          if (name_class(ctx, text)->c_code == G3_DEFINED) code = G3_DEFINED;
        }
        t->code = static_cast<int16_t>(code);
        copy_text(t, text);
        t->value.ref = context_strdup(ctx, text);
        return t;
      }
      case P_PUNCT: {
        int code = tree_number(leaf, PL_TYPE);
        if (code == G3_DBLSTAR) {
          TokenRecord *second = new_token(ctx);
          *second = *t;
          second->code = '*';
          second->column = leaf->column + 1;
          copy_text(second, "*");
          second->value.number = '*';
          unget_token(ctx, second);
          code = '*';
        }
        t->code = static_cast<int16_t>(code);
        spell_token_text(t, code);
        t->value.number = code;
        return t;
      }
      case P_CONST:
      case P_SSTR:
      case P_CSTR:
        t->code = static_cast<int16_t>(leaf->kind == P_CSTR ? G3_STRING : G3_CONST);
        copy_text(t, text);
        t->value.ref = const_cast<char *>(text ? text : "");
        return t;
      default: {
        /* EXEC markers and the like: no place in a condition; the parse reports them */
        t->code = G3_RANDOM;
        copy_text(t, tree_schema_pre.kind_names[leaf->kind]);
        return t;
      }
    }
  }
}

TokenRecord *if_token_source(void *source, void *context, int operation, const TokenSourceArgs *args) {
  auto *ctx = static_cast<MainParseContext *>(context);
  auto *at = static_cast<IfSource *>(source);
  const char *file = at ? at->file : nullptr;
  switch (operation) {
    case VORN_OP_NEXT: {
      TokenRecord *t = next_constexpr_token(ctx, file);
      if (t->code == G3_END) {
        /* the end of a condition stands just after its last token, on the directive's line */
        t->line = at->line;
        t->column = at->column;
        t->file = file;
      } else if (t->line != 0) {
        at->line = t->line;
        at->column = t->column + static_cast<unsigned>(std::strlen(t->text));
        if (t->file) at->file = t->file;
      }
      return t;
    }
    case VORN_OP_PUSH_BACK:
      unget_token(ctx, args->token);
      return nullptr;
    case VORN_OP_REPORT:
      report_syntax_error(ctx, args->message, args->line, args->column, args->file ? args->file : file);
      return nullptr;
    case VORN_OP_RELEASE:
      /* the engine keeps a token's value, never the record: give it back at once,
      ** or every condition of a long program holds its records to the end */
      if (args) release_token_record(ctx, args->token);
      return nullptr;
    default:
      return nullptr;
  }
}

/*
** The allocator of the #if parses: the machine block is kept and handed
** out again (the engine sets every field it reads when it starts), so the
** many conditions of a file do not each allocate and clear one.
*/
void *if_alloc(void *context, size_t size) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (size != sizeof(ParseMachine) || ctx->if_machine_busy) return context_alloc(context, size);
  if (!ctx->if_machine) ctx->if_machine = context_alloc(context, size);
  ctx->if_machine_busy = ctx->if_machine != nullptr;
  return ctx->if_machine;
}

void if_release(void *context, void *block) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (block && block == ctx->if_machine) ctx->if_machine_busy = false;
  else context_release(context, block);
}

/* The keyword callback of G1: a word read as a keyword is retried as id, its text the value. */
bool keyword_as_identifier_if(void *context, int code, TokenRecord *token) {
  if (code < 313 || code == G3_STRING || code == G3_CONST) return false;
  token->value.ref = context_strdup(static_cast<MainParseContext *>(context), token->text);
  return true;
}

/* Where the operator of a binary rule stands, for the division report. */
const VornEntry *operator_entry(ParseMachine *m) { return vorn_rhs(m, 2); }

/* Divides (or takes the remainder) without a trap; 0 and a report for /0 and INT_MIN / -1. */
int32_t divide(MainParseContext *ctx, ParseMachine *m, int32_t a, int32_t b, bool remainder) {
  if (b == 0 || (a == INT32_MIN && b == -1)) {
    const VornEntry *at = operator_entry(m);
    report_token_error(ctx, "S", KPE_IF_DIVISION_BY_ZERO, at ? at->line : 0, at ? at->column : 0,
                       at ? at->file : nullptr);
    return 0;
  }
  return remainder ? a % b : a / b;
}

/*
** The rules constexpr_actions reduces with vorn_action_default alone (no case
** of their own, nothing done first): the engine reduces them itself and
** never calls the routine for them. A rule that gets a case must leave
** this set; the plain-rule check (sanitizer builds) stops on one that
** does not.
*/
constexpr VornRuleRange kPlainRanges[] = {g1rule::logical_OR_expr__logical_AND_expr,
                                          g1rule::logical_AND_expr__inclusive_OR_expr,
                                          g1rule::inclusive_OR_expr__exclusive_OR_expr,
                                          g1rule::AND_expr__equality_expr,
                                          g1rule::equality_expr__relational_expr,
                                          g1rule::relational_expr__shift_expr,
                                          g1rule::shift_expr__additive_expr,
                                          g1rule::additive_expr__multiplicative_expr,
                                          g1rule::multiplicative_expr__unary_expr,
                                          g1rule::unary_expr__postfix_expr,
                                          g1rule::postfix_expr__primary_expr};
constexpr VornRuleSet kPlainRules = VornRuleSet::of(kPlainRanges);

void constexpr_actions(ParseMachine *m, int, void *context) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (!vorn_action_start(m) || m->no_actions) return;
  auto num = [m](int n) { return vorn_rhs(m, n)->value.number; };
  VornValue v{};
  int rule = m->reducing_rule;
  switch (rule) {
    case g1rule::const_expr__logical_OR_expr:
      v.number = num(1);
      ctx->if_result = v.number;
      break;
    case g1rule::const_expr__logical_OR_expr_query_logical_OR_expr_colon_logical_OR_expr:
      v.number = num(1) ? num(3) : num(5);
      ctx->if_result = v.number;
      break;
    case g1rule::logical_OR_expr__logical_OR_expr_LOGOR_logical_AND_expr:
      v.number = (num(1) || num(3)) ? 1 : 0;
      break;
    case g1rule::logical_AND_expr__logical_AND_expr_LOGAND_inclusive_OR_expr:
      v.number = (num(1) && num(3)) ? 1 : 0;
      break;
    case g1rule::inclusive_OR_expr__inclusive_OR_expr_bar_exclusive_OR_expr:
      v.number = num(1) | num(3);
      break;
    case g1rule::exclusive_OR_expr__exclusive_OR_expr_caret_AND_expr:
      v.number = num(1) ^ num(3);
      break;
    case g1rule::AND_expr__AND_expr_amp_equality_expr: v.number = num(1) & num(3); break;
    case g1rule::equality_expr__equality_expr_equality_op_relational_expr:
      v.number = num(2) == 299 ? num(1) == num(3) : num(1) != num(3);
      break;
    case g1rule::relational_expr__relational_expr_relational_op_shift_expr: {
      int32_t a = num(1), b = num(3);
      switch (num(2)) {
        case '<': v.number = a < b; break;
        case '>': v.number = a > b; break;
        case 301: v.number = a <= b; break;
        default: v.number = a >= b; break;
      }
      break;
    }
    case g1rule::shift_expr__shift_expr_shift_op_additive_expr: {
      uint32_t shift = static_cast<uint32_t>(num(3)) & 31u;
      int32_t a = num(1);
      if (num(2) == 303) v.number = static_cast<int32_t>(static_cast<uint32_t>(a) << shift);
      else v.number = a >= 0 ? a >> shift : ~(~a >> shift);
      break;
    }
    case g1rule::additive_expr__additive_expr_additive_op_multiplicative_expr:
      v.number = num(2) == '+' ? wrap(int64_t{num(1)} + num(3)) : wrap(int64_t{num(1)} - num(3));
      break;
    case g1rule::multiplicative_expr__multiplicative_expr_multiplicative_op_unary_expr:
      if (num(2) == '*') v.number = wrap(int64_t{num(1)} * num(3));
      else v.number = divide(ctx, m, num(1), num(3), num(2) != '/');
      break;
    case g1rule::unary_expr__unary_operator_unary_expr:
      switch (num(1)) {
        case '!': v.number = num(2) == 0; break;
        case '+': v.number = num(2); break;
        case '-': v.number = wrap(-int64_t{num(2)}); break;
        default: v.number = ~num(2); break;
      }
      break;
    case g1rule::equality_op__EQ:
    case g1rule::equality_op__NOTEQ:
    case g1rule::relational_op__lt:
    case g1rule::relational_op__gt:
    case g1rule::relational_op__LTEQ:
    case g1rule::relational_op__GTEQ:
    case g1rule::shift_op__SHFTLFT:
    case g1rule::shift_op__SHFTRT:
    case g1rule::additive_op__plus:
    case g1rule::additive_op__minus:
    case g1rule::multiplicative_op__star:
    case g1rule::multiplicative_op__slash:
    case g1rule::multiplicative_op__percent:
    case g1rule::unary_operator__plus:
    case g1rule::unary_operator__minus:
    case g1rule::unary_operator__tilde:
    case g1rule::unary_operator__bang: v.number = num(1); break;
    case g1rule::primary_expr__id: v.number = 0; break;
    case g1rule::primary_expr__const:
      v.number = constexpr_number(static_cast<const char *>(vorn_rhs(m, 1)->value.ref));
      break;
    case g1rule::primary_expr__lparen_const_expr_rparen: v.number = num(2); break;
    case g1rule::primary_expr__defined_expr:
      v.number = num(1);
      ctx->defined_guard = 0;
      break;
    case g1rule::defined_expr__defined_kw_lparen_id_rparen:
    case g1rule::defined_expr__defined_kw_id: {
      const char *name = static_cast<const char *>(
          vorn_rhs(m, rule == g1rule::defined_expr__defined_kw_lparen_id_rparen ? 3 : 2)
              ->value.ref);
      v.number = name && ((!name_class(ctx, name)->expanding &&
                           symtab_lookup(ctx->pp->macros, nullptr, name, nullptr) != nullptr) ||
                          is_if_operator(name));
      break;
    }
    case g1rule::defined_kw__DEFINED:
      ctx->defined_guard = 1;
      v.number = 0;
      break;
    default:
      vorn_action_default(m);
      return;
  }
  vorn_action_finish(m, v);
}

}  // namespace

int32_t constexpr_number(const char *text) {
  if (!text) return 0;
  const char *p = text;
  uint32_t value = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    for (p += 2; std::isxdigit(static_cast<unsigned char>(*p)); p++) {
      int d = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10);
      value = value * 16u + static_cast<uint32_t>(d);
    }
  } else if (p[0] == '0') {
    for (p++; *p >= '0' && *p <= '7'; p++) value = value * 8u + static_cast<uint32_t>(*p - '0');
  } else if (p[0] == '\'') {
    value = static_cast<unsigned char>(p[1] == '\\' ? p[2] : p[1]);
  } else {
    for (; std::isdigit(static_cast<unsigned char>(*p)); p++) value = value * 10u + static_cast<uint32_t>(*p - '0');
  }
  return static_cast<int32_t>(value);
}

/*
** Evaluates a condition with the node stack set aside: the condition alone
** is read, and the surrounding read goes on afterwards. A syntax error is
** reported (failing the pass) and the condition counts as 0.
*/
int32_t eval_if_expression(MainParseContext *ctx, TreeNode *condition, const TreeNode *directive) {
  if (!condition) return 0;
  std::vector<TreeNode *> saved;
  saved.swap(ctx->node_stack);
  std::vector<TokenRecord *> saved_pushed;
  saved_pushed.swap(ctx->pushed);
  ctx->node_stack.push_back(condition);
  ctx->if_result = 0;
  ctx->defined_guard = 0;
  const TreeNode *at = directive ? directive : condition;
  IfSource source{at->file ? at->file : ctx->input_name, at->line, at->column};
  static const VornAction actions[1] = {constexpr_actions};
  static const TokenSource sources[1] = {if_token_source};
  static const VornRuleSet *const plain[1] = {&kPlainRules};
  GrammarInstance g{&g1_tables, "kci", G1_EXPECTED_WORDS, actions, sources, plain};
  ParseRequest r{};
  r.context = ctx;
  r.source_context = &source;
  r.source = if_token_source;
  r.allocate = if_alloc;
  r.release = if_release;
  r.keyword = keyword_as_identifier_if;
  r.fallback_code = G1_FALLBACK_CODE;
  if (!ctx->if_messages_open) {
    ctx->if_messages_open = true;
    vorn_open_messages(&g, nullptr, &ctx->if_messages, &ctx->if_engine_messages);
  }
  r.grammar_messages = ctx->if_messages;
  r.engine_messages = ctx->if_engine_messages;
  int parsed = vorn_parse(&g, &r);
  int32_t value = parsed == PARSE_CLEAN ? ctx->if_result : 0;
  ctx->defined_guard = 0;
  ctx->node_stack.swap(saved);
  ctx->pushed.swap(saved_pushed);
  return value;
}
