/*
** zul_pg_dict.cpp - the dictionary views of a PostgreSQL database, installed
** once by an administrator into the schema zul_dict.
**
** Each view answers one of the dictionary names the agent's statements read,
** from PostgreSQL's own catalogue and statistics views. A value PostgreSQL
** has no meaning for is absent: its row is missing, its column NULL, or its
** view empty, never a made-up number.
*/
#include "zul73.h"
#include "zul_backend.h"
#include "zul_core.h"
#include "zul_pg_libpq.h"
#include "zul_pg_dict.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

/* The bytes of one unit of a setting of pg_settings ("kB", "8kB", "MB"). */
#define UNIT_BYTES "pg_size_bytes(CASE WHEN unit ~ '^[0-9]' THEN unit ELSE '1' || unit END)"

/* Statements shared by every server version. */
const char* const kCommon[] = {
    "CREATE SCHEMA IF NOT EXISTS zul_dict",

    "CREATE OR REPLACE VIEW zul_dict.dual AS SELECT CAST('X' AS varchar(1)) AS dummy",

    "CREATE OR REPLACE VIEW zul_dict.\"v$version\" AS "
    "SELECT CAST(version() AS varchar(512)) AS banner",

    /* max_connections is the server's real session limit; PostgreSQL keeps
    ** no warning level, high-water mark or user limit. */
    "CREATE OR REPLACE VIEW zul_dict.\"v$license\" AS SELECT "
    "CAST(current_setting('max_connections') AS numeric) AS sessions_max, "
    "CAST(NULL AS numeric) AS sessions_warning, "
    "CAST((SELECT count(*) FROM pg_catalog.pg_stat_activity "
    "      WHERE backend_type = 'client backend') AS numeric) AS sessions_current, "
    "CAST(NULL AS numeric) AS sessions_highwater, "
    "CAST(NULL AS numeric) AS users_max",

    /* The server's start, as a Julian day and the seconds past midnight. */
    "CREATE OR REPLACE VIEW zul_dict.\"v$instance\" AS "
    "SELECT CAST('STARTUP TIME - JULIAN' AS varchar(64)) AS key, "
    "       CAST(to_char(pg_postmaster_start_time(), 'J') AS numeric) AS value "
    "UNION ALL "
    "SELECT 'STARTUP TIME - SECONDS', "
    "       CAST(floor(extract(epoch FROM CAST(CAST(pg_postmaster_start_time() AS timestamp) "
    "                                          AS time))) AS numeric)",

    /* Settings under PostgreSQL's names, and under the names the agent asks
    ** for where PostgreSQL has the same quantity: buffers in blocks, byte
    ** sizes in bytes, the checkpoint interval in seconds. */
    "CREATE OR REPLACE VIEW zul_dict.\"v$parameter\" AS "
    "WITH s AS ("
    "  SELECT name, CASE vartype WHEN 'bool' THEN 1 WHEN 'integer' THEN 3 ELSE 2 END AS type,"
    "         setting AS value FROM pg_catalog.pg_settings "
    "  UNION ALL SELECT 'db_block_size', 3, current_setting('block_size') "
    "  UNION ALL SELECT 'db_block_buffers', 3, CAST(CAST(setting AS bigint) * " UNIT_BYTES ""
    "         / CAST(current_setting('block_size') AS bigint) AS text)"
    "         FROM pg_catalog.pg_settings WHERE name = 'shared_buffers' "
    "  UNION ALL SELECT 'log_buffer', 3, CAST(CAST(setting AS bigint) * " UNIT_BYTES " AS text)"
    "         FROM pg_catalog.pg_settings WHERE name = 'wal_buffers' "
    "  UNION ALL SELECT 'sort_area_size', 3, CAST(CAST(setting AS bigint) * " UNIT_BYTES " AS text)"
    "         FROM pg_catalog.pg_settings WHERE name = 'work_mem' "
    "  UNION ALL SELECT 'log_checkpoint_timeout', 3, setting"
    "         FROM pg_catalog.pg_settings WHERE name = 'checkpoint_timeout' "
    "  UNION ALL SELECT 'sessions', 3, current_setting('max_connections')) "
    "SELECT CAST(row_number() OVER (ORDER BY name) AS numeric) AS num, "
    "       CAST(name AS varchar(64)) AS name, CAST(type AS numeric) AS type, "
    "       CAST(value AS varchar(512)) AS value FROM s",

    "CREATE OR REPLACE VIEW zul_dict.\"v$sga\" AS "
    "SELECT CAST('Database Buffers' AS varchar(64)) AS name, "
    "       CAST(CAST(setting AS bigint) * " UNIT_BYTES " AS numeric) AS value "
    "  FROM pg_catalog.pg_settings WHERE name = 'shared_buffers' "
    "UNION ALL "
    "SELECT 'Redo Buffers', CAST(CAST(setting AS bigint) * " UNIT_BYTES " AS numeric) "
    "  FROM pg_catalog.pg_settings WHERE name = 'wal_buffers'",

    /* PostgreSQL keeps no shared statement cache and no per-file counters. */
    "CREATE OR REPLACE VIEW zul_dict.\"v$librarycache\" AS "
    "SELECT CAST(NULL AS varchar(15)) AS namespace, CAST(NULL AS numeric) AS gets, "
    "CAST(NULL AS numeric) AS gethits, CAST(NULL AS numeric) AS pins, "
    "CAST(NULL AS numeric) AS pinhits, CAST(NULL AS numeric) AS reloads, "
    "CAST(NULL AS numeric) AS invalidations WHERE false",

    /* A row per data file (tablespace), so the file is listed; its I/O
    ** counters are not kept and read as absent. */
    "CREATE OR REPLACE VIEW zul_dict.\"v$filestat\" AS "
    "SELECT CAST(CAST(oid AS bigint) AS numeric) AS \"file#\", CAST(NULL AS numeric) AS phyrds, "
    "CAST(NULL AS numeric) AS phywrts, CAST(NULL AS numeric) AS phyblkrd, "
    "CAST(NULL AS numeric) AS phyblkwrt, CAST(NULL AS numeric) AS readtim, "
    "CAST(NULL AS numeric) AS writetim FROM pg_catalog.pg_tablespace",

    /* One "file" per tablespace: its directory (relative to the data
    ** directory for the built-in ones) and its size. Free space inside a
    ** tablespace is the file system's, which SQL cannot see. */
    "CREATE OR REPLACE VIEW zul_dict.dba_data_files AS "
    "SELECT CAST(CASE spcname WHEN 'pg_default' THEN 'base' WHEN 'pg_global' THEN 'global' "
    "            ELSE pg_tablespace_location(oid) END AS varchar(257)) AS file_name, "
    "       CAST(CAST(oid AS bigint) AS numeric) AS file_id, CAST(spcname AS varchar(30)) AS tablespace_name, "
    "       CAST(pg_tablespace_size(oid) AS numeric) AS bytes, "
    "       CAST(pg_tablespace_size(oid) / CAST(current_setting('block_size') AS bigint) "
    "            AS numeric) AS blocks, "
    "       CAST('AVAILABLE' AS varchar(9)) AS status "
    "  FROM pg_catalog.pg_tablespace",

    /* One extent of unknown size per tablespace: the tablespace is listed
    ** with its size, and what is free in it reads as absent. */
    "CREATE OR REPLACE VIEW zul_dict.dba_free_space AS "
    "SELECT CAST(spcname AS varchar(30)) AS tablespace_name, CAST(CAST(oid AS bigint) AS numeric) AS file_id, "
    "CAST(0 AS numeric) AS block_id, CAST(NULL AS numeric) AS bytes, "
    "CAST(NULL AS numeric) AS blocks FROM pg_catalog.pg_tablespace",

    "CREATE OR REPLACE VIEW zul_dict.dba_tablespaces AS "
    "SELECT CAST(spcname AS varchar(30)) AS tablespace_name, "
    "       CAST('ONLINE' AS varchar(9)) AS status FROM pg_catalog.pg_tablespace",

    "CREATE OR REPLACE VIEW zul_dict.nls_database_parameters AS "
    "SELECT CAST('NLS_CHARACTERSET' AS varchar(30)) AS parameter, "
    "       CAST(pg_encoding_to_char(encoding) AS varchar(30)) AS value "
    "  FROM pg_catalog.pg_database WHERE datname = current_database()",

    "CREATE OR REPLACE VIEW zul_dict.global_name AS "
    "SELECT CAST(current_database() AS varchar(128)) AS global_name",

    "CREATE OR REPLACE VIEW zul_dict.dba_2pc_pending AS "
    "SELECT CAST(CAST(transaction AS text) AS varchar(22)) AS local_tran_id, "
    "       CAST('prepared' AS varchar(16)) AS state FROM pg_catalog.pg_prepared_xacts",

    "CREATE OR REPLACE VIEW zul_dict.dba_objects AS "
    "SELECT CAST(n.nspname AS varchar(30)) AS owner, CAST(c.relname AS varchar(128)) AS object_name, "
    "       CAST(CASE c.relkind WHEN 'r' THEN 'TABLE' WHEN 'p' THEN 'TABLE' WHEN 'v' THEN 'VIEW' "
    "            WHEN 'm' THEN 'VIEW' WHEN 'i' THEN 'INDEX' WHEN 'S' THEN 'SEQUENCE' "
    "            ELSE 'OTHER' END AS varchar(15)) AS object_type, "
    "       CAST('VALID' AS varchar(7)) AS status "
    "  FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace",

    "CREATE OR REPLACE VIEW zul_dict.dba_triggers AS "
    "SELECT CAST(n.nspname AS varchar(30)) AS owner, CAST(t.tgname AS varchar(30)) AS trigger_name, "
    "       CAST(CASE t.tgenabled WHEN 'D' THEN 'DISABLED' ELSE 'ENABLED' END AS varchar(8)) AS status "
    "  FROM pg_catalog.pg_trigger t JOIN pg_catalog.pg_class c ON c.oid = t.tgrelid "
    "  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE NOT t.tgisinternal",
};

