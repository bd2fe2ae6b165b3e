/*
** Client stubs of the agent's remote procedures: one call each over a
** connection taken from the connection cache (or any session connection).
**
** Every stub takes the remote-call library context and a binding {"GNS",
** the session connection, version 1}, and returns 0 or a failure status:
** the remote-call layer's (NCRSE_*), a refusal the server answered first
** (129 to 132), or a fault status of the server's reply. When the call
** went through, the reply's status word, where the reply has one, is the
** result. No stub retries; a caller that sees a failure drops the
** connection (qtacicon_InvalidateConnection).
*/
#ifndef AGENT_WIRE_RPC_STUBS_H
#define AGENT_WIRE_RPC_STUBS_H

#include <stdint.h>

#include "rpc_records.h"
#include "wcrnt.h"

typedef ncrsbind ConnectionBinding;

/* A listing kept open until its caller has read it (ShowSchedule, ShowEventReg). */
struct RpcListing;

int qtarcsc_ScheduleJob(RpcContext *rpc, ConnectionBinding *b, JobArguments *args, uint32_t *job_id);
int qtarcmj_ModifyJob(RpcContext *rpc, ConnectionBinding *b, uint32_t job_id, const char *schedule,
                      uint16_t disabled);
/* *ids stays valid until qtarcfl_FinishListing(*listing). */
int qtarcss_ShowSchedule(RpcContext *rpc, ConnectionBinding *b, uint32_t *count, uint32_t **ids,
                         struct RpcListing **listing);
int qtarccj_CancelJob(RpcContext *rpc, ConnectionBinding *b, uint16_t interrupt, uint32_t job_id);
int qtarcrj_ReportJob(RpcContext *rpc, ConnectionBinding *b, JobStatus *status);
/*
** ReportJob carrying the job's output: the output file's first output_limit
** bytes travel as text in place of its path ("Output from job %d lost."
** when the file cannot be opened). Returns 2 when the file cannot be read.
*/
int qtarcsj_SendJobStatus(RpcContext *rpc, ConnectionBinding *b, JobStatus *status, uint32_t output_limit);
/* *text (free it) is a copy of the reply's text, NULL when absent. */
int qtarcrg_RegisterEvent(RpcContext *rpc, ConnectionBinding *b, RegistrationRequest *req, uint32_t interval,
                          uint32_t *registration_id, char **text);
int qtarccr_CancelRegistration(RpcContext *rpc, ConnectionBinding *b, uint32_t registration_id);
int qtarcmr_ModifyRegistration(RpcContext *rpc, ConnectionBinding *b, uint32_t registration_id, uint32_t word);
int qtarcse_ShowEventReg(RpcContext *rpc, ConnectionBinding *b, uint32_t *count, RegistrationRow **rows,
                         struct RpcListing **listing);
int qtarcre_ReportEvent(RpcContext *rpc, ConnectionBinding *b, const char *sender_host, EventOccurrence *occ);
int qtarcsu_SetUser(RpcContext *rpc, ConnectionBinding *b, const char *name, const SetUserInfo *info);
/*
** GetFile and PutFile: server_file is relative to the agent directory.
** GetFile writes client_file (through a temporary file renamed at the end)
** and returns the transfer's error word, or the failure status when the
** transfer failed without one; PutFile returns the server's error word.
*/
int qtarcgf_GetFile(RpcContext *rpc, ConnectionBinding *b, const char *server_file, const char *client_file,
                    int binary);
int qtarcpf_PutFile(RpcContext *rpc, ConnectionBinding *b, const char *server_file, const char *client_file,
                    int binary);
/* *result (free it) is a copy of the reply's text, NULL when absent. */
int qtarcpi_GetPackageInfo(RpcContext *rpc, ConnectionBinding *b, const char *package, char **result);
/*
** GetAgentInfo: *info gets copies of the reply's fields (free with
** qtarcafr_FreeAgentInfo); the auxiliary description is handed back as NULL.
*/
int qtarcai_GetAgentInfo(RpcContext *rpc, ConnectionBinding *b, AgentInfoReply *info);
void qtarcafr_FreeAgentInfo(AgentInfoReply *info);

/* End the call a listing stub kept open and free its memory. */
void qtarcfl_FinishListing(struct RpcListing *listing);

#endif /* AGENT_WIRE_RPC_STUBS_H */
