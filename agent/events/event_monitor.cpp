/*
** The event monitor (see event_monitor.h).
*/
#include "event_monitor.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "agent_lanes.h"
#include "agent_pipe.h"
#include "agent_trace.h"
#include "interp_create.h"
#include "interp_eval.h"
#include "job_queue.h"
#include "kesta35.h"
#include "monitored_db.h"
#include "report_queues.h"
#include "script_paths.h"
#include "subagent_service.h"
#include "trap_varbind.h"
#include "mib_tables.h"
#include "user_table.h"

namespace {

uint32_t (*g_clock)(void) = nullptr;

uint32_t now_seconds() { return g_clock ? g_clock() : uint32_t(::time(nullptr)); }

/* The private arc 1.3.6.1.4.1.<enterprise number> of the agent's MIB; the
** event trap hangs below it. */
constexpr uint32_t kEnterpriseNumber = QTAMIB_ENTERPRISE;
constexpr const char *kEventTrapEnterprise = QTAMIB_ENTERPRISE_OID ".12.2";
constexpr int kEventTrapSpecific = 2;
constexpr int kEventTrapBindings = 10;

/* Message numbers of the refusals (facility QTS). */
enum { kMsgNoFile = 1001, kMsgNoService = 1002, kMsgNoInterp = 1201 };

/* The QTS text of a message number, or fallback. */
std::string qts_text(AgentContext *ctx, int number, const char *fallback) {
  int index = -1;
  const char *text = nullptr;
  std::string out = fallback;
  if (ctx->nls && qtanopm_OpenMessages(ctx, "network", "QTS", &index) == 0) {
    if (qtangmt_GetMessageText(ctx, index, number, &text) == 0 && text && *text) out = text;
    qtanclm_CloseMessages(ctx, index);
  }
  return out;
}

/* The owner's name and language; false when the owner cannot be looked up. */
bool lookup_owner(AgentContext *ctx, uint32_t uid, std::string *language) {
  char *name = nullptr;
  UserInfo info{};
  if (qtaeuinf_GetUserInfo(ctx, uid, &name, &info) != 0) return false;
  language->assign(info.language ? info.language : "");
  std::free(name);
  qtaeufri_FreeUserInfo(&info);
  return true;
}

/*
** Switches the process to the owner's language for one evaluation and back
** afterwards, so that no owner's language outlives its event.
*/
class LanguageScope {
 public:
  LanguageScope(AgentContext *ctx, const std::string &language) : ctx_(ctx) {
    if (!ctx->nls || language.empty()) return;
    char desc[128];
    lxldesc(&ctx->nls->language, desc, sizeof desc);
    if (language == desc) return;
    saved_ = desc;
    switched_ = true;
    qtanslg_SetLanguage(ctx, language.c_str());
    /* While the thread waits on a reader without the agent lock, another
    ** thread uses the process: it sees the process's own language. */
    qtaxlnw_SetWaitScope([ctx, saved = saved_] { qtanslg_SetLanguage(ctx, saved.c_str()); },
                         [ctx, language] { qtanslg_SetLanguage(ctx, language.c_str()); });
  }
  ~LanguageScope() {
    if (!switched_) return;
    qtaxlnw_SetWaitScope(nullptr, nullptr);
    qtanslg_SetLanguage(ctx_, saved_.c_str());
  }
  LanguageScope(const LanguageScope &) = delete;
  LanguageScope &operator=(const LanguageScope &) = delete;

