// The engine's step against a reference made of its documented pieces: a
// trial on the stack itself under a checkpoint (vorn_trial), the restore,
// the recorded moves made again with plain reductions, and the reductions of
// states that only reduce. Token by token over inputs of the small grammar
// and the main grammar, good ones and broken ones, both machines must end
// in the same status with the same states, symbols and recorded moves, and
// with the same token source current.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include "parse_harness.h"

using pt::Harness;
using pt::Tok;

namespace {

/* The reference step on m for terminal; returns the status it leaves. */
int reference_step(ParseMachine *m, const TokenRecord *tok, int terminal) {
  const GrammarTables *t = m->tables;
  vorn_checkpoint(m);
  int r = vorn_trial(m, terminal);
  int kept = m->status;
  vorn_restore(m);
  if (r != 0 && r != 1) {
    m->status = static_cast<uint8_t>(kept ? kept : VORN_SYNTAX_ERROR);
    return m->status;
  }
  for (int i = 0; i < m->move_count; i++) {
    VornMove mv = m->moves[i];
    if (mv.kind == VORN_MOVE_ACCEPT) return m->status = VORN_ACCEPTED;
    if (mv.kind == VORN_MOVE_REDUCE) {
      vorn_reduce(m, mv.arg);
      continue;
    }
    vorn_push(m, mv.arg, tok->code, &tok->value, tok->line, tok->column, tok->file);
    for (;;) {
      int state = m->stack[m->top].state;
      int rule = t->default_reduction[state];
      if (t->action_base[state] != GRAMMAR_DEFAULT_ONLY || rule <= 0 || m->status != VORN_RUNNING) break;
      if (t->rule_lhs[rule] == m->accept_nonterminal) return m->status = VORN_ACCEPTED;
      vorn_reduce(m, rule);
    }
    break;
  }
  return m->status;
}

/* Tokens of the main grammar's host C, one word each: keywords, names, numbers, punctuators. */
std::vector<Tok> host_c(const std::string &words) {
  static const std::map<std::string, int> codes = {
      {"==", 299}, {"&&", 298}, {"++", 305}, {"char", 316}, {"else", 323},
      {"if", 329}, {"int", 330},  {"return", 333}, {"sizeof", 336}, {"struct", 340},
      {"\"s\"", 351}};
  std::vector<Tok> out;
  size_t i = 0;
  while (i < words.size()) {
    size_t j = words.find(' ', i);
    if (j == std::string::npos) j = words.size();
    std::string w = words.substr(i, j - i);
    i = j + 1;
    if (w.empty()) continue;
    auto it = codes.find(w);
    int code = it != codes.end() ? it->second
               : std::isdigit(static_cast<unsigned char>(w[0])) ? 352
               : std::isalpha(static_cast<unsigned char>(w[0])) ? 349
                                                                 : w[0];
    out.push_back(Tok{w, code});
  }
  return out;
}

/*
** Steps both machines through the harness's input until one stops; the
** engine's machine reads the tokens, the reference takes each token's final
** code (a sub-grammar switch may have read it anew). Returns the status
** the parse stopped with.
*/
int run_both(Harness &h, ParseMachine *engine, ParseMachine *reference) {
  for (int n = 0;; n++) {
    SCOPED_TRACE("token " + std::to_string(n));
    TokenRecord *tok = h.next(engine->source == pt::source_b ? 1 : 0);
    int16_t read_as = tok->code;
    vorn_step(engine, &tok, &h, &h.sc);
    int status = engine->status;
    int want = reference_step(reference, tok, grammar_terminal(reference->tables, read_as));
    if (want == VORN_SYNTAX_ERROR && tok->code != read_as) {
      /* The engine's step read the token again in another sub-grammar. */
      reference->status = VORN_RUNNING;
      want = reference_step(reference, tok, grammar_terminal(reference->tables, tok->code));
    }
    bool same = status == want && engine->move_count == reference->move_count && engine->top == reference->top &&
                engine->source == reference->source;
    for (int i = 0; same && i < engine->move_count; i++)
      same = engine->moves[i].kind == reference->moves[i].kind && engine->moves[i].arg == reference->moves[i].arg;
    for (int i = 0; same && i <= engine->top; i++)
      same = engine->stack[i].state == reference->stack[i].state &&
             engine->stack[i].symbol == reference->stack[i].symbol;
    EXPECT_TRUE(same) << "status " << status << " (reference " << want << "), moves " << engine->move_count
                      << " (" << reference->move_count << "), top " << engine->top << " (" << reference->top
                      << ")";
    TokenSourceArgs a{tok, nullptr, 0, 0, nullptr};
    h.op(0, VORN_OP_RELEASE, &a);
    if (!same) return -1;
    if (status != VORN_RUNNING) return status;
  }
}

class StepReference : public pt::HarnessTest {};

}  // namespace

