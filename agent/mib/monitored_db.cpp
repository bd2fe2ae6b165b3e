/*
** monitored_db.cpp - the list of monitored databases from the parameter
** file, their first logon, and the status poll with its trap.
*/
#include "monitored_db.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "agent_context.h"
#include "agent_lanes.h"
#include "agent_trace.h"
#include "kesta35.h"
#include "mib_cache.h"
#include "secret_file.h"
#include "wlnt.h"
#include "zul_reader.h"

static_assert(sizeof(QTADB_SQL_CHARSET) - 1 == 41 + 26 + 36,
              "the character-set statement keeps its stored spacing");

namespace {

constexpr size_t kListingSize = 2048;
constexpr size_t kHomeSize = 256;
constexpr const char *kMask = "********";

void record(NetworkGlobalContext *nl, int code, std::initializer_list<nlerarg> args) {
  if (nl) nlerrec(&nl->errstk, QTAX_FACILITY, code, args);
}

/* A new copy of len bytes of text. */
char *copy_text(const char *text, size_t len) {
  char *p = static_cast<char *>(sqtamem_Alloc(len + 1));
  if (!p) return nullptr;
  if (len) std::memcpy(p, text, len);
  p[len] = '\0';
  return p;
}

/* Overwrites a secret before its memory goes back to the allocator. */
void wipe_free(char *secret) {
  if (!secret) return;
  volatile char *p = secret;
  while (*p) *p++ = '\0';
  std::free(secret);
}

/*
** Value 1 of key: the per-service key first, then the default key, then the
** built-in text. *len gets the value's length.
*/
const char *account_value(SubagentService *svc, const std::string &key, const char *default_key,
                          const char *builtin, size_t *len) {
  const char *v = nullptr;
  int n = sqtsxgps_GetParamString(svc, key.c_str(), key.size(), &v);
  if (n <= 0 || !v) n = sqtsxgps_GetParamString(svc, default_key, 0, &v);
  if (n <= 0 || !v) {
    *len = std::strlen(builtin);
    return builtin;
  }
  *len = static_cast<size_t>(n);
  return v;
}

/* Value 1 of a parameter, or "" when it is not set. */
std::string param_text(SubagentService *svc, const std::string &key) {
  const char *v = nullptr;
  int n = sqtsxgps_GetParamString(svc, key.c_str(), key.size(), &v);
  return n > 0 && v ? std::string(v, static_cast<size_t>(n)) : std::string();
}

/*
** The first line of a password file into *out. The file must be a regular
** file, named without a symbolic link, of root or of the agent's account,
** that only its owner may read or write: a password others can read, or one
** someone else could have put there, is not used. Returns "" with *out set,
** or why the file cannot be used.
*/
std::string password_from_file(const std::string &path, std::string *out) {
  OsSecretFile file;
  OsSecretResult rc = os_ReadSecretFile(path.c_str(), 511, &file);
  if (rc == OsSecretResult::kOk && (file.mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.mode & 07777));
    explicit_bzero(file.line.data(), file.line.size());
    return std::string("other accounts may read it (mode ") + mode + ")";
  }
  if (rc != OsSecretResult::kOk) return os_SecretFileProblem(rc, file);
  out->assign(file.line);
  explicit_bzero(file.line.data(), file.line.size());
  return "";
}

/* Set in a job process: no password is read (qtamdbjpm_NoPasswords). */
bool g_no_passwords = false;

