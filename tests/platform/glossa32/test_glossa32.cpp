// Message catalogues, languages from the environment and character-set conversion.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "glossa32.h"
#include "test_env.h"

namespace {

struct CatalogueTest : ::testing::Test {
  zt::TempDir dir;
  zt::ScopedEnv messages{"ZULMAR_MESSAGES", dir.path()};
};

TEST_F(CatalogueTest, ReadsTextsWithEscapesAndFallsBackToUs) {
  zt::write_file(dir / "network/qtsus.msg",
                 "# QTS messages\n"
                 "00352, \"Password file not found or not readable\\n\"\n"
                 "  302, \"user table: %s\\t\\\"quoted\\\" \\x41\\101\"\n");
  lxmfile *f = nullptr;
  ASSERT_EQ(LXM_OK, lxmopen("network", "QTS", "de", &f));  // no German file: us
  EXPECT_STREQ("Password file not found or not readable\n", lxmtext(f, 352));
  EXPECT_STREQ("user table: %s\t\"quoted\" AA", lxmtext(f, 302));
  EXPECT_EQ(nullptr, lxmtext(f, 1));
  lxmclose(f);
}

TEST_F(CatalogueTest, PrefersTheLanguageFile) {
  zt::write_file(dir / "network/qtsus.msg", "1, \"hello\"\n");
  zt::write_file(dir / "network/qtsd.msg", "1, \"hallo\"\n");
  lxmfile *f = nullptr;
  ASSERT_EQ(LXM_OK, lxmopen("network", "qts", "D", &f));
  EXPECT_STREQ("hallo", lxmtext(f, 1));
  lxmclose(f);
}

// While keeping is on a catalogue is read once: later opens hand out the
// same texts even when the file has changed or gone, each handle closes on
// its own, and a bad or missing file is still reported; keeping off reads
// the files again.
TEST_F(CatalogueTest, KeptCataloguesAreReadOnce) {
  zt::write_file(dir / "network/qtsus.msg", "1, \"first\"\n");
  zt::write_file(dir / "network/kgous.msg", "1, \"unterminated\n");
  lxmkeep(1);
  lxmfile *a = nullptr, *b = nullptr, *c = nullptr, *bad = nullptr;
  ASSERT_EQ(LXM_OK, lxmopen("network", "QTS", "us", &a));
  zt::write_file(dir / "network/qtsus.msg", "1, \"again\"\n");
  ASSERT_EQ(LXM_OK, lxmopen("network", "qts", "us", &b));
  lxmclose(a);
  EXPECT_STREQ("first", lxmtext(b, 1));
  std::remove((dir / "network/qtsus.msg").c_str());
  ASSERT_EQ(LXM_OK, lxmopen("network", "QTS", "us", &c));
  EXPECT_STREQ("first", lxmtext(c, 1));
  EXPECT_STREQ(lxmtext(b, 1), lxmtext(c, 1));
  EXPECT_EQ(LXM_BADFILE, lxmopen("network", "KGO", "us", &bad));
  EXPECT_EQ(LXM_BADFILE, lxmopen("network", "KGO", "us", &bad));
  EXPECT_EQ(LXM_NOTFOUND, lxmopen("network", "NNC", "us", &bad));
  lxmkeep(0);
  EXPECT_STREQ("first", lxmtext(c, 1));  // a handle outlives the keeping
  lxmfile *d = nullptr;
  EXPECT_EQ(LXM_NOTFOUND, lxmopen("network", "QTS", "us", &d));
  zt::write_file(dir / "network/qtsus.msg", "1, \"third\"\n");
  ASSERT_EQ(LXM_OK, lxmopen("network", "QTS", "us", &d));
  EXPECT_STREQ("third", lxmtext(d, 1));
  lxmclose(b);
  lxmclose(c);
  lxmclose(d);
}

TEST_F(CatalogueTest, RejectsMalformedLinesNamingFileAndLine) {
  const char *bad[] = {"1 \"no comma\"\n", "x, \"no number\"\n", "1, \"unterminated\n",
                       "1, \"bad escape \\q\"\n", "1, \"trailing\" junk\n"};
  for (const char *text : bad) {
    zt::write_file(dir / "network/qtsus.msg", std::string("# ok\n") + text);
    lxmfile *f = nullptr;
    EXPECT_EQ(LXM_BADFILE, lxmopen("network", "QTS", "us", &f)) << text;
    EXPECT_EQ(nullptr, f);
    EXPECT_NE(nullptr, std::strstr(lxmlasterror(), "qtsus.msg line 2")) << lxmlasterror();
  }
}

// Numbers in any order, a number given twice (the later text counts), line
// ends of either kind, a last line without its end, and the 4095-byte limit
// of a line.
TEST_F(CatalogueTest, NumbersInAnyOrderAndTheLineLimit) {
  auto line_of = [](size_t bytes) {  // a valid line of exactly bytes bytes before its end
    std::string head = "7, \"";
    return head + std::string(bytes - head.size() - 1, 'x') + "\"";
  };
  zt::write_file(dir / "network/qtsus.msg",
                 "900, \"last\"\r\n5, \"first\"\n42, \"old\"\n3, \"three\"\n42, \"new\"\n" +
                     line_of(4094) + "\n0, \"zero\"");
  lxmfile *f = nullptr;
  ASSERT_EQ(LXM_OK, lxmopen("network", "QTS", "us", &f)) << lxmlasterror();
  const struct {
    int number;
    const char *text;
  } cases[] = {{0, "zero"}, {3, "three"}, {5, "first"}, {42, "new"}, {900, "last"}};
  for (const auto &c : cases) EXPECT_STREQ(c.text, lxmtext(f, c.number)) << c.number;
  ASSERT_NE(nullptr, lxmtext(f, 7));
  EXPECT_EQ(std::strlen(lxmtext(f, 7)), 4094u - 5);
  for (int absent : {-1, 1, 4, 43, 901}) EXPECT_EQ(nullptr, lxmtext(f, absent)) << absent;
  lxmclose(f);

  zt::write_file(dir / "network/qtsus.msg", "1, \"a\"\n2, \"b\"\n" + line_of(4095) + "\n");
  f = nullptr;
  EXPECT_EQ(LXM_BADFILE, lxmopen("network", "QTS", "us", &f));
  EXPECT_EQ(nullptr, f);
  EXPECT_NE(nullptr, std::strstr(lxmlasterror(), "qtsus.msg line 3: line too long")) << lxmlasterror();
}

TEST_F(CatalogueTest, MissingCatalogueAndFallbackText) {
  lxmfile *f = nullptr;
  EXPECT_EQ(LXM_NOTFOUND, lxmopen("network", "NNC", "us", &f));
  char buf[128];
  lxmfallback("QTS", 352, buf, sizeof buf);
  EXPECT_STREQ("QTS-00352: message 352 not found in facility QTS", buf);
}

TEST(CatalogueDir, NeedsAVariable) {
  zt::ScopedEnv m("ZULMAR_MESSAGES", std::nullopt);
  zt::ScopedEnv h("ZULMAR_HOME", std::nullopt);
  lxmfile *f = nullptr;
  EXPECT_EQ(LXM_NODIR, lxmopen("network", "QTS", "us", &f));
  zt::ScopedEnv h2("ZULMAR_HOME", std::string("/opt/zul"));
  char buf[64];
  ASSERT_EQ(LXM_OK, lxmcatdir(buf, sizeof buf));
  EXPECT_STREQ("/opt/zul/messages", buf);
}

TEST(Language, FromNamesAndLocales) {
  struct Case {
    const char *text;
    int rc;
    const char *desc;
    const char *abbrev;
  } cases[] = {
      {"en_US.UTF-8", 0, "en_US.UTF-8", "us"},
      {"en_GB.ISO-8859-1", 0, "en_GB.ISO-8859-1", "us"},
      {"de_DE.utf8", 0, "de_DE.UTF-8", "de"},  // the spelling of the set does not count
      {"DE_at.iso_8859_15@euro", 0, "de_AT.ISO-8859-15", "de"},
      {"sv", 0, "sv_SE.US7ASCII", "sv"},  // the usual territory
      {"ja_JP.Shift-JIS", 0, "ja_JP.SHIFT_JIS", "ja"},
      {"fr_FR.EBCDIC-XY", 0, "fr_FR.US7ASCII", "fr"},  // a set not known is ASCII
      {"C", 0, "en_US.US7ASCII", "us"},
      {"POSIX", 0, "en_US.US7ASCII", "us"},
      {"klingon_KX.UTF-8", 1, "en_US.UTF-8", "us"},
      {"", 1, "en_US.US7ASCII", "us"},
  };
  for (const auto &c : cases) {
    LxLanguage l;
    EXPECT_EQ(c.rc, lxlfromname(c.text, &l)) << c.text;
    char desc[128];
    lxldesc(&l, desc, sizeof desc);
    EXPECT_STREQ(c.desc, desc) << c.text;
    EXPECT_STREQ(c.abbrev, l.abbrev) << c.text;
  }
}

TEST(Language, EnvironmentOrder) {
  zt::ScopedEnv z("ZULMAR_LANG", std::string("fr_FR.UTF-8"));
  zt::ScopedEnv a("LC_ALL", std::string("de_DE.UTF-8"));
  LxLanguage l;
  lxlfromenv(&l);
  EXPECT_STREQ("fr", l.name);
  zt::ScopedEnv z2("ZULMAR_LANG", std::nullopt);
  lxlfromenv(&l);
  EXPECT_STREQ("de", l.name);
  zt::ScopedEnv z3("ZULMAR_LANG", std::string("xx_YY.ISO-8859-2"));
  lxlfromenv(&l);  // a language not known: the default, the set kept
  EXPECT_STREQ("en", l.name);
  EXPECT_STREQ("ISO-8859-2", l.charset);
}

TEST(Charset, ConvertsAndReportsLoss) {
  char out[64];
  size_t n = 0;
  const char *utf = "caf\xc3\xa9";
  EXPECT_EQ(0, lxcsconv("ISO-8859-1", "UTF-8", utf, std::strlen(utf), out, sizeof out, &n));
  EXPECT_EQ(4u, n);
  EXPECT_EQ('\xe9', out[3]);
  EXPECT_EQ(3, lxcsconv("US7ASCII", "utf8", utf, std::strlen(utf), out, sizeof out, &n));
  EXPECT_STREQ("caf?", out);
  EXPECT_EQ(3, lxcsconv("UTF-8", "US7ASCII", "abcdef", 6, out, 4, &n));  // does not fit
  EXPECT_STREQ("abc", out);
}

// The first failure of a conversion is named: what it is, its byte offset,
// its index in characters and, for a character the target set lacks, its
// code point; the text converted and the code returned are lxcsconv's own.
TEST(Charset, NamesTheFirstCharacterThatFails) {
  struct Case {
    const char *to, *from, *text;
    size_t cap;
    int kind;
    size_t offset, index;
    long code_point;
    unsigned char byte;
  };
  const Case cases[] = {
      {"ISO-8859-1", "UTF-8", "caf\xc3\xa9", 64, LXCF_NONE, 0, 0, -1, 0},
      {"US7ASCII", "UTF-8", "caf\xc3\xa9 \xc3\xa8", 64, LXCF_NOFORM, 3, 3, 0xE9, 0xC3},
      {"ISO-8859-1", "utf8", "\xc3\xa9\xc3\xa8\xe2\x82\xac!", 64, LXCF_NOFORM, 4, 2, 0x20AC, 0xE2},
      {"ISO-8859-15", "UTF-8", "\xc3\xa9\xe2\x82\xac", 64, LXCF_NONE, 0, 0, -1, 0},
      {"US7ASCII", "ISO-8859-1", "\xe9t\xe9", 64, LXCF_NOFORM, 0, 0, 0xE9, 0xE9},
      {"ISO-8859-1", "SHIFT_JIS", "a\x82\xa0z", 64, LXCF_NOFORM, 1, 1, 0x3042, 0x82},
      {"unknown-set", "UTF-8", "\xc3\xa9", 64, LXCF_NOFORM, 0, 0, 0xE9, 0xC3},
      {"ISO-8859-1", "UTF-8", "\xc3\xa9z\xff", 64, LXCF_BADTEXT, 3, 2, -1, 0xFF},
      {"UTF-8", "US7ASCII", "x\xe9", 64, LXCF_BADTEXT, 1, 1, -1, 0xE9},
      {"ISO-8859-1", "UTF-8", "ab\xc3", 64, LXCF_CUTOFF, 2, 2, -1, 0xC3},
      {"UTF-8", "US7ASCII", "abcdef", 4, LXCF_NOROOM, 3, 3, -1, 'd'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to + ": " + c.text);
    char plain[64], named[64];
    size_t plain_len = 0, named_len = 0;
    size_t len = std::strlen(c.text);
    int plain_rc = lxcsconv(c.to, c.from, c.text, len, plain, c.cap, &plain_len);
    LxConvFault fault;
    int named_rc = lxcsconvx(c.to, c.from, c.text, len, named, c.cap, &named_len, &fault);
    EXPECT_EQ(plain_rc, named_rc);
    EXPECT_EQ(c.kind == LXCF_NONE ? 0 : 3, named_rc);
    EXPECT_EQ(std::string(plain, plain_len), std::string(named, named_len));
    EXPECT_EQ(c.kind, fault.kind);
    if (c.kind == LXCF_NONE) continue;
    EXPECT_EQ(c.offset, fault.offset);
    EXPECT_EQ(c.index, fault.index);
    EXPECT_EQ(c.code_point, fault.code_point);
    EXPECT_EQ(c.byte, fault.byte);
  }
}

}  // namespace
