/*
** zul_sqlite_decimal.cpp - decimal arithmetic for the SQLite backend.
**
** A number is held as a sign, a binary coefficient and a power of ten. The
** sums, differences and products that fit the coefficient are computed on
** it exactly; quotients, remainders and whatever does not fit go through
** the decimal128 operations of the decimal floating-point library. Every
** result is shown rounded to 15 significant digits and keeps 34 behind.
*/
#include "zul_sqlite_decimal.h"

#include "zul_backend.h"

#include <bid_conf.h>
#include <bid_functions.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

const char zul_kNotExact[] = "cannot be stored exactly";

namespace {

typedef unsigned __int128 u128;

/* Digits kept in a result, and in a decimal128. */
constexpr int kResultDigits = 15;
constexpr int kBidDigits = 34;
/* The exponent bias and the largest exponent of a decimal128. */
constexpr int kBidBias = 6176;
constexpr int kBidMaxExponent = 6111;
constexpr int kSubtypeFlags = zul_kSubtypeFlags;
/* Every result of the library rounds half away from zero. */
constexpr _IDEC_round kTiesAway = BID_ROUNDING_TIES_AWAY;

/* The failure texts, which the backend maps to its codes. */
const char kDivisorZero[] = "the divisor is zero";
const char* const kOutOfRange = kZulOverflowText; /* zul_OverflowFailure knows it */

/* Powers of ten: as coefficients up to 10^38 (the last below 2^128), and
** as doubles up to 10^22 (the last a double holds exactly). */
struct Powers {
  u128 p[39];
  constexpr Powers() : p() {
    p[0] = 1;
    for (int i = 1; i < 39; i++) p[i] = p[i - 1] * 10;
  }
};
constexpr Powers kPow10;
constexpr double kExact10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/* A decimal number: (-1)^neg * c * 10^e. */
struct Dec {
  bool neg;
  u128 c;
  int e;
};

/* The number of digits of c (1 for 0). */
int DigitsOf(u128 c) {
  int d = 1;
  while (d < 39 && c >= kPow10.p[d]) d++;
  return d;
}

/* Rounds d to at most digits significant digits, half away from zero. */
void RoundTo(Dec* d, int digits) {
  if (d->c < kPow10.p[digits]) return;
  int drop = DigitsOf(d->c) - digits;
  u128 unit = kPow10.p[drop];
  u128 q = d->c / unit, r = d->c % unit;
  if (r >= unit - r) q++;
  if (q == kPow10.p[digits]) {
    q /= 10;
    drop++;
  }
  d->c = q;
  d->e += drop;
}

/* The store of kept digits: an entry per value handed on, named by the
** subtype kKeptTag + its place, and used in turn. An entry says which
** shown value it stands behind, so that a value whose entry was reused
** since is read as shown. */
constexpr unsigned kKeptTag = 128;
constexpr unsigned kKeptEntries = 128;
struct KeptEntry {
  int type = SQLITE_NULL; /* SQLITE_INTEGER or SQLITE_FLOAT */
  long long i = 0;
  double r = 0;
  Dec d{};
};
thread_local KeptEntry g_kept[kKeptEntries];
thread_local unsigned g_kept_next = 0;

/* Whether d has more than 15 significant digits: whether it keeps more
** than a shown value tells. */
bool KeepsMore(Dec d) {
  if (d.c < kPow10.p[kResultDigits]) return false;
  while (d.c != 0 && d.c % 10 == 0) d.c /= 10;
  return d.c >= kPow10.p[kResultDigits];
}

/* The shown value v is the shown value of an entry: same type, same bits. */
bool SameShown(const KeptEntry& k, int type, long long i, double r) {
  if (k.type != type) return false;
  if (type == SQLITE_INTEGER) return k.i == i;
  return std::memcmp(&k.r, &r, sizeof r) == 0;
}

/* d as a decimal128 (rounded to its 34 digits; an exponent past its range
** gives an infinity, which a result reports as out of range). */
BID_UINT128 ToBid(Dec d) {
  RoundTo(&d, kBidDigits);
  if (d.c == 0) d.e = 0;
  while (d.e < -kBidBias && d.c != 0) {
    int drop = -kBidBias - d.e > 38 ? 38 : -kBidBias - d.e;
    u128 unit = kPow10.p[drop];
    u128 r = d.c % unit;
    d.c = d.c / unit + (r >= unit - r ? 1 : 0);
    d.e += drop;
  }
  if (d.c == 0) d.e = 0;
  BID_UINT128 x;
  if (d.e > kBidMaxExponent) {
    x.w[1] = 0x7800000000000000ull;
    x.w[0] = 0;
  } else {
    x.w[0] = static_cast<uint64_t>(d.c);
    x.w[1] = (static_cast<uint64_t>(d.e + kBidBias) << 49) | static_cast<uint64_t>(d.c >> 64);
  }
  if (d.neg) x.w[1] |= 0x8000000000000000ull;
  return x;
}

/* A decimal128 as a Dec; false for an infinity or a NaN. */
bool FromBid(BID_UINT128 x, Dec* d) {
  uint64_t hi = x.w[1];
  if ((hi & 0x7800000000000000ull) == 0x7800000000000000ull) return false;
  d->neg = (hi >> 63) != 0;
  if ((hi & 0x6000000000000000ull) == 0x6000000000000000ull) {
    /* a coefficient of 2^113 or more: not canonical, read as zero */
    d->c = 0;
    d->e = static_cast<int>((hi >> 47) & 0x3fff) - kBidBias;
    return true;
  }
  d->e = static_cast<int>((hi >> 49) & 0x3fff) - kBidBias;
  d->c = (static_cast<u128>(hi & 0x1ffffffffffffull) << 64) | x.w[0];
  if (d->c >= kPow10.p[kBidDigits]) d->c = 0;
  return true;
}

/* Reads a number's text: blanks around it, a sign, digits with a point
** among them or before them, an exponent. False for any other text. */
bool ParseText(const char* p, size_t n, Dec* d) {
  size_t i = 0;
  while (n > 0 && std::isspace(static_cast<unsigned char>(p[n - 1]))) n--;
  while (i < n && std::isspace(static_cast<unsigned char>(p[i]))) i++;
  d->neg = false;
  d->c = 0;
  d->e = 0;
  if (i < n && (p[i] == '+' || p[i] == '-')) d->neg = p[i++] == '-';
  bool any = false, point = false, up = false;
  int kept = 0;
  long exponent = 0;
  for (; i < n; i++) {
    char ch = p[i];
    if (ch == '.' && !point) {
      point = true;
      continue;
    }
    if (ch < '0' || ch > '9') break;
    any = true;
    if (d->c == 0 && ch == '0') {
      if (point) exponent--;
      continue;
    }
    if (kept < 36) {
      d->c = d->c * 10 + static_cast<unsigned>(ch - '0');
      kept++;
      if (point) exponent--;
    } else {
      /* past 36 digits: only the first dropped one decides the rounding */
      if (kept == 36) up = ch >= '5';
      kept = 37;
      if (!point) exponent++;
    }
  }
  if (!any) return false;
  if (up) d->c++;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    i++;
    bool minus = i < n && p[i] == '-';
    if (i < n && (p[i] == '+' || p[i] == '-')) i++;
    if (i == n || p[i] < '0' || p[i] > '9') return false;
    long x = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++)
      if (x < 100000) x = x * 10 + (p[i] - '0');
    exponent += minus ? -x : x;
  }
  if (i != n) return false;
  if (d->c == 0) exponent = 0;
  if (exponent < -100000 || exponent > 100000) return false;
  d->e = static_cast<int>(exponent);
  return true;
}

