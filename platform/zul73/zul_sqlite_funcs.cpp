/*
** zul_sqlite_funcs.cpp - SQL functions registered on every SQLite connection.
*/
#include "zul_sqlite_funcs.h"

#include "zul_sqlite_decimal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <ctime>
#include <map>
#include <vector>

namespace {

const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

struct DateParts {
  int y = 1, mo = 1, d = 1, h = 0, mi = 0, s = 0;
};

/* Days since 1970-01-01 of a civil date (proleptic Gregorian). */
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, DateParts* p) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  p->d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  p->mo = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  p->y = static_cast<int>(y + (p->mo <= 2));
}

/* Julian day number of 1970-01-01. */
const long long kJulian1970 = 2440588;

int DaysInMonth(int y, int m) {
  static const int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return dm[m - 1];
}

bool Valid(const DateParts& p) {
  return p.mo >= 1 && p.mo <= 12 && p.d >= 1 && p.d <= DaysInMonth(p.y, p.mo) && p.h >= 0 &&
         p.h <= 23 && p.mi >= 0 && p.mi <= 59 && p.s >= 0 && p.s <= 59;
}

bool ParseIso(const std::string& t, DateParts* p) {
  DateParts q;
  int n = 0;
  int got = std::sscanf(t.c_str(), "%d-%d-%d%n", &q.y, &q.mo, &q.d, &n);
  if (got != 3) return false;
  const char* rest = t.c_str() + n;
  if (*rest == ' ' || *rest == 'T') {
    int m = 0;
    if (std::sscanf(rest + 1, "%d:%d:%d%n", &q.h, &q.mi, &q.s, &m) < 2) return false;
    rest += 1 + m;
  }
  (void)rest;
  if (!Valid(q)) return false;
  *p = q;
  return true;
}

std::string ToIso(const DateParts& p) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.y, p.mo, p.d, p.h, p.mi, p.s);
  return buf;
}

/* The format element at fmt[i], upper-cased, or "" for a literal character. */
std::string ElementAt(const std::string& fmt, size_t i) {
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

bool IsLiteralChar(char c) { return !std::isalpha(static_cast<unsigned char>(c)); }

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
      if (text.compare(ti, lit.size(), lit) != 0) return false;
      ti += lit.size();
      i = e + 1;
      continue;
    }
    std::string el = ElementAt(fmt, i);
    if (el.empty()) {
      if (!IsLiteralChar(fmt[i])) return false;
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
      size_t maxd = el == "YYYY" ? 4 : el == "J" ? 7 : 2;
      if (!ReadNumber(text, &ti, maxd, &v)) return false;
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
  if (julian) {
    if (jday < 1) return false;
    int h = p.h, mi = p.mi, s = p.s;
    CivilFromDays(jday - kJulian1970, &p);
    p.h = h;
    p.mi = mi;
    p.s = s;
  }
  /* there is no year 0: the year before 1 is 1 BC, which the stored form
  ** cannot write */
  if (p.y < 1 || !Valid(p)) return false;
  *iso = ToIso(p);
  return true;
}

bool zul_ReadDate(const std::string& text, const std::string& session_format, std::string* iso) {
  if (zul_ParseDate(text, kZulDateForm, iso)) return true;
  if (!session_format.empty() && zul_ParseDate(text, session_format, iso)) return true;
  return zul_ParseDate(text, "YYYY-MM-DD HH24:MI", iso) || zul_ParseDate(text, "YYYY-MM-DD", iso);
}

bool zul_DateFormatUsable(const std::string& fmt, std::string* why) {
  std::string text, back, again;
  const char* sample = "2024-11-23 17:45:38";
  if (fmt.empty() || !zul_FormatDate(sample, fmt, &text)) {
    *why =
        "the date format '" + fmt + "' has an element other than YYYY YY MM MON DD HH24 HH MI SS J";
    return false;
  }
  /* it must read back what it writes (an element given twice would not) */
  if (!zul_ParseDate(text, fmt, &back) || !zul_FormatDate(back, fmt, &again) || again != text) {
    *why = "the date format '" + fmt + "' does not read back the dates it writes";
    return false;
  }
  return true;
}

namespace {

std::string ValueText(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_value_bytes(v)) : "";
}

bool IsNumeric(sqlite3_value* v) {
  int t = sqlite3_value_type(v);
  return t == SQLITE_INTEGER || t == SQLITE_FLOAT;
}

