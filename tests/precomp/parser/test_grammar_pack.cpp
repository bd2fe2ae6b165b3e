// grammar_pack, the build step that turns bison's report into tables, fails
// (and so fails the build) whenever the grammar drifts from its rule list,
// its expected counts or the rule numbers its source's comments give, or its
// input is damaged; and writes nothing then.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "test_process.h"

namespace {

// What one run of the tool leaves behind for a test to judge: its exit code, its error text and
// whether it wrote an output.
struct PackRun {
  int code;
  std::string err;
  // True when either the tables file or the rules header exists after the run. The automaton dump
  // does not count.
  bool wrote;
};

class GrammarPack : public ::testing::Test {
 protected:
  zt::TempDir dir;
  std::string grammar_dir = ZT_GRAMMAR_DIR;
  std::string sources = zt::source_dir() + "/precomp/grammar";

  // Runs the tool in the test's temporary directory and waits up to 120 seconds. Without a source
  // argument, the rule numbers in the grammar's comments go unchecked.
  PackRun pack(const std::string &name, const std::string &xml, const std::string &rules,
               const std::string &expect, const std::string &source = "") {
    std::string out = dir / (name + "_tables.cpp");
    std::string header = dir / (name + "_rules.h");
    // Runs under the same grammar name share these paths, so leftovers go first; otherwise an
    // earlier run's output would make this one look as if it had written. Removing a file that
    // does not exist is no error here.
    std::filesystem::remove(out);
    std::filesystem::remove(header);
    std::string dump = dir / (name + ".automaton");
    std::vector<std::string> argv = {
        zt::bin_dir() + "/grammar_pack", name, xml, rules, expect, out, dump, header};
    if (!source.empty()) argv.push_back(source);
    zt::Child c(argv, {}, dir.path());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
    // return a PackRun.
    EXPECT_TRUE(c.wait(120));
    return PackRun{c.exit_code(), c.err(),
                   std::filesystem::exists(out) || std::filesystem::exists(header)};
  }
  // A copy of a source file with one replacement made.
  std::string edited(const std::string &from, const std::string &pattern, const std::string &with) {
    // The pattern is a regular expression, so literal braces, brackets, bars and asterisks need
    // escaping in it but not in the replacement. Only the first match changes.
    std::string text = zt::read_file(from);
    std::string changed = std::regex_replace(text, std::regex(pattern), with,
                                             std::regex_constants::format_first_only);
    // A pattern that no longer matches would hand the tool an intact input, and the test would
    // then prove nothing about the damage it meant to do.
    EXPECT_NE(changed, text) << pattern;
    // The copy keeps the original file name after "edited.", so a message that names g1.y:98 is
    // still found by a substring search. A second edit of the same file overwrites the first copy.
    std::string path = dir / ("edited." + std::filesystem::path(from).filename().string());
    zt::write_file(path, changed);
    return path;
  }
};

// The words after key on its line of a grammar's .expect file ("" when absent).
std::string expect_value(const std::string &file, const std::string &key) {
  // The key must start the line and be followed by a blank, so "terminals" does not pick up the
  // "nonterminals" line. A key may be several words, as in "subgrammar kcpkxs", and the first
  // matching line wins.
  std::istringstream in(zt::read_file(file));
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
  return "";
}

}  // namespace

TEST_F(GrammarPack, PacksTheRealGrammar) {
  PackRun r = pack("g1", grammar_dir + "/g1.xml", sources + "/g1-rules.txt", sources + "/g1.expect",
                   sources + "/g1.y");
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(r.wrote);
  EXPECT_NE(zt::read_file(dir / "g1_tables.cpp").find("const GrammarTables g1_tables = {"),
            std::string::npos);
}

