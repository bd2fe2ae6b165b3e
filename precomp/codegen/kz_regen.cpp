/*
** SQL text regeneration: the text handed to the run-time library is written
** anew from the statement's tree, keywords and punctuation from the code
** texts, names and literals as the source spelled them, every host
** reference bound and replaced by its placeholder. Binary expressions are
** parenthesised where the text would otherwise group differently from the
** tree; chains of one operator stay flat, so a long OR list does not nest
** one parenthesis pair per term.
*/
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
      {SQ_ALL, 1095},   {SQ_ANY, 1122},   {SQ_SOME, 1123},  {SQ_ASC, 1086},    {SQ_DESC, 1087},  {SQ_NOWT, 1078},
      {SQ_AVG, 1107},   {SQ_MAX, 1109},   {SQ_MIN, 1108},   {SQ_SUM, 1110},    {SQ_STDDV, 1111}, {SQ_VARIN, 1112},
      {SQ_COUNT, 1105}, {SQ_FCNTS, 1106}, {SQ_SDIST, 1113}, {SQ_SUNIQ, 1114},  {SQ_NOT, 1121},   {SQ_NULL, 1119},
      {SQ_LEVEL, 1100}, {SQ_ROWN, 1099},  {SQ_ROWID, 1096}, {SQ_SYDAT, 1101},  {SQ_UID, 1102},   {SQ_USER, 1103},
      {SQ_SQCUR, 1097}, {SQ_SQNXT, 1098}, {SQ_S_STA, 1027}, {SQ_SOUNI, 1126},  {SQ_SOUNA, 1127}, {SQ_SOMIN, 1128},
      {SQ_SOINT, 1129}, {SQ_EXCLU, 1084}, {SQ_ROWSH, 1079}, {SQ_ROWEX, 1080},  {SQ_SHUPD, 1081}, {SQ_SHARE, 1082},
      {SQ_SHREX, 1083}, {SQ_STTRO, 1088}, {SQ_STTRW, 1089}, {SQ_STILS, 1192},  {SQ_STILRC, 1193}, {SQ_WORK, 1181}};
  static constexpr TextsByKind kByKind(kTable);
  return kByKind(k);
}

/* Code text of a statement written from its collected text, 0 for another kind. */
int collected_text(NodeKind k) {
  static constexpr KindText kTable[] = {
      {SQ_KXS_D, 1150},   {SQ_KXS_B, 1151},    {SQ_ALTER, 1152},   {SQ_AUDIT, 1153},   {SQ_CCOMM, 1154},
      {SQ_CREAT, 1155},   {SQ_CORKXS, 1155},   {SQ_CRKXS, 1155},   {SQ_DROP, 1156},    {SQ_GRANT, 1157},
      {SQ_NOAUD, 1158},   {SQ_RENAM, 1159},    {SQ_REVOK, 1160},   {SQ_VALID, 1161},   {SQ_ANALYZE, 1182},
      {SQ_TRUNCATE, 1183}, {SQ_EXPLAIN, 1184}, {SQ_ROLE, 1185}};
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
    if (i > l->first) T(c, 1009);
    regenerate_sql_node(c, tree_list_node(l, i));
  }
  return count;
}

