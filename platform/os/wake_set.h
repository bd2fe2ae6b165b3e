/*
** A process's wake set: one epoll instance, made once and kept for the
** process's life, over a list of descriptors that may change from one wait to
** the next (a pipe closed, a job started or ended, a sub-agent connection made
** again). A loop hands the descriptors it wants to wake on before each wait;
** the set adds the new ones and drops those no longer named, so a wait costs
** no new instance and no descriptor is watched after its loop let it go.
*/
#ifndef OS_WAKE_SET_H
#define OS_WAKE_SET_H

#include <stddef.h>

#include <vector>

typedef struct OsWakeSet {
  int epoll_fd;             /* -1 until the first wait makes it, or when none can be made */
  std::vector<int> watched; /* the descriptors last handed over */
  unsigned long waits;      /* waits so far (for traces) */
} OsWakeSet;

/* An empty set: nothing made yet. */
void os_WakeSetInit(OsWakeSet *ws);

/*
** Makes the set watch readability of exactly the count descriptors of fds
** (negative ones are left out). A descriptor closed since the last call is
** gone from the set already; its number reused by another file is watched
** as that file. Returns 0, or -1 when no epoll instance can be made.
*/
int os_WakeSetWatch(OsWakeSet *ws, const int *fds, size_t count);

/*
** Waits up to timeout_ms milliseconds (-1: without limit, 0: a look only) for
** a watched descriptor to turn readable (or to hang up). A signal ends the
** wait early. Returns the number of ready descriptors, 0 on time-out or
** signal, -1 when the set has no instance (the caller then waits its own way).
*/
int os_WakeSetWait(OsWakeSet *ws, int timeout_ms);

/* Closes the instance; the set can be used again (it is made anew). */
void os_WakeSetClose(OsWakeSet *ws);

#endif /* OS_WAKE_SET_H */
