/*
** The pass-2 token supply: a stack of preprocessing nodes read lazily.
** Directives are carried out as the walk reaches them, macros expanded when
** their names come up, #if conditions evaluated there and then; each leaf
** becomes a main-grammar token for the host-C, SQL, KX/SQL-block or DDL
** sub-grammar. All four share the pushed-back tokens and the node stack.
*/
#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "grammar_driver.h"
#include "kz_lexicon.h"
#include "kz_leaf_reader.h"
#include "kz_pass2.h"

namespace {

/* Segments of a list read for good given back at a time (of 128 node
** pointers each): whole slabs of the run's pool come back together. */
constexpr int32_t kPassedSegmentBatch = 256;

/* What the word tables of pass 2 say of one word in lower case: its C
** keyword code (a C keyword only as written, c_text), its precompiler word
** code and its SQL word code; G3_ID where a table lacks it. */
struct WordCodes {
  int16_t c = G3_ID;
  std::string_view c_text;
  int16_t precompiler = G3_ID;
  int16_t sql = G3_ID;
};

/* A byte in lower case as the C locale has it: A-Z only. */
inline char ascii_lower(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

/* The hash of the lower-case words: one step per byte. */
inline uint32_t word_hash_step(uint32_t h, char ch) { return (h ^ static_cast<uint8_t>(ch)) * 16777619u; }
constexpr uint32_t kWordHashStart = 2166136261u;

/*
** The word tables of pass 2 in one map by the lower-case word, built once,
** and an open-addressed table of the map's rows by word_hash_step over the
** word (a power of two of slots, at most half full), which the lookups use;
** longest is the length of the longest word, past which no lookup is needed.
*/
struct WordTables {
  std::deque<std::string> keys;  /* the lower-case words the map's keys view */
  std::unordered_map<std::string_view, WordCodes> codes;
  size_t longest = 0;
  struct Slot {
    const std::string_view *word = nullptr;  /* the map's key, NULL for a free slot */
    const WordCodes *codes = nullptr;
  };
  std::vector<Slot> slots;
  /* The row of the lower-case word of hash h, or NULL. */
  const WordCodes *find(const char *lower, size_t n, uint32_t h) const {
    size_t mask = slots.size() - 1;
    for (size_t at = h & mask;; at = (at + 1) & mask) {
      const Slot &s = slots[at];
      if (!s.word) return nullptr;
      if (s.word->size() == n && std::memcmp(s.word->data(), lower, n) == 0) return s.codes;
    }
  }
  WordCodes &row(const char *text) {
    std::string lower(text);
    for (char &ch : lower) ch = ascii_lower(ch);
    longest = std::max(longest, lower.size());
    auto it = codes.find(lower);
    if (it != codes.end()) return it->second;
    return codes[keys.emplace_back(std::move(lower))];
  }
  WordTables() {
    for (const WordRow &r : kz_c_keywords) {
      WordCodes &w = row(r.text);
      w.c = r.code;
      w.c_text = r.text;
    }
    for (const WordRow &r : kz_precompiler_words) row(r.text).precompiler = r.code;
    for (const WordRow &r : kz_sql_words) row(r.text).sql = r.code;
    size_t size = 64;
    while (size < codes.size() * 2) size *= 2;
    slots.resize(size);
    for (const auto &[word, row] : codes) {
      uint32_t h = kWordHashStart;
      for (char ch : word) h = word_hash_step(h, ch);
      size_t at = h & (size - 1);
      while (slots[at].word) at = (at + 1) & (size - 1);
      slots[at] = Slot{&word, &row};
    }
  }
};

const WordTables &words() {
  static const WordTables tables;
  return tables;
}

const char *input_of(void *source) {
  return source ? *static_cast<const char *const *>(source) : nullptr;
}

/* Where a token stands. */
struct Position {
  unsigned line, column;
  const char *file;
};

Position position_of(const TreeNode *n) { return Position{n->line, n->column, n->file}; }

/* Fills t with code and text (cut to its 64 characters) at a position. */
inline void fill(TokenRecord *t, int code, const char *text, size_t length, const Position &at) {
  t->code = static_cast<int16_t>(code);
  set_token_text(t, text, length);
  t->line = at.line;
  t->column = at.column;
  t->file = at.file;
}

void fill(TokenRecord *t, int code, const char *text, const TreeNode *at) {
  fill(t, code, text ? text : "", text ? strnlen(text, sizeof t->text - 1) : 0, position_of(at));
}

/* The end token: code 0, "<eof>", line 0, the input file. */
void fill_eof(TokenRecord *t, const char *input) {
  std::memset(t, 0, sizeof *t);
  set_token_text(t, "<eof>", 5);
  t->file = input;
}

const char *symrep(const TreeNode *n) {
  const char *t = tree_text(const_cast<TreeNode *>(n), PL_SYMRP);
  return t ? t : "";
}

/* The text of a node of kind K, which has it in PL_SYMRP: "" for none. */
template <PreKind K>
inline const char *text_of(const TreeNode *n) {
  const char *t = tree_kind_slot<K, PL_SYMRP>(n).text;
  return t ? t : "";
}

/* A punctuator leaf's token code. */
inline int punct_code(const TreeNode *leaf) {
  return static_cast<int16_t>(tree_kind_slot<P_PUNCT, PL_TYPE>(leaf).number);
}

/*
** A spelling, kept for the codes below 1024 once read: its text and length
** and, when shorter than its room, a copy with zeros after it, which goes
** into a token's text in two word moves.
*/
struct Spelling {
  const char *text = nullptr;
  size_t length = 0;
  char padded[16] = {};
};

Spelling known_spellings[1024];

/* Writes the spelling of code into t's text: one read first (below 1024, kept), or each time. */
[[gnu::noinline]] void spell_slowly(TokenRecord *t, int spelling) {
  if (spelling >= 0 && spelling < 1024) {
    Spelling &s = known_spellings[spelling];
    s.text = token_spelling(spelling);
    s.length = std::strlen(s.text);
    if (s.length < sizeof s.padded) std::memcpy(s.padded, s.text, s.length + 1);
    set_token_text(t, s.text, s.length);
  } else {
    const char *text = token_spelling(spelling);
    set_token_text(t, text, std::strlen(text));
  }
}

/* Writes the spelling of a code into t's text. */
inline void spell(TokenRecord *t, int spelling) {
  const Spelling *s = spelling >= 0 && spelling < 1024 ? &known_spellings[spelling] : nullptr;
  if (s && s->text && s->length < sizeof s->padded) std::memcpy(t->text, s->padded, sizeof s->padded);
  else if (s && s->text) set_token_text(t, s->text, s->length);
  else spell_slowly(t, spelling);
}

/* Fills t with code spelled as the grammar spells it, at the node's position. */
inline void fill_spelled(TokenRecord *t, int code, int spelling, const TreeNode *at) {
  t->code = static_cast<int16_t>(code);
  spell(t, spelling);
  t->line = at->line;
  t->column = at->column;
  t->file = at->file;
}

/* The leaf-to-token map; false when the leaf is of no kind in it. */
bool map_directive_leaf(TreeNode *leaf, TokenRecord *t) {
  int code, spelling;
  switch (leaf->kind) {
    case P_CONST:
    case P_SSTR:
    case P_CSTR: {
      static_assert(slot_of(P_CONST, PL_SYMRP) == slot_of(P_SSTR, PL_SYMRP) &&
                        slot_of(P_CONST, PL_SYMRP) == slot_of(P_CSTR, PL_SYMRP),
                    "the three kinds keep their text alike");
      const char *text = text_of<P_CONST>(leaf);
      fill(t, leaf->kind == P_CSTR ? G3_STRING : G3_CONST, text, leaf);
      t->value.ref = const_cast<char *>(text);
      return true;
    }
    case P_IMMED:
    case P_SQLINC: {
      static char immed[] = "<immed preproc>";
      static char incsql[] = "<incsql>";
      /* One call per text, each with its own length, so that the compiler
      ** sees each copy stay inside its text. */
      if (leaf->kind == P_IMMED) {
        fill(t, G3_IMMED, immed, sizeof immed - 1, position_of(leaf));
        t->value.ref = immed;
      } else {
        fill(t, G3_INCSQL, incsql, sizeof incsql - 1, position_of(leaf));
        t->value.ref = incsql;
      }
      return true;
    }
    case P_ENDEXC: code = G3_END_EXEC; spelling = SPELL_END_EXEC; break;
    case P_EXBEG: code = G3_EXEC_SQL_BEGIN; spelling = SPELL_EXEC_SQL_BEGIN; break;
    case P_EXEND: code = G3_EXEC_SQL_END; spelling = SPELL_EXEC_SQL_END; break;
    case P_EXELSE: code = G3_EXEC_ZULMAR_ELSE; spelling = SPELL_EXEC_ZULMAR_ELSE; break;
    case P_EXENDF: code = G3_EXEC_ZULMAR_ENDIF; spelling = SPELL_EXEC_ZULMAR_ENDIF; break;
    case P_EXZUL: code = G3_EXEC_ZULMAR; spelling = SPELL_EXEC_ZULMAR; break;
    case P_EXSQL: code = G3_EXEC_SQL; spelling = SPELL_EXEC_SQL; break;
    case P_EXTYPE: code = G3_EXEC_SQL_TYPE; spelling = SPELL_EXEC_SQL_TYPE; break;
    case P_EXVAR: code = G3_EXEC_SQL_VAR; spelling = SPELL_EXEC_SQL_VAR; break;
    default: return false;
  }
  fill_spelled(t, code, spelling, leaf);
  t->value.number = code;
  return true;
}

/* P_EXBEG and P_EXEND steer the pass-1 scanner for the files included from now on. */
void steer_scanner(MainParseContext *ctx, TreeNode *leaf) {
  PreprocessorContext *pp = ctx->pp;
  if (leaf->kind == P_EXBEG) {
    pp->statement_flags |= STMT_DECLARE;
    pp->scanner_mode = scan_token;
    ctx->section_begin = {leaf->line, leaf->column, leaf->file};
    ctx->section_end = {};
  } else if (leaf->kind == P_EXEND) {
    ctx->section_end = {leaf->line, leaf->column, leaf->file};
    pp->statement_flags &= ~static_cast<uint32_t>(STMT_DECLARE);
    if (!option_is(ctx->driver->options, OPT_PARSE, KW_FULL)) pp->scanner_mode = scan_host_text;
  }
}

/* A main-tree identifier (or typedef name) node of the class as a token's value. */
void make_identifier(MainParseContext *ctx, TokenRecord *t, const NameClass *c, const Position &at) {
  bool type_name = c->typedef_name;
  TreeNode *n = new_main_node(ctx, type_name ? T_TY_TYP : T_ID, at.line, at.column, at.file);
  static_assert(slot_of(T_ID, L_SYMREP) == slot_of(T_TY_TYP, L_SYMREP), "both kinds keep the name alike");
  tree_kind_slot<T_ID, L_SYMREP>(n).text = c->name;
  fill(t, type_name ? G3_TYPEDEF_NAME : G3_ID, c->name, c->length, at);
  t->value.ref = n;
}

inline bool is_punct(const TreeNode *n, int code) {
  return n && n->kind == P_PUNCT && punct_code(n) == code;
}

/* Drops leaves up to and including the next line end; false at the end of input. */
bool skip_line_comment(MainParseContext *ctx, TokenRecord *t, const char *input) {
  for (;;) {
    TreeNode *leaf = next_preprocessed_leaf(ctx, t, input);
    if (!leaf) return false;
    if (leaf->kind == P_NEWLIN) return true;
  }
}

/* An identifier's or typedef name's whole text (its node's; the record's
** own text is a copy cut to 63 bytes), or the record's text for other tokens. */
const char *token_name(const TokenRecord *t) {
  if ((t->code == G3_ID || t->code == G3_TYPEDEF_NAME) && t->value.ref)
    if (const char *name = tree_text(static_cast<TreeNode *>(t->value.ref), L_SYMREP)) return name;
  return t->text;
}

/*
** Pops a pushed-back token. Any but an identifier is returned to be handed
** out as it is; an identifier is to be read again as a word (*word, at *at)
** for the grammar now asking, its record left to whoever made it, and NULL
** is returned. One must be pushed (pop_pushed tests).
*/
TokenRecord *pop_pushed_token(MainParseContext *ctx, const char **word, Position *at) {
  TokenRecord *t = ctx->pushed.back();
  ctx->pushed.pop_back();
  if (t->code != G3_ID) return t;
  *word = name_class(ctx, token_name(t))->name;
  *at = Position{t->line, t->column, t->file};
  return nullptr;
}

/* pop_pushed_token, inline for the common case of none pushed: NULL and *word NULL then. */
[[gnu::always_inline]] inline TokenRecord *pop_pushed(MainParseContext *ctx, const char **word, Position *at) {
  *word = nullptr;
  if (ctx->pushed.empty()) return nullptr;
  return pop_pushed_token(ctx, word, at);
}

/* Appends a token to the statement text by its value or its text. */
void append_token_text(MainParseContext *ctx, const TokenRecord *t) {
  const char *text = token_name(t);
  if (t->code == G3_STRING || t->code == G3_CONST) text = static_cast<const char *>(t->value.ref);
  stmt_text_append(ctx, text ? text : "", t->line, t->column);
}

[[gnu::noinline]] TokenRecord *common_source(MainParseContext *ctx, int operation, const TokenSourceArgs *args,
                                             const char *input) {
  if (operation == VORN_OP_RELEASE) {
    /* every source gives its records back, so a long program does not keep them all */
    if (args) release_token_record(ctx, args->token);
  } else if (operation == VORN_OP_PUSH_BACK) {
    unget_token(ctx, args->token);
  } else if (operation == VORN_OP_REPORT) {
    report_syntax_error(ctx, args->message, args->line, args->column, args->file ? args->file : input);
  } else if (operation == VORN_OP_RECOVER) {
    ctx->recovered_at_count = ctx->exec_sql_count;
    /* states of the SQL, block or DDL grammar under the error's */
    ctx->recovered_in_statement =
        args && args->machine && (vorn_stack_subgrammars(args->machine) & ~1u) != 0;
  }
  return nullptr;
}

void refuse_directive_among_parameters(MainParseContext *ctx, const char *file);

/*
** Whether a syntax error at (line, column) of file lies in the declare
** section read last: after its BEGIN and, unless its END is read yet (the
** recovery reads on past an error), before its END.
*/
bool in_declare_section(const MainParseContext *ctx, unsigned line, unsigned column,
                        const char *file) {
  auto same_file = [&](const MainParseContext::Place &p) {
    return !p.file || !file || std::strcmp(p.file, file) == 0;
  };
  auto before = [](unsigned l1, unsigned c1, unsigned l2, unsigned c2) {
    return l1 < l2 || (l1 == l2 && c1 < c2);
  };
  const auto &b = ctx->section_begin, &e = ctx->section_end;
  if (b.line == 0 || !same_file(b) || before(line, column, b.line, b.column)) return false;
  return e.line == 0 || !same_file(e) || before(line, column, e.line, e.column);
}

/*
** A syntax error in host C. With parse=full, a "{" just after a ")" where
** no statement may follow is a compound literal, which full parsing does
** not read: refused (one message, the parse ends), as is an error inside
** an EXEC ZULMAR IFDEF among a function's parameters. Any other is reported,
** and the first one of the run in C that partial parsing leaves to the C
** compiler is followed by the hint that partial parsing does so: not one
** in a host expression, an SQL datatype or a WHENEVER DO call of an
** embedded statement, nor one in a declare section, which partial parsing
** reads as well.
*/
void host_c_syntax_error(MainParseContext *ctx, const TokenSourceArgs *args, const char *input) {
  const char *file = args->file ? args->file : input;
  bool full = option_is(ctx->driver->options, OPT_PARSE, KW_FULL);
  bool compound_literal = false;
  for (int i = 1; i < 8 && full; i++) {
    const auto &at = ctx->recent[(ctx->recent_next + 8 - i) & 7];
    const auto &before = ctx->recent[(ctx->recent_next + 7 - i) & 7];
    if (at.line == args->line && at.column == args->column)
      compound_literal = at.code == '{' && before.code == ')';
  }
  if (compound_literal) {
    refuse_full_parse(ctx, "a compound literal", args->line, args->column, file);
    return;
  }
  auto before = [](unsigned l1, unsigned c1, unsigned l2, unsigned c2) {
    return l1 < l2 || (l1 == l2 && c1 < c2);
  };
  const auto &open = ctx->ifdef_in_parens, &close = ctx->ifdef_parens_end;
  if (full && open.line != 0 && before(open.line, open.column, args->line, args->column) &&
      (close.line == 0 || before(args->line, args->column, close.line, close.column))) {
    refuse_directive_among_parameters(ctx, file);
    return;
  }
  report_syntax_error(ctx, args->message, args->line, args->column, file);
  if (!full || ctx->partial_hint_given) return;
  if (ctx->recovered_in_statement || in_declare_section(ctx, args->line, args->column, file))
    return;
  ctx->partial_hint_given = true;
  diag_report(ctx->diag, "I", 2000 + KPE_FULL_PARSE_HINT, args->line, args->column, file,
              kz_msg(&ctx->kpe, KPE_FULL_PARSE_HINT));
}

}  // namespace

TokenRecord *allocate_token(MainParseContext *ctx) {
  auto *t = static_cast<TokenRecord *>(kz_alloc(ctx->mem, sizeof(TokenRecord)));
  if (!t) check_or_abort(false, 30300, 2);
  return t;
}

/* The pushed-back stack grows as needed. */
void unget_token(MainParseContext *ctx, TokenRecord *token) {
  if (token) ctx->pushed.push_back(token);
}

namespace {

/* The slot where the class of the text at address text is, or the free slot it would take. */
NameClass **class_slot(NameClassTable &t, const char *text) {
  size_t mask = t.slots.size() - 1;
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text)) * 0x9E3779B97F4A7C15ull;
  for (size_t at = static_cast<size_t>(h >> 32) & mask;; at = (at + 1) & mask) {
    NameClass *c = t.slots[at];
    if (!c || c->name == text) return &t.slots[at];
  }
}

