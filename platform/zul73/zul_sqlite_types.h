/*
** zul_sqlite_types.h - the values SQLite keeps in a form of their own: dates
** and fixed-length character columns.
**
** SQLite stores whatever text a statement gives a column. The client keeps
** a DATE column's values in the one form YYYY-MM-DD HH:MM:SS, and a CHAR
** column's values without trailing blanks (they are padded to the column's
** length when fetched), so that they compare as PostgreSQL compares its
** timestamp and character columns. The rewrite below gives every value that
** a statement writes to such a column, and every character value it
** compares with one, to the conversion of its kind:
**   - DATE: zul_date_in(value), the connection's function that reads a
**     character value in the session's date format (or an ISO form) and
**     gives the stored form;
**   - CHAR: rtrim(value).
*/
#ifndef ZUL_SQLITE_TYPES_H
#define ZUL_SQLITE_TYPES_H

#include <functional>
#include <string>
#include <vector>

/* What a table's column is to the rewrite. */
enum ZulColumnKind {
  ZUL_COL_NONE = 0, /* the table has no such column (or there is no such table) */
  ZUL_COL_OTHER,    /* a column of any other type */
  ZUL_COL_DATE,     /* a declared type naming DATE or TIME */
  ZUL_COL_CHAR,     /* CHAR(n), CHARACTER(n), NCHAR(n): fixed length */
};

/* zul_ColumnKindOf: the kind of a declared column type (null: none). */
ZulColumnKind zul_ColumnKindOf(const char* decltype_);

/* What a declared type lets its column hold: at most width characters
** (CHAR(n), VARCHAR(n), VARCHAR2(n), NCHAR(n), NVARCHAR2(n), CHARACTER
** VARYING(n); 0: no width), whole numbers only (a type naming INT,
** NUMBER(p), NUMBER(p, 0), NUMERIC(p), DECIMAL(p)), and for a decimal
** type of a precision (NUMBER(p, s), NUMERIC(p, s), DECIMAL(p, s), s from
** -1000 to p) that precision and scale: values rounded to s places with at
** most p - s digits before the point (precision 0: none); a negative scale
** rounds to tens (-1), hundreds (-2), ..., so its values are whole too. */
struct ZulColumnLimits {
  int width = 0;
  bool whole = false;
  int precision = 0;
  int scale = 0;
  /* an exact numeric type (NUMBER, NUMERIC, DECIMAL, a type naming INT):
  ** a whole number SQLite cannot store exactly is refused in it */
  bool exact = false;
  /* a type of numbers: an exact numeric type or a type naming REAL, FLOA or
  ** DOUB (SQLite compares its values as numbers) */
  bool number = false;
};

/* zul_ColumnLimitsOf: the limits of a declared column type (null: none). */
ZulColumnLimits zul_ColumnLimitsOf(const char* decltype_);

/* The tables a statement names, as the backend knows them. */
struct ZulSqliteSchema {
  /* the kind of a table's column (table and column as the statement writes
  ** them) */
  std::function<ZulColumnKind(const std::string& table, const std::string& column)> kind;
  /* the limits a table's column is declared with */
  std::function<ZulColumnLimits(const std::string& table, const std::string& column)> limits;
  /* a table's column names in their order */
  std::function<std::vector<std::string>(const std::string& table)> columns;
};

struct ZulTypedSql {
  std::string sql;
  /* per item of a query's select list (when it lists no "*"): whether the
  ** item yields a date, and whether it yields a number (or NULL) whatever
  ** its rows hold: decimal arithmetic, a count, a sum, a numeric literal */
  std::vector<bool> date_items, number_items;
};

/*
** zul_TypeForSqlite: a statement text as the SQLite backend runs it, with
**   - the values of INSERT ... VALUES and of UPDATE ... SET for DATE and
**     CHAR columns given to their conversion, and those for a character
**     column of a declared width to zul_fit(value, width, 'column'), which
**     refuses a longer value (past the width only blanks: cut to it), and
**     those for a decimal column of a precision to zul_number(value,
**     precision, scale, 'column'), which rounds to the scale and refuses a
**     value of more whole digits than the column holds, those for any other
**     whole-number column to zul_whole(value, 'column'), which rounds a
**     fraction half away from zero, and those for any other exact numeric
**     column (NUMBER, DECIMAL) to zul_exact(value, 'column'): both refuse a
**     whole number that SQLite would store as another;
**   - the rows of INSERT ... SELECT given to the same checks, through a
**     common table expression zul_rows over the query, when a column they
**     are written to has a width or a precision;
**   - a string literal or bind variable compared (=, <>, !=, <, <=, >, >=,
**     BETWEEN, IN) with a DATE or CHAR column, or with a call that yields a
**     date, given to its conversion;
** and the date items of a query's select list. Strings, quoted names and
** comments are left as they are; a shape the rewrite does not read (a
** row-value assignment, INSERT ... SELECT with ON CONFLICT or RETURNING) is
** left as written.
*/
void zul_TypeForSqlite(const std::string& sql, const ZulSqliteSchema& schema, ZulTypedSql* out);

#endif
