/*
** The preprocessing side of the precompiler's front end: the pass-1 context,
** the source scanner that turns a file into preprocessor-grammar tokens, the
** preprocessor grammar's tree-building actions, the macro table, the include
** search and the preprocessor's diagnostics.
**
** Pass 1 parses the input file with the preprocessor grammar into a
** preprocessing tree: the file's tokens and directives in source order, with
** every conditional kept whole. Nothing is expanded or decided here; pass 2
** walks the tree lazily, and an include it reaches is parsed then by a nested
** pass-1 parse on the same context.
*/
#ifndef KZ_PREPROC_H
#define KZ_PREPROC_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "glossa32_text.h"
#include "kz_diag.h"
#include "kz_intern.h"
#include "kz_run_context.h"
#include "kz_memory.h"
#include "kz_messages.h"
#include "kz_stream.h"
#include "kz_symtab.h"
#include "kz_tree.h"
#include "vorn.h"

struct PreprocessorContext;

/* A scanner mode: delivers the next token of the stream. */
typedef TokenRecord *(*ScannerMode)(PreprocessorContext *ctx, CharStream *s);

enum {
  PREPROC_PUSHBACK = 20,         /* token push-back stack */
  PREPROC_MACRO_BUCKETS = 1021,  /* macro table and being-expanded set, to begin with: they grow */
  PREPROC_DIRECTIVE_BUCKETS = 59
};

/* Statement flags of the scanner. */
enum {
  STMT_SQL = 1,       /* inside an embedded SQL statement, EXEC SQL to its ';' */
  STMT_BLOCK = 2,     /* inside a KX/SQL block, up to END-EXEC */
  STMT_EXECUTE = 4,   /* EXECUTE has just been read inside a statement */
  STMT_DECLARE = 8,   /* inside a declare section */
  STMT_CREATE = 16    /* CREATE has just followed EXEC SQL */
};

/* Token codes of the preprocessor grammar that the scanner produces. */
enum {
  PP_END = 0,
  PP_BACKSLASH = 92,
  PP_TIMES_EQ = 285, PP_DIVIDE_EQ = 286, PP_MOD_EQ = 287, PP_PLUS_EQ = 288, PP_MINUS_EQ = 289,
  PP_SHFL_EQ = 290, PP_SHFR_EQ = 291, PP_AND_EQ = 292, PP_OR_EQ = 293, PP_XOR_EQ = 294,
  PP_TILDA_EQ = 295, PP_COLON_EQ = 296, PP_LOGOR = 297, PP_LOGAND = 298, PP_EQ = 299,
  PP_NOTEQ = 300, PP_LTEQ = 301, PP_GTEQ = 302, PP_SHFTLFT = 303, PP_SHFTRT = 304, PP_INC = 305,
  PP_DEC = 306, PP_POINTS = 307, PP_ETC = 308, PP_DBLDOT = 309, PP_ANGLE_BRK = 310,
  PP_DBLSTAR = 311, PP_ARROW = 312, PP_DOUBLE_POUND = 313,
  PP_ID = 314, PP_STRING = 315, PP_CONST = 316, PP_NEWLINE = 317, PP_ID_PAREN = 318,
  PP_SQL_STRING = 319, PP_UNKNOWN_PUNCT = 320, PP_DUMMY_NEWLINE = 321,
  PP_DEFINE = 322, PP_ELIF = 323, PP_ELSE = 324, PP_ENDIF = 325, PP_ERROR = 326, PP_IF = 327,
  PP_IFDEF = 328, PP_IFNDEF = 329, PP_INCLUDE = 330, PP_LINE = 331, PP_PRAGMA = 332,
  PP_UNDEF = 333, PP_EXEC = 334, PP_SQL = 335, PP_BEGIN = 336, PP_END_WORD = 337, PP_VAR = 338,
  PP_TYPE = 339, PP_ZULMAR = 340, PP_IMMED = 341, PP_RANDOM = 342, PP_EXEC_SQL = 343,
  PP_EXEC_SQL_INCLUDE = 344, PP_EXEC_SQL_VAR = 345, PP_EXEC_SQL_BEGIN = 346,
  PP_EXEC_SQL_END = 347, PP_END_EXEC = 348, PP_EXEC_SQL_TYPE = 349, PP_EXEC_ZUL = 350,
  PP_EXEC_ZUL_ELSE = 351, PP_EXEC_ZUL_ENDIF = 352, PP_SQL_HINT = 353, PP_CREATE = 354,
  PP_FUNCTION = 355, PP_PACKAGE = 356, PP_PROCEDURE = 357, PP_TRIGGER = 358, PP_OR = 359,
  PP_REPLACE = 360, PP_CPP = 361
};