/* The statistics view: cluster-wide transaction and block counters, table
** access counters of this database; the block writes come from pg_stat_io
** from version 16 on and from the background writer's view before. */
std::string SysstatView(int version) {
  std::string writes =
      version >= 160000
          ? "(SELECT sum(writes) FROM pg_catalog.pg_stat_io)"
          : "(SELECT buffers_checkpoint + buffers_clean + buffers_backend "
            "FROM pg_catalog.pg_stat_bgwriter)";
  return "CREATE OR REPLACE VIEW zul_dict.\"v$sysstat\" AS "
         "WITH d AS (SELECT sum(xact_commit) AS c, sum(xact_rollback) AS r, sum(blks_read) AS br,"
         "                  sum(blks_hit) AS bh FROM pg_catalog.pg_stat_database),"
         "     t AS (SELECT sum(seq_tup_read) AS str, sum(idx_tup_fetch) AS itf"
         "           FROM pg_catalog.pg_stat_all_tables) "
         "SELECT CAST(v.num AS numeric) AS \"statistic#\", CAST(v.name AS varchar(64)) AS name, "
         "       CAST(v.class AS numeric) AS class, CAST(v.value AS numeric) AS value "
         "FROM d, t, LATERAL (VALUES "
         "  (1, 'user commits', 1, d.c), (2, 'user rollbacks', 1, d.r),"
         "  (3, 'physical reads', 8, d.br), (4, 'physical writes', 8, " + writes + "),"
         "  (5, 'consistent gets', 8, d.bh + d.br), (6, 'table scan rows gotten', 64, t.str),"
         "  (7, 'table fetch by rowid', 64, t.itf)) AS v(num, name, class, value)";
}

