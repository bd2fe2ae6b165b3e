// Fuzz target: the replies of a database's reader as the agent's side reads
// them. The input is what a reader sends on its socket; the frames are read
// from a socketpair with zul_ReadFrame and taken as the replies to one
// session's requests, in the order the client sends them: LOGON, then
// PREPARE, EXECUTE and FETCHes until the statement is done, then the next
// PREPARE. A reply the client would refuse or find garbled ends the input, as
// it ends the reader; a reply it accepts must hold what the client relies on.
//
// An input that starts with the byte 0xFF is pieces instead, between
// separators, each sent as one frame with its length: the fuzzer may then
// grow or shrink a reply without mending the length before it.
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zul_reader.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// SQLite's limits, read here rather than from the code under test.
int sqlite_limit(int which) {
  sqlite3* db = nullptr;
  int n = -1;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
    n = sqlite3_limit(db, which, -1);
  sqlite3_close(db);
  return n;
}
const int kColumnLimit = sqlite_limit(SQLITE_LIMIT_COLUMN);
const int kParamLimit = sqlite_limit(SQLITE_LIMIT_VARIABLE_NUMBER);

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  if (bytes.size() >= at + 4) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// A ROWS batch accepted: no more rows than asked for, a value per column of
// each row, every text or blob inside the frame (each byte is read, for the
// sanitizer to see), and a batch that goes on has rows and no failure.
void check_rows(const ZulFrameIn& in, size_t ncols, const ZulRowsReply& rows) {
  check(in.Whole());
  check(rows.rows <= static_cast<size_t>(kZulReaderBatchRows));
  check(rows.values.size() == rows.rows * ncols);
  check(rows.done || (rows.rows > 0 && rows.end.code == 0));
  const char* lo = in.bytes.data();
  const char* hi = lo + in.bytes.size();
  unsigned sum = 0;
  for (const ZulValue& v : rows.values) {
    switch (v.kind) {
      case ZulValue::Null:
      case ZulValue::Int:
      case ZulValue::Real: check(v.p == nullptr && v.n == 0); break;
      case ZulValue::Text:
      case ZulValue::Blob:
        check(v.p != nullptr);
        if (v.n == 0) break;
        check(v.p >= lo && v.p <= hi && v.n <= static_cast<size_t>(hi - v.p));
        for (size_t i = 0; i < v.n; i++) sum += static_cast<unsigned char>(v.p[i]);
        break;
      default: check(false);
    }
  }
  (void)sum;
}

const char kSeparator[] = "\xfe\xfdZR";
const size_t kSeparatorSize = sizeof kSeparator - 1;

// The bytes the reader sends for the input: itself, or its pieces framed.
std::string stream_of(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  if (size == 0 || data[0] != 0xFF) return std::string(p, size);
  std::string out;
  const std::string rest(p + 1, size - 1);
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find(kSeparator, at, kSeparatorSize);
    if (end == std::string::npos) end = rest.size();
    const uint32_t len = static_cast<uint32_t>(end - at);
    if (len > 0) {
      out.append(reinterpret_cast<const char*>(&len), 4);
      out.append(rest, at, len);
    }
    at = end + kSeparatorSize;
  }
  return out;
}

// Fills a socketpair with stream and closes its writing end; false when it
// does not fit in the socket's buffer (such an input is not kept).
bool fill(const std::string& stream, int sv[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) __builtin_trap();
  size_t put = 0;
  while (put < stream.size()) {
    ssize_t n = send(sv[1], stream.data() + put, stream.size() - put, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  shutdown(sv[1], SHUT_WR);
  return put == stream.size();
}

// The request a reply answers, as the session goes on.
enum Want { kLogon, kPrepare, kRows };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t input_size) {
  const std::string stream = stream_of(input, input_size);
  const auto* data = reinterpret_cast<const uint8_t*>(stream.data());
  const size_t size = stream.size();
  int sv[2];
  if (!fill(stream, sv)) {
    close(sv[0]);
    close(sv[1]);
    return -1;
  }
  Want want = kLogon;
  size_t ncols = 0;
  size_t at = 0;  // where the next frame starts in the stream
  for (;;) {
    ZulFrameIn in;
    const int rc = zul_ReadFrame(sv[0], &in, 1000);
    uint32_t len = 0;
    if (size - at >= 4) std::memcpy(&len, data + at, 4);
    if (rc == ECONNRESET) {
      // the stream ended before the frame did
      check(size - at < 4 || (len >= 1 && len <= kZulReaderMaxFrame && size - at - 4 < len));
      break;
    }
    if (rc == EMSGSIZE) {
      check(size - at >= 4 && (len < 1 || len > kZulReaderMaxFrame));
      break;
    }
    check(rc == 0);
    // the frame read is the stream's, to its end and no further
    check(size - at >= 4 + static_cast<size_t>(len) && len == in.bytes.size() + 1);
    check(in.kind == data[at + 4]);
    check(in.bytes.empty() || std::memcmp(in.bytes.data(), data + at + 5, in.bytes.size()) == 0);
    at += 4 + static_cast<size_t>(len);

    ZulError err;
    const uint8_t kind = want == kLogon ? ZRD_OK : want == kPrepare ? ZRD_PREPARED : ZRD_ROWS;
    const ZulReplyRc sorted = zul_ReadReply(&in, kind, &err);
    if (sorted == ZRC_FAILED) {
      check(in.kind == ZRD_ERROR && in.Whole() && err.code > 0 && err.code < 65536);
      if (zul_ReaderEnds(err.code)) break;
      // a failed logon is tried again; a failed statement is left for the next
      if (want != kLogon) want = kPrepare;
      continue;
    }
    if (sorted != ZRC_OK) break;
    check(in.kind == kind);
    std::string what;
    if (want == kLogon) {
      ZulLogonReply ok;
      if (zul_ReadLogon(&in, &ok) != ZRC_OK) break;
      check(in.Whole());
      want = kPrepare;
    } else if (want == kPrepare) {
      std::vector<ZulColumnInfo> cols;
      std::vector<std::string> params;
      const ZulReplyRc got = zul_ReadPrepared(&in, &cols, &params, &what);
      if (got == ZRC_REFUSED) {
        // refused for a count above SQLite's limit, with none of its columns taken
        const uint32_t sent = u32_at(in.bytes, 0);
        const std::string columns = "a statement of " + std::to_string(sent) + " columns";
        const bool params_refused =
            what.size() > 11 && what.compare(what.size() - 11, 11, " parameters") == 0;
        check(sent > static_cast<uint32_t>(kColumnLimit) ? cols.empty() && what == columns
                                                         : params_refused);
        break;
      }
      if (got != ZRC_OK) break;
      check(in.Whole());
      check(kColumnLimit > 0 && cols.size() <= static_cast<size_t>(kColumnLimit));
      check(kParamLimit > 0 && params.size() <= static_cast<size_t>(kParamLimit));
      ncols = cols.size();
      want = kRows;
    } else {
      ZulRowsReply rows;
      const ZulReplyRc got = zul_ReadRows(&in, ncols, &rows, &what);
      if (got == ZRC_REFUSED) {
        check(!what.empty() && u32_at(in.bytes, 0) > static_cast<uint32_t>(kZulReaderBatchRows));
        break;
      }
      if (got != ZRC_OK) break;
      check_rows(in, ncols, rows);
      if (zul_ReaderEnds(rows.end.code)) break;
      if (rows.done) want = kPrepare;
    }
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
