/*
** The job queue: every job of the agent, one JobRecord per entry of the
** persistent queue "job" in the agent directory, shared by the communication
** process (which adds, changes, lists and cancels jobs for consoles) and the
** work process (which starts due jobs, reaps ended job processes and repairs
** jobs left running by an earlier life). Each process keeps its own index of
** the queue: the entries' links and tags, in queue order.
**
** An entry's sequence id is the job id; its tag is the job's next run time in
** job seconds (wall-clock seconds of the local calendar since 1970), or
** QTAJQ_NO_RUN (no further run) or QTAJQ_DISABLED (disabled or held). Tags
** compare as unsigned numbers, so neither of these is ever due.
**
** Job files in the agent directory: "tcl<id>" (a saved inline script),
** "inp<id>_<n>.inp" (saved inline inputs), "out<id>" (the run's output), and
** while a job is being scheduled "temp" and "temp1".."temp5".
**
** The operations return 0 or one of the QTAJQ_ codes.
*/
#ifndef AGENT_JOBS_JOB_QUEUE_H
#define AGENT_JOBS_JOB_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "ksdt.h"
#include <functional>

#include "queue.h"
#include "rpc_records.h"

struct AgentContext;

/* Result codes of the job operations. */
enum JobQueueResult : int {
  QTAJQ_OK = 0,
  QTAJQ_EQUEUE = 1,      /* a queue operation failed, or the job was not found */
  QTAJQ_EPATH = 2,       /* a path could not be built or a file could not be written */
  QTAJQ_ENOMEM = 3,
  QTAJQ_ENOFILE = 7,     /* a library script or named input is not accessible (or not a plain name) */
  QTAJQ_EEMPTY = 8,      /* empty script text or empty owner */
  QTAJQ_ETOOLONG = 9,    /* a text too long for its field */
  QTAJQ_ESCHEDULE = 10,  /* the schedule cannot be parsed, or a new job has no run at all */
  QTAJQ_EINPUTS = 11,    /* more than five inputs */
  QTAJQ_EOWNER = 12,     /* the owner is not a known user */
  QTAJQ_ERUNNING = 13,   /* the job is running and interrupting it was not asked for */
  QTAJQ_EACCOUNT = 15,   /* the operating-system account was refused */
  QTAJQ_ESTART = 16,     /* the job process could not be started */
  QTAJQ_ENOSPACE = 17,   /* the agent directory's file system has less free space than its reserve */
  QTAJQ_EREPORTED = 18   /* the run is not going: its final status was queued already */
};

/*
** The free space the agent directory's file system keeps for the queues, in
** kilobytes: below it no job is scheduled or started, so statuses and reports
** can still be written. 0 turns the check off.
*/
#define QTAJQ_RESERVE_PARAM "tolvex.job_space_reserve"
#define QTAJQ_RESERVE_DEFAULT_KB 32768L

/* The lock file of the job records in the agent directory (job_queue_internal.h). */
#define QTAJQ_LOCK_FILE "job.lck"

/* Tags that are not times. */
#define QTAJQ_NO_RUN 0xFFFFFFFFu
#define QTAJQ_DISABLED 0xFFFFFFFEu

/* Size of a stored JobRecord and the queue's limits. */
#define QTAJQ_RECORD_SIZE 2016
#define QTAJQ_MAX_ENTRIES 100
#define QTAJQ_MAX_INPUTS 5

/* Script and input kinds of a JobRecord. */
enum { QTAJQ_KIND_FILE = 1, QTAJQ_KIND_INLINE = 2 };

/* Run states. */
enum { QTAJQ_NEVER_RUN = 0, QTAJQ_RUNNING = 1, QTAJQ_IDLE = 2 };

/* Job flags. */
enum {
  QTAJQ_FLAG_REPORT_START = 4,  /* queue status 4 (started) at every run start */
  QTAJQ_FLAG_QUIET_DONE = 0x10  /* the job process does not report a successful run */
};

