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

#include "kz_actions_common.h"
#include "kz_fips.h"

namespace {

#define N(rule, kind, ...) {rule, kind, {__VA_ARGS__}, 0}
#define NE(rule, kind, end, ...) {rule, kind, {__VA_ARGS__}, end}

constexpr NodeRule kNodes[] = {
    N(353, SQ_ALIEN, {AS_VARS, 2}),
    N(354, SQ_ALLOC, {A_ID, 2}), N(355, SQ_ENBLE),
    N(356, SQ_CXALC, {A_ID, 3}), N(357, SQ_CXFRE, {A_ID, 3}), N(358, SQ_CXUSE, {A_ID, 3}),
    N(359, SQ_TLSG, {AS_FIELD, 2}, {AS_INTO, 4}), N(360, SQ_TLSS, {AS_FIELD, 2}, {AS_EXPR1, 4}),
    N(363, SQ_TLS_MSG, {AS_MSG, 2}, {AS_SEV, 3}),
    N(373, SQ_UXFGT, {AS_FIELD, 2}, {AS_INTO, 4}), N(374, SQ_UXFPT, {AS_FIELD, 2}, {AS_EXPR1, 4}),
    N(391, SQ_CLOSE, {A_ID, 2}),
    N(409, SQ_D_ARLEN, {A_ARRAYID, 2}, {A_LENID, 4}),
    N(489, SQ_WHEN, {A_W_COND, 2}, {A_W_ACT, 3}),
    N(510, SQ_EXECI, {A_STRING, 3}), N(511, SQ_EXECP, {A_BLOCK, 2}),
    N(538, SQ_FETCH, {A_ID, 2}, {A_F_IN, 3}),
    N(718, SQ_DELET, {A_HINT, 2}, {A_TABLE, 4}, {A_ALIAS, 5}, {A_WHERE, 6}),
    N(726, SQ_INCLV, {A_TABLE, 3}, {AS_COLS1, 5}, {AS_EXPR1, 8}),
    N(727, SQ_INCLQ, {A_TABLE, 3}, {AS_COLS1, 5}, {A_QUERY, 7}),
    N(728, SQ_INVAL, {A_TABLE, 3}, {AS_EXPR1, 5}), N(729, SQ_INQUE, {A_TABLE, 3}, {A_QUERY, 4}),
    N(730, SQ_LOCKT, {AS_TABLE, 3}, {A_MODE, 5}, {A_NOWAIT, 7}),
    N(741, SQ_QCOMM, {A_QUERY, 1}, {AS_QOPTS, 2}),
    N(765, SQ_SAVEP, {A_ID, 2}), N(766, SQ_STTRO), N(767, SQ_STTRW), N(768, SQ_STURS, {A_ID, 6}),
    N(769, SQ_STILS), N(770, SQ_STILRC),
    N(771, SQ_UPDAT, {A_HINT, 2}, {A_TABLE, 3}, {A_ALIAS, 4}, {AS_SETS, 6}, {A_CEXPR, 7}),
    N(369, SQ_STRNG), N(371, SQ_CONST, {L_VAL, 1}),
    N(388, SQ_AT, {A_ATID, 2}), N(389, SQ_AT, {A_ATID, 2}),
    N(393, SQ_LOGON, {A_USER, 1}), N(394, SQ_LOGON, {A_USER, 1}, {A_PASS, 4}),
    N(396, SQ_DBUSE, {A_ATDB, 1}, {A_DBSTR, 3}), N(397, SQ_DBUSE, {A_ATDB, 1}),
    N(398, SQ_COMNT, {L_VAL, 2}, {A_RELS, 3}), N(400, SQ_FORCE, {L_VAL, 2}), N(401, SQ_FORCE, {L_VAL, 2}, {L_SCN, 4}),
    N(403, SQ_RELS), N(716, SQ_WORK),
    N(733, SQ_ROWSH), N(734, SQ_ROWEX), N(735, SQ_SHUPD), N(736, SQ_SHARE), N(737, SQ_SHREX), N(738, SQ_EXCLU),
    N(739, SQ_NOWT),
    N(412, SQ_QCOMM, {A_QUERY, 1}, {AS_QOPTS, 2}),
    N(480, SQ_COLSP, {A_DEFLT, 1}), N(481, SQ_NNSP, {A_WITHDEF, 3}), N(483, SQ_WITHDEF),
    N(485, SQ_DEFEX, {A_SEXPR, 2}, {A_NULL, 3}), N(487, SQ_NULL), N(488, SQ_NOT_N),
    N(490, SQ_WNOTF), N(491, SQ_WNOTF), N(492, SQ_WERR), N(493, SQ_WWARN), N(494, SQ_WCONT),
    N(497, SQ_WGOTO, {A_ID, 3}), N(498, SQ_WGOTO, {A_ID, 4}), N(499, SQ_WSTOP), N(500, SQ_WBRK),
    N(506, SQ_DSCBV), N(507, SQ_DSCSL), N(508, SQ_DSCSL),
    N(515, SQ_EXDSC, {A_ID, 2}), N(516, SQ_EXINT, {AS_INTO, 1}),
    N(539, SQ_INTO, {AS_INTO, 2}), N(540, SQ_EXDSC, {A_ID, 3}),
    N(556, T_S_PTR, {A_NAME, 1}, {A_ID, 3}), N(557, T_S_OFF, {A_NAME, 1}, {A_ID, 3}),
    N(558, SQ_REFER),
    N(775, SQ_SETEX, {A_ID, 1}, {A_SEXPR, 3}), N(776, SQ_SETSQ, {A_ID, 1}, {A_SUBQ, 3}),
    N(777, SQ_SETCS, {AS_COLS1, 2}, {A_SUBQ, 5}),
    N(523, SQ_HOST, {A_HOST, 1}), N(521, SQ_HOST, {A_HOST, 1}),
    N(524, SQ_HOST, {A_HOST, 1}, {A_INDIC, 3}), N(522, SQ_HOST, {A_HOST, 1}, {A_INDIC, 3}),
    N(367, SQ_HOST, {A_HOST, 1}), N(368, SQ_HOST, {A_HOST, 1}), N(370, SQ_HOST, {A_HOST, 1}),
    N(792, SQ_QDELIM, {L_SYMREP, 1}), N(794, SQ_COUNT),
    N(796, SQ_LINKN, {A_NAME, 1}, {A_LINKED, 3}), N(798, SQ_S_ED, {A_NAME, 1}, {A_SELECT, 3}),
    N(570, SQ_SECMP, {A_NAME, 1}, {A_SELTOR, 2}), N(572, SQ_CONST, {L_VAL, 1}),
    N(573, SQ_ALL), N(574, SQ_ROWID), N(575, SQ_SQREF, {A_NAME, 1}, {A_SEQVAL, 2}),
    N(576, SQ_SQCUR), N(577, SQ_SQNXT),
    N(586, SQ_CONST, {L_VAL, 1}), N(587, SQ_NULL), N(588, SQ_ROWN), N(589, SQ_LEVEL), N(590, SQ_SYDAT),
    N(591, SQ_UID), N(592, SQ_USER),
    N(599, SQ_SETF, {A_NAME, 1}, {A_DISTIN, 3}, {A_SEXPR, 4}), N(600, SQ_FCNT, {A_DISTIN, 3}, {A_SEXPR, 4}),
    N(601, SQ_FCNTS), N(602, SQ_PLUS),
    N(604, SQ_F_REF, {A_NAME, 1}, {A_ARGS, 2}), N(605, SQ_F_REF, {A_NAME, 1}, {A_LINK, 3}),
    N(606, SQ_F_REF, {A_NAME, 1}, {A_LINK, 3}, {A_ARGS, 4}),
    N(609, SQ_AVG), N(610, SQ_MAX), N(611, SQ_MIN), N(612, SQ_SUM), N(613, SQ_STDDV), N(614, SQ_VARIN),
    N(615, SQ_SDIST), N(616, SQ_ALL), N(617, SQ_SUNIQ), N(626, SQ_SEXPR, {AS_EXPR1, 1}),
    N(630, SQ_EQ), N(631, SQ_NEQ), N(633, SQ_LT), N(634, SQ_LTEQ), N(635, SQ_GT), N(636, SQ_GTEQ),
    N(637, SQ_LIKE), N(638, SQ_NLIKE), N(663, SQ_ANY), N(664, SQ_ALL), N(665, SQ_SOME), N(666, SQ_NOT),
    N(645, SQ_BCOMP, {A_SLEFT, 1}, {A_COMP, 2}, {A_SRIGHT, 3}),
    N(646, SQ_ECS, {A_SLEFT, 1}, {A_COMP, 2}, {A_SUBQ, 3}),
    N(647, SQ_LEXAL, {AS_LEFT, 1}, {A_COMP, 2}, {AS_RIGHT, 3}),
    N(648, SQ_LEXS, {AS_LEFT, 1}, {A_COMP, 2}, {A_SUBQ, 3}),
    N(649, SQ_EXCAL, {A_SLEFT, 1}, {A_COMP, 2}, {A_ANYALL, 3}, {AS_RIGHT, 4}),
    N(650, SQ_EXCAS, {A_SLEFT, 1}, {A_COMP, 2}, {A_ANYALL, 3}, {A_SUBQ, 4}),
    N(651, SQ_LEXAL, {AS_LEFT, 1}, {A_COMP, 2}, {A_ANYALL, 3}, {AS_RIGHT, 4}),
    N(652, SQ_LEXAS, {AS_LEFT, 1}, {A_COMP, 2}, {A_ANYALL, 3}, {A_SUBQ, 4}),
    N(653, SQ_EXNIL, {A_SLEFT, 1}, {A_NOT, 2}, {AS_RIGHT, 4}),
    N(654, SQ_EXNIS, {A_SLEFT, 1}, {A_NOT, 2}, {A_SUBQ, 4}),
    N(655, SQ_LENIL, {AS_LEFT, 1}, {A_NOT, 2}, {AS_RIGHT, 4}),
    N(656, SQ_LENIS, {AS_LEFT, 1}, {A_NOT, 2}, {A_SUBQ, 4}),
    N(657, SQ_EXNBE, {A_SLEFT, 1}, {A_NOT, 2}, {A_BLEFT, 4}, {A_BRIGHT, 6}),
    N(658, SQ_EXNN, {A_SLEFT, 1}, {A_NOT, 3}), N(659, SQ_EXIST, {A_SUBQ, 2}),
    N(660, SQ_EXESC, {A_SLEFT, 1}, {A_COMP, 2}, {A_SRIGHT, 3}, {A_ESCAPE, 4}),
    N(662, SQ_NCON, {A_CONDIT, 2}),
    N(683, SQ_HINT, {L_VAL, 1}), N(686, SQ_S_STA), N(687, SQ_S_LIS, {AS_SLIST, 1}),
    N(668, SQ_SELIT, {A_SEXPR, 1}, {A_ALIAS, 2}), N(669, SQ_SQLAL, {A_NAME, 1}),
    N(698, SQ_TBALS, {A_TABLE, 1}, {A_ALIAS, 2}),
    N(705, SQ_CONBY, {A_STARTW, 3}, {A_CEXPR, 6}), N(706, SQ_CONBY, {A_CEXPR, 3}),
    N(707, SQ_CONBY, {A_CEXPR, 3}, {A_STARTW, 6}),
    N(714, SQ_SUBQUERY, {A_SUBQ, 2}),
    N(677, SQ_QEXPR, {A_QLEFT, 1}, {A_SETOP, 2}, {A_QRIGHT, 3}),
    N(681, SQ_QEXPR, {A_QLEFT, 1}, {A_SETOP, 2}, {A_QRIGHT, 3}),
    N(673, SQ_SOUNI), N(674, SQ_SOUNA), N(675, SQ_SOMIN), N(676, SQ_SOINT),
    N(746, SQ_ORDBY, {AS_ORDS, 3}), N(749, SQ_ORDIT, {A_SEXPR, 1}, {A_DIREC, 2}),
    N(750, SQ_ASC), N(751, SQ_DESC),
    N(753, SQ_FORUP, {AS_UPLST, 4}, {A_NOWAIT, 5}), N(754, SQ_FORUP, {A_NOWAIT, 3}),
    /* datatypes: a parenthesised constant kept as text */
    N(425, SQ_DTINT), N(426, SQ_DTINT, {L_SIZE, 3}), N(427, SQ_DTSMI), N(428, SQ_DTREA), N(429, SQ_DTDP),
    N(430, SQ_DTDAT), N(431, SQ_DTROW), N(433, SQ_DTSTR), N(434, SQ_DTSTR, {L_SIZE, 3}),
    N(435, SQ_DTLNG), N(436, SQ_DTLNG, {L_SIZE, 3}), N(437, SQ_DTLNV), N(438, SQ_DTLNV, {L_SIZE, 4}),
    N(439, SQ_DTRAW), N(440, SQ_DTRAW, {L_SIZE, 3}), N(441, SQ_DTLNR), N(442, SQ_DTLNR, {L_SIZE, 4}),
    N(443, SQ_DTVAN), N(444, SQ_DTVAN, {L_SIZE, 3}), N(445, SQ_DTUNS), N(446, SQ_DTUNS, {L_SIZE, 3}),
    N(447, SQ_DTDIS, {L_PREC, 3}), N(448, SQ_DTDIS, {L_PREC, 3}, {L_SCALE, 5}),
    N(449, SQ_DTVRA), N(450, SQ_DTVRA, {L_SIZE, 3}), N(451, SQ_DTLVRA), N(452, SQ_DTLVRA, {L_SIZE, 4}),
    N(453, SQ_DTZCHAR), N(454, SQ_DTZCHAR, {L_SIZE, 3}), N(455, SQ_DTFCHAR), N(456, SQ_DTFCHAR, {L_SIZE, 3}),
    N(457, SQ_DTCHA), N(458, SQ_DTCHA, {L_SIZE, 3}), N(461, SQ_DTVC, {L_SIZE, 3}), N(462, SQ_DTVC2, {L_SIZE, 3}),
    N(463, SQ_DTFLO), N(464, SQ_DTFLO, {L_PREC, 3}), N(465, SQ_DTFLS),
    N(466, SQ_DTNUM), N(467, SQ_DTNUM, {L_PREC, 3}), N(468, SQ_DTNUM, {L_PREC, 3}, {L_SCALE, 5}),
    N(469, SQ_DTNUS), N(470, SQ_DTNUS, {L_SCALE, 5}),
    N(475, SQ_DTDEC), N(476, SQ_DTDEC, {L_PREC, 3}), N(477, SQ_DTDEC, {L_PREC, 3}, {L_SCALE, 5}),
    N(478, SQ_DTDES), N(479, SQ_DTDES, {L_SCALE, 5}),
    NE(551, SQ_IGNOR, 5), NE(552, SQ_IGNOR, 4),
    N(544, T_SQL_ST, {A_STMT, 2}), N(546, T_SQL_ST, {A_STMT, 2}),
    NE(340, T_SQL_ST, 5, {A_STMT, 4}), NE(342, T_SQL_ST, 5, {A_STMT, 4}),
    N(548, SQ_UKNWN),
};

/* Rules whose node names an object upper-cased: (rule, kind, id entry, then attributes). */
constexpr struct {
  int16_t rule;
  NodeKind kind;
  MainAttr attr;
  int8_t rhs;
  MainAttr attr2;
  int8_t rhs2;
} kUpcased[] = {
    {390, SQ_CLOSE, A_ID, 2, MAIN_ATTR_NONE, 0},   {410, SQ_D_CUR, A_ID, 2, A_BODY, 5},
    {413, SQ_D_DAT, A_ID, 2, MAIN_ATTR_NONE, 0},   {414, SQ_D_STM, A_ID, 2, MAIN_ATTR_NONE, 0},
    {415, SQ_D_TAB, A_ID, 2, AS_COLS, 5},          {505, SQ_DESCR, A_ID, 3, A_WHAT, 2},
    {509, SQ_EXEC, A_ID, 2, A_DESCRP, 3},          {537, SQ_FETCH, A_ID, 2, A_F_IN, 3},
    {541, SQ_OPEN, A_ID, 2, A_DESCRP, 3},          {542, SQ_PREP, A_ID, 2, A_STRING, 4},
    {719, SQ_DELWC, A_WCOC, 9, MAIN_ATTR_NONE, 0}, {772, SQ_UPDWC, A_WCOC, 10, MAIN_ATTR_NONE, 0},
    {418, SQ_COLUM, A_ID, 1, A_SQTYPE, 2},         {388, SQ_AT, A_ATID, 2, MAIN_ATTR_NONE, 0},
};

/* Binary and unary SQL operators: rule, operator kind, unary. */
constexpr struct {
  int16_t rule;
  NodeKind op;
  bool unary;
} kOperators[] = {{578, SQU_PLUS, false}, {579, SQU_MINS, false}, {580, SQU_CAT, false},
                  {582, SQU_MULT, false}, {583, SQU_DIV, false},  {641, SQU_OR, false},
                  {643, SQU_AND, false},  {596, SQU_PLUS, true},  {597, SQU_MINS, true},
                  {598, SQU_PRIO, true}};

constexpr int16_t kNewList[] = {375, 416, 517, 519, 622, 624, 688, 692, 696, 731, 747, 755, 773, 778};
constexpr int16_t kAppend3[] = {376, 417, 518, 520, 623, 625, 689, 693, 697, 732, 748, 756, 774, 779};
constexpr int16_t kAppend2[] = {742};
constexpr int16_t kEmpty[] = {743};
constexpr ListRules kLists = list_rules(kNewList, kAppend2, kAppend3, kEmpty);
constexpr RuleSet kUpcasedRules = RuleSet::of(kUpcased);
constexpr RuleSet kOperatorRules = RuleSet::of(kOperators);
constexpr RuleSet kNodeRules = RuleSet::of(kNodes);

/* Rules whose value is null (empty optional parts). */
constexpr int16_t kNull[] = {372, 387, 395, 404, 482, 484, 486, 504, 513, 559, 619, 640, 667, 671, 684, 691, 701,
                             704, 708, 717, 740, 752};
constexpr RuleSet kNullRules(kNull);

/* Rules whose value is their second entry's. */
constexpr int16_t kSecond[] = {514, 563, 595, 620, 621, 639, 661, 690};

/* The families of the rules above, in the order they are tried (695 and
** 703 come between the second-entry rules and the upper-cased names). */
enum { F_OTHER, F_LIST, F_NULL, F_SECOND, F_UPCASED, F_OPERATOR, F_NODE };
constexpr RuleSet kFamilySets[] = {kLists.all, kNullRules, RuleSet(kSecond), kUpcasedRules, kOperatorRules, kNodeRules};
constexpr RuleFamilies kFamilies(kFamilySets);

/* Records a FIPS deviation at line; the run's flagger keeps it by its level. */
void fips(MainParseContext *ctx, int check, unsigned line) { fips_note(ctx->driver, check, line); }

/* Upper-cases an identifier node's name in place; quoted names and other kinds stay. */
void upcase_sql_name(MainParseContext *ctx, TreeNode *name) {
  if (!name || name->kind != T_ID) return;
  const char *old = tree_text(name, L_SYMREP);
  std::string up(old ? old : "");
  for (char &c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  tree_set_text(name, L_SYMREP, context_strdup(ctx, up.c_str()));
}

TreeNode *bind(const Reduction &r, int expr, int name) {
  TreeNode *b = r.make(SQ_BIND);
  tree_set_node(b, A_EXPR, r.node(expr));
  tree_set_text(b, L_SYMREP, r.text(name));
  tree_set_number(b, A_SCOPE, r.ctx->clause_depth);
  return b;
}

/* A statement node that takes the collected text and a copy of the position map. */
TreeNode *text_node(const Reduction &r, NodeKind kind) {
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
    {343, 352}, {364, 366}, {377, 381}, {384, 386}, {399, 399}, {402, 402}, {405, 408}, {421, 424},
    {432, 432}, {459, 460}, {471, 474}, {501, 501}, {512, 512}, {525, 526}, {533, 533}, {536, 536},
    {545, 545}, {555, 555}, {560, 562}, {564, 569}, {571, 571}, {581, 581}, {584, 585}, {593, 594},
    {603, 603}, {607, 608}, {618, 618}, {627, 629}, {632, 632}, {642, 642}, {644, 644}, {670, 670},
    {672, 672}, {678, 680}, {682, 682}, {699, 700}, {720, 720}, {722, 724}, {744, 745}, {757, 759},
    {762, 764}, {780, 791}, {793, 793}, {795, 795}, {797, 797}};
constinit const VornRuleSet sql_plain_rules = VornRuleSet::of(kSqlPlainRanges);

void sql_actions(ParseMachine *m, int, void *context) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (!vorn_action_start(m) || m->no_actions) return;
  Reduction r{m, ctx};
  int rule = m->reducing_rule;
  int family = kFamilies.family(rule);
  if (family == F_LIST && run_list_rule(r, kLists, rule)) return;
  if (family == F_NULL) return r.done(nullptr);
  if (family == F_SECOND) return r.done(r.ref(2));
  if (rule == 695 || rule == 703) {
    if (ctx->clause_depth > 0) ctx->clause_depth--;
    return r.done(r.ref(3));
  }
  if (family == F_UPCASED)
    for (const auto &u : kUpcased) {
      if (u.rule != rule) continue;
      TreeNode *n = r.make(u.kind);
      upcase_sql_name(ctx, r.node(u.rhs));
      set_from_entry(r, n, u.attr, u.rhs);
      if (u.attr2 != MAIN_ATTR_NONE) set_from_entry(r, n, u.attr2, u.rhs2);
      if (rule == 719) {
        set_from_entry(r, n, A_HINT, 2);
        set_from_entry(r, n, A_TABLE, 4);
        set_from_entry(r, n, A_ALIAS, 5);
      } else if (rule == 772) {
        set_from_entry(r, n, A_HINT, 2);
        set_from_entry(r, n, A_TABLE, 3);
        set_from_entry(r, n, A_ALIAS, 4);
        set_from_entry(r, n, AS_SETS, 6);
      } else if (rule == 418) {
        set_from_entry(r, n, A_SPEC, 3);
      } else if (rule == 505) {
        set_from_entry(r, n, A_INTO, 5);
      }
      return r.done(n);
    }
  if (family == F_OPERATOR)
    for (const auto &o : kOperators) {
      if (o.rule != rule) continue;
      TreeNode *n = r.make(o.unary ? SQ_UNARY : SQ_BINRY);
      tree_set_node(n, A_SOP, r.make(o.op));
      if (o.unary) {
        tree_set_node(n, A_FACTOR, r.node(2));
      } else {
        tree_set_node(n, A_SLEFT, r.node(1));
        tree_set_node(n, A_SRIGHT, r.node(3));
      }
      return r.done(n);
    }
  if (TreeNode *n = family == F_NODE ? build_node_rule(r, kNodes, std::size(kNodes), rule) : nullptr) {
    switch (rule) {
      case 353: tree_set_text(n, L_VAL, stmt_text_take(ctx)); break;
      case 369: tree_set_text(n, L_VAL, unquote_string(ctx->pp, context_strdup(ctx, r.text(1)))); break;
      case 491: fips(ctx, 713, r.at(1)->line); break;
      case 544:
      case 546: r.end(n, 3); break;
      default: break;
    }
    return r.done(n);
  }
  switch (rule) {
    case 549:
      stmt_text_start(ctx);
      if (ctx->flag_word & FLAG_CHECK_STATEMENT) ctx->flag_word |= FLAG_CLASSIFY_KEYWORD;
      return vorn_action_default(m);
    case 339:
    case 341:
    case 547:
    case 550:
      stmt_text_start(ctx);
      return r.done(nullptr);
    case 338:
    case 543: {
      TreeNode *n = r.make(T_SQL_ST);
      tree_set_node(n, A_STMT, r.node(rule == 338 ? 4 : 3));
      tree_set_node(n, A_ATDB, r.node(2));
      if (rule == 338) tree_set_node(n, A_FOR, r.node(3));
      tree_set_text(n, L_TEXT, stmt_text_take(ctx));
      r.end(n, rule == 338 ? 5 : 4);
      return r.done(n);
    }
    case 553:
    case 554: {
      TreeNode *n = r.make(rule == 553 ? SQ_VAR : SQ_TYPE);
      tree_set_node(n, rule == 553 ? A_VAR : A_ID, r.node(2));
      tree_set_node(n, A_SQTYPE, r.node(4));
      if (rule == 554) tree_set_node(n, A_REFER, r.node(5));
      fips(ctx, 721, r.at(1)->line);
      if (rule == 554 && !option_is(ctx->driver->options, OPT_PARSE, KW_FULL)) {
        /* the type name reads as a typedef name from now on; it has no C type */
        const char *name = tree_text(r.node(2), L_SYMREP);
        if (name) note_typedef_name(ctx, name, nullptr);
      }
      return r.done(n);
    }
    case 361:
    case 362: {
      TreeNode *n = r.make(rule == 361 ? SQ_TLS_SCONT : SQ_TLS_GCONT);
      TreeNode *h = r.make(SQ_HOST);
      tree_set_node(h, A_HOST, r.node(rule == 361 ? 3 : 5));
      tree_set_node(n, AS_HOST, h);
      tree_set_node(n, AS_CTXT, r.node(rule == 361 ? 6 : 3));
      return r.done(n);
    }
    case 382:
    case 419:
    case 495:
    case 528:
    case 531:
      if (rule == 419) ctx->datatype = 1;
      else ctx->host_expression = 1;
      return r.done(nullptr);
    case 383: {
      TreeNode *f = r.make(SQ_FOR);
      const VornEntry *e = r.at(5);
      TreeNode *b = new_main_node(ctx, SQ_BIND, e->line, e->column, e->file);
      tree_set_node(b, A_EXPR, r.node(5));
      tree_set_text(b, L_SYMREP, r.text(2));
      tree_set_node(f, A_BIND, b);
      ctx->host_expression = 0;
      fips(ctx, 703, r.at(1)->line);
      return r.done(f);
    }
    case 420:
      ctx->datatype = 0;
      return r.done(r.ref(2));
    case 392: {
      TreeNode *n = r.make(SQ_CNNCT);
      tree_set_node(n, A_LOGON, r.node(2));
      tree_set_node(n, A_USING, r.node(3));
      fips(ctx, 704, r.at(1)->line);
      return r.done(n);
    }
    case 411:
      upcase_sql_name(ctx, r.node(1));
      return r.done(r.ref(1));
    case 496: {
      TreeNode *n = r.make(SQ_WDO);
      tree_set_node(n, A_EXPR, r.node(3));
      ctx->host_expression = 0;
      return r.done(n);
    }
    case 502: {
      TreeNode *n = r.make(T_ASSIGN);
      tree_set_node(n, A_TARGET, r.node(1));
      tree_set_number(n, A_ASSOP, '=');
      tree_set_node(n, A_SOURCE, r.node(3));
      return r.done(n);
    }
    case 503:
      fips(ctx, 702, r.at(1)->line);
      return r.done(r.ref(1));
    case 527:
      return r.done(new_bind_name(ctx));
    case 529:
    case 532: {
      TreeNode *b = bind(r, 4, 1);
      ctx->host_expression = 0;
      return r.done(b);
    }
    case 530:
      return r.done(bind(r, 2, 1));
    case 534:
    case 535: {
      TreeNode *n = r.make(SQ_STRNG);
      tree_set_text(n, L_VAL, unquote_string(ctx->pp, context_strdup(ctx, r.text(1))));
      return r.done(n);
    }
    case 694:
    case 702:
      ctx->clause_depth++;
      return r.done(nullptr);
    case 685: {
      TreeNode *q = r.make(SQ_QUERY);
      tree_set_node(q, A_HINT, r.node(2));
      tree_set_node(q, A_DISTIN, r.node(3));
      tree_set_node(q, A_SELLIS, r.node(4));
      tree_set_list(q, AS_INTO, r.list(5));
      tree_set_list(q, AS_FROM, r.list(6));
      tree_set_node(q, A_WHERE, r.node(7));
      tree_set_node(q, A_CONNEC, r.node(8));
      tree_set_list(q, AS_GROUP, tree_list(r.node(9), AS_GROUP));
      tree_set_node(q, A_HAVING, tree_node(r.node(9), A_HAVING));
      return r.done(q);
    }
    case 709:
    case 710:
    case 711:
    case 712:
    case 713: {
      TreeNode *g = new_main_node(ctx, SQ_GRPHAV, 0, 0, nullptr);
      if (rule == 709 || rule == 710) set_from_entry(r, g, AS_GROUP, 3);
      if (rule == 710) set_from_entry(r, g, A_HAVING, 5);
      if (rule == 711 || rule == 712) set_from_entry(r, g, A_HAVING, 2);
      if (rule == 712) set_from_entry(r, g, AS_GROUP, 5);
      return r.done(g);
    }
    case 715: {
      TreeNode *n = r.make(SQ_COMM);
      tree_set_node(n, A_WORK, r.node(2));
      tree_set_node(n, A_TRANS, r.node(3));
      if (!r.node(2)) fips(ctx, 706, r.at(1)->line);
      return r.done(n);
    }
    case 760:
    case 761: {
      TreeNode *n = r.make(SQ_ROLLB);
      tree_set_node(n, A_WORK, r.node(2));
      if (rule == 760) {
        tree_set_node(n, A_TRANS, r.node(3));
      } else {
        tree_set_node(n, A_ROLLTO, r.node(5));
        tree_set_node(n, A_TRANS, r.node(6));
        fips(ctx, 708, r.at(3)->line);
      }
      if (!r.node(2)) fips(ctx, 707, r.at(1)->line);
      return r.done(n);
    }
    default:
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
    {315, 315}, {335, 336}};
constinit const VornRuleSet kxsql_block_plain_rules = VornRuleSet::of(kKxsqlPlainRanges);

void kxsql_block_actions(ParseMachine *m, int, void *context) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (!vorn_action_start(m) || m->no_actions) return;
  Reduction r{m, ctx};
  int rule = m->reducing_rule;
  auto host = [&](int h, int i) {
    TreeNode *n = r.make(SQ_HOST, h);
    tree_set_node(n, A_HOST, r.node(h));
    if (i) tree_set_node(n, A_INDIC, r.node(i));
    return n;
  };
  switch (rule) {
    case 308:
    case 309: {
      TreeNode *n = r.make(rule == 308 ? SQ_KXS_D : SQ_KXS_B);
      tree_set_list(n, AS_VARS, r.list(2));
      tree_set_text(n, L_VAL, stmt_text_take(ctx));
      tree_set_list(n, AS_MAP, ctx->position_map ? ctx->position_map : r.new_list());
      return r.done(n);
    }
    case 310:
    case 318: {
      ChunkedArray *l = r.list(1);
      if (r.node(2)) list_append(ctx, l, r.node(2));
      return r.done(l);
    }
    case 311:
    case 319:
      return r.done(r.new_list());
    case 312: {
      TreeNode *b = r.make(SQ_BIND);
      tree_set_node(b, A_EXPR, r.node(3));
      tree_set_text(b, L_SYMREP, r.text(1));
      return r.done(b);
    }
    case 313:
      join_indicator_colon(ctx);
      return r.done(nullptr);
    case 314: {
      TreeNode *b = r.make(SQ_BIND);
      tree_set_node(b, A_EXPR, r.node(4));
      tree_set_text(b, L_SYMREP, r.text(1));
      return r.done(b);
    }
    case 337:
      return r.done(new_bind_name(ctx));
    case 326: case 327: case 328: case 320: case 321:
      return r.done(host(1, 3));
    case 329: case 330: case 331: case 322: case 323:
      return r.done(host(1, 0));
    case 332: case 333: case 334: case 324: case 325:
      return r.done(nullptr);
    case 316: {
      ChunkedArray *l = r.list(1);
      list_append(ctx, l, host(2, 4));
      return r.done(l);
    }
    case 317: {
      ChunkedArray *l = r.list(1);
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
    {816, 823}, {825, 831}};
constinit const VornRuleSet ddl_plain_rules = VornRuleSet::of(kDdlPlainRanges);

void ddl_actions(ParseMachine *m, int, void *context) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (!vorn_action_start(m) || m->no_actions) return;
  Reduction r{m, ctx};
  int rule = m->reducing_rule;
  static const NodeKind kinds[] = {SQ_ALTER, SQ_ANALYZE, SQ_AUDIT, SQ_ROLE,   SQ_CCOMM,  SQ_CREAT,
                                   SQ_CREAT, SQ_CORKXS,  SQ_CRKXS, SQ_DROP,   SQ_EXPLAIN, SQ_GRANT,
                                   SQ_NOAUD, SQ_RENAM,   SQ_REVOK, SQ_TRUNCATE, SQ_VALID};
  if (rule >= 799 && rule <= 815) {
    TreeNode *n = text_node(r, kinds[rule - 799]);
    if (rule == 806 || rule == 807) fips(ctx, 728, r.at(1)->line);
    if (rule == 808) fips(ctx, 725, r.at(1)->line);
    return r.done(n);
  }
  if (rule == 824) {
    const VornEntry *e = r.at(1);
    stmt_text_append(ctx, ";", e->line, e->column);
    return r.done(nullptr);
  }
  vorn_action_default(m);
}
