/*
** The job queue in the work process: repair at start, the execute cycle that
** reaps ended job processes and starts due jobs, fixit runs, status reports
** and the stop of every job process.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
                const char *failure, uint32_t more_bits, const std::string &error_text = std::string()) {
  if (qtajqrpt_ReportStatus(ctx, QTAJQ_ST_EXPIRED | more_bits, rec, entry, error_text) != 0) {
    qtaxtrc_Trace(ctx, func, 2, "%s", failure);
    return false;
  }
  return true;
}

/*
** Whether the job's output file is there. A run's output file is made when
** the run is marked running, and queuing the run's final status (done or
** failed) moves it into the owner's report queue: a run still marked running
** whose output file has gone had its final status queued, by a report whose
** writer ended before it could mark the run idle. A job without an output
** name counts as having its file.
*/
bool output_present(AgentContext *ctx, const JobRecord &rec) {
  if (!rec.output_name[0] || !qtaxpnm_PlainName(rec.output_name)) return true;
  std::string dir;
  if (qtaxadp_AgentDirectory(ctx, &dir) != 0) return true;
  struct stat st;
  return lstat((dir + "/" + rec.output_name).c_str(), &st) == 0 || errno != ENOENT;
}

/*
** Whether the run's final status is queued already: its report marked it
** idle, or took its output, or was cut off between storing the status and
** taking the output (which is completed here, so the status goes out whole).
*/
bool run_reported(AgentContext *ctx, const JobRecord &rec, uint32_t job_id) {
  if (rec.run_state != QTAJQ_RUNNING || !output_present(ctx, rec)) return true;
  std::string dir;
  if (!rec.output_name[0] || qtaxadp_AgentDirectory(ctx, &dir) != 0) return false;
  std::string output = dir + "/" + rec.output_name;
  return qtaesfjo_FinishJobOutput(ctx, rec.owner_id, job_id, output.c_str()) == QTAES_OK;
}

/*
** Makes (or empties) the output file of the run about to be marked running,
** so that its presence tells whether the run's final status has been queued.
** Returns 0 or QTAJQ_EPATH.
*/
int make_run_output(AgentContext *ctx, const char *func, const JobRecord &rec) {
  if (!rec.output_name[0]) return 0;
  std::string dir;
  if (!qtaxpnm_PlainName(rec.output_name) || qtaxadp_AgentDirectory(ctx, &dir) != 0)
    return QTAJQ_EPATH;
  std::string path = dir + "/" + rec.output_name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    qtaxtrc_Trace(ctx, func, 2, "cannot make the output file %s: %s\n", path.c_str(), std::strerror(errno));
    return QTAJQ_EPATH;
  }
  close(fd);
  return 0;
}

/*
** Records the process of a run that has started (the record as the file
** holds it now: its report may have marked the run idle already), under the
** job records' lock. When that fails (the job was cancelled meanwhile, or
** the record cannot be written) the run is ended: a run nobody can see is
** never left going. A record left marked running without a process is
** failed at the next reaping. The job is read at its link (a job cancelled
** meanwhile is no longer there: its block is free or another job's, whose
** sequence id differs). Returns 0 with *tag the job's tag, or 1.
*/
int record_process(AgentContext *ctx, const char *func, QueueLink link, const JobRecord &started,
                   uint32_t *tag, bool *gone) {
  *gone = false;
  const uint32_t job_id = link.seq;
  {
    JobRecordLock lock(ctx);
    JobRecord now_rec;
    if (lock.held()) {
      if (qtajq_ReadJob(ctx, link, &now_rec, tag) != 0) {
        qtaxtrc_Trace(ctx, func, 2, "job %u is gone\n", job_id);
        *gone = true;
      } else {
        now_rec.pid = started.pid;
        now_rec.handle = started.handle;
        if (qtajq_WriteJob(ctx, link, &now_rec, *tag) == 0) {
          qtaxtrc_Trace(ctx, func, 6, "process %u of job %u recorded\n", started.pid, job_id);
          return 0;
        }
      }
    }
  }
  qtaxtrc_Trace(ctx, func, 2, "process %u of job %u cannot be recorded: the run is ended\n", started.pid, job_id);
  const JobQueueServices *sv = qtajq_Services();
  if (sv->kill_job) sv->kill_job(ctx, started.handle);
  if (sv->delete_param_file) sv->delete_param_file(ctx, started.pid);
  return QTAJQ_EQUEUE;
}

