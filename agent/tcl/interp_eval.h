/*
** Evaluation in the agent's interpreters: script files and texts, commands
** built word by word, the event-script protocol (EvalEvent and its severity),
** and the variables that the agent sets for scripts. Variables are global.
**
** Event-script protocol: the event script defines a procedure EvalEvent
** without arguments. Its result is the severity, an integer of which the low
** 8 bits are kept (0: nothing happened; -2 reads as 254); an empty result is
** 0. With a severity other than 0, the global variable "output", when set, is
** a Tcl list of result texts that travel with the occurrence.
*/
#ifndef AGENT_TCL_INTERP_EVAL_H
#define AGENT_TCL_INTERP_EVAL_H

#include <stdint.h>

#include <string>

#include <tcl.h>

struct AgentContext;

/* Results of the evaluation calls. */
enum { QTATE_OK = 1, QTATE_TCLERROR = 2 };

/* Evaluates a script text. Returns QTATE_OK or QTATE_TCLERROR. */
int sqtateis_EvalString(AgentContext *ctx, Tcl_Interp *interp, const char *text);

/*
** Evaluates a script file. Returns QTATE_OK, or QTATE_TCLERROR with the
** interpreter's result in *error (may be NULL).
*/
int sqtateif(AgentContext *ctx, Tcl_Interp *interp, const char *path, std::string *error);

/*
** Runs one command made of the given words, each passed as one argument as it
** stands: no word is ever parsed as Tcl. Returns QTATE_OK or QTATE_TCLERROR;
** the outcome is the interpreter's result.
*/
int sqtateew_EvalWords(AgentContext *ctx, Tcl_Interp *interp, const char *const *words, int count);

/*
** Calls EvalEvent in an interpreter that holds an event script. Returns 0 with
** *severity and, for a severity other than 0 with "output" set, *result_count
** and *results; returns 0 without touching them when the script refused an
** SNMP query in the communication process ("snmp in comm"); returns -1 with
** *error on a Tcl error, a result that is not an integer, or an "output" that
** is not a list.
*/
int sqtatece(AgentContext *ctx, Tcl_Interp *interp, uint8_t *severity, uint16_t *result_count,
             std::string *results, std::string *error);

/* Sets argc (decimal) and argv (the list text); nothing when count is 0 or list is NULL. */
void sqtateia(AgentContext *ctx, Tcl_Interp *interp, uint16_t count, const char *list);

/* Sets array(element), or a scalar variable. Returns QTATE_OK, or QTATE_TCLERROR when Tcl refuses. */
int sqtatesa(AgentContext *ctx, Tcl_Interp *interp, const char *array, const char *element,
             const char *value);
int sqtatesv(AgentContext *ctx, Tcl_Interp *interp, const char *name, const char *value);

/* Reads array(element) into *value. Returns QTATE_OK, or QTATE_TCLERROR when it does not exist. */
int sqtatega_GetArrayElement(AgentContext *ctx, Tcl_Interp *interp, const char *array,
                             const char *element, std::string *value);

/* The interpreter's result text. */
const char *sqtateir_InterpResult(Tcl_Interp *interp);

/*
** The hook around every script-file and EvalEvent evaluation: called with -1
** before and 0 after. Scripts run with the rights of the process that runs
** them (the job's account in a job process), so it has nothing to do.
** Returns 0.
*/
int sqtatesec_SetScriptSecurity(AgentContext *ctx, int phase);

#endif /* AGENT_TCL_INTERP_EVAL_H */
