/*
** EXEC SQL TYPE and EXEC SQL VAR: a typedef name (TYPE) or a host variable
** or struct member (VAR) takes an external datatype, which then decides
** how its bindings pass the value to the run-time library: the type code,
** the length (written, or the host declaration's for the character
** datatypes), and for DISPLAY the precision and scale. EXEC SQL ARRAYLEN
** gives a host array the variable holding its count of elements.
*/
#include <cstdlib>

#include "kz_code_texts.h"
#include "kz_codegen_internal.h"

namespace {

/* The datatype node of a TYPE or VAR statement. */
TreeNode *datatype_of(const TreeNode *equivalence) {
  return equivalence ? tree_node(const_cast<TreeNode *>(equivalence), A_SQTYPE) : nullptr;
}

/* The written size of a datatype, -1 when none was written. */
int32_t written_size(TreeNode *dt) {
  if (!schema_slot(&tree_schema_main, dt->kind, L_SIZE)) return -1;
  const char *size = tree_text(dt, L_SIZE);
  return size && *size ? std::atoi(size) : -1;
}

/* A number attribute of a datatype written as text, or fallback. */
int32_t written_number(TreeNode *dt, MainAttr a, int32_t fallback) {
  if (!schema_slot(&tree_schema_main, dt->kind, a)) return fallback;
  const char *text = tree_text(dt, a);
  return text && *text ? std::atoi(text) : fallback;
}

/* One external datatype: its type code and how its length comes about. */
enum LengthRule : uint8_t {
  LR_SIZE_OR_HOST,   /* the written size, else the host declaration's length */
  LR_SIZE_OR_HOST_2, /* the same plus the 2-byte length field */
  LR_SIZE_OR_HOST_4, /* the same plus the 4-byte length field */
  LR_SIZE,           /* the written size (INTEGER, UNSIGNED) */
  LR_FIXED,          /* always the fixed length */
  LR_PRECISION,      /* FLOAT: the written precision, else the fixed length */
  LR_NONE,           /* DISPLAY: no length, precision and scale instead */
};
struct ExternalType {
  NodeKind kind;
  int32_t code;
  LengthRule rule;
  int32_t fixed;
  bool character; /* takes its length from a character declaration */
  bool text;      /* character data: an AT name or a statement text may have it */
};
const ExternalType kExternalTypes[] = {
    {SQ_DTCHA, 1, LR_SIZE_OR_HOST, 0, true, true},
    {SQ_DTVC2, 1, LR_SIZE_OR_HOST, 0, true, true},
    {SQ_DTDAT, 12, LR_FIXED, 7, true, false},
    {SQ_DTDIS, 91, LR_NONE, 0, false, false},
    {SQ_DTDP, 4, LR_FIXED, 8, false, false},
    {SQ_DTFCHAR, 96, LR_SIZE_OR_HOST, 0, true, true},
    {SQ_DTFLO, 4, LR_PRECISION, 4, false, false},
    {SQ_DTINT, 3, LR_SIZE, 0, false, false},
    {SQ_DTLNG, 8, LR_SIZE_OR_HOST, 0, true, false},
    {SQ_DTLNR, 24, LR_SIZE_OR_HOST, 0, true, false},
    {SQ_DTLNV, 94, LR_SIZE_OR_HOST_4, 0, false, true},
    {SQ_DTLVRA, 95, LR_SIZE_OR_HOST_4, 0, true, false},
    {SQ_DTRAW, 23, LR_SIZE_OR_HOST, 0, true, false},
    {SQ_DTREA, 4, LR_FIXED, 4, false, false},
    {SQ_DTROW, 11, LR_FIXED, 16, true, false},
    {SQ_DTSMI, 3, LR_FIXED, 2, false, false},
    {SQ_DTSTR, 5, LR_SIZE_OR_HOST, 0, true, true},
    {SQ_DTUNS, 68, LR_SIZE, 0, false, false},
    {SQ_DTVAN, 6, LR_SIZE_OR_HOST, 0, true, false},
    {SQ_DTVC, 9, LR_SIZE_OR_HOST_2, 0, true, true},
    {SQ_DTVRA, 15, LR_SIZE_OR_HOST_2, 0, true, false},
    {SQ_DTZCHAR, 97, LR_SIZE_OR_HOST, 0, true, true},
};

const ExternalType *external_type(const TreeNode *dt) {
  for (const ExternalType &e : kExternalTypes)
    if (dt && e.kind == dt->kind) return &e;
  return nullptr;
}

/* The size VAR gives INTEGER and UNSIGNED written without one: the size
** of the variable's C type on this target. */
const char *c_integer_size(uint32_t base) {
  switch (base) {
    case T_TY_SSH:
    case T_TY_USH: return "2";
    case T_TY_SLO:
    case T_TY_ULO: return "8";
    default: return "4";
  }
}

}  // namespace

