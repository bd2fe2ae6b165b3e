/*
** The product banner.
*/
#include "banner.h"

#include <cstdio>

int zulbanner(char *buf, size_t size, const char *product, uint32_t version, int) {
  if (!buf || size == 0) return 1;
  int n = std::snprintf(buf, size, "%s: Release %u.%u.%u.%u.%u - Production\n\n",
                        product ? product : "", (version >> 24) & 0xFFu, (version >> 20) & 0xFu,
                        (version >> 12) & 0xFFu, (version >> 8) & 0xFu, version & 0xFFu);
  // snprintf returns the length the whole text needs without its NUL, so n equal to size already
  // means the last character was cut.
  return n < 0 || static_cast<size_t>(n) >= size ? 1 : 0;
}
