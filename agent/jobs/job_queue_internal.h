/*
** Helpers shared by the job queue's source files.
*/
#ifndef AGENT_JOBS_JOB_QUEUE_INTERNAL_H
#define AGENT_JOBS_JOB_QUEUE_INTERNAL_H

#include "job_queue.h"

/* The services handed over by the process (an empty table when none). */
const JobQueueServices *qtajq_Services();

/* Reads and decodes the job at link (with its tag when tag is not NULL). Returns 0 or 1. */
int qtajq_ReadJob(AgentContext *ctx, QueueLink link, JobRecord *rec, uint32_t *tag);

/* Encodes and writes a job back in place with a tag. Returns 0 or 1. */
int qtajq_WriteJob(AgentContext *ctx, QueueLink link, const JobRecord *rec, uint32_t tag);

/* Finds a job's link by job id (entry->tag 0), tracing a miss under func. Returns 0 or 1. */
int qtajq_FindJob(AgentContext *ctx, const char *func, uint32_t job_id, QueueListItem *entry);

/* Finds and reads a job by id; entry->tag gets its tag as the file holds it. Returns 0 or 1. */
int qtajq_FindAndRead(AgentContext *ctx, const char *func, uint32_t job_id, QueueListItem *entry,
                      JobRecord *rec);

/* Asks for the pipe notice that tells the other process to reload its index. */
void qtajq_NotifyChange(AgentContext *ctx);

/*
** The lock of the job records, held across each read-change-write of a job
** record, so that a write of one process never puts back what it read
** before another process changed the record (the process id recorded after
** a start, a run marked idle by its report, a cancel, a change). An
** open-file-description lock on QTAJQ_LOCK_FILE in the agent directory,
** taken on a descriptor of its own (so it also excludes another hold in the
** same process) under the queues' rule of five tries one second apart; the
** kernel frees it when its holder dies. Never held while a job process is
** started or waited for.
*/
class JobRecordLock {
 public:
  explicit JobRecordLock(AgentContext *ctx);
  ~JobRecordLock();
  JobRecordLock(const JobRecordLock &) = delete;
  JobRecordLock &operator=(const JobRecordLock &) = delete;
  /* False when the lock could not be had: nothing may then be written. */
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

#endif