/* i * 10^e. */
Dec FromInt(long long i, int e = 0) {
  uint64_t u = i < 0 ? 0ull - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
  return {i < 0, u, e};
}

/* The shortest decimal that reads back as the finite real x. A real stored
** from a decimal of up to 15 digits gives that decimal: the first scale k
** at which x * 10^k rounds to a whole m that reads back as x is it (m
** below 10^15, so both m and the quotient m / 10^k are exact enough to
** tell). Others are written out by the shortest conversion and read. */
Dec FromDouble(double x) {
  for (int k = 0; k < 23; k++) {
    double y = x * kExact10[k];
    if (!(std::fabs(y) < 1e15)) break;
    /* the nearest whole number (a miss at a half is caught by the check) */
    long long i = static_cast<long long>(y < 0 ? y - 0.5 : y + 0.5);
    if (static_cast<double>(i) / kExact10[k] == x) return FromInt(i, -k);
  }
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, x).ptr;
  Dec d;
  ParseText(buf, static_cast<size_t>(end - buf), &d);
  return d;
}

enum ReadResult { kReadNull, kReadNumber, kReadBad };

/* An operand: NULL (also an empty or blank text, which is NULL here), a
** number, or a value that is no number (a text that is none, bytes, an
** infinite real). */
ReadResult ReadOperand(const ZulArithValue& v, Dec* d) {
  if (v.kept) {
    *d = {v.kept_neg, v.kept_c, v.kept_e};
    return kReadNumber;
  }
  if (v.arg) {
    unsigned tag = sqlite3_value_subtype(v.arg);
    if (tag >= kKeptTag && tag < kKeptTag + kKeptEntries) {
      const KeptEntry& k = g_kept[tag - kKeptTag];
      int type = sqlite3_value_type(v.arg);
      if ((type == SQLITE_INTEGER && SameShown(k, type, sqlite3_value_int64(v.arg), 0)) ||
          (type == SQLITE_FLOAT && SameShown(k, type, 0, sqlite3_value_double(v.arg)))) {
        *d = k.d;
        return kReadNumber;
      }
    }
  }
  switch (zul_ArithType(v)) {
    case SQLITE_NULL: return kReadNull;
    case SQLITE_INTEGER: *d = FromInt(v.arg ? sqlite3_value_int64(v.arg) : v.i); return kReadNumber;
    case SQLITE_FLOAT: {
      double x = zul_ArithDouble(v);
      if (!std::isfinite(x)) return kReadBad;
      *d = FromDouble(x);
      return kReadNumber;
    }
    case SQLITE_TEXT: {
      std::string text = zul_ArithText(v);
      const char* t = text.data();
      size_t n = text.size();
      size_t k = 0;
      while (k < n && std::isspace(static_cast<unsigned char>(t[k]))) k++;
      if (k == n) return kReadNull;
      return ParseText(t, n, d) ? kReadNumber : kReadBad;
    }
    default: return kReadBad;
  }
}
ReadResult ReadOperand(sqlite3_value* v, Dec* d) { return ReadOperand(ZulArithValue{v}, d); }

