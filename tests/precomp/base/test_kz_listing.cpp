// The listing file on a small fixture: numbered lines, wrapping, diagnostics
// after their line, line-0 diagnostics first, and the listing without source.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kz_listing.h"
#include "kz_test_support.h"

namespace {

// Runs write_listing on small inputs and compares the text it produces with exact expected output.
// A test queues diagnostics in the collector through diag_report, then calls write(), which passes
// the source through a temporary file and captures the listing in a memory stream. Diagnostics
// must be reported before write(), because writing empties the collector. The record supplies an
// optional line map and statistics, and starts zeroed.
struct Listing {
  kzt::Messages m;
  DiagnosticsCollector c{};
  ListingRecord rec{};
  Listing() { diag_init(&c, "KCC", 1, 0, kzt::collect, &kz_default_memory, &m.msg); }
  ~Listing() { diag_clear(&c); }

  std::string write(const std::string *source, uint16_t width = 132) {
    FILE *in = nullptr;
    if (source) {
      in = std::tmpfile();
      // The byte count comes from the string's size, so a NUL inside the source reaches the file
      // instead of ending it.
      std::fwrite(source->data(), 1, source->size(), in);
      // Moves back to the first byte; a stream just written to also needs repositioning before it
      // may be read.
      std::rewind(in);
    }
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    write_listing(&c, &rec, in, out, width);
    // Closing the stream makes buf and len final, so it must come before the string is built from
    // them. The buffer then belongs to this function, which frees it after copying.
    std::fclose(out);
    if (in) std::fclose(in);
    std::string s(buf, len);
    std::free(buf);
    return s;
  }
};

// Width of the prefix before source text: two number columns and blanks. Marker rows start with
// it, so column 1 falls under the first source character.
const std::string kBlank19(19, ' ');

TEST(Listing, NumberedLinesWithTheirDiagnostics) {
  Listing l;
  std::string src = "int a;\nEXEC SQL COMMIT;\nint b;\n";
  // Reported at column 10 before the one at column 1, yet listed second: numbering follows
  // columns. The marker row shows 1 at column 1, eight dots, then 2 at column 10.
  diag_report(&l.c, "S", 2201, 2, 10, nullptr, "second");
  diag_report(&l.c, "W", 2011, 2, 1, nullptr, "first");
  diag_report(&l.c, "F", 2135, 0, 0, nullptr, "whole run");
  diag_report(&l.c, "S", 2201, 9, 1, nullptr, "beyond the end");
  std::string out = l.write(&src);
  EXPECT_EQ(out, kBlank19 + "\n(1) KCC-F-02135, whole run\n\n"
                 "    1     1        int a;\n"
                 "    2     2        EXEC SQL COMMIT;\n" +
                     kBlank19 + "1........2\n(1) KCC-W-02011, first\n(2) KCC-S-02201, second\n\n"
                     "    3     3        int b;\n"
                     "Line 9:\n(1) KCC-S-02201, beyond the end\n\n")
      << "a diagnostic beyond the last line follows the source";
  EXPECT_EQ(diag_count(&l.c), 0u);
}

TEST(Listing, LongLinesWrapAndKeepTheirNumbers) {
  Listing l;
  // At width 132 a row holds 112 source characters after the prefix, so 250 split into 112, 112
  // and 26.
  std::string longline(250, 'x');
  std::string huge(1000, 'y');
  std::string src = longline + "\n" + huge + "\nend\n";
  diag_report(&l.c, "S", 2201, 3, 1, nullptr, "at end");
  std::string out = l.write(&src);
  std::string cont = "\n" + kBlank19;
  EXPECT_EQ(out.substr(0, 19 + 250 + 2 * cont.size() + 1),
            "    1     1        " + longline.substr(0, 112) + cont + longline.substr(112, 112) + cont +
                longline.substr(224) + "\n");
  EXPECT_NE(out.find("    3     3        end\n" + kBlank19 + "1\n(1) KCC-S-02201, at end\n"),
            std::string::npos)
      << "a line of 1000 characters is one numbered line";
  std::string exact(112, 'e');
  Listing m;
  std::string one = exact + "\n";
  EXPECT_EQ(m.write(&one), "    1     1        " + exact + "\n") << "112 characters need no break";
}

TEST(Listing, WithoutSourceLinesDiagnosticsAreGroupedByLine) {
  Listing l;
  EXPECT_EQ(l.write(nullptr), "") << "no source and no diagnostics: an empty listing";
  diag_report(&l.c, "W", 2109, 0, 0, nullptr, "zero");
  diag_report(&l.c, "S", 2201, 4, 2, nullptr, "four");
  diag_report(&l.c, "S", 2201, 4, 3, nullptr, "four again");
  EXPECT_EQ(l.write(nullptr),
            "Line 0:\n(1) KCC-W-02109, zero\n\nLine 4:\n(1) KCC-S-02201, four\n"
            "(2) KCC-S-02201, four again\n\n");
  EXPECT_EQ(diag_count(&l.c), 0u);
}

TEST(Listing, LineMapAndStatisticsWhenFilled) {
  Listing l;
  ListingLineMap second{2, 3, nullptr};
  l.rec.line_map = &second;
  l.rec.stats[LST_INPUT_LINES] = 3;
  l.rec.stats[LST_SEVERITY_S] = 1;
  std::string src = "a\nb\nc\n";
  std::string out = l.write(&src);
  EXPECT_NE(out.find("    1     1        a\n    2     2-4     b\n    3     5        c\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Messages of severity S:1\n"), std::string::npos);
  // A counter left at zero is still printed.
  EXPECT_NE(out.find("Input lines:3\nHost variable declarations:0\n"), std::string::npos);
  EXPECT_EQ(listing_reset(nullptr), 1);
  EXPECT_EQ(listing_reset(&l.rec), 0);
  EXPECT_EQ(l.rec.line_map, nullptr);
}

}  // namespace

namespace {

// A NUL byte in a source line is listed as a blank: every source line still
// stands on its own numbered line.
TEST(Listing, NulByteDoesNotJoinLines) {
  Listing l;
  // The NUL is appended as a char because a plain literal would be cut there.
  std::string src = std::string("int a;\nb") + '\0' + "c;\nint d;\n";
  diag_report(&l.c, "S", 2201, 2, 3, nullptr, "after the nul");
  EXPECT_EQ(l.write(&src), "    1     1        int a;\n"
                           "    2     2        b c;\n" +
                               kBlank19 + "..1\n(1) KCC-S-02201, after the nul\n\n"
                               "    3     3        int d;\n");
}

// A diagnostic far out on a line keeps its whole marker in the listing, and
// one past line 65,535 is listed under its own line.
TEST(Listing, MarkersPastColumn255AndLinesPast65535) {
  Listing l;
  std::string src;
  for (int i = 1; i <= 70001; i++) src += "x\n";
  // 70001 minus 65536 is 4465, so a line number cut to 16 bits would put both diagnostics on one
  // line. Column 400 likewise exceeds 8 bits.
  diag_report(&l.c, "S", 2201, 70001, 400, nullptr, "far");
  diag_report(&l.c, "S", 2201, 4465, 1, nullptr, "near");
  std::string out = l.write(&src);
  // The marker row has 399 dots and is not wrapped at the listing width.
  EXPECT_NE(out.find("70001 70001        x\n" + kBlank19 + std::string(399, '.') + "1\n(1) KCC-S-02201, far\n"),
            std::string::npos);
  EXPECT_NE(out.find(" 4465  4465        x\n" + kBlank19 + "1\n(1) KCC-S-02201, near\n"), std::string::npos);
}

}  // namespace
