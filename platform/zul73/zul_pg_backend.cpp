/*
** zul_pg_backend.cpp - the PostgreSQL backend through libpq.
**
** libpq is opened on the first connection (zul_pg_libpq.h); when it cannot be,
** the logon fails as an unavailable server with the loader's reason.
**
** A service resolves through the services map to a descriptor
** "(BACKEND=postgresql)(HOST=...)(PORT=...)(DBNAME=...)". Connections are
** opened with keyword arrays (expand_dbname off), so no value is ever read as
** connection-string text.
**
** Statements are prepared under names of their own ("zul_<n>") and described
** at once. A query's rows arrive in single-row mode, so a large result is never
** held whole; when another statement needs the connection while rows are still
** arriving, the rest are read into the owning statement first, so cursors can
** be used interleaved as on any other backend.
**
** PostgreSQL aborts a whole transaction on any failed statement. To give each
** statement its own failure, as the other backend does, every statement run
** inside a transaction is preceded by the savepoint zul_stmt, and a failure
** rolls back to it before the next statement. The savepoint's commands go
** in one message with the statement (libpq's pipeline mode, left again once
** the statement's results are read), so a statement costs one round trip.
*/
#include "zul_backend.h"
#include "zul_files.h"
#include "zul_pg_libpq.h"
#include "zul_pg_text.h"
#include "zul_sqlite_funcs.h"
#include "zul_dialect_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <strings.h>
#include <vector>

namespace {

/* Type numbers of PostgreSQL's built-in types (pg_type.oid). */
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kTid = 27,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kInterval = 1186,
  kNumeric = 1700,
  kRefcursor = 1790,
};

struct PgStmt;

struct PgConn {
  PGconn* pg = nullptr;
  PGcancel* cancel = nullptr;
  PgStmt* streaming = nullptr;          /* the statement whose rows are arriving */
  bool savepoint = false;               /* zul_stmt is set in the open transaction */
  bool txn_at_send = false;             /* in a transaction when the last statement went */
  bool pipelined = false;               /* in pipeline mode: a statement went with its savepoint */
  bool marks_prepared = false;          /* zul_release and zul_savepoint are prepared */
  long long changes = 0;
  unsigned next_name = 1;
  std::vector<std::string> unprepared;  /* names to deallocate once the connection is free */
  std::string date_format;              /* the session's (empty: the stored form) */
};

struct PgStmt {
  PgConn* conn = nullptr;
  std::string name;
  ZulPgText text;
  int nparams = 0;
  std::vector<Oid> param_types;         /* as the server typed each $n */
  bool retype = false;                  /* a bound value needs a wider parameter type */
  std::vector<Oid> types;               /* of each result column */
  std::vector<int> mods;
  std::vector<std::string> names;
  std::vector<Oid> tables;              /* the table each column reads (0: an expression) */
  std::vector<int> table_columns;       /* its column number there */
  std::vector<std::string> values;      /* bound values, as text */
  std::vector<char> is_null;
  ZulTxnRole txn = ZUL_TXN_NONE;        /* how the statement stands to the transaction */
  enum State { IDLE, RUNNING, DONE } state = IDLE;
  std::deque<PGresult*> held;           /* rows read ahead while another statement ran */
  PGresult* row = nullptr;              /* the current row's result */
  int row_index = 0;
  bool row_owned = true;                /* row is freed when the next row comes */
  std::vector<std::string> scratch;     /* the current row's decoded bytes and trimmed numbers */
};

bool Has(const char* text, const char* part) { return text && std::strstr(text, part) != nullptr; }

std::string Trimmed(const char* text) {
  std::string t = text ? text : "";
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

int Fail(ZulError* err, int code, const std::string& text) {
  err->code = code;
  err->text = text;
  return code;
}

/* The client code of a failed statement's SQLSTATE. */
int CodeOfState(const char* st) {
  if (!st || std::strlen(st) != 5) return ZUL_ERR_INTERNAL;
  struct Map {
    const char* state;
    int code;
  };
  static const Map exact[] = {
      {"23505", ZUL_ERR_UNIQUE},        {"23502", ZUL_ERR_NULL_INSERT},
      {"23503", ZUL_ERR_FOREIGN_KEY},   {"23514", ZUL_ERR_CHECK},
      {"42P01", ZUL_ERR_NO_TABLE},      {"42703", ZUL_ERR_INVALID_IDENT},
      {"42883", ZUL_ERR_INVALID_IDENT}, {"42P07", ZUL_ERR_EXISTS},
      {"42710", ZUL_ERR_EXISTS},        {"42P06", ZUL_ERR_EXISTS},
      {"42723", ZUL_ERR_EXISTS},        {"42601", ZUL_ERR_INVALID_SQL},
      {"42501", ZUL_ERR_PRIVILEGES},    {"22P02", ZUL_ERR_BAD_NUMBER},
      {"22003", ZUL_ERR_OVERFLOW},      {"22007", ZUL_ERR_BAD_DATE},
      {"22008", ZUL_ERR_BAD_DATE},      {"57014", ZUL_ERR_CANCELLED},
      {"55P03", ZUL_ERR_BUSY},          {"40P01", ZUL_ERR_BUSY},
      {"53200", ZUL_ERR_NO_MEMORY},     {"25006", ZUL_ERR_READ_ONLY},
      {"57P01", ZUL_ERR_LOST},          {"57P02", ZUL_ERR_LOST},
      {"57P03", ZUL_ERR_STARTING},      {"XX001", ZUL_ERR_CORRUPT},
      {"XX002", ZUL_ERR_CORRUPT},       {"58030", ZUL_ERR_IO},
      {"22001", ZUL_ERR_TOO_LARGE},     {"22012", ZUL_ERR_DIVIDE_ZERO},
  };
  for (const Map& m : exact)
    if (std::strcmp(m.state, st) == 0) return m.code;
  if (std::strncmp(st, "08", 2) == 0) return ZUL_ERR_LOST;
  if (std::strncmp(st, "23", 2) == 0) return ZUL_ERR_CHECK;
  return ZUL_ERR_INTERNAL;
}

/* Fill err from a failed result (or from the connection when there is no
** result). A connection that has gone bad is 3113 whatever the statement. */
int MapResult(PgConn* c, const PGresult* r, ZulError* err) {
  const char* msg = r ? zulpq().PQresultErrorMessage(r) : nullptr;
  if (!msg || !*msg) msg = zulpq().PQerrorMessage(c->pg);
  err->text = Trimmed(msg);
  const char* st = r ? zulpq().PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  err->code = zulpq().PQstatus(c->pg) == CONNECTION_BAD ? ZUL_ERR_LOST : CodeOfState(st);
  /* Of the values out of range (22003), a number of more digits than its
  ** numeric column holds says so, as SQLite's check of the column does. */
  const char* primary = r ? zulpq().PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (err->code == ZUL_ERR_OVERFLOW && st && std::strcmp(st, "22003") == 0 &&
      Has(primary, "numeric field overflow"))
    err->code = ZUL_ERR_PRECISION;
  return err->code;
}

/* The client code of a refused connection, from libpq's text (libpq gives
** no SQLSTATE for a failed connection). */
int CodeOfConnectFailure(const char* msg) {
  if (Has(msg, "authentication failed") || Has(msg, "no password supplied") ||
      (Has(msg, "does not exist") && Has(msg, "role ")) || Has(msg, "pg_hba.conf"))
    return ZUL_ERR_LOGON_DENIED;
  if (Has(msg, "starting up") || Has(msg, "shutting down") || Has(msg, "in recovery mode") ||
      Has(msg, "not yet accepting connections"))
    return ZUL_ERR_STARTING;
  return ZUL_ERR_NOT_AVAILABLE;
}

/* Run a command text that yields no rows (the connection must be free). */
int Exec(PgConn* c, const char* sql, ZulError* err, std::string* tag = nullptr) {
  PGresult* r = zulpq().PQexec(c->pg, sql);
  ExecStatusType st = r ? zulpq().PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) {
    MapResult(c, r, err);
    zulpq().PQclear(r);
    return err->code;
  }
  if (tag) *tag = zulpq().PQcmdStatus(r);
  zulpq().PQclear(r);
  return 0;
}

