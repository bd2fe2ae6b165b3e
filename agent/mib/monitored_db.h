/*
** monitored_db.h - the databases an agent process monitors, and their poll.
**
** The list comes from the parameter file snmp.zul:
**   snmp.visibleservices = (svc, ...)      the services, with
**   snmp.index.<svc> = N                   their SNMP indexes (positive)
**   snmp.sid.<svc> = SID                   required: a service without it is left out
**   snmp.connect.<svc>.name = USER         the agent's database account; absent:
**   snmp.connect.<svc>.password = PW         snmp.connect.default.name / .password,
**                                            absent too: "tolvex" / "kelvor"
**   snmp.connect.<svc>.password_file = F   the password as the first line of F (0600,
**                                            root's or the agent's, no link), in place
**                                            of .password; a file that cannot be used
**                                            fails the start-up (no logon without it)
**   snmp.zulmarhome.<svc> = DIR            the home serving the database; may be left
**                                            out only when one database is monitored
** Every database is logged on at start-up; the poll then notices a lost
** connection (state 5, one trap) and logs a down database on again (state 2).
** Each database's first logon and each of its polls has the evaluation limit
** (qtamdblim_EvaluationLimit) in all: a database read through a reader that
** takes longer has its reader stopped and is down until a later poll.
** Passwords live only in the connect strings, which are never traced or
** logged; error texts show them masked.
*/
#ifndef MONITORED_DB_H
#define MONITORED_DB_H

#include <stddef.h>
#include <stdint.h>

#include "query_executor.h"
#include "subagent_service.h"
#include "trap_varbind.h"
#include "zul73.h"

struct AgentContext;
struct NetworkGlobalContext;

/* Database states as the MIB reports them. */
enum {
  QTADB_STATE_UP = 2,
  QTADB_STATE_DOWN = 5,
};

/* Start-up error codes recorded under facility 30. */
enum {
  QTADB_ERR_LISTBUF = 2,         /* "tolvex": listing buffer not allocated */
  QTADB_ERR_LISTING = 3,         /* "tolvex": service listing failed */
  QTADB_ERR_NOHOME = 6,          /* snmp.zulmarhome.<svc>: several databases, one without home */
  QTADB_ERR_MEMORY = 7,          /* "tolvex": memory exhausted */
  QTADB_ERR_ZULMARHOME = 8,      /* "ZULMAR_HOME": one database and no home known */
  QTADB_ERR_LOGON = 205,         /* service, masked connect string: logon refused */
  QTADB_ERR_CHARSET = 206,       /* service: character-set query failed */
  QTADB_ERR_PASSWORD_FILE = 207, /* service, file, why: the password file cannot be used */
};

/* The built-in database account of the agent, used when no setting names one. */
#define QTADB_DEFAULT_USER "tolvex"
#define QTADB_DEFAULT_PASSWORD "kelvor"

/* The agent's own statements. */
#define QTADB_SQL_REPCAT "select sname from dba_repcat"
#define QTADB_SQL_CHARSET                                              \
  "select value from nls_database_parameters                          " \
  "where parameter = 'NLS_CHARACTERSET'"

/* The room of a down database's reason, its end included. */
enum { QTADB_REASON_SIZE = 1024 };

/* One monitored database. */
typedef struct DatabaseEntry {
  char *connect;             /* "user/password@service"; wiped before it is freed */
  ServiceIndex *service;     /* {name, SNMP index} in the listing buffer */
  int32_t cache_open;        /* the statement cache's cursors are open */
  ZulHda hda;                /* the logon's host data area */
  char *home;                /* ZULMAR_HOME serving the database, or NULL */
  int32_t state;             /* QTADB_STATE_UP or QTADB_STATE_DOWN */
  int32_t logged_on;
  int32_t replication;       /* 1 when the database has the replication catalog */
  int32_t job_down;          /* down for good: a job process never logs on */
  char *charset;             /* the database's character set name */
  char down_reason[QTADB_REASON_SIZE]; /* why its last logon failed, while it is down */
  StatementSlot slots[QTADB_SLOTS];
  int32_t reader;      /* read through a reader process: its work goes on its lane */
  int32_t poll_posted; /* its poll's task is on its lane, not yet finished */
} DatabaseEntry;

/*
** qtamdblst_LoadDatabaseList: fill ctx->databases and ctx->database_count
** from the parameters read through svc. *listing gets the buffer of
** {name, index} pairs that the entries refer to; the caller keeps it while
** the list lives and frees it after qtamdbfre_FreeDatabases. Returns 0, or
** -1, -2, -3 or -7 after recording an error under facility 30 on nl.
*/
int qtamdblst_LoadDatabaseList(struct NetworkGlobalContext *nl, SubagentService *svc,
                               struct AgentContext *ctx, void **listing);

