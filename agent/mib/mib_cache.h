/*
** mib_cache.h - the MIB value cache of an agent process.
**
** For every column of every per-database subtree and every query-backed
** subtree (mib_tables.h), one cell per monitored database. A cell holds a
** text fixed at start (parameter value, service name, server version, up-time
** counter), a scalar query's last value, or a whole query result, with the
** clock time (snltmgcs, hundredths of a second) of its fetch, so that a query
** runs at most once per maximum age per database. A cell that was never
** fetched is stale whatever the clock says.
*/
#ifndef MIB_CACHE_H
#define MIB_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mib_tables.h"
#include "query_executor.h"

struct AgentContext;
struct DatabaseEntry;
struct SubagentService;

/* One database's value of one column or table. */
struct MibValueCell {
  uint32_t fetch_time = 0;         /* clock at the last fetch */
  bool fetched = false;            /* a fetch has happened */
  uint16_t column_count = 0;
  uint32_t row_count = 0;
  std::vector<uint32_t> offsets;   /* column_count + 1 offsets into data */
  std::vector<ColumnDescriptor> columns;
  std::vector<char> data;          /* column-major, each value in a (width + 1)-byte slot */
  bool has_table = false;          /* data holds a result */
  bool nosuch = false;
  bool has_text = false;           /* false: the cell holds no text */
  std::string text;
  bool refreshing = false; /* a refresh of the cell waits or runs on its lane */
};

/* A column or table entry: maximum age and one cell per database. */
struct MibCacheEntry {
  uint32_t max_age = 0;
  std::vector<MibValueCell> cells;  /* empty for constant, index and fixed columns */
};

struct MibCache {
  std::vector<MibCacheEntry> groups[MIB_GROUPS];  /* column n is entry n - 1 */
  MibCacheEntry tables[MIB_TABLES];
  /* The values of scalar queries no column keeps, of databases whose
  ** queries run on their lane: by database position and statement. */
  std::map<std::pair<uint32_t, std::string>, MibValueCell> side;
};

/* The process's cache (ctx->mib_cache), or NULL before the build. */
MibCache *qtamcget_GetMibCache(AgentContext *ctx);

/*
** qtamcini_InitMibCache: builds the cache into ctx->mib_cache (replacing one
** there). Returns 0, or -1 when memory runs out.
*/
int qtamcini_InitMibCache(SubagentService *svc, AgentContext *ctx);

/*
** qtamcref_RefreshCell: runs the table's query (row 0 of specs) for database
** pos again when the cell is stale. Returns 0 when the cell is fresh or was
** fetched; otherwise the query executor's code, the cell then holding no
** table and keeping its old fetch time. For a database worked on its lane
** the query is posted there (qtamclan_RefreshOnLane) and the cell answers
** as it is: 0 when it holds a table, else QTADB_NO_BLOCK.
*/
int qtamcref_RefreshCell(AgentContext *ctx, uint32_t pos, MibCacheEntry *entry,
                         const MibColumnSpec *specs);

/*
** The MIB's queries on a database read through a reader (qtamdblan_OnLane)
** never run on the loop's thread, where a request of the sub-agent would
** wait as long as the database's owner makes the statement take: a request
** is answered from the cache, and a stale cell is refreshed by a task on
** the database's lane, within the evaluation limit. A cell never fetched
** answers as a failed query until its first refresh has ended; a failed
** refresh leaves the cell as it was.
*/

/* Finds a cell again in the cache as it is now (NULL: gone). */
using MibCellFinder = std::function<MibValueCell *(AgentContext *ctx)>;

/* Runs a cell's query on database db into cell's value fields; returns 0
** or the query executor's code. */
using MibCellFetch = std::function<int(DatabaseEntry *db, MibValueCell &cell)>;

/*
** qtamclan_RefreshOnLane: when database pos is worked on its lane, posts a
** refresh of the cell that find gives (unless one is already pending):
** fetch runs on the lane into a new cell, whose value then replaces the
** cell's, found again, with the fetch time of its end. Returns true when
** the database is worked on its lane (the caller answers from the cell as
** it is), false when the caller runs the query itself.
*/
bool qtamclan_RefreshOnLane(AgentContext *ctx, uint32_t pos, MibCellFinder find,
                            MibCellFetch fetch);

/*
** qtamcftb_FetchTable: runs a table's query (row 0 of specs) on database db
** into cell's table fields. Returns 0 or the query executor's code, the
** cell then holding no table; the reason of a failure is printed.
*/
int qtamcftb_FetchTable(DatabaseEntry *db, const MibColumnSpec *specs, MibValueCell &cell);

/*
** qtamcupd_UpdateStateCells: after database pos changed state, reads the
** server version again (or drops it when the database is down) and sets the
** counter columns of the applTable and rdbmsDbInfoTable entries to counter.
** Returns 0, or -1 when there is no cache.
*/
int qtamcupd_UpdateStateCells(SubagentService *svc, AgentContext *ctx, uint32_t pos,
                              const char *counter, size_t len);

/* qtamcfre_FreeMibCache: frees the cache; ctx->mib_cache becomes NULL. Returns 0. */
int qtamcfre_FreeMibCache(AgentContext *ctx);

/* True when the cell's fetch is younger than max_age on the clock. */
bool qtamcfsh_IsFresh(const MibValueCell &cell, uint32_t max_age);

/* The value of row r (from 1) of result column i of a cell's table. */
const char *qtamcval_TableValue(const MibValueCell &cell, uint32_t i, uint32_t r);

#endif
