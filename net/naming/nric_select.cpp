/*
** Route selection: before every session call of a routed call, choose the
** next hop and put its address into the routing binding. In order: a source
** route, a redirect left by an interchange, an address queued for a local
** community, the destination itself when it lies in a local community or
** has no community, a preferred interchange (client-side load balancing),
** and last a route from a navigator.
**
** Results: 1 the routing binding holds a destination address (call it
** directly), 0 it holds an interchange or route hop, 2 (inner steps) go on
** selecting, -1 no route with the routing result in the result record.
*/
#include <cstdlib>
#include <cstring>
#include <string>

#include "nnctx.h"
#include "nri.h"

namespace {

const char* const kFn = "nric2a";

int fail(NsResultRecord* res, uint32_t code) {
  res->nrres = code;
  return -1;
}

/* Whether the FC list of the failed-address list names a community. */
bool fc_holds(const nlnv* fc, const std::string& community) {
  if (!fc || !nlnvisa(fc)) return false;
  std::string path = "FC/" + community;
  return nri_find(fc, path.c_str()) != nullptr;
}

/* Add "(community=)" to FC (its value when FC holds no list yet). */
int fc_add(nlnv* fc, const std::string& community) {
  nlnv* e = nri_parse("(" + community + "=)");
  if (!e) return -1;
  return nlnvibb(fc, e) == 0 ? 0 : -1;
}

/* The atoms of a community binding: its own atom, or its children's. */
void community_atoms(const nlnv* c, std::vector<std::string>* out) {
  const char* v = nullptr;
  size_t len = 0;
  if (!nlnvisa(c)) {
    if (nlnvgta(c, &v, &len) == 0 && len) out->emplace_back(v, len);
    return;
  }
  for (int i = 1; i <= nlnvnnv(c); i++) {
    const nlnv* el = nullptr;
    if (nlnvgin(c, i, &el) == 0 && !nlnvisa(el) && nlnvgta(el, &v, &len) == 0) out->emplace_back(v, len);
  }
}

/* Copy DESCRIPTION/ADDRESS of from into rb. Returns 0 or -1. */
int take_address(const nlnv* adr, nlnv* rb) { return nri_add(rb, adr); }

/* Remove the i-th child (from 1) of a list binding. */
void remove_child(nlnv* list, int i) {
  nlnvdeb(list->kids[size_t(i - 1)]);
  list->kids.erase(list->kids.begin() + (i - 1));
}

/* Whether the temporary failed list excludes an interchange for the
** destination community. */
bool tmp_excludes(const RoutingGlobal* rg, const std::string& cmname, const std::string& destcom) {
  const nlnv* t = rg->tmpfail;
  if (!t || !nlnvisa(t)) return false;
  for (int i = 1; i <= nlnvnnv(t); i++) {
    const nlnv* el = nullptr;
    std::string n, c;
    if (nlnvgin(t, i, &el) != 0) continue;
    if (nri_atom(el, "FADR/CMANAGER_NAME", &n) && nri_atom(el, "FADR/COMMUNITY", &c) && n == cmname && c == destcom)
      return true;
  }
  return false;
}

/* Step 7: the next preferred interchange. 0 chosen, 2 none left, -1 failure. */
int preferred(NetworkGlobalContext* ctx, RoutingGlobal* rg, nlnv* cb, nlnv* rb, NsResultRecord* res) {
  const nlnv* fg = nri_find(static_cast<const nlnv*>(rg->fadrl), "FADRL/FG");
  if (!fg) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "No failed address CMANAGER component in failed address list");
    return fail(res, NRE_NOCOMPONENT);
  }
  nnctx_trace(ctx, kFn, NNTR_INFO, "Contact preferred interchange");
  std::string destcom;
  nri_atom(cb, "DESCRIPTION/ADDRESS/COMMUNITY", &destcom);
  while (rg->examined < rg->prefcount) {
    rg->examined++;
    int32_t idx = rg->balstart + rg->examined;
    if (idx > rg->prefcount) idx %= rg->prefcount;
    if (idx <= 0) idx = rg->prefcount;
    const nlnv* cand = nullptr;
    if (nlnvgin(static_cast<const nlnv*>(rg->pref), idx, &cand) != 0) return fail(res, NRE_BINDING);
    std::string name, com, fgc;
    if (!nri_atom(cand, "ADDRESS/CMANAGER_NAME", &name)) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "Failed to get CMANAGER_NAME component in failed address list");
      return fail(res, NRE_NOCOMPONENT);
    }
    nri_atom(cand, "ADDRESS/COMMUNITY", &com);
    std::string fgpath = "FG/" + name + "/C";
    if (nri_atom(fg, fgpath.c_str(), &fgc) && fgc.size() >= com.size() && fgc.compare(0, com.size(), com) == 0) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "CMANAGER_NAME=%s component already in failed address list", name.c_str());
      continue;
    }
    /* An excluded candidate leads to the next one; the last one is used anyway. */
    if (tmp_excludes(rg, name, destcom) && rg->examined < rg->prefcount) continue;
    if (take_address(cand, rb) != 0) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "Unable to get preferred interchange address at index %u", unsigned(rg->examined));
      return fail(res, NRE_BINDING);
    }
    nnctx_trace(ctx, kFn, NNTR_INFO, "Succeeded in getting preferred interchange address");
    return 0;
  }
  return 2;
}

