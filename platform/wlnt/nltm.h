/*
** nltm: the clock in hundredths of a second, timers on it, the host name and
** the process id.
**
** snltmgcs reads CLOCK_MONOTONIC in hundredths of a second. Tests replace it
** with snltmhook(fn): every reader of the clock in the process, timers
** included, then sees fn's value; snltmhook(NULL) restores the real clock.
**
** A timer runs on that clock with a budget in milliseconds (measured at the
** clock's resolution of 10 ms): start it, then test how much is left. The
** expiry procedure, when given, is called once, by the first test that finds
** the budget used up.
*/
#ifndef WLNT_NLTM_H
#define WLNT_NLTM_H

#include <cstddef>
#include <cstdint>

#include "nlerr.h"

/* The clock: hundredths of a second since an arbitrary start; never goes back. */
unsigned long snltmgcs(void);

/* A replacement clock for tests; NULL restores the real one. */
typedef unsigned long (*snltmclock)(void);
void snltmhook(snltmclock fn);

/* Timer machinery of a process; one per global context. */
struct nltmctx {
  int ready = 0;
};

/* Expiry procedure of a timer: called with the timer's argument. */
typedef void (*nltmexp)(void *arg);

/* A timer. */
struct nltmr {
  nltmctx *ctx = nullptr;
  nltmexp proc = nullptr;
  void *arg = nullptr;
  int running = 0;
  int fired = 0;
  unsigned long start = 0;   /* clock value at start */
  unsigned long budget = 0;  /* milliseconds */
};

/* Makes the timer machinery ready. Returns 0. */
int nltmini(nltmctx *ctx);

/* Creates a stopped timer with an expiry procedure (may be NULL). Returns 0 or NLE_NOMEM. */
int nltmntm(nltmctx *ctx, nltmexp proc, void *arg, nltmr **out);

/* Starts (or restarts) a timer with a budget in milliseconds. Returns 0 or NLE_BADTIMER. */
int nltmstm(nltmr *t, unsigned long budget_ms);

/*
** Tests a timer: *left_ms (when not NULL) gets the milliseconds left, 0 once
** the budget is used up. Returns 1 while time is left, 0 when the timer has
** expired (calling the expiry procedure the first time), -1 for a missing or
** stopped timer.
*/
int nltmtxp(nltmr *t, unsigned long *left_ms);

/* Frees a timer; NULL is allowed. Returns 0. */
int nltmftm(nltmr *t);

/*
** Writes the host's name into buf (size bytes, NUL-terminated). Returns 0,
** NLE_NOHOST when the system gives none, NLE_TOOSMALL when it does not fit.
*/
int snlgfqh(char *buf, size_t size);

/* The calling process's id. */
unsigned long snlpcgpid(void);

#endif /* WLNT_NLTM_H */
