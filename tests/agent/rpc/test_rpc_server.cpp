// A serving loop over the connection cache on loopback, as the
// communication process runs it: strangers, broken sessions and malformed
// remote-call messages are refused one by one, and a proper console is
// still served afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "conn_cache.h"
#include "loopback_cache.h"
#include "ncrsmsg.h"
#include "rpc_codecs.h"
#include "rpc_stubs.h"
#include "rpc_table.h"
#include "test_env.h"

namespace {

struct Server {
  zt::TempDir home;
  zt::ScopedEnv env{"ZULMAR_HOME", home.path()};
  zt::ScopedEnv messages{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  AgentContext ctx{};
  AddressRecord addresses{};
  ConnectionCache cache{};
  std::string address;
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, served{0};
  std::thread loop;

  Server() {
    ncrsget<NCRS_CTXINI>()(0, &ctx.rpc, nullptr, nullptr);
    ctx.rpc->rcvtmo = 100;
    ctx.rpc->msgtmo = 200;
    strcpy(addresses.host, "agenthost");
    ctx.addresses = &addresses;
    address = zt::listen_on_loopback(&cache, 4);
    EXPECT_NE("", address);
    cache.addr_wait_cs = 50;
    loop = std::thread([this] {
      while (!stop) {
        NsConnection *conn = nullptr;
        const char *peer;
        size_t len;
        ConnCacheResult polled = qtacpcon_PollConnection(&cache, &peer, &len, &conn);
        if (!conn) {
          if (polled != QTAC_OK) refused++;
          nsevwait(cache.listen, 2);
          continue;
        }
        ncrsbind bind{QTAX_RPC_KIND, conn, 1, 0, 0};
        uint32_t proc;
        // Admission is not what this loop tries: every caller counts as a console.
        static const RpcCaller console{RPCC_CONSOLE, 0, "console", 0};
        int rc = qtaxdsp_DispatchRpc(&ctx, ctx.rpc, &bind, RpcProcedureTable, &proc, 0, &console);
        if (rc) {
          refused++;
          EXPECT_EQ(QTAC_OK, qtacicon_InvalidateConnection(&cache, conn));
        } else {
          served++;
          EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, conn));
        }
      }
    });
  }
  ~Server() {
    stop = true;
    loop.join();
    static_cast<void>(qtacdei_DeinitializeCache(&cache));
    ncrsget<NCRS_CTXTRM>()(ctx.rpc);
  }
  int port() const {
    size_t p = address.find("PORT=");
    return atoi(address.c_str() + p + 5);
  }
};

