/*
** The communication process: start-up, main loop and teardown.
*/
#include "comm_process.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "agent_startup.h"
#include "agent_loops.h"
#include "agent_pipe.h"
#include "agent_trace.h"
#include "conn_cache.h"
#include "event_registry.h"
#include "job_queue.h"
#include "mib_tables.h"
#include "monitored_db.h"
#include "nncp.h"
#include "process_tree.h"
#include "queue_cipher.h"
#include "report_courier.h"
#include "report_queues.h"
#include "registration_checks.h"
#include "schedule_checks.h"
#include "stop_event.h"
#include "subagent_params.h"
#include "subagent_service.h"
#include "user_table.h"
#include "wake_set.h"
#include "wlnt.h"
#include "zul73.h"

namespace {

/* Opens a new console user's outgoing report queues. Returns 0, or
** QUEUE_ENOMEM (the user table's code for a user it could not set up). */
int open_user_reports(AgentContext *ctx, uint32_t user_id) {
  return qtaesadd_AddNewOutgoingQueues(ctx, user_id) == QTAES_OK ? 0 : QUEUE_ENOMEM;
}

constexpr char kProgram[] = "tolvexc";

/* Slots of the connection cache of the consoles' connections
** (tolvex.connection_slots), with its bounds. */
constexpr long kCacheSlots = 256;
constexpr long kMostCacheSlots = 65536;

/* Seconds a caller has for its hand-shake and for the rest of a begun
** message (tolvex.peer_timeout), and a console for taking one report
** (tolvex.report_timeout). */
constexpr long kPeerTimeout = 5;
constexpr long kReportTimeout = 2;
constexpr long kMostTimeout = 600;

/* An integer setting within [low, high], else dflt. */
long setting(AgentContext *ctx, const char *key, long dflt, long low, long high) {
  long v = -1;
  if (sqtsxgpi_GetParamInt(ctx->subagent, key, 0, &v) != 1) return dflt;
  if (v < low || v > high) {
    qtaxtrc_Trace(ctx, "CommBody", 2, "%s=%ld is out of range %ld..%ld; %ld used", key, v, low, high, dflt);
    return dflt;
  }
  return v;
}

/* The limits the communication process holds every peer to: a hand-shake
** or a message that stalls is dropped, a console that does not take its
** report in time is backed off, and a whole call waits before it is served,
** so that no peer holds the loop. */
void limit_peers(AgentContext *ctx) {
  ConnectionCache *c = ctx->connection_cache;
  uint32_t peer_cs = uint32_t(setting(ctx, "tolvex.peer_timeout", kPeerTimeout, 1, kMostTimeout) * 100);
  c->addr_wait_cs = peer_cs;
  c->io_wait_cs = peer_cs;
  c->call_wait_cs = uint32_t(setting(ctx, "tolvex.report_timeout", kReportTimeout, 1, kMostTimeout) * 100);
  c->whole_calls = 1;
}

/* The listen address when tolvex.address is not configured. */
constexpr char kDefaultAddress[] = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748))";

/* Records a start-up failure under facility 30; the process is quiet, so the
** record is made directly. */
void record(AgentContext *ctx, int code, const char *text) {
  qtaxtrc_Trace(ctx, "CommBody", 2, "start-up failed, QTS-%d", code);
  /* The queues this process opens are the work process's too, which opens
  ** them first and prints why one cannot be opened (a wrong key, a file's
  ** path): the start-up refusal stays one message. */
  if (code == QTAX_ERR_USERTABLE || code == QTAX_ERR_JOBQUEUE || code == QTAX_ERR_EVENTREG) return;
  /* A record already on the stack says what to do; the step's code would only repeat it. */
  if (!ctx->nl || nlercnt(&ctx->nl->errstk) == 0) qtaxerr_RecordNl(ctx->nl, code, text);
}

/* The subtree list as the driver receives it; from: the first subtree handed on. */
void *subtree_list(int from) {
  return const_cast<MibSubtree **>(qtamib_Subtrees + from);
}

