/*
** Outgoing report queues: per console user, the event occurrences
** ("evocc%d") and job statuses ("jstat%d") waiting to be delivered, %d the
** user id. The work process's event monitor and the communication process's
** handlers queue reports; the communication process delivers them once per
** main-loop iteration with ReportEvent and ReportJob, backs off per user
** after a failed delivery, and now and then empties queues that have grown
** past the user's limits.
**
** Stored job status (the data of a "jstat" entry; its tag is the job id):
**   0 u32 job word, 4 u32 status, 8 8-byte time {u16 year, u8 month, day,
**   hour, minute, second, 1 unused}, 16 u32 owner word, 20 u16 argument
**   count, 22 u16 result count, 24 u32 output limit, 28 six NUL-terminated
**   texts: object, agent host, error text, arguments, result text, output
**   file path. Its data length is 32 plus, for the seven texts of the record
**   (the owner name too, which is not stored), each length plus 1.
** Stored occurrence (an "evocc" entry; its tag is the registration id):
**   0 4 bytes 0, 4 time, 12 u8 severity, 13 3 bytes 0, 16 u32 owner word,
**   20 u16 argument count, 22 u16 result count, 24 five NUL-terminated
**   texts: event name, object, message, arguments, results. Its data length
**   is 28 plus each text's length plus 1.
** An absent text is stored as a single NUL and read back as NULL.
**
** A job's output file goes with its status: when the status is queued the
** file is renamed to "jout%lx" in the agent directory (the entry's sequence
** id in hexadecimal), never over an existing file; it is sent as text when
** the status is delivered and deleted when the status leaves its queue.
*/
#ifndef AGENT_CORE_REPORT_QUEUES_H
#define AGENT_CORE_REPORT_QUEUES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "agent_context.h"
#include "queue.h"
#include "report_records.h"
#include "result_table.h"

/* One user's queues and delivery state. */
struct OutgoingQueueEntry {
  QueueHandle *occurrences;  /* "evocc%d" */
  QueueHandle *statuses;     /* "jstat%d" */
  uint32_t retry_count;
  uint32_t next_try;         /* network library clock, hundredths of a second; 0: at once */
  uint32_t user_id;
};

/* The vector hung from the agent context (ctx->outgoing). */
struct OutgoingQueues {
  std::vector<OutgoingQueueEntry> entries;
  uint32_t delivered = 0; /* reports the last delivery pass handed over */
  struct ReportCourier *courier = nullptr; /* delivery on a thread of its own (report_courier.h) */
  /* A status batch (qtaesbsb_BeginStatusBatch): open, and the status queues
  ** it has begun a queue batch on. */
  bool batching = false;
  std::vector<QueueHandle *> batched;
};

/*
** The results of the report queues, one row each: X(name, number, text). A
** queue operation's own result never passes through: it is traced and
** mapped (qtaesfq_FromQueue). The list makes the type and the texts
** (qtaestx_ResultText); the numbers never change.
*/
#define QTAES_RESULT_LIST(X)                                                      \
  X(QTAES_OK, 0, "success")                                                       \
  X(QTAES_ENOMEM, 1, "out of memory, or a user's queue cannot be opened")         \
  X(QTAES_ENOUSER, 2, "a user cannot be looked up")                               \
  X(QTAES_ENOCONN, 3, "no connection to the user's console")                      \
  X(QTAES_ESEND, 4, "the console refused the report, or the call failed")         \
  X(QTAES_EKIND, 5, "a stored entry of an unknown storage kind")                  \
  X(QTAES_ELOST, 6, "a side file or output file cannot be kept, read or deleted") \
  X(QTAES_EQUEUE, 7, "a queue operation failed: nothing was queued or removed")   \
  X(QTAES_EEMPTY, 8, "no entry at the position asked for (an empty queue)")       \
  X(QTAES_EDAMAGED, 9, "a stored record that does not parse")                     \
  X(QTAES_EFULL, 10, "the user's status queue holds its limit: the status was not queued")

enum [[nodiscard]] ReportQueueResult : int{QTAES_RESULT_LIST(ZUL_RESULT_ENUMERATOR)};

/* The text of a result; "unknown report queue result" for another value. */
const char *qtaestx_ResultText(int result);

