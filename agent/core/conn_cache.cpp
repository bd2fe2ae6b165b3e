/*
** The connection cache (see conn_cache.h).
*/
#include "conn_cache.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <new>

#include "agent_trace.h"
#include "nlnv.h"
#include "nnf.h"
#include "nsaddr.h"
#include "nri.h"
#include "wlnt.h"
#include "zul_assert.h"

namespace {

/* What a job report address's key has after the key of the agent's own address. */
const char kJobKeySuffix[] = ".jobs";

bool ready(const ConnectionCache *c) { return c && c->slots; }

/* The clock, never 0: 0 marks an empty slot. */
uint32_t now_cs() {
  uint32_t t = uint32_t(snltmgcs());
  return t ? t : 1;
}

char *copy_text(const char *s, size_t n) {
  char *p = static_cast<char *>(malloc(n + 1));
  if (!p) return nullptr;
  memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

void drop_conn(NsConnection **c) {
  if (!*c) return;
  nsdisc(*c, NSDISC_ABORT);
  delete *c;
  *c = nullptr;
}

/* Empty a slot: disconnect, free, zero. */
void clear_slot(CacheSlot *s) {
  drop_conn(&s->conn);
  free(s->peer);
  *s = CacheSlot{};
}

/* Empties the unlocked slots whose peer has closed its end. */
void clear_gone(ConnectionCache *c) {
  for (uint32_t i = 0; i < c->nslots; i++) {
    CacheSlot *s = &c->slots[i];
    if (!s->last_use || s->locked || !s->conn || nsmsgready(s->conn) >= 0) continue;
    qtaxtrc_TraceNl(c->nl, "qtacpcon_PollConnection", 6, "connection from %s closed.\n",
                    s->peer ? s->peer : "");
    clear_slot(s);
  }
}

/*
** Among the unlocked slots the one used longest ago (empty ones first, lowest
** first on ties). With no empty slot, those whose peer has gone are emptied
** first: a slot's last use is no sign of life, and a caller still waiting for
** its turn must not lose its connection to one that has hung up.
*/
ConnCacheResult make_room(ConnectionCache *c, uint32_t *idx) {
  const char *fn = __func__;
  bool empty = false;
  for (uint32_t i = 0; i < c->nslots && !empty; i++) empty = !c->slots[i].last_use;
  if (!empty) clear_gone(c);
  bool found = false;
  for (uint32_t i = 0; i < c->nslots; i++) {
    if (c->slots[i].locked) continue;
    if (!found || c->slots[i].last_use < c->slots[*idx].last_use) *idx = i;
    found = true;
  }
  if (!found) {
    qtaxtrc_TraceNl(c->nl, fn, 2, "failed to make room in cache; all slots occupied and locked.\n");
    return QTAC_FULL;
  }
  ZUL_ASSERT(*idx < c->nslots && !c->slots[*idx].locked);
  clear_slot(&c->slots[*idx]);
  return QTAC_OK;
}

ConnCacheResult set_blocking(ConnectionCache *c, NsConnection *conn, bool blocking,
                             const char *peer, const char *fn) {
  if (nscontrol(conn, blocking ? NSCCLR : NSCSET, NSCNBLOCK, 0) == 0) return QTAC_OK;
  qtaxtrc_TraceNl(c->nl, fn, 2, blocking ? "failed to make connection to %s blocking.\n"
                                         : "failed to make connection to %s non-blocking.\n",
                  peer ? peer : "");
  return QTAC_BLOCKING;
}

/*
** Receive one whole message of at most limit bytes in blocking mode within
** wait_cs hundredths. Returns QTAC_OK, or QTAC_BADPEER when it fails, is
** late or is longer.
*/
ConnCacheResult receive_message(NsConnection *conn, uint32_t wait_cs, size_t limit,
                                std::string *text) {
  text->clear();
  uint32_t saved = conn->rcvtmo;
  uint8_t saved_nb = conn->nonblock;
  conn->rcvtmo = wait_cs;
  conn->nonblock = 0;
  ConnCacheResult rc = QTAC_OK;
  for (;;) {
    char buf[512];
    size_t n = sizeof buf;
    uint8_t what = 0;
    if (nsdo(conn, NSDO_RECV, buf, &n, &what, 0, 0) != 0) {
      rc = QTAC_BADPEER;
      break;
    }
    text->append(buf, n);
    if (text->size() > limit) {
      rc = QTAC_BADPEER;
      break;
    }
    if (what == NSWHAT_EOM) break;
  }
  conn->rcvtmo = saved;
  conn->nonblock = saved_nb;
  return rc;
}

int send_text(NsConnection *conn, const std::string &text) {
  size_t n = text.size();
  return nsdo(conn, NSDO_SEND, const_cast<char *>(text.data()), &n, nullptr, 0, 0) == 0 && n == text.size() ? 0 : -1;
}

/* The slot holding conn, or NULL. */
CacheSlot *slot_of(ConnectionCache *c, const NsConnection *conn) {
  for (uint32_t i = 0; i < c->nslots; i++)
    if (c->slots[i].last_use && c->slots[i].conn == conn) return &c->slots[i];
  return nullptr;
}

/* Keeps a reason the peer gave (or one made here) as the cache's refusal
** text, with every control character in it as '?': the text reaches
** traces and a console user's terminal, and the peer may be anyone. */
void keep_refusal(ConnectionCache *c, const std::string &why) {
  std::snprintf(c->refusal, sizeof c->refusal, "%s", why.c_str());
  for (char *p = c->refusal; *p; p++)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) *p = '?';
}

/* A verdict on this side's proof: QTAC_OK when it admits, else QTAC_DENIED
** with the reason in the cache's refusal text (traced). */
ConnCacheResult take_verdict(ConnectionCache *c, const char *peer, const std::string &verdict) {
  std::string why;
  int v = qtaurvd_ReadVerdict(verdict, &why);
  if (v == 1) return QTAC_OK;
  keep_refusal(c, v == 0 ? why : "no verdict");
  qtaxtrc_TraceNl(c->nl, "connect_slot", 2, "%s refused this caller: %s\n", peer, c->refusal);
  return QTAC_DENIED;
}

/* Keeps why in the cache's refusal text (traced) and returns rc. */
ConnCacheResult refuse_with(ConnectionCache *c, const char *peer, ConnCacheResult rc,
                            const std::string &why) {
  keep_refusal(c, why);
  qtaxtrc_TraceNl(
      c->nl, "connect_slot", 2,
      rc == QTAC_DENIED ? "%s refused this caller: %s\n" : "%s is not proved to be the agent: %s\n",
      peer, c->refusal);
  return rc;
}

/*
** The calling side's first messages, once the answering side's accept data
** (challenge) is checked against the hello sent: its own address and, when
** the accept data is a challenge, the proof of its identity, both in one
** write; then the verdict on the proof (within the connection's receive
** time-out). With proof_with_call the two are held to go out with the first
** call and the session reads the verdict before that call's answer (the
** slot's verdict says what it was). Returns QTAC_OK; QTAC_DENIED (the
** answering side refused the hello's claim, or the proof); QTAC_UNPROVED
** when the answering side did not prove itself (nothing is sent then);
** QTAC_SENDADDR when they cannot be sent (or held); QTAC_TIMEOUT or
** QTAC_BADPEER when no verdict comes.
*/
ConnCacheResult introduce(ConnectionCache *c, CacheSlot *s, const std::string &hello,
                          const std::string &challenge) {
  const char *fn = "connect_slot";
  std::string proof, why;
  /* The session layer checked an ipc socket's directory before it connected. */
  int peer_named = s->conn->family == 2;
  CallerAuthResult checked = qtaupro_Proof(c->identity, hello, challenge, peer_named, &proof, &why);
  if (checked == CallerAuthResult::kRefused) return refuse_with(c, s->peer, QTAC_DENIED, why);
  if (checked != CallerAuthResult::kOk) return refuse_with(c, s->peer, QTAC_UNPROVED, why);
  NsDesc first[2] = {{uint32_t(c->local_len), uint32_t(c->local_len), c->local},
                     {uint32_t(proof.size()), uint32_t(proof.size()), proof.data()}};
  if (c->proof_with_call && !proof.empty()) {
    NsConnection *conn = s->conn;
    auto check = [c, conn](const uint8_t *data, size_t len) {
      CacheSlot *slot = slot_of(c, conn);
      std::string verdict(reinterpret_cast<const char *>(data), len);
      ConnCacheResult rc = take_verdict(c, slot ? slot->peer : "", verdict);
      if (slot) slot->verdict = rc;
      return int(rc);
    };
    if (nshold(conn, first, 2, check) == 0) return QTAC_OK;
    qtaxtrc_TraceNl(c->nl, fn, 2, "failed to hold address for %s.\n", s->peer);
    return QTAC_SENDADDR;
  }
  /* Without a challenge (an answering side without rules) the address goes alone. */
  if (nssendmsgs(s->conn, first, proof.empty() ? 1 : 2) != 0) {
    qtaxtrc_TraceNl(c->nl, fn, 2, "failed to send address to %s.\n", s->peer);
    return QTAC_SENDADDR;
  }
  if (proof.empty()) return QTAC_OK;
  std::string verdict;
  if (receive_message(s->conn, s->conn->rcvtmo, QTAU_MAXMSG, &verdict) != QTAC_OK) {
    qtaxtrc_TraceNl(c->nl, fn, 2, "no verdict from %s.\n", s->peer);
    return s->conn->nsres.nsresn == NSE_TIMEOUT ? QTAC_TIMEOUT : QTAC_BADPEER;
  }
  return take_verdict(c, s->peer, verdict);
}

/* Where a hello travels in the connect data: a part of each description's CONNECT_DATA. */
const char kHelloPath[] = "DESCRIPTION/CONNECT_DATA/ZULAUTH1";

/*
** The connect descriptor text with the hello in each of its descriptions
** (an address alone, or a list of them, becomes the one description of a
** DESCRIPTION, as the routed call makes it anyway). Returns false when the
** text is no descriptor or the result does not fit into limit bytes.
*/
bool with_hello(const std::string &text, const std::string &hello, size_t limit, std::string *out) {
  nlnv *root = nullptr;
  if (nlnvcrb(text.data(), text.size(), &root) != 0) return false;
  const char *name = nullptr;
  size_t nlen = 0;
  nlnvgtn(root, &name, &nlen);
  std::string top(name, nlen);
  for (char &ch : top) ch = char(toupper(static_cast<unsigned char>(ch)));
  if (top == "ADDRESS" || top == "ADDRESS_LIST") {
    nlnv *d = nullptr;
    if (nlnvcrb("(DESCRIPTION=)", 0, &d) != 0) {
      nlnvdeb(root);
      return false;
    }
    nlnvuvb(d, root);
    root = d;
    top = "DESCRIPTION";
  }
  std::vector<nlnv *> descriptions;
  if (top == "DESCRIPTION") descriptions.push_back(root);
  else if (top == "DESCRIPTION_LIST" && nlnvisa(root))
    for (int i = 1; i <= nlnvnnv(root); i++) {
      nlnv *el = nullptr;
      if (nlnvgin(root, i, &el) == 0) descriptions.push_back(el);
    }
  bool ok = !descriptions.empty();
  for (nlnv *d : descriptions) {
    nlnv *part = nullptr, *cd = nullptr;
    ok = ok && nlnvcrb("(ZULAUTH1=)", 0, &part) == 0;
    if (!ok) break;
    nlnvuva(part, hello.data(), hello.size());
    if (nlnvfbp(d, "DESCRIPTION/CONNECT_DATA", 0, &cd) == 0) {
      ok = nlnvibb(cd, part) == 0;
    } else if ((ok = nlnvcrb("(CONNECT_DATA=)", 0, &cd) == 0)) {
      nlnvuvb(cd, part);
      ok = nlnvibb(d, cd) == 0;
    } else {
      nlnvdeb(part);
    }
  }
  size_t size = nlnvszs(root);
  ok = ok && size < limit;
  if (ok) {
    out->assign(size + 1, '\0');
    ok = nlnvcrs(root, out->data(), out->size(), &size) == 0;
    out->resize(size);
  }
  nlnvdeb(root);
  return ok;
}

/* The hello a caller sent in its connect data, or "" for none. */
std::string hello_of(const NsConnection *conn) {
  nlnv *root = nullptr;
  std::string hello;
  if (conn->cdata.empty() ||
      nlnvcrb(reinterpret_cast<const char *>(conn->cdata.data()), conn->cdata.size(), &root) != 0)
    return hello;
  const char *v = nullptr;
  size_t n = 0;
  if (nlnvgap(root, kHelloPath, 0, &v, &n) == 0) hello.assign(v, n);
  nlnvdeb(root);
  return hello;
}

/* True when an address text names the protocol ipc. */
bool protocol_is_ipc(const char *address) {
  std::string up;
  for (const char *p = address; p && *p; p++)
    if (*p != ' ') up += char(toupper(static_cast<unsigned char>(*p)));
  return up.find("(PROTOCOL=IPC)") != std::string::npos;
}

/* Why a listener could not listen, as a result: another socket holds its
** address (QTAC_INUSE), the address names a protocol this host does not
** have (QTAC_NOPROTO), or anything else (QTAC_LISTEN). */
ConnCacheResult listen_failure(const NsConnection *listener) {
  switch (listener->nsres.nsresn) {
    case NSE_INUSE: return QTAC_INUSE;
    case NSE_NOPROTO: return QTAC_NOPROTO;
    default: return QTAC_LISTEN;
  }
}

/* True when id proves itself with a key, so that its calls carry a hello. */
bool claims_key(const CallerIdentity *id) {
  return id && (id->kind == RPCC_CONSOLE || id->kind == RPCC_JOB);
}

/* Open an outgoing connection in slot s to the listener of role (QTAU_ROLE_) at address:
** resolve, routed call, send our address. */
ConnCacheResult connect_slot(ConnectionCache *c, CacheSlot *s, uint32_t role, const char *address,
                             size_t len) {
  const char *fn = __func__;
  s->peer = copy_text(address, len);
  if (!s->peer) {
    qtaxtrc_TraceNl(c->nl, fn, 2, "failed to allocate space for new connection.\n");
    return QTAC_NOMEM;
  }
  s->peer_len = len;
  if (len > QTAC_MAXADDR) {
    qtaxtrc_TraceNl(c->nl, fn, 2, "failed to connect to %s; name too long.\n", s->peer);
    return QTAC_TOOLONG;
  }
  char name[QTAC_MAXADDR + 2];
  memcpy(name, address, len);
  name[len] = '\0';
  size_t namelen = len, addrlen = 0;
  char *addr = static_cast<char *>(malloc(QTAC_PEERMSG));
  if (!addr) return QTAC_NOMEM;
  if (nnfan2a(c->nl, name, sizeof name, &namelen, addr, QTAC_PEERMSG, &addrlen, nullptr, 0,
              nullptr) != 0) {
    free(addr);
    qtaxtrc_TraceNl(c->nl, fn, 2, "failed to resolve address %s.\n", s->peer);
    return QTAC_RESOLVE;
  }
  s->conn = new (std::nothrow) NsConnection{};
  if (!s->conn) {
    free(addr);
    return QTAC_NOMEM;
  }
  /* A job process reports to an agent on ipc through the agent's job report
  ** socket: the agent's own socket admits only its consoles' accounts. That
  ** socket is open to every account; its owner and directory still vouch for it. */
  std::string jobs;
  if (c->identity && c->identity->kind == RPCC_JOB && role == QTAU_ROLE_COMMAND &&
      qtacjad_JobReportAddress(addr, addrlen, &jobs) && jobs.size() < QTAC_PEERMSG) {
    memcpy(addr, jobs.data(), jobs.size());
    addrlen = jobs.size();
    s->conn->ipc_open_socket = true;
  }
  /* A caller with a key asks the answering side to prove itself: its hello goes in the
  ** connect data, made once the connection has reached its listener, whose endpoint it names. */
  std::string hello;
  bool hello_failed = false;
  if (claims_key(c->identity))
    s->conn->connect_data_for = [c, role, &hello, &hello_failed](const std::string &endpoint,
                                                                 const std::string &data,
                                                                 std::string *out) {
      const std::string &named = c->named_endpoint.empty() ? endpoint : c->named_endpoint;
      hello_failed = qtauhlo_Hello(c->identity, role, named, &hello) != CallerAuthResult::kOk ||
                     !with_hello(data, hello, QTAC_PEERMSG, out);
      return hello_failed ? -1 : 0;
    };
  NsDesc d{uint32_t(addrlen), uint32_t(QTAC_PEERMSG), addr};
  char accepted[QTAU_MAXMSG];
  NsDesc ret{0, uint32_t(sizeof accepted), accepted};
  NsResultRecord res{};
  NsCallOptions opts{};
  opts.conntmo = opts.rcvtmo = opts.sndtmo = c->call_wait_cs;
  int called = nricall(c->gbl, s->conn, &d, &ret, &opts, &res);
  free(addr);
  s->conn->connect_data_for = nullptr;
  if (called != 0 && hello_failed) {
    qtaxtrc_TraceNl(c->nl, fn, 2, "failed to put the hello into the address of %s.\n", s->peer);
    return QTAC_SENDADDR;
  }
  if (called != 0) {
    /* An ipc socket in a directory that does not vouch for the agent is never called. */
    if (!s->conn->nswhy.empty()) return refuse_with(c, s->peer, QTAC_UNPROVED, s->conn->nswhy);
    /* Why, as far as the session layer and the system say: a caller that
    ** retries (a job process reporting) shows the cause in its trace. */
    const NsResultRecord &why = s->conn->nsres.nsresn ? s->conn->nsres : res;
    std::string cause = nserrtxt(why.nsresn);
    if (why.nsrsys) cause += std::string(": ") + strerror(int(why.nsrsys));
    if (protocol_is_ipc(s->peer)) cause += " (ipc directory " + c->gbl->ipcdir + ")";
    qtaxtrc_TraceNl(c->nl, fn, 2, "failed to connect to %s: %s.\n", s->peer, cause.c_str());
    /* An address of a protocol this host does not have reached nobody: it is not an agent that is down. */
    if (res.nsresn == NSE_NOPROTO || s->conn->nsres.nsresn == NSE_NOPROTO) return QTAC_NOPROTO;
    /* Nor is a socket the system does not let this account connect to. */
    if (why.nsresn == NSE_PERMISSION && protocol_is_ipc(s->peer)) {
      NsAddress a;
      std::string path = c->gbl->ipcdir;
      if (nsaddr_parse(s->peer, strlen(s->peer), false, &a) == 0 && a.family == NSTR_IPC)
        path += "/" + a.key;
      keep_refusal(c, "this account may not connect to the agent's ipc socket " + path + " (" +
                          (why.nsrsys ? strerror(int(why.nsrsys)) : nserrtxt(why.nsresn)) +
                          "): the socket and its directory admit root, the agent's account "
                          "and the console group only");
      return QTAC_NOACCESS;
    }
    /* A listener that took the connection and never answered it is not one that is not there. */
    return res.nsresn == NSE_TIMEOUT || s->conn->nsres.nsresn == NSE_TIMEOUT ? QTAC_TIMEOUT
                                                                             : QTAC_CONNECT;
  }
  std::string challenge(accepted, std::min<size_t>(ret.len, sizeof accepted));
  ConnCacheResult rc = introduce(c, s, hello, challenge);
  if (rc != QTAC_OK) return rc;
  if ((rc = set_blocking(c, s->conn, false, s->peer, fn)) != QTAC_OK) return rc;
  qtaxtrc_TraceNl(c->nl, fn, 6, "established new connection to %s.\n", s->peer);
  return QTAC_OK;
}

/*
** Accept an answered caller: under a policy with a new challenge in the
** accept data, and the proof of this side when the caller sent a hello
** (kept in *hello). Returns QTAC_OK; QTAC_DENIED when the hello's claim
** cannot be checked here (the refusal went in the accept data, the reason
** in *why); QTAC_ANSWER when the accept fails.
*/
ConnCacheResult accept_caller(NsConnection *conn, const CallerPolicy *policy, std::string *hello,
                              std::string *challenge, std::string *why) {
  challenge->clear();
  hello->clear();
  CallerAuthResult rc = CallerAuthResult::kOk;
  if (policy) {
    *hello = hello_of(conn);
    /* The listener's end of this connection: the endpoint a hello meant for it names. */
    std::string endpoint;
    if (!hello->empty() && nsendpoint(conn, 0, &endpoint) != 0) endpoint.clear();
    rc = qtauahl_AnswerHello(policy, *hello, endpoint, challenge, why);
    if (rc != CallerAuthResult::kOk && rc != CallerAuthResult::kRefused) return QTAC_ANSWER;
  }
  NsDesc data{uint32_t(challenge->size()), uint32_t(challenge->size()), challenge->data()};
  if (nsaccept(conn, policy ? &data : nullptr) != 0) return QTAC_ANSWER;
  return rc == CallerAuthResult::kRefused ? QTAC_DENIED : QTAC_OK;
}

/* Check the address a caller sent first. */
bool good_peer(const std::string &peer) { return !peer.empty() && peer.find('\0') == std::string::npos; }

/* Verify a caller's proof and send the verdict. Returns QTAC_OK, QTAC_DENIED
** (the reason in *why when given, and in *admitted the admitted console a
** proof that does not hold named) or QTAC_BADPEER (the verdict not sent). */
ConnCacheResult judge_proof(NsConnection *conn, const CallerPolicy *policy,
                            const std::string &hello, const std::string &challenge,
                            const std::string &proof, RpcCaller *caller, std::string *why,
                            std::string *admitted) {
  std::string reason;
  if (qtauvfy_Verify(policy, conn, hello, challenge, proof, caller, &reason, admitted) !=
      CallerAuthResult::kOk) {
    send_text(conn, qtauvrf_VerdictRefused(reason));
    if (why) *why = reason;
    return QTAC_DENIED;
  }
  return send_text(conn, qtauvok_VerdictOk()) == 0 ? QTAC_OK : QTAC_BADPEER;
}

/* One message of a hand-shake once it is whole: 1 with *text, 0 while it
** is incomplete, -1 when the peer broke off or sent more than limit. */
int whole_message(NsConnection *conn, size_t limit, std::string *text) {
  int ready = nsmsgready(conn);
  if (ready <= 0) return ready;
  return receive_message(conn, 1, limit, text) == QTAC_OK ? 1 : -1;
}

/*
** Move one hand-shake as far as its peer's bytes allow, never waiting for
** more. Returns QTAC_OK when it is done (*caller filled) or, with *waits
** set, when it waits for more of its peer's bytes; else QTAC_ANSWER,
** QTAC_BADPEER or QTAC_DENIED (the reason in *why).
*/
ConnCacheResult advance_handshake(ConnectionCache *c, PendingCaller *p, RpcCaller *caller,
                                  std::string *why, bool *waits) {
  *waits = false;
  NsConnection *listener = p->listener ? p->listener : c->listen;
  const CallerPolicy *policy = listener == c->job_listen ? &c->job_policy : c->policy;
  for (;;) {
    if (p->stage == PENDING_CONNECT) {
      if (nsanswerstep(listener, p->conn, nullptr, nullptr) != 0) {
        if (p->conn->nsres.nsresn != NSE_WOULDBLOCK) return QTAC_ANSWER;
        *waits = true;
        return QTAC_OK;
      }
      if (c->io_wait_cs) p->conn->sndtmo = c->io_wait_cs;
      ConnCacheResult rc = accept_caller(p->conn, policy, &p->hello, &p->challenge, why);
      if (rc != QTAC_OK) return rc;
      p->stage = PENDING_ADDRESS;
    } else if (p->stage == PENDING_ADDRESS) {
      int got = whole_message(p->conn, QTAC_PEERMSG, &p->peer);
      *waits = got == 0;
      if (got == 0) return QTAC_OK;
      if (got < 0 || !good_peer(p->peer)) return QTAC_BADPEER;
      if (!policy) return QTAC_OK;
      p->stage = PENDING_PROOF;
    } else {
      std::string proof;
      int got = whole_message(p->conn, QTAU_MAXMSG, &proof);
      *waits = got == 0;
      if (got == 0) return QTAC_OK;
      if (got < 0) return QTAC_BADPEER;
      return judge_proof(p->conn, policy, p->hello, p->challenge, proof, caller, why, &p->admitted);
    }
  }
}

/*
** Trace a dropped hand-shake by its result. Refusals are counted apart by
** the admitted console a refused proof named: a wrong proof for one never
** hides among a flood of others. Every other refusal, whatever name it
** made up, shares one count.
*/
void trace_dropped(ConnectionCache *c, ConnCacheResult rc, const std::string &peer,
                   const std::string &why, const std::string &admitted) {
  const char *fn = "qtacpcon_PollConnection";
  if (rc == QTAC_ANSWER) qtaxtrc_TraceNl(c->nl, fn, 2, "failed in accepting new connection.\n");
  else if (rc == QTAC_BADPEER) qtaxtrc_TraceNl(c->nl, fn, 2, "failed to establish new connection; bad data.\n");
  else
    qtaxtrg_TraceGroupNl(c->nl, fn, 2, admitted.c_str(), "refused the connection from %s: %s\n",
                         peer.c_str(), why.c_str());
}

/* Put a caller whose hand-shake is done into a slot (evicting the idle one
** used longest ago when none is empty). Returns QTAC_OK with *slot, or
** QTAC_FULL or QTAC_NOMEM; the connection is dropped on failure. */
ConnCacheResult settle_caller(ConnectionCache *c, NsConnection *conn, const std::string &peer,
                              const RpcCaller &caller, CacheSlot **slot) {
  const char *fn = "qtacpcon_PollConnection";
  uint32_t idx = 0;
  ConnCacheResult rc = make_room(c, &idx);
  if (rc != QTAC_OK) {
    drop_conn(&conn);
    qtaxtrc_TraceNl(c->nl, fn, 2, "failed in polling for new connection; no room in cache.\n");
    return rc;
  }
  CacheSlot *s = &c->slots[idx];
  s->conn = conn;
  s->peer = copy_text(peer.data(), peer.size());
  if (!s->peer) {
    clear_slot(s);
    return QTAC_NOMEM;
  }
  s->peer_len = peer.size();
  s->caller = caller;
  s->conn->nonblock = 1;
  s->last_use = now_cs();
  qtaxtrc_TraceNl(c->nl, fn, 6, "added new connection from %s to cache.\n", s->peer);
  *slot = s;
  return QTAC_OK;
}

/* A caller whose hand-shake is done, on its way into a slot. */
struct FinishedCaller {
  NsConnection *conn; /* owned */
  std::string peer;
  RpcCaller caller;
};

/* A hand-shake under way is in the epoll set epoll_fd (when not -1) from its answer until it leaves. */
void watch_pending(int epoll_fd, NsConnection *conn, bool on) {
  if (epoll_fd < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = conn->fd;
  epoll_ctl(epoll_fd, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, conn->fd, &ev);
}

/* The account of an answered caller's process as the kernel names it (ipc
** only), or -1 when it cannot be named (tcp). */
int64_t peer_account(NsConnection *conn) {
  uint32_t uid = 0;
  return nspeercred(conn, &uid, nullptr) == 0 ? int64_t(uid) : -1;
}

/*
** Makes room for a new caller answered on listener whose peer is account
** (-1: not named) when that listener's hand-shake places, limit of them,
** are full. The account with the most hand-shakes under way there (the new
** caller counted with its own; on a tie, the new caller's) gives up its
** least advanced one: the lowest stage, and of those the one that has
** waited longest since it last moved on. So callers of another listener
** never lose their place to it, nor, on ipc, does an account with fewer
** hand-shakes than a flooding one; and a caller that sends what it owes
** moves past the silent ones of its account (on tcp, where no account is
** named, of every caller), which go first.
*/
void make_pending_room(ConnectionCache *c, std::vector<PendingCaller> *pending,
                       const NsConnection *listener, int64_t account, uint32_t limit,
                       int epoll_fd) {
  std::map<int64_t, size_t> held;
  size_t total = 0;
  for (const PendingCaller &p : *pending)
    if (p.listener == listener) {
      held[p.account]++;
      total++;
    }
  if (total < limit) return;
  int64_t most = account;
  size_t most_held = 0;
  for (const auto &[who, n] : held) {
    size_t weight = n + (who == account ? 1 : 0);
    if (weight > most_held || (weight == most_held && who == account)) {
      most = who;
      most_held = weight;
    }
  }
  size_t victim = pending->size();
  for (size_t i = 0; i < pending->size(); i++) {
    const PendingCaller &p = (*pending)[i];
    if (p.listener != listener || p.account != most) continue;
    const PendingCaller *v = victim < pending->size() ? &(*pending)[victim] : nullptr;
    if (!v || p.stage < v->stage ||
        (p.stage == v->stage && int32_t(p.last_step - v->last_step) < 0))
      victim = i;
  }
  if (victim == pending->size()) return; /* none of the listener's: only with a limit of 0 */
  qtaxtrc_TraceNl(c->nl, "qtacpcon_PollConnection", 2,
                  "too many hand-shakes under way; dropped the least advanced of the account "
                  "with the most.\n");
  watch_pending(epoll_fd, (*pending)[victim].conn, false);
  drop_conn(&(*pending)[victim].conn);
  pending->erase(pending->begin() + long(victim));
}

/*
** Moves the hand-shake (*pending)[i] on as far as its peer's bytes allow
** when its peer may have sent more: one that is done goes to done, a
** broken, refused or late one is dropped (its failure kept in *result when
** that holds none yet; a refusal is the caller's failure and counts as
** none). Returns true when it left pending.
*/
bool step_pending(ConnectionCache *c, std::vector<PendingCaller> *pending, size_t i, uint32_t now,
                  std::vector<FinishedCaller> *done, ConnCacheResult *result, int epoll_fd) {
  PendingCaller &p = (*pending)[i];
  RpcCaller caller{};
  std::string why;
  bool waits = true;
  ConnCacheResult rc = QTAC_OK;
  if (p.ready) {
    int stage = p.stage;
    rc = advance_handshake(c, &p, &caller, &why, &waits);
    if (p.stage != stage) p.last_step = now;
  }
  if (waits && now - p.since < c->addr_wait_cs) return false;
  NsConnection *conn = p.conn;
  std::string peer = std::move(p.peer), admitted = std::move(p.admitted);
  pending->erase(pending->begin() + long(i));
  watch_pending(epoll_fd, conn, false);
  if (waits) rc = QTAC_BADPEER; /* late */
  if (rc != QTAC_OK) {
    drop_conn(&conn);
    trace_dropped(c, rc, peer, why, admitted);
    if (rc != QTAC_DENIED && *result == QTAC_OK) *result = rc;
    return true;
  }
  done->push_back(FinishedCaller{conn, std::move(peer), caller});
  return true;
}

/*
** Moves every ready hand-shake under way as far as its peer's bytes allow,
** then takes the callers pending on the listeners into pending, each
** taking its first step at once: a caller whose bytes have come moves on
** before any later caller is taken, so no later caller drops it. Each
** listener takes a bounded number per call, so that a flood on one cannot
** hold the step, and each share (a listener, and on ipc a peer account)
** has its own places: beyond them the least advanced hand-shake of that
** share is dropped. The ones done go to *done; the broken, refused and late
** ones are dropped. Returns QTAC_OK or the first failure met (QTAC_NOMEM,
** QTAC_ANSWER on a listener, QTAC_BADPEER for a dropped hand-shake; a
** refused caller is the caller's failure, not the cache's, and counts as
** none).
*/
ConnCacheResult take_callers(ConnectionCache *c, std::vector<PendingCaller> *pending,
                             std::vector<FinishedCaller> *done, int epoll_fd = -1) {
  const char *fn = "qtacpcon_PollConnection";
  ConnCacheResult result = QTAC_OK;
  uint32_t limit = c->max_pending ? c->max_pending : std::max<uint32_t>(c->nslots, 1);
  uint32_t now = now_cs();
  for (size_t i = 0; i < pending->size();)
    if (!step_pending(c, pending, i, now, done, &result, epoll_fd)) i++;
  for (NsConnection *listener : {c->listen, c->job_listen}) {
    for (uint32_t k = 0; listener && k < limit; k++) {
      auto *conn = new (std::nothrow) NsConnection{};
      if (!conn) {
        qtaxtrc_TraceNl(c->nl, fn, 2, "failed to allocate space for polling new connection.\n");
        return QTAC_NOMEM;
      }
      if (nsanswerbegin(listener, conn) != 0) {
        bool idle = listener->nsres.nsresn == NSE_WOULDBLOCK;
        drop_conn(&conn);
        if (idle) break;
        qtaxtrc_TraceNl(c->nl, fn, 2, "failed in answering new connection.\n");
        if (result == QTAC_OK) result = QTAC_ANSWER;
        break;
      }
      int64_t account = peer_account(conn);
      make_pending_room(c, pending, listener, account, limit, epoll_fd);
      pending->push_back(
          PendingCaller{conn, now, PENDING_CONNECT, {}, {}, {}, true, listener, account, now, {}});
      watch_pending(epoll_fd, conn, true);
      step_pending(c, pending, pending->size() - 1, now, done, &result, epoll_fd);
    }
  }
  return result;
}

/* Puts callers whose hand-shake is done into slots; *slot is the first, or
** stays as it was. Returns QTAC_OK or the first failure of settle_caller
** (that caller is dropped; the others still get their chance). */
ConnCacheResult settle_all(ConnectionCache *c, std::vector<FinishedCaller> *done,
                           CacheSlot **slot) {
  ConnCacheResult result = QTAC_OK;
  for (FinishedCaller &f : *done) {
    CacheSlot *s = nullptr;
    ConnCacheResult rc = settle_caller(c, f.conn, f.peer, f.caller, &s);
    if (rc != QTAC_OK && result == QTAC_OK) result = rc;
    if (rc == QTAC_OK && !*slot) *slot = s;
  }
  done->clear();
  return result;
}

}  // namespace

/*
** The hand-shakes of a listening cache moved on by a thread of their own
** (qtacsht_StartHandshakes): it takes new callers off the listener, moves
** each hand-shake on as soon as its peer's bytes arrive and drops it at its
** deadline; the callers done wait in done until the cache's own thread puts
** them into slots at its next poll, woken by wake_fd.
*/
struct HandshakeThread {
  std::thread thread;
  std::mutex lock;
  std::vector<FinishedCaller> done; /* under lock */
  std::atomic<bool> any_done{false};
  std::atomic<bool> stop{false};
  int wake_fd = -1;  /* readable while callers are done (for the cache's thread) */
  int stop_fd = -1;  /* readable once the thread is to end */
  int epoll_fd = -1; /* the thread's: the listener, stop_fd and every hand-shake under way */
  /* A session record that only carries wake_fd, so that a wait over the
  ** cache's connections wakes for the callers done too. */
  NsConnection wake{};
  ConnCacheResult failure = QTAC_OK; /* under lock: the first failure not yet reported */
};

namespace {

/* The hand-shake thread's loop: until stopped, wait for a new caller, a
** peer's bytes or the next deadline, and move the hand-shakes that have news on. */
void handshake_loop(ConnectionCache *c, HandshakeThread *h) {
  std::vector<PendingCaller> pending;
  std::vector<FinishedCaller> done;
  std::vector<char> news; /* by descriptor: its peer has sent something */
  epoll_event events[64];
  for (int fd : {h->stop_fd, c->listen->fd, c->job_listen ? c->job_listen->fd : -1}) {
    if (fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(h->epoll_fd, EPOLL_CTL_ADD, fd, &ev);
  }
  while (!h->stop.load()) {
    int wait_ms = -1;
    uint32_t now = now_cs();
    for (const PendingCaller &p : pending) {
      uint32_t left = now - p.since < c->addr_wait_cs ? c->addr_wait_cs - (now - p.since) : 0;
      wait_ms = wait_ms < 0 ? int(left) * 10 : std::min(wait_ms, int(left) * 10);
    }
    int n = epoll_wait(h->epoll_fd, events, int(sizeof events / sizeof events[0]), wait_ms);
    if (n < 0 && errno != EINTR) {
      qtaxtrc_TraceNl(c->nl, "qtacsht_StartHandshakes", 2,
                      "waiting for callers failed, errno %d.\n", errno);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (h->stop.load()) break;
    for (int i = 0; i < n; i++) {
      size_t fd = size_t(events[i].data.fd);
      if (fd >= news.size()) news.resize(fd + 1);
      news[fd] = 1;
    }
    /* More news than one wait takes in: every hand-shake gets its step. */
    bool all = n == int(sizeof events / sizeof events[0]);
    for (PendingCaller &p : pending) {
      size_t fd = size_t(p.conn->fd);
      p.ready = all || (fd < news.size() && news[fd]);
      if (fd < news.size()) news[fd] = 0;
    }
    ConnCacheResult rc = take_callers(c, &pending, &done, h->epoll_fd);
    if (done.empty() && rc == QTAC_OK) continue;
    {
      /* wake_fd is readable exactly while there is news: both change under the lock. */
      std::lock_guard<std::mutex> hold(h->lock);
      bool was_empty = h->done.empty() && h->failure == QTAC_OK;
      for (FinishedCaller &f : done) h->done.push_back(std::move(f));
      if (rc != QTAC_OK && h->failure == QTAC_OK) h->failure = rc;
      h->any_done.store(true);
      /* A full counter is readable anyway. */
      uint64_t one = 1;
      if (was_empty) (void)!write(h->wake_fd, &one, sizeof one);
    }
    done.clear();
  }
  for (PendingCaller &p : pending) drop_conn(&p.conn);
}

/* The cache's thread takes the callers the hand-shake thread has done into
** slots; *slot is the first. Returns QTAC_OK or the first failure since the
** last call (the hand-shake thread's or settle_caller's). */
ConnCacheResult take_finished(ConnectionCache *c, CacheSlot **slot) {
  HandshakeThread *h = c->handshakes;
  if (!h->any_done.load()) return QTAC_OK;
  std::vector<FinishedCaller> done;
  ConnCacheResult result;
  {
    std::lock_guard<std::mutex> hold(h->lock);
    /* Emptied; when nothing was signalled the list still says what there is. */
    uint64_t n = 0;
    (void)!read(h->wake_fd, &n, sizeof n);
    done.swap(h->done);
    result = h->failure;
    h->failure = QTAC_OK;
    h->any_done.store(false);
  }
  ConnCacheResult rc = settle_all(c, &done, slot);
  return result != QTAC_OK ? result : rc;
}

/*
** The listen position: take the callers pending on the listener and move
** every hand-shake under way as far as it goes (or, with a hand-shake
** thread, take those it has done); the ones done go into slots. *slot is
** the first of them, or NULL. Returns QTAC_OK or the first failure met.
*/
ConnCacheResult poll_listener(ConnectionCache *c, CacheSlot **slot) {
  *slot = nullptr;
  if (c->handshakes) return take_finished(c, slot);
  std::vector<FinishedCaller> done;
  for (PendingCaller &p : c->pending) p.ready = true;
  ConnCacheResult result = take_callers(c, &c->pending, &done);
  ConnCacheResult rc = settle_all(c, &done, slot);
  return result != QTAC_OK ? result : rc;
}

/*
** An idle slot: is there something for a reader? With whole_calls a whole
** message, else a byte. A peer that has gone empties the slot, and so does
** part of a message left waiting io_wait_cs for its rest.
*/
bool has_data(ConnectionCache *c, CacheSlot *s) {
  int ready = nsmsgready(s->conn);
  if (ready < 0) {
    qtaxtrc_TraceNl(c->nl, "qtacpcon_PollConnection", 6, "connection from %s closed.\n", s->peer);
    clear_slot(s);
    return false;
  }
  if (ready > 0 || (!c->whole_calls && nspending(s->conn) > 0)) {
    s->partial_since = 0;
    return true;
  }
  if (nspending(s->conn) == 0) {
    s->partial_since = 0;
  } else if (!s->partial_since) {
    s->partial_since = now_cs();
  } else if (c->io_wait_cs && now_cs() - s->partial_since >= c->io_wait_cs) {
    qtaxtrc_TraceNl(c->nl, "qtacpcon_PollConnection", 2, "dropped the connection from %s; its message stalled.\n",
                    s->peer);
    clear_slot(s);
  }
  return false;
}

}  // namespace

/* See conn_cache.h. */
const char *qtacrtx_ResultText(int result) {
  switch (result) { QTAC_RESULT_LIST(ZUL_RESULT_TEXT_CASE) }
  return "unknown connection cache result";
}

/* See conn_cache.h. */
ConnCacheResult qtacini_InitializeCache(NetworkGlobalContext *nl, uint32_t nslots,
                                        ConnectionCache *cache, const char *local, size_t len,
                                        int listen) {
  const char *fn = "qtacini_InitializeCache";
  if (!cache) return QTAC_UNINIT;
  *cache = ConnectionCache{};
  cache->addr_wait_cs = 500;
  cache->io_wait_cs = 3000;
  if (nl) {
    cache->nl = nl;
  } else {
    nlstddesc d{};
    d.product = "TOLVEX";
    d.component = "tolvex";
    d.compflag = NLSTD_COMPONENT;
    d.options = NLSTD_OPT_ERRSTK;
    char err[NLSTD_ERRBUF];
    if (nlstdgg(&cache->nl, &d, err) != 0) {
      qtaxtrc_TraceNl(nullptr, fn, 2, "failed to create an NL context.\n");
      return QTAC_NOCONTEXT;
    }
    cache->own_nl = 1;
  }
  ConnCacheResult rc = QTAC_OK;
  if (nsgblini(cache->nl, &cache->gbl) != 0) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to initialize NS.\n");
    rc = QTAC_NOSESSION;
  } else if (!local) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to initialize cache; no local address.\n");
    rc = QTAC_NOLOCAL;
  } else if (!(cache->local = copy_text(local, len ? len : strlen(local)))) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to allocate space for cache.\n");
    rc = QTAC_NOMEM;
  } else if (snlgfqh(cache->host, 130) != 0) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to retrieve host name.\n");
    rc = QTAC_NOHOST;
  }
  if (rc == QTAC_OK) cache->local_len = strlen(cache->local);
  if (rc == QTAC_OK && listen) {
    cache->listen = new (std::nothrow) NsConnection{};
    if (!cache->listen) {
      rc = QTAC_NOMEM;
    } else if (nslisten(cache->gbl, cache->listen, cache->local, cache->local_len) != 0) {
      /* The address and the system's reason, in the one line an administrator sees. */
      std::string why = nslistenwhy(cache->listen);
      qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to listen on local address %s: %s.\n", cache->local,
                      why.c_str());
      nlerrec(&cache->nl->errstk, QTAX_FACILITY, QTAX_ERR_LISTEN, {cache->local, why});
      rc = listen_failure(cache->listen);
    } else if (nscontrol(cache->listen, NSCSET, NSCNBLOCK, 0) != 0) {
      qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to make cache listening address non-blocking.\n");
      rc = QTAC_BLOCKING;
    }
  }
  if (rc == QTAC_OK) {
    cache->slots = static_cast<CacheSlot *>(calloc(nslots ? nslots : 1, sizeof(CacheSlot)));
    if (!cache->slots) {
      qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to allocate space for cache.\n");
      rc = QTAC_NOMEM;
    }
    cache->nslots = nslots;
  }
  if (rc != QTAC_OK) {
    drop_conn(&cache->listen);
    free(cache->local);
    if (cache->gbl) nsgbltrm(cache->gbl);
    if (cache->own_nl) nlstdstp(cache->nl);
    *cache = ConnectionCache{};
    return rc;
  }
  qtaxtrc_TraceNl(cache->nl, fn, 6, "initialized connection cache.\n");
  return QTAC_OK;
}

