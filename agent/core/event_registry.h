/*
** Event registrations: the persistent queue "ereg" of the agent directory,
** one EventRegistration per registration, and the operations the remote
** procedures and the work process use on it.
**
** A registration's id is the block number of its entry. A registration
** named "*" is not an event: it marks its owner as a recipient of the
** occurrences job scripts report themselves.
**
** Core cannot evaluate scripts: the process's start-up hands over its event
** monitor's operations (qtaegsmh_SetMonitorHooks). Without them a new event
** cannot be test-evaluated and is refused with QTAEG_EMONITOR.
**
** Stored form (292 bytes, texts NUL-terminated and zero-filled, numbers
** little-endian): 0 event name[80], 80 object[80], 160 u16 argument count,
** 162 arguments[80], 242 owner name[30], 272 u32 fixit job, 276 u32 flags,
** 280 u32 owner word, 284 u32 interval, 288 u32 owner's user id.
*/
#ifndef AGENT_CORE_EVENT_REGISTRY_H
#define AGENT_CORE_EVENT_REGISTRY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "agent_context.h"
#include "queue.h"
#include "rpc_records.h"
#include "result_table.h"

/*
** The results of the event registrations, one row each: X(name, number,
** text). They travel to the console as the reply's status, so the numbers
** never change; two of them carry a second meaning from the test
** evaluation of a new registration (ENAME: the event monitor refused it;
** ENOMEM: it found no script). The list makes the type and the texts
** (qtaegrtx_ResultText).
*/
#define QTAEG_RESULT_LIST(X)                                                                    \
  X(QTAEG_OK, 0, "success")                                                                     \
  X(QTAEG_EQUEUE, 1, "a queue operation failed, or no registration has the id")                 \
  X(QTAEG_ENAME, 2, "the queue file's name cannot be built, or the test evaluation refused it") \
  X(QTAEG_ENOMEM, 3, "no memory, or the test evaluation found no script")                       \
  X(QTAEG_EMONITOR, 4, "the event cannot be put into or taken out of a monitor")                \
  X(QTAEG_EDUP, 5, "the same event, object, arguments and owner are registered")                \
  X(QTAEG_EEMPTY, 8, "empty event name or owner name")                                          \
  X(QTAEG_ETOOLONG, 9, "a text too long for its field")                                         \
  X(QTAEG_ENOOWNER, 11, "the owner is not a console user")                                      \
  X(QTAEG_EFIXITDUP, 12, "another owner's registration of the event has another fixit job")     \
  X(QTAEG_ENOFIXIT, 13, "the fixit job is not in the job queue")                                \
  X(QTAEG_EINTERVAL, 14, "the interval is below 30 seconds")                                    \
  X(QTAEG_EBADNAME, 15, "the event name is not a plain file name")

// clang-format off
enum [[nodiscard]] EventRegResult : int {
  QTAEG_RESULT_LIST(ZUL_RESULT_ENUMERATOR)
};
// clang-format on

/* The text of a result; "unknown event registration result" for another number. */
const char *qtaegrtx_ResultText(int result);

enum {
  QTAEG_RECORD_SIZE = 292,
  QTAEG_NAME_FIELD = 80,   /* event name, object, arguments */
  QTAEG_OWNER_FIELD = 30,
  QTAEG_MIN_INTERVAL = 30,
};

/* One registration in memory. */
typedef struct EventRegistration {
  char event_name[QTAEG_NAME_FIELD];
  char object[QTAEG_NAME_FIELD];
  uint16_t argc;
  char args[QTAEG_NAME_FIELD];
  char owner_name[QTAEG_OWNER_FIELD];
  uint32_t fixit_job;
  uint32_t flags;
  uint32_t owner_word;
  uint32_t interval;
  uint32_t owner_uid;
} EventRegistration;

/* Hung from the AgentContext (ctx->event_queue). */
struct EventRegistrationQueue {
  struct QueueHandle *file;
};

