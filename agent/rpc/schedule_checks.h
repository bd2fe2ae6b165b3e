/*
** Schedules whose password checks run side by side.
**
** A password check takes a while (the account's hash is slow on purpose),
** so the communication process does not make a console's ScheduleJob wait
** behind every other console's check, nor the loop behind any: a received
** ScheduleJob call is kept (its call context, arguments and locked
** connection) while a small pool of checker threads checks its account,
** and the loop goes on serving other connections. Once the check has
** ended the loop schedules the job (the job queue is the loop's alone),
** replies, and gives the connection back to the cache.
**
** The password limits (password_limit.h) hold as they do for checks made
** in turn: a call whose console or account is held back is answered
** SJ_REPLY_HELD_BACK without a check, and a call whose check could use up
** failures that checks under way may already be using waits until one of
** them has ended (then it begins, or is held back).
**
** The pool's size is the setting tolvex.password_checks (default: the
** number of processors, at most QTAX_SC_DEFAULT_MOST; 1 to QTAX_SC_MOST).
** Without a running pool, ScheduleJob checks in turn on the loop.
*/
#ifndef AGENT_RPC_SCHEDULE_CHECKS_H
#define AGENT_RPC_SCHEDULE_CHECKS_H

#include <stdint.h>

#include "agent_context.h"
#include "caller_auth.h"
#include "rpc_records.h"
#include "wcrnt.h"

enum { QTAX_SC_DEFAULT_MOST = 8, QTAX_SC_MOST = 64 };

/* The pool's size by the setting (see above). */
uint32_t qtaxscn_CheckThreads(AgentContext *ctx);

/*
** Starts the process's pool with threads checker threads (1 to
** QTAX_SC_MOST). Returns 0, or -1 when it cannot (no descriptor, no
** thread): schedules are then checked in turn.
*/
int qtaxscs_StartScheduleChecks(AgentContext *ctx, uint32_t threads);

/* 1 while the pool runs. */
int qtaxsco_ScheduleChecksOn(void);

/* A descriptor that is readable while a check has ended and waits for the loop; -1 without a pool. */
int qtaxscd_ScheduleChecksDescriptor(void);

/*
** Keeps a ScheduleJob call whose arguments were received and whose shape
** and owner hold: cc and call (with the arguments in a) stay open, conn
** stays locked in the context's connection cache, until
** qtaxscf_FinishScheduleChecks answers it. Returns RPC_DEFERRED.
*/
int qtaxscq_QueueScheduleCheck(AgentContext *ctx, ncrscctx *cc, ncrscall *call,
                               const ScheduleJobArgs &a, const RpcCaller *caller,
                               NsConnection *conn);

/*
** The loop's part: for every kept call whose check has ended, counts the
** outcome, schedules the job when the account was accepted, replies,
** sends the ADD_JOB notice when a job was added, and releases the
** connection (drops it when the reply could not be sent); then begins the
** checks of waiting calls that may begin now and answers those held back.
** Returns the number of calls answered.
*/
int qtaxscf_FinishScheduleChecks(AgentContext *ctx);

/*
** Stops the pool: checks under way end first (their outcomes are counted);
** every kept call is dropped unanswered, its connection invalidated in
** the cache. Nothing happens without a pool.
*/
void qtaxsce_StopScheduleChecks(AgentContext *ctx);

#endif /* AGENT_RPC_SCHEDULE_CHECKS_H */
