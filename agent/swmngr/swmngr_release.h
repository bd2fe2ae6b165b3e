/*
** Teardown of a software-management context, family by family, and the
** further library routines that work on its records: releasing one message
** slot, removing a keyed store's files, and the installer callback's
** self-test.
**
** A context is torn down once, after every interpreter that uses it has
** been deleted: its commands would otherwise find released records. The
** context itself stays allocated (interpreters made later by
** swmngrCreateCommands would fail cleanly on its empty records).
*/
#ifndef SWMNGR_RELEASE_H
#define SWMNGR_RELEASE_H

#include <stdint.h>

#include "swmngr_internal.h"
#include "zidk.h"

/* Results of the release steps. */
enum SwmReleaseResult : int {
  SWM_RELEASE_OK = 0,
  SWM_RELEASE_ELOCK = 21, /* the repository lock could not be taken */
};

/* The schedule family holds nothing to release. Returns 0. */
int scheduleClose(SwmngrContext *ctx);

/* Releases the context's package repository record. Returns watxRepositoryRelease's result. */
int swasdRepositoryClose(SwmngrContext *ctx);

/*
** Waits for the repository lock, then empties the record: package
** directory, store and lock. Returns SWM_RELEASE_OK, or SWM_RELEASE_ELOCK
** when the lock cannot be taken (the record is then left as it was).
*/
int watxRepositoryRelease(SwmRepository *repository);

/* Releases the callback interpreters. Returns 0. */
int swasdCallbackClose(SwmngrContext *ctx);

/*
** Under the callback lock, deletes the calling thread's callback
** interpreter. An interpreter made by another thread can only be deleted by
** that thread (Tcl's rule) and is left in the record. Returns 0.
*/
int watxCallbackRelease(SwmngrContext *ctx);

/* Releases the client configuration. Returns 0. */
int ccmClose(SwmngrContext *ctx);

/*
** Closes the client software manager (ZCSMclose, which also rolls back a
** change set left open). Returns 0.
*/
int watxClientConfigRelease(SwmngrContext *ctx);

/* Empties the persistence record. Returns 0. */
int mcprClose(SwmngrContext *ctx);

/*
** Drops every interpreter's message table (closing their message files)
** and releases the language environment. Returns 0.
*/
int swasdNlsClose(SwmngrContext *ctx);

/*
** Closes the message file of slot number slot of the current message table
** when the slot is in use, and marks it free. Returns 0 (also for a free or
** out-of-range slot, or when there is no current table). Call it on the
** thread of the interpreter whose table is current, as the nls_ commands do.
*/
int swasdNlsReleaseSlot(SwmngrContext *ctx, uint16_t slot);

/*
** Calls callback with the tag "context", the flag 1 and one item named
** "DOODOODAADAA" holding the two values "doodoodaadaa". The first argument
** is not used. Returns what the callback returns (1 when callback is NULL).
*/
int watxCallbackSelfTest(void *unused, ZICallback callback);

#endif /* SWMNGR_RELEASE_H */
