/*
** The global handle, language environments and text operations.
*/
#include "glossa32_text.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <new>

// Holds the global handle, builds language environments and works on NUL-terminated text one
// character at a time. An environment pairs a language with the character set found by that
// language's charset, and callers pass a set into the text calls. Both copies and both appends end
// in lxtcpyn, which cuts at a character boundary through fitting. Case conversion and caseless
// comparison walk their texts with LxIter instead, and number parsing works on plain bytes without
// a character set.
struct LxGlobal {
  int started;
};

int lxginit(LxGlobal **out) {
  *out = new (std::nothrow) LxGlobal{1};
  return *out ? 0 : 1;
}

void lxgend(LxGlobal *g) { delete g; }

int lxenvinit(LxEnv *env, const LxLanguage *lang) {
  if (lang) env->language = *lang;
  else lxlfromenv(&env->language);
  env->charset = lxcsfind(env->language.charset);
  return 0;
}

void lxenvend(LxEnv *env) { env->charset = nullptr; }

const LxCharset *lxenvcs(const LxEnv *env) {
  // An environment without a set, as lxenvend leaves it, falls back to US7ASCII just like a null
  // env.
  return env && env->charset ? env->charset : lxcsfind("US7ASCII");
}

const char *lxlangname(const LxEnv *env) { return env->language.name; }
const char *lxlangabbrev(const LxEnv *env) { return env->language.abbrev; }

/* Bytes of src that fit into room bytes without splitting a character. */
static size_t fitting(const LxCharset *cs, const char *src, size_t srclen, size_t room) {
  size_t pos = 0;
  while (pos < srclen) {
    int w = lxcbytes(cs, src + pos, srclen - pos);
    // A width of 0 would stall the loop, so the remaining bytes count as one unit that is taken
    // whole or not at all.
    if (w == 0) w = static_cast<int>(srclen - pos);
    // With room 4 and characters of 1, 2 and 2 bytes, pos goes 1, 3 and stops there, since 5
    // exceeds 4.
    if (pos + static_cast<size_t>(w) > room) break;
    pos += static_cast<size_t>(w);
  }
  return pos;
}

size_t lxtcpyn(const LxCharset *cs, char *dst, size_t cap, const char *src, size_t srclen) {
  if (cap == 0) return 0;
  size_t n = strnlen(src, srclen);
  // One byte stays reserved for the terminator; the check for cap 0 above keeps cap - 1 from
  // wrapping.
  n = fitting(cs, src, n, cap - 1);
  std::memmove(dst, src, n);
  dst[n] = '\0';
  return n;
}

size_t lxtcpy(const LxCharset *cs, char *dst, size_t cap, const char *src) {
  return lxtcpyn(cs, dst, cap, src, std::strlen(src));
}

size_t lxtncat(const LxCharset *cs, char *dst, size_t cap, const char *src, size_t n) {
  size_t used = strnlen(dst, cap);
  // No terminator within cap bytes means dst holds no text to extend, so it is left untouched.
  if (used >= cap) return 0;
  return lxtcpyn(cs, dst + used, cap - used, src, n);
}

size_t lxtcat(const LxCharset *cs, char *dst, size_t cap, const char *src) {
  return lxtncat(cs, dst, cap, src, std::strlen(src));
}

int lxtcmp(const LxCharset *, const char *a, const char *b) {
  return std::strcmp(a, b);
}

int lxtcasecmp(const LxCharset *cs, const char *a, const char *b) {
  return lxtncasecmp(cs, a, b, SIZE_MAX);
}

int lxtncasecmp(const LxCharset *cs, const char *a, const char *b, size_t n) {
  size_t la = strnlen(a, n), lb = strnlen(b, n);
  LxIter x, y;
  lxitinitn(&x, cs, a, la);
  lxitinitn(&y, cs, b, lb);
  while (x.width && y.width) {
    uint32_t ca = lxctolower(cs, lxitchar(&x)), cb = lxctolower(cs, lxitchar(&y));
    if (ca != cb) return ca < cb ? -1 : 1;
    lxitnext(&x);
    lxitnext(&y);
  }
  // When one text runs out first, the shorter one sorts first: "ab" against "ABC" gives -1.
  return x.width ? 1 : y.width ? -1 : 0;
}

/* Case conversion of src into dst, one character at a time. */
static size_t convert_case(const LxCharset *cs, char *dst, size_t cap, const char *src, bool up) {
  if (cap == 0) return 0;
  LxIter it;
  lxitinit(&it, cs, src);
  size_t pos = 0;
  for (; it.width; lxitnext(&it)) {
    uint32_t c = lxitchar(&it);
    c = up ? lxctoupper(cs, c) : lxctolower(cs, c);
    char b[4];
    int w = it.width > 4 ? lxitcopy(&it, b) : lxcunpack(c, b);
    // Room is checked for the converted character plus the terminator, so output ends after the
    // last whole character that fits.
    if (pos + static_cast<size_t>(w) + 1 > cap) break;
    std::memcpy(dst + pos, b, static_cast<size_t>(w));
    pos += static_cast<size_t>(w);
  }
  dst[pos] = '\0';
  return pos;
}

size_t lxtlower(const LxCharset *cs, char *dst, size_t cap, const char *src) {
  return convert_case(cs, dst, cap, src, false);
}

size_t lxtupper(const LxCharset *cs, char *dst, size_t cap, const char *src) {
  return convert_case(cs, dst, cap, src, true);
}

size_t lxtcount(const LxCharset *cs, const char *text, size_t len) {
  LxIter it;
  lxitinitn(&it, cs, text, len);
  size_t n = 0;
  for (; it.width; lxitnext(&it)) n++;
  return n;
}

int lxtnum(const char *text, size_t len, long *out) {
  size_t i = 0;
  auto blank = [&](size_t k) { return std::isspace(static_cast<unsigned char>(text[k])) != 0; };
  while (i < len && blank(i)) i++;
  bool negative = false;
  if (i < len && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  // The negative side reaches one further, so -2147483648 is accepted while 2147483648 is out of
  // range.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  bool digits = false, range = false;
  for (; i < len && std::isdigit(static_cast<unsigned char>(text[i])); i++) {
    digits = true;
    value = value * 10 + (text[i] - '0');
    // Clamping keeps value from overflowing on long digit runs, while the scan goes on so that
    // trailing junk still yields LXT_NOTNUM.
    if (value > limit) range = true, value = limit;
  }
  if (!digits) return LXT_NOTNUM;
  if (i < len && std::strchr("kKmM", text[i])) {
    long long factor = (text[i] == 'k' || text[i] == 'K') ? 1024 : 1048576;
    // For M the positive bound is 2147483647 / 1048576 = 2047, so "2048M" is out of range but
    // "-2048M" fits exactly.
    if (value > limit / factor) range = true;
    value *= factor;
    i++;
  }
  while (i < len && blank(i)) i++;
  if (i < len && text[i] != '\0') return LXT_NOTNUM;
  if (range || value > limit) return LXT_RANGE;
  *out = static_cast<long>(negative ? -value : value);
  return LXT_OK;
}
