/*
** The naming framework: the per-process NamingGlobal, the read path, and
** the translation of a name into a connect address (nnfan2a).
*/
#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "nlpa.h"
#include "nncp.h"
#include "nnctx.h"
#include "nnf.h"

const AdapterRegistryRow nnfgreg_registry[] = {
    {"XKPNAMES", nnftboot},
    {"ZNAMES", nnfoboot},
};
const int nnfgreg_count = 2;

namespace {

constexpr size_t kMaxName = 254; /* the walk's work buffer holds 256 bytes */

/* Serialises the naming operations of a process: they share one global,
** one read path and one current adapter. */
std::recursive_mutex& naming_lock() {
  static std::recursive_mutex m;
  return m;
}

void free_global(NetworkGlobalContext* ctx, NamingGlobal* g) {
  for (NamingAdapter& ad : g->adapters)
    if (ad.ops && ad.ops->free) ad.ops->free(ctx, &ad);
  delete g;
}

/* Build the global: register the message facilities, boot every adapter of
** the registry, create or join the name-server client. */
int nnfgiinit(NetworkGlobalContext* ctx, NamingGlobal** out) {
  const char* fn = "nnfgiinit";
  nlerr er;
  if (nlemfireg(&er, NLFAC_NNC, "network", "NNC") != 0) {
    nnctx_trace(ctx, fn, NNTR_ERR, "Name server API init failed, no error message file\n");
    nlerlpe(nnctx_errors(ctx), &er);
    return NNC_INITFAIL;
  }
  if (nlemfireg(&er, NLFAC_NNF, "network", "NNF") != 0) {
    nnctx_trace(ctx, fn, NNTR_ERR, "Native name server API init failed, no error message file\n");
    nlerlpe(nnctx_errors(ctx), &er);
    return nnerr(ctx, NLFAC_NNC, NNC_INITFAIL);
  }
  auto* g = new NamingGlobal;
  g->adapters.resize(size_t(nnfgreg_count));
  for (int i = 0; i < nnfgreg_count; i++) {
    NamingAdapter& ad = g->adapters[size_t(i)];
    ad.row = &nnfgreg_registry[i];
    ad.namelen = uint32_t(strlen(ad.row->name));
    ad.boot = ad.row->boot;
    int rc = ad.boot(ctx, &ad);
    if (rc) {
      free_global(ctx, g);
      return rc;
    }
  }
  int rc = nncpcin_maybe_init(ctx, &g->client, 0);
  if (rc) {
    free_global(ctx, g);
    return rc;
  }
  for (NamingAdapter& ad : g->adapters) ad.client = g->client;
  g->current = &g->adapters[0];
  g->valid = NNF_VALID;
  NnCtxLock hold(ctx);
  auto slot = nnctx_naming_slot(ctx);
  delete static_cast<NamingGlobal*>(slot); /* one whose marker was broken */
  slot = g;
  nnctx_on_end(ctx, nnfgend); /* the context's end frees what naming keeps */
  *out = g;
  return 0;
}

/* The current adapter's record, or NNF 4 recorded when its slot is empty. */
int empty_slot(NetworkGlobalContext* ctx, const NamingAdapter* ad) {
  return nnerr(ctx, NLFAC_NNF, NNF_NOSLOT, {std::string(ad->row->name)});
}

int slot_query(NetworkGlobalContext* ctx, NamingGlobal* g, const char* name, size_t len, const char* const* types,
               int ntypes, uint16_t flags, uint16_t* ansflags, uint32_t* count, char* canon, size_t canonsize,
               size_t* canonlen) {
  NamingAdapter* ad = g->current;
  if (!ad->ops->query) return empty_slot(ctx, ad);
  return ad->ops->query(ctx, ad, name, len, types, ntypes, flags, ansflags, count, canon, canonsize, canonlen);
}

int slot_answers(NetworkGlobalContext* ctx, NamingGlobal* g, AnswerRecord* out, int max, int* count) {
  NamingAdapter* ad = g->current;
  if (!ad->ops->answers) return empty_slot(ctx, ad);
  return ad->ops->answers(ctx, ad, out, max, count);
}

int slot_qualify(NetworkGlobalContext* ctx, NamingGlobal* g, char* name, size_t size, size_t* len, int mode) {
  NamingAdapter* ad = g->current;
  if (!ad->ops->qualify) return empty_slot(ctx, ad);
  return ad->ops->qualify(ctx, ad, name, size, len, mode);
}

/* Copy len bytes and a NUL into buf, or record NNC 404 with the sizes. */
int copy_out(NetworkGlobalContext* ctx, const char* text, size_t len, char* buf, size_t size) {
  if (size < len + 1) return nnerr(ctx, NLFAC_NNC, NNC_TOOSMALL, {size, len + 1});
  memcpy(buf, text, len);
  buf[len] = '\0';
  return 0;
}

}  // namespace

