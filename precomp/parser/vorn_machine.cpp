/*
** The parse machine: stack, table lookups, plain reductions, the
** incremental checkpoint, trial runs and the step that replays a proved
** trial with the semantic actions.
*/
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vorn.h"
#include "vorn_internal.h"

/*
** Prints one trace line when the machine's trace flag is set, to the
** machine's trace stream (standard output unless set otherwise).
*/
void vorn_trace(const ParseMachine *m, const char *format, ...) {
  if (!m->trace) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(m->trace_out ? m->trace_out : stdout, format, ap);
  va_end(ap);
}

/* The terminal number of a token code. */
int vorn_terminal(const ParseMachine *m, int code) { return grammar_terminal(m->tables, code); }

/*
** Whether the plain-rule check is on by default: the environment variable
** ZULMAR_VORN_CHECK_PLAIN when it is set ("1" on, anything else off), else
** on in AddressSanitizer builds. Read once per process.
*/
static bool plain_check_default() {
  static const bool on = [] {
    const char *v = std::getenv("ZULMAR_VORN_CHECK_PLAIN");
    if (v) return std::strcmp(v, "1") == 0;
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
  }();
  return on;
}

/*
** Whether the tables keep the promises the engine's inner loops rely on
** instead of checking them on every move: every rule number a move or a
** default reduction names is 0..rule_count, every state a move, a goto or a
** default goto names is a state (or -1 for no default goto), every rule's
** left-hand side (rule 0's too) is a nonterminal, every rule is shorter than
** the stack, and with several sub-grammars every state and nonterminal has
** one.
*/
static bool tables_sound(const GrammarTables *t) {
  if (t->rule_count < 1 || t->rule_count >= VORN_MAX_RULES || t->state_count < 1 ||
      t->state_count > VORN_MAX_STATES || t->nonterminal_count < 1 ||
      t->highest_index < -1)
    return false;
  for (int r = 0; r <= t->rule_count; r++) {
    if (t->rule_lhs[r] < 0 || t->rule_lhs[r] >= t->nonterminal_count) return false;
    if (r > 0 && (t->rule_length[r] < 0 || t->rule_length[r] >= VORN_STACK_SIZE)) return false;
  }
  for (int s = 0; s < t->state_count; s++)
    if (t->default_reduction[s] < 0 || t->default_reduction[s] > t->rule_count) return false;
  for (int i = 0; i <= t->highest_index; i++)
    if (t->values[i] < -t->rule_count || t->values[i] >= t->state_count) return false;
  for (int n = 0; n < t->nonterminal_count; n++)
    if (t->default_goto[n] < -1 || t->default_goto[n] >= t->state_count) return false;
  if (t->subgrammar_count > 1) {
    if (!t->state_subgrammar || !t->nonterminal_subgrammar || !t->rule_offset) return false;
    for (int s = 0; s < t->state_count; s++)
      if (t->state_subgrammar[s] < 0 || t->state_subgrammar[s] >= t->subgrammar_count) return false;
    for (int n = 0; n < t->nonterminal_count; n++)
      if (t->nonterminal_subgrammar[n] < 0 || t->nonterminal_subgrammar[n] >= t->subgrammar_count) return false;
  }
  return true;
}

/*
** Fills the machine for one parse and pushes entry 0. Returns 0, or -1 when
** the grammar has more sub-grammars than the machine holds or more
** terminals than the expected set can mark.
*/
int vorn_init(ParseMachine *m, const VornSetup *s) {
  const GrammarTables *t = s->tables;
  int words = s->expected_words;
  if (!t || t->subgrammar_count < 1 || t->subgrammar_count > VORN_MAX_SUBGRAMMARS ||
      words < 1 || words > VORN_EXPECTED_WORDS || t->terminal_count >= words * 32)
    return -1;
  /* The tables are constant: each thread proves the last few it met once. */
  static thread_local const GrammarTables *proven[4];
  static thread_local unsigned next_proven;
  bool known = false;
  for (const GrammarTables *p : proven) known = known || p == t;
  if (!known) {
    if (!tables_sound(t)) return -1;
    proven[next_proven++ % 4] = t;
  }
  m->trace = s->trace;
  m->no_actions = 0;
  m->subgrammar_count = static_cast<uint8_t>(t->subgrammar_count);
  m->status = VORN_RUNNING;
  m->top = -1;
  m->last_line = 0;
  m->last_column = 0;
  m->last_file = nullptr;
  m->last_length = 0;
  m->last_code = 0;
  m->semicolon_ends_statements = s->semicolon_ends_statements;
  m->errors_reported = 0;
  m->accept_nonterminal = 0;
  m->fallback_code = s->fallback_code;
  m->expected_words = static_cast<int16_t>(words);
  m->value_size = static_cast<int32_t>(sizeof(VornValue));
  m->nonterminal_count = t->nonterminal_count;
  m->terminal_count = t->terminal_count;
  m->language = s->language;
  m->messages = s->messages;
  std::memset(m->expected, 0, sizeof m->expected);
  m->tables = t;
  m->keyword = s->keyword;
  for (int i = 0; i < VORN_MAX_SUBGRAMMARS; i++) {
    m->sources[i] = (s->sources && i < t->subgrammar_count) ? s->sources[i] : s->source;
    m->actions[i] = (s->actions && i < t->subgrammar_count) ? s->actions[i] : nullptr;
    m->plain[i] = (s->plain && i < t->subgrammar_count) ? s->plain[i] : nullptr;
  }
  m->check_plain = s->check_plain == 1 || (s->check_plain == 0 && plain_check_default());
  m->default_reached = 0;
  m->rule_count = t->rule_count;
  for (int rule = 0; rule <= t->rule_count && rule < VORN_MAX_RULES; rule++) {
    VornRuleInfo &r = m->rule_info[rule];
    int lhs = t->rule_lhs[rule];
    int sub = rule > 0 ? grammar_rule_subgrammar(t, rule) : 0;
    r.length = static_cast<int16_t>(rule > 0 ? t->rule_length[rule] : static_cast<int>(VORN_STACK_SIZE));
    r.lhs = static_cast<int16_t>(lhs);
    r.sub = static_cast<uint8_t>(sub);
    r.accept = lhs == m->accept_nonterminal;
    r.plain = 0;
    if (rule > 0 && m->actions[sub] && m->plain[sub] && m->plain[sub]->has(rule)) r.plain = m->check_plain ? 2 : 1;
    r.spare = 0;
    r.local = static_cast<int16_t>(rule > 0 ? grammar_local_rule(t, rule) : 0);
  }
  m->rules = m->rule_info;
  for (int state = 0; state < t->state_count; state++)
    m->forced[state] = t->action_base[state] == GRAMMAR_DEFAULT_ONLY ? t->default_reduction[state] : 0;
  m->forced_rule = m->forced;
  if (t->subgrammar_count > 1)
    for (int state = 0; state < t->state_count; state++) m->state_sources[state] = m->sources[t->state_subgrammar[state]];
  m->state_source = m->state_sources;
  m->action = m->actions[0];
  m->source = s->source;
  m->checkpoint_top = -1;
  m->low_mark = -1;
  m->saved_status = 0;
  m->failure = VORN_FAIL_NONE;
  m->reducing_rule = 0;
  m->reducing_length = 0;
  m->reducing_under = -1;
  m->reducing_goto = -1;
  m->reducing_lhs = 0;
  if (!m->trace_out) m->trace_out = stdout;
  m->move_count = 0;
  vorn_push(m, 0, 0, nullptr, 1, 1, s->file);
  return 0;
}