NameClass *find_class(NameClassTable &t, const char *text) {
  return t.slots.empty() ? nullptr : *class_slot(t, text);
}

/* Makes room for one more class: the slots double once half of them are taken. */
void reserve_class(NameClassTable &t) {
  if ((t.classes.size() + 1) * 2 <= t.slots.size()) return;
  t.slots.assign(t.slots.empty() ? 1024 : t.slots.size() * 2, nullptr);
  for (NameClass &c : t.classes) *class_slot(t, c.name) = &c;
}

/*
** A word's codes from one lookup of it in lower case: the C keyword code
** when the word is a C keyword as written, else its precompiler word code
** (either G3_ID for none); the SQL word code.
*/
void word_codes(const char *text, int16_t *c_code, int16_t *sql_code) {
  *c_code = *sql_code = G3_ID;
  const WordTables &w = words();
  if (!text) text = "";
  char lower[64];
  size_t n = 0;
  uint32_t h = kWordHashStart;
  for (; text[n]; n++) {
    if (n >= w.longest || n >= sizeof lower) return; /* longer than any word of the tables */
    lower[n] = ascii_lower(text[n]);
    h = word_hash_step(h, lower[n]);
  }
  const WordCodes *found = w.find(lower, n, h);
  if (!found) return;
  const WordCodes &codes = *found;
  *sql_code = codes.sql;
  *c_code = codes.c != G3_ID && codes.c_text == std::string_view(text) ? codes.c : codes.precompiler;
}

