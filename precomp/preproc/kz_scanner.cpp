/*
** The source scanner: host mode skips C text up to an embedded statement
** or (in partial mode) a directive line; token mode produces the
** preprocessor grammar's tokens, joining EXEC SQL, EXEC ZULMAR and their
** continuations into compound words. Also the grammar's token source over a
** stream and the token push-back stack.
*/
#include <cstdlib>
#include <cstring>
#include <string>

#include "grammar_driver.h"
#include "kz_lexicon.h"
#include "kz_scanner_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define KZ_SCAN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZ_SCAN_ASAN 1
#endif
#endif
#ifdef KZ_SCAN_ASAN
#include <sanitizer/asan_interface.h>
#define SCAN_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define SCAN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define SCAN_POISON(p, n) ((void)(p), (void)(n))
#define SCAN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

/* --- Shared helpers --- */

void scan_unget_refused() {
  check_or_abort(false, 21000, 1);
  std::abort();
}

/* A fresh zero-filled record from the context's allocator (never NULL). */
[[gnu::noinline]] static TokenRecord *allocate_record(PreprocessorContext *ctx) {
  auto *rec = static_cast<TokenRecord *>(preproc_alloc(ctx, sizeof(TokenRecord)));
  if (!rec) check_or_abort(false, 21000, 2);
  return rec;
}

/* Zeroes a record with whole 16-byte stores (a plain assignment of this
** size becomes a string instruction, slow to start for so few bytes). */
static inline void clear_record(TokenRecord *rec) {
  static_assert(sizeof(TokenRecord) == 96, "clear_record covers the record");
  using Piece = unsigned char __attribute__((vector_size(16)));
  const Piece zero = {};
  auto *p = reinterpret_cast<unsigned char *>(rec);
  std::memcpy(p, &zero, 16);
  std::memcpy(p + 16, &zero, 16);
  std::memcpy(p + 32, &zero, 16);
  std::memcpy(p + 48, &zero, 16);
  std::memcpy(p + 64, &zero, 16);
  std::memcpy(p + 80, &zero, 16);
}

/*
** A fresh zero-filled record: one given back when there is one, else one
** from the context's allocator (never NULL). A record given back waits on
** the context's list, linked through its file field; under
** AddressSanitizer the rest of it is poisoned meanwhile, so a record used
** after its release is still reported.
*/
static inline TokenRecord *scan_new_record(PreprocessorContext *ctx) {
  TokenRecord *rec = ctx->spare_records;
  if (!rec) return allocate_record(ctx);
  SCAN_UNPOISON(rec, sizeof *rec);
  ctx->spare_records = const_cast<TokenRecord *>(reinterpret_cast<const TokenRecord *>(rec->file));
  clear_record(rec);
  return rec;
}

/* Puts a record (NULL allowed) on the list of given-back ones. */
static inline void give_back(PreprocessorContext *ctx, TokenRecord *record) {
  if (!record) return;
  record->file = reinterpret_cast<const char *>(ctx->spare_records);
  ctx->spare_records = record;
  SCAN_POISON(record, sizeof *record);
  SCAN_UNPOISON(&record->file, sizeof record->file);
}

void release_token(PreprocessorContext *ctx, TokenRecord *record) { give_back(ctx, record); }

void release_spare_records(PreprocessorContext *ctx) {
  while (TokenRecord *rec = ctx->spare_records) {
    ctx->spare_records = const_cast<TokenRecord *>(reinterpret_cast<const TokenRecord *>(rec->file));
    SCAN_UNPOISON(rec, sizeof *rec);
    preproc_free(ctx, rec);
  }
}

char *scan_text(PreprocessorContext *ctx, const uint32_t *chars, size_t n) {
  /* exactly the bytes the characters take: a run keeps most of its texts */
  size_t cap = 1;
  bool single = true;  /* every character one byte, as most are */
  for (size_t i = 0; i < n; i++) {
    if (chars[i] < 0x100) {
      cap++;
    } else {
      cap += static_cast<size_t>(lxcwidth(chars[i]));
      single = false;
    }
  }
  auto *text = static_cast<char *>(preproc_alloc(ctx, cap));
  check_or_abort(text != nullptr, 21000, 2);
  if (!single) {
    lxfromwide(text, cap, chars, n);
    return text;
  }
  for (size_t i = 0; i < n; i++) text[i] = static_cast<char>(chars[i]);
  text[n] = '\0';
  return text;
}

void scan_set_long_text(PreprocessorContext *ctx, TokenRecord *rec, const char *text) {
  lxtcpy(ctx->cs, rec->text, sizeof rec->text, text);
}


/* --- Push-back stack and token source --- */

/*
** Stacks a record. The scanner stacks at most two records and the engine
** at most a handful more, so a full stack is an internal consistency
** failure rather than a record silently lost.
*/
void push_token(PreprocessorContext *ctx, TokenRecord *record) {
  if (ctx->pushed_count >= PREPROC_PUSHBACK) check_or_abort(false, 21000, 3);
  ctx->pushed[ctx->pushed_count++] = record;
}

bool is_newline_token(int code) { return code == PP_NEWLINE; }