const char* const kViews[] = {
    "dual", "\"v$version\"", "\"v$license\"", "\"v$instance\"", "\"v$parameter\"", "\"v$sga\"",
    "\"v$librarycache\"", "\"v$filestat\"", "dba_data_files", "dba_free_space",
    "dba_tablespaces", "nls_database_parameters", "global_name", "dba_2pc_pending",
    "dba_objects", "dba_triggers", "\"v$sysstat\"",
};

int Report(char* err, size_t errsize, int code, const std::string& text) {
  if (err && errsize) zulc_CopyOut(zul_ErrorText(code, text), err, errsize);
  return code;
}

std::string Trim(const char* t) {
  std::string s = t ? t : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

struct Conn {
  PGconn* pg = nullptr;
  ~Conn() {
    if (pg) zulpq().PQfinish(pg);
  }
};

int Run(PGconn* pg, const std::string& sql, char* err, size_t errsize) {
  PGresult* r = zulpq().PQexec(pg, sql.c_str());
  ExecStatusType st = r ? zulpq().PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    std::string text = Trim(r ? zulpq().PQresultErrorMessage(r) : zulpq().PQerrorMessage(pg));
    zulpq().PQclear(r);
    return Report(err, errsize, ZUL_ERR_INTERNAL, text);
  }
  zulpq().PQclear(r);
  return 0;
}

}  // namespace

