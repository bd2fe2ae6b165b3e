/*
** The agent's remote procedures on the server side: the table the server
** dispatches by, and the dispatcher. The descriptors both the table and
** the client stubs use are in rpc_procedures.h.
*/
#ifndef AGENT_RPC_RPC_TABLE_H
#define AGENT_RPC_RPC_TABLE_H

#include <stdint.h>

#include <string>

#include "agent_context.h"
#include "caller_auth.h"
#include "rpc_procedures.h"
#include "wcrnt.h"
#include "result_table.h"

/*
** The dispatcher's results besides a handler's own, one row each:
** X(name, number, text). They travel as the reply's status; the texts are
** what a console shows for them (qtaxrtx_ResultText).
*/
#define RPC_RESULT_LIST(X)                                                               \
  X(RPC_NOTSERVED, 1, "procedure not served at this address")                            \
  X(RPC_MISMATCH, 129, "interface, version, class or mode do not match the agent's")     \
  X(RPC_REFUSED, 130, "refused at the caller's request")                                 \
  X(RPC_UNKNOWN, 131, "procedure unknown to the agent, or not served yet")               \
  X(RPC_EARLYFAIL, 132, "the agent could not answer")                                    \
  X(RPC_DENIED, 133,                                                                     \
    "not this console's to do: the name of another console, or a procedure for another " \
    "caller")

enum RpcDispatchResult : int { RPC_RESULT_LIST(ZUL_RESULT_ENUMERATOR) };

/* The text of a dispatcher result; NULL for a number not in the list. */
const char *qtaxrtx_ResultText(int status);

/*
** What a handler that keeps its call to answer it later returns
** (schedule_checks.h); it never travels as a status.
*/
enum { RPC_DEFERRED = 134 };

/* Who may call a procedure: every caller, a console, or the job process of the job concerned. */
enum { RPCA_ANYONE = 0, RPCA_CONSOLE = 1, RPCA_JOB = 2 };

/*
** A handler: receives its arguments on call, does its work, sends its reply
** and flushes the call context. Returns the status of the reply's
** transmission (0 when it went out).
*/
typedef int (*RpcHandler)(AgentContext *ctx, ncrscctx *cc, ncrscall *call);

/* One row of a procedure table; a table ends with a row whose number is 0. */
typedef struct RpcProcedureRow {
  uint32_t number;
  const RpcDescriptor *descriptor;
  RpcHandler handler; /* NULL: the procedure is known but not served yet */
  uint32_t access = RPCA_ANYONE; /* RPCA_: who may call it */
} RpcProcedureRow;

/* The agent's table: every procedure of the list (rpc_procedures.h), in its order. */
extern const RpcProcedureRow RpcProcedureTable[];

/* The descriptor of a procedure number, or NULL. */
const RpcDescriptor *qtaxrdf_FindDescriptor(uint32_t number);

/*
** Receive one call on the connection bound in conn and run it.
** filemode 0 serves every procedure but GetFile and PutFile; filemode 1
** serves only those two. *procedure gets the procedure number when a row
** was found, else 0. Returns the handler's result; RPC_NOTSERVED (no status
** is sent); RPC_MISMATCH, RPC_REFUSED or RPC_UNKNOWN (told to the caller
** when it asked for a status answer first; a known procedure whose handler
** is not there yet counts as unknown); RPC_EARLYFAIL; or the remote-call
** layer's status when the call could not be received. The caller should
** drop the connection on any non-zero result: after a refusal the call's
** arguments are still on it.
**
** caller is who the connection's hand-shake proved the peer to be (NULL:
** nobody in particular). A row's procedure is served only to the callers
** its access admits: RPCA_CONSOLE a console, RPCA_JOB a job process (whose
** handler checks that the job is its own); any other caller is refused
** with RPC_DENIED before the arguments are read.
**
** A handler that keeps its call to answer it later returns RPC_DEFERRED:
** the call context and the connection are then the handler's, and the
** dispatcher returns RPC_DEFERRED without ending or freeing anything.
*/
int qtaxdsp_DispatchRpc(AgentContext *ctx, RpcContext *rpc, const ncrsbind *conn, const RpcProcedureRow *table,
                        uint32_t *procedure, int filemode, const RpcCaller *caller = nullptr);

/* The caller of the call whose handler runs on this thread, or NULL outside a handler. */
const RpcCaller *qtaxcur_CurrentCaller(void);

/* The session connection of the call whose handler runs on this thread, or NULL outside a handler. */
NsConnection *qtaxcuc_CurrentConnection(void);

/* Send a reply with fn and flush it. Returns the send status, else the flush status. */
int qtaxhrp_Reply(ncrscctx *cc, ncrscall *call, ncrsmfn fn, void *reply);

/*
** The handler of every procedure of the list, declared from it; each is
** defined in the handlers file of its subject (rpc_handlers.cpp,
** rpc_job_handlers.cpp, rpc_event_handlers.cpp, file_transfer.cpp,
** rpc_package.cpp), where its comment says what it does.
*/
// clang-format off
#define RPC_PROCEDURE_HANDLER(Name, CONSTANT, number, version, cls, mode, handler, access, notice, command) \
  int handler(AgentContext *ctx, ncrscctx *cc, ncrscall *call);
// clang-format on
RPC_PROCEDURE_LIST(RPC_PROCEDURE_HANDLER)

/*
** The work of GetPackageInfo, handed over at start-up: the record of package
** name (every record when name is NULL or empty) into *text. Returns the
** reply status, 0 or 2.
*/
typedef uint32_t (*RpcPackageInfoFn)(AgentContext *ctx, const char *name, std::string *text);
void qtaxspi_SetPackageInfo(RpcPackageInfoFn fn);

#endif /* AGENT_RPC_RPC_TABLE_H */
