/*
** Trace lines and error records of the agent, over the network support
** library's global context. Every helper accepts a missing context and then
** does nothing.
*/
#ifndef AGENT_TRACE_H
#define AGENT_TRACE_H

#include <stddef.h>

#include <string>

struct NetworkGlobalContext;
struct AgentContext;

/*
** A text as a trace shows it: control characters and '\\' as \ooo (a new
** line as \012), everything else as it stands, so that a text never ends a
** trace line or forges another. Returns the escaped text.
*/
std::string qtaxesc_TraceText(const char *text, size_t len);

/*
** Writes one trace line naming func at level (2 errors, 4 information, 6
** details). The formatted text is escaped as qtaxesc_TraceText escapes it
** (a final '\n' left out), so it is always one line whatever its arguments hold.
** Of the lines of one kind (one format of one function) only the first ten
** within a second are written; the rest are counted, and the count and the
** last of them are written as one line ("repeated N times in the last M s:
** ...") when the second has passed (by a thread of the module's own, or
** when the context is stopped), so a flood never pushes the
** earlier trace out of its capped file.
*/
void qtaxtrc_TraceNl(NetworkGlobalContext *nl, const char *func, int level, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

/*
** As qtaxtrc_TraceNl, with lines of one format told apart by group as well:
** each group is a kind of its own, counted on its own. A group is never made
** of what a caller chooses freely (a name it makes up), or a flood of new
** groups would be written in full.
*/
void qtaxtrg_TraceGroupNl(NetworkGlobalContext *nl, const char *func, int level, const char *group,
                          const char *fmt, ...) __attribute__((format(printf, 5, 6)));
void qtaxtrc_Trace(AgentContext *ctx, const char *func, int level, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

/*
** Writes text, which comes from outside any context of this process (a line
** a database reader wrote to its standard error), as an error line of the
** trace of the context set up last (qtaxnli_InitNl) and not yet stopped,
** after func's name, escaped as qtaxesc_TraceText escapes. Every line is
** written, not counted as repeats are: the caller bounds what it passes (a
** reader's report is useful whole). Nothing when no such context has a
** trace. Safe from any thread while that context is being stopped.
*/
void qtaxotr_TraceOutside(const char *func, const char *text, size_t len);

/*
** Writes text as one line of the log (when the context has one), after
** func's name, and as an error line of the trace; in both, text is escaped
** as qtaxesc_TraceText escapes it, since it may hold outside text (a
** process name any account sets).
*/
void qtaxlog_LogLine(AgentContext *ctx, const char *func, const char *text);

/* Records code under the agent's facility 30, with text as its one argument when given. */
void qtaxerr_RecordNl(NetworkGlobalContext *nl, int code, const char *text);

/* Records code under facility 30 unless the process is quiet (see PipeRecord). */
void qtaxerr_Record(AgentContext *ctx, int code, const char *text);

/*
** Prints the error stack: to the trace and log, to the standard error, and as
** one syslog entry under ident (when ident is not NULL). Then clears it.
*/
void qtaxpes_PrintErrorStack(AgentContext *ctx, const char *ident);

/*
** Sets up the network support library for a component: trace and log from the
** qta.trace_ and qta.log_ keys and the QTS message facility. Returns 0 or the
** library's code, with a one-line text in errtext (256 bytes).
*/
int qtaxnli_InitNl(struct NetworkGlobalContext **out, int argc, char **argv,
                   const char *component, int quiet, char *errtext);

/*
** While set up, the context's trace also takes the report of a failed
** precondition check (ZUL_ASSERT) at level 2; with the trace off, the report
** goes to the standard error.
**
** Stops a context made by qtaxnli_InitNl (nlstdstp), first taking the
** precondition report away from its trace. Returns nlstdstp's result.
*/
int qtaxnls_StopNl(struct NetworkGlobalContext *nl);

#endif
