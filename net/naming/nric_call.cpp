/*
** The routed call: every outgoing session of the agent is opened here. Route
** selection gives the next hop (the destination, a preferred interchange, a
** redirect target, a source-route or navigator hop); the session call to it
** is classified, interchange refusals (errors, redirects, failed-address
** lists) are processed, and other hops are tried until one call succeeds or
** no route is left.
**
** Beyond the hop-by-hop rules: a DESCRIPTION_LIST (a name with several
** addresses) is tried description by description; redirects are followed at
** most NRI_MAXREDIRECTS times; an interchange that reports a network error
** is asked again at most NRI_MAXNETRETRY times and then routed around like
** one that has no route; and at most NRI_MAXATTEMPTS session calls are made
** in one routed call. So interchanges that redirect to each other or keep
** failing the same way cannot hold a caller forever.
*/
#include <sched.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "nnctx.h"
#include "nri.h"

namespace {

const char* const kFn = "nricall";

enum Class { END, RETRY, REFUSE, OTHER };

Class classify(uint32_t e) {
  switch (e) {
    case 12533: case 12535: case 12550: case 12560:
      return END;
    case 12538: case 12540: case 12541: case 12543: case 12549: case 12557: case 12558: case 12565:
      return RETRY;
    case 12564:
      return REFUSE;
    default:
      return OTHER;
  }
}

int fail(NsResultRecord* res, uint32_t code) {
  res->nrres = code;
  return -1;
}

bool render(const nlnv* nv, std::string* out) {
  if (!nv) return false;
  *out = nlnvtext(nv);
  return out->size() < size_t(NRI_BUFSIZE);
}

/* Append a failure record (the fifth slot takes every later failure). */
void add_failure(RoutingGlobal* rg, const NsResultRecord& rec, const std::string& name) {
  if (rg->failidx < 0) rg->failidx = 0;
  rg->failures[rg->failidx] = rec;
  rg->failnames[rg->failidx] = name.substr(0, 64);
  if (rg->failidx < NRI_MAXFAILURES - 1) rg->failidx++;
}

/* The state of one routed call to one description. */
struct Call {
  NetworkGlobalContext* ctx;
  NsGlobal* gbl;
  RoutingGlobal* rg;
  NsConnection* cxd;
  NsCallOptions* opts;
  NsResultRecord* res;
  nlnv* cb = nullptr; /* connect binding */
  nlnv* rb = nullptr; /* routing binding */
  bool addrlist = false;
  ~Call() {
    nlnvdeb(cb);
    nlnvdeb(rb);
  }
};

/* Delete DESCRIPTION/ADDRESS from the routing binding. */
bool drop_hop(Call& c) { return nlnvdbp(c.rb, "DESCRIPTION/ADDRESS", 0) == 0; }

/* Remove the FC entries that name the community of a failed interchange. */
void nrifcd(nlnv* fg, nlnv* fc) {
  if (!fg || !fc || !nlnvisa(fg) || !nlnvisa(fc)) return;
  for (const nlnv* g : fg->kids) {
    std::string com;
    if (!nri_atom(g, (g->name + "/C").c_str(), &com)) return;
    for (size_t i = 0; i < fc->kids.size();) {
      if (fc->kids[i]->name == com) {
        nlnvdeb(fc->kids[i]);
        fc->kids.erase(fc->kids.begin() + long(i));
      } else {
        i++;
      }
    }
  }
}

/* Record the current hop's interchange as failed. Returns 2 or -1. */
int nricfg(Call& c) {
  nnctx_trace(c.ctx, kFn, NNTR_INFO, "Get failed interchange information");
  std::string name, com;
  const nlnv* adr = nri_find(static_cast<const nlnv*>(c.rb), "DESCRIPTION/ADDRESS");
  if (!adr || !nri_atom(adr, "ADDRESS/CMANAGER_NAME", &name) || !nri_atom(adr, "ADDRESS/COMMUNITY", &com)) {
    nnctx_trace(c.ctx, kFn, NNTR_INFO, "Unable to find interchange name or community in address");
    return fail(c.res, NRE_NOCOMPONENT);
  }
  nlnv* fg = nri_find(c.rg->fadrl, "FADRL/FG");
  nlnv* fc = nri_find(c.rg->fadrl, "FADRL/FC");
  if (!fg || !fc) {
    nnctx_trace(c.ctx, kFn, NNTR_INFO, "No failed address CMANAGER or Communitycomponent in failed address list");
    return fail(c.res, NRE_NOCOMPONENT);
  }
  std::string had;
  if (nlnvisa(fg) && nri_atom(fg, ("FG/" + name + "/C").c_str(), &had) && had == com) {
    nnctx_trace(c.ctx, kFn, NNTR_INFO, "Failed CMANAGER_NAME=%s component already in failed address list", name.c_str());
    return fail(c.res, NRE_ALREADYFAILED);
  }
  nlnv* e = nri_parse("(" + name + "=(T=0)(C=" + com + "))");
  if (!e) return fail(c.res, NRE_BINDING);
  if (nlnvibb(fg, e) != 0) {
    nnctx_trace(c.ctx, kFn, NNTR_INFO, "Bad route update entries.. Failing");
    return fail(c.res, NRE_NOCOMPONENT);
  }
  if (!drop_hop(c)) return fail(c.res, NRE_BINDING);
  nrifcd(fg, fc);
  nnctx_trace(c.ctx, kFn, NNTR_INFO, "Updated failed interchange information");
  return 2;
}

/* The routing result of an interchange's ERROR atom; 0 for a number above 0. */
uint32_t error_class(const std::string& e) {
  static const struct {
    const char* atom;
    uint32_t code;
  } table[] = {{"NOROUTE", NRE_NOROUTE},   {"REDFAIL", NRE_REFREDFAIL}, {"NOCONN", NRE_REFNOCONN},
               {"NETWORK", NRE_REFNETWORK}, {"ACPTFAIL", NRE_REFACPTFAIL}, {"SHUTDOWN", NRE_REFNETWORK}};
  for (const auto& t : table)
    if (strcasecmp(e.c_str(), t.atom) == 0) return t.code;
  char* end = nullptr;
  long n = strtol(e.c_str(), &end, 10);
  if (!e.empty() && end && *end == '\0' && n > 0) return 0;
  return NRE_REFOTHER;
}

/* ERROR_STACK: four comma-separated numbers; anything else is ignored. */
bool error_stack(const std::string& s, uint32_t v[4]) {
  const char* p = s.c_str();
  for (int i = 0; i < 4; i++) {
    char* end = nullptr;
    unsigned long n = strtoul(p, &end, 10);
    if (end == p) return false;
    v[i] = uint32_t(n);
    while (*end == ' ') end++;
    if (i < 3 && *end != ',') return false;
    p = i < 3 ? end + 1 : end;
  }
  return *p == '\0';
}

void back_one_interchange(RoutingGlobal* rg) {
  if (rg->pref && rg->examined > 0) rg->examined--;
}

/* A redirect to an ADDRESS: queue it for route selection. Returns 2 or -1. */
int follow_redirect(Call& c, const nlnv* red, const std::string& refuser) {
  RoutingGlobal* rg = c.rg;
  if (++rg->redirects > NRI_MAXREDIRECTS) {
    nnctx_trace(c.ctx, kFn, NNTR_ERR, "Redirect limit of %d reached, giving up", int(NRI_MAXREDIRECTS));
    return fail(c.res, NRE_BADROUTE);
  }
  if (nri_add(rg->redirect, red) != 0) return fail(c.res, NRE_BINDING);
  std::string cm;
  if (nri_atom(red, "ADDRESS/CMANAGER_NAME", &cm) && rg->pref) {
    for (int i = 1; i <= nlnvnnv(rg->pref); i++) {
      const nlnv* a = nullptr;
      std::string n;
      if (nlnvgin(static_cast<const nlnv*>(rg->pref), i, &a) == 0 && nri_atom(a, "ADDRESS/CMANAGER_NAME", &n) && n == cm) {
        rg->balstart = i - 1;
        break;
      }
    }
  }
  std::string com;
  if (nri_atom(c.cb, "DESCRIPTION/ADDRESS/COMMUNITY", &com)) {
    std::string entry = "(FADR=(COMMUNITY=" + com + ")(CMANAGER_NAME=" + refuser + "))";
    if (nlnvtext(rg->tmpfail).find(entry) == std::string::npos) {
      nlnv* e = nri_parse(entry);
      if (!e || nlnvibb(rg->tmpfail, e) != 0) return fail(c.res, NRE_BINDING);
      nlnvdbp(rg->tmpfail, "FADRL/TMP", 0);
    }
  }
  if (!drop_hop(c)) return fail(c.res, NRE_BINDING);
  nnctx_trace(c.ctx, kFn, NNTR_INFO, "Continuing after redirect");
  return 2;
}

/* An interchange's refuse reply. Returns 2 (next route) or -1. */
int nricpgi(Call& c, const nlnv* refuse) {
  RoutingGlobal* rg = c.rg;
  std::string err;
  if (!nri_atom(refuse, "DESCRIPTION/GWAY/ERROR", &err)) return fail(c.res, NRE_APPREFUSE);
  NsResultRecord rec = *c.res;
  rec.nrres = error_class(err);
  if (rec.nrres == 0) {
    nnctx_trace(c.ctx, kFn, NNTR_ERR, "This is a P2 bug. The interchange is returning data in wrong format.");
    return fail(c.res, NRE_APPREFUSE);
  }
  std::string stack;
  uint32_t v[4];
  if (nri_atom(refuse, "DESCRIPTION/GWAY/ERROR_STACK", &stack) && error_stack(stack, v)) {
    rec.nrres = v[0];
    rec.nsresn = v[1];
    rec.nrrw5 = v[2];
    rec.nrrw6 = v[3];
    nnctx_trace(c.ctx, kFn, NNTR_INFO, "Remote result descriptor: %u,%u,%u,%u", v[0], v[1], v[2], v[3]);
  }
  std::string refuser;
  nri_atom(refuse, "DESCRIPTION/GWAY/CMANAGER_NAME", &refuser);
  add_failure(rg, rec, refuser);
  *c.res = rec;
  const nlnv* fadrl = nri_find(refuse, "DESCRIPTION/GWAY/FADRL");
  if (fadrl) {
    nlnv* copy = nullptr;
    if (nlnvcpb(fadrl, &copy) != 0) return fail(c.res, NRE_BINDING);
    nlnvdeb(rg->fadrl);
    rg->fadrl = copy;
  }
  switch (rec.nrres) {
    case 12229: case NRE_REFNOCONN: case NRE_REFACPTFAIL: case NRE_REFREDFAIL:
      nnctx_trace(c.ctx, kFn, NNTR_INFO, "Failure of call through interchange pump");
      drop_hop(c);
      return 2;
    case NRE_REFNETWORK:
      /* Ask the same interchange again a few times, then route around it. */
      if (rg->netretry < NRI_MAXNETRETRY) {
        rg->netretry++;
        nnctx_trace(c.ctx, kFn, NNTR_INFO, "Network error failure of call through interchange pump");
        drop_hop(c);
        back_one_interchange(rg);
        return 2;
      }
      rg->netretry = 0;
      break;
    case NRE_REFOTHER: {
      const nlnv* red = nri_find(refuse, "DESCRIPTION/GWAY/RED");
      if (!red) return -1;
      nnctx_trace(c.ctx, kFn, NNTR_INFO, "Got redirect from interchange");
      if (const nlnv* radr = nri_find(red, "RED/ADDRESS")) return follow_redirect(c, radr, refuser);
      std::string atom;
      if (nri_atom(red, "RED", &atom) && atom.compare(0, 4, "NONE") == 0 && atom.size() == 4) {
        const nlnv* dc = nri_find(refuse, "DESCRIPTION/GWAY/DCNME");
        if (!dc) return fail(c.res, NRE_BINDING);
        if (nrigla(c.ctx, rg, c.cb, rg->pending, dc, rg->fadrl, c.res) == 1) {
          drop_hop(c);
          return 2;
        }
        nnctx_trace(c.ctx, kFn, NNTR_INFO, "Redirect failure bad route");
        return fail(c.res, NRE_BADROUTE);
      }
      break; /* any other atom: reroute */
    }
    case NRE_NOROUTE:
      break;
    default:
      return -1;
  }
  back_one_interchange(rg);
  nnctx_trace(c.ctx, kFn, NNTR_INFO, "Reroute around possibly failed interchange");
  return nricfg(c);
}

/* One session call to the hop in hop. Returns 0, 2 (next route) or -1. */
int nricdt(Call& c, std::string hop, const std::string& cdata, NsDesc* ret, int kind) {
  nnctx_trace(c.ctx, kFn, NNTR_INFO, "Calling with outgoing connect data %s", cdata.c_str());
  NsDesc hd{uint32_t(hop.size()), uint32_t(hop.size() + 1), hop.data()};
  nricsn_strip_cmanager_names(c.ctx, hop.data(), &hd);
  NsDesc cd{uint32_t(cdata.size()), uint32_t(cdata.size()), const_cast<char*>(cdata.data())};
  ret->len = 0;
  NsCallOptions saved{};
  if (c.opts) saved = *c.opts;
  for (int retries = 0;; retries++) {
    if (++c.rg->attempts > NRI_MAXATTEMPTS) {
      nnctx_trace(c.ctx, kFn, NNTR_ERR, "Attempt limit of %d calls reached, giving up", int(NRI_MAXATTEMPTS));
      return fail(c.res, NRE_NOROUTE);
    }
    if (c.opts) *c.opts = saved;
    if (nscall(c.gbl, c.cxd, &hd, &cd, ret, c.opts, c.res) == 0) {
      std::string r(ret->buf, ret->len < ret->size ? ret->len : ret->size);
      nnctx_trace(c.ctx, kFn, NNTR_INFO,
                  c.opts && (c.opts->flags & NSCO_ASYNC) ? "Async nscall partially completed: returned data %s"
                                                         : "Call successful: returned data %s",
                  r.c_str());
      return 0;
    }
    nnctx_trace(c.ctx, kFn, NNTR_INFO, "Call failed...");
    Class k = classify(c.res->nsresn);
    if (k == RETRY && retries < 2 && kind != 1) {
      sched_yield();
      continue;
    }
    if (k == END || k == RETRY) {
      if (c.opts) *c.opts = saved;
      if (kind != 1) {
        nnctx_trace(c.ctx, kFn, NNTR_INFO, "Call failed because intermediate interchange failed...");
        return nricfg(c);
      }
      nricmse(c.ctx, c.res);
      add_failure(c.rg, *c.res, "");
      nnctx_trace(c.ctx, kFn, NNTR_INFO, "Call made to destination");
      if (!c.addrlist) return -1;
      if (!drop_hop(c)) return fail(c.res, NRE_BINDING);
      c.res->nrres = 0;
      nnctx_trace(c.ctx, kFn, NNTR_INFO, "Processing address list so continuing");
      return 2;
    }
    if (k == REFUSE) {
      nnctx_trace(c.ctx, kFn, NNTR_INFO, "Got refuse from call");
      std::string data(ret->buf, ret->len < ret->size ? ret->len : ret->size);
      nlnv* refuse = nri_parse(data);
      if (!refuse) {
        nnctx_trace(c.ctx, kFn, NNTR_INFO, "Application refuse %s", data.c_str());
        return fail(c.res, NRE_APPREFUSE);
      }
      int r = nricpgi(c, refuse);
      nlnvdeb(refuse);
      if (c.res->nrres != NRE_APPREFUSE) {
        nnctx_trace(c.ctx, kFn, NNTR_INFO, "refused data: %s", data.c_str());
        if (c.opts) *c.opts = saved;
      }
      return r;
    }
    return fail(c.res, NRE_SESSION);
  }
}

/* Steps 6 to 10 of a routed call for one description. */
int route_one(Call& c, NsDesc* addr, NsDesc* retdata) {
  RoutingGlobal* rg = c.rg;
  const char* name = nullptr;
  size_t nlen = 0;
  nlnvgtn(c.cb, &name, &nlen);
  if (!(nlen == 11 && strncasecmp(name, "DESCRIPTION", 11) == 0)) {
    nlnv* d = nri_parse("(DESCRIPTION=)");
    if (!d) return fail(c.res, NRE_BINDING);
    nlnvuvb(d, c.cb);
    c.cb = d;
  }
  bool wantfadrl = false;
  if (const nlnv* f = nri_find(static_cast<const nlnv*>(c.cb), "DESCRIPTION/FADRL")) {
    nnctx_trace(c.ctx, kFn, NNTR_INFO, "Need failed address information");
    wantfadrl = addr != nullptr;
    if (nri_find(f, "FADRL/COMMUNITY_LIST")) {
      nlnv* copy = nullptr;
      if (nlnvcpb(f, &copy) != 0) {
        nnctx_trace(c.ctx, kFn, NNTR_INFO, "could not copy failed address binding");
        return fail(c.res, NRE_NOMEM);
      }
      nlnvdeb(rg->fadrl);
      rg->fadrl = copy;
    }
    nlnvdbp(c.cb, "DESCRIPTION/FADRL", 0);
  }
  if (nlnvcpb(c.cb, &c.rb) != 0) {
    nnctx_trace(c.ctx, kFn, NNTR_INFO, "Failed to copy connect binding for routing");
    return fail(c.res, NRE_BINDING);
  }
  while (nlnvdbp(c.rb, "DESCRIPTION/ADDRESS", 0) == 0) {}
  while (nlnvdbp(c.rb, "DESCRIPTION/ADDRESS_LIST", 0) == 0) {}
  c.addrlist = nri_find(static_cast<const nlnv*>(c.cb), "DESCRIPTION/ADDRESS_LIST") != nullptr;
  std::string cdbase;
  if (!render(c.cb, &cdbase)) return fail(c.res, NRE_BINDING);
  char internal[NRI_BUFSIZE];
  bool own = retdata && retdata->size > uint32_t(NRI_BUFSIZE);
  NsDesc iret{0, own ? retdata->size : uint32_t(sizeof internal), own ? retdata->buf : internal};
  int result = -1;
  for (;;) {
    int kind = nric2a(c.ctx, c.gbl, c.cb, c.rb, c.res);
    if (kind < 0) {
      nricie(c.ctx, rg, c.res);
      result = -1;
      break;
    }
    nnctx_trace(c.ctx, kFn, NNTR_INFO, "Got routable address information");
    std::string hop;
    if (!render(c.rb, &hop)) {
      result = fail(c.res, NRE_BINDING);
      break;
    }
    std::string proto;
    if (nri_atom(c.rb, "DESCRIPTION/ADDRESS/PROTOCOL", &proto) && strcasecmp(proto.c_str(), "IPC") == 0 && c.addrlist) {
      if (!render(c.cb, &cdbase)) {
        result = fail(c.res, NRE_BINDING);
        break;
      }
      nnctx_trace(c.ctx, kFn, NNTR_INFO, "Removed IPC address from address list");
    }
    std::string cdata = cdbase.substr(0, cdbase.size() - 1);
    if (kind != 1) {
      std::string f;
      if (!render(rg->fadrl, &f)) {
        result = fail(c.res, NRE_BINDING);
        break;
      }
      cdata += f;
    }
    cdata += ")";
    if (cdata.size() >= size_t(NRI_BUFSIZE)) {
      result = fail(c.res, NRE_BINDING);
      break;
    }
    nnctx_trace(c.ctx, kFn, NNTR_INFO, "Making call with following address information: %s", hop.c_str());
    if (c.opts && (c.opts->flags & NSCO_ASYNC) && retdata) {
      result = nricdt(c, hop, cdata, retdata, kind);
      if (result == 0 || result == -1) break;
      continue;
    }
    result = nricdt(c, hop, cdata, &iret, kind);
    if (result != 0 && result != -1) continue;
    if (retdata) {
      retdata->len = iret.len;
      if ((!own && retdata->size < iret.len) || iret.len > iret.size) {
        nnctx_trace(c.ctx, kFn, NNTR_ERR, "Not enough memory to copy returned data into. Closing down connection");
        retdata->len = 0;
        if (result == 0) nsdisc(c.cxd, NSDISC_ABORT);
        result = fail(c.res, NRE_TOOSMALL);
      } else if (!own && iret.len) {
        memcpy(retdata->buf, internal, iret.len);
      }
    }
    break;
  }
  if (wantfadrl) {
    std::string f;
    render(rg->fadrl, &f);
    std::string text = cdbase.substr(0, cdbase.size() - 1) + f + ")";
    if (text.size() > addr->size) {
      addr->len = 0;
      if (result == 0) nsdisc(c.cxd, NSDISC_ABORT);
      return fail(c.res, NRE_TOOSMALL);
    }
    memcpy(addr->buf, text.data(), text.size());
    addr->len = uint32_t(text.size());
  }
  return result;
}

/* Step 11: reset the per-call state of the routing global. */
void end_call(NetworkGlobalContext* ctx, RoutingGlobal* rg) {
  rg->srcrouted = false;
  rg->direct = 0;
  rg->redirects = 0;
  rg->attempts = 0;
  rg->netretry = 0;
  nlnvdeb(rg->fadrl);
  rg->fadrl = nri_parse("(FADRL=(FC=)(FG=))");
  if (rg->localcom && nri_add(rg->fadrl, rg->localcom) != 0)
    nnctx_trace(ctx, kFn, NNTR_INFO, "Failed to copy originating community name value binding");
  nlnvdeb(rg->pending);
  rg->pending = nri_parse("(ADDRESS_LIST=)");
  nlnvdeb(rg->redirect);
  rg->redirect = nri_parse("(DESCRIPTION=)");
}

}  // namespace

