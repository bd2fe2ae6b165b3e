/*
** zultcl_instance.cpp - zulstart and zulstop: start and shut down a database
** instance through the handle family of the database layer, each call on a
** host area of its own. Whether the caller may do so is decided by the
** database layer when it grants the privileged logon; the commands add no
** test of their own on the logon text.
*/
#include "zultcl_init.h"
#include "zultcl_internal.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

void Append(Tcl_Interp* interp, const std::string& text) {
  Tcl_AppendResult(interp, text.c_str(), static_cast<char*>(nullptr));
}

std::string Upper(const char* s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

/* The default initialisation file: $ZULMAR_HOME/database/init$ZULMAR_SID.zul,
** or "" when either variable is missing or empty. */
std::string DefaultInitFile() {
  const char* home = std::getenv("ZULMAR_HOME");
  const char* sid = std::getenv("ZULMAR_SID");
  if (!home || !*home || !sid || !*sid) return "";
  return std::string(home) + "/database/init" + sid + ".zul";
}

/* One host area, its logon and up to two cursors; the destructor-free
** clean-up is Finish, which reports a failed log-off. */
struct InstanceCall {
  ZulHda hda{};
  bool logged_on = false;
  int cursors[2] = {-1, -1};

  /* Close the open cursors and log off. Returns the log-off's code, 0 when
  ** nothing was logged on. */
  int Release() {
    for (int& c : cursors) {
      if (c >= 0 && logged_on) zhclose(&hda, c);
      c = -1;
    }
    if (!logged_on) return 0;
    logged_on = false;
    return zhlogoff(&hda);
  }
};

/* Log on with mode; records the logon. Returns the layer's code. */
int Logon(InstanceCall* call, const char* conn, int mode) {
  zhinit(&call->hda);
  int rc = zhlogon(&call->hda, conn, -1, "", -1, mode);
  call->logged_on = rc == 0;
  return rc;
}

/* Open both cursors and parse one statement on each. Returns 0, or the
** failing call's code after appending its message. */
int PrepareTwo(InstanceCall* call, Tcl_Interp* interp, const char* name, const char* sql1,
               const char* fail1, const char* sql2, const char* fail2) {
  for (int& c : call->cursors) {
    int rc = zhopen(&call->hda, &c, -1);
    if (rc != 0) {
      c = -1;
      Append(interp, std::string(name) + " : Failed to open cursor");
      return rc;
    }
  }
  int rc = zhparse(&call->hda, call->cursors[0], sql1, -1);
  if (rc != 0) {
    Append(interp, std::string(name) + fail1);
    return rc;
  }
  rc = zhparse(&call->hda, call->cursors[1], sql2, -1);
  if (rc != 0) Append(interp, std::string(name) + fail2);
  return rc;
}

/* The common end of both commands: release the call, report a failed step
** and a failed log-off in zulmsg, and give the command's code. */
int Finish(InstanceCall* call, Tcl_Interp* interp, const char* name, int step_rc,
           const char* failure_text) {
  int code = TCL_OK;
  if (step_rc != 0) {
    Zultcl_SetMsg(interp, "rc", std::to_string(step_rc));
    Zultcl_SetMsg(interp, "errortxt", failure_text);
    code = TCL_ERROR;
  }
  int off = call->Release();
  if (off != 0) {
    Append(interp, std::string("\n") + name + " : Failed to log off");
    Zultcl_SetMsg(interp, "rc", std::to_string(off));
    Zultcl_SetMsg(interp, "errortxt", "Database Logoff Failed. Check zulmsg(rc) for error code.");
    code = TCL_ERROR;
  }
  return code;
}

/* A role word: sets *mode and returns true for SYSDBA or SYSOPER (w in
** upper case). */
bool RoleWord(const std::string& w, int* mode) {
  if (w == "SYSDBA") *mode = ZUL_MODE_SYSDBA;
  else if (w == "SYSOPER") *mode = ZUL_MODE_SYSOPER;
  else return false;
  return true;
}

/* Callbacks of the instance start: nothing to report. */
const ZulStartCallbacks kQuietStart = {nullptr, nullptr, nullptr};

}  // namespace

