// The library's operating-system helpers: time-zone bias, initialisation
// file paths, threads and the refusals of process ending and identity change.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "swasd_os.h"
#include "test_env.h"

namespace {

/* Universal time of a calendar date (the test's own conversion). */
time_t utc(int year, int month, int day, int hour) {
  struct tm tm {};
  // The fields are offsets: years count from 1900 and months from 0, so July 2024 is stored as 124
  // and 6. timegm reads them as universal time whatever TZ says, so the expected instants do not
  // depend on the zone under test.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  return timegm(&tm);
}

// The offset is what must be added to local time to reach universal time, so zones west of
// Greenwich are positive. New York in July gives (300 - 60) * 60 = 14400, and Kolkata, 330 minutes
// ahead, gives -19800.
TEST(SwasdOs, TimeZoneOffsetIsTheBiasWithDaylightSaving) {
  struct Case {
    const char *zone;
    time_t at;
    long seconds;
  } cases[] = {
      {"America/New_York", utc(2024, 7, 1, 12), 14400},   // bias 300 min, daylight -60
      {"America/New_York", utc(2024, 1, 15, 12), 18000},
      {"Europe/Berlin", utc(2024, 1, 15, 12), -3600},
      {"Europe/Berlin", utc(2024, 7, 1, 12), -7200},
      {"UTC", utc(2024, 7, 1, 12), 0},
      {"Asia/Kolkata", utc(2024, 7, 1, 12), -19800},
  };
  for (const Case &c : cases) {
    zt::ScopedEnv tz("TZ", std::string(c.zone));
    tzset();
    EXPECT_EQ(swasdTimeZoneOffsetAt(c.at), c.seconds) << c.zone;
  }
  // The last zone's ScopedEnv is gone here, but the C library still holds what it read from it;
  // reading TZ again keeps that zone out of later tests.
  tzset();
}

TEST(SwasdOs, InitFilePathIsUnderTheHomesDatabaseDirectory) {
  zt::TempDir home;
  char dest[SWASD_PATH_MAX];
  {
    // The home ends in a slash, yet the expected path has a single one before "database".
    zt::ScopedEnv env("ZULMAR_HOME", home.path() + "/");
    ASSERT_EQ(swasdInitFilePath("SALES", nullptr, dest), SWASD_OK);
    EXPECT_EQ(std::string(dest), home.path() + "/database/initSALES.zul");
    struct Bad {
      const char *sid;
    } bad[] = {{""}, {"../x"}, {"a/b"}, {"a b"}, {"x.zul"}};
    // The successful call above left a path in dest, so the empty string after the first refusal
    // shows that a refusal clears it.
    for (const Bad &b : bad) {
      EXPECT_EQ(swasdInitFilePath(b.sid, nullptr, dest), SWASD_EBADSID) << b.sid;
      EXPECT_STREQ(dest, "");
    }
    EXPECT_EQ(swasdInitFilePath(nullptr, nullptr, dest), SWASD_EBADSID);
    // The letters themselves are acceptable, so the refusal is about length and has its own code.
    EXPECT_EQ(swasdInitFilePath(std::string(1000, 'S').c_str(), nullptr, dest), SWASD_ETOOLONG);
    EXPECT_STREQ(dest, "");
  }
  {
    zt::ScopedEnv env("ZULMAR_HOME", std::string("/") + std::string(1100, 'h'));
    EXPECT_EQ(swasdInitFilePath("SALES", nullptr, dest), SWASD_ETOOLONG);
  }
  {
    zt::ScopedEnv env("ZULMAR_HOME", std::nullopt);
    EXPECT_EQ(swasdInitFilePath("SALES", nullptr, dest), SWASD_ENOHOME);
  }
}

void *count_up(void *p) {
  static_cast<std::atomic<int> *>(p)->fetch_add(1);
  // This call does not come back, which is why the function has no return statement; the joiner
  // then receives a null result.
  swasdExitThread();
}

TEST(SwasdOs, ThreadsRunAndEndThemselves) {
  std::atomic<int> runs{0};
  SwasdThread t = swasdStartThread(count_up, nullptr, &runs);
  ASSERT_TRUE(t.started);
  // Starts non-null so that the null checked after the join must have been written by it.
  void *result = reinterpret_cast<void *>(1);
  ASSERT_EQ(pthread_join(t.id, &result), 0);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(result, nullptr);
  EXPECT_FALSE(swasdStartThread(nullptr, nullptr, nullptr).started);
}

TEST(SwasdOs, KillProcessEndsOneProcessAndRefusesGroupsAndStrangers) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    // Were pause ever to return, _exit would end the child without running the exit handlers it
    // inherited from the test program.
    _exit(0);
  }
  EXPECT_EQ(swasdKillProcess(child, 3), SWASD_OK);
  int status = 0;
  // The child has to be reaped before its number is tried again: a signal to a dead but unreaped
  // process still succeeds.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(swasdKillProcess(child, 0), SWASD_EKILL);  // reaped: no such process
  EXPECT_EQ(swasdKillProcess(0, 0), SWASD_EKILL);      // would be this process group
  EXPECT_EQ(swasdKillProcess(-1, 0), SWASD_EKILL);     // would be every process
  EXPECT_STREQ(swasdPlatformName(), "Linux");
}

TEST(SwasdOs, ImpersonationRefusesBadNamesAndWrongPasswords) {
  EXPECT_EQ(swasdImpersonateAccount(nullptr, "x"), 0);
  EXPECT_EQ(swasdImpersonateAccount("root", nullptr), 0);
  EXPECT_EQ(swasdImpersonateAccount("no such/user", "x"), 0);
  EXPECT_EQ(swasdImpersonateAccount("zulnosuchaccount", "x"), 0);
  EXPECT_EQ(swasdRevertAccount(), 1);  // nothing taken: the process's own identity stays
}

}  // namespace