/* Builds "user/password@service" in one new block into *connect. The
** password is snmp.connect.<svc>.password, else the first line of
** snmp.connect.<svc>.password_file, else the same two under "default", else
** the built-in one. Returns 0; QTADB_ERR_MEMORY when memory is short; or
** QTADB_ERR_PASSWORD_FILE, recorded, when the named password file cannot be
** used: no logon is tried without its password. */
int build_connect(NetworkGlobalContext *nl, SubagentService *svc, const char *service,
                  char **connect) {
  *connect = nullptr;
  std::string prefix = std::string("snmp.connect.") + service;
  size_t ul = 0, pl = 0;
  const char *user =
      account_value(svc, prefix + ".name", "snmp.connect.default.name", QTADB_DEFAULT_USER, &ul);
  std::string from_file;
  const char *password = nullptr;
  for (const std::string &scope : {prefix, std::string("snmp.connect.default")}) {
    if (g_no_passwords) {
      password = "";
      break;
    }
    std::string key = scope + ".password";
    const char *v = nullptr;
    int n = sqtsxgps_GetParamString(svc, key.c_str(), key.size(), &v);
    if (n > 0 && v) {
      password = v;
      pl = static_cast<size_t>(n);
      break;
    }
    std::string file = param_text(svc, scope + ".password_file");
    if (!file.empty()) {
      std::string why = password_from_file(file, &from_file);
      if (!why.empty()) {
        qtaxtrc_TraceNl(nl, "qtadblst", 2, "%s.password_file %s cannot be used: %s", scope.c_str(),
                        file.c_str(), why.c_str());
        record(nl, QTADB_ERR_PASSWORD_FILE, {service, file, why});
        return QTADB_ERR_PASSWORD_FILE;
      }
      password = from_file.c_str();
      pl = from_file.size();
      break;
    }
  }
  if (!password) {
    password = QTADB_DEFAULT_PASSWORD;
    pl = std::strlen(password);
  }
  size_t sl = std::strlen(service);
  char *p = static_cast<char *>(sqtamem_Alloc(ul + 1 + pl + 1 + sl + 1));
  if (p) {
    *connect = p;
    std::memcpy(p, user, ul);
    p += ul;
    *p++ = '/';
    std::memcpy(p, password, pl);
    p += pl;
    *p++ = '@';
    std::memcpy(p, service, sl + 1);
  }
  if (!from_file.empty()) explicit_bzero(from_file.data(), from_file.size());
  return *connect ? 0 : QTADB_ERR_MEMORY;
}

/* Frees what one entry owns and logs it off when it is logged on. */
void free_entry(NetworkGlobalContext *nl, DatabaseEntry *db) {
  qtamdbfcs_FreeCache(db);
  if (db->logged_on) qtamdblof_Logoff(nl, &db->hda);
  db->logged_on = 0;
  wipe_free(db->connect);
  db->connect = nullptr;
  std::free(db->home);
  db->home = nullptr;
  std::free(db->charset);
  db->charset = nullptr;
}

/* Replaces the character set text; keeps the old one when memory is short. */
void set_charset(DatabaseEntry *db, const char *text) {
  char *copy = copy_text(text, std::strlen(text));
  if (!copy) return;
  std::free(db->charset);
  db->charset = copy;
}

/* A database whose logon just succeeded: up, with its facts read anew. */
void mark_up(DatabaseEntry *dbs, uint32_t i) {
  DatabaseEntry *db = &dbs[i];
  db->logged_on = 1;
  db->state = QTADB_STATE_UP;
  qtamdbfcs_FreeCache(db);
  qtamdbrep_CheckReplication(dbs, i);
}

/* Releases db's logon and its cached cursors, and marks it down. */
void log_off_down(DatabaseEntry *db) {
  qtamdbfcs_FreeCache(db);
  zhlogoff(&db->hda);
  db->logged_on = 0;
  db->state = QTADB_STATE_DOWN;
}

/* Hands the database-state trap (state down) for an SNMP index to the
** sub-agent: the MIB's template, its relState OID completed by the index twice. */
void send_state_trap(SubagentService *svc, int32_t index) {
  const MibTrapDef &trap = qtamib_StateTrap;
  const MibTrapTemplate &tpl = trap.varbinds[0];
  uint32_t oid[16];
  uint32_t len = tpl.oid_length - 1; /* the template's OID ends in a 0 */
  std::memcpy(oid, tpl.oid, len * sizeof oid[0]);
  oid[len] = static_cast<uint32_t>(index);
  oid[len + 1] = static_cast<uint32_t>(index);
  TrapVarbind vb = {oid, len + 2, tpl.cls, tpl.tag, QTADB_STATE_DOWN, nullptr};
  char enterprise[64];
  qtamibeo_EnterpriseText(&trap, enterprise, sizeof enterprise);
  sqtsxtrp_SendTrap(svc, static_cast<int>(trap.slot), enterprise, trap.specific, 1, &vb);
}

