/*
** What the main grammar's action routines share: access to the rule's
** right-hand entries, node and list construction, and the table of rules
** that each build one node from their entries.
*/
#ifndef KZ_ACTIONS_COMMON_H
#define KZ_ACTIONS_COMMON_H

#include <cstddef>
#include <cstdint>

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

/*
** A set of rule numbers as a bit set, made at compile time from a rule
** table, so that a reduction tests its rule with one index instead of a
** walk through the table. A rule outside 0..RULE_SET_BITS-1 in a table
** stops the compilation; a rule outside it tested is not in the set.
*/
enum { RULE_SET_BITS = 1024 };
struct RuleSet {
  uint64_t words[RULE_SET_BITS / 64] = {};

  constexpr RuleSet() = default;
  template <size_t N>
  constexpr explicit RuleSet(const int16_t (&rules)[N]) {
    for (int16_t rule : rules) add(rule);
  }
  /* The set of the rule field of every entry of a table. */
  template <typename Entry, size_t N>
  static constexpr RuleSet of(const Entry (&table)[N]) {
    RuleSet s;
    for (const Entry &e : table) s.add(e.rule);
    return s;
  }
  constexpr void add(int rule) {
    if (rule < 0 || rule >= RULE_SET_BITS) throw "rule number outside the set";
    words[rule >> 6] |= uint64_t{1} << (rule & 63);
  }
  constexpr bool has(int rule) const {
    return rule >= 0 && rule < RULE_SET_BITS && (words[rule >> 6] >> (rule & 63) & 1) != 0;
  }
};

/*
** Per rule number, the family of its action: the 1-based position of the
** first of a row of rule sets that holds the rule, 0 for none. Made at
** compile time, so a reduction finds its family with one index instead of
** testing the sets one after the other.
*/
template <size_t N>
struct RuleFamilies {
  uint8_t of[RULE_SET_BITS] = {};
  constexpr explicit RuleFamilies(const RuleSet (&sets)[N]) {
    static_assert(N < 256, "a family number fits its byte");
    for (size_t i = N; i-- > 0;)
      for (int rule = 0; rule < RULE_SET_BITS; rule++)
        if (sets[i].has(rule)) of[rule] = static_cast<uint8_t>(i + 1);
  }
  constexpr int family(int rule) const { return rule >= 0 && rule < RULE_SET_BITS ? of[rule] : 0; }
};

/* The list families: new list of $1, append $2 or $3 to $1, empty list. */
struct ListRules {
  RuleSet new_of_first;   /* new list holding $1 */
  RuleSet append_second;  /* $1 with $2 appended */
  RuleSet append_third;   /* $1 with $3 appended */
  RuleSet empty;          /* an empty list */
  RuleSet all;            /* any of the four */
};

/* The families' sets from their rule tables. */
template <size_t A, size_t B, size_t C, size_t D>
constexpr ListRules list_rules(const int16_t (&new_of_first)[A], const int16_t (&append_second)[B],
                               const int16_t (&append_third)[C], const int16_t (&empty)[D]) {
  ListRules l{RuleSet(new_of_first), RuleSet(append_second), RuleSet(append_third), RuleSet(empty), {}};
  for (size_t i = 0; i < RULE_SET_BITS / 64; i++)
    l.all.words[i] = l.new_of_first.words[i] | l.append_second.words[i] | l.append_third.words[i] | l.empty.words[i];
  return l;
}

/* Runs rule when it is one of the list families; true when it was. */
bool run_list_rule(const Reduction &r, const ListRules &lists, int rule);

#endif /* KZ_ACTIONS_COMMON_H */
