/*
** Statements handed to the semantic checker during the walk: the executable
** statements the dispatcher submits, KX/SQL blocks, and the queries and
** tables that DECLARE statements name.
*/
#include <cstring>
#include <unordered_set>

#include "kz_codegen_internal.h"

bool checked_statement_kind(NodeKind k) {
  switch (k) {
    case SQ_DELET: case SQ_INCLQ: case SQ_INCLV: case SQ_INQUE: case SQ_INVAL: case SQ_QCOMM: case SQ_UPDAT:
    case SQ_CORKXS: case SQ_CRKXS:
      return true;
    default:
      return false;
  }
}

/* The record of the statement at node for the checker: its diagnostics and
** one binding per distinct host text, the first of each. */
static CheckStatement statement_record(CodegenContext *c, TreeNode *node) {
  CheckStatement s;
  s.diag = &c->diag;
  s.checking_error = &c->checking_error;
  s.node = node;
  std::unordered_set<std::string> seen;
  for (BindDescriptor &b : c->binds) {
    if (!seen.insert(b.host).second) continue;
    CheckBind cb;
    cb.type = b.type;
    cb.length = b.length;
    cb.dimension = b.dimension;
    cb.precision = b.precision;
    cb.scale = b.scale;
    cb.mode = &b.mode;
    s.binds.push_back(cb);
  }
  return s;
}

CheckResult check_statement_text(CodegenContext *c, TreeNode *node, const std::string &text) {
  CheckStatement s = statement_record(c, node);
  return submit_for_check(c->driver, &s, text.c_str(), true);
}

void check_kxsql_block(CodegenContext *c, TreeNode *block, const std::string &text) {
  if (!c->unit.semantic || !block) return;
  CheckStatement s = statement_record(c, block);
  /* the text is the block's collected text after its first keyword; the
  ** collected text's pieces map the checker's columns back to the source */
  const char *collected = tree_text(block, L_VAL);
  size_t n = collected ? std::strlen(collected) : 0;
  if (n <= text.size()) s.text_offset = static_cast<int32_t>(text.size() - n);
  submit_for_check(c->driver, &s, text.c_str(), true);
}

void check_declared_statement(CodegenContext *c, TreeNode *stmt) {
  if (!c->unit.semantic) return;
  std::string text = regenerate_sql_text(c, stmt) + kz_msg(&c->kcs, KCS_DECL_END);
  TreeNode *body = stmt->kind == SQ_D_CUR ? tree_node(stmt, A_BODY) : nullptr;
  check_statement_text(c, body ? body : stmt, text);
}

void check_fetch_into(CodegenContext *c, TreeNode *stmt, TreeNode *cursor) {
  if (!c->unit.semantic) return;
  const std::string *opened = opened_cursor_text(c, cursor);
  if (!opened) return;
  CheckStatement s;
  s.diag = &c->diag;
  s.checking_error = &c->checking_error;
  s.node = stmt;
  s.fetch_into = static_cast<int32_t>(c->binds.size());
  submit_for_check(c->driver, &s, (*opened + kz_msg(&c->kcs, KCS_DECL_END)).c_str(), true);
}
