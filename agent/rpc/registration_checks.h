/*
** Registrations whose test evaluation runs on a lane.
**
** A new event is evaluated once before its registration is accepted, and
** that evaluation runs the owner's script against the owner's database,
** which can take as long as the owner makes it take. So, with lanes, the
** communication process keeps a RegisterEvent call (its call context,
** arguments and locked connection) once its checks hold and it is stored,
** runs the test evaluation as a task on the lane of the registration's
** object, and answers in the task's finish on the loop's thread: the
** reply, the ADD_EVENT notice, and for a refused registration its removal
** (nothing stays stored). Meanwhile the loop serves every other console.
**
** The stored entry is what makes a second registration of the same event
** a duplicate while the first one's test is under way. The interpreter of
** the test is made, evaluated and deleted on the lane (qtatvte_TestEvent):
** the loop never evaluates an event.
*/
#ifndef AGENT_RPC_REGISTRATION_CHECKS_H
#define AGENT_RPC_REGISTRATION_CHECKS_H

#include <string>

#include "agent_context.h"
#include "rpc_records.h"
#include "wcrnt.h"

/*
** Begins a RegisterEvent call whose arguments were received and whose
** owner holds. When its test evaluation has been posted on a lane, cc and
** call (with the arguments in a) stay open and conn stays locked in the
** context's connection cache until the task's finish answers it: returns
** RPC_DEFERRED. Otherwise returns 0 with the answer in *r and *text for
** the handler to send: a refusal of the request (nothing stored), a "*"
** registration (stored without a test), or, when no lane could take the
** test, the outcome of the test run here.
*/
int qtaxrkq_QueueRegistration(AgentContext *ctx, ncrscctx *cc, ncrscall *call,
                              const RegisterEventArgs &a, NsConnection *conn, RegisterEventReply *r,
                              std::string *text);

/* The number of calls kept for their test (a test's view of the state). */
int qtaxrkn_KeptRegistrations(void);

/*
** After the lanes have stopped: every kept call is dropped unanswered (its
** connection invalidated in the cache) and its stored registration removed,
** as a refused one is. Nothing happens when none is kept.
*/
void qtaxrks_StopRegistrations(AgentContext *ctx);

#endif /* AGENT_RPC_REGISTRATION_CHECKS_H */
