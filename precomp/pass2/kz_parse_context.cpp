/*
** The pass-2 parse context: set-up, the main tree's node constructor, the
** statement text with its position map and bind names, and the small
** services of the host-C actions (struct-tag prefixing, declare-section
** marking, the VARCHAR-structure shape test).
*/
#include <cstdio>
#include <cstring>

#include "kz_lexicon.h"
#include "kz_pass2.h"

int main_parse_context_init(TreeHeap *heap, DriverContext *driver, const MemoryCallbacks *mem,
                            DiagnosticsCollector *diag, int input_arena, PreprocessorContext *pp,
                            MainParseContext *ctx) {
  ctx->heap = heap;
  ctx->driver = driver;
  ctx->mem = mem;
  ctx->diag = diag;
  ctx->pp = pp;
  ctx->input_arena = input_arena;
  ctx->main_arena = arena_create(heap, &tree_schema_main);
  NodeArena *input = heap_arena(heap, input_arena);
  if (ctx->main_arena < 0 || !input || !input->root) return -1;
  ctx->input = input;
  ctx->node_stack.push_back(input->root);
  ctx->input_name = driver->input_name.c_str();
  ctx->included.push_back(IncludedFile{0, ctx->input_name, nullptr});
  kz_facility_open(&ctx->kpe, driver->env, KZ_PRODUCT, "KPE");
  predefine_pass2_names(pp);
  /* the C compiler's names are defined at the first directive carried out:
  ** a run without one starts no compiler */
  ctx->compiler_macros_pending = true;
  return 0;
}

void main_parse_context_free(MainParseContext *ctx) {
  kz_facility_close(&ctx->kpe);
  lxmclose(ctx->if_messages);
  lxmclose(ctx->if_engine_messages);
  ctx->if_messages = ctx->if_engine_messages = nullptr;
  if (ctx->if_machine) kz_free(ctx->mem, ctx->if_machine, 0);
  ctx->if_machine = nullptr;
  while (TokenRecord *t = ctx->spare_tokens) {
    kz_unpoison(t, sizeof *t);
    ctx->spare_tokens = static_cast<TokenRecord *>(t->value.ref);
    kz_free(ctx->mem, t, sizeof *t);
  }
}

char *context_strdup(MainParseContext *ctx, const char *text) {
  char *copy = kz_strdup(ctx->mem, text ? text : "");
  check_or_abort(copy != nullptr, 30100, 2);
  return copy;
}

const char *shared_name(MainParseContext *ctx, const char *text) {
  const char *shared = intern_cstr(&ctx->pp->names, text ? text : "");
  check_or_abort(shared != nullptr, 30100, 2);
  return shared;
}

void *context_alloc(void *c, size_t size) {
  return kz_alloc(static_cast<MainParseContext *>(c)->mem, size);
}

void context_release(void *c, void *block) { kz_free(static_cast<MainParseContext *>(c)->mem, block, 0); }

ChunkedArray *new_node_list(MainParseContext *ctx) {
  ChunkedArray *l = tree_list_new(ctx->heap, TV_NODE_LIST);
  check_or_abort(l != nullptr, 30100, 3);
  return l;
}

void list_append(MainParseContext *ctx, ChunkedArray *list, TreeNode *node) {
  check_or_abort(list && tree_list_append_node(ctx->heap, list, node) >= 0, 30100, 4);
}

namespace {

/*
** A copy of a preprocessing node in the input arena: a node whose
** attributes are texts and numbers only (a name, a token) byte for byte,
** any other through tree_copy. Aborts (30100) when memory is short.
*/
TreeNode *keep_node(MainParseContext *ctx, const TreeNode *n) {
  /* per kind: whether its attributes are texts and numbers only, worked out once */
  static const struct PlainKinds {
    bool plain[PRE_KIND_END] = {};
    PlainKinds() {
      const TreeSchema *s = &tree_schema_pre;
      for (int k = 1; k < PRE_KIND_END; k++) {
        const uint16_t *ids = s->attr_ids + s->kind_start[k];
        plain[k] = true;
        for (uint8_t i = 0; i < s->kind_attr_count[k]; i++)
          plain[k] = plain[k] && s->attr_type[ids[i]] < TV_NODE_LIST && s->attr_type[ids[i]] != TV_NODE;
      }
    }
  } kinds;
  TreeNode *copy = nullptr;
  if (n->kind == 0 || n->kind >= PRE_KIND_END || !kinds.plain[n->kind]) {
    copy = tree_copy(ctx->heap, ctx->input_arena, n);
  } else if ((copy = arena_new_node(ctx->heap, n->kind, ctx->input_arena))) {
    copy->line = n->line;
    copy->column = n->column;
    copy->file = n->file;
    TreeSlot *to = tree_slots(copy);
    const TreeSlot *from = tree_slots(n);
    static_assert(PRE_KIND_END < 64, "preprocessing kinds");
    switch (tree_schema_pre.kind_attr_count[n->kind]) {
      case 4: to[3] = from[3]; [[fallthrough]];
      case 3: to[2] = from[2]; [[fallthrough]];
      case 2: to[1] = from[1]; [[fallthrough]];
      case 1: to[0] = from[0]; [[fallthrough]];
      case 0: break;
      default: std::memcpy(static_cast<void *>(to), from, tree_schema_pre.kind_attr_count[n->kind] * sizeof(TreeSlot));
    }
  }
  check_or_abort(copy != nullptr, 30100, 6);
  return copy;
}

/* Puts a kept copy of each node of list in the node's place. */
void keep_list_nodes(MainParseContext *ctx, ChunkedArray *list) {
  for (int32_t i = list ? list->first : 0; list && i <= list->last; i++) {
    auto *slot = static_cast<TreeNode **>(array_at(list, i));
    if (*slot) *slot = keep_node(ctx, *slot);
  }
}

}  // namespace

