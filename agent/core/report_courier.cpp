/*
** The report courier (see report_courier.h).
*/
#include "report_courier.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_trace.h"
#include "conn_cache.h"
#include "queue_agent.h"
#include "user_table.h"
#include "wcrnt.h"
#include "wlnt.h"

namespace {

/* Connections the courier keeps open to consoles. */
constexpr uint32_t kCourierSlots = 16;

/* One report of a batch, with the entry it came from. */
struct CourierItem {
  bool occurrence;
  QueueLink link;
  EventOccurrence occ;
  JobStatus status;
  uint32_t limit;
};

/* One user's reports on their way; the batch owns the reports' texts. */
struct CourierBatch {
  uint32_t user_id = 0;
  std::string address, user_name;
  std::vector<CourierItem> items;
  size_t delivered = 0;              /* reports the console acknowledged, from the first */
  ReportQueueResult result = QTAES_OK;
  ~CourierBatch() {
    for (CourierItem &it : items) {
      if (it.occurrence) qtaeqfre_FreeOccurrence(&it.occ);
      else qtajtfre_FreeJobStatus(&it.status);
    }
  }
};

}  // namespace

struct ReportCourier {
  AgentContext own{};     /* the process's context with the courier's cache and call context */
  ConnectionCache cache{};
  bool cache_open = false;
  RpcContext rpc{};
  std::mutex lock;
  std::condition_variable more;
  std::deque<std::unique_ptr<CourierBatch>> todo;
  std::vector<std::unique_ptr<CourierBatch>> done;
  std::set<uint32_t> busy; /* users with a batch given out and not settled (loop's thread only) */
  std::atomic<bool> stopping{false};
  int wake_fd = -1;
  std::thread thread;
  ~ReportCourier() {
    if (cache_open) static_cast<void>(qtacdei_DeinitializeCache(&cache)); /* open: cannot fail */
    if (wake_fd >= 0) close(wake_fd);
  }
};

