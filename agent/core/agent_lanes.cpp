/*
** Lanes and the agent lock (see agent_lanes.h).
*/
#include "agent_lanes.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "zul73.h"

namespace {

/*
** The agent lock: a ticket lock, so that threads take it in the order they
** asked for it. The loop gives it up and takes it again once a pass
** (qtaxaly_YieldAgent): with a plain mutex it could take it back at once,
** however long a lane has waited.
*/
class TicketLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> hold(m_);
    const uint64_t mine = next_++;
    turn_.wait(hold, [&] { return serving_ == mine; });
  }
  void unlock() {
    std::lock_guard<std::mutex> hold(m_);
    serving_++;
    turn_.notify_all();
  }
  /* True when another thread waits for the lock (its holder asking). */
  bool wanted() {
    std::lock_guard<std::mutex> hold(m_);
    return next_ > serving_ + 1;
  }

 private:
  std::mutex m_;
  std::condition_variable turn_;
  uint64_t next_ = 0, serving_ = 0;
};

TicketLock g_agent;
thread_local bool t_holds_agent = false;
/* The calling thread's reader waits under way (they may nest), and whether
** it gave the agent lock up for them. */
thread_local int t_wait_depth = 0;
thread_local bool t_gave_up = false;

/* What the calling thread undoes of the context while it waits without
** the agent lock, and does again after (qtaxlnw_SetWaitScope). */
thread_local std::function<void()> t_scope_leave, t_scope_enter;

/* The client layer's hooks: a thread holding the agent lock gives it up
** while it waits on a reader, and takes it again after. */
void leave_for_wait(void) {
  if (t_wait_depth++ == 0 && t_holds_agent) {
    if (t_scope_leave) t_scope_leave();
    t_holds_agent = false;
    t_gave_up = true;
    g_agent.unlock();
  }
}
void enter_after_wait(void) {
  if (--t_wait_depth == 0 && t_gave_up) {
    t_gave_up = false;
    g_agent.lock();
    t_holds_agent = true;
    if (t_scope_enter) t_scope_enter();
  }
}

/* One task of a lane. */
struct Task {
  std::function<void()> work, finish;
};

/* A lane: its thread, its queue and what cancels its running task. */
struct Lane {
  std::string key;
  std::thread thread;
  std::deque<Task> queue;
  bool running = false;         /* a task's work is under way */
  int unfinished = 0;           /* posted, finish not yet run */
  std::function<void()> cancel; /* the running task's, or empty */
};

/* Every lane, under lock; ended finishes wait in done for the loop. */
struct Lanes {
  std::mutex lock;
  std::condition_variable wake;
  std::map<std::string, std::unique_ptr<Lane>> lanes;
  std::vector<std::pair<std::string, std::function<void()>>> done;
  bool on = false;
  bool stopping = false;
  std::function<void(const std::string &)> last;
  int fd = -1;
};

Lanes &lanes() {
  static Lanes *all = new Lanes(); /* never freed: lane threads may outlive statics */
  return *all;
}

thread_local Lane *t_lane = nullptr;

/* Makes the descriptor readable. */
void signal_done(int fd) {
  const uint64_t one = 1;
  if (fd >= 0) static_cast<void>(!write(fd, &one, sizeof one));
}

/* A lane's thread: takes its tasks in turn, each with the agent lock. */
void lane_main(Lane *lane) {
  Lanes &all = lanes();
  t_lane = lane;
  std::unique_lock<std::mutex> hold(all.lock);
  for (;;) {
    all.wake.wait(hold, [&] { return all.stopping || !lane->queue.empty(); });
    if (all.stopping) break;
    Task task = std::move(lane->queue.front());
    lane->queue.pop_front();
    lane->running = true;
    hold.unlock();
    {
      std::lock_guard<TicketLock> agent(g_agent);
      t_holds_agent = true;
      if (task.work) task.work();
      t_holds_agent = false;
    }
    hold.lock();
    lane->running = false;
    lane->cancel = nullptr;
    if (all.stopping) break;
    all.done.emplace_back(lane->key, std::move(task.finish));
    signal_done(all.fd);
    all.wake.notify_all();
  }
  /* The last work, on this thread, for what it made. */
  std::function<void(const std::string &)> last = all.last;
  hold.unlock();
  if (last) {
    std::lock_guard<TicketLock> agent(g_agent);
    t_holds_agent = true;
    last(lane->key);
    t_holds_agent = false;
  }
}

}  // namespace

void qtaxalk_LockAgent(void) {
  g_agent.lock();
  t_holds_agent = true;
}

void qtaxaul_UnlockAgent(void) {
  if (!t_holds_agent) return;
  t_holds_agent = false;
  g_agent.unlock();
}

