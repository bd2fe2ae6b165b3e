/*
** Agent-side helpers over the network support library's trace and error stack.
*/
#include "agent_trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "agent_context.h"
#include "product_version.h"
#include "service_notify.h"
#include "wlnt.h"
#include "zul_assert.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

/* See agent_trace.h. */
std::string qtaxesc_TraceText(const char *text, size_t len) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; text && i < len; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", unsigned(c));
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out;
}

namespace {

/* Lines of one kind (one format of one function, and the group its caller
** names) written in full within a window; more of that kind within it are
** counted, and the count is written as one line when the window ends. */
constexpr uint32_t kRepeatWindowCs = 100;
constexpr uint32_t kRepeatFreeLines = 10;
/* Kinds followed at once; a kind beyond them is written in full. */
constexpr size_t kRepeatKinds = 64;

/* One kind of line of one context, and what its window has seen. */
struct LineKind {
  NetworkGlobalContext *nl = nullptr; /* NULL: a free entry */
  const char *func = nullptr;
  const char *fmt = nullptr;
  std::string group; /* what the caller tells apart within the format */
  int level = 0;
  uint32_t since = 0;        /* clock when the window began */
  unsigned long written = 0; /* lines written in full in the window */
  unsigned long counted = 0; /* lines counted, not written */
  std::string last;          /* the last line counted, escaped */
};

/*
** The kinds followed, and the thread that writes their counts when their
** windows end (flusher). Made once and never freed: a flusher still waiting
** when the process exits finds them whole.
*/
struct Kinds {
  std::mutex lock;
  std::condition_variable wake; /* a count began, or a context is stopped */
  LineKind kinds[kRepeatKinds]; /* under lock */
  pid_t flusher = 0;            /* the process whose flusher runs, 0: none (under lock) */
};

Kinds &kinds() {
  static Kinds *all = new Kinds;
  return *all;
}

/* Writes the count of a kind's lines counted in its window, if any (under the kinds' lock). */
void write_count(LineKind *k, uint32_t now) {
  if (k->counted && k->nl->trace)
    nldtr1(k->nl->trace, nullptr, k->func, k->level, 0, "repeated %lu times in the last %u s: %s",
           k->counted, std::max(1u, unsigned((now - k->since + 99) / 100)), k->last.c_str());
  k->counted = 0;
  k->written = 0;
  k->last.clear();
  k->since = now;
}

/* Writes the counts of nl's windows that have passed (all of nl's with all) and frees their
** kinds (under the kinds' lock). Only the context of the line being written, or the one being
** stopped, is written to: another may have been stopped under its kinds. */
void flush_counts(NetworkGlobalContext *nl, uint32_t now, bool all) {
  for (LineKind &k : kinds().kinds) {
    if (k.nl != nl || (!all && now - k.since < kRepeatWindowCs)) continue;
    write_count(&k, now);
    k = LineKind{};
  }
}

/*
** The flusher: writes each count when its window ends, whether or not
** another line of its context follows, and ends once no kind counts lines.
** A context being stopped has its kinds freed under the lock first, so the
** flusher never writes to a stopped trace.
*/
void flush_when_due() {
  Kinds &all = kinds();
  std::unique_lock<std::mutex> hold(all.lock);
  for (;;) {
    uint32_t now = uint32_t(snltmgcs());
    uint32_t due = 0; /* centiseconds to the next window's end; 0: none counts */
    for (LineKind &k : all.kinds) {
      if (!k.nl || !k.counted) continue;
      uint32_t age = now - k.since;
      if (age >= kRepeatWindowCs) {
        write_count(&k, now);
        k = LineKind{};
      } else if (!due || kRepeatWindowCs - age < due) {
        due = kRepeatWindowCs - age;
      }
    }
    if (!due) break;
    all.wake.wait_for(hold, std::chrono::milliseconds(10 * due));
  }
  all.flusher = 0;
}

/*
** Whether a line of kind (nl, func, fmt, group) is to be written in full
** now; else it is counted, with text as the last one, and the flusher
** started when none runs. The counts of windows that have passed are
** written first, so a count line follows its kind's last lines.
*/
bool write_in_full(NetworkGlobalContext *nl, const char *func, const char *fmt,
                   const std::string &group, int level, const std::string &text) {
  Kinds &all = kinds();
  std::lock_guard<std::mutex> hold(all.lock);
  uint32_t now = uint32_t(snltmgcs());
  flush_counts(nl, now, false);
  LineKind *free_kind = nullptr;
  for (LineKind &k : all.kinds) {
    /* Free, or another context's whose window has passed (its count is lost). */
    if (!k.nl || (k.nl != nl && now - k.since >= kRepeatWindowCs)) {
      if (!free_kind) free_kind = &k;
      continue;
    }
    if (k.nl != nl || k.fmt != fmt || k.func != func || k.group != group) continue;
    if (k.written < kRepeatFreeLines) {
      k.written++;
      return true;
    }
    k.last = text;
    if (k.counted++ == 0) {
      /* A flusher that ended holds nothing: it cleared its mark under the lock held here. A
      ** process forked from one with a flusher has none of its own. */
      if (all.flusher != getpid()) {
        all.flusher = getpid();
        std::thread(flush_when_due).detach();
      } else {
        all.wake.notify_all(); /* this window may end before the one it waits for */
      }
    }
    return false;
  }
  if (free_kind) {
    *free_kind = LineKind{};
    free_kind->nl = nl;
    free_kind->func = func;
    free_kind->fmt = fmt;
    free_kind->group = group;
    free_kind->level = level;
    free_kind->since = now;
    free_kind->written = 1;
  }
  return true;
}

}  // namespace

