/*
** Handlers of the job procedures in the communication process: ScheduleJob,
** ModifyJob, ShowSchedule, CancelJob and ReportJob.
**
** Each receives its arguments, does its work on the job queue (job_queue.h)
** and replies with the work's code as the reply's status. Arguments that
** cannot be decoded are answered with the decoding's status, never with 0:
** the caller must not take a job that was not scheduled for one that was.
** ScheduleJob, ModifyJob and CancelJob raise the pipe notice that makes the
** work process reload its job index (the poll sends it after the reply).
**
** Consoles act on their own jobs only (console_owner.h): ScheduleJob takes
** a job only for the calling console as its owner (RPC_DENIED otherwise);
** ModifyJob and CancelJob answer another console's job as one that is not
** there (1); ShowSchedule lists the caller's jobs. ScheduleJob's password
** check is limited (password_limit.h): while the account or the calling
** console is held back it answers SJ_REPLY_HELD_BACK (14) without checking.
** In the communication process the checks of several consoles' schedules
** run side by side (schedule_checks.h): ScheduleJob keeps its call and
** returns RPC_DEFERRED, and the loop answers it once its check has ended.
**
** ReportJob takes a run's outcome from its job process:
**   - the job is read (its code when it cannot be: nothing else happens);
**   - the status is completed from the job (job word, owner, bit 8 when the
**     job has no further run) and its output travels as the job's own
**     output file "out<job id>" whatever path the caller named, so no caller
**     can make the agent move or send another file;
**   - the status is queued for the owner first; the reply tells the
**     outcome (qtaxrjr_ReportJobReply): queued, queued but the output file
**     lost, or nothing queued;
**   - only when it was queued (with or without its output) and it is an
**     outcome (failed or
**     done) is the run marked idle, before the reply goes out. A run whose
**     outcome could not be queued stays marked running, so the work process
**     reports it failed when its process has ended.
**
** Every handler returns the status of its reply's transmission (or
** RPC_DEFERRED); the handlers are declared from the procedure list in
** rpc_table.h.
*/
#ifndef AGENT_RPC_RPC_JOB_HANDLERS_H
#define AGENT_RPC_RPC_JOB_HANDLERS_H

#include "report_queues.h"
#include "report_records.h"
#include "rpc_records.h"
#include "rpc_table.h"

/*
** Reply status of ScheduleJob beyond the job queue's codes (a number the
** queue never answers): password checks of the account, or from the console,
** are held back after repeated failures; nothing was checked.
*/
enum { SJ_REPLY_HELD_BACK = 14 };

/* The reply status of ReportJob for the queueing's result. */
uint32_t qtaxrjr_ReportJobReply(ReportQueueResult queued);

/* Overwrites the password of received ScheduleJob arguments. */
void qtaxsjw_WipeScheduleJob(ScheduleJobArgs *a);

/*
** ScheduleJob's answer: wipes the password, replies status with job_id
** (0 unless status is 0) and releases the arguments; the call stays open
** for its owner to end. Returns the reply's transmission status.
*/
int qtaxsjr_ReplyScheduleJob(AgentContext *ctx, ncrscctx *cc, ncrscall *call, ScheduleJobArgs *a,
                             uint32_t status, uint32_t job_id);

/*
** The work of ReportJob on a received status (left unchanged): completes a
** copy from the job, queues it and marks the run. Returns the reply's status
** as above.
*/
uint32_t qtaxrjw_ReportJobWork(AgentContext *ctx, const JobStatus *received);

#endif /* AGENT_RPC_RPC_JOB_HANDLERS_H */