/* A list of lists, each in parentheses. */
void LL(CodegenContext *c, TreeNode *n, MainAttr a) {
  ChunkedArray *l = tree_list(n, a);
  for (int32_t i = l ? l->first : 0; l && i <= l->last; i++) {
    if (i > l->first) T(c, 1009);
    TreeNode *inner = tree_list_node(l, i);
    T(c, 1030);
    if (inner && inner->kind == SQ_SEXPR) L(c, inner, AS_EXPR1);
    else regenerate_sql_node(c, inner);
    T(c, 1031);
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
      {SQ_EQ, 1134},    {SQ_NEQ, 1135},   {SQ_LT, 1019},    {SQ_LTEQ, 1021},  {SQ_GT, 1020},    {SQ_GTEQ, 1022},
      {SQ_LIKE, 1136},  {SQ_NLIKE, 1137}, {SQU_AND, 1117},  {SQU_OR, 1138},   {SQU_PLUS, 1104}, {SQU_MINS, 1026},
      {SQU_MULT, 1027}, {SQU_DIV, 1028},  {SQU_CAT, 1012},  {SQU_PRIO, 1180}, {SQU_MOD, KCS_MOD_OPERATOR},
      {SQU_REM, 1092}};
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
** (a - b + c reads as (a - b) + c), nor for the same associative operator
** on the right (a OR (b OR c) is a OR b OR c), so chains stay flat. */
bool operand_needs_parentheses(TreeNode *parent_op, TreeNode *child_op, bool right) {
  OperatorFamily p = operator_family(parent_op), k = operator_family(child_op);
  if (p == kOpOther || k == kOpOther) return true;
  if (p == kOpCat || k == kOpCat) return !(p == k);
  if ((p == kOpOr || p == kOpAnd) != (k == kOpOr || k == kOpAnd)) return true;
  if (k > p) return false;
  if (k < p) return true;
  if (!right) return false;
  NodeKind pk = parent_op->kind;
  return !(child_op->kind == pk && (pk == SQU_OR || pk == SQU_AND || pk == SQU_PLUS || pk == SQU_MULT));
}

/* A binary expression, in parentheses when asked; its operands in
** parentheses only where the grouping needs them. */
void binary_expression(CodegenContext *c, TreeNode *n, bool parentheses) {
  if (parentheses) T(c, 1030);
  TreeNode *op = tree_node(n, A_SOP);
  for (MainAttr side : {A_SLEFT, A_SRIGHT}) {
    if (side == A_SRIGHT) O(c, n, A_SOP);
    TreeNode *operand = tree_node(n, side);
    if (operand && operand->kind == SQ_BINRY)
      binary_expression(c, operand, operand_needs_parentheses(op, tree_node(operand, A_SOP), side == A_SRIGHT));
    else
      regenerate_sql_node(c, operand);
  }
  if (parentheses) T(c, 1031);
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
    case SQ_S_ED: W(c, n, A_NAME); T(c, 1039); W(c, n, A_SELECT); return true;
    case SQ_SECMP: W(c, n, A_NAME); T(c, 1039); W(c, n, A_SELTOR); return true;
    case SQ_SQREF: W(c, n, A_NAME); T(c, 1039); W(c, n, A_SEQVAL); return true;
    case SQ_SQLAL: W(c, n, A_NAME); T(c, 1125); return true;
    case SQ_LINKN: W(c, n, A_NAME); T(c, 1093); W(c, n, A_LINKED); return true;
    case SQ_HINT: T(c, 1170); X(c, n, L_VAL); T(c, 1171); return true;
    case SQ_BINRY: binary_expression(c, n, true); return true;
    case SQ_UNARY: {
      TreeNode *op = tree_node(n, A_SOP);
      bool prior = op && op->kind == SQU_PRIO;
      if (!prior) T(c, 1030);
      O(c, n, A_SOP);
      W(c, n, A_FACTOR);
      if (!prior) T(c, 1031);
      return true;
    }
    case SQ_PLUS: T(c, 1030); T(c, 1104); T(c, 1031); return true;
    case SQ_SEXPR: T(c, 1030); L(c, n, AS_EXPR1); T(c, 1031); return true;
    case SQ_SUBQUERY: T(c, 1030); W(c, n, A_SUBQ); T(c, 1031); return true;
    case SQ_F_REF:
      note_function_name(c, tree_node(n, A_NAME));
      W(c, n, A_NAME);
      if (tree_node(n, A_LINK)) { T(c, 1093); W(c, n, A_LINK); }
      W(c, n, A_ARGS);
      return true;
    case SQ_SETF: W(c, n, A_NAME); T(c, 1030); W(c, n, A_DISTIN); W(c, n, A_SEXPR); T(c, 1031); return true;
    case SQ_FCNT: T(c, 1105); T(c, 1030); W(c, n, A_DISTIN); W(c, n, A_SEXPR); T(c, 1031); return true;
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
      W(c, n, A_SLEFT); O(c, n, A_COMP); W(c, n, A_ANYALL); T(c, 1030); L(c, n, AS_RIGHT); T(c, 1031);
      return true;
    case SQ_EXCAS: W(c, n, A_SLEFT); O(c, n, A_COMP); W(c, n, A_ANYALL); W(c, n, A_SUBQ); return true;
    case SQ_EXESC:
      W(c, n, A_SLEFT); O(c, n, A_COMP); W(c, n, A_SRIGHT);
      if (tree_node(n, A_ESCAPE)) { T(c, 1115); W(c, n, A_ESCAPE); }
      return true;
    case SQ_EXIST: T(c, 1120); W(c, n, A_SUBQ); return true;
    case SQ_EXNBE:
      W(c, n, A_SLEFT); W(c, n, A_NOT); T(c, 1116); W(c, n, A_BLEFT); T(c, 1117); W(c, n, A_BRIGHT);
      return true;
    case SQ_EXNIL: W(c, n, A_SLEFT); W(c, n, A_NOT); T(c, 1076); T(c, 1030); L(c, n, AS_RIGHT); T(c, 1031); return true;
    case SQ_EXNIS: W(c, n, A_SLEFT); W(c, n, A_NOT); T(c, 1076); W(c, n, A_SUBQ); return true;
    case SQ_EXNN: W(c, n, A_SLEFT); T(c, 1118); W(c, n, A_NOT); T(c, 1119); return true;
    case SQ_LENIL:
      T(c, 1030); L(c, n, AS_LEFT); T(c, 1031); W(c, n, A_NOT); T(c, 1076); T(c, 1030); LL(c, n, AS_RIGHT); T(c, 1031);
      return true;
    case SQ_LENIS: T(c, 1030); L(c, n, AS_LEFT); T(c, 1031); W(c, n, A_NOT); T(c, 1076); W(c, n, A_SUBQ); return true;
    case SQ_LEXAL:
      T(c, 1030); L(c, n, AS_LEFT); T(c, 1031); O(c, n, A_COMP); W(c, n, A_ANYALL);
      T(c, 1030); LL(c, n, AS_RIGHT); T(c, 1031);
      return true;
    case SQ_LEXAS:
      T(c, 1030); L(c, n, AS_LEFT); T(c, 1031); O(c, n, A_COMP); W(c, n, A_ANYALL); W(c, n, A_SUBQ);
      return true;
    case SQ_LEXL:
      T(c, 1030); L(c, n, AS_LEFT); T(c, 1031); O(c, n, A_COMP); T(c, 1030); L(c, n, AS_RIGHT); T(c, 1031);
      return true;
    case SQ_LEXS: T(c, 1030); L(c, n, AS_LEFT); T(c, 1031); O(c, n, A_COMP); W(c, n, A_SUBQ); return true;
    case SQ_NCON: T(c, 1121); W(c, n, A_CONDIT); return true;
    default: return false;
  }
}

