// The block store of a queue file: header read and write, the whole-file
// lock, block allocation in the header bitmap and the bitmap-block chain, the
// block cache, and the journaled flush with its discard.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "queue_cipher.h"
#include "queue_format.h"
#include "queue_handle.h"
#include "queue_faults.h"

using namespace qfmt;

namespace {
// The most blocks a flush writes in one vectored write.
constexpr std::size_t kRunMax = 16;
}  // namespace

void qtaq_Trace(const QueueEnv *env, int level, const char *func, const char *fmt, ...) {
  if (!env || !env->trace) return;
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  env->trace(env->arg, level, func, text);
}

void qtaq_Error(const QueueEnv *env, int code, const char *text) {
  if (env && env->error) env->error(env->arg, code, text);
}

int qtaq_SysError(const QueueEnv *env, const char *func, int err) {
  qtaq_Trace(env, 2, func, "system error %d (%s)\n", err, std::strerror(err));
  return QUEUE_ESYSTEM;
}

std::uint32_t qtaq_Hdr32(const QueueHandle *h, std::uint32_t off) { return get32(&h->header[off]); }

void qtaq_SetHdr32(QueueHandle *h, std::uint32_t off, std::uint32_t v) { put32(&h->header[off], v); }

std::uint32_t qtaq_NextStamp(QueueHandle *h) {
  std::uint32_t v = qtaq_Hdr32(h, H_COUNTER);
  qtaq_SetHdr32(h, H_COUNTER, v + 1);
  return v;
}

int sqtallk_Lock(QueueHandle *h) {
  int rc = os_OfdLockAcquire(h->fd, h->env.lock_policy);
  if (rc != 0) return QUEUE_EOPENLOCK;
  h->locked = 1;
  return 0;
}

int sqtalun_Unlock(QueueHandle *h) {
  // An operation may release a lock it no longer holds; failures do not count.
  os_OfdUnlock(h->fd);
  h->locked = 0;
  return 0;
}

int qtaqrhdr_ReadHdr(QueueHandle *h) {
  if (sqtallk_Lock(h) != 0) return QUEUE_ELOCK;
  int rc = qtaqjsy_SyncJournal(h, 0);
  if (rc) {
    qtaq_Trace(&h->env, 2, "qtaqrhdr_ReadHdr", "cannot bring %s up to date, err %d\n",
               h->path.c_str(), rc);
    sqtalun_Unlock(h);
    return rc;
  }
  const unsigned char *p = h->header.data();
  // Every entry has a block of its own besides the header.
  if (p[H_MAGIC] != kMagic || get16(p + H_VERSION) != kVersion ||
      get16(p + H_BLOCKSIZE) != h->bsize || get32(p + H_BLOCKS) == 0 ||
      get32(p + H_COUNT) >= get32(p + H_BLOCKS)) {
    sqtalun_Unlock(h);
    return QUEUE_EDAMAGED;
  }
  h->head.block = get32(p + H_HEAD);
  h->tail.block = get32(p + H_TAIL);
  // Another process may have rewritten any block since: keep only what this
  // operation itself has changed (nothing, between operations). Every change
  // advances the header's counter, so an unchanged header means that the
  // clean blocks still hold what the file holds.
  if (h->cache_header != h->header) {
    for (QueueCacheSlot &s : h->slots)
      if (!s.modified) s.block = 0;
    h->cache_header = h->header;
  }
  return 0;
}

int qtaqwhdr_WriteHdr(QueueHandle *h) {
  unsigned char *p = h->header.data();
  put32(p + H_HEAD, h->head.block);
  put32(p + H_TAIL, h->tail.block);
  if (!h->plain && h->env.cipher) {
    unsigned char check[8];
    std::memcpy(check, p + H_TAIL, 8);
    qtadenc_Encrypt(h->env.cipher, check, 8);
    std::memcpy(p + H_CHECK, check, 8);
    std::memcpy(p + H_CHECK + 8, p + H_TAIL + 8, 4);
  }
  return 0;
}

void qtaq_BuildHeader(QueueHandle *h, std::uint32_t max_data, std::uint32_t max_entries) {
  h->header.assign(h->bsize, 0);
  unsigned char *p = h->header.data();
  p[H_MAGIC] = kMagic;
  put16(p + H_VERSION, kVersion);
  put32(p + H_MAXDATA, max_data);
  put32(p + H_MAXENTRIES, max_entries);
  put32(p + H_PLAIN, h->plain ? 1 : 0);
  put16(p + H_BLOCKSIZE, h->bsize);
  put32(p + H_BLOCKS, 1);
  put16(p + H_BITMAPBYTES, h->bsize - 78);
  h->head = h->tail = QueueNullLink;
  qtaqwhdr_WriteHdr(h);
}

