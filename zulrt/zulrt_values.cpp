/*
** Conversions between the host variables of precompiled programs and the
** values the database layer binds and defines.
*/
#include "zulrt_values.h"

#include <cstring>

#include "zul73.h"

namespace {

enum : int {
  kVarchar2 = 1, kInteger = 3, kFloat = 4, kString = 5, kLong = 8, kVarchar = 9, kVarraw = 15,
  kRaw = 23, kLongRaw = 24, kUnsigned = 68, kLongVarchar = 94, kLongVarraw = 95, kCharf = 96,
  kCharz = 97,
};

bool IntegerLength(unsigned long len) { return len == 1 || len == 2 || len == 4 || len == 8; }

// Bytes taken by the count in front of the data. Every type other than the two short ones gets 4,
// so call this only for the four types that carry a count.
size_t Prefix(int type) { return type == kVarchar || type == kVarraw ? 2 : 4; }

/* The length of a host variable the program reaches through a pointer
** (char *, VARCHAR *), which the generated code passes as 0 because only
** the running program knows it: a character string is as long as its text
** up to the NUL (for output, the buffer holds as many characters as it
** holds now, the program blank-fills it first, and room for the NUL); a
** VARCHAR is its length field and the characters it counts (for output,
** the length field gives the room). 0 for any other type. */
unsigned long PointerLength(int type, const unsigned char* host, bool output) {
  if (!host) return 0;
  switch (type) {
    // No room for a NUL is added here, even for output, because these two types have no
    // terminator.
    case kVarchar2:
    case kCharf: return std::strlen(reinterpret_cast<const char*>(host));
    case kString:
    case kCharz: {
      unsigned long n = std::strlen(reinterpret_cast<const char*>(host));
      // A buffer blank-filled with 6 characters gives 7 for output, the NUL included. An empty one
      // gives 0, which zulrt_OutputPlan refuses as a bad length.
      return output ? (n ? n + 1 : 0) : n;
    }
    case kVarchar:
    case kVarraw: {
      uint16_t n;
      std::memcpy(&n, host, 2);
      // A count of 10 gives 12. A count of 0 is a valid empty value on input (2, the count field
      // alone) but leaves no room on output, hence 0.
      return n == 0 && output ? 0 : n + 2UL;
    }
    default: return 0;
  }
}

}  // namespace

ZulrtValueResult zulrt_InputValue(int type, const unsigned char* host, unsigned long len, const short* ind,
                                  size_t row, ZulrtInput* in) {
  *in = ZulrtInput();
  if (len == 0) {
    // Without an element length there is no distance from one element to the next, so only row 0
    // can be located.
    if (row != 0) return ZULRT_VALUE_BAD_LENGTH;
    len = PointerLength(type, host, false);
    if (len == 0 && (type == kVarchar || type == kVarraw)) len = 2;
  }
  const unsigned char* p = host + row * len;
  in->ind = ind ? reinterpret_cast<const int16_t*>(ind + row) : nullptr;
  switch (type) {
    case kVarchar2:
    case kString:
    case kCharz:
      in->buf = p;
      // The search stops at len, so a buffer filled to the end without a NUL does not run into the
      // next element.
      in->len = static_cast<int>(strnlen(reinterpret_cast<const char*>(p), len));
      in->ftype = ZUL_EXT_VARCHAR2;
      return ZULRT_VALUE_OK;
    case kCharf:
    case kLong:
      in->buf = p;
      // The whole element is the value, trailing blanks included; no NUL is looked for.
      in->len = static_cast<int>(len);
      in->ftype = ZUL_EXT_VARCHAR2;
      return ZULRT_VALUE_OK;
    case kRaw:
    case kLongRaw:
      in->buf = p;
      in->len = static_cast<int>(len);
      in->ftype = ZUL_EXT_RAW;
      return ZULRT_VALUE_OK;
    case kVarchar:
    case kVarraw:
    case kLongVarchar:
    case kLongVarraw: {
      size_t pre = Prefix(type);
      if (len < pre) return ZULRT_VALUE_BAD_LENGTH;
      uint32_t n;
      if (pre == 2) {
        uint16_t n16;
        std::memcpy(&n16, p, 2);
        n = n16;
      } else {
        std::memcpy(&n, p, 4);
      }
      // A count larger than the element is cut to the room behind the prefix: with len 12, prefix
      // 2 and a count of 50, n becomes 10.
      if (n > len - pre) n = static_cast<uint32_t>(len - pre);
      in->buf = p + pre;
      in->len = static_cast<int>(n);
      in->ftype = (type == kVarchar || type == kLongVarchar) ? ZUL_EXT_VARCHAR2 : ZUL_EXT_RAW;
      return ZULRT_VALUE_OK;
    }
    case kInteger:
    case kUnsigned:
      if (!IntegerLength(len)) return ZULRT_VALUE_BAD_LENGTH;
      in->buf = p;
      in->len = static_cast<int>(len);
      in->ftype = type == kUnsigned ? ZUL_EXT_UNSIGNED : ZUL_EXT_INTEGER;
      // A 4-byte unsigned can hold 4294967295, which a signed 4-byte number cannot, so it needs 8.
      // Shorter unsigned values fit in 4.
      in->width = len == 8 || (type == kUnsigned && len == 4) ? 8 : 4;
      return ZULRT_VALUE_OK;
    case kFloat:
      if (len != 4 && len != 8) return ZULRT_VALUE_BAD_LENGTH;
      in->buf = p;
      in->len = static_cast<int>(len);
      in->ftype = ZUL_EXT_FLOAT;
      in->width = static_cast<int>(len);
      return ZULRT_VALUE_OK;
    default:
      return ZULRT_VALUE_BAD_TYPE;
  }
}

