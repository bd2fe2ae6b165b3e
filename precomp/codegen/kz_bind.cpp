/*
** Binding of host references: each typed host variable (and its indicator)
** becomes one binding of the statement, with the external datatype, length
** and address form the run-time library needs, and its placeholder goes
** into the SQL text. Host values are always bound, never written into the
** SQL text.
*/
#include "kz_code_texts.h"
#include "kz_codegen_internal.h"

namespace {

/* Type code and length of the C scalar types, sized as the x86-64 Linux
** target lays them out. */
struct ScalarType {
  uint32_t base;
  int32_t type;
  int32_t length;
};
const ScalarType kScalars[] = {
    {T_TY_SSH, 3, 2},
    {T_TY_SIN, 3, 4},
    {T_TY_SLO, 3, 8},
    {T_TY_USH, 68, 2},
    {T_TY_UIN, 68, 4},
    {T_TY_ULO, 68, 8},
    {T_TY_FLO, 4, 4},
    {T_TY_DOU, 4, 8},
    /* cursor and context variables, bound only inside KX/SQL blocks */
    {T_TY_CUR, 102, 4},
    {T_TY_CTX, 110, 4},
};

/* Whether host is one of the national-character names of option 22. */
bool is_multibyte_host_name(CodegenContext *c, const std::string &host) {
  const char *value = nullptr;
  int32_t unused = 0;
  bool found = false;
  while (option_next_value(c->options, OPT_NLS_CHAR, &value, &unused))
    if (value && host == value) found = true;
  return found;
}

/*
** Character types: CHARZ-style 97 or CHAR 1 by option 6 (plus 0x400 for a
** national-character name); a character array passes its address and
** length, a single char is a one-byte scalar, a pointer to char passes its
** address with no length; VARCHARs carry the two length bytes. 377 (F) for
** an array of VARCHAR-shaped structs, 383 (S) for an array of national
** characters, 319 (S) for any other type.
*/
void map_character_type(CodegenContext *c, const HostType &t, BindDescriptor *b, TreeNode *node) {
  bool multibyte = c->unit.nls_local && is_multibyte_host_name(c, b->host);
  switch (t.base) {
    case T_TY_SCH: case T_TY_UCH: {
      b->type = c->unit.charz ? 1 : 97;
      if (multibyte) b->type |= 0x400;
      if (t.length != 0) {
        b->length = t.length;
        b->flags |= 4;
      } else if (t.indirection <= 0) {
        b->flags = (b->flags & ~4) | 2;
        b->length = 1;
        b->type = 1;
      } else {
        b->length = 0;
        b->flags |= 4;
      }
      break;
    }
    case T_TY_MVC:
      b->type = multibyte ? 1033 : 9;
      if (t.dimension > 1 && b->type == 9) {
        report_node_error(&c->diag, KCS_M_ARRAY_OF_VARCHAR_STRUCTURES_NOT_ALLOWED, "F", t.declaring ? t.declaring : node);
        return;
      }
      if (t.indirection != 0) {
        b->flags |= 4;
      } else {
        b->length = t.length + 2;
        b->flags |= 2;
      }
      break;
    case T_TY_VAR:
      b->type = multibyte ? 1033 : 9;
      if (t.length <= 0) {
        b->flags |= 4;
      } else {
        b->length = t.length + 2;
        b->flags |= t.dimension > 1 ? 4 : 2;
      }
      break;
    default:
      report_node_error(&c->diag, KCS_M_HOST_VARIABLE_OR_DATATYPE_OF_A, "S", node);
      return;
  }
  if ((b->type & 0x400) && t.dimension > 1) report_node_error(&c->diag, KCS_M_ARRAY_OF_NATIONAL_CHARACTER_HOST_VARIABLES, "S", t.declaring ? t.declaring : node);
}

/* An indicator must be a 2-byte integer (short, or a TYPE or VAR datatype
** of two bytes): 367 (S) otherwise. */
bool indicator_type_sound(CodegenContext *c, const HostType &i, TreeNode *node) {
  if (i.base == T_TY_SSH) return true;
  if (i.equivalence) {
    TreeNode *dt = tree_node(i.equivalence, A_SQTYPE);
    const char *size = dt && dt->kind == SQ_DTINT ? tree_text(dt, L_SIZE) : nullptr;
    if (dt && (dt->kind == SQ_DTSMI || (size && std::string(size) == "2"))) return true;
  }
  report_node_error(&c->diag, KCS_M_INDICATOR_VARIABLE_MUST_BE_A_SHORT, "S", node);
  return false;
}

/* An indicator array must have at least the host array's elements: 365 (S). */
bool indicator_dimension_sound(CodegenContext *c, const HostType &h, const HostType *i, TreeNode *node) {
  if (!i || i->dimension >= h.dimension) return true;
  report_node_error(&c->diag, KCS_M_INDICATOR_ARRAY_SMALLER_THAN_THE_HOST, "S", node);
  return false;
}

/* The placeholder of a host text already bound in this statement, or empty. */
std::string earlier_placeholder(CodegenContext *c, const std::string &host) {
  for (const auto &p : c->placeholders)
    if (p.first == host) return p.second;
  return std::string();
}

/* The member declarators of a struct specifier in declaration order. */
std::vector<TreeNode *> struct_members(TreeNode *spec) {
  std::vector<TreeNode *> out;
  ChunkedArray *comps = spec ? tree_list(spec, AS_COMP) : nullptr;
  for (int32_t i = comps ? comps->first : 0; comps && i <= comps->last; i++) {
    TreeNode *sd = tree_list_node(comps, i);
    ChunkedArray *decls = sd ? tree_list(sd, AS_STDCL) : nullptr;
    for (int32_t j = decls ? decls->first : 0; decls && j <= decls->last; j++)
      if (tree_list_node(decls, j)) out.push_back(tree_list_node(decls, j));
  }
  return out;
}

/* The name of a member declarator. */
const char *member_name(TreeNode *m) {
  TreeNode *n = tree_node(m, A_DECLTR);
  while (n && n->kind != T_ID) n = tree_node(n, A_NAME);
  return n ? tree_text(n, L_SYMREP) : nullptr;
}

/* The type of one member of a host struct, from its member declaration. */
void member_type(CodegenContext *c, TreeNode *m, HostType *t) {
  HostName h;
  h.decl = m;
  h.type_d = tree_node(m, A_DECL);
  h.declarator = tree_node(m, A_DECLTR);
  *t = HostType();
  type_entry(c, &h, m, t);
  t->member = true;
  t->declaring = m;
}

/* Scalar binding: the placeholder (an earlier one for the same host text),
** the indicator's, then the binding. */
void bind_scalar(CodegenContext *c, TreeNode *host, TreeNode *bind, TreeNode *indic, const std::string &text,
                 const HostType &h, const std::string *itext, const HostType *i, int32_t mode) {
  c->sql_text += code_text(c, KCS_T_COLON);
  std::string ph = earlier_placeholder(c, text);
  if (ph.empty()) {
    TreeNode *e = tree_node(bind, A_EXPR);
    if (e && (e->kind == T_NUMERI || e->kind == T_STRING)) {
      report_node_error(&c->diag, KCS_M_CONSTANT_OR_UNSUPPORTED_HOST_REFERENCE_CANNOT, "S", bind);
      return;
    }
    ph = tree_text(bind, L_SYMREP) ? tree_text(bind, L_SYMREP) : "";
    c->placeholders.emplace_back(text, ph);
  }
  c->sql_text += ph;
  if (i) {
    if (!indicator_type_sound(c, *i, indic)) return;
    c->sql_text += code_text(c, KCS_T_COLON);
    c->sql_text += tree_text(indic, L_SYMREP) ? tree_text(indic, L_SYMREP) : "";
  }
  if (!indicator_dimension_sound(c, h, i, indic)) return;
  BindDescriptor b;
  if (new_bind_descriptor(c, text, itext, h, mode, i, host, &b)) c->binds.push_back(std::move(b));
}

/*
** Struct expansion: one binding per member in declaration order, with the
** members of an indicator struct at the same positions; placeholders s1,
** s2... (s2:i2, s4:i4... with indicators) separated by commas.
*/
void bind_struct(CodegenContext *c, TreeNode *host, TreeNode *indic, const std::string &text, const HostType &h,
                 const std::string *itext, const HostType *i, int32_t mode) {
  std::vector<TreeNode *> members = struct_members(h.declaring);
  std::vector<TreeNode *> imembers;
  if (i) {
    if (i->base != T_STR_S) {
      report_node_error(&c->diag, KCS_M_INDICATOR_OF_A_HOST_STRUCTURE_MUST, "S", indic);
      return;
    }
    imembers = struct_members(i->declaring);
    if (imembers.size() != members.size()) {
      report_node_error(&c->diag, KCS_M_INDICATOR_STRUCTURE_HAS_ANOTHER_NUMBER_OF, "S", indic);
      return;
    }
  }
  const char *sep = kz_msg(&c->kcs, h.indirection > 0 ? KCS_T_ARROW : KCS_T_DOT);
  const char *isep = i ? kz_msg(&c->kcs, i->indirection > 0 ? KCS_T_ARROW : KCS_T_DOT) : "";
  bool first = true;
  for (size_t k = 0; k < members.size(); k++) {
    TreeNode *m = members[k];
    if (m->kind == T_BITFLD) {
      report_node_error(&c->diag, KCS_M_BIT_FIELD_MEMBER_OF_A_HOST, "S", host);
      continue;
    }
    check_or_abort(m->kind == T_S_DECL, 40904, 0);
    HostType mt;
    member_type(c, m, &mt);
    if (mt.base == T_STR_S || mt.base == T_UNI_S) {
      report_node_error(&c->diag, KCS_M_STRUCTURE_MEMBER_THAT_IS_ITSELF_A, "S", host);
      return;
    }
    std::string mtext = text + sep + (member_name(m) ? member_name(m) : "");
    HostType it;
    std::string itext_m;
    if (i) {
      member_type(c, imembers[k], &it);
      itext_m = *itext + isep + (member_name(imembers[k]) ? member_name(imembers[k]) : "");
      if (!indicator_type_sound(c, it, indic)) return;
    }
    if (!indicator_dimension_sound(c, mt, i ? &it : nullptr, indic)) return;
    BindDescriptor b;
    if (!new_bind_descriptor(c, mtext, i ? &itext_m : nullptr, mt, mode, i ? &it : nullptr, host, &b)) return;
    c->binds.push_back(std::move(b));
    if (!first) c->sql_text += code_text(c, KCS_T_COMMA);
    first = false;
    c->sql_text += code_text(c, KCS_T_COLON);
    if (i) {
      c->temp_counter += 2;
      c->sql_text += kz_msg_format(&c->kcs, KCS_T_S_N_I_N, c->temp_counter, c->temp_counter);
    } else {
      c->temp_counter += 1;
      c->sql_text += kz_msg_format(&c->kcs, KCS_T_S_N, c->temp_counter);
    }
  }
}

}  // namespace

