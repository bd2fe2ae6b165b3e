// Attributed trees: the two schemas, nodes in arenas, attribute access, the
// heap's release order and the debug dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kz_tree.h"

namespace {

const MemoryCallbacks *mem = &kz_default_memory;

std::string dump(TreeHeap *heap, TreeNode *root) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  tree_dump_to(f, heap, root);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

TEST(TreeSchema, CountsAndNamesOfBothSchemas) {
  EXPECT_EQ(tree_schema_main.kind_count, 357);
  EXPECT_EQ(tree_schema_main.attr_count, 168);
  EXPECT_EQ(tree_schema_main.column_count, 9);
  EXPECT_EQ(tree_schema_pre.kind_count, 41);
  EXPECT_EQ(tree_schema_pre.attr_count, 25);
  EXPECT_EQ(tree_schema_pre.column_count, 4);
  EXPECT_STREQ(tree_schema_main.kind_names[SQ_QUERY], "SQ_QUERY");
  EXPECT_STREQ(tree_schema_main.kind_names[TS_PARMS], "TS_PARMS");
  EXPECT_EQ(TS_PARMS, 356);
  EXPECT_EQ(A_ATDBNAM, 1);
  EXPECT_EQ(S_VAL, 168);
  EXPECT_EQ(P_UNDEF, 41);
  EXPECT_EQ(S_USED, 25);
  EXPECT_EQ(tree_schema_main.attr_type[A_HVPTR], TV_RECORD);
  EXPECT_EQ(tree_schema_main.attr_type[AS_CTXT], TV_NODE) << "an AS_ attribute holding one node";
  EXPECT_EQ(tree_schema_main.attr_type[L_ENDLIN], TV_LONG);
  EXPECT_EQ(tree_schema_pre.attr_type[PAS_INDEX], TV_LONG_LIST);
  EXPECT_EQ(tree_schema_pre.attr_type[PL_TYPE], TV_I16);
  EXPECT_EQ(tree_schema_main.kind_names[0], nullptr);
}

TEST(TreeSchema, SlotsFollowEachKindsAttributeOrder) {
  struct Case {
    const TreeSchema *schema;
    NodeKind kind;
    AttributeId attr;
    int slot;
  } cases[] = {
      {&tree_schema_main, SQ_QUERY, A_DISTIN, 1}, {&tree_schema_main, SQ_QUERY, A_HAVING, 9},
      {&tree_schema_main, SQ_QUERY, A_ID, 0},     {&tree_schema_main, A_ATDBNAM, S_VAL, 1},
      {&tree_schema_main, A_ATDBNAM, A_ID, 2},    {&tree_schema_main, T_SQL_ST, L_ENDCOL, 6},
      {&tree_schema_main, SQ_ALL, A_ID, 0},       {&tree_schema_pre, P_DEFINE, S_USED, 4},
      {&tree_schema_pre, P_LINE, PL_LEVEL, 3},    {&tree_schema_pre, P_NEWLIN, PA_ID, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(schema_slot(c.schema, c.kind, c.attr), c.slot)
        << c.schema->kind_names[c.kind] << "." << c.schema->attr_names[c.attr];
  /* every kind's attributes get the slots 1..count, none shared */
  for (const TreeSchema *s : {&tree_schema_main, &tree_schema_pre}) {
    for (NodeKind k = 1; k <= s->kind_count; k++) {
      unsigned seen = 0, count = s->kind_attr_count[k];
      for (AttributeId a = 1; a <= s->attr_count; a++) {
        int slot = schema_slot(s, k, a);
        if (!slot) continue;
        EXPECT_LE(static_cast<unsigned>(slot), count);
        EXPECT_FALSE(seen & (1u << slot)) << s->kind_names[k];
        seen |= 1u << slot;
      }
      EXPECT_EQ(seen, ((1u << count) - 1) << 1) << s->kind_names[k];
    }
  }
}

// The attribute access of each schema's own enumerations finds the slot
// the schema's table gives, for every kind and attribute and one past the
// last of each.
TEST(TreeSchema, TypedAccessFindsTheSchemasSlots) {
  alignas(TreeNode) unsigned char room[sizeof(TreeNode) + 16 * sizeof(TreeSlot)] = {};
  auto *n = reinterpret_cast<TreeNode *>(room);
  for (NodeKind k = 0; k <= MAIN_KIND_END; k++) {
    n->kind = k;
    for (int a = 0; a <= MAIN_ATTR_END; a++)
      ASSERT_EQ(tree_attr(n, static_cast<MainAttr>(a)), tree_attr(&tree_schema_main, n, static_cast<AttributeId>(a)))
          << k << "." << a;
  }
  for (NodeKind k = 0; k <= PRE_KIND_END; k++) {
    n->kind = k;
    for (int a = 0; a <= PRE_ATTR_END; a++)
      ASSERT_EQ(tree_attr(n, static_cast<PreAttr>(a)), tree_attr(&tree_schema_pre, n, static_cast<AttributeId>(a)))
          << k << "." << a;
  }
  EXPECT_EQ(tree_attr(static_cast<TreeNode *>(nullptr), A_ID), nullptr);
}

TEST(TreeHeap, NodesLiveInNumberedArenas) {
  TreeHeap heap;
  ASSERT_EQ(tree_heap_init(&heap, mem), 0);
  EXPECT_EQ(heap.block_size, POOL_HUGE_FIT) << "the largest node block fills one huge page of a pool";
  EXPECT_EQ(heap_arena(&heap, 0), nullptr) << "arena 0 is a placeholder";
  int pre = arena_create(&heap, &tree_schema_pre);
  int main_arena = arena_create(&heap, &tree_schema_main);
  EXPECT_EQ(pre, 1);
  EXPECT_EQ(main_arena, 2);

  TreeNode *q = arena_new_node(&heap, SQ_QUERY, main_arena);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->arena, main_arena);
  for (AttributeId a = 1; a <= tree_schema_main.attr_count; a++)
    if (TreeSlot *slot = tree_attr(&tree_schema_main, q, a)) {
      EXPECT_EQ(slot->raw, 0u);
    }
  TreeNode *all = arena_new_node(&heap, SQ_ALL, main_arena);
  EXPECT_EQ(tree_attr(all, A_ID), nullptr) << "a kind without attributes has no slots";
  EXPECT_EQ(tree_node(all, A_ID), nullptr);
  EXPECT_EQ(tree_set_node(all, A_ID, q), -1);

  EXPECT_EQ(tree_set_node(q, A_WHERE, all), 0);
  EXPECT_EQ(tree_node(q, A_WHERE), all);
  EXPECT_EQ(node_schema(&heap, q), &tree_schema_main);

  /* narrow numbers are cut to their type; pointers keep all their bits */
  TreeNode *line = arena_new_node(&heap, P_LINE, pre);
  tree_set_number(line, PL_NUMRP, 7);  /* a text attribute: stored as is */
  TreeNode *punct = arena_new_node(&heap, P_PUNCT, pre);
  tree_set_number(punct, PL_TYPE, 0x18000);
  EXPECT_EQ(tree_number(punct, PL_TYPE), -32768);
  TreeNode *d = arena_new_node(&heap, P_DEFINE, pre);
  tree_set_number(d, S_USED, 0x1FF);
  EXPECT_EQ(tree_number(d, S_USED), 0xFF);
  int record = 0;
  TreeNode *hv = arena_new_node(&heap, SQ_HVSCOPE, main_arena);
  tree_set_record(hv, A_HVPTR, &record);
  EXPECT_EQ(tree_record(hv, A_HVPTR), &record);

  EXPECT_EQ(arena_new_node(&heap, SQ_ALL, 7), nullptr) << "unknown arena";
  EXPECT_EQ(arena_new_node(&heap, 358, main_arena), nullptr) << "unknown kind";
  tree_heap_release(&heap);
  EXPECT_EQ(heap.arenas, nullptr);
}

/* Records the blocks released, in order, to see where nodes went back. */
std::vector<std::pair<const char *, size_t>> g_released;
void recording_free(void *, void *block, size_t size) {
  g_released.emplace_back(static_cast<const char *>(block), size);
  mem_free(nullptr, block, size);
}

/* Index in g_released of the block that held n, or -1. */
long released_with(const void *n) {
  const char *p = static_cast<const char *>(n);
  for (size_t i = 0; i < g_released.size(); i++)
    if (p >= g_released[i].first && p < g_released[i].first + g_released[i].second) return static_cast<long>(i);
  return -1;
}

// Nodes are cut from blocks their arena owns: the nodes of one arena share
// a block, and releasing the heap gives the blocks back last arena first,
// every node inside a released block. Many nodes outgrow the first block;
// the later blocks are bigger but none passes the heap's block size.
TEST(TreeHeap, ArenasReleaseTheirNodeBlocksLastArenaFirst) {
  MemoryCallbacks recording{nullptr, mem_alloc, recording_free, mem_realloc, nullptr};
  TreeHeap heap;
  tree_heap_init(&heap, &recording);
  int first = arena_create(&heap, &tree_schema_main);
  int second = arena_create(&heap, &tree_schema_main);
  TreeNode *all = arena_new_node(&heap, SQ_ALL, first);
  TreeNode *any = arena_new_node(&heap, SQ_ANY, second);
  TreeNode *asc = arena_new_node(&heap, SQ_ASC, second);
  std::vector<TreeNode *> many;
  for (int i = 0; i < 3000; i++) {
    many.push_back(arena_new_node(&heap, SQ_QUERY, first));
    ASSERT_NE(many.back(), nullptr);
    ASSERT_EQ(many.back()->kind, SQ_QUERY);
    tree_set_node(many.back(), A_WHERE, all);
  }
  for (TreeNode *q : many) ASSERT_EQ(tree_node(q, A_WHERE), all) << "nodes of a block do not overlap";
  g_released.clear();
  tree_heap_release(&heap);
  long a = released_with(all), b = released_with(any), c = released_with(asc);
  ASSERT_GE(a, 0);
  EXPECT_EQ(b, c) << "one block holds the second arena's two nodes";
  EXPECT_LT(b, a) << "the last arena goes first";
  for (TreeNode *q : many) ASSERT_GE(released_with(q), 0);
  for (const auto &r : g_released) EXPECT_LE(r.second, static_cast<size_t>(heap.block_size));
}

// Releasing the trees of one schema gives back every block of its arenas
// (a one-node tree's block is small) and forgets their roots, while the
// arenas of the other schema keep their nodes; the emptied arenas make
// nodes again.
TEST(TreeHeap, ReleasingTheTreesOfASchemaKeepsTheOthers) {
  MemoryCallbacks recording{nullptr, mem_alloc, recording_free, mem_realloc, nullptr};
  TreeHeap heap;
  tree_heap_init(&heap, &recording);
  int pre_a = arena_create(&heap, &tree_schema_pre);
  int main_arena = arena_create(&heap, &tree_schema_main);
  int pre_b = arena_create(&heap, &tree_schema_pre);
  std::vector<TreeNode *> pre_nodes, main_nodes;
  for (int i = 0; i < 2000; i++) pre_nodes.push_back(arena_new_node(&heap, P_ID, pre_a));
  TreeNode *lone = arena_new_node(&heap, P_SOURCE, pre_b);
  pre_nodes.push_back(lone);
  heap_arena(&heap, pre_a)->root = pre_nodes[0];
  heap_arena(&heap, pre_b)->root = lone;
  for (int i = 0; i < 2000; i++) {
    main_nodes.push_back(arena_new_node(&heap, SQ_QUERY, main_arena));
    tree_set_node(main_nodes.back(), A_WHERE, main_nodes[0]);
  }
  heap_arena(&heap, main_arena)->root = main_nodes[0];
  g_released.clear();
  heap_release_trees(&heap, &tree_schema_pre);
  for (TreeNode *n : pre_nodes) ASSERT_GE(released_with(n), 0) << "every preprocessing node went back";
  for (TreeNode *n : main_nodes) ASSERT_LT(released_with(n), 0) << "no main-tree node went back";
  long lone_block = released_with(lone);
  EXPECT_LE(g_released[static_cast<size_t>(lone_block)].second, 128u) << "a one-node tree takes a small block";
  EXPECT_EQ(heap_arena(&heap, pre_a)->root, nullptr);
  EXPECT_EQ(heap_arena(&heap, pre_b)->root, nullptr);
  EXPECT_EQ(heap_arena(&heap, main_arena)->root, main_nodes[0]);
  for (TreeNode *n : main_nodes) ASSERT_EQ(tree_node(n, A_WHERE), main_nodes[0]);
  EXPECT_EQ(heap_arena_count(&heap), 3) << "the arenas stay";
  TreeNode *again = arena_new_node(&heap, P_ID, pre_a);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->kind, P_ID);
  g_released.clear();
  tree_heap_release(&heap);
  EXPECT_GE(released_with(again), 0);
}

/* The block of each node, numbered from 0 in the order they were made:
** nodes of one block follow each other at one stride. */
std::vector<int> block_numbers(const std::vector<TreeNode *> &nodes) {
  std::vector<int> out;
  int block = 0;
  for (size_t i = 0; i < nodes.size(); i++) {
    if (i >= 2) {
      ptrdiff_t stride = reinterpret_cast<char *>(nodes[1]) - reinterpret_cast<char *>(nodes[0]);
      if (reinterpret_cast<char *>(nodes[i]) - reinterpret_cast<char *>(nodes[i - 1]) != stride) block++;
    }
    out.push_back(block);
  }
  return out;
}

// A reader done with the nodes before `node` releases the blocks strictly
// between the floor's block and the block before node's: the floor's
// block and older ones, and the two newest, stay; asked again for a node
// of the same block, nothing more goes.
TEST(TreeHeap, ReleaseBeforeKeepsTheFloorAndTheBlockBeforeTheNode) {
  const struct {
    int floor;  /* index of the floor node */
    int node;   /* index of the node done with */
  } cases[] = {{0, 1}, {0, 60}, {0, 400}, {0, 1999}, {100, 1999}, {1000, 1999}, {1999, 1999}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.floor) + " " + std::to_string(c.node));
    MemoryCallbacks recording{nullptr, mem_alloc, recording_free, mem_realloc, nullptr};
    TreeHeap heap;
    tree_heap_init(&heap, &recording);
    int a = arena_create(&heap, &tree_schema_pre);
    std::vector<TreeNode *> nodes;
    for (int i = 0; i < 2000; i++) nodes.push_back(arena_new_node(&heap, P_ID, a));
    std::vector<int> block = block_numbers(nodes);
    ASSERT_GT(block.back(), 5) << "several blocks";
    g_released.clear();
    arena_release_before(&heap, a, nodes[static_cast<size_t>(c.node)], nodes[static_cast<size_t>(c.floor)]);
    int floor_block = block[static_cast<size_t>(c.floor)], node_block = block[static_cast<size_t>(c.node)];
    for (size_t i = 0; i < nodes.size(); i++) {
      bool dead = block[i] > floor_block && block[i] < node_block - 1;
      ASSERT_EQ(released_with(nodes[i]) >= 0, dead) << "node " << i << " of block " << block[i];
      if (!dead) {
        ASSERT_EQ(nodes[i]->kind, P_ID);
      }
    }
    size_t released = g_released.size();
    arena_release_before(&heap, a, nodes[static_cast<size_t>(c.node)], nodes[static_cast<size_t>(c.floor)]);
    EXPECT_EQ(g_released.size(), released) << "nothing more for the same block";
    TreeNode *more = arena_new_node(&heap, P_ID, a);
    ASSERT_NE(more, nullptr);
    g_released.clear();
    tree_heap_release(&heap);
    for (size_t i = 0; i < nodes.size(); i++)
      if (block[i] <= floor_block || block[i] >= node_block - 1) {
        ASSERT_GE(released_with(nodes[i]), 0) << i;
      }
  }
}

