/*
** String helpers of the software-management library.
*/
#include "kernel_strings.h"

#include <ctype.h>
#include <string.h>

namespace {

/* A to Z folded to lower case; every other byte as it is. */
unsigned char fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

/*
** The shared scan of kernelCountMatches and kernelContains: one position in
** the pattern and one restart position in the text, just after the first
** character of the partial match under way. A mismatch inside a partial
** match resumes the text there with the pattern from its start, so "aab" is
** found in "aaab". With first_only, returns 1 at the first full match;
** otherwise counts full matches, each starting after the previous one.
*/
unsigned scan(const char *text, const char *pattern, bool first_only) {
  const char *t = text;
  const char *p = pattern;
  const char *restart = nullptr;
  unsigned count = 0;
  while (*t) {
    if (!*p) {
      if (first_only) return 1;
      count++;
      p = pattern;
      restart = nullptr;
      continue;
    }
    if (fold(*p) == fold(*t)) {
      p++;
      t++;
      if (!restart) restart = t;
    } else if (restart) {
      t = restart;
      p = pattern;
      restart = nullptr;
    } else {
      t++;
    }
  }
  if (!*p) count++;
  return first_only ? (count ? 1 : 0) : count;
}

/* Byte-by-byte comparison with A to Z folded: <0, 0 or >0. */
int fold_compare(const char *a, const char *b) {
  for (;; a++, b++) {
    unsigned char x = fold(*a), y = fold(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

/*
** The reader behind kernelParseSize and kernelParseNumber. The value is
** kept in 64 bits so a step past 2^32 - 1 is seen, never wrapped.
*/
int parse_unsigned(const char *text, uint32_t *out, bool suffixes) {
  if (!text || !out) return KERNEL_EBADNUMBER;
  const char *s = text;
  while (*s == ' ') s++;
  uint64_t value = 0;
  bool tail = false; /* after a suffix or a blank: only blanks may follow */
  for (; *s; s++) {
    char c = *s;
    if (tail) {
      if (c != ' ') return KERNEL_EBADNUMBER;
      continue;
    }
    if (c >= '0' && c <= '9') {
      value = value * 10 + uint64_t(c - '0');
    } else if (suffixes && (c == 'K' || c == 'k')) {
      value *= 1024;
      tail = true;
    } else if (suffixes && (c == 'M' || c == 'm')) {
      value *= 1048576;
      tail = true;
    } else if (c == ' ') {
      tail = true;
    } else {
      return KERNEL_EBADNUMBER;
    }
    if (value > UINT32_MAX) return KERNEL_EBADNUMBER;
  }
  *out = static_cast<uint32_t>(value);
  return KERNEL_OK;
}

}  // namespace

size_t kernelStripBlanks(char *text) {
  if (!text) return 0;
  char *w = text;
  for (const char *r = text; *r; r++)
    if (*r != '\t' && *r != '\n' && *r != '\r' && *r != ' ') *w++ = *r;
  *w = '\0';
  return size_t(w - text);
}

uint16_t kernelCountMatches(const char *text, const char *pattern) {
  if (!text || !pattern || !*pattern) return 0;
  return static_cast<uint16_t>(scan(text, pattern, false));
}

int kernelContains(const char *text, const char *pattern) {
  if (!text && !pattern) return 1;
  if (!text || !pattern) return 0;
  if (!*pattern) return 1;
  return int(scan(text, pattern, true));
}

int kernelLessThan(const char *a, const char *b) {
  if (!a || !b) return 0;
  return fold_compare(a, b) < 0 ? 1 : 0;
}

int kernelGreaterThan(const char *a, const char *b) {
  if (!a || !b) return 0;
  return fold_compare(a, b) > 0 ? 1 : 0;
}

void kernelUpperCase(char *text, uint16_t on) {
  if (!text || !on) return;
  for (char *p = text; *p; p++)
    if (islower(static_cast<unsigned char>(*p))) *p = char(static_cast<unsigned char>(*p) - 32);
}

void kernelLowerCase(char *text, uint16_t on) {
  if (!text || !on) return;
  for (char *p = text; *p; p++)
    if (isupper(static_cast<unsigned char>(*p))) *p = char(static_cast<unsigned char>(*p) + 32);
}

char *kernelTruncate(char *text, uint16_t length) {
  if (text && length < strlen(text)) text[length] = '\0';
  return text;
}

int kernelParseSize(const char *text, uint32_t *out) { return parse_unsigned(text, out, true); }

int kernelParseNumber(const char *text, uint32_t *out) { return parse_unsigned(text, out, false); }

int kernelIsEmpty(const char *text) { return text && !*text ? 1 : 0; }
