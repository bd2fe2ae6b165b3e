/*
** The walk of the main tree in source order: keeps the source copy in step,
** comments out declare sections and embedded statements, and hands each
** statement to the dispatcher.
*/
#include <cstring>

#include "kz_code_texts.h"
#include "kz_codegen_internal.h"
#include "kz_fips.h"

/* The walk's own messages. */
enum { KCS_UNKNOWN_EXEC = 397, KCS_STATEMENT_AMONG_PARAMETERS = 398 };

/* Walks every node of list, each with the list's length, or with length
** when it is given (a list that is part of a longer one). */
static void walk_list(CodegenContext *c, TreeNode *scope, ChunkedArray *list, int32_t length = -1) {
  if (!list) return;
  if (length < 0) length = list->last - list->first + 1;
  for (int32_t i = list->first; i <= list->last; i++) walk_node(c, scope, tree_list_node(list, i), length);
}

/* The identifier under a declarator, or NULL. */
static TreeNode *declarator_id(TreeNode *n) {
  while (n && n->kind != T_ID) {
    if (n->kind != T_DECLTR && n->kind != T_ARR_D && n->kind != T_F_DECL && n->kind != T_FUNC_D) return nullptr;
    n = tree_node(n, A_NAME);
  }
  return n;
}

/*
** One VARCHAR declarator as the structure it stands for: a length and a
** character array of the declared size (fragment 1003), or for a
** two-bound array that many structures with the length rounded so every
** element covers whole 4-byte words (fragment 1149); a pointer becomes a
** pointer to the varchar structure; an initializer is written again as C
** text. Then the closing fragment and a line directive. 313 and 312 (S)
** for bounds it cannot use.
*/
static void emit_varchar_declaration(CodegenContext *c, TreeNode *decltr, TreeNode *init) {
  TreeNode *name_node = declarator_id(decltr);
  const char *name = name_node ? tree_text(name_node, L_SYMREP) : nullptr;
  if (tree_node(decltr, A_POINT)) {
    emit_printf(&c->emit->cod, "\nvarchar *%s", name ? name : "");
  } else {
    TreeNode *arr = tree_node(decltr, A_NAME);
    if (!arr || arr->kind != T_ARR_D || !tree_node(arr, A_BOUND)) {
      report_node_error(&c->diag, KCS_M_VARCHAR_DECLARATION_WITHOUT_A_LENGTH, "S", decltr);
      return;
    }
    TreeNode *inner = tree_node(arr, A_NAME);
    if (inner && inner->kind == T_ARR_D) {
      if (tree_node(inner, A_NAME) && tree_node(inner, A_NAME)->kind == T_ARR_D) {
        report_node_error(&c->diag, KCS_M_VARCHAR_ARRAY_WITH_MORE_THAN_TWO, "S", decltr);
        return;
      }
      if (!tree_node(inner, A_BOUND)) {
        report_node_error(&c->diag, KCS_M_VARCHAR_DECLARATION_WITHOUT_A_LENGTH, "S", decltr);
        return;
      }
      int32_t count = fold_constant(c, tree_node(inner, A_BOUND));
      int32_t length = fold_constant(c, tree_node(arr, A_BOUND));
      c->emit->cod += kz_msg_format(&c->kcs, KCS_VARCHAR_ARRAY, ((length + 5) & ~3) - 2, name ? name : "",
                                    count);
    } else {
      c->emit->cod += kz_msg_format(&c->kcs, KCS_VARCHAR_STRUCT, fold_constant(c, tree_node(arr, A_BOUND)),
                                    name ? name : "");
    }
  }
  if (init) {
    c->emit->cod += c->texts.after_directive;
    c->emit->cod += " = ";
    c->emit->cod += render_c_expression(c, init);
  }
  c->emit->cod += c->texts.decl_end;
  emit_line_directive(c, decltr->line, decltr->file);
  c->emit->cod += c->texts.after_directive;
}

