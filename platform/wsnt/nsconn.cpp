/*
** Sessions: listen, answer, accept, refuse, call, send, receive, disconnect.
*/
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "nsaddr.h"
#include "nspacket.h"
#include "nstransport.h"
#include "wsnt.h"

struct NsBuffer {
  std::vector<uint8_t> bytes;
};

namespace {

constexpr uint32_t kMinSdu = 512;
constexpr uint32_t kMaxSdu = 65536;
constexpr size_t kMaxQueued = 1u << 20; /* bytes nsdsend may hold before a push */
constexpr size_t kReadChunk = 16384;
constexpr size_t kMaxGathered = 8u << 20; /* bytes nsmsgready may gather for one message */

/* Record a failure in the connection record and the caller's result record. */
int fail(NsConnection* cxd, NsResultRecord* res, uint32_t code, uint32_t sec = 0,
         uint32_t sys = 0) {
  NsResultRecord r{};
  r.nsresn = code;
  r.nsrsec = sec;
  r.nsrsys = sys;
  if (cxd) cxd->nsres = r;
  if (res) *res = r;
  return -1;
}

void close_fd(NsConnection* cxd) {
  if (cxd->fd >= 0) close(cxd->fd);
  cxd->fd = -1;
}

/* Forget everything but the result record. */
void reset(NsConnection* cxd) {
  NsResultRecord keep = cxd->nsres;
  NsConnectDataFor maker = std::move(cxd->connect_data_for);
  bool open_socket = cxd->ipc_open_socket;
  close_fd(cxd);
  if (!cxd->ipcpath.empty()) unlink(cxd->ipcpath.c_str());
  for (NsBuffer* b : cxd->bufs) delete b;
  *cxd = NsConnection{};
  cxd->nsres = keep;
  cxd->connect_data_for = std::move(maker);
  cxd->ipc_open_socket = open_socket;
}

/* Copy data into an out descriptor: len is the whole length, at most size
** bytes are copied, so a caller sees that its buffer was short. */
void give(NsDesc* d, const uint8_t* data, size_t n) {
  if (!d) return;
  d->len = uint32_t(n);
  if (d->buf && d->size) memcpy(d->buf, data, std::min<size_t>(n, d->size));
}

int write_all(NsConnection* cxd, const std::vector<uint8_t>& bytes, NsDeadline deadline,
              uint32_t* sys) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(cxd->fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int rc = nstr_wait(cxd->fd, POLLOUT, deadline);
      if (rc) return rc;
      continue;
    }
    *sys = uint32_t(errno);
    return int(nstr_errno_code(errno));
  }
  return 0;
}

/* Appends up to want bytes (at most kReadChunk) off the socket to the
** received bytes. Returns recv's result, errno set as it left it. */
ssize_t read_some(NsConnection* cxd, size_t want) {
  uint8_t chunk[kReadChunk];
  ssize_t n = recv(cxd->fd, chunk, std::min(want, sizeof chunk), 0);
  if (n > 0) {
    int err = errno;
    cxd->rraw.insert(cxd->rraw.end(), chunk, chunk + n);
    errno = err;
  }
  return n;
}

/*
** Take the next whole packet off the connection into pkt. With wait false
** only bytes already available are used (NSE_WOULDBLOCK when no whole
** packet is there; partial bytes stay for the next call). The header is
** checked against limit before the payload is awaited.
*/
int next_packet(NsConnection* cxd, bool wait, NsDeadline deadline, uint32_t limit,
                std::vector<uint8_t>* pkt, uint32_t* sys) {
  for (;;) {
    NsPacketHeader hdr;
    int rc = nspk_decode_header(cxd->rraw.data(), cxd->rraw.size(), limit, &hdr);
    if (rc && rc != int(NSE_WOULDBLOCK)) return rc;
    if (rc == 0 && cxd->rraw.size() >= hdr.length) {
      pkt->assign(cxd->rraw.begin(), cxd->rraw.begin() + hdr.length);
      cxd->rraw.erase(cxd->rraw.begin(), cxd->rraw.begin() + hdr.length);
      return 0;
    }
    size_t want = kReadChunk;
    if (rc == 0) want = std::min<size_t>(want, hdr.length - cxd->rraw.size());
    ssize_t n = read_some(cxd, want);
    int err = errno;
    if (n > 0) continue;
    if (n == 0) return NSE_EOF;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      *sys = uint32_t(err);
      return int(nstr_errno_code(err));
    }
    if (!wait) return NSE_WOULDBLOCK;
    if ((rc = nstr_wait(cxd->fd, POLLIN, deadline))) return rc;
  }
}

uint32_t data_limit(const NsConnection* cxd) { return cxd->sdu + NSPK_HDRLEN; }
uint32_t handshake_limit(uint32_t maxcdata) { return maxcdata + NSPK_HDRLEN + NSPK_FIXEDLEN; }

uint32_t clamp_sdu(uint32_t v) { return std::clamp(v, kMinSdu, kMaxSdu); }

/* Make the next data packet current. Returns 0, NSE_WOULDBLOCK, or a
** failure that breaks the session. */
int load_data(NsConnection* cxd, bool wait, uint32_t* sys) {
  std::vector<uint8_t> pkt;
  int rc = next_packet(cxd, wait, nstr_deadline(cxd->rcvtmo), data_limit(cxd), &pkt, sys);
  if (rc) return rc;
  NsPacket pk;
  if (nspk_decode(pkt.data(), pkt.size(), data_limit(cxd), &pk) || pk.type != NSPK_DATA)
    return NSE_BADPACKET;
  cxd->rmsg.assign(pk.data, pk.data + pk.datalen);
  cxd->rmpos = 0;
  cxd->rmeom = (pk.flags & NSPKF_EOM) != 0;
  return 0;
}

