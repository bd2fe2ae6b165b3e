// A network context in a temporary home for the naming and routing tests,
// the network clock under the test's control, and small peers on loopback
// that speak the session packet format: destinations that accept and echo,
// and interchanges that refuse, redirect or relay.
#ifndef ZULMAR_TESTS_NAMING_FIXTURE_H
#define ZULMAR_TESTS_NAMING_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nlst.h"
#include "nltm.h"
#include "nnf.h"
#include "nri.h"
#include "test_env.h"
#include "wsnt.h"

namespace nt {

inline std::atomic<unsigned long> fake_clock{1000};
inline unsigned long read_fake_clock() { return fake_clock.load(); }

// A network context over a temporary ZULMAR_HOME; params are name=value words.
struct Net {
  zt::TempDir home;
  zt::ScopedEnv h{"ZULMAR_HOME", home.path()};
  zt::ScopedEnv x{"XKP_ADMIN", std::nullopt};
  zt::ScopedEnv m{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  NetworkGlobalContext* ctx = nullptr;
  NsGlobal* gbl = nullptr;

  explicit Net(std::vector<std::string> params = {}, const std::string& admin_snmp = "") {
    std::filesystem::create_directories(home / "network/admin");
    if (!admin_snmp.empty()) zt::write_file(home / "network/admin/snmp.zul", admin_snmp);
    std::vector<const char*> argv;
    for (auto& p : params) argv.push_back(p.c_str());
    nlstddesc d{};
    d.prodver = 120594691;
    d.product = "TOLVEX";
    d.component = "naming";
    d.compflag = NLSTD_COMPONENT;
    d.pfname = "snmp";
    d.pfext = "zul";
    d.options = NLSTD_OPT_PARAMS | NLSTD_OPT_ARGS;
    d.argc = int(argv.size());
    d.argv = argv.data();
    char err[NLSTD_ERRBUF] = "";
    EXPECT_EQ(nlstdgg(&ctx, &d, err), 0) << err;
    nsgblini(ctx, &gbl);
    gbl->ipcdir = home / "ipc";
    gbl->conntmo = 300;
    gbl->rcvtmo = 500;
    gbl->anstmo = 300;
  }
  ~Net() {
    nrigbd(ctx);
    nnfgend(ctx);
    nsgbltrm(gbl);
    nlstdstp(ctx);
  }
  void admin(const std::string& file, const std::string& text) { zt::write_file(home / ("network/admin/" + file), text); }
  void local_names(const std::string& text) { zt::write_file(home / "xkpnames.zul", text); }

  // nnfan2a with the connection cache's buffer sizes.
  int resolve(const std::string& name, std::string* addr, std::string* qualified = nullptr) {
    char nbuf[255], abuf[4096], cbuf[255];
    snprintf(nbuf, sizeof nbuf, "%s", name.c_str());
    size_t nlen = name.size(), alen = 0, clen = 0;
    int rc = nnfan2a(ctx, nbuf, sizeof nbuf, &nlen, abuf, sizeof abuf, &alen, cbuf, sizeof cbuf, &clen);
    if (rc == 0) {
      *addr = std::string(abuf, alen);
      if (qualified) *qualified = std::string(nbuf, nlen);
    }
    return rc;
  }
};

// Sets the network clock for the life of the object.
struct FakeClock {
  FakeClock() { snltmhook(read_fake_clock); }
  ~FakeClock() { snltmhook(nullptr); }
  void advance(unsigned long cs) { fake_clock += cs; }
};

// One listening peer served on its own thread; handle() decides what each
// caller gets. The peer records the connect data of every caller.
struct Peer {
  using Handler = std::function<void(Peer&, NsConnection*, const std::string& cdata)>;
  NsGlobal* gbl = nullptr;
  NsConnection l{};
  std::string address;
  Handler handle;
  std::mutex mu;
  std::vector<std::string> calls;
  std::atomic<bool> stop{false};
  std::thread th;

