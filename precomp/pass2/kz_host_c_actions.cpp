/*
** The host-C sub-grammar's actions (g3's kcpgrm rules): C declarations,
** declarators, types, statements and expressions as main-tree nodes, the
** declare sections, and the EXEC ZULMAR directives. Side effects on pass 2:
** typedef names registered, struct and union tags prefixed, declare
** sections marked, include directories added at once, and the
** no-expansion flag over a directive's head.
*/
#include <string>

#include "g3_rules.h"
#include "kz_actions_common.h"

namespace {

// A row gives a grammar rule, the kind of node it builds and pairs of attribute and position.
// Positions count the symbols on the rule's right side from 1, punctuation and keywords included.
// For a declarator with an initializer, the declarator is 1, the equals sign 2 and the initializer
// 3, so A_INIT takes 3. The final 0 means the row names no end symbol.
#define N(rule, kind, ...) {rule, kind, {__VA_ARGS__}, 0}
// Like N, but end is the position of the symbol that closes the construct, a semicolon in the rows
// below. It is the table's counterpart of the r.end calls in host_c_actions.
#define NE(rule, kind, end, ...) {rule, kind, {__VA_ARGS__}, end}

// Rules that need no more than one node with attributes copied from fixed positions. kNodeRules is
// built from this table, so a new row joins the F_NODE family by itself. A rule that has a row
// returns as soon as its node is built and does not reach its case in the switch at the end of
// host_c_actions. Extra work for such a rule belongs in the block after build_node_rule. When a
// grammar rule gains or loses a symbol, the positions in its row must move with it.
constexpr NodeRule kNodes[] = {
    N(g3rule::external_decl__IMMED_PREPROC, T_IMMED),
    N(g3rule::function_definition__decl_specs_func_decltr_opt_zul_decl_list_compound_stmt, T_S_BODY,
      {A_DECL, 1}, {A_DECLTR, 2}, {AS_DCL, 3}, {A_BODY, 4}),
    NE(g3rule::zul_decl_item__datatype_equiv_semi, T_SQL_ST, 2, {A_STMT, 1}),
    NE(g3rule::c_decl__decl_specs_opt_init_decltr_list_semi, T_DECL, 3, {A_DECL, 1}, {AS_LIST, 2}),
    N(g3rule::init_decltr__decltr, T_C_DECL, {A_DECLTR, 1}),
    N(g3rule::init_decltr__decltr_eq_initializer, T_C_DECL, {A_DECLTR, 1}, {A_INIT, 3}),
    NE(g3rule::parm_decl__datatype_equiv_semi, T_SQL_ST, 2, {A_STMT, 1}),
    N(g3rule::storage_class_spec__AUTO, T_ST_AUT),
    N(g3rule::storage_class_spec__REGISTER, T_ST_REG),
    N(g3rule::storage_class_spec__STATIC, T_ST_STA),
    N(g3rule::storage_class_spec__EXTERN, T_ST_EXT),
    N(g3rule::type_qualifier__CONST, T_QU_CON),
    N(g3rule::type_qualifier__VOLATILE, T_QU_VOL),
    N(g3rule::type_spec__VOID, T_TY_VOI),
    N(g3rule::type_spec__INT, T_TY_SIN),
    N(g3rule::type_spec__FLOAT, T_TY_FLO),
    N(g3rule::type_spec__LONG_FLOAT, T_TY_DOU),
    N(g3rule::type_spec__DOUBLE, T_TY_DOU),
    N(g3rule::type_spec__LONG_DOUBLE, T_TY_LDO),
    N(g3rule::type_spec__DOUBLE_LONG, T_TY_LDO),
    N(g3rule::type_spec__SIGNED, T_TY_SIN),
    N(g3rule::type_spec__UNSIGNED, T_TY_UIN),
    N(g3rule::type_spec__VARCHAR, T_TY_VAR),
    N(g3rule::type_spec__SQL_CONTEXT, T_TY_CTX),
    N(g3rule::type_spec__SQL_CURSOR, T_TY_CUR),
    N(g3rule::struct_decltr__decltr, T_S_DECL, {A_DECLTR, 1}),
    N(g3rule::struct_decltr__opt_decltr_colon_const_expr, T_BITFLD, {A_DECLTR, 1}, {A_RANGE, 3}),
    N(g3rule::enum_spec__ENUM_opt_id_lbrace_enumerator_list_rbrace, T_ENUM_S, {A_NAME, 2},
      {AS_ENUM, 4}),
    N(g3rule::enum_spec__ENUM_opt_id_lbrace_enumerator_list_comma_rbrace, T_ENUM_S, {A_NAME, 2},
      {AS_ENUM, 4}),
    N(g3rule::enum_spec__ENUM_id, T_ENUM_S, {A_NAME, 2}),
    N(g3rule::enumerator__id, T_ENUM_, {A_ID, 1}),
    N(g3rule::enumerator__id_eq_const_expr, T_ENUM_, {A_ID, 1}, {A_VALUE, 3}),
    N(g3rule::direct_func_decltr__direct_decltr_lparen_parm_type_list_rparen, T_FUNC_D, {A_NAME, 1},
      {A_PARM_T, 3}),
    N(g3rule::direct_func_decltr__direct_decltr_lparen_opt_id_list_rparen, T_F_DECL, {A_NAME, 1},
      {AS_ID, 3}),
    N(g3rule::direct_decltr__direct_decltr_lbracket_opt_const_expr_rbracket, T_ARR_D, {A_NAME, 1},
      {A_BOUND, 3}),
    N(g3rule::pointer__star_opt_type_qualifier_list, T_PNTR, {AS_TYQL, 2}),
    N(g3rule::pointer__star_opt_type_qualifier_list_pointer, T_PNTR, {AS_TYQL, 2}, {A_POINT, 3}),
    N(g3rule::parm_type_list__parm_list, TS_PARMS, {AS_PDCL, 1}),
    N(g3rule::parm_type_list__parm_list_comma_ETC, TS_ETC_, {AS_PDCL, 1}),
    N(g3rule::parm_decl__decl_specs_decltr, T_P_DECL, {A_DECL, 1}, {A_DECLTR, 2}),
    N(g3rule::parm_decl__decl_specs_opt_abstract_decltr, T_P_ABSD, {A_DECL, 1}, {A_ABS_D, 2}),
    N(g3rule::initializer__lbrace_initializer_list_rbrace, TS_INITS, {AS_INIT, 2}),
    N(g3rule::initializer__lbrace_initializer_list_comma_rbrace, TS_INITS, {AS_INIT, 2}),
    N(g3rule::type_name__spec_qualifier_opt_abstract_decltr, T_TYPE, {A_DECL, 1}, {A_NAME, 2}),
    N(g3rule::opt_abstract_decltr__abstract_decltr, T_ABS_D, {A_ABS_D, 1}),
    N(g3rule::abstract_decltr__opt_pointer_direct_abstract_decltr, T_PTR_AB, {A_POINT, 1},
      {A_DIR_D, 2}),
    N(g3rule::direct_abstract_decltr__opt_direct_abstract_decltr_lbracket_opt_const_expr_rbracket,
      T_ARR_AB, {A_DIR_D, 1}, {A_INDEX, 3}),
    N(g3rule::direct_abstract_decltr__direct_abstract_decltr_lparen_opt_parm_type_list_rparen,
      T_FNC_AB, {A_DIR_D, 1}, {A_PARM_T, 3}),
    N(g3rule::labeled_stmt__id_colon_decl_or_stmt, T_LABEL, {A_ID, 1}, {A_STMT, 3}),
    N(g3rule::labeled_stmt__CASE_const_expr_colon_decl_or_stmt, T_CASE, {A_CASE, 2}, {A_STMT, 4}),
    N(g3rule::labeled_stmt__DEFAULT_colon_decl_or_stmt, T_DEFAUL, {A_STMT, 3}),
    N(g3rule::expr_stmt__opt_expr_semi, T_EXPR, {AS_EXPR, 1}),
    N(g3rule::compound_stmt__lbrace_opt_decl_stmt_list_rbrace, T_COMPND, {AS_LIST, 2}),
    N(g3rule::unmatched_stmt__IF_lparen_c_expr_rparen_decl_or_stmt, T_IF, {AS_EXPR, 3},
      {A_THEN, 5}),
    N(g3rule::unmatched_stmt__IF_lparen_c_expr_rparen_matched_stmt_ELSE_unmatched_stmt, T_IF,
      {AS_EXPR, 3}, {A_THEN, 5}, {A_ELSE, 7}),
    N(g3rule::matched_stmt__IF_lparen_c_expr_rparen_matched_stmt_ELSE_matched_stmt, T_IF,
      {AS_EXPR, 3}, {A_THEN, 5}, {A_ELSE, 7}),
    N(g3rule::switch_stmt__SWITCH_lparen_c_expr_rparen_decl_or_stmt, T_SWITCH, {AS_EXPR, 3},
      {A_STMT, 5}),
    N(g3rule::iteration_stmt__WHILE_lparen_c_expr_rparen_decl_or_stmt, T_WHILE, {AS_EXPR, 3},
      {A_STMT, 5}),
    N(g3rule::iteration_stmt__DO_decl_or_stmt_WHILE_lparen_c_expr_rparen_semi, T_DO, {AS_EXPR, 5},
      {A_STMT, 2}),
    N(g3rule::iteration_stmt__FOR_lparen_opt_expr_semi_opt_expr_semi_opt_expr_rparen_decl_or_stmt,
      T_FOR, {AS_INIT, 3}, {AS_FINAL, 5}, {AS_INCR, 7}, {A_STMT, 9}),
    N(g3rule::jump_stmt__GOTO_id_semi, T_GOTO, {A_ID, 2}),
    N(g3rule::jump_stmt__CONTINUE_semi, T_CONT),
    N(g3rule::jump_stmt__BREAK_semi, T_BREAK),
    N(g3rule::jump_stmt__RETURN_opt_expr_semi, T_RETURN, {AS_EXPR, 2}),
    N(g3rule::conditional_expr__logical_OR_expr_query_c_expr_colon_conditional_expr, T_TERNRY,
      {A_EXPR, 1}, {AS_TRUE, 3}, {A_FALSE, 5}),
    N(g3rule::const_expr__conditional_expr, T_CONSTE, {A_EXPR, 1}),
    N(g3rule::equality_expr__equality_expr_equality_op_relational_expr, T_BINARY, {A_LEFT, 1},
      {A_OP, 2}, {A_RIGHT, 3}),
    N(g3rule::relational_expr__relational_expr_relational_op_shift_expr, T_BINARY, {A_LEFT, 1},
      {A_OP, 2}, {A_RIGHT, 3}),
    N(g3rule::shift_expr__shift_expr_shift_op_additive_expr, T_BINARY, {A_LEFT, 1}, {A_OP, 2},
      {A_RIGHT, 3}),
    N(g3rule::additive_expr__additive_expr_additive_op_multiplicative_expr, T_BINARY, {A_LEFT, 1},
      {A_OP, 2}, {A_RIGHT, 3}),
    N(g3rule::multiplicative_expr__multiplicative_expr_multiplicative_op_cast_expr, T_BINARY,
      {A_LEFT, 1}, {A_OP, 2}, {A_RIGHT, 3}),
    N(g3rule::cast_expr__lparen_type_name_rparen_cast_expr, T_CAST_E, {A_TYPE, 2}, {A_EXPR, 4}),
    N(g3rule::unary_expr__INC_unary_expr, T_PREINC, {A_EXPR, 2}),
    N(g3rule::unary_expr__DEC_unary_expr, T_PREDEC, {A_EXPR, 2}),
    N(g3rule::unary_expr__unary_operator_cast_expr, T_UN_EXP, {A_OP, 1}, {A_EXPR, 2}),
    N(g3rule::unary_expr__SIZEOF_unary_expr, T_SIZEXP, {A_EXPR, 2}),
    N(g3rule::unary_expr__SIZEOF_lparen_type_name_rparen, T_SIZTYP, {A_TYPE, 3}),
    N(g3rule::unary_expr__ETC, T_VARARG),
    N(g3rule::c_call_expr__postfix_expr_lparen_opt_argument_expr_list_rparen, T_F_CALL, {A_NAME, 1},
      {AS_ARGS, 3}),
    N(g3rule::postfix_expr__postfix_expr_INC, T_POSINC, {A_EXPR, 1}),
    N(g3rule::postfix_expr__postfix_expr_DEC, T_POSDEC, {A_EXPR, 1}),
    N(g3rule::c_struct_ref__postfix_expr_dot_id, T_S_OFF, {A_NAME, 1}, {A_ID, 3}),
    N(g3rule::c_struct_ref__postfix_expr_POINTS_id, T_S_PTR, {A_NAME, 1}, {A_ID, 3}),
    N(g3rule::c_struct_ref__postfix_expr_lbracket_c_expr_rbracket, T_ARR_E, {A_NAME, 1},
      {AS_INDEX, 3}),
    N(g3rule::primary_expr__const, T_NUMERI, {L_NUMREP, 1}),
    N(g3rule::primary_expr__lparen_c_expr_rparen, T_EXPR, {AS_EXPR, 2}),
    N(g3rule::strings__string, T_STRING, {L_SYMREP, 1}),
    N(g3rule::equality_op__EQ, T_U_EQ),
    N(g3rule::equality_op__NOTEQ, T_U_NEQ),
    N(g3rule::relational_op__lt, T_U_LT),
    N(g3rule::relational_op__gt, T_U_GT),
    N(g3rule::relational_op__LTEQ, T_U_LTEQ),
    N(g3rule::relational_op__GTEQ, T_U_GTEQ),
    N(g3rule::shift_op__SHFTLFT, T_U_SHL),
    N(g3rule::shift_op__SHFTRT, T_U_SHR),
    N(g3rule::additive_op__plus, T_U_PLUS),
    N(g3rule::additive_op__minus, T_U_NEG),
    N(g3rule::multiplicative_op__star, T_U_MULT),
    N(g3rule::multiplicative_op__slash, T_U_DIV),
    N(g3rule::multiplicative_op__percent, T_U_MOD),
    N(g3rule::unary_operator__amp, T_U_ADDR),
    N(g3rule::unary_operator__star, T_U_PNT),
    N(g3rule::unary_operator__plus, T_U_PLUS),
    N(g3rule::unary_operator__minus, T_U_NEG),
    N(g3rule::unary_operator__tilde, T_U_COMP),
    N(g3rule::unary_operator__bang, T_U_NOT),
    N(g3rule::unary_operator__caret, T_U_XOR),
    N(g3rule::if_or_ifndef__IFDEF, SQ_Z_IFD),
    N(g3rule::if_or_ifndef__IFNDEF, SQ_Z_IFN),
    N(g3rule::zulmar_preprocessor__DEFINE_id, SQ_Z_DEF, {A_ID, 2}),
};

/* Binary rules whose operator node the rule itself builds, at the left operand. */
constexpr struct {
  int16_t rule;
  // Kind of the node stored in A_OP. In these rules position 2 is a bare token. In the equality,
  // relational, shift, additive and multiplicative rules the operator is a symbol with its own
  // rule, so position 2 already holds a node and kNodes can copy it.
  NodeKind op;
} kOwnOperator[] = {{g3rule::logical_OR_expr__logical_OR_expr_LOGOR_logical_AND_expr, T_U_LOR},
                    {g3rule::logical_AND_expr__logical_AND_expr_LOGAND_inclusive_OR_expr, T_U_LAND},
                    {g3rule::inclusive_OR_expr__inclusive_OR_expr_bar_exclusive_OR_expr, T_U_OR},
                    {g3rule::exclusive_OR_expr__exclusive_OR_expr_caret_AND_expr, T_U_XOR},
                    {g3rule::AND_expr__AND_expr_amp_equality_expr, T_U_AND}};

// Rules that start a list from their single symbol. The first element of an initializer list that
// carries a designation is not here, because it must first be wrapped in a T_DESIG node.
// host_c_actions has a case for it.
constexpr int16_t kNewList[] = {g3rule::translation_unit__external_decl,
                                g3rule::c_or_zul_list__c_or_zul,
                                g3rule::struct_decl_list__struct_decl,
                                g3rule::init_decltr_list__init_decltr,
                                g3rule::struct_decltr_list__struct_decltr,
                                g3rule::enumerator_list__enumerator,
                                g3rule::type_qualifier_list__type_qualifier,
                                g3rule::parm_list__parm_decl,
                                g3rule::id_list__id,
                                g3rule::initializer_list__initializer,
                                g3rule::decl_stmt_list__decl_or_stmt,
                                g3rule::c_expr__assignment_expr,
                                g3rule::argument_expr_list__assignment_expr,
                                g3rule::designator_list__designator};
// Rules where the list is at position 1 and the new element follows directly at position 2.
constexpr int16_t kAppend2[] = {g3rule::translation_unit__translation_unit_external_decl,
                                g3rule::c_or_zul_list__c_or_zul_list_c_or_zul,
                                g3rule::struct_decl_list__struct_decl_list_struct_decl,
                                g3rule::type_qualifier_list__type_qualifier_list_type_qualifier,
                                g3rule::decl_stmt_list__decl_stmt_list_decl_or_stmt,
                                g3rule::designator_list__designator_list_designator};
// Rules where a comma takes position 2, so the new element is at position 3. A rule put in the
// wrong one of the two append tables would take the comma for its element.
constexpr int16_t kAppend3[] = {
    g3rule::init_decltr_list__init_decltr_list_comma_init_decltr,
    g3rule::struct_decltr_list__struct_decltr_list_comma_struct_decltr,
    g3rule::enumerator_list__enumerator_list_comma_enumerator,
    g3rule::parm_list__parm_list_comma_parm_decl,
    g3rule::id_list__id_list_comma_id,
    g3rule::initializer_list__initializer_list_comma_initializer,
    g3rule::c_expr__c_expr_comma_assignment_expr,
    g3rule::argument_expr_list__argument_expr_list_comma_assignment_expr};
// Optional lists that are absent. They are kept apart from kZero, whose rules yield null. A type
// name given as a call's argument is grouped here too, so it is treated like an empty argument
// list and adds no element.
constexpr int16_t kEmpty[] = {g3rule::opt_zul_decl_list__empty,
                              g3rule::opt_init_decltr_list__empty,
                              g3rule::opt_struct_decltr_list__empty,
                              g3rule::opt_type_qualifier_list__empty,
                              g3rule::opt_id_list__empty,
                              g3rule::opt_decl_stmt_list__empty,
                              g3rule::opt_expr__empty,
                              g3rule::opt_argument_expr_list__empty,
                              g3rule::opt_argument_expr_list__type_name};
// Optional symbols that are absent and yield null. The callers depend on it: the declarator case
// tests node 1 for a missing pointer, and the type cases read a missing short or signedness as the
// number 0. The empty opt_type_spec is not here because it must yield an int type.
constexpr int16_t kZero[] = {g3rule::opt_storage_class_spec__empty,
                             g3rule::opt_type_qual__empty,
                             g3rule::opt_short__empty,
                             g3rule::opt_signed__empty,
                             g3rule::opt_decltr__empty,
                             g3rule::opt_pointer__empty,
                             g3rule::opt_parm_type_list__empty,
                             g3rule::opt_abstract_decltr__empty,
                             g3rule::opt_direct_abstract_decltr__empty,
                             g3rule::opt_const_expr__empty,
                             g3rule::opt_id__empty,
                             g3rule::opt_zul_else__empty};
// Rules whose value is that of their second symbol, the first and any last one being punctuation
// or a keyword. Parentheses round a declarator therefore leave no trace in the tree, while those
// round an expression do, through the T_EXPR row in kNodes.
constexpr int16_t kSecond[] = {g3rule::c_decl__TYPEDEF_typdef_body_semi,
                               g3rule::direct_decltr__lparen_decltr_rparen,
                               g3rule::direct_abstract_decltr__lparen_abstract_decltr_rparen,
                               g3rule::direct_abstract_decltr__lparen_opt_parm_type_list_rparen,
                               g3rule::designator__lbracket_const_expr_rbracket,
                               g3rule::designator__dot_id};

// Joins the four list tables. Its member all serves as the F_LIST set, and run_list_rule uses the
// whole object to tell which kind of list step a rule is.
constexpr ListRules kLists = list_rules(kNewList, kAppend2, kAppend3, kEmpty);
constexpr RuleSet kZeroRules(kZero);
constexpr RuleSet kSecondRules(kSecond);

enum { SIGNED_CODE = 335, UNION_CODE = 343 };

/* A type specifier with its positions of storage class, type and qualifier (0 when absent). */
struct SpecOrder {
  int16_t rule;
  // Positions count from 1. A 0 makes host_c_actions pass null for that part. A part that is
  // optional in the grammar still has its position here and can turn out null when the rule is
  // reduced.
  int8_t store, type, qual;
};
// One row for each order in which storage class, type and qualifier may be written. "const static
// int" matches the rule qualifier, storage class, type, so its row reads store 2, type 3, qual 1.
// The last two rows have no type, as in "static x", and type_descriptor supplies int for them.
constexpr SpecOrder kSpecs[] = {
    {g3rule::decl_specs__storage_class_spec_type_spec_opt_type_qual, 1, 2, 3},
    {g3rule::decl_specs__storage_class_spec_type_qualifier_type_spec, 1, 3, 2},
    {g3rule::decl_specs__type_qualifier_type_spec_opt_storage_class_spec, 3, 2, 1},
    {g3rule::decl_specs__type_qualifier_storage_class_spec_type_spec, 2, 3, 1},
    {g3rule::decl_specs__type_spec_storage_class_spec_opt_type_qual, 2, 1, 3},
    {g3rule::decl_specs__type_spec_type_qualifier_opt_storage_class_spec, 3, 1, 2},
    {g3rule::decl_specs__type_spec, 0, 1, 0},
    {g3rule::decl_specs__type_qualifier_opt_storage_class_spec, 2, 0, 1},
    {g3rule::decl_specs__storage_class_spec_opt_type_qual, 1, 0, 2}};
constexpr RuleSet kSpecRules = RuleSet::of(kSpecs);
constexpr RuleSet kOwnOperatorRules = RuleSet::of(kOwnOperator);
// Built from the table itself, so that the set and the rows cannot drift apart.
constexpr RuleSet kNodeRules = RuleSet::of(kNodes);

/* The families of the rules above, in the order they are tried. */
enum { F_OTHER, F_LIST, F_ZERO, F_SECOND, F_SPEC, F_OWN_OPERATOR, F_NODE };
// The order must follow the enum above, which starts one earlier with F_OTHER for rules in no set.
// kLists.all at index 0 is F_LIST, value 1, and kNodeRules at index 5 is F_NODE, value 6. Swapping
// two sets without swapping their enumerators would send rules to the wrong branch of
// host_c_actions.
constexpr RuleSet kFamilySets[] = {kLists.all, kZeroRules, kSecondRules, kSpecRules, kOwnOperatorRules, kNodeRules};
constexpr RuleFamilies kFamilies(kFamilySets);

// Builds the T_TYPE_D node for a set of declaration specifiers. Any of the three parts may be
// null. A missing type becomes T_TY_SIN, the same kind the INT rule gives, which is C's implicit
// int.
TreeNode *type_descriptor(const Reduction &r, TreeNode *store, TreeNode *type, TreeNode *qual) {
  TreeNode *d = r.make(T_TYPE_D);
  if (!type) type = r.make(T_TY_SIN);
  tree_set_node(d, A_STORE, store);
  tree_set_node(d, A_TYPE, type);
  // A_ORIG starts out as the same node as A_TYPE, not a copy, so a change made inside the type
  // node shows through both attributes. Replacing A_TYPE alone leaves A_ORIG as declared.
  tree_set_node(d, A_ORIG, type);
  tree_set_node(d, A_QUAL, qual);
  return d;
}

/* The kind of a short/long (H) type with an optional signedness (S). */
NodeKind short_or_long(int32_t h, int32_t s, bool has_short = true) {
  // Any other value counts as signed, including the 0 of an absent signedness.
  bool u = s == G3_UNSIGNED;
  // Without a short or long the type is a plain int, signed or unsigned.
  if (!has_short) return u ? T_TY_UIN : T_TY_SIN;
  // Whatever is not G3_SHORT is taken as long, the 0 of an absent symbol included. A caller whose
  // grammar rule makes the short or long optional must therefore pass has_short as false when it
  // is missing, or a plain int would come out as a long.
  if (h == G3_SHORT) return u ? T_TY_USH : T_TY_SSH;
  return u ? T_TY_ULO : T_TY_SLO;
}

/*
** Whether a statement holds something code generation must see: an
** embedded statement, a declare section, a directive or a VARCHAR
** declaration. The walk of code generation reaches statements, not
** expressions, so a statement expression must hold none of them.
*/
bool needs_generated_code(TreeNode *n) {
  // Null is a normal input here: an IF without an else has no A_ELSE node, and the recursion
  // passes it on unchecked.
  if (!n) return false;
  switch (n->kind) {
    case T_COMPND: {
      ChunkedArray *l = tree_list(n, AS_LIST);
      // The elements are numbered from first to last, both included, so the loop starts at first
      // and not at 0. A block without a list skips the loop and yields false.
      for (int32_t i = l ? l->first : 0; l && i <= l->last; i++)
        if (needs_generated_code(tree_list_node(l, i))) return true;
      return false;
    }
    // Either branch is enough. The condition is not looked at, since it is an expression.
    case T_IF:
      return needs_generated_code(tree_node(n, A_THEN)) ||
             needs_generated_code(tree_node(n, A_ELSE));
    case T_CASE:
    case T_DEFAUL:
    case T_DO:
    case T_FOR:
    case T_LABEL:
    case T_SWITCH:
    // These kinds all keep their body in A_STMT, so one recursive call serves the group. For a DO,
    // A_STMT comes from position 2 and the condition from position 5, but the attribute is the
    // same.
    case T_WHILE: return needs_generated_code(tree_node(n, A_STMT));
    case T_DECL: {
      TreeNode *type_d = tree_node(n, A_DECL);
      TreeNode *spec = type_d ? tree_node(type_d, A_TYPE) : nullptr;
      // The type sits two steps down: A_DECL is the T_TYPE_D descriptor and its A_TYPE is the
      // specifier. A declaration with any other type kind needs no generated code by this test.
      return spec && spec->kind == T_TY_VAR;
    }
    case T_SQL_ST:
    case T_ZULDCL:
    case SQ_IGNOR:
    case SQ_Z_PRE:
    case SQ_INCFL:
    case SQ_OPTIO: return true;
    // Expression statements end here. A statement expression nested inside one is not searched,
    // and need not be: the parser reduces inner constructs first, so host_c_actions has already
    // put the inner block through this same test.
    default: return false;
  }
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
    g3rule::external_decl__c_or_zul,
    g3rule::external_decl__sql_stmt,
    {g3rule::c_or_zul__c_decl, g3rule::c_or_zul__zul_decl_item},
    {g3rule::zul_decl_item__sql_decl_stmt, g3rule::zul_decl_item__zul_decl_section},
    g3rule::opt_zul_decl_list__c_or_zul_list,
    g3rule::opt_storage_class_spec__storage_class_spec,
    g3rule::opt_type_qual__type_qualifier,
    {g3rule::type_spec__struct_or_union_spec, g3rule::opt_short__short},
    g3rule::opt_signed__signed,
    {g3rule::short__SHORT, g3rule::signed__UNSIGNED},
    {g3rule::struct_or_union__STRUCT, g3rule::struct_or_union__UNION},
    g3rule::opt_init_decltr_list__init_decltr_list,
    g3rule::opt_type_spec__type_spec,
    g3rule::opt_struct_decltr_list__struct_decltr_list,
    g3rule::opt_decltr__decltr,
    g3rule::direct_decltr__id,
    g3rule::direct_decltr__direct_func_decltr,
    g3rule::opt_pointer__pointer,
    g3rule::opt_type_qualifier_list__type_qualifier_list,
    g3rule::opt_parm_type_list__parm_type_list,
    g3rule::parm_decl__sql_decl_stmt,
    g3rule::opt_id_list__id_list,
    g3rule::initializer__assignment_expr,
    g3rule::abstract_decltr__pointer,
    g3rule::opt_direct_abstract_decltr__direct_abstract_decltr,
    {g3rule::stmt__matched_stmt, g3rule::other_stmt__sql_stmt},
    g3rule::opt_decl_stmt_list__decl_stmt_list,
    {g3rule::decl_or_stmt__c_or_zul, g3rule::decl_or_stmt__stmt},
    g3rule::matched_stmt__other_stmt,
    g3rule::opt_expr__c_expr,
    g3rule::assignment_expr__conditional_expr,
    {g3rule::assignment_operator__eq, g3rule::conditional_expr__logical_OR_expr},
    g3rule::opt_const_expr__const_expr,
    g3rule::logical_OR_expr__logical_AND_expr,
    g3rule::logical_AND_expr__inclusive_OR_expr,
    g3rule::inclusive_OR_expr__exclusive_OR_expr,
    g3rule::exclusive_OR_expr__AND_expr,
    g3rule::AND_expr__equality_expr,
    g3rule::equality_expr__relational_expr,
    g3rule::relational_expr__shift_expr,
    g3rule::shift_expr__additive_expr,
    g3rule::additive_expr__multiplicative_expr,
    g3rule::multiplicative_expr__cast_expr,
    g3rule::cast_expr__unary_expr,
    g3rule::unary_expr__postfix_expr,
    {g3rule::postfix_expr__primary_expr, g3rule::postfix_expr__c_struct_ref},
    g3rule::primary_expr__id,
    g3rule::primary_expr__strings,
    g3rule::opt_argument_expr_list__argument_expr_list,
    g3rule::opt_id__id,
    g3rule::string_or_path__string,
    g3rule::designation__designator_list_eq};
// Built at compile time. A braced pair above covers the rules numbered from the first name through
// the second, and some pairs cross from one symbol to the next, such as the one from short__SHORT
// to signed__UNSIGNED. A grammar rule added between the two ends becomes plain without being
// named, so look at the pairs when the grammar changes.
constinit const VornRuleSet host_c_plain_rules = VornRuleSet::of(kPlainRanges);

// Reduction routine for one rule of the host-C grammar. It first tries the table families, where
// most of the regular rules end, then the switch for rules with work of their own, and last the
// engine's default action. The value handed to r.done becomes the value of the rule's left side,
// which later reductions read by position through r.node, r.list, r.number or r.text.
void host_c_actions(ParseMachine *m, int, void *context) {
  auto *ctx = static_cast<MainParseContext *>(context);
  // With no_actions set no tree is built and none of the side effects on the context take place.
  if (!vorn_action_start(m) || m->no_actions) return;
  Reduction r{m, ctx};
  int rule = m->reducing_rule;
  switch (kFamilies.family(rule)) {
    case F_LIST:
      // If run_list_rule does not take the rule, control leaves this switch. The family is not
      // F_NODE, so the rule goes on to the second switch.
      if (run_list_rule(r, kLists, rule)) return;
      break;
    case F_ZERO: return r.done(nullptr);
    // ref hands on the value as it stands, without building a node. It may be null, as for the
    // empty parameter list of an abstract declarator.
    case F_SECOND: return r.done(r.ref(2));
    case F_SPEC:
      for (const SpecOrder &s : kSpecs)
        if (s.rule == rule)
          return r.done(type_descriptor(r, s.store ? r.node(s.store) : nullptr, s.type ? r.node(s.type) : nullptr,
                                        s.qual ? r.node(s.qual) : nullptr));
      break;
    case F_OWN_OPERATOR:
      for (const auto &o : kOwnOperator) {
        // For "a || b" the matching row gives T_U_LOR: node 1 is a, node 3 is b, and the operator
        // node is made here. The result is a T_BINARY with the same three attributes as the binary
        // rows of kNodes, so users of the tree see one shape for all binary operators.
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
  // Only the F_NODE family calls build_node_rule; for the others n is null and the second switch
  // decides. The block below holds what a few table rules must do besides building their node.
  if (TreeNode *n = kFamilies.family(rule) == F_NODE ? build_node_rule(r, kNodes, std::size(kNodes), rule) : nullptr) {
    if (rule == g3rule::conditional_expr__logical_OR_expr_query_c_expr_colon_conditional_expr ||
        rule == g3rule::const_expr__conditional_expr) {
      /* nothing more */
    } else if (rule == g3rule::if_or_ifndef__IFDEF || rule == g3rule::if_or_ifndef__IFNDEF) {
      /* the IFDEF or IFNDEF node, completed by zulmar_preprocessor's rule;
      ** one inside parentheses stands among a function's parameters */
      if (ctx->c_parens > 0 &&
          (ctx->ifdef_in_parens.line == 0 || ctx->ifdef_parens_end.line != 0)) {
        ctx->ifdef_in_parens = ctx->last_exec_zulmar;
        // Clearing the end marks the new record as open. Without this the end of the previous
        // directive would appear to belong to it.
        ctx->ifdef_parens_end = {};
      }
    } else if (rule == g3rule::zulmar_preprocessor__DEFINE_id) {
      // Ends the stretch begun by the step rule after EXEC ZULMAR, which set the flag to 1. The
      // name being defined has been read by now, so it was read without expansion.
      ctx->no_expansion = 0;
    }
    return r.done(n);
  }
  switch (rule) {
    case g3rule::comp_unit__translation_unit:
    case g3rule::comp_unit__empty: {
      TreeNode *unit = r.make(T_TRANSU);
      // An empty source also gets a list, with no elements, so AS_EXDEC is set on the root in both
      // cases.
      tree_set_list(unit, AS_EXDEC,
                    rule == g3rule::comp_unit__translation_unit ? r.list(1) : r.new_list());
      ctx->root = unit;
      // The root is stored both in the context and in the main arena, the latter only if
      // heap_arena finds it.
      if (NodeArena *a = heap_arena(ctx->heap, ctx->main_arena)) a->root = unit;
      return r.done(unit);
    }
    // A file-scope declaration with no specifiers, such as "count, total;", is given an int type
    // built by hand. Storage class and qualifier stay unset, and the end is the semicolon at
    // position 2.
    case g3rule::external_decl__init_decltr_list_semi: {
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
    // A function defined without a return type, such as "main() { }". It gives the same T_S_BODY
    // as the row in kNodes, but the positions are one lower because no specifiers come first:
    // declarator 1, old-style declarations 2, body 3. The missing specifiers become an int
    // descriptor.
    case g3rule::function_definition__func_decltr_opt_zul_decl_list_compound_stmt: {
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
    case g3rule::typdef_body__decl_specs_opt_init_decltr_list: {
      TreeNode *t = r.make(T_TYPDEF);
      // Takes the type out of the descriptor and leaves the rest behind, so the T_TYPDEF node
      // itself carries no qualifier: for "typedef const int T" its A_TYPE is the int node.
      tree_set_node(t, A_TYPE, tree_node(r.node(1), A_TYPE));
      tree_set_list(t, AS_LIST, r.list(2));
      // The names are registered when the body is reduced, before the rule that takes in the
      // closing semicolon. C cannot be parsed without knowing which identifiers are types, so they
      // must be known before the next declaration is read.
      register_typedef_names(ctx, t);
      return r.done(t);
    }
    case g3rule::zul_decl_section__decl_begin_c_or_zul_list_decl_end:
    case g3rule::zul_decl_section__decl_begin_decl_end: {
      TreeNode *s = r.make(T_ZULDCL);
      tree_set_node(s, A_BEG, r.node(1));
      tree_set_list(s, AS_DCL,
                    rule == g3rule::zul_decl_section__decl_begin_c_or_zul_list_decl_end
                        ? r.list(2)
                        : r.new_list());
      // Without declarations between them, the end statement moves from position 3 to position 2.
      tree_set_node(
          s, A_END,
          r.node(rule == g3rule::zul_decl_section__decl_begin_c_or_zul_list_decl_end ? 3 : 2));
      // An empty section has no declarations to mark.
      if (rule == g3rule::zul_decl_section__decl_begin_c_or_zul_list_decl_end)
        mark_declare_section(ctx, s);
      return r.done(s);
    }
    case g3rule::c_decl__INCSQL: {
      TreeNode *n = r.make(SQ_INCFL);
      r.end(n, 1);
      return r.done(n);
    }
    case g3rule::parm_decl__decl_begin_parm_type_list_decl_end: {
      TreeNode *s = r.make(T_PZULDCL);
      tree_set_node(s, A_BEG, r.node(1));
      tree_set_node(s, A_PDCL, r.node(2));
      tree_set_node(s, A_END, r.node(3));
      // A declare section among a function's parameters. A_PDCL holds the parameter list node,
      // TS_PARMS or TS_ETC_, where an ordinary section has a list in AS_DCL. It is marked by the
      // same function.
      mark_declare_section(ctx, s);
      return r.done(s);
    }
    case g3rule::type_spec__signed_CHAR:
      // Plain char, which reaches the next case with signedness 0, becomes the signed kind: only
      // an explicit unsigned gives T_TY_UCH.
      return r.done(r.make(r.number(1) == G3_UNSIGNED ? T_TY_UCH : T_TY_SCH));
    case g3rule::type_spec__CHAR_opt_signed:
      return r.done(r.make(r.number(2) == G3_UNSIGNED ? T_TY_UCH : T_TY_SCH));
    case g3rule::type_spec__short_opt_signed:
      // This case and those after it differ only in where the two words stand. short_or_long takes
      // the short or long first and the signedness second, so "long int unsigned" passes numbers 1
      // and 3 and gives T_TY_ULO.
      return r.done(r.make(short_or_long(r.number(1), r.number(2))));
    case g3rule::type_spec__INT_short_opt_signed:
      return r.done(r.make(short_or_long(r.number(2), r.number(3))));
    case g3rule::type_spec__short_INT_opt_signed:
      return r.done(r.make(short_or_long(r.number(1), r.number(3))));
    case g3rule::type_spec__short_signed_INT:
      return r.done(r.make(short_or_long(r.number(1), r.number(2))));
    case g3rule::type_spec__signed_short_INT:
    case g3rule::type_spec__signed_short:
      // Here the signedness is written first, so the positions are swapped to fit the argument
      // order of short_or_long.
      return r.done(r.make(short_or_long(r.number(2), r.number(1))));
    case g3rule::type_spec__INT_signed_opt_short:
      // The short or long is optional in this order, so its presence is passed along. "int
      // unsigned" has number 3 equal to 0, which makes has_short false and the result T_TY_UIN.
      return r.done(r.make(short_or_long(r.number(3), r.number(2), r.number(3) != 0)));
    case g3rule::type_spec__signed_INT_opt_short:
      return r.done(r.make(short_or_long(r.number(3), r.number(1), r.number(3) != 0)));
    case g3rule::struct_or_union_spec__struct_or_union_opt_id_lbrace_struct_decl_list_rbrace: {
      ChunkedArray *members = r.list(4);
      if (r.number(1) == G3_STRUCT) {
        // This test must come before the tag is touched. When varchar_struct_bound yields a bound,
        // the whole struct is replaced by a T_TY_MVC node that keeps only the length; the members
        // are not attached and the tag is not prefixed. Unions are not tried.
        if (TreeNode *bound = varchar_struct_bound(ctx, r.node(2), members)) {
          TreeNode *v = r.make(T_TY_MVC);
          tree_set_node(v, A_LENGTH, bound);
          return r.done(v);
        }
      }
      TreeNode *s = r.make(r.number(1) == G3_STRUCT ? T_STR_S : T_UNI_S);
      // The tag is optional, and an anonymous struct or union has none to prefix. The same node is
      // stored in A_ID just after.
      if (TreeNode *tag = r.node(2)) prefix_struct_tag(ctx, tag);
      tree_set_node(s, A_ID, r.node(2));
      tree_set_list(s, AS_COMP, members);
      return r.done(s);
    }
    case g3rule::struct_or_union_spec__struct_or_union_id: {
      TreeNode *s = r.make(r.number(1) == G3_STRUCT ? T_STR_S : T_UNI_S);
      // A reference to a tag is prefixed just as its definition is, so that both still name the
      // same type.
      prefix_struct_tag(ctx, r.node(2));
      tree_set_node(s, A_ID, r.node(2));
      return r.done(s);
    }
    case g3rule::struct_decl__spec_qualifier_opt_struct_decltr_list_semi: {
      TreeNode *d = r.make(T_STRDCL);
      tree_set_node(d, A_DECL, r.node(1));
      ChunkedArray *members = r.list(2);
      tree_set_list(d, AS_STDCL, members);
      r.end(d, 3);
      int32_t count = members ? array_count(members) : 0;
      // Gives each declarator the descriptor of its declaration, so a member can be read without
      // going back to its parent. For "int a, b;" both members point to one shared node, and
      // changing it through a changes it for b. A declaration without declarators has count 0.
      for (int32_t i = 0; i < count; i++)
        if (TreeNode *e = tree_list_node(members, members->first + i)) tree_set_node(e, A_DECL, r.node(1));
      return r.done(d);
    }
    case g3rule::spec_qualifier__type_spec_opt_type_qual:
    case g3rule::spec_qualifier__type_qualifier_opt_type_spec: {
      TreeNode *type =
          rule == g3rule::spec_qualifier__type_spec_opt_type_qual ? r.node(1) : r.node(2);
      TreeNode *qual =
          rule == g3rule::spec_qualifier__type_spec_opt_type_qual ? r.node(2) : r.node(1);
      TreeNode *d = r.make(T_TYPE_D);
      // Covers a missing type, though a qualifier alone normally arrives with one: the empty
      // opt_type_spec rule has already made an int. A_STORE is not set, since C allows no storage
      // class on struct members or in type names.
      if (!type) type = r.make(T_TY_SIN);
      tree_set_node(d, A_TYPE, type);
      tree_set_node(d, A_ORIG, type);
      tree_set_node(d, A_QUAL, qual);
      return r.done(d);
    }
    case g3rule::opt_type_spec__empty: return r.done(r.make(T_TY_SIN));
    case g3rule::decltr__opt_pointer_direct_decltr:
    case g3rule::func_decltr__opt_pointer_direct_func_decltr: {
      // The node takes its source position from the pointer if there is one, otherwise from the
      // name at position 2.
      TreeNode *d = r.make(T_DECLTR, r.node(1) ? 1 : 2);
      tree_set_node(d, A_NAME, r.node(2));
      tree_set_node(d, A_POINT, r.node(1));
      // An absent pointer is an empty symbol with no source text of its own. Its stack entry is
      // given the line, column and file of the name, so that whatever takes its position from the
      // first entry points at the declarator.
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
    case g3rule::assignment_expr__cast_expr_assignment_operator_assignment_expr: {
      TreeNode *a = r.make(T_ASSIGN);
      TreeNode *target = r.node(1);
      // Drops a cast on the left side, so "(char *)p = q" records p as the target. One level is
      // removed; with two casts the inner one stays.
      if (target && target->kind == T_CAST_E) target = tree_node(target, A_EXPR);
      tree_set_node(a, A_TARGET, target);
      // The assignment operator is stored as a number, unlike the operator of T_BINARY, which is a
      // node.
      tree_set_number(a, A_ASSOP, r.number(2));
      tree_set_node(a, A_SOURCE, r.node(3));
      return r.done(a);
    }
    case g3rule::strings__strings_string: {
      TreeNode *s = r.node(1);
      // Adjacent literals are joined end to end as they stand, and the first string's node is used
      // again for the result. A run of three strings thus passes here twice and ends as one
      // T_STRING. The joined text is copied into the context because the std::string is gone when
      // the case ends.
      std::string joined = std::string(tree_text(s, L_SYMREP) ? tree_text(s, L_SYMREP) : "") + (r.text(2) ? r.text(2) : "");
      tree_set_text(s, L_SYMREP, context_strdup(ctx, joined.c_str()));
      return r.done(s);
    }
    case g3rule::exec_zulmar_stmt__EXEC_ZULMAR_step_OPTION_lparen_zulmar_option_rparen_semi__step:
    case g3rule::exec_zulmar_stmt__EXEC_ZULMAR_step_zulmar_preprocessor_semi__step:
      // The step rules are empty rules in the middle of a directive, reduced after EXEC ZULMAR and
      // before the rest is complete. They set the flag early enough to cover the words of the
      // directive's head. The rule that ends each head must clear it again.
      ctx->no_expansion = 1;
      return r.done(nullptr);
    case g3rule::
        zulmar_preprocessor__if_or_ifndef_id_step_semi_opt_decl_stmt_list_opt_zul_else_EXEC_ZULMAR_ENDIF__step:
      // Clears the flag right after the IFDEF or IFNDEF name. The statements up to ENDIF are
      // ordinary source, and leaving the flag set would keep names in them from being expanded.
      ctx->no_expansion = 0;
      return r.done(nullptr);
    case g3rule::exec_zulmar_stmt__EXEC_ZULMAR_step_OPTION_lparen_zulmar_option_rparen_semi: {
      TreeNode *n = r.make(SQ_OPTIO);
      // The step symbol takes position 2 though it stands for no text, which puts OPTION at 3, the
      // option itself at 5 and the semicolon at 7.
      tree_set_node(n, A_OPTION, r.node(5));
      r.end(n, 7);
      ctx->no_expansion = 0;
      return r.done(n);
    }
    case g3rule::zulmar_option__id_eq_string_or_path: {
      TreeNode *n = r.make(SQ_Z_OPT);
      tree_set_node(n, A_OPT, r.node(1));
      const char *name = tree_text(r.node(1), L_SYMREP);
      char *value = context_strdup(ctx, r.text(3));
      // INCLUDE takes effect here, during the parse. Any other option is just recorded in the
      // SQ_Z_OPT node by this case. The directory gets its own copy, made before the value is
      // passed to unquote_string.
      if (name && option_find(ctx->driver->options, name) == OPT_INCLUDE) {
        char *dir = context_strdup(ctx, value);
        add_include_directory(ctx->pp, dir);
      }
      tree_set_text(n, L_VAL, unquote_string(ctx->pp, value));
      return r.done(n);
    }
    case g3rule::exec_zulmar_stmt__EXEC_ZULMAR_step_zulmar_preprocessor_semi: {
      TreeNode *n = r.make(SQ_Z_PRE);
      TreeNode *kind = r.node(3);
      tree_set_node(n, A_KIND, kind);
      r.end(n, 4);
      // An IFDEF or IFNDEF was completed by zulmar_preprocessor's rule, which could not see the
      // EXEC ZULMAR before it nor the semicolon after ENDIF. Its head and end nodes are therefore
      // stretched here.
      if (kind && (kind->kind == SQ_Z_IFD || kind->kind == SQ_Z_IFN)) {
        if (TreeNode *head = tree_node(kind, A_ZIFDEF)) {
          // Moves the start of the head from the IFDEF word back to EXEC ZULMAR.
          head->line = r.at(1)->line;
          head->column = r.at(1)->column;
        }
        // The end node began at the EXEC ZULMAR before ENDIF; it now reaches through the closing
        // semicolon.
        if (TreeNode *endn = tree_node(kind, A_END)) r.end(endn, 4);
      }
      return r.done(n);
    }
    case g3rule::
        zulmar_preprocessor__if_or_ifndef_id_step_semi_opt_decl_stmt_list_opt_zul_else_EXEC_ZULMAR_ENDIF: {
      // Completes the node that the if_or_ifndef rule made, rather than building a new one. The
      // positions are name 2, step 3, semicolon 4, statements 5, else part 6 and the closing EXEC
      // ZULMAR 7.
      TreeNode *n = r.node(1);
      tree_set_node(n, A_ID, r.node(2));
      // The head covers IFDEF through the semicolon at position 4 for now; the enclosing
      // exec_zulmar_stmt rule widens it to the left.
      TreeNode *head = r.make(SQ_IGNOR, 1);
      r.end(head, 4);
      tree_set_node(n, A_ZIFDEF, head);
      tree_set_list(n, AS_LIST, r.list(5));
      // Null when there is no ELSE part, since opt_zul_else is one of the kZero rules.
      tree_set_node(n, A_ZRELSE, r.node(6));
      tree_set_node(n, A_END, r.make(SQ_IGNOR, 7));
      return r.done(n);
    }
    case g3rule::opt_zul_else__EXEC_ZULMAR_ELSE_semi_opt_decl_stmt_list: {
      TreeNode *n = r.make(SQ_ZRELSE);
      // Covers the ELSE directive itself, from its first word to its semicolon, apart from the
      // statements that follow it.
      TreeNode *e = r.make(SQ_IGNOR, 1);
      r.end(e, 2);
      tree_set_node(n, A_ELSE, e);
      tree_set_list(n, AS_ELSE, r.list(3));
      return r.done(n);
    }
    case g3rule::string_or_path__path: {
      // Adds the closing quote; the opening one came with the first path element. For a/b the text
      // grows from "a to "a/ to "a/b and ends here as "a/b", so a bare path is quoted like a
      // string.
      std::string path = std::string(r.text(1) ? r.text(1) : "") + "\"";
      return r.done(context_strdup(ctx, path.c_str()));
    }
    case g3rule::path__path_path_element:
    case g3rule::path__path_element: {
      /* the path grows as long as it needs: no fixed-size buffer */
      std::string path = rule == g3rule::path__path_element ? "\"" : (r.text(1) ? r.text(1) : "");
      // The element is at position 1 when it starts the path and at position 2 when it follows the
      // part built so far.
      path_append(r, &path, r.text(rule == g3rule::path__path_element ? 1 : 2));
      return r.done(context_strdup(ctx, path.c_str()));
    }
    // Path elements pass plain text, not nodes, because the path rules read them with r.text. An
    // identifier arrives as a node, so its spelling is taken out here.
    case g3rule::path_element__id: return r.done(tree_text(r.node(1), L_SYMREP));
    case g3rule::path_element__const: return r.done(r.text(1));
    case g3rule::path_element__slash: return r.done("/");
    case g3rule::path_element__dot: return r.done(".");
    case g3rule::path_element__colon: return r.done(":");
    case g3rule::path_element__lbracket: return r.done("[");
    case g3rule::path_element__rbracket: return r.done("]");
    case g3rule::initializer_list__designation_initializer:
    case g3rule::initializer_list__initializer_list_comma_designation_initializer: {
      bool first = rule == g3rule::initializer_list__designation_initializer;
      // In a later element the list and the comma come first, which moves the designation from 1
      // to 3 and the initializer from 2 to 4.
      TreeNode *n = r.make(T_DESIG, first ? 1 : 3);
      // The designation is a list of steps. For ".a[3] = v" it holds the identifier a and the
      // constant expression 3, in that order.
      tree_set_list(n, AS_LIST, r.list(first ? 1 : 3));
      tree_set_node(n, A_INIT, r.node(first ? 2 : 4));
      if (first) return r.done(r.new_list(n));
      // Appends the wrapped element to the existing list and hands that same list on, so
      // designated and plain initializers stay in source order in one list.
      list_append(ctx, r.list(1), n);
      return r.done(r.list(1));
    }
    case g3rule::primary_expr__lparen_compound_stmt_rparen: {
      /* ({ ... }): its value is its block, which no host expression renders */
      TreeNode *block = r.node(2);
      // The check is made here because the block is complete at this point and its position is
      // still at hand. After a refusal the block is still returned as the value, so the reduction
      // ends in the usual way.
      if (needs_generated_code(block))
        refuse_full_parse(ctx, "an embedded statement or declaration inside a statement expression",
                          r.first().line, r.first().column, r.first().file);
      return r.done(block);
    }
    case g3rule::iteration_stmt__FOR_lparen_c_decl_opt_expr_semi_opt_expr_rparen_decl_or_stmt: {
      /* for (D; c; i) s is { D; for (; c; i) s }: the declaration's names
      ** are known in the statement only */
      TreeNode *loop = r.make(T_FOR);
      tree_set_list(loop, AS_FINAL, r.list(4));
      tree_set_list(loop, AS_INCR, r.list(6));
      tree_set_node(loop, A_STMT, r.node(8));
      // The declaration must come first and the loop second, as the loop uses the names it
      // declares.
      ChunkedArray *body = r.new_list(r.node(3));
      list_append(ctx, body, loop);
      TreeNode *block = r.make(T_COMPND);
      tree_set_list(block, AS_LIST, body);
      return r.done(block);
    }
    default:
      // Takes the rules that have neither a table row nor a case, as well as a list rule that
      // run_list_rule did not handle.
      vorn_action_default(m);
      return;
  }
}
