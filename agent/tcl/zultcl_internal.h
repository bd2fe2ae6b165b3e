/*
** zultcl_internal.h - helpers shared by the command files of the extension.
*/
#ifndef ZULTCL_INTERNAL_H
#define ZULTCL_INTERNAL_H

#include "zultcl_state.h"

#include <tcl.h>

#include <string>
#include <string_view>

/* zulmsg(key) = value, global; nothing is written when the element already
** holds the value, but for rows, which changes with every row fetched and
** is written each time. Zultcl_GetMsg gives the element's value, "" when
** it is not set. Neither fails: a zulmsg that is not an array is left
** alone. */
void Zultcl_SetMsg(Tcl_Interp* interp, const char* key, std::string_view value);
std::string Zultcl_GetMsg(Tcl_Interp* interp, const char* key);

/* The entries a fetch writes or reads for every row, named by their place
** in the interpreter's store rather than by their text: the same as
** Zultcl_SetMsg and Zultcl_GetMsg with the entry's name, without the search
** for it. Zultcl_SetMsgRows writes zulmsg(rows) as a number, whose text,
** made only when something reads it, is its decimal digits. */
enum ZultclMsgEntry { ZULTCL_MSG_RC, ZULTCL_MSG_ROWS, ZULTCL_MSG_HANDLE, ZULTCL_MSG_NULLVALUE };
void Zultcl_SetMsgEntry(Tcl_Interp* interp, ZultclMsgEntry entry, std::string_view value);
std::string Zultcl_GetMsgEntry(Tcl_Interp* interp, ZultclMsgEntry entry);
void Zultcl_SetMsgRows(Tcl_Interp* interp, unsigned long rows);

/* The per-call entries set to "" as Zultcl_ResetStatus does, but for rc and
** rows: for a command that sets both on every path after its checks. */
void Zultcl_ResetStatusButOutcome(Tcl_Interp* interp);

/* The state the calling thread's commands use: its own once
** sqtateut_UseThreadTables made one (a lane's), else the context's. */
ZultclState* Zultcl_StateOf(struct AgentContext* ctx);

/* The slot of a logon handle ("zultcl" + index) in use, or -1. A handle is
** good only in an interpreter that logged on to it: interpreters of different
** owners share one state in the work process, and a handle is only a number. */
int Zultcl_LogonIndex(ZultclState* state, Tcl_Interp* interp, const char* handle);
/* The slot of a cursor handle ("zultcl" + logon + "." + cursor) in use, or -1;
** good only in the interpreter that opened the cursor. */
int Zultcl_CursorIndex(ZultclState* state, Tcl_Interp* interp, const char* handle);

/* Reset, argument count and handle check of a cursor command. Returns the
** cursor slot, or -1 after setting the error result. With sets_outcome, a
** command that goes on sets zulmsg rc and rows itself on every path, so
** the reset leaves those two to it; a refused call resets them as well. */
int Zultcl_CursorPrologue(ZultclState* state, Tcl_Interp* interp, int argc, const char** argv,
                          int min_args, const char* usage, bool sets_outcome = false);

/* zulmsg rc, sqlfunc, zcifunc, errortxt from a cursor or a logon. */
void Zultcl_CursorStatus(ZultclState* state, Tcl_Interp* interp, ZultclCursor* cursor);
void Zultcl_LogonStatus(Tcl_Interp* interp, ZultclLogon* logon);

/* The statement on the cursor failed (its code in the cursor's area):
** zulmsg rc, sqlfunc, zcifunc and errortxt say so, and the cursor keeps the
** failure for every zulfetch until its next statement (Zultcl_RaiseFailure). */
void Zultcl_NoteFailure(ZultclState* state, Tcl_Interp* interp, ZultclCursor* cursor);
/* Zultcl_NoteFailure, and the result is name + what + the reason. Returns
** TCL_ERROR. */
int Zultcl_StatementFailed(ZultclState* state, Tcl_Interp* interp, ZultclCursor* cursor,
                           const char* name, const char* what);
/* The failure a cursor keeps raised again by command name: zulmsg rc and
** errortxt give it, rows what was delivered before it. Returns TCL_ERROR. */
int Zultcl_RaiseFailure(Tcl_Interp* interp, ZultclCursor* cursor, const char* name,
                        const char* handle);

/* Append row p of the cursor's batch to the result as list elements, as
** zulfetch delivers it (nullvalue rule, zulmsg rows and rc). */
void Zultcl_DeliverRow(ZultclState* state, Tcl_Interp* interp, ZultclCursor* cursor, int p);

/* KX/SQL block and LONG column commands (zultcl_long.cpp). */
int Zultcl_KxexecCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_WritelongCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_ReadlongCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);

/* Script-definition commands (zultcl_define.cpp); zularguments and
** zulresults share Zultcl_VariablesCmd. */
int Zultcl_DefineCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_VariablesCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_VardescCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_FixitCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);

/* Commands that call an agent (zultcl_remote.cpp). */
int Zultcl_JobstatCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_ReportEventCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_GetFileCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_InfoCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_PkgInfoCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);

/* Fetch commands (zultcl_fetch.cpp): zulfetch takes and gives Tcl objects,
** so a row reaches the script as a list built from its values. */
int Zultcl_FetchCmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

/* Agent commands (zultcl_agent.cpp). zulsleep has two handlers: the event
** interpreters' one cuts the sleep to ZultclState::event_sleep_cap_ms. */
int Zultcl_TimeCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_FailCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_SleepCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_EventSleepCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_RegfindCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_JobCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);

/* Instance start and shutdown (zultcl_instance.cpp). */
int Zultcl_StartCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_StopCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);

/* National-language commands (zultcl_nls.cpp). */
int Zultcl_OpenmsgCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_ClosemsgCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_GetmsgCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_CvtcharsetCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv);
int Zultcl_NlsFormatCmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int Zultcl_NlsScanCmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int Zultcl_NlsStringCmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int Zultcl_NlsRegsubCmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

#endif
