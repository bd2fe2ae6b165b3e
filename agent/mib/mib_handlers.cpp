/*
** mib_handlers.cpp - the MIB's get and get-next handlers and value getters.
*/
#include "mib_handlers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent_context.h"
#include "mib_cache.h"
#include "monitored_db.h"
#include "subagent_service.h"
#include "wlnt.h"

namespace {

/* The getter's result. */
struct MibValueText {
  // Set when the getter worked but there is no value. answer_row reports that as no such name,
  // unlike a getter's nonzero return, which it reports as a general error.
  bool nosuch = false;
  std::string text;
};

/* Everything a getter reads. */
struct GetArgs {
  AgentContext *ctx;
  uint32_t pos;
  // For get-next this is the output index list, already filled with the row that was found, so
  // getters work the same way for both kinds of request.
  const MibVarbind *index;
  const MibServed *served;
  uint32_t column;
  // May be NULL: the subtree may have no cache place, or the column may lie outside its group.
  MibCacheEntry *entry;
};

/* Largest SNMP index or row number a request may name. */
constexpr int64_t kMaxIndex = 2147483647;

/* Index component n (from 0) of a list, 0 when the list is shorter. */
int64_t comp(const MibVarbind *index, int n) {
  // A missing component reads as 0, which no valid row uses. A get then finds nothing, and a
  // get-next starts before the first row.
  for (; index && n > 0; n--) index = index->next;
  return index ? index->value : 0;
}

const MibVarbind *node(const MibVarbind *index, int n) {
  for (; index && n > 0; n--) index = index->next;
  return index;
}

// Also guards the later casts to uint32_t: a negative or huge request value must not wrap into a
// valid row number.
bool in_row_range(int64_t v) { return v >= 1 && v <= kMaxIndex; }

DatabaseEntry *db_at(const GetArgs &a) { return &a.ctx->databases[a.pos]; }

/* Position of the database with SNMP index idx, or -1. */
int find_row(AgentContext *ctx, int64_t idx) {
  if (!in_row_range(idx)) return -1;
  for (uint32_t i = 0; i < ctx->database_count; i++)
    if (ctx->databases[i].service->index == idx) return static_cast<int>(i);
  return -1;
}

/* The cache entry of a column: its group entry, or the subtree's table entry. */
MibCacheEntry *entry_for(AgentContext *ctx, const MibServed *s, uint32_t column) {
  MibCache *cache = qtamcget_GetMibCache(ctx);
  if (!cache) return nullptr;
  if (s->place == MIB_CACHE_GROUP) {
    auto &g = cache->groups[s->place_index];
    // Columns count from 1 and entries from 0, so column 0 is refused before the subtraction.
    return column >= 1 && column <= g.size() ? &g[column - 1] : nullptr;
  }
  if (s->place == MIB_CACHE_TABLE) return &cache->tables[s->place_index];
  return nullptr;
}

/* The entry whose cell holds the rows of a query-backed subtree. */
MibCacheEntry *query_entry(AgentContext *ctx, const MibServed *s) {
  // Goes by query_table and not by place_index, so that subtrees fed by one query, like the
  // replication ones, share its rows and its maximum age.
  MibCache *cache = qtamcget_GetMibCache(ctx);
  return cache ? &cache->tables[s->query_table] : nullptr;
}

/* The value-source table whose row 0 holds the subtree's query. */
const MibColumnSpec *query_specs(const MibServed *s) {
  // The query text sits with the subtree that owns the table. A subtree sharing the rows has to
  // borrow that subtree's specs, and its own serve as the fallback.
  for (const MibServed &o : qtamib_Served)
    if (o.place == MIB_CACHE_TABLE && o.place_index == s->query_table) return o.specs;
  return s->specs;
}

/* Refreshes the subtree's rows for database pos; the cell, or NULL on failure. */
MibValueCell *refresh_rows(AgentContext *ctx, const MibServed *s, uint32_t pos) {
  MibCacheEntry *e = query_entry(ctx, s);
  if (!e || pos >= e->cells.size()) return nullptr;
  // For a database worked on its lane this also fails while the first refresh is still pending,
  // and later it may succeed with stale rows.
  if (qtamcref_RefreshCell(ctx, pos, e, query_specs(s)) != 0) return nullptr;
  return &e->cells[pos];
}

/* Runs a scalar query: the last column of the last row, nosuch without rows. */
int run_scalar(DatabaseEntry *db, const char *sql, MibValueText &out) {
  uint32_t rows = QTADB_ALL_ROWS;
  uint16_t ncols = 0, hint = 0;
  ColumnDescriptor *cols = nullptr;
  char *data = nullptr;
  char err[256] = "";
  int rc = qtamdbexe_ExecuteQuery(db, sql, &rows, &ncols, &cols, &data, err, sizeof err, &hint);
  if (rc != 0) {
    /* One line per failed read: the reason has no line end of its own. */
    if (err[0]) std::printf("%s\n", err);
    std::fflush(stdout);
    return -1;
  }
  out.nosuch = rows == 0 || ncols == 0;
  out.text.clear();
  if (!out.nosuch) {
    // Skips the earlier columns whole, then the earlier rows of the last one. With widths 4 and 9
    // and 3 rows this is 5 * 3 + 10 * 2 = 35.
    size_t off = 0;
    for (uint16_t i = 0; i + 1 < ncols; i++) off += (static_cast<size_t>(cols[i].width) + 1) * rows;
    off += (static_cast<size_t>(cols[ncols - 1].width) + 1) * (rows - 1);
    // The slot is read as NUL-terminated text and copied, which has to happen before the block is
    // freed below.
    out.text = data + off;
  }
  std::free(cols);
  std::free(data);
  return 0;
}

/* Runs a scalar query into a cell's text; returns 0 or -1 as run_scalar. */
int fetch_scalar(DatabaseEntry *db, const char *sql, MibValueCell &cell) {
  // The query fills a local value first, so a failure leaves the cell untouched. The caller sets
  // fetched and fetch_time.
  MibValueText t;
  if (run_scalar(db, sql, t) != 0) return -1;
  cell.text = t.text;
  cell.has_text = true;
  cell.nosuch = t.nosuch;
  return 0;
}

/*
** The scalar getter on sql, through the cell of entry when one is given. On
** a database worked on its lane the value comes from the cache (a statement
** no column keeps has its cell in the cache's side map), refreshed there
** when stale; a value never fetched fails as a failed query does.
*/
int scalar(const GetArgs &a, const char *sql, MibCacheEntry *entry, MibValueText &out) {
  DatabaseEntry *db = db_at(a);
  if (!db->logged_on || !sql) return -1;
  // NULL when the caller gave no entry. Such a statement is kept in the side map on a lane, and is
  // run at each request otherwise.
  MibValueCell *cell = entry && a.pos < entry->cells.size() ? &entry->cells[a.pos] : nullptr;
  MibCellFinder find;
  if (cell) {
    // Plain copies for the finder, because a belongs to the request and is gone when the posted
    // task looks for the cell.
    const MibServed *served = a.served;
    const uint32_t column = a.column, pos = a.pos;
    find = [served, column, pos](AgentContext *ctx) -> MibValueCell * {
      MibCacheEntry *e = entry_for(ctx, served, column);
      return e && pos < e->cells.size() ? &e->cells[pos] : nullptr;
    };
  } else {
    // The position is part of the key because the same statement gives another value on each
    // database.
    const std::pair<uint32_t, std::string> key(a.pos, sql);
    find = [key](AgentContext *ctx) -> MibValueCell * {
      MibCache *cache = qtamcget_GetMibCache(ctx);
      // Looking up a new key creates an empty, unfetched cell. It then counts as stale, so the
      // first request posts its refresh.
      return cache ? &cache->side[key] : nullptr;
    };
  }
  MibValueCell *kept = qtamdblan_OnLane(db) ? find(a.ctx) : nullptr;
  if (kept) {
    /* A side cell is as old as the column's that asked for it may be. */
    const uint32_t age = entry ? entry->max_age : a.entry ? a.entry->max_age : 0;
    // The task owns a copy of the statement, as it may run after this call has ended.
    const std::string text = sql;
    auto fetch = [text](DatabaseEntry *d, MibValueCell &c) {
      return fetch_scalar(d, text.c_str(), c);
    };
    // Fresh or refresh pending, the kept value is the answer. If the lane refuses the task,
    // control falls through and the query runs right here.
    if (qtamcfsh_IsFresh(*kept, age) || qtamclan_RefreshOnLane(a.ctx, a.pos, find, fetch)) {
      // A value that was fetched and found absent passes this test and is answered as nosuch. One
      // never fetched is a failure.
      if (!kept->fetched) return -1;
      out.nosuch = kept->nosuch;
      out.text = kept->text;
      return 0;
    }
  }
  if (cell && qtamcfsh_IsFresh(*cell, entry->max_age)) {
    out.nosuch = cell->nosuch;
    out.text = cell->text;
    return 0;
  }
  if (run_scalar(db, sql, out) != 0) return -1;
  // An absent value is kept too, so a query without rows is not repeated within the maximum age.
  if (cell) {
    cell->text = out.text;
    cell->has_text = true;
    cell->nosuch = out.nosuch;
    cell->fetched = true;
    cell->fetch_time = static_cast<uint32_t>(snltmgcs());
  }
  return 0;
}

// Does no range check: answer_row has compared the column with spec_rows before it calls a getter.
const MibColumnSpec &spec_of(const GetArgs &a) { return a.served->specs[a.column]; }

int get_none(const GetArgs &, MibValueText &out) {
  out.nosuch = true;
  return 0;
}

int get_row_index(const GetArgs &a, MibValueText &out) {
  out.text = std::to_string(comp(a.index, 0));
  return 0;
}

int get_cached(const GetArgs &a, MibValueText &out) {
  const MibColumnSpec &s = spec_of(a);
  // Constants have no cells, so they must be answered before the entry is looked at.
  if (s.kind == MIB_KIND_CONSTANT) {
    out.text = s.arg ? s.arg : "";
    return 0;
  }
  // A missing cell is a failure, whereas a cell without text, like the version of a database that
  // is down, is an absent value.
  if (!a.entry || a.pos >= a.entry->cells.size()) return -1;
  const MibValueCell &cell = a.entry->cells[a.pos];
  out.nosuch = !cell.has_text;
  out.text = cell.text;
  return 0;
}

int get_private_arc(const GetArgs &, MibValueText &out) {
  // The arcs travel as raw 32-bit numbers in the machine's byte order, 7 * 4 = 28 bytes, and not
  // as dotted text. The string serves as a byte container.
  const uint32_t arc[] = {1, 3, 6, 1, 4, 1, QTAMIB_ENTERPRISE};
  out.text.assign(reinterpret_cast<const char *>(arc), sizeof arc);
  return 0;
}

int get_scalar(const GetArgs &a, MibValueText &out) {
  return scalar(a, spec_of(a).arg, a.entry, out);
}

int get_oper_status(const GetArgs &a, MibValueText &out) {
  int32_t st = db_at(a)->state;
  // States 2, 3 and 4 give "1" and any other state gives "2", so state 1 and state 5 look the same
  // to the requester.
  out.text = st >= 2 && st <= 4 ? "1" : "2";
  return 0;
}

// Builds the SNMP DateAndTime form of eight bytes: year in two bytes, high byte first, then month,
// day, hour, minute, second and tenths, which stay 0.
int get_start_time(const GetArgs &a, MibValueText &out) {
  unsigned char v[8] = {0};
  // A database without a session answers eight zero bytes instead of failing.
  if (db_at(a)->logged_on) {
    MibValueText date, secs;
    if (scalar(a, spec_of(a).arg, a.entry, date) != 0) return -1;
    // The seconds have no column of their own, so they are passed without an entry. On a lane they
    // go to the side map and age like the date's column.
    if (scalar(a, spec_of(a).arg2, nullptr, secs) != 0) return -1;
    unsigned day = 0, month = 0, year = 0, s = 0;
    // The date query has to deliver day, month and year in this order, separated by slashes.
    // Anything less than three numbers is a failure.
    if (std::sscanf(date.text.c_str(), "%u/%u/%u", &day, &month, &year) != 3) return -1;
    if (std::sscanf(secs.text.c_str(), "%u", &s) != 1) return -1;
    // Year 2024 is 7 * 256 + 232 and gives the bytes 7 and 232.
    v[0] = static_cast<unsigned char>(year >> 8);
    v[1] = static_cast<unsigned char>(year & 255);
    v[2] = static_cast<unsigned char>(month);
    v[3] = static_cast<unsigned char>(day);
    // The time arrives as seconds since midnight: 45296 gives 12, 34 and 56.
    v[4] = static_cast<unsigned char>(s / 3600);
    v[5] = static_cast<unsigned char>((s % 3600) / 60);
    v[6] = static_cast<unsigned char>(s % 60);
  }
  // Assigned with an explicit length, because the zero bytes inside would end a C string early.
  out.text.assign(reinterpret_cast<const char *>(v), sizeof v);
  return 0;
}

int get_rel_state(const GetArgs &a, MibValueText &out) {
  out.text = std::to_string(db_at(a)->state);
  return 0;
}

int get_row_number(const GetArgs &a, MibValueText &out) {
  out.text = std::to_string(comp(a.index, 1));
  return 0;
}

int get_third_index(const GetArgs &a, MibValueText &out) {
  out.text = std::to_string(comp(a.index, 2));
  return 0;
}

/* The text at row r and result column i of the subtree's rows, after a refresh. */
int table_text(const GetArgs &a, int64_t r, uint32_t i, MibValueText &out) {
  // The handler has usually refreshed the same cell already, so within the maximum age this costs
  // no second query.
  MibValueCell *cell = refresh_rows(a.ctx, a.served, a.pos);
  if (!cell || !in_row_range(r)) return -1;
  const char *v = qtamcval_TableValue(*cell, i, static_cast<uint32_t>(r));
  // NULL covers a row past the end as well as a column the query did not return.
  if (!v) return -1;
  out.text = v;
  return 0;
}

int get_numbered_cell(const GetArgs &a, MibValueText &out) {
  // Column n reads result column n - 1, so the query must select its columns in the order of the
  // subtree.
  return table_text(a, comp(a.index, 1), a.column - 1, out);
}

/* Row (from 1) whose file number equals file, or 0. */
uint32_t file_row(const MibValueCell &cell, int64_t file) {
  // Result column 0 must hold the file number. These numbers may have gaps, so the row has to be
  // searched and cannot be computed.
  for (uint32_t r = 1; r <= cell.row_count; r++) {
    const char *v = qtamcval_TableValue(cell, 0, r);
    if (v && std::strtoll(v, nullptr, 10) == file) return r;
  }
  return 0;
}

int get_file_cell(const GetArgs &a, MibValueText &out) {
  MibValueCell *cell = refresh_rows(a.ctx, a.served, a.pos);
  if (!cell) return -1;
  // Translates the file number of the request into a row position, since table_text works with
  // positions.
  uint32_t r = file_row(*cell, comp(a.index, 1));
  return r ? table_text(a, r, a.column - 1, out) : -1;
}

/* Row (from 1) whose parameter name is exactly name, or 0. */
uint32_t param_row(const MibValueCell &cell, const std::string &name) {
  for (uint32_t r = 1; r <= cell.row_count; r++) {
    const char *v = qtamcval_TableValue(cell, 0, r);
    if (v && name == v) return r;
  }
  return 0;
}

std::string name_of(const MibVarbind *n) {
  // For a text component, value is the length and buffer the bytes, with no NUL expected. An
  // unusable component gives the empty name, which sorts before every other.
  if (!n || !n->buffer || n->value <= 0) return std::string();
  return std::string(reinterpret_cast<const char *>(n->buffer), static_cast<size_t>(n->value));
}

int get_param_cell(const GetArgs &a, MibValueText &out) {
  MibValueCell *cell = refresh_rows(a.ctx, a.served, a.pos);
  if (!cell) return -1;
  uint32_t r = param_row(*cell, name_of(node(a.index, 1)));
  return r ? table_text(a, r, a.column - 1, out) : -1;
}

int get_repl_cell(const GetArgs &a, MibValueText &out) {
  if (!db_at(a)->replication) return -1;
  // Subtrees 17 and 18 read later columns of the same rows: column 1 of 17 is result column 5, and
  // column 2 of 18 is result column 9.
  uint32_t shift = a.served->number == 17 ? 5 : a.served->number == 18 ? 8 : 0;
  return table_text(a, comp(a.index, 1), a.column - 1 + shift, out);
}

int get_deferred_cell(const GetArgs &a, MibValueText &out) {
  if (!db_at(a)->replication) return -1;
  // The row number is the third component here, because the second is fixed at 1.
  return table_text(a, comp(a.index, 2), a.column - 1, out);
}

typedef int (*GetterFn)(const GetArgs &, MibValueText &);
// Indexed by the getter code of a column spec. A code added below MIB_GET_COUNT without a line
// here would leave a null pointer for answer_row to call.
const GetterFn kGetters[MIB_GET_COUNT] = {
    [MIB_GET_NONE] = get_none,
    [MIB_GET_ROW_INDEX] = get_row_index,
    [MIB_GET_CACHED] = get_cached,
    [MIB_GET_PRIVATE_ARC] = get_private_arc,
    [MIB_GET_SCALAR] = get_scalar,
    [MIB_GET_OPER_STATUS] = get_oper_status,
    [MIB_GET_START_TIME] = get_start_time,
    [MIB_GET_REL_STATE] = get_rel_state,
    [MIB_GET_ROW_NUMBER] = get_row_number,
    [MIB_GET_NUMBERED_CELL] = get_numbered_cell,
    [MIB_GET_FILE_CELL] = get_file_cell,
    [MIB_GET_PARAM_CELL] = get_param_cell,
    [MIB_GET_REPL_CELL] = get_repl_cell,
    [MIB_GET_THIRD_INDEX] = get_third_index,
    [MIB_GET_DEFERRED_CELL] = get_deferred_cell,
};

/* Marks vb failed with status and returns result. */
int fail(MibVarbind *vb, int32_t status, int result) {
  // A failed varbind loses its column definition and carries the status in value, so it cannot be
  // answered again until both are restored.
  vb->def = nullptr;
  vb->value = status;
  return result;
}

/* Puts a getter's text into vb by the column's value form. */
int put_value(MibVarbind *vb, uint32_t form, const std::string &text) {
  // Here value is output alone. Conversion stops at the first character that is no digit, so text
  // without a leading number gives 0.
  if (form == MIB_FORM_INTEGER) {
    vb->value = std::strtoll(text.c_str(), nullptr, 10);
    return MIB_OK;
  }
  // For text forms value comes in as the capacity of buffer and goes out as the length written. It
  // is tested for a negative value before the unsigned comparison.
  if (vb->value < 0 || static_cast<uint64_t>(vb->value) < text.size() || !vb->buffer)
    return fail(vb, MIB_STATUS_TOOBIG, MIB_TOOBIG);
  // No NUL is added: the requester has to go by the length.
  std::memcpy(vb->buffer, text.data(), text.size());
  vb->value = static_cast<int64_t>(text.size());
  return MIB_OK;
}

/* Answers the varbinds of a row of database pos through their getters. */
int answer_row(AgentContext *ctx, const MibServed *s, uint32_t pos, const MibVarbind *index,
               MibVarbind *vbs) {
  DatabaseEntry *db = &ctx->databases[pos];
  // Stops at the first varbind that fails. Those before it have already been overwritten with
  // their answers.
  for (MibVarbind *vb = vbs; vb; vb = vb->next) {
    // A varbind without a definition counts as column 0 and is refused, which also covers one that
    // failed earlier.
    uint32_t col = vb->def ? vb->def->number : 0;
    if (!vb->def || col == 0 || col > s->subtree->highest_column || col >= s->spec_rows ||
        s->subtree->columns[col].cls == 0)
      return fail(vb, MIB_STATUS_NOSUCHNAME, MIB_NOSUCH);
    const MibColumnSpec &spec = s->specs[col];
    if (s->family == MIB_FAMILY_PERDB || s->family == MIB_FAMILY_RELATION) {
      if (!db->logged_on) {
        uint32_t n = s->number;
        // These four subtrees are served while the database is down. The same numbers stand in
        // walks, and the two lists must agree, or get-next would offer rows that cannot be
        // answered.
        if (n != 1 && n != 2 && n != 4 && n != 7) return MIB_NOSUCH;
        if (n == 1 && col == 4) {
          static const char kNotOpen[] = "Server not open.";
          // Asks for room of at least 19, more than the 16 characters of the text that put_value
          // then copies.
          if (vb->value <= 18) return fail(vb, MIB_STATUS_TOOBIG, MIB_TOOBIG);
          int rc = put_value(vb, spec.form, kNotOpen);
          if (rc) return rc;
          continue;
        }
        // Answered as 0 without calling the getter, which could fail on a database with no
        // session.
        if (n == 1 && (col == 7 || col == 8)) {
          vb->value = 0;
          continue;
        }
      }
      if (s->number == 15 && !db->replication) return MIB_NOSUCH;
    }
    // Filled by position, so the order of the fields in GetArgs matters.
    GetArgs a{ctx, pos, index, s, col, entry_for(ctx, s, col)};
    MibValueText t;
    GetterFn fn = spec.getter < MIB_GET_COUNT ? kGetters[spec.getter] : get_none;
    // The varbind says general error but the result is MIB_NOSUCH, which lets qtamhpn_PerDbGetNext
    // go on to the next database after a failed query.
    if (fn(a, t) != 0) return fail(vb, MIB_STATUS_GENERR, MIB_NOSUCH);
    /* A NULL from the database is an absent value, not the number 0. */
    if (t.nosuch || (spec.form == MIB_FORM_INTEGER && t.text.empty()))
      return fail(vb, MIB_STATUS_NOSUCHNAME, MIB_NOSUCH);
    int rc = put_value(vb, spec.form, t.text);
    if (rc) return rc;
  }
  return MIB_OK;
}

/* The served record and the context of a handler call. */
struct Call {
  AgentContext *ctx;
  const MibServed *s;
};
bool begin(SubagentService *svc, const MibSubtreeOps *ops, Call &c) {
  c.ctx = static_cast<AgentContext *>(sqtsxgda_GetAgentData(svc));
  c.s = qtamibfs_FindServed(ops);
  // Without a cache the handlers report the subtree as not served, so the cache must be built
  // before requests can be answered.
  return c.ctx && c.s && qtamcget_GetMibCache(c.ctx);
}

/* Does database i take part in get-next of subtree s? */
bool walks(const MibServed *s, const DatabaseEntry &db) {
  uint32_t n = s->number;
  if (n == 1 || n == 2 || n == 4 || n == 7) return true;
  if (!db.logged_on) return false;
  // Subtree 15 is named by number because it belongs to a family that otherwise does not need
  // replication.
  bool needs_repl = n == 15 || s->family == MIB_FAMILY_REPLICATION ||
                    s->family == MIB_FAMILY_DEFERRED;
  return !needs_repl || db.replication;
}

/* First database in array order after position start-1 with index > after (or >= when
** inclusive) that walks in s; -1 when none. */
int next_db(const Call &c, int64_t idx, bool inclusive) {
  // Takes the first match in array order, so the array must be sorted by index for a proper walk.
  // With indexes 1, 2 and 5, asking for 2 gives 2 when inclusive and 5 when not.
  for (uint32_t i = 0; i < c.ctx->database_count; i++) {
    const DatabaseEntry &db = c.ctx->databases[i];
    int64_t di = db.service->index;
    if ((inclusive ? di >= idx : di > idx) && walks(c.s, db)) return static_cast<int>(i);
  }
  return -1;
}

void set_out(MibVarbind *out, int n, int64_t v) {
  // An index list shorter than n is left as it is, without an error.
  for (; out && n > 0; n--) out = out->next;
  if (out) out->value = v;
}

}  // namespace

