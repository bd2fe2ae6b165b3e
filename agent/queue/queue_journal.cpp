// The queue journal: frames of after-images committed before the queue file
// is written (see queue_journal.h for the layout and the recovery rules).
#include "queue_journal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "queue_format.h"
#include "queue_handle.h"
#include "queue_faults.h"

using namespace qfmt;

namespace {

constexpr std::uint32_t kJournalMagic = 0x314A515A;  // "ZQJ1"
constexpr std::uint32_t kFrameMagic = 0x464A515A;    // "ZQJF"
constexpr std::uint32_t kJournalFormat = 1;
constexpr std::uint32_t kFrameHeaderSize = 32;
constexpr std::uint32_t kMaxRecords = 64;
// Block numbers of a frame lie below this (a terabyte of 4096-byte blocks).
constexpr std::uint32_t kMaxBlock = 1u << 28;

std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// A 64-bit checksum over n bytes: eight bytes at a time through a
// multiply-rotate mix, finished with the usual 64-bit avalanche.
std::uint64_t checksum(const unsigned char *p, std::size_t n) {
  const std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
  std::uint64_t h = 0x27D4EB2F165667C5ull ^ (n * k1);
  while (n >= 8) {
    h ^= rotl(get64(p) * k2, 31) * k1;
    h = rotl(h, 27) * k1 + 0x52DCE729;
    p += 8;
    n -= 8;
  }
  std::uint64_t t = 0;
  for (std::size_t i = 0; i < n; i++) t |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  h ^= rotl(t * k2, 31) * k1;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// Reads exactly n bytes at off: 0, or -1 on a short read or an error.
int readAt(int fd, void *buf, std::size_t n, std::uint64_t off) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, static_cast<char *>(buf) + done, n - done, static_cast<off_t>(off + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    done += static_cast<std::size_t>(r);
  }
  return 0;
}

// Writes exactly n bytes at off: 0, or QUEUE_ESYSTEM with the error traced.
int writeAt(const QueueHandle *h, int fd, const void *buf, std::size_t n, std::uint64_t off) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = qtaqfi_Pwrite(fd, static_cast<const char *>(buf) + done, n - done,
                       static_cast<off_t>(off + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return qtaq_SysError(&h->env, "writeAt", errno ? errno : EIO);
    if (r == 0) return qtaq_SysError(&h->env, "writeAt", EIO);
    done += static_cast<std::size_t>(r);
  }
  return 0;
}

// Syncs fd's data: 0, or QUEUE_ESYSTEM with the error traced.
int syncData(const QueueHandle *h, int fd) {
  while (fdatasync(fd) != 0) {
    if (errno != EINTR) return qtaq_SysError(&h->env, "syncData", errno ? errno : EIO);
  }
  return 0;
}

// Writes the pieces one after another from off and makes them lasting
// before it returns, as an fdatasync would: with RWF_DSYNC in the same
// system call, or, where that flag is refused, by a write and an fdatasync.
// Returns 0, or QUEUE_ESYSTEM with the error traced (what reached the file
// is then unknown).
int writeDurable(QueueHandle *h, int fd, struct iovec *iov, int count, std::uint64_t off) {
  QueueJournal &j = h->journal;
  while (count > 0) {
    ssize_t r = qtaqfi_Pwritev2(fd, iov, count, static_cast<off_t>(off), j.no_dsync ? 0 : RWF_DSYNC);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && !j.no_dsync && (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)) {
      j.no_dsync = 1;
      continue;
    }
    if (r < 0) return qtaq_SysError(&h->env, "writeDurable", errno ? errno : EIO);
    if (r == 0) return qtaq_SysError(&h->env, "writeDurable", EIO);
    off += static_cast<std::uint64_t>(r);
    qtaqfi_Advance(&iov, &count, static_cast<std::size_t>(r));
  }
  return j.no_dsync ? syncData(h, fd) : 0;
}

std::uint32_t frameSize(std::uint32_t records, std::uint32_t bsize) {
  return kFrameHeaderSize + records * (8u + bsize);
}

// Checks the frame header at p (32 bytes) against the expected epoch and
// index; gives the record count.
bool frameHeaderOk(const unsigned char *p, std::uint32_t epoch, std::uint32_t index,
                   std::uint32_t *records) {
  if (get32(p) != kFrameMagic || get32(p + 4) != epoch || get32(p + 8) != index) return false;
  std::uint32_t n = get32(p + 12);
  if (n < 1 || n > kMaxRecords) return false;
  *records = n;
  return true;
}

// Verifies a whole frame: checksum, first record the header block, block
// numbers in range.
bool frameBodyOk(std::vector<unsigned char> &f, std::uint32_t records, std::uint32_t bsize) {
  std::uint64_t stored = get64(&f[24]);
  put64(&f[24], 0);
  std::uint64_t sum = checksum(f.data(), f.size());
  put64(&f[24], stored);
  if (sum != stored) return false;
  for (std::uint32_t i = 0; i < records; i++) {
    std::uint32_t n = get32(&f[kFrameHeaderSize + i * (8u + bsize)]);
    if ((i == 0) != (n == 0) || n >= kMaxBlock) return false;
  }
  return true;
}

