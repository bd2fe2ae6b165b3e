/*
** The actions of the SQL, KX/SQL-block and DDL sub-grammars: every
** embedded statement as a T_SQL_ST over its statement node, the SQL
** clauses, names and expressions inside it, the host-variable binds, the
** statement text each statement starts, and the flags that steer the
** token supply (host expression, datatype, clause depth, statement
** keyword classification).
*/
#include <cctype>
#include <string>

#include "g3_rules.h"
#include "kz_actions_common.h"
#include "kz_fips.h"

namespace {

// Builds one NodeRule row: the grammar rule, the node kind it produces and a brace list of
// attribute and entry pairs. The trailing 0 means the row names no closing entry. With no pairs
// given, the list is empty and the node is built from its kind alone, as for SQ_ENBLE.
#define N(rule, kind, ...) {rule, kind, {__VA_ARGS__}, 0}
// Same row, but with the number of the entry that closes the statement. In EXEC step UXF uxf_stmt
// semi the entries count 1 to 5, so the row passes 5, the semicolon. Embedded steps count as
// entries too, which is why the statement itself is entry 4.
#define NE(rule, kind, end, ...) {rule, kind, {__VA_ARGS__}, end}

// Each pair stores one right-hand-side entry, counted from 1, under an attribute. For DELETE
// opt_sql_hint from_opt table table_alias_opt where_opt the pairs are hint 2, table 4, alias 5 and
// where 6; entry 3, the optional FROM, is left out because it carries nothing the tree keeps. If a
// grammar rule gains or loses a symbol, the numbers here must move with it. Note that DELETE keeps
// its condition under A_WHERE while UPDATE keeps it under A_CEXPR, so code reading the tree has to
// ask for the right one.
constexpr NodeRule kNodes[] = {
    N(g3rule::alien_sql__ALIEN_TOKEN_alien_block_list, SQ_ALIEN, {AS_VARS, 2}),
    N(g3rule::allocate_sql__ALLOCATE_host_bind_var, SQ_ALLOC, {A_ID, 2}),
    N(g3rule::threads_sql__ENABLE_THREADS, SQ_ENBLE),
    N(g3rule::threads_sql__CONTEXT_ALLOCATE_host_bind_var, SQ_CXALC, {A_ID, 3}),
    N(g3rule::threads_sql__CONTEXT_FREE_host_bind_var, SQ_CXFRE, {A_ID, 3}),
    N(g3rule::threads_sql__CONTEXT_USE_host_bind_var, SQ_CXUSE, {A_ID, 3}),
    N(g3rule::tools_stmt__GET_field_name_list_INTO_host_var_list, SQ_TLSG, {AS_FIELD, 2},
      {AS_INTO, 4}),
    N(g3rule::tools_stmt__SET_field_name_list_VALUES_expr_list, SQ_TLSS, {AS_FIELD, 2},
      {AS_EXPR1, 4}),
    N(g3rule::tools_stmt__MESSAGE_message_text_opt_severity, SQ_TLS_MSG, {AS_MSG, 2}, {AS_SEV, 3}),
    N(g3rule::uxf_stmt__GET_field_name_list_INTO_host_var_list, SQ_UXFGT, {AS_FIELD, 2},
      {AS_INTO, 4}),
    N(g3rule::uxf_stmt__PUT_field_name_list_VALUES_expr_list, SQ_UXFPT, {AS_FIELD, 2},
      {AS_EXPR1, 4}),
    N(g3rule::close_sql__CLOSE_host_bind_var, SQ_CLOSE, {A_ID, 2}),
    N(g3rule::declare_sql__ARRAYLEN_id_lparen_id_rparen, SQ_D_ARLEN, {A_ARRAYID, 2}, {A_LENID, 4}),
    N(g3rule::whenever_sql__WHENEVER_when_cond_when_action, SQ_WHEN, {A_W_COND, 2}, {A_W_ACT, 3}),
    N(g3rule::execute_sql__EXECUTE_IMMEDIATE_immed_string, SQ_EXECI, {A_STRING, 3}),
    N(g3rule::execute_sql__EXECUTE_kxsql_block, SQ_EXECP, {A_BLOCK, 2}),
    N(g3rule::fetch_sql__FETCH_host_bind_var_where_fetch, SQ_FETCH, {A_ID, 2}, {A_F_IN, 3}),
    N(g3rule::delete_command__DELETE_opt_sql_hint_from_opt_table_table_alias_opt_where_opt,
      SQ_DELET, {A_HINT, 2}, {A_TABLE, 4}, {A_ALIAS, 5}, {A_WHERE, 6}),
    N(g3rule::insert_cols_value__INSERT_INTO_table_lparen_column_list_one_rparen_VALUES_expr_list,
      SQ_INCLV, {A_TABLE, 3}, {AS_COLS1, 5}, {AS_EXPR1, 8}),
    N(g3rule::insert_cols_query__INSERT_INTO_table_lparen_column_list_one_rparen_query_expr,
      SQ_INCLQ, {A_TABLE, 3}, {AS_COLS1, 5}, {A_QUERY, 7}),
    N(g3rule::insert_value__INSERT_INTO_table_VALUES_expr_list, SQ_INVAL, {A_TABLE, 3},
      {AS_EXPR1, 5}),
    N(g3rule::insert_query__INSERT_INTO_table_query_expr, SQ_INQUE, {A_TABLE, 3}, {A_QUERY, 4}),
    N(g3rule::lock_command__LOCK_TABLE_table_list_one_IN_how_locked_MODE_nowait_opt, SQ_LOCKT,
      {AS_TABLE, 3}, {A_MODE, 5}, {A_NOWAIT, 7}),
    N(g3rule::query_command__select_expr_query_opts, SQ_QCOMM, {A_QUERY, 1}, {AS_QOPTS, 2}),
    N(g3rule::savepoint_command__SAVEPOINT_identifier, SQ_SAVEP, {A_ID, 2}),
    N(g3rule::transaction_command__SET_TRANSACTION_READ_ONLY, SQ_STTRO),
    N(g3rule::transaction_command__SET_TRANSACTION_READ_WRITE, SQ_STTRW),
    N(g3rule::transaction_command__SET_TRANSACTION_USE_ROLLBACK_SEGMENT_id, SQ_STURS, {A_ID, 6}),
    N(g3rule::transaction_command__SET_TRANSACTION_ISOLATION_LEVEL_SERIALIZABLE, SQ_STILS),
    N(g3rule::transaction_command__SET_TRANSACTION_ISOLATION_LEVEL_READ_COMMITTED, SQ_STILRC),
    N(g3rule::
          update_command__UPDATE_opt_sql_hint_table_table_alias_opt_SET_set_item_list_one_where_opt,
      SQ_UPDAT, {A_HINT, 2}, {A_TABLE, 3}, {A_ALIAS, 4}, {AS_SETS, 6}, {A_CEXPR, 7}),
    N(g3rule::message_text__const, SQ_STRNG),
    N(g3rule::opt_severity__const, SQ_CONST, {L_VAL, 1}),
    N(g3rule::sql_at_clause__AT_identifier, SQ_AT, {A_ATID, 2}),
    N(g3rule::sql_at_clause__AT_host_bind_var, SQ_AT, {A_ATID, 2}),
    N(g3rule::username__host_bind_var, SQ_LOGON, {A_USER, 1}),
    N(g3rule::username__host_bind_var_IDENTIFIED_BY_host_bind_var, SQ_LOGON, {A_USER, 1},
      {A_PASS, 4}),
    N(g3rule::opt_connect_string__opt_at_USING_host_bind_var, SQ_DBUSE, {A_ATDB, 1}, {A_DBSTR, 3}),
    N(g3rule::opt_connect_string__sql_at_clause, SQ_DBUSE, {A_ATDB, 1}),
    N(g3rule::opt_dist_trans__COMMENT_const_opt_release, SQ_COMNT, {L_VAL, 2}, {A_RELS, 3}),
    N(g3rule::opt_dist_trans_shared__FORCE_const, SQ_FORCE, {L_VAL, 2}),
    N(g3rule::opt_dist_trans_shared__FORCE_const_comma_const, SQ_FORCE, {L_VAL, 2}, {L_SCN, 4}),
    N(g3rule::opt_release__RELEASE, SQ_RELS),
    N(g3rule::work_opt__WORK, SQ_WORK),
    N(g3rule::how_locked__ROW_SHARE, SQ_ROWSH),
    N(g3rule::how_locked__ROW_EXCLUSIVE, SQ_ROWEX),
    N(g3rule::how_locked__SHARE_UPDATE, SQ_SHUPD),
    N(g3rule::how_locked__SHARE, SQ_SHARE),
    N(g3rule::how_locked__SHARE_ROW_EXCLUSIVE, SQ_SHREX),
    N(g3rule::how_locked__EXCLUSIVE, SQ_EXCLU),
    N(g3rule::nowait_opt__NOWAIT, SQ_NOWT),
    N(g3rule::cursor_body__query_expr_query_opts, SQ_QCOMM, {A_QUERY, 1}, {AS_QOPTS, 2}),
    N(g3rule::column_spec__default_exp, SQ_COLSP, {A_DEFLT, 1}),
    N(g3rule::column_spec__NOT_NULL_opt_with_def, SQ_NNSP, {A_WITHDEF, 3}),
    N(g3rule::opt_with_def__WITH_DEFAULT, SQ_WITHDEF),
    N(g3rule::default_exp__DEFAULT_expr_opt_null, SQ_DEFEX, {A_SEXPR, 2}, {A_NULL, 3}),
    N(g3rule::opt_null__NULL, SQ_NULL),
    N(g3rule::opt_null__NOT_NULL, SQ_NOT_N),
    N(g3rule::when_cond__NOT_FOUND, SQ_WNOTF),
    N(g3rule::when_cond__NOTFOUND, SQ_WNOTF),
    N(g3rule::when_cond__SQLERROR, SQ_WERR),
    N(g3rule::when_cond__SQLWARNING, SQ_WWARN),
    N(g3rule::when_action__CONTINUE, SQ_WCONT),
    N(g3rule::when_action__GOTO_opt_colon_id, SQ_WGOTO, {A_ID, 3}),
    N(g3rule::when_action__GO_TO_opt_colon_id, SQ_WGOTO, {A_ID, 4}),
    N(g3rule::when_action__STOP, SQ_WSTOP),
    N(g3rule::when_action__DO_BREAK, SQ_WBRK),
    N(g3rule::describe_what__BIND_VARIABLES_FOR, SQ_DSCBV),
    N(g3rule::describe_what__SELECT_LIST_FOR, SQ_DSCSL),
    N(g3rule::describe_what__empty, SQ_DSCSL),
    N(g3rule::using_clause__DESCRIPTOR_id, SQ_EXDSC, {A_ID, 2}),
    N(g3rule::using_clause__host_var_list, SQ_EXINT, {AS_INTO, 1}),
    N(g3rule::where_fetch__INTO_exp_host_var_list, SQ_INTO, {AS_INTO, 2}),
    N(g3rule::where_fetch__USING_DESCRIPTOR_identifier, SQ_EXDSC, {A_ID, 3}),
    N(g3rule::id_or_struct_ref__id_POINTS_id, T_S_PTR, {A_NAME, 1}, {A_ID, 3}),
    N(g3rule::id_or_struct_ref__id_dot_id, T_S_OFF, {A_NAME, 1}, {A_ID, 3}),
    N(g3rule::opt_reference__REFERENCE, SQ_REFER),
    N(g3rule::set_item__column_name_eq_expr, SQ_SETEX, {A_ID, 1}, {A_SEXPR, 3}),
    N(g3rule::set_item__column_name_eq_subquery, SQ_SETSQ, {A_ID, 1}, {A_SUBQ, 3}),
    N(g3rule::set_item__lparen_column_list_one_rparen_eq_subquery, SQ_SETCS, {AS_COLS1, 2},
      {A_SUBQ, 5}),
    N(g3rule::host_var__host_bind_var, SQ_HOST, {A_HOST, 1}),
    N(g3rule::exp_host_var__exp_host_bind_var, SQ_HOST, {A_HOST, 1}),
    N(g3rule::host_var__host_bind_var_opt_indicator_host_bind_var, SQ_HOST, {A_HOST, 1},
      {A_INDIC, 3}),
    N(g3rule::exp_host_var__exp_host_bind_var_opt_indicator_host_bind_var, SQ_HOST, {A_HOST, 1},
      {A_INDIC, 3}),
    N(g3rule::context_name__host_bind_var, SQ_HOST, {A_HOST, 1}),
    N(g3rule::message_text__host_bind_var, SQ_HOST, {A_HOST, 1}),
    N(g3rule::opt_severity__host_bind_var, SQ_HOST, {A_HOST, 1}),
    N(g3rule::identifier__string, SQ_QDELIM, {L_SYMREP, 1}),
    N(g3rule::identifier__COUNT, SQ_COUNT),
    N(g3rule::link_expanded_n__expanded_n_at_expanded_n, SQ_LINKN, {A_NAME, 1}, {A_LINKED, 3}),
    N(g3rule::expanded_n__expanded_n_dot_identifier, SQ_S_ED, {A_NAME, 1}, {A_SELECT, 3}),
    N(g3rule::selected_cmpon__prefix_dot_selector, SQ_SECMP, {A_NAME, 1}, {A_SELTOR, 2}),
    N(g3rule::selector__const, SQ_CONST, {L_VAL, 1}),
    N(g3rule::selector__ALL, SQ_ALL),
    N(g3rule::selector__ROWID, SQ_ROWID),
    N(g3rule::sequence_ref__prefix_dot_sequence_val, SQ_SQREF, {A_NAME, 1}, {A_SEQVAL, 2}),
    N(g3rule::sequence_val__CURRVAL, SQ_SQCUR),
    N(g3rule::sequence_val__NEXTVAL, SQ_SQNXT),
    N(g3rule::factor__const, SQ_CONST, {L_VAL, 1}),
    N(g3rule::factor__NULL, SQ_NULL),
    N(g3rule::factor__ROWNUM, SQ_ROWN),
    N(g3rule::factor__LEVEL, SQ_LEVEL),
    N(g3rule::factor__SYSDATE, SQ_SYDAT),
    N(g3rule::factor__UID, SQ_UID),
    N(g3rule::factor__USER, SQ_USER),
    N(g3rule::group_function__set_function_name_lparen_distinct_all_opt_expr_rparen, SQ_SETF,
      {A_NAME, 1}, {A_DISTIN, 3}, {A_SEXPR, 4}),
    N(g3rule::group_function__COUNT_lparen_distinct_all_opt_expr_rparen, SQ_FCNT, {A_DISTIN, 3},
      {A_SEXPR, 4}),
    N(g3rule::group_function__COUNT_lparen_star_rparen, SQ_FCNTS),
    N(g3rule::function_args__lparen_plus_rparen, SQ_PLUS),
    N(g3rule::function_ref__name_wo_idxed_cmpon_function_args, SQ_F_REF, {A_NAME, 1}, {A_ARGS, 2}),
    N(g3rule::function_ref__name_wo_idxed_cmpon_at_expanded_n, SQ_F_REF, {A_NAME, 1}, {A_LINK, 3}),
    N(g3rule::function_ref__name_wo_idxed_cmpon_at_expanded_n_function_args, SQ_F_REF, {A_NAME, 1},
      {A_LINK, 3}, {A_ARGS, 4}),
    N(g3rule::set_function_name__AVG, SQ_AVG),
    N(g3rule::set_function_name__MAX, SQ_MAX),
    N(g3rule::set_function_name__MIN, SQ_MIN),
    N(g3rule::set_function_name__SUM, SQ_SUM),
    N(g3rule::set_function_name__STDDEV, SQ_STDDV),
    N(g3rule::set_function_name__VARIANCE, SQ_VARIN),
    N(g3rule::distinct_all__DISTINCT, SQ_SDIST),
    N(g3rule::distinct_all__ALL, SQ_ALL),
    N(g3rule::distinct_all__UNIQUE, SQ_SUNIQ),
    N(g3rule::sexpr__expr_list, SQ_SEXPR, {AS_EXPR1, 1}),
    N(g3rule::equal_or_not__eq, SQ_EQ),
    N(g3rule::equal_or_not__not_equal, SQ_NEQ),
    N(g3rule::comparison__lt, SQ_LT),
    N(g3rule::comparison__LTEQ, SQ_LTEQ),
    N(g3rule::comparison__gt, SQ_GT),
    N(g3rule::comparison__GTEQ, SQ_GTEQ),
    N(g3rule::like_comparison__LIKE, SQ_LIKE),
    N(g3rule::like_comparison__NOT_LIKE, SQ_NLIKE),
    N(g3rule::any_or_all__ANY, SQ_ANY),
    N(g3rule::any_or_all__ALL, SQ_ALL),
    N(g3rule::any_or_all__SOME, SQ_SOME),
    N(g3rule::not_opt__NOT, SQ_NOT),
    N(g3rule::condition__expr_comparison_expr, SQ_BCOMP, {A_SLEFT, 1}, {A_COMP, 2}, {A_SRIGHT, 3}),
    N(g3rule::condition__expr_comparison_subquery, SQ_ECS, {A_SLEFT, 1}, {A_COMP, 2}, {A_SUBQ, 3}),
    N(g3rule::condition__expr_list_equal_or_not_expr_list_list, SQ_LEXAL, {AS_LEFT, 1}, {A_COMP, 2},
      {AS_RIGHT, 3}),
    N(g3rule::condition__expr_list_equal_or_not_subquery, SQ_LEXS, {AS_LEFT, 1}, {A_COMP, 2},
      {A_SUBQ, 3}),
    N(g3rule::condition__expr_comparison_any_or_all_expr_list, SQ_EXCAL, {A_SLEFT, 1}, {A_COMP, 2},
      {A_ANYALL, 3}, {AS_RIGHT, 4}),
    N(g3rule::condition__expr_comparison_any_or_all_subquery, SQ_EXCAS, {A_SLEFT, 1}, {A_COMP, 2},
      {A_ANYALL, 3}, {A_SUBQ, 4}),
    N(g3rule::condition__expr_list_equal_or_not_any_or_all_expr_list_list, SQ_LEXAL, {AS_LEFT, 1},
      {A_COMP, 2}, {A_ANYALL, 3}, {AS_RIGHT, 4}),
    N(g3rule::condition__expr_list_equal_or_not_any_or_all_subquery, SQ_LEXAS, {AS_LEFT, 1},
      {A_COMP, 2}, {A_ANYALL, 3}, {A_SUBQ, 4}),
    N(g3rule::condition__expr_not_opt_IN_expr_list, SQ_EXNIL, {A_SLEFT, 1}, {A_NOT, 2},
      {AS_RIGHT, 4}),
    N(g3rule::condition__expr_not_opt_IN_subquery, SQ_EXNIS, {A_SLEFT, 1}, {A_NOT, 2}, {A_SUBQ, 4}),
    N(g3rule::condition__expr_list_not_opt_IN_expr_list_list, SQ_LENIL, {AS_LEFT, 1}, {A_NOT, 2},
      {AS_RIGHT, 4}),
    N(g3rule::condition__expr_list_not_opt_IN_subquery, SQ_LENIS, {AS_LEFT, 1}, {A_NOT, 2},
      {A_SUBQ, 4}),
    N(g3rule::condition__expr_not_opt_BETWEEN_expr_AND_expr, SQ_EXNBE, {A_SLEFT, 1}, {A_NOT, 2},
      {A_BLEFT, 4}, {A_BRIGHT, 6}),
    N(g3rule::condition__expr_IS_not_opt_NULL, SQ_EXNN, {A_SLEFT, 1}, {A_NOT, 3}),
    N(g3rule::condition__EXISTS_subquery, SQ_EXIST, {A_SUBQ, 2}),
    N(g3rule::condition__expr_like_comparison_expr_opt_escape_expr, SQ_EXESC, {A_SLEFT, 1},
      {A_COMP, 2}, {A_SRIGHT, 3}, {A_ESCAPE, 4}),
    N(g3rule::condition__NOT_condition, SQ_NCON, {A_CONDIT, 2}),
    N(g3rule::opt_sql_hint__sql_hint, SQ_HINT, {L_VAL, 1}),
    N(g3rule::star_select_item_list__star, SQ_S_STA),
    N(g3rule::star_select_item_list__select_item_list, SQ_S_LIS, {AS_SLIST, 1}),
    N(g3rule::select_item__expr_select_alias_opt, SQ_SELIT, {A_SEXPR, 1}, {A_ALIAS, 2}),
    N(g3rule::select_item__prefix_dot_star, SQ_SQLAL, {A_NAME, 1}),
    N(g3rule::table_ref__table_table_alias_opt, SQ_TBALS, {A_TABLE, 1}, {A_ALIAS, 2}),
    N(g3rule::connect_opt__START_WITH_condition_expr_CONNECT_BY_condition_expr, SQ_CONBY,
      {A_STARTW, 3}, {A_CEXPR, 6}),
    N(g3rule::connect_opt__CONNECT_BY_condition_expr, SQ_CONBY, {A_CEXPR, 3}),
    N(g3rule::connect_opt__CONNECT_BY_condition_expr_START_WITH_condition_expr, SQ_CONBY,
      {A_CEXPR, 3}, {A_STARTW, 6}),
    N(g3rule::subquery__lparen_query_expr_rparen, SQ_SUBQUERY, {A_SUBQ, 2}),
    N(g3rule::query_expr__query_expr_set_operator_query_term, SQ_QEXPR, {A_QLEFT, 1}, {A_SETOP, 2},
      {A_QRIGHT, 3}),
    N(g3rule::select_expr__select_expr_set_operator_query_term, SQ_QEXPR, {A_QLEFT, 1},
      {A_SETOP, 2}, {A_QRIGHT, 3}),
    N(g3rule::set_operator__UNION, SQ_SOUNI),
    N(g3rule::set_operator__UNION_ALL, SQ_SOUNA),
    N(g3rule::set_operator__MINUS, SQ_SOMIN),
    N(g3rule::set_operator__INTERSECT, SQ_SOINT),
    N(g3rule::order_by_clause__ORDER_BY_order_item_list_one, SQ_ORDBY, {AS_ORDS, 3}),
    N(g3rule::order_item__expr_direction_opt, SQ_ORDIT, {A_SEXPR, 1}, {A_DIREC, 2}),
    N(g3rule::direction_opt__ASC, SQ_ASC),
    N(g3rule::direction_opt__DESC, SQ_DESC),
    N(g3rule::for_update_clause__FOR_UPDATE_OF_for_update_item_list_one_nowait_opt, SQ_FORUP,
      {AS_UPLST, 4}, {A_NOWAIT, 5}),
    N(g3rule::for_update_clause__FOR_UPDATE_nowait_opt, SQ_FORUP, {A_NOWAIT, 3}),
    /* datatypes: a parenthesised constant kept as text */
    N(g3rule::sql_datatype__INTEGER, SQ_DTINT),
    N(g3rule::sql_datatype__INTEGER_lparen_const_rparen, SQ_DTINT, {L_SIZE, 3}),
    N(g3rule::sql_datatype__SMALLINT, SQ_DTSMI),
    N(g3rule::sql_datatype__REAL, SQ_DTREA),
    N(g3rule::sql_datatype__DOUBLE_PRECISION, SQ_DTDP),
    N(g3rule::sql_datatype__DATE, SQ_DTDAT),
    N(g3rule::sql_datatype__ROWID, SQ_DTROW),
    N(g3rule::sql_datatype__STRING, SQ_DTSTR),
    N(g3rule::sql_datatype__STRING_lparen_const_rparen, SQ_DTSTR, {L_SIZE, 3}),
    N(g3rule::sql_datatype__LONG, SQ_DTLNG),
    N(g3rule::sql_datatype__LONG_lparen_const_rparen, SQ_DTLNG, {L_SIZE, 3}),
    N(g3rule::sql_datatype__LONG_VARCHAR, SQ_DTLNV),
    N(g3rule::sql_datatype__LONG_VARCHAR_lparen_const_rparen, SQ_DTLNV, {L_SIZE, 4}),
    N(g3rule::sql_datatype__RAW, SQ_DTRAW),
    N(g3rule::sql_datatype__RAW_lparen_const_rparen, SQ_DTRAW, {L_SIZE, 3}),
    N(g3rule::sql_datatype__LONG_RAW, SQ_DTLNR),
    N(g3rule::sql_datatype__LONG_RAW_lparen_const_rparen, SQ_DTLNR, {L_SIZE, 4}),
    N(g3rule::sql_datatype__VARNUM, SQ_DTVAN),
    N(g3rule::sql_datatype__VARNUM_lparen_const_rparen, SQ_DTVAN, {L_SIZE, 3}),
    N(g3rule::sql_datatype__UNSIGNED, SQ_DTUNS),
    N(g3rule::sql_datatype__UNSIGNED_lparen_const_rparen, SQ_DTUNS, {L_SIZE, 3}),
    N(g3rule::sql_datatype__DISPLAY_lparen_const_rparen, SQ_DTDIS, {L_PREC, 3}),
    N(g3rule::sql_datatype__DISPLAY_lparen_const_comma_const_rparen, SQ_DTDIS, {L_PREC, 3},
      {L_SCALE, 5}),
    N(g3rule::sql_datatype__VARRAW, SQ_DTVRA),
    N(g3rule::sql_datatype__VARRAW_lparen_const_rparen, SQ_DTVRA, {L_SIZE, 3}),
    N(g3rule::sql_datatype__LONG_VARRAW, SQ_DTLVRA),
    N(g3rule::sql_datatype__LONG_VARRAW_lparen_const_rparen, SQ_DTLVRA, {L_SIZE, 4}),
    N(g3rule::sql_datatype__CHARZ, SQ_DTZCHAR),
    N(g3rule::sql_datatype__CHARZ_lparen_const_rparen, SQ_DTZCHAR, {L_SIZE, 3}),
    N(g3rule::sql_datatype__CHARF, SQ_DTFCHAR),
    N(g3rule::sql_datatype__CHARF_lparen_const_rparen, SQ_DTFCHAR, {L_SIZE, 3}),
    N(g3rule::char_type__char_name, SQ_DTCHA),
    N(g3rule::char_type__char_name_lparen_const_rparen, SQ_DTCHA, {L_SIZE, 3}),
    N(g3rule::varchar_type__VARCHAR_lparen_const_rparen, SQ_DTVC, {L_SIZE, 3}),
    N(g3rule::varchar_type__VARCHAR2_lparen_const_rparen, SQ_DTVC2, {L_SIZE, 3}),
    N(g3rule::float_type__FLOAT, SQ_DTFLO),
    N(g3rule::float_type__FLOAT_lparen_const_rparen, SQ_DTFLO, {L_PREC, 3}),
    N(g3rule::float_type__FLOAT_lparen_star_rparen, SQ_DTFLS),
    N(g3rule::number_type__number_name, SQ_DTNUM),
    N(g3rule::number_type__number_name_lparen_const_rparen, SQ_DTNUM, {L_PREC, 3}),
    N(g3rule::number_type__number_name_lparen_const_comma_const_rparen, SQ_DTNUM, {L_PREC, 3},
      {L_SCALE, 5}),
    N(g3rule::number_type__number_name_lparen_star_rparen, SQ_DTNUS),
    N(g3rule::number_type__number_name_lparen_star_comma_const_rparen, SQ_DTNUS, {L_SCALE, 5}),
    N(g3rule::decimal_type__decimal_name, SQ_DTDEC),
    N(g3rule::decimal_type__decimal_name_lparen_const_rparen, SQ_DTDEC, {L_PREC, 3}),
    N(g3rule::decimal_type__decimal_name_lparen_const_comma_const_rparen, SQ_DTDEC, {L_PREC, 3},
      {L_SCALE, 5}),
    N(g3rule::decimal_type__decimal_name_lparen_star_rparen, SQ_DTDES),
    N(g3rule::decimal_type__decimal_name_lparen_star_comma_const_rparen, SQ_DTDES, {L_SCALE, 5}),
    NE(g3rule::decl_begin__EXEC_SQL_BEGIN_step_DECLARE_SECTION_semi, SQ_IGNOR, 5),
    NE(g3rule::decl_end__EXEC_SQL_END_DECLARE_SECTION_semi, SQ_IGNOR, 4),
    N(g3rule::sql_decl_stmt__exec_sql_whenever_sql_semi, T_SQL_ST, {A_STMT, 2}),
    N(g3rule::sql_decl_stmt__exec_sql_threads_sql_semi, T_SQL_ST, {A_STMT, 2}),
    NE(g3rule::sql_stmt__EXEC_step_UXF_uxf_stmt_semi, T_SQL_ST, 5, {A_STMT, 4}),
    NE(g3rule::sql_stmt__EXEC_step_TOOLS_tools_stmt_semi, T_SQL_ST, 5, {A_STMT, 4}),
    N(g3rule::sql_decl_stmt__EXEC_step_id_alien_block_list_semi, SQ_UKNWN),
};

/* Rules whose node names an object upper-cased: (rule, kind, id entry, then attributes). */
constexpr struct {
  // The rule number is the search key: sql_actions walks the rows until it matches the rule being
  // reduced, and the same column feeds kUpcasedRules, so a new row is recognised without a second
  // edit.
  int16_t rule;
  NodeKind kind;
  // Attribute that receives the name. It is filled from the same entry that is upper-cased, so the
  // tree sees the changed spelling.
  MainAttr attr;
  // Entry holding the name to upper-case. For the UPDATE with WHERE CURRENT OF, the words run
  // UPDATE, hint, table, alias, SET, set list, WHERE, CURRENT, OF, identifier, which makes the
  // cursor name entry 10.
  int8_t rhs;
  // Optional second attribute, stored without changing its case. MAIN_ATTR_NONE says there is
  // none, and rhs2 is then 0 and not read. Rules that need more than two attributes get the rest
  // by hand in sql_actions.
  MainAttr attr2;
  int8_t rhs2;
} kUpcased[] = {
    {g3rule::close_sql__CLOSE_identifier, SQ_CLOSE, A_ID, 2, MAIN_ATTR_NONE, 0},
    {g3rule::declare_cursor__DECLARE_identifier_CURSOR_FOR_cursor_body, SQ_D_CUR, A_ID, 2, A_BODY,
     5},
    {g3rule::declare_database__DECLARE_identifier_DATABASE, SQ_D_DAT, A_ID, 2, MAIN_ATTR_NONE, 0},
    {g3rule::declare_statement__DECLARE_identifier_STATEMENT, SQ_D_STM, A_ID, 2, MAIN_ATTR_NONE, 0},
    {g3rule::declare_table__DECLARE_link_expanded_n_TABLE_lparen_column_list_rparen, SQ_D_TAB, A_ID,
     2, AS_COLS, 5},
    {g3rule::describe_sql__DESCRIBE_describe_what_identifier_INTO_id, SQ_DESCR, A_ID, 3, A_WHAT, 2},
    {g3rule::execute_sql__EXECUTE_identifier_opt_using, SQ_EXEC, A_ID, 2, A_DESCRP, 3},
    {g3rule::fetch_sql__FETCH_identifier_where_fetch, SQ_FETCH, A_ID, 2, A_F_IN, 3},
    {g3rule::open_sql__OPEN_identifier_opt_using, SQ_OPEN, A_ID, 2, A_DESCRP, 3},
    {g3rule::prepare_sql__PREPARE_identifier_FROM_immed_string, SQ_PREP, A_ID, 2, A_STRING, 4},
    {g3rule::
         delete_command__DELETE_opt_sql_hint_from_opt_table_table_alias_opt_WHERE_CURRENT_OF_identifier,
     SQ_DELWC, A_WCOC, 9, MAIN_ATTR_NONE, 0},
    {g3rule::
         update_command__UPDATE_opt_sql_hint_table_table_alias_opt_SET_set_item_list_one_WHERE_CURRENT_OF_identifier,
     SQ_UPDWC, A_WCOC, 10, MAIN_ATTR_NONE, 0},
    {g3rule::column__identifier_sql_datatype_column_spec, SQ_COLUM, A_ID, 1, A_SQTYPE, 2},
    {g3rule::sql_at_clause__AT_identifier, SQ_AT, A_ATID, 2, MAIN_ATTR_NONE, 0},
};

/* Binary and unary SQL operators: rule, operator kind, unary. */
constexpr struct {
  int16_t rule;
  // The operator becomes a child node of its own. Plus and minus use the same kind in binary and
  // unary form, so the parent's kind, SQ_BINRY or SQ_UNARY, is what tells the two apart.
  NodeKind op;
  // Decides where operands are read: a unary rule has its operator at entry 1 and operand at entry
  // 2, a binary rule has operands at 1 and 3 around the operator.
  bool unary;
} kOperators[] = {{g3rule::expr__expr_plus_term, SQU_PLUS, false},
                  {g3rule::expr__expr_minus_term, SQU_MINS, false},
                  {g3rule::expr__expr_LOGOR_term, SQU_CAT, false},
                  {g3rule::term__term_star_factor, SQU_MULT, false},
                  {g3rule::term__term_slash_factor, SQU_DIV, false},
                  {g3rule::condition_expr__condition_expr_OR_condition_term, SQU_OR, false},
                  {g3rule::condition_term__condition_term_AND_condition, SQU_AND, false},
                  {g3rule::factor__plus_factor, SQU_PLUS, true},
                  {g3rule::factor__minus_factor, SQU_MINS, true},
                  {g3rule::factor__PRIOR_factor, SQU_PRIO, true}};

// Rules that open a list with its first element. Each has its comma-separated partner in kAppend3,
// in the same order. A list kind added to one array and not to the other would start but not grow
// through the list family, or the reverse.
constexpr int16_t kNewList[] = {g3rule::field_name_list__field_name,
                                g3rule::column_list__column,
                                g3rule::host_var_list__host_var,
                                g3rule::exp_host_var_list__exp_host_var,
                                g3rule::expr_list_one__expr,
                                g3rule::expr_list_two__expr_list,
                                g3rule::select_item_list__select_item,
                                g3rule::into_item_list__into_item,
                                g3rule::table_ref_list__table_ref,
                                g3rule::table_list_one__table,
                                g3rule::order_item_list_one__order_item,
                                g3rule::for_update_item_list_one__for_update_item,
                                g3rule::set_item_list_one__set_item,
                                g3rule::column_list_one__column_name};
// Left-recursive rules of the form list, comma, element: the list so far is entry 1 and the new
// element entry 3. For a, b, c the first element opens the list and this form is reduced twice,
// keeping source order.
constexpr int16_t kAppend3[] = {
    g3rule::field_name_list__field_name_list_comma_field_name,
    g3rule::column_list__column_list_comma_column,
    g3rule::host_var_list__host_var_list_comma_host_var,
    g3rule::exp_host_var_list__exp_host_var_list_comma_exp_host_var,
    g3rule::expr_list_one__expr_list_one_comma_expr,
    g3rule::expr_list_two__expr_list_two_comma_expr_list,
    g3rule::select_item_list__select_item_list_comma_select_item,
    g3rule::into_item_list__into_item_list_comma_into_item,
    g3rule::table_ref_list__table_ref_list_comma_table_ref,
    g3rule::table_list_one__table_list_one_comma_table,
    g3rule::order_item_list_one__order_item_list_one_comma_order_item,
    g3rule::for_update_item_list_one__for_update_item_list_one_comma_for_update_item,
    g3rule::set_item_list_one__set_item_list_one_comma_set_item,
    g3rule::column_list_one__column_list_one_comma_column_name};
// Same growth without a separator, so the element is entry 2. Query options such as ORDER BY and
// FOR UPDATE simply follow one another.
constexpr int16_t kAppend2[] = {g3rule::query_opts__query_opts_query_clause};
// Query options start from an empty list and not from a first element, so a query without options
// still has a list value and not null.
constexpr int16_t kEmpty[] = {g3rule::query_opts__empty};
// The argument order is new, append from entry 2, append from entry 3, empty. The arrays share one
// element type, so exchanging two of them would read the wrong entry and not be noticed by type.
constexpr ListRules kLists = list_rules(kNewList, kAppend2, kAppend3, kEmpty);
// These three sets are derived from the tables' own rule fields, so membership and table rows
// cannot drift apart. They are what lets the family lookup decide which table, if one applies, is
// worth searching.
constexpr RuleSet kUpcasedRules = RuleSet::of(kUpcased);
constexpr RuleSet kOperatorRules = RuleSet::of(kOperators);
constexpr RuleSet kNodeRules = RuleSet::of(kNodes);

/* Rules whose value is null (empty optional parts). */
constexpr int16_t kNull[] = {g3rule::opt_severity__empty,
                             g3rule::opt_for__empty,
                             g3rule::opt_connect_string__empty,
                             g3rule::opt_release__empty,
                             g3rule::column_spec__empty,
                             g3rule::opt_with_def__empty,
                             g3rule::opt_null__empty,
                             g3rule::opt_at__empty,
                             g3rule::opt_using__empty,
                             g3rule::opt_reference__empty,
                             g3rule::distinct_all_opt__empty,
                             g3rule::opt_escape_expr__empty,
                             g3rule::not_opt__empty,
                             g3rule::select_alias_opt__empty,
                             g3rule::opt_sql_hint__empty,
                             g3rule::into_opt__empty,
                             g3rule::table_alias_opt__empty,
                             g3rule::where_opt__empty,
                             g3rule::connect_opt__empty,
                             g3rule::work_opt__empty,
                             g3rule::nowait_opt__empty,
                             g3rule::direction_opt__empty};
// A null value is how an omitted clause reaches its parent, which may test for it: COMMIT looks at
// its WORK entry and notes a deviation when it is null. Some empty rules are kept out of this set
// on purpose of their value: an empty describe_what still yields SQ_DSCSL, and an empty group part
// yields an SQ_GRPHAV node.
constexpr RuleSet kNullRules(kNull);

/* Rules whose value is their second entry's. */
constexpr int16_t kSecond[] = {g3rule::exec_using__USING_using_clause,
                               g3rule::select_alias__AS_identifier,
                               g3rule::factor__lparen_expr_rparen,
                               g3rule::expr_list__lparen_expr_list_one_rparen,
                               g3rule::expr_list_list__lparen_expr_list_two_rparen,
                               g3rule::opt_escape_expr__ESCAPE_expr,
                               g3rule::condition__lparen_condition_expr_rparen,
                               g3rule::into_opt__INTO_into_item_list};

/* The families of the rules above, in the order they are tried (the FROM
** and WHERE clause rules come between the second-entry rules and the
** upper-cased names). */
enum { F_OTHER, F_LIST, F_NULL, F_SECOND, F_UPCASED, F_OPERATOR, F_NODE };
// The order has to follow the enum above, shifted by one because F_OTHER stands for rules in no
// set: kLists.all at index 0 is F_LIST, kNullRules at index 1 is F_NULL, and so on to kNodeRules
// at index 5 for F_NODE. Inserting or moving a set without the same change to the enum would send
// rules to the wrong branch of sql_actions.
constexpr RuleSet kFamilySets[] = {kLists.all, kNullRules, RuleSet(kSecond), kUpcasedRules, kOperatorRules, kNodeRules};
// Computed at compile time, so each reduction needs a single lookup instead of trying the sets one
// after another.
constexpr RuleFamilies kFamilies(kFamilySets);

/* Records a FIPS deviation at line; the run's flagger keeps it by its level. */
void fips(MainParseContext *ctx, int check, unsigned line) { fips_note(ctx->driver, check, line); }

/* Upper-cases an identifier node's name in place; quoted names and other kinds stay. */
void upcase_sql_name(MainParseContext *ctx, TreeNode *name) {
  // Quoted identifiers arrive as SQ_QDELIM and dotted names as SQ_S_ED, so both leave here
  // untouched. For DECLARE ... TABLE this means a plain table name is upper-cased but an
  // owner-qualified one keeps its spelling.
  if (!name || name->kind != T_ID) return;
  const char *old = tree_text(name, L_SYMREP);
  // A node without text is treated as an empty name, since building a std::string from a null
  // pointer is undefined.
  std::string up(old ? old : "");
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for bytes above 127. The result depends on the current C locale.
  for (char &c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The local string ends with this function, so the node is given a duplicate made through the
  // context, which outlives the call.
  tree_set_text(name, L_SYMREP, context_strdup(ctx, up.c_str()));
}

// Builds the SQ_BIND node for a host variable; expr and name are entry numbers, not values,
// because the rules place them differently. The scope is the clause depth at the moment of
// reduction. In SELECT a FROM t WHERE x IN (SELECT b FROM u WHERE y = :v) the outer WHERE raises
// the depth to 1 and the inner one to 2, so :v gets scope 2, while a variable in the outer select
// list gets 0.
TreeNode *bind(const Reduction &r, int expr, int name) {
  TreeNode *b = r.make(SQ_BIND);
  tree_set_node(b, A_EXPR, r.node(expr));
  tree_set_text(b, L_SYMREP, r.text(name));
  tree_set_number(b, A_SCOPE, r.ctx->clause_depth);
  return b;
}

/* A statement node that takes the collected text and a copy of the position map. */
TreeNode *text_node(const Reduction &r, NodeKind kind) {
  // Used for DDL, where the statement is kept as text and its words get no child nodes. The text
  // is what has been collected since the last stmt_text_start, so that call must have happened
  // earlier in the same statement.
  TreeNode *n = r.make(kind);
  tree_set_text(n, L_VAL, stmt_text_take(r.ctx));
  return n;
}

}  // namespace

/*
** The rules sql_actions reduces with vorn_action_default alone (no case
** of their own, nothing done first): the engine reduces them itself and
** never calls the routine for them. A rule that gets a case must leave
** this set; the plain-rule check (sanitizer builds) stops on one that
** does not.
*/
constexpr VornRuleRange kSqlPlainRanges[] = {
    {g3rule::direct_sql_stmt__dynamic_sql, g3rule::direct_sql_stmt__threads_sql},
    {g3rule::opt_identified__IDENTIFIED, g3rule::context_name__id},
    {g3rule::field_name__host_var, g3rule::dynamic_sql__prepare_sql},
    {g3rule::opt_colon__colon, g3rule::opt_for__sql_for_clause},
    g3rule::opt_dist_trans__opt_dist_trans_shared,
    g3rule::opt_dist_trans_shared__opt_release,
    {g3rule::declare_sql__declare_cursor, g3rule::declare_sql__declare_table},
    {g3rule::sql_datatype__number_type, g3rule::sql_datatype__varchar_type},
    g3rule::sql_datatype__float_type,
    {g3rule::char_name__CHAR, g3rule::char_name__CHARACTER},
    {g3rule::number_name__NUMBER, g3rule::decimal_name__DECI},
    g3rule::call_or_assign__c_call_expr,
    g3rule::opt_using__exec_using,
    {g3rule::opt_indicator__INDICATOR_kcpsql, g3rule::opt_indicator__empty_kcpsql},
    g3rule::immed_string__host_bind_var,
    g3rule::immed_string__direct_sql_stmt,
    g3rule::sql_decl_stmt__exec_zulmar_stmt,
    g3rule::id_or_struct_ref__id,
    {g3rule::column_name__expanded_n, g3rule::select_alias__identifier},
    {g3rule::table__link_expanded_n, g3rule::name_wo_idxed_cmpon__selected_cmpon},
    g3rule::selector__identifier,
    g3rule::expr__term,
    {g3rule::term__factor, g3rule::factor__sequence_ref},
    {g3rule::factor__host_var, g3rule::factor__function_ref},
    g3rule::function_args__sexpr,
    {g3rule::function_ref__name, g3rule::function_ref__group_function},
    g3rule::distinct_all_opt__distinct_all,
    {g3rule::not_equal__NOTEQ, g3rule::not_equal__ANGLE_BRK},
    g3rule::comparison__equal_or_not,
    g3rule::condition_expr__condition_term,
    g3rule::condition_term__condition,
    g3rule::select_alias_opt__select_alias,
    g3rule::into_item__exp_host_var,
    {g3rule::query_expr__query_term, g3rule::query_term__select_stmt},
    g3rule::select_expr__select_stmt,
    {g3rule::table_ref__subquery, g3rule::table_alias_opt__table_alias},
    g3rule::from_opt__FROM,
    {g3rule::insert_command__insert_cols_value, g3rule::insert_command__insert_value},
    {g3rule::query_clause__order_by_clause, g3rule::query_clause__for_update_clause},
    {g3rule::for_update_item__link_expanded_n, g3rule::rollback_command__rollback_savepoint},
    {g3rule::savepoint_opt__SAVEPOINT, g3rule::save_id__identifier},
    {g3rule::sql_command__transaction_sql, g3rule::identifier__id},
    g3rule::identifier__set_function_name,
    g3rule::link_expanded_n__expanded_n,
    g3rule::expanded_n__identifier};
// Pairs name the first and last rule of a run, so this set depends on the numbering in g3_rules.h:
// a rule inserted inside a run becomes plain without a change here, and its case below would then
// not be reached. constinit makes the compiler reject initialisation at run time, so the set is
// ready before parse_main hands its address to the engine.
constinit const VornRuleSet sql_plain_rules = VornRuleSet::of(kSqlPlainRanges);

// Reduces one rule of the SQL sub-grammar. The rule's family picks a table-driven path first, and
// rules outside the tables fall to the switch at the end. Each path sets the value through
// Reduction::done or leaves it to vorn_action_default, so a new branch has to do one or the other
// exactly once. Steps inside a rule change context flags that the rule's own reduction must put
// back.
void sql_actions(ParseMachine *m, int, void *context) {
  auto *ctx = static_cast<MainParseContext *>(context);
  // Nothing is built or changed when the machine refuses the action or has actions switched off,
  // so flags and depth below move only during a real reduction.
  if (!vorn_action_start(m) || m->no_actions) return;
  Reduction r{m, ctx};
  int rule = m->reducing_rule;
  int family = kFamilies.family(rule);
  // A list rule returns only if run_list_rule reports that it handled it; otherwise control goes
  // on to the later branches.
  if (family == F_LIST && run_list_rule(r, kLists, rule)) return;
  if (family == F_NULL) return r.done(nullptr);
  // Passes the entry on as it is, not as a node, because some of these entries are lists: a
  // parenthesised expression list and the INTO items both come this way.
  if (family == F_SECOND) return r.done(r.ref(2));
  if (rule == g3rule::from_clause__FROM_step_table_ref_list ||
      rule == g3rule::where_opt__WHERE_step_condition_expr) {
    // Undoes the increment made by this rule's step once the clause is complete. The test keeps
    // the depth from dropping below 0. Since FROM is reduced before WHERE starts, the two clauses
    // of one query run at the same depth: 0 to 1 and back, then 0 to 1 again.
    if (ctx->clause_depth > 0) ctx->clause_depth--;
    // The step is entry 2 and has a null value, so the clause's content is entry 3: a list for
    // FROM, a condition for WHERE.
    return r.done(r.ref(3));
  }
  if (family == F_UPCASED)
    for (const auto &u : kUpcased) {
      if (u.rule != rule) continue;
      TreeNode *n = r.make(u.kind);
      // Has to come before the name is used further, and changes the node in place, so the entry
      // stored on the next line already carries the upper-case spelling.
      upcase_sql_name(ctx, r.node(u.rhs));
      set_from_entry(r, n, u.attr, u.rhs);
      if (u.attr2 != MAIN_ATTR_NONE) set_from_entry(r, n, u.attr2, u.rhs2);
      if (rule ==
          g3rule::
              delete_command__DELETE_opt_sql_hint_from_opt_table_table_alias_opt_WHERE_CURRENT_OF_identifier) {
        // The row holds only the cursor name for this rule. These lines add the parts the ordinary
        // DELETE takes from kNodes, under the same attributes and entry numbers, so both forms can
        // be read alike. Hint and alias are null when omitted.
        set_from_entry(r, n, A_HINT, 2);
        set_from_entry(r, n, A_TABLE, 4);
        set_from_entry(r, n, A_ALIAS, 5);
      } else if (
          rule ==
          g3rule::
              update_command__UPDATE_opt_sql_hint_table_table_alias_opt_SET_set_item_list_one_WHERE_CURRENT_OF_identifier) {
        // Positions are one lower than in DELETE for table and alias, because UPDATE has no
        // optional FROM between hint and table. The set list is entry 6, after the word SET.
        set_from_entry(r, n, A_HINT, 2);
        set_from_entry(r, n, A_TABLE, 3);
        set_from_entry(r, n, A_ALIAS, 4);
        set_from_entry(r, n, AS_SETS, 6);
      } else if (rule == g3rule::column__identifier_sql_datatype_column_spec) {
        // Null when the column has neither a default nor a null constraint.
        set_from_entry(r, n, A_SPEC, 3);
      } else if (rule == g3rule::describe_sql__DESCRIBE_describe_what_identifier_INTO_id) {
        // The name after INTO is not passed to upcase_sql_name, so it keeps the case written in
        // the source; only the described statement's name is changed.
        set_from_entry(r, n, A_INTO, 5);
      }
      return r.done(n);
    }
  if (family == F_OPERATOR)
    for (const auto &o : kOperators) {
      if (o.rule != rule) continue;
      TreeNode *n = r.make(o.unary ? SQ_UNARY : SQ_BINRY);
      // The operator node takes its position from the same reduction as its parent. For a + b the
      // result is an SQ_BINRY with SQU_PLUS under A_SOP, a under A_SLEFT and b under A_SRIGHT.
      tree_set_node(n, A_SOP, r.make(o.op));
      if (o.unary) {
        tree_set_node(n, A_FACTOR, r.node(2));
      } else {
        // Since the left operand may itself be a finished SQ_BINRY, a - b - c becomes (a - b) - c:
        // the left-recursive rule reduces the first pair before it reads the second minus.
        tree_set_node(n, A_SLEFT, r.node(1));
        tree_set_node(n, A_SRIGHT, r.node(3));
      }
      return r.done(n);
    }
  // Builds the node and its attributes from the table row; other families give null here and go on
  // to the switch. The small switch inside adds what a row cannot express: collected text,
  // unquoting, a deviation note or a closing position. A rule without such extras needs nothing
  // beyond its row.
  if (TreeNode *n = family == F_NODE ? build_node_rule(r, kNodes, std::size(kNodes), rule) : nullptr) {
    switch (rule) {
      case g3rule::alien_sql__ALIEN_TOKEN_alien_block_list:
        // The block's words are not in the tree, only its host variables under AS_VARS, so the
        // collected text is what preserves the statement.
        tree_set_text(n, L_VAL, stmt_text_take(ctx));
        break;
      case g3rule::message_text__const:
        // unquote_string is given a fresh duplicate, so the text still held by the parse entry is
        // not the buffer being worked on.
        tree_set_text(n, L_VAL, unquote_string(ctx->pp, context_strdup(ctx, r.text(1))));
        break;
      // Both spellings give SQ_WNOTF, so after this point the tree no longer shows which was
      // written. The one-word form has to be noted here, at the line of the word itself.
      case g3rule::when_cond__NOTFOUND: fips(ctx, 713, r.at(1)->line); break;
      case g3rule::sql_decl_stmt__exec_sql_whenever_sql_semi:
      // These two rows are written without a closing entry, so the end is set here: the statement
      // is entry 2 and its semicolon entry 3.
      case g3rule::sql_decl_stmt__exec_sql_threads_sql_semi: r.end(n, 3); break;
      default: break;
    }
    return r.done(n);
  }
  switch (rule) {
    case g3rule::exec_sql__EXEC_SQL:
      // Collection starts as soon as EXEC SQL has been reduced, before the body of the statement
      // is parsed. The rule that finishes the statement takes the text.
      stmt_text_start(ctx);
      // Asks for classification of the keyword that follows, and only when statement checking is
      // on. It is set here because the statement's first word comes right after EXEC SQL.
      if (ctx->flag_word & FLAG_CHECK_STATEMENT) ctx->flag_word |= FLAG_CLASSIFY_KEYWORD;
      return vorn_action_default(m);
    case g3rule::sql_stmt__EXEC_step_UXF_uxf_stmt_semi__step:
    case g3rule::sql_stmt__EXEC_step_TOOLS_tools_stmt_semi__step:
    case g3rule::sql_decl_stmt__EXEC_step_id_alien_block_list_semi__step:
    case g3rule::decl_begin__EXEC_SQL_BEGIN_step_DECLARE_SECTION_semi__step:
      // These statements spell out their opening words and do not pass through the exec_sql rule,
      // so they must start the text themselves. Without it they would finish with text left from
      // an earlier start. The step's value is null, yet it still takes up an entry number in the
      // enclosing rule.
      stmt_text_start(ctx);
      return r.done(nullptr);
    case g3rule::sql_stmt__exec_sql_opt_at_opt_for_direct_sql_stmt_semi:
    case g3rule::sql_decl_stmt__exec_sql_opt_at_declare_sql_semi: {
      // The two rules share one node shape but not one layout. A direct statement has entries EXEC
      // SQL, AT, FOR, statement and semicolon; a declaration has no FOR, so its statement is entry
      // 3 and its semicolon entry 4.
      TreeNode *n = r.make(T_SQL_ST);
      tree_set_node(
          n, A_STMT,
          r.node(rule == g3rule::sql_stmt__exec_sql_opt_at_opt_for_direct_sql_stmt_semi ? 4 : 3));
      // Null when no AT clause was written, since opt_at reduces to null when empty.
      tree_set_node(n, A_ATDB, r.node(2));
      if (rule == g3rule::sql_stmt__exec_sql_opt_at_opt_for_direct_sql_stmt_semi)
        tree_set_node(n, A_FOR, r.node(3));
      // The text goes under L_TEXT on this wrapper, while DDL statements and blocks keep theirs
      // under L_VAL on the inner node. It must be taken before the next statement starts its own
      // collection.
      tree_set_text(n, L_TEXT, stmt_text_take(ctx));
      r.end(n, rule == g3rule::sql_stmt__exec_sql_opt_at_opt_for_direct_sql_stmt_semi ? 5 : 4);
      return r.done(n);
    }
    case g3rule::datatype_equiv__EXEC_SQL_VAR_id_or_struct_ref_IS_sql_datatype:
    case g3rule::datatype_equiv__EXEC_SQL_TYPE_id_IS_sql_datatype_opt_reference: {
      // EXEC SQL VAR and EXEC SQL TYPE each count as a single entry, so in both rules the name is
      // entry 2, IS is 3 and the datatype 4. Only TYPE goes on to entry 5, the optional REFERENCE.
      TreeNode *n = r.make(
          rule == g3rule::datatype_equiv__EXEC_SQL_VAR_id_or_struct_ref_IS_sql_datatype ? SQ_VAR
                                                                                        : SQ_TYPE);
      // The attribute differs because the subject does: VAR may name a struct member through a dot
      // or an arrow, TYPE takes a plain identifier.
      tree_set_node(n,
                    rule == g3rule::datatype_equiv__EXEC_SQL_VAR_id_or_struct_ref_IS_sql_datatype
                        ? A_VAR
                        : A_ID,
                    r.node(2));
      tree_set_node(n, A_SQTYPE, r.node(4));
      if (rule == g3rule::datatype_equiv__EXEC_SQL_TYPE_id_IS_sql_datatype_opt_reference)
        tree_set_node(n, A_REFER, r.node(5));
      fips(ctx, 721, r.at(1)->line);
      if (rule == g3rule::datatype_equiv__EXEC_SQL_TYPE_id_IS_sql_datatype_opt_reference &&
          !option_is(ctx->driver->options, OPT_PARSE, KW_FULL)) {
        /* the type name reads as a typedef name from now on; it has no C type */
        const char *name = tree_text(r.node(2), L_SYMREP);
        // Done during the reduction so that tokens supplied afterwards can already see the name as
        // a type. It is skipped when the parse option is full. The null argument stands for the
        // absent C type, so whoever looks the name up has to cope with that.
        if (name) note_typedef_name(ctx, name, nullptr);
      }
      return r.done(n);
    }
    case g3rule::tools_stmt__SET_CONTEXT_host_bind_var_opt_identified_BY_context_name:
    case g3rule::tools_stmt__GET_CONTEXT_context_name_INTO_host_bind_var: {
      TreeNode *n = r.make(
          rule == g3rule::tools_stmt__SET_CONTEXT_host_bind_var_opt_identified_BY_context_name
              ? SQ_TLS_SCONT
              : SQ_TLS_GCONT);
      // The host variable arrives as a bare bind node and is wrapped in SQ_HOST here, the shape
      // that host variables have elsewhere in the tree. The context name needs no wrapping: its
      // own rule already gives SQ_HOST for a variable, or passes a plain identifier through.
      TreeNode *h = r.make(SQ_HOST);
      // SET CONTEXT has the variable at entry 3 and the context name at 6, GET CONTEXT has the
      // name at 3 and the variable at 5. Entry 3 therefore means different things in the two
      // rules.
      tree_set_node(
          h, A_HOST,
          r.node(
              rule == g3rule::tools_stmt__SET_CONTEXT_host_bind_var_opt_identified_BY_context_name
                  ? 3
                  : 5));
      tree_set_node(n, AS_HOST, h);
      tree_set_node(
          n, AS_CTXT,
          r.node(
              rule == g3rule::tools_stmt__SET_CONTEXT_host_bind_var_opt_identified_BY_context_name
                  ? 6
                  : 3));
      return r.done(n);
    }
    case g3rule::sql_for_clause__FOR_add_bind_name_opt_colon_step_cast_expr__step:
    case g3rule::sql_datatype__step_sql_datatype__step:
    case g3rule::when_action__DO_step_call_or_assign__step:
    case g3rule::exp_host_bind_var__add_bind_name_colon_step_cast_expr__step:
    case g3rule::host_bind_var__add_bind_name_colon_step_cast_expr__step:
      // The step runs before the rest of its rule is parsed, so the token supply knows in time
      // whether a datatype or a C expression is coming. Each flag is cleared by the full rule that
      // owns the step; a new rule with such a step has to clear it as well, or later SQL would be
      // read in the wrong mode.
      if (rule == g3rule::sql_datatype__step_sql_datatype__step) ctx->datatype = 1;
      else ctx->host_expression = 1;
      return r.done(nullptr);
    case g3rule::sql_for_clause__FOR_add_bind_name_opt_colon_step_cast_expr: {
      TreeNode *f = r.make(SQ_FOR);
      // The bind node takes its position from the expression at entry 5 and not from the word FOR,
      // where the clause node starts. Unlike the helper bind, this path stores no scope number.
      const VornEntry *e = r.at(5);
      TreeNode *b = new_main_node(ctx, SQ_BIND, e->line, e->column, e->file);
      tree_set_node(b, A_EXPR, r.node(5));
      // The generated name was made by add_bind_name at entry 2, before the colon and the
      // expression were read.
      tree_set_text(b, L_SYMREP, r.text(2));
      tree_set_node(f, A_BIND, b);
      // Ends the C expression begun by the step at entry 4; what follows is the SQL statement that
      // the count applies to.
      ctx->host_expression = 0;
      fips(ctx, 703, r.at(1)->line);
      return r.done(f);
    }
    // Leaves datatype mode as soon as the type is complete, then hands on the type node from entry
    // 2, behind the step.
    case g3rule::sql_datatype__step_sql_datatype: ctx->datatype = 0; return r.done(r.ref(2));
    case g3rule::connect_sql__CONNECT_username_opt_connect_string: {
      TreeNode *n = r.make(SQ_CNNCT);
      tree_set_node(n, A_LOGON, r.node(2));
      // Null when the statement has no AT or USING part.
      tree_set_node(n, A_USING, r.node(3));
      fips(ctx, 704, r.at(1)->line);
      return r.done(n);
    }
    // Here a cursor is declared for a prepared statement's name. PREPARE upper-cases its own name
    // through kUpcased, so both sides end with one spelling: PREPARE s1 and CURSOR FOR S1 match.
    // The node is changed in place, so passing entry 1 on passes the new spelling.
    case g3rule::cursor_body__identifier: upcase_sql_name(ctx, r.node(1)); return r.done(r.ref(1));
    case g3rule::when_action__DO_step_call_or_assign: {
      TreeNode *n = r.make(SQ_WDO);
      tree_set_node(n, A_EXPR, r.node(3));
      // The flag is cleared only after the whole call or assignment has been read. DO BREAK has no
      // step and so does not touch it.
      ctx->host_expression = 0;
      return r.done(n);
    }
    case g3rule::call_or_assign__id_eq_c_call_expr: {
      TreeNode *n = r.make(T_ASSIGN);
      tree_set_node(n, A_TARGET, r.node(1));
      // The operator is stored as its character code, since this grammar allows only a plain
      // assignment before the call.
      tree_set_number(n, A_ASSOP, '=');
      tree_set_node(n, A_SOURCE, r.node(3));
      return r.done(n);
    }
    case g3rule::opt_at__sql_at_clause: fips(ctx, 702, r.at(1)->line); return r.done(r.ref(1));
    // Runs on an empty rule ahead of the variable, so names are handed out in the order the
    // variables appear in the source, before their expressions are parsed.
    case g3rule::add_bind_name__empty_kcpsql: return r.done(new_bind_name(ctx));
    case g3rule::exp_host_bind_var__add_bind_name_colon_step_cast_expr:
    case g3rule::host_bind_var__add_bind_name_colon_step_cast_expr: {
      // The entries are name, colon, step and expression, hence 4 and 1. The expression flag is
      // dropped right after, so the next token is read as SQL again.
      TreeNode *b = bind(r, 4, 1);
      ctx->host_expression = 0;
      return r.done(b);
    }
    // In this form there is no colon and no step, so the identifier is entry 2 and no flag needs
    // clearing.
    case g3rule::exp_host_bind_var__add_bind_name_id: return r.done(bind(r, 2, 1));
    case g3rule::immed_string__string:
    case g3rule::immed_string__const: {
      TreeNode *n = r.make(SQ_STRNG);
      // Literal statement text is stored without its quotes, again from a duplicate of the entry's
      // text. A host variable used in the same place does not get here; it passes through as its
      // bind node.
      tree_set_text(n, L_VAL, unquote_string(ctx->pp, context_strdup(ctx, r.text(1))));
      return r.done(n);
    }
    case g3rule::from_clause__FROM_step_table_ref_list__step:
    case g3rule::where_opt__WHERE_step_condition_expr__step:
      // Raised before the clause's content is parsed, so variables and subqueries inside see the
      // higher depth. The full FROM or WHERE rule lowers it again; nested queries add one level
      // for each enclosing clause.
      ctx->clause_depth++;
      return r.done(nullptr);
    case g3rule::
        select_stmt__SELECT_opt_sql_hint_distinct_all_opt_star_select_item_list_into_opt_from_clause_where_opt_connect_opt_group_and_or_hav_opt: {
      // The rule's entries run in source order from SELECT at 1 to the group part at 9. Omitted
      // optional parts are null, and the attributes are set regardless, so a reader of the tree
      // has to test them.
      TreeNode *q = r.make(SQ_QUERY);
      tree_set_node(q, A_HINT, r.node(2));
      tree_set_node(q, A_DISTIN, r.node(3));
      tree_set_node(q, A_SELLIS, r.node(4));
      // INTO and FROM are lists and must be read with list; the select list at entry 4 is
      // different, a node that is either a star or an SQ_S_LIS wrapping its list.
      tree_set_list(q, AS_INTO, r.list(5));
      tree_set_list(q, AS_FROM, r.list(6));
      tree_set_node(q, A_WHERE, r.node(7));
      tree_set_node(q, A_CONNEC, r.node(8));
      // Unpacks the holder built by the group rules, so GROUP BY and HAVING end up directly on the
      // query and the holder is not linked into it. Entry 9 needs no null test because even the
      // empty alternative makes a holder.
      tree_set_list(q, AS_GROUP, tree_list(r.node(9), AS_GROUP));
      tree_set_node(q, A_HAVING, tree_node(r.node(9), A_HAVING));
      return r.done(q);
    }
    case g3rule::group_and_or_hav_opt__GROUP_BY_expr_list_one:
    case g3rule::group_and_or_hav_opt__GROUP_BY_expr_list_one_HAVING_condition_expr:
    case g3rule::group_and_or_hav_opt__HAVING_condition_expr:
    case g3rule::group_and_or_hav_opt__HAVING_condition_expr_GROUP_BY_expr_list_one:
    case g3rule::group_and_or_hav_opt__empty: {
      // A carrier for two values, since a rule can return only one. It gets position 0 and no file
      // because it may stand for an empty clause and does not become part of the query's tree.
      TreeNode *g = new_main_node(ctx, SQ_GRPHAV, 0, 0, nullptr);
      if (rule == g3rule::group_and_or_hav_opt__GROUP_BY_expr_list_one ||
          rule == g3rule::group_and_or_hav_opt__GROUP_BY_expr_list_one_HAVING_condition_expr)
        set_from_entry(r, g, AS_GROUP, 3);
      if (rule == g3rule::group_and_or_hav_opt__GROUP_BY_expr_list_one_HAVING_condition_expr)
        set_from_entry(r, g, A_HAVING, 5);
      if (rule == g3rule::group_and_or_hav_opt__HAVING_condition_expr ||
          rule == g3rule::group_and_or_hav_opt__HAVING_condition_expr_GROUP_BY_expr_list_one)
        set_from_entry(r, g, A_HAVING, 2);
      if (rule == g3rule::group_and_or_hav_opt__HAVING_condition_expr_GROUP_BY_expr_list_one)
        set_from_entry(r, g, AS_GROUP, 5);
      return r.done(g);
    }
    case g3rule::commit_command__COMMIT_work_opt_opt_dist_trans: {
      TreeNode *n = r.make(SQ_COMM);
      tree_set_node(n, A_WORK, r.node(2));
      tree_set_node(n, A_TRANS, r.node(3));
      // A null entry 2 means that WORK was left out. Writing COMMIT WORK gives no note, plain
      // COMMIT gives one at the line of the word COMMIT.
      if (!r.node(2)) fips(ctx, 706, r.at(1)->line);
      return r.done(n);
    }
    case g3rule::rollback_release__ROLLBACK_work_opt_opt_dist_trans_shared:
    case g3rule::
        rollback_savepoint__ROLLBACK_work_opt_TO_savepoint_opt_save_id_opt_dist_trans_shared: {
      TreeNode *n = r.make(SQ_ROLLB);
      tree_set_node(n, A_WORK, r.node(2));
      // The plain form has its transaction part at entry 3. With a savepoint the entries are
      // ROLLBACK, WORK, TO, SAVEPOINT, name and transaction part, so those two are read from 5 and
      // 6.
      if (rule == g3rule::rollback_release__ROLLBACK_work_opt_opt_dist_trans_shared) {
        tree_set_node(n, A_TRANS, r.node(3));
      } else {
        tree_set_node(n, A_ROLLTO, r.node(5));
        tree_set_node(n, A_TRANS, r.node(6));
        // Reported at the line of the word TO, which may differ from the ROLLBACK line when the
        // statement is spread over several lines. A plain ROLLBACK TO without WORK therefore
        // produces two notes, this one and 707.
        fips(ctx, 708, r.at(3)->line);
      }
      if (!r.node(2)) fips(ctx, 707, r.at(1)->line);
      return r.done(n);
    }
    default:
      // Reached by rules that have neither a table row nor a case, and by a table rule whose
      // branch did not handle it.
      vorn_action_default(m);
      return;
  }
}

/*
** The rules kxsql_block_actions reduces with vorn_action_default alone (no case
** of their own, nothing done first): the engine reduces them itself and
** never calls the routine for them. A rule that gets a case must leave
** this set; the plain-rule check (sanitizer builds) stops on one that
** does not.
*/
constexpr VornRuleRange kKxsqlPlainRanges[] = {
    g3rule::alien_block_list__alien_block_list1,
    {g3rule::opt_indicator__INDICATOR, g3rule::opt_indicator__empty}};
// The same contract as for the SQL set. The second run covers the optional word INDICATOR and its
// absence, neither of which adds a value the block rules read.
constinit const VornRuleSet kxsql_block_plain_rules = VornRuleSet::of(kKxsqlPlainRanges);

// Reduces the rules of embedded blocks. A block is not parsed as SQL: its text is kept whole, and
// the tree holds just the host variables found in it, in source order. Ordinary words and
// semicolons reduce to null, and the list rule drops them.
void kxsql_block_actions(ParseMachine *m, int, void *context) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (!vorn_action_start(m) || m->no_actions) return;
  Reduction r{m, ctx};
  int rule = m->reducing_rule;
  // Wraps a bind in SQ_HOST. Both arguments are entry numbers; entries count from 1, so 0 can mean
  // that there is no indicator, and A_INDIC is then not set. The node is placed at the variable's
  // own entry, not at the start of the rule.
  auto host = [&](int h, int i) {
    TreeNode *n = r.make(SQ_HOST, h);
    tree_set_node(n, A_HOST, r.node(h));
    if (i) tree_set_node(n, A_INDIC, r.node(i));
    return n;
  };
  switch (rule) {
    case g3rule::kxsql_block__DECLARE_block_list_END_EXEC:
    case g3rule::kxsql_block__BEGIN_block_list_END_EXEC: {
      TreeNode *n =
          r.make(rule == g3rule::kxsql_block__DECLARE_block_list_END_EXEC ? SQ_KXS_D : SQ_KXS_B);
      tree_set_list(n, AS_VARS, r.list(2));
      tree_set_text(n, L_VAL, stmt_text_take(ctx));
      // The map goes with the text taken on the line before. When the context has none, an empty
      // list is stored, so AS_MAP is set in either case.
      tree_set_list(n, AS_MAP, ctx->position_map ? ctx->position_map : r.new_list());
      return r.done(n);
    }
    case g3rule::block_list__block_list_block_element:
    case g3rule::alien_block_list1__alien_block_list1_alien_block_element: {
      ChunkedArray *l = r.list(1);
      // Null elements are the block's ordinary words and are skipped. For the elements x, a
      // variable a, and a semicolon after a word, the list ends up holding one node, the one for
      // a.
      if (r.node(2)) list_append(ctx, l, r.node(2));
      return r.done(l);
    }
    case g3rule::block_list__empty:
    case g3rule::alien_block_list1__empty: return r.done(r.new_list());
    case g3rule::kxsql_bind_var__add_bind_name_colon_id: {
      TreeNode *b = r.make(SQ_BIND);
      tree_set_node(b, A_EXPR, r.node(3));
      // The entries are generated name, colon and identifier. No scope is stored, because clause
      // depth is not tracked inside a block.
      tree_set_text(b, L_SYMREP, r.text(1));
      return r.done(b);
    }
    case g3rule::kxsql_indic_var__add_bind_name_colon_step_id__step:
      // Has to run between the colon and the name that follows, which is why the rule has a step
      // here. As a result the identifier below is entry 4 and not 3, as it is for the main
      // variable.
      join_indicator_colon(ctx);
      return r.done(nullptr);
    case g3rule::kxsql_indic_var__add_bind_name_colon_step_id: {
      TreeNode *b = r.make(SQ_BIND);
      tree_set_node(b, A_EXPR, r.node(4));
      tree_set_text(b, L_SYMREP, r.text(1));
      return r.done(b);
    }
    case g3rule::add_bind_name__empty: return r.done(new_bind_name(ctx));
    case g3rule::block_element__kxsql_bind_var_opt_indicator_kxsql_indic_var_id:
    case g3rule::block_element__kxsql_bind_var_opt_indicator_kxsql_indic_var_random_terminal:
    case g3rule::block_element__kxsql_bind_var_opt_indicator_kxsql_indic_var_semi:
    case g3rule::alien_block_element__kxsql_bind_var_opt_indicator_kxsql_indic_var_id:
    case g3rule::alien_block_element__kxsql_bind_var_opt_indicator_kxsql_indic_var_random_terminal:
      // Entry 1 is the variable, 2 the optional word INDICATOR and 3 the indicator variable. The
      // token that closes the element is entry 4 and gets no node.
      return r.done(host(1, 3));
    case g3rule::block_element__kxsql_bind_var_id:
    case g3rule::block_element__kxsql_bind_var_random_terminal:
    case g3rule::block_element__kxsql_bind_var_semi:
    case g3rule::alien_block_element__kxsql_bind_var_id:
    // Without an indicator, the word after the variable belongs to this element because the parser
    // needs it to know that no indicator follows. It is dropped from the tree.
    case g3rule::alien_block_element__kxsql_bind_var_random_terminal: return r.done(host(1, 0));
    case g3rule::block_element__id:
    case g3rule::block_element__random_terminal:
    case g3rule::block_element__semi:
    case g3rule::alien_block_element__id:
    // This null is the signal that the list rule tests; returning a node here would put ordinary
    // words among the host variables.
    case g3rule::alien_block_element__random_terminal: return r.done(nullptr);
    case g3rule::alien_block_list__alien_block_list1_kxsql_bind_var_opt_indicator_kxsql_indic_var: {
      ChunkedArray *l = r.list(1);
      // Covers a block whose last item is a variable with nothing after it. The list so far is
      // entry 1, so the variable and its indicator move one place on, to 2 and 4, compared with
      // the element rules.
      list_append(ctx, l, host(2, 4));
      return r.done(l);
    }
    case g3rule::alien_block_list__alien_block_list1_kxsql_bind_var: {
      ChunkedArray *l = r.list(1);
      // The same ending without an indicator. The variable is appended to the existing list, which
      // then becomes the value of the whole block list.
      list_append(ctx, l, host(2, 0));
      return r.done(l);
    }
    default:
      vorn_action_default(m);
      return;
  }
}