void ClearRow(PgStmt* s) {
  if (s->row && s->row_owned) zulpq().PQclear(s->row);
  s->row = nullptr;
  s->row_index = 0;
}

void ClearHeld(PgStmt* s) {
  for (PGresult* r : s->held) zulpq().PQclear(r);
  s->held.clear();
}

/* Leaves pipeline mode once the statement sent with its savepoint has given
** all its results: reads what is left up to the end of the pipeline (the
** results of commands skipped after a failure, and the synchronisation
** point). A connection lost meanwhile ends the reading; it stays lost. */
void EndPipeline(PgConn* c) {
  if (!c->pipelined) return;
  c->pipelined = false;
  for (int ends = 0; ends < 2;) {
    PGresult* r = zulpq().PQgetResult(c->pg);
    if (!r) {
      ends++; /* the end of one command's results; two in a row: no more */
      continue;
    }
    ends = 0;
    bool sync = zulpq().PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    zulpq().PQclear(r);
    if (sync) break;
  }
  zulpq().PQexitPipelineMode(c->pg);
}

/* Read every result still arriving for the streaming statement. keep: hold
** the rows for that statement (another statement needs the connection);
** otherwise they are thrown away, and a query that is still running is
** cancelled rather than read to its end. */
void Settle(PgConn* c, bool keep) {
  PgStmt* s = c->streaming;
  if (!s) return EndPipeline(c);
  c->streaming = nullptr;
  bool cancelled = false;
  for (;;) {
    if (!keep && !cancelled) {
      zulpq().PQconsumeInput(c->pg);
      if (zulpq().PQisBusy(c->pg) && c->cancel) {
        char buf[256];
        zulpq().PQcancel(c->cancel, buf, sizeof buf);
        cancelled = true;
      }
    }
    PGresult* r = zulpq().PQgetResult(c->pg);
    if (!r) break;
    ExecStatusType st = zulpq().PQresultStatus(r);
    if (keep && (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK ||
                 st == PGRES_FATAL_ERROR)) {
      s->held.push_back(r);
    } else {
      zulpq().PQclear(r);
    }
  }
  EndPipeline(c);
  if (!keep) s->state = PgStmt::DONE;
}

/* Make the connection free for a new command: the streaming statement's rows
** are held for it, a transaction left failed by the last statement goes back
** to that statement's savepoint, and statements closed meanwhile are
** deallocated. */
int Ready(PgConn* c, ZulError* err) {
  Settle(c, true);
  if (zulpq().PQstatus(c->pg) != CONNECTION_OK)
    return Fail(err, ZUL_ERR_LOST, Trimmed(zulpq().PQerrorMessage(c->pg)));
  if (zulpq().PQtransactionStatus(c->pg) == PQTRANS_INERROR && c->savepoint) {
    if (Exec(c, "ROLLBACK TO SAVEPOINT zul_stmt", err) != 0) return err->code;
  }
  if (!c->unprepared.empty() && zulpq().PQtransactionStatus(c->pg) != PQTRANS_INERROR) {
    std::string sql;
    for (const std::string& n : c->unprepared) sql += "DEALLOCATE " + n + ";";
    c->unprepared.clear();
    if (Exec(c, sql.c_str(), err) != 0) return err->code;
  }
  return 0;
}

/* Inside a transaction, set the savepoint the next statement's failure goes
** back to. */
int Mark(PgConn* c, ZulError* err) {
  c->txn_at_send = zulpq().PQtransactionStatus(c->pg) == PQTRANS_INTRANS;
  if (!c->txn_at_send) return 0;
  int rc = Exec(c, c->savepoint ? "RELEASE SAVEPOINT zul_stmt; SAVEPOINT zul_stmt" : "SAVEPOINT zul_stmt",
                err);
  if (rc == 0) c->savepoint = true;
  return rc;
}

std::string Lower(const std::string& t) {
  std::string r = t;
  for (char& ch : r) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return r;
}

/* ----------------------------------------------------------- resolve */

int Resolve(const std::string& service, ZulTarget* target, ZulError* err) {
  *target = ZulTarget();
  target->service = service;
  std::string value, why;
  if (!zul_LookupService(service, &value, &why))
    return Fail(err, ZUL_ERR_BAD_SERVICE,
                why.empty()
                    ? "service " + service + " is not in the service map"
                    : "service " + service + " cannot be looked up: the service map " + why);
  std::vector<ZulDescriptorItem> items;
  if (!zul_ParseDescriptor(value, &items, &why))
    return Fail(err, ZUL_ERR_BAD_SERVICE, "service " + service + ": " + why);
  bool backend = false;
  for (const ZulDescriptorItem& it : items) {
    if (it.key == "BACKEND") {
      if (strcasecmp(it.value.c_str(), "postgresql") != 0)
        return Fail(err, ZUL_ERR_BAD_SERVICE, "service " + service + ": unknown backend " + it.value);
      backend = true;
    } else if (it.key == "HOST") {
      target->host = it.value;
    } else if (it.key == "PORT") {
      if (it.value.empty() || it.value.find_first_not_of("0123456789") != std::string::npos)
        return Fail(err, ZUL_ERR_BAD_SERVICE, "service " + service + ": PORT is not a number");
      target->port = it.value;
    } else if (it.key == "DBNAME") {
      target->dbname = it.value;
    } else {
      return Fail(err, ZUL_ERR_BAD_SERVICE, "service " + service + ": unknown keyword " + it.key);
    }
  }
  if (!backend) return Fail(err, ZUL_ERR_BAD_SERVICE, "service " + service + ": no BACKEND");
  target->location = "postgresql host " + (target->host.empty() ? "(default)" : target->host) +
                     " port " + (target->port.empty() ? "(default)" : target->port) +
                     " database " + (target->dbname.empty() ? "(default)" : target->dbname);
  return 0;
}

/* A running server that accepts the logon is open; a server that is not
** running refuses the logon itself (1034), so there is no other state to
** read. */
int ReadState(const ZulTarget&, ZulInstanceInfo* info, ZulError*) {
  *info = ZulInstanceInfo();
  info->state = ZUL_STATE_OPEN;
  return 0;
}

int WriteState(const ZulTarget&, const ZulInstanceInfo&, ZulError* err) {
  return Fail(err, ZUL_ERR_UNSUPPORTED, "a client cannot change a PostgreSQL server's state");
}

/* ----------------------------------------------------------- connect */

/* The server's notices (warnings of successful statements) are not errors
** of any call; libpq would print them on the standard error. */
void IgnoreNotice(void*, const char*) {}