/*
** Pushes one entry; with 500 entries already the status becomes 6 and
** nothing is stored. Makes the pushed state's token source current.
*/
void vorn_push(ParseMachine *m, int state, int symbol, const VornValue *value, unsigned line,
               unsigned column, const char *file) {
  if (m->top >= VORN_STACK_SIZE - 1) {
    m->status = VORN_OVERFLOW;
    return;
  }
  m->top++;
  if (m->subgrammar_count > 1 && state >= 0 && state < m->tables->state_count)
    m->source = m->sources[grammar_state_subgrammar(m->tables, state)];
  VornEntry &e = m->stack[m->top];
  e.state = static_cast<int16_t>(state);
  e.symbol = static_cast<int16_t>(symbol);
  e.line = static_cast<uint32_t>(line);
  e.column = static_cast<uint32_t>(column);
  e.file = file;
  if (value) e.value = *value;
  else std::memset(&e.value, 0, sizeof e.value);
}

int vorn_goto(const ParseMachine *m, int state, int nonterminal) {
  return grammar_goto(m->tables, state, nonterminal);
}

VornMove vorn_action(const ParseMachine *m, int state, int terminal) {
  GrammarMove g = grammar_action(m->tables, state, terminal);
  return VornMove{g.kind, g.arg};
}

/*
** Saves the entries a reduction to new_top is about to overwrite, when they
** lie below the low mark, so a restore can put them back.
*/
static void extend_checkpoint(ParseMachine *m, int new_top) {
  if (new_top >= m->low_mark) return;
  for (int i = new_top < 0 ? 0 : new_top; i < m->low_mark; i++) m->checkpoint[i] = m->stack[i];
  m->low_mark = static_cast<int16_t>(new_top < 0 ? 0 : new_top);
}

/*
** The plain reduction: pops the rule's entries and pushes the goto state of
** its left-hand side with no value and no position. Status 2 when the stack
** is shorter than the rule or there is no goto; nothing when the status is
** not 0.
*/
void vorn_reduce(ParseMachine *m, int rule) {
  if (m->status != VORN_RUNNING) return;
  if (rule <= 0 || rule > m->tables->rule_count) {
    m->status = VORN_SYNTAX_ERROR;
    return;
  }
  int len = m->tables->rule_length[rule];
  if (m->top < len) {
    m->status = VORN_SYNTAX_ERROR;
    return;
  }
  int new_top = m->top - len;
  int lhs = m->tables->rule_lhs[rule];
  int target = vorn_goto(m, m->stack[new_top].state, lhs);
  if (target < 0) {
    m->status = VORN_SYNTAX_ERROR;
    return;
  }
  extend_checkpoint(m, new_top);
  m->top = static_cast<int16_t>(new_top);
  vorn_push(m, target, lhs, nullptr, 0, 0, nullptr);
}

/* Prints one recorded move of a trial; target is a reduction's goto state. */
static void trace_move(const ParseMachine *m, VornMove mv, int terminal, int target) {
  if (!m->trace) return;
  const GrammarTables *t = m->tables;
  switch (mv.kind) {
    case VORN_MOVE_ERROR:
      vorn_trace(m, "  VORN detects possible syntax error.\n");
      break;
    case VORN_MOVE_ACCEPT:
      vorn_trace(m, "  VORN accepts.\n");
      break;
    case VORN_MOVE_SHIFT:
      vorn_trace(m, "  SHIFT token %s, enter state %d\n", t->token_names[terminal], mv.arg);
      break;
    case VORN_MOVE_REDUCE:
      vorn_trace(m, "  Reduce %s, enter state %d\n", t->rule_names[mv.arg], target);
      break;
    default:
      vorn_trace(m, "  VORN detects fatal error.\n");
  }
}

