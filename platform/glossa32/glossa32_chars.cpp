/*
** Character sets, classes, case mapping, the 32-bit character form and
** iterators over multibyte text.
*/
#include "glossa32_chars.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct CharsetInfo {
  const char *name;   /* the runtime's name: the name iconv knows the set by */
  const char *iconv;  /* for single-byte sets with upper halves: how to reach Unicode */
  int number;
  int encoding;
  int max_width;
};

/* The sets the runtime knows; the first stands for every name it does not.
** Numbers are the runtime's own; 832 is the two-byte set whose second byte
** may be a backslash, which the precompiler tests for. */
const CharsetInfo kSets[] = {
    {"US7ASCII", nullptr, 1, LXCS_SINGLE, 1}, /* no characters above 0x7F to convert */
    {"UTF-8", nullptr, 2, LXCS_UTF8, 4},
    {"ISO-8859-1", "ISO-8859-1", 3, LXCS_SINGLE, 1},
    {"ISO-8859-2", "ISO-8859-2", 4, LXCS_SINGLE, 1},
    {"ISO-8859-15", "ISO-8859-15", 5, LXCS_SINGLE, 1},
    {"CP1252", "CP1252", 6, LXCS_SINGLE, 1},
    {"EUC-JP", nullptr, 7, LXCS_EUC, 3},
    {"SHIFT_JIS", nullptr, 832, LXCS_SJIS, 2},
};
constexpr size_t kSetCount = sizeof kSets / sizeof kSets[0];

/* The C.UTF-8 locale for classifying and case-mapping code points. */
locale_t unicode_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

/* Class word of a Unicode code point. ASCII is classed by the C library's
** own tables, without loading the Unicode locale. */
unsigned unicode_class(uint32_t cp) {
  locale_t loc = cp < 0x80 ? static_cast<locale_t>(0) : unicode_locale();
  if (cp < 0x80 || !loc) {
    if (cp >= 0x80) return LXC_LETTER; /* no Unicode tables: national letters */
    unsigned char b = static_cast<unsigned char>(cp);
    unsigned k = 0;
    if (std::isupper(b)) k |= LXC_UPPER | LXC_LETTER;
    if (std::islower(b)) k |= LXC_LOWER | LXC_LETTER;
    if (std::isdigit(b)) k |= LXC_DIGIT;
    if (std::isxdigit(b)) k |= LXC_XDIGIT;
    if (std::isspace(b)) k |= LXC_SPACE;
    if (std::ispunct(b)) k |= LXC_PUNCT;
    if (std::iscntrl(b)) k |= LXC_CNTRL;
    return k;
  }
  wint_t w = static_cast<wint_t>(cp);
  unsigned k = 0;
  if (iswupper_l(w, loc)) k |= LXC_UPPER | LXC_LETTER;
  if (iswlower_l(w, loc)) k |= LXC_LOWER | LXC_LETTER;
  if (iswalpha_l(w, loc)) k |= LXC_LETTER;
  if (iswspace_l(w, loc)) k |= LXC_SPACE;
  if (iswpunct_l(w, loc)) k |= LXC_PUNCT;
  if (iswcntrl_l(w, loc)) k |= LXC_CNTRL;
  return k;
}

uint32_t unicode_upper(uint32_t cp) {
  locale_t loc = unicode_locale();
  if (!loc) return cp < 0x80 ? static_cast<uint32_t>(std::toupper(static_cast<int>(cp))) : cp;
  return static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}

