/*
** Field descriptors of the remote procedures' records and their
** marshallers. A descriptor lists a record's fields in memory order; the
** remote-call layer computes offsets with natural alignment and checks the
** record size it is handed against the descriptor, so a descriptor that
** drifts from its struct fails at the first call instead of misreading.
*/
#include "rpc_codecs.h"

namespace {

// Expands to a brace initializer, so it serves both as an element of a descriptor array and as a
// lone descriptor such as kScheduleJobArgs. The last two members start at zero in every entry.
#define FD(t, c, e) \
  { t, c, e, 0, 0 }
#define BEGIN FD(NCRST_BEGINX, 0, nullptr)
// Which opening mark a record uses does not follow from its having pointers: TIME opens with BEGIN
// though it holds only integers, and kFileRequest opens with PLAIN though it holds pointers. Keep
// each record's mark as it is.
#define PLAIN FD(NCRST_BEGIN, 0, nullptr)
#define END FD(NCRST_END, 0, nullptr)
#define U8 FD(NCRST_U8, 1, nullptr)
#define U16 FD(NCRST_U16, 1, nullptr)
#define U32 FD(NCRST_U32, 1, nullptr)
#define TEXT FD(NCRST_PTR, 0, kText)

const ncrsfd kText[] = {FD(NCRST_CHAR, 1, nullptr), FD(NCRST_NONE, 0, nullptr)};
// Same element as kText; the difference lies in the pointer entry that refers to it. TEXT points
// with count 0 at a NUL-terminated string, while kChar stands behind pointers of count -1, each
// directly after its U16 length.
const ncrsfd kChar[] = {FD(NCRST_CHAR, 1, nullptr), FD(NCRST_NONE, 0, nullptr)};
const ncrsfd kWord[] = {U32, FD(NCRST_NONE, 0, nullptr)};

const ncrsfd kScript[] = {BEGIN, U8, TEXT, END};
const ncrsfd kAccount[] = {BEGIN, TEXT, TEXT, END};

// The account is reached through a pointer and has its own list, but the owner lies inside the
// record, so its BEGIN ... END is written in place. The first kScript pointer is a single one; the
// second, with count -1, is an array counted by the U16 before it.
const ncrsfd kJobArguments[] = {BEGIN,
                                FD(NCRST_PTR, 1, kScript),
                                U16,
                                FD(NCRST_PTR, -1, kScript),
                                TEXT,
                                FD(NCRST_PTR, 1, kAccount),
                                TEXT,
                                U32,
                                TEXT,
                                BEGIN, TEXT, U32, END, /* owner */
                                U16,
                                U16,
                                U32,
                                U32,
                                END};
const ncrsfd kScheduleJobArgs = FD(NCRST_PTR, 1, kJobArguments);
const ncrsfd kScheduleJobReply[] = {PLAIN, U32, U32, END};
const ncrsfd kModifyJobArgs[] = {BEGIN, U32, TEXT, U16, END};
const ncrsfd kShowScheduleReply[] = {BEGIN, U32, U32, FD(NCRST_PTR, -1, kWord), END};
const ncrsfd kCancelJobArgs[] = {PLAIN, U16, U32, END};

// An embedded ReportTime: the fields take 7 bytes and alignment to 2 makes it 8. In
// EventOccurrence with 8-byte pointers it starts at 24, so severity lies at 32, not 31.
#define TIME BEGIN, U16, U8, U8, U8, U8, U8, END
// Follows JobStatus field by field; with 8-byte pointers, object is at 8, the time at 24,
// agent_host at 32, the owner at 40 and error_text at 56. The U16 counts before args and
// result_text are ordinary fields: both texts end at their NUL.
const ncrsfd kJobStatus[] = {BEGIN, U32,  TEXT, U32,  U32, TIME, TEXT, BEGIN, TEXT, U32, END,
                             TEXT,  U16,  TEXT, U16,  TEXT, TEXT, END};

const ncrsfd kRegistrationRequest[] = {BEGIN, TEXT, TEXT, U16, TEXT, BEGIN, TEXT, U32, END, U32, U32, END};
const ncrsfd kRegisterEventArgs = FD(NCRST_PTR, 1, kRegistrationRequest);
const ncrsfd kRegisterEventReply[] = {BEGIN, U32, U32, TEXT, END};
const ncrsfd kRegistrationRow[] = {BEGIN, U32, U32, U32, U32, TEXT, TEXT, TEXT, END};
const ncrsfd kShowEventRegReply[] = {BEGIN, U32, U32, FD(NCRST_PTR, -1, kRegistrationRow), END};

const ncrsfd kEventOccurrence[] = {BEGIN, TEXT, U32, TEXT, TIME, U8, BEGIN, TEXT, U32, END,
                                   TEXT,  U16,  TEXT, U16, TEXT, END};
const ncrsfd kSenderHost = TEXT;

const ncrsfd kSetUserArgs[] = {BEGIN, TEXT, BEGIN, TEXT, TEXT, TEXT, PLAIN, U32, U32, END, END, END};
const ncrsfd kStatusRecord[] = {PLAIN, U32, END};

// The first pointer names no element list, so nothing behind it is described here. The two counted
// character arrays take their lengths from the U16 before each, not from a NUL.
const ncrsfd kFileRequest[] = {PLAIN, U16, FD(NCRST_PTR, 1, nullptr), U16, FD(NCRST_PTR, -1, kChar),
                               U16,   FD(NCRST_PTR, -1, kChar), U32, END};

const ncrsfd kPackageInfoArgs[] = {BEGIN, TEXT, END};
const ncrsfd kPackageInfoReply[] = {BEGIN, U32, TEXT, END};

const ncrsfd kDatabaseTriple[] = {BEGIN, TEXT, TEXT, TEXT, END};
const ncrsfd kAgentInfoReply[] = {BEGIN, U32, FD(NCRST_PTR, -1, kDatabaseTriple), TEXT, TEXT, TEXT, TEXT, END};

// T supplies only the size that is checked against d. As data is untyped, the compiler cannot
// notice a T that does not belong to the descriptor; each caller must pair them correctly.
template <typename T>
int record(ncrsmctx *m, void *data, const ncrsfd *d) {
  return ncrsget<NCRS_RECORD>()(m, data, sizeof(T), d);
}

}  // namespace

