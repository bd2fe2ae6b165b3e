// The console-user table over the "user" queue file and its memory mirror.
#include "user_table.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "agent_trace.h"
#include "queue_agent.h"
#include "queue_format.h"

using qfmt::get32;
using qfmt::put32;

namespace {

// The record of a user: limits, then the four texts with their offsets.
std::vector<unsigned char> buildRecord(const char *name, const UserInfo *info) {
  // The 28 header bytes start as zeros, and the word at 16 is never written, so it stays 0 in the
  // stored record.
  std::vector<unsigned char> rec(28, 0);
  std::uint32_t off[4];
  qtaeuput_PutText(&rec, name, &off[0]);
  qtaeuput_PutText(&rec, info->protocol, &off[1]);
  qtaeuput_PutText(&rec, info->address, &off[2]);
  qtaeuput_PutText(&rec, info->language, &off[3]);
  // The offsets go in only after all four texts are appended: each append may move the vector's
  // storage, so no pointer into rec is kept across one.
  for (int i = 0; i < 4; i++) put32(&rec[4 * i], off[i]);
  put32(&rec[20], info->max_job_stat);
  put32(&rec[24], info->max_evt_rpt);
  // The four text lengths plus 36, rounded up to 8.
  rec.resize(qfmt::round8(static_cast<std::uint32_t>(rec.size()) + 4), 0);
  // Name "bob", protocol "tcp", address "h" and no language take 7 characters and 4 terminators:
  // 28 + 11 = 39 bytes, 43 with the extra four, padded with zeros to 48.
  return rec;
}

std::size_t len(const char *s) { return s ? std::strlen(s) : 0; }
const char *text(const char *s) { return s ? s : ""; }

// The name is not among these texts: qtaeuadd_AddUser checks it itself, and qtaeumod_ModifyUser
// keeps the stored one. A text exactly at its limit passes.
bool tooLong(const UserInfo *info) {
  return len(info->protocol) > kUserProtocolMax || len(info->address) > kUserAddressMax ||
         len(info->language) > kUserLanguageMax;
}

// Returns null when memory runs out. s must not be null; the texts of an unpacked record never
// are.
char *copyText(const char *s) {
  std::size_t n = std::strlen(s);
  char *c = static_cast<char *>(sqtamem_Alloc(n + 1));
  if (c) std::memcpy(c, s, n + 1);
  return c;
}

// The result borrows rec's buffer, so rec must outlive it and must not grow while it is in use.
QueueData dataOf(const std::vector<unsigned char> &rec) {
  QueueData d{};
  d.length = static_cast<std::uint32_t>(rec.size());
  d.data = const_cast<unsigned char *>(rec.data());
  return d;
}

// A user's record, read in place from the mirror or copied from the file
// (through its side file when it has one). Release with done().
struct RecordRead {
  QueueHandle *q = nullptr;
  QueueData d{};
  // False until read() is called, so an object that never read anything releases nothing.
  bool owned = false;
  QueueStatus read(QueueHandle *queue, QueueLink link, bool mirror, std::uint32_t *tag) {
    q = queue;
    // Set before the call, so the destructor also hands d to qtaqfre_FreeData after a file read
    // that failed. Data read in place belongs to the mirror and is never freed here.
    owned = !mirror;
    return mirror ? qtaqref_DataRef(queue, link, &d, tag) : qtaqrec_GetRecord(queue, link, &d, tag);
  }
  // Runs at the end of the scope. A UserRecordView unpacked from d points into the same data and
  // must not be used after that.
  ~RecordRead() {
    if (owned) qtaqfre_FreeData(q, &d);
  }
};

// Also serves the failure paths of makeTable and qtaeuopn_OpenUserTable, where the mirror may not
// exist yet. It clears ctx->users, so later calls find no table rather than a freed one.
void freeTable(AgentContext *ctx) {
  UserTable *t = ctx->users;
  if (!t) return;
  // Teardown: a close that fails leaves nothing more to do.
  if (t->mirror) static_cast<void>(qtaqcls_CloseQueue(t->mirror, nullptr, 0, nullptr));
  if (t->file) static_cast<void>(qtaqcls_CloseQueue(t->file, nullptr, 0, nullptr));
  delete t;
  ctx->users = nullptr;
}

// Takes over file: on either failure it is closed here, so a caller must not close it again. On
// success the table owns it. The on_added hook starts out null and is set by whoever needs it.
UserStatus makeTable(AgentContext *ctx, QueueHandle *file, int mirror) {
  UserTable *t = new (std::nothrow) UserTable{file, nullptr, nullptr};
  if (!t) {
    static_cast<void>(qtaqcls_CloseQueue(file, nullptr, 0, nullptr));  // out of memory already
    return UserResult::NoMemory;
  }
  // Hung from ctx before the mirror is made, because freeTable finds the table, and through it the
  // file to close, by way of ctx->users.
  ctx->users = t;
  if (mirror) {
    QueueCreateRecord rec{};
    rec.file_backed = 0;
    QueueStatus code = QueueResult::Ok;
    t->mirror = qtaqcrt_CreateQueue(ctx, &rec, &code);
    if (!t->mirror) {
      freeTable(ctx);
      return UserResult::Create;
    }
  }
  return UserResult::Ok;
}

}  // namespace

