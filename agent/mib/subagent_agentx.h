/*
** subagent_agentx.h - the "agentx" sub-agent driver: the agent's MIB served
** to a running SNMP master agent over AgentX, on Net-SNMP's agent library.
**
** Settings (snmp.zul or the command line):
**   snmp.driver          = agentx       chooses this driver (default "noop")
**   snmp.agentx.socket   = address      the master's AgentX address: a Unix
**                                       socket path, or tcp:127.0.0.1:705
**                                       (default: the library's own,
**                                       /var/agentx/master)
**   snmp.agentx.ping     = seconds      how often the connection is checked
**                                       and, when lost, opened again with
**                                       every registration (default 15)
**   snmp.agentx.timeout  = seconds      how long the master may take to answer
**                                       (default 1)
**
** The library is single-threaded and keeps its state per process. It is
** started on first need (the MIB's registration in the communication
** process, a trap in any process) and driven only from the driver's wait
** operation, which the process's main loop calls on each pass. The wait
** descriptor (slot 9) becomes readable when the master has sent something,
** so a main loop that sleeps on its own descriptors wakes for it too.
**
** The master's gets and get-nexts are answered as they are read, in the same
** wait operation; bulk requests and anything else go through the library's
** own agent, which the wait operation also follows to the answer.
*/
#ifndef SUBAGENT_AGENTX_H
#define SUBAGENT_AGENTX_H

#include "subagent_service.h"

/* The driver table of "agentx". */
extern const SubagentDriver qtsxagx_AgentxDriver;

/* The number of requests the master has sent this process (gets, get-nexts,
** bulk requests, sets, pings' answers not included). */
uint64_t qtsxagx_MasterRequests();

#endif
