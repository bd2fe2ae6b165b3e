// The session packet format: what goes on the wire and what a reader refuses
// before it allocates anything.
#include <gtest/gtest.h>

#include "nspacket.h"
#include "wsnt.h"

namespace {

// Checks the session packet encoders and decoders against fixed byte positions and against each
// other. Packets are built by the encoders, then read byte by byte, decoded back, or damaged in
// one header byte to see them refused. The limit passed to a decode call bounds the length a
// header may announce.
std::vector<uint8_t> bytes(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

TEST(NsPacket, HeaderLayoutIsLittleEndianWithMarker) {
  std::vector<uint8_t> out;
  auto d = bytes("(CONNECT_DATA=(SID=x))");
  nspk_encode_connect(out, 0x2000, d.data(), d.size());
  // Header, then the fixed part of a CONNECT, then the data: 8 + 8 + 22 = 38 bytes. That is below
  // 256, so the low length byte holds it all and the next is 0.
  ASSERT_EQ(out.size(), 8u + 8u + d.size());
  EXPECT_EQ(out[0], uint8_t(out.size()));
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[4], NSPK_CONNECT);
  EXPECT_EQ(out[6], 0x5A);
  EXPECT_EQ(out[7], 0x53);
  EXPECT_EQ(out[8], 1);     // version
  EXPECT_EQ(out[12], 0x00); // sdu 0x2000, little-endian
  EXPECT_EQ(out[13], 0x20);
}

TEST(NsPacket, EveryTypeRoundTrips) {
  struct Case {
    uint8_t type;
    std::vector<uint8_t> wire;
  };
  auto data = bytes("(DESCRIPTION=(GWAY=(ERROR=NOROUTE)))");
  std::vector<Case> cases(5);
  nspk_encode_connect(cases[0].wire, 4096, data.data(), data.size());
  cases[0].type = NSPK_CONNECT;
  nspk_encode_accept(cases[1].wire, 512, data.data(), data.size());
  cases[1].type = NSPK_ACCEPT;
  nspk_encode_refuse(cases[2].wire, NSREF_APPLICATION, data.data(), data.size());
  cases[2].type = NSPK_REFUSE;
  nspk_encode_data(cases[3].wire, true, data.data(), data.size());
  cases[3].type = NSPK_DATA;
  // The empty case: no data pointer and no end-of-message flag. The loop knows it by its index, 4,
  // so a case added before it must move that test too.
  nspk_encode_data(cases[4].wire, false, nullptr, 0);
  cases[4].type = NSPK_DATA;
  for (size_t i = 0; i < cases.size(); i++) {
    NsPacket pk;
    ASSERT_EQ(nspk_decode(cases[i].wire.data(), cases[i].wire.size(), 1 << 16, &pk), 0) << i;
    EXPECT_EQ(pk.type, cases[i].type) << i;
    size_t want = i == 4 ? 0 : data.size();
    ASSERT_EQ(pk.datalen, want) << i;
    // Skipped for the empty packet, which has no bytes to compare.
    if (want) {
      EXPECT_EQ(0, memcmp(pk.data, data.data(), want)) << i;
    }
  }
  NsPacket pk;
  nspk_decode(cases[0].wire.data(), cases[0].wire.size(), 1 << 16, &pk);
  EXPECT_EQ(pk.sdu, 4096u);
  EXPECT_EQ(pk.version, 1);
  nspk_decode(cases[2].wire.data(), cases[2].wire.size(), 1 << 16, &pk);
  EXPECT_EQ(pk.reason, NSREF_APPLICATION);
  nspk_decode(cases[3].wire.data(), cases[3].wire.size(), 1 << 16, &pk);
  EXPECT_EQ(pk.flags & NSPKF_EOM, NSPKF_EOM);
  nspk_decode(cases[4].wire.data(), cases[4].wire.size(), 1 << 16, &pk);
  EXPECT_EQ(pk.flags & NSPKF_EOM, 0);
}

TEST(NsPacket, MalformedHeadersAreRefusedBeforeThePayload) {
  std::vector<uint8_t> good;
  nspk_encode_data(good, true, reinterpret_cast<const uint8_t*>("abc"), 3);
  NsPacketHeader hdr;
  // Seven bytes are one short of a header, which means wait for more, not a malformed packet.
  EXPECT_EQ(nspk_decode_header(good.data(), 7, 100, &hdr), int(NSE_WOULDBLOCK));
  ASSERT_EQ(nspk_decode_header(good.data(), good.size(), 100, &hdr), 0);
  EXPECT_EQ(hdr.length, 11u);

  // Each row overwrites one byte of a good packet, so a refusal has a single cause. Byte 3 is the
  // top of the little-endian length: 0x40 there turns 11 into 0x4000000B, far above the limit of
  // 100.
  struct Bad {
    const char* what;
    size_t at;
    uint8_t value;
  } bad[] = {
      {"length below the header", 0, 7},
      {"length above the limit", 3, 0x40}, // 1 GiB announced
      {"unknown type 0", 4, 0},
      {"unknown type 9", 4, 9},
      {"wrong marker", 6, 0x00},
  };
  for (const auto& b : bad) {
    auto w = good;
    w[b.at] = b.value;
    EXPECT_EQ(nspk_decode_header(w.data(), w.size(), 100, &hdr), int(NSE_BADPACKET)) << b.what;
  }
  // A length that does not match the bytes handed over, and a CONNECT whose
  // payload is shorter than its fixed part.
  NsPacket pk;
  EXPECT_EQ(nspk_decode(good.data(), good.size() - 1, 100, &pk), int(NSE_BADPACKET));
  std::vector<uint8_t> shortconn;
  // Three payload bytes are announced and three follow, so the lengths agree and only the 8-byte
  // fixed part falls short.
  nspk_put_header(shortconn, NSPK_CONNECT, 0, 3);
  shortconn.insert(shortconn.end(), {1, 0, 0});
  EXPECT_EQ(nspk_decode(shortconn.data(), shortconn.size(), 100, &pk), int(NSE_BADPACKET));
}

}  // namespace
