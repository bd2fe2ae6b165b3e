/*
** The pass-1 context: set-up and teardown, the preprocessing-node
** constructor, the root's file name, unquoting, the grammar driver's memory
** callbacks and the preprocessor's diagnostic routine.
*/
#include <cstring>
#include <vector>

#include "kz_lexicon.h"
#include "kz_preproc.h"

namespace {

/* Appends a copy of text to the include list; -1 when memory is short. */
int append_directory(PreprocessorContext *ctx, const char *text) {
  // The list stores pointers, so the directory text is copied first and the list refers to that
  // copy, not to the option's own text. A failed copy and a failed append both give -1.
  char *copy = preproc_strdup(ctx, text);
  if (!copy) return -1;
  return array_append(ctx->mem, ctx->include_list, &copy) < 0 ? -1 : 0;
}

/* Appends every non-empty value of list option n to the include list. */
int append_option_directories(PreprocessorContext *ctx, OptionSet *options, int n) {
  const char *text = nullptr;
  int32_t number = 0;
  option_rewind(options, n);
  // An empty value is passed over rather than treated as an error. The walk stops at the first
  // failed append, leaving the directories already added in the list.
  while (option_next_value(options, n, &text, &number))
    if (text && *text && append_directory(ctx, text) != 0) return -1;
  return 0;
}

/* A P_KEYWD node holding a code, for the directive word table. */
TreeNode *make_keyword(void *owner, int16_t code) {
  auto *ctx = static_cast<PreprocessorContext *>(owner);
  TreeNode *n = new_preproc_node(ctx, P_KEYWD, 0, 0, "");
  if (n) tree_set_number(n, PL_TOKVL, code);
  return n;
}

}  // namespace

/*
** Sets the context up (see kz_preproc.h). The fields are set one by one:
** the context holds the KG2 facility, which must not be overwritten bytewise.
*/
int preproc_context_init(TreeHeap *heap, DriverContext *driver, const MemoryCallbacks *mem,
                         DiagnosticsCollector *diag, PreprocessorContext *ctx) {
  ctx->scanner_mode = nullptr;
  ctx->control_line = 0;
  ctx->definition_mode = 0;
  ctx->sqlca_included = 0;
  ctx->pushed_count = 0;
  std::memset(ctx->pushed, 0, sizeof ctx->pushed);
  ctx->current_file_name = nullptr;
  ctx->include_list = nullptr;
  ctx->macros = nullptr;
  ctx->expanding = nullptr;
  ctx->status = 0;
  ctx->statement_flags = 0;
  ctx->statement_start = StatementStart{0, 0, nullptr};
  ctx->filename_mode = 0;
  ctx->spare_machine = nullptr;
  // Null makes the first parse allocate the shortcut table; later parses on this context reuse
  // what it has worked out.
  ctx->sequence_steps = nullptr;
  ctx->messages_open = false;
  ctx->grammar_messages = ctx->engine_messages = nullptr;
  ctx->long_run_line = 0;
  ctx->long_run_file = nullptr;
  ctx->include_guards = nullptr;
  ctx->directive_words = nullptr;
  ctx->include_depth = nullptr;
  ctx->spare_records = nullptr;
  ctx->directive_on_line = 0;
  ctx->parse_machine = nullptr;
  // The rule actions make this list at the first empty sequence and then share it between nodes,
  // so nothing may be appended to it.
  ctx->empty_list = nullptr;
  ctx->parse_full = option_is(driver->options, OPT_PARSE, KW_FULL);
  ctx->parse_partial = option_is(driver->options, OPT_PARSE, KW_PARTIAL);
  ctx->code_cpp = option_is(driver->options, OPT_CODE, KW_CPP);
  ctx->current_arena = arena_create(heap, &tree_schema_pre);
  ctx->eos_newline_pending = 1;
  ctx->heap = heap;
  ctx->driver = driver;
  ctx->diag = diag;
  ctx->cs = driver->cs;
  ctx->env = driver->env;
  ctx->mem = mem;
  ctx->alloc_owner = mem->owner;
  intern_init(&ctx->names, mem);
  // A failed arena gives a negative index, tested only here so that the plain fields and the name
  // table are set up before the early return.
  if (ctx->current_arena < 0) return -1;

  ctx->macros = symtab_create(mem, PREPROC_MACRO_BUCKETS, ctx->cs, ctx->env);
  ctx->expanding = symtab_create(mem, PREPROC_MACRO_BUCKETS, ctx->cs, ctx->env);
  if (!ctx->macros || !ctx->expanding) return -1;
  kz_facility_open(&ctx->kg2, ctx->env, "kaz22", "KG2");

  ctx->include_depth = array_new(mem, sizeof(int32_t));
  if (!ctx->include_depth) return -1;
  ctx->include_list = array_new(mem, sizeof(char *));
  // The empty directory goes in first. With a system directory "s" and an include directory "i",
  // the list reads "", "s", "i".
  if (!ctx->include_list || append_directory(ctx, "") != 0) return -1;
  OptionSet *options = driver->options;
  if (append_option_directories(ctx, options, OPT_SYS_INCLUDE) != 0 ||
      append_option_directories(ctx, options, OPT_INCLUDE) != 0)
    return -1;

  // This name goes in ahead of the OPT_DEFINE values, which follow in option order.
  predefine_one(ctx, "ZUL_KAZC");
  const char *text = nullptr;
  int32_t number = 0;
  option_rewind(options, OPT_DEFINE);
  while (option_next_value(options, OPT_DEFINE, &text, &number))
    if (text && *text) predefine_one(ctx, text);

  // Only the full parse option starts with scan_token; partial and any other setting start with
  // scan_host_text.
  ctx->scanner_mode = ctx->parse_full ? scan_token : scan_host_text;

  ctx->directive_words = symtab_create(mem, PREPROC_DIRECTIVE_BUCKETS, ctx->cs, ctx->env);
  // The loader is handed make_keyword with ctx as its owner, which is the pointer make_keyword
  // casts back.
  if (!ctx->directive_words ||
      load_word_table(ctx->directive_words, kz_directive_words, DIRECTIVE_WORD_COUNT, make_keyword,
                      ctx) != 0)
    return -1;
  return 0;
}

