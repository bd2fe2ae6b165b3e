/*
** zul_core.cpp - sessions, cursors, instance control and value conversion.
*/
#include "zul_core.h"
#include "zul_faults.h"
#include "zul_files.h"
#include "zul_reader.h"
#include "zul_sqlite_funcs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <strings.h>
#include <unordered_map>

namespace {

std::mutex g_registry_mutex;
std::unordered_map<uint32_t, ZulSession*> g_sessions;
std::unordered_map<uint32_t, ZulCursor*> g_cursors;
uint32_t g_next_id = 0;

uint32_t NewId() {
  /* under g_registry_mutex; 0 never names anything */
  do {
    ++g_next_id;
  } while (g_next_id == 0 || g_sessions.count(g_next_id) || g_cursors.count(g_next_id));
  return g_next_id;
}

int Fail(ZulError* err, int code, const std::string& text = "") {
  err->code = code;
  err->text = text;
  return code;
}

int Record(ZulSession* s, ZulError* err) {
  if (s && err->code) s->last = *err;
  /* A backend that lost its server during the call says 3113 once; the
  ** logon stays lost and later calls get 3114. */
  if (s && err->code == ZUL_ERR_LOST) s->lost = true;
  return err->code;
}

/* Fail and record on the session. */
int Refuse(ZulSession* s, ZulError* err, int code, const std::string& text = "") {
  Fail(err, code, text);
  return Record(s, err);
}

std::string Upper(const std::string& t) {
  std::string r;
  for (char c : t) r += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

/* The instance state of the session's target, as the backend keeps it for
** the session when it can (session_state), else read anew. */
int SessionState(ZulSession* s, ZulInstanceInfo* info, ZulError* err) {
  return s->ops->session_state ? s->ops->session_state(s->conn, s->target, info, err)
                               : s->ops->read_state(s->target, info, err);
}

/* Lets go of what the backend holds for a session found unusable: its
** cursors' statements and its connection (the files it maps, a file handed
** to another account among them). The cursors keep their descriptions; the
** session answers 3114 until its logoff. */
void Release(ZulSession* s) {
  for (ZulCursor* c : s->cursors) {
    if (c->stmt) s->ops->finalize(c->stmt);
    c->stmt = nullptr;
    c->row_ready = false;
  }
  s->ops->disconnect(s->conn);
  s->conn = nullptr;
}

/* The session is still usable for ordinary work: the database file is the
** one logged on to and, for an ordinary logon, the instance is still open.
** A session found unusable stays lost: 3113 now, 3114 afterwards. */
int CheckLive(ZulSession* s, ZulError* err) {
  if (s->lost) return Fail(err, ZUL_ERR_NOT_CONNECTED);
  ZulInstanceInfo info;
  ZulError e;
  std::string why;
  bool ok = s->ops->alive(s->conn, s->target, &why) != 0;
  if (!ok && why.empty()) why = "database file removed";
  if (ok && !s->privileged) {
    if (SessionState(s, &info, &e) != 0) {
      /* the side file cannot be read: why, with its name */
      ok = false;
      why = "instance no longer open: " + e.text;
    } else if (info.state != ZUL_STATE_OPEN) {
      ok = false;
      why = "instance no longer open";
    }
  }
  if (ok) return 0;
  s->lost = true;
  Release(s);
  return Fail(err, ZUL_ERR_LOST, why);
}

void FreeStatement(ZulCursor* c) {
  if (c->stmt && c->s) c->s->ops->finalize(c->stmt);
  c->stmt = nullptr;
  c->cols.clear();
  c->nullability_read = false;
  c->defs.clear();
  c->binds.clear();
  c->last_size.clear();
  c->last_rc.clear();
  c->phase = ZulCursor::IDLE;
  c->row_ready = false;
}

void UnregisterCursor(ZulCursor* c) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  g_cursors.erase(c->id);
}

/* Room for the text of any number NumberText writes: a double in plain
** digits reaches 341 characters (the least subnormal, "-0." and 323 zeros
** before its 15 digits). */
const size_t kNumberTextSize = 352;

/*
** The "%.15g" text of a double that is the nearest double to a decimal of
** one to four places and at most 15 significant digits (prices, rates,
** halves: most numbers a table holds), found without a shortest-text
** search. For k = 1..4 the candidate m = d * 10^k rounded is taken when
** m / 10^k, a correctly rounded division of two exact doubles, gives d
** back: d is then the nearest double to the decimal m * 10^-k, which has at
** most 15 significant digits, and "%.15g" gives such a decimal back exactly
** (15 digits always survive a trip through a double), in fixed form as its
** exponent lies between -4 and 14. Writes into buf (kNumberTextSize bytes,
** not terminated); returns the length, or 0 when d is no such double.
*/
size_t FewDecimalsText(double d, char* buf) {
  static const double kPowers[] = {1, 10, 100, 1000, 10000};
  const double a = std::fabs(d);
  if (!(a < 1e10)) return 0;
  for (int k = 1; k <= 4; k++) {
    /* Below 1e10, m stays below 1e14: exact, and at most 14 digits. */
    const double m = std::nearbyint(a * kPowers[k]);
    if (m / kPowers[k] != a) continue;
    /* The digits of m with the point k places from the right, at least one
    ** digit before it; trailing zeros of the fraction dropped. */
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(m)).ptr;
    int len = static_cast<int>(end - digits);
    int frac = k;
    while (frac > 0 && digits[len - 1] == '0') {
      len--;
      frac--;
    }
    char* out = buf;
    if (d < 0) *out++ = '-';
    int whole = len - frac;
    if (whole <= 0) {
      /* All digits are fraction digits: "0." and the zeros before them. */
      *out++ = '0';
      *out++ = '.';
      for (int z = whole; z < 0; z++) *out++ = '0';
      std::memcpy(out, digits, static_cast<size_t>(len));
      out += len;
    } else {
      std::memcpy(out, digits, static_cast<size_t>(whole));
      out += whole;
      if (frac > 0) {
        *out++ = '.';
        std::memcpy(out, digits + whole, static_cast<size_t>(frac));
        out += frac;
      }
    }
    return static_cast<size_t>(out - buf);
  }
  return 0;
}

