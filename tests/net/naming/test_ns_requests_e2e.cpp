// The name-server client against the test name server on loopback: names
// resolved through the ZNAMES adapter in both wire forms, the request verbs,
// and the request engine's handling of servers that are dead, silent, stall,
// answer for other requests first, or close their streams.
#include <gtest/gtest.h>

#include <string>

#include "naming_fixture.h"
#include "nncp.h"
#include "nngs.h"
#include "nngt.h"
#include "test_peers.h"
#include "skip_missing.h"

namespace {

const char* kNames =
    "agent.house a.smd (ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=4001))\n"
    "twice.house a.smd (ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=4002))\n"
    "twice.house a.smd (ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=4003))\n"
    "textonly.house host.nm.zmd some-host\n";

bool peers_built() { return access((zt::bin_dir() + "/zntestns").c_str(), X_OK) == 0; }

std::vector<std::string> client_params(const std::string& servers, std::vector<std::string> more = {}) {
  std::vector<std::string> p{"names.preferred_servers=" + servers, "names.directory_path=(ZNAMES)",
                             "names.default_domain=house", "names.initial_retry_timeout=1"};
  p.insert(p.end(), more.begin(), more.end());
  return p;
}

int query(nt::Net& net, const std::string& name, uint32_t* count, std::string* canon,
          std::vector<const char*> types = {"a.smd"}) {
  char cbuf[256];
  size_t clen = 0;
  uint16_t flags = 0;
  uint32_t ttl = 0;
  int rc = nncpqry_query(net.ctx, name.c_str(), 0, types.data(), int(types.size()), 0, &flags, count, &ttl, cbuf,
                         sizeof cbuf, &clen);
  if (canon) *canon = std::string(cbuf, clen);
  return rc;
}

// A name found only in the name server resolves, in the BER form and in
// the remote-call form; names it lacks are reported not found.
TEST(NameServerRequests, ResolveInBothForms) {
  if (!peers_built()) ZT_SKIP_MISSING() << "zntestns is not built";
  nt::TestNameServer ns(kNames);
  for (const std::string& address : {ns.address, ns.rpc_address()}) {
    SCOPED_TRACE(address);
    nt::Net net(client_params(address));
    std::string addr, qualified;
    ASSERT_EQ(net.resolve("agent", &addr, &qualified), 0) << nlerstext(&net.ctx->errstk);
    EXPECT_EQ(addr, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=4001))");
    EXPECT_EQ(qualified, "agent.house");
    ASSERT_EQ(net.resolve("twice", &addr), 0);
    EXPECT_EQ(addr,
              "(DESCRIPTION_LIST=(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=4002))"
              "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=4003)))");
    EXPECT_EQ(net.resolve("nobody", &addr), NNC_NOSUCHNAME);
    // A name with records, none of the desired types: no data.
    EXPECT_EQ(net.resolve("textonly", &addr), NNC_NODATA);
    uint32_t count = 0;
    std::string canon;
    EXPECT_EQ(query(net, "twice.house", &count, &canon), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(canon, "twice.house");
  }
  // Both clients kept one stream each for all their requests.
  EXPECT_EQ(ns.count("conn "), 2u);
}

// Rename, Delete and Update change what the server answers.
TEST(NameServerRequests, VerbsChangeTheServer) {
  if (!peers_built()) ZT_SKIP_MISSING() << "zntestns is not built";
  nt::TestNameServer ns(kNames);
  for (const std::string& address : {ns.address, ns.rpc_address()}) {
    SCOPED_TRACE(address);
    nt::Net net(client_params(address));
    uint16_t flags = 0;
    std::string tag = address == ns.address ? "b" : "r";
    NamingDataValue v, v2;
    std::string a1 = "(ADDRESS=(PROTOCOL=ipc)(KEY=" + tag + "1))", a2 = "(ADDRESS=(PROTOCOL=ipc)(KEY=" + tag + "2))";
    nngvadr_make_address(a1.c_str(), 0, &v);
    nngvadr_make_address(a2.c_str(), 0, &v2);
    NncpModification add;
    add.type = NNGTM_ADD;
    add.tname = "a.smd";
    add.data = &v;
    std::string fresh = "fresh" + tag + ".house";
    char canon[256];
    size_t clen = 0;
    EXPECT_EQ(nncpupd_update(net.ctx, fresh.c_str(), 0, 0, &add, 0, &flags, canon, sizeof canon, &clen),
              NNC_NOSUCHNAME);
    ASSERT_EQ(nncpupd_update(net.ctx, fresh.c_str(), 0, 0, &add, NNCP_CREATENOTFOUND, &flags, canon, sizeof canon,
                             &clen), 0);
    EXPECT_EQ(flags & 1, 1);  // the test server answers with authority
    std::string addr;
    ASSERT_EQ(net.resolve(fresh, &addr), 0);
    EXPECT_EQ(addr, a1);
    NncpModification rep;
    rep.type = NNGTM_REPLACE;
    rep.tname = "a.smd";
    rep.data = &v;
    rep.repl = &v2;
    ASSERT_EQ(nncpupd_update(net.ctx, fresh.c_str(), 0, 0, &rep, 0, &flags, canon, sizeof canon, &clen), 0);
    ASSERT_EQ(net.resolve(fresh, &addr), 0);
    EXPECT_EQ(addr, a2);
    std::string moved = "moved" + tag + ".house";
    ASSERT_EQ(nncpren_rename(net.ctx, fresh.c_str(), 0, moved.c_str(), 0, 0, 0, &flags), 0);
    EXPECT_EQ(net.resolve(fresh, &addr), NNC_NOSUCHNAME);
    ASSERT_EQ(net.resolve(moved, &addr), 0);
    EXPECT_EQ(nncpren_rename(net.ctx, moved.c_str(), 0, "agent.house", 0, 0, 0, &flags),
              NNC_NAMEEXISTS);
    EXPECT_EQ(nlergmco(&net.ctx->errstk, 1), NNC_NAMEEXISTS);
    ASSERT_EQ(nncpdel_delete(net.ctx, moved.c_str(), 0, 0, &flags), 0);
    EXPECT_EQ(nncpdel_delete(net.ctx, moved.c_str(), 0, 0, &flags), NNC_NOSUCHNAME);
    EXPECT_EQ(net.resolve(moved, &addr), NNC_NOSUCHNAME);
  }
}

// Requests refused by the client before anything is sent.
TEST(NameServerRequests, RefusedBeforeSending) {
  if (!peers_built()) ZT_SKIP_MISSING() << "zntestns is not built";
  nt::TestNameServer ns(kNames);
  nt::Net net(client_params(ns.address));
  uint16_t flags = 0;
  NamingDataValue text, addr;
  nngvtxt_make_text(NNGV_TEXT, "t", 0, &text);
  nngvadr_make_address("(A=1)", 0, &addr);
  NamingDataValue odd = text;
  odd.syntax = 9;
  struct Case {
    const char* what;
    const char* name;
    NncpModification mod;
    int code;
  };
  const Case cases[] = {
      {"bad object name", "a..b", {NNGTM_ADD, "a.smd", 0, &addr, nullptr}, NNC_BADDOMVAL},
      {"bad type name", "x.house", {NNGTM_ADD, "[any]", 0, &addr, nullptr}, NNC_BADTYPENAME},
      {"modification type 6", "x.house", {6, "a.smd", 0, &addr, nullptr}, NNC_BADMOD},
      {"replace TEXT by ADDR", "x.house", {NNGTM_REPLACE, "a.smd", 0, &text, &addr}, NNC_BADMOD},
      {"syntax 9", "x.house", {NNGTM_ADD, "a.smd", 0, &odd, nullptr}, NNC_BADSYNTAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nncpupd_update(net.ctx, c.name, 0, 0, &c.mod, 0, &flags, nullptr, 0, nullptr), c.code);
  }
  const char* bad[] = {"a.smd", "not a type"};
  uint32_t count = 0;
  uint32_t ttl = 0;
  EXPECT_EQ(
      nncpqry_query(net.ctx, "x.house", 0, bad, 2, 0, &flags, &count, &ttl, nullptr, 0, nullptr),
      NNC_BADTYPENAME);
  EXPECT_EQ(ns.count("request "), 0u);
}

// The engine against misbehaving servers.
TEST(NameServerRequests, EngineAgainstMisbehavingServers) {
  if (!peers_built()) ZT_SKIP_MISSING() << "zntestns is not built";
  const std::string dead = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1))";
  struct Case {
    const char* mode;
    bool dead_first;
    int code;
  };
  const Case cases[] = {
      {"silent", false, NNC_SERVERFAIL},       // no reply within twice the time-out
      {"stall", false, NNC_NOREPLY},           // half a reply, then nothing
      {"foreign-first", false, 0},             // a reply to another request is dropped
      {"normal", true, 0},                     // the first server is dead, the second answers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    nt::TestNameServer ns(kNames, c.mode);
    std::string servers = c.dead_first ? "(ADDRESS_LIST=" + dead + ns.address + ")" : ns.address;
    nt::Net net(client_params(servers));
    std::string addr;
    EXPECT_EQ(net.resolve("agent", &addr), c.code) << nlerstext(&net.ctx->errstk);
    if (c.code == 0) {
      EXPECT_EQ(addr, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=4001))");
    }
    EXPECT_EQ(ns.count("request Query agent.house"), 1u);
  }
  // No server reachable at all.
  nt::Net net(client_params(dead));
  std::string addr;
  EXPECT_EQ(net.resolve("agent", &addr), NNC_SERVERFAIL);
}

