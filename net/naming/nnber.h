/*
** The BER codec of the name-server messages: a BerContext bound to three
** caller callbacks (read, write, flush). Encoders build one outermost
** element as a tree in memory and write it out when it is complete;
** decoders read an outermost element's content in one read and then take
** inner elements from that buffer.
**
** Departures from X.690: signed integers are sign and magnitude; only
** definite lengths with at most four length octets; tag numbers below 16384;
** ten universal types; nesting at most ten deep. A peer's length field is
** never trusted: an outermost content above NPL_MAXCONTENT is refused before
** anything is allocated for it, and every inner element must fit in what
** remains of the element around it.
**
** Every operation returns 0 or an NPL code (facility 6), recorded on the
** context's error stack; the callbacks' own codes are returned as they
** come. After a callback failure or a refused header the context is in its
** error state for good and every operation fails with NPL_ERRSTATE.
*/
#ifndef ZULMAR_NAMING_NNBER_H
#define ZULMAR_NAMING_NNBER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct NetworkGlobalContext;

/* NPL codes. */
enum : int {
  NPL_NOFACILITY = 100,
  NPL_NOCONTEXT = 101,
  NPL_NOCALLBACK = 102,
  NPL_ERRSTATE = 103,
  NPL_DEPTH = 301,
  NPL_TAGBIG = 302,
  NPL_NOCLASS = 303,
  NPL_NOTAG = 304,
  NPL_BADUNIV = 305,
  NPL_ENCNOSEQ = 307,
  NPL_CLASS = 308,
  NPL_TAG = 309,
  NPL_DECNOSEQ = 310,
  NPL_LEFTOVER = 311,
  NPL_UNIVTYPE = 312,
  NPL_FORM = 313,
  NPL_INTLONG = 410,
  NPL_NULLLEN = 411,
  NPL_TAGLONG = 414,
  NPL_INDEFINITE = 415,
  NPL_LENFF = 416,
  NPL_LENLONG = 417,
  NPL_TOOBIG = 418,  /* an outermost element's content is above NPL_MAXCONTENT */
  NPL_OVERRUN = 419  /* an inner element is longer than what encloses it */
};

enum : uint32_t {
  NPL_MAXDEPTH = 10,
  NPL_MAXTAG = 16383,
  NPL_MAXCONTENT = 1u << 20 /* one message: 1 MiB */
};

/* Classes, form and the universal tags accepted. */
enum : uint32_t { BER_UNIVERSAL = 0x00, BER_APPLICATION = 0x40, BER_CONTEXT = 0x80, BER_PRIVATE = 0xC0 };
enum : uint32_t { BER_CONSTRUCTED = 0x20, BER_PRIMITIVE = 0 };
enum : uint32_t {
  BER_BOOLEAN = 1,
  BER_INTEGER = 2,
  BER_BITSTRING = 3,
  BER_OCTETSTRING = 4,
  BER_NULL = 5,
  BER_OID = 6,
  BER_SEQUENCE = 16,
  BER_IA5STRING = 22,
  BER_GENTIME = 24,
  BER_GENSTRING = 27
};

/* Valid bits of a descriptor. */
enum : uint32_t { BERV_CLASS = 1, BERV_CONS = 2, BERV_TAG = 4, BERV_HDRLEN = 8, BERV_LEN = 16 };

/* An element descriptor: the caller chooses class and tag with it and
** receives the encoded or decoded header in it. */
struct BerElement {
  uint32_t mask = 0;
  uint32_t cls = 0;
  uint32_t cons = 0;
  uint32_t tag = 0;
  uint32_t hdrlen = 0;
  uint32_t len = 0; /* in the decode stack: the content still unread */
};

/* A descriptor of class and tag (mask: class, tag). */
inline BerElement ber_tag(uint32_t cls, uint32_t tag) {
  BerElement e;
  e.mask = BERV_CLASS | BERV_TAG;
  e.cls = cls;
  e.tag = tag;
  return e;
}

using BerReadFn = int (*)(void* user, void* buf, size_t count);
using BerWriteFn = int (*)(void* user, const void* bytes, size_t count);
using BerFlushFn = int (*)(void* user);

struct BerNode;

struct BerContext {
  BerReadFn read = nullptr;
  BerWriteFn write = nullptr;
  BerFlushFn flush = nullptr;
  void* user = nullptr;
  NetworkGlobalContext* ctx = nullptr;
  uint32_t state = 0; /* bit 0: error state; bit 1: a header was read ahead */
  /* Encoder: a tree of nodes kept for reuse; nodes[0] is the root. */
  std::vector<BerNode*> nodes;
  size_t nused = 0;
  uint32_t depth = 0;
  BerNode* head = nullptr;
  BerNode* current = nullptr;
  /* Decoder. */
  uint32_t pos = 0; /* stack entry that receives the next header */
  BerElement stack[NPL_MAXDEPTH + 1]; /* the open elements and the next header */
  std::vector<uint8_t> buf; /* content of the outermost element being decoded */
  size_t rd = 0;            /* next unread byte of buf */
};

enum : uint32_t { BERS_ERROR = 1, BERS_AHEAD = 2 };

int ber_context_create(NetworkGlobalContext* ctx, BerReadFn read, BerWriteFn write, BerFlushFn flush, void* user,
                       BerContext** out);
void ber_context_free(BerContext* bc);
int ber_flush(BerContext* bc);

int ber_put_sequence_begin(BerContext* bc, BerElement* desc);
int ber_put_sequence_end(BerContext* bc, BerElement* desc);
int ber_put_unsigned(BerContext* bc, BerElement* desc, uint32_t value);
int ber_put_signed(BerContext* bc, BerElement* desc, int32_t value);
int ber_put_octets(BerContext* bc, BerElement* desc, const void* bytes, size_t count);
int ber_put_text(BerContext* bc, BerElement* desc, const void* bytes, size_t count);
int ber_put_null(BerContext* bc, BerElement* desc);

int ber_get_sequence_begin(BerContext* bc, BerElement* desc);
int ber_get_sequence_end(BerContext* bc);
int ber_at_sequence_end(BerContext* bc);
int ber_peek_header(BerContext* bc, BerElement* desc);
int ber_get_unsigned(BerContext* bc, BerElement* desc, uint32_t* value);
int ber_get_signed(BerContext* bc, BerElement* desc, int32_t* value);
int ber_get_octets(BerContext* bc, BerElement* desc, std::string* out);
int ber_get_text(BerContext* bc, BerElement* desc, std::string* out);
int ber_get_null(BerContext* bc, BerElement* desc);

/* Drop what is left of the outermost element being decoded, and of one being
** encoded, so that the next operation starts a new element. */
void ber_abandon(BerContext* bc);

/* Identifier and length octets of an element (X.690 definite form) into out
** (at most 8 bytes); returns their count. */
size_t ber_encode_header(uint32_t cls, uint32_t cons, uint32_t tag, uint32_t len, uint8_t* out);

#endif
