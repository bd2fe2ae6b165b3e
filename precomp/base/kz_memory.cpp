/*
** Memory callbacks over the C library and chunked arrays.
*/
#include "kz_memory.h"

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

/* The header in front of every pool block; its size keeps the block aligned. */
struct alignas(std::max_align_t) PoolBlock {
  PoolBlock *prev;
  PoolBlock *next;
};

static PoolBlock *header_of(void *block) { return static_cast<PoolBlock *>(block) - 1; }

static void pool_link(MemoryPool *pool, PoolBlock *b) {
  b->prev = nullptr;
  b->next = pool->head;
  if (pool->head) pool->head->prev = b;
  pool->head = b;
  pool->count++;
}

static void pool_unlink(MemoryPool *pool, PoolBlock *b) {
  if (b->prev) b->prev->next = b->next;
  else pool->head = b->next;
  if (b->next) b->next->prev = b->prev;
  pool->count--;
}

void *pool_alloc(MemoryPool *pool, size_t size) {
  auto *b = static_cast<PoolBlock *>(std::calloc(1, sizeof(PoolBlock) + size + SPARE));
  if (!b) return nullptr;
  pool_link(pool, b);
  return b + 1;
}

void pool_free(MemoryPool *pool, void *block) {
  if (!block) return;
  PoolBlock *b = header_of(block);
  pool_unlink(pool, b);
  std::free(b);
}

void *pool_realloc(MemoryPool *pool, void *block, size_t size) {
  if (!block) {
    auto *b = static_cast<PoolBlock *>(std::malloc(sizeof(PoolBlock) + size + SPARE));
    if (!b) return nullptr;
    pool_link(pool, b);
    return b + 1;
  }
  PoolBlock *old = header_of(block);
  pool_unlink(pool, old);
  auto *b = static_cast<PoolBlock *>(std::realloc(old, sizeof(PoolBlock) + size + SPARE));
  if (!b) {
    pool_link(pool, old);
    return nullptr;
  }
  pool_link(pool, b);
  return b + 1;
}

void pool_release_all(MemoryPool *pool) {
  for (PoolBlock *b = pool->head; b;) {
    PoolBlock *next = b->next;
    std::free(b);
    b = next;
  }
  pool->head = nullptr;
  pool->count = 0;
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

ChunkedArray *array_new(const MemoryCallbacks *mem, int32_t element_size) {
  if (element_size <= 0) return nullptr;
  auto *a = static_cast<ChunkedArray *>(kz_alloc(mem, sizeof(ChunkedArray)));
  if (!a) return nullptr;
  a->first = 0;
  a->last = -1;
  a->capacity = -1;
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
  return (a->capacity + 1) / KZ_CHUNK_ELEMENTS;
}

/*
** Grows the chunk table by 16 pointers (room for 256 more elements), or by
** half its length once that is more, the new pointers cleared: a table that
** grew by a fixed step would be copied over and over as a long list (a
** file's tokens, an arena's nodes) grows. Returns 0, or -1 when memory runs
** out.
*/
static int grow_table(const MemoryCallbacks *mem, ChunkedArray *a) {
  int32_t old_len = table_length(a);
  int32_t step = KZ_ARRAY_GROWTH / KZ_CHUNK_ELEMENTS;
  if (old_len / 2 > step) step = old_len / 2;
  if (old_len > INT32_MAX / KZ_CHUNK_ELEMENTS - step) return -1;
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
  a->capacity = new_len * KZ_CHUNK_ELEMENTS - 1;
  return 0;
}

int32_t array_append(const MemoryCallbacks *mem, ChunkedArray *a, const void *element) {
  int32_t index = a->last + 1;
  if (index < 0) return -1; /* the index space is used up */
  if (a->capacity < index && grow_table(mem, a) != 0) return -1;
  void *&chunk = a->chunks[index / KZ_CHUNK_ELEMENTS];
  if (!chunk) {
    chunk = kz_alloc(mem, chunk_bytes(a));
    if (!chunk) return -1;
  }
  char *slot = static_cast<char *>(chunk) + (index % KZ_CHUNK_ELEMENTS) * a->element_size;
  std::memcpy(slot, element, a->element_size);
  a->last = index;
  return index;
}

void *array_at(const ChunkedArray *a, int32_t index) {
  if (!a || index < a->first || index > a->last) return nullptr;
  char *chunk = static_cast<char *>(a->chunks[index / KZ_CHUNK_ELEMENTS]);
  return chunk + (index % KZ_CHUNK_ELEMENTS) * a->element_size;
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
  a->capacity = -1;
  a->first = 0;
  a->last = -1;
}

ChunkedArray *array_copy(const MemoryCallbacks *mem, ChunkedArray *dst, const ChunkedArray *src) {
  bool fresh = dst == nullptr;
  if (fresh) {
    dst = static_cast<ChunkedArray *>(kz_alloc(mem, sizeof(ChunkedArray)));
    if (!dst) return nullptr;
  }
  *dst = *src;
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
  if (fresh) kz_free(mem, dst, sizeof(ChunkedArray));
  else *dst = ChunkedArray{0, -1, -1, src->element_size, nullptr};
  return nullptr;
}

void array_free(const MemoryCallbacks *mem, ChunkedArray *a) {
  if (!a) return;
  release_chunks(mem, a);
  kz_free(mem, a, sizeof(ChunkedArray));
}
