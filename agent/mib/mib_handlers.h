/*
** mib_handlers.h - get and get-next handlers of the agent's MIB and the value
** getters behind them.
**
** A handler answers one request for one row: it finds the monitored database
** named by the first index component, decides whether the row exists and
** fills each varbind through its column's getter, which reads a constant, the
** value cache (mib_cache.h) or runs a query. Handlers read the AgentContext
** stored in the sub-agent service. Results are MibResult; a failed varbind
** has no definition and its status (MibStatus) as value.
*/
#ifndef MIB_HANDLERS_H
#define MIB_HANDLERS_H

#include "mib_tables.h"

struct SubagentService;

/* Handlers per family; the operations record names the subtree. */
int qtamhpg_PerDbGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                     MibVarbind *vbs);
int qtamhpn_PerDbGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                         MibVarbind *out, MibVarbind *vbs);
int qtamhrg_RelationGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                        MibVarbind *vbs);
int qtamhrn_RelationGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                            MibVarbind *out, MibVarbind *vbs);
int qtamhag_ParamGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                     MibVarbind *vbs);
int qtamhan_ParamGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                         MibVarbind *out, MibVarbind *vbs);
int qtamhng_NumberedGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                        MibVarbind *vbs);
int qtamhnn_NumberedGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                            MibVarbind *out, MibVarbind *vbs);
int qtamhfn_FileGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                        MibVarbind *out, MibVarbind *vbs);
int qtamhxg_ReplicationGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                           MibVarbind *vbs);
int qtamhxn_ReplicationGetNext(SubagentService *svc, const MibSubtreeOps *ops,
                               MibVarbind *index, MibVarbind *out, MibVarbind *vbs);
int qtamhdg_DeferredGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                        MibVarbind *vbs);
int qtamhdn_DeferredGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                            MibVarbind *out, MibVarbind *vbs);
int qtamheg_EventGet(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                     MibVarbind *vbs);
int qtamhen_EventGetNext(SubagentService *svc, const MibSubtreeOps *ops, MibVarbind *index,
                         MibVarbind *out, MibVarbind *vbs);

#endif