/* Steps 9-11: a route from the navigator. */
int navigator_route(NetworkGlobalContext* ctx, NsGlobal* gbl, RoutingGlobal* rg, nlnv* cb, nlnv* rb, const nlnv* dcnmes,
                    NsResultRecord* res) {
  nnctx_trace(ctx, kFn, NNTR_INFO, "Application request to get route information...");
  nnctx_trace(ctx, kFn, NNTR_INFO, "Getting route information...");
  nlnv* route = nullptr;
  uint32_t rc = nrigrt(ctx, gbl, res, 20, rg->localcom, dcnmes, rg->fadrl, &route);
  if (rc) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Failed to get route information...");
    return fail(res, rc);
  }
  nnctx_trace(ctx, kFn, NNTR_INFO, "Got route information...");
  struct Free {
    nlnv* r;
    ~Free() { nlnvdeb(r); }
  } hold{route};
  const nlnv* fadrl = nri_find(static_cast<const nlnv*>(route), "RTE/FADRL");
  if (!fadrl) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Returned bad route information...");
    return fail(res, NRE_BADROUTE);
  }
  nlnv* copy = nullptr;
  if (nlnvcpb(fadrl, &copy) != 0) return fail(res, NRE_BINDING);
  nlnvdeb(rg->fadrl);
  rg->fadrl = copy;
  if (nri_find(static_cast<const nlnv*>(route), "RTE/ERROR")) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Unable to route to destinatoin, error ocurred...");
    return fail(res, NRE_NOROUTE);
  }
  const nlnv* hops = nri_find(static_cast<const nlnv*>(route), "RTE/HOPS");
  const nlnv* hop = nullptr;
  if (!hops || !nlnvisa(hops) || nlnvgin(hops, 1, &hop) != 0) return fail(res, NRE_BADROUTE);
  std::string gadr;
  const nlnv* gaddress = nri_find(hop, "HOP/GADR/ADDRESS");
  bool atom = nri_atom(hop, "HOP/GADR", &gadr);
  if (!atom && !gaddress) return fail(res, NRE_BADROUTE);
  if (atom && gadr == "NONE") {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Local community call...");
    const nlnv* dc = nri_find(static_cast<const nlnv*>(route), "RTE/DCNME");
    if (!dc) return fail(res, NRE_BINDING);
    int r = nrigla(ctx, rg, cb, rb, dc, rg->fadrl, res);
    if (r == 2) {
      /* No address of the destination lies in the named communities: there
      ** is nothing to call. */
      nnctx_trace(ctx, kFn, NNTR_INFO, "Returned bad route information...");
      return fail(res, NRE_BADROUTE);
    }
    return r;
  }
  if (atom || take_address(gaddress, rb) != 0) return fail(res, NRE_BINDING);
  nnctx_trace(ctx, kFn, NNTR_INFO, "Successfully got route information...");
  return 0;
}

}  // namespace

