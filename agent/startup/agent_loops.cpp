/*
** Main loops of the work and communication processes, and the name-server
** registration.
*/
#include "agent_loops.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <initializer_list>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "agent_lanes.h"
#include "agent_pipe.h"
#include "agent_trace.h"
#include "child_process.h"
#include "conn_cache.h"
#include "event_monitor.h"
#include "event_registry.h"
#include "job_launch.h"
#include "job_queue.h"
#include "monitored_db.h"
#include "trace_retention.h"
#include "wake_set.h"
#include "nncp.h"
#include "report_courier.h"
#include "report_queues.h"
#include "rpc_table.h"
#include "schedule_checks.h"
#include "stop_event.h"
#include "subagent_service.h"
#include "wcrnt.h"
#include "wlnt.h"

namespace {

/* Waits up to ms milliseconds for something to read on the pipe; a pipe whose
** other end has gone is not waited on (it would be readable for ever). */
void wait_for_pipe(const PipeRecord *p, int ms) {
  if (p && p->pipe_fd >= 0 && !p->peer_closed) {
    struct pollfd pf = {p->pipe_fd, POLLIN, 0};
    poll(&pf, 1, ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

/*
** The communication process's pause: up to ms milliseconds, ended as soon as
** a console calls, a cached connection has data, the pipe has a notice, the
** stop event is set, the report courier has finished a batch, a schedule's
** password check or a lane's task has ended or the sub-agent's master has
** sent a request (the driver's wait descriptor). The agent lock is given up
** meanwhile, so that lanes run.
** These join one epoll set (wake, kept by the caller for the loop's life),
** which the callers' wait takes as its one extra descriptor.
*/
void comm_pause(AgentContext *ctx, OsWakeSet *wake, int ms) {
  if (ms <= 0) return;
  AgentLockRelease sleep;
  const PipeRecord *p = ctx->pipe;
  int pipe_fd = p && p->pipe_fd >= 0 && !p->peer_closed ? p->pipe_fd : -1;
  const int fds[] = {pipe_fd,
                     p && p->stop_event ? p->stop_event->read_fd : -1,
                     sqtsxdsc_GetDescriptor(ctx->subagent),
                     qtaescfd_CourierDescriptor(ctx),
                     qtaxscd_ScheduleChecksDescriptor(),
                     qtaxlnd_Descriptor()};
  uint32_t cs = uint32_t((ms + 9) / 10);
  if (os_WakeSetWatch(wake, fds, sizeof fds / sizeof fds[0]) != 0) {
    if (ctx->connection_cache && qtacwai_WaitForCallers(ctx->connection_cache, pipe_fd, cs) >= 0)
      return;
    wait_for_pipe(p, std::min(ms, int(QTAX_COMM_PAUSE_MS)));
    return;
  }
  if (ctx->connection_cache &&
      qtacwai_WaitForCallers(ctx->connection_cache, wake->epoll_fd, cs) >= 0)
    return;
  os_WakeSetWait(wake, ms);
}

/*
** The work process's pause: limit milliseconds, or less when a job becomes
** due before then, so that it starts within a few milliseconds of its due
** time. A job is due from the first instant of its tag's second; the job
** clock's seconds tick with the system clock's. A tag at or below now is a
** job due already that the last pass did not start (its run still going, or
** its start failed): the pass is tried again within a second.
*/
int ms_until_due(AgentContext *ctx, int limit) {
  if (!ctx->job_queue) return limit;
  /* The fraction first: should the second turn in between, the pause comes
  ** out short, never a second too long. It is read from the coarse clock,
  ** whose seconds are the job clock's (time()), which may turn a few
  ** milliseconds after the precise clock's. */
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  const uint32_t now = qtajqnow_CurrentTime(ctx);
  uint32_t first = QTAJQ_DISABLED;
  bool overdue = false;
  for (const QueueListItem &e : ctx->job_queue->index) {
    if (e.tag <= now) overdue = true;
    else if (e.tag < first) first = e.tag; /* the specials are never due */
  }
  if (overdue) limit = std::min(limit, 1000);
  if (first == QTAJQ_DISABLED || first - now > uint32_t(limit / 1000 + 1)) return limit;
  /* One millisecond past the turn of the second, so the clock has turned. */
  long ms = long(first - now) * 1000 - ts.tv_nsec / 1000000 + 1;
  return int(std::clamp<long>(ms, 1, limit));
}

/* True once the process family's stop event is set. */
bool stop_event_set(const PipeRecord *p) {
  return p->stop_event && os_StopEventWait(p->stop_event, 0) == 1;
}

/* Once per poll period: the file-transfer process, then the communication
** process (restarted when it has gone or is late with its PONG, else pinged). */
void supervise_children(AgentContext *ctx) {
  sqtaiwfp_WatchFileProcess(ctx);
  PipeRecord *p = ctx->pipe;
  if (p->peer_closed || p->comm_pid <= 0 || p->last_pong + SQTAI_PONG_WINDOW < p->last_ping)
    sqtairsc_ReStartComm(ctx);
  else sqtaipng_PingComm(ctx);
}

/* The poll period in the clock's hundredths of a second. */
unsigned long period_ticks(const AgentContext *ctx) {
  return static_cast<unsigned long>(ctx->poll_period ? ctx->poll_period : 30) * 100;
}

/* The most running job processes whose ends the work process's sleep watches each. */
constexpr size_t kMostJobWakes = 16;

/* Milliseconds from now until the monitor's clock reaches second due (0 when it has). */
int ms_until_second(uint32_t due, int limit) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  long long now_ms = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  long long ms = static_cast<long long>(due) * 1000 - now_ms + 1;
  return int(std::clamp<long long>(ms, 0, limit));
}

/*
** How long the work process may sleep, at most limit milliseconds (the next
** poll period, or the end of the wait for QUIT): less when a job becomes due,
** an event's interval runs out (with events), the sub-agent's library has a
** time-out or alarm coming, or a running job's end cannot be waited on.
*/
int work_pause_ms(AgentContext *ctx, int limit, bool events) {
  int ms = ms_until_due(ctx, std::max(limit, 0));
  if (events && ctx->event_monitor) {
    uint32_t due = qtatvnd_NextDue(ctx);
    if (due != 0xFFFFFFFFu) ms = due == 0 ? 0 : ms_until_second(due, ms);
  }
  int sub = sqtsxtmo_NextTimeout(ctx->subagent);
  if (sub >= 0) ms = std::min(ms, sub);
  std::vector<int> fds;
  if (qtawjwd_JobWaitDescriptors(&fds) != 0 || fds.size() > kMostJobWakes) ms = std::min(ms, 1000);
  return ms;
}

/*
** The work process's sleep of up to ms milliseconds in its wake set (kept by
** the caller for the loop's life): it ends when the pipe has a notice (or its
** other end has gone), the stop event is set (watched until it has been
** seen), the sub-agent's master sends, a lane's task has ended or a running
** job process ends. The agent lock is given up meanwhile, so that lanes run.
*/
void work_wait(AgentContext *ctx, OsWakeSet *wake, bool stopping, int ms) {
  if (ms <= 0) return;
  AgentLockRelease sleep;
  const PipeRecord *p = ctx->pipe;
  std::vector<int> fds;
  if (p && p->pipe_fd >= 0 && !p->peer_closed) fds.push_back(p->pipe_fd);
  if (p && p->stop_event && !stopping) fds.push_back(p->stop_event->read_fd);
  fds.push_back(sqtsxdsc_GetDescriptor(ctx->subagent));
  fds.push_back(qtaxlnd_Descriptor());
  /* Many running jobs are looked at once a second (work_pause_ms) rather
  ** than each watched: the set would change with every start and end. */
  std::vector<int> jobs;
  qtawjwd_JobWaitDescriptors(&jobs);
  if (jobs.size() <= kMostJobWakes) fds.insert(fds.end(), jobs.begin(), jobs.end());
  if (os_WakeSetWatch(wake, fds.data(), fds.size()) != 0 || os_WakeSetWait(wake, ms) < 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 1000)));
}

/*
** How long the communication process may sleep between passes: until the
** next database poll or trim of the report queues, a user's delivery retry,
** or the sub-agent library's next time-out; at most a second while a
** caller's hand-shake or part of a message waits (their time limits are kept
** by the polls), or while the stop flag has no descriptor to wake the pause.
*/
int comm_pause_ms(AgentContext *ctx, unsigned long last, unsigned long period,
                  unsigned long last_trim, unsigned long trim_every) {
  const unsigned long now = snltmgcs();
  auto left_ms = [now](unsigned long until) { return until > now ? long((until - now) * 10) : 0L; };
  long ms = std::min(left_ms(last + period), left_ms(last_trim + trim_every));
  long retry = qtaeswt_RetryWait(ctx, uint32_t(now));
  if (retry >= 0) ms = std::min(ms, retry * 10);
  int sub = sqtsxtmo_NextTimeout(ctx->subagent);
  if (sub >= 0) ms = std::min(ms, long(sub));
  const PipeRecord *p = ctx->pipe;
  bool stop_wakes = p && p->stop_event && p->stop_event->read_fd >= 0;
  if (qtactmd_TimedWaits(ctx->connection_cache) || !stop_wakes)
    ms = std::min(ms, long(QTAX_COMM_PAUSE_MS));
  return int(std::clamp(ms, 0L, long(INT32_MAX)));
}

/*
** The loop's start with lanes: they are made ready and the loop takes the
** agent lock, which it holds but while it sleeps. Without lanes (no
** descriptor) long work runs on the loop as before.
*/
void start_lanes(AgentContext *ctx, const char *func) {
  if (qtaxlni_InitLanes() != QTAXLN_OK)
    qtaxtrc_Trace(ctx, func, 2, "no lanes: database work stays on the main loop");
  qtaxalk_LockAgent();
}

/* The loop's end: the lanes stop (each deletes the interpreters it made) and
** the agent lock is given up. */
void stop_lanes(AgentContext *ctx) {
  qtaxlns_StopLanes([ctx](const std::string &key) { qtatvle_LaneEnds(ctx, key); });
  qtaxaul_UnlockAgent();
}

}  // namespace

