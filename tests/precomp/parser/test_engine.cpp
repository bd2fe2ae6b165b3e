// The parse engine on the small two-sub-grammar test grammar and on the real
// grammars: accepted inputs with the actions they run, default reductions
// before the next read, the keyword retry, sub-grammar switching, trial runs
// that leave the stack and the actions untouched, and the failures (stack
// overflow, move-list overflow, an action that cannot complete) that must
// end the parse with a report.
#include <gtest/gtest.h>

#include "parse_harness.h"

using pt::Harness;

namespace {

using pt::joined;

class Engine : public pt::HarnessTest {};

}  // namespace

// Action calls name the sub-grammar and the rule number inside it: tya
// numbers its rules from 0 (the accept rule), tyb from 1 (rule 8 is b1).
TEST_F(Engine, AcceptsInputsAndRunsTheirActionsInOrder) {
  struct Case {
    const char *words;
    const char *actions;
  } cases[] = {
      {"", "a2"},
      {"int x = y ;", "a2 a6 a3 a1"},
      {"label : x ;", "a2 a4 a1"},
      {"int x = y ; label : x ; begin", "a2 a6 a3 a1 a4 a1 b3 b1 a5 a1"},
      {"begin w1 w2 w3", "a2 b3 b2 b2 b2 b1 a5 a1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    Harness local;
    local.set_words(c.words);
    EXPECT_EQ(pt::run_parse(local, pt::tiny_grammar(), pt::T_ID), PARSE_CLEAN);
    EXPECT_EQ(joined(local.log), c.actions);
    EXPECT_TRUE(local.reports.empty());
    EXPECT_TRUE(local.faults.empty());
    EXPECT_EQ(local.leaked(), 0u);
  }
}

// A state that only reduces does so right after the shift, before the next
// token is read; reaching the accept rule that way accepts without a read.
TEST_F(Engine, DefaultOnlyStatesReduceBeforeTheNextRead) {
  h.set_words("int x = y ;");
  h.log_reads = true;
  EXPECT_EQ(pt::run_parse(h, pt::tiny_grammar(), pt::T_ID), PARSE_CLEAN);
  EXPECT_EQ(joined(h.log),
            "read0:int a2 read0:x read0:= read0:y a6 read0:; a3 a1 read0:<eof>");
}

// After a failed trial the keyword callback may turn the token into the
// fallback code; declining leads to the sub-grammar test and the error.
TEST_F(Engine, KeywordCallbackRetriesTheTokenAsTheFallback) {
  std::vector<int> offered;
  h.keyword = [&](int code, TokenRecord *) {
    offered.push_back(code);
    return code == pt::T_BEGIN;
  };
  h.set_words("int begin = x ;");
  pt::Capture trace;
  EXPECT_EQ(pt::run_parse(h, pt::tiny_grammar(), pt::T_ID, trace.file()), PARSE_CLEAN);
  EXPECT_EQ(offered, std::vector<int>{pt::T_BEGIN});
  EXPECT_EQ(joined(h.log), "a2 a6 a3 a1");
  std::string t = trace.text();
  EXPECT_NE(t.find("Lookahead token is BEGIN_.\n"
                   "  VORN detects possible syntax error.\n"
                   "  Keyword detected, restoring machine: state now 3.\n"
                   "  New token is ID.\n"
                   "  SHIFT token ID, enter state 8\n"),
            std::string::npos)
      << t;

  // Where the fallback fails too, the token keeps its own code for recovery.
  Harness both;
  both.keyword = [](int, TokenRecord *) { return true; };
  both.set_words("int x begin");
  auto m = pt::tiny_machine(both);
  TokenRecord *tok = nullptr;
  for (int i = 0; i < 3; i++) {
    if (tok) {
      TokenSourceArgs a{tok, nullptr, 0, 0, nullptr};
      both.op(0, VORN_OP_RELEASE, &a);
    }
    tok = both.next(0);
    vorn_step(m.get(), &tok, &both, &both.sc);
  }
  EXPECT_EQ(m->status, VORN_SYNTAX_ERROR);
  EXPECT_EQ(tok->code, pt::T_BEGIN);
  TokenSourceArgs a{tok, nullptr, 0, 0, nullptr};
  both.op(0, VORN_OP_RELEASE, &a);

  Harness declined;
  declined.keyword = [&](int, TokenRecord *) { return false; };
  declined.set_words("int begin = x ;");
  EXPECT_EQ(pt::run_parse(declined, pt::tiny_grammar(), pt::T_ID), PARSE_ERRORS);
  ASSERT_FALSE(declined.reports.empty());
  EXPECT_EQ(declined.reports[0].line, 2u);
}

// A word the block's source cannot take ends the block: the failed trial
// reduced into the declarations' sub-grammar, so its source reads the token
// again, classifies it anew, and the parse goes on.
TEST_F(Engine, SubGrammarSwitchRereadsTheTokenInTheOtherSource) {
  h.set_words("begin w1 w2 label : x ;");
  h.log_reads = true;
  pt::Capture trace;
  EXPECT_EQ(pt::run_parse(h, pt::tiny_grammar(), pt::T_ID, trace.file()), PARSE_CLEAN);
  EXPECT_EQ(joined(h.log),
            "read0:begin a2 b3 read1:w1 b2 read1:w2 b2 read1:label read0:label b1 a5 a1 "
            "read0:: read0:x read0:; a4 a1 read0:<eof>");
  std::string t = trace.text();
  EXPECT_NE(t.find("  Grammar switch: Pushing token error.\n"
                   "  Restoring machine: state now 11.\n"
                   "  New token is LABEL_.\n"),
            std::string::npos)
      << t;
  EXPECT_TRUE(h.reports.empty());
}

// The traced step and trial are kept apart from the untraced ones: both must
// make the same reads, actions, reports and result, over plain parses, the
// keyword retry, sub-grammar switches and recovery from syntax errors.
TEST_F(Engine, TracedAndUntracedParsesAgree) {
  const char *inputs[] = {
      "",
      "int x = y ; label : x ;",
      "int begin = x ;",
      "begin w1 w2 label : x ; begin",
      "int x = ; label : y ;",
      "label x ; int ) = y ;",
      "begin w1 ) int",
      "begin w1 = int x = y ;",  /* the failed trial ends in the other sub-grammar, whose source reads on */
  };
  for (const char *words : inputs) {
    SCOPED_TRACE(words);
    std::string logs[2], reports[2];
    int status[2];
    for (int traced = 0; traced < 2; traced++) {
      Harness run;
      run.set_words(words);
      run.log_reads = true;
      run.keyword = [](int code, TokenRecord *) { return code == pt::T_BEGIN; };
      pt::Capture trace;
      status[traced] = pt::run_parse(run, pt::tiny_grammar(), pt::T_ID, traced ? trace.file() : nullptr);
      logs[traced] = joined(run.log);
      for (const pt::Report &r : run.reports) reports[traced] += r.message + "@" + std::to_string(r.line) + " ";
      EXPECT_TRUE(run.faults.empty()) << joined(run.faults);
      EXPECT_EQ(run.leaked(), 0u);
      if (traced) {
        EXPECT_NE(trace.text().find("Lookahead token is"), std::string::npos);
      }
    }
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_EQ(status[1], status[0]);
  }
}

// A trial that reduces and then fails leaves the stack as it was and runs
// no action; a trial that shifts is replayed with the actions.
TEST_F(Engine, FailedTrialRestoresTheStackAndRunsNoAction) {
  h.set_words("begin w1 ) int");
  auto m = pt::tiny_machine(h);
  TokenRecord *tok = nullptr;
  for (int i = 0; i < 2; i++) {
    tok = h.next(0);
    vorn_step(m.get(), &tok, &h, &h.sc);
    ASSERT_EQ(m->status, VORN_RUNNING);
    TokenSourceArgs a{tok, nullptr, 0, 0, nullptr};
    h.op(0, VORN_OP_RELEASE, &a);
  }
  ASSERT_EQ(joined(h.log), "a2 b3 b2");
  int top = m->top;
  std::vector<VornEntry> before(m->stack, m->stack + top + 1);

  tok = m->source(&h.sc, &h, VORN_OP_NEXT, nullptr);
  ASSERT_STREQ(tok->text, ")");
  vorn_step(m.get(), &tok, &h, &h.sc);
  EXPECT_EQ(m->status, VORN_SYNTAX_ERROR);
  ASSERT_EQ(m->top, top);
  for (int i = 0; i <= top; i++) {
    EXPECT_EQ(m->stack[i].state, before[i].state) << i;
    EXPECT_EQ(m->stack[i].symbol, before[i].symbol) << i;
    EXPECT_EQ(m->stack[i].line, before[i].line) << i;
    EXPECT_EQ(m->stack[i].file, before[i].file) << i;
  }
  EXPECT_EQ(joined(h.log), "a2 b3 b2");
  TokenSourceArgs a{tok, nullptr, 0, 0, nullptr};
  h.op(0, VORN_OP_RELEASE, &a);
}

// The checkpoint saves only what reductions overwrite; restoring after a
// trial that popped several entries and pushed others puts every one back.
TEST_F(Engine, CheckpointRestoresEntriesOverwrittenByATrial) {
  h.set_words("int x = y ; begin w1 w2");
  auto m = pt::tiny_machine(h);
  for (int i = 0; i < 8; i++) {
    TokenRecord *tok = h.next(m->source == pt::source_b ? 1 : 0);
    vorn_step(m.get(), &tok, &h, &h.sc);
    ASSERT_EQ(m->status, VORN_RUNNING) << i;
    TokenSourceArgs a{tok, nullptr, 0, 0, nullptr};
    h.op(0, VORN_OP_RELEASE, &a);
  }
  std::vector<VornEntry> before(m->stack, m->stack + m->top + 1);
  int top = m->top;
  vorn_checkpoint(m.get());
  // end$ reduces words, block, item and prog (popping below the block) and shifts.
  EXPECT_EQ(vorn_trial(m.get(), 1), 0);
  EXPECT_GE(m->move_count, 4);
  EXPECT_LT(m->top, top);
  vorn_restore(m.get());
  ASSERT_EQ(m->top, top);
  for (int i = 0; i <= top; i++) {
    EXPECT_EQ(m->stack[i].state, before[i].state) << i;
    EXPECT_EQ(m->stack[i].symbol, before[i].symbol) << i;
    EXPECT_EQ(m->stack[i].value.ref, before[i].value.ref) << i;
  }
  EXPECT_EQ(m->status, VORN_RUNNING);
}

// The stack holds 500 entries: the push that would be the 501st sets
// status 6, and the driver reports the overflow at that token and fails.
TEST_F(Engine, StackOverflowIsReportedAndFailsTheParse) {
  for (int i = 0; i < 600; i++) h.input.push_back(pt::Tok{"(", '('});
  GrammarInstance g1{&g1_tables, "kci", G1_EXPECTED_WORDS, nullptr, nullptr};
  EXPECT_EQ(pt::run_parse(h, g1, G1_FALLBACK_CODE), PARSE_ERRORS);
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports[0].message, "Parser stack overflow: the statement is nested too deeply");
  EXPECT_EQ(h.reports[0].line, 500u);  // entry 0 and 499 "(" fill the stack
  EXPECT_EQ(h.reads, 500);
}

