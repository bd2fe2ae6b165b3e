// The banner and the logon-area services: the area in a caller's block, the
// session test, the end of a session, the error text and the password prompt.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "banner.h"
#include "logon_area.h"
#include "zul_test_home.h"

namespace {

TEST(Banner, ProductAndRelease) {
  char buf[200];
  EXPECT_EQ(zulbanner(buf, sizeof buf, "Kaz*C/C++", 0x02202000u, 0), 0);
  EXPECT_STREQ(buf, "Kaz*C/C++: Release 2.2.0.2.0 - Production\n\n");
  EXPECT_EQ(zulbanner(buf, 10, "Kaz*C/C++", 0x02202000u, 0), 1) << "cut to fit";
  EXPECT_EQ(std::strlen(buf), 9u);
  EXPECT_EQ(zulbanner(buf, 0, "x", 0, 0), 1);
}

TEST(LogonArea, SessionLifeInACallersBlock) {
  ZulTestHome home;
  home.AddDatabase("orcl", {"catalogue.sql", "staff.sql"});
  alignas(16) unsigned char block[ZUL_LOGON_BLOCK] = {};
  EXPECT_EQ(zullogonarea(block, 100), nullptr) << "too small";
  ZulHda *area = zullogonarea(block, sizeof block);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(zulsessionopen(area), 0);
  EXPECT_EQ(zulendwork(area), 0) << "nothing to end without a session";

  ASSERT_EQ(zhlogon(area, "scott/tiger-pw@orcl", -1, nullptr, -1, 0), 0);
  EXPECT_EQ(zulsessionopen(area), 1);
  int cur = -1;
  ASSERT_EQ(zhopen(area, &cur, -1), 0);
  ASSERT_EQ(zhparse(area, cur, "insert into staff (name) values ('checker')", -1), 0);
  ASSERT_EQ(zhexec(area, cur), 0);
  zhclose(area, cur);
  EXPECT_EQ(zulendwork(area), 0);
  EXPECT_EQ(zullogoffarea(area), 0);
  EXPECT_EQ(zulsessionopen(area), 0);
  EXPECT_EQ(zulreleasearea(area), 0);

  /* what the checking session did was rolled back, not committed */
  ZulHda check{};
  zhinit(&check);
  ASSERT_EQ(zhlogon(&check, "scott/tiger-pw@orcl", -1, nullptr, -1, 0), 0);
  ASSERT_EQ(zhopen(&check, &cur, -1), 0);
  ASSERT_EQ(zhparse(&check, cur, "select count(*) from staff where name = 'checker'", -1), 0);
  char count[16] = {};
  ASSERT_EQ(zhdefin(&check, cur, 1, count, sizeof count, ZUL_EXT_STRING, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(zhexec(&check, cur), 0);
  zhfetch(&check, cur, 1);
  EXPECT_STREQ(count, "0");
  zhlogoff(&check);

  /* a refused logon leaves its text on the area */
  ZulHda *again = zullogonarea(block, sizeof block);
  EXPECT_NE(zhlogon(again, "scott/wrong@orcl", -1, nullptr, -1, 0), 0);
  char text[200];
  EXPECT_GT(zulerrortext(again, text, sizeof text), 0);
  EXPECT_STRNE(text, "");
}

TEST(LogonArea, PasswordPromptReadsStandardInputWithoutATerminal) {
  /* a child without a controlling terminal reads the password from a pipe */
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    int fds[2];
    if (pipe(fds) != 0) _exit(2);
    const char *typed = "secret-pw\r\n";
    if (write(fds[1], typed, std::strlen(typed)) < 0) _exit(2);
    close(fds[1]);
    dup2(fds[0], 0);
    char buf[8];
    if (zulpromptpassword("Password: ", buf, sizeof buf) != 0) _exit(3);
    _exit(std::strcmp(buf, "secret-") == 0 ? 0 : 4);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "the line end is dropped and the password cut to the buffer";
}

}  // namespace
