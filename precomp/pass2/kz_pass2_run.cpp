/*
** Pass 2 of a run: the main grammar over the trees of pass 1, with the four
** sub-grammars' token sources and actions.
*/
#include "grammar_driver.h"
#include "kz_pass2.h"

namespace {

struct MainSource {
  const char *file;  /* the input file's name: first field, as the driver reads it */
};

}  // namespace

int parse_main(MainParseContext *ctx) {
  static const TokenSource sources[4] = {token_source_callback, kxsql_block_token_source, sql_token_source,
                                         ddl_token_source};
  static const VornAction actions[4] = {host_c_actions, kxsql_block_actions, sql_actions, ddl_actions};
  static const VornRuleSet *const plain[4] = {&host_c_plain_rules, &kxsql_block_plain_rules, &sql_plain_rules,
                                              &ddl_plain_rules};
  GrammarInstance g{&g3_tables, "kcp", G3_EXPECTED_WORDS, actions, sources, plain};
  g.semicolon_ends_statements = true;
  MainSource source{ctx->input_name};
  ParseRequest r{};
  r.context = ctx;
  r.source_context = &source;
  r.source = token_source_callback;
  r.allocate = context_alloc;
  r.release = context_release;
  r.keyword = keyword_as_identifier;
  r.fallback_code = G3_FALLBACK_CODE;
  return vorn_parse(&g, &r);
}

/*
** Sets the pass-2 context up over the input file's tree, parses, and judges
** the pass by the context's status (a syntax or token-supply error) and the
** status of pass 1's context (an include that failed). A failed pass is
** reported as F 2102 with the input name.
*/
int pass2_run(DriverContext *driver, PreprocessorContext *pp, CharStream *, MainTreeResult *out) {
  MainParseContext ctx;
  int input_arena = pp->current_arena;
  int failed = 0;
  if (main_parse_context_init(driver->heap, driver, &driver->memory, driver->diag, input_arena, pp, &ctx) != 0) {
    failed = 1;
  } else {
    uint16_t pp_status = pp->status;
    int parsed = parse_main(&ctx);
    if (parsed == PARSE_NO_FACILITY) report_syntax_error(&ctx, "the main grammar's messages are missing", 0, 0, nullptr);
    failed = parsed != PARSE_CLEAN || ctx.status != 0 || pp->status != pp_status;
    if (out) {
      out->root = ctx.root;
      out->main_arena = ctx.main_arena;
      out->files = ctx.included;
    }
  }
  main_parse_context_free(&ctx);
  if (failed) {
    std::string text = kz_msg_format(&driver->kr2, 102, driver->input_name.c_str());
    diag_report(driver->diag, "F", 2102, 0, 0, driver->input_name.c_str(), text.c_str());
  }
  return failed;
}