/* KG2 message numbers of the preprocessor. */
enum {
  KG2_EOF_IN_LITERAL = 10, KG2_LONG_RUN = 11, KG2_SYNTAX = 14, KG2_NOT_FOUND = 15,
  KG2_PATH_TOO_LONG = 16, KG2_EOF_IN_COMMENT = 18, KG2_WARNING_LINE = 19, KG2_ERROR_LINE = 20,
  KG2_NEWLINE_IN_STRING = 21, KG2_EOF_IN_STATEMENT = 22, KG2_EOF_IN_BLOCK = 23,
  KG2_NATIONAL_IN_BLOCK = 24, KG2_NATIONAL_NEEDS_NLS = 25,
  KG2_NO_GRAMMAR_MESSAGES = 26,  /* the preprocessor grammar's catalogue is missing: no parse */
  KG2_INCLUDE_TOO_DEEP = 27,     /* includes nested deeper than INCLUDE_DEPTH_MAX */
  KG2_NUL_IN_SOURCE = 28,        /* a NUL byte ended the reading of a file before its end */
  KG2_DIRECTIVE_IN_STATEMENT = 29 /* a # line inside an embedded statement or block */
};

/* PL_TYPE of a P_INCLUDE: how the search goes. */
enum { INCLUDE_PLAIN = 0, INCLUDE_NEXT = 1 /* #include_next: after the includer's directory */ };

/* Where the embedded statement under way began: its EXEC. */
struct StatementStart {
  uint32_t line;
  uint32_t column;
  const char *file;
};

/*
** The state of the preprocessing side, from pass-1 set-up until after pass 2.
*/
struct PreprocessorContext {
  ScannerMode scanner_mode;      /* scan_host_text or scan_token */
  uint8_t control_line;          /* a '#' line is being scanned */
  uint8_t definition_mode;       /* the word after #define comes next */
  uint8_t sqlca_included;        /* "sqlca" or "SQLCA" was tried as an include name */
  uint32_t eos_newline_pending;  /* the first end of input gives an end-of-stream newline */
  int32_t current_arena;         /* arena receiving new preprocessing nodes */
  int32_t pushed_count;
  TokenRecord *pushed[PREPROC_PUSHBACK];
  TreeHeap *heap;
  DriverContext *driver;
  DiagnosticsCollector *diag;
  const char *current_file_name; /* the text of __FILE__ */
  ChunkedArray *include_list;    /* directory texts */
  const LxCharset *cs;
  const LxEnv *env;
  const MemoryCallbacks *mem;    /* allocation, release and reallocation */
  SymbolTable *macros;           /* name -> P_MACRO node */
  SymbolTable *expanding;        /* names whose expansion is in progress */
  KzFacility kg2;
  uint16_t status;               /* last non-warning message number, 14 after a syntax error */
  uint32_t statement_flags;      /* STMT_* */
  StatementStart statement_start;
  uint32_t filename_mode;        /* an include's file name is being scanned */
  void *alloc_owner;             /* owner handed to the allocation callback */
  SymbolTable *directive_words;  /* word -> P_KEYWD node */
  ChunkedArray *include_depth;   /* int32 per arena index: how deep in includes its file lies */
  uint32_t long_run_line;        /* line (and file) of the last W 11: one per line */
  const char *long_run_file;
  TextInterner names;            /* one shared copy of each identifier's text, kept for the run */
  /* kept across the parses of a run (every included file is one parse) */
  void *spare_machine;           /* a parse machine no parse uses now, or NULL */
  bool messages_open;            /* the two catalogues below were opened */
  lxmfile *grammar_messages;     /* the preprocessor grammar's catalogue */
  lxmfile *engine_messages;      /* the parse engine's catalogue */
  struct IncludeGuards *include_guards; /* files wholly inside #ifndef and paths found missing, or NULL */
  /* the scanner's option answers, fixed for the run when the context is set up */
  bool parse_full;               /* parse=full */
  bool parse_partial;            /* parse=partial */
  bool code_cpp;                 /* code=cpp */
  /* scanner records given back, for the next tokens (linked through their
  ** file field; released at teardown) */
  TokenRecord *spare_records;
  /* a '#' or EXEC SQL INCLUDE was scanned since the last line end: the line
  ** end may close what it began (see the scanner's line ends) */
  uint8_t directive_on_line = 0;
  /* a token other than a line end was scanned since the last line end (a
  ** '#' after one begins no directive in C) */
  uint8_t token_on_line = 0;
  /* the token just scanned was the first '#' of its line: the next word
  ** names the directive (see the scanner's directive words) */
  uint8_t directive_word_next = 0;
  /* the parameter list of a #define is being scanned (after its name and
  ** "(", up to ")") */
  uint8_t define_params = 0;
  /* 2 just after a "##" of a directive line, 1 one token later, else 0 */
  uint8_t concat_chain = 0;
  /* the machine of the parse under way (NULL between parses): a syntax
  ** error marks it, and the scanner then leaves every line end to the parse */
  const ParseMachine *parse_machine = nullptr;
  /* the one empty node list the tree's empty sequences share (made at the
  ** first; never written: a sequence that grows has a list of its own) */
  ChunkedArray *empty_list = nullptr;
  /* per state and terminal of the preprocessor grammar, the token rule the
  ** parse's token shortcut runs there, -1 for none, 0 not yet worked out
  ** (made at the first token; released at teardown) */
  int16_t *sequence_steps = nullptr;
};