// Released blocks of the heap's block size wait as spares: the next arena
// that needs a block that big takes one, its nodes cleared although the
// released nodes held values, before any fresh memory.
TEST(TreeHeap, ReleasedFullBlocksServeTheNextArenaCleared) {
  g_released.clear();
  MemoryCallbacks recording{nullptr, mem_alloc, recording_free, mem_realloc, nullptr};
  TreeHeap heap;
  tree_heap_init(&heap, &recording);
  heap.block_size = 1024;
  int a = arena_create(&heap, &tree_schema_main);
  std::vector<TreeNode *> old;
  for (int i = 0; i < 400; i++) {
    old.push_back(arena_new_node(&heap, SQ_QUERY, a));
    tree_set_node(old.back(), A_WHERE, old.front());
  }
  arena_release_before(&heap, a, old.back(), old.front());
  ASSERT_NE(heap.spare, nullptr);
  for (const auto &r : g_released) EXPECT_LT(r.second, 1024u) << "full-size blocks are kept, not freed";
  int b = arena_create(&heap, &tree_schema_main);
  std::vector<TreeNode *> fresh;
  for (int i = 0; i < 200; i++) fresh.push_back(arena_new_node(&heap, SQ_QUERY, b));
  size_t reused = 0;
  for (TreeNode *n : fresh) {
    ASSERT_EQ(tree_node(n, A_WHERE), nullptr) << "cleared";
    for (TreeNode *o : old) reused += n == o;
  }
  EXPECT_GT(reused, 0u) << "the new arena's blocks came from the released ones";
  g_released.clear();
  tree_heap_release(&heap);
  for (TreeNode *n : fresh) ASSERT_GE(released_with(n), 0);
}

