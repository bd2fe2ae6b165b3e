/*
** The source copy: the input (and the files of EXEC SQL INCLUDE) copied into
** the program text in step with the walk, embedded statements inside C
** comments with their own comment marks made harmless, and line directives
** that put the C compiler back on the source lines.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kz_codegen_internal.h"

/* The bytes read at a time: the held text stays near this size. */
constexpr size_t kSourcePiece = size_t{64} << 10;

SourceReader &SourceReader::operator=(SourceReader &&o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
    held_ = std::move(o.held_);
    base_ = o.base_;
    at_end_ = o.at_end_;
    failed_ = o.failed_;
  }
  return *this;
}

SourceReader::~SourceReader() {
  if (fd_ >= 0) close(fd_);
}

bool SourceReader::open(const std::string &name) {
  fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool SourceReader::read_more() {
  if (at_end_) return false;
  size_t had = held_.size();
  held_.resize(had + kSourcePiece);
  ssize_t n;
  do n = read(fd_, held_.data() + had, kSourcePiece);
  while (n < 0 && errno == EINTR);
  held_.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n > 0) return true;
  at_end_ = true;
  failed_ = n < 0;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return false;
}

void SourceReader::drop_before(size_t offset) {
  if (offset <= base_ || offset - base_ < kSourcePiece) return;
  size_t n = std::min(offset - base_, held_.size());
  held_.erase(0, n);
  base_ += n;
}

size_t SourceReader::find_newline(size_t offset) {
  for (;;) {
    if (offset < end()) {
      const void *nl = std::memchr(at(offset), '\n', end() - offset);
      if (nl) return base_ + static_cast<size_t>(static_cast<const char *>(nl) - held_.data());
      offset = end();
    }
    if (!read_more()) return SIZE_MAX;
  }
}

bool open_source_file(const std::string &name, SourceReader *text) { return text->open(name); }

/* Whether the '*' at k of the length bytes at t is part of a comment mark:
** a '/' stands before or after it. */
static bool marks_comment(const char *t, size_t length, size_t k) {
  return (k > 0 && t[k - 1] == '/') || (k + 1 < length && t[k + 1] == '/');
}

/* Appends the length bytes at from to the program text with their comment
** marks made harmless: every opener becomes "/o" and every closer "o/", so
** each '*' next to a '/' becomes 'o' (a '/' itself never changes). */
static void append_neutralised(BlockText *to, const char *from, size_t length) {
  size_t done = 0;
  for (const char *star = static_cast<const char *>(std::memchr(from, '*', length)); star;) {
    size_t k = static_cast<size_t>(star - from);
    if (marks_comment(from, length, k)) {
      to->append(from + done, k - done);
      to->append("o", 1);
      done = k + 1;
    }
    star = k + 1 < length ? static_cast<const char *>(std::memchr(star + 1, '*', length - k - 1)) : nullptr;
  }
  to->append(from + done, length - done);
}

/* Appends text[pos, to) of the top file to the program text, commented
** text with its comment marks made harmless; the copy then stands at to,
** on line line that starts at line_start, and the bytes before that line
** are let go. */
static void copy_span(CodegenContext *c, OpenSourceFile *f, size_t to, bool commented, uint32_t line,
                      size_t line_start) {
  if (to <= f->pos) return;
  const char *from = f->text.at(f->pos);
  size_t length = to - f->pos;
  f->pos = to;
  f->line = line;
  f->line_start = line_start;
  if (commented) {
    append_neutralised(&c->emit->cod, from, length);
  } else {
    c->emit->cod.append(from, length);
  }
  f->text.drop_before(line_start);
}

/* A file that could not be read to its end: reported once, as one that
** could not be opened, and the unit fails. */
static void report_read_failure(CodegenContext *c, OpenSourceFile *f) {
  if (c->error_number == KCS_INCLUDE_OPEN) return;
  std::string text = kz_msg(&c->kcs, KCS_INCLUDE_OPEN);
  diag_report(c->driver->diag, "F", 2000 + KCS_INCLUDE_OPEN, f->line, 0, f->name.c_str(),
              text.c_str());
  c->error_number = KCS_INCLUDE_OPEN;
}

