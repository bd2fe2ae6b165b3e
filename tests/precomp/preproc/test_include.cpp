// The include search over real directories: the order of the include list,
// the extensions added, the lower-case retry of EXEC SQL INCLUDE, names
// taken from macros, the communications-area flag, paths that are too long,
// and the nested parse of the file found.
#include <gtest/gtest.h>

#include <unistd.h>

#include "pass1_harness.h"

using p1::Pass1;

namespace {

/* Runs a block in directory dir and comes back. */
struct InDirectory {
  explicit InDirectory(const std::string &dir) {
    char buf[4096];
    old = getcwd(buf, sizeof buf) ? buf : ".";
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(old.c_str()), 0); }
  std::string old;
};

/* The include nodes of a parsed text, in order. */
std::vector<TreeNode *> includes(TreeNode *root) {
  std::vector<TreeNode *> out;
  for (TreeNode *n : p1::nodes(tree_list(root, AS_SOURCE)))
    if (n->kind == P_INCLUDE || n->kind == P_SQLINC) out.push_back(n);
  return out;
}

/* The path include_search opens for the text's first include, or "" with the diagnostics. */
std::string found(Pass1 &p, const std::string &text) {
  TreeNode *root = p.parse(text);
  std::vector<TreeNode *> inc = includes(root);
  if (inc.empty()) return "<no include>";
  char path[INCLUDE_PATH_MAX + 1];
  FILE *f = include_search(&p.ctx, inc[0], path, "t.pc");
  if (!f) return "";
  std::fclose(f);
  return path;
}

/*
** Reads every include of a tree the way pass 2 reaches them: each include
** node in source order, the file it names parsed and its own includes read
** before the next one. Appends the paths read to paths.
*/
void read_includes(Pass1 &p, TreeNode *root, std::vector<std::string> *paths) {
  for (TreeNode *n : includes(root)) {
    std::vector<char> path(INCLUDE_PATH_MAX + 1);
    TreeNode *inner = parse_include(&p.ctx, n, root->file, path.data());
    if (!inner) continue;
    paths->push_back(path.data());
    read_includes(p, inner, paths);
  }
}

}  // namespace

class Include : public ::testing::Test {
 protected:
  zt::TempDir work, sys, inc, kaz, other;
  zt::ScopedEnv kaz22{"KAZ22", kaz.path()};

  void SetUp() override {
    zt::write_file(sys / "both.h", "");
    zt::write_file(inc / "both.h", "");
    zt::write_file(inc / "only.h", "");
    zt::write_file(kaz / "c/include/kazonly.h", "");
    zt::write_file(work / "here.h", "");
    zt::write_file(inc / "MYHDR.H", "");
    zt::write_file(inc / "myhdr.h", "");
    zt::write_file(inc / "sqlca.h", "");
    zt::write_file(inc / "mydefs.h", "");
    zt::write_file(inc / "my.h", "");
    zt::write_file(inc / "defs.h", "");
    zt::write_file(inc / "sub/deep.h", "");
  }
  std::vector<std::string> args() {
    return {"parse=partial", "sys_include=" + sys.path(), "include=" + inc.path()};
  }
};

