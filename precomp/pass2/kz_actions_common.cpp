/*
** Helpers of the main grammar's action routines.
*/
#include "kz_actions_common.h"

#include <algorithm>
#include <utility>
#include <vector>

void set_from_entry(const Reduction &r, TreeNode *n, MainAttr attr, int rhs) {
  VornEntry *e = r.at(rhs);
  if (!e) return;
  uint8_t type = tree_schema_main.attr_type[attr];
  if (type == TV_NODE) tree_set_node(n, attr, static_cast<TreeNode *>(e->value.ref));
  else if (type == TV_TEXT) tree_set_text(n, attr, static_cast<const char *>(e->value.ref));
  else if (type >= TV_NODE_LIST) tree_set_list(n, attr, static_cast<ChunkedArray *>(e->value.ref));
  else tree_set_number(n, attr, e->value.number);
}

namespace {

/*
** Rule number -> position in a static rule table, made at the first use of
** the table, so a reduction finds its entry without walking the table. The
** tables are few (one per action family) and constant; the precompiler
** runs its parses on one thread.
*/
struct RuleIndex {
  const void *table;
  std::vector<int32_t> at;  /* -1 where the table lacks the rule */
};

template <typename Entry, typename RuleOf>
const std::vector<int32_t> &rule_index(const Entry *table, size_t count, RuleOf rule_of) {
  static std::vector<RuleIndex> indexes;
  for (const RuleIndex &i : indexes)
    if (i.table == table) return i.at;
  int highest = -1;
  for (size_t i = 0; i < count; i++) highest = std::max(highest, static_cast<int>(rule_of(table[i])));
  RuleIndex made{table, std::vector<int32_t>(static_cast<size_t>(highest + 1), -1)};
  for (size_t i = count; i-- > 0;) { /* the first entry of a rule wins */
    int rule = rule_of(table[i]);
    if (rule >= 0) made.at[static_cast<size_t>(rule)] = static_cast<int32_t>(i);
  }
  indexes.push_back(std::move(made));
  return indexes.back().at;
}

/* Position of rule in table, or -1. */
template <typename Entry, typename RuleOf>
int32_t find_rule(const Entry *table, size_t count, int rule, RuleOf rule_of) {
  const std::vector<int32_t> &at = rule_index(table, count, rule_of);
  return rule >= 0 && static_cast<size_t>(rule) < at.size() ? at[static_cast<size_t>(rule)] : -1;
}

}  // namespace

TreeNode *build_node_rule(const Reduction &r, const NodeRule *rules, size_t count, int rule) {
  int32_t i = find_rule(rules, count, rule, [](const NodeRule &nr) { return nr.rule; });
  if (i < 0) return nullptr;
  const NodeRule &nr = rules[i];
  TreeNode *n = r.make(nr.kind);
  for (const auto &a : nr.attrs)
    if (a.attr != MAIN_ATTR_NONE) set_from_entry(r, n, a.attr, a.rhs);
  if (nr.end) r.end(n, nr.end);
  return n;
}

bool run_list_rule(const Reduction &r, const ListRules &lists, int rule) {
  if (!lists.all.has(rule)) return false;
  if (lists.new_of_first.has(rule)) {
    r.done(r.new_list(r.node(1)));
  } else if (lists.append_second.has(rule) || lists.append_third.has(rule)) {
    ChunkedArray *l = r.list(1);
    if (!l) l = r.new_list();
    list_append(r.ctx, l, r.node(lists.append_second.has(rule) ? 2 : 3));
    r.done(l);
  } else {
    r.done(r.new_list());
  }
  return true;
}