/* Queries; false when the kind is none of them. */
bool queries(CodegenContext *c, TreeNode *n) {
  switch (n->kind) {
    case SQ_QUERY:
      T(c, 1131); W(c, n, A_HINT); W(c, n, A_DISTIN); W(c, n, A_SELLIS);
      if (has_list(n, AS_INTO)) {
        T(c, 1130);
        bind_host_list(c, tree_list(n, AS_INTO), 2, true);
      }
      T(c, 1055); L(c, n, AS_FROM);
      if (tree_node(n, A_WHERE)) { T(c, 1056); WC(c, n, A_WHERE); }
      W(c, n, A_CONNEC);
      if (has_list(n, AS_GROUP)) { T(c, 1132); L(c, n, AS_GROUP); }
      if (tree_node(n, A_HAVING)) { T(c, 1133); WC(c, n, A_HAVING); }
      return true;
    case SQ_S_LIS: L(c, n, AS_SLIST); return true;
    case SQ_SELIT: case SQ_TBALS:
      W(c, n, n->kind == SQ_SELIT ? A_SEXPR : A_TABLE);
      T(c, 1005);
      if (tree_node(n, A_ALIAS)) { W(c, n, A_ALIAS); T(c, 1005); }
      return true;
    case SQ_CONBY:
      if (tree_node(n, A_STARTW)) { T(c, 1094); W(c, n, A_STARTW); T(c, 1005); }
      T(c, 1124); WC(c, n, A_CEXPR);
      return true;
    case SQ_QEXPR: W(c, n, A_QLEFT); W(c, n, A_SETOP); W(c, n, A_QRIGHT); return true;
    case SQ_QCOMM: {
      W(c, n, A_QUERY);
      ChunkedArray *l = tree_list(n, AS_QOPTS);
      for (int32_t i = l ? l->first : 0; l && i <= l->last; i++) regenerate_sql_node(c, tree_list_node(l, i));
      return true;
    }
    case SQ_ORDBY: T(c, 1085); L(c, n, AS_ORDS); return true;
    case SQ_ORDIT: W(c, n, A_SEXPR); W(c, n, A_DIREC); return true;
    case SQ_FORUP:
      if (has_list(n, AS_UPLST)) { T(c, 1141); L(c, n, AS_UPLST); }
      else T(c, 1142);
      T(c, 1005); W(c, n, A_NOWAIT);
      return true;
    default: return false;
  }
}

