/*
** query_executor.h - the agent's own queries on the monitored databases.
**
** Every query the agent itself runs (the MIB value cache, the status poll)
** goes through qtamdbexe_ExecuteQuery on the logon of a DatabaseEntry. Each
** database keeps ten open cursors, each holding one parsed statement, keyed
** by the statement text: a text asked for again is only executed and
** fetched, not parsed. Rows are fetched 50 at a time and handed back as one
** column-major block of fixed-width NUL-terminated texts.
**
** Result block layout, R rows and columns c0, c1, ...: first R slots of
** (width(c0) + 1) bytes, then R slots of (width(c1) + 1) bytes, and so on.
** A slot holds the value as text, NUL-terminated, the rest blanks; a NULL
** value is the empty text. A value longer than its column's width fails the
** query with 1406 rather than coming back cut.
*/
#ifndef QUERY_EXECUTOR_H
#define QUERY_EXECUTOR_H

#include <stddef.h>
#include <stdint.h>

#include "zul73.h"

struct DatabaseEntry;
struct NetworkGlobalContext;

enum {
  QTADB_SLOTS = 10,          /* cached statements per database */
  QTADB_BATCH_ROWS = 50,     /* rows per fetch */
  QTADB_NAME_SIZE = 257,     /* column name field, NUL included */
  QTADB_ERR_LOGOFF = 203,    /* error code of a failed log-off, facility 30 */
};

/* Row count meaning "every row there is". */
#define QTADB_ALL_ROWS 0xFFFFFFFFu

/* Results beside the library's codes. */
#define QTADB_NO_BLOCK (-1)  /* the result block or a descriptor copy could not be allocated */
#define QTADB_NO_CHUNK (-2)  /* a batch copy could not be allocated */

/* One query column as the library describes it (264 bytes). */
typedef struct ColumnDescriptor {
  uint16_t type;             /* database type (ZUL_TYPE_...) */
  uint16_t width;            /* display size of the column's values */
  uint8_t precision;
  uint8_t scale;
  uint8_t nulls_allowed;
  char name[QTADB_NAME_SIZE];
} ColumnDescriptor;

static_assert(sizeof(ColumnDescriptor) == 264, "column descriptor size");

/* One fetched batch: its row count and a copy of the whole batch buffer. */
typedef struct RowChunk {
  uint16_t rows;
  char *copy;
  struct RowChunk *next;
} RowChunk;

/* One cached statement on one open cursor. */
typedef struct StatementSlot {
  int32_t cursor;            /* the library's cursor number */
  uint16_t use_count;        /* 0 opened, 1 when a text is put in, +1 per later use */
  char *text;                /* the statement text, or NULL */
  RowChunk *chunks;          /* batches of the query in progress, or NULL */
  uint16_t column_count;
  uint32_t rows_fetched;     /* rows processed as it stood after the last batch */
  int32_t last_error;        /* code that ended the last fetch loop */
  int16_t type;              /* ZUL_STMT_...: 3 for a query */
  ColumnDescriptor *columns; /* column_count descriptors, or NULL */
} StatementSlot;

/*
** qtamdbexe_ExecuteQuery: run sql on the database's logon.
**   rows     in: the most rows wanted (0: execute only, QTADB_ALL_ROWS: all);
**            out: the rows fetched (unchanged for a statement that is not a query)
**   ncols    out: the column count
**   columns  out: a new copy of the column descriptors, or NULL (caller frees)
**   data     out: the new result block, or NULL (caller frees)
**   errtext  the library's message on failure (errsize bytes, NUL-terminated)
**   hint     in: the slot to try first; out: the slot used
** The statement stays parsed in its slot for the next call with the same
** text; its cursor is cancelled once the rows wanted are taken, so that no
** read of the database stays open between calls. Returns 0, the library's error code, QTADB_NO_BLOCK or
** QTADB_NO_CHUNK. The outputs are left NULL on failure.
*/
int qtamdbexe_ExecuteQuery(struct DatabaseEntry *db, const char *sql, uint32_t *rows,
                           uint16_t *ncols, ColumnDescriptor **columns, char **data, char *errtext,
                           size_t errsize, uint16_t *hint);

/*
** qtamdblon_Logon: initialise the host area and log on with the connect
** string "user/password@service" (no separate password, mode 0). Returns 0
** or the library's code (1017 wrong user or password, 12505 unknown service,
** 1034 instance down, ...).
*/
int qtamdblon_Logon(ZulHda *hda, const char *connect);

/*
** qtamdblof_Logoff: log off. A failure is recorded under facility 30 as
** error 203 with the code and the library's text, and the error stack is
** printed. Returns the library's code.
*/
int qtamdblof_Logoff(struct NetworkGlobalContext *nl, ZulHda *hda);

/*
** qtamdbfcs_FreeCache: forget every cached statement of the database: close
** the cursors while its logon lives, free texts and descriptors, and mark
** the cache not open. Safe on a database whose cache was never opened.
*/
void qtamdbfcs_FreeCache(struct DatabaseEntry *db);

#endif
