// A header included again while the name of the #ifndef that wraps it is
// defined is not read again; what kazc reports must not show it. Each header
// here holds a C syntax error, so every time its text reaches the C parser a
// report comes out: the number of reports tells how often it did, for each
// shape of header and of including.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kazc_runner.h"

namespace {

using kzt::Kazc;
using kzt::Result;

/* How many times text occurs in out. */
size_t count(const std::string &out, const std::string &text) {
  size_t n = 0;
  for (size_t at = 0; (at = out.find(text, at)) != std::string::npos; at += text.size()) n++;
  return n;
}

const std::string kBad = "int x = ;\n";  /* one KCC-S-02201 each time it is parsed */

TEST(KazcIncludeGuard, HeaderShapesAndIncludes) {
  const std::string guarded = "#ifndef G_H\n#define G_H\n" + kBad + "#endif\n";
  const std::string three = "#include \"inc/g.h\"\n#include \"inc/g.h\"\n#include \"inc/g.h\"\n";
  struct Case {
    const char *name;
    std::string header;
    std::string main;
    size_t errors;    /* KCC-S-02201 */
    size_t warnings;  /* KCC-W-02011 */
  } cases[] = {
      {"guarded", guarded, three, 1, 0},
      {"guard undefined between inclusions", guarded,
       "#include \"inc/g.h\"\n#undef G_H\n#include \"inc/g.h\"\n#include \"inc/g.h\"\n", 2, 0},
      {"guard defined again", guarded,
       "#include \"inc/g.h\"\n#undef G_H\n#define G_H\n#include \"inc/g.h\"\n", 1, 0},
      {"#else after the guard", "#ifndef G_H\n#define G_H\n#else\n" + kBad + "#endif\n", three, 2, 0},
      {"#elif after the guard", "#ifndef G_H\n#define G_H\n#elif 1\n" + kBad + "#endif\n", three, 2, 0},
      {"text after #endif", "#ifndef G_H\n#define G_H\n#endif\n" + kBad, three, 3, 0},
      {"text before #ifndef", kBad + "#ifndef G_H\n#define G_H\n#endif\n", three, 3, 0},
      {"no guard", kBad, three, 3, 0},
      {"#ifdef, not #ifndef", "#ifdef G_H\n" + kBad + "#endif\n#define G_H\n", three, 2, 0},
      {"one file through two paths", guarded,
       "#include \"inc/g.h\"\n#include \"lnk/g.h\"\n#include \"inc/../inc/g.h\"\n", 1, 0},
      {"a warning in the header's first reading",
       "#ifndef G_H\n#define G_H\n#if 0\n" + std::string(130, '`') + "\n#endif\n" + kBad + "#endif\n", three, 1,
       3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Kazc k;
    zt::write_file(k.work / "inc/g.h", c.header);
    ASSERT_EQ(symlink("inc", (k.work / "lnk").c_str()), 0);
    zt::write_file(k.work / "m.pc", c.main + "int main(void) { return 0; }\n");
    Result r = k.run({"m", "parse=full"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(count(r.out, "KCC-S-02201"), c.errors) << r.out;
    EXPECT_EQ(count(r.out, "KCC-W-02011"), c.warnings) << r.out;
  }
}

}  // namespace
