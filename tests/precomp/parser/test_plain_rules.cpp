// Plain rules, which the engine reduces itself without calling the action
// routine: the values and positions they pass on must be exactly those of
// vorn_action_default, every other rule still reaches its routine, and the
// plain-rule check (which still calls the routine) stops the program on a
// set that marks a rule with an action of its own as plain.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "parse_harness.h"

using pt::Harness;

namespace {

using pt::joined;

/*
** The tiny grammar's rules (global numbers): 2 prog: prog item, 3 prog:
** empty, 4 item: TYPE_ decl ';', 5 item: LABEL_ ':' ID ';', 6 item: block,
** 7 decl: ID '=' ID, 8 block: BEGIN_ words, 9 words: words ID, 10 words:
** empty. Rules 3, 6 and 10 have no action of their own here.
*/
constexpr VornRuleRange kPlainA[] = {{3, 3}, {6, 6}};
constexpr VornRuleRange kPlainB[] = {{10, 10}};
constexpr VornRuleSet kPlainSetA = VornRuleSet::of(kPlainA);
constexpr VornRuleSet kPlainSetB = VornRuleSet::of(kPlainB);
/* Wrong sets: rule 8 has its own action; rule 9's action changes the default's value. */
constexpr VornRuleRange kWrongOwn[] = {{8, 8}, {10, 10}};
constexpr VornRuleRange kWrongAfter[] = {{9, 10}};
constexpr VornRuleSet kWrongOwnSet = VornRuleSet::of(kWrongOwn);
constexpr VornRuleSet kWrongAfterSet = VornRuleSet::of(kWrongAfter);

/* Values built by the test routines; each lives until the end of the test program. */
std::deque<std::string> &texts() {
  static std::deque<std::string> t;
  return t;
}

/* An entry as a parent shows it: its value, or its position when it has none. */
std::string shown(const VornEntry *e) {
  if (!e) return "?";
  if (e->value.ref) return *static_cast<const std::string *>(e->value.ref);
  return "@" + std::to_string(e->line) + ":" + std::to_string(e->column);
}

/*
** The test grammar's routine: rules 3, 6 and 10 take the default; rule 9
** takes the default and, when the routine runs, marks the value it passed
** on; every other rule builds "(rule children...)". Logs each call.
*/
void build_action(ParseMachine *m, int, void *context) {
  auto *h = static_cast<Harness *>(context);
  int rule = m->reducing_rule;
  h->log.push_back("r" + std::to_string(rule));
  if (!vorn_action_start(m)) return;
  switch (rule) {
    case 3:
    case 6:
    case 10:
      vorn_action_default(m);
      return;
    case 9:
      vorn_action_default(m);
      if (m->status == VORN_RUNNING) {
        texts().push_back(shown(&m->stack[m->top]) + "'");
        m->stack[m->top].value.ref = &texts().back();
      }
      return;
    default: {
      std::string s = "(" + std::to_string(rule);
      for (int i = 1; i <= m->reducing_length; i++) s += " " + shown(vorn_rhs(m, i));
      texts().push_back(s + ")");
      VornValue v;
      v.ref = &texts().back();
      vorn_action_finish(m, v);
      /* The whole program's value, for the test to compare. */
      if (m->stack[m->top].symbol == m->tables->rule_lhs[2] && m->top == 1)
        h->log.push_back("=" + texts().back());
    }
  }
}

const VornAction kBuildActions[2] = {build_action, build_action};

/* One parse of words with the plain sets (or none) and the check as asked. */
std::string parse_words(const char *words, const VornRuleSet *a, const VornRuleSet *b, uint8_t check,
                        int *status = nullptr) {
  Harness h;
  h.set_words(words);
  const VornRuleSet *plain[2] = {a, b};
  GrammarInstance g{&tiny_tables, "tny", 1, kBuildActions, pt::kTinySources, a || b ? plain : nullptr};
  ParseRequest r{};
  r.context = &h;
  r.source_context = &h.sc;
  r.source = pt::source_a;
  r.allocate = pt::test_alloc;
  r.release = pt::test_free;
  r.keyword = pt::keyword_cb;
  r.fallback_code = pt::T_ID;
  r.check_plain = check;
  int s = vorn_parse(&g, &r);
  if (status) *status = s;
  EXPECT_TRUE(h.faults.empty()) << joined(h.faults);
  EXPECT_EQ(h.leaked(), 0u);
  return joined(h.log);
}

/* The log without the routine calls for the given rules. */
std::string without_calls(std::string log, std::initializer_list<int> rules) {
  for (int rule : rules) {
    std::string call = "r" + std::to_string(rule);
    for (size_t at = 0; (at = log.find(call, at)) != std::string::npos;) {
      bool whole = (at == 0 || log[at - 1] == ' ') && (at + call.size() == log.size() || log[at + call.size()] == ' ');
      if (!whole) {
        at += call.size();
        continue;
      }
      size_t end = at + call.size();
      if (end < log.size()) end++;
      else if (at > 0) at--;
      log.erase(at, end - at);
    }
  }
  return log;
}

class PlainRules : public pt::HarnessTest {};

}  // namespace

