/*
** The job queue in the work process: repair at start, the execute cycle that
** reaps ended job processes and starts due jobs, fixit runs, status reports
** and the stop of every job process.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "agent_context.h"
#include "agent_trace.h"
#include "script_paths.h"
#include "job_queue.h"
#include "job_queue_internal.h"
#include "report_queues.h"
#include "user_table.h"

namespace {

/*
** Reports a job expired (status 8, with the further bits given: the failure
** of its last run goes in the same status), which removes it; traced with
** text on failure. Returns whether it was reported.
*/
bool expire_job(AgentContext *ctx, const char *func, const JobRecord *rec, const QueueListItem *entry,
                const char *failure, uint32_t more_bits) {
  if (qtajqrpt_ReportStatus(ctx, QTAJQ_ST_EXPIRED | more_bits, rec, entry) != 0) {
    qtaxtrc_Trace(ctx, func, 2, "%s", failure);
    return false;
  }
  return true;
}

}  // namespace

int qtajqirp_InitAndRepairJQ(AgentContext *ctx) {
  /* Traced under the name of the plain opening, as both open the same way. */
  static const char kFunc[] = "qtajqini_InitJQ";
  int rc = qtajqini_InitJQ(ctx);
  if (rc != 0) return rc;
  std::vector<QueueListItem> entries = ctx->job_queue->index;
  for (QueueListItem &entry : entries) {
    JobRecord rec;
    uint32_t tag = 0;
    if (qtajq_ReadJob(ctx, entry.link, &rec, &tag) != 0) {
      qtajqcls_CloseJQ(ctx);
      return QTAJQ_EQUEUE;
    }
    entry.tag = tag;
    if (rec.run_state == QTAJQ_RUNNING || rec.pid != 0) {
      /* Left by an earlier life of the agent. The run's state decides: a run
      ** whose final status arrived (idle) is not reported again; a run still
      ** marked running gets its one final status now, failed, with the
      ** expiry in the same status when the job has no further run. A job
      ** process that outlived that life is ended: its run is decided. */
      const JobQueueServices *sv = qtajq_Services();
      bool unreported = rec.run_state == QTAJQ_RUNNING;
      bool reported_last = !unreported && rec.pid != 0;
      if (rec.pid != 0 && sv->kill_process) sv->kill_process(ctx, rec.pid);
      if (rec.pid != 0 && sv->delete_param_file) sv->delete_param_file(ctx, rec.pid);
      rec.pid = 0;
      rec.handle = 0xFFFFFFFFu;
      rec.run_state = QTAJQ_IDLE;
      if (tag == QTAJQ_NO_RUN) {
        if (unreported)
          expire_job(ctx, kFunc, &rec, &entry, "failed to report failure status for job\n", QTAJQ_ST_FAILED);
        else if (reported_last && qtajqrmj_RemoveJob(ctx, &entry) != 0)
          qtaxtrc_Trace(ctx, kFunc, 2, "failed to remove an expired job\n");
        else if (!reported_last)
          expire_job(ctx, kFunc, &rec, &entry, "failed to send expired notification\n", 0);
        continue;
      }
      if (unreported && qtajqrpt_ReportStatus(ctx, QTAJQ_ST_FAILED, &rec, &entry) != 0) {
        qtaxtrc_Trace(ctx, kFunc, 2, "failed to report failure status for job\n");
        continue;
      }
      if (qtajq_WriteJob(ctx, entry.link, &rec, tag) != 0)
        qtaxtrc_Trace(ctx, kFunc, 2, "failed to modify a job registration\n");
    }
    if (tag == QTAJQ_NO_RUN) {
      qtaxtrc_Trace(ctx, kFunc, 4, "job is expired\n");
      expire_job(ctx, kFunc, &rec, &entry, "failed to send expired notification\n", 0);
      continue;
    }
    if (tag == QTAJQ_DISABLED) {
      qtaxtrc_Trace(ctx, kFunc, 4, "job is disabled\n");
      continue;
    }
    /* Runs missed while the agent was down are not made up one by one. */
    uint32_t next = 0;
    rc = qtajqgn_GetNextTime(ctx, &rec, tag, &next);
    if (rc != 0) {
      qtajqcls_CloseJQ(ctx);
      return rc;
    }
    if (next == QTAJQ_NO_RUN) {
      qtaxtrc_Trace(ctx, kFunc, 4, "job is expired\n");
      expire_job(ctx, kFunc, &rec, &entry, "failed to send expired notification\n", 0);
      continue;
    }
    if (qtajq_WriteJob(ctx, entry.link, &rec, next) != 0) {
      qtajqcls_CloseJQ(ctx);
      return QTAJQ_EQUEUE;
    }
  }
  return qtajqrix_ReloadIndex(ctx);
}

