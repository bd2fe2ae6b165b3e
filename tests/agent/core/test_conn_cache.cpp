// The connection cache on real loopback connections: reuse, eviction,
// locking, polling for new callers and waiting data, and peers that go
// away or never say who they are.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "conn_cache.h"
#include "nltm.h"
#include "nspacket.h"
#include "test_env.h"

namespace {

// A plain session listener that answers every caller and reads its address message.
class Acceptor {
 public:
  explicit Acceptor(NsGlobal *g) {
    EXPECT_EQ(nslisten(g, &listen_, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 0), 0);
    char buf[256];
    size_t n = 0;
    EXPECT_EQ(nsgetaddr(&listen_, buf, sizeof buf, &n), 0);
    address_.assign(buf, n);
    nscontrol(&listen_, NSCSET, NSCRCVTMO, 10);
    thread_ = std::thread([this] {
      while (!stop_) {
        auto c = std::make_unique<NsConnection>();
        if (nsanswer(&listen_, c.get(), nullptr, nullptr) != 0) continue;
        if (nsaccept(c.get(), nullptr) != 0) continue;
        char msg[512];
        size_t n = sizeof msg;
        uint8_t what;
        c->rcvtmo = 200;
        if (nsdo(c.get(), NSDO_RECV, msg, &n, &what, 0, 0) == 0) peers_.push_back(std::string(msg, n));
        conns_.push_back(std::move(c));
        accepted_++;
      }
    });
  }
  ~Acceptor() {
    stop_ = true;
    thread_.join();
    for (auto &c : conns_) nsdisc(c.get(), NSDISC_ABORT);
    nsdisc(&listen_, NSDISC_ABORT);
  }
  const std::string &address() const { return address_; }
  int accepted() const { return accepted_; }
  std::vector<std::string> peers_;

 private:
  NsConnection listen_{};
  std::string address_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<std::unique_ptr<NsConnection>> conns_;
  std::thread thread_;
};

unsigned long fake_now = 1000;
unsigned long fake_clock() { return fake_now; }

struct Cache : ::testing::Test {
  zt::TempDir home;
  zt::ScopedEnv env{"ZULMAR_HOME", home.path()};
  zt::ScopedEnv messages{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  NsGlobal *g = nullptr;
  ConnectionCache cache{};
  void SetUp() override { nsgblini(nullptr, &g); }
  void TearDown() override {
    if (cache.slots) {
      EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&cache));
    }
    nsgbltrm(g);
    snltmhook(nullptr);
  }
  void init(uint32_t slots, const char *local = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))",
            int listen = 0) {
    ASSERT_EQ(qtacini_InitializeCache(nullptr, slots, &cache, local, 0, listen), QTAC_OK);
  }
  NsConnection *get(const std::string &addr, ConnCacheResult expect = QTAC_OK) {
    NsConnection *c = nullptr;
    EXPECT_EQ(qtacgcon_GetConnection(&cache, "GNS", addr.c_str(), 0, &c), expect);
    return c;
  }
  int slot_of(NsConnection *c) {
    for (uint32_t i = 0; i < cache.nslots; i++)
      if (cache.slots[i].conn == c) return int(i);
    return -1;
  }
  std::string listen_address() {
    char buf[256];
    size_t n = 0;
    nsgetaddr(cache.listen, buf, sizeof buf, &n);
    return std::string(buf, n);
  }
  // Poll until something is handed out, at most about two seconds.
  NsConnection *poll_until(const char **peer, ConnCacheResult *rc) {
    for (int i = 0; i < 200; i++) {
      NsConnection *c = nullptr;
      size_t len;
      *rc = qtacpcon_PollConnection(&cache, peer, &len, &c);
      if (*rc != QTAC_OK || c) return c;
      nsevwait(cache.listen, 1);
    }
    return nullptr;
  }
};

TEST_F(Cache, ReleasedConnectionIsReusedAndALockedOneIsNot) {
  Acceptor a(g);
  init(3, "(PEER=me)");
  NsConnection *c1 = get(a.address());
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(qtacrcon_ReleaseConnection(&cache, c1), 0);
  EXPECT_EQ(get(a.address()), c1);
  NsConnection *c2 = get(a.address());  // c1 is still locked
  ASSERT_NE(c2, nullptr);
  EXPECT_NE(c2, c1);
  EXPECT_NE(slot_of(c2), slot_of(c1));
  while (a.accepted() < 2) std::this_thread::yield();
  EXPECT_EQ(a.peers_[0], "(PEER=me)");  // the first message is our own address
}

