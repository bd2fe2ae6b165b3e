/*
** The agent's remote procedures as they travel: the interface, the
** procedure numbers and the descriptors.
**
** A descriptor is the call header a client begins a call with and the one
** the server compares an incoming call against: interface identifier
** QTAX_RPC_INTERFACE, version, procedure number, flags 0x0080, call class
** and mode. Both the server's table (rpc_table.h) and the client stubs use
** the same constant descriptors.
*/
#ifndef AGENT_WIRE_RPC_PROCEDURES_H
#define AGENT_WIRE_RPC_PROCEDURES_H

#include <stdint.h>

#include "wcrnt.h"

#define QTAX_RPC_INTERFACE "D2D9F95C82BF-05ED-E000-7230083159B0"
#define QTAX_RPC_KIND "GNS"

/* Procedure numbers. */
enum {
  RPC_SCHEDULEJOB = 101,
  RPC_MODIFYJOB = 102,
  RPC_SHOWSCHEDULE = 103,
  RPC_CANCELJOB = 104,
  RPC_REPORTJOB = 105,
  RPC_REGISTEREVENT = 200,
  RPC_CANCELREGISTRATION = 201,
  RPC_MODIFYREGISTRATION = 202,
  RPC_SHOWEVENTREG = 204,
  RPC_REPORTEVENT = 205,
  RPC_SETUSER = 301,
  RPC_GETFILE = 304,
  RPC_PUTFILE = 305,
  RPC_GETPACKAGEINFO = 307,
  RPC_GETAGENTINFO = 308
};

typedef ncrshdr RpcDescriptor;

extern const RpcDescriptor qtaxrd_ScheduleJob, qtaxrd_ModifyJob, qtaxrd_ShowSchedule, qtaxrd_CancelJob,
    qtaxrd_ReportJob, qtaxrd_RegisterEvent, qtaxrd_ModifyRegistration, qtaxrd_CancelRegistration,
    qtaxrd_ShowEventReg, qtaxrd_ReportEvent, qtaxrd_SetUser, qtaxrd_GetFile, qtaxrd_PutFile,
    qtaxrd_GetPackageInfo, qtaxrd_GetAgentInfo;

#endif /* AGENT_WIRE_RPC_PROCEDURES_H */
