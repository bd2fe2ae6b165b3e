// The preprocessor grammar run by the engine with a stub action routine:
// token sequences of directives and embedded-statement markers parse, the
// mid-rule steps run before the next token is read (the real actions switch
// the scanner's modes there), a newline that cannot be shifted is retried as
// an ordinary newline token, and a missing grammar facility stops the parse
// before it starts.
#include <gtest/gtest.h>

#include <algorithm>

#include "g2_rules.h"
#include "parse_harness.h"

using pt::Harness;
using pt::Tok;

namespace {

enum {
  HASH = '#', DOUBLE_POUND = 313, ID = 314, STRING = 315, CONST = 316, NEWLINE = 317,
  DEFINE = 322, ENDIF = 325, IF = 327, INCLUDE = 330, UNDEF = 333, EXEC_SQL = 343,
  EXEC_SQL_INCLUDE = 344
};

void g2_stub(ParseMachine *m, int rule, void *context) {
  /* the routine is handed the rule's number less 1 */
  static_cast<Harness *>(context)->log.push_back(g2rule::kNamedRules[rule].name);
  vorn_action_default(m);
}
const VornAction kG2Actions[1] = {g2_stub};

GrammarInstance g2() { return GrammarInstance{&g2_tables, "kgp", G2_EXPECTED_WORDS, kG2Actions, nullptr}; }

class G2Parse : public pt::HarnessTest {
 protected:
  void SetUp() override {
    h.keyword = [](int code, TokenRecord *t) { return g2_newline_keyword(nullptr, code, t); };
  }
  int parse(std::vector<Tok> tokens) {
    h.input = std::move(tokens);
    return pt::run_parse(h, g2(), G2_FALLBACK_CODE);
  }
  // Position of an entry in the log, or -1.
  long at(const std::string &entry) const {
    auto it = std::find(h.log.begin(), h.log.end(), entry);
    return it == h.log.end() ? -1 : it - h.log.begin();
  }
};

}  // namespace

// The log names the rules reduced (g2_rules.h).
TEST_F(G2Parse, DefineLineWithMidRuleStepsBeforeTheNextRead) {
  h.log_reads = true;
  EXPECT_EQ(parse({{"#", HASH}, {"define", DEFINE}, {"X", ID}, {"1", CONST}, {"\\n", NEWLINE},
                   {"<eos>", NEWLINE}}),
            PARSE_CLEAN);
  EXPECT_TRUE(h.reports.empty());
  // "#" then its empty step before "define" is read; "define" then its
  // step before the macro name is read.
  EXPECT_LT(at("read0:#"), at("control_line__hash_step_control_body__step"));
  EXPECT_EQ(at("control_line__hash_step_control_body__step") + 1, at("read0:define"));
  EXPECT_EQ(at("read0:define") + 1, at("control_body__DEFINE_TOK_step_rest_define_prod__step"));
  EXPECT_EQ(at("control_body__DEFINE_TOK_step_rest_define_prod__step") + 1, at("read0:X"));
  for (const char *r :
       {"rest_define_prod__identifier_opt_token_sequence_KGP_NEWLINE",
        "control_body__DEFINE_TOK_step_rest_define_prod", "control_line__hash_step_control_body",
        "token_sequence__token_sequence_control_line", "token__DUMMY_NEWLINE",
        "source__token_sequence"})
    EXPECT_GE(at(r), 0) << r;
  EXPECT_LT(at("read0:<eof>"), at("source__token_sequence"));
  EXPECT_EQ(h.log.back(), "source__token_sequence");
}

// The end-of-stream newline outside a directive is no newline the grammar
// can take there: only the keyword retry as DUMMY_NEWLINE lets it parse.
TEST_F(G2Parse, UnshiftableNewlineIsRetriedAsDummyNewline) {
  EXPECT_EQ(parse({{"a", ID}, {";", ';'}, {"<eos>", NEWLINE}}), PARSE_CLEAN);
  EXPECT_GE(at("token__DUMMY_NEWLINE"), 0);

  Harness plain;
  plain.input = {{"a", ID}, {";", ';'}, {"<eos>", NEWLINE}};
  EXPECT_EQ(pt::run_parse(plain, g2(), G2_FALLBACK_CODE), PARSE_ERRORS);
  ASSERT_EQ(plain.reports.size(), 1u);
  EXPECT_EQ(plain.reports[0].line, 3u);
}