int qtaxwlp_WorkMainLoop(AgentContext *ctx) {
  const unsigned long period = period_ticks(ctx);
  unsigned long last = 0;
  bool first = true;
  bool stopping = false;
  unsigned long stop_since = 0;
  unsigned char buf[SQTAI_RECEIVE_SIZE];
  OsWakeSet wake;
  os_WakeSetInit(&wake);
  start_lanes(ctx, "qtaxwlp_WorkMainLoop");
  for (;;) {
    /* What the lanes have done is taken in, and they get the lock once. */
    qtaxlnf_FinishLanes();
    qtaxaly_YieldAgent();
    if (ctx->job_queue) {
      int rc = qtajqexe_ExecuteJQ(ctx);
      if (rc != 0)
        qtaxtrc_Trace(ctx, "qtaxwlp_WorkMainLoop", 2, "failed to execute the job queue, err=%d.",
                      rc);
      /* Also the job processes no job refers to any more (a cancelled job's). */
      qtawjrp_ReapJobs(ctx);
    }
    unsigned long now = snltmgcs();
    if (!stopping && stop_event_set(ctx->pipe)) {
      stopping = true;
      stop_since = now;
      qtaxtrc_Trace(ctx, "qtaxwlp_WorkMainLoop", 4, "stop event set; waiting for QUIT");
    }
    if (first || now - last >= period) {
      first = false;
      /* While stopping no database is logged on again. */
      if (!stopping) qtamdbpol_PollDatabases(ctx->subagent, ctx);
      /* The trace files of ended processes are kept within their settings. */
      qtaxtrr_PruneTraces(ctx, time(nullptr));
      /* A lost ADD_EVENT or DELETE_EVENT notice is made good here. */
      if (ctx->event_queue) qtaegrcn_Reconcile(ctx);
      last = now;
      /* While stopping nothing is started again. */
      if (!stopping) supervise_children(ctx);
    }
    bool events_left = false;
    if (ctx->event_monitor && !stopping) events_left = qtatvce(ctx, QTATV_BUDGET_MS) == 0;
    sqtsxwai_Wait(ctx->subagent, 0); /* the sub-agent's turn: answers to its traps */
    PipeRecord *p = ctx->pipe;
    int n = sqtaircv_Receive(ctx, buf, sizeof buf);
    if (n > 0 && sqtaiwpm_WorkProcessMessage(ctx, buf, static_cast<size_t>(n)) == SQTAI_QUIT) break;
    if (stopping && (p->peer_closed || p->comm_pid <= 0)) {
      qtaxtrc_Trace(ctx, "qtaxwlp_WorkMainLoop", 4,
                    "communication process gone without QUIT while stopping");
      break;
    }
    if (stopping && now - stop_since >= QTAX_STOP_QUIT_WAIT * 100UL) {
      qtaxtrc_Trace(ctx, "qtaxwlp_WorkMainLoop", 2, "no QUIT within %d seconds of the stop",
                    QTAX_STOP_QUIT_WAIT);
      break;
    }
    /* Asleep until the next timed work, a notice, the stop or a job's end. */
    unsigned long until = stopping
                              ? std::min(last + period, stop_since + QTAX_STOP_QUIT_WAIT * 100UL)
                              : last + period;
    /* A notice may have brought a job due now (a new, changed or moved one):
    ** the next pass comes at once, so the job starts without a pause. */
    int ms = events_left || n > 0
                 ? 0
                 : work_pause_ms(ctx, until > now ? int((until - now) * 10) : 0, !stopping);
    work_wait(ctx, &wake, stopping, ms);
  }
  os_WakeSetClose(&wake);
  stop_lanes(ctx);
  if (ctx->job_queue) qtajqka_KillAll(ctx);
  qtaxtrc_Trace(ctx, "qtaxwlp_WorkMainLoop", 5, "received QUIT message from COMM process.");
  return 0;
}

