/*
** zul_sqlite_funcs.h - SQL functions the system's statement texts use that
** SQLite does not have, or has with another meaning: decode, nvl, to_char,
** to_date, to_number, mod (whose divisor of zero fails, as a division's
** does, where SQLite's own gives NULL), zul_text() (an operand of ||, a
** number written as to_char writes it), the
** pseudo-column calls zul_sysdate() and zul_user(), the sequence calls
** zul_nextval() and zul_currval(), and zul_date_in(), the conversion of a
** value written to or compared with a DATE column.
*/
#ifndef ZUL_SQLITE_FUNCS_H
#define ZUL_SQLITE_FUNCS_H

#include <sqlite3.h>

#include <map>
#include <string>

/* What the functions of one connection share; it must outlive the
** connection. */
struct ZulSqliteSessionState {
  std::string user;                       /* the logged-on user, for zul_user() */
  std::string date_format;                /* the session's date format (empty: the stored form) */
  std::map<std::string, long long> taken; /* per sequence, the value this session took last */
  /* set while a describe reads a query's first row ahead to learn its
  ** column types: zul_nextval then reads the next value without taking it */
  bool look_ahead = false;
};

/* zul_RegisterFunctions: register them, and the decimal arithmetic of
** zul_sqlite_decimal.h, on a connection over its state.
** Returns a SQLite result code. */
int zul_RegisterFunctions(sqlite3* db, ZulSqliteSessionState* state);

/* Date conversions (exposed for tests). A date is kept as the text
** "YYYY-MM-DD HH:MM:SS". Format elements (any case): YYYY YY MM MON DD HH24
** HH MI SS J, with other punctuation, blanks and "quoted text" as literals.
** Both return false for a text or format they do not understand; the parse
** also for a date that does not exist (month or day 00, February 30, year
** 0). */
bool zul_FormatDate(const std::string& iso, const std::string& fmt, std::string* out);
bool zul_ParseDate(const std::string& text, const std::string& fmt, std::string* iso);

/* zul_NumberText: a number's text as both databases give it (to_char, ||):
** its decimal digits, without an exponent, without zeros ending its
** fraction and without a point for a whole number ("3", "-0.5",
** "100000000000000000000", "0.000001"); a real is the decimal "%.15g"
** writes for it. Infinities and NaN are "Infinity", "-Infinity", "NaN". */
std::string zul_NumberText(double x);

/* The stored form of a date, and the session's date format when none is
** set. */
constexpr const char* kZulDateForm = "YYYY-MM-DD HH24:MI:SS";

/* zul_ReadDate: a character value given for a date, as the stored form:
** read in that form, else in the session's format (when one is set), else
** as YYYY-MM-DD HH24:MI or YYYY-MM-DD (blanks around it are ignored).
** False when it is in none of them. */
bool zul_ReadDate(const std::string& text, const std::string& session_format, std::string* iso);

/* zul_DateFormatUsable: whether a date format has only the elements above
** (and reads back what it writes); *why names the trouble. */
bool zul_DateFormatUsable(const std::string& fmt, std::string* why);

#endif