bool current_exhausted(const NsConnection* cxd) { return cxd->rmpos >= cxd->rmsg.size(); }

/* A receive failure: would-block leaves the session as it is; anything else
** breaks it. */
int recv_fail(NsConnection* cxd, int rc, uint32_t sys) {
  if (rc != int(NSE_WOULDBLOCK)) cxd->state = NSS_BROKEN;
  cxd->nsstflg = rc == int(NSE_WOULDBLOCK) ? NSSTF_WOULDBLOCK : 0;
  return fail(cxd, nullptr, uint32_t(rc), 0, sys);
}

/* Append one message (the queued bytes, then data) to out as packets of at most the SDU. */
void encode_message(NsConnection* cxd, const uint8_t* data, size_t len, std::vector<uint8_t>* out) {
  std::vector<uint8_t> msg;
  msg.swap(cxd->sq);
  if (len) msg.insert(msg.end(), data, data + len);
  size_t off = 0;
  do {
    size_t n = std::min<size_t>(cxd->sdu, msg.size() - off);
    nspk_encode_data(*out, off + n == msg.size(), msg.data() + off, n);
    off += n;
  } while (off < msg.size());
}

/* Send the held packets, the queued bytes and then data as one message of data packets. */
int send_message(NsConnection* cxd, const uint8_t* data, size_t len, uint32_t* sys) {
  std::vector<uint8_t> out;
  out.swap(cxd->held);
  encode_message(cxd, data, len, &out);
  return write_all(cxd, out, nstr_deadline(cxd->sndtmo), sys);
}

/*
** Before a receive: send what nshold still holds, then read the peer's
** answer to it, one whole message, and hand it to the check. Returns 0, or
** a session error (NSE_REFUSED when the check does not admit the session,
** its value in *sec); the session is broken on failure.
*/
int settle_answer(NsConnection* cxd, uint32_t* sec, uint32_t* sys) {
  if (!cxd->held.empty()) {
    std::vector<uint8_t> out;
    out.swap(cxd->held);
    int rc = write_all(cxd, out, nstr_deadline(cxd->sndtmo), sys);
    if (rc) {
      cxd->answer_check = nullptr;
      cxd->state = NSS_BROKEN;
      return rc;
    }
  }
  if (!cxd->answer_check) return 0;
  NsAnswerCheck check = std::move(cxd->answer_check);
  cxd->answer_check = nullptr;
  std::vector<uint8_t> answer;
  for (;;) {
    if (current_exhausted(cxd)) {
      int rc = load_data(cxd, true, sys);
      if (rc) {
        cxd->state = NSS_BROKEN;
        return rc;
      }
    }
    answer.insert(answer.end(), cxd->rmsg.begin() + long(cxd->rmpos), cxd->rmsg.end());
    cxd->rmpos = cxd->rmsg.size();
    if (answer.size() > cxd->maxcdata) {
      cxd->state = NSS_BROKEN;
      return NSE_LIMIT;
    }
    if (cxd->rmeom) break;
  }
  int verdict = check(answer.data(), answer.size());
  if (verdict == 0) return 0;
  cxd->state = NSS_BROKEN;
  *sec = uint32_t(verdict);
  return NSE_REFUSED;
}

void take_defaults(NsConnection* cxd, NsGlobal* gbl) {
  cxd->gbl = gbl;
  cxd->rcvtmo = gbl->rcvtmo;
  cxd->sndtmo = gbl->sndtmo;
  cxd->anstmo = gbl->anstmo;
  cxd->maxcdata = gbl->maxcdata;
  cxd->sdu = clamp_sdu(gbl->sdu);
}

/* One environment setting as an unsigned number, or the default. */
uint32_t env_number(const char* name, uint32_t dflt) {
  const char* v = getenv(name);
  if (!v || !*v) return dflt;
  char* end = nullptr;
  unsigned long n = strtoul(v, &end, 10);
  return (*end || n > 0xffffffffUL) ? dflt : uint32_t(n);
}

}  // namespace

/*
** Create the session global. Defaults: 10 s to connect and hand-shake,
** 60 s for a send or a blocking receive, 10 s for a caller's CONNECT after
** the socket is accepted, data packets of 8192 bytes, connect, accept and
** refuse data up to 8192 bytes. The ipc sockets live in ZULMAR_IPC_DIR, else
** in $XDG_RUNTIME_DIR/zulmar, else in /tmp/zulmar-ipc-<uid>. Returns 0, or
** -1 when out is missing.
*/
int nsgblini(NetworkGlobalContext* nlgbl, NsGlobal** out) {
  if (!out) return -1;
  auto* g = new NsGlobal{};
  g->nlgbl = nlgbl;
  g->conntmo = env_number("ZULMAR_NS_CONNECT_TIMEOUT", 1000);
  g->rcvtmo = env_number("ZULMAR_NS_RECEIVE_TIMEOUT", 6000);
  g->sndtmo = 6000;
  g->anstmo = 1000;
  g->sdu = 8192;
  g->maxcdata = 8192;
  const char* dir = getenv("ZULMAR_IPC_DIR");
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (dir && *dir)
    g->ipcdir = dir;
  else if (xdg && *xdg)
    g->ipcdir = std::string(xdg) + "/zulmar";
  else
    g->ipcdir = "/tmp/zulmar-ipc-" + std::to_string(geteuid());
  *out = g;
  return 0;
}

