// Pass 2 in process for the tests: pass 1 over a text (the pass-1 harness),
// then the main grammar over its tree, and the main tree as an outline
// that names kinds, attributes and texts but no addresses.
#ifndef PASS2_HARNESS_H
#define PASS2_HARNESS_H

#include <string>
#include <vector>

#include "kz_pass2.h"
#include "pass1_harness.h"

namespace p2 {

/* The subtree under n in one line: KIND{ATTR=value ...}, lists as [..], texts quoted. */
inline std::string outline(TreeNode *n, int depth = 0) {
  if (!n) return "-";
  if (depth > 60) return "...";
  const TreeSchema &s = tree_schema_main;
  std::string out = s.kind_names[n->kind];
  std::string attrs;
  for (int a = 1; a <= s.attr_count; a++) {
    if (!schema_slot(&s, n->kind, static_cast<AttributeId>(a))) continue;
    TreeSlot *slot = tree_attr(&s, n, static_cast<AttributeId>(a));
    uint8_t type = s.attr_type[a];
    std::string v;
    if (type == TV_NODE) {
      if (slot->node) v = outline(slot->node, depth + 1);
    } else if (type == TV_TEXT) {
      if (slot->text) v = "'" + std::string(slot->text) + "'";
    } else if (type == TV_NODE_LIST) {
      if (slot->list) {
        v = "[";
        for (int32_t i = slot->list->first; i <= slot->list->last; i++)
          v += (i > slot->list->first ? " " : "") + outline(tree_list_node(slot->list, i), depth + 1);
        v += "]";
      }
    } else if (type < TV_NODE_LIST && type != TV_RECORD) {
      int32_t number = tree_number(&s, n, static_cast<AttributeId>(a));
      if (number) v = std::to_string(number);
    }
    if (!v.empty()) attrs += (attrs.empty() ? "" : " ") + std::string(s.attr_names[a]) + "=" + v;
  }
  return attrs.empty() ? out : out + "{" + attrs + "}";
}

class Pass2 : public p1::Pass1 {
 public:
  explicit Pass2(std::vector<std::string> args = {}) : p1::Pass1(std::move(args)) {}
  ~Pass2() { main_parse_context_free(&main); }

  /* Both passes over text; the main tree's root (NULL when pass 2 built none). */
  TreeNode *run(const std::string &text) {
    parse(text);
    driver.input_name = "t.pc";
    if (status != PARSE_CLEAN || ctx.status != 0) return nullptr;
    if (main_parse_context_init(&heap, &driver, &mem.callbacks, &diag, ctx.current_arena, &ctx, &main) != 0)
      return nullptr;
    pass2_status = parse_main(&main);
    return main.root;
  }

  /* The outline of the program's external declarations, one per element. */
  std::vector<std::string> declarations(const std::string &text) {
    std::vector<std::string> out;
    TreeNode *root = run(text);
    ChunkedArray *l = root ? tree_list(root, AS_EXDEC) : nullptr;
    for (int32_t i = l ? l->first : 0; l && i <= l->last; i++) out.push_back(outline(tree_list_node(l, i)));
    return out;
  }

  MainParseContext main;
  int pass2_status = -1;
};

}  // namespace p2

#endif  // PASS2_HARNESS_H
