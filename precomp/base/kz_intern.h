/*
** Shared copies of texts: one copy per distinct text, kept for the run. The
** front end meets the same identifiers over and over (a variable, a macro
** name, a type), and every tree node that names one points at the same
** copy. A shared text is never written and never released on its own.
*/
#ifndef KZ_INTERN_H
#define KZ_INTERN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kz_memory.h"

/* One entry of the index: a shared text, its hash and its length. */
struct InternSlot {
  const char *text;  /* NULL while the slot is free */
  uint32_t hash;
  uint32_t length;
};

struct InternBlock;

/*
** The texts live one after the other in blocks from the callbacks, each
** block linked to the previous one; the index is an open-addressed table
** (a power of two of slots, at most half full) from the same callbacks.
*/
struct TextInterner {
  const MemoryCallbacks *mem;
  InternSlot *slots;     /* NULL before the first text */
  uint32_t capacity;     /* slots */
  uint32_t count;        /* texts held */
  InternBlock *blocks;   /* newest first */
  char *room;            /* next free byte of the newest block */
  char *room_end;
};

/* An empty interner over mem; nothing is allocated yet. */
void intern_init(TextInterner *t, const MemoryCallbacks *mem);

/*
** The shared copy of the length bytes at text (which need no terminating
** NUL; the copy has one). Returns NULL when memory is short.
*/
const char *intern_text(TextInterner *t, const char *text, size_t length);
/* The shared copy of a NUL-terminated text, or NULL when memory is short. */
const char *intern_cstr(TextInterner *t, const char *text);

/*
** The index's hash of a text (FNV-1a over its bytes), also computable a byte
** at a time while a scanner reads the text: start from INTERN_HASH_START and
** feed every byte to intern_hash_step.
*/
enum : uint32_t { INTERN_HASH_START = 2166136261u };
constexpr uint32_t intern_hash_step(uint32_t hash, unsigned char byte) {
  return (hash ^ byte) * 16777619u;
}
uint32_t intern_hash(const char *text, size_t length);

/* Whether the length bytes at a and b are equal. The texts met are mostly
** a few bytes: compared a word at a time (the last word overlapping the one
** before it), never reading outside either text. */
inline bool intern_same_bytes(const char *a, const char *b, size_t length) {
  if (length >= 8) {
    uint64_t x, y;
    for (size_t i = 0; i + 8 < length; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + length - 8, 8);
    std::memcpy(&y, b + length - 8, 8);
    return x == y;
  }
  if (length >= 4) {
    uint32_t x, y, u, v;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + length - 4, 4);
    std::memcpy(&v, b + length - 4, 4);
    return x == y && u == v;
  }
  /* 1 to 3 bytes: the first, the middle and the last cover them all */
  if (length == 0) return true;
  return a[0] == b[0] && a[length / 2] == b[length / 2] && a[length - 1] == b[length - 1];
}

/* intern_text_hashed's insertion of a text the index does not hold. */
const char *intern_insert(TextInterner *t, const char *text, size_t length, uint32_t hash);

/*
** intern_text for a caller that has the text's hash already (hash must be
** intern_hash(text, length); any other value makes equal texts miss each
** other). Returns NULL when memory is short. A text already held is found
** here in line; a new one goes to intern_insert.
*/
inline const char *intern_text_hashed(TextInterner *t, const char *text, size_t length, uint32_t hash) {
  if (t->capacity) {
    const uint32_t mask = t->capacity - 1;
    for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
      const InternSlot &s = t->slots[at];
      if (!s.text) break;
      if (s.hash == hash && s.length == length && intern_same_bytes(s.text, text, length)) return s.text;
    }
  }
  return intern_insert(t, text, length, hash);
}

/*
** A caller's mark on a shared text: a number kept beside the copy (not part
** of the text), 0 until intern_set_mark sets it. The marks of one interner
** have one meaning for all its users (the pass-1 scanner keeps a word's
** directive code + 1 there), so only the owner of that meaning sets them.
*/
enum { INTERN_MARK_BYTES = 2 };
inline uint16_t intern_mark(const char *shared) {
  uint16_t m;
  std::memcpy(&m, shared - INTERN_MARK_BYTES, sizeof m);
  return m;
}
inline void intern_set_mark(const char *shared, uint16_t mark) {
  std::memcpy(const_cast<char *>(shared) - INTERN_MARK_BYTES, &mark, sizeof mark);
}

/*
** Releases the index only: the texts stay for whoever points at them, and go
** when the callbacks' owner frees all its blocks (a pool at the end of a
** run). The interner is empty and usable again afterwards.
*/
void intern_drop_index(TextInterner *t);

/* Releases the index and every text block. */
void intern_release(TextInterner *t);

#endif /* KZ_INTERN_H */
