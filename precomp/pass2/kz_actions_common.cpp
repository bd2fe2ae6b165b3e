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

/* How a value goes into its slot: as the attribute's type keeps it. */
enum SlotStore : uint8_t { STORE_REF, STORE_NUMBER, STORE_U16, STORE_U8, STORE_I16 };

/*
** One NodeRule worked out against the schema: the slot (1-based) and the
** way of storing of each attribute the kind has, in table order. An
** attribute the kind lacks is left out, as setting it does nothing.
*/
struct CompiledNodeRule {
  NodeKind kind = 0;  /* 0 where the table lacks the rule */
  uint8_t count = 0;
  int8_t end = 0;
  struct {
    uint8_t slot;
    uint8_t store;
    int8_t rhs;
  } attrs[6] = {};
};

SlotStore store_of(MainAttr attr) {
  switch (tree_schema_main.attr_type[attr]) {
    case TV_NODE:
    case TV_TEXT: return STORE_REF;
    case TV_U16: return STORE_U16;
    case TV_U8: return STORE_U8;
    case TV_I16: return STORE_I16;
    default: return tree_schema_main.attr_type[attr] >= TV_NODE_LIST ? STORE_REF : STORE_NUMBER;
  }
}

/*
** Rule number -> the compiled rule of a static rule table, made at the
** first use of the table, so a reduction finds its entry without walking
** the table and fills the node's slots without looking them up. The
** tables are few (one per action family) and constant; the precompiler
** runs its parses on one thread.
*/
const std::vector<CompiledNodeRule> &compiled_rules(const NodeRule *table, size_t count) {
  static std::vector<std::pair<const NodeRule *, std::vector<CompiledNodeRule>>> made;
  for (const auto &m : made)
    if (m.first == table) return m.second;
  int highest = -1;
  for (size_t i = 0; i < count; i++) highest = std::max(highest, static_cast<int>(table[i].rule));
  std::vector<CompiledNodeRule> rules(static_cast<size_t>(highest + 1));
  for (size_t i = count; i-- > 0;) { /* the first entry of a rule wins */
    const NodeRule &nr = table[i];
    if (nr.rule < 0) continue;
    CompiledNodeRule c;
    c.kind = nr.kind;
    c.end = nr.end;
    for (const auto &a : nr.attrs) {
      int slot = a.attr != MAIN_ATTR_NONE ? schema_slot(&tree_schema_main, nr.kind, a.attr) : 0;
      if (slot == 0) continue;
      c.attrs[c.count++] = {static_cast<uint8_t>(slot), store_of(a.attr), a.rhs};
    }
    rules[static_cast<size_t>(nr.rule)] = c;
  }
  made.emplace_back(table, std::move(rules));
  return made.back().second;
}

}  // namespace

TreeNode *build_node_rule(const Reduction &r, const NodeRule *rules, size_t count, int rule) {
  /* the table used last, found without a search (a compiled table's elements never move) */
  static struct {
    const NodeRule *table = nullptr;
    const CompiledNodeRule *rules = nullptr;
    size_t size = 0;
  } last;
  if (last.table != rules) {
    const std::vector<CompiledNodeRule> &compiled = compiled_rules(rules, count);
    last.table = rules;
    last.rules = compiled.data();
    last.size = compiled.size();
  }
  if (rule < 0 || static_cast<size_t>(rule) >= last.size || last.rules[rule].kind == 0) return nullptr;
  const CompiledNodeRule &nr = last.rules[rule];
  TreeNode *n = r.make(nr.kind);
  TreeSlot *slots = tree_slots(n);
  for (uint8_t i = 0; i < nr.count; i++) {
    const auto &a = nr.attrs[i];
    const VornEntry *e = r.at(a.rhs);
    if (!e) continue;
    TreeSlot &to = slots[a.slot - 1];
    switch (a.store) {
      case STORE_REF: to.raw = reinterpret_cast<uintptr_t>(e->value.ref); break;
      case STORE_NUMBER: to.number = e->value.number; break;
      case STORE_U16: to.number = static_cast<uint16_t>(e->value.number); break;
      case STORE_U8: to.number = static_cast<uint8_t>(e->value.number); break;
      case STORE_I16: to.number = static_cast<int16_t>(e->value.number); break;
      default: break;
    }
  }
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
