// Side files: the records too large for an entry block, each in a file of its
// own beside the queue file.
//
// A side file's name joins the queue's file name, the entry's block number
// and the header counter at the time of writing:
// "<queue>-<block>-<counter>.<ext>", with "_<k>" added when a file of that
// name is already there (left by an operation that never committed). The file
// is made with O_EXCL, so no other queue's, user's or process's file is ever
// replaced, and a modified entry gets a new file rather than a rewrite of the
// one its committed state still names. Entries written by another writer of
// the same file format may name "<block>.<ext>" beside the queue instead;
// those are read (and removed with their entry) too.
//
// An entry holds its side file's path: the queue directory's absolute path
// as it was called when the file was written (the opener's spelling when
// that is absolute and still leads there), then the file's name (a
// directory whose absolute path is too long for an entry is spelt as its
// opener spelt it). A side file always lies beside its queue file, so only
// the name counts when it is read: the directory part is what the writer
// called the directory then, and it may lead elsewhere or nowhere now (the
// directory moved or renamed, a home copied or restored at another path, a
// symbolic link pointed elsewhere), or be relative to a working directory
// nobody knows any more (entries of earlier versions). The engine reaches
// every side file by its name through the handle's descriptor of the
// queue's directory, and only names of the forms below are ever read or
// removed.
//
// A dequeue hands its entry's side file over under a claim name,
// "<side file>.claim<pid>", taken while the queue is still locked: the sweep
// of orphans, which runs under the same lock when a queue is opened, never
// removes a live claim, so the dequeuer can read the record after the
// dequeue has returned. The dequeuer holds a write lock on the claim file
// through an open file description of its own until it drops the claim:
// every opener that shares the directory sees that lock, in whatever
// process-id namespace it runs, where a process id means nothing outside
// its own namespace. The system drops the lock when the dequeuer ends. A
// claim nobody has locked was made by an earlier version, which held no
// lock, or its dequeuer is gone; the two cannot be told apart, so such a
// claim is judged as the earlier version judged it, by its process id, and
// swept only when no process of that id can be seen: the sweep never
// removes what an earlier version would have kept.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child_process.h"
#include "ofd_lock.h"
#include "queue_cipher.h"
#include "queue_format.h"
#include "queue_handle.h"
#include "queue_faults.h"

using namespace qfmt;