/*
** A VARCHAR declaration: the source up to the VARCHAR keyword is copied, the
** declaration itself goes into a comment, and each declarator is written as
** its structure (the storage class repeated for the second and later ones).
*/
static void rewrite_varchar(CodegenContext *c, TreeNode *decl, TreeNode *type_d, TreeNode *spec) {
  copy_source_lines(c, spec->line, spec->column, false);
  c->emit->cod += c->texts.comment_open;
  copy_source_lines(c, tree_number(decl, L_ENDLIN), tree_number(decl, L_ENDCOL) + 1, true);
  c->emit->cod += c->texts.comment_close;
  ChunkedArray *list = tree_list(decl, AS_LIST);
  TreeNode *store = type_d ? tree_node(type_d, A_STORE) : nullptr;
  for (int32_t i = list ? list->first : 0; list && i <= list->last; i++) {
    TreeNode *d = tree_list_node(list, i);
    if (i > list->first && store) {
      static const struct {
        NodeKind kind;
        int text;
      } kStore[] = {{T_ST_AUT, KCS_T_AUTO},
                    {T_ST_REG, KCS_T_REGISTER},
                    {T_ST_STA, KCS_T_STATIC},
                    {T_ST_EXT, KCS_T_EXTERN}};
      for (const auto &s : kStore)
        if (s.kind == store->kind) c->emit->cod += kz_msg(&c->kcs, s.text);
    }
    if (tree_node(d, A_DECLTR)) emit_varchar_declaration(c, tree_node(d, A_DECLTR), tree_node(d, A_INIT));
  }
}

/*
** The VARCHAR members of a struct or union type (of the struct and union
** types inside it too): each member declaration goes into a comment and
** its declarators are written as their structures in its place, as a
** VARCHAR declaration of its own is.
*/
static void rewrite_varchar_members(CodegenContext *c, TreeNode *spec) {
  if (spec && spec->kind == T_TYPE_D) spec = tree_node(spec, A_TYPE);
  if (!spec || (spec->kind != T_STR_S && spec->kind != T_UNI_S)) return;
  ChunkedArray *members = tree_list(spec, AS_COMP);
  for (int32_t i = members ? members->first : 0; members && i <= members->last; i++) {
    TreeNode *m = tree_list_node(members, i);
    if (!m || m->kind != T_STRDCL) continue;
    TreeNode *type_d = tree_node(m, A_DECL);
    TreeNode *member_spec = type_d ? tree_node(type_d, A_TYPE) : nullptr;
    if (!member_spec || member_spec->kind != T_TY_VAR) {
      rewrite_varchar_members(c, member_spec);
      continue;
    }
    copy_source_lines(c, member_spec->line, member_spec->column, false);
    c->emit->cod += c->texts.comment_open;
    copy_source_lines(c, tree_number(m, L_ENDLIN), tree_number(m, L_ENDCOL) + 1, true);
    c->emit->cod += c->texts.comment_close;
    ChunkedArray *list = tree_list(m, AS_STDCL);
    for (int32_t j = list ? list->first : 0; list && j <= list->last; j++)
      if (TreeNode *d = tree_list_node(list, j))
        if (tree_node(d, A_DECLTR)) emit_varchar_declaration(c, tree_node(d, A_DECLTR), nullptr);
  }
}

/* Whether a declarator has a pointer. */
static bool declarator_has_pointer(TreeNode *declarator) {
  return declarator && tree_node(declarator, A_POINT) != nullptr;
}

