/*
** The session packet format.
**
** Every packet starts with an 8-byte header, little-endian:
**     0  u32  total length of the packet, header included
**     4  u8   type: NSPK_CONNECT, NSPK_ACCEPT, NSPK_REFUSE, NSPK_DATA
**     5  u8   flags: NSPKF_EOM on the last DATA packet of a message
**     6  u16  marker 0x535A ("ZS"), so a stranger on the port is told apart
** and the payload follows:
**     CONNECT  u16 version (1), u16 reserved 0, u32 largest data payload the
**              caller accepts, then the connect data
**     ACCEPT   u16 version (1), u16 reserved 0, u32 data payload size agreed
**              for the session, then the accept data
**     REFUSE   u8 reason, 3 reserved bytes 0, then the refuse data
**     DATA     the bytes
** A reader checks the header before it reads or allocates the payload: a
** length below 8 or above the reader's limit, an unknown type, a wrong marker
** or a payload shorter than its fixed part is NSE_BADPACKET.
*/
#ifndef ZULMAR_WSNT_NSPACKET_H
#define ZULMAR_WSNT_NSPACKET_H

#include <cstddef>
#include <cstdint>
#include <vector>

enum : uint8_t { NSPK_CONNECT = 1, NSPK_ACCEPT = 2, NSPK_REFUSE = 3, NSPK_DATA = 4 };
enum : uint8_t { NSPKF_EOM = 0x01 };
enum : uint32_t {
  NSPK_HDRLEN = 8,
  NSPK_MARKER = 0x535A,
  NSPK_VERSION = 1,
  NSPK_FIXEDLEN = 8 /* fixed part of CONNECT and ACCEPT payloads */
};

/* A decoded packet header. */
struct NsPacketHeader {
  uint32_t length; /* whole packet */
  uint8_t type;
  uint8_t flags;
};

/* A decoded packet; data points into the buffer it was decoded from. */
struct NsPacket {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint16_t version = 0; /* CONNECT, ACCEPT */
  uint32_t sdu = 0;     /* CONNECT, ACCEPT */
  uint8_t reason = 0;   /* REFUSE */
  const uint8_t* data = nullptr;
  size_t datalen = 0;
};

void nspk_put_header(std::vector<uint8_t>& out, uint8_t type, uint8_t flags, size_t payload);
void nspk_encode_connect(std::vector<uint8_t>& out, uint32_t sdu, const uint8_t* data, size_t len);
void nspk_encode_accept(std::vector<uint8_t>& out, uint32_t sdu, const uint8_t* data, size_t len);
void nspk_encode_refuse(std::vector<uint8_t>& out, uint8_t reason, const uint8_t* data, size_t len);
void nspk_encode_data(std::vector<uint8_t>& out, bool eom, const uint8_t* data, size_t len);

int nspk_decode_header(const uint8_t* in, size_t avail, uint32_t limit, NsPacketHeader* hdr);
int nspk_decode(const uint8_t* in, size_t len, uint32_t limit, NsPacket* pk);

#endif
