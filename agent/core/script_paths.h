/*
** Paths of the agent's scripts and of its directory.
**
** The agent directory is $ZULMAR_HOME/network/<agent dir> ("agent", or
** "agent/<snmp.agentname>"). Library scripts that consoles name live in it:
** event scripts in events/<name>.tcl, job scripts in jobs/<name>.tcl. A
** console's script name is a plain name: it never reaches another directory.
*/
#ifndef AGENT_CORE_SCRIPT_PATHS_H
#define AGENT_CORE_SCRIPT_PATHS_H

#include <stddef.h>

#include <string>

struct AgentContext;

/* Script kinds of qtaxspt_ScriptPath. */
enum { QTATE_SCRIPT_EVENT = 1, QTATE_SCRIPT_JOB = 2 };

/* Results of qtaxspt_ScriptPath beyond 0. */
enum {
  QTATE_PATH_BADKIND = -1,  /* neither an event nor a job script */
  QTATE_PATH_NODIR = 2,     /* the agent directory cannot be formed (no ZULMAR_HOME) */
  QTATE_PATH_TOOLONG = 3,   /* the path does not fit the buffer */
  QTATE_PATH_BADNAME = 4    /* the name is not a plain name */
};

/*
** The agent directory's path, without a trailing '/', into *out. Returns 0, or
** QTATE_PATH_NODIR when ZULMAR_HOME is not set.
*/
int qtaxadp_AgentDirectory(const AgentContext *ctx, std::string *out);

/*
** Whether name is a plain file name a console may give: not empty, at most
** 80 characters of letters, digits, '_', '-' and '.', not starting with '.'
** and holding no "..". Returns 1 or 0.
*/
int qtaxpnm_PlainName(const char *name);

/*
** The path of a library script: <agent directory>/events/<name>.tcl (kind 1)
** or <agent directory>/jobs/<name>.tcl (kind 2), into buf of size bytes. One
** leading '/' of the name is allowed and dropped; the rest must be a plain
** name. Returns 0 or a QTATE_PATH_ code.
*/
int qtaxspt_ScriptPath(const AgentContext *ctx, int kind, const char *name, char *buf, size_t size);

/* The same into a string. */
int qtaxspt_ScriptPath(const AgentContext *ctx, int kind, const char *name, std::string *out);

#endif /* AGENT_CORE_SCRIPT_PATHS_H */
