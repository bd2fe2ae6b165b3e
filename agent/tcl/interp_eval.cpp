/*
** Evaluation in the agent's interpreters and the event-script protocol.
*/
#include "interp_eval.h"

#include <cstring>
#include <vector>

#include "agent_context.h"
#include "agent_trace.h"

namespace {

/* Traces a failed evaluation: its code and the interpreter's result. */
void trace_failure(AgentContext *ctx, const char *func, int code, const char *what,
                   Tcl_Interp *interp) {
  if (what) qtaxtrc_Trace(ctx, func, 2, "Tcl error %d on %s\n", code, what);
  else qtaxtrc_Trace(ctx, func, 2, "Tcl error %d\n", code);
  // The result still holds the error only because nothing has run in the interpreter since the
  // evaluation, so callers must trace before they evaluate again.
  qtaxtrc_Trace(ctx, func, 2, "Intepreter result : %s\n", Tcl_GetStringResult(interp));
}

/* True when a text holds nothing but white space. */
bool blank_text(const char *s) {
  // The loop stops at the terminator before strchr sees it, since strchr would count a zero byte
  // as found. Empty text therefore passes as blank, which sqtatece reads as severity 0.
  for (; *s; s++)
    if (!std::strchr(" \t\r\n\v\f", *s)) return false;
  return true;
}

}  // namespace

int sqtatesec_SetScriptSecurity(AgentContext *ctx, int phase) {
  (void)ctx;
  (void)phase;
  return 0;
}

int sqtateis_EvalString(AgentContext *ctx, Tcl_Interp *interp, const char *text) {
  qtaxtrc_Trace(ctx, "sqtateis_EvalString", 4, "exec'ing %s inline\n", text);
  // The global flag puts the script's variables at global level even when a Tcl procedure is
  // active. A length of -1 makes Tcl read up to the terminating zero.
  int code = Tcl_EvalEx(interp, text, -1, TCL_EVAL_GLOBAL);
  // Just TCL_ERROR counts as failure. Another completion code, such as that of a top-level return,
  // still gives QTATE_OK.
  if (code == TCL_ERROR) {
    trace_failure(ctx, "sqtateis_EvalString", code, "string", interp);
    return QTATE_TCLERROR;
  }
  return QTATE_OK;
}

int sqtateif(AgentContext *ctx, Tcl_Interp *interp, const char *path, std::string *error) {
  qtaxtrc_Trace(ctx, "sqtateif", 4, "exec'ing %s inline\n", path);
  sqtatesec_SetScriptSecurity(ctx, -1);
  int code = Tcl_EvalFile(interp, path);
  // The closing hook call comes before the code is looked at, so it runs after a failed evaluation
  // as well.
  sqtatesec_SetScriptSecurity(ctx, 0);
  if (code == TCL_ERROR) {
    trace_failure(ctx, "sqtateif", code, path, interp);
    if (error) *error = Tcl_GetStringResult(interp);
    return QTATE_TCLERROR;
  }
  return QTATE_OK;
}

int sqtateew_EvalWords(AgentContext *ctx, Tcl_Interp *interp, const char *const *words, int count) {
  // The first word names the command and must exist. Later words may be NULL.
  if (count <= 0 || !words || !words[0]) return QTATE_TCLERROR;
  std::vector<Tcl_Obj *> objv;
  objv.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    // A NULL word becomes an empty argument instead of being dropped, so the words after it keep
    // their positions.
    Tcl_Obj *o = Tcl_NewStringObj(words[i] ? words[i] : "", -1);
    // A new object starts with a reference count of 0, and Tcl_EvalObjv needs its caller to hold a
    // reference to each word while the command runs.
    Tcl_IncrRefCount(o);
    objv.push_back(o);
  }
  qtaxtrc_Trace(ctx, "sqtateew_EvalWords", 4, "exec'ing %s with %d arguments\n", words[0], count - 1);
  int code = Tcl_EvalObjv(interp, count, objv.data(), TCL_EVAL_GLOBAL);
  // This gives back just the references taken above. A word that the command stored somewhere
  // lives on through the command's own reference.
  for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
  if (code == TCL_ERROR) {
    trace_failure(ctx, "sqtateew_EvalWords", code, words[0], interp);
    return QTATE_TCLERROR;
  }
  return QTATE_OK;
}

