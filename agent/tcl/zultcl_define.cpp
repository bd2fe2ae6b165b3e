/*
** zultcl_define.cpp - the declaration commands of event and job scripts:
** zuldefine, zularguments/zulresults, zulvardesc and zulfixit, and the check
** of the script's arguments at "zuldefine end".
*/
#include "zultcl_define.h"

#include "agent_context.h"
#include "zultcl_internal.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The cast on the terminator matters: Tcl_AppendResult is variadic, and a bare null constant could
// be passed as an int instead of a pointer. Text is added behind whatever the result already
// holds, so several calls build one message.
void Append(Tcl_Interp* interp, const std::string& text) {
  Tcl_AppendResult(interp, text.c_str(), static_cast<char*>(nullptr));
}

// Lets a command report and leave in one statement. An earlier partial result is kept, not
// replaced.
int Fail(Tcl_Interp* interp, const std::string& text) {
  Append(interp, text);
  return TCL_ERROR;
}

// Returns a reference to the context's pointer, not a copy, so zuldefine can store a new
// definition through it. The command's client data must therefore be an AgentContext.
ScriptDefinition*& Definition(ClientData cd) {
  return static_cast<AgentContext*>(cd)->script_definition;
}

// Starts with a blank because it is joined directly to argv[0].
const char kDefineUsage[] = " (event | job | end) scriptname [description=xxxx] [report=xxxx]";

/* Read "FAC-NNN": exactly three characters, a dash and an unsigned number. */
bool ReadMessageRef(const char* text, ScriptMessageRef* ref) {
  // The %3c conversion stores no terminating null, so this is a plain three-byte buffer and must
  // be copied by length. "ABC-12" gives facility ABC and number 12; ref is written only after both
  // conversions succeed.
  char fac[3];
  unsigned number = 0;
  if (std::sscanf(text, "%3c-%u", fac, &number) != 2) return false;
  std::memcpy(ref->facility, fac, 3);
  ref->number = number;
  return true;
}

const char* UsageName(int16_t type) {
  switch (type) {
    case SCRIPT_VAR_UNSIGNED: return "unsigned";
    case SCRIPT_VAR_INTEGER: return "integer";
    case SCRIPT_VAR_NUMBER: return "number";
    case SCRIPT_VAR_LOGON: return "zulmar logon string";
    case SCRIPT_VAR_BOOLEAN: return "boolean";
    default: return "string";
  }
}

// Matching is exact and case-sensitive. An unknown word leaves *type as it was, so the caller must
// look at the return value.
bool TypeFromWord(const std::string& w, int16_t* type) {
  static const struct {
    const char* word;
    int16_t type;
  } kWords[] = {{"string", SCRIPT_VAR_STRING},   {"ascii", SCRIPT_VAR_STRING},
                {"unsigned", SCRIPT_VAR_UNSIGNED}, {"integer", SCRIPT_VAR_INTEGER},
                {"int", SCRIPT_VAR_INTEGER},      {"number", SCRIPT_VAR_NUMBER},
                {"zulmar_signon", SCRIPT_VAR_LOGON}, {"boolean", SCRIPT_VAR_BOOLEAN}};
  for (const auto& k : kWords)
    if (w == k.word) {
      *type = k.type;
      return true;
    }
  return false;
}