/*
** Select the next hop of a routed call into the routing binding rb. Returns
** 1 (destination), 0 (interchange or route hop) or -1 (no route; routing
** result in res).
*/
int nric2a(NetworkGlobalContext* ctx, NsGlobal* gbl, nlnv* cb, nlnv* rb, NsResultRecord* res) {
  RoutingGlobal* rg = ctx ? static_cast<RoutingGlobal*>(nnctx_routing_slot(ctx)) : nullptr;
  if (!rg) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Global data not set");
    return fail(res, NRE_NOGLOBAL);
  }
  if (nlnv* pl = nri_find(cb, "DESCRIPTION/PATH_LIST")) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Source routed connection");
    return nridsr(ctx, rg, cb, pl, rb, res);
  }
  if (nlnvisa(rg->redirect) && nlnvnnv(rg->redirect) > 0) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Redirect address");
    const nlnv* adr = nri_find(static_cast<const nlnv*>(rg->redirect), "DESCRIPTION/ADDRESS");
    if (!adr || take_address(adr, rb) != 0 || nlnvdbp(rg->redirect, "DESCRIPTION/ADDRESS", 0) != 0)
      return fail(res, NRE_BINDING);
    return 0;
  }
  nnctx_trace(ctx, kFn, NNTR_INFO, "Getting local community information");
  int r = nriglp(ctx, rg, rb, res);
  if (r != 0) return r;
  if (rg->localcount == 0)
    nnctx_trace(ctx, kFn, NNTR_INFO, "XKPNAV.ZUL is not present. No local communities entry.");
  r = nrigla(ctx, rg, cb, rb, rg->localcom, rg->fadrl, res);
  if (r != 2) return r;
  nlnv* dcnmes = nullptr;
  r = nridst(ctx, cb, rg->fadrl, &dcnmes, rb, res);
  if (r != 0) {
    if (r == 1) nnctx_trace(ctx, kFn, NNTR_INFO, "This is a local community access");
    return r;
  }
  struct Free {
    nlnv* d;
    ~Free() { nlnvdeb(d); }
  } hold{dcnmes};
  if (rg->pref && rg->examined < rg->prefcount) {
    r = preferred(ctx, rg, cb, rb, res);
    if (r != 2) return r;
  }
  if (rg->pref && !rg->navlist) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "All preferred connection managers have been exhausted");
    return fail(res, NRE_NOROUTE);
  }
  return navigator_route(ctx, gbl, rg, cb, rb, dcnmes, res);
}

/*
** Source routing: take hop HOP_COUNT+1 of the path list (once per routed
** call). Returns 1 for the last hop, 0 for an earlier one, -1 (12198 when
** the source route was used already, 12197 when the hop is missing).
*/
int nridsr(NetworkGlobalContext* ctx, RoutingGlobal* rg, nlnv* cb, nlnv* pathlist, nlnv* rb, NsResultRecord* res) {
  if (rg->srcrouted) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Source route has already been used... Fail...");
    return fail(res, NRE_NOROUTE);
  }
  rg->srcrouted = true;
  std::string hc;
  long hops = nri_atom(cb, "DESCRIPTION/HOP_COUNT", &hc) ? strtol(hc.c_str(), nullptr, 0) : 0;
  const nlnv* hop = nullptr;
  if (hops < 0 || hops >= nlnvnnv(pathlist) || nlnvgin(static_cast<const nlnv*>(pathlist), int(hops + 1), &hop) != 0)
    return fail(res, NRE_BINDING);
  nnctx_trace(ctx, kFn, NNTR_INFO, "Hops so far in route %d", int(hops + 1));
  /* The hop holds an ADDRESS: that address is the next hop. */
  const nlnv* adr = nlnvisa(hop) ? nri_find(hop, (hop->name + "/ADDRESS").c_str()) : nullptr;
  if (take_address(adr ? adr : hop, rb) != 0) return fail(res, NRE_BINDING);
  if (hops + 1 == nlnvnnv(pathlist)) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Last hop in route...");
    return 1;
  }
  nnctx_trace(ctx, kFn, NNTR_INFO, "Got address to use for source route...");
  return 0;
}

/* The next pending local address. Returns 1 when one was taken, 0 when none
** is pending, -1 (12197). */
int nriglp(NetworkGlobalContext* ctx, RoutingGlobal* rg, nlnv* rb, NsResultRecord* res) {
  nnctx_trace(ctx, kFn, NNTR_INFO, "Looking for local addresses setup by nrigla");
  const nlnv* adr = nri_find(static_cast<const nlnv*>(rg->pending), "ADDRESS_LIST/ADDRESS");
  if (!adr) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "No addresses in the preferred address list");
    return 0;
  }
  if (take_address(adr, rb) != 0 || nlnvdbp(rg->pending, "ADDRESS_LIST/ADDRESS", 0) != 0)
    return fail(res, NRE_BINDING);
  nnctx_trace(ctx, kFn, NNTR_INFO, "Found local address..");
  return 1;
}

