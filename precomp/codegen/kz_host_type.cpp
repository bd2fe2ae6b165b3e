/*
** Host names and the typing and C text of host expressions: the table of
** host declarations the walk has seen, the type behind a host expression
** (base type, pointer and array levels, string length, element count), and
** the expression rendered again as C text for the generated code.
*/
#include "kz_code_texts.h"
#include "kz_codegen_internal.h"

namespace {

/* The identifier under a declarator, or null. */
TreeNode *declarator_name(TreeNode *n) {
  while (n && n->kind != T_ID) {
    if (n->kind != T_DECLTR && n->kind != T_ARR_D && n->kind != T_F_DECL && n->kind != T_FUNC_D) return nullptr;
    n = tree_node(n, A_NAME);
  }
  return n;
}

/* Enters one name. */
void enter(CodegenContext *c, const char *name, TreeNode *decl, TreeNode *type_d, TreeNode *declarator,
           bool is_typedef, bool is_parameter) {
  if (!name) return;
  HostName h;
  h.name = name;
  h.decl = decl;
  h.type_d = type_d;
  h.declarator = declarator;
  h.is_typedef = is_typedef;
  h.is_parameter = is_parameter;
  auto placed = c->host_index.try_emplace(h.name, SIZE_MAX).first;
  h.shadowed = placed->second;
  placed->second = c->host_table.size();
  c->host_table.push_back(h);
}

/* Enters the tag of a struct or union specifier that has members. */
void enter_tag(CodegenContext *c, TreeNode *spec) {
  if (!spec || (spec->kind != T_STR_S && spec->kind != T_UNI_S) || !tree_list(spec, AS_COMP)) return;
  TreeNode *id = tree_node(spec, A_ID);
  if (id && tree_text(id, L_SYMREP)) enter(c, tree_text(id, L_SYMREP), spec, nullptr, nullptr, false, false);
}

/* Whether a single array bound of the type is its string length: the
** character types, and the TYPE and VAR datatypes of character data. */
bool is_character(const HostType *t) {
  if (t->equivalence) return is_character_equivalence(t->equivalence);
  return t->base == T_TY_SCH || t->base == T_TY_UCH || t->base == T_TY_VAR;
}

/* Number of pointer levels of a declarator's A_POINT chain. */
int32_t pointer_levels(TreeNode *declarator) {
  int32_t n = 0;
  for (TreeNode *p = declarator ? tree_node(declarator, A_POINT) : nullptr; p; p = tree_node(p, A_POINT)) n++;
  return n;
}

/*
** The array part of a declarator: one bound of a character type is its
** string length, a second bound (or the bound of a non-character type) the
** element count; VARCHAR elements are padded to whole 4-byte words. 384
** (S) for a missing bound, 337 (S) for a shape the binding cannot use.
*/
void apply_array_declarator(CodegenContext *c, TreeNode *declarator, HostType *t) {
  TreeNode *arr = declarator ? tree_node(declarator, A_NAME) : nullptr;
  if (!arr || arr->kind != T_ARR_D) return;
  if (t->written != T_TY_VAR) t->indirection++;
  if (!tree_node(arr, A_BOUND)) {
    report_node_error(&c->diag, KCS_M_HOST_ARRAY_WITHOUT_A_BOUND, "S", arr);
    return;
  }
  bool had_length = t->length != 0;
  int32_t e = fold_constant(c, tree_node(arr, A_BOUND));
  TreeNode *inner = tree_node(arr, A_NAME);
  bool two = inner && inner->kind == T_ARR_D;
  if (is_character(t) && !had_length) {
    t->length = e;
    t->dimension = 0;
  } else {
    t->dimension = e;
  }
  if (two) {
    t->indirection++;
    if (!is_character(t) || had_length || !tree_node(inner, A_BOUND) ||
        (tree_node(inner, A_NAME) && tree_node(inner, A_NAME)->kind == T_ARR_D)) {
      report_node_error(&c->diag, KCS_M_ARRAY_OF_THIS_TYPE_AND_DIMENSION, "S", arr);
      return;
    }
    t->dimension = fold_constant(c, tree_node(inner, A_BOUND));
    if (t->base == T_TY_VAR) t->length = ((t->length + 5) & ~3) - 2;
  }
}

/* Completes struct, union and VARCHAR-shaped struct types: the declaring
** node becomes the specifier with the members (a tag reference is looked
** up), or the VARCHAR-shaped struct with its length. */
void complete_aggregate_type(CodegenContext *c, TreeNode *spec, TreeNode *at, HostType *t) {
  if (t->base == T_STR_S || t->base == T_UNI_S) {
    if (spec && !tree_list(spec, AS_COMP)) {
      TreeNode *id = tree_node(spec, A_ID);
      const HostName *tag = id ? lookup_host_name(c, tree_text(id, L_SYMREP)) : nullptr;
      if (!tag || !tag->decl || (tag->decl->kind != T_STR_S && tag->decl->kind != T_UNI_S)) {
        report_node_error_fmt(&c->diag, KCS_M_UNDECLARED_HOST_VARIABLE_S, "S", at, symbol_text(id));
        t->base = 0;
        return;
      }
      spec = tag->decl;
    }
    t->declaring = spec;
  } else if (t->base == T_TY_MVC) {
    t->declaring = spec;
    t->length = fold_constant(c, tree_node(spec, A_LENGTH));
  }
}

/*
** Types a declaration: its type specifier (typedef names resolved with the
** typedef's own array and pointer levels first), then the declarator's
** arrays and pointers, then the aggregate's members.
*/
void type_declaration(CodegenContext *c, TreeNode *spec, TreeNode *orig, TreeNode *declarator, TreeNode *at,
                      HostType *t) {
  t->written = orig ? orig->kind : 0;
  int depth = 0;
  while (spec && spec->kind == T_TY_TYP && depth++ < 64) {
    const HostName *td = lookup_host_name(c, tree_text(spec, L_SYMREP));
    if (!td) {
      report_node_error_fmt(&c->diag, KCS_M_UNDECLARED_HOST_VARIABLE_S, "S", at, symbol_text(spec));
      t->base = 0;
      return;
    }
    if (!td->is_typedef) {
      report_node_error(&c->diag, KCS_M_HOST_VARIABLE_USED_AS_A_TYPE, "S", at);
      t->base = 0;
      return;
    }
    /* a typedef name given a datatype by EXEC SQL TYPE types as that */
    TreeNode *equivalence = equivalence_of(c, td->decl);
    spec = equivalence ? equivalence : tree_node(td->type_d, A_TYPE);
    if (spec && spec->kind == T_TYPE_D) spec = tree_node(spec, A_TYPE);
    HostType inner;
    inner.base = spec ? spec->kind : 0;
    inner.written = inner.base;
    inner.equivalence = equivalence;
    apply_array_declarator(c, td->declarator, &inner);
    t->indirection += inner.indirection + pointer_levels(td->declarator);
    if (inner.length) t->length = inner.length;
    if (inner.dimension) t->dimension = inner.dimension;
    if (t->written == T_TY_TYP) t->written = inner.base;
  }
  t->base = spec ? spec->kind : 0;
  if (t->base == SQ_TYPE || t->base == SQ_VAR) t->equivalence = spec;
  apply_array_declarator(c, declarator, t);
  t->indirection += pointer_levels(declarator);
  complete_aggregate_type(c, spec, at, t);
}

void type_identifier(CodegenContext *c, TreeNode *id, HostType *t) {
  const HostName *h = lookup_host_name(c, tree_text(id, L_SYMREP));
  if (!h || !h->type_d) {
    if (c->dynamic_text) return;
    if (h) report_node_error(&c->diag, KCS_M_CONSTANT_OR_UNSUPPORTED_HOST_REFERENCE_CANNOT, "S", id);
    else report_node_error_fmt(&c->diag, KCS_M_UNDECLARED_HOST_VARIABLE_S, "S", id, symbol_text(id));
    return;
  }
  if (h->is_typedef) {
    report_node_error(&c->diag, KCS_M_TYPE_NAME_USED_AS_A_HOST, "S", id);
    return;
  }
  if (c->unit.ansi_mode && h->decl && schema_slot(&tree_schema_main, h->decl->kind, A_ANSIOK) &&
      tree_number(h->decl, A_ANSIOK) != 1) {
    report_node_error(&c->diag, KCS_M_HOST_VARIABLE_NOT_DECLARED_IN_A, "S", id);
    return;
  }
  type_entry(c, h, id, t);
}

/* The member declaration of a struct specifier named name, or null; *declarator receives its declarator. */
TreeNode *find_member(TreeNode *spec, const char *name, TreeNode **declarator) {
  ChunkedArray *comps = spec ? tree_list(spec, AS_COMP) : nullptr;
  for (int32_t i = comps ? comps->first : 0; comps && i <= comps->last; i++) {
    TreeNode *sd = tree_list_node(comps, i);
    ChunkedArray *decls = sd ? tree_list(sd, AS_STDCL) : nullptr;
    for (int32_t j = decls ? decls->first : 0; decls && j <= decls->last; j++) {
      TreeNode *m = tree_list_node(decls, j);
      TreeNode *id = m ? declarator_name(tree_node(m, A_DECLTR)) : nullptr;
      if (id && name && std::string(tree_text(id, L_SYMREP) ? tree_text(id, L_SYMREP) : "") == name) {
        *declarator = tree_node(m, A_DECLTR);
        return m;
      }
    }
  }
  return nullptr;
}

/* The member declaration a member access names, its declarator into
** *declarator; null after 326 (S) for -> on no pointer or . on a pointer,
** 327 (S) on no struct, 328 (S) for no such member. */
TreeNode *struct_member(CodegenContext *c, TreeNode *n, TreeNode **declarator) {
  HostType s;
  host_expression_type(c, tree_node(n, A_NAME), &s);
  if (s.base == 0) return nullptr;
  bool arrow = n->kind == T_S_PTR;
  if (arrow != (s.indirection > 0)) {
    report_node_error(&c->diag, KCS_M_MEMBER_ACCESS_DOES_NOT_MATCH_THE, "S", n);
    return nullptr;
  }
  if (s.base != T_STR_S && s.base != T_UNI_S) {
    report_node_error(&c->diag, KCS_M_MEMBER_ACCESS_ON_A_HOST_VARIABLE, "S", n);
    return nullptr;
  }
  TreeNode *id = tree_node(n, A_ID);
  TreeNode *member = find_member(s.declaring, id ? tree_text(id, L_SYMREP) : nullptr, declarator);
  if (!member) report_node_error(&c->diag, KCS_M_NO_SUCH_MEMBER_IN_THE_HOST, "S", n);
  return member;
}

void type_member_access(CodegenContext *c, TreeNode *n, HostType *t) {
  TreeNode *declarator = nullptr;
  TreeNode *member = struct_member(c, n, &declarator);
  if (!member) return;
  t->declaring = member;
  t->member = true;
  TreeNode *type_d = tree_node(member, A_DECL);
  if (member->kind == T_BITFLD) {
    t->base = type_d && tree_node(type_d, A_TYPE) ? tree_node(type_d, A_TYPE)->kind : 0;
    t->indirection += pointer_levels(declarator);
    return;
  }
  TreeNode *equivalence = equivalence_of(c, member);
  type_declaration(c,
                   equivalence ? equivalence
                   : type_d    ? tree_node(type_d, A_TYPE)
                               : nullptr,
                   type_d ? tree_node(type_d, A_ORIG) : nullptr, declarator, n, t);
  t->declaring = member;
}

void append_expression(CodegenContext *c, TreeNode *n);

void append_list(CodegenContext *c, ChunkedArray *l) {
  for (int32_t i = l ? l->first : 0; l && i <= l->last; i++) {
    if (i > l->first) c->expr_text += code_text(c, KCS_T_COMMA);
    append_expression(c, tree_list_node(l, i));
  }
}

void append_declarator(CodegenContext *c, TreeNode *n) {
  if (!n) return;
  switch (n->kind) {
    case T_ID: c->expr_text += tree_text(n, L_SYMREP) ? tree_text(n, L_SYMREP) : ""; break;
    case T_DECLTR: append_declarator(c, tree_node(n, A_NAME)); break;
    default: append_expression(c, n); break;
  }
}

/* Renders one expression node (table of the host-expression forms); 319 (S) for any other. */
void append_expression(CodegenContext *c, TreeNode *n) {
  if (!n) return;
  std::string &s = c->expr_text;
  switch (n->kind) {
    case T_ID: case T_STRING: s += tree_text(n, L_SYMREP) ? tree_text(n, L_SYMREP) : ""; break;
    case T_NUMERI: s += tree_text(n, L_NUMREP) ? tree_text(n, L_NUMREP) : ""; break;
    case T_ARR_E:
      append_expression(c, tree_node(n, A_NAME));
      s += code_text(c, KCS_T_LBRACKET);
      append_list(c, tree_list(n, AS_INDEX));
      s += code_text(c, KCS_T_RBRACKET);
      break;
    case T_ASSIGN:
      s += code_text(c, KCS_T_LPAREN);
      append_expression(c, tree_node(n, A_TARGET));
      s += kz_msg(&c->kcs, 2000 + tree_number(n, A_ASSOP));
      append_expression(c, tree_node(n, A_SOURCE));
      s += code_text(c, KCS_T_RPAREN);
      break;
    case T_CAST_E: case T_CONSTE: append_expression(c, tree_node(n, A_EXPR)); break;
    case T_F_CALL:
      append_declarator(c, tree_node(n, A_NAME));
      s += code_text(c, KCS_T_LPAREN);
      append_list(c, tree_list(n, AS_ARGS));
      s += code_text(c, KCS_T_RPAREN);
      break;
    case T_S_OFF: case T_S_PTR: {
      s += code_text(c, KCS_T_LPAREN);
      append_expression(c, tree_node(n, A_NAME));
      s += kz_msg(&c->kcs, n->kind == T_S_OFF ? KCS_T_DOT : KCS_T_ARROW);
      TreeNode *id = tree_node(n, A_ID);
      s += id && tree_text(id, L_SYMREP) ? tree_text(id, L_SYMREP) : "";
      s += code_text(c, KCS_T_RPAREN);
      break;
    }
    case TS_INITS:
      s += code_text(c, KCS_T_LBRACE);
      append_list(c, tree_list(n, AS_INIT));
      s += code_text(c, KCS_T_RBRACE);
      break;
    case T_DESIG: {
      /* .member and [index] designators, then = and the initialiser */
      ChunkedArray *l = tree_list(n, AS_LIST);
      for (int32_t i = l ? l->first : 0; l && i <= l->last; i++) {
        TreeNode *d = tree_list_node(l, i);
        if (d && d->kind == T_ID) {
          s += kz_msg(&c->kcs, KCS_T_DOT);
          s += tree_text(d, L_SYMREP) ? tree_text(d, L_SYMREP) : "";
        } else {
          s += code_text(c, KCS_T_LBRACKET);
          append_expression(c, d);
          s += code_text(c, KCS_T_RBRACKET);
        }
      }
      s += kz_msg(&c->kcs, 2000 + '=');
      append_expression(c, tree_node(n, A_INIT));
      break;
    }
    default:
      report_node_error(&c->diag, KCS_M_HOST_VARIABLE_OR_DATATYPE_OF_A, "S", n);
      break;
  }
}

}  // namespace

