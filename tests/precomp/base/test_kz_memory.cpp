// Chunked arrays: growth of the chunk table, stable element addresses, queue
// use, pop and reuse, copies.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "kz_memory.h"

namespace {

const MemoryCallbacks *mem = &kz_default_memory;

TEST(ChunkedArray, ChunksAndTableGrowAsDocumented) {
  ChunkedArray *a = array_new(mem, sizeof(int32_t));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->last, -1);
  EXPECT_EQ(a->capacity, 3) << "the header holds the first four";
  // capacity after appending index i: four in the header, then a table of
  // one chunk pointer doubling up to 16, then 16 more pointers
  const struct {
    int32_t index;
    int32_t capacity;
  } steps[] = {{0, 3}, {3, 3}, {4, 19}, {19, 19}, {20, 35}, {36, 67}, {68, 131}, {132, 259}, {259, 259}, {260, 515}};
  std::vector<int32_t *> addresses;
  size_t step = 0;
  for (int32_t i = 0; i < 300; i++) {
    ASSERT_EQ(array_append(mem, a, &i), i);
    addresses.push_back(static_cast<int32_t *>(array_at(a, i)));
    if (i == 3) EXPECT_EQ(a->chunks, nullptr) << "no table while the header holds them all";
    if (i == 19) EXPECT_NE(a->chunks[0], nullptr) << "16 more fill exactly one chunk";
    if (i == 20) EXPECT_NE(a->chunks[1], nullptr) << "the 21st starts the second chunk";
    if (step < std::size(steps) && steps[step].index == i) {
      EXPECT_EQ(a->capacity, steps[step].capacity) << "after index " << i;
      step++;
    }
  }
  EXPECT_EQ(step, std::size(steps));
  for (int32_t i = 0; i < 300; i++) {
    EXPECT_EQ(addresses[i], array_at(a, i)) << "elements never move";
    EXPECT_EQ(*addresses[i], i);
  }
  array_free(mem, a);
}

TEST(ChunkedArray, AccessRefusesIndexesOutsideTheElements) {
  ChunkedArray *a = array_new(mem, sizeof(int32_t));
  int32_t v = 7, out = 0, in = 9;
  array_append(mem, a, &v);
  EXPECT_EQ(array_access(a, 0, &out, &in), 0);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(*static_cast<int32_t *>(array_at(a, 0)), 9) << "the second buffer is copied over";
  EXPECT_EQ(array_access(a, 1, &out, nullptr), -1);
  EXPECT_EQ(array_access(a, -1, &out, nullptr), -1);
  array_free(mem, a);
}

TEST(ChunkedArray, QueueCountsFromFirstToLast) {
  ChunkedArray *a = array_new(mem, sizeof(int32_t));
  for (int32_t i = 0; i < 20; i++) array_append(mem, a, &i);
  int32_t out = -1;
  EXPECT_EQ(array_shift(a, &out), 1);
  EXPECT_EQ(out, 0);
  array_shift(a, &out);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(array_count(a), 18);
  EXPECT_EQ(array_access(a, 1, &out, nullptr), -1) << "taken elements are gone";
  while (array_count(a) > 0) array_shift(a, &out);
  EXPECT_EQ(out, 19);
  EXPECT_EQ(array_shift(a, &out), -1);
  array_free(mem, a);
}

TEST(ChunkedArray, PoppedSlotIsReused) {
  ChunkedArray *a = array_new(mem, sizeof(int32_t));
  int32_t v = 1, w = 2, out = 0;
  array_append(mem, a, &v);
  void *slot = array_at(a, 0);
  EXPECT_EQ(array_pop(a, &out), -1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(array_pop(a, &out), -1) << "popping an empty array changes nothing";
  EXPECT_EQ(array_append(mem, a, &w), 0);
  EXPECT_EQ(array_at(a, 0), slot);
  array_free(mem, a);
}

TEST(ChunkedArray, CopyIsIndependent) {
  ChunkedArray *a = array_new(mem, sizeof(int32_t));
  for (int32_t i = 0; i < 40; i++) array_append(mem, a, &i);
  ChunkedArray *b = array_copy(mem, nullptr, a);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->chunks[2], nullptr);
  EXPECT_EQ(b->chunks[3], nullptr) << "the header and three chunks hold 40 elements";
  int32_t x = 100;
  array_access(a, 5, nullptr, &x);
  int32_t out = 0;
  array_access(b, 5, &out, nullptr);
  EXPECT_EQ(out, 5);
  array_free(mem, a);
  EXPECT_EQ(array_count(b), 40);
  array_free(mem, b);
}

