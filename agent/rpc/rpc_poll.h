/*
** Serving the consoles' remote procedures from the connection cache: the
** remote-call context of a process, one poll that serves one waiting call,
** and the pipe notice that follows a procedure.
*/
#ifndef AGENT_RPC_RPC_POLL_H
#define AGENT_RPC_RPC_POLL_H

#include <stdint.h>

#include "agent_context.h"

/*
** Creates the remote-call library's context into *out (entry 0 of the
** library: zero, out context, limit of calls per call context or NULL for the
** library's own, the network global). Every caller first sets *out to NULL.
** Returns the library's result.
*/
int qtaxrpi_InitRpcContext(int zero, struct RpcContext **out, const uint32_t *limit,
                           struct NetworkGlobalContext *nl);

/* Destroys ctx->rpc (when there is one) and sets it to NULL. */
void qtaxrpd_FreeRpcContext(AgentContext *ctx);

/*
** One poll of the connection cache: when a console connection has a call
** waiting, serves that one remote procedure (not the file transfers), sends
** the pipe notice it asks for and releases the connection; a connection whose
** call failed is dropped, and one whose call the handler kept
** (RPC_DEFERRED) stays locked until the handler gives it back. Failures are traced; the loop goes on. Returns 1
** when a connection had a call, 0 when none had.
*/
int qtaxrp_RPCPoll(AgentContext *ctx);

/*
** After a remote procedure whose handler set the notification flag: sends the
** notice that the procedure list's notice column gives its number
** (rpc_procedures.h: ScheduleJob ADD_JOB, ModifyJob MODIFY_JOB, CancelJob
** DELETE_JOB, each with 0; RegisterEvent ADD_EVENT and CancelRegistration
** DELETE_EVENT with the notification id; nothing for the others) and clears
** the notification id.
** Returns 0, or -1 when the notice could not be sent.
*/
int qtaxntc_SendProcedureNotice(AgentContext *ctx, int procedure);

#endif /* AGENT_RPC_RPC_POLL_H */
