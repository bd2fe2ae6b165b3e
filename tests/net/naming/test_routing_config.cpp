// The routing global as the routing files build it, and route selection on
// bindings alone (no session is made here).
#include <gtest/gtest.h>

#include "naming_fixture.h"
#include "nnctx.h"

namespace {

// The slot is read anew on each call, so a test sees what the last build left there; null means
// the build dropped its global.
RoutingGlobal* rg_of(nt::Net& net) { return nnctx_routing_slot(net.ctx); }

// A null pair becomes "(none)", so a missing list shows up as a readable mismatch and null never
// reaches nlnvtext.
std::string text(const nlnv* nv) { return nv ? nlnvtext(nv) : "(none)"; }

TEST(RoutingConfig, NoRoutingFileGivesAnEmptyGlobalOnce) {
  nt::Net net;
  // The first build reports the missing file and still leaves a global, so the code alone does not
  // tell whether one exists.
  EXPECT_EQ(nrigbi(net.ctx), uint32_t(NRE_NOFILE));
  RoutingGlobal* rg = rg_of(net);
  ASSERT_NE(rg, nullptr);
  EXPECT_EQ(rg->pref, nullptr);
  EXPECT_EQ(rg->navlist, nullptr);
  EXPECT_EQ(rg->localcom, nullptr);
  // The FADRL skeleton is there even without a file, with FC and FG empty; route selection enters
  // communities under FC later.
  EXPECT_EQ(text(rg->fadrl), "(FADRL=(FC=)(FG=))");
  // Written later, the file is not read again while the global lives.
  net.admin("xkpnav.zul", "LOCAL_COMMUNITIES = (COMMUNITY=late)\n");
  // The global now exists, so the call answers 0 and the new file has no effect; localcom stays
  // null.
  EXPECT_EQ(nrigbi(net.ctx), 0u);
  EXPECT_EQ(rg_of(net)->localcom, nullptr);
}

TEST(RoutingConfig, InterchangesNavigatorsAndBalancing) {
  nt::Net net;
  // Two interchanges with two and three addresses, so that counts of interchanges and of addresses
  // differ.
  net.admin("xkpnav.zul",
            "PREFERRED_CMANAGERS = (CMANAGER_LIST=\n"
            "  (CMANAGER=(CMANAGER_NAME=cm1)(ADDRESS_LIST=(ADDRESS=(PROTOCOL=ipc)(KEY=a1)(COMMUNITY=n1))\n"
            "                                              (ADDRESS=(PROTOCOL=ipc)(KEY=a2)(COMMUNITY=n1))))\n"
            "  (CMANAGER=(CMANAGER_NAME=cm2)(ADDRESS_LIST=(ADDRESS=(PROTOCOL=ipc)(KEY=b1)(COMMUNITY=n2))\n"
            "     (ADDRESS=(PROTOCOL=ipc)(KEY=b2)(COMMUNITY=n2))(ADDRESS=(PROTOCOL=ipc)(KEY=b3)(COMMUNITY=n2)))))\n"
            "CLIENT_PROCESS_ID = 7\n"
            "PREFERRED_NAVIGATORS = (NAVIGATOR_LIST=(ADDRESS=localnav)(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1))(ADDRESS=localnav))\n"
            "NAVIGATOR_ADDRESSES = (ADDRESS_LIST=(ADDRESS=(PROTOCOL=ipc)(KEY=n1))(ADDRESS=(PROTOCOL=ipc)(KEY=n2)))\n"
            "LOCAL_COMMUNITIES = (COMMUNITY_LIST=(COMMUNITY=n0)(COMMUNITY=n9))\n"
            "NAVIGATION = on\n");
  ASSERT_EQ(nrigbi(net.ctx), 0u);
  RoutingGlobal* rg = rg_of(net);
  // Addresses are counted, not interchanges: 2 for cm1 and 3 for cm2.
  EXPECT_EQ(rg->prefcount, 5);
  // CLIENT_PROCESS_ID modulo the address count: 7 mod 5 = 2, counted from zero, so a walk would
  // begin at b1.
  EXPECT_EQ(rg->balstart, 2);
  // Bit 0 is set when client-side load balancing is disabled, which this file does not ask for.
  EXPECT_EQ(rg->flags & 1, 0);
  EXPECT_EQ(rg->localcount, 2);
  EXPECT_EQ(rg->navdisabled, 0);
  // The first localnav is replaced, in its place, by both NAVIGATOR_ADDRESSES. The second stays as
  // written, since the expansion is done once.
  EXPECT_EQ(text(rg->navlist),
            "(NAVIGATOR_LIST=(ADDRESS=(PROTOCOL=ipc)(KEY=n1))(ADDRESS=(PROTOCOL=ipc)(KEY=n2))"
            "(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1))(ADDRESS=localnav))");
  const nlnv* third = nullptr;
  // nlnvgin counts from 1, so position 3 after a1 and a2 is b1, the same address that balstart 2
  // means.
  ASSERT_EQ(nlnvgin(static_cast<const nlnv*>(rg->pref), 3, &third), 0);
  // Flattening the interchanges into one list loses the enclosing CMANAGER, so its name is
  // appended to each address.
  EXPECT_EQ(text(third), "(ADDRESS=(PROTOCOL=ipc)(KEY=b1)(COMMUNITY=n2)(CMANAGER_NAME=cm2))");
  // The local communities are also copied into FADRL, behind FC and FG.
  EXPECT_EQ(text(rg->fadrl), "(FADRL=(FC=)(FG=)(COMMUNITY_LIST=(COMMUNITY=n0)(COMMUNITY=n9)))");
}

TEST(RoutingConfig, LocalNavigatorFromTheInterchangeFile) {
  nt::Net net;
  net.admin("intchg.zul", "CMANAGER_NAME = cm1\n");
  net.admin("xkpnav.zul", "LOCAL_COMMUNITIES = (COMMUNITY=c)\nDISABLE_CLIENT_SIDE_LOAD_BALANCING = true\n"
                          "PREFERRED_CMANAGERS = (CMANAGER=(CMANAGER_NAME=x)(ADDRESS=(PROTOCOL=ipc)(KEY=x)(COMMUNITY=c)))\n");
  ASSERT_EQ(nrigbi(net.ctx), 0u);
  RoutingGlobal* rg = rg_of(net);
  // With no navigators configured, one is derived from the interchange's own name: cm1 gives the
  // IPC key cm1_NAV.
  EXPECT_EQ(text(rg->navlist), "(NAVIGATOR_LIST=(ADDRESS=(PROTOCOL=IPC)(KEY=cm1_NAV)))");
  EXPECT_EQ(rg->flags & 1, 1);
  // With a single address any remainder is 0; the flag above is what shows that balancing is off.
  EXPECT_EQ(rg->balstart, 0);
  // Navigation counts as disabled unless the file turns it on; this file has no NAVIGATION line.
  EXPECT_EQ(rg->navdisabled, 1);
}

TEST(RoutingConfig, MalformedFilesGiveTheirCodes) {
  struct Case {
    const char* what;
    std::string file;
    uint32_t rc;
    // Whether the global stays in the slot after the error. NRE_LOCALCOM occurs with both
    // outcomes: communities that are absent keep it, malformed ones drop it.
    bool kept;
  } cases[] = {
      {"only interchanges", "PREFERRED_CMANAGERS = (CMANAGER=(CMANAGER_NAME=x)(ADDRESS=(PROTOCOL=ipc)(KEY=x)))\n",
       NRE_LOCALCOM, true},
      {"nothing useful", "NAVIGATION = on\n", NRE_NOFILE, true},
      {"navigators malformed", "PREFERRED_NAVIGATORS = (FOO=bar)\n", NRE_BADNAV, false},
      {"localnav without addresses", "PREFERRED_NAVIGATORS = (ADDRESS=localnav)\n", NRE_NAVADDR, false},
      {"interchange without name", "PREFERRED_CMANAGERS = (CMANAGER=(ADDRESS=(PROTOCOL=ipc)(KEY=x)))\n", NRE_NOCMNAME, false},
      {"interchange without address", "PREFERRED_CMANAGERS = (CMANAGER=(CMANAGER_NAME=x))\n", NRE_NOCMADDR, false},
      {"interchanges malformed", "PREFERRED_CMANAGERS = (WHAT=x)\n", NRE_BADCM, false},
      {"communities malformed", "LOCAL_COMMUNITIES = (NOT_A_COMMUNITY=x)\n", NRE_LOCALCOM, false},
      {"a line that does not parse", "LOCAL_COMMUNITIES = (COMMUNITY=x\n", NRE_NOFILE, true},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh context, because a kept global would stop the next file from being
    // read.
    nt::Net net;
    net.admin("xkpnav.zul", c.file);
    EXPECT_EQ(nrigbi(net.ctx), c.rc) << c.what;
    EXPECT_EQ(rg_of(net) != nullptr, c.kept) << c.what;
  }
  // A routed call fails with the build's code the first time and proceeds later.
  nt::Net net;
  // The first case is one that keeps its global; without that, the second call would have to build
  // again and could not get past the build's code.
  net.admin("xkpnav.zul", cases[0].file);
  nt::Routed first(net, "(ADDRESS=(PROTOCOL=ipc)(KEY=nobody))");
  EXPECT_EQ(first.res.nrres, uint32_t(NRE_LOCALCOM));
  nt::Routed second(net, "(ADDRESS=(PROTOCOL=ipc)(KEY=nobody))");
  EXPECT_EQ(second.res.nrres, 12224u);
}

// Route selection alone, on a global built from a file.
struct Selection {
  // Declared first and so destroyed last: the destructor body frees both trees while the context
  // still exists.
  nt::Net net;
  // The descriptor as the caller gave it, with its full address lists; selection draws its
  // candidates from here.
  nlnv* cb = nullptr;
  // The working copy, stripped of routes, in which a selection places the one address to call.
  nlnv* rb = nullptr;
  NsResultRecord res{};
  explicit Selection(const std::string& xkpnav, const std::string& descriptor) {
    // An empty text writes no file, so the selection runs on the empty global.
    if (!xkpnav.empty()) net.admin("xkpnav.zul", xkpnav);
    // The code is not checked here: without a file it is NRE_NOFILE although the global has been
    // built.
    nrigbi(net.ctx);
    cb = nri_parse(descriptor);
    // rb has to be a separate tree, since the deletions below must leave the addresses in cb alone
    // and both trees are freed at the end.
    nlnvcpb(cb, &rb);
    // One call deletes one pair and answers 0 while it finds one, so the loop ends when no address
    // is left.
    while (nlnvdbp(rb, "DESCRIPTION/ADDRESS", 0) == 0) {}
    while (nlnvdbp(rb, "DESCRIPTION/ADDRESS_LIST", 0) == 0) {}
    nlnvdbp(rb, "DESCRIPTION/PATH_LIST", 0);
  }
  ~Selection() {
    nlnvdeb(cb);
    nlnvdeb(rb);
  }
  // One selection; the hop's KEY (or HOST) is returned in *hop.
  int next(std::string* hop) {
    // The result is 1 when the destination itself is to be called, 0 when the hop is an
    // interchange, and -1 when nothing is left, with the reason in res.nrres.
    int r = nric2a(net.ctx, net.gbl, cb, rb, &res);
    hop->clear();
    // The ipc addresses are known by KEY and the tcp ones by HOST; after a failed selection
    // neither is found and the hop stays empty.
    if (!nri_atom(rb, "DESCRIPTION/ADDRESS/KEY", hop)) nri_atom(rb, "DESCRIPTION/ADDRESS/HOST", hop);
    // The chosen address is taken out again, so the next selection starts from a bare rb and an
    // old hop cannot be read as a new one.
    nlnvdbp(rb, "DESCRIPTION/ADDRESS", 0);
    return r;
  }
};

// HOP_COUNT=2 passes over h1 and h2 and leaves h3. The next selection finds no hop behind it and
// ends with NRE_NOROUTE.
TEST(RouteSelection, SourceRouteTakesTheHopAfterTheCount) {
  Selection s("", "(DESCRIPTION=(HOP_COUNT=2)(PATH_LIST=(HOP=(ADDRESS=(PROTOCOL=tcp)(HOST=h1)(PORT=1)))"
                  "(HOP=(ADDRESS=(PROTOCOL=tcp)(HOST=h2)(PORT=1)))(HOP=(ADDRESS=(PROTOCOL=tcp)(HOST=h3)(PORT=1)))))");
  std::string hop;
  EXPECT_EQ(s.next(&hop), 1);
  EXPECT_EQ(hop, "h3");
  EXPECT_EQ(s.next(&hop), -1);
  EXPECT_EQ(s.res.nrres, uint32_t(NRE_NOROUTE));
}

// Addresses without a community are called directly, in the order written. Running out gives
// NRE_NOADDRESS here, not the NRE_NOROUTE of a source route.
TEST(RouteSelection, AddressListWithoutCommunitiesInOrder) {
  Selection s("", "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=ipc)(KEY=k1))(ADDRESS=(PROTOCOL=ipc)(KEY=k2))"
                  "(ADDRESS=(PROTOCOL=ipc)(KEY=k3))))");
  std::string hop;
  for (const char* want : {"k1", "k2", "k3"}) {
    EXPECT_EQ(s.next(&hop), 1);
    EXPECT_EQ(hop, want);
  }
  EXPECT_EQ(s.next(&hop), -1);
  EXPECT_EQ(s.res.nrres, uint32_t(NRE_NOADDRESS));
}

// Three addresses and process id 1 give the start 1 mod 3 = 1, so the walk is i2, i3 and then
// round to i1. Each interchange is offered once before NRE_NOROUTE.
TEST(RouteSelection, PreferredInterchangesWalkFromTheBalancingStart) {
  Selection s("PREFERRED_CMANAGERS = (CMANAGER_LIST="
              "(CMANAGER=(CMANAGER_NAME=c1)(ADDRESS=(PROTOCOL=ipc)(KEY=i1)(COMMUNITY=n1)))"
              "(CMANAGER=(CMANAGER_NAME=c2)(ADDRESS=(PROTOCOL=ipc)(KEY=i2)(COMMUNITY=n1)))"
              "(CMANAGER=(CMANAGER_NAME=c3)(ADDRESS=(PROTOCOL=ipc)(KEY=i3)(COMMUNITY=n1))))\n"
              "CLIENT_PROCESS_ID = 1\nLOCAL_COMMUNITIES = (COMMUNITY=n1)\n",
              "(DESCRIPTION=(ADDRESS=(PROTOCOL=ipc)(KEY=dest)(COMMUNITY=far)))");
  std::string hop;
  for (const char* want : {"i2", "i3", "i1"}) {
    // The destination's community is far, not the local n1, so an interchange is chosen and the
    // result is 0.
    EXPECT_EQ(s.next(&hop), 0);
    EXPECT_EQ(hop, want);
  }
  EXPECT_EQ(s.next(&hop), -1);
  EXPECT_EQ(s.res.nrres, uint32_t(NRE_NOROUTE));
}

TEST(RouteSelection, LocalCommunitiesAndFailedCommunities) {
  const char* two = "LOCAL_COMMUNITIES = (COMMUNITY_LIST=(COMMUNITY=a)(COMMUNITY=b))\n"
                    "PREFERRED_CMANAGERS = (CMANAGER=(CMANAGER_NAME=c1)(ADDRESS=(PROTOCOL=ipc)(KEY=i1)(COMMUNITY=a)))\n";
  {
    Selection s(two, "(DESCRIPTION=(ADDRESS=(PROTOCOL=ipc)(KEY=dest)(COMMUNITY=b)))");
    std::string hop;
    EXPECT_EQ(s.next(&hop), 1) << "a destination in a local community is called directly";
    EXPECT_EQ(hop, "dest");
    // Choosing the direct address has entered its community b under FC in the global's FADRL.
    EXPECT_EQ(text(nri_find(s.net.ctx ? rg_of(s.net)->fadrl : nullptr, "FADRL/FC")), "(FC=(b=))");
  }
  {
    // The same destination as above; only the added NAVIGATION line changes the choice from dest
    // to i1.
    Selection s(std::string(two) + "NAVIGATION = on\n", "(DESCRIPTION=(ADDRESS=(PROTOCOL=ipc)(KEY=dest)(COMMUNITY=b)))");
    std::string hop;
    EXPECT_EQ(s.next(&hop), 0) << "with navigation the interchanges are asked";
    EXPECT_EQ(hop, "i1");
  }
  {
    // The community far is already listed as failed, so neither dest nor the interchange i1 is
    // offered.
    Selection s(two, "(DESCRIPTION=(FADRL=(FC=(far=))(FG=))(ADDRESS=(PROTOCOL=ipc)(KEY=dest)(COMMUNITY=far)))");
    // The failure is planted by hand, as no session is made that could record it; the old tree is
    // freed before its pointer is overwritten.
    nlnvdeb(rg_of(s.net)->fadrl);
    rg_of(s.net)->fadrl = nri_parse("(FADRL=(FC=(far=))(FG=))");
    std::string hop;
    EXPECT_EQ(s.next(&hop), -1);
    EXPECT_EQ(s.res.nrres, uint32_t(NRE_NOADDRESS));
  }
}

}  // namespace
