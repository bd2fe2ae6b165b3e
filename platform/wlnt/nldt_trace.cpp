/*
** Trace and log streams: time-stamped lines written whole under a lock.
*/
#include "nldt.h"
#include "nlvfmt.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* The name path with "_<k>" put before its extension (or at its end). */
std::string dt_numbered(const std::string &path, int k) {
  // Only a dot inside the last path component counts as an extension. "/logs/a.trc" with k 2 gives
  // "/logs/a_2.trc"; in "logs.d/net" the dot belongs to the directory, so the result is
  // "logs.d/net_2".
  std::string tail = "_" + std::to_string(k);
  size_t slash = path.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // dot == base is a leading dot, as in ".trace": that is the whole name, so the number goes at
  // its end.
  if (dot == std::string::npos || dot <= base) return path + tail;
  return path.substr(0, dot) + tail + path.substr(dot);
}

}  // namespace

// Returns a descriptor in append mode, or -1 with errno telling why. *used is set on success only
// and may be a numbered variant of path.
int nldtopenfile(const std::string &path, std::string *used) {
  /* A directory other accounts may add files to (world-writable, or sticky
  ** like /tmp) may hold a name planted by any of them: only a file this
  ** call creates is written there. */
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat ds;
  bool shared = ::stat(dir.c_str(), &ds) == 0 && (ds.st_mode & (S_ISVTX | S_IWOTH)) != 0;
  // O_NOFOLLOW refuses a symbolic link as the last component; O_NONBLOCK keeps the open from
  // hanging on a FIFO without a reader. O_APPEND makes writes land at the current end, which
  // dt_write_capped relies on after cutting the file.
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  if (shared) flags |= O_EXCL;
  std::string name = path;
  // The first try is path itself, the later ones "_1" to "_100", so the search ends after 101
  // taken names.
  for (int k = 1;; k++) {
    int fd = ::open(name.c_str(), flags, 0600);
    if (fd >= 0) {
      struct stat st;
      // A device, or a FIFO with a reader, can still open, so the type is checked on the
      // descriptor itself.
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno; nldtopen turns this value into its message.
        errno = EINVAL;
        return -1;
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      if (used) *used = name;
      return fd;
    }
    if (!shared || errno != EEXIST || k > 100) return -1;
    name = dt_numbered(path, k);
  }
}

namespace {

/* Writes all of s to fd, retrying short writes and interruptions. */
void dt_writeall(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any other failure drops the rest without a report, so a full disk loses lines but does not
      // fail the traced call.
      return;
    }
    done += static_cast<size_t>(n);
  }
}

std::string dt_header(const nldtctx *ctx, const char *func) {
  char stamp[40];
  nldtstamp(stamp, sizeof stamp);
  std::string h = stamp;
  h += " [" + std::to_string(getpid());
  if (ctx && ctx->tag && *ctx->tag) h += std::string(" ") + ctx->tag;
  h += "] ";
  if (func && *func) h += std::string(func) + ": ";
  return h;
}

/*
** Writes s to a capped file (the caller holds its stream's lock): when the
** file would pass max bytes, it is cut to nothing first and the cut said in
** a line of its own; what still does not fit is left out.
*/
void dt_write_capped(int fd, unsigned long long max, const std::string &s) {
  struct stat st;
  // A max of 0 means no cap. Without a regular file there is no size to compare, so the text is
  // written as it is.
  if (max == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    dt_writeall(fd, s);
    return;
  }
  unsigned long long size = static_cast<unsigned long long>(st.st_size);
  // The size is read from the file for each write, so bytes from earlier runs count too. With max
  // 5000 and 4900 bytes present, 100 more still fit and 101 cause a cut.
  if (size + s.size() <= max) {
    dt_writeall(fd, s);
    return;
  }
  std::string cut = dt_header(nullptr, "nldtcap") + "the file reached its cap of " +
                    std::to_string(max) +
                    " bytes and was cut: the lines before this one are gone\n";
  if (::ftruncate(fd, 0) != 0) return; /* a file that cannot be cut takes no more */
  std::string out = cut + s;
  if (out.size() > max) out.resize(static_cast<size_t>(max));
  dt_writeall(fd, out);
}