int qtamhpg_PerDbGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                     MibVarbind *vbs) {
  Call c;
  if (!begin(svc, ops, c)) return MIB_NOTSERVED;
  int pos = find_row(c.ctx, comp(index, 0));
  if (pos < 0) return MIB_NOSUCH;
  return answer_row(c.ctx, c.s, static_cast<uint32_t>(pos), index, vbs);
}

int qtamhpn_PerDbGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                         MibVarbind *out, MibVarbind *vbs) {
  Call c;
  if (!begin(svc, ops, c)) return MIB_NOTSERVED;
  /* A database without a value in this column passes the request on to the
  ** next one, with the varbinds as they came in. */
  std::vector<std::pair<const MibColumnDef *, int64_t>> given;
  // Saved because answer_row overwrites both fields: a failure clears def, and a text answer
  // replaces the capacity in value by a length.
  for (MibVarbind *vb = vbs; vb; vb = vb->next) given.emplace_back(vb->def, vb->value);
  int64_t after = comp(index, 0);
  for (;;) {
    int pos = next_db(c, after, false);
    if (pos < 0) return MIB_NOSUCH;
    // The search moves past this database on the next round, so the loop ends when no higher index
    // is left.
    after = c.ctx->databases[pos].service->index;
    // Set before the row is answered, because out is also the index list that the getters read.
    set_out(out, 0, after);
    int rc = answer_row(c.ctx, c.s, static_cast<uint32_t>(pos), out, vbs);
    // MIB_TOOBIG is returned at once: the next database would not cure a buffer that is too small.
    if (rc != MIB_NOSUCH) return rc;
    size_t k = 0;
    for (MibVarbind *vb = vbs; vb; vb = vb->next, k++) {
      vb->def = given[k].first;
      vb->value = given[k].second;
    }
  }
}

