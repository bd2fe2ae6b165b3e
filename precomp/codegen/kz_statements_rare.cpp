/*
** The less common executable statements: UPDATE and DELETE WHERE CURRENT
** OF, cursor variables (ALLOCATE, FETCH and CLOSE of an sql_cursor),
** descriptors (DESCRIBE, OPEN, FETCH and EXECUTE with a descriptor), ALIEN
** texts, KX/SQL blocks and the form-tool statements (UXF and TOOLS). Each
** fills the statement descriptor as the common statements do; what the
** run-time library can run of them is its own affair.
*/
#include <string>
#include <unordered_set>

#include "kz_code_texts.h"
#include "kz_codegen_internal.h"
#include "kz_fips.h"

namespace {

enum : int { NF = 1, ERR = 2, WARN = 4 };

/* External type codes of the bindings made here. */
enum : int32_t { kTypeLiteral = 1, kTypeDescriptor = 32, kTypeCursor = 102 };

std::string name_of(TreeNode *id) {
  return id && tree_text(id, L_SYMREP) ? tree_text(id, L_SYMREP) : std::string();
}

/* The regenerated text of node into text (the unit's buffer takes text's). */
void take_text(CodegenContext *c, TreeNode *node, std::string *text) {
  regenerate_sql_text(c, node);
  text->swap(c->sql_text);
}

/* Whether a query's option list holds a FOR UPDATE clause. */
bool query_has_for_update(TreeNode *query) {
  ChunkedArray *opts = query ? tree_list(query, AS_QOPTS) : nullptr;
  for (int32_t i = opts ? opts->first : 0; opts && i <= opts->last; i++)
    if (tree_list_node(opts, i) && tree_list_node(opts, i)->kind == SQ_FORUP) return true;
  return false;
}

/* text as the body of a C string: the emitter writes a literal binding's
** host text between quotes as it stands. */
std::string c_string_body(const std::string &text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '?': out += "\\?"; break; /* never the start of a trigraph */
      default: out += ch; break;
    }
  }
  return out;
}

/* A host variable written as a bare SQ_BIND (no indicator): typed,
** rendered and bound in mode. */
void bind_expression_host(CodegenContext *c, TreeNode *bind, int32_t mode) {
  TreeNode *expr = tree_node(bind, A_EXPR);
  if (!expr) return;
  HostType h;
  host_expression_type(c, expr, &h);
  if (h.base == 0) return;
  BindDescriptor b;
  if (new_bind_descriptor(c, render_c_expression(c, expr), nullptr, h, mode, nullptr, bind, &b))
    c->binds.push_back(std::move(b));
}

}  // namespace

/*
** A literal binding: the text (its length the characters' count) written by
** the block writer as a static character array; mode as given, type 1, no
** indicator.
*/
void bind_literal(CodegenContext *c, const std::string &text, int32_t mode) {
  BindDescriptor b;
  b.host = c_string_body(text);
  b.type = kTypeLiteral;
  b.mode = mode;
  b.length = static_cast<int32_t>(text.size());
  b.flags = 1;
  c->binds.push_back(std::move(b));
}

/* A descriptor binding: the descriptor's pointer variable, type 32, no
** indicator, passed as the address it holds. */
void bind_descriptor(CodegenContext *c, TreeNode *id, int32_t mode) {
  BindDescriptor b;
  b.host = name_of(id);
  b.type = kTypeDescriptor;
  b.mode = mode;
  b.flags = 4;
  b.line = id ? id->line : 0;
  b.column = id ? id->column : 0;
  c->binds.push_back(std::move(b));
}

/*
** A cursor variable (the SQ_BIND under a statement's A_ID): it must type
** as sql_cursor; bound in mode 3 without indicator, type 102, length 4.
** Returns false after 387 (S) at the expression.
*/
bool bind_cursor_variable(CodegenContext *c, TreeNode *bind) {
  TreeNode *expr = bind ? tree_node(bind, A_EXPR) : nullptr;
  if (!expr) return false;
  HostType h;
  host_expression_type(c, expr, &h);
  if (h.base == 0) return false;
  if (h.base != T_TY_CUR || h.dimension != 0 || h.indirection > 1) {
    report_node_error(&c->diag, KCS_M_CURSOR_VARIABLE_MUST_BE_OF_TYPE, "S", expr);
    return false;
  }
  BindDescriptor b;
  b.host = render_c_expression(c, expr);
  b.type = kTypeCursor;
  b.mode = 3;
  b.length = 4;
  b.flags = h.indirection <= 0 ? 2 : 4;
  b.line = expr->line;
  b.column = expr->column;
  c->binds.push_back(std::move(b));
  return true;
}

