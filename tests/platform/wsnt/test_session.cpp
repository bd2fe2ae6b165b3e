// Sessions over real loopback sockets: TCP (IPv4 and IPv6) and ipc. The
// called side runs on a thread of the test; strangers that break the format
// are plain sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <netinet/tcp.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nsaddr.h"
#include "nspacket.h"
#include "nstransport.h"
#include "test_env.h"
#include "wsnt.h"

namespace {

struct Gbl {
  NsGlobal* g = nullptr;
  zt::TempDir dir;
  Gbl() {
    nsgblini(nullptr, &g);
    g->ipcdir = dir / "ipc";
    g->conntmo = 500;
    g->rcvtmo = 500;
    g->anstmo = 500;
  }
  ~Gbl() { nsgbltrm(g); }
};

NsDesc in(const std::string& s) { return NsDesc{uint32_t(s.size()), uint32_t(s.size()), const_cast<char*>(s.data())}; }

struct OutBuf {
  char b[8192];
  NsDesc d{0, sizeof b, b};
  std::string str() const { return std::string(b, std::min<size_t>(d.len, sizeof b)); }
};

std::string listen_addr(NsConnection* l) {
  char buf[256];
  size_t n;
  EXPECT_EQ(nsgetaddr(l, buf, sizeof buf, &n), 0);
  return std::string(buf, n);
}

// Serve one caller on a thread: answer, hand the connect data to fn, which
// accepts or refuses and may talk; the future gives fn's result.
std::future<std::string> serve_one(NsConnection* l, std::function<std::string(NsConnection*, const std::string&)> fn) {
  return std::async(std::launch::async, [l, fn] {
    NsConnection c{};
    OutBuf cd;
    if (nsanswer(l, &c, &cd.d, nullptr) != 0) return std::string("answer failed ") + std::to_string(c.nsres.nsresn);
    std::string r = fn(&c, cd.str());
    nsdisc(&c, NSDISC_NORMAL);
    return r;
  });
}

std::string recv_message(NsConnection* c) {
  std::string out;
  for (;;) {
    char buf[100];
    size_t n = sizeof buf;
    uint8_t what = 0;
    if (nsdo(c, NSDO_RECV, buf, &n, &what, 0, 0) != 0) return "error " + std::to_string(c->nsres.nsresn);
    out.append(buf, n);
    if (what == NSWHAT_EOM) return out;
  }
}

class SessionOver : public ::testing::TestWithParam<std::string> {};

// Listens on addr; false only when addr is the IPv6 loopback and this machine has none.
bool listens_or_no_ipv6(Gbl& gb, NsConnection* l, const std::string& addr) {
  return nslisten(gb.g, l, addr.c_str(), 0) == 0 || addr.find("::1") == std::string::npos;
}

TEST_P(SessionOver, CallAcceptAndExchangeMessages) {
  Gbl gb;
  NsConnection l{};
  if (!listens_or_no_ipv6(gb, &l, GetParam())) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ASSERT_EQ(l.state, NSS_LISTENING) << nserrtxt(l.nsres.nsresn);
  std::string addr = listen_addr(&l);
  std::string big(20000, 'x');
  for (size_t i = 0; i < big.size(); i++) big[i] = char('a' + i % 26);
  auto server = serve_one(&l, [&](NsConnection* c, const std::string& cdata) {
    std::string acc = "(ACCEPTED=yes)";
    NsDesc a = in(acc);
    if (nsaccept(c, &a) != 0) return std::string("accept failed");
    std::string m1 = recv_message(c);
    std::string m2 = recv_message(c);
    size_t n = m2.size();
    nsdo(c, NSDO_SEND, m2.data(), &n, nullptr, 0, 0);
    return cdata + "|" + m1 + "|" + std::to_string(m2.size());
  });
  NsConnection c{};
  NsDesc ad = in(addr);
  std::string cd = "(CONNECT_DATA=(SERVICE=test))";
  NsDesc cdd = in(cd);
  OutBuf ret;
  NsCallOptions opts{};
  NsResultRecord res{};
  ASSERT_EQ(nscall(gb.g, &c, &ad, &cdd, &ret.d, &opts, &res), 0) << nserrtxt(res.nsresn);
  EXPECT_EQ(ret.str(), "(ACCEPTED=yes)");
  EXPECT_EQ(opts.sdu, 8192u);
  // A message queued by nsdsend in pieces and pushed without data, then a
  // large message that spans several packets.
  EXPECT_EQ(nsdsend(&c, "hel", 3), 3);
  EXPECT_EQ(nsdsend(&c, "lo", 2), 2);
  ASSERT_EQ(nsdo(&c, NSDO_SEND, nullptr, nullptr, nullptr, 2, 3), 0);
  size_t n = big.size();
  ASSERT_EQ(nsdo(&c, NSDO_SEND, big.data(), &n, nullptr, 0, 0), 0);
  EXPECT_EQ(n, big.size());
  EXPECT_EQ(recv_message(&c), big);
  EXPECT_EQ(server.get(), cd + "|hello|20000");
  nsdisc(&c, NSDISC_NORMAL);
  nsdisc(&l, NSDISC_NORMAL);
}

// The called side serving by readiness: messages a caller sent in one write
// (its address and its proof) come off the socket together and are then
// delivered one at a time, a message in parts is not ready before its end,
// and the caller's close is seen once everything before it was taken. An
// accepted TCP session sends its small answers at once (TCP_NODELAY).
TEST_P(SessionOver, MessagesArrivingTogetherAreDeliveredOneByOne) {
  Gbl gb;
  NsConnection l{};
  if (!listens_or_no_ipv6(gb, &l, GetParam())) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ASSERT_EQ(l.state, NSS_LISTENING) << nserrtxt(l.nsres.nsresn);
  std::promise<void> half_sent, half_seen, rest_sent;
  // nsmsgready once it says want, or fails, or the bytes it has are not
  // all there ever were (want 0: until part of a message has arrived); within 5 s.
  auto until_ready = [](NsConnection* c, int want) {
    int r = nsmsgready(c);
    for (int i = 0; i < 500 && r >= 0 && (want == 0 ? nspending(c) == 0 : r != want); i++) {
      nsevwait(c, 1);
      r = nsmsgready(c);
    }
    return r;
  };
  auto server = serve_one(&l, [&](NsConnection* c, const std::string&) {
    if (nsaccept(c, nullptr) != 0) return std::string("accept failed");
    std::string out;
    if (c->family == NSTR_TCP) {
      int on = 0;
      socklen_t len = sizeof on;
      getsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &on, &len);
      out += on ? "nodelay|" : "delayed|";
    }
    nscontrol(c, NSCSET, NSCNBLOCK, 0);
    out += std::to_string(until_ready(c, 1));
    // Both messages were taken in: the second is there before the first is read.
    out += nspending(c) > std::string("(ADDRESS=me)").size() + 8 ? "|both" : "|one";
    // One step a statement: the operands of a + are taken in no fixed order.
    out += "|" + recv_message(c);
    out += "|" + std::to_string(nsmsgready(c));
    out += "|" + recv_message(c);
    half_sent.get_future().wait();
    out += "|" + std::to_string(until_ready(c, 0));
    half_seen.set_value();
    rest_sent.get_future().wait();
    out += "|" + std::to_string(until_ready(c, 1));
    out += "|" + recv_message(c);
    out += "|" + std::to_string(until_ready(c, -1));
    out += c->nsres.nsresn == NSE_EOF ? " eof" : " other";
    return out;
  });
  NsConnection c{};
  std::string addr = listen_addr(&l);
  NsDesc ad = in(addr);
  ASSERT_EQ(nscall(gb.g, &c, &ad, nullptr, nullptr, nullptr, nullptr), 0);
  const std::string first = "(ADDRESS=me)", second = "ZULAUTH1 NONE";
  NsDesc both[] = {in(first), in(second)};
  ASSERT_EQ(nssendmsgs(&c, both, 2), 0);
  std::vector<uint8_t> third;
  nspk_encode_data(third, true, reinterpret_cast<const uint8_t*>("third"), 5);
  ASSERT_EQ(send(c.fd, third.data(), 10, MSG_NOSIGNAL), 10);
  half_sent.set_value();
  half_seen.get_future().wait();
  ASSERT_EQ(send(c.fd, third.data() + 10, third.size() - 10, MSG_NOSIGNAL),
            ssize_t(third.size() - 10));
  rest_sent.set_value();
  nsdisc(&c, NSDISC_NORMAL);
  std::string nodelay = GetParam().find("ipc") == std::string::npos ? "nodelay|" : "";
  EXPECT_EQ(server.get(), nodelay + "1|both|(ADDRESS=me)|1|ZULAUTH1 NONE|0|1|third|-1 eof");
  nsdisc(&l, NSDISC_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Transports, SessionOver,
                         ::testing::Values("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))",
                                           "(address=(protocol=TCP)(host=::1)(port=0))",
                                           "(DESCRIPTION=(ADDRESS=(PROTOCOL=ipc)(KEY=sess1)))"),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           return std::string(i.index == 0 ? "Tcp4" : i.index == 1 ? "Tcp6" : "Ipc");
                         });

