/*
** The library's set-up: the once-per-process initialisation, the commands
** of further interpreters, the command registration, and the lock files.
*/
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "kesta35.h"
#include "swmngr_internal.h"
#include "zcsm.h"
#include "zidk.h"

namespace {

/* Every context made stays alive with its process: interpreters keep using it. */
std::mutex g_contexts_mutex;
std::vector<SwmngrContext *> g_contexts;

/* What a registered command carries: its context and its worker. */
struct CommandData {
  SwmngrContext *ctx;
  SwmCommandFn fn;
};

int command_proc(ClientData data, Tcl_Interp *interp, int argc, const char **argv) {
  auto *d = static_cast<CommandData *>(data);
  return d->fn(d->ctx, interp, argc, argv);
}

void command_deleted(ClientData data) { delete static_cast<CommandData *>(data); }

/* The set-up script of the agent directory's tcl directory; 1 when it failed. */
int source_setup_script(SwmngrContext *ctx, Tcl_Interp *interp, const char *script) {
  std::string name = script && *script ? script : "mcinit.tcl";
  if (swm_SourceIfReadable(interp, ctx->agent_dir + "/tcl/" + name) == TCL_OK) return 0;
  std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
  return 1;
}

/* The full set-up of a new context in interp. Returns 0, or 1 with the interpreter result set. */
int swmngrInitialize(SwmngrContext *ctx, Tcl_Interp *interp, const char *script) {
  swm_RegisterTrace(interp);
  if (source_setup_script(ctx, interp, script) != 0) return 1;
  swm_InitMessages(ctx);
  swm_SetUpMessages(ctx, interp);
  swm_RegisterExecute(ctx, interp);
  swm_RegisterSystem(ctx, interp);
  swm_RegisterUniqueName(ctx, interp);
  swm_RegisterMedia(ctx, interp);
  swm_OpenPersistence(ctx); /* a store that cannot be opened finds nothing */
  swm_RegisterPersistence(ctx, interp);
  std::string err;
  ZCSMinit(&err);
  swm_RegisterClients(ctx, interp);
  swm_RegisterClientLists(ctx, interp);
  ZIDKinit(&err);
  swm_RegisterCallback(ctx, interp);
  /* The repository is the agent's own: a process under another account (a
  ** job's) goes on without it, and its repository commands report the refusal. */
  int rc = swm_OpenRepository(ctx);
  if (rc != 0 && rc != EACCES && rc != EPERM) {
    swm_SetResult(interp, swm_OsErrorText(rc));
    return 1;
  }
  swm_RegisterRepository(ctx, interp);
  swm_RegisterInstaller(ctx, interp);
  swm_SourcePackageScript(ctx, interp);
  if (ctx->mode == 1) swm_SourceIfReadable(interp, ctx->agent_dir + "/tcl/mcstart.1");
  Tcl_ResetResult(interp);
  return 0;
}

}  // namespace

void swm_RegisterCommands(SwmngrContext *ctx, Tcl_Interp *interp, const SwmCommand *table) {
  for (const SwmCommand *c = table; c->name; c++)
    Tcl_CreateCommand(interp, c->name, command_proc, new CommandData{ctx, c->fn}, command_deleted);
}

Tcl_Obj *swm_TextObj(const std::string &text) { return Tcl_NewStringObj(text.data(), int(text.size())); }

std::string swm_ListText(const std::vector<std::string> &elements) {
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  for (const auto &e : elements) Tcl_ListObjAppendElement(nullptr, list, swm_TextObj(e));
  std::string text = Tcl_GetString(list);
  Tcl_DecrRefCount(list);
  return text;
}

int swm_SourceIfReadable(Tcl_Interp *interp, const std::string &path) {
  if (::access(path.c_str(), R_OK) != 0) return TCL_OK;
  Tcl_Obj *words[2] = {Tcl_NewStringObj("source", -1), Tcl_NewStringObj(path.data(), int(path.size()))};
  for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
  int code = Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL);
  for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
  return code;
}

void swmngrFreeContext(SwmngrContext *ctx) {
  if (!ctx) return;
  swmngrTeardown(ctx);
  {
    std::lock_guard<std::mutex> guard(g_contexts_mutex);
    g_contexts.erase(std::remove(g_contexts.begin(), g_contexts.end(), ctx), g_contexts.end());
  }
  delete ctx;
}

int swmngrInitOnce(SwmngrContext **context, Tcl_Interp *interp, const char *script, int mode) {
  auto *ctx = new SwmngrContext;
  {
    std::lock_guard<std::mutex> guard(g_contexts_mutex);
    g_contexts.push_back(ctx);
  }
  ctx->shell_mode = 1;
  swm_RegisterAgentDir(ctx, interp);
  char home[1024];
  if (kshome(home, sizeof home - 20) != 0) {
    Tcl_AppendResult(interp, "ZULMAR_HOME not set", nullptr);
    swmngrFreeContext(ctx);
    return 1;
  }
  ctx->agent_dir = std::string(home) + "/network/agent";
  ctx->mode = mode;
  if (swmngrInitialize(ctx, interp, script) != 0) {
    Tcl_AppendResult(interp, "error while doing agent init once", nullptr);
    swmngrFreeContext(ctx);
    return 1;
  }
  *context = ctx;
  return 0;
}

int swmngrCreateCommands(SwmngrContext *ctx, Tcl_Interp *interp, const char *script, int language_handle) {
  (void)language_handle; /* the tables use the language of the environment, as the set-up read it */
  if (!ctx) return 0;
  swm_RegisterAgentDir(ctx, interp);
  swm_SetResult(interp, ctx->agent_dir);
  if (source_setup_script(ctx, interp, script) != 0) return 1;
  swm_RegisterTrace(interp);
  swm_SetUpMessages(ctx, interp);
  swm_RegisterExecute(ctx, interp);
  swm_RegisterSystem(ctx, interp);
  swm_RegisterUniqueName(ctx, interp);
  swm_RegisterPersistence(ctx, interp);
  swm_RegisterClients(ctx, interp);
  swm_RegisterClientLists(ctx, interp);
  swm_RegisterMedia(ctx, interp);
  swm_RegisterCallback(ctx, interp);
  swm_RegisterRepository(ctx, interp);
  swm_RegisterInstaller(ctx, interp);
  swm_SourcePackageScript(ctx, interp);
  Tcl_ResetResult(interp);
  return 0;
}

const char *swmngrAgentDir(const SwmngrContext *ctx) { return ctx ? ctx->agent_dir.c_str() : ""; }
