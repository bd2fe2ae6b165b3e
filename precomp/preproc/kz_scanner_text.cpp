/*
** The scanner's longer pieces of text: C string and single-quoted literals,
** national literals, comments, optimizer hints, numbers and stray runs.
*/
#include <cstring>

#include "kz_scanner_internal.h"

namespace {

/* Reports KG2 message number at a position of the stream. */
void report(PreprocessorContext *ctx, CharStream *s, const char *severity, int number, ScanPosition at) {
  preproc_diag(ctx, severity, number, at.line, at.column, s->name);
}

char *finish_text(PreprocessorContext *ctx, const WideText &w) { return scan_text(ctx, w.data(), w.size()); }

}  // namespace

/*
** A C string literal, after its opening quote: the text with both quotes.
** A backslash keeps the character after it when that is a line end, a quote
** or a backslash; a doubled quote after a character stays in the literal.
** The end of input (S 10) and a line end (S 21, consumed) end it unclosed;
** both are reported at the opening quote, at.
** "" is examined once more: two further quotes make it """".
*/
char *scan_c_string(PreprocessorContext *ctx, CharStream *s, ScanPosition at) {
  WideText w{'"'};
  uint32_t c = scan_getc(ctx, s);
  if (c == '"') {
    w.push_back('"');
    uint32_t a = scan_getc(ctx, s);
    if (a == '"') {
      uint32_t b = scan_getc(ctx, s);
      if (b == '"') {
        w.push_back('"');
        w.push_back('"');
      } else {
        scan_unget(ctx, s, b);
        scan_unget(ctx, s, a);
      }
    } else {
      scan_unget(ctx, s, a);
    }
    return finish_text(ctx, w);
  }
  for (;;) {
    if (scan_at_end(s, c)) {
      report(ctx, s, "S", KG2_EOF_IN_LITERAL, at);
      break;
    }
    if (c == '\n') {
      report(ctx, s, "S", KG2_NEWLINE_IN_STRING, at);
      break;
    }
    if (c == '\\') {
      w.push_back('\\');
      uint32_t n = scan_getc(ctx, s);
      if (n == '\n' || n == '"' || n == '\'' || n == '\\') {
        w.push_back(n);
        c = scan_getc(ctx, s);
      } else {
        c = n;  /* read again normally */
        continue;
      }
    } else {
      w.push_back(c);
      c = scan_getc(ctx, s);
    }
    bool ended = false;
    while (c == '"') {
      uint32_t n = scan_getc(ctx, s);
      if (n != '"') {
        scan_unget(ctx, s, n);
        ended = true;
        break;
      }
      w.push_back('"');
      w.push_back('"');
      c = scan_getc(ctx, s);
    }
    if (ended) break;
  }
  w.push_back('"');
  return finish_text(ctx, w);
}

/*
** A single-quoted literal (SQL string or C character constant), after its
** opening quote, with prefix (such as "N") before it: the text with its
** quotes. A doubled quote stays in; '\'' keeps going only when another
** quote follows; a backslash before a line end drops both; line ends are
** kept. The end of input reports S 10 at the literal's start, at.
*/
char *scan_sql_string(PreprocessorContext *ctx, CharStream *s, const char *prefix, ScanPosition at) {
  WideText w;
  for (const char *p = prefix; *p; p++) w.push_back(static_cast<unsigned char>(*p));
  size_t start = w.size();
  w.push_back('\'');
  uint32_t c = scan_getc(ctx, s);
  for (;;) {
    if (scan_at_end(s, c)) {
      report(ctx, s, "S", KG2_EOF_IN_LITERAL, at);
      break;
    }
    if (c == '\\') {
      uint32_t n = scan_getc(ctx, s);
      if (n == '\n') {
        c = scan_getc(ctx, s);
        continue;
      }
      w.push_back('\\');
      c = n;
      continue;
    }
    if (c == '\'') {
      w.push_back('\'');
      uint32_t n = scan_getc(ctx, s);
      if (n != '\'') {
        scan_unget(ctx, s, n);
        break;
      }
      w.push_back('\'');
      if (w.size() - start == 4 && w[start + 1] == '\\') {
        uint32_t m = scan_getc(ctx, s);
        scan_unget(ctx, s, m);
        if (m != '\'') break;
      }
      c = scan_getc(ctx, s);
      continue;
    }
    w.push_back(c);
    c = scan_getc(ctx, s);
  }
  return finish_text(ctx, w);
}

