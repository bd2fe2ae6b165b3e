/*
** Outgoing report queues: the per-user vector, the stored forms of job
** statuses and event occurrences, queueing, delivery with back-off, and
** trimming.
*/
#include "report_queues.h"

#include "ksdt.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "agent_trace.h"
#include "conn_cache.h"
#include "flat_record.h"
#include "queue_agent.h"
#include "rpc_stubs.h"
#include "user_table.h"
#include "wlnt.h"
#include "queue_faults.h"
#include "report_courier.h"
#include "zul_assert.h"

namespace {

/* Error codes recorded under facility 30 when a user's queue cannot be opened. */
constexpr int kErrOccurrenceQueue = 305;
constexpr int kErrStatusQueue = 306;

/* Fixed parts of the stored records. */
constexpr size_t kStatusFixed = 28;
constexpr size_t kOccurrenceFixed = 24;

/* The name an output file has in the stored record until its sequence id is known. */
const char *const kJoutPlaceholder = QTAES_JOUT_PLACEHOLDER;

/* ---- The agent's own delivery: the connection cache and the client stubs ---- */

/* A connection to a console: 0, or QTAES_ENOCONN whatever the cache's
** failure (which the cache traces under its own name). */
int agent_connect(AgentContext *ctx, const char *address, void **conn) {
  NsConnection *c = nullptr;
  if (!ctx->connection_cache || !address || !*address) return QTAES_ENOCONN;
  if (qtacgcon_GetConnection(ctx->connection_cache, "GNS", address, 0, &c) != QTAC_OK || !c)
    return QTAES_ENOCONN;
  *conn = c;
  return 0;
}

/* While it lives, a console's answer is awaited no longer than the
** connection cache's call_wait_cs (when set), for each wait and in all. */
class BoundedAnswer {
 public:
  explicit BoundedAnswer(AgentContext *ctx) : rpc_(ctx->rpc) {
    uint32_t cs = ctx->connection_cache ? ctx->connection_cache->call_wait_cs : 0;
    if (!rpc_ || !cs) return;
    saved_ = *rpc_;
    rpc_->rcvtmo = std::min(rpc_->rcvtmo, cs);
    rpc_->msgtmo = std::min(rpc_->msgtmo, cs);
    bounded_ = true;
  }
  ~BoundedAnswer() {
    if (!bounded_) return;
    rpc_->rcvtmo = saved_.rcvtmo;
    rpc_->msgtmo = saved_.msgtmo;
  }
  BoundedAnswer(const BoundedAnswer &) = delete;
  BoundedAnswer &operator=(const BoundedAnswer &) = delete;

