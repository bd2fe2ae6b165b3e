/*
** Handlers of the event procedures (see rpc_event_handlers.h).
*/
#include "rpc_event_handlers.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent_trace.h"
#include "console_owner.h"
#include "event_registry.h"
#include "agent_lanes.h"
#include "job_queue.h"
#include "registration_checks.h"
#include "report_queues.h"
#include "rpc_codecs.h"
#include "user_table.h"

namespace {

/*
** Whether the calling console owns registration id: 1 when it does, 0 when
** the registration is another's or not there, or the listing's code (> 1)
** as a negative number when the registrations cannot be listed.
*/
int owns_registration(AgentContext *ctx, uint32_t id) {
  std::vector<std::pair<uint32_t, EventRegistration>> all;
  EventRegResult rc = qtaegsho_ShowEventReg(ctx, &all);
  if (rc != QTAEG_OK) return -int(rc);
  for (auto &e : all)
    if (e.first == id && id != 0) return qtaxiso_IsOwner(qtaxcur_CurrentCaller(), e.second.owner_name);
  return 0;
}

/*
** The refusal of a registration request that is not the caller's to make:
** RPC_DENIED for another owner, QTAEG_ENOFIXIT for a fixit job that is not
** the caller's; 0 when it may go on.
*/
uint32_t refuse_foreign(AgentContext *ctx, const RegistrationRequest *req) {
  const RpcCaller *caller = qtaxcur_CurrentCaller();
  if (req->owner.name && *req->owner.name && !qtaxiso_IsOwner(caller, req->owner.name)) return RPC_DENIED;
  if (req->fixit_job && !qtaxojb_OwnsJob(ctx, caller, req->fixit_job))
    return uint32_t(QTAEG_ENOFIXIT);
  return 0;
}

}  // namespace

/*
** RegisterEvent: check, store and test a registration; the reply carries its
** id or the refusal's text. With lanes the test runs on the lane of the
** registration's object and the call is kept until it has ended
** (registration_checks.h): the handler returns RPC_DEFERRED.
*/
int qtaxhre_RegisterEvent(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  static const char kFunc[] = "qtaxhre_RegisterEvent";
  RegisterEventArgs a{};
  RegisterEventReply r{};
  std::string text;
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmrea_MarshalRegisterEventArgs, &a);
  if (rc) {
    r.status = uint32_t(rc);
    qtaxtrc_Trace(ctx, kFunc, 2, "failed to receive the arguments, status %d\n", rc);
  } else if (!a.request) {
    r.status = uint32_t(QTAEG_EEMPTY);
  } else if ((r.status = refuse_foreign(ctx, a.request)) != 0) {
    qtaxtrc_Trace(ctx, kFunc, 2, "refused for %s: status %u\n", qtaxcon_CallerOwner(qtaxcur_CurrentCaller()),
                  unsigned(r.status));
  } else if (qtaxlnon_LanesOn()) {
    if (qtaxrkq_QueueRegistration(ctx, cc, call, a, qtaxcuc_CurrentConnection(), &r, &text) ==
        RPC_DEFERRED)
      return RPC_DEFERRED;
    qtaxtrc_Trace(ctx, kFunc, 4, "status %u, registration %u\n", unsigned(r.status),
                  unsigned(r.registration_id));
  } else {
    r.status = uint32_t(qtaegrg_RegisterEvent(ctx, a.request, a.interval, &r.registration_id, &text));
    qtaxtrc_Trace(ctx, kFunc, 4, "status %u, registration %u\n", unsigned(r.status), unsigned(r.registration_id));
  }
  r.text = text.empty() ? nullptr : text.data();
  int sent = qtaxhrp_Reply(cc, call, qtaxmrer_MarshalRegisterEventReply, &r);
  ncrsget<NCRS_RELEASE>()(call, qtaxmrea_MarshalRegisterEventArgs, &a);
  return sent;
}

/* ModifyRegistration: changes nothing and answers 0 for the caller's own registration, 1 for any other. */
int qtaxhmr_ModifyRegistration(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  ModifyRegistrationArgs a{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmmra_MarshalModifyRegistrationArgs, &a);
  uint32_t status = uint32_t(rc);
  if (rc == 0) {
    int own = owns_registration(ctx, a.registration_id);
    status = own < 0 ? uint32_t(-own) : own == 0 ? uint32_t(QTAEG_EQUEUE)
                                                : uint32_t(qtaegmrg_ModifyRegistration(ctx, a.registration_id, a.word));
  }
  int sent = qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &status);
  ncrsget<NCRS_RELEASE>()(call, qtaxmmra_MarshalModifyRegistrationArgs, &a);
  return sent;
}

