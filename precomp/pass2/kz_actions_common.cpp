/*
** Helpers of the main grammar's action routines.
*/
#include "kz_actions_common.h"

void set_from_entry(const Reduction &r, TreeNode *n, MainAttr attr, int rhs) {
  VornEntry *e = r.at(rhs);
  if (!e) return;
  uint8_t type = tree_schema_main.attr_type[attr];
  if (type == TV_NODE) tree_set_node(n, attr, static_cast<TreeNode *>(e->value.ref));
  else if (type == TV_TEXT) tree_set_text(n, attr, static_cast<const char *>(e->value.ref));
  else if (type >= TV_NODE_LIST) tree_set_list(n, attr, static_cast<ChunkedArray *>(e->value.ref));
  else tree_set_number(n, attr, e->value.number);
}

TreeNode *build_node_rule(const Reduction &r, const NodeRule *rules, size_t count, int rule) {
  for (size_t i = 0; i < count; i++) {
    const NodeRule &nr = rules[i];
    if (nr.rule != rule) continue;
    TreeNode *n = r.make(nr.kind);
    for (const auto &a : nr.attrs)
      if (a.attr != MAIN_ATTR_NONE) set_from_entry(r, n, a.attr, a.rhs);
    if (nr.end) r.end(n, nr.end);
    return n;
  }
  return nullptr;
}

bool rule_in(const int16_t *rules, size_t count, int rule) {
  for (size_t i = 0; i < count; i++)
    if (rules[i] == rule) return true;
  return false;
}

bool run_list_rule(const Reduction &r, const ListRules &lists, int rule) {
  if (rule_in(lists.new_of_first, lists.new_count, rule)) {
    r.done(r.new_list(r.node(1)));
  } else if (rule_in(lists.append_second, lists.append2_count, rule) ||
             rule_in(lists.append_third, lists.append3_count, rule)) {
    ChunkedArray *l = r.list(1);
    if (!l) l = r.new_list();
    int element = rule_in(lists.append_second, lists.append2_count, rule) ? 2 : 3;
    list_append(r.ctx, l, r.node(element));
    r.done(l);
  } else if (rule_in(lists.empty, lists.empty_count, rule)) {
    r.done(r.new_list());
  } else {
    return false;
  }
  return true;
}
