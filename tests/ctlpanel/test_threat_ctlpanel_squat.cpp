// Threat: another local account squats the control panel's single-instance
// socket name so that every start of the panel believes one is running and
// ends silently. The socket lives in a directory only its user can write;
// a directory that is not that is never used.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <filesystem>
#include <string>

#include "ctl_single_instance.h"
#include "ctl_test_app.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const std::string &path) {
  struct stat st{};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

struct PanelSquat : ::testing::Test {
  zt::TempDir runtime, tmp;
  std::string own_dir = tmp / ("zulmar-ctlpanel-" + std::to_string(geteuid()));
  void SetUp() override {
    ctl_test::app();
    chmod(runtime.path().c_str(), 0700);
  }
};

// Where the socket goes: the runtime directory when it is the user's and
// private, else a 0700 directory of the user's own in the temporary
// directory; never a place another account could have made or can write.
TEST_F(PanelSquat, TheSocketLivesWhereOnlyItsUserWrites) {
  struct Case {
    const char *name;
    bool runtime_set;
    mode_t runtime_mode;
    int squat;  // 0 none, 1 the directory open to all, 2 a symbolic link to elsewhere
    std::string want_dir;
  } cases[] = {
      {"private runtime directory", true, 0700, 0, runtime.path()},
      {"no runtime directory", false, 0, 0, own_dir},
      {"runtime directory others may write", true, 0777, 0, own_dir},
      {"temporary directory squatted open", false, 0, 1, ""},
      {"temporary directory squatted by a link", false, 0, 2, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(own_dir);
    chmod(runtime.path().c_str(), c.runtime_set ? c.runtime_mode : 0700);
    zt::ScopedEnv xdg{"XDG_RUNTIME_DIR", c.runtime_set ? std::optional<std::string>(runtime.path()) : std::nullopt};
    zt::ScopedEnv tmpdir{"TMPDIR", tmp.path()};
    std::string elsewhere = tmp / "elsewhere";
    fs::create_directories(elsewhere);
    if (c.squat == 1) {
      fs::create_directories(own_dir);
      chmod(own_dir.c_str(), 0777);
    } else if (c.squat == 2) {
      fs::create_directory_symlink(elsewhere, own_dir);
    }
    std::string path = ctl_InstanceSocketPath("/srv/zulmar").toStdString();
    if (c.want_dir.empty()) {
      EXPECT_EQ(path, "");
    } else {
      EXPECT_EQ(fs::path(path).parent_path().string(), c.want_dir);
      EXPECT_EQ(mode_of(c.want_dir) & 022, 0u);
    }
    if (c.want_dir == own_dir) {
      EXPECT_EQ(mode_of(own_dir), 0700u);
    }
    EXPECT_NE(ctl_InstanceSocketPath("/srv/other").toStdString(), path.empty() ? "x" : path) << "one per home";
  }
  chmod(runtime.path().c_str(), 0700);
}

// A squatter listening on the old shared name, or on the socket's name in
// a directory the panel does not use, cannot make a start end: the first
// panel listens, and only a second start of the same user reaches it.
TEST_F(PanelSquat, ASquatterNeverSilencesThePanel) {
  zt::ScopedEnv xdg{"XDG_RUNTIME_DIR", std::nullopt};
  zt::ScopedEnv tmpdir{"TMPDIR", tmp.path()};
  QByteArray home = "/srv/zulmar";
  QString path = ctl_InstanceSocketPath(home);
  ASSERT_FALSE(path.isEmpty());
  QLocalServer squatter;
  std::string shared = tmp / ("zulmar-ctlpanel-" + std::to_string(getuid()) + "-" +
                              fs::path(path.toStdString()).filename().string().substr(16));
  ASSERT_TRUE(squatter.listen(QString::fromStdString(shared))) << shared;
  EXPECT_FALSE(ctl_ForwardToRunningPanel(path)) << "nothing of the panel's runs yet";
  QLocalServer panel;
  ASSERT_TRUE(ctl_ListenAsPanel(&panel, path));
  EXPECT_EQ(mode_of(path.toStdString()) & 077, 0u);
  EXPECT_TRUE(ctl_ForwardToRunningPanel(path));
  EXPECT_TRUE(ctl_test::pump_until([&] { return panel.hasPendingConnections(); }, 10));
}

}  // namespace
