// grammar_pack, the build step that turns bison's report into tables, fails
// (and so fails the build) whenever the grammar drifts from its rule list or
// its expected counts, or its input is damaged; and writes nothing then.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "test_env.h"
#include "test_process.h"

namespace {

struct PackRun {
  int code;
  std::string err;
  bool wrote;
};

class GrammarPack : public ::testing::Test {
 protected:
  zt::TempDir dir;
  std::string grammar_dir = ZT_GRAMMAR_DIR;
  std::string sources = zt::source_dir() + "/precomp/grammar";

  PackRun pack(const std::string &name, const std::string &xml, const std::string &rules,
           const std::string &expect) {
    std::string out = dir / (name + "_tables.cpp");
    std::string header = dir / (name + "_rules.h");
    std::filesystem::remove(out);
    std::filesystem::remove(header);
    zt::Child c({zt::bin_dir() + "/grammar_pack", name, xml, rules, expect, out,
                 dir / (name + ".automaton"), header},
                {}, dir.path());
    EXPECT_TRUE(c.wait(120));
    return PackRun{c.exit_code(), c.err(),
                   std::filesystem::exists(out) || std::filesystem::exists(header)};
  }
  // A copy of a source file with one replacement made.
  std::string edited(const std::string &from, const std::string &pattern, const std::string &with) {
    std::string text = zt::read_file(from);
    std::string changed = std::regex_replace(text, std::regex(pattern), with,
                                             std::regex_constants::format_first_only);
    EXPECT_NE(changed, text) << pattern;
    std::string path = dir / ("edited." + std::filesystem::path(from).filename().string());
    zt::write_file(path, changed);
    return path;
  }
};

}  // namespace

TEST_F(GrammarPack, PacksTheRealGrammar) {
  PackRun r = pack("g1", grammar_dir + "/g1.xml", sources + "/g1-rules.txt", sources + "/g1.expect");
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(r.wrote);
  EXPECT_NE(zt::read_file(dir / "g1_tables.cpp").find("const GrammarTables g1_tables = {"),
            std::string::npos);
}

TEST_F(GrammarPack, FailsOnEveryDisagreement) {
  struct Case {
    const char *grammar;
    const char *file;      // which input is edited: rules, expect or xml
    const char *pattern;
    const char *with;
    const char *message;
  } cases[] = {
      {"g1", "expect", "rules 50", "rules 51", "rules: 50, expected 51"},
      {"g1", "expect", "nonterminals 23", "nonterminals 24", "nonterminals: 23, expected 24"},
      {"g1", "expect", "terminals 96", "terminals 95", "terminals: 96, expected 95"},
      {"g1", "expect", "codes 285 352 256", "codes 285 352 255", "code 285 is not terminal 30"},
      {"g1", "expect", "chars ;\\{", "chars {;", "terminal 3 is not \"{\""},
      {"g1", "rules", "7 logical__AND__expr : logical__AND__expr LOGAND_ inclusive__OR__expr",
       "7 logical__AND__expr : logical__AND__expr LOGOR_ inclusive__OR__expr",
       "rule 7 differs from the rule list"},
      {"g2", "rules", "174 punctuation : ARROW_\n", "", "bison has 174 rules, the rule list 173"},
      {"g3", "expect", "subgrammar kcpkxs 11 38", "subgrammar kcpkxs 12 38",
       "nonterminals of kcpkxs: 11, expected 12"},
      {"g3", "expect", "subgrammar kcpsql 186 791", "subgrammar kcpsql 186 790",
       "states of kcpsql: 791, expected 790"},
      {"g3", "rules", "549 \\[kcpsql\\]", "549 [kcpkxs]", "rules of sub-grammar kcpkxs are not one range"},
      {"g3", "expect", "conflicts 13", "conflicts 0", "resolved 13 shift/reduce conflicts, expected 0"},
      {"g1", "xml", "</automaton>", "", "closes"},
      {"g1", "xml", "rule=\"accept\"", "rule=\"900\"", "reduction by unknown rule 900"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.grammar) + " " + c.pattern);
    std::string g = c.grammar;
    std::string xml = grammar_dir + "/" + g + ".xml";
    std::string rules = sources + "/" + g + "-rules.txt";
    std::string expect = sources + "/" + g + ".expect";
    std::string f = c.file;
    if (f == "rules") rules = edited(rules, c.pattern, c.with);
    if (f == "expect") expect = edited(expect, c.pattern, c.with);
    if (f == "xml") xml = edited(xml, c.pattern, c.with);
    PackRun r = pack(g, xml, rules, expect);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(r.wrote);
  }
}

namespace {

/* The rules a generated rules header names: name -> number. */
std::map<std::string, int> header_names(const std::string &path) {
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
  std::string y = edited(tiny + "/tiny.y", R"(\n  \| LABEL_)", "\n  | ';'\n  | LABEL_");
  std::string expect = edited(tiny + "/tiny.expect", "rules 10", "rules 11");
  // the rule list with item : ";" as rule 5 and every later rule one further on
  std::string rules;
  std::istringstream in(zt::read_file(tiny + "/tiny-rules.txt"));
  for (std::string line; std::getline(in, line);) {
    size_t space = line.find(' ');
    int n = std::stoi(line.substr(0, space));
    if (n == 5) rules += "5 [tya] item : \";\"\n";
    rules += std::to_string(n >= 5 ? n + 1 : n) + line.substr(space) + "\n";
  }
  zt::write_file(dir / "inserted-rules.txt", rules);
  zt::Child bison({ZT_BISON, "--xml=" + (dir / "tiny.xml"), "-o", dir / "tiny.tab.c", y}, {},
                  dir.path());
  ASSERT_TRUE(bison.wait(120));
  ASSERT_EQ(bison.exit_code(), 0) << bison.err();
  PackRun r = pack("tiny", dir / "tiny.xml", dir / "inserted-rules.txt", expect);
  ASSERT_EQ(r.code, 0) << r.err;

  std::map<std::string, int> before =
      header_names(std::string(ZT_TINY_GRAMMAR_DIR) + "/tiny_rules.h");
  std::map<std::string, int> after = header_names(dir / "tiny_rules.h");
  ASSERT_EQ(before.size(), 10u);
  EXPECT_EQ(after.size(), 11u);
  EXPECT_EQ(after["item__semi"], 5);
  EXPECT_EQ(before["item__LABEL_colon_ID_semi"], 5);
  for (const auto &[name, number] : before)
    EXPECT_EQ(after[name], number < 5 ? number : number + 1) << name;
}