/*
** Maps a queue operation's code onto the report queues' codes: 0 to
** QTAES_OK, the empty queue to QTAES_EEMPTY, no memory to QTAES_ENOMEM and
** every other failure to QTAES_EQUEUE, tracing the queue's own code under fn.
*/
ReportQueueResult qtaesfq_FromQueue(AgentContext *ctx, const char *fn, int queue_code);

/* Queue file parameters: 2048-byte blocks, records over 1980 bytes in side files. */
#define QTAES_MAX_DATA 1120
#define QTAES_MAX_ENTRIES 100

/*
** How reports reach consoles. The agent's own delivery goes through the
** connection cache and the ReportEvent / ReportJob client stubs; tests put
** their own in its place.
**   connect: a connection to address, handed back in *conn. Returns 0.
**   send_occurrence / send_status: one call on the connection; returns 0
**     when the console took the report (its reply status 0).
**   release: gives the connection back; failed says it must not be reused.
*/
struct ReportDelivery {
  int (*connect)(AgentContext *ctx, const char *address, void **conn);
  int (*send_occurrence)(AgentContext *ctx, void *conn, const char *host, EventOccurrence *occ);
  int (*send_status)(AgentContext *ctx, void *conn, JobStatus *status, uint32_t output_limit);
  void (*release)(AgentContext *ctx, void *conn, int failed);
};

/* Puts d in place of the agent's delivery (NULL: the agent's own). */
void qtaessdl_SetDelivery(const ReportDelivery *d);

/* The delivery in use. */
const ReportDelivery *qtaesgdl_GetDelivery(void);

/* The agent's host name as reports carry it: the address record's, else the
** system's (in buf, of cap bytes), else empty. */
const char *qtaeshst_AgentHost(AgentContext *ctx, char *buf, size_t cap);

/* ---- The per-user vector ------------------------------------------------ */

/*
** Builds ctx->outgoing from the user table and opens both queues of every
** user (creating them when absent), replacing nothing: a previous vector must
** have been freed (qtaesfre_FreeOutgoingQueues). Returns QTAES_OK, or
** QTAES_ENOMEM when memory is short, the user ids cannot be listed or a
** queue cannot be opened (error 305 or 306 with the user id on the error
** stack).
*/
ReportQueueResult qtaesini_InitOutgoingQueues(AgentContext *ctx);

/* Adds the entry of a new user and opens its queues. Returns QTAES_OK, or
** QTAES_ENOMEM when memory is short or a queue cannot be opened. */
ReportQueueResult qtaesadd_AddNewOutgoingQueues(AgentContext *ctx, uint32_t user_id);

/*
** Closes every queue and frees the vector. Returns QTAES_OK, or the last
** failed close mapped as qtaesfq_FromQueue does (a status queue's after its
** user's occurrence queue's).
*/
ReportQueueResult qtaesfre_FreeOutgoingQueues(AgentContext *ctx);

/* The entry of a user, or NULL. */
OutgoingQueueEntry *qtaesfnd_FindEntry(AgentContext *ctx, uint32_t user_id);

/* ---- Queueing ----------------------------------------------------------- */

/* The agent's current local date and time as a report carries it (zero when unknown). */
ReportTime qtaesnow_ReportTime(AgentContext *ctx);

/* Queues an occurrence for a user (adding the user's entry when missing).
** Returns QTAES_OK, QTAES_ENOMEM, or QTAES_EQUEUE when nothing was queued. */
ReportQueueResult qtaesqeo_QueueOccurrence(AgentContext *ctx, const EventOccurrence *occ, uint32_t user_id);

/* The output file a stored job status names until the file has taken its "jout" name. */
#define QTAES_JOUT_PLACEHOLDER "joutxxxxxxxx"

/*
** Completes a job status whose queuing was cut off (its writer died) after
** its entry was stored and before the entry named its output file: the last
** status of job_id in user_id's queue whose stored output is still the
** placeholder gets output_file moved to its "jout" name. Returns QTAES_OK
** when such a status was there (it is queued now, its output kept if
** output_file was there), QTAES_EEMPTY when there is none, or a failure.
*/
ReportQueueResult qtaesfjo_FinishJobOutput(AgentContext *ctx, uint32_t user_id, uint32_t job_id,
                                           const char *output_file);