namespace {

/*
** Whether a word can be one of the directive table's words. A word of
** single-byte characters below 0x80 can only when it, or its lower case by
** the set's table, spells a word of the table; any other word is left to
** the table itself.
*/
bool may_be_directive_word(const LxCharset *cs, const char *text) {
  enum { LONGEST = 15 };
  char lower[LONGEST + 1];
  size_t n = 0;
  for (const char *p = text; *p; p++) {
    auto b = static_cast<unsigned char>(*p);
    if (b >= 0x80) return true;
    if (n >= LONGEST) return false;
    lower[n++] = static_cast<char>(cs->lower[b]);
  }
  if (n == 0) return false;
  for (const WordRow &row : kz_directive_words) {
    if (row.text[0] != lower[0] && row.text[0] != text[0]) continue;
    if (std::strlen(row.text) != n) continue;
    if (std::memcmp(row.text, text, n) == 0 || std::memcmp(row.text, lower, n) == 0) return true;
  }
  return false;
}

/* The code of a word found through the directive word table (any characters). */
int table_word_code(PreprocessorContext *ctx, const char *text) {
  if (!may_be_directive_word(ctx->cs, text)) return PP_ID;
  SymValue v = 0;
  if (!symtab_lookup(ctx->directive_words, nullptr, text, &v)) {
    char lower[256];
    lxtlower(ctx->cs, lower, sizeof lower, text);
    if (!symtab_lookup(ctx->directive_words, nullptr, lower, &v)) return PP_ID;
  }
  return tree_number(reinterpret_cast<TreeNode *>(v), PL_TOKVL);
}

/* The directive words grouped by length: rows[len] lists the indexes of
** the words of len bytes, ending at -1; bit start_bit(a, b) of starts[len]
** is set when one of them begins with the bytes a and b (a filter: other
** beginnings may share a bit). */
struct DirectiveIndex {
  enum { LONGEST = 15 };
  int8_t rows[LONGEST + 1][DIRECTIVE_WORD_COUNT + 1];
  uint64_t starts[LONGEST + 1] = {};
  static unsigned start_bit(unsigned char a, unsigned char b) { return (a * 31u + b) & 63u; }
  DirectiveIndex() {
    for (auto &r : rows) r[0] = -1;
    size_t fill[LONGEST + 1] = {};
    for (size_t i = 0; i < DIRECTIVE_WORD_COUNT; i++) {
      size_t n = std::strlen(kz_directive_words[i].text);
      check_or_abort(n >= 2 && n <= LONGEST, 21000, 4);
      rows[n][fill[n]++] = static_cast<int8_t>(i);
      rows[n][fill[n]] = -1;
      const char *w = kz_directive_words[i].text;
      starts[n] |= uint64_t{1} << start_bit(static_cast<unsigned char>(w[0]), static_cast<unsigned char>(w[1]));
    }
  }
};

/*
** The code of a word of length bytes, none of them 0x80 or above: a word of
** the directive table spelt as written or in the set's lower case, else
** PP_ID. The same answer as the table's, without building or hashing a
** lower-case copy of every identifier.
*/
int ascii_word_code(const LxCharset *cs, const char *text, size_t length) {
  static const DirectiveIndex index;
  if (length < 2 || length > DirectiveIndex::LONGEST) return PP_ID;  /* no word is shorter */
  const uint8_t *lower = cs->lower;
  const char first = text[0], lower_first = static_cast<char>(lower[static_cast<unsigned char>(first)]);
  /* most words begin, as written and lowered, as no word of their length does */
  const auto b0 = static_cast<unsigned char>(first), b1 = static_cast<unsigned char>(text[1]);
  const uint64_t starts = index.starts[length];
  if (!((starts >> DirectiveIndex::start_bit(b0, b1)) & 1) &&
      !((starts >> DirectiveIndex::start_bit(lower[b0], lower[b1])) & 1))
    return PP_ID;
  for (const int8_t *row = index.rows[length]; *row >= 0; row++) {
    const WordRow &w = kz_directive_words[*row];
    if (w.text[0] != first && w.text[0] != lower_first) continue;
    /* as written or lowered, each whole: both followed in one sweep */
    bool as_written = w.text[0] == first, lowered = w.text[0] == lower_first;
    for (size_t i = 1; i < length; i++) {
      auto b = static_cast<unsigned char>(text[i]);
      as_written = as_written && w.text[i] == static_cast<char>(b);
      lowered = lowered && w.text[i] == static_cast<char>(lower[b]);
      if (!as_written && !lowered) break;
    }
    if (as_written || lowered) return w.code;
  }
  return PP_ID;
}

/* Whether any of the length bytes at text is 0x80 or above. */
bool has_high_byte(const char *text, size_t length) {
  for (size_t i = 0; i < length; i++)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  return false;
}

}  // namespace

int directive_word_code(PreprocessorContext *ctx, const char *text) {
  size_t length = std::strlen(text);
  if (has_high_byte(text, length)) return table_word_code(ctx, text);
  return ascii_word_code(ctx->cs, text, length);
}

/*
** A syntax message: printed as KG2 line 14 and queued as S 2014; it sets
** the context's status word to 14.
*/
[[gnu::noinline]] static void report_syntax(PreprocessorContext *ctx, const CharStream *s, const TokenSourceArgs *a) {
  std::string head = kz_msg_format(&ctx->kg2, KG2_SYNTAX, static_cast<int>(a->line), static_cast<int>(a->column),
                                   s && s->name ? s->name : "");
  console_print(head.c_str());
  diag_report(ctx->diag, "S", 2000 + KG2_SYNTAX, a->line, a->column, a->file, a->message);
  ctx->status = KG2_SYNTAX;
}

/*
** The preprocessor grammar's token source over a stream (see kz_preproc.h);
** the next token and the release of one, by far the most frequent, are
** asked first.
*/
TokenRecord *preproc_token_source(void *stream, void *context, int operation, const TokenSourceArgs *a) {
  auto *s = static_cast<CharStream *>(stream);
  auto *ctx = static_cast<PreprocessorContext *>(context);
  if (operation == VORN_OP_NEXT) return ctx->scanner_mode(ctx, s);
  if (operation == VORN_OP_RELEASE) give_back(ctx, a->token);
  else if (operation == VORN_OP_PUSH_BACK) push_token(ctx, a->token);
  else if (operation == VORN_OP_REPORT) report_syntax(ctx, s, a);
  return nullptr;
}

/* --- Host mode --- */

namespace {

/* What a byte of C text is to host mode: it stops the skipping (a line end,
** a quote, '#', '/', NUL), may begin EXEC, is a blank, '_', a letter or
** digit, or anything else. */
enum HostKind : uint8_t { HOST_OTHER, HOST_ALNUM, HOST_BLANK, HOST_UNDERSCORE, HOST_STOP, HOST_E };

/* The host kinds of the bytes of a character set, worked out from its class
** table the first time the set is met (per thread); a set's tables never
** change once it is made, so the set itself names its kinds. */
const uint8_t *host_kinds(const LxCharset *cs) {
  static thread_local const LxCharset *made_for = nullptr;
  static thread_local uint8_t kinds[256];
  if (made_for != cs) {
    for (unsigned b = 0; b < 256; b++) {
      if (b == '\n' || b == 0 || b == '"' || b == '\'' || b == '#' || b == '/') kinds[b] = HOST_STOP;
      else if (b == 'E' || b == 'e') kinds[b] = HOST_E;
      else if (cs->classes[b] & LXC_SPACE) kinds[b] = HOST_BLANK;
      else if (b == '_') kinds[b] = HOST_UNDERSCORE;
      else if (cs->classes[b] & (LXC_LETTER | LXC_DIGIT)) kinds[b] = HOST_ALNUM;
      else kinds[b] = HOST_OTHER;
    }
    made_for = cs;
  }
  return kinds;
}

}  // namespace