/* Handles of the per-database registrations, in database order. */
std::vector<void *> g_db_handles;

/*
** Registers the MIB with the sub-agent driver: per database first (the
** applTable row with the database's index) when the driver asks for that,
** then the subtree list without the applTable; else the whole list once.
** Returns 0 or the driver's failure.
*/
int register_mib(AgentContext *ctx, void **mib_handle) {
  if (sqtsxcap_GetCapabilities(ctx->subagent) & 1u) {
    const MibSubtree *appl = qtamib_Subtrees[0];
    for (uint32_t i = 0; i < ctx->database_count; i++) {
      MibVarbind index = {nullptr, &appl->index_defs[0], ctx->databases[i].service->index,
                          nullptr};
      void *handle = nullptr;
      if (sqtsxrdb_RegisterDatabase(ctx->subagent, subtree_list(0), &index, 0, &handle) != 0)
        return -1;
      g_db_handles.push_back(handle);
    }
    return sqtsxreg_RegisterMib(ctx->subagent, subtree_list(1), mib_handle);
  }
  return sqtsxreg_RegisterMib(ctx->subagent, subtree_list(0), mib_handle);
}

/* Undoes register_mib with the same list and handles. */
void deregister_mib(AgentContext *ctx, void *mib_handle) {
  for (void *h : g_db_handles) sqtsxddb_DeregisterDatabase(ctx->subagent, 0, h);
  int from = g_db_handles.empty() ? 0 : 1;
  g_db_handles.clear();
  if (mib_handle) sqtsxdrg_DeregisterMib(ctx->subagent, subtree_list(from), mib_handle);
}

/* Releases what the body set up, in reverse order. */
void teardown(KsRuntime *rt, AgentContext *ctx, void *mib_handle) {
  qtaxsce_StopScheduleChecks(ctx);
  /* The lanes have stopped: registrations still kept for their test go unanswered. */
  qtaxrks_StopRegistrations(ctx);
  // Shutting down: a queue that fails to close leaves nothing more to do.
  if (ctx->event_queue) static_cast<void>(qtaegcls_CloseEQ(ctx));
  if (ctx->job_queue) qtajqcls_CloseJQ(ctx);
  if (ctx->outgoing) static_cast<void>(qtaesfre_FreeOutgoingQueues(ctx));
  if (ctx->users) {
    char path[512];
    size_t len = 0;
    // Shutting down: a close that fails leaves nothing more to do.
    static_cast<void>(qtaeucls_CloseUserTable(ctx, path, sizeof path, &len));
  }
  if (ctx->connection_cache) {
    // Shutting down with the cache open: neither can fail.
    static_cast<void>(qtacade_DeinitializeAuxiliaryAddress(ctx->connection_cache));
    static_cast<void>(qtaccls_CloseAgentCache(ctx));
  }
  if (ctx->nl && ctx->nl->nncp) nncptrm_terminate(ctx->nl);
  qtaxrpd_FreeRpcContext(ctx);
  qtanfre_FreeNls(ctx);
  deregister_mib(ctx, mib_handle);
  qtaxfre_FreeAgentContext(rt, ctx);
}

