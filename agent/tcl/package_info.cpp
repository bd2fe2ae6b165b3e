/*
** GetPackageInfo's evaluation in a request interpreter.
*/
#include "package_info.h"

#include "interp_create.h"
#include "interp_eval.h"

namespace {

/* Names longer than this are refused (the command they would make is bounded). */
constexpr size_t kPackageNameMax = 496;

}  // namespace

uint32_t sqtatepki_PackageInfo(AgentContext *ctx, const char *name, std::string *text) {
  if (name && std::char_traits<char>::length(name) > kPackageNameMax) {
    *text = "package name too long";
    return 2;
  }
  Tcl_Interp *interp = sqtateci(ctx, QTATE_MODE_JOB);
  if (!interp) {
    *text = "Failed to create interpreter\n";
    return 2;
  }
  const char *words[] = {"getPackageInfo", name};
  int rc = sqtateew_EvalWords(ctx, interp, words, name && *name ? 2 : 1);
  *text = sqtateir_InterpResult(interp);
  sqtatedi_DeleteInterp(interp);
  return rc == QTATE_OK ? 0 : 2;
}
