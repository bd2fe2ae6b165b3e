/*
** The generated-C writer: the prologue, the head and close of the cud array,
** the header after the walk, and the statement-text literal.
*/
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kz_codegen_internal.h"

/* The printf-formatted text of format and ap. */
static std::string format_text(const char *format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string t;
  if (n > 0) {
    t.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(t.data(), t.size(), format, ap);
    t.resize(static_cast<size_t>(n));
  }
  return t;
}

/*
** Appends the printf-formatted text to s. Never fails (the text grows).
*/
void emit_printf(std::string *s, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  *s += format_text(format, ap);
  va_end(ap);
}

void emit_printf(BlockText *s, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  s->append(format_text(format, ap));
  va_end(ap);
}

/*
** The flag word from the options: mode, char_map, code style and the yes/no
** options 23, 34 and 35. Returns 0 when none of the mode and char_map bits
** is set (mode ANSI or ISO with CHAR_MAP=CHARZ), which the caller refuses.
*/
uint16_t emit_flag_word(OptionSet *o) {
  uint16_t f = 0;
  if (!option_is(o, OPT_MODE, KW_ANSI) && !option_is(o, OPT_MODE, KW_ISO)) f |= EF_VENDOR;
  if (option_is(o, OPT_CHAR_MAP, KW_VARCHAR2)) f |= EF_CHARMAP_CHARZ;
  if (option_is(o, OPT_CHAR_MAP, KW_STRING) || option_is(o, OPT_CHAR_MAP, KW_CHARF)) f |= EF_CHARMAP_STRING;
  if (!(f & (EF_VENDOR | EF_CHARMAP_CHARZ | EF_CHARMAP_STRING))) return 0;
  if (option_is(o, OPT_CODE, KW_ANSI_C)) f |= EF_ANSI;
  if (option_is(o, OPT_CODE, KW_CPP)) f |= EF_CPP;
  f |= EF_ALWAYS;
  if (option_yes(o, OPT_NLS_LOCAL)) f |= EF_NLS_LOCAL;
  if (option_yes(o, 34)) f |= EF_CONTEXT;
  if (option_yes(o, 35)) f |= EF_OPT35;
  return f;
}

/* The head of cud array number stats.array_number: its name, version 8 and
** the option flags. */
static void cud_array_head(EmitterContext *e) {
  emit_printf(&e->cud,
              "\n/* cud (compilation unit data) array */\nstatic %sshort sqlcud%d[] =\n{%d,%d,\n",
              (e->flags & EF_ANSI) ? "const " : "", e->stats.array_number, 8, e->flags & 0x30bb);
}

/*
** Writes the result-set cursor and thread-safety declarations to the output
** and the head of the cud array (name, version 8, the option flags) to the
** cud text.
*/
void emit_cud_head(EmitterContext *e) {
  emit_printf(&e->out,
              "\n/* Result Sets Interface */\n#ifndef SQL_CRSR\n#  define SQL_CRSR\n  struct sql_cursor\n"
              "  {\n    %s curocn;\n    void *ptr1;\n    void *ptr2;\n    %s magic;\n  };\n"
              "  typedef struct sql_cursor sql_cursor;\n  typedef struct sql_cursor SQL_CURSOR;\n"
              "#endif /* SQL_CRSR */\n\n",
              "unsigned int", "unsigned long");
  e->out += "/* Thread Safety */\ntypedef void * sql_context;\ntypedef void * SQL_CONTEXT;\n\n";
  e->flags |= EF_ALWAYS;
  cud_array_head(e);
}

void emit_next_cud_array(EmitterContext *e) {
  e->cud += "};\n\n";
  e->stats.array_number++;
  e->stats.offset = 2;
  cud_array_head(e);
}

/*
** The clock value of the generated file. SOURCE_DATE_EPOCH, when it holds a
** plain non-negative decimal number, replaces the current time, so that the
** same input gives the same bytes.
*/
long emit_clock_value() {
  const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch && *epoch) {
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(epoch, &end, 10);
    if (errno == 0 && end && *end == '\0' && v >= 0 && v <= 0x7fffffffLL && epoch[0] != '-' &&
        epoch[0] != '+')
      return static_cast<long>(v);
  }
  return static_cast<long>(std::time(nullptr));
}

/* The mark of file-scope items a program may leave unused, for the C and
** C++ compilers that know the attribute (others get an empty mark). */
static const char kUnusedMark[] =
    "\n#ifndef SQL_UNUSED_ITEM\n#if defined(__GNUC__) || defined(__clang__)\n"
    "#define SQL_UNUSED_ITEM __attribute__((__unused__))\n#else\n#define SQL_UNUSED_ITEM\n#endif\n#endif\n";