/*
** The context's naming global, created on first use. Returns 0 with *out,
** 2 without a context, or the creation's code (NNC 401 when a message
** facility cannot be registered, or the client's start-up code).
*/
int nnfgget(NetworkGlobalContext* ctx, NamingGlobal** out) {
  if (!ctx) return NNF_NOCONTEXT;
  std::lock_guard<std::recursive_mutex> hold(naming_lock());
  NamingGlobal* g = nnctx_naming_slot(ctx);
  if (g && g->valid == NNF_VALID) {
    *out = g;
    return 0;
  }
  return nnfgiinit(ctx, out);
}

/*
** Set the default read path: every adapter in registry order. Returns 0.
*/
int nnfgspd(NetworkGlobalContext* ctx, NamingGlobal* g) {
  const char* fn = "nnfgspd";
  g->path.clear();
  for (NamingAdapter& ad : g->adapters) {
    nnctx_trace(ctx, fn, NNTR_PROGRESS, "    setting element %s\n", ad.row->name);
    g->path.push_back(&ad);
  }
  g->pathset = true;
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "Path set\n");
  return 0;
}

/*
** Set the read path from a list of adapter names (compared without regard
** to case; an empty name is the first adapter). Unknown names are traced and
** skipped. Returns 0, or 413 when no name is a known adapter (the old path
** then stays).
*/
int nnfgsrdp(NetworkGlobalContext* ctx, NamingGlobal* g, const std::vector<std::string>& names) {
  const char* fn = "nnfgsrdp";
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "Setting path:\n");
  std::vector<NamingAdapter*> path;
  for (const std::string& n : names) {
    nnctx_trace(ctx, fn, NNTR_PROGRESS, "    checking element %s\n", n.c_str());
    NamingAdapter* found = n.empty() ? &g->adapters[0] : nullptr;
    for (NamingAdapter& ad : g->adapters)
      if (!found && ad.namelen == n.size() && strncasecmp(ad.row->name, n.c_str(), n.size()) == 0) found = &ad;
    if (!found) {
      nnerr(ctx, NLFAC_NNF, NNF_NOADAPTER, {n});
      nnctx_trace(ctx, fn, NNTR_INFO, "Native naming adapter for %s not found\n", n.c_str());
      continue;
    }
    path.push_back(found);
  }
  if (path.empty()) {
    nnctx_trace(ctx, fn, NNTR_ERR, "Could not find any valid Native Naming adapters\n");
    return NNF_NOPATH;
  }
  g->path = path;
  g->pathset = true;
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "Path set\n");
  return 0;
}