/* Whether DECODE finds the search s equal to the expression e: two NULLs
** are equal, two numbers by value, any others by their text. */
bool DecodeEqual(sqlite3_value* e, sqlite3_value* s) {
  if (sqlite3_value_type(e) == SQLITE_NULL || sqlite3_value_type(s) == SQLITE_NULL)
    return sqlite3_value_type(e) == SQLITE_NULL && sqlite3_value_type(s) == SQLITE_NULL;
  if (IsNumeric(e) && IsNumeric(s)) return sqlite3_value_double(e) == sqlite3_value_double(s);
  return ValueText(e) == ValueText(s);
}

/* zul_decode_eq(e, s): 1 when DECODE finds s equal to e, else 0; the
** rewrite writes DECODE as a CASE of these, which evaluates only the result
** it gives. */
void FnDecodeEq(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_int(ctx, DecodeEqual(argv[0], argv[1]) ? 1 : 0);
}

/* decode(expr, search1, result1, ..., [default]): the result of the first
** search equal to expr (two NULLs are equal), else the default or NULL. */
void FnDecode(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 3) {
    sqlite3_result_error(ctx, "decode needs at least three arguments", -1);
    return;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (DecodeEqual(argv[0], argv[i])) {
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

/* to_char(x [, fmt]): a date text formatted, or a number as its text (a
** real as zul_NumberText writes it: 3.0 is "3"). */
void FnToChar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (argc == 1 || IsNumeric(argv[0])) {
    std::string t = sqlite3_value_type(argv[0]) == SQLITE_FLOAT
                        ? zul_NumberText(sqlite3_value_double(argv[0]))
                        : ValueText(argv[0]);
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

/* zul_text(x): x as || is to write it: a real as zul_NumberText writes it
** (3.0 is "3", 1e20 is "100000000000000000000"), any other value as it
** is. */
void FnText(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_FLOAT) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  std::string t = zul_NumberText(sqlite3_value_double(argv[0]));
  sqlite3_result_text(ctx, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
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
  if (!ok && argc == 1) ok = zul_ParseDate(text, "YYYY-MM-DD", &out);
  if (!ok) {
    sqlite3_result_error(ctx, "to_date: the text of a date does not follow its format", -1);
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
  while (!t.empty() && t.back() == ' ') t.pop_back(); /* a blank-padded character value */
  char* end = nullptr;
  const char* s = t.c_str();
  while (*s == ' ') s++;
  errno = 0;
  long long iv = std::strtoll(s, &end, 10);
  if (end != s && *end == '\0' && errno != ERANGE) {
    sqlite3_result_int64(ctx, iv);
    return;
  }
  double dv = std::strtod(s, &end);
  if (end == s || *end != '\0') {
    sqlite3_result_error(ctx, "to_number: the text is not a number", -1);
    return;
  }
  sqlite3_result_double(ctx, dv);
}

void FnSysdate(sqlite3_context* ctx, int, sqlite3_value**) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

/* zul_date_in(x): a value written to or compared with a DATE column, in
** the stored form: a character value is read as zul_ReadDate reads it;
** NULL and a blank text are NULL; anything else, or a text in no date
** form, fails. */
void FnDateIn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const ZulSqliteSessionState* state = static_cast<ZulSqliteSessionState*>(sqlite3_user_data(ctx));
  int type = sqlite3_value_type(argv[0]);
  std::string text = type == SQLITE_TEXT ? ValueText(argv[0]) : std::string();
  if (type == SQLITE_NULL ||
      (type == SQLITE_TEXT && text.find_first_not_of(' ') == std::string::npos)) {
    sqlite3_result_null(ctx); /* a blank value is no date: NULL */
    return;
  }
  std::string iso;
  if (type != SQLITE_TEXT || !zul_ReadDate(text, state->date_format, &iso)) {
    std::string m = "a value for a date does not follow its format (" +
                    (state->date_format.empty() ? std::string(kZulDateForm) : state->date_format) +
                    ")";
    sqlite3_result_error(ctx, m.c_str(), -1);
    return;
  }
  sqlite3_result_text(ctx, iso.c_str(), static_cast<int>(iso.size()), SQLITE_TRANSIENT);
}

void FnUser(sqlite3_context* ctx, int, sqlite3_value**) {
  const std::string& user = static_cast<ZulSqliteSessionState*>(sqlite3_user_data(ctx))->user;
  sqlite3_result_text(ctx, user.c_str(), static_cast<int>(user.size()), SQLITE_TRANSIENT);
}

/* ------------------------------------------------------- date arithmetic */

/* Seconds since 1970 of a date, and back. */
long long SecondsOf(const DateParts& p) {
  return DaysFromCivil(p.y, static_cast<unsigned>(p.mo), static_cast<unsigned>(p.d)) * 86400 + p.h * 3600 +
         p.mi * 60 + p.s;
}
DateParts PartsOf(long long secs) {
  long long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  long long rest = secs - days * 86400;
  DateParts p;
  CivilFromDays(days, &p);
  p.h = static_cast<int>(rest / 3600);
  p.mi = static_cast<int>(rest % 3600 / 60);
  p.s = static_cast<int>(rest % 60);
  return p;
}

/* A value that is a date text, read into *p. */
bool DateValue(sqlite3_value* v, DateParts* p) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
  return ParseIso(ValueText(v), p);
}

void ResultDate(sqlite3_context* ctx, const DateParts& p) {
  std::string t = ToIso(p);
  sqlite3_result_text(ctx, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

/* zul_whole(value [, column]): the value for a whole-number column: a
** number with a fraction rounded half away from zero, as a decimal column
** of scale 0 stores it; any other value as it is. Given the column's name,
** a whole number SQLite cannot store exactly is refused
** (zul_ExactRefused). */
void FnWhole(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string why;
  if (argc == 2 && zul_ExactRefused(argv[0], argv[1], &why)) {
    sqlite3_result_error(ctx, why.c_str(), -1);
    return;
  }
  if (sqlite3_value_type(argv[0]) == SQLITE_FLOAT) {
    double x = sqlite3_value_double(argv[0]);
    if (std::isfinite(x) && std::fabs(x) < 9.2e18) {
      sqlite3_result_int64(ctx, std::llround(x));
      return;
    }
  }
  sqlite3_result_value(ctx, argv[0]);
}

/* zul_fit(value, width, column): the value for a character column of that
** width. A value of more characters is refused, unless all past the width
** are blanks, which are cut off (as PostgreSQL stores it); NULL and bytes
** pass as they are. Characters are counted in UTF-8. A text is read where
** SQLite keeps it, so that a value that fits costs no copy. */
void FnFit(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int type = sqlite3_value_type(argv[0]);
  long long width = sqlite3_value_int64(argv[1]);
  if (type == SQLITE_NULL || type == SQLITE_BLOB || width <= 0) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  char number[64];
  const char* text;
  size_t size;
  if (type == SQLITE_INTEGER) {
    text = number;
    size = static_cast<size_t>(
        std::to_chars(number, number + sizeof number, sqlite3_value_int64(argv[0])).ptr - number);
  } else if (type == SQLITE_FLOAT) {
    sqlite3_snprintf(sizeof number, number, "%!.15g", sqlite3_value_double(argv[0]));
    text = number;
    size = std::strlen(number);
  } else {
    text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    size = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    if (!text) text = "";
  }
  /* Fewer bytes than the width: fewer characters too. */
  if (static_cast<long long>(size) <= width) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  long long chars = 0;
  size_t cut = size; /* the byte where character width + 1 starts */
  for (size_t k = 0; k < size; k++) {
    if ((static_cast<unsigned char>(text[k]) & 0xc0) == 0x80) continue;
    if (chars == width) cut = k;
    chars++;
  }
  if (chars <= width) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  size_t rest = cut;
  while (rest < size && text[rest] == ' ') rest++;
  if (rest == size) {
    sqlite3_result_text(ctx, text, static_cast<int>(cut), SQLITE_TRANSIENT);
    return;
  }
  std::string why = "value too long for column " + ValueText(argv[2]) + " (" +
                    std::to_string(chars) + " characters, at most " + std::to_string(width) + ")";
  sqlite3_result_error(ctx, why.c_str(), -1);
}

/* A decimal number: its digits without leading zeros (none for zero) and
** the place of the point, counted in digits from the first (negative:
** zeros between the point and the first digit). */
struct Decimal {
  bool negative = false;
  std::string digits;
  long point = 0;
};

/* Reads a number's text, blanks around it allowed: [+-]digits[.digits]
** [e[+-]digits], or .digits. False for any other text. */
bool ReadDecimal(const char* p, size_t n, Decimal* d) {
  size_t i = 0;
  while (n > 0 && std::isspace(static_cast<unsigned char>(p[n - 1]))) n--;
  while (i < n && std::isspace(static_cast<unsigned char>(p[i]))) i++;
  if (i < n && (p[i] == '+' || p[i] == '-')) d->negative = p[i++] == '-';
  bool any = false, point = false;
  long before = 0;
  for (; i < n; i++) {
    char c = p[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      any = true;
      if (d->digits.empty() && c == '0') {
        if (point) before--;
        continue;
      }
      d->digits += c;
      if (!point) before++;
    } else {
      break;
    }
  }
  if (!any) return false;
  long exponent = 0;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    i++;
    bool minus = i < n && p[i] == '-';
    if (i < n && (p[i] == '+' || p[i] == '-')) i++;
    if (i == n) return false;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++)
      if (exponent < 100000) exponent = exponent * 10 + (p[i] - '0');
    if (minus) exponent = -exponent;
  }
  if (i != n) return false;
  d->point = d->digits.empty() ? 0 : before + exponent;
  return true;
}

/* Rounds d to scale places after the point, half away from zero. */
void RoundDecimal(Decimal* d, int scale) {
  long keep = d->point + scale;
  if (keep >= static_cast<long>(d->digits.size())) return;
  if (keep < 0) {
    d->digits.clear();
    d->point = 0;
    return;
  }
  bool up = d->digits[static_cast<size_t>(keep)] >= '5';
  d->digits.resize(static_cast<size_t>(keep));
  if (up) {
    size_t k = d->digits.size();
    while (k > 0 && d->digits[k - 1] == '9') d->digits[--k] = '0';
    if (k == 0) {
      d->digits.insert(d->digits.begin(), '1');
      d->point++;
    } else {
      d->digits[k - 1]++;
    }
  }
  while (!d->digits.empty() && d->digits.back() == '0') d->digits.pop_back();
  if (d->digits.empty()) d->point = 0;
}

/* The text of a decimal: its digits with the point where it stands, no
** exponent and no zeros ending its fraction; "0" for zero. */
std::string DecimalText(Decimal d) {
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) return "0";
  long size = static_cast<long>(d.digits.size());
  std::string text = d.negative ? "-" : "";
  if (d.point <= 0) {
    text += "0.";
    text.append(static_cast<size_t>(-d.point), '0');
    text += d.digits;
  } else if (d.point >= size) {
    text += d.digits;
    text.append(static_cast<size_t>(d.point - size), '0');
  } else {
    text += d.digits.substr(0, static_cast<size_t>(d.point)) + "." +
            d.digits.substr(static_cast<size_t>(d.point));
  }
  return text;
}

/* Refuses the value of zul_number for a column: more whole digits than
** its precision leaves room for (a scale above the precision leaves none,
** and zeros after the point besides). */
void TooManyDigits(sqlite3_context* ctx, sqlite3_value** argv, long whole, int precision,
                   int scale) {
  const std::string type =
      "NUMBER(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
  std::string why = "value larger than the precision of column " + ValueText(argv[3]) + " allows (";
  if (scale > precision)
    why += type + " holds values below 0." +
           std::string(static_cast<size_t>(scale - precision - 1), '0') + "1)";
  else
    why += std::to_string(whole) + " digits before the point, " + type + " holds " +
           std::to_string(precision - scale) + ")";
  sqlite3_result_error(ctx, why.c_str(), -1);
}

/*
** zul_number(value, precision, scale, column): the value for a decimal
** column NUMBER(precision, scale), as PostgreSQL's numeric stores it:
** rounded to scale places half away from zero (a negative scale: to tens,
** hundreds, ... before the point), on the decimal text of the
** value (a real as "%.15g" writes it, so 1.005 is 1.01), and refused when
** it keeps more than precision - scale digits before the point (a scale
** above the precision: when it is not below 10^(precision - scale)). A text
** that is a number is read as one; the empty text is NULL; any other text
** is refused as no number. NULL and bytes pass as they are. A whole number
** that fits is given back as it is, without a decimal text.
*/
void FnNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int type = sqlite3_value_type(argv[0]);
  int precision = sqlite3_value_int(argv[1]);
  int scale = sqlite3_value_int(argv[2]);
  if (type == SQLITE_NULL || type == SQLITE_BLOB || precision <= 0 ||
      scale < -1000 /* no type declares less */ || scale > 1000) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  if (type == SQLITE_INTEGER && scale >= 0) {
    long long i = sqlite3_value_int64(argv[0]);
    unsigned long long u =
        i < 0 ? 0ull - static_cast<unsigned long long>(i) : static_cast<unsigned long long>(i);
    long whole = 0;
    for (; u > 0; u /= 10) whole++;
    if (i != 0 && whole > precision - scale) TooManyDigits(ctx, argv, whole, precision, scale);
    else sqlite3_result_value(ctx, argv[0]);
    return;
  }
  Decimal d;
  char number[64];
  if (type == SQLITE_INTEGER) {
    /* a negative scale rounds a whole number too */
    char* end = std::to_chars(number, number + sizeof number, sqlite3_value_int64(argv[0])).ptr;
    ReadDecimal(number, static_cast<size_t>(end - number), &d);
  } else if (type == SQLITE_FLOAT) {
    double x = sqlite3_value_double(argv[0]);
    if (!std::isfinite(x)) {
      TooManyDigits(ctx, argv, 309, precision, scale);
      return;
    }
    char* end =
        std::to_chars(number, number + sizeof number, x, std::chars_format::general, 15).ptr;
    ReadDecimal(number, static_cast<size_t>(end - number), &d);
  } else {
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    size_t size = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    if (size == 0) {
      sqlite3_result_null(ctx);
      return;
    }
    if (!ReadDecimal(text, size, &d)) {
      std::string why =
          "not a number for column " + ValueText(argv[3]) + ": '" + std::string(text, size) + "'";
      sqlite3_result_error(ctx, why.c_str(), -1);
      return;
    }
  }
  RoundDecimal(&d, scale);
  long whole = d.point > 0 ? d.point : 0;
  /* d.point is the place of the first digit: below zero for zeros after the point */
  if (!d.digits.empty() && d.point > precision - scale) {
    TooManyDigits(ctx, argv, whole, precision, scale);
    return;
  }
  long size = static_cast<long>(d.digits.size());
  if (size <= d.point && d.point <= 18) {
    long long i = 0;
    for (long k = 0; k < d.point; k++)
      i = i * 10 + (k < size ? d.digits[static_cast<size_t>(k)] - '0' : 0);
    sqlite3_result_int64(ctx, d.negative ? -i : i);
    return;
  }
  /* The rounded decimal's text, read as the nearest double. */
  std::string text = DecimalText(d);
  double x = 0;
  std::from_chars(text.data(), text.data() + text.size(), x);
  if (size <= d.point && !zul_RealIsWhole(x, text)) {
    /* a whole number past 2^63 that no real holds: stored, it would read
    ** back as another number */
    std::string why = "the whole number " + text + " for column " + ValueText(argv[3]) +
                      " cannot be stored exactly: SQLite keeps whole numbers past 2^63 as reals";
    sqlite3_result_error(ctx, why.c_str(), -1);
    return;
  }
  sqlite3_result_double(ctx, x);
}

