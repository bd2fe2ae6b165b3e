// The file-transfer service on its address: callers answered by readiness,
// idle callers holding neither a thread nor anyone else, no console holding
// more than its share of the transfers nor any transfer its slot for longer
// than the time limit, files only for admitted consoles, and a caller's
// address text shown in the trace on one line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <memory>
#include <vector>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "agent_trace.h"
#include "conn_cache.h"
#include "console_key.h"
#include "file_callers.h"
#include "file_transfer.h"
#include "rpc_codecs.h"
#include "rpc_filestream.h"
#include "rpc_procedures.h"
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

// A console's FT_PER_CONSOLE GetFiles of big.bin, begun and never read: all
// its share of the transfers.
std::vector<std::unique_ptr<zt::UnreadGetFile>> hold_share(RpcContext *rpc,
                                                           const std::string &address,
                                                           const CallerIdentity &who) {
  std::vector<std::unique_ptr<zt::UnreadGetFile>> unread;
  for (int i = 0; i < FT_PER_CONSOLE; i++)
    unread.push_back(std::make_unique<zt::UnreadGetFile>(rpc, address, who, "big.bin"));
  return unread;
}

// A console's one call on a connection of its own: the stub's result.
int one_call(const std::string &address, const CallerIdentity &who,
             const std::function<int(ConnectionBinding *)> &call) {
  ConnectionCache client{};
  EXPECT_EQ(qtacini_InitializeCache(nullptr, 1, &client, "(PEER=console)", 0, 0), 0);
  qtacsid_SetIdentity(&client, &who);
  NsConnection *conn = nullptr;
  int rc =
      qtacgrc_GetRoleConnection(&client, QTAX_RPC_KIND, QTAU_ROLE_FILE, address.c_str(), 0, &conn);
  if (rc == 0) {
    ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
    rc = call(&b);
  }
  static_cast<void>(qtacdei_DeinitializeCache(&client));
  return rc;
}

// Consoles admitted in the fixture's home: plain ones, and an administrator's.
struct Consoles {
  CallerIdentity admit(const zt::TempDir &home, const std::string &name, bool admin = false) {
    CallerIdentity id = zt::admit_console(home.path(), name.c_str(), home / (name + ".key"));
    if (admin) {
      EXPECT_EQ(CallerAuthResult::kOk,
                qtauadg_GrantAdmin(home / "network/admin/consoles", name.c_str()));
    }
    return id;
  }
};

// One console that begins 40 GetFiles of a large file and never reads them
// holds no more than its own few transfers: past them it is told so, and
// another console's PutFile and an administrator's are served at once.
TEST_F(Service, OneConsoleCannotHoldEveryTransfer) {
  zt::write_file(home / "network/agent/big.bin", std::string(32u << 20, 'x'));
  FileService *svc = qtafsvn_NewService(FT_MAX_SESSIONS);
  std::thread server = serve(svc);
  Consoles admitted;
  CallerIdentity ann = admitted.admit(home, "ann"), bob = admitted.admit(home, "bob"),
                 adm = admitted.admit(home, "adm", true);
  std::vector<std::unique_ptr<zt::UnreadGetFile>> unread;
  for (int i = 0; i < 40; i++) {
    unread.push_back(std::make_unique<zt::UnreadGetFile>(ctx.rpc, aux, ann, "big.bin"));
    EXPECT_TRUE(unread.back()->sent()) << i;
  }
  EXPECT_TRUE(zt::eventually(20, [&] { return qtafsvr_Running(svc) == FT_PER_CONSOLE; }))
      << qtafsvr_Running(svc) << " transfers under way";
  std::string dest = home / "again.txt";
  EXPECT_EQ(FTE_BUSY, one_call(aux, ann, [&](ConnectionBinding *b) {
              return qtarcgf_GetFile(ctx.rpc, b, "hello.txt", dest.c_str(), 0);
            }));
  EXPECT_NE(nullptr, strstr(qtaftxt_ResultText(FTE_BUSY), "the most one console may have"));
  EXPECT_FALSE(std::filesystem::exists(dest));
  zt::write_file(home / "put.txt", "order 7: 3 quills\n");
  for (const auto &[who, id] : {std::pair{"bob", &bob}, std::pair{"adm", &adm}}) {
    SCOPED_TRACE(who);
    std::string name = std::string(who) + ".txt";
    EXPECT_EQ(0, one_call(aux, *id, [&](ConnectionBinding *b) {
                return qtarcpf_PutFile(ctx.rpc, b, name.c_str(), (home / "put.txt").c_str(), 0);
              }));
    EXPECT_EQ("order 7: 3 quills\n", zt::read_file(home / ("network/agent/" + name)));
  }
  // The PutFiles' callers have their answers before their service threads
  // give the slots back: wait for those to go, then ann's four still wait.
  EXPECT_TRUE(zt::eventually(20, [&] { return qtafsvr_Running(svc) == FT_PER_CONSOLE; }))
      << qtafsvr_Running(svc) << " transfers under way; the unread transfers still wait";
  unread.clear();
  EXPECT_TRUE(zt::eventually(60, [&] { return qtafsvr_Running(svc) == 0; }));
  stop = true;
  server.join();
  qtafsvd_DeleteService(svc, 2000);
}

