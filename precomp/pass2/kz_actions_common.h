/*
** What the main grammar's action routines share: access to the rule's
** right-hand entries, node and list construction, and the table of rules
** that each build one node from their entries.
*/
#ifndef KZ_ACTIONS_COMMON_H
#define KZ_ACTIONS_COMMON_H

#include "kz_pass2.h"

/* One reduction under way: the machine and the pass-2 context. */
struct Reduction {
  ParseMachine *m;
  MainParseContext *ctx;

  VornEntry *at(int n) const { return vorn_rhs(m, n); }
  void *ref(int n) const {
    VornEntry *e = at(n);
    return e ? e->value.ref : nullptr;
  }
  TreeNode *node(int n) const { return static_cast<TreeNode *>(ref(n)); }
  ChunkedArray *list(int n) const { return static_cast<ChunkedArray *>(ref(n)); }
  const char *text(int n) const { return static_cast<const char *>(ref(n)); }
  int32_t number(int n) const {
    VornEntry *e = at(n);
    return e ? e->value.number : 0;
  }
  /* The position of the first right-hand entry (for an empty rule, the top entry's). */
  const VornEntry &first() const {
    const VornEntry *e = at(1);
    return e ? *e : m->stack[m->top];
  }
  /* A new node at the first entry's position, or at entry n's. */
  TreeNode *make(NodeKind kind, int n = 0) const {
    const VornEntry &p = n > 0 && at(n) ? *at(n) : first();
    return new_main_node(ctx, kind, p.line, p.column, p.file);
  }
  /* end = the position of entry n. */
  void end(TreeNode *node, int n) const {
    if (VornEntry *e = at(n)) {
      tree_set_number(node, L_ENDLIN, static_cast<int32_t>(e->line));
      tree_set_number(node, L_ENDCOL, static_cast<int32_t>(e->column));
    }
  }
  ChunkedArray *new_list(TreeNode *first_element = nullptr) const {
    ChunkedArray *l = new_node_list(ctx);
    if (first_element) list_append(ctx, l, first_element);
    return l;
  }
  /* Finishes the reduction with a reference value. */
  void done(const void *v) const {
    VornValue value{};
    value.ref = const_cast<void *>(v);
    vorn_action_finish(m, value);
  }
};

/* One rule that builds one node from its entries: attr = $rhs, end = $end. */
struct NodeRule {
  int16_t rule;
  NodeKind kind;
  struct {
    MainAttr attr;
    int8_t rhs;
  } attrs[6];
  int8_t end;  /* entry whose position is the end, 0 for none */
};

/* Stores entry rhs's value in attr as the attribute's type reads it. */
void set_from_entry(const Reduction &r, TreeNode *n, MainAttr attr, int rhs);

/* Builds the node of a NodeRule; NULL when rule is not in the table. The
** table must be a constant one that lives for the run: it is indexed by rule
** number at its first use. */
TreeNode *build_node_rule(const Reduction &r, const NodeRule *rules, size_t count, int rule);

/* The list families: new list of $n, append $k to $1, empty list; true when rule was one. */
struct ListRules {
  const int16_t *new_of_first;   /* new list holding $1 */
  size_t new_count;
  const int16_t *append_second;  /* $1 with $2 appended */
  size_t append2_count;
  const int16_t *append_third;   /* $1 with $3 appended */
  size_t append3_count;
  const int16_t *empty;          /* an empty list */
  size_t empty_count;
};
bool run_list_rule(const Reduction &r, const ListRules &lists, int rule);

/* Whether rule is among count rules. */
bool rule_in(const int16_t *rules, size_t count, int rule);

#endif /* KZ_ACTIONS_COMMON_H */