/*
** Move the destination addresses that lie in the given communities: the
** first into target, the rest into the pending local addresses; each one's
** community is added to FC. Returns 1 when one was moved, 2 when none lies
** in a local community (or an address has no community, or the descriptor
** has no address at all, which nridst then reports as 12196), -1 (12197,
** 12203).
*/
int nrigla(NetworkGlobalContext* ctx, RoutingGlobal* rg, nlnv* cb, nlnv* target, const nlnv* communities, nlnv* fadrl,
           NsResultRecord* res) {
  nnctx_trace(ctx, kFn, NNTR_INFO, "Getting local address information");
  nlnv* fc = nri_find(fadrl, "FADRL/FC");
  if (!fc) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "No failed community information");
    return fail(res, NRE_BINDING);
  }
  if (const nlnv* adr = nri_find(static_cast<const nlnv*>(cb), "DESCRIPTION/ADDRESS")) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Simple address...");
    std::string com;
    if (!nri_atom(adr, "ADDRESS/COMMUNITY", &com)) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "No community component so just use straight address");
      return 2;
    }
    int m = nrimlc(ctx, rg, com, communities, fc, res);
    if (m == 2) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "No local address found");
      return 2;
    }
    if (m < 0 || take_address(adr, target) != 0 || nlnvdbp(cb, "DESCRIPTION/ADDRESS", 0) != 0 || fc_add(fc, com) != 0) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "Error in finding local communities");
      return fail(res, NRE_BINDING);
    }
    return 1;
  }
  nlnv* list = nri_find(cb, "DESCRIPTION/ADDRESS_LIST");
  if (!list) return 2; /* no address at all: the destination check reports it */
  nnctx_trace(ctx, kFn, NNTR_INFO, "Address list being processed...");
  if (!nlnvisa(list)) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Processed all addresses in address list. Failed to make contact.");
    return fail(res, NRE_NOADDRESS);
  }
  nlnv* fcbefore = nullptr;
  if (nlnvcpb(fc, &fcbefore) != 0) return fail(res, NRE_BINDING);
  struct Free {
    nlnv* f;
    ~Free() { nlnvdeb(f); }
  } hold{fcbefore};
  int matches = 0;
  for (int i = 1; i <= nlnvnnv(list);) {
    const nlnv* adr = list->kids[size_t(i - 1)];
    std::string com;
    if (!nri_atom(adr, (adr->name + "/COMMUNITY").c_str(), &com)) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "No community information in address, so all addresses count as local");
      return 2;
    }
    int m = nrimlc(ctx, rg, com, communities, fcbefore, res);
    if (m == 2) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "No local address found, continuing...");
      i++;
      continue;
    }
    if (m < 0 || fc_add(fc, com) != 0 || nri_add(matches == 0 ? target : rg->pending, adr) != 0)
      return fail(res, NRE_BINDING);
    remove_child(list, i);
    matches++;
  }
  if (matches) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Return local community destination information");
    return 1;
  }
  nnctx_trace(ctx, kFn, NNTR_INFO, "No local address found");
  return 2;
}

/*
** Whether a destination community is local. Returns 0 local, 2 not local
** (12203 left in res when FC lists it as failed), -1 on a binding failure.
*/
int nrimlc(NetworkGlobalContext* ctx, RoutingGlobal* rg, const std::string& dest, const nlnv* communities,
           const nlnv* fc, NsResultRecord* res) {
  if (!communities) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "NULL local community so indicate that this is a local address");
    return 0;
  }
  std::vector<std::string> names;
  community_atoms(communities, &names);
  if (names.empty()) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Failed to get destination community name");
    return -1;
  }
  if (names.size() == 1) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Single local community entry");
  } else if (!rg->navdisabled) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Local navigation on multiple communities dis-abled. ");
    nnctx_trace(ctx, kFn, NNTR_INFO, "\tContact Navigator instead");
    return 2;
  } else {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Local navigation on multiple communities enabled,");
    nnctx_trace(ctx, kFn, NNTR_INFO, "\t do not contact Navigator.");
  }
  for (const std::string& n : names) {
    if (fc_holds(fc, n)) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "Address with community %s has been already failed", n.c_str());
      res->nrres = NRE_NOADDRESS;
      return 2;
    }
    if (n == dest) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "Successful community matched");
      return 0;
    }
  }
  nnctx_trace(ctx, kFn, NNTR_INFO, "Returning continuation condition");
  return 2;
}