/* See conn_cache.h. */
ConnCacheResult qtacgcon_GetConnection(ConnectionCache *cache, const char *kind,
                                       const char *address, size_t len, NsConnection **conn) {
  return qtacgrc_GetRoleConnection(cache, kind, QTAU_ROLE_COMMAND, address, len, conn);
}

/* See conn_cache.h. */
ConnCacheResult qtacgrc_GetRoleConnection(ConnectionCache *cache, const char *kind, uint32_t role,
                                          const char *address, size_t len, NsConnection **conn) {
  const char *fn = "qtacgcon_GetConnection";
  if (conn) *conn = nullptr;
  if (!ready(cache)) {
    qtaxtrc_TraceNl(cache ? cache->nl : nullptr, fn, 2, "failed to get connection; cache unintialized.\n");
    return QTAC_UNINIT;
  }
  if (!kind || strcmp(kind, "GNS") != 0) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to get connection; non-XKP cache.\n");
    return QTAC_BADKIND;
  }
  if (!address || !conn) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to get connection; no address.\n");
    return QTAC_NOADDRESS;
  }
  if (len == 0) len = strlen(address);
  for (uint32_t i = 0; i < cache->nslots; i++) {
    CacheSlot *s = &cache->slots[i];
    if (!s->last_use || s->locked || s->peer_len != len || memcmp(s->peer, address, len) != 0) continue;
    ConnCacheResult rc = set_blocking(cache, s->conn, true, s->peer, fn);
    if (rc != QTAC_OK) return rc;
    s->locked = 1;
    *conn = s->conn;
    qtaxtrc_TraceNl(cache->nl, fn, 6, "found a pre-existing connection to %s in the cache.\n", s->peer);
    return QTAC_OK;
  }
  uint32_t idx = 0;
  ConnCacheResult rc = make_room(cache, &idx);
  if (rc != QTAC_OK) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to make room in the cache for a connection to %.*s.\n", int(len),
                    address);
    return rc;
  }
  CacheSlot *s = &cache->slots[idx];
  if ((rc = connect_slot(cache, s, role, address, len)) != QTAC_OK ||
      (rc = set_blocking(cache, s->conn, true, s->peer, fn)) != QTAC_OK) {
    clear_slot(s); /* a failed connect leaves its slot empty */
    return rc;
  }
  s->last_use = now_cs();
  s->locked = 1;
  *conn = s->conn;
  qtaxtrc_TraceNl(cache->nl, fn, 6, "added new connection to %s to cache.\n", s->peer);
  return QTAC_OK;
}

