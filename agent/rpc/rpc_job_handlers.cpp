/*
** Handlers of the job procedures (see rpc_job_handlers.h).
*/
#include "rpc_job_handlers.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent_trace.h"
#include "console_owner.h"
#include "password_limit.h"
#include "script_paths.h"
#include "job_queue.h"
#include "report_queues.h"
#include "rpc_codecs.h"
#include "rpc_table.h"
#include "schedule_checks.h"

namespace {

/* Overwrites a received password before the call's memory is released. */
void wipe(char *secret) {
  if (secret) explicit_bzero(secret, std::strlen(secret));
}

/* The arguments of a job as the queue can take them; 0 or the code that refuses them. */
uint32_t check_shape(const JobArguments *job) {
  if (!job || !job->script) return QTAJQ_EEMPTY;
  /* A count of inputs without the inputs themselves is a malformed call. */
  if (job->input_count > QTAJQ_MAX_INPUTS) return QTAJQ_EINPUTS;
  if (job->input_count && !job->inputs) return QTAJQ_EEMPTY;
  return 0;
}

/* 0 when the calling console may schedule the job under its owner name, else RPC_DENIED. */
uint32_t check_owner(AgentContext *ctx, const JobArguments *job) {
  const RpcCaller *caller = qtaxcur_CurrentCaller();
  const char *owner = job->owner.name;
  if (owner && *owner && !qtaxiso_IsOwner(caller, owner)) {
    qtaxtrc_Trace(ctx, "qtaxhsj_ScheduleJob", 2, "%s may not schedule a job for %s\n",
                  qtaxcon_CallerOwner(caller), owner);
    return RPC_DENIED;
  }
  return 0;
}

/*
** Schedules a job for the calling console on this thread, the account's
** password checked only while neither the account nor the caller is held
** back after failed checks (the way without a pool of checks).
*/
uint32_t schedule_for_caller(AgentContext *ctx, const JobArguments *job, uint32_t *job_id) {
  static const char kFunc[] = "qtaxhsj_ScheduleJob";
  const char *account = job->account && job->account->user ? job->account->user : "";
  const char *who = qtaxcon_CallerOwner(qtaxcur_CurrentCaller());
  PasswordLimiter *lim = qtapwpl_ProcessLimiter(ctx);
  uint32_t wait = 0;
  if (qtapwbg_Begin(lim, account, who, qtapwnow_Now(), &wait) != PasswordCheckStart::kBegun) {
    /* Busy only with checks under way elsewhere in this process: none run beside this way. */
    qtaxtrc_Trace(ctx, kFunc, 2, "password checks for %s from %s held back for %u s\n", account, who,
                  unsigned(wait));
    return SJ_REPLY_HELD_BACK;
  }
  int rc = qtajqsjb_ScheduleJob(ctx, job, job_id);
  qtapwen_End(lim, account, who, rc == 0 || rc == QTAJQ_EACCOUNT ? int(rc == 0) : -1,
              qtapwnow_Now());
  return uint32_t(rc);
}

/* Refuses a job that is not the caller's as the queue refuses a job that is not there. */
uint32_t unless_owned(AgentContext *ctx, uint32_t job_id) {
  return qtaxojb_OwnsJob(ctx, qtaxcur_CurrentCaller(), job_id) ? 0u : uint32_t(QTAJQ_EQUEUE);
}

}  // namespace

/*
** ScheduleJob: add a job; the reply carries its id. The password is checked,
** never kept. With a pool of checks running the call is kept while its
** check runs (schedule_checks.h) and the handler returns RPC_DEFERRED.
*/
int qtaxhsj_ScheduleJob(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  static const char kFunc[] = "qtaxhsj_ScheduleJob";
  ScheduleJobArgs a{};
  uint32_t status = 0, job_id = 0;
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmsja_MarshalScheduleJobArgs, &a);
  if (rc) {
    status = uint32_t(rc);
    qtaxtrc_Trace(ctx, kFunc, 2, "failed to receive the arguments, status %d\n", rc);
  } else {
    status = check_shape(a.job);
    if (status == 0) status = check_owner(ctx, a.job);
    if (status == 0 && qtaxsco_ScheduleChecksOn())
      return qtaxscq_QueueScheduleCheck(ctx, cc, call, a, qtaxcur_CurrentCaller(),
                                        qtaxcuc_CurrentConnection());
    if (status == 0) status = schedule_for_caller(ctx, a.job, &job_id);
  }
  return qtaxsjr_ReplyScheduleJob(ctx, cc, call, &a, status, job_id);
}