TEST_F(Include, SearchOrderAndNames) {
  InDirectory here(work.path());
  struct Case {
    const char *text;
    std::string path;
  } cases[] = {
      {"#include <here.h>\n", "here.h"},
      {"#include <both.h>\n", sys.path() + "/both.h"},
      {"#include <only.h>\n", inc.path() + "/only.h"},
      {"#include <kazonly.h>\n", kaz.path() + "/c/include/kazonly.h"},
      {"#include MYHDR\n", inc.path() + "/MYHDR.H"},
      {"#include myhdr\n", inc.path() + "/myhdr.h"},
      {"#include \"my.h\"\n", inc.path() + "/my.h"},
      {"#include <sub/deep.h>\n", inc.path() + "/sub/deep.h"},
      {"EXEC SQL INCLUDE SQLCA;\n", inc.path() + "/sqlca.h"},
      {"EXEC SQL INCLUDE MyDefs;\n", inc.path() + "/mydefs.h"},
      {"EXEC SQL INCLUDE \"my.h\";\n", inc.path() + "/my.h"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Pass1 p(args());
    EXPECT_EQ(found(p, c.text), c.path);
    EXPECT_TRUE(p.diagnostics().empty());
    // the two search directories are gone from the list again
    EXPECT_EQ(array_count(p.ctx.include_list), 3);
  }
}

// EXEC SQL INCLUDE of a mixed-case name tries it everywhere, then its
// lower-case form everywhere; #include makes one pass only.
TEST_F(Include, LowerCaseRetryOnlyForSqlIncludes) {
  InDirectory here(work.path());
  Pass1 p(args());
  EXPECT_EQ(found(p, "#include MyDefs\n"), "");
  EXPECT_EQ(p.diagnostics(), std::vector<std::string>{"S2015"});
  zt::write_file(other / "MyDefs.H", "");
  Pass1 q({"parse=partial", "include=(" + other.path() + "," + inc.path() + ")"});
  EXPECT_EQ(found(q, "EXEC SQL INCLUDE MyDefs;\n"), other.path() + "/MyDefs.H");
}

TEST_F(Include, CommunicationsAreaFlag) {
  InDirectory here(work.path());
  for (const char *text : {"EXEC SQL INCLUDE SQLCA;\n", "EXEC SQL INCLUDE sqlca;\n", "#include <sqlca.h>\n"}) {
    SCOPED_TRACE(text);
    Pass1 p(args());
    EXPECT_EQ(p.ctx.sqlca_included, 0);
    found(p, text);
    EXPECT_EQ(p.ctx.sqlca_included, 1);
  }
  Pass1 p(args());
  found(p, "#include <only.h>\n");
  EXPECT_EQ(p.ctx.sqlca_included, 0);
}

// A bare include name defined as a macro takes the macro's body (ANSI C and C++).
TEST_F(Include, NameFromAMacro) {
  InDirectory here(work.path());
  Pass1 p({"parse=partial", "code=ansi_c", "include=" + inc.path()});
  TreeNode *root = p.parse("#define HDR <defs.h>\n#include HDR\n");
  std::vector<TreeNode *> top = p1::nodes(tree_list(root, AS_SOURCE));
  ASSERT_EQ(top[0]->kind, P_DEFINE);
  define_macro(&p.ctx, top[0]);
  char path[INCLUDE_PATH_MAX + 1];
  FILE *f = include_search(&p.ctx, top[1], path, "t.pc");
  ASSERT_NE(f, nullptr) << p.diagnostics().size();
  std::fclose(f);
  EXPECT_EQ(std::string(path), inc.path() + "/defs.h");

  // In K&R C the name stays as written: HDR.H is looked for.
  Pass1 kr({"parse=partial", "code=kr_c", "include=" + inc.path()});
  TreeNode *kroot = kr.parse("#define HDR <defs.h>\n#include HDR\n");
  std::vector<TreeNode *> ktop = p1::nodes(tree_list(kroot, AS_SOURCE));
  define_macro(&kr.ctx, ktop[0]);
  EXPECT_EQ(include_search(&kr.ctx, ktop[1], path, "t.pc"), nullptr);
}

// Paths as long as the system allows are found; a directory and name that
// do not fit give S 16 for that directory only; a name found nowhere gives
// S 15 once, at the directive.
TEST_F(Include, LongPathsTooLongPathsAndMissingFiles) {
  InDirectory here(work.path());
  std::string deep = work / (std::string(250, 'a') + "/" + std::string(250, 'b') + "/" + std::string(250, 'c'));
  zt::write_file(deep + "/far.h", "");
  Pass1 far({"parse=partial", "include=" + deep});
  EXPECT_EQ(found(far, "#include <far.h>\n"), deep + "/far.h");
  EXPECT_TRUE(far.diagnostics().empty());

  std::string long_dir = "/" + std::string(INCLUDE_PATH_MAX - 6, 'd');  // no room for "/only.h"
  Pass1 p({"parse=partial", "include=(" + long_dir + "," + inc.path() + ")"});
  testing::internal::CaptureStdout();
  EXPECT_EQ(found(p, "\n\n  #include <only.h>\n"), inc.path() + "/only.h");
  EXPECT_EQ(p.diagnostics(), std::vector<std::string>{"S2016"});

  Pass1 q(args());
  EXPECT_EQ(found(q, "\n  #include <nowhere.h>\n"), "");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(q.diagnostics(), std::vector<std::string>{"S2015"});
  // at the file name, where the include node stands
  EXPECT_NE(printed.find("Error at line 2, column 12, file t.pc"), std::string::npos) << printed;
  EXPECT_EQ(q.ctx.status, KG2_NOT_FOUND);
}

// The file found is parsed into a tree of its own, whose root names it;
// its arena becomes the current one.
TEST_F(Include, ParseIncludeBuildsTheFilesTree) {
  InDirectory here(work.path());
  zt::write_file(inc / "decl.h", "#define LIMIT 10\nEXEC SQL BEGIN DECLARE SECTION;\nint n;\nEXEC SQL END DECLARE SECTION;\n");
  Pass1 p(args());
  TreeNode *root = p.parse("#include <decl.h>\n");
  int outer_arena = p.ctx.current_arena;
  char path[INCLUDE_PATH_MAX + 1];
  TreeNode *inner = parse_include(&p.ctx, includes(root)[0], "t.pc", path);
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(p.ctx.current_arena, outer_arena);
  EXPECT_EQ(inner->kind, P_SOURCE);
  EXPECT_EQ(std::string(inner->file), inc.path() + "/decl.h");
  std::vector<TreeNode *> top = p1::nodes(tree_list(inner, AS_SOURCE));
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(top[0]->kind, P_DEFINE);
  EXPECT_EQ(std::string(top[0]->file), inc.path() + "/decl.h");
  EXPECT_EQ(top[1]->kind, P_EXBEG);
  EXPECT_EQ(top.back()->kind, P_PUNCT);  // the last ';': no end-of-stream newline in an included file
  EXPECT_EQ(p.ctx.status, 0);

  EXPECT_EQ(parse_include(&p.ctx, includes(p.parse("#include <gone.h>\n"))[0], "t.pc", path), nullptr);
}

TEST_F(Include, AddIncludeDirectory) {
  Pass1 p(args());
  char quoted[] = "'/opt/inc'";
  EXPECT_EQ(add_include_directory(&p.ctx, quoted), 0);
  char *last = nullptr;
  array_access(p.ctx.include_list, p.ctx.include_list->last, &last, nullptr);
  EXPECT_STREQ(last, "/opt/inc");
}

// Without the KAZ22 setting the system include directory lies under
// ZULMAR_HOME: kaz22/c/include. The C compiler's own search list comes
// last: the C library's headers and the compiler's (stddef.h lies in the
// compiler's directory only, bits/types.h in the multiarch directory).
TEST_F(Include, SystemIncludeDirectoryUnderTheHome) {
  InDirectory here(work.path());
  zt::TempDir home;
  zt::write_file(home / "kaz22/c/include/homeonly.h", "");
  zt::ScopedEnv no_kaz22("KAZ22", std::nullopt);
  zt::ScopedEnv zulmar_home("ZULMAR_HOME", home.path());
  Pass1 p(args());
  EXPECT_EQ(found(p, "#include <homeonly.h>\n"), home.path() + "/kaz22/c/include/homeonly.h");
  Pass1 q({"parse=partial"});  // no system include option: the default directory is searched
  EXPECT_EQ(found(q, "#include <stdio.h>\n"), "/usr/include/stdio.h")
      << "the C library headers of the build system";
  for (const char *header : {"stddef.h", "bits/types.h"}) {
    SCOPED_TRACE(header);
    Pass1 r({"parse=partial"});
    std::string path = found(r, std::string("#include <") + header + ">\n");
    EXPECT_NE(path, "");
    EXPECT_EQ(path.substr(path.size() - std::strlen(header) - 1), std::string("/") + header);
  }
}

// Files included by included files are found and read in order, each one
// deeper than the file that names it.
TEST_F(Include, NestedIncludesAreReadInOrder) {
  InDirectory here(work.path());
  zt::write_file(inc / "outer.h", "#include \"middle.h\"\nint outer;\n#include <leaf.h>\n");
  zt::write_file(inc / "middle.h", "EXEC SQL INCLUDE leaf;\n");
  zt::write_file(inc / "leaf.h", "int leaf;\n");
  Pass1 p(args());
  TreeNode *root = p.parse("#include <outer.h>\n");
  std::vector<std::string> paths;
  read_includes(p, root, &paths);
  EXPECT_EQ(paths, (std::vector<std::string>{inc / "outer.h", inc / "middle.h", inc / "leaf.h", inc / "leaf.h"}));
  EXPECT_TRUE(p.diagnostics().empty());

  // Each included file's tree names that file at every node, at the node's own position.
  char path[INCLUDE_PATH_MAX + 1];
  TreeNode *middle = parse_include(&p.ctx, includes(p.parse("#include \"middle.h\"\n"))[0], "t.pc", path);
  ASSERT_NE(middle, nullptr);
  char *dump = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&dump, &size);
  tree_dump_to(out, &p.heap, middle);
  std::fclose(out);
  std::string text(dump, size);
  std::free(dump);
  std::string name = ", name \"" + inc / "middle.h" + "\" ";
  EXPECT_NE(text.find(": P_SOURCE [ L_SRCPOS : row 1 col 1" + name), std::string::npos) << text;
  EXPECT_NE(text.find(": P_SQLINC [ L_SRCPOS : row 1 col 1" + name), std::string::npos) << text;
  EXPECT_NE(text.find(": P_FILENM [ L_SRCPOS : row 1 col 18" + name + "\n  L_ROOT : leaf\n  L_EXT : \n  L_MACRO : 0 ]"),
            std::string::npos)
      << text;
}

