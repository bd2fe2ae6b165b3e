/*
** Text kept in fixed-size blocks: appending never moves what was written
** before, so a large generated file costs one copy of each byte into its
** block and none when the file grows. The blocks are handed out in order
** for a gathered write. Text that goes to a file as it is made spills each
** full block to the file and fills the same block again, so that it is
** written through memory that stays in the cache.
*/
#ifndef KZ_BLOCK_TEXT_H
#define KZ_BLOCK_TEXT_H

#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class BlockText {
 public:
  /* Blocks of 2 MiB: large enough that a file of any size takes few
  ** blocks, and the size of a huge page. */
  static constexpr size_t kDefaultBlockSize = size_t{1} << 21;

  explicit BlockText(size_t block_size = kDefaultBlockSize) : block_size_(block_size ? block_size : 1) {}
  BlockText(const BlockText &) = delete;
  BlockText &operator=(const BlockText &) = delete;

  /* Appends n bytes from p. Always inline: the writers append many short
  ** texts of known length, which then cost a few moves each. */
  __attribute__((always_inline)) void append(const char *p, size_t n) {
    if (n <= static_cast<size_t>(end_ - cur_)) {
      if (n) std::memcpy(cur_, p, n);
      cur_ += n;
      return;
    }
    append_across(p, n);
  }
  __attribute__((always_inline)) void append(std::string_view s) { append(s.data(), s.size()); }
  /* Appends n copies of ch. */
  void append(size_t n, char ch);
  void push_back(char ch) {
    if (cur_ == end_) next_block();
    *cur_++ = ch;
  }
  __attribute__((always_inline)) BlockText &operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }
  BlockText &operator+=(char ch) {
    push_back(ch);
    return *this;
  }
  /* Appends v in decimal, as printf's %d writes it: straight into the
  ** block when the longest number fits there. */
  void append_int(long long v) {
    if (end_ - cur_ >= 20) {
      cur_ = std::to_chars(cur_, cur_ + 20, v).ptr;
      return;
    }
    append_int_across(v);
  }
  /* Appends v in decimal with leading zeros to width characters (sign
  ** included), as printf's %0<width>d writes it. */
  void append_int_padded(long long v, int width);

  /* From now on each full block is written to fd and its memory used again,
  ** in blocks of block_size. Only before the first append. */
  void spill_to(int fd, size_t block_size);
  /* Writes the held text to the spill file. Returns 0, or the errno of the
  ** first write to it that failed (the text after it is dropped). */
  int flush();

  /* The number of bytes written (spilled ones included). */
  size_t size() const { return full_ + static_cast<size_t>(cur_ - start_); }
  bool empty() const { return size() == 0; }
  /* The whole text as one string. */
  std::string str() const;
  /* Appends the written part of each block held in memory, in order, to pieces. */
  void pieces(std::vector<std::string_view> *pieces) const;

 private:
  void append_across(const char *p, size_t n);
  void append_int_across(long long v);
  size_t fit(size_t n);
  void next_block();
  void spill();

  size_t block_size_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char *start_ = nullptr;  /* the current (last) block */
  char *cur_ = nullptr;    /* next free byte in it */
  char *end_ = nullptr;    /* its end */
  size_t full_ = 0;        /* bytes in the blocks before it, or spilled */
  int spill_fd_ = -1;      /* the file full blocks go to, -1 for none */
  int spill_error_ = 0;    /* errno of the first failed spill */
};

#endif /* KZ_BLOCK_TEXT_H */
