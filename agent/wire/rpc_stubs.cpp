/*
** Client stubs (see rpc_stubs.h). Every call follows one sequence: open a
** call context on the binding, begin the call with the procedure's
** descriptor, send, marshal the arguments, send, receive the reply, take
** what the caller keeps, release, end the call, free the call context. The
** first failure skips the rest and is returned.
*/
#include "rpc_stubs.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "nlfn.h"
#include "rpc_codecs.h"
#include "rpc_filestream.h"
#include "rpc_procedures.h"

// Turns each remote procedure into an ordinary function: a stub fills an argument record on its
// stack, picks the marshalling functions and hands both to run_call, mostly through record_call or
// status_call. Replies whose texts must outlive the call are copied by a take hook that runs
// before the release. The two listing stubs instead move the open call into an RpcListing, whose
// reply the caller reads in place until qtarcfl_FinishListing closes it. SendJobStatus and PutFile
// use the other hook, before_args, to do work once the call has begun. In every stub a failure of
// the call itself outranks the status word in the reply.
struct RpcListing {
  ncrscctx *cc;
  ncrscall *call;
  ncrsmfn fn;
  ShowScheduleReply schedule;
  ShowEventRegReply events;
};

namespace {

/* Hooks into the sequence: before the arguments are marshalled, and after
** the reply arrived (to take its fields). */
struct CallSteps {
  ncrsmfn args_fn = nullptr;
  void *args = nullptr;
  ncrsmfn reply_fn = nullptr;
  void *reply = nullptr;
  std::function<int()> before_args; /* non-zero ends the call with that result */
  std::function<void()> take;
  RpcListing *keep_open = nullptr; /* listing: neither release nor end after the reply */
};

// Returns 0 only when the reply was received; a status word inside the reply is left for the
// caller to inspect. A non-zero result of before_args comes back unchanged, so it need not be one
// of the library's codes.
int run_call(RpcContext *rpc, ConnectionBinding *b, const RpcDescriptor *d, CallSteps &s) {
  ncrscctx *cc = nullptr;
  int rc = ncrsget<NCRS_OPEN>()(rpc, &cc, nullptr, b);
  if (rc) return rc;
  ncrscall *call = nullptr;
  // If the call cannot begin there is no call to end, so only the context is freed.
  if ((rc = ncrsget<NCRS_BEGIN>()(cc, &call, d))) {
    ncrsget<NCRS_FREE>()(cc);
    return rc;
  }
  /* The call and its arguments go out in one write unless work comes between them. */
  if (s.before_args) rc = ncrsget<NCRS_SEND>()(cc);
  if (rc == 0 && s.before_args) rc = s.before_args();
  // A procedure without arguments leaves args_fn NULL and goes straight to the send.
  if (rc == 0 && s.args_fn) rc = ncrsget<NCRS_PUTARGS>()(call, s.args_fn, s.args);
  if (rc == 0) rc = ncrsget<NCRS_SEND>()(cc);
  if (rc == 0) rc = ncrsget<NCRS_GETREPLY>()(call, s.reply_fn, s.reply);
  // Ownership of the context and the call passes to the listing here, which is why the cleanup
  // below is skipped. After a failure this branch is not taken, and both are closed here as for
  // any other call.
  if (rc == 0 && s.keep_open) {
    s.keep_open->cc = cc;
    s.keep_open->call = call;
    s.keep_open->fn = s.reply_fn;
    return 0;
  }
  // take must run before the release, because the pointers in the decoded reply refer to the
  // call's memory.
  if (rc == 0 && s.take) s.take();
  if (rc == 0) ncrsget<NCRS_RELEASE>()(call, s.reply_fn, s.reply);
  // Ending the call and freeing the context happen on failure too, and their own results do not
  // replace rc.
  ncrsget<NCRS_END>()(call);
  ncrsget<NCRS_FREE>()(cc);
  return rc;
}

/*
** A call with an argument record (none when args_fn is NULL) and a reply
** record; take, when given, copies what the caller keeps before the reply
** is released. Returns run_call's result.
*/
int record_call(RpcContext *rpc, ConnectionBinding *b, const RpcDescriptor *d, ncrsmfn args_fn,
                void *args, ncrsmfn reply_fn, void *reply, std::function<void()> take = {}) {
  CallSteps s;
  s.args_fn = args_fn;
  s.args = args;
  s.reply_fn = reply_fn;
  s.reply = reply;
  s.take = std::move(take);
  return run_call(rpc, b, d, s);
}

/* A call whose reply is one status word (bare or as a plain record). */
int status_call(RpcContext *rpc, ConnectionBinding *b, const RpcDescriptor *d, ncrsmfn args_fn,
                void *args, ncrsmfn reply_fn = qtaxmwrd_MarshalWord) {
  uint32_t status = 0;
  int rc = record_call(rpc, b, d, args_fn, args, reply_fn, &status);
  // The status word counts only when the call went through; with rc 0 and a status of 129, the
  // result is 129.
  return rc ? rc : int(status);
}

/* The reply record of a listing inside it. */
void *listing_reply(RpcListing *l, ncrsmfn fn) {
  // The marshalling function doubles as the tag that tells which of the two replies is in use.
  // Opening and finishing must pass the same one, so that the record released is the one that was
  // filled.
  return fn == qtaxmssr_MarshalShowScheduleReply ? static_cast<void *>(&l->schedule)
                                                 : static_cast<void *>(&l->events);
}

/* A listing call: the reply stays in the call's memory until the listing is finished. */
int listing_call(RpcContext *rpc, ConnectionBinding *b, const RpcDescriptor *d, ncrsmfn fn, RpcListing **out) {
  *out = nullptr;
  // The reply is decoded into this heap object because it has to outlive the stub that asked for
  // it. The braces zero both reply records.
  auto *l = new (std::nothrow) RpcListing{};
  if (!l) return NCRSE_NOMEM;
  CallSteps s;
  s.reply_fn = fn;
  s.reply = listing_reply(l, fn);
  s.keep_open = l;
  int rc = run_call(rpc, b, d, s);
  // run_call has already closed the call on failure, so only the object is left to free.
  if (rc) {
    delete l;
    return rc;
  }
  *out = l;
  return 0;
}

// The copies come from strdup, so their owner releases them with free.
char *dup_or_null(const char *s) { return s ? strdup(s) : nullptr; }

/* The first limit bytes of the job's output file, or the lost-output text. Returns 0 or 2. */
int read_output(const JobStatus *st, uint32_t limit, std::string *out) {
  nlfhdl *h = nullptr;
  // A file that cannot be opened is not a failure: the replacement text is sent and the call goes
  // on.
  if (snlfohd(nullptr, st->output_file, NLF_READ, &h) != 0) {
    *out = "Output from job " + std::to_string(st->job_id) + " lost.";
    // The limit applies to the replacement text as well: for job 7 it has 23 characters, and a
    // limit of 10 leaves "Output fro".
    out->resize(std::min<size_t>(out->size(), limit));
    return 0;
  }
  nlfhold hold(h);
  char buf[5000];
  while (out->size() < limit) {
    size_t got = 0;
    // Each read asks for no more than what is left of the limit; with 12000 and full reads, the
    // requests are 5000, 5000 and 2000 bytes. A limit of 0 reads nothing.
    int rc = snlfrd(nullptr, h, buf, std::min<size_t>(sizeof buf, limit - out->size()), &got);
    // Reaching the end before the limit is the normal case for short output and still returns 0.
    if (rc == NLE_FEOF) break;
    if (rc) return 2;
    out->append(buf, got);
  }
  return 0;
}

}  // namespace

