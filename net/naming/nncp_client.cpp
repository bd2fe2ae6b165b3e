/*
** The name-server client's start-up and end: the names. parameters, the
** list of servers (preferred, else well-known), the default domain, the
** names-file paths, the stream table and the message pool.
*/
#include <strings.h>

#include <cstring>
#include <string>

#include "nlnv.h"
#include "nncp.h"
#include "nnctx.h"
#include "nngs.h"
#include "nngt.h"

namespace {

const char* const kFn = "nncpcin_maybe_init";

/*
** An unsigned network parameter with a default and a range: absent or 0
** gives the default silently, a value outside the range gives warning 501
** and the default. Returns 0, or the code of a failed lookup (recorded).
*/
int bounded_param(NetworkGlobalContext* ctx, const char* name, uint32_t dflt, uint32_t min,
                  uint32_t max, uint32_t* out) {
  *out = dflt;
  const nlpatbl* tbl = nnctx_params(ctx);
  if (!tbl) return 0;
  nlerr er;
  unsigned long v = 0;
  int rc = nlpagup(&er, tbl, name, 0, 0, &v);
  if (rc == NLE_NOTFOUND) return 0;
  if (rc) {
    nlerlpe(nnctx_errors(ctx), &er);
    return rc;
  }
  if (v == 0) return 0;
  if (v < min || v > max) {
    nnerr(ctx, NLFAC_NNC, NNC_RANGEWARN, {name, min, max, dflt});
    nnctx_trace(ctx, kFn, NNTR_INFO, "%s out of range %u to %u, using %u\n", name, min, max, dflt);
    return 0;
  }
  *out = uint32_t(v);
  return 0;
}

/* A string network parameter: absent gives the empty text. */
int string_param(NetworkGlobalContext* ctx, const char* name, std::string* out) {
  out->clear();
  const nlpatbl* tbl = nnctx_params(ctx);
  if (!tbl) return 0;
  nlerr er;
  const char* val = nullptr;
  size_t len = 0;
  int rc = nlpagsp(&er, tbl, name, 0, 0, &val, &len);
  if (rc == NLE_NOTFOUND) return 0;
  if (rc) {
    nlerlpe(nnctx_errors(ctx), &er);
    return rc;
  }
  out->assign(val, len);
  return 0;
}

/* Add server entry i (from 1) holding an address text. Returns 0 or 410. */
int add_server(NetworkGlobalContext* ctx, NameServerProtocolBlock* pb, int i, const std::string& text) {
  if (i > int(NNCP_MAXSERVERS)) {
    nnctx_trace(ctx, "nncpsai_init_srvaddr", NNTR_INFO,
                "ignoring preferred name server entry, over limit of %d\n", int(NNCP_MAXSERVERS));
    return 0;
  }
  NamingDataValue v;
  if (text.size() > NNCP_MAXSRVADDR || !nngvadr_make_address(text.c_str(), text.size(), &v))
    return nnerr(ctx, NLFAC_NNC, NNC_BADSERVERS, {text});
  ServerAddressEntry& e = pb->srv[pb->servers];
  e.address = text;
  e.timeout = pb->retrytmo;
  e.flags = 0x02;
  pb->servers++;
  return 0;
}

/*
** The list of preferred servers from names.preferred_servers: a single
** ADDRESS (alone or as DESCRIPTION/ADDRESS) is one entry holding the whole
** value, a top-level ADDRESS_LIST one entry per element. Without the
** parameter the well-known servers are used. Returns 0 or 410.
*/
int read_preferred_servers(NetworkGlobalContext* ctx, NameServerClient* cl) {
  NameServerProtocolBlock* pb = cl->pb;
  pb->servers = 0;
  std::string value;
  int rc = string_param(ctx, "names.preferred_servers", &value);
  if (rc) return rc;
  if (value.empty()) {
    if (!cl->wellknown) {
      cl->wellknown = new std::vector<WellKnownGroup>;
      nngwkmwktab(ctx, cl->wellknown, 0);
    }
    int i = 1;
    for (const WellKnownGroup& g : *cl->wellknown)
      for (const std::string& a : g.addresses)
        if ((rc = add_server(ctx, pb, i++, a))) return rc;
    return 0;
  }
  nlnv* nv = nullptr;
  if (nlnvcrb(value.c_str(), value.size(), &nv) != 0) return nnerr(ctx, NLFAC_NNC, NNC_BADSERVERS, {value});
  const char* name = nullptr;
  size_t nlen = 0;
  nlnvgtn(nv, &name, &nlen);
  std::string top(name, nlen);
  const nlnv* inner = nullptr;
  rc = 0;
  if (strcasecmp(top.c_str(), "ADDRESS") == 0 ||
      (strcasecmp(top.c_str(), "DESCRIPTION") == 0 && nlnvfbp(static_cast<const nlnv*>(nv), "DESCRIPTION/ADDRESS", 0, &inner) == 0)) {
    rc = add_server(ctx, pb, 1, value);
  } else if (strcasecmp(top.c_str(), "ADDRESS_LIST") == 0 && nlnvisa(nv)) {
    int n = nlnvnnv(nv);
    for (int i = 1; i <= n && rc == 0; i++) {
      const nlnv* el = nullptr;
      if (nlnvgin(static_cast<const nlnv*>(nv), i, &el) != 0) break;
      rc = add_server(ctx, pb, i, nlnvtext(el));
    }
  } else {
    rc = nnerr(ctx, NLFAC_NNC, NNC_BADSERVERS, {value});
  }
  nlnvdeb(nv);
  return rc;
}

void free_file(NamesFileState* f) {
  nlpatrm(f->table);
  f->table = nullptr;
}

/* The steps of the start-up after the client and its block exist; returns
** 0 or the code of the first failure (recorded). */
int configure(NetworkGlobalContext* ctx, NameServerClient* cl) {
  NameServerProtocolBlock* pb = cl->pb;
  cl->uses++;
  pb->requestid = uint16_t(nnctx_clock() * 111u);
  uint32_t v;
  int rc = bounded_param(ctx, "names.initial_retry_timeout", 15, 1, 600, &v);
  if (rc) return rc;
  pb->retrytmo = v * 100;
  nnctx_trace(ctx, kFn, NNTR_DETAIL, "initial retry timeout for all name servers is %lu csecs\n",
              (unsigned long)pb->retrytmo);
  if ((rc = bounded_param(ctx, "names.request_retries", 1, 1, 5, &v))) return rc;
  pb->retries = uint8_t(v);
  nnctx_trace(ctx, kFn, NNTR_DETAIL, "max request retries per name server is %u\n", unsigned(pb->retries));
  if ((rc = read_preferred_servers(ctx, cl))) return rc;
  uint32_t conn = pb->servers > 10 ? pb->servers : 10;
  if ((rc = bounded_param(ctx, "names.max_open_connections", conn, 3, 64, &pb->maxconn))) return rc;
  /* The pool's default lies below its range and is taken as it stands. */
  if ((rc = bounded_param(ctx, "names.message_pool_start_size", 2, 3, 256, &pb->poolsize))) return rc;
  std::string dom;
  if ((rc = string_param(ctx, "names.default_domain", &dom))) return rc;
  if (!nngvsdn_set_domain_name(dom.c_str(), dom.size(), &pb->curdomain) ||
      !nngvsdn_set_domain_name(dom.c_str(), dom.size(), &pb->cfgdomain))
    return nnerr(ctx, NLFAC_NNC, NNC_BADDOMAIN, {dom});
  nnctx_trace(ctx, kFn, NNTR_DETAIL, "default name server domain is %s\n",
              nngvcnt_counted_text(&pb->cfgdomain).c_str());
  if ((rc = nngsini_init_streams(cl, pb->maxconn))) return rc;
  if (!cl->pool) cl->pool = nngtini_init_msg(pb->poolsize);
  return 0;
}

}  // namespace