/*
** Skips C text. Hands over to token mode at EXEC followed by a blank (at a
** word start that follows no letter or digit) and, in partial mode, at a '#'
** that is the first non-blank character of a line.
*/
TokenRecord *scan_host_text(PreprocessorContext *ctx, CharStream *s) {
  bool line_start = true, word_start = true, after_alnum = false;
  const uint8_t *kinds = s->block ? host_kinds(ctx->cs) : nullptr;
  for (;;) {
    /* Blanks, '_' and other characters that start nothing, straight from
    ** the block read ahead, with the same state changes as below; a line
    ** end, a quote, '#', '/', a NUL or an E that may start EXEC stops. */
    if (s->block && !s->pushed && !s->at_end) {
      size_t pos = s->block_pos, from = pos;
      for (const size_t end = s->block_len; pos < end; pos++) {
        const uint8_t kind = kinds[s->block[pos]];
        if (kind == HOST_ALNUM) {
          after_alnum = true;
        } else if (kind == HOST_BLANK) {
          word_start = true;
          after_alnum = false;
        } else if (kind == HOST_OTHER) {
          after_alnum = false;
        } else if (kind == HOST_UNDERSCORE) {
          line_start = word_start = false;
        } else if (kind == HOST_STOP || (word_start && !after_alnum)) {
          break;
        } else {
          after_alnum = true; /* an E inside a word */
        }
      }
      s->column += static_cast<int32_t>(pos - from);
      s->block_pos = pos;
    }
    if (s->at_end) return scan_token(ctx, s);
    ScanPosition at = scan_position(s);
    uint32_t c = scan_getc(ctx, s);
    if (scan_at_end(s, c)) return scan_token(ctx, s);
    if (c == '\n') {
      line_start = word_start = true;
      after_alnum = false;
    } else if (scan_is_blank(ctx, c)) {
      word_start = true;
      after_alnum = false;
    } else if (c == '"' || c == '\'') {
      preproc_free(ctx, c == '"' ? scan_c_string(ctx, s, at) : scan_sql_string(ctx, s, "", at));
      /* a literal cut off by its line end leaves the scan at a line start */
      line_start = word_start = s->column == 1;
      after_alnum = false;
    } else if (c == '#') {
      if (scan_partial_mode(ctx) && line_start) {
        scan_unget(ctx, s, c);
        ctx->scanner_mode = scan_token;
        ctx->control_line = 1;
        return scan_token(ctx, s);
      }
      line_start = word_start = false;
    } else if (c == '/') {
      line_start = word_start = false;
      uint32_t n = scan_getc(ctx, s);
      if (n == '*') {
        skip_comment(ctx, s, at);
      } else if (n == '/') {
        /* a line comment in every code style, as the C compiler reads C */
        uint32_t d;
        do d = scan_getc(ctx, s);
        while (!scan_at_end(s, d) && d != '\n');
        scan_unget(ctx, s, d);
      } else {
        scan_unget(ctx, s, n);
      }
    } else if ((c == 'E' || c == 'e') && word_start && !after_alnum) {
      line_start = false;
      uint32_t read[4];
      int got = 0;
      const char want[] = "xec";
      bool ok = true;
      for (int i = 0; i < 3 && ok; i++) {
        read[got] = scan_getc(ctx, s);
        ok = !scan_at_end(s, read[got]) && lxceqcase(ctx->cs, read[got], want[i]);
        if (!scan_at_end(s, read[got])) got++;
      }
      if (ok) {
        read[got] = scan_getc(ctx, s);
        ok = scan_is_blank(ctx, read[got]) || read[got] == '\n';
        if (!scan_at_end(s, read[got])) got++;
      }
      if (ok) {
        for (int i = got - 1; i >= 0; i--) scan_unget(ctx, s, read[i]);
        scan_unget(ctx, s, c);
        ctx->scanner_mode = scan_token;
        return scan_token(ctx, s);
      }
      for (int i = got - 1; i >= 0; i--) scan_unget(ctx, s, read[i]);
      line_start = word_start = false;
      after_alnum = true;
    } else if (c == '_') {
      line_start = word_start = false;
    } else {
      after_alnum = scan_is_alnum(ctx, c);
    }
  }
}

/* --- Token mode --- */

