/*
** Attributed trees: the preprocessing trees (one per source file) and the main
** tree of pass 2. A node is a header followed by one slot per attribute of its
** kind; a static schema maps (kind, attribute) to the slot. Nodes live in
** arenas, one per tree, and every arena of a run belongs to one TreeHeap that
** is released at the end of the run.
*/
#ifndef KZ_TREE_H
#define KZ_TREE_H

#include <cstdint>
#include <cstdio>

#include "kz_memory.h"

/* Under AddressSanitizer each node is followed by a poisoned gap of
** KZ_NODE_GAP bytes, and the unused room of a block stays poisoned: a write
** past a node's slots is reported as it would be between separately
** allocated nodes. */
#if defined(__SANITIZE_ADDRESS__)
#define KZ_TREE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZ_TREE_ASAN 1
#endif
#endif
#ifdef KZ_TREE_ASAN
#include <sanitizer/asan_interface.h>
enum { KZ_NODE_GAP = 16 };
#else
enum { KZ_NODE_GAP = 0 };
#endif

typedef uint16_t NodeKind;
typedef uint16_t AttributeId;

/* Value types of attributes. A list type holds a ChunkedArray whose element
** type is the list type minus 29. */
enum TreeValueType : uint8_t {
  TV_NODE = 1,      /* TreeNode reference */
  TV_TEXT = 2,      /* NUL-terminated text */
  TV_LONG = 3,      /* signed 32-bit */
  TV_U16 = 4,       /* unsigned 16-bit */
  TV_U8 = 5,        /* 8-bit */
  TV_I32 = 6,       /* signed 32-bit */
  TV_I16 = 7,       /* signed 16-bit */
  TV_INT = 8,       /* signed 32-bit */
  TV_RECORD = 9,    /* record kept outside the tree by its owner */
  TV_NODE_LIST = 30,
  TV_TEXT_LIST = 31,
  TV_LONG_LIST = 32,
  TV_LIST_LAST = 37
};

/* Node kinds and attributes of the main tree. */
enum MainKind : uint16_t {
  MAIN_KIND_NONE = 0,
#define TREE_KIND(name, ...) name,
#define TREE_ATTR(name, type)
#include "kz_tree_main.def"
  MAIN_KIND_END
};
enum MainAttr : uint16_t {
  MAIN_ATTR_NONE = 0,
#define TREE_KIND(name, ...)
#define TREE_ATTR(name, type) name,
#include "kz_tree_main.def"
  MAIN_ATTR_END
};

/* Node kinds and attributes of the preprocessing trees. */
enum PreKind : uint16_t {
  PRE_KIND_NONE = 0,
#define TREE_KIND(name, ...) name,
#define TREE_ATTR(name, type)
#include "kz_tree_pre.def"
  PRE_KIND_END
};
enum PreAttr : uint16_t {
  PRE_ATTR_NONE = 0,
#define TREE_KIND(name, ...)
#define TREE_ATTR(name, type) name,
#include "kz_tree_pre.def"
  PRE_ATTR_END
};

struct TreeNode;
struct ChunkedArray;

/* One attribute slot: pointer-sized, so references never get cut. */
union TreeSlot {
  TreeNode *node;
  const char *text;
  ChunkedArray *list;
  void *record;
  int32_t number;
  uintptr_t raw;
};

/* Node header; the slots follow it (tree_slots). Zero-filled when made. */
struct TreeNode {
  NodeKind kind;
  uint16_t arena;     /* index of the node's arena in its TreeHeap */
  uint32_t line;
  uint32_t column;
  const char *file;   /* source-file name, may be NULL */
};

/* The slots after a node's header, counted from 0 here. */
inline TreeSlot *tree_slots(TreeNode *n) { return reinterpret_cast<TreeSlot *>(n + 1); }
inline const TreeSlot *tree_slots(const TreeNode *n) {
  return reinterpret_cast<const TreeSlot *>(n + 1);
}

/*
** A static schema. Kinds 1..kind_count and attributes 1..attr_count; kind 0 and
** attribute 0 have no name and no attributes. slot_map holds one row of
** attr_count + 1 entries per kind: the 1-based slot of the attribute in a node
** of that kind, 0 where the kind lacks it.
*/
struct TreeSchema {
  const char *name;
  uint16_t kind_count;
  uint16_t attr_count;
  const uint16_t *attr_ids;        /* the attribute lists of all kinds, in kind order */
  const uint16_t *kind_start;      /* per kind, its list's start in attr_ids */
  const uint8_t *kind_attr_count;  /* per kind, number of attributes */
  const uint8_t *slot_map;
  const uint8_t *attr_type;        /* per attribute, TreeValueType */
  const char *const *kind_names;
  const char *const *attr_names;
  uint8_t column_count;            /* most attributes any kind has: 9 main, 4 pre */
};