/* Free the session global. Returns 0. */
int nsgbltrm(NsGlobal* gbl) {
  delete gbl;
  return 0;
}

/*
** Listen on the address text. Returns 0 with lcxd listening (blocking until
** nscontrol makes it non-blocking), or -1 with NSE_SYNTAX, NSE_BADADDR,
** NSE_NOPROTO, NSE_INUSE, NSE_PERMISSION (an unsafe ipc directory) and the
** like in lcxd->nsres.
*/
int nslisten(NsGlobal* gbl, NsConnection* lcxd, const char* addr, size_t len) {
  if (!lcxd) return -1;
  reset(lcxd);
  if (!gbl || !addr) return fail(lcxd, nullptr, NSE_INVALIDARG);
  NsAddress a;
  int rc = nsaddr_parse(addr, len ? len : strlen(addr), true, &a);
  if (rc) return fail(lcxd, nullptr, uint32_t(rc));
  uint32_t sys = 0;
  int fd;
  std::string path;
  if ((rc = nstr_listen(gbl, a, &fd, &path, &sys, &lcxd->nswhy)))
    return fail(lcxd, nullptr, uint32_t(rc), 0, sys);
  take_defaults(lcxd, gbl);
  lcxd->fd = fd;
  lcxd->ipcpath = path;
  lcxd->family = a.family;
  lcxd->state = NSS_LISTENING;
  lcxd->nsres = NsResultRecord{};
  return 0;
}

/* See wsnt.h. */
std::string nslistenwhy(const NsConnection* lcxd) {
  if (!lcxd) return nserrtxt(NSE_INVALIDARG);
  if (!lcxd->nswhy.empty()) return lcxd->nswhy;
  if (lcxd->nsres.nsrsys) return strerror(int(lcxd->nsres.nsrsys));
  return nserrtxt(lcxd->nsres.nsresn);
}

namespace {

/* Opens the socket file of the ipc listener lcxd to group gid (when given)
** with mode, and its directory to searches (0711). Returns 0, or -1 as
** nsipcgroup and nsipcopen say. */
int open_ipc_socket(NsConnection* lcxd, const uint32_t* gid, mode_t mode) {
  if (!lcxd) return -1;
  if (lcxd->state != NSS_LISTENING || lcxd->ipcpath.empty()) return fail(lcxd, nullptr, NSE_NOPROTO);
  const std::string& path = lcxd->ipcpath;
  std::string dir = path.substr(0, path.rfind('/'));
  struct stat st;
  /* The socket file must still be the one this listener made. */
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid() ||
      (gid && lchown(path.c_str(), uid_t(-1), gid_t(*gid)) != 0) || chmod(path.c_str(), mode) != 0)
    return fail(lcxd, nullptr, NSE_PERMISSION, 0, uint32_t(errno));
  if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) != 0711 &&
      chmod(dir.c_str(), 0711) != 0)
    return fail(lcxd, nullptr, NSE_PERMISSION, 0, uint32_t(errno));
  return 0;
}

}  // namespace

/* See wsnt.h. */
int nsipcgroup(NsConnection* lcxd, uint32_t gid) { return open_ipc_socket(lcxd, &gid, 0660); }

/* See wsnt.h. */
int nsipcopen(NsConnection* lcxd) { return open_ipc_socket(lcxd, nullptr, 0666); }

/*
** Answer the next incoming connection on the listener lcxd into cxd and read
** the caller's CONNECT packet (waiting at most the answer time-out). A
** non-blocking listener with nobody waiting fails at once with
** NSE_WOULDBLOCK in lcxd->nsres. On success cxd is answered: the connect
** data is given in connect_data (len is its whole length; at most size bytes
** copied) and kept in cxd->cdata, and opts->sdu, when given, is the data
** packet size. The caller then accepts or refuses. A caller that sends
** nothing, too much or a broken packet costs only its own connection: -1
** with the cause in cxd->nsres and lcxd->nsres.
*/
int nsanswer(NsConnection* lcxd, NsConnection* cxd, NsDesc* connect_data, NsCallOptions* opts) {
  if (!lcxd || !cxd) return -1;
  if (lcxd->state != NSS_LISTENING) return fail(lcxd, nullptr, NSE_NOTCONNECTED);
  reset(cxd);
  for (;;) {
    if (nsanswerbegin(lcxd, cxd) == 0) break;
    if (lcxd->nsres.nsresn != NSE_WOULDBLOCK || lcxd->nonblock) return -1;
    int rc = nstr_wait(lcxd->fd, POLLIN, nstr_deadline(lcxd->rcvtmo));
    if (rc) return fail(lcxd, nullptr, uint32_t(rc));
  }
  NsDeadline deadline = nstr_deadline(lcxd->anstmo);
  for (;;) {
    if (nsanswerstep(lcxd, cxd, connect_data, opts) == 0) return 0;
    if (cxd->nsres.nsresn != NSE_WOULDBLOCK) return -1;
    int rc = nstr_wait(cxd->fd, POLLIN, deadline);
    if (rc) {
      reset(cxd);
      fail(lcxd, nullptr, uint32_t(rc));
      return fail(cxd, nullptr, uint32_t(rc));
    }
  }
}