/*
** Formats and writes one trace line when the level is traced. Texts a
** caller sent (its address, names, arguments) reach the line through the
** format's arguments, so everything but the line's own end is escaped:
** no text can end the line early and forge another after it. Lines of one
** kind beyond kRepeatFreeLines within a window are counted, not written
** (write_in_full), so that a flood of one kind never pushes the earlier
** trace out of its capped file.
*/
static void trace_v(NetworkGlobalContext *nl, const char *func, int level, const char *group,
                    const char *fmt, va_list ap) {
  if (!nl || !nl->trace || !nldton(nl->trace, func, level)) return;
  char line[2048];
  int n = std::vsnprintf(line, sizeof line, fmt, ap);
  size_t len = n < 0 ? 0 : std::min(size_t(n), sizeof line - 1);
  if (len > 0 && line[len - 1] == '\n') len--;
  std::string text = qtaxesc_TraceText(line, len);
  if (write_in_full(nl, func, fmt, group, level, text))
    nldtr1(nl->trace, nullptr, func, level, 0, "%s", text.c_str());
}

void qtaxtrc_TraceNl(NetworkGlobalContext *nl, const char *func, int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  trace_v(nl, func, level, "", fmt, ap);
  va_end(ap);
}

void qtaxtrg_TraceGroupNl(NetworkGlobalContext *nl, const char *func, int level, const char *group,
                          const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  trace_v(nl, func, level, group ? group : "", fmt, ap);
  va_end(ap);
}

void qtaxtrc_Trace(AgentContext *ctx, const char *func, int level, const char *fmt, ...) {
  if (!ctx) return;
  va_list ap;
  va_start(ap, fmt);
  trace_v(ctx->nl, func, level, "", fmt, ap);
  va_end(ap);
}

/* See agent_trace.h. */
void qtaxlog_LogLine(AgentContext *ctx, const char *func, const char *text) {
  if (!ctx) return;
  qtaxtrc_Trace(ctx, func, 2, "%s", text);
  if (ctx->nl && ctx->nl->log)
    nldlprintf(ctx->nl->log, "%s: %s\n", func, qtaxesc_TraceText(text, std::strlen(text)).c_str());
}

void qtaxerr_RecordNl(NetworkGlobalContext *nl, int code, const char *text) {
  if (!nl) return;
  if (text) nlerrec(&nl->errstk, QTAX_FACILITY, code, {text});
  else nlerrec(&nl->errstk, QTAX_FACILITY, code);
}

void qtaxerr_Record(AgentContext *ctx, int code, const char *text) {
  if (!ctx || (ctx->pipe && ctx->pipe->quiet)) return;
  qtaxerr_RecordNl(ctx->nl, code, text);
}

void qtaxpes_PrintErrorStack(AgentContext *ctx, const char *ident) {
  if (!ctx || !ctx->nl) return;
  NetworkGlobalContext *nl = ctx->nl;
  if (nlercnt(&nl->errstk) == 0) return;
  nlerpestk(nl);
  std::string text = nlerstext(&nl->errstk);
  if (!(nl->options & NLSTD_OPT_VERBOSE)) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
  if (ident) {
    /* One entry: the lines joined, as syslog takes one line. */
    std::string one;
    for (char c : text) one.push_back(c == '\n' ? ';' : c);
    while (!one.empty() && one.back() == ';') one.pop_back();
    os_EventLogError(ident, one.c_str());
  }
  nlerclr(&nl->errstk);
}