/* A value that is a date text, read into *p. */
bool DateOf(const ZulArithValue& v, DateParts* p) {
  return zul_ArithType(v) == SQLITE_TEXT && ParseIso(zul_ArithText(v), p);
}

/* A date as a step's result. */
ZulArithValue DateResult(const DateParts& p) {
  ZulArithValue v;
  v.type = SQLITE_TEXT;
  v.text = ToIso(p);
  return v;
}

/* a + b or a - b (op '+' or '-') where either may be a date, as
** zul_date_add and zul_date_sub give it: a date plus a number of days
** (either side), the days between two dates (with the fraction), a date
** less a number of days, else the decimal sum or difference; NULL when
** either is NULL. Returns false with *why for a date added to a date, a
** date taken from a number, or a failing decimal step. */
bool DateStep(const ZulArithValue& a, const ZulArithValue& b, char op, ZulArithValue* out,
              std::string* why) {
  if (zul_ArithType(a) == SQLITE_NULL || zul_ArithType(b) == SQLITE_NULL) {
    *out = ZulArithValue();
    return true;
  }
  DateParts da, db;
  bool is_a = DateOf(a, &da), is_b = DateOf(b, &db);
  if (op == '+') {
    if (is_a && is_b) {
      *why = "a date cannot be added to a date";
      return false;
    }
    if (!is_a && !is_b) return zul_DecimalStep(a, b, op, out, why);
    double days = zul_ArithDouble(is_a ? b : a);
    *out = DateResult(PartsOf(SecondsOf(is_a ? da : db) + std::llround(days * 86400)));
    return true;
  }
  if (is_a && is_b) {
    long long diff = SecondsOf(da) - SecondsOf(db);
    ZulArithValue r;
    r.type = diff % 86400 == 0 ? SQLITE_INTEGER : SQLITE_FLOAT;
    r.i = diff / 86400;
    r.r = static_cast<double>(diff) / 86400.0;
    *out = r;
  } else if (is_a) {
    double days = zul_ArithDouble(b);
    *out = DateResult(PartsOf(SecondsOf(da) - std::llround(days * 86400)));
  } else if (is_b) {
    *why = "a date cannot be taken from a number";
    return false;
  } else {
    return zul_DecimalStep(a, b, op, out, why);
  }
  return true;
}