// A cached stream that the server closed is replaced by a fresh one once.
TEST(NameServerRequests, BrokenCachedStreamIsRetriedOnce) {
  if (!peers_built()) ZT_SKIP_MISSING() << "zntestns is not built";
  nt::TestNameServer ns(kNames, "oneshot");
  nt::Net net(client_params(ns.address));
  std::string addr;
  ASSERT_EQ(net.resolve("agent", &addr), 0);
  ASSERT_TRUE(zt::eventually(10, [&] { return ns.count("conn ") == 1; }));
  ASSERT_EQ(net.resolve("twice", &addr), 0) << nlerstext(&net.ctx->errstk);
  EXPECT_EQ(ns.count("conn "), 2u);
  EXPECT_EQ(ns.count("request "), 2u);
}

// Several retries pass over the whole list again.
TEST(NameServerRequests, RetriesPassOverTheList) {
  if (!peers_built()) ZT_SKIP_MISSING() << "zntestns is not built";
  nt::TestNameServer ns(kNames, "silent");
  nt::Net net(client_params(ns.address, {"names.request_retries=2"}));
  std::string addr;
  EXPECT_EQ(net.resolve("agent", &addr), NNC_SERVERFAIL);
  EXPECT_EQ(ns.count("request Query agent.house"), 2u);
  // The stream of the silent attempt was closed, so each attempt had its own.
  EXPECT_EQ(ns.count("conn "), 2u);
}

