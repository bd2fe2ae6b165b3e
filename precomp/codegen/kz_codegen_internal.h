/*
** The state that the parts of code generation share: the unit's record
** (CodegenContext), the generated-C writer (EmitterContext) and the source
** files being copied.
*/
#ifndef KZ_CODEGEN_INTERNAL_H
#define KZ_CODEGEN_INTERNAL_H

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kz_block_text.h"
#include "kz_codegen.h"
#include "kz_diag.h"
#include "kz_messages.h"
#include "kz_semantic.h"

/* Flag-word bits of the writer. */
enum : uint16_t {
  EF_VENDOR = 0x0002, EF_CONTEXT = 0x0008, EF_CHARMAP_STRING = 0x0010, EF_CHARMAP_CHARZ = 0x0020,
  EF_OPT35 = 0x0080, EF_ANSI = 0x0100, EF_CPP = 0x0300, EF_ALWAYS = 0x1000, EF_NLS_LOCAL = 0x2000
};

/* Declared names that change what is written: SQLSTATE and SQLCODE as
** status targets, VARCHAR and varchar as names the macros of that name
** would hide. */
enum : uint8_t { DN_SQLSTATE = 1, DN_SQLCODE = 2, DN_VARCHAR_UPPER = 4, DN_VARCHAR_LOWER = 8 };

/* Status targets of a statement. */
enum : uint8_t { ST_SQLCA = 1, ST_SQLCODE = 2, ST_SQLSTATE = 8 };

/* The largest statement number: a cud entry holds it in 16 bits. */
constexpr int32_t kMaxStatementNumber = 65535;

/* Numbers of the code-generation facility's messages and code texts. */
enum {
  KCS_OUTPUT_IS_INPUT = 394,
  KCS_INPUT_OPEN = 301,
  KCS_OUTPUT_OPEN = 302,
  KCS_INCLUDE_OPEN = 303,
  KCS_MODE_CHARMAP = 366,
  KCS_NLS_WITHOUT_LOCAL = 380,
  KCS_NLS_MODE = 382,
  KCS_NLS_STRING = 385,
  KCS_SQLCODE_DECLARED = 376,
  KCS_NO_CONTEXT = 390,
  KCS_FOREIGN_FILE = 354,
  KCS_OUTPUT_WRITE = 395,
  KCS_NOT_GENERATED = 396,
  KCS_TOO_MANY_STATEMENTS = 399,
  KCS_COMMENT_OPEN = 1000,
  KCS_COMMENT_CLOSE = 1001,
  KCS_VARCHAR_UPPER = 1002,
  KCS_VARCHAR_STRUCT = 1003,
  KCS_AFTER_DIRECTIVE = 1004,
  KCS_DECL_END = 1006,
  KCS_VARCHAR_ARRAY = 1149,
  KCS_LINE = 1172,
  KCS_VARCHAR_LOWER = 1173,
  KCS_SQLCODE_DECL = 1187
};

/* Counters of the cud array. */
struct CudStatistics {
  int32_t largest_host_count = 0;
  uint16_t array_number = 0; /* the cud array entries go to (sqlcud<n>) */
  int32_t offset = 2;        /* the next entry's offset in that array */
  uint16_t literal_counter = 0;
};

/* The generated-C writer: the output's head, the cud array and the program
** text are kept apart and joined when the unit is complete. The cud array
** and the program text grow with the input and are kept in blocks. */
struct EmitterContext {
  uint16_t flags = 0;
  std::string out;   /* prologue, literal host values, header */
  BlockText cod;     /* program text with the statement blocks */
  BlockText cud;     /* compilation-unit data array */
  std::string input_name;
  uint8_t status_targets = 0;
  uint8_t extra_area = 0;
  int32_t literal_limit = 1024;
  CudStatistics stats;
  /* the fixed texts of a statement block at each indentation, each made at
  ** its first use (see kz_emit_block.cpp) */
  std::vector<std::vector<std::string>> block_lines;
};