/*
** A binding for the typed host text: scalar or address form from the
** pointer level, the indicator's form, then type code and length by the C
** type. Returns false after a diagnostic (336 (S) for a type that cannot
** be bound; long double, which no external datatype holds, is one).
*/
bool new_bind_descriptor(CodegenContext *c, const std::string &host, const std::string *indicator,
                         const HostType &h, int32_t mode, const HostType *i, TreeNode *node, BindDescriptor *b) {
  *b = BindDescriptor();
  b->host = host;
  if (indicator && i) {
    b->indicator = *indicator;
    b->has_indicator = true;
  }
  b->mode = mode;
  b->dimension = h.dimension;
  b->array_count = h.array_length;
  b->line = node ? node->line : 0;
  b->column = node ? node->column : 0;
  b->flags = h.indirection <= 0 ? 2 : 4;
  int32_t ind_flags = !b->has_indicator ? 0 : (i->indirection <= 0 ? 32 : 64);
  b->flags |= ind_flags;
  int before = c->error_number;
  switch (h.base) {
    case T_TY_SCH: case T_TY_UCH: case T_TY_VAR: case T_TY_MVC:
      map_character_type(c, h, b, node);
      b->flags |= ind_flags;
      break;
    case SQ_TYPE:
    case SQ_VAR:
      if (!bind_equivalenced_type(c, h, b, node)) return false;
      /* an external datatype says how the value is held, which a
      ** national-character name would say again */
      if (c->unit.nls_local && is_multibyte_host_name(c, host))
        report_node_error(&c->diag, KCS_M_HOST_VARIABLE_NAMED_IN_NLS_CHAR_379, "S", node);
      break;
    default: {
      const ScalarType *s = nullptr;
      for (const ScalarType &e : kScalars)
        if (e.base == h.base) s = &e;
      if (!s) {
        report_node_error(&c->diag, h.base == T_TY_LDO ? 319 : 336, "S", node);
        return false;
      }
      b->type = s->type;
      b->length = s->length;
      if (c->unit.nls_local && is_multibyte_host_name(c, host))
        report_node_error(&c->diag, KCS_M_HOST_VARIABLE_NAMED_IN_NLS_CHAR_378, "S", node);
      break;
    }
  }
  return c->error_number == before;
}