/*
** Install the read path from names.directory_path, else
** native_names.directory_path, else the default path. Returns 0 or the code
** of a failed parameter read or path set-up.
*/
int nnfgsrsp(NetworkGlobalContext* ctx) {
  const char* fn = "nnfgsrsp";
  NamingGlobal* g = nullptr;
  int rc = nnfgget(ctx, &g);
  if (rc) return rc;
  static const char* const params[2] = {"names.directory_path", "native_names.directory_path"};
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "Obtaining path parameter from %s or %s\n", params[0], params[1]);
  const nlpatbl* tbl = nnctx_params(ctx);
  nlerr er;
  int count[2] = {0, 0};
  int prc[2] = {NLE_NOTFOUND, NLE_NOTFOUND};
  for (int i = 0; i < 2 && tbl; i++) prc[i] = nlpagvc(&er, tbl, params[i], 0, &count[i]);
  int use = prc[0] == 0 ? 0 : (prc[1] == 0 ? 1 : -1);
  if (use < 0) {
    if (prc[1] == NLE_NOTFOUND) {
      nnctx_trace(ctx, fn, NNTR_PROGRESS, "Parmeter %s not found, setting path to compiled in default\n", params[0]);
      return nnfgspd(ctx, g);
    }
    nlerlpe(nnctx_errors(ctx), &er);
    return er.code;
  }
  std::vector<std::string> names;
  for (int k = 1; k <= count[use]; k++) {
    const char* val = nullptr;
    size_t len = 0;
    if ((rc = nlpagsp(&er, tbl, params[use], 0, k, &val, &len)) != 0) {
      nlerlpe(nnctx_errors(ctx), &er);
      return rc;
    }
    names.emplace_back(val, len);
  }
  return nnfgsrdp(ctx, g, names);
}

/*
** Walk the read path: each adapter in turn, with an empty error stack,
** qualifies a copy of the name (slot 6, mode 0) and queries it (slot 0).
** The first adapter that answers stays current. Returns 0 with the
** qualified name copied back into the caller's buffer and *namelen set; the
** last adapter's failure code when none answered; NNC 404 when the name
** buffer cannot hold the qualified name.
*/
int nnfgrwsp(NetworkGlobalContext* ctx, char* name, size_t namesize, size_t* namelen, const char* const* types,
             int ntypes, uint16_t reqflags, uint16_t* ansflags, uint32_t* count, char* canon, size_t canonsize,
             size_t* canonlen) {
  const char* fn = "nnfgrwsp";
  NamingGlobal* g = nullptr;
  int rc = nnfgget(ctx, &g);
  if (rc) return rc;
  if (!g->pathset) {
    nnctx_trace(ctx, fn, NNTR_PROGRESS, "Installing read path\n");
    if ((rc = nnfgsrsp(ctx))) return rc;
  }
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "Going though read path adapters\n");
  char work[256];
  size_t wlen = 0;
  int last = NNC_NOSUCHNAME;
  bool answered = false;
  for (NamingAdapter* ad : g->path) {
    nnctx_trace(ctx, fn, NNTR_PROGRESS, "Switching to %s adapter\n", ad->row->name);
    nlerclr(nnctx_errors(ctx));
    g->current = ad;
    wlen = *namelen < sizeof work - 1 ? *namelen : sizeof work - 1;
    memcpy(work, name, wlen);
    work[wlen] = '\0';
    nnctx_trace(ctx, fn, NNTR_PROGRESS, "Originial name: %s\n", work);
    if ((last = slot_qualify(ctx, g, work, 255, &wlen, 0)) != 0) {
      nnctx_trace(ctx, fn, NNTR_PROGRESS, "Name did not qualify, skipping to next adapter\n");
      continue;
    }
    nnctx_trace(ctx, fn, NNTR_PROGRESS, "Qualified name: %s\n", work);
    last = slot_query(ctx, g, work, wlen, types, ntypes, reqflags, ansflags, count, canon, canonsize, canonlen);
    if (last == 0) {
      answered = true;
      break;
    }
    nnctx_trace(ctx, fn, NNTR_PROGRESS, "Query unsuccessful, skipping to next adapter\n");
  }
  if (!answered) return last;
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "Name succesfully queried\n");
  if ((rc = copy_out(ctx, work, wlen, name, namesize))) return rc;
  *namelen = wlen;
  return 0;
}

/* nnfan2a: the framework's entry; see nnfun2a. */
int nnfan2a(NetworkGlobalContext* ctx, char* name, size_t namesize, size_t* namelen, char* addr, size_t addrsize,
            size_t* addrlen, char* canon, size_t canonsize, size_t* canonlen) {
  return nnfun2a(ctx, name, namesize, namelen, addr, addrsize, addrlen, canon, canonsize, canonlen);
}

