/*
** One served remote procedure per poll, and the notice it calls for.
*/
#include "rpc_poll.h"

#include "agent_pipe.h"
#include "agent_trace.h"
#include "conn_cache.h"
#include "rpc_table.h"
#include "wcrnt.h"

int qtaxrpi_InitRpcContext(int zero, RpcContext **out, const uint32_t *limit,
                           NetworkGlobalContext *nl) {
  return ncrsget<NCRS_CTXINI>()(zero, out, limit, nl);
}

void qtaxrpd_FreeRpcContext(AgentContext *ctx) {
  if (ctx->rpc) ncrsget<NCRS_CTXTRM>()(ctx->rpc);
  ctx->rpc = nullptr;
}

int qtaxrp_RPCPoll(AgentContext *ctx) {
  static const char kFunc[] = "qtaxrp_RPCPoll";
  ConnectionCache *cache = ctx->connection_cache;
  const char *peer = nullptr;
  size_t peer_len = 0;
  NsConnection *conn = nullptr;
  ConnCacheResult polled = qtacpcon_PollConnection(cache, &peer, &peer_len, &conn);
  if (polled != QTAC_OK)
    qtaxtrc_Trace(ctx, kFunc, 2, "connection cache poll failed, ret=%d", int(polled));
  if (!conn) return 0;

  ncrsbind bind = {QTAX_RPC_KIND, conn, 1, 0, 0};
  uint32_t procedure = 0;
  ctx->pipe->notify_flag = 0;
  int rc = qtaxdsp_DispatchRpc(ctx, ctx->rpc, &bind, RpcProcedureTable, &procedure, 0,
                               qtacpcr_PeerCaller(cache, conn));
  if (rc == RPC_DEFERRED) return 1; /* the handler answers, and gives the connection back, later */
  if (rc != 0) {
    /* Refusals (1 not served here, 129 mismatch, 131 unknown, 133 not for
    ** this caller) are expected from a wrong peer; anything else is worth a
    ** line. Either way what is left of the call is still on the connection,
    ** so it is dropped. */
    if (rc != RPC_NOTSERVED && rc != RPC_MISMATCH && rc != RPC_UNKNOWN && rc != RPC_DENIED)
      qtaxtrc_Trace(ctx, kFunc, 2, "rpc failed, err=%d", ncrsta2msg(rc));
    /* The connection was polled from the cache: dropping it cannot fail. */
    static_cast<void>(qtacicon_InvalidateConnection(cache, conn));
    return 1;
  }
  qtaxntc_SendProcedureNotice(ctx, static_cast<int>(procedure));
  ConnCacheResult released = qtacrcon_ReleaseConnection(cache, conn);
  if (released != QTAC_OK)
    qtaxtrc_Trace(ctx, kFunc, 2, "connection cache release failed, ret=%d", int(released));
  return 1;
}

namespace {

/* A notice to the work process: its pipe code (0: none) and whether it carries the registration's id. */
struct ProcedureNotice {
  int code;
  bool with_id;
};
constexpr ProcedureNotice kNotice_NONE{0, false};
constexpr ProcedureNotice kNotice_ADD_JOB{SQTAI_ADD_JOB, false};
constexpr ProcedureNotice kNotice_MODIFY_JOB{SQTAI_MODIFY_JOB, false};
constexpr ProcedureNotice kNotice_DELETE_JOB{SQTAI_DELETE_JOB, false};
constexpr ProcedureNotice kNotice_ADD_EVENT{SQTAI_ADD_EVENT, true};
constexpr ProcedureNotice kNotice_DELETE_EVENT{SQTAI_DELETE_EVENT, true};

/* The notice of a procedure number, from the procedure list's notice column. */
ProcedureNotice notice_of(int procedure) {
  switch (procedure) {
// clang-format off
#define RPC_PROCEDURE_NOTICE(Name, CONSTANT, number, version, cls, mode, handler, access, notice, command) \
    case RPC_##CONSTANT: return kNotice_##notice;
    RPC_PROCEDURE_LIST(RPC_PROCEDURE_NOTICE)
#undef RPC_PROCEDURE_NOTICE
    // clang-format on
    default: return kNotice_NONE;
  }
}

}  // namespace

int qtaxntc_SendProcedureNotice(AgentContext *ctx, int procedure) {
  PipeRecord *p = ctx->pipe;
  if (!p || !p->notify_flag) return 0;
  int rc = 0;
  ProcedureNotice n = notice_of(procedure);
  if (n.code)
    rc = sqtaisnv_SendCodeValue(ctx, n.code, n.with_id ? static_cast<uint32_t>(p->notify_id) : 0);
  p->notify_id = 0;
  return rc < 0 ? -1 : 0;
}