int Connect(const ZulTarget& target, const std::string& user, const std::string& password,
            int* privileged, void** out, ZulError* err) {
  /* A name in double quotes keeps its case; otherwise it folds to lower
  ** case as an unquoted SQL name does. */
  std::string role = user;
  if (role.size() >= 2 && role.front() == '"' && role.back() == '"')
    role = role.substr(1, role.size() - 2);
  else
    role = Lower(role);
  std::vector<const char*> keys, values;
  auto add = [&](const char* k, const std::string& v) {
    if (v.empty()) return;
    keys.push_back(k);
    values.push_back(v.c_str());
  };
  add("host", target.host);
  add("port", target.port);
  add("dbname", target.dbname);
  add("user", role);
  add("password", password);
  static const std::string kApp = "zulmar", kEncoding = "UTF8", kTimeout = "10";
  add("application_name", kApp);
  add("client_encoding", kEncoding);
  add("connect_timeout", kTimeout);
  keys.push_back(nullptr);
  values.push_back(nullptr);
  std::string why;
  if (!zulpq_Load(&why)) return Fail(err, ZUL_ERR_NOT_AVAILABLE, why);
  PGconn* pg = zulpq().PQconnectdbParams(keys.data(), values.data(), 0);
  if (!pg) return Fail(err, ZUL_ERR_NO_MEMORY, "no memory for a connection");
  if (zulpq().PQstatus(pg) != CONNECTION_OK) {
    std::string msg = Trimmed(zulpq().PQerrorMessage(pg));
    int code = CodeOfConnectFailure(msg.c_str());
    zulpq().PQfinish(pg);
    return Fail(err, code, msg);
  }
  PgConn* c = new PgConn;
  c->pg = pg;
  zulpq().PQsetNoticeProcessor(pg, IgnoreNotice, nullptr);
  c->cancel = zulpq().PQgetCancel(pg);
  /* One round trip: ISO dates, the dictionary schema at the end of the search
  ** path, and whether the role may log on privileged. */
  PGresult* r = zulpq().PQexec(
      pg,
      "SELECT set_config('DateStyle', 'ISO, YMD', false),"
      " set_config('search_path', current_setting('search_path') || ', zul_dict', false),"
      " (SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname = current_user)");
  if (!r || zulpq().PQresultStatus(r) != PGRES_TUPLES_OK || zulpq().PQntuples(r) != 1) {
    MapResult(c, r, err);
    zulpq().PQclear(r);
    zulpq().PQfreeCancel(c->cancel);
    zulpq().PQfinish(pg);
    delete c;
    return err->code;
  }
  *privileged = std::strcmp(zulpq().PQgetvalue(r, 0, 2), "t") == 0;
  zulpq().PQclear(r);
  *out = c;
  return 0;
}

void Disconnect(void* conn) {
  PgConn* c = static_cast<PgConn*>(conn);
  if (!c) return;
  if (c->cancel) zulpq().PQfreeCancel(c->cancel);
  zulpq().PQfinish(c->pg);
  delete c;
}

int Version(void* conn, std::string* text, ZulError* err) {
  PgConn* c = static_cast<PgConn*>(conn);
  if (Ready(c, err) != 0) return err->code;
  PGresult* r = zulpq().PQexec(c->pg, "SHOW server_version");
  if (!r || zulpq().PQresultStatus(r) != PGRES_TUPLES_OK || zulpq().PQntuples(r) != 1) {
    MapResult(c, r, err);
    zulpq().PQclear(r);
    return err->code;
  }
  *text = std::string("ZULMAR Server Release 7.3 - PostgreSQL backend ") + zulpq().PQgetvalue(r, 0, 0);
  zulpq().PQclear(r);
  return 0;
}

int Alive(void* conn, const ZulTarget&, std::string*) {
  return zulpq().PQstatus(static_cast<PgConn*>(conn)->pg) == CONNECTION_OK;
}

/* The poll's test: an empty command answered by the server. */
int Ping(void* conn) {
  PgConn* c = static_cast<PgConn*>(conn);
  ZulError err;
  if (Ready(c, &err) != 0) return 0;
  PGresult* r = zulpq().PQexec(c->pg, "");
  bool ok = r && zulpq().PQresultStatus(r) == PGRES_EMPTY_QUERY && zulpq().PQstatus(c->pg) == CONNECTION_OK;
  zulpq().PQclear(r);
  return ok;
}

/* ------------------------------------------------------ transactions */

int Begin(void* conn, ZulError* err) {
  PgConn* c = static_cast<PgConn*>(conn);
  if (Ready(c, err) != 0) return err->code;
  c->savepoint = false;
  return Exec(c, "BEGIN", err);
}

int Commit(void* conn, ZulError* err) {
  PgConn* c = static_cast<PgConn*>(conn);
  /* rows arriving outside a transaction: nothing to commit, and no reason
  ** to read them ahead */
  if (c->streaming && !c->txn_at_send) return 0;
  if (Ready(c, err) != 0) return err->code;
  PGTransactionStatusType ts = zulpq().PQtransactionStatus(c->pg);
  if (ts == PQTRANS_IDLE) return 0;
  std::string tag;
  c->savepoint = false;
  if (Exec(c, "COMMIT", err, &tag) != 0) return err->code;
  if (ts == PQTRANS_INERROR || tag == "ROLLBACK")
    return Fail(err, ZUL_ERR_INTERNAL, "the transaction failed earlier and was rolled back");
  return 0;
}

int Rollback(void* conn, ZulError* err) {
  PgConn* c = static_cast<PgConn*>(conn);
  if (c->streaming && !c->txn_at_send) return 0;
  Settle(c, true);
  if (zulpq().PQstatus(c->pg) != CONNECTION_OK)
    return Fail(err, ZUL_ERR_LOST, Trimmed(zulpq().PQerrorMessage(c->pg)));
  c->savepoint = false;
  if (zulpq().PQtransactionStatus(c->pg) == PQTRANS_IDLE) return 0;
  return Exec(c, "ROLLBACK", err);
}

int InTransaction(void* conn) {
  PgConn* c = static_cast<PgConn*>(conn);
  PGTransactionStatusType ts = zulpq().PQtransactionStatus(c->pg);
  if (ts == PQTRANS_ACTIVE) return c->txn_at_send;
  return ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR;
}

/* -------------------------------------------------------- statements */

/*
** Whether the table a query names (one name or schema.name, as written) has
** the column (as written: unquoted names fold to lower case). Names that
** could make the catalog look-up itself fail are answered no, so the look-up
** never fails inside the session's transaction.
*/
bool TableHasColumn(PgConn* c, const std::string& table, const std::string& column) {
  size_t dots = 0;
  bool quoted = false;
  for (char ch : table) {
    if (ch == '"') quoted = !quoted;
    else if (ch == '.' && !quoted) dots++;
  }
  if (dots > 1 || table.find("\"\"") != std::string::npos || column.empty()) return false;
  std::string name =
      column.size() >= 2 && column[0] == '"' ? column.substr(1, column.size() - 2) : Lower(column);
  const char* values[2] = {table.c_str(), name.c_str()};
  PGresult* r =
      zulpq().PQexecParams(c->pg,
                           "SELECT 1 FROM pg_catalog.pg_attribute WHERE attrelid = to_regclass($1) "
                           "AND attname = $2 AND attnum > 0 AND NOT attisdropped",
                           2, nullptr, values, nullptr, nullptr, 0);
  bool yes = r && zulpq().PQresultStatus(r) == PGRES_TUPLES_OK && zulpq().PQntuples(r) > 0;
  zulpq().PQclear(r);
  return yes;
}

/* Whether a prepare with typed parameters failed for want of an operator
** or function over those types ("date + bigint", "substr(text, numeric)"),
** which the server may still find for parameters it types itself. */
bool NoFunctionForTypes(const PGresult* r) {
  const char* state = r ? zulpq().PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return state && (std::strcmp(state, "42883") == 0 || std::strcmp(state, "42725") == 0);
}

