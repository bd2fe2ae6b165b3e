/*
** zul_sqlite_dict.cpp - the dictionary views of a SQLite database, created
** TEMP in every session of the backend (see zul_sqlite_dict.h).
**
** The views read table-valued PRAGMA functions and a few SQL functions of
** this file (zul_dict_*) that return what the backend keeps: the sessions
** this process holds on the database file, its counters and the instance
** state. Figures are per database file and per process: the totals of the
** sessions that ended plus the live ones.
*/
#include "zul_sqlite_dict.h"
#include "zul_backend.h"
#include "zul_files.h"
#include "zul_sqlite_vfs.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

/* What the process knows of one database file. */
struct DbFigures {
  long long ended[ZUL_SQ_COUNTERS] = {};  /* counters of sessions that ended */
  std::vector<ZulSqliteSession*> live;
  size_t highwater = 0;                    /* most sessions held at once */
};

std::mutex g_mutex;
std::map<std::pair<dev_t, ino_t>, DbFigures>& Figures() {
  static auto* m = new std::map<std::pair<dev_t, ino_t>, DbFigures>;
  return *m;
}

/* Samples the page cache counters of a session; only on its own thread. */
void SampleCache(ZulSqliteSession* s) {
  static const struct {
    int op;
    ZulSqliteCounter counter;
  } kOps[] = {{SQLITE_DBSTATUS_CACHE_HIT, ZUL_SQ_CACHE_HITS},
              {SQLITE_DBSTATUS_CACHE_MISS, ZUL_SQ_CACHE_MISSES},
              {SQLITE_DBSTATUS_CACHE_WRITE, ZUL_SQ_CACHE_WRITES}};
  for (const auto& o : kOps) {
    int cur = 0, high = 0;
    if (sqlite3_db_status(s->db, o.op, &cur, &high, 0) == SQLITE_OK) s->counters[o.counter] = cur;
  }
  s->counters[ZUL_SQ_MAP_READS] = zuldb_MapReads(s->db);
}

/* The sum of counter c over the database of s. */
long long Total(ZulSqliteSession* s, ZulSqliteCounter c) {
  SampleCache(s);
  std::lock_guard<std::mutex> lock(g_mutex);
  DbFigures& f = Figures()[{s->dev, s->ino}];
  long long sum = f.ended[c];
  for (ZulSqliteSession* o : f.live) sum += o->counters[c];
  return sum;
}

ZulSqliteSession* SessionOf(sqlite3_context* ctx) {
  return static_cast<ZulSqliteSession*>(sqlite3_user_data(ctx));
}

std::string ArgText(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return t ? reinterpret_cast<const char*>(t) : "";
}

/* The statistics by the names the dictionary gives them. */
const struct {
  const char* name;
  int cls;
  ZulSqliteCounter terms[3]; /* value = their sum; ZUL_SQ_COUNTERS ends the list */
} kStats[] = {
    {"user commits", 1, {ZUL_SQ_COMMITS, ZUL_SQ_COUNTERS}},
    {"user rollbacks", 1, {ZUL_SQ_ROLLBACKS, ZUL_SQ_COUNTERS}},
    {"parse count", 64, {ZUL_SQ_PARSES, ZUL_SQ_COUNTERS}},
    {"sorts (memory)", 64, {ZUL_SQ_SORTS, ZUL_SQ_COUNTERS}},
    {"table scan rows gotten", 64, {ZUL_SQ_SCAN_ROWS, ZUL_SQ_COUNTERS}},
    {"physical reads", 8, {ZUL_SQ_CACHE_MISSES, ZUL_SQ_COUNTERS}},
    {"physical writes", 8, {ZUL_SQ_CACHE_WRITES, ZUL_SQ_COUNTERS}},
    /* every page a reader asks for comes from its consistent snapshot: from
    ** the page cache, read into it, or read through the memory map */
    {"consistent gets", 8, {ZUL_SQ_CACHE_HITS, ZUL_SQ_CACHE_MISSES, ZUL_SQ_MAP_READS}},
};

