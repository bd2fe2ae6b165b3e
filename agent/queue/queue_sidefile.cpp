// Side files: the records too large for an entry block, each in a file of its
// own beside the queue file.
//
// A side file's name joins the queue's file name, the entry's block number
// and the header counter at the time of writing:
// "<queue>-<block>-<counter>.<ext>", with "-<k>" added when a file of that
// name is already there (left by an operation that never committed). The file
// is made with O_EXCL, so no other queue's, user's or process's file is ever
// replaced, and a modified entry gets a new file rather than a rewrite of the
// one its committed state still names. Entries written by another writer of
// the same file format may name "<block>.<ext>" beside the queue instead;
// those are read (and removed with their entry) too.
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

// Whether path names a side file this queue writes itself: in the queue's
// directory, "<queue>-<digits>-<digits>[-<digits>].<ext>".
int qtaqsfo_OwnSideFile(const QueueHandle *h, const std::string &path) {
  const std::string prefix = h->name.directory + "/" + h->name.name + "-";
  const std::string suffix = "." + h->name.extension;
  if (path.size() <= prefix.size() + suffix.size()) return 0;
  if (path.compare(0, prefix.size(), prefix) != 0) return 0;
  if (path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) return 0;
  std::string mid = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  int parts = 0;
  std::size_t from = 0;
  for (;;) {
    std::size_t dash = mid.find('-', from);
    std::size_t to = dash == std::string::npos ? mid.size() : dash;
    if (!allDigits(mid, from, to)) return 0;
    parts++;
    if (dash == std::string::npos) break;
    from = dash + 1;
  }
  return parts == 2 || parts == 3;
}

// Whether path names a side file an entry of this queue may have: one of the
// queue's own names, or the file format's plain name "<block>.<ext>" (decimal,
// no leading zero) in the queue's directory. Entries naming anything else are
// never read or removed.
int qtaqsfv_ValidSideFile(const QueueHandle *h, const std::string &path) {
  if (qtaqsfo_OwnSideFile(h, path)) return 1;
  const std::string prefix = h->name.directory + "/";
  const std::string suffix = "." + h->name.extension;
  if (path.size() <= prefix.size() + suffix.size()) return 0;
  if (path.compare(0, prefix.size(), prefix) != 0) return 0;
  if (path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) return 0;
  std::size_t from = prefix.size(), to = path.size() - suffix.size();
  return allDigits(path, from, to) && path[from] != '0' && to - from <= 10;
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
    path = base + (k ? "-" + std::to_string(k) : std::string()) + "." + h->name.extension;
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

int qtaqrsf_ReadSideFile(QueueHandle *h, const QueueData *d, QueueData *out) {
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
