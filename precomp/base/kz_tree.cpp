/*
** Tree heap, arenas, nodes, attribute access and the debug dump.
*/
#include "kz_tree.h"

#include <cinttypes>
#include <cstring>
#include <unordered_set>
#include <vector>

/* The largest node block fills one huge page of a pool exactly: a long
** program's nodes then cost one page fault per 2 MiB. The first block of an
** arena is small: a header read again under its include guard leaves a tree
** of one or two nodes, and a long program has thousands of those. */
enum { HEAP_BLOCK_SIZE = POOL_HUGE_FIT, FIRST_NODE_BLOCK = 128 };

enum { NODE_GAP = KZ_NODE_GAP };
#ifdef KZ_TREE_ASAN
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

/* The header of a node block; the nodes follow it. */
struct alignas(16) NodeBlock {
  NodeBlock *next;
  size_t bytes;  /* the whole block, header included */
};

/* Gives the heap's spare blocks back to its memory. */
static void release_spares(TreeHeap *heap) {
  while (NodeBlock *b = heap->spare) {
    heap->spare = b->next;
    size_t bytes = b->bytes;
    UNPOISON(b, bytes);
    kz_free(heap->mem, b, bytes);
  }
}

int tree_heap_init(TreeHeap *heap, const MemoryCallbacks *mem) {
  std::memset(heap, 0, sizeof *heap);
  heap->block_size = HEAP_BLOCK_SIZE;
  heap->mem = mem;
  heap->arenas = array_new(mem, sizeof(NodeArena *));
  if (!heap->arenas) return -1;
  NodeArena *placeholder = nullptr;
  return array_append(mem, heap->arenas, &placeholder) < 0 ? -1 : 0;
}

int arena_create(TreeHeap *heap, const TreeSchema *schema) {
  auto *arena = static_cast<NodeArena *>(kz_alloc(heap->mem, sizeof(NodeArena)));
  if (!arena) return -1;
  arena->schema = schema;
  arena->root = nullptr;
  arena->first = nullptr;
  int32_t index = array_append(heap->mem, heap->arenas, &arena);
  if (index < 0 || index > UINT16_MAX) {
    if (index > UINT16_MAX) array_pop(heap->arenas, nullptr);
    kz_free(heap->mem, arena, sizeof(NodeArena));
    return -1;
  }
  return index;
}

int heap_arena_count(const TreeHeap *heap) {
  return heap->arenas ? array_count(heap->arenas) - 1 : 0;
}

/* Bytes of a node of kind k under schema s. */
static size_t node_size(const TreeSchema *s, NodeKind k) {
  return sizeof(TreeNode) + s->kind_attr_count[k] * sizeof(TreeSlot);
}

/*
** Room for size bytes in arena: from its newest block, or from a new one
** twice the size of the last (FIRST_NODE_BLOCK at first, the heap's block
** size at most). The room comes cleared. NULL when memory is short.
*/
static void *node_room(TreeHeap *heap, NodeArena *arena, size_t size) {
  size_t need = size + NODE_GAP;
  if (static_cast<size_t>(arena->room_end - arena->room) < need || !arena->room) {
    size_t bytes = arena->blocks ? arena->blocks->bytes * 2 : size_t{FIRST_NODE_BLOCK};
    if (bytes > static_cast<size_t>(heap->block_size)) bytes = static_cast<size_t>(heap->block_size);
    if (bytes < sizeof(NodeBlock) + need) bytes = sizeof(NodeBlock) + need;
    NodeBlock *b = heap->spare;
    if (b && bytes == static_cast<size_t>(heap->block_size)) {
      /* a released block again: cleared like fresh memory */
      heap->spare = b->next;
      UNPOISON(b + 1, bytes - sizeof(NodeBlock));
      std::memset(static_cast<void *>(b + 1), 0, bytes - sizeof(NodeBlock));
    } else {
      b = static_cast<NodeBlock *>(kz_alloc_exact(heap->mem, bytes));
    }
    if (!b) return nullptr;
    b->next = arena->blocks;
    b->bytes = bytes;
    arena->blocks = b;
    arena->room = reinterpret_cast<char *>(b + 1);
    arena->room_end = reinterpret_cast<char *>(b) + bytes;
    POISON(arena->room, arena->room_end - arena->room);
  }
  void *at = arena->room;
  arena->room += need;
  UNPOISON(at, size);
  return at;
}

