/*
** What the naming and routing client takes from the network support
** library's per-process context: the error stack, the network parameters,
** the trace, the context's lock, the clock and the slots that hold the
** client's own globals.
*/
#ifndef ZULMAR_NAMING_NNCTX_H
#define ZULMAR_NAMING_NNCTX_H

#include <cstdint>
#include <initializer_list>

#include "nlerr.h"
#include "nlpa.h"

struct NetworkGlobalContext;
struct NamingGlobal;
struct NameServerClient;
struct RoutingGlobal;

nlerstk* nnctx_errors(NetworkGlobalContext* ctx);
const nlpatbl* nnctx_params(NetworkGlobalContext* ctx);
void nnctx_lock(NetworkGlobalContext* ctx);
void nnctx_unlock(NetworkGlobalContext* ctx);
uint32_t nnctx_clock();
int nnctx_trace_level(NetworkGlobalContext* ctx);
void nnctx_trace(NetworkGlobalContext* ctx, const char* fn, int level, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* A typed view of one of the context's slots (a reference to it). */
template <class T>
struct NnSlot {
  void*& p;
  operator T*() const { return static_cast<T*>(p); }
  T* operator->() const { return static_cast<T*>(p); }
  NnSlot& operator=(T* v) {
    p = v;
    return *this;
  }
};

NnSlot<NamingGlobal> nnctx_naming_slot(NetworkGlobalContext* ctx);

/* Has the context's end call release (it frees the naming state kept there). */
void nnctx_on_end(NetworkGlobalContext* ctx, void (*release)(NetworkGlobalContext*));
NnSlot<NameServerClient> nnctx_client_slot(NetworkGlobalContext* ctx);
NnSlot<RoutingGlobal> nnctx_routing_slot(NetworkGlobalContext* ctx);

/* Holds the context's lock for a scope. */
struct NnCtxLock {
  explicit NnCtxLock(NetworkGlobalContext* c) : ctx(c) { nnctx_lock(ctx); }
  ~NnCtxLock() { nnctx_unlock(ctx); }
  NnCtxLock(const NnCtxLock&) = delete;
  NnCtxLock& operator=(const NnCtxLock&) = delete;
  NetworkGlobalContext* ctx;
};

/* Trace levels. */
enum : int { NNTR_ERR = 2, NNTR_INFO = 4, NNTR_DETAIL = 6, NNTR_PROGRESS = 9, NNTR_DUMP = 15 };

/* Record an NNC or NNF error on the context's stack; returns code. */
inline int nnerr(NetworkGlobalContext* ctx, int facility, int code,
                 std::initializer_list<nlerarg> args = {}) {
  return nlerrec(nnctx_errors(ctx), facility, code, args);
}

#endif
