// The packed tables of every grammar decode, through the engine's own
// lookups, to the automaton bison computed (as grammar_pack dumped it before
// packing), and carry the counts, numbering and sub-grammars the grammars are
// defined with.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "g1_rules.h"
#include "g2_rules.h"
#include "g3_rules.h"
#include "parse_harness.h"
#include "tiny_rules.h"

namespace {

// One grammar's automaton as read from its text dump, keyed for lookup by number. A missing action
// entry carries meaning: the state then falls back on its default reduction, or on an error if it
// has none.
struct Dump {
  int terminals = 0, nonterminals = 0, rules = 0, states = 0;
  std::map<int, std::pair<int, std::string>> terminal;   // t -> (code, name)
  std::map<int, std::pair<int, int>> rule;               // r -> (lhs, length)
  std::map<int, std::pair<int, int>> state;              // s -> (default, sub)
  std::map<std::pair<int, int>, int> action;             // (s, t) -> value
  std::map<std::pair<int, int>, int> go;                 // (s, n) -> target
};

// Reads the dump line by line; the first word picks the map and lines of an unknown kind are
// passed over. A file that can't be opened is a non-fatal failure here and returns an empty Dump,
// so the caller's count assertions are what stop the comparison.
Dump read_dump(const std::string &path) {
  Dump d;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    int a = 0, b = 0, c = 0;
    if (kind == "counts") {
      ls >> d.terminals >> d.nonterminals >> d.rules >> d.states;
    } else if (kind == "terminal") {
      std::string name;
      // The name is the rest of the line, so it may hold blanks; std::ws drops the gap before it,
      // which getline would otherwise keep. A line `terminal 3 59 ";"` is stored as 3 -> (59,
      // `";"`), quotes included.
      ls >> a >> b >> std::ws;
      std::getline(ls, name);
      d.terminal[a] = {b, name};
    } else if (kind == "rule") {
      ls >> a >> b >> c;
      d.rule[a] = {b, c};
    } else if (kind == "state") {
      ls >> a >> b >> c;
      d.state[a] = {b, c};
    } else if (kind == "action") {
      ls >> a >> b >> c;
      d.action[{a, b}] = c;
    } else if (kind == "goto") {
      ls >> a >> b >> c;
      d.go[{a, b}] = c;
    }
  }
  return d;
}

// Compares the tables with the dump in both structure and lookups. The counts are asserted first
// because the loops index the packed arrays with numbers taken from the dump. A failed assertion
// leaves only this function, so a caller goes on to its next grammar.
void expect_round_trip(const GrammarTables &t, const std::string &dump_path) {
  Dump d = read_dump(dump_path);
  ASSERT_EQ(d.terminals, t.terminal_count);
  ASSERT_EQ(d.nonterminals, t.nonterminal_count);
  ASSERT_EQ(d.rules, t.rule_count);
  ASSERT_EQ(d.states, t.state_count);
  for (const auto &[term, cn] : d.terminal) {
    EXPECT_EQ(t.terminal_codes[term], cn.first) << term;
    EXPECT_STREQ(t.token_names[term], cn.second.c_str()) << term;
    // The first three terminals are left out because code lookup is no plain inverse for them: the
    // numbering test below has code 0 give terminal 1, whose own code is 257, and has codes such
    // as 92 and -5 give terminal 2.
    if (term >= 3) {
      EXPECT_EQ(grammar_terminal(&t, cn.first), term);
    }
  }
  EXPECT_STREQ(t.token_names[t.terminal_count + 1], "-list end-");
  for (const auto &[r, ll] : d.rule) {
    EXPECT_EQ(t.rule_lhs[r], ll.first) << r;
    EXPECT_EQ(t.rule_length[r], ll.second) << r;
  }
  // Lookup differences are summed and checked once at the end, so a badly packed table gives one
  // failure instead of one for each state and terminal.
  int mismatches = 0;
  for (int s = 0; s < t.state_count; s++) {
    auto [def, sub] = d.state.at(s);
    EXPECT_EQ(t.default_reduction[s], def);
    EXPECT_EQ(grammar_state_subgrammar(&t, s), sub);
    bool explicit_any = false;
    // The bound is inclusive: terminal_count is itself a valid terminal number, and the list-end
    // name sits one past it.
    for (int term = 0; term <= t.terminal_count; term++) {
      GrammarMove have = grammar_action(&t, s, term);
      auto it = d.action.find({s, term});
      GrammarMove want{VORN_MOVE_ERROR, 0};
      if (it != d.action.end()) {
        explicit_any = true;
        // The dump's sign tells the move: 12 is a shift to state 12, -7 a reduction by rule 7. An
        // explicit entry wins over the state's default, which applies only where the dump has no
        // entry; with a default of 0 the expected move stays an error.
        want = it->second > 0 ? GrammarMove{VORN_MOVE_SHIFT, static_cast<int16_t>(it->second)}
                              : GrammarMove{VORN_MOVE_REDUCE, static_cast<int16_t>(-it->second)};
      } else if (def > 0) {
        want = GrammarMove{VORN_MOVE_REDUCE, static_cast<int16_t>(def)};
      }
      if (have.kind != want.kind || have.arg != want.arg) mismatches++;
    }
    // Checked in both directions: a state is marked default-only exactly when the dump has no
    // explicit action for it. The engine's reference step relies on this mark to reduce without
    // consulting a lookahead.
    EXPECT_EQ(t.action_base[s] == GRAMMAR_DEFAULT_ONLY, !explicit_any) << "state " << s;
  }
  for (const auto &[sn, target] : d.go)
    if (grammar_goto(&t, sn.first, sn.second) != target) mismatches++;
  EXPECT_EQ(mismatches, 0);
}