void preproc_context_teardown(PreprocessorContext *ctx) {
  kz_facility_close(&ctx->kg2);
  symtab_destroy(ctx->macros);
  symtab_destroy(ctx->expanding);
  symtab_destroy(ctx->directive_words);
  ctx->macros = ctx->expanding = ctx->directive_words = nullptr;
  array_free(ctx->mem, ctx->include_depth);
  ctx->include_depth = nullptr;
  // keep_machine holds on to one finished machine between parses, and this is where that last one
  // is released.
  kz_free(ctx->mem, ctx->spare_machine, 0);
  ctx->spare_machine = nullptr;
  kz_free(ctx->mem, ctx->sequence_steps, 0);
  ctx->sequence_steps = nullptr;
  release_spare_records(ctx);
  include_guards_release(ctx);
  lxmclose(ctx->grammar_messages);
  lxmclose(ctx->engine_messages);
  ctx->grammar_messages = ctx->engine_messages = nullptr;
  // Clearing the flag along with both handles lets parse_preprocessor open the catalogues again
  // instead of relying on closed ones.
  ctx->messages_open = false;
  /* the shared texts stay with the trees that point at them */
  intern_drop_index(&ctx->names);
}

TreeNode *new_preproc_node(PreprocessorContext *ctx, NodeKind kind, unsigned line, unsigned column,
                           const char *file) {
  TreeNode *n = arena_new_node(ctx->heap, kind, ctx->current_arena);
  if (!n) return nullptr;
  n->line = static_cast<uint32_t>(line);
  n->column = static_cast<uint32_t>(column);
  // Only the pointer is stored, so the file name must live as long as the node does.
  n->file = file;
  return n;
}

void set_root_file_name(PreprocessorContext *ctx, const CharStream *s) {
  NodeArena *arena = heap_arena(ctx->heap, ctx->current_arena);
  // The arena's root is set when the source rule is reduced, so this has an effect only after
  // that; without a root nothing changes.
  if (arena && arena->root) arena->root->file = s ? s->name : nullptr;
}

/*
** Drops the first and the last character of text in place. A multibyte text
** is taken apart into characters so that no character is split.
*/
char *unquote_string(PreprocessorContext *ctx, char *text) {
  size_t len = std::strlen(text);
  if (len == 0) return text;
  if (!ctx->cs || !ctx->cs->multibyte) {
    text[len - 1] = '\0';
    // The result may point inside text: the five characters "a.h" with their quotes lose the last
    // one and the pointer moves up one, giving a.h. A single character is overwritten by the
    // terminator, and the empty string is returned.
    return len > 1 ? text + 1 : text + len - 1;
  }
  // Text never has more characters than bytes, so len + 1 elements are enough.
  std::vector<uint32_t> wide(len + 1);
  size_t n = lxtowide(ctx->cs, wide.data(), wide.size(), text, len, nullptr);
  if (n < 2) {
    text[0] = '\0';
    return text;
  }
  // Five characters give n = 5, so the three from index 1 are written back at the start of text.
  // Unlike the single-byte path, this returns text itself.
  lxfromwide(text, len + 1, wide.data() + 1, n - 2);
  return text;
}

char *preproc_strdup(PreprocessorContext *ctx, const char *text) {
  return kz_strdup(ctx->mem, text);
}

void *preproc_alloc(void *context, size_t size) {
  auto *ctx = static_cast<PreprocessorContext *>(context);
  return kz_alloc(ctx->mem, size);
}

void preproc_free(void *context, void *block) {
  auto *ctx = static_cast<PreprocessorContext *>(context);
  kz_free(ctx->mem, block, 0);
}

void preproc_diag(PreprocessorContext *ctx, const char *severity, int number, unsigned line,
                  unsigned column, const char *file) {
  const char *name = file ? file : "";
  bool warning = std::strcmp(severity, "W") == 0;
  std::string head = kz_msg_format(&ctx->kg2, warning ? KG2_WARNING_LINE : KG2_ERROR_LINE,
                                   static_cast<int>(line), static_cast<int>(column), name);
  console_print(head.c_str());
  // Any severity but "W" counts as an error, and a later error overwrites the number of an earlier
  // one. Warnings leave the status alone.
  if (!warning) ctx->status = static_cast<uint16_t>(number);
  // The collector gets the number shifted by 2000, so message 7 is reported as 2007 while the
  // status holds 7. It also gets file as passed, possibly null, whereas the console line uses an
  // empty name.
  diag_report(ctx->diag, severity, 2000 + number, line, column, file, kz_msg(&ctx->kg2, number));
}
