// The library's string helpers: pattern counting with its restart rule,
// folded comparisons, case changes, blank stripping and the number readers.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "kernel_strings.h"

namespace {

TEST(KernelStrings, CountAndContainsFoldAToZAndRestartAfterAPartialMatch) {
  struct Case {
    const char *text, *pattern;
    int count, contains;
  } cases[] = {
      {"xAbAbyababz", "abab", 2, 1},  // two separate occurrences, case folded
      {"xAbAbabx", "abab", 1, 1},     // occurrences do not overlap
      {"aaab", "aab", 1, 1},          // the scan resumes one after the partial match's start
      {"abababab", "abab", 2, 1},
      {"aaaa", "aa", 2, 1},
      {"abc", "abcd", 0, 0},          // text ends inside the pattern
      {"ABC", "abc", 1, 1},
      {"x", "", 0, 1},                // an empty pattern: counted never, contained always
      {"", "a", 0, 0},
      {"\xc4\xe4", "\xe4\xe4", 0, 0}, // only A to Z are folded
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kernelCountMatches(c.text, c.pattern), c.count) << c.text << " / " << c.pattern;
    EXPECT_EQ(kernelContains(c.text, c.pattern), c.contains) << c.text << " / " << c.pattern;
  }
  EXPECT_EQ(kernelCountMatches(nullptr, "a"), 0);
  EXPECT_EQ(kernelCountMatches("a", nullptr), 0);
  EXPECT_EQ(kernelContains(nullptr, nullptr), 1);
  EXPECT_EQ(kernelContains("a", nullptr), 0);
  EXPECT_EQ(kernelContains(nullptr, "a"), 0);
}

TEST(KernelStrings, LessAndGreaterCompareBytesWithAToZFolded) {
  struct Case {
    const char *a, *b;
    int less, greater;
  } cases[] = {
      {"abc", "ABD", 1, 0}, {"ABD", "abc", 0, 1}, {"Abc", "aBC", 0, 0},
      {"ab", "abc", 1, 0},  {"abc", "ab", 0, 1},  {"Z", "a", 0, 1},  // 'Z' folds to 'z'
      {"_", "a", 1, 0},     // '_' (0x5f) sorts before 'a'; unfolded 'A' would not
      {"\x80", "z", 0, 1},  // bytes compare unsigned
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kernelLessThan(c.a, c.b), c.less) << c.a << " < " << c.b;
    EXPECT_EQ(kernelGreaterThan(c.a, c.b), c.greater) << c.a << " > " << c.b;
  }
  EXPECT_EQ(kernelLessThan(nullptr, "a"), 0);
  EXPECT_EQ(kernelGreaterThan("a", nullptr), 0);
}

TEST(KernelStrings, CaseChangesFollowTheSwitchAndTheLocale) {
  std::setlocale(LC_CTYPE, "C");
  char text[] = "Mixed Case 42_x";
  kernelUpperCase(text, 0);
  EXPECT_STREQ(text, "Mixed Case 42_x");
  kernelUpperCase(text, 1);
  EXPECT_STREQ(text, "MIXED CASE 42_X");
  kernelLowerCase(text, 0);
  EXPECT_STREQ(text, "MIXED CASE 42_X");
  kernelLowerCase(text, 1);
  EXPECT_STREQ(text, "mixed case 42_x");
  char high[] = "\xe9t\xe9";  // not classified in the C locale: left alone
  kernelUpperCase(high, 1);
  EXPECT_STREQ(high, "\xe9T\xe9");
}

TEST(KernelStrings, StripTruncateAndEmpty) {
  char text[] = " a\tb\nc\rd e ";
  EXPECT_EQ(kernelStripBlanks(text), 5u);
  EXPECT_STREQ(text, "abcde");
  char t2[] = "abcdef";
  EXPECT_STREQ(kernelTruncate(t2, 3), "abc");
  EXPECT_STREQ(kernelTruncate(t2, 200), "abc");  // beyond the end: nothing written
  EXPECT_EQ(kernelIsEmpty(""), 1);
  EXPECT_EQ(kernelIsEmpty(" "), 0);
  EXPECT_EQ(kernelIsEmpty(nullptr), 0);
}

TEST(KernelStrings, NumberReaders) {
  struct Case {
    const char *text;
    int size_rc;
    uint32_t size;
    int number_rc;
    uint32_t number;
  } cases[] = {
      {" 12k ", 0, 12288, 12, 0},
      {"12k5", 12, 0, 12, 0},
      {"", 0, 0, 0, 0},
      {"   ", 0, 0, 0, 0},
      {"12 3", 12, 0, 12, 0},
      {"  42", 0, 42, 0, 42},
      {"42  ", 0, 42, 0, 42},
      {"3M", 0, 3145728, 12, 0},
      {"3m  ", 0, 3145728, 12, 0},
      {"4294967295", 0, 4294967295u, 0, 4294967295u},
      {"4294967296", 12, 0, 12, 0},  // one past the largest value
      {"42949672960", 12, 0, 12, 0}, // wraps to a larger value in 32 bits: still refused
      {"4096M", 12, 0, 12, 0},       // 2^32 after the suffix
      {"-1", 12, 0, 12, 0},
      {"1x", 12, 0, 12, 0},
      {"k", 0, 0, 12, 0},            // a suffix on nothing scales nothing
  };
  for (const Case &c : cases) {
    uint32_t v = 777;
    EXPECT_EQ(kernelParseSize(c.text, &v), c.size_rc) << "size of '" << c.text << "'";
    EXPECT_EQ(v, c.size_rc == 0 ? c.size : 777u) << "size of '" << c.text << "'";
    v = 777;
    EXPECT_EQ(kernelParseNumber(c.text, &v), c.number_rc) << "number of '" << c.text << "'";
    EXPECT_EQ(v, c.number_rc == 0 ? c.number : 777u) << "number of '" << c.text << "'";
  }
}

}  // namespace
