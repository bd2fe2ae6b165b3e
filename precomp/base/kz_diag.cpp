/*
** The diagnostics collector.
*/
#include "kz_diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kesta35_settings.h"

/* Buffers of the console echo: the listing's, so that every diagnostic the
** listing can show is shown on the console too (a syntax message with its
** list of expected symbols runs to a thousand characters). */
enum { ECHO_MARKER = DIAG_MARKER_SIZE, ECHO_MESSAGE = DIAG_MESSAGES_SIZE, NODE_TEXT = 256, TAB_EXTRA = 7 };

namespace {

/* Sort key: line, then column. */
uint32_t key(const DiagEntry *e) {
  return (static_cast<uint32_t>(e->diag->line) << 16) | e->diag->column;
}

void queue_insert(DiagnosticsCollector *c, DiagEntry *entry) {
  if (!c->head) {
    entry->prev = entry->next = entry;
    c->head = entry;
    return;
  }
  uint32_t k = key(entry);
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

/* Appends the marker of a diagnostic at column with sequence k. */
bool compose_marker(std::string *marker, size_t cap, unsigned column, int k) {
  if (column == 0) return true;
  std::string m = *marker;
  if (m.size() < column - 1) m.append(column - 1 - m.size(), '.');
  m += std::to_string(k);
  if (m.size() + 1 > cap) return false;
  *marker = m;
  return true;
}

/* Appends "(k) code, text\n". */
bool compose_message(std::string *messages, size_t cap, int k, const Diagnostic *d) {
  std::string m = *messages;
  m += "(" + std::to_string(k) + ") " + d->code + ", " + (d->text ? d->text : "") + "\n";
  if (m.size() + 1 > cap) return false;
  *messages = m;
  return true;
}

/* Line number line of file (from 1), or false. Whole lines are read, so a
** long line never counts as two. */
bool source_line(const char *file, unsigned line, std::string *out) {
  if (!file || line == 0) return false;
  FILE *f = std::fopen(file, "r");
  if (!f) return false;
  std::string text;
  unsigned at = 1;
  bool found = false;
  for (int ch; (ch = std::getc(f)) != EOF;) {
    if (at == line) text.push_back(static_cast<char>(ch));
    if (ch == '\n') {
      if (at == line) break;
      at++;
    }
  }
  found = at == line && !text.empty();
  std::fclose(f);
  if (found) *out = text;
  return found;
}

void echo(DiagnosticsCollector *c, Diagnostic *d, const char *file) {
  std::string text;
  if (source_line(file, d->line, &text)) {
    if (text.back() != '\n') text.push_back('\n');
    c->print(text.c_str());
    unsigned tabs = 0;
    for (char ch : text) tabs += ch == '\t';
    unsigned col = d->column + TAB_EXTRA * tabs;
    d->column = static_cast<uint16_t>(col > 0xFFFF ? 0xFFFF : col);
  }
  std::string marker, message;
  bool ok = compose_marker(&marker, ECHO_MARKER, d->column, 1) &&
            compose_message(&message, ECHO_MESSAGE, 1, d);
  if (!ok) c->print("KGELOG: fatal error\n");
  c->print(marker.c_str());
  c->print("\n");
  c->print(ok ? message.c_str() : (d->text ? d->text : ""));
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
    return;
  }
  diag_code(d->code, c->facility, severity, number);
  d->text = kz_strdup(c->mem, text ? text : "");
  d->line = static_cast<uint16_t>(line > 0xFFFF ? 0xFFFF : line);
  d->column = static_cast<uint16_t>(column > 0xFFFF ? 0xFFFF : column);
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

long diag_take_line_group(DiagnosticsCollector *c, char *marker, size_t mcap, char *messages,
                          size_t mmcap) {
  if (mcap) marker[0] = '\0';
  if (mmcap) messages[0] = '\0';
  if (!c->head) return -1;
  std::string m, msgs;
  bool failed = false;
  DiagEntry *first = queue_take(c);
  unsigned line = first->diag->line;
  int k = 1;
  for (DiagEntry *e = first; e; k++) {
    if (!failed && !(compose_marker(&m, mcap, e->diag->column, k) &&
                     compose_message(&msgs, mmcap, k, e->diag))) {
      failed = true;
      if (c->print) c->print("KGEFMT:  fatal error\n");
    }
    release(c, e);
    e = c->head && c->head->next->diag->line == line ? queue_take(c) : nullptr;
  }
  if (mcap) std::snprintf(marker, mcap, "%s", m.c_str());
  if (mmcap) std::snprintf(messages, mmcap, "%s", msgs.c_str());
  return static_cast<long>(line);
}

long diag_peek_line(const DiagnosticsCollector *c) {
  return c->head ? static_cast<long>(c->head->next->diag->line) : -1;
}

void diag_clear(DiagnosticsCollector *c) {
  while (DiagEntry *e = queue_take(c)) release(c, e);
}

/* The heading and the report of a node diagnostic with its text. */
static void node_report(NodeDiagTarget *t, int n, const char *severity, const TreeNode *node,
                        const std::string &text) {
  bool warning = std::strcmp(severity, "W") == 0;
  std::string heading = kz_msg_format(t->facility, warning ? 356 : 353, static_cast<int>(node->line),
                                      static_cast<int>(node->column), node->file ? node->file : "");
  if (t->collector->print) t->collector->print(heading.c_str());
  if (!warning && t->error_number) *t->error_number = n;
  diag_report(t->collector, severity, 2000 + n, node->line, node->column, node->file, text.c_str());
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

void check_or_abort(bool cond, int area, int point) {
  if (cond) return;
  std::fputs("\nPrevious errors prevent continued compilation.", stdout);
  std::fputs("\nPlease correct reported errors and then recompile.", stdout);
  std::printf(" (Code = %5.1d)\n\n", area + point);
  std::fflush(stdout);
  std::exit(1);
}
