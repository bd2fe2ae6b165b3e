/*
** The agent's values as the agent itself keeps them in its home: its version
** (the product line of network/agent/TOLVEX.ver, which the agent writes when
** it starts), its directory (network/agent) and the address consoles call it
** at (tolvex.address of the parameter file, network/admin/snmp.zul or
** $XKP_ADMIN/snmp.zul). A value that cannot be read comes with the reason.
*/
#ifndef CTL_AGENT_VALUES_H
#define CTL_AGENT_VALUES_H

#include <string>

/* One value: its text, or empty text and the reason it is not known. */
struct CtlAgentValue {
  std::string text;
  std::string missing; /* "" when the value is known */
};

/* The address consoles call when the parameter file names none. */
extern const char kCtlDefaultConsoleAddress[];

/* The version of the agent of home. */
CtlAgentValue ctl_AgentVersion(const std::string &home);
/* The agent directory of home; missing when it does not exist. */
CtlAgentValue ctl_AgentDirectory(const std::string &home);
/* The console address of the agent of home. */
CtlAgentValue ctl_ConsoleAddress(const std::string &home);

#endif
