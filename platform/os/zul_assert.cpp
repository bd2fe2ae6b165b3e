/*
** The failure path of ZUL_ASSERT (see zul_assert.h).
*/
#include "zul_assert.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<OsAssertHook> g_hook{nullptr};

}  // namespace

OsAssertHook os_AssertSetHook(OsAssertHook hook) { return g_hook.exchange(hook); }

void os_AssertFail(const char *file, int line, const char *cond) {
  /* A check failing inside the hook must not loop: the hook is taken out first. */
  OsAssertHook hook = g_hook.exchange(nullptr);
  if (!hook || !hook(file, line, cond)) {
    char text[1024];
    int n = std::snprintf(text, sizeof text, "assertion failed: %s, file %s, line %d\n", cond, file,
                          line);
    if (n > 0) {
      size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
      ssize_t w = write(STDERR_FILENO, text, len);
      (void)w;
    }
  }
  std::abort();
}