/* An allocator that fails after a given number of blocks. */
int g_budget = 0;
void *limited_alloc(void *, size_t size) { return g_budget-- > 0 ? mem_alloc(nullptr, size) : nullptr; }
void *limited_realloc(void *, void *b, size_t size) {
  return g_budget-- > 0 ? mem_realloc(nullptr, b, size) : nullptr;
}

TEST(ChunkedArray, AppendReportsFailedAllocation) {
  MemoryCallbacks limited{nullptr, limited_alloc, mem_free, limited_realloc};
  g_budget = 3; /* header with the first four, table, first chunk */
  ChunkedArray *a = array_new(&limited, sizeof(int32_t));
  int32_t v = 0;
  for (int32_t i = 0; i < 20; i++) ASSERT_EQ(array_append(&limited, a, &v), i);
  EXPECT_EQ(array_append(&limited, a, &v), -1);
  EXPECT_EQ(array_count(a), 20) << "a failed append leaves the array as it was";
  g_budget = 100;
  EXPECT_EQ(array_append(&limited, a, &v), 20);
  array_free(&limited, a);
}

/* Counts the reallocations of chunk tables. */
int g_reallocations = 0;
void *counting_realloc(void *, void *b, size_t size) {
  g_reallocations++;
  return mem_realloc(nullptr, b, size);
}

// A long list does not copy its chunk table at every 256 elements: past its
// first steps the table grows by half its length.
TEST(ChunkedArray, LongListsGrowTheTableGeometrically) {
  MemoryCallbacks counting{nullptr, mem_alloc, mem_free, counting_realloc};
  g_reallocations = 0;
  ChunkedArray *a = array_new(&counting, sizeof(int32_t));
  int32_t *first = nullptr;
  for (int32_t i = 0; i < 1000000; i++) {
    ASSERT_EQ(array_append(&counting, a, &i), i);
    if (i == 0) first = static_cast<int32_t *>(array_at(a, 0));
  }
  EXPECT_LT(g_reallocations, 40);
  EXPECT_EQ(array_at(a, 0), first);
  EXPECT_EQ(*static_cast<int32_t *>(array_at(a, 999999)), 999999);
  EXPECT_EQ((a->capacity + 1 - KZ_FIRST_ELEMENTS) % KZ_CHUNK_ELEMENTS, 0);
  EXPECT_GE(a->capacity, 999999);
  array_free(&counting, a);
}

// A pool holds what was allocated through it and not released: blocks
// released one by one leave it, reallocated ones stay held at their new
// place with their contents, and releasing all frees the rest (the leak
// checker of a sanitized build would name any block lost).
TEST(MemoryPool, HoldsUnreleasedBlocksUntilReleaseAll) {
  MemoryPool pool{};
  MemoryCallbacks cb = pool_callbacks(&pool);
  auto *zeroed = static_cast<unsigned char *>(kz_alloc(&cb, 100));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 104; i++) ASSERT_EQ(zeroed[i], 0) << "zero-filled with the 4 spare bytes";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % alignof(std::max_align_t), 0u);
  std::vector<char *> blocks;
  for (int i = 0; i < 10; i++) blocks.push_back(kz_strdup(&cb, ("block " + std::to_string(i)).c_str()));
  EXPECT_EQ(pool.count, 11u);
  kz_free(&cb, blocks[0], 0);  // the oldest, the newest and one between
  kz_free(&cb, blocks[9], 0);
  kz_free(&cb, blocks[4], 0);
  EXPECT_EQ(pool.count, 8u);
  char *grown = static_cast<char *>(cb.reallocate(cb.owner, blocks[5], 100000));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "block 5");
  char *fresh = static_cast<char *>(cb.reallocate(cb.owner, nullptr, 10));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(pool.count, 9u);
  // a chunked array over the pool, then everything at once
  ChunkedArray *a = array_new(&cb, sizeof(int32_t));
  for (int32_t i = 0; i < 1000; i++) ASSERT_EQ(array_append(&cb, a, &i), i);
  EXPECT_GT(pool.count, 9u);
  pool_release_all(&pool);
  EXPECT_EQ(pool.count, 0u);
  EXPECT_EQ(pool.head, nullptr);
  pool_release_all(&pool);  // again: nothing left
  EXPECT_NE(pool_alloc(&pool, 8), nullptr) << "the pool serves again after a release";
  pool_release_all(&pool);
}

