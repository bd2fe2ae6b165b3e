/*
** VORN, the precompiler's table-driven LALR(1) parse engine.
**
** A grammar is packed tables (grammar_tables.h) plus, per sub-grammar, a
** token source and an action routine. The engine takes one lookahead token
** at a time from the current token source, first runs it as a trial on the
** stack (plain reductions, recorded as moves) and, only when the trial ends
** in a shift, restores the stack and replays the moves with the semantic
** actions. Actions therefore never see a reduction that a later error would
** have to undo. A failed trial may still succeed with the token retried as
** the grammar's fallback code (the keyword callback) or read again by the
** token source of the sub-grammar the trial reduced into. After a syntax
** error the engine tries five repairs, each proved on a copy of the machine
** over the following tokens, and reports the error through the token source.
*/
#ifndef VORN_H
#define VORN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "glossa32.h"
#include "grammar_tables.h"

/* A semantic value: a reference (tree node, text, list) or a number. */
union VornValue {
  void *ref;
  int32_t number;
};

/*
** One token, allocated zero-filled by its token source and given back
** through the source's release operation.
*/
struct TokenRecord {
  int16_t code;      /* token code in the grammar's code space; 0 is the end */
  uint32_t column;
  uint32_t line;
  const char *file;  /* source-file name */
  VornValue value;
  char text[64];     /* the token as written, NUL-terminated */
};

/* Operations of a token source. */
enum {
  VORN_OP_NEXT = 1,      /* returns the next record (at the end, code 0) */
  VORN_OP_PUSH_BACK = 2, /* args->token is stacked; the next "next" returns it */
  VORN_OP_RECOVER = 4,   /* an error recovery starts at args->token, the offending
                            token, before its trials read on (args->machine: the
                            machine as the error met it); a source may ignore it */
  VORN_OP_REPORT = 16,   /* reports args->message at line, column and file */
  VORN_OP_RELEASE = 64   /* the engine is done with args->token */
};

struct ParseMachine;

struct TokenSourceArgs {
  TokenRecord *token;
  const char *message;
  unsigned line;
  unsigned column;
  const char *file;
  const ParseMachine *machine = nullptr; /* VORN_OP_RECOVER: the machine as the error met it */
};

/*
** A token source: (source context, parse context, operation, operands).
** "next" returns a record and must never return none; the other
** operations return null. A record pushed back belongs to the source again.
*/
typedef TokenRecord *(*TokenSource)(void *source, void *context, int operation,
                                    const TokenSourceArgs *args);

struct ParseMachine;

/* Room of a rule set: rule numbers 0..VORN_RULE_SET_BITS-1. */
enum { VORN_RULE_SET_BITS = 1024 };

/* An inclusive range of rule numbers. */
struct VornRuleRange {
  int16_t first;
  int16_t last;
  constexpr VornRuleRange(int16_t first_rule, int16_t last_rule)
      : first(first_rule), last(last_rule) {}
  /* One rule alone. */
  constexpr VornRuleRange(int16_t rule) : first(rule), last(rule) {}
};

/*
** A set of rule numbers, built at compile time. An action routine's owner
** declares with it the plain rules of its sub-grammar: the rules whose
** action is exactly vorn_action_default (no case of their own, nothing done
** before the default). The engine reduces those itself, without calling the
** routine. Rule numbers are the grammar's own (m->reducing_rule).
*/
struct VornRuleSet {
  uint64_t words[VORN_RULE_SET_BITS / 64] = {};

  /* The set of the rules in the ranges; a range outside the room does not compile. */
  template <size_t N>
  static constexpr VornRuleSet of(const VornRuleRange (&ranges)[N]) {
    VornRuleSet s;
    for (const VornRuleRange &r : ranges) {
      if (r.first < 0 || r.last >= VORN_RULE_SET_BITS || r.first > r.last) throw "bad rule range";
      for (int rule = r.first; rule <= r.last; rule++) s.words[rule >> 6] |= uint64_t{1} << (rule & 63);
    }
    return s;
  }
  constexpr bool has(int rule) const {
    return rule >= 0 && rule < VORN_RULE_SET_BITS && (words[rule >> 6] >> (rule & 63) & 1) != 0;
  }
};

/*
** An action routine, called in place of a plain reduction while the
** no-actions flag is 0, with the rule's number inside its sub-grammar
** (grammar_local_rule). It must set status 2 when the stack is shorter than
** the rule and return when the status is not 0, compute the left-hand
** side's value from the rule's entries, pop them and push the goto state
** with the value and the position of the first right-hand entry (for an
** empty rule, of the entry then on top). vorn_rhs, vorn_action_start,
** vorn_action_finish and vorn_action_default do these steps. A routine that
** cannot complete (no memory) sets status 3; the parse then fails.
** A rule in the routine's plain set (VornSetup::plain) is reduced by the
** engine with vorn_action_default's semantics and the routine is not
** called, unless the plain-rule check is on (see vorn_init).
*/
typedef void (*VornAction)(ParseMachine *m, int rule, void *context);