/* ALLOCATE :cv: code 56, no text, statement number 0. */
int handle_allocate(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d) {
  if (!bind_cursor_variable(c, tree_node(stmt, A_ID))) return ERR;
  d->code = 56;
  d->number = 0;
  return WARN | ERR;
}

/* FETCH :cv INTO ... (13, or 14 with a descriptor) and CLOSE :cv (15); the
** statement number is 0: the variable carries its cursor. */
int handle_cursor_variable(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d) {
  if (!bind_cursor_variable(c, tree_node(stmt, A_ID))) return ERR;
  d->number = 0;
  if (stmt->kind == SQ_CLOSE) {
    d->code = 15;
    return WARN | ERR;
  }
  if (stmt->kind != SQ_FETCH) return -1;
  TreeNode *into = tree_node(stmt, A_F_IN);
  if (into && into->kind == SQ_EXDSC) {
    d->code = 14;
    bind_descriptor(c, tree_node(into, A_ID), 2);
  } else {
    d->code = 13;
    bind_host_list(c, into ? tree_list(into, AS_INTO) : nullptr, 2, true);
  }
  return NF | WARN | ERR;
}

/*
** UPDATE and DELETE WHERE CURRENT OF (46 and 47): the text ends with the
** row-identity condition the run-time library fills from the cursor's last
** row; the iteration count carries the cursor's number. A cursor over a
** query without FOR UPDATE gets it (342 (W) unless the mode is ANSI or ISO).
*/
int handle_current_of(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d,
                      std::string *text) {
  d->number = c->statement_counter++;
  d->code = stmt->kind == SQ_UPDWC ? 46 : 47;
  TreeNode *wcoc = tree_node(stmt, A_WCOC);
  auto it = c->cursor_table.find(name_of(wcoc));
  if (it == c->cursor_table.end()) {
    report_node_error(&c->diag, KCS_M_UNDECLARED_DATABASE_OR_CURSOR_NAME, "S", wcoc ? wcoc : stmt);
    return ERR;
  }
  TreeNode *cursor = it->second;
  if (cursor->kind != SQ_D_CUR) {
    report_node_error(&c->diag, KCS_M_UNDECLARED_CURSOR, "S", wcoc);
    return ERR;
  }
  TreeNode *body = tree_node(cursor, A_BODY);
  if (body && body->kind == T_ID) {
    if (!c->statement_table.count(name_of(body))) {
      report_node_error(&c->diag, KCS_M_CURSOR_IS_NOT_DECLARED_FOR_A, "S", wcoc);
      return ERR;
    }
  } else if (!body ||
             (body->kind != SQ_QCOMM && body->kind != SQ_QUERY && body->kind != SQ_QEXPR)) {
    report_node_error(&c->diag, KCS_M_CURSOR_IS_NOT_DECLARED_FOR_A, "S", wcoc);
    return ERR;
  } else if (tree_number(cursor, S_FORUP) == 0) {
    if (!option_is(c->options, 21, KW_ANSI) && !option_is(c->options, 21, KW_ISO))
      report_node_error(&c->diag, KCS_M_CURSOR_OF_WHERE_CURRENT_OF_WAS, "W", wcoc);
    tree_set_number(cursor, S_FORUP, 1);
    /* a cursor opened before this statement has its text already */
    if (std::string *opened = opened_cursor_text(c, cursor))
      *opened += code_text(c, KCS_T_FOR_UPDATE);
  }
  take_text(c, stmt, text);
  d->iteration_count = tree_number(cursor, S_CNUM) & 0xffff;
  d->iteration_text.clear();
  return NF | WARN | ERR;
}

/* The text kept for cursor at its first OPEN; null when it has not been
** opened. A name has one declaration (a second is refused), so the node
** stands for the name. */
std::string *opened_cursor_text(CodegenContext *c, const TreeNode *cursor) {
  auto it = c->cursor_opened.find(cursor);
  return it == c->cursor_opened.end() ? nullptr : &c->cursor_list[it->second].second;
}

/* The tail an opened cursor's text needs: FOR UPDATE when a WHERE CURRENT
** OF asked for it and the query does not say so itself. */
std::string cursor_text_tail(CodegenContext *c, TreeNode *cursor) {
  TreeNode *body = tree_node(cursor, A_BODY);
  if (tree_number(cursor, S_FORUP) && !query_has_for_update(body))
    return std::string(code_text(c, KCS_T_FOR_UPDATE));
  return std::string();
}

