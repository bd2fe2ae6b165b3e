/*
** zul_reader_wire.cpp - the frames between the agent and a database's reader.
*/
#include "zul_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

/* Milliseconds left before until, for poll (-1: no limit). */
int Left(bool limited, Clock::time_point until) {
  if (!limited) return -1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(ms);
}

/* The process's stop descriptor (zul_SetStopDescriptor), or -1. */
std::atomic<int> g_stop_fd{-1};

/* How often a wait looks at the state of the process it watches. */
const int kWatchSliceMs = 50;

/*
** Waits until fd is ready for events; 0, ETIMEDOUT, kZulPeerStopped when
** the process watch (not 0) is stopped, kZulStopping once the process's stop
** descriptor is readable, or poll's errno. A watched wait
** polls in slices and looks at the process between them, so a stopped peer
** is given up within a slice, not at the end of the time-out.
*/
int WaitFor(int fd, short events, bool limited, Clock::time_point until, pid_t watch) {
  for (;;) {
    struct pollfd p[2] = {{fd, events, 0}, {g_stop_fd.load(), POLLIN, 0}};
    const nfds_t count = p[1].fd >= 0 ? 2 : 1;
    int left = Left(limited, until);
    const bool sliced = watch > 0 && (left < 0 || left > kWatchSliceMs);
    int n = poll(p, count, sliced ? kWatchSliceMs : left);
    if (n > 0 && count == 2 && p[1].revents) return kZulStopping;
    if (n > 0) return 0;
    if (n == 0 && !sliced) return ETIMEDOUT;
    if (n < 0 && errno != EINTR) return errno;
    if (n == 0 && zul_PeerStopped(watch)) return kZulPeerStopped;
  }
}

/* Reads n bytes into p; 0, kZulPeerStopped or an errno value (ECONNRESET at
** the end of the stream). */
int ReadAll(int fd, char* p, size_t n, bool limited, Clock::time_point until, pid_t watch) {
  while (n > 0) {
    if (int rc = WaitFor(fd, POLLIN, limited, until, watch)) return rc;
    ssize_t got = recv(fd, p, n, MSG_DONTWAIT);
    if (got == 0) return ECONNRESET;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return 0;
}

}  // namespace

ZulFrameOut::ZulFrameOut(uint8_t kind) : bytes(4, '\0') { bytes += static_cast<char>(kind); }

void ZulFrameOut::U8(uint8_t v) { bytes += static_cast<char>(v); }

void ZulFrameOut::U32(uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }

void ZulFrameOut::I64(int64_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }

void ZulFrameOut::F64(double v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }

void ZulFrameOut::Bytes(const char* p, size_t n) {
  U32(static_cast<uint32_t>(n));
  if (n) bytes.append(p, n);
}

void ZulFrameOut::Value(const ZulValue& v) {
  U8(static_cast<uint8_t>(v.kind));
  switch (v.kind) {
    case ZulValue::Null: break;
    case ZulValue::Int: I64(v.i); break;
    case ZulValue::Real: F64(v.d); break;
    case ZulValue::Text:
    case ZulValue::Blob: Bytes(v.p, v.n); break;
  }
}

const std::string& ZulFrameOut::Done() {
  uint32_t n = static_cast<uint32_t>(bytes.size() - 4);
  std::memcpy(bytes.data(), &n, 4);
  return bytes;
}

/* Copies the next n bytes of the frame into out; past its end sets bad and
** leaves out as it was (zero). */
void ZulFrameIn::Take(void* out, size_t n) {
  if (bad || bytes.size() - at < n) {
    bad = true;
    return;
  }
  std::memcpy(out, bytes.data() + at, n);
  at += n;
}

void ZulFrameIn::Bytes(const char** p, size_t* n) {
  uint32_t len = U32();
  if (bad || bytes.size() - at < len) {
    bad = true;
    *p = "";
    *n = 0;
    return;
  }
  *p = bytes.data() + at;
  *n = len;
  at += len;
}

std::string ZulFrameIn::Text() {
  const char* p;
  size_t n;
  Bytes(&p, &n);
  return std::string(p, n);
}

void ZulFrameIn::Value(ZulValue* v) {
  *v = ZulValue();
  uint8_t kind = U8();
  switch (kind) {
    case ZulValue::Null: break;
    case ZulValue::Int:
      v->kind = ZulValue::Int;
      v->i = I64();
      break;
    case ZulValue::Real:
      v->kind = ZulValue::Real;
      v->d = F64();
      break;
    case ZulValue::Text:
    case ZulValue::Blob:
      v->kind = static_cast<ZulValue::Kind>(kind);
      Bytes(&v->p, &v->n);
      break;
    default: bad = true; break;
  }
}

ZulReplyRc zul_ReadReply(ZulFrameIn* in, uint8_t want, ZulError* err) {
  if (in->kind == ZRD_ERROR) {
    err->code = static_cast<int>(in->U32());
    err->text = in->Text();
    if (in->Whole() && err->code > 0 && err->code < 65536) return ZRC_FAILED;
    return ZRC_GARBLED;
  }
  return in->kind == want ? ZRC_OK : ZRC_GARBLED;
}

ZulReplyRc zul_ReadLogon(ZulFrameIn* in, ZulLogonReply* out) {
  out->in_txn = in->U8() != 0;
  out->privileged = static_cast<int>(in->U32());
  out->dev = in->I64();
  out->ino = in->I64();
  out->verifier = in->Text();
  return in->Whole() ? ZRC_OK : ZRC_GARBLED;
}

