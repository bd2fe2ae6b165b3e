/*
** Name-server messages in remote-call form: a request travels as a call of
** procedure 101 of program "GNS" version 1, a response as the reply to it.
**
** The message is marshalled as the remote-call layer's message header, the
** message type byte, a zero byte and one record walked by field
** descriptors. The record is a wire image of the message: while it travels
** its type byte holds a union selector (1 Query and Scan, 13 Rename, 17 the
** others) and every value's syntax byte a selector of its own; the receiver
** turns both back.
*/
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "nlst.h"
#include "nncp.h"
#include "nnctx.h"
#include "nngs.h"
#include "nngt.h"
#include "wcrnt.h"

namespace {

/* --- The wire image and its field descriptors. --- */

struct WName {
  uint32_t len;
  char* text;
};
struct WValue {
  uint8_t syntax; /* the selector while travelling */
  uint8_t metasyntax;
  uint16_t metaflags;
  uint32_t srtt;
  uint32_t cost;
  uint32_t len;
  char* bytes;
};
struct WRecord {
  uint16_t flags;
  uint8_t code;
  WName tname;
  WValue value;
  void* next; /* the chain of update records: always empty */
};
struct WType {
  uint8_t code;
  WName name;
};
struct WObject {
  WName owner;
  uint32_t nrec;
  WRecord* recs;
  uint32_t ttl;
  uint32_t flags;
};
struct WSection {
  uint32_t count;
  WObject* objs;
};
struct WMsg {
  uint8_t myver, lowver, type, rc;
  uint16_t reqid, flags, iflags;
  void* poollink;
  WName name;
  WSection sec[NNGT_NSECTIONS];
  uint32_t ndesired;
  WType* desired;
  WSection answers;
  WName newname;
  uint32_t newttl;
  uint32_t updflags;
  uint32_t modtype;
  uint32_t updttl;
  WRecord data;
  WValue repl;
};

#define FD(t, c, e) \
  { t, c, e, 0, 0 }
#define BEGIN FD(NCRST_BEGINX, 0, nullptr)
#define END FD(NCRST_END, 0, nullptr)
#define U8 FD(NCRST_U8, 1, nullptr)
#define U16 FD(NCRST_U16, 1, nullptr)
#define U32 FD(NCRST_U32, 1, nullptr)
#define CHARS FD(NCRST_PTR, -1, kChar)
#define NAME BEGIN, U32, CHARS, END
#define VALUE BEGIN, U8, U8, U16, U32, U32, U32, CHARS, END
#define RECORD BEGIN, U16, U8, NAME, VALUE, FD(NCRST_PTR, 1, nullptr), END
#define SECTION BEGIN, U32, FD(NCRST_PTR, -1, kObject), END

const ncrsfd kChar[] = {FD(NCRST_CHAR, 1, nullptr), FD(NCRST_NONE, 0, nullptr)};
const ncrsfd kRecord[] = {RECORD};
const ncrsfd kObject[] = {BEGIN, NAME, U32, FD(NCRST_PTR, -1, kRecord), U32, U32, END};
const ncrsfd kType[] = {BEGIN, U8, NAME, END};
const ncrsfd kMsg[] = {BEGIN,   U8,      U8,      U8,      U8,  U16, U16, U16, FD(NCRST_PTR, 1, nullptr),
                       NAME,    SECTION, SECTION, SECTION, SECTION, U32, FD(NCRST_PTR, -1, kType),
                       SECTION, NAME,    U32,     U32,     U32, U32, RECORD, VALUE, END};

/* Syntax selectors: internal syntax to wire code (3 keeps its value). */
const uint8_t kToWire[9] = {17, 5, 21, 3, 25, 31, 13, 1, 9};

uint8_t syntax_to_wire(uint8_t s) { return s < 9 ? kToWire[s] : s; }
uint8_t syntax_from_wire(uint8_t w) {
  for (uint8_t s = 0; s < 9; s++)
    if (kToWire[s] == w) return s;
  return w;
}
uint8_t type_selector(uint8_t type) {
  if (type == NNGT_QUERY || type == NNGT_SCAN) return 1;
  if (type == NNGT_RENAME) return 13;
  return 17;
}

/* Encoding: the image points into the message's own strings. */
struct Image {
  WMsg msg{};
  std::vector<std::vector<WObject>> objs;
  std::vector<std::vector<WRecord>> recs;
  std::vector<WType> types;
};

WName wname(const CountedName& n) { return WName{n.len, const_cast<char*>(n.text.c_str())}; }

WValue wvalue(const NamingDataValue& v) {
  return WValue{syntax_to_wire(v.syntax), v.metasyntax, v.metaflags, v.srtt, v.cost, uint32_t(v.text.size()),
                const_cast<char*>(v.text.data())};
}

WRecord wrecord(const ResourceRecord& r) {
  return WRecord{r.flags, r.type.code, wname(r.type.name), wvalue(r.value), nullptr};
}

WSection wsection(Image* im, const MessageSection& s) {
  im->objs.emplace_back();
  std::vector<WObject>& objs = im->objs.back();
  for (const NamingObject& o : s.objects) {
    im->recs.emplace_back();
    for (const ResourceRecord& r : o.records) im->recs.back().push_back(wrecord(r));
    objs.push_back(WObject{wname(o.owner), uint32_t(o.records.size()), im->recs.back().data(), o.ttl,
                           uint32_t(o.flags)});
  }
  return WSection{uint32_t(objs.size()), objs.data()};
}

void build_image(Image* im, const NameServerMessage& m) {
  im->objs.reserve(8);
  im->recs.reserve(64);
  WMsg& w = im->msg;
  w = WMsg{};
  w.myver = m.myver;
  w.lowver = m.lowver;
  w.type = type_selector(m.type);
  w.rc = m.rc;
  w.reqid = m.reqid;
  w.flags = m.flags;
  w.iflags = m.iflags;
  w.name = wname(m.name);
  /* Reserve so that the image's arrays never move while it is built. */
  size_t nobj = 1;
  for (const MessageSection& s : m.sections) nobj += s.objects.size();
  nobj += m.answers.objects.size();
  im->recs.reserve(nobj + 1);
  im->objs.reserve(NNGT_NSECTIONS + 1);
  for (int i = 0; i < NNGT_NSECTIONS; i++) w.sec[i] = wsection(im, m.sections[i]);
  for (const TypeCode& t : m.desired) im->types.push_back(WType{t.code, wname(t.name)});
  w.ndesired = uint32_t(im->types.size());
  w.desired = im->types.data();
  w.answers = wsection(im, m.answers);
  w.newname = wname(m.newname);
  w.newttl = m.newttl;
  w.updflags = uint32_t(m.updflags);
  w.modtype = uint32_t(m.modtype);
  w.updttl = m.updttl;
  w.data = wrecord(m.data);
  w.repl = wvalue(m.repl);
}

/* Decoding: copy the image into the message's own storage. */
CountedName from_wname(const WName& n) {
  CountedName c;
  if (n.text) c.text.assign(n.text, n.len);
  c.len = uint32_t(c.text.size());
  return c;
}

NamingDataValue from_wvalue(const WValue& w) {
  NamingDataValue v;
  v.syntax = syntax_from_wire(w.syntax);
  v.metasyntax = w.metasyntax;
  v.metaflags = w.metaflags;
  v.srtt = w.srtt;
  v.cost = w.cost;
  if (w.bytes) v.text.assign(w.bytes, w.len);
  v.size = uint32_t(NNGV_HDRSIZE + 12 + v.text.size() + 1);
  return v;
}

ResourceRecord from_wrecord(const WRecord& w) {
  ResourceRecord r;
  r.flags = w.flags;
  r.type.code = w.code;
  r.type.name = from_wname(w.tname);
  r.value = from_wvalue(w.value);
  return r;
}

void from_wsection(const WSection& w, MessageSection* s) {
  s->objects.clear();
  for (uint32_t i = 0; w.objs && i < w.count; i++) {
    const WObject& o = w.objs[i];
    NamingObject no;
    no.owner = from_wname(o.owner);
    no.ttl = o.ttl;
    no.flags = int32_t(o.flags);
    for (uint32_t k = 0; o.recs && k < o.nrec; k++) no.records.push_back(from_wrecord(o.recs[k]));
    s->objects.push_back(std::move(no));
  }
}

void fill_message(const WMsg& w, uint8_t type, NameServerMessage* m) {
  m->myver = w.myver;
  m->lowver = w.lowver;
  m->name = from_wname(w.name);
  for (int i = 0; i < NNGT_NSECTIONS; i++) from_wsection(w.sec[i], &m->sections[i]);
  if (type == NNGT_QUERY || type == NNGT_SCAN) {
    for (uint32_t i = 0; w.desired && i < w.ndesired; i++) {
      TypeCode t;
      t.code = w.desired[i].code;
      t.name = from_wname(w.desired[i].name);
      m->desired.push_back(std::move(t));
    }
    from_wsection(w.answers, &m->answers);
  } else if (type == NNGT_RENAME) {
    m->newname = from_wname(w.newname);
    m->newttl = w.newttl;
  } else if (type == NNGT_UPDATE) {
    m->updflags = int32_t(w.updflags);
    m->modtype = int32_t(w.modtype);
    m->updttl = w.updttl;
    m->data = from_wrecord(w.data);
    m->repl = from_wvalue(w.repl);
  }
}

/* What the marshalling callback works on. */
struct Holder {
  ncrsmhdr hdr{};
  uint8_t type = 0;
  uint8_t zero = 0;
  Image image;
  WMsg* wire = nullptr;
};

/* The marshalling callback: header item, type byte, zero byte, record. */
int marshal(ncrsmctx* mc, void* data) {
  auto* h = static_cast<Holder*>(data);
  int rc;
  if ((rc = ncrsget<NCRS_MSGHDR>()(mc, &h->hdr)) || (rc = ncrsget<NCRS_U8>()(mc, &h->type)) ||
      (rc = ncrsget<NCRS_U8>()(mc, &h->zero)))
    return rc;
  return ncrsget<NCRS_RECORD>()(mc, h->wire, sizeof(WMsg), kMsg);
}

constexpr uint16_t kProcedure = 101;

NetworkGlobalContext* ctx_of(NameServerClient* cl) { return cl->owner; }

int send_fail(NameServerClient* cl, int status) {
  nnctx_trace(ctx_of(cl), "nngtpmr_put_msg_rpc", NNTR_ERR, "remote-call send failed: %s\n", ncrserrtxt(status));
  return nnerr(ctx_of(cl), NLFAC_NNC, NNC_SENDFAIL);
}

/* Bound the library's reads by the stream's deadline. */
void bound_reads(NameServerClient* cl, StreamCacheEntry* s) {
  if (s->deadline == NngsClock::time_point{}) return;
  auto now = NngsClock::now();
  long long ms = s->deadline > now ? std::chrono::duration_cast<std::chrono::milliseconds>(s->deadline - now).count() : 0;
  uint32_t cs = uint32_t(std::max<long long>(1, std::min<long long>((ms + 9) / 10, 0x7FFFFFFF)));
  cl->rpcctx->msgtmo = cs;
  cl->rpcctx->rcvtmo = cs;
}

/* The stream's call context, opened on its first message either way (the
** answering side of a stream receives first). Returns 0 or the status. */
int open_call_context(NameServerClient* cl, StreamCacheEntry* s) {
  int rc = nngsrci_init_rpc(cl);
  if (rc) return rc;
  ncrsopts opts{};
  opts.flags = 256;
  ncrsbind bind{"GNS", &s->cxd, 1, 0, 0};
  return ncrsget<NCRS_OPEN>()(cl->rpcctx, &s->cc, &opts, &bind);
}

}  // namespace

