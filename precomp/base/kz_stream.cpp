/*
** Character streams.
*/
#include "kz_stream.h"

#include <cstdlib>
#include <cstring>

/* The end of the source inside a stream. */
static const uint32_t END = 0xFFFFFFFFu;

/* ---- byte operations of kinds 1 to 3 ---- */

/* The column a line end being pushed back was read at (1 when unknown). */
static int32_t restore_line_end(CharStream *s) {
  if (s->line_end_count == 0) return 1;
  s->line_end_count--;
  s->line_end_next = static_cast<uint16_t>((s->line_end_next + STREAM_PUSHBACK - 1) % STREAM_PUSHBACK);
  return s->line_end_column[s->line_end_next];
}

/* Counts one byte read: a newline starts the next line. */
static void count_byte(CharStream *s, int c) {
  if (c == '\n') {
    stream_count_line_end(s);
  } else {
    s->column++;
  }
}

static int text_get(CharStream *s) {
  if (s->at_end) return 0;
  int c;
  if (s->pushed) c = static_cast<int>(s->pushback[--s->pushed]);
  else c = static_cast<unsigned char>(s->text[s->position] ? s->text[s->position++] : 0);
  if (c == 0) {
    s->at_end = 1;
    return 0;
  }
  count_byte(s, c);
  return c;
}

static int file_get(CharStream *s) {
  if (s->at_end) return 0;
  int c = s->pushed ? static_cast<int>(s->pushback[--s->pushed]) : std::getc(s->file);
  if (c == EOF || c == 0xFF) {
    s->at_end = 1;
    return 0;
  }
  count_byte(s, c);
  return c;
}

static int byte_unget(CharStream *s, int c) {
  if (s->pushed >= STREAM_PUSHBACK) return STREAM_FULL;
  s->pushback[s->pushed++] = static_cast<uint32_t>(c & 0xFF);
  s->at_end = 0;
  if (c == '\n') {
    s->line--;
    s->column = restore_line_end(s);
  } else {
    s->column--;
  }
  return STREAM_OK;
}

static int text_put(CharStream *s, int c) {
  s->text[s->position++] = static_cast<char>(c);
  return STREAM_OK;
}

static int file_put(CharStream *s, int c) {
  return std::putc(c, s->file) == EOF ? STREAM_NO_SOURCE : STREAM_OK;
}

StreamOpsTable stream_ops_fill(const StreamOpsTable *caller) {
  StreamOpsTable t = {{{text_get, byte_unget, text_put},
                       {text_get, byte_unget, text_put},
                       {file_get, byte_unget, file_put}}};
  for (int k = 0; caller && k < 3; k++) {
    if (caller->kind[k].get) t.kind[k].get = caller->kind[k].get;
    if (caller->kind[k].unget) t.kind[k].unget = caller->kind[k].unget;
    if (caller->kind[k].put) t.kind[k].put = caller->kind[k].put;
  }
  return t;
}

/* ---- opening and closing ---- */

static void reset(CharStream *s, const char *name, const LxCharset *cs) {
  std::memset(s, 0, sizeof *s);
  s->name = name;
  s->column = 1;
  s->line = 1;
  s->cs = cs ? cs : lxcsfind("US7ASCII");
}

int stream_open(CharStream *s, const char *name, void *source, int kind, const LxCharset *cs,
                const StreamOpsTable *ops) {
  reset(s, name, cs);
  if (kind < STREAM_TEXT || kind > STREAM_FILE) return STREAM_NAME_ONLY;
  if (!source) return STREAM_NO_SOURCE;
  s->kind = static_cast<uint8_t>(kind);
  if (kind == STREAM_FILE) s->file = static_cast<FILE *>(source);
  else s->text = static_cast<char *>(source);
  s->ops = stream_ops_fill(ops).kind[kind - 1];
  return STREAM_OK;
}

int stream_open_source(CharStream *s, const char *name, FILE *file, int kind, const LxCharset *cs,
                       uint32_t *convert, const LxEnv *env) {
  int rc = stream_open(s, name, file, kind == STREAM_FILE ? kind : STREAM_FILE, cs, nullptr);
  if (rc != STREAM_OK) return STREAM_NO_SOURCE;
  s->env = env;
  if (s->cs->multibyte) s->convert = convert;
  else s->block = static_cast<unsigned char *>(std::malloc(STREAM_BLOCK));
  return STREAM_OK;
}

int stream_close(CharStream *s) {
  if (s->kind == STREAM_NAME) return STREAM_NOT_OPEN;
  if (s->kind == STREAM_FILE && s->file) std::fclose(s->file);
  s->file = nullptr;
  std::free(s->block);
  s->block = nullptr;
  s->block_len = s->block_pos = 0;
  return STREAM_OK;
}

/* ---- source stream ---- */

