/*
** Memory callbacks over the C library and chunked arrays.
*/
#include "kz_memory.h"

#include "kz_faults.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

/* Every block carries 4 spare bytes, all cleared, as the callers expect. */
enum { SPARE = 4 };

/* The C library's calloc and realloc behind the fault injection plan (kz_faults.h). */
static void *sys_calloc(size_t count, size_t size) {
  return kzfia_AllocFails() ? nullptr : std::calloc(count, size);
}
static void *sys_realloc(void *block, size_t size) {
  return kzfia_AllocFails() ? nullptr : std::realloc(block, size);
}

void *mem_alloc(void *, size_t size) { return sys_calloc(1, size + SPARE); }

void mem_free(void *, void *block, size_t) {
  std::free(block);
}

void *mem_realloc(void *, void *block, size_t size) { return sys_realloc(block, size + SPARE); }

const MemoryCallbacks kz_default_memory = {nullptr, mem_alloc, mem_free, mem_realloc, nullptr};

#ifdef KZ_MEMORY_ASAN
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
  uint16_t slab_live[SLABS_PER_CHUNK];    /* blocks of each slab in use */
};

enum { SMALL_GAP = POOL_SMALL_GAP }; /* poisoned bytes after each small block under the sanitizer */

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
  size_t len = round_up(bytes, huge ? size_t{POOL_HUGE_BYTES} : size_t{PAGE_BYTES});
  size_t slack = huge ? POOL_HUGE_BYTES : 0;
  if (len < bytes || len + slack < len || kzfia_AllocFails()) return nullptr;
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
    auto *set = static_cast<uintptr_t *>(sys_calloc(size, sizeof(uintptr_t)));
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
  auto *b = static_cast<PoolBlock *>(bytes >= POOL_MAP_MIN ? map_zeroed(bytes, &mapped)
                                                           : sys_calloc(1, bytes));
  if (!b) return nullptr;
  pool_link(pool, b);
  b->mapped = mapped;
  b->size = size;
  POISON(b, sizeof(PoolBlock));
  pool->count++;
  return b + 1;
}

/* The chunk a small block or slab lies in (chunks lie on chunk-size boundaries). */
static PoolChunk *chunk_at(const void *p) {
  return reinterpret_cast<PoolChunk *>(reinterpret_cast<uintptr_t>(p) / POOL_CHUNK_BYTES *
                                       POOL_CHUNK_BYTES);
}

/* The slab of chunk c that p lies in. */
static size_t slab_index(const PoolChunk *c, const void *p) {
  return static_cast<size_t>(static_cast<const char *>(p) - reinterpret_cast<const char *>(c)) >>
         POOL_SLAB_SHIFT;
}

/* Where the blocks of a slab start: after the chunk's header in a chunk's first slab. */
static char *slab_room(char *slab) {
  return slab == reinterpret_cast<char *>(chunk_at(slab)) ? slab + sizeof(PoolChunk) : slab;
}

/* The free-list links of a released small block: the next and the previous one. */
POOL_INTERNAL static void **links(void *block) { return static_cast<void **>(block); }

/* Takes block off its class's free list. */
POOL_INTERNAL static void free_list_unlink(MemoryPool *pool, size_t cls, void *block) {
  void *next = links(block)[0], *prev = links(block)[1];
  if (prev) links(prev)[0] = next;
  else pool->free_lists[cls] = next;
  if (next) links(next)[1] = prev;
}

/*
** Slab s of chunk c, of class cls, has no block in use and its class cuts
** from another: its blocks leave the free list and the slab goes onto the
** pool's free slabs for any class.
*/
POOL_INTERNAL static void leave_slab(MemoryPool *pool, PoolChunk *c, size_t s, size_t cls) {
  char *slab = reinterpret_cast<char *>(c) + (s << POOL_SLAB_SHIFT);
  char *room = slab_room(slab);
  size_t stride = cls * POOL_CLASS_BYTES + SMALL_GAP;
  for (char *b = room; static_cast<size_t>(slab + POOL_SLAB_BYTES - b) >= stride; b += stride)
    free_list_unlink(pool, cls, b);
  c->slab_class[s] = 0;
  links(room)[0] = pool->free_slabs;
  pool->free_slabs = room;
}

