// The installation's places: what makes a tree an installation or a build tree,
// the service's settings file (its values, its fallbacks, the files it refuses),
// the service's settings for a home, and the advice about a missing home.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "install_places.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// A tree laid out as an installation: PREFIX/bin and PREFIX/share/zulmar/messages.
struct Tree {
  zt::TempDir dir;
  std::string prefix = dir / "prefix";
  Tree() {
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/share/zulmar/messages");
  }
  std::string settings() const { return prefix + "/etc/default/zulmaragent"; }
  OsInstallPlaces places() const { return os_InstallPlacesOf(prefix + "/bin"); }
};

TEST(InstallPlaces, TellsAnInstallationFromABuildTreeAndFromNeither) {
  Tree t;
  OsInstallPlaces p = t.places();
  EXPECT_TRUE(p.installed);
  EXPECT_FALSE(p.build_tree);
  EXPECT_EQ(p.prefix, t.prefix);
  EXPECT_EQ(p.data, t.prefix + "/share/zulmar");
  EXPECT_EQ(p.settings, t.settings());

  // A build tree has the same share/zulmar (links) and its CMakeCache.txt: no installation.
  zt::write_file(t.prefix + "/CMakeCache.txt", "");
  p = t.places();
  EXPECT_TRUE(p.build_tree);
  EXPECT_FALSE(p.installed);
  EXPECT_EQ(p.data, t.prefix + "/share/zulmar");
  EXPECT_TRUE(p.home.empty() && p.key_file.empty() && p.settings.empty());

  // A program outside a bin/, or beside no catalogues, is in neither.
  EXPECT_TRUE(os_InstallPlacesOf(t.prefix + "/share").prefix.empty());
  zt::TempDir bare;
  fs::create_directories(bare / "bin");
  p = os_InstallPlacesOf(bare / "bin");
  EXPECT_FALSE(p.installed || p.build_tree);
  EXPECT_TRUE(p.data.empty());
}

// The settings file as systemd's EnvironmentFile reads it; what it lacks comes
// from the prefix, the same places the install rules write into it.
TEST(InstallPlaces, TheSettingsFileNamesTheHomeTheKeyAndTheIpcDirectory) {
  struct Case {
    const char *what;
    std::string text;
    std::string home, key, ipc;
    bool problem;
  };
  Tree t;
  const std::string P = t.prefix;
  const Case cases[] = {
      {"no file", "", P + "/var/lib/zulmar", P + "/etc/zulmar/queue.key", "", false},
      {"every value, quoted and commented",
       "# the service\nZULMAR_HOME=/srv/zul/\n; a comment\n  ZULMAR_KEY_FILE = \"/srv/key\"\n"
       "ZULMAR_IPC_DIR='/run/z'\nOTHER=/x\n",
       "/srv/zul", "/srv/key", "/run/z", false},
      {"a relative path is refused, the rest used",
       "ZULMAR_HOME=srv/zul\nZULMAR_KEY_FILE=/srv/key\n", P + "/var/lib/zulmar", "/srv/key", "",
       true},
  };
  for (const Case &c : cases) {
    fs::remove(t.settings());
    if (c.what != std::string("no file")) zt::write_file(t.settings(), c.text);
    OsInstallPlaces p = t.places();
    EXPECT_EQ(p.home, c.home) << c.what;
    EXPECT_EQ(p.key_file, c.key) << c.what;
    EXPECT_EQ(p.ipc_dir, c.ipc) << c.what;
    EXPECT_EQ(!p.settings_problem.empty(), c.problem) << c.what << ": " << p.settings_problem;
  }
}

