/*
** zultcl_init.h - the Tcl database extension: the zul... commands.
**
** Commands: zullogon, zullogoff, zulopen, zulclose, zulsql, zulfetch,
** zulcols, zulcancel, zulcommit, zulroll, zulautocom. Each reports the
** outcome of its last library call in the global array zulmsg (rc, sqlfunc,
** zcifunc, errortxt, rows, handle, collengths, coltypes, colprecs,
** colscales).
*/
#ifndef ZULTCL_INIT_H
#define ZULTCL_INIT_H

#include "zultcl_state.h"

#include <tcl.h>

struct AgentContext;

/* Zultcl_InitInterp: register the commands in interp with the agent context
** as client data (its extension state, ctx->zultcl, is allocated here when
** absent and freed by Zultcl_FreeState at teardown), set the fixed zulmsg entries and source, from ZULMAR_HOME,
** network/agent/tcl/zulinit.tcl and network/agent/tcl/szulinit.tcl. mode 2
** (job and request interpreters) adds the commands kept for those. Returns 0,
** or 1 when ZULMAR_HOME is unset or a script fails (the interpreter result
** then holds one line: the script's path, the line that failed and the
** error). */
int Zultcl_InitInterp(AgentContext* ctx, Tcl_Interp* interp, int mode);

/* Zultcl_RegisterCommands: the registration alone, without the fixed
** entries and scripts (for interpreters that set those themselves).
** Returns 0. */
int Zultcl_RegisterCommands(AgentContext* ctx, Tcl_Interp* interp, int mode);

/* Zultcl_ResetStatus: set the per-call zulmsg entries to "". */
void Zultcl_ResetStatus(Tcl_Interp* interp);

#endif
