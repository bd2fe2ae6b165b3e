/*
** Runtime contexts and threads: CONTEXT ALLOCATE and CONTEXT FREE pass an
** sql_context variable to the run-time library, which makes a context into
** it or frees the one it holds; CONTEXT USE makes a context variable the
** one every later statement (in source order) passes to the library when
** the unit is precompiled with threads=yes; ENABLE THREADS readies the
** library for several threads.
*/
#include "kz_code_texts.h"
#include "kz_codegen_internal.h"

namespace {

/* The statement's sql_context variable, bound in mode 3 as the address of
** the variable (the library writes the new context into it). 391 (S) for
** a variable of another type. */
bool bind_context_variable(CodegenContext *c, TreeNode *stmt) {
  TreeNode *id = tree_node(stmt, A_ID);
  TreeNode *expr = id ? tree_node(id, A_EXPR) : nullptr;
  if (!expr) return false;
  HostType h;
  host_expression_type(c, expr, &h);
  if (h.base == 0) return false;
  if (h.base != T_TY_CTX || h.indirection != 0 || h.dimension != 0) {
    report_node_error(&c->diag, KCS_M_CONTEXT_VARIABLE_MUST_BE_OF_TYPE, "S", expr);
    return false;
  }
  BindDescriptor b;
  b.host = render_c_expression(c, expr);
  b.mode = 3;
  b.type = 110;
  b.length = static_cast<int32_t>(sizeof(void *));
  b.flags = 2;
  b.line = expr->line;
  b.column = expr->column;
  c->binds.push_back(std::move(b));
  return true;
}

}  // namespace

/*
** CONTEXT ALLOCATE (58), CONTEXT FREE (59) and ENABLE THREADS (60): a block
** with an empty text and statement number 0, only SQLERROR applies; inside
** a declare section 393 (F). CONTEXT USE: no block; the rendered variable
** becomes the unit's current context.
*/
int handle_context(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d, std::string *text) {
  text->clear();
  if (stmt->kind == SQ_CXUSE) {
    TreeNode *id = tree_node(stmt, A_ID);
    TreeNode *expr = id ? tree_node(id, A_EXPR) : nullptr;
    if (expr) c->current_context = render_c_expression(c, expr);
    c->context_used = true;
    return 0;
  }
  if (c->declare_depth > 0) {
    report_node_error(&c->diag, KCS_M_CONTEXT_OR_THREAD_STATEMENT_INSIDE_A, "F", stmt);
    return 2;
  }
  switch (stmt->kind) {
    case SQ_CXALC:
    case SQ_CXFRE:
      if (!bind_context_variable(c, stmt)) return 2;
      d->code = stmt->kind == SQ_CXALC ? 58 : 59;
      return 2;
    case SQ_ENBLE: d->code = 60; return 2;
    default: check_or_abort(false, 40810, 0); return -1;
  }
}