/*
** Runs the moves of one terminal with plain reductions, recording each.
** Returns 0 shift, 1 accept, 2 error, or the status 3 or 6. A trial that
** would record more than 500 moves ends with status 6, like a stack
** overflow. The accept rule is recorded as the accept move.
*/
int vorn_trial(ParseMachine *m, int terminal) {
  m->move_count = 0;
  for (;;) {
    VornMove mv{VORN_MOVE_ERROR, 0};
    if (m->top >= 0) mv = vorn_action(m, m->stack[m->top].state, terminal);
    if (mv.kind == VORN_MOVE_REDUCE && m->tables->rule_lhs[mv.arg] == m->accept_nonterminal)
      mv = VornMove{VORN_MOVE_ACCEPT, mv.arg};
    if (m->move_count >= VORN_STACK_SIZE) {
      m->status = VORN_OVERFLOW;
      m->failure = VORN_FAIL_OVERFLOW;
      return VORN_OVERFLOW;
    }
    m->moves[m->move_count++] = mv;
    if (m->trace) {
      int target = -1;
      if (mv.kind == VORN_MOVE_REDUCE) {
        int len = m->tables->rule_length[mv.arg];
        if (m->top >= len) target = vorn_goto(m, m->stack[m->top - len].state, m->tables->rule_lhs[mv.arg]);
      }
      trace_move(m, mv, terminal, target);
    }
    switch (mv.kind) {
      case VORN_MOVE_ERROR:
        return 2;
      case VORN_MOVE_ACCEPT:
        return 1;
      case VORN_MOVE_SHIFT:
        return 0;
      default:
        vorn_reduce(m, mv.arg);
        if (m->status == VORN_SYNTAX_ERROR || m->status == VORN_FAILED ||
            m->status == VORN_OVERFLOW)
          return m->status;
    }
  }
}

/*
** Takes an incremental checkpoint: only the top entry is copied; entries
** below it are saved by the reductions that would overwrite them.
*/
void vorn_checkpoint(ParseMachine *m) {
  m->checkpoint_top = m->top;
  m->low_mark = m->top;
  m->saved_status = m->status;
  if (m->top >= 0) m->checkpoint[m->top] = m->stack[m->top];
}

/* Puts the checkpointed entries, top and status back and takes a new checkpoint. */
void vorn_restore(ParseMachine *m) {
  for (int i = m->low_mark < 0 ? 0 : m->low_mark; i <= m->checkpoint_top; i++)
    m->stack[i] = m->checkpoint[i];
  m->top = m->checkpoint_top;
  m->status = m->saved_status;
  vorn_checkpoint(m);
}

int vorn_status(const ParseMachine *m) { return m->status; }

unsigned vorn_stack_subgrammars(const ParseMachine *m) {
  unsigned set = 0;
  for (int i = 0; i <= m->top; i++)
    set |= 1u << (m->subgrammar_count > 1 ? grammar_state_subgrammar(m->tables, m->stack[i].state)
                                          : 0);
  return set;
}

const char *vorn_token_name(const ParseMachine *m, int code) {
  return m->tables->token_names[vorn_terminal(m, code)];
}

/*
** Pops the top entry and makes the token source and action routine of the
** sub-grammar of the entry now on top current. Returns 0 when the stack was
** empty, else 1.
*/
int vorn_pop_state(ParseMachine *m) {
  if (m->top < 0) return 0;
  m->top--;
  if (m->top >= 0 && m->subgrammar_count > 1) {
    int sub = grammar_state_subgrammar(m->tables, m->stack[m->top].state);
    m->source = m->sources[sub];
    m->action = m->actions[sub];
  }
  return 1;
}

/* Copies header and live stack; the copy gets its own fresh checkpoint. */
void vorn_copy(ParseMachine *dst, const ParseMachine *src) {
  std::memcpy(static_cast<void *>(dst), static_cast<const void *>(src), offsetof(ParseMachine, stack));
  if (src->top >= 0)
    std::memcpy(dst->stack, src->stack, sizeof(VornEntry) * static_cast<size_t>(src->top + 1));
  dst->move_count = 0;
  vorn_checkpoint(dst);
}

/*
** The facts of a rule a move or a default reduction names (0..rule_count,
** as vorn_init proved of the tables); entry 0 stands for an unknown rule.
*/
static inline const VornRuleInfo &rule_info(const ParseMachine *m, int rule) { return m->rules[rule]; }

/* Makes the token source of state's sub-grammar current, with several sub-grammars; state is a state. */
static inline void enter_state(ParseMachine *m, int state) {
  if (m->subgrammar_count > 1) m->source = m->state_source[state];
}

