// The systemd service control, driven through a stand-in systemctl program
// (this machine runs no systemd): the exact command lines, and how exit
// statuses and a missing program map to the panel's results. The foreground
// control with stand-in agents: what a child that fails leaves for the page,
// and the service's settings a child on the service's home gets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "ctl_service_control.h"
#include "test_env.h"

namespace {

class SystemdControl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Appends its arguments to calls.log and exits with the number in rc.<verb>, else 0.
    zt::write_file(program, "#!/bin/sh\n"
                            "echo \"$*\" >> '" + log + "'\n"
                            "f='" + dir.path() + "/rc.'\"$1\"\n"
                            "[ -f \"$f\" ] && exit \"$(cat \"$f\")\"\n"
                            "exit 0\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  }
  void answer(const std::string &verb, int rc) { zt::write_file(dir / ("rc." + verb), std::to_string(rc)); }
  std::string calls() { return zt::read_file(log); }

  zt::TempDir dir;
  std::string program = dir / "systemctl";
  std::string log = dir / "calls.log";
};

TEST_F(SystemdControl, DrivesTheUnitAndMapsExitStatuses) {
  CtlSystemdAgent control(program);
  EXPECT_EQ(control.Start(), CtlServiceStatus::ok);
  EXPECT_TRUE(control.Running());
  EXPECT_EQ(control.Stop(), CtlServiceStatus::ok);
  answer("is-active", 3);  // systemctl's "inactive"
  EXPECT_FALSE(control.Running());
  answer("start", 1);
  answer("stop", 5);
  EXPECT_EQ(control.Start(), CtlServiceStatus::failed);
  EXPECT_EQ(control.Stop(), CtlServiceStatus::failed);
  EXPECT_EQ(calls(),
            "start zulmaragent.service\n"
            "is-active --quiet zulmaragent.service\n"
            "stop zulmaragent.service\n"
            "is-active --quiet zulmaragent.service\n"
            "start zulmaragent.service\n"
            "stop zulmaragent.service\n");
}

TEST_F(SystemdControl, AMissingSystemctlIsUnavailableNotRunning) {
  CtlSystemdAgent control(dir / "no-such-systemctl");
  EXPECT_EQ(control.Start(), CtlServiceStatus::unavailable);
  EXPECT_EQ(control.Stop(), CtlServiceStatus::unavailable);
  EXPECT_FALSE(control.Running());
}

TEST_F(SystemdControl, TheSettingChoosesTheControl) {
  {
    zt::ScopedEnv env("ZULMAR_SERVICE_CONTROL", std::string("systemd"));
    auto control = ctl_MakeServiceControl();
    EXPECT_NE(dynamic_cast<CtlSystemdAgent *>(control.get()), nullptr);
  }
  {
    zt::ScopedEnv env("ZULMAR_SERVICE_CONTROL", std::string("foreground"));
    auto control = ctl_MakeServiceControl();
    EXPECT_NE(dynamic_cast<CtlForegroundAgent *>(control.get()), nullptr);
  }
}

// A stand-in agent: the script body as an executable file.
void write_program(const std::string &path, const std::string &body) {
  zt::write_file(path, "#!/bin/sh\n" + body);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Looks at the control's state until the child has ended (it is reaped at a look).
CtlAgentState ended_state(CtlForegroundAgent &control) {
  CtlAgentState st = control.State();
  for (int i = 0; i < 600 && st.running; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    st = control.State();
  }
  return st;
}

// The panel's standard error, caught in a file while the object lives.
class CaughtStderr {
 public:
  explicit CaughtStderr(const std::string &path) : path_(path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CaughtStderr() { restore(); }
  std::string text() {
    restore();
    return zt::read_file(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// A child that ends by itself leaves the last line it wrote to its standard
// error for the page (the reason the agent gave for not starting), and what it
// wrote still reaches the panel's own standard error.
TEST(ForegroundControl, AChildThatFailsLeavesItsLastErrorLine) {
  struct Case {
    const char *what;
    std::string body;
    std::string note, last_error, passed_on;
  };
  const Case cases[] = {
      {"two lines and a blank one",
       "echo 'zulmaragent: starting' >&2\n"
       "echo 'zulmaragent: QTS-00351: the queue key does not open user.q' >&2\necho ' ' >&2\nexit "
       "1\n",
       "exit status 1", "zulmaragent: QTS-00351: the queue key does not open user.q",
       "zulmaragent: starting\nzulmaragent: QTS-00351: the queue key does not open user.q\n \n"},
      {"a last line without its end", "printf 'first\\nno end' >&2\nexit 2\n", "exit status 2",
       "no end", "first\nno end"},
      {"nothing written", "exit 3\n", "exit status 3", "", ""},
  };
  zt::TempDir dir;
  for (const Case &c : cases) {
    write_program(dir / "agent", c.body);
    CtlForegroundAgent control(dir / "agent", dir / "home");
    CaughtStderr caught(dir / "stderr");
    ASSERT_EQ(control.Start(), CtlServiceStatus::ok) << c.what;
    CtlAgentState st = ended_state(control);
    EXPECT_FALSE(st.running) << c.what;
    EXPECT_EQ(st.note, c.note) << c.what;
    EXPECT_EQ(st.last_error, c.last_error) << c.what;
    EXPECT_EQ(caught.text(), c.passed_on) << c.what;
  }
}

// A child stopped when asked ended for that reason: no error line goes with it,
// and a new start forgets the last child's.
TEST(ForegroundControl, AChildStoppedWhenAskedLeavesNoErrorLine) {
  zt::TempDir dir;
  write_program(
      dir / "agent",
      "trap 'exit 0' TERM\necho 'zulmaragent: serving' >&2\nwhile :; do sleep 0.05; done\n");
  CtlForegroundAgent control(dir / "agent", dir / "home");
  ASSERT_EQ(control.Start(), CtlServiceStatus::ok);
  EXPECT_TRUE(control.State().running);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(control.Stop(), CtlServiceStatus::ok);
  CtlAgentState st = control.State();
  EXPECT_EQ(st.note, "exit status 0");
  EXPECT_EQ(st.last_error, "");

  write_program(dir / "agent", "echo 'zulmaragent: the first failure' >&2\nexit 1\n");
  ASSERT_EQ(control.Start(), CtlServiceStatus::ok);
  EXPECT_EQ(ended_state(control).last_error, "zulmaragent: the first failure");
  write_program(dir / "agent", "exit 1\n");
  ASSERT_EQ(control.Start(), CtlServiceStatus::ok);
  EXPECT_EQ(ended_state(control).last_error, "") << "the last child's line stayed";
}

// The agent of an installation started on its service's home gets the service's
// key file and ipc directory, as the unit gives them; on another home neither.
TEST(ForegroundControl, TheServicesHomeGetsTheServicesKeyAndIpcDirectory) {
  zt::TempDir dir;
  const std::string prefix = dir / "prefix";
  std::filesystem::create_directories(prefix + "/share/zulmar/messages");
  std::filesystem::create_directories(dir / "service");
  std::filesystem::create_directories(dir / "other");
  zt::write_file(prefix + "/etc/default/zulmaragent",
                 "ZULMAR_HOME=" + (dir / "service") +
                     "\nZULMAR_KEY_FILE=/etc/zulmar/queue.key\n"
                     "ZULMAR_IPC_DIR=/run/zulmar\n");
  write_program(prefix + "/bin/zulmaragent",
                "echo \"args=$*\" > \"$ZULMAR_HOME/seen\"\necho \"home=$ZULMAR_HOME\" >> "
                "\"$ZULMAR_HOME/seen\"\n"
                "echo \"ipc=$ZULMAR_IPC_DIR\" >> \"$ZULMAR_HOME/seen\"\n");
  struct Case {
    const char *what;
    std::string home;
    std::optional<std::string> ipc_env;
    std::string seen;
  };
  const Case cases[] = {
      {"the service's home", dir / "service", std::nullopt,
       "args=password_file=/etc/zulmar/queue.key\nhome=" + (dir / "service") +
           "\nipc=/run/zulmar\n"},
      {"the service's home, ZULMAR_IPC_DIR set", dir / "service", std::string("/srv/ipc"),
       "args=password_file=/etc/zulmar/queue.key\nhome=" + (dir / "service") + "\nipc=/srv/ipc\n"},
      {"another home", dir / "other", std::nullopt, "args=\nhome=" + (dir / "other") + "\nipc=\n"},
  };
  for (const Case &c : cases) {
    zt::ScopedEnv ipc("ZULMAR_IPC_DIR", c.ipc_env);
    zt::ScopedEnv home("ZULMAR_HOME", std::string("/the/panels/own"));
    CtlForegroundAgent control(prefix + "/bin/zulmaragent", c.home);
    ASSERT_EQ(control.Start(), CtlServiceStatus::ok) << c.what;
    EXPECT_EQ(ended_state(control).note, "exit status 0") << c.what;
    EXPECT_EQ(zt::read_file(c.home + "/seen"), c.seen) << c.what;
  }
}

}  // namespace