/* The limit of a status queue whose user cannot be looked up (SetUser's default MaxJobStat). */
#define QTAES_STATUS_LIMIT 500

/*
** Queues a job status for a user with the job's output limit, moving the
** status's output file (when it names one) to its "jout" name. A user's
** status queue holds at most its MaxJobStat statuses, checked at every add:
**   - a run's start or end (started, failed or done) goes ahead of every
**     intermediate status (a script's own zuljobstat), behind the starts
**     and ends queued before it, so a user hears a run's end after its
**     start and never behind intermediate statuses; an intermediate status
**     goes behind every other;
**   - a status that is not final (a start, or an intermediate one) is
**     refused with QTAES_EFULL while the queue holds its limit;
**   - a final status always goes in: when the queue holds its limit the
**     oldest intermediate statuses leave it first (the oldest finals when
**     there are only finals), each logged as trimming logs it.
** The count, the place and the new entry are taken in one hold of the
** queue's lock. Inside a status batch nothing can leave the queue: a final
** status there goes in above the limit (batches carry start statuses).
** Returns QTAES_OK when queued; QTAES_ELOST when queued but the output
** file could not be moved (it is then reported lost at delivery);
** QTAES_EFULL, QTAES_ENOMEM or QTAES_EQUEUE when nothing was queued.
*/
ReportQueueResult qtaesqjs_QueueJobStatus(AgentContext *ctx, const JobStatus *status, uint32_t user_id,
                            uint32_t output_limit);

/*
** Status batches: the job statuses queued between qtaesbsb_BeginStatusBatch
** and qtaesesb_EndStatusBatch go into each owner's status queue as one
** commit (a queue batch per owner's queue, begun at its first status), so
** many statuses queued together cost one synced write per queue instead of
** one each. A status that names an output file is refused inside a batch
** (QTAES_EQUEUE, nothing queued): its file moves before its commit. Until
** the end the queues stay locked: the courier waits for them.
** Begin returns QTAES_OK, or QTAES_EQUEUE when a batch is open already.
** End commits (commit true) or discards every queue's batch; it returns
** QTAES_OK when every queue committed, else QTAES_EQUEUE (each queue's
** statuses are then either all queued or none; the traces say which).
*/
ReportQueueResult qtaesbsb_BeginStatusBatch(AgentContext *ctx);
ReportQueueResult qtaesesb_EndStatusBatch(AgentContext *ctx, bool commit);

/* ---- The two queues ------------------------------------------------------- */

/* Open (creating when absent) and close one user's occurrence / status queue. */
ReportQueueResult qtaeqini_InitializeQueue(AgentContext *ctx, uint32_t user_id, QueueHandle **out);
ReportQueueResult qtaeqdin_DeinitializeQueue(AgentContext *ctx, QueueHandle *h);
ReportQueueResult qtajtini_InitializeQueue(AgentContext *ctx, uint32_t user_id, QueueHandle **out);
ReportQueueResult qtajtdin_DeinitializeQueue(AgentContext *ctx, QueueHandle *h);

/* Append a record at the tail (*link, may be NULL, gets the new entry's link). */
ReportQueueResult qtaeqins_Enqueue(AgentContext *ctx, QueueHandle *h, const EventOccurrence *occ,
                     QueueLink *link);
ReportQueueResult qtajtins_Enqueue(AgentContext *ctx, QueueHandle *h, const JobStatus *status,
                     uint32_t output_limit, QueueLink *link);

/*
** Copy out the record at link (QueueHeadMarker: the head). Returns QTAES_OK,
** QTAES_EEMPTY when the queue is empty, or a failure as qtaesfq_FromQueue and
** the reconstitution give it. The job id (entry tag) and the output limit
** come with a status.
*/
ReportQueueResult qtaeqdat_GetData(AgentContext *ctx, QueueHandle *h, QueueLink link, EventOccurrence *occ);
ReportQueueResult qtajtdat_GetData(AgentContext *ctx, QueueHandle *h, QueueLink link, JobStatus *status,
                     uint32_t *output_limit);