/*
** The "%.15g" text of a finite double (decimal point ".") when the shortest
** text that reads back as the same double has at most 15 significant
** digits: those digits are then the ones "%.15g" rounds to, as the double
** lies closer to them than half a unit of their last place. "%.15g" writes
** them in exponent form for a decimal exponent below -4 or above 14, as
** the shortest scientific text does, else in fixed form, as the shortest
** fixed text does. Writes into buf (kNumberTextSize bytes, not terminated);
** returns the length, or 0 when the shortest text has more digits or the
** double is subnormal (with fewer bits, it may lie farther from them).
*/
size_t ShortNumberText(double d, char* buf) {
  if (!std::isnormal(d)) return 0;
  if (size_t n = FewDecimalsText(d, buf)) return n;
  char* const limit = buf + kNumberTextSize;
  char* end = std::to_chars(buf, limit, d, std::chars_format::scientific).ptr;
  char* e = std::find(buf, end, 'e');
  if (e == end) return 0;
  int digits = 0;
  for (const char* c = buf; c < e; c++) digits += *c >= '0' && *c <= '9';
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  if (digits > 15) return 0;
  if (exponent < -4 || exponent > 14) return static_cast<size_t>(end - buf);
  return static_cast<size_t>(std::to_chars(buf, limit, d, std::chars_format::fixed).ptr - buf);
}

/* The "%.15g" text of a double that is no whole number below 1e15, into
** buf (kNumberTextSize bytes, not terminated); returns its length. */
size_t GeneralNumberText(double d, char* buf) {
  if (const char* point = std::localeconv()->decimal_point;
      std::isfinite(d) && point[0] == '.' && point[1] == '\0') {
    /* The same text as "%.15g" where the decimal point is ".". */
    if (size_t n = ShortNumberText(d, buf)) return n;
    return static_cast<size_t>(
        std::to_chars(buf, buf + kNumberTextSize, d, std::chars_format::general, 15).ptr - buf);
  }
  int n = std::snprintf(buf, kNumberTextSize, "%.15g", d);
  return n < 0 ? 0 : std::min(static_cast<size_t>(n), kNumberTextSize - 1);
}

/* Text of a number as the client hands it out: an integer, or a whole
** double below 1e15, in decimal digits ("%lld", "%.0f": a negative zero
** keeps its sign), any other double with the 15 significant digits "%.15g"
** gives it, written out in plain digits where "%.15g" would use an
** exponent (1e-07 is "0.0000001", 1e+19 "10000000000000000000"), as a
** number column's value reads on either database. Written into buf
** (kNumberTextSize bytes, not terminated); returns its length. */
size_t NumberText(const ZulValue& v, char* buf) {
  char* const limit = buf + kNumberTextSize;
  double d = v.d;
  if (v.kind == ZulValue::Int) return static_cast<size_t>(std::to_chars(buf, limit, v.i).ptr - buf);
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    /* Exact in a long long, with the digits "%.0f" gives. */
    if (d == 0 && std::signbit(d)) {
      std::memcpy(buf, "-0", 2);
      return 2;
    }
    return static_cast<size_t>(std::to_chars(buf, limit, static_cast<long long>(d)).ptr - buf);
  }
  size_t n = GeneralNumberText(d, buf);
  if (!std::memchr(buf, 'e', n)) return n;
  char general[kNumberTextSize];
  std::memcpy(general, buf, n);
  return zulc_PlainNumberText(general, n, buf, kNumberTextSize);
}

std::string HexText(const char* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(n * 2);
  for (size_t i = 0; i < n; i++) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    r += digits[b >> 4];
    r += digits[b & 15];
  }
  return r;
}

void SetU16(uint16_t* arr, int row, size_t v) {
  if (arr) arr[row] = static_cast<uint16_t>(v > 65535 ? 65535 : v);
}

/* A number's whole part, cut toward zero, as a sign and a magnitude. */
struct WholeNumber {
  bool negative = false;
  unsigned long long magnitude = 0;
  bool too_large = false; /* the magnitude is past 2^64 - 1 */
};

/* Reads a number's text, blanks around it allowed ([+-]digits[.digits]
** [e[+-]digits], or .digits), into *w exactly, whatever its digits. False
** for any other text. */
bool WholeOfText(const char* p, size_t n, WholeNumber* w) {
  size_t i = 0;
  while (n > 0 && std::isspace(static_cast<unsigned char>(p[n - 1]))) n--;
  while (i < n && std::isspace(static_cast<unsigned char>(p[i]))) i++;
  if (i < n && (p[i] == '+' || p[i] == '-')) w->negative = p[i++] == '-';
  std::string digits;
  long before = -1; /* the digits before the point, once it is read */
  for (; i < n; i++) {
    if (p[i] == '.' && before < 0) before = static_cast<long>(digits.size());
    else if (p[i] >= '0' && p[i] <= '9') digits += p[i];
    else break;
  }
  if (digits.empty()) return false;
  if (before < 0) before = static_cast<long>(digits.size());
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    bool minus = ++i < n && p[i] == '-';
    if (i < n && (p[i] == '+' || p[i] == '-')) i++;
    size_t first = i;
    long exponent = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++)
      if (exponent < 100000) exponent = exponent * 10 + (p[i] - '0');
    if (i == first) return false;
    before += minus ? -exponent : exponent;
  }
  if (i != n) return false;
  for (long k = 0; k < before && !w->too_large; k++) {
    unsigned d = k < static_cast<long>(digits.size())
                     ? static_cast<unsigned>(digits[static_cast<size_t>(k)] - '0')
                     : 0;
    if (w->magnitude > (ULLONG_MAX - d) / 10) w->too_large = true;
    else w->magnitude = w->magnitude * 10 + d;
  }
  return true;
}

/* The whole part of a fetched value for an integer define; false when the
** value is no number (a text of no number, NaN, bytes). */
bool WholeOfValue(const ZulValue& v, WholeNumber* w) {
  *w = WholeNumber();
  switch (v.kind) {
    case ZulValue::Int:
      w->negative = v.i < 0;
      w->magnitude = v.i < 0 ? 0ull - static_cast<unsigned long long>(v.i)
                             : static_cast<unsigned long long>(v.i);
      return true;
    case ZulValue::Real: {
      if (std::isnan(v.d)) return false;
      double t = std::trunc(v.d);
      w->negative = t < 0;
      if (std::fabs(t) >= 18446744073709551616.0) w->too_large = true;
      else w->magnitude = static_cast<unsigned long long>(std::fabs(t));
      return true;
    }
    case ZulValue::Text: return WholeOfText(v.p, v.n, w);
    default: return false;
  }
}

