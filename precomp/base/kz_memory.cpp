/*
** Memory callbacks over the C library and chunked arrays.
*/
#include "kz_memory.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

/* Every block carries 4 spare bytes, all cleared, as the callers expect. */
enum { SPARE = 4 };

void *mem_alloc(void *, size_t size) {
  return std::calloc(1, size + SPARE);
}

void mem_free(void *, void *block, size_t) {
  std::free(block);
}

void *mem_realloc(void *, void *block, size_t size) {
  return std::realloc(block, size + SPARE);
}

const MemoryCallbacks kz_default_memory = {nullptr, mem_alloc, mem_free, mem_realloc};

#if defined(__SANITIZE_ADDRESS__)
#define KZ_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZ_POOL_ASAN 1
#endif
#endif

#ifdef KZ_POOL_ASAN
#include <sanitizer/asan_interface.h>
/* The pool's own bookkeeping reads its poisoned headers. */
#define POOL_INTERNAL __attribute__((no_sanitize_address))
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POOL_INTERNAL
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

/* The header in front of a large pool block. */
struct alignas(std::max_align_t) PoolBlock {
  PoolBlock *prev;
  PoolBlock *next;
  size_t mapped; /* bytes of the system mapping holding it, 0 when from the C library */
  size_t size;   /* bytes asked for */
};

enum { SLABS_PER_CHUNK = POOL_CHUNK_BYTES / POOL_SLAB_BYTES };

/* The header of a chunk that slabs are cut from; its first slab's blocks follow it. */
struct alignas(std::max_align_t) PoolChunk {
  PoolChunk *next;
  size_t bytes;                           /* the whole chunk, header included */
  uint8_t slab_class[SLABS_PER_CHUNK];    /* size class of each slab, 0 while unused */
};

#ifdef KZ_POOL_ASAN
enum { SMALL_GAP = 16 }; /* poisoned bytes after each small block */
#else
enum { SMALL_GAP = 0 };
#endif

static_assert(sizeof(PoolBlock) % alignof(std::max_align_t) == 0 && sizeof(PoolChunk) % alignof(std::max_align_t) == 0,
              "pool headers keep blocks aligned");
static_assert(sizeof(PoolBlock) + SPARE <= POOL_LARGE_OVERHEAD, "a huge-fit block fills one huge page");
static_assert(POOL_CLASSES - 1 <= UINT8_MAX, "a slab's class fits its byte");
static_assert(sizeof(PoolChunk) + POOL_SMALL_MAX + SPARE + SMALL_GAP + POOL_CLASS_BYTES <= POOL_SLAB_BYTES,
              "the first slab of a chunk holds a block of the largest class");

enum { PAGE_BYTES = 4096 };

