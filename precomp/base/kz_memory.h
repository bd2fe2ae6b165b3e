/*
** Memory of the precompiler: the callbacks every component allocates through,
** and chunked arrays, the growable lists whose elements never move.
*/
#ifndef KZ_MEMORY_H
#define KZ_MEMORY_H

#include <cstddef>
#include <cstdint>

/*
** The allocation callbacks handed down from the driver. allocate returns a
** zero-filled block or NULL; release takes the block and its size (the size may
** be 0); reallocate resizes a block without clearing the new bytes.
** allocate_exact, when given, returns a zero-filled block of exactly size
** bytes, without the spare ones, for callers that never read past their
** blocks (the chunked arrays); release takes it like the others.
*/
struct MemoryCallbacks {
  void *owner;
  void *(*allocate)(void *owner, size_t size);
  void (*release)(void *owner, void *block, size_t size);
  void *(*reallocate)(void *owner, void *block, size_t size);
  void *(*allocate_exact)(void *owner, size_t size) = nullptr;
};

/* The C library's allocator behind the callbacks; none of them uses owner. */
void *mem_alloc(void *owner, size_t size);
void mem_free(void *owner, void *block, size_t size);
void *mem_realloc(void *owner, void *block, size_t size);

/*
** Marks memory a component keeps aside for reuse as not to be touched, and
** as usable again when it hands the memory out: under AddressSanitizer a
** use of a record after its release is then reported as with any block;
** otherwise they do nothing.
*/
#if defined(__SANITIZE_ADDRESS__)
#define KZ_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZ_MEMORY_ASAN 1
#endif
#endif
#ifdef KZ_MEMORY_ASAN
#include <sanitizer/asan_interface.h>
inline void kz_poison(const void *p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
inline void kz_unpoison(const void *p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
inline void kz_poison(const void *, size_t) {}
inline void kz_unpoison(const void *, size_t) {}
#endif

/* Callbacks over mem_alloc, mem_free and mem_realloc with no owner. */
extern const MemoryCallbacks kz_default_memory;

/*
** A pool of the blocks handed out through one set of callbacks and not yet
** released, freed at once by pool_release_all: the front end keeps its texts
** and nodes for the whole run and never frees most of them one by one.
** Blocks are zero-filled with 4 spare bytes like mem_alloc's and aligned for
** any type. Small blocks (up to POOL_SMALL_MAX bytes) have no header of
** their own: each size class cuts its blocks, one after the other, from
** slabs of POOL_SLAB_BYTES, and the slabs come from large chunks whose
** header names the class of each slab, so a block's class follows from its
** address (the pool keeps a table of its chunks to tell a small block from
** a large one). A released small block goes onto its class's free list and
** serves the next request of that class. Each chunk counts the blocks of
** each slab in use: a slab whose last block is released (and that its
** class no longer cuts from) leaves its class, its blocks leave the free
** list, and the next slab of any class is cut from it, cleared, before a
** new chunk is mapped, so a long list read once and released makes room
** for what is made after it. Larger blocks come one by one,
** linked so that release_all finds them: from the C library, or (from
** POOL_MAP_MIN bytes on) mapped from the system.
** Chunks, and mapped blocks of more than half POOL_HUGE_BYTES, lie on huge-page
** boundaries and are marked for huge pages where the system offers them:
** the front end touches a fresh page for every few tokens it keeps, and one
** fault per 2 MiB costs far less than one per 4 KiB. A large block of
** POOL_HUGE_FIT bytes fills one huge page exactly.
** In a build with AddressSanitizer each small block is followed by a
** poisoned gap, and the free blocks, the chunk headers and the unused rest
** of each slab are poisoned, so an overrun into the next block, a use after
** release and a read past the 4 spare bytes are still reported.
*/
enum {
  POOL_SMALL_MAX = 1024, POOL_CLASS_BYTES = 16, POOL_HUGE_BYTES = 1 << 21,
  POOL_CHUNK_BYTES = POOL_HUGE_BYTES, POOL_MAP_MIN = 1 << 18,
  POOL_SLAB_SHIFT = 14, POOL_SLAB_BYTES = 1 << POOL_SLAB_SHIFT,
  POOL_CLASSES = POOL_SMALL_MAX / POOL_CLASS_BYTES + 1,
  POOL_LARGE_OVERHEAD = 64, /* a large block's header and spare bytes, rounded up */
  POOL_HUGE_FIT = POOL_HUGE_BYTES - POOL_LARGE_OVERHEAD
};
/*
** Bytes after each small block before the next one cut from its slab: the
** poisoned gap of a build with AddressSanitizer, none otherwise. Blocks of
** one class cut one after the other lie the class's size plus this apart.
*/
#ifdef KZ_MEMORY_ASAN
enum { POOL_SMALL_GAP = 16 };
#else
enum { POOL_SMALL_GAP = 0 };
#endif
struct PoolBlock;
struct PoolChunk;
struct MemoryPool {
  PoolBlock *head;   /* most recently linked large block, NULL when none */
  size_t count;      /* blocks held, small and large */
  PoolChunk *chunks; /* most recent chunk first, NULL when none */
  char *slab_next;   /* next unused slab of the newest chunk */
  char *slab_end;    /* end of the newest chunk */
  char *room[POOL_CLASSES];      /* per size class: next free byte of its newest slab */
  char *room_end[POOL_CLASSES];  /* and the end of that slab */
  void *free_lists[POOL_CLASSES]; /* per size class: released blocks, a list both ways */
  char *free_slabs; /* the rooms of slabs left by their class, linked through their first word */
  uintptr_t *chunk_set;  /* open-addressed set of chunk numbers (address / POOL_CHUNK_BYTES) */
  size_t chunk_set_size; /* slots, a power of two; 0 before the first chunk */
  size_t chunk_count;
};

/* A zero-filled block of size bytes linked into pool, or NULL. */
void *pool_alloc(MemoryPool *pool, size_t size);
/* The same without the 4 spare bytes: a 32-byte block fills a 32-byte class. */
void *pool_alloc_exact(MemoryPool *pool, size_t size);
/* Unlinks and frees a block of pool; NULL is allowed. */
void pool_free(MemoryPool *pool, void *block);
/* Resizes a block of pool (NULL allocates); new bytes are not cleared. NULL
** when memory is short, the old block then still held. */
void *pool_realloc(MemoryPool *pool, void *block, size_t size);
/* Frees every block the pool still holds. */
void pool_release_all(MemoryPool *pool);

/* Callbacks over a pool, allocate_exact included: owner is the MemoryPool. */
MemoryCallbacks pool_callbacks(MemoryPool *pool);

/* Shorthands that go through a callback set. */
void *kz_alloc(const MemoryCallbacks *mem, size_t size);
void kz_free(const MemoryCallbacks *mem, void *block, size_t size);
/* A zero-filled block of size bytes without the spare ones (allocate_exact
** when mem has it, else allocate); kz_free releases it. */
void *kz_alloc_exact(const MemoryCallbacks *mem, size_t size);
/* A fresh NUL-terminated copy of text through mem; NULL when memory is short. */
char *kz_strdup(const MemoryCallbacks *mem, const char *text);

/*
** Bytes of a chunked array's header kept for its first elements, segments
** of the doubling sizes (in elements) before the fixed size, and the fixed
** size of every later segment.
*/
enum { KZ_INLINE_BYTES = 8, KZ_SMALL_SEGMENTS = 6, KZ_SEGMENT_ELEMENTS = 128 };

/*
** A growable array of fixed-size elements, so a stored element keeps its
** address while the array grows. The header's own block holds as many of
** the first elements as fit KZ_INLINE_BYTES (one pointer, two 32-bit
** numbers; none of a larger element): most lists of a tree stay that short,
** and an empty or one-element list costs its 32-byte header alone. The
** elements after those lie in segments of 4, 12, 16, 32, 64 and 128
** elements, then 128 each, made as the array reaches them; store points at
** the first segment while it is the only one, then at a table of the
** segments. The count is last - first + 1. A header comes only from
** array_new or array_copy; readers use first and last, never the rest.
*/
struct ChunkedArray {
  int32_t first;         /* advanced by array_shift */
  int32_t last;          /* -1 while empty */
  int32_t capacity;      /* highest index the header and the segments address */
  uint16_t element_size; /* bytes per element */
  uint16_t inline_count; /* elements the header holds */
  void *store;           /* NULL, the only segment, or the table of segments */
  alignas(8) unsigned char room[KZ_INLINE_BYTES]; /* the first elements */
};

/* A new empty array of element_size-byte elements, or NULL. */
ChunkedArray *array_new(const MemoryCallbacks *mem, int32_t element_size);

/*
** Where the segments start, counted from the first element after the
** header's, and the segment of each group of four positions before the
** fixed-size segments: the element lookup below reads them inline.
*/
constexpr int32_t kArraySegmentStart[KZ_SMALL_SEGMENTS + 1] = {0, 4, 16, 32, 64, 128, 256};
enum { KZ_SMALL_SEGMENT_END = 256 };
static_assert(kArraySegmentStart[KZ_SMALL_SEGMENTS] == KZ_SMALL_SEGMENT_END,
              "the doubling segments end where the fixed ones start");
struct ArraySegmentOfQuad {
  uint8_t of[KZ_SMALL_SEGMENT_END / 4];
  constexpr ArraySegmentOfQuad() : of() {
    for (int32_t q = 0, s = 0; q < KZ_SMALL_SEGMENT_END / 4; q++) {
      while (kArraySegmentStart[s + 1] <= q * 4) s++;
      of[q] = static_cast<uint8_t>(s);
    }
  }
};
inline constexpr ArraySegmentOfQuad kArraySegmentOf;

/* True when a has at most one segment (store then points at it). */
inline bool array_single_segment(const ChunkedArray *a) {
  return a->capacity + 1 - a->inline_count <= kArraySegmentStart[1];
}

/*
** The address of element index of a (within its capacity): in the header,
** in the first segment (store itself while it is the only one), or through
** the table. Every read of every list comes here, so it is inline.
*/
inline char *array_slot(const ChunkedArray *a, int32_t index) {
  int32_t rest = index - a->inline_count;
  if (rest < 0) return reinterpret_cast<char *>(const_cast<unsigned char *>(a->room)) + index * a->element_size;
  if (rest < kArraySegmentStart[1]) {
    void *first = array_single_segment(a) ? a->store : static_cast<void **>(a->store)[0];
    return static_cast<char *>(first) + rest * a->element_size;
  }
  int32_t k, offset;
  if (rest < KZ_SMALL_SEGMENT_END) {
    k = kArraySegmentOf.of[rest >> 2];
    offset = rest - kArraySegmentStart[k];
  } else {
    /* rest is past the doubling segments here: unsigned, the division is a shift */
    uint32_t past = static_cast<uint32_t>(rest - KZ_SMALL_SEGMENT_END);
    k = KZ_SMALL_SEGMENTS + static_cast<int32_t>(past / KZ_SEGMENT_ELEMENTS);
    offset = static_cast<int32_t>(past % KZ_SEGMENT_ELEMENTS);
  }
  return static_cast<char *>(static_cast<void **>(a->store)[k]) + offset * a->element_size;
}

/*
** The address of element index of a (first..last) and, through *run, how
** many elements from it on lie one after the other in the same storage (the
** header's room or one segment), up to the last: a reader that walks the
** array in order steps through a run with a pointer and looks up only the
** start of the next.
*/
inline char *array_run(const ChunkedArray *a, int32_t index, int32_t *run) {
  int32_t rest = index - a->inline_count;
  int32_t end;
  if (rest < 0) end = a->inline_count;
  else if (rest < KZ_SMALL_SEGMENT_END) end = a->inline_count + kArraySegmentStart[kArraySegmentOf.of[rest >> 2] + 1];
  else end = index - static_cast<int32_t>(static_cast<uint32_t>(rest - KZ_SMALL_SEGMENT_END) % KZ_SEGMENT_ELEMENTS) +
             KZ_SEGMENT_ELEMENTS;
  *run = (end < a->last + 1 ? end : a->last + 1) - index;
  return array_slot(a, index);
}

/*
** Copies element in after the last one. Returns its index, or -1 when memory
** runs out (the array is then unchanged).
*/
int32_t array_append(const MemoryCallbacks *mem, ChunkedArray *a, const void *element);

/*
** array_append of a pointer-sized element given by value, for the lists of
** nodes and texts: inline while the array has room.
*/
inline int32_t array_append_pointer(const MemoryCallbacks *mem, ChunkedArray *a, const void *value) {
  int32_t index = a->last + 1;
  if (index < 0 || index > a->capacity || a->element_size != sizeof(void *)) return array_append(mem, a, &value);
  __builtin_memcpy(array_slot(a, index), &value, sizeof(void *));
  a->last = index;
  return index;
}

/*
** Copies the element at index into out, then copies in over the element, each
** when given. Returns 0, or -1 for an index outside first..last.
*/
int array_access(const ChunkedArray *a, int32_t index, void *out, const void *in);

/* Address of the element at index (stable while the array lives), or NULL. */
inline void *array_at(const ChunkedArray *a, int32_t index) {
  if (!a || index < a->first || index > a->last) return nullptr;
  return array_slot(a, index);
}

/* Number of elements: last - first + 1. */
inline int32_t array_count(const ChunkedArray *a) {
  return a ? a->last - a->first + 1 : 0;
}

/*
** Copies the last element into out (when given) and removes it. Returns the new
** last index; an empty array is left alone and gives -1.
*/
inline int32_t array_pop(ChunkedArray *a, void *out) {
  if (a->last < a->first) return -1;
  if (out) __builtin_memcpy(out, array_slot(a, a->last), a->element_size);
  return --a->last;
}

/*
** Copies the first element into out (when given) and advances the first index
** (the array used as a queue). Returns the new first index; an empty array is
** left alone and gives -1.
*/
inline int32_t array_shift(ChunkedArray *a, void *out) {
  if (a->last < a->first) return -1;
  if (out) __builtin_memcpy(out, array_slot(a, a->first), a->element_size);
  return ++a->first;
}

/*
** Copies src into dst (a fresh header when dst is NULL, else one from
** array_new, whose segments are released first): the header with its first
** elements and every segment up to the one holding the last element, into
** fresh blocks. Returns the copy, or NULL when memory runs out (nothing is
** left allocated then, and a given dst is left empty).
*/
ChunkedArray *array_copy(const MemoryCallbacks *mem, ChunkedArray *dst, const ChunkedArray *src);

/*
** Releases the segments of a that lie wholly before its first element, once
** at least batch of them are held or the array has no element left: a list
** read once as a queue (array_shift, or first advanced by its reader) gives
** back what it has passed as it goes, many segments at a time, so that a
** pool gets whole slabs back before anything else takes a block of them.
** Their places in the segment table are left empty; nothing reads an
** element before first again. Costs little however often it is called. An
** array of one segment keeps it.
*/
void array_release_passed(const MemoryCallbacks *mem, ChunkedArray *a, int32_t batch);

/* Releases every segment, the segment table and the header; NULL is allowed. */
void array_free(const MemoryCallbacks *mem, ChunkedArray *a);

#endif /* KZ_MEMORY_H */
