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
// A dequeue hands its entry's side file over under a claim name,
// "<side file>.claim<pid>", taken while the queue is still locked: the sweep
// of orphans, which runs under the same lock when a queue is opened, never
// removes a claim of a live process, so the dequeuer can read the record
// after the dequeue has returned. A claim whose process is gone is swept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Writes all of buf to a new file at path: 0, EEXIST when the name is taken,
// or another error number (the file is then removed).
int writeNewFile(const std::string &path, const unsigned char *buf, std::size_t n) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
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
  if (rc) unlink(path.c_str());
  return rc;
}

}  // namespace

namespace {

// The middle of a side file's name, between "<queue>-" and ".<ext>", when
// path lies in the queue's directory and has that form; empty otherwise.
std::string sideMiddle(const QueueHandle *h, const std::string &path) {
  const std::string prefix = h->name.directory + "/" + h->name.name + "-";
  const std::string suffix = "." + h->name.extension;
  if (path.size() <= prefix.size() + suffix.size()) return {};
  if (path.compare(0, prefix.size(), prefix) != 0) return {};
  if (path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) return {};
  return path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
}

// Whether mid is "<digits>-<digits>" with "_<digits>" optionally after it.
// Exactly one dash: a queue whose name is this queue's name, a dash and more
// ("a-1" beside "a") has names with two dashes or more after "a-", so no
// name of one queue has the form of another's.
bool ownMiddle(const std::string &mid) {
  std::size_t dash = mid.find('-');
  if (dash == std::string::npos || !allDigits(mid, 0, dash)) return false;
  std::size_t under = mid.find('_', dash + 1);
  std::size_t end = under == std::string::npos ? mid.size() : under;
  if (!allDigits(mid, dash + 1, end)) return false;
  return under == std::string::npos || allDigits(mid, under + 1, mid.size());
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

}  // namespace

// Whether path names a side file this queue writes itself: in the queue's
// directory, "<queue>-<digits>-<digits>[_<digits>].<ext>".
int qtaqsfo_OwnSideFile(const QueueHandle *h, const std::string &path) {
  return ownMiddle(sideMiddle(h, path)) ? 1 : 0;
}

std::string qtaqsfcn_ClaimName(const std::string &path, long pid) {
  return path + kClaim + std::to_string(pid);
}

int qtaqsfcl_IsClaim(const QueueHandle *h, const std::string &path, int own_only, long *pid) {
  std::size_t at = path.rfind(kClaim);
  if (at == std::string::npos) return 0;
  std::size_t from = at + sizeof kClaim - 1;
  if (!allDigits(path, from, path.size()) || path.size() - from > 9) return 0;
  std::string mid = sideMiddle(h, path.substr(0, at));
  if (!ownMiddle(mid) && (own_only || !legacyMiddle(mid))) return 0;
  if (pid) *pid = std::strtol(path.c_str() + from, nullptr, 10);
  return 1;
}

// Whether path names a side file an entry of this queue may have: one of the
// queue's own names (also in the earlier form), a claim of one, or the file
// format's plain name "<block>.<ext>" (decimal, no leading zero) in the
// queue's directory. Entries naming anything else are never read or removed.
int qtaqsfv_ValidSideFile(const QueueHandle *h, const std::string &path) {
  if (qtaqsfo_OwnSideFile(h, path) || legacyMiddle(sideMiddle(h, path)) ||
      qtaqsfcl_IsClaim(h, path, 0, nullptr))
    return 1;
  const std::string prefix = h->name.directory + "/";
  const std::string suffix = "." + h->name.extension;
  if (path.size() <= prefix.size() + suffix.size()) return 0;
  if (path.compare(0, prefix.size(), prefix) != 0) return 0;
  if (path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) return 0;
  std::size_t from = prefix.size(), to = path.size() - suffix.size();
  return allDigits(path, from, to) && path[from] != '0' && to - from <= 10;
}

QueueStatus qtaqdsf_DropSideFile(QueueHandle *h, const QueueData *d) {
  if (!h || !d || d->kind != QUEUE_KIND_SIDEFILE || !d->data) return 0;
  std::string path(reinterpret_cast<const char *>(d->data), d->length);
  if (!h->file_backed || !qtaqsfv_ValidSideFile(h, path)) return QUEUE_EBADFILE;
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return qtaq_SysError(&h->env, "qtaqdsf_DropSideFile", errno);
}

int qtaqsfw_WriteSideFile(QueueHandle *h, unsigned char *entry, std::uint32_t n,
                          const unsigned char *data, std::uint32_t length) {
  std::uint32_t stored = round8(length);
  unsigned char *buf = static_cast<unsigned char *>(qtaqfi_Calloc(stored ? stored : 1, 1));
  if (!buf) return QUEUE_EBADFILE;
  if (length) std::memcpy(buf, data, length);
  if (!h->plain) qtadenc_Encrypt(h->env.cipher, buf, stored);

  std::string base = h->name.directory + "/" + h->name.name + "-" + std::to_string(n) + "-" +
                     std::to_string(qtaq_Hdr32(h, H_COUNTER));
  std::string path;
  int rc = EEXIST;
  for (int k = 0; k < 100 && rc == EEXIST; k++) {
    path = base + (k ? "_" + std::to_string(k) : std::string()) + "." + h->name.extension;
    if (path.size() > kMaxPath) {
      rc = ENAMETOOLONG;
      break;
    }
    rc = writeNewFile(path, buf, stored);
  }
  std::free(buf);
  if (rc) {
    qtaq_Trace(&h->env, 2, "qtaqsfw_WriteSideFile", "cannot write side file %s, err %d\n",
               path.c_str(), rc);
    return QUEUE_EBADFILE;
  }
  h->new_side_files.push_back(path);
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
  std::string path(reinterpret_cast<const char *>(d->data), d->length);
  if (!h->file_backed || !qtaqsfv_ValidSideFile(h, path)) return QUEUE_EBADFILE;
  std::uint64_t stored = (static_cast<std::uint64_t>(d->side_length) + 7u) & ~std::uint64_t{7};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