/* See rpc_stubs.h. */
int qtarcsc_ScheduleJob(RpcContext *rpc, ConnectionBinding *b, JobArguments *args, uint32_t *job_id) {
  ScheduleJobArgs a{args};
  ScheduleJobReply r{};
  int rc = record_call(rpc, b, &qtaxrd_ScheduleJob, qtaxmsja_MarshalScheduleJobArgs, &a,
                       qtaxmsjr_MarshalScheduleJobReply, &r);
  if (rc) return rc;
  // The id is stored whenever the call went through, even if the status is non-zero; after a
  // failed call *job_id is untouched.
  if (job_id) *job_id = r.job_id;
  return int(r.status);
}

int qtarcmj_ModifyJob(RpcContext *rpc, ConnectionBinding *b, uint32_t job_id, const char *schedule,
                      uint16_t disabled) {
  ModifyJobArgs a{job_id, const_cast<char *>(schedule), disabled};
  return status_call(rpc, b, &qtaxrd_ModifyJob, qtaxmmja_MarshalModifyJobArgs, &a);
}

int qtarcss_ShowSchedule(RpcContext *rpc, ConnectionBinding *b, uint32_t *count, uint32_t **ids,
                         RpcListing **listing) {
  *listing = nullptr;
  RpcListing *l = nullptr;
  int rc = listing_call(rpc, b, &qtaxrd_ShowSchedule, qtaxmssr_MarshalShowScheduleReply, &l);
  // On this path *listing stays NULL and *count and *ids are not written.
  if (rc) return rc;
  *count = l->schedule.count;
  *ids = l->schedule.job_ids;
  *listing = l;
  // A non-zero status from the reply still leaves the listing open, so the caller has to finish it
  // whatever this returns.
  return int(l->schedule.status);
}