/* zul_dict_stat(name): a statistic of kStats, NULL for any other name. */
void FnStat(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string name = ArgText(argv[0]);
  for (const auto& st : kStats) {
    if (name != st.name) continue;
    ZulSqliteSession* s = SessionOf(ctx);
    long long v = 0;
    for (ZulSqliteCounter c : st.terms) {
      if (c == ZUL_SQ_COUNTERS) break;
      v += Total(s, c);
    }
    sqlite3_result_int64(ctx, v);
    return;
  }
  sqlite3_result_null(ctx);
}

/* zul_dict_sessions('current' | 'highwater'): sessions of this process on
** the database file, now and at most. */
void FnSessions(sqlite3_context* ctx, int, sqlite3_value** argv) {
  ZulSqliteSession* s = SessionOf(ctx);
  std::string which = ArgText(argv[0]);
  std::lock_guard<std::mutex> lock(g_mutex);
  DbFigures& f = Figures()[{s->dev, s->ino}];
  if (which == "current")
    sqlite3_result_int64(ctx, static_cast<long long>(f.live.size()));
  else if (which == "highwater")
    sqlite3_result_int64(ctx, static_cast<long long>(f.highwater));
  else
    sqlite3_result_null(ctx);
}

/* zul_dict_instance(key): the instance's start as a Julian day and seconds
** past midnight (local time), and whether it runs restricted; NULL when the
** side file gives no start time or cannot be read. */
void FnInstance(sqlite3_context* ctx, int, sqlite3_value** argv) {
  ZulSqliteSession* s = SessionOf(ctx);
  std::string key = ArgText(argv[0]);
  ZulInstanceInfo info;
  ZulError err;
  if (zul_ReadStateFile(s->path, &info, &err) != 0) {
    sqlite3_result_null(ctx);
    return;
  }
  if (key == "RESTRICTED MODE") {
    sqlite3_result_int(ctx, info.restricted ? 1 : 0);
    return;
  }
  time_t t = static_cast<time_t>(info.started);
  struct tm tm;
  if (info.started <= 0 || !localtime_r(&t, &tm)) {
    sqlite3_result_null(ctx);
    return;
  }
  if (key == "STARTUP TIME - SECONDS") {
    sqlite3_result_int64(ctx, tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec);
  } else if (key == "STARTUP TIME - JULIAN") {
    /* Julian day number of a Gregorian date. */
    long long y = tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
    long long a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
    sqlite3_result_int64(
        ctx, d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045);
  } else {
    sqlite3_result_null(ctx);
  }
}

/* zul_dict_banner(): the server's banner. */
void FnBanner(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_text(ctx, zul_SqliteBanner().c_str(), -1, SQLITE_TRANSIENT);
}

/* zul_dict_global_name(): the service name in upper case. */
void FnGlobalName(sqlite3_context* ctx, int, sqlite3_value**) {
  std::string name;
  for (char c : SessionOf(ctx)->service)
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  sqlite3_result_text(ctx, name.c_str(), -1, SQLITE_TRANSIENT);
}

/* zul_dict_readonly(schema): 1 when the session may not write it, 0 when it
** may, NULL for no such schema. */
void FnReadonly(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int r = sqlite3_db_readonly(SessionOf(ctx)->db, ArgText(argv[0]).c_str());
  if (r < 0)
    sqlite3_result_null(ctx);
  else
    sqlite3_result_int(ctx, r);
}