/* Check argv against the declared arguments. Returns TCL_OK or TCL_ERROR
** with the reasons and the usage block appended. */
int CheckArguments(Tcl_Interp* interp, const ScriptDefinition* def) {
  const char* argv_text = Tcl_GetVar(interp, "argv", 0);
  // An interpreter with no argv variable has nothing to compare, and the declaration is accepted
  // as it stands.
  if (!argv_text) return TCL_OK;
  int count = 0;
  const char** elems = nullptr;
  if (Tcl_SplitList(interp, argv_text, &count, &elems) != TCL_OK) return TCL_ERROR;
  bool failed = false;
  // The counts must be equal before the loop below may use one index for both elems and
  // def->arguments. Arguments match by position, in the order zularguments listed them.
  if (static_cast<size_t>(count) != def->arguments.size()) {
    Append(interp, " Insufficient arguments\n");
    failed = true;
  } else {
    for (int i = 0; i < count; i++) {
      const ScriptVariable& v = def->arguments[static_cast<size_t>(i)];
      bool bad = false;
      int iv = 0;
      double dv = 0;
      /* Tcl's own messages go into the result; keep what came before. */
      Tcl_Obj* before = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
      // A duplicated object starts with no references; this one keeps it alive until the matching
      // decrement at the end of the pass.
      Tcl_IncrRefCount(before);
      // After the reset, the result holds only what the conversion of this element says.
      Tcl_ResetResult(interp);
      switch (v.type) {
        case SCRIPT_VAR_UNSIGNED:
        case SCRIPT_VAR_INTEGER:
          // Both integer types share one parse, and the sign is tested afterwards: "-3" parses as
          // -3, which passes for integer but is refused for unsigned.
          if (Tcl_GetInt(interp, elems[i], &iv) != TCL_OK) {
            bad = true;
          } else if (v.type == SCRIPT_VAR_UNSIGNED && iv < 0) {
            Append(interp, std::string(" value must be unsigned : ") + elems[i]);
            bad = true;
          }
          break;
        case SCRIPT_VAR_NUMBER:
          bad = Tcl_GetDouble(interp, elems[i], &dv) != TCL_OK;
          break;
        case SCRIPT_VAR_BOOLEAN:
          bad = Tcl_GetBoolean(interp, elems[i], &iv) != TCL_OK;
          break;
        // Strings and logon strings take any text.
        default:
          break;
      }
      // The message is joined in a fresh object, earlier text first. The interpreter takes its own
      // reference when it becomes the result, so msg is not released here.
      Tcl_Obj* msg = Tcl_DuplicateObj(before);
      Tcl_AppendObjToObj(msg, Tcl_GetObjResult(interp));
      if (bad) Tcl_AppendToObj(msg, "\n", 1);
      Tcl_SetObjResult(interp, msg);
      Tcl_DecrRefCount(before);
      // The loop goes on after a bad value, so one run reports every argument that fails.
      failed = failed || bad;
    }
  }
  // Tcl_SplitList puts the pointer array and its strings in one block, so a single free releases
  // both and elems is dead from here on.
  Tcl_Free(reinterpret_cast<char*>(elems));
  if (!failed) return TCL_OK;
  const ScriptName& n = def->name;
  Append(interp, "Usage of /" + n.vendor + "/" + n.product + "/" + n.area + "/" + n.name + ":\n");
  for (const ScriptVariable& v : def->arguments)
    Append(interp, "\t" + v.name + " (" + UsageName(v.type) + ")\n");
  return TCL_ERROR;
}

}  // namespace

// Returns 0 when the name is accepted and 1 when it is refused. A null interp suppresses the
// message. Fields are filled from left to right, so parts may be partly written after a refusal.
int Zultcl_CheckScriptName(const char* name, ScriptName* parts, Tcl_Interp* interp) {
  std::string text(name, strnlen(name, 255));
  auto refuse = [&](const std::string& why) {
    if (interp) Append(interp, why);
    return 1;
  };
  if (text.empty() || text[0] != '/') return refuse(std::string("invalid script name: ") + name);
  std::string* fields[] = {&parts->vendor, &parts->product, &parts->area, &parts->name};
  size_t pos = 1;
  // The first three pieces must end at a slash and the fourth must not contain one. "/a/b/c/d"
  // gives a, b, c and d; "/a/b/c" fails at the third piece, and "/a/b/c/d/e" at the fourth.
  for (int i = 0; i < 4; i++) {
    size_t slash = text.find('/', pos);
    bool last = i == 3;
    if (last ? slash != std::string::npos : slash == std::string::npos)
      return refuse(std::string("invalid script name: ") + name +
                    ", must be of the form /vendor/product/area/name");
    *fields[i] = text.substr(pos, last ? std::string::npos : slash - pos);
    pos = slash + 1;
  }
  return 0;
}

// Works with no definition present, since deleting null does nothing. Clearing the pointer is what
// allows a later zuldefine to begin again.
void Zultcl_FreeDefinition(AgentContext* ctx) {
  delete ctx->script_definition;
  ctx->script_definition = nullptr;
}

// Opens a definition with "event" or "job" and closes it with "end". In between, the other
// declaration commands find it through the context.
int Zultcl_DefineCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  if (argc < 2) return Fail(interp, std::string("wrong # args: ") + argv[0] + kDefineUsage);
  std::string what = argv[1];
  if (what != "event" && what != "job" && what != "end")
    return Fail(interp, "first arg incorrect: " + what);
  ScriptDefinition*& def = Definition(cd);
  if (def) {
    if (what != "end") return Fail(interp, "zuldefine may be called only once: ");
    // The check needs the declared lists, so its code is saved before the definition is freed. The
    // reference def reads null after that.
    int code = CheckArguments(interp, def);
    Zultcl_FreeDefinition(static_cast<AgentContext*>(cd));
    return code;
  }
  def = new ScriptDefinition();
  if (what == "end") return TCL_OK;
  // Zultcl_FixitCmd relies on 1 meaning an event.
  def->kind = what == "event" ? 1 : 2;
  if (argc < 3) return Fail(interp, std::string("wrong # args: ") + argv[0] + kDefineUsage);
  if (Zultcl_CheckScriptName(argv[2], &def->name, interp) != 0) return TCL_ERROR;
  for (int i = 3; i < argc; i++) {
    const char* arg = argv[i];
    // Stays null when no known prefix matches, which is how an unknown option is recognised below.
    // The offsets 12 and 7 are the prefix lengths, equals sign included.
    ScriptMessageRef* ref = nullptr;
    const char* value = nullptr;
    if (std::strncmp(arg, "description=", 12) == 0) {
      ref = &def->description;
      value = arg + 12;
    } else if (std::strncmp(arg, "report=", 7) == 0) {
      ref = &def->report;
      value = arg + 7;
    }
    if (!ref)
      Append(interp, std::string("invalid argument: ") + arg);
    else if (!ReadMessageRef(value, ref))
      Append(interp, std::string("invalid message number : ") + value);
  }
  return TCL_OK;
}

