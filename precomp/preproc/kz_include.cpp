/*
** The include search: builds an included file's path from the directive's
** name and the include list's directories, opens the first file that
** exists, and parses it with a nested preprocessor-grammar parse into a new
** preprocessing arena.
**
** On this system paths use '/': the system include directory is the KAZ22
** setting followed by "/c/include", and when no system include option is
** given the search ends with the C compiler's own search list (as the build
** found it, see kz_compiler_facts.cpp) and /usr/include/. A path may be as long as the
** system allows (INCLUDE_PATH_MAX characters).
*/
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kesta35_settings.h"
#include "kz_lexicon.h"
#include "kz_preproc.h"

namespace {

enum { TRY_OPENED = 0, TRY_NOT_OPENED = 1, TRY_NOT_A_NAME = 2, TRY_LOWER_CASE = 3 };

const char kSystemIncludeTail[] = "/c/include";
const char kDefaultDirectory[] = "/usr/include/";

/* Whether option n has a non-empty value. */
bool has_value(OptionSet *options, int n) {
  const char *text = nullptr;
  int32_t number = 0;
  bool any = false;
  option_rewind(options, n);
  while (option_next_value(options, n, &text, &number)) any = any || (text && *text);
  return any;
}

/* The system include directory: the KAZ22 setting and "/c/include". */
std::string system_include_directory() {
  char buf[PATH_MAX];
  if (ksgetsetting("KAZ22", buf, sizeof buf) != KSS_OK) buf[0] = '\0';
  return std::string(buf) + kSystemIncludeTail;
}

/* dir with a trailing '/' unless it is empty or has one. */
std::string ensure_trailing_separator(const std::string &dir) {
  if (dir.empty() || dir.back() == '/') return dir;
  return dir + "/";
}

/* The directories the C compiler searches for #include <...>, then /usr/include/. */
const std::vector<std::string> &compiler_include_directories() {
  static const std::vector<std::string> dirs = [] {
    std::vector<std::string> found = compiler_include_dirs();
    found.push_back(kDefaultDirectory);
    return found;
  }();
  return dirs;
}

bool guarded_and_defined(PreprocessorContext *ctx, const struct stat &st);
void note_missing(PreprocessorContext *ctx, const std::string &path);
bool known_missing(const PreprocessorContext *ctx, const std::string &path);
bool has_guarded_files(const PreprocessorContext *ctx);

/* Opens path for reading when it names a regular file; *st receives the
** open file's status. */
FILE *open_regular(const char *path, struct stat *st) {
  FILE *f = std::fopen(path, "r");
  if (!f) return nullptr;
  if (fstat(fileno(f), st) != 0 || !S_ISREG(st->st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

/*
** A bare include name that is a macro becomes the text of the macro's body:
** C strings without their quotes, identifiers, and the characters '-', '.'
** and '/'; ". ext" at the end (with more before it) gives the extension.
*/
void include_name_from_macro(PreprocessorContext *ctx, std::string *name, bool *use_ext,
                             std::string *ext) {
  SymValue v = 0;
  if (!symtab_lookup(ctx->macros, nullptr, name->c_str(), &v)) return;
  auto *macro = reinterpret_cast<TreeNode *>(v);
  if (!macro || macro->kind != P_MACRO) return;
  ChunkedArray *body = tree_list(macro, PAS_BODY);
  int32_t k = body ? array_count(body) : 0;
  auto leaf = [&](int32_t i) { return tree_list_node(body, body->first + i); };
  auto is_punct = [](TreeNode *n, int c) { return n && n->kind == P_PUNCT && tree_number(n, PL_TYPE) == c; };
  *use_ext = false;
  ext->clear();
  int32_t used = k;
  if (k > 3 && is_punct(leaf(k - 3), '.')) {
    const char *t = leaf(k - 2) ? tree_text(leaf(k - 2), PL_SYMRP) : nullptr;
    *ext = t ? t : "";
    *use_ext = true;
    used = k - 3;
  }
  std::string out;
  for (int32_t i = 0; i < used; i++) {
    TreeNode *n = leaf(i);
    if (!n) continue;
    if (n->kind == P_CSTR) {
      std::string t = tree_text(n, PL_SYMRP) ? tree_text(n, PL_SYMRP) : "";
      if (t.size() >= 2) t = t.substr(1, t.size() - 2);
      out += t;
    } else if (n->kind == P_ID) {
      out += tree_text(n, PL_SYMRP) ? tree_text(n, PL_SYMRP) : "";
    } else if (is_punct(n, '-') || is_punct(n, '.') || is_punct(n, '/')) {
      out += static_cast<char>(tree_number(n, PL_TYPE));
    }
  }
  *name = out;
}

/*
** One attempt in directory dir (see the include search). pass 1 is the
** lower-case retry of EXEC SQL INCLUDE. Returns TRY_OPENED with *out and
** the open file's status in *st, or why not. When skip is given, a regular file that is a guarded file met
** again in the state it was parsed from, with its guard defined, is found
** without being opened: TRY_OPENED with *out NULL and *skip set. A file
** only counts as the one remembered while its identity, its change time
** included, is unchanged, so it is one that opened before. With skip given,
** a path found missing is remembered and not looked for again in the run.
*/
int try_include_directory(PreprocessorContext *ctx, TreeNode *node, char *path, size_t capacity,
                          const char *file, const char *dir, FILE **out, struct stat *st, int pass,
                          bool *skip) {
  path[0] = '\0';
  TreeNode *f = tree_node(node, A_FILENM);
  if (!f || (f->kind != P_FILENM && f->kind != P_FILEST)) return TRY_NOT_A_NAME;
  std::string name = tree_text(f, L_ROOT) ? tree_text(f, L_ROOT) : "";
  std::string ext;
  bool use_ext = false;
  if (f->kind == P_FILENM) {
    ext = tree_text(f, L_EXT) ? tree_text(f, L_EXT) : "";
    use_ext = true;
    OptionSet *options = ctx->driver->options;
    if (ext.empty() && tree_number(f, L_MACRO) &&
        (option_is(options, OPT_CODE, KW_ANSI_C) || option_is(options, OPT_CODE, KW_CPP)))
      include_name_from_macro(ctx, &name, &use_ext, &ext);
  }
  if (pass == 1) {
    std::vector<char> lower(name.size() * 4 + 1);
    if (!differs_from_lower_case(name.c_str(), ctx->cs, lower.data(), lower.size())) return TRY_LOWER_CASE;
    name = lower.data();
    if (!ext.empty()) {
      std::vector<char> lext(ext.size() * 4 + 1);
      differs_from_lower_case(ext.c_str(), ctx->cs, lext.data(), lext.size());
      ext = lext.data();
    }
  }
  if (!ctx->sqlca_included && (name == "sqlca" || name == "SQLCA")) ctx->sqlca_included = 1;
  if (name == "SQLCA") {
    name = "sqlca";
    ext = "h";
  } else if (name == "ZULCA") {
    name = "zulca";
    ext = "h";
  }
  if (use_ext && ext.empty())
    ext = !name.empty() && lxcisupper(ctx->cs, static_cast<unsigned char>(name[0])) ? "H" : "h";
  std::string d = dir ? dir : "";
  if (capacity < name.size() + ext.size() + d.size() + 2) {
    preproc_diag(ctx, "S", KG2_PATH_TOO_LONG, node->line, node->column, file);
    return TRY_NOT_OPENED;
  }
  std::string p = ensure_trailing_separator(d) + name;
  if (use_ext) p += "." + ext;
  if (p.size() > capacity) {
    preproc_diag(ctx, "S", KG2_PATH_TOO_LONG, node->line, node->column, file);
    return TRY_NOT_OPENED;
  }
  std::memcpy(path, p.c_str(), p.size() + 1);
  const int missed = f->kind == P_FILENM ? TRY_NOT_OPENED : TRY_NOT_A_NAME;
  if (skip && known_missing(ctx, p)) {
    path[0] = '\0';
    return missed;
  }
  if (skip && has_guarded_files(ctx)) {
    /* a path that cannot be stat'ed cannot be opened either */
    if (stat(path, st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) note_missing(ctx, p);
      path[0] = '\0';
      return missed;
    }
    if (S_ISREG(st->st_mode) && guarded_and_defined(ctx, *st)) {
      *skip = true;
      return TRY_OPENED;
    }
  }
  errno = 0;
  *out = open_regular(path, st);
  if (*out) return TRY_OPENED;
  if (skip && (errno == ENOENT || errno == ENOTDIR)) note_missing(ctx, p);
  path[0] = '\0';
  return missed;
}

/* The file name of the root of the arena a node belongs to. */
const char *root_file_of(PreprocessorContext *ctx, TreeNode *node) {
  NodeArena *arena = heap_arena(ctx->heap, node->arena);
  return arena && arena->root ? arena->root->file : nullptr;
}

/* How deep in includes the file of an arena lies (0: the input file, or an arena of no file). */
int32_t include_depth_of(PreprocessorContext *ctx, int32_t arena) {
  int32_t depth = 0;
  if (array_access(ctx->include_depth, arena, &depth, nullptr) != 0) return 0;
  return depth;
}

/* Records the depth of an arena. Returns 0, or -1 when memory is short. */
int set_include_depth(PreprocessorContext *ctx, int32_t arena, int32_t depth) {
  const int32_t none = 0;
  while (ctx->include_depth->last < arena)
    if (array_append(ctx->mem, ctx->include_depth, &none) < 0) return -1;
  return array_access(ctx->include_depth, arena, nullptr, &depth);
}

/*
** What parsing a file may change in the context besides its tree: the
** scanner's state and the status word. Files parsed from equal states parse
** alike.
*/
struct ScanState {
  ScannerMode mode;
  uint8_t control_line, definition_mode;
  uint32_t eos_newline_pending, statement_flags, filename_mode;
  int32_t pushed_count;
  uint16_t status;
  StatementStart start;
  uint32_t long_run_line;
  const char *long_run_file, *current_file_name;

  explicit ScanState(const PreprocessorContext *c)
      : mode(c->scanner_mode), control_line(c->control_line), definition_mode(c->definition_mode),
        eos_newline_pending(c->eos_newline_pending), statement_flags(c->statement_flags),
        filename_mode(c->filename_mode), pushed_count(c->pushed_count), status(c->status),
        start(c->statement_start), long_run_line(c->long_run_line), long_run_file(c->long_run_file),
        current_file_name(c->current_file_name) {}
  bool operator==(const ScanState &o) const {
    return mode == o.mode && control_line == o.control_line && definition_mode == o.definition_mode &&
           eos_newline_pending == o.eos_newline_pending && statement_flags == o.statement_flags &&
           filename_mode == o.filename_mode && pushed_count == o.pushed_count && status == o.status &&
           start.line == o.start.line && start.column == o.start.column && start.file == o.start.file &&
           long_run_line == o.long_run_line && long_run_file == o.long_run_file &&
           current_file_name == o.current_file_name;
  }
};

/* Entries of the diagnostics queue. */
size_t diagnostic_count(const DiagnosticsCollector *diag) { return diag ? diag_count(diag) : 0; }

}  // namespace

/*
** Files that are wholly one #ifndef NAME ... #endif (no #elif or #else, and
** nothing outside it), that parsed without a diagnostic and left the
** context's state as they found it. Walked while NAME is defined, such a
** file yields nothing, so an include of it met again in that state, with
** NAME defined, need not be parsed again: its tree would be thrown away
** unread. A file is known by its device and inode (so by any path that
** leads to it), its size, its modification time and its change time (a
** change of its permissions moves the latter).
*/
struct IncludeGuards {
  struct File {
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified, changed;
    std::string guard;  /* NAME */
    ScanState state;    /* before and after its parse */
  };
  std::vector<File> files;
  /* Paths the include search found missing in this run: the current
  ** directory comes first in the search, so without this every include of a
  ** header that lies in a later directory would look for it there again. */
  std::unordered_set<std::string> missing;

  /* The entry of the open file's identity, or NULL. */
  const File *find(const struct stat &st) const {
    for (const File &f : files)
      if (f.device == st.st_dev && f.inode == st.st_ino && f.size == st.st_size &&
          f.modified.tv_sec == st.st_mtim.tv_sec && f.modified.tv_nsec == st.st_mtim.tv_nsec &&
          f.changed.tv_sec == st.st_ctim.tv_sec && f.changed.tv_nsec == st.st_ctim.tv_nsec)
        return &f;
    return nullptr;
  }
};

void include_guards_release(PreprocessorContext *ctx) {
  delete ctx->include_guards;
  ctx->include_guards = nullptr;
}

namespace {

/* The guard's name of a tree that is wholly one #ifndef without #elif or #else, or NULL. */
const char *guard_of(TreeNode *root) {
  ChunkedArray *list = root ? tree_list(root, AS_SOURCE) : nullptr;
  if (!list || array_count(list) != 1) return nullptr;
  TreeNode *n = tree_list_node(list, list->first);
  if (n && n->kind == P_CTRL) n = tree_node(n, A_DIRECT);
  if (!n || n->kind != P_IFNDEF || tree_node(n, PA_ELSE)) return nullptr;
  ChunkedArray *elifs = tree_list(n, PAS_ELIF);
  if (elifs && array_count(elifs) > 0) return nullptr;
  TreeNode *id = tree_node(n, PA_ID);
  return id ? tree_text(id, PL_SYMRP) : nullptr;
}

/*
** Whether the open file is a guarded file met again in the state it was
** parsed from, with its guard defined.
*/
bool guarded_and_defined(PreprocessorContext *ctx, const struct stat &st) {
  const IncludeGuards::File *f = ctx->include_guards ? ctx->include_guards->find(st) : nullptr;
  return f && f->state == ScanState(ctx) && symtab_lookup(ctx->macros, nullptr, f->guard.c_str(), nullptr);
}

/* Whether path was found missing earlier in the run. */
bool known_missing(const PreprocessorContext *ctx, const std::string &path) {
  return ctx->include_guards && ctx->include_guards->missing.count(path) > 0;
}

/* Whether any guarded file is remembered. */
bool has_guarded_files(const PreprocessorContext *ctx) {
  return ctx->include_guards && !ctx->include_guards->files.empty();
}

/* Remembers that path does not exist, for the rest of the run. */
void note_missing(PreprocessorContext *ctx, const std::string &path) {
  if (!ctx->include_guards) ctx->include_guards = new IncludeGuards;
  ctx->include_guards->missing.insert(path);
}

/* Remembers a file whose first parse left state and the diagnostics as they were. */
void remember_guard(PreprocessorContext *ctx, const struct stat &st, TreeNode *root, const ScanState &before) {
  const char *guard = guard_of(root);
  if (!guard || !*guard || !(ScanState(ctx) == before)) return;
  if (!ctx->include_guards) ctx->include_guards = new IncludeGuards;
  if (ctx->include_guards->find(st)) return;
  ctx->include_guards->files.push_back(
      IncludeGuards::File{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, guard, before});
}

}  // namespace

/*
** How far a search has come: for #include_next, whether the includer's own
** directory has been passed (the directories after it are searched).
*/
struct SearchFrom {
  bool next = false;        /* an #include_next */
  bool passed_self = false; /* the directory where the includer lies was met */
};

static FILE *search_with(PreprocessorContext *ctx, TreeNode *node, char *path, const char *file,
                         struct stat *st, bool *skip, const std::vector<const char *> &extra,
                         SearchFrom *from);

/*
** The include search (see include_search): the file opened, its status in
** *st; with skip given, a guarded file that would yield nothing is found
** without being opened (NULL returned, *skip set).
*/
static FILE *search_include(PreprocessorContext *ctx, TreeNode *node, char *path, const char *file,
                            struct stat *st, bool *skip, bool quiet = false) {
  OptionSet *options = ctx->driver->options;
  std::string system = system_include_directory();
  /* the compiler's list is asked for only when the file is found nowhere
  ** before it, so a run that includes no system header never starts cc */
  bool compiler_list = !has_value(options, OPT_SYS_INCLUDE);
  SearchFrom from;
  from.next = node->kind == P_INCLUDE && tree_number(node, PL_TYPE) == INCLUDE_NEXT && file;
  FILE *opened = nullptr;
  /* an #include_next whose includer lies in no directory of the list
  ** searches the whole list, as #include does */
  for (int round = 0; round < 2 && !opened && !(skip && *skip); round++) {
    std::vector<const char *> extra{preproc_strdup(ctx, system.c_str())};
    if (!compiler_list) extra.push_back(preproc_strdup(ctx, ""));
    opened = search_with(ctx, node, path, file, st, skip, extra, &from);
    if (!opened && !(skip && *skip) && compiler_list) {
      extra.clear();
      for (const std::string &dir : compiler_include_directories())
        extra.push_back(preproc_strdup(ctx, dir.c_str()));
      opened = search_with(ctx, node, path, file, st, skip, extra, &from);
    }
    if (!from.next || from.passed_self) break;
    from.next = false;
  }
  if (!opened && !(skip && *skip)) {
    path[0] = '\0';
    if (!quiet)
      preproc_diag(ctx, "S", KG2_NOT_FOUND, node->line, node->column, root_file_of(ctx, node));
  }
  return opened;
}

/*
** One search of the include list with the directories of extra (copies
** made with the context's allocator, released here) added at its end: the
** file opened or NULL, *skip set for a guarded file that needs no opening.
*/
static FILE *search_with(PreprocessorContext *ctx, TreeNode *node, char *path, const char *file,
                         struct stat *st, bool *skip, const std::vector<const char *> &extra,
                         SearchFrom *from) {
  int added = 0;
  for (const char *d : extra)
    if (d && array_append(ctx->mem, ctx->include_list, &d) >= 0) added++;
  FILE *opened = nullptr;
  bool skipped = false;
  int passes = node->kind == P_SQLINC ? 2 : 1;
  for (int pass = 0; pass < passes && !opened && !skipped; pass++) {
    ChunkedArray *list = ctx->include_list;
    for (int32_t i = list->first; i <= list->last && !opened && !skipped; i++) {
      char *dir = nullptr;
      array_access(list, i, &dir, nullptr);
      int r = try_include_directory(ctx, node, path, INCLUDE_PATH_MAX, file, dir, &opened, st, pass,
                                    skip ? &skipped : nullptr);
      if (r == TRY_LOWER_CASE) break;
      if (r == TRY_OPENED && from->next && !from->passed_self) {
        /* up to the includer itself, a file found is one the includer's
        ** directory or one before it holds: passed over */
        from->passed_self = std::strcmp(path, file) == 0;
        if (opened) std::fclose(opened);
        opened = nullptr;
        skipped = false;
      }
    }
  }
  for (int i = 0; i < added; i++) array_pop(ctx->include_list, nullptr);
  for (const char *d : extra) preproc_free(ctx, const_cast<char *>(d));
  if (skip) *skip = skipped;
  return opened;
}

/*
** Searches the include list, with the system include directory and the
** default directory added at its end for the search, for the file the node
** names; EXEC SQL INCLUDE retries every directory with the name in lower
** case. Reports S 15 when nothing opens.
*/
FILE *include_search(PreprocessorContext *ctx, TreeNode *node, char *path, const char *file) {
  struct stat st;
  return search_include(ctx, node, path, file, &st, nullptr);
}

/*
** Parses the included file into a new arena (left current) whose root is
** returned, or NULL when no file was found. The stream's name, a copy of
** the path, names the file in every token and node of the new tree. The
** new file lies one include deeper than the file holding the directive; an
** include that would go deeper than INCLUDE_DEPTH_MAX is reported (S 27) and
** not read, so a file that includes itself, or a ring of files that include
** each other, ends there instead of being parsed without end.
*/
TreeNode *parse_include(PreprocessorContext *ctx, TreeNode *include, const char *including_file,
                        char *path) {
  path[0] = '\0';
  int32_t depth = include_depth_of(ctx, include->arena) + 1;
  if (depth > INCLUDE_DEPTH_MAX) {
    preproc_diag(ctx, "S", KG2_INCLUDE_TOO_DEEP, include->line, include->column, root_file_of(ctx, include));
    return nullptr;
  }
  bool skipped = false;
  struct stat st;
  FILE *file = search_include(ctx, include, path, including_file, &st, &skipped);
  if (!file && !skipped) return nullptr;
  int arena = arena_create(ctx->heap, &tree_schema_pre);
  char *name = preproc_strdup(ctx, path);
  if (arena < 0 || !name || set_include_depth(ctx, arena, depth) != 0) {
    if (file) std::fclose(file);
    return nullptr;
  }
  ctx->current_arena = arena;
  if (skipped) {
    /* the tree would yield nothing: an empty one stands in for it */
    TreeNode *root = new_preproc_node(ctx, P_SOURCE, 0, 0, nullptr);
    if (NodeArena *a = heap_arena(ctx->heap, arena)) a->root = root;
    if (root) root->file = name;
    return root;
  }
  ScanState before(ctx);
  size_t diagnostics = diagnostic_count(ctx->diag);
  std::vector<uint32_t> convert;
  if (ctx->cs && ctx->cs->multibyte) convert.resize(STREAM_CONVERT_CHARS);
  CharStream stream{};
  stream_open_source(&stream, name, file, STREAM_FILE, ctx->cs, convert.empty() ? nullptr : convert.data(),
                     ctx->env);
  TreeNode *root = new_preproc_node(ctx, P_SOURCE, 0, 0, nullptr);
  if (NodeArena *a = heap_arena(ctx->heap, arena)) a->root = root;
  parse_preprocessor(ctx, &stream, 0);
  set_root_file_name(ctx, &stream);
  stream_close(&stream);  /* the scanner closed it at the end; this one does nothing */
  NodeArena *a = heap_arena(ctx->heap, arena);
  if (a && diagnostic_count(ctx->diag) == diagnostics) remember_guard(ctx, st, a->root, before);
  return a ? a->root : nullptr;
}

/*
** Whether an include of name (without quotes or angle brackets) would find
** a file, searched as #include (or, with next, #include_next from
** includer) would; nothing is reported or parsed.
*/
bool include_exists(PreprocessorContext *ctx, const char *name, bool next, const char *includer,
                    unsigned line, unsigned column) {
  TreeNode *node = new_preproc_node(ctx, P_INCLUDE, line, column, includer);
  TreeNode *f = new_preproc_node(ctx, P_FILEST, line, column, includer);
  char *root = preproc_strdup(ctx, name);
  if (!node || !f || !root) return false;
  tree_set_text(f, L_ROOT, root);
  tree_set_node(node, A_FILENM, f);
  tree_set_number(node, PL_TYPE, next ? INCLUDE_NEXT : INCLUDE_PLAIN);
  std::vector<char> path(INCLUDE_PATH_MAX + 1);
  struct stat st;
  FILE *opened = search_include(ctx, node, path.data(), includer, &st, nullptr, true);
  if (opened) std::fclose(opened);
  return opened != nullptr;
}

/* Drops the quotes of a directory text and appends a copy to the include list. */
int add_include_directory(PreprocessorContext *ctx, char *quoted) {
  char *dir = unquote_string(ctx, quoted);
  char *copy = preproc_strdup(ctx, dir);
  if (!copy) return -1;
  return array_append(ctx->mem, ctx->include_list, &copy) < 0 ? -1 : 0;
}
