/*
** Constant folding of host array bounds and VARCHAR lengths: integer
** expressions of literals and operators, in signed 32-bit arithmetic
** (wrapping, never undefined), with numbers read as C reads them.
*/
#include <cstdlib>

#include "kz_code_texts.h"
#include "kz_codegen_internal.h"

/*
** The value of a C integer literal: 0x/0X hexadecimal, a leading 0 octal,
** otherwise decimal; u/U/l/L suffixes are ignored. A character that does
** not belong to the number ends it. The value is cut to 32 bits.
*/
int32_t c_integer_literal(const char *text) {
  if (!text) return 0;
  const char *p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint32_t v = 0;
  for (; *p; p++) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else break;
    if (d >= base) break;
    v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
  }
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

static int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

/* a op b for a binary operator node; 316 (S) for an operator that cannot
** be folded and for division or remainder by zero. */
static int32_t fold_binary(CodegenContext *c, int32_t a, int32_t b, TreeNode *op) {
  int64_t x = a, y = b;
  switch (op ? op->kind : 0) {
    case T_U_PLUS: return wrap(x + y);
    case T_U_NEG: return wrap(x - y);
    case T_U_MULT: return wrap(x * y);
    case T_U_DIV:
    case T_U_MOD:
      if (b == 0) break;
      if (a == INT32_MIN && b == -1) return op->kind == T_U_DIV ? a : 0;
      return op->kind == T_U_DIV ? a / b : a % b;
    case T_U_SHL: return wrap(static_cast<int64_t>(static_cast<uint32_t>(a) << (b & 31)));
    case T_U_SHR: return a >> (b & 31);
    case T_U_AND: return a & b;
    case T_U_OR: return a | b;
    case T_U_XOR: return a ^ b;
    case T_U_LAND: return a && b;
    case T_U_LOR: return a || b;
    case T_U_EQ: return a == b;
    case T_U_NEQ: return a != b;
    case T_U_LT: return a < b;
    case T_U_LTEQ: return a <= b;
    case T_U_GT: return a > b;
    case T_U_GTEQ: return a >= b;
    default: break;
  }
  report_node_error(&c->diag, KCS_M_OPERATOR_NOT_ALLOWED_IN_A_CONSTANT, "S", op);
  return 0;
}

static int32_t fold_unary(CodegenContext *c, int32_t a, TreeNode *op) {
  switch (op ? op->kind : 0) {
    case T_U_COMP: return ~a;
    case T_U_NEG: return wrap(-static_cast<int64_t>(a));
    case T_U_NOT: return !a;
    case T_U_PLUS: return a;
    default: break;
  }
  report_node_error(&c->diag, KCS_M_OPERATOR_NOT_ALLOWED_IN_A_CONSTANT, "S", op);
  return 0;
}

/* The value of a constant expression; 314 (sizeof) or 315 (anything else
** that is not a constant) with the value 0 for that part. */
int32_t fold_constant(CodegenContext *c, TreeNode *n) {
  if (!n) return 0;
  switch (n->kind) {
    case T_NUMERI: return c_integer_literal(tree_text(n, L_NUMREP));
    case T_CAST_E:
    case T_CONSTE: return fold_constant(c, tree_node(n, A_EXPR));
    case T_EXPR: {
      ChunkedArray *l = tree_list(n, AS_EXPR);
      return l && l->last >= l->first ? fold_constant(c, tree_list_node(l, l->first)) : 0;
    }
    case T_BINARY: {
      int32_t b = fold_constant(c, tree_node(n, A_RIGHT));
      int32_t a = fold_constant(c, tree_node(n, A_LEFT));
      return fold_binary(c, a, b, tree_node(n, A_OP));
    }
    case T_UN_EXP: return fold_unary(c, fold_constant(c, tree_node(n, A_EXPR)), tree_node(n, A_OP));
    case T_TERNRY: {
      if (fold_constant(c, tree_node(n, A_EXPR))) {
        ChunkedArray *l = tree_list(n, AS_TRUE);
        return l && l->last >= l->first ? fold_constant(c, tree_list_node(l, l->last)) : 0;
      }
      return fold_constant(c, tree_node(n, A_FALSE));
    }
    case T_SIZEXP:
    case T_SIZTYP: report_node_error(&c->diag, KCS_M_SIZEOF_IS_NOT_ALLOWED_IN_A, "S", n); return 0;
    default: report_node_error(&c->diag, KCS_M_ARRAY_BOUND_IS_NOT_A_CONSTANT, "S", n); return 0;
  }
}
