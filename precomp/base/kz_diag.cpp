/*
** The diagnostics collector.
*/
#include "kz_diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "kesta35_settings.h"

enum { NODE_TEXT = 256, TAB_EXTRA = 7 };

/*
** What the echo knows of each source file: the offsets of the line starts
** it has passed. A line already passed is read again from its offset, a
** later one by reading on from the last known start, so echoing all the
** diagnostics of a file reads it once however many there are.
*/
struct EchoSources {
  struct File {
    std::vector<long> starts{0};  /* offset of line n at index n - 1 */
    bool complete = false;        /* the end of the file was reached */
  };
  std::unordered_map<std::string, File> files;
  std::string open_name;          /* the file open in handle */
  FILE *handle = nullptr;
  long position = -1;             /* the handle's offset, -1 when unknown */

  ~EchoSources() {
    if (handle) std::fclose(handle);
  }
};

namespace {

/*
** Reads the line at the handle's position, offset start, into out, at most
** DIAG_ECHO_LINE_MAX bytes of it (a NUL byte shown as a blank) and its
** newline; the rest of a longer line is skipped. Returns the offset after
** the line (counted, as asking the stream would cost a system call per
** line), or -1 at the end of the file.
*/
long read_echo_line(FILE *f, long start, std::string *out) {
  out->clear();
  int ch = std::getc(f);
  if (ch == EOF) return -1;
  long offset = start;
  for (; ch != EOF; ch = std::getc(f)) {
    offset++;
    if (ch == '\n') break;
    if (out->size() < DIAG_ECHO_LINE_MAX) out->push_back(ch == '\0' ? ' ' : static_cast<char>(ch));
  }
  if (ch == '\n') out->push_back('\n');
  return offset;
}

/* Line number line of file (from 1) as the echo shows it, or false. */
bool echo_source_line(DiagnosticsCollector *c, const char *file, unsigned line, std::string *out) {
  if (!file || line == 0) return false;
  if (!c->echo_sources) c->echo_sources = new EchoSources;
  EchoSources *e = c->echo_sources;
  if (!e->handle || e->open_name != file) {
    if (e->handle) std::fclose(e->handle);
    e->handle = std::fopen(file, "r");
    e->open_name = file;
    e->position = 0;
    if (!e->handle) return false;
  }
  EchoSources::File &known = e->files[file];
  if (line > known.starts.size() && known.complete) return false;
  size_t from = line <= known.starts.size() ? line - 1 : known.starts.size() - 1;
  /* Diagnostics mostly come in line order: then the handle is already
  ** where the line starts, and a seek would only throw its buffer away. */
  if (e->position != known.starts[from]) {
    e->position = -1;
    if (std::fseek(e->handle, known.starts[from], SEEK_SET) != 0) return false;
    e->position = known.starts[from];
  }
  for (size_t at = from + 1;; at++) {
    long next = read_echo_line(e->handle, e->position, out);
    e->position = next;
    if (next < 0) {
      known.complete = true;
      return false;
    }
    if (at == known.starts.size()) known.starts.push_back(next);
    if (at == line) return true;
  }
}


/* Sort key: line, then column. */
uint64_t key(const DiagEntry *e) {
  return (static_cast<uint64_t>(e->diag->line) << 32) | e->diag->column;
}

void queue_insert(DiagnosticsCollector *c, DiagEntry *entry) {
  if (!c->head) {
    entry->prev = entry->next = entry;
    c->head = entry;
    return;
  }
  uint64_t k = key(entry);
  DiagEntry *e = c->head;
  while (key(e) > k) {
    e = e->prev;
    if (e == c->head) { /* smaller than everything: goes after the head */
      entry->prev = c->head;
      entry->next = c->head->next;
      c->head->next->prev = entry;
      c->head->next = entry;
      return;
    }
  }
  entry->prev = e;
  entry->next = e->next;
  e->next->prev = entry;
  e->next = entry;
  if (e == c->head) c->head = entry;
}

/* Takes the smallest entry off the queue. */
DiagEntry *queue_take(DiagnosticsCollector *c) {
  if (!c->head) return nullptr;
  DiagEntry *s = c->head->next;
  if (s == c->head) {
    c->head = nullptr;
  } else {
    s->prev->next = s->next;
    s->next->prev = s->prev;
  }
  return s;
}

void release(DiagnosticsCollector *c, DiagEntry *e) {
  if (e->diag->text) kz_free(c->mem, e->diag->text, std::strlen(e->diag->text) + 1);
  kz_free(c->mem, e->diag, sizeof(Diagnostic));
  kz_free(c->mem, e, sizeof(DiagEntry));
}

/* Appends the marker of a diagnostic at column with sequence k; false (and
** nothing appended) when the result and its NUL would pass cap bytes. */
bool compose_marker(std::string *marker, size_t cap, unsigned column, int k) {
  if (column == 0) return true;
  size_t was = marker->size();
  if (was < column - 1) marker->append(column - 1 - was, '.');
  *marker += std::to_string(k);
  if (marker->size() + 1 <= cap) return true;
  marker->resize(was);
  return false;
}

/* Appends "(k) code, text\n"; false (and nothing appended) past cap. */
bool compose_message(std::string *messages, size_t cap, int k, const Diagnostic *d) {
  size_t was = messages->size();
  *messages += "(" + std::to_string(k) + ") " + d->code + ", " + (d->text ? d->text : "") + "\n";
  if (messages->size() + 1 <= cap) return true;
  messages->resize(was);
  return false;
}

void echo(DiagnosticsCollector *c, Diagnostic *d, const char *file) {
  std::string text;
  if (echo_source_line(c, file, d->line, &text)) {
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    c->print(text.c_str());
    unsigned tabs = 0;
    for (char ch : text) tabs += ch == '\t';
    d->column += TAB_EXTRA * tabs;
  }
  std::string marker, message;
  compose_marker(&marker, std::numeric_limits<size_t>::max(), d->column, 1);
  compose_message(&message, std::numeric_limits<size_t>::max(), 1, d);
  c->print(marker.c_str());
  c->print("\n");
  c->print(message.c_str());
  c->print("\n");
}

}  // namespace

