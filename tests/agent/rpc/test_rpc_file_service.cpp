// The file-transfer service on its address: callers answered by readiness,
// idle callers holding neither a thread nor anyone else, a ready caller
// beyond the thread slots dropped, files only for admitted consoles, and a
// caller's address text shown in the trace on one line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <memory>
#include <vector>
#include <future>
#include <string>
#include <thread>

#include "agent_trace.h"
#include "conn_cache.h"
#include "console_key.h"
#include "file_transfer.h"
#include "rpc_stubs.h"
#include "rpc_table.h"
#include "test_env.h"
#include "test_process.h"
#include "wlnt.h"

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
    nsgetaddr(ctx.connection_cache->listen, buf, sizeof buf, &n);
    aux.assign(buf, n);
    nsgblini(nullptr, &g);
  }
  // The port of an address text "(...(PORT=n))".
  static uint16_t port_of(const std::string &address) {
    size_t at = address.find("(PORT=");
    return at == std::string::npos ? 0 : uint16_t(std::stoi(address.substr(at + 6)));
  }
  CallerIdentity ann_{};
  void TearDown() override {
    qtaftcls_CloseFileTransfer(&ctx);
    ncrsget<NCRS_CTXTRM>()(ctx.rpc);
    nsgbltrm(g);
  }
  // Serves on a thread with svc until the fixture's stop, one short wait after another.
  std::thread serve(FileService *svc) {
    return std::thread([this, svc] {
      // A caller it cannot serve is its own loss, as in the file-transfer process.
      while (!stop)
        static_cast<void>(sqtacapa_PollAuxiliaryConnection(&ctx, ctx.connection_cache, svc, 5, -1));
    });
  }
  std::atomic<bool> stop{false};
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

// Callers that connect and then say nothing (before, during or after their
// hand-shake), more of them than there are threads or cache slots, hold up
// no transfer: an admitted console is served at once beside them.
TEST_F(Service, IdleCallersHoldNoThreadAndNoOtherCaller) {
  FileService *svc = qtafsvn_NewService(1);
  std::thread server = serve(svc);
  std::vector<std::unique_ptr<NsConnection>> idle;
  std::vector<int> raw;
  for (int i = 0; i < 40; i++) {  // a session each, that says its address and stops
    idle.push_back(std::make_unique<NsConnection>());
    EXPECT_EQ(call(idle.back().get(), "(PEER=idle)").get(), 0);
  }
  for (int i = 0; i < 300; i++) {  // plain connections that never send a byte
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port_of(aux));
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) raw.push_back(fd);
    else close(fd);
  }
  EXPECT_EQ(qtafsvr_Running(svc), 0) << "an idle caller took a thread";

  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    ConnectionCache client{};
    ASSERT_EQ(qtacini_InitializeCache(nullptr, 1, &client, "(PEER=console)", 0, 0), 0);
    CallerIdentity me = round == 0 ? zt::admit_console(home.path(), "ann", home / "ann.key") : ann_;
    if (round == 0) ann_ = me;
    ASSERT_EQ(me.kind, uint32_t(RPCC_CONSOLE));
    qtacsid_SetIdentity(&client, &me);
    std::string dest = home / ("got" + std::to_string(round));
    NsConnection *conn = nullptr;
    ASSERT_EQ(qtacgcon_GetConnection(&client, QTAX_RPC_KIND, aux.c_str(), 0, &conn), 0);
    ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
    EXPECT_EQ(qtarcgf_GetFile(ctx.rpc, &b, "hello.txt", dest.c_str(), 0), 0);
    EXPECT_EQ(zt::read_file(dest), "hello\n");
    EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&client));
  }
  EXPECT_TRUE(zt::eventually(20, [&] { return qtafsvr_Running(svc) == 0; }));
  for (int fd : raw) close(fd);
  for (auto &c : idle) nsdisc(c.get(), NSDISC_ABORT);
  stop = true;
  server.join();
  qtafsvd_DeleteService(svc, 2000);
}

