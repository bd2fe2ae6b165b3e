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
** list the number of host variables against the select list. KX/SQL blocks
** and stored units are not understood by any backend here: they come back
** unchecked, and the host says so.
**
** The host hands over a callback vector; every diagnostic goes back through
** its report_compiler_error with a message number from the range below and
** the database's text.
*/
#ifndef KXS23_H
#define KXS23_H

#include <cstddef>

#include "zul73.h"

/* Results of the layer's operations. */
enum class KxsResult : int {
  Ok = 0,
  Refused = 1,    /* a diagnostic was reported through the callback vector */
  Unchecked = 2,  /* a KX/SQL block or unit: accepted without a check */
  NoSession = 3,  /* no database session on the host's logon data area */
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

/*
** The host's callbacks; the slot numbers are the vector's fixed positions.
** Every callback gets the layer's context and the host context handed to
** kxs23_Open. A null slot is not called.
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
  /* slots 28, 29: open and close a cursor on the area */
  int (*open_cursor)(KxsContext *kc, void *host, ZulHda *area, int *cursor);
  int (*close_cursor)(KxsContext *kc, void *host, ZulHda *area, int cursor);
  /* slot 40: type, length, array flag, array size, precision and scale of
  ** the statement's bind at position (from 1); all 0 for a position outside
  ** the statement's binds */
  void (*describe_bind)(KxsContext *kc, void *host, int position, int *type, int *length,
                        int *array_flag, int *array_size, int *precision, int *scale);
  /* slot 43: the bind at position is read (direction 1), written (2) or both */
  void (*set_bind_mode)(KxsContext *kc, void *host, int position, int direction);
};

/*
** Opens the layer's context over the host's callbacks. Returns it, or null
** when the vector lacks report_compiler_error or host_logon_area. Release it
** with kxs23_Close.
*/
KxsContext *kxs23_Open(const KxsqlCallbackVector *cb, void *host);
void kxs23_Close(KxsContext *kc);

/*
** First phase: the statement text (len bytes; a trailing ';' and blanks are
** ignored) against the database. A table declaration ("DECLARE name TABLE
** (columns)") becomes a temporary table of the session, so later
** statements can name it; a cursor declaration's frame ("DECLARE CURSOR
** name IS query; BEGIN NULL; END;") checks its query; a SELECT with an INTO
** list is checked without the list and the list's count is kept for the
** second phase. Once prepared, each distinct placeholder is matched by its
** position to the host's binding through describe_bind. Returns Ok, Refused
** after reporting, Unchecked for a KX/SQL block or unit, NoSession.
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
** variables against the select list. A longer list is an error (Refused
** after reporting); a shorter one is noted (605 as a note: the program
** fetches the columns it names and gets a warning at run time) and Ok.
*/
KxsResult kxs23_CheckBinding(KxsContext *kc);

/*
** The session user's name ("select user from dual") into buf (size bytes).
** Returns its length, or 0 when it could not be read.
*/
int kxs23_CurrentUser(ZulHda *area, char *buf, size_t size);

#endif /* KXS23_H */