/* Statements; false when the kind is none of them. */
/* The datatype words of a column of a table declaration. */
int datatype_text(NodeKind k) {
  static constexpr KindText kTable[] = {
      {SQ_DTINT, 1195},   {SQ_DTSMI, 1196},   {SQ_DTREA, 1197},  {SQ_DTDP, 1198},    {SQ_DTDAT, 1199},
      {SQ_DTROW, 1200},   {SQ_DTSTR, 1201},   {SQ_DTLNG, 1202},  {SQ_DTLNV, 1203},   {SQ_DTRAW, 1204},
      {SQ_DTLNR, 1205},   {SQ_DTVAN, 1206},   {SQ_DTUNS, 1207},  {SQ_DTDIS, 1208},   {SQ_DTVRA, 1209},
      {SQ_DTLVRA, 1210},  {SQ_DTZCHAR, 1211}, {SQ_DTFCHAR, 1212}, {SQ_DTCHA, 1213},  {SQ_DTVC, 1214},
      {SQ_DTVC2, 1215},   {SQ_DTFLO, 1216},   {SQ_DTFLS, 1216},  {SQ_DTNUM, 1217},   {SQ_DTNUS, 1217},
      {SQ_DTDEC, 1218},   {SQ_DTDES, 1218}};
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
  T(c, 1030);
  if (has_first) X(c, n, first);
  else T(c, 1221);
  if (has_scale) { T(c, 1009); X(c, n, L_SCALE); }
  T(c, 1031);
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
      T(c, 1189); W(c, n, A_ID); T(c, 1005); T(c, 1190); T(c, 1030); L(c, n, AS_COLS); T(c, 1031);
      return true;
    case SQ_COLUM: W(c, n, A_ID); T(c, 1005); W(c, n, A_SQTYPE); W(c, n, A_SPEC); return true;
    case SQ_COLSP: W(c, n, A_DEFLT); return true;
    case SQ_DEFEX: T(c, 1219); W(c, n, A_SEXPR); W(c, n, A_NULL); return true;
    case SQ_NNSP: T(c, 1220); return true;
    case SQ_NOT_N: T(c, 1220); return true;
    default: return false;
  }
}