/* Writes w as an integer of len bytes (1, 2, 4 or 8), unsigned or signed,
** into slot. False, with slot untouched, when w lies outside that type's
** range. */
bool StoreWhole(const WholeNumber& w, bool is_unsigned, int len, char* slot) {
  int bits = len * 8;
  unsigned long long most;
  if (is_unsigned) most = w.negative ? 0 : bits == 64 ? ULLONG_MAX : (1ull << bits) - 1;
  else most = (1ull << (bits - 1)) - (w.negative ? 0 : 1);
  if (w.too_large || w.magnitude > most) return false;
  unsigned long long x = w.negative ? 0ull - w.magnitude : w.magnitude; /* two's complement */
  switch (len) {
    case 1: {
      uint8_t u = static_cast<uint8_t>(x);
      std::memcpy(slot, &u, 1);
      break;
    }
    case 2: {
      uint16_t u = static_cast<uint16_t>(x);
      std::memcpy(slot, &u, 2);
      break;
    }
    case 4: {
      uint32_t u = static_cast<uint32_t>(x);
      std::memcpy(slot, &u, 4);
      break;
    }
    default: std::memcpy(slot, &x, 8); break;
  }
  return true;
}

/* Store one value into row `row` of a define. Returns 0, 1405 (NULL), 1406
** (truncated), or a conversion failure (1409 for a number outside an
** integer's range, 1722, 3115). *full gets the value's full size. */
int StoreValue(const ZulValue& v, const ZulDefine& d, int row, uint32_t* full) {
  char* slot = static_cast<char*>(d.buf) + static_cast<size_t>(row) * static_cast<size_t>(d.bufl);
  if (d.indp) d.indp[row] = 0;
  if (v.kind == ZulValue::Null) {
    *full = 0;
    if (d.indp) d.indp[row] = -1;
    SetU16(d.rlen, row, 0);
    SetU16(d.rcode, row, ZUL_ERR_NULL_FETCHED);
    if (d.bufl > 0 && d.ftype == ZUL_EXT_STRING) slot[0] = '\0';
    if (d.bufl > 0 && d.ftype == ZUL_EXT_CHAR) std::memset(slot, ' ', static_cast<size_t>(d.bufl));
    return ZUL_ERR_NULL_FETCHED;
  }
  SetU16(d.rcode, row, 0);
  if (d.ftype == ZUL_EXT_INTEGER || d.ftype == ZUL_EXT_UNSIGNED) {
    /* exactly, whatever the value's digits: a fraction is cut toward zero,
    ** a number the integer cannot hold fails and leaves the slot alone */
    if (d.bufl != 1 && d.bufl != 2 && d.bufl != 4 && d.bufl != 8) return ZUL_ERR_BAD_TYPE;
    WholeNumber w;
    if (!WholeOfValue(v, &w)) return ZUL_ERR_BAD_NUMBER;
    if (!StoreWhole(w, d.ftype == ZUL_EXT_UNSIGNED, d.bufl, slot)) return ZUL_ERR_HOST_RANGE;
    *full = static_cast<uint32_t>(d.bufl);
    SetU16(d.rlen, row, static_cast<size_t>(d.bufl));
    return 0;
  }
  if (d.ftype == ZUL_EXT_FLOAT) {
    double dv;
    if (v.kind == ZulValue::Int) {
      dv = static_cast<double>(v.i);
    } else if (v.kind == ZulValue::Real) {
      dv = v.d;
    } else if (v.kind == ZulValue::Text) {
      std::string t(v.p, v.n);
      char* end = nullptr;
      errno = 0;
      dv = std::strtod(t.c_str(), &end);
      if (end == t.c_str() || *end != '\0') return ZUL_ERR_BAD_NUMBER;
    } else {
      return ZUL_ERR_BAD_NUMBER;
    }
    if (d.bufl == 8) {
      std::memcpy(slot, &dv, 8);
    } else if (d.bufl == 4) {
      float f = static_cast<float>(dv);
      std::memcpy(slot, &f, 4);
    } else {
      return ZUL_ERR_BAD_TYPE;
    }
    *full = static_cast<uint32_t>(d.bufl);
    SetU16(d.rlen, row, static_cast<size_t>(d.bufl));
    return 0;
  }
  /* Byte and text types. */
  std::string tmp;
  char number[kNumberTextSize];
  const char* p;
  size_t n;
  bool bytes_type = d.ftype == ZUL_EXT_LONG || d.ftype == ZUL_EXT_RAW || d.ftype == ZUL_EXT_LONG_RAW;
  if (v.kind == ZulValue::Int || v.kind == ZulValue::Real) {
    n = NumberText(v, number);
    p = number;
  } else if (v.kind == ZulValue::Blob && !bytes_type) {
    tmp = HexText(v.p, v.n);
    p = tmp.data();
    n = tmp.size();
  } else {
    p = v.p ? v.p : "";
    n = v.n;
  }
  *full = static_cast<uint32_t>(n > 0xffffffffu ? 0xffffffffu : n);
  size_t room;
  switch (d.ftype) {
    case ZUL_EXT_STRING:
      room = d.bufl > 0 ? static_cast<size_t>(d.bufl) - 1 : 0;
      break;
    case ZUL_EXT_VARCHAR2:
    case ZUL_EXT_NUMBER:
    case ZUL_EXT_CHAR:
    case ZUL_EXT_LONG:
    case ZUL_EXT_RAW:
    case ZUL_EXT_LONG_RAW:
      room = d.bufl > 0 ? static_cast<size_t>(d.bufl) : 0;
      break;
    default: return ZUL_ERR_BAD_TYPE;
  }
  size_t take = n < room ? n : room;
  if (take) std::memcpy(slot, p, take);
  if (d.ftype == ZUL_EXT_STRING && d.bufl > 0) slot[take] = '\0';
  if (d.ftype == ZUL_EXT_CHAR && take < room) std::memset(slot + take, ' ', room - take);
  SetU16(d.rlen, row, d.ftype == ZUL_EXT_CHAR ? room : take);
  if (n > room) {
    if (d.indp) d.indp[row] = static_cast<int16_t>(n > 32767 ? 32767 : n);
    SetU16(d.rcode, row, ZUL_ERR_TRUNCATED);
    return ZUL_ERR_TRUNCATED;
  }
  return 0;
}