/* See conn_cache.h. */
namespace {

/*
** Hands the slot's connection out of a poll: blocking again, in use now and
** locked; its connection and peer go to the caller's pointers. Returns
** QTAC_OK, or QTAC_BLOCKING when it cannot be made blocking.
*/
ConnCacheResult hand_out(ConnectionCache *cache, CacheSlot *s, const char *fn, const char **peer,
                         size_t *peer_len, NsConnection **conn) {
  ConnCacheResult rc = set_blocking(cache, s->conn, true, s->peer, fn);
  if (rc != QTAC_OK) return rc;
  s->last_use = now_cs();
  s->locked = 1;
  if (conn) *conn = s->conn;
  if (peer) *peer = s->peer;
  if (peer_len) *peer_len = s->peer_len;
  return QTAC_OK;
}

}  // namespace

ConnCacheResult qtacpcon_PollConnection(ConnectionCache *cache, const char **peer, size_t *peer_len,
                                        NsConnection **conn) {
  const char *fn = "qtacpcon_PollConnection";
  if (peer) *peer = nullptr;
  if (peer_len) *peer_len = 0;
  if (conn) *conn = nullptr;
  if (!ready(cache)) {
    qtaxtrc_TraceNl(cache ? cache->nl : nullptr, fn, 2, "failed to poll for connection; cache unintialized.\n");
    return QTAC_UNINIT;
  }
  uint32_t positions = cache->nslots + 1;
  CacheSlot *job_call = nullptr;
  if (cache->whole_calls && !cache->job_went_first)
    for (uint32_t i = 0; i < cache->nslots && !job_call; i++) {
      CacheSlot *cand = &cache->slots[i];
      if (cand->last_use && !cand->locked && cand->caller.kind == RPCC_JOB && has_data(cache, cand))
        job_call = cand;
    }
  cache->job_went_first = job_call != nullptr;
  if (job_call) {
    qtaxtrc_TraceNl(cache->nl, fn, 6, "a job process's call from %s goes first.\n", job_call->peer);
    return hand_out(cache, job_call, fn, peer, peer_len, conn);
  }
  for (uint32_t i = 0; i < positions; i++) {
    uint32_t pos = (cache->poll_pos + i) % positions;
    CacheSlot *s = nullptr;
    if (pos == cache->nslots) {
      if (!cache->listen) continue;
      ConnCacheResult rc = poll_listener(cache, &s);
      if (rc != QTAC_OK) {
        /* The next poll begins with the slots: a flood of callers that break
        ** off their hand-shakes fails every listener poll, and must not keep
        ** the calls waiting in the slots from their turn. */
        cache->poll_pos = (pos + 1) % positions;
        return rc;
      }
      /* Under whole_calls a new connection waits in its slot like any other. */
      if (!s || (cache->whole_calls && !has_data(cache, s))) continue;
    } else {
      CacheSlot *cand = &cache->slots[pos];
      if (!cand->last_use || cand->locked || !has_data(cache, cand)) continue;
      s = cand;
      qtaxtrc_TraceNl(cache->nl, fn, 6, "found new data on connection from %s.\n", s->peer);
    }
    /* Serving whole calls, the next poll begins after this slot, so that a
    ** console that calls again at once does not go before the others. */
    cache->poll_pos = cache->whole_calls ? (pos + 1) % positions : pos;
    return hand_out(cache, s, fn, peer, peer_len, conn);
  }
  return QTAC_OK;
}