// Small blocks come from shared chunks: live blocks never overlap, a
// released block serves the next request of its size class cleared again,
// a block regrown within its class stays where it is, and one regrown past
// its class (or past the small sizes) moves with its contents.
TEST(MemoryPool, SmallBlocksShareChunksAndComeBackCleared) {
  MemoryPool pool{};
  struct Held {
    unsigned char *p;
    size_t size;
  };
  std::vector<Held> held;
  const size_t sizes[] = {1, 7, 12, 16, 24, 100, 1000, 1020, 1021, 5000};
  for (int round = 0; round < 50; round++)
    for (size_t size : sizes) {
      auto *p = static_cast<unsigned char *>(pool_alloc(&pool, size));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
      for (size_t i = 0; i < size + 4; i++) ASSERT_EQ(p[i], 0) << size;
      std::memset(p, 0xA5, size + 4);
      held.push_back({p, size});
    }
  for (size_t i = 0; i < held.size(); i++)
    for (size_t j = 0; j < held[i].size + 4; j++) ASSERT_EQ(held[i].p[j], 0xA5) << "block " << i << " was overwritten";
  EXPECT_EQ(pool.count, held.size());
  unsigned char *gone = held[3].p;  // a 16-byte block
  pool_free(&pool, gone);
  auto *again = static_cast<unsigned char *>(pool_alloc(&pool, 14));
  EXPECT_EQ(again, gone) << "the released block serves its class";
  for (int i = 0; i < 18; i++) EXPECT_EQ(again[i], 0) << "and comes back cleared";
  std::strcpy(reinterpret_cast<char *>(again), "kept");
  EXPECT_EQ(pool_realloc(&pool, again, 20), again) << "within its class";
  auto *moved = static_cast<char *>(pool_realloc(&pool, again, 600));
  ASSERT_NE(moved, nullptr);
  EXPECT_STREQ(moved, "kept");
  auto *large = static_cast<char *>(pool_realloc(&pool, moved, 70000));
  ASSERT_NE(large, nullptr);
  EXPECT_STREQ(large, "kept");
  EXPECT_EQ(pool.count, held.size());
  pool_release_all(&pool);
  EXPECT_EQ(pool.count, 0u);
  EXPECT_EQ(pool.chunks, nullptr);
}

// Small blocks of every size class spread over many slabs and several
// chunks (so the pool's chunk table grows): each block keeps its contents
// while its neighbours of other classes are written, released and
// reallocated; a released block serves only requests of its own class; and
// a block grown past its class moves with its contents whatever chunk it
// lies in.
TEST(MemoryPool, SmallBlocksKeepTheirClassAcrossSlabsAndChunks) {
  MemoryPool pool{};
  struct Held {
    unsigned char *p;
    size_t size;
    unsigned char fill;
  };
  std::vector<Held> held;
  size_t bytes = 0;
  for (size_t i = 0; bytes < 24u * POOL_CHUNK_BYTES / 2; i++) {
    size_t size = 1 + (i * 37) % (POOL_SMALL_MAX - 4);
    auto *p = static_cast<unsigned char *>(pool_alloc(&pool, size));
    ASSERT_NE(p, nullptr) << size;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    unsigned char fill = static_cast<unsigned char>(i % 251 + 1);
    std::memset(p, fill, size + 4);
    held.push_back({p, size, fill});
    bytes += size;
  }
  EXPECT_GT(pool.chunk_count, 8u) << "several chunks, past the first table size";
  // release every third block, then ask for the same sizes again: the released
  // blocks come back to their own class, cleared
  std::vector<Held> released;
  for (size_t i = 0; i < held.size(); i += 3) {
    pool_free(&pool, held[i].p);
    released.push_back(held[i]);
    held[i].p = nullptr;
  }
  for (auto it = released.rbegin(); it != released.rend(); ++it) {
    auto *p = static_cast<unsigned char *>(pool_alloc(&pool, it->size));
    ASSERT_NE(p, nullptr);
    size_t room = (it->size + 4 + POOL_CLASS_BYTES - 1) / POOL_CLASS_BYTES;
    bool same_class = false;
    for (const Held &r : released)
      if (r.p == p) same_class = (r.size + 4 + POOL_CLASS_BYTES - 1) / POOL_CLASS_BYTES == room;
    EXPECT_TRUE(same_class) << "a released block of the same class serves size " << it->size;
    for (size_t j = 0; j < it->size + 4; j++) ASSERT_EQ(p[j], 0) << "cleared, size " << it->size;
    std::memset(p, it->fill, it->size + 4);
    held.push_back({p, it->size, it->fill});
  }
  // grow some blocks past their class: they move with their contents
  for (size_t i = 1; i < held.size(); i += 97) {
    if (!held[i].p) continue;
    size_t grown = held[i].size + 200;
    auto *q = static_cast<unsigned char *>(pool_realloc(&pool, held[i].p, grown));
    ASSERT_NE(q, nullptr);
    for (size_t j = 0; j < held[i].size + 4 && j < grown; j++) ASSERT_EQ(q[j], held[i].fill) << i;
    std::memset(q, held[i].fill, grown + 4);
    held[i].p = q;
    held[i].size = grown;
  }
  size_t live = 0;
  for (const Held &h : held) {
    if (!h.p) continue;
    live++;
    for (size_t j = 0; j < h.size + 4; j++) ASSERT_EQ(h.p[j], h.fill) << "a block of size " << h.size << " was overwritten";
  }
  EXPECT_EQ(pool.count, live);
  pool_release_all(&pool);
  EXPECT_EQ(pool.count, 0u);
  EXPECT_EQ(pool.chunk_count, 0u);
}