/* See wsnt.h. */
int nsanswerbegin(NsConnection* lcxd, NsConnection* cxd) {
  if (!lcxd || !cxd) return -1;
  if (lcxd->state != NSS_LISTENING) return fail(lcxd, nullptr, NSE_NOTCONNECTED);
  reset(cxd);
  int fd;
  for (;;) {
    fd = accept4(lcxd->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) break;
    int err = errno;
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return fail(lcxd, nullptr, nstr_errno_code(err), 0, uint32_t(err));
    return fail(lcxd, nullptr, NSE_WOULDBLOCK);
  }
  /* A TCP session has TCP_NODELAY from its listener (nstr_listen). */
  cxd->fd = fd;
  cxd->gbl = lcxd->gbl;
  cxd->family = lcxd->family;
  cxd->rcvtmo = lcxd->gbl ? lcxd->gbl->rcvtmo : 0;
  cxd->sndtmo = lcxd->sndtmo;
  cxd->maxcdata = lcxd->maxcdata;
  cxd->state = NSS_ANSWERING;
  return 0;
}

/* See wsnt.h. */
int nsanswerstep(NsConnection* lcxd, NsConnection* cxd, NsDesc* connect_data, NsCallOptions* opts) {
  if (!lcxd || !cxd) return -1;
  if (cxd->state != NSS_ANSWERING) return fail(cxd, nullptr, NSE_NOTCONNECTED);
  uint32_t sys = 0;
  std::vector<uint8_t> pkt;
  int rc = next_packet(cxd, false, NsDeadline{}, handshake_limit(lcxd->maxcdata), &pkt, &sys);
  if (rc == int(NSE_WOULDBLOCK)) return fail(cxd, nullptr, NSE_WOULDBLOCK);
  NsPacket pk;
  if (rc == 0 && (nspk_decode(pkt.data(), pkt.size(), handshake_limit(lcxd->maxcdata), &pk) ||
                  pk.type != NSPK_CONNECT))
    rc = NSE_BADPACKET;
  if (rc) {
    reset(cxd);
    fail(lcxd, nullptr, uint32_t(rc), 0, sys);
    return fail(cxd, nullptr, uint32_t(rc), 0, sys);
  }
  cxd->sdu = clamp_sdu(std::min(lcxd->sdu, pk.sdu));
  cxd->cdata.assign(pk.data, pk.data + pk.datalen);
  cxd->state = NSS_ANSWERED;
  give(connect_data, pk.data, pk.datalen);
  if (opts) opts->sdu = cxd->sdu;
  lcxd->nsres = NsResultRecord{};
  return 0;
}

/*
** Accept an answered connection, sending accept_data (none for no data) to
** the caller. Returns 0 with the session connected, or -1 (NSE_LIMIT for
** accept data above the limit, a send failure, NSE_NOTCONNECTED when cxd
** is not answered).
*/
int nsaccept(NsConnection* cxd, const NsDesc* accept_data) {
  if (!cxd) return -1;
  if (cxd->state != NSS_ANSWERED) return fail(cxd, nullptr, NSE_NOTCONNECTED);
  size_t n = accept_data && accept_data->buf ? accept_data->len : 0;
  if (n > cxd->maxcdata) return fail(cxd, nullptr, NSE_LIMIT);
  std::vector<uint8_t> out;
  nspk_encode_accept(out, cxd->sdu, n ? reinterpret_cast<const uint8_t*>(accept_data->buf) : nullptr, n);
  uint32_t sys = 0;
  int rc = write_all(cxd, out, nstr_deadline(cxd->sndtmo), &sys);
  if (rc) {
    cxd->state = NSS_BROKEN;
    return fail(cxd, nullptr, uint32_t(rc), 0, sys);
  }
  cxd->state = NSS_CONNECTED;
  cxd->nsres = NsResultRecord{};
  return 0;
}

/*
** Refuse an answered connection with a reason and refuse data (interchanges
** put their error, redirect and failed-address list there), then close it.
** Returns 0 when the refusal was sent, -1 otherwise; cxd is disconnected
** either way.
*/
int nsrefuse(NsConnection* cxd, const NsDesc* refuse_data, uint8_t reason) {
  if (!cxd) return -1;
  if (cxd->state != NSS_ANSWERED) return fail(cxd, nullptr, NSE_NOTCONNECTED);
  size_t n = refuse_data && refuse_data->buf ? refuse_data->len : 0;
  int rc = 0;
  uint32_t sys = 0;
  if (n > cxd->maxcdata) {
    rc = NSE_LIMIT;
  } else {
    std::vector<uint8_t> out;
    nspk_encode_refuse(out, reason, n ? reinterpret_cast<const uint8_t*>(refuse_data->buf) : nullptr, n);
    rc = write_all(cxd, out, nstr_deadline(cxd->sndtmo), &sys);
  }
  reset(cxd);
  if (rc) return fail(cxd, nullptr, uint32_t(rc), 0, sys);
  cxd->nsres = NsResultRecord{};
  return 0;
}