const char *qtaeurtx_ResultText(UserResult r) {
  switch (static_cast<int>(r)) {
    USER_RESULT_TABLE(ZUL_RESULT_TEXT_CASE_C)
    case static_cast<int>(UserResult::Queue): return "a queue operation on the user file failed";
    case static_cast<int>(UserResult::Reports):
      return "the user's report queues could not be opened";
  }
  return "unknown user table result";
}

// Only Queue has a more exact text, that of the carried queue result. For Reports the text is
// general and the code is had from number().
const char *UserStatus::text() const {
  return r_ == UserResult::Queue ? qtaqrtx_ResultText(queue()) : qtaeurtx_ResultText(r_);
}

void qtaeuput_PutText(std::vector<unsigned char> *rec, const char *s, std::uint32_t *offset) {
  // Makes room for the header on the first call, which puts the first text at 28. After "bob"
  // there, the next text starts at 32.
  if (rec->size() < 28) rec->resize(28, 0);
  *offset = static_cast<std::uint32_t>(rec->size());
  const char *t = text(s);
  rec->insert(rec->end(), t, t + std::strlen(t) + 1);
}

// The texts are not copied: out points into rec and is valid only as long as rec is.
UserStatus qtaeuunp_Unpack(const unsigned char *rec, std::uint32_t length, UserRecordView *out) {
  if (!rec || length < 28) return QueueStatus(QueueResult::Damaged);
  const char *texts[4];
  for (int i = 0; i < 4; i++) {
    std::uint32_t off = get32(rec + 4 * i);
    // The range tests must come before memchr: with length 48 and offset 50, length - off would
    // wrap to a huge unsigned count. The search then proves that the text ends inside the record,
    // so callers can use strlen and strcmp on it.
    if (off < 28 || off >= length || !std::memchr(rec + off, 0, length - off))
      return QueueStatus(QueueResult::Damaged);
    texts[i] = reinterpret_cast<const char *>(rec + off);
  }
  // Filled only once all four texts have passed, so a damaged record leaves out untouched.
  out->name = texts[0];
  out->protocol = texts[1];
  out->address = texts[2];
  out->language = texts[3];
  out->max_job_stat = get32(rec + 20);
  out->max_evt_rpt = get32(rec + 24);
  return UserResult::Ok;
}