/*
** Drops the blanks of multibyte width (code 256 and above) just inside the
** closing quote of a national literal and closes it again with a quote.
*/
char *trim_national_literal(PreprocessorContext *ctx, char *literal) {
  size_t len = std::strlen(literal);
  WideText w(len + 1);
  size_t n = lxtowide(ctx->cs, w.data(), w.size(), literal, len, nullptr);
  w.resize(n);
  if (n >= 2 && w.back() == '\'') {
    w.pop_back();
    while (w.size() > 1 && w.back() >= 256 && lxcisspace(ctx->cs, w.back())) w.pop_back();
    w.push_back('\'');
  }
  lxfromwide(literal, len + 1, w.data(), w.size());
  return literal;
}

/* Skips a comment after its opener, through the closing delimiter; S 18 at
** the opener, at, when the end of input comes first. */
void skip_comment(PreprocessorContext *ctx, CharStream *s, ScanPosition at) {
  uint32_t prev = 0;
  for (;;) {
    uint32_t c = scan_getc(ctx, s);
    if (scan_at_end(s, c)) {
      report(ctx, s, "S", KG2_EOF_IN_COMMENT, at);
      return;
    }
    if (prev == '*' && c == '/') return;
    prev = c;
  }
}

/*
** An optimizer hint after "--+" or "//+" (line form: up to the line end, at
** most 256 characters, the line end or the 257th character going back) or
** after the comment opener with '+' (comment form: through the closing
** delimiter, line ends left out, at most 256 characters, the delimiter
** dropped).
*/
char *scan_hint(PreprocessorContext *ctx, CharStream *s, bool comment_form) {
  enum { HINT_MAX = 256 };
  WideText w;
  if (!comment_form) {
    for (;;) {
      uint32_t c = scan_getc(ctx, s);
      if (scan_at_end(s, c)) break;
      if (c == '\n' || w.size() == HINT_MAX) {
        scan_unget(ctx, s, c);
        break;
      }
      w.push_back(c);
    }
    return finish_text(ctx, w);
  }
  uint32_t prev = 0;
  bool closed = false;
  for (;;) {
    uint32_t c = scan_getc(ctx, s);
    if (scan_at_end(s, c)) break;
    if (c != '\n' && w.size() < HINT_MAX) w.push_back(c);
    if (prev == '*' && c == '/') {
      closed = true;
      break;
    }
    prev = c;
  }
  if (closed) {
    /* the delimiter's two characters, when they were stored */
    for (int i = 0; i < 2 && !w.empty(); i++) w.pop_back();
  }
  return finish_text(ctx, w);
}

/*
** A number of digits alone whose first digit came from the stream's block
** and whose rest lies there whole, followed in the block by a character
** below 0x80 that neither goes on nor ends a number in any other way (no
** NUL, full stop, exponent, hexadecimal or suffix letter): its text, taken
** in place. NULL, the stream untouched, for any other number.
*/
static char *block_number(PreprocessorContext *ctx, CharStream *s, uint32_t first) {
  const size_t pos = s->block_pos;
  if (!s->block || s->pushed || pos == 0 || first >= 0x80 || s->block[pos - 1] != first) return nullptr;
  const uint16_t *classes = ctx->cs->classes;
  size_t end = pos;
  while (end < s->block_len && s->block[end] < 0x80 && (classes[s->block[end]] & LXC_DIGIT)) end++;
  if (end == s->block_len) return nullptr;
  const unsigned char after = s->block[end];
  if (after == 0 || after >= 0x80 || std::strchr(".EeXxUuLlFf", after)) return nullptr;
  const size_t length = end - pos + 1;
  auto *text = static_cast<char *>(preproc_alloc(ctx, length + 1));
  check_or_abort(text != nullptr, 21000, 2);
  std::memcpy(text, s->block + pos - 1, length);
  text[length] = '\0';
  s->column += static_cast<int32_t>(end - pos);
  s->block_pos = end;
  return text;
}

