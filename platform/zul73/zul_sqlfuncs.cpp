/*
** zul_sqlfuncs.cpp - SQL functions registered on every SQLite connection.
*/
#include "zul_sqlfuncs.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Converts dates between one fixed text form, YYYY-MM-DD HH:MM:SS, and texts laid out by a format,
// and registers the SQL functions built on that with SQLite. Both directions meet in DateParts:
// formatting parses the fixed form and then walks the format, while parsing walks format and text
// together, checks the parts and writes the fixed form. Day numbers for the J element go through a
// pair of inverse calendar routines. The SQL wrappers answer NULL input themselves and turn a
// false from the converters into an SQL error. Except for the user name handed over at
// registration, no state is kept between calls.
const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The defaults stand for whatever a format leaves out: 09:30 read with HH24:MI becomes 0001-01-01
// 09:30:00.
struct DateParts {
  int y = 1, mo = 1, d = 1, h = 0, mi = 0, s = 0;
};

/* Days since 1970-01-01 of a civil date (proleptic Gregorian). */
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at a year's end.
  y -= m <= 2;
  // Division in C++ cuts towards zero; subtracting 399 first makes it round down, so year -1 falls
  // in era -1 with yoe 399 rather than in era 0.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 and February month 11; (153 * month + 2) / 5 gives the days before the month:
  // 0 for March, 31 for April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, era 4 and doe 135080 give 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil. It sets only year, month and day and leaves the time fields of p
// alone.
void CivilFromDays(long long z, DateParts* p) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days so that dividing by 365 is exact. On an era's last day,
  // 146096, they give (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a
  // year too far.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  p->d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  p->mo = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Back to years that start in January: day 0 arrives here with y 1969 and month 1, giving 1970.
  p->y = static_cast<int>(y + (p->mo <= 2));
}

/* Julian day number of 1970-01-01. */
const long long kJulian1970 = 2440588;

// Needs m in 1 to 12, as it indexes the table. Century years are leap only when divisible by 400:
// February has 28 days in 1900 and 29 in 2000.
int DaysInMonth(int y, int m) {
  static const int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return dm[m - 1];
}

bool Valid(const DateParts& p) {
  // The month is tested before DaysInMonth is called, which keeps the table index in range.
  return p.mo >= 1 && p.mo <= 12 && p.d >= 1 && p.d <= DaysInMonth(p.y, p.mo) && p.h >= 0 &&
         p.h <= 23 && p.mi >= 0 && p.mi <= 59 && p.s >= 0 && p.s <= 59;
}

bool ParseIso(const std::string& t, DateParts* p) {
  // Parsing goes into a local copy, so the caller's parts stay as they were on failure.
  DateParts q;
  int n = 0;
  // %n stores the count of characters read and is not included in sscanf's result, so three fields
  // make a full date.
  int got = std::sscanf(t.c_str(), "%d-%d-%d%n", &q.y, &q.mo, &q.d, &n);
  if (got != 3) return false;
  const char* rest = t.c_str() + n;
  if (*rest == ' ' || *rest == 'T') {
    int m = 0;
    // Two fields are enough: a time without seconds keeps the default of 0.
    if (std::sscanf(rest + 1, "%d:%d:%d%n", &q.h, &q.mi, &q.s, &m) < 2) return false;
    rest += 1 + m;
  }
  (void)rest;
  if (!Valid(q)) return false;
  *p = q;
  return true;
}

// Zero padding makes these texts sort in date order for years of up to four digits.
std::string ToIso(const DateParts& p) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.y, p.mo, p.d, p.h, p.mi, p.s);
  return buf;
}

/* The format element at fmt[i], upper-cased, or "" for a literal character. */
std::string ElementAt(const std::string& fmt, size_t i) {
  // Order matters: YYYY stands before YY and HH24 before HH, since the first match wins. With HH
  // first, HH24 would leave 24 behind as literal characters.
  static const char* const elems[] = {"YYYY", "HH24", "MON", "YY", "MM", "DD", "HH", "MI", "SS", "J"};
  for (const char* e : elems) {
    size_t len = std::strlen(e);
    if (i + len > fmt.size()) continue;
    bool match = true;
    for (size_t k = 0; k < len; k++)
      if (std::toupper(static_cast<unsigned char>(fmt[i + k])) != e[k]) match = false;
    if (match) return e;
  }
  return "";
}

