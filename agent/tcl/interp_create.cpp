/*
** Creation of the agent's interpreters and the once-per-process set-up of the
** software-management library.
*/
#include "interp_create.h"

#include <atomic>
#include <mutex>

#include "agent_context.h"
#include "agent_trace.h"
#include "zultcl_define.h"
#include "zultcl_init.h"
#include "zultcl_internal.h"
#include "zultcl_state.h"

namespace {

std::atomic<const SwmngrEntryPoints *> g_swmngr{nullptr};

/*
** Releases the Tcl library's data of a thread when the thread ends: the work
** process runs its interpreters on a worker thread that ends before the
** process does.
*/
struct TclThreadRelease {
  bool used = false;
  ~TclThreadRelease() {
    if (used) Tcl_FinalizeThread();
  }
};
thread_local TclThreadRelease t_tcl_thread;

/* The Tcl library's process-wide set-up (encodings, the library path). */
void tcl_process_init() {
  static std::once_flag once;
  std::call_once(once, [] { Tcl_FindExecutable(nullptr); });
  t_tcl_thread.used = true;
}

/* The language handle that the library's message tables use. */
int language_handle(const AgentContext *ctx) { return ctx->nls ? ctx->nls->language_handle : 0; }

}  // namespace

void sqtateslb_SetSwmngr(const SwmngrEntryPoints *entry) { g_swmngr.store(entry); }

Tcl_Interp *sqtateci(AgentContext *ctx, int mode) {
  tcl_process_init();
  Tcl_Interp *interp = Tcl_CreateInterp();
  if (!interp) {
    qtaxtrc_Trace(ctx, "sqtateci", 2, "create interp failed\n");
    return nullptr;
  }
  /* The Tcl library's own scripts first, so that start-up scripts and job
  ** scripts have clock, package and the rest of the standard commands. */
  if (Tcl_Init(interp) != TCL_OK) {
    qtaxtrc_Trace(ctx, "sqtateci", 2, "Tcl library set-up failed: %s\n",
                  Tcl_GetStringResult(interp));
    qtaxtrc_Trace(ctx, "sqtateci", 2, "create interp failed\n");
    Tcl_DeleteInterp(interp);
    return nullptr;
  }
  if (Zultcl_InitInterp(ctx, interp, mode) != 0) {
    qtaxtrc_Trace(ctx, "sqtateci", 2, "Intepreter result : %s\n", Tcl_GetStringResult(interp));
    qtaxtrc_Trace(ctx, "sqtateci", 2, "create interp failed\n");
    Tcl_DeleteInterp(interp);
    return nullptr;
  }
  const SwmngrEntryPoints *lib = g_swmngr.load();
  if (lib && lib->create_commands &&
      lib->create_commands(ctx->swmngr, interp, "", language_handle(ctx)) != 0) {
    qtaxtrc_Trace(ctx, "sqtateci", 2, "Swmngr create commands failed\n");
    Tcl_DeleteInterp(interp);
    return nullptr;
  }
  return interp;
}

int sqtatesi(AgentContext *ctx, int mode) {
  tcl_process_init();
  Tcl_Interp *interp = Tcl_CreateInterp();
  if (!interp) {
    qtaxtrc_Trace(ctx, "sqtatesi", 2, "create interp failed\n");
    return 1;
  }
  if (mode == 1 && Zultcl_InitInterp(ctx, interp, QTATE_MODE_JOB) != 0) {
    qtaxtrc_Trace(ctx, "sqtatesi", 2, "Intepreter result : %s\n", Tcl_GetStringResult(interp));
    qtaxtrc_Trace(ctx, "sqtatesi", 2, "create interp failed\n");
    /* The work process's start stops here: its standard error says why. */
    qtaxerr_Record(ctx, QTAX_ERR_STARTSCRIPT, Tcl_GetStringResult(interp));
    Tcl_DeleteInterp(interp);
    return 1;
  }
  int rc = 0;
  const SwmngrEntryPoints *lib = g_swmngr.load();
  if (lib && lib->init_once) {
    /* A later set-up replaces the library context of an earlier one (the
    ** work process sets up once as the agent, then again for jobs); the
    ** earlier one is freed once its successor exists, nothing else holds it. */
    SwmngrContext *earlier = ctx->swmngr;
    rc = lib->init_once(&ctx->swmngr, interp, "", mode);
    if (rc != 0)
      qtaxtrc_Trace(ctx, "sqtatesi", 2, "library set-up failed: %s\n", Tcl_GetStringResult(interp));
    else if (earlier && earlier != ctx->swmngr && lib->free_context) lib->free_context(earlier);
  }
  Tcl_DeleteInterp(interp);
  return rc;
}

void sqtatesf_FreeSwmngr(AgentContext *ctx) {
  const SwmngrEntryPoints *lib = g_swmngr.load();
  if (ctx->swmngr && lib && lib->free_context) lib->free_context(ctx->swmngr);
  ctx->swmngr = nullptr;
}

namespace {
/* The calling thread's own handle tables (sqtateut_UseThreadTables), or NULL. */
thread_local ZultclState *t_tables = nullptr;
}  // namespace

ZultclState *Zultcl_StateOf(AgentContext *ctx) { return t_tables ? t_tables : ctx->zultcl; }

int sqtateut_UseThreadTables(AgentContext *ctx) {
  if (t_tables) return 0;
  t_tables = Zultcl_AllocState();
  if (!t_tables) return -1;
  if (ctx->zultcl) t_tables->event_sleep_cap_ms = ctx->zultcl->event_sleep_cap_ms;
  return 0;
}

void sqtatetf_FreeThreadTables(void) {
  Zultcl_FreeState(t_tables);
  t_tables = nullptr;
}

void sqtatedi_DeleteInterp(Tcl_Interp *interp) {
  if (interp) Tcl_DeleteInterp(interp);
}

int sqtateha_AllocHandleTables(AgentContext *ctx) {
  if (ctx->zultcl) return 0;
  ctx->zultcl = Zultcl_AllocState();
  return ctx->zultcl ? 0 : -1;
}

void sqtateca(AgentContext *ctx) {
  ZultclState *st = ctx->zultcl;
  if (!st) return;
  /* Slots are closed, not merely zeroed: a zeroed slot would leak its logon. */
  for (ZultclCursor &c : st->cursors) {
    if (c.in_use) Zultcl_CloseCursorSlot(&c);
    Zultcl_ResetCursor(&c);
  }
  for (ZultclLogon &l : st->logons)
    if (l.serial || l.in_use) Zultcl_DropLogon(&l);
  st->delivered_flag = 0;
}

void sqtatehf_FreeHandleTables(AgentContext *ctx) {
  Zultcl_FreeState(ctx->zultcl);
  ctx->zultcl = nullptr;
  Zultcl_FreeDefinition(ctx);
}
