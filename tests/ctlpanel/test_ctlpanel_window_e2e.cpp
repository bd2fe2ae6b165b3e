// The ctlpanel program itself: under Xvfb against a home made by
// scripts/mkhome with a staged package, where it captures its real window;
// and as the single instance of a user and home.
#include <signal.h>
#include <tcl.h>

#include <QDir>
#include <QImage>
#include <filesystem>
#include <optional>
#include <set>

#include "ctl_single_instance.h"
#include "ctl_tcl_owner.h"
#include "ctl_test_app.h"

namespace {

namespace fs = std::filesystem;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl_test::app();
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home.path()}, {}, scratch.path());
    ASSERT_EQ(zt::run_to_end(mk), 0) << mk.err();
  }
  std::map<std::string, std::string> env() const {
    return {{"ZULMAR_HOME", home.path()}, {"ZULMAR_CONFIG_DIR", home / "config"},
            {"ASAN_OPTIONS", "detect_leaks=0"}, {"XDG_RUNTIME_DIR", ""}};
  }
  // The local socket of the instance over home.
  static std::string instance_socket(const std::string &home) {
    zt::ScopedEnv xdg{"XDG_RUNTIME_DIR", std::nullopt};  // as env() starts the panel
    return ctl_InstanceSocketPath(QByteArray::fromStdString(home)).toStdString();
  }
  std::string panel() const { return zt::bin_dir() + "/ctlpanel"; }
  zt::TempDir home, scratch;
};

TEST_F(Program, ShowsItsWindowUnderXvfb) {
  if (!fs::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it)";
  {
    zt::ScopedEnv h("ZULMAR_HOME", home.path());
    CtlTclOwner fixture;
    std::optional<CtlEvalResult> got;
    QObject receiver;
    fixture.evaluate({"stagePackage", QString::fromStdString(zt::source_dir() + "/tests/fixtures/swmngr/medium"),
                      "zpkg"},
                     &receiver, [&](CtlEvalResult r) { got = r; });
    ASSERT_TRUE(ctl_test::pump_until([&] { return got.has_value(); }));
    ASSERT_EQ(got->code, TCL_OK) << got->text.toStdString();
  }
  std::string shot = scratch / "window.png";
  auto e = env();
  e["QT_QPA_PLATFORM"] = "xcb";
  zt::Child c({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1024x768x24", panel(), "--screenshot", shot}, e,
              scratch.path());
  ASSERT_EQ(zt::run_to_end(c, 120), 0) << c.err();
  QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  EXPECT_GE(img.width(), 400);
  EXPECT_GE(img.height(), 200);
  std::set<QRgb> colours;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) colours.insert(img.pixel(x, y));
  EXPECT_GE(colours.size(), 3u) << "blank window";
}

TEST_F(Program, ASecondStartLeavesTheFirstRunning) {
  auto e = env();
  e["QT_QPA_PLATFORM"] = "offscreen";
  zt::Child first({panel()}, e, scratch.path());
  ASSERT_TRUE(zt::eventually(60, [&] { return fs::exists(instance_socket(home.path())); })) << first.err();
  zt::Child second({panel()}, e, scratch.path());
  EXPECT_EQ(zt::run_to_end(second, 60), 0) << second.err();
  EXPECT_FALSE(first.wait(0)) << "the first instance ended";
  // A panel over another home is an instance of its own.
  zt::TempDir other;
  auto e2 = e;
  e2["ZULMAR_HOME"] = other.path();
  zt::Child third({panel()}, e2, scratch.path());
  EXPECT_TRUE(zt::eventually(60, [&] { return fs::exists(instance_socket(other.path())); })) << third.err();
  third.signal(SIGTERM);
  EXPECT_TRUE(third.wait(60));
  // Unknown arguments are refused before anything else.
  zt::Child fourth({panel(), "--bad-option"}, e, scratch.path());
  EXPECT_EQ(zt::run_to_end(fourth, 60), 2);
  first.signal(SIGTERM);
  EXPECT_TRUE(first.wait(60));
}

}  // namespace