/* See conn_cache.h. */
ConnCacheResult qtacahs_AdvanceHandshakes(ConnectionCache *cache) {
  if (!ready(cache) || !cache->listen || !cache->whole_calls) return QTAC_UNINIT;
  CacheSlot *s = nullptr;
  return poll_listener(cache, &s);
}

/* See conn_cache.h. */
ConnCacheResult qtacsht_StartHandshakes(ConnectionCache *cache) {
  if (!ready(cache) || !cache->listen || !cache->whole_calls) return QTAC_UNINIT;
  if (cache->handshakes) return QTAC_OK;
  auto *h = new (std::nothrow) HandshakeThread;
  if (!h) return QTAC_NOMEM;
  h->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  h->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  h->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  h->wake.fd = h->wake_fd;
  /* Callers the polls took before are finished by the polls, as they were begun. */
  bool started = h->wake_fd >= 0 && h->stop_fd >= 0 && h->epoll_fd >= 0 && cache->pending.empty();
  if (started) {
    try {
      h->thread = std::thread(handshake_loop, cache, h);
    } catch (const std::exception &) {
      started = false;
    }
  }
  if (!started) {
    for (int fd : {h->wake_fd, h->stop_fd, h->epoll_fd})
      if (fd >= 0) close(fd);
    h->wake.fd = -1;
    delete h;
    qtaxtrc_TraceNl(cache->nl, "qtacsht_StartHandshakes", 2, "hand-shakes stay on the polls.\n");
    return QTAC_ANSWER;
  }
  cache->handshakes = h;
  qtaxtrc_TraceNl(cache->nl, "qtacsht_StartHandshakes", 6,
                  "hand-shakes move on a thread of their own.\n");
  return QTAC_OK;
}

