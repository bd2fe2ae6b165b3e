// Symbol tables: the hash, insert order, scopes, removal and long names.
#include <gtest/gtest.h>

#include <string>

#include "kz_symtab.h"

namespace {

// Checks a symbol table through its C interface: names go in, are looked up or removed, and the
// value comes back through an out parameter. Each test owns a fresh table through a small RAII
// wrapper, so tests share no state. A null scope means the global level, while an entry returned
// by an insert can serve as the scope for later calls. The last test combines duplicates, removals
// and a scope while a level grows.
struct Table {
  SymbolTable *t;
  explicit Table(uint16_t buckets = 223)
      : t(symtab_create(&kz_default_memory, buckets, lxcsfind("US7ASCII"), nullptr)) {}
  // Runs also when a failed ASSERT returns early from a test, so the table is still destroyed.
  ~Table() { symtab_destroy(t); }
};

TEST(SymbolTable, HashAsDocumented) {
  EXPECT_EQ(symtab_hash("A", 223), 65u);
  EXPECT_EQ(symtab_hash("AB", 223), 214u) << "65 * 16 + 66 = 1106, mod 223";
  /* the four top bits are cleared, so long names keep hashing inside 28 bits */
  std::string long_name(100, 'z');
  EXPECT_LT(symtab_hash(long_name.c_str(), 0xFFFF), 0xFFFFu);
}

TEST(SymbolTable, FirstInsertIsFoundUntilRemoved) {
  Table tb;
  symtab_insert(tb.t, nullptr, "N", 1);
  // A repeated name neither replaces nor updates the first entry; it waits behind it until that
  // one is removed.
  symtab_insert(tb.t, nullptr, "N", 2);
  SymValue v = 0;
  ASSERT_NE(symtab_lookup(tb.t, nullptr, "N", &v), nullptr);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(symtab_remove(tb.t, nullptr, "N", &v), 1);
  EXPECT_EQ(v, 1);
  // v still holds 1 from the removal, so reading 2 shows that the lookup reached the second entry.
  symtab_lookup(tb.t, nullptr, "N", &v);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(symtab_remove(tb.t, nullptr, "N", &v), 1);
  EXPECT_EQ(symtab_lookup(tb.t, nullptr, "N", &v), nullptr);
  EXPECT_EQ(symtab_remove(tb.t, nullptr, "N", &v), 0);
  EXPECT_EQ(symtab_lookup(tb.t, nullptr, "", &v), nullptr) << "removed names never match";
  EXPECT_EQ(symtab_lookup(tb.t, nullptr, "n", &v), nullptr) << "names are case-sensitive";
}

TEST(SymbolTable, ScopesSearchOutwards) {
  Table tb;
  SymEntry *s = symtab_insert(tb.t, nullptr, "f", 0);
  SymEntry *inner = symtab_insert(tb.t, s, "block", 0);
  symtab_insert(tb.t, s, "x", 10);
  // Inserted after the scope's x, so the 10 and 20 below depend on the level searched, not on
  // insert order.
  symtab_insert(tb.t, nullptr, "x", 20);
  symtab_insert(tb.t, nullptr, "g", 30);
  SymValue v = 0;
  symtab_lookup(tb.t, s, "x", &v);
  EXPECT_EQ(v, 10) << "the scope's own level comes first";
  // The block has no x of its own; the search steps out to f's level and stops there, before the
  // global 20.
  symtab_lookup(tb.t, inner, "x", &v);
  EXPECT_EQ(v, 10) << "found from an entry inserted under the scope";
  symtab_lookup(tb.t, nullptr, "x", &v);
  EXPECT_EQ(v, 20);
  EXPECT_EQ(symtab_lookup(tb.t, nullptr, "block", &v), nullptr) << "not seen from the global level";
  symtab_lookup(tb.t, inner, "g", &v);
  EXPECT_EQ(v, 30) << "the global level is searched last";
}

TEST(SymbolTable, NamesOfAnyLengthFit) {
  Table tb(23);
  // With the NUL these need 2048, 2049 and 10001 bytes: exactly one chunk, one byte more, and
  // several times more.
  std::string n2047(2047, 'a'), n2048(2048, 'b'), huge(10000, 'c');
  SymEntry *a = symtab_insert(tb.t, nullptr, n2047.c_str(), 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(tb.t->chunk_used, 2048u) << "2047 characters and the NUL fill one chunk";
  const char *chunk = tb.t->chunk;
  symtab_insert(tb.t, nullptr, "x", 2);
  EXPECT_NE(tb.t->chunk, chunk) << "a full chunk makes the next name start a new one";
  ASSERT_NE(symtab_insert(tb.t, nullptr, n2048.c_str(), 3), nullptr);
  ASSERT_NE(symtab_insert(tb.t, nullptr, huge.c_str(), 4), nullptr);
  SymValue v = 0;
  symtab_lookup(tb.t, nullptr, huge.c_str(), &v);
  EXPECT_EQ(v, 4);
  symtab_lookup(tb.t, nullptr, n2047.c_str(), &v);
  EXPECT_EQ(v, 1) << "earlier names stay intact";
  symtab_lookup(tb.t, nullptr, n2048.c_str(), &v);
  EXPECT_EQ(v, 3);
}

TEST(SymbolTable, PointerValuesKeepAllTheirBits) {
  Table tb;
  int object = 0;
  symtab_insert(tb.t, nullptr, "p", reinterpret_cast<SymValue>(&object));
  SymValue v = 0;
  symtab_lookup(tb.t, nullptr, "p", &v);
  EXPECT_EQ(reinterpret_cast<int *>(v), &object);
}

/*
** Levels grow as entries come: a tiny table takes tens of thousands of names
** (duplicates, removed entries and a scope among them) and still finds each
** one, the earliest insert of a name first, a removed one never.
*/
TEST(SymbolTable, GrowingLevelsKeepEveryNameAndItsOrder) {
  Table tb(3);
  const int n = 40000;
  SymEntry *scope = symtab_insert(tb.t, nullptr, "scope", -1);
  for (int i = 0; i < n; i++) {
    std::string name = "name_" + std::to_string(i);
    ASSERT_NE(symtab_insert(tb.t, nullptr, name.c_str(), i), nullptr);
    // For i = 7 the global level holds 7, then -7; lookups must keep giving 7 until that first
    // entry is removed.
    if (i % 7 == 0) symtab_insert(tb.t, nullptr, name.c_str(), -i);  /* a later duplicate */
    if (i % 5 == 0) symtab_insert(tb.t, scope, name.c_str(), 2 * i); /* the scope's own */
    if (i % 11 == 0) {
      SymValue gone = 0;
      // Nothing by this name exists yet, so removal reports 0; the insert and removal that follow
      // leave a removed entry behind while the level grows.
      ASSERT_EQ(symtab_remove(tb.t, nullptr, ("old_" + name).c_str(), &gone), 0);
      symtab_insert(tb.t, nullptr, ("old_" + name).c_str(), i);
      ASSERT_EQ(symtab_remove(tb.t, nullptr, ("old_" + name).c_str(), &gone), 1);
    }
  }
  EXPECT_GT(tb.t->global.bucket_count, 3u);
  for (int i = 0; i < n; i++) {
    std::string name = "name_" + std::to_string(i);
    SymValue v = 0;
    ASSERT_NE(symtab_lookup(tb.t, nullptr, name.c_str(), &v), nullptr) << name;
    EXPECT_EQ(v, i) << "the first insert of " << name;
    ASSERT_NE(symtab_lookup(tb.t, scope, name.c_str(), &v), nullptr) << name;
    // For i = 10 the scope's own 20 hides the global 10; for i = 7 the scope has no entry and the
    // global 7 is found.
    EXPECT_EQ(v, i % 5 == 0 ? 2 * i : i) << name << " from the scope";
    EXPECT_EQ(symtab_lookup(tb.t, nullptr, ("old_" + name).c_str(), &v), nullptr) << "removed " << name;
    if (i % 7 == 0) {
      // Must come after the scope lookup: for i = 7 that lookup falls back to the global level and
      // would find -7 if the first entry were already gone.
      ASSERT_EQ(symtab_remove(tb.t, nullptr, name.c_str(), &v), 1);
      symtab_lookup(tb.t, nullptr, name.c_str(), &v);
      EXPECT_EQ(v, -i) << "the duplicate of " << name << " after the first is removed";
    }
  }
}

}  // namespace
