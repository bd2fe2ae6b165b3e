/*
** The host-C sub-grammar's actions (rules 1 to 307): C declarations,
** declarators, types, statements and expressions as main-tree nodes, the
** declare sections, and the EXEC ZULMAR directives. Side effects on pass 2:
** typedef names registered, struct and union tags prefixed, declare
** sections marked, include directories added at once, and the
** no-expansion flag over a directive's head.
*/
#include <string>

#include "kz_actions_common.h"

namespace {

#define N(rule, kind, ...) {rule, kind, {__VA_ARGS__}, 0}
#define NE(rule, kind, end, ...) {rule, kind, {__VA_ARGS__}, end}

constexpr NodeRule kNodes[] = {
    N(7, T_IMMED),
    N(11, T_S_BODY, {A_DECL, 1}, {A_DECLTR, 2}, {AS_DCL, 3}, {A_BODY, 4}),
    NE(20, T_SQL_ST, 2, {A_STMT, 1}),
    NE(23, T_DECL, 3, {A_DECL, 1}, {AS_LIST, 2}),
    N(91, T_C_DECL, {A_DECLTR, 1}),
    N(92, T_C_DECL, {A_DECLTR, 1}, {A_INIT, 3}),
    NE(138, T_SQL_ST, 2, {A_STMT, 1}),
    N(41, T_ST_AUT), N(42, T_ST_REG), N(43, T_ST_STA), N(44, T_ST_EXT), N(79, T_QU_CON), N(80, T_QU_VOL),
    N(45, T_TY_VOI), N(49, T_TY_SIN), N(56, T_TY_FLO), N(57, T_TY_DOU), N(58, T_TY_DOU), N(59, T_TY_LDO),
    N(60, T_TY_LDO), N(62, T_TY_SIN), N(63, T_TY_UIN), N(64, T_TY_VAR), N(65, T_TY_CTX), N(66, T_TY_CUR),
    N(102, T_S_DECL, {A_DECLTR, 1}),
    N(103, T_BITFLD, {A_DECLTR, 1}, {A_RANGE, 3}),
    N(104, T_ENUM_S, {A_NAME, 2}, {AS_ENUM, 4}), N(105, T_ENUM_S, {A_NAME, 2}, {AS_ENUM, 4}),
    N(106, T_ENUM_S, {A_NAME, 2}),
    N(109, T_ENUM_, {A_ID, 1}), N(110, T_ENUM_, {A_ID, 1}, {A_VALUE, 3}),
    N(115, T_FUNC_D, {A_NAME, 1}, {A_PARM_T, 3}),
    N(116, T_F_DECL, {A_NAME, 1}, {AS_ID, 3}),
    N(119, T_ARR_D, {A_NAME, 1}, {A_BOUND, 3}),
    N(123, T_PNTR, {AS_TYQL, 2}), N(124, T_PNTR, {AS_TYQL, 2}, {A_POINT, 3}),
    N(131, TS_PARMS, {AS_PDCL, 1}), N(132, TS_ETC_, {AS_PDCL, 1}),
    N(135, T_P_DECL, {A_DECL, 1}, {A_DECLTR, 2}), N(136, T_P_ABSD, {A_DECL, 1}, {A_ABS_D, 2}),
    N(145, TS_INITS, {AS_INIT, 2}), N(146, TS_INITS, {AS_INIT, 2}),
    N(149, T_TYPE, {A_DECL, 1}, {A_NAME, 2}),
    N(151, T_ABS_D, {A_ABS_D, 1}),
    N(153, T_PTR_AB, {A_POINT, 1}, {A_DIR_D, 2}),
    N(157, T_ARR_AB, {A_DIR_D, 1}, {A_INDEX, 3}),
    N(159, T_FNC_AB, {A_DIR_D, 1}, {A_PARM_T, 3}),
    N(169, T_LABEL, {A_ID, 1}, {A_STMT, 3}),
    N(170, T_CASE, {A_CASE, 2}, {A_STMT, 4}),
    N(171, T_DEFAUL, {A_STMT, 3}),
    N(172, T_EXPR, {AS_EXPR, 1}),
    N(173, T_COMPND, {AS_LIST, 2}),
    N(180, T_IF, {AS_EXPR, 3}, {A_THEN, 5}),
    N(181, T_IF, {AS_EXPR, 3}, {A_THEN, 5}, {A_ELSE, 7}), N(182, T_IF, {AS_EXPR, 3}, {A_THEN, 5}, {A_ELSE, 7}),
    N(184, T_SWITCH, {AS_EXPR, 3}, {A_STMT, 5}),
    N(185, T_WHILE, {AS_EXPR, 3}, {A_STMT, 5}),
    N(186, T_DO, {AS_EXPR, 5}, {A_STMT, 2}),
    N(187, T_FOR, {AS_INIT, 3}, {AS_FINAL, 5}, {AS_INCR, 7}, {A_STMT, 9}),
    N(188, T_GOTO, {A_ID, 2}), N(189, T_CONT), N(190, T_BREAK), N(191, T_RETURN, {AS_EXPR, 2}),
    N(210, T_TERNRY, {A_EXPR, 1}, {AS_TRUE, 3}, {A_FALSE, 5}),
    N(213, T_CONSTE, {A_EXPR, 1}),
    N(227, T_BINARY, {A_LEFT, 1}, {A_OP, 2}, {A_RIGHT, 3}), N(233, T_BINARY, {A_LEFT, 1}, {A_OP, 2}, {A_RIGHT, 3}),
    N(237, T_BINARY, {A_LEFT, 1}, {A_OP, 2}, {A_RIGHT, 3}), N(241, T_BINARY, {A_LEFT, 1}, {A_OP, 2}, {A_RIGHT, 3}),
    N(246, T_BINARY, {A_LEFT, 1}, {A_OP, 2}, {A_RIGHT, 3}),
    N(248, T_CAST_E, {A_TYPE, 2}, {A_EXPR, 4}),
    N(250, T_PREINC, {A_EXPR, 2}), N(251, T_PREDEC, {A_EXPR, 2}),
    N(252, T_UN_EXP, {A_OP, 1}, {A_EXPR, 2}),
    N(253, T_SIZEXP, {A_EXPR, 2}), N(254, T_SIZTYP, {A_TYPE, 3}), N(255, T_VARARG),
    N(263, T_F_CALL, {A_NAME, 1}, {AS_ARGS, 3}),
    N(267, T_POSINC, {A_EXPR, 1}), N(268, T_POSDEC, {A_EXPR, 1}),
    N(269, T_S_OFF, {A_NAME, 1}, {A_ID, 3}), N(270, T_S_PTR, {A_NAME, 1}, {A_ID, 3}),
    N(271, T_ARR_E, {A_NAME, 1}, {AS_INDEX, 3}),
    N(273, T_NUMERI, {L_NUMREP, 1}),
    N(275, T_EXPR, {AS_EXPR, 2}),
    N(277, T_STRING, {L_SYMREP, 1}),
    N(224, T_U_EQ), N(225, T_U_NEQ), N(228, T_U_LT), N(229, T_U_GT), N(230, T_U_LTEQ), N(231, T_U_GTEQ),
    N(234, T_U_SHL), N(235, T_U_SHR), N(238, T_U_PLUS), N(239, T_U_NEG), N(242, T_U_MULT), N(243, T_U_DIV),
    N(244, T_U_MOD), N(256, T_U_ADDR), N(257, T_U_PNT), N(258, T_U_PLUS), N(259, T_U_NEG), N(260, T_U_COMP),
    N(261, T_U_NOT), N(262, T_U_XOR),
    N(292, SQ_Z_IFD), N(293, SQ_Z_IFN),
    N(291, SQ_Z_DEF, {A_ID, 2}),
};

/* Binary rules whose operator node the rule itself builds, at the left operand. */
constexpr struct {
  int16_t rule;
  NodeKind op;
} kOwnOperator[] = {{215, T_U_LOR}, {217, T_U_LAND}, {219, T_U_OR}, {221, T_U_XOR}, {223, T_U_AND}};

constexpr int16_t kNewList[] = {4, 17, 85, 89, 100, 107, 127, 133, 142, 147, 176, 194, 281};
constexpr int16_t kAppend2[] = {5, 16, 86, 128, 177};
constexpr int16_t kAppend3[] = {90, 101, 108, 134, 143, 148, 195, 282};
constexpr int16_t kEmpty[] = {26, 87, 98, 125, 140, 174, 192, 278, 280};
constexpr int16_t kZero[] = {38, 40, 71, 73, 111, 121, 129, 150, 154, 211, 283, 295};
constexpr int16_t kSecond[] = {24, 118, 156, 158};

constexpr ListRules kLists = list_rules(kNewList, kAppend2, kAppend3, kEmpty);
constexpr RuleSet kZeroRules(kZero);
constexpr RuleSet kSecondRules(kSecond);

enum { SIGNED_CODE = 335, UNION_CODE = 343 };

/* A type specifier with its positions of storage class, type and qualifier (0 when absent). */
struct SpecOrder {
  int16_t rule;
  int8_t store, type, qual;
};
constexpr SpecOrder kSpecs[] = {{28, 1, 2, 3}, {29, 1, 3, 2}, {30, 3, 2, 1}, {31, 2, 3, 1}, {32, 2, 1, 3},
                                {33, 3, 1, 2}, {34, 0, 1, 0}, {35, 2, 0, 1}, {36, 1, 0, 2}};
constexpr RuleSet kSpecRules = RuleSet::of(kSpecs);
constexpr RuleSet kOwnOperatorRules = RuleSet::of(kOwnOperator);
constexpr RuleSet kNodeRules = RuleSet::of(kNodes);

/* The families of the rules above, in the order they are tried. */
enum { F_OTHER, F_LIST, F_ZERO, F_SECOND, F_SPEC, F_OWN_OPERATOR, F_NODE };
constexpr RuleSet kFamilySets[] = {kLists.all, kZeroRules, kSecondRules, kSpecRules, kOwnOperatorRules, kNodeRules};
constexpr RuleFamilies kFamilies(kFamilySets);

TreeNode *type_descriptor(const Reduction &r, TreeNode *store, TreeNode *type, TreeNode *qual) {
  TreeNode *d = r.make(T_TYPE_D);
  if (!type) type = r.make(T_TY_SIN);
  tree_set_node(d, A_STORE, store);
  tree_set_node(d, A_TYPE, type);
  tree_set_node(d, A_ORIG, type);
  tree_set_node(d, A_QUAL, qual);
  return d;
}

/* The kind of a short/long (H) type with an optional signedness (S). */
NodeKind short_or_long(int32_t h, int32_t s, bool has_short = true) {
  bool u = s == G3_UNSIGNED;
  if (!has_short) return u ? T_TY_UIN : T_TY_SIN;
  if (h == G3_SHORT) return u ? T_TY_USH : T_TY_SSH;
  return u ? T_TY_ULO : T_TY_SLO;
}

/* Appends one piece of an include path (nothing for a missing piece). */
void path_append(const Reduction &, std::string *path, const char *piece) { *path += piece ? piece : ""; }

}  // namespace