/*
** Open a session to the connect descriptor in addr through the routing
** client (see the top of this file). retdata, when given, receives the data
** the called side returned (accept data, or the refuse data of the last
** refusal); res (else cxd->nsres) gets the routing result in word 2 and the
** session error in word 3. A descriptor carrying DESCRIPTION/FADRL comes
** back in addr with the current failed-address list in its place. Returns 0
** with cxd connected, or -1.
*/
int nricall(NsGlobal* gbl, NsConnection* cxd, NsDesc* addr, NsDesc* retdata, NsCallOptions* opts,
            NsResultRecord* res) {
  NsResultRecord local{};
  if (!res) res = cxd ? &cxd->nsres : &local;
  *res = NsResultRecord{};
  NetworkGlobalContext* ctx = gbl ? gbl->nlgbl : nullptr;
  if (!ctx || !cxd || !addr || !addr->buf) {
    nnctx_trace(ctx, kFn, NNTR_ERR, "Route global or NPD global not properly initialized");
    return fail(res, NRE_NOGLOBAL);
  }
  nnctx_trace(ctx, kFn, NNTR_INFO, "entry");
  if (!nnctx_routing_slot(ctx)) {
    uint32_t rc = nrigbi(ctx);
    if (rc != 0 && rc != NRE_NOFILE) {
      nnctx_trace(ctx, kFn, NNTR_ERR, "Route global or NPD global not properly initialized");
      return fail(res, rc);
    }
  }
  NnCtxLock hold(ctx);
  RoutingGlobal* rg = nnctx_routing_slot(ctx);
  for (auto& f : rg->failures) f = NsResultRecord{};
  for (auto& n : rg->failnames) n.clear();
  rg->failidx = -1;
  if (rg->prefcount != 0 && !(rg->flags & 1)) {
    rg->balstart = (rg->balstart + rg->examined) % rg->prefcount;
    nnctx_trace(ctx, kFn, NNTR_INFO, "nricdpii is %d and new nricdpis is %d", int(rg->examined), int(rg->balstart));
  }
  if (rg->prefcount != 0) rg->examined = 0;
  nlnv* cb = nri_parse(std::string(addr->buf, addr->len));
  if (!cb) {
    nnctx_trace(ctx, kFn, NNTR_ERR, "Poorly formed NS address %.*s", int(addr->len), addr->buf);
    return fail(res, NRE_BADDESC);
  }
  const char* name = nullptr;
  size_t nlen = 0;
  nlnvgtn(cb, &name, &nlen);
  int result = -1;
  if (nlen == 16 && strncasecmp(name, "DESCRIPTION_LIST", 16) == 0) {
    /* Several descriptions of one destination: try each in turn. */
    int n = nlnvisa(cb) ? nlnvnnv(cb) : 0;
    if (n == 0) fail(res, NRE_BADDESC);
    for (int i = 1; i <= n && result != 0; i++) {
      const nlnv* el = nullptr;
      Call c{ctx, gbl, rg, cxd, opts, res};
      if (nlnvgin(static_cast<const nlnv*>(cb), i, &el) != 0 || nlnvcpb(el, &c.cb) != 0) {
        result = fail(res, NRE_BINDING);
        break;
      }
      *res = NsResultRecord{};
      result = route_one(c, nullptr, retdata);
      if (result != 0) nnctx_trace(ctx, kFn, NNTR_INFO, "Description %d of the list failed, trying the next", i);
      end_call(ctx, rg);
    }
    nlnvdeb(cb);
  } else {
    Call c{ctx, gbl, rg, cxd, opts, res};
    c.cb = cb;
    result = route_one(c, addr, retdata);
    end_call(ctx, rg);
  }
  nnctx_trace(ctx, kFn, NNTR_INFO, "Exiting NRICALL with following termination result %d", result);
  return result;
}