 private:
  AgentContext *ctx_;
  std::string saved_;
  bool switched_ = false;
};

/* The context whose handle tables' settings a lane's own take (set by the
** monitor's start). */
AgentContext *g_tables_ctx = nullptr;

/* The next entry's serial. */
std::atomic<uint64_t> g_next_serial{1};

/*
** The interpreters of the events evaluated on this thread (a lane's, or the
** pass's own without lanes), by their entries' serials: an interpreter is
** used and deleted only on the thread that made it.
*/
thread_local std::map<uint64_t, Tcl_Interp *> t_interps;

/* Deletes this thread's interpreter of serial, if it has one. */
void delete_thread_interp(uint64_t serial) {
  auto it = t_interps.find(serial);
  if (it == t_interps.end()) return;
  sqtatedi_DeleteInterp(it->second);
  t_interps.erase(it);
}

/*
** Runs work on the lane of key and finish on the loop's thread once it has
** ended; without lanes both at once, in turn.
*/
void on_lane(const std::string &key, std::function<void()> work, std::function<void()> finish) {
  /* A lane's interpreters use handle tables of its own: a logon or a
  ** statement waits on a reader with the process given up meanwhile. */
  AgentContext *ctx = g_tables_ctx;
  auto on_own_tables = [ctx, work] {
    if (ctx) static_cast<void>(sqtateut_UseThreadTables(ctx));
    if (work) work();
  };
  if (!key.empty() && qtaxlnon_LanesOn() && qtaxlnp_Post(key, on_own_tables, finish) == QTAXLN_OK)
    return;
  if (work) work();
  if (finish) finish();
}

/* The lane of an event: its object, the database it watches. */
std::string lane_of(const MonitoredEvent &e) { return "event " + e.object; }

MonitoredEvent *find(EventMonitor *m, uint32_t id) {
  for (MonitoredEvent &e : m->events)
    if (e.registration_id == id) return &e;
  return nullptr;
}

/* The monitored database with SNMP index, or NULL. */
DatabaseEntry *database_of(AgentContext *ctx, int32_t index) {
  for (uint32_t i = 0; i < ctx->database_count; i++)
    if (ctx->databases[i].service && ctx->databases[i].service->index == index)
      return &ctx->databases[i];
  return nullptr;
}

/* The SNMP index of the visible service named object, or -1. */
int32_t service_index_of(const EventMonitor *m, const std::string &object) {
  int32_t index = -1;
  for (const auto &s : m->services)
    if (s.first == object) index = s.second;
  return index;
}

/* True for an "rdbms" event: its object must be a visible database service. */
bool is_rdbms_event(const std::string &name) {
  return name.find("rdbms") != std::string::npos || name.find("RDBMS") != std::string::npos;
}

/* Sets the zulmsg variables of a new event's interpreter. */
void set_variables(AgentContext *ctx, const MonitoredEvent &e) {
  Tcl_Interp *in = e.interp;
  sqtateia(ctx, in, e.argc, e.args.c_str());
  sqtatesa(ctx, in, "zulmsg", "zulobject", e.object.c_str());
  sqtatesa(ctx, in, "zulmsg", "zulinterval", std::to_string(e.interval).c_str());
  if (e.service_index >= 0)
    sqtatesa(ctx, in, "zulmsg", "zulindex", std::to_string(e.service_index).c_str());
  DatabaseEntry *db = e.service_index >= 0 ? database_of(ctx, e.service_index) : nullptr;
  if (db && db->home) {
    sqtatesa(ctx, in, "zulmsg", "zulhome", db->home);
    if (db->charset) sqtatesa(ctx, in, "zulmsg", "db_characterset", db->charset);
  } else {
    const char *home = std::getenv("ZULMAR_HOME");
    sqtatesa(ctx, in, "zulmsg", "zulhome", home ? home : "");
  }
  if (ctx->nls) {
    char desc[128];
    lxldesc(&ctx->nls->language, desc, sizeof desc);
    sqtatesa(ctx, in, "zulmsg", "language", desc);
    sqtatesa(ctx, in, "zulmsg", "agent_characterset", ctx->nls->charset);
  }
}

/*
** The checks of a registration that need no interpreter (its owner, its
** script file, an "rdbms" event's service) and the entry they give, without
** interpreter, switching *scope to the owner's language. Returns
** QTATV_ADDED, QTATV_REFUSED with *text, or QTATV_NOPATH.
*/
int prepare_entry(AgentContext *ctx, EventMonitor *m, const EventRegistration *reg, uint32_t id,
                  std::optional<LanguageScope> *scope, MonitoredEvent *e, std::string *text) {
  static const char kFunc[] = "qtatvae";
  qtaxtrc_Trace(ctx, kFunc, 6, "registering event %s from user id %d\n", reg->event_name,
                int(reg->owner_uid));
  text->clear();
  std::string language;
  if (!lookup_owner(ctx, reg->owner_uid, &language)) {
    *text = "Failed to lookup client data";
    qtaxtrc_Trace(ctx, kFunc, 2, " :Failed to lookup client data\n");
    return QTATV_REFUSED;
  }
  scope->emplace(ctx, language);
  std::string path;
  if (qtaxspt_ScriptPath(ctx, QTATE_SCRIPT_EVENT, reg->event_name, &path) != 0) return QTATV_NOPATH;
  if (::access(path.c_str(), R_OK) != 0) {
    qtaxtrc_Trace(ctx, kFunc, 2, "event file %s does not exist\n", path.c_str());
    *text = qts_text(ctx, kMsgNoFile, "The event script does not exist");
    return QTATV_REFUSED;
  }
  e->registration_id = id;
  e->event_name = reg->event_name;
  e->script_path = path;
  e->object = reg->object;
  e->args = reg->args;
  e->argc = reg->argc;
  e->fixit_job = reg->fixit_job;
  e->flags = reg->flags;
  e->interp = nullptr;
  e->first_pending = false;
  e->serial = g_next_serial.fetch_add(1);
  e->busy = false;
  e->service_index = service_index_of(m, e->object);
  e->last_eval = now_seconds();
  e->interval = reg->interval;
  e->owner_name = reg->owner_name;
  e->owner_word = reg->owner_word;
  e->owner_uid = reg->owner_uid;
  e->registration = *reg;
  if (e->service_index < 0 && is_rdbms_event(e->event_name)) {
    qtaxtrc_Trace(ctx, kFunc, 2, "%s :invalid rdbms service\n", e->object.c_str());
    *text = qts_text(ctx, kMsgNoService, "The object is not a visible database service");
    return QTATV_REFUSED;
  }
  return QTATV_ADDED;
}

/* Makes an entry's interpreter with its variables. Returns false (traced, *text set) when none can be made. */
bool make_interp(AgentContext *ctx, MonitoredEvent *e, std::string *text) {
  e->interp = sqtateci(ctx, QTATE_MODE_EVENT);
  if (!e->interp) {
    qtaxtrc_Trace(ctx, "qtatvae", 2, "interpreter creation failed\n");
    *text = qts_text(ctx, kMsgNoInterp, "No interpreter could be created for the event");
    return false;
  }
  set_variables(ctx, *e);
  return true;
}

/* Deletes an entry with its interpreter. Returns the entry after it. */
std::list<MonitoredEvent>::iterator remove_entry(EventMonitor *m,
                                                 std::list<MonitoredEvent>::iterator it) {
  sqtatedi_DeleteInterp(it->interp);
  /* The interpreter a pass made is its lane's to delete, after any
  ** evaluation under way there (whose outcome then finds no entry). */
  if (!it->interp) {
    const uint64_t serial = it->serial;
    on_lane(
        lane_of(*it), [serial] { delete_thread_interp(serial); }, nullptr);
  }
  return m->events.erase(it);
}

/*
** One evaluation's time limit in all (qtamdblim_EvaluationLimit): the
** reader requests of the thread end by it (a reader still busy then is
** stopped), and so does the interpreter's own work (Tcl's time limit), so
** that neither a statement nor a script holds the process longer. Both are
** lifted when the scope goes.
*/
class EvaluationLimit {
 public:
  EvaluationLimit(AgentContext *ctx, Tcl_Interp *interp, const MonitoredEvent &e)
      : interp_(interp),
        seconds_(qtamdblim_EvaluationLimit(ctx)),
        what_("the evaluation of event " + e.event_name),
        until_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds_)),
        deadline_(seconds_, what_.c_str()) {
    if (!interp_) return;
    Tcl_Time t;
    Tcl_GetTime(&t);
    t.sec += seconds_;
    Tcl_LimitSetTime(interp_, &t);
    Tcl_LimitTypeSet(interp_, TCL_LIMIT_TIME);
  }
  ~EvaluationLimit() {
    if (interp_) Tcl_LimitTypeReset(interp_, TCL_LIMIT_TIME);
  }
  EvaluationLimit(const EvaluationLimit &) = delete;
  EvaluationLimit &operator=(const EvaluationLimit &) = delete;

  /*
  ** The reason of a failed evaluation: error as it is when it says already
  ** that the limit ran out (a reader's statement cut short), else, once the
  ** limit has run out, error prefixed with that; "" while time is left (the
  ** failure is the script's own).
  */
  std::string Reason(const std::string &error) const {
    const std::string ran_out = " did not finish within " + std::to_string(seconds_) + " s";
    if (error.find(ran_out) != std::string::npos) return error;
    if (std::chrono::steady_clock::now() < until_) return "";
    return what_ + ran_out + (error.empty() ? "" : ": " + error);
  }

 private:
  Tcl_Interp *interp_;
  int seconds_;
  std::string what_;
  /* Before the readers' deadline, which therefore never comes first. */
  std::chrono::steady_clock::time_point until_;
  ReaderDeadlineScope deadline_;
};

