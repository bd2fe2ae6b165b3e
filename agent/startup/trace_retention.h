/*
** trace_retention.h - keeps the trace files of the agent's processes within
** the settings qta.trace_keep (files per kind) and qta.trace_keep_days.
*/
#ifndef AGENT_STARTUP_TRACE_RETENTION_H
#define AGENT_STARTUP_TRACE_RETENTION_H

#include <time.h>

struct AgentContext;

/*
** Removes, in the directory of qta.trace_directory, the trace files
** (KIND_PID.trc, KIND_PID_N.trc) beyond the newest qta.trace_keep of each
** kind and those older than qta.trace_keep_days days at now, except the files
** of processes that still run. Nothing when neither setting is above 0 or no
** trace directory is set. Returns the number of files removed.
*/
int qtaxtrr_PruneTraces(AgentContext *ctx, time_t now);

#endif
