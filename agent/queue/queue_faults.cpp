// Fault injection plan of the queue engine.
#include "queue_faults.h"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<unsigned> g_alloc_at{0};
std::atomic<unsigned> g_write_at{0};
std::atomic<unsigned> g_allocs{0};
std::atomic<unsigned> g_writes{0};

}  // namespace

void qtaqfis_SetFaults(unsigned alloc_at, unsigned write_at) {
  g_allocs = 0;
  g_writes = 0;
  g_alloc_at = alloc_at;
  g_write_at = write_at;
}

bool qtaqfia_AllocFails() {
  unsigned n = ++g_allocs;
  unsigned at = g_alloc_at.load();
  return at != 0 && n == at;
}

bool qtaqfiw_WriteFails() {
  unsigned n = ++g_writes;
  unsigned at = g_write_at.load();
  return at != 0 && n == at;
}

unsigned qtaqfic_Allocations() { return g_allocs.load(); }
unsigned qtaqfic_Writes() { return g_writes.load(); }

void *qtaqfi_Malloc(std::size_t n) { return qtaqfia_AllocFails() ? nullptr : std::malloc(n); }

void *qtaqfi_Calloc(std::size_t count, std::size_t size) {
  return qtaqfia_AllocFails() ? nullptr : std::calloc(count, size);
}

ssize_t qtaqfi_Pwrite(int fd, const void *buf, std::size_t n, off_t off) {
  if (qtaqfiw_WriteFails()) {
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
  while (*count > 0 && n >= (*iov)->iov_len) {
    n -= (*iov)->iov_len;
    (*iov)++;
    (*count)--;
  }
  if (*count > 0) {
    (*iov)->iov_base = static_cast<char *>((*iov)->iov_base) + n;
    (*iov)->iov_len -= n;
  }
}
