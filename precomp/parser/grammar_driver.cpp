/*
** The grammar driver: sets up a parse machine for one grammar, feeds it the
** token source's tokens, runs error recovery after syntax errors and ends
** the parse on acceptance, a failed recovery, a failed step or an overflow.
*/
#include "grammar_driver.h"

#include <cstring>

#include "vorn_internal.h"

namespace {

/* Product names of the message catalogues (directories in lower case). */
const char kGrammarProduct[] = "kaz22";
const char kEngineProduct[] = "kxsql23";
const char kEngineFacility[] = "vx";

void release_token(ParseMachine *m, const ParseRequest *r, TokenRecord *t) {
  TokenSourceArgs args{t, nullptr, 0, 0, nullptr};
  m->source(r->source_context, r->context, VORN_OP_RELEASE, &args);
}

/* Reports VX message number at a token's position. */
void report_at(ParseMachine *m, const ParseRequest *r, int number, const TokenRecord *t) {
  vorn_report(m, r->context, r->source_context, vorn_vx_text(m, number), t ? t->line : 0,
              t ? t->column : 0, t ? t->file : nullptr);
}

}  // namespace

/*
** Runs the parse; see grammar_driver.h. The machine comes from the
** request's allocator and goes back to it.
*/
int vorn_parse(const GrammarInstance *g, const ParseRequest *r) {
  lxmfile *grammar_fac = r->grammar_messages;
  lxmfile *vx = r->engine_messages;
  bool own = grammar_fac == nullptr;
  if (own) {
    if (lxmopen(kGrammarProduct, g->facility, r->language, &grammar_fac) != LXM_OK)
      return PARSE_NO_FACILITY;
    if (lxmopen(kEngineProduct, kEngineFacility, r->language, &vx) != LXM_OK) vx = nullptr;
  }

  auto *m = static_cast<ParseMachine *>(r->allocate(r->context, sizeof(ParseMachine)));
  if (!m) {
    if (own) {
      lxmclose(vx);
      lxmclose(grammar_fac);
    }
    TokenSourceArgs args{nullptr, "Out of memory for the parser", 0, 0, nullptr};
    r->source(r->source_context, r->context, VORN_OP_REPORT, &args);
    return PARSE_ERRORS;
  }
  const char *file = r->source_context ? *static_cast<const char *const *>(r->source_context) : nullptr;
  VornSetup setup{};
  setup.tables = g->tables;
  setup.trace = r->trace;
  setup.fallback_code = r->fallback_code;
  setup.expected_words = g->expected_words;
  setup.sources = g->sources;
  setup.actions = g->actions;
  setup.plain = g->plain;
  setup.check_plain = r->check_plain;
  setup.source = r->source;
  setup.keyword = r->keyword;
  setup.messages = VornMessages{grammar_fac, vx};
  setup.language = r->language;
  setup.file = file ? file : "noname";
  setup.semicolon_ends_statements = g->semicolon_ends_statements;
  m->trace_out = r->trace_out;
  int result = PARSE_CLEAN;
  if (vorn_init(m, &setup) != 0) {
    m->source = r->source;
    report_at(m, r, VX_PARSE_FAILED, nullptr);
    result = PARSE_ERRORS;
  } else {
    TokenRecord *tok = m->source(r->source_context, r->context, VORN_OP_NEXT, nullptr);
    bool running = true;
    while (running) {
      if (!tok) {
        report_at(m, r, VX_PARSE_FAILED, nullptr);
        m->no_actions = 255;
        break;
      }
      if (!g->shortcut || m->trace || m->no_actions || m->status != VORN_RUNNING ||
          !g->shortcut(m, tok, r->context))
        vorn_step(m, &tok, r->context, r->source_context);
      switch (m->status) {
        case VORN_ACCEPTED:
          release_token(m, r, tok);
          running = false;
          break;
        case VORN_SYNTAX_ERROR:
          m->no_actions = 255;
          if (vorn_recover(m, tok, r->context, r->source_context)) {
            if (m->status == VORN_ACCEPTED) {
              running = false;
            } else {
              m->status = VORN_RUNNING;
              tok = m->source(r->source_context, r->context, VORN_OP_NEXT, nullptr);
            }
          } else {
            /* The offending token went back to the source during recovery. */
            running = false;
          }
          break;
        case VORN_FAILED:
          /* A replay that could not complete leaves a truncated tree: say so. */
          report_at(m, r, m->failure == VORN_FAIL_OVERFLOW ? VX_STACK_OVERFLOW : VX_PARSE_FAILED, tok);
          m->no_actions = 255;
          release_token(m, r, tok);
          running = false;
          break;
        case VORN_OVERFLOW:
          report_at(m, r, VX_STACK_OVERFLOW, tok);
          m->no_actions = 255;
          release_token(m, r, tok);
          running = false;
          break;
        default:
          release_token(m, r, tok);
          tok = m->source(r->source_context, r->context, VORN_OP_NEXT, nullptr);
      }
    }
    result = m->no_actions ? PARSE_ERRORS : PARSE_CLEAN;
  }
  if (own) {
    lxmclose(vx);
    lxmclose(grammar_fac);
  }
  r->release(r->context, m);
  return result;
}

bool vorn_open_messages(const GrammarInstance *g, const char *language, lxmfile **grammar, lxmfile **engine) {
  *grammar = *engine = nullptr;
  if (lxmopen(kGrammarProduct, g->facility, language, grammar) != LXM_OK) return false;
  if (lxmopen(kEngineProduct, kEngineFacility, language, engine) != LXM_OK) *engine = nullptr;
  return true;
}

bool g2_newline_keyword(void *, int code, TokenRecord *) { return code == G2_NEWLINE_CODE; }