bool statements(CodegenContext *c, TreeNode *n) {
  switch (n->kind) {
    case SQ_DELET:
      T(c, 1052); W(c, n, A_HINT); W(c, n, A_TABLE); T(c, 1005); W(c, n, A_ALIAS);
      if (tree_node(n, A_WHERE)) { T(c, 1005); T(c, 1056); WC(c, n, A_WHERE); }
      return true;
    case SQ_DELWC: T(c, 1052); W(c, n, A_HINT); W(c, n, A_TABLE); T(c, 1005); W(c, n, A_ALIAS); T(c, 1057); return true;
    case SQ_UPDAT: case SQ_UPDWC:
      T(c, 1090); W(c, n, A_HINT); W(c, n, A_TABLE); T(c, 1005); W(c, n, A_ALIAS); T(c, 1091); L(c, n, AS_SETS);
      if (n->kind == SQ_UPDWC) T(c, 1057);
      else if (tree_node(n, A_CEXPR)) { T(c, 1005); T(c, 1056); WC(c, n, A_CEXPR); }
      return true;
    case SQ_SETEX: W(c, n, A_ID); T(c, 1134); W(c, n, A_SEXPR); return true;
    case SQ_SETSQ: W(c, n, A_ID); T(c, 1134); W(c, n, A_SUBQ); return true;
    case SQ_SETCS: T(c, 1030); L(c, n, AS_COLS1); T(c, 1031); T(c, 1134); W(c, n, A_SUBQ); return true;
    case SQ_INCLV:
      T(c, 1058); W(c, n, A_TABLE); T(c, 1030); L(c, n, AS_COLS1); T(c, 1031);
      T(c, 1064); T(c, 1030); L(c, n, AS_EXPR1); T(c, 1031);
      return true;
    case SQ_INCLQ: T(c, 1058); W(c, n, A_TABLE); T(c, 1030); L(c, n, AS_COLS1); T(c, 1031); W(c, n, A_QUERY); return true;
    case SQ_INVAL: T(c, 1058); W(c, n, A_TABLE); T(c, 1064); T(c, 1030); L(c, n, AS_EXPR1); T(c, 1031); return true;
    case SQ_INQUE: T(c, 1058); W(c, n, A_TABLE); T(c, 1005); W(c, n, A_QUERY); return true;
    case SQ_LOCKT: T(c, 1065); L(c, n, AS_TABLE); T(c, 1076); W(c, n, A_MODE); T(c, 1077); W(c, n, A_NOWAIT); return true;
    case SQ_COMM: T(c, 1143); W(c, n, A_WORK); W(c, n, A_TRANS); return true;
    case SQ_ROLLB: {
      T(c, 1144);
      W(c, n, A_WORK);
      TreeNode *to = tree_node(n, A_ROLLTO);
      if (to) {
        T(c, 1145);
        TreeNode *id = to->kind == T_ID ? to : tree_node(to, A_ID);
        if (id) X(c, id, L_SYMREP);
      }
      W(c, n, A_TRANS);
      return true;
    }
    case SQ_COMNT: T(c, 1146); X(c, n, L_VAL); return true;
    case SQ_FORCE:
      T(c, 1147); X(c, n, L_VAL);
      if (tree_text(n, L_SCN)) { T(c, 1009); X(c, n, L_SCN); }
      return true;
    case SQ_RELS: return true;
    case SQ_SAVEP: case SQ_STURS: {
      T(c, n->kind == SQ_SAVEP ? 1148 : 1179);
      TreeNode *id = tree_node(n, A_ID);
      if (id) X(c, id, L_SYMREP);
      return true;
    }
    case SQ_D_CUR:
      T(c, 1150); T(c, 1188); W(c, n, A_ID); T(c, 1118); W(c, n, A_BODY); T(c, 1006); T(c, 1191);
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