UserStatus qtaeuini_InitUQ(AgentContext *ctx, int mirror) {
  const char *fn = __func__;
  qtaxtrc_Trace(ctx, fn, 4, "initing user file\n");
  QueueFileName name;
  std::string path;
  int rc = qtaqagn_AgentQueueName(ctx, "user", &name);
  if (rc == 0) rc = qtaqfnm_BuildPath(name, &path);
  if (rc) {
    // No home directory, or a path over the queue engine's limit.
    qtaxtrc_Trace(ctx, fn, 2, "failed, err=%d\n", rc);
    return UserResult::NoPath;
  }
  qtaxtrc_Trace(ctx, fn, 4, "testing for file %s\n", path.c_str());
  // The test only picks the route. A file that appears between it and the creation is opened by
  // qtaqtc_TestAndCreate.
  if (access(path.c_str(), F_OK) != 0) return qtaeucrt_CreateUserTable(ctx, &name, mirror);
  return qtaeuopn_OpenUserTable(ctx, path, &name, mirror);
}

UserStatus qtaeucrt_CreateUserTable(AgentContext *ctx, const QueueFileName *name, int mirror) {
  qtaxtrc_Trace(ctx, __func__, 4, "creating the user file\n");
  QueueCreateRecord rec{};
  rec.file_backed = 1;
  rec.name = *name;
  rec.max_data = 4386;
  rec.max_entries = 100;
  rec.plain = 0;
  QueueStatus code = QueueResult::Ok;
  // Made atomically, or opened when another process was first: never
  // replaces a user file that exists.
  QueueHandle *file = qtaqtc_TestAndCreate(ctx, &rec, &code);
  if (!file) return UserResult::Create;
  if (!mirror) return makeTable(ctx, file, 0);
  // Another process may have created the file a moment ago and added users:
  // the mirror is loaded from what the file holds.
  std::string path = qtaqpth_Path(file);
  // The path is copied into a string beforehand, since the handle cannot be asked for it after the
  // close. ctx->users is not set yet, so a failed close leaves no table behind.
  if (qtaqcls_CloseQueue(file, nullptr, 0, nullptr) != QueueResult::Ok) return UserResult::Create;
  return qtaeuopn_OpenUserTable(ctx, path, name, mirror);
}

UserStatus qtaeuopn_OpenUserTable(AgentContext *ctx, const std::string &path,
                                  const QueueFileName *name, int mirror) {
  const char *fn = __func__;
  qtaxtrc_Trace(ctx, fn, 4, "opening user file\n");
  QueueStatus opened = QueueResult::Ok;
  QueueHandle *file = qtaqopn_OpenQueue(ctx, path, name, &opened);
  if (!file) {
    qtaxtrc_Trace(ctx, fn, 2, "failed, err=%d\n", opened.number());
    return opened;
  }
  // From here the table owns file, and every later failure must go through freeTable.
  UserStatus made = makeTable(ctx, file, mirror);
  if (!made.ok()) {
    qtaxtrc_Trace(ctx, fn, 2, "failed, err=%d\n", made.number());
    return made;
  }
  if (!mirror) return UserResult::Ok;
  UserTable *t = ctx->users;
  std::uint32_t n = 0;
  QueueStatus rc = qtaqcnt_Count(file, &n);
  std::vector<QueueListItem> items;
  std::uint32_t filled = 0;
  if (rc == 0) {
    qtaxtrc_Trace(ctx, fn, 4, "%d users found\n", static_cast<int>(n));
    // At least one item, so the list call gets a real buffer for an empty file too.
    items.resize(n ? n : 1);
    rc = qtaqlst_ListEntries(file, QueueHeadMarker, items.data(), items.size() * sizeof(QueueListItem),
                             &filled);
  }
  for (std::uint32_t i = 0; rc == 0 && i < filled; i++) {
    RecordRead r;
    // The copy lasts for one turn of the loop, long enough for the enqueue. The entry's block
    // number becomes the mirror's tag: the user in block 7 of the file is found in the mirror by
    // tag 7.
    rc = r.read(file, items[i].link, false, nullptr);
    // At the head: the mirror holds the users in the reverse order of the file.
    if (rc == 0) rc = qtaqins_Enqueue(t->mirror, &r.d, items[i].link.block, QueueHeadMarker, nullptr);
  }
  // One unreadable user or failed enqueue gives up the whole table, so no lookup ever works on a
  // half-loaded mirror.
  if (rc) {
    qtaxtrc_Trace(ctx, fn, 2, "failed, err=%d\n", rc.number());
    freeTable(ctx);
  }
  return rc;
}