/* Brings the MIB cache's version and counter cells of database i up to a
** change of its state; the counter is the sub-agent's up-time (0 on failure). */
void update_state_cells(SubagentService *svc, AgentContext *ctx, uint32_t i) {
  uint32_t up = 0;
  if (sqtsxcnt_GetCounter(svc, &up) != 0) up = 0;
  char counter[16];
  int len = std::snprintf(counter, sizeof counter, "%u", up);
  qtamcupd_UpdateStateCells(svc, ctx, i, counter, static_cast<size_t>(len));
}

/* Runs one of the agent's single-row statements and frees what comes back. */
int run_single(DatabaseEntry *db, const char *sql, char **value) {
  uint32_t rows = 1;
  uint16_t ncols = 0, hint = 0;
  ColumnDescriptor *cols = nullptr;
  char *data = nullptr;
  char err[256];
  int rc = qtamdbexe_ExecuteQuery(db, sql, &rows, &ncols, &cols, &data, err, sizeof err, &hint);
  if (rc == 0 && value) {
    /* The first value: the first slot of the first column, NUL-terminated. */
    const char *first = rows > 0 && ncols > 0 ? data : "";
    *value = copy_text(first, std::strlen(first));
  }
  std::free(cols);
  std::free(data);
  return rc;
}

}  // namespace

void qtamdbmsk_MaskConnect(const char *connect, char *out, size_t size) {
  if (!out || !size) return;
  std::string text = connect ? connect : "";
  size_t slash = text.find('/');
  size_t at = text.rfind('@');
  std::string masked;
  if (slash == std::string::npos) {
    masked = text;
  } else {
    masked = text.substr(0, slash + 1) + kMask;
    if (at != std::string::npos && at > slash) masked += text.substr(at);
  }
  std::snprintf(out, size, "%s", masked.c_str());
}

