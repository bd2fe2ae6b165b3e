/*
** Pieces the engine's modules share and nothing else uses.
*/
#ifndef VORN_INTERNAL_H
#define VORN_INTERNAL_H

#include <cstddef>

#include "vorn.h"

/* Prints one trace line when the machine's trace flag is set. */
void vorn_trace(const ParseMachine *m, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* The terminal number of a token code. */
int vorn_terminal(const ParseMachine *m, int code);

/* Numbers of the engine's messages in facility VX. */
enum {
  VX_STACK_OVERFLOW = 6,
  VX_PARSE_FAILED = 7,
  VX_ENCOUNTERED = 103,   /* formatted with the offending token's text */
  VX_EXPECTING = 104,
  VX_SUBSTITUTED = 105,   /* formatted with the offending token's text */
  VX_SYMBOL = 110,
  VX_IGNORED = 111,
  VX_INSERTED = 112,      /* formatted with the offending token's text */
  VX_LIST_CUT = 114,
  VX_LIST_BREAK = 115,
  VX_LIST_ITEM = 116,     /* formatted with a terminal's name */
  VX_LIST_END = 118
};

/*
** The text of VX message number, or the engine's own wording when the
** catalogue lacks it. Never null.
*/
const char *vorn_vx_text(const ParseMachine *m, int number);

/*
** Formats VX message number with one text argument into out (cap bytes,
** always NUL-terminated). A catalogue text whose conversions are not exactly
** one %s is not used; the engine's own wording takes its place.
*/
void vorn_vx_format(const ParseMachine *m, int number, const char *arg, char *out, size_t cap);

/* The name of terminal t for messages: the grammar facility's message t, else the table name. */
const char *vorn_terminal_text(const ParseMachine *m, int terminal);

/* Appends text to the NUL-terminated buffer buf of cap bytes, cutting what does not fit. */
void vorn_append(char *buf, size_t cap, const char *text);

/* Reports text through the machine's current token source at a position. */
void vorn_report(ParseMachine *m, void *context, void *source_context, const char *text,
                 unsigned line, unsigned column, const char *file);

#endif /* VORN_INTERNAL_H */