namespace {

bool allDigits(const std::string &s, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; i++)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Writes all of buf to a new file named leaf in the directory dfd: 0, EEXIST
// when the name is taken, or another error number (the file is then removed).
int writeNewFile(int dfd, const std::string &leaf, const unsigned char *buf, std::size_t n) {
  int fd = openat(dfd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  std::size_t done = 0;
  int rc = 0;
  while (done < n && rc == 0) {
    ssize_t w = qtaqfi_Write(fd, buf + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) rc = w < 0 ? errno : EIO;
    else done += static_cast<std::size_t>(w);
  }
  if (rc == 0 && fdatasync(fd) != 0) rc = errno;
  if (close(fd) != 0 && rc == 0) rc = errno;
  if (rc) unlinkat(dfd, leaf.c_str(), 0);
  return rc;
}

}  // namespace

namespace {

// Whether s[from, to) is a decimal number as the side-file rule writes it:
// digits without a leading zero, at least lo, at most hi.
bool ruleNumber(const std::string &s, std::size_t from, std::size_t to, std::uint64_t lo,
                std::uint64_t hi) {
  if (!allDigits(s, from, to) || to - from > 10 || (s[from] == '0' && to - from > 1)) return false;
  std::uint64_t v = std::strtoull(s.substr(from, to - from).c_str(), nullptr, 10);
  return v >= lo && v <= hi;
}

// Whether mid is "<block>-<counter>" with "_<k>" optionally after it, as the
// writer makes it: a block of an entry (from 1), a counter an operation had
// advanced (from 1), both 32-bit, k from 1 to 99, no leading zeros. Exactly
// one dash: a queue whose name is this queue's name, a dash and more ("a-1"
// beside "a") has names with two dashes or more after "a-", so no name of
// one queue has the form of another's.
bool ownMiddle(const std::string &mid) {
  std::size_t dash = mid.find('-');
  if (dash == std::string::npos || !ruleNumber(mid, 0, dash, 1, 0xFFFFFFFFu)) return false;
  std::size_t under = mid.find('_', dash + 1);
  std::size_t end = under == std::string::npos ? mid.size() : under;
  if (!ruleNumber(mid, dash + 1, end, 1, 0xFFFFFFFFu)) return false;
  return under == std::string::npos || ruleNumber(mid, under + 1, mid.size(), 1, 99);
}

// Whether mid is "<digits>-<digits>-<digits>": how earlier versions named a
// side file whose first name was taken. Still read, and removed with its
// entry, but never swept: the form is also that of a queue named "<queue>-<n>".
bool legacyMiddle(const std::string &mid) {
  std::size_t d1 = mid.find('-');
  if (d1 == std::string::npos) return false;
  std::size_t d2 = mid.find('-', d1 + 1);
  if (d2 == std::string::npos) return false;
  return allDigits(mid, 0, d1) && allDigits(mid, d1 + 1, d2) && allDigits(mid, d2 + 1, mid.size());
}

constexpr char kClaim[] = ".claim";

// The form of a leaf name in the queue's directory, judged by the name alone.
enum LeafForm { LEAF_NONE, LEAF_OWN, LEAF_LEGACY, LEAF_PLAIN, LEAF_CLAIM_OWN, LEAF_CLAIM_LEGACY };

// The form of a side file's leaf (no claim): "<queue>-<middle>.<ext>" in the
// queue's own or the earlier form, or the file format's plain name
// "<block>.<ext>" (decimal, no leading zero).
LeafForm sideForm(const QueueHandle *h, const std::string &leaf) {
  const std::string suffix = "." + h->name.extension;
  if (leaf.size() <= suffix.size() ||
      leaf.compare(leaf.size() - suffix.size(), suffix.size(), suffix) != 0)
    return LEAF_NONE;
  const std::size_t stem = leaf.size() - suffix.size();
  const std::string prefix = h->name.name + "-";
  if (stem > prefix.size() && leaf.compare(0, prefix.size(), prefix) == 0) {
    std::string mid = leaf.substr(prefix.size(), stem - prefix.size());
    if (ownMiddle(mid)) return LEAF_OWN;
    if (legacyMiddle(mid)) return LEAF_LEGACY;
  }
  return allDigits(leaf, 0, stem) && leaf[0] != '0' && stem <= 10 ? LEAF_PLAIN : LEAF_NONE;
}

// The form of a leaf: a side file's, or a claim "<side file>.claim<pid>" of
// one in the queue's own or the earlier form (the claiming process in *pid).
LeafForm leafForm(const QueueHandle *h, const std::string &leaf, long *pid) {
  std::size_t at = leaf.rfind(kClaim);
  if (at != std::string::npos) {
    std::size_t from = at + sizeof kClaim - 1;
    if (allDigits(leaf, from, leaf.size()) && leaf.size() - from <= 9) {
      LeafForm f = sideForm(h, leaf.substr(0, at));
      if (f != LEAF_OWN && f != LEAF_LEGACY) return LEAF_NONE;
      if (pid) *pid = std::strtol(leaf.c_str() + from, nullptr, 10);
      return f == LEAF_OWN ? LEAF_CLAIM_OWN : LEAF_CLAIM_LEGACY;
    }
  }
  return sideForm(h, leaf);
}

bool sameFile(const struct stat &st, const QueueHandle *h) {
  return st.st_dev == h->dir_dev && st.st_ino == h->dir_ino;
}

// The form of a stored side-file path by its last component, whatever its
// directory part says (see above). *leaf (when given) is that name in the
// queue's own directory.
LeafForm pathForm(const QueueHandle *h, const std::string &path, std::string *leaf) {
  std::string name = qtaqsfl_Leaf(path);
  LeafForm f = leafForm(h, name, nullptr);
  if (f != LEAF_NONE && leaf) *leaf = name;
  return f;
}

}  // namespace

int qtaqsfd_OpenDirectory(QueueHandle *h) {
  const std::string &dir = h->name.directory;
  h->dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that may be searched but not read still holds the files.
  if (h->dir_fd < 0 && errno == EACCES)
    h->dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (h->dir_fd < 0 || fstat(h->dir_fd, &st) != 0) {
    int err = errno;
    qtaq_Trace(&h->env, 2, "qtaqsfd_OpenDirectory", "cannot open directory %s\n", dir.c_str());
    if (err == ENOENT || err == ENOTDIR) return QUEUE_ENOFILE;
    return qtaq_SysError(&h->env, "qtaqsfd_OpenDirectory", err);
  }
  h->dir_dev = st.st_dev;
  h->dir_ino = st.st_ino;
  char buf[4096];
  if (os_DescriptorPath(h->dir_fd, buf, sizeof buf) == 0) {
    h->dir_path = buf;
  } else if (char *real = realpath(dir.c_str(), nullptr)) {
    h->dir_path = real;
    std::free(real);
  } else if (dir[0] == '/' || !getcwd(buf, sizeof buf)) {
    h->dir_path = dir;
  } else {
    h->dir_path = std::string(buf) + "/" + dir;
  }
  return 0;
}

std::string qtaqsfdp_DirectoryPath(const QueueHandle *h) {
  struct stat st;
  // The opener's own spelling while it is absolute and still leads there:
  // entries then read as they always have.
  const std::string &spelt = h->name.directory;
  if (!spelt.empty() && spelt[0] == '/' && stat(spelt.c_str(), &st) == 0 && sameFile(st, h))
    return spelt;
  if (stat(h->dir_path.c_str(), &st) == 0 && sameFile(st, h)) return h->dir_path;
  char buf[4096];
  if (os_DescriptorPath(h->dir_fd, buf, sizeof buf) == 0 && stat(buf, &st) == 0 && sameFile(st, h))
    return buf;
  return h->dir_path;
}

int qtaqsfo_OwnSideFile(const QueueHandle *h, const std::string &path, std::string *leaf) {
  return pathForm(h, path, leaf) == LEAF_OWN ? 1 : 0;
}

std::string qtaqsfcn_ClaimName(const std::string &path, long pid) {
  return path + kClaim + std::to_string(pid);
}

int qtaqsfhc_HoldClaim(QueueHandle *h, const std::string &leaf) {
  int fd = openat(h->dir_fd, leaf.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0 || os_OfdLockTry(fd) != 0) {
    qtaq_Trace(&h->env, 2, "qtaqsfhc_HoldClaim", "cannot lock side file %s for its claim\n",
               leaf.c_str());
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

void qtaqsfkc_KeepClaim(QueueHandle *h, const std::string &leaf, int fd) {
  qtaqsfrc_ReleaseClaim(h, leaf);
  if (fd < 0) return;
  try {
    h->claims.emplace(leaf, fd);
  } catch (...) {
    close(fd);
  }
}

void qtaqsfrc_ReleaseClaim(QueueHandle *h, const std::string &leaf) {
  auto it = h->claims.find(leaf);
  if (it == h->claims.end()) return;
  close(it->second);
  h->claims.erase(it);
}

int qtaqsfcl_ClaimLive(const QueueHandle *h, const std::string &leaf, long pid) {
  int fd =
      openat(h->dir_fd, leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    int rc = fcntl(fd, F_OFD_GETLK, &fl);
    close(fd);
    // A lock that keeps out a reader's is the dequeuer's write lock; a
    // probe that fails says nothing for sure, so the claim stays.
    if (rc != 0 || fl.l_type != F_UNLCK) return 1;
  }
  if (pid <= 0 || pid == static_cast<long>(getpid())) return 1;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

int qtaqsflf_SweepForm(const QueueHandle *h, const std::string &leaf, long *pid) {
  switch (leafForm(h, leaf, pid)) {
    case LEAF_OWN: return 1;
    case LEAF_CLAIM_OWN: return 2;
    default: return 0;
  }
}

int qtaqsfen_EarlierNameOfAnother(const QueueHandle *h, const std::string &leaf,
                                  std::string *queue_file) {
  // "<q>-<x>-<block>-<counter>.<ext>" of this queue "<q>-<x>" is the earlier
  // form "<q>-<x>-<block>-<counter>" of a side file of queue "<q>" when x is
  // a number; a name with "_<k>" never is.
  const std::string &name = h->name.name;
  std::size_t dash = name.rfind('-');
  if (dash == std::string::npos || dash == 0 || !allDigits(name, dash + 1, name.size())) return 0;
  const std::size_t from = name.size() + 1, to = leaf.size() - h->name.extension.size() - 1;
  if (leaf.size() <= from + h->name.extension.size() + 1 ||
      leaf.compare(0, name.size(), name) != 0 || leaf.find('_', from) < to)
    return 0;
  if (queue_file) *queue_file = name.substr(0, dash) + "." + h->name.extension;
  return 1;
}

std::string qtaqsfl_Leaf(const std::string &path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int qtaqsfln_LeafName(const QueueHandle *h, const std::string &path, std::string *leaf) {
  return pathForm(h, path, leaf) != LEAF_NONE ? 1 : 0;
}

// Whether path names a side file an entry of this queue may have: one of the
// queue's own names (also in the earlier form), a claim of one, or the file
// format's plain name, beside the queue file whatever directory the path
// spells. Entries naming anything else are never read or removed.
int qtaqsfv_ValidSideFile(const QueueHandle *h, const std::string &path) {
  return h->file_backed ? qtaqsfln_LeafName(h, path, nullptr) : 0;
}

QueueStatus qtaqdsf_DropSideFile(QueueHandle *h, const QueueData *d) {
  if (!h || !d || d->kind != QUEUE_KIND_SIDEFILE || !d->data) return 0;
  std::string leaf(reinterpret_cast<const char *>(d->data), d->length);
  if (!h->file_backed || !qtaqsfln_LeafName(h, leaf, &leaf)) return QUEUE_EBADFILE;
  // The claim's lock goes only with its name: no opener ever finds the
  // claim unlocked while this process still means to read it.
  if (unlinkat(h->dir_fd, leaf.c_str(), 0) == 0 || errno == ENOENT) {
    qtaqsfrc_ReleaseClaim(h, leaf);
    return 0;
  }
  return qtaq_SysError(&h->env, "qtaqdsf_DropSideFile", errno);
}

int qtaqsfw_WriteSideFile(QueueHandle *h, unsigned char *entry, std::uint32_t n,
                          const unsigned char *data, std::uint32_t length) {
  std::uint32_t stored = round8(length);
  unsigned char *buf = static_cast<unsigned char *>(qtaqfi_Calloc(stored ? stored : 1, 1));
  if (!buf) return QUEUE_EBADFILE;
  if (length) std::memcpy(buf, data, length);
  if (!h->plain) qtadenc_Encrypt(h->env.cipher, buf, stored);

  // The file goes into the directory the queue was opened in; the entry
  // names it by that directory's absolute path, or, when that is too long
  // for an entry, as the queue's opener spelt the directory.
  const std::string base =
      h->name.name + "-" + std::to_string(n) + "-" + std::to_string(qtaq_Hdr32(h, H_COUNTER));
  const std::string longest = base + "_99." + h->name.extension;
  std::string dir = qtaqsfdp_DirectoryPath(h);
  if (dir.size() + 1 + longest.size() > kMaxPath) dir = h->name.directory;
  std::string leaf, path;
  int rc = EEXIST;
  for (int k = 0; k < 100 && rc == EEXIST; k++) {
    leaf = base + (k ? "_" + std::to_string(k) : std::string()) + "." + h->name.extension;
    path = dir + "/" + leaf;
    if (path.size() > kMaxPath) {
      rc = ENAMETOOLONG;
      break;
    }
    rc = writeNewFile(h->dir_fd, leaf, buf, stored);
  }
  std::free(buf);
  if (rc) {
    qtaq_Trace(&h->env, 2, "qtaqsfw_WriteSideFile", "cannot write side file %s, err %d\n",
               path.c_str(), rc);
    return QUEUE_EBADFILE;
  }
  h->new_side_files.push_back(leaf);
  put32(entry + E_LEN, static_cast<std::uint32_t>(path.size()));
  std::memset(entry + E_DATA, 0, kMaxPath);
  std::memcpy(entry + E_DATA, path.data(), path.size());
  entry[E_KIND] = QUEUE_KIND_SIDEFILE;
  put32(entry + E_SIDELEN, length);
  put32(entry + E_STORED, length);
  return 0;
}

QueueStatus qtaqrsf_ReadSideFile(QueueHandle *h, const QueueData *d, QueueData *out) {
  if (!h || !d || !out || d->kind != QUEUE_KIND_SIDEFILE || !d->data) return QUEUE_EBADFILE;
  std::string path(reinterpret_cast<const char *>(d->data), d->length), leaf;
  if (!h->file_backed || !qtaqsfln_LeafName(h, path, &leaf)) return QUEUE_EBADFILE;
  std::uint64_t stored = (static_cast<std::uint64_t>(d->side_length) + 7u) & ~std::uint64_t{7};
  int fd = openat(h->dir_fd, leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // The length comes from the entry: nothing is allocated for more than the
  // side file holds.
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                  static_cast<std::uint64_t>(st.st_size) < stored)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    qtaq_Trace(&h->env, 2, "qtaqrsf_ReadSideFile", "side file %s is missing or short\n", path.c_str());
    return QUEUE_EBADFILE;
  }
  unsigned char *buf = static_cast<unsigned char *>(qtaqfi_Malloc(static_cast<std::size_t>(stored) + 1));
  if (!buf) {
    close(fd);
    return QUEUE_ENOMEM;
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < stored) {
    ssize_t r = read(fd, buf + done, stored - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) ok = false;
    else done += static_cast<std::size_t>(r);
  }
  close(fd);
  if (!ok || (!h->plain && qtaddec_Decrypt(h->env.cipher, buf, stored) != 0)) {
    qtaq_Trace(&h->env, 2, "qtaqrsf_ReadSideFile", "side file %s is missing or short\n", path.c_str());
    std::free(buf);
    return QUEUE_EBADFILE;
  }
  buf[stored] = 0;
  out->kind = QUEUE_KIND_INLINE;
  out->length = d->side_length;
  out->side_length = 0;
  out->stored = static_cast<std::uint32_t>(stored);
  out->data = buf;
  return 0;
}
