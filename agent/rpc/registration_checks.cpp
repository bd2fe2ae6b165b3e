/*
** Registrations whose test evaluation runs on a lane (see registration_checks.h).
*/
#include "registration_checks.h"

#include <list>
#include <memory>

#include "agent_lanes.h"
#include "agent_trace.h"
#include "conn_cache.h"
#include "event_registry.h"
#include "rpc_codecs.h"
#include "rpc_poll.h"
#include "rpc_table.h"

namespace {

const char *const kFunc = "qtaxrkq_QueueRegistration";

/*
** One kept RegisterEvent call: the stored registration and the test's
** outcome (added and text: the lane's to write, the finish's to read), then
** the remote call the finish answers.
*/
struct KeptRegistration {
  EventRegistration reg{};
  QueueLink link{};
  int added = 0;
  std::string text;
  RegisterEventArgs args{};
  ncrscctx *cc = nullptr;
  ncrscall *call = nullptr;
  NsConnection *conn = nullptr;
};

/* Every kept call; the loop's own (touched with the agent lock held). */
std::list<std::unique_ptr<KeptRegistration>> g_kept;

/* Ends a kept call's remote call and gives its connection back (drops it when unsent); the call is gone afterwards. */
void let_go(AgentContext *ctx, KeptRegistration *k, int sent) {
  ncrsget<NCRS_RELEASE>()(k->call, qtaxmrea_MarshalRegisterEventArgs, &k->args);
  ncrsget<NCRS_END>()(k->call);
  ncrsget<NCRS_FREE>()(k->cc);
  ConnectionCache *cache = ctx->connection_cache;
  if (sent != 0) {
    qtaxtrc_Trace(ctx, kFunc, 2, "a registration's call ends unanswered, err=%d", ncrsta2msg(sent));
    /* A kept call's connection is the cache's: dropping it cannot fail. */
    if (cache) static_cast<void>(qtacicon_InvalidateConnection(cache, k->conn));
  } else if (cache) {
    ConnCacheResult rc = qtacrcon_ReleaseConnection(cache, k->conn);
    if (rc != QTAC_OK)
      qtaxtrc_Trace(ctx, kFunc, 2, "connection cache release failed, ret=%d", int(rc));
  }
  g_kept.remove_if([k](const std::unique_ptr<KeptRegistration> &each) { return each.get() == k; });
}

/* The loop's part once the test has ended: the outcome, the notice, the reply. */
void finish(AgentContext *ctx, KeptRegistration *k) {
  RegisterEventReply r{};
  if (ctx->pipe) ctx->pipe->notify_flag = 0;
  r.status =
      uint32_t(qtaegrge_EndRegistration(ctx, &k->reg, k->link, k->added, &r.registration_id));
  /* An accepted event is the work process's to watch, answered or not. */
  if (r.status == 0) qtaxntc_SendProcedureNotice(ctx, RPC_REGISTEREVENT);
  qtaxtrc_Trace(ctx, kFunc, 4, "status %u, registration %u\n", unsigned(r.status),
                unsigned(r.registration_id));
  r.text = k->text.empty() ? nullptr : k->text.data();
  int sent = qtaxhrp_Reply(k->cc, k->call, qtaxmrer_MarshalRegisterEventReply, &r);
  let_go(ctx, k, sent);
}

}  // namespace

int qtaxrkq_QueueRegistration(AgentContext *ctx, ncrscctx *cc, ncrscall *call,
                              const RegisterEventArgs &a, NsConnection *conn, RegisterEventReply *r,
                              std::string *text) {
  auto k = std::make_unique<KeptRegistration>();
  r->registration_id = 0;
  EventRegResult begun = qtaegrgb_BeginRegistration(ctx, a.request, a.interval, &k->reg, &k->link);
  if (begun != QTAEG_OK) {
    r->status = uint32_t(begun);
    return 0;
  }
  /* A "*" registration names no event: there is nothing to test. */
  if (qtaegwc_IsWildcard(&k->reg)) {
    r->status = uint32_t(qtaegrge_EndRegistration(ctx, &k->reg, k->link, 1, &r->registration_id));
    return 0;
  }
  KeptRegistration *kept = k.get();
  k->cc = cc;
  k->call = call;
  k->args = a;
  k->conn = conn;
  g_kept.push_back(std::move(k));
  LaneResult posted = qtaxlnp_Post(
      kept->reg.object,
      [ctx, kept] {
        kept->added = qtaegrgt_TestRegistration(ctx, &kept->reg, kept->link.block, &kept->text);
      },
      [ctx, kept] { finish(ctx, kept); });
  if (posted == QTAXLN_OK) {
    qtaxtrc_Trace(ctx, kFunc, 6, "event %s on %s kept for its test", kept->reg.event_name,
                  kept->reg.object);
    return RPC_DEFERRED;
  }
  /* No lane took it: tested here, in turn, and answered by the handler. */
  qtaxtrc_Trace(ctx, kFunc, 2, "no lane for %s (%d): the test runs on the loop", kept->reg.object,
                int(posted));
  int added = qtaegrgt_TestRegistration(ctx, &kept->reg, kept->link.block, text);
  r->status =
      uint32_t(qtaegrge_EndRegistration(ctx, &kept->reg, kept->link, added, &r->registration_id));
  g_kept.remove_if(
      [kept](const std::unique_ptr<KeptRegistration> &each) { return each.get() == kept; });
  return 0;
}

int qtaxrkn_KeptRegistrations(void) { return int(g_kept.size()); }

void qtaxrks_StopRegistrations(AgentContext *ctx) {
  while (!g_kept.empty()) {
    KeptRegistration *k = g_kept.front().get();
    uint32_t id = 0;
    /* Unanswered, so not accepted: removed as a refused one is. */
    static_cast<void>(qtaegrge_EndRegistration(ctx, &k->reg, k->link, 0, &id));
    let_go(ctx, k, -1);
  }
}
