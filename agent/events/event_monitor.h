/*
** The event monitor: the events a process watches, each with its own event
** interpreter, and the pass that evaluates those whose interval has run
** out. An event loaded from the stored registrations gets its interpreter
** only at its first evaluation, in the next pass: making an interpreter is
** most of an event's cost, and a start-up loading many events would
** otherwise pay for all of them before the process serves anything. A non-zero severity becomes an occurrence queued for the owner,
** starts the fixit job on severity 1 or 2, sends the event trap when flag 4
** is set, and (in a pass of the work process) is announced with EVENT_OCC.
**
** The pass evaluates each event on its lane (agent_lanes.h), keyed by the
** event's object (the database it watches): an evaluation waiting on an
** owner's slow database holds only the events of that object. The
** interpreter of a loaded event is made, used and deleted on its lane's
** thread, which keeps it by the entry's serial; the pass takes in what an
** evaluation gave when the loop runs the lanes' finishes. Without lanes
** (a monitor not in a loop) the pass evaluates in turn on its own thread.
**
** Times are seconds from the monitor's clock (the system clock unless a
** test puts its own in place); an event is due once its last evaluation plus
** its interval lies strictly below now. The pass's budget is wall time in
** milliseconds, checked before each entry. A failed evaluation counts as
** one: the event is tried again after its interval, not in every pass.
*/
#ifndef AGENT_EVENTS_EVENT_MONITOR_H
#define AGENT_EVENTS_EVENT_MONITOR_H

#include <stdint.h>

#include <list>
#include <string>
#include <vector>

#include <tcl.h>

#include "event_registry.h"
#include "report_records.h"

struct AgentContext;

/* One watched registration. */
struct MonitoredEvent {
  uint32_t registration_id;
  std::string event_name, script_path, object, args, owner_name;
  uint16_t argc;
  uint32_t fixit_job;
  uint32_t flags;
  Tcl_Interp *interp;    /* an event evaluated at once (qtatvae): its interpreter; else NULL */
  bool first_pending;    /* loaded; its interpreter and first evaluation come in the next pass */
  uint64_t serial;       /* the entry's own number in the process, never reused */
  bool busy;             /* an evaluation of the pass is under way on its lane */
  int32_t service_index; /* the SNMP index of the visible service named by object, or -1 */
  uint32_t last_eval;
  uint32_t interval;
  uint32_t owner_word;
  uint32_t owner_uid;
  uint32_t owner_fail_at;         /* when the last failed owner lookup was reported, or 0 */
  EventRegistration registration; /* the registration the entry was loaded from */
};

/* Hung from the AgentContext (ctx->event_monitor). */
struct EventMonitor {
  std::list<MonitoredEvent> events;
  std::vector<std::pair<std::string, int32_t>> services; /* visible {service, SNMP index} */
  int reports_first; /* 1 in the work process: a first evaluation's occurrence is queued */
};

/* Adding's results. */
enum { QTATV_ADDED = 1, QTATV_REFUSED = 2, QTATV_NOPATH = 3 };

/* The pass's budget in milliseconds. */
enum { QTATV_BUDGET_MS = 700 };

/* The monitor's clock in seconds; NULL puts the system clock back. */
void qtatvclk_SetClock(uint32_t (*clock)(void));

/*
** Creates the monitor and reads the visible services. reports_first says
** whether a first evaluation's occurrence is queued (the work process).
** Returns 0, or -1 without memory.
*/
int qtatvin_InitEventMonitor(AgentContext *ctx, int reports_first);

/* Deletes every entry's interpreter and the monitor. */
void qtatvfre_FreeEventMonitor(AgentContext *ctx);

/*
** Loads a registration and evaluates it once. Returns QTATV_ADDED (also when
** the first evaluation failed: the event is watched all the same),
** QTATV_REFUSED with *text (owner unknown, no script file, an "rdbms" event
** on a service that is not visible, no interpreter), or QTATV_NOPATH; a
** refused add leaves the monitor as it was.
*/
int qtatvae(AgentContext *ctx, const EventRegistration *reg, uint32_t id, std::string *text);

/*
** A registration's check on the calling thread (a lane): the checks and the
** first evaluation of qtatvae, in an interpreter made, evaluated and deleted
** here, so that no other thread ever touches it; the monitor keeps no
** entry. While the evaluation runs, the lane's cancel (qtaxlnc_SetCancel)
** unwinds it, so that the lanes' stop ends it. Returns as qtatvae.
*/
int qtatvte_TestEvent(AgentContext *ctx, const EventRegistration *reg, uint32_t id,
                      std::string *text);

/*
** Loads a registration without evaluating it: the owner, the script file and
** an "rdbms" event's service are checked as qtatvae checks them, and the
** interpreter is made at the event's first evaluation, which the next pass
** gives it whatever its interval (its outcome is then what qtatvae's would
** have been: reported, and an event whose interpreter cannot be made, whose
** owner has gone or whose script cannot be checked is traced and dropped from
** the monitor). Returns QTATV_ADDED, QTATV_REFUSED with *text, or
** QTATV_NOPATH; a refused load leaves the monitor as it was.
*/
int qtatvld_LoadEvent(AgentContext *ctx, const EventRegistration *reg, uint32_t id,
                      std::string *text);

/* Removes the entry of id and deletes its interpreter. Returns 0, or -1 when none has it. */
int qtatvde_DeleteEvent(AgentContext *ctx, uint32_t id);

/*
** One pass within budget_ms milliseconds. Returns 0 when the budget ran
** out, else the earliest due time of the events that were not due
** (0xFFFFFFFF when none).
*/
uint32_t qtatvce(AgentContext *ctx, int budget_ms);

/*
** The second from which the next pass has work: 0 when a loaded event awaits
** its first evaluation (at once), else the first second in which an event's
** interval has run out (one past its last evaluation plus its interval), or
** 0xFFFFFFFF when nothing is to come. An event that is due but waits for
** its database to come up is left out: the database poll, not the clock,
** makes it evaluable again.
*/
uint32_t qtatvnd_NextDue(AgentContext *ctx);

/* 1 when the database the event watches is up (or it names none), else 0. */
int qtatvup_EventDatabaseUp(AgentContext *ctx, const MonitoredEvent *entry);

/*
** Queues the occurrence for the owner (announcing it with EVENT_OCC on the
** pipe, when the process has one) and starts the fixit job on severity 1 or
** 2. Returns 0.
*/
int qtatvro_ReportOccurrence(AgentContext *ctx, uint8_t severity, uint16_t result_count,
                             const char *results, const MonitoredEvent *entry);

/* Sends the event trap with its ten bindings through the sub-agent service. Returns 0. */
int qtatvtr_SendEventTrap(AgentContext *ctx, uint8_t severity, const char *results,
                          const MonitoredEvent *entry);

/*
** A lane's last work when the lanes stop (on the lane's own thread): deletes
** the interpreters of the events evaluated on the lane of key.
*/
void qtatvle_LaneEnds(AgentContext *ctx, const std::string &key);

/*
** The interpreter of an entry as the calling thread sees it: the one made
** at once, or the one a pass made on this thread (its lane's, or the pass's
** own without lanes); NULL when there is none here.
*/
Tcl_Interp *qtatvip_EventInterp(const MonitoredEvent *e);

/* The monitor's operations as the registrations call them. */
const EventMonitorHooks *qtatvhk_MonitorHooks(void);

#endif /* AGENT_EVENTS_EVENT_MONITOR_H */
