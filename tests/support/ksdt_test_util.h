// Helpers of tests that work with date records: building a record, showing
// it as text, and running a test body in a given time zone.
#ifndef ZULMAR_KSDT_TEST_UTIL_H
#define ZULMAR_KSDT_TEST_UTIL_H

#include <cstdio>
#include <ctime>
#include <string>

#include "ksdt.h"
#include "test_env.h"

namespace zt {

inline KsDate D(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  KsDate r{};
  r.year = static_cast<uint16_t>(y);
  r.month = static_cast<uint8_t>(mo);
  r.day = static_cast<uint8_t>(d);
  r.hour = static_cast<uint8_t>(h);
  r.minute = static_cast<uint8_t>(mi);
  r.second = static_cast<uint8_t>(s);
  return r;
}

inline std::string text(const KsDate &d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return buf;
}

// Sets TZ for the life of the object and restores the old zone.
struct InZone {
  ScopedEnv tz;
  explicit InZone(const char *zone) : tz("TZ", std::string(zone)) { tzset(); }
  ~InZone() { tzset(); }
};

}  // namespace zt

#endif