/*
** The event monitor's operations, handed over at start-up.
**   add: load the registration (id) into the process's monitor and evaluate
**     it once (the registration's check). Returns 1 added, 2 refused (with
**     *text), 3 no script path.
**   remove: takes the entry out. Returns 0, or -1 when none has the id.
**   contains: 1 when the monitor holds the id.
**   ids: every id the monitor holds.
**   load: load the registration to be watched from now on; its first
**     evaluation comes with the monitor's next pass. Returns as add. Without
**     it, add serves.
**   holds: 1 when the monitor's entry of the id was loaded from exactly this
**     registration, 0 when it holds the id for another one (an id is a queue
**     block, which a later registration reuses once the earlier one is
**     gone). Without it, an entry of the id is taken to be the registration's.
**   test: evaluate the registration once, as add would, in an interpreter the
**     calling thread makes, uses and deletes; the monitor keeps nothing of it.
**     Returns as add. Lets the check run on a thread other than the loop's.
*/
struct EventMonitorHooks {
  int (*add)(AgentContext *ctx, const EventRegistration *reg, uint32_t id, std::string *text);
  int (*remove)(AgentContext *ctx, uint32_t id);
  int (*contains)(AgentContext *ctx, uint32_t id);
  void (*ids)(AgentContext *ctx, std::vector<uint32_t> *out);
  int (*load)(AgentContext *ctx, const EventRegistration *reg, uint32_t id, std::string *text);
  int (*holds)(AgentContext *ctx, uint32_t id, const EventRegistration *reg);
  int (*test)(AgentContext *ctx, const EventRegistration *reg, uint32_t id, std::string *text);
};
void qtaegsmh_SetMonitorHooks(const EventMonitorHooks *hooks);

/* True when two registrations are the same in every stored field. */
bool qtaegsame_SameRegistration(const EventRegistration *a, const EventRegistration *b);

/* Packs into 292 bytes; unpacks (QTAEG_OK, or QTAEG_EQUEUE for a short record). */
void qtaegpk_Pack(const EventRegistration *reg, unsigned char out[QTAEG_RECORD_SIZE]);
EventRegResult qtaegunp_Unpack(const unsigned char *data, size_t length, EventRegistration *reg);

/*
** Stores a registration as it stands, packed, at the queue's tail; *link
** gets its entry (the block number is the registration's id). Returns
** QTAEG_OK, or QTAEG_EQUEUE when the queue is not open or takes nothing.
*/
EventRegResult qtaegsto_StoreRegistration(AgentContext *ctx, const EventRegistration *reg,
                                          QueueLink *link);

/*
** Opens (or creates) the queue into ctx->event_queue. Returns QTAEG_OK,
** QTAEG_ENAME (no file name) or QTAEG_EQUEUE.
*/
EventRegResult qtaegcin_CommInitEQ(AgentContext *ctx);

/*
** Opens the queue and loads every event into the monitor (an event the
** monitor does not take is not watched). Returns QTAEG_OK, QTAEG_ENAME or
** QTAEG_EQUEUE (the queue cannot be opened or read; it is closed again).
*/
EventRegResult qtaegini_InitEQ(AgentContext *ctx);

/* Closes the queue. Returns QTAEG_OK, or QTAEG_EQUEUE when it cannot be closed. */
EventRegResult qtaegcls_CloseEQ(AgentContext *ctx);

/*
** Reads registration id and loads it into the monitor, unless the monitor
** holds it already or it is a "*" registration. An entry of the id that was
** loaded from another registration (one refused or cancelled meanwhile, whose
** id this one reuses) is replaced. Returns QTAEG_OK, QTAEG_EQUEUE (cannot be
** read) or QTAEG_EMONITOR (the monitor refused it).
*/
EventRegResult qtaegwae_WorkAddEvent(AgentContext *ctx, uint32_t id);

/* Takes registration id out of the monitor (DELETE_EVENT). Returns QTAEG_OK or QTAEG_EMONITOR. */
EventRegResult qtaegwde_WorkDeleteEvent(AgentContext *ctx, uint32_t id);

/*
** Makes the monitor match the queue: loads the stored events it lacks,
** drops the entries whose registration is gone and replaces those loaded
** from another registration than the one stored under their id now, so a
** lost pipe notice is made good. Returns the number of changes, or -1 when the queue cannot be
** listed.
*/
int qtaegrcn_Reconcile(AgentContext *ctx);

