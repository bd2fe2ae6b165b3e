// The diagnostics collector: codes, ordering, line groups, the console echo,
// node diagnostics and the internal-consistency abort.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "kz_diag.h"
#include "kz_test_support.h"

namespace {

using kzt::printed;

// Feeds diagnostics to a collector and checks both of its outputs: the text sent to the console
// callback, and the groups taken from the queue one source line at a time. The fixture ties a
// collector to its message catalogues and releases the queue before those catalogues go away.
// Console text lands in a buffer shared by the tests, so the constructor empties it, and a test
// clears it again before checking the next echo. Taking a group removes it from the queue, so the
// order of the calls matters.
struct Collector {
  kzt::Messages m;
  DiagnosticsCollector c{};
  explicit Collector(uint8_t echo = 0) {
    printed().clear();
    diag_init(&c, "KCC", 1, echo, kzt::collect, &kz_default_memory, &m.msg);
  }
  ~Collector() { diag_clear(&c); }

  /* the next line group as "line|marker|messages" */
  std::string take() {
    char marker[255], messages[2550];
    long line = diag_take_line_group(&c, marker, sizeof marker, messages, sizeof messages);
    // With an empty queue the line is -1 and both texts are empty, which gives "-1||".
    return std::to_string(line) + "|" + marker + "|" + messages;
  }
};

TEST(Diagnostics, CodeText) {
  // The code takes 11 characters, as in KCC-W-02109, and the terminating NUL fills the twelfth
  // place.
  char code[12];
  diag_code(code, "KCC", "W", 2109);
  EXPECT_STREQ(code, "KCC-W-02109");
  diag_code(code, "KCC", "F", 7);
  EXPECT_STREQ(code, "KCC-F-00007");
  // 70000 - 65536 = 4464, which is then padded to five digits.
  diag_code(code, "KCC", "S", 70000);
  EXPECT_STREQ(code, "KCC-S-04464") << "numbers are signed 16-bit values";
}

TEST(Diagnostics, QueuedInLineAndColumnOrderStableForEqualKeys) {
  Collector d;
  diag_report(&d.c, "S", 2201, 5, 3, nullptr, "first at 5");
  diag_report(&d.c, "W", 2011, 2, 9, nullptr, "at 2");
  diag_report(&d.c, "S", 2014, 5, 3, nullptr, "second at 5");
  diag_report(&d.c, "S", 2014, 5, 1, nullptr, "column 1");
  diag_report(&d.c, "I", 2000, 3, 0, nullptr, "no column");
  EXPECT_EQ(diag_count(&d.c), 5u);
  EXPECT_EQ(diag_peek_line(&d.c), 2);
  EXPECT_EQ(d.take(), "2|........1|(1) KCC-W-02011, at 2\n");
  EXPECT_EQ(d.take(), "3||(1) KCC-I-02000, no column\n");
  // Message 1 marks column 1 and message 2 column 3. Message 3 is also at column 3, which is
  // taken, so its digit moves to the next place and the marker reads 1.23.
  EXPECT_EQ(d.take(),
            "5|1.23|(1) KCC-S-02014, column 1\n(2) KCC-S-02201, first at 5\n"
            "(3) KCC-S-02014, second at 5\n");
  EXPECT_EQ(d.take(), "-1||");
  EXPECT_EQ(printed(), "") << "echo off prints nothing";
}

TEST(Diagnostics, MarkerOfTwoColumnsAndLineZero) {
  Collector d;
  diag_report(&d.c, "S", 2100, 7, 12, nullptr, "b");
  diag_report(&d.c, "S", 2100, 7, 5, nullptr, "a");
  diag_report(&d.c, "F", 2135, 0, 0, nullptr, "z");
  EXPECT_EQ(d.take(), "0||(1) KCC-F-02135, z\n");
  EXPECT_EQ(d.take(), "7|....1......2|(1) KCC-S-02100, a\n(2) KCC-S-02100, b\n");
}

TEST(Diagnostics, GroupThatDoesNotFitIsCutOnce) {
  Collector d;
  diag_report(&d.c, "S", 2100, 4, 2, nullptr, "fits");
  // Column 300 needs a marker of 300 characters, more than the 255 bytes that take() offers. The
  // group ends there, so the message at 301 is dropped as well, although both were queued.
  diag_report(&d.c, "S", 2100, 4, 300, nullptr, "marker too long");
  diag_report(&d.c, "S", 2100, 4, 301, nullptr, "after it");
  diag_report(&d.c, "S", 2100, 9, 1, nullptr, "next line");
  EXPECT_EQ(d.take(), "4|.1|(1) KCC-S-02100, fits\n");
  EXPECT_EQ(printed(), "KGEFMT:  fatal error\n") << "printed once for the group";
  EXPECT_EQ(d.take(), "9|1|(1) KCC-S-02100, next line\n") << "the whole group was taken";
}

// A diagnostic that cannot be queued (memory refused) still reaches the
// console, with or without the echo: a failed run must say why.
TEST(Diagnostics, RefusedMemoryStillShowsTheDiagnostic) {
  const MemoryCallbacks refusing{nullptr, [](void *, size_t) -> void * { return nullptr; },
                                 mem_free,
                                 [](void *, void *, size_t) -> void * { return nullptr; }};
  for (uint8_t echo : {0, 1}) {
    Collector d(echo);
    // The callbacks are swapped after construction, so the setup gets its memory and the refusal
    // hits the report itself. The real mem_free stays in place for the cleanup.
    d.c.mem = &refusing;
    diag_report(&d.c, "F", 2132, 0, 0, "", "out of memory while loading the options");
    EXPECT_EQ(printed(),
              "KCC-F-02132, out of memory while loading the options (not listed: out of memory)\n")
        << "echo " << int(echo);
    EXPECT_EQ(diag_count(&d.c), 0u);
  }
}

TEST(Diagnostics, EchoShowsTheSourceLineAndMovesTheMarkerPastTabs) {
  zt::TempDir dir;
  std::string src = dir / "t.pc";
  zt::write_file(src, "int a;\n\tx\tyz;\n" + std::string(300, 'q') + "\nlast line\n");
  Collector d(1);
  // Column 3 is the second tab itself, and it counts along with the first. At 7 extra places for
  // each, the marker moves from 3 to 17: 16 dots and the digit.
  diag_report(&d.c, "S", 2201, 2, 3, src.c_str(), "bad");
  EXPECT_EQ(printed(), "\tx\tyz;\n" + std::string(16, '.') + "1\n(1) KCC-S-02201, bad\n\n")
      << "two tabs move the marker 14 places";
  char marker[255], messages[2550];
  diag_take_line_group(&d.c, marker, sizeof marker, messages, sizeof messages);
  EXPECT_EQ(std::string(marker), std::string(16, '.') + "1") << "the stored column moved too";

  printed().clear();
  diag_report(&d.c, "W", 2011, 4, 1, src.c_str(), "after a long line");
  EXPECT_EQ(printed(), "last line\n1\n(1) KCC-W-02011, after a long line\n\n")
      << "a line longer than any buffer does not shift the line numbers";

  printed().clear();
  diag_report(&d.c, "F", 2101, 0, 0, src.c_str(), "no line");
  EXPECT_EQ(printed(), "\n(1) KCC-F-02101, no line\n\n");
  printed().clear();
  diag_report(&d.c, "F", 2101, 3, 1, (dir / "missing.pc").c_str(), "no file");
  EXPECT_EQ(printed(), "1\n(1) KCC-F-02101, no file\n\n");
  printed().clear();
  diag_report(&d.c, "F", 2101, 1, 200, src.c_str(), "column 200");
  EXPECT_EQ(printed(), "int a;\n" + std::string(199, '.') + "1\n(1) KCC-F-02101, column 200\n\n")
      << "the console has the listing's room";
  printed().clear();
  diag_report(&d.c, "F", 2101, 1, 300, src.c_str(), "long marker");
  EXPECT_EQ(printed(), "int a;\n" + std::string(299, '.') + "1\n(1) KCC-F-02101, long marker\n\n")
      << "a marker past the listing's old room keeps its code";
  // Six were reported and the first was taken above, which leaves five.
  EXPECT_EQ(diag_count(&d.c), 5u) << "echoed diagnostics stay queued";
}

TEST(Diagnostics, NodeDiagnosticsGoToTheCollector) {
  Collector d(0);
  KzFacility kcs;
  kz_facility_open(&kcs, &d.m.env, "kaz22", "KCS");
  int32_t error = 0;
  NodeDiagTarget t{&d.c, &kcs, &error};
  TreeNode node{};
  node.kind = SQ_ALL;
  node.line = 12;
  node.column = 4;
  node.arena = 1;
  node.file = "x.pc";
  report_node_error(&t, 345, "W", &node);
  EXPECT_EQ(error, 0) << "a warning sets no error number";
  report_node_error(&t, 350, "S", &node);
  EXPECT_EQ(error, 350);
  EXPECT_EQ(diag_count(&d.c), 2u);
  char marker[255], messages[2550];
  EXPECT_EQ(diag_take_line_group(&d.c, marker, sizeof marker, messages, sizeof messages), 12);
  EXPECT_NE(std::string(messages).find("(1) KCC-W-02345, "), std::string::npos) << messages;
  EXPECT_NE(std::string(messages).find("(2) KCC-S-02350, "), std::string::npos) << messages;
  EXPECT_NE(printed().find("12"), std::string::npos) << "the heading names the line";
}

TEST(DiagnosticsDeathTest, InternalConsistencyEndsWithStatusOne) {
  check_or_abort(true, 40100, 7);
  // EXPECT_EXIT matches its pattern against the child's standard error, hence the redirection,
  // which affects the child process alone. The code in the message is the sum of the two
  // arguments, 30300 + 2 = 30302.
  EXPECT_EXIT(
      {
        dup2(2, 1); /* the message goes to standard output */
        check_or_abort(false, 30300, 2);
      },
      testing::ExitedWithCode(1),
      "\nPrevious errors prevent continued compilation\\.\nPlease correct reported errors and then "
      "recompile\\. \\(Code = 30302\\)\n\n");
}

}  // namespace