/*
** The FIPS test of the declarations of a declare section (check 724 at the
** declaration's line): int (also implicit), unsigned int, unsigned long,
** unsigned short, sql_cursor and VARCHAR declarations always, other types
** for each declarator with a pointer, and every embedded statement there.
** Nothing while the run is not flagging.
*/
static void fips_check_declarations(CodegenContext *c, ChunkedArray *list) {
  if (!list || fips_level_of(c->driver) == 0) return;
  static const NodeKind kNonStandard[] = {T_TY_CUR, T_TY_SIN, T_TY_UIN, T_TY_ULO, T_TY_USH, T_TY_VAR};
  for (int32_t i = list->first; i <= list->last; i++) {
    TreeNode *n = tree_list_node(list, i);
    if (!n) continue;
    if (n->kind == T_SQL_ST) {
      fips_note(c->driver, 724, n->line);
      continue;
    }
    if (n->kind != T_DECL && n->kind != T_P_DECL) continue;
    TreeNode *type_d = tree_node(n, A_DECL);
    TreeNode *spec = type_d ? tree_node(type_d, A_TYPE) : nullptr;
    bool non_standard = false;
    for (NodeKind k : kNonStandard) non_standard = non_standard || (spec && spec->kind == k);
    if (non_standard) {
      fips_note(c->driver, 724, n->line);
    } else if (n->kind == T_P_DECL) {
      if (declarator_has_pointer(tree_node(n, A_DECLTR))) fips_note(c->driver, 724, n->line);
    } else if (ChunkedArray *decls = tree_list(n, AS_LIST)) {
      for (int32_t j = decls->first; j <= decls->last; j++) {
        TreeNode *d = tree_list_node(decls, j);
        if (d && d->kind == T_C_DECL && declarator_has_pointer(tree_node(d, A_DECLTR)))
          fips_note(c->driver, 724, d->line);
      }
    }
  }
}

/* Notes which of the names that change the output a declaration declares. */
static void note_declared_names(CodegenContext *c, ChunkedArray *declarators) {
  static const struct {
    const char *name;
    uint8_t bit;
  } kNames[] = {{"SQLSTATE", DN_SQLSTATE}, {"SQLCODE", DN_SQLCODE}, {"VARCHAR", DN_VARCHAR_UPPER},
                {"varchar", DN_VARCHAR_LOWER}};
  if (!declarators) return;
  for (int32_t i = declarators->first; i <= declarators->last; i++) {
    TreeNode *d = tree_list_node(declarators, i);
    TreeNode *n = d ? tree_node(d, A_DECLTR) : nullptr;
    while (n && n->kind != T_ID) n = tree_node(n, A_NAME);
    const char *name = n ? tree_text(n, L_SYMREP) : nullptr;
    if (!name || (*name != 'S' && *name != 'V' && *name != 'v')) continue;
    for (const auto &k : kNames)
      if (std::strcmp(name, k.name) == 0) c->declared_names |= k.bit;
  }
}

/*
** A declare section, of declarations (T_ZULDCL) or inside a parameter list
** (T_PZULDCL): its EXEC SQL BEGIN and END statements are commented out, the
** declarations between them pass the FIPS test and are walked with length;
** a section inside another is W 392.
*/
static void walk_declare_section(CodegenContext *c, TreeNode *scope, TreeNode *section,
                                 ChunkedArray *list, int32_t length) {
  comment_out_statement(c, tree_node(section, A_BEG));
  fips_check_declarations(c, list);
  if (c->declare_depth++ != 0)
    report_node_error(&c->diag, KCS_M_DECLARE_SECTION_NESTED_IN_ANOTHER, "W", section);
  walk_list(c, scope, list, length);
  TreeNode *end = tree_node(section, A_END);
  if (end) sync_source_position(c, end);
  c->declare_depth--;
  if (end) comment_out_statement(c, end);
}

/* The parameters of a parameter-type node (TS_PARMS, or TS_ETC_ with its
** "..."), and how many parameters the list has ("..." counts). */
static ChunkedArray *parameter_list(TreeNode *types, int32_t *count) {
  ChunkedArray *list = types ? tree_list(types, AS_PDCL) : nullptr;
  *count = (list ? list->last - list->first + 1 : 0) + (types && types->kind == TS_ETC_ ? 1 : 0);
  return list;
}

/*
** The parameters of a function (where is PL_DEFINITION or PL_PROTOTYPE),
** with the declare sections and embedded statements the list may hold. A
** prototype's parameters stay out of the host-name table, as they are no
** variables of the unit.
*/
static void walk_parameters(CodegenContext *c, TreeNode *scope, TreeNode *types, uint8_t where) {
  int32_t count = 0;
  ChunkedArray *list = parameter_list(types, &count);
  uint8_t outer = c->walking_parameters;
  c->walking_parameters = where;
  walk_list(c, scope, list, count);
  c->walking_parameters = outer;
}

