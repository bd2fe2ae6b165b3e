/*
** EXEC ZULMAR OPTION (name=value): an option set from the source, for the
** statements after it. Only the options marked for inline use may be set;
** what the option processor refuses is a warning at the directive, and the
** unit goes on with the value it had.
*/
#include "kz_code_texts.h"
#include "kz_codegen_internal.h"
#include "kz_fips.h"

namespace {

/* Whether changing the check level from start to level raises it: the
** checks against a database are not started in the middle of a unit. */
bool raises_check_level(int32_t start, int32_t level) {
  bool to_database = level == KW_FULL || level == KW_SEMANTICS;
  bool to_syntax = level == KW_LIMITED || level == KW_SYNTAX;
  return (to_database && (start == KW_SYNTAX || start == KW_NONE)) ||
         (to_syntax && start == KW_NONE);
}

/* The keyword number of option n's current value. */
int32_t keyword_of(OptionSet *o, int n) {
  const OptionValue *v = option_value(o, n);
  return v && v->keywords ? v->keywords[0] : -1;
}

}  // namespace

/*
** Comments the directive out (FIPS check 723), then applies name=value as
** an inline setting. A refusal (an unknown or ambiguous name, an option not
** allowed inline, a bad value) is reported as a warning with the option
** processor's code and text. The literal limit and the extended-area call
** take their new values at once; the check level may be lowered, and
** raising it is warning 374 (the level stays); the other options are read
** again for the statements that follow. The include directories (option
** 13) were taken when the directive was parsed.
*/
void handle_inline_option(CodegenContext *c, TreeNode *node) {
  comment_out_statement(c, node);
  fips_note(c->driver, 723, node->line);
  TreeNode *opt = tree_node(node, A_OPTION);
  TreeNode *id = opt ? tree_node(opt, A_OPT) : nullptr;
  const char *name = id ? tree_text(id, L_SYMREP) : nullptr;
  if (!name) return;
  const char *value = tree_text(opt, L_VAL) ? tree_text(opt, L_VAL) : "";
  OptionSet *o = c->options;
  int number = option_find(o, name);
  o->status = OPT_OK;
  o->status_text.clear();
  if (number == OPT_INCLUDE) return;
  int32_t level_before = keyword_of(o, OPT_SQLCHECK);
  std::string argument = std::string(name) + "=" + value;
  std::string config;
  option_parse_arg(o, argument.c_str(), OPT_SRC_INLINE, &config);
  if (o->status != OPT_OK) {
    report_node_text(&c->diag, o->status & ~OPT_FATAL_CLASS, "W", opt, o->status_text.c_str());
    o->status = OPT_OK;
    o->status_text.clear();
    return;
  }
  switch (number) {
    case OPT_MAXLITERAL: c->emit->literal_limit = option_number(o, OPT_MAXLITERAL); break;
    case 25: c->emit->extra_area = option_yes(o, 25) ? 1 : 0; break;
    case OPT_SQLCHECK: {
      int32_t level = keyword_of(o, OPT_SQLCHECK);
      if (raises_check_level(c->check_level_at_start, level))
        report_node_error(&c->diag, KCS_M_SQLCHECK_CANNOT_BE_RAISED_BY_AN, "W", opt);
      c->checks_inline = semantic_level(o);
      /* the run keeps its own level: its logon and log-off follow it */
      if (level != level_before || level != c->check_level_at_start)
        option_set(o, OPT_SQLCHECK, c->check_text_at_start.c_str(), 0, OPT_SRC_KEEP);
      break;
    }
    default: break;
  }
  read_unit_options(o, &c->unit);
  c->unit.semantic = c->unit.semantic && c->checks_inline;
}