namespace {

/* Bytes this process has read through read system calls so far. */
long long bytes_read_so_far() {
  // The rchar entry counts bytes returned by read calls even when they come from the page cache,
  // so repeated reading of a cached file still shows. The result is -1 if the file or the entry is
  // absent.
  FILE *f = std::fopen("/proc/self/io", "r");
  if (!f) return -1;
  char name[64];
  long long value = -1, rchar = -1;
  // The colon belongs to the word that %63s reads, and 63 characters plus the NUL just fill the
  // buffer.
  while (std::fscanf(f, "%63s %lld", name, &value) == 2)
    if (std::string(name) == "rchar:") rchar = value;
  std::fclose(f);
  return rchar;
}

}  // namespace

// Lines and columns are kept whole: a diagnostic past line 65,535 sorts and
// groups under its own line, and one far out on a long line keeps its
// marker and its code, on the console and in a line group.
TEST(Diagnostics, PositionsPastSixteenBitsKeepTheirLineAndMarker) {
  zt::TempDir dir;
  std::string src = dir / "big.pc";
  {
    std::string text;
    for (int i = 1; i < 70001; i++) text += "x\n";
    text += std::string(299, ' ') + "\"abc\n";
    zt::write_file(src, text);
  }
  Collector d(1);
  diag_report(&d.c, "S", 2021, 70001, 300, src.c_str(), "far out");
  // 70001 - 65536 = 4465, so with lines cut to 16 bits both diagnostics would fall into one group.
  diag_report(&d.c, "S", 2021, 4465, 1, nullptr, "early");
  std::string marker = std::string(299, '.') + "1";
  EXPECT_NE(printed().find("\n" + marker + "\n(1) KCC-S-02021, far out\n"), std::string::npos)
      << printed().substr(0, 400);
  // This overload fills strings, so the 300-character marker that overflows a 255-byte buffer fits
  // here.
  std::string m, messages;
  EXPECT_EQ(diag_take_line_group(&d.c, &m, &messages), 4465);
  EXPECT_EQ(diag_take_line_group(&d.c, &m, &messages), 70001);
  EXPECT_EQ(m, marker);
  EXPECT_EQ(messages, "(1) KCC-S-02021, far out\n");
}

