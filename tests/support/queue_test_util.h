// Shared fixture of the queue tests: a temporary agent directory, a keyed
// cipher, environments and small helpers to build and read records.
#ifndef ZULMAR_TESTS_QUEUE_TEST_UTIL_H
#define ZULMAR_TESTS_QUEUE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "queue.h"
#include "queue_cipher.h"
#include "test_env.h"

namespace qt {

using Bytes = std::vector<unsigned char>;

// The unique_ptr skips its deleter when it holds null, so a cipher that was never made is not
// passed to the free call.
struct CipherFree {
  void operator()(CipherContext *c) const { qtadfre_FreeCipher(c); }
};
using CipherPtr = std::unique_ptr<CipherContext, CipherFree>;

// No length goes with the key. c starts out null, so a create that leaves it unset gives an empty
// pointer.
inline CipherPtr makeCipher(const char *key8) {
  CipherContext *c = nullptr;
  qtadcre_CreateCipher(&c, reinterpret_cast<const unsigned char *>(key8));
  return CipherPtr(c);
}

// Closing is itself a check: a close that does not return Ok fails the running test when the
// pointer goes out of scope.
struct HandleClose {
  void operator()(QueueHandle *h) const { EXPECT_EQ(qtaqcls_CloseQueue(h, nullptr, 0, nullptr), QueueResult::Ok); }
};
using HandlePtr = std::unique_ptr<QueueHandle, HandleClose>;

// A record of n bytes whose content depends on id and n.
inline Bytes record(std::uint32_t id, std::size_t n) {
  Bytes b(n);
  std::uint32_t x = id * 2654435761u + static_cast<std::uint32_t>(n);
  for (std::size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat after very few
    // steps.
    b[i] = static_cast<unsigned char>(x >> 16);
  }
  // Records of four bytes or more start with their id in the machine's byte order; shorter ones
  // hold only generated bytes.
  if (n >= 4) std::memcpy(b.data(), &id, 4);
  return b;
}

// Borrows b's storage without copying, so b must outlive the result and not be resized meanwhile.
inline QueueData dataOf(const Bytes &b) {
  QueueData d{};
  d.length = static_cast<std::uint32_t>(b.size());
  d.data = const_cast<unsigned char *>(b.data());
  return d;
}

inline Bytes bytesOf(const QueueData &d) { return Bytes(d.data, d.data + d.length); }

inline Bytes readFile(const std::string &path) {
  std::string s = zt::read_file(path);
  return Bytes(s.begin(), s.end());
}

inline void writeFile(const std::string &path, const Bytes &b) {
  zt::write_file(path, std::string(b.begin(), b.end()));
}

inline bool fileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The bytes 78 56 34 12 (hex) give 0x12345678. The last byte is widened to unsigned before its
// shift, since 24 places could overflow an int. The caller makes sure that off + 3 lies inside b.
inline std::uint32_t le32(const Bytes &b, std::size_t off) {
  return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<std::uint32_t>(b[off + 3]) << 24;
}
inline void setLe32(Bytes &b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; i++) b[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A temporary agent directory with a keyed cipher and fast lock tries.
class QueueFixture : public ::testing::Test {
 protected:
  QueueFixture() : cipher_(makeCipher("k3y-0ne!")) {
    env_ = QueueEnv{};
    env_.cipher = cipher_.get();
    env_.cipher_ready = 1;
    env_.lock_policy = &fast_;
    // Copied after the lock policy is set, so both environments share it and differ only in the
    // cipher.
    plainEnv_ = env_;
    plainEnv_.cipher = nullptr;
    plainEnv_.cipher_ready = 0;
  }

  QueueCreateRecord rec(const std::string &name, std::uint32_t max_data, std::uint32_t plain = 0,
                        int file_backed = 1) const {
    QueueCreateRecord r;
    r.file_backed = file_backed;
    r.name = {dir_.path(), name, "q"};
    r.max_data = max_data;
    r.max_entries = 100;
    r.plain = plain;
    return r;
  }

  // A failed create is recorded as a test failure, but the test goes on with an empty pointer.
  HandlePtr create(const std::string &name, std::uint32_t max_data, std::uint32_t plain = 0,
                   int file_backed = 1, const QueueEnv *env = nullptr) {
    QueueStatus code = QueueResult::Ok;
    QueueCreateRecord r = rec(name, max_data, plain, file_backed);
    QueueHandle *h = qtaqcrt_CreateQueue(env ? env : &env_, &r, &code);
    EXPECT_NE(h, nullptr) << "create " << name << " code " << code;
    return HandlePtr(h);
  }

  // Unlike create, this expects nothing, so a test can provoke a refusal and look at the code.
  HandlePtr open(const std::string &name, int *code = nullptr, const QueueEnv *env = nullptr) {
    QueueStatus c = QueueResult::Ok;
    QueueFileName fn{dir_.path(), name, "q"};
    QueueHandle *h = qtaqopn_OpenQueue(env ? env : &env_, path(name), &fn, &c);
    if (code) *code = c;
    return HandlePtr(h);
  }

  std::string path(const std::string &name) const { return dir_ / (name + ".q"); }

  // Every entry from the head: {tag, record} (side files read through).
  std::vector<std::pair<std::uint32_t, Bytes>> contents(QueueHandle *h) {
    std::vector<std::pair<std::uint32_t, Bytes>> out;
    std::uint32_t n = 0;
    EXPECT_EQ(qtaqcnt_Count(h, &n), 0);
    // One item more than counted keeps the buffer non-empty for an empty queue. Its room is passed
    // as 16 per item: 3 entries make 4 items and 64.
    std::vector<QueueListItem> items(n + 1);
    std::uint32_t filled = 0;
    EXPECT_EQ(qtaqlst_ListEntries(h, QueueHeadMarker, items.data(), items.size() * 16, &filled), 0);
    EXPECT_EQ(filled, n);
    for (std::uint32_t i = 0; i < filled; i++) {
      QueueData d{};
      std::uint32_t tag = 0;
      EXPECT_EQ(qtaqrec_GetRecord(h, items[i].link, &d, &tag), 0);
      EXPECT_EQ(tag, items[i].tag);
      // The bytes are copied out before the data is freed; a null pointer counts as an empty
      // record.
      out.emplace_back(tag, d.data ? bytesOf(d) : Bytes());
      qtaqfre_FreeData(h, &d);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the environments go before the cipher and policy
  // they point to, and the directory goes last.
  zt::TempDir dir_;
  CipherPtr cipher_;
  OsOfdLockPolicy fast_ = {2, 20};
  QueueEnv env_;
  QueueEnv plainEnv_;
};

}  // namespace qt

#endif
