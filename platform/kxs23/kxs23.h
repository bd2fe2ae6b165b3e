/*
** kxs23.h - the semantic-checking layer of the precompiler.
**
** Checks the statement texts of an embedded-SQL program against a database
** through the client layer (zul73), on a session logged on for checking
** (zullogoncheck: read only where the backend allows it, one transaction
** that is never committed). A statement is only ever prepared, never run;
** the one thing that runs is the temporary table a table declaration makes,
** on the checking connection and gone with it.
**
** What is checked: the tables and columns a statement names and its syntax,
** as the database's own parser sees them, and for a SELECT with an INTO
** list the number of host variables against the select list. In a KX/SQL
** block the same is checked of every SQL statement the block holds (SELECT
** INTO, INSERT, UPDATE, DELETE, the queries of its cursors, of OPEN ... FOR
** and of cursor FOR loops), with the block's own variables standing in as
** placeholders. The functions and procedures the rest of the block calls
** by a plain name (in assignments, conditions, declarations' defaults and
** call statements) must exist in the database, unless the block declares
** them or they are the block language's own; the rest of a block, and
** stored units, are not understood by any backend here and are not
** checked.
**
** The host hands over two callback vectors: the compiler vector, through
** which every diagnostic goes back (report_compiler_error, with a message
** number from the range below and the database's text) and the statements
** are prepared, and the database vector, through which the definitions of
** the tables a block's declarations are anchored to are read. The database
** vector raises its failures (kxs23_Raise) instead of returning them.
*/
#ifndef KXS23_H
#define KXS23_H

#include <cstddef>
#include <cstdint>

#include "zul73.h"

/* Results of the layer's operations. */
enum class KxsResult : int {
  Ok = 0,
  Refused = 1,   /* a diagnostic was reported through the callback vector */
  Unchecked = 2, /* a stored unit: accepted without a check */
  NoSession = 3, /* no database session on the host's logon data area */
};

/*
** Message numbers the layer reports (the precompiler shows number n as
** KCC-S-02nnn); each one's text is the database's text, or for 605 the two
** counts. Together 601 to 609 are the precompiler's range for what a
** database reports about a statement.
*/
enum : int {
  KXS_MSG_REFUSED = 601,     /* refused by the database for another reason */
  KXS_MSG_NO_TABLE = 602,    /* a table or view that does not exist */
  KXS_MSG_BAD_NAME = 603,    /* a column or function that does not exist */
  KXS_MSG_SYNTAX = 604,      /* syntax the database refuses */
  KXS_MSG_INTO_COUNT = 605,  /* INTO host variables against the select list */
};

/* Severity flags of report_compiler_error. */
enum : int { KXS_NOTE = 0, KXS_ERROR = 1 };

struct KxsContext;

/* A value the layer binds or defines: a buffer of len bytes of external type
** type, with its indicator, returned length and return code (each optional). */
struct KxsValue {
  void *buffer = nullptr;
  int len = 0;
  int type = 0;
  int16_t *indicator = nullptr;
  uint16_t *returned_length = nullptr;
  uint16_t *return_code = nullptr;
};

/* The layer's lists of the values of one execution or fetch (opaque to the
** host, which asks kxs23_ListValue for each). */
struct KxsValueList;