std::string zulpg_DictionarySql(int server_version, const char* agent_role) {
  std::string out;
  for (const char* s : kCommon) out += std::string(s) + ";\n";
  out += SysstatView(server_version) + ";\n";
  for (const char* v : kViews) {
    if (server_version >= 150000)
      out += std::string("ALTER VIEW zul_dict.") + v + " SET (security_invoker = true);\n";
  }
  if (agent_role && *agent_role) {
    /* The caller quotes the role name. */
    out += std::string("GRANT USAGE ON SCHEMA zul_dict TO ") + agent_role + ";\n";
    out += std::string("GRANT SELECT ON ALL TABLES IN SCHEMA zul_dict TO ") + agent_role + ";\n";
    out += std::string("GRANT pg_monitor TO ") + agent_role + ";\n";
  }
  out += "GRANT USAGE ON SCHEMA zul_dict TO PUBLIC;\nGRANT SELECT ON zul_dict.dual TO PUBLIC;\n";
  return out;
}

int zulpg_InstallDictionary(const ZulPgAdmin* admin, const char* agent_user,
                            const char* agent_password, char* err, size_t errsize) {
  if (!admin) return Report(err, errsize, ZUL_ERR_BAD_ARGUMENT, "no server");
  std::vector<const char*> keys, values;
  auto add = [&](const char* k, const char* v) {
    if (!v || !*v) return;
    keys.push_back(k);
    values.push_back(v);
  };
  add("host", admin->host);
  add("port", admin->port);
  add("dbname", admin->dbname);
  add("user", admin->user);
  add("password", admin->password);
  add("application_name", "zulmar-dictionary");
  keys.push_back(nullptr);
  values.push_back(nullptr);
  std::string why;
  if (!zulpq_Load(&why)) return Report(err, errsize, ZUL_ERR_NOT_AVAILABLE, why);
  Conn c;
  c.pg = zulpq().PQconnectdbParams(keys.data(), values.data(), 0);
  if (!c.pg || zulpq().PQstatus(c.pg) != CONNECTION_OK)
    return Report(err, errsize, ZUL_ERR_NOT_AVAILABLE, Trim(c.pg ? zulpq().PQerrorMessage(c.pg) : "no memory"));
  zulpq().PQsetNoticeProcessor(c.pg, [](void*, const char*) {}, nullptr);
  int version = zulpq().PQserverVersion(c.pg);
  std::string role;
  if (agent_user && *agent_user) {
    char* q = zulpq().PQescapeIdentifier(c.pg, agent_user, std::strlen(agent_user));
    if (!q) return Report(err, errsize, ZUL_ERR_BAD_ARGUMENT, Trim(zulpq().PQerrorMessage(c.pg)));
    role = q;
    zulpq().PQfreemem(q);
  }
  int rc = Run(c.pg, "BEGIN", err, errsize);
  if (rc == 0 && !role.empty()) {
    /* The role is made when missing; its password goes to the server only as
    ** a verifier computed here, never in clear. */
    const char* params[1] = {agent_user};
    PGresult* r = zulpq().PQexecParams(c.pg, "SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = $1", 1,
                               nullptr, params, nullptr, nullptr, 0);
    bool exists = r && zulpq().PQresultStatus(r) == PGRES_TUPLES_OK && zulpq().PQntuples(r) == 1;
    zulpq().PQclear(r);
    if (!exists) rc = Run(c.pg, "CREATE ROLE " + role + " LOGIN", err, errsize);
    if (rc == 0 && agent_password && *agent_password) {
      char* verifier = zulpq().PQencryptPasswordConn(c.pg, agent_password, agent_user, nullptr);
      if (!verifier) {
        rc = Report(err, errsize, ZUL_ERR_INTERNAL, Trim(zulpq().PQerrorMessage(c.pg)));
      } else {
        char* lit = zulpq().PQescapeLiteral(c.pg, verifier, std::strlen(verifier));
        zulpq().PQfreemem(verifier);
        if (!lit) {
          rc = Report(err, errsize, ZUL_ERR_INTERNAL, Trim(zulpq().PQerrorMessage(c.pg)));
        } else {
          rc = Run(c.pg, "ALTER ROLE " + role + " LOGIN PASSWORD " + lit, err, errsize);
          zulpq().PQfreemem(lit);
        }
      }
    }
  }
  if (rc == 0) rc = Run(c.pg, zulpg_DictionarySql(version, role.c_str()), err, errsize);
  if (rc == 0) rc = Run(c.pg, "COMMIT", err, errsize);
  return rc;
}