TEST_F(Service, FilesAreServedOnlyToAdmittedConsoles) {
  FileService *svc = qtafsvn_NewService(2);
  std::thread server = serve(svc);
  CallerIdentity ann = zt::admit_console(home.path(), "ann", home / "ann.key");
  CallerIdentity forged = ann;
  forged.key[0] ^= 0x55;
  CallerIdentity job{};  // a job process's proof is no console's
  job.kind = RPCC_JOB;
  job.job_id = 1;
  const struct {
    const char *what;
    const CallerIdentity *id;
    ConnCacheResult code;
  } cases[] = {
      {"no proof", nullptr, QTAC_DENIED},
      {"a forged key", &forged, QTAC_DENIED},
      {"a job process", &job, QTAC_DENIED},
      {"the admitted console", &ann, QTAC_OK},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionCache client{};
    ASSERT_EQ(qtacini_InitializeCache(nullptr, 1, &client, "(PEER=console)", 0, 0), 0);
    qtacsid_SetIdentity(&client, c.id);
    NsConnection *conn = nullptr;
    std::string dest = home / "stolen.txt";
    EXPECT_EQ(qtacgcon_GetConnection(&client, QTAX_RPC_KIND, aux.c_str(), 0, &conn), c.code);
    if (conn) {
      ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
      EXPECT_EQ(qtarcgf_GetFile(ctx.rpc, &b, "hello.txt", dest.c_str(), 0), 0);
    }
    EXPECT_EQ(std::filesystem::exists(dest), c.code == QTAC_OK);
    std::filesystem::remove(dest);
    EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&client));
  }
  stop = true;
  server.join();
  qtafsvd_DeleteService(svc, 2000);
}

// A caller with no key whose address text holds line ends and a whole
// forged trace line is refused, and its refusal is one line of the trace:
// the address's line ends are shown escaped, never written as they are.
TEST_F(Service, AForgedAddressTextForgesNoTraceLine) {
  std::filesystem::create_directories(home / "network/trace");
  std::string level = "qta.trace_level=4", dir = "qta.trace_directory=" + (home / "network/trace");
  char *words[] = {level.data(), dir.data(), nullptr};
  char err[NLSTD_ERRBUF] = "";
  ASSERT_EQ(0, qtaxnli_InitNl(&ctx.nl, 2, words, "tolvexf", 1, err)) << err;
  // The cache traces into the process's trace while the test runs; its own context is put back after.
  NetworkGlobalContext *own = ctx.connection_cache->nl;
  ctx.connection_cache->nl = ctx.nl;
  FileService *svc = qtafsvn_NewService(2);
  std::thread server = serve(svc);
  const std::string forged =
      "2026-12-16 10:00:00.00 [1] qtaxhpf_PutFile: FORGED put jobs/x.tcl: status 0";
  const char *says[] = {"(PEER=x)\n", "(PEER=x)\r\n", "(PEER=x)\n\n", "(PEER=x)\x1b[2K\r"};
  for (const char *say : says) {
    NsConnection conn{};
    std::string peer = say + forged + "\n";
    ASSERT_EQ(call(&conn, peer.c_str()).get(), 0);
    std::string proof = "ZULAUTH1 CONSOLE ann " + std::string(64, '0');
    size_t n = proof.size();
    nsdo(&conn, NSDO_SEND, proof.data(), &n, nullptr, 0, 0);
    char verdict[512];
    size_t got = sizeof verdict;
    nsdo(&conn, NSDO_RECV, verdict, &got, nullptr, 0, 0);
    nsdisc(&conn, NSDISC_ABORT);
  }
  auto trace = [&] {
    std::string all;
    for (const auto &f : std::filesystem::directory_iterator(home / "network/trace"))
      all += zt::read_file(f.path().string());
    return all;
  };
  ASSERT_TRUE(zt::eventually(20, [&] {
    std::string t = trace();
    size_t refusals = 0;
    for (size_t at = 0; (at = t.find("refused the connection from", at)) != std::string::npos; at++)
      refusals++;
    return refusals == std::size(says);
  })) << trace();
  stop = true;
  server.join();
  qtafsvd_DeleteService(svc, 2000);
  std::istringstream lines(trace());
  int refusals = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(0u, line.find("2026-12-16 10:00:00.00")) << "a forged line: " << line;
    if (line.find("refused the connection from") == std::string::npos) continue;
    refusals++;
    EXPECT_NE(std::string::npos, line.find("FORGED"))
        << "the address is shown whole, escaped: " << line;
    EXPECT_EQ(std::string::npos, line.find_first_of("\r\x1b")) << line;
  }
  EXPECT_EQ(int(std::size(says)), refusals);
  ctx.connection_cache->nl = own;
  qtaxnls_StopNl(ctx.nl);
  ctx.nl = nullptr;
}

TEST_F(Service, NobodyCallingIsNoFailure) {
  FileService *svc = qtafsvn_NewService(2);
  EXPECT_EQ(sqtacapa_PollAuxiliaryConnection(&ctx, ctx.connection_cache, svc, 5, -1), QTAC_OK);
  EXPECT_EQ(qtafsvr_Running(svc), 0);
  EXPECT_EQ(sqtacapa_PollAuxiliaryConnection(&ctx, nullptr, svc, 5, -1), QTAC_UNINIT);
  qtafsvd_DeleteService(svc, 100);
}

}  // namespace