void qtaxaly_YieldAgent(void) {
  if (!t_holds_agent || !g_agent.wanted()) return;
  qtaxaul_UnlockAgent();
  qtaxalk_LockAgent();
}

AgentLockRelease::AgentLockRelease() : held_(t_holds_agent) {
  if (!held_) return;
  if (t_scope_leave) t_scope_leave();
  qtaxaul_UnlockAgent();
}

AgentLockRelease::~AgentLockRelease() {
  if (!held_) return;
  qtaxalk_LockAgent();
  if (t_scope_enter) t_scope_enter();
}

void qtaxlnw_SetWaitScope(std::function<void()> leave, std::function<void()> enter) {
  t_scope_leave = std::move(leave);
  t_scope_enter = std::move(enter);
}

LaneResult qtaxlni_InitLanes(void) {
  Lanes &all = lanes();
  std::lock_guard<std::mutex> hold(all.lock);
  if (all.on) return QTAXLN_OK;
  if (all.fd < 0) all.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (all.fd < 0) return QTAXLN_NOTHREAD;
  zuldb_ReaderWaitHooks(leave_for_wait, enter_after_wait);
  all.on = true;
  all.stopping = false;
  return QTAXLN_OK;
}

int qtaxlnon_LanesOn(void) {
  Lanes &all = lanes();
  std::lock_guard<std::mutex> hold(all.lock);
  return all.on && !all.stopping ? 1 : 0;
}

LaneResult qtaxlnp_Post(const std::string &key, std::function<void()> work,
                        std::function<void()> finish) {
  Lanes &all = lanes();
  std::lock_guard<std::mutex> hold(all.lock);
  if (!all.on || all.stopping) return QTAXLN_STOPPED;
  std::unique_ptr<Lane> &slot = all.lanes[key];
  if (!slot) {
    auto lane = std::make_unique<Lane>();
    lane->key = key;
    try {
      lane->thread = std::thread(lane_main, lane.get());
    } catch (...) {
      all.lanes.erase(key);
      return QTAXLN_NOTHREAD;
    }
    slot = std::move(lane);
  }
  slot->queue.push_back(Task{std::move(work), std::move(finish)});
  slot->unfinished++;
  all.wake.notify_all();
  return QTAXLN_OK;
}

int qtaxlnt_OnLane(void) { return t_lane ? 1 : 0; }

int qtaxlnq_Queued(const std::string &key) {
  Lanes &all = lanes();
  std::lock_guard<std::mutex> hold(all.lock);
  auto it = all.lanes.find(key);
  return it == all.lanes.end() ? 0 : it->second->unfinished;
}

void qtaxlnc_SetCancel(std::function<void()> cancel) {
  Lanes &all = lanes();
  std::lock_guard<std::mutex> hold(all.lock);
  if (t_lane) t_lane->cancel = std::move(cancel);
}

int qtaxlnd_Descriptor(void) {
  Lanes &all = lanes();
  std::lock_guard<std::mutex> hold(all.lock);
  return all.on ? all.fd : -1;
}

int qtaxlnf_FinishLanes(void) {
  Lanes &all = lanes();
  std::vector<std::pair<std::string, std::function<void()>>> done;
  {
    std::lock_guard<std::mutex> hold(all.lock);
    uint64_t count = 0;
    if (all.fd >= 0) static_cast<void>(!read(all.fd, &count, sizeof count));
    done.swap(all.done);
  }
  for (auto &d : done) {
    /* Counted as finished before the finish runs: it may post the key's next task. */
    {
      std::lock_guard<std::mutex> hold(all.lock);
      auto it = all.lanes.find(d.first);
      if (it != all.lanes.end()) it->second->unfinished--;
    }
    if (d.second) d.second();
  }
  return int(done.size());
}

void qtaxlns_StopLanes(const std::function<void(const std::string &key)> &last) {
  Lanes &all = lanes();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(all.lock);
    if (!all.on) return;
    all.stopping = true;
    all.last = last;
    for (auto &l : all.lanes) {
      l.second->queue.clear();
      if (l.second->running && l.second->cancel) l.second->cancel();
    }
    all.wake.notify_all();
    for (auto &l : all.lanes) threads.push_back(std::move(l.second->thread));
  }
  {
    /* The lanes need the agent lock to end their task and run last. */
    AgentLockRelease release;
    for (std::thread &t : threads)
      if (t.joinable()) t.join();
  }
  std::lock_guard<std::mutex> hold(all.lock);
  all.lanes.clear();
  all.done.clear();
  all.on = false;
  all.last = nullptr;
}
