/*
 * The two fetch loops of bench_runtime_fetch, in C as programs write them:
 * a precompiled program's cursor loop (statement blocks as the generated
 * file fills them, array fetch of 100 rows) and the same loop calling the
 * SQLite API directly.
 */
#include <sqlite3.h>

#include "../../tests/zulrt/rt_harness.h"

#define BATCH 100

static struct rt_unit unit;

/* Connects, opens the cursor and fetches every row 100 at a time; returns
 * the rows fetched and a checksum, or -1 on a failure. */
long bench_runtime_loop(const char *logon, double *checksum) {
  char user[512];
  int id[BATCH];
  char name[BATCH][31];
  double val[BATCH];
  long rows = 0;
  int i, before;
  snprintf(user, sizeof user, "%s", logon);
  rt_unit_init(&unit, 1, 2);
  {
    struct rt_bind b[] = {{user, sizeof user, NULL, 1, 97}, {NULL, 0, NULL, 1, 10}, {NULL, 0, NULL, 1, 10}};
    RT_EXEC(&unit, 0, 27, NULL, 10, b);
    if (sqlca.sqlcode != 0) return -1;
  }
  RT_EXEC0(&unit, 1, 9, "SELECT ID, NAME, VAL FROM BIG");
  if (sqlca.sqlcode != 0) return -1;
  *checksum = 0;
  for (;;) {
    struct rt_bind b[] = {{id, sizeof id[0], NULL, 2, 3}, {name, sizeof name[0], NULL, 2, 97},
                          {val, sizeof val[0], NULL, 2, 4}};
    before = sqlca.sqlerrd[2];
    RT_EXEC(&unit, 1, 13, NULL, BATCH, b);
    if (sqlca.sqlcode < 0) return -1;
    for (i = 0; i < sqlca.sqlerrd[2] - before; i++) *checksum += id[i] + val[i] + name[i][0];
    rows += sqlca.sqlerrd[2] - before;
    if (sqlca.sqlcode == 1403) break;
  }
  RT_EXEC0(&unit, 1, 15, NULL);
  RT_EXEC0(&unit, 2, 32, NULL);
  return rows;
}

/* The same rows through the SQLite API into the same host arrays. */
long bench_direct_loop(const char *path, double *checksum) {
  sqlite3 *db = NULL;
  sqlite3_stmt *st = NULL;
  int id[BATCH];
  char name[BATCH][31];
  double val[BATCH];
  long rows = 0;
  int n = 0, i, rc;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return -1;
  if (sqlite3_prepare_v2(db, "SELECT ID, NAME, VAL FROM BIG", -1, &st, NULL) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  *checksum = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char *t = sqlite3_column_text(st, 1);
    id[n] = sqlite3_column_int(st, 0);
    snprintf(name[n], sizeof name[n], "%-30s", t ? (const char *)t : "");
    val[n] = sqlite3_column_double(st, 2);
    if (++n == BATCH) {
      for (i = 0; i < n; i++) *checksum += id[i] + val[i] + name[i][0];
      rows += n;
      n = 0;
    }
  }
  for (i = 0; i < n; i++) *checksum += id[i] + val[i] + name[i][0];
  rows += n;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rc == SQLITE_DONE ? rows : -1;
}
