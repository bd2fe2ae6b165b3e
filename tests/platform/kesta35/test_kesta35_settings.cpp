// Settings lookup and number formatting of the core utilities.
#include <gtest/gtest.h>

#include "kesta35_settings.h"
#include "test_env.h"

namespace {

TEST(Settings, FromTheEnvironmentWithTheKaz22Default) {
  // The trailing slash is dropped on reading, and with KAZ22 unset its value is built from the
  // home: "/opt/zulmar" plus "/kaz22".
  zt::ScopedEnv home("ZULMAR_HOME", std::string("/opt/zulmar/"));
  zt::ScopedEnv kaz("KAZ22", std::nullopt);
  char buf[64];
  EXPECT_EQ(ksgetsetting("ZULMAR_HOME", buf, sizeof buf), KSS_OK);
  EXPECT_STREQ(buf, "/opt/zulmar");
  EXPECT_EQ(ksgetsetting("KAZ22", buf, sizeof buf), KSS_OK);
  EXPECT_STREQ(buf, "/opt/zulmar/kaz22");
  zt::ScopedEnv own("KAZ22", std::string("/srv/kaz"));
  EXPECT_EQ(ksgetsetting("KAZ22", buf, sizeof buf), KSS_OK);
  EXPECT_STREQ(buf, "/srv/kaz");
  // "/srv/kaz" needs nine bytes with its terminator, so a size of 4 is refused and the buffer
  // comes back empty instead of holding a cut path.
  EXPECT_EQ(ksgetsetting("KAZ22", buf, 4), KSS_TOOLONG);
  EXPECT_STREQ(buf, "");
  zt::ScopedEnv none("ZULMAR_HOME", std::nullopt);
  zt::ScopedEnv nokaz("KAZ22", std::nullopt);
  EXPECT_EQ(ksgetsetting("KAZ22", buf, sizeof buf), KSS_UNSET);
  EXPECT_EQ(ksgetsetting("", buf, sizeof buf), KSS_UNSET);
}

TEST(Settings, NumberFormatting) {
  char buf[16];
  EXPECT_EQ(ksfmtnum(buf, sizeof buf, 2109, 5, '0'), 5u);
  EXPECT_STREQ(buf, "02109");
  // The width counts the sign, and zeros go between sign and digits: -7 at width 5 is "-", three
  // zeros and "7".
  ksfmtnum(buf, sizeof buf, -7, 5, '0');
  EXPECT_STREQ(buf, "-0007");
  ksfmtnum(buf, sizeof buf, 42, 5, ' ');
  EXPECT_STREQ(buf, "   42");
  ksfmtnum(buf, sizeof buf, 123456, 3, '0');
  EXPECT_STREQ(buf, "123456");
  EXPECT_EQ(ksfmtnum(buf, 4, 12345, 0, ' '), 0u);
  EXPECT_STREQ(buf, "");
}

}  // namespace
