// The console-user table: every console that identified itself, in the
// queue file "user" of the agent directory. A user's id is the block number of
// its entry; it names the user's report queues and owns jobs and event
// registrations. The communication process keeps a memory mirror of the file
// (each user's record, tagged with the user id) for its lookups and is the
// only process that adds or changes users; the work process reads the file.
//
// UserRecord, the stored data of one entry (little-endian):
//   0 u32 offset of the name, 4 u32 offset of the protocol, 8 u32 offset of the
//   address, 12 u32 offset of the language, 16 u32 0, 20 u32 MaxJobStat,
//   24 u32 MaxEvtRpt, 28.. the four texts NUL-terminated back to back.
// Its length is the four text lengths plus 36, rounded up to a multiple of 8.
#ifndef ZUL_AGENT_CORE_USER_TABLE_H
#define ZUL_AGENT_CORE_USER_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent_context.h"
#include "queue.h"
#include "result_table.h"

// The results of the user table: one table gives the typed result
// (UserResult), the numbers (QTAEU_*: what traces and the SetUser reply carry;
// they never change) and the texts.
//   X(name, number constant, number, text)
#define USER_RESULT_TABLE(X)                                                                 \
  X(Ok, QTAEU_OK, 0, "success")                                                              \
  X(NoMemory, QTAEU_ENOMEM, 1, "out of memory")                                              \
  X(Create, QTAEU_ECREATE, 3, "the user file or its memory mirror cannot be created")        \
  X(NoUser, QTAEU_ENOUSER, 100, "no user of that name or id, or an addition without a name") \
  X(TooLong, QTAEU_ETOOLONG, 102, "a text is longer than its limit")                         \
  X(UserId0, QTAEU_EUSERID0, 103, "user id 0 cannot be modified")                            \
  X(NoPath, QTAEU_ENOPATH, 104, "the user file's path cannot be made")                       \
  X(BadAddress, QTAEU_EADDRESS, 105,                                                         \
    "the address names a protocol the agent cannot call (only tcp and ipc)")

// Two more results carry another module's code. Queue: a queue operation on
// the user file or the mirror failed (UserStatus::queue() gives its result).
// Reports: the new user's report queues could not be opened (number() gives
// the report queues' code). Their numbers are the carried codes, so a queue's
// BadFile (3) and the table's own Create (3) read alike as numbers and apart
// as results.
enum class UserResult : int {
  USER_RESULT_TABLE(ZUL_RESULT_ENUMERATOR_C) Queue = -1,
  Reports = -2,
};

// The numbers of the table's own results, for callers that compare numbers
// (the console's texts of a SetUser reply).
enum UserResultNumber : int { USER_RESULT_TABLE(ZUL_RESULT_CONSTANT_C) };

// The text of a result: the table's, or for Queue the queue's text.
const char *qtaeurtx_ResultText(UserResult r);

// What the user-table operations return: a result that must not be ignored.
// It reads as its number where a number is wanted (a comparison with 0, a
// trace, a reply); result() gives the typed value.
class [[nodiscard]] UserStatus {
 public:
  constexpr UserStatus(UserResult r) : r_(r), carried_(0) {}
  constexpr UserStatus(QueueStatus q)
      : r_(q.ok() ? UserResult::Ok : UserResult::Queue), carried_(q.number()) {}
  // A failure to open a new user's report queues, with their code.
  static constexpr UserStatus reports(int code) {
    return code == 0 ? UserStatus(UserResult::Ok) : UserStatus(UserResult::Reports, code);
  }
  constexpr UserResult result() const { return r_; }
  // The queue's result when result() is Queue, else QueueResult::Ok.
  QueueResult queue() const {
    return r_ == UserResult::Queue ? qtaqres_Result(carried_) : QueueResult::Ok;
  }
  constexpr int number() const {
    return r_ == UserResult::Queue || r_ == UserResult::Reports ? carried_ : static_cast<int>(r_);
  }
  constexpr bool ok() const { return r_ == UserResult::Ok; }
  constexpr operator int() const { return number(); }
  friend constexpr bool operator==(UserStatus a, UserResult b) { return a.r_ == b; }
  // The result's text; for Queue the queue's own.
  const char *text() const;

 private:
  constexpr UserStatus(UserResult r, int carried) : r_(r), carried_(carried) {}
  UserResult r_;
  int carried_;
};

// Limits of the texts, in characters.
inline constexpr std::size_t kUserNameMax = 128;
inline constexpr std::size_t kUserProtocolMax = 10;
inline constexpr std::size_t kUserAddressMax = 4096;
inline constexpr std::size_t kUserLanguageMax = 128;

// A user to add or modify, or a lookup's copy (the texts malloc'ed; free with
// qtaeufri_FreeUserInfo). A null text stands for an empty one.
struct UserInfo {
  char *protocol;
  char *address;
  char *language;
  std::uint32_t max_job_stat;
  std::uint32_t max_evt_rpt;
};

