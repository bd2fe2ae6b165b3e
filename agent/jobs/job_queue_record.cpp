/*
** The job record's stored form, job times, and the next run time of a job.
*/
#include <cstring>

#include "agent_context.h"
#include "job_queue.h"
#include "job_schedule.h"
#include "queue_format.h"

namespace {

using qfmt::get16;
using qfmt::get32;
using qfmt::put16;
using qfmt::put32;

/* Offsets of the stored record. */
enum : size_t {
  // These are fixed numbers, not derived from JobRecord, so resizing a field means moving the
  // later offsets by hand and makes stored records unreadable. The input slots fit five: kinds
  // fill 84 to 88, names of 80 bytes fill 89 to 488.
  kScriptKind = 0,
  kScriptName = 1,
  kInputCount = 82,
  kInputKinds = 84,
  kInputNames = 89,
  kObject = 489,
  kUser = 569,
  kPassword = 599,
  kSchedule = 629,
  kArgc = 888,
  kArgs = 892,
  kOwner = 1916,
  kOwnerWord = 1948,
  kDisabled = 1952,
  kHeld = 1954,
  kFlags = 1956,
  kOutputLimit = 1960,
  kPid = 1964,
  kHandle = 1968,
  kRunState = 1972,
  kOwnerId = 1976,
  kJobWord = 1980,
  kOutputName = 1984,
  kOneShot = 2014,
  kTagFold = 2015
};

/* A text field: the text, zero-filled, always leaving a terminator. */
void put_text(unsigned char *p, const char *text, size_t width) {
  std::memset(p, 0, width);
  // Longer text is cut silently: a 30-byte field keeps 29 characters.
  size_t n = strnlen(text, width - 1);
  std::memcpy(p, text, n);
}
template <size_t N>
void get_text(const unsigned char *p, char (&field)[N]) {
  std::memcpy(field, p, N);
  // Stored bytes may fill the field without a zero; such text loses its last character here so
  // that string calls stop inside the field.
  field[N - 1] = '\0';
}

}  // namespace

void qtajqenc_EncodeJob(const JobRecord *r, unsigned char *out) {
  std::memset(out, 0, QTAJQ_RECORD_SIZE);
  out[kScriptKind] = r->script_kind;
  put_text(out + kScriptName, r->script_name, sizeof r->script_name);
  put16(out + kInputCount, r->input_count);
  // Unused slots are written too, so the layout does not depend on input_count. The third name
  // starts at 89 + 160 = 249.
  for (int i = 0; i < QTAJQ_MAX_INPUTS; i++) {
    out[kInputKinds + i] = r->input_kinds[i];
    put_text(out + kInputNames + 80 * i, r->input_names[i], 80);
  }
  put_text(out + kObject, r->object, sizeof r->object);
  put_text(out + kUser, r->user, sizeof r->user);
  /* The password field stays zero: no password is ever stored. */
  put_text(out + kSchedule, r->schedule, sizeof r->schedule);
  put32(out + kArgc, r->argc);
  put_text(out + kArgs, r->args, sizeof r->args);
  put_text(out + kOwner, r->owner, sizeof r->owner);
  put32(out + kOwnerWord, r->owner_word);
  put16(out + kDisabled, r->disabled);
  put16(out + kHeld, r->held);
  put32(out + kFlags, r->flags);
  put32(out + kOutputLimit, r->output_limit);
  put32(out + kPid, r->pid);
  put32(out + kHandle, r->handle);
  put32(out + kRunState, r->run_state);
  put32(out + kOwnerId, r->owner_id);
  put32(out + kJobWord, r->job_word);
  put_text(out + kOutputName, r->output_name, sizeof r->output_name);
  out[kOneShot] = r->one_shot;
  out[kTagFold] = r->tag_fold ? 1 : 0;
}

// A short input leaves *r all zero, but a bad input count leaves it partly filled, so use *r only
// after a 0 return. Bytes past QTAJQ_RECORD_SIZE are ignored.
int qtajqdec_DecodeJob(const unsigned char *in, size_t len, JobRecord *r) {
  std::memset(r, 0, sizeof *r);
  if (len < QTAJQ_RECORD_SIZE) return QUEUE_EDAMAGED;
  r->script_kind = in[kScriptKind];
  get_text(in + kScriptName, r->script_name);
  r->input_count = static_cast<uint16_t>(get16(in + kInputCount));
  if (r->input_count > QTAJQ_MAX_INPUTS) return QUEUE_EDAMAGED;
  for (int i = 0; i < QTAJQ_MAX_INPUTS; i++) {
    r->input_kinds[i] = in[kInputKinds + i];
    get_text(in + kInputNames + 80 * i, r->input_names[i]);
  }
  get_text(in + kObject, r->object);
  get_text(in + kUser, r->user);
  get_text(in + kPassword, r->password);
  get_text(in + kSchedule, r->schedule);
  r->argc = get32(in + kArgc);
  get_text(in + kArgs, r->args);
  get_text(in + kOwner, r->owner);
  r->owner_word = get32(in + kOwnerWord);
  r->disabled = static_cast<uint16_t>(get16(in + kDisabled));
  r->held = static_cast<uint16_t>(get16(in + kHeld));
  r->flags = get32(in + kFlags);
  r->output_limit = get32(in + kOutputLimit);
  r->pid = get32(in + kPid);
  r->handle = get32(in + kHandle);
  r->run_state = get32(in + kRunState);
  r->owner_id = get32(in + kOwnerId);
  r->job_word = get32(in + kJobWord);
  get_text(in + kOutputName, r->output_name);
  r->one_shot = in[kOneShot];
  // Only a stored 1 sets the fold; other byte values read as 0.
  r->tag_fold = in[kTagFold] == 1 ? 1 : 0;
  return 0;
}

