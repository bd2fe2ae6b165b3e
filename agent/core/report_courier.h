/*
** The report courier: delivery of the outgoing report queues on a thread of
** its own, so that a console that is slow to answer, or never answers, holds
** neither the communication process's loop nor the callers it serves.
**
** The loop's thread keeps every queue operation: a delivery pass
** (qtaessnd_SendAll) reads, for each user whose next try has come and who
** has no delivery under way, the oldest occurrences and then the oldest
** statuses of its queues (a batch) and hands them to the courier. The
** courier's thread connects to the user's console through a connection
** cache of its own, calls ReportEvent and ReportJob for each report in
** order on that one connection, stops at the first one the console does not
** take, and makes its descriptor readable. The next pass settles the batch:
** every report the console acknowledged leaves its queue (a report leaves
** only then, so none is lost and none delivered twice while the process
** runs), and the user's back-off is reset, or advanced when the batch
** failed. A user waits for its own batch only; the others' go on.
*/
#ifndef AGENT_CORE_REPORT_COURIER_H
#define AGENT_CORE_REPORT_COURIER_H

#include "agent_context.h"
#include "report_queues.h"

/* The most reports of one queue a batch carries. */
#define QTAES_BATCH_MOST 100

/*
** Starts the courier of ctx->outgoing. Its connections go through a cache of
** its own, which sends the address, proves the identity and keeps the time
** limits of ctx->connection_cache (when there is one). Returns 0,
** QTAES_ENOMEM (no queues, or no memory or thread) or QTAES_ENOCONN (its
** cache cannot be set up).
*/
ReportQueueResult qtaescst_StartCourier(AgentContext *ctx);

/*
** Stops the courier: batches not begun are dropped, the one under way ends
** after the call in progress, and every report the consoles acknowledged
** leaves its queue. Nothing happens without a courier.
*/
void qtaescsp_StopCourier(AgentContext *ctx);

/* The descriptor that is readable while settled batches wait, or -1. */
int qtaescfd_CourierDescriptor(AgentContext *ctx);

/*
** Settles finished batches and hands a batch to the courier for every user
** whose next try has come, with reports queued and none under way. now is
** the clock in hundredths. Returns 0; nothing without a courier.
*/
ReportQueueResult qtaescps_CourierPass(AgentContext *ctx, uint32_t now);

/* 1 while a batch of the user is with the courier, else 0. */
int qtaescbz_CourierBusy(AgentContext *ctx, uint32_t user_id);

#endif /* AGENT_CORE_REPORT_COURIER_H */