/*
** Send a message in remote-call form: a request begins a call of procedure
** 101, a response replies to the pending call that it answers. Opens the
** stream's call context on first use. Returns 0 or NNC 1004.
*/
int nngtpmr_put_msg_rpc(NameServerClient* cl, StreamCacheEntry* s, NameServerMessage* msg) {
  NetworkGlobalContext* ctx = ctx_of(cl);
  const char* fn = "nngtpmr_put_msg_rpc";
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "entry\n");
  if (!(s->flags & NNGS_READY)) return nnerr(ctx, NLFAC_NNC, NNC_NOTREADY);
  int rc = 0;
  if (!s->cc && (rc = open_call_context(cl, s))) return send_fail(cl, rc);
  msg->myver = s->peerver;
  msg->lowver = 4;
  Holder h;
  h.type = msg->type;
  h.hdr.type = msg->type;
  build_image(&h.image, *msg);
  h.wire = &h.image.msg;
  if (msg->flags & NNGTF_REQUEST) {
    ncrshdr hdr{};
    hdr.ifid = "GNS";
    hdr.version = 1;
    hdr.proc = kProcedure;
    hdr.flags = 128;
    hdr.cls = 1;
    hdr.mode = 1;
    ncrscall* call = nullptr;
    if ((rc = ncrsget<NCRS_BEGIN>()(s->cc, &call, &hdr)) || (rc = ncrsget<NCRS_SEND>()(s->cc)) ||
        (rc = ncrsget<NCRS_PUTARGS>()(call, marshal, &h)) || (rc = ncrsget<NCRS_SEND>()(s->cc))) {
      if (call) ncrsget<NCRS_END>()(call);
      return send_fail(cl, rc);
    }
  } else {
    auto it = std::find_if(cl->pending.begin(), cl->pending.end(),
                           [&](const PendingCall& p) { return p.reqid == msg->reqid && p.cc == s->cc; });
    if (it == cl->pending.end()) return nnerr(ctx, NLFAC_NNC, NNC_SENDFAIL);
    if ((rc = ncrsget<NCRS_PUTREPLY>()(it->call, marshal, &h)) || (rc = ncrsget<NCRS_SEND>()(s->cc)))
      return send_fail(cl, rc);
  }
  s->stamp = ++cl->stamp;
  s->uses++;
  int level = nnctx_trace_level(ctx);
  if (level >= NNTR_INFO) nnctx_trace(ctx, fn, NNTR_INFO, "%s", nngtoms_format_msg(*msg, 1, s->address, level).c_str());
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "exit\n");
  return 0;
}