/* The failure for an operand that is no number, quoting it. */
std::string BadOperandText(const ZulArithValue& v) {
  std::string shown;
  if (zul_ArithType(v) == SQLITE_BLOB) {
    shown = "(bytes)";
  } else {
    shown = zul_ArithText(v);
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
  }
  return "not a number in arithmetic: '" + shown + "'";
}

/* Fails the call for an operand that is no number, quoting it. */
void BadOperand(sqlite3_context* ctx, sqlite3_value* v) {
  sqlite3_result_error(ctx, BadOperandText(ZulArithValue{v}).c_str(), -1);
}

/* Reads the operands of a step: true when all are numbers; otherwise
** *null tells NULL (any operand NULL) from a failure, whose text is *why
** (the first operand that is no number, before any NULL). */
bool ReadValues(int n, const ZulArithValue* in, Dec* out, bool* null, std::string* why) {
  *null = false;
  for (int i = 0; i < n; i++) {
    ReadResult r = ReadOperand(in[i], &out[i]);
    if (r == kReadBad) {
      *why = BadOperandText(in[i]);
      return false;
    }
    *null = *null || r == kReadNull;
  }
  return !*null;
}

/* Reads the operands of a call: true when all are numbers; otherwise the
** result is set (NULL, or the failure for one that is no number). */
bool ReadOperands(sqlite3_context* ctx, int argc, sqlite3_value** argv, Dec* out) {
  ZulArithValue in[2];
  for (int i = 0; i < argc; i++) in[i].arg = argv[i];
  bool null;
  std::string why;
  if (ReadValues(argc, in, out, &null, &why)) return true;
  if (null) sqlite3_result_null(ctx);
  else sqlite3_result_error(ctx, why.c_str(), -1);
  return false;
}

/* A step's result: an integer, a real. */
ZulArithValue IntValue(long long i) {
  ZulArithValue v;
  v.type = SQLITE_INTEGER;
  v.i = i;
  return v;
}
ZulArithValue RealValue(double r) {
  ZulArithValue v;
  v.type = SQLITE_FLOAT;
  v.r = r;
  return v;
}

/* Sets *out to d when it is a whole number that is kept exact: an integer
** within 64 bits, or past them a real that holds it exactly (2^63, 10^19).
** Returns whether it did; a whole number no real holds is left to the
** rounding to 15 digits, as a real is read back with no more. */
bool WholeValue(Dec d, ZulArithValue* out) {
  if (d.c == 0) return false;
  for (; d.e < 0; d.e++) {
    if (d.c % 10 != 0) return false;
    d.c /= 10;
  }
  if (d.e > 38 || d.c > ~static_cast<u128>(0) / kPow10.p[d.e]) return false;
  u128 v = d.c * kPow10.p[d.e];
  if (v <= (d.neg ? static_cast<u128>(1) << 63 : static_cast<u128>(INT64_MAX))) {
    uint64_t u = static_cast<uint64_t>(v);
    *out = IntValue(d.neg ? static_cast<long long>(0ull - u) : static_cast<long long>(u));
    return true;
  }
  char digits[48];
  size_t n = 0;
  for (; v > 0; v /= 10) digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
  std::string text;
  while (n > 0) text += digits[--n];
  double x = std::strtod(text.c_str(), nullptr);
  if (!zul_RealIsWhole(x, text)) return false;
  *out = RealValue(d.neg ? -x : x);
  return true;
}

