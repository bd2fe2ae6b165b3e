/*
** Schedules whose password checks run side by side (see schedule_checks.h).
*/
#include "schedule_checks.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent_trace.h"
#include "conn_cache.h"
#include "console_owner.h"
#include "job_queue.h"
#include "password_limit.h"
#include "rpc_codecs.h"
#include "rpc_job_handlers.h"
#include "rpc_poll.h"
#include "rpc_table.h"
#include "subagent_params.h"

namespace {

const char *const kFunc = "qtaxscf_FinishScheduleChecks";

/* One kept ScheduleJob call. */
struct KeptCall {
  ncrscctx *cc = nullptr;
  ncrscall *call = nullptr;
  ScheduleJobArgs args{};
  NsConnection *conn = nullptr;
  std::string account;  /* the job's account, for the limits */
  std::string who;      /* the caller's owner name, for the limits */
  bool begun = false;   /* its check has begun (counted as under way) */
  bool checked = false; /* its check has ended, with the result in check (0 accepted) */
  int check = 0;
};

/*
** The pool. The kept calls belong to the loop's thread; a begun one is
** handed to the checker threads through todo and comes back through
** ended, whereupon the descriptor is made readable.
*/
struct Pool {
  AgentContext *ctx = nullptr;
  int fd = -1;
  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<KeptCall *> todo; /* begun, not yet taken by a checker */
  std::vector<KeptCall *> ended;
  bool stopping = false;
  /* the loop's own */
  std::list<std::unique_ptr<KeptCall>> kept; /* every kept call, oldest first */
};

Pool *g_pool = nullptr;

/* A checker thread: takes begun calls in turn and checks their accounts, until the pool stops. */
void checker(Pool *p) {
  std::unique_lock<std::mutex> hold(p->lock);
  for (;;) {
    p->wake.wait(hold, [p] { return p->stopping || !p->todo.empty(); });
    if (p->stopping) return; /* what is left unchecked is dropped with its call */
    KeptCall *k = p->todo.front();
    p->todo.pop_front();
    hold.unlock();
    int rc = qtajqcka_CheckAccount(p->ctx, k->args.job);
    hold.lock();
    k->check = rc;
    k->checked = true;
    p->ended.push_back(k);
    uint64_t one = 1;
    if (write(p->fd, &one, sizeof one) < 0) { /* the counter is full: it is readable anyway */
    }
  }
}

/* Takes the calls whose checks have ended, and empties the descriptor. */
std::vector<KeptCall *> take_ended(Pool *p) {
  std::vector<KeptCall *> out;
  std::lock_guard<std::mutex> hold(p->lock);
  uint64_t n = 0;
  if (read(p->fd, &n, sizeof n) < 0) { /* nothing was signalled */
  }
  out.swap(p->ended);
  return out;
}

/* Answers a kept call and gives its connection back; the call is gone afterwards. */
void answer(Pool *p, KeptCall *k, uint32_t status, uint32_t job_id) {
  AgentContext *ctx = p->ctx;
  int sent = qtaxsjr_ReplyScheduleJob(ctx, k->cc, k->call, &k->args, status, job_id);
  ncrsget<NCRS_END>()(k->call);
  ncrsget<NCRS_FREE>()(k->cc);
  ConnectionCache *cache = ctx->connection_cache;
  if (sent != 0) {
    qtaxtrc_Trace(ctx, kFunc, 2, "the reply of a schedule (status %u) could not be sent, err=%d",
                  unsigned(status), ncrsta2msg(sent));
    /* A kept call's connection is the cache's: dropping it cannot fail. */
    if (cache) static_cast<void>(qtacicon_InvalidateConnection(cache, k->conn));
  } else if (cache) {
    ConnCacheResult rc = qtacrcon_ReleaseConnection(cache, k->conn);
    if (rc != QTAC_OK)
      qtaxtrc_Trace(ctx, kFunc, 2, "connection cache release failed, ret=%d", int(rc));
  }
  p->kept.remove_if([k](const std::unique_ptr<KeptCall> &each) { return each.get() == k; });
}

/* Schedules the job of a call whose check has ended, and answers it. */
void finish(Pool *p, KeptCall *k) {
  AgentContext *ctx = p->ctx;
  PasswordLimiter *lim = qtapwpl_ProcessLimiter(ctx);
  qtapwen_End(lim, k->account.c_str(), k->who.c_str(), k->check == 0 ? 1 : 0, qtapwnow_Now());
  uint32_t status = uint32_t(QTAJQ_EACCOUNT);
  uint32_t job_id = 0;
  if (ctx->pipe) ctx->pipe->notify_flag = 0;
  if (k->check == 0) status = uint32_t(qtajqsac_ScheduleAcceptedJob(ctx, k->args.job, &job_id));
  /* A job that was added is the work process's to know of, answered or not. */
  if (status == 0) qtaxntc_SendProcedureNotice(ctx, RPC_SCHEDULEJOB);
  answer(p, k, status, job_id);
}

/* Begins the checks of waiting calls that may begin, in the order they came; answers those held back. */
int begin_waiting(Pool *p) {
  PasswordLimiter *lim = qtapwpl_ProcessLimiter(p->ctx);
  int answered = 0;
  std::vector<KeptCall *> held;
  std::vector<KeptCall *> begun;
  for (auto &each : p->kept) {
    KeptCall *k = each.get();
    if (k->begun) continue;
    uint32_t wait = 0;
    PasswordCheckStart s =
        qtapwbg_Begin(lim, k->account.c_str(), k->who.c_str(), qtapwnow_Now(), &wait);
    if (s == PasswordCheckStart::kHeld) {
      qtaxtrc_Trace(p->ctx, kFunc, 2, "password checks for %s from %s held back for %u s\n",
                    k->account.c_str(), k->who.c_str(), unsigned(wait));
      held.push_back(k);
    } else if (s == PasswordCheckStart::kBegun) {
      k->begun = true;
      begun.push_back(k);
    }
  }
  if (!begun.empty()) {
    std::lock_guard<std::mutex> hold(p->lock);
    p->todo.insert(p->todo.end(), begun.begin(), begun.end());
  }
  if (begun.size() == 1) p->wake.notify_one();
  else if (!begun.empty()) p->wake.notify_all();
  for (KeptCall *k : held) {
    answer(p, k, SJ_REPLY_HELD_BACK, 0);
    answered++;
  }
  return answered;
}

}  // namespace