std::string grammar_dir() { return ZT_GRAMMAR_DIR; }

}  // namespace

TEST(GrammarTables, PackedTablesDecodeToTheAutomaton) {
  expect_round_trip(g1_tables, grammar_dir() + "/g1.automaton");
  expect_round_trip(g2_tables, grammar_dir() + "/g2.automaton");
  expect_round_trip(g3_tables, grammar_dir() + "/g3.automaton");
  expect_round_trip(tiny_tables, std::string(ZT_TINY_GRAMMAR_DIR) + "/tiny.automaton");
}

// The counts each grammar's .expect file gives (what grammar_pack held the
// grammar to), and its sub-grammars' lines: name -> (nonterminals, states).
struct Expected {
  std::map<std::string, int> counts;
  // Kept in file order, which the map below would lose by sorting; the sub-grammar test pairs
  // these names with constants by position.
  std::vector<std::string> subs;
  std::map<std::string, std::pair<int, int>> sub_counts;
};

// Reads lines of a key and a number, so `states 12` becomes counts["states"] = 12, while a
// subgrammar line carries a name and two numbers. Blank lines, lines starting with # and keys with
// no number after them are skipped.
Expected read_expect(const std::string &grammar) {
  Expected e;
  std::istringstream in(
      zt::read_file(zt::source_dir() + "/precomp/grammar/" + grammar + ".expect"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "subgrammar") {
      std::string name;
      int nts = 0, states = 0;
      words >> name >> nts >> states;
      e.subs.push_back(name);
      e.sub_counts[name] = {nts, states};
    } else if (int n = 0; !key.empty() && key[0] != '#' && (words >> n)) {
      e.counts[key] = n;
    }
  }
  return e;
}

TEST(GrammarTables, CountsOfTheThreeGrammars) {
  struct Row {
    const GrammarTables *t;
    const char *grammar;
  } rows[] = {{&g1_tables, "g1"}, {&g2_tables, "g2"}, {&g3_tables, "g3"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.t->name);
    Expected e = read_expect(r.grammar);
    // Guards the lookups below: operator[] on an absent key would insert 0 and report a misleading
    // count. Failing here ends the whole test, including the grammars still to come.
    ASSERT_EQ(e.counts.count("rules"), 1u);
    EXPECT_EQ(r.t->terminal_count, e.counts["terminals"]);
    EXPECT_EQ(r.t->nonterminal_count, e.counts["nonterminals"]);
    EXPECT_EQ(r.t->rule_count, e.counts["rules"]);
    EXPECT_EQ(r.t->state_count, e.counts["states"]);
    EXPECT_EQ(r.t->highest_code, e.counts["token-map-top"]);
    // A grammar whose .expect file lists no sub-grammar still counts as having one.
    EXPECT_EQ(r.t->subgrammar_count, std::max<int>(1, int(e.subs.size())));
    EXPECT_STREQ(r.t->token_names[0], "-end of file-");
    EXPECT_STREQ(r.t->token_names[1], "end$");
    EXPECT_STREQ(r.t->token_names[2], "error");
    EXPECT_EQ(r.t->terminal_codes[1], 257);
    EXPECT_EQ(r.t->terminal_codes[2], 258);
    EXPECT_STREQ(r.t->nonterminal_names[0], "$accept");
    // Rule 1 is the accept rule, with nonterminal 0 on its left. Rule numbers start at 1, which
    // leaves 0 free to mean "no default reduction".
    EXPECT_EQ(r.t->rule_lhs[1], 0);
    EXPECT_STREQ(r.t->rule_names[0], "-no such reduction-");
    // The accept rule's state reduces by default and by nothing else.
    int accepts = 0;
    for (int s = 0; s < r.t->state_count; s++)
      if (r.t->default_reduction[s] == 1) {
        accepts++;
        EXPECT_EQ(r.t->action_base[s], GRAMMAR_DEFAULT_ONLY);
      }
    EXPECT_EQ(accepts, 1);
  }
}