/*
** The lists of a node lie outside the arena's blocks and live as long as
** the run: the definition's own lists take the copies of their nodes, and
** the copy of the definition takes those lists (the definition itself is
** read once and never again).
*/
TreeNode *keep_macro_definition(MainParseContext *ctx, TreeNode *define) {
  TreeNode *copy = arena_new_node(ctx->heap, P_DEFINE, ctx->input_arena);
  check_or_abort(copy != nullptr, 30100, 6);
  copy->line = define->line;
  copy->column = define->column;
  copy->file = define->file;
  if (TreeNode *id = tree_node(define, PA_ID)) tree_set_node(copy, PA_ID, keep_node(ctx, id));
  ChunkedArray *args = tree_list(define, PAS_ARGS);
  ChunkedArray *body = tree_list(define, PAS_TOKN);
  keep_list_nodes(ctx, args);
  keep_list_nodes(ctx, body);
  tree_set_list(copy, PAS_ARGS, args);
  tree_set_list(copy, PAS_TOKN, body);
  tree_set_number(copy, S_USED, tree_number(define, S_USED));
  return copy;
}

/*
** Starts the text of a new embedded statement: no text (the previous one
** belongs to the node that took it), no position map until the first token
** with a line (most statements never keep theirs), bind names from b0; with
** semantic checking at its keyword value 12 the flag word's bit 0.
*/
void stmt_text_start(MainParseContext *ctx) {
  ctx->statement_text = nullptr;
  ctx->statement_length = 0;
  ctx->statement_capacity = 0;
  ctx->position_map = nullptr;
  ctx->bind_counter = 0;
  if (option_is(ctx->driver->options, OPT_SQLCHECK, KW_NONE)) ctx->flag_word |= FLAG_CHECK_STATEMENT;
}

/*
** Appends one token's text: a position-map entry (for a token with a line)
** at the offset the token starts at, a blank unless the text is empty or
** ends in ':' or '-', then the text. The block grows by doubling.
*/
void stmt_text_append(MainParseContext *ctx, const char *text, unsigned line, unsigned column) {
  size_t add = std::strlen(text);
  size_t need = ctx->statement_length + add + 2;
  if (!ctx->statement_text || need >= ctx->statement_capacity) {
    size_t cap = ctx->statement_capacity ? ctx->statement_capacity : 64;
    while (need >= cap) cap *= 2;
    auto *grown = static_cast<char *>(ctx->mem->reallocate(ctx->mem->owner, ctx->statement_text, cap));
    check_or_abort(grown != nullptr, 30100, 5);
    if (!ctx->statement_text) grown[0] = '\0';
    ctx->statement_text = grown;
    ctx->statement_capacity = cap;
  }
  if (line != 0) {
    if (!ctx->position_map) ctx->position_map = new_node_list(ctx);
    TreeNode *map = new_main_node(ctx, SQ_MAP, line, column, "n");
    tree_set_number(map, L_BUFCOL, static_cast<int32_t>(ctx->statement_length + 1));
    list_append(ctx, ctx->position_map, map);
  }
  char *t = ctx->statement_text;
  size_t &len = ctx->statement_length;
  if (len > 0 && t[len - 1] != ':' && t[len - 1] != '-') t[len++] = ' ';
  std::memcpy(t + len, text, add + 1);
  len += add;
}

void join_indicator_colon(MainParseContext *ctx) {
  size_t &len = ctx->statement_length;
  if (len < 2) return;
  ctx->statement_text[len - 2] = ':';
  ctx->statement_text[--len] = '\0';
}

const char *stmt_text_take(MainParseContext *ctx) {
  return ctx->statement_text;
}