/*
** The rules host_c_actions reduces with vorn_action_default alone (no case
** of their own, nothing done first): the engine reduces them itself and
** never calls the routine for them. A rule that gets a case must leave
** this set; the plain-rule check (sanitizer builds) stops on one that
** does not.
*/
constexpr VornRuleRange kPlainRanges[] = {
    {8, 8}, {10, 10}, {18, 19}, {21, 22}, {27, 27}, {37, 37}, {39, 39}, {67, 70}, {72, 72}, {74, 78},
    {83, 84}, {88, 88}, {97, 97}, {99, 99}, {112, 112}, {117, 117}, {120, 120}, {122, 122}, {126, 126},
    {130, 130}, {139, 139}, {141, 141}, {144, 144}, {152, 152}, {155, 155}, {160, 168}, {175, 175},
    {178, 179}, {183, 183}, {193, 193}, {196, 196}, {198, 209}, {212, 212}, {214, 214}, {216, 216},
    {218, 218}, {220, 220}, {222, 222}, {226, 226}, {232, 232}, {236, 236}, {240, 240}, {245, 245},
    {247, 247}, {249, 249}, {264, 266}, {272, 272}, {274, 274}, {279, 279}, {284, 284}, {297, 297}};
constinit const VornRuleSet host_c_plain_rules = VornRuleSet::of(kPlainRanges);

