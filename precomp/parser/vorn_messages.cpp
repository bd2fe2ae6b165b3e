/*
** The engine's message texts: facility VX of product KXSQL23 with built-in
** wording as a fallback, terminal names from the grammar's own facility,
** and bounded formatting that never lets a catalogue text misread its
** argument.
*/
#include <cstring>

#include "vorn_internal.h"

namespace {

struct BuiltIn {
  int number;
  const char *text;
};

/* The wording used when the VX catalogue lacks a message or holds a bad one. */
const BuiltIn kBuiltIn[] = {
    {VX_STACK_OVERFLOW, "Parser stack overflow: the statement is nested too deeply"},
    {VX_PARSE_FAILED, "The parse could not go on past this point"},
    {VX_ENCOUNTERED, "Encountered the symbol \"%s\""},
    {VX_EXPECTING, " when expecting one of the following:"},
    {VX_SUBSTITUTED, "\" was substituted for \"%s\" to continue.\n"},
    {VX_SYMBOL, "The symbol \""},
    {VX_IGNORED, "\" was ignored.\n"},
    {VX_INSERTED, "\" was inserted before \"%s\" to continue.\n"},
    {VX_LIST_CUT, "\n   ...\n"},
    {VX_LIST_BREAK, "\n   "},
    {VX_LIST_ITEM, "   %s"},
    {VX_LIST_END, "\n"},
};

const char *built_in(int number) {
  for (const BuiltIn &b : kBuiltIn)
    if (b.number == number) return b.text;
  return "";
}

/*
** Substitutes arg for the one %s of format ("%%" gives "%"). Returns false,
** writing nothing useful, when format holds any other conversion or more
** than one %s.
*/
bool substitute(const char *format, const char *arg, char *out, size_t cap) {
  size_t n = 0;
  int used = 0;
  out[0] = '\0';
  auto put = [&](const char *s, size_t len) {
    for (size_t i = 0; i < len && n + 1 < cap; i++) out[n++] = s[i];
    out[n] = '\0';
  };
  for (const char *p = format; *p; p++) {
    if (*p != '%') {
      put(p, 1);
      continue;
    }
    if (p[1] == '%') {
      put("%", 1);
      p++;
    } else if (p[1] == 's' && used == 0) {
      put(arg, std::strlen(arg));
      used++;
      p++;
    } else {
      return false;
    }
  }
  return used == 1;
}

}  // namespace

const char *vorn_vx_text(const ParseMachine *m, int number) {
  const char *t = lxmtext(m->messages.vx, number);
  return t ? t : built_in(number);
}

void vorn_vx_format(const ParseMachine *m, int number, const char *arg, char *out, size_t cap) {
  if (cap == 0) return;
  const char *t = lxmtext(m->messages.vx, number);
  if (t && substitute(t, arg, out, cap)) return;
  substitute(built_in(number), arg, out, cap);
}

const char *vorn_terminal_text(const ParseMachine *m, int terminal) {
  const char *t = lxmtext(m->messages.grammar, terminal);
  return t ? t : m->tables->token_names[terminal];
}

void vorn_append(char *buf, size_t cap, const char *text) {
  size_t n = strnlen(buf, cap);
  if (n + 1 >= cap) return;
  size_t room = cap - 1 - n;
  size_t len = std::strlen(text);
  if (len > room) len = room;
  std::memcpy(buf + n, text, len);
  buf[n + len] = '\0';
}

void vorn_report(ParseMachine *m, void *context, void *source_context, const char *text,
                 unsigned line, unsigned column, const char *file) {
  TokenSourceArgs args{nullptr, text, line, column, file};
  m->source(source_context, context, VORN_OP_REPORT, &args);
}