// A caller facing an ipc listener whose backlog a flood of silent
// connections keeps full waits for room until its deadline rather than
// failing at once: a backlog that stays full is "no listener" at the
// deadline, and the caller connects once the listener takes one caller.
TEST(Session, AnIpcCallerWaitsForRoomInAFullBacklog) {
  Gbl gb;
  NsConnection l{};
  const std::string addr = "(ADDRESS=(PROTOCOL=ipc)(KEY=flooded))";
  ASSERT_EQ(nslisten(gb.g, &l, addr.c_str(), 0), 0);
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", (gb.g->ipcdir + "/flooded").c_str());
  std::vector<int> flood;
  for (;;) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&sun), sizeof sun) != 0) {
      EXPECT_EQ(EAGAIN, errno);
      close(s);
      break;
    }
    flood.push_back(s);
    ASSERT_LT(flood.size(), 100000u);
  }
  NsAddress a;
  ASSERT_EQ(0, nsaddr_parse(addr.data(), addr.size(), false, &a));
  int fd = -1;
  uint32_t sys = 0;
  std::string why;
  EXPECT_EQ(int(NSE_NOLISTENER), nstr_connect(gb.g, a, nstr_deadline(30), &fd, &sys, &why));
  EXPECT_EQ(uint32_t(EAGAIN), sys);
  // The listener takes one caller while the caller waits (its deadline is
  // far: the taker's pause only makes the wait likely).
  std::thread taker([&] {
    usleep(200000);
    int c = accept(l.fd, nullptr, nullptr);
    if (c >= 0) close(c);
  });
  EXPECT_EQ(0, nstr_connect(gb.g, a, nstr_deadline(6000), &fd, &sys, &why));
  taker.join();
  if (fd >= 0) {
    EXPECT_EQ(O_NONBLOCK, fcntl(fd, F_GETFL) & O_NONBLOCK) << "the socket is left blocking";
    close(fd);
  }
  for (int s : flood) close(s);
  nsdisc(&l, NSDISC_ABORT);
}