void host_c_actions(ParseMachine *m, int, void *context) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (!vorn_action_start(m) || m->no_actions) return;
  Reduction r{m, ctx};
  int rule = m->reducing_rule;
  switch (kFamilies.family(rule)) {
    case F_LIST:
      if (run_list_rule(r, kLists, rule)) return;
      break;
    case F_ZERO: return r.done(nullptr);
    case F_SECOND: return r.done(r.ref(2));
    case F_SPEC:
      for (const SpecOrder &s : kSpecs)
        if (s.rule == rule)
          return r.done(type_descriptor(r, s.store ? r.node(s.store) : nullptr, s.type ? r.node(s.type) : nullptr,
                                        s.qual ? r.node(s.qual) : nullptr));
      break;
    case F_OWN_OPERATOR:
      for (const auto &o : kOwnOperator) {
        if (o.rule != rule) continue;
        TreeNode *n = r.make(T_BINARY);
        tree_set_node(n, A_LEFT, r.node(1));
        tree_set_node(n, A_OP, r.make(o.op));
        tree_set_node(n, A_RIGHT, r.node(3));
        return r.done(n);
      }
      break;
    default: break;
  }
  if (TreeNode *n = kFamilies.family(rule) == F_NODE ? build_node_rule(r, kNodes, std::size(kNodes), rule) : nullptr) {
    if (rule == 210 || rule == 213) {
      /* nothing more */
    } else if (rule == 292 || rule == 293) {
      /* the IFDEF or IFNDEF node, completed by rule 290 */
    } else if (rule == 291) {
      ctx->no_expansion = 0;
    }
    return r.done(n);
  }
  switch (rule) {
    case 2:
    case 3: {
      TreeNode *unit = r.make(T_TRANSU);
      tree_set_list(unit, AS_EXDEC, rule == 2 ? r.list(1) : r.new_list());
      ctx->root = unit;
      if (NodeArena *a = heap_arena(ctx->heap, ctx->main_arena)) a->root = unit;
      return r.done(unit);
    }
    case 9: {
      TreeNode *d = r.make(T_DECL);
      TreeNode *spec = r.make(T_TYPE_D);
      TreeNode *type = r.make(T_TY_SIN);
      tree_set_node(spec, A_TYPE, type);
      tree_set_node(spec, A_ORIG, type);
      tree_set_node(d, A_DECL, spec);
      tree_set_list(d, AS_LIST, r.list(1));
      r.end(d, 2);
      return r.done(d);
    }
    case 12: {
      TreeNode *b = r.make(T_S_BODY);
      tree_set_node(b, A_DECLTR, r.node(1));
      tree_set_list(b, AS_DCL, r.list(2));
      tree_set_node(b, A_BODY, r.node(3));
      TreeNode *type = r.make(T_TY_SIN);
      TreeNode *spec = r.make(T_TYPE_D);
      tree_set_node(spec, A_TYPE, type);
      tree_set_node(spec, A_ORIG, type);
      tree_set_node(b, A_DECL, spec);
      return r.done(b);
    }
    case 13: {
      TreeNode *t = r.make(T_TYPDEF);
      tree_set_node(t, A_TYPE, tree_node(r.node(1), A_TYPE));
      tree_set_list(t, AS_LIST, r.list(2));
      register_typedef_names(ctx, t);
      return r.done(t);
    }
    case 14:
    case 15: {
      TreeNode *s = r.make(T_ZULDCL);
      tree_set_node(s, A_BEG, r.node(1));
      tree_set_list(s, AS_DCL, rule == 14 ? r.list(2) : r.new_list());
      tree_set_node(s, A_END, r.node(rule == 14 ? 3 : 2));
      if (rule == 14) mark_declare_section(ctx, s);
      return r.done(s);
    }
    case 25: {
      TreeNode *n = r.make(SQ_INCFL);
      r.end(n, 1);
      return r.done(n);
    }
    case 137: {
      TreeNode *s = r.make(T_PZULDCL);
      tree_set_node(s, A_BEG, r.node(1));
      tree_set_node(s, A_PDCL, r.node(2));
      tree_set_node(s, A_END, r.node(3));
      mark_declare_section(ctx, s);
      return r.done(s);
    }
    case 46:
      return r.done(r.make(r.number(1) == G3_UNSIGNED ? T_TY_UCH : T_TY_SCH));
    case 47:
      return r.done(r.make(r.number(2) == G3_UNSIGNED ? T_TY_UCH : T_TY_SCH));
    case 48: return r.done(r.make(short_or_long(r.number(1), r.number(2))));
    case 50: return r.done(r.make(short_or_long(r.number(2), r.number(3))));
    case 52: return r.done(r.make(short_or_long(r.number(1), r.number(3))));
    case 54: return r.done(r.make(short_or_long(r.number(1), r.number(2))));
    case 55:
    case 61: return r.done(r.make(short_or_long(r.number(2), r.number(1))));
    case 51: return r.done(r.make(short_or_long(r.number(3), r.number(2), r.number(3) != 0)));
    case 53: return r.done(r.make(short_or_long(r.number(3), r.number(1), r.number(3) != 0)));
    case 81: {
      ChunkedArray *members = r.list(4);
      if (r.number(1) == G3_STRUCT) {
        if (TreeNode *bound = varchar_struct_bound(ctx, r.node(2), members)) {
          TreeNode *v = r.make(T_TY_MVC);
          tree_set_node(v, A_LENGTH, bound);
          return r.done(v);
        }
      }
      TreeNode *s = r.make(r.number(1) == G3_STRUCT ? T_STR_S : T_UNI_S);
      if (TreeNode *tag = r.node(2)) prefix_struct_tag(ctx, tag);
      tree_set_node(s, A_ID, r.node(2));
      tree_set_list(s, AS_COMP, members);
      return r.done(s);
    }
    case 82: {
      TreeNode *s = r.make(r.number(1) == G3_STRUCT ? T_STR_S : T_UNI_S);
      prefix_struct_tag(ctx, r.node(2));
      tree_set_node(s, A_ID, r.node(2));
      return r.done(s);
    }
    case 93: {
      TreeNode *d = r.make(T_STRDCL);
      tree_set_node(d, A_DECL, r.node(1));
      ChunkedArray *members = r.list(2);
      tree_set_list(d, AS_STDCL, members);
      r.end(d, 3);
      int32_t count = members ? array_count(members) : 0;
      for (int32_t i = 0; i < count; i++)
        if (TreeNode *e = tree_list_node(members, members->first + i)) tree_set_node(e, A_DECL, r.node(1));
      return r.done(d);
    }
    case 94:
    case 95: {
      TreeNode *type = rule == 94 ? r.node(1) : r.node(2);
      TreeNode *qual = rule == 94 ? r.node(2) : r.node(1);
      TreeNode *d = r.make(T_TYPE_D);
      if (!type) type = r.make(T_TY_SIN);
      tree_set_node(d, A_TYPE, type);
      tree_set_node(d, A_ORIG, type);
      tree_set_node(d, A_QUAL, qual);
      return r.done(d);
    }
    case 96:
      return r.done(r.make(T_TY_SIN));
    case 113:
    case 114: {
      TreeNode *d = r.make(T_DECLTR, r.node(1) ? 1 : 2);
      tree_set_node(d, A_NAME, r.node(2));
      tree_set_node(d, A_POINT, r.node(1));
      if (!r.node(1)) {
        VornEntry *p = r.at(1), *q = r.at(2);
        if (p && q) {
          p->line = q->line;
          p->column = q->column;
          p->file = q->file;
        }
      }
      return r.done(d);
    }
    case 197: {
      TreeNode *a = r.make(T_ASSIGN);
      TreeNode *target = r.node(1);
      if (target && target->kind == T_CAST_E) target = tree_node(target, A_EXPR);
      tree_set_node(a, A_TARGET, target);
      tree_set_number(a, A_ASSOP, r.number(2));
      tree_set_node(a, A_SOURCE, r.node(3));
      return r.done(a);
    }
    case 276: {
      TreeNode *s = r.node(1);
      std::string joined = std::string(tree_text(s, L_SYMREP) ? tree_text(s, L_SYMREP) : "") + (r.text(2) ? r.text(2) : "");
      tree_set_text(s, L_SYMREP, context_strdup(ctx, joined.c_str()));
      return r.done(s);
    }
    case 285:
    case 287:
      ctx->no_expansion = 1;
      return r.done(nullptr);
    case 289:
      ctx->no_expansion = 0;
      return r.done(nullptr);
    case 286: {
      TreeNode *n = r.make(SQ_OPTIO);
      tree_set_node(n, A_OPTION, r.node(5));
      r.end(n, 7);
      ctx->no_expansion = 0;
      return r.done(n);
    }
    case 296: {
      TreeNode *n = r.make(SQ_Z_OPT);
      tree_set_node(n, A_OPT, r.node(1));
      const char *name = tree_text(r.node(1), L_SYMREP);
      char *value = context_strdup(ctx, r.text(3));
      if (name && option_find(ctx->driver->options, name) == OPT_INCLUDE) {
        char *dir = context_strdup(ctx, value);
        add_include_directory(ctx->pp, dir);
      }
      tree_set_text(n, L_VAL, unquote_string(ctx->pp, value));
      return r.done(n);
    }
    case 288: {
      TreeNode *n = r.make(SQ_Z_PRE);
      TreeNode *kind = r.node(3);
      tree_set_node(n, A_KIND, kind);
      r.end(n, 4);
      if (kind && (kind->kind == SQ_Z_IFD || kind->kind == SQ_Z_IFN)) {
        if (TreeNode *head = tree_node(kind, A_ZIFDEF)) {
          head->line = r.at(1)->line;
          head->column = r.at(1)->column;
        }
        if (TreeNode *endn = tree_node(kind, A_END)) r.end(endn, 4);
      }
      return r.done(n);
    }
    case 290: {
      TreeNode *n = r.node(1);
      tree_set_node(n, A_ID, r.node(2));
      TreeNode *head = r.make(SQ_IGNOR, 1);
      r.end(head, 4);
      tree_set_node(n, A_ZIFDEF, head);
      tree_set_list(n, AS_LIST, r.list(5));
      tree_set_node(n, A_ZRELSE, r.node(6));
      tree_set_node(n, A_END, r.make(SQ_IGNOR, 7));
      return r.done(n);
    }
    case 294: {
      TreeNode *n = r.make(SQ_ZRELSE);
      TreeNode *e = r.make(SQ_IGNOR, 1);
      r.end(e, 2);
      tree_set_node(n, A_ELSE, e);
      tree_set_list(n, AS_ELSE, r.list(3));
      return r.done(n);
    }
    case 298: {
      std::string path = std::string(r.text(1) ? r.text(1) : "") + "\"";
      return r.done(context_strdup(ctx, path.c_str()));
    }
    case 299:
    case 300: {
      /* the path grows as long as it needs: no fixed-size buffer */
      std::string path = rule == 300 ? "\"" : (r.text(1) ? r.text(1) : "");
      path_append(r, &path, r.text(rule == 300 ? 1 : 2));
      return r.done(context_strdup(ctx, path.c_str()));
    }
    case 301:
      return r.done(tree_text(r.node(1), L_SYMREP));
    case 302:
      return r.done(r.text(1));
    case 303: return r.done("/");
    case 304: return r.done(".");
    case 305: return r.done(":");
    case 306: return r.done("[");
    case 307: return r.done("]");
    default:
      vorn_action_default(m);
      return;
  }
}