// A trial longer than the move list (here a unary chain of host C that
// reduces twice per level on one lookahead) ends like a stack overflow
// instead of writing past the list.
TEST_F(Engine, MoveListOverflowIsAnOverflow) {
  h.input = {pt::Tok{"int", 330}, pt::Tok{"a", 349}, pt::Tok{"=", '='}};
  for (int i = 0; i < 300; i++) h.input.push_back(pt::Tok{"-", '-'});
  h.input.push_back(pt::Tok{"x", 349});
  h.input.push_back(pt::Tok{";", ';'});
  GrammarInstance g3{&g3_tables, "kcp", G3_EXPECTED_WORDS, nullptr, pt::kMainSources};
  EXPECT_EQ(pt::run_parse(h, g3, G3_FALLBACK_CODE), PARSE_ERRORS);
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports[0].message, "Parser stack overflow: the statement is nested too deeply");
  EXPECT_EQ(h.reports[0].line, 305u);  // the ";" whose trial runs the chain

  // On the machine itself: the stack is far from full, the list is.
  Harness direct;
  direct.input = h.input;
  auto m = pt::main_machine();
  for (size_t i = 0; i + 1 < direct.input.size(); i++) {
    TokenRecord *tok = direct.next(0);
    vorn_step(m.get(), &tok, &direct, &direct.sc);
    ASSERT_EQ(m->status, VORN_RUNNING) << i;
    TokenSourceArgs a{tok, nullptr, 0, 0, nullptr};
    direct.op(0, VORN_OP_RELEASE, &a);
  }
  EXPECT_LT(m->top, 400);
  EXPECT_EQ(vorn_trial(m.get(), ';'), VORN_OVERFLOW);
  EXPECT_EQ(m->move_count, VORN_STACK_SIZE);

  // The same chain 200 levels deep fits and parses.
  Harness shorter;
  shorter.input = {pt::Tok{"int", 330}, pt::Tok{"a", 349}, pt::Tok{"=", '='}};
  for (int i = 0; i < 200; i++) shorter.input.push_back(pt::Tok{"-", '-'});
  shorter.input.push_back(pt::Tok{"x", 349});
  shorter.input.push_back(pt::Tok{";", ';'});
  EXPECT_EQ(pt::run_parse(shorter, g3, G3_FALLBACK_CODE), PARSE_CLEAN);
  EXPECT_TRUE(shorter.reports.empty());
}