/*
** Runs the moves of one terminal on the states of the stack alone, as
** vorn_trial runs them on the stack: the entries stay untouched, the states
** the reductions push are kept in an overlay above the part of the stack
** still in place. first is the move of (top state, terminal). Records the
** moves and each reduction's goto state, sets the status and failure as
** vorn_trial would, and makes the last pushed state's token source current
** as the pushes of vorn_trial do. Returns what vorn_trial returns;
** *end_state is the state then on top (-1 on an empty stack).
*/
static int probe_general(ParseMachine *m, int terminal, GrammarMove first, int *end_state) {
  const GrammarTables *t = m->tables;
  const bool trace = m->trace != 0;
  VornMove *moves = m->moves;
  VornGoto *gotos = m->move_goto;
  int16_t *over = m->probe_states;
  int base = m->top;  /* entries 0..base are in place */
  int n = 0;          /* overlay states stand for entries base+1..base+n */
  int state = base >= 0 ? m->stack[base].state : -1;
  int status = m->status;
  int pushed = -1;
  int count = 0;
  int result;
  GrammarMove g = first;
  for (;;) {
    if (count >= VORN_STACK_SIZE) {
      status = VORN_OVERFLOW;
      m->failure = VORN_FAIL_OVERFLOW;
      result = VORN_OVERFLOW;
      break;
    }
    VornMove mv{g.kind, g.arg};
    int index = count++;
    if (mv.kind != VORN_MOVE_REDUCE) {
      moves[index] = mv;
      if (trace) trace_move(m, mv, terminal, -1);
      result = mv.kind == VORN_MOVE_ERROR ? 2 : mv.kind == VORN_MOVE_ACCEPT ? 1 : 0;
      break;
    }
    const VornRuleInfo &ri = rule_info(m, mv.arg);
    if (ri.accept) {
      mv.kind = VORN_MOVE_ACCEPT;
      moves[index] = mv;
      if (trace) trace_move(m, mv, terminal, -1);
      result = 1;
      break;
    }
    moves[index] = mv;
    /* A reduction: pop the rule's entries from the overlay, then from the stack. */
    int keep_base = base, keep_n = n - ri.length;
    if (keep_n < 0) {
      keep_base = base + keep_n;
      keep_n = 0;
    }
    int target = -1, under = -1;
    if (keep_base >= 0) {
      under = keep_n > 0 ? over[keep_n - 1] : m->stack[keep_base].state;
      target = grammar_goto_over(t, under, ri.lhs);
    }
    gotos[index] = VornGoto{static_cast<int16_t>(under), static_cast<int16_t>(target)};
    if (trace) trace_move(m, mv, terminal, target);
    if (status == VORN_RUNNING) {
      if (target < 0) {
        status = VORN_SYNTAX_ERROR;
      } else if (keep_base + keep_n >= VORN_STACK_SIZE - 1) {
        status = VORN_OVERFLOW;
      } else {
        base = keep_base;
        over[keep_n] = static_cast<int16_t>(target);
        n = keep_n + 1;
        state = pushed = target;
        /* A state outside the tables has no moves. */
        g = grammar_action(t, state, terminal);
        continue;
      }
    }
    /* A machine that is not running does not reduce: the trial ends on its status. */
    if (status == VORN_SYNTAX_ERROR || status == VORN_FAILED || status == VORN_OVERFLOW) {
      result = status;
      break;
    }
    g = grammar_action(t, state, terminal);
  }
  m->move_count = static_cast<int16_t>(count);
  m->status = static_cast<uint8_t>(status);
  if (pushed >= 0) enter_state(m, pushed);
  *end_state = state;
  return result;
}

/*
** probe_general for the common machine, running and not tracing: the same
** moves, gotos, status, failure, token source and result, with less to
** carry through the loop. *low is the lowest stack entry whose state the
** moves read (entries below it played no part).
*/
static int probe_running(ParseMachine *m, int terminal, GrammarMove first, int *end_state,
                         int *low) {
  const GrammarTables *t = m->tables;
  int base = m->top;  /* entries 0..base are in place */
  int n = 0;          /* overlay states (probe_states) stand for entries base+1..base+n */
  int state = base >= 0 ? m->stack[base].state : -1;
  int count = 0;
  int result;
  GrammarMove g = first;
  for (;; count++) {
    if (count >= VORN_STACK_SIZE) {
      m->status = VORN_OVERFLOW;
      m->failure = VORN_FAIL_OVERFLOW;
      result = VORN_OVERFLOW;
      break;
    }
    if (g.kind != VORN_MOVE_REDUCE) {
      m->moves[count++] = VornMove{g.kind, g.arg};
      result = g.kind == VORN_MOVE_ERROR ? 2 : g.kind == VORN_MOVE_ACCEPT ? 1 : 0;
      break;
    }
    const VornRuleInfo &ri = rule_info(m, g.arg);
    if (ri.accept) {
      m->moves[count++] = VornMove{VORN_MOVE_ACCEPT, g.arg};
      result = 1;
      break;
    }
    m->moves[count] = VornMove{VORN_MOVE_REDUCE, g.arg};
    int keep_base = base, keep_n = n - ri.length;
    if (keep_n < 0) {
      keep_base += keep_n;
      keep_n = 0;
    }
    if (keep_base < 0) {
      m->move_goto[count++] = VornGoto{-1, -1};
      m->status = VORN_SYNTAX_ERROR;
      result = VORN_SYNTAX_ERROR;
      break;
    }
    int under = keep_n > 0 ? m->probe_states[keep_n - 1] : m->stack[keep_base].state;
    int target = grammar_goto_over(t, under, ri.lhs);
    m->move_goto[count] = VornGoto{static_cast<int16_t>(under), static_cast<int16_t>(target)};
    if (target < 0 || keep_base + keep_n >= VORN_STACK_SIZE - 1) {
      count++;
      m->status = static_cast<uint8_t>(target < 0 ? VORN_SYNTAX_ERROR : VORN_OVERFLOW);
      result = m->status;
      break;
    }
    base = keep_base;
    m->probe_states[keep_n] = static_cast<int16_t>(target);
    n = keep_n + 1;
    state = target;
    g = grammar_action_of_state(t, state, terminal);
  }
  m->move_count = static_cast<int16_t>(count);
  if (n > 0) enter_state(m, state);
  *end_state = state;
  *low = base;
  return result;
}