namespace {

enum Pending { PENDING_NONE, PENDING_EXEC, PENDING_EXEC_SQL, PENDING_EXEC_ZULMAR };

/* The state of one call of the token scanner. */
struct Scan {
  PreprocessorContext *ctx;
  CharStream *s;
  TokenRecord *rec;
  Pending pending;
  unsigned line, column;  /* where the current token began */
};

/* Fills the record of a token whose value is its own code; its text, a
** literal, is copied whole with its NUL. */
template <size_t N>
void set_code(Scan &sc, int code, const char (&text)[N]) {
  static_assert(N <= sizeof sc.rec->text, "a token text fits its record");
  sc.rec->code = static_cast<int16_t>(code);
  sc.rec->value.number = code;
  std::memcpy(sc.rec->text, text, N);
}

/* Fills the record of a token whose value is a text. */
void set_valued(Scan &sc, int code, const char *text, char *value) {
  sc.rec->code = static_cast<int16_t>(code);
  sc.rec->value.ref = value;
  scan_set_text(sc.ctx, sc.rec, text);
}

/* Releases a word's record the scanner made and no one else saw (its
** value is a shared text, which stays). */
void drop_record(PreprocessorContext *ctx, TokenRecord *rec) { release_token(ctx, rec); }

/* A compound word's fixed text with its length and interner hash, worked
** out when compiling. */
struct FixedText {
  const char *text;
  size_t length;
  uint32_t hash;
};
constexpr FixedText fixed_text(const char *text) {
  FixedText f{text, 0, INTERN_HASH_START};
  for (; text[f.length]; f.length++) f.hash = intern_hash_step(f.hash, static_cast<unsigned char>(text[f.length]));
  return f;
}

/*
** Completes a pending compound word with the current token: the pending
** record comes off the stack and is released, the current one takes its
** position and the compound's code and text.
*/
void complete_compound(Scan &sc, int code, const FixedText &text) {
  TokenRecord *pending = sc.ctx->pushed[--sc.ctx->pushed_count];
  sc.rec->line = pending->line;
  sc.rec->column = pending->column;
  drop_record(sc.ctx, pending);
  sc.pending = PENDING_NONE;
  sc.rec->code = static_cast<int16_t>(code);
  static_assert(sizeof "EXEC SQL INCLUDE" <= sizeof sc.rec->text, "compound texts fit a record whole");
  std::memcpy(sc.rec->text, text.text, text.length + 1);
}

/*
** A token of a directive line as the macro definitions of the C compiler
** write them: "..." ending a #define's parameter list is the parameter
** __VA_ARGS__, and a "##" that follows "a ## b" (a chain a ## b ## c) is
** handed over as a stray "##", which pass 2 joins as the first.
*/
[[gnu::noinline]] void directive_line_token(Scan &sc) {
  PreprocessorContext *ctx = sc.ctx;
  TokenRecord *rec = sc.rec;
  uint8_t chain = ctx->concat_chain;
  ctx->concat_chain = chain > 0 ? static_cast<uint8_t>(chain - 1) : 0;
  if (rec->code == PP_ID_PAREN) {
    ctx->define_params = 1;
  } else if (ctx->define_params && rec->code == PP_ETC) {
    static const char kVarArgs[] = "__VA_ARGS__";
    const char *shared = intern_text(&ctx->names, kVarArgs, sizeof kVarArgs - 1);
    if (!shared) check_or_abort(false, 21000, 2);
    rec->code = PP_ID;
    rec->value.ref = const_cast<char *>(shared);
    std::memcpy(rec->text, kVarArgs, sizeof kVarArgs);
  } else if (rec->code == ')') {
    ctx->define_params = 0;
  } else if (rec->code == PP_DOUBLE_POUND) {
    if (chain == 1) {
      const char *shared = intern_text(&ctx->names, "##", 2);
      if (!shared) check_or_abort(false, 21000, 2);
      rec->code = PP_UNKNOWN_PUNCT;
      rec->value.ref = const_cast<char *>(shared);
    }
    ctx->concat_chain = 2;
  }
}

/*
** Finishing: with a compound pending, its record is returned and the
** current one waits on the stack for the next call.
*/
TokenRecord *finish(Scan &sc) {
  if (sc.ctx->directive_on_line) directive_line_token(sc);
  if (sc.pending == PENDING_NONE) return sc.rec;
  TokenRecord *pending = sc.ctx->pushed[--sc.ctx->pushed_count];
  push_token(sc.ctx, sc.rec);
  return pending;
}

/* Whether text equals word (single-byte characters below 0x80) regardless of
** case; text of wider or higher characters goes to the set's comparison. */
bool same_word(const PreprocessorContext *ctx, const char *text, const char *word) {
  const uint8_t *lower = ctx->cs->lower;
  for (size_t i = 0;; i++) {
    auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(word[i]);
    if (a >= 0x80) return lxtcasecmp(ctx->cs, text, word) == 0;
    if (a != b && lower[a] != lower[b]) return false;
    if (a == 0) return b == 0;
  }
}

/*
** The end of input: the end-of-stream newline once per context, then the
** end token (after reporting an unfinished statement or block at the EXEC
** SQL that began it), which also closes the stream.
*/
TokenRecord *end_of_input(Scan &sc) {
  PreprocessorContext *ctx = sc.ctx;
  sc.rec->line = static_cast<uint32_t>(sc.line);
  sc.rec->column = static_cast<uint32_t>(sc.column);
  sc.rec->file = sc.s->name;
  if (ctx->eos_newline_pending) {
    ctx->eos_newline_pending = 0;
    set_code(sc, PP_NEWLINE, "<eos>");
    return finish(sc);
  }
  if (sc.pending == PENDING_NONE) {
    uint32_t f = ctx->statement_flags;
    const StatementStart &at = ctx->statement_start;
    if (f & (STMT_SQL | STMT_EXECUTE)) {
      preproc_diag(ctx, "S", KG2_EOF_IN_STATEMENT, at.line, at.column, at.file);
      ctx->statement_flags = 0;
    } else if (f & STMT_BLOCK) {
      preproc_diag(ctx, "S", KG2_EOF_IN_BLOCK, at.line, at.column, at.file);
      ctx->statement_flags = 0;
    }
  }
  if (sc.s->nul_end && sc.s->file) {
    /* the text after a NUL byte would be copied through unread */
    preproc_diag(ctx, "S", KG2_NUL_IN_SOURCE, static_cast<unsigned>(sc.s->line),
                 static_cast<unsigned>(sc.s->column), sc.s->name);
    sc.s->nul_end = 0;
  }
  sc.rec->code = PP_END;
  sc.rec->value.ref = nullptr;
  scan_set_text(ctx, sc.rec, "<eof>");
  stream_close(sc.s);
  return finish(sc);
}

/* Outcome of a token step: the token is in sc.rec, or scanning restarts. */
enum Outcome { DONE, RESTART };

/* Longest-first operators: c followed by one of the listed seconds. */
struct Pair {
  char second;
  int code;
  char text[4];
};

/* The two-character operator of c and the next character, when one fits. */
bool try_pairs(Scan &sc, const Pair *pairs, size_t n) {
  uint32_t d = scan_getc(sc.ctx, sc.s);
  for (size_t i = 0; i < n; i++)
    if (d == static_cast<uint32_t>(pairs[i].second)) {
      set_code(sc, pairs[i].code, pairs[i].text);
      return true;
    }
  scan_unget(sc.ctx, sc.s, d);
  return false;
}

/*
** A '#' inside an embedded statement or block: when only blanks stand
** before it on its line (as far as the block read ahead shows the line), it
** begins a directive, which the statement's comment-out would hide from the
** C compiler (an #endif gone leaves the C unbalanced): reported as an error.
*/
[[gnu::noinline]] void directive_in_statement(Scan &sc) {
  const CharStream *s = sc.s;
  if (s->block && !s->pushed && s->block_pos > 0 && s->block[s->block_pos - 1] == '#') {
    size_t before = sc.column > 0 ? sc.column - 1 : 0;
    if (before >= s->block_pos) before = s->block_pos - 1;
    for (size_t i = s->block_pos - 1 - before; i < s->block_pos - 1; i++)
      if (!scan_is_blank(sc.ctx, s->block[i]) || s->block[i] == '\n') return;
  }
  preproc_diag(sc.ctx, "S", KG2_DIRECTIVE_IN_STATEMENT, sc.line, sc.column, s->name);
}

/* The character's own token. */
void single(Scan &sc, uint32_t c) {
  sc.rec->code = static_cast<int16_t>(c);
  sc.rec->value.number = static_cast<int>(c);
  sc.rec->text[0] = static_cast<char>(c);
  sc.rec->text[1] = '\0';
  if (c == '#') {
    if (!sc.ctx->directive_on_line) sc.ctx->directive_word_next = 1;
    sc.ctx->directive_on_line = 1;
    if (sc.ctx->statement_flags & (STMT_SQL | STMT_BLOCK | STMT_EXECUTE)) directive_in_statement(sc);
  }
}

/*
** The characters whose operators are one character longer at most: the
** operator when the next character makes one (tried in table order), else
** the character itself.
*/
void simple_operator(Scan &sc, uint32_t c) {
  static const struct {
    char first;
    Pair pairs[2];
  } table[] = {
      {'!', {{'=', PP_NOTEQ, "!="}, {0, 0, ""}}},
      {'%', {{'=', PP_MOD_EQ, "%="}, {0, 0, ""}}},
      {'^', {{'=', PP_XOR_EQ, "^="}, {0, 0, ""}}},
      {'~', {{'=', PP_TILDA_EQ, "~="}, {0, 0, ""}}},
      {'*', {{'*', PP_DBLSTAR, "**"}, {'=', PP_TIMES_EQ, "*="}}},
      {'&', {{'&', PP_LOGAND, "&&"}, {'=', PP_AND_EQ, "&="}}},
      {'|', {{'|', PP_LOGOR, "||"}, {'=', PP_OR_EQ, "|="}}},
      {'=', {{'=', PP_EQ, "=="}, {'>', PP_ARROW, "=>"}}},
      {'#', {{'#', PP_DOUBLE_POUND, "##"}, {0, 0, ""}}},
  };
  for (const auto &row : table)
    if (static_cast<uint32_t>(row.first) == c) {
      if (!try_pairs(sc, row.pairs, row.pairs[1].second ? 2 : 1)) single(sc, c);
      return;
    }
  single(sc, c);
}

/* "<<" or "<<=", and ">>" or ">>=". */
void shift_op(Scan &sc, int plain, int assign, const char (&plain_text)[3], const char (&assign_text)[4]) {
  uint32_t e = scan_getc(sc.ctx, sc.s);
  if (e == '=') {
    set_code(sc, assign, assign_text);
  } else {
    scan_unget(sc.ctx, sc.s, e);
    set_code(sc, plain, plain_text);
  }
}

/* Skips the rest of a line; the line end goes back to the stream. */
void skip_line(PreprocessorContext *ctx, CharStream *s) {
  uint32_t d;
  do d = scan_getc(ctx, s);
  while (!scan_at_end(s, d) && d != '\n');
  scan_unget(ctx, s, d);
}

/* A hint token of either form. */
void hint(Scan &sc, bool comment_form) {
  set_valued(sc, PP_SQL_HINT, "<sql hint>", scan_hint(sc.ctx, sc.s, comment_form));
}

/* The semicolon, which may end a statement and hand back to host mode. */
void semicolon(Scan &sc) {
  PreprocessorContext *ctx = sc.ctx;
  set_code(sc, ';', ";");
  uint32_t f = ctx->statement_flags;
  if (!scan_full_mode(ctx) && (((f & STMT_SQL) && !(f & STMT_DECLARE) && !(f & STMT_BLOCK)) ||
                               (!ctx->control_line && f == 0)))
    ctx->scanner_mode = scan_host_text;
  if (!(f & STMT_BLOCK)) ctx->statement_flags &= ~static_cast<uint32_t>(STMT_SQL);
}

/* '?': a trigraph, or the question mark. */
void question(Scan &sc) {
  uint32_t n = scan_getc(sc.ctx, sc.s);
  if (n != '?') {
    scan_unget(sc.ctx, sc.s, n);
    set_code(sc, '?', "?");
    return;
  }
  uint32_t m = scan_getc(sc.ctx, sc.s);
  static const char from[] = "!'()-/<=>";
  static const char to[] = "|^[]~\\{#}";
  if (!scan_at_end(sc.s, m) && m < 128)
    if (const char *p = std::strchr(from, static_cast<int>(m))) {
      single(sc, static_cast<unsigned char>(to[p - from]));
      return;
    }
  scan_unget(sc.ctx, sc.s, m);
  scan_unget(sc.ctx, sc.s, n);
  set_code(sc, '?', "?");
}

/* Full stops: a number, "...", "..", ".*" in C++, or the full stop. */
void dot(Scan &sc) {
  uint32_t n = scan_getc(sc.ctx, sc.s);
  if (scan_is_digit(sc.ctx, n)) {
    scan_unget(sc.ctx, sc.s, n);
    char *text = scan_number(sc.ctx, sc.s, '.');
    set_valued(sc, PP_CONST, text, text);
  } else if (n == '.') {
    uint32_t m = scan_getc(sc.ctx, sc.s);
    if (m == '.') {
      set_code(sc, PP_ETC, "...");
    } else {
      scan_unget(sc.ctx, sc.s, m);
      set_code(sc, PP_DBLDOT, "..");
    }
  } else if (n == '*' && scan_cpp_mode(sc.ctx)) {
    set_code(sc, PP_CPP, ".*");
  } else {
    scan_unget(sc.ctx, sc.s, n);
    set_code(sc, '.', ".");
  }
}

/* Punctuators, literals, comments, continuation lines and stray runs; in
** line in the token scanner, which meets one every other token. */
[[gnu::always_inline]] inline Outcome punctuator(Scan &sc, uint32_t c) {
  PreprocessorContext *ctx = sc.ctx;
  CharStream *s = sc.s;
  switch (c) {
    case '\n':
      if (scan_partial_mode(ctx) && ctx->control_line && !(ctx->statement_flags & STMT_DECLARE)) {
        ctx->control_line = 0;
        ctx->scanner_mode = scan_host_text;
      }
      set_code(sc, PP_NEWLINE, "\\n");
      /* Only a directive, begun by a '#' (or EXEC SQL INCLUDE) on the same
      ** line, is closed by a line end; any other line end is a token of the
      ** token sequence, which the grammar takes as DUMMY_NEWLINE, so it is
      ** handed over as that (its value stays the newline's), sparing the
      ** parse a failed trial of the newline. While a file name is being
      ** read, and after an error (the parse's recovery reads ahead before
      ** the error is reported), the parse decides as it would anyway. */
      if (!ctx->directive_on_line && !ctx->filename_mode && ctx->status == 0 &&
          !(ctx->parse_machine && ctx->parse_machine->no_actions))
        sc.rec->code = PP_DUMMY_NEWLINE;
      ctx->directive_on_line = 0;
      ctx->define_params = 0;
      ctx->concat_chain = 0;
      return DONE;
    case '!': case '%': case '^': case '~': case '*': case '&': case '|': case '=': case '#':
      simple_operator(sc, c);
      return DONE;
    case '<': {
      uint32_t d = scan_getc(ctx, s);
      if (d == '=') set_code(sc, PP_LTEQ, "<=");
      else if (d == '<') shift_op(sc, PP_SHFTLFT, PP_SHFL_EQ, "<<", "<<=");
      else if (d == '>') set_code(sc, PP_ANGLE_BRK, "<>");
      else {
        scan_unget(ctx, s, d);
        single(sc, c);
      }
      return DONE;
    }
    case '>': {
      uint32_t d = scan_getc(ctx, s);
      if (d == '=') set_code(sc, PP_GTEQ, ">=");
      else if (d == '>') shift_op(sc, PP_SHFTRT, PP_SHFR_EQ, ">>", ">>=");
      else {
        scan_unget(ctx, s, d);
        single(sc, c);
      }
      return DONE;
    }
    case ':': {
      uint32_t d = scan_getc(ctx, s);
      if (d == '=') set_code(sc, PP_COLON_EQ, ":=");
      else if (d == ':' && scan_cpp_mode(ctx)) set_code(sc, PP_CPP, "::");
      else {
        scan_unget(ctx, s, d);
        single(sc, c);
      }
      return DONE;
    }
    case '+': {
      uint32_t d = scan_getc(ctx, s);
      if (d == '+' && !ctx->filename_mode) set_code(sc, PP_INC, "++");
      else if (d == '=') set_code(sc, PP_PLUS_EQ, "+=");
      else {
        scan_unget(ctx, s, d);
        single(sc, c);
      }
      return DONE;
    }
    case '-': {
      uint32_t d = scan_getc(ctx, s);
      if (d == '>') {
        uint32_t e = scan_getc(ctx, s);
        if (e == '*' && scan_cpp_mode(ctx)) {
          set_code(sc, PP_CPP, "->*");
        } else {
          scan_unget(ctx, s, e);
          set_code(sc, PP_POINTS, "->");
        }
      } else if (d == '=') {
        set_code(sc, PP_MINUS_EQ, "-=");
      } else if (d == '-') {
        uint32_t e = scan_getc(ctx, s);
        if (e == '+') {
          hint(sc, false);
        } else if (ctx->statement_flags) {
          scan_unget(ctx, s, e);
          skip_line(ctx, s);
          return RESTART;
        } else {
          scan_unget(ctx, s, e);
          set_code(sc, PP_DEC, "--");
        }
      } else {
        scan_unget(ctx, s, d);
        single(sc, c);
      }
      return DONE;
    }
    case '/': {
      uint32_t d = scan_getc(ctx, s);
      if (d == '*') {
        uint32_t e = scan_getc(ctx, s);
        if (e == '+') {
          hint(sc, true);
          return DONE;
        }
        scan_unget(ctx, s, e);
        skip_comment(ctx, s, ScanPosition{sc.line, sc.column});
        return RESTART;
      }
      /* a line comment in every code style, as the C compiler reads C */
      if (d == '/' && !ctx->filename_mode) {
        uint32_t e = scan_getc(ctx, s);
        if (e == '+') {
          hint(sc, false);
          return DONE;
        }
        scan_unget(ctx, s, e);
        skip_line(ctx, s);
        return RESTART;
      }
      if (d == '=') {
        set_code(sc, PP_DIVIDE_EQ, "/=");
      } else {
        scan_unget(ctx, s, d);
        single(sc, c);
      }
      return DONE;
    }
    case '"':
      set_valued(sc, PP_STRING, "<c string literal>", scan_c_string(ctx, s, ScanPosition{sc.line, sc.column}));
      return DONE;
    case '\'':
      set_valued(sc, PP_SQL_STRING, "<sql string literal>",
                 scan_sql_string(ctx, s, "", ScanPosition{sc.line, sc.column}));
      return DONE;
    case '?':
      question(sc);
      return DONE;
    case '\\': {
      uint32_t d = scan_getc(ctx, s);
      if (d == '\n') return RESTART;
      scan_unget(ctx, s, d);
      set_code(sc, PP_BACKSLASH, "\\");
      return DONE;
    }
    case ';':
      semicolon(sc);
      return DONE;
    case '.':
      dot(sc);
      return DONE;
    case ',': case '(': case ')': case '[': case ']': case '{': case '}': case '@':
      single(sc, c);
      return DONE;
    default: {
      char *run = scan_stray_run(ctx, s, c);
      set_valued(sc, PP_UNKNOWN_PUNCT, run, run);
      return DONE;
    }
  }
}

/* punctuator() for a word's L prefix: the literal after it. */
[[gnu::noinline]] Outcome prefixed_literal(Scan &sc, uint32_t quote) { return punctuator(sc, quote); }

/* A national literal N'...' (the N is kept in its value); its reports stand at the N. */
void national_literal(Scan &sc) {
  PreprocessorContext *ctx = sc.ctx;
  char *literal = scan_sql_string(ctx, sc.s, "N", ScanPosition{sc.line, sc.column});
  if (ctx->statement_flags & STMT_BLOCK)
    preproc_diag(ctx, "S", KG2_NATIONAL_IN_BLOCK, sc.line, sc.column, sc.s->name);
  else if (option_number(ctx->driver->options, OPT_NLS_LOCAL) != 0)
    literal = trim_national_literal(ctx, literal);
  else
    preproc_diag(ctx, "S", KG2_NATIONAL_NEEDS_NLS, sc.line, sc.column, sc.s->name);
  set_valued(sc, PP_SQL_STRING, "<sql string literal>", literal);
}

/*
** Blocks opened by CREATE (after EXEC SQL, and OR REPLACE, a FUNCTION,
** PACKAGE, PROCEDURE or TRIGGER opens a KX/SQL block; the words themselves
** become identifiers) and END-EXEC closing a block. Returns the word's code.
*/
int block_words(Scan &sc, int code) {
  PreprocessorContext *ctx = sc.ctx;
  uint32_t &f = ctx->statement_flags;
  if (!scan_full_mode(ctx) && !(f & STMT_BLOCK)) {
    if (f & STMT_CREATE) {
      if (code >= PP_FUNCTION && code <= PP_TRIGGER) {
        f |= STMT_BLOCK;
        f &= ~static_cast<uint32_t>(STMT_CREATE);
        code = PP_ID;
      } else if (code == PP_OR || code == PP_REPLACE) {
        code = PP_ID;
      } else {
        f &= ~static_cast<uint32_t>(STMT_CREATE);
      }
    } else if (sc.pending == PENDING_EXEC_SQL && code == PP_CREATE) {
      f |= STMT_CREATE;
      code = PP_ID;
    }
  }
  if (code == PP_END_EXEC) f &= ~static_cast<uint32_t>(STMT_BLOCK);
  return code;
}

/* The statement flags after a word of text (not a compound's part) inside
** a statement: EXECUTE, and the word after it that opens a block or not. */
void follow_statement(PreprocessorContext *ctx, const char *text) {
  uint32_t &f = ctx->statement_flags;
  /* most words differ from all three in their first byte already */
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) {
    const unsigned char lower = ctx->cs->lower[first];
    if (!(f & STMT_EXECUTE) && lower != 'e' && first != 'e') return;
    if ((f & STMT_EXECUTE) && !(f & STMT_SQL) && lower != 'b' && first != 'b' && lower != 'd' && first != 'd') {
      f &= ~static_cast<uint32_t>(STMT_EXECUTE);
      f |= STMT_SQL;
      return;
    }
  }
  if ((f & STMT_SQL) && same_word(ctx, text, "execute")) {
    f |= STMT_EXECUTE;
  } else if (f & STMT_EXECUTE) {
    f &= ~static_cast<uint32_t>(STMT_EXECUTE);
    f |= (same_word(ctx, text, "begin") || same_word(ctx, text, "declare")) ? STMT_BLOCK : STMT_SQL;
  }
}

