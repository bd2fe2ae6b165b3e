// The ctlpanel program itself: under Xvfb against a home made by
// scripts/mkhome with a staged package, where it captures its real window;
// and as the single instance of a user and home.
#include <signal.h>
#include <string.h>
#include <tcl.h>

#include <QDir>
#include <QImage>
#include <filesystem>
#include <optional>
#include <set>

#include "ctl_single_instance.h"
#include "ctl_tcl_owner.h"
#include "ctl_test_app.h"
#include "skip_missing.h"

namespace {

namespace fs = std::filesystem;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl_test::app();
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home.path(), "--port", std::to_string(zt::loopback_port_pair())},
                 {}, scratch.path());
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

// Each page of the panel under Xvfb beside a running agent, saved as the
// screen shows it into the build tree (screenshots/ctlpanel-<page>.png) for
// whoever looks at a run's results; and the box a panel without a home shows.
TEST_F(Program, ShowsEachPageUnderXvfb) {
  if (!fs::exists("/usr/bin/xvfb-run"))
    ZT_SKIP_MISSING() << "xvfb-run is not installed (scripts/setup installs it)";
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
  auto agent_env = env();
  agent_env.insert({{"XKP_ADMIN", ""}, {"NOTIFY_SOCKET", ""}, {"ZULMAR_MESSAGES", ""}});
  zt::Child agent({zt::bin_dir() + "/zulmaragent"}, agent_env, scratch.path());
  ASSERT_TRUE(zt::eventually(60, [&] { return fs::exists(home / "network/agent/TOLVEX.ver"); })) << agent.err();
  const std::string shots = zt::bin_dir() + "/../screenshots";
  fs::create_directories(shots);
  struct Page {
    const char *name;
    bool with_home;
    int exit_code;
  };
  const Page pages[] = {{"packages", true, 0}, {"agent", true, 0}, {"nohome", false, 1}};
  for (const Page &p : pages) {
    std::string shot = shots + "/ctlpanel-" + p.name + ".png";
    fs::remove(shot);
    auto e = env();
    e["QT_QPA_PLATFORM"] = "xcb";
    if (!p.with_home) e["ZULMAR_HOME"] = "";
    std::vector<std::string> argv{"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1024x768x24", panel()};
    if (p.with_home) argv.insert(argv.end(), {"--page", p.name});
    argv.insert(argv.end(), {"--screenshot", shot});
    zt::Child c(argv, e, scratch.path());
    ASSERT_EQ(zt::run_to_end(c, 120), p.exit_code) << p.name << ": " << c.err();
    QImage img(QString::fromStdString(shot));
    ASSERT_FALSE(img.isNull()) << p.name;
    EXPECT_GE(img.width(), p.with_home ? 400 : 200) << p.name;
    EXPECT_GE(img.height(), p.with_home ? 200 : 60) << p.name;
    std::set<QRgb> colours;
    for (int y = 0; y < img.height(); y += 2)
      for (int x = 0; x < img.width(); x += 2) colours.insert(img.pixel(x, y));
    EXPECT_GE(colours.size(), 3u) << p.name << ": blank window";
    if (!p.with_home) {
      EXPECT_NE(c.err().find("ZULMAR_HOME is not set"), std::string::npos) << c.err();
    }
  }
  agent.signal(SIGTERM);
  EXPECT_TRUE(agent.wait(60));
}

// Without a usable home the panel says what to set, in a box and on standard
// error, and ends with status 1, even while another home-less panel still shows
// its box (a start without a home is no instance to hand over to).
TEST_F(Program, WithoutAHomeItSaysSoAndFails) {
  zt::TempDir not_a_home;
  auto waiting_env = env();
  waiting_env["ZULMAR_HOME"] = "";
  waiting_env["QT_QPA_PLATFORM"] = "offscreen";
  zt::Child waiting({panel()}, waiting_env, scratch.path());
  ASSERT_TRUE(zt::eventually(60, [&] { return waiting.err().find("ZULMAR_HOME is not set") != std::string::npos; }))
      << waiting.err();
  struct Case {
    const char *what;
    std::string home;
    const char *says;
  } cases[] = {{"unset", "", "ZULMAR_HOME is not set"},
               {"not a home", not_a_home.path(), "which is not an agent's home"}};
  for (const Case &c : cases) {
    auto e = env();
    e["ZULMAR_HOME"] = c.home;
    e["QT_QPA_PLATFORM"] = "offscreen";
    zt::Child panel_run({panel(), "--screenshot", scratch / "box.png"}, e, scratch.path());
    EXPECT_EQ(zt::run_to_end(panel_run, 60), 1) << c.what << ": " << panel_run.err();
    EXPECT_NE(panel_run.err().find(c.says), std::string::npos) << c.what << ": " << panel_run.err();
    EXPECT_EQ(panel_run.err().find("getPackageInfo"), std::string::npos) << c.what;
  }
  waiting.signal(SIGTERM);
  EXPECT_TRUE(waiting.wait(30));
}