/*
** Call the address in addr (one ADDRESS, bare or inside a DESCRIPTION),
** sending connect_data (none: the address text itself) and waiting for the
** answer, both within the connect time-out. The returned data (accept data,
** or refuse data of a refusal) goes to returned_data: len is its whole
** length, at most size bytes are copied. Returns 0 with cxd connected and
** opts->sdu set, or -1 with the session error in cxd->nsres and res:
** NSE_SYNTAX, NSE_BADADDR, NSE_NOPROTO (protocols other than tcp and ipc),
** NSE_NOLISTENER, NSE_UNREACHABLE, NSE_TIMEOUT, NSE_REFUSED (the refusal's
** reason in word 4), NSE_LIMIT (connect data above the limit),
** NSE_PERMISSION (an ipc directory or socket that others may have made or
** may change: cxd->nswhy names it and its owner), or NSE_ADAPTER for a
** broken hand-shake (its cause in word 4).
*/
int nscall(NsGlobal* gbl, NsConnection* cxd, NsDesc* addr, NsDesc* connect_data,
           NsDesc* returned_data, NsCallOptions* opts, NsResultRecord* res) {
  if (res) *res = NsResultRecord{};
  if (!cxd) return fail(nullptr, res, NSE_INVALIDARG);
  reset(cxd);
  if (returned_data) returned_data->len = 0;
  if (!gbl || !addr || !addr->buf) return fail(cxd, res, NSE_INVALIDARG);
  NsAddress a;
  int rc = nsaddr_parse(addr->buf, addr->len, false, &a);
  if (rc) return fail(cxd, res, uint32_t(rc));
  take_defaults(cxd, gbl);
  if (opts && opts->rcvtmo) cxd->rcvtmo = opts->rcvtmo;
  if (opts && opts->sndtmo) cxd->sndtmo = opts->sndtmo;
  const NsDesc* cd = connect_data && connect_data->buf ? connect_data : addr;
  if (cd->len > cxd->maxcdata) return fail(cxd, res, NSE_LIMIT);
  NsDeadline deadline = nstr_deadline(opts && opts->conntmo ? opts->conntmo : gbl->conntmo);
  uint32_t sys = 0;
  int fd;
  if ((rc = nstr_connect(gbl, a, deadline, &fd, &sys, &cxd->nswhy, cxd->ipc_open_socket)))
    return fail(cxd, res, uint32_t(rc), 0, sys);
  cxd->fd = fd;
  cxd->family = a.family;
  /* A caller that binds its connect data to the listener it reached makes it now. */
  std::string made(cd->buf, cd->len);
  if (cxd->connect_data_for) {
    std::string endpoint, given = made;
    if (nstr_endpoint(fd, true, &endpoint) != 0 ||
        cxd->connect_data_for(endpoint, given, &made) != 0) {
      reset(cxd);
      return fail(cxd, res, NSE_INVALIDARG);
    }
    if (made.size() > cxd->maxcdata) {
      reset(cxd);
      return fail(cxd, res, NSE_LIMIT);
    }
  }
  std::vector<uint8_t> out;
  nspk_encode_connect(out, cxd->sdu, reinterpret_cast<const uint8_t*>(made.data()), made.size());
  rc = write_all(cxd, out, deadline, &sys);
  std::vector<uint8_t> pkt;
  if (rc == 0) rc = next_packet(cxd, true, deadline, handshake_limit(cxd->maxcdata), &pkt, &sys);
  NsPacket pk;
  if (rc == 0 && nspk_decode(pkt.data(), pkt.size(), handshake_limit(cxd->maxcdata), &pk))
    rc = NSE_BADPACKET;
  if (rc == 0 && pk.type == NSPK_REFUSE) {
    give(returned_data, pk.data, pk.datalen);
    reset(cxd);
    return fail(cxd, res, NSE_REFUSED, pk.reason);
  }
  if (rc == 0 && pk.type != NSPK_ACCEPT) rc = NSE_BADPACKET;
  if (rc) {
    reset(cxd);
    if (rc == int(NSE_TIMEOUT)) return fail(cxd, res, NSE_TIMEOUT, 0, sys);
    return fail(cxd, res, NSE_ADAPTER, uint32_t(rc), sys);
  }
  cxd->sdu = clamp_sdu(std::min(cxd->sdu, pk.sdu));
  cxd->state = NSS_CONNECTED;
  give(returned_data, pk.data, pk.datalen);
  if (opts) opts->sdu = cxd->sdu;
  return 0;
}

/*
** Disconnect and return cxd to its value-initialised state. NSDISC_NORMAL
** first pushes out bytes queued by nsdsend (within the send time-out);
** NSDISC_ABORT drops them. An ipc listener removes its socket file.
** Returns 0.
*/
int nsdisc(NsConnection* cxd, int mode) {
  if (!cxd) return -1;
  if (mode == NSDISC_NORMAL && cxd->state == NSS_CONNECTED && !cxd->sq.empty()) {
    uint32_t sys = 0;
    send_message(cxd, nullptr, 0, &sys);
  }
  reset(cxd);
  cxd->nsres = NsResultRecord{};
  return 0;
}

