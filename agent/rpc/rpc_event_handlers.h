/*
** Handlers of the event procedures in the communication process:
** RegisterEvent, ModifyRegistration, CancelRegistration, ShowEventReg and
** ReportEvent.
**
** RegisterEvent and CancelRegistration raise the pipe notice (ADD_EVENT or
** DELETE_EVENT with the registration id) that the poll sends after the
** reply. A console cancels only registrations whose owner name is its own
** console name; another owner's registration is answered as an unknown id.
** ReportEvent comes from job processes: the occurrence is queued, with
** registration id 0 and no arguments, for the job's own owner when that
** owner has a "*" registration; no other owner ever receives it. Arguments that cannot be decoded are answered with the
** decoding's status. Every handler returns its reply's transmission status;
** the handlers are declared from the procedure list in rpc_table.h.
*/
#ifndef AGENT_RPC_RPC_EVENT_HANDLERS_H
#define AGENT_RPC_RPC_EVENT_HANDLERS_H

#include "report_records.h"
#include "rpc_table.h"

/*
** The work of ReportEvent on a received occurrence (left unchanged) from a
** job of owner sender: a copy for sender when it owns a "*" registration;
** nothing for any other owner, nor for a NULL sender. Returns 0, 3 without
** memory, or the first failing lookup's or queueing's code.
*/
uint32_t qtaxrvw_ReportEventWork(AgentContext *ctx, const EventOccurrence *received, const char *sender);

#endif /* AGENT_RPC_RPC_EVENT_HANDLERS_H */