// Nodes made in turns in two arenas (each turn leaves the other arena's
// block half used) go to their own arena's blocks, cleared, none overlapping
// another; an arena taken off the heap and a new one made at its index get
// no node of the old one's room.
TEST(TreeHeap, NodesMadeInTurnsStayInTheirArenas) {
  g_released.clear();
  MemoryCallbacks recording{nullptr, mem_alloc, recording_free, mem_realloc, nullptr};
  TreeHeap heap;
  tree_heap_init(&heap, &recording);
  int a = arena_create(&heap, &tree_schema_main);
  int b = arena_create(&heap, &tree_schema_pre);
  std::vector<TreeNode *> in_a, in_b;
  for (int i = 0; i < 700; i++) {
    for (int k = 0; k <= i % 3; k++) {
      in_a.push_back(arena_new_node(&heap, SQ_QUERY, a));
      ASSERT_NE(in_a.back(), nullptr);
      ASSERT_EQ(tree_node(in_a.back(), A_WHERE), nullptr) << "cleared";
      tree_set_node(in_a.back(), A_WHERE, in_a.front());
    }
    in_b.push_back(arena_new_node(&heap, P_ID, b));
    ASSERT_NE(in_b.back(), nullptr);
    ASSERT_EQ(tree_text(in_b.back(), PL_SYMRP), nullptr) << "cleared";
    tree_set_text(in_b.back(), PL_SYMRP, "x");
  }
  for (TreeNode *n : in_a) {
    ASSERT_EQ(n->arena, a);
    ASSERT_EQ(n->kind, SQ_QUERY);
    ASSERT_EQ(tree_node(n, A_WHERE), in_a.front()) << "no other node wrote over it";
    ASSERT_EQ(node_schema(&heap, n), &tree_schema_main);
  }
  for (TreeNode *n : in_b) {
    ASSERT_EQ(n->arena, b);
    ASSERT_STREQ(tree_text(n, PL_SYMRP), "x");
  }
  EXPECT_EQ(heap_arena(&heap, a)->first, in_a.front());
  EXPECT_EQ(heap_arena(&heap, b)->first, in_b.front());

  heap_pop_arena(&heap);  /* b, the arena of the latest node */
  int again = arena_create(&heap, &tree_schema_pre);
  ASSERT_EQ(again, b) << "the index is free again";
  TreeNode *fresh = arena_new_node(&heap, P_ID, again);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(heap_arena(&heap, again)->first, fresh) << "the new arena's own first node";
  EXPECT_EQ(tree_text(fresh, PL_SYMRP), nullptr) << "cleared";
  for (TreeNode *n : in_a) ASSERT_NE(n, fresh);
  g_released.clear();
  tree_heap_release(&heap);
  EXPECT_GE(released_with(fresh), 0);
}

