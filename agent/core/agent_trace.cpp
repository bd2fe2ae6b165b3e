/*
** Agent-side helpers over the network support library's trace and error stack.
*/
#include "agent_trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <string>

#include "agent_context.h"
#include "product_version.h"
#include "service_notify.h"
#include "wlnt.h"
#include "zul_assert.h"

#include <atomic>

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

/*
** Formats and writes one trace line when the level is traced. Texts a
** caller sent (its address, names, arguments) reach the line through the
** format's arguments, so everything but the line's own end is escaped:
** no text can end the line early and forge another after it.
*/
static void trace_v(NetworkGlobalContext *nl, const char *func, int level, const char *fmt,
                    va_list ap) {
  if (!nl || !nl->trace || !nldton(nl->trace, func, level)) return;
  char line[2048];
  int n = std::vsnprintf(line, sizeof line, fmt, ap);
  size_t len = n < 0 ? 0 : std::min(size_t(n), sizeof line - 1);
  if (len > 0 && line[len - 1] == '\n') len--;
  nldtr1(nl->trace, nullptr, func, level, 0, "%s", qtaxesc_TraceText(line, len).c_str());
}

void qtaxtrc_TraceNl(NetworkGlobalContext *nl, const char *func, int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  trace_v(nl, func, level, fmt, ap);
  va_end(ap);
}

void qtaxtrc_Trace(AgentContext *ctx, const char *func, int level, const char *fmt, ...) {
  if (!ctx) return;
  va_list ap;
  va_start(ap, fmt);
  trace_v(ctx->nl, func, level, fmt, ap);
  va_end(ap);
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

/* The context whose trace takes a failed precondition check's report. */
std::atomic<NetworkGlobalContext *> g_assert_nl{nullptr};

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

int qtaxnls_StopNl(NetworkGlobalContext *nl) {
  NetworkGlobalContext *expected = nl;
  if (nl && g_assert_nl.compare_exchange_strong(expected, nullptr)) os_AssertSetHook(nullptr);
  return nlstdstp(nl);
}