/* Whether a prepare of a text whose arithmetic is cast to numeric failed
** for that: no operator or function over the numeric operands (42883,
** 42725), an operand that does not cast to numeric (42846), or a numeric
** where another type is due (42804). */
bool NumericFormRefused(const char* state) {
  static const char* const kStates[] = {"42883", "42725", "42846", "42804"};
  for (const char* k : kStates)
    if (state && std::strcmp(state, k) == 0) return true;
  return false;
}

/* Whether a prepare failed because placeholders that meet only each other
** (":p * :q", "-:p") left the server no type to choose ("operator is not
** unique: unknown * unknown"). */
bool UntypedPlaceholdersMeet(const char* state, const char* msg) {
  return state && std::strcmp(state, "42725") == 0 && msg && std::strstr(msg, "unknown");
}

/* Which parameters ($1, $2, ...) of the text sql are operands of
** arithmetic: a +, -, *, / or % next to them, strings and quoted names
** skipped. The others are left for the server to type from where they
** stand (a column they are compared with or assigned to). */
std::vector<bool> ArithmeticParams(const std::string& sql, size_t nparams) {
  std::vector<bool> arith(nparams, false);
  auto arithmetic = [](char ch) {
    return ch == '+' || ch == '-' || ch == '*' || ch == '/' || ch == '%';
  };
  for (size_t i = 0; i < sql.size(); i++) {
    char ch = sql[i];
    if (ch == '\'' || ch == '"') {
      size_t end = sql.find(ch, i + 1);
      if (end == std::string::npos) break;
      i = end;
      continue;
    }
    if (ch != '$' || i + 1 >= sql.size() || !std::isdigit(static_cast<unsigned char>(sql[i + 1])))
      continue;
    size_t j = i + 1;
    size_t n = 0;
    for (; j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])); j++)
      n = n * 10 + static_cast<size_t>(sql[j] - '0');
    size_t before = i;
    while (before > 0 && std::isspace(static_cast<unsigned char>(sql[before - 1]))) before--;
    size_t after = j;
    while (after < sql.size() && std::isspace(static_cast<unsigned char>(sql[after]))) after++;
    bool op = (before > 0 && arithmetic(sql[before - 1])) ||
              (after < sql.size() && arithmetic(sql[after]));
    if (n >= 1 && n <= nparams && op) arith[n - 1] = true;
    i = j - 1;
  }
  return arith;
}

/* Whether the server's text says it has no to_char of one number
** ("function to_char(numeric) does not exist"). */
bool OneArgumentToCharOfNumber(const char* msg) {
  static const char* const kNumbers[] = {"numeric",  "integer",          "bigint",
                                         "smallint", "double precision", "real"};
  for (const char* type : kNumbers)
    if (std::strstr(msg, ("to_char(" + std::string(type) + ")").c_str())) return true;
  return false;
}

/* The sides of each place $n (n from 1) stands in sql, outside quotes:
** the text before it and the text after it, blanks trimmed. */
std::vector<std::pair<std::string, std::string>> PlacesOf(const std::string& sql, size_t n) {
  std::vector<std::pair<std::string, std::string>> places;
  std::string want = "$" + std::to_string(n);
  char quote = 0;
  for (size_t i = 0; i < sql.size(); i++) {
    char c = sql[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    size_t end = i + want.size();
    if (sql.compare(i, want.size(), want) != 0 ||
        (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))))
      continue;
    size_t b = i, a = end;
    while (b > 0 && std::isspace(static_cast<unsigned char>(sql[b - 1]))) b--;
    while (a < sql.size() && std::isspace(static_cast<unsigned char>(sql[a]))) a++;
    places.push_back({sql.substr(0, b), sql.substr(a)});
    i = end - 1;
  }
  return places;
}

/* The length of the comparison operator text starts with (ends with, with
** at_end), 0 for none. */
size_t ComparisonAt(const std::string& text, bool at_end) {
  static const char* const kOps[] = {"<>", "!=", "<=", ">=", "=", "<", ">"};
  for (const char* op : kOps) {
    size_t n = std::strlen(op);
    if (text.size() < n) continue;
    size_t at = at_end ? text.size() - n : 0;
    if (text.compare(at, n, op) != 0) continue;
    /* "<=" is not "=" after "<", nor "<" before "=" */
    char other = at_end ? (at > 0 ? text[at - 1] : ' ') : (n < text.size() ? text[n] : ' ');
    if (std::strchr("<>=!", other)) continue;
    return n;
  }
  return 0;
}

/* The length of the column name (name or qualifier.name, a quoted name
** too) that text starts with (ends with, with at_end), followed (preceded)
** by nothing that binds tighter than a comparison; 0 for none. */
size_t ColumnNameAt(const std::string& text, bool at_end) {
  auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '"' || c == '.';
  };
  size_t n = 0;
  if (at_end)
    while (n < text.size() && name_char(text[text.size() - 1 - n])) n++;
  else
    while (n < text.size() && name_char(text[n])) n++;
  if (n == 0) return 0;
  std::string name = at_end ? text.substr(text.size() - n) : text.substr(0, n);
  if (std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '.') return 0;
  static const char* const kNotColumns[] = {"null", "true", "false", "localtimestamp"};
  for (const char* w : kNotColumns)
    if (strcasecmp(name.c_str(), w) == 0) return 0;
  std::string rest = at_end ? text.substr(0, text.size() - n) : text.substr(n);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(at_end ? rest.back() : rest[0])))
    rest.erase(at_end ? rest.size() - 1 : 0, 1);
  char next = rest.empty() ? ' ' : at_end ? rest.back() : rest[0];
  if (std::strchr("+-*/%|(:,", next)) return 0;
  /* an UPDATE's SET col = value is an assignment, not a comparison */
  if (at_end && rest.size() >= 3 && strcasecmp(rest.c_str() + rest.size() - 3, "set") == 0 &&
      (rest.size() == 3 || !std::isalnum(static_cast<unsigned char>(rest[rest.size() - 4]))))
    return 0;
  return n;
}

/* Whether every place $n stands in sql is one side of a comparison whose
** other side is a column, with nothing binding tighter on either side. */
bool ComparedWithColumnsOnly(const std::string& sql, size_t n) {
  std::vector<std::pair<std::string, std::string>> places = PlacesOf(sql, n);
  for (const auto& [before, after] : places) {
    auto arithmetic = [](char c) { return std::strchr("+-*/%|:", c) != nullptr; };
    if (size_t op = ComparisonAt(before, true)) {
      std::string left = before.substr(0, before.size() - op);
      while (!left.empty() && std::isspace(static_cast<unsigned char>(left.back())))
        left.pop_back();
      if (!ColumnNameAt(left, true) || (!after.empty() && arithmetic(after[0]))) return false;
    } else if (size_t op2 = ComparisonAt(after, false)) {
      std::string right = after.substr(op2);
      while (!right.empty() && std::isspace(static_cast<unsigned char>(right[0])))
        right.erase(0, 1);
      if (!ColumnNameAt(right, false) || (!before.empty() && arithmetic(before.back())))
        return false;
    } else {
      return false;
    }
  }
  return !places.empty();
}

