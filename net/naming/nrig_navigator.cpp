/*
** The navigator exchange: a route request text sent in a request frame over
** the session to the first reachable navigator of the navigator list, and
** its answer read from a response frame.
**
**   request frame:  u8 message number, u16 receive size, u16 argument
**                   length, the argument (16-bit fields little-endian)
**   response frame: u8 response number (11: the answer did not fit the
**                   receive size, no data follows), u16 data length, data
**
** Every read of a response is bounded by a deadline of the session
** global's receive time-out from the moment the request was sent, so a
** navigator that stalls cannot hold the routed call past it.
*/
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "nnctx.h"
#include "nri.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kRecvSize = NRI_BUFSIZE;
constexpr uint8_t kNoRoom = 11;

/* Receive exactly n bytes before the deadline; -1 on failure. */
int recv_exact(NsConnection* c, void* buf, size_t n, Clock::time_point deadline) {
  size_t got = 0;
  while (got < n) {
    auto now = Clock::now();
    if (now >= deadline) {
      c->nsres = NsResultRecord{};
      c->nsres.nsresn = NSE_TIMEOUT;
      return -1;
    }
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    c->rcvtmo = uint32_t(std::max<long long>(1, (ms + 9) / 10));
    long r = nsdrecv(c, static_cast<uint8_t*>(buf) + got, n - got);
    if (r < 0) {
      if (c->nsres.nsresn == NSE_WOULDBLOCK) {
        c->nsres = NsResultRecord{};
        continue;
      }
      return -1;
    }
    got += size_t(r);
  }
  return 0;
}

Clock::time_point exchange_deadline(NsGlobal* gbl) {
  uint32_t cs = gbl && gbl->rcvtmo ? gbl->rcvtmo : 6000;
  return Clock::now() + std::chrono::milliseconds(uint64_t(cs) * 10);
}

}  // namespace

/*
** Write one request frame: message number, receive size, argument length
** and the argument, then push it out. Returns 0 or -1.
*/
int nrgusr(NetworkGlobalContext* ctx, NsConnection* cxd, uint8_t msgno, const char* arg, size_t len,
           uint16_t recvsize) {
  const char* fn = "nrgusr";
  uint8_t rs[2] = {uint8_t(recvsize), uint8_t(recvsize >> 8)};
  uint8_t al[2] = {uint8_t(len), uint8_t(len >> 8)};
  if (len > 0xFFFF) return -1;
  if (nsdsend(cxd, &msgno, 1) != 1) {
    nnctx_trace(ctx, fn, NNTR_INFO, "Failed to send message number");
    return -1;
  }
  if (nsdsend(cxd, rs, 2) != 2) {
    nnctx_trace(ctx, fn, NNTR_INFO, "Failed to send receive buffer size");
    return -1;
  }
  if (nsdsend(cxd, al, 2) != 2) {
    nnctx_trace(ctx, fn, NNTR_INFO, "Failed to send argument buffer size");
    return -1;
  }
  if (arg && len) {
    nnctx_trace(ctx, fn, NNTR_DUMP, "Sending argument buffer");
    if (nsdsend(cxd, arg, len) != long(len)) {
      nnctx_trace(ctx, fn, NNTR_INFO, "Failed to send argument to buffer");
      return -1;
    }
  }
  cxd->nssndflg = 1;
  return nsdo(cxd, NSDO_SEND, nullptr, nullptr, &cxd->nssndflg, 2, 3) == 0 ? 0 : -1;
}

/*
** Read one response frame into data (room for NRI_BUFSIZE bytes) before the
** deadline. Returns 0 with *len and *respno, or -1 (also for response 11
** and for data longer than the buffer).
*/
static int read_response(NetworkGlobalContext* ctx, NsConnection* cxd, size_t* len, uint8_t* respno, char* data,
                         Clock::time_point deadline) {
  const char* fn = "nrgupr";
  uint8_t no = 0, l[2];
  if (recv_exact(cxd, &no, 1, deadline) != 0) {
    nnctx_trace(ctx, fn, NNTR_INFO, "Failed to receive response number");
    return -1;
  }
  if (recv_exact(cxd, l, 2, deadline) != 0) {
    nnctx_trace(ctx, fn, NNTR_INFO, "Failed to receive response data length");
    return -1;
  }
  *respno = no;
  *len = size_t(l[0]) | size_t(l[1]) << 8;
  if (no == kNoRoom) {
    nnctx_trace(ctx, fn, NNTR_INFO, "Not enough buffer space available");
    return -1;
  }
  if (*len > NRI_BUFSIZE) {
    /* More than the receive size we offered: refused, never copied. */
    nnctx_trace(ctx, fn, NNTR_INFO, "Response of %zu bytes exceeds the receive size %d", *len, int(NRI_BUFSIZE));
    return -1;
  }
  if (recv_exact(cxd, data, *len, deadline) != 0) {
    nnctx_trace(ctx, fn, NNTR_INFO, "Failed to receive data: res->nsresn = %u", unsigned(cxd->nsres.nsresn));
    return -1;
  }
  return 0;
}

int nrgupr(NetworkGlobalContext* ctx, NsConnection* cxd, size_t* len, uint8_t* respno, char* data) {
  return read_response(ctx, cxd, len, respno, data, exchange_deadline(cxd->gbl));
}