/* zul_dict_freelist(schema): the free pages of an attached or main schema
** (the table-valued form of the PRAGMA takes no schema), NULL on failure. */
void FnFreelist(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string schema = ArgText(argv[0]), quoted;
  for (char c : schema) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  std::string sql = "PRAGMA \"" + quoted + "\".freelist_count";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(SessionOf(ctx)->db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    sqlite3_result_int64(ctx, sqlite3_column_int64(st, 0));
  else
    sqlite3_result_null(ctx);
  sqlite3_finalize(st);
}

/* The files of the session: every schema but temp. */
#define DICT_FILES "pragma_database_list AS d WHERE d.name <> 'temp'"

/* The views, by name. Statistic and parameter rows are built in C++ below. */
struct View {
  const char* name;
  const char* body;
};
const View kViews[] = {
    {"v$version", "SELECT zul_dict_banner() AS banner UNION ALL SELECT 'SQLite ' || sqlite_version()"},
    /* SQLite has no session limit, warning level or licensed users. */
    {"v$license",
     "SELECT NULL AS sessions_max, NULL AS sessions_warning,"
     " zul_dict_sessions('current') AS sessions_current,"
     " zul_dict_sessions('highwater') AS sessions_highwater, NULL AS users_max"},
    {"v$instance",
     "SELECT key, value FROM (SELECT 'STARTUP TIME - JULIAN' AS key,"
     " zul_dict_instance('STARTUP TIME - JULIAN') AS value"
     " UNION ALL SELECT 'STARTUP TIME - SECONDS', zul_dict_instance('STARTUP TIME - SECONDS')"
     " UNION ALL SELECT 'RESTRICTED MODE', zul_dict_instance('RESTRICTED MODE'))"
     " WHERE value IS NOT NULL"},
    /* The page cache as configured: cache_size pages, or -cache_size KiB. */
    {"v$sga",
     "SELECT 'Database Buffers' AS name,"
     " CASE WHEN c.cache_size >= 0 THEN c.cache_size * p.page_size"
     " ELSE -c.cache_size * 1024 END AS value FROM pragma_cache_size AS c, pragma_page_size AS p"},
    /* SQLite shares no statement cache between sessions. */
    {"v$librarycache",
     "SELECT NULL AS namespace, NULL AS gets, NULL AS gethits, NULL AS pins, NULL AS pinhits,"
     " NULL AS reloads, NULL AS invalidations WHERE 0"},
    /* The main file's page reads and writes; SQLite counts neither calls nor
    ** their times. */
    {"v$filestat",
     "SELECT 1 AS \"file#\", NULL AS phyrds, NULL AS phywrts,"
     " zul_dict_stat('physical reads') AS phyblkrd, zul_dict_stat('physical writes') AS phyblkwrt,"
     " NULL AS readtim, NULL AS writetim"},
    {"dba_data_files",
     "SELECT d.file AS file_name, d.seq + 1 AS file_id, upper(d.name) AS tablespace_name,"
     " (SELECT page_count FROM pragma_page_count(d.name))"
     "   * (SELECT page_size FROM pragma_page_size(d.name)) AS bytes,"
     " (SELECT page_count FROM pragma_page_count(d.name)) AS blocks,"
     " 'AVAILABLE' AS status FROM " DICT_FILES},
    /* One row per file for its whole free list: SQLite keeps no extents (a
    ** free page may lie anywhere in the file), so block_id is 0. */
    {"dba_free_space",
     "SELECT upper(d.name) AS tablespace_name, d.seq + 1 AS file_id, 0 AS block_id,"
     " zul_dict_freelist(d.name) * (SELECT page_size FROM pragma_page_size(d.name)) AS bytes,"
     " zul_dict_freelist(d.name) AS blocks FROM " DICT_FILES},
    {"dba_tablespaces",
     "SELECT upper(d.name) AS tablespace_name,"
     " CASE zul_dict_readonly(d.name) WHEN 1 THEN 'READ ONLY' ELSE 'ONLINE' END AS status"
     " FROM " DICT_FILES},
    {"nls_database_parameters",
     "SELECT 'NLS_CHARACTERSET' AS parameter, encoding AS value FROM pragma_encoding"},
    {"global_name", "SELECT zul_dict_global_name() AS global_name"},
    /* SQLite has no distributed transactions: none is ever pending. */
    {"dba_2pc_pending", "SELECT NULL AS local_tran_id, NULL AS state WHERE 0"},
    {"dba_objects",
     "SELECT 'MAIN' AS owner, name AS object_name, upper(type) AS object_type,"
     " 'VALID' AS status FROM main.sqlite_schema"},
    /* A SQLite trigger cannot be disabled. */
    {"dba_triggers",
     "SELECT 'MAIN' AS owner, name AS trigger_name, 'ENABLED' AS status"
     " FROM main.sqlite_schema WHERE type = 'trigger'"},
    /* SQLite replicates nothing. dba_repcat, whose presence tells that a
    ** database has a replication catalogue, is left out; the other names of
    ** the catalogue are empty, for a database that brings its own dba_repcat. */
    {"dba_repobject", "SELECT NULL AS sname, NULL AS oname, NULL AS type WHERE 0"},
    {"dba_repschema",
     "SELECT NULL AS sname, NULL AS dblink, NULL AS masterdef, NULL AS snapmaster WHERE 0"},
    {"dba_represolution_statistics", "SELECT NULL AS sname WHERE 0"},
    {"dba_repcatlog",
     "SELECT NULL AS id, NULL AS source, NULL AS status, NULL AS sname WHERE 0"},
    {"dba_snapshots", "SELECT NULL AS owner, NULL AS name WHERE 0"},
    {"dba_db_links", "SELECT NULL AS owner, NULL AS db_link WHERE 0"},
    {"deftrandest",
     "SELECT NULL AS deferred_tran_id, NULL AS deferred_tran_db, NULL AS dblink WHERE 0"},
    {"deferror", "SELECT NULL AS deferred_tran_id, NULL AS deferred_tran_db WHERE 0"},
};

/* v$sysstat: one row per statistic of kStats. */
std::string SysstatBody() {
  std::string out = "SELECT \"statistic#\", name, class, value FROM (";
  int n = 0;
  for (const auto& st : kStats) {
    if (n) out += " UNION ALL ";
    n++;
    out += "SELECT " + std::to_string(n) + " AS \"statistic#\", '" + st.name + "' AS name, " +
           std::to_string(st.cls) + " AS class, zul_dict_stat('" + st.name + "') AS value";
  }
  return out + ")";
}

/* v$parameter: SQLite's settings under their own names (type 1 boolean,
** 2 text, 3 integer), and under the names the agent asks for where SQLite
** has the same quantity: the page size as the block size, the page cache in
** pages as the block buffers, and serializable, which SQLite's transactions
** are unless a session reads uncommitted data. */
std::string ParameterBody() {
  static const struct {
    const char* pragma;
    const char* column;
    int type;
  } kPragmas[] = {
      {"application_id", "application_id", 3}, {"auto_vacuum", "auto_vacuum", 3},
      {"busy_timeout", "timeout", 3},          {"cache_size", "cache_size", 3},
      {"cache_spill", "cache_spill", 3},       {"encoding", "encoding", 2},
      {"foreign_keys", "foreign_keys", 1},     {"freelist_count", "freelist_count", 3},
      {"journal_mode", "journal_mode", 2},     {"locking_mode", "locking_mode", 2},
      {"max_page_count", "max_page_count", 3}, {"page_count", "page_count", 3},
      {"page_size", "page_size", 3},           {"query_only", "query_only", 1},
      {"read_uncommitted", "read_uncommitted", 1},
      {"recursive_triggers", "recursive_triggers", 1},
      {"secure_delete", "secure_delete", 1},   {"synchronous", "synchronous", 3},
      {"temp_store", "temp_store", 3},         {"user_version", "user_version", 3},
  };
  std::string rows;
  for (const auto& p : kPragmas) {
    rows += std::string("SELECT '") + p.pragma + "' AS name, " + std::to_string(p.type) +
            " AS type, CAST(" + p.column + " AS TEXT) AS value FROM pragma_" + p.pragma +
            " UNION ALL ";
  }
  rows +=
      "SELECT 'db_block_size', 3, CAST(page_size AS TEXT) FROM pragma_page_size UNION ALL "
      "SELECT 'db_block_buffers', 3, CAST(CASE WHEN c.cache_size >= 0 THEN c.cache_size"
      " ELSE -c.cache_size * 1024 / p.page_size END AS TEXT)"
      " FROM pragma_cache_size AS c, pragma_page_size AS p UNION ALL "
      "SELECT 'serializable', 1, CASE read_uncommitted WHEN 0 THEN 'TRUE' ELSE 'FALSE' END"
      " FROM pragma_read_uncommitted";
  return "SELECT row_number() OVER (ORDER BY name) AS num, name, type, value FROM (" + rows + ")";
}

/* 1 when the main schema has an object of that name (any case). */
bool MainHas(sqlite3* db, const char* name) {
  sqlite3_stmt* st = nullptr;
  bool has = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM main.sqlite_schema WHERE name = ?1 COLLATE NOCASE",
                         -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
    has = sqlite3_step(st) == SQLITE_ROW;
  }
  sqlite3_finalize(st);
  return has;
}