/* The value of part (PORT, KEY) of an address text, or "". */
std::string address_part(const std::string &address, const char *part) {
  std::string up;
  for (char ch : address) up += char(toupper(static_cast<unsigned char>(ch)));
  size_t at = up.find(std::string("(") + part);
  if (at == std::string::npos) return "";
  at = up.find('=', at);
  if (at == std::string::npos) return "";
  size_t end = up.find(')', at);
  std::string v =
      address.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  while (!v.empty() && v.front() == ' ') v.erase(0, 1);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

/* Who holds the listening socket on address, in words ("another socket" when that cannot be told). */
std::string holder_of(const std::string &address) {
  char who[256] = "";
  std::string port = address_part(address, "PORT"), key = address_part(address, "KEY");
  int n = port.empty() ? 0 : std::atoi(port.c_str());
  if (os_SocketHolder(n, key.empty() ? nullptr : key.c_str(), who, sizeof who)) return who;
  return "another socket";
}

/*
** Waits up to ms milliseconds while answering the work process's notices
** (its PINGs, so that it keeps this process for a live one). Returns true
** when the stop has come meanwhile.
*/
bool wait_answering(AgentContext *ctx, int ms) {
  PipeRecord *p = ctx->pipe;
  OsWakeSet wake;
  os_WakeSetInit(&wake);
  unsigned char buf[SQTAI_RECEIVE_SIZE];
  const unsigned long until = snltmgcs() + unsigned(ms) / 10;
  bool stopped = false;
  for (;;) {
    stopped =
        sqtaistp_StopRequested(p) || (p->stop_event && os_StopEventWait(p->stop_event, 0) == 1);
    unsigned long now = snltmgcs();
    if (stopped || now >= until) break;
    std::vector<int> fds;
    if (p->pipe_fd >= 0 && !p->peer_closed) fds.push_back(p->pipe_fd);
    if (p->stop_event) fds.push_back(p->stop_event->read_fd);
    if (os_WakeSetWatch(&wake, fds.data(), fds.size()) != 0 ||
        os_WakeSetWait(&wake, int((until - now) * 10)) < 0)
      break;
    int n = sqtaircv_Receive(ctx, buf, sizeof buf);
    if (n > 0) sqtaicpm_CommProcessMessage(ctx, buf, static_cast<size_t>(n));
  }
  os_WakeSetClose(&wake);
  return stopped;
}

/* The longest pause between tries of a held address, in milliseconds. */
constexpr int kMostHeldPause = 30000;

/*
** Opens the consoles' listener on address. At the agent's start a held
** address fails it (QTAC_INUSE: the administrator learns at once that the
** address is taken). In a communication process the running agent started
** again, while another socket holds the address (anyone's listener, taken
** while this process was away) it waits for it rather than ending, since its
** end would stop the whole agent: it answers the work process meanwhile, tries again
** after a pause that doubles up to kMostHeldPause, and says in its trace and
** the log who holds the address, when that can be told (each new holder
** once). Returns QTAC_OK or the cache's other failures; *stopped is set
** (with QTAC_INUSE) when the stop came while the address was held.
*/
ConnCacheResult open_listener(AgentContext *ctx, const char *address, uint32_t slots,
                              bool *stopped) {
  *stopped = false;
  int pause = 1000;
  std::string told;
  for (;;) {
    ConnCacheResult rc = qtacopn_OpenAgentCache(ctx, slots, address, 1);
    if (rc != QTAC_INUSE || !ctx->pipe->comm_started) {
      if (rc == QTAC_OK && !told.empty())
        qtaxlog_LogLine(ctx, "CommBody",
                        (std::string("listening on ") + address + " again").c_str());
      return rc;
    }
    /* Its record would be printed as a failure at the end; the wait is none. */
    if (ctx->nl) nlerclr(&ctx->nl->errstk);
    std::string who = holder_of(address);
    std::string text = std::string("tolvex.address ") + address + " is held by " + who +
                       "; consoles and job reports wait until it is free, trying again in " +
                       std::to_string(pause / 1000) + " s";
    if (who != told) qtaxlog_LogLine(ctx, "CommBody", text.c_str());
    else qtaxtrc_Trace(ctx, "CommBody", 4, "%s", text.c_str());
    told = who;
    if (wait_answering(ctx, pause)) {
      *stopped = true;
      return QTAC_INUSE;
    }
    pause = std::min(pause * 2, kMostHeldPause);
  }
}

}  // namespace