extern const TreeSchema tree_schema_main;
extern const TreeSchema tree_schema_pre;

/* Slot of attribute a in a node of kind k, 1-based; 0 when k lacks it.
** Inline, like tree_attr: every attribute read and write of every pass
** goes through it. */
inline int schema_slot(const TreeSchema *s, NodeKind k, AttributeId a) {
  if (k > s->kind_count || a > s->attr_count) return 0;
  return s->slot_map[static_cast<size_t>(k) * (s->attr_count + 1u) + a];
}

/*
** One tree: its schema and its root. Nodes are cut one after the other from
** blocks the arena owns (the first small, each next one twice as big up to
** the heap's block size), and go only with the whole arena: one block holds
** many nodes with no per-node bookkeeping, not even a list of them (a node
** knows its arena by the index in its header).
*/
struct NodeBlock;
struct NodeArena {
  const TreeSchema *schema;
  TreeNode *root;
  TreeNode *first;      /* the first node made, NULL before it */
  NodeBlock *blocks;    /* newest first, NULL before the first node */
  char *room;           /* next free byte of the newest block */
  char *room_end;       /* end of the newest block */
  NodeBlock *mark;      /* the block arena_release_before last found its node in */
  const char *mark_from; /* the nodes' room of that block: from here */
  const char *mark_to;   /* up to here */
};

/* All arenas of a run. Entry 0 of the arena list is a NULL placeholder. */
struct TreeHeap {
  int32_t block_size;   /* bytes of the largest node block */
  const MemoryCallbacks *mem;
  ChunkedArray *arenas;  /* of NodeArena pointers */
  NodeBlock *spare;      /* released blocks of block_size bytes, taken before fresh memory */
  int recent_index;      /* the arena arena_new_node made its last node in (0 for none) */
  NodeArena *recent;     /* and that arena, so the next node there needs no lookup */
};

/* Starts the heap: block size POOL_HUGE_FIT, the callbacks, the placeholder arena.
** Returns 0, or -1 when memory is short. */
int tree_heap_init(TreeHeap *heap, const MemoryCallbacks *mem);

/* A new empty arena for schema; returns its index (1 for the first), -1 on failure. */
int arena_create(TreeHeap *heap, const TreeSchema *schema);

/* The arena at index, or NULL for 0 and unknown indexes. */
inline NodeArena *heap_arena(const TreeHeap *heap, int index) {
  if (index <= 0 || !heap->arenas) return nullptr;
  auto *slot = static_cast<NodeArena **>(array_at(heap->arenas, index));
  return slot ? *slot : nullptr;
}

/* Number of real arenas (the placeholder not counted). */
int heap_arena_count(const TreeHeap *heap);

/* arena_new_node's work past finding the arena: also makes the arena the heap's recent one. */
TreeNode *arena_place_node(TreeHeap *heap, NodeArena *arena, NodeKind kind, int index);

/*
** A new zero-filled node of kind in the arena at index. Line, column and
** file are the caller's to set. Returns NULL when the arena or the kind is
** unknown or memory is short. Inline: every node of every tree comes from
** here, and the arena's newest block (cleared when made) has room for most.
*/
inline TreeNode *arena_new_node(TreeHeap *heap, NodeKind kind, int index) {
  NodeArena *arena = index == heap->recent_index ? heap->recent : heap_arena(heap, index);
  if (!arena || kind == 0 || kind > arena->schema->kind_count) return nullptr;
  size_t size = sizeof(TreeNode) + arena->schema->kind_attr_count[kind] * sizeof(TreeSlot);
  if (index == heap->recent_index && size + KZ_NODE_GAP <= static_cast<size_t>(arena->room_end - arena->room)) {
    auto *n = reinterpret_cast<TreeNode *>(arena->room);
    arena->room += size + KZ_NODE_GAP;
#ifdef KZ_TREE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(n, size);
#endif
    n->kind = kind;
    n->arena = static_cast<uint16_t>(index);
    return n;
  }
  return arena_place_node(heap, arena, kind, index);
}

/* Schema of the arena a node belongs to, or NULL. */
const TreeSchema *node_schema(const TreeHeap *heap, const TreeNode *n);

/* Releases the nodes of arena (its blocks), leaving it empty. */
void arena_release_nodes(TreeHeap *heap, NodeArena *arena);

/*
** Releases the nodes of every arena of schema and forgets their roots (the
** arenas stay, empty), and the heap's spare blocks: the preprocessing trees
** once pass 2 has read them, so that what comes after reuses or never
** needs their memory.
*/
void heap_release_trees(TreeHeap *heap, const TreeSchema *schema);

