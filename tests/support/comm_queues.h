// An agent context over real queue files, opened as the communication
// process opens them: the date context, the schedule symbols, the
// console-user table, the outgoing report queues and the job queue; and
// closed again. The home (ZULMAR_HOME) and its network/agent exist already.
#ifndef ZULMAR_COMM_QUEUES_H
#define ZULMAR_COMM_QUEUES_H

#include <gtest/gtest.h>

#include "agent_context.h"
#include "job_queue.h"
#include "job_schedule.h"
#include "report_queues.h"
#include "user_table.h"

namespace zt {

// Opens everything on ctx; agent_dir names the agent directory below network/.
inline void open_comm_queues(AgentContext *ctx, CipherContext *cipher, char *agent_dir, PipeRecord *pipe) {
  ctx->agent_dir = agent_dir;
  ctx->cipher = cipher;
  ctx->cipher_ready = 1;
  ctx->pipe = pipe;
  ctx->date_context = new KsDateContext;
  ksdtcre(ctx->date_context, nullptr);
  EXPECT_EQ(0, qtajsist_InitSymbolTable(ctx));
  EXPECT_EQ(0, qtaeuini_InitUQ(ctx, 1));
}

// Adds a console user taking reports at a made-up address; its id.
inline uint32_t add_console_user(AgentContext *ctx, const char *name) {
  UserInfo u{const_cast<char *>("tcp"), const_cast<char *>("(ADDRESS=...)"), nullptr, 20, 20};
  uint32_t id = 0;
  EXPECT_EQ(0, qtaeuadd_AddUser(ctx, name, &u, &id));
  return id;
}

// The report queues and the job queue, once the users are there.
inline void open_job_queues(AgentContext *ctx) {
  EXPECT_EQ(0, qtaesini_InitOutgoingQueues(ctx));
  EXPECT_EQ(0, qtajqini_InitJQ(ctx));
}

inline void close_comm_queues(AgentContext *ctx) {
  if (ctx->job_queue) qtajqcls_CloseJQ(ctx);
  static_cast<void>(qtaesfre_FreeOutgoingQueues(ctx));
  if (ctx->users) static_cast<void>(qtaeucls_CloseUserTable(ctx, nullptr, 0, nullptr));
  qtajsfst_FreeSymbolTable(ctx);
  delete ctx->date_context;
  ctx->date_context = nullptr;
}

}  // namespace zt

#endif
