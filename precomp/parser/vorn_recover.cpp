/*
** Syntax-error recovery: the expected terminals, the trial parse that
** proves a repair on a copy of the machine, and the five repairs with the
** message that reports the error.
*/
#include <cstring>
#include <memory>
#include <new>

#include "vorn_internal.h"

namespace {

enum { MESSAGE_SIZE = 1024, LIST_LINE = 60, LIST_LIMIT = 944, TRIAL_TOKENS = 4 };

std::unique_ptr<ParseMachine> new_machine() {
  return std::unique_ptr<ParseMachine>(new (std::nothrow) ParseMachine);
}

bool expected(const ParseMachine *m, int terminal) {
  return (m->expected[terminal / 32] >> (terminal % 32)) & 1u;
}

void push_back(ParseMachine *m, void *context, void *source_context, TokenRecord *t) {
  TokenSourceArgs args{t, nullptr, 0, 0, nullptr};
  m->source(source_context, context, VORN_OP_PUSH_BACK, &args);
}

void release(ParseMachine *m, void *context, void *source_context, TokenRecord *t) {
  TokenSourceArgs args{t, nullptr, 0, 0, nullptr};
  m->source(source_context, context, VORN_OP_RELEASE, &args);
}

TokenRecord *next(ParseMachine *m, void *context, void *source_context) {
  return m->source(source_context, context, VORN_OP_NEXT, nullptr);
}

/* A token the engine makes up for a repair: a terminal's code, no position. */
void make_token(const ParseMachine *m, int terminal, TokenRecord *t) {
  std::memset(t, 0, sizeof *t);
  t->code = m->tables->terminal_codes[terminal];
  t->file = "";
}

/*
** Steps with a repair token. A made-up token stays the engine's own; when a
** sub-grammar switch handed it to a source and read a record back, that
** record is released like any token the parse has consumed.
*/
void step_with(ParseMachine *m, TokenRecord *t, void *context, void *source_context, bool made_up) {
  TokenRecord *tok = t;
  m->status = VORN_RUNNING;
  vorn_step(m, &tok, context, source_context);
  if (tok && (!made_up || tok != t)) release(m, context, source_context, tok);
}

/*
** Makes up a token for each expected terminal in order, proves it with a
** trial parse and steps with the first that passes. Returns that terminal,
** or 0 when none passes (fail_trace is traced after each failure).
*/
int step_with_expected(ParseMachine *m, void *context, void *source_context, const char *fail_trace) {
  TokenRecord made;
  for (int t = 2; t <= m->terminal_count; t++) {
    if (!expected(m, t)) continue;
    make_token(m, t, &made);
    if (vorn_trial_parse(m, context, source_context, &made)) {
      step_with(m, &made, context, source_context, true);
      return t;
    }
    vorn_trace(m, "%s", fail_trace);
  }
  return 0;
}

}  // namespace

/*
** Marks every terminal from 2 to the terminal count whose trial on a copy
** of the stack does not end in an error. Returns whether any is marked.
*/
bool vorn_expected_terminals(ParseMachine *m) {
  std::memset(m->expected, 0, sizeof m->expected);
  auto copy = new_machine();
  if (!copy) return false;
  bool any = false;
  for (int t = 2; t <= m->terminal_count; t++) {
    vorn_copy(copy.get(), m);
    copy->trace = 0;
    /* the copy runs from the error's state: its reductions must be taken */
    copy->status = VORN_RUNNING;
    if (vorn_trial(copy.get(), t) != 2) {
      m->expected[t / 32] |= 1u << (t % 32);
      any = true;
    }
  }
  return any;
}

/*
** Proves the candidate and up to 4 further tokens on a copy with actions
** off. Every token read is pushed back, the last first; the candidate is
** not. Returns 1 when they parse (or the copy accepts earlier), else 0.
*/
int vorn_trial_parse(ParseMachine *m, void *context, void *source_context, TokenRecord *candidate) {
  auto copy = new_machine();
  if (!copy) return 0;
  vorn_copy(copy.get(), m);
  copy->trace = 0;
  copy->no_actions = 255;
  copy->status = VORN_RUNNING;
  TokenRecord *tokens[TRIAL_TOKENS + 1] = {candidate};
  ParseMachine *c = copy.get();
  auto give_back = [&](int last) {
    for (int k = last; k >= 1; k--) push_back(c, context, source_context, tokens[k]);
  };
  for (int i = 0;; i++) {
    int r = vorn_trial(c, vorn_terminal(c, tokens[i]->code));
    if (r != 0 && r != 1) {
      give_back(i);
      return 0;
    }
    c->status = VORN_RUNNING;
    vorn_step(c, &tokens[i], context, source_context);
    if (c->status == VORN_ACCEPTED || (i == TRIAL_TOKENS && c->status == VORN_RUNNING)) {
      give_back(i);
      return 1;
    }
    if (c->status != VORN_RUNNING) {
      give_back(i);
      return 0;
    }
    tokens[i + 1] = next(c, context, source_context);
    if (!tokens[i + 1]) {
      give_back(i);
      return 0;
    }
  }
}