/* DESCRIBE [BIND VARIABLES | SELECT LIST] FOR s INTO d: 19 or 20 with the
** descriptor bound for output; the statement's number. */
int handle_describe(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d, int32_t number) {
  TreeNode *what = tree_node(stmt, A_WHAT);
  d->code = what && what->kind == SQ_DSCBV ? 19 : 20;
  d->number = number;
  bind_descriptor(c, tree_node(stmt, A_INTO), 2);
  return WARN | ERR;
}

/* ALIEN: the foreign text as written, its host variables bound in mode 3. */
int handle_alien(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d, std::string *text) {
  d->number = c->statement_counter++;
  d->code = 1;
  c->sql_text.clear();
  bind_host_list(c, tree_list(stmt, AS_VARS), 3, false);
  *text = tree_text(stmt, L_VAL) ? tree_text(stmt, L_VAL) : "";
  return WARN | ERR;
}

/*
** A KX/SQL block (code 6): every host name bound once, in the order of
** first use, in mode 3; the text the block's regenerated text. Refused with
** 345 (S) unless the check level is SEMANTICS or FULL; there, unless it has
** an AT clause, its statements are checked against the database (which
** may set the bindings' modes by how the block uses them).
*/
int handle_kxsql_block(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d,
                       std::string *text) {
  d->number = c->statement_counter++;
  d->code = 6;
  TreeNode *block = tree_node(stmt, A_BLOCK);
  ChunkedArray *vars = block ? tree_list(block, AS_VARS) : nullptr;
  /* each host name once, in the order of its first use */
  std::unordered_set<std::string> seen;
  c->sql_text.clear();
  c->statement_code = 6;
  for (int32_t i = vars ? vars->first : 0; vars && i <= vars->last; i++) {
    TreeNode *h = tree_list_node(vars, i);
    TreeNode *b = h ? tree_node(h, A_HOST) : nullptr;
    TreeNode *e = b ? tree_node(b, A_EXPR) : nullptr;
    if (!e || !seen.insert(render_c_expression(c, e)).second) continue;
    bind_host_reference(c, h, 3);
  }
  take_text(c, block, text);
  c->statement_code = 0;
  if (!c->unit.semantic) {
    report_node_error(&c->diag, KCS_M_EMBEDDED_KX_SQL_BLOCKS_NEED_SQLCHECK, "S", stmt);
    return ERR;
  }
  /* a block for a named database is not checked against the checker's */
  if (!c->error_number && d->at_number == 1) check_kxsql_block(c, block, *text);
  return WARN | ERR;
}

/* The field names of a UXF or TOOLS statement: host references in mode 1,
** names as literals. */
void bind_field_names(CodegenContext *c, ChunkedArray *fields, bool uxf) {
  for (int32_t i = fields ? fields->first : 0; fields && i <= fields->last; i++) {
    TreeNode *f = tree_list_node(fields, i);
    if (!f) continue;
    if (f->kind == SQ_HOST) {
      if (uxf && tree_node(f, A_INDIC))
        report_node_error(&c->diag, KCS_M_INDICATOR_VARIABLE_IGNORED_IN_A_FORM, "W", f);
      bind_host_reference(c, f, 1);
    } else {
      bind_literal(c, regenerate_sql_text(c, f), 1);
    }
  }
}

/* A value written as a literal loses one pair of enclosing quotes. */
std::string without_quotes(const std::string &v) {
  if (v.size() >= 2 && v.front() == '\'') return v.substr(1, v.size() - 2);
  return v;
}

/* UXF GET 41, UXF PUT 42, TOOLS GET 51, TOOLS SET 52. */
int handle_form_tool(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d) {
  d->number = c->statement_counter++;
  bool uxf = stmt->kind == SQ_UXFGT || stmt->kind == SQ_UXFPT;
  fips_note(c->driver, 722, d->line);
  c->sql_text.clear();
  bind_field_names(c, tree_list(stmt, AS_FIELD), uxf);
  switch (stmt->kind) {
    case SQ_UXFGT:
    case SQ_TLSG:
      d->code = stmt->kind == SQ_UXFGT ? 41 : 51;
      bind_host_list(c, tree_list(stmt, AS_INTO), 2, false);
      break;
    case SQ_UXFPT:
    case SQ_TLSS: {
      d->code = stmt->kind == SQ_UXFPT ? 42 : 52;
      ChunkedArray *values = tree_list(stmt, AS_EXPR1);
      for (int32_t i = values ? values->first : 0; values && i <= values->last; i++) {
        TreeNode *v = tree_list_node(values, i);
        if (!v) continue;
        if (v->kind == SQ_HOST) {
          if (uxf && tree_node(v, A_INDIC))
            report_node_error(&c->diag, KCS_M_INDICATOR_VARIABLE_IGNORED_IN_A_FORM, "W", v);
          bind_host_reference(c, v, 2);
        } else {
          bind_literal(c, without_quotes(regenerate_sql_text(c, v)), 2);
        }
      }
      break;
    }
    default: check_or_abort(false, 40809, 0);
  }
  c->sql_text.clear();
  return WARN | ERR;
}

