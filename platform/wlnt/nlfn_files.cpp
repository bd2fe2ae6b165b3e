/*
** File names from descriptions and the file operations over POSIX.
*/
#include "nlfn.h"
#include "nlvfmt.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string fn_reason(int err) { return std::strerror(err); }

// Puts the message together as what, path and system reason, e.g. "cannot open /x/a.log: No such
// file or directory" for ENOENT. A NULL path becomes an empty string. The path and the error
// number also go into the record as separate arguments.
int fn_fail(nlerr *er, int code, const std::string &what, const char *path, int err) {
  std::string p = path ? path : "";
  return nlersett(er, NLFAC_NL, code, what + " " + p + ": " + fn_reason(err), {p, err});
}

// Adds a '/' only where base lacks one, so "/opt" and "/opt/" both give "/opt/net" for the part
// "net". An empty base takes the part as it stands, without a leading '/'.
void fn_join(std::string &base, const std::string &part) {
  if (part.empty()) return;
  if (!base.empty() && base.back() != '/') base += '/';
  base += part;
}

// An unset and an empty ZULMAR_HOME both give "", which callers take as "no home". Trailing
// slashes are cut ("/opt/zul//" becomes "/opt/zul"), but a lone "/" stays so that the root
// directory is not mistaken for a missing home.
std::string fn_home() {
  const char *h = std::getenv("ZULMAR_HOME");
  std::string s = h ? h : "";
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// Fixes the starting directory first, then appends dir, then name and extension. *out is assigned
// only at the end, so a failure leaves the caller's string as it was.
int nlfnpath(nlerr *er, const nlfndesc *fd, std::string *out) {
  if (!fd || !fd->name || !*fd->name || !out)
    return nlersett(er, NLFAC_NL, NLE_BADDESC, "file-name description without a file name");
  std::string path;
  // An absolute dir makes the variable, the home and proddir irrelevant, so such a description
  // also works when ZULMAR_HOME is not set.
  bool absdir = fd->dir && fd->dir[0] == '/';
  if (!absdir) {
    const char *ev = fd->envvar ? std::getenv(fd->envvar) : nullptr;
    // A variable that is set but empty counts as unset and falls back to the home. A usable one
    // replaces proddir too, which is why the subdirectories are added only in the other branch.
    if (ev && *ev) {
      path = ev;
    } else {
      path = fn_home();
      if (path.empty())
        return nlersett(er, NLFAC_NL, NLE_NOHOME,
                        std::string("cannot build the name of ") + fd->name +
                            ": ZULMAR_HOME is not set" +
                            (fd->envvar ? std::string(" and neither is ") + fd->envvar : ""));
      // The list ends at the first NULL or after the array's last entry, so a full array needs no
      // terminator. Lower-casing applies to these parts alone; dir, name and ext keep their case.
      for (const char *pd : fd->proddir) {
        if (!pd) break;
        std::string lower = pd;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        fn_join(path, lower);
      }
    }
  }
  if (fd->dir && *fd->dir) {
    if (absdir) path = fd->dir;
    else fn_join(path, fd->dir);
  }
  std::string file = fd->name;
  if (fd->ext && *fd->ext) file += std::string(".") + fd->ext;
  fn_join(path, file);
  *out = std::move(path);
  return 0;
}

int nlfncons(nlerr *er, const nlfndesc *fd, char *buf, size_t cap, size_t *len) {
  std::string path;
  if (int rc = nlfnpath(er, fd, &path)) return rc;
  // The length is stored before the size check, so after NLE_FNLONG the caller knows that a buffer
  // of *len + 1 bytes is needed.
  if (len) *len = path.size();
  if (!buf || cap < path.size() + 1)
    return nlersett(er, NLFAC_NL, NLE_FNLONG,
                    "file name " + path + " is longer than " +
                        std::to_string(cap ? cap - 1 : 0) + " characters",
                    {path});
  std::memcpy(buf, path.c_str(), path.size() + 1);
  return 0;
}

int snlfohd(nlerr *er, const char *path, int mode, nlfhdl **out) {
  if (out) *out = nullptr;
  if (!path || !*path || !out)
    return nlersett(er, NLFAC_NL, NLE_FOPEN, "cannot open a file without a name");
  int flags = O_CLOEXEC;
  // NLF_APPEND alone already means writing; NLF_READ | NLF_APPEND therefore opens with O_RDWR |
  // O_APPEND.
  bool rd = mode & NLF_READ, wr = mode & (NLF_WRITE | NLF_APPEND);
  flags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  if (mode & NLF_APPEND) flags |= O_APPEND;
  // Without a write mode NLF_CREATE is ignored, so a file opened only for reading is not emptied.
  if (wr && (mode & NLF_CREATE)) flags |= O_CREAT | O_TRUNC;
  // NLF_EXCL creates the file even without NLF_CREATE. NLF_WRITE | NLF_CREATE | NLF_EXCL ends up
  // as O_WRONLY | O_CREAT | O_EXCL, with the truncation dropped because the file must be new.
  if (mode & NLF_EXCL) flags = (flags & ~O_TRUNC) | O_CREAT | O_EXCL;
  if (mode & NLF_NOFOLLOW) flags |= O_NOFOLLOW;
  // The permissions matter only when open creates the file, and the process umask still cuts them:
  // 0644 under umask 027 gives 0640.
  mode_t perms = (mode & NLF_PUBLIC) ? 0644 : 0600;
  int fd = ::open(path, flags, perms);
  if (fd < 0) {
    // errno is saved at once, because building the message may make calls that change it.
    int err = errno;
    return fn_fail(er, err == ENOENT ? NLE_NOFILE : NLE_FOPEN, "cannot open", path, err);
  }
  nlfhdl *h = new (std::nothrow) nlfhdl;
  // No handle owns the descriptor yet, so it has to be closed here or it would leak.
  if (!h) {
    ::close(fd);
    return nlersett(er, NLFAC_NL, NLE_NOMEM, "out of memory opening a file");
  }
  h->fd = fd;
  h->mode = mode;
  h->path = path;
  *out = h;
  return 0;
}

/* One read(2) that retries interruptions. */
static ssize_t fn_read(int fd, void *buf, size_t cap) {
  for (;;) {
    ssize_t n = ::read(fd, buf, cap);
    // Only EINTR loops; other errors return -1 with errno still set for the caller.
    if (n >= 0 || errno != EINTR) return n;
  }
}

int snlfrd(nlerr *er, nlfhdl *h, void *buf, size_t cap, size_t *got) {
  if (got) *got = 0;
  if (!h || h->fd < 0) return nlersett(er, NLFAC_NL, NLE_FREAD, "read from a closed file");
  // Answered before read is called, since a zero-byte read returns 0 and would be reported as the
  // end of the file.
  if (cap == 0) return 0;
  // Bytes the line reader has fetched ahead come first, which keeps the order right when both
  // readers are used on one handle. The call does not top up from the file: with 96 bytes left and
  // cap 200 it returns 96.
  if (h->rpos < h->rbuf.size()) {
    size_t n = std::min(cap, h->rbuf.size() - h->rpos);
    std::memcpy(buf, h->rbuf.data() + h->rpos, n);
    h->rpos += n;
    if (got) *got = n;
    return 0;
  }
  ssize_t n = fn_read(h->fd, buf, cap);
  if (n < 0) return fn_fail(er, NLE_FREAD, "cannot read", h->path.c_str(), errno);
  if (n == 0) return nlersett(er, NLFAC_NL, NLE_FEOF, "end of file " + h->path, {h->path});
  if (got) *got = static_cast<size_t>(n);
  return 0;
}

int snlfglh(nlerr *er, nlfhdl *h, char *buf, size_t cap, size_t *got) {
  if (got) *got = 0;
  // A cap of 1 has room for the NUL alone; the loop would store nothing and the result would look
  // like the end of the file.
  if (!h || h->fd < 0 || !buf || cap < 2)
    return nlersett(er, NLFAC_NL, NLE_FREAD, "line read from a closed file or into no room");
  size_t n = 0;
  // One byte stays reserved for the NUL. With cap 8 the line "abcdefghij" comes back as "abcdefg",
  // and the next call continues with "hij" and its newline.
  while (n < cap - 1) {
    if (h->rpos >= h->rbuf.size()) {
      h->rbuf.resize(4096);
      h->rpos = 0;
      ssize_t r = fn_read(h->fd, h->rbuf.data(), h->rbuf.size());
      if (r < 0) {
        int err = errno;
        // The resize above filled the buffer with 4096 zero bytes; left in place, they would be
        // handed out as file data by the next read.
        h->rbuf.clear();
        return fn_fail(er, NLE_FREAD, "cannot read", h->path.c_str(), err);
      }
      h->rbuf.resize(static_cast<size_t>(r));
      // Leaves the loop with what was collected, so a last line without a newline is still
      // returned with 0. The call after it finds nothing and reports NLE_FEOF.
      if (r == 0) break;
    }
    char c = h->rbuf[h->rpos++];
    buf[n++] = c;
    if (c == '\n') break;
  }
  buf[n] = '\0';
  if (got) *got = n;
  if (n == 0) return nlersett(er, NLFAC_NL, NLE_FEOF, "end of file " + h->path, {h->path});
  return 0;
}

int snlfwrt(nlerr *er, nlfhdl *h, const void *buf, size_t len, size_t *put) {
  if (put) *put = 0;
  if (!h || h->fd < 0) return nlersett(er, NLFAC_NL, NLE_FWRITE, "write to a closed file");
  const char *p = static_cast<const char *>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(h->fd, p + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Tells the caller how much reached the file before the error, since earlier rounds of the
      // loop may have written part of the data.
      if (put) *put = done;
      return fn_fail(er, NLE_FWRITE, "cannot write", h->path.c_str(), errno);
    }
    done += static_cast<size_t>(n);
  }
  if (put) *put = done;
  return 0;
}

