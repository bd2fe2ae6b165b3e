// The work-communication pipe over a real socket pair: notices on both sides,
// words split across reads, unknown words, short writes, the hand-shake, the
// end of the other process; the key hand-over; child command lines and the
// directory listing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "agent_pipe.h"
#include "test_env.h"
#include "work_pipe_fixture.h"
#include "zul_assert.h"

namespace {

std::vector<unsigned char> words(std::initializer_list<uint32_t> ws) {
  std::vector<unsigned char> b;
  for (uint32_t w : ws)
    for (int i = 0; i < 4; i++) b.push_back(static_cast<unsigned char>(w >> (8 * i)));
  return b;
}

int64_t fixed_clock() { return 1234; }

// The work side's pipe with a fixed clock; peer plays the other process.
class Pipe : public WorkPipe {
 protected:
  void SetUp() override {
    WorkPipe::SetUp();
    sqtaitim_SetClock(fixed_clock);
  }
  void TearDown() override {
    sqtaitim_SetClock(nullptr);
    WorkPipe::TearDown();
  }

  void peer_write(const std::vector<unsigned char> &b, size_t from = 0, size_t len = SIZE_MAX) {
    len = std::min(len, b.size() - from);
    ASSERT_EQ(static_cast<ssize_t>(len), write(peer, b.data() + from, len));
  }
  // Reads what waits on the pipe and gives it to the work or communication side.
  int receive_and_parse(bool work_side) {
    unsigned char buf[SQTAI_RECEIVE_SIZE];
    int n = sqtaircv_Receive(&ctx, buf, sizeof buf);
    if (n <= 0) return -99;
    return work_side ? sqtaiwpm_WorkProcessMessage(&ctx, buf, static_cast<size_t>(n))
                     : sqtaicpm_CommProcessMessage(&ctx, buf, static_cast<size_t>(n));
  }
  // Words waiting at the peer, without blocking.
  std::vector<uint32_t> peer_words() {
    std::vector<uint32_t> out;
    unsigned char b[4096];
    ssize_t n = recv(peer, b, sizeof b, MSG_DONTWAIT);
    for (ssize_t i = 0; i + 4 <= n; i += 4)
      out.push_back(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24);
    return out;
  }

};

TEST_F(Pipe, WorkSideActsOnWholeNoticesAndKeepsAnIncompleteOne) {
  struct Case {
    const char *name;
    std::vector<unsigned char> bytes;
    int result;
    bool pong;
    int kept;
  } cases[] = {
      {"PONG", words({101}), 0, true, 0},
      {"jobs and an event, then PONG", words({102, 0, 103, 17, 104, 0, 107, 0, 105, 17, 101}), 0,
       true, 0},
      {"MODIFY_EVENT has no case: parsing stops there", words({106, 17, 102, 0, 101}), -1, false, 0},
      {"PING is not for the work side", words({100, 101}), -1, false, 0},
      {"garbage", words({0xdeadbeef, 101}), -1, false, 0},
      {"QUIT ends at once", words({110, 101}), SQTAI_QUIT, false, 0},
      {"QUIT after a PONG", words({101, 110}), SQTAI_QUIT, true, 0},
      {"six bytes: one word and a kept part", [] {
         auto b = words({101, 0x0a0b});
         b.resize(6);
         return b;
       }(), 0, true, 2},
      {"a code without its value waits for it", words({101, 102}), 0, true, 4},
      {"a code and part of its value", [] {
         auto b = words({103, 17});
         b.resize(7);
         return b;
       }(), 0, false, 7},
  };
  for (const auto &c : cases) {
    ctx.pipe->last_pong = 0;
    ctx.pipe->carry_len = 0;
    peer_write(c.bytes);
    EXPECT_EQ(c.result, receive_and_parse(true)) << c.name;
    EXPECT_EQ(c.pong ? 1234 : 0, ctx.pipe->last_pong) << c.name;
    EXPECT_EQ(c.kept, ctx.pipe->carry_len) << c.name;
  }
}

// A second pipe over one still open would lose the first one's ends and
// record: checked builds stop there.
TEST_F(Pipe, MakingAPipeOverAnOpenOneStopsCheckedBuilds) {
  if (!ZUL_ASSERT_ENABLED) GTEST_SKIP() << "checks are compiled out in this build";
  EXPECT_DEATH(sqtaicrp_CreatePipe(&ctx), "assertion failed: ctx->pipe == nullptr");
}

TEST_F(Pipe, NoticesSplitAcrossReadsAreJoined) {
  // ADD_JOB 0, ADD_EVENT 17, PONG cut at every odd place.
  auto all = words({102, 0, 103, 17, 101});
  size_t cuts[] = {3, 6, 1, 7, 3};
  size_t at = 0;
  for (size_t cut : cuts) {
    EXPECT_EQ(0, ctx.pipe->last_pong) << "PONG seen before its last byte arrived";
    peer_write(all, at, cut);
    at += cut;
    EXPECT_EQ(0, receive_and_parse(true)) << "after " << at << " bytes";
  }
  ASSERT_EQ(all.size(), at);
  EXPECT_EQ(1234, ctx.pipe->last_pong);
  EXPECT_EQ(0, ctx.pipe->carry_len);

  // The communication side answers a PING that came in two reads once.
  auto ping = words({100});
  peer_write(ping, 0, 1);
  EXPECT_EQ(0, receive_and_parse(false));
  EXPECT_TRUE(peer_words().empty());
  peer_write(ping, 1, 3);
  EXPECT_EQ(0, receive_and_parse(false));
  EXPECT_EQ(std::vector<uint32_t>({101}), peer_words());
}

TEST_F(Pipe, CommSideAnswersEveryPingAndStopsAtAnUnknownWord) {
  peer_write(words({100, 108, 0, 100, 109, 5, 100}));
  EXPECT_EQ(0, receive_and_parse(false));
  EXPECT_EQ(std::vector<uint32_t>({101, 101, 101}), peer_words());

  peer_write(words({100, 77, 100}));
  EXPECT_EQ(-1, receive_and_parse(false));
  EXPECT_EQ(std::vector<uint32_t>({101}), peer_words()) << "the rest after 77 is dropped";
  EXPECT_EQ(0, ctx.pipe->carry_len);

  // A notice meant for the work process is unknown here.
  peer_write(words({102, 0, 100}));
  EXPECT_EQ(-1, receive_and_parse(false));
  EXPECT_TRUE(peer_words().empty());
}

TEST_F(Pipe, ReadsWithoutDataAndAfterTheOtherEndHasGone) {
  unsigned char buf[SQTAI_RECEIVE_SIZE];
  EXPECT_EQ(-1, sqtaircv_Receive(&ctx, buf, sizeof buf)) << "no data, non-blocking";
  EXPECT_EQ(0, ctx.pipe->peer_closed);

  // What was written before the end closed is still read, then end-of-file.
  peer_write(words({110}));
  close(peer);
  peer = -1;
  EXPECT_EQ(SQTAI_QUIT, receive_and_parse(true));
  EXPECT_EQ(-1, sqtaircv_Receive(&ctx, buf, sizeof buf));
  EXPECT_EQ(1, ctx.pipe->peer_closed);
  // Writing to a gone process fails at once; it must not raise SIGPIPE.
  EXPECT_EQ(-1, sqtaiswd_SendWord(&ctx, SQTAI_PING));
  EXPECT_EQ(-1, sqtaipng_PingComm(&ctx));
  EXPECT_EQ(1234, ctx.pipe->last_ping);
}

TEST_F(Pipe, AShortWriteResendsOnlyTheRemainder) {
  int small = 4096;
  setsockopt(ctx.pipe->pipe_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Fill the pipe so that the next send can write nothing or only part.
  std::vector<unsigned char> filler(1024, 0xee);
  size_t filled = 0;
  for (;;) {
    ssize_t n = send(ctx.pipe->pipe_fd, filler.data(), filler.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  ASSERT_GT(filled, 0u);
  std::vector<unsigned char> payload(3 * filled);
  for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<unsigned char>(i * 7 + 1);

  // The other process reads everything as it comes.
  std::vector<unsigned char> got;
  std::thread reader([&] {
    unsigned char b[8192];
    while (got.size() < filled + payload.size()) {
      struct pollfd pf = {peer, POLLIN, 0};
      if (poll(&pf, 1, 30000) <= 0) break;
      ssize_t n = read(peer, b, sizeof b);
      if (n <= 0) break;
      got.insert(got.end(), b, b + n);
    }
  });
  EXPECT_EQ(static_cast<int>(payload.size()), sqtaisnd_Send(&ctx, payload.data(), payload.size()));
  reader.join();
  ASSERT_EQ(filled + payload.size(), got.size()) << "bytes were sent twice or lost";
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got.begin() + static_cast<long>(filled)));
}

TEST_F(Pipe, HandShakeCarriesTheWorkProcessId) {
  // The communication process takes its end from the environment.
  AgentContext comm;
  std::memset(&comm, 0, sizeof comm);
  {
    zt::ScopedEnv env(SQTAI_IPC_FD_ENV, std::nullopt);
    EXPECT_EQ(-1, sqtaiopp_OpenPipe(&comm)) << "no variable";
  }
  {
    int p[2];
    ASSERT_EQ(0, pipe(p));
    zt::ScopedEnv env(SQTAI_IPC_FD_ENV, std::to_string(p[0]));
    EXPECT_EQ(-1, sqtaiopp_OpenPipe(&comm)) << "not a socket";
    close(p[0]);
    close(p[1]);
  }
  {
    zt::ScopedEnv env(SQTAI_IPC_FD_ENV, std::to_string(peer));
    ASSERT_EQ(0, sqtaiopp_OpenPipe(&comm));
    EXPECT_EQ(nullptr, std::getenv(SQTAI_IPC_FD_ENV)) << "the variable is not handed on";
  }
  peer = -1;  // comm owns it now
  sqtaiicl_InitClientPipeRecord(&comm);

  EXPECT_EQ(-1, sqtairwp_ReadWorkPid(&comm, 50)) << "nothing sent yet";
  ASSERT_EQ(0, sqtaiacc_AcceptComm(&ctx));
  EXPECT_EQ(getpid(), ctx.pipe->work_pid);
  ASSERT_EQ(0, sqtairwp_ReadWorkPid(&comm, 30000));
  EXPECT_EQ(getpid(), comm.pipe->work_pid);

  // After the hand-shake both ends talk in notices.
  ASSERT_EQ(0, sqtaiphs_SetPipeMode(&comm, 1));
  ASSERT_EQ(0, sqtaipng_PingComm(&ctx));
  unsigned char buf[SQTAI_RECEIVE_SIZE];
  int n = -1;
  for (int i = 0; i < 100 && n <= 0; i++) {
    struct pollfd pf = {comm.pipe->pipe_fd, POLLIN, 0};
    poll(&pf, 1, 300);
    n = sqtaircv_Receive(&comm, buf, sizeof buf);
  }
  ASSERT_EQ(4, n);
  EXPECT_EQ(0, sqtaicpm_CommProcessMessage(&comm, buf, 4));
  struct pollfd pf = {ctx.pipe->pipe_fd, POLLIN, 0};
  ASSERT_EQ(1, poll(&pf, 1, 30000));
  EXPECT_EQ(0, receive_and_parse(true));
  EXPECT_EQ(1234, ctx.pipe->last_pong);

  // A work process that has gone: the read ends at once.
  sqtaiclp_ClosePipe(&ctx);
  EXPECT_EQ(-1, sqtairwp_ReadWorkPid(&comm, 30000));
  sqtaiclp_ClosePipe(&comm);
  ASSERT_EQ(0, sqtaicrp_CreatePipe(&ctx));  // for TearDown
}

// Runs body in a forked child; returns its exit code.
int in_child(int (*body)(int), int arg) {
  pid_t pid = fork();
  if (pid == 0) _exit(body(arg));
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

const unsigned char kKey[8] = {'k', 0, 0xff, '=', ' ', '\n', 'x', 7};

int take_passed_key(int fd) {
  setenv(SQTAI_KEY_FD_ENV, std::to_string(fd).c_str(), 1);
  char prog[] = "tolvexc", word[] = "a=b";
  char *argv[] = {prog, word, nullptr};
  unsigned char key[8];
  if (sqtaipwo_ReadPasswordOptions(2, argv, key) != 0) return 1;
  if (std::memcmp(key, kKey, 8) != 0) return 2;
  if (std::getenv(SQTAI_KEY_FD_ENV)) return 3;
  if (fcntl(fd, F_GETFD) != -1) return 4;
  /* Read again later in start-up: the same key. */
  std::memset(key, 0, 8);
  if (sqtaipwo_ReadPasswordOptions(2, argv, key) != 0 || std::memcmp(key, kKey, 8) != 0) return 5;
  return 0;
}

int option_wins(int fd) {
  setenv(SQTAI_KEY_FD_ENV, std::to_string(fd).c_str(), 1);
  char prog[] = "tolvexc", word[] = "password=given123";
  char *argv[] = {prog, word, nullptr};
  unsigned char key[8];
  if (sqtaipwo_ReadPasswordOptions(2, argv, key) != 0) return 1;
  return std::memcmp(key, "given123", 8) == 0 ? 0 : 2;
}

int short_key(int fd) {
  setenv(SQTAI_KEY_FD_ENV, std::to_string(fd).c_str(), 1);
  char prog[] = "tolvexc";
  char *argv[] = {prog, nullptr};
  unsigned char key[8];
  return sqtaipwo_ReadPasswordOptions(1, argv, key) == 352 ? 0 : 1;
}

// A child given the key and the agent secret keeps both, and the secret
// stays the same through a second reading of the options in its start-up.
int take_key_and_secret(int fd) {
  setenv(SQTAI_KEY_FD_ENV, std::to_string(fd).c_str(), 1);
  char prog[] = "tolvexc";
  char *argv[] = {prog, nullptr};
  static AgentContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  sqtaipwo_ParsePasswordOptions(1, argv, &ctx);
  if (std::memcmp(ctx.queue_key, kKey, 8) != 0) return 1;
  if (!ctx.has_agent_secret) return 2;
  for (int i = 0; i < 32; i++)
    if (ctx.agent_secret[i] != static_cast<unsigned char>(100 + i)) return 3;
  sqtaipwo_ParsePasswordOptions(1, argv, &ctx);
  if (ctx.agent_secret[31] != 131) return 4;
  return 0;
}

// A process given no secret makes one, once: what it hands its children
// must be what it derives its job keys from.
int make_secret_once(int) {
  unsetenv(SQTAI_KEY_FD_ENV);
  char prog[] = "zulmaragent", word[] = "password=given123";
  char *argv[] = {prog, word, nullptr};
  static AgentContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  sqtaipwo_ParsePasswordOptions(2, argv, &ctx);
  if (!ctx.has_agent_secret) return 1;
  unsigned char first[32];
  std::memcpy(first, ctx.agent_secret, 32);
  sqtaipwo_ParsePasswordOptions(2, argv, &ctx);
  return std::memcmp(first, ctx.agent_secret, 32) == 0 ? 0 : 2;
}

TEST(KeyHandOver, TheAgentSecretTravelsWithTheKeyAndIsMadeOnce) {
  unsigned char secret[32];
  for (int i = 0; i < 32; i++) secret[i] = static_cast<unsigned char>(100 + i);
  int fd = -1;
  ASSERT_EQ(0, sqtaikey_PassKeys(kKey, secret, &fd));
  EXPECT_EQ(0, in_child(take_key_and_secret, fd));
  close(fd);
  EXPECT_EQ(0, in_child(make_secret_once, -1));
}

TEST(KeyHandOver, TheChildReadsThePassedKeyOnce) {
  int fd = -1;
  ASSERT_EQ(0, sqtaikey_PassKey(kKey, &fd));
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "only a named child inherits it";
  EXPECT_EQ(0, in_child(take_passed_key, fd));
  EXPECT_EQ(0, in_child(option_wins, fd));
  close(fd);

  // A key announced but cut short is an error, never a silent default key.
  int p[2];
  ASSERT_EQ(0, pipe(p));
  ASSERT_EQ(5, write(p[1], "12345", 5));
  close(p[1]);
  EXPECT_EQ(0, in_child(short_key, p[0]));
  close(p[0]);
  EXPECT_EQ(0, in_child(short_key, 999)) << "a descriptor that is not open";
}

TEST(ChildCommandLine, ProgramBesideThisOneAndNoKeyOptions) {
  char a0[] = "/somewhere/zulmaragent", a1[] = "password=secret99", a2[] = "tolvex.polltime=1",
       a3[] = "password_file=/etc/key", a4[] = "qta.trace_level=6";
  char *argv[] = {a0, a1, a2, a3, a4, nullptr};
  std::vector<std::string> line;
  ASSERT_EQ(0, sqtaimcl_MakeChildCommandLine(5, argv, SQTAI_COMM_PROGRAM, &line));
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n] = '\0';
  std::string dir(self, std::string(self).rfind('/'));
  EXPECT_EQ(std::vector<std::string>({dir + "/tolvexc", "tolvex.polltime=1", "qta.trace_level=6"}),
            line);
}

TEST(ListDirectory, EveryEntryInItsSlot) {
  zt::TempDir dir;
  zt::write_file(dir / "a", "");
  zt::write_file(dir / "b.txt", "");
  zt::write_file(dir / std::string(254, 'n'), "");  // fits its 255-byte slot exactly
  int count = 0;
  char **names = nullptr;
  char *block = nullptr;
  ASSERT_EQ(0, sqtaidir_ListDirectory(dir.path().c_str(), &count, &names, &block));
  std::vector<std::string> got(names, names + count);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::vector<std::string>({".", "..", "a", "b.txt", std::string(254, 'n')}), got);
  for (int i = 0; i < count; i++) EXPECT_EQ(block + 255 * i, names[i]);
  std::free(names);
  std::free(block);

  EXPECT_EQ(2, sqtaidir_ListDirectory((dir / "absent").c_str(), &count, &names, &block));
  EXPECT_EQ(1, sqtaidir_ListDirectory((dir / "a").c_str(), &count, &names, &block));
  EXPECT_EQ(1, sqtaidir_ListDirectory("", &count, &names, &block));
}

}  // namespace
