/*
** mib_command.h - the zultolvex Tcl command: reads the agent's own MIB.
**
**   zultolvex get|getnext oid
**
** The oid is dotted numbers, or a MIB object name (from the MIB names table)
** optionally followed by "." and dotted numbers. get answers "OID value ";
** getnext answers "OID value" for the next object in the MIB's walk order.
*/
#ifndef MIB_COMMAND_H
#define MIB_COMMAND_H

#include <string>

#include <tcl.h>

struct AgentContext;

/* Result of sqtatembq_Query. */
enum MibCommandResult : int {
  MIBCMD_OK = 0,
  MIBCMD_BADOID = 1,     /* the oid cannot be converted */
  MIBCMD_FAILED = 2,     /* no such object, or a handler failed */
};

/*
** sqtatembq_Query: runs one get (next false) or get-next (next true) on oid and
** appends the answer to *result. Returns a MibCommandResult.
*/
int sqtatembq_Query(AgentContext *ctx, bool next, const char *oid, std::string *result);

/*
** sqtatembo_ConvertOid: the numeric form of oid (names replaced from the
** MIB names table). Returns false when oid is not in a valid form.
*/
bool sqtatembo_ConvertOid(AgentContext *ctx, const char *oid, std::string *numeric);

/* The Tcl command procedure; client data is the AgentContext. */
int sqtatembc_ZultolvexCmd(ClientData cd, Tcl_Interp *interp, int argc, const char **argv);

#endif
