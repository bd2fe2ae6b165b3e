/*
** zul_sqlite_decimal.h - decimal arithmetic for the SQLite backend.
**
** SQLite computes numbers in binary floating point, where 0.35 * 350 is
** 122.49999999999999 and ten times 0.10 is not 1. The statements the
** SQLite backend runs give their arithmetic to the functions here, which
** read every operand as its shortest decimal (an integer exactly, a real
** as the shortest decimal that reads back as the same real, a text that
** is a number as that number) and compute in IEEE 754 decimal128. A
** result shows 15 significant digits, rounded half away from zero: it is
** returned as an integer when it is whole and fits 64 bits, else as the
** real nearest the rounded decimal, which is the real a NUMBER column
** stores for that decimal, so computed and stored values compare equal.
** Behind the shown value a result keeps all its digits (up to 34): handed
** straight to another of these functions, as an argument, the next call
** reads the kept digits, so that an expression is rounded once, where its
** value leaves the functions (into a column, a host variable, a
** comparison), and not after each operator: 12 / (10 / 7) is 8.4.
**
** The kept digits travel beside the shown value in a store of the thread,
** named by the value's subtype (zul_KeptTag); a value whose subtype names
** no entry, or an entry that no longer holds that shown value, is read as
** shown. The arithmetic functions are not marked deterministic, so that
** SQLite evaluates them where they stand and never keeps a result in a
** register past the values computed after it.
**
** The functions (NULL in any argument gives NULL):
**   zul_add(a, b), zul_sub(a, b), zul_mul(a, b), zul_div(a, b), zul_neg(a)
**   zul_mul_chain(x1, ..., xn, ops)
**                             x1 op1 x2 ... xn from the left, each step as
**                             zul_mul or zul_div gives it; ops is a text
**                             of the n - 1 operators, each '*' or '/',
**                             one blank between two
**   sum(x), avg(x)            aggregates, also as window functions
**   mod(a, b)                 the remainder of the quotient cut towards
**                             zero, the sign of a; NULL when b is 0
**   floor(x), ceil(x), ceiling(x)
**   zul_literal(text)         the numeric literal text, shown as SQLite reads
**                             it, with its digits kept (the rewrite writes
**                             a literal of more than 15 digits this way)
**   zul_cmp(a, b)             -1, 0 or 1 as a is less than, equal to or
**                             greater than b, numbers compared with their
**                             kept digits (the rewrite writes a comparison
**                             of arithmetic so)
**   zul_exact(x, column)      x for a NUMBER or DECIMAL column declared
**                             without a precision: a whole number that
**                             SQLite cannot store exactly (past 2^63, no
**                             real holds it) fails with "... cannot be
**                             stored exactly"; any other value passes
** sum, avg, mod, floor, ceil and ceiling take the place of SQLite's own
** functions of those names on the connection. A division by zero fails
** with "the divisor is zero"; an operand that is no number fails with
** "not a number in arithmetic: '...'"; a result beyond the range of a
** real fails with kZulOverflowText (zul_backend.h).
*/
#ifndef ZUL_SQLITE_DECIMAL_H
#define ZUL_SQLITE_DECIMAL_H

#include <sqlite3.h>

#include <string>

/* The flags a function of the connection is registered with to read the
** kept digits of its arguments and hand on its result's (the second only
** in versions of SQLite that have it). */
#ifdef SQLITE_RESULT_SUBTYPE
constexpr int zul_kSubtypeFlags = SQLITE_SUBTYPE | SQLITE_RESULT_SUBTYPE;
#else
constexpr int zul_kSubtypeFlags = SQLITE_SUBTYPE;
#endif

/* The failure text of a whole number no exact column of SQLite holds; the
** backend maps it to the code of what the backend cannot do. */
extern const char zul_kNotExact[];

/* zul_RegisterDecimalFunctions: register the functions above on a
** connection. Returns a SQLite result code. */
int zul_RegisterDecimalFunctions(sqlite3* db);

/* zul_RealIsWhole: whether the real x is exactly the whole number whose
** decimal text (an optional '-', then digits) is text. */
bool zul_RealIsWhole(double x, const std::string& text);

/* zul_ExactRefused: whether the value x cannot go to an exact numeric
** column (column: its name, a text) as the number it is: a whole number
** past 64 bits that no real holds, read from a text or from kept digits (a
** real without kept digits is the number it holds). True with *why, the
** failure's text. */
bool zul_ExactRefused(sqlite3_value* x, sqlite3_value* column, std::string* why);

/* zul_DecimalAddSub: sets ctx's result to a + b (plus) or a - b, as
** zul_add and zul_sub do. */
void zul_DecimalAddSub(sqlite3_context* ctx, sqlite3_value* a, sqlite3_value* b, bool plus);

/* zul_DecimalRound: sets ctx's result to the number x rounded (round: half
** away from zero) or cut (towards zero) to places digits after the point
** (before it for a negative places). */
void zul_DecimalRound(sqlite3_context* ctx, sqlite3_value* x, int places, bool round);

/* A value of arithmetic: an argument of a call as SQLite gives it (arg),
** or, arg NULL, a result of one step of a chain: NULL, an integer, a real
** or a text (a date), as a call would return it. A chain hands each step's
** result to the next as this value, so that it reads exactly what the
** nested calls of the steps would read. */
struct ZulArithValue {
  ZulArithValue() = default;
  explicit ZulArithValue(sqlite3_value* v) : arg(v) {}
  sqlite3_value* arg = nullptr;
  int type = SQLITE_NULL; /* SQLITE_NULL, SQLITE_INTEGER, SQLITE_FLOAT or SQLITE_TEXT */
  long long i = 0;
  double r = 0;
  std::string text;
  /* a step's result only: the digits it keeps behind i or r (kept set),
  ** (-1)^kept_neg * kept_c * 10^kept_e */
  bool kept = false;
  bool kept_neg = false;
  unsigned __int128 kept_c = 0;
  int kept_e = 0;
};

/* zul_ArithType, zul_ArithDouble, zul_ArithText: a value's type, and the
** value as a real or as a text, as sqlite3_value_type, sqlite3_value_double
** and sqlite3_value_text give them for an argument. zul_ArithResult: sets
** ctx's result to the value, with its kept digits behind it. */
int zul_ArithType(const ZulArithValue& v);
double zul_ArithDouble(const ZulArithValue& v);
std::string zul_ArithText(const ZulArithValue& v);
void zul_ArithResult(sqlite3_context* ctx, const ZulArithValue& v);

/* One step of a chain: *out = a op b. Returns false with *why when the
** step fails. */
typedef bool (*ZulArithStep)(const ZulArithValue& a, const ZulArithValue& b, char op,
                             ZulArithValue* out, std::string* why);

/* zul_DecimalStep: a op b for op '+', '-', '*' or '/', as zul_add,
** zul_sub, zul_mul and zul_div give it (NULL when either is NULL); false
** with the failure's text in *why. */
bool zul_DecimalStep(const ZulArithValue& a, const ZulArithValue& b, char op, ZulArithValue* out,
                     std::string* why);

/* zul_ArithChain: the body of a chain function called with its operands
** argv[0..argc-2] and the text of its operators last: sets ctx's
** result to x1 op1 x2 ... from the left, each step by step, or fails the
** call with the first failing step's text. ops lists the characters an
** operator may be; an operator text of another length or character fails
** the call. The operators' text holds them one blank apart ("+ - +"). */
void zul_ArithChain(sqlite3_context* ctx, int argc, sqlite3_value** argv, const char* ops,
                    ZulArithStep step);

#endif
