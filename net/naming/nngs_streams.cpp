/*
** Name-server streams: the stream table and its cache, opening a stream
** through the routed call, bounded reads, the well-known name servers, and
** sending and receiving messages in the stream's form.
*/
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "nlnv.h"
#include "nlst.h"
#include "nnber.h"
#include "nncp.h"
#include "nnctx.h"
#include "nngs.h"
#include "nngt.h"
#include "nri.h"
#include "wcrnt.h"

namespace {

/* The compiled-in well-known servers, one row per protocol. */
struct WellKnownRow {
  const char* protocol;
  bool upper; /* the host in upper case */
  int count;
  const char* tmpl;
};
const WellKnownRow kWellKnown[] = {
    {"tcp", false, 5, "(ADDRESS=(PROTOCOL=tcp)(HOST=%s)(PORT=1575))"},
    {"spx", false, 1, "(ADDRESS=(PROTOCOL=spx)(SERVICE=%s))"},
    {"nmp", true, 5, "(ADDRESS=(PROTOCOL=nmp)(SERVER=%s)(PIPE=znames))"},
};
/* The default host of the well-known servers: a loopback address, so that
** the five tcp servers are 127.0.0.10 to 127.0.0.14 and a process with no
** name server fails fast without a host-name lookup. */
const char* const kWellKnownHost = "127.0.0.1";

NetworkGlobalContext* ctx_of(NameServerClient* cl) { return cl ? cl->owner : nullptr; }

/* Put a session error on the stack under facility XKP; returns its code. */
int session_error(NameServerClient* cl, const NsResultRecord& res) {
  uint32_t code = res.nsresn ? res.nsresn : res.nrres;
  if (code) nnerr(ctx_of(cl), NLFAC_XKP, int(code));
  return int(code);
}

/* Hundredths of a second left before the stream's deadline; 0 when passed. */
uint32_t left_cs(const StreamCacheEntry* s) {
  auto now = NngsClock::now();
  if (s->deadline == NngsClock::time_point{}) return 0xFFFFFFFFu;
  if (now >= s->deadline) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s->deadline - now).count();
  return uint32_t(std::max<long long>(1, std::min<long long>((ms + 9) / 10, 0x7FFFFFFF)));
}

/* BER callbacks over the stream's session. */
int read_stream(void* user, void* buf, size_t count) {
  auto* s = static_cast<StreamCacheEntry*>(user);
  size_t got = 0;
  while (got < count) {
    uint32_t left = left_cs(s);
    if (left == 0) {
      NsResultRecord r{};
      r.nsresn = NSE_TIMEOUT;
      return session_error(s->owner, r);
    }
    s->cxd.rcvtmo = left == 0xFFFFFFFFu ? 0 : left;
    size_t n = count - got;
    uint8_t what = 0;
    if (nsdo(&s->cxd, NSDO_RECV, static_cast<uint8_t*>(buf) + got, &n, &what, 0, 0) != 0) {
      if (s->cxd.nsres.nsresn == NSE_WOULDBLOCK) continue;
      return session_error(s->owner, s->cxd.nsres);
    }
    got += n;
  }
  return 0;
}

int write_stream(void* user, const void* bytes, size_t count) {
  auto* s = static_cast<StreamCacheEntry*>(user);
  if (nsdsend(&s->cxd, bytes, count) != long(count)) return session_error(s->owner, s->cxd.nsres);
  return 0;
}

int flush_stream(void* user) {
  auto* s = static_cast<StreamCacheEntry*>(user);
  if (nsdo(&s->cxd, NSDO_SEND, nullptr, nullptr, nullptr, 2, 0) != 0) return session_error(s->owner, s->cxd.nsres);
  return 0;
}


/*
** The slot for an address: a ready stream to it, else the first free slot,
** else the least recently used one, which is closed. A taken slot is
** zeroed and gets the next UID.
*/
StreamCacheEntry* choose_slot(NameServerClient* cl, const std::string& address) {
  StreamTable* t = cl->streams;
  StreamCacheEntry* free_slot = nullptr;
  StreamCacheEntry* lru = nullptr;
  for (StreamCacheEntry& s : t->slots) {
    if (!(s.flags & NNGS_READY)) {
      if (!free_slot) free_slot = &s;
      continue;
    }
    if (s.address == address) return &s;
    if (!lru || lru->stamp > s.stamp) lru = &s;
  }
  StreamCacheEntry* take = free_slot;
  if (!take) {
    nnctx_trace(ctx_of(cl), "nngsgts_get_stream_cache", NNTR_DETAIL, "cache is full; closing stream UID %lu\n",
                (unsigned long)lru->uid);
    nngscls_close_stream(cl, lru);
    take = lru;
  }
  if (take->flags & NNGS_CONNECTED) nngscls_close_stream(cl, take);
  *take = StreamCacheEntry{};
  take->owner = cl;
  take->uid = ++t->uid;
  return take;
}

}  // namespace