TEST_F(Cache, AllSlotsLockedRefusesANewAddressAndChangesNothing) {
  Acceptor a(g), b(g);
  init(2);
  NsConnection *c1 = get(a.address());
  NsConnection *c2 = get(a.address());
  CacheSlot before[2] = {cache.slots[0], cache.slots[1]};
  get(b.address(), QTAC_FULL);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(cache.slots[i].conn, before[i].conn);
    EXPECT_EQ(cache.slots[i].locked, 1);
    EXPECT_EQ(cache.slots[i].last_use, before[i].last_use);
  }
  EXPECT_EQ(qtacicon_InvalidateConnection(&cache, c1), 0);
  EXPECT_EQ(qtacicon_InvalidateConnection(&cache, c2), 0);
  EXPECT_EQ(cache.slots[0].last_use, 0u);
}

TEST_F(Cache, EvictionTakesEmptySlotsFirstThenTheLeastRecentlyReleased) {
  snltmhook(fake_clock);
  Acceptor a(g), b(g), c(g), d(g);
  init(3);
  fake_now = 1000;
  NsConnection *ca = get(a.address());
  fake_now = 2000;
  NsConnection *cb = get(b.address());
  EXPECT_EQ(slot_of(ca), 0);
  EXPECT_EQ(slot_of(cb), 1);  // an empty slot before the idle one
  fake_now = 3000;
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, cb));  // b: released at 3000
  fake_now = 4000;
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, ca));  // a: released at 4000
  NsConnection *cc = get(c.address());
  EXPECT_EQ(slot_of(cc), 2);
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, cc));  // c: 4000 too
  NsConnection *cd = get(d.address());     // evicts b, the oldest
  EXPECT_EQ(slot_of(cd), 1);
  EXPECT_EQ(get(a.address()), ca);  // a survived
  // Equal times: the lowest slot goes first (a at 0 and c at 2 both at 4000).
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, ca));
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, cd));
  fake_now = 4000;
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, ca));
  for (uint32_t i = 0; i < 3; i++) cache.slots[i].last_use = 4000;
  NsConnection *again = get(b.address());
  EXPECT_EQ(slot_of(again), 0);
}

TEST_F(Cache, KindOtherThanGnsAndOtherMisuse) {
  Acceptor a(g);
  init(2);
  NsConnection *c = nullptr;
  EXPECT_EQ(qtacgcon_GetConnection(&cache, "TCP", a.address().c_str(), 0, &c), QTAC_BADKIND);
  EXPECT_EQ(qtacgcon_GetConnection(&cache, nullptr, a.address().c_str(), 0, &c), QTAC_BADKIND);
  EXPECT_EQ(cache.slots[0].last_use, 0u);
  EXPECT_EQ(qtacgcon_GetConnection(&cache, "GNS", nullptr, 0, &c), QTAC_NOADDRESS);
  EXPECT_EQ(qtacrcon_ReleaseConnection(&cache, nullptr), QTAC_NOCONN);
  NsConnection stranger{};
  EXPECT_EQ(qtacicon_InvalidateConnection(&cache, &stranger), QTAC_NOTFOUND);
  std::string longaddr(255, 'x');
  EXPECT_EQ(qtacgcon_GetConnection(&cache, "GNS", longaddr.c_str(), 0, &c), QTAC_TOOLONG);
  EXPECT_EQ(qtacgcon_GetConnection(&cache, "GNS", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1))", 0, &c),
            QTAC_CONNECT);
  EXPECT_EQ(cache.slots[0].last_use, 0u);  // failed connects leave their slots empty
  EXPECT_EQ(cache.slots[1].last_use, 0u);
  ConnectionCache none{};
  EXPECT_EQ(qtacpcon_PollConnection(&none, nullptr, nullptr, &c), QTAC_UNINIT);
  EXPECT_EQ(qtacdei_DeinitializeCache(&none), QTAC_UNINIT);
}

