/*
** nlpa: parameter tables loaded from parameter files and command-line words.
**
** A parameter file holds lines "name = value". Names compare without regard to
** case; the last definition of a name wins. A line whose first non-blank
** character is '#' is a comment; blank lines are ignored. A value that begins
** with '(' runs until its parentheses balance and may span several lines
** (quoted parts do not count); the lines are joined with one blank. A
** continuation line that starts in the first column with "word =" is taken as
** a new definition, and the unclosed value before it as an error. A plain value
** in a pair of double or single quotes loses the quotes.
**
** Values and their numbered values:
** - number 0 is the whole value text as written (after the quotes are removed);
** - a list value "(ZNAMES, XKPNAMES)" (parenthesised, no '=' before the first
**   ',' or inner '(') has values 1..n, the comma-separated elements, trimmed;
** - any other value, including a binding "(ADDRESS=...)", has the one value 1.
**
** Loading goes on past a malformed line, so a table with errors holds every
** good definition; the call returns the first error, with a text naming the
** file and line: "/.../snmp.zul line 7: unbalanced parenthesis".
**
** Look-ups return 0, NLE_NOTFOUND (408) for an absent name or value number,
** NLE_NOTNUM for a value that is not a number in range, NLE_NOTBOOL for one
** that is not a boolean. The error record gets the failure.
*/
#ifndef WLNT_NLPA_H
#define WLNT_NLPA_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "nlerr.h"
#include "nlfn.h"

/* One definition. */
struct nlpaent {
  std::string name;                /* as first written */
  std::string value;               /* value number 0 */
  std::vector<std::string> items;  /* values 1..n */
  std::string source;              /* file name or "command line" */
  int line = 0;                    /* line of the definition (0 for command-line words) */
};

/* A parameter table. Free with nlpatrm. */
struct nlpatbl {
  std::string path;                              /* file it was loaded from, if any */
  std::vector<nlpaent> ents;                     /* in order of first definition */
  std::unordered_map<std::string, size_t> byname;  /* lower-case name -> index */
};

/*
** Loads the parameter file of a file-name description, then the argc words of
** argv ("name=value", later words overriding the file), into a new table *out.
** Returns 0; NLE_NOFILE when the file does not exist (the table then holds the
** words); NLE_READ when it cannot be read; NLE_SYNTAX for a malformed line or
** word (the table holds the good ones); NLE_NOHOME / NLE_FNLONG from the file
** name. *out is set whatever the result, except on NLE_NOMEM and NLE_BADDESC.
*/
int nlpains(nlerr *er, const nlfndesc *fd, int argc, const char *const *argv, nlpatbl **out);

/* The same for a file named by its path (NULL: no file, only the words). */
int nlpainsp(nlerr *er, const char *path, int argc, const char *const *argv, nlpatbl **out);

/* Loads len bytes of parameter-file text (len 0: up to the NUL); source names it in errors. */
int nlpaintx(nlerr *er, const char *text, size_t len, const char *source, nlpatbl **out);

/* Adds argc "name=value" words to a table; a word without '=' or name is NLE_SYNTAX naming it. */
int nlpaargs(nlerr *er, nlpatbl *tbl, int argc, const char *const *argv);

/* Sets name to value (parsed like a file value). Returns 0 or NLE_SYNTAX. */
int nlpaset(nlerr *er, nlpatbl *tbl, const char *name, const char *value);

/* Frees a table; NULL is allowed. */
void nlpatrm(nlpatbl *tbl);

/*
** Value number idx of name (len 0: up to the NUL): *val points into the table
** (NUL-terminated), *vallen its length.
*/
int nlpagsp(nlerr *er, const nlpatbl *tbl, const char *name, size_t len, int idx,
            const char **val, size_t *vallen);

/* Value number idx as an unsigned number (decimal, or hexadecimal after 0x). */
int nlpagup(nlerr *er, const nlpatbl *tbl, const char *name, size_t len, int idx,
            unsigned long *out);

/* Value number idx as a signed number (decimal, or hexadecimal after 0x). */
int nlpagip(nlerr *er, const nlpatbl *tbl, const char *name, size_t len, int idx, long *out);

/* Value number idx as a boolean: true/yes/on/1 give 1, false/no/off/0 give 0. */
int nlpagbp(nlerr *er, const nlpatbl *tbl, const char *name, size_t len, int idx, int *out);

/* Number of values of name (1 for a plain value). */
int nlpagvc(nlerr *er, const nlpatbl *tbl, const char *name, size_t len, int *count);

/*
** Iterates the table in order of first definition: start with *cursor = 0;
** each call gives the next name and whole value and returns 0, then
** NLE_NOTFOUND at the end.
*/
int nlpaseq(const nlpatbl *tbl, size_t *cursor, const char **name, const char **value);

#endif /* WLNT_NLPA_H */