int diag_init(DiagnosticsCollector *c, const char *facility, uint8_t flag, uint8_t echo_flag,
              PrintCallback print, const MemoryCallbacks *mem, MessageContext *msg) {
  c->head = nullptr;
  c->flag = flag;
  c->echo = echo_flag;
  c->print = print;
  c->mem = mem;
  c->msg = msg;
  c->echo_sources = nullptr;
  const LxCharset *cs = msg && msg->cs ? msg->cs : lxcsfind("US7ASCII");
  size_t n = lxtcpy(cs, c->facility, sizeof c->facility, facility ? facility : "");
  return facility && n == std::strlen(facility) ? 0 : 1;
}

void diag_code(char out[12], const char *facility, const char *severity, int number) {
  char digits[8];
  ksfmtnum(digits, sizeof digits, static_cast<int16_t>(number), 5, '0');
  std::string code = std::string(facility).substr(0, 3) + "-" + std::string(severity).substr(0, 1) +
                     "-" + digits;
  std::snprintf(out, 12, "%s", code.c_str());
}

void diag_report(DiagnosticsCollector *c, const char *severity, int number, unsigned line,
                 unsigned column, const char *file, const char *text) {
  auto *d = static_cast<Diagnostic *>(kz_alloc(c->mem, sizeof(Diagnostic)));
  auto *e = static_cast<DiagEntry *>(kz_alloc(c->mem, sizeof(DiagEntry)));
  if (!d || !e) {
    kz_free(c->mem, d, sizeof(Diagnostic));
    kz_free(c->mem, e, sizeof(DiagEntry));
    /* Memory refused: the diagnostic cannot wait for the listing, so the
       console gets it now, echo or not, from storage of its own. */
    if (c->print) {
      char code[12], line_text[512];
      diag_code(code, c->facility, severity, number);
      std::snprintf(line_text, sizeof line_text, "%s, %s (not listed: out of memory)\n", code,
                    text ? text : "");
      c->print(line_text);
    }
    return;
  }
  diag_code(d->code, c->facility, severity, number);
  d->text = kz_strdup(c->mem, text ? text : "");
  d->line = line;
  d->column = column;
  e->diag = d;
  queue_insert(c, e);
  if (c->echo && c->print) echo(c, d, file);
}

size_t diag_count(const DiagnosticsCollector *c) {
  if (!c->head) return 0;
  size_t n = 1;
  for (const DiagEntry *e = c->head->next; e != c->head; e = e->next) n++;
  return n;
}

