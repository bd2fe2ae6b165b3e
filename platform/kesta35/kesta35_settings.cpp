/*
** Settings lookup and number formatting.
*/
#include "kesta35_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kesta35.h"

/* Copies value into buf without trailing '/' (a lone "/" stays). */
static int put(const std::string &value, char *buf, size_t cap) {
  size_t len = value.size();
  while (len > 1 && value[len - 1] == '/') len--;
  // On overflow buf becomes an empty string rather than a cut path, which could name another
  // directory.
  if (cap == 0 || len + 1 > cap) {
    if (cap) buf[0] = '\0';
    return KSS_TOOLONG;
  }
  std::memcpy(buf, value.data(), len);
  buf[len] = '\0';
  return KSS_OK;
}

int ksgetsetting(const char *name, char *buf, size_t cap) {
  if (cap) buf[0] = '\0';
  if (!name || !*name) return KSS_UNSET;
  const char *env = std::getenv(name);
  // An empty variable counts as unset, so KAZ22 can still take its default below.
  if (env && *env) return put(env, buf, cap);
  if (std::strcmp(name, "KAZ22") == 0) {
    const char *home = std::getenv("ZULMAR_HOME");
    if (home && *home) {
      std::string h(home);
      while (h.size() > 1 && h.back() == '/') h.pop_back();
      return put(h + "/kaz22", buf, cap);
    }
  }
  return KSS_UNSET;
}

size_t ksfmtnum(char *buf, size_t cap, long value, int width, char pad) {
  char digits[32];
  // Negating in unsigned arithmetic also gives the right magnitude for LONG_MIN, whose negation
  // does not fit in a long.
  unsigned long mag = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  int n = std::snprintf(digits, sizeof digits, "%lu", mag);
  int sign = value < 0 ? 1 : 0;
  int total = n + sign;
  // Width is only a minimum: a longer number is written in full, with no fill.
  int fill = width > total ? width - total : 0;
  size_t len = static_cast<size_t>(total + fill);
  if (cap == 0 || len + 1 > cap) {
    if (cap) buf[0] = '\0';
    return 0;
  }
  size_t at = 0;
  // Zeros go between sign and digits, other pads before the sign: -42 in width 6 has fill 3 and
  // becomes "-00042" with '0', or three blanks and "-42" with ' '.
  if (pad == '0') {
    if (sign) buf[at++] = '-';
    for (int i = 0; i < fill; i++) buf[at++] = '0';
  } else {
    for (int i = 0; i < fill; i++) buf[at++] = pad;
    if (sign) buf[at++] = '-';
  }
  std::memcpy(buf + at, digits, static_cast<size_t>(n));
  at += static_cast<size_t>(n);
  buf[at] = '\0';
  return at;
}