// Digits, blanks and punctuation count as literals. A letter that begins no element makes the
// callers refuse the format.
bool IsLiteralChar(char c) { return !std::isalpha(static_cast<unsigned char>(c)); }

// Needs parts that passed Valid, because the month indexes kMonths. The result is built aside, so
// out is unchanged on failure.
bool FormatParts(const DateParts& p, const std::string& fmt, std::string* out) {
  std::string r;
  char buf[32];
  for (size_t i = 0; i < fmt.size();) {
    if (fmt[i] == '"') {
      size_t e = fmt.find('"', i + 1);
      if (e == std::string::npos) return false;
      r.append(fmt, i + 1, e - i - 1);
      i = e + 1;
      continue;
    }
    std::string el = ElementAt(fmt, i);
    if (el.empty()) {
      if (!IsLiteralChar(fmt[i])) return false;
      r += fmt[i++];
      continue;
    }
    // HH is the 12-hour form: 0 gives 12 and 15 gives 03. J for 1970-01-01 gives 2440588.
    if (el == "YYYY") std::snprintf(buf, sizeof buf, "%04d", p.y);
    else if (el == "YY") std::snprintf(buf, sizeof buf, "%02d", p.y % 100);
    else if (el == "MM") std::snprintf(buf, sizeof buf, "%02d", p.mo);
    else if (el == "MON") std::snprintf(buf, sizeof buf, "%s", kMonths[p.mo - 1]);
    else if (el == "DD") std::snprintf(buf, sizeof buf, "%02d", p.d);
    else if (el == "HH24") std::snprintf(buf, sizeof buf, "%02d", p.h);
    else if (el == "HH") std::snprintf(buf, sizeof buf, "%02d", p.h % 12 == 0 ? 12 : p.h % 12);
    else if (el == "MI") std::snprintf(buf, sizeof buf, "%02d", p.mi);
    else if (el == "SS") std::snprintf(buf, sizeof buf, "%02d", p.s);
    else /* J */ std::snprintf(buf, sizeof buf, "%lld", DaysFromCivil(p.y, p.mo, p.d) + kJulian1970);
    r += buf;
    i += el.size();
  }
  *out = r;
  return true;
}

/* Read up to maxd digits (at least one) at t[*pos]. */
bool ReadNumber(const std::string& t, size_t* pos, size_t maxd, long long* v) {
  // The digit limit lets elements stand without separators: 20240115 under YYYYMMDD splits into
  // 2024, 01 and 15. Without a digit, pos and v keep their values.
  size_t i = *pos, start = i;
  long long x = 0;
  while (i < t.size() && i - start < maxd && std::isdigit(static_cast<unsigned char>(t[i])))
    x = x * 10 + (t[i++] - '0');
  if (i == start) return false;
  *pos = i;
  *v = x;
  return true;
}

}  // namespace

bool zul_FormatDate(const std::string& iso, const std::string& fmt, std::string* out) {
  DateParts p;
  if (!ParseIso(iso, &p)) return false;
  return FormatParts(p, fmt, out);
}