/*
** The error text of a run whose start failed with code rc (qtajqtcl_TCL):
** the job launch's reason when it gave one, else what the code means.
*/
std::string start_failure_text(AgentContext *ctx, int rc) {
  const JobQueueServices *sv = qtajq_Services();
  std::string why = rc == QTAJQ_ESTART && sv->start_failure ? sv->start_failure(ctx) : std::string();
  if (!why.empty()) return why;
  switch (rc) {
    case QTAJQ_EPATH: return "the job's script or an input is not where the job names it";
    case QTAJQ_EQUEUE: return "the job's owner could not be read from the console-user table";
    default: return "the job process could not be started";
  }
}

/*
** The error text of a run that was going when the agent's work process
** ended (stopped, or killed), decided when the agent starts again: which
** job process it had (pid, 0 while it was being started) and that the
** restart ended the run.
*/
std::string restart_failure_text(uint32_t pid) {
  if (pid == 0)
    return "the agent (zulmaragent) ended while the run was being started; its restart ended the "
           "run";
  return "the agent (zulmaragent) ended while the run was going (job process " +
         std::to_string(pid) + "); its restart ended the run";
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
      bool unreported = !run_reported(ctx, rec, entry.link.seq);
      bool reported_last = !unreported && (rec.pid != 0 || rec.run_state == QTAJQ_RUNNING);
      const std::string why = restart_failure_text(rec.pid);
      if (rec.pid != 0 && sv->kill_process) sv->kill_process(ctx, rec.pid);
      if (rec.pid != 0 && sv->delete_param_file) sv->delete_param_file(ctx, rec.pid);
      rec.pid = 0;
      rec.handle = 0xFFFFFFFFu;
      rec.run_state = QTAJQ_IDLE;
      if (tag == QTAJQ_NO_RUN) {
        if (unreported)
          expire_job(ctx, kFunc, &rec, &entry, "failed to report failure status for job\n",
                     QTAJQ_ST_FAILED, why);
        else if (reported_last && qtajqrmj_RemoveJob(ctx, &entry) != 0)
          qtaxtrc_Trace(ctx, kFunc, 2, "failed to remove an expired job\n");
        else if (!reported_last)
          expire_job(ctx, kFunc, &rec, &entry, "failed to send expired notification\n", 0);
        continue;
      }
      if (unreported && qtajqrpt_ReportStatus(ctx, QTAJQ_ST_FAILED, &rec, &entry, why) != 0) {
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

namespace {

/* Trace name of the execute cycle and its phases. */
const char kExecFunc[] = "qtajqexe_ExecuteJQ";

/* What reaping one entry came to. */
enum class Reaped {
  kNothing,     /* no run ended, or it is tried again next cycle */
  kIdle,        /* the run ended and the job waits for its next one */
  kRemoved,     /* the job left the queue */
  kQueueFailed, /* the queue cannot be read or written */
};

/*
** Reaps the run of one job entry: a job process that has ended, or a run
** marked running without one (ended at its start). Gives the run its one
** final status (see below) and marks the job idle, or removes an expired
** job. entry's tag is brought up to date.
*/
Reaped reap_run(AgentContext *ctx, const JobQueueServices *sv, QueueListItem &entry) {
  const char *kFunc = kExecFunc;
  JobRecord rec;
  uint32_t tag = 0;
  if (qtajq_ReadJob(ctx, entry.link, &rec, &tag) != 0) return Reaped::kQueueFailed;
  entry.tag = tag;
  if (rec.pid == 0 && rec.run_state != QTAJQ_RUNNING) return Reaped::kNothing;
  int state = QTAJQ_PROC_FAILED;
  if (rec.pid != 0 && (!sv->exit_state || sv->exit_state(ctx, rec.handle, &state) < 0))
    return Reaped::kNothing;
  if (rec.pid != 0 && sv->delete_param_file) sv->delete_param_file(ctx, rec.pid);
  if (rec.pid != 0) qtaxtrc_Trace(ctx, kFunc, 6, "Removed the parameter file.\n");
  JobRecordLock lock(ctx);
  if (!lock.held()) return Reaped::kNothing; /* tried again next cycle */
  /* Read again under the lock: its report or a cancel may have come meanwhile. */
  if (qtajq_ReadJob(ctx, entry.link, &rec, &tag) != 0) return Reaped::kRemoved;
  if (rec.pid == 0 && rec.run_state != QTAJQ_RUNNING) return Reaped::kNothing;
  entry.tag = tag;
  /* One final status per run. A run whose job process reported its end is
  ** idle, or marked running with its output taken by the status already
  ** queued: that status was the final one (with bit 8 when the job has no
  ** further run, as the tag was written before the run started), so an
  ** expired job is then removed without a status of its own. A run with no
  ** report gets its failure here, with the expiry in the same status. A
  ** job that asked not to report success reports nothing when it
  ** succeeds: its process ended cleanly, so that is no failure. */
  bool quiet_success = state == QTAJQ_PROC_COMPLETED && (rec.flags & QTAJQ_FLAG_QUIET_DONE);
  bool reported = run_reported(ctx, rec, entry.link.seq);
  uint32_t bits = !reported && !quiet_success ? QTAJQ_ST_FAILED : 0;
  uint32_t pid = rec.pid;
  /* A run that ended without its report: how its process ended is its error text. */
  std::string why;
  if (bits && rec.pid != 0 && sv->exit_failure) why = sv->exit_failure(ctx, rec.handle);
  if (bits && why.empty()) why = "the job process ended without reporting the run";
  Reaped result = Reaped::kIdle;
  if (tag == QTAJQ_NO_RUN) {
    if (!(reported ? qtajqrmj_RemoveJob(ctx, &entry) == 0
                   : expire_job(ctx, kFunc, &rec, &entry,
                                "failed to report expired status for job\n", bits, why)))
      return Reaped::kNothing; /* tried again next cycle */
    result = Reaped::kRemoved;
  } else {
    if (bits && qtajqrpt_ReportStatus(ctx, bits, &rec, &entry, why) != 0) {
      /* No report arrived and none can be queued now: try again next cycle. */
      qtaxtrc_Trace(ctx, kFunc, 2, "failed to report failure status for job\n");
      return Reaped::kNothing;
    }
    rec.pid = 0;
    rec.handle = 0xFFFFFFFFu;
    rec.run_state = QTAJQ_IDLE;
    if (qtajq_WriteJob(ctx, entry.link, &rec, tag) != 0) {
      qtaxtrc_Trace(ctx, kFunc, 2, "failed to modify a job registration\n");
      return Reaped::kQueueFailed;
    }
  }
  qtaxtrc_Trace(ctx, kFunc, 4, "tcl process %u finished,status=%d\n", pid, state);
  return result;
}

/* A run marked running whose process is still to start. */
struct DueRun {
  QueueListItem *entry;
  JobRecord rec;    /* as written: running, with its next run time */
  JobRecord before; /* as it was, written back when the start fails */
  uint32_t tag;
  uint32_t next;
  bool failed = false; /* its start failed, for the reason why */
  std::string why;
};

/*
** Too little room left on the queues' file system: the run of rec (read
** under the lock) is not started. It is reported failed once and the job
** moves on to its next run (a job with none is removed in the same status).
** Returns whether the job left the queue.
*/
bool skip_run_without_space(AgentContext *ctx, JobRecord &rec, uint32_t tag, QueueListItem &entry) {
  const char *kFunc = kExecFunc;
  qtaxtrc_Trace(ctx, kFunc, 2,
                "job %u not started: the agent directory's file system is nearly full\n",
                entry.link.seq);
  uint32_t next = QTAJQ_NO_RUN;
  if (!rec.one_shot && qtajqgn_GetNextTime(ctx, &rec, tag, &next) != 0) next = QTAJQ_NO_RUN;
  const std::string full =
      "not started: the agent directory's file system is below its free-space reserve";
  if (next == QTAJQ_NO_RUN)
    return expire_job(ctx, kFunc, &rec, &entry, "failed to report expired status for job\n",
                      QTAJQ_ST_FAILED, full);
  if (qtajqrpt_ReportStatus(ctx, QTAJQ_ST_FAILED, &rec, &entry, full) == 0 &&
      qtajq_WriteJob(ctx, entry.link, &rec, next) == 0)
    entry.tag = next;
  return false;
}

/*
** Whether a job entry looks due at now, from its record read without the
** lock (which a console may change before the lock is had): not running,
** its tag unchanged since the index was loaded (else the entry takes the
** new tag) or due still, and due by its schedule. Gives the tag read.
*/
bool looks_due(AgentContext *ctx, QueueListItem &entry, uint32_t now, uint32_t *tag) {
  JobRecord rec;
  if (qtajq_ReadJob(ctx, entry.link, &rec, tag) != 0) {
    qtaxtrc_Trace(ctx, kExecFunc, 2, "failed get data for job %u", entry.link.seq);
    return false;
  }
  if (rec.pid != 0 || rec.run_state == QTAJQ_RUNNING)
    return false; /* its last run is still going */
  if (*tag != entry.tag) {
    /* Changed since the index was loaded: the next cycle sees the new tag. */
    entry.tag = *tag;
    if (*tag > now) return false;
  }
  return qtajqdue_IsDue(&rec, *tag, now);
}

/*
** Reads a due job's record again with the job records' lock held: true when
** it is as it was when tag was read (same tag) and its last run is not
** going, with the record in *rec.
*/
bool read_unchanged(AgentContext *ctx, const QueueListItem &entry, uint32_t tag, JobRecord *rec) {
  uint32_t locked_tag = 0;
  return qtajq_ReadJob(ctx, entry.link, rec, &locked_tag) == 0 && locked_tag == tag &&
         rec->pid == 0 && rec->run_state != QTAJQ_RUNNING;
}

/* What marking one run under the lock came to. */
enum class Marked {
  kSkipped, /* the job changed meanwhile, or its output cannot be made: not this cycle */
  kMarked,  /* marked running; *run filled */
  kFailed,  /* a queue write failed */
};

/*
** Marks the run of a due job entry running, with its next run time, with
** the job records' lock held and from the record as it is now (a console
** may have changed or cancelled the job since tag was read); queues its
** start status when the job asks for one. The run is marked running before
** its process starts: a report from a quick job process then finds the run
** it ends, and a restart in between decides the run from this state. Its
** output file is made first and is there from then on until its final
** status takes it. Inside queue batches the writes wait for their commits.
*/
Marked mark_locked(AgentContext *ctx, QueueListItem &entry, uint32_t tag, DueRun *run) {
  const char *kFunc = kExecFunc;
  const uint32_t job_id = entry.link.seq;
  JobRecord rec;
  if (!read_unchanged(ctx, entry, tag, &rec)) return Marked::kSkipped;
  JobRecord before = rec;
  if (make_run_output(ctx, kFunc, rec) != 0) return Marked::kSkipped;
  if ((rec.flags & QTAJQ_FLAG_REPORT_START) &&
      qtajqrpt_ReportStatus(ctx, QTAJQ_ST_STARTED, &rec, &entry) != 0)
    return Marked::kFailed;
  rec.run_state = QTAJQ_RUNNING;
  if (rec.one_shot) rec.tag_fold = 0;
  uint32_t next = QTAJQ_NO_RUN;
  if (!rec.one_shot && qtajqgn_GetNextTime(ctx, &rec, tag, &next) != 0) {
    /* Keep the old tag but record the process, so it is reaped and not restarted. */
    qtaxtrc_Trace(ctx, kFunc, 2, "failed getnexttime for job %u\n", job_id);
    next = tag;
  }
  if (qtajq_WriteJob(ctx, entry.link, &rec, next) != 0) {
    qtaxtrc_Trace(ctx, kFunc, 2, "failed modify next execution time for job %u\n", job_id);
    return Marked::kFailed;
  }
  *run = {&entry, rec, before, tag, next, false, {}};
  return Marked::kMarked;
}

/*
** Marks the run of a due job entry running (mark_locked), each write
** committed on its own. Returns whether the run is to start, filling *run;
** *removed says the job left the queue instead (too little room for jobs).
*/
bool mark_due_run(AgentContext *ctx, QueueListItem &entry, uint32_t now, DueRun *run,
                  bool *removed) {
  uint32_t tag = 0;
  if (!looks_due(ctx, entry, now, &tag)) return false;
  JobRecordLock lock(ctx);
  if (!lock.held()) return false;
  if (!qtajqspc_SpaceForJobs(ctx)) {
    JobRecord rec;
    if (read_unchanged(ctx, entry, tag, &rec))
      *removed = skip_run_without_space(ctx, rec, tag, entry);
    return false;
  }
  return mark_locked(ctx, entry, tag, run) == Marked::kMarked;
}

/* The most runs one batch marks: their records, and their start statuses,
** go into one commit per queue file (well inside what one commit holds). */
constexpr size_t kStartBatch = 32;

/*
** Marks the due runs of a few job entries (at most kStartBatch) as
** mark_due_run does, under one hold of the job records' lock, with the
** records in one batch of the job queue and the start statuses in one
** batch of statuses (one commit per owner's queue). The statuses are
** committed first, then the records: as for a single run, a run is marked
** only after its start status is queued, and before its process starts.
** Returns false when the batches could not be made and nothing of them was
** marked or queued (the caller then marks the entries one by one); true
** otherwise, with the marked runs added to *due.
*/
bool mark_due_batch(AgentContext *ctx, const std::vector<QueueListItem *> &entries, uint32_t now,
                    std::vector<DueRun> *due) {
  struct Want {
    QueueListItem *entry;
    uint32_t tag;
  };
  std::vector<Want> want;
  for (QueueListItem *entry : entries) {
    uint32_t tag = 0;
    if (looks_due(ctx, *entry, now, &tag)) want.push_back({entry, tag});
  }
  if (want.empty()) return true;
  JobRecordLock lock(ctx);
  if (!lock.held()) return true; /* tried again next cycle */
  /* Too little room: each run goes its own way (mark_due_run). */
  if (!qtajqspc_SpaceForJobs(ctx)) return false;
  const JobQueueServices *sv = qtajq_Services();
  QueueHandle *jobs = ctx->job_queue->queue;
  /* Without batches of statuses each status is queued on its own. */
  const bool statuses = sv->status_batch != nullptr;
  if (statuses && sv->status_batch(ctx, 1) != 0) return false;
  if (!qtaqbbg_BeginBatch(jobs).ok()) {
    if (statuses) sv->status_batch(ctx, -1);
    return false;
  }
  std::vector<DueRun> marked;
  bool ok = true;
  for (const Want &w : want) {
    DueRun run;
    Marked m = mark_locked(ctx, *w.entry, w.tag, &run);
    if (m == Marked::kFailed) {
      ok = false;
      break;
    }
    if (m == Marked::kMarked) marked.push_back(run);
  }
  if (statuses) {
    if (ok) ok = sv->status_batch(ctx, 0) == 0;
    else sv->status_batch(ctx, -1);
  }
  if (!ok) {
    qtaqbab_AbortBatch(jobs);
    /* Nothing of the batch is queued (unless statuses go on their own:
    ** then the runs wait for the next cycle). */
    qtaxtrc_Trace(ctx, kExecFunc, 2, "the start batch of %zu jobs failed\n", want.size());
    return !statuses;
  }
  QueueStatus rc = qtaqbcm_CommitBatch(jobs);
  if (!rc.ok()) {
    /* Their start statuses are queued: the runs are not marked this cycle. */
    qtaxtrc_Trace(ctx, kExecFunc, 2, "the start marks of %zu jobs were not written: %s\n",
                  marked.size(), rc.text());
    return true;
  }
  due->insert(due->end(), marked.begin(), marked.end());
  return true;
}

/*
** Begins the start of a marked run's process (within a pass the job launch
** may finish it later: finish_due_run). A start that fails is marked failed
** with its reason.
*/
void begin_due_run(AgentContext *ctx, DueRun &run) {
  const uint32_t job_id = run.entry->link.seq;
  int rc = qtajqtcl_TCL(ctx, job_id, run.tag, &run.rec, nullptr);
  if (rc == 0) return;
  run.failed = true;
  run.why = start_failure_text(ctx, rc);
  qtaxtrc_Trace(ctx, kExecFunc, 2, "failed execute TCL for job %uwith err %d\n", job_id, rc);
}

/*
** Ends the start of a run begun by begin_due_run and records its process. A
** start that failed puts the record back as it was (the run stays due: the
** start is tried again, and reported, every cycle) and reports the failure.
** Returns whether the job left the queue meanwhile (cancelled while it
** started).
*/
bool finish_due_run(AgentContext *ctx, DueRun &run) {
  const char *kFunc = kExecFunc;
  QueueListItem &entry = *run.entry;
  const JobQueueServices *sv = qtajq_Services();
  if (!run.failed && sv->finish_start && sv->finish_start(ctx, run.rec.handle, &run.why) != 0) {
    run.failed = true;
    qtaxtrc_Trace(ctx, kFunc, 2, "job %u not started\n", entry.link.seq);
  }
  if (run.failed) {
    {
      JobRecordLock lock(ctx);
      JobRecord now_rec;
      if (!lock.held() || qtajq_ReadJob(ctx, entry.link, &now_rec, nullptr) != 0 ||
          qtajq_WriteJob(ctx, entry.link, &run.before, run.tag) != 0)
        qtaxtrc_Trace(ctx, kFunc, 2, "failed to modify a job registration\n");
    }
    qtajqrpt_ReportStatus(ctx, QTAJQ_ST_FAILED, &run.before, &entry, run.why);
    return false;
  }
  uint32_t now_tag = run.next;
  bool gone = false;
  if (record_process(ctx, kFunc, entry.link, run.rec, &now_tag, &gone) != 0) return gone;
  entry.tag = now_tag;
  return false;
}

/*
** Marks every job of the index due at now and starts their processes, with
** what the starts share kept across them. Every start status is queued, and
** every run marked, before any process is started, so that the last of many
** jobs due together is announced as soon as the first; and every start is
** begun before any is finished, so that no start waits for another's
** process. The index is loaded again when a job left the queue.
*/
void start_due_runs(AgentContext *ctx, uint32_t now) {
  JobQueueState *jq = ctx->job_queue;
  const JobQueueServices *sv = qtajq_Services();
  bool index_changed = false;
  std::vector<DueRun> due_now;
  std::vector<QueueListItem *> candidates;
  for (QueueListItem &entry : jq->index)
    if (entry.tag <= now) candidates.push_back(&entry);
  for (size_t first = 0; first < candidates.size(); first += kStartBatch) {
    std::vector<QueueListItem *> some(
        candidates.begin() + static_cast<std::ptrdiff_t>(first),
        candidates.begin() +
            static_cast<std::ptrdiff_t>(std::min(first + kStartBatch, candidates.size())));
    if (mark_due_batch(ctx, some, now, &due_now)) continue;
    for (QueueListItem *entry : some) {
      DueRun run;
      bool gone = false;
      if (mark_due_run(ctx, *entry, now, &run, &gone)) due_now.push_back(run);
      if (gone) index_changed = true;
    }
  }
  if (!due_now.empty() && sv->start_pass) sv->start_pass(ctx, 1);
  for (DueRun &run : due_now) begin_due_run(ctx, run);
  for (DueRun &run : due_now)
    if (finish_due_run(ctx, run)) index_changed = true;
  if (!due_now.empty() && sv->start_pass) sv->start_pass(ctx, 0);
  if (index_changed) qtajqrix_ReloadIndex(ctx);
}

/* Whether an entry of the index has its tag after from and at or before to. */
bool due_between(const std::vector<QueueListItem> &index, uint32_t from, uint32_t to) {
  for (const QueueListItem &entry : index)
    if (entry.tag > from && entry.tag <= to) return true;
  return false;
}

}  // namespace

int qtajqexe_ExecuteJQ(AgentContext *ctx) {
  JobQueueState *jq = ctx->job_queue;
  if (!jq) return QTAJQ_EQUEUE;
  const JobQueueServices *sv = qtajq_Services();
  uint32_t now = qtajqnow_CurrentTime(ctx);

  /* Reap the job processes that have ended, and the runs whose process could
  ** not be recorded (marked running without one; ended at their start). */
  bool removed = false;
  std::vector<QueueListItem> entries = jq->index;
  for (QueueListItem &entry : entries) {
    Reaped r = reap_run(ctx, sv, entry);
    if (r == Reaped::kQueueFailed) return QTAJQ_EQUEUE;
    if (r == Reaped::kRemoved) removed = true;
  }
  if (removed) qtajqrix_ReloadIndex(ctx);

  /* Mark the jobs that are due: a tag's second is due from its first instant on. */
  for (;;) {
    start_due_runs(ctx, now);
    /* A cycle that outlasted its second goes on with the jobs that became
    ** due meanwhile: the loop's next wait counts them as due already, and
    ** would leave them for the cycle after it. */
    const uint32_t later = qtajqnow_CurrentTime(ctx);
    if (later == now || !due_between(jq->index, now, later)) break;
    now = later;
  }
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
  if (qtaxadp_AgentDirectory(ctx, &dir) != 0) return QTAJQ_EPATH;

  /* Every script and input travels as a file path. */
  std::string script_path;
  if (rec->script_kind == QTAJQ_KIND_INLINE) {
    if (!qtaxpnm_PlainName(rec->script_name)) return QTAJQ_EPATH;
    script_path = dir + "/" + rec->script_name;
  } else if (qtaxspt_ScriptPath(ctx, QTATE_SCRIPT_JOB, rec->script_name, &script_path) != 0) {
    return QTAJQ_EPATH;
  }
  std::string input_paths[QTAJQ_MAX_INPUTS];
  ScriptDescriptor inputs[QTAJQ_MAX_INPUTS];
  for (int i = 0; i < rec->input_count; i++) {
    if (rec->input_kinds[i] == QTAJQ_KIND_INLINE) {
      if (!qtaxpnm_PlainName(rec->input_names[i])) return QTAJQ_EPATH;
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
                          const QueueListItem *entry, const std::string &error_text) {
  static const char kFunc[] = "qtajqrpt_ReportStatus";
  uint32_t job_id = entry->link.seq;
  qtaxtrc_Trace(ctx, kFunc, 4, "jobid=%u,job=%s,user=%s\n", job_id, rec->script_name, rec->owner);
  std::string dir;
  if (qtaxadp_AgentDirectory(ctx, &dir) != 0) return QTAJQ_EPATH;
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
  std::string error = error_text;
  if (!error.empty() && (status & QTAJQ_ST_FAILED)) st.error_text = error.data();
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
  JobRecord rec, before;
  uint32_t tag = 0;
  {
    /* A fixit run is a run of the job like a scheduled one: marked running
    ** (its schedule and tag stay as they are) and its process recorded, so
    ** it is reaped and gets one final status, also across a restart. One
    ** run of a job at a time: while a run goes no fixit run starts. */
    JobRecordLock lock(ctx);
    if (!lock.held()) return QTAJQ_EQUEUE;
    if (qtajq_FindAndRead(ctx, kFunc, job_id, &entry, &rec) != 0) return QTAJQ_EQUEUE;
    if (rec.pid != 0 || rec.run_state == QTAJQ_RUNNING) {
      qtaxtrc_Trace(ctx, kFunc, 2, "job %u is running: no fixup run for event %u\n", job_id, registration_id);
      return QTAJQ_ERUNNING;
    }
    before = rec;
    if (make_run_output(ctx, kFunc, rec) != 0) return QTAJQ_EPATH;
    rec.run_state = QTAJQ_RUNNING;
    if (qtajq_WriteJob(ctx, entry.link, &rec, entry.tag) != 0) return QTAJQ_EQUEUE;
  }
  tag = entry.tag;
  if (tag == QTAJQ_DISABLED) tag = qtajqnow_CurrentTime(ctx);
  int rc = qtajqtcl_TCL(ctx, job_id, tag, &rec, occurrence);
  if (rc != 0) {
    JobRecordLock lock(ctx);
    JobRecord now_rec;
    uint32_t now_tag = 0;
    if (!lock.held() || qtajq_ReadJob(ctx, entry.link, &now_rec, &now_tag) != 0 ||
        qtajq_WriteJob(ctx, entry.link, &before, now_tag) != 0)
      qtaxtrc_Trace(ctx, kFunc, 2, "failed to modify a job registration\n");
    return rc;
  }
  uint32_t now_tag = entry.tag;
  bool gone = false;
  if (record_process(ctx, kFunc, entry.link, rec, &now_tag, &gone) != 0) return QTAJQ_EQUEUE;
  if (rec.flags & QTAJQ_FLAG_REPORT_START) {
    rc = qtajqrpt_ReportStatus(ctx, QTAJQ_ST_STARTED, &rec, &entry);
    if (rc != 0) return rc;
  }
  qtaxtrc_Trace(ctx, kFunc, 4, "succeeded\n");
  return 0;
}
