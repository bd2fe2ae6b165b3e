/*
** The descriptor-driven field encoding (format in ncrscodec.h).
*/
#include "ncrscodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ncrsmsg.h"

namespace {

constexpr int kMaxDepth = 32; /* records and references nested in one another */

// Rounds off up to a multiple of a, which must not be zero: offset 5 with alignment 4 gives (5 +
// 3) / 4 * 4 = 8.
size_t align_up(size_t off, size_t a) { return (off + a - 1) / a * a; }

// A count of zero or below stands for a single value, so a plain scalar entry needs no count.
size_t scalar_count(const ncrsfd* d) { return d->count > 0 ? size_t(d->count) : 1; }

bool is_begin(uint32_t t) { return t == NCRST_BEGIN || t == NCRST_BEGINX; }

/* Layout of a record from its BEGIN entry; *next is the entry after its END. */
int layout_record(const ncrsfd* d, size_t* size, size_t* align, const ncrsfd** next, int depth);

/* Layout of the element at d; *next is the entry after it. */
int layout_elem(const ncrsfd* d, size_t* size, size_t* align, const ncrsfd** next, int depth) {
  if (depth > kMaxDepth) return NCRSE_BADDESC;
  switch (d->type) {
    case NCRST_U8:
    case NCRST_CHAR:
      *size = scalar_count(d);
      *align = 1;
      break;
    case NCRST_U16:
      *size = 2 * scalar_count(d);
      *align = 2;
      break;
    case NCRST_U32:
      *size = 4 * scalar_count(d);
      *align = 4;
      break;
    case NCRST_PTR:
      // The pointer count selects the form: 1 is one referenced element (or an opaque slot without
      // elem), 0 is a NUL-terminated text, -1 an array counted by the integer before it.
      // pointer_field relies on these checks when it reads d->elem.
      if (d->count < -1 || d->count > 1) return NCRSE_BADDESC;
      if (d->count == 0 && (!d->elem || d->elem->type != NCRST_CHAR)) return NCRSE_BADDESC;
      if (d->count == -1 && !d->elem) return NCRSE_BADDESC;
      *size = sizeof(void*);
      *align = alignof(void*);
      break;
    case NCRST_STREAM:
      *size = sizeof(ncrsstream);
      *align = alignof(ncrsstream);
      break;
    case NCRST_BEGIN:
    case NCRST_BEGINX:
      // The record sets *next itself, past its END; falling through to d + 1 would land on its
      // first field.
      return layout_record(d, size, align, next, depth);
    default:
      return NCRSE_BADDESC;
  }
  *next = d + 1;
  return 0;
}

// Lays fields out with C padding, including the tail. For U8, U32, U8 the offsets are 0, 4 and 8,
// the end is 9, and alignment 4 rounds the size to 12, so array elements stay aligned.
int layout_record(const ncrsfd* d, size_t* size, size_t* align, const ncrsfd** next, int depth) {
  size_t off = 0, al = 1;
  const ncrsfd* p = d + 1;
  while (p->type != NCRST_END) {
    size_t s, a;
    int rc = layout_elem(p, &s, &a, &p, depth + 1);
    if (rc) return rc;
    off = align_up(off, a) + s;
    al = std::max(al, a);
  }
  *size = align_up(off, al);
  *align = al;
  *next = p + 1;
  return 0;
}

/* The fewest bytes one element at d can take on the wire (at least 1). */
size_t min_wire(const ncrsfd* d, int depth) {
  if (depth > kMaxDepth) return 1;
  size_t n = 0;
  switch (d->type) {
    case NCRST_U8:
    case NCRST_CHAR:
      n = scalar_count(d);
      break;
    case NCRST_U16:
      n = 2 * scalar_count(d);
      break;
    case NCRST_U32:
      n = 4 * scalar_count(d);
      break;
    case NCRST_PTR:
      // An opaque slot sends nothing; other pointers send at least their presence byte, which is
      // all a null one takes.
      n = (d->count == 1 && !d->elem) ? 0 : 1;
      break;
    case NCRST_STREAM:
      n = 1;
      break;
    case NCRST_BEGIN:
    case NCRST_BEGINX: {
      int nest = 0;
      // Nested records are summed in this same flat loop, and nest keeps an inner END from
      // stopping it. BEGIN U8 BEGIN U16 END U32 END gives 1 + 2 + 4 = 7.
      for (const ncrsfd* p = d + 1; !(p->type == NCRST_END && nest == 0); p++) {
        if (is_begin(p->type)) {
          nest++;
          continue;
        }
        if (p->type == NCRST_END) {
          nest--;
          continue;
        }
        n += min_wire(p, depth + 1);
      }
      break;
    }
  }
  // pointer_field divides by this result, so it must not be zero.
  return std::max<size_t>(n, 1);
}

int need(const ncrsmstate* st, size_t n) {
  // Subtracting cannot wrap for a huge n from the message, as pos + n could; it relies on pos
  // never passing inlen.
  return st->inlen - st->pos >= n ? 0 : NCRSE_BADMSG;
}

int put_bytes(ncrsmstate* st, const void* p, size_t n) {
  if (!st->out) return NCRSE_BADDESC; /* nothing may follow a stream */
  auto* b = static_cast<const uint8_t*>(p);
  st->out->insert(st->out->end(), b, b + n);
  return 0;
}

/* One integer of width 1, 2 or 4 in either direction. */
int scalar(ncrsmstate* st, void* v, size_t width) {
  uint8_t buf[4];
  if (st->dir == NCRSM_ENCODE) {
    uint32_t x = width == 1 ? *static_cast<uint8_t*>(v)
                 : width == 2 ? *static_cast<uint16_t*>(v)
                              : *static_cast<uint32_t*>(v);
    // Lowest byte first whatever the host's order: the 16-bit value 0x0102 goes out as 02 01.
    for (size_t i = 0; i < width; i++) buf[i] = uint8_t(x >> (8 * i));
    return put_bytes(st, buf, width);
  }
  // A release pass leaves integers as they are and reads no input.
  if (st->dir != NCRSM_DECODE) return 0;
  if (need(st, width)) return NCRSE_BADMSG;
  const uint8_t* p = st->in + st->pos;
  st->pos += width;
  if (width == 1) *static_cast<uint8_t*>(v) = p[0];
  else if (width == 2) *static_cast<uint16_t*>(v) = ncrsm_get16(p);
  else *static_cast<uint32_t*>(v) = ncrsm_get32(p);
  return 0;
}

/* Remember the integer just marshalled: it may count the array that follows. */
void note_count(ncrsmstate* st, void* slot, uint32_t type) {
  // The slot's address is kept beside the value so that set_count can still correct the integer
  // once the array after it turns out to be absent.
  st->have_count = true;
  st->count_slot = slot;
  st->count_type = type;
  st->count = type == NCRST_U32 ? *static_cast<uint32_t*>(slot)
              : type == NCRST_U16 ? *static_cast<uint16_t*>(slot)
                                  : *static_cast<uint8_t*>(slot);
}

void set_count(ncrsmstate* st, uint64_t n) {
  // The write uses the width that was noted; a wider one would run into the neighbouring field.
  if (st->count_type == NCRST_U32) *static_cast<uint32_t*>(st->count_slot) = uint32_t(n);
  else if (st->count_type == NCRST_U16) *static_cast<uint16_t*>(st->count_slot) = uint16_t(n);
  else *static_cast<uint8_t*>(st->count_slot) = uint8_t(n);
}

int walk_record(ncrsmstate* st, uint8_t* base, const ncrsfd* d);
int walk_field(ncrsmstate* st, uint8_t* at, const ncrsfd* d);

/* The element at d (a record or a single entry) at address at. */
int walk_elem(ncrsmstate* st, uint8_t* at, const ncrsfd* d) {
  if (is_begin(d->type)) return walk_record(st, at, d);
  return walk_field(st, at, d);
}

int presence(ncrsmstate* st, bool present, bool* out) {
  uint8_t b = present ? 1 : 0;
  // When decoding, this overwrites b with the byte received, so the caller's present matters only
  // for encoding.
  int rc = scalar(st, &b, 1);
  if (rc) return rc;
  if (b > 1) return NCRSE_BADMSG;
  *out = b == 1;
  return 0;
}

// A text travels as presence byte, 4-byte length and characters without the NUL: "abc" is 01, 03
// 00 00 00, 61 62 63, eight bytes.
int text_field(ncrsmstate* st, char** slot) {
  bool present;
  int rc = presence(st, *slot != nullptr, &present);
  if (rc || !present) {
    if (!rc && st->dir == NCRSM_DECODE) *slot = nullptr;
    return rc;
  }
  if (st->dir == NCRSM_ENCODE) {
    size_t n = strlen(*slot);
    if (n > 0xffffffffu) return NCRSE_LIMIT;
    uint32_t len = uint32_t(n);
    if ((rc = scalar(st, &len, 4))) return rc;
    return put_bytes(st, *slot, n);
  }
  uint32_t len = 0;
  if ((rc = scalar(st, &len, 4))) return rc;
  // The length comes from the message, so it is checked before memchr and memcpy read that far.
  if (need(st, len)) return NCRSE_BADMSG;
  const uint8_t* p = st->in + st->pos;
  // With a NUL inside, strlen on the decoded text would disagree with the length received.
  if (memchr(p, 0, len)) return NCRSE_BADMSG;
  // The arena hands out zeroed memory, so the extra byte is already the terminator.
  char* t = static_cast<char*>(st->arena->alloc(size_t(len) + 1, &rc));
  if (!t) return rc;
  memcpy(t, p, len);
  st->pos += len;
  *slot = t;
  return 0;
}

int pointer_field(ncrsmstate* st, void** slot, const ncrsfd* d) {
  // Only the slot is cleared, and nothing behind it is visited: decoded memory belongs to the
  // arena, which frees it in one go.
  if (st->dir == NCRSM_RELEASE) {
    *slot = nullptr;
    return 0;
  }
  if (d->count == 1 && !d->elem) { /* an opaque slot: it does not travel */
    if (st->dir == NCRSM_DECODE) *slot = nullptr;
    return 0;
  }
  if (d->count == 0) return text_field(st, reinterpret_cast<char**>(slot));
  if (d->count == -1 && !st->have_count) return NCRSE_BADDESC;
  uint64_t n = d->count == -1 ? st->count : 1;
  bool counted = d->count == -1;
  size_t esize, ealign;
  const ncrsfd* after;
  // Checking the element's descriptor first means a bad one fails before the presence byte is
  // written or read.
  int rc = layout_elem(d->elem, &esize, &ealign, &after, st->depth);
  if (rc) return rc;
  bool present;
  if ((rc = presence(st, *slot != nullptr, &present))) return rc;
  if (!present) {
    if (st->dir == NCRSM_DECODE) {
      *slot = nullptr;
      // The count was decoded before the array proved absent; zeroing it keeps a caller from
      // looping over a null pointer.
      if (counted) set_count(st, 0);
    }
    return 0;
  }
  // With 12 bytes left and U32 elements of 4 bytes each, a count of 3 passes and 4 is refused.
  if (st->dir == NCRSM_DECODE) {
    /* Every element takes at least min_wire bytes: a count that the rest of
    ** the message cannot hold is refused before anything is allocated. */
    if (n > (st->inlen - st->pos) / min_wire(d->elem, st->depth)) return NCRSE_BADMSG;
    /* A character array gets a NUL after it, so it is also a safe C text. */
    size_t extra = d->elem->type == NCRST_CHAR ? 1 : 0;
    void* mem = st->arena->alloc(size_t(n) * esize + extra, &rc);
    if (!mem) return rc;
    *slot = mem;
  }
  if (++st->depth > kMaxDepth) return NCRSE_LIMIT;
  auto* base = static_cast<uint8_t*>(*slot);
  // n is a local copy because the elements note counts of their own in st. When encoding, the
  // caller's array must hold at least n elements.
  for (uint64_t i = 0; i < n && rc == 0; i++) rc = walk_elem(st, base + i * esize, d->elem);
  st->depth--;
  return rc;
}

int stream_field(ncrsmstate* st, ncrsstream* s) {
  if (st->dir == NCRSM_RELEASE) return 0;
  uint8_t mark = 1;
  int rc = scalar(st, &mark, 1);
  if (rc) return rc;
  if (st->dir == NCRSM_ENCODE) {
    if (!st->sio.send || !s->read) return NCRSE_BADARG;
    // The send hook gets the record encoded so far through st->out and may move it away. Clearing
    // out makes later put_bytes calls fail, and stream_done tells encode not to queue the body
    // again.
    rc = st->sio.send(st->sio.owner, st, s);
    st->out = nullptr;
    st->stream_done = true;
    return rc;
  }
  if (mark != 1 || st->pos != st->inlen) return NCRSE_BADMSG; /* a stream ends its message */
  if (!st->sio.recv || !s->write) return NCRSE_BADARG;
  st->stream_done = true;
  return st->sio.recv(st->sio.owner, s);
}

int walk_field(ncrsmstate* st, uint8_t* at, const ncrsfd* d) {
  int rc = 0;
  switch (d->type) {
    case NCRST_U8:
    case NCRST_CHAR:
    case NCRST_U16:
    case NCRST_U32: {
      size_t width = d->type == NCRST_U16 ? 2 : d->type == NCRST_U32 ? 4 : 1;
      size_t n = scalar_count(d);
      for (size_t i = 0; i < n && rc == 0; i++) rc = scalar(st, at + i * width, width);
      // The last element of a scalar array is the one noted: for three U16 values that is the one
      // at offset 4. Returning here skips the reset of have_count below.
      if (rc == 0) note_count(st, at + (n - 1) * width, d->type == NCRST_CHAR ? NCRST_U8 : d->type);
      return rc;
    }
    case NCRST_PTR:
      rc = pointer_field(st, reinterpret_cast<void**>(at), d);
      break;
    case NCRST_STREAM:
      rc = stream_field(st, reinterpret_cast<ncrsstream*>(at));
      break;
    case NCRST_BEGIN:
    case NCRST_BEGINX:
      rc = walk_record(st, at, d);
      break;
    default:
      return NCRSE_BADDESC;
  }
  // A pointer, stream or record ends the pairing, so a count serves only the array directly after
  // it.
  st->have_count = false;
  return rc;
}

int walk_record(ncrsmstate* st, uint8_t* base, const ncrsfd* d) {
  if (++st->depth > kMaxDepth) return NCRSE_LIMIT;
  size_t off = 0;
  const ncrsfd* p = d + 1;
  int rc = 0;
  while (rc == 0 && p->type != NCRST_END) {
    size_t s, a;
    const ncrsfd* next;
    // The layout is needed before the walk: it gives the padding ahead of this field and, for a
    // nested record, the entry after its END. Padding itself does not travel, so U8 then U32 takes
    // 8 bytes in memory and 5 on the wire.
    if ((rc = layout_elem(p, &s, &a, &next, st->depth))) break;
    off = align_up(off, a);
    rc = walk_field(st, base + off, p);
    off += s;
    p = next;
  }
  st->depth--;
  return rc;
}

}  // namespace