/*
** Data operations on a connected session.
**   NSDO_SEND: send the bytes queued by nsdsend and then buf[*len] (buf may
**     be none) as one message; *len, when given, becomes the bytes of buf
**     sent. With nothing queued and no data nothing is sent.
**   NSDO_RECV: receive up to *len bytes of the current message into buf;
**     *len becomes the count and *what NSWHAT_EOM when they end a message,
**     else NSWHAT_PART. A blocking session waits (within its receive
**     time-out) until at least one byte or an empty message is there; a
**     non-blocking one fails with NSE_WOULDBLOCK when nothing is there.
**   NSDO_UNRECV: give back the last *len bytes received, so that the next
**     receive sees them again (a one-byte peek).
** mode1 and mode2 are accepted for the callers' forms and not used.
** Returns 0 or -1 with the session error in cxd->nsres (NSE_EOF when the
** peer closed, NSE_TIMEOUT, NSE_BADPACKET...); only NSE_WOULDBLOCK leaves
** the session usable.
*/
int nsdo(NsConnection* cxd, int op, void* buf, size_t* len, uint8_t* what, int mode1, int mode2) {
  (void)mode1;
  (void)mode2;
  if (!cxd) return -1;
  if (cxd->state != NSS_CONNECTED) return fail(cxd, nullptr, NSE_NOTCONNECTED);
  uint32_t sys = 0;
  if (op == NSDO_SEND) {
    size_t n = buf && len ? *len : 0;
    if (n == 0 && cxd->sq.empty()) return 0;
    int rc = send_message(cxd, static_cast<const uint8_t*>(buf), n, &sys);
    if (rc) {
      cxd->state = NSS_BROKEN;
      return fail(cxd, nullptr, uint32_t(rc), 0, sys);
    }
    return 0;
  }
  if (op == NSDO_UNRECV) {
    size_t n = len ? *len : 0;
    if (n > cxd->rmpos) return fail(cxd, nullptr, NSE_INVALIDARG);
    cxd->rmpos -= n;
    return 0;
  }
  if (op != NSDO_RECV || !len || (!buf && *len)) return fail(cxd, nullptr, NSE_INVALIDARG);
  if (!cxd->held.empty() || cxd->answer_check) {
    uint32_t sec = 0;
    int rc = settle_answer(cxd, &sec, &sys);
    if (rc) return fail(cxd, nullptr, uint32_t(rc), sec, sys);
  }
  size_t want = *len, got = 0;
  bool eom = false;
  *len = 0;
  if (want == 0) {
    if (what) *what = NSWHAT_PART;
    return 0;
  }
  while (got < want) {
    if (current_exhausted(cxd)) {
      /* Wait for the next packet only while nothing was delivered. */
      int rc = load_data(cxd, !cxd->nonblock && got == 0, &sys);
      if (rc == int(NSE_WOULDBLOCK) && got > 0) break;
      if (rc) return recv_fail(cxd, rc, sys);
      if (cxd->rmsg.empty() && cxd->rmeom) {
        eom = true; /* an empty packet that ends the message */
        break;
      }
      continue;
    }
    size_t n = std::min(want - got, cxd->rmsg.size() - cxd->rmpos);
    memcpy(static_cast<uint8_t*>(buf) + got, cxd->rmsg.data() + cxd->rmpos, n);
    cxd->rmpos += n;
    got += n;
    if (current_exhausted(cxd) && cxd->rmeom) {
      eom = true;
      break;
    }
  }
  *len = got;
  if (what) *what = eom ? NSWHAT_EOM : NSWHAT_PART;
  cxd->nsstflg = eom ? NSSTF_EOM : 0;
  return 0;
}

/* See wsnt.h. */
int nssendmsgs(NsConnection* cxd, const NsDesc* msgs, size_t count) {
  if (!cxd) return -1;
  if (cxd->state != NSS_CONNECTED) return fail(cxd, nullptr, NSE_NOTCONNECTED);
  if (count && !msgs) return fail(cxd, nullptr, NSE_INVALIDARG);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; i++) {
    size_t n = msgs[i].buf ? msgs[i].len : 0;
    if (n == 0 && cxd->sq.empty()) continue; /* as NSDO_SEND: nothing to send */
    encode_message(cxd, reinterpret_cast<const uint8_t*>(msgs[i].buf), n, &out);
  }
  if (out.empty()) return 0;
  out.insert(out.begin(), cxd->held.begin(), cxd->held.end());
  cxd->held.clear();
  uint32_t sys = 0;
  int rc = write_all(cxd, out, nstr_deadline(cxd->sndtmo), &sys);
  if (rc) {
    cxd->state = NSS_BROKEN;
    return fail(cxd, nullptr, uint32_t(rc), 0, sys);
  }
  return 0;
}

/* See wsnt.h. */
int nshold(NsConnection* cxd, const NsDesc* msgs, size_t count, NsAnswerCheck check) {
  if (!cxd) return -1;
  if (cxd->state != NSS_CONNECTED) return fail(cxd, nullptr, NSE_NOTCONNECTED);
  if (count && !msgs) return fail(cxd, nullptr, NSE_INVALIDARG);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; i++) {
    size_t n = msgs[i].buf ? msgs[i].len : 0;
    if (n == 0) continue; /* as nssendmsgs: an empty message is none */
    std::vector<uint8_t> keep_queued;
    keep_queued.swap(cxd->sq); /* nsdsend's bytes stay for the next send's own message */
    encode_message(cxd, reinterpret_cast<const uint8_t*>(msgs[i].buf), n, &out);
    cxd->sq.swap(keep_queued);
  }
  if (cxd->held.size() + out.size() > kMaxQueued) return fail(cxd, nullptr, NSE_LIMIT);
  cxd->held.insert(cxd->held.end(), out.begin(), out.end());
  if (check) cxd->answer_check = std::move(check);
  return 0;
}