/* Sets *out to d as shown when it is not a whole number kept exact
** (WholeValue): rounded to 15 significant digits, an integer when that
** makes it whole and within 64 bits, else the nearest real. Returns false
** (with *why) for a result beyond the range of a real. */
bool ShownValue(Dec d, ZulArithValue* out, std::string* why) {
  RoundTo(&d, kResultDigits);
  if (d.c == 0) {
    *out = IntValue(0);
    return true;
  }
  uint64_t c = static_cast<uint64_t>(d.c);
  if (d.e >= 0 && d.e <= 18) {
    u128 v = static_cast<u128>(c) * kPow10.p[d.e];
    if (v <= (d.neg ? static_cast<u128>(1) << 63 : static_cast<u128>(INT64_MAX))) {
      uint64_t u = static_cast<uint64_t>(v);
      *out = IntValue(d.neg ? static_cast<long long>(0ull - u) : static_cast<long long>(u));
      return true;
    }
  } else if (d.e < 0 && d.e >= -kResultDigits) {
    uint64_t unit = static_cast<uint64_t>(kPow10.p[-d.e]);
    if (c % unit == 0) {
      long long i = static_cast<long long>(c / unit);
      *out = IntValue(d.neg ? -i : i);
      return true;
    }
  }
  double x;
  if (d.e < 0 && d.e >= -22) {
    x = static_cast<double>(c) / kExact10[-d.e];
  } else if (d.e >= 0 && d.e <= 22) {
    x = static_cast<double>(c) * kExact10[d.e];
  } else {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lluE%d", static_cast<unsigned long long>(c), d.e);
    x = std::strtod(buf, nullptr);
  }
  if (!std::isfinite(x) || x == 0) {
    *why = kOutOfRange;
    return false;
  }
  *out = RealValue(d.neg ? -x : x);
  return true;
}

/* Sets *out to d: shown as ShownValue shows it, with d's digits (to 34)
** kept behind when they are more than the shown value tells (a whole
** number shown exactly keeps none). */
bool DecValue(Dec d, ZulArithValue* out, std::string* why) {
  if (WholeValue(d, out)) return true; /* shown exactly */
  if (!ShownValue(d, out, why)) return false;
  RoundTo(&d, kBidDigits);
  if (KeepsMore(d)) {
    out->kept = true;
    out->kept_neg = d.neg;
    out->kept_c = d.c;
    out->kept_e = d.e;
  }
  return true;
}

/* Sets *out to a decimal128 value, as DecValue does. */
bool BidValue(BID_UINT128 x, ZulArithValue* out, std::string* why) {
  Dec d;
  if (FromBid(x, &d)) return DecValue(d, out, why);
  *why = kOutOfRange;
  return false;
}

/* Sets the result of a call to what DecValue gives for d. */
void ResultDec(sqlite3_context* ctx, Dec d) {
  ZulArithValue v;
  std::string why;
  if (DecValue(d, &v, &why)) zul_ArithResult(ctx, v);
  else sqlite3_result_error(ctx, why.c_str(), -1);
}

/* Sets the result of a call to a decimal128 value. */
void ResultBid(sqlite3_context* ctx, BID_UINT128 x) {
  ZulArithValue v;
  std::string why;
  if (BidValue(x, &v, &why)) zul_ArithResult(ctx, v);
  else sqlite3_result_error(ctx, why.c_str(), -1);
}

/* a + b exactly on the coefficients, the one of the larger exponent scaled
** to the other's; false when that does not fit. */
bool AddExact(Dec a, Dec b, Dec* out) {
  if (a.e < b.e) std::swap(a, b);
  int diff = a.e - b.e;
  if (a.c != 0 && (diff > 38 || __builtin_mul_overflow(a.c, kPow10.p[diff], &a.c))) return false;
  if (b.c == 0) {
    *out = {a.neg, a.c, b.e};
    return true;
  }
  if (a.neg == b.neg) {
    if (__builtin_add_overflow(a.c, b.c, &out->c)) return false;
    out->neg = a.neg;
  } else if (a.c >= b.c) {
    out->c = a.c - b.c;
    out->neg = a.neg;
  } else {
    out->c = b.c - a.c;
    out->neg = b.neg;
  }
  out->e = b.e;
  return true;
}

/* a + b: exact where it fits, else in decimal128; false for a sum past
** decimal128's range. */
bool Add(const Dec& a, const Dec& b, Dec* out) {
  if (AddExact(a, b, out)) return true;
  _IDEC_flags flags = 0;
  return FromBid(bid128_add(ToBid(a), ToBid(b), kTiesAway, &flags), out);
}

Dec Negated(Dec d) {
  d.neg = !d.neg;
  return d;
}

bool IsZero(const Dec& d) { return d.c == 0; }

/* Whether d is a whole number outside the range of a 64-bit integer. */
bool WholePast64(Dec d) {
  for (; d.e < 0; d.e++) {
    if (d.c % 10 != 0) return false;
    d.c /= 10;
  }
  if (d.c == 0) return false;
  if (d.e > 19) return true;
  u128 v;
  if (__builtin_mul_overflow(d.c, kPow10.p[d.e], &v)) return true;
  return v > (d.neg ? static_cast<u128>(1) << 63 : static_cast<u128>(INT64_MAX));
}