int qtamhrg_RelationGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                        MibVarbind *vbs) {
  // A row here relates a database to itself, so both index components must name the same one.
  if (comp(index, 0) != comp(index, 1)) return MIB_NOSUCH;
  return qtamhpg_PerDbGet(svc, ops, index, vbs);
}

int qtamhrn_RelationGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                            MibVarbind *out, MibVarbind *vbs) {
  Call c;
  if (!begin(svc, ops, c)) return MIB_NOTSERVED;
  int64_t first = comp(index, 0), second = comp(index, 1);
  // Rows are pairs of equal numbers. After (3, 1) the row (3, 3) is still to come, so the search
  // starts above 2. After (3, 3) or (3, 7) it starts above 3.
  int pos = next_db(c, second < first ? first - 1 : first, false);
  if (pos < 0) return MIB_NOSUCH;
  int64_t di = c.ctx->databases[pos].service->index;
  set_out(out, 0, di);
  set_out(out, 1, di);
  return answer_row(c.ctx, c.s, static_cast<uint32_t>(pos), out, vbs);
}

int qtamhag_ParamGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                     MibVarbind *vbs) {
  Call c;
  if (!begin(svc, ops, c)) return MIB_NOTSERVED;
  int pos = find_row(c.ctx, comp(index, 0));
  // The index is database, parameter name and a last component that has to be 1. The name itself
  // is checked by get_param_cell.
  if (pos < 0 || !c.ctx->databases[pos].logged_on || comp(index, 2) != 1) return MIB_NOSUCH;
  return answer_row(c.ctx, c.s, static_cast<uint32_t>(pos), index, vbs);
}

