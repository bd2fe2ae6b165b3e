/*
** GetPackageInfo: the package repository of the software-management library.
** The process's start-up hands over the evaluation (an interpreter's work);
** without it every call answers status 2.
*/
#include <string>

#include "agent_trace.h"
#include "rpc_codecs.h"
#include "rpc_table.h"

namespace {

RpcPackageInfoFn g_package_info = nullptr;

}  // namespace

void qtaxspi_SetPackageInfo(RpcPackageInfoFn fn) { g_package_info = fn; }


/* GetPackageInfo: the package's record (or every record) as the library answers it. */
int qtaxhpi_GetPackageInfo(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  PackageInfoArgs a{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmpia_MarshalPackageInfoArgs, &a);
  PackageInfoReply r{};
  std::string text;
  if (rc == 0) {
    if (g_package_info) {
      r.status = g_package_info(ctx, a.package, &text);
    } else {
      r.status = 2;
      text = "package information is not served by this process";
    }
    r.result = text.empty() ? nullptr : text.data();
    qtaxtrc_Trace(ctx, "qtaxhpi_GetPackageInfo", 4, "package info: status %u\n", unsigned(r.status));
  } else {
    qtaxtrc_Trace(ctx, "qtaxhpi_GetPackageInfo", 2, "failed to receive the arguments, status %d\n", rc);
  }
  int sent = qtaxhrp_Reply(cc, call, qtaxmpir_MarshalPackageInfoReply, &r);
  ncrsget<NCRS_RELEASE>()(call, qtaxmpia_MarshalPackageInfoArgs, &a);
  return sent;
}