/* Evaluates EvalEvent of an entry. Returns 0 with the severity, or -1. */
int evaluate(AgentContext *ctx, MonitoredEvent &e, uint8_t *severity, uint16_t *count,
             std::string *results, std::string *error) {
  *severity = 0;
  *count = 0;
  results->clear();
  return sqtatece(ctx, e.interp, severity, count, results, error) < 0 ? -1 : 0;
}

/* Reports one occurrence of a pass: queue (with EVENT_OCC), fixit, trap. */
void occurred(AgentContext *ctx, const MonitoredEvent &e, uint8_t severity, uint16_t count,
              const std::string &results) {
  qtatvro_ReportOccurrence(ctx, severity, count, results.c_str(), &e);
  if (e.flags & REGFLAG_TRAP) qtatvtr_SendEventTrap(ctx, severity, results.c_str(), &e);
}

/* What a registration's reply says of an event whose database is down: that
** it is, why, and (unless it is an updown event, evaluated all the same)
** that the event waits for it. */
std::string down_text(AgentContext *ctx, const MonitoredEvent &e) {
  const DatabaseEntry *db = database_of(ctx, e.service_index);
  const std::string why = db && db->down_reason[0] ? std::string(": ") + db->down_reason : "";
  const bool waits = e.event_name.find("updown") == std::string::npos;
  return "the database " + e.object + " is down" + why +
         (waits ? "; the event is evaluated once it is up" : "");
}