/*
** Checks, stores and test-evaluates a registration (communication process)
** and raises the ADD_EVENT notice. Returns QTAEG_OK with *id; a refusal of
** the request: QTAEG_EINTERVAL, QTAEG_EDUP, QTAEG_EFIXITDUP, QTAEG_ENOFIXIT
** or one of qtaegcpy_CopyEvt's; QTAEG_EQUEUE or QTAEG_ENOMEM (the job queue
** cannot be listed) when it cannot be checked or stored; or the test
** evaluation's refusal, after which nothing stays stored: QTAEG_ENAME (the
** monitor refused the event; *text says why), QTAEG_ENOMEM (no script) or
** QTAEG_EMONITOR (no monitor here, or it would not let the test go).
*/
EventRegResult qtaegrg_RegisterEvent(AgentContext *ctx, const RegistrationRequest *req,
                                     uint32_t interval, uint32_t *id, std::string *text);

/*
** The steps of qtaegrg_RegisterEvent for a caller that runs the test
** evaluation elsewhere (on a lane) and answers later:
**
** qtaegrgb_BeginRegistration checks the request and stores the registration
** as qtaegrg_RegisterEvent does, filling *reg and *link (the id is
** link->block). The stored entry is what makes a second registration of
** the same event a duplicate while this one's test is under way. Returns
** QTAEG_OK, or the refusals and failures qtaegrg_RegisterEvent returns
** before its test evaluation (nothing is then stored).
**
** qtaegrgt_TestRegistration runs the test evaluation of reg through the
** monitor's test operation on the calling thread. Returns the monitor's
** result (1 added, 2 refused with *text, 3 no script), or 0 without a
** monitor or a test operation (*text then says so).
**
** qtaegrge_EndRegistration takes the test's outcome (added as
** qtaegrgt_TestRegistration returned it): a refused registration is removed
** again, so nothing stays stored; an accepted one raises the ADD_EVENT notice
** and gives *id. Only the entry stored under link that is still reg is
** touched: one cancelled meanwhile is answered QTAEG_EQUEUE, as an unknown
** id is. Returns QTAEG_OK, QTAEG_ENAME, QTAEG_ENOMEM, QTAEG_EMONITOR or
** QTAEG_EQUEUE, as qtaegrg_RegisterEvent does.
*/
EventRegResult qtaegrgb_BeginRegistration(AgentContext *ctx, const RegistrationRequest *req,
                                          uint32_t interval, EventRegistration *reg,
                                          QueueLink *link);
int qtaegrgt_TestRegistration(AgentContext *ctx, const EventRegistration *reg, uint32_t id,
                              std::string *text);
EventRegResult qtaegrge_EndRegistration(AgentContext *ctx, const EventRegistration *reg,
                                        QueueLink link, int added, uint32_t *id);

/* True for a "*" registration: it is stored without a test evaluation. */
bool qtaegwc_IsWildcard(const EventRegistration *reg);

/* Does nothing. Returns QTAEG_OK. */
EventRegResult qtaegmrg_ModifyRegistration(AgentContext *ctx, uint32_t id, uint32_t word);

/*
** Removes registration id and raises the DELETE_EVENT notice. With owner
** given, only a registration of that owner name is removed: any other
** answers QTAEG_EQUEUE, as an unknown id does. Returns QTAEG_OK or
** QTAEG_EQUEUE.
*/
EventRegResult qtaegcrg_CancelRegistration(AgentContext *ctx, uint32_t id, const char *owner);

/*
** Every registration with its id, in queue order, for the listing's rows;
** an entry that cannot be read comes as id 0 and an empty record. Returns
** QTAEG_OK, or QTAEG_EQUEUE when the queue cannot be listed.
*/
EventRegResult qtaegsho_ShowEventReg(AgentContext *ctx,
                                     std::vector<std::pair<uint32_t, EventRegistration>> *rows);

/*
** Checks a request and fills a record. Returns QTAEG_OK, QTAEG_EEMPTY,
** QTAEG_ETOOLONG, QTAEG_EBADNAME or QTAEG_ENOOWNER.
*/
EventRegResult qtaegcpy_CopyEvt(AgentContext *ctx, EventRegistration *out,
                                const RegistrationRequest *req, uint32_t interval);

#endif /* AGENT_CORE_EVENT_REGISTRY_H */
