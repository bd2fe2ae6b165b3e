/*
** mib_cache.cpp - building, refreshing and updating the MIB value cache.
*/
#include "mib_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "agent_context.h"
#include "agent_lanes.h"
#include "monitored_db.h"
#include "subagent_service.h"
#include "wlnt.h"

namespace {

/* The longest text of a DisplayString, the type of both version columns. */
constexpr size_t kDisplayStringMax = 255;

/* The server version of database db into cell: none when no session is logged on to it
** or the call fails. Cut only at the column type's 255 characters. */
void read_version(DatabaseEntry *db, MibValueCell &cell) {
  // Cleared before the checks, so a database that is down or a failed call leaves no text behind
  // and get_cached answers it as an absent value, not with an old version.
  cell.has_text = false;
  cell.text.clear();
  if (!db->logged_on) return;
  char version[kDisplayStringMax + 1] = "";
  if (zhversion(&db->hda, version, sizeof version) != 0 || !version[0]) return;
  cell.text = version;
  cell.has_text = true;
}

// A NULL text becomes an empty text with has_text set, so an unset parameter is served as an empty
// string and not as an absent value.
void set_text(MibValueCell &cell, const char *text, size_t len) {
  cell.text.assign(text ? text : "", text ? len : 0);
  cell.has_text = true;
}

/* Fills a new entry's cells for one column of a per-database subtree. */
void build_column(SubagentService *svc, AgentContext *ctx, const MibColumnSpec &spec,
                  const char *counter, MibCacheEntry &entry) {
  // Such columns keep an empty cell vector, which is why users of a group entry check the size of
  // cells before they index it.
  if (spec.kind == MIB_KIND_NONE || spec.kind == MIB_KIND_CONSTANT) return;
  // Cell i belongs to ctx->databases[i]. The cache has to be built again if the database array
  // changes its size or order.
  entry.cells.resize(ctx->database_count);
  if (spec.kind == MIB_KIND_COMPUTED) entry.max_age = spec.max_age;
  for (uint32_t i = 0; i < ctx->database_count; i++) {
    DatabaseEntry *db = &ctx->databases[i];
    MibValueCell &cell = entry.cells[i];
    switch (spec.kind) {
      case MIB_KIND_PARAM: {
        std::string key = std::string(spec.arg) + db->service->name;
        const char *value = nullptr;
        int len = sqtsxgps_GetParamString(svc, key.c_str(), 0, &value);
        set_text(cell, value, len > 0 ? static_cast<size_t>(len) : 0);
        break;
      }
      case MIB_KIND_SERVICE:
        set_text(cell, db->service->name, std::strlen(db->service->name));
        break;
      case MIB_KIND_VERSION:
        read_version(db, cell);
        break;
      case MIB_KIND_COUNTER:
        set_text(cell, counter, std::strlen(counter));
        break;
      // Computed columns come here. Their cells stay unfetched, hence stale, until the first
      // request runs the query.
      default:
        break;
    }
  }
}

}  // namespace

MibCache *qtamcget_GetMibCache(AgentContext *ctx) {
  return ctx ? static_cast<MibCache *>(ctx->mib_cache) : nullptr;
}

// The old cache goes first and the new one is published as the last step, so a failed build leaves
// ctx->mib_cache NULL and never half filled.
int qtamcini_InitMibCache(SubagentService *svc, AgentContext *ctx) {
  qtamcfre_FreeMibCache(ctx);
  MibCache *cache = new (std::nothrow) MibCache;
  if (!cache) return -1;
  try {
    uint32_t up = 0;
    // A counter that cannot be read counts as 0 and does not stop the build.
    if (sqtsxcnt_GetCounter(svc, &up) != 0) up = 0;
    char counter[16];
    std::snprintf(counter, sizeof counter, "%u", up);
    for (const MibServed &s : qtamib_Served) {
      if (s.place == MIB_CACHE_GROUP) {
        auto &group = cache->groups[s.place_index];
        group.resize(s.subtree->highest_column);
        // Row 0 of specs is no column: in a table subtree it holds the query and its maximum age.
        // Columns therefore count from 1 here and are stored one place lower.
        for (uint32_t c = 1; c <= s.subtree->highest_column; c++)
          build_column(svc, ctx, s.specs[c], counter, group[c - 1]);
      } else if (s.place == MIB_CACHE_TABLE) {
        MibCacheEntry &t = cache->tables[s.place_index];
        t.cells.resize(ctx->database_count);
        t.max_age = s.specs[0].max_age;
      }
    }
  } catch (const std::bad_alloc &) {
    delete cache;
    return -1;
  }
  ctx->mib_cache = cache;
  return 0;
}

