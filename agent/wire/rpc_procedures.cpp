/*
** The procedure descriptors (see rpc_procedures.h).
*/
#include "rpc_procedures.h"

namespace {

constexpr RpcDescriptor desc(uint16_t version, uint16_t proc, uint16_t cls, uint16_t mode) {
  return RpcDescriptor{QTAX_RPC_INTERFACE, version, proc, 0x0080, cls, mode, {}};
}

}  // namespace

const RpcDescriptor qtaxrd_ScheduleJob = desc(2, RPC_SCHEDULEJOB, 1, 1);
const RpcDescriptor qtaxrd_ModifyJob = desc(1, RPC_MODIFYJOB, 1, 1);
const RpcDescriptor qtaxrd_ShowSchedule = desc(1, RPC_SHOWSCHEDULE, 0, 1);
const RpcDescriptor qtaxrd_CancelJob = desc(1, RPC_CANCELJOB, 1, 1);
const RpcDescriptor qtaxrd_ReportJob = desc(1, RPC_REPORTJOB, 1, 1);
const RpcDescriptor qtaxrd_RegisterEvent = desc(1, RPC_REGISTEREVENT, 2, 1);
const RpcDescriptor qtaxrd_ModifyRegistration = desc(1, RPC_MODIFYREGISTRATION, 2, 1);
const RpcDescriptor qtaxrd_CancelRegistration = desc(1, RPC_CANCELREGISTRATION, 2, 1);
const RpcDescriptor qtaxrd_ShowEventReg = desc(1, RPC_SHOWEVENTREG, 0, 1);
const RpcDescriptor qtaxrd_ReportEvent = desc(1, RPC_REPORTEVENT, 2, 1);
const RpcDescriptor qtaxrd_SetUser = desc(2, RPC_SETUSER, 2, 1);
const RpcDescriptor qtaxrd_GetFile = desc(1, RPC_GETFILE, 1, 2);
const RpcDescriptor qtaxrd_PutFile = desc(1, RPC_PUTFILE, 2, 1);
const RpcDescriptor qtaxrd_GetPackageInfo = desc(1, RPC_GETPACKAGEINFO, 2, 1);
const RpcDescriptor qtaxrd_GetAgentInfo = desc(1, RPC_GETAGENTINFO, 0, 1);