/* Whether s reads multibyte characters through its conversion buffer. */
static bool multibyte(const CharStream *s) {
  return s->convert != nullptr;
}

/*
** Reads the next piece of a line (at most 124 bytes with what was carried
** over, through a newline) and
** converts it. A character cut off at the end of the piece is carried into the
** next piece, never split; at the end of the file carried bytes that make no
** whole character become characters of their own. Returns false when nothing
** is left.
*/
static bool refill(CharStream *s) {
  char piece[STREAM_PIECE];
  size_t len = s->carry_len;
  std::memcpy(piece, s->carry, len);
  s->carry_len = 0;
  bool eof = false;
  while (len < STREAM_PIECE) {
    int c = std::getc(s->file);
    if (c == EOF) {
      eof = true;
      break;
    }
    piece[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  size_t used = 0;
  s->convert_len = lxtowide(s->cs, s->convert, STREAM_CONVERT_CHARS, piece, len, &used);
  s->convert_pos = 0;
  if (!eof) {
    s->carry_len = len - used;
    std::memcpy(s->carry, piece + used, s->carry_len);
  } else {
    for (size_t i = used; i < len; i++) s->convert[s->convert_len++] = static_cast<unsigned char>(piece[i]);
  }
  if (s->convert_len == 0 && !eof && s->carry_len > 0) return refill(s);
  return s->convert_len > 0;
}

/* Reads the next block of a block-reading stream. Returns false when the
** file has nothing more (or is closed). */
static bool fill_block(CharStream *s) {
  s->block_pos = 0;
  s->block_len = s->file ? std::fread(s->block, 1, STREAM_BLOCK, s->file) : 0;
  return s->block_len > 0;
}

/* The next byte of a block-reading stream, or -1 at the end of its file. */
static int block_byte(CharStream *s) {
  if (s->block_pos >= s->block_len && !fill_block(s)) return -1;
  return s->block[s->block_pos++];
}

uint32_t stream_getc_slow(CharStream *s) {
  if (s->at_end) return 0;
  uint32_t c;
  if (s->pushed) {
    c = s->pushback[--s->pushed];
  } else if (s->block) {
    int b = block_byte(s);
    c = b < 0 ? END : static_cast<uint32_t>(b);
  } else if (!multibyte(s)) {
    int b = s->file ? std::getc(s->file) : EOF;
    c = b == EOF ? END : static_cast<uint32_t>(b);
  } else {
    if (s->convert_pos >= s->convert_len && !refill(s)) c = END;
    else c = s->convert[s->convert_pos++];
  }
  if (c == END || c == 0) {
    s->at_end = 1;
    if (c == 0) s->nul_end = 1;
    return 0;
  }
  if (c == '\n') {
    stream_count_line_end(s);
  } else {
    s->column += multibyte(s) ? lxcwidth(c) : 1;
  }
  return c;
}

int stream_ungetc_slow(CharStream *s, uint32_t c) {
  if (!s->pushed && s->block_pos > 0 && s->block[s->block_pos - 1] == c) {
    s->block_pos--;
  } else {
    if (s->pushed >= STREAM_PUSHBACK) return STREAM_FULL;
    s->pushback[s->pushed++] = c;
  }
  s->at_end = 0;
  if (c == '\n') {
    s->line--;
    s->column = restore_line_end(s);
  } else {
    s->column -= multibyte(s) ? lxcwidth(c) : 1;
  }
  return STREAM_OK;
}

char *stream_read_line(CharStream *s, char *buf, int size) {
  if (size <= 1) return nullptr;
  if (s->block && !s->pushed) {
    /* as fgets: through the line end or size - 1 bytes, NUL bytes included */
    int used = 0;
    while (used < size - 1) {
      int b = block_byte(s);
      if (b < 0) break;
      buf[used++] = static_cast<char>(b);
      if (b == '\n') break;
    }
    if (used == 0) return nullptr;
    buf[used] = '\0';
    for (const char *p = buf; *p; p++) count_byte(s, static_cast<unsigned char>(*p));
    return buf;
  }
  if (!multibyte(s) && !s->pushed) {
    if (!s->file || !std::fgets(buf, size, s->file)) return nullptr;
    for (const char *p = buf; *p; p++) count_byte(s, static_cast<unsigned char>(*p));
    return buf;
  }
  size_t used = 0;
  bool any = false;
  while (true) {
    uint32_t c = stream_getc(s);
    if (c == 0) break;
    int w = multibyte(s) ? lxcwidth(c) : 1;
    if (used + static_cast<size_t>(w) > static_cast<size_t>(size - 1)) {
      stream_ungetc(s, c);
      break;
    }
    any = true;
    used += static_cast<size_t>(lxcunpack(c, buf + used));
    if (c == '\n') break;
  }
  buf[used] = '\0';
  return any ? buf : nullptr;
}