/*
** The compiler vector: the host's callbacks, the slot numbers being the
** vector's fixed positions. Every callback gets the layer's context and the
** host context handed to kxs23_Open. A null slot is not called (the layer
** then works on the logon data area itself).
*/
struct KxsqlCallbackVector {
  /* slot 0: compile flags as a text the host allocated ("P": flag FIPS
  ** deviations), or null */
  char *(*compiler_flag_text)(KxsContext *kc, void *host);
  /* slot 1: a diagnostic: number, severity flag, line and column inside the
  ** text (from 1), the text */
  void (*report_compiler_error)(KxsContext *kc, void *host, int number, int severity, int line,
                                int column, const char *text);
  /* slot 2: the text of the last error on the host's session */
  int (*error_text)(KxsContext *kc, void *host, char *buf, size_t size);
  /* slot 3: the host's logon data area */
  ZulHda *(*host_logon_area)(KxsContext *kc, void *host);
  /* slot 20: the rows the last call on the area processed */
  int (*rows_processed)(KxsContext *kc, void *host, ZulHda *area);
  /* slots 28, 29: open and close a cursor on the area */
  int (*open_cursor)(KxsContext *kc, void *host, ZulHda *area, int *cursor);
  int (*close_cursor)(KxsContext *kc, void *host, ZulHda *area, int cursor);
  /* slot 31: binds count values of the list by position (the last first,
  ** each asked of kxs23_ListValue) and executes the cursor; the first
  ** failure is returned */
  int (*bind_and_execute)(KxsContext *kc, void *host, ZulHda *area, int cursor,
                          const KxsValueList *binds, int count);
  /* slot 32: defines columns values of the list by position (each asked of
  ** kxs23_ListValue) and fetches rows rows; the first failure is
  ** returned */
  int (*define_and_fetch)(KxsContext *kc, void *host, ZulHda *area, int cursor, int rows,
                          const KxsValueList *defines, int columns);
  /* slot 33: parses len bytes of text on the cursor (a text whose
  ** placeholders bind_type types is parsed on the area itself, typed) */
  int (*parse)(KxsContext *kc, void *host, ZulHda *area, int cursor, const char *text, int len);
  /* slot 34: the length of the parsed statement's select list (0 for a
  ** statement that yields no rows) */
  int (*describe_statement)(KxsContext *kc, void *host, ZulHda *area, int cursor, int *columns);
  /* slot 40: type, length, array flag, array size, precision and scale of
  ** the statement's bind at position (from 1); all 0 for a position outside
  ** the statement's binds */
  void (*describe_bind)(KxsContext *kc, void *host, int position, int *type, int *length,
                        int *array_flag, int *array_size, int *precision, int *scale);
  /* slot 41: the external type and the length in bytes of the host
  ** variable bound at position (from 1), both 0 for a position outside the
  ** statement's binds; reports nothing. The layer prepares a statement
  ** with its numeric placeholders typed as the run time sends them. */
  void (*bind_type)(KxsContext *kc, void *host, int position, int *type, int *length);
  /* slot 42: a block's check begins */
  void (*block_begin)(KxsContext *kc, void *host);
  /* slot 43: the block writes the bind at position (direction 1), reads it
  ** (2), or both (any other direction) */
  void (*set_bind_mode)(KxsContext *kc, void *host, int position, int direction);
  /* slot 44: a block's check ends */
  void (*block_end)(KxsContext *kc, void *host);
};

/* One select-list item as the database vector describes it. */
struct KxsItem {
  const char *name = "";
  int name_len = 0;
  int16_t type = 0; /* the database type (ZUL_TYPE_...) */
  int32_t size = 0; /* display width */
  uint8_t precision = 0;
  uint8_t scale = 0;
  uint8_t nulls = 0; /* 1 when the column may hold NULL */
};

/*
** The database vector: the host's database operations on its checking
** session, the slot numbers being the vector's fixed positions. Each
** failure that a slot raises goes to kxs23_Raise before the slot returns.
*/
struct KxsDatabaseVector {
  /* slot 0: opens a cursor into *cursor; a failure is raised */
  int (*open)(KxsContext *kc, void *host, int *cursor);
  /* slot 1: parses len bytes of text; returns the result, raises nothing */
  int (*parse)(KxsContext *kc, void *host, int cursor, const char *text, int len);
  /* slot 2: binds a value by position (from 1); a failure is raised */
  int (*bind)(KxsContext *kc, void *host, int cursor, int position, const KxsValue *value);
  /* slot 3: defines an output column by position (from 1); a failure is
  ** raised */
  int (*define)(KxsContext *kc, void *host, int cursor, int position, const KxsValue *value);
  /* slot 4: executes the parsed statement; returns the result */
  int (*execute)(KxsContext *kc, void *host, int cursor);
  /* slot 5: fetches up to rows rows; the end of the rows is no failure,
  ** any other is raised. *fetched (when given) gets the rows processed
  ** less base. Returns 1 when all rows came, else 0. */
  int (*fetch)(KxsContext *kc, void *host, int cursor, int rows, int base, int *fetched);
  /* slot 6: closes the cursor; with returned set its result is returned,
  ** otherwise a failure is raised */
  int (*close)(KxsContext *kc, void *host, int cursor, int returned);
  /* slot 7: hands each select-list item of the parsed statement, in order,
  ** to item(data, ...); returns the first failure */
  int (*describe_items)(KxsContext *kc, void *host, int cursor,
                        void (*item)(void *data, const KxsItem *item), void *data);
  /* slot 12: whether a table or view named owner.name (owner may be empty:
  ** the session's own) exists: 1 and its kind in *kind, or 0 when there is
  ** no such object; any other failure is raised */
  int (*describe)(KxsContext *kc, void *host, const char *owner, const char *name, int *kind);
  /* slot 13: whether a function or procedure name exists that a statement
  ** on the session can call (name as written: a plain name, or a quoted
  ** one with its quotes): 1 and its kind in *kind, or 0 when there is none;
  ** any other failure is raised */
  int (*describe_routine)(KxsContext *kc, void *host, const char *name, int *kind);
};

