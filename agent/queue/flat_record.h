/*
** Flattened records: fixed-width little-endian integers and texts packed one
** after another into a byte buffer, as the agent's stored reports and the job
** parameter file hold them.
**
** Two forms of text occur:
**   - NUL-terminated texts placed back to back (the queue records); an absent
**     text is a single NUL;
**   - counted texts: a 32-bit length that counts the terminating NUL, then the
**     bytes and the NUL (the job parameter file); an absent text has length 1.
**
** The reader never reads past the end it was given: once a field does not fit
** (or a text lacks its terminator) it stops, every later read yields zero or
** an empty text, and ok() turns false for good.
*/
#ifndef AGENT_QUEUE_FLAT_RECORD_H
#define AGENT_QUEUE_FLAT_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

class FlatWriter {
 public:
  void u8(uint8_t v) { buf_.push_back(v); }
  void u16(uint16_t v) {
    buf_.push_back(static_cast<unsigned char>(v));
    buf_.push_back(static_cast<unsigned char>(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; i++) buf_.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  /* Bytes of no meaning (written as zeros). */
  void zeros(size_t n) { buf_.insert(buf_.end(), n, 0); }
  /* A NUL-terminated text; NULL stores a single NUL. */
  void cstr(const char *s) {
    if (s) buf_.insert(buf_.end(), s, s + std::strlen(s));
    buf_.push_back(0);
  }
  void cstr(const std::string &s) { cstr(s.c_str()); }
  /* A counted text: length including the NUL, the bytes, the NUL. */
  void counted(const char *s) {
    size_t n = s ? std::strlen(s) : 0;
    u32(static_cast<uint32_t>(n + 1));
    if (n) buf_.insert(buf_.end(), s, s + n);
    buf_.push_back(0);
  }
  void counted(const std::string &s) { counted(s.c_str()); }
  /* Overwrites a 32-bit field written earlier at offset off. */
  void patch32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) buf_[off + i] = static_cast<unsigned char>(v >> (8 * i));
  }
  size_t size() const { return buf_.size(); }
  std::vector<unsigned char> &bytes() { return buf_; }

 private:
  std::vector<unsigned char> buf_;
};

class FlatReader {
 public:
  FlatReader(const unsigned char *p, size_t len) : p_(p), len_(len) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t left() const { return ok_ ? len_ - pos_ : 0; }

  uint8_t u8() {
    if (!take(1)) return 0;
    return p_[pos_ - 1];
  }
  uint16_t u16() {
    if (!take(2)) return 0;
    const unsigned char *q = p_ + pos_ - 2;
    return static_cast<uint16_t>(q[0] | q[1] << 8);
  }
  uint32_t u32() {
    if (!take(4)) return 0;
    const unsigned char *q = p_ + pos_ - 4;
    return q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24;
  }
  void skip(size_t n) { take(n); }

  /* A NUL-terminated text; fails when no NUL comes before the end. */
  std::string cstr() {
    if (!ok_) return std::string();
    const void *nul = std::memchr(p_ + pos_, 0, len_ - pos_);
    if (!nul) {
      ok_ = false;
      return std::string();
    }
    size_t n = static_cast<size_t>(static_cast<const unsigned char *>(nul) - (p_ + pos_));
    std::string s(reinterpret_cast<const char *>(p_ + pos_), n);
    pos_ += n + 1;
    return s;
  }

  /*
  ** A counted text. The length must be at least 1, fit what is left and end
  ** on a NUL; the text is what comes before its first NUL.
  */
  std::string counted() {
    uint32_t n = u32();
    if (!ok_ || n == 0 || n > len_ - pos_ || p_[pos_ + n - 1] != 0) {
      ok_ = false;
      return std::string();
    }
    std::string s(reinterpret_cast<const char *>(p_ + pos_));
    pos_ += n;
    return s;
  }

 private:
  bool take(size_t n) {
    if (!ok_ || n > len_ - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }

  const unsigned char *p_;
  size_t len_;
  size_t pos_ = 0;
  bool ok_ = true;
};

#endif /* AGENT_QUEUE_FLAT_RECORD_H */