// The file decides which home root's programs serve: one that another account
// may write, or a link, is not read.
TEST(InstallPlaces, ASettingsFileOthersMayWriteIsNotRead) {
  Tree t;
  zt::write_file(t.settings(), "ZULMAR_HOME=/srv/elsewhere\n");
  ASSERT_EQ(chmod(t.settings().c_str(), 0664), 0);
  OsInstallPlaces p = t.places();
  EXPECT_EQ(p.home, t.prefix + "/var/lib/zulmar");
  EXPECT_NE(p.settings_problem.find(t.settings()), std::string::npos) << p.settings_problem;

  zt::write_file(t.prefix + "/elsewhere", "ZULMAR_HOME=/srv/elsewhere\n");
  fs::remove(t.settings());
  fs::create_symlink(t.prefix + "/elsewhere", t.settings());
  p = t.places();
  EXPECT_EQ(p.home, t.prefix + "/var/lib/zulmar");
  EXPECT_FALSE(p.settings_problem.empty());
}

// The service's key and ipc directory go with its home however the home is spelt,
// and with no other home.
TEST(InstallPlaces, TheServiceSettingsGoWithItsHomeOnly) {
  Tree t;
  zt::TempDir homes;
  fs::create_directories(homes / "service");
  fs::create_directories(homes / "other");
  fs::create_directory_symlink(homes / "service", homes / "link");
  zt::write_file(t.settings(), "ZULMAR_HOME=" + (homes / "service") +
                                   "\nZULMAR_KEY_FILE=/k\nZULMAR_IPC_DIR=/i\n");
  OsInstallPlaces p = t.places();
  for (const std::string &spelling : {homes / "service", homes / "link", homes / "service/"}) {
    OsServiceSettings s = os_ServiceSettingsFor(spelling, p);
    EXPECT_EQ(s.key_file, "/k") << spelling;
    EXPECT_EQ(s.ipc_dir, "/i") << spelling;
  }
  for (const std::string &other : {homes / "other", homes / "missing", std::string()}) {
    OsServiceSettings s = os_ServiceSettingsFor(other, p);
    EXPECT_TRUE(s.key_file.empty() && s.ipc_dir.empty()) << other;
  }
  zt::write_file(t.prefix + "/CMakeCache.txt", "");
  EXPECT_TRUE(os_ServiceSettingsFor(homes / "service", t.places()).key_file.empty())
      << "a build tree has no service";
}

// This test program is no installation: ZULMAR_HOME stays unset, and the advice
// names zulmkhome and ZULMAR_HOME. Each command it gives reads whole, the
// directory right after the program (the build tree's form, which also names
// the source tree's script, is the agent's test's).
TEST(InstallPlaces, OutsideAnInstallationTheHomeStaysUnsetAndTheAdviceNamesZulmkhome) {
  zt::ScopedEnv home("ZULMAR_HOME", std::nullopt);
  EXPECT_FALSE(os_UseInstalledHome());
  EXPECT_EQ(std::getenv("ZULMAR_HOME"), nullptr);
  EXPECT_FALSE(os_HomeFromInstall());
  ASSERT_FALSE(os_InstallPlaces().build_tree) << "tests-bin is no program directory of a build";
  const struct {
    std::string home, advice;
  } cases[] = {
      {"", "ZULMAR_HOME is not set: lay out a home with zulmkhome DIR and set ZULMAR_HOME=DIR"},
      {"/srv/nohome",
       "/srv/nohome is not an agent's home (it has no network/agent): lay it out with zulmkhome "
       "/srv/nohome, or set ZULMAR_HOME to the agent's home"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.advice, os_HomeAdvice(c.home)) << c.home;
}

// A relative ZULMAR_HOME is made absolute once, against the working
// directory the program starts in: a program that changes its directory, and
// every process it starts, still names the same home. An absolute one stays
// as it was spelt.
TEST(InstallPlaces, ARelativeHomeIsMadeAbsoluteAtStart) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string given, made;
  } cases[] = {
      {"home", cwd + "/home"},
      {"./a/../home/", cwd + "/./a/../home/"},
      {"/srv//home/", "/srv//home/"},
  };
  for (const Case &c : cases) {
    zt::ScopedEnv home("ZULMAR_HOME", c.given);
    EXPECT_FALSE(os_UseInstalledHome()) << c.given;
    ASSERT_NE(std::getenv("ZULMAR_HOME"), nullptr);
    EXPECT_EQ(std::string(std::getenv("ZULMAR_HOME")), c.made) << c.given;
  }
}

}  // namespace
