// INI files of the registry and win.ini stand-ins and the software-manager
// catalogues: names without regard to case, hand-written text kept as it
// stands, whole-file replacement with the asked permissions, and text that
// would break the format refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ini_file.h"
#include "registry_ini.h"
#include "test_env.h"

namespace {

// Checks INI text in memory and on disk, then the registry and profile lookups that read such
// files. The first two tests take an OsIniFile through parsing, formatting, saving and loading,
// including saves that must be refused. The last one points the configuration directory and the
// home at temporary directories and looks values up through osreg_GetValue and osprof_GetString.
TEST(IniFile, ParseLookUpAndWriteBack) {
  OsIniFile ini;
  osini_Parse("; comment\n# also\nloose = before any section\n[Zulmar]\n  Key One =  C:\\new path  \r\n"
              "novalue\n[zulmar]\nkey two=2\n[ Other ]\nx=\n",
              &ini);
  // [zulmar] joins the earlier [Zulmar], and the line ahead of any section makes none of its own,
  // which leaves Zulmar and Other.
  ASSERT_EQ(ini.sections.size(), 2u);
  ASSERT_NE(ini.get("ZULMAR", "KEY ONE"), nullptr);
  EXPECT_EQ(*ini.get("ZULMAR", "KEY ONE"), "C:\\new path");
  EXPECT_EQ(*ini.get("zulmar", "Key Two"), "2");
  EXPECT_EQ(*ini.get("other", "x"), "");
  // A line without an equals sign gives no key, so the result is null; x= above is a key with an
  // empty value.
  EXPECT_EQ(ini.get("zulmar", "novalue"), nullptr);
  // The first spelling of a section name is the one written. Comments and the loose line are not
  // part of the parsed data and so do not come back.
  EXPECT_EQ(osini_Format(ini), "[Zulmar]\nKey One = C:\\new path\nkey two = 2\n\n[Other]\nx = \n");

  zt::TempDir dir;
  std::string path = dir / "f.ini";
  ASSERT_EQ(osini_Save(path, ini, 0640), OsIniStatus::ok);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  OsIniFile back;
  ASSERT_EQ(osini_Load(path, &back), OsIniStatus::ok);
  EXPECT_EQ(osini_Format(back), osini_Format(ini));
  EXPECT_EQ(osini_Load(dir / "none.ini", &back), OsIniStatus::missing);
}

TEST(IniFile, TextThatWouldBreakTheFormatIsRefused) {
  zt::TempDir dir;
  std::string path = dir / "f.ini";
  zt::write_file(path, "[a]\nk = old\n");
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"a", "k", "two\nlines"}, {"a", "k=v", "x"}, {"a]b", "k", "x"}, {"a", "k\r", "x"}, {"a", " ", "x"},
  };
  for (const auto &c : cases) {
    OsIniFile ini;
    // Setting the bad text reports nothing here; the refusal is expected from osini_Save.
    ini.section(c.section).set(c.key, c.value);
    EXPECT_EQ(osini_Save(path, ini, 0600), OsIniStatus::badtext) << c.section << "/" << c.key;
  }
  // A refused save must leave the earlier file untouched, so the check has to come before anything
  // is written over it.
  EXPECT_EQ(zt::read_file(path), "[a]\nk = old\n");
}

TEST(Registry, RootsFilesAndSections) {
  zt::TempDir config, user;
  zt::ScopedEnv cfg("ZULMAR_CONFIG_DIR", config.path());
  zt::ScopedEnv home("HOME", user.path());
  zt::write_file(config / "registry.ini", "[Software/Zulmar]\nv = machine\n[HKEY_CLASSES_ROOT\\.zul]\nv = class\n");
  // The same key as in the machine file but with another value, so the answer shows which file was
  // read.
  zt::write_file(user / ".config/zulmar/registry.ini", "[Software\\Zulmar]\nv = user\n");
  zt::write_file(config / "win.ini", "[Zulmar]\nZUL_CONFIG = /etc/z.ini\n");
  struct Case {
    const char *root, *key;
    OsRegStatus status;
    const char *value;
  } cases[] = {
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\ZULMAR\\", OsRegStatus::ok, "machine"},
      {"hkey_current_user", "software/zulmar", OsRegStatus::ok, "user"},
      {"HKEY_CLASSES_ROOT", ".zul", OsRegStatus::ok, "class"},
      {"HKEY_USERS", "Software\\Zulmar", OsRegStatus::nokey, ""},
      {"HKEY_SOMEWHERE", "Software\\Zulmar", OsRegStatus::badroot, ""},
  };
  for (const auto &c : cases) {
    // Fresh for each row, so a failed lookup cannot pass or fail on the value of the row before.
    std::string v;
    EXPECT_EQ(osreg_GetValue(c.root, c.key, "V", &v), c.status) << c.root;
    EXPECT_EQ(v, c.value) << c.root;
  }
  std::string v;
  // The key exists but the value does not, which is told apart from the nokey case above.
  EXPECT_EQ(osreg_GetValue("HKEY_LOCAL_MACHINE", "Software\\Zulmar", "w", &v), OsRegStatus::novalue);
  EXPECT_TRUE(osprof_GetString("zulmar", "zul_config", &v));
  EXPECT_EQ(v, "/etc/z.ini");
  EXPECT_FALSE(osprof_GetString("zulmar", "other", &v));
}

}  // namespace