namespace {

/*
** A passed trial remembered: the moves a terminal makes on a stack depend
** only on the tables (constant for the process's life, as vorn_init takes
** them), the terminal and the states of the entries the reductions reach,
** so the next trial of that terminal on a stack whose top
** entries hold the same states makes the same moves. C code repeats the
** same few contexts (an operand before ';', ')' or an operator) all along a
** file, each a chain of a dozen or more reductions, so most trials of a
** full parse are found here instead of being run.
*/
enum { kMemoSlots = 2048, kMemoStates = 16, kMemoMoves = 28 };
struct ProbeMemo {
  const GrammarTables *tables; /* NULL: the slot is empty */
  int16_t terminal;
  int8_t depth;                /* entries the moves read, from the top down */
  uint8_t result;              /* 0 shift, 1 accept */
  int16_t count;               /* moves */
  int16_t end_state;           /* the state on top after the reductions */
  int16_t states[kMemoStates]; /* the states of those entries, the top first */
  VornMove moves[kMemoMoves];
  VornGoto gotos[kMemoMoves];
};

/* The memo of this thread's trials, made at its first trial; slots are indexed by memo_slot. */
std::vector<ProbeMemo> &probe_memo() {
  static thread_local std::vector<ProbeMemo> memo;
  if (memo.empty()) memo.resize(kMemoSlots);
  return memo;
}

/* The slot of a trial of terminal over a stack whose top two entries hold top_state and next_state. */
inline size_t memo_slot(const GrammarTables *t, int terminal, int top_state, int next_state) {
  uint64_t h = reinterpret_cast<uintptr_t>(t) >> 4;
  h = (h ^ static_cast<uint32_t>(terminal)) * 0x9E3779B97F4A7C15ull;
  h = (h ^ static_cast<uint32_t>(top_state)) * 0x9E3779B97F4A7C15ull;
  h = (h ^ static_cast<uint32_t>(next_state + 1)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 52) & (kMemoSlots - 1);
}

}  // namespace

/*
** The trial of a terminal (see probe_general): for a running machine
** without trace, the moves remembered from an earlier passed trial over
** the same top states when there is one, else probe_running, whose passed
** result is remembered. A remembered trial leaves the moves, the gotos, the
** move count, the token source and *end_state exactly as probe_running
** would; it is taken only where the stack has room for all its pushes, so
** no overflow can be missed. Failed trials are never remembered.
*/
static int probe(ParseMachine *m, int terminal, GrammarMove first, int *end_state) {
  if (m->status != VORN_RUNNING || m->trace) return probe_general(m, terminal, first, end_state);
  const GrammarTables *t = m->tables;
  const int top = m->top;
  if (top < 0) {
    int low;
    return probe_running(m, terminal, first, end_state, &low);
  }
  std::vector<ProbeMemo> &memo = probe_memo();
  ProbeMemo &e =
      memo[memo_slot(t, terminal, m->stack[top].state, top > 0 ? m->stack[top - 1].state : -1)];
  if (e.tables == t && e.terminal == terminal && e.depth <= top + 1 &&
      top + e.count < VORN_STACK_SIZE - 1) {
    bool same = true;
    for (int i = 0; i < e.depth && same; i++) same = m->stack[top - i].state == e.states[i];
    if (same) {
      std::memcpy(m->moves, e.moves, sizeof(VornMove) * static_cast<size_t>(e.count));
      std::memcpy(m->move_goto, e.gotos, sizeof(VornGoto) * static_cast<size_t>(e.count));
      m->move_count = e.count;
      if (e.count > 1) enter_state(m, e.end_state); /* the moves before the last are reductions */
      *end_state = e.end_state;
      return e.result;
    }
  }
  int low;
  int r = probe_running(m, terminal, first, end_state, &low);
  int depth = top - low + 1, count = m->move_count;
  if ((r == 0 || r == 1) && depth <= kMemoStates && count <= kMemoMoves) {
    e.tables = t;
    e.terminal = static_cast<int16_t>(terminal);
    e.depth = static_cast<int8_t>(depth);
    e.result = static_cast<uint8_t>(r);
    e.count = static_cast<int16_t>(count);
    e.end_state = static_cast<int16_t>(*end_state);
    for (int i = 0; i < depth; i++) e.states[i] = m->stack[top - i].state;
    std::memcpy(e.moves, m->moves, sizeof(VornMove) * static_cast<size_t>(count));
    std::memcpy(e.gotos, m->move_goto, sizeof(VornGoto) * static_cast<size_t>(count));
  }
  return r;
}

/*
** The reduction by rule without actions during a replay, to the goto state
** the trial found: what vorn_reduce does, less the checkpoint.
*/
static void replay_plain(ParseMachine *m, int rule, int target) {
  if (m->status != VORN_RUNNING) return;
  const GrammarTables *t = m->tables;
  if (rule <= 0 || rule > t->rule_count || m->top < t->rule_length[rule] || target < 0) {
    m->status = VORN_SYNTAX_ERROR;
    return;
  }
  m->top = static_cast<int16_t>(m->top - t->rule_length[rule]);
  vorn_push(m, target, t->rule_lhs[rule], nullptr, 0, 0, nullptr);
}

/*
** The goto state over lhs from the state under a rule's entries (base): the
** one the trial found when that state is the one it saw, else looked up.
*/
static inline int resolve_goto(const ParseMachine *m, int base, int lhs, VornGoto g) {
  int under = m->stack[base].state;
  if (g.target >= 0 && under == g.under) return g.target;
  return grammar_goto_over(m->tables, under, lhs);
}