/*
** Releases the blocks of the arena at index that are older than the block
** before the one holding node and newer than the one holding floor: a
** reader that walks a tree in the order its nodes were made, and keeps
** nothing it has passed, calls it with the last node it is done with (the
** block before stays for nodes made just before node's) and the first node
** it read (nodes made before that one, and kept elsewhere, stay). Blocks of
** the heap's block size go to the heap's spares, which the next arena block
** of that size takes, cleared, before fresh memory. Nothing happens for a
** node of no block of the arena. The arena is given by its index or
** itself. Inline up to the test that node lies in
** the block the last call found (most calls), arena_release_older after.
*/
void arena_release_older(TreeHeap *heap, NodeArena *arena, const TreeNode *node, const TreeNode *floor);
inline void arena_release_before(TreeHeap *heap, NodeArena *arena, const TreeNode *node, const TreeNode *floor) {
  if (!arena || !node || !floor) return;
  const char *at = reinterpret_cast<const char *>(node);
  if (at >= arena->mark_from && at < arena->mark_to) return; /* released up to there already */
  arena_release_older(heap, arena, node, floor);
}
inline void arena_release_before(TreeHeap *heap, int index, const TreeNode *node, const TreeNode *floor) {
  arena_release_before(heap, heap_arena(heap, index), node, floor);
}

/*
** A copy of the tree under n in the arena at index: every node reached
** through node attributes and node lists is copied (lists too, into new
** lists); texts, numbers, records and other lists are shared or copied
** as they stand. NULL when memory is short.
*/
TreeNode *tree_copy(TreeHeap *heap, int index, const TreeNode *n);

/* Takes the last arena off the heap and releases its nodes and record. */
void heap_pop_arena(TreeHeap *heap);

/* Releases every arena, last made first, then the arena list. */
void tree_heap_release(TreeHeap *heap);

/*
** Attribute access. The slot of attribute a of node n, or NULL when n is NULL
** or its kind lacks a. The typed getters give 0/NULL for a missing attribute;
** the setters return 0, or -1 when the kind lacks the attribute. Numbers are
** kept as their value type says (16-bit and 8-bit values are cut to size).
*/
inline TreeSlot *tree_attr(const TreeSchema *s, TreeNode *n, AttributeId a) {
  int slot = n ? schema_slot(s, n->kind, a) : 0;
  return slot ? &tree_slots(n)[slot - 1] : nullptr;
}
inline int32_t tree_number(const TreeSchema *s, const TreeNode *n, AttributeId a) {
  TreeSlot *slot = tree_attr(s, const_cast<TreeNode *>(n), a);
  if (!slot) return 0;
  switch (s->attr_type[a]) {
    case TV_U16: return static_cast<uint16_t>(slot->number);
    case TV_U8: return static_cast<uint8_t>(slot->number);
    case TV_I16: return static_cast<int16_t>(slot->number);
    default: return slot->number;
  }
}
inline int tree_set_number(const TreeSchema *s, TreeNode *n, AttributeId a, int32_t v) {
  TreeSlot *slot = tree_attr(s, n, a);
  if (!slot) return -1;
  switch (s->attr_type[a]) {
    case TV_U16: slot->number = static_cast<uint16_t>(v); break;
    case TV_U8: slot->number = static_cast<uint8_t>(v); break;
    case TV_I16: slot->number = static_cast<int16_t>(v); break;
    default: slot->number = v; break;
  }
  return 0;
}

/* The same for the main and the preprocessing schema, whose sizes the kind
** and attribute enumerations give: the slot map's row and bounds are
** constants then. */
inline TreeSlot *tree_attr(TreeNode *n, MainAttr a) {
  if (!n || n->kind >= MAIN_KIND_END || a >= MAIN_ATTR_END) return nullptr;
  int slot = tree_schema_main.slot_map[static_cast<size_t>(n->kind) * MAIN_ATTR_END + a];
  return slot ? &tree_slots(n)[slot - 1] : nullptr;
}
inline TreeSlot *tree_attr(TreeNode *n, PreAttr a) {
  if (!n || n->kind >= PRE_KIND_END || a >= PRE_ATTR_END) return nullptr;
  int slot = tree_schema_pre.slot_map[static_cast<size_t>(n->kind) * PRE_ATTR_END + a];
  return slot ? &tree_slots(n)[slot - 1] : nullptr;
}

