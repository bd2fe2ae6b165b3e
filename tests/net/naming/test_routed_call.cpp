// Routed calls over real loopback sessions: direct calls, address lists,
// several descriptions of one name, and interchanges written here that
// refuse, redirect or relay.
#include <gtest/gtest.h>

#include "naming_fixture.h"
#include "nnctx.h"

namespace {

using nt::Net;
using nt::Peer;
using nt::Routed;

// The peer must exist before the names file is written, because the file holds its address. The
// default domain turns "agent" into "agent.house", and the resolved text goes unchanged into the
// call.
TEST(RoutedCall, NamedPeerIsReachedThroughTheNamesFile) {
  Net net({"names.default_domain=house"});
  Peer dest(net, "dest1", nt::destination("dest1"));
  net.local_names("agent.house = " + dest.address + "\n");
  std::string addr;
  ASSERT_EQ(net.resolve("agent", &addr), 0);
  Routed r(net, addr);
  ASSERT_EQ(r.rc, 0) << r.res.nrres << "/" << r.res.nsresn;
  EXPECT_EQ(r.accepted, "(ACCEPTED=dest1)");
  EXPECT_EQ(r.exchange("hello"), "dest1:hello");
  // The bare ADDRESS was wrapped: the destination saw a DESCRIPTION.
  EXPECT_EQ(dest.call(0), "(DESCRIPTION=" + dest.address + ")");
}

// Each result carries two codes: nrres for the routing outcome and nsresn for the network cause
// beneath it. A missing listener gives 12224 and an unusable protocol 12222.
TEST(RoutedCall, DirectFailuresMapToRoutingResults) {
  Net net;
  Routed dead(net, "(ADDRESS=(PROTOCOL=ipc)(KEY=nobody))");
  EXPECT_EQ(dead.rc, -1);
  EXPECT_EQ(dead.res.nrres, 12224u);
  EXPECT_EQ(dead.res.nsresn, uint32_t(NSE_NOLISTENER));
  Routed beq(net, "(ADDRESS=(PROTOCOL=beq)(PROGRAM=/bin/sh))");
  EXPECT_EQ(beq.res.nrres, 12222u);
  EXPECT_EQ(beq.res.nsresn, uint32_t(NSE_NOPROTO));
  // Two parentheses open and one closes, so this fails as a bad descriptor before an address can
  // be tried.
  Routed junk(net, "(ADDRESS=(PROTOCOL=ipc)");
  EXPECT_EQ(junk.res.nrres, uint32_t(NRE_BADDESC));
  // This one is well formed but names no address to call, and it ends in the same code as the
  // unbalanced text.
  Routed noaddr(net, "(DESCRIPTION=(CONNECT_DATA=(SID=x)))");
  EXPECT_EQ(noaddr.res.nrres, uint32_t(NRE_BADDESC));
}

TEST(RoutedCall, AddressListGoesOnToTheNextAddress) {
  Net net;
  Peer dest(net, "second", nt::destination("second"));
  // Two different failures come before the live address: an ipc key without a listener and a port,
  // 0x, that is not a number. Neither may end the walk through the list.
  Routed r(net, "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=ipc)(KEY=gone))(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0x))" +
                    dest.address + "))");
  ASSERT_EQ(r.rc, 0) << r.res.nrres;
  EXPECT_EQ(r.exchange("x"), "second:x");
  // An exhausted address list reports NRE_NOADDRESS, not the 12224 of a single dead address, while
  // nsresn still tells why the connection failed.
  Routed none(net, "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=ipc)(KEY=gone1))(ADDRESS=(PROTOCOL=ipc)(KEY=gone2))))");
  EXPECT_EQ(none.rc, -1);
  EXPECT_EQ(none.res.nrres, uint32_t(NRE_NOADDRESS));
  EXPECT_EQ(none.res.nsresn, uint32_t(NSE_NOLISTENER));
}

TEST(RoutedCall, DescriptionListTriesEachDescription) {
  Net net;
  Peer dest(net, "later", nt::destination("later"));
  // The list mixes a bare ADDRESS with a full DESCRIPTION, and both count as entries to try in
  // turn.
  std::string list = "(DESCRIPTION_LIST=(ADDRESS=(PROTOCOL=ipc)(KEY=gone))(DESCRIPTION=" + dest.address +
                     "(CONNECT_DATA=(SID=s1))))";
  Routed r(net, list);
  ASSERT_EQ(r.rc, 0) << r.res.nrres;
  EXPECT_EQ(r.exchange("y"), "later:y");
  EXPECT_NE(dest.call(0).find("(CONNECT_DATA=(SID=s1))"), std::string::npos);
  // Here each address is an entry of its own, so the result is the 12224 of a single call and not
  // the NRE_NOADDRESS of an exhausted ADDRESS_LIST.
  Routed none(net, "(DESCRIPTION_LIST=(ADDRESS=(PROTOCOL=ipc)(KEY=g1))(ADDRESS=(PROTOCOL=ipc)(KEY=g2)))");
  EXPECT_EQ(none.rc, -1);
  EXPECT_EQ(none.res.nrres, 12224u);
}

TEST(RoutedCall, ApplicationRefusalsAndOversizedReturnedData) {
  Net net;
  Peer plain(net, "busy", nt::refuser("server busy"));
  Routed r1(net, plain.address);
  EXPECT_EQ(r1.rc, -1);
  EXPECT_EQ(r1.res.nrres, uint32_t(NRE_APPREFUSE));
  EXPECT_EQ(r1.accepted, "server busy");
  // Refuse data in parentheses but without a GWAY part is still an application refusal, unlike the
  // interchange refusals used further down.
  Peer nv(net, "busy2", nt::refuser("(REASON=maintenance)"));
  Routed r2(net, nv.address);
  EXPECT_EQ(r2.res.nrres, uint32_t(NRE_APPREFUSE));
  // 100 bytes of accept data into a 10-byte buffer: 12201 and no connection.
  Peer big(net, "big", [](Peer&, NsConnection* c, const std::string&) {
    // The wrapper "(DATA=" and ")" takes 7 bytes, and 93 more make the 100.
    std::string acc = "(DATA=" + std::string(93, 'd') + ")";
    NsDesc a = nt::desc(acc);
    nsaccept(c, &a);
    nt::recv_message(c);
  });
  NsConnection c{};
  std::string ad = big.address;
  NsDesc a{uint32_t(ad.size()), uint32_t(ad.size()), ad.data()};
  char small[10];
  // The descriptor holds the length in use, the capacity and the buffer, so this one starts empty
  // with room for 10 bytes. After the failure the length must still be 0, with no partial data
  // reported.
  NsDesc rd{0, sizeof small, small};
  NsResultRecord res{};
  EXPECT_EQ(nricall(net.gbl, &c, &a, &rd, nullptr, &res), -1);
  EXPECT_EQ(res.nrres, uint32_t(NRE_TOOSMALL));
  EXPECT_EQ(rd.len, 0u);
  EXPECT_EQ(c.fd, -1);
}

TEST(RoutedCall, FailedAddressListComesBackInTheDescriptor) {
  Net net;
  Peer dest(net, "fadrl", nt::destination("fadrl"));
  std::string d = "(DESCRIPTION=" + dest.address + "(FADRL=(FC=)(FG=)(COMMUNITY_LIST=(COMMUNITY=mine))))";
  std::string buf = d;
  buf.resize(4096);
  // The length covers only the text of d, while the capacity is the full 4096 bytes, which leaves
  // nricall room to write a longer descriptor back in place.
  NsDesc a{uint32_t(d.size()), uint32_t(buf.size()), buf.data()};
  NsConnection c{};
  NsResultRecord res{};
  ASSERT_EQ(nricall(net.gbl, &c, &a, nullptr, nullptr, &res), 0);
  // The call sets a.len to the text it leaves in the buffer. Nothing failed on the way, so both
  // lists are still empty and the text equals d.
  EXPECT_EQ(std::string(buf.data(), a.len),
            "(DESCRIPTION=" + dest.address + "(FADRL=(FC=)(FG=)(COMMUNITY_LIST=(COMMUNITY=mine))))");
  // The connection came from nricall directly and not through Routed, so the test has to end it
  // itself.
  nsdisc(&c, NSDISC_ABORT);
}

// A network with two communities: this host in "home", the destination in
// "far", reached through interchanges listed in xkpnav.zul.
struct Far : Net {
  // The Net base is built before this member and destroyed after it, so the peer can safely take
  // *this.
  Peer dest{*this, "far_dest", nt::destination("far_dest")};
  std::string target() const { return "(DESCRIPTION=" + dest.with("(COMMUNITY=far)") + "(CONNECT_DATA=(SID=db)))"; }
  // Writes the routing file, so it has to run before the call under test. An entry {"cm1", A}
  // becomes (CMANAGER=(CMANAGER_NAME=cm1)A). Load balancing is switched off because the tests
  // count on the first interchange listed being called first.
  void interchanges(const std::vector<std::pair<std::string, std::string>>& cms) {
    std::string list = "PREFERRED_CMANAGERS = (CMANAGER_LIST=";
    for (const auto& [name, addr] : cms) list += "(CMANAGER=(CMANAGER_NAME=" + name + ")" + addr + ")";
    admin("xkpnav.zul", list + ")\nLOCAL_COMMUNITIES = (COMMUNITY=home)\nDISABLE_CLIENT_SIDE_LOAD_BALANCING = true\n");
  }
};

TEST(RoutedCall, PreferredInterchangeRelaysToTheDestination) {
  Far net;
  Peer cm1(net, "cm1", nt::relay("cm1"));
  net.interchanges({{"cm1", cm1.with("(COMMUNITY=home)")}});
  Routed r(net, net.target());
  ASSERT_EQ(r.rc, 0) << r.res.nrres << "/" << r.res.nsresn;
  EXPECT_EQ(r.accepted, "(ACCEPTED=far_dest)");
  EXPECT_EQ(r.exchange("via"), "far_dest:via");
  // The interchange got the whole descriptor with the failed-address list.
  EXPECT_NE(cm1.call(0).find("(CONNECT_DATA=(SID=db))"), std::string::npos);
  // FC and FG are empty as nothing has failed yet, and the community list already names the
  // caller's own community.
  EXPECT_NE(cm1.call(0).find("(FADRL=(FC=)(FG=)(COMMUNITY_LIST=(COMMUNITY=home)))"), std::string::npos);
}

TEST(RoutedCall, RefusingAndUnreachableInterchangesAreRoutedAround) {
  struct Case {
    const char* what;
    std::string first;  // refuse data of the first interchange; empty: nobody listens there
    // A value of 0 skips the check of the recorded failure.
    uint32_t failure;   // routing result recorded for it
  } cases[] = {
      {"NOROUTE", "(DESCRIPTION=(GWAY=(ERROR=NOROUTE)(CMANAGER_NAME=cm1)))", NRE_NOROUTE},
      {"NOCONN", "(DESCRIPTION=(GWAY=(ERROR=NOCONN)(CMANAGER_NAME=cm1)))", NRE_REFNOCONN},
      {"SHUTDOWN with a stack", "(DESCRIPTION=(GWAY=(ERROR=SHUTDOWN)(CMANAGER_NAME=cm1)(ERROR_STACK=12230,12541,7,8)))",
       NRE_REFNETWORK},
      {"unreachable", "", 0},
  };
  for (const auto& c : cases) {
    Far net;
    // The peer is created only when there is refuse data. Otherwise the pointer stays null and
    // cm1addr keeps a key at which nobody listens.
    std::unique_ptr<Peer> cm1;
    std::string cm1addr = "(ADDRESS=(PROTOCOL=ipc)(KEY=cm1)(COMMUNITY=home))";
    if (!c.first.empty()) {
      cm1 = std::make_unique<Peer>(net, "cm1", nt::refuser(c.first));
      cm1addr = cm1->with("(COMMUNITY=home)");
    }
    Peer cm2(net, "cm2", nt::relay("cm2"));
    net.interchanges({{"cm1", cm1addr}, {"cm2", cm2.with("(COMMUNITY=home)")}});
    Routed r(net, net.target());
    ASSERT_EQ(r.rc, 0) << c.what << ": " << r.res.nrres;
    EXPECT_EQ(r.exchange("m"), "far_dest:m") << c.what;
    EXPECT_EQ(cm2.ncalls(), 1u) << c.what;
    // The routing state hangs on the context and outlives the call, so the failures can be read
    // afterwards. The entries of failures and failnames correspond by index.
    RoutingGlobal* rg = nnctx_routing_slot(net.ctx);
    if (c.failure) {
      EXPECT_EQ(rg->failures[0].nrres, c.failure) << c.what;
      EXPECT_EQ(rg->failnames[0], "cm1") << c.what;
    }
    // NOCONN is left out of this check, while the unreachable case, whose failure is 0, goes
    // through it.
    if (c.failure != NRE_REFNOCONN) {
      // The failed interchange travelled to cm2 in the failed-address list.
      EXPECT_NE(cm2.call(0).find("(FG=(cm1=(T=0)(C=home)))"), std::string::npos) << c.what << cm2.call(0);
    }
  }
}

TEST(RoutedCall, RedirectIsFollowed) {
  Far net;
  Peer cm2(net, "cm2", nt::relay("cm2"));
  // cm2 has to be built first, since this refusal carries its address. The routing file lists cm1
  // alone, so cm2 can be reached only through the redirect.
  Peer cm1(net, "cm1", nt::refuser("(DESCRIPTION=(GWAY=(ERROR=REDIRECT)(CMANAGER_NAME=cm1)(RED=" +
                                   cm2.with("(COMMUNITY=home)(CMANAGER_NAME=cm2)") + ")))"));
  net.interchanges({{"cm1", cm1.with("(COMMUNITY=home)")}});
  Routed r(net, net.target());
  ASSERT_EQ(r.rc, 0) << r.res.nrres;
  EXPECT_EQ(r.exchange("r"), "far_dest:r");
  EXPECT_EQ(cm1.ncalls(), 1u);
  EXPECT_EQ(cm2.ncalls(), 1u);
  // The temporary failure pairs the destination's community, far, with the interchange that
  // redirected, not with the one that relayed.
  EXPECT_NE(nlnvtext(nnctx_routing_slot(net.ctx)->tmpfail).find("(FADR=(COMMUNITY=far)(CMANAGER_NAME=cm1))"),
            std::string::npos);
}

TEST(RoutedCall, InterchangesRedirectingToEachOtherCannotLoop) {
  Far net;
  // Both addresses are spelled out by hand because each peer's refusal must name the other before
  // both exist. The keys must match the names given to the peers below.
  std::string a1 = "(ADDRESS=(PROTOCOL=ipc)(KEY=ping)(COMMUNITY=home)(CMANAGER_NAME=ping))";
  std::string a2 = "(ADDRESS=(PROTOCOL=ipc)(KEY=pong)(COMMUNITY=home)(CMANAGER_NAME=pong))";
  Peer ping(net, "ping", nt::refuser("(DESCRIPTION=(GWAY=(ERROR=REDIRECT)(CMANAGER_NAME=ping)(RED=" + a2 + ")))"));
  Peer pong(net, "pong", nt::refuser("(DESCRIPTION=(GWAY=(ERROR=REDIRECT)(CMANAGER_NAME=pong)(RED=" + a1 + ")))"));
  net.interchanges({{"ping", ping.with("(COMMUNITY=home)")}});
  Routed r(net, net.target());
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.res.nrres, uint32_t(NRE_BADROUTE));
  // The first call comes on top of the NRI_MAXREDIRECTS redirects followed, and the two peers
  // share the total between them.
  EXPECT_EQ(ping.ncalls() + pong.ncalls(), size_t(NRI_MAXREDIRECTS) + 1);
}

