/*
** Building and checking remote-call messages (format in ncrsmsg.h).
*/
#include "ncrsmsg.h"

#include "wcrnt.h"

// The low byte goes first whatever the host's byte order, so 0x4352 is stored as 0x52, 0x43.
void ncrsm_put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void ncrsm_put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

uint16_t ncrsm_get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The bytes are widened before shifting because a top byte of 0x80 or more, shifted by 24 as a
// plain int, would not fit. The caller must have made sure that four bytes are there.
uint32_t ncrsm_get32(const uint8_t* p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

/* Start a message: clear out and write the header. */
void ncrsm_start(std::vector<uint8_t>& out, uint8_t kind, uint8_t flags, uint32_t callid) {
  out.clear();
  ncrsm_put16(out, NCRSM_MARKER);
  out.push_back(kind);
  out.push_back(flags);
  ncrsm_put32(out, callid);
}

/* A whole STATUS, FAULT or END message. */
std::vector<uint8_t> ncrsm_status(uint8_t kind, uint8_t flags, uint32_t callid, uint32_t status) {
  std::vector<uint8_t> out;
  ncrsm_start(out, kind, flags, callid);
  ncrsm_put32(out, status);
  return out;
}

bool ncrsm_ifid_ok(const char* text, size_t len) {
  if (!text || len == 0 || len > NCRS_MAXIFID) return false;
  // Bytes from 0x80 up fail on either kind of char: where char is signed they are negative and
  // caught by the first test, otherwise by the second.
  for (size_t i = 0; i < len; i++)
    if (text[i] <= 0x20 || text[i] >= 0x7f) return false;
  return true;
}

/* Append the body of a CALL message. Returns 0 or NCRSE_BADARG. */
int ncrsm_put_call(std::vector<uint8_t>& out, const ncrsmcall& call) {
  // Checked before the first append, so a refused identifier leaves out unchanged. It also bounds
  // the size to 64, which fits the single length byte.
  if (!ncrsm_ifid_ok(call.ifid.data(), call.ifid.size())) return NCRSE_BADARG;
  ncrsm_put16(out, call.version);
  ncrsm_put16(out, call.proc);
  ncrsm_put16(out, call.flags);
  ncrsm_put16(out, call.cls);
  ncrsm_put16(out, call.mode);
  out.push_back(uint8_t(call.ifid.size()));
  out.insert(out.end(), call.ifid.begin(), call.ifid.end());
  return 0;
}

/*
** Check a received message: marker, kind, flags, and the body rules of its
** kind, including which side may send it. Returns 0 with msg filled, or
** NCRSE_BADMSG.
*/
int ncrsm_parse(const uint8_t* data, size_t len, ncrsmsg* msg) {
  // The length test comes first, so the marker and the later header reads stay inside data.
  if (len < NCRSM_HDRLEN || ncrsm_get16(data) != NCRSM_MARKER) return NCRSE_BADMSG;
  uint8_t kind = data[2], flags = data[3];
  if (flags & ~NCRSMF_ORIGIN) return NCRSE_BADMSG;
  bool origin = flags & NCRSMF_ORIGIN;
  size_t blen = len - NCRSM_HDRLEN;
  const uint8_t* body = data + NCRSM_HDRLEN;
  switch (kind) {
    case NCRSMK_CALL: {
      // Five 16-bit fields and the length byte make 11 bytes; body[10] may be read only after
      // this.
      if (!origin || blen < 11) return NCRSE_BADMSG;
      size_t idlen = body[10];
      // The size must match exactly: a 3-character identifier needs a blen of 14, and 13 or 15 is
      // refused. Testing it first keeps the identifier scan inside the body.
      if (blen != 11 + idlen || !ncrsm_ifid_ok(reinterpret_cast<const char*>(body + 11), idlen))
        return NCRSE_BADMSG;
      break;
    }
    case NCRSMK_ARGS:
      if (!origin) return NCRSE_BADMSG;
      break;
    case NCRSMK_REPLY:
      if (origin) return NCRSE_BADMSG;
      break;
    case NCRSMK_STATUS:
      if (origin || blen != 4) return NCRSE_BADMSG;
      break;
    case NCRSMK_FAULT:
      if (origin || blen != 4 || ncrsm_get32(body) == 0) return NCRSE_BADMSG;
      break;
    case NCRSMK_PIECE:
      if (blen == 0 || blen > NCRS_PIECE) return NCRSE_BADMSG;
      break;
    case NCRSMK_END:
      if (blen != 4) return NCRSE_BADMSG;
      break;
    default:
      return NCRSE_BADMSG;
  }
  // msg is written only once every check has passed, so a refused message leaves it as it was.
  msg->kind = kind;
  msg->flags = flags;
  msg->callid = ncrsm_get32(data + 4);
  msg->body.assign(body, body + blen);
  return 0;
}

// Works by size alone, not kind: a REPLY body would yield its first four bytes, and a short body
// yields 0, the same as success.
uint32_t ncrsm_status_of(const ncrsmsg& msg) {
  return msg.body.size() >= 4 ? ncrsm_get32(msg.body.data()) : 0;
}

// Reads fixed offsets without checking the size, relying on the CALL rules in ncrsm_parse.
void ncrsm_get_call(const ncrsmsg& msg, ncrsmcall* call) {
  const uint8_t* b = msg.body.data();
  call->version = ncrsm_get16(b);
  call->proc = ncrsm_get16(b + 2);
  call->flags = ncrsm_get16(b + 4);
  call->cls = ncrsm_get16(b + 6);
  call->mode = ncrsm_get16(b + 8);
  call->ifid.assign(reinterpret_cast<const char*>(b + 11), b[10]);
}