/* Bind names grow with the counter: no statement runs out of them. */
char *new_bind_name(MainParseContext *ctx) {
  char digits[12];
  size_t n = 0;
  for (uint32_t v = ctx->bind_counter++;; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
    if (v < 10) break;
  }
  auto *name = static_cast<char *>(kz_alloc(ctx->mem, n + 2));
  check_or_abort(name != nullptr, 30100, 2);
  name[0] = 'b';
  for (size_t i = 0; i < n; i++) name[1 + i] = digits[n - 1 - i];
  name[n + 1] = '\0';
  return name;
}

const char *prefix_struct_tag(MainParseContext *ctx, TreeNode *tag) {
  const char *old = tree_text(tag, L_SYMREP);
  std::string text = std::string(token_spelling(SPELL_STRUCT)) + (old ? old : "");
  char *copy = context_strdup(ctx, text.c_str());
  tree_set_text(tag, L_SYMREP, copy);
  return copy;
}

namespace {

void mark_list(MainParseContext *ctx, ChunkedArray *list) {
  int32_t n = list ? array_count(list) : 0;
  for (int32_t i = 0; i < n; i++) {
    TreeNode *e = tree_list_node(list, list->first + i);
    if (!e) continue;
    if (e->kind == T_DECL) {
      ChunkedArray *decls = tree_list(e, AS_LIST);
      int32_t k = decls ? array_count(decls) : 0;
      for (int32_t j = 0; j < k; j++)
        if (TreeNode *d = tree_list_node(decls, decls->first + j)) tree_set_number(d, A_ANSIOK, 1);
    } else if (e->kind == T_P_DECL) {
      tree_set_number(e, A_ANSIOK, 1);
    } else if (e->kind == SQ_Z_PRE) {
      TreeNode *k = tree_node(e, A_KIND);
      if (k && (k->kind == SQ_Z_IFD || k->kind == SQ_Z_IFN)) {
        mark_list(ctx, tree_list(k, AS_LIST));
        if (TreeNode *els = tree_node(k, A_ZRELSE)) mark_list(ctx, tree_list(els, AS_ELSE));
      }
    }
  }
}

}  // namespace

/* Marks the declarations of a declare section as ANSI-typed (option 21 at 0 or 5). */
void mark_declare_section(MainParseContext *ctx, TreeNode *section) {
  OptionSet *o = ctx->driver->options;
  if (!option_is(o, OPT_MODE, KW_ANSI) && !option_is(o, OPT_MODE, KW_ISO)) return;
  ChunkedArray *list = nullptr;
  if (section->kind == T_ZULDCL) list = tree_list(section, AS_DCL);
  else if (section->kind == T_PZULDCL) list = tree_list(tree_node(section, A_PDCL), AS_PDCL);
  else check_or_abort(false, 30100, 0);
  mark_list(ctx, list);
}

/*
** The bound of an untagged two-member structure of a short and a char array
** (a VARCHAR written out), when option 37 is on; NULL otherwise.
*/
TreeNode *varchar_struct_bound(MainParseContext *ctx, TreeNode *tag, ChunkedArray *members) {
  if (option_number(ctx->driver->options, 37) == 0 || tag || !members || array_count(members) != 2) return nullptr;
  TreeNode *first = tree_list_node(members, members->first);
  TreeNode *second = tree_list_node(members, members->first + 1);
  auto only_declarator = [](TreeNode *member) -> TreeNode * {
    ChunkedArray *d = member ? tree_list(member, AS_STDCL) : nullptr;
    if (!d || array_count(d) != 1) return nullptr;
    TreeNode *s = tree_list_node(d, d->first);
    return s ? tree_node(s, A_DECLTR) : nullptr;
  };
  auto type_of = [](TreeNode *member) -> TreeNode * { return tree_node(tree_node(member, A_DECL), A_TYPE); };
  TreeNode *d1 = only_declarator(first);
  TreeNode *t1 = type_of(first);
  if (!d1 || !t1 || t1->kind != T_TY_SSH || tree_node(d1, A_POINT)) return nullptr;
  TreeNode *n1 = tree_node(d1, A_NAME);
  if (!n1 || n1->kind != T_ID) return nullptr;
  TreeNode *d2 = only_declarator(second);
  TreeNode *t2 = type_of(second);
  if (!d2 || !t2 || t2->kind != T_TY_SCH || d2->kind != T_DECLTR || tree_node(d2, A_POINT)) return nullptr;
  TreeNode *arr = tree_node(d2, A_NAME);
  if (!arr || arr->kind != T_ARR_D) return nullptr;
  TreeNode *n2 = tree_node(arr, A_NAME);
  TreeNode *bound = tree_node(arr, A_BOUND);
  if (!n2 || n2->kind != T_ID || !bound) return nullptr;
  return tree_node(bound, A_EXPR);
}