// A copy of a tree lies wholly in the target arena: nodes reached through
// node attributes and node lists are copied, lists are new, texts and
// numbers are the same; changing the original leaves the copy alone.
TEST(TreeHeap, CopyOfATreeIsIndependent) {
  TreeHeap heap;
  tree_heap_init(&heap, mem);
  int from = arena_create(&heap, &tree_schema_pre);
  int to = arena_create(&heap, &tree_schema_pre);
  auto leaf = [&](NodeKind kind, const char *text) {
    TreeNode *n = arena_new_node(&heap, kind, from);
    n->line = 7;
    tree_set_text(n, PL_SYMRP, text);
    return n;
  };
  TreeNode *define = arena_new_node(&heap, P_DEFINE, from);
  define->file = "a.h";
  tree_set_node(define, PA_ID, leaf(P_ID, "MAX"));
  ChunkedArray *args = tree_list_new(&heap, TV_NODE_LIST);
  tree_list_append_node(&heap, args, leaf(P_ID, "a"));
  tree_list_append_node(&heap, args, nullptr);
  tree_set_list(define, PAS_ARGS, args);
  TreeNode *concat = arena_new_node(&heap, P_CONCAT, from);
  tree_set_node(concat, PA_LEFT, leaf(P_ID, "x"));
  tree_set_node(concat, PA_RIGHT, leaf(P_CONST, "1"));
  ChunkedArray *body = tree_list_new(&heap, TV_NODE_LIST);
  tree_list_append_node(&heap, body, leaf(P_ID, "a"));
  tree_list_append_node(&heap, body, concat);
  tree_set_list(define, PAS_TOKN, body);
  tree_set_number(define, S_USED, 1);
  TreeNode *copy = tree_copy(&heap, to, define);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(tree_copy(&heap, to, nullptr), nullptr);
  // every node of the copy is new and lies in the target arena
  std::vector<TreeNode *> originals = {define, tree_node(define, PA_ID), concat, tree_node(concat, PA_LEFT),
                                       tree_node(concat, PA_RIGHT), tree_list_node(args, 0), tree_list_node(body, 0)};
  std::vector<TreeNode *> copies = {copy, tree_node(copy, PA_ID)};
  ChunkedArray *cargs = tree_list(copy, PAS_ARGS), *cbody = tree_list(copy, PAS_TOKN);
  ASSERT_NE(cargs, args);
  ASSERT_NE(cbody, body);
  ASSERT_EQ(array_count(cargs), 2);
  EXPECT_EQ(tree_list_node(cargs, 1), nullptr);
  copies.push_back(tree_list_node(cargs, 0));
  TreeNode *cconcat = tree_list_node(cbody, 1);
  copies.insert(copies.end(), {tree_list_node(cbody, 0), cconcat, tree_node(cconcat, PA_LEFT), tree_node(cconcat, PA_RIGHT)});
  for (TreeNode *c : copies) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->arena, to);
    for (TreeNode *o : originals) EXPECT_NE(c, o);
  }
  EXPECT_STREQ(tree_text(tree_node(copy, PA_ID), PL_SYMRP), "MAX");
  EXPECT_EQ(tree_text(tree_node(cconcat, PA_RIGHT), PL_SYMRP), tree_text(tree_node(concat, PA_RIGHT), PL_SYMRP));
  EXPECT_EQ(copy->file, define->file);
  EXPECT_EQ(tree_node(cconcat, PA_LEFT)->line, 7u);
  EXPECT_EQ(tree_number(copy, S_USED), 1);
  tree_node(concat, PA_LEFT)->line = 99;
  tree_set_text(tree_list_node(body, 0), PL_SYMRP, "changed");
  EXPECT_EQ(tree_node(cconcat, PA_LEFT)->line, 7u);
  EXPECT_STREQ(tree_text(tree_list_node(cbody, 0), PL_SYMRP), "a");
  for (ChunkedArray *l : {args, body, cargs, cbody}) array_free(mem, l);
  tree_heap_release(&heap);
}

