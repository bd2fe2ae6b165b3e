// A BER context over memory: what is written is collected, what is read
// comes from a fed buffer, and a read past its end fails like a closed
// stream.
#ifndef ZULMAR_TESTS_BER_MEMORY_H
#define ZULMAR_TESTS_BER_MEMORY_H

#include <cstring>
#include <vector>

#include "nnber.h"

namespace nt {

struct BerMemory {
  BerContext* bc = nullptr;
  NetworkGlobalContext* ctx;
  std::vector<uint8_t> written, input;
  size_t pos = 0;
  int writes = 0;
  int fail_writes = 0;
  std::vector<size_t> reads;

  explicit BerMemory(NetworkGlobalContext* c) : ctx(c) { reset(); }
  ~BerMemory() { ber_context_free(bc); }

  void reset() {
    ber_context_free(bc);
    bc = nullptr;
    ber_context_create(ctx, rd, wr, fl, this, &bc);
    written.clear();
    writes = 0;
  }
  // A fresh context that reads these bytes.
  void feed(std::vector<uint8_t> bytes) {
    reset();
    input = std::move(bytes);
    pos = 0;
  }
  static int rd(void* u, void* buf, size_t n) {
    auto* m = static_cast<BerMemory*>(u);
    m->reads.push_back(n);
    if (m->input.size() - m->pos < n) return 9999;
    memcpy(buf, m->input.data() + m->pos, n);
    m->pos += n;
    return 0;
  }
  static int wr(void* u, const void* b, size_t n) {
    auto* m = static_cast<BerMemory*>(u);
    if (m->fail_writes) return m->fail_writes;
    m->writes++;
    auto* p = static_cast<const uint8_t*>(b);
    m->written.insert(m->written.end(), p, p + n);
    return 0;
  }
  static int fl(void*) { return 0; }
};

}  // namespace nt

#endif