namespace {

/* Ends the hand-shake thread: its hand-shakes under way and the callers it
** has done are dropped. */
void stop_handshakes(ConnectionCache *cache) {
  HandshakeThread *h = cache->handshakes;
  if (!h) return;
  h->stop.store(true);
  uint64_t one = 1;
  (void)!write(h->stop_fd, &one, sizeof one); /* a full counter is readable anyway */
  h->thread.join();
  for (FinishedCaller &f : h->done) drop_conn(&f.conn);
  for (int fd : {h->wake_fd, h->stop_fd, h->epoll_fd}) close(fd);
  h->wake.fd = -1;
  delete h;
  cache->handshakes = nullptr;
}

}  // namespace

/* See conn_cache.h. */
int qtacwai_WaitForCallers(ConnectionCache *cache, int extra_fd, uint32_t timeout_cs) {
  if (!ready(cache)) return -1;
  std::vector<NsConnection *> conns;
  /* With a hand-shake thread the listener is the thread's; its news comes by its descriptor. */
  if (cache->handshakes) conns.push_back(&cache->handshakes->wake);
  else if (cache->listen) conns.push_back(cache->listen);
  if (!cache->handshakes && cache->job_listen) conns.push_back(cache->job_listen);
  for (uint32_t i = 0; i < cache->nslots; i++)
    if (cache->slots[i].last_use && !cache->slots[i].locked) conns.push_back(cache->slots[i].conn);
  for (const PendingCaller &p : cache->pending) conns.push_back(p.conn);
  return nsevwaitany(conns.data(), conns.size(), extra_fd, timeout_cs);
}