/* a op b (op one of + - * /) on two values, each as zul_add, zul_sub,
** zul_mul and zul_div read them: the sum and difference exact where they
** fit, the product exact on the coefficients when both fit 64 bits, the
** quotient to 34 digits; the result rounded as DecValue rounds it. Sets
** *out (NULL when either is NULL) and returns true, or returns false with
** *why for an operand that is no number, a zero divisor or a result out of
** range. */
bool DecimalStep(const ZulArithValue& a, const ZulArithValue& b, char op, ZulArithValue* out,
                 std::string* why) {
  const ZulArithValue in[2] = {a, b};
  Dec v[2], r;
  bool null;
  if (!ReadValues(2, in, v, &null, why)) {
    if (null) *out = ZulArithValue();
    return null;
  }
  _IDEC_flags flags = 0;
  switch (op) {
    case '+':
    case '-':
      if (Add(v[0], op == '+' ? v[1] : Negated(v[1]), &r)) return DecValue(r, out, why);
      *why = kOutOfRange;
      return false;
    case '*':
      if ((v[0].c >> 64) == 0 && (v[1].c >> 64) == 0)
        return DecValue({v[0].neg != v[1].neg, v[0].c * v[1].c, v[0].e + v[1].e}, out, why);
      return BidValue(bid128_mul(ToBid(v[0]), ToBid(v[1]), kTiesAway, &flags), out, why);
    default:
      if (IsZero(v[1])) {
        *why = kDivisorZero;
        return false;
      }
      return BidValue(bid128_div(ToBid(v[0]), ToBid(v[1]), kTiesAway, &flags), out, why);
  }
}

/* Sets the result of a call to a op b, as DecimalStep gives it. */
void ResultStep(sqlite3_context* ctx, sqlite3_value* a, sqlite3_value* b, char op) {
  ZulArithValue r;
  std::string why;
  if (DecimalStep(ZulArithValue{a}, ZulArithValue{b}, op, &r, &why)) zul_ArithResult(ctx, r);
  else sqlite3_result_error(ctx, why.c_str(), -1);
}

/* zul_add(a, b), zul_sub(a, b), zul_mul(a, b), zul_div(a, b) */
void FnAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  ResultStep(ctx, argv[0], argv[1], '+');
}
void FnSub(sqlite3_context* ctx, int, sqlite3_value** argv) {
  ResultStep(ctx, argv[0], argv[1], '-');
}
void FnMul(sqlite3_context* ctx, int, sqlite3_value** argv) {
  ResultStep(ctx, argv[0], argv[1], '*');
}
void FnDiv(sqlite3_context* ctx, int, sqlite3_value** argv) {
  ResultStep(ctx, argv[0], argv[1], '/');
}

/* Reads a dividend and a divisor into v; false (with the result set) when
** either is NULL or no number, or the divisor is zero, which fails the
** statement as PostgreSQL's division and remainder do. */
bool ReadDivision(sqlite3_context* ctx, sqlite3_value** argv, Dec* v) {
  if (!ReadOperands(ctx, 2, argv, v)) return false;
  if (!IsZero(v[1])) return true;
  sqlite3_result_error(ctx, kDivisorZero, -1);
  return false;
}

/* zul_mul_chain(x1, ..., xn, ops): x1 op1 x2 op2 ... xn from the left,
** each step as zul_mul or zul_div gives it (ops: '*' or '/' n - 1 times,
** one blank between two). */
void FnMulChain(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  zul_ArithChain(ctx, argc, argv, "*/", DecimalStep);
}

/* zul_neg(a) */
void FnNeg(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Dec v[1];
  if (ReadOperands(ctx, 1, argv, v)) ResultDec(ctx, Negated(v[0]));
}

/* power(x, y): x to the power y in decimal, so that a power of a kept
** quotient keeps its digits (SQLite's own power computes in binary). A
** negative x with a fractional y, or zero to a negative power, has no
** value and fails as a result out of range does. */
void FnPower(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Dec v[2];
  if (!ReadOperands(ctx, 2, argv, v)) return;
  _IDEC_flags flags = 0;
  ResultBid(ctx, bid128_pow(ToBid(v[0]), ToBid(v[1]), kTiesAway, &flags));
}

/* abs(x): x without its sign, in decimal, so that the least 64-bit integer
** gives the whole number past 64 bits (as PostgreSQL's numeric does) where
** SQLite's own abs fails with "integer overflow". */
void FnAbs(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Dec v[1];
  if (!ReadOperands(ctx, 1, argv, v)) return;
  v[0].neg = false;
  ResultDec(ctx, v[0]);
}

/* zul_literal(text): the numeric literal text as SQLite reads it (an
** integer within 64 bits, else the nearest real), its digits kept. */
void FnLiteral(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* t = sqlite3_value_text(argv[0]);
  Dec d;
  if (!t || !ParseText(reinterpret_cast<const char*>(t),
                       static_cast<size_t>(sqlite3_value_bytes(argv[0])), &d)) {
    BadOperand(ctx, argv[0]);
    return;
  }
  ZulArithValue v;
  const char* text = reinterpret_cast<const char*>(t);
  char* end = nullptr;
  errno = 0;
  long long i = std::strtoll(text, &end, 10);
  if (errno == 0 && end && *end == 0) {
    v = IntValue(i);
  } else {
    v = RealValue(std::strtod(text, nullptr));
  }
  RoundTo(&d, kBidDigits);
  v.kept = true;
  v.kept_neg = d.neg;
  v.kept_c = d.c;
  v.kept_e = d.e;
  zul_ArithResult(ctx, v);
}