int qtaxclp_CommMainLoop(AgentContext *ctx) {
  const unsigned long period = period_ticks(ctx);
  const unsigned long trim_every = (QTAX_TRIM_ROUNDS + 1) * 100UL;
  unsigned long last_trim = snltmgcs();
  /* The first pass polls: a database left to the poll at the start is logged on at once. */
  unsigned long last = last_trim - period;
  unsigned counter = 0;
  unsigned char buf[SQTAI_RECEIVE_SIZE];
  int served = 0;
  OsWakeSet wake;
  os_WakeSetInit(&wake);
  start_lanes(ctx, "qtaxclp_CommMainLoop");
  /* The stop event ends the loop too: the watcher's flag may come a moment after it. */
  while (!sqtaistp_StopRequested(ctx->pipe) && !(ctx->pipe && stop_event_set(ctx->pipe))) {
    /* While consoles keep calling or taking reports, the next pass comes without the pause.
    ** Otherwise the pass sleeps until its next timed work, but no longer
    ** than until a console calls or the pipe has a notice. */
    comm_pause(ctx, &wake, served ? 0 : comm_pause_ms(ctx, last, period, last_trim, trim_every));
    qtaxaly_YieldAgent();
    sqtsxwai_Wait(ctx->subagent, 0); /* the sub-agent's turn */
    /* New callers' hand-shakes move on once a pass, not only when the turn
    ** comes round to the listener: under a crowd of consoles calling on new
    ** connections, each hand-shake step would otherwise wait for every other
    ** console's call. Its failures are traced where they happen. */
    if (ctx->connection_cache) static_cast<void>(qtacahs_AdvanceHandshakes(ctx->connection_cache));
    served = 0;
    for (int k = 0; k < QTAX_CALLS_PER_PASS && ctx->connection_cache && qtaxrp_RPCPoll(ctx); k++)
      served = 1;
    if (qtaxscf_FinishScheduleChecks(ctx) > 0) served = 1;
    if (qtaxlnf_FinishLanes() > 0) served = 1;
    int n = sqtaircv_Receive(ctx, buf, sizeof buf);
    if (n > 0) sqtaicpm_CommProcessMessage(ctx, buf, static_cast<size_t>(n));
    if (ctx->outgoing) {
      /* A pass always ends well: each user's failure only moves its next try. */
      static_cast<void>(qtaessnd_SendAll(ctx));
      /* Reports still waiting behind one just delivered go in the next pass. */
      if (ctx->outgoing->delivered) served = 1;
    }
    unsigned long now = snltmgcs();
    if (now - last >= period) {
      qtamdbpol_PollDatabases(ctx->subagent, ctx);
      last = now;
    }
    /* The report queues are trimmed in round 1801 and every 1801 after, and
    ** at the latest 1801 seconds after the last trim when rounds are few. */
    if (counter == QTAX_TRIM_ROUNDS || now - last_trim >= trim_every) {
      counter = 0;
      last_trim = now;
      ReportQueueResult trimmed = ctx->outgoing ? qtaestrm_TrimQueues(ctx) : QTAES_OK;
      if (trimmed != QTAES_OK)
        qtaxtrc_Trace(ctx, __func__, 2, "trimming the report queues failed: %s\n",
                      qtaestx_ResultText(trimmed));
    } else {
      counter++;
    }
  }
  os_WakeSetClose(&wake);
  stop_lanes(ctx);
  qtaxtrc_Trace(ctx, "qtaxclp_CommMainLoop", 4, "stop flag set; sending QUIT");
  sqtaiswd_SendWord(ctx, SQTAI_QUIT);
  return 0;
}

