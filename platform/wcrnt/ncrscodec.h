/*
** The field encoding of the remote-call layer, driven by field descriptors
** (ncrsfd in wcrnt.h). All integers are little-endian.
**     u8, character   1 byte each
**     u16             2 bytes each
**     u32             4 bytes each
**     text            u8 presence (0 none, 1 present); when present u32
**                     length and that many bytes, no NUL among them
**     pointer(1)      u8 presence; when present the element
**     pointer(-1)     u8 presence; when present as many elements as the
**                     integer field before the pointer says (an absent
**                     array sets that count to 0 on arrival; a character
**                     array arrives with a NUL after its last element)
**     opaque pointer  nothing; arrives empty
**     record          its fields in order, no padding
**     stream          u8 1, and the message ends; the pieces follow as
**                     messages of their own
** A decoder takes nothing on trust: every length is checked against the
** bytes left in the message before anything is allocated, arrays by the
** least number of bytes an element can take, and every allocation of one
** call counts against the context's budget.
*/
#ifndef ZULMAR_WCRNT_NCRSCODEC_H
#define ZULMAR_WCRNT_NCRSCODEC_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wcrnt.h"

/* The memory an unmarshalling allocated for one call, freed as a whole. */
struct ncrsarena {
  std::vector<void*> blocks;
  uint64_t used = 0;
  uint64_t budget = 0;
  ~ncrsarena();
  /* Zeroed memory of n bytes (at least 1); NULL with *rc set when the
  ** budget is spent (NCRSE_LIMIT) or memory is short (NCRSE_NOMEM). */
  void* alloc(size_t n, int* rc);
  void clear();
};

/* How streams leave and arrive; supplied by the call layer. */
struct ncrsstreamio {
  int (*send)(void* owner, ncrsmstate* st, ncrsstream* s);
  int (*recv)(void* owner, ncrsstream* s);
  void* owner;
};

/* The state behind a marshalling context. */
struct ncrsmstate {
  uint32_t dir = 0;
  std::vector<uint8_t>* out = nullptr; /* encode: the message body; NULL once a stream closed it */
  const uint8_t* in = nullptr;         /* decode: the message body */
  size_t inlen = 0;
  size_t pos = 0;
  ncrsarena* arena = nullptr;          /* decode */
  ncrsstreamio sio{};
  bool stream_done = false;            /* a stream ended the message */
  bool have_count = false;             /* the last field was an integer */
  uint64_t count = 0;
  void* count_slot = nullptr;
  uint32_t count_type = 0;
  int depth = 0;
};

/* Size and alignment in memory of the element that starts at d. Returns 0 or NCRSE_BADDESC. */
int ncrsc_layout(const ncrsfd* d, size_t* size, size_t* align);

int ncrsc_u8(ncrsmstate* st, uint8_t* v);
int ncrsc_u16(ncrsmstate* st, uint16_t* v);
int ncrsc_u32(ncrsmstate* st, uint32_t* v);
int ncrsc_msghdr(ncrsmstate* st, ncrsmhdr* rec);
int ncrsc_ref(ncrsmstate* st, void* slot, const ncrsfd* d);
int ncrsc_record(ncrsmstate* st, void* record, size_t size, const ncrsfd* d);

#endif