std::uint32_t qtaqalb_AllocBlock(QueueHandle *h, int *code) {
  unsigned char *map = &h->header[H_BITMAP];
  std::uint32_t cover = headerCover(h->bsize);
  std::uint32_t n = firstClearBit(map, 1, cover);
  if (n < cover) {
    setBit(map, n);
    return n;
  }
  return qtaqext_ExtendBitmap(h, code);
}

std::uint32_t qtaqext_ExtendBitmap(QueueHandle *h, int *code) {
  const std::uint32_t cover = bitmapCover(h->bsize);
  std::uint32_t base = headerCover(h->bsize);
  std::uint32_t prev = 0;
  std::uint32_t next = qtaq_Hdr32(h, H_FIRSTBITMAP);
  int dummy;
  int &why = code ? *code : dummy;
  why = QUEUE_EDAMAGED;
  while (next != 0) {
    // Each bitmap block lies at the first block of the range it covers, and
    // its own bit is set: a clear one would hand the bitmap block out.
    if (next != base || next >= qtaq_Hdr32(h, H_BLOCKS)) return 0;
    unsigned char *b;
    if (qtaqfblk_FindBlk(h, next, &b) != 0) return why = QUEUE_EBADFILE, 0;
    if (b[BM_TYPE] != kTypeBitmap || !testBit(b + BM_BITMAP, 0)) return 0;
    std::uint32_t bit = firstClearBit(b + BM_BITMAP, 1, cover);
    if (bit < cover) {
      setBit(b + BM_BITMAP, bit);
      qtaqmblk_MarkBlk(h, next);
      qtaq_SetHdr32(h, H_FLAGS, qtaq_Hdr32(h, H_FLAGS) | kFlagBitmapBlocks);
      return base + bit;
    }
    prev = next;
    next = get32(b + BM_NEXT);
    if (base > 0xFFFFFFFFu - cover) return 0;
    base += cover;
  }
  why = QUEUE_EBADFILE;
  if (base >= (1u << 28)) return 0;  // beyond what a queue file may hold

  unsigned char *b;
  if (qtaqfblk_FindBlk(h, base, &b, 1) != 0) return 0;
  std::memset(b, 0, h->bsize);
  b[BM_TYPE] = kTypeBitmap;
  put16(b + BM_BYTES, h->bsize - 11);
  setBit(b + BM_BITMAP, 0);
  setBit(b + BM_BITMAP, 1);
  qtaqmblk_MarkBlk(h, base);
  if (prev == 0) {
    qtaq_SetHdr32(h, H_FIRSTBITMAP, base);
  } else {
    unsigned char *pb;
    if (qtaqfblk_FindBlk(h, prev, &pb) != 0) return 0;
    put32(pb + BM_NEXT, base);
    qtaqmblk_MarkBlk(h, prev);
  }
  qtaq_SetHdr32(h, H_FLAGS, qtaq_Hdr32(h, H_FLAGS) | kFlagBitmapBlocks);
  return base + 1;
}

int qtaqfrb_FreeBlock(QueueHandle *h, std::uint32_t n, int test) {
  if (n == 0) return 5;
  std::uint32_t cover = headerCover(h->bsize);
  if (n < cover) {
    unsigned char *map = &h->header[H_BITMAP];
    if (test) return testBit(map, n) ? 0 : 5;
    clearBit(map, n);
    return 0;
  }
  n -= cover;
  const std::uint32_t bcover = bitmapCover(h->bsize);
  std::uint32_t next = qtaq_Hdr32(h, H_FIRSTBITMAP);
  std::uint32_t steps = 0;
  while (next != 0) {
    if (next >= qtaq_Hdr32(h, H_BLOCKS) || ++steps > (1u << 28) / bcover + 1) return 3;
    unsigned char *b;
    if (qtaqfblk_FindBlk(h, next, &b) != 0 || b[BM_TYPE] != kTypeBitmap) return 3;
    if (n < bcover) {
      if (test) return testBit(b + BM_BITMAP, n) ? 0 : 5;
      clearBit(b + BM_BITMAP, n);
      qtaqmblk_MarkBlk(h, next);
      return 0;
    }
    n -= bcover;
    next = get32(b + BM_NEXT);
  }
  return 5;
}

