/*
** What the agent's core asks of the job queue, which is built above it: the
** pipe rereads the queue's index when the other process says the jobs
** changed, and the event registry checks that a fixit job exists. The job
** queue hands its operations over when a process opens it
** (qtaxsja_SetJobAccess); until then the process has no job queue, and
** the operations fail as the job queue's do without one.
*/
#ifndef AGENT_CORE_JOB_ACCESS_H
#define AGENT_CORE_JOB_ACCESS_H

#include <stdint.h>

#include <vector>

#include "agent_context.h"

struct JobAccess {
  /* Rereads the index of ctx's job queue. Returns 0 or the job queue's code. */
  int (*reload_index)(AgentContext *ctx);
  /* Every job id in queue order, and their count. Returns 0 or the job queue's code. */
  int (*list_jobs)(AgentContext *ctx, uint32_t *count, std::vector<uint32_t> *job_ids);
};

/* Hands over the job queue's operations (NULL: none). */
void qtaxsja_SetJobAccess(const JobAccess *access);

/* The job queue's reload_index; 1 when none was handed over. */
int qtaxjrl_ReloadJobs(AgentContext *ctx);

/* The job queue's list_jobs; 1 with no jobs when none was handed over. */
int qtaxjls_ListJobs(AgentContext *ctx, uint32_t *count, std::vector<uint32_t> *job_ids);

#endif /* AGENT_CORE_JOB_ACCESS_H */