int CreateView(sqlite3* db, const char* name, const std::string& body) {
  if (MainHas(db, name)) return SQLITE_OK;
  std::string sql = std::string("CREATE TEMP VIEW IF NOT EXISTS \"") + name + "\" AS " + body;
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

int CountCommit(void* p) {
  static_cast<ZulSqliteSession*>(p)->counters[ZUL_SQ_COMMITS]++;
  return 0;
}

void CountRollback(void* p) { static_cast<ZulSqliteSession*>(p)->counters[ZUL_SQ_ROLLBACKS]++; }

}  // namespace

std::string zul_SqliteBanner() {
  return std::string("ZULMAR Server Release 7.3 - SQLite backend ") + sqlite3_libversion();
}

int zul_SqliteDictAttach(ZulSqliteSession* s) {
  static const struct {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  } kFunctions[] = {
      {"zul_dict_stat", 1, FnStat},           {"zul_dict_sessions", 1, FnSessions},
      {"zul_dict_instance", 1, FnInstance},   {"zul_dict_banner", 0, FnBanner},
      {"zul_dict_global_name", 0, FnGlobalName}, {"zul_dict_readonly", 1, FnReadonly},
      {"zul_dict_freelist", 1, FnFreelist},
  };
  int rc = SQLITE_OK;
  for (const auto& f : kFunctions) {
    if (rc == SQLITE_OK)
      rc = sqlite3_create_function_v2(s->db, f.name, f.args, SQLITE_UTF8, s,
                                      f.fn, nullptr, nullptr, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    DbFigures& f = Figures()[{s->dev, s->ino}];
    f.live.push_back(s);
    if (f.live.size() > f.highwater) f.highwater = f.live.size();
  }
  /* One transaction for all the views: the temp schema is written once. */
  if (rc == SQLITE_OK) rc = sqlite3_exec(s->db, "BEGIN", nullptr, nullptr, nullptr);
  for (const View& v : kViews)
    if (rc == SQLITE_OK) rc = CreateView(s->db, v.name, v.body);
  if (rc == SQLITE_OK) rc = CreateView(s->db, "v$sysstat", SysstatBody());
  if (rc == SQLITE_OK) rc = CreateView(s->db, "v$parameter", ParameterBody());
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(s->db, "COMMIT", nullptr, nullptr, nullptr);
  else if (!sqlite3_get_autocommit(s->db))
    sqlite3_exec(s->db, "ROLLBACK", nullptr, nullptr, nullptr);
  /* Counted from here on: making the views commits nothing of the user's. */
  if (rc == SQLITE_OK) {
    sqlite3_commit_hook(s->db, CountCommit, s);
    sqlite3_rollback_hook(s->db, CountRollback, s);
  } else {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& live = Figures()[{s->dev, s->ino}].live;
    for (size_t i = 0; i < live.size(); i++)
      if (live[i] == s) live.erase(live.begin() + static_cast<long>(i));
  }
  return rc;
}

void zul_SqliteDictDetach(ZulSqliteSession* s) {
  SampleCache(s);
  sqlite3_commit_hook(s->db, nullptr, nullptr);
  sqlite3_rollback_hook(s->db, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(g_mutex);
  DbFigures& f = Figures()[{s->dev, s->ino}];
  for (size_t i = 0; i < f.live.size(); i++) {
    if (f.live[i] != s) continue;
    f.live.erase(f.live.begin() + static_cast<long>(i));
    for (int c = 0; c < ZUL_SQ_COUNTERS; c++) f.ended[c] += s->counters[c];
    return;
  }
}

void zul_SqliteDictStatement(ZulSqliteSession* s, sqlite3_stmt* st) {
  if (!s || !st) return;
  s->counters[ZUL_SQ_SORTS] += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_SORT, 1);
  s->counters[ZUL_SQ_SCAN_ROWS] += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
  SampleCache(s);
}