bool is_character_equivalence(const TreeNode *equivalence) {
  const ExternalType *e = external_type(datatype_of(equivalence));
  return e && e->character;
}

/*
** TYPE names a typedef name: declared before, or (unless the whole C is
** parsed, 322 (S)) declared here; VAR names a variable or a struct member.
** TYPE on a variable or VAR on a typedef name is 351 (S). VAR gives INTEGER
** and UNSIGNED without a size the size of the variable's C type.
*/
int handle_type_equivalence(CodegenContext *c, TreeNode *stmt) {
  bool is_type = stmt->kind == SQ_TYPE;
  TreeNode *target = tree_node(stmt, is_type ? A_ID : A_VAR);
  if (!target) return 2;
  TreeNode *decl = nullptr;
  bool typedef_name = false;
  if (target->kind == T_ID) {
    const char *name = tree_text(target, L_SYMREP);
    const HostName *h = lookup_host_name(c, name);
    if (!h) {
      if (!is_type || option_is(c->options, OPT_PARSE, KW_FULL)) {
        report_node_error_fmt(&c->diag, KCS_M_UNDECLARED_HOST_VARIABLE_S, "S", stmt, name ? name : "");
        return 2;
      }
      enter_equivalence_typedef(c, name, stmt);
      c->equivalences[stmt] = stmt;
      return 0;
    }
    decl = h->decl;
    typedef_name = h->is_typedef;
    if (!is_type && !typedef_name) {
      HostType t;
      type_entry(c, h, stmt, &t);
      TreeNode *dt = datatype_of(stmt);
      if (dt && (dt->kind == SQ_DTINT || dt->kind == SQ_DTUNS) && written_size(dt) < 0)
        tree_set_text(dt, L_SIZE, c_integer_size(t.base));
    }
  } else {
    decl = resolve_struct_member(c, target);
    if (!decl) return 2;
    check_or_abort(decl->kind == T_S_DECL || decl->kind == T_BITFLD, 40812, 0);
  }
  if (is_type != typedef_name) {
    report_node_error(&c->diag, KCS_M_TYPE_APPLIES_TO_TYPE_NAMES_AND, "S", stmt);
    return 2;
  }
  c->equivalences[decl] = stmt;
  return 0;
}