int sqtatece(AgentContext *ctx, Tcl_Interp *interp, uint8_t *severity, uint16_t *result_count,
             std::string *results, std::string *error) {
  *severity = 0;
  *result_count = 0;
  // All outputs are cleared before the script runs, so the ignored SNMP error below returns 0 with
  // severity 0 and no results.
  results->clear();
  error->clear();

  Tcl_Obj *cmd = Tcl_NewStringObj("EvalEvent", -1);
  Tcl_IncrRefCount(cmd);
  sqtatesec_SetScriptSecurity(ctx, -1);
  int code = Tcl_EvalObjv(interp, 1, &cmd, TCL_EVAL_GLOBAL);
  sqtatesec_SetScriptSecurity(ctx, 0);
  Tcl_DecrRefCount(cmd);

  const char *result = Tcl_GetStringResult(interp);
  if (code == TCL_ERROR) {
    // The phrase is looked for anywhere in the error text, so a script may put words of its own
    // around it.
    if (std::strstr(result, "snmp in comm")) {
      qtaxtrc_Trace(ctx, "sqtatece", 6, "Script tried to do an SNMP query in COMM\n");
      qtaxtrc_Trace(ctx, "sqtatece", 6, "Ignoring Error\n");
      return 0;
    }
    trace_failure(ctx, "sqtatece", code, nullptr, interp);
    *error = result;
    return -1;
  }

  /* The severity: an integer (any size; its low 8 bits count), or nothing. */
  Tcl_WideInt value = 0;
  // Blank text has to be tested first because Tcl refuses to convert an empty string to an
  // integer. The null interpreter keeps the conversion from leaving an error message of its own.
  if (!blank_text(result) &&
      Tcl_GetWideIntFromObj(nullptr, Tcl_GetObjResult(interp), &value) != TCL_OK) {
    *error = std::string("EvalEvent result is not a severity: ") + result;
    qtaxtrc_Trace(ctx, "sqtatece", 2, "%s\n", error->c_str());
    return -1;
  }
  *severity = static_cast<uint8_t>(static_cast<uint64_t>(value) & 0xFF);
  // The test comes after the cut to 8 bits: a result of 256 becomes 0 and ends here, while 257
  // goes on as severity 1.
  if (*severity == 0) return 0;
  qtaxtrc_Trace(ctx, "sqtatece", 4, "severity=%d\n", *severity);

  const char *output = Tcl_GetVar(interp, "output", TCL_GLOBAL_ONLY);
  if (!output) return 0;
  int count = 0;
  const char **elements = nullptr;
  // The split serves to check the list and count its elements. What the caller receives is the
  // unsplit text.
  if (Tcl_SplitList(interp, output, &count, &elements) != TCL_OK) {
    *error = Tcl_GetStringResult(interp);
    trace_failure(ctx, "sqtatece", TCL_ERROR, "output", interp);
    return -1;
  }
  // Tcl_SplitList puts the pointers and the strings in one block, so a single free releases both.
  // The count is held to 65535 below because its field has 16 bits.
  Tcl_Free(reinterpret_cast<char *>(elements));
  *result_count = static_cast<uint16_t>(count > 0xFFFF ? 0xFFFF : count);
  *results = output;
  qtaxtrc_Trace(ctx, "sqtatece", 4, "nresults=%d,results=%s\n", *result_count, output);
  return 0;
}

void sqtateia(AgentContext *ctx, Tcl_Interp *interp, uint16_t count, const char *list) {
  if (count == 0 || !list) return;
  qtaxtrc_Trace(ctx, "sqtateia", 6, "setting argc=%d (args is protected)\n", count);
  // The count is taken as given and not compared with the list, so the caller must pass a count
  // that matches it.
  Tcl_SetVar(interp, "argc", std::to_string(count).c_str(), TCL_GLOBAL_ONLY);
  Tcl_SetVar(interp, "argv", list, TCL_GLOBAL_ONLY);
}

int sqtatesa(AgentContext *ctx, Tcl_Interp *interp, const char *array, const char *element,
             const char *value) {
  (void)ctx;
  // Tcl returns NULL when, for example, the array name already belongs to a scalar. The element
  // travels as a separate argument, so parentheses in it need no quoting.
  return Tcl_SetVar2(interp, array, element, value, TCL_GLOBAL_ONLY) ? QTATE_OK : QTATE_TCLERROR;
}

int sqtatesv(AgentContext *ctx, Tcl_Interp *interp, const char *name, const char *value) {
  (void)ctx;
  return Tcl_SetVar(interp, name, value, TCL_GLOBAL_ONLY) ? QTATE_OK : QTATE_TCLERROR;
}

int sqtatega_GetArrayElement(AgentContext *ctx, Tcl_Interp *interp, const char *array,
                             const char *element, std::string *value) {
  (void)ctx;
  // The text belongs to the Tcl variable and may go when that changes, so it is copied out. For a
  // missing element *value keeps its old content.
  const char *v = Tcl_GetVar2(interp, array, element, TCL_GLOBAL_ONLY);
  if (!v) return QTATE_TCLERROR;
  *value = v;
  return QTATE_OK;
}

// The pointer belongs to the interpreter and is good until its result changes or it is deleted.
// sqtatepki_PackageInfo copies the text before deleting for that reason.
const char *sqtateir_InterpResult(Tcl_Interp *interp) { return Tcl_GetStringResult(interp); }
