// A pipe as the work process makes it, with the other process's end kept by
// the test, for the tests of the pipe and the loops.
#ifndef WORK_PIPE_FIXTURE_H
#define WORK_PIPE_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "agent_pipe.h"

class WorkPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&ctx, 0, sizeof ctx);
    ASSERT_EQ(0, sqtaicrp_CreatePipe(&ctx));
    sqtaiisv_InitServerPipeRecord(&ctx);
    peer = ctx.pipe->peer_fd;
    ctx.pipe->peer_fd = -1;
    ASSERT_EQ(0, sqtaiphs_SetPipeMode(&ctx, 1));
  }
  void TearDown() override {
    sqtaiclp_ClosePipe(&ctx);
    if (peer >= 0) close(peer);
  }

  AgentContext ctx;
  int peer = -1;  // the other process's end
};

#endif
