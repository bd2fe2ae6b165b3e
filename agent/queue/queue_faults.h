// Fault injection for tests of the failure paths: the Nth allocation or the
// Nth file write of the queue engine (and of the modules built on it that
// use these calls) fails as if memory or the disk had run out. Off unless a
// test sets a plan; the counters are process-wide.
#ifndef AGENT_QUEUE_QUEUE_FAULTS_H
#define AGENT_QUEUE_QUEUE_FAULTS_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

// Arms the plan: allocation number alloc_at and file write number write_at
// (counted from 1 after this call) fail; 0 disarms that kind. Resets both
// counters.
void qtaqfis_SetFaults(unsigned alloc_at, unsigned write_at);

// Counts one allocation; true when this one must fail.
bool qtaqfia_AllocFails();

// Counts one file write; true when this one must fail (with ENOSPC).
bool qtaqfiw_WriteFails();

// The number of allocations and file writes counted since the plan was set,
// so a test can find how many points an operation has.
unsigned qtaqfic_Allocations();
unsigned qtaqfic_Writes();

// malloc and calloc that honour the plan (null when the allocation fails).
void *qtaqfi_Malloc(std::size_t n);
void *qtaqfi_Calloc(std::size_t count, std::size_t size);

// pwrite, pwritev2 and write that honour the plan (-1 with errno ENOSPC when
// the write fails; a vectored write counts as one).
ssize_t qtaqfi_Pwrite(int fd, const void *buf, std::size_t n, off_t off);
ssize_t qtaqfi_Pwritev2(int fd, const struct iovec *iov, int count, off_t off, int flags);
ssize_t qtaqfi_Write(int fd, const void *buf, std::size_t n);

// After a vectored write of n bytes: steps *iov and *count past what was
// written, shortening a piece written in part.
void qtaqfi_Advance(struct iovec **iov, int *count, std::size_t n);

#endif