/* Kinds of object the database vector's describe and describe_routine
** answer. */
enum : int { KXS_OBJECT_TABLE = 2, KXS_OBJECT_ROUTINE = 7 };

/*
** Opens the layer's context over the host's compiler vector cb and database
** vector db (null: the definitions of tables are not read, and what depends
** on them is not checked). Returns it, or null when cb lacks
** report_compiler_error or host_logon_area. Release it with kxs23_Close.
*/
KxsContext *kxs23_Open(const KxsqlCallbackVector *cb, const KxsDatabaseVector *db, void *host);
void kxs23_Close(KxsContext *kc);

/*
** First phase: the statement text (len bytes; a trailing ';' and blanks are
** ignored) against the database. A table declaration ("DECLARE name TABLE
** (columns)") becomes a temporary table of the session, so later
** statements can name it; a cursor declaration's frame ("DECLARE CURSOR
** name IS query; BEGIN NULL; END;") checks its query; a SELECT with an INTO
** list is checked without the list and the list's count is kept for the
** second phase. Once prepared, each distinct placeholder is matched by its
** position to the host's binding through describe_bind. A KX/SQL block
** ("DECLARE ..." or "BEGIN ...") has each of its SQL statements checked
** so, each report at the column of its statement in the text; its host
** variables are matched by their order of first use and told how the
** block uses them (set_bind_mode). Returns Ok, Refused after reporting,
** Unchecked for a stored unit (CREATE PROCEDURE ...), NoSession.
*/
KxsResult kxs23_Compile(KxsContext *kc, const char *text, size_t len);

/*
** First phase of a FETCH: the cursor's query (its placeholders are the
** OPEN's, not matched here) against the database, with into_count, the
** FETCH's INTO host variables, kept for the second phase.
*/
KxsResult kxs23_CompileFetch(KxsContext *kc, const char *query, size_t len, int into_count);

/*
** Second phase of the text the first phase last accepted: the INTO host
** variables against the select list (in a block, of each SELECT INTO and
** FETCH whose targets' widths are known). A longer list, or a shorter one
** in a block, is an error: Refused after reporting. An embedded
** statement's shorter list is noted (605 as a note: the program fetches
** the columns it names and gets a warning at run time): Ok.
*/
KxsResult kxs23_CheckBinding(KxsContext *kc);

/*
** A failure raised by a slot of the database vector: code and the
** database's text. It ends the layer's step that called the slot, which
** reports it; without such a step it is reported at once.
*/
void kxs23_Raise(KxsContext *kc, int code, const char *text);

/*
** The value at position (from 1) of a list the layer handed to
** bind_and_execute or define_and_fetch, into *value. Returns 0, or -1 for
** a position outside the list.
*/
int kxs23_ListValue(const KxsValueList *list, int position, KxsValue *value);

/*
** The session user's name ("select user from dual") into buf (size bytes).
** Returns its length, or 0 when it could not be read.
*/
int kxs23_CurrentUser(ZulHda *area, char *buf, size_t size);

#endif /* KXS23_H */