// Wait, boundedly, until the server has refused n strangers.
bool refused_at_least(Server &s, int n) {
  for (int i = 0; i < 500 && s.refused < n; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return s.refused >= n;
}

std::vector<uint8_t> message(uint8_t kind, uint8_t flags, uint32_t id, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> m;
  ncrsm_start(m, kind, flags, id);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

std::vector<uint8_t> call_of(const RpcDescriptor &d, uint16_t flags = NCRSH_STATUSFIRST) {
  std::vector<uint8_t> m;
  ncrsm_start(m, NCRSMK_CALL, NCRSMF_ORIGIN, 1);
  ncrsmcall c;
  c.version = d.version;
  c.proc = d.proc;
  c.flags = uint16_t(d.flags | flags);
  c.cls = d.cls;
  c.mode = d.mode;
  c.ifid = d.ifid;
  ncrsm_put_call(m, c);
  return m;
}

TEST(RpcServer, StrangersAndMalformedCallsAreRefusedAndServingGoesOn) {
  Server s;
  NsGlobal *g = nullptr;
  nsgblini(nullptr, &g);
  int expected = 0;

  // Bytes that are not even session packets, from a plain socket.
  const std::vector<std::string> garbage = {"GET / HTTP/1.0\r\n\r\n", std::string(4, '\xff'), std::string("\x10\0\0\0\x01\0ZZ", 8)};
  for (const std::string &bytes : garbage) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(s.port()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    shutdown(fd, SHUT_WR);
    EXPECT_TRUE(refused_at_least(s, ++expected));
    close(fd);
  }

  // Proper sessions that send remote-call messages breaking the format.
  RpcDescriptor v1 = qtaxrd_ScheduleJob;
  v1.version = 1;
  const std::vector<std::vector<std::vector<uint8_t>>> talks = {
      {{0x52, 0x43}},                                                   // truncated header
      {message(NCRSMK_CALL, 1, 1, {1, 2, 3})},                          // truncated call
      {message(9, 1, 1, {})},                                           // unknown kind
      {message(NCRSMK_ARGS, 1, 7, {1})},                                // arguments of no call
      {call_of(v1)},                                                    // wrong version
      {call_of(qtaxrd_GetFile)},                                        // not served here
      {call_of(qtaxrd_GetAgentInfo, NCRSH_STATUSFIRST | NCRSH_REFUSE)},  // asks to be refused
      {std::vector<uint8_t>(70000, 0x41)},                              // a long run of garbage
  };
  for (const auto &talk : talks) {
    NsConnection c{};
    NsDesc d{uint32_t(s.address.size()), uint32_t(s.address.size()), s.address.data()};
    ASSERT_EQ(nscall(g, &c, &d, nullptr, nullptr, nullptr, nullptr), 0);
    char me[] = "(PEER=stranger)";
    size_t n = strlen(me);
    ASSERT_EQ(nsdo(&c, NSDO_SEND, me, &n, nullptr, 0, 0), 0);
    for (const auto &m : talk) {
      size_t len = m.size();
      nsdo(&c, NSDO_SEND, const_cast<uint8_t *>(m.data()), &len, nullptr, 0, 0);
    }
    EXPECT_TRUE(refused_at_least(s, ++expected)) << expected;
    nsdisc(&c, NSDISC_ABORT);
  }

  // A proper console is served.
  ConnectionCache client{};
  ASSERT_EQ(qtacini_InitializeCache(nullptr, 2, &client, "(PEER=console)", 0, 0), 0);
  NsConnection *conn = nullptr;
  ASSERT_EQ(qtacgcon_GetConnection(&client, QTAX_RPC_KIND, s.address.c_str(), 0, &conn), 0);
  ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};

  // Arguments that do not decode are answered with the decoding's status, never 0.
  ncrscctx *cc = nullptr;
  ncrscall *call = nullptr;
  ncrsget<NCRS_OPEN>()(s.ctx.rpc, &cc, nullptr, &b);
  ASSERT_EQ(ncrsget<NCRS_BEGIN>()(cc, &call, &qtaxrd_SetUser), 0);
  auto text_past_the_end = [](ncrsmctx *m, void *) {
    uint8_t present = 1;
    uint32_t len = 0x7fffffff;
    ncrsget<NCRS_U8>()(m, &present);
    return ncrsget<NCRS_U32>()(m, &len);
  };
  ASSERT_EQ(ncrsget<NCRS_PUTARGS>()(call, text_past_the_end, nullptr), 0);
  ASSERT_EQ(ncrsget<NCRS_SEND>()(cc), 0);
  uint32_t status = 0;
  EXPECT_EQ(ncrsget<NCRS_GETREPLY>()(call, qtaxmsur_MarshalSetUserReply, &status), 0);
  EXPECT_EQ(status, uint32_t(NCRSE_BADMSG));
  ncrsget<NCRS_FREE>()(cc);

  AgentInfoReply info{};
  EXPECT_EQ(qtarcai_GetAgentInfo(s.ctx.rpc, &b, &info), 0);
  EXPECT_STREQ(info.host, "agenthost");
  qtarcafr_FreeAgentInfo(&info);
  // and again on the same cached connection
  EXPECT_EQ(qtarcai_GetAgentInfo(s.ctx.rpc, &b, &info), 0);
  qtarcafr_FreeAgentInfo(&info);
  // The server counts a call once its reply has gone: wait for the count.
  for (int i = 0; i < 1000 && s.served < 3; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(s.served, 3);
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&client, conn));
  EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&client));
  nsgbltrm(g);
}

}  // namespace
