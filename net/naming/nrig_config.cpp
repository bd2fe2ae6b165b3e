/*
** The routing configuration: the RoutingGlobal built once per process from
** the routing files xkpnav.zul (navigators, preferred interchanges, local
** communities, navigation) and intchg.zul (the interchange on this host),
** and its release.
*/
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "nlfn.h"
#include "nlpa.h"
#include "nnctx.h"
#include "nri.h"

namespace {

const char* const kFn = "nrigbni";

/* Open a routing file of the admin directory: $XKP_ADMIN/<name>, else
** network/admin/<name> under the home. Returns 0 with the table, 111 when
** the file does not exist, 103 when it cannot be used (a malformed line
** counts: a routing file is taken whole or not at all). */
int nriorf_open_routing_file(NetworkGlobalContext* ctx, nlpatbl** out, const char* name) {
  *out = nullptr;
  nlfndesc fd{"XKP_ADMIN", {"network", "admin", nullptr, nullptr}, nullptr, name, nullptr};
  nlerr er;
  nlpatbl* tbl = nullptr;
  int rc = nlpains(&er, &fd, 0, nullptr, &tbl);
  if (rc == 0) {
    *out = tbl;
    return 0;
  }
  nlpatrm(tbl);
  if (rc != NLE_NOFILE) nnctx_trace(ctx, kFn, NNTR_INFO, "%s\n", nlemrend(er).c_str());
  return rc == NLE_NOFILE ? 111 : 103;
}

bool param(const nlpatbl* tbl, const char* name, std::string* out) {
  const char* v = nullptr;
  size_t len = 0;
  if (nlpagsp(nullptr, tbl, name, 0, 0, &v, &len) != 0) return false;
  out->assign(v, len);
  return true;
}

/* A boolean parameter: 1 true, 0 false, -1 absent or not a boolean. */
int bool_param(const nlpatbl* tbl, const char* name) {
  int v = 0;
  return nlpagbp(nullptr, tbl, name, 0, 0, &v) == 0 ? v : -1;
}

/* Append text to the navigator list buffer within its 2048 bytes. */
bool nav_append(std::string* buf, const std::string& text) {
  if (buf->size() + text.size() + 1 > size_t(NRI_BUFSIZE)) return false;
  *buf += text;
  return true;
}

struct Build {
  Build(NetworkGlobalContext* c, RoutingGlobal* r) : ctx(c), rg(r) {}
  NetworkGlobalContext* ctx;
  RoutingGlobal* rg;
  nlpatbl* tbl = nullptr;
  std::string navbuf; /* empty until started */
  nlnv* tmp[3] = {nullptr, nullptr, nullptr};
  bool nolocal = false; /* LOCAL_COMMUNITIES is absent */
  ~Build() {
    nlpatrm(tbl);
    for (nlnv* t : tmp) nlnvdeb(t);
  }
};

/* NAVIGATOR_ADDRESSES for a "localnav" element: every ADDRESS appended. */
uint32_t append_localnav(Build& b) {
  std::string value;
  nnctx_trace(b.ctx, kFn, NNTR_INFO, "Found localnav entry");
  if (!param(b.tbl, "NAVIGATOR_ADDRESSES", &value)) {
    nnctx_trace(b.ctx, kFn, NNTR_INFO, "Unable to get configuration data for \"localnav\" entry.");
    nnctx_trace(b.ctx, kFn, NNTR_INFO, "Need to find %s component in file %s", "NAVIGATOR_ADDRESSES", "xkpnav.zul");
    return NRE_NAVADDR;
  }
  nlnv* na = nri_parse(value);
  b.tmp[2] = na;
  if (!na) {
    nnctx_trace(b.ctx, kFn, NNTR_INFO, "Navigator data address entry(ies) improperly formed.");
    return NRE_NAVADDR;
  }
  if (nriwrl_wrap_list(&b.tmp[2], "ADDRESS_LIST/ADDRESS", "ADDRESS", "(ADDRESS_LIST=)") != 0) {
    nnctx_trace(b.ctx, kFn, NNTR_INFO, "Unable to find address list or address in navigator address data");
    return NRE_NAVADDR;
  }
  na = b.tmp[2];
  for (int i = 1; i <= nlnvnnv(na); i++) {
    const nlnv* el = nullptr;
    if (nlnvgin(static_cast<const nlnv*>(na), i, &el) != 0) return NRE_BINDING;
    if (!nav_append(&b.navbuf, nlnvtext(el))) {
      nnctx_trace(b.ctx, kFn, NNTR_INFO, "Failed to create string for preferred navigator list");
      return NRE_BINDING;
    }
  }
  return 0;
}

uint32_t read_navigators(Build& b) {
  std::string value;
  if (!param(b.tbl, "PREFERRED_NAVIGATORS", &value)) return 0;
  nnctx_trace(b.ctx, kFn, NNTR_INFO, "Found preferred Navigators entry");
  b.tmp[0] = nri_parse(value);
  if (!b.tmp[0] || nriwrl_wrap_list(&b.tmp[0], "NAVIGATOR_LIST/ADDRESS", "ADDRESS", "(NAVIGATOR_LIST=)") != 0) {
    nnctx_trace(b.ctx, kFn, NNTR_INFO, "Preferred Navigator entry improperly formed.");
    return NRE_BADNAV;
  }
  if (b.navbuf.empty()) b.navbuf = "(NAVIGATOR_LIST=";
  bool atom_seen = false;
  const nlnv* list = b.tmp[0];
  for (int i = 1; i <= nlnvnnv(list); i++) {
    const nlnv* el = nullptr;
    if (nlnvgin(list, i, &el) != 0) return NRE_BINDING;
    if (!atom_seen && !nlnvisa(el)) {
      atom_seen = true;
      const char* a = nullptr;
      size_t alen = 0;
      nlnvgta(el, &a, &alen);
      if (alen == 8 && strncasecmp(a, "localnav", 8) == 0) {
        uint32_t rc = append_localnav(b);
        if (rc) return rc;
        continue;
      }
    }
    if (!nav_append(&b.navbuf, nlnvtext(el))) {
      nnctx_trace(b.ctx, kFn, NNTR_INFO, "Failed to create string for preferred navigator list");
      return NRE_BINDING;
    }
  }
  b.navbuf += ")";
  if (!(b.rg->navlist = nri_parse(b.navbuf))) {
    nnctx_trace(b.ctx, kFn, NNTR_INFO, "Failed to create binding for preferred navigator list");
    return NRE_BINDING;
  }
  return 0;
}

uint32_t read_interchanges(Build& b) {
  std::string value;
  RoutingGlobal* rg = b.rg;
  if (!param(b.tbl, "PREFERRED_CMANAGERS", &value)) return 0;
  nnctx_trace(b.ctx, kFn, NNTR_INFO, "Found PREFERRED_CMANAGER data");
  b.tmp[1] = nri_parse(value);
  if (!b.tmp[1] || nriwrl_wrap_list(&b.tmp[1], "CMANAGER_LIST/CMANAGER", "CMANAGER", "(CMANAGER_LIST=)") != 0)
    return NRE_BADCM;
  rg->pref = nri_parse("(ADDRESS_LIST=)");
  const nlnv* list = b.tmp[1];
  int32_t count = 0;
  for (int i = 1; i <= nlnvnnv(list); i++) {
    const nlnv* cm = nullptr;
    if (nlnvgin(list, i, &cm) != 0) return NRE_BINDING;
    const nlnv* name = nri_find(cm, "CMANAGER/CMANAGER_NAME");
    if (!name) {
      nnctx_trace(b.ctx, kFn, NNTR_INFO, "Could not find interchange name");
      return NRE_NOCMNAME;
    }
    const nlnv* adr = nri_find(cm, "CMANAGER/ADDRESS");
    if (!adr) adr = nri_find(cm, "CMANAGER/ADDRESS_LIST");
    if (!adr) {
      nnctx_trace(b.ctx, kFn, NNTR_INFO, "Could not find connection manager address");
      return NRE_NOCMADDR;
    }
    nlnv* al = nullptr;
    if (nlnvcpb(adr, &al) != 0) return NRE_BINDING;
    if (nriwrl_wrap_list(&al, "ADDRESS_LIST/ADDRESS", "ADDRESS", "(ADDRESS_LIST=)") != 0) {
      nlnvdeb(al);
      return NRE_BADCM;
    }
    for (int k = 1; k <= nlnvnnv(al); k++) {
      const nlnv* a = nullptr;
      nlnv *ac = nullptr, *nc = nullptr;
      if (nlnvgin(static_cast<const nlnv*>(al), k, &a) != 0 || nlnvcpb(a, &ac) != 0 || nlnvcpb(name, &nc) != 0 ||
          nlnvibb(ac, nc) != 0 || nlnvibb(rg->pref, ac) != 0) {
        nlnvdeb(al);
        return NRE_BINDING;
      }
      count++;
    }
    nlnvdeb(al);
  }
  if (bool_param(b.tbl, "DISABLE_CLIENT_SIDE_LOAD_BALANCING") == 1) {
    rg->flags |= 1;
  } else {
    rg->flags &= uint16_t(~1u);
    unsigned long pid = 0;
    if (nlpagup(nullptr, b.tbl, "CLIENT_PROCESS_ID", 0, 0, &pid) != 0) pid = unsigned(getpid());
    rg->balstart = count > 0 ? int32_t(pid) % count : 0;
    if (rg->balstart < 0) rg->balstart += count;
  }
  rg->prefcount = count;
  return 0;
}

/* LOCAL_COMMUNITIES and NAVIGATION; returns the build's final result. */
uint32_t read_communities(Build& b) {
  RoutingGlobal* rg = b.rg;
  std::string value;
  bool routes = rg->navlist || rg->pref;
  if (!param(b.tbl, "LOCAL_COMMUNITIES", &value)) {
    nnctx_trace(b.ctx, kFn, NNTR_INFO, "Could not find local communities");
    b.nolocal = true;
    if (!routes) {
      nnctx_trace(b.ctx, kFn, NNTR_INFO, "Empty XKPNAV.ZUL present");
      return NRE_NOFILE;
    }
    return NRE_LOCALCOM;
  }
  if (!(rg->localcom = nri_parse(value))) {
    nnctx_trace(b.ctx, kFn, NNTR_INFO, "Could not create local communities entry in global data");
    return NRE_LOCALCOM;
  }
  if (nriwrl_wrap_list(&rg->localcom, "COMMUNITY_LIST/COMMUNITY", "COMMUNITY", "(COMMUNITY_LIST=)") != 0)
    return NRE_LOCALCOM;
  rg->localcount = nlnvnnv(rg->localcom);
  if (!routes) nnctx_trace(b.ctx, kFn, NNTR_INFO, "Could not find preferred cmanager nor preferred navigator entries");
  if (nri_add(rg->fadrl, rg->localcom) != 0) return NRE_BINDING;
  if (bool_param(b.tbl, "NAVIGATION") == 1) {
    nnctx_trace(b.ctx, kFn, NNTR_INFO, "Local Routing option is on, will contact Navigator.");
    rg->navdisabled = 0;
  } else {
    nnctx_trace(b.ctx, kFn, NNTR_INFO, "Local Navigation option is disabled, will not contact Navigator.");
    rg->navdisabled = 1;
  }
  return 0;
}

void free_global(RoutingGlobal* rg) {
  for (nlnv* nv : {rg->redirect, rg->pref, rg->tmpfail, rg->navlist, rg->localcom, rg->pending, rg->fadrl})
    nlnvdeb(nv);
  if (rg->navconnected) nsdisc(&rg->navcxd, NSDISC_NORMAL);
  delete rg;
}

}  // namespace

