/*
** The library as a loadable Tcl package: "package require Swmngr" sets the
** library up in the first interpreter of the process (mode 0) and gives
** every later interpreter the commands over the same context. ZULMAR_HOME
** names the home, as for the agent.
*/
#include <mutex>

#include "swmngr.h"

namespace {
std::mutex g_mutex;
SwmngrContext *g_context = nullptr;
}  // namespace

extern "C" __attribute__((visibility("default"))) int Swmngr_Init(Tcl_Interp *interp) {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (!g_context) {
    if (swmngrInitOnce(&g_context, interp, "", 0) != 0) return TCL_ERROR;
  } else if (swmngrCreateCommands(g_context, interp, "", 1) != 0) {
    return TCL_ERROR;
  }
  return Tcl_PkgProvide(interp, "Swmngr", "1.0");
}
