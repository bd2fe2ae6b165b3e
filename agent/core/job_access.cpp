/*
** The job queue's operations as the core reaches them (see job_access.h).
*/
#include "job_access.h"

#include <atomic>

namespace {

std::atomic<const JobAccess *> g_access{nullptr};

}  // namespace

void qtaxsja_SetJobAccess(const JobAccess *access) { g_access.store(access); }

int qtaxjrl_ReloadJobs(AgentContext *ctx) {
  const JobAccess *a = g_access.load();
  return a && a->reload_index ? a->reload_index(ctx) : 1;
}

int qtaxjls_ListJobs(AgentContext *ctx, uint32_t *count, std::vector<uint32_t> *job_ids) {
  *count = 0;
  job_ids->clear();
  const JobAccess *a = g_access.load();
  return a && a->list_jobs ? a->list_jobs(ctx, count, job_ids) : 1;
}
