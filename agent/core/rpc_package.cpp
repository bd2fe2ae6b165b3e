/*
** GetPackageInfo: the package repository of the software-management library,
** read in a request interpreter made for the call.
*/
#include <string>

#include "agent_trace.h"
#include "interp_create.h"
#include "interp_eval.h"
#include "rpc_codecs.h"
#include "rpc_table.h"

namespace {

/* Names longer than this are refused (the command they would make is bounded). */
constexpr size_t kPackageNameMax = 496;

/*
** Evaluates getPackageInfo with the package name as one word of its own (no
** name at all when it is absent or empty). Returns the reply status: 0 when
** the evaluation succeeded, 2 otherwise; *text is the interpreter's result.
*/
uint32_t package_info(AgentContext *ctx, const char *name, std::string *text) {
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

}  // namespace

/* GetPackageInfo: the package's record (or every record) as the library answers it. */
int qtaxhpi_GetPackageInfo(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  PackageInfoArgs a{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmpia_MarshalPackageInfoArgs, &a);
  PackageInfoReply r{};
  std::string text;
  if (rc == 0) {
    r.status = package_info(ctx, a.package, &text);
    r.result = text.empty() ? nullptr : text.data();
    qtaxtrc_Trace(ctx, "qtaxhpi_GetPackageInfo", 4, "package info: status %u\n", unsigned(r.status));
  } else {
    qtaxtrc_Trace(ctx, "qtaxhpi_GetPackageInfo", 2, "failed to receive the arguments, status %d\n", rc);
  }
  int sent = qtaxhrp_Reply(cc, call, qtaxmpir_MarshalPackageInfoReply, &r);
  ncrsget<NCRS_RELEASE>()(call, qtaxmpia_MarshalPackageInfoArgs, &a);
  return sent;
}