// The rows sit at the edges of the code ranges. In g3, code 490 is terminal 234, 491 and 495 fall
// in a gap and give 2 (error), and 496 resumes at 235, so the distance between code and terminal
// grows from 256 to 261. Negative codes and codes past the top give 2 as well.
TEST(GrammarTables, TokenCodesMapToTheTerminalNumbering) {
  struct Row {
    const GrammarTables *t;
    int code, terminal;
  } rows[] = {
      {&g1_tables, 0, 1},     {&g1_tables, ';', 3},   {&g1_tables, '^', 28},
      {&g1_tables, 285, 29},  {&g1_tables, 312, 56},  {&g1_tables, 349, 93},
      {&g1_tables, 352, 96},  {&g1_tables, 353, 2},   {&g1_tables, 92, 2},
      {&g1_tables, -5, 2},    {&g2_tables, 313, 57},  {&g2_tables, 317, 61},
      {&g2_tables, 321, 65},  {&g2_tables, 361, 105}, {&g2_tables, 362, 2},
      {&g2_tables, 92, 2},    {&g3_tables, 490, 234}, {&g3_tables, 491, 2},
      {&g3_tables, 495, 2},   {&g3_tables, 496, 235}, {&g3_tables, 531, 270},
      {&g3_tables, 532, 2},   {&g3_tables, 539, 271}, {&g3_tables, 544, 276},
      {&g3_tables, 547, 2},   {&g3_tables, 548, 2},   {&g3_tables, 32767, 2},
  };
  for (const Row &r : rows)
    EXPECT_EQ(grammar_terminal(r.t, r.code), r.terminal) << r.t->name << " code " << r.code;
  EXPECT_STREQ(g2_tables.token_names[61], "KGP_NEWLINE_");
  EXPECT_STREQ(g3_tables.token_names[93], "id");
  EXPECT_STREQ(g3_tables.token_names[276], "REPLACE_");
  EXPECT_STREQ(g3_tables.token_names[3], "\";\"");
}

TEST(GrammarTables, MainGrammarSubGrammars) {
  const GrammarTables &t = g3_tables;
  ASSERT_NE(t.rule_offset, nullptr);
  // Each sub-grammar's rules are one range of the rule list, tagged with its
  // name; its counts are the .expect file's.
  Expected e = read_expect("g3");
  std::map<std::string, std::pair<int, int>> ranges;  // name -> (first, last)
  std::istringstream list(zt::read_file(zt::source_dir() + "/precomp/grammar/g3-rules.txt"));
  for (std::string line; std::getline(list, line);) {
    // For a line starting `323 [kcpkxs] `, open is 3 and close is 11, so the rule is 323 and the
    // name is the 6 characters from position 5. Lines without both marks are skipped.
    size_t open = line.find(" ["), close = line.find("] ");
    if (open == std::string::npos || close == std::string::npos) continue;
    int rule = std::stoi(line.substr(0, open));
    // The first rule seen for a name sets both ends of its range and later ones move only the
    // last. A rule of another sub-grammar in between is caught by the loop over the range below.
    auto [it, first] = ranges.try_emplace(line.substr(open + 2, close - open - 2), rule, rule);
    if (!first) it->second.second = rule;
  }
  // Must follow the order of the subgrammar lines in the .expect file, since both are walked with
  // one index; the name comparison in the loop exposes a wrong order.
  const int subs[] = {G3_HOST_C, G3_KXSQL_BLOCK, G3_SQL, G3_DDL};
  ASSERT_EQ(e.subs.size(), std::size(subs));
  for (size_t i = 0; i < e.subs.size(); i++) {
    const std::string &name = e.subs[i];
    SCOPED_TRACE(name);
    int sub = subs[i];
    auto [first, last] = ranges[name];
    // A name absent from the rule list gets a fresh (0, 0) range from operator[], which this
    // stops.
    ASSERT_GT(last, 0);
    EXPECT_STREQ(t.subgrammar_names[sub], name.c_str());
    // The offset is what is subtracted from a rule number to get the local one: 1 for host C, so
    // rule 1 becomes 0, and first - 1 elsewhere, so the first rule becomes 1.
    int offset = sub == G3_HOST_C ? 1 : first - 1;
    for (int rule = first; rule <= last; rule++) {
      EXPECT_EQ(grammar_rule_subgrammar(&t, rule), sub) << rule;
      EXPECT_EQ(t.rule_offset[rule], offset) << rule;
    }
    int nts = 0, states = 0;
    for (int n = 0; n < t.nonterminal_count; n++) nts += t.nonterminal_subgrammar[n] == sub;
    for (int s = 0; s < t.state_count; s++) states += t.state_subgrammar[s] == sub;
    EXPECT_EQ(nts, e.sub_counts[name].first);
    EXPECT_EQ(states, e.sub_counts[name].second);
  }
  EXPECT_EQ(ranges["kcpddl"].second, t.rule_count);
  // Each routine numbers its rules from 1; host C numbers the accept rule 0.
  EXPECT_EQ(grammar_local_rule(&t, 1), 0);
  EXPECT_EQ(grammar_local_rule(&t, 2), 1);
  EXPECT_EQ(grammar_local_rule(&t, ranges["kcpkxs"].first), 1);
  EXPECT_EQ(grammar_local_rule(&t, ranges["kcpsql"].first), 1);
  EXPECT_EQ(grammar_local_rule(&t, ranges["kcpddl"].first), 1);
  // Local number 33 means an offset of 807, so the sub-grammar holding rule 840 starts at rule
  // 808.
  EXPECT_EQ(grammar_local_rule(&t, 840), 33);
  EXPECT_EQ(grammar_local_rule(&g2_tables, 2), 1);
  // Rule names carry every nonterminal's sub-grammar.
  EXPECT_STREQ(t.rule_names[323],
               "[kcpkxs]kxsql_indic_var : [kcpkxs]add_bind_name \":\" [kcpkxs]$$6 id");
  EXPECT_STREQ(
      t.rule_names[541],
      "[kcpsql]host_bind_var : [kcpsql]add_bind_name \":\" [kcpsql]$$194 [kcpgrm]cast__expr");
  EXPECT_STREQ(g2_tables.rule_names[5], "token_sequence :");
}

