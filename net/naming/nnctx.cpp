/*
** The naming and routing client's view of the network support library's
** per-process context.
*/
#include "nnctx.h"

#include <cstdarg>
#include <string>

#include "nlst.h"
#include "nltm.h"
#include "nlvfmt.h"

/* The context's error stack (none without a context). */
nlerstk* nnctx_errors(NetworkGlobalContext* ctx) { return ctx ? &ctx->errstk : nullptr; }

/* The network parameters (none without a context). */
const nlpatbl* nnctx_params(NetworkGlobalContext* ctx) { return ctx ? ctx->params : nullptr; }

/* The context's lock; it may be taken again by the thread that holds it. */
void nnctx_lock(NetworkGlobalContext* ctx) {
  if (ctx) ctx->lock.lock();
}

void nnctx_unlock(NetworkGlobalContext* ctx) {
  if (ctx) ctx->lock.unlock();
}

/* The network clock in hundredths of a second (replaceable in tests). */
uint32_t nnctx_clock() { return uint32_t(snltmgcs()); }

/* The trace level of the context (0 when tracing is off). */
int nnctx_trace_level(NetworkGlobalContext* ctx) { return ctx ? nldtlev(ctx->trace) : 0; }

/* One trace line under the function's name, when that level is traced. */
void nnctx_trace(NetworkGlobalContext* ctx, const char* fn, int level, const char* fmt, ...) {
  if (!ctx || !nldton(ctx->trace, fn, level)) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = nlvfmt(fmt, ap);
  va_end(ap);
  nldtr1(ctx->trace, nullptr, fn, level, 0, "%s", text.c_str());
}

NnSlot<NamingGlobal> nnctx_naming_slot(NetworkGlobalContext* ctx) { return NnSlot<NamingGlobal>{ctx->nnfg}; }

void nnctx_on_end(NetworkGlobalContext* ctx, void (*release)(NetworkGlobalContext*)) {
  ctx->naming_release = release;
}
NnSlot<NameServerClient> nnctx_client_slot(NetworkGlobalContext* ctx) { return NnSlot<NameServerClient>{ctx->nncp}; }
NnSlot<RoutingGlobal> nnctx_routing_slot(NetworkGlobalContext* ctx) { return NnSlot<RoutingGlobal>{ctx->nrig}; }