// Without a display the panel says it needs one and how to give it, and
// ends with status 1, not by Qt's abort: with none named, with a display
// nothing serves, and with the X11 platform chosen but no display.
TEST_F(Program, WithoutADisplayItSaysSoAndFails) {
  // A display number no X server of this machine serves.
  int free_display = 900;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(free_display)) ||
         fs::exists("/tmp/.X" + std::to_string(free_display) + "-lock"))
    free_display++;
  const std::string absent = ":" + std::to_string(free_display);
  struct Case {
    const char *what;
    std::string display, platform;
    std::string says;
  } cases[] = {
      {"none named", "", "",
       "ctlpanel: needs a display, and neither DISPLAY nor WAYLAND_DISPLAY names one"},
      {"nothing serves it", absent, "",
       "ctlpanel: needs a display and cannot open DISPLAY=" + absent},
      {"X11 chosen, none named", "", "xcb",
       "ctlpanel: needs a display and cannot open the one it was given"},
  };
  for (const Case &c : cases) {
    auto e = env();
    e.insert({{"DISPLAY", c.display},
              {"WAYLAND_DISPLAY", ""},
              {"XDG_SESSION_TYPE", ""},
              {"QT_QPA_PLATFORM", c.platform}});
    zt::Child run({panel(), "--page", "agent"}, e, scratch.path());
    ASSERT_TRUE(run.wait(60)) << c.what;
    EXPECT_EQ(run.term_signal(), 0) << c.what << ": " << run.err();
    EXPECT_EQ(run.exit_code(), 1) << c.what << ": " << run.err();
    EXPECT_NE(run.err().find(c.says + ": start it in a desktop session, under xvfb-run, or with "
                                      "QT_QPA_PLATFORM=offscreen"),
              std::string::npos)
        << c.what << ": " << run.err();
  }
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
  zt::Child mk({zt::source_dir() + "/scripts/mkhome", other.path(), "--port", std::to_string(zt::loopback_port_pair())},
               {}, scratch.path());
  ASSERT_EQ(zt::run_to_end(mk), 0) << mk.err();
  auto e2 = e;
  e2["ZULMAR_HOME"] = other.path();
  e2["ZULMAR_CONFIG_DIR"] = other / "config";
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

// True while process pid runs (a zombie has ended).
bool running(pid_t pid) {
  std::string stat = zt::read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A panel told to end by a signal ends as when its window is closed: its
// event loop ends (exit status 0, not death by the signal) and the agent it
// started as its child is stopped with it, not left running under init.
TEST_F(Program, ASignalEndsThePanelAndTheAgentItStarted) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    auto e = env();
    e["QT_QPA_PLATFORM"] = "offscreen";
    zt::Child panel_alone({panel()}, e, scratch.path());
    ASSERT_TRUE(zt::eventually(60, [&] { return fs::exists(instance_socket(home.path())); }))
        << panel_alone.err();
    panel_alone.signal(sig);
    ASSERT_TRUE(panel_alone.wait(60));
    EXPECT_EQ(panel_alone.term_signal(), 0);
    EXPECT_EQ(panel_alone.exit_code(), 0) << panel_alone.err();

    e.insert({{"XKP_ADMIN", ""}, {"NOTIFY_SOCKET", ""}, {"ZULMAR_MESSAGES", ""}});
    zt::Child with_agent({CTL_PANEL_WITH_AGENT, zt::bin_dir()}, e, scratch.path());
    ASSERT_TRUE(zt::eventually(60, [&] {
      return with_agent.out().find('\n') != std::string::npos;
    })) << with_agent.err();
    ASSERT_EQ(with_agent.out().rfind("agent ", 0), 0u) << with_agent.out() << with_agent.err();
    const pid_t agent = std::stoi(with_agent.out().substr(6));
    ASSERT_TRUE(zt::eventually(60, [&] { return fs::exists(home / "network/agent/TOLVEX.ver"); }))
        << with_agent.err();
    ASSERT_TRUE(running(agent));
    with_agent.signal(sig);
    ASSERT_TRUE(with_agent.wait(60));
    EXPECT_EQ(with_agent.exit_code(), 0) << with_agent.err();
    EXPECT_FALSE(running(agent)) << "the agent outlived the panel that started it";
    if (running(agent)) kill(agent, SIGTERM);
    ASSERT_TRUE(zt::eventually(60, [&] { return !running(agent); }));
    fs::remove(home / "network/agent/TOLVEX.ver");
  }
}

}  // namespace