bool qtamcfsh_IsFresh(const MibValueCell &cell, uint32_t max_age) {
  if (!cell.fetched) return false;
  uint32_t now = static_cast<uint32_t>(snltmgcs());
  // The unsigned difference stays right when the 32-bit clock wraps: fetched at 4294967290 and
  // asked at 10, the age is 16. A maximum age of 0 makes every cell stale.
  return now - cell.fetch_time < max_age;
}

const char *qtamcval_TableValue(const MibValueCell &cell, uint32_t i, uint32_t r) {
  // Example with 3 rows and columns of width 10 and 4: the slots are 11 and 5 bytes and the
  // offsets 0, 33 and 48, so column 1, row 2 starts at 33 + 5 * 1 = 38.
  if (!cell.has_table || i >= cell.column_count || r < 1 || r > cell.row_count) return nullptr;
  size_t slot = static_cast<size_t>(cell.columns[i].width) + 1;
  return cell.data.data() + cell.offsets[i] + slot * (r - 1);
}

int qtamcftb_FetchTable(DatabaseEntry *db, const MibColumnSpec *specs, MibValueCell &cell) {
  // The old result is dropped before the query runs, so a failure cannot leave rows that look
  // current. fetched and fetch_time are left to the caller.
  cell.has_table = false;
  cell.data.clear();
  cell.columns.clear();
  cell.offsets.clear();
  cell.row_count = 0;
  cell.column_count = 0;
  uint32_t rows = QTADB_ALL_ROWS;
  uint16_t ncols = 0, hint = 0;
  ColumnDescriptor *cols = nullptr;
  char *data = nullptr;
  char err[256] = "";
  int rc =
      qtamdbexe_ExecuteQuery(db, specs[0].arg, &rows, &ncols, &cols, &data, err, sizeof err, &hint);
  if (rc != 0) {
    /* One line per failed read: the reason has no line end of its own. */
    if (err[0]) std::printf("%s\n", err);
    std::fflush(stdout);
    return rc;
  }
  try {
    // Offsets are running sums of (width + 1) * rows, the layout in which the executor delivers
    // its block. The last one is the size of the whole block.
    size_t total = 0;
    cell.offsets.push_back(0);
    for (uint16_t i = 0; i < ncols; i++) {
      total += (static_cast<size_t>(cols[i].width) + 1) * rows;
      cell.offsets.push_back(static_cast<uint32_t>(total));
    }
    cell.columns.assign(cols, cols + ncols);
    cell.data.assign(data, data + total);
  } catch (const std::bad_alloc &) {
    // Both blocks came from the executor and are released here as well as on the normal path,
    // since the cell keeps copies of its own.
    std::free(cols);
    std::free(data);
    cell.offsets.clear();
    cell.columns.clear();
    return QTADB_NO_BLOCK;
  }
  std::free(cols);
  std::free(data);
  cell.column_count = ncols;
  cell.row_count = rows;
  cell.has_table = true;
  return 0;
}