TEST(Session, RefusalCarriesItsDataAndReason) {
  Gbl gb;
  NsConnection l{};
  ASSERT_EQ(nslisten(gb.g, &l, "(ADDRESS=(PROTOCOL=ipc)(KEY=refuser))", 0), 0);
  std::string rdata = "(DESCRIPTION=(GWAY=(ERROR=NOROUTE)(CMANAGER_NAME=cm1)))";
  auto server = serve_one(&l, [&](NsConnection* c, const std::string&) {
    NsDesc r = in(rdata);
    return std::to_string(nsrefuse(c, &r, NSREF_APPLICATION));
  });
  NsConnection c{};
  std::string addr = "(ADDRESS=(PROTOCOL=ipc)(KEY=refuser))";
  NsDesc ad = in(addr);
  OutBuf ret;
  NsResultRecord res{};
  EXPECT_EQ(nscall(gb.g, &c, &ad, nullptr, &ret.d, nullptr, &res), -1);
  EXPECT_EQ(res.nsresn, uint32_t(NSE_REFUSED));
  EXPECT_EQ(res.nsrsec, uint32_t(NSREF_APPLICATION));
  EXPECT_EQ(c.nsres.nsresn, uint32_t(NSE_REFUSED));
  EXPECT_EQ(ret.str(), rdata);
  EXPECT_EQ(server.get(), "0");
  // A returned-data buffer that is too short gets what fits and the whole length.
  auto server2 = serve_one(&l, [&](NsConnection* c, const std::string&) {
    NsDesc r = in(rdata);
    return std::to_string(nsrefuse(c, &r, NSREF_BUSY));
  });
  char small[10];
  NsDesc sd{0, sizeof small, small};
  EXPECT_EQ(nscall(gb.g, &c, &ad, nullptr, &sd, nullptr, &res), -1);
  EXPECT_EQ(sd.len, rdata.size());
  EXPECT_EQ(std::string(small, 10), rdata.substr(0, 10));
  server2.get();
  nsdisc(&l, NSDISC_ABORT);
}

