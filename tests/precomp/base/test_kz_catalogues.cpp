// The message catalogues of the precompiler: each one loads, every text used
// as a format has the conversions its callers pass and no other text has
// any, the option texts are complete, and the grammars' facilities name
// every terminal.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "kz_messages.h"
#include "kz_options.h"
#include "kz_test_support.h"

namespace {

// Opens message catalogues through the library and compares what comes back with the tables and
// enums built into the precompiler. The table of catalogues drives the format check: an entry is
// turned into a file path, the numbers in that file are collected, and the library is asked for
// those numbers. The other tests open what they need by name, one of them on a small catalogue it
// writes itself.
struct Catalogue {
  const char *product;
  const char *facility;
};

// The spelling of a facility is half of the key compared with kz_message_formats, and that
// comparison is case-sensitive. A facility with entries there but no row here is reported as
// having no catalogue text.
const Catalogue kCatalogues[] = {
    {"kaz22", "KR2"}, {"kaz22", "KGO"}, {"kaz22", "KG2"}, {"kaz22", "KPE"}, {"kaz22", "KCS"},
    {"kaz22", "KCF"}, {"kaz22", "kci"}, {"kaz22", "kgp"}, {"kaz22", "kcp"}, {"kxsql23", "VX"},
};

/* Message numbers of a catalogue file, read from the starts of its lines. */
std::set<int> numbers_in(const std::string &path) {
  std::set<int> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#' || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    // stoi reads decimal digits and stops at the comma, so a line starting with 00101 gives 101;
    // the leading zeros do not make it octal.
    out.insert(std::stoi(line));
  }
  return out;
}

std::string path_of(const Catalogue &c) {
  std::string fac = c.facility;
  for (char &ch : fac) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return kzt::source_messages() + "/" + c.product + "/" + fac + "us.msg";
}

TEST(Catalogues, FormatsMatchTheArgumentsTheCodePasses) {
  kzt::Messages m;
  std::set<std::pair<std::string, int>> listed;
  for (size_t i = 0; i < kz_message_format_count; i++)
    listed.insert({kz_message_formats[i].facility, kz_message_formats[i].number});
  std::set<std::pair<std::string, int>> seen;
  for (const Catalogue &c : kCatalogues) {
    SCOPED_TRACE(c.facility);
    KzFacility f;
    ASSERT_EQ(kz_facility_open(&f, &m.env, c.product, c.facility), LXM_OK) << lxmlasterror();
    // The numbers come from the source file, not from the library, so a text the library cannot
    // return shows up as a null below. An unreadable file gives an empty set.
    std::set<int> numbers = numbers_in(path_of(c));
    EXPECT_FALSE(numbers.empty());
    for (int n : numbers) {
      const char *text = lxmtext(f.file, n);
      ASSERT_NE(text, nullptr) << n;
      std::string kinds;
      bool valid = kz_format_conversions(text, &kinds);
      const char *want = kz_format_kinds(c.facility, n);
      if (want) {
        seen.insert({c.facility, n});
        EXPECT_TRUE(valid) << c.facility << " " << n << ": " << text;
        EXPECT_EQ(kinds, want) << c.facility << " " << n << ": " << text;
      } else {
        // A plain text may hold something that does not parse as a conversion; it fails when it
        // parses and yields at least one.
        EXPECT_TRUE(!valid || kinds.empty())
            << c.facility << " " << n << " is used as plain text but holds conversions: " << text;
      }
    }
  }
  for (const auto &entry : listed)
    EXPECT_TRUE(seen.count(entry)) << "no catalogue text for " << entry.first << " " << entry.second;
}

// Message 101 asks for %d while the caller passes a string, so formatting it as written would read
// a pointer as an int. Message 102 has the matching %s, and 107 is absent from the file.
TEST(Catalogues, BadCatalogueFormatFallsBackWithoutMisreadingArguments) {
  zt::TempDir d;
  zt::write_file(d / "kaz22/kr2us.msg", "00101, \"open %d failed\"\n00102, \"fine %s\"\n");
  zt::ScopedEnv msgs("ZULMAR_MESSAGES", d.path());
  KzFacility f;
  ASSERT_EQ(kz_facility_open(&f, nullptr, "KAZ22", "KR2"), LXM_OK);
  EXPECT_EQ(kz_msg_format(&f, 102, "x.pc"), "fine x.pc");
  std::string bad = kz_msg_format(&f, 101, "x.pc");
  EXPECT_NE(bad.find("101"), std::string::npos) << bad;
  EXPECT_NE(bad.find("(x.pc)"), std::string::npos) << "the fallback text names the argument";
  std::string missing = kz_msg_format(&f, 107, "y.pc");
  EXPECT_NE(missing.find("107"), std::string::npos);
  EXPECT_NE(missing.find("y.pc"), std::string::npos);
}