/* Fills the record of a word that stands for itself: its code, its shared
** copy as the value and its text (of bytes bytes, NUL-terminated). */
inline void set_word(Scan &sc, int code, const char *text, size_t bytes, const char *shared) {
  sc.rec->code = static_cast<int16_t>(code);
  sc.rec->value.ref = const_cast<char *>(shared);
  if (bytes < sizeof sc.rec->text) std::memcpy(sc.rec->text, text, bytes + 1);
  else scan_set_text(sc.ctx, sc.rec, text);
}

/*
** What a word means where it stands: code is its code after block_words,
** text its text (NUL-terminated) of bytes bytes, hash that text's hash and
** shared the text's shared copy when the caller has it already, else NULL.
** Joins a pending compound (EXEC SQL, EXEC ZULMAR, EXEC SQL BEGIN...),
** follows the statement flags, and fills the record's code, value and
** text. Returns the code.
*/
[[gnu::noinline]] int compound_word_meaning(Scan &sc, int code, const char *text, size_t bytes, uint32_t hash,
                                            const char *shared) {
  PreprocessorContext *ctx = sc.ctx;
  static constexpr FixedText zul_else = fixed_text("EXEC ZUL ELSE"),
                             zul_endif = fixed_text("EXEC ZUL ENDIF"),
                             exec_zulmar = fixed_text("EXEC ZULMAR"), exec_sql = fixed_text("EXEC SQL");
  const FixedText *fixed = nullptr;
  uint32_t &f = ctx->statement_flags;
  bool joined = false;
  if (sc.pending != PENDING_NONE) {
    if (sc.pending == PENDING_EXEC_ZULMAR && (code == PP_ELSE || code == PP_ENDIF)) {
      fixed = code == PP_ELSE ? &zul_else : &zul_endif;
      complete_compound(sc, code == PP_ELSE ? PP_EXEC_ZUL_ELSE : PP_EXEC_ZUL_ENDIF, *fixed);
      code = sc.rec->code;
    }
    static constexpr struct {
      int word, compound;
      FixedText text;
    } sql_words[] = {{PP_BEGIN, PP_EXEC_SQL_BEGIN, fixed_text("EXEC SQL BEGIN")},
                     {PP_END_WORD, PP_EXEC_SQL_END, fixed_text("EXEC SQL END")},
                     {PP_INCLUDE, PP_EXEC_SQL_INCLUDE, fixed_text("EXEC SQL INCLUDE")},
                     {PP_VAR, PP_EXEC_SQL_VAR, fixed_text("EXEC SQL VAR")},
                     {PP_TYPE, PP_EXEC_SQL_TYPE, fixed_text("EXEC SQL TYPE")}};
    if (sc.pending == PENDING_EXEC_SQL)
      for (const auto &jw : sql_words)
        if (code == jw.word) {
          if (code == PP_BEGIN) f |= STMT_DECLARE;
          if (code == PP_INCLUDE) ctx->directive_on_line = 1;
          if (code == PP_END_WORD) f &= ~static_cast<uint32_t>(STMT_DECLARE);
          fixed = &jw.text;
          complete_compound(sc, jw.compound, *fixed);
          code = jw.compound;
          joined = true;
          break;
        }
  }
  if (!joined && (f & (STMT_SQL | STMT_EXECUTE))) follow_statement(ctx, text);
  if (sc.pending == PENDING_EXEC) {
    if (code == PP_ZULMAR) {
      fixed = &exec_zulmar;
      complete_compound(sc, PP_EXEC_ZUL, *fixed);
      code = PP_EXEC_ZUL;
    } else if (code == PP_SQL) {
      fixed = &exec_sql;
      complete_compound(sc, PP_EXEC_SQL, *fixed);
      code = PP_EXEC_SQL;
      f |= STMT_SQL;
      ctx->statement_start = StatementStart{sc.rec->line, sc.rec->column, sc.s->name};
    }
  }

  sc.rec->code = static_cast<int16_t>(code);
  /* A word's value, an identifier's as a directive word's or a compound's,
  ** is the shared copy of its text, which nobody writes or releases. */
  if (fixed) {
    sc.rec->value.ref = const_cast<char *>(intern_text_hashed(&ctx->names, fixed->text, fixed->length, fixed->hash));
    if (!sc.rec->value.ref) check_or_abort(false, 21000, 2);
  } else {
    if (!shared) shared = intern_text_hashed(&ctx->names, text, bytes, hash);
    if (!shared) check_or_abort(false, 21000, 2);
    set_word(sc, code, text, bytes, shared);
  }
  return code;
}

