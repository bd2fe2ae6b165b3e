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
#include "rpc_records.h"

/* Result codes; they travel to the console as the reply's status. */
enum EventRegResult : int {
  QTAEG_OK = 0,
  QTAEG_EQUEUE = 1,      /* a queue operation failed, or no registration has the id */
  QTAEG_ENAME = 2,       /* the queue file's name cannot be built; a refused test evaluation */
  QTAEG_ENOMEM = 3,      /* no memory; the test found no script path */
  QTAEG_EMONITOR = 4,    /* the event cannot be put into or taken out of a monitor */
  QTAEG_EDUP = 5,        /* the same event, object, arguments and owner are registered */
  QTAEG_EEMPTY = 8,      /* empty event name or owner name */
  QTAEG_ETOOLONG = 9,    /* a text too long for its field */
  QTAEG_ENOOWNER = 11,   /* the owner is not a console user */
  QTAEG_EFIXITDUP = 12,  /* another owner's registration of the event has another fixit job */
  QTAEG_ENOFIXIT = 13,   /* the fixit job is not in the job queue */
  QTAEG_EINTERVAL = 14,  /* the interval is below 30 seconds */
  QTAEG_EBADNAME = 15,   /* the event name is not a plain file name */
};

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
*/
struct EventMonitorHooks {
  int (*add)(AgentContext *ctx, const EventRegistration *reg, uint32_t id, std::string *text);
  int (*remove)(AgentContext *ctx, uint32_t id);
  int (*contains)(AgentContext *ctx, uint32_t id);
  void (*ids)(AgentContext *ctx, std::vector<uint32_t> *out);
  int (*load)(AgentContext *ctx, const EventRegistration *reg, uint32_t id, std::string *text);
};
void qtaegsmh_SetMonitorHooks(const EventMonitorHooks *hooks);

/* Packs into 292 bytes; unpacks (0, or QTAEG_EQUEUE for a short record). */
void qtaegpk_Pack(const EventRegistration *reg, unsigned char out[QTAEG_RECORD_SIZE]);
int qtaegunp_Unpack(const unsigned char *data, size_t length, EventRegistration *reg);

/* Opens (or creates) the queue into ctx->event_queue. Returns 0, 1 or 2. */
int qtaegcin_CommInitEQ(AgentContext *ctx);

/* Opens the queue and loads every event into the monitor. Returns 0, 1, 2 or 3. */
int qtaegini_InitEQ(AgentContext *ctx);

/* Closes the queue. Returns 0, or 1 when it cannot be closed. */
int qtaegcls_CloseEQ(AgentContext *ctx);

/*
** Reads registration id and loads it into the monitor, unless the monitor
** holds it already or it is a "*" registration. Returns 0, 1 (cannot be
** read) or 4 (the monitor refused it).
*/
int qtaegwae_WorkAddEvent(AgentContext *ctx, uint32_t id);

/* Takes registration id out of the monitor (DELETE_EVENT). Returns 0 or 4. */
int qtaegwde_WorkDeleteEvent(AgentContext *ctx, uint32_t id);

/*
** Makes the monitor match the queue: loads the stored events it lacks and
** drops the entries whose registration is gone, so a lost pipe notice is
** made good. Returns the number of changes, or -1 when the queue cannot be
** listed.
*/
int qtaegrcn_Reconcile(AgentContext *ctx);

/*
** Checks, stores and test-evaluates a registration (communication process)
** and raises the ADD_EVENT notice. Returns a code; *text explains a refused
** test evaluation.
*/
int qtaegrg_RegisterEvent(AgentContext *ctx, const RegistrationRequest *req, uint32_t interval,
                          uint32_t *id, std::string *text);

/* Does nothing. Returns 0. */
int qtaegmrg_ModifyRegistration(AgentContext *ctx, uint32_t id, uint32_t word);

/*
** Removes registration id and raises the DELETE_EVENT notice. With owner
** given, only a registration of that owner name is removed: any other
** answers 1, as an unknown id does. Returns a code.
*/
int qtaegcrg_CancelRegistration(AgentContext *ctx, uint32_t id, const char *owner);

/*
** Every registration with its id, in queue order, for the listing's rows;
** an entry that cannot be read comes as id 0 and an empty record. Returns
** 0, or 1 when the queue cannot be listed.
*/
int qtaegsho_ShowEventReg(AgentContext *ctx, std::vector<std::pair<uint32_t, EventRegistration>> *rows);

/* Checks a request and fills a record. Returns 0, 8, 9, 11 or 15. */
int qtaegcpy_CopyEvt(AgentContext *ctx, EventRegistration *out, const RegistrationRequest *req,
                     uint32_t interval);

#endif /* AGENT_CORE_EVENT_REGISTRY_H */