/*
** A source file read in pieces as its copy goes on: it holds the file's
** bytes from offset base to as far as it has read, and lets go of those
** the copy has passed, so a file of any length takes about one piece.
*/
class SourceReader {
 public:
  SourceReader() = default;
  SourceReader(SourceReader &&o) noexcept { *this = std::move(o); }
  SourceReader &operator=(SourceReader &&o) noexcept;
  SourceReader(const SourceReader &) = delete;
  SourceReader &operator=(const SourceReader &) = delete;
  ~SourceReader();

  /* Opens name for reading; false when it cannot be opened. */
  bool open(const std::string &name);
  /* Reads the next piece onto what is held; false at the end of the file
  ** or when reading failed (failed() then says so). */
  bool read_more();
  /* Lets go of the bytes before offset (a whole piece at least at a time). */
  void drop_before(size_t offset);
  /* The offset of the first '\n' at or after offset, reading on as needed;
  ** SIZE_MAX when the file ends first. */
  size_t find_newline(size_t offset);
  /* The bytes from offset on that are held (offset at or after base). */
  const char *at(size_t offset) const { return held_.data() + (offset - base_); }
  /* The offset just after the last byte read. */
  size_t end() const { return base_ + held_.size(); }
  bool at_end() const { return at_end_; }
  bool failed() const { return failed_; }