/* compound_word_meaning with the common case in line: no compound pending
** and the shared copy at hand. */
inline int word_meaning(Scan &sc, int code, const char *text, size_t bytes, uint32_t hash, const char *shared) {
  if (sc.pending != PENDING_NONE || !shared) return compound_word_meaning(sc, code, text, bytes, hash, shared);
  if (sc.ctx->statement_flags & (STMT_SQL | STMT_EXECUTE)) follow_statement(sc.ctx, text);
  set_word(sc, code, text, bytes, shared);
  return code;
}

/*
** After a word: EXEC, EXEC ZULMAR and EXEC SQL wait on the stack for the
** word that may complete them, and scanning goes on with a fresh record
** (RESTART); any other word is the token (DONE).
*/
inline Outcome after_word(Scan &sc, int code) {
  if ((code == PP_EXEC || code == PP_EXEC_ZUL || code == PP_EXEC_SQL) && sc.pending == PENDING_NONE) {
    push_token(sc.ctx, sc.rec);
    sc.pending = code == PP_EXEC ? PENDING_EXEC : code == PP_EXEC_ZUL ? PENDING_EXEC_ZULMAR
                                                                     : PENDING_EXEC_SQL;
    sc.rec = scan_new_record(sc.ctx);
    return RESTART;
  }
  return DONE;
}