TEST_F(Cache, PollFindsNewCallersWaitingDataAndGonePeers) {
  init(3, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 1);
  const char *peer = nullptr;
  size_t len = 0;
  NsConnection *c = reinterpret_cast<NsConnection *>(1);
  EXPECT_EQ(qtacpcon_PollConnection(&cache, &peer, &len, &c), 0);  // nothing at all
  EXPECT_EQ(c, nullptr);

  // Two callers through a second cache.
  ConnectionCache client{};
  ASSERT_EQ(qtacini_InitializeCache(nullptr, 2, &client, "(CLIENT=one)", 0, 0), 0);
  NsConnection *out1 = nullptr, *out2 = nullptr;
  std::thread t1([&] {
    EXPECT_EQ(QTAC_OK, qtacgcon_GetConnection(&client, "GNS", listen_address().c_str(), 0, &out1));
  });
  ConnCacheResult rc;
  NsConnection *in1 = poll_until(&peer, &rc);
  t1.join();
  ASSERT_EQ(rc, 0);
  ASSERT_NE(in1, nullptr);
  EXPECT_STREQ(peer, "(CLIENT=one)");
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, in1));
  std::thread t2([&] {
    EXPECT_EQ(QTAC_OK, qtacgcon_GetConnection(&client, "GNS", listen_address().c_str(), 0, &out2));
  });
  NsConnection *in2 = poll_until(&peer, &rc);
  t2.join();
  ASSERT_NE(in2, nullptr);
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, in2));

  // Data on both: the slot served by the last poll is visited first, again and again.
  char hello[] = "hi";
  size_t n = 2;
  nsdo(out1, NSDO_SEND, hello, &n, nullptr, 0, 0);
  n = 2;
  nsdo(out2, NSDO_SEND, hello, &n, nullptr, 0, 0);
  NsConnection *first = poll_until(&peer, &rc);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, first));
  EXPECT_EQ(poll_until(&peer, &rc), first);
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, first));

  // A peer that has gone empties its slot on the next poll.
  int before = 0, after = 0;
  for (uint32_t i = 0; i < cache.nslots; i++) before += cache.slots[i].last_use != 0;
  EXPECT_EQ(QTAC_OK, qtacicon_InvalidateConnection(&client, out1));
  EXPECT_EQ(QTAC_OK, qtacicon_InvalidateConnection(&client, out2));
  for (int i = 0; i < 200 && after != before - 2; i++) {
    nsevwait(in1, 1);
    NsConnection *got = nullptr;
    // Gone peers are emptied on the way, no failure of the poll.
    EXPECT_EQ(QTAC_OK, qtacpcon_PollConnection(&cache, &peer, &len, &got));
    if (got) {
      EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, got));
    }
    after = 0;
    for (uint32_t k = 0; k < cache.nslots; k++) after += cache.slots[k].last_use != 0;
  }
  EXPECT_EQ(after, before - 2);
  EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&client));
}

TEST_F(Cache, WaitForCallersEndsForACallerDataOrTheOtherDescriptor) {
  init(2, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 1);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(qtacwai_WaitForCallers(&cache, p[0], 0), 0);  // nothing yet
  ASSERT_EQ(write(p[1], "n", 1), 1);
  EXPECT_EQ(qtacwai_WaitForCallers(&cache, p[0], 6000), 1);  // a notice on the other descriptor
  char b;
  ASSERT_EQ(read(p[0], &b, 1), 1);

  // A new caller ends the wait, and so does data on its idle connection later.
  ConnectionCache client{};
  ASSERT_EQ(qtacini_InitializeCache(nullptr, 1, &client, "(CLIENT=one)", 0, 0), 0);
  NsConnection *out = nullptr;
  std::thread t([&] {
    EXPECT_EQ(QTAC_OK, qtacgcon_GetConnection(&client, "GNS", listen_address().c_str(), 0, &out));
  });
  EXPECT_EQ(qtacwai_WaitForCallers(&cache, p[0], 6000), 1);
  const char *peer;
  ConnCacheResult rc;
  NsConnection *in = poll_until(&peer, &rc);
  t.join();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, in));
  EXPECT_EQ(qtacwai_WaitForCallers(&cache, p[0], 0), 0);
  char hello[] = "hi";
  size_t n = 2;
  nsdo(out, NSDO_SEND, hello, &n, nullptr, 0, 0);
  EXPECT_EQ(qtacwai_WaitForCallers(&cache, -1, 6000), 1);
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&client));
}

TEST_F(Cache, CallerThatNeverSendsItsAddressCostsOnlyItsOwnConnection) {
  init(2, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 1);
  cache.addr_wait_cs = 20;
  NsConnection raw{};
  std::string addr = listen_address();
  std::thread t([&] {
    NsDesc d{uint32_t(addr.size()), uint32_t(addr.size()), addr.data()};
    nscall(g, &raw, &d, nullptr, nullptr, nullptr, nullptr);  // connects, says nothing
  });
  const char *peer;
  ConnCacheResult rc = QTAC_OK;
  NsConnection *c = poll_until(&peer, &rc);
  t.join();
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(rc, QTAC_BADPEER);
  EXPECT_EQ(cache.slots[0].last_use, 0u);
  EXPECT_EQ(cache.slots[1].last_use, 0u);
  nsdisc(&raw, NSDISC_ABORT);
}