/* The value a bind slot holds now. An unsigned value past the largest
** signed 64-bit one is given as its decimal text, written into digits
** (kNumberTextSize bytes), so that no backend takes it for a negative
** number. */
int BindValue(const ZulBindSlot& b, ZulValue* v, char* digits) {
  *v = ZulValue();
  if (b.indp && *b.indp < 0) return 0;
  const char* p = static_cast<const char*>(b.buf);
  if (!p) return 0;
  switch (b.ftype) {
    case ZUL_EXT_STRING:
      v->kind = ZulValue::Text;
      v->p = p;
      v->n = b.len > 0 ? strnlen(p, static_cast<size_t>(b.len)) : std::strlen(p);
      return 0;
    case ZUL_EXT_VARCHAR2:
    case ZUL_EXT_NUMBER:
    case ZUL_EXT_CHAR:
    case ZUL_EXT_LONG:
      v->kind = ZulValue::Text;
      v->p = p;
      v->n = b.len >= 0 ? static_cast<size_t>(b.len) : std::strlen(p);
      return 0;
    case ZUL_EXT_RAW:
    case ZUL_EXT_LONG_RAW:
      v->kind = ZulValue::Blob;
      v->p = p;
      v->n = b.len > 0 ? static_cast<size_t>(b.len) : 0;
      return 0;
    case ZUL_EXT_INTEGER:
    case ZUL_EXT_UNSIGNED: {
      bool is_unsigned = b.ftype == ZUL_EXT_UNSIGNED;
      v->kind = ZulValue::Int;
      switch (b.len) {
        case 1: v->i = is_unsigned ? static_cast<uint8_t>(*p) : static_cast<int8_t>(*p); return 0;
        case 2: {
          uint16_t x;
          std::memcpy(&x, p, 2);
          v->i = is_unsigned ? x : static_cast<int16_t>(x);
          return 0;
        }
        case 4: {
          uint32_t x;
          std::memcpy(&x, p, 4);
          v->i = is_unsigned ? static_cast<long long>(x) : static_cast<int32_t>(x);
          return 0;
        }
        case 8: {
          uint64_t x;
          std::memcpy(&x, p, 8);
          if (is_unsigned && x > static_cast<uint64_t>(INT64_MAX)) {
            v->kind = ZulValue::Text;
            v->p = digits;
            v->n = static_cast<size_t>(std::to_chars(digits, digits + kNumberTextSize, x).ptr -
                                       digits);
          } else {
            v->i = static_cast<int64_t>(x);
          }
          return 0;
        }
        default: return ZUL_ERR_BAD_TYPE;
      }
    }
    case ZUL_EXT_FLOAT:
      v->kind = ZulValue::Real;
      if (b.len == 4) {
        /* a float is the decimal it is written as to its 7 digits (0.35f
        ** is 0.35, not 0.3499999940395355), as the program shows it */
        float x;
        std::memcpy(&x, p, 4);
        char text[32];
        std::snprintf(text, sizeof text, "%.7g", static_cast<double>(x));
        v->d = std::strtod(text, nullptr);
      } else {
        double x;
        std::memcpy(&x, p, 8);
        v->d = x;
      }
      return 0;
    default: return ZUL_ERR_BAD_TYPE;
  }
}

/*
** ALTER SESSION SET: NLS_DATE_FORMAT sets the session's date format (a
** format with elements the conversions do not know is refused),
** NLS_DATE_LANGUAGE must name English, as the month names are English;
** other settings have no effect. Nothing changes unless every setting is
** taken. Returns 0, 900 for a text that is no list of settings, or 3001.
*/
int SessionSettings(ZulSession* s, const std::string& text, ZulError* err) {
  std::vector<ZulSessionSetting> settings;
  if (!zul_SessionSettings(text, &settings))
    return Fail(err, ZUL_ERR_INVALID_SQL, "ALTER SESSION SET takes settings written name = value");
  std::string format = s->date_format;
  for (const ZulSessionSetting& set : settings) {
    std::string why;
    if (set.name == "NLS_DATE_FORMAT") {
      if (!zul_DateFormatUsable(set.value, &why)) return Fail(err, ZUL_ERR_UNSUPPORTED, why);
      format = set.value;
    } else if (set.name == "NLS_DATE_LANGUAGE" && Upper(set.value) != "AMERICAN" &&
               Upper(set.value) != "ENGLISH") {
      return Fail(err, ZUL_ERR_UNSUPPORTED,
                  "month names are written in English only: NLS_DATE_LANGUAGE takes "
                  "AMERICAN or ENGLISH");
    }
  }
  s->date_format = format;
  if (s->ops->set_date_format) s->ops->set_date_format(s->conn, format);
  return 0;
}

/*
** A character value as a column of its type is fetched: a date in the
** session's date format, a fixed-length character value padded with blanks
** to the column's length (a backend that keeps it without them gives it
** shorter). *shown holds the text when it differs; returns whether it does.
*/
bool ShownAs(const ZulValue& v, const ZulColumnInfo& col, const ZulDefine& d,
             const std::string& date_format, std::string* shown) {
  if (v.kind != ZulValue::Text ||
      !(d.ftype == ZUL_EXT_STRING || d.ftype == ZUL_EXT_VARCHAR2 || d.ftype == ZUL_EXT_CHAR))
    return false;
  if (col.type == ZUL_TYPE_DATE)
    return zul_FormatDate(std::string(v.p, v.n), date_format.empty() ? kZulDateForm : date_format,
                          shown);
  if (col.type == ZUL_TYPE_CHAR && col.dsize > 0 && v.n < static_cast<size_t>(col.dsize)) {
    shown->assign(v.p, v.n);
    shown->append(static_cast<size_t>(col.dsize) - v.n, ' ');
    return true;
  }
  return false;
}

int WriteInstance(ZulSession* s, ZulInstanceState state, int restricted, bool started_now,
                  ZulError* err) {
  ZulInstanceInfo info;
  if (s->ops->read_state(s->target, &info, err) != 0) return err->code;
  info.state = state;
  info.restricted = restricted;
  if (started_now) info.started = static_cast<long long>(time(nullptr));
  return s->ops->write_state(s->target, info, err);
}

/* 3001 when the session's backend cannot change its instance state. */
int NoInstanceControl(ZulSession* s, ZulError* err, const char* what) {
  return Fail(err, ZUL_ERR_UNSUPPORTED,
              std::string(what) + " is not supported by the " + s->ops->name + " backend");
}

/* Run an ALTER DATABASE step on a privileged logon. */
int InstanceStep(ZulSession* s, ZulControl ctl, ZulError* err) {
  if (!s->privileged) return Fail(err, ZUL_ERR_PRIVILEGES);
  if (!s->ops->instance_control) return NoInstanceControl(s, err, "ALTER DATABASE");
  if (ctl == ZUL_CTL_BAD_DATABASE)
    return Fail(err, ZUL_ERR_INVALID_SQL, "ALTER DATABASE takes MOUNT, OPEN, CLOSE or DISMOUNT");
  ZulInstanceInfo info;
  if (s->ops->read_state(s->target, &info, err) != 0) return err->code;
  if (info.state == ZUL_STATE_DOWN) return Fail(err, ZUL_ERR_NOT_AVAILABLE);
  ZulInstanceState next;
  switch (ctl) {
    case ZUL_CTL_MOUNT:
      if (info.state != ZUL_STATE_STARTED) return Fail(err, ZUL_ERR_ALREADY_MOUNTED);
      next = ZUL_STATE_MOUNTED;
      break;
    case ZUL_CTL_OPEN:
      if (info.state == ZUL_STATE_OPEN) return Fail(err, ZUL_ERR_ALREADY_OPEN);
      if (info.state != ZUL_STATE_MOUNTED) return Fail(err, ZUL_ERR_NOT_MOUNTED);
      next = ZUL_STATE_OPEN;
      break;
    case ZUL_CTL_CLOSE:
      if (info.state != ZUL_STATE_OPEN) return Fail(err, ZUL_ERR_NOT_OPEN);
      next = ZUL_STATE_MOUNTED;
      break;
    default: /* DISMOUNT */
      if (info.state == ZUL_STATE_OPEN) return Fail(err, ZUL_ERR_CANNOT_CLOSE, "close the database first");
      if (info.state != ZUL_STATE_MOUNTED) return Fail(err, ZUL_ERR_NOT_MOUNTED);
      next = ZUL_STATE_STARTED;
      break;
  }
  return WriteInstance(s, next, info.restricted, false, err);
}

}  // namespace

