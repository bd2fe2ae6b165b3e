// The block text the generated file is built in, the gathered write of its
// pieces, and the reading of the source files: the bytes come out as
// appended whatever the block size, the numbers as printf writes them, a
// write of more pieces than one gathered write takes, and a source file
// read whole whatever length it reports.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kz_codegen_internal.h"
#include "test_env.h"

namespace {

/* printf's text of v with format. */
std::string printed(const char *format, long long v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

TEST(BlockText, KeepsTheAppendedBytesAcrossBlocksOfAnySize) {
  const std::string longer(100, 'x');
  for (size_t block : {size_t{1}, size_t{3}, size_t{7}, size_t{64}, BlockText::kDefaultBlockSize}) {
    SCOPED_TRACE(block);
    BlockText t(block);
    std::string expected;
    EXPECT_TRUE(t.empty());
    for (int round = 0; round < 5; round++) {
      t += "sqlstm.offset = ";
      expected += "sqlstm.offset = ";
      t.append_int(round * 1013 - 7);
      expected += std::to_string(round * 1013 - 7);
      t += "";
      t += '\n';
      expected += '\n';
      t.append(longer.data(), longer.size() - static_cast<size_t>(round));
      expected.append(longer, 0, longer.size() - static_cast<size_t>(round));
      t.append(static_cast<size_t>(round) * 5, ' ');
      expected.append(static_cast<size_t>(round) * 5, ' ');
      t.push_back('"');
      expected.push_back('"');
    }
    EXPECT_EQ(t.size(), expected.size());
    EXPECT_EQ(t.str(), expected);
    // the pieces join to the text, each but the last a full block
    std::vector<std::string_view> pieces{"head"};
    t.pieces(&pieces);
    std::string joined;
    for (size_t i = 1; i < pieces.size(); i++) {
      if (i + 1 < pieces.size()) {
        EXPECT_EQ(pieces[i].size(), block);
      }
      joined += pieces[i];
    }
    EXPECT_EQ(pieces[0], "head");
    EXPECT_EQ(joined, expected);
  }
}

TEST(BlockText, WritesNumbersAsPrintfDoes) {
  const long long values[] = {0, 5, -5, 42, -42, 123, -123, 99999, INT_MAX, INT_MIN, LLONG_MAX, LLONG_MIN};
  for (long long v : values) {
    SCOPED_TRACE(v);
    BlockText t(4);
    t.append_int(v);
    EXPECT_EQ(t.str(), printed("%lld", v));
    for (int width : {0, 1, 3, 4, 6}) {
      BlockText p(4);
      p.append_int_padded(v, width);
      EXPECT_EQ(p.str(), printed(("%0" + std::to_string(width) + "lld").c_str(), v)) << width;
    }
  }
}

TEST(OutputFile, AllPiecesAreWrittenInOrderBeyondOneGatheredWrite) {
  zt::TempDir dir;
  std::string name = dir.path() + "/out.c";
  // more pieces than one writev takes, some of them empty
  std::vector<std::string> texts;
  std::string expected;
  for (int i = 0; i < 3 * IOV_MAX + 17; i++) {
    texts.push_back(i % 5 == 0 ? std::string() : std::to_string(i) + std::string(static_cast<size_t>(i % 13), '.'));
    expected += texts.back();
  }
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  ASSERT_EQ(write_output_file(name, pieces), 0);
  EXPECT_EQ(zt::read_file(name), expected);
  // a file written again is replaced whole
  pieces.resize(2);
  ASSERT_EQ(write_output_file(name, pieces), 0);
  EXPECT_EQ(zt::read_file(name), texts[0] + texts[1]);
  // a directory that does not exist: the errno, nothing written
  EXPECT_EQ(write_output_file(dir.path() + "/none/out.c", pieces), ENOENT);
}

/* The names beside the output that a write left behind. */
std::vector<std::string> leftovers(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(".kazc-", 0) == 0) names.push_back(e.path().filename().string());
  return names;
}

TEST(OutputFile, TakesThePlaceOfWhateverStoodUnderItsName) {
  // what stood under the name: the output replaces a file or a symbolic link
  // (the file it names, and another link to the old file, keep their text);
  // a directory stays, and the write fails as a rename over it would
  struct Case {
    const char *what;
    bool directory;
    bool symlink;
    bool hard_link;
  } cases[] = {{"nothing", false, false, false},
               {"an older output", false, false, false},
               {"a file with another link", false, false, true},
               {"a symbolic link", false, true, false},
               {"a directory", true, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zt::TempDir dir;
    std::string name = dir.path() + "/out.c";
    std::string other = dir.path() + "/other.c";
    if (std::string(c.what) != "nothing" && !c.directory && !c.symlink) zt::write_file(name, "old text\n");
    if (c.hard_link) {
      ASSERT_EQ(link(name.c_str(), other.c_str()), 0);
    }
    if (c.symlink) {
      zt::write_file(other, "linked text\n");
      ASSERT_EQ(symlink(other.c_str(), name.c_str()), 0);
    }
    if (c.directory) {
      ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    }
    int err = write_output_file(name, {"head\n", "body\n"});
    if (c.directory) {
      EXPECT_EQ(err, EISDIR);
      EXPECT_TRUE(std::filesystem::is_directory(name));
    } else {
      ASSERT_EQ(err, 0);
      EXPECT_FALSE(std::filesystem::is_symlink(name));
      EXPECT_EQ(zt::read_file(name), "head\nbody\n");
    }
    if (c.hard_link) {
      EXPECT_EQ(zt::read_file(other), "old text\n");
    }
    if (c.symlink) {
      EXPECT_EQ(zt::read_file(other), "linked text\n");
    }
    EXPECT_TRUE(leftovers(dir.path()).empty());
  }
}

TEST(OutputFile, TheBodyFileFollowsThePiecesFromWhereverItLies) {
  zt::TempDir dir;
  std::string body;
  for (int i = 0; i < 30000; i++) body += "body line " + std::to_string(i) + "\n";
  // from the output's own directory, and from another file system
  for (const std::string &from_dir : {dir.path(), std::string("/dev/shm")}) {
    SCOPED_TRACE(from_dir);
    int body_fd = open_spill_file(from_dir + "/p.c");
    ASSERT_GE(body_fd, 0);
    // a spilled block text: its blocks go to the file as they fill
    BlockText t;
    t.spill_to(body_fd, 4096);
    t += body;
    EXPECT_EQ(t.size(), body.size());
    ASSERT_EQ(t.flush(), 0);
    std::vector<std::string_view> held;
    t.pieces(&held);
    EXPECT_TRUE(held.empty());
    std::string name = dir.path() + "/out.c";
    ASSERT_EQ(write_output_file(name, {"head\n", "cud\n"}, {body_fd}), 0);
    EXPECT_EQ(zt::read_file(name), "head\ncud\n" + body);
    close(body_fd);
  }
  // the spill file has no name: nothing is left beside the output
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(SourceFile, IsReadWholeWhateverLengthItReports) {
  zt::TempDir dir;
  std::string big;
  for (int i = 0; i < 20000; i++) big += "line " + std::to_string(i) + "\n";
  zt::write_file(dir.path() + "/big.pc", big);
  zt::write_file(dir.path() + "/empty.pc", "");
  struct Case {
    std::string name;
    bool readable;
    std::string expected;
  } cases[] = {
      {dir.path() + "/big.pc", true, big},
      {dir.path() + "/empty.pc", true, ""},
      // a file whose reported length is 0 is read to its end all the same
      {"/proc/version", true, zt::read_file("/proc/version")},
      {dir.path() + "/missing.pc", false, ""},
      {dir.path(), false, ""},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.name);
    SourceReader t;
    ASSERT_EQ(open_source_file(tc.name, &t), tc.readable);
    if (tc.readable) {
      while (t.read_more()) {
      }
      EXPECT_FALSE(t.failed());
      EXPECT_FALSE(tc.expected.empty() && tc.name.find("/proc/") == 0);
      EXPECT_EQ(std::string(t.at(0), t.end()), tc.expected);
    }
  }
}

// The copy reads a file piece by piece and lets go of what it has passed:
// lines are found across the pieces, and what is kept after a drop is the
// file's text from there on.
TEST(SourceFile, LinesAcrossPiecesAndDroppedText) {
  zt::TempDir dir;
  std::string big;
  for (int i = 0; i < 40000; i++) big += "line " + std::to_string(i) + "\n";
  zt::write_file(dir.path() + "/big.pc", big);
  SourceReader t;
  ASSERT_TRUE(open_source_file(dir.path() + "/big.pc", &t));
  size_t at = 0, lines = 0;
  for (size_t nl; (nl = t.find_newline(at)) != SIZE_MAX; at = nl + 1) {
    EXPECT_EQ(std::string(t.at(at), nl - at), "line " + std::to_string(lines)) << at;
    lines++;
    t.drop_before(at);
  }
  EXPECT_EQ(lines, 40000u);
  EXPECT_EQ(t.end(), big.size());
  EXPECT_TRUE(t.at_end());
  EXPECT_FALSE(t.failed());
}

}  // namespace
