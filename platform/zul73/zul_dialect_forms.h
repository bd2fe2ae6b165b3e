/*
** zul_dialect_forms.h - the product's own SQL forms written for the backend that
** runs them, or refused with the reason when the backend has no form that
** means the same.
*/
#ifndef ZUL_DIALECT_FORMS_H
#define ZUL_DIALECT_FORMS_H

#include <string>

enum ZulSqlDialect { ZUL_DIALECT_SQLITE = 0, ZUL_DIALECT_POSTGRES = 1 };

/* Why CREATE PROCEDURE, FUNCTION, PACKAGE, TRIGGER and TYPE BODY are
** refused on either backend: neither compiles stored procedural SQL. */
constexpr const char* kStoredUnitRefusal =
    "KX/SQL stored units (procedures, functions, packages, triggers, type bodies) do not "
    "compile on this database (neither SQLite nor PostgreSQL compiles KX/SQL)";

/* zul_RewriteSqlForms: sql with
**   - arithmetic on SQLite in decimal (zul_sqlite_decimal.h): every * and /
**     through zul_mul / zul_div, unary minus through zul_neg, + and -
**     between numbers and bind variables through zul_add / zul_sub, a
**     chain of three or more operands of one level through one call of
**     zul_mul_chain / zul_add_chain per 100 operands (not in CREATE and
**     ALTER, whose stored text stays SQLite's own; a view's dividends are
**     multiplied by 1.0 there, so that / keeps the fraction);
**   - on SQLite (not in CREATE and ALTER either): a numeric literal SQLite
**     cannot read exactly (a whole number past 64 bits, a decimal of more
**     than 15 digits) as zul_literal('text'), which keeps its digits; NVL(a,
**     b) as coalesce(a, b) and DECODE(x, s1, r1, ..., d) as CASE WHEN
**     zul_decode_eq(x, s1) THEN r1 ... ELSE d END, which evaluate only the
**     result they give (a DECODE whose x takes a sequence's next value stays
**     a call);
**   - date arithmetic: date + n, n + date and date - n (n in days, a
**     fraction a part of a day), date - date (days between, with the
**     fraction); on SQLite every + and - with a name, a call, a group or
**     the pseudo-column SYSDATE on either side goes through zul_date_add /
**     zul_date_sub, which do date arithmetic on date texts and decimal
**     arithmetic on numbers; on PostgreSQL the operands written as dates
**     (SYSDATE, TO_DATE, ADD_MONTHS, LAST_DAY, TRUNC and ROUND of a date)
**     are added as intervals;
**   - on PostgreSQL, every operand of arithmetic and every argument of a
**     numeric function (ABS, CEIL, FLOOR, MOD, POWER, ROUND, SIGN, TRUNC
**     and their kin) cast to numeric, at every depth: integer columns and
**     literals, aggregates, character values and placeholders, so that no
**     / cuts off a fraction and no function takes its double precision
**     form; each quotient kept to 38 significant digits (not in CREATE and
**     ALTER, where the divisor of each / is made numeric);
**   - ADD_MONTHS, LAST_DAY, MONTHS_BETWEEN, and TRUNC / ROUND of a date
**     (PostgreSQL: as date_trunc expressions; SQLite: functions of the
**     connection), INSTR with two arguments on PostgreSQL;
**   - seq.NEXTVAL and seq.CURRVAL (SQLite: zul_nextval / zul_currval over
**     the sequence table; PostgreSQL: nextval / currval);
**   - CREATE SEQUENCE (START WITH, INCREMENT BY, CACHE) and DROP SEQUENCE
**     on SQLite: rows of the sequence table zul_sequences;
**   - MINUS as EXCEPT, "FROM dual" left out; on PostgreSQL a subquery in
**     FROM without an alias gets one, and SUBSTR counts a negative start
**     from the end;
**   - ROWNUM in a query's top-level WHERE as "ROWNUM <= n", "ROWNUM < n" or
**     "ROWNUM = 1" ANDed with the rest: a LIMIT, when the query has no
**     ORDER BY, GROUP BY, DISTINCT or aggregate that the limit would come
**     after;
** strings, quoted names and comments unchanged. Returns false with *why for
** a form with no faithful translation on that backend (another use of
** ROWNUM, SET ROLE on SQLite, INSTR with a start position on PostgreSQL,
** a statement that takes seq.NEXTVAL and names seq again, a stored unit
** of procedural SQL, with kStoredUnitRefusal, ...). */
bool zul_RewriteSqlForms(const std::string& sql, ZulSqlDialect dialect, std::string* out, std::string* why);

/* zul_SqlFormsCall: whether the rewrite writes a call of the function name
** (a plain name, in any case) in a form of its own for dialect, so that the
** backend runs the call although its catalogue has no such function: on
** PostgreSQL ADD_MONTHS, LAST_DAY, MONTHS_BETWEEN and INSTR (and TRUNC, ROUND
** and SUBSTR, which it has); none on SQLite, whose connection holds the
** product's functions as functions of its own. */
bool zul_SqlFormsCall(const std::string& name, ZulSqlDialect dialect);

/* zul_RewriteSqlFormsTyped: the same, for PostgreSQL; with
** names_are_dates once the server has said that the statement does
** arithmetic or TRUNC / ROUND on timestamps written as names (columns):
** every name is then taken as a date there; with numbers_as_written once
** the server has no operator or function for the numeric operands: they
** keep the types the server gives them (only each divisor is made
** numeric). Either leaves the numeric casts out. */
bool zul_RewriteSqlFormsTyped(const std::string& sql, bool names_are_dates, bool numbers_as_written,
                              std::string* out, std::string* why);

#endif
