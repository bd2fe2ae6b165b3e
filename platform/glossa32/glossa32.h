/*
** glossa32: the national-language runtime.
**
** Languages come from the environment (ZULMAR_LANG, else the POSIX locale
** variables), each a POSIX locale name: language_TERRITORY.CHARSET. Message catalogues are text files keyed by
** product, facility and language:
**
**     <catalogue dir>/<product>/<facility in lower case><language>.msg
**
** where the catalogue directory is $ZULMAR_MESSAGES, else $ZULMAR_HOME/messages,
** and "us" is the fallback language. A catalogue line is `NNNNN, "text"` with C
** escapes in the text; `#` starts a comment line.
*/
#ifndef GLOSSA32_H
#define GLOSSA32_H

#include <stddef.h>

/* Result codes of the catalogue calls. */
#define LXM_OK        0
#define LXM_NOTFOUND  1   /* no catalogue for product/facility in any language */
#define LXM_BADFILE   2   /* the catalogue has a malformed line */
#define LXM_NODIR     3   /* neither ZULMAR_MESSAGES nor ZULMAR_HOME is set */

typedef struct lxmfile lxmfile;

/*
** Writes the catalogue directory into buf. Returns LXM_OK, or LXM_NODIR when
** no variable names it, or LXM_BADFILE when it does not fit into cap bytes.
*/
int lxmcatdir(char *buf, size_t cap);

/*
** Opens the catalogue of (product, facility) in language lang (an abbreviation
** such as "us"; NULL or "" means "us"), falling back to "us" when the language
** has none. Returns LXM_OK and *out, or an LXM_ code with *out NULL. For
** LXM_BADFILE, lxmlasterror() names the file and line; for LXM_NOTFOUND, the
** last file that could not be opened and why.
*/
int lxmopen(const char *product, const char *facility, const char *lang,
            lxmfile **out);

/*
** Keeping on (on non-zero): from now on a catalogue once read is kept and
** handed out again to every later open of the same file, which is not read
** again. For a process that runs once over files that do not change
** meanwhile, such as a compiler run. Keeping off drops what is kept; open
** handles stay valid.
*/
void lxmkeep(int on);

/* Text of message number in f, or NULL when f is NULL or has no such message. */
const char *lxmtext(const lxmfile *f, int number);

/* The file name f was read from. */
const char *lxmpath(const lxmfile *f);

/* Releases f; NULL is allowed. */
void lxmclose(lxmfile *f);

/*
** Writes the fixed text used when a message is missing, naming the facility
** and the number, e.g. "QTS-00352: message 352 not found in facility QTS".
*/
void lxmfallback(const char *facility, int number, char *buf, size_t cap);

/* One-line description of the calling thread's last failure of lxmopen ("" when none). */
const char *lxmlasterror(void);

/* A language: its name, territory, character set and abbreviation. */
typedef struct LxLanguage {
  char name[32];       /* the language's code: "en" */
  char territory[32];  /* the territory's code: "US" */
  char charset[32];    /* "UTF-8", "US7ASCII", "ISO-8859-1" */
  char abbrev[8];      /* "us": selects message catalogues */
} LxLanguage;

/*
** Fills *out from ZULMAR_LANG, else from LC_ALL, LC_MESSAGES or LANG, each a
** locale name as lxlfromname takes it. Unknown languages become en_US with the
** character set kept. Returns 0; never fails.
*/
int lxlfromenv(LxLanguage *out);

/*
** Fills *out from a locale name "language[_TERRITORY][.CHARSET][@modifier]"
** ("de_AT.ISO-8859-1"); "C" and "POSIX" are the default, en_US.US7ASCII. A
** territory left out is the language's usual one; a character set the runtime
** does not know stands for US7ASCII. Returns 0, or 1 when the name is empty or
** its language is unknown (*out then holds en_US with the character set given,
** else US7ASCII).
*/
int lxlfromname(const char *name, LxLanguage *out);

/* Writes the description "language_TERRITORY.CHARSET" of lang into buf. */
void lxldesc(const LxLanguage *lang, char *buf, size_t cap);

/*
** Converts len bytes of text from character set from_cs to to_cs (names as in
** LxLanguage.charset, as lxcsfind takes them; an unknown name stands for US7ASCII)
** into out (cap bytes, NUL-terminated). *outlen gets the bytes written.
** Returns 0, or 3 when the text does not convert or does not fit (out then holds
** what was converted).
*/
int lxcsconv(const char *to_cs, const char *from_cs, const char *text,
             size_t len, char *out, size_t cap, size_t *outlen);

/* What stopped a conversion first (LxConvFault.kind). */
#define LXCF_NONE 0    /* the whole text converted */
#define LXCF_NOFORM 1  /* a character of the text has no form in the target set */
#define LXCF_BADTEXT 2 /* bytes of the text are no character of the source set */
#define LXCF_CUTOFF 3  /* the text ends inside a character */
#define LXCF_NOROOM 4  /* the converted text does not fit into out */
#define LXCF_NOPAIR 5  /* the runtime has no conversion between the two sets */

/* Where and why a conversion first failed. */
typedef struct LxConvFault {
  int kind;           /* LXCF_ */
  size_t offset;      /* byte offset in the text of the character that failed */
  size_t index;       /* the same place counted in characters of the source set */
  long code_point;    /* the character's Unicode code point (LXCF_NOFORM), else -1 */
  unsigned char byte; /* the text's byte at offset (LXCF_BADTEXT, LXCF_CUTOFF) */
} LxConvFault;

/*
** lxcsconv that also fills *fault (when not NULL) with the first failure, so
** a caller can name the character that did not convert. Converts, returns and
** replaces exactly as lxcsconv does.
*/
int lxcsconvx(const char *to_cs, const char *from_cs, const char *text, size_t len, char *out,
              size_t cap, size_t *outlen, LxConvFault *fault);

#endif /* GLOSSA32_H */
