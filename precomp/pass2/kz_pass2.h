/*
** Pass 2 of the precompiler: the main grammar over the preprocessing trees
** of pass 1. The token supply walks those trees lazily, carrying out
** directives, expanding macros and evaluating #if conditions on the way,
** and classifies each leaf into a main-grammar token for one of the four
** sub-grammars (host C, SQL, KX/SQL block, DDL). The grammar actions build
** the main tree that code generation walks.
*/
#ifndef KZ_PASS2_H
#define KZ_PASS2_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kz_preproc.h"
#include "vorn.h"

/* Token codes of the main grammar that the token supply and actions test. */
enum {
  G3_END = 0, G3_DEFINED = 320, G3_ID = 349, G3_TYPEDEF_NAME = 350, G3_STRING = 351,
  G3_CONST = 352, G3_IMMED = 353, G3_END_EXEC = 373, G3_EXEC_ZULMAR = 374,
  G3_EXEC_ZULMAR_ELSE = 375, G3_EXEC_ZULMAR_ENDIF = 376, G3_EXEC_SQL = 378,
  G3_EXEC_SQL_BEGIN = 379, G3_EXEC_SQL_END = 380, G3_EXEC_SQL_TYPE = 382, G3_EXEC_SQL_VAR = 383,
  G3_INDICATOR = 391, G3_INTO = 393, G3_FROM = 447, G3_INCSQL = 490, G3_RANDOM = 496,
  G3_ALIEN = 512, G3_HINT = 513,
  G3_DBLSTAR = 311, G3_DEC = 306,
  G3_SHORT = 334, G3_LONG = 331, G3_UNSIGNED = 344, G3_STRUCT = 340
};

/* KPE message numbers of the token supply and the #if evaluation. */
enum {
  KPE_BAD_SYMBOL = 200,
  KPE_EOF_IN_ARGUMENTS = 203,
  KPE_SQL_INCLUDE_HERE = 204,
  KPE_CONSOLE_LINE = 205,
  KPE_HOST_VARIABLE_IN_DDL = 206,
  KPE_DEFINE_WITHOUT_NAME = 207,
  KPE_INCLUDE_WITHOUT_NAME = 208,
  KPE_MACRO_ARGUMENTS = 209,
  KPE_PREPROCESSOR_OPERATOR = 210,
  KPE_IF_DIVISION_BY_ZERO = 211,
  KPE_FULL_PARSE_REFUSED = 212,
  KPE_FULL_PARSE_HINT = 213
};

/* The code-generation message (facility KCS) the parse reports for an
** EXEC ZULMAR IFDEF among parameters that it cannot read. */
enum { KCS_DIRECTIVE_AMONG_PARAMETERS = 398 };

/* Status of pass 2 after a syntax message. */
enum { PASS2_SYNTAX_STATUS = 201 };

/* One file brought in by EXEC SQL INCLUDE (the input file first, at line 0). */
struct IncludedFile {
  uint32_t line;
  const char *name;
  const char *including;
};

/*
** What the token supply knows of one identifier, found by the address of
** its shared text: its word codes, worked out once, and its typedef and
** macro state, kept in step as typedefs are declared and macros defined
** and undefined, so a word read again costs one lookup.
*/
struct NameClass {
  const char *name = nullptr;      /* the shared text */
  TreeNode *macro = nullptr;       /* its P_MACRO record while it names a macro */
  TreeNode *end_marker = nullptr;  /* the P_ENDMACRO node of its expansions, made at the first */
  int16_t c_code = 0;              /* C keyword or precompiler word code; G3_ID for none */
  int16_t sql_code = 0;            /* SQL word code; G3_ID for none */
  uint32_t length = 0;             /* of the text */
  bool typedef_name = false;
  bool expanding = false;          /* its expansion is under way */
  uint8_t gnu = 0; /* GNU_*: what host C makes of a word of the compiler's dialect */
};