/* The parameters of the function declarators of a declarator, innermost
** first as they stand in the source. */
static void walk_function_declarators(CodegenContext *c, TreeNode *scope, TreeNode *declarator) {
  if (!declarator) return;
  if (declarator->kind != T_DECLTR && declarator->kind != T_ARR_D && declarator->kind != T_FUNC_D)
    return;
  walk_function_declarators(c, scope, tree_node(declarator, A_NAME));
  if (declarator->kind == T_FUNC_D)
    walk_parameters(c, scope, tree_node(declarator, A_PARM_T), PL_PROTOTYPE);
}

/* The parameter lists of every declarator of a declaration. */
static void walk_declarator_parameters(CodegenContext *c, TreeNode *scope,
                                       ChunkedArray *declarators) {
  for (int32_t i = declarators ? declarators->first : 0; declarators && i <= declarators->last; i++)
    if (TreeNode *d = tree_list_node(declarators, i))
      walk_function_declarators(c, scope, tree_node(d, A_DECLTR));
}

/*
** One parameter of a function definition: a named one enters the
** host-name table (a VARCHAR one must be a pointer: W 310); an unnamed one
** must be a lone void (S 308 for another type or a void with a declarator,
** W 307 for void among other parameters).
*/
static void walk_parameter(CodegenContext *c, TreeNode *p, int32_t list_length) {
  if (c->walking_parameters != PL_DEFINITION) return;
  TreeNode *type_d = tree_node(p, A_DECL);
  TreeNode *spec = type_d ? tree_node(type_d, A_TYPE) : nullptr;
  if (p->kind == T_P_DECL) {
    enter_parameter(c, p);
    if (spec && spec->kind == T_TY_VAR && !declarator_has_pointer(tree_node(p, A_DECLTR)))
      report_node_error(&c->diag, KCS_M_VARCHAR_PARAMETER_THAT_IS_NOT_A, "W", p);
    return;
  }
  if (!spec || spec->kind != T_TY_VOI || tree_node(p, A_ABS_D))
    report_node_error(&c->diag, KCS_M_PARAMETER_WITHOUT_A_NAME_MUST_BE, "S", type_d ? type_d : p);
  else if (list_length > 1) report_node_error(&c->diag, KCS_M_VOID_PARAMETER_IN_A_LIST_OF, "W", p);
}

/*
** WHENEVER: sets the unit's current action for the condition; GOTO keeps
** the label, DO the rendered call. No block. SQLWARNING, STOP, DO and DO
** BREAK are FIPS deviations at the statement's line.
*/
static void handle_whenever(CodegenContext *c, TreeNode *node, uint32_t line) {
  TreeNode *cond = tree_node(node, A_W_COND);
  TreeNode *act = tree_node(node, A_W_ACT);
  WheneverAction *target = nullptr;
  switch (cond ? cond->kind : 0) {
    case SQ_WERR: target = &c->sqlerror; break;
    case SQ_WNOTF: target = &c->not_found; break;
    case SQ_WWARN:
      target = &c->sqlwarning;
      fips_note(c->driver, 712, line);
      break;
    default: check_or_abort(false, 40801, 0);
  }
  WheneverAction a;
  switch (act ? act->kind : 0) {
    case SQ_WSTOP:
      a.code = 1;
      fips_note(c->driver, 715, line);
      break;
    case SQ_WCONT: a.code = 2; break;
    case SQ_WGOTO: {
      a.code = 3;
      TreeNode *id = tree_node(act, A_ID);
      a.text = id && tree_text(id, L_SYMREP) ? tree_text(id, L_SYMREP) : "";
      break;
    }
    case SQ_WBRK:
      a.code = 6;
      fips_note(c->driver, 717, line);
      break;
    case SQ_WDO:
      a.code = 4;
      a.text = render_c_expression(c, tree_node(act, A_EXPR));
      fips_note(c->driver, 717, line);
      break;
    default:
      check_or_abort(false, 40802, 0);
      return;
  }
  *target = a;
}