/*
** Create the client's stream table of count slots (at most 64) once and
** open its session global. Returns 0, or NNC 5 when facility XKP cannot be
** registered, 1104 for a table of no slots.
*/
int nngsini_init_streams(NameServerClient* cl, uint32_t count) {
  if (cl->streams) return 0;
  NetworkGlobalContext* ctx = ctx_of(cl);
  nlerr er;
  int reg = nlemfireg(&er, NLFAC_XKP, "network", "XKP");
  if (reg != 0 && reg != NLE_NOMSGFILE) {
    nlerlpe(nnctx_errors(ctx), &er);
    return nnerr(ctx, NLFAC_NNC, 5);
  }
  count = std::min<uint32_t>(count, NNGS_MAXSLOTS);
  if (count == 0) return nnerr(ctx, NLFAC_NNC, NNC_ZEROSLOTS);
  auto* t = new StreamTable;
  t->count = count;
  t->slots.resize(count);
  nsgblini(ctx, &t->gbl);
  cl->streams = t;
  return 0;
}

/* Close every stream, end the session global and the remote-call context. */
void nngsdei_deinit_streams(NameServerClient* cl) {
  StreamTable* t = cl->streams;
  if (!t) return;
  for (StreamCacheEntry& s : t->slots) nngscls_close_stream(cl, &s);
  nsgbltrm(t->gbl);
  if (cl->rpcctx) ncrsget<NCRS_CTXTRM>()(cl->rpcctx);
  cl->rpcctx = nullptr;
  delete t;
  cl->streams = nullptr;
}

/* Whether an address or connect data asks for the remote-call form: it
** holds DESCRIPTION/CONNECT_DATA/RPC. */
bool nngswrp_wants_rpc(const std::string& text) {
  nlnv* nv = nullptr;
  if (nlnvcrb(text.c_str(), text.size(), &nv) != 0) return false;
  const nlnv* rpc = nullptr;
  bool yes = nlnvfbp(static_cast<const nlnv*>(nv), "DESCRIPTION/CONNECT_DATA/RPC", 0, &rpc) == 0;
  nlnvdeb(nv);
  return yes;
}

/* 1 when a ready stream to the address is in the table. */
int nngsicd_is_cached(NameServerClient* cl, const std::string& address) {
  if (!cl->streams) return 0;
  for (const StreamCacheEntry& s : cl->streams->slots)
    if ((s.flags & NNGS_READY) && s.address == address) return 1;
  return 0;
}

/*
** A ready stream to the address in *out: the cached one, or a new session
** opened with the routed call. Returns 0, or NNC 3 (recorded with the
** address, the session error beneath it) when the stream cannot be opened.
*/
int nngsget_get_stream(NameServerClient* cl, const std::string& address, StreamCacheEntry** out) {
  NetworkGlobalContext* ctx = ctx_of(cl);
  const char* fn = "nngsget_get_stream";
  *out = nullptr;
  if (!cl->streams) return nnerr(ctx, NLFAC_NNC, NNC_ZEROSLOTS);
  StreamCacheEntry* s = choose_slot(cl, address);
  if (s->flags & NNGS_READY) {
    *out = s;
    return 0;
  }
  s->address = address;
  if (nngswrp_wants_rpc(address)) s->flags |= NNGS_RPC;
  std::string abuf = address;
  abuf.resize(std::max<size_t>(NNGS_ADDRCAP, address.size() + 1));
  NsDesc a{uint32_t(address.size()), uint32_t(abuf.size()), abuf.data()};
  char ret[10];
  NsDesc r{0, sizeof ret, ret};
  NsCallOptions opts{};
  opts.conntmo = cl->pb ? cl->pb->retrytmo : 0;
  NsResultRecord res{};
  if (nricall(cl->streams->gbl, &s->cxd, &a, &r, &opts, &res) != 0) {
    session_error(cl, res);
    nnctx_trace(ctx, fn, NNTR_ERR, "open failure, error stack follows\n");
    if (nnctx_trace_level(ctx) > 1) nlerpestk(ctx);
    *s = StreamCacheEntry{};
    return nnerr(ctx, NLFAC_NNC, NNC_OPENFAIL, {address});
  }
  s->flags |= NNGS_CONNECTED;
  if (ber_context_create(ctx, read_stream, write_stream, flush_stream, s, &s->ber) != 0) {
    nngscls_close_stream(cl, s);
    return nnerr(ctx, NLFAC_NNC, NNC_OPENFAIL, {address});
  }
  std::string rd(ret, std::min<size_t>(r.len, sizeof ret));
  unsigned v = 0;
  s->peerver = (!rd.empty() && sscanf(rd.c_str(), "%u", &v) == 1 && v < 256) ? uint8_t(v) : 5;
  s->flags |= NNGS_READY;
  *out = s;
  return 0;
}