// Hung from the AgentContext (ctx->users).
struct UserTable {
  QueueHandle *file;    // the user file
  QueueHandle *mirror;  // the memory mirror; null in the work process
  // Called after a user was added, with its id: opens the user's outgoing
  // report queues (qtaesadd_AddNewOutgoingQueues). Null: nothing to do.
  int (*on_added)(AgentContext *ctx, std::uint32_t user_id);
};

// A record read in place: the four texts point into it.
struct UserRecordView {
  const char *name;
  const char *protocol;
  const char *address;
  const char *language;
  std::uint32_t max_job_stat;
  std::uint32_t max_evt_rpt;
};

// Appends text (null: empty) with its terminator to the record being built
// in rec, the first text at offset 28; gives its offset.
void qtaeuput_PutText(std::vector<unsigned char> *rec, const char *text, std::uint32_t *offset);

// Reads a record of length bytes in place. Returns Ok, or Queue with
// QueueResult::Damaged when an offset or a text lies outside the record.
UserStatus qtaeuunp_Unpack(const unsigned char *rec, std::uint32_t length, UserRecordView *out);

// Opens the user file of the agent directory, or creates it when absent; with
// mirror set, loads the mirror. Returns Ok, NoPath, or the failure of the
// create or open below (the caller records 302).
UserStatus qtaeuini_InitUQ(AgentContext *ctx, int mirror);

// Creates the user file (or opens it when another process just created it)
// and the table. Returns Ok, NoMemory, Create when the file or mirror cannot
// be created, or the failure of the open that loads the mirror.
UserStatus qtaeucrt_CreateUserTable(AgentContext *ctx, const QueueFileName *name, int mirror);

// Opens the user file and the table; with mirror set, copies every user into
// the mirror. Returns Ok, NoMemory, Create (the mirror) or Queue.
UserStatus qtaeuopn_OpenUserTable(AgentContext *ctx, const std::string &path,
                                  const QueueFileName *name, int mirror);

// Closes the mirror and the file and frees the table; the file's path is
// copied into buf as qtaqcls_CloseQueue does. Returns Ok, or Queue with the
// file's close result.
UserStatus qtaeucls_CloseUserTable(AgentContext *ctx, char *buf, std::size_t size,
                                   std::size_t *len);

// Adds a user (communication process; elsewhere nothing is done and 0 is
// returned) and gives its id. Returns Ok, NoUser without a name, TooLong for
// a text over its limit, Queue, or Reports.
UserStatus qtaeuadd_AddUser(AgentContext *ctx, const char *name, const UserInfo *info,
                            std::uint32_t *id);

// Rewrites a user's protocol, address, language and limits (communication
// process; elsewhere nothing is done). Returns Ok, UserId0 for id 0, NoUser
// when no user has the id, TooLong, or Queue.
UserStatus qtaeumod_ModifyUser(AgentContext *ctx, std::uint32_t id, const UserInfo *info);

// Finds a user by name: *link is {user id, 0, mirror reference}. Returns Ok,
// NoUser when none, or Queue.
UserStatus qtaeuplup_PrivLookup(AgentContext *ctx, const char *name, QueueLink *link);

// The id of the user with that name (0 when there is none). Returns Ok,
// NoUser or Queue.
UserStatus qtaeuuid_GetUserId(AgentContext *ctx, const char *name, std::uint32_t *id);

// Copies of a user's name and info (the caller frees *name with free and the
// info with qtaeufri_FreeUserInfo). Returns Ok, NoMemory, NoUser without a
// table, or Queue (NoTag when the mirror has no such id, Empty when the file
// has no such entry).
UserStatus qtaeuinf_GetUserInfo(AgentContext *ctx, std::uint32_t id, char **name, UserInfo *info);

// Frees the three texts of a lookup's UserInfo.
void qtaeufri_FreeUserInfo(UserInfo *info);

// The number of users in the user file (negative codes never: a failure
// gives 0).
std::uint32_t qtaeucnt_CountUsers(AgentContext *ctx);

// The ids of the first count users of the file, in list order. Returns Ok,
// NoUser without a table, or Queue; *filled (may be null) gets how many were
// stored.
UserStatus qtaeuids_ListUserIds(AgentContext *ctx, std::uint32_t *ids, std::uint32_t count,
                                std::uint32_t *filled = nullptr);

// The owner user ids of every event registration in the registration queue
// ereg whose event name is "*", in queue order, as many as size bytes hold.
// Returns the number stored; 0 when the queue cannot be listed.
std::uint32_t qtaeustr_WildcardOwners(AgentContext *ctx, QueueHandle *ereg, std::uint32_t *ids,
                                      std::size_t size);

#endif
