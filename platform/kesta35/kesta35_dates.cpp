/*
** The date service: calendar arithmetic on 8-byte date records over Julian day
** numbers, and the local time of the process's zone.
*/
#include "ksdt.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<ksdtclock> g_clock{nullptr};

constexpr long kDaySeconds = 86400;

/* Julian day numbers of 0001-01-01 and 9999-12-31: the range of a record. */
constexpr long kFirstJdn = 1721426;
constexpr long kLastJdn = 5373484;

/* Julian day number of a Gregorian date (valid fields assumed). */
long jdn_of(int year, int month, int day) {
  long a = (14 - month) / 12;
  long y = year + 4800 - a;
  long m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

/* Floor division and its remainder for a positive divisor. */
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

void ksdthook(ksdtclock fn) { g_clock.store(fn); }

int64_t ksdtutcnow(void) {
  ksdtclock fn = g_clock.load();
  if (fn) return fn();
  return static_cast<int64_t>(std::time(nullptr));
}

int ksdtmdays(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

int ksdtvalid(const KsDate *d) {
  if (!d || d->year < 1 || d->year > 9999) return 0;
  if (d->month < 1 || d->month > 12) return 0;
  if (d->day < 1 || d->day > ksdtmdays(d->year, d->month)) return 0;
  return d->hour < 24 && d->minute < 60 && d->second < 60;
}

int ksdtjul(const KsDate *d, long *jdn, long *seconds) {
  if (!ksdtvalid(d)) return KSDT_EBADDATE;
  if (jdn) *jdn = jdn_of(d->year, d->month, d->day);
  if (seconds) *seconds = d->hour * 3600L + d->minute * 60L + d->second;
  return KSDT_OK;
}

int ksdtfromjul(long jdn, long seconds, KsDate *out) {
  if (jdn < kFirstJdn || jdn > kLastJdn || seconds < 0 || seconds >= kDaySeconds)
    return KSDT_ERANGE;
  /* Inverse of jdn_of (Richards' algorithm for the Gregorian calendar). */
  long a = jdn + 32044;
  long b = (4 * a + 3) / 146097;
  long c = a - 146097 * b / 4;
  long d = (4 * c + 3) / 1461;
  long e = c - 1461 * d / 4;
  long m = (5 * e + 2) / 153;
  out->day = static_cast<uint8_t>(e - (153 * m + 2) / 5 + 1);
  out->month = static_cast<uint8_t>(m + 3 - 12 * (m / 10));
  out->year = static_cast<uint16_t>(100 * b + d - 4800 + m / 10);
  out->hour = static_cast<uint8_t>(seconds / 3600);
  out->minute = static_cast<uint8_t>(seconds / 60 % 60);
  out->second = static_cast<uint8_t>(seconds % 60);
  out->fold = 0;
  return KSDT_OK;
}

int ksdtsecs(const KsDate *d, int64_t *out) {
  long jdn = 0, sec = 0;
  int rc = ksdtjul(d, &jdn, &sec);
  if (rc != KSDT_OK) return rc;
  *out = static_cast<int64_t>(jdn - KSDT_JDN_1970) * kDaySeconds + sec;
  return KSDT_OK;
}

int ksdtfromsecs(int64_t secs, KsDate *out) {
  int64_t days = floor_div(secs, kDaySeconds);
  int64_t sod = secs - days * kDaySeconds;
  int64_t jdn = days + KSDT_JDN_1970;
  if (jdn < kFirstJdn || jdn > kLastJdn) return KSDT_ERANGE;
  return ksdtfromjul(static_cast<long>(jdn), static_cast<long>(sod), out);
}

int ksdtcmp(const KsDate *a, const KsDate *b) {
  const int fa[6] = {a->year, a->month, a->day, a->hour, a->minute, a->second};
  const int fb[6] = {b->year, b->month, b->day, b->hour, b->minute, b->second};
  for (int i = 0; i < 6; i++)
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  return 0;
}

int ksdtadd(KsDate *d, long days, long seconds) {
  int64_t s = 0;
  int rc = ksdtsecs(d, &s);
  if (rc != KSDT_OK) return rc;
  /* Bounded so the sum cannot overflow; anything this far is out of range anyway. */
  const int64_t limit = int64_t{4000000} * kDaySeconds;
  int64_t delta = static_cast<int64_t>(days) * kDaySeconds + seconds;
  if (days > 4000000 || days < -4000000 || delta > limit || delta < -limit) return KSDT_ERANGE;
  KsDate moved;
  rc = ksdtfromsecs(s + delta, &moved);
  if (rc != KSDT_OK) return rc;
  *d = moved;
  return KSDT_OK;
}

int ksdtwday(const KsDate *d) {
  long jdn = 0;
  if (ksdtjul(d, &jdn, nullptr) != KSDT_OK) return 0;
  /* Julian day 0 was a Monday: (jdn + 1) % 7 is 0 on Sundays. */
  return static_cast<int>((jdn + 1) % 7) + 1;
}

int ksdtlocal(int64_t utc, KsDate *out) {
  time_t t = static_cast<time_t>(utc);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return KSDT_ECLOCK;
  if (tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 9999) return KSDT_ECLOCK;
  out->year = static_cast<uint16_t>(tm.tm_year + 1900);
  out->month = static_cast<uint8_t>(tm.tm_mon + 1);
  out->day = static_cast<uint8_t>(tm.tm_mday);
  out->hour = static_cast<uint8_t>(tm.tm_hour);
  out->minute = static_cast<uint8_t>(tm.tm_min);
  out->second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  out->fold = 0;
  /* The second occurrence: the same local time already happened earlier. */
  int64_t at[2];
  if (ksdtinstants(out, at) == 2 && at[0] < utc) out->fold = 1;
  return KSDT_OK;
}

long ksdtzoff(int64_t utc) {
  time_t t = static_cast<time_t>(utc);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

int ksdtinstants(const KsDate *local, int64_t out[2]) {
  int64_t wall = 0;
  if (ksdtsecs(local, &wall) != KSDT_OK) return 0;
  /* Zone changes lie more than a day apart, so the offsets half a day before
  ** and after are the only candidates. */
  long before = ksdtzoff(wall - 43200);
  long after = ksdtzoff(wall + 43200);
  int n = 0;
  for (long off : {before, after}) {
    int64_t u = wall - off;
    if (ksdtzoff(u) != off || (n == 1 && out[0] == u)) continue;
    out[n++] = u;
  }
  if (n == 2 && out[1] < out[0]) {
    int64_t t = out[0];
    out[0] = out[1];
    out[1] = t;
  }
  /* A skipped local time: read it with the offset in force before the change. */
  if (n == 0) out[n++] = wall - before;
  return n;
}

int ksdtutc(const KsDate *local, int64_t *utc) {
  int64_t at[2];
  int n = ksdtinstants(local, at);
  if (n == 0) return KSDT_EBADDATE;
  *utc = n == 2 && local->fold ? at[1] : at[0];
  return KSDT_OK;
}

int ksdtnow(const KsDateContext *dc, KsDate *out) {
  (void)dc;
  return ksdtlocal(ksdtutcnow(), out);
}