/*
** The keyword callback: (parse context, token code, token). On true the
** token is retried with the machine's fallback code; the callback may set
** the token's value.
*/
typedef bool (*VornKeyword)(void *context, int code, TokenRecord *token);

/* Machine status. */
enum {
  VORN_RUNNING = 0,
  VORN_ACCEPTED = 1,
  VORN_SYNTAX_ERROR = 2,
  VORN_FAILED = 3,
  VORN_OVERFLOW = 6
};

/* Why a failed (status 3) step failed, for the driver's report. */
enum { VORN_FAIL_NONE = 0, VORN_FAIL_OVERFLOW = 1, VORN_FAIL_ACTION = 2 };

enum {
  VORN_STACK_SIZE = 500,  /* stack, move list and checkpoint entries */
  VORN_MAX_RULES = 1024,  /* rule numbers a grammar may use: 0..VORN_MAX_RULES-1 */
  VORN_MAX_STATES = 2048, /* states a grammar may have */
  VORN_MAX_SUBGRAMMARS = 4,
  VORN_EXPECTED_WORDS = 16  /* room of the expected-terminal bit set */
};

struct VornEntry {
  int16_t state;
  int16_t symbol;   /* token code of a shifted token, nonterminal after a reduction */
  uint32_t line;
  uint32_t column;
  const char *file;
  VornValue value;
};

struct VornMove {
  int16_t kind;  /* VORN_MOVE_* */
  int16_t arg;   /* target state of a shift, rule of a reduce */
};

/* Where a recorded reduction went: the state under its entries and the goto state (-1: none). */
struct VornGoto {
  int16_t under;
  int16_t target;
};

/*
** What the engine reads of a rule on every reduction, gathered by vorn_init.
** Entry 0 stands for any rule number outside 1..rule_count.
*/
struct VornRuleInfo {
  int16_t length;  /* entries; VORN_STACK_SIZE for an unknown rule */
  int16_t lhs;     /* left-hand side */
  uint8_t sub;     /* sub-grammar */
  uint8_t accept;  /* 1: the left-hand side is the accept nonterminal */
  uint8_t plain;   /* 1: the engine reduces it itself; 2: the same, through the checked routine */
  uint8_t spare;
  int16_t local;   /* the number its action routine gets (grammar_local_rule) */
};

/* The message facilities a machine reports with. */
struct VornMessages {
  lxmfile *grammar;  /* the grammar's facility: message n names terminal n */
  lxmfile *vx;       /* the engine's facility VX */
};

/*
** The complete state of one parse. Allocated by the grammar driver,
** filled by vorn_init.
*/
struct ParseMachine {
  uint8_t trace;
  uint8_t no_actions;        /* 255 after the first syntax error: plain reductions only */
  uint8_t subgrammar_count;
  uint8_t status;            /* VORN_RUNNING ... VORN_OVERFLOW */
  int16_t top;               /* index of the top entry, -1 when empty */
  int16_t accept_nonterminal;
  int16_t fallback_code;
  int16_t expected_words;    /* 32-bit words of the expected-terminal set */
  int32_t value_size;        /* bytes of a semantic value */
  int16_t nonterminal_count;
  int16_t terminal_count;
  const char *language;      /* message language abbreviation, null for "us" */
  VornMessages messages;
  uint32_t expected[VORN_EXPECTED_WORDS];
  const GrammarTables *tables;
  VornKeyword keyword;
  TokenSource source;        /* current token source */
  VornAction action;         /* current action routine */
  TokenSource sources[VORN_MAX_SUBGRAMMARS];
  VornAction actions[VORN_MAX_SUBGRAMMARS];
  const VornRuleSet *plain[VORN_MAX_SUBGRAMMARS];  /* per sub-grammar, null: none */
  uint8_t check_plain;       /* 1: plain rules still go through their routine, which is checked */
  uint8_t default_reached;   /* vorn_action_default calls since the engine last cleared it */
  int16_t rule_count;        /* the grammar's highest rule number */
  const VornRuleInfo *rules; /* per rule 0..rule_count: rule_info, or a copied machine's original's */
  const int16_t *forced_rule;       /* per state: its default reduction when it has no other move, else 0 */
  const TokenSource *state_source;  /* per state with several sub-grammars: its sub-grammar's source */
  int16_t checkpoint_top;
  int16_t low_mark;
  uint8_t saved_status;
  uint8_t failure;           /* VORN_FAIL_* of the last failed step */
  int16_t reducing_rule;     /* rule handed to the action routine now running */
  int16_t reducing_length;   /* its entries (more than the stack holds for a rule the grammar lacks) */
  int16_t reducing_under;    /* the state under that rule's entries when the trial reduced it ... */
  int16_t reducing_goto;     /* ... and the goto state it found there; -1 when none is known */
  int16_t reducing_lhs;      /* the left-hand side of the rule under way, set with reducing_goto */
  FILE *trace_out;           /* where the trace goes (standard output) */
  /* the last token shifted: where it stood and how long its text is; a
  ** syntax error that a ';' mends is reported just after it */
  uint32_t last_line;
  uint32_t last_column;
  const char *last_file;
  uint32_t last_length;
  int16_t last_code;                 /* and its code */
  uint8_t semicolon_ends_statements; /* from the set-up */
  uint16_t errors_reported;          /* syntax errors this parse has reported */
  VornEntry stack[VORN_STACK_SIZE];
  VornMove moves[VORN_STACK_SIZE];
  VornGoto move_goto[VORN_STACK_SIZE];  /* per recorded reduction of a step's trial */
  int16_t probe_states[VORN_STACK_SIZE];  /* states a step's trial pushes */
  int16_t move_count;
  VornEntry checkpoint[VORN_STACK_SIZE];
  /* Filled by vorn_init and read through the pointers above, which vorn_copy copies. */
  VornRuleInfo rule_info[VORN_MAX_RULES];
  int16_t forced[VORN_MAX_STATES];
  TokenSource state_sources[VORN_MAX_STATES];
};

