// A connection cache listening on a free loopback port, for tests that play
// an agent or a console on the answering side.
#ifndef ZULMAR_LOOPBACK_CACHE_H
#define ZULMAR_LOOPBACK_CACHE_H

#include <stdint.h>

#include <string>

#include "conn_cache.h"

namespace zt {

// Initialises cache with slots slots, listening on 127.0.0.1 at a free port.
// Returns its address, or "" when it cannot listen.
inline std::string listen_on_loopback(ConnectionCache *cache, uint32_t slots) {
  if (qtacini_InitializeCache(nullptr, slots, cache,
                              "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 0, 1) != QTAC_OK)
    return "";
  char buf[256];
  size_t n = 0;
  nsgetaddr(cache->listen, buf, sizeof buf, &n);
  return std::string(buf, n);
}

}  // namespace zt

#endif
