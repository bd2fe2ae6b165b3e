/*
** The schedule language of jobs and the computation of a job's next run.
**
** A schedule text is a row of items "/KEYWORD=value" separated by blanks:
**
**   /SD=12/25/97 /ST=10:30 PM /R=WEEKLY /ON=MON,FRI /ED=03/31/98 /GMT+1
**
** Keywords (long and short form): START_DATE SD, START_TIME ST, END_DATE ED,
** END_TIME ET, REPEAT R with the kinds O ONCE, H HHMMSS, D DAILY, W WEEKLY,
** M MONTHLY and I (immediately). A repeat kind is followed by its own item:
** HHMMSS by FREQUENCY (or F) =H:M:S, DAILY by FREQUENCY=days, WEEKLY by
** ON=day names MON..SUN, MONTHLY by ON=days 1..31 (lists separated by ",").
** /GMT[+-H[.f]] says that the dates and times are given in the zone of that
** offset from GMT instead of local time. Letter case does not matter.
**
** Dates are MM/DD/YY or MM/DD/YYYY; a two-digit year 00-69 is 2000-2069 and
** 70-99 is 1970-1999. Times are HH:MM (or HH:MM:SS) with an optional AM or PM.
**
** All dates and times of the computation are records of the local calendar
** (ksdt.h); a job's times are wall-clock seconds of that calendar.
*/
#ifndef AGENT_JOBS_JOB_SCHEDULE_H
#define AGENT_JOBS_JOB_SCHEDULE_H

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "ksdt.h"

struct AgentContext;

/* One row of the keyword table. */
struct ScheduleKeyword {
  char keyword[20];
  uint32_t code;
};

/* Codes of the keywords. */
enum {
  QTAJS_START_DATE = 1,
  QTAJS_START_TIME = 2,
  QTAJS_REPEAT = 3,
  QTAJS_FREQUENCY = 4,
  QTAJS_END_DATE = 5,
  QTAJS_END_TIME = 6,
  QTAJS_MON = 7,
  QTAJS_TUE = 8,
  QTAJS_WED = 9,
  QTAJS_THU = 10,
  QTAJS_FRI = 11,
  QTAJS_SAT = 12,
  QTAJS_SUN = 13,
  QTAJS_ON = 14
};

/* Repeat kinds. */
enum {
  QTAJS_ONCE = 0,
  QTAJS_HHMMSS = 1,
  QTAJS_DAILY = 2,
  QTAJS_WEEKLY = 3,
  QTAJS_MONTHLY = 4,
  QTAJS_IMMEDIATE = 5
};

/* Number of keyword rows. */
#define QTAJS_KEYWORD_COUNT 20

/* Longest schedule text a job carries. */
#define QTAJS_MAX_TEXT 256

/* Result of qtajsnxt_NextRun for a repeat kind it does not know. */
#define QTAJS_BADKIND 500

/* The parse result of one schedule text. */
struct ScheduleRecord {
  KsDate start;            /* fields never given stay 0 */
  KsDate end;
  uint16_t repeat;         /* QTAJS_ONCE ... QTAJS_IMMEDIATE */
  uint16_t seconds;        /* the HHMMSS interval */
  uint16_t minutes;
  uint16_t hours;
  uint16_t days;           /* the DAILY interval */
  uint8_t weekdays[7];     /* Sunday first */
  uint8_t monthdays[31];   /* days 1 to 31 */
  uint8_t gmt;             /* 1: dates and times are in the zone gmt_offset */
  int32_t gmt_offset;      /* seconds east of GMT */
  /* Which items were given. */
  uint8_t start_date_given;
  uint8_t start_time_given;
  uint8_t end_date_given;
  uint8_t end_time_given;
};

/*
** Builds the process's keyword table (20 rows, sorted by keyword) and hangs it
** in ctx. Returns 0, or -1 when it cannot be allocated. A table already there
** is kept.
*/
int qtajsist_InitSymbolTable(AgentContext *ctx);

/* Frees the keyword table; the context may have none. */
void qtajsfst_FreeSymbolTable(AgentContext *ctx);

/* The code of a keyword (any letter case), or 0 when the table lacks it. */
uint32_t qtajslkp_Lookup(const AgentContext *ctx, std::string_view keyword);

/*
** The tokenizer: from *pos in text, skips the characters of seps and hands
** out the token up to the next separator or the end; *pos is left on that
** character. Returns 1 with a token, 0 at the end of the text, -1 for a
** missing text.
*/
int qtajsstk_Strtok(std::string_view text, const char *seps, size_t *pos, std::string_view *token);

/*
** Parses a schedule text (any letter case) into *out, zeroed first. Returns 0,
** or -1 when the text is not a schedule: an unknown or misplaced keyword, a
** value out of range, a date the calendar does not have, an interval of 0,
** an end time without an end date, or no keyword table in ctx. dc may be NULL.
*/
int qtajspar_ParseCommand(AgentContext *ctx, const KsDateContext *dc, std::string_view text,
                          ScheduleRecord *out);

/*
** The next run of a schedule at or after now (local records). With a previous
** run (not NULL), the schedule continues from it instead of its start. Gives
** the run in *out and returns 0; returns -1 when there is no further run (then
** *out is now), -1 when the text does not parse, QTAJS_BADKIND for an unknown
** repeat kind. Runs are computed directly, never by stepping through missed
** intervals.
**
** A GMT schedule keeps to its start's grid in absolute time. Records of the
** repeated local hour when clocks go back are read by their fold (ksdt.h);
** a previous run without it is read as the instant on the schedule's grid.
** The run given out carries the fold of its instant, and for a previous run
** at or before now it always lies after that previous run.
**
** Items left out: no start date means today, no start time means midnight of a
** given start date or else the current time; no end date means no end, and an
** end date without an end time ends with that day.
*/
int qtajsnxt_NextRun(AgentContext *ctx, const KsDateContext *dc, std::string_view text,
                     const KsDate *now, KsDate *out, const KsDate *previous);

/* The local zone's current offset from GMT in seconds, east positive. */
int32_t qtajsgmz_GetZoneOffset(void);

#endif /* AGENT_JOBS_JOB_SCHEDULE_H */