/* Types the declaration of a host-name entry (a variable given a datatype
** by EXEC SQL VAR types as that); at is the node for messages. */
void type_entry(CodegenContext *c, const HostName *h, TreeNode *at, HostType *t) {
  t->declaring = h->decl;
  t->parameter = h->is_parameter;
  TreeNode *equivalence = equivalence_of(c, h->decl);
  type_declaration(c, equivalence ? equivalence : tree_node(h->type_d, A_TYPE),
                   tree_node(h->type_d, A_ORIG), h->declarator, at, t);
  /* ARRAYLEN names the array's count variable; 360 (S) when what is
  ** bound is no array of elements (a string's single bound is its length) */
  if (!c->array_lengths.empty() && t->base) {
    auto counted = c->array_lengths.find(h->decl);
    if (counted != c->array_lengths.end()) {
      if (t->dimension != 0) t->array_length = counted->second;
      else report_node_error(&c->diag, KCS_M_ARRAYLEN_GIVEN_FOR_A_HOST_VARIABLE, "S", at);
    }
  }
}

TreeNode *resolve_struct_member(CodegenContext *c, TreeNode *ref) {
  TreeNode *declarator = nullptr;
  return struct_member(c, ref, &declarator);
}

/* Enters a typedef name that EXEC SQL TYPE declares on the spot. */
void enter_equivalence_typedef(CodegenContext *c, const char *name, TreeNode *type_stmt) {
  enter(c, name, type_stmt, type_stmt, nullptr, true, false);
}