/*
** Remove the entry at link (QueueHeadMarker: the head), deleting its side
** file and, for a status, its output file; the record is handed back when
** occ / status is not NULL.
*/
ReportQueueResult qtaeqdeq_Dequeue(AgentContext *ctx, QueueHandle *h, QueueLink link, EventOccurrence *occ);
ReportQueueResult qtajtdeq_Dequeue(AgentContext *ctx, QueueHandle *h, QueueLink link, JobStatus *status);

/*
** Unpack stored data (kind 1 the record itself, kind 4 its side file) into a
** record whose texts are new strings. A status's job output file stored by
** the place its home had then ("DIR/jout..." of a directory with the agent
** directory's name) comes out named in the agent directory where it is now,
** so that a moved or restored home still reads and removes it. Returns
** QTAES_OK, QTAES_ENOMEM,
** QTAES_ELOST when a side file cannot be read, QTAES_EKIND for another kind,
** or QTAES_EDAMAGED for a record that does not parse.
*/
ReportQueueResult qtaeqrec_Reconstitute(AgentContext *ctx, QueueHandle *h, const QueueData *d,
                          EventOccurrence *occ);
ReportQueueResult qtajtrec_Reconstitute(AgentContext *ctx, QueueHandle *h, const QueueData *d, uint32_t job_id,
                          JobStatus *status, uint32_t *output_limit);

/* Free the texts of a record (the record itself is the caller's). */
void qtaeqfre_FreeOccurrence(EventOccurrence *occ);
void qtajtfre_FreeJobStatus(JobStatus *status);

/* Remove every entry, listed from the head. Returns QTAES_OK; QTAES_ENOMEM
** or QTAES_EQUEUE when the queue cannot be counted or listed; or the last
** failed removal's result (that entry stays). */
ReportQueueResult qtaeqclr_ClearQueue(AgentContext *ctx, QueueHandle *h, const char *user_name);
ReportQueueResult qtajtclr_ClearQueue(AgentContext *ctx, QueueHandle *h, const char *user_name);

/* ---- Delivery and trimming ----------------------------------------------- */

/*
** One delivery pass over every user whose next try has come: at most the
** oldest occurrence and the oldest status of each. After a failure the next
** try waits 200 << min(n, 9) hundredths of a second, n the failures before
** it; a success resets n. Each try is bounded by the connection cache's
** call_wait_cs, so a console that takes its reports but never answers
** costs one bounded try per back-off and holds no other console. The count
** of reports handed over is left in delivered. Returns QTAES_OK.
** With a courier (report_courier.h) the pass is the courier's: every report
** queued is handed to it in batches and nothing here waits on a console.
*/
ReportQueueResult qtaessnd_SendAll(AgentContext *ctx);

/* One user's delivery. Returns QTAES_OK, QTAES_ENOMEM (a report cannot be
** read), QTAES_ENOUSER, QTAES_ENOCONN or QTAES_ESEND. */
ReportQueueResult qtaes1_SendOne(AgentContext *ctx, OutgoingQueueEntry *entry);

/* The next try after a failure when n failures came before it. */
uint32_t qtaesbck_Backoff(uint32_t now, uint32_t n);

/* 1 when a user's next try has come at now (hundredths), else 0. */
int qtaesdue_TryDue(const OutgoingQueueEntry *e, uint32_t now);

/* Sets a user's next try after a delivery at now: at once after a success,
** backed off (and one failure more counted) after a failure. */
void qtaesnxt_NextTry(OutgoingQueueEntry *e, uint32_t now, int failed);

/*
** Hundredths of a second from now until the earliest next try of a user whose
** last delivery failed (0 when one is due), or -1 when none is in back-off:
** a loop that sleeps between passes wakes for the retry.
*/
long qtaeswt_RetryWait(AgentContext *ctx, uint32_t now);

/*
** Empties every status queue holding more than its user's MaxJobStat (one
** whose limit was lowered: adds keep to it) and every occurrence queue
** holding more than MaxEvtRpt, logging each removal.
** Returns QTAES_OK, QTAES_ENOUSER when a user cannot be looked up, or the
** last failed clearing's result.
*/
ReportQueueResult qtaestrm_TrimQueues(AgentContext *ctx);

#endif /* AGENT_CORE_REPORT_QUEUES_H */