/*
** Resolve the destination: an address without community is called directly
** (once); addresses with communities give the destination communities
** (DCNMES) for the interchanges and the navigator. Returns 1 (rb holds the
** address), 0 (*dcnmes built), -1 (12196, 12197, 12203, 12209, 12219).
*/
int nridst(NetworkGlobalContext* ctx, nlnv* cb, nlnv* fadrl, nlnv** dcnmes, nlnv* rb, NsResultRecord* res) {
  nnctx_trace(ctx, kFn, NNTR_INFO, "Resolving address to use to call destination or next hop");
  *dcnmes = nullptr;
  RoutingGlobal* rg = nnctx_routing_slot(ctx);
  if (!rg) return fail(res, NRE_NOGLOBAL);
  const nlnv* fc = nri_find(static_cast<const nlnv*>(fadrl), "FADRL/FC");
  if (const nlnv* adr = nri_find(static_cast<const nlnv*>(cb), "DESCRIPTION/ADDRESS")) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Found destination address");
    std::string com;
    if (!nri_atom(adr, "ADDRESS/COMMUNITY", &com)) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "Local address");
      if (rg->direct != 0) {
        nnctx_trace(ctx, kFn, NNTR_INFO, "Address used already... Erroring out");
        return fail(res, NRE_NOADDRESS);
      }
      rg->direct = 1;
      if (take_address(adr, rb) != 0 || nlnvdbp(cb, "DESCRIPTION/ADDRESS", 0) != 0) {
        nnctx_trace(ctx, kFn, NNTR_INFO, "Failure in NLNV while trying to update address");
        return fail(res, NRE_BINDING);
      }
      nnctx_trace(ctx, kFn, NNTR_INFO, "Local destination community found");
      return 1;
    }
    if (fc_holds(fc, com)) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "Found failed community.. No route to destination");
      return fail(res, NRE_NOADDRESS);
    }
    if (!(*dcnmes = nri_parse("(DCNMES=(COMMUNITY=" + com + "))"))) return fail(res, NRE_BINDING);
    nnctx_trace(ctx, kFn, NNTR_INFO, "Created communities to use to call destination.");
    return 0;
  }
  nlnv* list = nri_find(cb, "DESCRIPTION/ADDRESS_LIST");
  if (!list) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Bad Address supplied...");
    return fail(res, NRE_BADDESC);
  }
  nnctx_trace(ctx, kFn, NNTR_INFO, "Processing address list...");
  if (!nri_find(static_cast<const nlnv*>(cb), "DESCRIPTION/ADDRESS_LIST/ADDRESS/COMMUNITY")) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "No community entries so iterate over address list");
    rg->direct++;
    if (!nlnvisa(list) || nlnvnnv(list) == 0) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "No more addresses left to try...");
      return fail(res, NRE_NOADDRESS);
    }
    if (take_address(list->kids[0], rb) != 0) return fail(res, NRE_BINDING);
    remove_child(list, 1);
    return 1;
  }
  nnctx_trace(ctx, kFn, NNTR_INFO, "Looking through addresses to eliminate failed communities...");
  for (int i = nlnvnnv(list); i >= 1; i--) {
    const nlnv* adr = list->kids[size_t(i - 1)];
    std::string com;
    if (!nri_atom(adr, (adr->name + "/COMMUNITY").c_str(), &com)) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "Failed to find community in name value binding");
      nlnvdeb(*dcnmes);
      *dcnmes = nullptr;
      return fail(res, NRE_NOCOMMUNITY);
    }
    if (fc_holds(fc, com)) continue;
    nlnv* c = nri_parse("(COMMUNITY=" + com + ")");
    if (!*dcnmes) {
      *dcnmes = nri_parse("(DCNMES=(COMMUNITY=" + com + "))");
      nlnvdeb(c);
      c = nullptr;
    }
    if (!*dcnmes || (c && nlnvibb(*dcnmes, c) != 0)) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "Failed to create destination community binding");
      nlnvdeb(*dcnmes);
      *dcnmes = nullptr;
      return fail(res, NRE_BINDING);
    }
  }
  if (*dcnmes) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Found community to use to call destination");
    return 0;
  }
  nnctx_trace(ctx, kFn, NNTR_INFO, "Unable to find an address");
  return fail(res, NRE_NOADDRESS);
}
