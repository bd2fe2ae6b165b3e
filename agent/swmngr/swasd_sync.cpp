/*
** Freeing, the message-table lock, lock waits and the 16-bit text length.
*/
#include "swasd_sync.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "swmngr_release.h"

// Waits for flock locks, by blocking or by polling, with small freeing and text-length helpers
// beside them.
void swasdFree(void *block) {
  if (block) std::free(block);
}

void swasdNlsLock(NlsMessageTables *) {}
void swasdNlsUnlock(NlsMessageTables *) {}

int swasdWaitObject(int fd, int milliseconds) {
  if (milliseconds < 0) {
    while (flock(fd, LOCK_EX) != 0)
      if (errno != EINTR) return 1;
    return 0;
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // flock has no time-out, so the lock is tried about every 5 ms; trying before the deadline
    // check gives a wait of 0 one attempt.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return 1;
    if (std::chrono::steady_clock::now() >= until) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int watxRepositoryLock(SwmRepository *repository, std::optional<SwmHold> *hold) {
  hold->emplace(repository->lock);
  if ((*hold)->held()) return SWM_RELEASE_OK;
  // Emptied on failure, so a filled hold means the lock is held.
  hold->reset();
  return SWM_RELEASE_ELOCK;
}

uint16_t kernelStrLen(const char *text) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  // Capped, as a plain cast would turn 65536 into 0.
  return n > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(n);
}