/* Status bits queued for the owner. */
enum { QTAJQ_ST_FAILED = 1, QTAJQ_ST_DONE = 2, QTAJQ_ST_STARTED = 4, QTAJQ_ST_EXPIRED = 8 };

/* States of an ended job process. */
enum { QTAJQ_PROC_COMPLETED = 2, QTAJQ_PROC_FAILED = 3 };

/*
** One job, as its 2016-byte stored record holds it. Texts are NUL-terminated.
** The operating-system password is never stored: its field stays empty (the
** account is checked when the job is scheduled; the work process runs jobs
** without it).
*/
struct JobRecord {
  uint8_t script_kind;
  char script_name[81];
  uint16_t input_count;
  uint8_t input_kinds[QTAJQ_MAX_INPUTS];
  char input_names[QTAJQ_MAX_INPUTS][80];
  char object[80];
  char user[30];
  char password[30];
  char schedule[259];
  uint32_t argc;
  char args[1024];
  char owner[32];
  uint32_t owner_word;
  uint16_t disabled;
  uint16_t held;
  uint32_t flags;
  uint32_t output_limit;
  uint32_t pid;         /* the running job process, 0 when none */
  uint32_t handle;      /* the work process's handle of it, 0xFFFFFFFF when none */
  uint32_t run_state;
  uint32_t owner_id;
  uint32_t job_word;
  char output_name[30];
  uint8_t one_shot;     /* the schedule repeats ONCE or immediately */
  uint8_t tag_fold;     /* 1: the tag is the second occurrence of its local time */
};

/* Stored form of a JobRecord: QTAJQ_RECORD_SIZE bytes, little-endian. */
void qtajqenc_EncodeJob(const JobRecord *rec, unsigned char *out);
/* Returns 0, or QUEUE_EDAMAGED when len is short. Texts are cut to their fields. */
int qtajqdec_DecodeJob(const unsigned char *data, size_t len, JobRecord *rec);

/* The per-process state, hung from the AgentContext. */
struct JobQueueState {
  QueueHandle *queue;
  std::vector<QueueListItem> index;  /* {link, tag} of every entry, in queue order */
};

/* What qtajqgda_GetData gives the ReportJob handler. */
struct JobOwnerData {
  std::string owner;
  uint32_t owner_word;
  uint16_t held;
  uint32_t output_limit;
  uint32_t owner_id;
  uint32_t job_word;
  int no_next_run;  /* the job's tag is QTAJQ_NO_RUN */
};

