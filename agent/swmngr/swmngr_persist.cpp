/*
** The persistence commands pr_setVar and pr_getValue over the keyed store
** "PERSIST" of the agent directory, each under the store's lock file.
*/
#include "swmngr_internal.h"

namespace {

int set_var(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 3) return swm_Fail(ctx, interp, 116, SwmReturn::code);
  SwmHold hold(ctx->persistence.lock);
  if (hold.status() != 0) return swm_Fail(ctx, interp, 110, SwmReturn::error);
  /* Delete, add and set as one change: the old value stays unless the new one is stored. */
  switch (watxStoreReplace(&ctx->persistence.store, argv[1], argv[2])) {
    case WatxStatus::ok:
      Tcl_ResetResult(interp);
      return TCL_OK;
    case WatxStatus::too_long:
      return swm_Fail(ctx, interp, 119, SwmReturn::code);
    default:
      return swm_Fail(ctx, interp, 106, SwmReturn::code);
  }
}

int get_value(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 2) return swm_Fail(ctx, interp, 118, SwmReturn::code);
  SwmHold hold(ctx->persistence.lock);
  if (hold.status() != 0) return swm_Fail(ctx, interp, 110, SwmReturn::code);
  const char *value = watxStoreGet(&ctx->persistence.store, argv[1]);
  if (!value) return swm_Fail(ctx, interp, 101, SwmReturn::code);
  swm_SetResult(interp, ctx->persistence.store.value_buffer);
  return TCL_OK;
}

const SwmCommand kPersistence[] = {{"pr_setVar", set_var}, {"pr_getValue", get_value}, {nullptr, nullptr}};

}  // namespace

int swm_OpenPersistence(SwmngrContext *ctx) {
  std::string path = ctx->agent_dir + "/PERSIST";
  ctx->persistence.lock = SwmLockFile{path + ".lck", 0600};
  SwmHold hold(ctx->persistence.lock);
  if (hold.status() != 0) return 21;
  return watxStoreOpen(&ctx->persistence.store, 0600, path) == WatxStatus::ok ? 0 : 21;
}

void swm_RegisterPersistence(SwmngrContext *ctx, Tcl_Interp *interp) {
  swm_RegisterCommands(ctx, interp, kPersistence);
}
