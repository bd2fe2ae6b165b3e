/*
** zul_pg_text.h - the rewrite of statement texts for the PostgreSQL backend.
*/
#ifndef ZUL_PG_TEXT_H
#define ZUL_PG_TEXT_H

#include <functional>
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
**     a numeric cast, and replace(...) with every argument taken as text;
**     with to_char_numbers, to_char(x) into x's text as a number without
**     the zeros that end its fraction (PostgreSQL has no to_char of one
**     argument).
** The product's own forms first (zul_RewriteSqlForms), arithmetic computed
** as numeric among them; names_are_dates and numbers_as_written as
** zul_RewriteSqlFormsTyped takes them.
** Strings, quoted identifiers, dollar-quoted texts and comments pass
** unchanged. Returns false (with *why) for an unterminated string, quoted
** identifier or parenthesis of a rewritten call. */
bool zul_TranslateForPostgres(const std::string& sql, ZulPgText* out, std::string* why,
                              bool names_are_dates = false, bool to_char_numbers = false,
                              bool numbers_as_written = false);

/* Whether a table (as the query names it) has a column (as written). */
using ZulHasColumn = std::function<bool(const std::string& table, const std::string& column)>;

/* zul_ForUpdateOfTables: a query whose top-level FOR UPDATE OF lists
** columns, with the list written as the tables those columns belong to
** (PostgreSQL locks the rows of the tables the clause names): a qualified
** column gives its table or alias; an unqualified one the FROM list's only
** table, or the one table of several that has_column says holds it. Each
** table is named by its alias where the FROM list gives one; what follows
** the list (NOWAIT, SKIP LOCKED) stays. Any other text is returned as it
** stands. False with *why when a column belongs to no table of the FROM
** list, or to several. */
bool zul_ForUpdateOfTables(const std::string& sql, const ZulHasColumn& has_column, std::string* out,
                           std::string* why);

#endif
