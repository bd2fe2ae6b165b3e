/*
** Marshallers of the remote procedures' records: one callback per record,
** used by the server's handlers and by the client stubs alike, in every
** direction of the remote-call layer (encode, decode, release). Each takes
** the record of rpc_records.h named in its comment as its data.
**
** Records travel by their field descriptors (entry NCRS_RECORD); bare words
** (a status, a registration id, PutFile's error word) by entry NCRS_U32.
*/
#ifndef AGENT_WIRE_RPC_CODECS_H
#define AGENT_WIRE_RPC_CODECS_H

#include "rpc_records.h"
#include "wcrnt.h"

int qtaxmsja_MarshalScheduleJobArgs(ncrsmctx *m, void *data);    /* ScheduleJobArgs */
int qtaxmsjr_MarshalScheduleJobReply(ncrsmctx *m, void *data);   /* ScheduleJobReply */
int qtaxmmja_MarshalModifyJobArgs(ncrsmctx *m, void *data);      /* ModifyJobArgs */
int qtaxmssr_MarshalShowScheduleReply(ncrsmctx *m, void *data);  /* ShowScheduleReply */
int qtaxmcja_MarshalCancelJobArgs(ncrsmctx *m, void *data);      /* CancelJobArgs */
int qtaxmjst_MarshalJobStatus(ncrsmctx *m, void *data);          /* JobStatus (ReportJob) */
int qtaxmrea_MarshalRegisterEventArgs(ncrsmctx *m, void *data);  /* RegisterEventArgs */
int qtaxmrer_MarshalRegisterEventReply(ncrsmctx *m, void *data); /* RegisterEventReply */
int qtaxmmra_MarshalModifyRegistrationArgs(ncrsmctx *m, void *data); /* ModifyRegistrationArgs */
int qtaxmser_MarshalShowEventRegReply(ncrsmctx *m, void *data);  /* ShowEventRegReply */
int qtaxmrva_MarshalReportEventArgs(ncrsmctx *m, void *data);    /* ReportEventArgs */
int qtaxmsua_MarshalSetUserArgs(ncrsmctx *m, void *data);        /* SetUserArgs */
int qtaxmsur_MarshalSetUserReply(ncrsmctx *m, void *data);       /* uint32_t status, as a record */
int qtaxmftr_MarshalFileRequest(ncrsmctx *m, void *data);        /* FileTransferRequest */
int qtaxmpia_MarshalPackageInfoArgs(ncrsmctx *m, void *data);    /* PackageInfoArgs */
int qtaxmpir_MarshalPackageInfoReply(ncrsmctx *m, void *data);   /* PackageInfoReply */
int qtaxmair_MarshalAgentInfoReply(ncrsmctx *m, void *data);     /* AgentInfoReply */
int qtaxmwrd_MarshalWord(ncrsmctx *m, void *data);               /* uint32_t, a bare word */

#endif /* AGENT_WIRE_RPC_CODECS_H */
