// The main loops over a real socket pair and real child processes: the work
// loop's PING, PONG and QUIT, its end while stopping, the tolerance of a
// silent communication process, the communication loop's answers and QUIT,
// the notices after remote procedures, and the name-server command file.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent_loops.h"
#include "agent_pipe.h"
#include "child_process.h"
#include "nncp.h"
#include "stop_event.h"
#include "subagent_service.h"
#include "test_env.h"
#include "wlnt.h"
#include "work_pipe_fixture.h"

namespace {

// A work-side pipe whose other end the test plays, and a stand-in child that
// runs for as long as the test needs a running communication process.
class Loops : public WorkPipe {
 protected:
  void SetUp() override {
    WorkPipe::SetUp();
    ctx.poll_period = 1;
  }
  void TearDown() override {
    if (stand_in > 0) sqtaikpr_KillProcess(stand_in);
    WorkPipe::TearDown();
  }

  pid_t start_stand_in() {
    char a0[] = "/bin/sleep", a1[] = "300";
    char *argv[] = {a0, a1, nullptr};
    OsSpawnRequest req = {argv[0], argv, nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(0, os_ChildSpawn(&req, &stand_in));
    return stand_in;
  }
  void send_words(std::initializer_list<uint32_t> ws) {
    for (uint32_t w : ws) {
      unsigned char b[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                            static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
      ASSERT_EQ(4, write(peer, b, 4));
    }
  }
  // The next word from the pipe, waiting up to 30 s; 0 when none came.
  uint32_t next_word() {
    unsigned char b[4];
    size_t got = 0;
    while (got < 4) {
      struct pollfd pf = {peer, POLLIN, 0};
      if (poll(&pf, 1, 30000) <= 0) return 0;
      ssize_t n = read(peer, b + got, 4 - got);
      if (n <= 0) return 0;
      got += static_cast<size_t>(n);
    }
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  // Runs a loop on its own thread; the test fails (and ends) if it does not return.
  void run_bounded(const std::function<void()> &body, const std::function<void()> &loop) {
    auto done = std::async(std::launch::async, loop);
    body();
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the loop did not end";
      std::_Exit(1);
    }
  }

  pid_t stand_in = 0;
};

TEST_F(Loops, WorkLoopPingsRecordsPongAndEndsOnQuit) {
  ctx.pipe->comm_pid = start_stand_in();
  run_bounded(
      [&] {
        EXPECT_EQ(static_cast<uint32_t>(SQTAI_PING), next_word());
        send_words({SQTAI_PONG, SQTAI_ADD_JOB, 0, SQTAI_QUIT});
      },
      [&] { EXPECT_EQ(0, qtaxwlp_WorkMainLoop(&ctx)); });
  EXPECT_GT(ctx.pipe->last_pong, 0);
  EXPECT_EQ(stand_in, ctx.pipe->comm_pid) << "a process that answers is not restarted";
  EXPECT_EQ(1, os_ChildState(stand_in, nullptr));
}

TEST_F(Loops, WorkLoopEndsWhenStoppingAndTheCommProcessHasGone) {
  OsStopEvent stop;
  ASSERT_EQ(0, os_StopEventCreate(&stop));
  ctx.pipe->stop_event = &stop;
  ctx.pipe->comm_pid = start_stand_in();
  run_bounded(
      [&] {
        EXPECT_EQ(static_cast<uint32_t>(SQTAI_PING), next_word());
        // The stop control, then the communication process ends without QUIT
        // (as when a SIGTERM reaches the whole process group).
        os_StopEventSet(&stop);
        close(peer);
        peer = -1;
      },
      [&] { EXPECT_EQ(0, qtaxwlp_WorkMainLoop(&ctx)); });
  EXPECT_EQ(1, ctx.pipe->peer_closed);
  EXPECT_EQ(stand_in, ctx.pipe->comm_pid) << "nothing is restarted while stopping";
  os_StopEventClose(&stop);
}

TEST_F(Loops, SilentCommProcessIsToleratedThreeTimesThenReplaced) {
  ctx.pipe->comm_pid = start_stand_in();
  for (int i = 0; i < SQTAI_TOLERANCE; i++) {
    ctx.pipe->last_pong = 0;
    EXPECT_EQ(0, sqtairsc_ReStartComm(&ctx)) << i;
    EXPECT_EQ(static_cast<uint32_t>(SQTAI_PING), next_word()) << i;
    EXPECT_GT(ctx.pipe->last_pong, 0) << "the late check starts over";
    EXPECT_EQ(1, os_ChildState(stand_in, nullptr));
  }
  // The fourth time it is killed; the new one cannot start here (no tolvexc
  // beside this test program), which leaves no process id to act on.
  EXPECT_EQ(1, sqtairsc_ReStartComm(&ctx));
  EXPECT_EQ(-1, os_ChildState(stand_in, nullptr)) << "killed, reaped and forgotten";
  EXPECT_EQ(-1, kill(stand_in, 0));
  stand_in = 0;
  EXPECT_EQ(0, ctx.pipe->comm_pid);
  EXPECT_EQ(1, ctx.pipe->peer_closed);
  // Supervision goes on without ever signalling pid 0 (this process group).
  EXPECT_EQ(1, sqtairsc_ReStartComm(&ctx));
  EXPECT_EQ(0, ctx.pipe->comm_pid);
}

TEST_F(Loops, FileProcessIsRestartedOnlyWithASpawnAddress) {
  // Without tolvex.spawnaddress an ended file-transfer process stays ended.
  ctx.pipe->spawn_flag = 0;
  ctx.pipe->file_pid = 0;
  EXPECT_EQ(0, sqtaiwfp_WatchFileProcess(&ctx));
  EXPECT_EQ(0, ctx.pipe->file_pid);
  // With it, a running one is left alone and an ended one started again
  // (which cannot work here: there is no tolvexf beside this test program).
  ctx.pipe->spawn_flag = -1;
  ctx.pipe->file_pid = start_stand_in();
  EXPECT_EQ(0, sqtaiwfp_WatchFileProcess(&ctx));
  EXPECT_EQ(stand_in, ctx.pipe->file_pid);
  ASSERT_EQ(0, kill(stand_in, SIGKILL));
  ASSERT_EQ(1, os_ChildWait(stand_in, 30000, nullptr));
  EXPECT_EQ(-1, sqtaiwfp_WatchFileProcess(&ctx));
  EXPECT_EQ(0, ctx.pipe->file_pid);
  EXPECT_EQ(-1, os_ChildState(stand_in, nullptr)) << "the ended one was reaped and forgotten";
  stand_in = 0;
}

TEST_F(Loops, CommLoopAnswersPingsAndSendsQuitWhenStopped) {
  int active = 0;
  ctx.subagent = sqtsxcrt_CreateService(nullptr, "tolvex", 0, nullptr, &active);
  ASSERT_NE(nullptr, ctx.subagent);
  ctx.pipe->work_pid = getpid();
  run_bounded(
      [&] {
        send_words({SQTAI_PING, SQTAI_EVENT_OCC, 0, SQTAI_PING});
        EXPECT_EQ(static_cast<uint32_t>(SQTAI_PONG), next_word());
        EXPECT_EQ(static_cast<uint32_t>(SQTAI_PONG), next_word());
        sqtaistp_SetStopFlag(ctx.pipe);
      },
      [&] { EXPECT_EQ(0, qtaxclp_CommMainLoop(&ctx)); });
  EXPECT_EQ(static_cast<uint32_t>(SQTAI_QUIT), next_word());
  sqtsxfre_FreeService(ctx.subagent);
}

TEST_F(Loops, NoticeFollowsOnlyProceduresThatAskForIt) {
  struct Case {
    int procedure;
    std::vector<uint32_t> notice;
  } cases[] = {
      {101, {SQTAI_ADD_JOB, 0}},      {102, {SQTAI_MODIFY_JOB, 0}},
      {104, {SQTAI_DELETE_JOB, 0}},   {200, {SQTAI_ADD_EVENT, 17}},
      {201, {SQTAI_DELETE_EVENT, 17}}, {202, {}},  // ModifyRegistration: nothing
      {304, {}},
  };
  for (const auto &c : cases) {
    ctx.pipe->notify_flag = 1;
    ctx.pipe->notify_id = 17;
    EXPECT_EQ(0, qtaxntc_SendProcedureNotice(&ctx, c.procedure));
    EXPECT_EQ(0, ctx.pipe->notify_id) << c.procedure;
    for (uint32_t w : c.notice) EXPECT_EQ(w, next_word()) << c.procedure;
  }
  // Without the flag nothing is sent, whatever the procedure.
  ctx.pipe->notify_flag = 0;
  ctx.pipe->notify_id = 5;
  EXPECT_EQ(0, qtaxntc_SendProcedureNotice(&ctx, 101));
  ASSERT_EQ(4, sqtaiswd_SendWord(&ctx, 7));
  EXPECT_EQ(7u, next_word()) << "a notice was sent without the flag";
}

TEST(RegisterWithNames, CommandFileAndAMissingUtility) {
  zt::TempDir home;
  zt::ScopedEnv env("ZULMAR_HOME", home.path());
  zt::ScopedEnv messages("ZULMAR_MESSAGES", zt::source_dir() + "/messages");
  zt::ScopedEnv admin("XKP_ADMIN", std::nullopt);
  std::filesystem::create_directories(home / "network/agent");
  AgentContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  char dir[] = "agent";
  ctx.agent_dir = dir;
  // The name server's default domain comes from the process's parameters.
  const char *words[] = {"names.default_domain=example.org", nullptr};
  nlstddesc d{};
  d.product = "TOLVEX";
  d.component = "tolvex";
  d.compflag = NLSTD_COMPONENT;
  d.options = NLSTD_OPT_PARAMS | NLSTD_OPT_ARGS;
  d.argc = 1;
  d.argv = words;
  char errbuf[NLSTD_ERRBUF];
  ASSERT_EQ(0, nlstdgg(&ctx.nl, &d, errbuf)) << errbuf;

  char host[256];
  ASSERT_EQ(0, gethostname(host, sizeof host));
  // A host name with a dot is qualified already; a bare one gets the domain.
  std::string name = std::string("ZULMAR_AGENT_") + host;
  if (name.find('.') == std::string::npos) name += ".example.org";
  const std::string address = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748))";
  const std::string file = home / "network/agent/names.reg";

  // No zdirctl beside this test program: the file is written, the start fails.
  EXPECT_EQ(5, qtaxreg_RegisterWithNames(&ctx, address.c_str()));
  EXPECT_EQ("reg " + name + " -h" + host + " -tZULMAR_AGENT -d" + address + "\n",
            zt::read_file(file));

  // An address that would add a line of its own to the command file is refused.
  std::filesystem::remove(file);
  EXPECT_EQ(2, qtaxreg_RegisterWithNames(&ctx, (address + "\nreg EVIL -hx -tX -dy").c_str()));
  EXPECT_EQ(2, qtaxreg_RegisterWithNames(&ctx, nullptr));
  EXPECT_FALSE(std::filesystem::exists(file));
  nncptrm_terminate(ctx.nl);
  nlstdstp(ctx.nl);
}

}  // namespace