// A header that lies in a later directory is found at every include, by
// the plain open and, once a guarded file is remembered, by the status
// look-up first; a path the search found missing is not looked at again in
// the run, so a file made there afterwards does not take the header's place.
TEST_F(Include, HeadersInALaterDirectoryAreFoundAtEveryInclude) {
  InDirectory here(work.path());
  zt::write_file(inc / "late.h", "int late;\n");
  zt::write_file(inc / "guarded.h", "#ifndef GUARDED_H\n#define GUARDED_H\nint g;\n#endif\n");
  Pass1 p(args());
  std::vector<std::string> paths;
  read_includes(p, p.parse("#include <late.h>\n#include <guarded.h>\n#include <late.h>\n"), &paths);
  zt::write_file(work / "late.h", "int here;\n");
  read_includes(p, p.parse("#include <guarded.h>\n#include <late.h>\n#include <here.h>\n"), &paths);
  EXPECT_EQ(paths, (std::vector<std::string>{inc / "late.h", inc / "guarded.h", inc / "late.h", inc / "guarded.h",
                                             inc / "late.h", "here.h"}));
  EXPECT_TRUE(p.diagnostics().empty());
  // a name found nowhere is still reported at each include
  read_includes(p, p.parse("#include <nowhere.h>\n#include <nowhere.h>\n"), &paths);
  EXPECT_EQ(p.diagnostics().size(), 2u);
}