int CommBody(KsRuntime *rt, AgentContext *ctx, int argc, char **argv) {
  int subagent_active = 0;
  void *mib_handle = nullptr;
  const char *address = nullptr;
  const char *value = nullptr;
  int len = 0;
  bool stopped = false;

  if (AgentInit(rt, ctx, argc, argv, &subagent_active) != 0) {
    /* The work process makes the same start-up with the same words and
    ** parameter file, and says why it failed: said here too, the refusal
    ** would be two lines. */
    qtaxtrc_Trace(ctx, "CommBody", 2, "start-up failed: the work process's start-up says why");
    if (ctx->nl) nlerclr(&ctx->nl->errstk);
    goto failed;
  }

  if (subagent_active) {
    if (register_mib(ctx, &mib_handle) != 0) {
      record(ctx, QTAX_ERR_SUBAGENT_REG, QTAX_COMPONENT_AGENT);
      goto failed;
    }
  }

  ctx->rpc = nullptr;
  if (qtaxrpi_InitRpcContext(0, &ctx->rpc, nullptr, ctx->nl) != 0) {
    record(ctx, QTAX_ERR_RPC, nullptr);
    goto failed;
  }

  /* Without tolvex.address the agent listens on the loopback interface only:
  ** exposing it to the network is a deliberate setting. */
  if (sqtsxgps_GetParamString(ctx->subagent, "tolvex.address", 0, &address) <= 0) {
    address = kDefaultAddress;
    qtaxtrc_Trace(ctx, "CommBody", 4, "tolvex.address is not set; listening on %s", address);
  }
  if (open_listener(
          ctx, address,
          uint32_t(setting(ctx, "tolvex.connection_slots", kCacheSlots, 1, kMostCacheSlots)),
          &stopped) != QTAC_OK) {
    if (!stopped) record(ctx, QTAX_ERR_CONNCACHE, nullptr);
    goto failed;
  }
  limit_peers(ctx);
  /* Consoles and the job processes only: see caller_auth.h. */
  len = sqtsxgps_GetParamString(ctx->subagent, "tolvex.console_group", 0, &value);
  if (qtacapo_AdmitByPolicy(ctx, len > 0 ? std::string(value, size_t(len)).c_str() : nullptr, 1,
                            QTAU_ROLE_COMMAND) != QTAC_OK) {
    record(ctx, QTAX_ERR_CONNCACHE, nullptr);
    goto failed;
  }
  /* On an ipc address, job processes, whose accounts may not reach the
  ** agent's own socket, report on a socket of their own beside it. Without
  ** it consoles are still served; the cache traced why. */
  if (qtacjls_ListenForJobs(ctx->connection_cache) != QTAC_OK)
    qtaxtrc_Trace(ctx, "CommBody", 2, "job processes under other accounts cannot report on %s",
                  address);
  /* With tolvex.handshake_thread = true new callers prove themselves on a
  ** thread of their own, beside the calls served here: more calls a second
  ** on new connections, but a longer tail of late answers (the thread and
  ** the loop each wait for a processor). By default the loop moves their
  ** hand-shakes on itself. */
  len = sqtsxgps_GetParamString(ctx->subagent, "tolvex.handshake_thread", 0, &value);
  if (len == 4 && strncasecmp(value, "true", 4) == 0 &&
      qtacsht_StartHandshakes(ctx->connection_cache) != QTAC_OK)
    qtaxtrc_Trace(ctx, "CommBody", 2, "new callers' hand-shakes stay on the main loop");

  len = sqtsxgps_GetParamString(ctx->subagent, "qta.register_with_names", 0, &value);
  if (!(len == 5 && strncasecmp(value, "false", 5) == 0))
    qtaxreg_RegisterWithNames(ctx, address);

  if (sqtsxgps_GetParamString(ctx->subagent, "tolvex.spawnaddress", 0, &value) <= 0) {
    record(ctx, QTAX_ERR_NOSPAWNADDR, nullptr);
    goto failed;
  }

  if (qtaeuini_InitUQ(ctx, 1) != 0) {
    record(ctx, QTAX_ERR_USERTABLE, nullptr);
    goto failed;
  }
  if (qtaesini_InitOutgoingQueues(ctx) != 0) goto failed;
  /* Reports go out on a thread of their own, so no console holds the loop. */
  if (qtaescst_StartCourier(ctx) != QTAES_OK)
    qtaxtrc_Trace(ctx, "CommBody", 2, "report delivery stays on the main loop");
  /* A console that identifies itself for the first time gets its queues. */
  ctx->users->on_added = open_user_reports;
  if (qtajqini_InitJQ(ctx) != 0) {
    record(ctx, QTAX_ERR_JOBQUEUE, nullptr);
    goto failed;
  }
  if (qtaegcin_CommInitEQ(ctx) != QTAEG_OK) {
    record(ctx, QTAX_ERR_EVENTREG, nullptr);
    goto failed;
  }
  /* Schedules' password checks run side by side, off the loop. */
  if (qtaxscs_StartScheduleChecks(ctx, qtaxscn_CheckThreads(ctx)) != 0)
    qtaxtrc_Trace(ctx, "CommBody", 2, "schedules' password checks stay on the main loop");

  qtaxtrc_Trace(ctx, "CommBody", 4, "communication process %d started", static_cast<int>(getpid()));
  qtaxclp_CommMainLoop(ctx);
  teardown(rt, ctx, mib_handle);
  return 0;

failed:
  /* The work process leaves its loop on QUIT; what was written before this
  ** end closes is still delivered, so no pause is needed before exit. */
  sqtaiswd_SendWord(ctx, SQTAI_QUIT);
  qtaxpes_PrintErrorStack(ctx, nullptr);
  if (ctx->nl) teardown(rt, ctx, mib_handle);
  return -1;
}