/*
** An event's first evaluation, in the interpreter it has: its script is
** sourced (only that while its database is down) and EvalEvent run once; a
** nonzero severity is reported in the work process. Returns QTATV_ADDED, or QTATV_REFUSED with *text when the
** script fails or EvalEvent returns 254; the entry stays watched either way.
** An event whose database is down is added with *text saying so and why.
*/
int first_evaluation(AgentContext *ctx, EventMonitor *m, MonitoredEvent &e, std::string *text) {
  static const char kFunc[] = "qtatvae";
  if (!qtatvup_EventDatabaseUp(ctx, &e)) {
    sqtateif(ctx, e.interp, e.script_path.c_str(), nullptr);
    qtaxtrc_Trace(ctx, kFunc, 4, "DB down, adding event without checking TCL\n");
    *text = down_text(ctx, e);
    return QTATV_ADDED;
  }
  std::string error;
  EvaluationLimit limit(ctx, e.interp, e);
  if (sqtateif(ctx, e.interp, e.script_path.c_str(), &error) != QTATE_OK) {
    const std::string reason = limit.Reason(error);
    *text = reason.empty() ? error : reason;
    return QTATV_REFUSED;
  }
  uint8_t severity = 0;
  uint16_t count = 0;
  std::string results;
  if (evaluate(ctx, e, &severity, &count, &results, &error) != 0) {
    const std::string reason = limit.Reason(error);
    *text = reason.empty() ? error : reason;
    /* The limit's reason is the occurrence's, as in any later evaluation. */
    if (!reason.empty() && m->reports_first)
      qtatvro_ReportOccurrence(ctx, 254, 1, reason.c_str(), &e);
    return QTATV_REFUSED;
  }
  if (severity == 254) {
    *text = sqtateir_InterpResult(e.interp);
    qtaxtrc_Trace(ctx, kFunc, 2, "Event script return -2\n");
    return QTATV_REFUSED;
  }
  /* The first evaluation's occurrence is one like any other: reported, and
  ** its trap sent when the registration asks for traps. */
  if (severity != 0 && m->reports_first) occurred(ctx, e, severity, count, results);
  return QTATV_ADDED;
}