/*
** The operations of other modules that the job queue calls, handed over by
** the process with qtajqsrv_SetServices: the agent's start-up hands over its
** own (the job launch and the outgoing report queues), tests hand over
** others. Until then, or after NULL, the table is empty. A missing entry
** makes its step fail: no account is accepted, no job starts, no status is
** queued.
**   check_account: 0 when the account exists and the password is accepted.
**   start_job: starts a job process; returns its pid (> 0) with *handle, or 0.
**   delete_param_file: removes network/agent/jparam/<pid>.
**   exit_state: -1 while the process runs; 1 with *state 2 (completed) or
**     3 (failed) once it has ended.
**   kill_job: ends a job process of this process (work process) by handle.
**   kill_process: ends a job process left by an earlier life of the agent
**     (by pid; only one that runs the job program).
**   cancel_process: ends the run of a cancelled job by its recorded pid, at
**     whatever stage its process is, with every process it started; 0 once
**     it has ended, -1 while it still runs.
**   queue_job_status: queues a status for a user with an output limit.
**   start_failure: why the last start_job of this process gave 0, as a
**     sentence for the run's error text ("" when it cannot tell).
**   exit_failure: how the job process of handle ended when it ended without
**     its report, as a sentence for the run's error text ("" when unknown).
*/
struct JobQueueServices {
  int (*check_account)(AgentContext *ctx, const char *user, const char *password);
  int32_t (*start_job)(AgentContext *ctx, uint32_t job_id, uint32_t scheduled,
                       const JobArguments *args, const char *output_path, const char *language,
                       const EventOccurrence *occurrence, uint32_t *handle);
  int (*delete_param_file)(AgentContext *ctx, uint32_t pid);
  int (*exit_state)(AgentContext *ctx, uint32_t handle, int *state);
  int (*kill_job)(AgentContext *ctx, uint32_t handle);
  int (*kill_process)(AgentContext *ctx, uint32_t pid);
  int (*queue_job_status)(AgentContext *ctx, const JobStatus *status, uint32_t user_id,
                          uint32_t output_limit);
  int (*cancel_process)(AgentContext *ctx, uint32_t pid);
  std::string (*start_failure)(AgentContext *ctx);
  std::string (*exit_failure)(AgentContext *ctx, uint32_t handle);
  /* Brackets the starts of one execute cycle (begin 1, then 0): what the
  ** starts share (loaded modules, account look-ups) is kept in between. */
  void (*start_pass)(AgentContext *ctx, int begin);
  /* Within a pass start_job may only begin a start (its pid and handle
  ** given at once): this ends the start of handle. Returns 0 when its
  ** process runs, else nonzero with *why set (nothing of it runs). NULL:
  ** every start is whole. */
  int (*finish_start)(AgentContext *ctx, uint32_t handle, std::string *why);
  /* Brackets statuses queued together (op 1 begins; 0 commits, -1
  ** discards): queue_job_status between them adds to one commit per
  ** owner's queue, and what announces a queued status waits for the commit.
  ** Begin and commit return 0, else nonzero (at a commit: not every status
  ** was queued). NULL: every status is queued on its own. */
  int (*status_batch)(AgentContext *ctx, int op);
};
void qtajqsrv_SetServices(const JobQueueServices *services);

/* Opening and closing. */
int qtajqini_InitJQ(AgentContext *ctx);
int qtajqirp_InitAndRepairJQ(AgentContext *ctx);
int qtajqcls_CloseJQ(AgentContext *ctx);
int qtajqrix_ReloadIndex(AgentContext *ctx);

/* The work process's cycle and stop. */
int qtajqexe_ExecuteJQ(AgentContext *ctx);
int qtajqka_KillAll(AgentContext *ctx);

/* The console's operations (communication process). */
int qtajqsjb_ScheduleJob(AgentContext *ctx, const JobArguments *args, uint32_t *job_id);

/*
** The two steps of qtajqsjb_ScheduleJob, for a caller that checks the
** account apart from the queue (on another thread, while the queue's
** thread goes on): the services' check_account of the job's account and
** password (0 accepted, else QTAJQ_EACCOUNT; touches nothing of the
** queue, so it may run on any thread where check_account may), and the
** rest of the schedule for a job whose account was accepted.
*/
int qtajqcka_CheckAccount(AgentContext *ctx, const JobArguments *args);
int qtajqsac_ScheduleAcceptedJob(AgentContext *ctx, const JobArguments *args, uint32_t *job_id);
int qtajqmjb_ModifyJob(AgentContext *ctx, uint32_t job_id, const char *schedule, uint16_t disabled);
int qtajqsho_ShowSchedule(AgentContext *ctx, uint32_t *count, std::vector<uint32_t> *job_ids);
/*
** Removes a job. A running job is refused (QTAJQ_ERUNNING) unless interrupt
** is set: its run is then ended, at whatever stage its process is, and given
** its one final status, failed with the job's removal (1 | 8), the error text
** "cancelled by console " and the name console (the caller's). A run that
** cannot be ended is QTAJQ_ERUNNING and the job stays.
*/
int qtajqcjb_CancelJob(AgentContext *ctx, uint16_t interrupt, uint32_t job_id, const char *console);
int qtajqgda_GetData(AgentContext *ctx, uint32_t job_id, JobOwnerData *out);

/*
** 1 when the agent directory's file system has at least the reserve free
** (QTAJQ_RESERVE_PARAM) for an unprivileged writer, else 0; a file system
** that cannot be asked counts as having room (the writes then fail on
** their own). The reserve is traced when the answer is 0.
*/
int qtajqspc_SpaceForJobs(AgentContext *ctx);