// A PutFile refused at the console's share is told its refusal every time,
// though the console is still sending its file when the refusal is sent:
// the file is larger than the sockets hold. Nothing of it is written.
TEST_F(Service, ARefusedPutFileIsToldItsRefusal) {
  zt::write_file(home / "network/agent/big.bin", std::string(32u << 20, 'x'));
  zt::write_file(home / "load.bin", std::string(8u << 20, 'y'));
  FileService *svc = qtafsvn_NewService(FT_MAX_SESSIONS);
  std::thread server = serve(svc);
  Consoles admitted;
  CallerIdentity ann = admitted.admit(home, "ann");
  std::vector<std::unique_ptr<zt::UnreadGetFile>> unread = hold_share(ctx.rpc, aux, ann);
  ASSERT_TRUE(zt::eventually(20, [&] { return qtafsvr_Running(svc) == FT_PER_CONSOLE; }))
      << qtafsvr_Running(svc) << " transfers under way";
  std::vector<int> results;
  for (int i = 0; i < 20; i++)
    results.push_back(one_call(aux, ann, [&](ConnectionBinding *b) {
      return qtarcpf_PutFile(ctx.rpc, b, "load.bin", (home / "load.bin").c_str(), 1);
    }));
  EXPECT_EQ(std::vector<int>(20, FTE_BUSY), results);
  EXPECT_FALSE(std::filesystem::exists(home / "network/agent/load.bin"));
  unread.clear();
  EXPECT_TRUE(zt::eventually(60, [&] { return qtafsvr_Running(svc) == 0; }));
  stop = true;
  server.join();
  qtafsvd_DeleteService(svc, 2000);
}