int zul_ResolveService(const std::string& service, const ZulBackendOps** ops, ZulTarget* target,
                       ZulError* err) {
  std::string value;
  bool descriptor = zul_LookupService(service, &value) && !value.empty() && value[0] == '(';
  *ops = descriptor ? &zul_postgres_backend : &zul_sqlite_backend;
  if ((*ops)->resolve(service, target, err) != 0) return err->code;
  /* a file another account may write is read by a process of its own */
  if (!descriptor && zul_ReaderWanted(target->location)) *ops = &zul_reader_backend;
  return 0;
}

ZulSession* zulc_FindSession(uint32_t id) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = g_sessions.find(id);
  return it == g_sessions.end() ? nullptr : it->second;
}

ZulCursor* zulc_FindCursor(uint32_t id) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = g_cursors.find(id);
  return it == g_cursors.end() ? nullptr : it->second;
}

ZulError& zulc_LogonError() {
  thread_local ZulError e;
  return e;
}

int zulc_Logon(const char* conn, int connl, const char* pwd, int pwdl, int mode,
               ZulSession** out, ZulError* err) {
  *out = nullptr;
  if (!conn) return Fail(err, ZUL_ERR_BAD_ARGUMENT, "no logon string");
  std::string text = connl < 0 ? std::string(conn) : std::string(conn, static_cast<size_t>(connl));
  ZulLogonParts parts;
  zul_SplitLogon(text, &parts);
  if (pwd && (pwdl > 0 || (pwdl < 0 && *pwd)))
    parts.password = pwdl < 0 ? std::string(pwd) : std::string(pwd, static_cast<size_t>(pwdl));
  return zulc_LogonParts(std::move(parts), mode, out, err);
}

int zulc_LogonParts(ZulLogonParts parts, int mode, ZulSession** out, ZulError* err) {
  *out = nullptr;
  if (parts.service.empty()) {
    const char* sid = std::getenv("ZULMAR_SID");
    if (sid) parts.service = sid;
  }
  if (parts.user.empty()) return Fail(err, ZUL_ERR_LOGON_DENIED, "no user name given");
  const ZulBackendOps* ops = nullptr;
  ZulTarget target;
  if (zul_ResolveService(parts.service, &ops, &target, err) != 0) return err->code;
  target.read_only = (mode & ZUL_MODE_CHECK) != 0;
  bool internal = Upper(parts.user) == "INTERNAL";
  bool wants_privilege = internal || (mode & (ZUL_MODE_SYSDBA | ZUL_MODE_SYSOPER));
  void* c = nullptr;
  int user_privileged = 0;
  if (ops->connect(target, parts.user, parts.password, &user_privileged, &c, err) != 0)
    return err->code;
  auto refuse = [&](int code, const std::string& why) {
    ops->disconnect(c);
    return Fail(err, code, why);
  };
  if (wants_privilege && !user_privileged)
    return refuse(ZUL_ERR_PRIVILEGES, "user " + Upper(parts.user) + " may not log on privileged");
  if (target.read_only) {
    ZulError berr;
    if (ops->begin(c, &berr) != 0) return refuse(berr.code, berr.text);
  }
  ZulInstanceInfo info;
  ZulError serr;
  if (ops->read_state(target, &info, &serr) != 0) return refuse(serr.code, serr.text);
  if (!wants_privilege) {
    if (info.state == ZUL_STATE_DOWN) return refuse(ZUL_ERR_NOT_AVAILABLE, "instance is down");
    if (info.state != ZUL_STATE_OPEN)
      return refuse(ZUL_ERR_STARTING, std::string("instance is ") +
                                          (info.state == ZUL_STATE_STARTED ? "started" : "mounted"));
    if (info.restricted) return refuse(ZUL_ERR_RESTRICTED, "");
  }
  ZulSession* s = zulfia_AllocFails() ? nullptr : new (std::nothrow) ZulSession;
  if (!s) return refuse(ZUL_ERR_NO_MEMORY, "no memory for the session");
  s->ops = ops;
  s->target = target;
  s->conn = c;
  s->user = Upper(parts.user);
  s->privileged = wants_privilege;
  s->mode = mode;
  s->check = target.read_only;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    s->id = NewId();
    g_sessions[s->id] = s;
  }
  *out = s;
  return 0;
}

int zulc_Logoff(ZulSession* s, ZulError* err) {
  int rc = 0;
  if (!s->lost && (s->check ? s->ops->rollback(s->conn, err) : s->ops->commit(s->conn, err)) != 0)
    rc = err->code;
  for (ZulCursor* c : s->cursors) {
    FreeStatement(c);
    UnregisterCursor(c);
    delete c;
  }
  s->cursors.clear();
  s->ops->disconnect(s->conn);
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_sessions.erase(s->id);
  }
  delete s;
  return rc;
}

ZulCursor* zulc_OpenCursor(ZulSession* s, bool handle_family) {
  ZulCursor* c = new ZulCursor;
  c->s = s;
  c->handle_family = handle_family;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    c->id = NewId();
    g_cursors[c->id] = c;
  }
  s->cursors.push_back(c);
  return c;
}

void zulc_CloseCursor(ZulCursor* c) {
  FreeStatement(c);
  UnregisterCursor(c);
  ZulSession* s = c->s;
  for (size_t i = 0; i < s->cursors.size(); i++) {
    if (s->cursors[i] == c) {
      s->cursors.erase(s->cursors.begin() + static_cast<long>(i));
      break;
    }
  }
  delete c;
}

