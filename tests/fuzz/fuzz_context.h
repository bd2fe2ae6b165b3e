// What the fuzz targets share: one quiet network context for the process,
// and a BER stream over memory.
#ifndef ZULMAR_FUZZ_CONTEXT_H
#define ZULMAR_FUZZ_CONTEXT_H

#include <cstring>
#include <vector>

#include "nlst.h"

namespace fz {

// Sets up one network context on the first call and returns that same pointer to later callers, so
// its error stack is shared by the whole process. Each Memory is a separate stream, passed as u to
// the three callbacks: rd takes bytes from data and moves pos, wr appends to written.
inline NetworkGlobalContext* context() {
  static NetworkGlobalContext* ctx = [] {
    NetworkGlobalContext* c = nullptr;
    nlstddesc d{};
    d.prodver = 120594691;
    d.product = "TOLVEX";
    d.component = "fuzz";
    d.compflag = NLSTD_COMPONENT;
    d.options = NLSTD_OPT_ERRSTK;
    char err[NLSTD_ERRBUF] = "";
    nlstdgg(&c, &d, err);
    return c;
  }();
  return ctx;
}

struct Memory {
  const uint8_t* data;
  size_t size, pos = 0;
  std::vector<uint8_t> written;
  Memory(const uint8_t* d, size_t n) : data(d), size(n) {}
  static int rd(void* u, void* buf, size_t n) {
    auto* m = static_cast<Memory*>(u);
    // Subtracting keeps the test free of overflow, as pos stays within size; a short read copies
    // nothing.
    if (m->size - m->pos < n) return 9999;
    memcpy(buf, m->data + m->pos, n);
    m->pos += n;
    return 0;
  }
  static int wr(void* u, const void* b, size_t n) {
    auto* m = static_cast<Memory*>(u);
    auto* p = static_cast<const uint8_t*>(b);
    m->written.insert(m->written.end(), p, p + n);
    return 0;
  }
  static int fl(void*) { return 0; }
};

}  // namespace fz

#endif
