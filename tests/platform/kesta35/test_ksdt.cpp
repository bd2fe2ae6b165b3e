// The date service: calendar arithmetic, weekdays, and local time around the
// changes to and from summer time.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "ksdt.h"
#include "ksdt_test_util.h"

namespace {

using zt::D;
using zt::text;
using zt::InZone;

TEST(DateService, JulianDaysAndWallSeconds) {
  long jdn = 0, sec = 0;
  KsDate epoch = D(1970, 1, 1);
  ASSERT_EQ(0, ksdtjul(&epoch, &jdn, &sec));
  EXPECT_EQ(KSDT_JDN_1970, jdn);
  EXPECT_EQ(0, sec);

  // Round trips across leap days, century rules and the ends of the range.
  const KsDate samples[] = {D(1, 1, 1), D(1900, 2, 28, 23, 59, 59), D(2000, 2, 29, 12),
                            D(2024, 12, 31, 6, 7, 8), D(2100, 3, 1), D(9999, 12, 31, 23, 59, 59)};
  for (const KsDate &d : samples) {
    int64_t s = 0;
    ASSERT_EQ(0, ksdtsecs(&d, &s)) << text(d);
    KsDate back{};
    ASSERT_EQ(0, ksdtfromsecs(s, &back)) << text(d);
    EXPECT_EQ(text(d), text(back));
  }

  int64_t s = 0;
  KsDate d = D(2024, 3, 1, 10, 30);
  ASSERT_EQ(0, ksdtsecs(&d, &s));
  EXPECT_EQ(1709289000, s);  // the same count as UTC seconds for a UTC date
}

TEST(DateService, InvalidRecordsAreRefused) {
  const KsDate bad[] = {D(2001, 2, 29), D(2100, 2, 29), D(2024, 4, 31), D(2024, 13, 1),
                        D(2024, 0, 1),  D(2024, 1, 0),  D(2024, 1, 1, 24), D(2024, 1, 1, 0, 60),
                        D(0, 1, 1)};
  for (const KsDate &d : bad) {
    EXPECT_EQ(0, ksdtvalid(&d)) << text(d);
    int64_t s;
    EXPECT_EQ(KSDT_EBADDATE, ksdtsecs(&d, &s)) << text(d);
    EXPECT_EQ(0, ksdtwday(&d)) << text(d);
  }
  KsDate leap = D(2000, 2, 29);
  EXPECT_EQ(1, ksdtvalid(&leap));
}

TEST(DateService, AddCompareAndWeekday) {
  KsDate d = D(2024, 2, 28, 23, 0);
  ASSERT_EQ(0, ksdtadd(&d, 1, 3600));
  EXPECT_EQ("2024-03-01 00:00:00", text(d));
  ASSERT_EQ(0, ksdtadd(&d, -366, -1));
  EXPECT_EQ("2023-02-28 23:59:59", text(d));
  KsDate top = D(9999, 12, 31, 23, 59, 59);
  EXPECT_EQ(KSDT_ERANGE, ksdtadd(&top, 0, 1));
  EXPECT_EQ("9999-12-31 23:59:59", text(top));

  KsDate a = D(2024, 5, 1, 10), b = D(2024, 5, 1, 10, 0, 1);
  EXPECT_EQ(-1, ksdtcmp(&a, &b));
  EXPECT_EQ(1, ksdtcmp(&b, &a));
  EXPECT_EQ(0, ksdtcmp(&a, &a));

  // 1 Sunday .. 7 Saturday.
  struct {
    KsDate d;
    int wday;
  } days[] = {{D(1970, 1, 1), 5}, {D(2024, 1, 1), 2}, {D(2024, 3, 31), 1}, {D(2000, 1, 1), 7}};
  for (auto &c : days) EXPECT_EQ(c.wday, ksdtwday(&c.d)) << text(c.d);
}

int64_t g_now = 0;
int64_t fixed_clock() { return g_now; }

TEST(DateService, LocalTimeAndSummerTime) {
  InZone zone("Europe/Berlin");
  ksdthook(fixed_clock);
  g_now = 1735732800;  // 2025-01-01 12:00 UTC
  KsDate now{};
  ASSERT_EQ(0, ksdtnow(nullptr, &now));
  EXPECT_EQ("2025-01-01 13:00:00", text(now));
  EXPECT_EQ(3600, ksdtzoff(g_now));
  EXPECT_EQ(7200, ksdtzoff(1751371200));  // 2025-07-01 12:00 UTC
  ksdthook(nullptr);

  struct {
    KsDate local;
    int64_t utc;
  } cases[] = {
      {D(2025, 1, 15, 12), 1736938800},    // winter: 11:00 UTC
      {D(2025, 7, 15, 12), 1752573600},    // summer: 10:00 UTC
      {D(2025, 3, 30, 2, 30), 1743298200}, // skipped: read as standard time, 01:30 UTC
      {D(2025, 10, 26, 2, 30), 1761438600},// twice: the first (summer) one, 00:30 UTC
  };
  for (auto &c : cases) {
    int64_t u = 0;
    ASSERT_EQ(0, ksdtutc(&c.local, &u)) << text(c.local);
    EXPECT_EQ(c.utc, u) << text(c.local);
  }
  KsDate back{};
  ASSERT_EQ(0, ksdtlocal(1761442200, &back));  // the second 02:30 of 26 October
  EXPECT_EQ("2025-10-26 02:30:00", text(back));
}

// The repeated hour when clocks go back: each local time of it names two
// instants, and the record's fold says which one it is, both ways.
TEST(DateService, RepeatedHourRoundTripsThroughTheFold) {
  InZone zone("Europe/Berlin");
  struct {
    int64_t utc;
    const char *local;
    int fold;
    int instants;
  } cases[] = {
      {1761438600, "2025-10-26 02:30:00", 0, 2},  // 00:30 UTC, summer time
      {1761442200, "2025-10-26 02:30:00", 1, 2},  // 01:30 UTC, standard time
      {1761440399, "2025-10-26 02:59:59", 0, 2},
      {1761440400, "2025-10-26 02:00:00", 1, 2},  // the change itself
      {1761444000, "2025-10-26 03:00:00", 0, 1},
      {1761436799, "2025-10-26 01:59:59", 0, 1},
      {1743298200, "2025-03-30 03:30:00", 0, 1},  // spring: nothing twice
  };
  for (auto &c : cases) {
    KsDate d{};
    ASSERT_EQ(0, ksdtlocal(c.utc, &d));
    EXPECT_EQ(c.local, text(d)) << c.utc;
    EXPECT_EQ(c.fold, d.fold) << c.utc;
    int64_t back = 0;
    ASSERT_EQ(0, ksdtutc(&d, &back));
    EXPECT_EQ(c.utc, back) << c.local;
    int64_t at[2];
    EXPECT_EQ(c.instants, ksdtinstants(&d, at)) << c.local;
  }
  KsDate bad = zt::D(2025, 2, 30);
  int64_t at[2];
  EXPECT_EQ(0, ksdtinstants(&bad, at));
}

}  // namespace
