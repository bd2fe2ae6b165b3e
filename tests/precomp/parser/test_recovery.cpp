// Error recovery: each of the five repairs where it is the first that
// works, with the syntax message reported and the trace written; the
// failure when none works; the expected-terminal list with its line breaks
// and its cut; and the rule that no action runs after the first error.
#include <gtest/gtest.h>

#include "parse_harness.h"

using pt::Harness;

namespace {

using pt::joined;

class Recovery : public pt::HarnessTest {
 protected:
  pt::Capture trace;

  void SetUp() override {
    // Messages name the terminals as the grammar's facility does; the trace
    // uses the tables' names.
    catalogues.write_names("tny", tiny_tables);
    std::string text = zt::read_file(catalogues.path() + "/kaz22/tnyus.msg");
    size_t at = text.find("00008, \"ID\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 11, "00008, \"identifier\"");
    zt::write_file(catalogues.path() + "/kaz22/tnyus.msg", text);
  }

  int parse(const char *words) {
    h.set_words(words);
    return pt::run_parse(h, pt::tiny_grammar(), pt::T_ID, trace.file());
  }
};

const std::string kHead = "\t\tEntering error recovery.\n\t\tTrying insert token.\n";

// The trace lines of the recovery itself (its steps trace their moves too).
std::string recovery_lines(const std::string &trace) {
  std::string out;
  size_t start = 0;
  while (start < trace.size()) {
    size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size() - 1;
    std::string line = trace.substr(start, end - start + 1);
    if (line.rfind("\t\t", 0) == 0 || line.rfind("  *", 0) == 0) out += line;
    start = end + 1;
  }
  return out;
}

}  // namespace