/* What vorn_init needs besides the machine. */
struct VornSetup {
  const GrammarTables *tables;
  uint8_t trace;
  int16_t fallback_code;
  int16_t expected_words;             /* 4, 4, 9 for the three grammars */
  const TokenSource *sources;         /* one per sub-grammar */
  const VornAction *actions;          /* one per sub-grammar */
  const VornRuleSet *const *plain;    /* one per sub-grammar (entries may be null), or null */
  uint8_t check_plain;                /* the plain-rule check: 0 as the environment says, 1 on, 2 off */
  TokenSource source;                 /* current at the start */
  VornKeyword keyword;
  VornMessages messages;
  const char *language;
  const char *file;                   /* name of the source file */
  uint8_t semicolon_ends_statements;  /* see GrammarInstance */
};

/*
** Fills m for one parse and pushes entry 0 (state 0, symbol 0, line 1,
** column 1, the file). Returns 0, or -1 when the grammar does not fit the
** machine (too many sub-grammars or terminals for the expected set, more
** than VORN_MAX_RULES rules or VORN_MAX_STATES states, or tables that name
** rules, states or nonterminals they lack). Tables are proved once per
** address and thread, so tables at one address must not change.
**
** The plain-rule check is on when setup->check_plain is 1, off when it is
** 2; at 0 it is on when the environment variable ZULMAR_VORN_CHECK_PLAIN
** is 1, off when that variable is set otherwise, and on in builds with
** AddressSanitizer when it is not set. With it on, a plain rule is
** still reduced through its routine, and the engine aborts the program
** with a message naming the rule unless the routine reached
** vorn_action_default exactly once and left the stack as the engine's own
** plain reduction would have.
*/
int vorn_init(ParseMachine *m, const VornSetup *setup);

/*
** Pushes an entry. With 500 entries already the status becomes 6 and nothing
** is stored. With several sub-grammars the pushed state's token source
** becomes current. value may be null (no value).
*/
void vorn_push(ParseMachine *m, int state, int symbol, const VornValue *value, unsigned line,
               unsigned column, const char *file);

/* The goto state from state over nonterminal, or -1. */
int vorn_goto(const ParseMachine *m, int state, int nonterminal);

/* The move for (state, terminal). */
VornMove vorn_action(const ParseMachine *m, int state, int terminal);

/*
** The plain reduction by rule: status 2 when the stack is shorter than the
** rule (or the left-hand side has no goto); nothing when the status is not
** 0; else the checkpoint is extended, the rule's entries popped and the goto
** state pushed with no value and no position.
*/
void vorn_reduce(ParseMachine *m, int rule);

/*
** Runs the moves of one terminal on the stack with plain reductions,
** recording them in the move list. Returns 0 shift, 1 accept, 2 error, or
** the status 3 or 6 (6 also when the move list would overflow).
*/
int vorn_trial(ParseMachine *m, int terminal);

/*
** Processes one lookahead token; the result is in the status. A grammar
** switch reads the token again from another source: *token then holds the
** record read, and the earlier record belongs to the source again.
*/
void vorn_step(ParseMachine *m, TokenRecord **token, void *context, void *source_context);