/*
** What host C makes of a word of the C compiler's dialect (GNU_*): the
** qualifiers and markers glibc's headers and C99 programs write, the
** attribute and asm-label groups, and the built-in types.
*/
uint8_t gnu_word_kind(const char *word, size_t length) {
  static const struct {
    const char *word;
    uint8_t kind;
  } kWords[] = {
      {"__extension__", GNU_DROP},
      {"__restrict", GNU_DROP},
      {"__restrict__", GNU_DROP},
      {"restrict", GNU_DROP},
      {"__inline", GNU_DROP},
      {"__inline__", GNU_DROP},
      {"inline", GNU_DROP},
      {"_Noreturn", GNU_DROP},
      {"__const", GNU_DROP},
      {"__const__", GNU_DROP},
      {"__volatile", GNU_DROP},
      {"__volatile__", GNU_DROP},
      {"_Thread_local", GNU_DROP},
      {"__thread", GNU_DROP},
      {"__attribute__", GNU_SKIP_GROUP},
      {"__attribute", GNU_SKIP_GROUP},
      {"__asm__", GNU_SKIP_GROUP},
      {"__asm", GNU_SKIP_GROUP},
      {"_Alignas", GNU_SKIP_GROUP},
      {"__builtin_va_list", GNU_TYPE},
      {"_Bool", GNU_TYPE},
      {"_Float16", GNU_TYPE},
      {"_Float32", GNU_TYPE},
      {"_Float64", GNU_TYPE},
      {"_Float128", GNU_TYPE},
      {"_Float32x", GNU_TYPE},
      {"_Float64x", GNU_TYPE},
      {"_Float128x", GNU_TYPE},
      {"__float128", GNU_TYPE},
      {"__float80", GNU_TYPE},
      {"__int128", GNU_TYPE},
      {"__int128_t", GNU_TYPE},
      {"__uint128_t", GNU_TYPE},
      {"__bf16", GNU_TYPE},
      {"_Decimal32", GNU_TYPE},
      {"_Decimal64", GNU_TYPE},
      {"_Decimal128", GNU_TYPE},
  };
  if (length < 5 || length > 17 || (word[0] != '_' && word[0] != 'r' && word[0] != 'i'))
    return GNU_NONE;
  for (const auto &w : kWords)
    if (std::strcmp(word, w.word) == 0) return w.kind;
  return GNU_NONE;
}

/* The token code of the C keyword signed, which __signed__ and __signed spell too. */
constexpr int16_t kSignedCode = 335;
bool is_gnu_signed(const char *word) {
  return std::strcmp(word, "__signed__") == 0 || std::strcmp(word, "__signed") == 0;
}

/* The macro record a name has now, or NULL. */
TreeNode *macro_of(MainParseContext *ctx, const char *name) {
  SymValue v = 0;
  if (!symtab_lookup(ctx->pp->macros, nullptr, name, &v)) return nullptr;
  return reinterpret_cast<TreeNode *>(v);
}

/* After a #define or #undef: the name's class takes the macro table's answer. */
void note_macro_change(MainParseContext *ctx, TreeNode *directive) {
  const char *name = tree_text(tree_node(directive, PA_ID), PL_SYMRP);
  if (!name) return;
  size_t known = ctx->names.classes.size();
  NameClass *c = name_class(ctx, name);
  /* a class made just now has looked the macro table up already */
  if (ctx->names.classes.size() == known) c->macro = macro_of(ctx, c->name);
}

}  // namespace

/*
** The class is looked up by the text's address; a text that is not the
** shared copy is looked up by its shared copy's. A new class takes the word
** tables' codes, the typedef names and the macro table as they are now.
*/
NameClass *name_class(MainParseContext *ctx, const char *text) {
  if (!text) text = "";
  NameClassTable &t = ctx->names;
  if (NameClass *c = find_class(t, text)) return c;
  const char *shared = shared_name(ctx, text);
  if (shared != text)
    if (NameClass *c = find_class(t, shared)) return c;
  reserve_class(t);
  NameClass &c = t.classes.emplace_back();
  c.name = shared;
  c.length = static_cast<uint32_t>(std::strlen(shared));
  word_codes(shared, &c.c_code, &c.sql_code);
  /* a typedef name has had its class since it was declared */
  c.gnu = gnu_word_kind(shared, c.length);
  if (c.gnu == GNU_NONE && refused_construct(shared)) c.gnu = GNU_REFUSED;
  c.typedef_name = c.gnu == GNU_TYPE;
  if (c.gnu != GNU_NONE) c.c_code = G3_ID;
  if (is_gnu_signed(shared)) c.c_code = kSignedCode;
  c.macro = macro_of(ctx, shared);
  *class_slot(t, shared) = &c;
  return &c;
}

namespace {

/* name_class with the lookup of a class already made inline: the common case. */
inline NameClass *class_of(MainParseContext *ctx, const char *text) {
  NameClassTable &t = ctx->names;
  if (text && !t.slots.empty()) {
    size_t mask = t.slots.size() - 1;
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text)) * 0x9E3779B97F4A7C15ull;
    for (size_t at = static_cast<size_t>(h >> 32) & mask;; at = (at + 1) & mask) {
      NameClass *c = t.slots[at];
      if (!c) break;
      if (c->name == text) return c;
    }
  }
  return name_class(ctx, text);
}

}  // namespace

void note_typedef_name(MainParseContext *ctx, const char *name, TreeNode *) {
  name_class(ctx, name)->typedef_name = true;
}

/*
** A token on top of the stack, or a list whose next item is one, is handed
** out without a call to interpret_preprocessor_node, the list staying on the
** stack while it has items (as interpret_preprocessor_node leaves it); the
** items of a list come from the run of them last looked up.
*/
TreeNode *next_preprocessed_leaf(MainParseContext *ctx, TokenRecord *eof, const char *input) {
  std::vector<TreeNode *> &stack = ctx->node_stack;
  while (!stack.empty()) {
    TreeNode *top = stack.back();
    if (top && is_leaf_kind(top->kind)) {
      stack.pop_back();
      return top;
    }
    if (top && top->kind == P_SOURCE) {
      ChunkedArray *list = tree_kind_slot<P_SOURCE, AS_SOURCE>(top).list;
      if (list && list->last >= list->first) {
        if (list != ctx->items_list || list->first != ctx->items_first || ctx->items_next == ctx->items_end) {
          /* the items before first are read for good: their segments go,
             a batch at a time */
          array_release_passed(ctx->heap->mem, list, kPassedSegmentBatch);
          int32_t run;
          ctx->items_next = reinterpret_cast<TreeNode *const *>(array_run(list, list->first, &run));
          ctx->items_end = ctx->items_next + run;
          ctx->items_list = list;
        }
        TreeNode *item = *ctx->items_next++;
        ctx->items_first = ++list->first;
        /* the list alone on the stack: nothing else is in flight */
        bool alone = stack.size() == 1;
        if (list->last < list->first) stack.pop_back();
        input_item_taken(ctx, top, item, alone);
        if (item && is_leaf_kind(item->kind)) return item;
        if (TreeNode *leaf = interpret_preprocessor_node(ctx, item, input)) return leaf;
        continue;
      }
    }
    stack.pop_back();
    if (TreeNode *leaf = interpret_preprocessor_node(ctx, top, input)) return leaf;
  }
  fill_eof(eof, input);
  return nullptr;
}