void open_host_scope(CodegenContext *c) { c->scope_marks.push_back(c->host_table.size()); }

/* Drops the entries of the innermost scope: each name's index goes back to the entry it hid. */
void close_host_scope(CodegenContext *c) {
  if (c->scope_marks.empty()) return;
  size_t mark = c->scope_marks.back();
  for (size_t i = c->host_table.size(); i-- > mark;) {
    auto it = c->host_index.find(c->host_table[i].name);
    if (it != c->host_index.end()) it->second = c->host_table[i].shadowed;
  }
  c->host_table.resize(mark);
  c->scope_marks.pop_back();
}

/* The latest entry of name still in scope, found through the index; null when none. */
const HostName *lookup_host_name(CodegenContext *c, const char *name) {
  if (!name) return nullptr;
  auto it = c->host_index.find(name);
  if (it == c->host_index.end() || it->second == SIZE_MAX) return nullptr;
  return &c->host_table[it->second];
}

/* Enters the declarators of a T_DECL or T_TYPDEF, and a struct tag declared with them. */
void enter_declaration(CodegenContext *c, TreeNode *decl) {
  bool is_typedef = decl->kind == T_TYPDEF;
  TreeNode *type_d = is_typedef ? decl : tree_node(decl, A_DECL);
  TreeNode *spec = type_d ? tree_node(type_d, A_TYPE) : nullptr;
  if (spec && spec->kind == T_TYPE_D) spec = tree_node(spec, A_TYPE);
  enter_tag(c, spec);
  ChunkedArray *list = tree_list(decl, AS_LIST);
  for (int32_t i = list ? list->first : 0; list && i <= list->last; i++) {
    TreeNode *d = tree_list_node(list, i);
    TreeNode *declarator = d ? tree_node(d, A_DECLTR) : nullptr;
    TreeNode *id = declarator_name(declarator);
    if (id) enter(c, tree_text(id, L_SYMREP), d, type_d, declarator, is_typedef, false);
  }
}

