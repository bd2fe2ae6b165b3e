// The header of a write-ahead-log database's shared-memory index (its first
// 48 bytes, written twice) rewritten to claim an index of a given number of
// pages, with the checksum a reader verifies: what the owner of a database
// can forge so that whoever maps the index maps that much.
#ifndef ZULMAR_FORGED_INDEX_H
#define ZULMAR_FORGED_INDEX_H
#include <cstdint>

namespace zt {

// Words of the header: 2 is the change counter (raised, so that readers read
// it anew), 4 the last frame in the log (set on page `pages` of the index),
// 10 and 11 the checksum of words 0-9 in this machine's order.
inline void forge_index_header(uint32_t hdr[12], uint32_t pages) {
  hdr[2]++;
  hdr[4] = pages * 4096u;
  uint32_t s1 = 0, s2 = 0;
  for (int i = 0; i < 10; i += 2) {
    s1 += hdr[i] + s2;
    s2 += hdr[i + 1] + s1;
  }
  hdr[10] = s1;
  hdr[11] = s2;
}

// The size of a sparse index file that holds that many pages (32 KB each).
inline unsigned long long forged_index_size(uint32_t pages) {
  return (static_cast<unsigned long long>(pages) + 1) * 32768;
}

}  // namespace zt
#endif