/*
** Return the context's name-server client in *out, creating it and its
** protocol block on first use: registers facility NNC, reads the names.
** parameters and builds the names-file paths. connections is the number of
** streams the caller wants (0: the default). Returns 0, 403 without a
** context, 401 when the facility cannot be registered or a parameter is
** bad (names.preferred_servers 410, names.default_domain 411 stay on the
** stack beneath it), 400 without memory.
*/
int nncpcin_maybe_init(NetworkGlobalContext* ctx, NameServerClient** out, int connections) {
  (void)connections;
  if (out) *out = nullptr;
  if (!ctx) return NNC_NOCLIENT;
  auto slot = nnctx_client_slot(ctx);
  if (slot && slot->pb) {
    if (out) *out = slot;
    return 0;
  }
  nlerr er;
  if (nlemfireg(&er, NLFAC_NNC, "network", "NNC") != 0) {
    nnctx_trace(ctx, kFn, NNTR_ERR, "Name server API init failed, no error message file\n");
    nlerlpe(nnctx_errors(ctx), &er);
    return nnerr(ctx, NLFAC_NNC, NNC_INITFAIL);
  }
  if (!slot) {
    auto* cl = new NameServerClient;
    cl->owner = ctx;
    NnCtxLock hold(ctx);
    slot = cl;
  }
  NameServerClient* cl = slot;
  cl->pb = new NameServerProtocolBlock;
  nncpmlf_make_local_addrfile(cl, &cl->pb->localfile);
  nncpmsf_make_sys_addrfile(cl, &cl->pb->sysfile);
  if (configure(ctx, cl) != 0) {
    nnctx_trace(ctx, kFn, NNTR_ERR, "Name Server API initialise failed, see error stack\n");
    nncptrm_terminate(ctx);
    return nnerr(ctx, NLFAC_NNC, NNC_INITFAIL);
  }
  if (out) *out = cl;
  return 0;
}