bool zul_ParseDate(const std::string& text, const std::string& fmt, std::string* iso) {
  DateParts p;
  size_t ti = 0;
  bool julian = false;
  long long jday = 0;
  for (size_t i = 0; i < fmt.size();) {
    while (ti < text.size() && text[ti] == ' ' && fmt[i] != ' ') ti++;
    if (fmt[i] == '"') {
      size_t e = fmt.find('"', i + 1);
      if (e == std::string::npos) return false;
      std::string lit = fmt.substr(i + 1, e - i - 1);
      // Quoted text must match exactly, case included.
      if (text.compare(ti, lit.size(), lit) != 0) return false;
      ti += lit.size();
      i = e + 1;
      continue;
    }
    std::string el = ElementAt(fmt, i);
    if (el.empty()) {
      if (!IsLiteralChar(fmt[i])) return false;
      // The character need not be the same one: 2024/01/15 is accepted for YYYY-MM-DD. At the end
      // of the text nothing is consumed.
      if (ti < text.size() && IsLiteralChar(text[ti])) ti++;
      i++;
      continue;
    }
    long long v = 0;
    if (el == "MON") {
      std::string m;
      for (int k = 0; k < 3 && ti < text.size(); k++)
        m += static_cast<char>(std::toupper(static_cast<unsigned char>(text[ti++])));
      int found = 0;
      for (int k = 0; k < 12; k++)
        if (m == kMonths[k]) found = k + 1;
      if (!found) return false;
      p.mo = found;
    } else {
      // At most seven digits are taken, so the value cannot overflow.
      size_t maxd = el == "YYYY" ? 4 : el == "J" ? 7 : 2;
      if (!ReadNumber(text, &ti, maxd, &v)) return false;
      // YY is placed in 2000 to 2099, so 99 means 2099. Ranges are left to the Valid check at the
      // end.
      if (el == "YYYY") p.y = static_cast<int>(v);
      else if (el == "YY") p.y = 2000 + static_cast<int>(v);
      else if (el == "MM") p.mo = static_cast<int>(v);
      else if (el == "DD") p.d = static_cast<int>(v);
      else if (el == "HH24" || el == "HH") p.h = static_cast<int>(v);
      else if (el == "MI") p.mi = static_cast<int>(v);
      else if (el == "SS") p.s = static_cast<int>(v);
      else {
        julian = true;
        jday = v;
      }
    }
    i += el.size();
  }
  while (ti < text.size() && text[ti] == ' ') ti++;
  if (ti != text.size()) return false;
  // Applied after the loop, so a day number overrides year, month and day elements wherever J
  // stands in the format, while the time read is kept.
  if (julian) {
    if (jday < 1) return false;
    int h = p.h, mi = p.mi, s = p.s;
    CivilFromDays(jday - kJulian1970, &p);
    p.h = h;
    p.mi = mi;
    p.s = s;
  }
  // Catches what the single elements let through, such as April 31 or hour 25.
  if (!Valid(p)) return false;
  *iso = ToIso(p);
  return true;
}

namespace {

std::string ValueText(sqlite3_value* v) {
  // The text is fetched before its byte count, so that the count belongs to the UTF-8 form.
  const unsigned char* t = sqlite3_value_text(v);
  return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_value_bytes(v)) : "";
}

bool IsNumeric(sqlite3_value* v) {
  int t = sqlite3_value_type(v);
  return t == SQLITE_INTEGER || t == SQLITE_FLOAT;
}

/* decode(expr, search1, result1, ..., [default]): the result of the first
** search equal to expr (two NULLs are equal), else the default or NULL. */
void FnDecode(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // decode is registered for a variable number of arguments, so SQLite does not enforce a minimum.
  if (argc < 3) {
    sqlite3_result_error(ctx, "decode needs at least three arguments", -1);
    return;
  }
  sqlite3_value* e = argv[0];
  // Stops before a lone last argument. With six arguments the pairs start at 1 and 3, and argument
  // 5 is the default.
  for (int i = 1; i + 1 < argc; i += 2) {
    sqlite3_value* s = argv[i];
    bool eq;
    // Numbers compare by value, so 1 equals 1.0; if either side is text, both compare as text, and
    // '1.0' differs from 1.
    if (sqlite3_value_type(e) == SQLITE_NULL || sqlite3_value_type(s) == SQLITE_NULL)
      eq = sqlite3_value_type(e) == SQLITE_NULL && sqlite3_value_type(s) == SQLITE_NULL;
    else if (IsNumeric(e) && IsNumeric(s))
      eq = sqlite3_value_double(e) == sqlite3_value_double(s);
    else
      eq = ValueText(e) == ValueText(s);
    if (eq) {
      sqlite3_result_value(ctx, argv[i + 1]);
      return;
    }
  }
  if (argc % 2 == 0)
    sqlite3_result_value(ctx, argv[argc - 1]);
  else
    sqlite3_result_null(ctx);
}

