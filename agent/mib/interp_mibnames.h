/*
** The table of MIB object names that agent scripts use through the agent's
** MIB command: pairs {object name, object identifier text} read once at
** start-up from the files of $ZULMAR_HOME/network/agent/mibs.
**
** A MIB names file holds one pair a line, each field between double quotes:
**     "rdbmsDbTable" "1.3.6.1.2.1.39.1.1"
** Lines that are empty or begin (after white space) with "#" are comments; a
** line without two quoted fields is passed over.
*/
#ifndef AGENT_MIB_INTERP_MIBNAMES_H
#define AGENT_MIB_INTERP_MIBNAMES_H

#include <stdint.h>

#include <string>
#include <vector>

struct AgentContext;

struct MibName {
  std::string name;
  std::string oid;
};

/* Sorted by name in byte order; equal names keep the order they were read in. */
struct MibNameTable {
  std::vector<MibName> entries;
};

/* Longest line of a MIB names file. */
#define QTATE_MIB_LINE 512

/*
** Loads the table into ctx->mib_names (replacing one already there). Returns 0;
** -1 when ZULMAR_HOME is not set or the files hold no line at all (comment
** lines count); 3 when a file
** cannot be read; the directory listing's system error number when the
** directory cannot be listed (error 313 with the directory is recorded).
*/
int sqtaterm(AgentContext *ctx);

/* Frees the table; the context may have none. */
void qtammnf_FreeMibNames(AgentContext *ctx);

#endif /* AGENT_MIB_INTERP_MIBNAMES_H */