// The small grammar with its action routines on the engine's side (their
// reductions finish with the goto state the trial found): declarations,
// labels, blocks left by a word their sub-grammar does not take, and
// tokens that fail after reductions or at once.
TEST_F(StepReference, SmallGrammarWithActions) {
  struct Case {
    const char *words;
    int status;
  } cases[] = {
      {"int x = y ; label : x ;", VORN_ACCEPTED},
      {"begin w1 w2 w3", VORN_ACCEPTED},
      {"int x = y ; begin w1 w2 label : z ; begin", VORN_ACCEPTED},
      {"begin w1 w2 ) x", VORN_SYNTAX_ERROR},
      {"int x = y ; ) int", VORN_SYNTAX_ERROR},
      {"label : x = y", VORN_SYNTAX_ERROR},
      {"int x = y ; label ;", VORN_SYNTAX_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    Harness local;
    local.set_words(c.words);
    auto engine = pt::tiny_machine(local);
    auto reference = pt::tiny_machine(local);
    EXPECT_EQ(run_both(local, engine.get(), reference.get()), c.status);
    EXPECT_TRUE(local.faults.empty()) << pt::joined(local.faults);
  }
}

// The main grammar's host C: long chains of reductions on one lookahead (an
// expression statement ends with a dozen), reductions that pop below the
// part of the stack a trial started from, empty rules, and errors found
// only after several reductions.
TEST_F(StepReference, MainGrammarHostC) {
  struct Case {
    const char *words;
    int status;
  } cases[] = {
      {"int a = b ;", VORN_ACCEPTED},
      {"int a = - - - x + 1 * ( y == 2 ) ;", VORN_ACCEPTED},
      {"struct s { int a ; char * b [ 10 ] ; } v ;", VORN_ACCEPTED},
      {"int f ( int a , char * b ) { if ( a && b ) return a ++ ; else return sizeof ( int ) ; }",
       VORN_ACCEPTED},
      {"int f ( ) { x [ 1 ] = \"s\" ; }", VORN_ACCEPTED},
      {"int a [ ] = { 1 , 2 , } ;", VORN_ACCEPTED},
      {"int a = b c ;", VORN_SYNTAX_ERROR},
      {"int a = ( b ;", VORN_SYNTAX_ERROR},
      {"int f ( ) { return ; } }", VORN_SYNTAX_ERROR},
      {"int a = 1 + ;", VORN_SYNTAX_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    Harness local;
    local.input = host_c(c.words);
    auto engine = pt::main_machine();
    auto reference = pt::main_machine();
    EXPECT_EQ(run_both(local, engine.get(), reference.get()), c.status);
    EXPECT_TRUE(local.faults.empty()) << pt::joined(local.faults);
  }
}

// At the 500-entry limit: the nesting that fills the stack overflows on the
// same token in both, the one a level shallower parses the same way.
TEST_F(StepReference, MainGrammarAtTheStackLimit) {
  struct Case {
    int depth, status;
  } cases[] = {{200, VORN_ACCEPTED}, {494, VORN_ACCEPTED}, {495, VORN_OVERFLOW}, {520, VORN_OVERFLOW}};
  for (const Case &c : cases) {
    int depth = c.depth;
    SCOPED_TRACE(depth);
    std::string words = "int a =";
    for (int i = 0; i < depth; i++) words += " (";
    words += " x";
    for (int i = 0; i < depth; i++) words += " )";
    words += " ;";
    Harness local;
    local.input = host_c(words);
    auto engine = pt::main_machine();
    auto reference = pt::main_machine();
    EXPECT_EQ(run_both(local, engine.get(), reference.get()), c.status);
  }
}

// Blocks nested up to the 500-entry limit: the empty list a block's '}'
// reduces first is one entry more than the stack had, so the innermost
// "{ }" overflows in the trial once its '{' takes the last entry, although
// the same trial passed in every shallower block before it.
TEST_F(StepReference, MainGrammarNestedBlocksAtTheStackLimit) {
  int accepted = 0, overflowed = 0;
  for (int depth = 490; depth <= 500; depth++) {
    SCOPED_TRACE(depth);
    std::string words = "int f ( )";
    for (int i = 0; i < depth; i++) words += " {";
    for (int i = 0; i < depth; i++) words += " }";
    Harness local;
    local.input = host_c(words);
    auto engine = pt::main_machine();
    auto reference = pt::main_machine();
    int status = run_both(local, engine.get(), reference.get());
    EXPECT_TRUE(status == VORN_ACCEPTED || status == VORN_OVERFLOW) << status;
    accepted += status == VORN_ACCEPTED;
    overflowed += status == VORN_OVERFLOW;
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(overflowed, 0);
}

// A trial passed once is taken again for the same lookahead over the same
// top states: the same name before ',', ')' or ';' reduces differently in an
// argument list, a parameter list, an initialiser, a parenthesised operand
// and a return, and "b + c" before ';' or ')' reduces into whatever lies
// under it, each over other states further down. Parsed one after the other
// in one thread, every step must still match the reference, and all of them
// parse the same again the second time round.
TEST_F(StepReference, MainGrammarTrialsTakenAgainOnlyOverTheSameStates) {
  struct Case {
    const char *words;
    int status;
  } cases[] = {
      {"int f ( int b , char c ) { g ( b , c ) ; return b ; }", VORN_ACCEPTED},
      {"int a [ 2 ] = { b , c } ;", VORN_ACCEPTED},
      {"int f ( ) { a = ( b ) ; g ( b ) ; a = b ; return ( b ) ; }", VORN_ACCEPTED},
      {"int f ( ) { if ( b ) return b ; else g ( b , ( c ) , d ) ; a = { b } ; }",
       VORN_SYNTAX_ERROR},
      {"int f ( ) { x [ b ] = b == c && ( b ) ; }", VORN_ACCEPTED},
      {"int f ( ) { a = b + c ; return b + c ; g ( b + c , b + c ) ; if ( b + c ) a = - b + c ; }",
       VORN_ACCEPTED},
  };
  for (int round = 0; round < 2; round++) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.words) + (round ? " (again)" : ""));
      Harness local;
      local.input = host_c(c.words);
      auto engine = pt::main_machine();
      auto reference = pt::main_machine();
      EXPECT_EQ(run_both(local, engine.get(), reference.get()), c.status);
      EXPECT_TRUE(local.faults.empty()) << pt::joined(local.faults);
    }
  }
}