/* Sets the result of a call to a op b, as DateStep gives it. */
void ResultDateStep(sqlite3_context* ctx, sqlite3_value** argv, char op) {
  ZulArithValue r;
  std::string why;
  if (DateStep(ZulArithValue{argv[0]}, ZulArithValue{argv[1]}, op, &r, &why))
    zul_ArithResult(ctx, r);
  else sqlite3_result_error(ctx, why.c_str(), -1);
}

/* zul_date_add(a, b), zul_date_sub(a, b): a + b, a - b as DateStep gives
** them. */
void FnDateAdd(sqlite3_context* ctx, int, sqlite3_value** argv) { ResultDateStep(ctx, argv, '+'); }
void FnDateSub(sqlite3_context* ctx, int, sqlite3_value** argv) { ResultDateStep(ctx, argv, '-'); }

/* zul_add_chain(x1, ..., xn, ops): x1 op1 x2 op2 ... xn from the left,
** each step as zul_date_add or zul_date_sub gives it (ops: '+' or '-'
** n - 1 times, one blank between two). */
void FnAddChain(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  zul_ArithChain(ctx, argc, argv, "+-", DateStep);
}

/* A date argument or an error: false when the result is set (NULL or the
** error). */
bool DateArg(sqlite3_context* ctx, sqlite3_value* v, const char* fn, DateParts* p) {
  if (sqlite3_value_type(v) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return false;
  }
  if (!DateValue(v, p)) {
    std::string m = std::string(fn) + ": not a date";
    sqlite3_result_error(ctx, m.c_str(), -1);
    return false;
  }
  return true;
}