int qtamhan_ParamGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                         MibVarbind *out, MibVarbind *vbs) {
  Call c;
  if (!begin(svc, ops, c)) return MIB_NOTSERVED;
  int64_t want = comp(index, 0);
  std::string name = name_of(node(index, 1));
  // Inclusive, because the database named in the request may have more parameters after the given
  // one.
  int pos = next_db(c, want, true);
  if (pos < 0) return MIB_NOSUCH;
  // The name belonged to another database, so this one is walked from its first parameter.
  if (c.ctx->databases[pos].service->index != want) name.clear();
  for (uint32_t p = static_cast<uint32_t>(pos); p < c.ctx->database_count; p++) {
    if (!walks(c.s, c.ctx->databases[p])) continue;
    MibValueCell *cell = refresh_rows(c.ctx, c.s, p);
    // A failed query ends the whole walk here, and the remaining databases are not tried.
    if (!cell) return MIB_NOSUCH;
    const char *best = nullptr;
    for (uint32_t r = 1; r <= cell->row_count; r++) {
      const char *v = qtamcval_TableValue(*cell, 0, r);
      size_t len = std::strlen(v);
      // SNMP puts the length of a text index before its characters, so shorter names come first:
      // "alpha" follows "zeta". The first hit is taken, so the query must return its names in this
      // order.
      if (len > name.size() || (len == name.size() && std::string(v) > name)) {
        best = v;
        break;
      }
    }
    if (best) {
      MibVarbind *n = out ? out->next : nullptr;
      size_t len = std::strlen(best);
      // The capacity is checked before any output index is written, so a refusal leaves the index
      // list as it came.
      if (!n || !n->buffer || n->value < static_cast<int64_t>(len)) return MIB_TOOBIG;
      set_out(out, 0, c.ctx->databases[p].service->index);
      std::memcpy(n->buffer, best, len);
      n->value = static_cast<int64_t>(len);
      set_out(out, 2, 1);
      return answer_row(c.ctx, c.s, p, out, vbs);
    }
    // The following database starts at its first name.
    name.clear();
  }
  return MIB_NOSUCH;
}