namespace {

/* Checks one grammar's rule names against its packed tables: one name a
** rule, in rule order, each made from the text the tables give that rule
** number, its left side first. */
template <size_t N, typename Named>
void expect_names_agree(const GrammarTables &t, const Named (&named)[N]) {
  SCOPED_TRACE(t.name);
  // N is the length of the name array, so a name missing or left over fails before any index is
  // used.
  ASSERT_EQ(static_cast<int>(N), t.rule_count);
  std::set<std::string> names;
  for (size_t i = 0; i < N; i++) {
    int rule = named[i].rule;
    EXPECT_EQ(rule, static_cast<int>(i) + 1) << named[i].name;
    EXPECT_STREQ(named[i].text, t.rule_names[rule]) << named[i].name << " is not rule " << rule;
    EXPECT_TRUE(names.insert(named[i].name).second) << named[i].name;
    // The accept rule is exempt from the naming pattern: its left side, $accept, is no standard
    // C++ identifier.
    if (rule == 1) continue;
    std::string lhs = t.nonterminal_names[t.rule_lhs[rule]];
    // Runs of underscores shrink to one and trailing ones go, so that "__" can mark the end of the
    // left side: cast__expr gives cast_expr, and the rule's name must begin with cast_expr__.
    std::string want;
    for (char c : lhs)
      if (c != '_' || want.empty() || want.back() != '_') want += c;
    while (!want.empty() && want.back() == '_') want.pop_back();
    if (lhs.compare(0, 2, "$$") == 0) {
      // a mid-rule step is named after the rule it stands in, the next one using it
      std::string name = named[i].name;
      // The six characters are "__step"; what precedes them must equal the next entry's name.
      // Bison numbers a mid-rule action's empty rule before the rule containing it, so a next
      // entry exists. With two such steps in a rule named X, the first is X__step__step and the
      // second X__step.
      EXPECT_EQ(name.substr(name.size() - 6), "__step") << name;
      EXPECT_EQ(name.substr(0, name.size() - 6), std::string(named[i + 1].name)) << name;
    } else {
      EXPECT_EQ(std::string(named[i].name).substr(0, want.size() + 2), want + "__")
          << named[i].name;
    }
  }
}

}  // namespace

// The names the action routines use for the rules agree with the numbers of
// the tables the engine runs: a name generated from another rule list than
// the tables', or a name left on a shifted number, fails here.
TEST(GrammarTables, RuleNamesAgreeWithTheRulesTheTablesNumber) {
  // The arrays must be passed as arrays, not pointers, because their length is deduced from the
  // type and compared with the rule count.
  expect_names_agree(g1_tables, g1rule::kNamedRules);
  expect_names_agree(g2_tables, g2rule::kNamedRules);
  expect_names_agree(g3_tables, g3rule::kNamedRules);
  expect_names_agree(tiny_tables, tinyrule::kNamedRules);
}