TEST_F(G2Parse, ConditionalsIncludesAndStatementMarkers) {
  EXPECT_EQ(parse({{"#", HASH},      {"if", IF},          {"A", ID},       {"\\n", NEWLINE},
                   {"b", ID},        {"\\n", NEWLINE},    {"#", HASH},     {"endif", ENDIF},
                   {"\\n", NEWLINE}, {"#", HASH},         {"include", INCLUDE},
                   {"<", '<'},       {"stdio", ID},       {".", '.'},      {"h", ID},
                   {">", '>'},       {"\\n", NEWLINE},    {"EXEC SQL INCLUDE", EXEC_SQL_INCLUDE},
                   {"sqlca", ID},    {";", ';'},          {"EXEC SQL", EXEC_SQL},
                   {"COMMIT", ID},   {";", ';'},          {"<eos>", NEWLINE}}),
            PARSE_CLEAN);
  EXPECT_TRUE(h.reports.empty());
  for (const char *r :
       {"if_line__IF_TOK_const_expr",
        "control_body__if_line_KGP_NEWLINE_token_sequence_hash_elif_parts_opt_else_part_ENDIF_TOK_"
        "token_sequence_KGP_NEWLINE",
        "control_body__INCLUDE_TOK_step_rest_include_prod__step", "path_filename__lt_filename_gt",
        "filename__file_components", "rest_include_prod__path_filename_KGP_NEWLINE",
        "control_body__INCLUDE_TOK_step_rest_include_prod",
        "control_line__EXEC_SQL_INCLUDE_TOK_step_sql_filename_semi__step", "sql_filename__filename",
        "control_line__EXEC_SQL_INCLUDE_TOK_step_sql_filename_semi",
        "token_sequence__token_sequence_EXEC_SQL_TOK"})
    EXPECT_GE(at(r), 0) << r;
  EXPECT_EQ(h.log.back(), "source__token_sequence");
}

TEST_F(G2Parse, SyntaxErrorIsReportedAndActionsStop) {
  EXPECT_EQ(parse({{"a", ID}, {"#", HASH}, {"undef", UNDEF}, {"\\n", NEWLINE}, {"b", ID},
                   {"<eos>", NEWLINE}}),
            PARSE_ERRORS);
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports[0].line, 4u);
  EXPECT_EQ(h.reports[0].message.rfind("Encountered the symbol \"\\n\" when expecting", 0), 0u)
      << h.reports[0].message;
  EXPECT_EQ(at("control_body__UNDEF_TOK_identifier_KGP_NEWLINE"),
            -1);  // the #undef line is never reduced with actions
  EXPECT_EQ(at("source__token_sequence"), -1);
}

TEST_F(G2Parse, MissingFacilityParsesNothing) {
  catalogues.remove("kaz22/kgpus.msg");
  EXPECT_EQ(parse({{"a", ID}}), PARSE_NO_FACILITY);
  EXPECT_EQ(h.reads, 0);
  EXPECT_TRUE(h.log.empty());

  // Without the engine's own catalogue the engine's wording is used.
  pt::Catalogues fresh;
  fresh.remove("kxsql23/vxus.msg");
  Harness other;
  other.input = {{"#", HASH}, {"undef", UNDEF}, {"\\n", NEWLINE}};
  EXPECT_EQ(pt::run_parse(other, g2(), G2_FALLBACK_CODE), PARSE_ERRORS);
  ASSERT_FALSE(other.reports.empty());
  EXPECT_EQ(other.reports[0].message.rfind("Encountered the symbol \"\\n\"", 0), 0u);
}

// With the catalogues the precompiler ships, messages name the terminals in
// words: the list after "#undef" offers identifiers and directive words.
TEST_F(G2Parse, ShippedCataloguesNameTheExpectedTerminals) {
  zt::ScopedEnv shipped("ZULMAR_MESSAGES", zt::source_dir() + "/messages");
  EXPECT_EQ(parse({{"#", HASH}, {"undef", UNDEF}, {"\\n", NEWLINE}}), PARSE_ERRORS);
  ASSERT_EQ(h.reports.size(), 1u);
  const std::string &msg = h.reports[0].message;
  EXPECT_EQ(msg.rfind("Encountered the symbol \"\\n\" when expecting one of the following:\n   identifier", 0), 0u)
      << msg;
  EXPECT_NE(msg.find("\nThe symbol \"identifier\" was inserted before \"\\n\" to continue.\n"),
            std::string::npos)
      << msg;
}