int qtamhng_NumberedGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                        MibVarbind *vbs) {
  Call c;
  if (!begin(svc, ops, c)) return MIB_NOTSERVED;
  int pos = find_row(c.ctx, comp(index, 0));
  if (pos < 0 || !c.ctx->databases[pos].logged_on) return MIB_NOSUCH;
  MibValueCell *cell = refresh_rows(c.ctx, c.s, static_cast<uint32_t>(pos));
  // A failed query marks the first varbind with a general error. Without varbinds there is nowhere
  // to put the status.
  if (!cell) return vbs ? fail(vbs, MIB_STATUS_GENERR, MIB_NOSUCH) : MIB_NOSUCH;
  int64_t row = comp(index, 1);
  // A file number is valid when some row carries it. For the other families the index is the row's
  // position, so a comparison with the row count is enough.
  bool exists = c.s->family == MIB_FAMILY_FILE
                    ? in_row_range(row) && file_row(*cell, row) != 0
                    : in_row_range(row) && row <= cell->row_count;
  if (!exists) return MIB_NOSUCH;
  return answer_row(c.ctx, c.s, static_cast<uint32_t>(pos), index, vbs);
}

/* Shared walk of the numbered, file, replication and deferred rows: next_row
** gives the row after cur in a refreshed cell (0 when none) and its index value. */
template <typename NextRow>
int walk_rows(const Call &c, MibVarbind *index, MibVarbind *out, MibVarbind *vbs, int row_comp,
              NextRow next_row) {
  int64_t want = comp(index, 0);
  int pos = next_db(c, want, true);
  if (pos < 0) return MIB_NOSUCH;
  // The row component counts for the requested database alone. If the search moved on to a later
  // one, its rows start from the beginning.
  int64_t cur = c.ctx->databases[pos].service->index == want ? comp(index, row_comp) : 0;
  for (uint32_t p = static_cast<uint32_t>(pos); p < c.ctx->database_count; p++) {
    if (!walks(c.s, c.ctx->databases[p])) continue;
    MibValueCell *cell = refresh_rows(c.ctx, c.s, p);
    if (!cell) return MIB_NOSUCH;
    // next_row sees a refreshed cell, and its result becomes the index component, so it must
    // return what the matching getter expects: a file number for files, a position otherwise.
    int64_t value = next_row(*cell, cur);
    if (value > 0) {
      set_out(out, 0, c.ctx->databases[p].service->index);
      // Deferred rows have a second component fixed at 1, the value that qtamhdg_DeferredGet
      // demands.
      if (row_comp == 2) set_out(out, 1, 1);
      set_out(out, row_comp, value);
      return answer_row(c.ctx, c.s, p, out, vbs);
    }
    // Nothing was left in this database, so the next one is entered before its first row.
    cur = 0;
  }
  return MIB_NOSUCH;
}