int snlfprt(nlfhdl *h, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = nlvfmt(fmt, ap);
  va_end(ap);
  if (!h) return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : NLE_FWRITE;
  // No error record is passed on, so the return code is the caller's only sign of a failed write.
  return snlfwrt(nullptr, h, text.data(), text.size(), nullptr);
}

int snlfchd(nlerr *er, nlfhdl *h) {
  if (!h) return 0;
  int rc = 0;
  // An interrupted close counts as done and is not repeated, because on Linux the descriptor is
  // already released and its number may belong to another file by then.
  if (h->fd >= 0 && ::close(h->fd) != 0 && errno != EINTR)
    rc = fn_fail(er, NLE_FCLOSE, "cannot close", h->path.c_str(), errno);
  delete h;
  return rc;
}

int snlfdel(nlerr *er, const char *path) {
  if (!path || ::unlink(path) != 0) {
    // With a NULL path unlink was not called and errno would be stale, so EINVAL stands in as the
    // reason.
    int err = path ? errno : EINVAL;
    return fn_fail(er, err == ENOENT ? NLE_NOFILE : NLE_FDELETE, "cannot delete", path, err);
  }
  return 0;
}

int snlfrnm(nlerr *er, const char *from, const char *to) {
  if (!from || !to || ::rename(from, to) != 0) {
    int err = from && to ? errno : EINVAL;
    // The target goes into the leading text and the source follows as the path: "cannot rename to
    // b: a: reason".
    return fn_fail(er, NLE_FRENAME, std::string("cannot rename to ") + (to ? to : "") + ":", from,
                   err);
  }
  return 0;
}

