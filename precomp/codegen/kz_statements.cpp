/*
** The executable statements: each fills the statement descriptor with its
** statement number, statement code, SQL text and bindings; DECLARE CURSOR
** and DECLARE STATEMENT number their names; the opened cursors' texts are
** written after the walk.
*/
#include <cstring>

#include "kz_code_texts.h"
#include "kz_codegen_internal.h"
#include "kz_fips.h"

namespace {

enum : int { NF = 1, ERR = 2, WARN = 4 };

/* The regenerated text of node into text; the unit's text buffer takes
** text's old buffer, so that neither is copied. */
void take_sql_text(CodegenContext *c, TreeNode *node, std::string *text) {
  regenerate_sql_text(c, node);
  text->swap(c->sql_text);
}

std::string name_of(TreeNode *id) {
  return id && tree_text(id, L_SYMREP) ? tree_text(id, L_SYMREP) : std::string();
}

/* A binding of a plain C expression (CONNECT values, statement-text
** variables): typed, rendered, mode 1, no indicator. */
bool bind_expression(CodegenContext *c, TreeNode *bind, TreeNode *at) {
  TreeNode *expr = bind ? tree_node(bind, A_EXPR) : nullptr;
  if (!expr) return false;
  HostType h;
  host_expression_type(c, expr, &h);
  if (h.base == 0) return false;
  BindDescriptor b;
  if (!new_bind_descriptor(c, render_c_expression(c, expr), nullptr, h, 1, nullptr, at, &b)) return false;
  c->binds.push_back(std::move(b));
  return true;
}

/* CONNECT: user, password and database string, always three bindings (an
** absent value is an empty binding of type 10); code 27; the iteration
** count carries option 20. With AT, the session gets the database's name. */
int handle_connect(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d) {
  /* CONNECT ... AT names the session it makes */
  if (tree_node(stmt, A_USING) && !resolve_at_clause(c, d, tree_node(stmt, A_USING))) return ERR;
  TreeNode *logon = tree_node(stmt, A_LOGON);
  TreeNode *values[3] = {logon ? tree_node(logon, A_USER) : nullptr, logon ? tree_node(logon, A_PASS) : nullptr,
                         tree_node(stmt, A_USING) ? tree_node(tree_node(stmt, A_USING), A_DBSTR) : nullptr};
  for (TreeNode *v : values) {
    if (v && bind_expression(c, v, stmt)) continue;
    if (c->error_number) return ERR;
    BindDescriptor empty;
    empty.type = 10;
    empty.mode = 1;
    c->binds.push_back(empty);
  }
  d->code = 27;
  d->number = c->statement_counter++;
  d->iteration_count = c->unit.max_open_cursors;
  return ERR;
}

/* COMMIT and ROLLBACK with WORK, RELEASE, COMMENT, FORCE and TO SAVEPOINT;
** COMMENT, FORCE and RELEASE are FIPS deviations. */
int handle_transaction(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d, std::string *text) {
  d->number = c->statement_counter++;
  take_sql_text(c, stmt, text);
  bool release = false, distributed = false;
  TreeNode *trans = tree_node(stmt, A_TRANS);
  switch (trans ? trans->kind : 0) {
    case 0: break;
    case SQ_COMNT:
      release = tree_node(trans, A_RELS) != nullptr;
      distributed = true;
      fips_note(c->driver, 714, d->line);
      break;
    case SQ_FORCE:
      distributed = true;
      fips_note(c->driver, 716, d->line);
      break;
    case SQ_RELS:
      release = true;
      fips_note(c->driver, 709, d->line);
      break;
    default: check_or_abort(false, 40806, 0);
  }
  if (stmt->kind == SQ_COMM) d->code = distributed && release ? 33 : distributed ? 34 : release ? 30 : 29;
  else d->code = release ? 32 : distributed ? 1 : tree_node(stmt, A_ROLLTO) ? 43 : 31;
  return ERR;
}

/* The cursor a statement names, or null after 334 (S). */
TreeNode *named_cursor(CodegenContext *c, TreeNode *id) {
  auto it = c->cursor_table.find(name_of(id));
  if (it == c->cursor_table.end()) {
    report_node_error(&c->diag, KCS_M_UNDECLARED_CURSOR, "S", id);
    return nullptr;
  }
  return it->second;
}

/*
** OPEN, FETCH and CLOSE of a declared cursor: CLOSE 15; FETCH 13 with its
** INTO list bound for output; OPEN 9 with the query's host references
** bound (the text itself is the cursor's static text), or 45 for a cursor
** of a prepared statement with its USING list. The statement number is the
** cursor's.
*/
int handle_cursor_statement(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d, std::string *text) {
  TreeNode *id = tree_node(stmt, A_ID);
  if (id && id->kind == SQ_BIND) return handle_cursor_variable(c, stmt, d);
  if (!id || id->kind != T_ID) return -1;
  TreeNode *cursor = named_cursor(c, id);
  if (!cursor) return ERR;
  d->number = tree_number(cursor, S_CNUM);
  auto declared = c->cursor_at.find(name_of(id));
  if (declared != c->cursor_at.end()) take_declared_at(c, d, declared->second);
  switch (stmt->kind) {
    case SQ_CLOSE:
      d->code = 15;
      return ERR;
    case SQ_FETCH: {
      TreeNode *into = tree_node(stmt, A_F_IN);
      if (into && into->kind == SQ_EXDSC) {
        d->code = 14;
        bind_descriptor(c, tree_node(into, A_ID), 2);
        return NF | WARN | ERR;
      }
      d->code = 13;
      bind_host_list(c, into ? tree_list(into, AS_INTO) : nullptr, 2, true);
      if (!c->error_number) check_fetch_into(c, stmt, cursor);
      return NF | WARN | ERR;
    }
    case SQ_OPEN: {
      TreeNode *using_ = tree_node(stmt, A_DESCRP);
      TreeNode *body = tree_node(cursor, A_BODY);
      if (using_) {
        if (using_->kind == SQ_EXDSC) {
          d->code = 11;
          bind_descriptor(c, tree_node(using_, A_ID), 1);
          return WARN | ERR;
        }
        d->code = 45;
        bind_host_list(c, tree_list(using_, AS_INTO), 1, true);
      } else if (body && body->kind == T_ID) {
        d->code = 45;
      } else {
        d->code = 9;
        take_sql_text(c, body, text);
        *text += cursor_text_tail(c, cursor);
        *text += kz_msg(&c->kcs, KCS_T_EMPTY_1169);
        /* the text is kept now, while the query's host names are in scope */
        if (c->cursor_opened.try_emplace(cursor, c->cursor_list.size()).second)
          c->cursor_list.emplace_back(cursor, *text);
      }
      return WARN | ERR;
    }
    default:
      check_or_abort(false, 40804, 0);
      return -1;
  }
}

/* The number of a new cursor or statement name: the next statement number.
** The run time knows a name by its number, which a cud entry holds in 16
** bits; once the count has passed 65,535 a name takes the lowest number no
** other name holds (another statement's number names nothing at run time),
** and when every number is a name's the name is refused (399, once a unit). */
int32_t name_number(CodegenContext *c, TreeNode *name) {
  int32_t number = c->statement_counter++;
  if (c->name_numbers.empty()) c->name_numbers.assign(kMaxStatementNumber + 1, false);
  if (number > kMaxStatementNumber) {
    while (c->spare_number <= kMaxStatementNumber && c->name_numbers[c->spare_number])
      c->spare_number++;
    if (c->spare_number > kMaxStatementNumber) {
      if (!c->statement_limit_reported)
        report_node_error_fmt(&c->diag, KCS_TOO_MANY_STATEMENTS, "S", name, kMaxStatementNumber);
      c->statement_limit_reported = true;
      return number;
    }
    number = c->spare_number;
  }
  c->name_numbers[number] = true;
  return number;
}

/* DECLARE CURSOR: a new name takes the next number (a cursor of a declared
** statement takes the statement's, and its AT clause); a second
** declaration is 332 (W). A cursor declared AT a database keeps it, and
** its query is then not checked. */
void handle_declare_cursor(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d) {
  std::string name = name_of(tree_node(stmt, A_ID));
  if (c->cursor_table.count(name)) {
    report_node_error(&c->diag, KCS_M_NAME_DECLARED_AGAIN_THE_FIRST_DECLARATION, "W",
                      tree_node(stmt, A_ID));
    return;
  }
  TreeNode *body = tree_node(stmt, A_BODY);
  if (body && body->kind == T_ID) {
    auto s = c->statement_table.find(name_of(body));
    if (s == c->statement_table.end()) {
      report_node_error(&c->diag, KCS_M_NAME_IS_DECLARED_BUT_NOT_AS, "S", body);
      return;
    }
    tree_set_number(stmt, S_CNUM, s->second.number);
    if (s->second.at.number != 1) c->cursor_at[name] = s->second.at;
  } else {
    ChunkedArray *opts = body ? tree_list(body, AS_QOPTS) : nullptr;
    for (int32_t i = opts ? opts->first : 0; opts && i <= opts->last; i++)
      if (tree_list_node(opts, i) && tree_list_node(opts, i)->kind == SQ_FORUP) tree_set_number(stmt, S_FORUP, 1);
    tree_set_number(stmt, S_CNUM, name_number(c, tree_node(stmt, A_ID)));
  }
  c->cursor_table[name] = stmt;
  if (d->at_number != 1) c->cursor_at[name] = declared_at_of(c, d);
  else if (body && body->kind != T_ID) check_declared_statement(c, stmt);
}

/* DECLARE DATABASE: a new name takes the next database number (a FIPS
** deviation); a name declared again keeps its number. */
void declare_database(CodegenContext *c, TreeNode *stmt, uint32_t line) {
  std::string name = name_of(tree_node(stmt, A_ID));
  auto found = c->database_names.find(name);
  if (found != c->database_names.end()) {
    tree_set_number(stmt, S_VAL, found->second);
    return;
  }
  int32_t number = c->database_counter++;
  c->database_names[name] = number;
  tree_set_number(stmt, S_VAL, number);
  fips_note(c->driver, 719, line);
}

/* The number of a dynamic statement name; an undeclared one is declared
** with the next number. A name declared AT a database gives d that
** database; DECLARE STATEMENT (declaring) records d's AT clause instead. */
int32_t statement_number(CodegenContext *c, TreeNode *id, StatementDescriptor *d,
                         bool declaring = false) {
  std::string name = name_of(id);
  auto it = c->statement_table.find(name);
  if (it != c->statement_table.end()) {
    if (!declaring) take_declared_at(c, d, it->second.at);
    return it->second.number;
  }
  StatementName s;
  s.number = name_number(c, id);
  if (declaring) s.at = declared_at_of(c, d);
  c->statement_table[name] = s;
  return s.number;
}

/*
** A statement text given as a host variable: a character variable bound in
** mode 1, the statement text empty.
*/
void bind_statement_text_variable(CodegenContext *c, TreeNode *bind, TreeNode *stmt) {
  TreeNode *expr = tree_node(bind, A_EXPR);
  HostType h;
  host_expression_type(c, expr, &h);
  if (h.base == 0) return;
  bool equivalenced = h.base == SQ_TYPE || h.base == SQ_VAR;
  if (h.base != T_TY_SCH && h.base != T_TY_UCH && h.base != T_TY_VAR && h.base != T_TY_MVC &&
      !equivalenced) {
    report_node_error(&c->diag, KCS_M_HOST_VARIABLE_OR_DATATYPE_OF_A, "S", expr);
    return;
  }
  BindDescriptor b;
  if (!new_bind_descriptor(c, render_c_expression(c, expr), nullptr, h, 1, nullptr, stmt, &b))
    return;
  /* a TYPE or VAR datatype must hold character data */
  if (equivalenced && !text_binding(b)) {
    report_node_error(&c->diag, KCS_M_HOST_VARIABLE_OR_DATATYPE_OF_A, "S", expr);
    return;
  }
  c->binds.push_back(std::move(b));
}

/* PREPARE 17, EXECUTE 21 (with a USING list), EXECUTE IMMEDIATE 24. */
int handle_dynamic_sql(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d, std::string *text) {
  TreeNode *string = tree_node(stmt, A_STRING);
  switch (stmt->kind) {
    case SQ_EXEC: {
      TreeNode *using_ = tree_node(stmt, A_DESCRP);
      d->number = statement_number(c, tree_node(stmt, A_ID), d);
      if (using_ && using_->kind == SQ_EXDSC) {
        d->code = 23;
        bind_descriptor(c, tree_node(using_, A_ID), 1);
        return NF | WARN | ERR;
      }
      d->code = 21;
      if (using_) bind_host_list(c, tree_list(using_, AS_INTO), 1, true);
      return NF | WARN | ERR;
    }
    case SQ_EXECI: case SQ_PREP:
      if (stmt->kind == SQ_PREP) {
        d->number = statement_number(c, tree_node(stmt, A_ID), d);
        d->code = 17 | 0x1000;
      } else {
        d->number = c->statement_counter++;
        d->code = 24 | 0x1000;
      }
      if (string && string->kind == SQ_STRNG) {
        /* the literal's characters are the statement: a doubled quote in
        ** it stands for one quote of the statement text */
        const char *v = tree_text(string, L_VAL) ? tree_text(string, L_VAL) : "";
        for (const char *q = v; *q; q++) {
          *text += *q;
          if (q[0] == '\'' && q[1] == '\'') q++;
        }
      } else if (string && string->kind == SQ_BIND) {
        bind_statement_text_variable(c, string, stmt);
        text->clear();
      } else {
        c->dynamic_text = stmt->kind == SQ_PREP;
        take_sql_text(c, string, text);
        c->dynamic_text = false;
      }
      return stmt->kind == SQ_PREP ? WARN | ERR : NF | WARN | ERR;
    default:
      check_or_abort(false, 40808, 0);
      return -1;
  }
}

/*
** The statement's array size. Without a FOR clause (an iteration count of
** 1) the smallest element count of the output (else input) arrays is the
** iteration count, and the run-time library steps through every array by
** it; an input array in a SELECT INTO is refused (388 (S) in its FROM or
** WHERE part, 389 (S) elsewhere) and arrays of different sizes warn (344).
** With a count of its own (a FOR clause, a CONNECT's) and in a positioned
** statement, whose count is its cursor's number, every array is passed as a
** whole. Each binding of an array with an ARRAYLEN count warns (361): only
** EXECUTE and KX/SQL blocks use that count.
*/
void check_array_binds(CodegenContext *c, TreeNode *node, StatementDescriptor *d, bool positioned) {
  bool implicit = d->iteration_count == 1 && !positioned;
  TreeNode at{T_ID, 0, d->line, 0, node->file}; /* where the count warnings land */
  int32_t smallest[4] = {0, 0, 0, 0};
  bool mismatch = false;
  for (BindDescriptor &b : c->binds) {
    if (!b.array_count.empty())
      report_node_error(&c->diag, KCS_M_ARRAYLEN_LENGTH_OF_A_HOST_ARRAY, "W", &at);
    if (!implicit) {
      b.dimension = 0;
      continue;
    }
    if (b.flags == 1 || b.mode < 1 || b.mode > 3 || b.dimension == 0) continue;
    int32_t &s = smallest[b.mode];
    if (s == 0) s = b.dimension;
    else if (b.dimension != s) mismatch = true;
    if (b.dimension < s) s = b.dimension;
    if ((d->code & 0xff) == 4 && b.mode == 1) {
      /* reported at the array's reference: an input array in the FROM or
      ** WHERE part has a message of its own */
      TreeNode ref{T_ID, 0, b.line, b.column, node->file};
      report_node_error(&c->diag, b.scope ? 388 : 389, "S", &ref);
    }
  }
  if (!implicit) return;
  int32_t out = 0;
  for (int m : {2, 3})
    if (smallest[m] && (!out || smallest[m] < out)) out = smallest[m];
  int32_t count = out ? out : smallest[1];
  d->iteration_count = count > 0 ? count : 1;
  if (mismatch)
    report_node_error_fmt(&c->diag, KCS_M_HOST_ARRAYS_OF_DIFFERENT_DIMENSIONS_N, "W", node,
                          d->iteration_count);
}

}  // namespace