/* See wsnt.h. */
int nssettle(NsConnection* cxd) {
  if (!cxd) return -1;
  if (!cxd->held.empty()) {
    /* Never sent: the peer owes no answer. */
    cxd->held.clear();
    cxd->answer_check = nullptr;
  }
  if (!cxd->answer_check) return 0;
  if (cxd->fd < 0) {
    cxd->answer_check = nullptr;
    return fail(cxd, nullptr, NSE_NOTCONNECTED);
  }
  uint32_t sec = 0, sys = 0;
  int rc = settle_answer(cxd, &sec, &sys);
  return rc ? fail(cxd, nullptr, uint32_t(rc), sec, sys) : 0;
}

/*
** Queue count bytes for the next push (NSDO_SEND). Returns count, or -1 with
** NSE_LIMIT when more than 1 MiB would be queued.
*/
long nsdsend(NsConnection* cxd, const void* buf, size_t count) {
  if (!cxd) return -1;
  if (cxd->state != NSS_CONNECTED) return fail(cxd, nullptr, NSE_NOTCONNECTED);
  if (cxd->sq.size() + count > kMaxQueued) return fail(cxd, nullptr, NSE_LIMIT);
  auto* p = static_cast<const uint8_t*>(buf);
  cxd->sq.insert(cxd->sq.end(), p, p + count);
  return long(count);
}

/*
** Receive exactly count bytes, across message boundaries. A non-blocking
** session returns what is there (at least one byte) or fails with
** NSE_WOULDBLOCK. Returns the count received, or -1.
*/
long nsdrecv(NsConnection* cxd, void* buf, size_t count) {
  if (!cxd) return -1;
  size_t got = 0;
  while (got < count) {
    size_t n = count - got;
    uint8_t what;
    if (nsdo(cxd, NSDO_RECV, static_cast<uint8_t*>(buf) + got, &n, &what, 0, 0) != 0) {
      if (got > 0 && cxd->nsres.nsresn == NSE_WOULDBLOCK) {
        cxd->nsres = NsResultRecord{};
        break;
      }
      return -1;
    }
    got += n;
    if (n == 0 && cxd->nonblock) break;
  }
  return long(got);
}

/*
** Set (NSCSET) or clear (NSCCLR) an option: NSCNBLOCK non-blocking mode;
** NSCRCVTMO and NSCSNDTMO the receive and send time-outs in hundredths
** (value; 0 = no limit). Returns 0, or -1 with NSE_INVALIDARG.
*/
int nscontrol(NsConnection* cxd, int op, int option, uint32_t value) {
  if (!cxd) return -1;
  if (op != NSCSET && op != NSCCLR) return fail(cxd, nullptr, NSE_INVALIDARG);
  if (cxd->fd < 0) return fail(cxd, nullptr, NSE_NOTCONNECTED);
  switch (option) {
    case NSCNBLOCK:
      cxd->nonblock = op == NSCSET;
      return 0;
    case NSCRCVTMO:
      cxd->rcvtmo = op == NSCSET ? value : 0;
      return 0;
    case NSCSNDTMO:
      cxd->sndtmo = op == NSCSET ? value : 0;
      return 0;
    default:
      return fail(cxd, nullptr, NSE_INVALIDARG);
  }
}

/*
** Wait up to timeout_cs hundredths (0: do not wait) until cxd has something
** to read (data, a pending caller on a listener, or the peer's close).
** Returns 1 when there is, 0 when the time ran out, -1 on failure.
*/
int nsevwait(NsConnection* cxd, uint32_t timeout_cs) {
  if (!cxd) return -1;
  if (cxd->fd < 0) return fail(cxd, nullptr, NSE_NOTCONNECTED);
  if (!current_exhausted(cxd) || cxd->rraw.size() >= NSPK_HDRLEN) return 1;
  int ms = int(std::min<uint32_t>(timeout_cs, 0x7fffffffu / 10) * 10);
  for (;;) {
    pollfd p{cxd->fd, POLLIN, 0};
    int n = poll(&p, 1, ms);
    if (n >= 0) return n > 0 ? 1 : 0;
    if (errno != EINTR) return fail(cxd, nullptr, NSE_ADAPTER, 0, uint32_t(errno));
  }
}

namespace {

/* Whether the bytes already off the socket hold what a reader waits for:
** a whole CONNECT while answering, else the rest of a message up to a DATA
** packet that ends it. A broken header counts, so that the reader meets it. */
bool buffered_complete(const NsConnection* c) {
  if (c->state == NSS_ANSWERING) {
    NsPacketHeader hdr;
    int rc = nspk_decode_header(c->rraw.data(), c->rraw.size(), handshake_limit(c->maxcdata), &hdr);
    return rc ? rc != int(NSE_WOULDBLOCK) : c->rraw.size() >= hdr.length;
  }
  if (!current_exhausted(c) && c->rmeom) return true;
  size_t off = 0;
  while (off < c->rraw.size()) {
    NsPacketHeader hdr;
    int rc = nspk_decode_header(c->rraw.data() + off, c->rraw.size() - off, data_limit(c), &hdr);
    if (rc) return rc != int(NSE_WOULDBLOCK);
    if (c->rraw.size() - off < hdr.length) return false;
    if (hdr.type != NSPK_DATA || (hdr.flags & NSPKF_EOM)) return true;
    off += hdr.length;
  }
  return false;
}

}  // namespace