/* The words of the C compiler's dialect that system headers use, as host C
** reads them (see gnu_word_kind). */
enum GnuWord : uint8_t {
  GNU_NONE = 0,
  GNU_DROP,       /* a qualifier or marker that says nothing of a host variable: passed over */
  GNU_SKIP_GROUP, /* passed over with the parenthesised group after it (attributes, asm labels) */
  GNU_TYPE,       /* a built-in type name: read as a typedef name */
  GNU_REFUSED     /* a form full parsing does not read (refused_construct) */
};

/* The classes by their text's address (an open-addressed table, a power of
** two of slots, at most half full); the records never move. */
struct NameClassTable {
  std::vector<NameClass *> slots;
  std::deque<NameClass> classes;
};

/* What pass 2 hands to code generation: the main tree and the input files. */
struct MainTreeResult {
  TreeNode *root = nullptr;            /* T_TRANSU */
  int main_arena = -1;
  std::vector<IncludedFile> files;     /* the input first, then EXEC SQL INCLUDE files */
};

/* The state of pass 2. */
struct MainParseContext {
  TreeNode *root = nullptr;            /* the main tree's root, set by the host-C actions */
  int main_arena = -1;                 /* index of the main tree's arena */
  int input_arena = -1;                /* index of the input file's preprocessing arena */
  NodeArena *input = nullptr;          /* that arena */
  uint32_t bind_counter = 0;
  int32_t if_result = 0;
  bool compiler_macros_pending = false; /* the C compiler's macros are still to be defined */
  uint8_t defined_guard = 0;
  uint8_t host_expression = 0;
  uint8_t datatype = 0;
  uint32_t no_expansion = 0;
  /* full parsing met a form it does not read and said so: the input ends
  ** there and further syntax messages say nothing new */
  bool refused = false;
  bool partial_hint_given = false; /* the hint after a syntax error in host C */
  /* where the declare section read last begins and ends (line 0: not read
  ** yet), for telling a syntax error in it, which partial parsing meets too */
  struct Place {
    uint32_t line, column;
    const char *file;
  };
  Place section_begin{}, section_end{};
  /* the last tokens host C read (code and position, in a ring), for
  ** naming the form at a syntax error, which is reported after the
  ** recovery has read on; a token read again counts once */
  struct ReadToken {
    int16_t code;
    uint32_t line, column;
  } recent[8] = {};
  uint8_t recent_next = 0;
  int32_t c_parens = 0; /* '(' less ')' among those tokens */
  /* the last EXEC ZULMAR IFDEF or IFNDEF read inside parentheses (a
  ** parameter list; line 0 for none) and the ')' that closed them (line 0
  ** while open): a syntax error between the two is the directive's */
  ReadToken ifdef_in_parens{};
  ReadToken ifdef_parens_end{};
  ReadToken last_exec_zulmar{};        /* the last EXEC ZULMAR read: where a directive starts */
  /* embedded statements begun (EXEC SQL read), and the count when the last
  ** error recovery started: equal while the statement under way has a
  ** syntax error, whose repair (a verb made up for a misspelt one) is no
  ** ground for further errors */
  uint32_t exec_sql_count = 0;
  uint32_t recovered_at_count = UINT32_MAX;
  /* the last error recovery started inside an embedded statement (in C:
  ** a host expression, an SQL datatype, a WHENEVER DO call), which partial
  ** parsing reads too; noted before its repair ends that statement */
  bool recovered_in_statement = false;
  char *statement_text = nullptr;      /* the statement's text: a block the node taking it keeps */
  size_t statement_length = 0;
  size_t statement_capacity = 0;
  ChunkedArray *position_map = nullptr;  /* SQ_MAP nodes of the statement */
  std::vector<TreeNode *> node_stack;    /* preprocessing nodes still to read, top last */
  /* the run of items of the list read last (items_list, its next item at
  ** index items_first): the next item of that list, read on, is taken
  ** from here without a lookup (the lists of the trees are never freed
  ** while pass 2 runs, so no other list takes this one's address) */
  ChunkedArray *items_list = nullptr;
  int32_t items_first = 0;
  TreeNode *const *items_next = nullptr;
  TreeNode *const *items_end = nullptr;
  std::vector<TokenRecord *> pushed;     /* pushed-back tokens, last pushed last */
  /* released token records, handed out again first: a chain through their values */
  TokenRecord *spare_tokens = nullptr;
  PreprocessorContext *pp = nullptr;
  std::vector<IncludedFile> included;
  TreeHeap *heap = nullptr;
  DriverContext *driver = nullptr;
  DiagnosticsCollector *diag = nullptr;
  const MemoryCallbacks *mem = nullptr;
  KzFacility kpe;
  uint16_t status = 0;
  uint16_t clause_depth = 0;
  uint16_t flag_word = 0;
  NameClassTable names;                  /* identifiers met so far */
  /* the leaves of the macro arguments being collected, and where each argument starts */
  std::vector<TreeNode *> macro_leaves;
  std::vector<uint32_t> macro_arguments;
  std::vector<int32_t> macro_params;     /* per body position, the parameter it names or -1 */
  const char *input_name = nullptr;
  /* kept for the #if parses, which are many: the G1 catalogues and one machine block */
  lxmfile *if_messages = nullptr;
  lxmfile *if_engine_messages = nullptr;
  bool if_messages_open = false;
  void *if_machine = nullptr;
  bool if_machine_busy = false;
  TreeNode *first_input_item = nullptr; /* the input file's first top-level item */
  TreeNode *last_input_item = nullptr;  /* the input file's top-level item taken last */
  int leaf_holders = 0;                 /* readers holding leaves of items already taken */
};