/*
** The rules ddl_actions reduces with vorn_action_default alone (no case
** of their own, nothing done first): the engine reduces them itself and
** never calls the routine for them. A rule that gets a case must leave
** this set; the plain-rule check (sanitizer builds) stops on one that
** does not.
*/
constexpr VornRuleRange kDdlPlainRanges[] = {
    {g3rule::package_hdr_tokens__OR, g3rule::package_token__arbitrary_terminal},
    {g3rule::random_list__random_list_arbitrary_terminal, g3rule::arbitrary_terminal__TABLE}};
// The first run holds package header and body tokens, the second the loose word lists of DDL. The
// semicolon of a package body must stay outside both, because ddl_actions has work to do for it.
constinit const VornRuleSet ddl_plain_rules = VornRuleSet::of(kDdlPlainRanges);

// Reduces DDL statements, which are recorded by kind and text only. Words inside them build no
// nodes, so whatever later stages need from a DDL statement has to be found in its text.
void ddl_actions(ParseMachine *m, int, void *context) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (!vorn_action_start(m) || m->no_actions) return;
  Reduction r{m, ctx};
  int rule = m->reducing_rule;
  // Indexed by the distance from the first ddl_sql rule, so the order must be that of the rule
  // numbers. SQ_CREAT stands twice because two adjacent CREATE rules share one kind.
  static const NodeKind kinds[] = {SQ_ALTER, SQ_ANALYZE, SQ_AUDIT, SQ_ROLE,   SQ_CCOMM,  SQ_CREAT,
                                   SQ_CREAT, SQ_CORKXS,  SQ_CRKXS, SQ_DROP,   SQ_EXPLAIN, SQ_GRANT,
                                   SQ_NOAUD, SQ_RENAM,   SQ_REVOK, SQ_TRUNCATE, SQ_VALID};
  // Catches a rule added without a kind, or the reverse: 17 kinds need 17 consecutive rules. It
  // compares counts alone, so two kinds in the wrong order would still compile.
  static_assert(std::size(kinds) == g3rule::ddl_sql__VALIDATE_terminal_list -
                                        g3rule::ddl_sql__ALTER_terminal_list + 1,
                "one kind a rule");
  if (rule >= g3rule::ddl_sql__ALTER_terminal_list &&
      rule <= g3rule::ddl_sql__VALIDATE_terminal_list) {
    // The ALTER rule gives index 0 and SQ_ALTER, the VALIDATE rule index 16 and SQ_VALID. The
    // range test above is what keeps the index inside the array.
    TreeNode *n = text_node(r, kinds[rule - g3rule::ddl_sql__ALTER_terminal_list]);
    // Only the two CREATE forms that end with END-EXEC are noted here, with or without OR REPLACE.
    // The other CREATE rules build their node without a note.
    if (rule == g3rule::ddl_sql__CREATE_OR_REPLACE_package_hdr_tokens_package_tokens_END_EXEC ||
        rule == g3rule::ddl_sql__CREATE_package_hdr_tokens_package_tokens_END_EXEC)
      fips(ctx, 728, r.at(1)->line);
    if (rule == g3rule::ddl_sql__DROP_terminal_list) fips(ctx, 725, r.at(1)->line);
    return r.done(n);
  }
  if (rule == g3rule::package_token__semi) {
    const VornEntry *e = r.at(1);
    // Inside a package body a semicolon does not end the statement, so it is added to the
    // collected text here, with its own line and column to keep positions in step. The final text
    // is taken later, when the whole CREATE rule is reduced.
    stmt_text_append(ctx, ";", e->line, e->column);
    return r.done(nullptr);
  }
  // Rules that are neither a complete statement nor a package semicolon take the engine's default
  // value.
  vorn_action_default(m);
}