/* bind_host_reference without the check of KX/SQL blocks. */
static void bind_reference(CodegenContext *c, TreeNode *host, int32_t mode) {
  /* every binding made for the reference takes its clause depth */
  struct ScopeOfBinds {
    CodegenContext *c;
    size_t first;
    uint16_t scope;
    ~ScopeOfBinds() {
      for (size_t k = first; k < c->binds.size(); k++) c->binds[k].scope = scope;
    }
  };
  TreeNode *reference = tree_node(host, A_HOST);
  ScopeOfBinds scoped{
      c, c->binds.size(),
      static_cast<uint16_t>(reference && schema_slot(&tree_schema_main, reference->kind, A_SCOPE)
                                ? tree_number(reference, A_SCOPE)
                                : 0)};
  TreeNode *bind = reference;
  TreeNode *indic = tree_node(host, A_INDIC);
  TreeNode *expr = bind ? tree_node(bind, A_EXPR) : nullptr;
  if (!expr) return;
  if (expr->kind == T_F_CALL) {
    report_node_error(&c->diag, KCS_M_FUNCTION_CALL_NOT_ALLOWED_AS_A, "S", expr);
    return;
  }
  std::string text = render_c_expression(c, expr);
  if (c->dynamic_text) {
    /* a prepared text keeps its host references as written; the values
    ** come with the EXECUTE that runs it */
    c->sql_text += code_text(c, KCS_T_COLON);
    c->sql_text += text;
    if (indic && tree_node(indic, A_EXPR)) {
      c->sql_text += code_text(c, KCS_T_COLON);
      c->sql_text += render_c_expression(c, tree_node(indic, A_EXPR));
    }
    return;
  }
  HostType h;
  host_expression_type(c, expr, &h);
  HostType i;
  std::string itext;
  bool with_indicator = false;
  if (indic && tree_node(indic, A_EXPR)) {
    host_expression_type(c, tree_node(indic, A_EXPR), &i);
    if (i.base) {
      itext = render_c_expression(c, tree_node(indic, A_EXPR));
      with_indicator = true;
    }
  }
  /* a reference in a KX/SQL block stands at the block's position; its
  ** expression at its own place in the block's lines */
  TreeNode *at = c->statement_code == 6 ? expr : host;
  switch (h.base) {
    case 0:
      return; /* reported while typing */
    case T_ENUM_S:
    case T_TY_VOI: report_node_error(&c->diag, KCS_M_ENUM_OR_VOID_HOST_VARIABLE_NOT, "S", at); return;
    case T_UNI_S: report_node_error(&c->diag, KCS_M_UNION_NOT_ALLOWED_AS_A_HOST, "S", at); return;
    case T_TY_CTX: case T_TY_CUR:
      if (c->statement_code != 6) {
        report_node_error(&c->diag, KCS_M_HOST_VARIABLE_OR_DATATYPE_OF_A, "S", expr);
        return;
      }
      /* a KX/SQL block passes them on as they are */
      bind_scalar(c, at, bind, indic, text, h, with_indicator ? &itext : nullptr,
                  with_indicator ? &i : nullptr, mode);
      return;
    case T_STR_S:
      bind_struct(c, at, indic, text, h, with_indicator ? &itext : nullptr,
                  with_indicator ? &i : nullptr, mode);
      return;
    default:
      bind_scalar(c, at, bind, indic, text, h, with_indicator ? &itext : nullptr,
                  with_indicator ? &i : nullptr, mode);
      return;
  }
}