/* Where a value stands in SQLite's order of values of different types
** (NULL first, then numbers, texts, bytes). */
int TypeRank(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return 1;
    case SQLITE_TEXT: return 2;
    default: return 3;
  }
}

/* zul_cmp(a, b): -1, 0 or 1 as a is less than, equal to or greater than
** b, NULL when either is NULL. Two numbers (a text that is a number
** counts as that number) compare as decimals with every kept digit, so
** that a comparison of arithmetic judges the value the expression has and
** not the value rounded to 15 digits that SQLite would compare. A value
** that is no number compares as SQLite orders it (numbers before texts,
** texts by their bytes, bytes last), so that the call never fails where
** SQLite's own comparison would not. */
void FnCompare(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  Dec v[2];
  ReadResult ra = ReadOperand(argv[0], &v[0]), rb = ReadOperand(argv[1], &v[1]);
  if (ra == kReadNull || rb == kReadNull) {
    sqlite3_result_null(ctx);
    return;
  }
  int order;
  if (ra == kReadNumber && rb == kReadNumber) {
    Dec d;
    if (Add(v[0], Negated(v[1]), &d)) order = d.c == 0 ? 0 : d.neg ? -1 : 1;
    else order = v[0].neg ? -1 : 1; /* past the range: the signs differ */
  } else {
    int ta = ra == kReadNumber ? 1 : TypeRank(argv[0]),
        tb = rb == kReadNumber ? 1 : TypeRank(argv[1]);
    if (ta != tb) {
      order = ta < tb ? -1 : 1;
    } else {
      int na = sqlite3_value_bytes(argv[0]), nb = sqlite3_value_bytes(argv[1]);
      const void* pa = ta == 2 ? static_cast<const void*>(sqlite3_value_text(argv[0]))
                               : sqlite3_value_blob(argv[0]);
      const void* pb = ta == 2 ? static_cast<const void*>(sqlite3_value_text(argv[1]))
                               : sqlite3_value_blob(argv[1]);
      int c = std::memcmp(pa ? pa : "", pb ? pb : "", static_cast<size_t>(na < nb ? na : nb));
      order = c != 0 ? (c < 0 ? -1 : 1) : na == nb ? 0 : na < nb ? -1 : 1;
    }
  }
  sqlite3_result_int(ctx, order);
}

/* zul_exact(x, column): x for an exact numeric column without a precision,
** refused as zul_ExactRefused says; any other value passes as it is. */
void FnExact(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string why;
  if (zul_ExactRefused(argv[0], argv[1], &why)) sqlite3_result_error(ctx, why.c_str(), -1);
  else sqlite3_result_value(ctx, argv[0]);
}

/* mod(a, b): a - b * trunc(a / b), exact. A divisor of 0 fails the
** statement as a division by zero does (SQLite's own mod gives NULL), the
** answer PostgreSQL gives. */
void FnMod(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Dec v[2];
  if (!ReadDivision(ctx, argv, v)) return;
  _IDEC_flags flags = 0;
  ResultBid(ctx, bid128_fmod(ToBid(v[0]), ToBid(v[1]), &flags));
}

/* d cut to the exponent -places (nothing when it has no more places), and
** whether what was cut off is not zero; *half: whether it is half a unit
** or more. */
Dec CutTo(Dec d, int places, bool* nonzero, bool* half) {
  *nonzero = *half = false;
  long target = -static_cast<long>(places);
  if (d.e >= target) return d;
  long drop = target - d.e;
  if (drop > 38) {
    *nonzero = d.c != 0;
    d.c = 0;
  } else {
    u128 unit = kPow10.p[drop];
    u128 r = d.c % unit;
    *nonzero = r != 0;
    *half = r >= unit - r;
    d.c /= unit;
  }
  d.e = static_cast<int>(target);
  return d;
}

/* floor(x), ceil(x): x cut to a whole number, and moved a unit down
** (floor) or up (ceil) when a fraction was cut off on that side. */
void FloorOrCeil(sqlite3_context* ctx, sqlite3_value** argv, bool ceil) {
  Dec v[1];
  if (!ReadOperands(ctx, 1, argv, v)) return;
  bool nonzero, half;
  Dec d = CutTo(v[0], 0, &nonzero, &half);
  if (nonzero && d.neg != ceil) d.c++;
  ResultDec(ctx, d);
}
void FnFloor(sqlite3_context* ctx, int, sqlite3_value** argv) { FloorOrCeil(ctx, argv, false); }
void FnCeil(sqlite3_context* ctx, int, sqlite3_value** argv) { FloorOrCeil(ctx, argv, true); }

