/*
** zul_sqlfuncs.h - SQL functions the system's statement texts use that
** SQLite does not have: decode, nvl, to_char, to_date, to_number, and the
** pseudo-column calls zul_sysdate() and zul_user().
*/
#ifndef ZUL_SQLFUNCS_H
#define ZUL_SQLFUNCS_H

#include <sqlite3.h>

#include <string>

/* zul_RegisterFunctions: register them on a connection. user is the logged-on
** user's name for zul_user(); it must outlive the connection. Returns a
** SQLite result code. */
int zul_RegisterFunctions(sqlite3* db, const std::string* user);

/* Date conversions (exposed for tests). A date is kept as the text
** "YYYY-MM-DD HH:MM:SS". Format elements (any case): YYYY YY MM MON DD HH24
** HH MI SS J, with other punctuation, blanks and "quoted text" as literals.
** Both return false for a text or format they do not understand. */
bool zul_FormatDate(const std::string& iso, const std::string& fmt, std::string* out);
bool zul_ParseDate(const std::string& text, const std::string& fmt, std::string* iso);

#endif
