/*
** The agent's Tcl interpreters: creation of event, job and request
** interpreters with the agent's commands and start-up scripts, the once-per-
** process set-up of the software-management library, and the handle tables
** of the Tcl database extension that every interpreter of a process shares.
**
** Interpreter modes: 1 event interpreter, 2 job or request interpreter.
** Interpreters are used only by the thread that created them.
*/
#ifndef AGENT_TCL_INTERP_CREATE_H
#define AGENT_TCL_INTERP_CREATE_H

#include <tcl.h>

struct AgentContext;
struct SwmngrContext;

enum { QTATE_MODE_EVENT = 1, QTATE_MODE_JOB = 2 };

/*
** The software-management library's two set-up calls, handed to the
** interpreters by whoever links the library in (sqtateslb_SetSwmngr). Without
** them interpreters are made without the library's commands.
**   init_once: the full set-up with a transient interpreter; stores a new
**     library context in *context. Returns 0, or 1 with the interpreter result
**     saying why.
**   create_commands: adds the library's commands to a further interpreter.
**     Returns 0, or 1 when its start-up script failed.
*/
struct SwmngrEntryPoints {
  int (*init_once)(SwmngrContext **context, Tcl_Interp *interp, const char *script, int mode);
  int (*create_commands)(SwmngrContext *context, Tcl_Interp *interp, const char *script,
                         int language_handle);
  void (*free_context)(SwmngrContext *context);
};

/* Hands the library's entry points to the interpreters (NULL: none). */
void sqtateslb_SetSwmngr(const SwmngrEntryPoints *entry);

/* Frees the library context sqtatesi made, for a process that is ending
** after its interpreters are deleted. Nothing when there is none. */
void sqtatesf_FreeSwmngr(AgentContext *ctx);

/*
** Creates an interpreter of the given mode: the Tcl library, the agent's
** commands and the zulmsg variables, the start-up scripts zulinit.tcl and
** szulinit.tcl of $ZULMAR_HOME/network/agent/tcl, then the software-management
** library's commands. Returns the interpreter, or NULL (traced) when any step
** fails.
*/
Tcl_Interp *sqtateci(AgentContext *ctx, int mode);

/*
** Sets the software-management library up once for the process (mode 0 in the
** start-up of the agent programs, 1 in the work process's body, 2 in the job
** program) in a transient interpreter; mode 1 also registers the agent's
** commands in it first. Returns 0, 1 when the interpreter cannot be set up, or
** the library's nonzero result.
*/
int sqtatesi(AgentContext *ctx, int mode);

/*
** Gives the calling thread handle tables of its own (6 logon and 25 cursor
** slots) from now on, for the interpreters it runs: a lane's, whose logons
** and statements wait on readers with the agent lock given up, so that no
** other thread takes a slot it is filling or uses a logon it is ending.
** Their event-sleep cap is the context's. Nothing when it has them already.
** Returns 0, or -1 without memory (the context's tables are used then).
*/
int sqtateut_UseThreadTables(AgentContext *ctx);

/* Logs off and frees the calling thread's own handle tables, if it has them
** (its interpreters deleted first). */
void sqtatetf_FreeThreadTables(void);

/* Deletes an interpreter (its database logons are logged off); NULL is allowed. */
void sqtatedi_DeleteInterp(Tcl_Interp *interp);

/*
** The Tcl database extension's handle tables (6 logon and 25 cursor slots)
** shared by the interpreters of the process. Alloc returns 0, or -1 when
** memory is short (a table already there is kept); reset logs every slot off
** and empties it; free logs off and releases the tables.
*/
int sqtateha_AllocHandleTables(AgentContext *ctx);
void sqtateca(AgentContext *ctx);
void sqtatehf_FreeHandleTables(AgentContext *ctx);

#endif /* AGENT_TCL_INTERP_CREATE_H */
