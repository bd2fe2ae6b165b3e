/*
** The agent's own services of the job queue: account checks and job
** processes through the job launch, statuses through the outgoing report
** queues (announced to the communication process). The start-up hands them
** to the job queue.
*/
#include <unistd.h>

#include <vector>

#include "agent_startup.h"
#include "agent_pipe.h"
#include "job_launch.h"
#include "job_params.h"
#include "job_queue.h"
#include "report_queues.h"

namespace {

/* A text of a record, or the empty text for an absent one. */
const char *text_of(const char *s) { return s ? s : ""; }

/* The run's parameters as the job launch takes them. */
void run_params(uint32_t job_id, uint32_t scheduled, const JobArguments *a, const char *output,
                const char *language, const EventOccurrence *occ, JobRunParams *p) {
  p->job_id = job_id;
  p->scheduled_time = scheduled;
  p->script_kind = a->script && a->script->kind == JOBP_SCRIPT_INLINE ? JOBP_SCRIPT_INLINE : JOBP_SCRIPT_FILE;
  p->script = a->script ? text_of(a->script->text) : "";
  for (int i = 0; i < a->input_count; i++)
    p->inputs.push_back({JOBP_SCRIPT_FILE, text_of(a->inputs[i].text)});
  p->object = text_of(a->object);
  p->account = a->account ? text_of(a->account->user) : "";
  p->schedule = text_of(a->schedule);
  p->argc = a->argc;
  p->args = text_of(a->args);
  p->owner = text_of(a->owner.name);
  p->owner_word = a->owner.word;
  p->disabled = a->disabled;
  p->held = a->held;
  p->flags = a->flags;
  p->output_limit = a->output_limit;
  p->output_path = text_of(output);
  p->language = text_of(language);
  p->has_occurrence = occ != nullptr;
  if (!occ) return;
  JobParamOccurrence &o = p->occurrence;
  o.event_name = text_of(occ->event_name);
  o.registration_id = occ->registration_id;
  o.object = text_of(occ->object);
  o.year = occ->time.year;
  o.month = occ->time.month;
  o.day = occ->time.day;
  o.hour = occ->time.hour;
  o.minute = occ->time.minute;
  o.second = occ->time.second;
  o.severity = occ->severity;
  o.owner = text_of(occ->owner.name);
  o.owner_word = occ->owner.word;
  o.message = text_of(occ->message);
  o.argc = occ->argc;
  o.args = text_of(occ->args);
  o.result_count = occ->result_count;
  o.results = text_of(occ->results);
}

int32_t start_job(AgentContext *ctx, uint32_t job_id, uint32_t scheduled, const JobArguments *args,
                  const char *output, const char *language, const EventOccurrence *occ,
                  uint32_t *handle) {
  JobRunParams p;
  run_params(job_id, scheduled, args, output, language, occ, &p);
  int32_t h = -1;
  pid_t pid = sqtatexe(ctx, p, &h);
  if (pid <= 0) return 0;
  *handle = static_cast<uint32_t>(h);
  return static_cast<int32_t>(pid);
}

int delete_param_file(AgentContext *ctx, uint32_t pid) {
  return qtawjd_DeleteJobParamFile(ctx, static_cast<pid_t>(pid));
}

int exit_state(AgentContext *, uint32_t handle, int *state) {
  return qtawjx_JobExitState(static_cast<int32_t>(handle), state);
}

int kill_job(AgentContext *, uint32_t handle) {
  return qtawjk_KillJob(static_cast<int32_t>(handle));
}

int kill_process(AgentContext *, uint32_t pid) {
  return qtawkjp_KillJobByPid(static_cast<pid_t>(pid), SQTATE_KILL_GRACE_MS);
}

/*
** Ends a cancelled job's run: the process the work process started (this
** process when it is the work process, else the pipe's work process).
*/
int cancel_process(AgentContext *ctx, uint32_t pid) {
  pid_t work = ctx && ctx->pipe && ctx->pipe->work_pid > 0 ? static_cast<pid_t>(ctx->pipe->work_pid) : getpid();
  return qtawcjp_CancelJobProcess(static_cast<pid_t>(pid), work, SQTATE_KILL_GRACE_MS);
}

/* The job ids of the statuses queued in the open status batch, announced at its commit. */
thread_local std::vector<uint32_t> batch_announce;
thread_local bool batch_open = false;

/* Tells the communication process that a status of job_id is queued. */
void announce_status(AgentContext *ctx, uint32_t job_id) {
  const PipeRecord *p = ctx->pipe;
  if (p && !p->quiet && p->comm_pid > 0 && !p->peer_closed)
    sqtaisnv_SendCodeValue(ctx, SQTAI_JOB_STAT, job_id);
}

/*
** Queues a status for its owner: 0 when it is queued (also with its output
** file lost, which the delivery reports), QTAJQ_EQUEUE when nothing was. In
** the work process a queued status is also announced to the communication
** process (JOB_STAT with the job id), which delivers it at once instead of at
** its next pass (inside a batch of statuses, once the batch is committed).
*/
int queue_job_status(AgentContext *ctx, const JobStatus *status, uint32_t user_id,
                     uint32_t output_limit) {
  ReportQueueResult rc = qtaesqjs_QueueJobStatus(ctx, status, user_id, output_limit);
  if (rc != QTAES_OK && rc != QTAES_ELOST) return QTAJQ_EQUEUE;
  if (batch_open) batch_announce.push_back(status->job_id);
  else announce_status(ctx, status->job_id);
  return QTAJQ_OK;
}

/*
** Begins (op 1), commits (0) or discards (-1) a batch of statuses; the
** statuses of a committed batch are announced after its commit, so the
** communication process never waits for a queue the batch holds.
*/
int status_batch(AgentContext *ctx, int op) {
  if (op == 1) {
    if (qtaesbsb_BeginStatusBatch(ctx) != QTAES_OK) return QTAJQ_EQUEUE;
    batch_open = true;
    batch_announce.clear();
    return QTAJQ_OK;
  }
  batch_open = false;
  ReportQueueResult rc = qtaesesb_EndStatusBatch(ctx, op == 0);
  std::vector<uint32_t> ids;
  ids.swap(batch_announce);
  if (op != 0) return QTAJQ_OK;
  /* A queue whose batch failed announces nothing new; an announcement of a
  ** status that is not there only makes the courier look. */
  for (uint32_t id : ids) announce_status(ctx, id);
  return rc == QTAES_OK ? QTAJQ_OK : QTAJQ_EQUEUE;
}

std::string start_failure(AgentContext *) { return qtawjsf_StartFailure(); }

std::string exit_failure(AgentContext *, uint32_t handle) {
  return qtawjxf_ExitFailure(static_cast<int32_t>(handle));
}

void start_pass(AgentContext *ctx, int begin) {
  if (begin) qtawbsp_BeginStartPass(ctx);
  else qtawesp_EndStartPass(ctx);
}

int finish_start(AgentContext *ctx, uint32_t handle, std::string *why) {
  return qtawfs_FinishStart(ctx, static_cast<int32_t>(handle), why);
}

}  // namespace

extern const JobQueueServices qtajqags_AgentServices = {
    .check_account = qtawchk_CheckAccount,
    .start_job = start_job,
    .delete_param_file = delete_param_file,
    .exit_state = exit_state,
    .kill_job = kill_job,
    .kill_process = kill_process,
    .queue_job_status = queue_job_status,
    .cancel_process = cancel_process,
    .start_failure = start_failure,
    .exit_failure = exit_failure,
    .start_pass = start_pass,
    .finish_start = finish_start,
    .status_batch = status_batch,
};
