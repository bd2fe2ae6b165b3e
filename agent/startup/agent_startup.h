/*
** Start-up and teardown of every agent program: the process variants set up
** the context, the parameters, the network library, the databases, the
** interpreters and the services the subsystem libraries take from the
** process (the job queue's services among them).
*/
#ifndef AGENT_STARTUP_AGENT_STARTUP_H
#define AGENT_STARTUP_AGENT_STARTUP_H

#include "agent_context.h"
#include "job_queue.h"

/*
** Start-up of the work and communication programs. Returns 0, -1 on failure,
** 1 when the cipher cannot be created; errors are on the error stack.
** *subagent_active tells whether the sub-agent service is active.
*/
int AgentInit(KsRuntime *rt, AgentContext *ctx, int argc, char **argv, int *subagent_active);

/* Start-up of the file-transfer program; a failed network-library set-up ends
** the process with exit code 1. Returns 0 or -1. */
int FileProcessInit(KsRuntime *rt, AgentContext *ctx, int argc, char **argv);

/* Start-up of the job program. Returns 0 or -1. */
int JobProcessInit(KsRuntime *rt, AgentContext *ctx, int argc, char **argv, int *subagent_active);

/* Releases what the context owns (databases, caches, services, session). */
void qtaxfre_FreeAgentContext(KsRuntime *rt, AgentContext *ctx);

/* Builds ctx->addresses. Returns 0, or -1 when the home directory is unknown. */
int qtaxadr_LoadAddresses(AgentContext *ctx);
void qtaxadr_FreeAddresses(AddressRecord *rec);

/*
** The agent's own services of the job queue: account checks and job
** processes through the job launch, statuses through the outgoing report
** queues. AgentInit hands them to the job queue.
*/
extern const JobQueueServices qtajqags_AgentServices;

#endif /* AGENT_STARTUP_AGENT_STARTUP_H */
