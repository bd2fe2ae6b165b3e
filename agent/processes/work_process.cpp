/*
** The work process: the pipe, the two children, start-up, the main loop,
** teardown and the wait for the children.
*/
#include "work_process.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "agent_startup.h"
#include "agent_loops.h"
#include "agent_pipe.h"
#include "agent_trace.h"
#include "child_process.h"
#include "interp_create.h"
#include "event_monitor.h"
#include "event_registry.h"
#include "job_params.h"
#include "job_queue.h"
#include "queue_cipher.h"
#include "report_queues.h"
#include "service_notify.h"
#include "service_shell.h"
#include "stop_event.h"
#include "user_table.h"
#include "wlnt.h"
#include "zul73.h"

namespace {

/* How long the children get to end once the stop event is set; with the wait
** for QUIT this keeps a stop within the service manager's stop time-out. */
constexpr int kChildEndWaitMs = 10000;

/* Releases what AgentInit set up. */
void free_context(KsRuntime *rt, AgentContext *ctx) {
  qtanfre_FreeNls(ctx);
  qtaxfre_FreeAgentContext(rt, ctx);
  qtaxnls_StopNl(ctx->nl);
  ctx->nl = nullptr;
}

/* Closes what the body opened, then releases what AgentInit set up. */
void teardown(KsRuntime *rt, AgentContext *ctx) {
  /* Shutting down: a queue that fails to close leaves nothing more to do. */
  if (ctx->event_queue) static_cast<void>(qtaegcls_CloseEQ(ctx));
  if (ctx->job_queue) qtajqcls_CloseJQ(ctx);
  /* The event interpreters go first: deleting one still uses the library's context. */
  qtatvfre_FreeEventMonitor(ctx);
  sqtatesf_FreeSwmngr(ctx);
  // Shutting down: a queue that fails to close leaves nothing more to do.
  if (ctx->outgoing) static_cast<void>(qtaesfre_FreeOutgoingQueues(ctx));
  if (ctx->users) {
    char path[512];
    size_t len = 0;
    // Shutting down: a close that fails leaves nothing more to do.
    static_cast<void>(qtaeucls_CloseUserTable(ctx, path, sizeof path, &len));
  }
  qtaxrpd_FreeRpcContext(ctx);
  free_context(rt, ctx);
}

/* One line to the standard error and the system log. */
void report(const char *text) {
  std::fprintf(stderr, "%s: %s\n", SERVICE_NAME, text);
  std::fflush(stderr);
  os_EventLogError(SERVICE_NAME, text);
}

/*
** Waits for both children to end after the stop event was set; a child still
** running after the wait is killed, so that nothing is left behind.
*/
void wait_for_children(AgentContext *ctx) {
  PipeRecord *p = ctx->pipe;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildEndWaitMs);
  for (int32_t *pid : {&p->comm_pid, &p->file_pid}) {
    if (*pid <= 0) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    int status = 0;
    if (os_ChildWait(*pid, left.count() > 0 ? static_cast<int>(left.count()) : 0, &status) != 1) {
      qtaxtrc_Trace(ctx, "WorkProcessMain", 2, "process %d did not end; killing it",
                    static_cast<int>(*pid));
      sqtaikpr_KillProcess(*pid);
    } else {
      os_ChildForget(*pid);
    }
    *pid = 0;
  }
}

}  // namespace

