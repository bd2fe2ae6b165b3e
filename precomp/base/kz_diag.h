/*
** The diagnostics collector: every diagnostic of a run gets its code
** (facility, severity letter and five-digit number joined by "-"), stays queued
** in line and column order until the listing drains it, and is echoed on the
** console with its source line and a column marker when echo is on. Also the
** report of a diagnostic at a main-tree node and the internal-consistency
** abort.
*/
#ifndef KZ_DIAG_H
#define KZ_DIAG_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "kz_memory.h"
#include "kz_messages.h"
#include "kz_options.h"
#include "kz_tree.h"

/* Room for the marker line and for the message lines of one line's
** diagnostics, in the listing and on the console. */
enum { DIAG_MARKER_SIZE = 255, DIAG_MESSAGES_SIZE = 2550 };

struct Diagnostic {
  char code[12];     /* e.g. "KCC-W-02109" */
  char *text;        /* private copy of the message text */
  uint32_t line;
  uint32_t column;
};

/* Queue entries form a circular doubly-linked list ordered by line, then
** column; the head is the entry with the largest key. */
struct DiagEntry {
  Diagnostic *diag;
  DiagEntry *prev;
  DiagEntry *next;
};

struct DiagnosticsCollector {
  DiagEntry *head;
  char facility[4];
  uint8_t flag;
  uint8_t echo;
  PrintCallback print;
  const MemoryCallbacks *mem;
  MessageContext *msg;
  struct EchoSources *echo_sources;  /* where the echo found source lines so far */
};

/* Longest source line the console echo shows; a longer one is cut there. */
enum { DIAG_ECHO_LINE_MAX = 1024 };

/* Empties the queue and stores the fields. Returns 0, or 1 when the facility
** text cannot be copied. */
int diag_init(DiagnosticsCollector *c, const char *facility, uint8_t flag, uint8_t echo,
              PrintCallback print, const MemoryCallbacks *mem, MessageContext *msg);

/*
** Reports one diagnostic: severity ("I", "W", "E", "S", "F", "U"), number,
** position, the source file (for the echoed line; may be NULL) and the text.
** Queues it in order and echoes it when echo is on.
*/
void diag_report(DiagnosticsCollector *c, const char *severity, int number, unsigned line,
                 unsigned column, const char *file, const char *text);

/* Number of queued diagnostics. */
size_t diag_count(const DiagnosticsCollector *c);

/* The code text of a diagnostic: facility-severity-NNNNN (11 characters). */
void diag_code(char out[12], const char *facility, const char *severity, int number);

/*
** Takes the first queued diagnostic and every following one of the same line,
** composing their marker line into marker (mcap bytes) and their message lines
** into messages (mmcap bytes). Returns the line, or -1 when the queue is empty.
** When a composition does not fit, "KGEFMT:  fatal error\n" is printed once and
** the rest of the group is taken without being composed.
*/
long diag_take_line_group(DiagnosticsCollector *c, char *marker, size_t mcap, char *messages,
                          size_t mmcap);

/*
** The same without limits: the whole marker line and every message line of
** the group. Returns the line, or -1 when the queue is empty.
*/
long diag_take_line_group(DiagnosticsCollector *c, std::string *marker, std::string *messages);

/* Line of the first queued diagnostic, or -1 when the queue is empty. */
long diag_peek_line(const DiagnosticsCollector *c);

/* Releases every queued diagnostic and what the echo keeps of the sources. */
void diag_clear(DiagnosticsCollector *c);

/*
** Where node diagnostics of code generation go: the collector, the message
** facility of code generation (KCS) and the unit's error number.
*/
struct NodeDiagTarget {
  DiagnosticsCollector *collector;
  KzFacility *facility;
  int32_t *error_number;
};

/*
** Reports message n of the target's facility at a main-tree node under the
** number 2000 + n: prints the heading (message 356 for "W", else 353 with the
** node's line, column and file; a non-W severity also sets the error number
** to n) and queues the diagnostic. The _fmt variant formats the message with
** further arguments, which must be those of its entry in the format table.
*/
void report_node_error(NodeDiagTarget *t, int n, const char *severity, const TreeNode *node);
void report_node_error_fmt(NodeDiagTarget *t, int n, const char *severity, const TreeNode *node,
                           ...);
/* report_node_error with a text of the caller's (another facility's
** message under the number 2000 + n, such as an option processor's). */
void report_node_text(NodeDiagTarget *t, int n, const char *severity, const TreeNode *node,
                      const char *text);
/*
** Reports text under the number 2000 + n at line and column of file, a
** place inside a node (a statement of a KX/SQL block): prints the heading
** (message 356 for "W" and "I", else 353) and queues the diagnostic. Sets
** no error number.
*/
void report_text_at(NodeDiagTarget *t, int n, const char *severity, unsigned line, unsigned column,
                    const char *file, const char *text);

/*
** Prints the internal-consistency message with the code area + point and
** ends the process with exit status 1.
*/
[[noreturn]] void abort_compilation(int area, int point);

/*
** Returns when cond holds; otherwise abort_compilation(area, point). Inline:
** the check runs for every node and list the passes make.
*/
inline void check_or_abort(bool cond, int area, int point) {
  if (__builtin_expect(!cond, 0)) abort_compilation(area, point);
}

#endif /* KZ_DIAG_H */