 private:
  RpcContext *rpc_;
  RpcContext saved_{};
  bool bounded_ = false;
};

int agent_send_occurrence(AgentContext *ctx, void *conn, const char *host, EventOccurrence *occ) {
  ConnectionBinding bind{"GNS", static_cast<NsConnection *>(conn), 1, 0, 0};
  BoundedAnswer bound(ctx);
  return qtarcre_ReportEvent(ctx->rpc, &bind, host, occ);
}

int agent_send_status(AgentContext *ctx, void *conn, JobStatus *status, uint32_t output_limit) {
  ConnectionBinding bind{"GNS", static_cast<NsConnection *>(conn), 1, 0, 0};
  BoundedAnswer bound(ctx);
  return qtarcsj_SendJobStatus(ctx->rpc, &bind, status, output_limit);
}

/* A connection the cache cannot take back stays out of use: it is traced
** there and nothing is left to do here. */
void agent_release(AgentContext *ctx, void *conn, int failed) {
  NsConnection *c = static_cast<NsConnection *>(conn);
  if (failed) static_cast<void>(qtacicon_InvalidateConnection(ctx->connection_cache, c));
  else static_cast<void>(qtacrcon_ReleaseConnection(ctx->connection_cache, c));
}

const ReportDelivery kAgentDelivery = {
    .connect = agent_connect,
    .send_occurrence = agent_send_occurrence,
    .send_status = agent_send_status,
    .release = agent_release,
};

const ReportDelivery *g_delivery = &kAgentDelivery;

OutgoingQueues *queues_of(AgentContext *ctx) { return ctx->outgoing; }

size_t text_len(const char *s) { return s ? std::strlen(s) : 0; }

/* A new copy of a read text; an empty text becomes NULL. Returns false when memory is short. */
bool dup_text(const std::string &s, char **out) {
  *out = nullptr;
  if (s.empty()) return true;
  *out = qtaqfia_AllocFails() ? nullptr : strdup(s.c_str());
  return *out != nullptr;
}

void put_time(FlatWriter &w, const ReportTime &t) {
  w.u16(t.year);
  w.u8(t.month);
  w.u8(t.day);
  w.u8(t.hour);
  w.u8(t.minute);
  w.u8(t.second);
  w.u8(0);
}

void get_time(FlatReader &r, ReportTime *t) {
  t->year = r.u16();
  t->month = r.u8();
  t->day = r.u8();
  t->hour = r.u8();
  t->minute = r.u8();
  t->second = r.u8();
  r.u8();
}

/* The stored form of a job status, with output_path in place of the status's own. */
std::vector<unsigned char> flatten_status(const JobStatus *s, uint32_t output_limit,
                                          const char *output_path) {
  FlatWriter w;
  w.u32(s->job_word);
  w.u32(s->status);
  put_time(w, s->time);
  w.u32(s->owner.word);
  w.u16(s->argc);
  w.u16(s->result_count);
  w.u32(output_limit);
  w.cstr(s->object);
  w.cstr(s->agent_host);
  w.cstr(s->error_text);
  w.cstr(s->args);
  w.cstr(s->result_text);
  w.cstr(output_path);
  /* The data length counts the owner name too (not stored): bytes of no meaning. */
  size_t length = 32 + text_len(s->object) + 1 + text_len(s->agent_host) + 1 +
                  text_len(s->error_text) + 1 + text_len(s->args) + 1 +
                  text_len(s->result_text) + 1 + text_len(output_path) + 1 +
                  text_len(s->owner.name) + 1;
  w.zeros(length - w.size());
  return std::move(w.bytes());
}

std::vector<unsigned char> flatten_occurrence(const EventOccurrence *o) {
  FlatWriter w;
  w.u32(0);
  put_time(w, o->time);
  w.u8(o->severity);
  w.zeros(3);
  w.u32(o->owner.word);
  w.u16(o->argc);
  w.u16(o->result_count);
  w.cstr(o->event_name);
  w.cstr(o->object);
  w.cstr(o->message);
  w.cstr(o->args);
  w.cstr(o->results);
  w.zeros(4); /* the data length is four bytes more than the content */
  return std::move(w.bytes());
}

QueueData data_of(std::vector<unsigned char> &bytes) {
  QueueData d{};
  d.kind = QUEUE_KIND_INLINE;
  d.length = static_cast<uint32_t>(bytes.size());
  d.data = bytes.data();
  return d;
}

/* The record of stored data: the data itself, or its side file's content. */
ReportQueueResult record_of(QueueHandle *h, const QueueData *d, QueueData *side, const unsigned char **p,
              size_t *len) {
  if (d->kind == QUEUE_KIND_INLINE) {
    *p = d->data;
    *len = d->length;
    return QTAES_OK;
  }
  if (d->kind != QUEUE_KIND_SIDEFILE) return QTAES_EKIND;
  if (qtaqrsf_ReadSideFile(h, d, side) != 0) return QTAES_ELOST;
  *p = side->data;
  *len = side->length;
  return QTAES_OK;
}

/* The agent directory: where the user's queue files lie. */
std::string queue_directory(QueueHandle *h) {
  const std::string &path = qtaqpth_Path(h);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

/* Whether path is a job output file of the agent directory ("jout..." in it). */
bool is_jout(QueueHandle *h, const char *path) {
  if (!path) return false;
  std::string dir = queue_directory(h) + "/";
  std::string p(path);
  return p.size() > dir.size() + 4 && p.compare(0, dir.size(), dir) == 0 &&
         p.compare(dir.size(), 4, "jout") == 0 && p.find('/', dir.size()) == std::string::npos;
}

/*
** The place of a stored job output file in the agent directory as it is
** now. The record keeps the file's whole path, written while the home had
** the place it had then; a home moved, restored from a copy or reached by
** another link keeps its output files beside its queues under the same
** names. So a path whose leaf is a "jout" name and whose directory has the
** agent directory's own name is taken as that leaf in the agent directory
** now. Any other path is left as stored (is_jout never lets it be removed).
** Returns false only when memory for the new path runs out (*path unchanged).
*/
bool output_here(QueueHandle *h, char **path) {
  if (!*path) return true;
  const std::string stored(*path);
  const std::string dir = queue_directory(h);
  size_t slash = stored.rfind('/');
  if (slash == std::string::npos || stored.compare(slash + 1, 4, "jout") != 0) return true;
  const std::string parent = stored.substr(0, slash);
  auto leaf_of = [](const std::string &d) {
    size_t s = d.rfind('/');
    return s == std::string::npos ? d : d.substr(s + 1);
  };
  if (parent == dir || leaf_of(parent) != leaf_of(dir)) return true;
  char *now = strdup((dir + stored.substr(slash)).c_str());
  if (!now) return false;
  std::free(*path);
  *path = now;
  return true;
}

/* Removes a dequeued entry's side file. Returns 0 or 3. */
ReportQueueResult drop_side_file(QueueHandle *h, const QueueData *d) {
  if (d->kind != QUEUE_KIND_SIDEFILE) return QTAES_OK;
  return qtaqdsf_DropSideFile(h, d).ok() ? QTAES_OK : QTAES_ELOST;
}

/* Opens one of a user's queues. */
ReportQueueResult open_user_queue(AgentContext *ctx, const char *fmt, uint32_t user_id,
                                  QueueHandle **out) {
  static const char kFn[] = "open_user_queue";
  *out = nullptr;
  char name[32];
  std::snprintf(name, sizeof name, fmt, static_cast<unsigned>(user_id));
  QueueCreateRecord rec;
  rec.file_backed = 1;
  int rc = qtaqagn_AgentQueueName(ctx, name, &rec.name);
  if (rc != 0) return qtaesfq_FromQueue(ctx, kFn, rc);
  rec.max_data = QTAES_MAX_DATA;
  rec.max_entries = QTAES_MAX_ENTRIES;
  rec.plain = 0;
  QueueStatus code = QueueResult::Ok;
  *out = qtaqtc_TestAndCreate(ctx, &rec, &code);
  if (*out) return QTAES_OK;
  return code ? qtaesfq_FromQueue(ctx, kFn, code) : QTAES_ENOMEM;
}

/* Opens both queues of an entry; records 305 or 306 on failure. */
ReportQueueResult open_entry(AgentContext *ctx, OutgoingQueueEntry *e) {
  char id[16];
  std::snprintf(id, sizeof id, "%u", static_cast<unsigned>(e->user_id));
  if (qtaeqini_InitializeQueue(ctx, e->user_id, &e->occurrences) != 0) {
    qtaxerr_Record(ctx, kErrOccurrenceQueue, id);
    return QTAES_ENOMEM;
  }
  if (qtajtini_InitializeQueue(ctx, e->user_id, &e->statuses) != 0) {
    qtaxerr_Record(ctx, kErrStatusQueue, id);
    return QTAES_ENOMEM;
  }
  return QTAES_OK;
}

/* Renames from to to unless to exists. Returns 0 or -1. */
int move_no_replace(const char *from, const char *to) {
  if (qtaqfiw_WriteFails()) return -1;
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  /* A file system without the flag: a new link fails when to exists. */
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

/*
** The "jout" name of the output file of the status entry seq in directory
** dir: "jout%lx", or with "_<user id>" when that name is taken (two users'
** queues can give the same sequence id: never replace another's file).
*/
std::string output_target(const std::string &dir, uint32_t seq, uint32_t user_id) {
  char name[32];
  std::snprintf(name, sizeof name, "jout%lx", static_cast<unsigned long>(seq));
  std::string target = dir + "/" + name;
  if (access(target.c_str(), F_OK) == 0) {
    std::snprintf(name, sizeof name, "jout%lx_%u", static_cast<unsigned long>(seq), static_cast<unsigned>(user_id));
    target = dir + "/" + name;
  }
  return target;
}

/* Whether a status ends its run: failed or done. */
bool final_status(uint32_t status) { return (status & (JOBSTAT_FAILED | JOBSTAT_DONE)) != 0; }

/* Whether a status marks a run's start or end (failed, done or started):
** the statuses a console must hear in the order they happened, ahead of a
** script's intermediate ones (zuljobstat). */
bool lifecycle_status(uint32_t status) {
  return (status & (JOBSTAT_FAILED | JOBSTAT_DONE | JOBSTAT_STARTED)) != 0;
}

/*
** The status bits stored at link, into *bits. Returns QTAES_OK, or the
** failure of reading it.
*/
ReportQueueResult stored_status(AgentContext *ctx, QueueHandle *h, QueueLink link, uint32_t *bits) {
  QueueData d{}, side{};
  uint32_t tag = 0;
  int qrc = qtaqdat_GetData(ctx, h, link, &d, &tag);
  if (qrc != 0) return qtaesfq_FromQueue(ctx, "stored_status", qrc);
  const unsigned char *p = nullptr;
  size_t len = 0;
  ReportQueueResult rc = record_of(h, &d, &side, &p, &len);
  if (rc == QTAES_OK) {
    FlatReader r(p, len);
    r.u32();
    uint32_t stored = r.u32();
    if (r.ok()) *bits = stored;
    else rc = QTAES_EDAMAGED;
  }
  qtaqfre_FreeData(ctx, h, &side);
  qtaqfre_FreeData(ctx, h, &d);
  return rc;
}

/*
** The intermediate statuses at the tail of a status queue, newest first, into
** *others, and the link of the newest start or end of a run before them into
** *last_lifecycle (a null link when there is none). Starts and ends are kept
** ahead of the intermediate statuses, in the order they were queued, so the
** walk from the tail reads only the intermediate ones and one more; an entry
** that cannot be read counts as intermediate. Returns QTAES_OK, or the
** failure of following the queue's links.
*/
ReportQueueResult tail_others(AgentContext *ctx, QueueHandle *h, std::vector<QueueLink> *others,
                              QueueLink *last_lifecycle) {
  others->clear();
  *last_lifecycle = QueueNullLink;
  QueueLink link = QueueNullLink;
  int qrc = qtaqnbr_Neighbour(ctx, h, QueueTailMarker, 0, &link);
  while (qrc == 0 && link.block != 0) {
    uint32_t bits = 0;
    if (stored_status(ctx, h, link, &bits) == QTAES_OK && lifecycle_status(bits)) {
      *last_lifecycle = link;
      return QTAES_OK;
    }
    others->push_back(link);
    QueueLink prev = QueueNullLink;
    qrc = qtaqnbr_Neighbour(ctx, h, link, 0, &prev);
    link = prev;
  }
  return qrc == 0 ? QTAES_OK : qtaesfq_FromQueue(ctx, "tail_others", qrc);
}

/*
** The statuses of a status queue that are not final, oldest first, into
** *starts: the starts of runs (at the front of the queue, among the ends).
** Returns QTAES_OK, or the failure of following the queue's links.
*/
ReportQueueResult queued_starts(AgentContext *ctx, QueueHandle *h, std::vector<QueueLink> *starts) {
  starts->clear();
  QueueLink link = QueueNullLink;
  int qrc = qtaqnbr_Neighbour(ctx, h, QueueHeadMarker, 1, &link);
  while (qrc == 0 && link.block != 0) {
    uint32_t bits = 0;
    if (stored_status(ctx, h, link, &bits) != QTAES_OK || !lifecycle_status(bits)) break;
    if (!final_status(bits)) starts->push_back(link);
    QueueLink next = QueueNullLink;
    qrc = qtaqnbr_Neighbour(ctx, h, link, 1, &next);
    link = next;
  }
  return qrc == 0 ? QTAES_OK : qtaesfq_FromQueue(ctx, "queued_starts", qrc);
}

}  // namespace

void qtaessdl_SetDelivery(const ReportDelivery *d) { g_delivery = d ? d : &kAgentDelivery; }

const ReportDelivery *qtaesgdl_GetDelivery(void) { return g_delivery; }

const char *qtaeshst_AgentHost(AgentContext *ctx, char *buf, size_t cap) {
  if (ctx->addresses && ctx->addresses->host[0]) return ctx->addresses->host;
  if (snlgfqh(buf, cap) != 0) buf[0] = '\0';
  return buf;
}

const char *qtaestx_ResultText(int result) {
  switch (result) { QTAES_RESULT_LIST(ZUL_RESULT_TEXT_CASE) }
  return "unknown report queue result";
}

ReportQueueResult qtaesfq_FromQueue(AgentContext *ctx, const char *fn, int queue_code) {
  switch (queue_code) {
    case QUEUE_OK: return QTAES_OK;
    case QUEUE_EEMPTY: return QTAES_EEMPTY;
    case QUEUE_ENOMEM: return QTAES_ENOMEM;
    default:
      qtaxtrc_Trace(ctx, fn, 2, "queue operation failed, queue error %d.\n", queue_code);
      return QTAES_EQUEUE;
  }
}

/* ---- The per-user vector ------------------------------------------------ */

ReportQueueResult qtaesini_InitOutgoingQueues(AgentContext *ctx) {
  ZUL_ASSERT(ctx->outgoing == nullptr);
  OutgoingQueues *q = qtaqfia_AllocFails() ? nullptr : new (std::nothrow) OutgoingQueues;
  if (!q) {
    qtaxtrc_Trace(ctx, "qtaesini_InitOutgoingQueues", 2,
                  "failed to allocate space for outgoing event queues.\n");
    return QTAES_ENOMEM;
  }
  ctx->outgoing = q;
  uint32_t count = ctx->users ? qtaeucnt_CountUsers(ctx) : 0;
  if (count == 0) return QTAES_OK;
  std::vector<uint32_t> ids(count);
  uint32_t filled = 0;
  if (qtaeuids_ListUserIds(ctx, ids.data(), count, &filled) != 0) return QTAES_ENOMEM;
  for (uint32_t i = 0; i < filled; i++) {
    OutgoingQueueEntry e{};
    e.user_id = ids[i];
    q->entries.push_back(e);
    ReportQueueResult rc = open_entry(ctx, &q->entries.back());
    if (rc != QTAES_OK) return rc;
  }
  return QTAES_OK;
}

ReportQueueResult qtaesadd_AddNewOutgoingQueues(AgentContext *ctx, uint32_t user_id) {
  OutgoingQueues *q = queues_of(ctx);
  if (!q) return QTAES_ENOMEM;
  if (qtaesfnd_FindEntry(ctx, user_id)) return QTAES_OK;
  OutgoingQueueEntry e{};
  e.user_id = user_id;
  q->entries.push_back(e);
  ReportQueueResult rc = open_entry(ctx, &q->entries.back());
  if (rc != QTAES_OK) {
    OutgoingQueueEntry bad = q->entries.back();
    q->entries.pop_back();
    /* The open's failure is the result; a close that fails as well adds nothing. */
    if (bad.occurrences) static_cast<void>(qtaeqdin_DeinitializeQueue(ctx, bad.occurrences));
    if (bad.statuses) static_cast<void>(qtajtdin_DeinitializeQueue(ctx, bad.statuses));
  }
  return rc;
}

ReportQueueResult qtaesfre_FreeOutgoingQueues(AgentContext *ctx) {
  OutgoingQueues *q = queues_of(ctx);
  if (!q) return QTAES_OK;
  qtaescsp_StopCourier(ctx);
  ReportQueueResult result = QTAES_OK;
  for (OutgoingQueueEntry &e : q->entries) {
    ReportQueueResult rc = e.occurrences ? qtaeqdin_DeinitializeQueue(ctx, e.occurrences) : QTAES_OK;
    if (rc != QTAES_OK) result = rc;
    rc = e.statuses ? qtajtdin_DeinitializeQueue(ctx, e.statuses) : QTAES_OK;
    if (rc != QTAES_OK) result = rc;
  }
  delete q;
  ctx->outgoing = nullptr;
  return result;
}

OutgoingQueueEntry *qtaesfnd_FindEntry(AgentContext *ctx, uint32_t user_id) {
  OutgoingQueues *q = queues_of(ctx);
  if (!q) return nullptr;
  for (OutgoingQueueEntry &e : q->entries)
    if (e.user_id == user_id) return &e;
  return nullptr;
}

/* The entry of a user, added when missing. */
static ReportQueueResult entry_for(AgentContext *ctx, uint32_t user_id, OutgoingQueueEntry **out) {
  *out = qtaesfnd_FindEntry(ctx, user_id);
  if (*out) return QTAES_OK;
  ReportQueueResult rc = qtaesadd_AddNewOutgoingQueues(ctx, user_id);
  if (rc != QTAES_OK) return rc;
  *out = qtaesfnd_FindEntry(ctx, user_id);
  return *out ? QTAES_OK : QTAES_ENOMEM;
}

/* ---- Queueing ----------------------------------------------------------- */

ReportQueueResult qtaesqeo_QueueOccurrence(AgentContext *ctx, const EventOccurrence *occ, uint32_t user_id) {
  const char *fn = "qtaesqeo_QueueOccurrence";
  OutgoingQueueEntry *e = nullptr;
  ReportQueueResult rc = entry_for(ctx, user_id, &e);
  if (rc != QTAES_OK) return rc;
  const char *name = occ->event_name ? occ->event_name : "";
  rc = qtaeqins_Enqueue(ctx, e->occurrences, occ, nullptr);
  if (rc != QTAES_OK) {
    qtaxtrc_Trace(ctx, fn, 2, "failed to enqueue a new occurrence of event %s.\n", name);
    return rc;
  }
  qtaxtrc_Trace(ctx, fn, 4, "enqueued a new occurrence of event %s.\n", name);
  return QTAES_OK;
}

namespace {

/*
** The limit of a user's status queue (its MaxJobStat; QTAES_STATUS_LIMIT
** when the user cannot be looked up, at least 1) and its name into *name.
*/
uint32_t status_limit(AgentContext *ctx, uint32_t user_id, std::string *name) {
  char *text = nullptr;
  UserInfo info{};
  uint32_t limit = QTAES_STATUS_LIMIT;
  if (qtaeuinf_GetUserInfo(ctx, user_id, &text, &info) == 0) {
    limit = std::max<uint32_t>(info.max_job_stat, 1);
    *name = text ? text : "";
  }
  std::free(text);
  qtaeufri_FreeUserInfo(&info);
  return limit;
}

/*
** Makes room for a final status in a user's status queue h that holds limit
** statuses or more: the oldest intermediate statuses leave it, then the
** oldest starts of runs, and then, when only final ones are left, the oldest
** of those; each removal is
** logged as trimming logs it. An entry that left meanwhile (delivered) is
** passed over. Returns QTAES_OK, or the failure of reading the queue (the
** status is queued all the same).
*/
ReportQueueResult make_room(AgentContext *ctx, QueueHandle *h, uint32_t limit,
                            const std::string &user) {
  static const char kFn[] = "qtaesqjs_QueueJobStatus";
  uint32_t count = 0;
  int qrc = qtaqcnt_Count(h, &count);
  if (qrc != 0) return qtaesfq_FromQueue(ctx, kFn, qrc);
  if (count < limit) return QTAES_OK;
  std::vector<QueueLink> others, starts;
  QueueLink last_lifecycle = QueueNullLink;
  ReportQueueResult rc = tail_others(ctx, h, &others, &last_lifecycle);
  if (rc == QTAES_OK && others.size() < count - limit + 1) rc = queued_starts(ctx, h, &starts);
  if (rc != QTAES_OK) return rc;
  /* The intermediate statuses from the oldest (the end of the newest-first
  ** walk), then the starts, then the ends from the head. */
  std::vector<QueueLink> order(others.rbegin(), others.rend());
  order.insert(order.end(), starts.begin(), starts.end());
  order.resize(count - limit + 1, QueueHeadMarker);
  nldlog *log = ctx->nl ? ctx->nl->log : nullptr;
  for (const QueueLink &link : order) {
    ReportQueueResult gone = qtajtdeq_Dequeue(ctx, h, link, nullptr);
    if (gone != QTAES_OK && gone != QTAES_ELOST) continue;
    nldlprintf(log, "removed job queue entry for user %s \n", user.c_str());
  }
  qtaxtrc_Trace(ctx, kFn, 4, "the status queue of %s was full: %zu statuses left it.\n",
                user.c_str(), order.size());
  return QTAES_OK;
}

}  // namespace

ReportQueueResult qtaesqjs_QueueJobStatus(AgentContext *ctx, const JobStatus *status, uint32_t user_id,
                            uint32_t output_limit) {
  const char *fn = "qtaesqjs_QueueJobStatus";
  OutgoingQueueEntry *e = nullptr;
  ReportQueueResult result = entry_for(ctx, user_id, &e);
  if (result != QTAES_OK) return result;
  bool has_output = status->output_file && *status->output_file;
  std::string dir = queue_directory(e->statuses);
  std::string placeholder = dir + "/" + kJoutPlaceholder;
  const bool final = final_status(status->status);
  std::string user;
  const uint32_t limit = status_limit(ctx, user_id, &user);

  OutgoingQueues *q = queues_of(ctx);
  const bool in_batch = q && q->batching;
  if (in_batch) {
    if (has_output) {
      qtaxtrc_Trace(ctx, fn, 2, "a status with its output cannot join a batch.\n");
      return QTAES_EQUEUE;
    }
    bool begun = false;
    for (QueueHandle *h : q->batched) begun = begun || h == e->statuses;
    if (!begun) {
      int brc = qtaqbbg_BeginBatch(e->statuses);
      if (brc != 0) return qtaesfq_FromQueue(ctx, fn, brc);
      q->batched.push_back(e->statuses);
    }
  } else {
    /* A final status always goes in: the oldest others make room for it. */
    if (final && make_room(ctx, e->statuses, limit, user) != QTAES_OK)
      qtaxtrc_Trace(ctx, fn, 2, "no room was made in the full status queue of %s.\n", user.c_str());
    /* The count, the place and the new entry in one hold of the queue's lock. */
    int brc = qtaqbbg_BeginBatch(e->statuses);
    if (brc != 0) return qtaesfq_FromQueue(ctx, fn, brc);
  }
  /* Ends the queue's own hold (not a status batch's): committed when asked and nothing failed. */
  auto release = [&](bool commit) -> int {
    if (in_batch) return 0;
    if (!commit) {
      qtaqbab_AbortBatch(e->statuses);
      return 0;
    }
    QueueStatus crc = qtaqbcm_CommitBatch(e->statuses);
    return crc.ok() ? 0 : int(QUEUE_EFLUSH);
  };
  /* A run's start or end goes ahead of every intermediate status, behind
  ** every start and end queued before it, so that a console hears a run's
  ** end neither behind a script's flood of statuses nor before the run's
  ** start; an intermediate status goes behind them all. Only an end is
  ** taken while the queue holds its limit. */
  if (!final) {
    uint32_t count = 0;
    int crc = qtaqcnt_Count(e->statuses, &count);
    if (crc != 0 || count >= limit) {
      release(false);
      if (crc != 0) return qtaesfq_FromQueue(ctx, fn, crc);
      qtaxtrc_Trace(ctx, fn, 6,
                    "status %u of job %u refused: the status queue of %s holds its limit of %u.\n",
                    unsigned(status->status), unsigned(status->job_id), user.c_str(),
                    unsigned(limit));
      return QTAES_EFULL;
    }
  }
  QueueLink pos = QueueTailMarker;
  if (lifecycle_status(status->status)) {
    std::vector<QueueLink> others;
    QueueLink last_lifecycle = QueueNullLink;
    ReportQueueResult placed = tail_others(ctx, e->statuses, &others, &last_lifecycle);
    if (placed != QTAES_OK) {
      release(false);
      return placed;
    }
    if (!others.empty()) pos = last_lifecycle.block != 0 ? last_lifecycle : QueueHeadMarker;
  }
  std::vector<unsigned char> rec =
      flatten_status(status, output_limit, has_output ? placeholder.c_str() : nullptr);
  QueueData d = data_of(rec);
  QueueLink link{};
  int rc = qtaqins_Enqueue(ctx, e->statuses, &d, status->job_id, pos, &link);
  if (rc == 0) rc = release(true);
  else release(false);
  if (rc != 0) {
    qtaxtrc_Trace(ctx, fn, 2, "failed to enqueue a new job status report.\n");
    return qtaesfq_FromQueue(ctx, fn, rc);
  }
  if (has_output) {
    /* The output file takes its name (from the new entry's sequence id) at
    ** once, then the entry learns it: a writer cut off before the name is
    ** stored leaves the placeholder, which qtaesfjo_FinishJobOutput completes. */
    std::string target = output_target(dir, link.seq, user_id);
    bool moved = move_no_replace(status->output_file, target.c_str()) == 0;
    rec = flatten_status(status, output_limit, target.c_str());
    d = data_of(rec);
    rc = qtaqmod_Modify(ctx, e->statuses, link, &d, status->job_id);
    if (rc != 0) {
      /* Not half-queued: the entry goes again, so the caller knows nothing was queued. */
      QueueData gone{};
      uint32_t tag = 0;
      if (qtaqdeq_Dequeue(ctx, e->statuses, link, &gone, &tag) == 0) {
        /* A side file left behind is an orphan the next open's sweep removes. */
        static_cast<void>(drop_side_file(e->statuses, &gone));
        qtaqfre_FreeData(ctx, e->statuses, &gone);
      }
      if (moved) move_no_replace(target.c_str(), status->output_file);
      qtaxtrc_Trace(ctx, fn, 2, "failed to enqueue a new job status report.\n");
      return qtaesfq_FromQueue(ctx, fn, rc);
    }
    if (!moved) {
      qtaxtrc_Trace(ctx, fn, 2, "expected job output file %s not found.\n", status->output_file);
      return QTAES_ELOST;
    }
  }
  qtaxtrc_Trace(ctx, fn, 6, "enqueued a new job status report.\n");
  return QTAES_OK;
}

ReportQueueResult qtaesbsb_BeginStatusBatch(AgentContext *ctx) {
  OutgoingQueues *q = queues_of(ctx);
  if (!q || q->batching) return QTAES_EQUEUE;
  q->batching = true;
  q->batched.clear();
  return QTAES_OK;
}

ReportQueueResult qtaesesb_EndStatusBatch(AgentContext *ctx, bool commit) {
  const char *fn = "qtaesesb_EndStatusBatch";
  OutgoingQueues *q = queues_of(ctx);
  if (!q || !q->batching) return QTAES_EQUEUE;
  q->batching = false;
  ReportQueueResult result = QTAES_OK;
  for (QueueHandle *h : q->batched) {
    if (!commit) {
      qtaqbab_AbortBatch(h);
      continue;
    }
    QueueStatus rc = qtaqbcm_CommitBatch(h);
    if (!rc.ok()) {
      qtaxtrc_Trace(ctx, fn, 2, "the statuses of a batch were not queued: %s.\n", rc.text());
      result = QTAES_EQUEUE;
    }
  }
  q->batched.clear();
  return commit ? result : QTAES_OK;
}

ReportQueueResult qtaesfjo_FinishJobOutput(AgentContext *ctx, uint32_t user_id, uint32_t job_id,
                                           const char *output_file) {
  const char *fn = "qtaesfjo_FinishJobOutput";
  OutgoingQueueEntry *e = nullptr;
  ReportQueueResult rc = entry_for(ctx, user_id, &e);
  if (rc != QTAES_OK) return rc;
  uint32_t count = 0;
  if (qtaqcnt_Count(e->statuses, &count) != 0) return QTAES_EQUEUE;
  std::vector<QueueListItem> items(count);
  uint32_t filled = 0;
  if (count && qtaqlst_ListEntries(ctx, e->statuses, QueueHeadMarker, items.data(),
                                   count * sizeof(QueueListItem), &filled) != 0)
    return QTAES_EQUEUE;
  std::string dir = queue_directory(e->statuses);
  const std::string placeholder = dir + "/" + kJoutPlaceholder;
  for (uint32_t i = filled; i-- > 0;) {
    if (items[i].tag != job_id) continue;
    JobStatus st{};
    uint32_t limit = 0;
    if (qtajtdat_GetData(ctx, e->statuses, items[i].link, &st, &limit) != QTAES_OK) continue;
    bool half = st.output_file && placeholder == st.output_file;
    ReportQueueResult done = QTAES_EEMPTY;
    if (half) {
      std::string target = output_target(dir, items[i].link.seq, user_id);
      bool moved = move_no_replace(output_file, target.c_str()) == 0;
      std::vector<unsigned char> rec = flatten_status(&st, limit, target.c_str());
      QueueData d = data_of(rec);
      done = qtaqmod_Modify(ctx, e->statuses, items[i].link, &d, job_id) != 0 ? QTAES_EQUEUE
             : moved                                                       ? QTAES_OK
                                                                           : QTAES_ELOST;
      qtaxtrc_Trace(ctx, fn, 4, "finished the status of job %u queued before its output: %d\n",
                    unsigned(job_id), int(done));
    }
    qtajtfre_FreeJobStatus(&st);
    if (half) return done == QTAES_ELOST ? QTAES_OK : done;
  }
  return QTAES_EEMPTY;
}

/* ---- The two queues ------------------------------------------------------- */

ReportQueueResult qtaeqini_InitializeQueue(AgentContext *ctx, uint32_t user_id, QueueHandle **out) {
  return open_user_queue(ctx, "evocc%u", user_id, out);
}

ReportQueueResult qtajtini_InitializeQueue(AgentContext *ctx, uint32_t user_id, QueueHandle **out) {
  return open_user_queue(ctx, "jstat%u", user_id, out);
}

ReportQueueResult qtaeqdin_DeinitializeQueue(AgentContext *ctx, QueueHandle *h) {
  return qtaesfq_FromQueue(ctx, "qtaeqdin_DeinitializeQueue",
                           qtaqcls_CloseQueue(ctx, h, nullptr, 0, nullptr));
}

ReportQueueResult qtajtdin_DeinitializeQueue(AgentContext *ctx, QueueHandle *h) {
  return qtaesfq_FromQueue(ctx, "qtajtdin_DeinitializeQueue",
                           qtaqcls_CloseQueue(ctx, h, nullptr, 0, nullptr));
}

ReportQueueResult qtaeqins_Enqueue(AgentContext *ctx, QueueHandle *h, const EventOccurrence *occ,
                     QueueLink *link) {
  std::vector<unsigned char> rec = flatten_occurrence(occ);
  QueueData d = data_of(rec);
  return qtaesfq_FromQueue(ctx, "qtaeqins_Enqueue",
                           qtaqins_Enqueue(ctx, h, &d, occ->registration_id, QueueTailMarker, link));
}

ReportQueueResult qtajtins_Enqueue(AgentContext *ctx, QueueHandle *h, const JobStatus *status,
                     uint32_t output_limit, QueueLink *link) {
  std::vector<unsigned char> rec = flatten_status(status, output_limit, status->output_file);
  QueueData d = data_of(rec);
  return qtaesfq_FromQueue(ctx, "qtajtins_Enqueue",
                           qtaqins_Enqueue(ctx, h, &d, status->job_id, QueueTailMarker, link));
}

ReportQueueResult qtaeqrec_Reconstitute(AgentContext *ctx, QueueHandle *h, const QueueData *d,
                          EventOccurrence *occ) {
  std::memset(occ, 0, sizeof *occ);
  QueueData side{};
  const unsigned char *p = nullptr;
  size_t len = 0;
  ReportQueueResult rc = record_of(h, d, &side, &p, &len);
  if (rc != QTAES_OK) return rc;
  FlatReader r(p, len);
  r.u32();
  get_time(r, &occ->time);
  occ->severity = r.u8();
  r.skip(3);
  occ->owner.word = r.u32();
  occ->argc = r.u16();
  occ->result_count = r.u16();
  std::string texts[5];
  for (std::string &t : texts) t = r.cstr();
  qtaqfre_FreeData(ctx, h, &side);
  if (!r.ok()) return QTAES_EDAMAGED;
  if (!dup_text(texts[0], &occ->event_name) || !dup_text(texts[1], &occ->object) ||
      !dup_text(texts[2], &occ->message) || !dup_text(texts[3], &occ->args) ||
      !dup_text(texts[4], &occ->results)) {
    qtaxtrc_Trace(ctx, "qtaeqrec_Reconstitute", 2,
                  "failed to allocate memory for an event occurrence.\n");
    qtaeqfre_FreeOccurrence(occ);
    return QTAES_ENOMEM;
  }
  return QTAES_OK;
}

ReportQueueResult qtajtrec_Reconstitute(AgentContext *ctx, QueueHandle *h, const QueueData *d, uint32_t job_id,
                          JobStatus *status, uint32_t *output_limit) {
  std::memset(status, 0, sizeof *status);
  QueueData side{};
  const unsigned char *p = nullptr;
  size_t len = 0;
  ReportQueueResult rc = record_of(h, d, &side, &p, &len);
  if (rc != QTAES_OK) return rc;
  FlatReader r(p, len);
  status->job_id = job_id;
  status->job_word = r.u32();
  status->status = r.u32();
  get_time(r, &status->time);
  status->owner.word = r.u32();
  status->argc = r.u16();
  status->result_count = r.u16();
  uint32_t limit = r.u32();
  if (output_limit) *output_limit = limit;
  std::string texts[6];
  for (std::string &t : texts) t = r.cstr();
  qtaqfre_FreeData(ctx, h, &side);
  if (!r.ok()) return QTAES_EDAMAGED;
  if (!dup_text(texts[0], &status->object) || !dup_text(texts[1], &status->agent_host) ||
      !dup_text(texts[2], &status->error_text) || !dup_text(texts[3], &status->args) ||
      !dup_text(texts[4], &status->result_text) || !dup_text(texts[5], &status->output_file) ||
      !output_here(h, &status->output_file)) {
    qtaxtrc_Trace(ctx, "qtajtrec_Reconstitute", 2,
                  "failed to allocate memory for a job status report.\n");
    qtaxtrc_Trace(ctx, "qtajtrec_Reconstitute", 2, "failed to reconstitute a job status report.\n");
    qtajtfre_FreeJobStatus(status);
    return QTAES_ENOMEM;
  }
  return QTAES_OK;
}

void qtaeqfre_FreeOccurrence(EventOccurrence *occ) {
  if (!occ) return;
  for (char **t : {&occ->event_name, &occ->object, &occ->owner.name, &occ->message, &occ->args,
                   &occ->results}) {
    std::free(*t);
    *t = nullptr;
  }
}

void qtajtfre_FreeJobStatus(JobStatus *s) {
  if (!s) return;
  for (char **t : {&s->object, &s->agent_host, &s->owner.name, &s->error_text, &s->args,
                   &s->result_text, &s->output_file}) {
    std::free(*t);
    *t = nullptr;
  }
}

ReportQueueResult qtaeqdat_GetData(AgentContext *ctx, QueueHandle *h, QueueLink link, EventOccurrence *occ) {
  QueueData d{};
  uint32_t tag = 0;
  int qrc = qtaqdat_GetData(ctx, h, link, &d, &tag);
  if (qrc != 0) return qtaesfq_FromQueue(ctx, "qtaeqdat_GetData", qrc);
  ReportQueueResult rc = qtaeqrec_Reconstitute(ctx, h, &d, occ);
  qtaqfre_FreeData(ctx, h, &d);
  if (rc == QTAES_OK) occ->registration_id = tag;
  return rc;
}

ReportQueueResult qtajtdat_GetData(AgentContext *ctx, QueueHandle *h, QueueLink link, JobStatus *status,
                     uint32_t *output_limit) {
  QueueData d{};
  uint32_t tag = 0;
  int qrc = qtaqdat_GetData(ctx, h, link, &d, &tag);
  if (qrc != 0) return qtaesfq_FromQueue(ctx, "qtajtdat_GetData", qrc);
  ReportQueueResult rc = qtajtrec_Reconstitute(ctx, h, &d, tag, status, output_limit);
  qtaqfre_FreeData(ctx, h, &d);
  return rc;
}

/* Texts of the traces of one kind of entry. */
struct EntryWords {
  const char *one;    /* "an event occurrence" */
  const char *kind;   /* "event occurrence" */
};
const EntryWords kOccurrenceWords = {"an event occurrence", "event occurrence"};
const EntryWords kStatusWords = {"a job status report", "job status report"};

/* Removes the entry at link into *d (the caller passes it to drop_entry). */
static ReportQueueResult remove_entry(AgentContext *ctx, QueueHandle *h, QueueLink link,
                                      const char *fn, const EntryWords &w, QueueData *d,
                                      uint32_t *tag) {
  int rc = qtaqdeq_Dequeue(ctx, h, link, d, tag);
  if (rc == 0) return QTAES_OK;
  qtaxtrc_Trace(ctx, fn, 2, "failed to dequeue %s, id %u.\n", w.one, *tag);
  return qtaesfq_FromQueue(ctx, fn, rc);
}

/* After unpacking a removed entry: its side file goes and d is freed. Returns
** QTAES_OK, or QTAES_ELOST when the side file cannot be deleted. */
static ReportQueueResult drop_entry(AgentContext *ctx, QueueHandle *h, QueueData *d, int unpacked,
                      const char *fn, const EntryWords &w, uint32_t tag) {
  if (unpacked != 0)
    qtaxtrc_Trace(ctx, fn, 2, "failed to reconstitute %s, id %u.\n", w.one, tag);
  ReportQueueResult rc = QTAES_OK;
  if (drop_side_file(h, d) != QTAES_OK) {
    qtaxtrc_Trace(ctx, fn, 2, "failed to delete an overflowed %s, id %u.\n", w.kind, tag);
    rc = QTAES_ELOST;
  }
  qtaqfre_FreeData(ctx, h, d);
  return rc;
}

ReportQueueResult qtaeqdeq_Dequeue(AgentContext *ctx, QueueHandle *h, QueueLink link, EventOccurrence *out) {
  const char *fn = "qtaeqdeq_Dequeue";
  QueueData d{};
  uint32_t tag = 0;
  ReportQueueResult rc = remove_entry(ctx, h, link, fn, kOccurrenceWords, &d, &tag);
  if (rc != QTAES_OK) return rc;
  EventOccurrence occ;
  ReportQueueResult urc = qtaeqrec_Reconstitute(ctx, h, &d, &occ);
  rc = drop_entry(ctx, h, &d, urc, fn, kOccurrenceWords, tag);
  if (urc == QTAES_OK) {
    occ.registration_id = tag;
    qtaxtrc_Trace(ctx, fn, 4, "dequeued an occurrence of event %s.\n",
                  occ.event_name ? occ.event_name : "");
    if (out) *out = occ;
    else qtaeqfre_FreeOccurrence(&occ);
  }
  return rc != QTAES_OK ? rc : urc;
}

ReportQueueResult qtajtdeq_Dequeue(AgentContext *ctx, QueueHandle *h, QueueLink link, JobStatus *out) {
  const char *fn = "qtajtdeq_Dequeue";
  QueueData d{};
  uint32_t tag = 0;
  ReportQueueResult rc = remove_entry(ctx, h, link, fn, kStatusWords, &d, &tag);
  if (rc != QTAES_OK) return rc;
  JobStatus s;
  ReportQueueResult urc = qtajtrec_Reconstitute(ctx, h, &d, tag, &s, nullptr);
  rc = drop_entry(ctx, h, &d, urc, fn, kStatusWords, tag);
  if (urc == QTAES_OK) {
    if (s.output_file && is_jout(h, s.output_file) && unlink(s.output_file) != 0 &&
        errno != ENOENT) {
      qtaxtrc_Trace(ctx, fn, 2, "failed to delete a job output file %s.\n", s.output_file);
      rc = QTAES_ELOST;
    }
    qtaxtrc_Trace(ctx, fn, 6, "dequeued a job status report, id %u.\n", tag);
    if (out) *out = s;
    else qtajtfre_FreeJobStatus(&s);
  }
  return rc != QTAES_OK ? rc : urc;
}

/* Dequeues every listed entry of a queue; logs one line per entry removed.
** An entry that cannot be removed stays, and the last such failure is the
** result; one whose side or output file could not be deleted counts as
** removed (QTAES_ELOST). */
static ReportQueueResult clear_queue(AgentContext *ctx, QueueHandle *h, bool statuses,
                                     const char *user_name) {
  static const char kFn[] = "clear_queue";
  uint32_t n = 0;
  int rc = qtaqcnt_Count(h, &n);
  if (rc != 0) return qtaesfq_FromQueue(ctx, kFn, rc);
  if (n == 0) return QTAES_OK;
  std::vector<QueueListItem> items(n);
  uint32_t filled = 0;
  rc = qtaqlst_ListEntries(ctx, h, QueueHeadMarker, items.data(),
                               items.size() * sizeof(QueueListItem), &filled);
  if (rc != 0) return qtaesfq_FromQueue(ctx, kFn, rc);
  nldlog *log = ctx->nl ? ctx->nl->log : nullptr;
  ReportQueueResult result = QTAES_OK;
  for (uint32_t i = 0; i < filled; i++) {
    ReportQueueResult removed = statuses ? qtajtdeq_Dequeue(ctx, h, items[i].link, nullptr)
                                         : qtaeqdeq_Dequeue(ctx, h, items[i].link, nullptr);
    if (removed != QTAES_OK && removed != QTAES_ELOST) {
      result = removed;
      continue;
    }
    if (statuses)
      nldlprintf(log, "removed job queue entry for user %s \n", user_name ? user_name : "");
    else
      nldlprintf(log, "removed event occurrence queue entry for user %s \n",
                 user_name ? user_name : "");
  }
  return result;
}

ReportQueueResult qtaeqclr_ClearQueue(AgentContext *ctx, QueueHandle *h, const char *user_name) {
  return clear_queue(ctx, h, false, user_name);
}

ReportQueueResult qtajtclr_ClearQueue(AgentContext *ctx, QueueHandle *h, const char *user_name) {
  return clear_queue(ctx, h, true, user_name);
}

/* ---- Delivery and trimming ----------------------------------------------- */

uint32_t qtaesbck_Backoff(uint32_t now, uint32_t n) {
  return now + (200u << (n < 9 ? n : 9));
}

int qtaesdue_TryDue(const OutgoingQueueEntry *e, uint32_t now) {
  return e->next_try == 0 || static_cast<int32_t>(e->next_try - now) < 0;
}

void qtaesnxt_NextTry(OutgoingQueueEntry *e, uint32_t now, int failed) {
  if (failed) {
    e->next_try = qtaesbck_Backoff(now, e->retry_count);
    if (e->next_try == 0) e->next_try = 1; /* 0 would mean "at once" */
    e->retry_count++;
  } else {
    e->next_try = 0;
    e->retry_count = 0;
  }
}

long qtaeswt_RetryWait(AgentContext *ctx, uint32_t now) {
  OutgoingQueues *q = queues_of(ctx);
  if (!q) return -1;
  long wait = -1;
  for (const OutgoingQueueEntry &e : q->entries) {
    if (e.retry_count == 0 || e.next_try == 0) continue;
    long left = qtaesdue_TryDue(&e, now) ? 0 : long(int32_t(e.next_try - now));
    if (wait < 0 || left < wait) wait = left;
  }
  return wait;
}

ReportQueueResult qtaessnd_SendAll(AgentContext *ctx) {
  OutgoingQueues *q = queues_of(ctx);
  if (!q) return QTAES_OK;
  q->delivered = 0;
  uint32_t now = static_cast<uint32_t>(snltmgcs());
  if (q->courier) return qtaescps_CourierPass(ctx, now);
  for (OutgoingQueueEntry &e : q->entries) {
    if (!qtaesdue_TryDue(&e, now)) continue;
    qtaesnxt_NextTry(&e, now, qtaes1_SendOne(ctx, &e) != QTAES_OK);
  }
  return QTAES_OK;
}

ReportQueueResult qtaes1_SendOne(AgentContext *ctx, OutgoingQueueEntry *e) {
  const char *fn = "qtaes1_SendOne";
  ReportQueueResult result = QTAES_OK;
  EventOccurrence occ;
  JobStatus st;
  uint32_t limit = 0;
  ReportQueueResult orc = qtaeqdat_GetData(ctx, e->occurrences, QueueHeadMarker, &occ);
  ReportQueueResult src = qtajtdat_GetData(ctx, e->statuses, QueueHeadMarker, &st, &limit);
  if ((orc != QTAES_OK && orc != QTAES_EEMPTY) || (src != QTAES_OK && src != QTAES_EEMPTY))
    result = QTAES_ENOMEM;
  bool have_occ = orc == QTAES_OK, have_st = src == QTAES_OK;
  if (!have_occ && !have_st) return result;

  char *user_name = nullptr;
  UserInfo info{};
  const ReportDelivery *dl = g_delivery;
  void *conn = nullptr;
  int rc = qtaeuinf_GetUserInfo(ctx, e->user_id, &user_name, &info);
  if (rc != 0) {
    qtaxtrc_Trace(ctx, fn, 2, "couldn't get info on user %u.\n", e->user_id);
    result = QTAES_ENOUSER;
  } else if (!dl || !dl->connect || dl->connect(ctx, info.address ? info.address : "", &conn) != 0) {
    result = QTAES_ENOCONN;
  } else {
    char hostbuf[256];
    const char *host = qtaeshst_AgentHost(ctx, hostbuf, sizeof hostbuf);
    bool failed = false;
    if (have_occ) {
      occ.owner.name = strdup(user_name ? user_name : "");
      if (!occ.owner.name || dl->send_occurrence(ctx, conn, host, &occ) != 0) {
        failed = true;
        result = QTAES_ESEND;
      } else {
        qtaxtrc_Trace(ctx, fn, 4, "delivered an occurrence of event %s to %s.\n",
                      occ.event_name ? occ.event_name : "", user_name ? user_name : "");
        if (qtaeqdeq_Dequeue(ctx, e->occurrences, QueueHeadMarker, nullptr) != QTAES_OK)
          result = QTAES_ENOMEM;
        if (ctx->outgoing) ctx->outgoing->delivered++;
      }
    }
    if (have_st && !failed) {
      std::free(st.agent_host);
      st.agent_host = strdup(host);
      st.owner.name = strdup(user_name ? user_name : "");
      if (!st.agent_host || !st.owner.name || dl->send_status(ctx, conn, &st, limit) != 0) {
        failed = true;
        result = QTAES_ESEND;
      } else {
        qtaxtrc_Trace(ctx, fn, 6, "delivered a status report for jobid %u to %s.\n", st.job_id,
                      user_name ? user_name : "");
        if (qtajtdeq_Dequeue(ctx, e->statuses, QueueHeadMarker, nullptr) != QTAES_OK)
          result = QTAES_ENOMEM;
        if (ctx->outgoing) ctx->outgoing->delivered++;
      }
    }
    if (dl->release) dl->release(ctx, conn, failed ? 1 : 0);
  }
  if (have_occ) qtaeqfre_FreeOccurrence(&occ);
  if (have_st) qtajtfre_FreeJobStatus(&st);
  std::free(user_name);
  qtaeufri_FreeUserInfo(&info);
  return result;
}

ReportQueueResult qtaestrm_TrimQueues(AgentContext *ctx) {
  OutgoingQueues *q = queues_of(ctx);
  if (!q) return QTAES_OK;
  ReportQueueResult result = QTAES_OK;
  for (OutgoingQueueEntry &e : q->entries) {
    /* Reports on their way stay until the courier's batch is settled. */
    if (qtaescbz_CourierBusy(ctx, e.user_id)) continue;
    uint32_t nocc = 0, nst = 0;
    /* A queue that cannot be counted now is taken up at the next trim. */
    if (!qtaqcnt_Count(e.occurrences, &nocc).ok()) nocc = 0;
    if (!qtaqcnt_Count(e.statuses, &nst).ok()) nst = 0;
    if (nocc == 0 && nst == 0) continue;
    char *name = nullptr;
    UserInfo info{};
    if (qtaeuinf_GetUserInfo(ctx, e.user_id, &name, &info) != 0) return QTAES_ENOUSER;
    if (nst > info.max_job_stat) {
      ReportQueueResult rc = qtajtclr_ClearQueue(ctx, e.statuses, name);
      if (rc != QTAES_OK) result = rc;
    }
    if (nocc > info.max_evt_rpt) {
      ReportQueueResult rc = qtaeqclr_ClearQueue(ctx, e.occurrences, name);
      if (rc != QTAES_OK) result = rc;
    }
    std::free(name);
    qtaeufri_FreeUserInfo(&info);
  }
  return result;
}

ReportTime qtaesnow_ReportTime(AgentContext *ctx) {
  KsDate now{};
  ReportTime t{};
  if (ctx->date_context && ksdtnow(ctx->date_context, &now) == KSDT_OK) {
    t.year = now.year;
    t.month = now.month;
    t.day = now.day;
    t.hour = now.hour;
    t.minute = now.minute;
    t.second = now.second;
  }
  return t;
}
