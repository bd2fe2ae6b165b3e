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
#include "event_registry.h"
#include "job_queue.h"
#include "report_queues.h"
#include "rpc_codecs.h"
#include "user_table.h"

/* RegisterEvent: check, store and test a registration; the reply carries its id or the refusal's text. */
int qtaxhre_RegisterEvent(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  static const char kFunc[] = "qtaxhre_RegisterEvent";
  // Both records start zeroed because the reply and the release below run on every path, even when
  // the arguments did not arrive and the reply carries little more than a status.
  RegisterEventArgs a{};
  RegisterEventReply r{};
  std::string text;
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmrea_MarshalRegisterEventArgs, &a);
  if (rc) {
    r.status = uint32_t(rc);
    qtaxtrc_Trace(ctx, kFunc, 2, "failed to receive the arguments, status %d\n", rc);
  } else if (!a.request) {
    r.status = QTAEG_EEMPTY;
  } else {
    r.status = uint32_t(qtaegrg_RegisterEvent(ctx, a.request, a.interval, &r.registration_id, &text));
    qtaxtrc_Trace(ctx, kFunc, 4, "status %u, registration %u\n", unsigned(r.status), unsigned(r.registration_id));
  }
  // The reply borrows the string's buffer instead of copying it, so text must stay alive and
  // unchanged until the reply has been sent. An empty text travels as a null pointer.
  r.text = text.empty() ? nullptr : text.data();
  int sent = qtaxhrp_Reply(cc, call, qtaxmrer_MarshalRegisterEventReply, &r);
  ncrsget<NCRS_RELEASE>()(call, qtaxmrea_MarshalRegisterEventArgs, &a);
  // The return value tells how sending the reply went. A refused registration is reported to the
  // peer in r.status and does not show here.
  return sent;
}

/* ModifyRegistration: changes nothing and answers 0. */
int qtaxhmr_ModifyRegistration(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  ModifyRegistrationArgs a{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmmra_MarshalModifyRegistrationArgs, &a);
  // A failed receive skips the call, since a.registration_id may not have been filled, and its
  // code becomes the answer.
  uint32_t status = rc ? uint32_t(rc) : uint32_t(qtaegmrg_ModifyRegistration(ctx, a.registration_id, a.word));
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
    // The request carries just an id, so the owner is taken from the current caller's record and
    // not from anything the peer sent.
    const RpcCaller *caller = qtaxcur_CurrentCaller();
    /* Only a console's own registrations: without a proven console name nothing matches. */
    const char *owner = caller && caller->kind == RPCC_CONSOLE ? caller->name : "";
    status = uint32_t(qtaegcrg_CancelRegistration(ctx, id, owner));
  }
  // Level 2 is kept for a failed receive; a cancellation that ends with a non-zero status is still
  // traced at level 4.
  qtaxtrc_Trace(ctx, kFunc, rc ? 2 : 4, "registration %u: status %u\n", unsigned(id), unsigned(status));
  int sent = qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &status);
  ncrsget<NCRS_RELEASE>()(call, qtaxmwrd_MarshalWord, &id);
  return sent;
}

/* ShowEventReg: every registration as a row. */
int qtaxhse_ShowEventReg(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  // The rows built below hold pointers to the strings of these entries, so this vector has to
  // outlive the reply.
  std::vector<std::pair<uint32_t, EventRegistration>> all;
  ShowEventRegReply r{};
  r.status = uint32_t(qtaegsho_ShowEventReg(ctx, &all));
  std::vector<RegistrationRow> rows;
  if (r.status == 0) {
    for (auto &e : all) {
      // An entry with id 0 still becomes a row and counts in r.count, but its three strings are
      // sent as null.
      bool readable = e.first != 0;
      rows.push_back(RegistrationRow{e.first, e.second.interval, e.second.fixit_job, e.second.flags,
                                     readable ? e.second.owner_name : nullptr,
                                     readable ? e.second.event_name : nullptr, readable ? e.second.object : nullptr});
    }
  }
  r.count = uint32_t(rows.size());
  r.rows = rows.empty() ? nullptr : rows.data();
  return qtaxhrp_Reply(cc, call, qtaxmser_MarshalShowEventRegReply, &r);
}

// Queues one copy of the occurrence per owner id that qtaeustr_WildcardOwners delivers, changing
// just the owner between rounds. The first failure ends the loop and is returned; owners served
// before it keep what was queued for them.
uint32_t qtaxrvw_ReportEventWork(AgentContext *ctx, const EventOccurrence *received) {
  // Work on a copy: the caller still passes its own record to the release step, which must find
  // the received fields as they were.
  EventOccurrence occ = *received;
  occ.registration_id = 0;
  occ.argc = 0;
  occ.args = nullptr;
  occ.time = qtaesnow_ReportTime(ctx);
  uint32_t users = qtaeucnt_CountUsers(ctx);
  // At least one element, so that data() points to real storage with no users; the size passed
  // below is then still 0.
  std::vector<uint32_t> ids(users ? users : 1);
  QueueHandle *ereg = ctx->event_queue ? ctx->event_queue->file : nullptr;
  // The capacity is given in bytes, not in ids: 3 users make 12.
  uint32_t n = qtaeustr_WildcardOwners(ctx, ereg, ids.data(), users * sizeof(uint32_t));
  for (uint32_t i = 0; i < n; i++) {
    char *name = nullptr;
    UserInfo info{};
    int rc = qtaeuinf_GetUserInfo(ctx, ids[i], &name, &info);
    if (rc != 0) return uint32_t(rc);
    occ.owner.name = name;
    occ.owner.word = 0;
    ReportQueueResult q = qtaesqeo_QueueOccurrence(ctx, &occ, ids[i]);
    // occ.owner.name borrows this string, so it is freed after queueing, yet before the result is
    // tested, so that the early return does not leak it.
    std::free(name);
    qtaeufri_FreeUserInfo(&info);
    if (q != QTAES_OK) return uint32_t(q);
  }
  return 0;
}

/* ReportEvent: a job script's own occurrence, for every "*" registration's owner. */
int qtaxhrv_ReportEvent(AgentContext *ctx, ncrscctx *cc, ncrscall *call) {
  static const char kFunc[] = "qtaxhrv_ReportEvent";
  ReportEventArgs a{};
  int rc = ncrsget<NCRS_GETARGS>()(call, qtaxmrva_MarshalReportEventArgs, &a);
  // The work reads the received occurrence in place, so the release has to wait until it is done.
  uint32_t status = rc ? uint32_t(rc) : qtaxrvw_ReportEventWork(ctx, &a.occurrence);
  qtaxtrc_Trace(ctx, kFunc, rc ? 2 : 4, "status %u\n", unsigned(status));
  int sent = qtaxhrp_Reply(cc, call, qtaxmwrd_MarshalWord, &status);
  ncrsget<NCRS_RELEASE>()(call, qtaxmrva_MarshalReportEventArgs, &a);
  return sent;
}