/*
** The FOR clause: the row count of the statement's arrays is the value of
** an integer host variable, written as the iteration text. 372 (S) on a
** query, 371 (S) for an expression, 330 (S) for a variable of another type.
*/
static bool bind_iteration_clause(CodegenContext *c, TreeNode *stmt, TreeNode *clause, StatementDescriptor *d) {
  if (stmt->kind == SQ_QCOMM) {
    report_node_error(&c->diag, KCS_M_FOR_CLAUSE_NOT_ALLOWED_ON_A, "S", clause);
    return false;
  }
  TreeNode *bind = tree_node(clause, A_BIND);
  TreeNode *expr = bind ? tree_node(bind, A_EXPR) : nullptr;
  if (!expr || expr->kind == T_EXPR) {
    report_node_error(&c->diag, KCS_M_FOR_VALUE_MUST_BE_A_HOST, "S", expr ? expr : clause);
    return false;
  }
  HostType t;
  host_expression_type(c, expr, &t);
  if (t.base == 0) return false;
  static const uint32_t kCounts[] = {T_TY_SSH, T_TY_SIN, T_TY_SLO, T_TY_USH, T_TY_UIN, T_TY_ULO};
  bool integer = false;
  for (uint32_t k : kCounts) integer = integer || t.base == k;
  if (!integer || t.indirection > 0) {
    report_node_error(&c->diag, KCS_M_FOR_COUNT_MUST_BE_AN_INTEGER, "S", expr);
    return false;
  }
  d->iteration_text = render_c_expression(c, expr);
  d->iteration_count = 0;
  return true;
}

/* The status targets of a statement: SQLSTATE and SQLCODE when declared,
** SQLCA when included; else SQLCA in the vendor mode, SQLCODE otherwise. */
static uint8_t status_targets(CodegenContext *c) {
  uint8_t t = 0;
  if (c->declared_names & DN_SQLSTATE) t |= ST_SQLSTATE;
  if (c->sqlca) t |= ST_SQLCA;
  if (c->declared_names & DN_SQLCODE) t |= ST_SQLCODE;
  if (!t) t = (c->emit->flags & EF_VENDOR) ? ST_SQLCA : ST_SQLCODE;
  return t;
}

/*
** The FIPS deviations of a statement by its kind, at the statement's line:
** a NOT FOUND code of 1403 (the vendor mode) for the statements that
** report it, dynamic SQL, KX/SQL blocks, and the cursor-variable ALLOCATE
** and the form-tool statements, whatever becomes of their blocks.
*/
static void record_statement_deviations(CodegenContext *c, TreeNode *node, TreeNode *stmt) {
  static const struct {
    NodeKind kind;
    int16_t check;
    bool vendor_only;
  } kChecks[] = {
      {SQ_FETCH, 705, true}, {SQ_DELET, 705, true}, {SQ_QCOMM, 705, true}, {SQ_UPDAT, 705, true},
      {SQ_INCLQ, 705, true}, {SQ_INQUE, 705, true}, {SQ_EXEC, 705, true},  {SQ_EXECI, 705, true},
      {SQ_EXEC, 710, false}, {SQ_EXECI, 710, false}, {SQ_PREP, 710, false}, {SQ_DESCR, 710, false},
      {SQ_EXECP, 711, false}, {SQ_UXFGT, 722, false}, {SQ_UXFPT, 722, false}, {SQ_TLSG, 722, false},
      {SQ_TLSS, 722, false},
  };
  bool vendor = (c->emit->flags & EF_VENDOR) != 0;
  for (const auto &k : kChecks)
    if (k.kind == stmt->kind && (vendor || !k.vendor_only)) fips_note(c->driver, k.check, node->line);
  if (stmt->kind == SQ_ALLOC && !tree_node(node, A_ATDB)) fips_note(c->driver, 727, node->line);
}