/*
** Appends the text of a repair on a line of its own: the symbol, then VX
** message vx about the offending text.
*/
static void append_repair(ParseMachine *m, char *msg, const char *symbol, int vx, const char *offending) {
  char piece[MESSAGE_SIZE];
  size_t n = std::strlen(msg);
  if (n > 0 && msg[n - 1] != '\n') vorn_append(msg, MESSAGE_SIZE, "\n");
  vorn_append(msg, MESSAGE_SIZE, vorn_vx_text(m, VX_SYMBOL));
  vorn_append(msg, MESSAGE_SIZE, symbol);
  if (vx == VX_IGNORED) vorn_append(msg, MESSAGE_SIZE, vorn_vx_text(m, vx));
  else {
    vorn_vx_format(m, vx, offending, piece, sizeof piece);
    vorn_append(msg, MESSAGE_SIZE, piece);
  }
}

/*
** Builds the message of a syntax error: the offending token, then the
** expected terminals as a list broken at about 60 characters and cut near
** the end of the 1024-character buffer.
*/
static void build_message(ParseMachine *m, const char *offending, bool any, char *msg) {
  char piece[MESSAGE_SIZE];
  vorn_vx_format(m, VX_ENCOUNTERED, offending, msg, MESSAGE_SIZE);
  if (!any) return;
  vorn_append(msg, MESSAGE_SIZE, vorn_vx_text(m, VX_EXPECTING));
  size_t running = std::strlen(msg);
  bool cut = false;
  for (int t = 2; t <= m->terminal_count; t++) {
    if (!expected(m, t)) continue;
    const char *name = vorn_terminal_text(m, t);
    if (running + std::strlen(name) <= LIST_LINE) {
      vorn_vx_format(m, VX_LIST_ITEM, name, piece, sizeof piece);
      vorn_append(msg, MESSAGE_SIZE, piece);
      running += std::strlen(piece);
    } else {
      vorn_append(msg, MESSAGE_SIZE, vorn_vx_text(m, VX_LIST_BREAK));
      vorn_append(msg, MESSAGE_SIZE, name);
      running = std::strlen(name);
    }
    if (std::strlen(msg) > LIST_LIMIT) {
      vorn_append(msg, MESSAGE_SIZE, vorn_vx_text(m, VX_LIST_CUT));
      cut = true;
      break;
    }
  }
  if (!cut) vorn_append(msg, MESSAGE_SIZE, vorn_vx_text(m, VX_LIST_END));
}