std::vector<ZulParamType> zulc_ParamTypes(const int* ftypes, const int* flens, int n) {
  std::vector<ZulParamType> types;
  for (int i = 0; i < n; i++)
    types.push_back(ftypes[i] == ZUL_EXT_UNSIGNED && flens && flens[i] >= 8 ? ZUL_PARAM_UNSIGNED
                    : ftypes[i] == ZUL_EXT_INTEGER || ftypes[i] == ZUL_EXT_UNSIGNED
                        ? (flens && flens[i] >= 8 ? ZUL_PARAM_BIGINT : ZUL_PARAM_INTEGER)
                    : ftypes[i] == ZUL_EXT_FLOAT ? ZUL_PARAM_REAL
                                                 : ZUL_PARAM_ANY);
  return types;
}

int zulc_Parse(ZulCursor* c, const std::string& sql, ZulError* err,
               const std::vector<ZulParamType>& types, const std::vector<std::string>& names) {
  ZulSession* s = c->s;
  FreeStatement(c);
  c->rpc = 0;
  c->kind = zul_ClassifySql(sql);
  if (s->lost) return Refuse(s, err, ZUL_ERR_NOT_CONNECTED);
  if (c->kind.control == ZUL_CTL_NONE) {
    if (s->ops->prepare(s->conn, sql, types, names, &c->stmt, err) != 0) return Record(s, err);
    int n = s->ops->column_count(c->stmt);
    if (n > 0) {
      if (c->kind.type != ZUL_STMT_DML) {
        c->kind.type = ZUL_STMT_QUERY;
        c->kind.ft = ZUL_FT_SELECT;
      }
      c->cols.resize(static_cast<size_t>(n));
      if (s->ops->describe(c->stmt, c->cols.data(), n, err) != 0) {
        FreeStatement(c);
        return Record(s, err);
      }
      /* a cursor a query returns lives only as long as the transaction it
      ** was opened in: such a query opens one when none is open */
      for (const ZulColumnInfo& ci : c->cols)
        if (ci.type == ZUL_TYPE_CURSOR && c->kind.txn == ZUL_TXN_NONE) c->kind.txn = ZUL_TXN_JOIN;
    }
    c->binds.resize(static_cast<size_t>(s->ops->param_count(c->stmt)));
  }
  c->phase = ZulCursor::PARSED;
  return 0;
}

int zulc_ReadNullability(ZulCursor* c, ZulError* err) {
  if (c->nullability_read || c->cols.empty() || !c->stmt) return 0;
  ZulSession* s = c->s;
  if (s->lost) return Refuse(s, err, ZUL_ERR_NOT_CONNECTED);
  if (s->ops->nullability(c->stmt, c->cols.data(), static_cast<int>(c->cols.size()), err) != 0)
    return Record(s, err);
  c->nullability_read = true;
  return 0;
}

int zulc_Execute(ZulCursor* c, ZulError* err) {
  ZulSession* s = c->s;
  if (c->phase == ZulCursor::IDLE) return Refuse(s, err, ZUL_ERR_INVALID_CURSOR, "nothing parsed");
  c->row_ready = false;
  c->rpc = 0;
  switch (c->kind.control) {
    case ZUL_CTL_NONE: break;
    case ZUL_CTL_SESSION:
      if (s->lost) return Refuse(s, err, ZUL_ERR_NOT_CONNECTED);
      if (SessionSettings(s, c->kind.session_setting, err) != 0) return Record(s, err);
      s->session_settings = c->kind.session_setting;
      return 0;
    case ZUL_CTL_COMMIT:
      return zulc_Commit(s, err);
    case ZUL_CTL_ROLLBACK:
      return zulc_Rollback(s, err);
    default:
      if (s->lost) return Refuse(s, err, ZUL_ERR_NOT_CONNECTED);
      if (InstanceStep(s, c->kind.control, err) != 0) return Record(s, err);
      return 0;
  }
  if (CheckLive(s, err) != 0) return Record(s, err);
  if (s->privileged) {
    ZulInstanceInfo info;
    if (SessionState(s, &info, err) != 0) return Record(s, err);
    if (info.state == ZUL_STATE_DOWN) return Refuse(s, err, ZUL_ERR_NOT_AVAILABLE);
    if (info.state != ZUL_STATE_OPEN) return Refuse(s, err, ZUL_ERR_NOT_OPEN);
  }
  s->ops->reset(c->stmt);
  for (size_t i = 0; i < c->binds.size(); i++) {
    if (!c->binds[i].set)
      return Refuse(s, err, ZUL_ERR_NOT_ALL_BOUND);
    ZulValue v;
    char digits[kNumberTextSize];
    int rc = BindValue(c->binds[i], &v, digits);
    if (rc) return Refuse(s, err, rc);
    if (s->ops->bind(c->stmt, static_cast<int>(i) + 1, v, err) != 0) return Record(s, err);
  }
  bool query = c->kind.type == ZUL_STMT_QUERY;
  bool dml = c->kind.type == ZUL_STMT_DML;
  bool began = false;
  if (c->kind.txn != ZUL_TXN_NONE) {
    /* savepoints, locks and transaction settings live in the open
    ** transaction; without one they open it */
    bool open = s->ops->in_transaction(s->conn) != 0;
    if (c->kind.txn == ZUL_TXN_FIRST && open)
      return Refuse(s, err, ZUL_ERR_INVALID_SQL, "SET TRANSACTION must be the first statement of a transaction");
    if (!open && !s->autocommit) {
      if (s->ops->begin(s->conn, err) != 0) return Record(s, err);
      began = true;
    }
  } else if (!query) {
    if (dml && !s->autocommit && !s->ops->in_transaction(s->conn)) {
      if (s->ops->begin(s->conn, err) != 0) return Record(s, err);
    } else if (!dml && c->kind.ft != ZUL_FT_BLOCK && !s->check) {
      /* a definition statement ends the open transaction first */
      if (s->ops->commit(s->conn, err) != 0) return Record(s, err);
    }
  }
  int st = s->ops->step(c->stmt, err);
  if (st < 0) {
    c->phase = ZulCursor::PARSED;
    /* a transaction setting that failed leaves no transaction behind */
    if (began && c->kind.txn == ZUL_TXN_FIRST) {
      ZulError ignored;
      s->ops->rollback(s->conn, &ignored);
    }
    return Record(s, err);
  }
  if (query) {
    c->row_ready = st == 1;
    c->phase = ZulCursor::ACTIVE;
    return 0;
  }
  while (st == 1) st = s->ops->step(c->stmt, err);
  if (st < 0) {
    c->phase = ZulCursor::PARSED;
    return Record(s, err);
  }
  s->ops->reset(c->stmt);
  c->rpc = dml ? static_cast<uint32_t>(s->ops->changes(s->conn)) : 0;
  if (dml && s->autocommit && !s->check && s->ops->commit(s->conn, err) != 0) return Record(s, err);
  c->phase = ZulCursor::PARSED;
  return 0;
}