TEST(Session, BadAddressesGiveClearCodes) {
  Gbl gb;
  // A port with nobody listening: bind one, note it, close it.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  socklen_t sl = sizeof sin;
  getsockname(s, reinterpret_cast<sockaddr*>(&sin), &sl);
  close(s);
  std::string closed = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(ntohs(sin.sin_port)) + "))";
  struct Case {
    std::string addr;
    uint32_t code;
  } cases[] = {
      {"(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1)", NSE_SYNTAX},
      {"not an address", NSE_SYNTAX},
      {"(DESCRIPTION=(CONNECT_DATA=(SID=x)))", NSE_BADADDR},
      {"(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1))))", NSE_BADADDR},
      {"(ADDRESS=(HOST=127.0.0.1)(PORT=1))", NSE_BADADDR},
      {"(ADDRESS=(PROTOCOL=beq)(PROGRAM=/bin/sh)(ARGV0=sh))", NSE_NOPROTO},
      {"(ADDRESS=(PROTOCOL=spx)(SERVICE=zns))", NSE_NOPROTO},
      {"(ADDRESS=(PROTOCOL=nmp)(SERVER=h)(PIPE=znames))", NSE_NOPROTO},
      {"(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1))", NSE_BADADDR},
      {"(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=http))", NSE_BADADDR},
      {"(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=70000))", NSE_BADADDR},
      {"(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", NSE_BADADDR},
      {"(ADDRESS=(PROTOCOL=tcp)(HOST=(X=1))(PORT=1))", NSE_BADADDR},
      {"(ADDRESS=(PROTOCOL=ipc)(KEY=../../etc/sock))", NSE_BADADDR},
      {"(ADDRESS=(PROTOCOL=ipc)(KEY=/tmp/sock))", NSE_BADADDR},
      {"(ADDRESS=(PROTOCOL=ipc)(KEY=.hidden))", NSE_BADADDR},
      {"(ADDRESS=(PROTOCOL=ipc))", NSE_BADADDR},
      {"(ADDRESS=(PROTOCOL=ipc)(KEY=nobody_here))", NSE_NOLISTENER},
      {closed, NSE_NOLISTENER},
      {"(ADDRESS=(PROTOCOL=tcp)(HOST=no-such-host.invalid)(PORT=1))", NSE_UNREACHABLE},
  };
  for (const auto& c : cases) {
    NsConnection cx{};
    NsDesc ad = in(c.addr);
    NsResultRecord res{};
    EXPECT_EQ(nscall(gb.g, &cx, &ad, nullptr, nullptr, nullptr, &res), -1) << c.addr;
    EXPECT_EQ(res.nsresn, c.code) << c.addr << ": " << nserrtxt(res.nsresn);
    EXPECT_EQ(cx.fd, -1) << c.addr;
  }
}

// A plain socket that accepts connections and does whatever the test says.
struct Stranger {
  int lfd = -1;
  uint16_t port = 0;
  Stranger() {
    lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    listen(lfd, 8);
    socklen_t sl = sizeof sin;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&sin), &sl);
    port = ntohs(sin.sin_port);
  }
  ~Stranger() { close(lfd); }
  std::string addr() const { return "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))"; }
};

int raw_connect(const std::string& ip, uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &sin.sin_addr);
  connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  return s;
}

TEST(Session, SilentOrBrokenCalledSidesEndTheCallWithinItsTimeOut) {
  Gbl gb;
  gb.g->conntmo = 20;
  Stranger st;
  struct Case {
    const char* what;
    std::vector<uint8_t> reply; // bytes sent after reading the CONNECT; empty: silence
    bool close_after;
    uint32_t code, sec;
  } cases[] = {
      {"silence", {}, false, NSE_TIMEOUT, 0},
      {"closes at once", {}, true, NSE_ADAPTER, NSE_EOF},
      {"not our format", {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '2'}, false, NSE_ADAPTER, NSE_BADPACKET},
      {"announces a huge accept", {0xff, 0xff, 0xff, 0x7f, NSPK_ACCEPT, 0, 0x5A, 0x53}, false, NSE_ADAPTER, NSE_BADPACKET},
  };
  for (const auto& c : cases) {
    std::thread peer([&] {
      int fd = accept(st.lfd, nullptr, nullptr);
      char buf[512];
      ssize_t got = recv(fd, buf, sizeof buf, 0);
      (void)got;
      if (!c.reply.empty()) send(fd, c.reply.data(), c.reply.size(), MSG_NOSIGNAL);
      if (!c.close_after) {
        char b;
        (void)recv(fd, &b, 1, 0); // until the caller gives up
      }
      close(fd);
    });
    NsConnection cx{};
    std::string a = st.addr();
    NsDesc ad = in(a);
    NsResultRecord res{};
    EXPECT_EQ(nscall(gb.g, &cx, &ad, nullptr, nullptr, nullptr, &res), -1) << c.what;
    EXPECT_EQ(res.nsresn, c.code) << c.what;
    EXPECT_EQ(res.nsrsec, c.sec) << c.what;
    peer.join();
  }
}

