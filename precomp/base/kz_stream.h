/*
** Character streams: the reading position in one source, with line and
** column counting and a 64-entry push-back stack. A stream is also used as a
** mere carrier of a name (kind 0), over a text in memory (kinds 1 and 2) or over
** a file (kind 3). A source stream over a file in a multibyte character set
** converts pieces of lines into 32-bit characters; its columns count bytes.
*/
#ifndef KZ_STREAM_H
#define KZ_STREAM_H

#include <cstdint>
#include <cstdio>

#include "glossa32_text.h"

enum StreamKind : uint8_t {
  STREAM_NAME = 0,  /* name only */
  STREAM_TEXT = 1,  /* text in memory */
  STREAM_TEXT2 = 2, /* text in memory */
  STREAM_FILE = 3
};

/* Results of the stream operations. */
enum {
  STREAM_OK = 0,
  STREAM_NAME_ONLY = 3,  /* kind 0 (or an unknown kind) made a name-only stream */
  STREAM_NO_SOURCE = 4,  /* kinds 1 to 3 need a source */
  STREAM_FULL = 5,       /* the push-back stack holds 64 entries */
  STREAM_NOT_OPEN = 6    /* closing a name-only stream */
};

enum { STREAM_PUSHBACK = 64 };

/* Bytes read per piece of a multibyte source, and the caller's conversion
** buffer in 32-bit characters (500 bytes). */
enum { STREAM_PIECE = 124, STREAM_CONVERT_CHARS = 125 };

/* Bytes a single-byte source stream reads from its file in one go. */
enum { STREAM_BLOCK = 65536 };

struct CharStream;

/* Byte operations of one stream kind: get returns the next byte or 0 at the
** end; unget and put return a STREAM_ result. */
struct StreamOps {
  int (*get)(CharStream *s);
  int (*unget)(CharStream *s, int c);
  int (*put)(CharStream *s, int c);
};

/* The nine operations {kind 1, kind 2, kind 3} x {get, unget, put}. */
struct StreamOpsTable {
  StreamOps kind[3];
};

struct CharStream {
  const char *name;
  int32_t column;       /* 1 at the start of a line */
  int32_t line;         /* from 1 */
  FILE *file;           /* kind 3 */
  char *text;           /* kinds 1 and 2 */
  size_t position;      /* next byte of the text */
  const LxCharset *cs;
  const LxEnv *env;
  uint8_t kind;
  uint8_t at_end;
  uint8_t nul_end;      /* a NUL byte (not the end of the file) set at_end */
  uint16_t pushed;      /* entries on the push-back stack */
  StreamOps ops;
  uint32_t pushback[STREAM_PUSHBACK];
  /* The columns at which the last line ends were read (a ring of
  ** STREAM_PUSHBACK entries, line_end_count of them valid, the newest before
  ** line_end_next), so a line end pushed back restores its column. */
  int32_t line_end_column[STREAM_PUSHBACK];
  uint16_t line_end_next;
  uint16_t line_end_count;
  /* multibyte source streams */
  uint32_t *convert;    /* the caller's buffer of STREAM_CONVERT_CHARS characters */
  size_t convert_len;   /* characters in it */
  size_t convert_pos;   /* next character to deliver */
  char carry[4];        /* bytes of a character cut off at the end of a piece */
  size_t carry_len;
  /* single-byte source streams: the block of the file read ahead (NULL when
  ** the stream reads byte by byte), its length and the next byte in it */
  unsigned char *block;
  size_t block_len;
  size_t block_pos;
};

/* The operations table with the caller's entries where given (non-NULL),
** the defaults elsewhere. */
StreamOpsTable stream_ops_fill(const StreamOpsTable *caller);

/*
** Opens s over source (a FILE * for kind 3, a NUL-terminated text for kinds 1
** and 2): name, line 1, column 1, the kind's operations. Returns STREAM_OK;
** STREAM_NAME_ONLY for kind 0 or an unknown kind (a name-only stream);
** STREAM_NO_SOURCE for a missing source.
*/
int stream_open(CharStream *s, const char *name, void *source, int kind, const LxCharset *cs,
                const StreamOpsTable *ops);

/*
** Opens s as a source stream over an open file (kind 3). In a multibyte
** character set convert is the caller's buffer of STREAM_CONVERT_CHARS
** characters; in a single-byte set the stream reads the file in blocks of
** STREAM_BLOCK bytes (byte by byte when no block can be had), which
** stream_close releases. Returns STREAM_OK, or STREAM_NO_SOURCE when file is
** NULL.
*/
int stream_open_source(CharStream *s, const char *name, FILE *file, int kind, const LxCharset *cs,
                       uint32_t *convert, const LxEnv *env);

/* The next character of a source stream; 0 at the end (and after it). */
uint32_t stream_getc_slow(CharStream *s);

/* Counts a line end just read: the column it was read at is remembered
** (for a push-back of it) and the next line begins. */
inline void stream_count_line_end(CharStream *s) {
  s->line_end_column[s->line_end_next] = s->column;
  s->line_end_next = static_cast<uint16_t>((s->line_end_next + 1) % STREAM_PUSHBACK);
  if (s->line_end_count < STREAM_PUSHBACK) s->line_end_count++;
  s->column = 1;
  s->line++;
}

/* stream_getc with the common case in line: a byte of the block read ahead
** other than NUL, with nothing pushed back. */
inline uint32_t stream_getc(CharStream *s) {
  if (s->block_pos < s->block_len && !s->pushed && !s->at_end) {
    unsigned char b = s->block[s->block_pos];
    if (b != '\n' && b != 0) {
      s->block_pos++;
      s->column++;
      return b;
    }
    if (b == '\n') {
      s->block_pos++;
      stream_count_line_end(s);
      return b;
    }
  }
  return stream_getc_slow(s);
}

/*
** Pushes c back, undoing its counting (a line end gets back the column it
** was read at). With nothing on the push-back stack, a c that is the byte
** just before the block's reading position is given back by stepping the
** position back (the next read takes it from the block again, as it would
** from the stack), which uses no stack entry. Returns STREAM_OK, or
** STREAM_FULL when c had to go on a stack that holds 64 entries.
*/
int stream_ungetc_slow(CharStream *s, uint32_t c);

/* stream_ungetc with the common case in line: a byte other than a line end
** given back to the block it was just read from. */
inline int stream_ungetc(CharStream *s, uint32_t c) {
  if (c != '\n' && !s->pushed && s->block_pos > 0 && s->block[s->block_pos - 1] == c) {
    s->block_pos--;
    s->column--;
    s->at_end = 0;
    return STREAM_OK;
  }
  return stream_ungetc_slow(s, c);
}

/*
** The next line (with its newline) into buf of size bytes (at most 256), or
** NULL at the end. A multibyte line is cut before a character that would not
** fit; that character stays for the next read.
*/
char *stream_read_line(CharStream *s, char *buf, int size);

/* Closes the file of a kind-3 stream and releases its block. Returns
** STREAM_OK, or STREAM_NOT_OPEN for a name-only stream. */
int stream_close(CharStream *s);

#endif /* KZ_STREAM_H */