/* The running total of sum and avg over a group or a window frame, in
** the memory SQLite keeps for it (aligned to 8 bytes only: the coefficient
** is kept in two halves). */
struct Total {
  uint64_t lo, hi;
  int e;
  bool neg;
  long long count;
};

Dec SumOf(const Total* t) { return {t->neg, (static_cast<u128>(t->hi) << 64) | t->lo, t->e}; }

void SetSum(Total* t, const Dec& d) {
  t->lo = static_cast<uint64_t>(d.c);
  t->hi = static_cast<uint64_t>(d.c >> 64);
  t->e = d.e;
  t->neg = d.neg;
}

/* sum / avg step: adds a number; NULL is left out. */
void TotalStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Total* t = static_cast<Total*>(sqlite3_aggregate_context(ctx, sizeof(Total)));
  if (!t) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  Dec x;
  ReadResult r = ReadOperand(argv[0], &x);
  if (r == kReadNull) return;
  if (r == kReadBad) {
    BadOperand(ctx, argv[0]);
    return;
  }
  Dec sum;
  if (!Add(SumOf(t), x, &sum)) {
    sqlite3_result_error(ctx, kOutOfRange, -1);
    return;
  }
  SetSum(t, sum);
  t->count++;
}

/* The window's inverse step: takes a number that leaves the frame out. */
void TotalInverse(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Total* t = static_cast<Total*>(sqlite3_aggregate_context(ctx, sizeof(Total)));
  Dec x;
  if (!t || ReadOperand(argv[0], &x) != kReadNumber) return;
  Dec sum;
  if (!Add(SumOf(t), Negated(x), &sum)) return;
  SetSum(t, sum);
  t->count--;
}

/* The sum: NULL over no numbers. */
void SumValue(sqlite3_context* ctx) {
  Total* t = static_cast<Total*>(sqlite3_aggregate_context(ctx, 0));
  if (!t || t->count == 0) sqlite3_result_null(ctx);
  else ResultDec(ctx, SumOf(t));
}

/* The average: the sum divided by the count, NULL over no numbers. */
void AvgValue(sqlite3_context* ctx) {
  Total* t = static_cast<Total*>(sqlite3_aggregate_context(ctx, 0));
  if (!t || t->count == 0) {
    sqlite3_result_null(ctx);
    return;
  }
  _IDEC_flags flags = 0;
  ResultBid(ctx, bid128_div(ToBid(SumOf(t)), ToBid(FromInt(t->count)), kTiesAway, &flags));
}

}  // namespace

int zul_ArithType(const ZulArithValue& v) { return v.arg ? sqlite3_value_type(v.arg) : v.type; }

double zul_ArithDouble(const ZulArithValue& v) {
  if (v.arg) return sqlite3_value_double(v.arg);
  if (v.type == SQLITE_INTEGER) return static_cast<double>(v.i);
  if (v.type == SQLITE_FLOAT) return v.r;
  return v.type == SQLITE_TEXT ? std::strtod(v.text.c_str(), nullptr) : 0;
}

std::string zul_ArithText(const ZulArithValue& v) {
  if (v.arg) {
    const unsigned char* t = sqlite3_value_text(v.arg);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_value_bytes(v.arg)))
             : std::string();
  }
  if (v.type == SQLITE_TEXT) return v.text;
  if (v.type == SQLITE_INTEGER) return std::to_string(v.i);
  if (v.type != SQLITE_FLOAT) return std::string();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v.r);
  return buf;
}