ncrsarena::~ncrsarena() { clear(); }

// Every pointer decoded into this arena dangles afterwards; the whole budget is available again.
void ncrsarena::clear() {
  for (void* b : blocks) free(b);
  blocks.clear();
  used = 0;
}

void* ncrsarena::alloc(size_t n, int* rc) {
  // An empty array that is present still gets a non-null pointer, so null from here means failure
  // alone.
  if (n == 0) n = 1;
  // Testing n against the budget first keeps budget - n from wrapping. With budget 100 and 90
  // used, 10 more bytes fit and 11 do not.
  if (n > budget || used > budget - n) {
    *rc = NCRSE_LIMIT;
    return nullptr;
  }
  void* p = calloc(1, n);
  if (!p) {
    *rc = NCRSE_NOMEM;
    return nullptr;
  }
  // A block that could not be recorded would never be freed by clear, so it is freed here and the
  // exception becomes a status.
  try {
    blocks.push_back(p);
  } catch (...) {
    free(p);
    *rc = NCRSE_NOMEM;
    return nullptr;
  }
  used += n;
  return p;
}

/* Size and alignment in memory of the element at d. */
int ncrsc_layout(const ncrsfd* d, size_t* size, size_t* align) {
  if (!d || !size || !align) return NCRSE_BADARG;
  const ncrsfd* next;
  return layout_elem(d, size, align, &next, 0);
}