TEST(RoutedCall, AnInterchangeThatKeepsReportingNetworkErrorsIsGivenUp) {
  Far net;
  Peer cm1(net, "cm1", nt::refuser("(DESCRIPTION=(GWAY=(ERROR=NETWORK)(CMANAGER_NAME=cm1)))"));
  net.interchanges({{"cm1", cm1.with("(COMMUNITY=home)")}});
  Routed r(net, net.target());
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.res.nrres, uint32_t(NRE_NOROUTE));
  // One first call plus NRI_MAXNETRETRY repeats go to the same interchange. With no other one
  // listed, the outcome is NRE_NOROUTE.
  EXPECT_EQ(cm1.ncalls(), size_t(NRI_MAXNETRETRY) + 1);
}

TEST(RoutedCall, SixFailuresLeaveTheLastInTheFifthRecord) {
  Net net;
  std::string list = "(DESCRIPTION=(ADDRESS_LIST=";
  for (int i = 1; i <= 5; i++) list += "(ADDRESS=(PROTOCOL=ipc)(KEY=dead" + std::to_string(i) + "))";
  // The sixth address fails differently from the five dead ipc keys, with 12222 instead of 12224,
  // which makes it recognisable in the records.
  list += "(ADDRESS=(PROTOCOL=spx)(SERVICE=x))))";
  Routed r(net, list);
  EXPECT_EQ(r.rc, -1);
  RoutingGlobal* rg = nnctx_routing_slot(net.ctx);
  EXPECT_EQ(rg->failures[3].nrres, 12224u);
  // dead5 would have left 12224 here, so 12222 shows that the sixth failure replaced the fifth,
  // while index 3 still holds that of dead4.
  EXPECT_EQ(rg->failures[4].nrres, 12222u);
  EXPECT_EQ(rg->failures[4].nsresn, uint32_t(NSE_NOPROTO));
}

TEST(RoutedCall, DestinationInALocalCommunityIsCalledDirectly) {
  Net net;
  Peer dest(net, "near", nt::destination("near"));
  // The destination's community, b, is the second of the two local ones, so the whole list has to
  // be searched. The preferred interchange has no listener, so a call routed through it could not
  // get through.
  net.admin("xkpnav.zul", "LOCAL_COMMUNITIES = (COMMUNITY_LIST=(COMMUNITY=a)(COMMUNITY=b))\n"
                          "PREFERRED_CMANAGERS = (CMANAGER=(CMANAGER_NAME=c1)(ADDRESS=(PROTOCOL=ipc)(KEY=nocm)(COMMUNITY=a)))\n");
  Routed r(net, "(DESCRIPTION=" + dest.with("(COMMUNITY=b)") + ")");
  ASSERT_EQ(r.rc, 0) << r.res.nrres;
  EXPECT_EQ(r.exchange("z"), "near:z");
  // Direct calls carry no failed-address list.
  EXPECT_EQ(dest.call(0).find("FADRL"), std::string::npos);
}

}  // namespace
