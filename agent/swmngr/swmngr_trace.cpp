/*
** The trace commands: traceOn and traceOff print every command an
** interpreter executes; popup and assert ask the user.
**
** There is no desktop to show a message box on, so a box is written to the
** standard error and answered:
**   - by the environment variable ZULMAR_MESSAGEBOX ("ok" or "cancel") when
**     it is set, so that unattended runs choose their answer;
**   - else, when the standard input is a terminal, by the user typing o (OK)
**     or c (Cancel);
**   - else by the answer that keeps a script honest: popup is answered OK,
**     assert Cancel (the error goes on).
*/
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "swmngr_internal.h"

namespace {

const char kTraceKey[] = "swmngr-trace";
constexpr size_t kLineMax = 2048;

/* The interpreter's trace token, 0 while tracing is off. */
struct TraceHandle {
  Tcl_Trace token = nullptr;
};

void free_handle(ClientData data, Tcl_Interp *) { delete static_cast<TraceHandle *>(data); }

TraceHandle *handle_of(Tcl_Interp *interp) {
  auto *h = static_cast<TraceHandle *>(Tcl_GetAssocData(interp, kTraceKey, nullptr));
  if (!h) {
    h = new TraceHandle;
    Tcl_SetAssocData(interp, kTraceKey, free_handle, h);
  }
  return h;
}

/* Appends text to the line; false (line cut at its end) when it does not fit. */
bool append(std::string *line, const char *text, size_t n) {
  if (line->size() + n >= kLineMax) {
    line->append(text, kLineMax - 1 - line->size());
    return false;
  }
  line->append(text, n);
  return true;
}

void trace_command(ClientData, Tcl_Interp *, int level, char *, Tcl_CmdProc *, ClientData, int argc,
                   const char *argv[]) {
  char head[32];
  std::snprintf(head, sizeof head, "[%x] ", unsigned(syscall(SYS_gettid)));
  std::string line = head;
  line.append(size_t(level > 0 ? level : 0), '.');
  bool whole = true;
  for (int i = 0; i < argc && whole; i++) {
    const char *w = argv[i];
    bool brace = std::strpbrk(w, " \n\t") != nullptr;
    whole = (!brace || append(&line, "{", 1)) && append(&line, w, std::strlen(w)) && (!brace || append(&line, "}", 1)) &&
            append(&line, " ", 1);
  }
  line += "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

int trace_on(ClientData, Tcl_Interp *interp, int, const char **) {
  TraceHandle *h = handle_of(interp);
  if (!h->token) h->token = Tcl_CreateTrace(interp, 100, trace_command, nullptr);
  return TCL_OK;
}

int trace_off(ClientData, Tcl_Interp *interp, int, const char **) {
  TraceHandle *h = handle_of(interp);
  if (h->token) Tcl_DeleteTrace(interp, h->token);
  h->token = nullptr;
  return TCL_OK;
}

/* Shows a box; true for OK. */
bool message_box(const char *title, const char *text, bool unattended_ok) {
  std::fprintf(stderr, "[%s]\n%s\n", title, text);
  const char *env = std::getenv("ZULMAR_MESSAGEBOX");
  if (env && *env) return std::strcmp(env, "cancel") != 0;
  if (!isatty(STDIN_FILENO)) return unattended_ok;
  for (;;) {
    std::fprintf(stderr, "[o]k or [c]ancel? ");
    int c = std::getchar();
    while (c != EOF && c != '\n' && std::getchar() != '\n') {
    }
    if (c == 'o' || c == 'O') return true;
    if (c == 'c' || c == 'C' || c == EOF) return false;
  }
}

int popup(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 2) {
    Tcl_SetResult(interp, const_cast<char *>("wrong # arguments"), TCL_STATIC);
    return TCL_ERROR;
  }
  if (message_box("Tcl popup command", argv[1], true)) return TCL_OK;
  Tcl_SetResult(interp, const_cast<char *>("popup canceled"), TCL_STATIC);
  return TCL_ERROR;
}

int assert_command(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 2 && argc != 3) {
    Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " command ?varName?\"", nullptr);
    return TCL_ERROR;
  }
  int code = Tcl_Eval(interp, argv[1]);
  if (argc == 3 && !Tcl_SetVar(interp, argv[2], Tcl_GetStringResult(interp), 0)) {
    Tcl_SetResult(interp, const_cast<char *>("couldn't save command result in variable"), TCL_STATIC);
    return TCL_ERROR;
  }
  if (code != TCL_ERROR) return TCL_OK;
  const char *info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
  std::string title = std::string("assert{") + argv[1] + "}";
  if (message_box(title.c_str(), info ? info : "no info available: assert is probably being done on a pure C defined proc",
                  false)) {
    Tcl_SetResult(interp, const_cast<char *>("1"), TCL_STATIC);
    return TCL_OK;
  }
  return TCL_ERROR;
}

}  // namespace

void swm_RegisterTrace(Tcl_Interp *interp) {
  Tcl_CreateCommand(interp, "traceOn", trace_on, nullptr, nullptr);
  Tcl_CreateCommand(interp, "traceOff", trace_off, nullptr, nullptr);
  Tcl_CreateCommand(interp, "popup", popup, nullptr, nullptr);
  Tcl_CreateCommand(interp, "assert", assert_command, nullptr, nullptr);
}
