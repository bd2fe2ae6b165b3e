/*
** Call contexts and calls: the entries of the remote-call layer that move
** messages over a session connection (message format in ncrsmsg.h).
**
** Reading. Every read of a message is bounded twice: each wait for bytes
** by the library context's rcvtmo, and the whole message by msgtmo, so a
** peer that sends nothing, or trickles, costs at most those times. A
** message longer than maxmsg is refused before more of it is read.
**
** Ordering. A call context keeps messages that arrived for another open
** call (calls may run in both directions on one connection) in a bounded
** queue. A message for no open call, or of a kind its call does not
** expect now, breaks the call context: the connection is out of step and
** only ending it is left (NCRSE_BROKEN from then on).
*/
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "ncrscodec.h"
#include "ncrsmsg.h"
#include "wcrnt.h"
#include "wsnt.h"

struct ncrscall {
  ncrscctx* cc = nullptr;
  bool incoming = false;    /* begun by the peer */
  uint32_t id = 0;
  bool args_put = false;    /* outgoing: arguments marshalled */
  bool answered = false;    /* outgoing: the reply or a refusal arrived */
  bool status_first = false;
  bool status_seen = false; /* outgoing: the status answer arrived; incoming: it was sent */
  bool replied = false;     /* incoming: reply or fault sent */
  bool announced = false;   /* incoming: reported by WAIT, not yet taken by RECVCALL */
  ncrsmcall hdr;
  ncrsarena arena;
};