/*
** Open the navigator session to the first navigator of the list that
** answers. Returns 0, -1 when none does, 12197 when the list cannot be read.
*/
int nrigcn(NetworkGlobalContext* ctx, NsGlobal* gbl, RoutingGlobal* rg) {
  const char* fn = "nrigcn";
  if (!nlnvisa(rg->navlist)) return NRE_BINDING;
  for (int i = 1; i <= nlnvnnv(rg->navlist); i++) {
    const nlnv* el = nullptr;
    if (nlnvgin(rg->navlist, i, &el) != 0) continue;
    std::string text = nlnvtext(el);
    if (text.size() + 1 > 512) continue;
    NsDesc a{uint32_t(text.size()), uint32_t(text.size()), text.data()};
    NsCallOptions opts{};
    rg->navcxd = NsConnection{};
    nnctx_trace(ctx, fn, NNTR_INFO, "Contacting Navigator at %s", text.c_str());
    if (nscall(gbl, &rg->navcxd, &a, nullptr, nullptr, &opts, nullptr) == 0) {
      rg->navconnected = 1;
      nnctx_trace(ctx, fn, NNTR_INFO, "Contacted Navigator successfully");
      return 0;
    }
  }
  return -1;
}

/*
** One request and its reply over the navigator session, at most two
** attempts (a broken session is opened again). Returns 0 with the reply
** binding, 12211 without a navigator list, 12217 when no navigator answers,
** 12197 when the answer does not parse.
*/
uint32_t nrignr(NetworkGlobalContext* ctx, NsGlobal* gbl, unsigned type, const char* text, size_t len, nlnv** reply,
                NsResultRecord* res) {
  const char* fn = "nrignr";
  *reply = nullptr;
  RoutingGlobal* rg = nnctx_routing_slot(ctx);
  if (!rg || !rg->navlist) return NRE_NONAV;
  *res = NsResultRecord{};
  char data[NRI_BUFSIZE];
  size_t dlen = 0;
  bool got = false;
  for (int attempt = 0; attempt < 2 && !got; attempt++) {
    if (!rg->navconnected && nrigcn(ctx, gbl, rg) != 0) {
      *res = rg->navcxd.nsres;
      nnctx_trace(ctx, fn, NNTR_INFO, "Failed to contact any Navigator.");
      return NRE_NAVUNREACH;
    }
    uint8_t respno = 0;
    if (nrgusr(ctx, &rg->navcxd, uint8_t(type), text, len, kRecvSize) == 0 &&
        read_response(ctx, &rg->navcxd, &dlen, &respno, data, exchange_deadline(gbl)) == 0) {
      got = true;
      break;
    }
    uint32_t serr = rg->navcxd.nsres.nsresn;
    *res = rg->navcxd.nsres;
    nsdisc(&rg->navcxd, NSDISC_NORMAL);
    rg->navconnected = 0;
    if (!serr) {
      nnctx_trace(ctx, fn, NNTR_INFO, "Failed to contact any Navigator.");
      return NRE_NAVUNREACH;
    }
  }
  if (!got || !(*reply = nri_parse(std::string(data, dlen)))) {
    nnctx_trace(ctx, fn, NNTR_INFO, "Could not create route data name value binding");
    return NRE_BINDING;
  }
  return 0;
}

/*
** Ask the navigator for a route: the request text "(REQ=(TYPE=t)" with the
** originating communities, the destination communities and the
** failed-address list, then ")". Returns 0 with the route (the first
** element of REPLY/M, owned by the caller), or a routing result code.
*/
uint32_t nrigrt(NetworkGlobalContext* ctx, NsGlobal* gbl, NsResultRecord* res, unsigned type, const nlnv* origin,
                const nlnv* dest, const nlnv* fadrl, nlnv** route) {
  const char* fn = "nrigrt";
  *route = nullptr;
  std::string text = "(REQ=(TYPE=" + std::to_string(type) + ")";
  for (const nlnv* b : {origin, dest, fadrl}) {
    if (!b) continue;
    text += nlnvtext(b);
    if (text.size() + 1 > NRI_BUFSIZE) return NRE_BINDING;
  }
  text += ")";
  nlnv* reply = nullptr;
  uint32_t rc = nrignr(ctx, gbl, type, text.c_str(), text.size(), &reply, res);
  if (rc) {
    nnctx_trace(ctx, fn, NNTR_INFO, "Unable to get reply from navigator");
    return rc;
  }
  const nlnv* m = nri_find(static_cast<const nlnv*>(reply), "DESCRIPTION/REPLY/M");
  const nlnv* first = nullptr;
  bool ok = nri_find(static_cast<const nlnv*>(reply), "DESCRIPTION/REPLY") &&
            !nri_find(static_cast<const nlnv*>(reply), "DESCRIPTION/REPLY/ERR") && m && nlnvisa(m) &&
            nlnvgin(m, 1, &first) == 0 && nlnvcpb(first, route) == 0;
  nlnvdeb(reply);
  if (!ok) {
    nnctx_trace(ctx, fn, NNTR_INFO, "Poorly formed navigator response string");
    return NRE_BINDING;
  }
  return 0;
}
