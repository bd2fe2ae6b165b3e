/*
** Grammar instances and the driver that runs one whole parse of a grammar:
** the precompiler's #if grammar (G1, facility kci), preprocessor grammar (G2,
** facility kgp) and main grammar (G3, facility kcp, four sub-grammars).
*/
#ifndef GRAMMAR_DRIVER_H
#define GRAMMAR_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vorn.h"

/* The packed tables, generated at build time from precomp/grammar. */
extern const GrammarTables g1_tables;
extern const GrammarTables g2_tables;
extern const GrammarTables g3_tables;

/* Grammar constants. */
enum {
  G1_EXPECTED_WORDS = 4,
  G2_EXPECTED_WORDS = 4,
  G3_EXPECTED_WORDS = 9,
  G1_FALLBACK_CODE = 349,  /* id */
  G2_FALLBACK_CODE = 321,  /* DUMMY_NEWLINE */
  G3_FALLBACK_CODE = 349,  /* id */
  G2_NEWLINE_CODE = 317    /* KGP_NEWLINE_ */
};

/* The sub-grammars of G3, in table order. */
enum { G3_HOST_C = 0, G3_KXSQL_BLOCK = 1, G3_SQL = 2, G3_DDL = 3 };

/* Status byte of a parse. */
enum {
  PARSE_CLEAN = 0,            /* no syntax error */
  PARSE_ERRORS = 255,         /* at least one syntax error, or a failed parse */
  PARSE_NO_FACILITY = 254     /* the grammar's message facility is missing: no parse */
};

/*
** A grammar owner's shortcut past vorn_step, tried for each token while the
** machine runs untraced with its actions on. Returns true when it took the
** token, leaving the machine as vorn_step would (status 3 when an action
** could not complete); false leaves everything to the step.
*/
typedef bool (*VornShortcut)(ParseMachine *m, const TokenRecord *token, void *context);

/*
** One grammar as a driver runs it: its tables, message facility, expected-set
** size, and per sub-grammar its action routine and (with several
** sub-grammars) its token source. With one sub-grammar the token source is
** the one handed to the driver.
*/
struct GrammarInstance {
  const GrammarTables *tables;
  const char *facility;          /* "kci", "kgp", "kcp": product KAZ22 */
  int16_t expected_words;
  const VornAction *actions;     /* one per sub-grammar */
  const TokenSource *sources;    /* one per sub-grammar, or null */
  /* per sub-grammar, the rules the engine reduces itself; or null */
  const VornRuleSet *const *plain = nullptr;
  VornShortcut shortcut = nullptr;  /* tried before each step, or null */
  /* ';' ends the grammar's statements: a syntax error at a line's first
  ** token where a ';' would have ended the line before is reported at that
  ** line's end (see vorn_recover) */
  bool semicolon_ends_statements = false;
};

/* Allocation callbacks of the parse context, for the parse machine. The
** block need not be cleared: vorn_init writes every field a parse reads
** before it reads it, so a caller may hand a used machine out again. */
typedef void *(*VornAllocate)(void *owner, size_t size);
typedef void (*VornRelease)(void *owner, void *block);

/*
** The driver's arguments. source_context's first field must be the source
** file's name (const char *), or it may be null ("noname").
*/
struct ParseRequest {
  void *context;               /* parse context: sources, actions, keyword and allocator get it */
  uint8_t trace;
  void *source_context;
  TokenSource source;
  VornAllocate allocate;
  VornRelease release;
  VornKeyword keyword;
  int16_t fallback_code;
  const char *language;        /* catalogue language, null for "us" */
  FILE *trace_out;             /* null for standard output */
  /* The grammar's and the engine's catalogues when the caller keeps them
  ** open across many parses (both or neither); null: each parse opens and
  ** closes its own. */
  lxmfile *grammar_messages;
  lxmfile *engine_messages;
  uint8_t check_plain;         /* the plain-rule check (VornSetup::check_plain): 0 by environment */
};

/* Opens the catalogues a parse of g reports with; false when the grammar's is missing. */
bool vorn_open_messages(const GrammarInstance *g, const char *language, lxmfile **grammar, lxmfile **engine);

/*
** Runs one whole parse of grammar g. Returns the status byte: PARSE_CLEAN,
** PARSE_ERRORS, or PARSE_NO_FACILITY. Every syntax error, a failed parse and
** a stack overflow are reported through the token source (operation 16), so
** the parse context's own status shows the failure; a failed parse never
** returns PARSE_CLEAN.
*/
int vorn_parse(const GrammarInstance *g, const ParseRequest *request);

/* The G2 keyword callback: a newline that cannot be shifted is retried as DUMMY_NEWLINE. */
bool g2_newline_keyword(void *context, int code, TokenRecord *token);

#endif /* GRAMMAR_DRIVER_H */
