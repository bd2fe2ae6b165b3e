/*
** Encoding and decoding of session packets (format in nspacket.h).
*/
#include "nspacket.h"

#include "wsnt.h"

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }

uint32_t get32(const uint8_t* p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void append(std::vector<uint8_t>& out, const uint8_t* data, size_t len) {
  if (len) out.insert(out.end(), data, data + len);
}

/* CONNECT and ACCEPT share their fixed part: version, reserved, size. */
void encode_versioned(std::vector<uint8_t>& out, uint8_t type, uint32_t sdu,
                      const uint8_t* data, size_t len) {
  nspk_put_header(out, type, 0, NSPK_FIXEDLEN + len);
  put16(out, NSPK_VERSION);
  put16(out, 0);
  put32(out, sdu);
  append(out, data, len);
}

}  // namespace

/*
** Append a packet header for a payload of the given length to out. The
** caller keeps payloads within the limits it checked; the length field is
** the whole packet's.
*/
void nspk_put_header(std::vector<uint8_t>& out, uint8_t type, uint8_t flags, size_t payload) {
  put32(out, static_cast<uint32_t>(payload + NSPK_HDRLEN));
  out.push_back(type);
  out.push_back(flags);
  put16(out, NSPK_MARKER);
}

/* Append a CONNECT packet offering sdu as the largest data payload. */
void nspk_encode_connect(std::vector<uint8_t>& out, uint32_t sdu, const uint8_t* data, size_t len) {
  encode_versioned(out, NSPK_CONNECT, sdu, data, len);
}

/* Append an ACCEPT packet naming the data payload size of the session. */
void nspk_encode_accept(std::vector<uint8_t>& out, uint32_t sdu, const uint8_t* data, size_t len) {
  encode_versioned(out, NSPK_ACCEPT, sdu, data, len);
}

/* Append a REFUSE packet with its reason and refuse data. */
void nspk_encode_refuse(std::vector<uint8_t>& out, uint8_t reason, const uint8_t* data, size_t len) {
  nspk_put_header(out, NSPK_REFUSE, 0, 4 + len);
  out.push_back(reason);
  out.push_back(0);
  put16(out, 0);
  append(out, data, len);
}

/* Append one DATA packet; eom marks the last packet of a message. */
void nspk_encode_data(std::vector<uint8_t>& out, bool eom, const uint8_t* data, size_t len) {
  nspk_put_header(out, NSPK_DATA, eom ? NSPKF_EOM : 0, len);
  append(out, data, len);
}

/*
** Check the header at in. Returns 0 with hdr filled, NSE_WOULDBLOCK when
** fewer than 8 bytes are available, or NSE_BADPACKET when the marker, the
** type or the length is wrong; a length above limit is refused here, before
** anyone reads or allocates the payload.
*/
int nspk_decode_header(const uint8_t* in, size_t avail, uint32_t limit, NsPacketHeader* hdr) {
  if (avail < NSPK_HDRLEN) return NSE_WOULDBLOCK;
  uint32_t length = get32(in);
  uint8_t type = in[4];
  if (get16(in + 6) != NSPK_MARKER) return NSE_BADPACKET;
  if (type < NSPK_CONNECT || type > NSPK_DATA) return NSE_BADPACKET;
  if (length < NSPK_HDRLEN || length > limit) return NSE_BADPACKET;
  hdr->length = length;
  hdr->type = type;
  hdr->flags = in[5];
  return 0;
}

/*
** Decode one whole packet of len bytes (header included). Returns 0 with pk
** filled (pk->data points into in), or NSE_BADPACKET.
*/
int nspk_decode(const uint8_t* in, size_t len, uint32_t limit, NsPacket* pk) {
  NsPacketHeader hdr;
  int rc = nspk_decode_header(in, len, limit, &hdr);
  if (rc == NSE_WOULDBLOCK || (rc == 0 && hdr.length != len)) return NSE_BADPACKET;
  if (rc) return rc;
  const uint8_t* p = in + NSPK_HDRLEN;
  size_t n = len - NSPK_HDRLEN;
  *pk = NsPacket{};
  pk->type = hdr.type;
  pk->flags = hdr.flags;
  switch (hdr.type) {
    case NSPK_CONNECT:
    case NSPK_ACCEPT:
      if (n < NSPK_FIXEDLEN) return NSE_BADPACKET;
      pk->version = static_cast<uint16_t>(get16(p));
      pk->sdu = get32(p + 4);
      p += NSPK_FIXEDLEN;
      n -= NSPK_FIXEDLEN;
      if (pk->version < 1) return NSE_BADPACKET;
      break;
    case NSPK_REFUSE:
      if (n < 4) return NSE_BADPACKET;
      pk->reason = p[0];
      p += 4;
      n -= 4;
      break;
    default:
      break;
  }
  pk->data = p;
  pk->datalen = n;
  return 0;
}
