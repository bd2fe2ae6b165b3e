/*
** Who owns what a console acts on, and the checks the remote procedures
** make with it.
**
** A console acts under its proved name (caller_auth.h): the name it proved
** with its key, or "uid N" for an ipc peer the kernel named. The owner of
**   - a console user (SetUser) is the console of the user's name;
**   - a job is the console named as the job's owner when it was scheduled
**     (the job record's owner name);
**   - an event registration is the console named as its owner;
**   - a report queue ("jstat<id>", "evocc<id>") is the console of its user;
**   - a job's files in the agent directory ("tcl<id>", "out<id>",
**     "inp<id>_<n>.inp") are the job's owner's.
** A console acts only on what it owns; there is no console that acts on
** another's. A caller that is not a console owns nothing.
*/
#ifndef AGENT_RPC_CONSOLE_OWNER_H
#define AGENT_RPC_CONSOLE_OWNER_H

#include <stdint.h>

#include <string>

#include "agent_context.h"
#include "caller_auth.h"

/* The name a caller acts under as an owner: a console's proved name, else "" (owns nothing). */
const char *qtaxcon_CallerOwner(const RpcCaller *caller);

/* 1 when caller is a console whose proved name is owner (not empty), else 0. */
int qtaxiso_IsOwner(const RpcCaller *caller, const char *owner);

/*
** The owner name of job job_id into *owner. Uses the process's job queue
** when it has one open; otherwise opens the job queue for this one lookup
** and closes it again (serialised within the process). Returns 0, or the
** job queue's code (1 when the job is not there or cannot be read).
*/
int qtaxjow_JobOwner(AgentContext *ctx, uint32_t job_id, std::string *owner);

/* 1 when job job_id exists and caller owns it, else 0. */
int qtaxojb_OwnsJob(AgentContext *ctx, const RpcCaller *caller, uint32_t job_id);

/*
** The job whose file name (a name of the agent directory itself) is:
** "tcl<id>", "out<id>" or "inp<id>_<n>.inp". Returns 1 with *job_id, or 0
** when name is no job file of a job.
*/
int qtaxjfn_JobOfFileName(const std::string &name, uint32_t *job_id);

#endif /* AGENT_RPC_CONSOLE_OWNER_H */