/* add_months(d, n): the same day n months on; the last day of a month
** gives the last day of the target month, a day past its end its last. */
void FnAddMonths(sqlite3_context* ctx, int, sqlite3_value** argv) {
  DateParts d;
  if (!DateArg(ctx, argv[0], "add_months", &d)) return;
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  long long n = static_cast<long long>(sqlite3_value_double(argv[1]));
  bool last = d.d == DaysInMonth(d.y, d.mo);
  long long m = static_cast<long long>(d.y) * 12 + (d.mo - 1) + n;
  DateParts r = d;
  r.y = static_cast<int>(m >= 0 ? m / 12 : -((-m + 11) / 12));
  r.mo = static_cast<int>(m - static_cast<long long>(r.y) * 12) + 1;
  int dim = DaysInMonth(r.y, r.mo);
  r.d = last || d.d > dim ? dim : d.d;
  ResultDate(ctx, r);
}

/* last_day(d): the last day of d's month, at d's time. */
void FnLastDay(sqlite3_context* ctx, int, sqlite3_value** argv) {
  DateParts d;
  if (!DateArg(ctx, argv[0], "last_day", &d)) return;
  d.d = DaysInMonth(d.y, d.mo);
  ResultDate(ctx, d);
}

/* months_between(a, b): whole months when the days of month agree or both
** are last days, else with the fraction of a 31-day month. */
void FnMonthsBetween(sqlite3_context* ctx, int, sqlite3_value** argv) {
  DateParts a, b;
  if (!DateArg(ctx, argv[0], "months_between", &a) || !DateArg(ctx, argv[1], "months_between", &b)) return;
  double months = (a.y - b.y) * 12.0 + (a.mo - b.mo);
  bool both_last = a.d == DaysInMonth(a.y, a.mo) && b.d == DaysInMonth(b.y, b.mo);
  if (a.d != b.d && !both_last) {
    double sa = ((a.d - 1) * 86400.0 + a.h * 3600 + a.mi * 60 + a.s);
    double sb = ((b.d - 1) * 86400.0 + b.h * 3600 + b.mi * 60 + b.s);
    months += (sa - sb) / 86400.0 / 31.0;
  }
  if (months == static_cast<double>(static_cast<long long>(months)))
    sqlite3_result_int64(ctx, static_cast<long long>(months));
  else
    sqlite3_result_double(ctx, months);
}

