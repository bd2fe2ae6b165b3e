// The national-language commands in a real interpreter: message files,
// character-set conversion and the character-wise format, scan, string and
// regsub.
#include "zultcl_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Case = ZultclCase;

// Checks the national-language Tcl commands by evaluating scripts in the fixture's interpreter and
// comparing the whole outcome, "ok: " or "error: " plus the result text. SetUp writes a small
// message file, names its directory in ZULMAR_MESSAGES and then initializes the NLS part of the
// shared context; TearDown undoes this in reverse. Most tests hand Run a table of script and
// expected outcome. The rows of a table share one interpreter and run in order, so a row may
// depend on what earlier rows opened or closed.
class ZultclNls : public ZultclFixture {
 protected:
  void SetUp() override {
    ZultclFixture::SetUp();
    std::string dir = home_.home() + "/nlsmsg";
    // Must come before the write below, since an ofstream does not create missing directories.
    std::filesystem::create_directories(dir + "/tstprod");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything can read it.
    std::ofstream(dir + "/tstprod/tstus.msg") << "# test messages\n00001, \"first message\"\n"
                                                 "00042, \"the answer is %s\"\n";
    setenv("ZULMAR_MESSAGES", dir.c_str(), 1);
    // A failure here skips the test body, but gtest still calls TearDown.
    ASSERT_EQ(qtanini_InitializeNls(&ctx_), 0);
  }
  void TearDown() override {
    // Runs before the base TearDown because the NLS data hangs off the fixture's ctx_.
    qtanfre_FreeNls(&ctx_);
    unsetenv("ZULMAR_MESSAGES");
    ZultclFixture::TearDown();
  }
  void Run(const Case* cases, size_t n) {
    // EXPECT rather than ASSERT, so a failing row is reported with its script and the remaining
    // rows still run.
    for (size_t i = 0; i < n; i++) EXPECT_EQ(Eval(cases[i].script), cases[i].result) << cases[i].script;
  }
};

TEST_F(ZultclNls, MessageFilesKeepTheirIndexes) {
  // Row order matters. Closing msg0 does not free its number: with msg0 and msg1 handed out, the
  // next openmsg gives msg2. Closing msg0 twice succeeds, while closing the never opened msg9 is
  // an error. Message 42 is found under the padded key 00042, and its %s comes back unfilled.
  const Case cases[] = {
      {"openmsg tstprod tst", "ok: msg0"},
      {"openmsg tstprod TST", "ok: msg1"},
      {"getmsg msg0 42", "ok: the answer is %s"},
      {"getmsg msg1 1", "ok: first message"},
      {"closemsg msg0", "ok: "},
      {"closemsg msg0", "ok: "},
      {"getmsg msg0 1", "error: getmsg: Invalid msgid msg0"},
      {"openmsg tstprod tst", "ok: msg2"},
      {"getmsg msgx 1", "error: getmsg: Invalid msgid msgx"},
      {"getmsg msg7 1", "error: getmsg: Invalid msgid msg7"},
      {"getmsg msg 1", "error: getmsg: Invalid msgid msg"},
      {"closemsg msg9", "error: closemsg: Invalid msgid msg9"},
      {"closemsg nothing", "error: closemsg: Invalid msgid nothing"},
      {"openmsg tstprod", "error: wrong # args: openmsg product facility"},
      {"closemsg", "error: wrong # args: closemsg msgid"},
      {"getmsg msg1", "error: wrong # args: getmsg msgid errorCode"},
  };
  Run(cases, std::size(cases));
}

TEST_F(ZultclNls, CharacterSetConversion) {
  // Indexes count from 0, in characters when the target set lacks a character, but in bytes when
  // the source text is malformed. In the SHIFT_JIS row, U+0082 arrives as the UTF-8 bytes C2 82: a
  // is byte 0, C2 is a complete one-byte character, and 82 at index 2 starts a pair that never
  // finishes.
  const Case cases[] = {
      {"cvtcharset UTF-8 UTF-8 {same text}", "ok: same text"},
      {"cvtcharset US7ASCII UTF-8 plain", "ok: plain"},
      {"cvtcharset UTF-8", "error: wrong # args: cvtcharset src_charset dest_charset string"},
      // A failure names the set and the first character that did not
      // convert, by code point and by its index in the text.
      {"cvtcharset UTF-8 US7ASCII caf\u00e9s\u00e8",
       "error: cvtcharset: the character U+00E9 at index 3 of the text has no form in character "
       "set US7ASCII"},
      {"cvtcharset utf8 iso8859-1 {\u00e9t\u00e9 \u20ac}",
       "error: cvtcharset: the character U+20AC at index 4 of the text has no form in character "
       "set ISO-8859-1"},
      {"cvtcharset UTF-8 no-such-set \u00e9",
       "error: cvtcharset: the character U+00E9 at index 0 of the text has no form in character "
       "set US7ASCII (the set an unknown name stands for)"},
      {"cvtcharset US7ASCII UTF-8 caf\u00e9",
       "error: cvtcharset: the byte 0xC3 at index 3 of the text begins no character of "
       "character set US7ASCII"},
      {"cvtcharset SHIFT_JIS UTF-8 a\u0082",
       "error: cvtcharset: the text ends inside a character of character set SHIFT_JIS (byte "
       "0x82 at index 2 of the text)"},
  };
  Run(cases, std::size(cases));
  // Latin-1 "é" (one byte) becomes two bytes of UTF-8 and back.
  EXPECT_EQ(
      Eval("string length [cvtcharset ISO-8859-1 UTF-8 [encoding convertto iso8859-1 \u00e9]]"),
      "ok: 2");
}