/* See conn_cache.h. */
int qtactmd_TimedWaits(const ConnectionCache *cache) {
  if (!cache) return 0;
  if (!cache->pending.empty()) return 1;
  for (uint32_t i = 0; i < cache->nslots; i++)
    if (cache->slots[i].last_use && cache->slots[i].partial_since) return 1;
  return 0;
}

/* See conn_cache.h. */
ConnCacheResult qtacrcon_ReleaseConnection(ConnectionCache *cache, NsConnection *conn) {
  const char *fn = "qtacrcon_ReleaseConnection";
  if (!ready(cache)) {
    qtaxtrc_TraceNl(cache ? cache->nl : nullptr, fn, 2, "failed to release connection; cache unintialized.\n");
    return QTAC_UNINIT;
  }
  if (!conn) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to release NULL connection.\n");
    return QTAC_NOCONN;
  }
  CacheSlot *s = slot_of(cache, conn);
  if (!s) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to release connection; connection not found in cache.\n");
    return QTAC_NOTFOUND;
  }
  ConnCacheResult rc = set_blocking(cache, conn, false, s->peer, fn);
  if (rc != QTAC_OK) return rc;
  s->last_use = now_cs();
  s->locked = 0;
  qtaxtrc_TraceNl(cache->nl, fn, 6, "released connection with %s.\n", s->peer);
  return QTAC_OK;
}