/*
** A number from its first character: digits; a fraction (unless a second
** full stop follows, when both go back); an exponent letter with an optional
** sign, the next character and its digits; a hexadecimal part; suffix
** letters (U, L, UL, LU, LL, ULL, LLU, F, as C99 writes them), which are
** read but not kept.
*/
char *scan_number(PreprocessorContext *ctx, CharStream *s, uint32_t first) {
  if (char *whole = block_number(ctx, s, first)) return whole;
  WideText w{first};
  uint32_t c = scan_getc(ctx, s);
  while (scan_is_digit(ctx, c)) {
    w.push_back(c);
    c = scan_getc(ctx, s);
  }
  if (c == '.' && first != '.') {
    uint32_t n = scan_getc(ctx, s);
    if (n == '.') {
      scan_unget(ctx, s, n);
      scan_unget(ctx, s, c);
      return finish_text(ctx, w);
    }
    w.push_back('.');
    c = n;
    while (scan_is_digit(ctx, c)) {
      w.push_back(c);
      c = scan_getc(ctx, s);
    }
  }
  if (c == 'E' || c == 'e') {
    w.push_back(c);
    c = scan_getc(ctx, s);
    if (c == '+' || c == '-') {
      w.push_back(c);
      c = scan_getc(ctx, s);
    }
    if (!scan_at_end(s, c)) {
      w.push_back(c);
      c = scan_getc(ctx, s);
    }
    while (scan_is_digit(ctx, c)) {
      w.push_back(c);
      c = scan_getc(ctx, s);
    }
  }
  if (c == 'X' || c == 'x') {
    w.push_back(c);
    c = scan_getc(ctx, s);
    while (scan_is_xdigit(ctx, c)) {
      w.push_back(c);
      c = scan_getc(ctx, s);
    }
  }
  auto is_l = [](uint32_t ch) { return ch == 'L' || ch == 'l'; };
  if (c == 'U' || c == 'u') {
    c = scan_getc(ctx, s);
    if (is_l(c)) c = scan_getc(ctx, s);
    if (is_l(c)) c = scan_getc(ctx, s); /* ULL */
  } else if (is_l(c)) {
    c = scan_getc(ctx, s);
    if (is_l(c)) c = scan_getc(ctx, s);              /* LL */
    if (c == 'U' || c == 'u') c = scan_getc(ctx, s); /* LU, LLU */
  } else if (c == 'F' || c == 'f') {
    c = scan_getc(ctx, s);
  }
  scan_unget(ctx, s, c);
  return finish_text(ctx, w);
}

/*
** A stray run: c and what follows up to a blank, a line end or the end of
** input (that character goes back). At most 127 characters are kept; each
** further one takes the place of the last. The first character cut off on a
** line gives W 11; further ones on that line say nothing more, so a long
** line of such runs is reported (and echoed) once.
*/
char *scan_stray_run(PreprocessorContext *ctx, CharStream *s, uint32_t c) {
  enum { RUN_MAX = 127 };
  WideText w{c};
  for (;;) {
    uint32_t n = scan_getc(ctx, s);
    if (scan_at_end(s, n) || n == '\n' || scan_is_blank(ctx, n)) {
      scan_unget(ctx, s, n);
      break;
    }
    if (w.size() < RUN_MAX) {
      w.push_back(n);
    } else {
      ScanPosition at = scan_position(s);
      if (ctx->long_run_line != at.line || ctx->long_run_file != s->name) {
        ctx->long_run_line = at.line;
        ctx->long_run_file = s->name;
        report(ctx, s, "W", KG2_LONG_RUN, at);
      }
      w.back() = n;
    }
  }
  return finish_text(ctx, w);
}
