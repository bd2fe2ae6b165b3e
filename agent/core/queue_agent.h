// The queue operations as the agent calls them: the AgentContext first.
//
// These are thin wrappers over queue.h that hand the agent each result as
// its number (QUEUE_*), which its traces, messages and replies carry. The
// context gives the cipher, the cipher-ready flag, the agent directory
// ($ZULMAR_HOME/network/<agent_dir>), the trace (under each function's name)
// and the error stack (facility 30).
// A handle keeps what it took from the context, so the context must outlive
// it (it lives as long as its process).
#ifndef ZUL_AGENT_CORE_QUEUE_AGENT_H
#define ZUL_AGENT_CORE_QUEUE_AGENT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent_context.h"
#include "queue.h"

// The queue environment of the context's process.
void qtaqenv_AgentEnv(AgentContext *ctx, QueueEnv *env);

// The file-name description of queue file name (extension "q") in the agent
// directory. Returns 0, or the file-name construction's code (the home
// directory is unknown) or 10 (the path is longer than 128 characters).
int qtaqagn_AgentQueueName(AgentContext *ctx, const char *name, QueueFileName *out);

QueueHandle *qtaqtc_TestAndCreate(AgentContext *ctx, const QueueCreateRecord *rec,
                                  QueueStatus *code);
QueueHandle *qtaqcrt_CreateQueue(AgentContext *ctx, const QueueCreateRecord *rec,
                                 QueueStatus *code);
QueueHandle *qtaqopn_OpenQueue(AgentContext *ctx, const std::string &path,
                               const QueueFileName *name, QueueStatus *code);
int qtaqcls_CloseQueue(AgentContext *ctx, QueueHandle *h, char *buf, std::size_t size, std::size_t *len);
int qtaqins_Enqueue(AgentContext *ctx, QueueHandle *h, const QueueData *data, std::uint32_t tag,
                    QueueLink pos, QueueLink *out);
int qtaqmod_Modify(AgentContext *ctx, QueueHandle *h, QueueLink link, const QueueData *data,
                   std::uint32_t tag);
int qtaqdeq_Dequeue(AgentContext *ctx, QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag);
int qtaqdat_GetData(AgentContext *ctx, QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag);
int qtaqrec_GetRecord(AgentContext *ctx, QueueHandle *h, QueueLink link, QueueData *out,
                      std::uint32_t *tag);
void qtaqfre_FreeData(AgentContext *ctx, QueueHandle *h, QueueData *d);
int qtaqlst_ListEntries(AgentContext *ctx, QueueHandle *h, QueueLink start, QueueListItem *items,
                        std::size_t size, std::uint32_t *filled = nullptr);
int qtaqfnd_FindBySequence(AgentContext *ctx, QueueHandle *h, std::uint32_t seq, QueueLink *out);
int qtaqcnt_Count(AgentContext *ctx, QueueHandle *h);
int qtaqnbr_Neighbour(AgentContext *ctx, QueueHandle *h, QueueLink link, int forward, QueueLink *out);
int qtaqftg_FindByTag(AgentContext *ctx, QueueHandle *h, QueueLink *out, std::uint32_t tag);
int qtaqref_DataRef(AgentContext *ctx, QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag);

// The dump printed through the network library's print routine (standard
// output).
void qtaqdmp_Dump(AgentContext *ctx, QueueHandle *h, QueuePrinter printer);

#endif