/*
** Copies the top file up to (line, column), that position excluded, plainly
** or commented; line -1 copies to the end and closes the file, and a line
** directive then says where the enclosing file goes on. A column past
** the end of its line stops after that line's newline. Nothing happens with
** no open file or a position already passed. The lines are counted once,
** on the way to the position: the copy always stands on the line that
** starts at line_start, with no newline between there and pos. The file is
** read as far as the position needs.
*/
void copy_source_lines(CodegenContext *c, long line, long column, bool commented) {
  if (c->open_files.empty()) return;
  OpenSourceFile *f = &c->open_files.back();
  SourceReader &text = f->text;
  uint32_t target = line < 0 ? UINT32_MAX : static_cast<uint32_t>(line);
  /* the offset of the target position, its line and where that line starts */
  size_t at = f->line_start;
  uint32_t l = f->line;
  if (target < l) return;
  size_t l_start = at;
  while (l < target) {
    size_t nl = text.find_newline(at);
    if (nl == SIZE_MAX) {
      at = text.end();
      break;
    }
    at = l_start = nl + 1;
    l++;
  }
  if (line >= 0 && l == target && column > 1) {
    size_t nl = text.find_newline(at);
    size_t line_end = nl != SIZE_MAX ? nl + 1 : text.end();
    at = std::min(at + static_cast<size_t>(column - 1), line_end);
    if (nl != SIZE_MAX && at == line_end) {
      l++;
      l_start = line_end;
    }
  }
  copy_span(c, f, at, commented, l, l_start);
  if (text.failed()) report_read_failure(c, f);
  if (line < 0) {
    c->open_files.pop_back();
    /* Back in the enclosing file: the compiler's lines follow it again from here. */
    if (!c->open_files.empty()) {
      c->current_file = c->open_files.back().name;
      emit_line_directive(c, c->open_files.back().line, c->current_file.c_str());
      c->emit->cod += c->texts.after_directive;
    }
  }
}

bool prepare_text(KzFacility *f, int number, PreparedText *p) {
  *p = PreparedText();
  const char *want = kz_format_kinds(f->name.c_str(), number);
  if (!want) return false;
  std::string piece;
  for (const char *t = kz_msg(f, number); *t; t++) {
    if (*t != '%') {
      piece += *t;
      continue;
    }
    t++;
    if (*t == '%') {
      piece += '%';
    } else if (*t == 'd' || *t == 's') {
      p->pieces.push_back(piece);
      piece.clear();
      p->kinds += *t;
    } else {
      return false;
    }
  }
  p->pieces.push_back(piece);
  p->usable = p->kinds == want;
  return p->usable;
}

std::string_view read_code_text(CodegenContext *c, int number) {
  enum { FIRST = 1000, COUNT = 1300 };
  size_t i = static_cast<size_t>(number - FIRST);
  if (number < FIRST || i >= COUNT) return kz_msg(&c->kcs, number);
  if (c->code_texts.empty()) c->code_texts.resize(COUNT);
  std::string_view &t = c->code_texts[i];
  if (!t.data()) t = kz_msg(&c->kcs, number);
  return t;
}

void read_frequent_texts(CodegenContext *c) {
  FrequentTexts &t = c->texts;
  t.comment_open = kz_msg(&c->kcs, KCS_COMMENT_OPEN);
  t.comment_close = kz_msg(&c->kcs, KCS_COMMENT_CLOSE);
  t.after_directive = kz_msg(&c->kcs, KCS_AFTER_DIRECTIVE);
  t.decl_end = kz_msg(&c->kcs, KCS_DECL_END);
  t.lines = option_yes(c->options, OPT_LINES);
  prepare_text(&c->kcs, KCS_LINE, &t.line);
}

/* Appends to out the line directive for line of file; the name is escaped
** as a C string (the last name's escape is kept for the next directive). */
template <typename Text>
static void append_line_directive(CodegenContext *c, long line, const char *file, Text &out) {
  FrequentTexts &t = c->texts;
  if (!file) file = "";
  if (t.line_file_escaped.empty() || t.line_file != file) {
    t.line_file = file;
    t.line_file_escaped.clear();
    for (const char *p = file; *p; p++) {
      if (*p == '\\' || *p == '"') t.line_file_escaped += '\\';
      t.line_file_escaped += *p;
    }
  }
  if (t.line.usable && t.line.kinds == "ds") {
    out += t.line.pieces[0];
    out += std::to_string(static_cast<int>(line));
    out += t.line.pieces[1];
    out += t.line_file_escaped;
    out += t.line.pieces[2];
  } else {
    out += kz_msg_format(&c->kcs, KCS_LINE, static_cast<int>(line), t.line_file_escaped.c_str());
  }
}

/* Writes the line directive for line of file when option 15 (lines) is on. */
void emit_line_directive(CodegenContext *c, long line, const char *file) {
  if (c->texts.lines) append_line_directive(c, line, file, c->emit->cod);
}