int WorkBody(KsRuntime *rt, AgentContext *ctx, int argc, char **argv) {
  int subagent_active = 0;
  int code = 0;
  if (AgentInit(rt, ctx, argc, argv, &subagent_active) != 0) {
    qtaxpes_PrintErrorStack(ctx, SERVICE_NAME);
    free_context(rt, ctx);
    return -1;
  }
  ctx->rpc = nullptr;
  if (qtaxrpi_InitRpcContext(0, &ctx->rpc, nullptr, ctx->nl) != 0) {
    code = QTAX_ERR_RPC;
  } else if (qtaeuini_InitUQ(ctx, 0) != 0) {
    code = QTAX_ERR_USERTABLE;
  } else if (qtaesini_InitOutgoingQueues(ctx) != 0) {
    code = QTAX_ERR_OUTQUEUE;
  } else if (qtajqirp_InitAndRepairJQ(ctx) != 0) {
    code = QTAX_ERR_JOBQUEUE;
  } else {
    /* The repair has decided every run of an earlier life: the parameter
    ** files left from it belong to nobody. */
    int orphans = qtawjpo_DeleteOrphanParamFiles(ctx);
    if (orphans > 0)
      qtaxtrc_Trace(ctx, "WorkBody", 4, "deleted %d job parameter files of an earlier run", orphans);
    sqtaitsa_TestSpawnAddress(ctx);
    if (sqtatesi(ctx, 1) != 0) code = -1;
    /* Every stored event is loaded into the monitor and watched from now on. */
    else if (qtaegini_InitEQ(ctx) != QTAEG_OK) code = QTAX_ERR_EVENTREG;
  }
  if (code != 0) {
    /* A record already on the stack (a queue file's path, a wrong key) says
    ** what to do; the step's own code would only repeat it vaguely. */
    if (code > 0 && (!ctx->nl || nlercnt(&ctx->nl->errstk) == 0)) qtaxerr_Record(ctx, code, nullptr);
    qtaxpes_PrintErrorStack(ctx, SERVICE_NAME);
    teardown(rt, ctx);
    return -1;
  }
  qtaxtrc_Trace(ctx, "WorkBody", 4, "work process %d started", static_cast<int>(getpid()));

  qtaxwlp_WorkMainLoop(ctx);

  qtaxtrc_Trace(ctx, "WorkBody", 4, "work process stopping");
  teardown(rt, ctx);
  return 0;
}

int WorkProcessMain(int argc, char **argv) {
  AgentContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  if (sqtaicrp_CreatePipe(&ctx) < 0) {
    report("cannot make the pipe to the communication process");
    return 1;
  }
  sqtaipwo_ParsePasswordOptions(argc, argv, &ctx);
  KsRuntime *rt = nullptr;
  if (ksrtcre(1, &rt) != 0) {
    sqtaiclp_ClosePipe(&ctx);
    return 1;
  }
  sqtaiisv_InitServerPipeRecord(&ctx);
  PipeRecord *p = ctx.pipe;
  p->work_pid = static_cast<int32_t>(getpid());
  p->argc = argc;
  p->argv = argv;
  p->quiet = 0;
  p->stop_event = ServiceStopEvent();
  /* Once the stop is set no statement waits on a reader: the stop never
  ** waits on what an owner's database does. */
  zuldb_ReaderStopDescriptor(p->stop_event->read_fd);

  int result = 0;
  if (sqtaispf_SpawnFileProcess(&ctx) < 0) {
    report((std::string("cannot start " SQTAI_FILE_PROGRAM ": ") + std::strerror(errno)).c_str());
    result = 1;
  } else if (sqtaispc_SpawnComm(&ctx) < 0) {
    report((std::string("cannot start " SQTAI_COMM_PROGRAM ": ") + std::strerror(errno)).c_str());
    result = 1;
  } else if (sqtaiacc_AcceptComm(&ctx) != 0) {
    report(SQTAI_COMM_PROGRAM " ended before it took the pipe");
    result = 1;
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    sqtaiphs_SetPipeMode(&ctx, 1);
    result = WorkBody(rt, &ctx, argc, argv);
    /* Only the stop control sets the event: a loop that ended without it was
    ** ended by the communication process, whose start-up failed. */
    if (result == 0 && os_StopEventWait(p->stop_event, 0) != 1) {
      report(SQTAI_COMM_PROGRAM " stopped the agent");
      result = 1;
    }
  }
  /* The stop event ends the children; they are waited for, then the pipe goes. */
  os_StopEventSet(p->stop_event);
  wait_for_children(&ctx);
  sqtaiclp_ClosePipe(&ctx);
  zuldb_ReaderStopDescriptor(-1);

  /* The key material is wiped before the process ends. */
  qtadfre_FreeCipher(ctx.cipher);
  explicit_bzero(ctx.queue_key, sizeof ctx.queue_key);
  qtaxadr_FreeAddresses(ctx.addresses);
  ksrtfree(rt);
  return result;
}