 private:
  int fd_ = -1;
  std::string held_;
  size_t base_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

/* One source file being copied. */
struct OpenSourceFile {
  std::string name;
  SourceReader text;
  size_t pos = 0;         /* next byte to copy */
  uint32_t line = 1;      /* line of pos */
  size_t line_start = 0;  /* offset of that line */
};

/* One WHENEVER action. */
struct WheneverAction {
  uint8_t code = 0;
  std::string text;
};

/* One host-variable binding of a statement. */
struct BindDescriptor {
  std::string host;          /* host text */
  std::string indicator;     /* indicator text, empty for none */
  bool has_indicator = false;
  int32_t type = 0;          /* external type code */
  int32_t mode = 1;          /* 1 input, 2 output, 3 both */
  int32_t length = 0;
  int32_t dimension = 0;
  int32_t scale = 0;
  int32_t precision = 0;
  int32_t flags = 0;         /* 4 address already, 2 take the address, 0x40 indicator is an address */
  std::string array_count;   /* empty for none */
  uint32_t line = 0;         /* position of the reference it was made for */
  uint32_t column = 0;
  uint16_t scope = 0; /* clause depth of the reference: above 0 inside FROM or WHERE */
};

/* One embedded statement as the block writer reads it. */
struct StatementDescriptor {
  uint32_t line = 0;
  std::string at_name;
  int32_t at_number = 1;
  std::string iteration_text;
  int32_t iteration_count = 1;
  int32_t number = 0;
  uint32_t code = 0;
  uint8_t select_error = 0;
  uint32_t column = 1;
  int32_t width = 80;
  const char *text = nullptr;     /* SQL text, null for none */
  WheneverAction whenever[3];     /* NOT FOUND, SQLERROR, SQLWARNING */
  std::vector<BindDescriptor> binds;
  std::string context;            /* current runtime context, empty for none */
  /* the line directive of the statement's first line, written after each
  ** line break of its block but the last, so that the C compiler reports
  ** whatever it finds in the block at the statement; empty for none */
  std::string line_mark;
};

/* One host name the walk has seen declared: a variable, a parameter, a
** typedef name or a struct or union tag ("struct s"). */
struct HostName {
  std::string_view name;        /* the tree's text, kept for the run */
  size_t shadowed = SIZE_MAX;   /* the entry of the same name it hides, SIZE_MAX for none */
  TreeNode *decl = nullptr;     /* T_C_DECL, T_P_DECL, T_TYPDEF element, or the tag's specifier */
  TreeNode *type_d = nullptr;   /* the declaration's T_TYPE_D (for a typedef: the T_TYPDEF) */
  TreeNode *declarator = nullptr;
  bool is_typedef = false;
  bool is_parameter = false;
};

/* The type of one host expression. */
struct HostType {
  int32_t indirection = 0;       /* pointer levels plus unsubscripted array levels */
  uint32_t base = 0;             /* node kind of the C type; 0 when nothing was found */
  uint32_t written = 0;          /* node kind of the type as written */
  TreeNode *declaring = nullptr; /* declaration, struct specifier or VARCHAR-shaped struct */
  int32_t dimension = 0;         /* elements of a host array, 0 for none */
  int32_t length = 0;            /* string length of a character array, VARCHAR length */
  uint8_t computed = 0;          /* 1 when the expression is computed, not a variable */
  std::string array_length;      /* ARRAYLEN name, empty for none */
  bool parameter = false;        /* declared as a function parameter */
  bool member = false;           /* a struct member */
  TreeNode *equivalence =
      nullptr; /* the SQ_TYPE or SQ_VAR statement when base is SQ_TYPE or SQ_VAR */
};

/* The database a declared cursor or statement name runs on: the AT clause
** of its declaration, carried to every statement that names it. */
struct DeclaredAt {
  int32_t number = 1;  /* 1 none, the database's number for AT name, 0 for AT :host */
  std::string name;    /* AT name as written */
  BindDescriptor bind; /* AT :host */
};

/* A statement name of dynamic SQL. */
struct StatementName {
  int32_t number = 0;
  DeclaredAt at;
};

/*
** A code text whose conversions are all a plain %d or %s, in the order the
** facility's format table gives, cut once into the literal pieces around
** them; written without reading a format each time. Not usable when the
** catalogue's text has any other conversion (it is then formatted as a
** format each time, with the checks that go with that).
*/
struct PreparedText {
  bool usable = false;
  std::vector<std::string> pieces; /* the text before each conversion, and after the last */
  std::string kinds;               /* 'd' or 's' for each conversion */
};

/* The code texts written around every statement, read once a unit. */
struct FrequentTexts {
  std::string comment_open, comment_close, after_directive, decl_end;
  bool lines = false;              /* option 15: line directives */
  PreparedText line;               /* the line directive */
  std::string line_file;           /* the file name of the last line directive */
  std::string line_file_escaped;   /* and that name escaped as a C string */
};

/* The option values that every statement reads, taken once a unit: the
** options do not change while the unit is generated. */
struct UnitOptions {
  uint8_t select_error = 0;     /* option 30 */
  uint32_t code_bits = 0;       /* 0x100 option 11, 0x200 option 29, 0x800 option 1 */
  bool semantic = false;        /* the check level submits statements to the checker */
  bool nls_local = false;       /* option NLS_LOCAL */
  bool charz = false;           /* char_map CHARZ or STRING */
  bool ansi_mode = false;       /* mode ANSI or ISO */
  bool parse_full = false;      /* option PARSE=FULL */
  int32_t max_open_cursors = 0; /* option MAXOPENCURSORS */
};

/* Reads the unit's option values. */
void read_unit_options(OptionSet *options, UnitOptions *u);

enum { PL_NONE = 0, PL_DEFINITION = 1, PL_PROTOTYPE = 2 };

/* The unit's record. */
struct CodegenContext {
  DriverContext *driver = nullptr;
  OptionSet *options = nullptr;
  UnitOptions unit;
  const MainTreeResult *tree = nullptr;
  EmitterContext *emit = nullptr;
  KzFacility kcs;
  NodeDiagTarget diag{};
  int32_t error_number = 0;
  int32_t checking_error = 0;                  /* set by the checker for each error the database reports */
  int sqlca = 0;
  int32_t statement_counter = 1;
  bool statement_limit_reported = false; /* KCS 399 was reported: once a unit */
  /* the numbers cursors and statement names hold (the run time knows them
  ** by these), and the lowest number past which none is free: a name
  ** declared once the count passed 65,535 takes a number no name holds */
  std::vector<bool> name_numbers;
  int32_t spare_number = 1;
  int32_t database_counter = 2;
  int16_t declare_depth = 0;
  /* where the walk is: PL_NONE, or in the parameters of a function
  ** definition (PL_DEFINITION) or declaration (PL_PROTOTYPE) */
  uint8_t walking_parameters = 0;
  int32_t check_level_at_start = 0; /* option sqlcheck's keyword when the unit started */
  std::string check_text_at_start;  /* and its text */
  bool checks_inline = true;        /* no EXEC ZULMAR OPTION lowered the level below the checks */
  std::string current_context;      /* C text of the context CONTEXT USE made current */
  bool context_used = false;        /* some CONTEXT USE was met */
  FrequentTexts texts;
  std::vector<OpenSourceFile> open_files;
  std::string current_file;
  const char *synced_file = nullptr;           /* a node file name known to be current_file, null for none */
  WheneverAction not_found, sqlerror, sqlwarning;
  uint8_t declared_names = 0;                  /* DN_ bits: the names declared that change the output */
  std::unordered_set<std::string> defines;     /* option define and EXEC ZULMAR DEFINE names */
  /* host-name table: entries in declaration order, scopes as marks into it;
  ** the index holds, per name, the position of its latest entry (SIZE_MAX
  ** once its scopes have closed), each entry the one it hides */
  std::vector<HostName> host_table;
  std::vector<size_t> scope_marks;
  std::unordered_map<std::string_view, size_t> host_index;
  std::vector<std::string_view> code_texts;    /* code texts from 1000 on, read at their first use */
  /* the statement being analysed */
  std::string sql_text;                        /* regenerated SQL text */
  std::string statement_text;                  /* the text of the statement being dispatched */
  std::string expr_text;                       /* rendered host expression */
  bool dynamic_text = false;                   /* a PREPARE text is being regenerated */
  std::vector<BindDescriptor> binds;           /* statement binds in binding order */
  std::vector<std::pair<std::string, std::string>> placeholders; /* host text, placeholder */
  int32_t temp_counter = 0;
  uint32_t statement_code = 0;
  /* cursors and statement names of the unit */
  std::unordered_map<std::string, TreeNode *> cursor_table;
  std::unordered_map<std::string, StatementName> statement_table;
  std::unordered_map<std::string, int32_t> database_names;    /* DECLARE DATABASE names and numbers */
  BindDescriptor at_bind;                                     /* the current statement's AT :host */
  std::unordered_map<std::string, DeclaredAt> cursor_at; /* cursors declared with an AT clause */
  std::vector<std::pair<TreeNode *, std::string>> cursor_list; /* opened cursors and their texts */
  std::unordered_map<const TreeNode *, size_t> cursor_opened; /* each opened cursor's entry there */
  /* EXEC SQL TYPE and VAR: the statement that gives a typedef name's or a
  ** variable's (member's) declarator its external datatype */
  std::unordered_map<const TreeNode *, TreeNode *> equivalences;
  /* EXEC SQL ARRAYLEN: the count variable's name of a host array's declarator */
  std::unordered_map<const TreeNode *, std::string> array_lengths;
};

/* Whether yes/no option n is on. */
inline bool option_yes(OptionSet *o, int n) { return option_is(o, n, 1); }

/* --- writer (kz_emit.cpp) --- */
/* printf into a string or a block text (for the texts written once a unit). */
void emit_printf(std::string *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
void emit_printf(BlockText *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The writer's flag word from the options; 0 when modes 0/5 meet char_map 21 (F 2366). */
uint16_t emit_flag_word(OptionSet *options);
/* Prologue to the output, cud head to the cud text. */
void emit_cud_head(EmitterContext *e);
/* Closes the cud array and opens the next (sqlcud1, sqlcud2, ...), whose
** entries start again at offset 2: a block's offset is 16 bits wide. */
void emit_next_cud_array(EmitterContext *e);
/* File-name record, sqlctx (clock value sqlctx), sqlexd, prototypes, form-tool
** interface to the output; closes the cud array. */
void emit_header(EmitterContext *e, long sqlctx);
/* The body of a C string literal for text (escapes, line continuations at
** width), starting at column *c; writes the quotes too. */
void emit_text_literal(EmitterContext *e, std::string *s, const char *text, uint32_t code, int width,
                       int *c);
void emit_text_literal(EmitterContext *e, BlockText *s, const char *text, uint32_t code, int width, int *c);
/* The clock value written as sqlctx: SOURCE_DATE_EPOCH when it is a valid
** number, else the current time. */
long emit_clock_value();

/* The statement block to the program text, its literal host values to the
** output, its cud entry to the cud text. */
void emit_statement_block(EmitterContext *e, StatementDescriptor *d);
/* The static text of an opened cursor (the final part of its query) to the output. */
void emit_cursor_text(EmitterContext *e, StatementDescriptor *d);

/* --- the output file (kz_codegen_unit.cpp) --- */
/* Writes all of pieces to fd; 0, or the errno of the failed write. */
int write_all_pieces(int fd, const std::vector<std::string_view> &pieces);
/* Copies all of from to the end of to; 0, or the errno of the failure. */
int copy_file_contents(int from, int to);
/* A new file beside name, already unlinked, for text on its way to name;
** -1 (errno set) when none can be made there. */
int open_spill_file(const std::string &name);
/* The pieces, in order, and then all of each body file in turn written to
** a temporary file beside name and put in its place (a device, pipe or
** socket is written in place); 0, or the errno of the first failure with
** name left as it was. */
int write_output_file(const std::string &name, const std::vector<std::string_view> &pieces,
                      const std::vector<int> &bodies = {});

/* --- source copy (kz_source_copy.cpp) --- */
/* Code text number of the facility, read once a unit (the catalogue stays
** open while the unit is written): a text read before is found by its
** number, the first use reads it. */
std::string_view read_code_text(CodegenContext *c, int number);
inline std::string_view code_text(CodegenContext *c, int number) {
  size_t i = static_cast<size_t>(number - 1000);
  if (i < c->code_texts.size() && c->code_texts[i].data()) return c->code_texts[i];
  return read_code_text(c, number);
}
/* Reads the code texts of texts from the facility and the options. */
void read_frequent_texts(CodegenContext *c);
/* Cuts the code text number into a PreparedText; false (not usable) when a
** conversion is anything but a plain %d or %s or they differ from the
** facility's format table. */
bool prepare_text(KzFacility *f, int number, PreparedText *p);
void copy_source_lines(CodegenContext *c, long line, long column, bool commented);
void emit_line_directive(CodegenContext *c, long line, const char *file);
/* The line directive for line of file as one line of its own (no line break
** before it), to stand before each line of a statement's block; empty when
** option 15 (lines) is off. */
std::string line_mark(CodegenContext *c, long line, const char *file);
void sync_source_position(CodegenContext *c, TreeNode *node);
void comment_out_statement(CodegenContext *c, TreeNode *node);
/* Opens a source file for its copy; false when it cannot be opened. */
bool open_source_file(const std::string &name, SourceReader *text);

/* --- constant folding (kz_fold.cpp) --- */
/* The value of a C integer literal (hexadecimal, octal, decimal; suffixes ignored). */
int32_t c_integer_literal(const char *text);
int32_t fold_constant(CodegenContext *c, TreeNode *n);

/* --- host names, typing, rendering and binding (kz_host_type.cpp, kz_bind.cpp) --- */
/* Enters the declarators of a declaration (T_DECL, T_TYPDEF) into the host-name table. */
void enter_declaration(CodegenContext *c, TreeNode *decl);
/* The parameter list (TS_PARMS or TS_ETC_) of a function definition with a
** prototype; null for an old-style definition. */
TreeNode *prototype_parameters(TreeNode *function);
/* Enters one prototype parameter (T_P_DECL) of a function definition. */
void enter_parameter(CodegenContext *c, TreeNode *parameter);
/* Enters the declaration list of an old-style function definition. */
void enter_old_style_parameters(CodegenContext *c, TreeNode *function);
void open_host_scope(CodegenContext *c);
void close_host_scope(CodegenContext *c);
/* The newest visible entry for name, or null. */
const HostName *lookup_host_name(CodegenContext *c, const char *name);
/* The name a node spells (its L_SYMREP), or "" for none: what a
** diagnostic about an undeclared name shows. */
const char *symbol_text(TreeNode *n);
/* Types the declaration of a host-name entry; at is the node for messages. */
void type_entry(CodegenContext *c, const HostName *h, TreeNode *at, HostType *t);
/* Types a host expression; errors are node diagnostics (base 0 when the name was not found). */
void host_expression_type(CodegenContext *c, TreeNode *expr, HostType *t);
/* The C text of a host expression (the cast dropped, member accesses in parentheses). */
std::string render_c_expression(CodegenContext *c, TreeNode *expr);
/* Binds one SQ_HOST reference in mode, appending its placeholder to the SQL text. */
void bind_host_reference(CodegenContext *c, TreeNode *host, int32_t mode);
/* Binds each SQ_HOST of list; with separators ',' between and ' ' after. */
void bind_host_list(CodegenContext *c, ChunkedArray *list, int32_t mode, bool separators);
/* A binding of the typed expression text, or false after a diagnostic. */
bool new_bind_descriptor(CodegenContext *c, const std::string &host, const std::string *indicator,
                         const HostType &h, int32_t mode, const HostType *i, TreeNode *node, BindDescriptor *b);

/* --- SQL text regeneration (kz_regen.cpp) --- */
/* Empties the SQL text and writes node into it, binding host references. */
const std::string &regenerate_sql_text(CodegenContext *c, TreeNode *node);
void regenerate_sql_node(CodegenContext *c, TreeNode *node);

/* --- executable statements (kz_statements.cpp) --- */
/* Fills d for one statement node; returns the WHENEVER conditions that apply
** (bits 1 NOT FOUND, 2 SQLERROR, 4 SQLWARNING), 0 for a statement without a
** block, -1 for a statement code generation does not handle. */
int fill_executable_statement(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d, std::string *text);
/* CONTEXT ALLOCATE, FREE, USE and ENABLE THREADS (kz_context.cpp); returns
** as fill_executable_statement does. */
int handle_context(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d, std::string *text);
/* The static cursor texts of the opened cursors, to the output. */
void emit_cursor_texts(CodegenContext *c);

/* --- AT clauses (kz_at_clause.cpp) --- */
/* Fills the AT fields of d from the A_ATDB child of carrier (a statement,
** or CONNECT's USING part): 1 without one, the declared database's number
** and name, or 0 and the unit's AT bind for AT :host. False after a
** diagnostic (331 (S) for an undeclared database, 319 (S) for an AT host
** variable of no character type). */
bool resolve_at_clause(CodegenContext *c, StatementDescriptor *d, TreeNode *carrier);
/* The AT clause d holds, to keep with a declaration. */
DeclaredAt declared_at_of(CodegenContext *c, const StatementDescriptor *d);
/* A declared cursor's or statement's AT clause in place of the statement's
** own; nothing when the declaration had none. */
void take_declared_at(CodegenContext *c, StatementDescriptor *d, const DeclaredAt &at);
/* Whether a binding is of a character type the run-time library reads as
** a text (a database name, a statement text). */
bool text_binding(const BindDescriptor &b);
/* For AT :host, the AT bind goes last among the statement's binds (code
** bit 0x400). */
void append_at_bind(CodegenContext *c, StatementDescriptor *d);

/* --- EXEC SQL TYPE and VAR (kz_type_equivalence.cpp) --- */
/* The TYPE or VAR statement given to a declarator, or null. */
inline TreeNode *equivalence_of(CodegenContext *c, const TreeNode *decl) {
  if (c->equivalences.empty() || !decl) return nullptr;
  auto it = c->equivalences.find(decl);
  return it == c->equivalences.end() ? nullptr : it->second;
}
/* Whether the datatype of a TYPE or VAR statement takes its length from a
** character host variable's declaration (CHAR, STRING, VARCHAR...). */
bool is_character_equivalence(const TreeNode *equivalence);
/* TYPE and VAR: no block; the named typedef or variable takes the
** datatype. Returns 0, or 2 after a diagnostic. */
int handle_type_equivalence(CodegenContext *c, TreeNode *stmt);
/* Type code, length, precision and scale of a binding of host type h
** whose base is SQ_TYPE or SQ_VAR; false after a diagnostic. */
bool bind_equivalenced_type(CodegenContext *c, const HostType &h, BindDescriptor *b,
                            TreeNode *node);
/* The member declaration a member reference names (326, 327, 328 (S)
** otherwise, null). */
TreeNode *resolve_struct_member(CodegenContext *c, TreeNode *ref);
/* EXEC SQL ARRAYLEN array (count): no block; the array's bindings carry
** the count variable. Returns 0, or 2 after a diagnostic. */
int handle_arraylen(CodegenContext *c, TreeNode *stmt);
/* Enters name as a typedef name that the TYPE statement declares. */
void enter_equivalence_typedef(CodegenContext *c, const char *name, TreeNode *type_stmt);

/* --- EXEC ZULMAR OPTION (kz_inline_option.cpp) --- */
void handle_inline_option(CodegenContext *c, TreeNode *node);

/* --- the less common statements (kz_statements_rare.cpp) --- */
/* Each fills d like fill_executable_statement and returns its WHENEVER
** conditions (-1: not a kind the handler takes). */
int handle_allocate(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d);
int handle_cursor_variable(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d);
int handle_current_of(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d, std::string *text);
int handle_describe(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d, int32_t number);
int handle_alien(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d, std::string *text);
int handle_kxsql_block(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d,
                       std::string *text);
int handle_form_tool(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d);
int handle_tools_context(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d);
int handle_tools_message(CodegenContext *c, TreeNode *stmt, StatementDescriptor *d);
/* A descriptor binding (type 32, the pointer variable's name) in mode. */
void bind_descriptor(CodegenContext *c, TreeNode *id, int32_t mode);
/* A literal binding of text in mode (type 1, written as a static array). */
void bind_literal(CodegenContext *c, const std::string &text, int32_t mode);
/* What an opened cursor's text needs after its query: FOR UPDATE when a
** WHERE CURRENT OF added it. */
std::string cursor_text_tail(CodegenContext *c, TreeNode *cursor);
/* The text an opened cursor's first OPEN kept, null for a cursor not opened. */
std::string *opened_cursor_text(CodegenContext *c, const TreeNode *cursor);

/* --- semantic checking (kz_check.cpp) --- */
/* Whether dispatching a statement of kind k submits its text for checking. */
bool checked_statement_kind(NodeKind k);
/* Submits text for the check with node as the statement; the statement's
** binds, one per host text, are the bindings the checker sees. */
CheckResult check_statement_text(CodegenContext *c, TreeNode *node, const std::string &text);
/* A declared cursor's query or a declared table, at the check levels that
** use a database: its regenerated text, at the query's (or the table
** declaration's) position. */
void check_declared_statement(CodegenContext *c, TreeNode *stmt);
/* A KX/SQL block (its SQ_KXS_B or SQ_KXS_D node and the text it is sent
** with), at the check levels that use a database: its SQL statements are
** checked, each report at its source position, with the unit's bindings as
** the block's host variables. */
void check_kxsql_block(CodegenContext *c, TreeNode *block, const std::string &text);
/* A FETCH's INTO list (the unit's bindings) against the select list of
** its cursor's query, once the cursor has been opened in the text before
** it; at the check levels that use a database. */
void check_fetch_into(CodegenContext *c, TreeNode *stmt, TreeNode *cursor);

/* --- walk (kz_walk.cpp) --- */
void walk_unit(CodegenContext *c, TreeNode *root);
void walk_node(CodegenContext *c, TreeNode *scope, TreeNode *node, int32_t list_length);

#endif /* KZ_CODEGEN_INTERNAL_H */