// Blocks big enough to be mapped from the system behave as the others:
// zero-filled, aligned, their contents kept when they grow into a huge
// mapping, shrink back into the C library's memory or move between the two,
// and a block of POOL_HUGE_FIT bytes lies in one huge page with its header.
TEST(MemoryPool, MappedBlocksKeepTheirContentsAcrossSizes) {
  MemoryPool pool{};
  struct Step {
    size_t size;
    const char *what;
  } steps[] = {{POOL_MAP_MIN, "mapped"},
               {3u * POOL_HUGE_BYTES, "grown into huge pages"},
               {POOL_MAP_MIN / 2, "shrunk into the C library's memory"},
               {POOL_HUGE_FIT, "one huge page"},
               {100, "small again"}};
  auto *p = static_cast<unsigned char *>(pool_alloc(&pool, 64));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "kept across every size", 23);
  for (const Step &st : steps) {
    auto *q = static_cast<unsigned char *>(pool_realloc(&pool, p, st.size));
    ASSERT_NE(q, nullptr) << st.what;
    EXPECT_STREQ(reinterpret_cast<char *>(q), "kept across every size") << st.what;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % alignof(std::max_align_t), 0u) << st.what;
    EXPECT_EQ(pool.count, 1u) << st.what;
    p = q;
  }
  auto *fresh = static_cast<unsigned char *>(pool_alloc(&pool, POOL_HUGE_FIT));
  ASSERT_NE(fresh, nullptr);
  EXPECT_LT(reinterpret_cast<uintptr_t>(fresh) % POOL_HUGE_BYTES, static_cast<uintptr_t>(POOL_LARGE_OVERHEAD))
      << "the header and the block share one huge page";
  for (size_t i = 0; i < POOL_HUGE_FIT + 4; i += 4093) ASSERT_EQ(fresh[i], 0) << i;
  EXPECT_EQ(fresh[POOL_HUGE_FIT + 3], 0) << "the spare bytes too";
  fresh[POOL_HUGE_FIT - 1] = 1;
  pool_free(&pool, p);
  EXPECT_EQ(pool.count, 1u);
  pool_release_all(&pool);
  EXPECT_EQ(pool.count, 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// With AddressSanitizer the pool keeps its reports: a write past a block's
// spare bytes (into the next block's header), and a read of a released
// block, are caught though both lie in one chunk of the pool.
TEST(MemoryPoolDeathTest, SanitizerStillSeesOverrunsAndReleasedBlocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        MemoryPool pool{};
        auto *p = static_cast<volatile char *>(pool_alloc(&pool, 24));
        pool_alloc(&pool, 24);
        p[28] = 1;
      },
      "AddressSanitizer");
  EXPECT_DEATH(
      {
        MemoryPool pool{};
        auto *p = static_cast<volatile char *>(pool_alloc(&pool, 40));
        pool_free(&pool, const_cast<char *>(p));
        std::printf("%d\n", p[0]);
      },
      "AddressSanitizer");
}
#endif

}  // namespace