/* What stops an event's evaluation at once while it runs on a lane (the
** lanes' stop): Tcl's cancel of its interpreter. */
class LaneCancel {
 public:
  explicit LaneCancel(Tcl_Interp *interp) {
    qtaxlnc_SetCancel([interp] { Tcl_CancelEval(interp, nullptr, nullptr, TCL_CANCEL_UNWIND); });
  }
  ~LaneCancel() { qtaxlnc_SetCancel(nullptr); }
  LaneCancel(const LaneCancel &) = delete;
  LaneCancel &operator=(const LaneCancel &) = delete;
};

/* The lane an entry's evaluations run on: "" (the pass's own thread) for an
** event whose interpreter was made at once, on the thread that added it. */
std::string eval_lane(const MonitoredEvent &e) { return e.interp ? std::string() : lane_of(e); }

/*
** Takes in, on the loop's thread, the end of an evaluation of the entry of
** serial: it is no longer busy, its interval runs from now, and it leaves
** the monitor when drop says so. Nothing when the entry has gone meanwhile.
*/
void evaluation_ended(AgentContext *ctx, uint64_t serial, bool drop) {
  EventMonitor *m = ctx->event_monitor;
  if (!m) return;
  for (auto it = m->events.begin(); it != m->events.end(); ++it) {
    if (it->serial != serial) continue;
    it->busy = false;
    it->last_eval = now_seconds();
    if (drop) remove_entry(m, it);
    return;
  }
}

/*
** The first evaluation of a loaded event in a pass, on its lane, in its
** owner's language: its interpreter is made there first. The entry leaves
** the monitor when its owner has gone or no interpreter can be made, as it
** would not have been loaded had it been evaluated at once; a refused
** script is traced and stays watched.
*/
void start_loaded(AgentContext *ctx, EventMonitor *m, MonitoredEvent &e) {
  e.first_pending = false;
  e.busy = true;
  e.last_eval = now_seconds();
  auto drop = std::make_shared<bool>(false);
  on_lane(
      eval_lane(e),
      [ctx, m, snap = e, drop]() mutable {
        static const char kFunc[] = "qtatvce";
        std::string language, text;
        if (!lookup_owner(ctx, snap.owner_uid, &language)) {
          qtaxtrc_Trace(ctx, kFunc, 2, "event %s dropped :Failed to lookup client data\n",
                        snap.event_name.c_str());
          *drop = true;
          return;
        }
        LanguageScope scope(ctx, language);
        if (!make_interp(ctx, &snap, &text)) {
          *drop = true;
          return;
        }
        t_interps[snap.serial] = snap.interp;
        LaneCancel cancel(snap.interp);
        if (first_evaluation(ctx, m, snap, &text) != QTATV_ADDED)
          qtaxtrc_Trace(ctx, kFunc, 2, "first evaluation of %s refused: %s\n",
                        snap.event_name.c_str(), text.c_str());
      },
      [ctx, serial = e.serial, drop] { evaluation_ended(ctx, serial, *drop); });
}

/*
** One evaluation of an event whose interval has run out, on its lane, in
** its owner's language and within the evaluation limit: its occurrence is
** reported there (the lane holds the agent lock), and its interval runs
** again from its end.
*/
void start_due(AgentContext *ctx, MonitoredEvent &e) {
  e.busy = true;
  on_lane(
      eval_lane(e),
      [ctx, snap = e]() mutable {
        static const char kFunc[] = "qtatvce";
        if (!snap.interp) {
          auto it = t_interps.find(snap.serial);
          if (it == t_interps.end()) return; /* its first evaluation dropped it */
          snap.interp = it->second;
        }
        std::string language;
        if (!lookup_owner(ctx, snap.owner_uid, &language)) {
          /* Reported once per interval, not on every pass. */
          qtaxtrc_Trace(ctx, kFunc, 2, " :Failed to lookup client data\n");
          qtatvro_ReportOccurrence(ctx, 254, 1, "Failed to lookup client data", &snap);
          return;
        }
        uint8_t severity = 0;
        uint16_t count = 0;
        std::string results, error, reason;
        int rc;
        {
          LanguageScope scope(ctx, language);
          LaneCancel cancel(snap.interp);
          EvaluationLimit limit(ctx, snap.interp, snap);
          rc = evaluate(ctx, snap, &severity, &count, &results, &error);
          if (rc != 0) reason = limit.Reason(error);
        }
        if (rc != 0) {
          qtaxtrc_Trace(ctx, kFunc, 2, "EvalEvent of %s failed: %s\n", snap.event_name.c_str(),
                        reason.empty() ? error.c_str() : reason.c_str());
          /* An evaluation the limit ended is told to the owner, as a lost owner is. */
          if (!reason.empty()) qtatvro_ReportOccurrence(ctx, 254, 1, reason.c_str(), &snap);
          return;
        }
        if (severity != 0) occurred(ctx, snap, severity, count, results);
      },
      [ctx, serial = e.serial] { evaluation_ended(ctx, serial, false); });
}

