// Fault injection plan of the queue engine.
#include "queue_faults.h"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>

#include "fault_countdown.h"

namespace {

// Process-wide countdowns, one for allocations and one for writes. Each wrapper below asks its own
// before the real call, so an injected failure allocates nothing and leaves the file untouched.
FaultCountdown g_allocs;
FaultCountdown g_writes;

}  // namespace

void qtaqfis_SetFaults(unsigned alloc_at, unsigned write_at) {
  faultc_Arm(&g_allocs, alloc_at);
  faultc_Arm(&g_writes, write_at);
}

// Also called directly before a nothrow new, as in qtaqf_Create, so handles share one numbering
// with the malloc and calloc wrappers.
bool qtaqfia_AllocFails() { return faultc_Fails(&g_allocs); }

bool qtaqfiw_WriteFails() { return faultc_Fails(&g_writes); }

unsigned qtaqfic_Allocations() { return faultc_Seen(&g_allocs); }
unsigned qtaqfic_Writes() { return faultc_Seen(&g_writes); }

void *qtaqfi_Malloc(std::size_t n) { return qtaqfia_AllocFails() ? nullptr : std::malloc(n); }

void *qtaqfi_Calloc(std::size_t count, std::size_t size) {
  return qtaqfia_AllocFails() ? nullptr : std::calloc(count, size);
}

ssize_t qtaqfi_Pwrite(int fd, const void *buf, std::size_t n, off_t off) {
  if (qtaqfiw_WriteFails()) {
    // Callers such as placeQueueFile build their error from errno, which would otherwise be stale.
    errno = ENOSPC;
    return -1;
  }
  return pwrite(fd, buf, n, off);
}

ssize_t qtaqfi_Pwritev2(int fd, const struct iovec *iov, int count, off_t off, int flags) {
  if (qtaqfiw_WriteFails()) {
    errno = ENOSPC;
    return -1;
  }
  return pwritev2(fd, iov, count, off, flags);
}

ssize_t qtaqfi_Write(int fd, const void *buf, std::size_t n) {
  if (qtaqfiw_WriteFails()) {
    errno = ENOSPC;
    return -1;
  }
  return write(fd, buf, n);
}

void qtaqfi_Advance(struct iovec **iov, int *count, std::size_t n) {
  // With pieces of 8 and 16 bytes and n = 12, the first is dropped and the second keeps its last
  // 12 bytes. Empty pieces are skipped even at n = 0.
  while (*count > 0 && n >= (*iov)->iov_len) {
    n -= (*iov)->iov_len;
    (*iov)++;
    (*count)--;
  }
  // At count 0, *iov points past the last piece and must not be touched.
  if (*count > 0) {
    (*iov)->iov_base = static_cast<char *>((*iov)->iov_base) + n;
    (*iov)->iov_len -= n;
  }
}