bool qtamclan_RefreshOnLane(AgentContext *ctx, uint32_t pos, MibCellFinder find,
                            MibCellFetch fetch) {
  // False tells the caller to run the query itself, on its own thread.
  if (pos >= ctx->database_count || !qtamdblan_OnLane(&ctx->databases[pos])) return false;
  MibValueCell *cell = find(ctx);
  // One refresh per cell is pending at a time. Further requests meanwhile are answered from the
  // old value and do not queue the same statement again.
  if (!cell || cell->refreshing) return true;
  const int limit = qtamdblim_EvaluationLimit(ctx);
  // Everything is captured by value because the task can run after this call has returned. It
  // holds the database's position and no pointer to the cell.
  auto work = [ctx, pos, limit, find, fetch] {
    DatabaseEntry *db = &ctx->databases[pos];
    MibValueCell fresh;
    int rc = 0;
    {
      const std::string what = std::string("a MIB query on ") + db->service->name;
      // The deadline covers the fetch alone and ends with this block, before the cache is touched
      // again.
      ReaderDeadlineScope deadline(limit, what.c_str());
      rc = fetch(db, fresh);
    }
    /* Found again: the agent lock was given up while the reader was waited on. */
    MibValueCell *now = find(ctx);
    // The cache can have been freed or rebuilt during the query. The result is then thrown away.
    if (!now) return;
    // Reset before the result is checked, so that a failed refresh keeps the old value but lets
    // the next request try again.
    now->refreshing = false;
    if (rc != 0) return;
    fresh.fetched = true;
    fresh.fetch_time = static_cast<uint32_t>(snltmgcs());
    *now = std::move(fresh);
  };
  // Set before posting, so that the task's own reset cannot be overwritten afterwards. It is taken
  // back when the lane refuses the task, or the cell would never be refreshed again.
  cell->refreshing = true;
  if (qtaxlnp_Post(ctx->databases[pos].service->name, work, nullptr) != QTAXLN_OK) {
    cell->refreshing = false;
    return false;
  }
  return true;
}

int qtamcref_RefreshCell(AgentContext *ctx, uint32_t pos, MibCacheEntry *entry,
                         const MibColumnSpec *specs) {
  if (pos >= entry->cells.size()) return QTADB_NO_BLOCK;
  MibValueCell &cell = entry->cells[pos];
  // The has_table test matters after a failed direct fetch: that drops the rows but keeps the old
  // fetch time, which may still be young.
  if (qtamcfsh_IsFresh(cell, entry->max_age) && cell.has_table) return 0;
  /* The entry is found again by its place in the cache. */
  MibCellFinder find = [entry, pos](AgentContext *c) -> MibValueCell * {
    // The address in entry is compared with the entries of the present cache and never followed,
    // because its own cache may be gone by the time the task looks.
    MibCache *cache = qtamcget_GetMibCache(c);
    if (!cache) return nullptr;
    for (MibCacheEntry &t : cache->tables)
      if (&t == entry && pos < t.cells.size()) return &t.cells[pos];
    for (auto &group : cache->groups)
      for (MibCacheEntry &e : group)
        if (&e == entry && pos < e.cells.size()) return &e.cells[pos];
    return nullptr;
  };
  // specs is captured as a pointer, so the table it points to has to outlive the posted task.
  MibCellFetch fetch = [specs](DatabaseEntry *db, MibValueCell &into) {
    return qtamcftb_FetchTable(db, specs, into);
  };
  // The answer comes from the cell as it is now, possibly stale. A cell without rows reports a
  // failure until a refresh has ended.
  if (qtamclan_RefreshOnLane(ctx, pos, find, fetch)) return cell.has_table ? 0 : QTADB_NO_BLOCK;
  int rc = qtamcftb_FetchTable(&ctx->databases[pos], specs, cell);
  if (rc != 0) return rc;
  // The time is stamped after a success alone, so a failed query is tried again at the next
  // request.
  cell.fetched = true;
  cell.fetch_time = static_cast<uint32_t>(snltmgcs());
  return 0;
}

int qtamcupd_UpdateStateCells(SubagentService *, AgentContext *ctx, uint32_t pos,
                              const char *counter, size_t len) {
  MibCache *cache = qtamcget_GetMibCache(ctx);
  if (!cache || pos >= ctx->database_count) return -1;
  // These are positions in qtamib_Served, not subtree numbers. Both records must be group
  // subtrees, and reordering that array means changing this list.
  for (uint32_t g : {0u, 2u}) {
    const MibServed &s = qtamib_Served[g];
    for (uint32_t c = 1; c <= s.subtree->highest_column; c++) {
      MibCacheEntry &e = cache->groups[s.place_index][c - 1];
      // Columns without cells, such as constants, are passed over.
      if (pos >= e.cells.size()) continue;
      if (s.specs[c].kind == MIB_KIND_VERSION) read_version(&ctx->databases[pos], e.cells[pos]);
      if (s.specs[c].kind == MIB_KIND_COUNTER) set_text(e.cells[pos], counter, len);
    }
  }
  return 0;
}

int qtamcfre_FreeMibCache(AgentContext *ctx) {
  if (!ctx) return 0;
  delete static_cast<MibCache *>(ctx->mib_cache);
  ctx->mib_cache = nullptr;
  return 0;
}