/* Whether a statement may stand outside every function: it declares
** something or changes how later statements are generated, and has no
** block of its own. */
static bool declarative_statement(NodeKind kind) {
  static const NodeKind kDeclarative[] = {SQ_D_ARLEN, SQ_D_CUR, SQ_D_DAT, SQ_D_STM, SQ_D_TAB,
                                          SQ_WHEN,    SQ_VAR,   SQ_TYPE,  SQ_CXUSE};
  for (NodeKind k : kDeclarative)
    if (k == kind) return true;
  return false;
}

/* Whether a statement names no database of its own: ALLOCATE, and OPEN,
** FETCH and CLOSE of a cursor variable, whose cursor carries its session. */
static bool refuses_at_clause(TreeNode *stmt) {
  if (stmt->kind == SQ_ALLOC) return true;
  if (stmt->kind != SQ_OPEN && stmt->kind != SQ_FETCH && stmt->kind != SQ_CLOSE) return false;
  TreeNode *id = tree_node(stmt, A_ID);
  return id && id->kind == SQ_BIND;
}

/*
** Handles one embedded statement: comments it out, then by kind: WHENEVER
** sets the current actions, declarations number their names, executable
** statements get their block; any other statement fails the unit (396) so
** that no C file silently loses a statement. With parse=full a statement
** outside every function must be declarative (375 (F)), as its block would
** be code outside a function; an AT clause where the statement takes none
** is 386 (S).
*/
static void dispatch_statement(CodegenContext *c, TreeNode *scope, TreeNode *node) {
  comment_out_statement(c, node);
  TreeNode *stmt = tree_node(node, A_STMT);
  if (!stmt) return;
  if (c->unit.parse_full && !scope && !declarative_statement(stmt->kind)) {
    report_node_error(&c->diag, KCS_M_ONLY_DECLARATIONS_ARE_ALLOWED_OUTSIDE_FUNCTIONS, "F", node);
    return;
  }
  if (TreeNode *at = tree_node(node, A_ATDB); at && refuses_at_clause(stmt)) {
    report_node_error(&c->diag, KCS_M_AT_CLAUSE_NOT_ALLOWED_ON_THIS, "S", at);
    return;
  }
  switch (stmt->kind) {
    case SQ_IGNOR: case SQ_UKNWN:
      return;
    case SQ_WHEN:
      handle_whenever(c, stmt, node->line);
      return;
    default:
      break;
  }
  record_statement_deviations(c, node, stmt);
  StatementDescriptor d;
  d.line = node->line;
  d.column = node->column;
  d.select_error = c->unit.select_error;
  d.context = c->current_context;
  /* the statement's text lives in the unit's buffer, which keeps its room
  ** from one statement to the next */
  std::string &text = c->statement_text;
  text.clear();
  if (!resolve_at_clause(c, &d, node)) return;
  if (tree_node(node, A_FOR) && !bind_iteration_clause(c, stmt, tree_node(node, A_FOR), &d)) return;
  int conditions = fill_executable_statement(c, stmt, &d, &text);
  if (conditions < 0) {
    report_node_error(&c->diag, KCS_NOT_GENERATED, "S", node);
    return;
  }
  if (conditions == 0) return;
  d.text = text.c_str();
  if (conditions & 1) d.whenever[0] = c->not_found;
  if (conditions & 2) d.whenever[1] = c->sqlerror;
  if (conditions & 4) d.whenever[2] = c->sqlwarning;
  d.code |= c->unit.code_bits;
  if (c->error_number != 0) return;
  /* a statement for another database is not checked against the checker's */
  if (c->unit.semantic && checked_statement_kind(stmt->kind) && !tree_node(node, A_ATDB)) {
    check_statement_text(c, stmt, text + kz_msg(&c->kcs, KCS_DECL_END));
    if (c->error_number != 0) return;
  }
  c->emit->cod += c->texts.after_directive;
  /* every line of the block stands at the statement's first line (a
  ** statement over several lines is followed by the directive of its last) */
  d.line_mark = line_mark(c, node->line, node->file);
  if (tree_number(node, L_ENDLIN) != static_cast<int32_t>(node->line)) c->emit->cod += d.line_mark;
  c->emit->status_targets = status_targets(c);
  emit_statement_block(c->emit, &d);
  emit_line_directive(c, tree_number(node, L_ENDLIN), node->file);
  c->emit->cod += c->texts.after_directive;
  /* the bindings' vector goes back to the unit, to be filled again */
  c->binds.swap(d.binds);
}