// With every slot taken, the stream used least recently is the one closed.
TEST(NameServerRequests, StreamCacheEvictsTheLeastRecentlyUsed) {
  if (!peers_built()) ZT_SKIP_MISSING() << "zntestns is not built";
  nt::TestNameServer ns(kNames);
  nt::Net net(client_params(ns.address, {"names.max_open_connections=3"}));
  NameServerClient* cl = nullptr;
  ASSERT_EQ(nncpcin_maybe_init(net.ctx, &cl, 0), 0);
  ASSERT_EQ(cl->streams->count, 3u);
  // Four spellings of the same server are four streams.
  std::string port = ns.address.substr(ns.address.find("(PORT="));
  const std::string a[4] = {ns.address, "(DESCRIPTION=" + ns.address + ")",
                            "(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)" + port,
                            "(ADDRESS=(HOST=127.0.0.1)(PROTOCOL=tcp)" + port};
  auto use = [&](const std::string& address) {
    StreamCacheEntry* s = nullptr;
    ASSERT_EQ(nngsget_get_stream(cl, address, &s), 0);
    NameServerMessage* m = nngtnms_new_msg(cl->pool, 1, NNGT_EMPTY, 0, NNGTF_REQUEST);
    EXPECT_EQ(nngtpms_put_msg(cl, s, m), 0);
    nngtrel_release(cl, m);
  };
  use(a[0]);
  use(a[1]);
  use(a[2]);
  use(a[0]);  // the first is now the most recently used
  use(a[3]);
  EXPECT_TRUE(nngsicd_is_cached(cl, a[0]));
  EXPECT_FALSE(nngsicd_is_cached(cl, a[1]));
  EXPECT_TRUE(nngsicd_is_cached(cl, a[2]));
  EXPECT_TRUE(nngsicd_is_cached(cl, a[3]));
  // The server logs a connection after accepting it, so its last line may come a moment later.
  EXPECT_TRUE(zt::eventually(10, [&] { return ns.count("conn ") == 4u; })) << ns.count("conn ");
}

// Without preferred servers the well-known ones are asked: five tcp servers
// on loopback in the remote-call form.
TEST(NameServerRequests, WellKnownServers) {
  nt::Net net({"names.directory_path=(ZNAMES)"});
  NameServerClient* cl = nullptr;
  ASSERT_EQ(nncpcin_maybe_init(net.ctx, &cl, 0), 0);
  ASSERT_EQ(cl->pb->servers, 5);
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(cl->pb->srv[i].address, "(DESCRIPTION=(CONNECT_DATA=(RPC=ON))(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1" +
                                          std::to_string(i) + ")(PORT=1575)))");
  std::string addr;
  EXPECT_EQ(net.resolve("nobody", &addr), NNC_SERVERFAIL);
}

}  // namespace
