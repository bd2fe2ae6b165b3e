// Secret files on a real file system: the first line of a file that only
// root or the reading account can have written, and the refusals of every
// other kind of file, each with words that say what is wrong. (A file of
// another account is the threat model's: tests/agent/security.)
#include "secret_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test_env.h"

namespace {

// A file with the text and the mode.
std::string make(const zt::TempDir &dir, const std::string &name, const std::string &text,
                 mode_t mode) {
  std::string path = dir / name;
  zt::write_file(path, text);
  chmod(path.c_str(), mode);
  return path;
}

TEST(SecretFile, FirstLineOfAnOwnFileOthersCannotWrite) {
  zt::TempDir dir;
  struct Case {
    const char *what, *text;
    mode_t mode;
    size_t max;
    const char *line;
  } cases[] = {
      {"private", "quill\nsecond line\n", 0600, 64, "quill"},
      {"line end of another system", "quill\r\n", 0600, 64, "quill"},
      {"readable by others: the caller judges", "quill\n", 0644, 64, "quill"},
      {"longer than asked for", "0123456789abcdef\n", 0400, 8, "01234567"},
      {"empty", "", 0600, 64, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OsSecretFile f;
    ASSERT_EQ(OsSecretResult::kOk,
              os_ReadSecretFile(make(dir, "s", c.text, c.mode).c_str(), c.max, &f));
    EXPECT_EQ(c.line, f.line);
    EXPECT_EQ(c.mode, f.mode);
    EXPECT_EQ(geteuid(), f.uid);
  }
}

// A file someone else could have written, a link, or what is no file at all
// is refused before anything of it is read, with the reason in words.
TEST(SecretFile, FilesOthersCouldHaveWrittenAreRefusedWithTheReason) {
  zt::TempDir dir;
  std::string good = make(dir, "good", "quill\n", 0600);
  std::string link = dir / "link";
  ASSERT_EQ(0, symlink(good.c_str(), link.c_str()));
  std::string fifo = dir / "fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  struct Case {
    const char *what;
    std::string path;
    OsSecretResult rc;
    const char *words;
  } cases[] = {
      {"missing", dir / "absent", OsSecretResult::kOpen, "No such file or directory"},
      {"no name", "", OsSecretResult::kOpen, "No such file or directory"},
      {"a symbolic link to a good file", link, OsSecretResult::kLink, "it is a symbolic link"},
      {"a directory", dir.path(), OsSecretResult::kNotRegular, "it is not a regular file"},
      {"a fifo (never waited on)", fifo, OsSecretResult::kNotRegular, "it is not a regular file"},
      {"group may write", make(dir, "g", "quill\n", 0620), OsSecretResult::kWritable,
       "other accounts may write it (mode 0620)"},
      {"anyone may write", make(dir, "o", "quill\n", 0666), OsSecretResult::kWritable,
       "other accounts may write it (mode 0666)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OsSecretFile f;
    EXPECT_EQ(c.rc, os_ReadSecretFile(c.path.c_str(), 64, &f));
    EXPECT_EQ("", f.line);
    EXPECT_EQ(c.words, os_SecretFileProblem(c.rc, f));
  }
}

// The directories on the way to a secret file, and on the way of every
// symbolic link met there, are checked as the file is: a directory others
// may write (sticky or not) is refused by name; links and relative names
// that lead through good directories only are followed.
TEST(SecretFile, EveryDirectoryOnTheWayIsChecked) {
  zt::TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir / "keys").c_str(), 0700));
  std::string good = make(dir, "keys/key", "quill\n", 0600);
  ASSERT_EQ(0, symlink("keys", (dir / "via").c_str()));
  ASSERT_EQ(0, mkdir((dir / "open").c_str(), 0700));
  ASSERT_EQ(0, chmod((dir / "open").c_str(), 01777));
  ASSERT_EQ(0, mkdir((dir / "open/mine").c_str(), 0700));
  make(dir, "open/mine/key", "quill\n", 0600);
  ASSERT_EQ(0, symlink((dir / "open/mine").c_str(), (dir / "keys/to-open").c_str()));
  ASSERT_EQ(0, mkdir((dir / "group").c_str(), 0770));
  ASSERT_EQ(0, chmod((dir / "group").c_str(), 0770));
  make(dir, "group/key", "quill\n", 0600);
  struct Case {
    const char *what;
    std::string path;
    OsSecretResult rc;
    std::string words;
  } cases[] = {
      {"good directories", good, OsSecretResult::kOk, ""},
      {"a link to a good directory", dir / "via/key", OsSecretResult::kOk, ""},
      {"dot-dot through good directories", dir / "keys/../via/./key", OsSecretResult::kOk, ""},
      {"sticky, anyone may write", dir / "open/mine/key", OsSecretResult::kDirectory,
       "other accounts may write directory " + (dir / "open") + " on its way (mode 1777)"},
      {"a link into it", dir / "keys/to-open/key", OsSecretResult::kDirectory,
       "other accounts may write directory " + (dir / "open") + " on its way (mode 1777)"},
      {"its group may write", dir / "group/key", OsSecretResult::kDirectory,
       "other accounts may write directory " + (dir / "group") + " on its way (mode 0770)"},
      {"a file where a directory should be", dir / "keys/key/x", OsSecretResult::kOpen,
       "Not a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OsSecretFile f;
    EXPECT_EQ(c.rc, os_ReadSecretFile(c.path.c_str(), 64, &f));
    EXPECT_EQ(c.rc == OsSecretResult::kOk ? "quill" : "", f.line);
    EXPECT_EQ(c.words, os_SecretFileProblem(c.rc, f));
  }
  // A relative name: from the working directory, whose own way is checked too.
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir((dir / "keys").c_str()));
  OsSecretFile f;
  EXPECT_EQ(OsSecretResult::kOk, os_ReadSecretFile("key", 64, &f));
  ASSERT_EQ(0, chdir((dir / "open/mine").c_str()));
  EXPECT_EQ(OsSecretResult::kDirectory, os_ReadSecretFile("key", 64, &f));
  EXPECT_EQ(dir / "open", f.dir);
  ASSERT_EQ(0, chdir(cwd));
}

}  // namespace