int qtamdblst_LoadDatabaseList(NetworkGlobalContext *nl, SubagentService *svc, AgentContext *ctx,
                               void **listing) {
  *listing = nullptr;
  ctx->databases = nullptr;
  ctx->database_count = 0;

  size_t size = kListingSize;
  void *buf = sqtamem_Alloc(size);
  if (!buf) {
    record(nl, QTADB_ERR_LISTBUF, {"tolvex"});
    return -2;
  }
  size_t needed = 0;
  int n = sqtsxlsv_ListServices(svc, buf, size, &needed);
  if (n == -2) {
    std::free(buf);
    size = needed;
    buf = sqtamem_Alloc(size);
    if (!buf) {
      record(nl, QTADB_ERR_LISTBUF, {"tolvex"});
      return -2;
    }
    n = sqtsxlsv_ListServices(svc, buf, size, &needed);
  }
  if (n < 0) {
    std::free(buf);
    record(nl, QTADB_ERR_LISTING, {"tolvex"});
    return -3;
  }
  if (n == 0) {
    *listing = buf;
    return 0;
  }

  auto *pairs = static_cast<ServiceIndex *>(buf);
  auto *dbs =
      static_cast<DatabaseEntry *>(std::calloc(static_cast<size_t>(n), sizeof(DatabaseEntry)));
  if (!dbs) {
    std::free(buf);
    record(nl, QTADB_ERR_MEMORY, {"tolvex"});
    return -7;
  }

  uint32_t count = 0;
  int result = 0;
  for (int i = 0; i < n && result == 0; i++) {
    const char *name = pairs[i].name;
    std::string sid_key = std::string("snmp.sid.") + name;
    const char *sid = nullptr;
    if (sqtsxgps_GetParamString(svc, sid_key.c_str(), sid_key.size(), &sid) <= 0) {
      qtaxtrc_TraceNl(nl, "qtadblst", 4, "%s has no %s parameter: not monitored", name,
                      sid_key.c_str());
      continue;
    }
    DatabaseEntry *db = &dbs[count++];
    db->service = &pairs[i];
    db->cache_open = 0;
    db->state = QTADB_STATE_DOWN;
    if (build_connect(nl, svc, name, &db->connect) == QTADB_ERR_PASSWORD_FILE) {
      result = -1;
      break;
    }
    db->charset = copy_text("", 0);
    if (!db->connect || !db->charset) {
      record(nl, QTADB_ERR_MEMORY, {"tolvex"});
      result = -3;
      break;
    }
    std::string home_key = std::string("snmp.zulmarhome.") + name;
    const char *home = nullptr;
    int hl = sqtsxgps_GetParamString(svc, home_key.c_str(), home_key.size(), &home);
    if (hl > 0 && home) {
      db->home = copy_text(home, static_cast<size_t>(hl));
      if (!db->home) {
        record(nl, QTADB_ERR_MEMORY, {"tolvex"});
        result = -3;
      }
    }
    qtaxtrc_TraceNl(nl, "qtadblst", 4, "monitoring %s (index %d)", name, pairs[i].index);
  }

  if (result == 0 && count == 1 && !dbs[0].home) {
    char home[kHomeSize];
    if (kshome(home, sizeof home) != 0) {
      record(nl, QTADB_ERR_ZULMARHOME, {"ZULMAR_HOME"});
      result = -1;
    } else if (!(dbs[0].home = copy_text(home, std::strlen(home)))) {
      record(nl, QTADB_ERR_MEMORY, {"tolvex"});
      result = -3;
    }
  } else if (result == 0 && count > 1) {
    for (uint32_t i = 0; i < count; i++) {
      if (dbs[i].home) continue;
      std::string key = std::string("snmp.zulmarhome.") + dbs[i].service->name;
      record(nl, QTADB_ERR_NOHOME, {key});
      result = -1;
      break;
    }
  }

  if (result != 0) {
    for (uint32_t i = 0; i < count; i++) free_entry(nl, &dbs[i]);
    std::free(dbs);
    std::free(buf);
    return result;
  }
  if (count == 0) {
    std::free(dbs);
    dbs = nullptr;
  }
  ctx->databases = dbs;
  ctx->database_count = count;
  *listing = buf;
  return 0;
}

int qtamdblim_EvaluationLimit(AgentContext *ctx) {
  long v = -1;
  if (ctx && ctx->subagent &&
      sqtsxgpi_GetParamInt(ctx->subagent, "tolvex.evaluation_limit", 0, &v) == 1) {
    if (v >= QTADB_LIMIT_LEAST && v <= QTADB_LIMIT_MOST) return int(v);
    qtaxtrc_TraceNl(ctx->nl, "qtamdblim_EvaluationLimit", 2,
                    "tolvex.evaluation_limit=%ld is out of range %d..%d", v, int(QTADB_LIMIT_LEAST),
                    int(QTADB_LIMIT_MOST));
  }
  return QTADB_LIMIT_DEFAULT;
}

