/*
** The small shared helpers the library's routines are written with: freeing
** a block, the lock around the shared message tables, the bounded wait on a
** lock object, the repository lock, and the 16-bit text length.
*/
#ifndef SWMNGR_SWASD_SYNC_H
#define SWMNGR_SWASD_SYNC_H

#include <stdint.h>

#include <optional>

#include "swmngr_internal.h"

/* Frees block (from the C allocator) when there is one. */
void swasdFree(void *block);

/*
** The lock around the shared message tables. Both do nothing: every routine
** that reads or changes the tables takes the tables' own mutex for just the
** time it needs them, so no caller ever holds a lock across routines.
*/
void swasdNlsLock(NlsMessageTables *tables);
void swasdNlsUnlock(NlsMessageTables *tables);

/*
** Waits up to milliseconds (-1: without limit) for the exclusive lock of the
** open lock file fd (the library's lock objects are lock files held with
** flock; the kernel frees the lock when its holder dies). Returns 0 when the
** lock is held through fd, 1 when the wait failed (time-out, bad descriptor).
*/
int swasdWaitObject(int fd, int milliseconds);

/*
** Waits without limit for the repository lock and holds it in *hold until
** *hold is reset. Returns 0, or SWM_RELEASE_ELOCK (21) when the lock file
** cannot be opened or locked (*hold then empty).
*/
int watxRepositoryLock(SwmRepository *repository, std::optional<SwmHold> *hold);

/* The length of text (0 for none), counted in 16 bits: 65535 for any longer text. */
uint16_t kernelStrLen(const char *text);

#endif /* SWMNGR_SWASD_SYNC_H */