struct ncrscctx {
  RpcContext* lib = nullptr;
  NsConnection* conn = nullptr;
  uint16_t optflags = 0;
  uint32_t nextid = 1;
  std::deque<ncrsmsg> pending;
  size_t pending_bytes = 0;
  std::vector<std::vector<uint8_t>> outq;
  std::vector<ncrscall*> calls;
  int broken = 0; /* the status that broke the context, 0 while it is in step */
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 16384;
constexpr int kMaxEmptyReads = 1000; /* a stream source that never moves is a failed one */

int brk(ncrscctx* cc, int rc) {
  if (!cc->broken) cc->broken = rc;
  return rc;
}

int map_session(const NsConnection* c, bool sending) {
  switch (c->nsres.nsresn) {
    case NSE_TIMEOUT:
      return NCRSE_TIMEOUT;
    case NSE_EOF:
    case NSE_LOSTCONTACT:
      return NCRSE_EOF;
    case NSE_LIMIT:
      return NCRSE_LIMIT;
    case NSE_BADPACKET:
      return NCRSE_BADMSG;
    default:
      return sending ? NCRSE_SEND : NCRSE_RECV;
  }
}

int send_raw(ncrscctx* cc, const std::vector<uint8_t>& m) {
  if (cc->broken) return NCRSE_BROKEN;
  size_t len = m.size();
  if (nsdo(cc->conn, NSDO_SEND, const_cast<uint8_t*>(m.data()), &len, nullptr, 0, 0) != 0)
    return brk(cc, map_session(cc->conn, true));
  return 0;
}

/* Everything queued goes out in one write (a status and its reply travel together). */
int flush(ncrscctx* cc) {
  if (cc->outq.size() <= 1) {
    int rc = cc->outq.empty() ? 0 : send_raw(cc, cc->outq.front());
    cc->outq.clear();
    return rc;
  }
  if (cc->broken) {
    cc->outq.clear();
    return NCRSE_BROKEN;
  }
  std::vector<NsDesc> msgs;
  for (auto& m : cc->outq)
    msgs.push_back(
        NsDesc{uint32_t(m.size()), uint32_t(m.size()), reinterpret_cast<char*>(m.data())});
  int rc = nssendmsgs(cc->conn, msgs.data(), msgs.size()) != 0
               ? brk(cc, map_session(cc->conn, true))
               : 0;
  cc->outq.clear();
  return rc;
}

/* Hundredths of a second left until deadline, at least 1; 0 when passed. */
uint32_t left_cs(Clock::time_point deadline) {
  auto now = Clock::now();
  if (now >= deadline) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  return uint32_t(std::max<long long>(1, std::min<long long>(ms / 10, 0x7fffffff)));
}

/*
** Read one whole message and check it. The connection is read in blocking
** mode whatever its own mode, each wait bounded by the context's rcvtmo and
** the whole message by its msgtmo; the connection's own settings are put
** back afterwards.
*/
int read_message(ncrscctx* cc, ncrsmsg* msg) {
  if (cc->broken) return NCRSE_BROKEN;
  RpcContext* lib = cc->lib;
  NsConnection* c = cc->conn;
  auto deadline = Clock::now() + std::chrono::milliseconds(uint64_t(lib->msgtmo) * 10);
  size_t cap = size_t(lib->maxmsg) + NCRSM_HDRLEN;
  std::vector<uint8_t> buf;
  uint8_t chunk[kReadChunk];
  uint32_t saved_tmo = c->rcvtmo;
  uint8_t saved_nb = c->nonblock;
  c->nonblock = 0;
  int rc = 0;
  for (;;) {
    uint32_t left = left_cs(deadline);
    if (!left) {
      rc = NCRSE_TIMEOUT;
      break;
    }
    c->rcvtmo = lib->rcvtmo ? std::min(lib->rcvtmo, left) : left;
    /* Ask for one byte more than may still come, to see an overlong message. */
    size_t n = std::min(kReadChunk, cap + 1 - buf.size());
    uint8_t what = 0;
    if (nsdo(c, NSDO_RECV, chunk, &n, &what, 0, 0) != 0) {
      rc = map_session(c, false);
      break;
    }
    buf.insert(buf.end(), chunk, chunk + n);
    if (buf.size() > cap) {
      rc = NCRSE_LIMIT;
      break;
    }
    if (what == NSWHAT_EOM) break;
  }
  c->rcvtmo = saved_tmo;
  c->nonblock = saved_nb;
  if (rc) return brk(cc, rc);
  if ((rc = ncrsm_parse(buf.data(), buf.size(), msg))) return brk(cc, rc);
  return 0;
}

ncrscall* find_call(ncrscctx* cc, bool incoming, uint32_t id) {
  for (ncrscall* k : cc->calls)
    if (k->incoming == incoming && k->id == id) return k;
  return nullptr;
}

bool belongs(const ncrsmsg& m, const ncrscall* call) {
  return call && (m.flags & NCRSMF_ORIGIN) == (call->incoming ? NCRSMF_ORIGIN : 0) && m.callid == call->id;
}

uint32_t bit(uint8_t kind) { return 1u << kind; }

size_t open_incoming(const ncrscctx* cc) {
  size_t n = 0;
  for (const ncrscall* k : cc->calls) n += k->incoming;
  for (const ncrsmsg& m : cc->pending) n += m.kind == NCRSMK_CALL;
  return n;
}

/* Keep a message that belongs to another call for later, within bounds. */
int keep(ncrscctx* cc, ncrsmsg&& m) {
  if (m.kind == NCRSMK_CALL) {
    bool dup = find_call(cc, true, m.callid) != nullptr;
    for (const ncrsmsg& p : cc->pending) dup = dup || (p.kind == NCRSMK_CALL && p.callid == m.callid);
    if (dup) return brk(cc, NCRSE_PROTOCOL);
    if (open_incoming(cc) >= cc->lib->limit) return brk(cc, NCRSE_TOOMANY);
  } else {
    bool incoming = (m.flags & NCRSMF_ORIGIN) != 0;
    bool known = find_call(cc, incoming, m.callid) != nullptr;
    /* The peer's call may still wait in the queue as its CALL message. */
    for (const ncrsmsg& p : cc->pending) known = known || (incoming && p.kind == NCRSMK_CALL && p.callid == m.callid);
    if (!known) return brk(cc, NCRSE_PROTOCOL);
  }
  if (cc->pending.size() >= size_t(cc->lib->limit) * 4 + 16 ||
      cc->pending_bytes + m.body.size() > size_t(cc->lib->maxmsg) * 2)
    return brk(cc, NCRSE_LIMIT);
  cc->pending_bytes += m.body.size();
  cc->pending.push_back(std::move(m));
  return 0;
}

/*
** The next message for call whose kind is in kinds (call NULL: the next
** CALL message). A message of that call with another kind breaks the
** context; messages of other calls are kept.
*/
int take(ncrscctx* cc, ncrscall* call, uint32_t kinds, ncrsmsg* out) {
  for (auto it = cc->pending.begin(); it != cc->pending.end(); ++it) {
    bool mine = call ? belongs(*it, call) : it->kind == NCRSMK_CALL;
    if (!mine) continue;
    if (!(kinds & bit(it->kind))) return brk(cc, NCRSE_PROTOCOL);
    cc->pending_bytes -= it->body.size();
    *out = std::move(*it);
    cc->pending.erase(it);
    return 0;
  }
  for (;;) {
    ncrsmsg m;
    int rc = read_message(cc, &m);
    if (rc) return rc;
    bool mine = call ? belongs(m, call) : m.kind == NCRSMK_CALL;
    if (mine) {
      if (!(kinds & bit(m.kind))) return brk(cc, NCRSE_PROTOCOL);
      *out = std::move(m);
      return 0;
    }
    if ((rc = keep(cc, std::move(m)))) return rc;
  }
}

/* A new incoming call from its CALL message. */
int new_incoming(ncrscctx* cc, const ncrsmsg& m, ncrscall** out) {
  if (find_call(cc, true, m.callid)) return brk(cc, NCRSE_PROTOCOL);
  size_t open = 0;
  for (const ncrscall* k : cc->calls) open += k->incoming;
  if (open >= cc->lib->limit) return brk(cc, NCRSE_TOOMANY);
  auto* call = new (std::nothrow) ncrscall;
  if (!call) return NCRSE_NOMEM;
  call->cc = cc;
  call->incoming = true;
  call->id = m.callid;
  ncrsm_get_call(m, &call->hdr);
  call->status_first = (call->hdr.flags & NCRSH_STATUSFIRST) != 0;
  call->arena.budget = cc->lib->maxalloc;
  cc->calls.push_back(call);
  *out = call;
  return 0;
}

/* Streams: the record so far goes out as its message, then the pieces. */
int stream_send(void* owner, ncrsmstate* st, ncrsstream* s) {
  auto* call = static_cast<ncrscall*>(owner);
  ncrscctx* cc = call->cc;
  cc->outq.push_back(std::move(*st->out));
  st->out = nullptr;
  int rc = flush(cc);
  if (rc) {
    if (s->close) s->close(s->arg, 0);
    return rc;
  }
  uint8_t flags = call->incoming ? 0 : NCRSMF_ORIGIN;
  std::vector<uint8_t> piece;
  std::vector<uint8_t> buf(NCRS_PIECE);
  int empty = 0;
  for (;;) {
    size_t got = 0;
    int eof = 0;
    int r = s->read(s->arg, buf.data(), buf.size(), &got, &eof);
    if (r != 0 || got > buf.size() || (got == 0 && !eof && ++empty > kMaxEmptyReads)) {
      rc = send_raw(cc, ncrsm_status(NCRSMK_END, flags, call->id, NCRSE_STREAM));
      if (s->close) s->close(s->arg, 0);
      return NCRSE_STREAM;
    }
    if (got) {
      ncrsm_start(piece, NCRSMK_PIECE, flags, call->id);
      piece.insert(piece.end(), buf.begin(), buf.begin() + long(got));
      if ((rc = send_raw(cc, piece))) {
        if (s->close) s->close(s->arg, 0);
        return rc;
      }
    }
    if (eof) {
      rc = send_raw(cc, ncrsm_status(NCRSMK_END, flags, call->id, 0));
      if (s->close) s->close(s->arg, rc == 0);
      return rc;
    }
  }
}

/* Streams arriving: hand each piece to write; after a failed write the rest
** is received and dropped so that the connection stays in step. */
int stream_recv(void* owner, ncrsstream* s) {
  auto* call = static_cast<ncrscall*>(owner);
  ncrscctx* cc = call->cc;
  uint64_t total = 0;
  bool wfail = false;
  for (;;) {
    ncrsmsg m;
    int rc = take(cc, call, bit(NCRSMK_PIECE) | bit(NCRSMK_END), &m);
    if (rc) {
      if (s->close) s->close(s->arg, 0);
      return rc;
    }
    if (m.kind == NCRSMK_END) {
      uint32_t status = ncrsm_status_of(m);
      if (s->close) s->close(s->arg, status == 0 && !wfail);
      return int(status);
    }
    total += m.body.size();
    if (total > cc->lib->maxstream) {
      if (s->close) s->close(s->arg, 0);
      return brk(cc, NCRSE_LIMIT);
    }
    if (!wfail && s->write(s->arg, m.body.data(), m.body.size()) != 0) wfail = true;
  }
}

/* Run a callback that encodes a message body of kind for call. */
int encode(ncrscall* call, uint8_t kind, ncrsmfn fn, void* data, bool* streamed) {
  std::vector<uint8_t> body;
  ncrsm_start(body, kind, call->incoming ? 0 : NCRSMF_ORIGIN, call->id);
  ncrsmstate st;
  st.dir = NCRSM_ENCODE;
  st.out = &body;
  st.sio = {stream_send, nullptr, call};
  ncrsmctx m{NCRSM_ENCODE, &st};
  int rc = fn ? fn(&m, data) : 0;
  *streamed = st.stream_done;
  if (rc == 0 && !st.stream_done) call->cc->outq.push_back(std::move(body));
  return rc;
}

/* Run a callback that decodes the body of msg for call. */
int decode(ncrscall* call, const ncrsmsg& msg, ncrsmfn fn, void* data) {
  ncrsmstate st;
  st.dir = NCRSM_DECODE;
  st.in = msg.body.data();
  st.inlen = msg.body.size();
  st.arena = &call->arena;
  st.sio = {nullptr, stream_recv, call};
  ncrsmctx m{NCRSM_DECODE, &st};
  int rc = fn ? fn(&m, data) : 0;
  if (rc == 0 && !st.stream_done && st.pos != st.inlen) rc = NCRSE_BADMSG; /* bytes left over */
  return rc;
}

/* ---- entries ---- */

int ctxini(int zero, RpcContext** out, const uint32_t* limit, NetworkGlobalContext* nl) {
  if (zero != 0 || !out) return NCRSE_BADARG;
  auto* lib = new (std::nothrow) RpcContext;
  if (!lib) return NCRSE_NOMEM;
  lib->nl = nl;
  if (limit && *limit) lib->limit = *limit;
  *out = lib;
  return 0;
}

int ctxtrm(RpcContext* lib) {
  delete lib;
  return 0;
}

int open_cctx(RpcContext* lib, ncrscctx** out, const ncrsopts* opts, const ncrsbind* bind) {
  if (!lib || !out || !bind || !bind->conn) return NCRSE_BADARG;
  auto* cc = new (std::nothrow) ncrscctx;
  if (!cc) return NCRSE_NOMEM;
  cc->lib = lib;
  cc->conn = bind->conn;
  cc->optflags = opts ? opts->flags : 0;
  *out = cc;
  return 0;
}

int free_cctx(ncrscctx* cc) {
  if (!cc) return NCRSE_BADARG;
  for (ncrscall* k : cc->calls) delete k;
  delete cc;
  return 0;
}

int begin(ncrscctx* cc, ncrscall** out, const ncrshdr* hdr) {
  if (!cc || !out || !hdr || !hdr->ifid) return NCRSE_BADARG;
  if (cc->broken) return NCRSE_BROKEN;
  auto* call = new (std::nothrow) ncrscall;
  if (!call) return NCRSE_NOMEM;
  call->cc = cc;
  call->id = cc->nextid++;
  call->hdr = {hdr->version, hdr->proc, hdr->flags, hdr->cls, hdr->mode, hdr->ifid};
  if (!(cc->optflags & NCRSO_NOSTATUS)) call->hdr.flags |= NCRSH_STATUSFIRST;
  call->status_first = (call->hdr.flags & NCRSH_STATUSFIRST) != 0;
  call->arena.budget = cc->lib->maxalloc;
  std::vector<uint8_t> msg;
  ncrsm_start(msg, NCRSMK_CALL, NCRSMF_ORIGIN, call->id);
  int rc = ncrsm_put_call(msg, call->hdr);
  if (rc) {
    delete call;
    return rc;
  }
  cc->outq.push_back(std::move(msg));
  cc->calls.push_back(call);
  *out = call;
  return 0;
}

int recvcall(ncrscctx* cc, ncrscall** out, ncrshdr* hdr) {
  if (!cc || !out) return NCRSE_BADARG;
  *out = nullptr;
  ncrscall* call = nullptr;
  for (ncrscall* k : cc->calls)
    if (k->incoming && k->announced) {
      call = k;
      break;
    }
  if (call) {
    call->announced = false;
  } else {
    ncrsmsg m;
    int rc = take(cc, nullptr, bit(NCRSMK_CALL), &m);
    if (rc == 0) rc = new_incoming(cc, m, &call);
    if (rc) return rc;
  }
  if (hdr) {
    memset(hdr, 0, sizeof *hdr);
    hdr->ifid = call->hdr.ifid.c_str();
    hdr->version = call->hdr.version;
    hdr->proc = call->hdr.proc;
    hdr->flags = call->hdr.flags;
    hdr->cls = call->hdr.cls;
    hdr->mode = call->hdr.mode;
  }
  *out = call;
  return 0;
}

int end_call(ncrscall* call) {
  if (!call) return NCRSE_BADARG;
  ncrscctx* cc = call->cc;
  for (auto it = cc->pending.begin(); it != cc->pending.end();) {
    if (belongs(*it, call)) {
      cc->pending_bytes -= it->body.size();
      it = cc->pending.erase(it);
    } else {
      ++it;
    }
  }
  cc->calls.erase(std::remove(cc->calls.begin(), cc->calls.end(), call), cc->calls.end());
  delete call;
  return 0;
}

int putargs(ncrscall* call, ncrsmfn fn, void* data) {
  if (!call) return NCRSE_BADARG;
  if (call->incoming || call->args_put) return NCRSE_STATE;
  if (call->cc->broken) return NCRSE_BROKEN;
  bool streamed;
  int rc = encode(call, NCRSMK_ARGS, fn, data, &streamed);
  call->args_put = rc == 0;
  return rc;
}

int getargs(ncrscall* call, ncrsmfn fn, void* data) {
  if (!call) return NCRSE_BADARG;
  if (!call->incoming || call->replied) return NCRSE_STATE;
  ncrsmsg m;
  int rc = take(call->cc, call, bit(NCRSMK_ARGS), &m);
  if (rc) return rc;
  return decode(call, m, fn, data);
}

int putreply(ncrscall* call, ncrsmfn fn, void* data) {
  if (!call) return NCRSE_BADARG;
  if (!call->incoming || call->replied) return NCRSE_STATE;
  ncrscctx* cc = call->cc;
  if (cc->broken) return NCRSE_BROKEN;
  bool streamed;
  int rc = encode(call, NCRSMK_REPLY, fn, data, &streamed);
  call->replied = true;
  if (rc && !streamed) {
    /* The caller waits for a reply: tell it why none comes. */
    cc->outq.push_back(ncrsm_status(NCRSMK_FAULT, 0, call->id, uint32_t(rc)));
    flush(cc);
  }
  return rc;
}

int getreply(ncrscall* call, ncrsmfn fn, void* data) {
  if (!call) return NCRSE_BADARG;
  if (call->incoming || call->answered) return NCRSE_STATE;
  ncrscctx* cc = call->cc;
  for (;;) {
    ncrsmsg m;
    int rc = take(cc, call, bit(NCRSMK_STATUS) | bit(NCRSMK_REPLY) | bit(NCRSMK_FAULT), &m);
    if (rc) return rc;
    if (m.kind == NCRSMK_STATUS) {
      if (call->status_seen) return brk(cc, NCRSE_PROTOCOL);
      call->status_seen = true;
      uint32_t status = ncrsm_status_of(m);
      if (status) {
        call->answered = true;
        return int(status);
      }
      continue;
    }
    call->answered = true;
    if (m.kind == NCRSMK_FAULT) return int(ncrsm_status_of(m));
    return decode(call, m, fn, data);
  }
}

int answer_status(ncrscall* call, uint32_t status) {
  if (!call) return NCRSE_BADARG;
  if (!call->incoming || call->status_seen || call->replied) return NCRSE_STATE;
  call->status_seen = true;
  call->cc->outq.push_back(ncrsm_status(NCRSMK_STATUS, 0, call->id, status));
  /* A refusal ends the call at once; an acceptance may wait for the reply's write. */
  if (status == 0 && (call->cc->optflags & NCRSO_STATUSWITHREPLY)) return 0;
  return flush(call->cc);
}

int wait_next(ncrscctx* cc, int* kind, ncrscall** out) {
  if (!cc || !kind || !out) return NCRSE_BADARG;
  ncrsmsg m;
  if (!cc->pending.empty()) {
    m = std::move(cc->pending.front());
    cc->pending.pop_front();
    cc->pending_bytes -= m.body.size();
  } else {
    int rc = read_message(cc, &m);
    if (rc) return rc;
  }
  if (m.kind == NCRSMK_CALL) {
    ncrscall* call;
    int rc = new_incoming(cc, m, &call);
    if (rc) return rc;
    call->announced = true;
    *kind = NCRSK_CALL;
    *out = call;
    return 0;
  }
  bool incoming = (m.flags & NCRSMF_ORIGIN) != 0;
  ncrscall* call = find_call(cc, incoming, m.callid);
  if (!call) return brk(cc, NCRSE_PROTOCOL);
  cc->pending_bytes += m.body.size();
  cc->pending.push_front(std::move(m));
  *kind = incoming ? NCRSK_CALL : NCRSK_REPLY;
  *out = call;
  return 0;
}

int send_all(ncrscctx* cc) {
  if (!cc) return NCRSE_BADARG;
  return flush(cc);
}

int release(ncrscall* call, ncrsmfn fn, void* data) {
  if (!call) return NCRSE_BADARG;
  ncrsmstate st;
  st.dir = NCRSM_RELEASE;
  ncrsmctx m{NCRSM_RELEASE, &st};
  int rc = fn && data ? fn(&m, data) : 0;
  call->arena.clear();
  return rc;
}

int m_u8(ncrsmctx* m, uint8_t* v) { return m ? ncrsc_u8(m->st, v) : NCRSE_BADARG; }
int m_u16(ncrsmctx* m, uint16_t* v) { return m ? ncrsc_u16(m->st, v) : NCRSE_BADARG; }
int m_u32(ncrsmctx* m, uint32_t* v) { return m ? ncrsc_u32(m->st, v) : NCRSE_BADARG; }
int m_msghdr(ncrsmctx* m, ncrsmhdr* r) { return m ? ncrsc_msghdr(m->st, r) : NCRSE_BADARG; }
int m_ref(ncrsmctx* m, void* slot, const ncrsfd* d) { return m ? ncrsc_ref(m->st, slot, d) : NCRSE_BADARG; }
int m_record(ncrsmctx* m, void* rec, size_t size, const ncrsfd* d) {
  return m ? ncrsc_record(m->st, rec, size, d) : NCRSE_BADARG;
}

template <typename F>
ncrsentry E(F f) {
  return reinterpret_cast<ncrsentry>(f);
}

const ncrsentry kTable[NCRS_NENTRIES] = {
    E(ctxini),     E(ctxtrm),   E(open_cctx),  E(free_cctx), E(begin),       E(recvcall),
    E(end_call),   E(putargs),  E(getargs),    E(putreply),  E(getreply),    E(answer_status),
    nullptr,       E(wait_next), E(send_all),  E(release),   nullptr,        nullptr,
    nullptr,       E(m_u8),     E(m_u16),      E(m_msghdr),  E(m_u32),       nullptr,
    nullptr,       nullptr,     nullptr,       nullptr,      nullptr,        nullptr,
    nullptr,       nullptr,     E(m_ref),      nullptr,      nullptr,        nullptr,
    nullptr,       nullptr,     nullptr,       nullptr,      nullptr,        nullptr,
    E(m_record)};

}  // namespace

/* Entry n of the remote-call layer's table, or NULL when there is none. */
ncrsentry sncrswntgad(int n) {
  if (n < 0 || n >= NCRS_NENTRIES) return nullptr;
  return kTable[n];
}
