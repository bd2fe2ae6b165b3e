// Chunked arrays: growth of the segments and their table, stable element
// addresses, queue use, pop and reuse, copies; the memory pool.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "kz_memory.h"

namespace {

const MemoryCallbacks *mem = &kz_default_memory;

// For each element size: how many elements the header holds, and the
// capacity (highest index addressable) after appending each index where it
// changes: the header's elements, then segments of 4, 12, 16, 32, 64 and
// 128 elements, then 128 each. Every element keeps its address and value
// while the array grows past 1000 elements.
TEST(ChunkedArray, SegmentsGrowAsDocumentedAndElementsNeverMove) {
  const struct Case {
    int32_t element_size;
    int32_t inline_count;
  } cases[] = {{1, 8}, {4, 2}, {8, 1}, {12, 0}, {24, 0}};
  const int32_t segment_ends[] = {4, 16, 32, 64, 128, 256, 384, 512, 640, 768, 896, 1024, 1152};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.element_size);
    ChunkedArray *a = array_new(mem, c.element_size);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->inline_count, c.inline_count);
    EXPECT_EQ(a->capacity, c.inline_count - 1);
    EXPECT_EQ(a->store, nullptr) << "no segment before the header is full";
    std::vector<unsigned char *> addresses;
    std::vector<unsigned char> element(static_cast<size_t>(c.element_size));
    for (int32_t i = 0; i < 1100; i++) {
      std::memset(element.data(), i % 251, element.size());
      std::memcpy(element.data(), &i, std::min(sizeof i, element.size()));
      ASSERT_EQ(array_append(mem, a, element.data()), i);
      addresses.push_back(static_cast<unsigned char *>(array_at(a, i)));
      int32_t expected = c.inline_count - 1;
      for (int32_t end : segment_ends)
        if (i > expected) expected = c.inline_count + end - 1;
      ASSERT_EQ(a->capacity, expected) << "after index " << i;
      if (i < c.inline_count) {
        EXPECT_EQ(a->store, nullptr);
      }
    }
    for (int32_t i = 0; i < 1100; i++) {
      std::memset(element.data(), i % 251, element.size());
      std::memcpy(element.data(), &i, std::min(sizeof i, element.size()));
      ASSERT_EQ(addresses[i], array_at(a, i)) << "elements never move";
      ASSERT_EQ(std::memcmp(addresses[i], element.data(), element.size()), 0) << i;
    }
    std::vector<unsigned char *> sorted = addresses;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); i++)
      ASSERT_GE(sorted[i] - sorted[i - 1], c.element_size) << "no two elements overlap";
    array_free(mem, a);
  }
}

