/*
** The packed parse tables of one grammar, as the table packer writes them
** and the parse engine reads them, and the two decoding rules that turn
** them back into parse actions and goto states.
**
** Numbering. Terminals count from 0: 0 is a placeholder ("-end of file-"),
** 1 is the end marker "end$" (token code 0), 2 is "error" (every code the
** grammar does not know), the grammar's own terminals follow from 3.
** Nonterminal 0 is "$accept". Rule 0 is a placeholder; rule 1 reduces the
** start symbol followed by "end$" to "$accept".
**
** Packing. Shifts and lookahead reductions of a state, and the gotos of a
** nonterminal that differ from its default, share the parallel vectors
** values[] and check[]. The action of (state, terminal) lies at
** action_base[state] + terminal when check[] there holds the terminal; the
** goto of (nonterminal, state) at goto_base[nonterminal] + state when check[]
** holds the state. Everything else falls to the state's default reduction or
** to the nonterminal's default goto. Bases are unique among all rows, so a
** lookup can never read another row's entry.
*/
#ifndef GRAMMAR_TABLES_H
#define GRAMMAR_TABLES_H

#include <cstdint>

/* Action base of a state that has nothing but its default reduction. */
enum { GRAMMAR_DEFAULT_ONLY = -32768 };

/* Kinds of parse moves. */
enum { VORN_MOVE_ERROR = 0, VORN_MOVE_ACCEPT = 1, VORN_MOVE_SHIFT = 2, VORN_MOVE_REDUCE = 3 };

struct GrammarTables {
  const char *name;              /* "g1", "g2", "g3" */
  int16_t terminal_count;        /* highest terminal number */
  int16_t nonterminal_count;     /* nonterminals, $accept included */
  int16_t rule_count;            /* highest rule number (rule 1 the accept rule) */
  int16_t state_count;
  int16_t highest_code;          /* the token map covers codes 0..highest_code */
  int16_t highest_index;         /* highest valid index of values and check */
  int16_t subgrammar_count;      /* 1, or the number of sub-grammars */
  const int16_t *token_map;      /* code -> terminal */
  const int16_t *terminal_codes; /* terminal -> code */
  const char *const *token_names;       /* per terminal, then "-list end-" */
  const char *const *nonterminal_names; /* per nonterminal */
  const char *const *rule_names;        /* per rule: "lhs : rhs" */
  const int16_t *rule_length;
  const int16_t *rule_lhs;
  const int16_t *default_reduction;     /* per state: rule, or 0 */
  const int16_t *default_goto;          /* per nonterminal: state, or -1 */
  const int16_t *action_base;           /* per state */
  const int16_t *goto_base;             /* per nonterminal */
  const int16_t *values;
  const int16_t *check;
  /* Only with more than one sub-grammar, else null. */
  const int16_t *state_subgrammar;
  const int16_t *nonterminal_subgrammar;
  const int16_t *rule_offset;           /* subtracted from a rule number for its routine */
  const char *const *subgrammar_names;  /* per sub-grammar, e.g. "kcpsql" */
};

/* One decoded parse move: its kind and the target state or rule. */
struct GrammarMove {
  int16_t kind;
  int16_t arg;
};

/*
** The terminal of a token code: 1 for code 0, 2 for any code outside the
** map, else the map's entry.
*/
inline int grammar_terminal(const GrammarTables *t, int code) {
  if (code < 0 || code > t->highest_code) return 2;
  return t->token_map[code];
}

/*
** The move of (state, terminal) for a state of the tables: the packed entry
** when there is one (a positive value shifts to that state, zero or below
** reduces by its negation), else the state's default reduction, else an
** error. No check of state: for callers that know it is one.
*/
inline GrammarMove grammar_action_of_state(const GrammarTables *t, int state, int terminal) {
  int base = t->action_base[state];
  if (base != GRAMMAR_DEFAULT_ONLY) {
    int i = base + terminal;
    if (static_cast<unsigned>(i) <= static_cast<unsigned>(t->highest_index) && t->check[i] == terminal) {
      int v = t->values[i];
      if (v > 0) return GrammarMove{VORN_MOVE_SHIFT, static_cast<int16_t>(v)};
      return GrammarMove{VORN_MOVE_REDUCE, static_cast<int16_t>(-v)};
    }
  }
  int d = t->default_reduction[state];
  if (d > 0) return GrammarMove{VORN_MOVE_REDUCE, static_cast<int16_t>(d)};
  return GrammarMove{VORN_MOVE_ERROR, 0};
}

/* The move of (state, terminal); a state number outside the tables is an error. */
inline GrammarMove grammar_action(const GrammarTables *t, int state, int terminal) {
  if (state < 0 || state >= t->state_count) return GrammarMove{VORN_MOVE_ERROR, 0};
  return grammar_action_of_state(t, state, terminal);
}

/*
** The state reached from state over nonterminal, a nonterminal of the
** tables: the packed entry when there is one, else the nonterminal's
** default goto. -1 means none. No check of nonterminal.
*/
inline int grammar_goto_over(const GrammarTables *t, int state, int nonterminal) {
  int base = t->goto_base[nonterminal];
  if (base != GRAMMAR_DEFAULT_ONLY) {
    int i = base + state;
    if (static_cast<unsigned>(i) <= static_cast<unsigned>(t->highest_index) && t->check[i] == state)
      return t->values[i];
  }
  return t->default_goto[nonterminal];
}

/* grammar_goto_over for any nonterminal number: -1 outside the tables. */
inline int grammar_goto(const GrammarTables *t, int state, int nonterminal) {
  if (nonterminal < 0 || nonterminal >= t->nonterminal_count) return -1;
  return grammar_goto_over(t, state, nonterminal);
}

/* The sub-grammar of a state, a nonterminal or a rule (0 with one). */
inline int grammar_state_subgrammar(const GrammarTables *t, int state) {
  return t->state_subgrammar ? t->state_subgrammar[state] : 0;
}
inline int grammar_nonterminal_subgrammar(const GrammarTables *t, int nonterminal) {
  return t->nonterminal_subgrammar ? t->nonterminal_subgrammar[nonterminal] : 0;
}
inline int grammar_rule_subgrammar(const GrammarTables *t, int rule) {
  return grammar_nonterminal_subgrammar(t, t->rule_lhs[rule]);
}

/*
** The number a rule has inside its sub-grammar's action routine: the rule
** number less the sub-grammar's offset (less 1 with a single sub-grammar),
** so the accept rule is 0 and every other sub-grammar starts at 1.
*/
inline int grammar_local_rule(const GrammarTables *t, int rule) {
  return rule - (t->rule_offset ? t->rule_offset[rule] : 1);
}

#endif /* GRAMMAR_TABLES_H */