TEST_F(GrammarPack, FailsOnEveryDisagreement) {
  struct Case {
    std::string grammar;
    std::string file;  // which input is edited: rules, expect, xml or source (the .y)
    std::string pattern;
    std::string with;
    std::string message;
  };
  // A count one off what the grammar comes out with, as its .expect file has it.
  auto count = [&](const std::string &g, const std::string &key, int delta,
                   const std::string &what) {
    std::string value = expect_value(sources + "/" + g + ".expect", key);
    EXPECT_FALSE(value.empty()) << g << " " << key;
    // With a value of 30 and a delta of -1, the file is made to say 29 and the message must end in
    // "30, expected 29".
    std::string wrong = std::to_string(std::stoi(value) + delta);
    return Case{g, "expect", key + " " + value, key + " " + wrong,
                what + ": " + value + ", expected " + wrong};
  };
  std::string g3_expect = sources + "/g3.expect";
  // Each sub-grammar line holds its nonterminal count and then its state count, so joining the two
  // values lets four reads take them in order.
  std::istringstream subs(expect_value(g3_expect, "subgrammar kcpkxs") + " " +
                          expect_value(g3_expect, "subgrammar kcpsql"));
  int kxs_nts = 0, kxs_states = 0, sql_nts = 0, sql_states = 0;
  subs >> kxs_nts >> kxs_states >> sql_nts >> sql_states;
  std::string conflicts = expect_value(g3_expect, "conflicts");
  int g2_rules = std::stoi(expect_value(sources + "/g2.expect", "rules"));
  // Dropping the last line leaves the numbering of the others whole, so the total is what
  // disagrees.
  std::string last_g2_rule = std::to_string(g2_rules) + " punctuation : ARROW_\n";
  // Each row damages one input in one place. Moving rule 558 into kcpkxs, for instance, breaks
  // that sub-grammar's run of consecutive rule numbers, and removing the closing tag leaves the
  // XML unfinished.
  std::vector<Case> cases = {
      count("g1", "rules", 1, "rules"),
      count("g1", "nonterminals", 1, "nonterminals"),
      count("g1", "terminals", -1, "terminals"),
      {"g1", "expect", "codes 285 352 256", "codes 285 352 255", "code 285 is not terminal 30"},
      {"g1", "expect", "chars ;\\{", "chars {;", "terminal 3 is not \"{\""},
      {"g1", "rules", "7 logical__AND__expr : logical__AND__expr LOGAND_ inclusive__OR__expr",
       "7 logical__AND__expr : logical__AND__expr LOGOR_ inclusive__OR__expr",
       "rule 7 differs from the rule list"},
      {"g2", "rules", last_g2_rule, "",
       "bison has " + std::to_string(g2_rules) + " rules, the rule list " +
           std::to_string(g2_rules - 1)},
      {"g3", "expect", "subgrammar kcpkxs " + std::to_string(kxs_nts),
       "subgrammar kcpkxs " + std::to_string(kxs_nts + 1),
       "nonterminals of kcpkxs: " + std::to_string(kxs_nts) + ", expected " +
           std::to_string(kxs_nts + 1)},
      {"g3", "expect",
       "subgrammar kcpsql " + std::to_string(sql_nts) + " " + std::to_string(sql_states),
       "subgrammar kcpsql " + std::to_string(sql_nts) + " " + std::to_string(sql_states - 1),
       "states of kcpsql: " + std::to_string(sql_states) + ", expected " +
           std::to_string(sql_states - 1)},
      {"g3", "rules", "558 \\[kcpsql\\]", "558 [kcpkxs]",
       "rules of sub-grammar kcpkxs are not one range"},
      {"g3", "expect", "conflicts " + conflicts, "conflicts 0",
       "resolved " + conflicts + " shift/reduce conflicts, expected 0"},
      {"g1", "xml", "</automaton>", "", "closes"},
      {"g1", "xml", "rule=\"accept\"", "rule=\"900\"", "reduction by unknown rule 900"},
      // The rule numbers of the source's comments, which bison never reads.
      {"g1", "source", "/\\* 5 \\*/", "/* 999 */", "g1.y:98: the comment numbers rule 5 as 999"},
      {"g1", "source", "/\\* 5 \\*/", "", "g1.y:98: rule 5 has no /* 5 */ comment"},
      {"g1", "source", "/\\* 5 \\*/", "/* 5 */ /* 6 */", "g1.y:98: rule 5 carries two numbers"},
      {"g3", "source", "%expect " + conflicts, "%expect 0",
       "g3.y says %expect 0, g3.expect conflicts " + conflicts},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.grammar + " " + c.pattern);
    const std::string &g = c.grammar;
    // All four paths start at the real inputs and one is then swapped for its edited copy, so the
    // failure can be put down to that edit.
    std::string xml = grammar_dir + "/" + g + ".xml";
    std::string rules = sources + "/" + g + "-rules.txt";
    std::string expect = sources + "/" + g + ".expect";
    std::string source = sources + "/" + g + ".y";
    if (c.file == "rules") rules = edited(rules, c.pattern, c.with);
    if (c.file == "expect") expect = edited(expect, c.pattern, c.with);
    if (c.file == "xml") xml = edited(xml, c.pattern, c.with);
    if (c.file == "source") source = edited(source, c.pattern, c.with);
    PackRun r = pack(g, xml, rules, expect, source);
    EXPECT_EQ(r.code, 1);
    // The exit code alone would also accept a failure for some other reason, so the text must name
    // this disagreement.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(r.wrote);
  }
}

