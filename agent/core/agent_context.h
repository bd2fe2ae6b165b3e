/*
** The agent context: one per agent process, alive for the whole process.
**
** The process main zeroes it, the program's start-up (AgentInit and its
** variants) fills it, every loop, queue operation, remote-procedure handler and
** Tcl command receives it, and qtaxfre_FreeAgentContext releases what it owns.
** Records of modules that are built elsewhere are only declared here; each
** module owns the record behind its pointer.
*/
#ifndef AGENT_CONTEXT_H
#define AGENT_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#include "glossa32.h"
#include "kesta35.h"

struct NetworkGlobalContext;
struct CipherContext;
struct SubagentService;
struct DatabaseEntry;
struct JobQueueState;
struct OutgoingQueues;
struct UserTable;
struct EventRegistrationQueue;
struct EventMonitor;
struct ZultclState;
struct MibNameTable;
struct ScriptDefinition;
struct ScheduleKeyword;
struct SwmngrContext;
struct RpcContext;
struct ConnectionCache;
struct SessionGlobal;
struct SessionConnection;
struct OsStopEvent;
struct AddressDatabase; /* per monitored database, as GetAgentInfo reports it (rpc_records.h) */

/* Component names of the programs, as their start-up passes them on. */
#define QTAX_COMPONENT_AGENT "tolvex"
#define QTAX_COMPONENT_FILE "tolvexf"
#define QTAX_COMPONENT_JOB "tolvexj"

/* Error facility of the agent on the network support library's error stack. */
#define QTAX_FACILITY 30

/* Start-up error codes recorded under facility 30. */
enum {
  QTAX_ERR_SUBAGENT = 1,
  QTAX_ERR_SUBAGENT_REG = 4,
  QTAX_ERR_MEMORY = 7,
  QTAX_ERR_MIBNAMES = 301,
  QTAX_ERR_USERTABLE = 302,
  QTAX_ERR_EVENTREG = 303,
  QTAX_ERR_JOBQUEUE = 304,
  QTAX_ERR_RPC = 307,
  QTAX_ERR_CONNCACHE = 308,
  QTAX_ERR_OUTQUEUE = 310,
  QTAX_ERR_MIBDIR = 313,
  QTAX_ERR_NOSPAWNADDR = 314,
  QTAX_ERR_LISTEN = 315,
  QTAX_ERR_STARTSCRIPT = 316,
};

/*
** The pipe record of a process. The work process fills the child fields; the
** communication process sets the stop flag from its stop watcher and the
** notification fields from remote-procedure handlers.
*/
typedef struct PipeRecord {
  int pipe_fd;            /* current pipe end used for reads and writes */
  int pipe_fd_created;    /* the end as created or opened */
  int peer_fd;            /* work process: the child's end until the child has it, else -1 */
  int32_t work_pid;
  int32_t comm_pid;
  int32_t file_pid;
  int32_t stop_flag;      /* written by the stop watcher thread: use sqtaistp_StopRequested */
  int64_t last_ping;      /* seconds since 1970 */
  int64_t last_pong;
  int argc;
  char **argv;
  int32_t notify_id;
  int32_t notify_flag;
  int32_t quiet;          /* 1 in the communication and file-transfer processes */
  int32_t spawn_flag;     /* work process: -1 when tolvex.spawnaddress is configured */
  int32_t tolerance;      /* work process: silent but running checks left before a restart */
  int32_t peer_closed;    /* end-of-file seen on the pipe: the other process has gone */
  int32_t comm_started;   /* work process: 1 once a communication process was started; the
                             communication process: 1 when it was started again (SQTAI_RESTARTED_ENV) */
  int32_t carry_len;      /* bytes of an incomplete notice kept for the next read */
  unsigned char carry[8];
  struct OsStopEvent *stop_event;  /* the process family's stop event, or NULL */
} PipeRecord;

/* One open message facility; closing keeps the node so positions never shift. */
typedef struct NlsFacility {
  lxmfile *file;
  struct NlsFacility *next;
  int open;
  char product[16];
  char facility[16];
} NlsFacility;

/* The language record of a process. */
typedef struct NlsRecord {
  LxLanguage language;    /* built from the environment's language setting */
  int language_handle;    /* 1 once a language is set */
  char charset[20];       /* the text after the first "." of the description */
  NlsFacility *facilities;
} NlsRecord;