// Refused PutFiles that go on trickling bytes behind their streams, one
// after another, hold nobody else up: the drain that lets each read its
// refusal runs off the poll that answers the others, so another console's
// GetFiles are each answered while a refused PutFile is still trickling
// and being drained (drained on the poll, its drain would end, and its
// connection with it, before any GetFile is answered), and each refused
// console still reads its refusal.
TEST_F(Service, TrickledRefusedPutFilesHoldNoOtherConsolesGetFile) {
  zt::write_file(home / "network/agent/big.bin", std::string(32u << 20, 'x'));
  zt::write_file(home / "small.bin", std::string(40, 's'));
  FileService *svc = qtafsvn_NewService(FT_MAX_SESSIONS);
  std::thread server = serve(svc);
  Consoles admitted;
  CallerIdentity ann = admitted.admit(home, "ann"), bob = admitted.admit(home, "bob");
  std::vector<std::unique_ptr<zt::UnreadGetFile>> unread = hold_share(ctx.rpc, aux, ann);
  ASSERT_TRUE(zt::eventually(20, [&] { return qtafsvr_Running(svc) == FT_PER_CONSOLE; }))
      << qtafsvr_Running(svc) << " transfers under way";
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    zt::TricklingPutFile put(ctx.rpc, aux, ann, home / "small.bin");
    ASSERT_TRUE(put.sent());
    // A byte behind the stream every 50 ms: the refusal's drain goes on reading.
    std::atomic<bool> enough{false}, closed{false};
    std::thread trickler([&] {
      while (!enough && !(closed = !put.trickle()))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    for (int i = 0; i < 3 && !closed; i++) {
      std::string dest = home / ("got." + std::to_string(round) + "." + std::to_string(i));
      EXPECT_EQ(0, one_call(aux, bob,
                            [&](ConnectionBinding *b) {
                              return qtarcgf_GetFile(ctx.rpc, b, "hello.txt", dest.c_str(), 0);
                            }))
          << i;
      EXPECT_EQ("hello\n", zt::read_file(dest)) << i;
    }
    enough = true;
    trickler.join();
    // Still being drained: more bytes go through (a closed connection fails the second send).
    for (int k = 0; k < 4 && !closed; k++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      closed = !put.trickle();
    }
    EXPECT_FALSE(closed) << "the refused PutFile's connection was closed while it trickled";
    EXPECT_EQ(FTE_BUSY, put.answer());
  }
  EXPECT_FALSE(std::filesystem::exists(home / "network/agent/trickled.bin"));
  unread.clear();
  EXPECT_TRUE(zt::eventually(60, [&] { return qtafsvr_Running(svc) == 0; }));
  stop = true;
  server.join();
  qtafsvd_DeleteService(svc, 2000);
}

// Plain consoles together, each within its own share, leave the slots kept
// for administrators' consoles: another plain console is told that every
// slot open to it is taken, an administrator's console is served.
TEST_F(Service, PlainConsolesLeaveTheAdministratorsSlots) {
  zt::write_file(home / "network/agent/big.bin", std::string(32u << 20, 'x'));
  FileService *svc = qtafsvn_NewService(FT_MAX_SESSIONS);
  std::thread server = serve(svc);
  Consoles admitted;
  std::vector<std::unique_ptr<zt::UnreadGetFile>> unread;
  const int plain_slots = FT_MAX_SESSIONS - FT_ADMIN_SLOTS;
  for (int c = 0; c * FT_PER_CONSOLE < plain_slots; c++) {
    CallerIdentity id = admitted.admit(home, "clerk" + std::to_string(c));
    for (int i = 0; i < FT_PER_CONSOLE; i++)
      unread.push_back(std::make_unique<zt::UnreadGetFile>(ctx.rpc, aux, id, "big.bin"));
  }
  ASSERT_TRUE(zt::eventually(20, [&] { return qtafsvr_Running(svc) == plain_slots; }))
      << qtafsvr_Running(svc) << " transfers under way";
  std::string dest = home / "got.txt";
  auto get_hello = [&](const CallerIdentity &id) {
    return one_call(aux, id, [&](ConnectionBinding *b) {
      return qtarcgf_GetFile(ctx.rpc, b, "hello.txt", dest.c_str(), 0);
    });
  };
  EXPECT_EQ(FTE_FULL, get_hello(admitted.admit(home, "gil")));
  EXPECT_FALSE(std::filesystem::exists(dest));
  EXPECT_EQ(0, get_hello(admitted.admit(home, "adm", true)));
  EXPECT_EQ("hello\n", zt::read_file(dest));
  unread.clear();
  EXPECT_TRUE(zt::eventually(60, [&] { return qtafsvr_Running(svc) == 0; }));
  stop = true;
  server.join();
  qtafsvd_DeleteService(svc, 2000);
}

// A transfer whose caller never reads ends at the service's time limit for a
// whole transfer, however long each send may wait: the console's transfers
// are free again while its calls still sit unread.
TEST_F(Service, AWholeTransferEndsAtItsTimeLimit) {
  zt::write_file(home / "network/agent/big.bin", std::string(32u << 20, 'x'));
  FileService *svc = qtafsvn_NewService(FT_MAX_SESSIONS);
  qtafsvt_SetTimeLimit(svc, 2);
  std::thread server = serve(svc);
  Consoles admitted;
  CallerIdentity ann = admitted.admit(home, "ann");
  std::vector<std::unique_ptr<zt::UnreadGetFile>> unread = hold_share(ctx.rpc, aux, ann);
  ASSERT_TRUE(zt::eventually(20, [&] { return qtafsvr_Running(svc) == FT_PER_CONSOLE; }));
  EXPECT_TRUE(zt::eventually(30, [&] { return qtafsvr_Running(svc) == 0; }))
      << "the unread transfers still run";
  std::string dest = home / "got.txt";
  EXPECT_EQ(0, one_call(aux, ann, [&](ConnectionBinding *b) {
              return qtarcgf_GetFile(ctx.rpc, b, "hello.txt", dest.c_str(), 0);
            }));
  EXPECT_EQ("hello\n", zt::read_file(dest));
  stop = true;
  server.join();
  qtafsvd_DeleteService(svc, 2000);
}

// A send to a console that does not read waits as long as the transfer may
// take, not the shorter wait a hand-shake's peer gets: with that wait half a
// second, an unread transfer still ends at its time limit and no sooner.
TEST_F(Service, AnUnreadTransferEndsAtItsTimeLimitNotAtTheHandShakesWait) {
  zt::write_file(home / "network/agent/big.bin", std::string(32u << 20, 'x'));
  ctx.connection_cache->io_wait_cs = 50;
  FileService *svc = qtafsvn_NewService(FT_MAX_SESSIONS);
  const uint32_t limit_s = 3;
  qtafsvt_SetTimeLimit(svc, limit_s);
  std::thread server = serve(svc);
  Consoles admitted;
  CallerIdentity ann = admitted.admit(home, "ann");
  const auto asked = std::chrono::steady_clock::now();
  zt::UnreadGetFile unread(ctx.rpc, aux, ann, "big.bin");
  ASSERT_TRUE(unread.sent());
  ASSERT_TRUE(zt::eventually(20, [&] { return qtafsvr_Running(svc) == 1; }));
  EXPECT_TRUE(zt::eventually(30, [&] { return qtafsvr_Running(svc) == 0; }))
      << "the unread transfer still runs";
  const auto lasted = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(lasted, std::chrono::seconds(limit_s))
      << "ended after " << std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count()
      << " ms";
  stop = true;
  server.join();
  qtafsvd_DeleteService(svc, 2000);
}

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
    ASSERT_EQ(
        qtacgrc_GetRoleConnection(&client, QTAX_RPC_KIND, QTAU_ROLE_FILE, aux.c_str(), 0, &conn),
        0);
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
      // The service proves itself with ann's key, which the forged one does not check: nothing is sent.
      {"a forged key", &forged, QTAC_UNPROVED},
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
    EXPECT_EQ(
        qtacgrc_GetRoleConnection(&client, QTAX_RPC_KIND, QTAU_ROLE_FILE, aux.c_str(), 0, &conn),
        c.code);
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
