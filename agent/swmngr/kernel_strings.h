/*
** String helpers of the software-management library: blank stripping,
** pattern counting and comparison with A to Z folded, case changes by the
** locale's classification, and the unsigned number readers.
**
** Texts are NUL-terminated. A missing text (NULL) is handled as each helper
** says; none of them allocates.
*/
#ifndef SWMNGR_KERNEL_STRINGS_H
#define SWMNGR_KERNEL_STRINGS_H

#include <stddef.h>
#include <stdint.h>

/* Results of the number readers. */
enum KernelResult : int {
  KERNEL_OK = 0,
  KERNEL_EBADNUMBER = 12, /* not an unsigned number of the expected form, or too large */
};

/* Removes every tab, line feed, carriage return and blank in place; returns the new length. */
size_t kernelStripBlanks(char *text);

/*
** The number of non-overlapping occurrences of pattern in text, A to Z
** folded. 0 when either is missing or the pattern is empty.
*/
uint16_t kernelCountMatches(const char *text, const char *pattern);

/*
** 1 when pattern occurs in text (A to Z folded), else 0. Both missing: 1;
** one missing: 0. An empty pattern always occurs.
*/
int kernelContains(const char *text, const char *pattern);

/* 1 when a sorts before b byte by byte with A to Z folded; 0 when equal, after, or either is missing. */
int kernelLessThan(const char *a, const char *b);

/* 1 when a sorts after b in the same order; 0 otherwise. */
int kernelGreaterThan(const char *a, const char *b);

/*
** With a non-zero switch, every character the current locale classifies as
** lower case loses 32 from its code (kernelUpperCase), or every upper-case
** one gains 32 (kernelLowerCase). A zero switch leaves the text unchanged.
*/
void kernelUpperCase(char *text, uint16_t on);
void kernelLowerCase(char *text, uint16_t on);

/*
** Ends the text at index length and returns it. A length at or beyond the
** text's end leaves it as it is (nothing is written past its terminator).
*/
char *kernelTruncate(char *text, uint16_t length);

/*
** Reads an unsigned decimal with an optional K (x 1024) or M (x 1048576)
** suffix, either case, into *out: leading blanks skipped, only blanks after
** a suffix or after a blank that ends the digits. An empty or all-blank text
** gives 0. Returns KERNEL_OK, or KERNEL_EBADNUMBER for any other character
** or a value above 2^32 - 1 (*out then unchanged).
*/
int kernelParseSize(const char *text, uint32_t *out);

/* The same without the suffixes. */
int kernelParseNumber(const char *text, uint32_t *out);

/* 1 when the text is present and empty. */
int kernelIsEmpty(const char *text);

#endif /* SWMNGR_KERNEL_STRINGS_H */