int qtamhnn_NumberedGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                            MibVarbind *out, MibVarbind *vbs) {
  Call c;
  if (!begin(svc, ops, c)) return MIB_NOTSERVED;
  return walk_rows(c, index, out, vbs, 1, [](const MibValueCell &cell, int64_t cur) -> int64_t {
    // With 3 rows, 0 gives 1, 2 gives 3, and 3 gives 0, which sends the walk to the next database.
    return cur >= 0 && cur < cell.row_count ? cur + 1 : 0;
  });
}

int qtamhfn_FileGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                        MibVarbind *out, MibVarbind *vbs) {
  Call c;
  if (!begin(svc, ops, c)) return MIB_NOTSERVED;
  return walk_rows(c, index, out, vbs, 1, [](const MibValueCell &cell, int64_t cur) -> int64_t {
    int64_t best = 0;
    // The rows need not be sorted by file number, so the smallest one above cur is searched: among
    // 4, 1 and 7, the file after 1 is 4.
    for (uint32_t r = 1; r <= cell.row_count; r++) {
      int64_t f = std::strtoll(qtamcval_TableValue(cell, 0, r), nullptr, 10);
      if (f > cur && in_row_range(f) && (best == 0 || f < best)) best = f;
    }
    return best;
  });
}

/* Does row r of the shared replication rows belong to subtree n? */
bool repl_passes(const MibValueCell &cell, uint32_t r, uint32_t n) {
  // Result column 2 decides by its first character: '3' belongs to subtree 18 and anything else to
  // 17. Other subtrees see all rows.
  const char *kind = qtamcval_TableValue(cell, 2, r);
  if (n == 17) return kind && kind[0] != '3';
  if (n == 18) return kind && kind[0] == '3';
  return true;
}