/*
** Where the free space comes from: statvfs of the directory by default;
** tests hand over another source (NULL restores the default). The source
** gives 0 with *free_kb set, or -1 when it cannot tell.
*/
typedef int (*JobFreeSpaceSource)(const char *dir, unsigned long long *free_kb);
void qtajqsfs_SetFreeSpaceSource(JobFreeSpaceSource source);

/* Sets a job's run state to idle (its job process has reported). Returns 0 or 1. */
int qtajqmid_MarkIdle(AgentContext *ctx, uint32_t job_id);

/*
** Ends the run of job job_id with its final status: under the job records'
** lock, while the run is still marked running, calls queue (which queues
** the status and says whether it did) and, when it did, marks the run idle.
** The work process reports a run whose process ended unreported under the
** same lock, so a run gets exactly one final status. Returns 0 (queue's
** outcome is its own), QTAJQ_EREPORTED when the run is not going (queue is
** not called), or QTAJQ_EQUEUE when the lock or the record cannot be had.
*/
int qtajqfr_FinishRun(AgentContext *ctx, uint32_t job_id, const std::function<bool()> &queue);

/* Removes the job of an index entry: dequeues it and deletes its saved inline files. */
int qtajqrmj_RemoveJob(AgentContext *ctx, const QueueListItem *entry);

/*
** The next run time of a job: from a previous run time (or 0 for none) to
** *next, a time, QTAJQ_NO_RUN or QTAJQ_DISABLED. Sets the record's one-shot
** byte, and its tag fold to the fold of *next. The previous run is from with
** the record's tag fold. Returns 0 or QTAJQ_ESCHEDULE.
*/
int qtajqgn_GetNextTime(AgentContext *ctx, JobRecord *rec, uint32_t from, uint32_t *next);

/*
** 1 when a job whose record is rec and whose tag is tag is due at the job
** time now: its tag's second has begun (the tag is at or below now), and a
** tag that is the second occurrence of its local time (the repeated hour
** when clocks go back) has begun as an instant too. Else 0.
*/
int qtajqdue_IsDue(const JobRecord *rec, uint32_t tag, uint32_t now);

/* The current job time. */
uint32_t qtajqnow_CurrentTime(AgentContext *ctx);

/* Job times and date records. Returns 0, or -1 for a date outside the range of job times. */
int qtajqt2d_TimeToDate(uint32_t t, KsDate *out);
int qtajqd2t_DateToTime(const KsDate *d, uint32_t *out);

/* Starts one run of a job (the pid and handle go into rec, not into the queue). */
int qtajqtcl_TCL(AgentContext *ctx, uint32_t job_id, uint32_t scheduled, JobRecord *rec,
                 const EventOccurrence *occurrence);

/* Queues a status for the job's owner, with error_text when it is not empty;
** with QTAJQ_ST_EXPIRED the job is removed as well. */
int qtajqrpt_ReportStatus(AgentContext *ctx, uint32_t status, const JobRecord *rec,
                          const QueueListItem *entry, const std::string &error_text = std::string());

/* Starts a fixit run of a job for an event occurrence (work process). */
int qtajqfix_Fixup(AgentContext *ctx, uint32_t job_id, uint32_t registration_id,
                   const EventOccurrence *occurrence);

/*
** Saves a job's script or input: a file (kind 1) is checked for access and its
** name kept; inline text is written to the temporary file temp_name of the
** agent directory, whose name goes into the field (size bytes).
*/
int qtajqcs_CopyScript(AgentContext *ctx, const ScriptDescriptor *script, int main_script,
                       const char *temp_name, char *field, size_t size);

/* Renames a saved inline file to its job name ("tcl<id>" or "inp<id>_<n>.inp") in the field. */
int qtajqmvf_MoveFile(AgentContext *ctx, int kind, char *field, size_t size, int main_script,
                      uint32_t job_id, int input);

#endif /* AGENT_JOBS_JOB_QUEUE_H */
