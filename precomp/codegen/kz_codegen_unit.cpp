/*
** The code-generation pass of one unit: output name and option checks, the
** writer's streams, the walk, the header, and the output file written whole
** through a temporary file in its own directory.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kz_codegen_internal.h"

/* name without its extension; a leading '.' is not an extension. */
std::string strip_extension(const std::string &name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (dot == std::string::npos || dot == 0 || dot < base) return name;
  return name.substr(0, dot);
}

/* Option 24 when given, else the input name with the code style's extension. */
std::string output_file_name(OptionSet *o) {
  const char *oname = option_text(o, OPT_ONAME);
  if (oname && *oname) return oname;
  std::string out = strip_extension(option_text(o, OPT_INAME)) + ".";
  if (option_is(o, OPT_CODE, KW_CPP)) {
    const OptionValue *suffix = option_value(o, OPT_CPP_SUFFIX);
    const char *text = option_text(o, OPT_CPP_SUFFIX);
    out += (!suffix || suffix->source == OPT_SRC_DEFAULT || !text || !*text) ? "cpp" : text;
  } else {
    out += "c";
  }
  return out;
}

void read_unit_options(OptionSet *o, UnitOptions *u) {
  u->select_error = option_yes(o, 30) ? 1 : 0;
  u->code_bits = (option_yes(o, 11) ? 0x100u : 0u) | (option_yes(o, 29) ? 0x200u : 0u) | (option_yes(o, 1) ? 0x800u : 0u);
  u->semantic = semantic_level(o);
  u->nls_local = option_yes(o, OPT_NLS_LOCAL);
  u->charz = option_is(o, OPT_CHAR_MAP, KW_CHARZ) || option_is(o, OPT_CHAR_MAP, KW_STRING);
  u->ansi_mode = option_is(o, OPT_MODE, KW_ANSI) || option_is(o, OPT_MODE, KW_ISO);
  u->parse_full = option_is(o, OPT_PARSE, KW_FULL);
  u->max_open_cursors = option_number(o, OPT_MAXOPENCURSORS);
}

/* Reports an F or S diagnostic of the pass (no node) and records it. */
static void pass_error(CodegenContext *c, int n, const char *severity, const std::string &file) {
  std::string text = kz_msg(&c->kcs, n);
  if (n == KCS_OUTPUT_OPEN || n == KCS_OUTPUT_WRITE || n == KCS_INPUT_OPEN) text += ": " + file;
  diag_report(c->driver->diag, severity, 2000 + n, 0, 0, file.c_str(), text.c_str());
  c->error_number = n;
}