/* CancelRegistration: removes one of the calling console's registrations. */
int qtaxhcr_CancelRegistration(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  static const char kFunc[] = "qtaxhcr_CancelRegistration";
  uint32_t id = 0;
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmwrd_MarshalWord, &id);
  uint32_t status = uint32_t(rc);
  if (rc == 0) {
    const RpcCaller *caller = qtaxcur_CurrentCaller();
    /* Only a console's own registrations: without a proven console name nothing matches. */
    const char *owner = caller && caller->kind == RPCC_CONSOLE ? caller->name : "";
    status = uint32_t(qtaegcrg_CancelRegistration(ctx, id, owner));
  }
  qtaxtrc_Trace(ctx, kFunc, rc ? 2 : 4, "registration %u: status %u\n", unsigned(id), unsigned(status));
  int sent = qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &status);
  ncrsget<NCRS_RELEASE>()(call, qtaxmwrd_MarshalWord, &id);
  return sent;
}

/* ShowEventReg: the calling console's registrations, one row each. */
int qtaxhse_ShowEventReg(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  std::vector<std::pair<uint32_t, EventRegistration>> all;
  ShowEventRegReply r{};
  r.status = uint32_t(qtaegsho_ShowEventReg(ctx, &all));
  std::vector<RegistrationRow> rows;
  if (r.status == 0) {
    const RpcCaller *caller = qtaxcur_CurrentCaller();
    for (auto &e : all) {
      bool readable = e.first != 0;
      /* A row that cannot be read has no owner to show it to. */
      if (!readable || !qtaxiso_IsOwner(caller, e.second.owner_name)) continue;
      rows.push_back(RegistrationRow{e.first, e.second.interval, e.second.fixit_job, e.second.flags,
                                     readable ? e.second.owner_name : nullptr,
                                     readable ? e.second.event_name : nullptr, readable ? e.second.object : nullptr});
    }
  }
  r.count = uint32_t(rows.size());
  r.rows = rows.empty() ? nullptr : rows.data();
  return qtaxhrp_Reply(cc, call, qtaxmser_MarshalShowEventRegReply, &r);
}

uint32_t qtaxrvw_ReportEventWork(AgentContext *ctx, const EventOccurrence *received, const char *sender) {
  if (!sender || !*sender) return 0;
  EventOccurrence occ = *received;
  occ.registration_id = 0;
  occ.argc = 0;
  occ.args = nullptr;
  occ.time = qtaesnow_ReportTime(ctx);
  uint32_t users = qtaeucnt_CountUsers(ctx);
  std::vector<uint32_t> ids(users ? users : 1);
  QueueHandle *ereg = ctx->event_queue ? ctx->event_queue->file : nullptr;
  uint32_t n = qtaeustr_WildcardOwners(ctx, ereg, ids.data(), users * sizeof(uint32_t));
  for (uint32_t i = 0; i < n; i++) {
    char *name = nullptr;
    UserInfo info{};
    int rc = qtaeuinf_GetUserInfo(ctx, ids[i], &name, &info);
    if (rc != 0) return uint32_t(rc);
    if (std::strcmp(name, sender) != 0) { /* another owner's: a job never reports to it */
      std::free(name);
      qtaeufri_FreeUserInfo(&info);
      continue;
    }
    occ.owner.name = name;
    occ.owner.word = 0;
    ReportQueueResult q = qtaesqeo_QueueOccurrence(ctx, &occ, ids[i]);
    std::free(name);
    qtaeufri_FreeUserInfo(&info);
    if (q != QTAES_OK) return uint32_t(q);
  }
  return 0;
}

/* ReportEvent: a job script's own occurrence, for its job's owner when it has a "*" registration. */
int qtaxhrv_ReportEvent(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  static const char kFunc[] = "qtaxhrv_ReportEvent";
  ReportEventArgs a{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmrva_MarshalReportEventArgs, &a);
  /* The occurrence goes to the reporting job's own owner only. */
  const RpcCaller *caller = qtaxcur_CurrentCaller();
  std::string owner;
  if (rc == 0 && (!caller || caller->kind != RPCC_JOB || qtaxjow_JobOwner(ctx, caller->job_id, &owner) != 0))
    owner.clear();
  uint32_t status = rc ? uint32_t(rc) : qtaxrvw_ReportEventWork(ctx, &a.occurrence, owner.c_str());
  qtaxtrc_Trace(ctx, kFunc, rc ? 2 : 4, "status %u\n", unsigned(status));
  int sent = qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &status);
  ncrsget<NCRS_RELEASE>()(call, qtaxmrva_MarshalReportEventArgs, &a);
  return sent;
}
