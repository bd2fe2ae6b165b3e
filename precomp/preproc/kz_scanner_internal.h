/*
** Pieces the scanner's two files share.
*/
#ifndef KZ_SCANNER_INTERNAL_H
#define KZ_SCANNER_INTERNAL_H

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "kz_preproc.h"

/*
** Wide-character buffer of a literal, a number, a hint or a run: the first
** WIDE_INLINE characters in the object itself, so the common short text
** costs no allocation; a longer one moves to the heap, doubling.
*/
class WideText {
 public:
  enum { WIDE_INLINE = 64 };
  WideText() = default;
  WideText(std::initializer_list<uint32_t> chars) {
    for (uint32_t c : chars) push_back(c);
  }
  explicit WideText(size_t n) { resize(n); }
  WideText(const WideText &) = delete;
  WideText &operator=(const WideText &) = delete;

  void push_back(uint32_t c) {
    if (size_ == capacity_) reserve(capacity_ * 2);
    data_[size_++] = c;
  }
  void pop_back() { size_--; }
  uint32_t &back() { return data_[size_ - 1]; }
  uint32_t &operator[](size_t i) { return data_[i]; }
  uint32_t *data() { return data_; }
  const uint32_t *data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /* New characters are 0. */
  void resize(size_t n) {
    if (n > capacity_) reserve(n);
    for (size_t i = size_; i < n; i++) data_[i] = 0;
    size_ = n;
  }

 private:
  void reserve(size_t n) {
    auto grown = std::make_unique<uint32_t[]>(n);
    std::copy(data_, data_ + size_, grown.get());
    heap_ = std::move(grown);
    data_ = heap_.get();
    capacity_ = n;
  }
  uint32_t inline_[WIDE_INLINE];
  std::unique_ptr<uint32_t[]> heap_;
  uint32_t *data_ = inline_;
  size_t size_ = 0, capacity_ = WIDE_INLINE;
};

/* The next character of the stream. */
inline uint32_t scan_getc(PreprocessorContext *, CharStream *s) { return stream_getc(s); }
/* Whether c was the end of input. */
inline bool scan_at_end(const CharStream *s, uint32_t c) { return c == 0 && s->at_end; }
/* Stops the run: the stream refused a push-back (see scan_unget). */
[[noreturn]] void scan_unget_refused();
/*
** Pushes c back to the stream (a line end with its column); the end of
** input itself is never pushed. The scanner never looks further ahead than
** the stream's push-back stack holds, so a refused push-back is an internal
** consistency failure rather than a character silently lost.
*/
inline void scan_unget(PreprocessorContext *, CharStream *s, uint32_t c) {
  if (scan_at_end(s, c)) return;
  if (stream_ungetc(s, c) != STREAM_OK) scan_unget_refused();
}

/* A fresh multibyte text of the characters, from the context's allocator. */
char *scan_text(PreprocessorContext *ctx, const uint32_t *chars, size_t n);
/* scan_set_text for a text too long for the record. */
void scan_set_long_text(PreprocessorContext *ctx, TokenRecord *rec, const char *text);
/* Copies text into the record's 64-byte text field without splitting a
** character; a text that fits whole (most are a few bytes) splits none. */
inline void scan_set_text(PreprocessorContext *ctx, TokenRecord *rec, const char *text) {
  for (size_t i = 0; i < sizeof rec->text; i++)
    if ((rec->text[i] = text[i]) == '\0') return;
  scan_set_long_text(ctx, rec, text);
}

/* Character classes of the context's character set: a single byte straight
** from the set's class table, a wider character through the set's rules. */
inline unsigned scan_class(const PreprocessorContext *ctx, uint32_t c) {
  return c < 0x100 ? ctx->cs->classes[c] : lxcclass(ctx->cs, c);
}
/* space class, not the line end */
inline bool scan_is_blank(const PreprocessorContext *ctx, uint32_t c) {
  return c != '\n' && (scan_class(ctx, c) & LXC_SPACE) != 0;
}
inline bool scan_is_alnum(const PreprocessorContext *ctx, uint32_t c) {
  return (scan_class(ctx, c) & (LXC_LETTER | LXC_DIGIT)) != 0;
}
inline bool scan_is_alpha(const PreprocessorContext *ctx, uint32_t c) {
  return (scan_class(ctx, c) & LXC_LETTER) != 0;
}
inline bool scan_is_digit(const PreprocessorContext *ctx, uint32_t c) {
  return (scan_class(ctx, c) & LXC_DIGIT) != 0;
}
inline bool scan_is_xdigit(const PreprocessorContext *ctx, uint32_t c) {
  return (scan_class(ctx, c) & LXC_XDIGIT) != 0;
}

/* Option questions. */
inline bool scan_full_mode(const PreprocessorContext *ctx) { return ctx->parse_full; }
inline bool scan_partial_mode(const PreprocessorContext *ctx) { return ctx->parse_partial; }
inline bool scan_cpp_mode(const PreprocessorContext *ctx) { return ctx->code_cpp; }

/* Where a token or a literal began in the stream. */
struct ScanPosition {
  unsigned line;
  unsigned column;
};

/* The stream's position before its next character. */
inline ScanPosition scan_position(const CharStream *s) {
  return ScanPosition{static_cast<unsigned>(s->line), static_cast<unsigned>(s->column)};
}

/* Literals, numbers, hints and comments (kz_scanner_text.cpp). Each reads
** from just after its opening character(s); reports go through preproc_diag.
** A literal or comment left unfinished is reported where it began (at):
** that line holds the cause, and it is a line of the file also when the
** end of input is what cut the literal off. */
char *scan_c_string(PreprocessorContext *ctx, CharStream *s, ScanPosition at);
char *scan_sql_string(PreprocessorContext *ctx, CharStream *s, const char *prefix, ScanPosition at);
char *trim_national_literal(PreprocessorContext *ctx, char *literal);
void skip_comment(PreprocessorContext *ctx, CharStream *s, ScanPosition at);
char *scan_hint(PreprocessorContext *ctx, CharStream *s, bool comment_form);
/* A number from its first character c ('.' when it began with a full stop). */
char *scan_number(PreprocessorContext *ctx, CharStream *s, uint32_t c);
/* A stray run from its first character c. */
char *scan_stray_run(PreprocessorContext *ctx, CharStream *s, uint32_t c);

#endif /* KZ_SCANNER_INTERNAL_H */