/*
** Make a stream of a session that is already connected in s->cxd (for
** example one a server answered), in the BER or the remote-call form.
** Returns 0, or NNC 3 when its BER context cannot be made.
*/
int nngsadp_adopt_stream(NameServerClient* cl, StreamCacheEntry* s, bool rpc) {
  s->owner = cl;
  s->flags = NNGS_CONNECTED | (rpc ? NNGS_RPC : 0);
  s->peerver = 5;
  if (ber_context_create(ctx_of(cl), read_stream, write_stream, flush_stream, s, &s->ber) != 0)
    return nnerr(ctx_of(cl), NLFAC_NNC, NNC_OPENFAIL, {s->address});
  s->flags |= NNGS_READY;
  return 0;
}

/* Wait up to timeout hundredths (whole seconds, at least one; 0 without
** limit), and never past the stream's deadline, until the stream has
** something to read. Returns 1 when it has, 0 when the time ran out, -1 when
** the wait failed (recorded). */
int nngswfr_wait_for_reply(NameServerClient* cl, StreamCacheEntry* s, uint32_t timeout) {
  uint32_t secs = timeout ? std::max<uint32_t>(1, (timeout + 50) / 100) : 0;
  uint32_t cs = secs ? secs * 100 : 0x7FFFFFFFu;
  cs = std::min(cs, left_cs(s));
  int rc = nsevwait(&s->cxd, cs);
  if (rc < 0) session_error(cl, s->cxd.nsres);
  return rc;
}

void nngsdln_set_deadline(StreamCacheEntry* s, NngsClock::time_point deadline) { s->deadline = deadline; }

/* Close a connected stream and zero its slot; an unconnected slot is left. */
void nngscls_close_stream(NameServerClient* cl, StreamCacheEntry* s) {
  if (!(s->flags & NNGS_CONNECTED)) return;
  ber_context_free(s->ber);
  if (s->cc) {
    for (auto it = cl->pending.begin(); it != cl->pending.end();) {
      if (it->cc == s->cc) {
        ncrsget<NCRS_END>()(it->call);
        it = cl->pending.erase(it);
      } else {
        ++it;
      }
    }
    ncrsget<NCRS_FREE>()(s->cc);
  }
  nsdisc(&s->cxd, NSDISC_NORMAL);
  *s = StreamCacheEntry{};
}

/* The client's remote-call library context, made on first use. Returns 0 or
** the library's status. */
int nngsrci_init_rpc(NameServerClient* cl) {
  if (cl->rpcctx) return 0;
  uint32_t limit = 64;
  return ncrsget<NCRS_CTXINI>()(0, &cl->rpcctx, &limit, ctx_of(cl));
}