int qtaqfblk_FindBlk(QueueHandle *h, std::uint32_t n, unsigned char **out, int fresh) {
  if (n == 0) return QUEUE_ENOMEM;
  int found = -1;
  int nslots = static_cast<int>(h->slots.size());
  for (int i = 0; i < nslots && found < 0; i++)
    if (h->slots[i].block == n) found = i;
  if (found >= 0) {
    *out = h->slots[found].buf.data();
    return 0;
  }
  int use = -1;
  for (int i = 0; i < nslots && use < 0; i++)
    if (h->slots[i].block == 0) use = i;
  for (int i = 0; i < nslots && use < 0; i++) {
    // The clean slot used longest ago (unsigned stamps, lower slot on ties).
    if (h->slots[i].modified) continue;
    int best = i;
    for (int k = i + 1; k < nslots; k++)
      if (!h->slots[k].modified && h->slots[k].stamp < h->slots[best].stamp) best = k;
    use = best;
  }
  if (use < 0) {
    // Every slot holds a change of this operation. Writing one out now would
    // put an uncommitted block into the file, so the cache grows instead
    // until the flush.
    h->slots.emplace_back();
    h->slots.back().buf.assign(h->bsize, 0);
    use = nslots;
  }
  if (qtaqgblk_GetBlk(h, n, use, fresh) != 0) return QUEUE_ENOMEM;
  *out = h->slots[use].buf.data();
  return 0;
}

int qtaqgblk_GetBlk(QueueHandle *h, std::uint32_t n, int slot, int fresh) {
  QueueCacheSlot &s = h->slots[slot];
  if (n < qtaq_Hdr32(h, H_BLOCKS) && !fresh) {
    std::size_t done = 0;
    while (done < h->bsize) {
      ssize_t r = pread(h->fd, s.buf.data() + done, h->bsize - done,
                        static_cast<off_t>(n) * h->bsize + static_cast<off_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        s.block = 0;
        s.modified = 0;
        return QUEUE_ENOMEM;
      }
      done += static_cast<std::size_t>(r);
    }
  } else {
    // A block the file has never held, or one the caller fills anew.
    std::memset(s.buf.data(), 0, h->bsize);
  }
  s.block = n;
  s.modified = 0;
  s.stamp = qtaq_NextStamp(h);
  return 0;
}

int qtaqpblk_PutBlk(QueueHandle *h, std::uint32_t n, const unsigned char *buf) {
  std::size_t done = 0;
  while (done < h->bsize) {
    ssize_t r = qtaqfi_Pwrite(h->fd, buf + done, h->bsize - done,
                       static_cast<off_t>(n) * h->bsize + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0)
      return errno == EINVAL || errno == EOVERFLOW ? QUEUE_EBADFILE
                                                   : qtaq_SysError(&h->env, "qtaqpblk_PutBlk", errno);
    if (r == 0) return qtaq_SysError(&h->env, "qtaqpblk_PutBlk", EIO);
    done += static_cast<std::size_t>(r);
  }
  if (n >= qtaq_Hdr32(h, H_BLOCKS)) qtaq_SetHdr32(h, H_BLOCKS, n + 1);
  return 0;
}

namespace {

// Writes the buffers of count slots holding neighbouring blocks, from the
// first slot's block on, in one vectored write where the kernel takes it
// whole. Returns 0, QUEUE_EBADFILE for an offset the file cannot have, or
// the system error code.
int putRun(QueueHandle *h, QueueCacheSlot *const *run, int count) {
  struct iovec pieces[kRunMax];
  for (int i = 0; i < count; i++) pieces[i] = {run[i]->buf.data(), h->bsize};
  struct iovec *iov = pieces;
  off_t off = static_cast<off_t>(run[0]->block) * h->bsize;
  while (count > 0) {
    ssize_t r = qtaqfi_Pwritev2(h->fd, iov, count, off, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0)
      return errno == EINVAL || errno == EOVERFLOW ? QUEUE_EBADFILE
                                                   : qtaq_SysError(&h->env, "putRun", errno);
    if (r == 0) return qtaq_SysError(&h->env, "putRun", EIO);
    off += r;
    qtaqfi_Advance(&iov, &count, static_cast<std::size_t>(r));
  }
  return 0;
}

}  // namespace