/*
** Error recovery after status 2 (with the no-actions flag set). Reports the
** syntax error through the current source. Returns 1 when the parse can go
** on (status 0, or 1 when a repair reached the accept), 0 when recovery
** failed (status 3).
*/
int vorn_recover(ParseMachine *m, TokenRecord *token, void *context, void *source_context);

/*
** Proves a candidate token on a copy of m: the candidate and up to 4 further
** tokens from the source must parse (or the parse accept earlier). Every
** token read is pushed back; the candidate never is. Returns 1 or 0.
*/
int vorn_trial_parse(ParseMachine *m, void *context, void *source_context, TokenRecord *candidate);

/* Fills m->expected with the acceptable terminals 2..count; returns whether any is. */
bool vorn_expected_terminals(ParseMachine *m);

/* Pops the top entry; returns 0 when the stack was empty, else 1. */
int vorn_pop_state(ParseMachine *m);

/* Incremental checkpoint of the stack and status, and its restore. */
void vorn_checkpoint(ParseMachine *m);
void vorn_restore(ParseMachine *m);

int vorn_status(const ParseMachine *m);

/* The sub-grammars of the states on the stack, bit n for sub-grammar n
** (bit 0 alone for a grammar without sub-grammars; 0 for an empty stack). */
unsigned vorn_stack_subgrammars(const ParseMachine *m);

/* The token name of a code's terminal. */
const char *vorn_token_name(const ParseMachine *m, int code);

/*
** Copies the header and the stack up to top of src into dst, with a fresh
** checkpoint. The copy reads src's rule and state facts: src must outlive it.
*/
void vorn_copy(ParseMachine *dst, const ParseMachine *src);

/* --- Helpers for action routines (the rule being reduced is m->reducing_rule). --- */

/*
** Checks the stack against the rule being reduced: sets status 2 when it is
** shorter than the rule. Returns true when the routine may go on (status 0).
** Inline: every action routine calls it for every reduction.
*/
inline bool vorn_action_start(ParseMachine *m) {
  if (m->status != VORN_RUNNING) return false;
  if (m->reducing_rule <= 0 || m->top < m->reducing_length) {
    m->status = VORN_SYNTAX_ERROR;
    return false;
  }
  return true;
}

/*
** The n-th right-hand-side entry (1-based, first symbol deepest) of the rule
** being reduced, or null outside the rule. Inline: the actions read their
** entries through it.
*/
inline VornEntry *vorn_rhs(ParseMachine *m, int n) {
  int len = m->reducing_length;
  if (n < 1 || n > len || m->top - len + n < 0) return nullptr;
  return &m->stack[m->top - len + n];
}

/* vorn_action_finish with every check: the path of the cases its inline part does not take. */
void vorn_action_finish_checked(ParseMachine *m, VornValue value);

/*
** Pops the rule's entries and pushes the goto state of its left-hand side
** with value, at the position of the first right-hand entry (for an empty
** rule, of the entry then on top). Inline for the common case the engine
** prepared (a running machine, the goto state the trial found, which the
** engine gives only for a rule with entries, the stack under the entries
** as the trial saw it); anything else takes the checked path.
*/
inline void vorn_action_finish(ParseMachine *m, VornValue value) {
  int len = m->reducing_length;
  int base = m->top - len;
  int target = m->reducing_goto;
  if (m->status == VORN_RUNNING && target >= 0 && base >= 0 && m->stack[base].state == m->reducing_under) {
    m->top = static_cast<int16_t>(base + 1);
    VornEntry &e = m->stack[base + 1];
    e.state = static_cast<int16_t>(target);
    e.symbol = m->reducing_lhs;
    e.value = value;
    if (m->subgrammar_count > 1) m->source = m->state_source[target];
    return;
  }
  vorn_action_finish_checked(m, value);
}

/* A rule without a case of its own: the value of its first symbol (none when empty). */
void vorn_action_default(ParseMachine *m);

/* --- Shortcuts a grammar's owner may take past the step --- */

/*
** The moves a running machine makes, with no lookahead, after state shifts
** the token code: the shift, then each forced reduction (a state with no
** other move) while it pops only entries pushed since the shift. A forced
** reduction that pops further ends the list with pops_past set: its goto
** depends on the stack below the shift. shift_state is -1 when state does
** not shift code (the step then needs its trial).
*/
enum { VORN_CHAIN_MAX = 6 };
struct VornShiftChain {
  int16_t shift_state;
  int8_t count;           /* rules listed */
  bool pops_past;
  int16_t rules[VORN_CHAIN_MAX];
};

/*
** Works out what vorn_step would do with a token of code on state alone
** (see VornShiftChain). A chain longer than VORN_CHAIN_MAX is cut and has
** pops_past false, as one that stops at a state needing lookahead.
*/
void vorn_shift_chain(const ParseMachine *m, int state, int code, VornShiftChain *chain);

#endif /* VORN_H */