// Each repair where it is the first that works, and the failure when none
// does: the one report with its message (the repair made when a token was
// inserted, deleted or replaced), the recovery's own trace lines, and no
// action after the error.
TEST_F(Recovery, EachRepairWithItsMessageAndTrace) {
  const std::string insert_failed = "  **Insert token attempt failed.\n";
  const std::string state_failed = "  **Insert state attempt failed.\n";
  const std::string no_state = insert_failed + "\t\tTrying insert state.\n" + state_failed +
                               state_failed + state_failed + state_failed + state_failed;
  const std::string up_to_delete_state = no_state + "\t\tTrying delete token.\n"
                                         "  **Delete token attempt failed.\n"
                                         "\t\tTrying replace token.\n"
                                         "  **Replace token attempt failed.\n"
                                         "\t\tTrying delete state, insert token.\n"
                                         "  *Delete/insert attempt failed.\n";
  const std::string expect_id = " when expecting one of the following:\n   identifier\n";
  struct Case {
    const char *repair, *words;
    std::string message;
    unsigned line;
    std::string trace;
    const char *actions;
  } cases[] = {
      {"insert token", "int = y ;",
       "Encountered the symbol \"=\"" + expect_id +
           "The symbol \"identifier\" was inserted before \"=\" to continue.\n",
       2, "\t\tSuccess. Inserted token ID.\n", "a2"},
      {"insert state", "int ; label : x ;", "Encountered the symbol \";\"" + expect_id, 2,
       insert_failed + "\t\tTrying insert state.\n" + state_failed + state_failed + "\t\tSuccess.\n",
       "a2"},
      {"delete token", "int x = y ; ) int z = w ;",
       "Encountered the symbol \")\" when expecting one of the following:\n"
       "   TYPE_   LABEL_   BEGIN_\n"
       "The symbol \")\" was ignored.\n",
       6, insert_failed + insert_failed + no_state + "\t\tTrying delete token.\n\t\tSuccess.\n",
       "a2 a6 a3 a1"},
      {"replace token", "int x = ) ;",
       "Encountered the symbol \")\"" + expect_id +
           "The symbol \"identifier\" was substituted for \")\" to continue.\n",
       4,
       no_state + "\t\tTrying delete token.\n  **Delete token attempt failed.\n"
                  "\t\tTrying replace token.\n\t\tSuccess. Replaced with ID.\n",
       "a2"},
      {"delete state, insert token", "int : y ;", "Encountered the symbol \":\"" + expect_id, 2,
       up_to_delete_state, "a2"},
      {"none", "int : : : : :", "Encountered the symbol \":\"" + expect_id, 2,
       up_to_delete_state + "  *Delete/insert attempt failed.\n  *Delete/insert attempt failed.\n"
                            "\t\tError recovery failed.\n",
       "a2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.repair);
    Harness one;
    pt::Capture capture;
    one.set_words(c.words);
    EXPECT_EQ(pt::run_parse(one, pt::tiny_grammar(), pt::T_ID, capture.file()), PARSE_ERRORS);
    ASSERT_EQ(one.reports.size(), 1u);
    EXPECT_EQ(one.reports[0].message, c.message);
    EXPECT_EQ(one.reports[0].line, c.line);
    EXPECT_EQ(one.reports[0].column, 1u);
    EXPECT_EQ(one.reports[0].file, "t.pc");
    std::string t = capture.text();
    EXPECT_EQ(recovery_lines(t), kHead + c.trace) << t;
    EXPECT_EQ(joined(one.log), c.actions);
    EXPECT_TRUE(one.faults.empty()) << joined(one.faults);
    EXPECT_EQ(one.leaked(), 0u);
  }
}

// The inserted token is stepped (and traced) before the success line, and
// the parse then reads the offending token again.
TEST_F(Recovery, InsertedTokenIsParsedBeforeTheOffendingOne) {
  EXPECT_EQ(parse("int = y ;"), PARSE_ERRORS);
  std::string t = trace.text();
  EXPECT_NE(t.find(std::string(kHead) +
                   "Lookahead token is ID.\n"
                   "  SHIFT token ID, enter state 8\n"
                   "\t\tSuccess. Inserted token ID.\n"
                   "Lookahead token is \"=\".\n"),
            std::string::npos)
      << t;
  // After a failed recovery the parse ends: nothing follows in the trace.
  Harness failed;
  pt::Capture capture;
  failed.set_words("int : : : : :");
  EXPECT_EQ(pt::run_parse(failed, pt::tiny_grammar(), pt::T_ID, capture.file()), PARSE_ERRORS);
  const std::string last = "\t\tError recovery failed.\n";
  std::string ft = capture.text();
  ASSERT_GE(ft.size(), last.size());
  EXPECT_EQ(ft.substr(ft.size() - last.size()), last);
}

// Several errors are each reported once; actions stay off after the first.
TEST_F(Recovery, LaterErrorsAreReportedWithoutActions) {
  EXPECT_EQ(parse("int x = y ; int = y ; label : x ; int = z ;"), PARSE_ERRORS);
  ASSERT_EQ(h.reports.size(), 2u);
  EXPECT_EQ(h.reports[0].line, 7u);
  EXPECT_EQ(h.reports[1].line, 15u);
  EXPECT_EQ(joined(h.log), "a2 a6 a3 a1");
}

// A repair is proved on the candidate and 4 more tokens, which are read
// again by the real parse; a parse that accepts earlier proves it too.
TEST_F(Recovery, TrialParseReadsAheadAndGivesTokensBack) {
  h.set_words("x = y ; label");
  auto m = pt::tiny_machine(h);
  TokenRecord *first = h.next(0);  // "x" cannot start an item
  vorn_step(m.get(), &first, &h, &h.sc);
  ASSERT_EQ(m->status, VORN_SYNTAX_ERROR);
  m->status = VORN_RUNNING;
  TokenSourceArgs a{first, nullptr, 0, 0, nullptr};
  h.op(0, VORN_OP_PUSH_BACK, &a);
  TokenRecord made{};
  made.code = pt::T_TYPE;
  made.file = "";
  int reads = h.reads;
  EXPECT_EQ(vorn_trial_parse(m.get(), &h, &h.sc, &made), 1);
  EXPECT_EQ(h.reads - reads, 4);            // x = y ;
  ASSERT_EQ(h.pushed.size(), 4u);
  EXPECT_STREQ(h.pushed.back()->text, "x");  // read again first
  EXPECT_EQ(m->top, 0);                      // the machine itself is untouched

  // An accept within fewer tokens proves a repair too.
  Harness short_input;
  auto m2 = pt::tiny_machine(short_input);
  TokenRecord block{};
  block.code = pt::T_BEGIN;
  block.file = "";
  EXPECT_EQ(vorn_trial_parse(m2.get(), &short_input, &short_input.sc, &block), 1);
  EXPECT_EQ(short_input.reads, 1);  // <eof>
  EXPECT_EQ(short_input.pushed.size(), 1u);

  // A candidate that fails on the second token gives back the one read.
  Harness bad;
  bad.set_words("; x");
  auto m3 = pt::tiny_machine(bad);
  EXPECT_EQ(vorn_trial_parse(m3.get(), &bad, &bad.sc, &made), 0);
  EXPECT_EQ(bad.reads, 1);
  ASSERT_EQ(bad.pushed.size(), 1u);
  EXPECT_STREQ(bad.pushed[0]->text, ";");
}

// The end marker is never expected (nor inserted); the error terminal is
// expected only where the grammar takes it.
TEST_F(Recovery, ExpectedTerminalsStartAtTheErrorTerminal) {
  h.set_words("int x = y ;");
  auto m = pt::tiny_machine(h);
  ASSERT_TRUE(vorn_expected_terminals(m.get()));
  // In state 0 everything that can start an item, after reducing the empty program.
  EXPECT_EQ(m->expected[0], (1u << 6) | (1u << 7) | (1u << 9));
}

// A long list of expected terminals is broken into lines of about 60
// characters; when it would overrun the message it is cut with the marker
// and without the list end.
TEST_F(Recovery, LongExpectedListIsBrokenAndCut) {
  const TokenSource sources[4] = {pt::source_a, pt::source_a, pt::source_a, pt::source_a};
  GrammarInstance g3{&g3_tables, "kcp", G3_EXPECTED_WORDS, nullptr, sources};
  const std::vector<pt::Tok> input = {pt::Tok{"void", 346}, pt::Tok{"f", 349}, pt::Tok{"(", '('},
                                      pt::Tok{")", ')'},    pt::Tok{"{", '{'},   pt::Tok{"]", ']'},
                                      pt::Tok{"}", '}'}};
  const std::string head = "Encountered the symbol \"]\" when expecting one of the following:";
  auto check_lines = [&](const std::string &msg, size_t list_end) {
    size_t start = msg.find('\n') + 1;
    while (start < list_end) {
      size_t end = msg.find('\n', start);
      // 60 counted characters, a last item's 3 blanks and the break's 3.
      EXPECT_LE(end - start, 66u) << msg.substr(start, end - start);
      start = end + 1;
    }
  };

  h.input = input;
  EXPECT_EQ(pt::run_parse(h, g3, G3_FALLBACK_CODE), PARSE_ERRORS);
  ASSERT_FALSE(h.reports.empty());
  std::string msg = h.reports[0].message;
  EXPECT_EQ(msg.rfind(head + "\n   \";\"   \"{\"   \"}\"   \"(\"   \"*\"", 0), 0u) << msg;
  EXPECT_EQ(msg.find("..."), std::string::npos);
  size_t end = msg.find("\nThe symbol ");
  ASSERT_NE(end, std::string::npos) << msg;
  check_lines(msg, end);

  // Names four times as long overrun the message: the list is cut.
  std::string text;
  for (int i = 1; i <= g3_tables.terminal_count; i++) {
    char line[96];
    std::snprintf(line, sizeof line, "%05d, \"the terminal of number %d with a longer name\"\n", i, i);
    text += line;
  }
  zt::write_file(catalogues.path() + "/kaz22/kcpus.msg", text);
  Harness again;
  again.input = input;
  EXPECT_EQ(pt::run_parse(again, g3, G3_FALLBACK_CODE), PARSE_ERRORS);
  ASSERT_FALSE(again.reports.empty());
  msg = again.reports[0].message;
  EXPECT_LT(msg.size(), 1024u);
  EXPECT_EQ(msg.rfind(head, 0), 0u) << msg;
  size_t cut = msg.find("\n   ...\n");
  ASSERT_NE(cut, std::string::npos) << msg;
  EXPECT_GT(cut, 944u);  // the item that went past 944 characters stays
  EXPECT_LT(cut, 944u + 60);
  EXPECT_EQ(msg.find("\n   ...\n\n"), std::string::npos);  // no list end after the cut
  check_lines(msg, cut);
}
