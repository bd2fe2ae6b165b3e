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

// Result codes besides those of the queue operations, which pass through.
enum : int {
  QTAEU_ENOMEM = 1,     // out of memory
  QTAEU_ECREATE = 3,    // the user file or the mirror cannot be created
  QTAEU_ENOUSER = 100,  // no user of that name or id; an addition without a name
  QTAEU_ETOOLONG = 102, // a text longer than its limit
  QTAEU_EUSERID0 = 103, // modification of user id 0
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
// in rec, the first text at offset 28; gives its offset. Returns 0.
int qtaeuput_PutText(std::vector<unsigned char> *rec, const char *text, std::uint32_t *offset);

// Reads a record of length bytes in place. Returns 0, or 16 when an offset or
// a text lies outside the record.
int qtaeuunp_Unpack(const unsigned char *rec, std::uint32_t length, UserRecordView *out);

// Opens the user file of the agent directory, or creates it when absent; with
// mirror set, loads the mirror. Returns 0 or a code (the caller records 302).
int qtaeuini_InitUQ(AgentContext *ctx, int mirror);

// Creates the user file (or opens it when another process just created it)
// and the table. Returns 0, 1 out of memory, 3 when the file or mirror cannot
// be created.
int qtaeucrt_CreateUserTable(AgentContext *ctx, const QueueFileName *name, int mirror);

// Opens the user file and the table; with mirror set, copies every user into
// the mirror. Returns 0, 1, or the queue's code.
int qtaeuopn_OpenUserTable(AgentContext *ctx, const std::string &path, const QueueFileName *name,
                           int mirror);

// Closes the mirror and the file and frees the table; the file's path is
// copied into buf as qtaqcls_CloseQueue does. Returns the file's close code.
int qtaeucls_CloseUserTable(AgentContext *ctx, char *buf, std::size_t size, std::size_t *len);

// Adds a user (communication process; elsewhere nothing is done and 0 is
// returned) and gives its id. Returns 0, 100 without a name, 102 for a text
// over its limit, 1, or the queue's or the report queues' code.
int qtaeuadd_AddUser(AgentContext *ctx, const char *name, const UserInfo *info, std::uint32_t *id);

// Rewrites a user's protocol, address, language and limits (communication
// process; elsewhere nothing is done). Returns 0, 103 for id 0, 100 when no
// user has the id, 102, or the queue's code.
int qtaeumod_ModifyUser(AgentContext *ctx, std::uint32_t id, const UserInfo *info);

// Finds a user by name: *link is {user id, 0, mirror reference}. Returns 0,
// 100 when none, or the queue's code.
int qtaeuplup_PrivLookup(AgentContext *ctx, const char *name, QueueLink *link);

// The id of the user with that name (0 when there is none). Returns 0, 100
// or the queue's code.
int qtaeuuid_GetUserId(AgentContext *ctx, const char *name, std::uint32_t *id);

// Copies of a user's name and info (the caller frees *name with free and the
// info with qtaeufri_FreeUserInfo). Returns 0, 1, 8 when the mirror has no
// such id, or the queue's code (13 when the file has no such entry).
int qtaeuinf_GetUserInfo(AgentContext *ctx, std::uint32_t id, char **name, UserInfo *info);

// Frees the three texts of a lookup's UserInfo.
void qtaeufri_FreeUserInfo(UserInfo *info);

// The number of users in the user file (negative codes never: a failure
// gives 0).
std::uint32_t qtaeucnt_CountUsers(AgentContext *ctx);

// The ids of the first count users of the file, in list order. Returns 0 or
// the queue's code; *filled (may be null) gets how many were stored.
int qtaeuids_ListUserIds(AgentContext *ctx, std::uint32_t *ids, std::uint32_t count,
                         std::uint32_t *filled = nullptr);

// The owner user ids of every event registration in the registration queue
// ereg whose event name is "*", in queue order, as many as size bytes hold.
// Returns the number stored; 0 when the queue cannot be listed.
std::uint32_t qtaeustr_WildcardOwners(AgentContext *ctx, QueueHandle *ereg, std::uint32_t *ids,
                                      std::size_t size);

#endif
