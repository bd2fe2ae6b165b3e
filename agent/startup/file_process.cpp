/*
** The file-transfer process: start-up, version file and serving loop.
*/
#include "file_process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "agent_startup.h"
#include "agent_pipe.h"
#include "agent_loops.h"
#include "agent_trace.h"
#include "file_transfer.h"
#include "product_version.h"
#include "queue_cipher.h"
#include "stop_event.h"
#include "subagent_service.h"
#include "wlnt.h"

namespace {

/* Product version number whose banner the version file carries. */
constexpr unsigned long kProductVersion = ZULMAR_VERSION_NUMBER;

/* Remote-call level this agent speaks, current and oldest. */
constexpr int kRpcLevelMajor = 1;
constexpr int kRpcLevelMinor = 1;

/*
** A failed start-up step: traced, and said on the standard error (and to
** syslog) in one line, as the agent goes on without file transfers: the
** record of the cause when one is on the stack (an address that cannot be
** listened on, with the system's reason), else the step's code.
*/
void step_failed(AgentContext *ctx, int code, const char *what) {
  if (nlercnt(&ctx->nl->errstk) == 0) qtaxerr_RecordNl(ctx->nl, code, nullptr);
  qtaxtrc_Trace(ctx, "FileBody", 2, "%s (QTS-%d); nothing is served", what, code);
  qtaxpes_PrintErrorStack(ctx, QTAX_COMPONENT_FILE);
}

}  // namespace

int WriteVersionFile(AgentContext *ctx, std::string *file, std::string *dir) {
  nlerr er;
  char home[512];
  size_t home_len = 0;
  int rc = snlfnhdir(&er, home, sizeof home, &home_len);
  if (rc != 0) return rc;
  std::string d = std::string(home) + "/network/agent";
  std::string f = d + "/" QTAX_VERSION_FILE;
  if (file) *file = f;
  if (dir) *dir = d;

  char banner[128];
  nlstdbnr("TOLVEX", kProductVersion, banner, sizeof banner);
  char text[256];
  int len = std::snprintf(text, sizeof text, "product=\"%s\"\nrpc_level_cur=%d.%d\nrpc_level_oldest=%d.%d\n",
                          banner, kRpcLevelMajor, kRpcLevelMinor, kRpcLevelMajor, kRpcLevelMinor);
  /* A reader never sees half a file: a fresh file renamed over the old one. */
  std::string tmp = f + "." + std::to_string(getpid());
  nlfhdl *h = nullptr;
  rc = snlfohd(&er, tmp.c_str(), NLF_WRITE | NLF_CREATE | NLF_EXCL | NLF_NOFOLLOW | NLF_PUBLIC, &h);
  if (rc != 0) {
    qtaxtrc_Trace(ctx, "WriteVersionFile", 2, "%s", er.text.c_str());
    return rc;
  }
  size_t put = 0;
  rc = snlfwrt(&er, h, text, static_cast<size_t>(len), &put);
  int rc2 = snlfchd(&er, h);
  if (rc == 0) rc = rc2;
  if (rc == 0) rc = snlfrnm(&er, tmp.c_str(), f.c_str());
  if (rc != 0) {
    qtaxtrc_Trace(ctx, "WriteVersionFile", 2, "%s", er.text.c_str());
    snlfdel(nullptr, tmp.c_str());
  }
  return rc;
}

int qtaxflp_FileMainLoop(AgentContext *ctx, volatile int32_t *stop) {
  return qtaftsrv_ServeFileTransfers(ctx, stop);
}

/* The group whose members are consoles on ipc addresses (tolvex.console_group), or "". */
static std::string console_group(AgentContext *ctx) {
  const char *v = nullptr;
  int len = sqtsxgps_GetParamString(ctx->subagent, "tolvex.console_group", 0, &v);
  return len > 0 && v ? std::string(v, size_t(len)) : std::string();
}

int FileBody(KsRuntime *rt, AgentContext *ctx, int argc, char **argv) {
  if (FileProcessInit(rt, ctx, argc, argv) != 0) return 0;
  const char *spawn = nullptr;
  if (sqtsxgps_GetParamString(ctx->subagent, "tolvex.spawnaddress", 0, &spawn) <= 0) {
    step_failed(ctx, QTAX_ERR_NOSPAWNADDR, "tolvex.spawnaddress is not set");
  } else if (qtaxrpi_InitRpcContext(0, &ctx->rpc, nullptr, ctx->nl) != 0) {
    step_failed(ctx, QTAX_ERR_RPC, "the remote-call context cannot be created");
  } else if (int code = qtaftopn_OpenFileTransfer(ctx, spawn, console_group(ctx).c_str())) {
    step_failed(ctx, code, "the file-transfer address cannot be served");
  } else {
    std::string file, dir;
    int rc = WriteVersionFile(ctx, &file, &dir);
    if (rc == 0) qtaxtrc_Trace(ctx, "FileBody", 6, "wrote %s", file.c_str());
    if (!dir.empty() && chdir(dir.c_str()) != 0)
      qtaxtrc_Trace(ctx, "FileBody", 2, "cannot work in %s: %s", dir.c_str(), std::strerror(errno));
    qtaxflp_FileMainLoop(ctx, &ctx->pipe->stop_flag);
  }
  qtaftcls_CloseFileTransfer(ctx);
  qtaxrpd_FreeRpcContext(ctx);
  qtanfre_FreeNls(ctx);
  qtaxfre_FreeAgentContext(rt, ctx);
  return 0;
}

int FileProcessMain(int argc, char **argv) {
  /* Static: the stop watcher thread reads them until the process ends. */
  static AgentContext ctx;
  static PipeRecord pipe;
  static OsStopEvent stop;
  std::memset(&ctx, 0, sizeof ctx);
  std::memset(&pipe, 0, sizeof pipe);
  pipe.pipe_fd = pipe.pipe_fd_created = pipe.peer_fd = -1;
  ctx.pipe = &pipe;
  sqtaipwo_ParsePasswordOptions(argc, argv, &ctx);
  KsRuntime *rt = nullptr;
  if (ksrtcre(1, &rt) != 0) return -1;

  pipe.work_pid = 0;
  pipe.comm_pid = static_cast<int32_t>(getpid());
  pipe.quiet = 1;
  pipe.argc = argc;
  pipe.argv = argv;
  os_StopEventInherit(&stop);
  unsetenv(OS_STOP_FD_ENV);
  pipe.stop_event = &stop;

  if (sqtaists_StartStopWatcher(&ctx) != 0) return -1;
  int result = FileBody(rt, &ctx, argc, argv);
  /* A body that could not serve stays until the stop event all the same:
  ** until the stop watcher has seen it and set the stop flag, which it does
  ** after its last trace line; the trace is stopped below. */
  if (stop.read_fd >= 0) sqtaiwsf_WaitStopFlag(&pipe);
  qtadfre_FreeCipher(ctx.cipher);
  explicit_bzero(ctx.queue_key, sizeof ctx.queue_key);
  qtaxadr_FreeAddresses(ctx.addresses);
  qtaxnls_StopNl(ctx.nl);
  ksrtfree(rt);
  return result;
}