/* The agent's own addresses, built once at start-up. */
typedef struct AddressRecord {
  uint32_t database_count;
  AddressDatabase *databases;
  char *address;          /* tolvex.address or NULL */
  char *spawn_address;    /* tolvex.spawnaddress or NULL */
  char *bequeath;         /* connect description of the file-transfer program */
  char host[256];
} AddressRecord;

typedef struct AgentContext {
  uint32_t database_count;
  struct DatabaseEntry *databases;
  char *agent_dir;                 /* "agent" or "agent/<snmp.agentname>", under network/ */
  uint32_t poll_period;            /* seconds, tolvex.polltime */
  struct SessionGlobal *session_global;
  struct SessionConnection *session_connection;
  void *mib_cache;                 /* the MIB value cache */
  struct SubagentService *subagent;
  KsRuntime *runtime;
  KsDateContext *date_context;
  void *environment;
  struct RpcContext *rpc;
  struct NetworkGlobalContext *nl;
  struct JobQueueState *job_queue;
  struct OutgoingQueues *outgoing;        /* the outgoing report queues, one entry per user */
  struct ConnectionCache *connection_cache;
  PipeRecord *pipe;
  struct UserTable *users;
  struct EventRegistrationQueue *event_queue;
  struct EventMonitor *event_monitor;
  struct ZultclState *zultcl;
  struct MibNameTable *mib_names;
  struct ScriptDefinition *script_definition;
  unsigned char queue_key[8];
  unsigned char agent_secret[32];         /* the root of the job runs' report keys */
  int32_t has_agent_secret;
  struct CallerPolicy *caller_policy;     /* who the process's listener admits (owned) */
  int32_t cipher_ready;
  struct CipherContext *cipher;
  struct ScheduleKeyword *schedule_keywords;
  uint32_t schedule_keyword_count;
  AddressRecord *addresses;
  NlsRecord *nls;
  struct SwmngrContext *swmngr;
} AgentContext;

/*
** Reads the queue-key options password= and password_file= from argv[1..argc-1]
** into ctx->queue_key (the last one wins). Without either, the default key is
** used, mixed with the host name. A bad option prints its QTS message (what
** to do included) and ends the process with exit code 1: a key file that
** another account than root and the agent's owns or may write, or a
** symbolic link, is refused (QTS-00356); one that others may read is used
** after a warning (QTS-00353). Also sets the agent secret: the one the
** parent passed with the key, else a new random one. Returns 0.
*/
int sqtaipwo_ParsePasswordOptions(int argc, char **argv, AgentContext *ctx);

/*
** Like sqtaipwo_ParsePasswordOptions but never ends the process: returns 0, or
** 352 (file unreadable), 355 (key too short) or 356 (a file someone other
** than root or the agent's account may have written, or a link) with
** nothing printed.
*/
int sqtaipwo_ReadPasswordOptions(int argc, char **argv, unsigned char key[8]);

/* True when argument arg is a queue-key option, which is never handed on. */
int sqtaipwo_IsPasswordOption(const char *arg);

/* The language record and its message facilities. */
int qtanini_InitializeNls(AgentContext *ctx);
void qtanfre_FreeNls(AgentContext *ctx);
void qtanslg_SetLanguage(AgentContext *ctx, const char *language);
int qtanopm_OpenMessages(AgentContext *ctx, const char *product, const char *facility, int *index);
int qtanclm_CloseMessages(AgentContext *ctx, int index);
int qtangmt_GetMessageText(AgentContext *ctx, int index, int number, const char **text);
/* Converts text between character sets (see agent_nls.cpp); *fault, when
** given, says where and why the conversion first failed. */
int qtancvt_ConvertCharset(AgentContext *ctx, const char *source_cs, const char *target_cs,
                           const char *text, char **converted, LxConvFault *fault = nullptr);

/* malloc that never asks for 0 bytes; release with free. */
void *sqtamem_Alloc(size_t size);

/* Records code under facility 30 with an optional text argument, unless the
** process is quiet. */
void qtaxerr_Record(AgentContext *ctx, int code, const char *text);

#endif /* AGENT_CONTEXT_H */