static size_t round_up(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

/*
** Zero-filled memory of at least bytes straight from the system: whole
** pages, and past half a huge page whole huge pages on a huge-page
** boundary, marked for huge pages (a system without them ignores the mark).
** *mapped receives the bytes mapped. NULL when the system has no memory.
*/
static void *map_zeroed(size_t bytes, size_t *mapped) {
  bool huge = bytes > POOL_HUGE_BYTES / 2;
  size_t len = round_up(bytes, huge ? POOL_HUGE_BYTES : PAGE_BYTES);
  size_t slack = huge ? POOL_HUGE_BYTES : 0;
  if (len < bytes || len + slack < len) return nullptr;
  void *raw = mmap(nullptr, len + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  char *at = static_cast<char *>(raw);
  if (huge) {
    /* keep the aligned part and give the rest back */
    char *aligned = reinterpret_cast<char *>(round_up(reinterpret_cast<uintptr_t>(at), POOL_HUGE_BYTES));
    if (aligned > at) munmap(at, static_cast<size_t>(aligned - at));
    size_t tail = static_cast<size_t>(at + len + slack - (aligned + len));
    if (tail > 0) munmap(aligned + len, tail);
    at = aligned;
#ifdef MADV_HUGEPAGE
    madvise(at, len, MADV_HUGEPAGE);
#endif
  }
  *mapped = len;
  return at;
}

/* The slot of chunk number key in a set of size slots (a power of two): its own or the empty one to take. */
static size_t chunk_slot(const uintptr_t *set, size_t size, uintptr_t key) {
  size_t i = static_cast<size_t>((key * UINT64_C(0x9E3779B97F4A7C15)) >> 20) & (size - 1);
  while (set[i] != 0 && set[i] != key) i = (i + 1) & (size - 1);
  return i;
}

/*
** The chunk a block lies in, or NULL for a large block: chunks lie on
** chunk-size boundaries, and the pool's set of chunk numbers tells whether
** the boundary below the block starts one.
*/
POOL_INTERNAL static PoolChunk *chunk_of(const MemoryPool *pool, const void *block) {
  if (pool->chunk_set_size == 0) return nullptr;
  uintptr_t key = reinterpret_cast<uintptr_t>(block) / POOL_CHUNK_BYTES;
  size_t i = chunk_slot(pool->chunk_set, pool->chunk_set_size, key);
  return pool->chunk_set[i] == key ? reinterpret_cast<PoolChunk *>(key * POOL_CHUNK_BYTES) : nullptr;
}

/* Adds chunk c to the pool's set, growing the set to keep it at most half full. False when memory is short. */
static bool chunk_set_add(MemoryPool *pool, PoolChunk *c) {
  if ((pool->chunk_count + 1) * 2 > pool->chunk_set_size) {
    size_t size = pool->chunk_set_size ? pool->chunk_set_size * 2 : 8;
    auto *set = static_cast<uintptr_t *>(std::calloc(size, sizeof(uintptr_t)));
    if (!set) return false;
    for (size_t i = 0; i < pool->chunk_set_size; i++)
      if (uintptr_t key = pool->chunk_set[i]) set[chunk_slot(set, size, key)] = key;
    std::free(pool->chunk_set);
    pool->chunk_set = set;
    pool->chunk_set_size = size;
  }
  uintptr_t key = reinterpret_cast<uintptr_t>(c) / POOL_CHUNK_BYTES;
  pool->chunk_set[chunk_slot(pool->chunk_set, pool->chunk_set_size, key)] = key;
  pool->chunk_count++;
  return true;
}

static PoolBlock *header_of(void *block) { return static_cast<PoolBlock *>(block) - 1; }

POOL_INTERNAL static void pool_link(MemoryPool *pool, PoolBlock *b) {
  b->prev = nullptr;
  b->next = pool->head;
  if (pool->head) pool->head->prev = b;
  pool->head = b;
}

POOL_INTERNAL static void pool_unlink(MemoryPool *pool, PoolBlock *b) {
  if (b->prev) b->prev->next = b->next;
  else pool->head = b->next;
  if (b->next) b->next->prev = b->prev;
}

/* Gives a large block's memory back to where it came from. */
POOL_INTERNAL static void large_release(PoolBlock *b) {
  if (b->mapped) munmap(b, b->mapped);
  else std::free(b);
}

/* A zero-filled large block of size bytes (plus the spare ones), or NULL. */
POOL_INTERNAL static void *large_alloc(MemoryPool *pool, size_t size) {
  if (size > SIZE_MAX - POOL_HUGE_BYTES - sizeof(PoolBlock) - SPARE) return nullptr;
  size_t bytes = sizeof(PoolBlock) + size + SPARE, mapped = 0;
  auto *b = static_cast<PoolBlock *>(bytes >= POOL_MAP_MIN ? map_zeroed(bytes, &mapped) : std::calloc(1, bytes));
  if (!b) return nullptr;
  pool_link(pool, b);
  b->mapped = mapped;
  b->size = size;
  POISON(b, sizeof(PoolBlock));
  pool->count++;
  return b + 1;
}

/*
** A fresh slab for class cls: the next unused slab of the newest chunk, or
** the first of a new chunk (whose header takes the start of that slab).
** The slab's room becomes the class's room. False when memory is short.
*/
POOL_INTERNAL static bool new_slab(MemoryPool *pool, size_t cls) {
  if (pool->slab_next == pool->slab_end) {
    size_t mapped = 0;
    auto *c = static_cast<PoolChunk *>(map_zeroed(POOL_CHUNK_BYTES, &mapped));
    if (!c) return false;
    if (!chunk_set_add(pool, c)) {
      munmap(c, mapped);
      return false;
    }
    c->next = pool->chunks;
    c->bytes = mapped;
    pool->chunks = c;
    pool->slab_next = reinterpret_cast<char *>(c);
    pool->slab_end = reinterpret_cast<char *>(c) + POOL_CHUNK_BYTES;
  }
  char *slab = pool->slab_next;
  auto *c = reinterpret_cast<PoolChunk *>(reinterpret_cast<uintptr_t>(slab) / POOL_CHUNK_BYTES * POOL_CHUNK_BYTES);
  c->slab_class[(slab - reinterpret_cast<char *>(c)) >> POOL_SLAB_SHIFT] = static_cast<uint8_t>(cls);
  pool->slab_next = slab + POOL_SLAB_BYTES;
  char *room = slab == reinterpret_cast<char *>(c) ? slab + sizeof(PoolChunk) : slab;
  if (room != slab) POISON(slab, sizeof(PoolChunk));
  POISON(room, pool->slab_next - room);
  pool->room[cls] = room;
  pool->room_end[cls] = pool->slab_next;
  return true;
}

POOL_INTERNAL void *pool_alloc(MemoryPool *pool, size_t size) {
  if (size > static_cast<size_t>(POOL_SMALL_MAX) - SPARE) return large_alloc(pool, size);
  size_t cls = (size + SPARE + POOL_CLASS_BYTES - 1) / POOL_CLASS_BYTES;
  void *block = pool->free_lists[cls];
  if (block) {
    pool->free_lists[cls] = *static_cast<void **>(block);
    UNPOISON(block, size + SPARE);
    /* a reused block holds old bytes; a fresh slab is cleared already */
    std::memset(block, 0, size + SPARE);
  } else {
    size_t stride = cls * POOL_CLASS_BYTES + SMALL_GAP;
    if (static_cast<size_t>(pool->room_end[cls] - pool->room[cls]) < stride || !pool->room[cls]) {
      if (!new_slab(pool, cls)) return nullptr;
    }
    block = pool->room[cls];
    pool->room[cls] += stride;
    UNPOISON(block, size + SPARE);
  }
  pool->count++;
  return block;
}

/* The size class of a small block of chunk c. */
POOL_INTERNAL static size_t class_of(const PoolChunk *c, const void *block) {
  return c->slab_class[(static_cast<const char *>(block) - reinterpret_cast<const char *>(c)) >> POOL_SLAB_SHIFT];
}

POOL_INTERNAL void pool_free(MemoryPool *pool, void *block) {
  if (!block) return;
  pool->count--;
  PoolChunk *c = chunk_of(pool, block);
  if (!c) {
    PoolBlock *b = header_of(block);
    pool_unlink(pool, b);
    UNPOISON(b, sizeof(PoolBlock));
    large_release(b);
    return;
  }
  size_t cls = class_of(c, block);
  POISON(block, cls * POOL_CLASS_BYTES);
  *static_cast<void **>(block) = pool->free_lists[cls];
  pool->free_lists[cls] = block;
}

POOL_INTERNAL void *pool_realloc(MemoryPool *pool, void *block, size_t size) {
  if (!block) return pool_alloc(pool, size);
  PoolChunk *c = chunk_of(pool, block);
  if (!c) {
    PoolBlock *old = header_of(block);
    UNPOISON(old, sizeof(PoolBlock));
    size_t old_size = old->size;
    bool was_mapped = old->mapped != 0;
    POISON(old, sizeof(PoolBlock));
    if (was_mapped || sizeof(PoolBlock) + size + SPARE >= POOL_MAP_MIN) {
      /* a mapped block, old or new, moves: the C library cannot resize a mapping of ours */
      void *moved = large_alloc(pool, size);
      if (!moved) return nullptr;
      std::memcpy(moved, block, old_size < size ? old_size : size);
      pool_free(pool, block);
      return moved;
    }
    if (size > SIZE_MAX - sizeof(PoolBlock) - SPARE) return nullptr;
    pool_unlink(pool, old);
    UNPOISON(old, sizeof(PoolBlock));
    auto *b = static_cast<PoolBlock *>(std::realloc(old, sizeof(PoolBlock) + size + SPARE));
    bool moved = b != nullptr;
    if (moved) b->size = size;
    else b = old; /* memory is short: the old block stays held */
    pool_link(pool, b);
    POISON(b, sizeof(PoolBlock));
    return moved ? b + 1 : nullptr;
  }
  size_t room = class_of(c, block) * POOL_CLASS_BYTES;
  if (size + SPARE <= room) {
    /* shrinking, or growing within its class: the block stays */
    UNPOISON(block, size + SPARE);
    if (size + SPARE < room) POISON(static_cast<char *>(block) + size + SPARE, room - size - SPARE);
    return block;
  }
  void *moved = pool_alloc(pool, size);
  if (!moved) return nullptr;
  UNPOISON(block, room);
  std::memcpy(moved, block, room < size ? room : size);
  pool_free(pool, block);
  return moved;
}

POOL_INTERNAL void pool_release_all(MemoryPool *pool) {
  for (PoolBlock *b = pool->head; b;) {
    PoolBlock *next = b->next;
    UNPOISON(b, sizeof(PoolBlock));
    large_release(b);
    b = next;
  }
  for (PoolChunk *c = pool->chunks; c;) {
    PoolChunk *next = c->next;
    size_t bytes = c->bytes;
    UNPOISON(c, bytes);
    munmap(c, bytes);
    c = next;
  }
  std::free(pool->chunk_set);
  *pool = MemoryPool{};
}

static void *pool_cb_alloc(void *owner, size_t size) {
  return pool_alloc(static_cast<MemoryPool *>(owner), size);
}
static void pool_cb_free(void *owner, void *block, size_t) {
  pool_free(static_cast<MemoryPool *>(owner), block);
}
static void *pool_cb_realloc(void *owner, void *block, size_t size) {
  return pool_realloc(static_cast<MemoryPool *>(owner), block, size);
}

MemoryCallbacks pool_callbacks(MemoryPool *pool) {
  return MemoryCallbacks{pool, pool_cb_alloc, pool_cb_free, pool_cb_realloc};
}

void *kz_alloc(const MemoryCallbacks *mem, size_t size) {
  return mem->allocate(mem->owner, size);
}

void kz_free(const MemoryCallbacks *mem, void *block, size_t size) {
  if (block) mem->release(mem->owner, block, size);
}

char *kz_strdup(const MemoryCallbacks *mem, const char *text) {
  size_t n = std::strlen(text);
  char *copy = static_cast<char *>(kz_alloc(mem, n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

/* Bytes of the header of a with its first KZ_FIRST_ELEMENTS elements. */
static size_t header_bytes(int32_t element_size) {
  return sizeof(ChunkedArray) + static_cast<size_t>(KZ_FIRST_ELEMENTS) * static_cast<size_t>(element_size);
}

ChunkedArray *array_new(const MemoryCallbacks *mem, int32_t element_size) {
  if (element_size <= 0 || element_size > INT32_MAX / KZ_CHUNK_ELEMENTS) return nullptr;
  auto *a = static_cast<ChunkedArray *>(kz_alloc(mem, header_bytes(element_size)));
  if (!a) return nullptr;
  a->first = 0;
  a->last = -1;
  a->capacity = KZ_FIRST_ELEMENTS - 1;
  a->element_size = element_size;
  a->chunks = nullptr;
  return a;
}

/* Bytes of one chunk of a. */
static size_t chunk_bytes(const ChunkedArray *a) {
  return static_cast<size_t>(KZ_CHUNK_ELEMENTS) * static_cast<size_t>(a->element_size);
}

/* Number of chunk pointers the table of a holds. */
static int32_t table_length(const ChunkedArray *a) {
  return (a->capacity + 1 - KZ_FIRST_ELEMENTS) / KZ_CHUNK_ELEMENTS;
}

/* The first elements, kept in the header's block. */
static char *first_elements(const ChunkedArray *a) {
  return reinterpret_cast<char *>(const_cast<ChunkedArray *>(a) + 1);
}

/*
** Grows the chunk table, the new pointers cleared: a table of one pointer
** at first (most lists of a tree hold a few elements), doubled up to 16
** pointers (room for 256 elements), then grown by 16 pointers or by half
** its length once that is more: a table that grew by a fixed step would be
** copied over and over as a long list (a file's tokens, an arena's nodes)
** grows. Returns 0, or -1 when memory runs out.
*/
static int grow_table(const MemoryCallbacks *mem, ChunkedArray *a) {
  int32_t old_len = table_length(a);
  int32_t step = KZ_ARRAY_GROWTH / KZ_CHUNK_ELEMENTS;
  if (old_len < step) step = old_len > 0 ? old_len : 1;
  else if (old_len / 2 > step) step = old_len / 2;
  if (old_len > (INT32_MAX - KZ_FIRST_ELEMENTS) / KZ_CHUNK_ELEMENTS - step) return -1;
  int32_t new_len = old_len + step;
  size_t bytes = static_cast<size_t>(new_len) * sizeof(void *);
  void **table;
  if (!a->chunks) {
    table = static_cast<void **>(kz_alloc(mem, bytes));
  } else {
    table = static_cast<void **>(mem->reallocate(mem->owner, a->chunks, bytes));
    if (table) std::memset(table + old_len, 0, (new_len - old_len) * sizeof(void *));
  }
  if (!table) return -1;
  a->chunks = table;
  a->capacity = KZ_FIRST_ELEMENTS - 1 + new_len * KZ_CHUNK_ELEMENTS;
  return 0;
}

int32_t array_append(const MemoryCallbacks *mem, ChunkedArray *a, const void *element) {
  int32_t index = a->last + 1;
  if (index < 0) return -1; /* the index space is used up */
  char *slot;
  if (index < KZ_FIRST_ELEMENTS) {
    slot = first_elements(a) + index * a->element_size;
  } else {
    if (a->capacity < index && grow_table(mem, a) != 0) return -1;
    int32_t rest = index - KZ_FIRST_ELEMENTS;
    void *&chunk = a->chunks[rest / KZ_CHUNK_ELEMENTS];
    if (!chunk) {
      chunk = kz_alloc(mem, chunk_bytes(a));
      if (!chunk) return -1;
    }
    slot = static_cast<char *>(chunk) + (rest % KZ_CHUNK_ELEMENTS) * a->element_size;
  }
  std::memcpy(slot, element, a->element_size);
  a->last = index;
  return index;
}

void *array_at(const ChunkedArray *a, int32_t index) {
  if (!a || index < a->first || index > a->last) return nullptr;
  if (index < KZ_FIRST_ELEMENTS) return first_elements(a) + index * a->element_size;
  int32_t rest = index - KZ_FIRST_ELEMENTS;
  char *chunk = static_cast<char *>(a->chunks[rest / KZ_CHUNK_ELEMENTS]);
  return chunk + (rest % KZ_CHUNK_ELEMENTS) * a->element_size;
}

int array_access(const ChunkedArray *a, int32_t index, void *out, const void *in) {
  void *slot = array_at(a, index);
  if (!slot) return -1;
  if (out) std::memcpy(out, slot, a->element_size);
  if (in) std::memcpy(slot, in, a->element_size);
  return 0;
}

int32_t array_count(const ChunkedArray *a) {
  return a ? a->last - a->first + 1 : 0;
}

int32_t array_pop(ChunkedArray *a, void *out) {
  if (a->last < a->first) return -1;
  if (out) std::memcpy(out, array_at(a, a->last), a->element_size);
  return --a->last;
}

int32_t array_shift(ChunkedArray *a, void *out) {
  if (a->last < a->first) return -1;
  if (out) std::memcpy(out, array_at(a, a->first), a->element_size);
  return ++a->first;
}

/* Releases the chunks and the table of a, leaving the header empty. */
static void release_chunks(const MemoryCallbacks *mem, ChunkedArray *a) {
  int32_t n = table_length(a);
  for (int32_t i = 0; a->chunks && i < n; i++) kz_free(mem, a->chunks[i], chunk_bytes(a));
  kz_free(mem, a->chunks, n * sizeof(void *));
  a->chunks = nullptr;
  a->capacity = KZ_FIRST_ELEMENTS - 1;
  a->first = 0;
  a->last = -1;
}

ChunkedArray *array_copy(const MemoryCallbacks *mem, ChunkedArray *dst, const ChunkedArray *src) {
  bool fresh = dst == nullptr;
  if (fresh) {
    dst = static_cast<ChunkedArray *>(kz_alloc(mem, header_bytes(src->element_size)));
    if (!dst) return nullptr;
  }
  std::memcpy(static_cast<void *>(dst), src, header_bytes(src->element_size));
  dst->chunks = nullptr;
  int32_t n = table_length(src);
  bool ok = true;
  if (src->chunks) {
    dst->chunks = static_cast<void **>(kz_alloc(mem, n * sizeof(void *)));
    ok = dst->chunks != nullptr;
    for (int32_t i = 0; ok && i < n && src->chunks[i]; i++) {
      dst->chunks[i] = kz_alloc(mem, chunk_bytes(src));
      if (!dst->chunks[i]) ok = false;
      else std::memcpy(dst->chunks[i], src->chunks[i], chunk_bytes(src));
    }
  }
  if (ok) return dst;
  if (dst->chunks) release_chunks(mem, dst);
  if (fresh) kz_free(mem, dst, header_bytes(src->element_size));
  else *dst = ChunkedArray{0, -1, KZ_FIRST_ELEMENTS - 1, src->element_size, nullptr};
  return nullptr;
}

void array_free(const MemoryCallbacks *mem, ChunkedArray *a) {
  if (!a) return;
  release_chunks(mem, a);
  kz_free(mem, a, header_bytes(a->element_size));
}
