// SetUser from the stub to the console-user table of a communication
// process: added, changed in place, and refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "queue_test_util.h"
#include "rpc_test_peer.h"
#include "user_table.h"

namespace {

struct SetUser : ::testing::Test {
  zt::TempDir home;
  zt::ScopedEnv env{"ZULMAR_HOME", home.path()};
  qt::CipherPtr cipher = qt::makeCipher("setuser!");
  std::string agent_dir = "agent";
  RpcTestPeer peer;
  void SetUp() override {
    std::filesystem::create_directories(home / "network/agent");
    peer.ctx.agent_dir = agent_dir.data();
    peer.ctx.cipher = cipher.get();
    peer.ctx.cipher_ready = 1;
    ASSERT_EQ(qtaeuini_InitUQ(&peer.ctx, 1), 0);
  }
  void TearDown() override {
    static_cast<void>(qtaeucls_CloseUserTable(&peer.ctx, nullptr, 0, nullptr));
  }
  // SetUser as the console of that name, unless as_console names another.
  int set(const char *name, const char *proto, const char *addr, uint32_t jobs, uint32_t events,
          const char *as_console = nullptr) {
    std::snprintf(peer.caller.name, sizeof peer.caller.name, "%s", as_console ? as_console : name);
    SetUserInfo info{const_cast<char *>(proto), const_cast<char *>(addr), const_cast<char *>("us"), {jobs, events}};
    auto done = peer.serve();
    int rc = qtarcsu_SetUser(peer.lib, &peer.bind, name, &info);
    EXPECT_EQ(done.get(), 0);
    return rc;
  }
  UserInfo info_of(const char *name, uint32_t *id) {
    EXPECT_EQ(qtaeuuid_GetUserId(&peer.ctx, name, id), 0);
    char *stored = nullptr;
    UserInfo u{};
    EXPECT_EQ(qtaeuinf_GetUserInfo(&peer.ctx, *id, &stored, &u), 0);
    free(stored);
    return u;
  }
  // The address the table holds for name, and that no user is called absent.
  void expect_kept(const char *name, const char *address, const char *absent) {
    uint32_t id = 0;
    UserInfo u = info_of(name, &id);
    EXPECT_STREQ(u.address, address);
    qtaeufri_FreeUserInfo(&u);
    uint32_t none = 7;
    EXPECT_NE(qtaeuuid_GetUserId(&peer.ctx, absent, &none), 0);
  }
};

TEST_F(SetUser, AddsWithDefaultLimitsThenChangesTheSameUser) {
  EXPECT_EQ(set("alice", "tcp", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1))", 0, 0), 0);
  uint32_t id = 0;
  UserInfo u = info_of("alice", &id);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(u.max_job_stat, 500u);
  EXPECT_EQ(u.max_evt_rpt, 500u);
  qtaeufri_FreeUserInfo(&u);

  EXPECT_EQ(set("alice", "ipc", "(ADDRESS=(PROTOCOL=ipc)(KEY=alice))", 20, 30), 0);
  uint32_t again = 0;
  u = info_of("alice", &again);
  EXPECT_EQ(again, id);
  EXPECT_STREQ(u.protocol, "ipc");
  EXPECT_STREQ(u.address, "(ADDRESS=(PROTOCOL=ipc)(KEY=alice))");
  EXPECT_EQ(u.max_job_stat, 20u);
  EXPECT_EQ(u.max_evt_rpt, 30u);
  qtaeufri_FreeUserInfo(&u);
}

// An address of a protocol the agent cannot call would take reports nobody
// gets: refused, and a user that had a good address keeps it.
TEST_F(SetUser, AnAddressTheAgentCannotCallIsRefused) {
  const char *good = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1))";
  ASSERT_EQ(set("dora", "tcp", good, 0, 0), 0);
  for (const char *other :
       {"(ADDRESS=(PROTOCOL=beq)(PROGRAM=/bin/true)(ARGV0=true))",
        "(ADDRESS=(PROTOCOL=spx)(SERVICE=zns))", "(ADDRESS=(PROTOCOL=nmp)(SERVER=h)(PIPE=zp))"}) {
    EXPECT_EQ(set("dora", "tcp", other, 0, 0), QTAEU_EADDRESS) << other;
    EXPECT_EQ(set("erin", "tcp", other, 0, 0), QTAEU_EADDRESS) << other;
  }
  expect_kept("dora", good, "erin");
}

TEST_F(SetUser, TheTablesRefusalsComeBackAsTheStatus) {
  EXPECT_EQ(set("bob", "a-protocol-name-too-long", "x", 1, 1), QTAEU_ETOOLONG);
  EXPECT_EQ(set("", "tcp", "x", 1, 1), QTAEU_ENOUSER);
  uint32_t id = 7;
  EXPECT_NE(qtaeuuid_GetUserId(&peer.ctx, "bob", &id), 0);
  EXPECT_EQ(id, 0u);
}

// A console sets only its own user: another console cannot move ann's reports to itself.
TEST_F(SetUser, AnotherConsolesUserIsRefusedAndKeepsItsAddress) {
  const char *ann_addr = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1))";
  ASSERT_EQ(set("ann", "tcp", ann_addr, 0, 0), 0);
  EXPECT_EQ(set("ann", "tcp", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=2))", 0, 0, "bob"), RPC_DENIED);
  EXPECT_EQ(set("carol", "tcp", ann_addr, 0, 0, "bob"), RPC_DENIED);
  expect_kept("ann", ann_addr, "carol");
}

}  // namespace
