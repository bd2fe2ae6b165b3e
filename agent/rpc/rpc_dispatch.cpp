/*
** The dispatcher: one incoming call checked against a procedure table and
** handed to its handler.
*/
#include <cstring>

#include "agent_trace.h"
#include "rpc_table.h"

namespace {

const char *const kFn = "qtaxdsp_DispatchRpc";

/* Refuse the call: tell the caller when it asked for a status first. */
int refuse(AgentContext *ctx, ncrscctx *cc, ncrscall *call, const ncrshdr &hdr, int code) {
  qtaxtrc_Trace(ctx, kFn, 4, "refused procedure %u, code %d\n", unsigned(hdr.proc), code);
  if (call && (hdr.flags & NCRSH_STATUSFIRST)) ncrsget<NCRS_STATUS>()(call, uint32_t(code));
  ncrsget<NCRS_FREE>()(cc);
  return code;
}

bool is_file_procedure(uint32_t n) { return n == RPC_GETFILE || n == RPC_PUTFILE; }

/* True when the row's access admits the caller. */
bool admitted(const RpcProcedureRow *row, const RpcCaller *caller) {
  switch (row->access) {
    case RPCA_ANYONE: return true;
    case RPCA_CONSOLE: return caller && caller->kind == RPCC_CONSOLE;
    case RPCA_JOB: return caller && caller->kind == RPCC_JOB;
    default: return false;
  }
}

/* The caller and the connection of the handler running on this thread. */
thread_local const RpcCaller *current_caller = nullptr;
thread_local NsConnection *current_connection = nullptr;

}  // namespace

/*
** Receive one call and run it; see rpc_table.h for the results. The call
** context lives for this one call and is freed before returning.
*/
int qtaxdsp_DispatchRpc(AgentContext *ctx, RpcContext *rpc, const ncrsbind *conn, const RpcProcedureRow *table,
                        uint32_t *procedure, int filemode, const RpcCaller *caller) {
  uint32_t dummy;
  if (!procedure) procedure = &dummy;
  *procedure = 0;
  if (!rpc || !conn || !table) return NCRSE_BADARG;
  ncrscctx *cc = nullptr;
  /* The status a caller asks for first goes out with the reply, in one write. */
  ncrsopts opts{};
  opts.flags = NCRSO_STATUSWITHREPLY;
  int rc = ncrsget<NCRS_OPEN>()(rpc, &cc, &opts, conn);
  if (rc) return rc;

  ncrshdr hdr;
  memset(&hdr, 0, sizeof hdr);
  ncrscall *call = nullptr;
  if ((rc = ncrsget<NCRS_RECVCALL>()(cc, &call, &hdr))) {
    qtaxtrc_Trace(ctx, kFn, 2, "failed to receive a call, status %d\n", rc);
    return refuse(ctx, cc, nullptr, hdr, rc);
  }
  if (!hdr.ifid || strcmp(hdr.ifid, QTAX_RPC_INTERFACE) != 0) return refuse(ctx, cc, call, hdr, RPC_MISMATCH);

  const RpcProcedureRow *row = nullptr;
  for (const RpcProcedureRow *r = table; r->number; r++) {
    if (!r->descriptor || r->descriptor->proc != hdr.proc) continue;
    const RpcDescriptor *d = r->descriptor;
    if (d->version != hdr.version || d->cls != hdr.cls || d->mode != hdr.mode)
      return refuse(ctx, cc, call, hdr, RPC_MISMATCH);
    row = r;
    break;
  }
  if (!row || !row->handler) return refuse(ctx, cc, call, hdr, RPC_UNKNOWN);
  *procedure = row->number;

  if (is_file_procedure(row->number) != (filemode != 0)) {
    qtaxtrc_Trace(ctx, kFn, 4, "procedure %u not served here\n", unsigned(row->number));
    rc = RPC_NOTSERVED;
  } else if (!admitted(row, caller)) {
    qtaxtrc_Trace(ctx, kFn, 2, "procedure %u refused to %s\n", unsigned(row->number),
                  caller && caller->name[0] ? caller->name : "an unproved caller");
    return refuse(ctx, cc, call, hdr, RPC_DENIED);
  } else if (hdr.flags & NCRSH_REFUSE) {
    return refuse(ctx, cc, call, hdr, RPC_REFUSED);
  } else if ((hdr.flags & NCRSH_STATUSFIRST) && ncrsget<NCRS_STATUS>()(call, 0) != 0) {
    rc = RPC_EARLYFAIL;
  } else {
    qtaxtrc_Trace(ctx, kFn, 6, "serving procedure %u\n", unsigned(row->number));
    current_caller = caller;
    current_connection = conn->conn;
    rc = row->handler(ctx, cc, call);
    current_caller = nullptr;
    current_connection = nullptr;
    /* The call is the handler's now (it may even be answered and freed already); its status
    ** goes out with its reply. */
    if (rc == RPC_DEFERRED) return rc;
    /* Whatever is still queued (a status without a reply) goes now; a
    ** failure leaves cc broken, as the handler's would. */
    static_cast<void>(ncrsget<NCRS_SEND>()(cc));
  }
  ncrsget<NCRS_END>()(call);
  ncrsget<NCRS_FREE>()(cc);
  return rc;
}

/* See rpc_table.h. */
const RpcCaller *qtaxcur_CurrentCaller(void) { return current_caller; }

/* See rpc_table.h. */
NsConnection *qtaxcuc_CurrentConnection(void) { return current_connection; }

/* Send a reply and flush it; the result of the first step that failed. */
int qtaxhrp_Reply(ncrscctx *cc, ncrscall *call, ncrsmfn fn, void *reply) {
  int rc = ncrsget<NCRS_PUTREPLY>()(call, fn, reply);
  if (rc == 0) rc = ncrsget<NCRS_SEND>()(cc);
  return rc;
}

const char *qtaxrtx_ResultText(int status) {
  switch (status) {
    RPC_RESULT_LIST(ZUL_RESULT_TEXT_CASE)
    default: return nullptr;
  }
}
