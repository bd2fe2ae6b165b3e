/*
** Runtime context, home directory and date contexts.
*/
#include "kesta35.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Creates and frees the runtime context and fills home directory and date context from the
// environment; a context from ksrtcre belongs to the caller until ksrtfree.
int ksrtcre(int mode, KsRuntime **out) {
  *out = nullptr;
  auto *rt = new (std::nothrow) KsRuntime{};
  if (!rt) return 1;
  rt->mode = mode;
  lxlfromenv(&rt->language);
  *out = rt;
  return 0;
}

void ksrtfree(KsRuntime *rt) { delete rt; }

int kshome(char *buf, size_t cap) {
  const char *h = std::getenv("ZULMAR_HOME");
  if (!h || !*h) return 1;
  size_t len = std::strlen(h);
  while (len > 1 && h[len - 1] == '/') len--;
  // The terminator needs a byte too: "/app/" is trimmed to 4 characters and needs cap 5.
  if (len + 1 > cap) return 2;
  std::memcpy(buf, h, len);
  buf[len] = '\0';
  return 0;
}

int ksdtcre(KsDateContext *dc, const LxLanguage *lang) {
  std::memset(dc, 0, sizeof *dc);
  if (lang) dc->language = *lang;
  else lxlfromenv(&dc->language);
  const char *tz = std::getenv("TZ");
  // A zone longer than 63 bytes is cut, still terminated.
  std::snprintf(dc->timezone, sizeof dc->timezone, "%s", tz ? tz : "");
  return 0;
}
