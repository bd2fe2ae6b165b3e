/*
** The pipe between the work process and the communication process, and the
** agent's child processes.
**
** The pipe is a connected pair of Unix stream sockets made by the work process
** before each start of the communication process; the child's end reaches it
** as an inherited descriptor named by TOLVEX_IPC_FD. It carries notices made
** of 32-bit little-endian words: one word, or a pair {code, value}. The data
** itself lives in the shared queue files; a notice only says that something
** changed.
**
** The work process starts tolvexf and tolvexc from the directory of its own
** program, hands them its arguments without the queue-key options and passes
** the 8 key bytes through an inherited pipe named by TOLVEX_KEY_FD, so the key
** never appears in a command line or an environment. The agent's own secret
** (the root of the job processes' report keys, caller_auth.h) travels after
** the key in the same pipe. Every child inherits the
** stop event's read end (TOLVEX_STOP_FD).
*/
#ifndef AGENT_PIPE_H
#define AGENT_PIPE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "agent_context.h"

/* Notice words. */
enum {
  SQTAI_PING = 100,
  SQTAI_PONG = 101,
  SQTAI_ADD_JOB = 102,
  SQTAI_ADD_EVENT = 103,
  SQTAI_DELETE_JOB = 104,
  SQTAI_DELETE_EVENT = 105,
  SQTAI_MODIFY_EVENT = 106,
  SQTAI_MODIFY_JOB = 107,
  SQTAI_EVENT_OCC = 108,
  SQTAI_JOB_STAT = 109,
  SQTAI_QUIT = 110,
};

/* Environment variables naming inherited descriptors. */
#define SQTAI_IPC_FD_ENV "TOLVEX_IPC_FD"
#define SQTAI_KEY_FD_ENV "TOLVEX_KEY_FD"
/* Set to 1 for a communication process the running agent starts again. */
#define SQTAI_RESTARTED_ENV "TOLVEX_RESTARTED"

/* Program names of the children, found beside the running program. */
#define SQTAI_COMM_PROGRAM "tolvexc"
#define SQTAI_FILE_PROGRAM "tolvexf"
#define SQTAI_JOB_PROGRAM "tolvexj"

/* Size of the buffer one pipe read fills. */
#define SQTAI_RECEIVE_SIZE 1024

/* How long a killed child gets between SIGTERM and SIGKILL. */
#define SQTAI_KILL_GRACE_MS 5000

/* How long the file-transfer process gets to end by itself once stopped. */
#define SQTAI_FILE_STOP_GRACE_MS 5000

/* How long the communication process waits for the work process id. */
#define SQTAI_OPEN_WAIT_MS 30000

/* A running but silent communication process is tolerated this many times. */
#define SQTAI_TOLERANCE 3

/* Seconds without a PONG after which the communication process is late. */
#define SQTAI_PONG_WINDOW 30

/* ---- The pipe record ---------------------------------------------------- */

/*
** Work process: makes a new pipe (a socket pair) and a zeroed PipeRecord with
** the stop flag clear, and hangs it in ctx->pipe (replacing nothing: a
** previous record must have been closed). The child's end is kept in peer_fd
** until the communication process is started. Returns 0, or -1 when the pipe
** or the record cannot be made.
*/
int sqtaicrp_CreatePipe(AgentContext *ctx);

/*
** Communication process: takes the pipe end named by TOLVEX_IPC_FD into a new
** PipeRecord hung in ctx->pipe, with the stop flag clear. Returns 0, or -1
** when the variable is absent or names no socket.
*/
int sqtaiopp_OpenPipe(AgentContext *ctx);

/* Work side: current end = the pipe; PING and PONG times and the stop flag 0;
** the tolerance counter full. */
void sqtaiisv_InitServerPipeRecord(AgentContext *ctx);

/* Communication side: current end = the pipe; notification id and stop flag 0. */
void sqtaiicl_InitClientPipeRecord(AgentContext *ctx);

/* Closes the pipe's ends and frees the record; ctx->pipe becomes NULL. */
void sqtaiclp_ClosePipe(AgentContext *ctx);

/*
** Work process: stores its own id as work process id and sends it to the
** communication process as one word. Returns 0, or -1 when it cannot be sent
** (the child has already gone).
*/
int sqtaiacc_AcceptComm(AgentContext *ctx);

/*
** Communication process: reads the work process id, waiting up to
** timeout_ms. Returns 0 with ctx->pipe->work_pid set, or -1 when nothing (or
** not a whole word) arrived in time.
*/
int sqtairwp_ReadWorkPid(AgentContext *ctx, int timeout_ms);

/* Mode 1: non-blocking; 0: blocking. Returns 0 or -1. */
int sqtaiphs_SetPipeMode(AgentContext *ctx, int mode);

/*
** Sends len bytes. A short write (a full pipe) is followed, one second later,
** by a write of the remainder only, at most 10 attempts in all. Returns len,
** or -1 when an attempt fails outright or the bytes could not all be written.
*/
int sqtaisnd_Send(AgentContext *ctx, const void *buf, size_t len);

/* Sends one word. Returns 4 or -1. */
int sqtaiswd_SendWord(AgentContext *ctx, uint32_t word);

/* Sends the pair {code, value} as one 8-byte write. Returns 8 or -1. */
int sqtaisnv_SendCodeValue(AgentContext *ctx, uint32_t code, uint32_t value);

/*
** Reads what is waiting, up to size bytes including an incomplete notice kept
** from the previous read, which comes first in buf. Returns the number of
** bytes in buf (at least 1), or -1 when nothing new could be read (no data in
** non-blocking mode, end-of-file, a failed read); end-of-file also sets
** peer_closed.
*/
int sqtaircv_Receive(AgentContext *ctx, void *buf, size_t size);