TEST_F(Cache, AuxiliaryAddressListensAndStops) {
  init(3, "noaddress");
  EXPECT_EQ(qtacain_InitializeAuxiliaryAddress(&cache, nullptr, 0), QTAC_NOLOCAL);
  EXPECT_EQ(qtacain_InitializeAuxiliaryAddress(&cache, "(ADDRESS=(PROTOCOL=beq))", 0),
            QTAC_NOPROTO);
  EXPECT_EQ(qtacain_InitializeAuxiliaryAddress(&cache, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 0), 0);
  EXPECT_NE(cache.aux_listen, nullptr);
  EXPECT_EQ(qtacade_DeinitializeAuxiliaryAddress(&cache), 0);
  EXPECT_EQ(cache.aux, nullptr);
  ConnectionCache none{};
  EXPECT_EQ(qtacain_InitializeAuxiliaryAddress(&none, "x", 0), QTAC_UNINIT);
}

// A plain TCP connection to a session address's port that sends only what
// the test gives it.
struct RawPeer {
  int fd = -1;
  explicit RawPeer(const std::string &address) {
    size_t at = address.find("PORT=");
    int port = at == std::string::npos ? 0 : std::atoi(address.c_str() + at + 5);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  }
  ~RawPeer() { close(fd); }
  void send_bytes(const std::vector<uint8_t> &b) { ASSERT_EQ(write(fd, b.data(), b.size()), ssize_t(b.size())); }
  // Still connected: the other side has neither closed nor reset it (what it sent is left unread).
  bool open() const {
    char b;
    ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
};

// One data packet's bytes.
std::vector<uint8_t> data_packet(const std::string &text, bool eom) {
  std::vector<uint8_t> out;
  nspk_encode_data(out, eom, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  return out;
}

// A cache that serves whole calls only, on the fake clock, and a client
// cache that calls it.
struct ServingCache : Cache {
  ConnectionCache client{};
  void SetUp() override {
    Cache::SetUp();
    fake_now = 1000;
    snltmhook(fake_clock);
    init(4, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 1);
    cache.whole_calls = 1;
    cache.max_pending = 200;
    cache.addr_wait_cs = 500;
    cache.io_wait_cs = 500;
  }
  void TearDown() override {
    if (client.slots) {
      EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&client));
    }
    Cache::TearDown();
  }
  // Polls until a connection is handed out or the attempts run out (each waits for news).
  NsConnection *serve(const char **peer, int attempts = 3000) {
    for (int i = 0; i < attempts; i++) {
      NsConnection *c = nullptr;
      size_t len;
      EXPECT_EQ(qtacpcon_PollConnection(&cache, peer, &len, &c), QTAC_OK);
      if (c) return c;
      qtacwai_WaitForCallers(&cache, -1, 1);
    }
    return nullptr;
  }
  int used_slots() const {
    int n = 0;
    for (uint32_t i = 0; i < cache.nslots; i++) n += cache.slots[i].last_use != 0;
    return n;
  }
  // Connects the client (a cache of n slots) n times to the listener, each
  // connection staying locked while the next is made, and polls until all n
  // have their slots. None is handed out meanwhile: no call waits on them.
  // (*out)[i] is the connection made i-th, which slot i holds: they are
  // answered in that order.
  void connect_clients(uint32_t n, std::vector<NsConnection *> *out) {
    ASSERT_EQ(qtacini_InitializeCache(nullptr, n, &client, "(CLIENT=many)", 0, 0), QTAC_OK);
    out->assign(n, nullptr);
    const std::string addr = listen_address();
    std::thread t([&] {
      for (NsConnection *&o : *out)
        EXPECT_EQ(QTAC_OK, qtacgcon_GetConnection(&client, "GNS", addr.c_str(), 0, &o));
    });
    for (int i = 0; i < 3000 && used_slots() < int(n); i++) {
      const char *peer;
      size_t len;
      NsConnection *c = nullptr;
      EXPECT_EQ(qtacpcon_PollConnection(&cache, &peer, &len, &c), QTAC_OK);
      EXPECT_EQ(c, nullptr);
      qtacwai_WaitForCallers(&cache, -1, 1);
    }
    t.join();
    ASSERT_EQ(used_slots(), int(n));
    for (NsConnection *o : *out) ASSERT_NE(o, nullptr);
  }
  // The message a handed-out connection carries ("" when none can be read).
  static std::string take_call(NsConnection *in) {
    char buf[16];
    size_t n = sizeof buf;
    uint8_t what = 0;
    return nsdo(in, NSDO_RECV, buf, &n, &what, 0, 0) == 0 ? std::string(buf, n) : "";
  }
  // Sends a whole call on a client's connection.
  static void call(NsConnection *o) {
    char text[] = "call";
    size_t n = 4;
    ASSERT_EQ(nsdo(o, NSDO_SEND, text, &n, nullptr, 0, 0), 0);
  }
};