// The engine's own reduction of a plain rule gives every later action the
// values and positions the routine's default would have: empty rules (3, 10)
// with no value at the top entry's position, a unit rule (6) across the
// sub-grammar switch with its only entry's value and position. The checked
// run calls the routine for plain rules too and passes.
TEST_F(PlainRules, EngineReductionMatchesTheRoutineDefault) {
  const char *inputs[] = {
      "",
      "int x = y ;",
      "begin",
      "begin w1 w2 w3",
      "label : x ; begin w1 int x = y ;",
      "begin begin w1 label : z ;",
      "int x = ; begin w1",  /* a syntax error: plain reductions during recovery */
  };
  for (const char *words : inputs) {
    SCOPED_TRACE(words);
    int routine_status = -1, plain_status = -1, checked_status = -1;
    std::string routine = parse_words(words, nullptr, nullptr, 2, &routine_status);
    std::string plain = parse_words(words, &kPlainSetA, &kPlainSetB, 2, &plain_status);
    std::string checked = parse_words(words, &kPlainSetA, &kPlainSetB, 1, &checked_status);
    if (words[0] == 'b' || words[0] == 'l') {
      EXPECT_NE(routine.find('='), std::string::npos) << routine;
    }
    EXPECT_EQ(plain, without_calls(routine, {3, 6, 10}));
    EXPECT_EQ(checked, routine);
    EXPECT_EQ(plain_status, routine_status);
    EXPECT_EQ(checked_status, routine_status);
  }
}

// A set that marks a rule with an action of its own as plain, or a rule whose
// routine does more than the default, stops the checked parse with a message
// naming the rule.
TEST(PlainRulesDeathTest, CheckStopsOnAWrongSet) {
  // Forked where it stops: a child that ran the test again from its start
  // would make catalogues of its own, which its death leaves behind.
  GTEST_FLAG_SET(death_test_style, "fast");
  pt::Catalogues catalogues;
  struct Case {
    const char *words;
    const VornRuleSet *b;
    const char *message;
  } cases[] = {
      {"begin w1", &kWrongOwnSet, "rule 8 \\(\\[tyb\\]block : BEGIN_ \\[tyb\\]words\\) is declared plain"},
      {"begin w1 w2", &kWrongAfterSet, "rule 9 \\(\\[tyb\\]words : \\[tyb\\]words ID\\) is declared plain"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_DEATH(parse_words(c.words, &kPlainSetA, c.b, 1), c.message);
    /* Unchecked, the wrong set goes unnoticed by the engine: the value is lost. */
    std::string routine = parse_words(c.words, nullptr, nullptr, 2);
    std::string wrong = parse_words(c.words, &kPlainSetA, c.b, 2);
    EXPECT_NE(without_calls(wrong, {8, 9}), without_calls(routine, {3, 6, 8, 9, 10}));
  }
}
