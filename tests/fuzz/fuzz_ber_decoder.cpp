// Fuzz target: the BER decoder over arbitrary bytes. Every element is taken
// apart the way a reader of unknown input would: headers peeked, constructed
// elements entered and left, primitive contents read as octets and integers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_context.h"
#include "nnber.h"

namespace {

/* Walk the elements of the open level; false once the context failed. */
bool walk(BerContext* bc, int depth) {
  for (int n = 0; n < 10000; n++) {
    if (depth > 0 && ber_at_sequence_end(bc)) return ber_get_sequence_end(bc) == 0;
    BerElement h;
    if (ber_peek_header(bc, &h) != 0) return false;
    BerElement d = ber_tag(h.cls, h.tag);
    if (h.cons) {
      if (ber_get_sequence_begin(bc, &d) != 0) return false;
      if (!walk(bc, depth + 1)) return false;
    } else if (h.cls == BER_UNIVERSAL && h.tag == BER_INTEGER && (n & 1)) {
      int32_t v;
      if (ber_get_signed(bc, &d, &v) != 0) return false;
    } else if (h.cls == BER_UNIVERSAL && h.tag == BER_INTEGER) {
      uint32_t v;
      if (ber_get_unsigned(bc, &d, &v) != 0) return false;
    } else if (h.cls == BER_UNIVERSAL && h.tag == BER_NULL) {
      if (ber_get_null(bc, &d) != 0) return false;
    } else {
      std::string s;
      if (ber_get_octets(bc, &d, &s) != 0) return false;
      if (s.size() != h.len) __builtin_trap();
    }
    if (depth == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz::Memory mem(data, size);
  BerContext* bc = nullptr;
  if (ber_context_create(fz::context(), fz::Memory::rd, fz::Memory::wr, fz::Memory::fl, &mem, &bc) != 0) return 0;
  for (int i = 0; i < 64 && walk(bc, 0); i++) {
  }
  // A length field never makes the decoder allocate more than one message may hold.
  if (bc->buf.capacity() > NPL_MAXCONTENT) __builtin_trap();
  ber_context_free(bc);
  nlerclr(&fz::context()->errstk);
  return 0;
}
