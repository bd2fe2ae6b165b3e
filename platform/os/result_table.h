/*
** Expanders for the modules' result tables. A module lists its results once,
** as rows X(name, number, text), or X(name, constant, number, text) where
** its numbers also have constant names that callers compare, and expands
** that one list into its typed enum, its number constants and the switch of
** its text function with these, so the three can never disagree:
**
**   enum [[nodiscard]] FooResult : int { FOO_RESULT_LIST(ZUL_RESULT_ENUMERATOR) };
**   switch (result) { FOO_RESULT_LIST(ZUL_RESULT_TEXT_CASE) }
**
** The text switch is keyed by the number, so an enum class is switched on as
** static_cast<int>(result).
*/
#ifndef OS_RESULT_TABLE_H
#define OS_RESULT_TABLE_H

// clang-format off
/* Rows X(name, number, text). */
#define ZUL_RESULT_ENUMERATOR(name, number, text) name = number,
#define ZUL_RESULT_TEXT_CASE(name, number, text) case number: return text;

/* Rows X(name, constant, number, text). */
#define ZUL_RESULT_ENUMERATOR_C(name, constant, number, text) name = number,
#define ZUL_RESULT_CONSTANT_C(name, constant, number, text) constant = number,
#define ZUL_RESULT_TEXT_CASE_C(name, constant, number, text) case number: return text;
// clang-format on

#endif /* OS_RESULT_TABLE_H */