void qtaqmblk_MarkBlk(QueueHandle *h, std::uint32_t n) {
  for (QueueCacheSlot &s : h->slots) {
    if (s.block == n) {
      s.modified = 1;
      s.stamp = qtaq_NextStamp(h);
      return;
    }
  }
}

namespace {

void dropExtraSlots(QueueHandle *h) {
  if (h->slots.size() > static_cast<std::size_t>(kQueueCacheSlots)) h->slots.resize(kQueueCacheSlots);
}

}  // namespace

void qtaqseh_SettleHeader(QueueHandle *h) {
  std::uint32_t blocks = qtaq_Hdr32(h, H_BLOCKS);
  for (const QueueCacheSlot &s : h->slots)
    if (s.modified && s.block >= blocks) blocks = s.block + 1;
  qtaq_SetHdr32(h, H_BLOCKS, blocks);
  qtaqwhdr_WriteHdr(h);
}

int qtaqflu_Flush(QueueHandle *h) {
  qtaqseh_SettleHeader(h);
  // New side files must be found under their names before an entry names them.
  if (!h->new_side_files.empty()) fsync(h->dir_fd);

  int rc = qtaqjcm_Commit(h);
  if (rc) {
    qtaq_Trace(&h->env, 2, "qtaqflu_Flush", "cannot commit to the journal of %s, err %d\n",
               h->path.c_str(), rc);
    qtaqdis_Discard(h);
    return QUEUE_EFLUSH;
  }
  // Committed: from here the operation stands, whatever the writes below do.
  // The blocks go out in block order, neighbours in one write, the header
  // last.
  std::vector<QueueCacheSlot *> dirty;
  dirty.reserve(h->slots.size());
  for (QueueCacheSlot &s : h->slots)
    if (s.modified && s.block != 0) dirty.push_back(&s);
  std::sort(dirty.begin(), dirty.end(),
            [](const QueueCacheSlot *a, const QueueCacheSlot *b) { return a->block < b->block; });
  for (std::size_t i = 0; i < dirty.size();) {
    std::size_t k = i + 1;
    while (k < dirty.size() && k - i < kRunMax && dirty[k]->block == dirty[k - 1]->block + 1) k++;
    if (rc == 0) rc = putRun(h, dirty.data() + i, static_cast<int>(k - i));
    for (; i < k; i++) {
      if (rc == 0 && h->env.write_hook) h->env.write_hook(h->env.arg, dirty[i]->block);
      dirty[i]->modified = 0;
    }
  }
  if (rc == 0) rc = qtaqpblk_PutBlk(h, 0, h->header.data());
  if (rc == 0 && h->env.write_hook) h->env.write_hook(h->env.arg, 0);
  if (rc == 0) rc = qtaqjcp_AfterApply(h);
  // The clean blocks now match the file, unless a write failed.
  if (rc == 0) h->cache_header = h->header;
  else h->cache_header.clear();
  if (rc)
    qtaq_Trace(&h->env, 2, "qtaqflu_Flush",
               "write to %s failed, err %d; the journal completes it\n", h->path.c_str(), rc);
  dropExtraSlots(h);
  for (const std::string &old : h->old_side_files) unlinkat(h->dir_fd, old.c_str(), 0);
  h->old_side_files.clear();
  h->new_side_files.clear();
  return 0;
}

int qtaqdis_Discard(QueueHandle *h) {
  for (QueueCacheSlot &s : h->slots) {
    if (s.modified) {
      s.modified = 0;
      s.block = 0;
    }
  }
  dropExtraSlots(h);
  for (const std::string &made : h->new_side_files) unlinkat(h->dir_fd, made.c_str(), 0);
  h->new_side_files.clear();
  h->old_side_files.clear();
  std::size_t done = 0;
  while (done < h->bsize) {
    ssize_t r = pread(h->fd, h->header.data() + done, h->bsize - done, static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return QUEUE_ENOMEM;
    done += static_cast<std::size_t>(r);
  }
  h->head.block = qtaq_Hdr32(h, H_HEAD);
  h->tail.block = qtaq_Hdr32(h, H_TAIL);
  return 0;
}

void qtaq_CloseFiles(QueueHandle *h) {
  qtaqjcl_CloseJournal(h);
  // Claims not dropped stay, judged by their process ids from now on.
  for (const auto &[leaf, fd] : h->claims) close(fd);
  h->claims.clear();
  if (h->dir_fd >= 0) close(h->dir_fd);
  h->dir_fd = -1;
  h->slots.clear();
  h->header.clear();
}