namespace {

/* The kinds of the directives pass 2 carries out. */
bool is_directive_kind(NodeKind kind) {
  return kind == P_IF || kind == P_IFDEF || kind == P_IFNDEF || kind == P_DEFINE ||
         kind == P_UNDEF || kind == P_INCLUDE;
}

/*
** Defines the C compiler's predefined macros (predefine_platform_names),
** once, and gives the names' classes made before the macro each now names.
*/
[[gnu::noinline]] void define_compiler_macros(MainParseContext *ctx) {
  ctx->compiler_macros_pending = false;
  predefine_platform_names(ctx->pp);
  for (const CompilerMacro &m : compiler_macros()) {
    NameClass *c = name_class(ctx, m.name.c_str());
    c->macro = macro_of(ctx, c->name);
  }
}

void paste_leaves(MainParseContext *ctx, const std::vector<TreeNode *> &left,
                  const std::vector<TreeNode *> &right, const Position &at,
                  std::vector<TreeNode *> *out);
void push_leaves(MainParseContext *ctx, const std::vector<TreeNode *> &leaves);
bool is_variadic(TreeNode *macro);
}  // namespace

/*
** Interprets node (and what it leads to) until a leaf comes out. Returns the
** leaf, or NULL when the node yielded nothing; the caller pops the next node.
*/
TreeNode *interpret_preprocessor_node(MainParseContext *ctx, TreeNode *node, const char *input) {
  PreprocessorContext *pp = ctx->pp;
  while (node) {
    if (ctx->compiler_macros_pending && is_directive_kind(node->kind)) define_compiler_macros(ctx);
    switch (node->kind) {
      case P_SOURCE: {
        ChunkedArray *list = tree_list(node, AS_SOURCE);
        TreeNode *first = nullptr;
        if (!list || list->last < list->first) return nullptr;
        array_shift(list, &first);
        input_item_taken(ctx, node, first, ctx->node_stack.empty());
        if (list->last >= list->first) ctx->node_stack.push_back(node);
        node = first;
        continue;
      }
      case P_IF:
      case P_IFDEF:
      case P_IFNDEF: {
        bool truth;
        if (node->kind == P_IF) truth = eval_if_expression(ctx, tree_node(node, PA_COND), node) != 0;
        else truth = is_macro_defined(pp, tree_node(node, PA_ID)) == (node->kind == P_IFDEF);
        if (truth) {
          node = tree_node(node, PA_THEN);
          continue;
        }
        TreeNode *taken = nullptr;
        ChunkedArray *elifs = tree_list(node, PAS_ELIF);
        for (int32_t i = elifs ? elifs->last : -1; elifs && i >= elifs->first && !taken; i--) {
          TreeNode *e = tree_list_node(elifs, i);
          if (e && eval_if_expression(ctx, tree_node(e, PA_COND), e) != 0) taken = tree_node(e, PA_THEN);
        }
        if (!taken) taken = tree_node(node, PA_ELSE);
        node = taken;
        continue;
      }
      case P_DEFINE:
        if (tree_node(node, PA_ID)) {
          /* the macro outlives the block its definition was read from */
          TreeNode *kept = keep_macro_definition(ctx, node);
          define_macro(pp, kept);
          note_macro_change(ctx, kept);
        } else {
          report_token_error(ctx, "S", KPE_DEFINE_WITHOUT_NAME, node->line, node->column, node->file);
        }
        return nullptr;
      case P_UNDEF:
        undefine_macro(pp, node);
        note_macro_change(ctx, node);
        return nullptr;
      case P_INCLUDE:
      case P_SQLINC: {
        if (!tree_node(node, A_FILENM)) {
          report_token_error(ctx, "S", KPE_INCLUDE_WITHOUT_NAME, node->line, node->column, node->file);
          return nullptr;
        }
        const char *holder = node->file ? node->file : input;
        if (node->kind == P_SQLINC) {
          bool allowed = false;
          for (const IncludedFile &f : ctx->included)
            allowed = allowed || (f.name && holder && std::strcmp(f.name, holder) == 0);
          if (!allowed) {
            report_token_error(ctx, "S", KPE_SQL_INCLUDE_HERE, node->line, node->column, node->file);
            return nullptr;
          }
        }
        std::vector<char> path(INCLUDE_PATH_MAX + 1);
        int saved_arena = pp->current_arena;
        TreeNode *root = parse_include(pp, node, holder, path.data());
        pp->current_arena = saved_arena;
        if (pp->status != 0 && ctx->status == 0) ctx->status = pp->status;
        if (root) ctx->node_stack.push_back(root);
        if (node->kind == P_INCLUDE) return nullptr;
        if (!root) return nullptr;
        const char *name = context_strdup(ctx, path.data());
        ctx->included.push_back(IncludedFile{node->line, name, holder});
        TreeNode *leaf = new_preproc_node(pp, P_SQLINC, node->line, node->column, name);
        check_or_abort(leaf != nullptr, 30300, 3);
        return leaf;
      }
      case P_ENDMACRO:
        name_class(ctx, symrep(node))->expanding = false;
        return nullptr;
      case P_CTRL:
        node = tree_node(node, A_DIRECT);
        continue;
      case P_CPPUNCT:
        report_token_error(ctx, "F", KPE_PREPROCESSOR_OPERATOR, node->line, node->column, node->file);
        return nullptr;
      case P_CONCAT: {
        /* a ## in an object-like macro's body: the two leaves joined */
        std::vector<TreeNode *> pasted, left, right;
        if (TreeNode *l = tree_node(node, PA_LEFT)) left.push_back(l);
        if (TreeNode *r = tree_node(node, PA_RIGHT)) right.push_back(r);
        paste_leaves(ctx, left, right, position_of(node), &pasted);
        push_leaves(ctx, pasted);
        return nullptr;
      }
      case P_ERROR:
      case P_LINE:
      case P_PRAGMA:
      case P_RANDOM:
      case P_STRING:
        return nullptr;
      case P_ELIF:
      case P_FILENM:
      case P_FILEST:
      case P_KEYWD:
      case P_MACRO:
        check_or_abort(false, 30300, 0);
        return nullptr;
      default:
        if (node->kind == 0 || node->kind >= PRE_KIND_END) check_or_abort(false, 30300, 0);
        return node;
    }
  }
  return nullptr;
}

namespace {

/*
** Reads the arguments of a function-like macro call: their leaves go onto
** the end of ctx->macro_leaves and the start of each argument onto
** ctx->macro_arguments. False when expansion stops. A condition read on
** the way may expand a macro of its own: it uses the room beyond and gives
** it back before this read goes on.
*/
bool collect_arguments(MainParseContext *ctx, TreeNode *macro, const char *input) {
  LeafHold hold(ctx);
  TokenRecord eof{};
  TreeNode *first = next_preprocessed_leaf(ctx, &eof, input);
  if (!first) {
    report_token_error(ctx, "F", KPE_EOF_IN_ARGUMENTS, macro->line, macro->column, macro->file);
    return false;
  }
  if (!is_punct(first, '(')) {
    report_token_error(ctx, "F", KPE_MACRO_ARGUMENTS, first->line, first->column, first->file);
    ctx->node_stack.push_back(first);
    return false;
  }
  int depth = 1;
  /* the commas of a variadic macro's variable part stay in its last argument */
  const bool variadic = is_variadic(macro);
  const size_t starts = ctx->macro_arguments.size();
  const size_t params = static_cast<size_t>(array_count(tree_list(macro, PAS_ARGINDEX)));
  ctx->macro_arguments.push_back(static_cast<uint32_t>(ctx->macro_leaves.size()));
  for (;;) {
    TreeNode *leaf = next_preprocessed_leaf(ctx, &eof, input);
    if (!leaf) {
      report_token_error(ctx, "F", KPE_EOF_IN_ARGUMENTS, macro->line, macro->column, macro->file);
      return false;
    }
    if (leaf->kind == P_CPPUNCT) {
      report_token_error(ctx, "F", KPE_PREPROCESSOR_OPERATOR, leaf->line, leaf->column, leaf->file);
      continue;
    }
    if (is_punct(leaf, '(')) depth++;
    if (is_punct(leaf, ')') && --depth == 0) return true;
    if (depth == 1 && is_punct(leaf, ',') &&
        !(variadic && ctx->macro_arguments.size() - starts >= params)) {
      ctx->macro_arguments.push_back(static_cast<uint32_t>(ctx->macro_leaves.size()));
      continue;
    }
    ctx->macro_leaves.push_back(leaf);
  }
}

/* The text a leaf is written as: a punctuator's spelling, else its text. */
std::string leaf_spelling(const TreeNode *leaf) {
  if (!leaf) return "";
  if (leaf->kind == P_PUNCT) return token_spelling(punct_code(leaf));
  if (leaf->kind == P_NEWLIN) return " ";
  return symrep(leaf);
}

/* A new leaf at a position: the word or number that text spells, or NULL
** when it spells neither (two punctuators stay apart). */
TreeNode *spelled_leaf(MainParseContext *ctx, const std::string &text, const Position &at) {
  if (text.empty()) return nullptr;
  auto word_char = [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$';
  };
  NodeKind kind;
  if (std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_') {
    if (!std::all_of(text.begin(), text.end(), word_char)) return nullptr;
    kind = P_ID;
  } else if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    kind = P_CONST;
  } else {
    return nullptr;
  }
  TreeNode *leaf = new_preproc_node(ctx->pp, kind, at.line, at.column, at.file);
  check_or_abort(leaf != nullptr, 30300, 12);
  tree_set_text(leaf, PL_SYMRP,
                kind == P_ID ? shared_name(ctx, text.c_str()) : context_strdup(ctx, text.c_str()));
  return leaf;
}