void zul_ArithResult(sqlite3_context* ctx, const ZulArithValue& v) {
  if (v.arg) sqlite3_result_value(ctx, v.arg);
  else if (v.type == SQLITE_INTEGER) sqlite3_result_int64(ctx, v.i);
  else if (v.type == SQLITE_FLOAT) sqlite3_result_double(ctx, v.r);
  else if (v.type == SQLITE_TEXT)
    sqlite3_result_text(ctx, v.text.c_str(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
  else sqlite3_result_null(ctx);
  if (!v.arg && v.kept && (v.type == SQLITE_INTEGER || v.type == SQLITE_FLOAT)) {
    unsigned place = g_kept_next++ % kKeptEntries;
    KeptEntry& k = g_kept[place];
    k.type = v.type;
    k.i = v.i;
    k.r = v.r;
    k.d = {v.kept_neg, v.kept_c, v.kept_e};
    sqlite3_result_subtype(ctx, kKeptTag + place);
  }
}

void zul_ArithChain(sqlite3_context* ctx, int argc, sqlite3_value** argv, const char* ops,
                    ZulArithStep step) {
  const unsigned char* list = argc >= 3 ? sqlite3_value_text(argv[argc - 1]) : nullptr;
  int n = list ? sqlite3_value_bytes(argv[argc - 1]) : 0;
  bool good = list && n == 2 * (argc - 2) - 1;
  for (int k = 0; good && k < n; k++)
    good = k % 2 ? list[k] == ' ' : std::strchr(ops, list[k]) != nullptr && list[k] != 0;
  if (!good) {
    sqlite3_result_error(ctx, "the operators of an arithmetic chain do not match its operands", -1);
    return;
  }
  /* the operators' text may move once an operand is read as text */
  std::string opv(reinterpret_cast<const char*>(list), static_cast<size_t>(n));
  ZulArithValue acc{argv[0]};
  std::string why;
  for (int k = 0; k < argc - 2; k++) {
    ZulArithValue next;
    if (!step(acc, ZulArithValue{argv[k + 1]}, opv[static_cast<size_t>(2 * k)], &next, &why)) {
      sqlite3_result_error(ctx, why.c_str(), -1);
      return;
    }
    acc = std::move(next);
  }
  zul_ArithResult(ctx, acc);
}

bool zul_DecimalStep(const ZulArithValue& a, const ZulArithValue& b, char op, ZulArithValue* out,
                     std::string* why) {
  return DecimalStep(a, b, op, out, why);
}

void zul_DecimalAddSub(sqlite3_context* ctx, sqlite3_value* a, sqlite3_value* b, bool plus) {
  ResultStep(ctx, a, b, plus ? '+' : '-');
}

void zul_DecimalRound(sqlite3_context* ctx, sqlite3_value* x, int places, bool round) {
  Dec v[1];
  if (!ReadOperands(ctx, 1, &x, v)) return;
  if (places > 10000) places = 10000;
  if (places < -10000) places = -10000;
  bool nonzero, half;
  Dec d = CutTo(v[0], places, &nonzero, &half);
  if (round && half) d.c++;
  ResultDec(ctx, d);
}

int zul_RegisterDecimalFunctions(sqlite3* db) {
  struct Fn {
    const char* name;
    int argc;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  static const Fn fns[] = {
      {"zul_add", 2, FnAdd},  {"zul_sub", 2, FnSub}, {"zul_mul", 2, FnMul}, {"zul_div", 2, FnDiv},
      {"zul_neg", 1, FnNeg},  {"mod", 2, FnMod},     {"floor", 1, FnFloor}, {"ceil", 1, FnCeil},
      {"ceiling", 1, FnCeil}, {"abs", 1, FnAbs},     {"power", 2, FnPower},
  };
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  /* the product's own calls hand kept digits on: evaluated where they
  ** stand, never once for the statement (see the header) */
  const int handing = SQLITE_UTF8 | kSubtypeFlags;
  for (const Fn& f : fns) {
    bool own = std::strncmp(f.name, "zul_", 4) == 0;
    int rc = sqlite3_create_function(db, f.name, f.argc, own ? handing : flags | kSubtypeFlags,
                                     nullptr, f.fn, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  /* a chain takes any number of operands */
  int rc = sqlite3_create_function(db, "zul_mul_chain", -1, handing, nullptr, FnMulChain, nullptr,
                                   nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function(db, "zul_literal", 1, handing, nullptr, FnLiteral, nullptr,
                                 nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function(db, "zul_cmp", 2, handing, nullptr, FnCompare, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function(db, "zul_exact", 2, flags | kSubtypeFlags, nullptr, FnExact,
                                 nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_window_function(db, "sum", 1, flags | kSubtypeFlags, nullptr, TotalStep,
                                        SumValue, SumValue, TotalInverse, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_window_function(db, "avg", 1, flags | kSubtypeFlags, nullptr, TotalStep,
                                        AvgValue, AvgValue, TotalInverse, nullptr);
  return rc;
}

bool zul_RealIsWhole(double x, const std::string& text) {
  char back[400];
  char* end = std::to_chars(back, back + sizeof back, x, std::chars_format::fixed, 0).ptr;
  return text == std::string(back, static_cast<size_t>(end - back));
}

bool zul_ExactRefused(sqlite3_value* x, sqlite3_value* column, std::string* why) {
  int type = sqlite3_value_type(x);
  if (type == SQLITE_INTEGER || type == SQLITE_NULL || type == SQLITE_BLOB ||
      (type == SQLITE_FLOAT &&
       (std::fabs(sqlite3_value_double(x)) < 9.2e18 || sqlite3_value_subtype(x) < kKeptTag)))
    return false;
  Dec d;
  ZulArithValue whole;
  if (ReadOperand(x, &d) != kReadNumber || !WholePast64(d) || (d.e <= 38 && WholeValue(d, &whole)))
    return false;
  std::string text;
  for (; d.e < 0; d.e++) d.c /= 10;
  for (u128 c = d.c; c > 0; c /= 10)
    text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(c % 10)));
  text.append(static_cast<size_t>(d.e), '0');
  if (d.neg) text.insert(text.begin(), '-');
  const unsigned char* name = sqlite3_value_text(column);
  *why = "the whole number " + text + " for column " +
         (name ? reinterpret_cast<const char*>(name) : "") + " " + zul_kNotExact +
         ": SQLite keeps whole numbers past 2^63 as reals";
  return true;
}