/* The type each parameter of text is sent with: a number host variable,
** whole or floating-point, as numeric, which holds a whole number of any
** width exactly (so :i * :i computes what NUMBER's digits hold, with no
** int4 or int8 overflow) and a fraction as the decimal it is written as,
** and anything else unknown (0), typed by the server from where it
** stands. A whole number that stands only where it is compared with a
** column (WHERE id = :i) goes as int8, which the server compares with an
** integer column through its index; as numeric, every value of the column
** would be made a numeric first.
** types is by position, or with names by placeholder name. Empty when no
** parameter is typed. */
std::vector<Oid> ParameterOids(const ZulPgText& text, const std::vector<ZulParamType>& types,
                               const std::vector<std::string>& names) {
  std::vector<Oid> oids(text.params.size(), 0);
  bool any = false;
  for (size_t i = 0; i < oids.size(); i++) {
    ZulParamType t = ZUL_PARAM_ANY;
    if (names.empty()) {
      if (i < types.size()) t = types[i];
    } else {
      for (size_t k = 0; k < names.size() && k < types.size(); k++) {
        const char* p = text.params[i].c_str();
        if (*p == ':') p++;
        const char* n = names[k].c_str();
        if (*n == ':') n++;
        if (strcasecmp(p, n) == 0) t = types[k];
      }
    }
    bool whole = t == ZUL_PARAM_INTEGER || t == ZUL_PARAM_BIGINT;
    oids[i] = t == ZUL_PARAM_ANY                                  ? Oid(0)
              : whole && ComparedWithColumnsOnly(text.sql, i + 1) ? Oid(kInt8)
                                                                  : Oid(kNumeric);
    any = any || oids[i] != 0;
  }
  if (!any) oids.clear();
  return oids;
}

int Prepare(void* conn, const std::string& written, const std::vector<ZulParamType>& types,
            const std::vector<std::string>& names, void** out, ZulError* err) {
  PgConn* c = static_cast<PgConn*>(conn);
  std::string sql = written, why;
  if (zul_ForUpdateAt(written) != std::string::npos) {
    /* FOR UPDATE OF columns: PostgreSQL takes the tables they belong to */
    if (Ready(c, err) != 0) return err->code;
    auto has_column = [c](const std::string& table, const std::string& column) {
      return TableHasColumn(c, table, column);
    };
    if (!zul_ForUpdateOfTables(written, has_column, &sql, &why))
      return Fail(err, ZUL_ERR_INVALID_IDENT, why);
  }
  PgStmt* s = new PgStmt;
  s->conn = c;
  s->txn = zul_ClassifySql(sql).txn;
  if (!zul_TranslateForPostgres(sql, &s->text, &why)) {
    delete s;
    /* a form PostgreSQL has no translation for, or a text cut short */
    bool unterminated = why.compare(0, 12, "unterminated") == 0;
    return Fail(err, unterminated ? ZUL_ERR_INVALID_SQL : ZUL_ERR_UNSUPPORTED, why);
  }
  bool blank = true;
  for (char ch : s->text.sql)
    if (!std::isspace(static_cast<unsigned char>(ch)) && ch != ';') blank = false;
  if (blank) {
    delete s;
    return Fail(err, ZUL_ERR_INVALID_SQL, "empty statement");
  }
  if (Ready(c, err) != 0 || Mark(c, err) != 0) {
    delete s;
    return err->code;
  }
  s->name = "zul_" + std::to_string(c->next_name++);
  /* the program's numbers keep their own types from the first prepare: a
  ** literal next to them does not retype them (NVL(:c, 0) stays a
  ** fraction) */
  std::vector<Oid> oids = ParameterOids(s->text, types, names);
  bool dates = false, to_char_numbers = false, numbers = false, as_written = false;
  PGresult* r = nullptr;
  for (;;) {
    r = zulpq().PQprepare(c->pg, s->name.c_str(), s->text.sql.c_str(),
                          static_cast<int>(oids.size()), oids.empty() ? nullptr : oids.data());
    if (r && zulpq().PQresultStatus(r) == PGRES_COMMAND_OK) break;
    const char* state = r ? zulpq().PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const char* msg = r ? zulpq().PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    bool no_function = state && std::strcmp(state, "42883") == 0 && msg;
    bool no_cast = state && std::strcmp(state, "42846") == 0 && msg;
    std::string why2;
    ZulPgText again;
    if (no_function && !to_char_numbers && OneArgumentToCharOfNumber(msg)) {
      /* TO_CHAR of a number without a format: written again as the
      ** number's text */
      to_char_numbers = true;
    } else if ((no_function || no_cast) && !dates &&
               std::strstr(msg, "timestamp without time zone")) {
      /* arithmetic or TRUNC / ROUND on timestamp columns, which the text
      ** does not show as dates (a column cast to numeric as a number):
      ** written again with names taken as dates */
      dates = true;
    } else if (!as_written && !dates && NumericFormRefused(state)) {
      /* no operator or function for the operands cast to numeric (a
      ** function of text that takes an integer, a column of another
      ** type): written again with the operands as the server types them */
      as_written = true;
    } else if (!oids.empty() && !numbers && NoFunctionForTypes(r)) {
      /* no operator or function over the declared types ("date +
      ** numeric"): prepared again with every parameter typed by the server
      ** from where it stands; a fraction bound where it took a whole
      ** number retypes the statement (Bind) */
      oids.clear();
    } else if (!numbers && UntypedPlaceholdersMeet(state, msg)) {
      /* placeholders the server cannot type from where they stand are
      ** arithmetic on each other: those next to an arithmetic operator go
      ** as numeric (the others stay the server's to type), each value read
      ** from its text as the number it holds (a text that is no number
      ** fails as one, -1722), as the other backend computes them */
      numbers = true;
    } else {
      break;
    }
    if (!zul_TranslateForPostgres(sql, &again, &why2, dates, to_char_numbers, as_written)) break;
    zulpq().PQclear(r);
    r = nullptr;
    /* the failed prepare left the transaction failed: back to the mark */
    if (Ready(c, err) != 0) {
      delete s;
      return err->code;
    }
    s->text = again;
    if (!oids.empty() || numbers) oids = ParameterOids(s->text, types, names);
    if (numbers) {
      oids.resize(s->text.params.size(), 0);
      std::vector<bool> arith = ArithmeticParams(s->text.sql, oids.size());
      for (size_t k = 0; k < oids.size(); k++)
        if (oids[k] == 0 && arith[k]) oids[k] = kNumeric;
    }
  }
  if (!r || zulpq().PQresultStatus(r) != PGRES_COMMAND_OK) {
    MapResult(c, r, err);
    zulpq().PQclear(r);
    delete s;
    return err->code;
  }
  zulpq().PQclear(r);
  r = zulpq().PQdescribePrepared(c->pg, s->name.c_str());
  if (!r || zulpq().PQresultStatus(r) != PGRES_COMMAND_OK) {
    MapResult(c, r, err);
    zulpq().PQclear(r);
    c->unprepared.push_back(s->name);
    delete s;
    return err->code;
  }
  s->nparams = zulpq().PQnparams(r);
  for (int i = 0; i < s->nparams; i++) s->param_types.push_back(zulpq().PQparamtype(r, i));
  int n = zulpq().PQnfields(r);
  for (int i = 0; i < n; i++) {
    s->types.push_back(zulpq().PQftype(r, i));
    s->mods.push_back(zulpq().PQfmod(r, i));
    s->names.push_back(zulpq().PQfname(r, i));
    s->tables.push_back(zulpq().PQftable(r, i));
    s->table_columns.push_back(zulpq().PQftablecol(r, i));
  }
  zulpq().PQclear(r);
  s->values.assign(static_cast<size_t>(s->nparams), std::string());
  s->is_null.assign(static_cast<size_t>(s->nparams), 1);
  s->scratch.assign(static_cast<size_t>(n), std::string());
  *out = s;
  return 0;
}

