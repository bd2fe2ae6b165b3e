/*
** zultcl_define.h - the script-definition records of the declaration
** commands zuldefine, zularguments, zulresults, zulvardesc and zulfixit, and
** the four-part script name check they share with zulreportevent.
*/
#ifndef ZULTCL_DEFINE_H
#define ZULTCL_DEFINE_H

#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

struct AgentContext;

/* Variable types of zulvardesc. */
enum ScriptVariableType : int16_t {
  SCRIPT_VAR_STRING = 0,
  SCRIPT_VAR_UNSIGNED = 1,
  SCRIPT_VAR_INTEGER = 2,
  SCRIPT_VAR_NUMBER = 3,
  SCRIPT_VAR_LOGON = 4,
  SCRIPT_VAR_BOOLEAN = 5,
};

/* A message reference FAC-NNN. */
struct ScriptMessageRef {
  char facility[3] = {};
  uint32_t number = 0;
};

struct ScriptVariable {
  std::string name;
  int16_t type = SCRIPT_VAR_STRING;
  ScriptMessageRef message;
  bool has_default = false;
  std::string default_value;
};

/* The four parts of /vendor/product/area/name. */
struct ScriptName {
  std::string vendor, product, area, name;
};

struct ScriptDefinition {
  ScriptName name;
  int16_t kind = 0;                 /* 1 event, 2 job, 0 made by "zuldefine end" */
  ScriptMessageRef description;
  ScriptMessageRef report;
  bool arguments_declared = false;
  std::vector<ScriptVariable> arguments;
  bool results_declared = false;
  std::vector<ScriptVariable> results;
  bool has_fixit = false;
  ScriptName fixit;
};

/* Zultcl_CheckScriptName: split name (at most 255 characters used) into
** four parts. Returns 0, or 1 after appending the reason to interp's result
** when interp is given. */
int Zultcl_CheckScriptName(const char* name, ScriptName* parts, Tcl_Interp* interp);

/* Zultcl_FreeDefinition: drop the process's definition, if any. */
void Zultcl_FreeDefinition(AgentContext* ctx);

#endif