/* Where a directive ends: its recorded end, or the end of its line. */
static void directive_end(TreeNode *n, long *line, long *column) {
  if (schema_slot(&tree_schema_main, n->kind, L_ENDLIN) && tree_number(n, L_ENDLIN) > 0) {
    *line = tree_number(n, L_ENDLIN);
    *column = tree_number(n, L_ENDCOL) + 1;
  } else {
    *line = static_cast<long>(n->line) + 1;
    *column = 1;
  }
}

/* Comments out the source from the start of first to the end of last. */
static void comment_out_stretch(CodegenContext *c, TreeNode *first, TreeNode *last) {
  long line, column;
  directive_end(last, &line, &column);
  copy_source_lines(c, first->line, first->column, false);
  c->emit->cod += c->texts.comment_open;
  copy_source_lines(c, line, column, true);
  c->emit->cod += c->texts.comment_close;
  emit_line_directive(c, line, last->file);
  c->emit->cod += c->texts.after_directive;
}

/*
** EXEC ZULMAR DEFINE, IFDEF and IFNDEF: DEFINE enters its name; IFDEF and
** IFNDEF walk the branch the define table chooses, and the other branch
** stays in the output only as commented-out source.
*/
static void handle_inline_define(CodegenContext *c, TreeNode *scope, TreeNode *node) {
  TreeNode *d = tree_node(node, A_KIND);
  if (!d) return;
  TreeNode *id = tree_node(d, A_ID);
  const char *name = id ? tree_text(id, L_SYMREP) : nullptr;
  if (d->kind == SQ_Z_DEF) {
    comment_out_stretch(c, node, node);
    if (name) c->defines.insert(name);
    return;
  }
  check_or_abort(d->kind == SQ_Z_IFD || d->kind == SQ_Z_IFN, 40813, 0);
  bool defined = name && c->defines.count(name);
  bool holds = d->kind == SQ_Z_IFD ? defined : !defined;
  TreeNode *ifline = tree_node(d, A_ZIFDEF) ? tree_node(d, A_ZIFDEF) : node;
  TreeNode *els = tree_node(d, A_ZRELSE);
  TreeNode *else_line = els ? tree_node(els, A_ELSE) : nullptr;
  TreeNode *end = tree_node(d, A_END) ? tree_node(d, A_END) : node;
  if (holds) {
    comment_out_stretch(c, ifline, ifline);
    walk_list(c, scope, tree_list(d, AS_LIST));
    comment_out_stretch(c, else_line ? else_line : end, end);
  } else if (!else_line) {
    comment_out_stretch(c, ifline, end);
  } else {
    comment_out_stretch(c, ifline, else_line);
    walk_list(c, scope, tree_list(els, AS_ELSE));
    comment_out_stretch(c, end, end);
  }
}

/*
** Whether an element of a parameter list of list_length elements would
** leave C that no compiler takes once it is commented out: an embedded
** statement or directive beside other parameters (a stray ','), and an
** EXEC ZULMAR IFDEF or IFNDEF, whose branches hold declarations.
*/
static bool breaks_parameter_list(TreeNode *node, int32_t list_length) {
  if (node->kind == T_P_DECL || node->kind == T_P_ABSD || node->kind == T_PZULDCL) return false;
  TreeNode *directive = node->kind == SQ_Z_PRE ? tree_node(node, A_KIND) : nullptr;
  return list_length > 1 || (directive && directive->kind != SQ_Z_DEF);
}