/*
** The leaves of left ## right: the last of left and the first of right
** joined into one word or number (kept apart when they spell neither), the
** rest as they are. An empty side leaves the other as it is.
*/
void paste_leaves(MainParseContext *ctx, const std::vector<TreeNode *> &left,
                  const std::vector<TreeNode *> &right, const Position &at,
                  std::vector<TreeNode *> *out) {
  out->assign(left.begin(), left.end());
  if (left.empty() || right.empty()) {
    out->insert(out->end(), right.begin(), right.end());
    return;
  }
  TreeNode *joined =
      spelled_leaf(ctx, leaf_spelling(left.back()) + leaf_spelling(right.front()), at);
  if (joined) out->back() = joined;
  out->insert(out->end(), right.begin() + (joined ? 1 : 0), right.end());
}

/* The string literal #operand makes of the leaves: their texts one blank
** apart, the quotes and backslashes of literals escaped. */
TreeNode *stringized_leaf(MainParseContext *ctx, const std::vector<TreeNode *> &leaves,
                          const Position &at) {
  std::string text = "\"";
  for (size_t i = 0; i < leaves.size(); i++) {
    if (!leaves[i] || leaves[i]->kind == P_NEWLIN) continue;
    if (text.size() > 1) text += ' ';
    std::string part = leaf_spelling(leaves[i]);
    bool literal = leaves[i]->kind == P_CSTR || leaves[i]->kind == P_SSTR;
    for (char ch : part) {
      if (literal && (ch == '"' || ch == '\\')) text += '\\';
      text += ch;
    }
  }
  text += '"';
  TreeNode *leaf = new_preproc_node(ctx->pp, P_CSTR, at.line, at.column, at.file);
  check_or_abort(leaf != nullptr, 30300, 12);
  tree_set_text(leaf, PL_SYMRP, context_strdup(ctx, text.c_str()));
  return leaf;
}

/* The parameter a leaf of a macro's body names, or -1. */
int32_t parameter_of(TreeNode *macro, const TreeNode *leaf) {
  ChunkedArray *args = tree_list(macro, PAS_ARGS);
  if (!leaf || leaf->kind != P_ID || !args) return -1;
  const char *word = symrep(leaf);
  for (int32_t p = 0; p < array_count(args); p++) {
    TreeNode *param = tree_list_node(args, args->first + p);
    if (param && std::strcmp(symrep(param), word) == 0) return p;
  }
  return -1;
}

/*
** Where the arguments of a call lie in ctx->macro_leaves: as written (the
** starts from ctx->macro_arguments[raw] on, the last ending at raw_end) and
** macro-expanded (from [expanded] on, ending at expanded_end; the same as
** written when no argument names a macro).
*/
struct ArgumentSpans {
  size_t raw, expanded;
  size_t raw_end, expanded_end;
  int32_t given; /* the number of arguments */

  /* The leaves [from, to) of argument p, as written or expanded. */
  std::pair<size_t, size_t> of(const MainParseContext *ctx, int32_t p, bool as_written) const {
    size_t first = as_written ? raw : expanded;
    size_t from = ctx->macro_arguments[first + static_cast<size_t>(p)];
    size_t to = p + 1 < given ? ctx->macro_arguments[first + static_cast<size_t>(p) + 1]
                              : (as_written ? raw_end : expanded_end);
    return {from, to};
  }
};

/*
** The leaves an operand of ## or # in a function-like macro's body stands
** for: the argument's leaves (as written, not expanded) when it names a
** parameter, else the operand itself.
*/
std::vector<TreeNode *> operand_leaves(MainParseContext *ctx, TreeNode *macro, TreeNode *operand,
                                       const ArgumentSpans &spans) {
  int32_t p = parameter_of(macro, operand);
  if (p >= spans.given) return {}; /* a variable part left out */
  if (p < 0) return operand ? std::vector<TreeNode *>{operand} : std::vector<TreeNode *>{};
  auto [from, to] = spans.of(ctx, p, true);
  return std::vector<TreeNode *>(ctx->macro_leaves.begin() + static_cast<std::ptrdiff_t>(from),
                                 ctx->macro_leaves.begin() + static_cast<std::ptrdiff_t>(to));
}

/* Whether a macro's last parameter is __VA_ARGS__ (written "..."). */
bool is_variadic(TreeNode *macro) {
  ChunkedArray *args = tree_list(macro, PAS_ARGS);
  if (!args || array_count(args) == 0) return false;
  TreeNode *last = tree_list_node(args, args->last);
  return last && std::strcmp(symrep(last), "__VA_ARGS__") == 0;
}

/* Whether a body leaf is the second (or later) ## of a chain a ## b ## c,
** which the scanner hands over as a stray "##". */
bool is_chained_concat(const TreeNode *leaf) {
  return leaf && leaf->kind == P_SYMB && std::strcmp(symrep(leaf), "##") == 0;
}

/* Whether a body holds ##, a chained ## or #. */
bool has_operators(ChunkedArray *body) {
  for (int32_t j = body ? body->first : 0; body && j <= body->last; j++) {
    const TreeNode *leaf = tree_list_node(body, j);
    if (leaf && (leaf->kind == P_CONCAT || leaf->kind == P_STRING || is_chained_concat(leaf)))
      return true;
  }
  return false;
}

/* Pushes leaves onto the node stack, the last first. */
void push_leaves(MainParseContext *ctx, const std::vector<TreeNode *> &leaves) {
  for (size_t k = leaves.size(); k-- > 0;)
    if (leaves[k]) ctx->node_stack.push_back(leaves[k]);
}

/*
** Pushes the body of a function-like macro onto the node stack, last leaf
** first, each parameter replaced by the leaves of its argument (an argument
** used twice is pushed twice, one not used not at all); a ## joins the
** leaves beside it and # makes a string literal of an argument. A
** parameter takes its argument macro-expanded, an operand of ## or # the
** argument as written (spans).
*/
void push_function_body(MainParseContext *ctx, TreeNode *macro, const ArgumentSpans &spans,
                        unsigned line, unsigned column, const char *file) {
  ChunkedArray *body = tree_list(macro, PAS_BODY);
  ChunkedArray *index = tree_list(macro, PAS_ARGINDEX);
  int32_t length = body ? array_count(body) : 0;
  int32_t given = spans.given;
  int32_t params = array_count(index);
  /* a variadic macro's variable part may be left out: it is then empty */
  bool variadic = is_variadic(macro);
  if (given != params && !(variadic && given == params - 1))
    report_token_error(ctx, "F", KPE_MACRO_ARGUMENTS, line, column, file);
  std::vector<int32_t> &param_at = ctx->macro_params;
  param_at.assign(static_cast<size_t>(length), -1);
  for (int32_t p = 0; p < params && p < given; p++) {
    TreeNode *il = tree_list_node(index, index->first + p);
    ChunkedArray *positions = il ? tree_list(il, PAS_INDEX) : nullptr;
    for (int32_t k = positions ? positions->first : 0; positions && k <= positions->last; k++) {
      int32_t pos = *static_cast<int32_t *>(array_at(positions, k));
      if (pos >= 0 && pos < length) param_at[static_cast<size_t>(pos)] = p;
    }
  }
  auto argument = [&](int32_t p) { return spans.of(ctx, p, false); };
  if (!has_operators(body) && given >= params) {
    for (int32_t j = length - 1; j >= 0; j--) {
      int32_t p = param_at[static_cast<size_t>(j)];
      if (p < 0) {
        if (TreeNode *leaf = tree_list_node(body, body->first + j)) ctx->node_stack.push_back(leaf);
        continue;
      }
      auto [from, to] = argument(p);
      for (size_t k = to; k-- > from;) ctx->node_stack.push_back(ctx->macro_leaves[k]);
    }
    return;
  }
  /* with ## and #: the expansion built first to last, then pushed */
  Position at{line, column, file};
  std::vector<TreeNode *> out, part, joined;
  bool paste = false;
  for (int32_t j = 0; j < length; j++) {
    TreeNode *leaf = tree_list_node(body, body->first + j);
    int32_t p = param_at[static_cast<size_t>(j)];
    part.clear();
    if (p >= 0) {
      auto [from, to] = argument(p);
      part.assign(ctx->macro_leaves.begin() + static_cast<std::ptrdiff_t>(from),
                  ctx->macro_leaves.begin() + static_cast<std::ptrdiff_t>(to));
    } else if (!leaf) {
      continue;
    } else if (is_chained_concat(leaf)) {
      paste = true;
      continue;
    } else if (leaf->kind == P_CONCAT) {
      paste_leaves(ctx, operand_leaves(ctx, macro, tree_node(leaf, PA_LEFT), spans),
                   operand_leaves(ctx, macro, tree_node(leaf, PA_RIGHT), spans), at, &part);
    } else if (leaf->kind == P_STRING) {
      part.push_back(
          stringized_leaf(ctx, operand_leaves(ctx, macro, tree_node(leaf, PA_OP), spans), at));
    } else {
      part = operand_leaves(ctx, macro, leaf, spans);
    }
    if (paste) {
      paste_leaves(ctx, out, part, at, &joined);
      out.swap(joined);
      paste = false;
    } else {
      out.insert(out.end(), part.begin(), part.end());
    }
  }
  push_leaves(ctx, out);
}