/*
** Receive a message in remote-call form: the reply to one of our calls
** (the call then ends) or an incoming call, kept as a pending call until
** its response is sent. Returns none on failure with NNC 53 in *err; the
** stream is then closed.
*/
NameServerMessage* nngtgmr_get_msg_rpc(NameServerClient* cl, StreamCacheEntry* s, int* err, uint16_t* flags,
                                       uint16_t* reqid) {
  NetworkGlobalContext* ctx = ctx_of(cl);
  const char* fn = "nngtgmr_get_msg_rpc";
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "entry\n");
  *err = 0;
  if (flags) *flags = 0;
  if (reqid) *reqid = 0;
  if (!(s->flags & NNGS_READY)) return nullptr;
  if (!s->cc && open_call_context(cl, s) != 0) {
    *err = NNC_BADREAD;
    nngscls_close_stream(cl, s);
    return nullptr;
  }
  bound_reads(cl, s);
  int kind = 0, rc = 0;
  ncrscall* call = nullptr;
  Holder h;
  WMsg wire{};
  h.wire = &wire;
  bool incoming = false;
  if ((rc = ncrsget<NCRS_WAIT>()(s->cc, &kind, &call)) == 0) {
    if (kind == NCRSK_REPLY) {
      rc = ncrsget<NCRS_GETREPLY>()(call, marshal, &h);
    } else {
      incoming = true;
      ncrshdr hdr{};
      rc = ncrsget<NCRS_RECVCALL>()(s->cc, &call, &hdr);
      if (rc == 0 && (hdr.flags & NCRSH_STATUSFIRST)) rc = ncrsget<NCRS_STATUS>()(call, 0);
      if (rc == 0) rc = ncrsget<NCRS_GETARGS>()(call, marshal, &h);
    }
  }
  NameServerMessage* m = nullptr;
  if (rc == 0 && (h.type < NNGT_QUERY || h.type > NNGT_SCAN)) rc = NCRSE_BADMSG;
  if (rc == 0) {
    m = nngtnms_new_msg(cl->pool, wire.reqid, h.type, wire.rc, wire.flags);
    fill_message(wire, h.type, m);
    int chk = (m->myver == 4 || m->myver == 5) ? nngtchk_check_msg(*m) : NNC_BADVERSION;
    if (chk) {
      *err = chk;
      nngtrms_release_msg(cl->pool, m);
      m = nullptr;
      if (incoming) ncrsget<NCRS_END>()(call);
      if (!(wire.flags & NNGTF_REQUEST)) nngscls_close_stream(cl, s);
      return nullptr;
    }
  }
  if (rc || !m) {
    nnctx_trace(ctx, fn, NNTR_ERR, "remote-call receive failed: %s\n", ncrserrtxt(rc));
    if (call) ncrsget<NCRS_END>()(call);
    *err = NNC_BADREAD;
    nngscls_close_stream(cl, s);
    return nullptr;
  }
  if (incoming) {
    cl->pending.insert(cl->pending.begin(), PendingCall{call, s->cc, m, m->reqid});
  } else {
    ncrsget<NCRS_END>()(call);
  }
  s->stamp = ++cl->stamp;
  s->uses++;
  if (flags) *flags = m->flags;
  if (reqid) *reqid = m->reqid;
  int level = nnctx_trace_level(ctx);
  if (level >= NNTR_INFO) nnctx_trace(ctx, fn, NNTR_INFO, "%s", nngtoms_format_msg(*m, 0, s->address, level).c_str());
  nnctx_trace(ctx, fn, NNTR_PROGRESS, "exit\n");
  return m;
}

/* Release a message; a response that answers a pending call ends that call. */
void nngtrel_release(NameServerClient* cl, NameServerMessage* msg) {
  if (!msg) return;
  for (auto it = cl->pending.begin(); it != cl->pending.end(); ++it) {
    if (it->msg == msg) {
      ncrsget<NCRS_END>()(it->call);
      cl->pending.erase(it);
      break;
    }
  }
  nngtrms_release_msg(cl->pool, msg);
}