/*
** The node goes into the arena's room (a new block when it lacks room); the
** first node of an arena is noted as its first. The inline part of
** arena_new_node takes the room itself only while the arena is the recent
** one, whose first node is made.
*/
TreeNode *arena_place_node(TreeHeap *heap, NodeArena *arena, NodeKind kind, int index) {
  heap->recent_index = index;
  heap->recent = arena;
  auto *n = static_cast<TreeNode *>(node_room(heap, arena, node_size(arena->schema, kind)));
  if (!n) return nullptr;
  n->kind = kind;
  n->arena = static_cast<uint16_t>(index);
  if (!arena->first) arena->first = n;
  return n;
}

const TreeSchema *node_schema(const TreeHeap *heap, const TreeNode *n) {
  NodeArena *arena = n ? heap_arena(heap, n->arena) : nullptr;
  return arena ? arena->schema : nullptr;
}

void arena_release_nodes(TreeHeap *heap, NodeArena *arena) {
  for (NodeBlock *b = arena->blocks; b;) {
    NodeBlock *next = b->next;
    size_t bytes = b->bytes;
    UNPOISON(b, bytes);
    kz_free(heap->mem, b, bytes);
    b = next;
  }
  arena->blocks = nullptr;
  arena->mark = nullptr;
  arena->mark_from = arena->mark_to = nullptr;
  arena->room = arena->room_end = nullptr;
  arena->first = nullptr;
}

void heap_release_trees(TreeHeap *heap, const TreeSchema *schema) {
  int count = heap_arena_count(heap);
  for (int i = 1; i <= count; i++) {
    NodeArena *arena = heap_arena(heap, i);
    if (!arena || arena->schema != schema) continue;
    arena_release_nodes(heap, arena);
    arena->root = nullptr;
  }
  release_spares(heap);
}

/* Releases the chain of blocks from b on: full-size ones to the heap's spares. */
static void release_blocks(TreeHeap *heap, NodeBlock *b) {
  while (b) {
    NodeBlock *next = b->next;
    size_t bytes = b->bytes;
    if (bytes == static_cast<size_t>(heap->block_size)) {
      POISON(b + 1, bytes - sizeof(NodeBlock));
      b->next = heap->spare;
      heap->spare = b;
    } else {
      UNPOISON(b, bytes);
      kz_free(heap->mem, b, bytes);
    }
    b = next;
  }
}

/* Whether block b holds node n. */
static bool block_holds(const NodeBlock *b, const TreeNode *n) {
  const char *p = reinterpret_cast<const char *>(n);
  return p >= reinterpret_cast<const char *>(b + 1) && p < reinterpret_cast<const char *>(b) + b->bytes;
}

/* arena_release_before past its quick test: node lies outside the block of the last call. */
void arena_release_older(TreeHeap *heap, NodeArena *arena, const TreeNode *node, const TreeNode *floor) {
  NodeBlock *b = arena->blocks;
  while (b && !block_holds(b, node)) b = b->next;
  if (!b) return;
  arena->mark = b;
  arena->mark_from = reinterpret_cast<const char *>(b + 1);
  arena->mark_to = reinterpret_cast<const char *>(b) + b->bytes;
  NodeBlock *kept = b->next;
  if (block_holds(b, floor) || !kept || block_holds(kept, floor)) return;
  /* the blocks from kept->next up to the floor's go; the floor's and older stay */
  NodeBlock *first = kept->next, *last = nullptr, *o = first;
  for (; o && !block_holds(o, floor); o = o->next) last = o;
  if (!o || !last) return; /* no floor below node: nothing is known to be dead */
  kept->next = o;
  last->next = nullptr;
  release_blocks(heap, first);
}

