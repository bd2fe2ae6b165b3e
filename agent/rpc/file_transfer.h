/*
** File transfer of the agent: which files GetFile and PutFile may touch,
** and the file-transfer process's serving of its callers: answered by
** readiness, each ready request served by a thread of its own, at most 32
** at once.
**
** Names inside the agent directory. A server-side name is a relative path
** below $ZULMAR_HOME/network/<agent directory>, opened as file_open.h
** opens names below a directory.
*/
#ifndef AGENT_RPC_FILE_TRANSFER_H
#define AGENT_RPC_FILE_TRANSFER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "agent_context.h"
#include "caller_auth.h"
#include "conn_cache.h"
#include "file_open.h"

/*
** The record of who put each file that consoles put: lines
** "<console>\t<name>" (the name's parts joined by '/') in this file of the
** agent directory (0600, the agent's own; never read or written for a
** caller).
*/
#define QTAFT_OWNERS_FILE "file_owners"

/* The agent directory's path. Returns 0, or NLE_NOHOME without a home. */
int qtaxfad_AgentDirectory(AgentContext *ctx, std::string *path);

/*
** Whether PutFile may write name (len bytes, a name below the agent
** directory): never a name holding a control character, and never what
** the agent reads as code or keeps as its state: the start-up scripts
** (tcl/), the MIB files (mibs/), the job parameter files (jparam/), the run
** files (run/), the top-level scripts ("*.tcl", package.tcl among them,
** which every script interpreter sources), queue files with their
** journals, side files and temporaries (names ending in ".q" or
** "-journal", or holding ".q.tmp"), the version file TOLVEX.ver, the name
** registration names.reg, the job files of the directory itself (tcl<id>,
** inp<id>_<n>.inp, out<id>, temp, temp<n>, jout...), the owners record,
** and the software-management library's state: the persistence store and
** package repository ("PERSIST...", "PACKAGE..."), lock files ("*.lck")
** and staged package trees (packages/). Returns 0 or FTE_REFUSED. The
** name's other checks are qtaftrs_ResolveName's.
*/
int qtaftpw_MayWrite(const char *name, size_t len);

/*
** Whether GetFile may serve name (len bytes, below the agent directory
** root_fd) to caller: never the job parameter files (jparam/) or the run
** files (run/), never queue files, their journals, side files and
** temporaries, the statuses' output files waiting in the report queues
** ("jout..."), a job's files while it is being scheduled ("temp",
** "temp<n>"), half-received files (".ftpart..."), the owners record, or the
** software-management library's state (as for qtaftpw_MayWrite: its
** persistence store can hold secrets). The library scripts (jobs/) are
** every console's to read, the event scripts (events/) only
** administrators' consoles'; any other file a console put (the owners
** record names it) only its writer's, and a job's files ("tcl<id>",
** "out<id>", "inp<id>_<n>.inp") only the job's owner's (console_owner.h).
** Returns 0, FTE_REFUSED, or NLE_FREAD when the owners record cannot be
** read.
*/
int qtaftmr_MayRead(AgentContext *ctx, int root_fd, const RpcCaller *caller, const char *name,
                    size_t len);

/*
** The writer's rule of every file a console puts, recorded in
** QTAFT_OWNERS_FILE: a console may put a new file, and replace only a file
** it put itself; a file there that no console put (the administrator's) is
** never replaced. Only an administrator's console (RpcCaller.admin) puts
** files into the shared library folders: jobs/, whose library scripts jobs
** of every console run under their own accounts, and events/, whose event
** scripts the agent evaluates under its own. A new name is recorded for the
** caller before it is written, so two consoles cannot both take it; the
** record is then written anew without the claims given up. A claim lasts
** while its file is there or a PutFile of it is under way: a name whose
** file has gone (deleted by the administrator, or by a job) goes to the
** next console that puts it. Returns 0 with *held the claimed name, which
** the caller hands to qtaftcd_ClaimDone once its write has ended; or
** FTE_REFUSED, or NLE_FOPEN, NLE_FREAD, NLE_FWRITE when the record fails.
*/
int qtaftcw_ClaimWrite(int root_fd, const RpcCaller *caller, const char *name, size_t len, std::string *held);

/*
** The mode PutFile gives a file it writes: 0644 in jobs/ and events/, whose
** scripts the job processes read under their own accounts, else 0600.
*/
unsigned qtaftfm_FileMode(const char *name, size_t len);

/* The setting of the largest file PutFile writes, in KB (0: no cap), and its default. */
#define QTAFT_PUTMAX_PARAM "tolvex.putfile_max"
#define QTAFT_PUTMAX_DEFAULT_KB 65536L

/* The free-space reserve PutFile leaves, as jobs do (KB, 0: off), and its default. */
#define QTAFT_RESERVE_PARAM "tolvex.job_space_reserve"
#define QTAFT_RESERVE_DEFAULT_KB 32768L

/*
** How many bytes PutFile may write now: the cap QTAFT_PUTMAX_PARAM, and no
** more than the agent directory's file system has free above the reserve
** QTAFT_RESERVE_PARAM (as an unprivileged writer sees it; a file system
** below the reserve allows 0). Returns 1 with *limit, or 0 when nothing
** limits it.
*/
int qtaftpl_PutLimit(AgentContext *ctx, uint64_t *limit);

