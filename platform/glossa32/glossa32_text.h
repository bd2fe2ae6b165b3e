/*
** glossa32 handles and text operations: the global handle, the language
** environment with its character set, language facts, and text copy, append,
** compare, case conversion, counting and number conversion in a character set.
**
** Every bounded operation keeps its result NUL-terminated and never splits a
** multibyte character; it reports what it wrote.
*/
#ifndef GLOSSA32_TEXT_H
#define GLOSSA32_TEXT_H

#include <stddef.h>

#include "glossa32.h"
#include "glossa32_chars.h"

/* The process-wide handle of the runtime. */
typedef struct LxGlobal LxGlobal;

/* Starts the runtime: 0 and *out, or 1 when memory is short. */
int lxginit(LxGlobal **out);
/* Ends it; NULL is allowed. */
void lxgend(LxGlobal *g);

/* A language environment: the language and its character set. */
typedef struct LxEnv {
  LxLanguage language;
  const LxCharset *charset;
} LxEnv;

/*
** Fills env from a language, or from the process's environment (ZULMAR_LANG,
** LC_ALL, LC_MESSAGES, LANG) when lang is NULL. Returns 0; never fails.
*/
int lxenvinit(LxEnv *env, const LxLanguage *lang);
/* Releases what env holds (nothing today; kept for symmetry). */
void lxenvend(LxEnv *env);
/* The character set of an environment; US7ASCII for NULL. */
const LxCharset *lxenvcs(const LxEnv *env);
/* The language's name ("en") and catalogue abbreviation ("us"). */
const char *lxlangname(const LxEnv *env);
const char *lxlangabbrev(const LxEnv *env);

/* Copies src into dst (cap bytes). Returns the bytes copied. */
size_t lxtcpy(const LxCharset *cs, char *dst, size_t cap, const char *src);
/* Copies at most srclen bytes of src into dst (cap bytes). */
size_t lxtcpyn(const LxCharset *cs, char *dst, size_t cap, const char *src, size_t srclen);
/* Appends src to the text in dst (cap bytes). Returns the bytes appended. */
size_t lxtcat(const LxCharset *cs, char *dst, size_t cap, const char *src);
/* Appends at most n bytes of src. */
size_t lxtncat(const LxCharset *cs, char *dst, size_t cap, const char *src, size_t n);

/* Compares two texts: 0 when equal, <0 or >0 by bytes (case-sensitive). */
int lxtcmp(const LxCharset *cs, const char *a, const char *b);
/* Compares regardless of case, by characters. */
int lxtcasecmp(const LxCharset *cs, const char *a, const char *b);
/* Compares the first n bytes regardless of case (both must hold n bytes or end). */
int lxtncasecmp(const LxCharset *cs, const char *a, const char *b, size_t n);

/* Lower- and upper-case copies of src into dst (cap bytes); bytes written. */
size_t lxtlower(const LxCharset *cs, char *dst, size_t cap, const char *src);
size_t lxtupper(const LxCharset *cs, char *dst, size_t cap, const char *src);

/* Number of characters in len bytes of text. */
size_t lxtcount(const LxCharset *cs, const char *text, size_t len);

/* Results of lxtnum. */
#define LXT_OK     0
#define LXT_NOTNUM 1  /* not a number */
#define LXT_RANGE  2  /* outside -2147483648..2147483647 */

/*
** Converts len bytes of text (blanks around it allowed) into a number: an
** optional sign, decimal digits, and an optional size suffix K (x 1024) or M
** (x 1048576). Every step is checked, so a value beyond the 32-bit range is
** LXT_RANGE ("5000M" included) rather than a wrapped number.
*/
int lxtnum(const char *text, size_t len, long *out);

#endif /* GLOSSA32_TEXT_H */
