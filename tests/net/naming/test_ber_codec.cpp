// The BER codec: encodings of integers, tags and lengths, decoding back,
// refusals of malformed or oversized input, and the sticky error state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ber_memory.h"
#include "naming_fixture.h"
#include "nnber.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct BerTest : ::testing::Test {
  nt::Net net;
  nt::BerMemory mem{net.ctx};
};

// Unsigned and sign-magnitude INTEGER vectors, written and read back.
TEST_F(BerTest, IntegerVectors) {
  struct U {
    uint32_t v;
    Bytes bytes;
  };
  // A value whose top bit would be set gets a leading 00 octet: 127 fits in 7F, 128 becomes 00 80,
  // and 0x80000000 needs five octets.
  const U unsigned_cases[] = {
      {0, {0x02, 0x01, 0x00}},
      {127, {0x02, 0x01, 0x7F}},
      {128, {0x02, 0x02, 0x00, 0x80}},
      {65535, {0x02, 0x03, 0x00, 0xFF, 0xFF}},
      {0x7FFFFFFF, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
      {0x80000000u, {0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}},
      {4294967295u, {0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : unsigned_cases) {
    mem.reset();
    ASSERT_EQ(ber_put_unsigned(mem.bc, nullptr, c.v), 0);
    EXPECT_EQ(mem.written, c.bytes) << c.v;
    mem.feed(c.bytes);
    // Starts at a value that is in no case, so a call that returns 0 without storing a result is
    // noticed.
    uint32_t back = 1;
    EXPECT_EQ(ber_get_unsigned(mem.bc, nullptr, &back), 0);
    EXPECT_EQ(back, c.v);
  }
  struct S {
    int32_t v;
    Bytes bytes;
  };
  // The top bit of the first octet is the sign and the rest is the magnitude: -1 is 81, not the FF
  // of two's complement. The magnitude of -128 is 80, which already uses that bit, so another
  // octet carries the sign: 80 80.
  const S signed_cases[] = {
      {0, {0x02, 0x01, 0x00}},      {1, {0x02, 0x01, 0x01}},
      {-1, {0x02, 0x01, 0x81}},     {127, {0x02, 0x01, 0x7F}},
      {-127, {0x02, 0x01, 0xFF}},   {128, {0x02, 0x02, 0x00, 0x80}},
      {-128, {0x02, 0x02, 0x80, 0x80}}, {-32768, {0x02, 0x03, 0x80, 0x80, 0x00}},
      {2147483647, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
      {-2147483647, {0x02, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : signed_cases) {
    mem.reset();
    ASSERT_EQ(ber_put_signed(mem.bc, nullptr, c.v), 0);
    EXPECT_EQ(mem.written, c.bytes) << c.v;
    mem.feed(c.bytes);
    int32_t back = 7;
    EXPECT_EQ(ber_get_signed(mem.bc, nullptr, &back), 0);
    EXPECT_EQ(back, c.v);
  }
}

// Tags in the short and long forms, and long lengths.
TEST_F(BerTest, TagsAndLengths) {
  struct T {
    uint32_t cls, cons, tag, len;
    Bytes header;
  };
  // Tags up to 30 sit in the low five bits of the first octet. From 31 on those bits are all ones
  // and the tag follows in groups of seven bits: 200 is 1 * 128 + 72, so 81 48. Lengths from 128
  // on are preceded by 80 plus their octet count: 300 is 82 01 2C.
  const T cases[] = {
      {BER_APPLICATION, BER_CONSTRUCTED, 7, 0, {0x67, 0x00}},
      {BER_APPLICATION, 0, 121, 1, {0x5F, 0x79, 0x01}},
      {BER_CONTEXT, 0, 200, 0, {0x9F, 0x81, 0x48, 0x00}},
      {BER_CONTEXT, 0, 30, 0, {0x9E, 0x00}},
      {BER_CONTEXT, 0, 31, 0, {0x9F, 0x1F, 0x00}},
      {BER_PRIVATE, 0, 16383, 0, {0xDF, 0xFF, 0x7F, 0x00}},
      {BER_UNIVERSAL, 0, 4, 127, {0x04, 0x7F}},
      {BER_UNIVERSAL, 0, 4, 128, {0x04, 0x81, 0x80}},
      {BER_UNIVERSAL, 0, 4, 300, {0x04, 0x82, 0x01, 0x2C}},
      {BER_UNIVERSAL, 0, 4, 70000, {0x04, 0x83, 0x01, 0x11, 0x70}},
      {BER_UNIVERSAL, 0, 4, 0x01000000, {0x04, 0x84, 0x01, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    // Room for the longest tag and length parts among the cases, three octets and five.
    uint8_t h[8];
    size_t n = ber_encode_header(c.cls, c.cons, c.tag, c.len, h);
    EXPECT_EQ(Bytes(h, h + n), c.header) << c.tag << "/" << c.len;
  }
  // Through the encoder and back: a context tag 200 with 300 bytes.
  std::string content(300, 'x');
  BerElement d = ber_tag(BER_CONTEXT, 200);
  ASSERT_EQ(ber_put_octets(mem.bc, &d, content.data(), content.size()), 0);
  Bytes want = {0x9F, 0x81, 0x48, 0x82, 0x01, 0x2C};
  want.insert(want.end(), content.begin(), content.end());
  EXPECT_EQ(mem.written, want);
  mem.feed(want);
  std::string back;
  BerElement e = ber_tag(BER_CONTEXT, 200);
  ASSERT_EQ(ber_get_octets(mem.bc, &e, &back), 0);
  EXPECT_EQ(back, content);
}

// A sequence is written in one go when it ends, and read element by element.
TEST_F(BerTest, SequenceWrittenWhenComplete) {
  ASSERT_EQ(ber_put_sequence_begin(mem.bc, nullptr), 0);
  ASSERT_EQ(ber_put_unsigned(mem.bc, nullptr, 1), 0);
  ASSERT_EQ(ber_put_unsigned(mem.bc, nullptr, 2), 0);
  // The length in the header is not known before the sequence ends, so nothing may have reached
  // the callback yet.
  EXPECT_TRUE(mem.written.empty());
  BerElement out;
  out.mask = BERV_HDRLEN | BERV_LEN;
  ASSERT_EQ(ber_put_sequence_end(mem.bc, &out), 0);
  EXPECT_EQ(mem.written, (Bytes{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}));
  EXPECT_EQ(mem.writes, 1);
  EXPECT_EQ(out.hdrlen, 2u);
  EXPECT_EQ(out.len, 6u);

  // feed takes its argument by value, so the bytes are copied before its reset clears mem.written.
  mem.feed(mem.written);
  ASSERT_EQ(ber_get_sequence_begin(mem.bc, nullptr), 0);
  uint32_t a = 0, b = 0;
  EXPECT_EQ(ber_at_sequence_end(mem.bc), 0);
  ASSERT_EQ(ber_get_unsigned(mem.bc, nullptr, &a), 0);
  // Ending too early is refused without harm: the second integer can still be read after it.
  EXPECT_EQ(ber_get_sequence_end(mem.bc), NPL_LEFTOVER);
  ASSERT_EQ(ber_get_unsigned(mem.bc, nullptr, &b), 0);
  EXPECT_EQ(ber_at_sequence_end(mem.bc), 1);
  EXPECT_EQ(ber_get_sequence_end(mem.bc), 0);
  EXPECT_EQ(ber_get_sequence_end(mem.bc), NPL_DECNOSEQ);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // The whole outermost content came in one read after its header.
  EXPECT_EQ(mem.reads.back(), 6u);
}

// Nesting: ten levels encode and decode, eleven are refused both ways.
TEST_F(BerTest, NestingLimit) {
  for (int i = 0; i < 10; i++) ASSERT_EQ(ber_put_sequence_begin(mem.bc, nullptr), 0);
  EXPECT_EQ(ber_put_sequence_begin(mem.bc, nullptr), NPL_DEPTH);
  // The refused eleventh begin leaves the context usable, so the tenth level still closes.
  // ber_abandon then drops the nine left open, and the next end finds no sequence.
  EXPECT_EQ(ber_put_sequence_end(mem.bc, nullptr), 0);
  ber_abandon(mem.bc);
  EXPECT_EQ(ber_put_sequence_end(mem.bc, nullptr), NPL_ENCNOSEQ);

  // Eleven nested empty sequences on the wire: 30 14 30 12 ... 30 00.
  Bytes deep;
  // Each level holds the i levels inside it at two octets each, so the outermost length is 20 (14
  // hex) and the innermost is 0.
  for (int i = 10; i >= 0; i--) {
    deep.push_back(0x30);
    deep.push_back(uint8_t(2 * i));
  }
  mem.feed(deep);
  int rc = 0, opened = 0;
  while ((rc = ber_get_sequence_begin(mem.bc, nullptr)) == 0) opened++;
  EXPECT_EQ(rc, NPL_DEPTH);
  EXPECT_EQ(opened, 10);
  // Unlike the encoder's depth refusal above, the decoder's is sticky.
  EXPECT_EQ(ber_get_sequence_begin(mem.bc, nullptr), NPL_ERRSTATE);
}

// Refused headers and contents; the refusals that leave the stream out of
// step put the context in its error state for good.
TEST_F(BerTest, RefusalsOfMalformedInput) {
  struct R {
    const char* what;
    Bytes input;
    int code;
    bool sticky;
  };
  // The 1 MiB case claims 0x00100001 octets, one more than the limit. In the overrun cases the
  // outer header is valid and the fault lies inside: an element of 5 octets, say, in a sequence of
  // 3.
  const R cases[] = {
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}, NPL_INDEFINITE, true},
      {"length octet FF", {0x04, 0xFF}, NPL_LENFF, true},
      {"five length octets", {0x04, 0x85, 0, 0, 0, 0, 1}, NPL_LENLONG, true},
      {"tag with three octets", {0x9F, 0x81, 0x81, 0x01, 0x00}, NPL_TAGLONG, false},
      {"content above 1 MiB", {0x04, 0x84, 0x00, 0x10, 0x00, 0x01}, NPL_TOOBIG, true},
      {"huge length", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xF0}, NPL_TOOBIG, true},
      {"inner element longer than its sequence", {0x30, 0x03, 0x04, 0x05, 0x41}, NPL_OVERRUN, true},
      {"inner header cut short", {0x30, 0x01, 0x04}, NPL_OVERRUN, true},
      {"inner length cut short", {0x30, 0x02, 0x04, 0x82}, NPL_OVERRUN, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nt::BerMemory m(net.ctx);
    m.feed(c.input);
    int rc = ber_get_sequence_begin(m.bc, nullptr);
    // A mismatch of form, tag or class is not the code under test, so the header is peeked to get
    // it. After a successful begin the peek reaches the inner element instead.
    if (rc == 0 || rc == NPL_FORM || rc == NPL_TAG || rc == NPL_CLASS) {
      BerElement e;
      rc = ber_peek_header(m.bc, &e);
    }
    EXPECT_EQ(rc, c.code);
    uint32_t v;
    EXPECT_EQ(ber_get_unsigned(m.bc, nullptr, &v) == NPL_ERRSTATE, c.sticky);
    // Nothing was allocated for what a length field only claimed.
    EXPECT_LE(m.bc->buf.capacity(), c.input.size() + 64);
  }
}

// Integer contents that do not fit, NULL with content, mismatched elements.
TEST_F(BerTest, ContentRefusals) {
  // The leading 00 makes five octets acceptable as unsigned, but 0x80000001 is too large for a
  // signed result.
  Bytes five0 = {0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x01};
  mem.feed(five0);
  uint32_t u = 0;
  EXPECT_EQ(ber_get_unsigned(mem.bc, nullptr, &u), 0);
  EXPECT_EQ(u, 0x80000001u);
  mem.feed(five0);
  int32_t s = 0;
  EXPECT_EQ(ber_get_signed(mem.bc, nullptr, &s), NPL_INTLONG);
  // With 01 in front the value is 2^32, one past the unsigned range.
  mem.feed({0x02, 0x05, 0x01, 0, 0, 0, 0});
  EXPECT_EQ(ber_get_unsigned(mem.bc, nullptr, &u), NPL_INTLONG);
  // u still held 0x80000001 from the first read, so this shows that a refused read sets the result
  // to zero.
  EXPECT_EQ(u, 0u);
  mem.feed({0x05, 0x01, 0x00});
  EXPECT_EQ(ber_get_null(mem.bc, nullptr), NPL_NULLLEN);
  mem.feed({0x05, 0x00});
  EXPECT_EQ(ber_get_null(mem.bc, nullptr), 0);

  struct M {
    Bytes input;
    BerElement want;
    int code;
  };
  // Each input differs from the wanted element in one respect: application instead of context
  // class, tag 1 instead of 2, constructed instead of primitive.
  const M mismatches[] = {
      {{0x41, 0x01, 0x01}, ber_tag(BER_CONTEXT, 1), NPL_CLASS},
      {{0x81, 0x01, 0x01}, ber_tag(BER_CONTEXT, 2), NPL_TAG},
      {{0xA1, 0x00}, ber_tag(BER_CONTEXT, 1), NPL_FORM},
  };
  for (const auto& c : mismatches) {
    mem.feed(c.input);
    BerElement d = c.want;
    EXPECT_EQ(ber_get_unsigned(mem.bc, &d, &u), c.code);
  }
}

// Descriptor checks of encoders.
TEST_F(BerTest, DescriptorChecks) {
  BerElement none;
  EXPECT_EQ(ber_put_unsigned(mem.bc, &none, 1), NPL_NOCLASS);
  BerElement notag;
  notag.mask = BERV_CLASS;
  EXPECT_EQ(ber_put_unsigned(mem.bc, &notag, 1), NPL_NOTAG);
  // 16383 is the largest tag that two groups of seven bits can hold; this is one more.
  BerElement big = ber_tag(BER_CONTEXT, 16384);
  EXPECT_EQ(ber_put_unsigned(mem.bc, &big, 1), NPL_TAGBIG);
  BerElement octet = ber_tag(BER_UNIVERSAL, BER_OCTETSTRING);
  EXPECT_EQ(ber_put_unsigned(mem.bc, &octet, 1), NPL_UNIVTYPE);
  EXPECT_EQ(ber_put_null(mem.bc, &octet), NPL_UNIVTYPE);
  BerElement set = ber_tag(BER_UNIVERSAL, 17);
  EXPECT_EQ(ber_put_sequence_begin(mem.bc, &set), NPL_BADUNIV);
  EXPECT_TRUE(mem.written.empty());
  // The magnitude 2^31 does not fit in the 31 bits beside the sign.
  EXPECT_EQ(ber_put_signed(mem.bc, nullptr, INT32_MIN), NPL_INTLONG);
  EXPECT_EQ(ber_put_unsigned(nullptr, nullptr, 1), NPL_NOCONTEXT);
}

// A failing callback puts the context in its error state.
TEST_F(BerTest, CallbackFailureIsSticky) {
  mem.fail_writes = 77;
  EXPECT_EQ(ber_put_unsigned(mem.bc, nullptr, 5), 77);
  // The callback would succeed from here on, so the next refusal comes from the context's own
  // state.
  mem.fail_writes = 0;
  EXPECT_EQ(ber_put_unsigned(mem.bc, nullptr, 5), NPL_ERRSTATE);
  EXPECT_EQ(nlergmco(&net.ctx->errstk, 1), NPL_ERRSTATE);

  nt::BerMemory m(net.ctx);
  // The header claims 5 octets and 2 follow. Outermost content is read in one go, so the begin
  // itself fails, before any element is asked for.
  m.feed({0x30, 0x05, 0x02, 0x01});  // the content stops short of its length
  EXPECT_NE(ber_get_sequence_begin(m.bc, nullptr), 0);
  EXPECT_EQ(ber_get_sequence_begin(m.bc, nullptr), NPL_ERRSTATE);
}

}  // namespace