// Writes a frame's blocks into the queue file, the header block last.
int applyFrame(QueueHandle *h, const std::vector<unsigned char> &f, std::uint32_t bsize) {
  std::uint32_t records = get32(&f[12]);
  for (std::uint32_t i = records; i-- > 0;) {
    // Records 1.. first, in order; record 0 (the header) at the end.
    std::uint32_t r = (i + 1) % records;
    const unsigned char *rec = &f[kFrameHeaderSize + r * (8u + bsize)];
    int rc = writeAt(h, h->fd, rec + 8, bsize, static_cast<std::uint64_t>(get32(rec)) * bsize);
    if (rc) return rc;
  }
  return 0;
}

const unsigned char *frameHeaderImage(const std::vector<unsigned char> &f) {
  return &f[kFrameHeaderSize + 8];
}

void identify(QueueHandle *h) {
  struct statx st;
  std::memset(&st, 0, sizeof st);
  QueueJournal &j = h->journal;
  if (statx(h->fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) == 0) {
    j.ident[0] = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    j.ident[1] = st.stx_ino;
    j.ident[2] = (st.stx_mask & STATX_BTIME)
                     ? static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1000000000ull +
                           st.stx_btime.tv_nsec
                     : 0;
  } else {
    struct stat sb;
    if (fstat(h->fd, &sb) == 0) {
      j.ident[0] = static_cast<std::uint64_t>(sb.st_dev);
      j.ident[1] = static_cast<std::uint64_t>(sb.st_ino);
      j.ident[2] = 0;
    }
  }
}

std::uint32_t randomEpoch() {
  std::uint32_t v = 0;
  if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) v = static_cast<std::uint32_t>(getpid());
  return v;
}

}  // namespace