/* Visits one node after bringing the copy up to it. */
void walk_node(CodegenContext *c, TreeNode *scope, TreeNode *node, int32_t list_length) {
  if (!node) return;
  sync_source_position(c, node);
  if (c->walking_parameters != PL_NONE && breaks_parameter_list(node, list_length)) {
    report_node_error(&c->diag, KCS_STATEMENT_AMONG_PARAMETERS, "S", node);
    return;
  }
  switch (node->kind) {
    case SQ_IGNOR:
      comment_out_statement(c, node);
      break;
    case SQ_UKNWN:
      /* EXEC followed by a word that starts no statement kazc knows: the C
      ** compiler could make nothing of it either */
      report_node_error(&c->diag, KCS_UNKNOWN_EXEC, "S", node);
      break;
    case SQ_Z_PRE:
      handle_inline_define(c, scope, node);
      break;
    case SQ_INCFL:
      fips_note(c->driver, 720, node->line);
      break;
    case SQ_OPTIO: handle_inline_option(c, node); break;
    case T_ZULDCL: {
      ChunkedArray *list = tree_list(node, AS_DCL);
      walk_declare_section(c, scope, node, list, list ? list->last - list->first + 1 : 0);
      break;
    }
    case T_PZULDCL: {
      /* its parameters count among those of the list it stands in */
      int32_t count = 0;
      ChunkedArray *list = parameter_list(tree_node(node, A_PDCL), &count);
      walk_declare_section(c, scope, node, list, count + list_length - 1);
      break;
    }
    case T_P_DECL:
    case T_P_ABSD: walk_parameter(c, node, list_length); break;
    case T_DECL: {
      note_declared_names(c, tree_list(node, AS_LIST));
      enter_declaration(c, node);
      TreeNode *type_d = tree_node(node, A_DECL);
      TreeNode *spec = type_d ? tree_node(type_d, A_TYPE) : nullptr;
      if (spec && spec->kind == T_TY_VAR) {
        rewrite_varchar(c, node, type_d, spec);
        break;
      }
      rewrite_varchar_members(c, spec);
      walk_declarator_parameters(c, scope, tree_list(node, AS_LIST));
      break;
    }
    case T_TYPDEF:
      note_declared_names(c, tree_list(node, AS_LIST));
      enter_declaration(c, node);
      rewrite_varchar_members(c, tree_node(node, A_TYPE));
      walk_declarator_parameters(c, scope, tree_list(node, AS_LIST));
      break;
    case T_S_BODY: {
      TreeNode *body = tree_node(node, A_BODY);
      open_host_scope(c);
      if (TreeNode *types = prototype_parameters(node)) {
        walk_parameters(c, node, types, PL_DEFINITION);
      } else {
        enter_old_style_parameters(c, node);
      }
      walk_list(c, node, tree_list(node, AS_DCL));
      if (body) walk_list(c, node, tree_list(body, AS_LIST));
      close_host_scope(c);
      break;
    }
    case T_COMPND:
      open_host_scope(c);
      walk_list(c, scope, tree_list(node, AS_LIST));
      close_host_scope(c);
      break;
    case T_IF:
      walk_node(c, scope, tree_node(node, A_THEN), list_length);
      walk_node(c, scope, tree_node(node, A_ELSE), list_length);
      break;
    case T_CASE: case T_DEFAUL: case T_DO: case T_FOR: case T_LABEL: case T_SWITCH: case T_WHILE:
      walk_node(c, scope, tree_node(node, A_STMT), list_length);
      break;
    case T_SQL_ST:
      dispatch_statement(c, scope, node);
      break;
    default:
      break;
  }
}

/* Starts the copy at line 1 of the input, walks the external declarations
** and copies what is left of every open file. */
void walk_unit(CodegenContext *c, TreeNode *root) {
  c->current_file = c->open_files.empty() ? std::string() : c->open_files.front().name;
  c->synced_file = nullptr;
  emit_line_directive(c, 1, c->current_file.c_str());
  c->emit->cod += c->texts.after_directive;
  c->declare_depth = 0;
  walk_list(c, nullptr, tree_list(root, AS_EXDEC));
  if (c->error_number == 0)
    while (!c->open_files.empty()) copy_source_lines(c, -1, 0, false);
}