/*
** Work side: acts on the notices in buf. PONG records the time; ADD_JOB,
** DELETE_JOB and MODIFY_JOB reload the job index (when the job queue is open)
** and skip their value; ADD_EVENT and DELETE_EVENT take the registration id; QUIT returns 110 at once; any other
** word returns -1 and drops the rest. An incomplete notice at the end is kept
** for the next read. Returns 0, 110 or -1.
*/
int sqtaiwpm_WorkProcessMessage(AgentContext *ctx, const void *buf, size_t len);

/*
** Communication side: PING is answered with PONG at once (a failed send
** returns -1); EVENT_OCC and JOB_STAT are traced and their value skipped; any
** other word returns -1 and drops the rest. An incomplete notice at the end is
** kept for the next read. Returns 0 or -1.
*/
int sqtaicpm_CommProcessMessage(AgentContext *ctx, const void *buf, size_t len);

/* Work process: records the PING time and sends PING. Returns 0 or -1. */
int sqtaipng_PingComm(AgentContext *ctx);

/* Seconds since 1970 from the standard clock, or from the test clock. */
int64_t sqtaitim_Now(void);
void sqtaitim_SetClock(int64_t (*clock)(void));

/* True once the stop watcher has set the stop flag. */
int sqtaistp_StopRequested(const PipeRecord *pipe);
void sqtaistp_SetStopFlag(PipeRecord *pipe);
/*
** Waits until the stop flag is set. The stop watcher sets it after its last
** trace line, so a process that waits here before it stops its trace never
** stops it under the watcher's feet.
*/
void sqtaiwsf_WaitStopFlag(PipeRecord *pipe);

/* ---- Key hand-over ------------------------------------------------------ */

/*
** Makes a pipe holding the 8 key bytes with its write end closed; *read_fd
** (close-on-exec) is for a child to inherit. Returns 0 or -1.
*/
int sqtaikey_PassKey(const unsigned char key[8], int *read_fd);

/* The same with the agent's 32-byte secret after the key (none: the key alone). */
int sqtaikey_PassKeys(const unsigned char key[8], const unsigned char *secret, int *read_fd);

/*
** The key a parent passed through TOLVEX_KEY_FD, read once per process (the
** descriptor is closed and the variable removed on the first call). Returns 1
** with key filled, 0 when none was passed, -1 when one was announced but could
** not be read whole.
*/
int sqtaikey_InheritedKey(unsigned char key[8]);

/* The agent secret that came with the inherited key: 1 with secret filled, else 0. */
int sqtaikey_InheritedSecret(unsigned char secret[32]);

/* ---- Child processes ---------------------------------------------------- */

/*
** The argument vector of a child: the program of that name in the directory
** of the running program, then the work process's arguments argv[1..] without
** the queue-key options. Returns 0, or -1 when the program directory cannot
** be read.
*/
int sqtaimcl_MakeChildCommandLine(int argc, char **argv, const char *child_program,
                                  std::vector<std::string> *out);

/*
** Work process: starts the communication process with the pipe's child end,
** the stop event and the queue key; the parent's copy of the child end is
** closed. Returns the child's id, or -1 with errno set (the record's id then
** 0).
*/
pid_t sqtaispc_SpawnComm(AgentContext *ctx);

/* Work process: starts the file-transfer process. Returns its id, or -1 with errno set. */
pid_t sqtaispf_SpawnFileProcess(AgentContext *ctx);

/*
** Ends a child: SIGTERM, a grace of SQTAI_KILL_GRACE_MS, then SIGKILL; waits
** for it and forgets it. A pid of 0 or less is never signalled. Returns 0, or
** -1 when pid was not acted on.
*/
int sqtaikpr_KillProcess(pid_t pid);

/*
** Work process: restarts the communication process. A child that still runs
** (no end-of-file on the pipe) is pinged again while the tolerance counter
** lasts; otherwise it is killed, a new pipe is made and a new child started
** and told the work process id. Returns 0, or 1 when the new child cannot be
** started or reached.
*/
int sqtairsc_ReStartComm(AgentContext *ctx);

/*
** Work process: when tolvex.spawnaddress is configured and the file-transfer
** process has ended, starts it again. Returns 0 or -1 when the restart failed.
*/
int sqtaiwfp_WatchFileProcess(AgentContext *ctx);

/* Sets the spawn flag (-1) when tolvex.spawnaddress has a value, else 0. Returns 0. */
int sqtaitsa_TestSpawnAddress(AgentContext *ctx);

/*
** Starts the stop watcher thread of the communication or file-transfer
** process over ctx->pipe->stop_event. When the event is set it sets the stop
** flag; in the file-transfer process (work process id 0) it then ends the
** whole process with exit code 0 unless the process has ended by itself
** within SQTAI_FILE_STOP_GRACE_MS. Returns 0 or -1.
*/
int sqtaists_StartStopWatcher(AgentContext *ctx);

/* Waits for the stop watcher thread to end (no-op when none was started). */
void sqtaijsw_JoinStopWatcher(void);

/*
** Lists a directory: the names of all entries, "." and ".." included, each in
** a 255-byte slot of one block, with a list of pointers into it; the caller
** frees *names and *block. Names that do not fit a slot are left out.
** Returns 0; 2 when the directory does not exist, 1 for an invalid name, 3 for
** another failure, 4 when memory is short.
*/
int sqtaidir_ListDirectory(const char *dir, int *count, char ***names, char **block);

/*
** Starts program in the background with the argc arguments of argv (the
** program's own name not among them), without a shell; the process is reaped
** when it ends. Returns 0, or the errno value of a failed start (ENOENT for a
** missing program).
*/
int sqtasys_StartBackground(const char *program, int argc, char **argv);

#endif /* AGENT_PIPE_H */