void FnNvl(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

/* to_char(x [, fmt]): a date text formatted, or a number as text. */
void FnToChar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // A number ignores the format. The test for one argument also keeps argv[1] from being read when
  // there is none.
  if (argc == 1 || IsNumeric(argv[0])) {
    std::string t = ValueText(argv[0]);
    sqlite3_result_text(ctx, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    return;
  }
  std::string out;
  if (!zul_FormatDate(ValueText(argv[0]), ValueText(argv[1]), &out)) {
    sqlite3_result_error(ctx, "to_char: date or format not recognized", -1);
    return;
  }
  sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

/* to_date(text [, fmt]): the date as "YYYY-MM-DD HH:MM:SS". */
void FnToDate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string fmt = argc > 1 ? ValueText(argv[1]) : "YYYY-MM-DD HH24:MI:SS";
  std::string text = ValueText(argv[0]), out;
  bool ok = zul_ParseDate(text, fmt, &out);
  // With no format given, a bare date such as 2024-01-15 fails the first try for want of an hour
  // and is read here as midnight. An explicit format gets no second try.
  if (!ok && argc == 1) ok = zul_ParseDate(text, "YYYY-MM-DD", &out);
  if (!ok) {
    sqlite3_result_error(ctx, "to_date: date does not match its format", -1);
    return;
  }
  sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

void FnToNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (IsNumeric(argv[0])) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  std::string t = ValueText(argv[0]);
  char* end = nullptr;
  const char* s = t.c_str();
  while (*s == ' ') s++;
  // The integer reading comes first so that whole numbers stay exact integers: 12 ends here, while
  // 1.5 stops at the point and goes on to strtod.
  long long iv = std::strtoll(s, &end, 10);
  if (end != s && *end == '\0') {
    sqlite3_result_int64(ctx, iv);
    return;
  }
  double dv = std::strtod(s, &end);
  if (end == s || *end != '\0') {
    sqlite3_result_error(ctx, "to_number: invalid number", -1);
    return;
  }
  sqlite3_result_double(ctx, dv);
}

void FnSysdate(sqlite3_context* ctx, int, sqlite3_value**) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[40];
  // The same layout as ToIso, in local time, so the result can be passed to to_char.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

void FnUser(sqlite3_context* ctx, int, sqlite3_value**) {
  // Reads the string through the pointer given at registration, so that string must outlive the
  // connection.
  const std::string* user = static_cast<const std::string*>(sqlite3_user_data(ctx));
  sqlite3_result_text(ctx, user->c_str(), static_cast<int>(user->size()), SQLITE_TRANSIENT);
}

}  // namespace

int zul_RegisterFunctions(sqlite3* db, const std::string* user) {
  struct Fn {
    const char* name;
    int argc;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
  };
  // One row per accepted argument count; -1 accepts any number.
  static const Fn fns[] = {
      {"decode", -1, FnDecode, true},     {"nvl", 2, FnNvl, true},
      {"to_char", 1, FnToChar, true},     {"to_char", 2, FnToChar, true},
      {"to_date", 1, FnToDate, true},     {"to_date", 2, FnToDate, true},
      {"to_number", 1, FnToNumber, true}, {"zul_sysdate", 0, FnSysdate, false},
  };
  for (const Fn& f : fns) {
    // SQLite may reuse the result of a deterministic function for equal arguments, which would be
    // wrong for the clock.
    int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    int rc = sqlite3_create_function(db, f.name, f.argc, flags, nullptr, f.fn, nullptr, nullptr);
    // Stops at the first failure; functions registered before it stay on the connection.
    if (rc != SQLITE_OK) return rc;
  }
  return sqlite3_create_function(db, "zul_user", 0, SQLITE_UTF8,
                                 const_cast<std::string*>(user), FnUser, nullptr, nullptr);
}