int zulc_Define(ZulCursor* c, int pos, const ZulDefine& d, ZulError* err) {
  if (c->phase == ZulCursor::IDLE) return Refuse(c->s, err, ZUL_ERR_INVALID_CURSOR);
  if (pos < 1 || static_cast<size_t>(pos) > c->cols.size())
    return Refuse(c->s, err, ZUL_ERR_NOT_IN_LIST);
  if (d.bufl < 0 || (d.bufl > 0 && !d.buf))
    return Refuse(c->s, err, ZUL_ERR_BAD_ARGUMENT, "define buffer");
  switch (d.ftype) {
    case ZUL_EXT_UNSIGNED:
    case ZUL_EXT_VARCHAR2: case ZUL_EXT_NUMBER: case ZUL_EXT_INTEGER: case ZUL_EXT_FLOAT:
    case ZUL_EXT_STRING: case ZUL_EXT_LONG: case ZUL_EXT_RAW: case ZUL_EXT_LONG_RAW:
    case ZUL_EXT_CHAR: break;
    default: return Refuse(c->s, err, ZUL_ERR_BAD_TYPE);
  }
  if (c->defs.size() < c->cols.size()) {
    c->defs.resize(c->cols.size());
    c->last_size.assign(c->cols.size(), 0);
    c->last_rc.assign(c->cols.size(), 0);
  }
  c->defs[static_cast<size_t>(pos) - 1] = d;
  c->defs[static_cast<size_t>(pos) - 1].set = true;
  return 0;
}

int zulc_BindByName(ZulCursor* c, const std::string& name, const ZulBindSlot& b, ZulError* err) {
  if (!c->stmt) return Refuse(c->s, err, ZUL_ERR_BIND_NAME, name);
  int idx = c->s->ops->param_index(c->stmt, name.c_str());
  if (idx <= 0) return Refuse(c->s, err, ZUL_ERR_BIND_NAME, name);
  c->binds[static_cast<size_t>(idx) - 1] = b;
  c->binds[static_cast<size_t>(idx) - 1].set = true;
  return 0;
}

int zulc_BindByPos(ZulCursor* c, int pos, const ZulBindSlot& b, ZulError* err) {
  if (!c->stmt) return Refuse(c->s, err, ZUL_ERR_BIND_NAME);
  /* ":n" names position n; otherwise the n-th placeholder */
  int idx = c->s->ops->param_index(c->stmt, (":" + std::to_string(pos)).c_str());
  if (idx <= 0) idx = pos;
  if (idx < 1 || static_cast<size_t>(idx) > c->binds.size())
    return Refuse(c->s, err, ZUL_ERR_BIND_NAME, "position " + std::to_string(pos));
  c->binds[static_cast<size_t>(idx) - 1] = b;
  c->binds[static_cast<size_t>(idx) - 1].set = true;
  return 0;
}

/* The detail of a 1409: the value, the integer it does not fit and the
** select-list column it came from (item counts from 0). */
static std::string RangeDetail(const ZulValue& v, const ZulDefine& d, size_t item) {
  char number[kNumberTextSize];
  std::string value = v.kind == ZulValue::Text ? std::string(v.p, std::min<size_t>(v.n, 60))
                                               : std::string(number, NumberText(v, number));
  return value + " does not fit a " + std::to_string(d.bufl * 8) + "-bit " +
         (d.ftype == ZUL_EXT_UNSIGNED ? "unsigned" : "signed") + " integer (column " +
         std::to_string(item + 1) + ")";
}

size_t zulc_PlainNumberText(const char* text, size_t n, char* out, size_t room) {
  auto as_is = [&]() {
    size_t take = std::min(n, room);
    std::memcpy(out, text, take);
    return take;
  };
  const char* end = text + n;
  const char* e = text;
  while (e < end && *e != 'e' && *e != 'E') e++;
  if (e == end) return as_is();
  /* The mantissa: a sign, digits with at most one point among them. */
  const char* p = text;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  std::string digits;
  char point = '.';
  long before = -1; /* digits before the point; -1 while none was seen */
  for (; p < e; p++) {
    if (*p >= '0' && *p <= '9') {
      digits += *p;
    } else if (before < 0 && !digits.empty()) {
      point = *p;
      before = static_cast<long>(digits.size());
    } else {
      return as_is();
    }
  }
  if (digits.empty()) return as_is();
  if (before < 0) before = static_cast<long>(digits.size());
  int exponent = 0;
  const char* x = e + 1;
  if (x < end && *x == '+') x++;
  auto read = std::from_chars(x, end, exponent);
  if (read.ec != std::errc() || read.ptr != end) return as_is();
  /* The point stands `whole` digits into the significant digits. */
  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    if (room < 1) return 0;
    out[0] = '0';
    return 1;
  }
  digits.erase(0, lead);
  digits.erase(digits.find_last_not_of('0') + 1);
  long whole = before - static_cast<long>(lead) + exponent;
  if (digits.size() > kZulPlainDigits) return as_is();
  const long count = static_cast<long>(digits.size());
  size_t need = (negative ? 1 : 0) + (whole <= 0 ? 2 + static_cast<size_t>(-whole) + digits.size()
                                      : whole >= count ? static_cast<size_t>(whole)
                                                       : digits.size() + 1);
  if (need > room) return as_is();
  char* o = out;
  if (negative) *o++ = '-';
  if (whole <= 0) {
    *o++ = '0';
    *o++ = point;
    o = std::fill_n(o, -whole, '0');
    o = std::copy(digits.begin(), digits.end(), o);
  } else if (whole >= count) {
    o = std::copy(digits.begin(), digits.end(), o);
    o = std::fill_n(o, whole - count, '0');
  } else {
    o = std::copy(digits.begin(), digits.begin() + whole, o);
    *o++ = point;
    o = std::copy(digits.begin() + whole, digits.end(), o);
  }
  return static_cast<size_t>(o - out);
}