void qtaxsjw_WipeScheduleJob(ScheduleJobArgs *a) {
  if (a->job && a->job->account) wipe(a->job->account->password);
}

int qtaxsjr_ReplyScheduleJob(AgentContext *ctx, ncrscctx *cc, ncrscall *call, ScheduleJobArgs *a,
                             uint32_t status, uint32_t job_id) {
  qtaxsjw_WipeScheduleJob(a);
  qtaxtrc_Trace(ctx, "qtaxhsj_ScheduleJob", 4, "status %u, job %u\n", unsigned(status),
                unsigned(job_id));
  ScheduleJobReply r{status, status == 0 ? job_id : 0};
  int sent = qtaxhrp_Reply(cc, call, qtaxmsjr_MarshalScheduleJobReply, &r);
  ncrsget<NCRS_RELEASE>()(call, qtaxmsja_MarshalScheduleJobArgs, a);
  return sent;
}

/* ModifyJob: a new schedule and disabled word for a job. */
int qtaxhmj_ModifyJob(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  static const char kFunc[] = "qtaxhmj_ModifyJob";
  ModifyJobArgs a{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmmja_MarshalModifyJobArgs, &a);
  uint32_t status = rc ? uint32_t(rc) : unless_owned(ctx, a.job_id);
  if (rc == 0 && status == 0) status = uint32_t(qtajqmjb_ModifyJob(ctx, a.job_id, a.schedule, a.disabled));
  qtaxtrc_Trace(ctx, kFunc, rc ? 2 : 4, "job %u: status %u\n", unsigned(a.job_id), unsigned(status));
  int sent = qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &status);
  ncrsget<NCRS_RELEASE>()(call, qtaxmmja_MarshalModifyJobArgs, &a);
  return sent;
}

/* ShowSchedule: the ids of the calling console's jobs, in queue order. */
int qtaxhss_ShowSchedule(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  std::vector<uint32_t> ids;
  uint32_t count = 0;
  ShowScheduleReply r{};
  r.status = uint32_t(qtajqsho_ShowSchedule(ctx, &count, &ids));
  if (r.status == 0) {
    const RpcCaller *caller = qtaxcur_CurrentCaller();
    std::vector<uint32_t> own;
    for (uint32_t id : ids)
      if (qtaxojb_OwnsJob(ctx, caller, id)) own.push_back(id);
    ids.swap(own);
    count = uint32_t(ids.size());
  }
  r.count = r.status == 0 ? count : 0;
  r.job_ids = r.count ? ids.data() : nullptr;
  return qtaxhrp_Reply(cc, call, qtaxmssr_MarshalShowScheduleReply, &r);
}

/* CancelJob: remove a job, stopping its run first when asked to. */
int qtaxhcj_CancelJob(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  static const char kFunc[] = "qtaxhcj_CancelJob";
  CancelJobArgs a{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmcja_MarshalCancelJobArgs, &a);
  uint32_t status = rc ? uint32_t(rc) : unless_owned(ctx, a.job_id);
  if (rc == 0 && status == 0)
    status = uint32_t(qtajqcjb_CancelJob(ctx, a.interrupt, a.job_id,
                                         qtaxcon_CallerOwner(qtaxcur_CurrentCaller())));
  qtaxtrc_Trace(ctx, kFunc, rc ? 2 : 4, "job %u: status %u\n", unsigned(a.job_id), unsigned(status));
  int sent = qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &status);
  ncrsget<NCRS_RELEASE>()(call, qtaxmcja_MarshalCancelJobArgs, &a);
  return sent;
}

uint32_t qtaxrjr_ReportJobReply(ReportQueueResult queued) {
  switch (queued) {
    case QTAES_OK: return RJ_REPLY_QUEUED;
    case QTAES_ELOST: return RJ_REPLY_OUTPUT_LOST;
    case QTAES_EFULL: return RJ_REPLY_QUEUE_FULL;
    default: return RJ_REPLY_NOT_QUEUED;
  }
}