nlnv* nri_find(nlnv* nv, const char* path) {
  nlnv* out = nullptr;
  return nv && nlnvfbp(nv, path, 0, &out) == 0 ? out : nullptr;
}

const nlnv* nri_find(const nlnv* nv, const char* path) {
  const nlnv* out = nullptr;
  return nv && nlnvfbp(nv, path, 0, &out) == 0 ? out : nullptr;
}

bool nri_atom(const nlnv* nv, const char* path, std::string* out) {
  const char* v = nullptr;
  size_t len = 0;
  if (!nv || nlnvgap(nv, path, 0, &v, &len) != 0) return false;
  out->assign(v, len);
  return true;
}

nlnv* nri_parse(const std::string& text) {
  nlnv* nv = nullptr;
  return nlnvcrb(text.c_str(), text.size(), &nv) == 0 ? nv : nullptr;
}

/* Insert a copy of child into target's value (its value when target holds
** no list yet). Returns 0 or -1. */
int nri_add(nlnv* target, const nlnv* child) {
  nlnv* c = nullptr;
  if (!target || !child || nlnvcpb(child, &c) != 0) return -1;
  return nlnvibb(target, c) == 0 ? 0 : -1;
}

/*
** Bring a configured value into list form: kept when listpath is found;
** when the binding itself is the element, it becomes the one value of a new
** binding parsed from emptytext (*nv replaced). Returns 0 or -1.
*/
int nriwrl_wrap_list(nlnv** nv, const char* listpath, const char* element, const char* emptytext) {
  if (nri_find(static_cast<const nlnv*>(*nv), listpath)) return 0;
  if (!nri_find(static_cast<const nlnv*>(*nv), element)) return -1;
  nlnv* list = nri_parse(emptytext);
  nlnv* copy = nullptr;
  if (!list || nlnvcpb(*nv, &copy) != 0) {
    nlnvdeb(list);
    return -1;
  }
  nlnvuvb(list, copy);
  nlnvdeb(*nv);
  *nv = list;
  return 0;
}