TEST_F(ZultclNls, FormatAndScanBehaveAsTclsOwn) {
  // With variable names nls_scan returns the number of fields converted, or -1 on empty input;
  // without them it returns the values as a list, with {} for a field that did not match and
  // nothing for a suppressed %*d. The list rows rely on Tcl substituting left to right, so the
  // variables are set before $a is read.
  const Case cases[] = {
      {"nls_format {%s-%05d|%-4s|%x%%} a 42 b 255", "ok: a-00042|b   |ff%"},
      {"nls_format {%2$s %1$s} world hello", "ok: hello world"},
      {"nls_format {%*d|%.*f} 4 7 2 3.14159", "ok:    7|3.14"},
      {"nls_format {\u00e9%s\u00e9} x", "ok: \u00e9x\u00e9"},
      {"nls_format {%d} abc", "error: expected integer but got \"abc\""},
      {"nls_format {%s %s} one", "error: not enough arguments for all format specifiers"},
      {"nls_format", "error: wrong # args: should be \"nls_format formatString ?arg arg ...?\""},
      {"list [nls_scan {12 abc 3.5} {%d %s %f} a b c] $a $b $c", "ok: 3 12 abc 3.5"},
      {"list [nls_scan {\u00e9t\u00e9 7} {%s %d} w n] $w $n", "ok: 2 \u00e9t\u00e9 7"},
      {"nls_scan {12 x} {%d %d}", "ok: 12 {}"},
      {"nls_scan {} {%d} v", "ok: -1"},
      {"nls_scan {1 2} {%d %*d %%}", "ok: 1"},
      {"nls_scan a", "error: wrong # args: should be \"nls_scan string format ?varName varName ...?\""},
      {"nls_regsub -all {o} {foo boo} 0", "ok: f00 b00"},
      {"list [nls_regsub {(b)(a)} {xbay} {\\2\\1} out] $out", "ok: 1 xaby"},
  };
  Run(cases, std::size(cases));
  // The field limit: 20 conversions pass, 21 are refused before scanning;
  // a long format cannot overflow anything.
  std::string twenty, input;
  // The comma joins two assignments into one loop body, so format and input grow together to 20
  // fields.
  for (int i = 0; i < 20; i++) twenty += "%d ", input += std::to_string(i) + " ";
  EXPECT_EQ(Eval("llength [nls_scan {" + input + "} {" + twenty + "}]"), "ok: 20");
  // The input still holds 20 numbers, so the error comes from counting the format's conversions,
  // not from running out of input.
  EXPECT_EQ(Eval("nls_scan {" + input + "} {" + twenty + "%d}"), "error: too many fields to scan");
  std::string wide(5000, 'x');
  EXPECT_EQ(Eval("string length [lindex [nls_scan {" + wide + "} {%s}] 0]"), "ok: 5000");
  // 5000 characters plus y padded to a width of 4000 makes 9000.
  EXPECT_EQ(Eval("string length [nls_format {%s%4000s} " + wide + " y]"), "ok: 9000");
}

TEST_F(ZultclNls, StringCountsCharacters) {
  const Case cases[] = {
      {"nls_string length \u00e9\u00e8\u00ea", "ok: 3"},
      {"nls_string range \u00e9\u00e8\u00ea 1 end", "ok: \u00e8\u00ea"},
      {"nls_string range abcdef -3 2", "ok: abc"},
      {"nls_string range abcdef 4 99", "ok: ef"},
      {"nls_string range abcdef 4 e", "ok: ef"},
      {"nls_string range abcdef 4 2", "ok: "},
      {"nls_string range abcdef 1 x", "error: expected integer or \"end\" but got \"x\""},
      {"nls_string range abcdef y 2", "error: expected integer but got \"y\""},
      {"nls_string compare a b", "ok: -1"},
      {"nls_string co a a", "ok: 0"},
      {"nls_string compare b a", "ok: 1"},
      {"nls_string first \u00e8 a\u00e8b\u00e8", "ok: 1"},
      {"nls_string last \u00e8 a\u00e8b\u00e8", "ok: 3"},
      {"nls_string la \u00e8 a\u00e8b\u00e8", "ok: 3"},
      {"nls_string first z abc", "ok: -1"},
      {"nls_string l abc", "error: bad option \"l\": should be compare, first, last, length, or range "},
      {"nls_string upper abc", "error: bad option \"upper\": should be compare, first, last, length, or range "},
      {"nls_string", "error: wrong # args: should be \"nls_string option arg ?arg ...?\""},
      {"nls_string compare a", "error: wrong # args: should be \"nls_string compare string1 string2\""},
      {"nls_string first a", "error: wrong # args: should be \"nls_string first string1 string2\""},
      {"nls_string last a", "error: wrong # args: should be \"nls_string last string1 string2\""},
      {"nls_string length", "error: wrong # args: should be \"nls_string length string\""},
      {"nls_string range a 1", "error: wrong # args: should be \"nls_string range string first last\""},
  };
  Run(cases, std::size(cases));
}

}  // namespace
