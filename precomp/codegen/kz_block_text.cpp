/*
** Text in fixed-size blocks (see kz_block_text.h).
*/
#include "kz_block_text.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

/* Starts a new, empty block after the current one; when spilling, writes
** the current one out and starts it again. */
void BlockText::next_block() {
  if (spill_fd_ >= 0 && start_) {
    spill();
    return;
  }
  full_ += static_cast<size_t>(cur_ - start_);
  blocks_.emplace_back(new char[block_size_]);
  start_ = cur_ = blocks_.back().get();
  end_ = start_ + block_size_;
}

/* Writes the current block to the spill file and empties it; after a
** failed write the text is dropped. */
void BlockText::spill() {
  const char *p = start_;
  size_t left = static_cast<size_t>(cur_ - start_);
  full_ += left;
  while (left > 0 && spill_error_ == 0) {
    ssize_t n = write(spill_fd_, p, left);
    if (n < 0) {
      if (errno != EINTR) spill_error_ = errno;
      continue;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  cur_ = start_;
}

void BlockText::spill_to(int fd, size_t block_size) {
  if (start_) return;
  spill_fd_ = fd;
  block_size_ = block_size ? block_size : 1;
}

int BlockText::flush() {
  if (spill_fd_ >= 0 && start_) spill();
  return spill_error_;
}

/* How many of n more bytes fit in the current block, starting a new one
** (or spilling this one) when it is full. */
size_t BlockText::fit(size_t n) {
  if (cur_ == end_) next_block();
  size_t room = static_cast<size_t>(end_ - cur_);
  return n < room ? n : room;
}

/* Fills the current block and continues in new ones. */
void BlockText::append_across(const char *p, size_t n) {
  for (size_t take; n > 0; p += take, n -= take) {
    take = fit(n);
    std::memcpy(cur_, p, take);
    cur_ += take;
  }
}

void BlockText::append(size_t n, char ch) {
  for (size_t take; n > 0; n -= take) {
    take = fit(n);
    std::memset(cur_, ch, take);
    cur_ += take;
  }
}

void BlockText::append_int_across(long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  append(buf, static_cast<size_t>(r.ptr - buf));
}

void BlockText::append_int_padded(long long v, int width) {
  char buf[24];
  unsigned long long magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  auto r = std::to_chars(buf, buf + sizeof buf, magnitude);
  int digits = static_cast<int>(r.ptr - buf);
  if (v < 0) push_back('-');
  int zeros = width - digits - (v < 0 ? 1 : 0);
  if (zeros > 0) append(static_cast<size_t>(zeros), '0');
  append(buf, static_cast<size_t>(digits));
}

std::string BlockText::str() const {
  std::string s;
  s.reserve(size());
  std::vector<std::string_view> parts;
  pieces(&parts);
  for (std::string_view p : parts) s.append(p.data(), p.size());
  return s;
}

void BlockText::pieces(std::vector<std::string_view> *parts) const {
  for (size_t i = 0; i < blocks_.size(); i++) {
    const char *b = blocks_[i].get();
    size_t used = i + 1 < blocks_.size() ? block_size_ : static_cast<size_t>(cur_ - start_);
    if (used) parts->emplace_back(b, used);
  }
}