int qtajqexe_ExecuteJQ(AgentContext *ctx) {
  static const char kFunc[] = "qtajqexe_ExecuteJQ";
  JobQueueState *jq = ctx->job_queue;
  if (!jq) return QTAJQ_EQUEUE;
  const JobQueueServices *sv = qtajq_Services();
  uint32_t now = qtajqnow_CurrentTime(ctx);

  /* Reap the job processes that have ended. */
  bool removed = false;
  std::vector<QueueListItem> entries = jq->index;
  for (QueueListItem &entry : entries) {
    JobRecord rec;
    uint32_t tag = 0;
    if (qtajq_ReadJob(ctx, entry.link, &rec, &tag) != 0) return QTAJQ_EQUEUE;
    entry.tag = tag;
    if (rec.pid == 0) continue;
    int state = 0;
    if (!sv->exit_state || sv->exit_state(ctx, rec.handle, &state) < 0) continue;
    if (sv->delete_param_file) sv->delete_param_file(ctx, rec.pid);
    qtaxtrc_Trace(ctx, kFunc, 6, "Removed the parameter file.\n");
    /* One final status per run. A run whose job process reported its end is
    ** idle: that status was the final one (with bit 8 when the job has no
    ** further run, as the tag was written before the run started), so an
    ** expired job is then removed without a status of its own. A run with no
    ** report gets its failure here, with the expiry in the same status. A
    ** job that asked not to report success reports nothing when it
    ** succeeds: its process ended cleanly, so that is no failure. */
    bool quiet_success = state == QTAJQ_PROC_COMPLETED && (rec.flags & QTAJQ_FLAG_QUIET_DONE);
    uint32_t bits = rec.run_state == QTAJQ_RUNNING && !quiet_success ? QTAJQ_ST_FAILED : 0;
    bool reported = rec.run_state != QTAJQ_RUNNING;
    uint32_t pid = rec.pid;
    if (tag == QTAJQ_NO_RUN) {
      if (reported ? qtajqrmj_RemoveJob(ctx, &entry) == 0
                   : expire_job(ctx, kFunc, &rec, &entry, "failed to report expired status for job\n", bits))
        removed = true;
      else
        continue;  /* tried again next cycle */
    } else {
      if (bits && qtajqrpt_ReportStatus(ctx, bits, &rec, &entry) != 0) {
        /* No report arrived and none can be queued now: try again next cycle. */
        qtaxtrc_Trace(ctx, kFunc, 2, "failed to report failure status for job\n");
        continue;
      }
      rec.pid = 0;
      rec.handle = 0xFFFFFFFFu;
      rec.run_state = QTAJQ_IDLE;
      if (qtajq_WriteJob(ctx, entry.link, &rec, tag) != 0) {
        qtaxtrc_Trace(ctx, kFunc, 2, "failed to modify a job registration\n");
        return QTAJQ_EQUEUE;
      }
    }
    qtaxtrc_Trace(ctx, kFunc, 4, "tcl process %u finished,status=%d\n", pid, state);
  }
  if (removed) qtajqrix_ReloadIndex(ctx);

  /* Start the jobs that are due: a tag's second is due from its first instant on. */
  bool index_changed = false;
  struct DueRun {
    QueueListItem *entry;
    JobRecord rec;
    uint32_t tag;
    bool go;
  };
  std::vector<DueRun> due_now;
  for (QueueListItem &entry : jq->index) {
    if (entry.tag > now) continue;
    uint32_t job_id = entry.link.seq;
    JobRecord rec;
    uint32_t tag = 0;
    if (qtajq_ReadJob(ctx, entry.link, &rec, &tag) != 0) {
      qtaxtrc_Trace(ctx, kFunc, 2, "failed get data for job %u", job_id);
      continue;
    }
    if (rec.pid != 0) continue;  /* its last run is still going */
    if (tag != entry.tag) {
      /* Changed since the index was loaded: the next cycle sees the new tag. */
      entry.tag = tag;
      if (tag > now) continue;
    }
    if (!qtajqdue_IsDue(&rec, tag, now)) continue;
    if (!qtajqspc_SpaceForJobs(ctx)) {
      /* Too little room left on the queues' file system: the run is not
      ** started. It is reported failed once and the job moves on to its
      ** next run (a job with none is removed in the same status). */
      qtaxtrc_Trace(ctx, kFunc, 2, "job %u not started: the agent directory's file system is nearly full\n",
                    job_id);
      uint32_t next = QTAJQ_NO_RUN;
      if (!rec.one_shot && qtajqgn_GetNextTime(ctx, &rec, tag, &next) != 0) next = QTAJQ_NO_RUN;
      if (next == QTAJQ_NO_RUN) {
        if (expire_job(ctx, kFunc, &rec, &entry, "failed to report expired status for job\n", QTAJQ_ST_FAILED))
          index_changed = true;
        continue;
      }
      if (qtajqrpt_ReportStatus(ctx, QTAJQ_ST_FAILED, &rec, &entry) == 0 &&
          qtajq_WriteJob(ctx, entry.link, &rec, next) == 0)
        entry.tag = next;
      continue;
    }
    due_now.push_back({&entry, rec, tag});
  }
  /* Every start status goes out before any process is started, so that the
  ** last of many jobs due together is announced as soon as the first. */
  for (DueRun &run : due_now)
    run.go = !(run.rec.flags & QTAJQ_FLAG_REPORT_START) ||
             qtajqrpt_ReportStatus(ctx, QTAJQ_ST_STARTED, &run.rec, run.entry) == 0;
  for (DueRun &run : due_now) {
    if (!run.go) continue;
    QueueListItem &entry = *run.entry;
    const uint32_t job_id = entry.link.seq;
    JobRecord rec = run.rec;
    const uint32_t tag = run.tag;
    /* The run is marked running, with its next run time, before its process
    ** starts: a report from a quick job process then finds the run it ends,
    ** and a restart in between decides the run from this state. */
    const JobRecord before = rec;
    rec.run_state = QTAJQ_RUNNING;
    uint32_t next = QTAJQ_NO_RUN;
    if (rec.one_shot) rec.tag_fold = 0;
    if (!rec.one_shot && qtajqgn_GetNextTime(ctx, &rec, tag, &next) != 0) {
      /* Keep the old tag but record the process, so it is reaped and not restarted. */
      qtaxtrc_Trace(ctx, kFunc, 2, "failed getnexttime for job %u\n", job_id);
      next = tag;
    }
    if (qtajq_WriteJob(ctx, entry.link, &rec, next) != 0) {
      qtaxtrc_Trace(ctx, kFunc, 2, "failed modify next execution time for job %u\n", job_id);
      continue;
    }
    int rc = qtajqtcl_TCL(ctx, job_id, tag, &rec, nullptr);
    if (rc != 0) {
      /* It stays due: the start is tried again, and reported, every cycle. */
      qtaxtrc_Trace(ctx, kFunc, 2, "failed execute TCL for job %uwith err %d\n", job_id, rc);
      if (qtajq_WriteJob(ctx, entry.link, &before, tag) != 0)
        qtaxtrc_Trace(ctx, kFunc, 2, "failed to modify a job registration\n");
      qtajqrpt_ReportStatus(ctx, QTAJQ_ST_FAILED, &before, &entry);
      continue;
    }
    /* The process goes into the record as the file holds it now: its report
    ** may have marked the run idle already. */
    JobRecord now_rec;
    uint32_t now_tag = next;
    QueueListItem found{};
    if (qtajq_FindJob(ctx, kFunc, job_id, &found) != 0 || qtajq_ReadJob(ctx, found.link, &now_rec, &now_tag) != 0) {
      /* Cancelled while it started: the run ends here. */
      if (sv->kill_job) sv->kill_job(ctx, rec.handle);
      if (sv->delete_param_file) sv->delete_param_file(ctx, rec.pid);
      index_changed = true;
      continue;
    }
    now_rec.pid = rec.pid;
    now_rec.handle = rec.handle;
    rec = now_rec;
    if (qtajq_WriteJob(ctx, found.link, &rec, now_tag) != 0) {
      qtaxtrc_Trace(ctx, kFunc, 2, "failed modify next execution time for job %u\n", job_id);
      continue;
    }
    entry.tag = now_tag;
  }
  if (index_changed) qtajqrix_ReloadIndex(ctx);
  return 0;
}