namespace {

/* Limit which of this process's SQLite as built (a fresh connection's). */
uint32_t SqliteLimit(int which) {
  sqlite3* db = nullptr;
  int n = 0;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
    n = sqlite3_limit(db, which, -1);
  sqlite3_close(db);
  return n > 0 ? static_cast<uint32_t>(n) : 32767u;
}

}  // namespace

uint32_t zul_ReaderMaxColumns() {
  static const uint32_t n = SqliteLimit(SQLITE_LIMIT_COLUMN);
  return n;
}

uint32_t zul_ReaderMaxParams() {
  static const uint32_t n = SqliteLimit(SQLITE_LIMIT_VARIABLE_NUMBER);
  return n;
}

ZulReplyRc zul_ReadPrepared(ZulFrameIn* in, std::vector<ZulColumnInfo>* cols,
                            std::vector<std::string>* params, std::string* what) {
  cols->clear();
  params->clear();
  const uint32_t ncols = in->U32();
  if (ncols > zul_ReaderMaxColumns()) {
    *what = "a statement of " + std::to_string(ncols) + " columns";
    return ZRC_REFUSED;
  }
  /* a short frame stops the loops: a count is never trusted for a size */
  for (uint32_t i = 0; i < ncols && !in->bad; i++) {
    ZulColumnInfo ci;
    ci.name = in->Text();
    ci.type = static_cast<int16_t>(in->U32());
    ci.dsize = static_cast<int32_t>(in->U32());
    ci.dbsize = static_cast<int32_t>(in->U32());
    ci.prec = static_cast<int16_t>(in->U32());
    ci.scale = static_cast<int16_t>(in->U32());
    ci.nullok = static_cast<int16_t>(in->U32());
    cols->push_back(ci);
  }
  const uint32_t nparams = in->U32();
  if (nparams > zul_ReaderMaxParams()) {
    *what = "a statement of " + std::to_string(nparams) + " parameters";
    return ZRC_REFUSED;
  }
  for (uint32_t i = 0; i < nparams && !in->bad; i++) params->push_back(in->Text());
  return in->Whole() ? ZRC_OK : ZRC_GARBLED;
}

ZulReplyRc zul_ReadRows(ZulFrameIn* in, size_t ncols, ZulRowsReply* out, std::string* what) {
  const uint32_t n = in->U32();
  const uint32_t sent_cols = in->U32();
  out->rows = 0;
  out->values.clear();
  if (n > static_cast<uint32_t>(kZulReaderBatchRows)) {
    *what = "a batch of " + std::to_string(n) + " rows (at most " +
            std::to_string(kZulReaderBatchRows) + " are asked for)";
    return ZRC_REFUSED;
  }
  /* each value takes at least a byte: the count is checked before it sizes anything */
  if (sent_cols != ncols || (ncols == 0 && n != 0) ||
      static_cast<uint64_t>(n) * ncols > in->bytes.size())
    return ZRC_GARBLED;
  out->values.resize(static_cast<size_t>(n) * ncols);
  for (ZulValue& v : out->values) in->Value(&v);
  out->done = in->U8() != 0;
  out->end.code = static_cast<int>(in->U32());
  out->end.text = in->Text();
  out->changes = in->I64();
  out->in_txn = in->U8() != 0;
  if (!in->Whole() || (!out->done && (n == 0 || out->end.code != 0))) return ZRC_GARBLED;
  out->rows = n;
  return ZRC_OK;
}

bool zul_PeerStopped(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  /* "pid (name) state ...": the name may hold anything, ")" included */
  const char* end = std::strrchr(buf, ')');
  return end && end[1] == ' ' && (end[2] == 'T' || end[2] == 't');
}

void zul_SetStopDescriptor(int fd) { g_stop_fd.store(fd); }

int zul_WriteFrame(int fd, const std::string& frame, int timeout_ms, pid_t watch) {
  const bool limited = timeout_ms >= 0;
  const Clock::time_point until =
      Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
  const char* p = frame.data();
  size_t n = frame.size();
  while (n > 0) {
    if (int rc = WaitFor(fd, POLLOUT, limited, until, watch)) return rc;
    ssize_t put = send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return 0;
}

int zul_WaitStarted(int fd, pid_t pid, int timeout_ms, void* buf, size_t n, ssize_t* got) {
  const bool limited = timeout_ms >= 0;
  const Clock::time_point until =
      Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
  *got = -1;
  if (int rc = WaitFor(fd, POLLIN, limited, until, pid)) return rc;
  while ((*got = read(fd, buf, n)) < 0)
    if (errno != EINTR) return errno;
  return 0;
}

int zul_ReadFrame(int fd, ZulFrameIn* in, int timeout_ms, pid_t watch) {
  const bool limited = timeout_ms >= 0;
  const Clock::time_point until =
      Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
  uint32_t len = 0;
  if (int rc = ReadAll(fd, reinterpret_cast<char*>(&len), sizeof len, limited, until, watch))
    return rc;
  if (len < 1 || len > kZulReaderMaxFrame) return EMSGSIZE;
  char kind = 0;
  if (int rc = ReadAll(fd, &kind, 1, limited, until, watch)) return rc;
  in->kind = static_cast<uint8_t>(kind);
  in->bytes.resize(len - 1);
  in->at = 0;
  in->bad = false;
  return ReadAll(fd, in->bytes.data(), in->bytes.size(), limited, until, watch);
}