/* The date truncated (or rounded) to the unit a format names; false for a
** format not understood. */
bool TruncDate(DateParts d, const std::string& fmt, bool round, DateParts* out) {
  std::string f;
  for (char c : fmt)
    if (c != ' ') f += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  long long secs = SecondsOf(d);
  if (f.empty() || f == "DD" || f == "DDD" || f == "J") {
    if (round) secs += 43200;
    DateParts r = PartsOf(secs);
    r.h = r.mi = r.s = 0;
    *out = r;
  } else if (f == "HH" || f == "HH24") {
    if (round) secs += 1800;
    DateParts r = PartsOf(secs);
    r.mi = r.s = 0;
    *out = r;
  } else if (f == "MI") {
    if (round) secs += 30;
    DateParts r = PartsOf(secs);
    r.s = 0;
    *out = r;
  } else if (f == "MM" || f == "MON" || f == "MONTH") {
    DateParts r = d;
    if (round && d.d >= 16) {
      r.mo++;
      if (r.mo > 12) {
        r.mo = 1;
        r.y++;
      }
    }
    r.d = 1;
    r.h = r.mi = r.s = 0;
    *out = r;
  } else if (f == "YYYY" || f == "YEAR" || f == "YY") {
    DateParts r = d;
    if (round && d.mo >= 7) r.y++;
    r.mo = r.d = 1;
    r.h = r.mi = r.s = 0;
    *out = r;
  } else {
    return false;
  }
  return true;
}