int qtajqka_KillAll(AgentContext *ctx) {
  static const char kFunc[] = "qtajqka_KillAll";
  if (qtajqrix_ReloadIndex(ctx) != 0) return 0;
  const JobQueueServices *sv = qtajq_Services();
  for (const QueueListItem &entry : ctx->job_queue->index) {
    JobRecord rec;
    if (qtajq_ReadJob(ctx, entry.link, &rec, nullptr) != 0) {
      qtaxtrc_Trace(ctx, kFunc, 2, "failed get data for job %u", entry.link.seq);
      continue;
    }
    if (rec.run_state != QTAJQ_RUNNING && rec.pid == 0) continue;
    /* The records stay as they are: the next start's repair sets them idle. */
    if (rec.handle != 0xFFFFFFFFu && sv->kill_job) sv->kill_job(ctx, rec.handle);
    if (rec.pid != 0 && sv->delete_param_file) sv->delete_param_file(ctx, rec.pid);
  }
  return 0;
}

int qtajqtcl_TCL(AgentContext *ctx, uint32_t job_id, uint32_t scheduled, JobRecord *rec,
                 const EventOccurrence *occurrence) {
  std::string dir;
  if (sqtateadp_AgentDirectory(ctx, &dir) != 0) return QTAJQ_EPATH;

  /* Every script and input travels as a file path. */
  std::string script_path;
  if (rec->script_kind == QTAJQ_KIND_INLINE) {
    if (!sqtatepn_PlainName(rec->script_name)) return QTAJQ_EPATH;
    script_path = dir + "/" + rec->script_name;
  } else if (sqtatesp_ScriptPath(ctx, QTATE_SCRIPT_JOB, rec->script_name, &script_path) != 0) {
    return QTAJQ_EPATH;
  }
  std::string input_paths[QTAJQ_MAX_INPUTS];
  ScriptDescriptor inputs[QTAJQ_MAX_INPUTS];
  for (int i = 0; i < rec->input_count; i++) {
    if (rec->input_kinds[i] == QTAJQ_KIND_INLINE) {
      if (!sqtatepn_PlainName(rec->input_names[i])) return QTAJQ_EPATH;
      input_paths[i] = dir + "/" + rec->input_names[i];
    } else {
      input_paths[i] = rec->input_names[i];
    }
    inputs[i] = {QTAJQ_KIND_FILE, input_paths[i].data()};
  }
  ScriptDescriptor script{QTAJQ_KIND_FILE, script_path.data()};
  std::string empty;
  JobAccount account{rec->user, empty.data()};
  JobArguments args{};
  args.script = &script;
  args.input_count = rec->input_count;
  args.inputs = inputs;
  args.object = rec->object;
  args.account = &account;
  args.schedule = rec->schedule;
  args.argc = rec->argc;
  args.args = rec->args;
  args.owner = {rec->owner, rec->owner_word};
  args.disabled = rec->disabled;
  args.held = rec->held;
  args.flags = rec->flags;
  /* The job process caps its output file at this limit (or the agent's own cap). */
  args.output_limit = rec->output_limit;
  std::string output = dir + "/" + rec->output_name;

  char *owner_name = nullptr;
  UserInfo info{};
  if (qtaeuinf_GetUserInfo(ctx, rec->owner_id, &owner_name, &info) != 0) return QTAJQ_EQUEUE;
  std::string language = info.language ? info.language : "";
  std::free(owner_name);
  qtaeufri_FreeUserInfo(&info);

  const JobQueueServices *sv = qtajq_Services();
  uint32_t handle = 0xFFFFFFFFu;
  int32_t pid = sv->start_job ? sv->start_job(ctx, job_id, scheduled, &args, output.c_str(),
                                              language.c_str(), occurrence, &handle)
                              : 0;
  if (pid > 0) {
    rec->pid = static_cast<uint32_t>(pid);
    rec->handle = handle;
    return 0;
  }
  rec->pid = 0;
  rec->run_state = QTAJQ_IDLE;
  rec->handle = 0xFFFFFFFFu;
  return QTAJQ_ESTART;
}