UserStatus qtaeucls_CloseUserTable(AgentContext *ctx, char *buf, std::size_t size,
                                   std::size_t *len) {
  qtaxtrc_Trace(ctx, __func__, 4, "closing user file\n");
  UserTable *t = ctx->users;
  if (!t) return UserResult::Ok;
  // The mirror is memory only: closing it cannot fail.
  if (t->mirror) static_cast<void>(qtaqcls_CloseQueue(t->mirror, nullptr, 0, nullptr));
  // If the file's close fails below, the table stays hung from ctx. Without this a second call
  // would close the mirror twice.
  t->mirror = nullptr;
  QueueStatus rc = qtaqcls_CloseQueue(t->file, buf, size, len);
  if (rc) return rc;
  delete t;
  ctx->users = nullptr;
  return UserResult::Ok;
}

UserStatus qtaeuadd_AddUser(AgentContext *ctx, const char *name, const UserInfo *info,
                            std::uint32_t *id) {
  const char *fn = __func__;
  if (!name || !*name) return UserResult::NoUser;
  UserTable *t = ctx->users;
  // Ok here does not mean that a user was added: nothing is stored and *id keeps its old value.
  if (!t || !t->mirror) return UserResult::Ok;
  UserInfo none{};
  if (!info) info = &none;
  qtaxtrc_Trace(ctx, fn, 4, "user %s,proto=%s,addr=%s,lang=%s\n", name, text(info->protocol),
                text(info->address), text(info->language));
  // The limits are inclusive: a name of 128 characters passes, one of 129 does not.
  if (std::strlen(name) > kUserNameMax || tooLong(info)) return UserResult::TooLong;
  std::vector<unsigned char> rec = buildRecord(name, info);
  QueueData d = dataOf(rec);
  QueueLink link;
  // The file comes first because its block number is the new user's id, which the mirror entry
  // needs as its tag. Names are not compared with those present, so adding a known name gives a
  // second entry.
  UserStatus rc = qtaqins_Enqueue(t->file, &d, 0, QueueTailMarker, &link);
  if (rc.ok()) rc = qtaqins_Enqueue(t->mirror, &d, link.block, QueueTailMarker, nullptr);
  // Called when both queues already hold the user, so the hook can look it up by id. After Reports
  // the user remains in both, but *id is not set.
  if (rc.ok() && t->on_added) rc = UserStatus::reports(t->on_added(ctx, link.block));
  if (!rc.ok()) {
    qtaxtrc_Trace(ctx, fn, 2, "failed,err=%d\n", rc.number());
    return rc;
  }
  if (id) *id = link.block;
  return UserResult::Ok;
}