ZulrtValueResult zulrt_OutputPlan(int type, unsigned char* host, unsigned long len, short* ind, size_t rows,
                                  ZulrtOutput* out) {
  // A pointer's length is worked out for a single row; with more rows len stays 0 and is refused
  // below.
  if (len == 0 && rows == 1) len = PointerLength(type, host, true);
  out->type = type;
  out->host = host;
  out->len = len;
  out->ind = ind;
  out->rcode.assign(rows, 0);
  out->rlen.assign(rows, 0);
  out->scratch.clear();
  // The upper limit keeps len within the int that bufl holds.
  if (len == 0 || len > 0x7fffffffUL) return ZULRT_VALUE_BAD_LENGTH;
  auto direct = [&](int ftype) {
    out->ftype = ftype;
    out->buf = host;
    out->bufl = static_cast<int>(len);
    return ZULRT_VALUE_OK;
  };
  auto scratch = [&](int ftype, size_t per_row) {
    out->ftype = ftype;
    out->scratch.assign(rows * per_row, 0);
    // buf points into the scratch vector of this same object, so the vector must not be resized,
    // nor the plan replaced by a copy, before the fetch has filled it.
    out->buf = out->scratch.data();
    out->bufl = static_cast<int>(per_row);
    return ZULRT_VALUE_OK;
  };
  switch (type) {
    case kVarchar2:
    case kCharf: return direct(ZUL_EXT_CHAR);
    case kString:
    // CHARZ is fetched as a terminated string; zulrt_OutputFinish then adds its blanks.
    case kCharz: return direct(ZUL_EXT_STRING);
    case kLong: return direct(ZUL_EXT_LONG);
    case kRaw: return direct(ZUL_EXT_RAW);
    case kLongRaw: return direct(ZUL_EXT_LONG_RAW);
    case kInteger:
    case kUnsigned:
      /* the layer checks the value against the variable's own range */
      if (!IntegerLength(len)) return ZULRT_VALUE_BAD_LENGTH;
      return direct(type == kUnsigned ? ZUL_EXT_UNSIGNED : ZUL_EXT_INTEGER);
    case kFloat:
      if (len != 4 && len != 8) return ZULRT_VALUE_BAD_LENGTH;
      return direct(ZUL_EXT_FLOAT);
    case kVarchar:
    case kLongVarchar:
      if (len <= Prefix(type)) return ZULRT_VALUE_BAD_LENGTH;
      // One byte more than the characters, for the NUL: a VARCHAR of len 12 gets 11 bytes per row,
      // 10 characters and the terminator.
      return scratch(ZUL_EXT_STRING, len - Prefix(type) + 1);
    case kVarraw:
    case kLongVarraw:
      if (len <= Prefix(type)) return ZULRT_VALUE_BAD_LENGTH;
      // Raw data has no terminator, so its length is taken from rlen afterwards.
      return scratch(ZUL_EXT_RAW, len - Prefix(type));
    default: return ZULRT_VALUE_BAD_TYPE;
  }
}

// Call after the fetch, on a plan that returned ZULRT_VALUE_OK, with row below the planned number
// of rows.
void zulrt_OutputFinish(ZulrtOutput* out, size_t row) {
  if (out->rcode[row] == ZUL_ERR_NULL_FETCHED) return;
  unsigned char* p = out->host + row * out->len;
  const unsigned char* s = out->scratch.empty() ? nullptr : out->scratch.data() + row * static_cast<size_t>(out->bufl);
  switch (out->type) {
    case kCharz: {
      size_t n = strnlen(reinterpret_cast<char*>(p), out->len - 1);
      // With len 6 and "ab" fetched, three blanks follow and the last byte is the NUL.
      std::memset(p + n, ' ', out->len - 1 - n);
      p[out->len - 1] = '\0';
      break;
    }
    case kVarchar:
    case kLongVarchar:
    case kVarraw:
    case kLongVarraw: {
      size_t pre = Prefix(out->type);
      // Characters are counted up to their NUL; raw bytes may contain zeros, so their count comes
      // from rlen.
      size_t n = (out->type == kVarchar || out->type == kLongVarchar)
                     ? strnlen(reinterpret_cast<const char*>(s), static_cast<size_t>(out->bufl) - 1)
                     : out->rlen[row];
      if (pre == 2) {
        uint16_t n16 = static_cast<uint16_t>(n);
        std::memcpy(p, &n16, 2);
      } else {
        uint32_t n32 = static_cast<uint32_t>(n);
        std::memcpy(p, &n32, 4);
      }
      std::memcpy(p + pre, s, n);
      break;
    }
    default: break;
  }
}