int qtamdbcon_ConnectAll(NetworkGlobalContext *nl, AgentContext *ctx, int refused_is_down) {
  const int limit = qtamdblim_EvaluationLimit(ctx);
  for (uint32_t i = 0; i < ctx->database_count; i++) {
    DatabaseEntry *db = &ctx->databases[i];
    const char *name = db->service->name;
    qtamdbrdr_FindReader(db);
    if (refused_is_down && db->reader) {
      /* A process started again while the agent runs leaves a database
      ** read through a reader to its first poll, on its lane: however long
      ** its owner makes the logon take, the process starts at once. */
      db->logged_on = 0;
      db->state = QTADB_STATE_DOWN;
      std::snprintf(db->down_reason, sizeof db->down_reason,
                    "waiting for its first poll to log it on");
      qtaxtrc_TraceNl(nl, "qtadbcon", 4,
                      "%s is read through a reader: down until its first poll logs it on", name);
      continue;
    }
    const std::string what = std::string("the first logon of ") + name;
    ReaderDeadlineScope deadline(limit, what.c_str());
    int rc = qtamdblon_Logon(&db->hda, db->connect);
    if ((rc == ZUL_ERR_LOGON_DENIED || rc == ZUL_ERR_BAD_SERVICE) && !refused_is_down) {
      /* The connect string holds the password: only its masked form is shown. */
      char masked[512];
      qtamdbmsk_MaskConnect(db->connect, masked, sizeof masked);
      record(nl, QTADB_ERR_LOGON, {name, masked});
      qtaxtrc_TraceNl(nl, "qtadbcon", 2, "logon to %s refused with error %d", name, rc);
      return -QTADB_ERR_LOGON;
    }
    if (rc != 0) {
      db->logged_on = 0;
      db->state = QTADB_STATE_DOWN;
      set_charset(db, "");
      zerhms(nullptr, rc, db->down_reason, sizeof db->down_reason);
      qtaxtrc_TraceNl(nl, "qtadbcon",
                      rc == ZUL_ERR_LOGON_DENIED || rc == ZUL_ERR_BAD_SERVICE ? 2 : 4,
                      "%s is not available (error %d): down: %s", name, rc, db->down_reason);
      continue;
    }
    mark_up(ctx->databases, i);
    if (qtamdbcs_GetCharacterSet(ctx->databases, i) != 0) {
      if (!refused_is_down) {
        record(nl, QTADB_ERR_CHARSET, {name});
        return -QTADB_ERR_CHARSET;
      }
      /* Its logon and cursors go; the poll logs on again and asks anew. */
      log_off_down(db);
      set_charset(db, "");
      std::snprintf(db->down_reason, sizeof db->down_reason, "it gives no character set");
      qtaxtrc_TraceNl(nl, "qtadbcon", 2, "%s gives no character set: down", name);
      continue;
    }
    qtaxtrc_TraceNl(nl, "qtadbcon", 4, "%s is up, character set %s, replication %d", name,
                    db->charset, db->replication);
  }
  return 0;
}

void qtamdbjpm_NoPasswords() { g_no_passwords = true; }

void qtamdbjob_DownForJob(NetworkGlobalContext *nl, AgentContext *ctx) {
  for (uint32_t i = 0; i < ctx->database_count; i++) {
    DatabaseEntry *db = &ctx->databases[i];
    /* Only the account's name stays: the password is the agent's own. */
    char *slash = db->connect ? std::strchr(db->connect, '/') : nullptr;
    char *at = slash ? std::strrchr(slash, '@') : nullptr;
    if (slash && at) std::memset(slash + 1, '*', static_cast<size_t>(at - slash - 1));
    db->logged_on = 0;
    db->job_down = 1;
    db->state = QTADB_STATE_DOWN;
    qtaxtrc_TraceNl(
        nl, "qtadbjob", 2,
        "%s: down in this job process: a job does not log on with the agent's database account",
        db->service->name);
  }
}