/* Build the routing global from xkpnav.zul and intchg.zul. */
uint32_t nrigbi(NetworkGlobalContext* ctx) {
  nnctx_trace(ctx, "nrigbi", NNTR_INFO, "entry");
  uint32_t rc = nrigbni(ctx, "xkpnav.zul", 10, 1);
  nnctx_trace(ctx, "nrigbi", NNTR_INFO, "exit");
  return rc;
}

/*
** Build the context's RoutingGlobal from the named routing file (and
** intchg.zul when intchg is 1), under the context's lock. Returns 0 (built,
** or built before), 12208 (file absent, or no communities, navigators or
** interchanges), 12214 (LOCAL_COMMUNITIES absent or malformed) - after
** these the record stays - or, with the record released: 12209 without a
** context, 12197, 12210, 12212, 12213, 12215, 12216.
*/
uint32_t nrigbni(NetworkGlobalContext* ctx, const char* file, size_t len, int intchg) {
  if (!ctx) return NRE_NOGLOBAL;
  NnCtxLock hold(ctx);
  auto slot = nnctx_routing_slot(ctx);
  if (slot) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "NRI global has been init'ed");
    return 0;
  }
  auto* rg = new RoutingGlobal;
  slot = rg;
  rg->tmpfail = nri_parse("(FADRL=(TMP=))");
  rg->pending = nri_parse("(ADDRESS_LIST=)");
  rg->redirect = nri_parse("(DESCRIPTION=)");
  rg->fadrl = nri_parse("(FADRL=(FC=)(FG=))");
  Build b{ctx, rg};
  uint32_t rc = 0;
  if (intchg == 1) {
    nlpatbl* ic = nullptr;
    if (nriorf_open_routing_file(ctx, &ic, "intchg.zul") == 0) {
      std::string cm;
      if (bool_param(ic, "USE_IPC") != 0 && param(ic, "CMANAGER_NAME", &cm))
        b.navbuf = "(NAVIGATOR_LIST=(ADDRESS=(PROTOCOL=IPC)(KEY=" + cm + "_NAV))";
      nlpatrm(ic);
    }
  }
  std::string fname(file, len);
  if (nriorf_open_routing_file(ctx, &b.tbl, fname.c_str()) != 0) {
    nnctx_trace(ctx, kFn, NNTR_INFO, "Unable to get data from navigation file %s", fname.c_str());
    return NRE_NOFILE;
  }
  rc = read_navigators(b);
  if (rc == 0 && !rg->navlist && !b.navbuf.empty()) {
    b.navbuf += ")";
    if (!(rg->navlist = nri_parse(b.navbuf))) {
      nnctx_trace(ctx, kFn, NNTR_INFO, "Failed to create binding for IPC address in preferred navigator list");
      rc = NRE_BINDING;
    }
  }
  if (rc == 0) rc = read_interchanges(b);
  if (rc == 0) rc = read_communities(b);
  if (rc == 0 || rc == NRE_NOFILE || (rc == NRE_LOCALCOM && b.nolocal)) return rc;
  slot = nullptr;
  free_global(rg);
  return rc;
}

/* Release the context's RoutingGlobal (and its navigator session). */
void nrigbd(NetworkGlobalContext* ctx) {
  if (!ctx) return;
  NnCtxLock hold(ctx);
  auto slot = nnctx_routing_slot(ctx);
  if (!slot) {
    nnctx_trace(ctx, "nrigbd", NNTR_INFO, "No Routing global data found");
    return;
  }
  free_global(slot);
  slot = nullptr;
}
