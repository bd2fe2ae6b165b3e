// The systemd service control, driven through a stand-in systemctl program
// (this machine runs no systemd): the exact command lines, and how exit
// statuses and a missing program map to the panel's results.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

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

}  // namespace
