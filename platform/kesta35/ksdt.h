/*
** ksdt: the date service of the core utilities. Dates are 8-byte records of
** the local calendar (no zone attached); the service converts them to and
** from Julian day numbers, compares them, moves them by days and seconds,
** gives their weekday, and reads the current local date and time.
**
** Local time is the process's zone (the TZ environment variable as the C
** library reads it). Tests replace the calendar clock with ksdthook.
*/
#ifndef KESTA35_KSDT_H
#define KESTA35_KSDT_H

#include <stdint.h>

#include "kesta35.h"

/* A date and time of day: the date service's record (8 bytes). */
typedef struct KsDate {
  uint16_t year;
  uint8_t month;   /* 1-12 */
  uint8_t day;     /* 1-31 */
  uint8_t hour;    /* 0-23 */
  uint8_t minute;  /* 0-59 */
  uint8_t second;  /* 0-59 */
  uint8_t fold;    /* 1: the second occurrence of a local time that occurs twice */
} KsDate;

/* Julian day number of 1 January 1970. */
#define KSDT_JDN_1970 2440588L

/* Codes of the date service. */
enum {
  KSDT_OK = 0,
  KSDT_EBADDATE = 1,  /* a field outside its range, or a day the month does not have */
  KSDT_ERANGE = 2,    /* a result outside the years 1 to 9999 */
  KSDT_ECLOCK = 3     /* the system gave no local time */
};

/*
** The calendar clock: seconds since 1970-01-01 00:00:00 UTC. Tests replace it
** with ksdthook(fn); ksdthook(NULL) restores the system clock.
*/
typedef int64_t (*ksdtclock)(void);
void ksdthook(ksdtclock fn);
int64_t ksdtutcnow(void);

/* Days in a month of a year (0 for a month outside 1-12). */
int ksdtmdays(int year, int month);

/* 1 when every field of d lies in its range and the day exists in its month. */
int ksdtvalid(const KsDate *d);

/*
** The Julian day number of d's date and the seconds of its day. Returns 0, or
** KSDT_EBADDATE for an invalid record.
*/
int ksdtjul(const KsDate *d, long *jdn, long *seconds);

/* The record of Julian day jdn at seconds (0-86399) of the day. Returns 0 or KSDT_ERANGE. */
int ksdtfromjul(long jdn, long seconds, KsDate *out);

/*
** Seconds of d counted from 1970-01-01 00:00:00 on its own calendar (a
** "wall-clock" count: no zone is applied). Returns 0 or KSDT_EBADDATE.
*/
int ksdtsecs(const KsDate *d, int64_t *out);

/* The record of a wall-clock count of seconds. Returns 0 or KSDT_ERANGE. */
int ksdtfromsecs(int64_t secs, KsDate *out);

/* -1, 0 or 1 as a is earlier than, equal to or later than b (field by field). */
int ksdtcmp(const KsDate *a, const KsDate *b);

/* Moves d by days and seconds (either may be negative). Returns 0, KSDT_EBADDATE or KSDT_ERANGE. */
int ksdtadd(KsDate *d, long days, long seconds);

/* The weekday of d: 1 (Sunday) to 7 (Saturday); 0 for an invalid record. */
int ksdtwday(const KsDate *d);

/* The current local date and time. Returns 0 or KSDT_ECLOCK. */
int ksdtnow(const KsDateContext *dc, KsDate *out);

/*
** The local date and time of an instant (seconds since 1970 UTC). When clocks
** go back, the local times of the repeated hour occur twice: the record of
** the second occurrence has fold 1, every other record fold 0. Returns 0 or
** KSDT_ECLOCK.
*/
int ksdtlocal(int64_t utc, KsDate *out);

/*
** Every instant whose local date and time is *local (fold not looked at), in
** ascending order: two for a time of the repeated hour when clocks go back,
** else one. A time that the zone skips (the hour of a change to summer time)
** is read with the offset in force before the change. Returns the count (1 or
** 2), or 0 for an invalid record.
*/
int ksdtinstants(const KsDate *local, int64_t out[2]);

/*
** The instant of a local date and time. A time that the zone skips is taken
** as standard time; a time that occurs twice is taken at its first occurrence,
** or at its second when the record's fold is 1. Returns 0, KSDT_EBADDATE or
** KSDT_ECLOCK.
*/
int ksdtutc(const KsDate *local, int64_t *utc);

/* The local zone's offset from UTC at an instant, in seconds, east positive. */
long ksdtzoff(int64_t utc);

#endif /* KESTA35_KSDT_H */