uint32_t unicode_lower(uint32_t cp) {
  locale_t loc = unicode_locale();
  if (!loc) return cp < 0x80 ? static_cast<uint32_t>(std::tolower(static_cast<int>(cp))) : cp;
  return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

/* UTF-8 code point of the bytes of a packed character; -1 when malformed. */
long utf8_decode(uint32_t c) {
  char b[4];
  int n = lxcunpack(c, b);
  auto u = [&](int i) { return static_cast<unsigned char>(b[i]); };
  if (n == 1) return u(0) < 0x80 ? u(0) : -1;
  long cp = n == 2 ? (u(0) & 0x1F) : n == 3 ? (u(0) & 0x0F) : (u(0) & 0x07);
  for (int i = 1; i < n; i++) {
    if ((u(i) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (u(i) & 0x3F);
  }
  return cp;
}

/* Packed UTF-8 form of a code point. */
uint32_t utf8_encode(uint32_t cp) {
  char b[4];
  int n;
  if (cp < 0x80) { b[0] = static_cast<char>(cp); n = 1; }
  else if (cp < 0x800) { b[0] = static_cast<char>(0xC0 | (cp >> 6)); n = 2; }
  else if (cp < 0x10000) { b[0] = static_cast<char>(0xE0 | (cp >> 12)); n = 3; }
  else { b[0] = static_cast<char>(0xF0 | (cp >> 18)); n = 4; }
  for (int i = 1; i < n; i++)
    b[i] = static_cast<char>(0x80 | ((cp >> (6 * (n - 1 - i))) & 0x3F));
  return lxcpack(b, n);
}

/* Fills the byte tables of a set; high bytes of single-byte sets go through
** iconv to Unicode and back so every set gets its own letters. */
void fill_tables(LxCharset *cs, const CharsetInfo &info) {
  iconv_t to = info.iconv ? iconv_open("UTF-32LE", info.iconv) : reinterpret_cast<iconv_t>(-1);
  iconv_t from = info.iconv ? iconv_open(info.iconv, "UTF-32LE") : reinterpret_cast<iconv_t>(-1);
  const bool conv = to != reinterpret_cast<iconv_t>(-1) && from != reinterpret_cast<iconv_t>(-1);
  for (int b = 0; b < 256; b++) {
    cs->upper[b] = cs->lower[b] = static_cast<uint8_t>(b);
    if (b < 0x80) {
      cs->classes[b] = static_cast<uint16_t>(unicode_class(static_cast<uint32_t>(b)));
      if (std::isxdigit(b)) cs->classes[b] |= LXC_XDIGIT;
      cs->upper[b] = static_cast<uint8_t>(std::toupper(b));
      cs->lower[b] = static_cast<uint8_t>(std::tolower(b));
      continue;
    }
    cs->classes[b] = 0;
    if (!conv) continue;
    char in = static_cast<char>(b);
    uint32_t cp = 0;
    char *ip = &in, *op = reinterpret_cast<char *>(&cp);
    size_t il = 1, ol = sizeof cp;
    if (iconv(to, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 0) continue;
    cs->classes[b] = static_cast<uint16_t>(unicode_class(cp));
    for (int dir = 0; dir < 2; dir++) {
      uint32_t mapped = dir == 0 ? unicode_upper(cp) : unicode_lower(cp);
      if (mapped == cp) continue;
      char out = 0;
      ip = reinterpret_cast<char *>(&mapped);
      op = &out;
      il = sizeof mapped;
      ol = 1;
      if (iconv(from, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 0)
        (dir == 0 ? cs->upper : cs->lower)[b] = static_cast<uint8_t>(out);
    }
  }
  if (to != reinterpret_cast<iconv_t>(-1)) iconv_close(to);
  if (from != reinterpret_cast<iconv_t>(-1)) iconv_close(from);
}

LxCharset g_sets[kSetCount];
std::once_flag g_built[kSetCount];

/* The set at index i, its tables built the first time it is asked for: a
** run uses one or two sets, and building a table of a single-byte set loads
** conversion modules. */
const LxCharset *set_at(size_t i) {
  std::call_once(g_built[i], [i] {
    LxCharset *cs = &g_sets[i];
    std::memset(cs, 0, sizeof *cs);
    std::strncpy(cs->name, kSets[i].name, sizeof cs->name - 1);
    cs->number = kSets[i].number;
    cs->encoding = kSets[i].encoding;
    cs->multibyte = kSets[i].encoding != LXCS_SINGLE;
    cs->max_width = kSets[i].max_width;
    cs->lower_growth = 0; /* case mapping never changes a character's width */
    fill_tables(cs, kSets[i]);
  });
  return &g_sets[i];
}

/* Whether two set names are the same name: case, '-' and '_' do not count,
** so UTF-8 is found however it is written, with its dash or without. */
bool same_name(const char *a, const char *b) {
  auto skip = [](const char *p) {
    while (*p == '-' || *p == '_') p++;
    return p;
  };
  for (a = skip(a), b = skip(b); *a && *b; a = skip(a + 1), b = skip(b + 1))
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

/* Index of the set a name names, or -1. */
int set_index(const char *name) {
  for (size_t i = 0; name && i < kSetCount; i++)
    if (same_name(name, kSets[i].name)) return static_cast<int>(i);
  return -1;
}

/* Width of a character from its lead byte, before the tail is checked. */
int lead_width(const LxCharset *cs, unsigned char b) {
  switch (cs->encoding) {
    case LXCS_UTF8:
      if (b >= 0xC2 && b <= 0xDF) return 2;
      if (b >= 0xE0 && b <= 0xEF) return 3;
      if (b >= 0xF0 && b <= 0xF4) return 4;
      return 1;
    case LXCS_EUC:
      if (b == 0x8F) return 3;
      if (b == 0x8E || (b >= 0xA1 && b <= 0xFE)) return 2;
      return 1;
    case LXCS_SJIS:
      return ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1;
    default:
      return 1;
  }
}

/* Whether b may stand at position i (from 1) of a character of set cs. */
bool tail_ok(const LxCharset *cs, unsigned char b) {
  switch (cs->encoding) {
    case LXCS_UTF8: return (b & 0xC0) == 0x80;
    case LXCS_EUC: return b >= 0xA1 && b <= 0xFE;
    case LXCS_SJIS: return b >= 0x40 && b <= 0xFC && b != 0x7F;
    default: return false;
  }
}

}  // namespace

const LxCharset *lxcsfind(const char *name) {
  int i = set_index(name);
  return set_at(i < 0 ? 0 : static_cast<size_t>(i));
}

const char *lxcsname(const char *name) {
  int i = set_index(name);
  return i < 0 ? nullptr : kSets[i].name;
}

int lxcsnumber(const LxCharset *cs) { return cs->number; }

int lxcsprop(const LxCharset *cs, int property) {
  if (property == LXCS_PROP_MAXWIDTH) return cs->max_width;
  if (property == LXCS_PROP_CASEGROWTH) return cs->lower_growth;
  return -1;
}

int lxcwidth(uint32_t c) {
  return c < 0x100 ? 1 : c < 0x10000 ? 2 : c < 0x1000000 ? 3 : 4;
}

int lxcbytes(const LxCharset *cs, const char *s, size_t avail) {
  if (avail == 0) return 0;
  if (!cs->multibyte) return 1;
  int w = lead_width(cs, static_cast<unsigned char>(s[0]));
  for (int i = 1; i < w; i++) {
    if (static_cast<size_t>(i) >= avail) return 0;  /* cut off: the rest comes later */
    if (!tail_ok(cs, static_cast<unsigned char>(s[i]))) return 1;
  }
  return w;
}

uint32_t lxcpack(const char *s, int width) {
  uint32_t c = 0;
  for (int i = 0; i < width; i++) c = (c << 8) | static_cast<unsigned char>(s[i]);
  return c;
}

int lxcunpack(uint32_t c, char *out) {
  int w = lxcwidth(c);
  for (int i = 0; i < w; i++) out[i] = static_cast<char>((c >> (8 * (w - 1 - i))) & 0xFF);
  return w;
}

unsigned lxcclass(const LxCharset *cs, uint32_t c) {
  if (c < 0x100) return cs->classes[c];
  if (cs->encoding == LXCS_UTF8) {
    long cp = utf8_decode(c);
    return cp < 0 ? 0 : unicode_class(static_cast<uint32_t>(cp));
  }
  return LXC_LETTER; /* other multibyte sets: national characters are letters */
}

int lxcisalnum(const LxCharset *cs, uint32_t c) { return (lxcclass(cs, c) & (LXC_LETTER | LXC_DIGIT)) != 0; }
int lxcisalpha(const LxCharset *cs, uint32_t c) { return (lxcclass(cs, c) & LXC_LETTER) != 0; }
int lxcisspace(const LxCharset *cs, uint32_t c) { return (lxcclass(cs, c) & LXC_SPACE) != 0; }
int lxcisdigit(const LxCharset *cs, uint32_t c) { return (lxcclass(cs, c) & LXC_DIGIT) != 0; }
int lxcisupper(const LxCharset *cs, uint32_t c) { return (lxcclass(cs, c) & LXC_UPPER) != 0; }
int lxcisxdigit(const LxCharset *cs, uint32_t c) { return (lxcclass(cs, c) & LXC_XDIGIT) != 0; }

/* Case mapping of a multibyte UTF-8 character; keeps c when the mapped
** character would take another number of bytes. */
static uint32_t utf8_case(uint32_t c, bool up) {
  long cp = utf8_decode(c);
  if (cp < 0) return c;
  uint32_t m = utf8_encode(up ? unicode_upper(static_cast<uint32_t>(cp))
                              : unicode_lower(static_cast<uint32_t>(cp)));
  return lxcwidth(m) == lxcwidth(c) ? m : c;
}

uint32_t lxctoupper(const LxCharset *cs, uint32_t c) {
  if (c < 0x100) return cs->upper[c];
  return cs->encoding == LXCS_UTF8 ? utf8_case(c, true) : c;
}

uint32_t lxctolower(const LxCharset *cs, uint32_t c) {
  if (c < 0x100) return cs->lower[c];
  return cs->encoding == LXCS_UTF8 ? utf8_case(c, false) : c;
}

int lxceqcase(const LxCharset *cs, uint32_t a, uint32_t b) {
  return a == b || lxctolower(cs, a) == lxctolower(cs, b);
}

size_t lxtowide(const LxCharset *cs, uint32_t *out, size_t cap, const char *text, size_t len,
                size_t *consumed) {
  size_t pos = 0, n = 0;
  while (pos < len && n < cap) {
    int w = lxcbytes(cs, text + pos, len - pos);
    if (w == 0) break;
    out[n++] = lxcpack(text + pos, w);
    pos += static_cast<size_t>(w);
  }
  if (consumed) *consumed = pos;
  return n;
}

size_t lxfromwide(char *out, size_t cap, const uint32_t *chars, size_t n) {
  if (cap == 0) return 0;
  size_t pos = 0;
  for (size_t i = 0; i < n; i++) {
    int w = lxcwidth(chars[i]);
    if (pos + static_cast<size_t>(w) + 1 > cap) break;
    pos += static_cast<size_t>(lxcunpack(chars[i], out + pos));
  }
  out[pos] = '\0';
  return pos;
}

/* Sets the width of the character at it->pos. */
static void iter_measure(LxIter *it) {
  it->width = it->pos < it->len ? lxcbytes(it->cs, it->text + it->pos, it->len - it->pos) : 0;
  /* a character cut off by the end counts as the bytes that are left */
  if (it->width == 0 && it->pos < it->len) it->width = static_cast<int>(it->len - it->pos);
}

void lxitinit(LxIter *it, const LxCharset *cs, const char *text) {
  lxitinitn(it, cs, text, text ? std::strlen(text) : 0);
}

void lxitinitn(LxIter *it, const LxCharset *cs, const char *text, size_t len) {
  it->cs = cs;
  it->text = text;
  it->len = text ? len : 0;
  it->pos = 0;
  iter_measure(it);
}

int lxitnext(LxIter *it) {
  if (it->width == 0) return 0;
  it->pos += static_cast<size_t>(it->width);
  iter_measure(it);
  return it->width != 0;
}

uint32_t lxitchar(const LxIter *it) {
  return it->width ? lxcpack(it->text + it->pos, it->width > 4 ? 4 : it->width) : 0;
}

unsigned lxitclass(const LxIter *it) { return it->width ? lxcclass(it->cs, lxitchar(it)) : 0; }

int lxitcopy(const LxIter *it, char *out) {
  int w = it->width > 4 ? 4 : it->width;
  std::memcpy(out, it->text + it->pos, static_cast<size_t>(w));
  return w;
}

size_t lxitoffset(const LxCharset *cs, const char *text, size_t len, size_t n) {
  LxIter it;
  lxitinitn(&it, cs, text, len);
  for (size_t i = 0; i < n && it.width; i++) lxitnext(&it);
  return it.width ? it.pos : len;
}

size_t lxitcopyn(const LxCharset *cs, char *dst, size_t cap, const char *src, size_t n) {
  if (cap == 0) return 0;
  LxIter it;
  lxitinit(&it, cs, src);
  size_t pos = 0;
  for (size_t i = 0; i < n && it.width; i++, lxitnext(&it)) {
    if (pos + static_cast<size_t>(it.width) + 1 > cap) break;
    std::memcpy(dst + pos, src + it.pos, static_cast<size_t>(it.width));
    pos += static_cast<size_t>(it.width);
  }
  dst[pos] = '\0';
  return pos;
}

int lxitcmpn(const LxCharset *cs, const char *a, const char *b, size_t n) {
  LxIter x, y;
  lxitinit(&x, cs, a);
  lxitinit(&y, cs, b);
  for (size_t i = 0; i < n; i++) {
    uint32_t ca = lxitchar(&x), cb = lxitchar(&y);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
    lxitnext(&x);
    lxitnext(&y);
  }
  return 0;
}