#if defined(__SANITIZE_ADDRESS__)
// Nodes share blocks, yet a write past a node's last slot is still caught.
TEST(TreeHeapDeathTest, SanitizerSeesAWritePastANode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TreeHeap heap;
        tree_heap_init(&heap, mem);
        int a = arena_create(&heap, &tree_schema_main);
        TreeNode *n = arena_new_node(&heap, SQ_ALL, a);
        arena_new_node(&heap, SQ_ALL, a);
        volatile TreeSlot *past = tree_slots(n);
        past->raw = 1;  // SQ_ALL has no slots
      },
      "AddressSanitizer");
}

// A preprocessing node read after its trees were released is reported,
// its block back in the pool.
TEST(TreeHeapDeathTest, SanitizerSeesAReleasedTreeNode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        MemoryPool pool{};
        MemoryCallbacks cb = pool_callbacks(&pool);
        TreeHeap heap;
        tree_heap_init(&heap, &cb);
        int p = arena_create(&heap, &tree_schema_pre);
        auto *n = static_cast<volatile TreeNode *>(arena_new_node(&heap, P_ID, p));
        heap_release_trees(&heap, &tree_schema_pre);
        std::printf("%d\n", n->kind);
      },
      "AddressSanitizer");
}
#endif

TEST(TreeDump, PrintsEachReachableNodeOnce) {
  TreeHeap heap;
  tree_heap_init(&heap, mem);
  int a = arena_create(&heap, &tree_schema_main);
  TreeNode *root = arena_new_node(&heap, SQ_WHEN, a);
  root->line = 3;
  root->column = 9;
  root->file = "x.pc";
  TreeNode *leaf = arena_new_node(&heap, SQ_WSTOP, a);
  tree_set_node(root, A_W_COND, leaf);
  tree_set_node(root, A_W_ACT, leaf); /* reached twice */
  std::string out = dump(&heap, root);
  EXPECT_NE(out.find(": SQ_WHEN [ L_SRCPOS : row 3 col 9, name \"x.pc\" \n  A_W_COND : "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n  A_W_ACT : "), std::string::npos);
  EXPECT_NE(out.find(": SQ_WSTOP [ L_SRCPOS : row 0 col 0\n ]\n"), std::string::npos) << out;
  size_t first = out.find("SQ_WSTOP");
  EXPECT_EQ(out.find("SQ_WSTOP", first + 1), std::string::npos) << "printed once";

  TreeNode *ids = arena_new_node(&heap, SQ_ORDBY, a);
  tree_set_list(ids, AS_ORDS, tree_list_new(&heap, TV_NODE_LIST));
  out = dump(&heap, ids);
  EXPECT_NE(out.find("AS_ORDS : { }"), std::string::npos) << out;
  tree_list_append_node(&heap, tree_list(ids, AS_ORDS), leaf);
  tree_list_append_node(&heap, tree_list(ids, AS_ORDS), nullptr);
  out = dump(&heap, ids);
  EXPECT_NE(out.find("^ <NULL>}"), std::string::npos) << out;

  int p = arena_create(&heap, &tree_schema_pre);
  TreeNode *idx = arena_new_node(&heap, INDEX_LIST, p);
  ChunkedArray *l = tree_list_new(&heap, TV_LONG_LIST);
  int32_t v = 0;
  array_append(mem, l, &v);
  v = 4;
  array_append(mem, l, &v);
  tree_set_list(idx, PAS_INDEX, l);
  EXPECT_NE(dump(&heap, idx).find("PAS_INDEX : { 0 4}"), std::string::npos) << dump(&heap, idx);
  array_free(mem, l);
  array_free(mem, tree_list(ids, AS_ORDS));
  tree_heap_release(&heap);
}

// A reference into another arena is reported each time it is met; the node
// is printed once.
TEST(TreeDump, ReportsAReferenceIntoAnotherArena) {
  TreeHeap heap;
  tree_heap_init(&heap, mem);
  int a = arena_create(&heap, &tree_schema_main);
  int b = arena_create(&heap, &tree_schema_main);
  TreeNode *root = arena_new_node(&heap, SQ_WHEN, a);
  TreeNode *foreign = arena_new_node(&heap, SQ_WSTOP, b);
  tree_set_node(root, A_W_COND, foreign);
  tree_set_node(root, A_W_ACT, foreign);
  std::string out = dump(&heap, root);
  size_t first = out.find("Error: get_offset: nod not found.\n");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("Error: get_offset: nod not found.\n", first + 1), std::string::npos) << out;
  size_t printed = out.find(": SQ_WSTOP [");
  ASSERT_NE(printed, std::string::npos) << out;
  EXPECT_EQ(out.find(": SQ_WSTOP [", printed + 1), std::string::npos) << out;
  tree_heap_release(&heap);
}

}  // namespace
