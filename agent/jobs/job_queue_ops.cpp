/*
** The job queue: opening, the index, and the operations the consoles ask for
** through the communication process (schedule, change, list, cancel).
*/
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "agent_context.h"
#include "agent_trace.h"
#include "script_paths.h"
#include "job_queue.h"
#include "job_queue_internal.h"
#include "job_access.h"
#include "job_schedule.h"
#include "ofd_lock.h"
#include "queue_agent.h"
#include "run_as.h"
#include "user_table.h"

namespace {

std::atomic<const JobQueueServices *> g_services{nullptr};

/* Longest library script name and input name the record holds. */
constexpr size_t kMaxScriptName = 80;
constexpr size_t kMaxInputName = 79;

/* Copies a text into a record field; false when it does not fit. */
template <size_t N>
bool copy_field(char (&field)[N], const char *text, size_t max_len) {
  size_t len = text ? std::strlen(text) : 0;
  if (len > max_len || len >= N) return false;
  std::memset(field, 0, N);
  if (len) std::memcpy(field, text, len);
  return true;
}

/* Writes an inline text as a new file of the agent directory. Returns 0 or 2. */
int write_temp(const std::string &path, const char *text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return QTAJQ_EPATH;
  size_t len = std::strlen(text);
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd, text + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(path.c_str());
      return QTAJQ_EPATH;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return QTAJQ_EPATH;
  return 0;
}

/* Deletes a saved inline file of the agent directory named by a record field. */
void delete_saved(const std::string &dir, const char *name) {
  if (!qtaxpnm_PlainName(name)) return;
  unlink((dir + "/" + name).c_str());
}

/*
** Hands a job's saved inline files (script and inputs) to the job's account:
** its job process runs as that account and reads them. Only a process that
** runs as root changes owners; an account it cannot look up (gone since its
** check) keeps them the agent's, and its runs fail at their start. Returns 0
** or 2.
*/
int give_to_account(AgentContext *ctx, const char *user, const JobRecord &rec) {
  OsAccount acct;
  if (geteuid() != 0 || os_AccountLookup(user, &acct) != 0) return 0;
  std::string dir;
  if (qtaxadp_AgentDirectory(ctx, &dir) != 0) return QTAJQ_EPATH;
  auto give = [&](const char *name) {
    return fchownat(AT_FDCWD, (dir + "/" + name).c_str(), acct.uid, acct.gid, AT_SYMLINK_NOFOLLOW) == 0;
  };
  if (rec.script_kind == QTAJQ_KIND_INLINE && !give(rec.script_name)) return QTAJQ_EPATH;
  for (int i = 0; i < rec.input_count; i++)
    if (rec.input_kinds[i] == QTAJQ_KIND_INLINE && !give(rec.input_names[i])) return QTAJQ_EPATH;
  return 0;
}

/*
** Whether the job's schedule parses and has a run, checked as for an enabled
** job: a disabled or held job is refused a schedule an enabled one would be.
*/
bool schedule_has_run(AgentContext *ctx, const JobRecord &rec) {
  JobRecord probe = rec;
  probe.disabled = 0;
  probe.held = 0;
  uint32_t next = 0;
  return qtajqgn_GetNextTime(ctx, &probe, 0, &next) == 0 && next != QTAJQ_NO_RUN;
}

}  // namespace

void qtajqsrv_SetServices(const JobQueueServices *services) { g_services.store(services); }

/*
** The services the process handed over; until it does, a table without
** entries, so no account is accepted, no job starts and no status is queued.
*/
const JobQueueServices *qtajq_Services() {
  static const JobQueueServices kNone{};
  const JobQueueServices *s = g_services.load();
  return s ? s : &kNone;
}

int qtajq_ReadJob(AgentContext *ctx, QueueLink link, JobRecord *rec, uint32_t *tag) {
  JobQueueState *jq = ctx->job_queue;
  if (!jq || !jq->queue) return QTAJQ_EQUEUE;
  QueueData d{};
  uint32_t t = 0;
  if (qtaqrec_GetRecord(ctx, jq->queue, link, &d, &t) != 0) return QTAJQ_EQUEUE;
  int rc = qtajqdec_DecodeJob(d.data, d.length, rec);
  qtaqfre_FreeData(ctx, jq->queue, &d);
  if (rc != 0) return QTAJQ_EQUEUE;
  if (tag) *tag = t;
  return 0;
}