/*
** A fresh slab for class cls: one a class has left, the next unused slab
** of the newest chunk, or the first of a new chunk (whose header takes the
** start of that slab). The slab's room becomes the class's room, cleared;
** the slab the class leaves goes to the free slabs when none of its blocks
** is in use. False when memory is short.
*/
POOL_INTERNAL static bool new_slab(MemoryPool *pool, size_t cls) {
  if (char *old = pool->room[cls]) {
    PoolChunk *c = chunk_at(old - 1);
    size_t s = slab_index(c, old - 1);
    if (c->slab_live[s] == 0) leave_slab(pool, c, s, cls);
  }
  if (char *room = pool->free_slabs) {
    pool->free_slabs = static_cast<char *>(links(room)[0]);
    char *slab = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(room) >>
                                          POOL_SLAB_SHIFT << POOL_SLAB_SHIFT);
    PoolChunk *c = chunk_at(slab);
    c->slab_class[slab_index(c, slab)] = static_cast<uint8_t>(cls);
    UNPOISON(room, slab + POOL_SLAB_BYTES - room);
    std::memset(room, 0, static_cast<size_t>(slab + POOL_SLAB_BYTES - room));
    POISON(room, slab + POOL_SLAB_BYTES - room);
    pool->room[cls] = room;
    pool->room_end[cls] = slab + POOL_SLAB_BYTES;
    return true;
  }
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
  PoolChunk *c = chunk_at(slab);
  c->slab_class[slab_index(c, slab)] = static_cast<uint8_t>(cls);
  pool->slab_next = slab + POOL_SLAB_BYTES;
  char *room = slab_room(slab);
  if (room != slab) POISON(slab, sizeof(PoolChunk));
  POISON(room, pool->slab_next - room);
  pool->room[cls] = room;
  pool->room_end[cls] = pool->slab_next;
  return true;
}

/*
** A zero-filled block of size bytes and spare more (0 or SPARE), or NULL:
** a small one from its class's free list or newest slab, else a large one.
*/
POOL_INTERNAL static void *pool_take(MemoryPool *pool, size_t size, size_t spare) {
  if (size > static_cast<size_t>(POOL_SMALL_MAX) - spare) return large_alloc(pool, size);
  size_t cls = (size + spare + POOL_CLASS_BYTES - 1) / POOL_CLASS_BYTES;
  if (cls == 0) cls = 1;
  void *block = pool->free_lists[cls];
  if (block) {
    free_list_unlink(pool, cls, block);
    UNPOISON(block, size + spare);
    /* a reused block holds old bytes; a fresh slab is cleared already */
    std::memset(block, 0, size + spare);
  } else {
    size_t stride = cls * POOL_CLASS_BYTES + SMALL_GAP;
    if (static_cast<size_t>(pool->room_end[cls] - pool->room[cls]) < stride || !pool->room[cls]) {
      if (!new_slab(pool, cls)) return nullptr;
    }
    block = pool->room[cls];
    pool->room[cls] += stride;
    UNPOISON(block, size + spare);
  }
  PoolChunk *c = chunk_at(block);
  c->slab_live[slab_index(c, block)]++;
  pool->count++;
  return block;
}

POOL_INTERNAL void *pool_alloc(MemoryPool *pool, size_t size) {
  return pool_take(pool, size, SPARE);
}