int CommProcessMain(int argc, char **argv) {
  /* Static: the stop watcher thread reads it until the process ends. */
  static AgentContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  if (sqtaiopp_OpenPipe(&ctx) != 0) {
    std::fprintf(stderr, "%s: no pipe to the work process (%s)\n", kProgram, SQTAI_IPC_FD_ENV);
    return -1;
  }
  sqtaipwo_ParsePasswordOptions(argc, argv, &ctx);
  KsRuntime *rt = nullptr;
  if (ksrtcre(1, &rt) != 0) return -1;
  sqtaiicl_InitClientPipeRecord(&ctx);
  {
    const char *again = std::getenv(SQTAI_RESTARTED_ENV);
    ctx.pipe->comm_started = again && std::strcmp(again, "1") == 0;
    unsetenv(SQTAI_RESTARTED_ENV);
  }
  if (sqtairwp_ReadWorkPid(&ctx, SQTAI_OPEN_WAIT_MS) != 0) {
    std::fprintf(stderr, "%s: no process id from the work process\n", kProgram);
    return -1;
  }
  sqtaiphs_SetPipeMode(&ctx, 1);
  PipeRecord *p = ctx.pipe;
  p->comm_pid = static_cast<int32_t>(getpid());
  p->quiet = 1;
  p->argc = argc;
  p->argv = argv;
  /* The watcher may outlive this function when start-up fails. */
  static OsStopEvent stop = {-1, -1};
  os_StopEventInherit(&stop);
  unsetenv(OS_STOP_FD_ENV);
  p->stop_event = &stop;
  /* Once the stop is set no statement waits on a reader. */
  zuldb_ReaderStopDescriptor(stop.read_fd);
  if (sqtaists_StartStopWatcher(&ctx) != 0) return -1;

  int result = CommBody(rt, &ctx, argc, argv);
  explicit_bzero(ctx.queue_key, sizeof ctx.queue_key);
  if (result == -1) return -1;  /* the process ends with its watcher still waiting */
  sqtaijsw_JoinStopWatcher();
  qtaxnls_StopNl(ctx.nl);
  qtadfre_FreeCipher(ctx.cipher);
  qtaxadr_FreeAddresses(ctx.addresses);
  sqtaiclp_ClosePipe(&ctx);
  ksrtfree(rt);
  return result;
}