int qtamhxg_ReplicationGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                           MibVarbind *vbs) {
  Call c;
  if (!begin(svc, ops, c)) return MIB_NOTSERVED;
  int pos = find_row(c.ctx, comp(index, 0));
  if (pos < 0 || !c.ctx->databases[pos].logged_on || !c.ctx->databases[pos].replication)
    return MIB_NOSUCH;
  MibValueCell *cell = refresh_rows(c.ctx, c.s, static_cast<uint32_t>(pos));
  if (!cell) return vbs ? fail(vbs, MIB_STATUS_GENERR, MIB_NOSUCH) : MIB_NOSUCH;
  int64_t row = comp(index, 1);
  // Row numbers are positions in the shared rows, so 17 and 18 have gaps. With kinds 1, 3 and 1,
  // subtree 17 has rows 1 and 3 and subtree 18 has row 2.
  if (!in_row_range(row) || row > cell->row_count ||
      !repl_passes(*cell, static_cast<uint32_t>(row), c.s->number))
    return MIB_NOSUCH;
  return answer_row(c.ctx, c.s, static_cast<uint32_t>(pos), index, vbs);
}

int qtamhxn_ReplicationGetNext(SubagentService *svc, const MibSubtreeOps *ops,
                               MibVarbind *index, MibVarbind *out, MibVarbind *vbs) {
  Call c;
  if (!begin(svc, ops, c)) return MIB_NOTSERVED;
  uint32_t n = c.s->number;
  return walk_rows(c, index, out, vbs, 1, [n](const MibValueCell &cell, int64_t cur) -> int64_t {
    // Steps over rows of the other subtree, and a negative start counts as the beginning.
    for (int64_t r = cur < 0 ? 1 : cur + 1; r <= cell.row_count; r++)
      if (repl_passes(cell, static_cast<uint32_t>(r), n)) return r;
    return 0;
  });
}