/*
** The header after the walk: the file-name record (backslashes and quotes of
** the name escaped), sqlctx, the statement descriptor sqlexd with sqlstm, the
** run-time prototypes and the form-tool interface in the code style; the
** cud array is closed.
*/
void emit_header(EmitterContext *e, long sqlctx) {
  const std::string &name = e->input_name;
  std::string quoted;
  for (char ch : name) {
    if (ch == '\\' || ch == '"') quoted += '\\';
    if (ch == '?' && (e->flags & EF_ANSI)) quoted += '\\';
    quoted += ch;
  }
  bool ansi = (e->flags & EF_ANSI) != 0;
  emit_printf(&e->out,
              "/* File name & Package Name */\nstruct sqlcxp\n{\n  unsigned short fillen;\n\t   char  filnam[%d];\n"
              "};\nstatic %sstruct sqlcxp sqlfpn =\n{\n    %d,\n    \"%s\"\n};\n\n",
              static_cast<int>(name.size()) + 1, ansi ? "const " : "", static_cast<int>(name.size()),
              quoted.c_str());
  if (e->stats.largest_host_count == 0) e->stats.largest_host_count = 1;
  e->cud += "};\n\n";
  emit_printf(&e->out, "\nstatic const unsigned long sqlctx = %ld;\n\n", sqlctx);
  int n = e->stats.largest_host_count;
  /* The array-count slots are unsigned int, the type the blocks assign to
  ** them, so a statement with a host array compiles as C++ and under
  ** -Werror=incompatible-pointer-types. The file-scope sqlstm, which every
  ** block hides with its own, and the form-tool constants may go unused:
  ** they are marked so for the compilers that warn of it, and sqlstm has
  ** every member initialised. */
  e->out += kUnusedMark;
  emit_printf(&e->out,
              "\nstatic struct sqlexd {\n   unsigned long    sqlvsn;\n   unsigned long   arrsiz;\n"
              "   unsigned long   iters;\n   unsigned short   offset;\n   unsigned short   selerr;\n"
              "   unsigned short   sqlety;\n   unsigned short   unused;\n\t const    short  %s *cud;\n"
              "   unsigned char   %s *sqlest;\n\t const    char   %s *stmt;\n   unsigned char  %s* %s*sqphsv;\n"
              "   unsigned long  %s *sqphsl;\n\t    short  %s* %s*sqpind;\n   unsigned long   %s*sqparm;\n"
              "   unsigned int    %s* %s*sqparc;\n   unsigned char    %s*sqhstv[%d];\n   unsigned long    sqhstl[%d];\n"
              "\t    short  %s *sqindv[%d];\n   unsigned long    sqharm[%d];\n   unsigned int   %s *sqharc[%d];\n"
              "} sqlstm SQL_UNUSED_ITEM = {%d,%d,0,0,0,0,0,0,0,0,0,0,0,0,0,{0},{0},{0},{0},{0}};\n",
              "", "", "", "", "", "", "", "", "", "", "", "", n, n, "", n, n, "", n, 8, n);
  if ((e->flags & EF_CPP) == EF_CPP) {
    e->out +=
        "\n// Prototypes\nextern \"C\" {\n  void sqlcxt (void **, const unsigned long *,\n\t       struct sqlexd *, "
        "const struct sqlcxp *);\n  void sqlcx2t(void **, const unsigned long *,\n\t       struct sqlexd *, const "
        "struct sqlcxp *);\n  void sqlbuft(void **, char *);\n  void sqlgs2t(void **, char *);\n  void "
        "sqlzult(void **, const unsigned long *, void *);\n};\n\n";
    e->out +=
        "// Panels Interface\nstatic const int UXPSUCC SQL_UNUSED_ITEM = 0;\nstatic const int UXPFAIL SQL_UNUSED_ITEM = "
        "1403;\nstatic const int UXPFTL  SQL_UNUSED_ITEM = 535;\nextern \"C\" { void sqliem(char *, int *); };\n\n";
  } else if (ansi) {
    e->out +=
        "\n/* Prototypes */\nextern void sqlcxt (void **, const unsigned long *,\n\t\t    struct sqlexd *, const "
        "struct sqlcxp *);\nextern void sqlcx2t(void **, const unsigned long *,\n\t\t    struct sqlexd *, const "
        "struct sqlcxp *);\nextern void sqlbuft(void **, char *);\nextern void sqlgs2t(void **, char *);\nextern "
        "void sqlzult(void **, const unsigned long *, void *);\n\n";
    e->out +=
        "/* Panels Interface */\nstatic const int UXPSUCC SQL_UNUSED_ITEM = 0;\nstatic const int UXPFAIL "
        "SQL_UNUSED_ITEM = 1403;\nstatic const int UXPFTL  SQL_UNUSED_ITEM = 535;\nextern void sqliem(char *, int *);\n\n";
  } else {
    /* K&R: implicit int is gone from C99 and later, so the entries are
    ** declared void; the parameter lists stay in comments. */
    e->out +=
        "\n/* Prototypes */\nextern void sqlcxt (/*_ void **, const unsigned long *,\n\t\t   struct sqlexd *, "
        "struct sqlcxp * _*/);\nextern void sqlcx2t(/*_ void **, const unsigned long *,\n\t\t   struct sqlexd *, "
        "struct sqlcxp * _*/);\nextern void sqlbuft(/*_ void **, char * _*/);\nextern void sqlgs2t(/*_ void **, "
        "char * _*/);\nextern void sqlzult(/*_ void **, const unsigned long *, void * _*/);\n\n";
    e->out +=
        "/* Panels Interface */\nstatic int UXPSUCC SQL_UNUSED_ITEM = 0;\nstatic int UXPFAIL SQL_UNUSED_ITEM = "
        "1403;\nstatic int UXPFTL  SQL_UNUSED_ITEM = 535;\nextern void sqliem(/*_ char *, int * _*/);\n\n";
  }
}