/* Whether a word of class c is expanded where the token supply stands: in
** host C every macro, in a host expression or SQL datatype none that is
** also an SQL word (as c_word and sql_word decide). */
bool expandable_here(const MainParseContext *ctx, const NameClass *c) {
  return c->macro && !ctx->no_expansion &&
         !((ctx->host_expression || ctx->datatype) && c->sql_code != G3_ID);
}

bool expand_macro(MainParseContext *ctx, NameClass *c, unsigned line, unsigned column,
                  const char *file, const char *input);

/*
** Argument leaves [from, to) macro-expanded on their own, as C expands an
** argument before it takes its parameter's place, appended to out. False
** (out as it was) when nothing in them names a macro, or when the
** expansion leaves the name of a macro that is being expanded: that name
** must stay a name, which the rescan of the body would not know, so the
** argument is then used as written and expanded with the body. The word
** after "defined" is never expanded.
*/
bool expand_argument(MainParseContext *ctx, size_t from, size_t to, const char *input,
                     std::vector<TreeNode *> *out) {
  bool any = false;
  for (size_t k = from; k < to && !any; k++) {
    TreeNode *leaf = ctx->macro_leaves[k];
    any = leaf && leaf->kind == P_ID && expandable_here(ctx, class_of(ctx, symrep(leaf)));
  }
  if (!any) return false;
  size_t kept = out->size();
  std::vector<TreeNode *> saved;
  saved.swap(ctx->node_stack);
  for (size_t k = to; k-- > from;)
    if (ctx->macro_leaves[k]) ctx->node_stack.push_back(ctx->macro_leaves[k]);
  bool painted = false, after_defined = false;
  TokenRecord eof{};
  while (TreeNode *leaf = next_preprocessed_leaf(ctx, &eof, input)) {
    bool word = leaf->kind == P_ID;
    if (word && !after_defined) {
      NameClass *c = class_of(ctx, symrep(leaf));
      if (expandable_here(ctx, c)) {
        if (c->expanding) painted = true;
        else if (expand_macro(ctx, c, leaf->line, leaf->column, leaf->file, input)) continue;
      }
    }
    if (word) after_defined = !after_defined && std::strcmp(symrep(leaf), "defined") == 0;
    else after_defined = after_defined && is_punct(leaf, '(');
    out->push_back(leaf);
  }
  ctx->node_stack.swap(saved);
  if (painted) out->resize(kept);
  return !painted;
}

/*
** The spans of the arguments just collected (their starts from starts on
** in ctx->macro_arguments): when one names a macro, every argument is
** added again after them, expanded where expand_argument expands it.
*/
ArgumentSpans expand_arguments(MainParseContext *ctx, size_t starts, const char *input) {
  ArgumentSpans spans{starts, starts, ctx->macro_leaves.size(), ctx->macro_leaves.size(),
                      static_cast<int32_t>(ctx->macro_arguments.size() - starts)};
  std::vector<TreeNode *> leaves;
  std::vector<uint32_t> at;
  bool expanded = false;
  for (int32_t p = 0; p < spans.given; p++) {
    auto [from, to] = spans.of(ctx, p, true);
    at.push_back(static_cast<uint32_t>(leaves.size()));
    if (expand_argument(ctx, from, to, input, &leaves)) {
      expanded = true;
    } else {
      leaves.insert(leaves.end(), ctx->macro_leaves.begin() + static_cast<std::ptrdiff_t>(from),
                    ctx->macro_leaves.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  if (!expanded) return spans;
  spans.expanded = ctx->macro_arguments.size();
  for (uint32_t a : at) ctx->macro_arguments.push_back(static_cast<uint32_t>(spans.raw_end + a));
  ctx->macro_leaves.insert(ctx->macro_leaves.end(), leaves.begin(), leaves.end());
  spans.expanded_end = ctx->macro_leaves.size();
  return spans;
}

/* The P_ENDMACRO node that ends the expansions of class c, made at the first. */
void make_end_marker(MainParseContext *ctx, NameClass *c, unsigned line, unsigned column, const char *file) {
  c->end_marker = new_preproc_node(ctx->pp, P_ENDMACRO, line, column, file);
  check_or_abort(c->end_marker != nullptr, 30300, 6);
  tree_set_text(c->end_marker, PL_SYMRP, c->name);
}

/*
** Expands the macro of class c at the position when it names one that is
** not being expanded: the body (with the arguments in the places of the
** parameters) goes on the node stack above the marker that ends the
** expansion. Returns whether an expansion was started.
*/
bool expand_macro(MainParseContext *ctx, NameClass *c, unsigned line, unsigned column, const char *file,
                  const char *input) {
  if (c->expanding || !c->macro) return false;
  TreeNode *macro = c->macro;
  ChunkedArray *index = tree_list(macro, PAS_ARGINDEX);
  if (index) {
    /* As in C, the name of a function-like macro is expanded only when a
    ** "(" follows it: without one it stays an identifier (a function of
    ** the same name, or its address). */
    TokenRecord eof{};
    TreeNode *next = next_preprocessed_leaf(ctx, &eof, input);
    if (next) ctx->node_stack.push_back(next);
    if (!is_punct(next, '(')) return false;
  }
  macro->line = line;
  macro->column = column;
  macro->file = file;
  ChunkedArray *body = tree_list(macro, PAS_BODY);
  /* the body's leaves stand where the name does; an object-like macro's go
  ** onto the stack on the way, above the end marker, and are turned over
  ** there so that the first is on top */
  std::vector<TreeNode *> &stack = ctx->node_stack;
  if (!index) {
    if (!c->end_marker) make_end_marker(ctx, c, line, column, file);
    stack.push_back(c->end_marker);
  }
  size_t pushed_from = stack.size();
  for (int32_t j = body ? body->first : 0, run = 0; body && j <= body->last; j += run) {
    TreeNode *const *leaves = reinterpret_cast<TreeNode *const *>(array_run(body, j, &run));
    for (int32_t k = 0; k < run; k++) {
      if (TreeNode *leaf = leaves[k]) {
        leaf->line = line;
        leaf->column = column;
        leaf->file = file;
        if (!index) stack.push_back(leaf);
      }
    }
  }
  if (!index) {
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(pushed_from), stack.end());
    c->expanding = true;
    return true;
  }
  if (!c->end_marker) make_end_marker(ctx, c, line, column, file);
  size_t leaves = ctx->macro_leaves.size();
  size_t starts = ctx->macro_arguments.size();
  bool collected = collect_arguments(ctx, macro, input);
  if (collected) {
    ArgumentSpans spans = expand_arguments(ctx, starts, input);
    ctx->node_stack.push_back(c->end_marker);
    push_function_body(ctx, macro, spans, line, column, file);
  }
  ctx->macro_leaves.resize(leaves);
  ctx->macro_arguments.resize(starts);
  if (!collected) return true;
  c->expanding = true;
  return true;
}

}  // namespace

void spell_token_text(TokenRecord *t, int spelling) { spell(t, spelling); }

bool try_expand_macro(MainParseContext *ctx, const char *name, unsigned line, unsigned column,
                      const char *file, const char *input) {
  return expand_macro(ctx, name_class(ctx, name), line, column, file, input);
}

int c_keyword_code(MainParseContext *, const char *text) {
  int16_t c, sql;
  word_codes(text, &c, &sql);
  return c;
}

int sql_keyword_code(MainParseContext *, const char *text) {
  int16_t c, sql;
  word_codes(text, &c, &sql);
  return sql;
}

bool is_typedef_name(MainParseContext *ctx, const char *text) {
  return name_class(ctx, text)->typedef_name;
}

bool is_sql_identifier(const char *text) {
  if (!text || !std::isalpha(static_cast<unsigned char>(*text))) return false;
  for (const char *p = text + 1; *p; p++)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '$' && *p != '_' && *p != '#') return false;
  return true;
}