int qtajq_WriteJob(AgentContext *ctx, QueueLink link, const JobRecord *rec, uint32_t tag) {
  unsigned char buf[QTAJQ_RECORD_SIZE];
  qtajqenc_EncodeJob(rec, buf);
  QueueData d{QUEUE_KIND_INLINE, QTAJQ_RECORD_SIZE, 0, 0, buf};
  return qtaqmod_Modify(ctx, ctx->job_queue->queue, link, &d, tag) == 0 ? 0 : QTAJQ_EQUEUE;
}

int qtajq_FindJob(AgentContext *ctx, const char *func, uint32_t job_id, QueueListItem *entry) {
  QueueLink link{};
  if (!ctx->job_queue || qtaqfnd_FindBySequence(ctx, ctx->job_queue->queue, job_id, &link) != 0) {
    qtaxtrc_Trace(ctx, func, 2, "can't find jobid %u\n", job_id);
    return QTAJQ_EQUEUE;
  }
  entry->link = link;
  entry->tag = 0;
  return 0;
}

/*
** The link the process's index holds for a job: an entry's sequence id is
** its job id. The index may be stale (another process moved or removed the
** job since it was read), so the link is only a place to look first: a
** read at it answers for another sequence id, or none, with a failure.
*/
static bool indexed_link(const AgentContext *ctx, uint32_t job_id, QueueLink *link) {
  if (!ctx->job_queue || job_id == 0) return false;
  for (const QueueListItem &e : ctx->job_queue->index)
    if (e.link.seq == job_id) {
      *link = e.link;
      return true;
    }
  return false;
}

int qtajq_FindAndRead(AgentContext *ctx, const char *func, uint32_t job_id, QueueListItem *entry,
                      JobRecord *rec) {
  /* The index's link first: one block read, where the search by sequence
  ** id reads every entry before the job's (a run's report pays it twice). */
  QueueLink link{};
  if (indexed_link(ctx, job_id, &link) && qtajq_ReadJob(ctx, link, rec, &entry->tag) == 0) {
    entry->link = link;
    return 0;
  }
  if (qtajq_FindJob(ctx, func, job_id, entry) != 0) return QTAJQ_EQUEUE;
  return qtajq_ReadJob(ctx, entry->link, rec, &entry->tag);
}

void qtajq_NotifyChange(AgentContext *ctx) {
  if (ctx->pipe) ctx->pipe->notify_flag = 1;
}

