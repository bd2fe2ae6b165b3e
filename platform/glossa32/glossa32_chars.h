/*
** glossa32 character sets: single-byte and multibyte sets, character classes,
** case mapping, the 32-bit character form, and iterators over multibyte text.
**
** The 32-bit form of a character is its bytes packed big-endian into one
** value, so its byte width follows from the value: below 0x100 one byte, below
** 0x10000 two, below 0x1000000 three, otherwise four. A single-byte character
** is its byte value.
*/
#ifndef GLOSSA32_CHARS_H
#define GLOSSA32_CHARS_H

#include <stddef.h>
#include <stdint.h>

/* Bits of a class word. */
#define LXC_LOWER  0x0002
#define LXC_UPPER  0x0004
#define LXC_PUNCT  0x0010
#define LXC_DIGIT  0x0020
#define LXC_SPACE  0x0040
#define LXC_CNTRL  0x0080
#define LXC_XDIGIT 0x0200
#define LXC_LETTER 0x0800

/* Kinds of multibyte encodings. */
#define LXCS_SINGLE 0  /* one byte per character */
#define LXCS_UTF8   1
#define LXCS_EUC    2  /* EUC-JP */
#define LXCS_SJIS   3  /* Shift-JIS */

/*
** A character set. The class and case tables cover every byte; for a
** multibyte set they hold the single-byte (ASCII) characters, and characters of
** more than one byte are classified by code point.
*/
typedef struct LxCharset {
  char name[32];          /* "UTF-8", "US7ASCII", "ISO-8859-1" */
  int number;             /* the set's number */
  int encoding;           /* LXCS_ */
  int multibyte;          /* 1 when a character may take more than one byte */
  int max_width;          /* most bytes one character takes */
  int lower_growth;       /* most extra bytes lower- or upper-casing adds per character */
  uint16_t classes[256];  /* class word of each byte */
  uint8_t upper[256];     /* upper-case byte of each byte */
  uint8_t lower[256];     /* lower-case byte of each byte */
} LxCharset;

/* Properties for lxcsprop. */
#define LXCS_PROP_MAXWIDTH 104
#define LXCS_PROP_CASEGROWTH 105

/*
** The character set of a name as in LxLanguage.charset. Names are the ones
** iconv uses ("UTF-8", "ISO-8859-1", "ISO-8859-2", "ISO-8859-15", "CP1252",
** "EUC-JP", "SHIFT_JIS") and "US7ASCII", compared without regard to case,
** '-' or '_' ("utf8" is "UTF-8"); an unknown name stands for US7ASCII. Never
** NULL; the record is static and shared.
*/
const LxCharset *lxcsfind(const char *name);

/*
** The runtime's own spelling of a set name ("utf8" gives "UTF-8"), or NULL
** when no set has that name. Builds no tables.
*/
const char *lxcsname(const char *name);

/* The set's number, and a property (LXCS_PROP_*; -1 for another). */
int lxcsnumber(const LxCharset *cs);
int lxcsprop(const LxCharset *cs, int property);

/* Byte width of a character in the 32-bit form (1 to 4). */
int lxcwidth(uint32_t c);

/*
** Bytes of the character that starts at s, with avail bytes available: 1 to
** max_width; 0 when the character is cut off by the end of the bytes. A byte
** that starts no valid character counts as a character of one byte.
*/
int lxcbytes(const LxCharset *cs, const char *s, size_t avail);

/* The 32-bit form of the width bytes at s, and back (returns the width). */
uint32_t lxcpack(const char *s, int width);
int lxcunpack(uint32_t c, char *out);

/* Class word of a character (the LXC_ bits). */
unsigned lxcclass(const LxCharset *cs, uint32_t c);
int lxcisalnum(const LxCharset *cs, uint32_t c);
int lxcisalpha(const LxCharset *cs, uint32_t c);
int lxcisspace(const LxCharset *cs, uint32_t c);
int lxcisdigit(const LxCharset *cs, uint32_t c);
int lxcisupper(const LxCharset *cs, uint32_t c);
int lxcisxdigit(const LxCharset *cs, uint32_t c);

/* Case mapping of one character, and equality regardless of case. */
uint32_t lxctoupper(const LxCharset *cs, uint32_t c);
uint32_t lxctolower(const LxCharset *cs, uint32_t c);
int lxceqcase(const LxCharset *cs, uint32_t a, uint32_t b);

/*
** Converts len bytes of text into 32-bit characters in out (cap entries).
** Stops before a character cut off by the end of the bytes, and when out is
** full; *consumed (when given) gets the bytes taken, so the caller can keep the
** rest for the next piece. Returns the number of characters written.
*/
size_t lxtowide(const LxCharset *cs, uint32_t *out, size_t cap, const char *text, size_t len,
                size_t *consumed);

/*
** Converts n 32-bit characters back into text in out (cap bytes, always
** NUL-terminated when cap > 0); a character that does not fit is not split.
** Returns the bytes written.
*/
size_t lxfromwide(char *out, size_t cap, const uint32_t *chars, size_t n);

/* An iterator over multibyte text. */
typedef struct LxIter {
  const LxCharset *cs;
  const char *text;
  size_t len;    /* bytes of the text */
  size_t pos;    /* byte offset of the current character */
  int width;     /* bytes of the current character, 0 at the end */
} LxIter;

/* Sets it on the first character of a NUL-terminated text, or of len bytes. */
void lxitinit(LxIter *it, const LxCharset *cs, const char *text);
void lxitinitn(LxIter *it, const LxCharset *cs, const char *text, size_t len);
/* Moves to the next character; returns 0 at the end. */
int lxitnext(LxIter *it);
/* The current character (0 at the end), its class, and a copy of its bytes
** into out (4 bytes of room); the copy returns the width. */
uint32_t lxitchar(const LxIter *it);
unsigned lxitclass(const LxIter *it);
int lxitcopy(const LxIter *it, char *out);

/* Byte offset of the n-th character (from 0) of len bytes of text, or len. */
size_t lxitoffset(const LxCharset *cs, const char *text, size_t len, size_t n);
/* Copies at most n characters of src into dst (cap bytes, NUL-terminated,
** no character split); returns the bytes copied. */
size_t lxitcopyn(const LxCharset *cs, char *dst, size_t cap, const char *src, size_t n);
/* Compares at most n characters of a and b (NUL-terminated); <0, 0, >0. */
int lxitcmpn(const LxCharset *cs, const char *a, const char *b, size_t n);

#endif /* GLOSSA32_CHARS_H */