namespace {

/* Fills t as the word of class c with its code, or as an identifier (or typedef name) for G3_ID. */
void word_token(MainParseContext *ctx, TokenRecord *t, const NameClass *c, int code, const Position &at) {
  if (code != G3_ID) {
    fill(t, code, c->name, c->length, at);
    t->value.number = code;
  } else {
    make_identifier(ctx, t, c, at);
  }
}

/*
** Passes over the parenthesised group that follows an attribute or asm
** label (its leaves as written: nothing in it is expanded or read), with
** the dialect's qualifiers before it (__asm__ __volatile__ (...)). A word
** without a group after it stands alone.
*/
void skip_group(MainParseContext *ctx, const char *input) {
  TokenRecord eof{};
  TreeNode *leaf = next_preprocessed_leaf(ctx, &eof, input);
  while (leaf && (leaf->kind == P_NEWLIN ||
                  (leaf->kind == P_ID && class_of(ctx, symrep(leaf))->gnu == GNU_DROP)))
    leaf = next_preprocessed_leaf(ctx, &eof, input);
  if (!is_punct(leaf, '(')) {
    if (leaf) ctx->node_stack.push_back(leaf);
    return;
  }
  for (int depth = 1; depth > 0;) {
    leaf = next_preprocessed_leaf(ctx, &eof, input);
    if (!leaf) return;
    if (is_punct(leaf, '(')) depth++;
    else if (is_punct(leaf, ')')) depth--;
  }
}

/*
** The host-C reading of an identifier word at a position: a macro name is
** expanded (false, t untouched), any other word fills t (true) as a C
** keyword or precompiler word, FROM, INTO or INDICATOR in a host
** expression, or an identifier or typedef name.
*/
bool c_word(MainParseContext *ctx, TokenRecord *t, const char *word, const Position &at, const char *input) {
  NameClass *c = class_of(ctx, word);
  bool sql_word = c->sql_code != G3_ID;
  if (c->macro && !ctx->no_expansion && !(ctx->host_expression && sql_word) &&
      expand_macro(ctx, c, at.line, at.column, at.file, input))
    return false;
  if (c->gnu == GNU_DROP || c->gnu == GNU_SKIP_GROUP) {
    if (c->gnu == GNU_SKIP_GROUP) skip_group(ctx, input);
    return false;
  }
  if (c->gnu == GNU_REFUSED && option_is(ctx->driver->options, OPT_PARSE, KW_FULL)) {
    refuse_full_parse(ctx, refused_construct(c->name), at.line, at.column, at.file);
    fill_eof(t, input);
    return true;
  }
  int code = c->c_code;
  if (code == G3_DEFINED) code = G3_ID;
  if (ctx->host_expression && code == G3_ID) {
    int s = c->sql_code;
    if (s == G3_FROM || s == G3_INTO || s == G3_INDICATOR) code = s;
  }
  word_token(ctx, t, c, code, at);
  return true;
}

/*
** The SQL reading of an identifier word at a position: after the
** statement's first word with classification asked for, any word but the
** kept statement words is ALIEN; in a datatype or host expression a macro
** name that is no SQL word is expanded (false, t untouched); any other
** word fills t (true) as an SQL word or an identifier or typedef name.
*/
bool sql_word(MainParseContext *ctx, TokenRecord *t, const char *word, const Position &at, const char *input) {
  NameClass *c = class_of(ctx, word);
  int code = c->sql_code;
  if (ctx->flag_word & FLAG_CLASSIFY_KEYWORD) {
    ctx->flag_word &= ~static_cast<uint16_t>(FLAG_CLASSIFY_KEYWORD);
    static const int kept[] = {399, 401, 425, 368, 381, 384, 359, 361, 366, 497};
    bool keep = false;
    for (int k : kept) keep = keep || k == code;
    if (!keep) {
      fill(t, G3_ALIEN, c->name, c->length, at);
      t->value.number = G3_ALIEN;
      stmt_text_append(ctx, c->name, at.line, at.column);
      return true;
    }
  }
  if (code == G3_ID && c->macro && (ctx->datatype || ctx->host_expression) &&
      expand_macro(ctx, c, at.line, at.column, at.file, input))
    return false;
  if (code == G3_DEFINED) code = G3_ID;
  word_token(ctx, t, c, code, at);
  return true;
}

/* A punctuator's token: its code and its spelling. */
void fill_punct(TokenRecord *t, int code, const TreeNode *leaf) {
  fill_spelled(t, code, code, leaf);
  t->value.number = code;
}

}  // namespace

namespace {


/* The bodies of next_c_token and next_sql_token, inline in the token sources, which call them for every token. */
[[gnu::always_inline]] inline TokenRecord *read_c_token(MainParseContext *ctx, const char *input) {
  const char *again;
  Position again_at;
  if (TokenRecord *t = pop_pushed(ctx, &again, &again_at)) return t;
  TokenRecord *t = new_token(ctx);
  if (again && c_word(ctx, t, again, again_at, input)) return t;
  for (;;) {
    TreeNode *leaf = next_leaf(ctx, t, input);
    if (!leaf) return t;
    switch (leaf->kind) {
      case P_ID:
        if (c_word(ctx, t, text_of<P_ID>(leaf), position_of(leaf), input)) return t;
        continue;
      case P_PUNCT: {
        int code = punct_code(leaf);
        if (code == G3_DBLSTAR) {
          TokenRecord *second = new_token(ctx);
          fill(second, '*', "*", 1, position_of(leaf));
          second->column = leaf->column + 1;
          second->value.number = '*';
          unget_token(ctx, second);
          code = '*';
        } else if (code == G3_DEC && ctx->host_expression) {
          if (!skip_line_comment(ctx, t, input)) return t;
          continue;
        }
        fill_punct(t, code, leaf);
        return t;
      }
      case P_HINT:
      case P_NEWLIN:
        continue;
      case P_SYMB:
        report_token_error(ctx, "S", KPE_BAD_SYMBOL, leaf->line, leaf->column, leaf->file);
        continue;
      default:
        if (map_directive_leaf(leaf, t)) {
          steer_scanner(ctx, leaf);
          return t;
        }
        check_or_abort(false, 30300, 7);
        return t;
    }
  }
}

[[gnu::always_inline]] inline TokenRecord *read_sql_token(MainParseContext *ctx, const char *input) {
  const char *again;
  Position again_at;
  if (TokenRecord *t = pop_pushed(ctx, &again, &again_at)) return t;
  TokenRecord *t = new_token(ctx);
  if (again && sql_word(ctx, t, again, again_at, input)) return t;
  for (;;) {
    TreeNode *leaf = next_leaf(ctx, t, input);
    if (!leaf) return t;
    switch (leaf->kind) {
      case P_ID:
        if (sql_word(ctx, t, text_of<P_ID>(leaf), position_of(leaf), input)) return t;
        continue;
      case P_PUNCT: {
        int code = punct_code(leaf);
        if (code == G3_DEC) {
          if (!skip_line_comment(ctx, t, input)) return t;
          continue;
        }
        fill_punct(t, code, leaf);
        return t;
      }
      case P_NEWLIN:
        continue;
      case P_HINT:
        fill(t, G3_HINT, symrep(leaf), leaf);
        t->value.ref = const_cast<char *>(symrep(leaf));
        return t;
      case P_SYMB: {
        const char *text = symrep(leaf);
        if (std::strncmp(text, "--", 2) == 0) {
          fill(t, G3_RANDOM, text, leaf);
          t->value.number = G3_RANDOM;
          return t;
        }
        if (is_sql_identifier(text)) {
          TreeNode *n = new_main_node(ctx, T_ID, leaf->line, leaf->column, leaf->file);
          tree_set_text(n, L_SYMREP, shared_name(ctx, text));
          fill(t, G3_ID, text, leaf);
          t->value.ref = n;
          return t;
        }
        report_token_error(ctx, "S", KPE_BAD_SYMBOL, leaf->line, leaf->column, leaf->file);
        continue;
      }
      default:
        if (map_directive_leaf(leaf, t)) {
          steer_scanner(ctx, leaf);
          return t;
        }
        check_or_abort(false, 30300, 8);
        return t;
    }
  }
}

}  // namespace

TokenRecord *next_c_token(MainParseContext *ctx, const char *input) { return read_c_token(ctx, input); }

TokenRecord *next_sql_token(MainParseContext *ctx, const char *input) { return read_sql_token(ctx, input); }

/* The two sources the engine calls for every token, and once more to give it back. */
TokenRecord *token_source_callback(void *source, void *context, int operation, const TokenSourceArgs *args) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (operation == VORN_OP_NEXT) {
    TokenRecord *t = next_c_token(ctx, input_of(source));
    /* a token read again after a push-back (error recovery reads the same
    ** ones more than once) is kept once, so the ring holds the tokens in
    ** the order they stand */
    bool again = false;
    for (const auto &r : ctx->recent)
      again = again || (t->line == r.line && t->column == r.column && t->code == r.code);
    if (!again) {
      ctx->recent[ctx->recent_next] = {t->code, t->line, t->column};
      ctx->recent_next = (ctx->recent_next + 1) & 7;
      if (t->code == G3_EXEC_ZULMAR) ctx->last_exec_zulmar = {t->code, t->line, t->column};
      else if (t->code == G3_EXEC_SQL) ctx->exec_sql_count++;
      else if (t->code == '(') ctx->c_parens++;
      else if (t->code == ')' && ctx->c_parens > 0 && --ctx->c_parens == 0 &&
               ctx->ifdef_in_parens.line != 0 && ctx->ifdef_parens_end.line == 0)
        ctx->ifdef_parens_end = {t->code, t->line, t->column};
    }
    return t;
  }
  if (operation == VORN_OP_RELEASE && args) {
    release_token_record(ctx, args->token);
    return nullptr;
  }
  if (operation == VORN_OP_REPORT && args && !ctx->refused)
    host_c_syntax_error(ctx, args, input_of(source));
  else common_source(ctx, operation, args, input_of(source));
  return nullptr;
}

TokenRecord *sql_token_source(void *source, void *context, int operation, const TokenSourceArgs *args) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (operation == VORN_OP_NEXT) return next_sql_token(ctx, input_of(source));
  if (operation == VORN_OP_RELEASE && args) {
    release_token_record(ctx, args->token);
    return nullptr;
  }
  return common_source(ctx, operation, args, input_of(source));
}