void Reset(void* stmt) {
  PgStmt* s = static_cast<PgStmt*>(stmt);
  if (s->conn->streaming == s) Settle(s->conn, false);
  ClearRow(s);
  ClearHeld(s);
  s->state = PgStmt::IDLE;
}

void Finalize(void* stmt) {
  PgStmt* s = static_cast<PgStmt*>(stmt);
  if (!s) return;
  Reset(s);
  s->conn->unprepared.push_back(s->name);
  delete s;
}

int ColumnCount(void* stmt) { return static_cast<int>(static_cast<PgStmt*>(stmt)->types.size()); }

int Describe(void* stmt, ZulColumnInfo* info, int n, ZulError*) {
  PgStmt* s = static_cast<PgStmt*>(stmt);
  for (int i = 0; i < n; i++) {
    ZulColumnInfo ci;
    ci.name = s->names[static_cast<size_t>(i)];
    int mod = s->mods[static_cast<size_t>(i)];
    switch (s->types[static_cast<size_t>(i)]) {
      case kInt2: case kInt4: case kInt8: case kOid:
        ci.type = ZUL_TYPE_NUMBER;
        ci.dsize = 40;
        ci.prec = 38;
        break;
      case kNumeric:
        ci.type = ZUL_TYPE_NUMBER;
        ci.dsize = 40;
        if (mod >= 4) {
          ci.prec = static_cast<int16_t>(((mod - 4) >> 16) & 0xffff);
          /* the scale is the low 11 bits, signed: numeric(5,-2) */
          ci.scale = static_cast<int16_t>((((mod - 4) & 0x7ff) ^ 0x400) - 0x400);
        }
        break;
      case kFloat4: case kFloat8: case kBool:
        ci.type = ZUL_TYPE_NUMBER;
        ci.dsize = 40;
        break;
      case kBpchar:
        ci.type = ZUL_TYPE_CHAR;
        ci.dsize = mod >= 4 ? mod - 4 : 1;
        break;
      case kVarchar:
        ci.dsize = mod >= 4 ? mod - 4 : 4000;
        break;
      case kName:
        ci.dsize = 64;
        break;
      case kTid:
        ci.type = ZUL_TYPE_ROWID;
        ci.dsize = 18;
        break;
      case kRefcursor:
        ci.type = ZUL_TYPE_CURSOR;
        ci.dsize = 64;
        break;
      case kDate: case kTimestamp: case kTimestampTz:
        ci.type = ZUL_TYPE_DATE;
        ci.dsize = 19;
        break;
      case kBytea:
        ci.type = ZUL_TYPE_LONG_RAW;
        ci.dsize = 0;
        break;
      default:
        ci.dsize = 4000;
        break;
    }
    ci.dbsize = ci.dsize;
    info[i] = ci;
  }
  return 0;
}

/* A column read straight from a table takes NULLs unless the catalogue says
** it is NOT NULL (as every primary-key column is); an expression always
** may. One catalogue query answers for every column that names a table. */
int Nullability(void* stmt, ZulColumnInfo* info, int n, ZulError* err) {
  PgStmt* s = static_cast<PgStmt*>(stmt);
  std::string tables = "{", columns = "{";
  std::vector<int> asked; /* the column index of each pair sent */
  for (int i = 0; i < n; i++) {
    info[i].nullok = 1;
    size_t k = static_cast<size_t>(i);
    if (k >= s->tables.size() || s->tables[k] == 0 || s->table_columns[k] <= 0) continue;
    if (!asked.empty()) {
      tables += ",";
      columns += ",";
    }
    tables += std::to_string(s->tables[k]);
    columns += std::to_string(s->table_columns[k]);
    asked.push_back(i);
  }
  if (asked.empty()) return 0;
  tables += "}";
  columns += "}";
  PgConn* c = s->conn;
  if (Ready(c, err) != 0) return err->code;
  const char* values[2] = {tables.c_str(), columns.c_str()};
  PGresult* r = zulpq().PQexecParams(
      c->pg,
      "SELECT k.i FROM unnest($1::oid[], $2::int2[]) WITH ORDINALITY AS k(rel, num, i) "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = k.rel AND a.attnum = k.num "
      "WHERE a.attnotnull",
      2, nullptr, values, nullptr, nullptr, 0);
  if (!r || zulpq().PQresultStatus(r) != PGRES_TUPLES_OK) {
    MapResult(c, r, err);
    zulpq().PQclear(r);
    return err->code;
  }
  for (int row = 0; row < zulpq().PQntuples(r); row++) {
    long at = std::strtol(zulpq().PQgetvalue(r, row, 0), nullptr, 10) - 1;
    if (at >= 0 && static_cast<size_t>(at) < asked.size())
      info[asked[static_cast<size_t>(at)]].nullok = 0;
  }
  zulpq().PQclear(r);
  return 0;
}

int ParamCount(void* stmt) { return static_cast<PgStmt*>(stmt)->nparams; }

int ParamIndex(void* stmt, const char* name) {
  PgStmt* s = static_cast<PgStmt*>(stmt);
  std::string want = name;
  if (!want.empty() && want[0] != ':') want = ":" + want;
  for (size_t i = 0; i < s->text.params.size(); i++)
    if (strcasecmp(s->text.params[i].c_str(), want.c_str()) == 0) return static_cast<int>(i) + 1;
  return 0;
}

int Bind(void* stmt, int index, const ZulValue& v, ZulError* err) {
  PgStmt* s = static_cast<PgStmt*>(stmt);
  if (index < 1 || index > s->nparams) return Fail(err, ZUL_ERR_BIND_NAME, "no such parameter");
  size_t i = static_cast<size_t>(index) - 1;
  s->is_null[i] = v.kind == ZulValue::Null;
  std::string& out = s->values[i];
  char buf[64];
  switch (v.kind) {
    case ZulValue::Null: out.clear(); break;
    case ZulValue::Int:
      std::snprintf(buf, sizeof buf, "%lld", v.i);
      out = buf;
      break;
    case ZulValue::Real:
      /* a fraction for a parameter the server typed as an integer (":x *
      ** 1000", a value for an integer column) would be refused as text:
      ** the statement is prepared again with the parameter numeric */
      if (std::isfinite(v.d) && v.d != std::floor(v.d) &&
          (s->param_types[i] == kInt2 || s->param_types[i] == kInt4 || s->param_types[i] == kInt8)) {
        s->param_types[i] = kNumeric;
        s->retype = true;
      }
      if (std::isnan(v.d))
        out = "NaN";
      else if (std::isinf(v.d))
        out = v.d > 0 ? "Infinity" : "-Infinity";
      else {
        /* a numeric parameter holds the decimal the value is written as
        ** (0.35, not the binary fraction's 0.34999999999999998), as the
        ** other backend shows and rounds it; a floating-point one every
        ** digit */
        std::snprintf(
            buf, sizeof buf,
            s->param_types[i] == kFloat8 || s->param_types[i] == kFloat4 ? "%.17g" : "%.15g", v.d);
        out = buf;
      }
      break;
    case ZulValue::Text:
      out.assign(v.p ? v.p : "", v.n);
      if (s->param_types[i] == kDate || s->param_types[i] == kTimestamp ||
          s->param_types[i] == kTimestampTz) {
        /* a character value for a date: read in the session's format, as
        ** the other backend reads it */
        std::string iso;
        if (out.find_first_not_of(' ') == std::string::npos) {
          s->is_null[i] = 1; /* a blank value is no date: NULL */
          out.clear();
          break;
        }
        if (!zul_ReadDate(out, s->conn->date_format, &iso))
          return Fail(err, ZUL_ERR_BAD_DATE,
                      "a value for a date does not follow its format (" +
                          (s->conn->date_format.empty() ? std::string(kZulDateForm)
                                                        : s->conn->date_format) +
                          ")");
        out = iso;
      }
      break;
    case ZulValue::Blob: {
      static const char digits[] = "0123456789abcdef";
      out = "\\x";
      for (size_t k = 0; k < v.n; k++) {
        unsigned char b = static_cast<unsigned char>(v.p[k]);
        out += digits[b >> 4];
        out += digits[b & 15];
      }
      break;
    }
  }
  return 0;
}