/* Marks a reader that keeps leaves of the input file's items past their
** turn (macro arguments): while one is alive, no block is released. */
struct LeafHold {
  MainParseContext *ctx;
  explicit LeafHold(MainParseContext *c) : ctx(c) { ctx->leaf_holders++; }
  ~LeafHold() { ctx->leaf_holders--; }
  LeafHold(const LeafHold &) = delete;
  LeafHold &operator=(const LeafHold &) = delete;
};

/* Flag-word bits. */
enum { FLAG_CHECK_STATEMENT = 1, FLAG_CLASSIFY_KEYWORD = 2 };

/* --- Parse context (kz_parse_context.cpp) --- */

/*
** Sets the context up for pass 2 over the input file's preprocessing arena:
** the main-tree arena, the node stack holding the input's root, the input
** file list, facility KPE, the pass-2 predefined names. Returns 0, or -1
** when memory is short or the input has no tree.
*/
int main_parse_context_init(TreeHeap *heap, DriverContext *driver, const MemoryCallbacks *mem,
                            DiagnosticsCollector *diag, int input_arena, PreprocessorContext *pp,
                            MainParseContext *ctx);
/* Closes facility KPE and frees the spare token records; the tree and its
** texts stay with the run's memory. */
void main_parse_context_free(MainParseContext *ctx);
/* A zero-filled main-tree node of kind at the position; aborts (30100) when memory is short. */
inline TreeNode *new_main_node(MainParseContext *ctx, NodeKind kind, unsigned line, unsigned column,
                               const char *file) {
  TreeNode *n = arena_new_node(ctx->heap, kind, ctx->main_arena);
  check_or_abort(n != nullptr, 30100, 1);
  n->line = line;
  n->column = column;
  n->file = file;
  return n;
}
/* A fresh copy of text from the run's allocator. */
char *context_strdup(MainParseContext *ctx, const char *text);
/* The run's shared copy of an identifier's text (never written); aborts (30100) when memory is short. */
const char *shared_name(MainParseContext *ctx, const char *text);
/* The allocation adapters of the G1 and G3 drivers. */
void *context_alloc(void *ctx, size_t size);
void context_release(void *ctx, void *block);
/* A new node list; appends a node to one (aborting when memory is short). */
ChunkedArray *new_node_list(MainParseContext *ctx);
/*
** The token supply took item off the top-level list of list_owner. When
** that is the input file's root and nothing else is in flight (alone: no
** other node stacked; no leaves held), every item before the last one taken has been
** read for good: the input tree's blocks older than the one before that
** item's go back for the main tree's nodes to use (those of the nodes
** made before the first item, the predefined macros', stay). Inline: the
** token supply takes every item of the input file through it.
*/
[[gnu::always_inline]] inline void input_item_taken(MainParseContext *ctx, TreeNode *list_owner, TreeNode *item,
                                                    bool alone) {
  if (!ctx->input || list_owner != ctx->input->root) return;
  if (!ctx->first_input_item) ctx->first_input_item = item;
  else if (alone && ctx->leaf_holders == 0)
    arena_release_before(ctx->heap, ctx->input, ctx->last_input_item, ctx->first_input_item);
  ctx->last_input_item = item;
}
/*
** A copy of a #define node with its name, parameters and body in the
** input file's arena, for the macro table: the macro outlives the blocks
** of the tree it was written in. The definition's lists are the copy's
** (holding the copied nodes). Aborts (30100) when memory is short.
*/
TreeNode *keep_macro_definition(MainParseContext *ctx, TreeNode *define);
void list_append(MainParseContext *ctx, ChunkedArray *list, TreeNode *node);

