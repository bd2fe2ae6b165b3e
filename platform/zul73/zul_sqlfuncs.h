/*
** zul_sqlfuncs.h - SQL functions the system's statement texts use that
** SQLite does not have: decode, nvl, to_char, to_date, to_number, and the
** pseudo-column calls zul_sysdate() and zul_user().
*/
#ifndef ZUL_SQLFUNCS_H
#define ZUL_SQLFUNCS_H

#include <sqlite3.h>

#include <map>
#include <string>

/* What the functions of one connection share; it must outlive the
** connection. */
struct ZulSqliteSessionState {
  std::string user;                        /* the logged-on user, for zul_user() */
  std::map<std::string, long long> taken;  /* per sequence, the value this session took last */
  /* set while a describe reads a query's first row ahead to learn its
  ** column types: zul_nextval then reads the next value without taking it */
  bool look_ahead = false;
};

/* zul_RegisterFunctions: register them on a connection over its state.
** Returns a SQLite result code. */
int zul_RegisterFunctions(sqlite3* db, ZulSqliteSessionState* state);

/* Date conversions (exposed for tests). A date is kept as the text
** "YYYY-MM-DD HH:MM:SS". Format elements (any case): YYYY YY MM MON DD HH24
** HH MI SS J, with other punctuation, blanks and "quoted text" as literals.
** Both return false for a text or format they do not understand. */
bool zul_FormatDate(const std::string& iso, const std::string& fmt, std::string* out);
bool zul_ParseDate(const std::string& text, const std::string& fmt, std::string* iso);

#endif