int qtajqt2d_TimeToDate(uint32_t t, KsDate *out) {
  return ksdtfromsecs(static_cast<int64_t>(t), out) == KSDT_OK ? 0 : -1;
}

// The seconds cannot express the fold, so a caller that needs it must keep it beside the number,
// as tag_fold does. On -1 *out is untouched.
int qtajqd2t_DateToTime(const KsDate *d, uint32_t *out) {
  int64_t s = 0;
  /* The two largest values are the tags that are not times. */
  if (ksdtsecs(d, &s) != KSDT_OK || s < 0 || s >= int64_t{QTAJQ_DISABLED}) return -1;
  *out = static_cast<uint32_t>(s);
  return 0;
}

// Returns 0 when the clock cannot be read or lies outside the range of job times.
uint32_t qtajqnow_CurrentTime(AgentContext *ctx) {
  KsDate now;
  uint32_t t = 0;
  if (ksdtnow(ctx ? ctx->date_context : nullptr, &now) != KSDT_OK || qtajqd2t_DateToTime(&now, &t) != 0)
    return 0;
  return t;
}

int qtajqgn_GetNextTime(AgentContext *ctx, JobRecord *rec, uint32_t from, uint32_t *next) {
  // Tested before the schedule is parsed, so a disabled or held job gets its tag even when its
  // schedule text is malformed.
  if (rec->disabled || rec->held) {
    *next = QTAJQ_DISABLED;
    rec->tag_fold = 0;
    return 0;
  }
  const KsDateContext *dc = ctx->date_context;
  ScheduleRecord sched;
  // qtajsnxt_NextRun parses the text again, but its -1 means both a malformed text and no further
  // run. Parsing here first keeps a malformed schedule from being stored as QTAJQ_NO_RUN.
  if (qtajspar_ParseCommand(ctx, dc, rec->schedule, &sched) != 0) return QTAJQ_ESCHEDULE;
  if (sched.repeat == QTAJS_ONCE || sched.repeat == QTAJS_IMMEDIATE) rec->one_shot = 1;

  /* The records carry the fold of the repeated hour: now's from the clock,
  ** the previous run's from the job, whose fold belongs to its tag. */
  KsDate now, prev, run;
  uint32_t now_t = 0;
  if (ksdtnow(dc, &now) != KSDT_OK || qtajqd2t_DateToTime(&now, &now_t) != 0) return QTAJQ_ESCHEDULE;
  if (from != 0) {
    if (qtajqt2d_TimeToDate(from, &prev) != 0) return QTAJQ_ESCHEDULE;
    prev.fold = rec->tag_fold;
  }
  // Passing the previous run makes the result strictly later than now and skips missed runs: with
  // a 15-minute interval, from at 10:00 and now at 10:40, the next run is 10:45.
  int rc = qtajsnxt_NextRun(ctx, dc, rec->schedule, &now, &run, from != 0 ? &prev : nullptr);
  if (rc == 0) {
    /* A run beyond the range of job times cannot be stored: no run. */
    if (qtajqd2t_DateToTime(&run, next) == 0) {
      // The fold belongs to the time just put in *next; the two must be kept together, since
      // qtajqdue_IsDue reads both.
      rec->tag_fold = run.fold;
      return 0;
    }
    rc = -1;
  }
  if (rc == -1) {
    *next = rec->one_shot ? now_t : QTAJQ_NO_RUN;
    rec->tag_fold = rec->one_shot ? now.fold : 0;
    return 0;
  }
  return QTAJQ_ESCHEDULE;
}

int qtajqdue_IsDue(const JobRecord *rec, uint32_t tag, uint32_t now) {
  if (tag > now) return 0;
  if (!rec->tag_fold) return 1;
  /* The second occurrence of its local time: due once that instant has passed. */
  KsDate d;
  int64_t at = 0;
  // If the instant cannot be worked out, the wall-clock comparison above stands and the job counts
  // as due.
  if (qtajqt2d_TimeToDate(tag, &d) != 0) return 1;
  // The number alone gives the first occurrence. If clocks go back from 03:00 to 02:00, a tag of
  // 02:30 with fold 1 is not yet due at the first 02:40, although tag <= now.
  d.fold = 1;
  if (ksdtutc(&d, &at) != KSDT_OK) return 1;
  return at <= ksdtutcnow() ? 1 : 0;
}