/* Statement text: a new statement, one token's text, the indicator colon. */
void stmt_text_start(MainParseContext *ctx);
void stmt_text_append(MainParseContext *ctx, const char *text, unsigned line, unsigned column);
void join_indicator_colon(MainParseContext *ctx);
/* The statement's text, which the node that stores it keeps; NULL when none. */
const char *stmt_text_take(MainParseContext *ctx);
/* "b" and the bind counter, which goes up by one. */
char *new_bind_name(MainParseContext *ctx);
/* The tag's L_SYMREP gets the "struct " prefix; the new text is returned. */
const char *prefix_struct_tag(MainParseContext *ctx, TreeNode *tag);
void mark_declare_section(MainParseContext *ctx, TreeNode *section);
TreeNode *varchar_struct_bound(MainParseContext *ctx, TreeNode *tag, ChunkedArray *members);

/* --- Token supply (kz_token_supply.cpp) --- */

TokenRecord *token_source_callback(void *source, void *context, int operation, const TokenSourceArgs *args);
TokenRecord *sql_token_source(void *source, void *context, int operation, const TokenSourceArgs *args);
TokenRecord *kxsql_block_token_source(void *source, void *context, int operation,
                                      const TokenSourceArgs *args);
TokenRecord *ddl_token_source(void *source, void *context, int operation, const TokenSourceArgs *args);
TokenRecord *next_c_token(MainParseContext *ctx, const char *input);
TokenRecord *next_sql_token(MainParseContext *ctx, const char *input);
/* The next leaf (or NULL, with *eof filled as the end token). */
TreeNode *next_preprocessed_leaf(MainParseContext *ctx, TokenRecord *eof, const char *input);
TreeNode *interpret_preprocessor_node(MainParseContext *ctx, TreeNode *node, const char *input);
bool try_expand_macro(MainParseContext *ctx, const char *name, unsigned line, unsigned column,
                      const char *file, const char *input);
int sql_keyword_code(MainParseContext *ctx, const char *text);
int c_keyword_code(MainParseContext *ctx, const char *text);
bool is_typedef_name(MainParseContext *ctx, const char *text);
/* The class of an identifier text, made at its first use (aborts (30300) when memory is short). */
NameClass *name_class(MainParseContext *ctx, const char *text);
/* Enters name as a typedef name (type: its declared type, or NULL for none). */
void note_typedef_name(MainParseContext *ctx, const char *name, TreeNode *type);
bool is_sql_identifier(const char *text);
bool keyword_as_identifier(void *context, int code, TokenRecord *token);
void register_typedef_names(MainParseContext *ctx, TreeNode *declaration);
void report_syntax_error(MainParseContext *ctx, const char *message, unsigned line, unsigned column,
                         const char *file);
void report_token_error(MainParseContext *ctx, const char *severity, int number, unsigned line,
                        unsigned column, const char *file);