/*
** A plain rule's reduction done by the engine, with vorn_action_default's
** semantics: the left-hand side takes the value and the position of the
** first entry (an empty rule: no value, the top entry's position) and goes
** to the goto state the trial found. Status 2 when the stack is shorter
** than the rule or there is no goto, 6 when an empty rule's entry does not
** fit.
*/
static inline void reduce_plain(ParseMachine *m, const VornRuleInfo &ri, VornGoto g) {
  int len = ri.length;
  if (m->top < len) {
    m->status = VORN_SYNTAX_ERROR;
    return;
  }
  int base = m->top - len;
  int target = resolve_goto(m, base, ri.lhs, g);
  if (target < 0) {
    m->status = VORN_SYNTAX_ERROR;
    return;
  }
  if (len == 0) {
    const VornEntry &at = m->stack[m->top];
    VornValue none;
    none.ref = nullptr;
    vorn_push(m, target, ri.lhs, &none, at.line, at.column, at.file);
    return;
  }
  /* The first entry becomes the left-hand side's: its value and position stay. */
  m->top = static_cast<int16_t>(base + 1);
  VornEntry &e = m->stack[base + 1];
  e.state = static_cast<int16_t>(target);
  e.symbol = ri.lhs;
  enter_state(m, target);
}

/* Hands a reduction to action, with the rule under way recorded for the helpers. */
static inline void call_action(ParseMachine *m, VornAction action, int rule, const VornRuleInfo &ri, VornGoto g,
                               void *context) {
  m->reducing_rule = static_cast<int16_t>(rule);
  m->reducing_length = ri.length;
  m->reducing_lhs = ri.lhs;
  m->reducing_under = g.under;
  /* With no entries the checked finish looks the goto up again: the inline one takes only rules with entries. */
  m->reducing_goto = ri.length > 0 ? g.target : -1;
  action(m, ri.local, context);
  m->reducing_rule = 0;
  m->reducing_length = 0;
  m->reducing_goto = -1;
}

/*
** A plain rule's reduction through its routine, with the plain-rule check
** on: works out what reduce_plain would leave, runs the routine, and aborts
** the program naming the rule unless the routine reached
** vorn_action_default exactly once and left the same status, top and top
** entry.
*/
static void checked_plain(ParseMachine *m, VornAction action, int rule, const VornRuleInfo &ri, VornGoto g,
                          void *context) {
  const GrammarTables *t = m->tables;
  int len = ri.length;
  int want_status = VORN_SYNTAX_ERROR;
  int want_top = m->top;
  VornEntry want{};
  if (m->top >= len) {
    int base = m->top - len;
    int target = resolve_goto(m, base, ri.lhs, g);
    if (target >= 0) {
      want_status = VORN_RUNNING;
      want_top = base + 1;
      want = len > 0 ? m->stack[base + 1] : m->stack[m->top];
      if (len == 0) {
        want.value.ref = nullptr;
        if (m->top >= VORN_STACK_SIZE - 1) want_status = VORN_OVERFLOW;
      }
      want.state = static_cast<int16_t>(target);
      want.symbol = ri.lhs;
    }
  }
  m->default_reached = 0;
  call_action(m, action, rule, ri, g, context);
  bool same = m->default_reached == 1 && m->status == want_status;
  if (same && want_status == VORN_RUNNING) {
    const VornEntry &e = m->stack[m->top];
    same = m->top == want_top && e.state == want.state && e.symbol == want.symbol && e.line == want.line &&
           e.column == want.column && e.file == want.file &&
           std::memcmp(&e.value, &want.value, sizeof e.value) == 0;
  }
  if (!same) {
    std::fprintf(stderr,
                 "VORN: rule %d (%s) is declared plain, but its action routine does not reduce it as "
                 "vorn_action_default alone does\n",
                 rule, t->rule_names ? t->rule_names[rule] : "?");
    std::abort();
  }
}

/*
** Reduces by rule during a replay: plainly once actions are off; a rule of
** its sub-grammar's plain set by the engine itself; any other through the
** action routine of the rule's sub-grammar, made current.
*/
static inline void replay_reduce(ParseMachine *m, int rule, const VornRuleInfo &ri, VornGoto g, void *context) {
  if (m->no_actions) {
    replay_plain(m, rule, g.target);
    return;
  }
  if (ri.plain == 1) {
    reduce_plain(m, ri, g);
    return;
  }
  VornAction action = m->actions[ri.sub];
  m->action = action;
  if (!action) replay_plain(m, rule, g.target);
  else if (ri.plain) checked_plain(m, action, rule, ri, g, context);
  else call_action(m, action, rule, ri, g, context);
}

/* After a failed reduction in a replay: status 3, remembering why. */
static inline bool replay_failed(ParseMachine *m) {
  int s = m->status;
  if (s == VORN_RUNNING) return false;
  if (s != VORN_SYNTAX_ERROR && s != VORN_FAILED && s != VORN_OVERFLOW) return false;
  m->failure = s == VORN_OVERFLOW ? VORN_FAIL_OVERFLOW : VORN_FAIL_ACTION;
  m->status = VORN_FAILED;
  return true;
}

/* Whether a trial result lets the step go on to the replay. */
static bool trial_passed(int r) { return r == 0 || r == 1; }

