// Character sets, classes, case mapping, the 32-bit form, iterators, text
// operations and number conversion of the national-language runtime.
#include <gtest/gtest.h>

#include <string>

#include "glossa32_text.h"
#include "test_env.h"

namespace {

// These helpers do not return null: lxcsfind answers with US7ASCII for a name it does not know, so
// a misspelt name here would quietly test ASCII.
const LxCharset *ascii() { return lxcsfind("US7ASCII"); }
const LxCharset *latin1() { return lxcsfind("ISO-8859-1"); }
const LxCharset *utf8() { return lxcsfind("UTF-8"); }

TEST(Charsets, SingleByteAndMultibyteSets) {
  EXPECT_FALSE(ascii()->multibyte);
  EXPECT_FALSE(latin1()->multibyte);
  EXPECT_TRUE(utf8()->multibyte);
  EXPECT_EQ(lxcsfind("nonsense"), ascii());
  EXPECT_EQ(lxcsprop(utf8(), LXCS_PROP_MAXWIDTH), 4);
  EXPECT_EQ(lxcsprop(ascii(), LXCS_PROP_MAXWIDTH), 1);
  EXPECT_EQ(lxcsnumber(latin1()), 3);
  EXPECT_EQ(lxcsnumber(lxcsfind("SHIFT_JIS")), 832);
  EXPECT_EQ(lxcsfind("shift-jis")->encoding, LXCS_SJIS);
}

// A set is found by its name whatever its case and whether it is written
// with dashes, underscores or neither; nothing else finds it.
TEST(Charsets, NamesInAnySpelling) {
  // The near misses show that the whole name has to match: a prefix such as UTF or an extra last
  // character finds nothing, nor does a name made only of a dash.
  struct Case {
    const char *name;
    const char *known;  // the runtime's spelling, or null for no set
  } cases[] = {
      {"utf8", "UTF-8"},
      {"UTF-8", "UTF-8"},
      {"iso_8859_15", "ISO-8859-15"},
      {"ISO8859-1", "ISO-8859-1"},
      {"cp1252", "CP1252"},
      {"EUCJP", "EUC-JP"},
      {"us7ascii", "US7ASCII"},
      {"UTF-88", nullptr},
      {"UTF", nullptr},
      {"-", nullptr},
      {"", nullptr},
      {"ISO-8859-1x", nullptr},
  };
  for (const Case &c : cases) {
    // lxcsname tells an unknown name by null, while lxcsfind hides it behind the ASCII set; both
    // answers are checked for each spelling.
    const char *known = lxcsname(c.name);
    EXPECT_STREQ(known ? known : "(none)", c.known ? c.known : "(none)") << c.name;
    EXPECT_STREQ(lxcsfind(c.name)->name, c.known ? c.known : "US7ASCII") << c.name;
  }
}

TEST(Charsets, TheHostsUtf8LocaleIsMultibyte) {
  // ZULMAR_LANG goes before LC_ALL, so it must be unset for the locale below to count.
  zt::ScopedEnv lang("ZULMAR_LANG", std::nullopt);
  zt::ScopedEnv all("LC_ALL", std::string("en_US.UTF-8"));
  LxEnv env;
  lxenvinit(&env, nullptr);
  EXPECT_TRUE(lxenvcs(&env)->multibyte);
  EXPECT_STREQ(lxlangabbrev(&env), "us");
  zt::ScopedEnv c("LC_ALL", std::string("C"));
  // The environment is read when env is initialised, so the changed locale shows only after a
  // second call.
  lxenvinit(&env, nullptr);
  EXPECT_FALSE(lxenvcs(&env)->multibyte);
}

TEST(Charsets, ClassesAndCase) {
  EXPECT_TRUE(lxcisalpha(ascii(), 'a'));
  EXPECT_TRUE(lxcisupper(ascii(), 'Q'));
  EXPECT_TRUE(lxcisdigit(ascii(), '7'));
  EXPECT_TRUE(lxcisxdigit(ascii(), 'f'));
  EXPECT_FALSE(lxcisxdigit(ascii(), 'g'));
  EXPECT_TRUE(lxcisspace(ascii(), '\t'));
  EXPECT_TRUE(lxcisalnum(ascii(), '_') == 0);
  // The class entry is a set of bits: 'A' is an upper-case letter and a hex digit at once, so all
  // three bits are tested together.
  EXPECT_EQ(ascii()->classes[static_cast<unsigned char>('A')] & (LXC_UPPER | LXC_LETTER | LXC_XDIGIT),
            LXC_UPPER | LXC_LETTER | LXC_XDIGIT);
  EXPECT_FALSE(lxcisalpha(ascii(), 0xE9)) << "no letters above 127 in ASCII";
  EXPECT_TRUE(lxcisalpha(latin1(), 0xE9));
  EXPECT_EQ(lxctoupper(latin1(), 0xE9), 0xC9u);
  EXPECT_TRUE(lxceqcase(latin1(), 0xE9, 0xC9));
  // A multibyte character is passed as its encoded bytes packed into one integer, first byte
  // highest: C3 A9 becomes 0xC3A9, not the code point 0xE9. Case mapping answers in the same form.
  EXPECT_TRUE(lxcisalpha(utf8(), 0xC3A9)) << "é in UTF-8";
  EXPECT_EQ(lxctoupper(utf8(), 0xC3A9), 0xC389u);
  EXPECT_EQ(lxctolower(utf8(), 'A'), static_cast<uint32_t>('a'));
  EXPECT_FALSE(lxcisalpha(utf8(), 0xE282AC)) << "the euro sign is no letter";
}

// Each single-byte set has the national letters of its own upper half, with
// their case pairs, however many other sets were built before it.
TEST(Charsets, UpperHalvesOfEverySingleByteSet) {
  struct Case {
    const char *set;
    uint32_t lower, upper;  // a letter of the upper half and its capital
    // Guards against a table taken over from another set: 0xA4, for instance, must not be a letter
    // in ISO-8859-15.
    uint32_t other;         // a byte that is no letter in this set
  } cases[] = {
      {"CP1252", 0x9A, 0x8A, 0x80},       // s caron; the euro sign
      {"ISO-8859-2", 0xB1, 0xA1, 0xD7},   // a ogonek; multiplication sign
      {"ISO-8859-15", 0xBD, 0xBC, 0xA4},  // oe ligature; the euro sign
      {"ISO-8859-1", 0xE9, 0xC9, 0xD7},   // e acute; multiplication sign
  };
  for (const Case &c : cases) {
    const LxCharset *cs = lxcsfind(c.set);
    // Without this check a set that is not found would be tested as ASCII, and the failures below
    // would mislead.
    EXPECT_STREQ(cs->name, c.set);
    EXPECT_TRUE(lxcclass(cs, c.lower) & LXC_LOWER) << c.set;
    EXPECT_TRUE(lxcisupper(cs, c.upper)) << c.set;
    EXPECT_EQ(lxctoupper(cs, c.lower), c.upper) << c.set;
    EXPECT_EQ(lxctolower(cs, c.upper), c.lower) << c.set;
    EXPECT_FALSE(lxcisalpha(cs, c.other)) << c.set;
  }
  // Run after the other sets have been built, so letters leaking into the ASCII table would show
  // here; each high byte has no class and maps to itself.
  for (uint32_t b = 0x80; b < 0x100; b++) {
    EXPECT_EQ(ascii()->classes[b], 0) << b;
    EXPECT_EQ(lxctoupper(ascii(), b), b);
    EXPECT_EQ(lxctolower(ascii(), b), b);
  }
}

TEST(Charsets, WidthsAndCutCharacters) {
  // The width follows from the packed value alone, without a set: 0xE282AC takes up three bytes,
  // so it is 3.
  EXPECT_EQ(lxcwidth('a'), 1);
  EXPECT_EQ(lxcwidth(0xC3A9), 2);
  EXPECT_EQ(lxcwidth(0xE282AC), 3);
  EXPECT_EQ(lxcwidth(0xF09F9880), 4);
  const char *euro = "\xe2\x82\xac";
  EXPECT_EQ(lxcbytes(utf8(), euro, 3), 3);
  // 0 asks for more input, while 1 lets the caller step over a byte that cannot begin or continue
  // a character. The two must stay apart, or a character split between two buffers would be taken
  // for bad text.
  EXPECT_EQ(lxcbytes(utf8(), euro, 2), 0) << "cut off: the rest comes later";
  EXPECT_EQ(lxcbytes(utf8(), "\xe2x", 2), 1) << "a bad sequence counts one byte";
  EXPECT_EQ(lxcbytes(utf8(), "\x80", 1), 1);
  // In a single-byte set the same bytes are three characters, so the first is one byte wide.
  EXPECT_EQ(lxcbytes(latin1(), euro, 3), 1);

  uint32_t w[8];
  size_t used = 0;
  // Of the five bytes, 'a' takes one and e acute two; the last two only begin the euro sign. The
  // result counts 2 characters, and used says where the next piece must start.
  EXPECT_EQ(lxtowide(utf8(), w, 8, "a\xc3\xa9\xe2\x82", 5, &used), 2u);
  EXPECT_EQ(used, 3u) << "the cut euro sign is left for the next piece";
  EXPECT_EQ(w[1], 0xC3A9u);
  char back[8];
  // The result is in bytes without the terminator: 1 + 2 = 3.
  EXPECT_EQ(lxfromwide(back, sizeof back, w, 2), 3u);
  EXPECT_STREQ(back, "a\xc3\xa9");
  // Three bytes of room hold 'a' and the terminator, but the two bytes of e acute would need a
  // fourth.
  EXPECT_EQ(lxfromwide(back, 3, w, 2), 1u) << "a character that does not fit is not split";
}

TEST(Charsets, Iterators) {
  LxIter it;
  lxitinit(&it, utf8(), "x\xc3\xa9y");
  EXPECT_EQ(lxitchar(&it), static_cast<uint32_t>('x'));
  // A step answers true while it lands on a character: first e acute, then y. The step onto the
  // end answers false, and the character read there is 0.
  EXPECT_TRUE(lxitnext(&it));
  EXPECT_EQ(lxitchar(&it), 0xC3A9u);
  EXPECT_TRUE(lxitclass(&it) & LXC_LETTER);
  char b[4];
  EXPECT_EQ(lxitcopy(&it, b), 2);
  EXPECT_TRUE(lxitnext(&it));
  EXPECT_FALSE(lxitnext(&it));
  EXPECT_EQ(lxitchar(&it), 0u);
  // Two characters in is three bytes in, as e acute takes two; the 4 is the length of the text in
  // bytes.
  EXPECT_EQ(lxitoffset(utf8(), "x\xc3\xa9y", 4, 2), 3u);
  char dst[8];
  EXPECT_EQ(lxitcopyn(utf8(), dst, sizeof dst, "x\xc3\xa9y", 2), 3u);
  EXPECT_STREQ(dst, "x\xc3\xa9");
  // The count is in characters: the first three are equal, and the z behind them is not looked at.
  EXPECT_EQ(lxitcmpn(utf8(), "ab\xc3\xa9", "ab\xc3\xa9z", 3), 0);
  EXPECT_LT(lxitcmpn(utf8(), "abc", "abd", 3), 0);
}

TEST(Texts, CopyAppendCompareCase) {
  char buf[6];
  // Six bytes hold five characters and the terminator; the result is the number of bytes copied,
  // not the length of the source.
  EXPECT_EQ(lxtcpy(ascii(), buf, sizeof buf, "abcdefgh"), 5u);
  EXPECT_STREQ(buf, "abcde");
  // Two letters, three bytes of euro sign and the terminator would need 6, one more than the 5
  // allowed, so the copy stops after "ab".
  EXPECT_EQ(lxtcpy(utf8(), buf, 5, "ab\xe2\x82\xac"), 2u) << "the euro sign does not fit whole";
  // Builds on the "ab" left by the line above. The result counts the 3 bytes appended, not the
  // total, and the buffer is then full.
  EXPECT_EQ(lxtcat(ascii(), buf, sizeof buf, "xyz"), 3u);
  EXPECT_STREQ(buf, "abxyz");
  EXPECT_EQ(lxtncat(ascii(), buf, sizeof buf, "q", 1), 0u) << "full";
  char cpy[10];
  EXPECT_EQ(lxtcpyn(ascii(), cpy, sizeof cpy, "hello", 3), 3u);
  EXPECT_STREQ(cpy, "hel");
  EXPECT_EQ(lxtcmp(ascii(), "a", "a"), 0);
  EXPECT_NE(lxtcmp(ascii(), "a", "A"), 0);
  EXPECT_EQ(lxtcasecmp(ascii(), "MaxLit", "maxlit"), 0);
  // Only the first three characters are compared, so the longer second text still matches.
  EXPECT_EQ(lxtncasecmp(ascii(), "MAX", "maxliteral", 3), 0);
  EXPECT_EQ(lxtcasecmp(utf8(), "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"), 0);
  char low[16];
  lxtlower(utf8(), low, sizeof low, "\xc3\x89T\xc3\x89");
  EXPECT_STREQ(low, "\xc3\xa9t\xc3\xa9");
  lxtupper(ascii(), low, sizeof low, "kazc");
  EXPECT_STREQ(low, "KAZC");
  EXPECT_EQ(lxtcount(utf8(), "a\xc3\xa9\xe2\x82\xac", 6), 3u);
  // ASCII has no multibyte characters, so the two bytes of e acute count as two.
  EXPECT_EQ(lxtcount(ascii(), "a\xc3\xa9", 3), 3u);
}

// The range is that of a signed 32-bit number, even where long is wider. K multiplies by 1024 and
// M by 1048576, and the limit applies to the product: 2047M is 2146435072 and fits, while 2048M is
// 2147483648, one too many. Blanks around the number are allowed, blanks inside are not.
TEST(Texts, NumbersWithSizesAndOverflow) {
  struct Case {
    const char *text;
    int rc;
    long value;
  } cases[] = {
      {"42", LXT_OK, 42},           {" -7 ", LXT_OK, -7},
      {"+3", LXT_OK, 3},            {"1K", LXT_OK, 1024},
      {"2m", LXT_OK, 2097152},      {"2147483647", LXT_OK, 2147483647L},
      {"-2147483648", LXT_OK, -2147483648L},
      {"2147483648", LXT_RANGE, 0}, {"5000M", LXT_RANGE, 0},
      {"2048M", LXT_RANGE, 0},      {"2047M", LXT_OK, 2047L * 1048576},
      {"99999999999999999999", LXT_RANGE, 0},
      {"", LXT_NOTNUM, 0},          {"abc", LXT_NOTNUM, 0},
      {"12x", LXT_NOTNUM, 0},       {"1KK", LXT_NOTNUM, 0},
      {"K", LXT_NOTNUM, 0},         {"1 2", LXT_NOTNUM, 0},
  };
  for (const Case &c : cases) {
    long v = 0;
    EXPECT_EQ(lxtnum(c.text, std::string(c.text).size(), &v), c.rc) << c.text;
    // On failure only the code is compared; the 0 in those rows is a filler.
    if (c.rc == LXT_OK) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