namespace {

/* Copies the tree under n into arena index (see tree_copy). */
TreeNode *copy_node(TreeHeap *heap, int index, const TreeNode *n) {
  const TreeSchema *s = node_schema(heap, n);
  if (!s) return nullptr;
  TreeNode *c = arena_new_node(heap, n->kind, index);
  if (!c) return nullptr;
  c->line = n->line;
  c->column = n->column;
  c->file = n->file;
  const uint16_t *ids = s->attr_ids + s->kind_start[n->kind];
  for (uint8_t i = 0; i < s->kind_attr_count[n->kind]; i++) {
    const TreeSlot &from = tree_slots(n)[i];
    TreeSlot &to = tree_slots(c)[i];
    uint8_t type = s->attr_type[ids[i]];
    to = from;
    if (type == TV_NODE && from.node) {
      if (!(to.node = copy_node(heap, index, from.node))) return nullptr;
    } else if (type == TV_NODE_LIST && from.list) {
      if (!(to.list = tree_list_new(heap, TV_NODE_LIST))) return nullptr;
      for (int32_t k = from.list->first; k <= from.list->last; k++) {
        TreeNode *e = tree_list_node(from.list, k);
        if (e && !(e = copy_node(heap, index, e))) return nullptr;
        if (tree_list_append_node(heap, to.list, e) < 0) return nullptr;
      }
    } else if (type > TV_NODE_LIST && type <= TV_LIST_LAST && from.list) {
      if (!(to.list = array_copy(heap->mem, nullptr, from.list))) return nullptr;
    }
  }
  return c;
}

}  // namespace

TreeNode *tree_copy(TreeHeap *heap, int index, const TreeNode *n) {
  return n ? copy_node(heap, index, n) : nullptr;
}

void heap_pop_arena(TreeHeap *heap) {
  if (heap_arena_count(heap) <= 0) return;
  NodeArena *arena;
  array_pop(heap->arenas, &arena);
  if (heap->recent == arena) {
    heap->recent_index = 0;
    heap->recent = nullptr;
  }
  arena_release_nodes(heap, arena);
  kz_free(heap->mem, arena, sizeof(NodeArena));
}

void tree_heap_release(TreeHeap *heap) {
  if (!heap->arenas) return;
  while (heap_arena_count(heap) > 0) heap_pop_arena(heap);
  release_spares(heap);
  array_free(heap->mem, heap->arenas);
  heap->arenas = nullptr;
}

ChunkedArray *tree_list_new(TreeHeap *heap, uint8_t list_type) {
  if (list_type < TV_NODE_LIST || list_type > TV_LIST_LAST) return nullptr;
  bool pointers = list_type == TV_NODE_LIST || list_type == TV_TEXT_LIST;
  return array_new(heap->mem, pointers ? sizeof(void *) : sizeof(int32_t));
}


/* ---- debug dump ---- */

namespace {

struct Dump {
  FILE *out;
  const TreeHeap *heap;
  const NodeArena *arena;
  uint16_t arena_index;
  std::unordered_set<const TreeNode *> visited;
  std::vector<TreeNode *> queue;

  /*
  ** Prints a node reference and queues the node unless it was seen. A node
  ** of another arena is reported and counts as the root arena's first node
  ** for what was seen, so it is followed only while that one was not.
  */
  void reference(TreeNode *n) {
    if (!n) {
      std::fputs("<NULL>", out);
      return;
    }
    std::fprintf(out, "%" PRIxPTR "^", reinterpret_cast<uintptr_t>(n));
    const TreeNode *key = n;
    if (n->arena != arena_index) {
      std::fputs("Error: get_offset: nod not found.\n", out);
      key = arena->first;
    }
    if (visited.insert(key).second) queue.push_back(n);
  }