/*
** Pushes the shifted token with state, then reduces at once while the state
** on top only reduces, before the next token is read. The status is 6 when
** the stack is full, 1 when such a reduction reaches the accept rule, 3 when
** one fails.
*/
static void shift_token(ParseMachine *m, int state, const TokenRecord *tok, void *context) {
  const GrammarTables *t = m->tables;
  if (m->top >= VORN_STACK_SIZE - 1) {
    m->status = VORN_OVERFLOW;
    m->failure = VORN_FAIL_OVERFLOW;
    return;
  }
  int top = ++m->top;
  enter_state(m, state);
  VornEntry &e = m->stack[top];
  e.state = static_cast<int16_t>(state);
  e.symbol = tok->code;
  e.line = tok->line;
  e.column = tok->column;
  e.file = tok->file;
  e.value = tok->value;
  m->last_line = tok->line;
  m->last_column = tok->column;
  m->last_file = tok->file;
  m->last_length = static_cast<uint32_t>(strnlen(tok->text, sizeof tok->text));
  m->last_code = tok->code;
  const int16_t *forced = m->forced_rule;
  for (int top_state = state;;) {
    int rule = forced[top_state];
    if (rule <= 0) return;
    const VornRuleInfo &ri = rule_info(m, rule);
    if (ri.accept) {
      m->status = VORN_ACCEPTED;
      return;
    }
    int len = ri.length;
    VornGoto g{-1, -1};
    top = m->top;
    if (top >= len) {
      g.under = m->stack[top - len].state;
      g.target = static_cast<int16_t>(grammar_goto_over(t, g.under, ri.lhs));
      if (!m->no_actions && g.target >= 0) {
        if (ri.plain == 1) {
          if (len > 0) {
            /* A plain rule with entries, its goto just looked up on this stack: the first entry becomes the lhs's. */
            top = top - len + 1;
            m->top = static_cast<int16_t>(top);
            VornEntry &first = m->stack[top];
            first.state = g.target;
            first.symbol = ri.lhs;
            top_state = g.target;
            enter_state(m, top_state);
            continue;
          }
        } else if (ri.plain == 0) {
          /* A rule with an action of its own (what replay_reduce does for it). */
          VornAction action = m->actions[ri.sub];
          m->action = action;
          if (action) {
            call_action(m, action, rule, ri, g, context);
            if (replay_failed(m)) return;
            top_state = m->stack[m->top].state;
            continue;
          }
        }
      }
    }
    replay_reduce(m, rule, ri, g, context);
    if (replay_failed(m)) return;
    top_state = m->stack[m->top].state;
  }
}

/*
** The step of a token the top state does not shift: trial, then the
** keyword retry and the sub-grammar switch when the trial fails, then the
** replay of the proved moves with the semantic actions. first is the move
** of (top state, terminal). Kept out of vorn_step so the common shift does
** not pay for it.
*/
__attribute__((noinline)) static void step_trial(ParseMachine *m, TokenRecord **token, int terminal,
                                                 GrammarMove first, void *context, void *source_context) {
  TokenRecord *tok = *token;
  const uint8_t entry_status = m->status;
  const GrammarTables *t = m->tables;
  int end_state;
  int r = probe(m, terminal, first, &end_state);

  if (!trial_passed(r) && m->keyword && m->keyword(context, tok->code, tok)) {
    m->status = entry_status;
    int16_t own = tok->code;
    tok->code = m->fallback_code;
    if (m->trace) {
      vorn_trace(m, "  Keyword detected, restoring machine: state now %d.\n", m->stack[m->top].state);
      vorn_trace(m, "  New token is %s.\n", vorn_token_name(m, tok->code));
    }
    terminal = grammar_terminal(t, tok->code);
    r = probe(m, terminal, grammar_action(t, m->top >= 0 ? m->stack[m->top].state : -1, terminal), &end_state);
    /* The fallback did not help either: recovery works on the token as read. */
    if (!trial_passed(r)) tok->code = own;
  }

  if (!trial_passed(r) && m->subgrammar_count > 1 && m->top >= 0) {
    int start_sub = grammar_state_subgrammar(t, m->stack[m->top].state);
    int reached = grammar_state_subgrammar(t, end_state);
    if (reached != start_sub) {
      if (m->trace) vorn_trace(m, "  Grammar switch: Pushing token %s.\n", vorn_token_name(m, tok->code));
      TokenSourceArgs args{tok, nullptr, 0, 0, nullptr};
      m->source(source_context, context, VORN_OP_PUSH_BACK, &args);
      m->status = entry_status;
      m->source = m->sources[reached];
      tok = m->source(source_context, context, VORN_OP_NEXT, nullptr);
      *token = tok;
      if (!tok) {
        m->status = VORN_FAILED;
        m->failure = VORN_FAIL_ACTION;
        return;
      }
      if (m->trace) {
        vorn_trace(m, "  Restoring machine: state now %d.\n", m->stack[m->top].state);
        vorn_trace(m, "  New token is %s.\n", vorn_token_name(m, tok->code));
      }
      terminal = grammar_terminal(t, tok->code);
      r = probe(m, terminal, grammar_action(t, m->stack[m->top].state, terminal), &end_state);
    }
  }

  if (!trial_passed(r)) {
    int kept = m->status;
    m->status = static_cast<uint8_t>(kept ? kept : VORN_SYNTAX_ERROR);
    return;
  }

  m->status = entry_status;
  int count = m->move_count;
  for (int i = 0; i < count; i++) {
    VornMove mv = m->moves[i];
    switch (mv.kind) {
      case VORN_MOVE_ACCEPT:
        m->status = VORN_ACCEPTED;
        return;
      case VORN_MOVE_SHIFT:
        shift_token(m, mv.arg, tok, context);
        return;
      case VORN_MOVE_REDUCE:
        replay_reduce(m, mv.arg, rule_info(m, mv.arg), m->move_goto[i], context);
        if (replay_failed(m)) return;
        break;
      default:
        m->status = VORN_FAILED;
        m->failure = VORN_FAIL_ACTION;
        return;
    }
  }
}