namespace {

/* Option words of the network-library set-up. */
constexpr unsigned kNlOptionsQuiet = 124;
constexpr unsigned kNlOptionsVerbose = 380;

/* The cap of every trace and log file of the agent's processes when no setting gives one, in KB. */
constexpr unsigned long kTraceCapKb = 10240;

/* The product version number and texts given to the network support library. */
constexpr unsigned long kProductVersion = ZULMAR_VERSION_NUMBER;

/* The context whose trace takes a failed precondition check's report, and
** the text from outside any context (qtaxotr_TraceOutside). */
std::atomic<NetworkGlobalContext *> g_assert_nl{nullptr};
/* Held while outside text is written to g_assert_nl's trace, and while the
** context is taken from g_assert_nl before it is stopped. */
std::mutex g_outside_mutex;

/* Writes a failed ZUL_ASSERT as an error line of the trace; false when the trace is off. */
bool assert_to_trace(const char *file, int line, const char *cond) {
  NetworkGlobalContext *nl = g_assert_nl.load();
  if (!nl || !nl->trace || !nldton(nl->trace, "ZUL_ASSERT", 2)) return false;
  nldtr1(nl->trace, nullptr, "ZUL_ASSERT", 2, 0, "assertion failed: %s, file %s, line %d", cond,
         file, line);
  return true;
}

}  // namespace

int qtaxnli_InitNl(NetworkGlobalContext **out, int argc, char **argv, const char *component,
                   int quiet, char *errtext) {
  nlstddesc d;
  std::memset(&d, 0, sizeof d);
  d.prodver = kProductVersion;
  d.product = "TOLVEX";
  d.version = "1996";
  d.component = component;
  d.compflag = NLSTD_COMPONENT;
  d.pfname = "snmp";
  d.pfext = "zul";
  d.trc_dir = "qta.trace_directory";
  d.trc_file = "qta.trace_file";
  d.trc_func = "qta.trace_func";
  d.trc_level = "qta.trace_level";
  d.trc_mask = "qta.trace_mask";
  d.trc_unique = "qta.trace_unique";
  d.trcdev = "tty";
  d.log_dir = "qta.log_directory";
  d.log_file = "qta.log_file";
  d.log_unique = "qta.log_unique";
  /* A process writing lines without end (a job flooding its statuses) never holds more than this. */
  d.trc_max = "qta.trace_max";
  d.log_max = "qta.log_max";
  d.max_kb = kTraceCapKb;
  d.options = quiet ? kNlOptionsQuiet : kNlOptionsVerbose;
  d.argc = argc;
  d.argv = argv;
  int rc = nlstdgg(out, &d, errtext);
  if (rc != 0) return rc;
  nlerr er;
  rc = nlemfireg(&er, QTAX_FACILITY, "network", "QTS");
  if (rc != 0) {
    /* The reason goes to the trace too: a job process's standard error is
    ** kept by nobody, and the agent points its console at this trace. */
    std::snprintf(errtext, NLSTD_ERRBUF,
                  "Failed to register QTS message file with NL, error %d: %s", rc, er.text.c_str());
    if ((*out)->trace && nldton((*out)->trace, __func__, 2))
      nldtr1((*out)->trace, nullptr, __func__, 2, 0, "%s", errtext);
    nlstdstp(*out);
    *out = nullptr;
    return rc;
  }
  g_assert_nl.store(*out);
  os_AssertSetHook(assert_to_trace);
  return rc;
}

namespace {

/*
** Called by nlstdstp for every context it ends, however it was made: the
** counts not written yet are written now, and no kind names the context any
** more, so the flusher, woken, never writes to a trace that is closed.
*/
void forget_context(NetworkGlobalContext *nl) {
  std::lock_guard<std::mutex> hold(kinds().lock);
  flush_counts(nl, uint32_t(snltmgcs()), true);
  kinds().wake.notify_all();
}

/* Sets forget_context as the network library's stop hook before main runs. */
[[maybe_unused]] const bool g_forget_set = (nlstdsth(forget_context), true);

}  // namespace

void qtaxotr_TraceOutside(const char *func, const char *text, size_t len) {
  std::lock_guard<std::mutex> hold(g_outside_mutex);
  NetworkGlobalContext *nl = g_assert_nl.load();
  if (!nl || !nl->trace || !nldton(nl->trace, func, 2)) return;
  nldtr1(nl->trace, nullptr, func, 2, 0, "%s", qtaxesc_TraceText(text, len).c_str());
}

int qtaxnls_StopNl(NetworkGlobalContext *nl) {
  NetworkGlobalContext *expected = nl;
  {
    std::lock_guard<std::mutex> hold(g_outside_mutex);
    if (nl && g_assert_nl.compare_exchange_strong(expected, nullptr)) os_AssertSetHook(nullptr);
  }
  return nlstdstp(nl);
}
