/*
** zultcl_agent.cpp - the agent commands every interpreter has: zultime,
** zulfail, zulsleep, zulregfind, and zuljob of job interpreters.
*/
#include "agent_lanes.h"
#include "agent_context.h"
#include "registry_ini.h"
#include "script_paths.h"
#include "zultcl_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void Append(Tcl_Interp* interp, const std::string& text) {
  Tcl_AppendResult(interp, text.c_str(), static_cast<char*>(nullptr));
}

// It returns TCL_ERROR itself so that a command can set its message and leave in one statement.
int Refuse(Tcl_Interp* interp, const char* name, const char* usage) {
  Append(interp, std::string(name) + usage);
  return TCL_ERROR;
}

/* The registry key whose values stand beside the environment. */
const char kRegistryKey[] = "SOFTWARE\\ZULMAR";

/* A product variable: the environment, else the product's registry key.
** Returns true with *value set when found. */
bool LookupVariable(const std::string& name, std::string* value) {
  if (name.empty()) return false;
  // The environment wins over the registry. A variable that is set but empty counts as found, and
  // the registry is then not asked.
  if (const char* v = std::getenv(name.c_str())) {
    *value = v;
    return true;
  }
  return osreg_GetValue("HKEY_LOCAL_MACHINE", kRegistryKey, name, value) == OsRegStatus::ok;
}

/* Sleep whole seconds; a negative count sleeps not at all. */
void SleepSeconds(long long seconds, long long cap_ms) {
  if (seconds <= 0) return;
  // Comparing in seconds first keeps seconds * 1000 from overflowing. With a cap of 2500 ms the
  // limit is 3: 4 seconds gives 2500 at once, 3 gives the smaller of 3000 and 2500, and 2 gives
  // 2000.
  long long ms = seconds > cap_ms / 1000 + 1 ? cap_ms : std::min(seconds * 1000, cap_ms);
  if (ms <= 0) return;
  /* A sleeping script holds nothing of the process's. */
  AgentLockRelease asleep;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int SleepCommon(ClientData cd, Tcl_Interp* interp, int argc, const char** argv, bool event) {
  if (argc != 2) return Refuse(interp, argv[0], " : time(secs) ");
  // atoll reads leading digits and gives 0 for text without any, so "5x" sleeps 5 seconds and
  // "abc" returns at once.
  long long seconds = std::atoll(argv[1]);
  // The cast comes before the multiplication because INT32_MAX * 1000 does not fit an int.
  long long cap = event ? Zultcl_StateOf(static_cast<AgentContext*>(cd))->event_sleep_cap_ms
                        : static_cast<long long>(INT32_MAX) * 1000;
  SleepSeconds(seconds, cap);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

int Zultcl_TimeCmd(ClientData, Tcl_Interp* interp, int argc, const char** argv) {
  if (argc != 1) return Refuse(interp, argv[0], " : takes no arguments ");
  time_t now = time(nullptr);
  char buf[64];
  struct tm tm;
  // asctime_r needs room for at least 26 bytes. If either call fails, the command returns an empty
  // text and no error.
  if (!localtime_r(&now, &tm) || !asctime_r(&tm, buf)) buf[0] = '\0';
  size_t n = std::strlen(buf);
  // asctime_r ends its text with a line break, which scripts should not get as part of the time.
  if (n && buf[n - 1] == '\n') buf[n - 1] = '\0';
  // The buffer is on the stack, so TCL_VOLATILE is needed to make Tcl copy it.
  Tcl_SetResult(interp, buf, TCL_VOLATILE);
  return TCL_OK;
}

int Zultcl_FailCmd(ClientData, Tcl_Interp* interp, int argc, const char** argv) {
  if (argc != 2) return Refuse(interp, argv[0], " : <FAC-NNNN | error_text> is needed ");
  Tcl_SetResult(interp, const_cast<char*>(argv[1]), TCL_VOLATILE);
  // The error code is the command's purpose: the script stops with the given text as its error
  // unless it catches it.
  return TCL_ERROR;
}

int Zultcl_SleepCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  return SleepCommon(cd, interp, argc, argv, false);
}

// Kept apart from the other sleep so that zulsleep can name a capped handler in event
// interpreters; the command table chooses between the two by mode.
int Zultcl_EventSleepCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  return SleepCommon(cd, interp, argc, argv, true);
}

int Zultcl_RegfindCmd(ClientData, Tcl_Interp* interp, int argc, const char** argv) {
  if (argc != 2) return Refuse(interp, argv[0], " : registry_variable ");
  const std::string text = argv[1];
  std::string value;
  if (text.find('%') == std::string::npos) {
    // Without a percent sign, text that contains a slash of either kind is taken as a path and not
    // looked up. Other text must be the name of a variable.
    if (text.find_first_of("\\/") != std::string::npos) {
      value = text;
    } else if (!LookupVariable(text, &value)) {
      Append(interp, "Registry lookup failed for " + text);
      return TCL_ERROR;
    }
  } else {
    size_t pos = 0;
    // Percent signs are paired from left to right. For %A%/x with A set to C:\d, open is 0 and
    // close is 2, the value is added, and the rest from position 3 makes C:\d/x, which ends as
    // C:/d/x. Looked-up values are not scanned again, so a percent sign in one stays.
    for (;;) {
      size_t open = text.find('%', pos);
      if (open == std::string::npos) {
        value += text.substr(pos);
        break;
      }
      size_t close = text.find('%', open + 1);
      if (close == std::string::npos) {
        Append(interp, "Mismatching %'s: " + text);
        return TCL_ERROR;
      }
      value += text.substr(pos, open - pos);
      std::string var = text.substr(open + 1, close - open - 1);
      // Two percent signs in a row are an error, not a way to write a single one.
      if (var.empty()) {
        Append(interp, "Invalid translation: " + text);
        return TCL_ERROR;
      }
      std::string piece;
      if (!LookupVariable(var, &piece)) {
        Append(interp, "Registry lookup failed for " + var + ": " + text);
        return TCL_ERROR;
      }
      value += piece;
      pos = close + 1;
    }
  }
  // This runs after the expansion so that backslashes from looked-up values are turned as well;
  // Tcl would treat them as escapes if the text were parsed again.
  std::replace(value.begin(), value.end(), '\\', '/');
  Tcl_SetObjResult(interp, Tcl_NewStringObj(value.data(), static_cast<int>(value.size())));
  return TCL_OK;
}

int Zultcl_JobCmd(ClientData cd, Tcl_Interp* interp, int argc, const char** argv) {
  if (argc != 2) return Refuse(interp, argv[0], " : job_name ");
  std::string path;
  // The path is tested just when it could be built. An unreadable file gives the same message as a
  // job without a path.
  if (qtaxspt_ScriptPath(static_cast<AgentContext*>(cd), QTATE_SCRIPT_JOB, argv[1], &path) != 0 ||
      access(path.c_str(), R_OK) != 0) {
    Append(interp, std::string(argv[0]) + " : job " + argv[1] + " does not exist");
    return TCL_ERROR;
  }
  // The job runs in the calling interpreter, so it shares the caller's procedures and variables,
  // and its result or error becomes that of zuljob.
  return Tcl_EvalFile(interp, path.c_str());
}
