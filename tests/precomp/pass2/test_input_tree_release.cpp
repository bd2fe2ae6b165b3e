// The input file's preprocessing tree goes back block by block while pass 2
// reads it: macros defined at the top and used at the end, and a macro call
// whose arguments cross several of the first (small) blocks, give the trees
// they give without the release; the sanitizer build reports any read of a
// released node. The file's list of items gives its read segments back too.
#include <gtest/gtest.h>

#include <string>

#include "pass2_harness.h"

namespace {

TEST(InputTreeRelease, MacrosAndArgumentsOutliveTheBlocksTheyWereWrittenIn) {
  // the definitions come after some blocks' worth of tokens, so their own block goes too
  std::string text;
  for (int i = 0; i < 3000; i++) text += "int f_" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  text += "#define LIMIT (3 * 2)\n#define MAX(a, b) ((a) > (b) ? (a) : (b))\n";
  std::string sum = "0";
  for (int i = 0; i < 150; i++) sum += " + " + std::to_string(i);
  text += "int early = MAX(LIMIT, 5);\nint wide = MAX(" + sum + ", LIMIT);\n";
  const int lines = 12000;
  for (int i = 0; i < lines; i++) text += "int v_" + std::to_string(i) + " = MAX(LIMIT, " + std::to_string(i) + ");\n";
  text += "int late = MAX(LIMIT, 5);\nint wide2 = MAX(" + sum + ", LIMIT);\n";
  p2::Pass2 t({"parse=full"});
  std::vector<std::string> decls = t.declarations(text);
  ASSERT_EQ(decls.size(), static_cast<size_t>(3000 + lines + 4));
  decls.erase(decls.begin(), decls.begin() + 3000);
  ASSERT_EQ(t.main.status, 0);
  // the same declaration early and late: the same tree but for the name and the end position
  auto shape = [](std::string s, const std::string &name) {
    size_t at = s.find("'" + name + "'");
    if (at != std::string::npos) s.erase(at, name.size() + 2);
    return s.substr(0, s.rfind(" L_ENDCOL="));
  };
  EXPECT_TRUE(shape(decls[lines + 2], "late") == shape(decls[0], "early")) << decls[lines + 2];
  EXPECT_TRUE(shape(decls[lines + 3], "wide2") == shape(decls[1], "wide"));
  EXPECT_NE(decls[1].find("'149'"), std::string::npos) << decls[1];
  NodeArena *input = heap_arena(&t.heap, t.main.input_arena);
  ASSERT_NE(input, nullptr);
  EXPECT_NE(input->mark, nullptr) << "blocks of the input tree were released on the way";
  // and the file's list of items gave back the segments of node pointers it had passed
  ChunkedArray *items = input->root ? tree_list(input->root, AS_SOURCE) : nullptr;
  ASSERT_NE(items, nullptr);
  EXPECT_GT(items->first, 256 * 128) << "more items than one batch of segments";
  ASSERT_FALSE(array_single_segment(items));
  EXPECT_EQ(static_cast<void **>(items->store)[0], nullptr) << "the first segment went back";
}

}  // namespace