TokenRecord *kxsql_block_token_source(void *source, void *context, int operation,
                                      const TokenSourceArgs *args) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (operation != VORN_OP_NEXT) return common_source(ctx, operation, args, input_of(source));
  TokenRecord *t = next_sql_token(ctx, input_of(source));
  bool quiet = t->code == G3_END_EXEC || t->code == G3_INDICATOR || t->code == G3_END ||
               (t->code == ';' && ctx->flag_word == FLAG_CHECK_STATEMENT);
  if (!quiet) {
    if (t->code == G3_HINT) {
      stmt_text_append(ctx, token_spelling(SPELL_HINT_OPEN), t->line, t->column);
      stmt_text_append(ctx, static_cast<const char *>(t->value.ref), t->line, t->column);
      stmt_text_append(ctx, token_spelling(SPELL_HINT_CLOSE), 0, 0);
    } else if (t->code == G3_ID) {
      stmt_text_append(ctx, token_name(t), t->line, t->column);
    } else {
      append_token_text(ctx, t);
    }
  }
  int c = t->code;
  if (c != G3_ID && c != ':' && c != ';' && c != G3_END && c != G3_END_EXEC && c != G3_INDICATOR)
    t->code = G3_RANDOM;
  return t;
}

TokenRecord *ddl_token_source(void *source, void *context, int operation, const TokenSourceArgs *args) {
  auto *ctx = static_cast<MainParseContext *>(context);
  if (operation != VORN_OP_NEXT) return common_source(ctx, operation, args, input_of(source));
  const char *input = input_of(source);
  TokenRecord *t = next_sql_token(ctx, input);
  while (t->code == G3_HINT) t = next_sql_token(ctx, input);
  if (t->code == ':') {
    append_token_text(ctx, t);
    TokenRecord *after = next_sql_token(ctx, input);
    /* a statement with a syntax error may be read as DDL only because the
    ** recovery made up its verb (SELEC read as ALTER SELEC): its host
    ** variables are then no fault of their own */
    if (after->code == G3_ID && ctx->recovered_at_count != ctx->exec_sql_count)
      report_token_error(ctx, "S", KPE_HOST_VARIABLE_IN_DDL, after->line, after->column, input);
    t = after;
  }
  if (t->code == ';' || t->code == G3_END || t->code == G3_END_EXEC) return t;
  append_token_text(ctx, t);
  static const int kept[] = {499, 498, 500, 417, 543, 467, 544};
  bool keep = false;
  for (int k : kept) keep = keep || k == t->code;
  if (!keep) t->code = G3_RANDOM;
  return t;
}

bool keyword_as_identifier(void *context, int code, TokenRecord *token) {
  if (code < 313 || code == G3_STRING || code == G3_CONST) return false;
  /* the compound words of embedded statements (EXEC SQL, EXEC ZULMAR ELSE,
  ** END-EXEC...) name nothing: one out of place, such as an EXEC ZULMAR
  ** ENDIF without its IFDEF, is a syntax error where it stands */
  static const int kCompounds[] = {G3_END_EXEC,          G3_EXEC_ZULMAR,   G3_EXEC_ZULMAR_ELSE,
                                   G3_EXEC_ZULMAR_ENDIF, G3_EXEC_SQL,      G3_EXEC_SQL_BEGIN,
                                   G3_EXEC_SQL_END,      G3_EXEC_SQL_TYPE, G3_EXEC_SQL_VAR};
  for (int k : kCompounds)
    if (code == k) return false;
  auto *ctx = static_cast<MainParseContext *>(context);
  TreeNode *n = new_main_node(ctx, T_ID, token->line, token->column, token->file);
  tree_set_text(n, L_SYMREP, shared_name(ctx, token->text));
  token->value.ref = n;
  return true;
}

/* Enters the names a typedef declares; a declarator chain not ending in a name aborts (30300). */
void register_typedef_names(MainParseContext *ctx, TreeNode *declaration) {
  TreeNode *type = tree_node(declaration, A_TYPE);
  ChunkedArray *list = tree_list(declaration, AS_LIST);
  int32_t n = list ? array_count(list) : 0;
  for (int32_t i = 0; i < n; i++) {
    TreeNode *d = tree_node(tree_list_node(list, list->first + i), A_DECLTR);
    while (d && d->kind != T_ID) {
      check_or_abort(d->kind == T_ARR_D || d->kind == T_DECLTR || d->kind == T_F_DECL || d->kind == T_FUNC_D,
                     30300, 9);
      d = tree_node(d, A_NAME);
    }
    check_or_abort(d != nullptr, 30300, 9);
    const char *name = tree_text(d, L_SYMREP);
    if (name) note_typedef_name(ctx, name, type);
  }
}

void report_syntax_error(MainParseContext *ctx, const char *message, unsigned line, unsigned column,
                         const char *file) {
  if (ctx->refused) {
    /* the input was cut short where full parsing refused a form: said already */
    ctx->status = PASS2_SYNTAX_STATUS;
    return;
  }
  std::string heading = kz_msg_format(&ctx->pp->kg2, KG2_SYNTAX, static_cast<int>(line),
                                      static_cast<int>(column), file ? file : "");
  std::fputs(heading.c_str(), stdout);
  diag_report(ctx->diag, "S", 2201, line, column, file, message ? message : "");
  ctx->status = PASS2_SYNTAX_STATUS;
}

const char *refused_construct(const char *word) {
  static const struct {
    const char *word;
    const char *construct;
  } kRefused[] = {
      {"_Static_assert", "a static assertion (_Static_assert)"},
      {"_Generic", "a generic selection (_Generic)"},
      {"typeof", "typeof"},
      {"__typeof", "typeof (__typeof)"},
      {"__typeof__", "typeof (__typeof__)"},
      {"__auto_type", "__auto_type"},
      {"_Atomic", "an atomic type (_Atomic)"},
      {"_Complex", "a complex type (_Complex)"},
      {"__complex__", "a complex type (__complex__)"},
      {"_Imaginary", "an imaginary type (_Imaginary)"},
      {"__builtin_offsetof", "offsetof (__builtin_offsetof)"},
      {"__builtin_types_compatible_p", "__builtin_types_compatible_p"},
      {"__builtin_choose_expr", "__builtin_choose_expr"},
      {"__label__", "a local label (__label__)"},
  };
  if (!word || (word[0] != '_' && word[0] != 't')) return nullptr;
  for (const auto &r : kRefused)
    if (std::strcmp(word, r.word) == 0) return r.construct;
  return nullptr;
}

/* Refuses the input with message number (text) at line and column: one
** message, and the parse ends. */
static void refuse_parse(MainParseContext *ctx, int number, const std::string &text, unsigned line,
                         unsigned column, const char *file) {
  std::string heading = kz_msg_format(&ctx->kpe, KPE_CONSOLE_LINE, static_cast<int>(line),
                                      static_cast<int>(column), file ? file : "");
  std::fputs(heading.c_str(), stdout);
  diag_report(ctx->diag, "S", 2000 + number, line, column, file, text.c_str());
  ctx->status = static_cast<uint16_t>(number);
  ctx->refused = true;
  /* the rest of the input is not read: the parse meets its end next */
  ctx->node_stack.clear();
  ctx->items_list = nullptr;
  for (TokenRecord *t : ctx->pushed) release_token_record(ctx, t);
  ctx->pushed.clear();
}

void refuse_full_parse(MainParseContext *ctx, const char *construct, unsigned line, unsigned column,
                       const char *file) {
  if (ctx->refused || !option_is(ctx->driver->options, OPT_PARSE, KW_FULL)) return;
  refuse_parse(ctx, KPE_FULL_PARSE_REFUSED,
               kz_msg_format(&ctx->kpe, KPE_FULL_PARSE_REFUSED, construct), line, column, file);
}

namespace {

/* An EXEC ZULMAR IFDEF or IFNDEF among a function's parameters, whose
** branches the parse could not read as declarations: refused as code
** generation refuses one it could read (KCS 398), at the directive. */
void refuse_directive_among_parameters(MainParseContext *ctx, const char *file) {
  KzFacility kcs;
  kz_facility_open(&kcs, ctx->driver->env, KZ_PRODUCT, "KCS");
  std::string text = kz_msg(&kcs, KCS_DIRECTIVE_AMONG_PARAMETERS);
  kz_facility_close(&kcs);
  refuse_parse(ctx, KCS_DIRECTIVE_AMONG_PARAMETERS, text, ctx->ifdef_in_parens.line,
               ctx->ifdef_in_parens.column, file);
}

}  // namespace

void report_token_error(MainParseContext *ctx, const char *severity, int number, unsigned line,
                        unsigned column, const char *file) {
  std::string heading = kz_msg_format(&ctx->kpe, KPE_CONSOLE_LINE, static_cast<int>(line),
                                      static_cast<int>(column), file ? file : "");
  std::fputs(heading.c_str(), stdout);
  ctx->status = static_cast<uint16_t>(number);
  diag_report(ctx->diag, severity, 2000 + number, line, column, file, kz_msg(&ctx->kpe, number));
}