/*
** Writes every byte of the pieces to fd with gathered writes of at most
** IOV_MAX pieces each, going on after a short write and an interrupted one.
** Returns 0, or the errno of the write that failed.
*/
int write_all_pieces(int fd, const std::vector<std::string_view> &pieces) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (std::string_view p : pieces)
    if (!p.empty()) iov.push_back(iovec{const_cast<char *>(p.data()), p.size()});
  size_t first = 0;
  while (first < iov.size()) {
    size_t count = std::min(iov.size() - first, static_cast<size_t>(IOV_MAX));
    ssize_t n = writev(fd, iov.data() + first, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    /* step over what went out; a piece written in part keeps its rest */
    size_t done = static_cast<size_t>(n);
    while (first < iov.size() && done >= iov[first].iov_len) done -= iov[first++].iov_len;
    if (done > 0) {
      iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
  return 0;
}

/*
** Copies the whole of from (from its start) to the end of to: in the kernel
** where the file systems allow it, else through a buffer. Returns 0, or the
** errno of the failure.
*/
int copy_file_contents(int from, int to) {
  loff_t at = 0;
  for (;;) {
    ssize_t n = copy_file_range(from, &at, to, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (at == 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) break;
    return errno;
  }
  std::unique_ptr<char[]> buf(new char[1 << 16]);
  for (;;) {
    ssize_t n = pread(from, buf.get(), 1 << 16, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    at += n;
    if (int err = write_all_pieces(to, {std::string_view(buf.get(), static_cast<size_t>(n))})) return err;
  }
}

/* A descriptor closed when it goes out of scope. */
struct FileDescriptor {
  int fd;
  explicit FileDescriptor(int d) : fd(d) {}
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

/* Writes the pieces to fd, then the whole of each body file in turn.
** Returns 0 or the errno of the first failure. */
static int write_contents(int fd, const std::vector<std::string_view> &pieces,
                          const std::vector<int> &bodies) {
  int err = write_all_pieces(fd, pieces);
  for (int body_fd : bodies)
    if (!err) err = copy_file_contents(body_fd, fd);
  return err;
}

/*
** A new file made with an exclusive create in name's directory, named
** .kazc- and six random characters. Returns the descriptor and fills
** path, or -1 with errno set.
*/
static int create_beside(const std::string &name, std::vector<char> *path) {
  size_t slash = name.find_last_of('/');
  std::string tmpl = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + ".kazc-XXXXXX";
  path->assign(tmpl.begin(), tmpl.end());
  path->push_back('\0');
  return mkstemp(path->data());
}

int open_spill_file(const std::string &name) {
  std::vector<char> path;
  int fd = create_beside(name, &path);
  if (fd >= 0) unlink(path.data());
  return fd;
}

/*
** Writes the pieces to name, then the whole of each body file in turn:
** a new file made with an exclusive create in name's directory, filled,
** flushed and closed with every write checked, given the permissions a
** plain create would have, then renamed over name. The plain rename is
** kept on purpose: on ext4 a rename over an existing file starts the new
** file's write-out, so after a crash the name never holds an empty file
** (the rename waits while the write-out starts: 40-50 ms for the 15 MB
** made from 100,000 lines, a quarter of that run, and 0.25-0.35 s for
** 160 MB; a rename to a new name takes no time). Returns 0, or the errno of the
** first failure (the temporary file is removed and name is
** left as it was).
*/
int write_output_file(const std::string &name, const std::vector<std::string_view> &pieces,
                      const std::vector<int> &bodies) {
  /* A device, pipe or socket (oname=/dev/null, a FIFO a build reads) is
  ** written in place: a rename would put a plain file where it was. */
  struct stat st;
  if (lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) &&
      !S_ISLNK(st.st_mode)) {
    FileDescriptor out(open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    return out.fd < 0 ? errno : write_contents(out.fd, pieces, bodies);
  }
  std::vector<char> path;
  int fd = create_beside(name, &path);
  if (fd < 0) return errno;
  int err = 0;
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) err = errno;
  if (!err) err = write_contents(fd, pieces, bodies);
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(path.data(), name.c_str()) != 0) err = errno;
  if (err) unlink(path.data());
  return err;
}

/* The block size of the program text on its way to the spill file: small
** enough to stay in the cache between filling and writing. */
constexpr size_t kSpillBlockSize = size_t{256} << 10;

/* Whether the two names are the same file (same device and inode). */
static bool same_file(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

/* The option checks of the national-language options (option 22 given). */
static bool nls_options_sound(CodegenContext *c, uint16_t flags, const std::string &input) {
  const OptionValue *nls = option_value(c->options, OPT_NLS_CHAR);
  if (!nls || nls->source == OPT_SRC_DEFAULT) return true;
  if (!option_yes(c->options, OPT_NLS_LOCAL)) pass_error(c, KCS_NLS_WITHOUT_LOCAL, "S", input);
  else if (flags & EF_VENDOR) pass_error(c, KCS_NLS_MODE, "S", input);
  else if (option_is(c->options, OPT_CHAR_MAP, KW_STRING)) pass_error(c, KCS_NLS_STRING, "S", input);
  return c->error_number == 0;
}

/*
** A unit that failed after its prologue was made still leaves its output:
** what the output's own text holds at that point (the prologue and the
** literal host values of the statements before the failure, and the
** header when it failed after the walk), without cud array or program
** text. A failure to write it is not reported: the unit has failed already.
*/
static void write_failed_output(EmitterContext *e, const std::string &output) {
  (void)write_output_file(output, {e->out});
}

/* The unit's steps after the option checks; the error number tells the outcome. */
static void generate(CodegenContext *c, EmitterContext *e, const std::string &input,
                     const std::string &output) {
  OpenSourceFile top;
  top.name = c->tree->files.empty() || !c->tree->files[0].name ? input : c->tree->files[0].name;
  if (!open_source_file(input, &top.text)) {
    pass_error(c, KCS_INPUT_OPEN, "F", input);
    return;
  }
  c->open_files.push_back(std::move(top));
  e->input_name = input;
  /* the program text goes to an unnamed file beside the output as it is
  ** made; where none can be made it stays in memory, and writing the
  ** output reports why. The cud array, which goes before it, has a file
  ** of its own when the program text has one (else it stays in memory,
  ** to be written before the program text's file). */
  FileDescriptor spill(open_spill_file(output));
  int spill_fd = spill.fd;
  if (spill_fd >= 0) e->cod.spill_to(spill_fd, kSpillBlockSize);
  FileDescriptor cud_spill(spill_fd >= 0 ? open_spill_file(output) : -1);
  if (cud_spill.fd >= 0) e->cud.spill_to(cud_spill.fd, kSpillBlockSize);
  e->extra_area = option_yes(c->options, 25) ? 1 : 0;
  e->literal_limit = option_number(c->options, OPT_MAXLITERAL);
  emit_cud_head(e);
  walk_unit(c, c->tree->root);
  if (c->error_number != 0) return write_failed_output(e, output);
  check_or_abort(c->open_files.empty(), 40100, 3);
  emit_header(e, emit_clock_value());
  emit_cursor_texts(c);
  if (c->error_number != 0) return write_failed_output(e, output);
  if (!(c->declared_names & DN_VARCHAR_UPPER)) e->out += kz_msg(&c->kcs, KCS_VARCHAR_UPPER);
  if (!(c->declared_names & DN_VARCHAR_LOWER)) e->out += kz_msg(&c->kcs, KCS_VARCHAR_LOWER);
  if (option_yes(c->options, OPT_DEF_SQLCODE)) {
    if (c->declared_names & DN_SQLCODE) {
      pass_error(c, KCS_SQLCODE_DECLARED, "F", input);
      return write_failed_output(e, output);
    }
    e->out += kz_msg(&c->kcs, KCS_SQLCODE_DECL);
  }
  if (option_yes(c->options, 34) && !c->context_used) {
    pass_error(c, KCS_NO_CONTEXT, "F", input);
    return write_failed_output(e, output);
  }
  int err = spill_fd >= 0 ? e->cod.flush() : 0;
  if (!err && cud_spill.fd >= 0) err = e->cud.flush();
  if (!err) {
    std::vector<std::string_view> pieces{e->out};
    e->cud.pieces(&pieces);
    e->cod.pieces(&pieces);
    std::vector<int> bodies;
    for (int fd : {cud_spill.fd, spill_fd})
      if (fd >= 0) bodies.push_back(fd);
    err = write_output_file(output, pieces, bodies);
  }
  if (err) pass_error(c, KCS_OUTPUT_WRITE, "F", output + " (" + std::strerror(err) + ")");
}

CodegenResult generate_unit(DriverContext *driver, const MainTreeResult *tree, int sqlca,
                            int32_t *error_number) {
  CodegenContext c;
  EmitterContext e;
  c.driver = driver;
  c.options = driver->options;
  read_unit_options(c.options, &c.unit);
  if (const OptionValue *check = option_value(c.options, OPT_SQLCHECK); check && check->keywords)
    c.check_level_at_start = check->keywords[0];
  c.check_text_at_start = option_text(c.options, OPT_SQLCHECK);
  c.tree = tree;
  c.emit = &e;
  c.sqlca = sqlca;
  c.diag = NodeDiagTarget{driver->diag, &c.kcs, &c.error_number};
  kz_facility_open(&c.kcs, driver->env, KZ_PRODUCT, "KCS");
  read_frequent_texts(&c);
  const char *define = nullptr;
  int32_t unused = 0;
  while (option_next_value(c.options, OPT_DEFINE, &define, &unused))
    if (define && *define) c.defines.insert(define);
  check_or_abort(tree && tree->root && tree->root->kind == T_TRANSU, 40100, 1);
  std::string input = option_text(c.options, OPT_INAME);
  std::string output = output_file_name(c.options);
  if (output == input || same_file(output, input)) {
    pass_error(&c, KCS_OUTPUT_IS_INPUT, "F", input);
  } else {
    e.flags = emit_flag_word(c.options);
    if (e.flags == 0) pass_error(&c, KCS_MODE_CHARMAP, "F", input);
    else if (nls_options_sound(&c, e.flags, input)) generate(&c, &e, input, output);
  }
  if (error_number) *error_number = c.error_number;
  return c.error_number ? CodegenResult::Failed : CodegenResult::Ok;
}

/* Whether one of the included files is the SQL communications area. */
static int includes_sqlca(const MainTreeResult *tree) {
  for (size_t i = 1; i < tree->files.size(); i++) {
    const char *name = tree->files[i].name;
    if (!name) continue;
    const char *base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    if (strncasecmp(base, "sqlca", 5) == 0 && (base[5] == '\0' || base[5] == '.')) return 1;
  }
  return 0;
}

int codegen_run(DriverContext *driver, const MainTreeResult *tree) {
  return generate_unit(driver, tree, includes_sqlca(tree), nullptr) == CodegenResult::Ok ? 0 : 1;
}