// Names, help texts and keywords sit at 1000, 1100 and 1200 plus the enum value. The spacing has
// room for 100 options: an option 100 would have its name at 1100, which is the help of option 0.
TEST(Catalogues, OptionTextsAreCompleteAndUnambiguous) {
  kzt::Messages m;
  for (int n = 0; n < OPT_COUNT; n++) {
    EXPECT_NE(lxmtext(m.kr2.file, 1000 + n), nullptr) << "name of option " << n;
    const char *help = lxmtext(m.kr2.file, 1100 + n);
    ASSERT_NE(help, nullptr) << "help of option " << n;
    std::string h(help);
    EXPECT_TRUE(h.size() < 48 || h.substr(0, 48).find(' ') != std::string::npos)
        << "help text without a break for the table: " << h;
  }
  for (int k = 0; k < KW_COUNT; k++) EXPECT_NE(lxmtext(m.kr2.file, 1200 + k), nullptr) << k;
  EXPECT_STREQ(lxmtext(m.kr2.file, 1200 + KW_EMPTY), "");
  /* no option's name is a prefix of a later one, or it could never be named */
  for (int a = 0; a < OPT_COUNT; a++)
    for (int b = a + 1; b < OPT_COUNT; b++) {
      std::string x = lxmtext(m.kr2.file, 1000 + a), y = lxmtext(m.kr2.file, 1000 + b);
      // With start 0, rfind can match at position 0 alone, so a result of 0 means x begins y.
      // Equal names fail too, while a later name that begins an earlier one is accepted.
      EXPECT_NE(y.rfind(x, 0), 0u) << x << " prefixes " << y;
    }
  /* the words the driver sets by name are allowed values of their options */
  const struct {
    int option;
    int keyword;
    const char *text;
  } words[] = {{OPT_FIPS, KW_SQL89, "sql89"}, {OPT_LTYPE, KW_LONG, "long"},
               {OPT_SQLCHECK, KW_SYNTAX, "syntax"}, {OPT_PARSE, KW_PARTIAL, "partial"}};
  for (const auto &w : words) {
    EXPECT_STREQ(lxmtext(m.kr2.file, 1200 + w.keyword), w.text);
    const OptionDescriptor &d = kz_option_table[w.option];
    bool allowed = false;
    for (int i = 0; i < d.allowed_count; i++) allowed = allowed || d.allowed[i] == w.keyword;
    EXPECT_TRUE(allowed) << w.text;
  }
}

TEST(Catalogues, GrammarFacilitiesNameEveryTerminal) {
  kzt::Messages m;
  const struct {
    const char *facility;
    int terminals;
  } grammars[] = {{"kci", 96}, {"kgp", 105}, {"kcp", 276}};
  for (const auto &g : grammars) {
    KzFacility f;
    ASSERT_EQ(kz_facility_open(&f, &m.env, "KAZ22", g.facility), LXM_OK);
    for (int n = 1; n <= g.terminals; n++) {
      const char *t = lxmtext(f.file, n);
      ASSERT_NE(t, nullptr) << g.facility << " " << n;
      EXPECT_STRNE(t, "") << g.facility << " " << n;
    }
    EXPECT_EQ(lxmtext(f.file, g.terminals + 1), nullptr) << g.facility;
  }
  KzFacility kcp;
  kz_facility_open(&kcp, &m.env, "kaz22", "kcp");
  EXPECT_STREQ(lxmtext(kcp.file, 3), ";");
  EXPECT_STREQ(lxmtext(kcp.file, 29), "*=");
  // The catalogue number is the terminal's position, not its code, and the distance between them
  // varies: 349 - 93 is 256, but 496 - 235 is 261 and 544 - 276 is 268. A fixed offset would pick
  // wrong names.
  EXPECT_STREQ(lxmtext(kcp.file, 93), "identifier") << "code 349";
  EXPECT_STREQ(lxmtext(kcp.file, 117), "END-EXEC") << "code 373";
  EXPECT_STREQ(lxmtext(kcp.file, 235), "SQL word") << "code 496";
  EXPECT_STREQ(lxmtext(kcp.file, 276), "REPLACE") << "code 544";
}

}  // namespace
