/*
** The agent's procedure table.
*/
#include "rpc_table.h"

#include "rpc_event_handlers.h"
#include "rpc_job_handlers.h"

#if __has_include("user_table.h")
#define QTAX_HAVE_USER_TABLE 1
#endif

namespace {

int end_of_table(AgentContext *, ncrscctx *, ncrscall *) { return 0; }

#ifdef QTAX_HAVE_USER_TABLE
constexpr RpcHandler kSetUser = qtaxhsu_SetUser;
#else
constexpr RpcHandler kSetUser = nullptr; /* served once the console-user table is built in */
#endif

}  // namespace

/*
** The procedures in table order. Consoles call everything but the two reports; ReportJob and ReportEvent come from
** job processes, which prove themselves with their run's key.
*/
const RpcProcedureRow RpcProcedureTable[] = {
    {RPC_SCHEDULEJOB, &qtaxrd_ScheduleJob, qtaxhsj_ScheduleJob, RPCA_CONSOLE},
    {RPC_MODIFYJOB, &qtaxrd_ModifyJob, qtaxhmj_ModifyJob, RPCA_CONSOLE},
    {RPC_SHOWSCHEDULE, &qtaxrd_ShowSchedule, qtaxhss_ShowSchedule, RPCA_CONSOLE},
    {RPC_CANCELJOB, &qtaxrd_CancelJob, qtaxhcj_CancelJob, RPCA_CONSOLE},
    {RPC_REPORTJOB, &qtaxrd_ReportJob, qtaxhrj_ReportJob, RPCA_JOB},
    {RPC_REGISTEREVENT, &qtaxrd_RegisterEvent, qtaxhre_RegisterEvent, RPCA_CONSOLE},
    {RPC_MODIFYREGISTRATION, &qtaxrd_ModifyRegistration, qtaxhmr_ModifyRegistration, RPCA_CONSOLE},
    {RPC_CANCELREGISTRATION, &qtaxrd_CancelRegistration, qtaxhcr_CancelRegistration, RPCA_CONSOLE},
    {RPC_SHOWEVENTREG, &qtaxrd_ShowEventReg, qtaxhse_ShowEventReg, RPCA_CONSOLE},
    {RPC_REPORTEVENT, &qtaxrd_ReportEvent, qtaxhrv_ReportEvent, RPCA_JOB},
    {RPC_SETUSER, &qtaxrd_SetUser, kSetUser, RPCA_CONSOLE},
    {RPC_GETFILE, &qtaxrd_GetFile, qtaxhgf_GetFile, RPCA_CONSOLE},
    {RPC_PUTFILE, &qtaxrd_PutFile, qtaxhpf_PutFile, RPCA_CONSOLE},
    {RPC_GETPACKAGEINFO, &qtaxrd_GetPackageInfo, qtaxhpi_GetPackageInfo, RPCA_CONSOLE},
    {RPC_GETAGENTINFO, &qtaxrd_GetAgentInfo, qtaxhai_GetAgentInfo, RPCA_CONSOLE},
    {0, nullptr, end_of_table, RPCA_ANYONE},
};

/* The descriptor of a procedure number from the table, or NULL. */
const RpcDescriptor *qtaxrdf_FindDescriptor(uint32_t number) {
  for (const RpcProcedureRow *r = RpcProcedureTable; r->number; r++)
    if (r->number == number) return r->descriptor;
  return nullptr;
}