// A file that includes itself, or two that include each other, are read
// INCLUDE_DEPTH_MAX files deep and no deeper: S 27 once, at the include
// that would go deeper, and the reading ends.
TEST_F(Include, SelfAndMutualIncludesStopAtTheDepthLimit) {
  InDirectory here(work.path());
  zt::write_file(inc / "self.h", "int x;\n#include \"self.h\"\n");
  zt::write_file(inc / "ping.h", "#include \"pong.h\"\n");
  zt::write_file(inc / "pong.h", "\n  #include \"ping.h\"\n");
  struct Case {
    const char *text;
    std::string deepest;  // the file holding the refused include
    unsigned line, column;
  } cases[] = {
      {"#include \"self.h\"\n", inc / "self.h", 2, 10},
      {"#include \"ping.h\"\n", inc / "pong.h", 2, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Pass1 p(args());
    TreeNode *root = p.parse(c.text);
    std::vector<std::string> paths;
    testing::internal::CaptureStdout();
    read_includes(p, root, &paths);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(paths.size(), static_cast<size_t>(INCLUDE_DEPTH_MAX));
    EXPECT_EQ(p.diagnostics(), std::vector<std::string>{"S2027"});
    EXPECT_EQ(p.ctx.status, KG2_INCLUDE_TOO_DEEP);
    std::string where = "Error at line " + std::to_string(c.line) + ", column " + std::to_string(c.column) +
                        ", file " + c.deepest + ":";
    EXPECT_NE(printed.find(where), std::string::npos) << printed;
  }
}

// A chain of distinct files exactly INCLUDE_DEPTH_MAX deep is read whole;
// one more file is refused.
TEST_F(Include, DepthLimitBoundary) {
  InDirectory here(work.path());
  for (int n : {int{INCLUDE_DEPTH_MAX}, INCLUDE_DEPTH_MAX + 1}) {
    SCOPED_TRACE(n);
    zt::TempDir chain;
    for (int i = 1; i <= n; i++)
      zt::write_file(chain / ("d" + std::to_string(i) + ".h"),
                     i < n ? "#include <d" + std::to_string(i + 1) + ".h>\n" : "int last;\n");
    Pass1 p({"parse=partial", "include=" + chain.path()});
    TreeNode *root = p.parse("#include <d1.h>\n");
    std::vector<std::string> paths;
    testing::internal::CaptureStdout();
    read_includes(p, root, &paths);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(paths.size(), static_cast<size_t>(INCLUDE_DEPTH_MAX));
    EXPECT_EQ(p.diagnostics(), n > INCLUDE_DEPTH_MAX ? std::vector<std::string>{"S2027"} : std::vector<std::string>{});
  }
}
