/*
** The job queue's free-space reserve: jobs are refused before they can take
** the room the queues need for their statuses and reports.
*/
#include <sys/statvfs.h>

#include <atomic>
#include <string>

#include "agent_context.h"
#include "agent_trace.h"
#include "job_queue.h"
#include "script_paths.h"
#include "subagent_params.h"

namespace {

/* The space an unprivileged writer (a job's account) may still take. */
int statvfs_source(const char *dir, unsigned long long *free_kb) {
  struct statvfs st;
  if (statvfs(dir, &st) != 0) return -1;
  *free_kb = static_cast<unsigned long long>(st.f_bavail) * static_cast<unsigned long long>(st.f_frsize) / 1024;
  return 0;
}

std::atomic<JobFreeSpaceSource> g_source{statvfs_source};

}  // namespace

void qtajqsfs_SetFreeSpaceSource(JobFreeSpaceSource source) {
  g_source = source ? source : statvfs_source;
}

int qtajqspc_SpaceForJobs(AgentContext *ctx) {
  long reserve_kb = QTAJQ_RESERVE_DEFAULT_KB;
  long v = 0;
  if (ctx->subagent && sqtsxgpi_GetParamInt(ctx->subagent, QTAJQ_RESERVE_PARAM, 0, &v) == 1 && v >= 0)
    reserve_kb = v;
  if (reserve_kb == 0) return 1;
  std::string dir;
  unsigned long long free_kb = 0;
  if (qtaxadp_AgentDirectory(ctx, &dir) != 0 || g_source.load()(dir.c_str(), &free_kb) != 0)
    return 1;
  if (free_kb >= static_cast<unsigned long long>(reserve_kb)) return 1;
  qtaxtrc_Trace(ctx, "qtajqspc_SpaceForJobs", 2, "%llu KB free in %s, below the reserve of %ld KB\n", free_kb,
                dir.c_str(), reserve_kb);
  return 0;
}