namespace {

ReportCourier *courier_of(AgentContext *ctx) { return ctx && ctx->outgoing ? ctx->outgoing->courier : nullptr; }

/* Delivers a batch on one connection, in order, up to the first report the
** console does not take (the courier's thread). */
void deliver(ReportCourier *c, CourierBatch *b) {
  const ReportDelivery *dl = qtaesgdl_GetDelivery();
  AgentContext *ctx = &c->own;
  void *conn = nullptr;
  if (!dl || !dl->connect || dl->connect(ctx, b->address.c_str(), &conn) != 0) {
    b->result = QTAES_ENOCONN;
    return;
  }
  char hostbuf[256];
  const char *host = qtaeshst_AgentHost(ctx, hostbuf, sizeof hostbuf);
  bool failed = false;
  for (CourierItem &it : b->items) {
    if (c->stopping) break;
    int rc = it.occurrence ? dl->send_occurrence(ctx, conn, host, &it.occ)
                           : dl->send_status(ctx, conn, &it.status, it.limit);
    if (rc != 0) {
      failed = true;
      b->result = QTAES_ESEND;
      break;
    }
    b->delivered++;
  }
  if (dl->release) dl->release(ctx, conn, failed ? 1 : 0);
}

/* The courier's thread: batches in the order given, until it is stopped. */
void run(ReportCourier *c) {
  for (;;) {
    std::unique_ptr<CourierBatch> b;
    {
      std::unique_lock<std::mutex> hold(c->lock);
      c->more.wait(hold, [c] { return c->stopping || !c->todo.empty(); });
      if (c->stopping) return;
      b = std::move(c->todo.front());
      c->todo.pop_front();
    }
    deliver(c, b.get());
    {
      std::lock_guard<std::mutex> hold(c->lock);
      c->done.push_back(std::move(b));
    }
    uint64_t one = 1;
    (void)!write(c->wake_fd, &one, sizeof one);
  }
}

/* Removes a delivered report from its queue. */
ReportQueueResult remove_delivered(AgentContext *ctx, OutgoingQueueEntry *e, const CourierItem &it,
                                   const std::string &user) {
  const char *fn = "qtaes1_SendOne";
  if (it.occurrence) {
    qtaxtrc_Trace(ctx, fn, 4, "delivered an occurrence of event %s to %s.\n",
                  it.occ.event_name ? it.occ.event_name : "", user.c_str());
    return qtaeqdeq_Dequeue(ctx, e->occurrences, it.link, nullptr);
  }
  qtaxtrc_Trace(ctx, fn, 6, "delivered a status report for jobid %u to %s.\n", it.status.job_id,
                user.c_str());
  ReportQueueResult rc = qtajtdeq_Dequeue(ctx, e->statuses, it.link, nullptr);
  /* One that left meanwhile (the full queue made room for a final status) is gone as it should be. */
  QueueLink still{};
  if (rc != QTAES_OK &&
      qtaqfnd_FindBySequence(ctx, e->statuses, it.link.seq, &still) == QUEUE_ENOSEQ)
    rc = QTAES_OK;
  return rc;
}

/* Takes the finished batches off the courier: what was acknowledged leaves
** its queue, and each user's back-off follows its batch's outcome. */
void settle(AgentContext *ctx, ReportCourier *c, uint32_t now) {
  uint64_t count = 0;
  (void)!read(c->wake_fd, &count, sizeof count);
  std::vector<std::unique_ptr<CourierBatch>> done;
  {
    std::lock_guard<std::mutex> hold(c->lock);
    done.swap(c->done);
  }
  for (std::unique_ptr<CourierBatch> &b : done) {
    c->busy.erase(b->user_id);
    OutgoingQueueEntry *e = qtaesfnd_FindEntry(ctx, b->user_id);
    if (!e) continue;
    ReportQueueResult result = b->result;
    for (size_t i = 0; i < b->delivered; i++) {
      if (remove_delivered(ctx, e, b->items[i], b->user_name) != QTAES_OK && result == QTAES_OK)
        result = QTAES_ENOMEM;
      ctx->outgoing->delivered++;
    }
    qtaesnxt_NextTry(e, now, result != QTAES_OK);
  }
}

/* Reads up to QTAES_BATCH_MOST reports of one queue, oldest first, into b. */
ReportQueueResult read_queue(AgentContext *ctx, QueueHandle *h, bool occurrences, CourierBatch *b) {
  std::vector<QueueListItem> items(QTAES_BATCH_MOST);
  uint32_t filled = 0;
  int rc = qtaqlst_ListEntries(ctx, h, QueueHeadMarker, items.data(), items.size() * sizeof(QueueListItem), &filled);
  if (rc == QUEUE_EEMPTY) return QTAES_OK;
  if (rc != 0) return qtaesfq_FromQueue(ctx, "qtaescps_CourierPass", rc);
  for (uint32_t i = 0; i < filled; i++) {
    CourierItem it{};
    it.occurrence = occurrences;
    it.link = items[i].link;
    ReportQueueResult r = occurrences ? qtaeqdat_GetData(ctx, h, it.link, &it.occ)
                                      : qtajtdat_GetData(ctx, h, it.link, &it.status, &it.limit);
    /* A report that cannot be read stops the batch before it, as it stops
    ** the queue: it keeps its place and the back-off applies. */
    if (r != QTAES_OK) return r;
    b->items.push_back(it);
  }
  return QTAES_OK;
}

/* Sets what the loop's thread fills in before a report leaves: the user's
** name as owner, and the agent's host on statuses. */
ReportQueueResult address_items(AgentContext *ctx, CourierBatch *b) {
  char hostbuf[256];
  const char *host = qtaeshst_AgentHost(ctx, hostbuf, sizeof hostbuf);
  for (CourierItem &it : b->items) {
    char **owner = it.occurrence ? &it.occ.owner.name : &it.status.owner.name;
    std::free(*owner);
    *owner = strdup(b->user_name.c_str());
    if (!*owner) return QTAES_ENOMEM;
    if (it.occurrence) continue;
    std::free(it.status.agent_host);
    it.status.agent_host = strdup(host);
    if (!it.status.agent_host) return QTAES_ENOMEM;
  }
  return QTAES_OK;
}

/* Builds a user's batch and gives it to the courier. Returns 0 (also when
** nothing is queued) or the code its back-off follows. */
ReportQueueResult hand_over(AgentContext *ctx, ReportCourier *c, OutgoingQueueEntry *e) {
  auto b = std::unique_ptr<CourierBatch>(new (std::nothrow) CourierBatch);
  if (!b) return QTAES_ENOMEM;
  b->user_id = e->user_id;
  ReportQueueResult orc = read_queue(ctx, e->occurrences, true, b.get());
  ReportQueueResult src = orc == QTAES_OK ? read_queue(ctx, e->statuses, false, b.get()) : QTAES_OK;
  ReportQueueResult result = orc != QTAES_OK ? orc : src;
  if (b->items.empty()) return result;
  char *name = nullptr;
  UserInfo info{};
  if (qtaeuinf_GetUserInfo(ctx, e->user_id, &name, &info) != 0) {
    qtaxtrc_Trace(ctx, "qtaes1_SendOne", 2, "couldn't get info on user %u.\n", e->user_id);
    return QTAES_ENOUSER;
  }
  b->user_name = name ? name : "";
  b->address = info.address ? info.address : "";
  std::free(name);
  qtaeufri_FreeUserInfo(&info);
  ReportQueueResult arc = address_items(ctx, b.get());
  if (arc != QTAES_OK) return arc;
  /* A queue that could not be read whole still sends what lies before the fault. */
  if (result != QTAES_OK) b->result = result;
  c->busy.insert(e->user_id);
  {
    std::lock_guard<std::mutex> hold(c->lock);
    c->todo.push_back(std::move(b));
  }
  c->more.notify_one();
  return QTAES_OK;
}

}  // namespace