void dt_emit(nldtrc *trc, const std::string &s) {
  // Held over the descriptor test, the size check and the write, so lines of several threads do
  // not mix and a cut cannot fall between another thread's check and its write.
  std::lock_guard<std::mutex> g(trc->lock);
  if (trc->fd < 0) return;
  // Standard error is not owned and is therefore not cut, even when it is redirected to a file.
  if (trc->owned) dt_write_capped(trc->fd, trc->max_bytes, s);
  else dt_writeall(trc->fd, s);
}

unsigned long long dt_cap(unsigned long long max_bytes) {
  return max_bytes == 0 ? 0 : max_bytes < NLDT_MIN_CAP ? NLDT_MIN_CAP : max_bytes;
}

}  // namespace

std::string nlvfmt(const char *fmt, va_list ap) {
  char small[512];
  va_list ap2;
  // vsnprintf uses up the list it is given, so both passes work on copies and ap stays usable for
  // the second one.
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, fmt ? fmt : "", ap2);
  va_end(ap2);
  std::string s;
  if (n < 0) return s;
  // n excludes the NUL: 511 characters fit in small, 512 need the second pass.
  if (static_cast<size_t>(n) < sizeof small) return s.assign(small, static_cast<size_t>(n));
  s.resize(static_cast<size_t>(n) + 1);
  va_copy(ap2, ap);
  std::vsnprintf(s.data(), s.size(), fmt, ap2);
  va_end(ap2);
  s.resize(static_cast<size_t>(n));
  return s;
}

void nldtstamp(char *buf, size_t cap) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  char day[32];
  std::strftime(day, sizeof day, "%Y-%m-%d %H:%M:%S", &tm);
  // Nanoseconds become hundredths, cut and not rounded: 459000000 gives ".45".
  std::snprintf(buf, cap, "%s.%02ld", day, ts.tv_nsec / 10000000);
}

int nldtopen(nlerr *er, const char *path, int level, nldtrc **out) {
  if (!out) return NLE_INTERNAL;
  *out = nullptr;
  int fd = 2;
  std::string used;
  if (path) {
    fd = nldtopenfile(path, &used);
    if (fd < 0) {
      // Saved at once, because building the message allocates memory and may change errno.
      int err = errno;
      return nlersett(er, NLFAC_NL, NLE_TRCOPEN,
                      std::string("cannot open trace file ") + path + ": " + std::strerror(err),
                      {path, err});
    }
  }
  nldtrc *t = new (std::nothrow) nldtrc;
  if (!t) {
    if (path) ::close(fd);
    return nlersett(er, NLFAC_NL, NLE_NOMEM, "out of memory for the trace");
  }
  t->fd = fd;
  t->owned = path != nullptr;
  t->level = level;
  t->path = used;  /* the name written, which differs when the given one was taken */
  *out = t;
  return 0;
}

void nldtcap(nldtrc *trc, unsigned long long max_bytes) {
  if (!trc) return;
  std::lock_guard<std::mutex> g(trc->lock);
  // Nothing is cut here; the new cap is applied by the next write.
  trc->max_bytes = dt_cap(max_bytes);
}

void nldlcap(nldlog *log, unsigned long long max_bytes) {
  if (!log) return;
  std::lock_guard<std::mutex> g(log->lock);
  log->max_bytes = dt_cap(max_bytes);
}

void nldtclose(nldtrc *trc) {
  if (!trc) return;
  // The lock is not taken and goes away with the object, so other threads must have stopped using
  // the trace.
  if (trc->owned && trc->fd >= 0) ::close(trc->fd);
  delete trc;
}

void nldtfunc(nldtrc *trc, const char *list) {
  if (!trc) return;
  // The new list replaces the old one. A null or blank list leaves funcs empty, which nldton reads
  // as all functions. Neither takes the lock, so set the list before other threads trace.
  trc->funcs.clear();
  std::string cur;
  for (const char *p = list ? list : ""; ; p++) {
    char c = *p;
    if (c == '\0' || c == ',' || c == ' ' || c == '\t' || c == '(' || c == ')') {
      if (!cur.empty()) trc->funcs.push_back(cur);
      cur.clear();
      // Tested after the push, so the last word is kept although no separator follows it.
      if (c == '\0') break;
    } else {
      cur += c;
    }
  }
}

