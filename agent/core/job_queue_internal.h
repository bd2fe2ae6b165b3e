/*
** Helpers shared by the job queue's source files.
*/
#ifndef AGENT_CORE_JOB_QUEUE_INTERNAL_H
#define AGENT_CORE_JOB_QUEUE_INTERNAL_H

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

#endif