int ncrsc_u8(ncrsmstate* st, uint8_t* v) {
  if (!st || !v) return NCRSE_BADARG;
  int rc = scalar(st, v, 1);
  // A counted ncrsc_ref called next takes its length from v and may write 0 back through it, so v
  // must still be valid then.
  if (rc == 0) note_count(st, v, NCRST_U8);
  return rc;
}

int ncrsc_u16(ncrsmstate* st, uint16_t* v) {
  if (!st || !v) return NCRSE_BADARG;
  int rc = scalar(st, v, 2);
  if (rc == 0) note_count(st, v, NCRST_U16);
  return rc;
}

int ncrsc_u32(ncrsmstate* st, uint32_t* v) {
  if (!st || !v) return NCRSE_BADARG;
  int rc = scalar(st, v, 4);
  if (rc == 0) note_count(st, v, NCRST_U32);
  return rc;
}

/* The message header record: u16 word, u8 type, u8 zero. */
int ncrsc_msghdr(ncrsmstate* st, ncrsmhdr* rec) {
  if (!st || !rec) return NCRSE_BADARG;
  int rc = scalar(st, &rec->word, 2);
  if (rc == 0) rc = scalar(st, &rec->type, 1);
  if (rc == 0) rc = scalar(st, &rec->zero, 1);
  st->have_count = false;
  return rc;
}

