// Fuzz target: the name-server message reader (BER form). Each message read
// is dumped, encoded again and read back; the second encoding must equal
// the first, and no message may stay in use.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_context.h"
#include "nnber.h"
#include "nngt.h"

namespace {

std::vector<uint8_t> encode(NameServerMessage* m) {
  fz::Memory out(nullptr, 0);
  BerContext* bc = nullptr;
  ber_context_create(fz::context(), fz::Memory::rd, fz::Memory::wr, fz::Memory::fl, &out, &bc);
  int rc = nngtemb_encode_msg(fz::context(), bc, m, m->myver);
  ber_context_free(bc);
  if (rc) out.written.clear();
  return out.written;
}

NameServerMessage* decode(const std::vector<uint8_t>& bytes, MessagePool* pool) {
  fz::Memory in(bytes.data(), bytes.size());
  BerContext* bc = nullptr;
  ber_context_create(fz::context(), fz::Memory::rd, fz::Memory::wr, fz::Memory::fl, &in, &bc);
  int err = 0;
  bool keep = false;
  uint8_t ver = 0;
  NameServerMessage* m = nngtdmb_decode_msg(fz::context(), bc, pool, &err, &keep, &ver);
  ber_context_free(bc);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MessagePool* pool = nngtini_init_msg(2);
  fz::Memory mem(data, size);
  BerContext* bc = nullptr;
  if (ber_context_create(fz::context(), fz::Memory::rd, fz::Memory::wr, fz::Memory::fl, &mem, &bc) != 0) return 0;
  for (int i = 0; i < 16; i++) {
    int err = 0;
    bool keep = false;
    uint8_t ver = 0;
    NameServerMessage* m = nngtdmb_decode_msg(fz::context(), bc, pool, &err, &keep, &ver);
    if (!m) {
      if (!keep) break;
      continue;
    }
    (void)nngtoms_format_msg(*m, 0, "fuzz", 6);
    std::vector<uint8_t> first = encode(m);
    nngtrms_release_msg(pool, m);
    if (first.empty()) continue;  // a value with no wire form, for example
    NameServerMessage* again = decode(first, pool);
    if (!again) __builtin_trap();
    std::vector<uint8_t> second = encode(again);
    nngtrms_release_msg(pool, again);
    if (second != first) __builtin_trap();
  }
  if (pool->inuse != 0) __builtin_trap();
  ber_context_free(bc);
  nngtdei_deinit_msg(pool);
  nlerclr(&fz::context()->errstk);
  return 0;
}