ReportQueueResult qtaescst_StartCourier(AgentContext *ctx) {
  static const char kFn[] = "qtaescst_StartCourier";
  if (!ctx || !ctx->outgoing) return QTAES_ENOMEM;
  if (ctx->outgoing->courier) return QTAES_OK;
  auto c = std::unique_ptr<ReportCourier>(new (std::nothrow) ReportCourier);
  if (!c) return QTAES_ENOMEM;
  c->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (c->wake_fd < 0) return QTAES_ENOMEM;
  c->own = *ctx;
  const ConnectionCache *main = ctx->connection_cache;
  if (main) {
    /* Its own cache, sending the process's address and proof, held to its limits. */
    if (qtacini_InitializeCache(ctx->nl, kCourierSlots, &c->cache, main->local, main->local_len,
                                0) != QTAC_OK) {
      qtaxtrc_Trace(ctx, kFn, 2, "failed to set up the courier's connection cache.\n");
      return QTAES_ENOCONN;
    }
    c->cache_open = true;
    c->cache.call_wait_cs = main->call_wait_cs;
    c->cache.addr_wait_cs = main->addr_wait_cs;
    c->cache.io_wait_cs = main->io_wait_cs;
    qtacsid_SetIdentity(&c->cache, main->identity);
    c->own.connection_cache = &c->cache;
  }
  if (ctx->rpc) {
    c->rpc = *ctx->rpc;
    c->own.rpc = &c->rpc;
  }
  ReportCourier *raw = c.get();
  try {
    c->thread = std::thread(run, raw);
  } catch (...) {
    qtaxtrc_Trace(ctx, kFn, 2, "failed to start the courier's thread.\n");
    return QTAES_ENOMEM;
  }
  ctx->outgoing->courier = c.release();
  qtaxtrc_Trace(ctx, kFn, 4, "report delivery runs on its own thread.\n");
  return QTAES_OK;
}

void qtaescsp_StopCourier(AgentContext *ctx) {
  ReportCourier *c = courier_of(ctx);
  if (!c) return;
  {
    std::lock_guard<std::mutex> hold(c->lock);
    c->stopping = true;
    c->todo.clear();
  }
  c->more.notify_all();
  if (c->thread.joinable()) c->thread.join();
  settle(ctx, c, uint32_t(snltmgcs()));
  ctx->outgoing->courier = nullptr;
  delete c;
}

int qtaescfd_CourierDescriptor(AgentContext *ctx) {
  ReportCourier *c = courier_of(ctx);
  return c ? c->wake_fd : -1;
}

int qtaescbz_CourierBusy(AgentContext *ctx, uint32_t user_id) {
  ReportCourier *c = courier_of(ctx);
  return c && c->busy.count(user_id) ? 1 : 0;
}

ReportQueueResult qtaescps_CourierPass(AgentContext *ctx, uint32_t now) {
  ReportCourier *c = courier_of(ctx);
  if (!c) return QTAES_OK;
  settle(ctx, c, now);
  for (OutgoingQueueEntry &e : ctx->outgoing->entries) {
    if (!qtaesdue_TryDue(&e, now) || c->busy.count(e.user_id)) continue;
    if (hand_over(ctx, c, &e) != QTAES_OK) qtaesnxt_NextTry(&e, now, 1);
  }
  return QTAES_OK;
}
