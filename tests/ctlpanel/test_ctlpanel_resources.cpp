// The resource files: the language's own file first, the "us" file when the
// language has none, and a clear failure when neither is there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>

#include "ctl_resources.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// Checks which resource file a language code selects in directories holding only a "us" file, only
// a "de" file or neither, then string lookup by number and the code derived from the environment.
TEST(CtlResources, LanguageFileThenUsFileThenFailure) {
  zt::TempDir dir, empty, other;
  std::string us = zt::bin_dir() + "/ctlresus.rcc";
  ASSERT_TRUE(fs::exists(us)) << us;
  fs::copy_file(us, dir / "ctlresus.rcc");
  // The same bytes under the German name, so only the reported path shows which file was chosen.
  fs::copy_file(us, other / "ctlresde.rcc");
  struct Case {
    const char *what;
    std::string dir, language;
    CtlResourceStatus status;
    std::string loaded;
  };
  const Case cases[] = {
      {"language without a file of its own", dir.path(), "de", CtlResourceStatus::ok, dir / "ctlresus.rcc"},
      {"the us file in upper case", dir.path(), "US", CtlResourceStatus::ok, dir / "ctlresus.rcc"},
      {"the language's own file", other.path(), "de", CtlResourceStatus::ok, other / "ctlresde.rcc"},
      {"us asked and missing: no second try", other.path(), "us", CtlResourceStatus::missing, ""},
      {"nothing there", empty.path(), "de", CtlResourceStatus::missing, ""},
  };
  for (const Case &c : cases) {
    // Fresh for each case, so a missing file must leave it empty rather than show the previous
    // case's path.
    QString loaded;
    EXPECT_EQ(ctl_LoadResources(QString::fromStdString(c.dir), c.language, &loaded), c.status) << c.what;
    EXPECT_EQ(loaded.toStdString(), c.loaded) << c.what;
  }
  // Runs after two failed loads, so the strings loaded earlier must still resolve.
  EXPECT_EQ(ctl_String(125).toStdString(), "The installation has ended.");
  // A number without a text comes back as "#" and the number.
  EXPECT_EQ(ctl_String(9999).toStdString(), "#9999");
}

TEST(CtlResources, LanguageComesFromTheEnvironment) {
  // The territory decides, in lower case: en_US.UTF-8 gives "us", not "en".
  zt::ScopedEnv lang("ZULMAR_LANG", std::string("en_US.UTF-8"));
  EXPECT_EQ(ctl_GetLanguage(), "us");
}

}  // namespace