int qtarccj_CancelJob(RpcContext *rpc, ConnectionBinding *b, uint16_t interrupt, uint32_t job_id) {
  CancelJobArgs a{interrupt, job_id};
  return status_call(rpc, b, &qtaxrd_CancelJob, qtaxmcja_MarshalCancelJobArgs, &a);
}

int qtarcrj_ReportJob(RpcContext *rpc, ConnectionBinding *b, JobStatus *status) {
  return status_call(rpc, b, &qtaxrd_ReportJob, qtaxmjst_MarshalJobStatus, status);
}

int qtarcsj_SendJobStatus(RpcContext *rpc, ConnectionBinding *b, JobStatus *status, uint32_t output_limit) {
  if (!status) return NCRSE_BADARG;
  // With no output file there is nothing to substitute, and the record travels as it is.
  if (!status->output_file) return qtarcrj_ReportJob(rpc, b, status);
  std::string text;
  char *path = status->output_file;
  uint32_t reply = 0;
  CallSteps s;
  s.args_fn = qtaxmjst_MarshalJobStatus;
  s.args = status;
  s.reply_fn = qtaxmwrd_MarshalWord;
  s.reply = &reply;
  /* The output is read after the call began; a read failure ends the call with 2. */
  s.before_args = [&] {
    // text is declared outside the hook because the arguments are marshalled after the hook
    // returns, and output_file then points into it.
    int failed = read_output(status, output_limit, &text);
    status->output_file = text.data();
    return failed;
  };
  int rc = run_call(rpc, b, &qtaxrd_ReportJob, s);
  // The record belongs to the caller and text dies with this function, so the path is put back on
  // success and failure alike.
  status->output_file = path;
  return rc ? rc : int(reply);
}

int qtarcrg_RegisterEvent(RpcContext *rpc, ConnectionBinding *b, RegistrationRequest *req, uint32_t interval,
                          uint32_t *registration_id, char **text) {
  // Cleared first, so that a failed call leaves NULL, which the caller can still pass to free.
  if (text) *text = nullptr;
  RegisterEventArgs a{req, interval};
  RegisterEventReply r{};
  int rc = record_call(rpc, b, &qtaxrd_RegisterEvent, qtaxmrea_MarshalRegisterEventArgs, &a,
                       qtaxmrer_MarshalRegisterEventReply, &r, [&] {
                         if (registration_id) *registration_id = r.registration_id;
                         if (text) *text = dup_or_null(r.text);
                       });
  return rc ? rc : int(r.status);
}

int qtarccr_CancelRegistration(RpcContext *rpc, ConnectionBinding *b, uint32_t registration_id) {
  return status_call(rpc, b, &qtaxrd_CancelRegistration, qtaxmwrd_MarshalWord, &registration_id);
}

