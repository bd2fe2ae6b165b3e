/*
** Lanes: work on a database that may take long, run off the loop's thread.
**
** A statement on a database another account owns goes through a reader
** process and can take as long as that account makes it take (a view that
** never ends, a lock held). Such work (an event's evaluation, a database's
** poll, a registration's first evaluation) runs on a lane: one worker thread
** per key (the database's service name or the event's object), which runs
** the tasks posted under its key in turn. One key's slow task delays only
** the tasks of that key; the loop and every other lane go on.
**
** The agent lock. The process's context (the AgentContext and all it holds,
** the Tcl interpreters' shared state) is not made for several threads, so
** whoever touches it holds the agent lock: the loop holds it except while it
** sleeps, and a lane holds it while it runs a task, except while the task
** waits on a reader (the client layer's blocking hooks, set by
** qtaxlni_InitLanes, release it for the wait). So the context is used by one
** thread at a time, as before, and only waits happen side by side.
**
** A task has two steps: work, run on the lane (the lock held), and finish,
** run on the loop's thread by qtaxlnf_FinishLanes (the lock held), in the
** order the works ended. A descriptor is readable while finishes wait, for
** the loop's wake set.
*/
#ifndef AGENT_CORE_AGENT_LANES_H
#define AGENT_CORE_AGENT_LANES_H

#include <functional>
#include <string>

/* Lanes' results. */
enum [[nodiscard]] LaneResult : int{
    QTAXLN_OK = 0,
    QTAXLN_STOPPED = 1, /* the lanes are stopping (or were never started): nothing was posted */
    QTAXLN_NOTHREAD = 2 /* no thread or descriptor could be made */
};

/*
** Takes the agent lock for the calling thread (the loop's, once at its
** start). Lanes' threads take it themselves. Not recursive.
*/
void qtaxalk_LockAgent(void);

/* Gives the agent lock up (the loop, when it ends). */
void qtaxaul_UnlockAgent(void);

/*
** Lets every thread that waits for the agent lock have it once, then takes
** it again: the loop's call once a pass, so that a busy loop does not keep
** the lanes waiting. Does nothing when nobody waits.
*/
void qtaxaly_YieldAgent(void);

/*
** Gives the agent lock up for as long as it lives, and takes it again when
** it goes: the loop's sleep, or any wait that touches nothing of the
** context. Does nothing on a thread that does not hold the lock.
*/
class AgentLockRelease {
 public:
  AgentLockRelease();
  ~AgentLockRelease();
  AgentLockRelease(const AgentLockRelease &) = delete;
  AgentLockRelease &operator=(const AgentLockRelease &) = delete;

 private:
  bool held_;
};

/*
** Sets what the calling thread undoes of the shared context before it gives
** the agent lock up for a wait (leave, the lock still held) and does again
** once it has it back (enter): a switch of the process's language made for
** one event must not be seen by another thread meanwhile. Empty functions
** clear it.
*/
void qtaxlnw_SetWaitScope(std::function<void()> leave, std::function<void()> enter);

/*
** Makes the process's lanes ready: the descriptor, and the client layer's
** blocking hooks that give the agent lock up while a reader is waited on.
** Returns QTAXLN_OK, or QTAXLN_NOTHREAD when the descriptor cannot be made
** (the callers then run their work on the loop, as without lanes).
*/
LaneResult qtaxlni_InitLanes(void);

/* 1 once qtaxlni_InitLanes succeeded and until qtaxlns_StopLanes, else 0. */
int qtaxlnon_LanesOn(void);

/*
** Posts a task on the lane of key (made at its first task). work runs on the
** lane with the agent lock held; finish, when given, on the loop's thread
** in qtaxlnf_FinishLanes. A task posted while the lanes stop is neither run
** nor finished. Returns QTAXLN_OK, QTAXLN_STOPPED, or QTAXLN_NOTHREAD when
** the lane's thread cannot be started.
*/
LaneResult qtaxlnp_Post(const std::string &key, std::function<void()> work,
                        std::function<void()> finish);

/* 1 on a lane's thread, else 0. */
int qtaxlnt_OnLane(void);

/* The number of tasks of key posted and not yet finished (running ones included). */
int qtaxlnq_Queued(const std::string &key);

/*
** Sets, for the task running on the calling lane, what stops it at once
** (Tcl_CancelEval of its interpreter, say); an empty function clears it.
** qtaxlns_StopLanes calls it from the loop's thread.
*/
void qtaxlnc_SetCancel(std::function<void()> cancel);

/* The descriptor readable while finishes wait; -1 without lanes. */
int qtaxlnd_Descriptor(void);

/*
** Runs, on the loop's thread, the finishes of the tasks that have ended.
** Returns how many ran.
*/
int qtaxlnf_FinishLanes(void);

/*
** Stops the lanes: queued tasks are dropped, a running task is cancelled
** (its cancel function) and waited for, then every lane runs last(key) on
** its own thread with the agent lock held (for what must happen there:
** deleting the interpreters it made) and ends. Called on the loop's thread,
** holding the agent lock (given up while it waits). Finishes not yet run are
** dropped.
*/
void qtaxlns_StopLanes(const std::function<void(const std::string &key)> &last);

#endif /* AGENT_CORE_AGENT_LANES_H */