/*
** The well-known list: for each installed protocol with a row, its
** addresses in the remote-call form, the group put at the head of the list.
** Returns 0 when the list is not empty, else -1.
*/
int nngwkmwktab(NetworkGlobalContext* ctx, std::vector<WellKnownGroup>* out, int ping) {
  const char* fn = "nngwkmwktab";
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "entry\n");
  out->clear();
  NsGlobal* gbl = nullptr;
  nsgblini(ctx, &gbl);
  for (int i = 1; i <= nsprotocount(); i++) {
    char proto[10] = "";
    if (nsfind(i, proto, sizeof proto) != 0) continue;
    nnctx_trace(ctx, fn, NNTR_INFO, "Protocol stack: %s\n", proto);
    const WellKnownRow* row = nullptr;
    for (const WellKnownRow& r : kWellKnown)
      if (strcasecmp(r.protocol, proto) == 0) row = &r;
    if (!row) {
      nnctx_trace(ctx, fn, NNTR_INFO, "bad protocol stack i = %d\n", i);
      continue;
    }
    WellKnownGroup g;
    g.protocol = proto;
    std::string host = kWellKnownHost;
    if (row->upper) std::transform(host.begin(), host.end(), host.begin(), ::toupper);
    for (int j = 0; j < row->count && j < 10; j++) {
      std::string h = row->count < 2 ? host : host + std::to_string(j);
      char inner[512], full[600];
      snprintf(inner, sizeof inner, row->tmpl, h.c_str());
      snprintf(full, sizeof full, "(DESCRIPTION=(CONNECT_DATA=(RPC=ON))%s)", inner);
      if (ping == 1) {
        NsConnection c{};
        std::string b = full;
        NsDesc a{uint32_t(b.size()), uint32_t(b.size()), b.data()};
        std::string cd = "(CONNECT_DATA=(COMMAND=ping))";
        NsDesc d{uint32_t(cd.size()), uint32_t(cd.size()), cd.data()};
        int ok = nscall(gbl, &c, &a, &d, nullptr, nullptr, nullptr);
        nsdisc(&c, NSDISC_ABORT);
        if (ok != 0) continue;
      }
      g.addresses.push_back(full);
    }
    if (g.addresses.empty()) {
      nnctx_trace(ctx, fn, NNTR_INFO, "No WKNS for protocol %s\n", proto);
      continue;
    }
    out->insert(out->begin(), std::move(g));
  }
  nsgbltrm(gbl);
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "exit\n");
  return out->empty() ? -1 : 0;
}

/* Count a message on the stream: the client's stamp advances. */
static void used(NameServerClient* cl, StreamCacheEntry* s) {
  s->stamp = ++cl->stamp;
  s->uses++;
}

static void dump(NameServerClient* cl, StreamCacheEntry* s, const NameServerMessage& m, int direction,
                 const char* fn) {
  int level = nnctx_trace_level(cl->owner);
  if (level >= NNTR_INFO) nnctx_trace(cl->owner, fn, NNTR_INFO, "%s", nngtoms_format_msg(m, direction, s->address, level).c_str());
}

/* Send a message in BER form. Returns 0 or an NNC code (4 when the stream
** is not ready). */
int nngtpma_put_msg_asn(NameServerClient* cl, StreamCacheEntry* s, NameServerMessage* msg) {
  if (!(s->flags & NNGS_READY)) return nnerr(cl->owner, NLFAC_NNC, NNC_NOTREADY);
  int rc = nngtemb_encode_msg(cl->owner, s->ber, msg, s->peerver);
  if (rc) return rc;
  used(cl, s);
  dump(cl, s, *msg, 1, "nngtpma_put_msg_asn");
  return 0;
}

/* Receive a message in BER form; a stream left out of step is closed. */
NameServerMessage* nngtgma_get_msg_asn(NameServerClient* cl, StreamCacheEntry* s, int* err, uint16_t* flags,
                                       uint16_t* reqid) {
  *err = 0;
  if (flags) *flags = 0;
  if (reqid) *reqid = 0;
  if (!(s->flags & NNGS_READY)) return nullptr;
  bool keep = false;
  NameServerMessage* m = nngtdmb_decode_msg(cl->owner, s->ber, cl->pool, err, &keep, &s->peerver);
  if (!m) {
    if (!keep) nngscls_close_stream(cl, s);
    return nullptr;
  }
  used(cl, s);
  if (flags) *flags = m->flags;
  if (reqid) *reqid = m->reqid;
  dump(cl, s, *m, 0, "nngtgma_get_msg_asn");
  return m;
}

/* Send in the stream's form. */
int nngtpms_put_msg(NameServerClient* cl, StreamCacheEntry* s, NameServerMessage* msg) {
  return (s->flags & NNGS_RPC) ? nngtpmr_put_msg_rpc(cl, s, msg) : nngtpma_put_msg_asn(cl, s, msg);
}

/* Receive in the stream's form. */
NameServerMessage* nngtgms_get_msg(NameServerClient* cl, StreamCacheEntry* s, int* err) {
  return (s->flags & NNGS_RPC) ? nngtgmr_get_msg_rpc(cl, s, err, nullptr, nullptr)
                               : nngtgma_get_msg_asn(cl, s, err, nullptr, nullptr);
}