/*
** prepare_entry in the process's monitor, made first when there is none
** (QTATV_REFUSED without memory for it).
*/
int monitor_entry(AgentContext *ctx, const EventRegistration *reg, uint32_t id,
                  std::optional<LanguageScope> *scope, MonitoredEvent *e, std::string *text) {
  if (!ctx->event_monitor && qtatvin_InitEventMonitor(ctx, 0) != 0) return QTATV_REFUSED;
  return prepare_entry(ctx, ctx->event_monitor, reg, id, scope, e, text);
}

/*
** Adds a registration to the monitor: with its interpreter and first
** evaluation now (qtatvae), or without them until the next pass (qtatvld).
** Returns as those do.
*/
int add_entry(AgentContext *ctx, const EventRegistration *reg, uint32_t id, std::string *text,
              bool evaluate_now) {
  std::optional<LanguageScope> scope;
  MonitoredEvent e{};
  int rc = monitor_entry(ctx, reg, id, &scope, &e, text);
  if (rc != QTATV_ADDED) return rc;
  EventMonitor *m = ctx->event_monitor;
  e.first_pending = !evaluate_now;
  if (evaluate_now && !make_interp(ctx, &e, text)) return QTATV_REFUSED;
  m->events.push_back(std::move(e));
  /* From here on the event is watched whatever its first evaluation gives. */
  return evaluate_now ? first_evaluation(ctx, m, m->events.back(), text) : QTATV_ADDED;
}

/* The hooks' forms. */
int hook_add(AgentContext *ctx, const EventRegistration *reg, uint32_t id, std::string *text) {
  return qtatvae(ctx, reg, id, text);
}
int hook_contains(AgentContext *ctx, uint32_t id) {
  return ctx->event_monitor && find(ctx->event_monitor, id) ? 1 : 0;
}
int hook_holds(AgentContext *ctx, uint32_t id, const EventRegistration *reg) {
  const MonitoredEvent *e = ctx->event_monitor ? find(ctx->event_monitor, id) : nullptr;
  return e && qtaegsame_SameRegistration(&e->registration, reg) ? 1 : 0;
}
void hook_ids(AgentContext *ctx, std::vector<uint32_t> *out) {
  out->clear();
  if (ctx->event_monitor)
    for (const MonitoredEvent &e : ctx->event_monitor->events) out->push_back(e.registration_id);
}

const EventMonitorHooks kHooks = {
    .add = hook_add,
    .remove = qtatvde_DeleteEvent,
    .contains = hook_contains,
    .ids = hook_ids,
    .load = qtatvld_LoadEvent,
    .holds = hook_holds,
    .test = qtatvte_TestEvent,
};

}  // namespace

void qtatvclk_SetClock(uint32_t (*clock)(void)) { g_clock = clock; }

const EventMonitorHooks *qtatvhk_MonitorHooks(void) { return &kHooks; }

int qtatvin_InitEventMonitor(AgentContext *ctx, int reports_first) {
  if (ctx->event_monitor) return 0;
  EventMonitor *m = new (std::nothrow) EventMonitor();
  if (!m) return -1;
  m->reports_first = reports_first;
  g_tables_ctx = ctx;
  if (ctx->subagent) {
    std::vector<unsigned char> buf(2048);
    size_t needed = 0;
    int n = sqtsxlsv_ListServices(ctx->subagent, buf.data(), buf.size(), &needed);
    const ServiceIndex *s = reinterpret_cast<const ServiceIndex *>(buf.data());
    for (int i = 0; i < n; i++)
      if (s[i].name) m->services.emplace_back(s[i].name, s[i].index);
  }
  ctx->event_monitor = m;
  return 0;
}