/*
** Binds one SQ_HOST reference: types and renders the host expression and
** its indicator, then by the type: a struct expands to its members, a
** scalar or character type is one binding; other types are refused. In a
** PREPARE text the reference stays as written. A KX/SQL block takes no
** national-character variable (381 (S) at the expression).
*/
void bind_host_reference(CodegenContext *c, TreeNode *host, int32_t mode) {
  size_t before = c->binds.size();
  bind_reference(c, host, mode);
  TreeNode *reference = tree_node(host, A_HOST);
  TreeNode *expr = reference ? tree_node(reference, A_EXPR) : nullptr;
  if (c->error_number == 0 && c->statement_code == 6 && c->binds.size() > before && expr &&
      (c->binds.back().type & 0x400))
    report_node_error(&c->diag, KCS_M_NATIONAL_CHARACTER_HOST_VARIABLE_NOT_ALLOWED, "S", expr);
}

void bind_host_list(CodegenContext *c, ChunkedArray *list, int32_t mode, bool separators) {
  for (int32_t k = list ? list->first : 0; list && k <= list->last; k++) {
    if (separators && k > list->first) c->sql_text += code_text(c, KCS_T_COMMA);
    bind_host_reference(c, tree_list_node(list, k), mode);
  }
  if (separators) c->sql_text += code_text(c, KCS_T_SPACE);
}
