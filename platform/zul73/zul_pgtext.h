/*
** zul_pgtext.h - the rewrite of statement texts for the PostgreSQL backend.
*/
#ifndef ZUL_PGTEXT_H
#define ZUL_PGTEXT_H

#include <string>
#include <vector>

struct ZulPgText {
  std::string sql;                  /* the text PostgreSQL is given */
  std::vector<std::string> params;  /* the name of each $n as written (":name", ":1") */
};

/* zul_TranslateForPostgres: the text with
**   - bind variables ":name" and ":n" turned into $1, $2, ... (a name used
**     twice gets one number; names compare without regard to case); the
**     cast operator "::" is left alone;
**   - identifiers holding '#' quoted in lower case ("file#");
**   - the pseudo-columns SYSDATE and USER turned into LOCALTIMESTAMP(0) and
**     upper(current_user), and ROWID (also after an alias) into ctid;
**   - the calls decode(e, s1, r1, ..., [d]) into a CASE that matches NULL
**     with NULL, nvl(a, b) into coalesce(a, b), to_date(t[, f]) into a
**     timestamp to the second that also takes a number, to_number(t) into
**     a numeric cast, and replace(...) with every argument taken as text.
** Strings, quoted identifiers, dollar-quoted texts and comments pass
** unchanged. Returns false (with *why) for an unterminated string, quoted
** identifier or parenthesis of a rewritten call. */
bool zul_TranslateForPostgres(const std::string& sql, ZulPgText* out, std::string* why,
                              bool names_are_dates = false);

#endif