int qtaxreg_RegisterWithNames(AgentContext *ctx, const char *address) {
  static const char kFunc[] = "qtaxreg_RegisterWithNames";
  int code = 0;
  std::string line, path, program;
  char host[132];
  char home[512];
  char dir[4096];
  size_t home_len = 0;
  nlerr er;

  if (snlgfqh(host, sizeof host) != 0) {
    code = 1;
  } else if (!address || !*address || std::strpbrk(address, "\r\n")) {
    /* The line is a command to the utility: a line break would add another. */
    code = 2;
  } else {
    /* The agent's name in the name server's default domain. */
    char name[255];
    size_t name_len = 0;
    std::snprintf(name, sizeof name, "ZULMAR_AGENT_%s", host);
    if (nncpqnm_qualify_name(ctx->nl, name, sizeof name, &name_len) != 0) {
      code = 6;
    } else {
      line = std::string("reg ") + name + " -h" + host + " -tZULMAR_AGENT -d" + address + "\n";
    }
  }
  if (code == 0) {
    if (snlfnhdir(&er, home, sizeof home, &home_len) != 0 || !ctx->agent_dir) {
      code = 3;
    } else {
      path = std::string(home) + "/network/" + ctx->agent_dir + "/names.reg";
      nlfhdl *h = nullptr;
      size_t put = 0;
      if (snlfohd(&er, path.c_str(), NLF_WRITE | NLF_CREATE | NLF_NOFOLLOW, &h) != 0) {
        code = 3;
      } else {
        if (snlfwrt(&er, h, line.data(), line.size(), &put) != 0) code = 3;
        if (snlfchd(&er, h) != 0) code = 3;
      }
    }
  }
  if (code == 0) {
    if (os_ProgramDirectory(dir, sizeof dir) != 0) {
      code = 4;
    } else {
      program = std::string(dir) + "/zdirctl";
      std::string arg = "@" + path;
      char *args[] = {arg.data()};
      int rc = sqtasys_StartBackground(program.c_str(), 1, args);
      if (rc != 0) {
        code = 5;
        std::string text = "cannot start " + program + ": " + std::strerror(rc);
        qtaxlog_LogLine(ctx, kFunc, text.c_str());
      }
    }
  }
  if (code != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "failed,err=%d", code);
    qtaxlog_LogLine(ctx, kFunc, text);
    return code;
  }
  qtaxtrc_Trace(ctx, kFunc, 4, "registering %s with the name server", host);
  return 0;
}