/* See conn_cache.h. */
ConnCacheResult qtacicon_InvalidateConnection(ConnectionCache *cache, NsConnection *conn) {
  const char *fn = "qtacicon_InvalidateConnection";
  if (!ready(cache)) {
    qtaxtrc_TraceNl(cache ? cache->nl : nullptr, fn, 2, "failed to invalidate connection; cache unintialized.\n");
    return QTAC_UNINIT;
  }
  if (!conn) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to invalidate NULL connection.\n");
    return QTAC_NOCONN;
  }
  CacheSlot *s = slot_of(cache, conn);
  if (!s) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to invalidate connection; connection not found in cache.\n");
    return QTAC_NOTFOUND;
  }
  qtaxtrc_TraceNl(cache->nl, fn, 6, "invalidated connection with %s.\n", s->peer);
  clear_slot(s);
  return QTAC_OK;
}

/* See conn_cache.h. */
ConnCacheResult qtactk_TakeConnection(ConnectionCache *cache, NsConnection *conn, RpcCaller *caller,
                                      std::string *peer) {
  CacheSlot *s = ready(cache) && conn ? slot_of(cache, conn) : nullptr;
  if (!s) return QTAC_NOTFOUND;
  if (caller) *caller = s->caller;
  if (peer) peer->assign(s->peer ? s->peer : "");
  s->conn = nullptr; /* the caller's now, with the buffers attached to it */
  free(s->peer);
  *s = CacheSlot{};
  return QTAC_OK;
}

/* See conn_cache.h. */
ConnCacheResult qtacdei_DeinitializeCache(ConnectionCache *cache) {
  const char *fn = "qtacdei_DeinitializeCache";
  if (!ready(cache)) {
    qtaxtrc_TraceNl(cache ? cache->nl : nullptr, fn, 2, "failed to deinitialize cache; cache unintialized.\n");
    return QTAC_UNINIT;
  }
  stop_handshakes(cache);
  for (uint32_t i = 0; i < cache->nslots; i++) clear_slot(&cache->slots[i]);
  for (PendingCaller &p : cache->pending) drop_conn(&p.conn);
  cache->pending.clear();
  free(cache->slots);
  cache->slots = nullptr;
  drop_conn(&cache->listen);
  drop_conn(&cache->aux_listen);
  drop_conn(&cache->job_listen);
  explicit_bzero(cache->job_policy.secret, sizeof cache->job_policy.secret);
  free(cache->aux);
  free(cache->local);
  nsgbltrm(cache->gbl);
  nrigbd(cache->nl);
  qtaxtrc_TraceNl(cache->nl, fn, 6, "de-initialized connection cache.\n");
  if (cache->own_nl) {
    nnfgend(cache->nl); /* the naming state lives in the context the cache made */
    nlstdstp(cache->nl);
  }
  *cache = ConnectionCache{};
  return QTAC_OK;
}

/* Opens an ipc listener's socket to the policy's console group, when there is one (traced when it fails). */
static void grant_group(ConnectionCache *cache, NsConnection *listener) {
  if (!listener || !cache->policy || !cache->policy->have_group || listener->ipcpath.empty()) return;
  if (nsipcgroup(listener, cache->policy->console_gid) != 0)
    qtaxtrc_TraceNl(cache->nl, "qtacgrp_GrantGroup", 2, "cannot open %s to the console group, error %u.\n",
                    listener->ipcpath.c_str(), unsigned(listener->nsres.nsresn));
}

/* See conn_cache.h. */
ConnCacheResult qtacain_InitializeAuxiliaryAddress(ConnectionCache *cache, const char *address,
                                                   size_t len) {
  const char *fn = "qtacain_InitializeAuxiliaryAddress";
  if (!ready(cache)) {
    qtaxtrc_TraceNl(cache ? cache->nl : nullptr, fn, 2,
                    "failed to initialize auxiiliary address; cache unintialized.\n");
    return QTAC_UNINIT;
  }
  if (!address) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to initialize auxiliary address; no address.\n");
    return QTAC_NOLOCAL;
  }
  if (len == 0) len = strlen(address);
  drop_conn(&cache->aux_listen);
  free(cache->aux);
  cache->aux = copy_text(address, len);
  cache->aux_listen = cache->aux ? new (std::nothrow) NsConnection{} : nullptr;
  if (!cache->aux || !cache->aux_listen) {
    free(cache->aux);
    cache->aux = nullptr;
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to allocate space for cache.\n");
    return QTAC_NOMEM;
  }
  cache->aux_len = len;
  if (nslisten(cache->gbl, cache->aux_listen, cache->aux, len) != 0) {
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to listen on auxiliary address %s.\n", cache->aux);
    const ConnCacheResult rc = listen_failure(cache->aux_listen);
    drop_conn(&cache->aux_listen);
    free(cache->aux);
    cache->aux = nullptr;
    return rc;
  }
  grant_group(cache, cache->aux_listen);
  qtaxtrc_TraceNl(cache->nl, fn, 6, "initialized auxiliary address.\n");
  return QTAC_OK;
}

