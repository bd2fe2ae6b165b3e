/*
** zul_sqlite_dict.h - the dictionary views of a SQLite database.
**
** Every session of the SQLite backend gets, as TEMP views, the dictionary
** names the system's statements read (v$version, v$instance, v$parameter,
** v$sysstat, v$license, the file, space and object lists, the replication
** catalogue). They are filled from what SQLite and this backend really know:
** the library version, the instance state side file, the PRAGMAs, the page
** cache counters of sqlite3_db_status, counters the backend keeps itself and
** the sessions this process holds on the same database file. A quantity
** SQLite has no meaning for is absent (its row missing or its column NULL);
** a view with nothing to list is empty. A database that holds its own table
** or view under one of these names keeps it: the dictionary never hides it.
*/
#ifndef ZUL_SQLITE_DICT_H
#define ZUL_SQLITE_DICT_H

#include <sqlite3.h>
#include <sys/types.h>

#include <atomic>
#include <string>

/* What the backend counts for one session. */
enum ZulSqliteCounter : int {
  ZUL_SQ_COMMITS = 0,  /* transactions committed (commit hook) */
  ZUL_SQ_ROLLBACKS,    /* transactions rolled back (rollback hook) */
  ZUL_SQ_PARSES,       /* statements prepared through the backend */
  ZUL_SQ_SORTS,        /* sort operations of finished statements */
  ZUL_SQ_SCAN_ROWS,    /* rows stepped over by full table scans */
  ZUL_SQ_CACHE_HITS,   /* page cache hits (last sample of sqlite3_db_status) */
  ZUL_SQ_CACHE_MISSES, /* pages read from the file (last sample) */
  ZUL_SQ_CACHE_WRITES, /* pages written to the file (last sample) */
  ZUL_SQ_MAP_READS,    /* pages read through the file's memory map (last sample) */
  ZUL_SQ_COUNTERS
};

/* One session of the SQLite backend. The counters are atomics so that a
** dictionary query on another session of the process reads them safely; a
** session only ever writes its own. */
struct ZulSqliteSession {
  sqlite3* db = nullptr;
  std::string service;  /* as the logon named it */
  std::string path;     /* the database file */
  dev_t dev = 0;        /* the file's identity: sessions on the same file */
  ino_t ino = 0;        /* share the database's figures */
  std::atomic<long long> counters[ZUL_SQ_COUNTERS] = {};
};

/* zul_SqliteDictAttach: enter the session into the process's list of
** sessions, set its commit and rollback hooks, register the dictionary's SQL
** functions and create the TEMP views. Returns a SQLite result code; on
** failure the session is not in the list. */
int zul_SqliteDictAttach(ZulSqliteSession* s);

/* zul_SqliteDictDetach: fold the session's counters into its database's
** totals and take it out of the list; call before closing its connection. */
void zul_SqliteDictDetach(ZulSqliteSession* s);

/* zul_SqliteDictStatement: add a statement's sort and scan counters to its
** session (and clear them in the statement) and sample the session's page
** cache counters; called when a statement is reset or finalized. */
void zul_SqliteDictStatement(ZulSqliteSession* s, sqlite3_stmt* st);

/* zul_SqliteBanner: the server's banner, "ZULMAR Server Release 7.3 - SQLite
** backend " and the library's version. */
std::string zul_SqliteBanner();

#endif