// A walk by runs from any index reaches every element up to the last at
// the address array_at gives, and each run from the start is a whole piece
// of storage: the header's elements, then the segments' sizes, the last
// one cut at the last element.
TEST(ChunkedArray, RunsCoverTheElementsSegmentBySegment) {
  const struct Case {
    int32_t element_size;
    int32_t count;
    std::vector<int32_t> runs;  // from index 0
  } cases[] = {
      {8, 1, {1}},
      {8, 4, {1, 3}},
      {8, 300, {1, 4, 12, 16, 32, 64, 128, 43}},
      {4, 2, {2}},
      {4, 700, {2, 4, 12, 16, 32, 64, 128, 128, 128, 128, 58}},
      {12, 17, {4, 12, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.element_size * 10000 + c.count);
    ChunkedArray *a = array_new(mem, c.element_size);
    ASSERT_NE(a, nullptr);
    std::vector<unsigned char> element(static_cast<size_t>(c.element_size));
    for (int32_t i = 0; i < c.count; i++) ASSERT_EQ(array_append(mem, a, element.data()), i);
    std::vector<int32_t> runs;
    for (int32_t i = 0; i < c.count;) {
      int32_t run = 0;
      array_run(a, i, &run);
      runs.push_back(run);
      i += run;
    }
    EXPECT_EQ(runs, c.runs);
    for (int32_t from = 0; from < c.count; from++) {
      for (int32_t i = from; i < c.count;) {
        int32_t run = 0;
        char *at = array_run(a, i, &run);
        ASSERT_GE(run, 1);
        ASSERT_LE(i + run, c.count) << "a run stops at the last element";
        for (int32_t k = 0; k < run; k++)
          ASSERT_EQ(static_cast<void *>(at + k * c.element_size), array_at(a, i + k)) << from << " " << i << " " << k;
        i += run;
      }
    }
    array_free(mem, a);
  }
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
  // a one-element list of pointers, its element in the header: shifted, empty
  // for good, while appending goes on after the taken element
  ChunkedArray *small = array_new(mem, sizeof(void *));
  void *p = &small, *q = nullptr, *out_p = nullptr;
  array_append(mem, small, &p);
  EXPECT_EQ(array_shift(small, &out_p), 1);
  EXPECT_EQ(out_p, p);
  EXPECT_EQ(array_count(small), 0);
  EXPECT_EQ(array_at(small, 0), nullptr);
  EXPECT_EQ(array_shift(small, &out_p), -1) << "an empty list is left alone";
  EXPECT_EQ(array_append(mem, small, &q), 1) << "the next element goes into the first segment";
  EXPECT_EQ(array_count(small), 1);
  EXPECT_EQ(*static_cast<void **>(array_at(small, small->first)), q);
  array_free(mem, small);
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
  // popped back across segment boundaries: the slots and the segments stay
  for (int32_t i = 1; i < 300; i++) array_append(mem, a, &i);
  int32_t capacity = a->capacity;
  std::vector<void *> slots;
  for (int32_t i = 0; i < 300; i++) slots.push_back(array_at(a, i));
  while (a->last >= 1) array_pop(a, nullptr);
  for (int32_t i = 1; i < 300; i++) {
    int32_t x = -i;
    ASSERT_EQ(array_append(mem, a, &x), i);
    ASSERT_EQ(array_at(a, i), slots[static_cast<size_t>(i)]) << i;
  }
  EXPECT_EQ(a->capacity, capacity) << "no segment made twice";
  array_free(mem, a);
}

// A copy holds the elements from first to last in blocks of its own, and
// only the segments up to the last element's; a copy into a used header
// gives that header's segments back first (the leak checker would see them).
TEST(ChunkedArray, CopyIsIndependent) {
  const struct {
    int32_t count;
    int32_t shifted;
    int32_t capacity; /* of the copy: the header's two, then whole segments */
  } cases[] = {{0, 0, 1}, {1, 0, 1}, {2, 1, 1}, {3, 0, 5}, {40, 3, 65}, {300, 0, 385}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.count);
    ChunkedArray *a = array_new(mem, sizeof(int32_t));
    for (int32_t i = 0; i < 1000; i++) array_append(mem, a, &i);
    while (a->last >= c.count) array_pop(a, nullptr);
    for (int32_t i = 0; i < c.shifted; i++) array_shift(a, nullptr);
    ChunkedArray *b = array_copy(mem, nullptr, a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, c.capacity);
    EXPECT_EQ(b->first, a->first);
    EXPECT_EQ(array_count(b), c.count - c.shifted);
    int32_t x = 100000;
    for (int32_t i = a->first; i <= a->last; i++) array_access(a, i, nullptr, &x);
    for (int32_t i = b->first; i <= b->last; i++) ASSERT_EQ(*static_cast<int32_t *>(array_at(b, i)), i);
    ChunkedArray *used = array_new(mem, sizeof(int32_t));
    for (int32_t i = 0; i < 50; i++) array_append(mem, used, &x);
    ASSERT_EQ(array_copy(mem, used, b), used);
    EXPECT_EQ(array_count(used), c.count - c.shifted);
    for (int32_t i = used->first; i <= used->last; i++) ASSERT_EQ(*static_cast<int32_t *>(array_at(used, i)), i);
    array_free(mem, a);
    array_free(mem, b);
    array_free(mem, used);
  }
}

/* An allocator that fails after a given number of blocks. */
int g_budget = 0;
void *limited_alloc(void *, size_t size) { return g_budget-- > 0 ? mem_alloc(nullptr, size) : nullptr; }
void *limited_realloc(void *, void *b, size_t size) {
  return g_budget-- > 0 ? mem_realloc(nullptr, b, size) : nullptr;
}