/* trunc(x [, f]) and round(x [, f]): a date to the unit of format f (the
** day without one); a number to f decimal places (0 without, before the
** point for a negative f), in decimal. */
void TruncOrRound(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool round) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || (argc > 1 && sqlite3_value_type(argv[1]) == SQLITE_NULL)) {
    sqlite3_result_null(ctx);
    return;
  }
  DateParts d;
  if (DateValue(argv[0], &d)) {
    DateParts r;
    if (!TruncDate(d, argc > 1 ? ValueText(argv[1]) : "", round, &r)) {
      sqlite3_result_error(ctx, round ? "round: date format not recognized" : "trunc: date format not recognized", -1);
      return;
    }
    ResultDate(ctx, r);
    return;
  }
  /* numbers: in decimal, ROUND half away from zero */
  zul_DecimalRound(ctx, argv[0], argc > 1 ? sqlite3_value_int(argv[1]) : 0, round);
}
void FnTrunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) { TruncOrRound(ctx, argc, argv, false); }
void FnRound(sqlite3_context* ctx, int argc, sqlite3_value** argv) { TruncOrRound(ctx, argc, argv, true); }

/* instr(s, sub, pos [, n]): where the n-th occurrence of sub starts,
** searching from pos (from the end, backwards, for a negative pos); 0 when
** there is none. */
void FnInstr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; i++)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return;
    }
  std::string s = ValueText(argv[0]), sub = ValueText(argv[1]);
  long long pos = sqlite3_value_int64(argv[2]);
  long long nth = argc > 3 ? sqlite3_value_int64(argv[3]) : 1;
  if (pos == 0 || nth < 1) {
    sqlite3_result_int64(ctx, 0);
    return;
  }
  long long found = 0;
  if (pos > 0) {
    size_t at = static_cast<size_t>(pos - 1);
    for (long long k = 0; k < nth; k++) {
      at = at <= s.size() ? s.find(sub, at) : std::string::npos;
      if (at == std::string::npos) break;
      if (k + 1 == nth) found = static_cast<long long>(at) + 1;
      at++;
    }
  } else {
    long long start = static_cast<long long>(s.size()) + pos;
    for (long long k = 0; k < nth && start >= 0; k++) {
      size_t at = s.rfind(sub, static_cast<size_t>(start));
      if (at == std::string::npos) break;
      if (k + 1 == nth) found = static_cast<long long>(at) + 1;
      start = static_cast<long long>(at) - 1;
    }
  }
  sqlite3_result_int64(ctx, found);
}

/* ------------------------------------------------------------ sequences */

/* Fails the call for a sequence that does not exist (the text is the one the
** backend maps to "no table or view of that name", as PostgreSQL reports a
** missing sequence). */
void NoSuchSequence(sqlite3_context* ctx, const std::string& name) {
  std::string m = "no such sequence: " + name;
  sqlite3_result_error(ctx, m.c_str(), -1);
}

