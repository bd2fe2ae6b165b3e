/*
** AT clauses: which database a statement runs on. AT name names a database
** declared with DECLARE DATABASE (its number and name go into the cud
** entry); AT :host names it at run time through a character host variable,
** bound last among the statement's binds. A cursor or statement name
** declared with an AT clause keeps it for every statement that names it.
*/
#include "kz_code_texts.h"
#include "kz_codegen_internal.h"

/* Whether a binding is of a character type the run-time library reads as
** a text (a database name, a statement text). */
bool text_binding(const BindDescriptor &b) {
  switch (b.type & 0xff) {
    case 1:
    case 5:
    case 9:
    case 94:
    case 96:
    case 97: return true;
    default: return false;
  }
}

/*
** The AT clause of carrier into d: no clause is database 1 (the default
** one); AT name must be declared (331 (S) otherwise); AT :host types and
** renders the host expression into the unit's AT bind (mode 1, no
** indicator), which must be of a character type (319 (S) otherwise).
*/
bool resolve_at_clause(CodegenContext *c, StatementDescriptor *d, TreeNode *carrier) {
  d->at_number = 1;
  d->at_name.clear();
  c->at_bind = BindDescriptor();
  TreeNode *at = carrier ? tree_node(carrier, A_ATDB) : nullptr;
  if (!at) return true;
  TreeNode *id = tree_node(at, A_ATID);
  check_or_abort(id && (id->kind == SQ_BIND || id->kind == T_ID), 40401, 0);
  if (id->kind == T_ID) {
    const char *name = tree_text(id, L_SYMREP) ? tree_text(id, L_SYMREP) : "";
    auto found = c->database_names.find(name);
    if (found == c->database_names.end()) {
      report_node_error(&c->diag, KCS_M_UNDECLARED_DATABASE_OR_CURSOR_NAME, "S", id);
      return false;
    }
    tree_set_number(at, S_VAL, found->second);
    d->at_number = found->second;
    d->at_name = name;
    return true;
  }
  d->at_number = 0;
  TreeNode *expr = tree_node(id, A_EXPR);
  HostType h;
  host_expression_type(c, expr, &h);
  if (h.base == 0) return false;
  BindDescriptor b;
  if (!new_bind_descriptor(c, render_c_expression(c, expr), nullptr, h, 1, nullptr, id, &b))
    return false;
  if (!text_binding(b)) {
    report_node_error(&c->diag, KCS_M_HOST_VARIABLE_OR_DATATYPE_OF_A, "S", expr);
    return false;
  }
  b.dimension = 0;
  c->at_bind = std::move(b);
  return true;
}

DeclaredAt declared_at_of(CodegenContext *c, const StatementDescriptor *d) {
  DeclaredAt at;
  at.number = d->at_number;
  at.name = d->at_name;
  if (d->at_number < 1) at.bind = c->at_bind;
  return at;
}

void take_declared_at(CodegenContext *c, StatementDescriptor *d, const DeclaredAt &at) {
  if (at.number == 1) return;
  d->at_number = at.number;
  d->at_name = at.name;
  if (at.number < 1) c->at_bind = at.bind;
}

void append_at_bind(CodegenContext *c, StatementDescriptor *d) {
  if (d->at_number >= 1) return;
  c->binds.push_back(c->at_bind);
  d->code |= 0x400;
}