/* TOOLS GET CONTEXT 54 and SET CONTEXT 55: the context's name and the
** pointer variable that holds (or takes) it. */
int handle_tools_context(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d) {
  d->number = c->statement_counter++;
  d->code = stmt->kind == SQ_TLS_SCONT ? 55 : 54;
  TreeNode *name = tree_node(stmt, AS_CTXT);
  c->sql_text.clear();
  if (name && (name->kind == SQ_HOST || name->kind == SQ_BIND)) {
    if (name->kind == SQ_BIND) bind_expression_host(c, name, 1);
    else bind_host_reference(c, name, 1);
    if (c->error_number) return ERR;
    int32_t t = c->binds.empty() ? 0 : c->binds[0].type & ~0x400;
    if (t != 1 && t != 5 && t != 96 && t != 97 && t != 9) {
      report_node_error(&c->diag, KCS_M_CONTEXT_NAME_MUST_BE_A_CHARACTER, "S", name);
      return ERR;
    }
  } else if (name && name->kind == T_ID) {
    bind_literal(c, regenerate_sql_text(c, name), 1);
  } else {
    check_or_abort(false, 40816, 0);
  }
  TreeNode *target = tree_node(stmt, AS_HOST);
  if (target) bind_host_reference(c, target, 2);
  if (c->error_number) return ERR;
  if (c->binds.size() < 2 || c->binds[1].flags != 4) {
    report_node_error(&c->diag, KCS_M_A_POINTER_HOST_VARIABLE_IS_NEEDED, "S",
                      target ? target : stmt);
    return ERR;
  }
  if (stmt->kind == SQ_TLS_GCONT) c->binds[1].flags = 2;
  c->sql_text.clear();
  return WARN | ERR;
}

/* A message text written as a literal: enclosing quotes gone, a doubled
** quote one. */
std::string unquote_literal(const std::string &v) {
  std::string out;
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] == '\'') {
      if (i + 1 < v.size() && v[i + 1] == '\'') out += v[++i];
      continue;
    }
    out += v[i];
  }
  return out;
}

/* TOOLS MESSAGE text [severity]: 53. */
int handle_tools_message(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d) {
  d->number = c->statement_counter++;
  d->code = 53;
  c->sql_text.clear();
  TreeNode *msg = tree_node(stmt, AS_MSG);
  if (msg && (msg->kind == SQ_HOST || msg->kind == SQ_BIND)) {
    if (msg->kind == SQ_BIND) bind_expression_host(c, msg, 2);
    else bind_host_reference(c, msg, 2);
    if (c->error_number) return ERR;
    int32_t t = c->binds.empty() ? 0 : c->binds[0].type & ~0x400;
    if (t != 1 && t != 5 && t != 96 && t != 97) {
      report_node_error(&c->diag, KCS_M_MESSAGE_TEXT_MUST_BE_A_CHARACTER, "S", msg);
      return ERR;
    }
  } else if (msg && msg->kind == SQ_STRNG) {
    bind_literal(c, unquote_literal(tree_text(msg, L_VAL) ? tree_text(msg, L_VAL) : ""), 2);
  } else {
    check_or_abort(false, 40817, 0);
  }
  TreeNode *sev = tree_node(stmt, AS_SEV);
  if (sev) {
    if (sev->kind == SQ_CONST)
      bind_literal(c, tree_text(sev, L_VAL) ? tree_text(sev, L_VAL) : "", 2);
    else if (sev->kind == SQ_HOST) bind_host_reference(c, sev, 2);
    else if (sev->kind == SQ_BIND) bind_expression_host(c, sev, 2);
    else check_or_abort(false, 40818, 0);
  }
  c->sql_text.clear();
  return WARN | ERR;
}