namespace {
int fail_rule = -1;
void failing_action(ParseMachine *m, int rule, void *context) {
  if (rule == fail_rule) {
    m->status = VORN_FAILED;
    return;
  }
  pt::action_a(m, rule, context);
}
}  // namespace

// An action that cannot complete leaves a truncated tree: the parse reports
// it and fails, instead of ending as if nothing happened.
TEST_F(Engine, FailedActionFailsTheParseWithAReport) {
  fail_rule = 6;  // decl : ID "=" ID
  const VornAction actions[2] = {failing_action, pt::action_b};
  GrammarInstance g{&tiny_tables, "tny", 1, actions, pt::kTinySources};
  h.set_words("int x = y ; int z = w ;");
  EXPECT_EQ(pt::run_parse(h, g, pt::T_ID), PARSE_ERRORS);
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports[0].message, "The parse could not go on past this point");
  EXPECT_EQ(h.reports[0].line, 4u);
  EXPECT_EQ(joined(h.log), "a2");
  EXPECT_EQ(h.reads, 4);
}

// Pushes beyond the stack, trials on an empty stack and a source context
// without a file name are handled, not trusted.
TEST_F(Engine, BoundaryGuards) {
  auto m = pt::tiny_machine(h);
  EXPECT_EQ(m->top, 0);
  EXPECT_STREQ(m->stack[0].file, "t.pc");
  EXPECT_EQ(m->stack[0].line, 1);
  EXPECT_EQ(m->stack[0].column, 1);
  for (int i = 1; i < VORN_STACK_SIZE; i++) vorn_push(m.get(), 1, 0, nullptr, 0, 0, nullptr);
  EXPECT_EQ(m->status, VORN_RUNNING);
  vorn_push(m.get(), 1, 0, nullptr, 0, 0, nullptr);
  EXPECT_EQ(m->status, VORN_OVERFLOW);
  EXPECT_EQ(m->top, VORN_STACK_SIZE - 1);

  m->status = VORN_RUNNING;
  while (vorn_pop_state(m.get())) {
  }
  EXPECT_EQ(m->top, -1);
  EXPECT_EQ(vorn_trial(m.get(), 6), 2);
  EXPECT_FALSE(vorn_expected_terminals(m.get()));
  EXPECT_EQ(vorn_pop_state(m.get()), 0);

  // A reduction longer than the stack is a syntax error, and nothing moves.
  auto m2 = pt::tiny_machine(h);
  vorn_reduce(m2.get(), 5);
  EXPECT_EQ(m2->status, VORN_SYNTAX_ERROR);
  EXPECT_EQ(m2->top, 0);

  // No file name in the source context: the parse runs as "noname".
  Harness unnamed;
  unnamed.sc.file = nullptr;
  unnamed.set_words("int x = y ;");
  EXPECT_EQ(pt::run_parse(unnamed, pt::tiny_grammar(), pt::T_ID), PARSE_CLEAN);
}
