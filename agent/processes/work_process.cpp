/*
** The work process: start-up, the wait for the stop event, and teardown.
*/
#include "work_process.h"

#include <unistd.h>

#include <cstring>

#include "agent_trace.h"
#include "queue_cipher.h"
#include "wlnt.h"
#include "service_shell.h"
#include "stop_event.h"

int WorkBody(KsRuntime *rt, AgentContext *ctx, int argc, char **argv) {
  int subagent_active = 0;
  if (AgentInit(rt, ctx, argc, argv, &subagent_active) != 0) {
    qtaxpes_PrintErrorStack(ctx, SERVICE_NAME);
    qtanfre_FreeNls(ctx);
    qtaxfre_FreeAgentContext(rt, ctx);
    nlstdstp(ctx->nl);
    ctx->nl = nullptr;
    return -1;
  }
  qtaxtrc_Trace(ctx, "WorkBody", 4, "work process %d started", static_cast<int>(getpid()));

  /* Runs until the stop control sets the stop event. */
  os_StopEventWait(ServiceStopEvent(), -1);

  qtaxtrc_Trace(ctx, "WorkBody", 4, "work process stopping");
  qtanfre_FreeNls(ctx);
  qtaxfre_FreeAgentContext(rt, ctx);
  nlstdstp(ctx->nl);
  ctx->nl = nullptr;
  return 0;
}

int WorkProcessMain(int argc, char **argv) {
  AgentContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  PipeRecord pipe;
  std::memset(&pipe, 0, sizeof pipe);
  pipe.pipe_fd = pipe.pipe_fd_created = -1;

  sqtaipwo_ParsePasswordOptions(argc, argv, &ctx);

  KsRuntime *rt = nullptr;
  if (ksrtcre(1, &rt) != 0) return 1;
  pipe.work_pid = static_cast<int32_t>(getpid());
  pipe.argc = argc;
  pipe.argv = argv;
  pipe.quiet = 0;
  ctx.pipe = &pipe;

  int result = WorkBody(rt, &ctx, argc, argv);
  if (result == -1) os_StopEventSet(ServiceStopEvent());
  /* The key material is wiped before the process ends. */
  qtadfre_FreeCipher(ctx.cipher);
  explicit_bzero(ctx.queue_key, sizeof ctx.queue_key);
  qtaxadr_FreeAddresses(ctx.addresses);
  ksrtfree(rt);
  return result;
}