uint32_t qtaxrjw_ReportJobWork(AgentContext *ctx, const JobStatus *received) {
  static const char kFunc[] = "qtaxrjw_ReportJobWork";
  const uint32_t job_id = received->job_id;
  JobOwnerData job;
  int rc = qtajqgda_GetData(ctx, job_id, &job);
  if (rc != 0) return uint32_t(rc);

  JobStatus st = *received;
  st.job_word = job.job_word;
  if (job.no_next_run) st.status |= JOBSTAT_EXPIRED;
  std::string owner = job.owner;
  st.owner = {owner.data(), job.owner_word};
  st.agent_host = nullptr; /* filled in when the status is delivered */
  /* The output is always the job's own file, never a path the caller names. */
  std::string output;
  if (received->output_file && *received->output_file) {
    std::string dir;
    if (qtaxadp_AgentDirectory(ctx, &dir) != 0) return QTAJQ_EPATH;
    output = dir + "/out" + std::to_string(job_id);
    st.output_file = output.data();
  } else {
    st.output_file = nullptr;
  }

  ReportQueueResult queued = QTAES_EQUEUE; /* until queue has run */
  auto queue = [&] {
    queued = qtaesqjs_QueueJobStatus(ctx, &st, job.owner_id, job.output_limit);
    return queued == QTAES_OK || queued == QTAES_ELOST;
  };
  if (!(st.status & (JOBSTAT_FAILED | JOBSTAT_DONE))) {
    queue();
  } else {
    /* A final status only for a run still going, queued and marked idle in one hold of the job
    ** records' lock: a run the work process reported failed meanwhile (its process ended before
    ** this report was read) never gets a second final status. */
    int fin = qtajqfr_FinishRun(ctx, job_id, queue);
    if (fin == QTAJQ_EREPORTED) {
      qtaxtrc_Trace(ctx, kFunc, 2, "job %u: its run's final status was queued already; status %u dropped\n",
                    unsigned(job_id), unsigned(st.status));
      return RJ_REPLY_NOT_QUEUED;
    }
  }
  if (queued != QTAES_OK && queued != QTAES_ELOST) {
    /* Nothing queued: the run stays marked, and its end is reported as a failure. A full queue
    ** refuses a flooding job's every status: those go to the trace only at the detail level, as
    ** the statuses themselves do (the queue says once that it was full). */
    qtaxtrc_Trace(ctx, kFunc, queued == QTAES_EFULL ? 6 : 2,
                  "status %u of job %u not queued, error %d\n", unsigned(st.status),
                  unsigned(job_id), int(queued));
  }
  return qtaxrjr_ReportJobReply(queued);
}

/* ReportJob: a job process's outcome (or a job script's status) for the job's owner. */
int qtaxhrj_ReportJob(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  static const char kFunc[] = "qtaxhrj_ReportJob";
  JobStatus st{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmjst_MarshalJobStatus, &st);
  /* Only the job's own process reports for it: its run's key proved the job id. */
  const RpcCaller *caller = qtaxcur_CurrentCaller();
  bool own = caller && caller->kind == RPCC_JOB && caller->job_id == st.job_id;
  uint32_t status = rc ? uint32_t(rc) : !own ? uint32_t(RPC_DENIED) : qtaxrjw_ReportJobWork(ctx, &st);
  /* A run's start and end once each at the information level; a script's own statuses, which
  ** it may send without end, only at the detail level. */
  const bool lifecycle = (st.status & (JOBSTAT_FAILED | JOBSTAT_DONE | JOBSTAT_STARTED)) != 0;
  const int level = rc ? 2 : lifecycle ? 4 : 6;
  qtaxtrc_Trace(ctx, kFunc, level, "job %u, status bits %u: reply %u\n", unsigned(st.job_id),
                unsigned(st.status), unsigned(status));
  int sent = qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &status);
  ncrsget<NCRS_RELEASE>()(call, qtaxmjst_MarshalJobStatus, &st);
  return sent;
}