TreeNode *prototype_parameters(TreeNode *function) {
  TreeNode *d = tree_node(function, A_DECLTR);
  TreeNode *f = d ? tree_node(d, A_NAME) : nullptr;
  while (f && f->kind == T_DECLTR) f = tree_node(f, A_NAME);
  return f && f->kind == T_FUNC_D ? tree_node(f, A_PARM_T) : nullptr;
}

void enter_parameter(CodegenContext *c, TreeNode *p) {
  TreeNode *id = declarator_name(tree_node(p, A_DECLTR));
  if (id)
    enter(c, tree_text(id, L_SYMREP), p, tree_node(p, A_DECL), tree_node(p, A_DECLTR), false, true);
}

void enter_old_style_parameters(CodegenContext *c, TreeNode *function) {
  ChunkedArray *old = tree_list(function, AS_DCL);
  for (int32_t i = old ? old->first : 0; old && i <= old->last; i++) {
    TreeNode *decl = tree_list_node(old, i);
    if (!decl || decl->kind != T_DECL) continue;
    size_t from = c->host_table.size();
    enter_declaration(c, decl);
    for (size_t k = from; k < c->host_table.size(); k++) c->host_table[k].is_parameter = true;
  }
}

/*
** Types a host expression by the kind of its node: names through the
** host-name table, member accesses through the struct's members,
** subscripts one level down, computed expressions by their target.
*/
void host_expression_type(CodegenContext *c, TreeNode *n, HostType *t) {
  if (!n) return;
  switch (n->kind) {
    case T_ID: type_identifier(c, n, t); break;
    case T_S_OFF: case T_S_PTR: type_member_access(c, n, t); break;
    case T_ARR_E:
      host_expression_type(c, tree_node(n, A_NAME), t);
      t->dimension = 0;
      t->indirection--;
      break;
    case T_ASSIGN:
      host_expression_type(c, tree_node(n, A_TARGET), t);
      t->computed = 1;
      break;
    case T_TERNRY:
      host_expression_type(c, tree_node(n, A_FALSE), t);
      t->computed = 1;
      break;
    case T_CONSTE: case T_CAST_E: case T_POSDEC: case T_POSINC: case T_PREDEC: case T_PREINC:
      host_expression_type(c, tree_node(n, A_EXPR), t);
      break;
    case T_NUMERI: t->base = t->written = T_TY_SIN; break;
    case T_SIZEXP: case T_SIZTYP: t->base = t->written = T_TY_UIN; t->computed = 1; break;
    case T_STRING: t->indirection++; t->base = t->written = T_TY_SCH; break;
    default:
      report_node_error(&c->diag, KCS_M_HOST_VARIABLE_OR_DATATYPE_OF_A, "S", n);
      break;
  }
}

const char *symbol_text(TreeNode *n) {
  const char *text = n ? tree_text(n, L_SYMREP) : nullptr;
  return text ? text : "";
}

std::string render_c_expression(CodegenContext *c, TreeNode *expr) {
  c->expr_text.clear();
  append_expression(c, expr);
  return c->expr_text;
}
