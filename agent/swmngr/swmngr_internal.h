/*
** The software-management library's context and the helpers its command
** families share.
*/
#ifndef SWMNGR_INTERNAL_H
#define SWMNGR_INTERNAL_H

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tcl.h>

#include "flock_file.h"
#include "glossa32.h"
#include "swmngr.h"
#include "watx_store.h"

/* Message codes: slot 11, message n. */
constexpr uint32_t SWM_SLOT = 11;
constexpr uint32_t swm_code(int n) { return (SWM_SLOT << 16) + uint32_t(n); }
/* The code returned with an operating-system error text. */
constexpr uint32_t SWM_OSERROR = 0xB0001;

/* How a failing command completes: with TCL_ERROR or with the message's code. */
enum class SwmReturn { error, code };

/* One slot of a message table. */
struct SwmMessageSlot {
  std::string facility; /* empty: the slot is free */
  lxmfile *file = nullptr;
  bool open_failed = false;
};

/* A message table of an interpreter: 256 slots. */
struct SwmMessageTable {
  std::array<SwmMessageSlot, 256> slots;
  ~SwmMessageTable();
};

struct NlsMessageTables {
  LxLanguage language{};
  std::mutex mutex;
  std::map<Tcl_Interp *, std::shared_ptr<SwmMessageTable>> tables;
  std::shared_ptr<SwmMessageTable> current;
  std::string root_dir; /* $ZULMAR_HOME/network/mesg */
};

/* A lock file of the agent directory, held per operation with flock. */
struct SwmLockFile {
  std::string path;
  mode_t mode = 0600;
};

struct SwmRepository {
  std::mutex dir_mutex;
  std::string package_dir;
  KeyedStore store;
  SwmLockFile lock; /* "__ZSM" */
};

struct SwmPersistence {
  KeyedStore store;
  SwmLockFile lock; /* named by the store's path */
};

/*
** The change set of the process: held by one interpreter from
** cc_startCCMChanges to cc_endCCMChanges; released and rolled back when that
** interpreter is deleted.
*/
struct SwmChangeSet {
  std::mutex mutex;
  std::condition_variable released;
  Tcl_Interp *holder = nullptr;
};

/* Callback interpreters, one per thread (Tcl interpreters stay on their thread). */
struct SwmCallbackInterps {
  std::mutex mutex;
  std::map<std::thread::id, Tcl_Interp *> interps;
};

struct SwmngrContext {
  int shell_mode = 1; /* trace output goes to the standard output */
  SwmRepository repository;
  std::mutex installer;
  NlsMessageTables nls;
  SwmPersistence persistence;
  SwmChangeSet change_set;
  SwmCallbackInterps callback;
  std::string agent_dir;
  int mode = 0;
};

/* A command procedure with the context as client data. */
typedef int (*SwmCommandFn)(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv);

struct SwmCommand {
  const char *name;
  SwmCommandFn fn;
};

/* Registers each command of a null-terminated table with ctx as client data. */
void swm_RegisterCommands(SwmngrContext *ctx, Tcl_Interp *interp, const SwmCommand *table);

/* ---- messages (swmngr_messages.cpp) ---- */

/* The text of a message code from the current table (see the library's conventions). */
std::string swm_MessageText(SwmngrContext *ctx, uint32_t code);

/*
** The text of a code with "%name%" replaced by the value of the pair whose
** name matches (any case); an odd number of words leaves the text as it is.
*/
std::string swm_MessageSubst(SwmngrContext *ctx, uint32_t code, int count, const char *const *words);

/*
** Sets the result to message n and returns its code or TCL_ERROR as asked.
** A prefix, when given, comes before the text.
*/
int swm_Fail(SwmngrContext *ctx, Tcl_Interp *interp, int n, SwmReturn how, const std::string &prefix = "");

/* Sets the result to the system's text of errno value err; returns SWM_OSERROR or TCL_ERROR as asked. */
int swm_FailOs(Tcl_Interp *interp, int err, SwmReturn how);

/* The system's text of an error number, at most 122 characters. */
std::string swm_OsErrorText(int err);

/* Sets the result to a text. */
void swm_SetResult(Tcl_Interp *interp, const std::string &text);

/* A Tcl object holding a text, and the text of a Tcl list of texts. */
Tcl_Obj *swm_TextObj(const std::string &text);
std::string swm_ListText(const std::vector<std::string> &elements);

/* Creates the message tables of a context. */
void swm_InitMessages(SwmngrContext *ctx);

/* Registers the nls_ commands and evaluates "nlsagent.1" when it can be read. */
void swm_SetUpMessages(SwmngrContext *ctx, Tcl_Interp *interp);
void swm_RegisterNls(SwmngrContext *ctx, Tcl_Interp *interp);

/* ---- tracing (swmngr_trace.cpp) ---- */
void swm_RegisterTrace(Tcl_Interp *interp);

/* ---- families ---- */
void swm_RegisterSystem(SwmngrContext *ctx, Tcl_Interp *interp);      /* registry and system commands */
void swm_RegisterExecute(SwmngrContext *ctx, Tcl_Interp *interp);     /* executeProgram */
void swm_RegisterUniqueName(SwmngrContext *ctx, Tcl_Interp *interp);  /* generateUniqueFileName */
void swm_RegisterMedia(SwmngrContext *ctx, Tcl_Interp *interp);       /* getPRDContents, getMediaType */
void swm_RegisterAgentDir(SwmngrContext *ctx, Tcl_Interp *interp);    /* agentDir */
int swm_OpenPersistence(SwmngrContext *ctx);
void swm_RegisterPersistence(SwmngrContext *ctx, Tcl_Interp *interp);
void swm_RegisterClients(SwmngrContext *ctx, Tcl_Interp *interp);     /* the 13 cc_ and configuration commands */
void swm_RegisterClientLists(SwmngrContext *ctx, Tcl_Interp *interp); /* getClientDelta, getAllClients */
int swm_OpenRepository(SwmngrContext *ctx);
void swm_RegisterRepository(SwmngrContext *ctx, Tcl_Interp *interp);  /* the 7 repository commands */
void swm_RegisterCallback(SwmngrContext *ctx, Tcl_Interp *interp);    /* invokeCallBack */
void swm_RegisterInstaller(SwmngrContext *ctx, Tcl_Interp *interp);   /* runInstaller */
/* Evaluates "package.tcl" of the agent directory (result ignored). */
void swm_SourcePackageScript(SwmngrContext *ctx, Tcl_Interp *interp);

/* ---- locks ---- */

/*
** Holds a lock file of the agent directory for one operation (flock on a
** fresh descriptor); status() is 0 when held, else an errno value.
*/
class SwmHold : public OsFlock {
 public:
  explicit SwmHold(const SwmLockFile &lock) : OsFlock(lock.path, lock.mode) {}
};

/* Evaluates a script file when it can be read; returns the Tcl code (TCL_OK when unreadable). */
int swm_SourceIfReadable(Tcl_Interp *interp, const std::string &path);

#endif /* SWMNGR_INTERNAL_H */