/* See wsnt.h. */
int nsmsgready(NsConnection* cxd) {
  if (!cxd) return -1;
  if (cxd->state != NSS_CONNECTED) return fail(cxd, nullptr, NSE_NOTCONNECTED);
  for (;;) {
    if (buffered_complete(cxd)) return 1;
    /* What the peer has sent, a chunk at a time: a message and the next one
    ** sent right behind it (a caller's address and proof) come off the
    ** socket in one read. */
    size_t old = cxd->rraw.size();
    if (old >= kMaxGathered) {
      cxd->state = NSS_BROKEN;
      return fail(cxd, nullptr, NSE_LIMIT);
    }
    ssize_t n = read_some(cxd, kMaxGathered - old);
    int err = errno;
    if (n > 0) continue;
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return 0;
    cxd->state = NSS_BROKEN;
    if (n == 0) return fail(cxd, nullptr, NSE_EOF);
    return fail(cxd, nullptr, nstr_errno_code(err), 0, uint32_t(err));
  }
}

/* See wsnt.h. */
size_t nspending(const NsConnection* cxd) {
  if (!cxd) return 0;
  return cxd->rraw.size() + (current_exhausted(cxd) ? 0 : cxd->rmsg.size() - cxd->rmpos);
}

/* See wsnt.h. */
int nsevwaitany(NsConnection* const* conns, size_t count, int extra_fd, uint32_t timeout_cs) {
  std::vector<pollfd> fds;
  for (size_t i = 0; i < count; i++) {
    NsConnection* c = conns ? conns[i] : nullptr;
    if (!c || c->fd < 0) continue;
    /* Bytes already taken off the socket are not seen by poll; a part of a
    ** message waits for the rest there. */
    if (buffered_complete(c)) return 1;
    fds.push_back(pollfd{c->fd, POLLIN, 0});
  }
  if (extra_fd >= 0) fds.push_back(pollfd{extra_fd, POLLIN, 0});
  int ms = int(std::min<uint32_t>(timeout_cs, 0x7fffffffu / 10) * 10);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int n = poll(fds.data(), nfds_t(fds.size()), ms);
    if (n >= 0) return n > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
    /* Interrupted: only the time that is left. */
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    ms = left.count() > 0 ? int(left.count()) : 0;
  }
}

/* Allocate a session buffer of size bytes attached to cxd (freed by nsbfree
** or nsdisc). Returns 0, or -1 with NSE_INVALIDARG or NSE_LIMIT. */
int nsballoc(NsConnection* cxd, uint32_t size, NsBuffer** out) {
  if (!cxd || !out) return -1;
  if (size > kMaxSdu * 16) return fail(cxd, nullptr, NSE_LIMIT);
  auto* b = new NsBuffer;
  b->bytes.resize(size);
  cxd->bufs.push_back(b);
  *out = b;
  return 0;
}

/* Free a buffer of nsballoc. Returns 0, or -1 when it is not cxd's. */
int nsbfree(NsConnection* cxd, NsBuffer* buf) {
  if (!cxd) return -1;
  auto it = std::find(cxd->bufs.begin(), cxd->bufs.end(), buf);
  if (it == cxd->bufs.end()) return fail(cxd, nullptr, NSE_INVALIDARG);
  cxd->bufs.erase(it);
  delete buf;
  return 0;
}

/* The bytes of a session buffer and its size. */
uint8_t* nsbdata(NsBuffer* buf, uint32_t* size) {
  if (size) *size = buf ? uint32_t(buf->bytes.size()) : 0;
  return buf ? buf->bytes.data() : nullptr;
}

/*
** The local address of a listener or session as an address text, e.g. the
** port a listener on PORT=0 was given. Returns 0 with the text
** NUL-terminated in buf and its length in len, or -1 (NSE_LIMIT when buf is
** too small).
*/
/* See wsnt.h. */
int nsendpoint(NsConnection* cxd, int peer, std::string* text) {
  if (!cxd || !text) return -1;
  if (cxd->fd < 0) return fail(cxd, nullptr, NSE_NOTCONNECTED);
  int rc = nstr_endpoint(cxd->fd, peer != 0, text);
  return rc ? fail(cxd, nullptr, uint32_t(rc)) : 0;
}

/* See wsnt.h. */
int nsendpointof(const char* addr, size_t len, std::string* text, NsResultRecord* res) {
  if (res) *res = NsResultRecord{};
  if (!addr || !text) return fail(nullptr, res, NSE_INVALIDARG);
  NsAddress a;
  int rc = nsaddr_parse(addr, len ? len : strlen(addr), false, &a);
  if (rc == 0) rc = nstr_endpoint_of(a, text);
  return rc ? fail(nullptr, res, uint32_t(rc)) : 0;
}

int nsgetaddr(NsConnection* cxd, char* buf, size_t size, size_t* len) {
  if (!cxd || !buf) return -1;
  if (cxd->fd < 0) return fail(cxd, nullptr, NSE_NOTCONNECTED);
  std::string text;
  int rc = nstr_local_address(cxd->fd, &text);
  if (rc) return fail(cxd, nullptr, uint32_t(rc));
  if (text.size() + 1 > size) return fail(cxd, nullptr, NSE_LIMIT);
  memcpy(buf, text.c_str(), text.size() + 1);
  if (len) *len = text.size();
  return 0;
}