/*
** Tries insert token, insert state, delete token, replace token and delete
** state + insert token, in this order, each proved by a trial parse; the
** first that succeeds is made. Reports the error (with the repair made when
** it inserted, deleted or replaced a token) through the current source at
** the offending token. Returns 1 when the parse can go on, 0 when nothing
** helped (status 3).
*/
int vorn_recover(ParseMachine *m, TokenRecord *token, void *context, void *source_context) {
  char msg[MESSAGE_SIZE];
  char text[sizeof token->text + 1];
  std::memcpy(text, token->text, sizeof token->text);
  text[sizeof token->text] = '\0';
  unsigned line = token->line, column = token->column;
  const char *file = token->file;
  const bool at_end = token->code == 0;
  /* the token before the offending one, for the place of the report */
  const unsigned before_line = m->last_line, before_end = m->last_column + m->last_length;
  const char *before_file = m->last_file;
  const bool after_a_token = before_line > 0 && before_file;
  if (line == 0 && after_a_token) {
    /* the end of input has no place of its own: it stands after the last token */
    line = before_line;
    column = before_end;
    file = before_file;
  }

  /* the trials below read on, through the sources, before the error is
  ** reported: a source told now can hold back what it would say of those
  ** tokens (a guess of the repair, not the program) */
  TokenSourceArgs notice{token, nullptr, line, column, file, m};
  m->source(source_context, context, VORN_OP_RECOVER, &notice);

  bool any = vorn_expected_terminals(m);
  build_message(m, text, any, msg);
  /* A token the parse cannot take at the start of a line where a ';' would
  ** have ended the line before: the ';' missing there is the error, reported
  ** just after that line's last token, not at the next line's first. A line
  ** that ended a statement or a block already misses nothing: the token is
  ** the error, where it stands. */
  const bool line_ended = m->last_code == ';' || m->last_code == '}';
  if (m->semicolon_ends_statements && after_a_token && !line_ended && before_line < line && file &&
      std::strcmp(file, before_file) == 0)
    for (int t = 2; t <= m->terminal_count; t++)
      if (m->tables->terminal_codes[t] == ';' && expected(m, t)) {
        line = before_line;
        column = before_end;
        break;
      }

  push_back(m, context, source_context, token);
  vorn_trace(m, "\t\tEntering error recovery.\n\t\tTrying insert token.\n");
  bool done = false;

  /* Insert a token before the offending one. */
  if (int t = step_with_expected(m, context, source_context, "  **Insert token attempt failed.\n")) {
    append_repair(m, msg, vorn_terminal_text(m, t), VX_INSERTED, text);
    vorn_trace(m, "\t\tSuccess. Inserted token %s.\n", m->tables->token_names[t]);
    done = true;
  }

  /* Insert a state: act as if a whole nonterminal stood before the token. */
  TokenRecord *offending = nullptr;
  if (!done) {
    vorn_trace(m, "\t\tTrying insert state.\n");
    offending = next(m, context, source_context);
    for (int n = 0; offending && n < m->nonterminal_count && !done; n++) {
      int g = vorn_goto(m, m->stack[m->top].state, n);
      if (g == -1) continue;
      vorn_push(m, g, n, nullptr, 0, 0, nullptr);
      if (m->status == VORN_OVERFLOW) {
        m->status = VORN_SYNTAX_ERROR;
        break;
      }
      if (vorn_trial_parse(m, context, source_context, offending)) {
        step_with(m, offending, context, source_context, false);
        offending = nullptr;
        vorn_trace(m, "\t\tSuccess.\n");
        done = true;
      } else {
        vorn_pop_state(m);
        vorn_trace(m, "  **Insert state attempt failed.\n");
      }
    }
  }

  /* Delete the offending token. */
  if (!done && offending) {
    vorn_trace(m, "\t\tTrying delete token.\n");
    TokenRecord *after = next(m, context, source_context);
    if (after && vorn_trial_parse(m, context, source_context, after)) {
      step_with(m, after, context, source_context, false);
      append_repair(m, msg, text, VX_IGNORED, text);
      vorn_trace(m, "\t\tSuccess.\n");
      done = true;
    } else {
      vorn_trace(m, "  **Delete token attempt failed.\n");
      if (after) push_back(m, context, source_context, after);
    }
  }

  /* Replace the offending token, which stays dropped. */
  if (!done && offending) {
    vorn_trace(m, "\t\tTrying replace token.\n");
    if (int t = step_with_expected(m, context, source_context, "  **Replace token attempt failed.\n")) {
      append_repair(m, msg, vorn_terminal_text(m, t), VX_SUBSTITUTED, text);
      vorn_trace(m, "\t\tSuccess. Replaced with %s.\n", m->tables->token_names[t]);
      done = true;
    }
  }
  /* A deleted or replaced token is done with. */
  if (done && offending) {
    release(m, context, source_context, offending);
    offending = nullptr;
  }

  /* Delete the top state and insert a token before the offending one. */
  if (!done) {
    vorn_trace(m, "\t\tTrying delete state, insert token.\n");
    if (offending) push_back(m, context, source_context, offending);
    offending = nullptr;
    if (vorn_pop_state(m) && m->top >= 0) {
      vorn_expected_terminals(m);
      done = step_with_expected(m, context, source_context, "  *Delete/insert attempt failed.\n") != 0;
    }
  }

  if (!done) {
    vorn_trace(m, "\t\tError recovery failed.\n");
    m->status = VORN_FAILED;
  }
  /* The end of input after an earlier error is met in a state that the
  ** earlier repair made up: its report would be the repair's echo, not a
  ** fault of its own, and the parse has failed already. */
  if (!at_end || m->errors_reported == 0) {
    vorn_report(m, context, source_context, msg, line, column, file);
    if (m->errors_reported < UINT16_MAX) m->errors_reported++;
  }
  return m->status != VORN_FAILED;
}