uint32_t qtaxscn_CheckThreads(AgentContext *ctx) {
  long v = -1;
  if (ctx && ctx->subagent &&
      sqtsxgpi_GetParamInt(ctx->subagent, "tolvex.password_checks", 0, &v) == 1) {
    if (v >= 1 && v <= QTAX_SC_MOST) return uint32_t(v);
    qtaxtrc_Trace(ctx, "qtaxscn_CheckThreads", 2,
                  "tolvex.password_checks=%ld is out of range 1..%d", v, int(QTAX_SC_MOST));
  }
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp<uint32_t>(n ? n : 1, 1, QTAX_SC_DEFAULT_MOST);
}

int qtaxscs_StartScheduleChecks(AgentContext *ctx, uint32_t threads) {
  if (g_pool || threads < 1 || threads > QTAX_SC_MOST) return -1;
  auto p = std::make_unique<Pool>();
  p->ctx = ctx;
  p->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (p->fd < 0) return -1;
  for (uint32_t i = 0; i < threads; i++) {
    try {
      p->threads.emplace_back(checker, p.get());
    } catch (...) {
      break;
    }
  }
  if (p->threads.empty()) {
    close(p->fd);
    return -1;
  }
  qtaxtrc_Trace(ctx, "qtaxscs_StartScheduleChecks", 4, "%u password checks at once",
                unsigned(p->threads.size()));
  g_pool = p.release();
  return 0;
}

int qtaxsco_ScheduleChecksOn(void) { return g_pool != nullptr; }

int qtaxscd_ScheduleChecksDescriptor(void) { return g_pool ? g_pool->fd : -1; }

int qtaxscq_QueueScheduleCheck(AgentContext *ctx, ncrscctx *cc, ncrscall *call,
                               const ScheduleJobArgs &a, const RpcCaller *caller,
                               NsConnection *conn) {
  auto k = std::make_unique<KeptCall>();
  k->cc = cc;
  k->call = call;
  k->args = a;
  k->conn = conn;
  const JobArguments *job = a.job;
  k->account = job && job->account && job->account->user ? job->account->user : "";
  k->who = qtaxcon_CallerOwner(caller);
  qtaxtrc_Trace(ctx, "qtaxscq_QueueScheduleCheck", 6, "schedule of %s for %s kept for its check",
                k->who.c_str(), k->account.c_str());
  g_pool->kept.push_back(std::move(k));
  begin_waiting(g_pool);
  return RPC_DEFERRED;
}

int qtaxscf_FinishScheduleChecks(AgentContext *ctx) {
  Pool *p = g_pool;
  if (!p || p->ctx != ctx) return 0;
  std::vector<KeptCall *> ended = take_ended(p);
  for (KeptCall *k : ended) finish(p, k);
  int answered = int(ended.size());
  if (!ended.empty()) answered += begin_waiting(p);
  return answered;
}

void qtaxsce_StopScheduleChecks(AgentContext *ctx) {
  Pool *p = g_pool;
  if (!p || p->ctx != ctx) return;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    p->stopping = true;
  }
  p->wake.notify_all();
  for (std::thread &t : p->threads) t.join();
  PasswordLimiter *lim = qtapwpl_ProcessLimiter(ctx);
  for (auto &each : p->kept) {
    KeptCall *k = each.get();
    if (k->begun)
      qtapwen_End(lim, k->account.c_str(), k->who.c_str(),
                  k->checked ? (k->check == 0 ? 1 : 0) : -1, qtapwnow_Now());
    qtaxsjw_WipeScheduleJob(&k->args);
    ncrsget<NCRS_RELEASE>()(k->call, qtaxmsja_MarshalScheduleJobArgs, &k->args);
    ncrsget<NCRS_END>()(k->call);
    ncrsget<NCRS_FREE>()(k->cc);
    if (ctx->connection_cache)
      static_cast<void>(qtacicon_InvalidateConnection(ctx->connection_cache, k->conn));
  }
  p->kept.clear();
  close(p->fd);
  delete p;
  g_pool = nullptr;
}