void qtatvfre_FreeEventMonitor(AgentContext *ctx) {
  EventMonitor *m = ctx->event_monitor;
  if (!m) return;
  for (MonitoredEvent &e : m->events) sqtatedi_DeleteInterp(e.interp);
  /* Those the passes made on this thread, without lanes (a lane deletes its
  ** own when the lanes stop). */
  for (auto &made : t_interps) sqtatedi_DeleteInterp(made.second);
  t_interps.clear();
  delete m;
  ctx->event_monitor = nullptr;
}

int qtatvae(AgentContext *ctx, const EventRegistration *reg, uint32_t id, std::string *text) {
  return add_entry(ctx, reg, id, text, true);
}

int qtatvte_TestEvent(AgentContext *ctx, const EventRegistration *reg, uint32_t id,
                      std::string *text) {
  /* On a lane, with the lane's own handle tables (see on_lane). */
  if (qtaxlnt_OnLane()) static_cast<void>(sqtateut_UseThreadTables(ctx));
  std::optional<LanguageScope> scope;
  MonitoredEvent e{};
  int rc = monitor_entry(ctx, reg, id, &scope, &e, text);
  if (rc != QTATV_ADDED) return rc;
  if (!make_interp(ctx, &e, text)) return QTATV_REFUSED;
  {
    /* Cleared before the interpreter goes: the stop must not cancel a deleted one. */
    LaneCancel cancel(e.interp);
    rc = first_evaluation(ctx, ctx->event_monitor, e, text);
  }
  sqtatedi_DeleteInterp(e.interp);
  return rc;
}

int qtatvld_LoadEvent(AgentContext *ctx, const EventRegistration *reg, uint32_t id,
                      std::string *text) {
  return add_entry(ctx, reg, id, text, false);
}

int qtatvde_DeleteEvent(AgentContext *ctx, uint32_t id) {
  EventMonitor *m = ctx->event_monitor;
  if (!m) return -1;
  for (auto it = m->events.begin(); it != m->events.end(); ++it) {
    if (it->registration_id != id) continue;
    remove_entry(m, it);
    return 0;
  }
  return -1;
}

uint32_t qtatvce(AgentContext *ctx, int budget_ms) {
  EventMonitor *m = ctx->event_monitor;
  uint32_t earliest = 0xFFFFFFFFu;
  if (!m) return earliest;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
  bool time_left = budget_ms > 0;
  const uint32_t now = now_seconds();
  for (auto it = m->events.begin(); it != m->events.end();) {
    /* Without lanes an evaluation's end may take its entry out: the
    ** iterator moves on first. */
    MonitoredEvent &e = *it++;
    if (e.busy) continue;
    if (!time_left) return 0;
    if (e.first_pending) {
      start_loaded(ctx, m, e);
      time_left = std::chrono::steady_clock::now() < deadline;
      continue;
    }
    uint32_t due = e.last_eval + e.interval;
    if (due >= now) {
      if (due < earliest) earliest = due;
      continue;
    }
    if (e.event_name.find("updown") == std::string::npos && !qtatvup_EventDatabaseUp(ctx, &e))
      continue;
    start_due(ctx, e);
    time_left = std::chrono::steady_clock::now() < deadline;
  }
  return earliest;
}

uint32_t qtatvnd_NextDue(AgentContext *ctx) {
  EventMonitor *m = ctx->event_monitor;
  uint32_t next = 0xFFFFFFFFu;
  if (!m) return next;
  const uint32_t now = now_seconds();
  for (const MonitoredEvent &e : m->events) {
    if (e.busy) continue; /* its lane's finish wakes the loop */
    if (e.first_pending) return 0;
    uint32_t due = e.last_eval + e.interval + 1;
    if (due <= now && e.event_name.find("updown") == std::string::npos &&
        !qtatvup_EventDatabaseUp(ctx, &e))
      continue;
    next = std::min(next, due);
  }
  return next;
}

int qtatvup_EventDatabaseUp(AgentContext *ctx, const MonitoredEvent *e) {
  if (e->service_index < 0) return 1;
  DatabaseEntry *db = database_of(ctx, e->service_index);
  if (!db) return 1;
  return db->logged_on && db->state == QTADB_STATE_UP ? 1 : 0;
}