namespace {

/* The rules a generated rules header names: name -> number. */
std::map<std::string, int> header_names(const std::string &path) {
  // Takes lines such as "  item__semi = 5," and skips the rest. A repeated name would overwrite
  // its earlier entry, which shows up as a smaller map.
  std::map<std::string, int> names;
  std::regex entry(R"(^  (\w+) = (\d+),)");
  std::istringstream in(zt::read_file(path));
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, entry)) names[m[1]] = std::stoi(m[2]);
  return names;
}

}  // namespace

// A rule inserted into a grammar shifts the numbers of every later rule; the
// names the action routines use stay as they were and carry the new numbers.
TEST_F(GrammarPack, InsertingARuleKeepsTheOtherRulesNames) {
  std::string tiny = zt::source_dir() + "/tests/precomp/parser";
  // Puts the new alternative just before the LABEL_ one, which was rule 5, so the new one becomes
  // rule 5.
  std::string y = edited(tiny + "/tiny.y", R"(\n  \| LABEL_)", "\n  | ';'\n  | LABEL_");
  std::string expect = edited(tiny + "/tiny.expect", "rules 10", "rules 11");
  // the rule list with item : ";" as rule 5 and every later rule one further on
  std::string rules;
  std::istringstream in(zt::read_file(tiny + "/tiny-rules.txt"));
  for (std::string line; std::getline(in, line);) {
    size_t space = line.find(' ');
    int n = std::stoi(line.substr(0, space));
    // The new line goes out before the old rule 5, which the next statement writes as 6. Rule 4
    // keeps its number and rule 10 becomes 11.
    if (n == 5) rules += "5 [tya] item : \";\"\n";
    rules += std::to_string(n >= 5 ? n + 1 : n) + line.substr(space) + "\n";
  }
  zt::write_file(dir / "inserted-rules.txt", rules);
  // The automaton must come from the edited grammar, so bison runs here instead of the test using
  // a ready-made XML file.
  zt::Child bison({ZT_BISON, "--xml=" + (dir / "tiny.xml"), "-o", dir / "tiny.tab.c", y}, {},
                  dir.path());
  ASSERT_TRUE(bison.wait(120));
  ASSERT_EQ(bison.exit_code(), 0) << bison.err();
  // No source is passed, since the inserted alternative has no number comment for the tool to
  // check.
  PackRun r = pack("tiny", dir / "tiny.xml", dir / "inserted-rules.txt", expect);
  ASSERT_EQ(r.code, 0) << r.err;

  std::map<std::string, int> before =
      header_names(std::string(ZT_TINY_GRAMMAR_DIR) + "/tiny_rules.h");
  std::map<std::string, int> after = header_names(dir / "tiny_rules.h");
  ASSERT_EQ(before.size(), 10u);
  // The size is compared before the lookups below, because indexing a map with a missing name adds
  // an entry. Such an entry holds 0, which matches no rule number, so a lost name still fails.
  EXPECT_EQ(after.size(), 11u);
  EXPECT_EQ(after["item__semi"], 5);
  EXPECT_EQ(before["item__LABEL_colon_ID_semi"], 5);
  for (const auto &[name, number] : before)
    EXPECT_EQ(after[name], number < 5 ? number : number + 1) << name;
}