/*
** The binding of an equivalenced type: the datatype's code and length
** (written size, else the host declaration's length, plus the length
** field of the VARCHAR-like types), DISPLAY's precision and scale, the
** address form for TYPE ... REFERENCE. 350 (S) for the DECIMAL and NUMBER
** datatypes, which have no external form, and for a datatype whose length
** would be unknown (no size written and a host declaration without one).
*/
bool bind_equivalenced_type(CodegenContext *c, const HostType &h, BindDescriptor *b,
                            TreeNode *node) {
  TreeNode *dt = datatype_of(h.equivalence);
  const ExternalType *e = external_type(dt);
  if (!e) {
    report_node_error(&c->diag, KCS_M_DATATYPE_HAS_NO_EXTERNAL_FORM_OR, "S", dt ? dt : node);
    return false;
  }
  b->type = e->code;
  int32_t size = written_size(dt);
  int32_t length = -1;
  switch (e->rule) {
    case LR_SIZE_OR_HOST: length = size >= 0 ? size : h.length; break;
    case LR_SIZE_OR_HOST_2: length = (size >= 0 ? size : h.length) + 2; break;
    case LR_SIZE_OR_HOST_4: length = (size >= 0 ? size : h.length) + 4; break;
    case LR_SIZE: length = size; break;
    case LR_FIXED: length = e->fixed; break;
    case LR_PRECISION: length = written_number(dt, L_PREC, e->fixed); break;
    case LR_NONE:
      length = 0;
      b->precision = written_number(dt, L_PREC, 0);
      b->scale = written_number(dt, L_SCALE, 0);
      break;
  }
  /* a pointer passes its room at run time; anything else needs a length */
  bool unknown =
      e->rule != LR_NONE && (length <= 0 || (e->rule == LR_SIZE_OR_HOST_2 && length <= 2) ||
                             (e->rule == LR_SIZE_OR_HOST_4 && length <= 4));
  if (unknown && !(h.indirection > 0 && h.length == 0 && size < 0 && e->rule != LR_SIZE)) {
    report_node_error(&c->diag, KCS_M_DATATYPE_HAS_NO_EXTERNAL_FORM_OR, "S", dt);
    return false;
  }
  b->length = unknown ? 0 : length;
  if (h.equivalence->kind == SQ_TYPE && tree_node(h.equivalence, A_REFER))
    b->flags = (b->flags & ~2) | 4;
  return true;
}

/* The declarator under a declaration's declarator chain that carries the
** name: an array declarator when the name is declared as an array. */
static TreeNode *name_declarator(const HostName *h) {
  return h && h->declarator ? tree_node(h->declarator, A_NAME) : nullptr;
}

/*
** ARRAYLEN array (count): array must be a host array (358 (S)), count an
** int variable that is neither array nor pointer (359 (S)); a name not
** declared is 322 (S).
*/
int handle_arraylen(CodegenContext *c, TreeNode *stmt) {
  TreeNode *array_id = tree_node(stmt, A_ARRAYID);
  TreeNode *length_id = tree_node(stmt, A_LENID);
  const HostName *array = array_id ? lookup_host_name(c, tree_text(array_id, L_SYMREP)) : nullptr;
  const HostName *length =
      length_id ? lookup_host_name(c, tree_text(length_id, L_SYMREP)) : nullptr;
  for (auto [id, h] : {std::pair{array_id, array}, std::pair{length_id, length}}) {
    if (!h) {
      report_node_error_fmt(&c->diag, KCS_M_UNDECLARED_HOST_VARIABLE_S, "S", id ? id : stmt, symbol_text(id));
      return 2;
    }
  }
  TreeNode *arr = name_declarator(array);
  if (array->is_typedef || !array->decl || array->decl->kind != T_C_DECL || !arr ||
      arr->kind != T_ARR_D) {
    report_node_error(&c->diag, KCS_M_ARRAYLEN_NEEDS_A_HOST_ARRAY_DECLARED, "S", array_id);
    return 2;
  }
  TreeNode *ld = name_declarator(length);
  TreeNode *spec = length->type_d ? tree_node(length->type_d, A_TYPE) : nullptr;
  if (length->is_typedef || !length->decl ||
      (length->decl->kind != T_C_DECL && length->decl->kind != T_P_DECL) || !spec ||
      spec->kind != T_TY_SIN || (ld && ld->kind == T_ARR_D) ||
      (length->declarator && tree_node(length->declarator, A_POINT))) {
    report_node_error(&c->diag, KCS_M_ARRAYLEN_LENGTH_MUST_BE_AN_INT, "S", length_id);
    return 2;
  }
  c->array_lengths[array->decl] = tree_text(length_id, L_SYMREP);
  return 0;
}