int qtatvro_ReportOccurrence(AgentContext *ctx, uint8_t severity, uint16_t result_count,
                             const char *results, const MonitoredEvent *e) {
  EventOccurrence occ{};
  occ.event_name = const_cast<char *>(e->event_name.c_str());
  occ.registration_id = e->registration_id;
  occ.object = const_cast<char *>(e->object.c_str());
  occ.time = qtaesnow_ReportTime(ctx);
  occ.severity = severity;
  occ.owner.name = const_cast<char *>(e->owner_name.c_str());
  occ.owner.word = e->owner_word;
  occ.message = const_cast<char *>("");
  occ.argc = e->argc;
  occ.args = const_cast<char *>(e->args.c_str());
  occ.result_count = result_count;
  occ.results = const_cast<char *>(results ? results : "");
  ReportQueueResult queued = qtaesqeo_QueueOccurrence(ctx, &occ, e->owner_uid);
  if (queued != QTAES_OK)
    qtaxtrc_Trace(ctx, __func__, 2, "occurrence of event %s for user id %d not queued: %s\n",
                  e->event_name.c_str(), int(e->owner_uid), qtaestx_ResultText(queued));
  /* The communication process sleeps until there is work: this wakes it to deliver. */
  if (ctx->pipe && ctx->pipe->pipe_fd >= 0) sqtaisnv_SendCodeValue(ctx, SQTAI_EVENT_OCC, 0);
  int8_t signed_severity = int8_t(severity);
  if ((signed_severity == 1 || signed_severity == 2) && e->fixit_job)
    qtajqfix_Fixup(ctx, e->fixit_job, e->registration_id, &occ);
  return 0;
}

int qtatvtr_SendEventTrap(AgentContext *ctx, uint8_t severity, const char *results,
                          const MonitoredEvent *e) {
  if (!ctx->subagent) return 0;
  /* P.12.1.1.1.n.0 for the columns n = 2 to 11. */
  static uint32_t oids[kEventTrapBindings][13];
  for (int i = 0; i < kEventTrapBindings; i++) {
    const uint32_t base[] = {1, 3, 6, 1, 4, 1, kEnterpriseNumber, 12, 1, 1, 1, uint32_t(i + 2), 0};
    std::memcpy(oids[i], base, sizeof base);
  }
  ReportTime t = qtaesnow_ReportTime(ctx);
  const char when[8] = {char(t.year >> 8), char(t.year & 0xff), char(t.month),  char(t.day),
                        char(t.hour),      char(t.minute),      char(t.second), 0};
  const char *res = results ? results : "";
  auto str = [](const uint32_t *oid, const char *text, size_t len) {
    return TrapVarbind{oid, 13, 5, 4, int32_t(len), text};
  };
  auto num = [](const uint32_t *oid, int32_t v) { return TrapVarbind{oid, 13, 1, 2, v, nullptr}; };
  TrapVarbind vb[kEventTrapBindings] = {
      str(oids[0], e->event_name.c_str(), e->event_name.size()),
      num(oids[1], int32_t(e->registration_id)),
      str(oids[2], e->object.c_str(), e->object.size()),
      str(oids[3], when, sizeof when),
      num(oids[4], int32_t(int8_t(severity))),
      str(oids[5], e->owner_name.c_str(), e->owner_name.size()),
      num(oids[6], int32_t(e->owner_word)),
      str(oids[7], "", 0),
      str(oids[8], e->args.c_str(), e->args.size()),
      str(oids[9], res, std::strlen(res)),
  };
  sqtsxtrp_SendTrap(ctx->subagent, SQTS_TRAP_EVENT, kEventTrapEnterprise, kEventTrapSpecific,
                    kEventTrapBindings, vb);
  return 0;
}

Tcl_Interp *qtatvip_EventInterp(const MonitoredEvent *e) {
  if (e->interp) return e->interp;
  auto it = t_interps.find(e->serial);
  return it == t_interps.end() ? nullptr : it->second;
}

void qtatvle_LaneEnds(AgentContext *ctx, const std::string &key) {
  static_cast<void>(ctx);
  static_cast<void>(key);
  for (auto &made : t_interps) sqtatedi_DeleteInterp(made.second);
  t_interps.clear();
  sqtatetf_FreeThreadTables();
}