namespace {

/*
** One poll of database i, within limit seconds: its liveness test while it
** is logged on, else its logon again with its facts read anew. Returns true
** when its connection was found lost, the state trap then being owed.
*/
bool poll_one(SubagentService *svc, AgentContext *ctx, uint32_t i, int limit) {
  NetworkGlobalContext *nl = ctx->nl;
  DatabaseEntry *db = &ctx->databases[i];
  const char *name = db->service->name;
  const std::string what = std::string("the poll of ") + name;
  ReaderDeadlineScope deadline(limit, what.c_str());
  if (db->logged_on) {
    /* The version call is a round trip that notices a lost logon. */
    char version[32];
    zhversion(&db->hda, version, sizeof version);
    if (zhcnok(&db->hda)) return false;
    /* The dead logon and its cursors are released before the next logon. */
    log_off_down(db);
    std::snprintf(db->down_reason, sizeof db->down_reason, "its connection was lost");
    qtaxtrc_TraceNl(nl, "qtadbpol", 4, "%s: connection lost, down", name);
    update_state_cells(svc, ctx, i);
    return true;
  }
  int rc = qtamdblon_Logon(&db->hda, db->connect);
  if (rc != 0) {
    zerhms(nullptr, rc, db->down_reason, sizeof db->down_reason);
    qtaxtrc_TraceNl(nl, "qtadbpol", 6, "%s still down (error %d): %s", name, rc, db->down_reason);
    return false;
  }
  mark_up(ctx->databases, i);
  qtamdbcs_GetCharacterSet(ctx->databases, i);
  update_state_cells(svc, ctx, i);
  qtaxtrc_TraceNl(nl, "qtadbpol", 4, "%s is up again", name);
  return false;
}

/* The trap of database i's lost connection. Every process polls its own
** logons, but one change of state is one trap: the work process sends it
** (the communication process, whose pipe is quiet, only renews its cells). */
void owe_trap(SubagentService *svc, AgentContext *ctx, uint32_t i) {
  if (!ctx->pipe || !ctx->pipe->quiet) send_state_trap(svc, ctx->databases[i].service->index);
}

}  // namespace

void qtamdbrdr_FindReader(DatabaseEntry *db) {
  char path[4096];
  db->reader = db->service && zuldb_Resolve(db->service->name, path, sizeof path) == 0 &&
                       zul_ReaderWanted(path)
                   ? 1
                   : 0;
}

bool qtamdblan_OnLane(const DatabaseEntry *db) { return db->reader && qtaxlnon_LanesOn(); }

void qtamdbpol_PollDatabases(SubagentService *svc, AgentContext *ctx) {
  const int limit = qtamdblim_EvaluationLimit(ctx);
  for (uint32_t i = 0; i < ctx->database_count; i++) {
    DatabaseEntry *db = &ctx->databases[i];
    if (db->job_down) continue;
    qtamdbrdr_FindReader(db);
    if (qtamdblan_OnLane(db)) {
      /* The last poll still waits or runs: the database's state is what it
      ** leaves. Its own flag, not the lane's count: the lane also runs the
      ** database's events, which must not keep its poll away. */
      if (db->poll_posted) continue;
      auto lost = std::make_shared<bool>(false);
      LaneResult rc = qtaxlnp_Post(
          db->service->name, [svc, ctx, i, limit, lost] { *lost = poll_one(svc, ctx, i, limit); },
          [svc, ctx, i, lost] {
            ctx->databases[i].poll_posted = 0;
            if (*lost) owe_trap(svc, ctx, i);
          });
      if (rc == QTAXLN_OK) {
        db->poll_posted = 1;
        continue;
      }
      /* No lane: polled here, as without lanes. */
    }
    if (poll_one(svc, ctx, i, limit)) owe_trap(svc, ctx, i);
  }
}

void qtamdbrep_CheckReplication(DatabaseEntry *dbs, uint32_t i) {
  int rc = run_single(&dbs[i], QTADB_SQL_REPCAT, nullptr);
  dbs[i].replication = rc == ZUL_ERR_NO_TABLE ? 0 : 1;
}

int qtamdbcs_GetCharacterSet(DatabaseEntry *dbs, uint32_t i) {
  char *value = nullptr;
  int rc = run_single(&dbs[i], QTADB_SQL_CHARSET, &value);
  if (rc == 0 && value) {
    std::free(dbs[i].charset);
    dbs[i].charset = value;
  }
  return rc;
}

void qtamdbfre_FreeDatabases(NetworkGlobalContext *nl, AgentContext *ctx) {
  for (uint32_t i = 0; i < ctx->database_count; i++) free_entry(nl, &ctx->databases[i]);
  std::free(ctx->databases);
  ctx->databases = nullptr;
  ctx->database_count = 0;
}