/* Ends the write under way of a name qtaftcw_ClaimWrite gave (empty: nothing). */
void qtaftcd_ClaimDone(const std::string &held);

/* The setting of the longest time a whole transfer may take, in seconds, and its default. */
#define QTAFT_TRANSFER_TIME_PARAM "tolvex.transfer_time"
#define QTAFT_TRANSFER_TIME_DEFAULT 600u

/*
** The file-transfer service: the semaphore of 32 thread slots, the count
** of running service threads and the transfers under way, by console. One
** per file-transfer process.
**
** No console can starve the others: a console has at most FT_PER_CONSOLE
** transfers under way at once, plain consoles together at most
** FT_MAX_SESSIONS - FT_ADMIN_SLOTS, so an administrator's console is never
** refused because plain consoles hold the slots; and a whole transfer ends
** after the service's time limit (QTAFT_TRANSFER_TIME_PARAM), whatever each
** of its sends and receives waits, so a caller that never reads what it
** asked for holds its slot for that long at most. A caller past its
** console's share is answered FTE_BUSY, one beyond the slots it may use
** FTE_FULL, and dropped. The refusal (reading the call, answering, and for
** a PutFile reading and dropping the stream behind it, so that its caller
** reads the answer) runs on a thread of its own, at most FT_MAX_REFUSALS at
** once, so that refused callers never hold the poll that serves the others;
** beyond them a refused caller's connection is closed unanswered.
**
** Callers are answered by readiness, as the communication process answers
** its own: the process's connection cache listens on the file-transfer
** address and moves every hand-shake under way as far as its peer's bytes
** allow (a hand-shake not done within the cache's addr_wait_cs is
** dropped); a caller is handed to a service thread only once its whole
** request waits. An idle or slow caller so holds no thread and delays no
** other caller; idle callers beyond the cache's slots push out the one
** idle longest.
*/
struct FileService;

enum {
  FT_MAX_SESSIONS = 32, /* service threads at once */
  FT_PER_CONSOLE = 4,   /* transfers of one console at once */
  FT_ADMIN_SLOTS = 8,   /* slots only administrators' consoles use */
  FT_CACHE_SLOTS = 256, /* callers whose hand-shake is done, waiting for their request */
  FT_MAX_PENDING = 256, /* hand-shakes under way at once; more drop the least advanced */
  FT_MAX_REFUSALS = 16  /* refusals answered and drained at once, each on a thread */
};

FileService *qtafsvn_NewService(int slots);
/* Waits up to wait_cs hundredths for the running service threads to end, then frees. */
void qtafsvd_DeleteService(FileService *svc, uint32_t wait_cs);
/* Transfers under way now: running service threads (refusals on their way out are not counted). */
int qtafsvr_Running(FileService *svc);
/* Sets the time a whole transfer may take (0: QTAFT_TRANSFER_TIME_DEFAULT seconds). */
void qtafsvt_SetTimeLimit(FileService *svc, uint32_t seconds);

/*
** Serve the file-transfer callers that are ready, waiting at most wait_cs
** hundredths for one (or until wake_fd, unless -1, turns readable): every
** caller whose whole request waits goes to a service thread. While callers
** are part-way through their hand-shake the wait lasts at most a second, so
** that their time-outs are kept, and it ends at the next transfer's time
** limit, whose connection is then shut. Returns QTAC_OK when a thread took a
** caller or none was ready in time (or wake_fd woke it); QTAC_UNINIT
** without cache or listener; QTAC_FULL when a ready caller was refused
** (past its console's share, or every slot it may use taken); QTAC_NOMEM or QTAC_ANSWER when one
** could not be handed to a thread.
*/
ConnCacheResult sqtacapa_PollAuxiliaryConnection(AgentContext *ctx, ConnectionCache *cache,
                                                 FileService *svc, uint32_t wait_cs, int wake_fd);

/*
** Set up the file-transfer process's serving: first the partial uploads
** that an earlier file-transfer process left when it was killed during a
** transfer are removed (qtaxfsrp_RemovePartials); then the context's connection
** cache listening on the file-transfer address (FT_CACHE_SLOTS slots, whole
** requests only), admitting consoles only (ipc peers of console_group, NULL
** for none, and consoles by key; conn_cache.h). Returns 0,
** QTAX_ERR_CONNCACHE (308) when the cache cannot be made, or
** QTAX_ERR_OUTQUEUE (310) when the address cannot be listened on.
*/
int qtaftopn_OpenFileTransfer(AgentContext *ctx, const char *spawn_address, const char *console_group);

/*
** Serve GetFile and PutFile until *stop becomes non-zero or the process
** family's stop event is set, then wait up to a minute for the running
** service threads. Between callers the process sleeps until a caller comes
** or the stop event is set (without a stop event it looks at *stop once a
** second). Returns 0.
*/
int qtaftsrv_ServeFileTransfers(AgentContext *ctx, volatile int32_t *stop);

/* Stop listening and close the cache. */
void qtaftcls_CloseFileTransfer(AgentContext *ctx);

#endif /* AGENT_RPC_FILE_TRANSFER_H */