UserStatus qtaeumod_ModifyUser(AgentContext *ctx, std::uint32_t id, const UserInfo *info) {
  const char *fn = __func__;
  if (id == 0) return UserResult::UserId0;
  UserTable *t = ctx->users;
  if (!t || !t->mirror) return UserResult::Ok;
  UserInfo none{};
  if (!info) info = &none;
  qtaxtrc_Trace(ctx, fn, 4, "user-id %d,proto=%s,addr=%s,lang=%s\n", static_cast<int>(id),
                text(info->protocol), text(info->address), text(info->language));
  if (tooLong(info)) return UserResult::TooLong;
  QueueLink link;
  QueueStatus found = qtaqftg_FindByTag(t->mirror, &link, id);
  // Only a missing tag means that there is no such user; other queue failures are passed on as
  // Queue.
  if (found == QueueResult::NoTag) return UserResult::NoUser;
  UserStatus rc = found;
  std::string name;
  if (rc.ok()) {
    RecordRead r;
    UserRecordView v;
    rc = r.read(t->mirror, link, true, nullptr);
    if (rc.ok()) rc = qtaeuunp_Unpack(r.d.data, r.d.length, &v);
    // Copied because v points into the mirror's own entry, which is rewritten below.
    if (rc.ok()) name = v.name;
  }
  // Every change is stored, the language alone too.
  std::vector<unsigned char> rec;
  if (rc.ok()) {
    // The record is rebuilt whole, with only the name carried over. A null text in info therefore
    // empties the stored one, and a null info also sets both limits to 0.
    rec = buildRecord(name.c_str(), info);
    QueueData d = dataOf(rec);
    // The file is changed first, so a failure there leaves the mirror as it was. The mirror's
    // entry is given its tag again, by which the next lookup finds it.
    rc = qtaqmod_Modify(t->file, QueueLink{id, 0, 0}, &d, 0);
    if (rc.ok()) rc = qtaqmod_Modify(t->mirror, link, &d, id);
  }
  if (!rc.ok()) qtaxtrc_Trace(ctx, fn, 2, "failed,err=%d\n", rc.number());
  return rc;
}

UserStatus qtaeuplup_PrivLookup(AgentContext *ctx, const char *name, QueueLink *out) {
  UserTable *t = ctx->users;
  if (!t || !name) return UserResult::NoUser;
  bool mirror = t->mirror != nullptr;
  // The mirror is preferred; a process without one scans the file, reading each record in turn.
  QueueHandle *q = mirror ? t->mirror : t->file;
  std::uint32_t n = 0;
  QueueStatus rc = qtaqcnt_Count(q, &n);
  if (rc) return rc;
  std::vector<QueueListItem> items(n ? n : 1);
  std::uint32_t filled = 0;
  rc = qtaqlst_ListEntries(q, QueueHeadMarker, items.data(), items.size() * sizeof(QueueListItem), &filled);
  if (rc) return rc;
  for (std::uint32_t i = 0; i < filled; i++) {
    RecordRead r;
    UserRecordView v;
    std::uint32_t tag = 0;
    // A read failure ends the search, whereas a record that reads but does not unpack is passed
    // over. The first exact, case-sensitive match wins, and *out is written only then.
    if ((rc = r.read(q, items[i].link, mirror, &tag)) != 0) return rc;
    if (qtaeuunp_Unpack(r.d.data, r.d.length, &v) != 0) continue;
    if (std::strcmp(v.name, name) == 0) {
      // The file's entries carry tag 0: there the id is the block number.
      *out = mirror ? QueueLink{tag, 0, items[i].link.mem} : QueueLink{items[i].link.block, 0, 0};
      return UserResult::Ok;
    }
  }
  return UserResult::NoUser;
}

UserStatus qtaeuuid_GetUserId(AgentContext *ctx, const char *name, std::uint32_t *id) {
  QueueLink link{};
  UserStatus rc = qtaeuplup_PrivLookup(ctx, name, &link);
  *id = rc.ok() ? link.block : 0;
  return rc;
}