/*
** With parse=full: S 2212 naming a form of C that full parsing does not
** read (construct, e.g. "a compound literal") at a position, suggesting
** parse=partial; the input then ends there (the parse stops at once) and
** no further syntax error is reported. Nothing in other modes.
*/
void refuse_full_parse(MainParseContext *ctx, const char *construct, unsigned line, unsigned column,
                       const char *file);
/* The construct a word of C names that full parsing refuses, or NULL. */
const char *refused_construct(const char *word);
/* A zero-filled token record from the run's allocator; aborts (30300) when memory is short. */
TokenRecord *allocate_token(MainParseContext *ctx);
/* Zero-fills a token record in 16-byte stores (a library or string call costs more for every token). */
inline void clear_token(TokenRecord *t) {
  typedef char Block __attribute__((vector_size(16), aligned(1), may_alias));
  static_assert(sizeof(TokenRecord) % sizeof(Block) == 0, "a record is whole blocks");
  auto *b = reinterpret_cast<Block *>(t);
#pragma GCC unroll 8
  for (size_t i = 0; i < sizeof(TokenRecord) / sizeof(Block); i++) b[i] = Block{};
}

/*
** A zero-filled token record: a released one again, else a new one. Every
** token is released soon after it is read: the few records in flight go
** round, and the allocator is asked only for the first of them.
*/
inline TokenRecord *new_token(MainParseContext *ctx) {
  TokenRecord *t = ctx->spare_tokens;
  if (!t) return allocate_token(ctx);
  kz_unpoison(t, sizeof *t);
  ctx->spare_tokens = static_cast<TokenRecord *>(t->value.ref);
  clear_token(t);
  return t;
}
/* Takes back a token record the engine is done with (NULL is allowed). Inline:
** every token comes back through it. */
inline void release_token_record(MainParseContext *ctx, TokenRecord *token) {
  if (!token) return;
  token->value.ref = ctx->spare_tokens;
  ctx->spare_tokens = token;
  kz_poison(token, sizeof *token);
}
void unget_token(MainParseContext *ctx, TokenRecord *token);

/* --- #if evaluation (kz_constexpr.cpp) --- */

/*
** The value of an #if or #elif condition (a P_SOURCE of its tokens); an
** error at its end is reported after its last token, or at the directive
** when it has none.
*/
int32_t eval_if_expression(MainParseContext *ctx, TreeNode *condition, const TreeNode *directive);
/*
** The value of a constant as C reads it: decimal, octal after a leading 0,
** hexadecimal after 0x; suffixes ignored; cut to 32 bits.
*/
int32_t constexpr_number(const char *text);

/* --- Grammar actions (kz_host_c_actions.cpp, kz_sql_actions.cpp) --- */

void host_c_actions(ParseMachine *m, int rule, void *context);
void kxsql_block_actions(ParseMachine *m, int rule, void *context);
void sql_actions(ParseMachine *m, int rule, void *context);
void ddl_actions(ParseMachine *m, int rule, void *context);
/* Each routine's plain rules, which the engine reduces without calling it. */
extern const VornRuleSet host_c_plain_rules;
extern const VornRuleSet kxsql_block_plain_rules;
extern const VornRuleSet sql_plain_rules;
extern const VornRuleSet ddl_plain_rules;

/* --- The pass (kz_pass2_run.cpp) --- */

/*
** Parses the program with the main grammar over the trees of pass 1 into
** ctx's main tree. Returns the parse status byte (grammar_driver.h); the
** context's status tells whether the pass failed.
*/
int parse_main(MainParseContext *ctx);

/*
** Pass 2 of a run after pass 1 on pp: returns 0, or 1 after F 2102 when the
** pass failed (its diagnostics are reported). When out is given, it receives
** the main tree and the list of input files for code generation.
*/
int pass2_run(DriverContext *driver, PreprocessorContext *pp, CharStream *stream,
              MainTreeResult *out = nullptr);

#endif /* KZ_PASS2_H */