namespace {

/* Takes one line group, composing at most mcap and mmcap bytes (with the NUL). */
long take_group(DiagnosticsCollector *c, std::string *m, size_t mcap, std::string *msgs,
                size_t mmcap) {
  m->clear();
  msgs->clear();
  if (!c->head) return -1;
  bool failed = false;
  DiagEntry *first = queue_take(c);
  unsigned line = first->diag->line;
  int k = 1;
  for (DiagEntry *e = first; e; k++) {
    if (!failed && !(compose_marker(m, mcap, e->diag->column, k) &&
                     compose_message(msgs, mmcap, k, e->diag))) {
      failed = true;
      if (c->print) c->print("KGEFMT:  fatal error\n");
    }
    release(c, e);
    e = c->head && c->head->next->diag->line == line ? queue_take(c) : nullptr;
  }
  return static_cast<long>(line);
}

}  // namespace

long diag_take_line_group(DiagnosticsCollector *c, char *marker, size_t mcap, char *messages,
                          size_t mmcap) {
  std::string m, msgs;
  long line = take_group(c, &m, mcap, &msgs, mmcap);
  if (mcap) std::snprintf(marker, mcap, "%s", m.c_str());
  if (mmcap) std::snprintf(messages, mmcap, "%s", msgs.c_str());
  return line;
}

long diag_take_line_group(DiagnosticsCollector *c, std::string *marker, std::string *messages) {
  const size_t unlimited = std::numeric_limits<size_t>::max();
  return take_group(c, marker, unlimited, messages, unlimited);
}

long diag_peek_line(const DiagnosticsCollector *c) {
  return c->head ? static_cast<long>(c->head->next->diag->line) : -1;
}

void diag_clear(DiagnosticsCollector *c) {
  while (DiagEntry *e = queue_take(c)) release(c, e);
  delete c->echo_sources;
  c->echo_sources = nullptr;
}

/* The heading (message heading with line, column and file) and the
** report of a diagnostic with its text. */
static void report_with_heading(NodeDiagTarget *t, int heading, int n, const char *severity,
                                unsigned line, unsigned column, const char *file,
                                const char *text) {
  std::string head = kz_msg_format(t->facility, heading, static_cast<int>(line),
                                   static_cast<int>(column), file ? file : "");
  if (t->collector->print) t->collector->print(head.c_str());
  diag_report(t->collector, severity, 2000 + n, line, column, file, text);
}

/* The heading and the report of a node diagnostic with its text. */
static void node_report(NodeDiagTarget *t, int n, const char *severity, const TreeNode *node,
                        const std::string &text) {
  bool warning = std::strcmp(severity, "W") == 0;
  if (!warning && t->error_number) *t->error_number = n;
  report_with_heading(t, warning ? 356 : 353, n, severity, node->line, node->column, node->file,
                      text.c_str());
}

void report_text_at(NodeDiagTarget *t, int n, const char *severity, unsigned line, unsigned column,
                    const char *file, const char *text) {
  bool error = std::strcmp(severity, "W") != 0 && std::strcmp(severity, "I") != 0;
  report_with_heading(t, error ? 353 : 356, n, severity, line, column, file, text ? text : "");
}

void report_node_error(NodeDiagTarget *t, int n, const char *severity, const TreeNode *node) {
  check_or_abort(node != nullptr, 40100, 7);
  node_report(t, n, severity, node, kz_msg(t->facility, n));
}

void report_node_error_fmt(NodeDiagTarget *t, int n, const char *severity, const TreeNode *node,
                           ...) {
  check_or_abort(node != nullptr, 40100, 7);
  va_list ap;
  va_start(ap, node);
  std::string text = kz_msg_vformat(t->facility, n, ap);
  va_end(ap);
  if (text.size() > NODE_TEXT - 1) text.resize(NODE_TEXT - 1);
  node_report(t, n, severity, node, text);
}

void report_node_text(NodeDiagTarget *t, int n, const char *severity, const TreeNode *node,
                      const char *text) {
  check_or_abort(node != nullptr, 40100, 7);
  node_report(t, n, severity, node, text ? text : "");
}

void abort_compilation(int area, int point) {
  std::fputs("\nPrevious errors prevent continued compilation.", stdout);
  std::fputs("\nPlease correct reported errors and then recompile.", stdout);
  std::printf(" (Code = %5.1d)\n\n", area + point);
  std::fflush(stdout);
  std::exit(1);
}