/*
** The directive code of a word of bytes bytes below 0x80 and its shared
** copy: worked out once per distinct text and kept as the copy's mark
** (code + 1; 0 while unknown).
*/
inline int marked_word_code(const LxCharset *cs, const char *text, size_t bytes, const char *shared) {
  if (uint16_t mark = intern_mark(shared)) return mark - 1;
  int code = ascii_word_code(cs, text, bytes);
  intern_set_mark(shared, static_cast<uint16_t>(code + 1));
  return code;
}

/*
** A word whose first character c came from the stream's block and whose
** rest lies there whole: letters, digits, '_' and '$' below 0x80, fewer than
** WORD_MAX of them, followed in the block by a character below 0x80 that
** is neither NUL, '-' nor '#', so the word is what the general reading
** below would make of it, with nothing to give back. Its text is read in
** place. Returns false, the stream untouched, for any other word.
*/
bool block_word(Scan &sc, uint32_t c, Outcome *outcome) {
  enum { WORD_MAX = 63 };
  CharStream *s = sc.s;
  const size_t pos = s->block_pos;
  if (!s->block || s->pushed || pos == 0 || c >= 0x80 || s->block[pos - 1] != c) return false;
  const unsigned char *start = s->block + pos - 1, *p = s->block + pos;
  const unsigned char *end = s->block + s->block_len;
  if (end - start > WORD_MAX) end = start + WORD_MAX;
  const uint16_t *classes = sc.ctx->cs->classes;
  uint32_t hash = intern_hash_step(INTERN_HASH_START, static_cast<unsigned char>(c));
  for (; p < end; p++) {
    unsigned char b = *p;
    if (!(classes[b] & (LXC_LETTER | LXC_DIGIT)) && b != '_' && b != '$') break;
    if (b >= 0x80) return false;
    hash = intern_hash_step(hash, b);
  }
  if (p == end) return false; /* the block's end or WORD_MAX: the general reading decides */
  const unsigned char after = *p;
  if (after == 0 || after == '-' || after == '#' || after >= 0x80) return false;
  if ((c == 'L' || c == 'N') && p == start + 1 && (after == '"' || after == '\'')) return false;

  PreprocessorContext *ctx = sc.ctx;
  const auto *text = reinterpret_cast<const char *>(start);
  const auto bytes = static_cast<size_t>(p - start);
  s->column += static_cast<int32_t>(bytes - 1);
  s->block_pos = pos + bytes - 1;
  const char *shared = intern_text_hashed(&ctx->names, text, bytes, hash);
  if (!shared) check_or_abort(false, 21000, 2);
  int code = block_words(sc, marked_word_code(ctx->cs, text, bytes, shared));
  code = word_meaning(sc, code, shared, bytes, hash, shared);
  if (ctx->definition_mode && code == PP_ID) {
    if (after == '(') {
      sc.rec->code = PP_ID_PAREN;
      s->block_pos++;
      s->column++;
    }
    ctx->definition_mode = 0;
  }
  *outcome = after_word(sc, code);
  return true;
}