TEST_F(ServingCache, SilentAndHalfSpokenCallersNeverHoldTheOthers) {
  const std::string addr = listen_address();
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (int i = 0; i < 50; i++) silent.push_back(std::make_unique<RawPeer>(addr));
  // Half a session header, half a CONNECT packet.
  std::vector<uint8_t> connect;
  nspk_encode_connect(connect, 8192, reinterpret_cast<const uint8_t *>("x"), 1);
  for (size_t cut : {size_t(4), connect.size() - 2}) {
    silent.push_back(std::make_unique<RawPeer>(addr));
    silent.back()->send_bytes(std::vector<uint8_t>(connect.begin(), connect.begin() + long(cut)));
  }

  // A caller behind all of them is answered and its call handed out.
  ASSERT_EQ(qtacini_InitializeCache(nullptr, 1, &client, "(CLIENT=late)", 0, 0), QTAC_OK);
  NsConnection *out = nullptr;
  std::thread t([&] {
    if (qtacgcon_GetConnection(&client, "GNS", addr.c_str(), 0, &out) != QTAC_OK) return;
    call(out);
  });
  const char *peer = nullptr;
  NsConnection *in = serve(&peer);
  t.join();
  ASSERT_NE(in, nullptr);
  EXPECT_STREQ(peer, "(CLIENT=late)");
  EXPECT_EQ(take_call(in), "call");
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, in));
  // Nobody waited on the silent ones: every one is still there, none dropped.
  EXPECT_EQ(cache.pending.size(), silent.size());
  for (auto &p : silent) EXPECT_TRUE(p->open());

  // Their time runs out: one poll drops them all, the served console stays.
  fake_now += cache.addr_wait_cs;
  const char *none = nullptr;
  size_t len;
  NsConnection *c = nullptr;
  EXPECT_EQ(qtacpcon_PollConnection(&cache, &none, &len, &c), QTAC_BADPEER);
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(cache.pending.empty());
  EXPECT_EQ(used_slots(), 1);
  for (auto &p : silent) {
    pollfd pf{p->fd, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 10000), 1);
    EXPECT_FALSE(p->open());
  }
}

// On tcp, where the kernel names no caller, silent callers beyond the
// hand-shake places drop one another, never a caller that answers: one that
// has sent its CONNECT keeps its place while ten times the places of silent
// callers come after it, and is served once it sends its address and call.
TEST_F(ServingCache, SilentCallersBeyondThePlacesNeverDropOneThatAnswers) {
  cache.max_pending = 8;
  const std::string addr = listen_address();
  RawPeer console(addr);
  std::vector<uint8_t> connect;
  nspk_encode_connect(connect, 8192, reinterpret_cast<const uint8_t *>("x"), 1);
  console.send_bytes(connect);
  auto answered = [&] {
    return std::count_if(cache.pending.begin(), cache.pending.end(),
                         [](const PendingCaller &p) { return p.stage == PENDING_ADDRESS; });
  };
  auto poll_once = [&] {
    const char *peer = nullptr;
    size_t len = 0;
    NsConnection *c = nullptr;
    EXPECT_EQ(qtacpcon_PollConnection(&cache, &peer, &len, &c), QTAC_OK);
    EXPECT_EQ(c, nullptr);
    qtacwai_WaitForCallers(&cache, -1, 1);
  };
  for (int i = 0; i < 3000 && answered() == 0; i++) poll_once();
  ASSERT_EQ(answered(), 1) << "the console's CONNECT was not answered";

  std::vector<std::unique_ptr<RawPeer>> silent;
  for (int i = 0; i < 80; i++) silent.push_back(std::make_unique<RawPeer>(addr));
  // Every silent caller taken off the listener: the ones beyond the places dropped.
  auto dropped = [&] {
    return std::count_if(silent.begin(), silent.end(), [](const auto &p) { return !p->open(); });
  };
  for (int i = 0; i < 3000 && dropped() < 80 - 7; i++) poll_once();
  EXPECT_EQ(dropped(), 80 - 7);
  EXPECT_EQ(cache.pending.size(), 8u);
  ASSERT_EQ(answered(), 1) << "a silent caller dropped the one that answers";

  console.send_bytes(data_packet("(PEER=console)", true));
  console.send_bytes(data_packet("call", true));
  const char *peer = nullptr;
  NsConnection *in = serve(&peer);
  ASSERT_NE(in, nullptr);
  EXPECT_STREQ(peer, "(PEER=console)");
  EXPECT_EQ(take_call(in), "call");
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, in));
}