/* Sends the prepared statement s with its values in one message after the
** savepoint commands (RELEASE of the last one, when set, and SAVEPOINT
** zul_stmt), and reads the savepoint's results: one round trip. The
** savepoint commands are prepared on the connection (zul_release,
** zul_savepoint) in the message of its first such statement, so the server
** parses them once. The statement's own results are left to Step. A
** savepoint that fails fails the statement unsent, as its own command
** would. */
int SendMarked(PgStmt* s, const char* const* vals, const int* lens, ZulError* err) {
  PgConn* c = s->conn;
  const ZulLibpq& pq = zulpq();
  if (!pq.PQenterPipelineMode(c->pg)) return MapResult(c, nullptr, err);
  c->pipelined = true;
  const bool prepare = !c->marks_prepared;
  const int results = (prepare ? 2 : 0) + (c->savepoint ? 2 : 1);
  bool sent = (!prepare ||
               (pq.PQsendPrepare(c->pg, "zul_release", "RELEASE SAVEPOINT zul_stmt", 0, nullptr) &&
                pq.PQsendPrepare(c->pg, "zul_savepoint", "SAVEPOINT zul_stmt", 0, nullptr))) &&
              (!c->savepoint ||
               pq.PQsendQueryPrepared(c->pg, "zul_release", 0, nullptr, nullptr, nullptr, 0)) &&
              pq.PQsendQueryPrepared(c->pg, "zul_savepoint", 0, nullptr, nullptr, nullptr, 0) &&
              pq.PQsendQueryPrepared(c->pg, s->name.c_str(), s->nparams, vals, lens, nullptr, 0);
  if (!sent || !pq.PQpipelineSync(c->pg)) {
    MapResult(c, nullptr, err);
    if (!sent) pq.PQpipelineSync(c->pg);
    EndPipeline(c);
    return err->code;
  }
  for (int i = 0; i < results; i++) {
    PGresult* r = pq.PQgetResult(c->pg);
    if (!r || pq.PQresultStatus(r) != PGRES_COMMAND_OK) {
      MapResult(c, r, err);
      pq.PQclear(r);
      EndPipeline(c);
      return err->code;
    }
    pq.PQclear(r);
    pq.PQgetResult(c->pg); /* the end of the command's results */
    if (prepare && i == 1) c->marks_prepared = true;
  }
  c->savepoint = true;
  return 0;
}

/* Send the statement with its bound values. Inside a transaction the
** savepoint goes with it (SendMarked); a statement prepared again for wider
** parameters sets the savepoint first, as a failed preparation must not
** roll back to the one before. */
int Send(PgStmt* s, ZulError* err) {
  PgConn* c = s->conn;
  if (Ready(c, err) != 0) return err->code;
  bool mark = false;
  if (s->txn == ZUL_TXN_FIRST) {
    /* a transaction setting must come before any savepoint */
    c->txn_at_send = zulpq().PQtransactionStatus(c->pg) == PQTRANS_INTRANS;
  } else if (s->retype) {
    if (Mark(c, err) != 0) return err->code;
  } else {
    c->txn_at_send = zulpq().PQtransactionStatus(c->pg) == PQTRANS_INTRANS;
    mark = c->txn_at_send;
  }
  if (s->retype) {
    std::string name = "zul_" + std::to_string(c->next_name++);
    PGresult* r = zulpq().PQprepare(c->pg, name.c_str(), s->text.sql.c_str(), s->nparams, s->param_types.data());
    if (!r || zulpq().PQresultStatus(r) != PGRES_COMMAND_OK) {
      MapResult(c, r, err);
      zulpq().PQclear(r);
      return err->code;
    }
    zulpq().PQclear(r);
    c->unprepared.push_back(s->name);
    s->name = name;
    s->retype = false;
  }
  std::vector<const char*> vals(static_cast<size_t>(s->nparams));
  std::vector<int> lens(static_cast<size_t>(s->nparams));
  for (size_t i = 0; i < vals.size(); i++) {
    vals[i] = s->is_null[i] ? nullptr : s->values[i].data();
    lens[i] = static_cast<int>(s->values[i].size());
  }
  if (mark) {
    if (SendMarked(s, vals.data(), lens.data(), err) != 0) return err->code;
  } else if (!zulpq().PQsendQueryPrepared(c->pg, s->name.c_str(), s->nparams, vals.data(),
                                          lens.data(), nullptr, 0)) {
    return MapResult(c, nullptr, err);
  }
  /* in pipeline mode too: the statement's results are the next to come */
  if (!s->types.empty()) zulpq().PQsetSingleRowMode(c->pg);
  c->streaming = s;
  s->state = PgStmt::RUNNING;
  return 0;
}

/* The next result of the statement: read ahead, or from the connection. */
PGresult* NextResult(PgStmt* s) {
  if (!s->held.empty()) {
    PGresult* r = s->held.front();
    s->held.pop_front();
    return r;
  }
  if (s->conn->streaming != s) return nullptr;
  PGresult* r = zulpq().PQgetResult(s->conn->pg);
  if (!r) {
    s->conn->streaming = nullptr;
    EndPipeline(s->conn);
  }
  return r;
}

/* Whether a failed result says that the server's plan of a prepared query
** was made for columns of other types than its tables have now (a table
** dropped and made anew): the statement then runs again prepared anew. */
bool ColumnsChanged(const PGresult* r) {
  const char* st = zulpq().PQresultErrorField(r, PG_DIAG_SQLSTATE);
  return st && std::strcmp(st, "0A000") == 0 &&
         Has(zulpq().PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY), "must not change result type");
}