POOL_INTERNAL void *pool_alloc_exact(MemoryPool *pool, size_t size) {
  return pool_take(pool, size, 0);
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
  size_t s = slab_index(c, block), cls = c->slab_class[s];
  POISON(block, cls * POOL_CLASS_BYTES);
  void *head = pool->free_lists[cls];
  links(block)[0] = head;
  links(block)[1] = nullptr;
  if (head) links(head)[1] = block;
  pool->free_lists[cls] = block;
  /* the slab's last block in use: unless its class still cuts from it, the slab is free for any class */
  char *slab = reinterpret_cast<char *>(c) + (s << POOL_SLAB_SHIFT);
  if (--c->slab_live[s] == 0 && pool->room_end[cls] != slab + POOL_SLAB_BYTES)
    leave_slab(pool, c, s, cls);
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
    auto *b = static_cast<PoolBlock *>(sys_realloc(old, sizeof(PoolBlock) + size + SPARE));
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
static void *pool_cb_alloc_exact(void *owner, size_t size) {
  return pool_alloc_exact(static_cast<MemoryPool *>(owner), size);
}

MemoryCallbacks pool_callbacks(MemoryPool *pool) {
  return MemoryCallbacks{pool, pool_cb_alloc, pool_cb_free, pool_cb_realloc, pool_cb_alloc_exact};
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

void *kz_alloc_exact(const MemoryCallbacks *mem, size_t size) {
  if (mem->allocate_exact) return mem->allocate_exact(mem->owner, size);
  return kz_alloc(mem, size);
}


/*
** The blocks of the chunked arrays come from kz_alloc_exact: they need no
** spare bytes, so over a pool a 32-byte header fills a 32-byte class and a
** segment of 128 pointers one of 1 KiB.
*/

constexpr const int32_t (&kSegmentStart)[KZ_SMALL_SEGMENTS + 1] = kArraySegmentStart;
enum { SMALL_SEGMENT_END = KZ_SMALL_SEGMENT_END };

/* Elements of segment k. */
static int32_t segment_elements(int32_t k) {
  return k < KZ_SMALL_SEGMENTS ? kSegmentStart[k + 1] - kSegmentStart[k] : KZ_SEGMENT_ELEMENTS;
}

/* The segment of position rest, counted from the first element after the header's. */
static int32_t segment_of(int32_t rest) {
  return rest < SMALL_SEGMENT_END ? kArraySegmentOf.of[rest >> 2]
                                  : KZ_SMALL_SEGMENTS + (rest - SMALL_SEGMENT_END) / KZ_SEGMENT_ELEMENTS;
}

/* Number of segments a holds: the segment that would come next (capacity ends a segment). */
static int32_t segment_count(const ChunkedArray *a) {
  return segment_of(a->capacity + 1 - a->inline_count);
}

/* Pointers the segment table of n segments (n of 2 or more) has room for: a power of two. */
static size_t table_length(int32_t n) {
  size_t len = 2;
  while (len < static_cast<size_t>(n)) len *= 2;
  return len;
}

/* Segment k of a. */
static char *segment(const ChunkedArray *a, int32_t k) {
  if (array_single_segment(a)) return static_cast<char *>(a->store);
  return static_cast<char *>(static_cast<void **>(a->store)[k]);
}

ChunkedArray *array_new(const MemoryCallbacks *mem, int32_t element_size) {
  if (element_size <= 0 || element_size > UINT16_MAX) return nullptr;
  auto *a = static_cast<ChunkedArray *>(kz_alloc_exact(mem, sizeof(ChunkedArray)));
  if (!a) return nullptr;
  a->first = 0;
  a->last = -1;
  a->element_size = static_cast<uint16_t>(element_size);
  a->inline_count = static_cast<uint16_t>(element_size <= KZ_INLINE_BYTES ? KZ_INLINE_BYTES / element_size : 0);
  a->capacity = a->inline_count - 1;
  a->store = nullptr;
  return a;
}

/*
** Adds the next segment to a (the table made when it is the second, grown
** to the next power of two when full). Returns 0, or -1 when memory runs
** out (a is then unchanged).
*/
static int add_segment(const MemoryCallbacks *mem, ChunkedArray *a) {
  int32_t k = segment_count(a);
  int32_t elements = segment_elements(k);
  if (a->capacity > INT32_MAX - elements) return -1;
  size_t bytes = static_cast<size_t>(elements) * a->element_size;
  void *seg = kz_alloc_exact(mem, bytes);
  if (!seg) return -1;
  if (k == 1 || (k >= 2 && table_length(k) < static_cast<size_t>(k) + 1)) {
    size_t old_len = k == 1 ? 0 : table_length(k), new_len = table_length(k + 1);
    auto *table = static_cast<void **>(kz_alloc_exact(mem, new_len * sizeof(void *)));
    if (!table) {
      kz_free(mem, seg, bytes);
      return -1;
    }
    if (k == 1) table[0] = a->store;
    else {
      std::memcpy(table, a->store, old_len * sizeof(void *));
      kz_free(mem, a->store, old_len * sizeof(void *));
    }
    a->store = table;
  }
  if (k == 0) a->store = seg;
  else static_cast<void **>(a->store)[k] = seg;
  a->capacity += elements;
  return 0;
}

/*
** Copies one element into its slot: pointer-sized ones (most lists) as one
** word. Kept out of the inline array_pop and array_shift, which copy into
** the caller's object: inlined there, the word's path would write 8 bytes
** into an element of 4 as far as the compiler can tell.
*/
static void copy_element(void *to, const void *from, size_t size) {
  if (size == sizeof(void *)) __builtin_memcpy(to, from, sizeof(void *));
  else __builtin_memcpy(to, from, size);
}

int32_t array_append(const MemoryCallbacks *mem, ChunkedArray *a, const void *element) {
  int32_t index = a->last + 1;
  if (index < 0) return -1; /* the index space is used up */
  if (index > a->capacity && add_segment(mem, a) != 0) return -1;
  copy_element(array_slot(a, index), element, a->element_size);
  a->last = index;
  return index;
}

int array_access(const ChunkedArray *a, int32_t index, void *out, const void *in) {
  void *slot = array_at(a, index);
  if (!slot) return -1;
  if (out) std::memcpy(out, slot, a->element_size);
  if (in) std::memcpy(slot, in, a->element_size);
  return 0;
}

/* Releases the segments and the table of a, leaving the header empty. */
static void release_segments(const MemoryCallbacks *mem, ChunkedArray *a) {
  int32_t n = segment_count(a);
  for (int32_t k = 0; k < n; k++)
    kz_free(mem, segment(a, k), static_cast<size_t>(segment_elements(k)) * a->element_size);
  if (n >= 2) kz_free(mem, a->store, table_length(n) * sizeof(void *));
  a->store = nullptr;
  a->capacity = a->inline_count - 1;
  a->first = 0;
  a->last = -1;
}

ChunkedArray *array_copy(const MemoryCallbacks *mem, ChunkedArray *dst, const ChunkedArray *src) {
  bool fresh = dst == nullptr;
  if (fresh) {
    dst = static_cast<ChunkedArray *>(kz_alloc_exact(mem, sizeof(ChunkedArray)));
    if (!dst) return nullptr;
  } else {
    release_segments(mem, dst);
  }
  std::memcpy(static_cast<void *>(dst), src, sizeof(ChunkedArray));
  dst->store = nullptr;
  dst->capacity = src->inline_count - 1;
  int32_t needed = src->last < src->inline_count ? 0 : segment_of(src->last - src->inline_count) + 1;
  for (int32_t k = 0; k < needed; k++) {
    if (add_segment(mem, dst) != 0) {
      release_segments(mem, dst);
      if (fresh) kz_free(mem, dst, sizeof(ChunkedArray));
      return nullptr;
    }
    /* a segment released as passed holds nothing to copy */
    if (const char *from = segment(src, k))
      std::memcpy(segment(dst, k), from,
                  static_cast<size_t>(segment_elements(k)) * src->element_size);
  }
  return dst;
}

void array_release_passed(const MemoryCallbacks *mem, ChunkedArray *a, int32_t batch) {
  if (!a || !a->store || array_single_segment(a)) return;
  int32_t rest = a->first - a->inline_count;
  if (rest <= 0) return;
  auto *table = static_cast<void **>(a->store);
  /* the released segments are the table's first ones: the held ones that are
     passed lie from the first non-empty place up to the segment of first */
  int32_t passed_end = segment_of(rest);
  bool drained = a->last < a->first;
  if (!drained && (passed_end < batch || (batch > 0 && !table[passed_end - batch]))) return;
  for (int32_t k = passed_end - 1; k >= 0 && table[k]; k--) {
    kz_free(mem, table[k], static_cast<size_t>(segment_elements(k)) * a->element_size);
    table[k] = nullptr;
  }
}

void array_free(const MemoryCallbacks *mem, ChunkedArray *a) {
  if (!a) return;
  release_segments(mem, a);
  kz_free(mem, a, sizeof(ChunkedArray));
}
