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
** An epoll descriptor over up to four others (-1s are left out), made once
** and kept across waits; it is made again only when the descriptors it
** watches change (a pipe closed, a sub-agent, courier or check pool started). Closes
** itself.
*/
struct WakeSet {
  int fd = -1;
  int watched[4] = {-1, -1, -1, -1};

  WakeSet() = default;
  ~WakeSet() { close_set(); }
  WakeSet(const WakeSet &) = delete;
  WakeSet &operator=(const WakeSet &) = delete;

  /* The set over a, b, c and d: the kept one when it watches just these
  ** numbers. Each is added again (EEXIST when it is still the same file): a
  ** descriptor closed and its number reused by another file (a sub-agent
  ** connection made again) is then watched too. Returns the set's
  ** descriptor, -1 when no epoll instance can be made. */
  int over(int a, int b, int c, int d) {
    if (fd < 0 || watched[0] != a || watched[1] != b || watched[2] != c || watched[3] != d) {
      close_set();
      fd = epoll_create1(EPOLL_CLOEXEC);
      if (fd < 0) return -1;
      watched[0] = a;
      watched[1] = b;
      watched[2] = c;
      watched[3] = d;
    }
    for (int each : watched) {
      if (each < 0) continue;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = each;
      epoll_ctl(fd, EPOLL_CTL_ADD, each, &ev);
    }
    return fd;
  }

  void close_set() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

/*
** The communication process's pause: up to ms milliseconds, ended as soon as
** a console calls, a cached connection has data, the pipe has a notice, the
** report courier has finished a batch, a schedule's password check has
** ended or the sub-agent's master has sent a request (the driver's wait
** descriptor). With the courier, the checks or the
** sub-agent, these join the pipe in one epoll set (wake, kept by the caller
** across pauses), which the callers' wait takes as its one extra descriptor.
*/
void comm_pause(AgentContext *ctx, WakeSet &wake, int ms) {
  if (ms <= 0) return;
  const PipeRecord *p = ctx->pipe;
  int pipe_fd = p && p->pipe_fd >= 0 && !p->peer_closed ? p->pipe_fd : -1;
  int sub_fd = sqtsxdsc_GetDescriptor(ctx->subagent);
  int courier_fd = qtaescfd_CourierDescriptor(ctx);
  int checks_fd = qtaxscd_ScheduleChecksDescriptor();
  uint32_t cs = uint32_t((ms + 9) / 10);
  int wake_fd = sub_fd < 0 && courier_fd < 0 && checks_fd < 0
                    ? -1
                    : wake.over(pipe_fd, sub_fd, courier_fd, checks_fd);
  if (wake_fd < 0) {
    if (ctx->connection_cache && qtacwai_WaitForCallers(ctx->connection_cache, pipe_fd, cs) >= 0)
      return;
    wait_for_pipe(p, ms);
    return;
  }
  if (ctx->connection_cache && qtacwai_WaitForCallers(ctx->connection_cache, wake_fd, cs) >= 0)
    return;
  struct pollfd pf = {wake_fd, POLLIN, 0};
  poll(&pf, 1, ms);
}

/*
** The work process's pause: limit milliseconds, or less when a job becomes
** due before then, so that it starts within a few milliseconds of its due
** time. A job is due from the first instant of its tag's second; the job
** clock's seconds tick with the system clock's. Tags at or below now are
** left out: those jobs are due already, and one that was not started (its
** run still going) waits for the next pass like any other.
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
  for (const QueueListItem &e : ctx->job_queue->index)
    if (e.tag > now && e.tag < first) first = e.tag; /* the specials are never due */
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
  else
    sqtaipng_PingComm(ctx);
}

/* Writes one line to the log and the trace. */
void log_line(AgentContext *ctx, const char *func, const char *text) {
  qtaxtrc_Trace(ctx, func, 2, "%s", text);
  if (ctx->nl && ctx->nl->log) nldlprintf(ctx->nl->log, "%s: %s\n", func, text);
}

/* The poll period in the clock's hundredths of a second. */
unsigned long period_ticks(const AgentContext *ctx) {
  return static_cast<unsigned long>(ctx->poll_period ? ctx->poll_period : 30) * 100;
}

}  // namespace