/* The line directive for line of file without the line break before it, or
** an empty text when option 15 (lines) is off. */
std::string line_mark(CodegenContext *c, long line, const char *file) {
  std::string mark;
  if (!c->texts.lines) return mark;
  append_line_directive(c, line, file, mark);
  if (!mark.empty() && mark.front() == '\n') mark.erase(0, 1);
  return mark;
}

/* The input-file record of name, or NULL. */
static const IncludedFile *find_input_file(CodegenContext *c, const char *name) {
  if (!name) return nullptr;
  for (const IncludedFile &f : c->tree->files)
    if (f.name == name || (f.name && std::strcmp(f.name, name) == 0)) return &f;
  return nullptr;
}

/* Whether name is on the open-file stack. */
static bool is_open_source_file(CodegenContext *c, const char *name) {
  for (const OpenSourceFile &f : c->open_files)
    if (f.name == name) return true;
  return false;
}

/* Whether the node would need code in the file it comes from. */
static bool needs_code(TreeNode *n) {
  switch (n->kind) {
    case SQ_IGNOR: case SQ_INCFL: case SQ_Z_PRE: case SQ_OPTIO: case T_ZULDCL: case T_SQL_ST:
      return true;
    case T_DECL: {
      TreeNode *d = tree_node(n, A_DECL);
      TreeNode *t = d ? tree_node(d, A_TYPE) : nullptr;
      return t && t->kind == T_TY_VAR;
    }
    default:
      return false;
  }
}

/*
** Brings the copy up to node: switches back to an enclosing file (copying
** the inner ones to their end) or into a newly included file (commenting
** out the include line); F 2354 for code in a file outside the input.
*/
void sync_source_position(CodegenContext *c, TreeNode *node) {
  /* most nodes come from the file the copy is in: their name is the last
  ** one found to be it */
  if (node->kind != SQ_INCFL && node->file && node->file == c->synced_file) return;
  const IncludedFile *rec = find_input_file(c, node->file);
  if (!rec) {
    if (needs_code(node)) report_node_error(&c->diag, KCS_FOREIGN_FILE, "F", node);
    return;
  }
  if (node->kind != SQ_INCFL && (c->current_file == rec->name || is_open_source_file(c, rec->name))) {
    if (c->current_file != rec->name) {
      bool closed = false; /* each file copied to its end said where the copy goes on */
      while (!c->open_files.empty() && c->open_files.back().name != rec->name) {
        copy_source_lines(c, -1, 0, false);
        check_or_abort(!c->open_files.empty(), 40100, 6);
        closed = true;
      }
      c->current_file = rec->name;
      if (!closed) {
        emit_line_directive(c, c->open_files.back().line, rec->name);
        c->emit->cod += c->texts.after_directive;
      }
    }
    c->synced_file = node->file;
    return;
  }
  if (!rec->including) return; /* the input itself, not open: the copy has ended */
  if (c->current_file != rec->including)
    while (!c->open_files.empty() && c->open_files.back().name != rec->including)
      copy_source_lines(c, -1, 0, false);
  c->synced_file = nullptr;
  long include_line = node->kind == SQ_INCFL ? tree_number(node, L_ENDLIN) : static_cast<long>(rec->line);
  copy_source_lines(c, include_line, 1, false);
  c->emit->cod += c->texts.comment_open;
  copy_source_lines(c, include_line + 1, 1, true);
  c->emit->cod += c->texts.comment_close;
  emit_line_directive(c, 1, rec->name);
  c->emit->cod += c->texts.after_directive;
  c->current_file = rec->name;
  OpenSourceFile f;
  f.name = rec->name;
  if (!open_source_file(f.name, &f.text)) {
    std::string text = kz_msg(&c->kcs, KCS_INCLUDE_OPEN);
    diag_report(c->driver->diag, "F", 2000 + KCS_INCLUDE_OPEN, include_line, 0, rec->name, text.c_str());
    c->error_number = KCS_INCLUDE_OPEN;
    return;
  }
  c->open_files.push_back(std::move(f));
}

/* Copies up to the statement, the statement inside a comment, then the line
** directive for its end line. */
void comment_out_statement(CodegenContext *c, TreeNode *node) {
  copy_source_lines(c, node->line, node->column, false);
  c->emit->cod += c->texts.comment_open;
  copy_source_lines(c, tree_number(node, L_ENDLIN), tree_number(node, L_ENDCOL) + 1, true);
  c->emit->cod += c->texts.comment_close;
  emit_line_directive(c, tree_number(node, L_ENDLIN), node->file);
  c->emit->cod += c->texts.after_directive;
}