TEST_F(ServingCache, ACallIsHandedOutWholeAndAStalledOneIsDropped) {
  // Answered, but nothing to serve yet: the polls hand nothing out.
  std::vector<NsConnection *> clients;
  ASSERT_NO_FATAL_FAILURE(connect_clients(1, &clients));
  NsConnection *out = clients[0];

  struct Step {
    const char *what;
    std::vector<uint8_t> bytes;
    bool handed_out;
  };
  const std::vector<uint8_t> last = data_packet("c", true);
  const Step steps[] = {
      {"first packet of two", data_packet("ab", false), false},
      {"a header alone", std::vector<uint8_t>(last.begin(), last.begin() + NSPK_HDRLEN), false},
      {"the rest of the last packet", std::vector<uint8_t>{'c'}, true},
  };
  for (const Step &s : steps) {
    ASSERT_EQ(write(out->fd, s.bytes.data(), s.bytes.size()), ssize_t(s.bytes.size())) << s.what;
    const char *peer;
    NsConnection *in = serve(&peer, s.handed_out ? 3000 : 20);
    EXPECT_EQ(in != nullptr, s.handed_out) << s.what;
    if (!in) continue;
    char buf[16];
    size_t n = sizeof buf;
    uint8_t what = 0;
    ASSERT_EQ(nsdo(in, NSDO_RECV, buf, &n, &what, 0, 0), 0);
    EXPECT_EQ(std::string(buf, n), "abc");
    EXPECT_EQ(what, NSWHAT_EOM);
    EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, in));
  }

  // Part of the next call, and then nothing: dropped once io_wait_cs has passed.
  std::vector<uint8_t> part = data_packet("half", false);
  ASSERT_EQ(write(out->fd, part.data(), part.size()), ssize_t(part.size()));
  const char *peer;
  EXPECT_EQ(serve(&peer, 20), nullptr);
  EXPECT_EQ(used_slots(), 1);
  fake_now += cache.io_wait_cs;
  EXPECT_EQ(serve(&peer, 1), nullptr);
  EXPECT_EQ(used_slots(), 0);
}

TEST_F(ServingCache, ConsolesThatCallAgainAtOnceAreServedInTurn) {
  // Two connections from the client.
  std::vector<NsConnection *> out;
  ASSERT_NO_FATAL_FAILURE(connect_clients(2, &out));
  auto take = [](NsConnection *in) {
    char buf[16];
    size_t n = sizeof buf;
    uint8_t what;
    ASSERT_EQ(nsdo(in, NSDO_RECV, buf, &n, &what, 0, 0), 0);
  };
  call(out[0]);
  call(out[1]);
  const char *peer;
  NsConnection *first = serve(&peer);
  ASSERT_NE(first, nullptr);
  take(first);
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, first));
  // The one just served calls again at once; the other still goes first.
  ASSERT_GE(slot_of(first), 0);
  call(out[slot_of(first)]);
  NsConnection *second = serve(&peer);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  take(second);
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, second));
  NsConnection *third = serve(&peer);
  EXPECT_EQ(third, first);
  if (third) {
    EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, third));
  }
}

// A new caller needs a slot while every slot is taken: those whose peers
// hung up make room, never the caller that waits longest for its turn with
// a whole call (its last use is the oldest, but it is alive).
TEST_F(ServingCache, ANewCallerTakesTheSlotOfAGonePeerNotOfAWaitingCall) {
  std::vector<NsConnection *> out;
  ASSERT_NO_FATAL_FAILURE(connect_clients(4, &out));
  call(out[0]);
  for (size_t i = 1; i < out.size(); i++)
    EXPECT_EQ(QTAC_OK, qtacicon_InvalidateConnection(&client, out[i]));

  ConnectionCache late{};
  ASSERT_EQ(qtacini_InitializeCache(nullptr, 1, &late, "(CLIENT=late)", 0, 0), QTAC_OK);
  std::atomic<bool> answered{false};
  std::thread t([&] {
    NsConnection *c = nullptr;
    EXPECT_EQ(QTAC_OK, qtacgcon_GetConnection(&late, "GNS", listen_address().c_str(), 0, &c));
    answered = true;
  });
  // The hand-shake is moved on by itself, as the serving loop does before its turn of calls.
  for (int i = 0; i < 3000 && !answered; i++) {
    static_cast<void>(qtacahs_AdvanceHandshakes(&cache));
    qtacwai_WaitForCallers(&cache, -1, 1);
  }
  t.join();
  ASSERT_TRUE(answered);

  const char *peer = nullptr;
  NsConnection *in = serve(&peer, 200);
  ASSERT_NE(in, nullptr) << "the waiting call lost its connection";
  EXPECT_STREQ(peer, "(CLIENT=many)");
  EXPECT_EQ(take_call(in), "call");
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, in));
  EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&late));
}