/* --- Set-up (pass 1) --- */

/*
** Sets the context up for a run: a preprocessing arena made current, the
** macro tables, facility KG2, the include list (the current directory, then
** every system include directory and include directory of the options),
** ZUL_KAZC and the option's defines predefined as 1, the scanner mode from
** the parse option and the directive word table. Returns 0, or -1 when
** memory is short.
*/
int preproc_context_init(TreeHeap *heap, DriverContext *driver, const MemoryCallbacks *mem,
                         DiagnosticsCollector *diag, PreprocessorContext *ctx);

/* Closes KG2 and the parse catalogues, destroys the macro tables and the
** directive word table and releases the spare parse machine. */
void preproc_context_teardown(PreprocessorContext *ctx);

/* A new preprocessing node in the current arena at the given position, or NULL. */
TreeNode *new_preproc_node(PreprocessorContext *ctx, NodeKind kind, unsigned line, unsigned column,
                           const char *file);

/* Records the stream's file name (none without a stream) in the current arena's root. */
void set_root_file_name(PreprocessorContext *ctx, const CharStream *s);

/* Removes the first and last characters (the quotes) of text in place; returns the result. */
char *unquote_string(PreprocessorContext *ctx, char *text);

/* A fresh copy of text from the context's allocator, or NULL. */
char *preproc_strdup(PreprocessorContext *ctx, const char *text);

/* The allocation callbacks of the preprocessor grammar's driver. */
void *preproc_alloc(void *ctx, size_t size);
void preproc_free(void *ctx, void *block);

/* --- Diagnostics --- */

/*
** Reports KG2 message number: prints the console line (19 for a warning,
** 20 otherwise, which also sets the status word to number) and queues the
** diagnostic 2000 + number with the message's text.
*/
void preproc_diag(PreprocessorContext *ctx, const char *severity, int number, unsigned line,
                  unsigned column, const char *file);

/* --- Macros --- */

/* Builds the P_MACRO record of a P_DEFINE node and enters it in the macro table. */
TreeNode *define_macro(PreprocessorContext *ctx, TreeNode *define);
/* Removes the first entry of the name of node's PA_ID; its P_MACRO node, or NULL. */
TreeNode *undefine_macro(PreprocessorContext *ctx, TreeNode *node);
/* Whether the name of a P_ID node is a macro (the being-expanded set aside). */
bool is_macro_defined(PreprocessorContext *ctx, TreeNode *id);
/* The P_MACRO node of name unless it is being expanded, or NULL. */
TreeNode *macro_for_expansion(PreprocessorContext *ctx, const char *name);
/*
** Appends to list a new P_SOURCE over a copy of the macro's body list, every
** body leaf stamped with the macro node's position.
*/
void instantiate_macro_body(PreprocessorContext *ctx, TreeHeap *heap, ChunkedArray *list,
                            TreeNode *macro);