/*
** The 1-based slot of attribute a in a node of kind k, 0 when the kind lacks
** it, worked out at compile time from the same lists as the schemas' slot
** maps: a reader that has already tested a node's kind, or a writer that has
** just made the node, reaches the slot at this index without the map
** (tree_kind_slot).
*/
#define KZ_SLOT_OF_KIND(name, ...)                              \
  if (k == name) {                                              \
    const int attrs[] = {0 __VA_OPT__(, ) __VA_ARGS__};         \
    for (size_t i = 1; i < sizeof attrs / sizeof attrs[0]; i++) \
      if (attrs[i] == a) return static_cast<int>(i);            \
    return 0;                                                   \
  }
constexpr int slot_of(PreKind k, PreAttr a) {
#define TREE_KIND KZ_SLOT_OF_KIND
#define TREE_ATTR(name, type)
#include "kz_tree_pre.def"
  return 0;
}
constexpr int slot_of(MainKind k, MainAttr a) {
#define TREE_KIND KZ_SLOT_OF_KIND
#define TREE_ATTR(name, type)
#include "kz_tree_main.def"
  return 0;
}
#undef KZ_SLOT_OF_KIND

/* The slot of attribute A in a node known to be of kind K (which has it). */
template <auto K, auto A>
inline TreeSlot &tree_kind_slot(const TreeNode *n) {
  constexpr int slot = slot_of(K, A);
  static_assert(slot > 0, "the kind has the attribute");
  return const_cast<TreeSlot *>(tree_slots(n))[slot - 1];
}

template <typename Attr>
TreeNode *tree_node(TreeNode *n, Attr a) {
  TreeSlot *s = tree_attr(n, a);
  return s ? s->node : nullptr;
}
template <typename Attr>
const char *tree_text(TreeNode *n, Attr a) {
  TreeSlot *s = tree_attr(n, a);
  return s ? s->text : nullptr;
}
template <typename Attr>
ChunkedArray *tree_list(TreeNode *n, Attr a) {
  TreeSlot *s = tree_attr(n, a);
  return s ? s->list : nullptr;
}
template <typename Attr>
void *tree_record(TreeNode *n, Attr a) {
  TreeSlot *s = tree_attr(n, a);
  return s ? s->record : nullptr;
}
inline int32_t tree_number(const TreeNode *n, MainAttr a) { return tree_number(&tree_schema_main, n, a); }
inline int32_t tree_number(const TreeNode *n, PreAttr a) { return tree_number(&tree_schema_pre, n, a); }
inline int tree_set_number(TreeNode *n, MainAttr a, int32_t v) {
  return tree_set_number(&tree_schema_main, n, a, v);
}
inline int tree_set_number(TreeNode *n, PreAttr a, int32_t v) {
  return tree_set_number(&tree_schema_pre, n, a, v);
}
/* Stores v in attribute a of n; -1 when the kind lacks a. */
template <typename Attr>
int tree_put(TreeNode *n, Attr a, TreeSlot v) {
  TreeSlot *s = tree_attr(n, a);
  if (!s) return -1;
  *s = v;
  return 0;
}
template <typename Attr>
int tree_set_node(TreeNode *n, Attr a, TreeNode *v) {
  TreeSlot s{};
  s.node = v;
  return tree_put(n, a, s);
}
template <typename Attr>
int tree_set_text(TreeNode *n, Attr a, const char *v) {
  TreeSlot s{};
  s.text = v;
  return tree_put(n, a, s);
}
template <typename Attr>
int tree_set_list(TreeNode *n, Attr a, ChunkedArray *v) {
  TreeSlot s{};
  s.list = v;
  return tree_put(n, a, s);
}
template <typename Attr>
int tree_set_record(TreeNode *n, Attr a, void *v) {
  TreeSlot s{};
  s.record = v;
  return tree_put(n, a, s);
}

/*
** A new empty list for an attribute of list type (30 to 37): node and text
** elements are pointer-sized, number elements 32-bit. NULL on failure.
*/
ChunkedArray *tree_list_new(TreeHeap *heap, uint8_t list_type);
/* Appends a node reference to a node list; returns its index or -1. */
inline int32_t tree_list_append_node(TreeHeap *heap, ChunkedArray *list, TreeNode *n) {
  return array_append_pointer(heap->mem, list, n);
}
/* The node at index of a node list, or NULL. */
inline TreeNode *tree_list_node(const ChunkedArray *list, int32_t index) {
  auto *slot = static_cast<TreeNode **>(array_at(list, index));
  return slot ? *slot : nullptr;
}

/* Debug dump of the tree under root, breadth first, to out (TreeDump: stdout). */
void tree_dump_to(FILE *out, const TreeHeap *heap, TreeNode *root);
void TreeDump(const TreeHeap *heap, TreeNode *root);

#endif /* KZ_TREE_H */