int snlfacc(nlerr *er, const char *path, int how) {
  // With how 0 only existence is tested; NLF_READ | NLF_WRITE asks for both permissions at once
  // and fails if either is lacking.
  int amode = F_OK;
  if (how & NLF_READ) amode |= R_OK;
  if (how & (NLF_WRITE | NLF_APPEND)) amode |= W_OK;
  if (!path || ::access(path, amode) != 0)
    return fn_fail(er, NLE_FACCESS, "cannot access", path, path ? errno : EINVAL);
  return 0;
}

int snlflch(nlerr *er, const char *path, int64_t *when) {
  struct stat st;
  // stat follows symbolic links, so the time is that of the file a link points to.
  if (!path || ::stat(path, &st) != 0) {
    int err = path ? errno : EINVAL;
    return fn_fail(er, err == ENOENT ? NLE_NOFILE : NLE_FACCESS, "cannot examine", path, err);
  }
  // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
  if (when)
    *when = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return 0;
}

int snlfnhdir(nlerr *er, char *buf, size_t cap, size_t *len) {
  std::string home = fn_home();
  if (home.empty()) return nlersett(er, NLFAC_NL, NLE_NOHOME, "ZULMAR_HOME is not set");
  // Set before the size check, so a caller that gets NLE_TOOSMALL can retry with *len + 1 bytes.
  if (len) *len = home.size();
  if (!buf || cap < home.size() + 1)
    return nlersett(er, NLFAC_NL, NLE_TOOSMALL, "home directory name does not fit");
  std::memcpy(buf, home.c_str(), home.size() + 1);
  return 0;
}
