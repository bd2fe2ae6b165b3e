/*
** The software-management Tcl library: 46 commands over the client software
** manager (zcsm), the installer kit (zidk) and the installer wrapper
** (ziwrap), a keyed persistence store, system queries, program execution,
** message tables and tracing.
**
** A process sets the library up once with swmngrInitOnce; further
** interpreters of the process receive the commands with swmngrCreateCommands
** and share the one context. The library is also a loadable Tcl package:
** "package require Swmngr" sets it up in the first interpreter of a process
** and adds the commands to every later one.
**
** Modes: 0 start-up of the agent programs (and the package), 1 the work
** process's body, 2 the job process.
*/
#ifndef SWMNGR_H
#define SWMNGR_H

#include <tcl.h>

struct SwmngrContext;

/*
** Sets the library up in interp and stores a new context in *context.
** Returns 0; 1 with the interpreter result "ZULMAR_HOME not set" or "error
** while doing agent init once", the new context freed and *context unchanged.
*/
int swmngrInitOnce(SwmngrContext **context, Tcl_Interp *interp, const char *script, int mode);

/*
** Adds the commands to a further interpreter, sharing the context's stores
** and locks. Returns 0, or 1 when the set-up script failed.
*/
int swmngrCreateCommands(SwmngrContext *context, Tcl_Interp *interp, const char *script, int language_handle);

/*
** Releases what a context holds, command family by family (the repository
** record, this thread's callback interpreter, the client software manager,
** the persistence record, the message tables), after every interpreter that
** used it has been deleted. A step that fails does not stop the others.
** Returns 0. The per-family steps are in swmngr_release.h.
*/
int swmngrTeardown(SwmngrContext *context);

/*
** Tears a context down (swmngrTeardown) and frees it; for a process that is
** ending, once every interpreter that used the context is deleted. A null
** context is ignored.
*/
void swmngrFreeContext(SwmngrContext *context);

/* The agent directory of a context ($ZULMAR_HOME/network/agent). */
const char *swmngrAgentDir(const SwmngrContext *context);

#endif /* SWMNGR_H */
