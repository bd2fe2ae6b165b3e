/*
** The centisecond clock with its test hook, timers, host name and process id.
*/
#include "nltm.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <new>
#include <unistd.h>

// Supplies the library's time, timers and host identity. Timers take their time from snltmgcs, so
// a hook stored here steers them as well as direct readers of the clock. A timer is created
// stopped, started by nltmstm and then polled through nltmtxp; nothing runs in the background, so
// the expiry procedure runs inside the caller's test.
static std::atomic<snltmclock> tm_hook{nullptr};

unsigned long snltmgcs(void) {
  if (snltmclock fn = tm_hook.load(std::memory_order_acquire)) return fn();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 12 s and 345000000 ns give 1200 + 34 = 1234.
  return static_cast<unsigned long>(ts.tv_sec) * 100 +
         static_cast<unsigned long>(ts.tv_nsec / 10000000);
}

void snltmhook(snltmclock fn) { tm_hook.store(fn, std::memory_order_release); }

int nltmini(nltmctx *ctx) {
  if (ctx) ctx->ready = 1;
  return 0;
}

int nltmntm(nltmctx *ctx, nltmexp proc, void *arg, nltmr **out) {
  if (!out) return NLE_INTERNAL;
  nltmr *t = new (std::nothrow) nltmr;
  *out = t;
  if (!t) return NLE_NOMEM;
  t->ctx = ctx;
  t->proc = proc;
  t->arg = arg;
  return 0;
}

int nltmstm(nltmr *t, unsigned long budget_ms) {
  if (!t) return NLE_BADTIMER;
  t->start = snltmgcs();
  t->budget = budget_ms;
  t->running = 1;
  t->fired = 0;
  return 0;
}

int nltmtxp(nltmr *t, unsigned long *left_ms) {
  if (left_ms) *left_ms = 0;
  if (!t || !t->running) return -1;
  unsigned long now = snltmgcs();
  // Start 500 and now 512 make 120 ms spent. A clock behind the start, as after a change of hook,
  // counts as nothing spent instead of wrapping round.
  unsigned long spent = now >= t->start ? (now - t->start) * 10 : 0;
  if (spent < t->budget) {
    if (left_ms) *left_ms = t->budget - spent;
    return 1;
  }
  if (!t->fired) {
    // Set before the call, so a procedure that tests this timer again is not called twice;
    // restarting clears it.
    t->fired = 1;
    if (t->proc) t->proc(t->arg);
  }
  return 0;
}

int nltmftm(nltmr *t) {
  delete t;
  return 0;
}

int snlgfqh(char *buf, size_t size) {
  if (!buf || size == 0) return NLE_TOOSMALL;
  char name[256];
  if (gethostname(name, sizeof name) != 0) return NLE_NOHOST;
  // gethostname need not terminate a name it had to cut.
  name[sizeof name - 1] = '\0';
  size_t n = std::strlen(name);
  if (n == 0) return NLE_NOHOST;
  if (n + 1 > size) return NLE_TOOSMALL;
  std::memcpy(buf, name, n + 1);
  return 0;
}

unsigned long snlpcgpid(void) { return static_cast<unsigned long>(getpid()); }