/*
** qtamdbcon_ConnectAll: the first logon of every database. A database that
** cannot be reached is down (state 5) and left to the poll. Returns 0, -205
** when a logon is refused for its user, password or service (error 205), or
** -206 when the character-set query fails (error 206).
**
** With refused_is_down set, a refused logon or a failed character-set query
** leaves that database down for the poll too, traced, and the call goes on
** with the next: a process started again while the agent runs (its
** communication process) must not end the agent because a database's
** password or files changed since the agent started. Such a process also
** leaves every database read through a reader down for its first poll,
** which logs it on on its lane: its start does not wait on its owner.
*/
int qtamdbcon_ConnectAll(struct NetworkGlobalContext *nl, struct AgentContext *ctx,
                         int refused_is_down);

/*
** qtamdbjob_DownForJob: in a job process, which runs under a job's account,
** every monitored database is down and stays down: the agent's database
** account and its password are the agent's own, and the database's files
** are not the job's to read. The password in each connect string is
** overwritten, and one trace line per database says why it is down.
*/
void qtamdbjob_DownForJob(struct NetworkGlobalContext *nl, struct AgentContext *ctx);

/*
** qtamdbjpm_NoPasswords: from now on this process reads no database password
** (neither snmp.connect.*.password nor its file): a job process, which never
** logs on with the agent's account, calls it before it lists the databases.
*/
void qtamdbjpm_NoPasswords();

/*
** qtamdbpol_PollDatabases: test every logged-on database and log every down
** one on again. A database read through a reader is polled on its lane
** (keyed by its service name) while the lanes are on: one poll task at a
** time, posted again only once the last has finished, so that however long
** its owner makes the statements take (within the evaluation limit, after
** which its reader is stopped and it is down) the loop goes on meanwhile;
** the task renews the MIB's state cells itself and its finish, on the
** loop's thread, sends the trap. A lost connection makes the database down
** and sends the database-state trap (value 5) through svc, from the work
** process only (or a process without a pipe); the communication process,
** which polls too, never sends it, so a master agent gets one trap per
** change. Nothing is sent when a database comes back.
*/
void qtamdbpol_PollDatabases(SubagentService *svc, struct AgentContext *ctx);

/*
** qtamdblan_OnLane: true when work on database db goes on its lane: the
** lanes are on and the database is read through a reader (db->reader, as
** the last poll found it). Root's own databases answer at once and stay on
** the loop.
*/
bool qtamdblan_OnLane(const DatabaseEntry *db);

/*
** qtamdbrdr_FindReader: sets db->reader anew from the database's service:
** 1 when its file is one this process opens through a reader, else 0 (a
** server, a file only root writes, readers off, a service that does not
** resolve).
*/
void qtamdbrdr_FindReader(DatabaseEntry *db);

/*
** qtamdbrep_CheckReplication: set the replication flag of database i: 0 when
** its replication catalog does not exist (942), else 1.
*/
void qtamdbrep_CheckReplication(DatabaseEntry *dbs, uint32_t i);

/*
** qtamdbcs_GetCharacterSet: read the character set of database i into its
** charset (the empty text when the query gives no row). Returns the
** executor's code; the old value stays on failure.
*/
int qtamdbcs_GetCharacterSet(DatabaseEntry *dbs, uint32_t i);

/*
** qtamdbfre_FreeDatabases: log every logged-on database off, free the
** statement caches, connect strings, homes and character sets, and the
** array. ctx->databases becomes NULL and the count 0.
*/
void qtamdbfre_FreeDatabases(struct NetworkGlobalContext *nl, struct AgentContext *ctx);

/* The setting tolvex.evaluation_limit: its default and its range in seconds. */
enum { QTADB_LIMIT_DEFAULT = 30, QTADB_LIMIT_LEAST = 1, QTADB_LIMIT_MOST = 3600 };

/*
** qtamdblim_EvaluationLimit: the seconds one piece of work on a database
** read through a reader may take in all, however many statements it makes:
** an event's evaluation, a registration's first evaluation, one database's
** poll or first logon. The setting tolvex.evaluation_limit; a value out of
** range is traced and QTADB_LIMIT_DEFAULT used, as without the setting.
*/
int qtamdblim_EvaluationLimit(struct AgentContext *ctx);

/*
** Holds the reader deadline of the calling thread (zuldb_ReaderDeadline) for
** one piece of work: set on construction, lifted when it goes.
*/
class ReaderDeadlineScope {
 public:
  ReaderDeadlineScope(int seconds, const char *what) { zuldb_ReaderDeadline(seconds, what); }
  ~ReaderDeadlineScope() { zuldb_ReaderDeadline(0, nullptr); }
  ReaderDeadlineScope(const ReaderDeadlineScope &) = delete;
  ReaderDeadlineScope &operator=(const ReaderDeadlineScope &) = delete;
};

/*
** qtamdbmsk_MaskConnect: the connect string with its password replaced by
** "********", for error texts. Writes at most size-1 bytes and a NUL.
*/
void qtamdbmsk_MaskConnect(const char *connect, char *out, size_t size);

#endif
