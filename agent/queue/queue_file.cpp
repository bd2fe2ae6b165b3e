// File queues: creation, opening and closing of queue files, and the entry
// operations over the block store. Every operation takes the whole-file lock
// in its header read and holds it to its end; changing operations end with a
// journaled flush, and any failure before it discards their changes.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "queue_cipher.h"
#include "queue_file_ops.h"
#include "queue_format.h"
#include "queue_handle.h"
#include "queue_faults.h"

using namespace qfmt;

namespace {

// Loses the open batch after a change of it failed: everything it changed
// is discarded and the lock released; its later operations are refused.
void loseBatch(QueueHandle *h) {
  qtaqdis_Discard(h);
  sqtalun_Unlock(h);
  h->batch = 2;
  h->batch_changes = 0;
}

// Releases the lock at the end of an operation and discards what it changed
// unless it was flushed (or changes nothing). Inside a batch the lock stays
// and a flush only counts the change; a change that fails loses the batch.
struct FileOp {
  QueueHandle *h;
  bool settled;
  FileOp(QueueHandle *handle, bool reading) : h(handle), settled(reading) {}
  ~FileOp() {
    if (h->batch) {
      if (!settled) loseBatch(h);
      return;
    }
    if (!settled) qtaqdis_Discard(h);
    sqtalun_Unlock(h);
  }
  int flush() {
    settled = true;
    if (h->batch) {
      qtaqseh_SettleHeader(h);
      h->batch_changes++;
      return 0;
    }
    int rc = qtaqflu_Flush(h);
    // Each operation checks what it links before it commits: the list it
    // leaves is as sound as the one it found.
    if (rc == 0) h->valid_header = h->header;
    return rc;
  }
};

void initSlots(QueueHandle *h) {
  h->slots.assign(kQueueCacheSlots, QueueCacheSlot{});
  for (QueueCacheSlot &s : h->slots) s.buf.assign(h->bsize, 0);
}

void freeHandle(QueueHandle *h) {
  if (h->fd >= 0) close(h->fd);
  h->fd = -1;
  qtaq_CloseFiles(h);
  delete h;
}

// Whether fd is the file named leaf in the directory dfd.
bool inPlace(int dfd, const std::string &leaf, int fd) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && fstatat(dfd, leaf.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Six characters for a temporary's name.
std::string randomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char r[6] = {};
  if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
    for (unsigned char &c : r) c = static_cast<unsigned char>(std::rand());
  std::string out;
  for (unsigned char c : r) out += kChars[c % (sizeof kChars - 1)];
  return out;
}

// Makes a queue file named leaf in the directory dfd, complete and locked
// before it has its name: a new temporary beside it ("<leaf>.tmp" and six
// characters) is locked and gets the header block, synced, and is then
// renamed to leaf unless a file has that name. So no opening of any queue
// ever finds the file under its name without a header or a lock. Returns the
// descriptor of the file now named leaf, its lock held (*made 1); -1 with
// *made 0 when a file has that name, or when the temporary was swept away
// meanwhile (the caller looks again); -1 with *made -1 and errno set when it
// failed.
int placeQueueFile(int dfd, const std::string &leaf, const std::vector<unsigned char> &header,
                   const OsOfdLockPolicy *policy, int *made) {
  *made = -1;
  std::string tmp;
  int fd = -1;
  for (int i = 0; i < 16 && fd < 0; i++) {
    tmp = leaf + ".tmp" + randomSuffix();
    fd = openat(dfd, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  int err = 0;
  if (int rc = os_OfdLockAcquire(fd, policy)) err = rc == OS_OFD_LOCK_TIMEOUT ? EAGAIN : rc;
  if (!err &&
      qtaqfi_Pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
    err = errno ? errno : EIO;
  if (!err && fdatasync(fd) != 0) err = errno;
  if (!err) {
    if (renameat2(dfd, tmp.c_str(), dfd, leaf.c_str(), RENAME_NOREPLACE) == 0) {
      fsync(dfd);
      *made = 1;
      return fd;
    }
    err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // No exclusive rename here: a link fails the same way on a taken name.
      if (linkat(dfd, tmp.c_str(), dfd, leaf.c_str(), 0) == 0) {
        unlinkat(dfd, tmp.c_str(), 0);
        fsync(dfd);
        *made = 1;
        return fd;
      }
      err = errno;
    }
  }
  unlinkat(dfd, tmp.c_str(), 0);
  close(fd);
  if (err == EEXIST || err == ENOENT) *made = 0;
  errno = err;
  return -1;
}

// The file-name description of a path given alone.
QueueFileName nameOfPath(const std::string &path) {
  QueueFileName n;
  std::size_t slash = path.rfind('/');
  n.directory = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  n.name = dot == std::string::npos ? base : base.substr(0, dot);
  n.extension = dot == std::string::npos ? "" : base.substr(dot + 1);
  return n;
}

int fail(const QueueEnv *env, const char *func, QueueStatus *code, int rc) {
  qtaq_Trace(env, 2, func, "aborting, err %d\n", rc);
  if (code) *code = rc;
  return rc;
}

// The block an entry-addressing link names: the head for the head marker (and
// for the null link when null_is_head), the tail for the tail marker.
std::uint32_t resolve(const QueueHandle *h, const QueueLink &l, bool null_is_head) {
  if (l.block == QueueHeadMarker.block || (null_is_head && l.block == 0)) return h->head.block;
  if (l.block == QueueTailMarker.block) return h->tail.block;
  return l.block;
}

bool isMarker(const QueueLink &l) {
  return l.block == QueueHeadMarker.block || l.block == QueueTailMarker.block;
}

// Loads the entry a stored link names. 16 when the link leads outside the
// file or to a block that is not that entry, 1 when it cannot be read.
int follow(QueueHandle *h, std::uint32_t n, unsigned char **e) {
  if (n == 0 || n >= qtaq_Hdr32(h, H_BLOCKS)) return QUEUE_EDAMAGED;
  if (qtaqfblk_FindBlk(h, n, e) != 0) return QUEUE_ENOMEM;
  if ((*e)[E_TYPE] != kTypeEntry || get32(*e + E_SELF) != n) return QUEUE_EDAMAGED;
  return 0;
}

// Loads the entry a stored link names and checks that it is the entry the
// link means. A link's sequence word 0 means "unknown", never a sequence id:
// a writer that takes a link from the header's block number alone leaves it
// so (the previous link of an entry it adds at the tail, the next link of one
// it adds at the head). Any other word must be the entry's. 16 otherwise.
int followLink(QueueHandle *h, const QueueLink &l, unsigned char **e) {
  int rc = follow(h, l.block, e);
  if (rc == 0 && l.seq != 0 && get32(*e + E_SELF + 4) != l.seq) rc = QUEUE_EDAMAGED;
  return rc;
}

// Whether an entry block's lengths fit the block and its kind is known.
bool lengthsFit(const QueueHandle *h, const unsigned char *e) {
  std::uint32_t len = get32(e + E_LEN);
  if (e[E_KIND] == QUEUE_KIND_INLINE) {
    std::uint32_t n = get32(e + E_STORED);
    return n <= h->bsize - E_DATA && len <= n && n % 8 == 0;
  }
  if (e[E_KIND] == QUEUE_KIND_SIDEFILE) return len <= kMaxPath && len <= h->bsize - E_DATA;
  return false;
}

// Walks the list along next links from block first (the head when from_head),
// giving each entry block to visit until visit returns false. Trusts no link
// it has not checked: each next link's sequence id must be its target's, the
// target's previous link must lead back, the block must be marked in use and
// its lengths fit; the walk may not meet more entries than the count, must
// end at the tail and, from the head to the end, meet exactly the count.
// Returns 0, 16 when the list contradicts itself, 1 when a block cannot be
// read, 3 when a bitmap block cannot be read.
template <typename Visit>
int walkList(QueueHandle *h, std::uint32_t first, bool from_head, Visit visit) {
  const std::uint32_t count = qtaq_Hdr32(h, H_COUNT);
  QueueLink cur = {first, 0, 0}, prev = QueueNullLink;
  std::uint32_t steps = 0;
  while (cur.block != 0) {
    if (steps >= count) return QUEUE_EDAMAGED;  // more links than entries
    unsigned char *e;
    int rc = steps == 0 ? follow(h, cur.block, &e) : followLink(h, cur, &e);
    if (rc) return rc;
    QueueLink back = getLink(e + E_PREV);
    // A previous link's sequence word 0 is unknown (see followLink).
    if ((steps > 0 || from_head) &&
        (back.block != prev.block || (back.seq != 0 && back.seq != prev.seq)))
      return QUEUE_EDAMAGED;
    if (!lengthsFit(h, e)) return QUEUE_EDAMAGED;
    QueueLink next = getLink(e + E_NEXT);
    QueueLink self = {cur.block, get32(e + E_SELF + 4), 0};
    // Testing the bit may load a bitmap block over e: e is used before it.
    bool more = visit(e);
    int t = qtaqfrb_FreeBlock(h, cur.block, 1);
    if (t == 3) return QUEUE_EBADFILE;
    if (t != 0) return QUEUE_EDAMAGED;
    steps++;
    if (!more) return 0;
    prev = self;
    cur = next;
  }
  if (prev.block != h->tail.block) return QUEUE_EDAMAGED;  // the end is not the tail
  if (from_head && steps != count) return QUEUE_EDAMAGED;
  return 0;
}

// Takes the lock and reads the header, then, unless this handle has seen the
// file as it is now (no other process has changed it since this handle's
// last check or change), checks the whole list. 16 when it contradicts
// itself; on failure the lock is released.
int readChecked(QueueHandle *h) {
  // An open batch holds the lock and its header is the one it changes.
  if (h->batch) return h->batch == 1 ? 0 : QUEUE_EBATCH;
  int rc = qtaqrhdr_ReadHdr(h);
  if (rc || h->header == h->valid_header) return rc;
  // The header as the file holds it: loading blocks during the walk advances
  // the copy in memory (the cache's stamps count on from its counter), and
  // comparing with that copy would walk the list again in every operation.
  std::vector<unsigned char> seen = h->header;
  rc = walkList(h, h->head.block, true, [](const unsigned char *) { return true; });
  if (rc) {
    qtaq_Trace(&h->env, 2, "qtaqrhdr_ReadHdr", "the entries of %s contradict each other, err %d\n",
               h->path.c_str(), rc);
    sqtalun_Unlock(h);
    return rc == QUEUE_ENOMEM ? QUEUE_EBADFILE : rc;
  }
  h->valid_header = std::move(seen);
  return 0;
}

// Loads the entry a caller's link names: 13 when no entry is there (a block
// out of range or not in use, a bitmap block, another sequence id).
int entryAt(QueueHandle *h, std::uint32_t n, std::uint32_t seq, unsigned char **e) {
  if (n == 0 || n >= qtaq_Hdr32(h, H_BLOCKS)) return QUEUE_EEMPTY;
  int t = qtaqfrb_FreeBlock(h, n, 1);
  if (t == 3) return QUEUE_EBADFILE;
  if (t != 0) return QUEUE_EEMPTY;
  if (qtaqfblk_FindBlk(h, n, e) != 0) return QUEUE_ENOMEM;
  if ((*e)[E_TYPE] == kTypeBitmap) return QUEUE_EEMPTY;
  if ((*e)[E_TYPE] != kTypeEntry || get32(*e + E_SELF) != n) return QUEUE_EDAMAGED;
  if (seq != 0 && get32(*e + E_SELF + 4) != seq) return QUEUE_EEMPTY;
  return 0;
}

// Stores data into entry block e of block n: inline (enciphered unless the
// queue is plain) when it fits, else in a new side file.
int storeData(QueueHandle *h, unsigned char *e, std::uint32_t n, const QueueData *d) {
  std::uint32_t len = d->length;
  std::uint32_t stored = round8(len);
  if (stored <= h->bsize - E_CLEARED) {
    std::memset(e + E_DATA, 0, h->bsize - E_DATA);
    if (len) std::memcpy(e + E_DATA, d->data, len);
    if (!h->plain) qtadenc_Encrypt(h->env.cipher, e + E_DATA, stored);
    e[E_KIND] = QUEUE_KIND_INLINE;
    put32(e + E_LEN, len);
    put32(e + E_SIDELEN, 0);
    put32(e + E_STORED, stored);
    return 0;
  }
  return qtaqsfw_WriteSideFile(h, e, n, d->data, len);
}

// Links the new entry e (self link self) at the tail (at_tail) or the head:
// the old end entry points to it, it points back to the old end, and it
// becomes the end (and the other end too on an empty queue).
int linkAtEnd(QueueHandle *h, unsigned char *e, const QueueLink &self, bool at_tail) {
  QueueLink &end = at_tail ? h->tail : h->head;
  if (end.block != 0) {
    unsigned char *o;
    int rc = follow(h, end.block, &o);
    if (rc) return rc;
    // The end entry has nothing beyond it: a link there means the header's
    // end link points into the list, and linking would cut entries off.
    if (!isNull(getLink(o + (at_tail ? E_NEXT : E_PREV)))) return QUEUE_EDAMAGED;
    qtaqmblk_MarkBlk(h, end.block);
    putLink(o + (at_tail ? E_NEXT : E_PREV), self);
    putLink(e + (at_tail ? E_PREV : E_NEXT), getLink(o + E_SELF));
  } else {
    (at_tail ? h->head : h->tail) = self;
  }
  end = self;
  return 0;
}

// Makes the neighbour nb of a removed end entry the new tail (at_tail) or
// head: its link toward the removed entry becomes null, and the handle and
// the header take its whole self link. 5 when there is no such neighbour, 16
// when the links between the two disagree.
int unlinkEnd(QueueHandle *h, std::uint32_t gone, const QueueLink &nb, bool at_tail) {
  if (nb.block == 0) return QUEUE_ENOLINK;
  unsigned char *o;
  int rc = followLink(h, nb, &o);
  if (rc) return rc;
  // The neighbour must lead back to the entry that goes.
  if (get32(o + (at_tail ? E_NEXT : E_PREV)) != gone) return QUEUE_EDAMAGED;
  qtaqmblk_MarkBlk(h, nb.block);
  putLink(o + (at_tail ? E_NEXT : E_PREV), QueueNullLink);
  QueueLink &end = at_tail ? h->tail : h->head;
  end = getLink(o + E_SELF);
  putLink(&h->header[at_tail ? H_TAIL : H_HEAD], end);
  return 0;
}

}  // namespace

int qtaq_CopyOut(QueueHandle *h, const unsigned char *e, QueueData *out) {
  std::uint8_t kind = e[E_KIND];
  std::uint32_t len = get32(e + E_LEN);
  std::uint32_t n;
  if (kind == QUEUE_KIND_INLINE) {
    n = get32(e + E_STORED);
    if (n > h->bsize - E_DATA || len > n || n % 8 != 0) return QUEUE_EDAMAGED;
  } else if (kind == QUEUE_KIND_SIDEFILE) {
    n = len;
    if (n > kMaxPath || n > h->bsize - E_DATA) return QUEUE_EDAMAGED;
  } else {
    return QUEUE_EDAMAGED;
  }
  unsigned char *buf = static_cast<unsigned char *>(qtaqfi_Malloc(static_cast<std::size_t>(n) + 1));
  if (!buf) return QUEUE_ENOMEM;
  std::memcpy(buf, e + E_DATA, n);
  buf[n] = 0;
  if (kind == QUEUE_KIND_INLINE && !h->plain) qtaddec_Decrypt(h->env.cipher, buf, n);
  out->kind = kind;
  out->length = len;
  out->side_length = kind == QUEUE_KIND_SIDEFILE ? get32(e + E_SIDELEN) : 0;
  out->stored = get32(e + E_STORED);
  out->data = buf;
  return 0;
}

QueueStatus qtaqfnm_BuildPath(const QueueFileName &name, std::string *out) {
  if (name.directory.empty() || name.name.empty()) return QUEUE_EPATH;
  std::string p = name.directory + "/" + name.name;
  if (!name.extension.empty()) p += "." + name.extension;
  if (p.size() > kMaxPath) return QUEUE_EPATH;
  *out = p;
  return 0;
}

QueueHandle *qtaqf_Create(const QueueEnv *env, const QueueCreateRecord *rec, QueueStatus *code) {
  const char *fn = "qtaqcrt_CreateQueue";
  QueueHandle *h = qtaqfia_AllocFails() ? nullptr : new (std::nothrow) QueueHandle;
  if (!h) return fail(env, fn, code, QUEUE_ENOMEM), nullptr;
  h->file_backed = 1;
  h->env = *env;
  h->name = rec->name;
  h->plain = rec->plain || !env->cipher_ready;
  int rc = qtaqfnm_BuildPath(rec->name, &h->path);
  if (rc == 0 && !h->plain && !env->cipher) rc = QUEUE_EBADFILE;
  if (rc) {
    delete h;
    return fail(env, fn, code, rc), nullptr;
  }
  if ((rc = qtaqsfd_OpenDirectory(h)) != 0) {
    if (rc == QUEUE_ENOFILE) rc = qtaq_SysError(env, fn, ENOENT);  // as creating the file says
    qtaq_Error(env, 312, h->path.c_str());
    freeHandle(h);
    return fail(env, fn, code, rc), nullptr;
  }
  h->bsize = blockSizeFor(rec->max_data);
  qtaq_BuildHeader(h, rec->max_data, rec->max_entries);
  // A new file appears under its name complete and locked; an existing one
  // is taken over once it is locked and still the file of that name (the
  // sweep of a queue whose side files its name resembles takes an orphan's
  // lock before it removes it). Either may have changed meanwhile: look
  // again.
  const std::string leaf = qtaqsfl_Leaf(h->path);
  rc = 0;
  for (int tries = 0; rc == 0 && h->fd < 0; tries++) {
    if (tries == 16) {
      rc = QUEUE_EOPENLOCK;
      break;
    }
    int fd = openat(h->dir_fd, leaf.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      h->fd = fd;
      if (sqtallk_Lock(h) != 0) {
        rc = QUEUE_EOPENLOCK;
      } else if (!inPlace(h->dir_fd, leaf, fd)) {
        sqtalun_Unlock(h);
        close(fd);
        h->fd = -1;
      }
    } else if (errno != ENOENT) {
      rc = qtaq_SysError(env, fn, errno);
    } else {
      int made = 0;
      fd = placeQueueFile(h->dir_fd, leaf, h->header, env->lock_policy, &made);
      if (made < 0) rc = qtaq_SysError(env, fn, errno);
      if (made == 1) {
        h->fd = fd;
        h->locked = 1;
        if (env->create_hook) env->create_hook(env->arg, h->path.c_str());
      }
    }
  }
  if (rc) {
    qtaq_Error(env, 312, h->path.c_str());
    freeHandle(h);
    return fail(env, fn, code, rc), nullptr;
  }
  rc = qtaqjop_OpenJournal(h);
  // Learn the journal's epoch (nothing of an older file is applied: the file
  // starts over, and so does the journal).
  if (rc == 0) rc = qtaqjsy_SyncJournal(h, 0);
  if (rc == 0) {
    qtaqjrs_ResetJournal(h);
    qtaq_BuildHeader(h, rec->max_data, rec->max_entries);  // the sync read the old one
    initSlots(h);
    rc = qtaqflu_Flush(h);
  }
  if (rc == 0) {
    if (ftruncate(h->fd, h->bsize) != 0) {
      // A longer file (one taken over) reads the same.
    }
    qtaqswp_SweepOrphans(h);
  }
  sqtalun_Unlock(h);
  if (rc) {
    freeHandle(h);
    return fail(env, fn, code, rc), nullptr;
  }
  if (code) *code = 0;
  return h;
}

QueueHandle *qtaqf_Open(const QueueEnv *env, const std::string &path, const QueueFileName *name,
                        QueueStatus *code) {
  const char *fn = "qtaqopn_OpenQueue";
  if (path.size() > kMaxPath || path.empty()) return fail(env, fn, code, QUEUE_EPATH), nullptr;
  QueueHandle *h = qtaqfia_AllocFails() ? nullptr : new (std::nothrow) QueueHandle;
  if (!h) return fail(env, fn, code, QUEUE_ENOMEM), nullptr;
  h->file_backed = 1;
  h->env = *env;
  h->path = path;
  h->name = name ? *name : nameOfPath(path);
  // The file is opened in the directory opened for the handle: the one its
  // side files then go into.
  int rc = qtaqsfd_OpenDirectory(h);
  if (rc == 0) {
    h->fd = openat(h->dir_fd, qtaqsfl_Leaf(path).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (h->fd < 0) rc = errno == ENOENT ? QUEUE_ENOFILE : qtaq_SysError(env, fn, errno);
  }
  if (rc == 0 && sqtallk_Lock(h) != 0) rc = QUEUE_EOPENLOCK;
  if (rc) {
    qtaq_Error(env, 312, path.c_str());
    freeHandle(h);
    return fail(env, fn, code, rc), nullptr;
  }
  rc = qtaqjop_OpenJournal(h);
  // Opening writes every committed frame again: after a power failure the
  // queue file may lack writes made since its last checkpoint.
  if (rc == 0) rc = qtaqjsy_SyncJournal(h, 1);

  unsigned char first[256];
  if (rc == 0) {
    ssize_t r = pread(h->fd, first, sizeof first, 0);
    if (r != static_cast<ssize_t>(sizeof first) || first[H_MAGIC] != kMagic) {
      rc = QUEUE_EBADFILE;
      qtaq_Error(env, 312, path.c_str());
    } else if (get16(first + H_VERSION) != kVersion) {
      rc = QUEUE_EVERSION;
      qtaq_Error(env, 312, path.c_str());
    }
  }
  if (rc == 0) {
    std::uint32_t b = get16(first + H_BLOCKSIZE);
    std::uint32_t plain = get32(first + H_PLAIN);
    if (!validBlockSize(b) || get16(first + H_BITMAPBYTES) != b - 78 || plain > 1 ||
        get32(first + H_BLOCKS) == 0) {
      rc = QUEUE_EDAMAGED;
    } else {
      h->bsize = b;
      h->plain = plain == 1;
      h->header.assign(b, 0);
      if (pread(h->fd, h->header.data(), b, 0) != static_cast<ssize_t>(b)) {
        rc = QUEUE_EBADFILE;
        qtaq_Error(env, 312, path.c_str());
      }
    }
  }
  if (rc == 0) {
    h->head = getLink(&h->header[H_HEAD]);
    h->tail = getLink(&h->header[H_TAIL]);
    if (!h->plain) {
      // The check copy tells whether this process's key wrote the file.
      unsigned char check[8];
      std::memcpy(check, &h->header[H_CHECK], 8);
      if (!env->cipher || qtaddec_Decrypt(env->cipher, check, 8) != 0 ||
          std::memcmp(check, &h->header[H_TAIL], 8) != 0) {
        rc = QUEUE_EKEY;
        qtaq_Error(env, 351, path.c_str());
      }
    }
  }
  if (rc == 0) {
    initSlots(h);
    qtaqswp_SweepOrphans(h);
  }
  sqtalun_Unlock(h);
  if (rc) {
    freeHandle(h);
    return fail(env, fn, code, rc), nullptr;
  }
  if (code) *code = 0;
  return h;
}

QueueHandle *qtaqf_TestAndCreate(const QueueEnv *env, const QueueCreateRecord *rec,
                                 QueueStatus *code) {
  const char *fn = "qtaqtc_TestAndCreate";
  std::string path;
  int rc = qtaqfnm_BuildPath(rec->name, &path);
  if (rc) {
    if (code) *code = rc;
    return nullptr;
  }
  QueueHandle proto;
  proto.env = *env;
  proto.plain = rec->plain || !env->cipher_ready;
  proto.bsize = blockSizeFor(rec->max_data);
  if (!proto.plain && !env->cipher) {
    if (code) *code = QUEUE_EBADFILE;
    return nullptr;
  }
  qtaq_BuildHeader(&proto, rec->max_data, rec->max_entries);

  // The new file is complete before it gets its name (placeQueueFile), so
  // an opener never meets a half-made one. A queue that is there is opened.
  const std::string leaf = qtaqsfl_Leaf(path);
  int dfd = open(rec->name.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat there;
  int made = dfd < 0 ? -1 : 0;  // 1 created, 0 already there
  if (dfd >= 0 && fstatat(dfd, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    int fd = placeQueueFile(dfd, leaf, proto.header, env->lock_policy, &made);
    if (fd >= 0) close(fd);
  }
  if (dfd >= 0) close(dfd);
  if (made < 0) {
    qtaq_Trace(env, 2, fn, "error %d in opening %s\n", 1001, path.c_str());
    if (code) *code = QUEUE_EBADFILE;
    return nullptr;
  }
  if (made == 1) {
    qtaq_Trace(env, 4, fn, "creating %s\n", path.c_str());
  } else {
    qtaq_Trace(env, 4, fn, "opening %s, since it already exists\n", path.c_str());
  }
  QueueHandle *h = qtaqf_Open(env, path, &rec->name, code);
  if (!h && made == 1 && code) *code = QUEUE_EBADFILE;
  return h;
}

int qtaqf_Close(QueueHandle *h, char *buf, std::size_t size, std::size_t *len) {
  if (buf && size) {
    std::size_t n = h->path.size() < size ? h->path.size() : size;
    std::memcpy(buf, h->path.data(), n);
    if (n < size) buf[n] = 0;
  }
  if (len) *len = h->path.size();
  if (h->fd >= 0) {
    int fd = h->fd;
    h->fd = -1;
    if (close(fd) != 0) return qtaq_SysError(&h->env, "qtaqcls_CloseQueue", errno);
  }
  qtaq_CloseFiles(h);
  delete h;
  return 0;
}

int qtaqf_Enqueue(QueueHandle *h, const QueueData *d, std::uint32_t tag, QueueLink pos,
                  QueueLink *out) {
  int rc = readChecked(h);
  if (rc) return rc;
  FileOp op(h, false);
  std::uint32_t count = qtaq_Hdr32(h, H_COUNT);
  unsigned char *e;

  enum { APPEND, PREPEND, AFTER } mode;
  if (pos.block == QueueTailMarker.block || (pos.block == 0 && count == 0) ||
      (pos.block != 0 && pos.block == h->tail.block)) {
    mode = APPEND;
  } else if (pos.block == QueueHeadMarker.block) {
    mode = PREPEND;
  } else {
    if ((rc = entryAt(h, pos.block, pos.seq, &e)) != 0) return rc;
    mode = AFTER;
  }
  if (mode == APPEND && !isMarker(pos) && pos.block != 0) {
    if ((rc = entryAt(h, pos.block, pos.seq, &e)) != 0) return rc;
  }

  int why = QUEUE_EBADFILE;
  std::uint32_t n = qtaqalb_AllocBlock(h, &why);
  if (n == 0) return why;
  std::uint32_t seq = qtaq_Hdr32(h, H_COUNTER) + 1;
  qtaq_SetHdr32(h, H_COUNTER, seq);
  if (qtaqfblk_FindBlk(h, n, &e, 1) != 0) return QUEUE_ENOMEM;
  std::memset(e, 0, h->bsize);
  qtaqmblk_MarkBlk(h, n);
  if ((rc = storeData(h, e, n, d)) != 0) return rc;
  QueueLink self = {n, seq, 0};
  e[E_TYPE] = kTypeEntry;
  putLink(e + E_SELF, self);
  put32(e + E_TAG, tag);

  unsigned char *o;
  if (mode == APPEND || mode == PREPEND) {
    if ((rc = linkAtEnd(h, e, self, mode == APPEND)) != 0) return rc;
  } else {
    if ((rc = follow(h, pos.block, &o)) != 0) return rc;
    QueueLink after = getLink(o + E_NEXT);
    if (after.block != 0) {
      if ((rc = followLink(h, after, &o)) != 0) return rc;
      if (get32(o + E_PREV) != pos.block) return QUEUE_EDAMAGED;  // the links disagree
      qtaqmblk_MarkBlk(h, after.block);
      putLink(o + E_PREV, self);
      after = getLink(o + E_SELF);  // the whole link, also where its word was unknown
      if ((rc = follow(h, pos.block, &o)) != 0) return rc;
    } else {
      h->tail = self;
    }
    qtaqmblk_MarkBlk(h, pos.block);
    putLink(o + E_NEXT, self);
    putLink(e + E_PREV, getLink(o + E_SELF));
    putLink(e + E_NEXT, after);
  }
  qtaq_SetHdr32(h, H_COUNT, count + 1);
  if ((rc = op.flush()) != 0) return rc;
  if (out) *out = self;
  return 0;
}

int qtaqf_Modify(QueueHandle *h, QueueLink link, const QueueData *d, std::uint32_t tag) {
  int rc = readChecked(h);
  if (rc) return rc;
  FileOp op(h, false);
  if (qtaq_Hdr32(h, H_COUNT) == 0) return QUEUE_EEMPTY;
  std::uint32_t n = resolve(h, link, true);
  unsigned char *e;
  if ((rc = entryAt(h, n, isMarker(link) ? 0 : link.seq, &e)) != 0) return rc;
  qtaqmblk_MarkBlk(h, n);
  std::string old;
  if (e[E_KIND] == QUEUE_KIND_SIDEFILE) {
    std::uint32_t plen = get32(e + E_LEN);
    if (plen <= kMaxPath) old.assign(reinterpret_cast<const char *>(e + E_DATA), plen);
  }
  put32(e + E_TAG, tag);
  if ((rc = storeData(h, e, n, d)) != 0) return rc;
  // The replaced side file goes once the new state is committed.
  if (!old.empty() && qtaqsfln_LeafName(h, old, &old)) h->old_side_files.push_back(old);
  return op.flush();
}

int qtaqf_Dequeue(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag) {
  // A dequeue hands its record (and side file) over at once: it cannot wait
  // for a batch's commit.
  if (h->batch) return QUEUE_EBATCH;
  int rc = readChecked(h);
  if (rc) return rc;
  FileOp op(h, false);
  std::uint32_t count = qtaq_Hdr32(h, H_COUNT);
  if (count == 0) return QUEUE_EEMPTY;
  std::uint32_t n = resolve(h, link, true);
  if (n == 0 || n >= qtaq_Hdr32(h, H_BLOCKS) || qtaqfrb_FreeBlock(h, n, 1) != 0) return QUEUE_ENOTUSED;
  unsigned char *e;
  if ((rc = follow(h, n, &e)) != 0) return rc;
  if (!isMarker(link) && link.seq != 0 && get32(e + E_SELF + 4) != link.seq) return QUEUE_EEMPTY;
  QueueData data{};
  if ((rc = qtaq_CopyOut(h, e, &data)) != 0) return rc;
  std::uint32_t etag = get32(e + E_TAG);
  QueueLink prev = getLink(e + E_PREV), next = getLink(e + E_NEXT);

  unsigned char *o;
  if (h->head.block == h->tail.block) {
    if (n != h->head.block || count != 1) rc = QUEUE_EDAMAGED;
    h->head = h->tail = QueueNullLink;
    putLink(&h->header[H_HEAD], QueueNullLink);
    putLink(&h->header[H_TAIL], QueueNullLink);
  } else if (n == h->tail.block) {
    rc = getLink(e + E_NEXT).block != 0 ? QUEUE_EDAMAGED : unlinkEnd(h, n, prev, true);
  } else if (n == h->head.block) {
    rc = getLink(e + E_PREV).block != 0 ? QUEUE_EDAMAGED : unlinkEnd(h, n, next, false);
  } else {
    if (prev.block == 0 || next.block == 0) rc = QUEUE_EDAMAGED;
    // Each neighbour gets the other's whole link, also where the word
    // stored for it was unknown.
    if (rc == 0 && (rc = followLink(h, next, &o)) == 0) {
      if (get32(o + E_PREV) != n) rc = QUEUE_EDAMAGED;
      next = getLink(o + E_SELF);
    }
    if (rc == 0 && (rc = followLink(h, prev, &o)) == 0) {
      if (get32(o + E_NEXT) != n) rc = QUEUE_EDAMAGED;
      qtaqmblk_MarkBlk(h, prev.block);
      putLink(o + E_NEXT, next);
      prev = getLink(o + E_SELF);
    }
    if (rc == 0 && (rc = follow(h, next.block, &o)) == 0) {
      qtaqmblk_MarkBlk(h, next.block);
      putLink(o + E_PREV, prev);
    }
  }
  if (rc == 0) {
    qtaq_SetHdr32(h, H_COUNT, count - 1);
    rc = qtaqfrb_FreeBlock(h, n, 0);
  }
  // A side file of the queue's own form is what the sweep of orphans removes
  // once no entry names it: it is moved to this process's claim name, locked
  // by this handle, before the queue's lock goes. The buffer for that name is
  // had before anything commits. The caller gets the claim's absolute path.
  std::string side, claim_leaf, claim;
  unsigned char *claimed = nullptr;
  if (rc == 0 && data.kind == QUEUE_KIND_SIDEFILE) {
    side.assign(reinterpret_cast<const char *>(data.data), data.length);
    if (qtaqsfo_OwnSideFile(h, side, &side)) {
      claim_leaf = qtaqsfcn_ClaimName(side, static_cast<long>(getpid()));
      claim = qtaqsfdp_DirectoryPath(h) + "/" + claim_leaf;
      claimed = static_cast<unsigned char *>(qtaqfi_Malloc(claim.size() + 1));
      if (!claimed) rc = QUEUE_ENOMEM;
    }
  }
  if (rc == 0) rc = op.flush();
  if (rc) {
    std::free(claimed);
    std::free(data.data);
    return rc;
  }
  if (!out) {
    // Nobody will read the record: its side file goes now.
    if (data.kind == QUEUE_KIND_SIDEFILE && qtaqsfln_LeafName(h, side, &side))
      unlinkat(h->dir_fd, side.c_str(), 0);
    std::free(claimed);
    std::free(data.data);
  } else if (claimed) {
    int held = qtaqsfhc_HoldClaim(h, side);
    if (renameat(h->dir_fd, side.c_str(), h->dir_fd, claim_leaf.c_str()) == 0) {
      qtaqsfkc_KeepClaim(h, claim_leaf, held);
      std::memcpy(claimed, claim.c_str(), claim.size() + 1);
      std::free(data.data);
      data.data = claimed;
      data.length = static_cast<std::uint32_t>(claim.size());
    } else {
      // No side file to claim (it is missing): the reader reports it.
      if (held >= 0) close(held);
      std::free(claimed);
    }
  }
  if (out) *out = data;
  if (tag) *tag = etag;
  return 0;
}

int qtaqf_GetData(QueueHandle *h, QueueLink link, QueueData *out, std::uint32_t *tag) {
  int rc = readChecked(h);
  if (rc) return rc;
  FileOp op(h, true);
  if (qtaq_Hdr32(h, H_COUNT) == 0 || link.block == 0) return QUEUE_EEMPTY;
  std::uint32_t n = resolve(h, link, false);
  unsigned char *e;
  if ((rc = entryAt(h, n, isMarker(link) ? 0 : link.seq, &e)) != 0) return rc;
  QueueData data{};
  if ((rc = qtaq_CopyOut(h, e, &data)) != 0) return rc;
  if (tag) *tag = get32(e + E_TAG);
  if (out) *out = data;
  else std::free(data.data);
  return 0;
}

int qtaqf_List(QueueHandle *h, QueueLink start, QueueListItem *items, std::uint32_t max,
               std::uint32_t *filled) {
  *filled = 0;
  int rc = readChecked(h);
  if (rc) return rc;
  FileOp op(h, true);
  if (start.block == QueueTailMarker.block) return QUEUE_EEMPTY;
  std::uint32_t cur;
  unsigned char *e;
  if (start.block == QueueHeadMarker.block || start.block == 0) {
    cur = h->head.block;
  } else {
    if ((rc = entryAt(h, start.block, start.seq, &e)) != 0) return rc;
    cur = start.block;
  }
  if (max == 0 || cur == 0) return 0;
  rc = walkList(h, cur, cur == h->head.block, [&](const unsigned char *b) {
    items[*filled].link = getLink(b + E_SELF);
    items[*filled].tag = get32(b + E_TAG);
    return ++*filled < max;
  });
  return rc == QUEUE_ENOMEM ? QUEUE_EBADFILE : rc;
}

int qtaqf_FindBySequence(QueueHandle *h, std::uint32_t seq, QueueLink *out) {
  int rc = readChecked(h);
  if (rc) return rc;
  FileOp op(h, true);
  bool found = false;
  rc = walkList(h, h->head.block, true, [&](const unsigned char *e) {
    if (get32(e + E_SELF + 4) != seq) return true;
    if (out) *out = getLink(e + E_SELF);
    found = true;
    return false;
  });
  if (rc) return rc == QUEUE_ENOMEM ? QUEUE_EBADFILE : rc;
  return found ? 0 : QUEUE_ENOSEQ;
}

int qtaqf_Count(QueueHandle *h, std::uint32_t *count) {
  int rc = readChecked(h);
  if (rc) return rc;
  // Callers size their lists by the count: it must be one the file can hold,
  // one block per entry besides the header.
  std::uint32_t n = qtaq_Hdr32(h, H_COUNT);
  struct stat st;
  // A batch's new blocks are not in the file yet: its count is its own.
  if (h->batch) {
    *count = n;
    return 0;
  }
  if (fstat(h->fd, &st) != 0) rc = qtaq_SysError(&h->env, "qtaqcnt_Count", errno);
  else if (static_cast<std::uint64_t>(st.st_size) / h->bsize <= n) rc = QUEUE_EDAMAGED;
  sqtalun_Unlock(h);
  if (rc) return rc;
  *count = n;
  return 0;
}

int qtaqf_Neighbour(QueueHandle *h, QueueLink link, int forward, QueueLink *out) {
  *out = QueueNullLink;
  int rc = readChecked(h);
  if (rc) return rc;
  FileOp op(h, true);
  if (qtaq_Hdr32(h, H_COUNT) == 0 || isNull(link)) return 0;
  unsigned char *e;
  if (link.block == QueueHeadMarker.block || link.block == QueueTailMarker.block) {
    bool head = link.block == QueueHeadMarker.block;
    if (head != (forward != 0)) return 0;
    if ((rc = follow(h, head ? h->head.block : h->tail.block, &e)) != 0) return rc;
    *out = getLink(e + E_SELF);
    return 0;
  }
  if ((rc = entryAt(h, link.block, link.seq, &e)) != 0) return rc;
  QueueLink nb = getLink(e + (forward ? E_NEXT : E_PREV));
  // The link handed out must name the entry it means, leading back here.
  if (nb.block != 0) {
    unsigned char *o;
    if ((rc = followLink(h, nb, &o)) != 0) return rc;
    if (get32(o + (forward ? E_PREV : E_NEXT)) != link.block) return QUEUE_EDAMAGED;
    nb.seq = get32(o + E_SELF + 4);  // an unknown sequence word handed out as the entry's
  }
  *out = nb;
  return 0;
}

int qtaqf_HeaderFields(QueueHandle *h, std::uint32_t fields[6]) {
  int rc = h->batch ? readChecked(h) : qtaqrhdr_ReadHdr(h);
  if (rc) return rc;
  fields[0] = get16(&h->header[H_VERSION]);
  fields[1] = qtaq_Hdr32(h, H_FLAGS);
  fields[2] = get16(&h->header[H_BLOCKSIZE]);
  fields[3] = qtaq_Hdr32(h, H_COUNT);
  fields[4] = qtaq_Hdr32(h, H_BLOCKS);
  fields[5] = qtaq_Hdr32(h, H_FIRSTBITMAP);
  if (!h->batch) sqtalun_Unlock(h);
  return 0;
}

int qtaqf_BeginBatch(QueueHandle *h) {
  if (h->batch) return QUEUE_EBATCH;
  int rc = readChecked(h);
  if (rc) return rc;
  h->batch = 1;
  h->batch_changes = 0;
  return 0;
}

int qtaqf_CommitBatch(QueueHandle *h) {
  if (h->batch == 0) return QUEUE_EBATCH;
  const bool lost = h->batch == 2;
  const bool changed = h->batch_changes != 0;
  h->batch = 0;
  h->batch_changes = 0;
  if (lost) return QUEUE_EFLUSH;
  int rc = 0;
  if (changed) {
    // One frame for every block the batch changed; a flush that fails has
    // discarded them all.
    rc = qtaqflu_Flush(h);
    if (rc == 0) h->valid_header = h->header;
  }
  sqtalun_Unlock(h);
  return rc;
}

void qtaqf_AbortBatch(QueueHandle *h) {
  if (h->batch == 1) {
    qtaqdis_Discard(h);
    sqtalun_Unlock(h);
  }
  h->batch = 0;
  h->batch_changes = 0;
}

namespace {

// Removes the file leaf of the directory dfd when it is an orphan: a
// regular file that no other open has locked and that holds no queue file's
// header (unless it is a temporary of a creation, which may hold one). The
// sweep takes the file's lock itself while it judges and removes it, so a
// creator that takes over an existing file under that name either has it
// locked first (and the file stays) or finds it gone once it has the lock;
// and the name is removed only while it still leads to the file judged.
// Returns true when the file was removed.
bool removeOrphan(int dfd, const std::string &leaf, bool temporary) {
  int fd = openat(dfd, leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st, now;
  bool remove = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (remove) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    remove = fcntl(fd, F_OFD_SETLK, &fl) == 0;
  }
  if (remove && !temporary) {
    unsigned char first[H_VERSION + 2];
    ssize_t r = pread(fd, first, sizeof first, 0);
    remove = r >= 0 && !(r == static_cast<ssize_t>(sizeof first) && first[H_MAGIC] == kMagic &&
                         get16(first + H_VERSION) == kVersion);
  }
  if (remove)
    remove = fstatat(dfd, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
             now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
             unlinkat(dfd, leaf.c_str(), 0) == 0;
  close(fd);
  return remove;
}

}  // namespace

void qtaqswp_SweepOrphans(QueueHandle *h) {
  // The side files the entries name, by their last component: the queue's
  // directory may be spelt otherwise by this handle than by their writer. A
  // list that contradicts itself names nothing for sure, and then nothing is
  // removed.
  std::set<std::string> named;
  std::vector<unsigned char> seen = h->header;  // as the file holds it (see readChecked)
  int rc = walkList(h, h->head.block, true, [&](const unsigned char *e) {
    if (e[E_KIND] == QUEUE_KIND_SIDEFILE)
      named.insert(
          qtaqsfl_Leaf(std::string(reinterpret_cast<const char *>(e + E_DATA), get32(e + E_LEN))));
    return true;
  });
  if (rc) return;
  h->valid_header = std::move(seen);
  int sfd = openat(h->dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dir = sfd < 0 ? nullptr : fdopendir(sfd);
  if (!dir) {
    if (sfd >= 0) close(sfd);
    return;
  }
  const std::string base = h->name.name + (h->name.extension.empty() ? "" : "." + h->name.extension);
  const std::string tmp = base + ".tmp";
  while (struct dirent *de = readdir(dir)) {
    std::string leaf = de->d_name;
    std::string path = h->dir_path + "/" + leaf;
    // Temporaries of a creation: "<queue file>.tmp" and six characters.
    bool temporary = leaf.size() == tmp.size() + 6 && leaf.compare(0, tmp.size(), tmp) == 0;
    long pid = 0;
    int form = temporary ? 0 : qtaqsflf_SweepForm(h, leaf, &pid);
    if (!temporary && form == 0) continue;
    if (form == 2) {
      // A dequeued record its dequeuer has not read yet, unless it is gone.
      if (qtaqsfcl_ClaimLive(h, leaf, pid)) continue;
    } else if (named.count(leaf)) {
      continue;
    }
    // A name that another queue's entries may give a side file in the
    // earlier form stays while that queue is there.
    std::string other;
    struct stat st;
    if (form == 1 && qtaqsfen_EarlierNameOfAnother(h, leaf, &other) &&
        (fstatat(h->dir_fd, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT))
      continue;
    if (!removeOrphan(h->dir_fd, leaf, temporary)) continue;
    qtaq_Trace(&h->env, 4, "qtaqopn_OpenQueue",
               form == 2 ? "removing claim %s of a process that is gone\n" : "removing orphan %s\n",
               path.c_str());
  }
  closedir(dir);
}