  Peer(Net& net, const std::string& key, Handler h) : handle(std::move(h)) {
    nsgblini(net.ctx, &gbl);
    gbl->ipcdir = net.gbl->ipcdir;
    gbl->anstmo = 300;
    gbl->rcvtmo = 500;
    std::string a = "(ADDRESS=(PROTOCOL=ipc)(KEY=" + key + "))";
    EXPECT_EQ(nslisten(gbl, &l, a.c_str(), 0), 0) << nserrtxt(l.nsres.nsresn);
    address = a;
    th = std::thread([this] { serve(); });
  }
  ~Peer() {
    stop = true;
    th.join();
    nsdisc(&l, NSDISC_ABORT);
    nsgbltrm(gbl);
  }
  void serve() {
    while (!stop) {
      if (nsevwait(&l, 5) != 1) continue;
      NsConnection c{};
      char cd[8192];
      NsDesc d{0, sizeof cd, cd};
      if (nsanswer(&l, &c, &d, nullptr) != 0) continue;
      std::string cdata(cd, d.len);
      {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back(cdata);
      }
      handle(*this, &c, cdata);
      nsdisc(&c, NSDISC_NORMAL);
    }
  }
  size_t ncalls() {
    std::lock_guard<std::mutex> g(mu);
    return calls.size();
  }
  std::string call(size_t i) {
    std::lock_guard<std::mutex> g(mu);
    return i < calls.size() ? calls[i] : "";
  }
  // The address with routing components added, e.g. (COMMUNITY=net1).
  std::string with(const std::string& extra) const { return address.substr(0, address.size() - 1) + extra + ")"; }
};

// Receive one whole message; "" on failure.
inline std::string recv_message(NsConnection* c) {
  std::string out;
  for (;;) {
    char buf[512];
    size_t n = sizeof buf;
    uint8_t what = 0;
    if (nsdo(c, NSDO_RECV, buf, &n, &what, 0, 0) != 0) return out;
    out.append(buf, n);
    if (what == NSWHAT_EOM) return out;
  }
}

inline int send_message(NsConnection* c, const std::string& m) {
  size_t n = m.size();
  return nsdo(c, NSDO_SEND, const_cast<char*>(m.data()), &n, nullptr, 0, 0);
}

inline NsDesc desc(const std::string& s) {
  return NsDesc{uint32_t(s.size()), uint32_t(s.size()), const_cast<char*>(s.data())};
}

// A destination: accepts with "(ACCEPTED=name)" and answers one message
// with "name:" and the message.
inline Peer::Handler destination(const std::string& name) {
  return [name](Peer&, NsConnection* c, const std::string&) {
    std::string acc = "(ACCEPTED=" + name + ")";
    NsDesc a = desc(acc);
    if (nsaccept(c, &a) != 0) return;
    std::string m = recv_message(c);
    if (!m.empty()) send_message(c, name + ":" + m);
  };
}

// An interchange that refuses every call with the given refuse data.
inline Peer::Handler refuser(const std::string& data) {
  return [data](Peer&, NsConnection* c, const std::string&) {
    NsDesc r = desc(data);
    nsrefuse(c, &r, NSREF_APPLICATION);
  };
}

// An interchange that relays: it calls the destination address named in the
// connect data (DESCRIPTION/ADDRESS, or the first of ADDRESS_LIST), accepts
// the caller with the destination's accept data and pumps one message each
// way. A destination it cannot reach gets the caller a NOCONN refusal.
inline Peer::Handler relay(const std::string& cmname) {
  return [cmname](Peer& p, NsConnection* c, const std::string& cdata) {
    nlnv* nv = nullptr;
    std::string dest;
    if (nlnvcrb(cdata.c_str(), cdata.size(), &nv) == 0) {
      const nlnv* a = nullptr;
      if (nlnvfbp(static_cast<const nlnv*>(nv), "DESCRIPTION/ADDRESS", 0, &a) == 0 ||
          nlnvfbp(static_cast<const nlnv*>(nv), "DESCRIPTION/ADDRESS_LIST/ADDRESS", 0, &a) == 0)
        dest = nlnvtext(a);
      nlnvdeb(nv);
    }
    NsConnection out{};
    NsDesc dd = desc(dest);
    char ret[1024];
    NsDesc rd{0, sizeof ret, ret};
    if (dest.empty() || nscall(p.gbl, &out, &dd, nullptr, &rd, nullptr, nullptr) != 0) {
      std::string r = "(DESCRIPTION=(GWAY=(ERROR=NOCONN)(CMANAGER_NAME=" + cmname + ")))";
      NsDesc rr = desc(r);
      nsrefuse(c, &rr, NSREF_APPLICATION);
      return;
    }
    NsDesc acc{rd.len, rd.len, ret};
    if (nsaccept(c, &acc) == 0) {
      std::string m = recv_message(c);
      send_message(&out, m);
      send_message(c, recv_message(&out));
    }
    nsdisc(&out, NSDISC_NORMAL);
  };
}

// A routed call to a connect descriptor; returns 0 or -1 with res filled
// and the accept data in *accepted. On success one message goes through.
struct Routed {
  NsConnection c{};
  NsResultRecord res{};
  std::string accepted;
  int rc = -1;
  Routed(Net& net, const std::string& descriptor) {
    std::string buf = descriptor;
    buf.resize(4096);
    NsDesc a{uint32_t(descriptor.size()), uint32_t(buf.size()), buf.data()};
    char ret[2048];
    NsDesc r{0, sizeof ret, ret};
    rc = nricall(net.gbl, &c, &a, &r, nullptr, &res);
    accepted.assign(ret, r.len < sizeof ret ? r.len : sizeof ret);
  }
  ~Routed() { nsdisc(&c, NSDISC_ABORT); }
  std::string exchange(const std::string& m) {
    if (send_message(&c, m) != 0) return "send failed";
    return recv_message(&c);
  }
};

}  // namespace nt

#endif