// An allocation that fails at any step of growing (a segment, the table
// that holds the segments, a bigger table) leaves the array as it was, with
// nothing lost (the leak checker would see a dropped segment), and the
// array grows on once memory is back.
TEST(ChunkedArray, AppendReportsFailedAllocation) {
  MemoryCallbacks limited{nullptr, limited_alloc, mem_free, limited_realloc, nullptr};
  const struct {
    int budget;     /* blocks the allocator gives after the header */
    int32_t count;  /* elements appended before the first failure */
    const char *what;
  } cases[] = {{0, 2, "the first segment"},
               {1, 6, "the second segment"},
               {2, 6, "the table of two segments"},
               {3, 18, "the third segment"},
               {4, 18, "the table grown to four"},
               {5, 34, "the fourth segment"},
               {6, 66, "the fifth segment"},
               {7, 66, "the table grown to eight"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_budget = 1;
    ChunkedArray *a = array_new(&limited, sizeof(int32_t));
    ASSERT_NE(a, nullptr);
    g_budget = c.budget;
    int32_t v = 0;
    for (int32_t i = 0; i < c.count; i++) ASSERT_EQ(array_append(&limited, a, &v), i);
    int32_t capacity = a->capacity;
    EXPECT_EQ(array_append(&limited, a, &v), -1);
    EXPECT_EQ(array_count(a), c.count) << "a failed append leaves the array as it was";
    EXPECT_EQ(a->capacity, capacity);
    g_budget = 100;
    for (int32_t i = c.count; i < 100; i++) ASSERT_EQ(array_append(&limited, a, &i), i);
    for (int32_t i = c.count; i < 100; i++) ASSERT_EQ(*static_cast<int32_t *>(array_at(a, i)), i);
    array_free(&limited, a);
  }
}

/* Counts the blocks handed out. */
int g_allocations = 0;
void *counting_alloc(void *, size_t size) {
  g_allocations++;
  return mem_alloc(nullptr, size);
}

// A long list does not copy its segment table at every segment: the table
// doubles, so a million elements cost their segments, the header and a few
// tables.
TEST(ChunkedArray, LongListsGrowTheTableGeometrically) {
  MemoryCallbacks counting{nullptr, counting_alloc, mem_free, mem_realloc, nullptr};
  g_allocations = 0;
  ChunkedArray *a = array_new(&counting, sizeof(int32_t));
  int32_t *first = nullptr, *third = nullptr;
  for (int32_t i = 0; i < 1000000; i++) {
    ASSERT_EQ(array_append(&counting, a, &i), i);
    if (i == 0) first = static_cast<int32_t *>(array_at(a, 0));
    if (i == 2) third = static_cast<int32_t *>(array_at(a, 2));
  }
  int32_t segments = 6 + (1000000 - 2 - 256 + 127) / 128;
  EXPECT_LT(g_allocations, 1 + segments + 20);
  EXPECT_EQ(array_at(a, 0), first);
  EXPECT_EQ(array_at(a, 2), third);
  EXPECT_EQ(*static_cast<int32_t *>(array_at(a, 999999)), 999999);
  EXPECT_GE(a->capacity, 999999);
  EXPECT_LT(a->capacity, 999999 + 128);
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

// Exact blocks have no spare bytes: a 32-byte list header fills a 32-byte
// class, so a one-element list over a pool costs 32 bytes, and a list's
// first segment of 4 pointers another 32 (with the sanitizer's gap after
// each block in its build); they are
// zero-filled, aligned and reused through their class like the others, and
// lists over a pool keep their elements apart.
TEST(MemoryPool, ExactBlocksFillTheirClass) {
  MemoryPool pool{};
  MemoryCallbacks cb = pool_callbacks(&pool);
  ASSERT_NE(cb.allocate_exact, nullptr);
  for (size_t size : {size_t{1}, size_t{16}, size_t{32}, size_t{1000}, size_t{1024}, size_t{5000}}) {
    auto *p = static_cast<unsigned char *>(pool_alloc_exact(&pool, size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    for (size_t i = 0; i < size; i++) ASSERT_EQ(p[i], 0) << size;
    std::memset(p, 0x5A, size);
    pool_free(&pool, p);
    auto *again = static_cast<unsigned char *>(pool_alloc_exact(&pool, size));
    if (size <= POOL_SMALL_MAX) {
      EXPECT_EQ(again, p) << "its class serves it again";
    }
    for (size_t i = 0; i < size; i++) ASSERT_EQ(again[i], 0) << "cleared again, size " << size;
  }
  std::vector<ChunkedArray *> lists;
  for (int i = 0; i < 2000; i++) {
    ChunkedArray *l = array_new(&cb, sizeof(void *));
    ASSERT_NE(l, nullptr);
    for (int k = 0; k <= i % 40; k++) {
      void *v = &lists + i * 64 + k;
      ASSERT_EQ(array_append(&cb, l, &v), k);
    }
    lists.push_back(l);
  }
  // Each list's blocks are cut from the 32-byte class's slab in turn: the
  // one-element list 0 is its header alone; list 1 holds its second element
  // in a segment of 4 pointers, 32 bytes too, cut right after its header.
  const ptrdiff_t block = 32 + POOL_SMALL_GAP;
  auto apart = [&](int from) {
    return reinterpret_cast<char *>(lists[from + 1]) - reinterpret_cast<char *>(lists[from]);
  };
  EXPECT_EQ(apart(0), block) << "a one-element list costs its header alone";
  EXPECT_EQ(apart(1), 2 * block) << "a two-element list costs its header and one 32-byte segment";
  for (int i = 0; i < 2000; i++)
    for (int k = 0; k <= i % 40; k++)
      ASSERT_EQ(*static_cast<void **>(array_at(lists[i], k)), &lists + i * 64 + k) << i << " " << k;
  for (size_t i = 0; i < lists.size(); i += 2) array_free(&cb, lists[i]);
  for (size_t i = 1; i < lists.size(); i += 2) ASSERT_EQ(array_count(lists[i]), static_cast<int32_t>(i % 40 + 1));
  pool_release_all(&pool);
  EXPECT_EQ(pool.count, 0u);
}

// A list read once as a queue gives its passed segments back a batch at a
// time: steps of how far the reader got and the batch asked for, and how
// many segments the pool has got back after each (pointer-sized elements:
// one in the header, segments of 4, 12, 16, 32, 64 and 128, then 128
// each). The elements not passed keep their values, a copy holds them, and
// freeing the list gives back every block the pool still counts for it.
TEST(ChunkedArray, ReleasePassedGivesBackWholeBatchesOfSegments) {
  MemoryPool pool{};
  MemoryCallbacks cb = pool_callbacks(&pool);
  const int32_t n = 5000;
  const struct Step {
    int32_t first;
    int32_t batch;
    size_t released; /* segments given back so far */
  } steps[] = {
      {0, 1, 0},                    /* nothing passed */
      {100, 5, 0},                  /* 4 segments passed, fewer than the batch */
      {100, 4, 4},                  /* segments 0-3 (elements 1-63) */
      {100, 1, 4},                  /* again: nothing more has been passed */
      {300, 4, 4},                  /* 2 more passed, fewer than the batch */
      {600, 4, 8},                  /* segments 4-7 */
      {1000, 256, 8}, {n, 256, 43}, /* read to the end: every passed one, whatever the batch */
  };
  ChunkedArray *a = array_new(&cb, sizeof(void *));
  ASSERT_NE(a, nullptr);
  for (int32_t i = 0; i < n; i++) {
    void *v = reinterpret_cast<void *>(static_cast<uintptr_t>(i) + 1);
    ASSERT_EQ(array_append_pointer(&cb, a, v), i);
  }
  const size_t held = pool.count;
  for (const Step &st : steps) {
    SCOPED_TRACE(st.first);
    while (a->first < st.first) array_shift(a, nullptr);
    array_release_passed(&cb, a, st.batch);
    EXPECT_EQ(held - pool.count, st.released);
    for (int32_t i = a->first; i <= a->last; i += 37)
      ASSERT_EQ(*static_cast<void **>(array_at(a, i)),
                reinterpret_cast<void *>(static_cast<uintptr_t>(i) + 1))
          << i;
    if (a->first > a->last) continue;
    ChunkedArray *copy = array_copy(&cb, nullptr, a);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->first, a->first);
    for (int32_t i = a->first; i <= a->last; i += 37)
      ASSERT_EQ(*static_cast<void **>(array_at(copy, i)), *static_cast<void **>(array_at(a, i)))
          << i;
    array_free(&cb, copy);
  }
  array_free(&cb, a);
  EXPECT_EQ(pool.count, 0u) << "every block the list held went back once";
  pool_release_all(&pool);
}

// A slab whose blocks are all released leaves its class: a pool that gave
// out three chunks of 1 KiB blocks and got all but a few back serves half as many
// bytes again in 32-byte blocks without mapping a chunk more, cleared, while the
// kept blocks (one in a slab of the middle, the newest ones) keep their
// contents. Released blocks of a slab still in use serve only their class.
TEST(MemoryPool, SlabsLeftByTheirClassServeAnyClass) {
  MemoryPool pool{};
  std::vector<unsigned char *> big;
  for (size_t bytes = 0; bytes < 3u * POOL_CHUNK_BYTES; bytes += 1024) {
    auto *p = static_cast<unsigned char *>(pool_alloc_exact(&pool, 1024));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x11, 1024);
    big.push_back(p);
  }
  const size_t chunks = pool.chunk_count;
  const size_t kept_middle = big.size() / 2;
  for (size_t i = 0; i + 16 < big.size(); i++)
    if (i != kept_middle) {
      pool_free(&pool, big[i]);
      big[i] = nullptr;
    }
  std::vector<unsigned char *> small;
  for (size_t bytes = 0; bytes < 3u * POOL_CHUNK_BYTES / 2; bytes += 32) {
    auto *p = static_cast<unsigned char *>(pool_alloc_exact(&pool, 32));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 32; i++)
      ASSERT_EQ(p[i], 0) << "a slab given to another class comes cleared";
    std::memset(p, 0x22, 32);
    small.push_back(p);
  }
  EXPECT_EQ(pool.chunk_count, chunks) << "the released slabs served the 32-byte blocks";
  for (const unsigned char *p : big)
    if (p) {
      for (int i = 0; i < 1024; i++) ASSERT_EQ(p[i], 0x11) << "a kept 1 KiB block was overwritten";
    }
  for (const unsigned char *p : small)
    for (int i = 0; i < 32; i++) ASSERT_EQ(p[i], 0x22) << "a 32-byte block was overwritten";
  EXPECT_EQ(pool.count, small.size() + 17);
  pool_release_all(&pool);
}

#if defined(__SANITIZE_ADDRESS__)
// Lists over a pool, their elements in the header or in a segment: reading
// an element of a released list is reported.
TEST(MemoryPoolDeathTest, SanitizerSeesListsReleased) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int32_t index : {0, 3, 40}) {
    EXPECT_DEATH(
        {
          MemoryPool pool{};
          MemoryCallbacks cb = pool_callbacks(&pool);
          ChunkedArray *l = array_new(&cb, sizeof(void *));
          for (int32_t i = 0; i <= 40; i++) array_append(&cb, l, &l);
          auto *e = static_cast<void *volatile *>(array_at(l, index));
          array_free(&cb, l);
          std::printf("%p\n", *e);
        },
        "AddressSanitizer")
        << index;
  }
}

// With AddressSanitizer the pool keeps its reports: a write past a block's
// spare bytes (into the next block's header), and a read of a released
// block, are caught though both lie in one chunk of the pool.
TEST(MemoryPoolDeathTest, SanitizerStillSeesOverrunsAndReleasedBlocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // the first byte past a block: after the spare bytes, or right after an exact block
  const struct {
    void *(*take)(MemoryPool *, size_t);
    size_t past;
  } overruns[] = {{pool_alloc, 28}, {pool_alloc_exact, 24}};
  for (const auto &o : overruns) {
    EXPECT_DEATH(
        {
          MemoryPool pool{};
          auto *p = static_cast<volatile char *>(o.take(&pool, 24));
          o.take(&pool, 24);
          p[o.past] = 1;
        },
        "AddressSanitizer")
        << o.past;
  }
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
