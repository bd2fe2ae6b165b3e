// Trace and log files in directories other accounts may add files to: a
// planted symbolic link or file under the next trace's name is never written
// through or taken over; in the process's own directory an existing trace is
// appended to and a link is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_env.h"
#include "wlnt.h"

namespace fs = std::filesystem;

namespace {

struct TraceFiles : ::testing::Test {
  zt::TempDir root;
  std::string outside = root / "victim";  // a file the planted link points at
  void SetUp() override { zt::write_file(outside, "precious\n"); }
  std::string dir(mode_t mode) {
    std::string d = root / ("d" + std::to_string(mode));
    fs::create_directory(d);
    chmod(d.c_str(), mode);
    return d;
  }
};

TEST_F(TraceFiles, PlantedNamesAreNeverWrittenThrough) {
  enum Plant { NOTHING, SYMLINK, OTHERS_FILE, FIFO };
  struct Case {
    const char *what;
    mode_t dir_mode;
    Plant plant;
    bool opens;
    const char *written;  // the leaf name written, when it opens
  } cases[] = {
      {"shared, free name", 01733, NOTHING, true, "tolvexj_7.trc"},
      {"shared, planted link", 01733, SYMLINK, true, "tolvexj_7_1.trc"},
      {"shared, planted file", 01733, OTHERS_FILE, true, "tolvexj_7_1.trc"},
      {"world-writable, planted link", 0777, SYMLINK, true, "tolvexj_7_1.trc"},
      {"own, free name", 0700, NOTHING, true, "tolvexj_7.trc"},
      {"own, existing trace appended", 0700, OTHERS_FILE, true, "tolvexj_7.trc"},
      {"own, link refused", 0700, SYMLINK, false, nullptr},
      {"own, fifo refused", 0700, FIFO, false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string d = dir(c.dir_mode);
    std::string name = d + "/tolvexj_7.trc";
    if (c.plant == SYMLINK) fs::create_symlink(outside, name);
    if (c.plant == OTHERS_FILE) {
      zt::write_file(name, "planted\n");
      chmod(name.c_str(), 0644);
    }
    if (c.plant == FIFO) mkfifo(name.c_str(), 0600);

    nldtrc *t = nullptr;
    int rc = nldtopen(nullptr, name.c_str(), 4, &t);
    EXPECT_EQ(rc == 0, c.opens) << rc;
    if (t && c.written) {
      nldtr1(t, nullptr, "fn", 2, 0, "a line\n");
      EXPECT_EQ(t->path, d + "/" + c.written);
      EXPECT_NE(zt::read_file(d + "/" + c.written).find("a line"), std::string::npos);
    }
    nldtclose(t);
    EXPECT_EQ(zt::read_file(outside), "precious\n");
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    if (c.plant == SYMLINK) {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    if (c.plant == OTHERS_FILE) {
      EXPECT_EQ(st.st_mode & 07777, 0644u) << "the existing file keeps its mode";
      if (c.dir_mode != 0700) {
        EXPECT_EQ(zt::read_file(name), "planted\n");
      }
    }
    fs::remove_all(d);
  }
}

TEST_F(TraceFiles, LogInASharedDirectoryIsNeverWrittenThroughALink) {
  std::string d = dir(01733);
  std::string name = d + "/agent.log";
  fs::create_symlink(outside, name);
  nldlog *log = nullptr;
  ASSERT_EQ(nldlopen(nullptr, name.c_str(), &log), 0);
  nldlprintf(log, "logged %d\n", 1);
  EXPECT_EQ(log->path, d + "/agent_1.log");
  nldlclose(log);
  EXPECT_EQ(zt::read_file(outside), "precious\n");
  EXPECT_NE(zt::read_file(d + "/agent_1.log").find("logged 1"), std::string::npos);
}

// A trace or log file with a cap never holds more than the cap, however
// many lines are written: a line that would pass it cuts the file first and
// says so, and the newest lines are there after the cut. Two streams
// appending to one file keep it under the cap together.
TEST_F(TraceFiles, ACappedFileNeverPassesItsCap) {
  const unsigned long long cap = 8192;
  const std::string line(100, 'q');
  std::string d = dir(0700);
  nlerr er;
  nldtrc *a = nullptr, *b = nullptr;
  ASSERT_EQ(0, nldtopen(&er, (d + "/shared.trc").c_str(), NLDT_INFO, &a));
  ASSERT_EQ(0, nldtopen(&er, (d + "/shared.trc").c_str(), NLDT_INFO, &b));
  nldtcap(a, cap);
  nldtcap(b, cap);
  nldlog *log = nullptr;
  ASSERT_EQ(0, nldlopen(&er, (d + "/x.log").c_str(), &log));
  nldlcap(log, cap);
  for (int i = 0; i < 2000; i++) {
    nldtr1(i % 2 ? a : b, nullptr, "flood", NLDT_INFO, 0, "%s %d", line.c_str(), i);
    nldlprintf(log, "%s %d", line.c_str(), i);
    ASSERT_LE(fs::file_size(d + "/shared.trc"), cap) << i;
    ASSERT_LE(fs::file_size(d + "/x.log"), cap) << i;
  }
  for (const char *name : {"/shared.trc", "/x.log"}) {
    SCOPED_TRACE(name);
    std::string text = zt::read_file(d + name);
    EXPECT_NE(std::string::npos,
              text.find("nldtcap: the file reached its cap of 8192 bytes and was cut: the lines "
                        "before this one are gone\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find(line + " 1999\n")) << "the newest line is kept";
  }
  // Below the least cap the least is taken; without a cap the file grows.
  nldtcap(a, 10);
  EXPECT_EQ(NLDT_MIN_CAP, a->max_bytes);
  nldtcap(a, 0);
  for (int i = 0; i < 200; i++) nldtr1(a, nullptr, "flood", NLDT_INFO, 0, "%s", line.c_str());
  EXPECT_GT(fs::file_size(d + "/shared.trc"), cap);
  nldtclose(a);
  nldtclose(b);
  nldlclose(log);
}

}  // namespace
