/*
** Event registrations (see event_registry.h).
*/
#include "event_registry.h"

#include <cstring>
#include <new>
#include <utility>

#include "agent_trace.h"
#include "job_access.h"
#include "queue_agent.h"
#include "script_paths.h"
#include "user_table.h"

namespace {

// Keeps event registrations as fixed-size records in a queue held by the agent context, and hands
// them to a monitor that evaluates them through the hook table set here. The queue has to be
// opened before any other queue call, and a registration's id is the block number of its link in
// that queue. Registering checks the request, stores the record, has the monitor try the event
// under the new id, and then either keeps the record or removes it again. Changes are announced
// through one notice in the context's pipe, and the worker functions and the reconciling pass
// bring the monitor in line with the queue. While the pointer is null, nothing is evaluated here.
const EventMonitorHooks *g_monitor = nullptr;

using Listing = std::vector<std::pair<uint32_t, EventRegistration>>;

// Low byte first whatever the machine's own byte order: 300 (0x012C) is stored as 2C 01.
void put16(unsigned char *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const unsigned char *p) {
  // Each byte is widened before its shift, because an int shifted by 24 would run into the sign
  // bit for a top byte of 128 or more.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/* Writes text into a zero-filled field of width bytes: at most width - 1
** characters, so that the field keeps a terminating NUL. */
void put_text(unsigned char *dst, const char *text, size_t width) {
  // Longer text is cut without notice. No NUL is written here, so the caller has to clear the
  // record first, as qtaegpk_Pack does.
  std::memcpy(dst, text, strnlen(text, width - 1));
}

/* Copies a field of width bytes, always NUL-terminated. */
void get_text(char *dst, const unsigned char *src, size_t width) {
  // Copies the whole field, so dst needs width bytes. If the stored field has no NUL, its last
  // byte is given up for one.
  std::memcpy(dst, src, width);
  dst[width - 1] = 0;
}

const char *or_empty(const char *s) { return s ? s : ""; }

// The name "*" marks a registration that is stored and listed but not handed to the monitor, so
// each path that loads events asks this first.
bool is_wildcard(const EventRegistration &r) { return std::strcmp(r.event_name, "*") == 0; }

/* Every entry of the queue, in order: the links. */
EventRegResult list_links(AgentContext *ctx, std::vector<QueueListItem> *items) {
  QueueHandle *q = ctx->event_queue ? ctx->event_queue->file : nullptr;
  if (!q) return QTAEG_EQUEUE;
  int n = qtaqcnt_Count(ctx, q);
  if (n < 0) return QTAEG_EQUEUE;
  // An empty queue returns early, without asking for a listing. Otherwise the buffer has one slot
  // more than the count, and the number actually filled decides the final size.
  items->assign(size_t(n) + 1, QueueListItem{});
  if (n == 0) {
    items->clear();
    return QTAEG_OK;
  }
  uint32_t filled = 0;
  int rc = qtaqlst_ListEntries(ctx, q, QueueHeadMarker, items->data(), items->size() * sizeof(QueueListItem),
                               &filled);
  // QUEUE_EEMPTY is no failure here: the queue may have been emptied after it was counted, and the
  // result is then an empty list.
  if (rc != 0 && rc != QUEUE_EEMPTY) return QTAEG_EQUEUE;
  items->resize(rc == 0 ? filled : 0);
  return QTAEG_OK;
}

/* Reads the registration at link. Returns QTAEG_OK or QTAEG_EQUEUE. */
EventRegResult read_entry(AgentContext *ctx, QueueLink link, EventRegistration *reg) {
  QueueData d{};
  if (qtaqrec_GetRecord(ctx, ctx->event_queue->file, link, &d, nullptr) != 0) return QTAEG_EQUEUE;
  // qtaegunp_Unpack copies every field into reg, so the queue's data can be freed straight
  // afterwards, whether unpacking succeeded or not.
  EventRegResult rc = qtaegunp_Unpack(d.data, d.length, reg);
  qtaqfre_FreeData(ctx, ctx->event_queue->file, &d);
  return rc;
}

/* Every readable registration with its id. */
EventRegResult list_all(AgentContext *ctx, Listing *out, bool keep_unreadable) {
  std::vector<QueueListItem> items;
  EventRegResult rc = list_links(ctx, &items);
  if (rc != QTAEG_OK) return rc;
  out->clear();
  for (const QueueListItem &it : items) {
    EventRegistration r{};
    // An entry that can't be read either fails the whole listing or, with keep_unreadable, becomes
    // a blank row with id 0. Callers that keep such rows must not take 0 for a real id.
    if (read_entry(ctx, it.link, &r) == QTAEG_OK) out->emplace_back(it.link.block, r);
    else if (keep_unreadable) out->emplace_back(0, EventRegistration{});
    else return QTAEG_EQUEUE;
  }
  return QTAEG_OK;
}

/* The link of the entry with block number id, or a null link. */
QueueLink find_link(AgentContext *ctx, uint32_t id) {
  std::vector<QueueListItem> items;
  // A failed listing looks the same to the caller as an unknown id: both give the null link, which
  // callers recognise by block 0.
  if (list_links(ctx, &items) != QTAEG_OK) return QueueNullLink;
  for (const QueueListItem &it : items)
    if (it.link.block == id) return it.link;
  return QueueNullLink;
}

EventRegResult open_queue(AgentContext *ctx, const char *func) {
  QueueFileName name;
  if (qtaqagn_AgentQueueName(ctx, "ereg", &name) != 0) return QTAEG_ENAME;
  std::string path;
  if (qtaqfnm_BuildPath(name, &path) != QueueResult::Ok) return QTAEG_ENAME;
  qtaxtrc_Trace(ctx, func, 4, "checking for event reg file %s\n", path.c_str());
  // A second call succeeds without touching the open queue, though its name and path have been
  // worked out and traced again by then.
  if (ctx->event_queue) return QTAEG_OK;
  QueueCreateRecord rec{};
  rec.file_backed = 1;
  rec.name = name;
  rec.max_data = QTAEG_RECORD_SIZE;
  rec.max_entries = 100;
  QueueStatus code = QueueResult::Ok;
  QueueHandle *h = qtaqtc_TestAndCreate(ctx, &rec, &code);
  if (!h) return QTAEG_EQUEUE;
  ctx->event_queue = new (std::nothrow) EventRegistrationQueue{h};
  if (!ctx->event_queue) {
    // Nothing owns the handle yet when the allocation fails, so it has to be closed here.
    qtaqcls_CloseQueue(ctx, h, nullptr, 0, nullptr);
    return QTAEG_EQUEUE;
  }
  return QTAEG_OK;
}

/*
** Loads one registration into the monitor: evaluated at once for a
** registration's check, else to be evaluated by the monitor's next pass.
** Returns the monitor's result (1 added, 2 refused, 3 no script), or 0
** without a monitor.
*/
int load(AgentContext *ctx, const char *func, uint32_t id, const EventRegistration &r,
         std::string *text, bool check = false) {
  qtaxtrc_Trace(ctx, func, 4, "loading event %s for %s on %s\n", r.event_name, r.owner_name, r.object);
  if (!g_monitor) return 0;
  // A check goes to the add hook, whose answer is wanted at once. Other loads prefer the load hook
  // and fall back to add when the monitor has none.
  auto op = check || !g_monitor->load ? g_monitor->add : g_monitor->load;
  return op ? op(ctx, &r, id, text) : 0;
}

/*
** Whether the monitor needs registration r loaded under id: not when it holds
** the id for r already. An entry of the id loaded from another registration
** (the id's block was freed and taken again before the monitor heard of it)
** is removed here, so that r takes its place. Returns true when r is to be
** loaded.
*/
bool needs_load(AgentContext *ctx, const char *func, uint32_t id, const EventRegistration &r) {
  // Callers must already have made sure that g_monitor and its contains hook are set.
  if (!g_monitor->contains(ctx, id)) return true;
  // Without a holds hook the id alone decides, and an entry already held under it is left as it
  // is.
  if (!g_monitor->holds || g_monitor->holds(ctx, id, &r)) return false;
  qtaxtrc_Trace(ctx, func, 4, "event %u was loaded from an earlier registration; replacing it\n",
                unsigned(id));
  // If the old entry can't be removed the answer is false, so that r is not loaded beside it under
  // the same id.
  return g_monitor->remove(ctx, id) == 0;
}

/* Removes the entry at link. Returns the queue's code. */
int drop(AgentContext *ctx, QueueLink link) {
  QueueData d{};
  int rc = qtaqdeq_Dequeue(ctx, ctx->event_queue->file, link, &d, nullptr);
  if (rc == 0) {
    // The side file is found through d, so it has to go before d is freed. A failure is only
    // traced, since the entry itself has already left the queue.
    if (!qtaqdsf_DropSideFile(ctx->event_queue->file, &d).ok())
      qtaxtrc_Trace(ctx, __func__, 2, "cannot delete the side file of a removed registration\n");
    qtaqfre_FreeData(ctx, ctx->event_queue->file, &d);
  }
  return rc;
}

/*
** The registries' result of a test evaluation that did not add the event
** (the monitor's add result): refused is QTAEG_ENAME and no script
** QTAEG_ENOMEM, the numbers consoles know for them; no monitor, or any
** other answer, QTAEG_EMONITOR.
*/
EventRegResult from_test(int added) {
  switch (added) {
    case 2: return QTAEG_ENAME;
    case 3: return QTAEG_ENOMEM;
    default: return QTAEG_EMONITOR;
  }
}

/* Whether the entry at link is still there and still reg. */
bool still_stored(AgentContext *ctx, QueueLink link, const EventRegistration &reg) {
  // The entry is looked up again by block number and then compared by content, because a freed
  // block can be reused. If id 7 was cancelled and taken by a registration for another object, the
  // block is found but the contents differ, and the answer is false.
  QueueLink now = find_link(ctx, link.block);
  EventRegistration r{};
  return now.block != 0 && read_entry(ctx, now, &r) == QTAEG_OK &&
         qtaegsame_SameRegistration(&r, &reg);
}

/* The refusal's text when no monitor evaluates events here. */
const char kNotEvaluatedHere[] = "events are not evaluated by this process";

// Leaves the id and a flag in the context's pipe to tell of an added or cancelled registration.
// There is one slot, so a later notice replaces the id of an earlier one. Without a pipe nothing
// is done.
void raise_notice(AgentContext *ctx, uint32_t id) {
  if (!ctx->pipe) return;
  ctx->pipe->notify_id = int32_t(id);
  ctx->pipe->notify_flag = 1;
}

}  // namespace

// Only the pointer is kept, so the table must outlive its use here. Null switches the monitor off.
void qtaegsmh_SetMonitorHooks(const EventMonitorHooks *hooks) { g_monitor = hooks; }

// Compares the packed forms rather than the structs, so that padding and leftover bytes behind a
// text's NUL don't count as differences.
bool qtaegsame_SameRegistration(const EventRegistration *a, const EventRegistration *b) {
  unsigned char pa[QTAEG_RECORD_SIZE], pb[QTAEG_RECORD_SIZE];
  qtaegpk_Pack(a, pa);
  qtaegpk_Pack(b, pb);
  return std::memcmp(pa, pb, sizeof pa) == 0;
}

// The cases are generated from QTAEG_RESULT_LIST, so a code added to that list gets its text here
// too. The parameter is an int, and a number outside the list gets the general text.
const char *qtaegrtx_ResultText(int result) {
  switch (result) { QTAEG_RESULT_LIST(ZUL_RESULT_TEXT_CASE) }
  return "unknown event registration result";
}

// The offsets are the stored format and must match those in qtaegunp_Unpack; changing one would
// misread records already in the queue file. Fields follow each other without gaps: argc takes 2
// bytes at 160, so args starts at 162, and the last number ends at 292.
void qtaegpk_Pack(const EventRegistration *r, unsigned char out[QTAEG_RECORD_SIZE]) {
  // Clearing first supplies the terminating NULs that put_text leaves out, and gives equal
  // registrations equal bytes, which qtaegsame_SameRegistration depends on.
  std::memset(out, 0, QTAEG_RECORD_SIZE);
  put_text(out, r->event_name, QTAEG_NAME_FIELD);
  put_text(out + 80, r->object, QTAEG_NAME_FIELD);
  put16(out + 160, r->argc);
  put_text(out + 162, r->args, QTAEG_NAME_FIELD);
  put_text(out + 242, r->owner_name, QTAEG_OWNER_FIELD);
  put32(out + 272, r->fixit_job);
  put32(out + 276, r->flags);
  put32(out + 280, r->owner_word);
  put32(out + 284, r->interval);
  put32(out + 288, r->owner_uid);
}

EventRegResult qtaegunp_Unpack(const unsigned char *d, size_t length, EventRegistration *r) {
  // A null or short record is refused before r is touched. A longer one is accepted and its extra
  // bytes are ignored.
  if (!d || length < QTAEG_RECORD_SIZE) return QTAEG_EQUEUE;
  get_text(r->event_name, d, QTAEG_NAME_FIELD);
  get_text(r->object, d + 80, QTAEG_NAME_FIELD);
  r->argc = get16(d + 160);
  get_text(r->args, d + 162, QTAEG_NAME_FIELD);
  get_text(r->owner_name, d + 242, QTAEG_OWNER_FIELD);
  r->fixit_job = get32(d + 272);
  r->flags = get32(d + 276);
  r->owner_word = get32(d + 280);
  r->interval = get32(d + 284);
  r->owner_uid = get32(d + 288);
  return QTAEG_OK;
}

EventRegResult qtaegsto_StoreRegistration(AgentContext *ctx, const EventRegistration *reg,
                                          QueueLink *link) {
  if (!ctx->event_queue || !ctx->event_queue->file) return QTAEG_EQUEUE;
  unsigned char rec[QTAEG_RECORD_SIZE];
  qtaegpk_Pack(reg, rec);
  QueueData d{};
  d.kind = QUEUE_KIND_INLINE;
  d.length = QTAEG_RECORD_SIZE;
  d.data = rec;
  // Entries go in at the tail, so listings show them in the order they were registered. The link
  // filled in here carries the block number that becomes the id.
  if (qtaqins_Enqueue(ctx, ctx->event_queue->file, &d, 0, QueueTailMarker, link) != 0)
    return QTAEG_EQUEUE;
  return QTAEG_OK;
}

// Opens the queue without loading anything into the monitor, which is what sets it apart from
// qtaegini_InitEQ.
EventRegResult qtaegcin_CommInitEQ(AgentContext *ctx) {
  return open_queue(ctx, "qtaegcin_CommInitEQ");
}

EventRegResult qtaegini_InitEQ(AgentContext *ctx) {
  static const char kFunc[] = "qtaegini_InitEQ";
  EventRegResult rc = open_queue(ctx, kFunc);
  if (rc != QTAEG_OK) return rc;
  Listing all;
  // The strict listing is used, so a single unreadable entry makes the start fail and the queue is
  // closed again.
  rc = list_all(ctx, &all, false);
  if (rc != QTAEG_OK) {
    /* The listing's failure is the one to tell; a close that fails too adds nothing. */
    static_cast<void>(qtaegcls_CloseEQ(ctx));
    return rc;
  }
  qtaxtrc_Trace(ctx, kFunc, 4, "%d events found\n", int(all.size()));
  for (const auto &e : all) {
    if (is_wildcard(e.second)) continue;
    /* An event that fails to load is simply not monitored. */
    std::string text;
    load(ctx, kFunc, e.first, e.second, &text);
  }
  return QTAEG_OK;
}

EventRegResult qtaegcls_CloseEQ(AgentContext *ctx) {
  qtaxtrc_Trace(ctx, "qtaegcls_CloseEQ", 4, "closing event reg queue");
  if (!ctx->event_queue) return QTAEG_OK;
  int rc = ctx->event_queue->file ? qtaqcls_CloseQueue(ctx, ctx->event_queue->file, nullptr, 0, nullptr) : 0;
  // When closing fails, the context keeps its queue, so the close can be tried again. Closing a
  // queue that isn't open succeeds.
  if (rc != 0) return QTAEG_EQUEUE;
  delete ctx->event_queue;
  ctx->event_queue = nullptr;
  return QTAEG_OK;
}

// Takes only an id and reads the registration afresh from the queue, so what gets loaded is what
// is stored now.
EventRegResult qtaegwae_WorkAddEvent(AgentContext *ctx, uint32_t id) {
  static const char kFunc[] = "qtaegwae_WorkAddEvent";
  EventRegistration r{};
  QueueLink link = find_link(ctx, id);
  if (link.block == 0 || read_entry(ctx, link, &r) != QTAEG_OK) {
    qtaxtrc_Trace(ctx, kFunc, 2, "Queue error loading event %d\n", int(id));
    return QTAEG_EQUEUE;
  }
  if (is_wildcard(r)) return QTAEG_OK;
  /* The start-up load or the reconciling pass may have taken it already. */
  if (g_monitor && g_monitor->contains && !needs_load(ctx, kFunc, id, r)) return QTAEG_OK;
  std::string text;
  // Only 1 counts as success; a refusal, a missing script and a missing monitor all become
  // QTAEG_EMONITOR.
  return load(ctx, kFunc, id, r, &text) == 1 ? QTAEG_OK : QTAEG_EMONITOR;
}

// Removes the event from the monitor only; the stored registration stays in the queue.
EventRegResult qtaegwde_WorkDeleteEvent(AgentContext *ctx, uint32_t id) {
  if (!g_monitor || !g_monitor->remove) return QTAEG_EMONITOR;
  return g_monitor->remove(ctx, id) == 0 ? QTAEG_OK : QTAEG_EMONITOR;
}

// Makes the monitor match the queue and returns the number of changes, or -1 when the queue can't
// be listed. With 3 and 5 registered and 5 and 9 held, 9 is removed and 3 is loaded, which gives
// 2, provided 5 still belongs to the same registration.
int qtaegrcn_Reconcile(AgentContext *ctx) {
  static const char kFunc[] = "qtaegrcn_Reconcile";
  if (!g_monitor || !g_monitor->ids || !g_monitor->contains) return 0;
  Listing all;
  // Unreadable entries are kept as rows with id 0, so that one bad record doesn't stop the whole
  // pass.
  if (list_all(ctx, &all, true) != QTAEG_OK) return -1;
  int changes = 0;
  std::vector<uint32_t> held;
  // The ids are gathered into a separate list first, because the loop below removes entries from
  // the monitor as it goes.
  g_monitor->ids(ctx, &held);
  for (uint32_t id : held) {
    bool stored = false;
    // A wildcard doesn't count as stored, so an event held under a wildcard's id is removed as
    // well.
    for (const auto &e : all) stored = stored || (e.first == id && !is_wildcard(e.second));
    if (!stored && g_monitor->remove(ctx, id) == 0) {
      qtaxtrc_Trace(ctx, kFunc, 4, "event %u is no longer registered\n", unsigned(id));
      changes++;
    }
  }
  for (const auto &e : all) {
    // Skips the blank rows of unreadable entries and the wildcards. When needs_load throws out an
    // outdated entry, the replacement counts as one change, made when the new load succeeds.
    if (e.first == 0 || is_wildcard(e.second) || !needs_load(ctx, kFunc, e.first, e.second))
      continue;
    std::string text;
    if (load(ctx, kFunc, e.first, e.second, &text) == 1) changes++;
  }
  return changes;
}

EventRegResult qtaegcpy_CopyEvt(AgentContext *ctx, EventRegistration *out,
                                const RegistrationRequest *req, uint32_t interval) {
  const char *name = or_empty(req->event_name), *owner = or_empty(req->owner.name);
  if (!*name || !*owner) return QTAEG_EEMPTY;
  // A text must be shorter than its field to leave room for the NUL. The strcpy calls below rely
  // on this check, so it has to stay ahead of them.
  if (std::strlen(name) >= QTAEG_NAME_FIELD || std::strlen(or_empty(req->args)) >= QTAEG_NAME_FIELD ||
      std::strlen(or_empty(req->object)) >= QTAEG_NAME_FIELD || std::strlen(owner) >= QTAEG_OWNER_FIELD)
    return QTAEG_ETOOLONG;
  /* The name becomes a script path under events/: only plain names. */
  if (std::strcmp(name, "*") != 0 && !qtaxpnm_PlainName(name)) return QTAEG_EBADNAME;
  std::memset(out, 0, sizeof *out);
  std::strcpy(out->event_name, name);
  std::strcpy(out->object, or_empty(req->object));
  std::strcpy(out->args, or_empty(req->args));
  std::strcpy(out->owner_name, owner);
  out->argc = req->argc;
  out->owner_word = req->owner.word;
  out->interval = interval;
  out->fixit_job = req->fixit_job;
  out->flags = req->flags;
  uint32_t uid = 0;
  // User id 0 is refused just like an unknown owner. By this point out is already filled, so
  // callers must go by the result and not by its contents.
  if (qtaeuuid_GetUserId(ctx, owner, &uid) != 0 || uid == 0) return QTAEG_ENOOWNER;
  out->owner_uid = uid;
  return QTAEG_OK;
}

EventRegResult qtaegrgb_BeginRegistration(AgentContext *ctx, const RegistrationRequest *req,
                                          uint32_t interval, EventRegistration *reg,
                                          QueueLink *link) {
  // Traces under the name of the one-call registration, as qtaegrge_EndRegistration does, so that
  // both ways of registering read alike in the trace.
  static const char kFunc[] = "qtaegrg_RegisterEvent";
  const char *name = or_empty(req->event_name);
  qtaxtrc_Trace(ctx, kFunc, 4, "registering event %s for %s on %s\n", name, or_empty(req->owner.name),
                or_empty(req->object));
  bool wildcard = std::strcmp(name, "*") == 0;
  // A wildcard is not evaluated, so the smallest interval doesn't apply to it.
  if (!wildcard && interval < QTAEG_MIN_INTERVAL) return QTAEG_EINTERVAL;
  Listing all;
  EventRegResult rc = list_all(ctx, &all, false);
  if (rc != QTAEG_OK) return rc;
  for (const auto &e : all) {
    const EventRegistration &r = e.second;
    // The request is compared before qtaegcpy_CopyEvt has checked it. That does no harm: a text
    // too long for its field can't equal a stored one, and is refused further down.
    bool same = std::strcmp(r.event_name, name) == 0 && std::strcmp(r.object, or_empty(req->object)) == 0 &&
                std::strcmp(r.args, or_empty(req->args)) == 0;
    if (same && std::strcmp(r.owner_name, or_empty(req->owner.name)) == 0) {
      qtaxtrc_Trace(ctx, kFunc, 4, "duplicates existing registration\n");
      return QTAEG_EDUP;
    }
    // The owner doesn't matter here. If event, object, arguments and interval match a registration
    // with fixit job 12, a request with job 15 is refused, while another owner's request with job
    // 12 passes.
    if (same && r.interval == interval && r.fixit_job != 0 && r.fixit_job != req->fixit_job) {
      qtaxtrc_Trace(ctx, kFunc, 4, "duplicates existing fixit job\n");
      return QTAEG_EFIXITDUP;
    }
  }
  // Job 0 means that no fixit job is wanted; any other number must be in the current job list.
  if (req->fixit_job) {
    uint32_t count = 0;
    std::vector<uint32_t> jobs;
    if (qtaxjls_ListJobs(ctx, &count, &jobs) != 0) return QTAEG_ENOMEM;
    bool found = false;
    for (uint32_t j : jobs) found = found || j == req->fixit_job;
    if (!found) return QTAEG_ENOFIXIT;
  }
  *reg = EventRegistration{};
  rc = qtaegcpy_CopyEvt(ctx, reg, req, interval);
  if (rc != QTAEG_OK) return rc;
  // From here on the entry is in the queue although it hasn't been tested. The caller must finish
  // with qtaegrge_EndRegistration or remove the entry itself.
  return qtaegsto_StoreRegistration(ctx, reg, link);
}

int qtaegrgt_TestRegistration(AgentContext *ctx, const EventRegistration *reg, uint32_t id,
                              std::string *text) {
  qtaxtrc_Trace(ctx, "qtaegrgt_TestRegistration", 4, "testing event %s for %s on %s\n",
                reg->event_name, reg->owner_name, reg->object);
  // The middle step between beginning and ending a registration; its result is what
  // qtaegrge_EndRegistration expects as added. Without a test hook the answer is 0, and a text the
  // caller has already set is kept.
  if (g_monitor && g_monitor->test) return g_monitor->test(ctx, reg, id, text);
  if (text->empty()) text->assign(kNotEvaluatedHere);
  return 0;
}

EventRegResult qtaegrge_EndRegistration(AgentContext *ctx, const EventRegistration *reg,
                                        QueueLink link, int added, uint32_t *id) {
  static const char kFunc[] = "qtaegrg_RegisterEvent";
  *id = 0;
  /* The owner may have cancelled it meanwhile, and the id been taken again. */
  const bool stored = still_stored(ctx, link, *reg);
  // After a failed test the entry is removed only if it is still this registration; otherwise the
  // block may hold someone else's by now.
  if (added != 1) {
    if (stored) drop(ctx, link);
    return from_test(added);
  }
  if (!stored) {
    qtaxtrc_Trace(ctx, kFunc, 4, "regid=%d was cancelled during its test\n", int(link.block));
    return QTAEG_EQUEUE;
  }
  *id = link.block;
  // The id is handed out and announced only once the test has passed and the entry is known to be
  // still in place.
  raise_notice(ctx, link.block);
  qtaxtrc_Trace(ctx, kFunc, 4, "succeeded, regid=%d\n", int(link.block));
  return QTAEG_OK;
}

bool qtaegwc_IsWildcard(const EventRegistration *reg) { return is_wildcard(*reg); }

EventRegResult qtaegrg_RegisterEvent(AgentContext *ctx, const RegistrationRequest *req,
                                     uint32_t interval, uint32_t *id, std::string *text) {
  static const char kFunc[] = "qtaegrg_RegisterEvent";
  *id = 0;
  EventRegistration reg{};
  QueueLink link{};
  // The entry is stored before the test because its block number is the id under which the monitor
  // tries the event.
  EventRegResult rc = qtaegrgb_BeginRegistration(ctx, req, interval, &reg, &link);
  if (rc != QTAEG_OK) return rc;
  if (!is_wildcard(reg)) {
    /* A test evaluation in this process's monitor, which never keeps the entry. */
    int added = load(ctx, kFunc, link.block, reg, text, true);
    // The whole "or" is the condition of the ?: operator. The event is taken out of the monitor if
    // it was added, and also if the test failed but left an entry behind; with nothing to take
    // out, removed is 0.
    int removed = added == 1 || (g_monitor && g_monitor->contains && g_monitor->contains(ctx, link.block))
                      ? g_monitor->remove(ctx, link.block)
                      : 0;
    if (added != 1) {
      drop(ctx, link);
      if (added == 0 && text->empty()) text->assign(kNotEvaluatedHere);
      return from_test(added);
    }
    // The event passed, but the monitor couldn't let go of its test entry, so the registration is
    // withdrawn and no id is returned.
    if (removed != 0) {
      drop(ctx, link);
      return QTAEG_EMONITOR;
    }
  }
  *id = link.block;
  // Wildcards skip the test but are announced like other registrations.
  raise_notice(ctx, link.block);
  qtaxtrc_Trace(ctx, kFunc, 4, "succeeded, regid=%d\n", int(link.block));
  return QTAEG_OK;
}

EventRegResult qtaegmrg_ModifyRegistration(AgentContext *, uint32_t, uint32_t) { return QTAEG_OK; }

EventRegResult qtaegcrg_CancelRegistration(AgentContext *ctx, uint32_t id, const char *owner) {
  static const char kFunc[] = "qtaegcrg_CancelRegistration";
  qtaxtrc_Trace(ctx, kFunc, 4, "cancelling regid %d\n", int(id));
  QueueLink link = find_link(ctx, id);
  if (link.block == 0) return QTAEG_EQUEUE;
  // A null owner skips the ownership check, so the caller may then cancel any registration.
  if (owner) {
    EventRegistration r{};
    /* Another owner's registration is answered as an unknown id. */
    if (read_entry(ctx, link, &r) != QTAEG_OK || std::strcmp(r.owner_name, owner) != 0)
      return QTAEG_EQUEUE;
  }
  if (drop(ctx, link) != 0) return QTAEG_EQUEUE;
  // The monitor isn't touched here. The notice follows the removal, so whoever acts on it finds
  // the entry already gone from the queue.
  raise_notice(ctx, id);
  qtaxtrc_Trace(ctx, kFunc, 4, "succeeded");
  return QTAEG_OK;
}

EventRegResult qtaegsho_ShowEventReg(AgentContext *ctx, Listing *rows) {
  static const char kFunc[] = "qtaegsho_ShowEventReg";
  qtaxtrc_Trace(ctx, kFunc, 4, "show events\n");
  // Wildcards are listed too, and unreadable entries show up as blank rows with id 0, so the count
  // in the trace includes both.
  EventRegResult rc = list_all(ctx, rows, true);
  if (rc != QTAEG_OK) return rc;
  qtaxtrc_Trace(ctx, kFunc, 4, "succeeded, %d events found\n", int(rows->size()));
  return QTAEG_OK;
}
