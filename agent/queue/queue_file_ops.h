// File-queue operations behind the public queue functions (queue.h), which
// check their arguments and choose between file and memory queues.
#ifndef AGENT_QUEUE_QUEUE_FILE_OPS_H
#define AGENT_QUEUE_QUEUE_FILE_OPS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "queue.h"

QueueHandle *qtaqf_Create(const QueueEnv *env, const QueueCreateRecord *rec, QueueStatus *code);
QueueHandle *qtaqf_Open(const QueueEnv *env, const std::string &path, const QueueFileName *name,
                        QueueStatus *code);
QueueHandle *qtaqf_TestAndCreate(const QueueEnv *env, const QueueCreateRecord *rec,
                                 QueueStatus *code);
int qtaqf_Close(QueueHandle *h, char *buf, std::size_t size, std::size_t *len);
int qtaqf_Enqueue(QueueHandle *h, const QueueData *d, std::uint32_t tag, QueueLink pos,
                  QueueLink *out);
int qtaqf_Modify(QueueHandle *h, QueueLink link, const QueueData *d, std::uint32_t tag);
int qtaqf_Dequeue(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag);
int qtaqf_GetData(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag);
int qtaqf_List(QueueHandle *h, QueueLink start, QueueListItem *items, std::uint32_t max,
               std::uint32_t *filled);
int qtaqf_FindBySequence(QueueHandle *h, std::uint32_t seq, QueueLink *out);
int qtaqf_Count(QueueHandle *h, std::uint32_t *count);
int qtaqf_Neighbour(QueueHandle *h, QueueLink link, int forward, QueueLink *out);
int qtaqf_BeginBatch(QueueHandle *h);
int qtaqf_CommitBatch(QueueHandle *h);
void qtaqf_AbortBatch(QueueHandle *h);
// Version, flags, block size, entry count, block count and first bitmap block
// of the header, read under the lock.
int qtaqf_HeaderFields(QueueHandle *h, std::uint32_t fields[6]);

#endif