// Serves two commands and picks the list and its once-only flag by the name it was called under.
int Zultcl_VariablesCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ScriptDefinition* def = Definition(cd);
  if (!def) return Fail(interp, std::string("zuldefine must be called first: ") + argv[0]);
  if (argc < 2) return Fail(interp, std::string("no variables specified: ") + argv[0]);
  bool arguments = std::strcmp(argv[0], "zularguments") == 0;
  bool& declared = arguments ? def->arguments_declared : def->results_declared;
  if (declared)
    return Fail(interp, arguments ? "zularguments may only be called once "
                                  : "zulresults may only be called once ");
  std::vector<ScriptVariable>& list = arguments ? def->arguments : def->results;
  for (int i = 1; i < argc; i++) {
    // Only the name is set here; type, default and message come from a later zulvardesc.
    ScriptVariable v;
    v.name = argv[i];
    list.push_back(std::move(v));
  }
  declared = true;
  return TCL_OK;
}

// The variable must already be declared, and its type is set before the options are read because a
// default is checked against it.
int Zultcl_VardescCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ScriptDefinition* def = Definition(cd);
  if (!def) return Fail(interp, std::string("zuldefine must be called first: ") + argv[0]);
  if (argc < 3) return Fail(interp, std::string("wrong number of arguments: ") + argv[0]);
  ScriptVariable* var = nullptr;
  // Arguments are searched before results and the first match is kept, so a name in both lists
  // means the argument.
  for (auto* list : {&def->arguments, &def->results})
    for (ScriptVariable& v : *list)
      if (!var && v.name == argv[1]) var = &v;
  if (!var) return Fail(interp, std::string("name has not been declared: ") + argv[1]);
  if (!TypeFromWord(argv[2], &var->type))
    return Fail(interp, std::string("invalid type ") + argv[2] +
                            ", must be integer, unsigned, number, string, boolean, or zulmar_signon");
  for (int i = 3; i < argc; i++) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "default=", 8) == 0) {
      const char* value = arg + 8;
      var->has_default = true;
      var->default_value = value;
      int iv = 0;
      double dv = 0;
      switch (var->type) {
        case SCRIPT_VAR_INTEGER:
        case SCRIPT_VAR_UNSIGNED:
          // Tcl has already left its own message in the result, so nothing is added.
          if (Tcl_GetInt(interp, value, &iv) != TCL_OK) return TCL_ERROR;
          if (var->type == SCRIPT_VAR_UNSIGNED && iv < 0)
            return Fail(interp, std::string("default value must be unsigned : ") + arg);
          break;
        case SCRIPT_VAR_NUMBER:
          if (Tcl_GetDouble(interp, value, &dv) != TCL_OK) return TCL_ERROR;
          break;
        case SCRIPT_VAR_BOOLEAN:
          if (Tcl_GetBoolean(interp, value, &iv) != TCL_OK) return TCL_ERROR;
          break;
        default:
          break;
      }
    } else if (std::strncmp(arg, "message=", 8) == 0) {
      if (!ReadMessageRef(arg + 8, &var->message))
        return Fail(interp, std::string("invalid message number : ") + (arg + 8));
      return TCL_OK;
    } else {
      return Fail(interp, std::string("invalid argument : ") + arg);
    }
  }
  return TCL_OK;
}

int Zultcl_FixitCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  ScriptDefinition* def = Definition(cd);
  if (!def) return Fail(interp, std::string("zuldefine must be called first: ") + argv[0]);
  if (argc != 2) return Fail(interp, std::string("wrong number of arguments: ") + argv[0]);
  if (def->kind != 1) return Fail(interp, std::string("fixits only apply to events: ") + argv[0]);
  if (Zultcl_CheckScriptName(argv[1], &def->fixit, interp) != 0) return TCL_ERROR;
  // Set only once the name has parsed, because a refused name can leave def->fixit partly filled.
  def->has_fixit = true;
  return TCL_OK;
}