int qtaqjop_OpenJournal(QueueHandle *h) {
  QueueJournal &j = h->journal;
  j.path = h->path + "-journal";
  identify(h);
  // Beside the queue file, in the directory opened with it.
  const std::size_t slash = j.path.rfind('/');
  const std::string leaf = slash == std::string::npos ? j.path : j.path.substr(slash + 1);
  for (int attempt = 0; attempt < 4; attempt++) {
    j.fd = openat(h->dir_fd, leaf.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (j.fd >= 0) return 0;
    if (errno != ENOENT) return qtaq_SysError(&h->env, "qtaqjop_OpenJournal", errno);
    j.fd =
        openat(h->dir_fd, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (j.fd >= 0) {
      // The new name must outlive a power failure before anything relies on it.
      fsync(h->dir_fd);
      return 0;
    }
    if (errno != EEXIST) return qtaq_SysError(&h->env, "qtaqjop_OpenJournal", errno);
  }
  return qtaq_SysError(&h->env, "qtaqjop_OpenJournal", EEXIST);
}

void qtaqjcl_CloseJournal(QueueHandle *h) {
  QueueJournal &j = h->journal;
  if (j.fd >= 0) close(j.fd);
  j.fd = -1;
  j.header_ok = 0;
  j.frame = {};
  j.scratch = {};
}

void qtaqjrs_ResetJournal(QueueHandle *h) { h->journal.force_reset = 1; }

int qtaqjsy_SyncJournal(QueueHandle *h, int all) {
  QueueJournal &j = h->journal;
  unsigned char jh[kJournalHeaderSize];
  bool valid = false;
  std::uint32_t bsize = h->bsize;
  if (readAt(j.fd, jh, sizeof jh, 0) == 0 && get32(jh) == kJournalMagic) {
    std::uint32_t jb = get32(jh + 8);
    valid = get32(jh + 4) == kJournalFormat && validBlockSize(jb) && (bsize == 0 || jb == bsize) &&
            get64(jh + 16) == j.ident[0] && get64(jh + 24) == j.ident[1] &&
            get64(jh + 32) == j.ident[2] && checksum(jh, 56) == get64(jh + 56);
    if (valid) bsize = jb;
    // An epoch that continues the old one keeps stale frames out of the new.
    if (!valid) j.epoch = get32(jh + 12);
  }

  if (valid) {
    std::uint32_t epoch = get32(jh + 12);
    if (all || !j.header_ok || epoch != j.epoch) {
      j.epoch = epoch;
      j.end = kJournalHeaderSize;
      j.next_index = 0;
      j.frame.clear();
      j.force_reset = 0;
    }
    j.header_ok = 1;
    for (;;) {
      unsigned char fh[kFrameHeaderSize];
      std::uint32_t records;
      if (readAt(j.fd, fh, sizeof fh, j.end) != 0) break;
      if (!frameHeaderOk(fh, j.epoch, j.next_index, &records)) break;
      j.scratch.resize(frameSize(records, bsize));
      if (readAt(j.fd, j.scratch.data(), j.scratch.size(), j.end) != 0) break;
      if (!frameBodyOk(j.scratch, records, bsize)) break;
      if (all) {
        int rc = applyFrame(h, j.scratch, bsize);
        if (rc) return rc;
      }
      j.frame.swap(j.scratch);
      j.end += j.frame.size();
      j.next_index++;
      // Another writer added to the journal: the queue file is no longer
      // known to be synced up to the end of it.
      j.force_reset = 0;
    }
  } else {
    j.header_ok = 0;
    j.end = kJournalHeaderSize;
    j.next_index = 0;
    j.frame.clear();
  }

  if (h->bsize == 0) return 0;  // opening: the caller reads the header itself
  h->header.resize(h->bsize);
  bool have = readAt(h->fd, h->header.data(), h->bsize, 0) == 0;
  if (!j.frame.empty() &&
      (!have || std::memcmp(h->header.data(), frameHeaderImage(j.frame), h->bsize) != 0)) {
    // The last committed operation did not reach the queue file completely
    // (its writer died, or a write failed): write its blocks again.
    int rc = applyFrame(h, j.frame, h->bsize);
    if (rc) return rc;
    have = readAt(h->fd, h->header.data(), h->bsize, 0) == 0;
  }
  return have ? 0 : 1;
}

int qtaqjcm_Commit(QueueHandle *h) {
  QueueJournal &j = h->journal;
  const std::uint32_t bsize = h->bsize;
  std::uint32_t records = 1;
  for (const QueueCacheSlot &s : h->slots)
    if (s.modified && s.block != 0) records++;
  if (records > kMaxRecords) return EFBIG;
  std::uint32_t size = frameSize(records, bsize);
  std::uint32_t limit = h->env.checkpoint_bytes ? h->env.checkpoint_bytes : kJournalDefaultLimit;

  bool full = j.header_ok && j.end > kJournalHeaderSize && j.end + size > limit;
  // A new epoch's header goes out with its first frame, right before it.
  unsigned char jh[kJournalHeaderSize];
  bool new_epoch = false;
  if (!j.header_ok || j.force_reset || full) {
    if (full && !j.force_reset) {
      // Checkpoint: the frames of this epoch are in the queue file; make
      // them lasting before the journal forgets them.
      int rc = syncData(h, h->fd);
      if (rc) return rc;
    }
    std::uint32_t epoch = j.header_ok || j.epoch ? j.epoch + 1 : randomEpoch();
    std::memset(jh, 0, sizeof jh);
    put32(jh, kJournalMagic);
    put32(jh + 4, kJournalFormat);
    put32(jh + 8, bsize);
    put32(jh + 12, epoch);
    put64(jh + 16, j.ident[0]);
    put64(jh + 24, j.ident[1]);
    put64(jh + 32, j.ident[2]);
    put64(jh + 56, checksum(jh, 56));
    new_epoch = true;
    j.epoch = epoch;
    j.header_ok = 1;
    j.force_reset = 0;
    j.end = kJournalHeaderSize;
    j.next_index = 0;
    j.frame.clear();
  }

  std::vector<unsigned char> &f = j.scratch;
  f.assign(size, 0);
  put32(&f[0], kFrameMagic);
  put32(&f[4], j.epoch);
  put32(&f[8], j.next_index);
  put32(&f[12], records);
  unsigned char *rec = &f[kFrameHeaderSize];
  put32(rec, 0);
  std::memcpy(rec + 8, h->header.data(), bsize);
  rec += 8 + bsize;
  for (const QueueCacheSlot &s : h->slots) {
    if (!s.modified || s.block == 0) continue;
    put32(rec, s.block);
    std::memcpy(rec + 8, s.buf.data(), bsize);
    rec += 8 + bsize;
  }
  put64(&f[24], checksum(f.data(), f.size()));

  struct iovec pieces[2];
  int count = 0;
  if (new_epoch) pieces[count++] = {jh, sizeof jh};
  pieces[count++] = {f.data(), f.size()};
  int rc = writeDurable(h, j.fd, pieces, count, new_epoch ? 0 : j.end);
  if (rc) {
    // Whatever part of the frame reached the file must not count later; a
    // header that may not have is written again by the next commit.
    unsigned char zero[4] = {0, 0, 0, 0};
    writeAt(h, j.fd, zero, sizeof zero, j.end);
    if (new_epoch) j.header_ok = 0;
    return rc;
  }
  j.frame.swap(j.scratch);
  j.end += size;
  j.next_index++;
  return 0;
}

int qtaqjcp_AfterApply(QueueHandle *h) {
  if (!h->env.sync_each) return 0;
  int rc = syncData(h, h->fd);
  if (rc == 0) h->journal.force_reset = 1;
  return rc;
}