  void scalar(uint8_t type, const TreeSlot &v) {
    switch (type) {
      case TV_NODE: reference(v.node); break;
      case TV_TEXT: std::fputs(v.text ? v.text : "<NULL>", out); break;
      case TV_LONG: std::fprintf(out, "%ld", static_cast<long>(v.number)); break;
      case TV_U16: std::fprintf(out, "%d", static_cast<uint16_t>(v.number)); break;
      case TV_U8: std::fprintf(out, "%d", static_cast<uint8_t>(v.number)); break;
      case TV_I32:
      case TV_INT: std::fprintf(out, "%d", v.number); break;
      case TV_I16: std::fprintf(out, "%d", static_cast<int16_t>(v.number)); break;
      case TV_RECORD: std::fprintf(out, "%" PRIxPTR, v.raw); break;
      default: break;
    }
  }

  void list(uint8_t type, const ChunkedArray *l) {
    std::fputs("{ ", out);
    int32_t count = l ? array_count(l) : 0;
    for (int32_t i = l ? l->first : 0; count > 0 && i <= l->last; i++) {
      void *e = array_at(l, i);
      if (i > l->first) std::fputc(' ', out);
      if (type == TV_NODE_LIST) reference(*static_cast<TreeNode **>(e));
      else if (type == TV_TEXT_LIST) std::fputs(*static_cast<const char **>(e), out);
      else if (type == 32 || type == 35 || type == 37)
        std::fprintf(out, "%ld", static_cast<long>(*static_cast<int32_t *>(e)));
      else if (type == 33 || type == 34 || type == 36)
        std::fprintf(out, "%d", *static_cast<int32_t *>(e));
      else
        std::fputs("aggh", out);
    }
    std::fputs("}", out);
  }

  void node(TreeNode *n) {
    const TreeSchema *s = arena->schema;
    std::fprintf(out, "%08" PRIxPTR ": %s [ ", reinterpret_cast<uintptr_t>(n),
                 n->kind <= s->kind_count && s->kind_names[n->kind] ? s->kind_names[n->kind] : "?");
    std::fprintf(out, "L_SRCPOS : row %d", n->line);
    std::fprintf(out, " col %d", n->column);
    if (n->file) std::fprintf(out, ", name \"%s\" ", n->file);
    std::fputs("\n", out);
    uint8_t count = n->kind <= s->kind_count ? s->kind_attr_count[n->kind] : 0;
    const uint16_t *ids = s->attr_ids + s->kind_start[n->kind];
    for (uint8_t i = 0; i < count; i++) {
      AttributeId a = ids[i];
      if (i > 0) std::fputs("\n", out);
      std::fprintf(out, "  %s : ", s->attr_names[a]);
      const TreeSlot &v = tree_slots(n)[i];
      uint8_t type = s->attr_type[a];
      if (type >= TV_NODE && type <= TV_RECORD && type != 0)
        scalar(type, v);
      else if (type >= TV_NODE_LIST && type <= TV_LIST_LAST)
        list(type, v.list);
      else
        std::fprintf(out, "don't know type for %d", a);
    }
    std::fputs(" ]\n", out);
  }
};

}  // namespace

void tree_dump_to(FILE *out, const TreeHeap *heap, TreeNode *root) {
  if (!root) return;
  const NodeArena *arena = heap_arena(heap, root->arena);
  if (!arena) return;
  Dump d{out, heap, arena, root->arena, {}, {}};
  size_t next = 0;
  for (TreeNode *n = root; n; n = next < d.queue.size() ? d.queue[next++] : nullptr) d.node(n);
}

void TreeDump(const TreeHeap *heap, TreeNode *root) {
  tree_dump_to(stdout, heap, root);
}
