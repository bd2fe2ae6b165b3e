// The banner and the logon-area services: the area in a caller's block, the
// session test, the end of a session, the error text, the checking logon and
// the password prompt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "banner.h"
#include "logon_area.h"
#include "zul_test_home.h"

namespace {

TEST(Banner, ProductAndRelease) {
  char buf[200];
  EXPECT_EQ(zulbanner(buf, sizeof buf, "Kaz*C/C++", 0x07302103u, 0), 0);
  EXPECT_STREQ(buf, "Kaz*C/C++: Release 7.3.2.1.3 - Production\n\n");
  EXPECT_EQ(zulbanner(buf, sizeof buf, "Kaz*C/C++", 0x0A3FF20Bu, 0), 0) << "two-digit fields";
  EXPECT_STREQ(buf, "Kaz*C/C++: Release 10.3.255.2.11 - Production\n\n");
  EXPECT_EQ(zulbanner(buf, 10, "Kaz*C/C++", 0x07302103u, 0), 1) << "cut to fit";
  EXPECT_EQ(std::strlen(buf), 9u);
  EXPECT_EQ(zulbanner(buf, 0, "x", 0, 0), 1);
}

TEST(LogonArea, SessionLifeInACallersBlock) {
  ZulTestHome home;
  home.AddDatabase("sales", {"catalogue.sql", "staff.sql"});
  alignas(16) unsigned char block[ZUL_LOGON_BLOCK] = {};
  EXPECT_EQ(zullogonarea(block, 100), nullptr) << "too small";
  ZulHda *area = zullogonarea(block, sizeof block);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(zulsessionopen(area), 0);
  EXPECT_EQ(zulendwork(area), 0) << "nothing to end without a session";

  ASSERT_EQ(zhlogon(area, "clerk/quill-pw@sales", -1, nullptr, -1, 0), 0);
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
  EXPECT_EQ(ZulTestHome::Value("clerk/quill-pw@sales", "select count(*) from staff where name = 'checker'"), "0");

  /* a refused logon leaves its text on the area */
  ZulHda *again = zullogonarea(block, sizeof block);
  EXPECT_NE(zhlogon(again, "clerk/wrong@sales", -1, nullptr, -1, 0), 0);
  char text[200];
  EXPECT_GT(zulerrortext(again, text, sizeof text), 0);
  EXPECT_STRNE(text, "");
}

TEST(LogonArea, CheckingLogonTakesItsPartsAsTheyStandAndNeverWrites) {
  ZulTestHome home;
  std::string db = home.AddDatabase("sales", {"catalogue.sql", "staff.sql"});
  alignas(16) unsigned char block[ZUL_LOGON_BLOCK] = {};
  ZulHda *area = zullogonarea(block, sizeof block);
  ASSERT_NE(area, nullptr);

  /* a connect text is only ever a service or a file, never more of the logon */
  struct Refused {
    const char *user, *password, *connect;
    int code;
  } refused[] = {
      {"clerk", "quill-pw", "nowhere", ZUL_ERR_BAD_SERVICE},
      {"clerk", "quill-pw", "sales@sales", ZUL_ERR_BAD_SERVICE},
      {"clerk", "quill-pw@sales", "", ZUL_ERR_BAD_SERVICE},
      {"clerk", "wrong", "sales", ZUL_ERR_LOGON_DENIED},
      {"", "quill-pw", "sales", ZUL_ERR_LOGON_DENIED},
  };
  for (const Refused &r : refused)
    EXPECT_EQ(zullogoncheck(area, r.user, r.password, r.connect), r.code) << r.user << "/" << r.connect;
  EXPECT_EQ(zulsessionopen(area), 0);

  ASSERT_EQ(zullogoncheck(area, "clerk", "quill-pw", db.c_str()), 0) << "a database file as the connect text";
  EXPECT_EQ(zulsessionopen(area), 1);
  int cur = -1;
  ASSERT_EQ(zhopen(area, &cur, -1), 0);
  /* statements are prepared; a write is refused by the read-only database */
  EXPECT_EQ(zhparse(area, cur, "delete from staff", -1), 0);
  EXPECT_EQ(zhexec(area, cur), ZUL_ERR_READ_ONLY);
  EXPECT_EQ(zhparse(area, cur, "select nosuch from staff", -1), ZUL_ERR_INVALID_IDENT);
  /* temporary tables live on the checking connection */
  ASSERT_EQ(zhparse(area, cur, "create temporary table scratch (a number(4), b varchar2(10))", -1), 0);
  ASSERT_EQ(zhexec(area, cur), 0);
  EXPECT_EQ(zhparse(area, cur, "select a, b from scratch", -1), 0);
  EXPECT_EQ(zhcommit(area), ZUL_ERR_UNSUPPORTED) << "a checking session never commits";
  zhclose(area, cur);
  EXPECT_EQ(zulendwork(area), 0);
  EXPECT_EQ(zullogoffarea(area), 0);
  zulreleasearea(area);

  EXPECT_EQ(ZulTestHome::Value("clerk/quill-pw@sales", "select count(*) from staff"), "23");
  EXPECT_EQ(ZulTestHome::Value("clerk/quill-pw@sales", "select count(*) from scratch"),
            "error " + std::to_string(ZUL_ERR_NO_TABLE))
      << "the temporary table went with its session";
}

TEST(LogonArea, PasswordPromptFailsWithoutATerminal) {
  /* a child without a controlling terminal does not read its standard input */
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    int fds[2];
    if (pipe(fds) != 0) _exit(2);
    const char *typed = "secret-pw\n";
    if (write(fds[1], typed, std::strlen(typed)) < 0) _exit(2);
    close(fds[1]);
    dup2(fds[0], 0);
    char buf[8] = "x";
    if (zulpromptpassword("Password: ", buf, sizeof buf) != 1) _exit(3);
    if (buf[0] != '\0') _exit(4);
    char rest[32] = {};
    _exit(read(0, rest, sizeof rest) == static_cast<ssize_t>(std::strlen(typed)) ? 0 : 5);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "status 1, empty password, standard input left unread";
}

TEST(LogonArea, PasswordPromptReadsTheTerminalWithoutEcho) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(master);
    close(result[0]);
    setsid();
    int fd = open(slave.c_str(), O_RDWR); /* becomes the controlling terminal */
    if (fd < 0) _exit(2);
    char buf[65] = {};
    int rc = zulpromptpassword("Password: ", buf, sizeof buf);
    std::string got = std::to_string(rc) + ":" + buf;
    if (write(result[1], got.data(), got.size()) < 0) _exit(3);
    _exit(0);
  }
  close(result[1]);
  /* the prompt shows once echo is off; then the password is typed */
  std::string screen;
  char c;
  while (screen.find("Password: ") == std::string::npos && read(master, &c, 1) == 1) screen += c;
  ASSERT_EQ(write(master, "hunter2\n", 8), 8);
  std::string got;
  char buf[128];
  for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(result[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  /* whatever the terminal showed after the prompt, up to the child's end */
  int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) screen.append(buf, static_cast<size_t>(n));
  close(master);
  EXPECT_EQ(got, "0:hunter2");
  EXPECT_EQ(screen.find("hunter2"), std::string::npos) << screen;
}

}  // namespace