/* See conn_cache.h. */
ConnCacheResult qtacade_DeinitializeAuxiliaryAddress(ConnectionCache *cache) {
  const char *fn = "qtacade_DeinitializeAuxiliaryAddress";
  if (!ready(cache)) {
    qtaxtrc_TraceNl(cache ? cache->nl : nullptr, fn, 2, "failed to deinitialize cache; cache unintialized.\n");
    return QTAC_UNINIT;
  }
  drop_conn(&cache->aux_listen);
  free(cache->aux);
  cache->aux = nullptr;
  cache->aux_len = 0;
  qtaxtrc_TraceNl(cache->nl, fn, 6, "de-initialized connection cache.\n");
  return QTAC_OK;
}

/* See conn_cache.h. */
int qtacjad_JobReportAddress(const char *address, size_t len, std::string *out) {
  NsAddress a;
  if (!address || nsaddr_parse(address, len ? len : strlen(address), false, &a) != 0 ||
      a.family != NSTR_IPC)
    return 0;
  NsAddress jobs;
  std::string key = a.key + kJobKeySuffix;
  /* The key's own rules (its characters, its length) hold for the new one too. */
  if (nstr_check("ipc", nullptr, nullptr, key.c_str(), true, &jobs) != 0) return 0;
  *out = "(ADDRESS=(PROTOCOL=ipc)(KEY=" + key + "))";
  return 1;
}

/* See conn_cache.h. */
ConnCacheResult qtacjls_ListenForJobs(ConnectionCache *cache) {
  const char *fn = "qtacjls_ListenForJobs";
  if (!ready(cache) || !cache->listen || !cache->policy || cache->handshakes) return QTAC_UNINIT;
  std::string address;
  if (!qtacjad_JobReportAddress(cache->local, cache->local_len, &address)) return QTAC_OK;
  drop_conn(&cache->job_listen);
  cache->job_policy = *cache->policy;
  cache->job_policy.jobs_only = 1;
  cache->job_listen = new (std::nothrow) NsConnection{};
  if (!cache->job_listen) return QTAC_NOMEM;
  ConnCacheResult rc = QTAC_OK;
  if (nslisten(cache->gbl, cache->job_listen, address.data(), address.size()) != 0) {
    std::string why = nslistenwhy(cache->job_listen);
    qtaxtrc_TraceNl(cache->nl, fn, 2, "failed to listen on the job report address %s: %s.\n",
                    address.c_str(), why.c_str());
    rc = listen_failure(cache->job_listen);
  } else if (nscontrol(cache->job_listen, NSCSET, NSCNBLOCK, 0) != 0 ||
             nsipcopen(cache->job_listen) != 0) {
    qtaxtrc_TraceNl(cache->nl, fn, 2,
                    "failed to open the job report address %s to job processes: %s.\n",
                    address.c_str(), nslistenwhy(cache->job_listen).c_str());
    rc = QTAC_LISTEN;
  }
  if (rc != QTAC_OK) {
    drop_conn(&cache->job_listen);
    return rc;
  }
  qtaxtrc_TraceNl(cache->nl, fn, 6, "job processes report on %s.\n", address.c_str());
  return QTAC_OK;
}

/* See conn_cache.h. */
void qtacsid_SetIdentity(ConnectionCache *cache, const CallerIdentity *identity) {
  if (cache) cache->identity = identity;
}

/* See conn_cache.h. */
void qtacspo_SetPolicy(ConnectionCache *cache, const CallerPolicy *policy) {
  if (cache) cache->policy = policy;
}

/* See conn_cache.h. */
ConnCacheResult qtacvdt_Verdict(ConnectionCache *cache, NsConnection *conn) {
  CacheSlot *s = ready(cache) && conn ? slot_of(cache, conn) : nullptr;
  if (!s) return QTAC_NOTFOUND;
  if (nssettle(conn) != 0 && s->verdict == QTAC_OK && conn->nsres.nsresn != NSE_REFUSED) {
    qtaxtrc_TraceNl(cache->nl, "qtacvdt_Verdict", 2, "no verdict from %s.\n", s->peer);
    /* The peer closed or stalled where its verdict was owed. */
    s->verdict = QTAC_BADPEER;
  }
  return s->verdict;
}

/* See conn_cache.h. */
const RpcCaller *qtacpcr_PeerCaller(ConnectionCache *cache, const NsConnection *conn) {
  if (!ready(cache) || !conn) return nullptr;
  CacheSlot *s = slot_of(cache, conn);
  return s ? &s->caller : nullptr;
}

/* See conn_cache.h. */
ConnCacheResult qtacans_AnswerCaller(NsConnection *conn, const CallerPolicy *policy,
                                     uint32_t wait_cs, std::string *peer, RpcCaller *caller,
                                     std::string *why) {
  *caller = RpcCaller{};
  std::string hello, challenge, reason;
  ConnCacheResult accepted = accept_caller(conn, policy, &hello, &challenge, &reason);
  if (accepted == QTAC_DENIED && why) *why = reason;
  if (accepted != QTAC_OK) return accepted;
  if (receive_message(conn, wait_cs, QTAC_PEERMSG, peer) != QTAC_OK || !good_peer(*peer))
    return QTAC_BADPEER;
  if (!policy) return QTAC_OK;
  std::string proof;
  if (receive_message(conn, wait_cs, QTAU_MAXMSG, &proof) != QTAC_OK) return QTAC_BADPEER;
  return judge_proof(conn, policy, hello, challenge, proof, caller, why, nullptr);
}

/* Open the agent context's cache on its network context. */
ConnCacheResult qtacopn_OpenAgentCache(AgentContext *ctx, uint32_t nslots, const char *local,
                                       int listen) {
  if (!ctx) return QTAC_UNINIT;
  if (ctx->connection_cache) return QTAC_OK;
  auto *c = new (std::nothrow) ConnectionCache{};
  if (!c) return QTAC_NOMEM;
  ConnCacheResult rc = qtacini_InitializeCache(ctx->nl, nslots, c, local, 0, listen);
  if (rc != QTAC_OK) {
    delete c;
    return rc;
  }
  ctx->connection_cache = c;
  return QTAC_OK;
}

/* See conn_cache.h. */
ConnCacheResult qtacapo_AdmitByPolicy(AgentContext *ctx, const char *group, int jobs,
                                      uint32_t role) {
  if (!ctx || !ctx->connection_cache) return QTAC_UNINIT;
  if (!ctx->caller_policy) {
    ctx->caller_policy = new (std::nothrow) CallerPolicy{};
    if (!ctx->caller_policy) return QTAC_NOMEM;
  }
  CallerAuthResult rc = qtaupol_InitPolicy(
      ctx->caller_policy, group, jobs && ctx->has_agent_secret ? ctx->agent_secret : nullptr);
  if (rc == CallerAuthResult::kGroup)
    qtaxtrc_TraceNl(ctx->nl, "qtacapo_AdmitByPolicy", 2, "console group %s does not exist; not used.\n", group);
  ctx->caller_policy->role = role;
  qtacspo_SetPolicy(ctx->connection_cache, ctx->caller_policy);
  /* The console group's members reach ipc listeners through the kernel's check too. */
  for (NsConnection *l : {ctx->connection_cache->listen, ctx->connection_cache->aux_listen})
    grant_group(ctx->connection_cache, l);
  return QTAC_OK;
}

/* Close and free the agent context's cache. */
ConnCacheResult qtaccls_CloseAgentCache(AgentContext *ctx) {
  if (ctx && ctx->caller_policy) {
    explicit_bzero(ctx->caller_policy->secret, sizeof ctx->caller_policy->secret);
    delete ctx->caller_policy;
    ctx->caller_policy = nullptr;
  }
  if (!ctx || !ctx->connection_cache) return QTAC_UNINIT;
  ConnCacheResult rc = qtacdei_DeinitializeCache(ctx->connection_cache);
  delete ctx->connection_cache;
  ctx->connection_cache = nullptr;
  return rc;
}
