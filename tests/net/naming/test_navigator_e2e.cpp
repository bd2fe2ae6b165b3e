// Routed calls to destinations in foreign communities through the test
// navigator: a route through an interchange, a destination the navigator
// places in a local community, a route it does not know, a local-community
// route that names no address of the destination, and a navigator that
// cannot be reached.
#include <gtest/gtest.h>

#include <string>

#include "naming_fixture.h"
#include "test_peers.h"
#include "skip_missing.h"

namespace {

using nt::Peer;
using nt::Routed;

bool navigator_built() { return access((zt::bin_dir() + "/zntestnav").c_str(), X_OK) == 0; }

struct Communities : nt::Net {
  void navigator(const std::string& address) {
    admin("xkpnav.zul", "LOCAL_COMMUNITIES = (COMMUNITY=home)\nPREFERRED_NAVIGATORS = (NAVIGATOR_LIST=" + address +
                            ")\n");
  }
};

TEST(Navigator, RoutesThroughTheInterchangeItNames) {
  if (!navigator_built()) ZT_SKIP_MISSING() << "zntestnav is not built";
  Communities net;
  Peer cm(net, "nav_cm", nt::relay("cmx"));
  Peer dest(net, "nav_dest", nt::destination("far_dest"));
  Peer near(net, "nav_near", nt::destination("near_dest"));
  nt::TestNavigator nav("far = " + cm.with("(CMANAGER_NAME=cmx)(COMMUNITY=home)") + "\nnear = NONE\nodd = NONE elsewhere\n");
  net.navigator(nav.address);

  {
    Routed r(net, "(DESCRIPTION=" + dest.with("(COMMUNITY=far)") + ")");
    ASSERT_EQ(r.rc, 0) << r.res.nrres << "/" << r.res.nsresn;
    EXPECT_EQ(r.accepted, "(ACCEPTED=far_dest)");
    EXPECT_EQ(r.exchange("hello"), "far_dest:hello");
    // The interchange got the descriptor and the failed-address list.
    EXPECT_NE(cm.call(0).find(dest.with("(COMMUNITY=far)")), std::string::npos) << cm.call(0);
    EXPECT_NE(cm.call(0).find("(FADRL="), std::string::npos);
  }
  auto routes = nav.log();
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].rfind("route (REQ=(TYPE=20)(COMMUNITY_LIST=(COMMUNITY=home))(DCNMES=(COMMUNITY=far))(FADRL=", 0),
            0u)
      << routes[0];

  {
    // NONE: the destination lies in a community local to this host after
    // all, and is called directly.
    Routed r(net, "(DESCRIPTION=" + near.with("(COMMUNITY=near)") + ")");
    ASSERT_EQ(r.rc, 0) << r.res.nrres << "/" << r.res.nsresn;
    EXPECT_EQ(r.accepted, "(ACCEPTED=near_dest)");
    EXPECT_EQ(cm.ncalls(), 1u);
  }
  {
    // NONE naming a community that holds no address of the destination: a
    // bad route, and nothing is called.
    Routed r(net, "(DESCRIPTION=" + near.with("(COMMUNITY=odd)") + ")");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.res.nrres, uint32_t(NRE_BADROUTE));
    EXPECT_EQ(near.ncalls(), 1u);
  }
  {
    Routed r(net, "(DESCRIPTION=" + dest.with("(COMMUNITY=nowhere)") + ")");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.res.nrres, uint32_t(NRE_NOROUTE));
  }
  // One navigator session served every request.
  EXPECT_EQ(nav.log().size(), 4u);
}

// A navigator that answers with more than the receive size it was offered,
// or with an answer that is not a route: refused, never copied.
TEST(Navigator, OverlongAndMalformedAnswersAreRefused) {
  struct Case {
    const char* what;
    uint8_t respno;
    std::string data;
    uint32_t code;
  };
  const Case cases[] = {
      {"longer than the receive size", 0, "(DESCRIPTION=(REPLY=(M=" + std::string(3000, 'x') + ")))", NRE_NAVUNREACH},
      {"no room", 11, "", NRE_NAVUNREACH},
      {"error reply", 0, "(DESCRIPTION=(REPLY=(ERR=1)))", NRE_BINDING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Communities net;
    Peer dest(net, "nav_dest3", nt::destination("far_dest"));
    Peer nav(net, "bad_nav", [&](Peer&, NsConnection* conn, const std::string&) {
      if (nsaccept(conn, nullptr) != 0) return;
      uint8_t hdr[5];
      if (nsdrecv(conn, hdr, 5) != 5) return;
      std::string req(size_t(hdr[3]) | size_t(hdr[4]) << 8, '\0');
      if (nsdrecv(conn, req.data(), req.size()) != long(req.size())) return;
      uint8_t out[3] = {c.respno, uint8_t(c.data.size()), uint8_t(c.data.size() >> 8)};
      if (c.respno == 11) out[1] = 0x10, out[2] = 0x27;
      nsdsend(conn, out, 3);
      if (!c.data.empty()) nsdsend(conn, c.data.data(), c.data.size());
      nsdo(conn, NSDO_SEND, nullptr, nullptr, nullptr, 2, 3);
      char sink[16];
      nsevwait(conn, 100);
      nsdrecv(conn, sink, 1);
    });
    net.navigator(nav.address);
    Routed r(net, "(DESCRIPTION=" + dest.with("(COMMUNITY=far)") + ")");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.res.nrres, c.code);
    EXPECT_EQ(dest.ncalls(), 0u);
  }
}

TEST(Navigator, UnreachableNavigatorIsReported) {
  Communities net;
  Peer dest(net, "nav_dest2", nt::destination("far_dest"));
  net.navigator("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1))");
  Routed r(net, "(DESCRIPTION=" + dest.with("(COMMUNITY=far)") + ")");
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.res.nrres, uint32_t(NRE_NAVUNREACH));
  EXPECT_EQ(r.res.nsresn, uint32_t(NSE_NOLISTENER));
}

}  // namespace
