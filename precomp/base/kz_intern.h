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

/*
** intern_text for a caller that has the text's hash already (hash must be
** intern_hash(text, length); any other value makes equal texts miss each
** other). Returns NULL when memory is short.
*/
const char *intern_text_hashed(TextInterner *t, const char *text, size_t length, uint32_t hash);

/*
** Releases the index only: the texts stay for whoever points at them, and go
** when the callbacks' owner frees all its blocks (a pool at the end of a
** run). The interner is empty and usable again afterwards.
*/
void intern_drop_index(TextInterner *t);

/* Releases the index and every text block. */
void intern_release(TextInterner *t);

#endif /* KZ_INTERN_H */