TEST(Session, AnswerSurvivesCallersThatBreakTheFormat) {
  Gbl gb;
  gb.g->anstmo = 20;
  NsConnection l{};
  ASSERT_EQ(nslisten(gb.g, &l, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 0), 0);
  std::string addr = listen_addr(&l);
  uint16_t port = uint16_t(std::stoi(addr.substr(addr.find("PORT=") + 5)));
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t code;
  } cases[] = {
      {"silent caller", "", NSE_TIMEOUT},
      {"garbage", "GET / HTTP/1.0\r\n\r\n", NSE_BADPACKET},
      {"data before connect", std::string("\x0c\0\0\0\x04\x01ZSabcd", 12), NSE_BADPACKET},
      {"connect data above the limit", std::string("\0\0\1\0\x01\0ZS", 8), NSE_BADPACKET},
  };
  for (const auto& c : cases) {
    int fd = raw_connect("127.0.0.1", port);
    if (!c.bytes.empty()) send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    NsConnection cx{};
    EXPECT_EQ(nsanswer(&l, &cx, nullptr, nullptr), -1) << c.what;
    EXPECT_EQ(cx.nsres.nsresn, c.code) << c.what;
    EXPECT_EQ(cx.fd, -1) << c.what;
    close(fd);
  }
  // The listener still serves a proper caller, and a non-blocking listener
  // with nobody waiting says would-block.
  auto server = serve_one(&l, [](NsConnection* c, const std::string&) { return std::to_string(nsaccept(c, nullptr)); });
  NsConnection c{};
  NsDesc ad = in(addr);
  EXPECT_EQ(nscall(gb.g, &c, &ad, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(server.get(), "0");
  nsdisc(&c, NSDISC_ABORT);
  ASSERT_EQ(nscontrol(&l, NSCSET, NSCNBLOCK, 0), 0);
  NsConnection cx{};
  EXPECT_EQ(nsanswer(&l, &cx, nullptr, nullptr), -1);
  EXPECT_EQ(l.nsres.nsresn, uint32_t(NSE_WOULDBLOCK));
  nsdisc(&l, NSDISC_ABORT);
}

// A connected pair over ipc for receive-side cases.
struct Pair {
  Gbl gb;
  NsConnection l{}, a{}, b{};
  explicit Pair(const char* key = "pair") {
    std::string addr = std::string("(ADDRESS=(PROTOCOL=ipc)(KEY=") + key + "))";
    EXPECT_EQ(nslisten(gb.g, &l, addr.c_str(), 0), 0);
    auto fut = std::async(std::launch::async, [&] {
      nsanswer(&l, &b, nullptr, nullptr);
      return nsaccept(&b, nullptr);
    });
    NsDesc ad = in(addr);
    EXPECT_EQ(nscall(gb.g, &a, &ad, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fut.get(), 0);
  }
  ~Pair() {
    nsdisc(&a, NSDISC_ABORT);
    nsdisc(&b, NSDISC_ABORT);
    nsdisc(&l, NSDISC_ABORT);
  }
};

TEST(Session, NonBlockingPeekAndGiveBack) {
  Pair p;
  ASSERT_EQ(nscontrol(&p.b, NSCSET, NSCNBLOCK, 0), 0);
  char c;
  size_t n = 1;
  uint8_t what = 9;
  EXPECT_EQ(nsdo(&p.b, NSDO_RECV, &c, &n, &what, 0, 0), -1);
  EXPECT_EQ(p.b.nsres.nsresn, uint32_t(NSE_WOULDBLOCK));
  std::string msg = "(ADDRESS=(PROTOCOL=ipc)(KEY=me))";
  n = msg.size();
  ASSERT_EQ(nsdo(&p.a, NSDO_SEND, msg.data(), &n, nullptr, 0, 0), 0);
  ASSERT_EQ(nsevwait(&p.b, 500), 1);
  // Peek one byte, give it back: the whole message is still there, complete.
  n = 1;
  ASSERT_EQ(nsdo(&p.b, NSDO_RECV, &c, &n, &what, 0, 0), 0);
  EXPECT_EQ(c, '(');
  ASSERT_EQ(nsdo(&p.b, NSDO_UNRECV, &c, &n, nullptr, 0, 0), 0);
  ASSERT_EQ(nscontrol(&p.b, NSCCLR, NSCNBLOCK, 0), 0);
  char buf[4096];
  n = sizeof buf;
  ASSERT_EQ(nsdo(&p.b, NSDO_RECV, buf, &n, &what, 0, 0), 0);
  EXPECT_EQ(std::string(buf, n), msg);
  EXPECT_EQ(what, NSWHAT_EOM);
}

// A caller's introduction held back by nshold goes out in front of its next
// send, in the same write, and the peer's answer to it is handed to the check
// before a receive delivers anything: an answer the check refuses breaks the
// session and nothing after it is delivered. A receive with nothing sent
// sends the held messages alone.
TEST(Session, HeldMessagesGoWithTheNextSendAndTheirAnswerIsCheckedFirst) {
  const struct {
    const char* what;
    bool call;          /* the caller sends a message before it receives */
    const char* answer; /* the peer's answer to the introduction */
    const char* got;    /* what the caller's first receive gives */
  } cases[] = {
      {"admitted: the answer is taken, the reply delivered", true, "OK", "reply"},
      {"refused: the session breaks, the reply is never delivered", false, "NO", "error 12564"},
      {"admitted, nothing sent before the receive", false, "OK", "reply"},
      {"refused with a call sent", true, "NO", "error 12564"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p;
    const std::string address = "(ADDRESS=me)", proof = "PROOF 1", call = "call";
    std::string checked;
    NsDesc intro[] = {in(address), in(proof)};
    ASSERT_EQ(nshold(&p.a, intro, 2,
                     [&](const uint8_t* d, size_t n) {
                       checked.assign(reinterpret_cast<const char*>(d), n);
                       return checked == "OK" ? 0 : 21;
                     }),
              0);
    EXPECT_EQ(nsevwait(&p.b, 0), 0) << "nothing goes out while it is held";
    size_t n = call.size();
    if (c.call) {
      ASSERT_EQ(nsdo(&p.a, NSDO_SEND, const_cast<char*>(call.data()), &n, nullptr, 0, 0), 0);
    }
    // The peer answers before it reads: its answer and a reply wait in the caller's socket.
    for (std::string m : {std::string(c.answer), std::string("reply")}) {
      n = m.size();
      ASSERT_EQ(nsdo(&p.b, NSDO_SEND, m.data(), &n, nullptr, 0, 0), 0);
    }
    EXPECT_EQ(recv_message(&p.a), c.got);
    EXPECT_EQ(checked, c.answer);
    if (std::string(c.answer) == "NO") {
      EXPECT_EQ(p.a.nsres.nsrsec, 21u) << "the check's value in word 4";
      EXPECT_EQ(p.a.state, NSS_BROKEN);
    }
    // The peer took what was held and the call in one read, in their order.
    ASSERT_EQ(nscontrol(&p.b, NSCSET, NSCNBLOCK, 0), 0);
    ASSERT_EQ(nsmsgready(&p.b), 1);
    size_t together = 2 * NSPK_HDRLEN + address.size() + proof.size();
    if (c.call) together += NSPK_HDRLEN + call.size();
    EXPECT_EQ(nspending(&p.b), together);
    ASSERT_EQ(nscontrol(&p.b, NSCCLR, NSCNBLOCK, 0), 0);
    EXPECT_EQ(recv_message(&p.b), address);
    EXPECT_EQ(recv_message(&p.b), proof);
    if (c.call) {
      EXPECT_EQ(recv_message(&p.b), call);
    }
  }
}

// nssettle takes the answer still owed after a call that failed before it
// read anything (the peer refused and closed), and owes none for held
// messages that never went out.
TEST(Session, SettleTakesAnOwedAnswerOnlyWhenTheHeldMessagesWentOut) {
  for (bool sent : {true, false}) {
    SCOPED_TRACE(sent ? "sent with a call" : "never sent");
    Pair p;
    int checks = 0;
    const std::string proof = "PROOF 2";
    NsDesc intro[] = {in(proof)};
    ASSERT_EQ(nshold(&p.a, intro, 1, [&](const uint8_t*, size_t) { return ++checks, 21; }), 0);
    if (sent) {
      size_t n = 4;
      ASSERT_EQ(nsdo(&p.a, NSDO_SEND, const_cast<char*>("call"), &n, nullptr, 0, 0), 0);
      n = 2;
      ASSERT_EQ(nsdo(&p.b, NSDO_SEND, const_cast<char*>("NO"), &n, nullptr, 0, 0), 0);
      nsdisc(&p.b, NSDISC_NORMAL);
      p.a.state = NSS_BROKEN; /* as a send that met the close leaves it */
      EXPECT_EQ(nssettle(&p.a), -1);
      EXPECT_EQ(p.a.nsres.nsresn, uint32_t(NSE_REFUSED));
    } else {
      EXPECT_EQ(nssettle(&p.a), 0);
      nsdisc(&p.a, NSDISC_NORMAL);
      char buf[8];
      size_t n = sizeof buf;
      EXPECT_EQ(nsdo(&p.b, NSDO_RECV, buf, &n, nullptr, 0, 0), -1);
      EXPECT_EQ(p.b.nsres.nsresn, uint32_t(NSE_EOF)) << "nothing was sent";
    }
    EXPECT_EQ(checks, sent ? 1 : 0);
    EXPECT_EQ(nssettle(&p.a), 0) << "an answer is taken once";
  }
}

TEST(Session, ReceiveEndsOnTimeOutAndOnThePeersClose) {
  Pair p;
  ASSERT_EQ(nscontrol(&p.b, NSCSET, NSCRCVTMO, 5), 0);
  char buf[16];
  size_t n = sizeof buf;
  EXPECT_EQ(nsdo(&p.b, NSDO_RECV, buf, &n, nullptr, 0, 0), -1);
  EXPECT_EQ(p.b.nsres.nsresn, uint32_t(NSE_TIMEOUT));
  // Data sent before the close is still delivered, then the close is seen.
  Pair q("pair2");
  n = 3;
  ASSERT_EQ(nsdo(&q.a, NSDO_SEND, const_cast<char*>("abc"), &n, nullptr, 0, 0), 0);
  nsdisc(&q.a, NSDISC_NORMAL);
  EXPECT_EQ(nsdrecv(&q.b, buf, 3), 3);
  n = sizeof buf;
  EXPECT_EQ(nsdo(&q.b, NSDO_RECV, buf, &n, nullptr, 0, 0), -1);
  EXPECT_EQ(q.b.nsres.nsresn, uint32_t(NSE_EOF));
  EXPECT_EQ(q.b.state, NSS_BROKEN);
  n = 1;
  EXPECT_EQ(nsdo(&q.b, NSDO_SEND, buf, &n, nullptr, 0, 0), -1);
  EXPECT_EQ(q.b.nsres.nsresn, uint32_t(NSE_NOTCONNECTED));
}

TEST(Session, OversizedDataPacketBreaksTheSessionWithoutAllocating) {
  Pair p;
  // Write a header announcing a 1 GiB data packet straight onto the socket.
  uint8_t hdr[8] = {0x00, 0x00, 0x00, 0x40, NSPK_DATA, NSPKF_EOM, 0x5A, 0x53};
  ASSERT_EQ(send(p.a.fd, hdr, sizeof hdr, MSG_NOSIGNAL), 8);
  char buf[16];
  size_t n = sizeof buf;
  EXPECT_EQ(nsdo(&p.b, NSDO_RECV, buf, &n, nullptr, 0, 0), -1);
  EXPECT_EQ(p.b.nsres.nsresn, uint32_t(NSE_BADPACKET));
}

TEST(Session, IpcListenersGuardTheirDirectoryAndSocketFiles) {
  Gbl gb;
  const char* addr = "(ADDRESS=(PROTOCOL=ipc)(KEY=guarded))";
  NsConnection l{}, l2{};
  ASSERT_EQ(nslisten(gb.g, &l, addr, 0), 0);
  EXPECT_EQ(nslisten(gb.g, &l2, addr, 0), -1);
  EXPECT_EQ(l2.nsres.nsresn, uint32_t(NSE_INUSE));
  // A socket file left by a listener that died is taken over.
  std::string path = gb.g->ipcdir + "/guarded";
  int fd = l.fd;
  l.ipcpath.clear(); // forget the file, as a killed process would
  nsdisc(&l, NSDISC_ABORT);
  (void)fd;
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  ASSERT_EQ(nslisten(gb.g, &l2, addr, 0), 0);
  nsdisc(&l2, NSDISC_ABORT);
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "the listener removes its socket file";
  // A plain file is never removed, and a directory others may write to is refused.
  zt::write_file(path, "data");
  EXPECT_EQ(nslisten(gb.g, &l2, addr, 0), -1);
  EXPECT_EQ(l2.nsres.nsresn, uint32_t(NSE_INUSE));
  chmod(gb.g->ipcdir.c_str(), 0777);
  EXPECT_EQ(nslisten(gb.g, &l2, "(ADDRESS=(PROTOCOL=ipc)(KEY=other))", 0), -1);
  EXPECT_EQ(l2.nsres.nsresn, uint32_t(NSE_PERMISSION));
}

// A caller connects to an ipc socket only where the directory and the
// socket vouch for their listener, as a listener checks its own directory:
// each of root, the caller's account or the home's account (the agent's),
// neither writable by others, no link. Otherwise the call ends before any
// byte goes out, naming the file and its owner; the listener sees nothing.
TEST(Session, IpcCallersConnectOnlyWhereTheDirectoryVouchesForTheListener) {
  Gbl gb;
  zt::ScopedEnv home("ZULMAR_HOME", std::nullopt);
  const std::string addr = "(ADDRESS=(PROTOCOL=ipc)(KEY=vouched))";
  NsConnection l{};
  ASSERT_EQ(nslisten(gb.g, &l, addr.c_str(), 0), 0);
  const std::string dir = gb.g->ipcdir, sock = dir + "/vouched";
  // Calls while the listener answers whoever comes; "" for a call that was
  // made, else why it ended (and whether it reached the listener all the same).
  auto call = [&]() -> std::string {
    std::atomic<bool> done{false}, reached{false};
    std::thread answer([&] {
      for (bool last = false; !last;) {
        last = done;
        pollfd p{l.fd, POLLIN, 0};
        if (poll(&p, 1, last ? 0 : 20) <= 0) continue;
        reached = true;
        NsConnection taken{};
        if (nsanswer(&l, &taken, nullptr, nullptr) == 0) nsaccept(&taken, nullptr);
        nsdisc(&taken, NSDISC_ABORT);
        return;
      }
    });
    NsConnection c{};
    NsDesc ad = in(addr);
    int rc = nscall(gb.g, &c, &ad, nullptr, nullptr, nullptr, nullptr);
    std::string why = rc == 0 ? "" : c.nswhy.empty() ? "no reason" : c.nswhy;
    if (rc != 0) {
      EXPECT_EQ(c.nsres.nsresn, uint32_t(NSE_PERMISSION)) << why;
    }
    nsdisc(&c, NSDISC_ABORT);
    done = true;
    answer.join();
    if (rc != 0 && reached) why += " (the listener was reached)";
    return why;
  };
  EXPECT_EQ(call(), "");
  struct Case {
    const char* what;
    std::function<void()> make, undo;
    std::string names;
  };
  std::vector<Case> cases = {
      {"a directory others may write", [&] { chmod(dir.c_str(), 0777); },
       [&] { chmod(dir.c_str(), 0700); },
       "the ipc directory " + dir + " may be written by other accounts (mode 0777)"},
      {"a directory its group may write", [&] { chmod(dir.c_str(), 0770); },
       [&] { chmod(dir.c_str(), 0700); },
       "the ipc directory " + dir + " may be written by other accounts (mode 0770)"},
      {"a socket others may write", [&] { chmod(sock.c_str(), 0666); },
       [&] { chmod(sock.c_str(), 0600); },
       "the ipc socket " + sock + " may be written by other accounts (mode 0666)"},
      {"a link in the directory's place",
       [&] {
         rename(dir.c_str(), (dir + ".real").c_str());
         symlink((dir + ".real").c_str(), dir.c_str());
       },
       [&] {
         unlink(dir.c_str());
         rename((dir + ".real").c_str(), dir.c_str());
       },
       "the ipc directory " + dir + " is not a directory"},
  };
  // Only root can give the files to another account.
  if (geteuid() == 0) {
    cases.push_back({"a directory of another account", [&] { chown(dir.c_str(), 65534, 65534); },
                     [&] { chown(dir.c_str(), 0, 0); },
                     "the ipc directory " + dir + " belongs to account nobody (uid 65534)"});
    cases.push_back({"a socket of another account", [&] { chown(sock.c_str(), 65534, 65534); },
                     [&] { chown(sock.c_str(), 0, 0); },
                     "the ipc socket " + sock + " belongs to account nobody (uid 65534)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    std::string why = call();
    c.undo();
    EXPECT_EQ(why.rfind(c.names, 0), 0u) << why;
    EXPECT_EQ(why.find("reached"), std::string::npos) << why;
    EXPECT_EQ(call(), "") << "undone";
  }
  // The home's account is the agent's: its directory and socket are trusted too.
  if (geteuid() == 0) {
    zt::TempDir agents_home;
    ASSERT_EQ(chown(agents_home.path().c_str(), 65534, 65534), 0);
    zt::ScopedEnv theirs("ZULMAR_HOME", agents_home.path());
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(sock.c_str(), 65534, 65534), 0);
    EXPECT_EQ(call(), "");
    chown(dir.c_str(), 0, 0);
  }
  nsdisc(&l, NSDISC_ABORT);
}

TEST(Session, ProtocolsAndErrorTexts) {
  EXPECT_EQ(nsprotocount(), 2);
  char name[10];
  ASSERT_EQ(nsfind(1, name, sizeof name), 0);
  EXPECT_STREQ(name, "tcp");
  ASSERT_EQ(nsfind(2, name, sizeof name), 0);
  EXPECT_STREQ(name, "ipc");
  EXPECT_EQ(nsfind(3, name, sizeof name), -1);
  EXPECT_NE(std::string(nserrtxt(NSE_NOPROTO)).find("tcp and ipc"), std::string::npos);
}

}  // namespace
