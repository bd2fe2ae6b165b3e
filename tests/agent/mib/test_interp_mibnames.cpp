// Loading the MIB object names from the files of network/agent/mibs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent_context.h"
#include "interp_mibnames.h"
#include "test_env.h"

namespace {

// Loads MIB names with sqtaterm from a temporary ZULMAR_HOME and checks the table left in the
// agent context. Each test writes files below network/agent/mibs, runs the load and compares
// Pairs(), which joins the entries in stored order, so that order and duplicates are checked along
// with the text. One context is loaded several times within a test, and TearDown frees what the
// last load left.
struct MibNames : ::testing::Test {
  zt::TempDir dir;
  // Members are initialised in declaration order, so dir has to stand above this one.
  zt::ScopedEnv home{"ZULMAR_HOME", dir.path()};
  AgentContext ctx{};
  std::string mibs = dir / "network/agent/mibs";
  void TearDown() override { qtammnf_FreeMibNames(&ctx); }
  std::string Pairs() {
    std::string s;
    for (const MibName &m : ctx.mib_names->entries) s += m.name + "=" + m.oid + ";";
    return s;
  }
};

TEST_F(MibNames, SortedPairsCommentsAndOddLines) {
  zt::write_file(mibs + "/rdbms.mib",
                 "# RDBMS MIB names\n"
                 "\"rdbmsDbTable\" \"1.3.6.1.2.1.39.1.1\"\n"
                 "   # \"commented\" \"1.2.3\"\n"
                 "\n"
                 "\t\"applTable\"\t\"1.3.6.1.2.1.27.1\"   trailing words\n"
                 "\"onlyname\"\n"
                 "no quotes here\n"
                 "\"dup\" \"first\"\n"
                 "\"last\" \"9.9\"");  // no line end
  zt::write_file(mibs + "/zz.mib", "\"dup\" \"second\"\r\n\"Zeta\" \"1.1\"\r\n");
  std::filesystem::create_directories(mibs + "/subdir");
  ASSERT_EQ(0, sqtaterm(&ctx));
  ASSERT_NE(nullptr, ctx.mib_names);
  // Byte order puts the capital Z before the small a. Both dup entries stay, and the carriage
  // returns of zz.mib do not reach the values.
  EXPECT_EQ("Zeta=1.1;applTable=1.3.6.1.2.1.27.1;dup=first;dup=second;last=9.9;"
            "rdbmsDbTable=1.3.6.1.2.1.39.1.1;",
            Pairs());
}

TEST_F(MibNames, LongLinesAndCommentOnlyFiles) {
  std::string oid(700, '1');
  zt::write_file(mibs + "/long.mib", "\"long\" \"" + oid + "\"\n# only comments below\n");
  ASSERT_EQ(0, sqtaterm(&ctx));
  EXPECT_EQ("long=" + oid + ";", Pairs());

  zt::write_file(mibs + "/long.mib", "# nothing but a comment\n");
  ASSERT_EQ(0, sqtaterm(&ctx));
  EXPECT_EQ("", Pairs());
}

TEST_F(MibNames, Failures) {
  // No directory: its listing's error, with error 313 recorded.
  EXPECT_EQ(ENOENT, sqtaterm(&ctx));
  // An empty directory, or files without any line.
  std::filesystem::create_directories(mibs);
  EXPECT_EQ(-1, sqtaterm(&ctx));
  // A file without a line counts as nothing read, while a file with just a comment loads as an
  // empty table.
  zt::write_file(mibs + "/empty.mib", "");
  EXPECT_EQ(-1, sqtaterm(&ctx));
  // Entries that are not regular files (a dangling link) are passed over.
  zt::write_file(mibs + "/ok.mib", "\"a\" \"1\"\n");
  std::filesystem::create_symlink(dir / "absent", mibs + "/dangling.mib");
  EXPECT_EQ(0, sqtaterm(&ctx));
  EXPECT_EQ("a=1;", Pairs());
  {
    zt::ScopedEnv none("ZULMAR_HOME", std::nullopt);
    EXPECT_EQ(-1, sqtaterm(&ctx));
    // The failed load still leaves a table, emptied of the entry loaded before.
    ASSERT_NE(nullptr, ctx.mib_names);
    EXPECT_TRUE(ctx.mib_names->entries.empty());
  }
}

}  // namespace
