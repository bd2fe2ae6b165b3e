/*
** zul_reader_wire.cpp - the frames between the agent and a database's reader.
*/
#include "zul_reader.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

/* Milliseconds left before until, for poll (-1: no limit). */
int Left(bool limited, Clock::time_point until) {
  if (!limited) return -1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(ms);
}

/* Waits until fd is ready for events; 0, or ETIMEDOUT or poll's errno. */
int WaitFor(int fd, short events, bool limited, Clock::time_point until) {
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int n = poll(&p, 1, Left(limited, until));
    if (n > 0) return 0;
    if (n == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

/* Reads n bytes into p; 0 or an errno value (ECONNRESET at the end of the stream). */
int ReadAll(int fd, char* p, size_t n, bool limited, Clock::time_point until) {
  while (n > 0) {
    if (int rc = WaitFor(fd, POLLIN, limited, until)) return rc;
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

int zul_WriteFrame(int fd, const std::string& frame, int timeout_ms) {
  const bool limited = timeout_ms >= 0;
  const Clock::time_point until =
      Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
  const char* p = frame.data();
  size_t n = frame.size();
  while (n > 0) {
    if (int rc = WaitFor(fd, POLLOUT, limited, until)) return rc;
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

int zul_ReadFrame(int fd, ZulFrameIn* in, int timeout_ms) {
  const bool limited = timeout_ms >= 0;
  const Clock::time_point until =
      Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
  uint32_t len = 0;
  if (int rc = ReadAll(fd, reinterpret_cast<char*>(&len), sizeof len, limited, until)) return rc;
  if (len < 1 || len > kZulReaderMaxFrame) return EMSGSIZE;
  char kind = 0;
  if (int rc = ReadAll(fd, &kind, 1, limited, until)) return rc;
  in->kind = static_cast<uint8_t>(kind);
  in->bytes.resize(len - 1);
  in->at = 0;
  in->bad = false;
  return ReadAll(fd, in->bytes.data(), in->bytes.size(), limited, until);
}
