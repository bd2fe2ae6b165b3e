/*
** The inline parts of the pass-2 token supply that the #if evaluation
** shares: the next leaf of the preprocessing trees in its common cases,
** and a token's text written in word moves.
*/
#ifndef KZ_LEAF_READER_H
#define KZ_LEAF_READER_H

#include <cstring>

#include "kz_pass2.h"

/* The kinds interpret_preprocessor_node hands back as they are: the tokens. */
constexpr uint64_t leaf_kind_bit(PreKind k) { return uint64_t{1} << k; }
constexpr uint64_t kLeafKinds =
    leaf_kind_bit(INDEX_LIST) | leaf_kind_bit(P_CONST) | leaf_kind_bit(P_CSTR) | leaf_kind_bit(P_ENDEXC) | leaf_kind_bit(P_EXBEG) |
    leaf_kind_bit(P_EXELSE) | leaf_kind_bit(P_EXEND) | leaf_kind_bit(P_EXENDF) | leaf_kind_bit(P_EXZUL) | leaf_kind_bit(P_EXSQL) |
    leaf_kind_bit(P_EXTYPE) | leaf_kind_bit(P_EXVAR) | leaf_kind_bit(P_HINT) | leaf_kind_bit(P_ID) | leaf_kind_bit(P_IMMED) |
    leaf_kind_bit(P_NEWLIN) | leaf_kind_bit(P_PUNCT) | leaf_kind_bit(P_SSTR) | leaf_kind_bit(P_SYMB);
static_assert(PRE_KIND_END <= 64, "the kinds fit the leaf mask");

inline bool is_leaf_kind(NodeKind kind) { return kind < 64 && (kLeafKinds >> kind & 1) != 0; }

/*
** next_preprocessed_leaf inline for its most common cases: a token on top
** of the stack, and a token as the next item, not the last, of the list
** whose run of items is at hand.
*/
[[gnu::always_inline]] inline TreeNode *next_leaf(MainParseContext *ctx, TokenRecord *eof, const char *input) {
  std::vector<TreeNode *> &stack = ctx->node_stack;
  if (!stack.empty()) {
    TreeNode *top = stack.back();
    if (top && is_leaf_kind(top->kind)) {
      stack.pop_back();
      return top;
    }
    ChunkedArray *list = top && top->kind == P_SOURCE ? tree_kind_slot<P_SOURCE, AS_SOURCE>(top).list : nullptr;
    if (list && list == ctx->items_list && list->first == ctx->items_first && ctx->items_next != ctx->items_end &&
        list->first < list->last) {
      TreeNode *item = *ctx->items_next;
      if (item && is_leaf_kind(item->kind)) {
        ctx->items_next++;
        ctx->items_first = ++list->first;
        input_item_taken(ctx, top, item, stack.size() == 1);
        return item;
      }
    }
  }
  return next_preprocessed_leaf(ctx, eof, input);
}

/*
** Copies n bytes (n below 64) with word moves that stay inside both ranges
** (the last ones overlap the earlier ones): a token's text is a few bytes,
** and a library call for it costs more than the copy.
*/
inline void copy_short(char *to, const char *from, size_t n) {
  auto word = [&](size_t at) { std::memcpy(to + at, from + at, 8); };
  if (n > 32) {
    word(0), word(8), word(16), word(24);
    word(n - 32), word(n - 24), word(n - 16), word(n - 8);
  } else if (n > 16) {
    word(0), word(8), word(n - 16), word(n - 8);
  } else if (n >= 8) {
    word(0), word(n - 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

/* Copies the length characters of text into a token's text, cut to its room and always terminated. */
inline void set_token_text(TokenRecord *t, const char *text, size_t length) {
  static_assert(sizeof t->text == 64, "copy_short copies below 64 bytes");
  size_t n = length < sizeof t->text - 1 ? length : sizeof t->text - 1;
  copy_short(t->text, text, n);
  t->text[n] = '\0';
}

/* Writes the spelling of a token code (as the grammar spells it) into t's text. */
void spell_token_text(TokenRecord *t, int spelling);

#endif /* KZ_LEAF_READER_H */