/*
** Fills d for one statement by its kind; returns the WHENEVER conditions
** that apply, 0 for a statement without a block, or -1 for a statement
** that code generation does not handle.
*/
int fill_executable_statement(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d, std::string *text) {
  c->binds.clear();
  c->placeholders.clear();
  c->temp_counter = 0;
  c->sql_text.clear();
  text->clear();
  int conditions = -1;
  switch (stmt->kind) {
    case SQ_D_CUR: handle_declare_cursor(c, stmt, d); return 0;
    case SQ_D_STM: statement_number(c, tree_node(stmt, A_ID), d, true); return 0;
    case SQ_D_TAB:
      fips_note(c->driver, 718, d->line);
      /* a table's declaration serves only the check, of the checker's database */
      if (d->at_number == 1) check_declared_statement(c, stmt);
      return 0;
    case SQ_D_DAT:
      declare_database(c, stmt, d->line);
      return 0;
    case SQ_TYPE:
    case SQ_VAR: return handle_type_equivalence(c, stmt);
    case SQ_D_ARLEN: return handle_arraylen(c, stmt);
    case SQ_COMM: case SQ_ROLLB:
      conditions = handle_transaction(c, stmt, d, text);
      break;
    case SQ_CXALC:
    case SQ_CXFRE:
    case SQ_CXUSE:
    case SQ_ENBLE:
      conditions = handle_context(c, stmt, d, text);
      if (conditions == 0) return 0;
      break;
    case SQ_CNNCT:
      conditions = handle_connect(c, stmt, d);
      break;
    case SQ_OPEN: case SQ_FETCH: case SQ_CLOSE:
      conditions = handle_cursor_statement(c, stmt, d, text);
      break;
    case SQ_PREP: case SQ_EXEC: case SQ_EXECI:
      conditions = handle_dynamic_sql(c, stmt, d, text);
      break;
    case SQ_DESCR:
      conditions = handle_describe(c, stmt, d, statement_number(c, tree_node(stmt, A_ID), d));
      break;
    case SQ_UPDWC:
    case SQ_DELWC: conditions = handle_current_of(c, stmt, d, text); break;
    case SQ_ALLOC: conditions = handle_allocate(c, stmt, d); break;
    case SQ_ALIEN: conditions = handle_alien(c, stmt, d, text); break;
    case SQ_EXECP: conditions = handle_kxsql_block(c, stmt, d, text); break;
    case SQ_UXFGT:
    case SQ_UXFPT:
    case SQ_TLSG:
    case SQ_TLSS: conditions = handle_form_tool(c, stmt, d); break;
    case SQ_TLS_GCONT:
    case SQ_TLS_SCONT: conditions = handle_tools_context(c, stmt, d); break;
    case SQ_TLS_MSG: conditions = handle_tools_message(c, stmt, d); break;
    case SQ_QCOMM: case SQ_DELET: case SQ_UPDAT: case SQ_INCLV: case SQ_INVAL: case SQ_INCLQ: case SQ_INQUE:
      d->number = c->statement_counter++;
      take_sql_text(c, stmt, text);
      d->code = stmt->kind == SQ_QCOMM ? 4 : stmt->kind == SQ_DELET ? 2 : stmt->kind == SQ_UPDAT ? 5 : 3;
      conditions = (stmt->kind == SQ_QCOMM || stmt->kind == SQ_DELET || stmt->kind == SQ_UPDAT) ? NF | WARN | ERR
                                                                                               : WARN | ERR;
      break;
    case SQ_LOCKT: case SQ_SAVEP: case SQ_STILRC: case SQ_STILS: case SQ_STTRO: case SQ_STTRW: case SQ_STURS:
    case SQ_ALTER: case SQ_ANALYZE: case SQ_AUDIT: case SQ_CCOMM: case SQ_CORKXS: case SQ_CREAT: case SQ_CRKXS:
    case SQ_DROP: case SQ_EXPLAIN: case SQ_GRANT: case SQ_NOAUD: case SQ_RENAM: case SQ_REVOK: case SQ_ROLE:
    case SQ_TRUNCATE: case SQ_VALID:
      d->number = c->statement_counter++;
      take_sql_text(c, stmt, text);
      d->code = (stmt->kind == SQ_CREAT || stmt->kind == SQ_CORKXS || stmt->kind == SQ_CRKXS) ? 44 : 1;
      conditions = ERR | WARN;
      break;
    default:
      return -1;
  }
  if (conditions < 0 || c->error_number) return conditions;
  append_at_bind(c, d);
  bool prepare_literal = stmt->kind == SQ_PREP && tree_node(stmt, A_STRING) &&
                         tree_node(stmt, A_STRING)->kind != SQ_BIND;
  /* a KX/SQL block and the tool context and message statements pass their
  ** bindings as they are: a block's arrays are its own business */
  bool as_bound = stmt->kind == SQ_EXECP || stmt->kind == SQ_TLS_GCONT ||
                  stmt->kind == SQ_TLS_SCONT || stmt->kind == SQ_TLS_MSG;
  if (!prepare_literal && !as_bound)
    check_array_binds(c, stmt, d, stmt->kind == SQ_UPDWC || stmt->kind == SQ_DELWC);
  /* the checker reads the unit's bindings after this: they are copied for it */
  if (c->unit.semantic && checked_statement_kind(stmt->kind)) d->binds = c->binds;
  else d->binds = std::move(c->binds);
  if (stmt->kind == SQ_INCLV)
    for (BindDescriptor &b : d->binds) b.dimension = 0;
  return conditions;
}

/*
** After the walk: one static text per opened cursor, the query's text as
** its first OPEN wrote it (host references bound there), in the order the
** cursors were first opened.
*/
void emit_cursor_texts(CodegenContext *c) {
  for (const auto &entry : c->cursor_list) {
    check_or_abort(entry.first && entry.first->kind == SQ_D_CUR, 40400, 3);
    StatementDescriptor d;
    d.column = 1;
    d.width = 80;
    d.number = tree_number(entry.first, S_CNUM);
    d.text = entry.second.c_str();
    emit_cursor_text(c->emit, &d);
  }
}
