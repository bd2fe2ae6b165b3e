// The file-transfer service on its auxiliary address: one thread per caller,
// a caller beyond the slots refused, and a slot given back when its caller
// is done.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "conn_cache.h"
#include "console_key.h"
#include "file_transfer.h"
#include "rpc_stubs.h"
#include "rpc_table.h"
#include "test_env.h"
#include "test_process.h"

namespace {

struct Service : ::testing::Test {
  zt::TempDir home;
  zt::ScopedEnv env{"ZULMAR_HOME", home.path()};
  zt::ScopedEnv messages{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  AgentContext ctx{};
  NsGlobal *g = nullptr;
  std::string aux;
  void SetUp() override {
    std::filesystem::create_directories(home / "network/agent");
    zt::write_file(home / "network/agent/hello.txt", "hello\n");
    ncrsget<NCRS_CTXINI>()(0, &ctx.rpc, nullptr, nullptr);
    ctx.rpc->rcvtmo = 500;
    ASSERT_EQ(qtaftopn_OpenFileTransfer(&ctx, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", nullptr), 0);
    char buf[256];
    size_t n = 0;
    nsgetaddr(ctx.connection_cache->aux_listen, buf, sizeof buf, &n);
    aux.assign(buf, n);
    nsgblini(nullptr, &g);
  }
  void TearDown() override {
    qtaftcls_CloseFileTransfer(&ctx);
    ncrsget<NCRS_CTXTRM>()(ctx.rpc);
    nsgbltrm(g);
  }
  // A caller on a thread: connects and, when say is given, sends it as its address.
  std::future<int> call(NsConnection *c, const char *say) {
    return std::async(std::launch::async, [this, c, say] {
      NsDesc d{uint32_t(aux.size()), uint32_t(aux.size()), aux.data()};
      NsResultRecord res{};
      if (nscall(g, c, &d, nullptr, nullptr, nullptr, &res) != 0) return int(res.nsresn);
      if (say) {
        size_t n = strlen(say);
        nsdo(c, NSDO_SEND, const_cast<char *>(say), &n, nullptr, 0, 0);
      }
      return 0;
    });
  }
};

TEST_F(Service, CallerBeyondTheSlotsIsRefusedAndASlotComesBack) {
  FileService *svc = qtafsvn_NewService(1);
  NsConnection idle{}, late{};
  auto first = call(&idle, "(PEER=idle)");  // takes the only slot and then says nothing
  EXPECT_EQ(sqtacapa_PollAuxiliaryConnection(&ctx, ctx.connection_cache, svc, 500), 0);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(qtafsvr_Running(svc), 1);

  auto second = call(&late, "(PEER=late)");
  EXPECT_EQ(sqtacapa_PollAuxiliaryConnection(&ctx, ctx.connection_cache, svc, 500), QTAC_FULL);
  EXPECT_EQ(second.get(), int(NSE_REFUSED));

  nsdisc(&idle, NSDISC_ABORT);  // the silent caller goes: its thread ends and gives the slot back
  EXPECT_TRUE(zt::eventually(20, [&] { return qtafsvr_Running(svc) == 0; }));

  // Now a real transfer is served, to an admitted console.
  ConnectionCache client{};
  ASSERT_EQ(qtacini_InitializeCache(nullptr, 1, &client, "(PEER=console)", 0, 0), 0);
  CallerIdentity me = zt::admit_console(home.path(), "ann", home / "ann.key");
  ASSERT_EQ(me.kind, uint32_t(RPCC_CONSOLE));
  qtacsid_SetIdentity(&client, &me);
  std::string dest = home / "got.txt";
  auto poll = std::async(std::launch::async,
                         [&] { return sqtacapa_PollAuxiliaryConnection(&ctx, ctx.connection_cache, svc, 500); });
  NsConnection *conn = nullptr;
  ASSERT_EQ(qtacgcon_GetConnection(&client, QTAX_RPC_KIND, aux.c_str(), 0, &conn), 0);
  EXPECT_EQ(poll.get(), 0);
  ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
  EXPECT_EQ(qtarcgf_GetFile(ctx.rpc, &b, "hello.txt", dest.c_str(), 0), 0);
  EXPECT_EQ(zt::read_file(dest), "hello\n");
  qtacdei_DeinitializeCache(&client);
  nsdisc(&late, NSDISC_ABORT);
  qtafsvd_DeleteService(svc, 2000);
}

TEST_F(Service, FilesAreServedOnlyToAdmittedConsoles) {
  FileService *svc = qtafsvn_NewService(2);
  CallerIdentity ann = zt::admit_console(home.path(), "ann", home / "ann.key");
  CallerIdentity forged = ann;
  forged.key[0] ^= 0x55;
  CallerIdentity job{};  // a job process's proof is no console's
  job.kind = RPCC_JOB;
  job.job_id = 1;
  const struct {
    const char *what;
    const CallerIdentity *id;
    int code;
  } cases[] = {
      {"no proof", nullptr, QTAC_DENIED},
      {"a forged key", &forged, QTAC_DENIED},
      {"a job process", &job, QTAC_DENIED},
      {"the admitted console", &ann, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionCache client{};
    ASSERT_EQ(qtacini_InitializeCache(nullptr, 1, &client, "(PEER=console)", 0, 0), 0);
    qtacsid_SetIdentity(&client, c.id);
    auto poll = std::async(std::launch::async,
                           [&] { return sqtacapa_PollAuxiliaryConnection(&ctx, ctx.connection_cache, svc, 500); });
    NsConnection *conn = nullptr;
    std::string dest = home / "stolen.txt";
    EXPECT_EQ(qtacgcon_GetConnection(&client, QTAX_RPC_KIND, aux.c_str(), 0, &conn), c.code);
    EXPECT_EQ(poll.get(), 0);
    if (conn) {
      ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
      EXPECT_EQ(qtarcgf_GetFile(ctx.rpc, &b, "hello.txt", dest.c_str(), 0), 0);
    }
    EXPECT_EQ(std::filesystem::exists(dest), c.code == 0);
    std::filesystem::remove(dest);
    qtacdei_DeinitializeCache(&client);
  }
  qtafsvd_DeleteService(svc, 2000);
}

TEST_F(Service, NobodyCallingIsNoFailure) {
  FileService *svc = qtafsvn_NewService(2);
  EXPECT_EQ(sqtacapa_PollAuxiliaryConnection(&ctx, ctx.connection_cache, svc, 5), 0);
  EXPECT_EQ(qtafsvr_Running(svc), 0);
  EXPECT_EQ(sqtacapa_PollAuxiliaryConnection(&ctx, nullptr, svc, 5), QTAC_UNINIT);
  qtafsvd_DeleteService(svc, 100);
}

}  // namespace