int nldtlev(const nldtrc *trc) { return trc ? trc->level : 0; }

int nldton(const nldtrc *trc, const char *func, int level, unsigned long ids) {
  if (!trc || level <= 0 || level > trc->level) return 0;
  // The mask filters only when both sides are non-zero: mask 4 drops ids 3 but lets ids 0 through.
  if (trc->mask && ids && !(ids & trc->mask)) return 0;
  if (trc->funcs.empty()) return 1;
  if (!func) return 0;
  // Entries match as prefixes: "nncp" selects "nncp_open" as well.
  for (const std::string &f : trc->funcs)
    if (std::strncmp(func, f.c_str(), f.size()) == 0) return 1;
  return 0;
}

void nldtr1(nldtrc *trc, const nldtctx *ctx, const char *func, int level, unsigned long ids,
            const char *fmt, ...) {
  // Tested before formatting, so a call that is switched off costs no text building.
  if (!nldton(trc, func, level, ids)) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = nlvfmt(fmt, ap);
  va_end(ap);
  std::string line = dt_header(ctx, func) + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  dt_emit(trc, line);
}

void nldtdump(nldtrc *trc, const char *func, const void *data, size_t len) {
  if (!nldton(trc, func, NLDT_DUMP, 0)) return;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  std::string out = dt_header(nullptr, func) + std::to_string(len) + " bytes:\n";
  for (size_t off = 0; off < len; off += 16) {
    char hex[64] = "", chars[17] = "";
    size_t n = len - off < 16 ? len - off : 16;
    size_t h = 0;
    // Runs to 16 even on a short row, padding three blanks for a missing byte so that the text
    // column lines up. For len 20 the second row has 4 bytes and 36 blanks.
    for (size_t i = 0; i < 16; i++) {
      if (i < n) h += std::snprintf(hex + h, sizeof hex - h, "%02x ", p[off + i]);
      else h += std::snprintf(hex + h, sizeof hex - h, "   ");
      if (i < n) chars[i] = (p[off + i] >= 0x20 && p[off + i] < 0x7f) ? static_cast<char>(p[off + i]) : '.';
    }
    chars[n] = '\0';
    char line[128];
    std::snprintf(line, sizeof line, "  %08zx  %s %s\n", off, hex, chars);
    out += line;
  }
  // The dump goes out as one text, so no other thread's line can fall between its rows.
  dt_emit(trc, out);
}

nldtrc *nldtshget(nldtrc *trc) { return trc; }

void nldsfprintf(nldtrc *trc, const char *fmt, ...) {
  if (!trc) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = nlvfmt(fmt, ap);
  va_end(ap);
  // Written without header, level test or added newline: the caller supplies whole lines.
  dt_emit(trc, text);
}

void nldsflush(nldtrc *trc) {
  // Lines go to the file with write(2) as they are made; nothing is held back.
  (void)trc;
}

int nldlopen(nlerr *er, const char *path, nldlog **out) {
  if (!out || !path) return NLE_INTERNAL;
  *out = new (std::nothrow) nldlog;
  if (!*out) return nlersett(er, NLFAC_NL, NLE_NOMEM, "out of memory for the log");
  (*out)->path = path;
  return 0;
}

void nldlclose(nldlog *log) {
  if (!log) return;
  if (log->fd >= 0) ::close(log->fd);
  delete log;
}

void nldlprintf(nldlog *log, const char *fmt, ...) {
  if (!log) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = nlvfmt(fmt, ap);
  va_end(ap);
  std::string line = dt_header(nullptr, nullptr) + text;
  if (line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> g(log->lock);
  // Opened under the lock, so two threads cannot both open the file. After a failure the flag
  // stops further tries, and later lines are dropped.
  if (log->fd < 0 && !log->failed) {
    std::string used;
    log->fd = nldtopenfile(log->path, &used);
    log->failed = log->fd < 0;
    if (log->fd >= 0) log->path = used;
  }
  if (log->fd >= 0) dt_write_capped(log->fd, log->max_bytes, line);
}