// Echoing diagnostics in line order reads the source once, whatever their
// number; echoing an earlier line again still shows the right text.
TEST(Diagnostics, EchoReadsTheSourceInOneForwardPass) {
  zt::TempDir dir;
  std::string src = dir / "many.pc";
  const int lines = 20000;
  std::string text;
  for (int i = 1; i <= lines; i++) text += "line " + std::to_string(i) + " ;\n";
  zt::write_file(src, text);
  Collector d(1);
  long long before = bytes_read_so_far();
  ASSERT_GE(before, 0);
  for (int i = 1; i <= lines; i++) diag_report(&d.c, "S", 2201, i, 1, src.c_str(), "x");
  long long read = bytes_read_so_far() - before;
  // The source has 248,894 bytes. Starting from the top for each diagnostic would read about half
  // of it 20,000 times, some 2.5 billion bytes, while the limit of three times its size leaves
  // room for buffering.
  EXPECT_LT(read, static_cast<long long>(3 * text.size())) << "bytes read for " << text.size();
  EXPECT_NE(printed().find("line 20000 ;\n1\n"), std::string::npos);
  printed().clear();
  diag_report(&d.c, "S", 2201, 7, 1, src.c_str(), "again");
  EXPECT_EQ(printed(), "line 7 ;\n1\n(1) KCC-S-02201, again\n\n");
  printed().clear();
  // A line past the end is handled like a missing file: the source text is left out, the marker
  // and message stay.
  diag_report(&d.c, "S", 2201, lines + 5, 1, src.c_str(), "past the end");
  EXPECT_EQ(printed(), "1\n(1) KCC-S-02201, past the end\n\n");
}

// The echo shows at most DIAG_ECHO_LINE_MAX bytes of a source line, and a
// NUL byte in it as a blank, so it neither floods the console nor cuts the
// line short.
TEST(Diagnostics, EchoCutsLongLinesAndShowsNulAsBlank) {
  zt::TempDir dir;
  std::string src = dir / "odd.pc";
  // The NUL is appended as a char because a literal holding it would end there when converted to a
  // string.
  std::string nul_line = std::string("a") + '\0' + "b;\n";
  zt::write_file(src, std::string(20000, '`') + "\n" + nul_line);
  Collector d(1);
  diag_report(&d.c, "W", 2011, 1, 128, src.c_str(), "long");
  EXPECT_EQ(printed().substr(0, DIAG_ECHO_LINE_MAX + 1), std::string(DIAG_ECHO_LINE_MAX, '`') + "\n");
  EXPECT_LT(printed().size(), 2u * DIAG_ECHO_LINE_MAX);
  printed().clear();
  diag_report(&d.c, "S", 2201, 2, 3, src.c_str(), "after nul");
  EXPECT_EQ(printed(), "a b;\n..1\n(1) KCC-S-02201, after nul\n\n");
}