/*
** One lookahead token. The common token, one the state on top shifts, has
** nothing to prove and is shifted at once; any other goes through the
** trial (step_trial). The trials run on the states alone (probe), so a
** failed one leaves nothing to restore and a passed one is replayed on the
** stack as it stands; the step leaves no checkpoint. The result is in the
** status: 0 after a shift, 1 on accept, 2 for a syntax error, 3 when the
** replay failed, 6 on overflow. Traced: the machine's trace is on.
*/
template <bool Traced>
__attribute__((always_inline)) static inline void step(ParseMachine *m, TokenRecord **token, void *context,
                                                       void *source_context) {
  TokenRecord *tok = *token;
  const GrammarTables *t = m->tables;
  m->failure = VORN_FAIL_NONE;
  if (Traced) vorn_trace(m, "Lookahead token is %s.\n", vorn_token_name(m, tok->code));
  int terminal = grammar_terminal(t, tok->code);
  GrammarMove first = grammar_action(t, m->top >= 0 ? m->stack[m->top].state : -1, terminal);
  if (first.kind != VORN_MOVE_SHIFT) {
    step_trial(m, token, terminal, first, context, source_context);
    return;
  }
  VornMove mv{first.kind, first.arg};
  m->moves[0] = mv;
  m->move_count = 1;
  if (Traced) trace_move(m, mv, terminal, -1);
  shift_token(m, mv.arg, tok, context);
}

/* vorn_step with the trace on, kept apart so the untraced step has no call to keep registers across. */
__attribute__((noinline)) static void step_traced(ParseMachine *m, TokenRecord **token, void *context,
                                                  void *source_context) {
  step<true>(m, token, context, source_context);
}

/* One lookahead token: see step. */
void vorn_step(ParseMachine *m, TokenRecord **token, void *context, void *source_context) {
  if (m->trace) step_traced(m, token, context, source_context);
  else step<false>(m, token, context, source_context);
}

/*
** What vorn_step's shift_token does with a token of code shifted from
** state, on the states alone (see VornShiftChain): the overlay holds the
** states pushed since the shift.
*/
void vorn_shift_chain(const ParseMachine *m, int state, int code, VornShiftChain *chain) {
  const GrammarTables *t = m->tables;
  chain->shift_state = -1;
  chain->count = 0;
  chain->pops_past = false;
  if (state < 0 || state >= t->state_count) return;
  GrammarMove g = grammar_action(t, state, grammar_terminal(t, code));
  if (g.kind != VORN_MOVE_SHIFT) return;
  chain->shift_state = g.arg;
  int16_t over[VORN_CHAIN_MAX + 1];
  int n = 0;
  over[n++] = g.arg;
  while (chain->count < VORN_CHAIN_MAX) {
    int rule = m->forced_rule[over[n - 1]];
    if (rule <= 0) return;
    const VornRuleInfo &ri = rule_info(m, rule);
    if (ri.accept) return;
    chain->rules[chain->count++] = static_cast<int16_t>(rule);
    if (ri.length > n) {
      chain->pops_past = true;
      return;
    }
    n -= ri.length;
    int under = n > 0 ? over[n - 1] : state;
    int target = grammar_goto(t, under, ri.lhs);
    if (target < 0) {
      chain->count = 0;
      chain->pops_past = false;
      return;
    }
    over[n++] = static_cast<int16_t>(target);
  }
}

/* --- Helpers for action routines --- */

/*
** The goto state of the rule under way's left-hand side from the state
** under its entries: the one the trial found when that state is the one it
** saw, else looked up.
*/
static inline int finish_goto(const ParseMachine *m, int under, int lhs) {
  if (m->reducing_goto >= 0 && under == m->reducing_under) return m->reducing_goto;
  return grammar_goto(m->tables, under, lhs);
}

/*
** Pops the entries of the rule under way and pushes the goto state with
** value. With one or more entries the pushed entry takes the place of the
** first, whose position it keeps, so only state, symbol and value are
** written; an empty rule pushes a new entry at the top entry's position.
*/
static inline void finish_reduction(ParseMachine *m, const VornValue &value) {
  const GrammarTables *t = m->tables;
  int len = m->reducing_length;
  int lhs = t->rule_lhs[m->reducing_rule];
  int base = m->top - len;
  int target = finish_goto(m, m->stack[base].state, lhs);
  if (target < 0) {
    m->status = VORN_SYNTAX_ERROR;
    return;
  }
  if (len == 0) {
    const VornEntry &at = m->stack[m->top];
    vorn_push(m, target, lhs, &value, at.line, at.column, at.file);
    return;
  }
  m->top = static_cast<int16_t>(base + 1);
  VornEntry &e = m->stack[base + 1];
  e.state = static_cast<int16_t>(target);
  e.symbol = static_cast<int16_t>(lhs);
  e.value = value;
  if (m->subgrammar_count > 1 && target < t->state_count)
    m->source = m->sources[grammar_state_subgrammar(t, target)];
}

void vorn_action_finish_checked(ParseMachine *m, VornValue value) {
  if (vorn_action_start(m)) finish_reduction(m, value);
}

void vorn_action_default(ParseMachine *m) {
  m->default_reached++;
  if (!vorn_action_start(m)) return;
  int len = m->reducing_length;
  VornValue v;
  if (len > 0) v = m->stack[m->top - len + 1].value;
  else v.ref = nullptr;
  finish_reduction(m, v);
}