/*
** Drop one use of the client: frees the protocol block (domains, server
** addresses, names-file tables, the last reply); the last use also closes
** the streams, frees the message pool and the well-known list, frees the
** client and clears it from the context. Returns 0, or 403 when there is no client or block.
*/
int nncptrm_terminate(NetworkGlobalContext* ctx) {
  if (!ctx) return NNC_NOCLIENT;
  auto slot = nnctx_client_slot(ctx);
  NameServerClient* cl = slot;
  if (!cl || !cl->pb) return nnerr(ctx, NLFAC_NNC, NNC_NOCLIENT);
  free_file(&cl->pb->localfile);
  free_file(&cl->pb->sysfile);
  if (cl->pb->lastreply) nngtrel_release(cl, cl->pb->lastreply);
  delete cl->pb;
  cl->pb = nullptr;
  if (cl->uses > 0) cl->uses--;
  if (cl->uses == 0) {
    nngsdei_deinit_streams(cl);
    nngtdei_deinit_msg(cl->pool);
    cl->pool = nullptr;
    delete cl->wellknown;
    cl->wellknown = nullptr;
    NnCtxLock hold(ctx);
    slot = nullptr;
    delete cl;
  }
  return 0;
}

/*
** Value makers: build a value from text and turn a refusal into an NNC
** error recorded with the text (ADDR 424, META 428, TEXT/NVSTR/CTEXT 414,
** DOMAIN 412). Each returns 0 or that code.
*/
int nncpmav_make_address_value(NameServerClient* client, const char* text, size_t len, NamingDataValue* v) {
  if (nngvadr_make_address(text, len, v)) return 0;
  return nnerr(client->owner, NLFAC_NNC, NNC_BADADDR, {std::string(text, len ? len : strlen(text))});
}

int nncpmmv_make_meta_value(NameServerClient* client, unsigned syntax, uint16_t flags, NamingDataValue* v) {
  if (nngvmet_make_meta(syntax, flags, v)) return 0;
  return nnerr(client->owner, NLFAC_NNC, NNC_BADMETA, {syntax});
}

int nncpmov_make_octet_value(NameServerClient*, const void* bytes, size_t count, NamingDataValue* v) {
  nngvoct_make_octet(bytes, count, v);
  return 0;
}

int nncpmtv_make_text_value(NameServerClient* client, uint8_t syntax, const char* text, size_t len,
                            NamingDataValue* v) {
  if (nngvtxt_make_text(syntax, text, len, v)) return 0;
  return nnerr(client->owner, NLFAC_NNC, NNC_BADTEXT, {std::string(text, len ? len : strlen(text))});
}

int nncpmdv_make_domain_value(NameServerClient* client, const char* text, size_t len, NamingDataValue* v) {
  if (nngvdom_make_domain(text, len, v)) return 0;
  return nnerr(client->owner, NLFAC_NNC, NNC_BADDOMVAL, {std::string(text, len ? len : strlen(text))});
}