int qtamhdg_DeferredGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                        MibVarbind *vbs) {
  Call c;
  if (!begin(svc, ops, c)) return MIB_NOTSERVED;
  int pos = find_row(c.ctx, comp(index, 0));
  // The second component is tested here because the getter reads the third one alone and would
  // accept any value.
  if (pos < 0 || !c.ctx->databases[pos].logged_on || !c.ctx->databases[pos].replication ||
      comp(index, 1) != 1)
    return MIB_NOSUCH;
  MibValueCell *cell = refresh_rows(c.ctx, c.s, static_cast<uint32_t>(pos));
  if (!cell) return vbs ? fail(vbs, MIB_STATUS_GENERR, MIB_NOSUCH) : MIB_NOSUCH;
  int64_t row = comp(index, 2);
  if (!in_row_range(row) || row > cell->row_count) return MIB_NOSUCH;
  return answer_row(c.ctx, c.s, static_cast<uint32_t>(pos), index, vbs);
}

int qtamhdn_DeferredGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                            MibVarbind *out, MibVarbind *vbs) {
  Call c;
  if (!begin(svc, ops, c)) return MIB_NOTSERVED;
  return walk_rows(c, index, out, vbs, 2, [](const MibValueCell &cell, int64_t cur) -> int64_t {
    // cur is the third component here, as walk_rows was called with row component 2.
    return cur >= 0 && cur < cell.row_count ? cur + 1 : 0;
  });
}

int qtamheg_EventGet(SubagentService *, const MibSubtreeOps *, MibVarbind *, MibVarbind *) {
  // No event rows are served: the answer does not depend on the request or on the cache.
  return MIB_NOSUCH;
}

int qtamhen_EventGetNext(SubagentService *, const MibSubtreeOps *, MibVarbind *, MibVarbind *,
                         MibVarbind *) {
  // Get-next finds no row either, so a walk gets nothing from this subtree.
  return MIB_NOSUCH;
}