/*
** The escape that stands for ch in a C string literal of the emitter's
** style, or NULL when ch is written as it is; prev is the character before
** ch in the text. Quotes and backslashes are escaped; line ends (a newline
** or a carriage return in an SQL literal) become \n and \r, so the literal
** stays on its line; a question mark is escaped so that no trigraph can
** form: always in the ANSI and C++ styles, and as an octal escape (which
** every C dialect knows) after another question mark in the K&R style.
*/
static const char *literal_escape(const EmitterContext *e, char ch, char prev) {
  switch (ch) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '?':
      if (e->flags & EF_ANSI) return "\\?";
      return prev == '?' ? "\\077" : nullptr;
    default: return nullptr;
  }
}

/*
** Writes text as a C string literal: opening quote, the characters with the
** escapes of literal_escape, a backslash-newline continuation whenever the
** column reaches width - 1 (never inside an escape: the test runs before the
** character and its escape are written together), closing quote. With code
** bit 0x1000 (a dynamic statement's text) the text stays on one line.
*/
template <typename Text>
static void text_literal(EmitterContext *e, Text *s, const char *text, uint32_t code, int width, int *c) {
  *s += '"';
  (*c)++;
  if (code & 0x1000) {
    /* a dynamic statement's text in one line, escaped so that no character
    ** of it can end the C literal */
    for (const char *p = text; *p; p++) {
      const char *esc = literal_escape(e, *p, p > text ? p[-1] : 0);
      if (esc) {
        *s += esc;
        *c += static_cast<int>(std::strlen(esc));
        continue;
      }
      *s += *p;
      (*c)++;
    }
    *s += '"';
    return;
  }
  /* runs of characters without an escape are written as far as the line
  ** allows at a time; a line just begun takes at least one character */
  const char *candidates = "\"\\?\n\r";
  for (const char *p = text; *p;) {
    for (size_t run = std::strcspn(p, candidates); run > 0;) {
      if (*c + 1 >= width) {
        *s += "\\\n";
        *c = 1;
      }
      size_t room = *c + 1 < width ? static_cast<size_t>(width - 1 - *c) : 1;
      size_t take = run < room ? run : room;
      s->append(p, take);
      p += take;
      run -= take;
      *c += static_cast<int>(take);
    }
    if (!*p) break;
    const char *esc = literal_escape(e, *p, p > text ? p[-1] : 0);
    int len = esc ? static_cast<int>(std::strlen(esc)) : 1;
    if (*c + len >= width) {
      *s += "\\\n";
      *c = 1;
    }
    if (esc) *s += esc;
    else *s += *p;
    p++;
    *c += len;
  }
  *s += '"';
}

void emit_text_literal(EmitterContext *e, std::string *s, const char *text, uint32_t code, int width, int *c) {
  text_literal(e, s, text, code, width, c);
}

void emit_text_literal(EmitterContext *e, BlockText *s, const char *text, uint32_t code, int width, int *c) {
  text_literal(e, s, text, code, width, c);
}