int Step(void* stmt, ZulError* err) {
  PgStmt* s = static_cast<PgStmt*>(stmt);
  PgConn* c = s->conn;
  /* a query whose tables changed is prepared again, once, before any row */
  bool sent_now = s->state == PgStmt::IDLE;
  if (sent_now && Send(s, err) != 0) return -1;
  /* more rows in the current result (a result held whole) */
  if (s->row && s->row_index + 1 < zulpq().PQntuples(s->row)) {
    s->row_index++;
    return 1;
  }
  ClearRow(s);
  while (s->state == PgStmt::RUNNING) {
    PGresult* r = NextResult(s);
    if (!r) {
      s->state = PgStmt::DONE;
      if (zulpq().PQstatus(c->pg) != CONNECTION_OK) {
        MapResult(c, nullptr, err);
        return -1;
      }
      break;
    }
    switch (zulpq().PQresultStatus(r)) {
      case PGRES_SINGLE_TUPLE:
        s->row = r;
        s->row_index = 0;
        return 1;
      case PGRES_TUPLES_OK:
        if (zulpq().PQntuples(r) > 0) {
          s->row = r;
          s->row_index = 0;
          return 1;
        }
        [[fallthrough]];
      case PGRES_COMMAND_OK:
        /* a program's SAVEPOINT or ROLLBACK TO leaves no zul_stmt above
        ** its savepoint: the next one is set without releasing (a release
        ** would take the program's savepoint with it) */
        if (s->txn == ZUL_TXN_SAVEPOINT) c->savepoint = false;
        c->changes = std::strtoll(zulpq().PQcmdTuples(r), nullptr, 10);
        zulpq().PQclear(r);
        break; /* the terminating NULL comes next */
      default: {
        const bool again = sent_now && ColumnsChanged(r);
        MapResult(c, r, err);
        zulpq().PQclear(r);
        /* read to the end so the connection is free again */
        while (PGresult* rest = NextResult(s)) zulpq().PQclear(rest);
        s->state = PgStmt::DONE;
        if (!again) return -1;
        sent_now = false;
        s->state = PgStmt::IDLE;
        s->retype = true;
        if (Send(s, err) != 0) return -1;
        break;
      }
    }
  }
  return 0;
}

/* Two hex digits, or -1. */
int HexPair(const char* p) {
  auto val = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  int hi = val(p[0]), lo = val(p[1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

/* A numeric's text as an integer when it is one (trailing zeros after the
** point allowed); false otherwise. */
bool NumericAsInteger(const char* t, long long* out) {
  const char* dot = std::strchr(t, '.');
  std::string whole = dot ? std::string(t, static_cast<size_t>(dot - t)) : std::string(t);
  if (dot)
    for (const char* p = dot + 1; *p; p++)
      if (*p != '0') return false;
  if (whole.empty() || whole.find_first_not_of("-0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(whole.c_str(), &end, 10);
  if (errno || *end) return false;
  *out = v;
  return true;
}

/* An interval of days and time ("28 days 13:30:00", "-1 days -02:00:00",
** "12:00:00") as days, which is what the difference of two dates is; false
** for one with months or years, which has no fixed length in days. */
bool IntervalDays(const char* t, double* days) {
  double d = 0, secs = 0;
  const char* p = t;
  while (*p) {
    while (*p == ' ') p++;
    if (!*p) break;
    char* end = nullptr;
    double x = std::strtod(p, &end);
    if (end == p) return false;
    if (*end == ':') {
      int h = 0, m = 0;
      double sec = 0;
      bool neg = *p == '-';
      if (std::sscanf(neg ? p + 1 : p, "%d:%d:%lf", &h, &m, &sec) != 3) return false;
      secs += (neg ? -1 : 1) * (h * 3600.0 + m * 60.0 + sec);
      while (*p && *p != ' ') p++;
      continue;
    }
    p = end;
    while (*p == ' ') p++;
    if (std::strncmp(p, "day", 3) != 0) return false;
    d += x;
    while (*p && *p != ' ') p++;
  }
  *days = d + secs / 86400.0;
  return true;
}

void Column(void* stmt, int i, ZulValue* v) {
  PgStmt* s = static_cast<PgStmt*>(stmt);
  *v = ZulValue();
  if (!s->row || i < 0 || i >= zulpq().PQnfields(s->row) || zulpq().PQgetisnull(s->row, s->row_index, i)) return;
  const char* t = zulpq().PQgetvalue(s->row, s->row_index, i);
  size_t n = static_cast<size_t>(zulpq().PQgetlength(s->row, s->row_index, i));
  /* the type the row came with: a statement prepared again with a wider
  ** parameter (Bind) may give a column another type than described */
  switch (zulpq().PQftype(s->row, i)) {
    case kInt2: case kInt4: case kInt8: case kOid:
      v->kind = ZulValue::Int;
      v->i = std::strtoll(t, nullptr, 10);
      return;
    case kBool:
      v->kind = ZulValue::Int;
      v->i = t[0] == 't';
      return;
    case kFloat4: case kFloat8:
      v->kind = ZulValue::Real;
      v->d = std::strtod(t, nullptr);
      return;
    case kInterval:
      if (IntervalDays(t, &v->d)) {
        if (v->d == static_cast<double>(static_cast<long long>(v->d))) {
          v->kind = ZulValue::Int;
          v->i = static_cast<long long>(v->d);
        } else {
          v->kind = ZulValue::Real;
        }
        return;
      }
      v->kind = ZulValue::Text;
      v->p = t;
      v->n = n;
      return;
    case kNumeric: {
      /* zeros that end a fraction say nothing of the value (a quotient
      ** comes with sixteen places or more): the number without them */
      if (std::strchr(t, '.') && n > 0 && t[n - 1] == '0') {
        std::string& trimmed = s->scratch[static_cast<size_t>(i)];
        trimmed.assign(t, n);
        while (trimmed.back() == '0') trimmed.pop_back();
        if (trimmed.back() == '.') trimmed.pop_back();
        t = trimmed.c_str();
        n = trimmed.size();
      }
      long long iv;
      size_t digits = 0;
      for (const char* p = t; *p; p++) digits += std::isdigit(static_cast<unsigned char>(*p)) != 0;
      if (NumericAsInteger(t, &iv)) {
        v->kind = ZulValue::Int;
        v->i = iv;
      } else if (digits <= 15 && std::strcmp(t, "NaN") != 0) {
        v->kind = ZulValue::Real;
        v->d = std::strtod(t, nullptr);
      } else {
        v->kind = ZulValue::Text;
        v->p = t;
        v->n = n;
      }
      return;
    }
    case kBytea: {
      std::string& out = s->scratch[static_cast<size_t>(i)];
      out.clear();
      if (n >= 2 && t[0] == '\\' && t[1] == 'x') {
        for (size_t k = 2; k + 1 < n; k += 2) {
          int b = HexPair(t + k);
          if (b < 0) break;
          out += static_cast<char>(b);
        }
      } else {
        out.assign(t, n);
      }
      v->kind = ZulValue::Blob;
      v->p = out.data();
      v->n = out.size();
      return;
    }
    default:
      v->kind = ZulValue::Text;
      v->p = t;
      v->n = n;
      return;
  }
}

long long Changes(void* conn) { return static_cast<PgConn*>(conn)->changes; }

/* The format character values given for dates are read in. */
void SetDateFormat(void* conn, const std::string& format) {
  static_cast<PgConn*>(conn)->date_format = format;
}

void Interrupt(void* conn) {
  PgConn* c = static_cast<PgConn*>(conn);
  char buf[256];
  if (c->cancel) zulpq().PQcancel(c->cancel, buf, sizeof buf);
}

}  // namespace

extern const ZulBackendOps zul_postgres_backend = {
    .name = "postgresql",
    .resolve = Resolve,
    .read_state = ReadState,
    .write_state = WriteState,
    .connect = Connect,
    .disconnect = Disconnect,
    .version = Version,
    .alive = Alive,
    .begin = Begin,
    .commit = Commit,
    .rollback = Rollback,
    .in_transaction = InTransaction,
    .prepare = Prepare,
    .finalize = Finalize,
    .column_count = ColumnCount,
    .describe = Describe,
    .nullability = Nullability,
    .param_count = ParamCount,
    .param_index = ParamIndex,
    .bind = Bind,
    .step = Step,
    .reset = Reset,
    .column = Column,
    .changes = Changes,
    .interrupt = Interrupt,
    .ping = Ping,
    .set_date_format = SetDateFormat,
    .session_state = nullptr,
    .instance_control = 0,
};
