/*
** Handlers of the communication process: SetUser and GetAgentInfo.
**
** Every handler receives its arguments, does its work, replies and
** releases what the arguments' decoding allocated. Arguments that cannot
** be decoded are answered with the decoding's status as the reply status,
** so the caller learns that nothing was done.
*/
#include "agent_trace.h"
#include "console_owner.h"
#include "nsaddr.h"
#include "rpc_codecs.h"
#include "rpc_table.h"
#include "user_table.h"

#include <cstring>

namespace {

/*
** Adds the user, or changes a user of that name; limits of 0 become 500. A
** console sets only the user of its own name (where its reports go):
** RPC_DENIED for any other name; an empty name is the table's to refuse.
** An address of a protocol the agent cannot call (neither tcp nor ipc)
** would take reports nobody ever gets: QTAEU_EADDRESS, nothing changed.
*/
uint32_t set_user(AgentContext *ctx, SetUserArgs *a) {
  if (a->name && *a->name && !qtaxiso_IsOwner(qtaxcur_CurrentCaller(), a->name)) return RPC_DENIED;
  NsAddress parsed;
  if (a->info.address &&
      nsaddr_parse(a->info.address, strlen(a->info.address), false, &parsed) == NSE_NOPROTO)
    return QTAEU_EADDRESS;
  UserInfo info{};
  info.protocol = a->info.protocol;
  info.address = a->info.address;
  info.language = a->info.language;
  info.max_job_stat = a->info.limits.max_jobstat ? a->info.limits.max_jobstat : 500;
  info.max_evt_rpt = a->info.limits.max_evtrpt ? a->info.limits.max_evtrpt : 500;
  uint32_t id = 0;
  // A name not in the table (id stays 0) is added; the lookup's own failure
  // shows again in the addition's result.
  static_cast<void>(qtaeuuid_GetUserId(ctx, a->name, &id));
  if (id) return uint32_t(qtaeumod_ModifyUser(ctx, id, &info).number());
  return uint32_t(qtaeuadd_AddUser(ctx, a->name, &info, &id).number());
}

}  // namespace

/* SetUser: add or change a console user; the reply is the table's code. */
int qtaxhsu_SetUser(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  SetUserArgs a{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmsua_MarshalSetUserArgs, &a);
  uint32_t status = rc ? uint32_t(rc) : set_user(ctx, &a);
  if (rc) qtaxtrc_Trace(ctx, "qtaxhsu_SetUser", 2, "failed to receive the arguments, status %d\n", rc);
  else qtaxtrc_Trace(ctx, "qtaxhsu_SetUser", 4, "user %s: status %u\n", a.name ? a.name : "", unsigned(status));
  int sent = qtaxhrp_Reply(cc, call, qtaxmsur_MarshalSetUserReply, &status);
  ncrsget<NCRS_RELEASE>()(call, qtaxmsua_MarshalSetUserArgs, &a);
  return sent;
}

namespace {

char *or_absent(char *text) { return text && *text ? text : nullptr; }

}  // namespace

/* GetAgentInfo: the agent's own addresses; what is not configured travels absent. */
int qtaxhai_GetAgentInfo(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  AgentInfoReply r{};
  AddressRecord *a = ctx ? ctx->addresses : nullptr;
  if (a) {
    r.database_count = a->database_count;
    r.databases = a->databases;
    r.listen_address = or_absent(a->address);
    r.spawn_address = or_absent(a->spawn_address);
    r.aux_description = or_absent(a->bequeath);
    r.host = or_absent(a->host);
  }
  return qtaxhrp_Reply(cc, call, qtaxmair_MarshalAgentInfoReply, &r);
}