int qtaxwlp_WorkMainLoop(AgentContext *ctx) {
  const unsigned long period = period_ticks(ctx);
  unsigned long last = 0;
  bool first = true;
  bool stopping = false;
  unsigned long stop_since = 0;
  unsigned char buf[SQTAI_RECEIVE_SIZE];
  for (;;) {
    if (ctx->job_queue) {
      int rc = qtajqexe_ExecuteJQ(ctx);
      if (rc != 0)
        qtaxtrc_Trace(ctx, "qtaxwlp_WorkMainLoop", 2, "failed to execute the job queue, err=%d.", rc);
      /* Also the job processes no job refers to any more (a cancelled job's). */
      sqtatejrp_ReapJobs(ctx);
    }
    unsigned long now = snltmgcs();
    if (!stopping && stop_event_set(ctx->pipe)) {
      stopping = true;
      stop_since = now;
      qtaxtrc_Trace(ctx, "qtaxwlp_WorkMainLoop", 4, "stop event set; waiting for QUIT");
    }
    if (first || now - last >= period) {
      first = false;
      qtadbpol_PollDatabases(ctx->subagent, ctx);
      /* The trace files of ended processes are kept within their settings. */
      qtaxtrr_PruneTraces(ctx, time(nullptr));
      /* A lost ADD_EVENT or DELETE_EVENT notice is made good here. */
      if (ctx->event_queue) qtaegrcn_Reconcile(ctx);
      last = now;
      /* While stopping nothing is started again. */
      if (!stopping) supervise_children(ctx);
    }
    if (ctx->event_monitor && !stopping) qtatvce(ctx, QTATV_BUDGET_MS);
    sqtsxwai_Wait(ctx->subagent, 0); /* the sub-agent's turn: answers to its traps */
    PipeRecord *p = ctx->pipe;
    int n = sqtaircv_Receive(ctx, buf, sizeof buf);
    if (n > 0 && sqtaiwpm_WorkProcessMessage(ctx, buf, static_cast<size_t>(n)) == SQTAI_QUIT)
      break;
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
    wait_for_pipe(p, ms_until_due(ctx, 1000));
  }
  if (ctx->job_queue) qtajqka_KillAll(ctx);
  qtaxtrc_Trace(ctx, "qtaxwlp_WorkMainLoop", 5, "received QUIT message from COMM process.");
  return 0;
}

int qtaxclp_CommMainLoop(AgentContext *ctx) {
  const unsigned long period = period_ticks(ctx);
  unsigned long last = snltmgcs();
  unsigned counter = 0;
  unsigned char buf[SQTAI_RECEIVE_SIZE];
  int served = 0;
  std::chrono::steady_clock::time_point pause_end{};
  WakeSet wake;
  while (!sqtaistp_StopRequested(ctx->pipe)) {
    /* While consoles keep calling or taking reports, the next pass comes without the pause.
    ** Otherwise the pass waits out the rest of its second, but no longer
    ** than until a console calls or the pipe has a notice. */
    int pause_ms = 0;
    if (!served) {
      auto now = std::chrono::steady_clock::now();
      if (pause_end <= now) pause_end = now + std::chrono::milliseconds(QTAX_COMM_PAUSE_MS);
      pause_ms = int(std::chrono::ceil<std::chrono::milliseconds>(pause_end - now).count());
    }
    comm_pause(ctx, wake, pause_ms);
    sqtsxwai_Wait(ctx->subagent, 0); /* the sub-agent's turn */
    served = ctx->connection_cache ? qtaxrp_RPCPoll(ctx) : 0;
    if (qtaxscf_FinishScheduleChecks(ctx) > 0) served = 1;
    int n = sqtaircv_Receive(ctx, buf, sizeof buf);
    if (n > 0) sqtaicpm_CommProcessMessage(ctx, buf, static_cast<size_t>(n));
    if (ctx->outgoing) {
      qtaessnd_SendAll(ctx);
      /* Reports still waiting behind one just delivered go in the next pass. */
      if (ctx->outgoing->delivered) served = 1;
    }
    unsigned long now = snltmgcs();
    if (now - last >= period) {
      qtadbpol_PollDatabases(ctx->subagent, ctx);
      last = now;
    }
    /* The report queues are trimmed in iteration 1801 and every 1801 after. */
    if (counter == QTAX_TRIM_ROUNDS) {
      counter = 0;
      if (ctx->outgoing) qtaestrm_TrimQueues(ctx);
    } else {
      counter++;
    }
  }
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
        log_line(ctx, kFunc, text.c_str());
      }
    }
  }
  if (code != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "failed,err=%d", code);
    log_line(ctx, kFunc, text);
    return code;
  }
  qtaxtrc_Trace(ctx, kFunc, 4, "registering %s with the name server", host);
  return 0;
}