/* zul_nextval(name): the sequence's next value, taken from the sequence
** table (the row moves on by its step, inside the session's transaction).
** During a describe's look-ahead the value is read and not taken. */
void FnNextval(sqlite3_context* ctx, int, sqlite3_value** argv) {
  ZulSqliteSessionState* state = static_cast<ZulSqliteSessionState*>(sqlite3_user_data(ctx));
  std::string name = ValueText(argv[0]);
  sqlite3* db = sqlite3_context_db_handle(ctx);
  sqlite3_stmt* st = nullptr;
  const char* sql = state->look_ahead
                        ? "SELECT next_value FROM zul_sequences WHERE name = ?1"
                        : "UPDATE zul_sequences SET next_value = next_value + step WHERE name = ?1 "
                          "RETURNING next_value - step";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    NoSuchSequence(ctx, name);
    return;
  }
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  if (rc != SQLITE_ROW) {
    std::string m = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (rc == SQLITE_DONE) NoSuchSequence(ctx, name);
    else sqlite3_result_error(ctx, m.c_str(), -1);
    return;
  }
  long long v = sqlite3_column_int64(st, 0);
  while (sqlite3_step(st) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
  if (!state->look_ahead) state->taken[name] = v;
  sqlite3_result_int64(ctx, v);
}

/* zul_currval(name): the value this session last took from the sequence. */
void FnCurrval(sqlite3_context* ctx, int, sqlite3_value** argv) {
  ZulSqliteSessionState* state = static_cast<ZulSqliteSessionState*>(sqlite3_user_data(ctx));
  std::string name = ValueText(argv[0]);
  auto it = state->taken.find(name);
  if (it == state->taken.end()) {
    std::string m = "sequence " + name + ".CURRVAL is not yet defined in this session";
    sqlite3_result_error(ctx, m.c_str(), -1);
    return;
  }
  sqlite3_result_int64(ctx, it->second);
}

}  // namespace

std::string zul_NumberText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  char number[64];
  char* end = std::to_chars(number, number + sizeof number, x, std::chars_format::general, 15).ptr;
  Decimal d;
  ReadDecimal(number, static_cast<size_t>(end - number), &d);
  return DecimalText(d);
}

int zul_RegisterFunctions(sqlite3* db, ZulSqliteSessionState* state) {
  struct Fn {
    const char* name;
    int argc;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
    bool session; /* reads or changes the session's state */
  };
  static const Fn fns[] = {
      {"decode", -1, FnDecode, true, false},
      {"zul_decode_eq", 2, FnDecodeEq, true, false},
      {"nvl", 2, FnNvl, true, false},
      {"to_char", 1, FnToChar, true, false},
      {"to_char", 2, FnToChar, true, false},
      {"zul_text", 1, FnText, true, false},
      {"to_date", 1, FnToDate, true, false},
      {"to_date", 2, FnToDate, true, false},
      {"to_number", 1, FnToNumber, true, false},
      {"zul_sysdate", 0, FnSysdate, false, false},
      /* the arithmetic hands kept digits on: evaluated where it stands */
      {"zul_date_add", 2, FnDateAdd, false, false},
      {"zul_date_sub", 2, FnDateSub, false, false},
      {"zul_add_chain", -1, FnAddChain, false, false},
      {"zul_fit", 3, FnFit, true, false},
      {"zul_whole", 1, FnWhole, true, false},
      {"zul_whole", 2, FnWhole, true, false},
      {"zul_number", 4, FnNumber, true, false},
      {"add_months", 2, FnAddMonths, true, false},
      {"last_day", 1, FnLastDay, true, false},
      {"months_between", 2, FnMonthsBetween, true, false},
      {"trunc", 1, FnTrunc, true, false},
      {"trunc", 2, FnTrunc, true, false},
      {"round", 1, FnRound, true, false},
      {"round", 2, FnRound, true, false},
      {"instr", 3, FnInstr, true, false},
      {"instr", 4, FnInstr, true, false},
      {"zul_user", 0, FnUser, false, true},
      {"zul_nextval", 1, FnNextval, false, true},
      {"zul_currval", 1, FnCurrval, false, true},
      {"zul_date_in", 1, FnDateIn, false, true},
  };
  for (const Fn& f : fns) {
    /* every one may read or hand on the decimal arithmetic's kept digits */
    int flags = SQLITE_UTF8 | zul_kSubtypeFlags | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    int rc = sqlite3_create_function(db, f.name, f.argc, flags, f.session ? state : nullptr, f.fn,
                                     nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return zul_RegisterDecimalFunctions(db);
}