/* word() for any word block_word leaves: read character by character. */
[[gnu::noinline]] Outcome general_word(Scan &sc, uint32_t c) {
  PreprocessorContext *ctx = sc.ctx;
  CharStream *s = sc.s;
  if (c == 'L' || c == 'N') {
    uint32_t n = scan_getc(ctx, s);
    if (c == 'L' && (n == '"' || n == '\'')) return prefixed_literal(sc, n);
    if (c == 'N' && n == '\'') {
      national_literal(sc);
      return DONE;
    }
    scan_unget(ctx, s, n);
  }
  /* The word's characters (for pushing some back), its multibyte text and
  ** the interner's hash of that text, all gathered as it is read. */
  enum { WORD_MAX = 63 };
  uint32_t w[WORD_MAX + 1];
  char text[WORD_MAX * 4 + 1];
  size_t len = 0, bytes = 0;
  uint32_t hash = INTERN_HASH_START;
  unsigned any_bits = 0;  /* every byte of the text or-ed: 0x80 set when one is that high */
  auto keep = [&](uint32_t ch) {
    w[len++] = ch;
    if (ch < 0x100) {
      text[bytes++] = static_cast<char>(ch);
      hash = intern_hash_step(hash, static_cast<unsigned char>(ch));
      any_bits |= ch;
    } else {
      int n = lxcunpack(ch, text + bytes);
      for (int i = 0; i < n; i++) {
        hash = intern_hash_step(hash, static_cast<unsigned char>(text[bytes + i]));
        any_bits |= static_cast<unsigned char>(text[bytes + i]);
      }
      bytes += static_cast<size_t>(n);
    }
  };
  keep(c);
  int minus_at = -1;
  bool stray = false, prev_minus = (c == '-');
  /* Letters, digits, '_' and '$' straight from the block read ahead: the
  ** same characters the loop below takes one by one, counted alike. */
  if (s->block && !s->pushed && !s->at_end) {
    const auto *classes = ctx->cs->classes;
    size_t pos = s->block_pos, end = s->block_len;
    if (end - pos > WORD_MAX - len) end = pos + (WORD_MAX - len);
    size_t from = pos;
    while (pos < end) {
      unsigned char b = s->block[pos];
      if (!(classes[b] & (LXC_LETTER | LXC_DIGIT)) && b != '_' && b != '$') break;
      w[len++] = b;
      text[bytes++] = static_cast<char>(b);
      hash = intern_hash_step(hash, b);
      any_bits |= b;
      pos++;
    }
    if (pos > from) prev_minus = false;
    s->column += static_cast<int32_t>(pos - from);
    s->block_pos = pos;
  }
  uint32_t after = 0;
  for (;;) {
    after = scan_getc(ctx, s);
    if (scan_at_end(s, after) || len >= WORD_MAX) break;
    if (scan_is_alnum(ctx, after) || after == '_' || after == '$') {
      prev_minus = false;
    } else if (after == '-') {
      if (minus_at < 0) minus_at = static_cast<int>(len);
      else if (!prev_minus && !ctx->filename_mode) break;
      prev_minus = true;
    } else if (after == '#') {
      if (!(ctx->statement_flags & (STMT_SQL | STMT_BLOCK))) break;
      stray = true;
      prev_minus = false;
    } else {
      break;
    }
    keep(after);
  }
  if (stray) {
    char *run = scan_text(ctx, w, len);
    scan_unget(ctx, s, after);
    set_valued(sc, PP_UNKNOWN_PUNCT, run, run);
    return DONE;
  }
  text[bytes] = '\0';
  /* A plain identifier (no '-' taken, so nothing to push back) goes on past
  ** WORD_MAX: its value is the whole word; the record keeps a cut copy. */
  std::string whole;
  const char *word_text = text;
  if (len >= WORD_MAX && minus_at < 0 && w[0] != '-' && w[0] != '\\' && !scan_at_end(s, after) &&
      (scan_is_alnum(ctx, after) || after == '_' || after == '$')) {
    whole.assign(text, bytes);
    do {
      char ch[8];
      int n = 1;
      if (after < 0x100) ch[0] = static_cast<char>(after);
      else n = lxcunpack(after, ch);
      for (int i = 0; i < n; i++) {
        hash = intern_hash_step(hash, static_cast<unsigned char>(ch[i]));
        any_bits |= static_cast<unsigned char>(ch[i]);
      }
      whole.append(ch, static_cast<size_t>(n));
      after = scan_getc(ctx, s);
    } while (!scan_at_end(s, after) && (scan_is_alnum(ctx, after) || after == '_' || after == '$'));
    word_text = whole.c_str();
    bytes = whole.size();
  }
  bool high = (any_bits & 0x80) != 0;
  int code = block_words(sc, high ? table_word_code(ctx, word_text) : ascii_word_code(ctx->cs, word_text, bytes));

  bool after_pushed = false;
  if (code == PP_ID && minus_at >= 0 && !ctx->filename_mode) {
    scan_unget(ctx, s, after);
    for (size_t i = len; i-- > static_cast<size_t>(minus_at);) scan_unget(ctx, s, w[i]);
    after_pushed = true;
    len = static_cast<size_t>(minus_at);
    bytes = lxfromwide(text, sizeof text, w, len);
    hash = intern_hash(text, bytes);
  }

  code = word_meaning(sc, code, word_text, bytes, hash, nullptr);

  if (ctx->definition_mode && code == PP_ID) {
    uint32_t n = after_pushed ? scan_getc(ctx, s) : after;
    if (n == '(') sc.rec->code = PP_ID_PAREN;
    else scan_unget(ctx, s, n);
    ctx->definition_mode = 0;
  } else if (!after_pushed) {
    scan_unget(ctx, s, after);
  }
  return after_word(sc, code);
}

/*
** The directives of the C compiler that the directive word table lacks,
** met as the word after a line's first '#': #include_next and #import are
** includes (the node tells #include_next apart by the word, kept as the
** token's text), and #warning, #ident, #sccs, #assert and #unassert are
** carried as directives pass 2 passes over (the C compiler meets them in
** the generated file); their rest of line is skipped unread, so an
** apostrophe in a #warning's text opens no literal.
*/
[[gnu::noinline]] void compiler_directive(Scan &sc) {
  static const char *const passed_over[] = {"warning", "ident", "sccs", "assert", "unassert"};
  const char *w = sc.rec->text;
  if (std::strcmp(w, "include_next") == 0 || std::strcmp(w, "import") == 0) {
    sc.rec->code = PP_INCLUDE;
    return;
  }
  for (const char *p : passed_over)
    if (std::strcmp(w, p) == 0) {
      sc.rec->code = PP_RANDOM;
      skip_line(sc.ctx, sc.s);
      return;
    }
}

/*
** A word: a directive word, an identifier, a compound-word part, or (with
** a '#' inside a statement) a stray word. Returns RESTART when the word
** opened a compound and scanning goes on with a fresh record.
*/
inline Outcome word(Scan &sc, uint32_t c, bool directive_word) {
  Outcome o;
  if (!block_word(sc, c, &o)) o = general_word(sc, c);
  if (directive_word && o == DONE && sc.rec->code == PP_ID) compiler_directive(sc);
  return o;
}

}  // namespace

/*
** The token scanner: the most recently pushed record when there is one,
** else the next token of the stream (see kz_preproc.h).
*/
TokenRecord *scan_token(PreprocessorContext *ctx, CharStream *s) {
  if (ctx->pushed_count > 0) return ctx->pushed[--ctx->pushed_count];
  Scan sc{ctx, s, scan_new_record(ctx), PENDING_NONE, 0, 0};
  const uint16_t *classes = ctx->cs->classes;
  const bool directive_word = ctx->directive_word_next;
  ctx->directive_word_next = 0;
  for (;;) {
    /* Blanks straight from the block read ahead, counted as they would be
    ** one by one. */
    if (!s->pushed && !s->at_end) {
      size_t pos = s->block_pos;
      const size_t from = pos, end = s->block_len;
      while (pos < end && (classes[s->block[pos]] & LXC_SPACE) && s->block[pos] != '\n') pos++;
      s->column += static_cast<int32_t>(pos - from);
      s->block_pos = pos;
    }
    sc.line = static_cast<unsigned>(s->line);
    sc.column = static_cast<unsigned>(s->column);
    uint32_t c = scan_getc(ctx, s);
    if (scan_at_end(s, c)) return end_of_input(sc);
    if (c == '\n' ? sc.pending == PENDING_EXEC_SQL : scan_is_blank(ctx, c)) continue;
    sc.rec->line = static_cast<uint32_t>(sc.line);
    sc.rec->column = static_cast<uint32_t>(sc.column);
    sc.rec->file = s->name;
    Outcome o;
    if (scan_is_alpha(ctx, c) || c == '_' || c == '$' ||
        (ctx->filename_mode && (c == '-' || c == '\\'))) {
      o = word(sc, c, directive_word);
    } else if (scan_is_digit(ctx, c)) {
      char *text = scan_number(ctx, s, c);
      set_valued(sc, PP_CONST, text, text);
      o = DONE;
    } else {
      o = punctuator(sc, c);
    }
    if (o == DONE) return finish(sc);
  }
}
