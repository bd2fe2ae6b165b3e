// The schedule language: the keyword table, the parser's acceptances and
// refusals, and the next run of every repeat kind in local time and in GMT
// zones, around the changes to and from summer time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "agent_context.h"
#include "job_schedule.h"
#include "ksdt_test_util.h"

namespace {

using zt::D;
using zt::text;
using zt::InZone;

struct Schedule : ::testing::Test {
  AgentContext ctx{};
  void SetUp() override { ASSERT_EQ(0, qtajsist_InitSymbolTable(&ctx)); }
  void TearDown() override { qtajsfst_FreeSymbolTable(&ctx); }
};

TEST_F(Schedule, KeywordTableIsSortedAndComplete) {
  ASSERT_EQ(20u, ctx.schedule_keyword_count);
  for (uint32_t i = 1; i < ctx.schedule_keyword_count; i++)
    EXPECT_LT(std::strcmp(ctx.schedule_keywords[i - 1].keyword, ctx.schedule_keywords[i].keyword), 0);
  struct {
    const char *kw;
    uint32_t code;
  } rows[] = {{"START_DATE", 1}, {"SD", 1},  {"START_TIME", 2}, {"ST", 2},  {"REPEAT", 3},
              {"R", 3},          {"FREQUENCY", 4}, {"F", 4},    {"ON", 14}, {"END_DATE", 5},
              {"ED", 5},         {"END_TIME", 6},  {"ET", 6},   {"MON", 7}, {"TUE", 8},
              {"WED", 9},        {"THU", 10},      {"FRI", 11}, {"SAT", 12}, {"SUN", 13}};
  for (auto &r : rows) EXPECT_EQ(r.code, qtajslkp_Lookup(&ctx, r.kw)) << r.kw;
  EXPECT_EQ(7u, qtajslkp_Lookup(&ctx, "mon"));
  EXPECT_EQ(0u, qtajslkp_Lookup(&ctx, "MONDAY"));
  EXPECT_EQ(0u, qtajslkp_Lookup(&ctx, ""));

  AgentContext none{};
  ScheduleRecord rec;
  EXPECT_EQ(-1, qtajspar_ParseCommand(&none, nullptr, "/R=O", &rec));
}

TEST(ScheduleTokenizer, TokensPositionsAndEnd) {
  std::string_view t = "  /SD=12/25/97\t/R";
  size_t pos = 0;
  std::string_view tok;
  ASSERT_EQ(1, qtajsstk_Strtok(t, " \t=", &pos, &tok));
  EXPECT_EQ("/SD", tok);
  EXPECT_EQ('=', t[pos]);  // left on the separator, not past it
  ASSERT_EQ(1, qtajsstk_Strtok(t, " \t=", &pos, &tok));
  EXPECT_EQ("12/25/97", tok);
  ASSERT_EQ(1, qtajsstk_Strtok(t, " \t=", &pos, &tok));
  EXPECT_EQ("/R", tok);
  EXPECT_EQ(0, qtajsstk_Strtok(t, " \t=", &pos, &tok));
  size_t p2 = 0;
  EXPECT_EQ(0, qtajsstk_Strtok(" \t ", " \t", &p2, &tok));
}

TEST_F(Schedule, ParsesEveryItem) {
  ScheduleRecord r;
  ASSERT_EQ(0, qtajspar_ParseCommand(&ctx, nullptr, "/sd=12/25/97 /st=10:30 pm /r=once", &r));
  EXPECT_EQ("1997-12-25 22:30:00", text(r.start));
  EXPECT_EQ(QTAJS_ONCE, r.repeat);
  EXPECT_EQ(1, r.start_date_given);
  EXPECT_EQ(1, r.start_time_given);
  EXPECT_EQ(0, r.end_date_given);

  ASSERT_EQ(0, qtajspar_ParseCommand(&ctx, nullptr,
                                     "/START_DATE=01/02/2024 /START_TIME=08:15 /END_DATE=03/04/24 "
                                     "/END_TIME=6:45PM /REPEAT=HHMMSS /FREQUENCY=1:30:00",
                                     &r));
  EXPECT_EQ("2024-01-02 08:15:00", text(r.start));
  EXPECT_EQ("2024-03-04 18:45:00", text(r.end));
  EXPECT_EQ(QTAJS_HHMMSS, r.repeat);
  EXPECT_EQ(1, r.hours);
  EXPECT_EQ(30, r.minutes);
  EXPECT_EQ(0, r.seconds);

  ASSERT_EQ(0, qtajspar_ParseCommand(&ctx, nullptr, "/R=W /ON=MON,FRI /ST=09:00", &r));
  const uint8_t mon_fri[7] = {0, 1, 0, 0, 0, 1, 0};
  EXPECT_EQ(0, std::memcmp(mon_fri, r.weekdays, 7));
  EXPECT_EQ(9, r.start.hour);

  ASSERT_EQ(0, qtajspar_ParseCommand(&ctx, nullptr, "/R=M /ON=1,15,31", &r));
  for (int d = 1; d <= 31; d++) EXPECT_EQ(d == 1 || d == 15 || d == 31, r.monthdays[d - 1] != 0) << d;

  ASSERT_EQ(0, qtajspar_ParseCommand(&ctx, nullptr, "/R=D /F=2", &r));
  EXPECT_EQ(QTAJS_DAILY, r.repeat);
  EXPECT_EQ(2, r.days);

  ASSERT_EQ(0, qtajspar_ParseCommand(&ctx, nullptr, "/R=I", &r));
  EXPECT_EQ(QTAJS_IMMEDIATE, r.repeat);
  ASSERT_EQ(0, qtajspar_ParseCommand(&ctx, nullptr, "/R=W", &r));
  EXPECT_EQ(QTAJS_WEEKLY, r.repeat);
  ASSERT_EQ(0, qtajspar_ParseCommand(&ctx, nullptr, "", &r));
  EXPECT_EQ(QTAJS_ONCE, r.repeat);
}

TEST_F(Schedule, DatesAndTimes) {
  struct {
    const char *text;
    const char *start;  // nullptr: refused
  } cases[] = {
      {"/SD=01/05/2001", "2001-01-05 00:00:00"},
      {"/SD=01/05/01", "2001-01-05 00:00:00"},  // two-digit years: 00-69 are 20xx
      {"/SD=01/05/69", "2069-01-05 00:00:00"},
      {"/SD=01/05/70", "1970-01-05 00:00:00"},
      {"/SD=01/05/99", "1999-01-05 00:00:00"},
      {"/SD=01/05/1999", "1999-01-05 00:00:00"},
      {"/SD=1/5/7", "2007-01-05 00:00:00"},
      {"/SD=02/29/2000", "2000-02-29 00:00:00"},
      {"/SD=02/29/01", nullptr},  // not a leap year: refused, never run at once
      {"/SD=02/30/24", nullptr},
      {"/SD=04/31/24", nullptr},
      {"/SD=13/01/24", nullptr},
      {"/SD=00/10/24", nullptr},
      {"/SD=01/00/24", nullptr},
      {"/SD=01/32/24", nullptr},
      {"/SD=01/05/199", nullptr},
      {"/SD=01/05/1899", nullptr},
      {"/SD=01/05/2100", nullptr},
      {"/SD=01-05-24", nullptr},
      {"/SD=01/05", nullptr},
      {"/SD=1a/05/24", nullptr},
      {"/ST=12:00 AM", "0000-00-00 00:00:00"},
      {"/ST=12:00 PM", "0000-00-00 12:00:00"},
      {"/ST=12:00PM", "0000-00-00 12:00:00"},
      {"/ST=10:30PM", "0000-00-00 22:30:00"},
      {"/ST=10:30 pm", "0000-00-00 22:30:00"},
      {"/ST=0:30 PM", "0000-00-00 12:30:00"},
      {"/ST=24:00", "0000-00-00 00:00:00"},
      {"/ST=23:59", "0000-00-00 23:59:00"},
      {"/ST=7:05:09", "0000-00-00 07:05:09"},
      {"/ST=13:00 PM", nullptr},
      {"/ST=13:00AM", nullptr},
      {"/ST=25:00", nullptr},
      {"/ST=10:60", nullptr},
      {"/ST=10:5", nullptr},
      {"/ST=10:30P", nullptr},   // not a silent 10:30 AM
      {"/ST=10:30XY", nullptr},
      {"/ST=10:30:60", nullptr},
      {"/ST=10", nullptr},
      // Fields with leading zeros stand for their values, within the same ranges.
      {"/SD=012/025/1997", "1997-12-25 00:00:00"},
      {"/SD=012/025/1997 /ST=010:30", "1997-12-25 10:30:00"},
      {"/SD=01/05/0097", "1997-01-05 00:00:00"},
      {"/ST=010:30", "0000-00-00 10:30:00"},
      {"/ST=010:030 PM", "0000-00-00 22:30:00"},
      {"/ST=007:05:009", "0000-00-00 07:05:09"},
      {"/SD=0013/01/24", nullptr},
      {"/SD=01/0032/24", nullptr},
      {"/ST=0025:00", nullptr},
      {"/ST=10:060", nullptr},
  };
  for (auto &c : cases) {
    ScheduleRecord r;
    int rc = qtajspar_ParseCommand(&ctx, nullptr, c.text, &r);
    if (!c.start) {
      EXPECT_EQ(-1, rc) << c.text;
      continue;
    }
    ASSERT_EQ(0, rc) << c.text;
    EXPECT_EQ(c.start, text(r.start)) << c.text;
  }
}

TEST_F(Schedule, Refusals) {
  const char *bad[] = {
      "/FREQUENCY=2",                // belongs to a repeat kind
      "/MON=1",
      "/ON=MON",
      "/XYZ=1",
      "SD=01/01/99",                 // no leading slash
      "/SD",                         // no value
      "/ED /SD=01/01/99",            // a keyword without "=" does not swallow the next item
      "/R=X",
      "/R=",
      "/R=W /ON=MONDAY",
      "/R=W /ON=",
      "/R=W /ON=MON,XYZ",
      "/R=W /ST=10:00",              // ON must follow WEEKLY
      "/R=M /ON=0",
      "/R=M /ON=32",
      "/R=M /ON=1,x",
      "/R=H",                        // an interval of 0
      "/R=H /F=0:00:00",
      "/R=H /F=1:60:00",
      "/R=H /F=1:00:60",
      "/R=H /F=1:30",
      "/R=H /F=65536:00:00",
      "/R=D",
      "/R=D /F=0",
      "/R=D /F=2x",
      "/R=H /GMT /F=1:00:00",
      "/ET=10:00",                   // an end time needs its date
      "/START_DATEXXXXXXXXXXXXXXXXX=01/01/99",
      "/GMT -8",                     // the offset must follow /GMT
      "/GMT5-3",
      "/GMT+",
      "/GMT15",
      "/GMT+14.5",
      "/GMT1.",
      "/GMTX",
      "/GMT+0000000000000000000000001",
  };
  for (const char *t : bad) {
    ScheduleRecord r;
    EXPECT_EQ(-1, qtajspar_ParseCommand(&ctx, nullptr, t, &r)) << t;
  }
}

TEST_F(Schedule, GmtOffsets) {
  struct {
    const char *text;
    int32_t offset;
  } cases[] = {{"/GMT", 0},          {"/GMT-8", -28800}, {"/GMT+1", 3600},  {"/GMT5.5", 19800},
               {"/GMT+5.75", 20700}, {"/GMT-3.5", -12600}, {"/GMT14", 50400}, {"/gmt+0", 0}};
  for (auto &c : cases) {
    ScheduleRecord r;
    ASSERT_EQ(0, qtajspar_ParseCommand(&ctx, nullptr, c.text, &r)) << c.text;
    EXPECT_EQ(1, r.gmt) << c.text;
    EXPECT_EQ(c.offset, r.gmt_offset) << c.text;
  }
}

// One next-run case: schedule, now, previous run (or none), the result and
// the run (or nullptr when the result is -1: the out record is then now).
struct RunCase {
  const char *zone;
  const char *text;
  KsDate now;
  bool has_previous;
  KsDate previous;
  int rc;
  const char *run;
};

TEST_F(Schedule, NextRunTable) {
  const KsDate none{};
  const RunCase cases[] = {
      // ONCE and immediately.
      {"Europe/Berlin", "/SD=06/01/2024 /ST=10:00 /R=O", D(2024, 5, 1, 8), false, none, 0,
       "2024-06-01 10:00:00"},
      {"Europe/Berlin", "/SD=06/01/2024 /ST=10:00 /R=O", D(2024, 6, 1, 10), false, none, -1, nullptr},
      {"Europe/Berlin", "/R=I", D(2024, 6, 1, 10), false, none, -1, nullptr},
      {"Europe/Berlin", "/ST=23:00", D(2024, 6, 1, 10), false, none, 0, "2024-06-01 23:00:00"},
      // HHMMSS: the first run at or after now; from a previous run, after now.
      {"Europe/Berlin", "/SD=01/01/2024 /R=H /F=1:30:00", D(2024, 1, 1, 10), false, none, 0,
       "2024-01-01 10:30:00"},
      {"Europe/Berlin", "/SD=01/01/2024 /R=H /F=1:30:00", D(2024, 1, 1, 10, 30), false, none, 0,
       "2024-01-01 10:30:00"},
      {"Europe/Berlin", "/SD=01/01/2024 /R=H /F=1:30:00", D(2024, 1, 1, 10, 30), true,
       D(2024, 1, 1, 9), 0, "2024-01-01 12:00:00"},
      {"Europe/Berlin", "/SD=01/01/2024 /R=H /F=0:00:07", D(2024, 1, 1, 0, 0, 20), true,
       D(2024, 1, 1, 0, 0, 0), 0, "2024-01-01 00:00:21"},
      {"Europe/Berlin", "/SD=06/01/2024 /ST=10:00 /R=H /F=2:00:00", D(2024, 5, 1), false, none, 0,
       "2024-06-01 10:00:00"},
      // Fifty years of one-second intervals are computed, not stepped through.
      {"Europe/Berlin", "/SD=01/01/70 /R=H /F=0:00:01", D(2024, 7, 1, 12, 0, 5), false, none, 0,
       "2024-07-01 12:00:05"},
      {"Europe/Berlin", "/SD=01/01/70 /R=H /F=0:00:03", D(2024, 7, 1, 12, 0, 5), true,
       D(1970, 1, 1), 0, "2024-07-01 12:00:06"},
      // End dates: inclusive of the day unless a time is given.
      {"Europe/Berlin", "/SD=01/01/2024 /ST=10:00 /ED=01/03/2024 /R=D /F=1", D(2024, 1, 3, 9), false,
       none, 0, "2024-01-03 10:00:00"},
      {"Europe/Berlin", "/SD=01/01/2024 /ST=10:00 /ED=01/03/2024 /ET=09:59 /R=D /F=1",
       D(2024, 1, 3, 9), false, none, -1, nullptr},
      {"Europe/Berlin", "/SD=01/01/2024 /ST=10:00 /ED=01/03/2024 /R=D /F=1", D(2024, 1, 3, 11), false,
       none, -1, nullptr},
      {"Europe/Berlin", "/SD=01/05/2024 /ED=01/03/2024 /R=H /F=1:00:00", D(2024, 1, 1), false, none,
       -1, nullptr},
      // DAILY keeps its hour of the local day across the change to summer time.
      {"Europe/Berlin", "/SD=03/01/2024 /ST=10:00 /R=D /F=2", D(2024, 3, 4, 9), false, none, 0,
       "2024-03-05 10:00:00"},
      {"Europe/Berlin", "/SD=03/29/2025 /ST=10:00 /R=D /F=1", D(2025, 3, 30, 12), false, none, 0,
       "2025-03-31 10:00:00"},
      // WEEKLY.
      {"Europe/Berlin", "/SD=01/01/2024 /ST=09:00 /R=W /ON=MON,FRI", D(2024, 1, 3, 12), false, none,
       0, "2024-01-05 09:00:00"},
      {"Europe/Berlin", "/SD=01/01/2024 /ST=09:00 /R=W /ON=WED", D(2024, 1, 3, 12), false, none, 0,
       "2024-01-10 09:00:00"},
      {"Europe/Berlin", "/SD=01/01/2024 /ST=13:00 /R=W /ON=WED", D(2024, 1, 3, 12), false, none, 0,
       "2024-01-03 13:00:00"},
      {"Europe/Berlin", "/SD=02/01/2024 /ST=09:00 /R=W /ON=MON", D(2024, 1, 3, 12), false, none, 0,
       "2024-02-05 09:00:00"},
      {"Europe/Berlin", "/SD=01/02/2024 /ST=08:00 /R=W", D(2024, 1, 3, 12), false, none, 0,
       "2024-01-09 08:00:00"},  // no ON list: the start's weekday
      {"Europe/Berlin", "/SD=01/01/2024 /ST=09:00 /ED=01/04/2024 /R=W /ON=FRI", D(2024, 1, 3), false,
       none, -1, nullptr},
      // MONTHLY.
      {"Europe/Berlin", "/SD=01/01/2024 /ST=06:00 /R=M /ON=31", D(2024, 4, 1), false, none, 0,
       "2024-05-31 06:00:00"},
      {"Europe/Berlin", "/SD=01/01/2024 /ST=06:00 /R=M /ON=1,15", D(2024, 4, 1, 7), false, none, 0,
       "2024-04-15 06:00:00"},
      {"Europe/Berlin", "/SD=01/15/2024 /ST=06:00 /R=M", D(2024, 4, 16), false, none, 0,
       "2024-05-15 06:00:00"},
      {"Europe/Berlin", "/SD=01/01/2024 /R=M /ON=29", D(2025, 1, 30), false, none, 0,
       "2025-03-29 00:00:00"},
      // GMT: the given times are in the zone of the offset; local runs follow
      // the local zone's summer time.
      {"Europe/Berlin", "/SD=01/15/2025 /ST=12:00 /R=O /GMT", D(2025, 1, 1), false, none, 0,
       "2025-01-15 13:00:00"},
      {"Europe/Berlin", "/SD=07/15/2025 /ST=12:00 /R=O /GMT", D(2025, 1, 1), false, none, 0,
       "2025-07-15 14:00:00"},
      {"Europe/Berlin", "/SD=01/15/2025 /ST=12:00 /R=O /GMT-5", D(2025, 1, 1), false, none, 0,
       "2025-01-15 18:00:00"},
      {"Europe/Berlin", "/SD=01/15/2025 /ST=12:00 /R=O /GMT+5.5", D(2025, 1, 1), false, none, 0,
       "2025-01-15 07:30:00"},
      {"Europe/Berlin", "/SD=03/28/2025 /ST=12:00 /R=D /F=1 /GMT", D(2025, 3, 29, 14), false, none, 0,
       "2025-03-30 14:00:00"},
      {"Europe/Berlin", "/SD=03/28/2025 /ST=12:00 /R=D /F=1 /GMT", D(2025, 3, 30, 14), true,
       D(2025, 3, 30, 14), 0, "2025-03-31 14:00:00"},
      {"UTC", "/SD=01/15/2025 /ST=12:00 /R=O /GMT", D(2025, 1, 1), false, none, 0,
       "2025-01-15 12:00:00"},
      {"America/New_York", "/SD=01/15/2025 /ST=12:00 /R=O /GMT+1", D(2025, 1, 1), false, none, 0,
       "2025-01-15 06:00:00"},
      // A GMT weekly run on Monday 00:30 GMT+9 is Sunday afternoon in Berlin.
      {"Europe/Berlin", "/SD=01/01/2025 /ST=00:30 /R=W /ON=MON /GMT+9", D(2025, 1, 1), false, none, 0,
       "2025-01-05 16:30:00"},
  };
  for (const RunCase &c : cases) {
    InZone zone(c.zone);
    KsDate out{};
    int rc = qtajsnxt_NextRun(&ctx, nullptr, c.text, &c.now, &out, c.has_previous ? &c.previous : nullptr);
    EXPECT_EQ(c.rc, rc) << c.zone << " " << c.text << " at " << text(c.now);
    EXPECT_EQ(c.run ? c.run : text(c.now), text(out)) << c.zone << " " << c.text << " at " << text(c.now);
  }
}

// A record of the second occurrence of a local time (the repeated hour).
KsDate Second(KsDate d) {
  d.fold = 1;
  return d;
}

std::string with_fold(const KsDate &d) { return text(d) + (d.fold ? " (second)" : ""); }

// GMT schedules across the changes of 2024 in both directions: Berlin changes
// at 01:00 GMT (31 March, 27 October), New York at 07:00 and 06:00 GMT (10
// March, 3 November). The runs keep their GMT hours; a run in the repeated
// hour names which of its two occurrences it is.
TEST_F(Schedule, GmtRunsAcrossTheClockChanges) {
  const KsDate none{};
  const char *kBerlinDaily = "/SD=10/20/2024 /ST=01:30 /R=D /F=1 /GMT /ED=12/31/2099";
  const char *kYorkHourly = "/SD=11/03/2024 /ST=05:30 /R=H /F=1:00:00 /GMT";
  struct Case {
    const char *zone;
    const char *text;
    KsDate now;
    bool has_previous;
    KsDate previous;
    const char *run;  // with " (second)" for the second occurrence
  } cases[] = {
      // Autumn, Berlin: 01:30 GMT is 03:30 in summer time and 02:30 after the change.
      {"Europe/Berlin", kBerlinDaily, D(2024, 10, 26, 4), true, D(2024, 10, 26, 3, 30),
       "2024-10-27 02:30:00 (second)"},
      {"Europe/Berlin", kBerlinDaily, Second(D(2024, 10, 27, 2, 31)), true, D(2024, 10, 27, 2, 30),
       "2024-10-28 02:30:00"},
      {"Europe/Berlin", kBerlinDaily, Second(D(2024, 10, 27, 2, 31)), true,
       Second(D(2024, 10, 27, 2, 30)), "2024-10-28 02:30:00"},
      {"Europe/Berlin", kBerlinDaily, D(2024, 10, 27, 2, 40), false, none,
       "2024-10-27 02:30:00 (second)"},
      {"Europe/Berlin", "/SD=10/01/2024 /ST=01:30 /R=W /ON=SUN /GMT", Second(D(2024, 10, 27, 2, 10)),
       true, D(2024, 10, 20, 3, 30), "2024-10-27 02:30:00 (second)"},
      {"Europe/Berlin", "/SD=10/01/2024 /ST=00:30 /R=M /ON=27 /GMT", D(2024, 10, 1), true,
       D(2024, 9, 27, 2, 30), "2024-10-27 02:30:00"},
      // Spring, Berlin: 01:30 GMT moves from 02:30 to 03:30.
      {"Europe/Berlin", "/SD=03/20/2024 /ST=01:30 /R=D /F=1 /GMT", D(2024, 3, 30, 2, 31), true,
       D(2024, 3, 30, 2, 30), "2024-03-31 03:30:00"},
      {"Europe/Berlin", "/SD=03/31/2024 /ST=00:30 /R=H /F=0:30:00 /GMT", D(2024, 3, 31, 1, 45), true,
       D(2024, 3, 31, 1, 30), "2024-03-31 03:00:00"},
      // Autumn, New York: 05:30 and 06:30 GMT are both 01:30 local.
      {"America/New_York", kYorkHourly, D(2024, 11, 3, 1, 30, 5), true, D(2024, 11, 3, 1, 30),
       "2024-11-03 01:30:00 (second)"},
      {"America/New_York", kYorkHourly, Second(D(2024, 11, 3, 1, 30, 5)), true,
       Second(D(2024, 11, 3, 1, 30)), "2024-11-03 02:30:00"},
      {"America/New_York", kYorkHourly, D(2024, 11, 3, 1, 45), false, none,
       "2024-11-03 01:30:00 (second)"},
      {"America/New_York", "/SD=11/01/2024 /ST=06:15 /R=H /F=0:20:00 /GMT",
       Second(D(2024, 11, 3, 1, 16)), true, Second(D(2024, 11, 3, 1, 15)),
       "2024-11-03 01:35:00 (second)"},
      {"America/New_York", "/SD=10/01/2024 /ST=05:30 /R=D /F=1 /GMT", D(2024, 11, 2, 1, 31), true,
       D(2024, 11, 2, 1, 30), "2024-11-03 01:30:00"},
      {"America/New_York", "/SD=10/01/2024 /ST=06:30 /R=D /F=1 /GMT", D(2024, 11, 2, 2, 31), true,
       D(2024, 11, 2, 2, 30), "2024-11-03 01:30:00 (second)"},
      // Spring, New York: 07:30 GMT moves from 02:30 (which is skipped) to 03:30.
      {"America/New_York", "/SD=03/10/2024 /ST=05:30 /R=H /F=1:00:00 /GMT", D(2024, 3, 10, 1, 30, 5),
       true, D(2024, 3, 10, 1, 30), "2024-03-10 03:30:00"},
      {"America/New_York", "/SD=03/01/2024 /ST=07:30 /R=D /F=1 /GMT", D(2024, 3, 9, 2, 31), true,
       D(2024, 3, 9, 2, 30), "2024-03-10 03:30:00"},
      // Local schedules follow the local clock; in the repeated hour the run
      // is the occurrence that lies after now.
      {"America/New_York", "/SD=11/01/2024 /ST=00:30 /R=H /F=1:00:00", Second(D(2024, 11, 3, 1, 45)),
       true, Second(D(2024, 11, 3, 1, 30)), "2024-11-03 02:30:00"},
      {"America/New_York", "/SD=11/01/2024 /ST=01:30 /R=D /F=1", Second(D(2024, 11, 3, 1, 10)), true,
       D(2024, 11, 2, 1, 30), "2024-11-03 01:30:00 (second)"},
  };
  for (const Case &c : cases) {
    InZone zone(c.zone);
    KsDate out{};
    ASSERT_EQ(0, qtajsnxt_NextRun(&ctx, nullptr, c.text, &c.now, &out,
                                  c.has_previous ? &c.previous : nullptr))
        << c.zone << " " << c.text << " at " << with_fold(c.now);
    EXPECT_EQ(c.run, with_fold(out)) << c.zone << " " << c.text << " at " << with_fold(c.now);
  }
}

// Runs a GMT schedule as the job queue does (each run starts at its time and
// the next one is computed from it) through both changes of 2024 in both
// zones: every run lies on the start's grid in absolute time and after the
// one before, and five hours hold five hourly runs.
TEST_F(Schedule, GmtRunsStayOnTheirGridThroughAChange) {
  struct {
    const char *zone;
    int64_t change;  // GMT seconds of the change; runs are counted from 90 minutes before
  } spans[] = {
      {"Europe/Berlin", 1711846800},     // 2024-03-31 01:00 GMT
      {"Europe/Berlin", 1729990800},     // 2024-10-27 01:00 GMT
      {"America/New_York", 1710054000},  // 2024-03-10 07:00 GMT
      {"America/New_York", 1730613600},  // 2024-11-03 06:00 GMT
  };
  for (auto &sp : spans) {
    for (int64_t interval : {3600, 1200}) {
      InZone zone(sp.zone);
      const int64_t from = sp.change - 5400;
      KsDate first{};
      ASSERT_EQ(0, ksdtfromsecs(from, &first));  // the start, written in GMT
      char sched[128];
      std::snprintf(sched, sizeof sched, "/SD=%02d/%02d/%04d /ST=%02d:%02d /R=H /F=%d:%02d:00 /GMT",
                    first.month, first.day, first.year, first.hour, first.minute,
                    static_cast<int>(interval / 3600), static_cast<int>(interval % 3600 / 60));
      int64_t at = from;  // the instant of the run that just started
      KsDate prev{};
      ASSERT_EQ(0, ksdtlocal(at, &prev));
      int runs = 1;
      for (;;) {
        KsDate out{};
        ASSERT_EQ(0, qtajsnxt_NextRun(&ctx, nullptr, sched, &prev, &out, &prev)) << sched;
        int64_t next = 0;
        ASSERT_EQ(0, ksdtutc(&out, &next));
        ASSERT_EQ(interval, next - at) << sp.zone << " " << sched << " after " << with_fold(prev);
        if (next >= from + 5 * 3600) break;
        runs++;
        at = next;
        prev = out;
      }
      EXPECT_EQ(5 * 3600 / interval, runs) << sp.zone << " " << sched;
    }
  }
}

TEST_F(Schedule, NextRunOfUnparsableText) {
  KsDate now = D(2024, 1, 1), out{};
  EXPECT_EQ(-1, qtajsnxt_NextRun(&ctx, nullptr, "/SD=02/30/24 /R=O", &now, &out, nullptr));
  EXPECT_EQ(-1, qtajsnxt_NextRun(&ctx, nullptr, "/R=H", &now, &out, nullptr));
}

int64_t g_now = 0;
int64_t fixed_clock() { return g_now; }

TEST(ScheduleZone, OffsetFollowsSummerTime) {
  ksdthook(fixed_clock);
  {
    InZone zone("Europe/Berlin");
    g_now = 1735732800;  // 2025-01-01 12:00 UTC
    EXPECT_EQ(3600, qtajsgmz_GetZoneOffset());
    g_now = 1751371200;  // 2025-07-01 12:00 UTC
    EXPECT_EQ(7200, qtajsgmz_GetZoneOffset());
  }
  {
    InZone zone("America/New_York");
    g_now = 1735732800;
    EXPECT_EQ(-18000, qtajsgmz_GetZoneOffset());
  }
  ksdthook(nullptr);
}

}  // namespace
