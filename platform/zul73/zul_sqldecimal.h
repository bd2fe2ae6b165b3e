/*
** zul_sqldecimal.h - decimal arithmetic for the SQLite backend.
**
** SQLite computes numbers in binary floating point, where 0.35 * 350 is
** 122.49999999999999 and ten times 0.10 is not 1. The statements the
** SQLite backend runs give their arithmetic to the functions here, which
** read every operand as its shortest decimal (an integer exactly, a real
** as the shortest decimal that reads back as the same real, a text that
** is a number as that number), compute in IEEE 754 decimal128 and round
** each result to 15 significant digits, half away from zero. A result is
** returned as an integer when it is whole and fits 64 bits, else as the
** real nearest the rounded decimal, which is the real a NUMBER column
** stores for that decimal: computed and stored values compare equal.
**
** The functions (NULL in any argument gives NULL):
**   zul_add(a, b), zul_sub(a, b), zul_mul(a, b), zul_div(a, b), zul_neg(a)
**   sum(x), avg(x)            aggregates, also as window functions
**   mod(a, b)                 the remainder of the quotient cut towards
**                             zero, the sign of a; NULL when b is 0
**   floor(x), ceil(x), ceiling(x)
** sum, avg, mod, floor, ceil and ceiling take the place of SQLite's own
** functions of those names on the connection. A division by zero fails
** with "the divisor is zero"; an operand that is no number fails with
** "invalid number in arithmetic: '...'"; a result beyond the range of a
** real fails with "numeric value out of range".
*/
#ifndef ZUL_SQLDECIMAL_H
#define ZUL_SQLDECIMAL_H

#include <sqlite3.h>

#include <string>

/* zul_RegisterDecimalFunctions: register the functions above on a
** connection. Returns a SQLite result code. */
int zul_RegisterDecimalFunctions(sqlite3* db);

/* zul_RealIsWhole: whether the real x is exactly the whole number whose
** decimal text (an optional '-', then digits) is text. */
bool zul_RealIsWhole(double x, const std::string& text);

/* zul_DecimalAddSub: sets ctx's result to a + b (plus) or a - b, as
** zul_add and zul_sub do. */
void zul_DecimalAddSub(sqlite3_context* ctx, sqlite3_value* a, sqlite3_value* b, bool plus);

/* zul_DecimalRound: sets ctx's result to the number x rounded (round: half
** away from zero) or cut (towards zero) to places digits after the point
** (before it for a negative places). */
void zul_DecimalRound(sqlite3_context* ctx, sqlite3_value* x, int places, bool round);

#endif