/* ScheduleJob: a reference to the job's arguments. */
int qtaxmsja_MarshalScheduleJobArgs(ncrsmctx *m, void *data) {
  // Passes the address of the job pointer, not the record. Unlike record(), this call hands over
  // no size.
  return ncrsget<NCRS_REF>()(m, &static_cast<ScheduleJobArgs *>(data)->job, &kScheduleJobArgs);
}

int qtaxmsjr_MarshalScheduleJobReply(ncrsmctx *m, void *data) {
  return record<ScheduleJobReply>(m, data, kScheduleJobReply);
}

int qtaxmmja_MarshalModifyJobArgs(ncrsmctx *m, void *data) {
  return record<ModifyJobArgs>(m, data, kModifyJobArgs);
}

int qtaxmssr_MarshalShowScheduleReply(ncrsmctx *m, void *data) {
  return record<ShowScheduleReply>(m, data, kShowScheduleReply);
}

int qtaxmcja_MarshalCancelJobArgs(ncrsmctx *m, void *data) {
  return record<CancelJobArgs>(m, data, kCancelJobArgs);
}

int qtaxmjst_MarshalJobStatus(ncrsmctx *m, void *data) { return record<JobStatus>(m, data, kJobStatus); }

/* RegisterEvent: a reference to the request, then the interval as a bare word. */
int qtaxmrea_MarshalRegisterEventArgs(ncrsmctx *m, void *data) {
  auto *a = static_cast<RegisterEventArgs *>(data);
  // The same sequence runs in every direction, so its order fixes the order of the data: changing
  // it on one side only would break the exchange. A nonzero status skips the interval and is
  // returned.
  int rc = ncrsget<NCRS_REF>()(m, &a->request, &kRegisterEventArgs);
  if (rc == 0) rc = ncrsget<NCRS_U32>()(m, &a->interval);
  return rc;
}

int qtaxmrer_MarshalRegisterEventReply(ncrsmctx *m, void *data) {
  return record<RegisterEventReply>(m, data, kRegisterEventReply);
}

/* ModifyRegistration: two bare words. */
int qtaxmmra_MarshalModifyRegistrationArgs(ncrsmctx *m, void *data) {
  auto *a = static_cast<ModifyRegistrationArgs *>(data);
  int rc = ncrsget<NCRS_U32>()(m, &a->registration_id);
  if (rc == 0) rc = ncrsget<NCRS_U32>()(m, &a->word);
  return rc;
}

int qtaxmser_MarshalShowEventRegReply(ncrsmctx *m, void *data) {
  return record<ShowEventRegReply>(m, data, kShowEventRegReply);
}

/* ReportEvent: the sender's host name as a reference, then the occurrence. */
int qtaxmrva_MarshalReportEventArgs(ncrsmctx *m, void *data) {
  auto *a = static_cast<ReportEventArgs *>(data);
  int rc = ncrsget<NCRS_REF>()(m, &a->sender_host, &kSenderHost);
  // The occurrence is embedded in the arguments, so it goes through record() by address, whereas
  // RegisterEvent's request is a pointer and needs the reference entry.
  if (rc == 0) rc = record<EventOccurrence>(m, &a->occurrence, kEventOccurrence);
  return rc;
}

int qtaxmsua_MarshalSetUserArgs(ncrsmctx *m, void *data) { return record<SetUserArgs>(m, data, kSetUserArgs); }

// Sends the word as a one-field record, while qtaxmwrd_MarshalWord uses the bare word entry; both
// ends of a call must use the same one.
int qtaxmsur_MarshalSetUserReply(ncrsmctx *m, void *data) { return record<uint32_t>(m, data, kStatusRecord); }

// Also called by qtaxmfst_MarshalFileStream, which sets the direction marks in the flags first and
// marshals the file's pieces only if this returns 0.
int qtaxmftr_MarshalFileRequest(ncrsmctx *m, void *data) {
  return record<FileTransferRequest>(m, data, kFileRequest);
}

int qtaxmpia_MarshalPackageInfoArgs(ncrsmctx *m, void *data) {
  return record<PackageInfoArgs>(m, data, kPackageInfoArgs);
}

int qtaxmpir_MarshalPackageInfoReply(ncrsmctx *m, void *data) {
  return record<PackageInfoReply>(m, data, kPackageInfoReply);
}

int qtaxmair_MarshalAgentInfoReply(ncrsmctx *m, void *data) {
  return record<AgentInfoReply>(m, data, kAgentInfoReply);
}

int qtaxmwrd_MarshalWord(ncrsmctx *m, void *data) { return ncrsget<NCRS_U32>()(m, static_cast<uint32_t *>(data)); }
