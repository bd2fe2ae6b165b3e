/*
** Shared copies of texts: the open-addressed index and the text blocks.
*/
#include "kz_intern.h"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define KZ_INTERN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZ_INTERN_ASAN 1
#endif
#endif

#ifdef KZ_INTERN_ASAN
#include <sanitizer/asan_interface.h>
/* Under AddressSanitizer each text is followed by a poisoned gap and the
** unused room of a block stays poisoned: a read past a text's NUL is
** reported as it would be past a separately allocated copy. */
enum { TEXT_GAP = 8 };
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
enum { TEXT_GAP = 0 };
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

enum { TEXT_BLOCK_BYTES = 32768, FIRST_SLOTS = 1024 };

/* The header of a text block; the texts follow it. */
struct InternBlock {
  InternBlock *next;
  size_t bytes;  /* the whole block, header included */
};

void intern_init(TextInterner *t, const MemoryCallbacks *mem) {
  *t = TextInterner{};
  t->mem = mem;
}

uint32_t intern_hash(const char *text, size_t length) {
  uint32_t h = INTERN_HASH_START;
  for (size_t i = 0; i < length; i++) h = intern_hash_step(h, static_cast<unsigned char>(text[i]));
  return h;
}

/* Doubles the index (or makes the first one); false when memory is short. */
static bool grow_index(TextInterner *t) {
  uint32_t capacity = t->capacity ? t->capacity * 2 : static_cast<uint32_t>(FIRST_SLOTS);
  if (capacity < t->capacity) return false;
  auto *slots = static_cast<InternSlot *>(kz_alloc(t->mem, capacity * sizeof(InternSlot)));
  if (!slots) return false;
  for (uint32_t i = 0; i < t->capacity; i++) {
    const InternSlot &s = t->slots[i];
    if (!s.text) continue;
    uint32_t at = s.hash & (capacity - 1);
    while (slots[at].text) at = (at + 1) & (capacity - 1);
    slots[at] = s;
  }
  kz_free(t->mem, t->slots, t->capacity * sizeof(InternSlot));
  t->slots = slots;
  t->capacity = capacity;
  return true;
}

/* Room for a copy of length bytes and its NUL, with its mark (0) before it,
** from the newest block or a new one; NULL when short. */
static char *text_room(TextInterner *t, size_t length) {
  size_t need = INTERN_MARK_BYTES + length + 1 + TEXT_GAP;
  if (!t->room || static_cast<size_t>(t->room_end - t->room) < need) {
    size_t bytes = TEXT_BLOCK_BYTES;
    if (bytes < sizeof(InternBlock) + need) bytes = sizeof(InternBlock) + need;
    auto *b = static_cast<InternBlock *>(kz_alloc(t->mem, bytes));
    if (!b) return nullptr;
    b->next = t->blocks;
    b->bytes = bytes;
    t->blocks = b;
    t->room = reinterpret_cast<char *>(b + 1);
    t->room_end = reinterpret_cast<char *>(b) + bytes;
    POISON(t->room, t->room_end - t->room);
  }
  char *at = t->room;
  t->room += need;
  UNPOISON(at, INTERN_MARK_BYTES + length + 1);
  std::memset(at, 0, INTERN_MARK_BYTES);
  return at + INTERN_MARK_BYTES;
}

const char *intern_text(TextInterner *t, const char *text, size_t length) {
  return intern_text_hashed(t, text, length, intern_hash(text, length));
}

const char *intern_insert(TextInterner *t, const char *text, size_t length, uint32_t hash) {
  if (length > UINT32_MAX) return nullptr;
  if ((t->count + 1) * 2 > t->capacity && !grow_index(t)) return nullptr;
  char *copy = text_room(t, length);
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  uint32_t at = hash & (t->capacity - 1);
  while (t->slots[at].text) at = (at + 1) & (t->capacity - 1);
  t->slots[at] = InternSlot{copy, hash, static_cast<uint32_t>(length)};
  t->count++;
  return copy;
}

const char *intern_cstr(TextInterner *t, const char *text) {
  return intern_text(t, text, std::strlen(text));
}

void intern_drop_index(TextInterner *t) {
  kz_free(t->mem, t->slots, t->capacity * sizeof(InternSlot));
  intern_init(t, t->mem);
}

void intern_release(TextInterner *t) {
  for (InternBlock *b = t->blocks; b;) {
    InternBlock *next = b->next;
    size_t bytes = b->bytes;
    UNPOISON(b, bytes);
    kz_free(t->mem, b, bytes);
    b = next;
  }
  intern_drop_index(t);
}