int qtarcmr_ModifyRegistration(RpcContext *rpc, ConnectionBinding *b, uint32_t registration_id, uint32_t word) {
  ModifyRegistrationArgs a{registration_id, word};
  return status_call(rpc, b, &qtaxrd_ModifyRegistration, qtaxmmra_MarshalModifyRegistrationArgs, &a);
}

int qtarcse_ShowEventReg(RpcContext *rpc, ConnectionBinding *b, uint32_t *count, RegistrationRow **rows,
                         RpcListing **listing) {
  *listing = nullptr;
  RpcListing *l = nullptr;
  int rc = listing_call(rpc, b, &qtaxrd_ShowEventReg, qtaxmser_MarshalShowEventRegReply, &l);
  if (rc) return rc;
  *count = l->events.count;
  *rows = l->events.rows;
  *listing = l;
  return int(l->events.status);
}

int qtarcre_ReportEvent(RpcContext *rpc, ConnectionBinding *b, const char *sender_host, EventOccurrence *occ) {
  if (!occ) return NCRSE_BADARG;
  // A NULL sender is sent as the empty string, the mark of a job process.
  ReportEventArgs a{const_cast<char *>(sender_host ? sender_host : ""), *occ};
  return status_call(rpc, b, &qtaxrd_ReportEvent, qtaxmrva_MarshalReportEventArgs, &a);
}

int qtarcsu_SetUser(RpcContext *rpc, ConnectionBinding *b, const char *name, const SetUserInfo *info) {
  if (!info) return NCRSE_BADARG;
  SetUserArgs a{const_cast<char *>(name), *info};
  return status_call(rpc, b, &qtaxrd_SetUser, qtaxmsua_MarshalSetUserArgs, &a, qtaxmsur_MarshalSetUserReply);
}

namespace {

FileTransferRequest file_request(const char *server_file, const char *client_file, int binary) {
  FileTransferRequest r{};
  r.flags = binary ? FT_BINARY : 0;
  // The cast keeps 16 bits, so names_fit must have passed first: a length of 70000 would become
  // 4464.
  r.server_len = uint16_t(strlen(server_file));
  r.server_name = const_cast<char *>(server_file);
  r.client_len = uint16_t(strlen(client_file));
  r.client_name = const_cast<char *>(client_file);
  return r;
}

// The NULL tests come first because strlen needs a real string. A length of 65535 passes and 65536
// is refused.
bool names_fit(const char *server_file, const char *client_file) {
  return server_file && client_file && strlen(server_file) <= 0xffff && strlen(client_file) <= 0xffff;
}

}  // namespace

int qtarcgf_GetFile(RpcContext *rpc, ConnectionBinding *b, const char *server_file, const char *client_file,
                    int binary) {
  if (!names_fit(server_file, client_file)) return NCRSE_BADARG;
  FileTransferRequest req = file_request(server_file, client_file, binary);
  FileStreamSpec spec{};
  // The stream shares this request record, so an error noted in it while the reply is unpacked is
  // visible here after the call.
  spec.req = &req;
  spec.side = FT_SIDE_CLIENT;
  spec.saved_flags = req.flags;
  spec.client_file = client_file;
  spec.root_fd = -1;
  CallSteps s;
  s.args_fn = qtaxmftr_MarshalFileRequest;
  s.args = &req;
  s.reply_fn = qtaxmfst_MarshalFileStream;
  s.reply = &spec;
  int rc = run_call(rpc, b, &qtaxrd_GetFile, s);
  qtaxfsfr_FreeFileStream(&spec);
  /* The error word says what failed here; a failed call without one must not read as success. */
  return req.error ? int(req.error) : rc;
}