JobRecordLock::JobRecordLock(AgentContext *ctx) {
  std::string dir;
  if (qtaxadp_AgentDirectory(ctx, &dir) != 0) return;
  fd_ = open((dir + "/" QTAJQ_LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    qtaxtrc_Trace(ctx, __func__, 2, "cannot open the job records' lock: %s\n",
                  std::strerror(errno));
    return;
  }
  held_ = os_OfdLockAcquire(fd_, nullptr) == 0;
  if (!held_) qtaxtrc_Trace(ctx, __func__, 2, "the job records' lock was not obtained\n");
}

JobRecordLock::~JobRecordLock() {
  if (fd_ < 0) return;
  if (held_) os_OfdUnlock(fd_);
  close(fd_);
}

int qtajqrix_ReloadIndex(AgentContext *ctx) {
  JobQueueState *jq = ctx->job_queue;
  if (!jq) return QTAJQ_EQUEUE;
  jq->index.clear();
  uint32_t count = 0;
  if (qtaqcnt_Count(jq->queue, &count) != 0) return QTAJQ_EQUEUE;
  if (count == 0) return 0;
  std::vector<QueueListItem> items;
  try {
    items.resize(count);
  } catch (const std::bad_alloc &) {
    return QTAJQ_ENOMEM;
  }
  uint32_t filled = 0;
  if (qtaqlst_ListEntries(ctx, jq->queue, QueueHeadMarker, items.data(), count * sizeof(QueueListItem),
                          &filled) != 0)
    return QTAJQ_EQUEUE;
  items.resize(filled);
  jq->index = std::move(items);
  return 0;
}

/* Opens or creates the queue and loads the index; traced under func. */
/* The job queue's operations the core reaches (job_access.h). */
static const JobAccess kJobAccess = {qtajqrix_ReloadIndex, qtajqsho_ShowSchedule};

static int open_queue(AgentContext *ctx, const char *func) {
  qtaxtrc_Trace(ctx, func, 4, "opening job queue\n");
  qtaxsja_SetJobAccess(&kJobAccess);
  QueueCreateRecord rec{};
  rec.file_backed = 1;
  if (qtaqagn_AgentQueueName(ctx, "job", &rec.name) != 0) return QTAJQ_EPATH;
  rec.max_data = QTAJQ_RECORD_SIZE;
  rec.max_entries = QTAJQ_MAX_ENTRIES;
  rec.plain = 0;
  QueueStatus code = QueueResult::Ok;
  QueueHandle *h = qtaqtc_TestAndCreate(ctx, &rec, &code);
  if (!h) {
    qtaxtrc_Trace(ctx, func, 2, "cannot open the job queue, error %d\n", code.number());
    return QTAJQ_EQUEUE;
  }
  auto *jq = new (std::nothrow) JobQueueState;
  if (!jq) {
    qtaqcls_CloseQueue(ctx, h, nullptr, 0, nullptr);
    return QTAJQ_ENOMEM;
  }
  jq->queue = h;
  ctx->job_queue = jq;
  int rc = qtajqrix_ReloadIndex(ctx);
  if (rc != 0) qtajqcls_CloseJQ(ctx);
  return rc;
}

int qtajqini_InitJQ(AgentContext *ctx) { return open_queue(ctx, "qtajqini_InitJQ"); }

int qtajqcls_CloseJQ(AgentContext *ctx) {
  static const char kFunc[] = "qtajqcls_CloseJQ";
  qtaxtrc_Trace(ctx, kFunc, 4, "closing the job queue\n");
  JobQueueState *jq = ctx->job_queue;
  if (!jq) return 0;
  jq->index.clear();
  if (jq->queue && qtaqcls_CloseQueue(ctx, jq->queue, nullptr, 0, nullptr) != 0) return QTAJQ_EQUEUE;
  delete jq;
  ctx->job_queue = nullptr;
  qtaxtrc_Trace(ctx, kFunc, 4, "succeeded\n");
  return 0;
}

int qtajqcs_CopyScript(AgentContext *ctx, const ScriptDescriptor *script, int main_script,
                       const char *temp_name, char *field, size_t size) {
  const char *text = script->text ? script->text : "";
  if (script->kind == QTAJQ_KIND_FILE) {
    std::string path = text;
    if (main_script) {
      int rc = qtaxspt_ScriptPath(ctx, QTATE_SCRIPT_JOB, text, &path);
      if (rc == QTATE_PATH_NODIR) return QTAJQ_EPATH;
      if (rc != 0) return QTAJQ_ENOFILE;
    }
    if (std::strlen(text) > (main_script ? kMaxScriptName : kMaxInputName)) return QTAJQ_ETOOLONG;
    /* A library script is the agent directory's own. An input file is the job's to open under its
    ** account when it runs: the agent never looks first, as that would tell the console what
    ** exists where its account cannot look. */
    if (main_script && access(path.c_str(), R_OK) != 0) return QTAJQ_ENOFILE;
    std::snprintf(field, size, "%s", text);
    return 0;
  }
  std::string dir;
  if (qtaxadp_AgentDirectory(ctx, &dir) != 0) return QTAJQ_EPATH;
  int rc = write_temp(dir + "/" + temp_name, text);
  if (rc != 0) return rc;
  std::snprintf(field, size, "%s", temp_name);
  return 0;
}

int qtajqmvf_MoveFile(AgentContext *ctx, int kind, char *field, size_t size, int main_script,
                      uint32_t job_id, int input) {
  if (kind != QTAJQ_KIND_INLINE) return 0;
  std::string dir;
  if (qtaxadp_AgentDirectory(ctx, &dir) != 0) return QTAJQ_EPATH;
  char name[64];
  if (main_script) std::snprintf(name, sizeof name, "tcl%u", job_id);
  else std::snprintf(name, sizeof name, "inp%u_%d.inp", job_id, input);
  if (rename((dir + "/" + field).c_str(), (dir + "/" + name).c_str()) != 0) return QTAJQ_EPATH;
  std::snprintf(field, size, "%s", name);
  return 0;
}

int qtajqcka_CheckAccount(AgentContext *ctx, const JobArguments *args) {
  const JobQueueServices *sv = qtajq_Services();
  const char *user = args->account && args->account->user ? args->account->user : "";
  const char *password = args->account && args->account->password ? args->account->password : "";
  if (!sv->check_account || sv->check_account(ctx, user, password) != 0) return QTAJQ_EACCOUNT;
  return 0;
}

int qtajqsjb_ScheduleJob(AgentContext *ctx, const JobArguments *args, uint32_t *job_id) {
  *job_id = 0;
  if (!ctx->job_queue) return QTAJQ_EQUEUE;
  if (qtajqcka_CheckAccount(ctx, args) != 0) return QTAJQ_EACCOUNT;
  return qtajqsac_ScheduleAcceptedJob(ctx, args, job_id);
}

int qtajqsac_ScheduleAcceptedJob(AgentContext *ctx, const JobArguments *args, uint32_t *job_id) {
  static const char kFunc[] = "qtajqsjb_ScheduleJob";
  *job_id = 0;
  JobQueueState *jq = ctx->job_queue;
  if (!jq) return QTAJQ_EQUEUE;
  const char *user = args->account && args->account->user ? args->account->user : "";
  const char *password = args->account && args->account->password ? args->account->password : "";
  if (!qtajqspc_SpaceForJobs(ctx)) return QTAJQ_ENOSPACE;

  JobRecord rec{};
  const ScriptDescriptor *script = args->script;
  if (!script || !script->text || !*script->text || !args->owner.name || !*args->owner.name)
    return QTAJQ_EEMPTY;
  if (!copy_field(rec.user, user, 29) || std::strlen(password) > 29 ||
      !copy_field(rec.object, args->object, 79) || !copy_field(rec.schedule, args->schedule, QTAJS_MAX_TEXT) ||
      !copy_field(rec.args, args->args, 1023) || !copy_field(rec.owner, args->owner.name, 30))
    return QTAJQ_ETOOLONG;
  if (args->input_count > QTAJQ_MAX_INPUTS) return QTAJQ_EINPUTS;
  uint32_t owner_id = 0;
  if (qtaeuuid_GetUserId(ctx, args->owner.name, &owner_id) != 0 || owner_id == 0) return QTAJQ_EOWNER;
  rec.owner_id = owner_id;
  rec.argc = args->argc;
  rec.owner_word = args->owner.word;
  rec.disabled = args->disabled;
  rec.held = args->held;
  rec.flags = args->flags;
  rec.output_limit = args->output_limit;
  rec.handle = 0xFFFFFFFFu;
  rec.script_kind = script->kind == QTAJQ_KIND_FILE ? QTAJQ_KIND_FILE : QTAJQ_KIND_INLINE;
  ScriptDescriptor main_desc{rec.script_kind, script->text};
  int rc = qtajqcs_CopyScript(ctx, &main_desc, 1, "temp", rec.script_name, sizeof rec.script_name);
  if (rc != 0) return rc;
  rec.input_count = args->input_count;
  for (int i = 0; i < args->input_count; i++) {
    const ScriptDescriptor &in = args->inputs[i];
    rec.input_kinds[i] = in.kind == QTAJQ_KIND_FILE ? QTAJQ_KIND_FILE : QTAJQ_KIND_INLINE;
    ScriptDescriptor desc{rec.input_kinds[i], in.text};
    char temp[16];
    std::snprintf(temp, sizeof temp, "temp%d", i + 1);
    rc = qtajqcs_CopyScript(ctx, &desc, 0, temp, rec.input_names[i], sizeof rec.input_names[i]);
    if (rc != 0) return rc;
  }
  rc = give_to_account(ctx, user, rec);
  if (rc != 0) return rc;
  qtaxtrc_Trace(ctx, kFunc, 4, "job=%s,user=%s,schedule=%s\n", rec.script_name, rec.user, rec.schedule);

  uint32_t next = 0;
  if (!schedule_has_run(ctx, rec) || qtajqgn_GetNextTime(ctx, &rec, 0, &next) != 0 || next == QTAJQ_NO_RUN)
    return QTAJQ_ESCHEDULE;

  unsigned char buf[QTAJQ_RECORD_SIZE];
  qtajqenc_EncodeJob(&rec, buf);
  QueueData d{QUEUE_KIND_INLINE, QTAJQ_RECORD_SIZE, 0, 0, buf};
  /* The entry is queued never due, and gets its tag only with the complete
  ** record: until then it has no output file name and its files still have
  ** their temporary names, and the work process, which reads the queue
  ** without waiting for this, must not start it. A scheduling cut off here
  ** leaves a job that never runs, which a console can cancel. */
  QueueLink link{};
  if (qtaqins_Enqueue(ctx, jq->queue, &d, QTAJQ_DISABLED, QueueTailMarker, &link) != 0)
    return QTAJQ_EQUEUE;
  uint32_t id = link.seq;

  std::snprintf(rec.output_name, sizeof rec.output_name, "out%u", id);
  rc = qtajqmvf_MoveFile(ctx, rec.script_kind, rec.script_name, sizeof rec.script_name, 1, id, 0);
  for (int i = 0; rc == 0 && i < rec.input_count; i++)
    rc = qtajqmvf_MoveFile(ctx, rec.input_kinds[i], rec.input_names[i], sizeof rec.input_names[i], 0, id, i);
  if (rc == 0) rc = qtajq_WriteJob(ctx, link, &rec, next);
  if (rc != 0) {
    /* The job is not accepted: take it out again with the files it has. */
    QueueListItem entry{link, next};
    qtajqrmj_RemoveJob(ctx, &entry);
    qtajqrix_ReloadIndex(ctx);
    return rc;
  }
  rc = qtajqrix_ReloadIndex(ctx);
  if (rc != 0) return rc;
  *job_id = id;
  qtajq_NotifyChange(ctx);
  qtaxtrc_Trace(ctx, kFunc, 4, "succeeded,jobid=%u\n", id);
  return 0;
}

int qtajqmjb_ModifyJob(AgentContext *ctx, uint32_t job_id, const char *schedule, uint16_t disabled) {
  static const char kFunc[] = "qtajqmjb_ModifyJob";
  const char *text = schedule ? schedule : "";
  qtaxtrc_Trace(ctx, kFunc, 4, "jobid=%u,schedule=%s,disabled=%d\n", job_id, text, disabled);
  QueueListItem entry{};
  JobRecord rec;
  JobRecordLock lock(ctx);
  if (!lock.held()) return QTAJQ_EQUEUE;
  if (qtajq_FindAndRead(ctx, kFunc, job_id, &entry, &rec) != 0) return QTAJQ_EQUEUE;
  if (!copy_field(rec.schedule, text, QTAJS_MAX_TEXT)) return QTAJQ_ETOOLONG;
  rec.disabled = disabled;
  uint32_t next = 0;
  if (!schedule_has_run(ctx, rec) || qtajqgn_GetNextTime(ctx, &rec, 0, &next) != 0 || next == QTAJQ_NO_RUN)
    return QTAJQ_ESCHEDULE;
  if (qtajq_WriteJob(ctx, entry.link, &rec, next) != 0) return QTAJQ_EQUEUE;
  for (QueueListItem &it : ctx->job_queue->index)
    if (it.link.block == entry.link.block) it.tag = next;
  qtaxtrc_Trace(ctx, kFunc, 4, "succeeded\n");
  qtajq_NotifyChange(ctx);
  return 0;
}

int qtajqsho_ShowSchedule(AgentContext *ctx, uint32_t *count, std::vector<uint32_t> *job_ids) {
  static const char kFunc[] = "qtajqsho_ShowSchedule";
  qtaxtrc_Trace(ctx, kFunc, 4, "entered\n");
  *count = 0;
  job_ids->clear();
  int rc = qtajqrix_ReloadIndex(ctx);
  if (rc != 0) return rc;
  try {
    for (const QueueListItem &it : ctx->job_queue->index) job_ids->push_back(it.link.seq);
  } catch (const std::bad_alloc &) {
    qtaxtrc_Trace(ctx, kFunc, 2, "failed, err=%d\n", QTAJQ_ENOMEM);
    job_ids->clear();
    return QTAJQ_ENOMEM;
  }
  *count = static_cast<uint32_t>(job_ids->size());
  qtaxtrc_Trace(ctx, kFunc, 4, "%u jobids returned\n", *count);
  return 0;
}

int qtajqcjb_CancelJob(AgentContext *ctx, uint16_t interrupt, uint32_t job_id,
                       const char *console) {
  static const char kFunc[] = "qtajqcjb_CancelJob";
  qtaxtrc_Trace(ctx, kFunc, 4, "jobid=%u,interrupt=%d\n", job_id, interrupt);
  QueueListItem entry{};
  JobRecord rec;
  uint32_t pid = 0;
  /* The final status of an interrupted run: failed, and the job removed with it. */
  const std::string why =
      std::string("cancelled by console ") + (console && *console ? console : "unknown");
  const uint32_t interrupted = QTAJQ_ST_FAILED | QTAJQ_ST_EXPIRED;
  {
    JobRecordLock lock(ctx);
    if (!lock.held()) return QTAJQ_EQUEUE;
    if (qtajq_FindAndRead(ctx, kFunc, job_id, &entry, &rec) != 0) return QTAJQ_EQUEUE;
    bool running = rec.run_state == QTAJQ_RUNNING;
    if (running) {
      /* A run is going, or being started (its process not recorded yet: the
      ** work process ends that run when it finds the job gone). */
      if (!interrupt) return QTAJQ_ERUNNING;
      if (rec.pid != 0) {
        /* Ended outside the lock, which the work process needs meanwhile. No
        ** new run starts in between (the tag says disabled), and neither its
        ** report nor its reaping gives the run a final status: it is no
        ** longer marked running. Its one final status is given below. */
        pid = rec.pid;
        rec.run_state = QTAJQ_IDLE;
        if (qtajq_WriteJob(ctx, entry.link, &rec, QTAJQ_DISABLED) != 0) return QTAJQ_EQUEUE;
      }
    }
    if (!pid) {
      /* A run being started ends here with its final status (which removes the job). */
      int rc = running ? qtajqrpt_ReportStatus(ctx, interrupted, &rec, &entry, why)
                       : qtajqrmj_RemoveJob(ctx, &entry);
      if (rc != 0) return rc;
    }
  }
  if (pid) {
    qtaxtrc_Trace(ctx, kFunc, 4, "killing pid %u\n", pid);
    const JobQueueServices *sv = qtajq_Services();
    bool ended = sv->cancel_process && sv->cancel_process(ctx, pid) == 0;
    JobRecordLock lock(ctx);
    if (!lock.held()) return QTAJQ_EQUEUE;
    if (!ended) {
      /* Never a success for a run that still goes: the job stays, running. */
      qtaxtrc_Trace(ctx, kFunc, 2, "job process %u of job %u could not be ended\n", pid, job_id);
      JobRecord now_rec;
      if (qtajq_ReadJob(ctx, entry.link, &now_rec, nullptr) == 0 && now_rec.pid == pid) {
        now_rec.run_state = QTAJQ_RUNNING;
        qtajq_WriteJob(ctx, entry.link, &now_rec, entry.tag);
      }
      return QTAJQ_ERUNNING;
    }
    if (sv->delete_param_file) sv->delete_param_file(ctx, pid);
    int rc = qtajqrpt_ReportStatus(ctx, interrupted, &rec, &entry, why);
    if (rc != 0) return rc;
  }
  int rc = qtajqrix_ReloadIndex(ctx);
  if (rc != 0) return rc;
  qtaxtrc_Trace(ctx, kFunc, 4, "succeeded\n");
  qtajq_NotifyChange(ctx);
  return 0;
}

int qtajqrmj_RemoveJob(AgentContext *ctx, const QueueListItem *entry) {
  JobQueueState *jq = ctx->job_queue;
  if (!jq) return QTAJQ_EQUEUE;
  QueueData d{};
  uint32_t tag = 0;
  if (qtaqdeq_Dequeue(ctx, jq->queue, entry->link, &d, &tag) != 0) return QTAJQ_EQUEUE;
  JobRecord rec;
  int rc = 0;
  if (d.kind == QUEUE_KIND_SIDEFILE) {
    QueueData rd{};
    rc = qtaqrsf_ReadSideFile(jq->queue, &d, &rd);
    if (rc == 0) {
      rc = qtajqdec_DecodeJob(rd.data, rd.length, &rec);
      qtaqfre_FreeData(ctx, jq->queue, &rd);
    }
    // Gone with its entry; a claim that cannot be removed is swept once this
    // process is gone.
    static_cast<void>(qtaqdsf_DropSideFile(jq->queue, &d));
  } else {
    rc = qtajqdec_DecodeJob(d.data, d.length, &rec);
  }
  qtaqfre_FreeData(ctx, jq->queue, &d);
  if (rc != 0) return 0;  /* dequeued; its files cannot be named */
  std::string dir;
  if (qtaxadp_AgentDirectory(ctx, &dir) != 0) return QTAJQ_EPATH;
  if (rec.script_kind == QTAJQ_KIND_INLINE) delete_saved(dir, rec.script_name);
  for (int i = 0; i < rec.input_count; i++)
    if (rec.input_kinds[i] == QTAJQ_KIND_INLINE) delete_saved(dir, rec.input_names[i]);
  return 0;
}

int qtajqgda_GetData(AgentContext *ctx, uint32_t job_id, JobOwnerData *out) {
  static const char kFunc[] = "qtajqgda_GetData";
  /* Read for every status a job reports: its lines are details. */
  qtaxtrc_Trace(ctx, kFunc, 6, "jobid=%u\n", job_id);
  QueueListItem entry{};
  JobRecord rec;
  if (qtajq_FindAndRead(ctx, kFunc, job_id, &entry, &rec) != 0) return QTAJQ_EQUEUE;
  out->owner = rec.owner;
  out->owner_word = rec.owner_word;
  out->held = rec.held;
  out->output_limit = rec.output_limit;
  out->owner_id = rec.owner_id;
  out->job_word = rec.job_word;
  /* The tag as the file holds it now: the work process may have changed it. */
  out->no_next_run = entry.tag == QTAJQ_NO_RUN;
  qtaxtrc_Trace(ctx, kFunc, 6, "succeeded\n");
  return 0;
}

int qtajqfr_FinishRun(AgentContext *ctx, uint32_t job_id, const std::function<bool()> &queue) {
  static const char kFunc[] = "qtajqfr_FinishRun";
  QueueListItem entry{};
  JobRecord rec;
  JobRecordLock lock(ctx);
  if (!lock.held()) return QTAJQ_EQUEUE;
  if (qtajq_FindAndRead(ctx, kFunc, job_id, &entry, &rec) != 0) return QTAJQ_EQUEUE;
  if (rec.run_state != QTAJQ_RUNNING) return QTAJQ_EREPORTED;
  if (!queue()) return 0;
  rec.run_state = QTAJQ_IDLE;
  return qtajq_WriteJob(ctx, entry.link, &rec, entry.tag) == 0 ? 0 : QTAJQ_EQUEUE;
}

int qtajqmid_MarkIdle(AgentContext *ctx, uint32_t job_id) {
  static const char kFunc[] = "qtajqmid_MarkIdle";
  QueueListItem entry{};
  JobRecord rec;
  JobRecordLock lock(ctx);
  if (!lock.held()) return QTAJQ_EQUEUE;
  if (qtajq_FindAndRead(ctx, kFunc, job_id, &entry, &rec) != 0) return QTAJQ_EQUEUE;
  rec.run_state = QTAJQ_IDLE;
  return qtajq_WriteJob(ctx, entry.link, &rec, entry.tag);
}