/*
** Remove, in place, every "(CMANAGER_NAME" component up to and including
** its ")" from text (NUL-terminated at desc->len first), and set desc->len
** to the new length. Returns 0.
*/
int nricsn_strip_cmanager_names(NetworkGlobalContext*, char* text, NsDesc* desc) {
  text[desc->len] = '\0';
  std::string s(text, desc->len);
  for (size_t p; (p = s.find("(CMANAGER_NAME")) != std::string::npos;) {
    size_t e = s.find(')', p);
    s.erase(p, e == std::string::npos ? std::string::npos : e - p + 1);
  }
  memcpy(text, s.c_str(), s.size() + 1);
  desc->len = uint32_t(s.size());
  return 0;
}

/* Set the routing result from the session error of a failed direct call. */
void nricmse(NetworkGlobalContext*, NsResultRecord* res) {
  static const uint32_t map[][2] = {{12533, 12221}, {12538, 12222}, {12540, 12223}, {12541, 12224}, {12543, 12225},
                                    {12549, 12226}, {12550, 12227}, {12557, 12228}, {12558, 12236}};
  res->nrres = NRE_NOADDRESS;
  for (const auto& m : map)
    if (m[0] == res->nsresn) res->nrres = m[1];
}

/* Trace the final result and every recorded failure, newest first. */
void nricie(NetworkGlobalContext* ctx, RoutingGlobal* rg, NsResultRecord* res) {
  nnctx_trace(ctx, kFn, NNTR_INFO, "Result descriptor: %u,%u,%u,%u", res->nrres, res->nsresn, res->nrrw5, res->nrrw6);
  for (; rg->failidx >= 0; rg->failidx--) {
    const NsResultRecord& f = rg->failures[rg->failidx];
    if (f.nrres == 0 && f.nsresn == 0) continue;
    nnctx_trace(ctx, kFn, NNTR_INFO, "Result descriptor: %u,%u,%u,%u from Interchange: %s", f.nrres, f.nsresn, f.nrrw5,
                f.nrrw6, rg->failnames[rg->failidx].c_str());
  }
}