int qtarcpf_PutFile(RpcContext *rpc, ConnectionBinding *b, const char *server_file, const char *client_file,
                    int binary) {
  if (!names_fit(server_file, client_file)) return NCRSE_BADARG;
  FileTransferRequest req = file_request(server_file, client_file, binary);
  FileStreamSpec spec{};
  spec.req = &req;
  spec.side = FT_SIDE_CLIENT;
  spec.client_file = client_file;
  spec.root_fd = -1;
  uint32_t word = 0;
  CallSteps s;
  s.args_fn = qtaxmfst_MarshalFileStream;
  s.args = &spec;
  s.reply_fn = qtaxmwrd_MarshalWord;
  s.reply = &word;
  s.before_args = [&] {
    // Replaces the flags file_request set, before the stream is marshalled: 0x150 for a binary
    // transfer, 0x110 for text. saved_flags has to take the new value as well.
    req.flags = uint16_t(FT_TOCLIENT | FT_SERVERWRITES | (binary ? FT_BINARY : 0));
    spec.saved_flags = req.flags;
    return 0;
  };
  int rc = run_call(rpc, b, &qtaxrd_PutFile, s);
  qtaxfsfr_FreeFileStream(&spec);
  // The local error word is consulted only when the call failed, since it is more specific than
  // rc; otherwise the server's word is the result.
  if (rc) return req.error ? int(req.error) : rc;
  return int(word);
}

int qtarcpi_GetPackageInfo(RpcContext *rpc, ConnectionBinding *b, const char *package, char **result) {
  if (result) *result = nullptr;
  PackageInfoArgs a{const_cast<char *>(package)};
  PackageInfoReply r{};
  int rc = record_call(rpc, b, &qtaxrd_GetPackageInfo, qtaxmpia_MarshalPackageInfoArgs, &a,
                       qtaxmpir_MarshalPackageInfoReply, &r, [&] {
                         if (result) *result = dup_or_null(r.result);
                       });
  return rc ? rc : int(r.status);
}

int qtarcai_GetAgentInfo(RpcContext *rpc, ConnectionBinding *b, AgentInfoReply *info) {
  if (!info) return NCRSE_BADARG;
  *info = AgentInfoReply{};
  AgentInfoReply r{};
  int nomem = 0;
  auto take = [&] {
    if (r.database_count) {
      info->databases = static_cast<AddressDatabase *>(calloc(r.database_count, sizeof(AddressDatabase)));
      if (!info->databases) {
        // take cannot return a failure, so it leaves a mark. The reply is still released, and
        // *info stays empty.
        nomem = 1;
        return;
      }
      // Set only once the array exists, because qtarcafr_FreeAgentInfo walks this many entries.
      info->database_count = r.database_count;
      for (uint32_t i = 0; i < r.database_count; i++) {
        info->databases[i].sid_service = dup_or_null(r.databases[i].sid_service);
        info->databases[i].service = dup_or_null(r.databases[i].service);
        info->databases[i].home = dup_or_null(r.databases[i].home);
      }
    }
    info->listen_address = dup_or_null(r.listen_address);
    info->spawn_address = dup_or_null(r.spawn_address);
    info->aux_description = nullptr;
    info->host = dup_or_null(r.host);
  };
  int rc = record_call(rpc, b, &qtaxrd_GetAgentInfo, nullptr, nullptr,
                       qtaxmair_MarshalAgentInfoReply, &r, take);
  if (rc == 0 && nomem) rc = NCRSE_NOMEM;
  return rc;
}

void qtarcafr_FreeAgentInfo(AgentInfoReply *info) {
  if (!info) return;
  // An empty record is fine here: the loop does not run and free accepts NULL. The reset at the
  // end makes a second call harmless.
  for (uint32_t i = 0; i < info->database_count; i++) {
    free(info->databases[i].sid_service);
    free(info->databases[i].service);
    free(info->databases[i].home);
  }
  free(info->databases);
  free(info->listen_address);
  free(info->spawn_address);
  free(info->aux_description);
  free(info->host);
  *info = AgentInfoReply{};
}

// Does the closing steps run_call left out, in the same order: release the reply, end the call,
// free the context. The object goes last because it holds the reply and both handles; ids or rows
// taken from the listing are invalid afterwards.
void qtarcfl_FinishListing(RpcListing *l) {
  if (!l) return;
  ncrsget<NCRS_RELEASE>()(l->call, l->fn, listing_reply(l, l->fn));
  ncrsget<NCRS_END>()(l->call);
  ncrsget<NCRS_FREE>()(l->cc);
  delete l;
}