int zulc_Fetch(ZulCursor* c, int nrows, ZulError* err) {
  ZulSession* s = c->s;
  if (c->phase != ZulCursor::ACTIVE) return Refuse(s, err, ZUL_ERR_FETCH_SEQUENCE);
  if (nrows < 1) return Refuse(s, err, ZUL_ERR_BAD_ARGUMENT, "row count");
  if (s->lost) return Refuse(s, err, ZUL_ERR_NOT_CONNECTED);
  int unreported = 0;
  int got = 0;
  for (int r = 0; r < nrows; r++) {
    if (!c->row_ready) {
      int st = s->ops->step(c->stmt, err);
      if (st < 0) {
        c->phase = ZulCursor::ENDED;
        return Record(s, err);
      }
      if (st == 0) break;
    }
    c->row_ready = false;
    for (size_t i = 0; i < c->defs.size(); i++) {
      const ZulDefine& d = c->defs[i];
      if (!d.set) continue;
      ZulValue v;
      s->ops->column(c->stmt, static_cast<int>(i), &v);
      std::string shown;
      if (ShownAs(v, c->cols[i], d, s->date_format, &shown)) {
        v.p = shown.data();
        v.n = shown.size();
      }
      uint32_t full = 0;
      int rc = StoreValue(v, d, r, &full);
      c->last_size[i] = full;
      c->last_rc[i] = static_cast<uint16_t>(rc == ZUL_ERR_NULL_FETCHED || rc == ZUL_ERR_TRUNCATED ? rc : 0);
      if (rc == ZUL_ERR_NULL_FETCHED) {
        if (!d.indp && !d.rcode && !c->handle_family && !unreported) unreported = rc;
      } else if (rc == ZUL_ERR_TRUNCATED) {
        if (!d.indp && !d.rcode && !unreported) unreported = rc;
      } else if (rc == ZUL_ERR_HOST_RANGE) {
        c->phase = ZulCursor::ENDED;
        return Refuse(s, err, rc, RangeDetail(v, d, i));
      } else if (rc != 0) {
        c->phase = ZulCursor::ENDED;
        return Refuse(s, err, rc);
      }
    }
    got++;
    c->rpc++;
  }
  if (got < nrows) {
    c->phase = ZulCursor::ENDED;
    s->ops->reset(c->stmt);
    return Refuse(s, err, ZUL_ERR_NO_DATA);
  }
  if (unreported) return Refuse(s, err, unreported);
  return 0;
}

int zulc_Cancel(ZulCursor* c) {
  if (c->stmt) c->s->ops->reset(c->stmt);
  c->row_ready = false;
  if (c->phase != ZulCursor::IDLE) c->phase = ZulCursor::PARSED;
  return 0;
}

int zulc_Commit(ZulSession* s, ZulError* err) {
  if (s->lost) return Refuse(s, err, ZUL_ERR_NOT_CONNECTED);
  if (s->check) return Refuse(s, err, ZUL_ERR_UNSUPPORTED, "a checking session never commits");
  if (s->ops->commit(s->conn, err) != 0) return Record(s, err);
  return 0;
}

int zulc_Rollback(ZulSession* s, ZulError* err) {
  if (s->lost) return Refuse(s, err, ZUL_ERR_NOT_CONNECTED);
  if (s->ops->rollback(s->conn, err) != 0) return Record(s, err);
  return 0;
}

int zulc_Version(ZulSession* s, std::string* text, ZulError* err) {
  if (CheckLive(s, err) != 0) return Record(s, err);
  if (s->ops->version(s->conn, text, err) != 0) return Record(s, err);
  return 0;
}

bool zulc_Alive(ZulSession* s) {
  ZulError e;
  if (CheckLive(s, &e) != 0) return false;
  if (s->ops->ping && !s->ops->ping(s->conn)) {
    s->lost = true;
    return false;
  }
  return true;
}

int zulc_StartInstance(ZulSession* s, const char* params, int restrict_flag,
                       const ZulStartCallbacks* cb, ZulError* err) {
  if (!s->privileged || !(s->mode & ZUL_MODE_PRELIM))
    return Refuse(s, err, ZUL_ERR_PRIVILEGES, "instance start needs a privileged preliminary logon");
  if (!s->ops->instance_control) {
    NoInstanceControl(s, err, "instance start");
    return Record(s, err);
  }
  ZulInstanceInfo info;
  if (s->ops->read_state(s->target, &info, err) != 0) return Record(s, err);
  if (info.state != ZUL_STATE_DOWN) return Refuse(s, err, ZUL_ERR_ALREADY_STARTED);
  /* The parameters are "name = value" lines; a line of another form is
  ** refused so that a wrong file is noticed. */
  std::string text = params ? params : "";
  size_t line_no = 0, pos = 0;
  while (pos <= text.size()) {
    size_t e = text.find('\n', pos);
    std::string line = text.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    line_no++;
    size_t b = line.find_first_not_of(" \t\r");
    if (b != std::string::npos && line[b] != '#' && line.find('=') == std::string::npos)
      return Refuse(s, err, ZUL_ERR_BAD_ARGUMENT,
                              "initialisation parameters, line " + std::to_string(line_no) +
                                  ": not name = value");
    if (e == std::string::npos) break;
    pos = e + 1;
  }
  if (cb && cb->progress) cb->progress(cb->arg, "starting");
  int rc = WriteInstance(s, ZUL_STATE_STARTED, restrict_flag ? 1 : 0, true, err);
  if (cb && cb->done) cb->done(cb->arg, rc);
  return rc ? Record(s, err) : 0;
}

int zulc_Shutdown(ZulSession* s, int mode, ZulError* err) {
  if (!s->privileged) return Refuse(s, err, ZUL_ERR_PRIVILEGES);
  if (!s->ops->instance_control) {
    NoInstanceControl(s, err, "instance shutdown");
    return Record(s, err);
  }
  ZulInstanceInfo info;
  if (s->ops->read_state(s->target, &info, err) != 0) return Record(s, err);
  if (info.state == ZUL_STATE_DOWN) return Refuse(s, err, ZUL_ERR_NOT_AVAILABLE);
  switch (mode) {
    case ZUL_SHUT_ABORT:
      s->shutdown_started = false;
      if (WriteInstance(s, ZUL_STATE_DOWN, 0, false, err) != 0) return Record(s, err);
      return 0;
    case ZUL_SHUT_NORMAL:
    case ZUL_SHUT_IMMEDIATE:
      s->shutdown_started = true;
      return 0;
    case ZUL_SHUT_FINAL:
      if (!s->shutdown_started || info.state != ZUL_STATE_STARTED)
        return Refuse(s, err, ZUL_ERR_CANNOT_CLOSE, "close and dismount first");
      s->shutdown_started = false;
      if (WriteInstance(s, ZUL_STATE_DOWN, 0, false, err) != 0) return Record(s, err);
      return 0;
    default:
      return Refuse(s, err, ZUL_ERR_BAD_ARGUMENT, "shutdown mode");
  }
}

std::string zulc_Message(ZulSession* s, int rc) {
  if (s && s->last.code == rc) return zul_ErrorText(rc, s->last.text);
  const ZulError& le = zulc_LogonError();
  if (!s && le.code == rc) return zul_ErrorText(rc, le.text);
  return zul_ErrorText(rc, "");
}

int zulc_CopyOut(const std::string& text, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}