// A job process's call (a run's report) goes ahead of the consoles' turn,
// but only on every other poll: a job that calls again at once never holds
// the consoles back.
TEST_F(ServingCache, AJobsCallGoesFirstOnEveryOtherPoll) {
  std::vector<NsConnection *> out;
  ASSERT_NO_FATAL_FAILURE(connect_clients(3, &out));
  // The last one is a job process's.
  cache.slots[2].caller.kind = RPCC_JOB;
  auto served = [&] {
    const char *peer;
    NsConnection *in = serve(&peer);
    EXPECT_NE(in, nullptr);
    if (!in) return -1;
    char buf[16];
    size_t n = sizeof buf;
    uint8_t what;
    EXPECT_EQ(nsdo(in, NSDO_RECV, buf, &n, &what, 0, 0), 0);
    int slot = slot_of(in);
    EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, in));
    return slot;
  };
  for (NsConnection *o : out) call(o);
  EXPECT_EQ(2, served());  // the job first, though the consoles' turn comes before it
  call(out[2]);            // and it calls again at once
  EXPECT_EQ(0, served());
  EXPECT_EQ(2, served());
  call(out[2]);
  EXPECT_EQ(1, served());
  EXPECT_EQ(2, served());
}

// The numbers travel (traces, the console's messages): each result keeps
// its number, and every one has a text of its own.
// Hand-shakes on a thread of their own, on the real clock: callers that
// connect at once are all served by the cache's polls while silent and
// half-spoken peers wait beside them, those are dropped at their deadline
// by the thread alone, and closing the cache ends the thread with
// hand-shakes still under way.
TEST_F(Cache, HandshakesOnTheirOwnThreadServeEveryCallerAndDropTheSilent) {
  init(64, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 1);
  cache.whole_calls = 1;
  cache.addr_wait_cs = 300;
  ASSERT_EQ(qtacsht_StartHandshakes(&cache), QTAC_OK);
  EXPECT_EQ(qtacsht_StartHandshakes(&cache), QTAC_OK) << "running already";
  const std::string addr = listen_address();
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (int i = 0; i < 10; i++) silent.push_back(std::make_unique<RawPeer>(addr));
  std::vector<uint8_t> connect;
  nspk_encode_connect(connect, 8192, reinterpret_cast<const uint8_t *>("x"), 1);
  silent.push_back(std::make_unique<RawPeer>(addr));
  silent.back()->send_bytes(std::vector<uint8_t>(connect.begin(), connect.begin() + 5));

  constexpr int kCallers = 20;
  std::vector<std::thread> callers;
  std::atomic<int> connected{0};
  for (int i = 0; i < kCallers; i++)
    callers.emplace_back([&, i] {
      ConnectionCache client{};
      std::string me = "(CLIENT=" + std::to_string(i) + ")";
      ASSERT_EQ(qtacini_InitializeCache(nullptr, 1, &client, me.c_str(), 0, 0), QTAC_OK);
      NsConnection *out = nullptr;
      if (qtacgcon_GetConnection(&client, "GNS", addr.c_str(), 0, &out) == QTAC_OK) {
        connected++;
        char text[] = "call";
        size_t n = 4;
        EXPECT_EQ(nsdo(out, NSDO_SEND, text, &n, nullptr, 0, 0), 0);
        // Held until the cache has served it: the answer is its close.
        char b;
        n = 1;
        nsdo(out, NSDO_RECV, &b, &n, nullptr, 0, 0);
      }
      EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&client));
    });
  std::set<std::string> served;
  for (int i = 0; i < 3000 && int(served.size()) < kCallers; i++) {
    const char *peer = nullptr;
    size_t len = 0;
    NsConnection *in = nullptr;
    // The silent ones' drop, should their time run out meanwhile, is the poll's only failure.
    ConnCacheResult rc = qtacpcon_PollConnection(&cache, &peer, &len, &in);
    EXPECT_TRUE(rc == QTAC_OK || rc == QTAC_BADPEER) << rc;
    if (!in) {
      qtacwai_WaitForCallers(&cache, -1, 1);
      continue;
    }
    char buf[16];
    size_t n = sizeof buf;
    uint8_t what = 0;
    EXPECT_EQ(nsdo(in, NSDO_RECV, buf, &n, &what, 0, 0), 0);
    EXPECT_EQ(std::string(buf, n), "call");
    served.insert(peer);
    EXPECT_EQ(QTAC_OK, qtacicon_InvalidateConnection(&cache, in));
  }
  for (auto &t : callers) t.join();
  EXPECT_EQ(connected.load(), kCallers);
  EXPECT_EQ(int(served.size()), kCallers);
  EXPECT_TRUE(cache.pending.empty()) << "the polls moved no hand-shake";

  // The silent ones are dropped by the thread once their time is up, with no poll.
  for (auto &p : silent) {
    pollfd pf{p->fd, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 10000), 1);
    EXPECT_FALSE(p->open());
  }
  // Their drop is news for a poll (it may come a moment after their close);
  // once a poll has taken it, an idle cache's wait sleeps its whole time.
  bool slept = false;
  for (int i = 0; i < 50 && !slept; i++) {
    const char *peer = nullptr;
    size_t len = 0;
    NsConnection *in = nullptr;
    ConnCacheResult rc = qtacpcon_PollConnection(&cache, &peer, &len, &in);
    EXPECT_TRUE(rc == QTAC_OK || rc == QTAC_BADPEER) << rc;
    EXPECT_EQ(in, nullptr);
    slept = qtacwai_WaitForCallers(&cache, -1, 20) == 0;
  }
  EXPECT_TRUE(slept);
  // Closed with a hand-shake under way and a caller done but not yet in a slot.
  RawPeer half(addr);
  half.send_bytes(std::vector<uint8_t>(connect.begin(), connect.begin() + 5));
  std::thread last([&] {
    ConnectionCache client{};
    ASSERT_EQ(qtacini_InitializeCache(nullptr, 1, &client, "(CLIENT=last)", 0, 0), QTAC_OK);
    NsConnection *out = nullptr;
    EXPECT_EQ(qtacgcon_GetConnection(&client, "GNS", addr.c_str(), 0, &out), QTAC_OK);
    EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&client));
  });
  last.join();
  EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&cache));
  EXPECT_EQ(cache.handshakes, nullptr);
  pollfd pf{half.fd, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 10000), 1);
  EXPECT_FALSE(half.open());
}

