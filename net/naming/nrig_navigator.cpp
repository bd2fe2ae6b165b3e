/*
** The navigator exchange as route selection sees it: a route request for the
** destination communities. This process holds no navigator session of its
** own yet, so a configured navigator list is reported unreachable (12217)
** and no list at all as "no navigator configured" (12211); route selection
** then fails with that code, after the direct, redirect and preferred
** interchange routes.
*/
#include "nnctx.h"
#include "nri.h"

uint32_t nrigrt(NetworkGlobalContext* ctx, NsGlobal* gbl, NsResultRecord* res, unsigned type, const nlnv* origin,
                const nlnv* dest, const nlnv* fadrl, nlnv** route) {
  (void)gbl;
  (void)type;
  (void)origin;
  (void)dest;
  (void)fadrl;
  *route = nullptr;
  RoutingGlobal* rg = nnctx_routing_slot(ctx);
  if (!rg || !rg->navlist) return NRE_NONAV;
  nnctx_trace(ctx, "nrigrt", NNTR_INFO, "Failed to contact any Navigator.");
  res->nsresn = NSE_NOLISTENER;
  return NRE_NAVUNREACH;
}