int Zultcl_StartCmd(ClientData, Tcl_Interp* interp, int argc, const char** argv) {
  const char* name = argv[0];
  Zultcl_ResetStatus(interp);
  if (argc < 2 || argc > 5) {
    Append(interp, std::string("wrong # args: ") + name +
                       " connect_str [file] [SYSDBA|SYSOPER] [RESTRICT]");
    return TCL_ERROR;
  }
  int mode = 0, restrict_flag = 0;
  std::string file;
  for (int i = 2; i < argc; i++) {
    if (!*argv[i]) continue;
    std::string w = Upper(argv[i]);
    if (RoleWord(w, &mode))
      continue;
    if (w == "RESTRICT")
      restrict_flag = 1;
    else
      file = argv[i];
  }
  if (file.empty()) file = DefaultInitFile();
  std::string params;
  {
    std::ifstream in(file);
    if (file.empty() || !in) {
      Append(interp, std::string(name) + " : Failed to open init.zul file");
      return TCL_ERROR;
    }
    enum { kMaxParams = 8191 };
    std::string line;
    while (params.size() < kMaxParams && std::getline(in, line)) params += line + "\n";
    if (params.size() > kMaxParams) params.resize(kMaxParams);
  }
  const char* failed = "Database Startup Failed. Check zulmsg(rc) for error code.";
  auto call = std::make_unique<InstanceCall>();
  int rc = Logon(call.get(), argv[1], mode | ZUL_MODE_PRELIM);
  if (rc != 0) {
    Append(interp, std::string(name) + ": Failed to logon");
    return Finish(call.get(), interp, name, rc, failed);
  }
  rc = zhstart(&call->hda, params.c_str(), restrict_flag, &kQuietStart);
  if (rc != 0) {
    Append(interp, std::string(name) + ": Failed to start instance");
    return Finish(call.get(), interp, name, rc, failed);
  }
  /* The preliminary logon has done its work: end it before the second one so
  ** the host area holds one session at a time. */
  rc = call->Release();
  if (rc == 0) rc = Logon(call.get(), argv[1], mode);
  if (rc != 0) {
    Append(interp, std::string(name) + ": Failed to logon");
    return Finish(call.get(), interp, name, rc, failed);
  }
  rc = PrepareTwo(call.get(), interp, name, "ALTER DATABASE MOUNT", " : Failed to parse mount cmd",
                  "ALTER DATABASE OPEN", " : Failed to parse open cmd");
  if (rc != 0) return Finish(call.get(), interp, name, rc, failed);
  rc = zhexec(&call->hda, call->cursors[0]);
  if (rc != 0) {
    Append(interp, std::string(name) + " : Failed to mount database");
    if (zhshut(&call->hda, ZUL_SHUT_ABORT) != 0)
      Append(interp, std::string("\n") + name + " : Failed to abort database");
    return Finish(call.get(), interp, name, rc, failed);
  }
  rc = zhexec(&call->hda, call->cursors[1]);
  if (rc != 0) Append(interp, std::string(name) + " : Failed to open database");
  return Finish(call.get(), interp, name, rc, failed);
}

int Zultcl_StopCmd(ClientData, Tcl_Interp* interp, int argc, const char** argv) {
  const char* name = argv[0];
  if (argc < 2 || argc > 4) {
    Append(interp, std::string("wrong # args: ") + name +
                       " connect_str [SYSDBA|SYSOPER] [IMMEDIATE|ABORT]");
    return TCL_ERROR;
  }
  int mode = 0, shut = ZUL_SHUT_NORMAL;
  for (int i = 2; i < argc; i++) {
    if (!*argv[i]) continue;
    std::string w = Upper(argv[i]);
    if (RoleWord(w, &mode))
      continue;
    if (w == "IMMEDIATE")
      shut = ZUL_SHUT_IMMEDIATE;
    else if (w == "ABORT")
      shut = ZUL_SHUT_ABORT;
    else if (w == "NORMAL")
      shut = ZUL_SHUT_NORMAL;
    else {
      Append(interp, std::string(name) + " Invalid parameter");
      return TCL_ERROR;
    }
  }
  const char* failed = "Database Shutdown Failed. Check zulmsg(rc) for error code.";
  auto call = std::make_unique<InstanceCall>();
  int rc = Logon(call.get(), argv[1], mode);
  if (rc != 0) {
    Append(interp, std::string(name) + ": Failed to logon");
    return Finish(call.get(), interp, name, rc, failed);
  }
  if (shut == ZUL_SHUT_ABORT) {
    rc = zhshut(&call->hda, ZUL_SHUT_ABORT);
    if (rc != 0) Append(interp, std::string(name) + ": Failed to abort database");
    return Finish(call.get(), interp, name, rc, failed);
  }
  rc = zhshut(&call->hda, shut);
  if (rc != 0) {
    Append(interp, std::string(name) + ": Failed to shutdown database");
    return Finish(call.get(), interp, name, rc, failed);
  }
  rc = PrepareTwo(call.get(), interp, name, "ALTER DATABASE CLOSE NORMAL",
                  " : Failed to parse close cmd", "ALTER DATABASE DISMOUNT",
                  " : Failed to parse dismount cmd");
  if (rc != 0) return Finish(call.get(), interp, name, rc, failed);
  rc = zhexec(&call->hda, call->cursors[0]);
  if (rc != 0) {
    Append(interp, std::string(name) + " : Failed to close database");
    return Finish(call.get(), interp, name, rc, failed);
  }
  rc = zhexec(&call->hda, call->cursors[1]);
  if (rc != 0) {
    Append(interp, std::string(name) + " : Failed to dismount database");
    return Finish(call.get(), interp, name, rc, failed);
  }
  rc = zhshut(&call->hda, ZUL_SHUT_FINAL);
  if (rc != 0) Append(interp, std::string(name) + " : Failed to finish shutdown");
  return Finish(call.get(), interp, name, rc, failed);
}