/*
** Translate a name into a connect address. A name beginning with "(" is an
** address already and is copied as it stands (also as the canonical name).
** Any other name (at most 254 characters) goes through the read path asking
** for the types A.SMD and V1ADDR.NPD.ZMD; one address answer is checked and
** translated by nnfotrv1, two or more become
** (DESCRIPTION_LIST=<address><address>...), which the routed call tries in
** turn. On success addr holds the NUL-terminated address (*addrlen its
** length), name the qualified name and canon the canonical name. Returns 0,
** 2 without a context, NNC 404 for a short buffer or a name over 254
** characters, NNC 406 when no adapter knows the name, NNF 1 when the answer
** is no address, or an adapter's code.
*/
int nnfun2a(NetworkGlobalContext* ctx, char* name, size_t namesize, size_t* namelen, char* addr, size_t addrsize,
            size_t* addrlen, char* canon, size_t canonsize, size_t* canonlen) {
  const char* fn = "nnfun2a";
  if (!ctx) return NNF_NOCONTEXT;
  std::lock_guard<std::recursive_mutex> hold(naming_lock());
  NamingGlobal* g = nullptr;
  int rc = nnfgget(ctx, &g);
  if (rc) return rc;
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "entry\n");
  size_t len = *namelen ? *namelen : strlen(name);
  if (len > 0 && name[0] == '(') {
    nnctx_trace(ctx, fn, NNTR_PROGRESS, "resolving address, no lookup required\n");
    if (canon && canonsize >= len + 1) {
      memcpy(canon, name, len);
      canon[len] = '\0';
      if (canonlen) *canonlen = len;
    }
    *addrlen = len;
    return copy_out(ctx, name, len, addr, addrsize);
  }
  if (len > kMaxName) return nnerr(ctx, NLFAC_NNC, NNC_TOOSMALL, {kMaxName + 1, len + 1});
  *namelen = len;
  static const char* const types[2] = {"A.SMD", "V1ADDR.NPD.ZMD"};
  uint16_t ansflags = 0;
  uint32_t count = 0;
  size_t clen = 0;
  rc = nnfgrwsp(ctx, name, namesize, namelen, types, 2, 0, &ansflags, &count, canon, canonsize,
                canonlen ? canonlen : &clen);
  if (rc) {
    nnctx_trace(ctx, fn, NNTR_INFO, "address for name \"%.*s\" not found\n", int(len), name);
    return rc;
  }
  nnctx_trace(ctx, fn, NNTR_DUMP, "Obtaining answer records for %s\n", name);
  std::vector<AnswerRecord> answers(NNF_MAXANSWERS);
  int got = 0;
  if ((rc = slot_answers(ctx, g, answers.data(), int(NNF_MAXANSWERS), &got))) return rc;
  if (got <= 0) {
    /* A query that answered with no records: report the name as not found. */
    nnctx_trace(ctx, fn, NNTR_INFO, "address for name \"%s\" not found\n", name);
    return nnerr(ctx, NLFAC_NNC, NNC_NOSUCHNAME, {std::string(name, *namelen)});
  }
  if (answers[0].value.syntax != NNGV_ADDR) return nnerr(ctx, NLFAC_NNF, NNF_NOTADDR);
  if (got < 2) return nnfotrv1(ctx, answers[0].value, name, *namelen, addr, addrsize, addrlen);
  std::string list = "(DESCRIPTION_LIST=";
  for (int i = 0; i < got; i++) list += answers[size_t(i)].value.text;
  list += ")";
  *addrlen = list.size();
  return copy_out(ctx, list.c_str(), list.size(), addr, addrsize);
}

/*
** Free the context's naming global and its hold on the name-server client;
** for a process that ends its network context. The next naming operation
** builds them again.
*/
void nnfgend(NetworkGlobalContext* ctx) {
  if (!ctx) return;
  std::lock_guard<std::recursive_mutex> hold(naming_lock());
  auto slot = nnctx_naming_slot(ctx);
  NamingGlobal* g = slot;
  slot = nullptr;
  if (g) free_global(ctx, g);
  NameServerClient* cl = nnctx_client_slot(ctx);
  if (cl && cl->pb) nncptrm_terminate(ctx);
}
