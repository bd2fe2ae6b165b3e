// File names from descriptions and the file operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <cstring>
#include <unistd.h>

#include "test_env.h"
#include "wlnt.h"

namespace {

// Builds file names from descriptions, then runs the file calls on real files in a temporary
// directory. The name tests fix the environment through scoped variables, so each result follows
// from the description and those values. The file tests are sequences: every step works on what
// the last one left on disk or in the handle, from create through line and raw reads to rename and
// delete, so the order matters. Failures are judged by return code and, where an nlerr is passed,
// by text that must contain the path or variable concerned.
TEST(FileNames, BuildsFromTheDescription) {
  zt::ScopedEnv home("ZULMAR_HOME", std::string("/opt/zulmar/"));
  zt::ScopedEnv admin("XKP_ADMIN", std::string("/etc/zulmar"));
  // An empty variable must act like an unset one: both fall back to ZULMAR_HOME plus the
  // lower-cased directory names, so NETWORK becomes network.
  zt::ScopedEnv empty("ZT_EMPTY_DIR_VAR", std::string(""));
  struct Case {
    nlfndesc fd;
    const char *path;
  } cases[] = {
      {{"XKP_ADMIN", {"NETWORK", "admin"}, nullptr, "snmp", "zul"}, "/etc/zulmar/snmp.zul"},
      {{"ZT_UNSET_DIR_VAR", {"NETWORK", "admin"}, nullptr, "xkpnames", "zul"},
       "/opt/zulmar/network/admin/xkpnames.zul"},
      {{"ZT_EMPTY_DIR_VAR", {"network", "admin"}, nullptr, "intchg", "zul"},
       "/opt/zulmar/network/admin/intchg.zul"},
      {{nullptr, {"network"}, "agent", "jstat3", "q"}, "/opt/zulmar/network/agent/jstat3.q"},
      {{nullptr, {"network"}, "agent/site1", "17", "q"}, "/opt/zulmar/network/agent/site1/17.q"},
      {{"XKP_ADMIN", {"network"}, "sub", "f", nullptr}, "/etc/zulmar/sub/f"},
      {{"XKP_ADMIN", {"network"}, "/var/tmp/", "f", ""}, "/var/tmp/f"},
  };
  // The rows also fix the joining rules: a relative subdirectory is added to the base, an absolute
  // one replaces it, and a null or empty extension adds no dot.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    char buf[128];
    size_t len = 0;
    ASSERT_EQ(0, nlfncons(nullptr, &c.fd, buf, sizeof buf, &len));
    EXPECT_STREQ(c.path, buf);
    EXPECT_EQ(std::strlen(c.path), len);
    // A buffer one byte short of the NUL fails.
    nlerr er;
    // The length excludes the NUL, so passing it as the size is one byte short: "/var/tmp/f" needs
    // 11 bytes and gets 10.
    EXPECT_EQ(NLE_FNLONG, nlfncons(&er, &c.fd, buf, len, &len));
    EXPECT_NE(std::string::npos, er.text.find(c.path)) << er.text;
  }
}

TEST(FileNames, NeedsAHomeOnlyWhenNothingElseNamesTheDirectory) {
  zt::ScopedEnv home("ZULMAR_HOME", std::nullopt);
  zt::ScopedEnv admin("XKP_ADMIN", std::nullopt);
  nlfndesc fd{"XKP_ADMIN", {"network", "admin"}, nullptr, "snmp", "zul"};
  char buf[128];
  nlerr er;
  EXPECT_EQ(NLE_NOHOME, nlfncons(&er, &fd, buf, sizeof buf, nullptr));
  EXPECT_NE(std::string::npos, er.text.find("ZULMAR_HOME")) << er.text;
  // An absolute directory needs no base, so the missing home does no harm here.
  nlfndesc abs{nullptr, {"network"}, "/srv", "x", "y"};
  EXPECT_EQ(0, nlfncons(nullptr, &abs, buf, sizeof buf, nullptr));
  EXPECT_STREQ("/srv/x.y", buf);
  nlfndesc noname{nullptr, {"network"}, "/srv", nullptr, "y"};
  EXPECT_EQ(NLE_BADDESC, nlfncons(nullptr, &noname, buf, sizeof buf, nullptr));
  EXPECT_EQ(NLE_NOHOME, snlfnhdir(nullptr, buf, sizeof buf, nullptr));
}