// A local address another socket holds is told apart from one that cannot
// be listened on at all: the one may be free later, the other never.
TEST(ConnCacheResults, AHeldAddressIsToldApartFromABadOne) {
  ConnectionCache first{}, second{}, bad{};
  ASSERT_EQ(qtacini_InitializeCache(nullptr, 1, &first,
                                    "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 0, 1),
            QTAC_OK);
  char held[256];
  size_t n = 0;
  ASSERT_EQ(nsgetaddr(first.listen, held, sizeof held, &n), 0);
  EXPECT_EQ(qtacini_InitializeCache(nullptr, 1, &second, held, n, 1), QTAC_INUSE);
  EXPECT_EQ(qtacini_InitializeCache(nullptr, 1, &bad,
                                    "(ADDRESS=(PROTOCOL=tcp)(HOST=192.0.2.1)(PORT=1))", 0, 1),
            QTAC_LISTEN);
  // An address of a protocol this host does not have is none that is in use.
  for (const char *other :
       {"(ADDRESS=(PROTOCOL=beq)(PROGRAM=/bin/true))", "(ADDRESS=(PROTOCOL=spx)(SERVICE=zns))",
        "(ADDRESS=(PROTOCOL=nmp)(SERVER=h)(PIPE=zp))"})
    EXPECT_EQ(qtacini_InitializeCache(nullptr, 1, &bad, other, 0, 1), QTAC_NOPROTO) << other;
  EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&first));
  EXPECT_EQ(qtacini_InitializeCache(nullptr, 1, &second, held, n, 1), QTAC_OK);
  EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&second));
}

TEST(ConnCacheResults, NumbersAreFixedAndEveryResultHasItsOwnText) {
  const struct {
    ConnCacheResult result;
    int number;
  } fixed[] = {{QTAC_OK, 0},        {QTAC_NOMEM, 1},    {QTAC_UNINIT, 4},   {QTAC_FULL, 9},
               {QTAC_TOOLONG, 10},  {QTAC_RESOLVE, 11}, {QTAC_CONNECT, 12}, {QTAC_LISTEN, 13},
               {QTAC_BADPEER, 16},  {QTAC_NOHOST, 20},  {QTAC_DENIED, 21},  {QTAC_TIMEOUT, 22},
               {QTAC_UNPROVED, 23}, {QTAC_NOPROTO, 24}, {QTAC_INUSE, 25},   {QTAC_NOACCESS, 26}};
  for (const auto &f : fixed) EXPECT_EQ(int(f.result), f.number);
  std::vector<std::string> seen;
#define QTAC_RESULT_SEEN(name, number, text) seen.push_back(qtacrtx_ResultText(number));
  QTAC_RESULT_LIST(QTAC_RESULT_SEEN)
#undef QTAC_RESULT_SEEN
  for (size_t i = 0; i < seen.size(); i++) {
    EXPECT_FALSE(seen[i].empty());
    for (size_t k = 0; k < i; k++) EXPECT_NE(seen[i], seen[k]);
  }
  EXPECT_STREQ(qtacrtx_ResultText(19), "unknown connection cache result");
  EXPECT_STREQ(qtacrtx_ResultText(27), "unknown connection cache result");
}

}  // namespace