/* A P_DEFINE at the P_ID's position with the given replacement list. */
TreeNode *make_define_node(PreprocessorContext *ctx, TreeNode *id, ChunkedArray *tokens);
/* Predefinitions: empty, the number 1, or one leaf of kind with text. */
void predefine_empty(PreprocessorContext *ctx, const char *name);
void predefine_one(PreprocessorContext *ctx, const char *name);
void predefine_value(PreprocessorContext *ctx, const char *name, const char *text, NodeKind kind);
/* The names pass 2 predefines: the ignorable words and the standard names; the
** C compiler's predefined macros of this platform (as the build found them). */
void predefine_pass2_names(PreprocessorContext *ctx);
void predefine_platform_names(PreprocessorContext *ctx);
/* Whether name is an operator of the C compiler's #if (__has_include and the
** like), which #ifdef and defined take as defined. */
bool is_if_operator(const char *name);

/* --- Scanner --- */

/*
** The token source of the preprocessor grammar over a stream: 1 next,
** 2 push back, 16 report a syntax error, 64 release a record.
*/
TokenRecord *preproc_token_source(void *stream, void *ctx, int operation, const TokenSourceArgs *args);
/* The two scanner modes. */
TokenRecord *scan_host_text(PreprocessorContext *ctx, CharStream *s);
TokenRecord *scan_token(PreprocessorContext *ctx, CharStream *s);
/* Gives a record the scanner made back to the scanner for reuse (NULL allowed). */
void release_token(PreprocessorContext *ctx, TokenRecord *record);
/* Releases the records waiting for reuse. */
void release_spare_records(PreprocessorContext *ctx);
/* Stacks a record on the token push-back stack. */
void push_token(PreprocessorContext *ctx, TokenRecord *record);
/* Whether code is the newline token. */
bool is_newline_token(int code);
/* The code of a word: a directive word's code, else PP_ID. */
int directive_word_code(PreprocessorContext *ctx, const char *text);

/* --- Grammar actions and the pass-1 parse --- */

/* The preprocessor grammar's action routine. */
void preproc_actions(ParseMachine *m, int rule, void *context);

/*
** Parses the stream with the preprocessor grammar on ctx into the current
** arena's tree. Returns the parse status byte (grammar_driver.h). Every
** failure is reported and sets ctx->status, by which the pass is judged: a
** syntax error, a failed step or a stack overflow through the token source,
** a missing catalogue of the grammar (no parse at all) as S 26.
*/
int parse_preprocessor(PreprocessorContext *ctx, CharStream *s, uint8_t trace);

/*
** Pass 1 of a run over the open input file (see kz_pass1.cpp): returns 0,
** or 1 after F 2102 when the pass failed.
*/
int pass1_run(DriverContext *ctx, CharStream *stream, FILE *input, PreprocessorContext *pp);

/* --- The C compiler's own facts (kz_compiler_facts.cpp) --- */

/* One predefined macro of the C compiler: its name and its replacement as
** "cc -dM -E" prints it. */
struct CompilerMacro {
  std::string name, body;
};

/* The C compiler's object-like predefined macros for C, as the build found
** them; a fixed list of this platform's names when it found none. */
const std::vector<CompilerMacro> &compiler_macros();
/* The C compiler's #include <...> directories, each ending in '/', as the
** build found them ("cc -E -v"); a build that found none asks cc once per
** process; none when cc cannot be run. */
const std::vector<std::string> &compiler_include_dirs();

/* --- Include search --- */

enum {
  INCLUDE_PATH_MAX = PATH_MAX - 1,  /* characters of an include path */
  INCLUDE_DEPTH_MAX = 200           /* files nested by includes below the input file */
};

/*
** Finds and parses the file an include node names. Returns the root P_SOURCE
** of its tree (in a new arena, left current), or NULL after reporting that no
** file was found (S 15) or that the include lies INCLUDE_DEPTH_MAX files deep
** already (S 27; a file that includes itself ends there). path receives the
** path (INCLUDE_PATH_MAX + 1 bytes).
*/
TreeNode *parse_include(PreprocessorContext *ctx, TreeNode *include, const char *including_file,
                        char *path);

/* Releases what parse_include remembers of guarded files (NULL allowed). */
void include_guards_release(PreprocessorContext *ctx);

/* Opens the first file of the include list that the node names; NULL after S 15. */
FILE *include_search(PreprocessorContext *ctx, TreeNode *include, char *path, const char *file);
/*
** Whether an #include of name (the text between the quotes or angle
** brackets) would find a file; with next, as #include_next in includer.
** Reports nothing.
*/
bool include_exists(PreprocessorContext *ctx, const char *name, bool next, const char *includer,
                    unsigned line, unsigned column);
/* Appends a directory given as a quoted text (the quotes are dropped). */
int add_include_directory(PreprocessorContext *ctx, char *quoted);

#endif /* KZ_PREPROC_H */