int qtajqrpt_ReportStatus(AgentContext *ctx, uint32_t status, const JobRecord *rec,
                          const QueueListItem *entry) {
  static const char kFunc[] = "qtajqrpt_ReportStatus";
  uint32_t job_id = entry->link.seq;
  qtaxtrc_Trace(ctx, kFunc, 4, "jobid=%u,job=%s,user=%s\n", job_id, rec->script_name, rec->owner);
  std::string dir;
  if (sqtateadp_AgentDirectory(ctx, &dir) != 0) return QTAJQ_EPATH;
  std::string object = rec->object, owner = rec->owner, args = rec->args, output;
  if (status & (QTAJQ_ST_FAILED | QTAJQ_ST_DONE)) output = dir + "/" + rec->output_name;
  JobStatus st{};
  st.job_id = job_id;
  st.object = object.data();
  st.job_word = rec->job_word;
  st.status = status;
  st.time = qtaesnow_ReportTime(ctx);
  st.owner = {owner.data(), rec->owner_word};
  st.argc = static_cast<uint16_t>(rec->argc);
  st.args = args.data();
  st.output_file = output.empty() ? nullptr : output.data();
  const JobQueueServices *sv = qtajq_Services();
  if (sv->queue_job_status) sv->queue_job_status(ctx, &st, rec->owner_id, rec->output_limit);
  else qtaxtrc_Trace(ctx, kFunc, 2, "no status queue: status %u of job %u dropped\n", status, job_id);
  if (status & QTAJQ_ST_EXPIRED) return qtajqrmj_RemoveJob(ctx, entry);
  return 0;
}

int qtajqfix_Fixup(AgentContext *ctx, uint32_t job_id, uint32_t registration_id,
                   const EventOccurrence *occurrence) {
  static const char kFunc[] = "qtajqfix_Fixup";
  qtaxtrc_Trace(ctx, kFunc, 4, "running fixup job %u for event %u\n", job_id, registration_id);
  QueueListItem entry{};
  JobRecord rec;
  if (qtajq_FindAndRead(ctx, kFunc, job_id, &entry, &rec) != 0) return QTAJQ_EQUEUE;
  uint32_t tag = entry.tag;
  if (tag == QTAJQ_DISABLED) tag = qtajqnow_CurrentTime(ctx);
  /* A fixit run is not written back: the job's own schedule and state stay. */
  int rc = qtajqtcl_TCL(ctx, job_id, tag, &rec, occurrence);
  if (rc != 0) return rc;
  if (rec.flags & QTAJQ_FLAG_REPORT_START) {
    rc = qtajqrpt_ReportStatus(ctx, QTAJQ_ST_STARTED, &rec, &entry);
    if (rc != 0) return rc;
  }
  qtaxtrc_Trace(ctx, kFunc, 4, "succeeded\n");
  return 0;
}
