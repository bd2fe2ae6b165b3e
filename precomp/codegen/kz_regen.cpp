/*
** SQL text regeneration: the text handed to the run-time library is written
** anew from the statement's tree, keywords and punctuation from the code
** texts, names and literals as the source spelled them, every host
** reference bound and replaced by its placeholder. Binary expressions are
** parenthesised where the text would otherwise group differently from the
** tree; chains of one operator stay flat, so a long OR list does not nest
** one parenthesis pair per term.
*/
#include "kz_code_texts.h"
#include "kz_codegen_internal.h"
#include "kz_fips.h"

namespace {

/*
** Whether a function name is one the FIPS standard does not know (ABS,
** SUBSTR). SQL names are compared regardless of case, as the database
** reads them.
*/
bool is_flagged_function_name(CodegenContext *c, const char *text) {
  if (!text) return false;
  const LxCharset *cs = c->driver->cs;
  return lxtcasecmp(cs, text, "abs") == 0 || lxtcasecmp(cs, text, "substr") == 0;
}

/* A function reference by a flagged name records its FIPS deviation at the
** name's line, at each regeneration. */
void note_function_name(CodegenContext *c, TreeNode *name) {
  if (fips_level_of(c->driver) == 0 || !name || (name->kind != T_ID && name->kind != SQ_QDELIM)) return;
  if (is_flagged_function_name(c, tree_text(name, L_SYMREP))) fips_note(c->driver, 726, name->line);
}

/* A node kind and its code text. */
struct KindText {
  NodeKind kind;
  int16_t text;
};

/* The code texts of a table by kind, 0 for a kind not in it (the first row of a kind wins). */
struct TextsByKind {
  int16_t text[MAIN_KIND_END] = {};
  template <size_t N>
  constexpr explicit TextsByKind(const KindText (&rows)[N]) {
    for (size_t i = N; i-- > 0;) text[rows[i].kind] = rows[i].text;
  }
  int operator()(NodeKind k) const { return k < MAIN_KIND_END ? text[k] : 0; }
};

/* Code text of a keyword leaf, 0 for another kind. */
int keyword_text(NodeKind k) {
  static constexpr KindText kTable[] = {
      {SQ_ALL, KCS_T_ALL},
      {SQ_ANY, KCS_T_ANY},
      {SQ_SOME, KCS_T_SOME},
      {SQ_ASC, KCS_T_ASC},
      {SQ_DESC, KCS_T_DESC},
      {SQ_NOWT, KCS_T_NOWAIT},
      {SQ_AVG, KCS_T_AVG},
      {SQ_MAX, KCS_T_MAX},
      {SQ_MIN, KCS_T_MIN},
      {SQ_SUM, KCS_T_SUM},
      {SQ_STDDV, KCS_T_STDDEV},
      {SQ_VARIN, KCS_T_VARIANCE},
      {SQ_COUNT, KCS_T_COUNT_1105},
      {SQ_FCNTS, KCS_T_COUNT_1106},
      {SQ_SDIST, KCS_T_DISTINCT},
      {SQ_SUNIQ, KCS_T_UNIQUE},
      {SQ_NOT, KCS_T_NOT},
      {SQ_NULL, KCS_T_NULL},
      {SQ_LEVEL, KCS_T_LEVEL},
      {SQ_ROWN, KCS_T_ROWNUM},
      {SQ_ROWID, KCS_T_ROWID_1096},
      {SQ_SYDAT, KCS_T_SYSDATE},
      {SQ_UID, KCS_T_UID},
      {SQ_USER, KCS_T_USER},
      {SQ_SQCUR, KCS_T_CURRVAL},
      {SQ_SQNXT, KCS_T_NEXTVAL},
      {SQ_S_STA, KCS_T_STAR_1027},
      {SQ_SOUNI, KCS_T_UNION},
      {SQ_SOUNA, KCS_T_UNION_ALL},
      {SQ_SOMIN, KCS_T_MINUS_1128},
      {SQ_SOINT, KCS_T_INTERSECT},
      {SQ_EXCLU, KCS_T_EXCLUSIVE},
      {SQ_ROWSH, KCS_T_ROW_SHARE},
      {SQ_ROWEX, KCS_T_ROW_EXCLUSIVE},
      {SQ_SHUPD, KCS_T_SHARE_UPDATE},
      {SQ_SHARE, KCS_T_SHARE},
      {SQ_SHREX, KCS_T_SHARE_ROW_EXCLUSIVE},
      {SQ_STTRO, KCS_T_SET_TRANSACTION_READ_ONLY},
      {SQ_STTRW, KCS_T_SET_TRANSACTION_READ_WRITE},
      {SQ_STILS, KCS_T_SET_TRANSACTION_ISOLATION_LEVEL_SERIALIZABLE},
      {SQ_STILRC, KCS_T_SET_TRANSACTION_ISOLATION_LEVEL_READ},
      {SQ_WORK, KCS_T_WORK}};
  static constexpr TextsByKind kByKind(kTable);
  return kByKind(k);
}

/* Code text of a statement written from its collected text, 0 for another kind. */
int collected_text(NodeKind k) {
  static constexpr KindText kTable[] = {
      {SQ_KXS_D, KCS_T_DECLARE_1150}, {SQ_KXS_B, KCS_T_BEGIN},        {SQ_ALTER, KCS_T_ALTER},
      {SQ_AUDIT, KCS_T_AUDIT},        {SQ_CCOMM, KCS_T_COMMENT_1154}, {SQ_CREAT, KCS_T_CREATE},
      {SQ_CORKXS, KCS_T_CREATE},      {SQ_CRKXS, KCS_T_CREATE},       {SQ_DROP, KCS_T_DROP},
      {SQ_GRANT, KCS_T_GRANT},        {SQ_NOAUD, KCS_T_NOAUDIT},      {SQ_RENAM, KCS_T_RENAME},
      {SQ_REVOK, KCS_T_REVOKE},       {SQ_VALID, KCS_T_VALIDATE},     {SQ_ANALYZE, KCS_T_ANALYZE},
      {SQ_TRUNCATE, KCS_T_TRUNCATE},  {SQ_EXPLAIN, KCS_T_EXPLAIN},    {SQ_ROLE, KCS_T_SET_ROLE}};
  static constexpr TextsByKind kByKind(kTable);
  return kByKind(k);
}

/* The text of the MOD operator: its own code text, apart from the MODE
** keyword of LOCK TABLE. */
constexpr int KCS_MOD_OPERATOR = 1194;

void T(CodegenContext *c, int n) { c->sql_text += code_text(c, n); }

void X(CodegenContext *c, TreeNode *n, MainAttr a) {
  const char *t = tree_text(n, a);
  if (t) c->sql_text += t;
}

void W(CodegenContext *c, TreeNode *n, MainAttr a) { regenerate_sql_node(c, tree_node(n, a)); }

/* A list's elements with commas between them; returns the count. */
int32_t L(CodegenContext *c, TreeNode *n, MainAttr a) {
  ChunkedArray *l = tree_list(n, a);
  int32_t count = 0;
  for (int32_t i = l ? l->first : 0; l && i <= l->last; i++, count++) {
    if (i > l->first) T(c, KCS_T_COMMA);
    regenerate_sql_node(c, tree_list_node(l, i));
  }
  return count;
}

/* A list of lists, each in parentheses. */
void LL(CodegenContext *c, TreeNode *n, MainAttr a) {
  ChunkedArray *l = tree_list(n, a);
  for (int32_t i = l ? l->first : 0; l && i <= l->last; i++) {
    if (i > l->first) T(c, KCS_T_COMMA);
    TreeNode *inner = tree_list_node(l, i);
    T(c, KCS_T_LPAREN);
    if (inner && inner->kind == SQ_SEXPR) L(c, inner, AS_EXPR1);
    else regenerate_sql_node(c, inner);
    T(c, KCS_T_RPAREN);
  }
}

bool has_list(TreeNode *n, MainAttr a) {
  ChunkedArray *l = tree_list(n, a);
  return l && l->last >= l->first;
}

/* The operator's text. */
void O(CodegenContext *c, TreeNode *n, MainAttr a) {
  TreeNode *op = tree_node(n, a);
  static constexpr KindText kTable[] = {
      {SQ_EQ, KCS_T_EQ},           {SQ_NEQ, KCS_T_NE},          {SQ_LT, KCS_T_LT},
      {SQ_LTEQ, KCS_T_LE},         {SQ_GT, KCS_T_GT},           {SQ_GTEQ, KCS_T_GE},
      {SQ_LIKE, KCS_T_LIKE},       {SQ_NLIKE, KCS_T_NOT_LIKE},  {SQU_AND, KCS_T_AND},
      {SQU_OR, KCS_T_OR},          {SQU_PLUS, KCS_T_PLUS},      {SQU_MINS, KCS_T_MINUS_1026},
      {SQU_MULT, KCS_T_STAR_1027}, {SQU_DIV, KCS_T_SLASH},      {SQU_CAT, KCS_T_CONCAT},
      {SQU_PRIO, KCS_T_PRIOR},     {SQU_MOD, KCS_MOD_OPERATOR}, {SQU_REM, KCS_T_REM}};
  static constexpr TextsByKind kByKind(kTable);
  if (int text = op ? kByKind(op->kind) : 0) {
    T(c, text);
    return;
  }
  check_or_abort(false, 40903, 0);
}

/* How an operator groups with its neighbours: operators of one family
** share a precedence, a higher family binds tighter. Concatenation and
** MOD/REM stand alone (the databases rank them differently against
** arithmetic), so they are always parenthesised in another operator. */
enum OperatorFamily { kOpOther = 0, kOpOr = 1, kOpAnd = 2, kOpAdd = 3, kOpMul = 4, kOpCat = 5 };

OperatorFamily operator_family(TreeNode *op) {
  switch (op ? op->kind : 0) {
    case SQU_OR: return kOpOr;
    case SQU_AND: return kOpAnd;
    case SQU_PLUS: case SQU_MINS: return kOpAdd;
    case SQU_MULT: case SQU_DIV: return kOpMul;
    case SQU_CAT: return kOpCat;
    default: return kOpOther;
  }
}

/* Whether a binary operand needs parentheses under its parent operator:
** not when it binds tighter, nor when it is the same family on the left
** (a - b + c reads as (a - b) + c), nor for the same logical operator on
** the right (a OR (b OR c) is a OR b OR c), so chains stay flat. Arithmetic
** on the right keeps its grouping as written, a + (b + c) and a * (b * c)
** included: a database computes the inner operation first, and its
** rounding and overflow follow that order. */
bool operand_needs_parentheses(TreeNode *parent_op, TreeNode *child_op, bool right) {
  OperatorFamily p = operator_family(parent_op), k = operator_family(child_op);
  if (p == kOpOther || k == kOpOther) return true;
  if (p == kOpCat || k == kOpCat) return !(p == k);
  if ((p == kOpOr || p == kOpAnd) != (k == kOpOr || k == kOpAnd)) return true;
  if (k > p) return false;
  if (k < p) return true;
  if (!right) return false;
  NodeKind pk = parent_op->kind;
  return !(child_op->kind == pk && (pk == SQU_OR || pk == SQU_AND));
}

/* A binary expression, in parentheses when asked; its operands in
** parentheses only where the grouping needs them. */
void binary_expression(CodegenContext *c, TreeNode *n, bool parentheses) {
  if (parentheses) T(c, KCS_T_LPAREN);
  TreeNode *op = tree_node(n, A_SOP);
  for (MainAttr side : {A_SLEFT, A_SRIGHT}) {
    if (side == A_SRIGHT) O(c, n, A_SOP);
    TreeNode *operand = tree_node(n, side);
    if (operand && operand->kind == SQ_BINRY)
      binary_expression(c, operand, operand_needs_parentheses(op, tree_node(operand, A_SOP), side == A_SRIGHT));
    else
      regenerate_sql_node(c, operand);
  }
  if (parentheses) T(c, KCS_T_RPAREN);
}

/* A condition standing alone after its clause keyword (WHERE, HAVING,
** CONNECT BY): no parentheses around the whole. */
void WC(CodegenContext *c, TreeNode *n, MainAttr a) {
  TreeNode *cond = tree_node(n, a);
  if (cond && cond->kind == SQ_BINRY) binary_expression(c, cond, false);
  else regenerate_sql_node(c, cond);
}

/* A string literal whose node keeps the characters between the quotes as
** written (doubled quotes still doubled): the quotes put back around them. */
void quoted_literal(CodegenContext *c, const char *v) {
  c->sql_text += '\'';
  c->sql_text += v ? v : "";
  c->sql_text += '\'';
}

/* Names, literals, host references and the small forms around them;
** false when the kind is none of them. */
bool names_and_expressions(CodegenContext *c, TreeNode *n) {
  switch (n->kind) {
    case T_ID: X(c, n, L_SYMREP); return true;
    case SQ_QDELIM: X(c, n, L_SYMREP); return true;
    case SQ_CONST: case SQ_TEXT: X(c, n, L_VAL); return true;
    case SQ_STRNG: quoted_literal(c, tree_text(n, L_VAL)); return true;
    case SQ_HOST: bind_host_reference(c, n, 1); return true;
    case SQ_S_ED:
      W(c, n, A_NAME);
      T(c, KCS_T_DOT);
      W(c, n, A_SELECT);
      return true;
    case SQ_SECMP:
      W(c, n, A_NAME);
      T(c, KCS_T_DOT);
      W(c, n, A_SELTOR);
      return true;
    case SQ_SQREF:
      W(c, n, A_NAME);
      T(c, KCS_T_DOT);
      W(c, n, A_SEQVAL);
      return true;
    case SQ_SQLAL:
      W(c, n, A_NAME);
      T(c, KCS_T_DOT_STAR);
      return true;
    case SQ_LINKN:
      W(c, n, A_NAME);
      T(c, KCS_T_AT);
      W(c, n, A_LINKED);
      return true;
    case SQ_HINT:
      T(c, KCS_T_HINT_OPEN);
      X(c, n, L_VAL);
      T(c, KCS_T_HINT_CLOSE);
      return true;
    case SQ_BINRY: binary_expression(c, n, true); return true;
    case SQ_UNARY: {
      TreeNode *op = tree_node(n, A_SOP);
      bool prior = op && op->kind == SQU_PRIO;
      if (!prior) T(c, KCS_T_LPAREN);
      O(c, n, A_SOP);
      W(c, n, A_FACTOR);
      if (!prior) T(c, KCS_T_RPAREN);
      return true;
    }
    case SQ_PLUS:
      T(c, KCS_T_LPAREN);
      T(c, KCS_T_PLUS);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_SEXPR:
      T(c, KCS_T_LPAREN);
      L(c, n, AS_EXPR1);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_SUBQUERY:
      T(c, KCS_T_LPAREN);
      W(c, n, A_SUBQ);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_F_REF:
      note_function_name(c, tree_node(n, A_NAME));
      W(c, n, A_NAME);
      if (tree_node(n, A_LINK)) {
        T(c, KCS_T_AT);
        W(c, n, A_LINK);
      }
      W(c, n, A_ARGS);
      return true;
    case SQ_SETF:
      W(c, n, A_NAME);
      T(c, KCS_T_LPAREN);
      W(c, n, A_DISTIN);
      W(c, n, A_SEXPR);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_FCNT:
      T(c, KCS_T_COUNT_1105);
      T(c, KCS_T_LPAREN);
      W(c, n, A_DISTIN);
      W(c, n, A_SEXPR);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_DISTI: W(c, n, A_DISTIN); W(c, n, A_SEXPR); return true;
    default: return false;
  }
}

/* Conditions; false when the kind is none of them. */
bool conditions(CodegenContext *c, TreeNode *n) {
  switch (n->kind) {
    case SQ_BCOMP: W(c, n, A_SLEFT); O(c, n, A_COMP); W(c, n, A_SRIGHT); return true;
    case SQ_ECS: W(c, n, A_SLEFT); O(c, n, A_COMP); W(c, n, A_SUBQ); return true;
    case SQ_EXCAL:
      W(c, n, A_SLEFT);
      O(c, n, A_COMP);
      W(c, n, A_ANYALL);
      T(c, KCS_T_LPAREN);
      L(c, n, AS_RIGHT);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_EXCAS: W(c, n, A_SLEFT); O(c, n, A_COMP); W(c, n, A_ANYALL); W(c, n, A_SUBQ); return true;
    case SQ_EXESC:
      W(c, n, A_SLEFT); O(c, n, A_COMP); W(c, n, A_SRIGHT);
      if (tree_node(n, A_ESCAPE)) {
        T(c, KCS_T_ESCAPE);
        W(c, n, A_ESCAPE);
      }
      return true;
    case SQ_EXIST:
      T(c, KCS_T_EXISTS);
      W(c, n, A_SUBQ);
      return true;
    case SQ_EXNBE:
      W(c, n, A_SLEFT);
      W(c, n, A_NOT);
      T(c, KCS_T_BETWEEN);
      W(c, n, A_BLEFT);
      T(c, KCS_T_AND);
      W(c, n, A_BRIGHT);
      return true;
    case SQ_EXNIL:
      W(c, n, A_SLEFT);
      W(c, n, A_NOT);
      T(c, KCS_T_IN);
      T(c, KCS_T_LPAREN);
      L(c, n, AS_RIGHT);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_EXNIS:
      W(c, n, A_SLEFT);
      W(c, n, A_NOT);
      T(c, KCS_T_IN);
      W(c, n, A_SUBQ);
      return true;
    case SQ_EXNN:
      W(c, n, A_SLEFT);
      T(c, KCS_T_IS);
      W(c, n, A_NOT);
      T(c, KCS_T_NULL);
      return true;
    case SQ_LENIL:
      T(c, KCS_T_LPAREN);
      L(c, n, AS_LEFT);
      T(c, KCS_T_RPAREN);
      W(c, n, A_NOT);
      T(c, KCS_T_IN);
      T(c, KCS_T_LPAREN);
      LL(c, n, AS_RIGHT);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_LENIS:
      T(c, KCS_T_LPAREN);
      L(c, n, AS_LEFT);
      T(c, KCS_T_RPAREN);
      W(c, n, A_NOT);
      T(c, KCS_T_IN);
      W(c, n, A_SUBQ);
      return true;
    case SQ_LEXAL:
      T(c, KCS_T_LPAREN);
      L(c, n, AS_LEFT);
      T(c, KCS_T_RPAREN);
      O(c, n, A_COMP);
      W(c, n, A_ANYALL);
      T(c, KCS_T_LPAREN);
      LL(c, n, AS_RIGHT);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_LEXAS:
      T(c, KCS_T_LPAREN);
      L(c, n, AS_LEFT);
      T(c, KCS_T_RPAREN);
      O(c, n, A_COMP);
      W(c, n, A_ANYALL);
      W(c, n, A_SUBQ);
      return true;
    case SQ_LEXL:
      T(c, KCS_T_LPAREN);
      L(c, n, AS_LEFT);
      T(c, KCS_T_RPAREN);
      O(c, n, A_COMP);
      T(c, KCS_T_LPAREN);
      L(c, n, AS_RIGHT);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_LEXS:
      T(c, KCS_T_LPAREN);
      L(c, n, AS_LEFT);
      T(c, KCS_T_RPAREN);
      O(c, n, A_COMP);
      W(c, n, A_SUBQ);
      return true;
    case SQ_NCON:
      T(c, KCS_T_NOT);
      W(c, n, A_CONDIT);
      return true;
    default: return false;
  }
}

/* Queries; false when the kind is none of them. */
bool queries(CodegenContext *c, TreeNode *n) {
  switch (n->kind) {
    case SQ_QUERY:
      T(c, KCS_T_SELECT);
      W(c, n, A_HINT);
      W(c, n, A_DISTIN);
      W(c, n, A_SELLIS);
      if (has_list(n, AS_INTO)) {
        T(c, KCS_T_INTO);
        bind_host_list(c, tree_list(n, AS_INTO), 2, true);
      }
      T(c, KCS_T_FROM);
      L(c, n, AS_FROM);
      if (tree_node(n, A_WHERE)) {
        T(c, KCS_T_WHERE);
        WC(c, n, A_WHERE);
      }
      W(c, n, A_CONNEC);
      if (has_list(n, AS_GROUP)) {
        T(c, KCS_T_GROUP_BY);
        L(c, n, AS_GROUP);
      }
      if (tree_node(n, A_HAVING)) {
        T(c, KCS_T_HAVING);
        WC(c, n, A_HAVING);
      }
      return true;
    case SQ_S_LIS: L(c, n, AS_SLIST); return true;
    case SQ_SELIT: case SQ_TBALS:
      W(c, n, n->kind == SQ_SELIT ? A_SEXPR : A_TABLE);
      T(c, KCS_T_SPACE);
      if (tree_node(n, A_ALIAS)) {
        W(c, n, A_ALIAS);
        T(c, KCS_T_SPACE);
      }
      return true;
    case SQ_CONBY:
      if (tree_node(n, A_STARTW)) {
        T(c, KCS_T_START_WITH);
        W(c, n, A_STARTW);
        T(c, KCS_T_SPACE);
      }
      T(c, KCS_T_CONNECT_BY);
      WC(c, n, A_CEXPR);
      return true;
    case SQ_QEXPR: W(c, n, A_QLEFT); W(c, n, A_SETOP); W(c, n, A_QRIGHT); return true;
    case SQ_QCOMM: {
      W(c, n, A_QUERY);
      ChunkedArray *l = tree_list(n, AS_QOPTS);
      for (int32_t i = l ? l->first : 0; l && i <= l->last; i++) regenerate_sql_node(c, tree_list_node(l, i));
      return true;
    }
    case SQ_ORDBY:
      T(c, KCS_T_ORDER_BY);
      L(c, n, AS_ORDS);
      return true;
    case SQ_ORDIT: W(c, n, A_SEXPR); W(c, n, A_DIREC); return true;
    case SQ_FORUP:
      if (has_list(n, AS_UPLST)) {
        T(c, KCS_T_FOR_UPDATE_OF);
        L(c, n, AS_UPLST);
      } else T(c, KCS_T_FOR_UPDATE);
      T(c, KCS_T_SPACE);
      W(c, n, A_NOWAIT);
      return true;
    default: return false;
  }
}

/* Statements; false when the kind is none of them. */
/* The datatype words of a column of a table declaration. */
int datatype_text(NodeKind k) {
  static constexpr KindText kTable[] = {
      {SQ_DTINT, KCS_T_INTEGER},      {SQ_DTSMI, KCS_T_SMALLINT},
      {SQ_DTREA, KCS_T_REAL},         {SQ_DTDP, KCS_T_DOUBLE_PRECISION},
      {SQ_DTDAT, KCS_T_DATE},         {SQ_DTROW, KCS_T_ROWID_1200},
      {SQ_DTSTR, KCS_T_STRING},       {SQ_DTLNG, KCS_T_LONG},
      {SQ_DTLNV, KCS_T_LONG_VARCHAR}, {SQ_DTRAW, KCS_T_RAW},
      {SQ_DTLNR, KCS_T_LONG_RAW},     {SQ_DTVAN, KCS_T_VARNUM},
      {SQ_DTUNS, KCS_T_UNSIGNED},     {SQ_DTDIS, KCS_T_DISPLAY},
      {SQ_DTVRA, KCS_T_VARRAW},       {SQ_DTLVRA, KCS_T_LONG_VARRAW},
      {SQ_DTZCHAR, KCS_T_CHARZ},      {SQ_DTFCHAR, KCS_T_CHARF},
      {SQ_DTCHA, KCS_T_CHAR},         {SQ_DTVC, KCS_T_VARCHAR},
      {SQ_DTVC2, KCS_T_VARCHAR2},     {SQ_DTFLO, KCS_T_FLOAT},
      {SQ_DTFLS, KCS_T_FLOAT},        {SQ_DTNUM, KCS_T_NUMBER},
      {SQ_DTNUS, KCS_T_NUMBER},       {SQ_DTDEC, KCS_T_DECIMAL},
      {SQ_DTDES, KCS_T_DECIMAL}};
  static constexpr TextsByKind kByKind(kTable);
  return kByKind(k);
}

/* A datatype with its size, or precision and scale, in parentheses; "*"
** for the precision of the forms that leave it open. */
void datatype(CodegenContext *c, TreeNode *n) {
  T(c, datatype_text(n->kind));
  MainAttr first = schema_slot(&tree_schema_main, n->kind, L_SIZE) ? L_SIZE : L_PREC;
  bool open_precision = n->kind == SQ_DTNUS || n->kind == SQ_DTDES || n->kind == SQ_DTFLS;
  bool has_first = schema_slot(&tree_schema_main, n->kind, first) && tree_text(n, first);
  bool has_scale = schema_slot(&tree_schema_main, n->kind, L_SCALE) && tree_text(n, L_SCALE);
  if (!has_first && !has_scale && !open_precision) return;
  T(c, KCS_T_LPAREN);
  if (has_first) X(c, n, first);
  else T(c, KCS_T_STAR_1221);
  if (has_scale) {
    T(c, KCS_T_COMMA);
    X(c, n, L_SCALE);
  }
  T(c, KCS_T_RPAREN);
}

/* A table declaration, DECLARE name TABLE (column type [DEFAULT expr] [NOT
** NULL], ...), and its parts; false for another kind. */
bool declarations(CodegenContext *c, TreeNode *n) {
  if (datatype_text(n->kind)) {
    datatype(c, n);
    return true;
  }
  switch (n->kind) {
    case SQ_D_TAB:
      T(c, KCS_T_DECLARE_1189);
      W(c, n, A_ID);
      T(c, KCS_T_SPACE);
      T(c, KCS_T_TABLE);
      T(c, KCS_T_LPAREN);
      L(c, n, AS_COLS);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_COLUM:
      W(c, n, A_ID);
      T(c, KCS_T_SPACE);
      W(c, n, A_SQTYPE);
      W(c, n, A_SPEC);
      return true;
    case SQ_COLSP: W(c, n, A_DEFLT); return true;
    case SQ_DEFEX:
      T(c, KCS_T_DEFAULT);
      W(c, n, A_SEXPR);
      W(c, n, A_NULL);
      return true;
    case SQ_NNSP: T(c, KCS_T_NOT_NULL); return true;
    case SQ_NOT_N: T(c, KCS_T_NOT_NULL); return true;
    default: return false;
  }
}

bool statements(CodegenContext *c, TreeNode *n) {
  switch (n->kind) {
    case SQ_DELET:
      T(c, KCS_T_DELETE_FROM);
      W(c, n, A_HINT);
      W(c, n, A_TABLE);
      T(c, KCS_T_SPACE);
      W(c, n, A_ALIAS);
      if (tree_node(n, A_WHERE)) {
        T(c, KCS_T_SPACE);
        T(c, KCS_T_WHERE);
        WC(c, n, A_WHERE);
      }
      return true;
    case SQ_DELWC:
      T(c, KCS_T_DELETE_FROM);
      W(c, n, A_HINT);
      W(c, n, A_TABLE);
      T(c, KCS_T_SPACE);
      W(c, n, A_ALIAS);
      T(c, KCS_T_WHERE_ROWID_ZULROWID);
      return true;
    case SQ_UPDAT: case SQ_UPDWC:
      T(c, KCS_T_UPDATE);
      W(c, n, A_HINT);
      W(c, n, A_TABLE);
      T(c, KCS_T_SPACE);
      W(c, n, A_ALIAS);
      T(c, KCS_T_SET);
      L(c, n, AS_SETS);
      if (n->kind == SQ_UPDWC) T(c, KCS_T_WHERE_ROWID_ZULROWID);
      else if (tree_node(n, A_CEXPR)) {
        T(c, KCS_T_SPACE);
        T(c, KCS_T_WHERE);
        WC(c, n, A_CEXPR);
      }
      return true;
    case SQ_SETEX:
      W(c, n, A_ID);
      T(c, KCS_T_EQ);
      W(c, n, A_SEXPR);
      return true;
    case SQ_SETSQ:
      W(c, n, A_ID);
      T(c, KCS_T_EQ);
      W(c, n, A_SUBQ);
      return true;
    case SQ_SETCS:
      T(c, KCS_T_LPAREN);
      L(c, n, AS_COLS1);
      T(c, KCS_T_RPAREN);
      T(c, KCS_T_EQ);
      W(c, n, A_SUBQ);
      return true;
    case SQ_INCLV:
      T(c, KCS_T_INSERT_INTO);
      W(c, n, A_TABLE);
      T(c, KCS_T_LPAREN);
      L(c, n, AS_COLS1);
      T(c, KCS_T_RPAREN);
      T(c, KCS_T_VALUES);
      T(c, KCS_T_LPAREN);
      L(c, n, AS_EXPR1);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_INCLQ:
      T(c, KCS_T_INSERT_INTO);
      W(c, n, A_TABLE);
      T(c, KCS_T_LPAREN);
      L(c, n, AS_COLS1);
      T(c, KCS_T_RPAREN);
      W(c, n, A_QUERY);
      return true;
    case SQ_INVAL:
      T(c, KCS_T_INSERT_INTO);
      W(c, n, A_TABLE);
      T(c, KCS_T_VALUES);
      T(c, KCS_T_LPAREN);
      L(c, n, AS_EXPR1);
      T(c, KCS_T_RPAREN);
      return true;
    case SQ_INQUE:
      T(c, KCS_T_INSERT_INTO);
      W(c, n, A_TABLE);
      T(c, KCS_T_SPACE);
      W(c, n, A_QUERY);
      return true;
    case SQ_LOCKT:
      T(c, KCS_T_LOCK_TABLE);
      L(c, n, AS_TABLE);
      T(c, KCS_T_IN);
      W(c, n, A_MODE);
      T(c, KCS_T_MODE);
      W(c, n, A_NOWAIT);
      return true;
    case SQ_COMM:
      T(c, KCS_T_COMMIT);
      W(c, n, A_WORK);
      W(c, n, A_TRANS);
      return true;
    case SQ_ROLLB: {
      T(c, KCS_T_ROLLBACK);
      W(c, n, A_WORK);
      TreeNode *to = tree_node(n, A_ROLLTO);
      if (to) {
        T(c, KCS_T_TO_SAVEPOINT);
        TreeNode *id = to->kind == T_ID ? to : tree_node(to, A_ID);
        if (id) X(c, id, L_SYMREP);
      }
      W(c, n, A_TRANS);
      return true;
    }
    case SQ_COMNT:
      T(c, KCS_T_COMMENT_1146);
      X(c, n, L_VAL);
      return true;
    case SQ_FORCE:
      T(c, KCS_T_FORCE);
      X(c, n, L_VAL);
      if (tree_text(n, L_SCN)) {
        T(c, KCS_T_COMMA);
        X(c, n, L_SCN);
      }
      return true;
    case SQ_RELS: return true;
    case SQ_SAVEP: case SQ_STURS: {
      T(c, n->kind == SQ_SAVEP ? KCS_T_SAVEPOINT : KCS_T_SET_TRANSACTION_USE_ROLLBACK_SEGMENT);
      TreeNode *id = tree_node(n, A_ID);
      if (id) X(c, id, L_SYMREP);
      return true;
    }
    case SQ_D_CUR:
      T(c, KCS_T_DECLARE_1150);
      T(c, KCS_T_CURSOR);
      W(c, n, A_ID);
      T(c, KCS_T_IS);
      W(c, n, A_BODY);
      T(c, KCS_T_SEMICOLON);
      T(c, KCS_T_BEGIN_NULL_END);
      return true;
    default: return false;
  }
}

}  // namespace

const std::string &regenerate_sql_text(CodegenContext *c, TreeNode *node) {
  c->sql_text.clear();
  regenerate_sql_node(c, node);
  return c->sql_text;
}

/*
** Appends the text of one node and everything under it; a null node
** appends nothing; a kind the writer does not know ends the run (40902).
*/
void regenerate_sql_node(CodegenContext *c, TreeNode *n) {
  if (!n) return;
  if (int k = keyword_text(n->kind)) {
    T(c, k);
    return;
  }
  if (int k = collected_text(n->kind)) {
    T(c, k);
    X(c, n, L_VAL);
    return;
  }
  if (names_and_expressions(c, n) || conditions(c, n) || queries(c, n) || statements(c, n) ||
      declarations(c, n))
    return;
  check_or_abort(false, 40902, static_cast<int>(n->kind));
}