/* A reference: d is one pointer entry, slot the pointer it describes. */
int ncrsc_ref(ncrsmstate* st, void* slot, const ncrsfd* d) {
  if (!st || !slot || !d) return NCRSE_BADARG;
  if (d->type != NCRST_PTR) return NCRSE_BADDESC;
  size_t s, a;
  const ncrsfd* next;
  // Run only for its checks on the entry, which pointer_field does not repeat; the size and
  // alignment go unused.
  int rc = layout_elem(d, &s, &a, &next, 0);
  if (rc) return rc;
  rc = pointer_field(st, static_cast<void**>(slot), d);
  st->have_count = false;
  return rc;
}

/* A record (or one element) described by d, whose memory size must be size. */
int ncrsc_record(ncrsmstate* st, void* record, size_t size, const ncrsfd* d) {
  if (!st || !record || !d) return NCRSE_BADARG;
  size_t s, a;
  int rc = ncrsc_layout(d, &s, &a);
  if (rc) return rc;
  // Catches a descriptor out of step with the caller's struct before a field is touched: U8 then
  // U32 lays out as 8 bytes, so a size of 5 is refused.
  if (s != size) return NCRSE_BADDESC;
  rc = walk_elem(st, static_cast<uint8_t*>(record), d);
  // A lone integer stays noted as the count for a following reference; the last integer inside a
  // record must not.
  if (is_begin(d->type)) st->have_count = false;
  return rc;
}