UserStatus qtaeuinf_GetUserInfo(AgentContext *ctx, std::uint32_t id, char **name, UserInfo *info) {
  UserTable *t = ctx->users;
  if (!t) return UserResult::NoUser;
  // Declared at function level because v points into its data until the copies below are made.
  RecordRead r;
  UserStatus rc = UserResult::Ok;
  if (t->mirror) {
    QueueLink link;
    rc = qtaqftg_FindByTag(t->mirror, &link, id);
    if (rc.ok()) rc = r.read(t->mirror, link, true, nullptr);
  } else {
    // Without a mirror the id is used directly as a block number. Id 0 is answered without
    // touching the file.
    rc = id == 0 ? QueueStatus(QueueResult::Empty)
                 : r.read(t->file, QueueLink{id, 0, 0}, false, nullptr);
  }
  UserRecordView v;
  if (rc.ok()) rc = qtaeuunp_Unpack(r.d.data, r.d.length, &v);
  if (!rc.ok()) return rc;
  char *n = copyText(v.name);
  UserInfo u{copyText(v.protocol), copyText(v.address), copyText(v.language), v.max_job_stat,
             v.max_evt_rpt};
  // All four copies are tried before the test, so one cleanup serves any mix of failures: freeing
  // a null pointer does nothing. *name and *info are written only on full success.
  if (!n || !u.protocol || !u.address || !u.language) {
    std::free(n);
    qtaeufri_FreeUserInfo(&u);
    return UserResult::NoMemory;
  }
  if (name) *name = n;
  else std::free(n);
  *info = u;
  return UserResult::Ok;
}

void qtaeufri_FreeUserInfo(UserInfo *info) {
  if (!info) return;
  std::free(info->protocol);
  std::free(info->address);
  std::free(info->language);
  // Makes a second call harmless. The structure itself stays the caller's.
  info->protocol = info->address = info->language = nullptr;
}

std::uint32_t qtaeucnt_CountUsers(AgentContext *ctx) {
  std::uint32_t n = 0;
  // Counts the file's entries even when there is a mirror. A result of 0 can also mean no table or
  // a failed count.
  if (!ctx->users || qtaqcnt_Count(ctx->users->file, &n) != 0) return 0;
  return n;
}

UserStatus qtaeuids_ListUserIds(AgentContext *ctx, std::uint32_t *ids, std::uint32_t count,
                                std::uint32_t *filled) {
  if (filled) *filled = 0;
  if (!ctx->users) return UserResult::NoUser;
  std::vector<QueueListItem> items(count ? count : 1);
  std::uint32_t got = 0;
  QueueStatus rc =
      qtaqlst_ListEntries(ctx->users->file, QueueHeadMarker, items.data(),
                          static_cast<std::size_t>(count) * sizeof(QueueListItem), &got);
  // Follows got and not rc, so ids may have been stored although the result is not Ok.
  for (std::uint32_t i = 0; i < got; i++) ids[i] = items[i].link.block;
  if (filled) *filled = got;
  return rc;
}

std::uint32_t qtaeustr_WildcardOwners(AgentContext *, QueueHandle *ereg, std::uint32_t *ids,
                                      std::size_t size) {
  // Whole ids only: a size of 10 bytes gives room for 2.
  std::size_t room = size / sizeof(std::uint32_t);
  std::uint32_t n = 0;
  if (!ereg || qtaqcnt_Count(ereg, &n) != 0) return 0;
  std::vector<QueueListItem> items(n ? n : 1);
  std::uint32_t filled = 0;
  if (qtaqlst_ListEntries(ereg, QueueHeadMarker, items.data(), items.size() * sizeof(QueueListItem),
                          &filled) != 0)
    return 0;
  std::uint32_t stored = 0;
  for (std::uint32_t i = 0; i < filled && stored < room; i++) {
    RecordRead r;
    // A registration that cannot be read is skipped and the rest still count. A memory queue is
    // read in place, a file queue through a copy.
    if (r.read(ereg, items[i].link, !qtaqisf_IsFileQueue(ereg), nullptr) != 0) continue;
    // EventRegistration: the event name in the first 80 bytes, the owner's
    // user id at 288.
    if (r.d.length < 292 || r.d.data[0] != '*' || r.d.data[1] != 0) continue;
    // The length test above makes sure that all four bytes, 288 to 291, are there. An owner with
    // two "*" registrations is stored twice.
    ids[stored++] = get32(r.d.data + 288);
  }
  return stored;
}