TEST(Files, WriteReadLinesRenameDelete) {
  zt::TempDir dir;
  std::string a = dir / "a.txt", b = dir / "b.txt";
  nlfhdl *h = nullptr;
  ASSERT_EQ(0, snlfohd(nullptr, a.c_str(), NLF_READ | NLF_WRITE | NLF_CREATE, &h));
  const char text[] = "first line\nsecond, a longer line\nlast";
  size_t put = 0;
  ASSERT_EQ(0, snlfwrt(nullptr, h, text, sizeof text - 1, &put));
  EXPECT_EQ(sizeof text - 1, put);
  // Printing continues after the 38 or so bytes just written, which completes the unfinished
  // "last" line before adding another.
  EXPECT_EQ(0, snlfprt(h, "\n%d more\n", 3));
  EXPECT_EQ(0, snlfchd(nullptr, h));
  struct stat st;
  ASSERT_EQ(0, stat(a.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  nlfhold r;
  {
    nlfhdl *raw = nullptr;
    ASSERT_EQ(0, snlfohd(nullptr, a.c_str(), NLF_READ, &raw));
    r.reset(raw);
  }
  // Twelve bytes hold 11 characters and the NUL. "first line\n" fits exactly, while the
  // 22-character second line takes two calls of 11 each.
  char line[12];
  size_t got = 0;
  ASSERT_EQ(0, snlfglh(nullptr, r.get(), line, sizeof line, &got));
  EXPECT_STREQ("first line\n", line);
  ASSERT_EQ(0, snlfglh(nullptr, r.get(), line, sizeof line, &got));
  EXPECT_STREQ("second, a l", line);  // the rest stays for the next call
  ASSERT_EQ(0, snlfglh(nullptr, r.get(), line, sizeof line, &got));
  EXPECT_STREQ("onger line\n", line);
  // Raw reads continue where the line reader stopped.
  char rest[64];
  ASSERT_EQ(0, snlfrd(nullptr, r.get(), rest, sizeof rest, &got));
  EXPECT_EQ("last\n3 more\n", std::string(rest, got));
  // End of file is reported only by a read that finds nothing; the short read before it succeeded.
  EXPECT_EQ(NLE_FEOF, snlfrd(nullptr, r.get(), rest, sizeof rest, &got));
  EXPECT_EQ(NLE_FEOF, snlfglh(nullptr, r.get(), line, sizeof line, &got));
  r.reset();

  int64_t t1 = 0;
  EXPECT_EQ(0, snlflch(nullptr, a.c_str(), &t1));
  EXPECT_GT(t1, 0);
  EXPECT_EQ(0, snlfacc(nullptr, a.c_str(), NLF_READ | NLF_WRITE));
  EXPECT_EQ(0, snlfrnm(nullptr, a.c_str(), b.c_str()));
  nlerr er;
  // Mode 0 asks only whether the file exists, and a missing one gives NLE_FACCESS here, not
  // NLE_NOFILE as in the other calls.
  EXPECT_EQ(NLE_FACCESS, snlfacc(&er, a.c_str(), 0));
  EXPECT_EQ(NLE_NOFILE, snlflch(nullptr, a.c_str(), &t1));
  EXPECT_EQ(NLE_NOFILE, snlfohd(&er, a.c_str(), NLF_READ, &h));
  // The variable still held the handle closed earlier, so this shows that a failed open resets it
  // to null.
  EXPECT_EQ(nullptr, h);
  EXPECT_NE(std::string::npos, er.text.find(a)) << er.text;
  EXPECT_EQ(0, snlfdel(nullptr, b.c_str()));
  EXPECT_EQ(NLE_NOFILE, snlfdel(nullptr, b.c_str()));
}

TEST(Files, ExclusiveCreateAndNoFollow) {
  zt::TempDir dir;
  std::string a = dir / "a", link = dir / "link";
  nlfhdl *h = nullptr;
  // NLF_EXCL creates the file without NLF_CREATE, which is why the same call fails the second
  // time.
  ASSERT_EQ(0, snlfohd(nullptr, a.c_str(), NLF_WRITE | NLF_EXCL, &h));
  snlfchd(nullptr, h);
  EXPECT_EQ(NLE_FOPEN, snlfohd(nullptr, a.c_str(), NLF_WRITE | NLF_EXCL, &h));
  ASSERT_EQ(0, symlink(a.c_str(), link.c_str()));
  EXPECT_EQ(NLE_FOPEN, snlfohd(nullptr, link.c_str(), NLF_READ | NLF_NOFOLLOW, &h));
  ASSERT_EQ(0, snlfohd(nullptr, link.c_str(), NLF_READ, &h));
  snlfchd(nullptr, h);
}

}  // namespace
