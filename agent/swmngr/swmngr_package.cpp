/*
** The package repository (keyed store "PACKAGE" of the agent directory under
** the lock file "__ZSM"), the installer commands over the installer kit and
** wrapper, and the installer callback into Tcl (procedure ZMCallback).
**
** Every command is evaluated word by word (Tcl_EvalObjv): no outside text is
** ever pasted into a script.
*/
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "swmngr_internal.h"
#include "ziwrap.h"

namespace {

// Keeps package records and the package directory in one keyed store, and runs the installer
// libraries, which call back into Tcl. Commands that touch the store hold its file lock until they
// return; dir_mutex guards just the in-memory copy of the directory. The installer commands put a
// CallbackRecord on their stack and pass its address as a hex tag, which installer_callback turns
// back into the record. swm_OpenRepository has to run before the store commands, since it sets the
// lock path and opens the store.
const char kDirKey[] = "AGENT_PACKAGE_DIR";

/* What a call into the installer libraries calls back into: an interpreter and the caller's tag. */
struct CallbackRecord {
  // Borrowed from the command that is running; the record does not own it.
  Tcl_Interp *interp;
  std::string caller_tag;
};

// Writes the record's address in hex without a prefix, the form installer_callback parses with
// base 16. The tag is valid only while the record lives, so callbacks have to come before the
// installer call returns.
std::string tag_of(const CallbackRecord *r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lx", reinterpret_cast<unsigned long>(r));
  return buf;
}

/* Evaluates the words as one command; returns the Tcl code. */
int eval_words(Tcl_Interp *interp, std::vector<Tcl_Obj *> &words) {
  // New objects start with no references. Holding one on each word keeps it alive through the
  // evaluation, and the matching release frees the words that nothing else kept.
  for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
  int code = Tcl_EvalObjv(interp, int(words.size()), words.data(), 0);
  for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
  return code;
}

/*
** The installer callback: ZMCallback TAG FLAG ITEM ... with each item
** {name {value ...}}; the result's elements, each {name {value ...}}, are
** the answers at the same positions. Returns 0, or 1 when the script failed.
*/
int installer_callback(const char *tag, int flag, const ZIItem *items, int count, std::vector<ZIItem> *answers) {
  unsigned long address = std::strtoul(tag, nullptr, 16);
  auto *record = reinterpret_cast<CallbackRecord *>(address);
  if (!record || !record->interp) return 1;
  Tcl_Interp *interp = record->interp;
  std::vector<Tcl_Obj *> words{Tcl_NewStringObj("ZMCallback", -1), swm_TextObj(record->caller_tag),
                               Tcl_NewStringObj(flag == 1 ? "1" : "0", -1)};
  for (int i = 0; i < count; i++) {
    Tcl_Obj *values = Tcl_NewListObj(0, nullptr);
    for (const auto &v : items[i].values) Tcl_ListObjAppendElement(nullptr, values, swm_TextObj(v));
    // An item x with the values a and b becomes the single word {x {a b}}, so the script gets one
    // argument per item however many values it has.
    Tcl_Obj *pair[2] = {Tcl_NewStringObj(items[i].name, -1), values};
    words.push_back(Tcl_NewListObj(2, pair));
  }
  if (eval_words(interp, words) != TCL_OK) return 1;
  // Sized up front so that answers keep their positions: if the script returns one element for
  // three items, the last two stay blank. Elements beyond count are appended.
  answers->assign(size_t(count), ZIItem{});
  int n = 0;
  Tcl_Obj **elements = nullptr;
  if (Tcl_ListObjGetElements(interp, Tcl_GetObjResult(interp), &n, &elements) != TCL_OK) return 1;
  std::vector<ZIItem> parsed;
  for (int i = 0; i < n; i++) {
    int m = 0;
    Tcl_Obj **pair = nullptr;
    // An element that is not a list, or is empty, is skipped and leaves its position blank instead
    // of failing the callback.
    if (Tcl_ListObjGetElements(nullptr, elements[i], &m, &pair) != TCL_OK || m < 1) continue;
    std::vector<std::string> values;
    int k = 0;
    Tcl_Obj **vs = nullptr;
    // An element with a name alone gives an item without values.
    if (m > 1 && Tcl_ListObjGetElements(nullptr, pair[1], &k, &vs) == TCL_OK)
      for (int j = 0; j < k; j++) values.push_back(Tcl_GetString(vs[j]));
    ZIItem item = zidkItem(Tcl_GetString(pair[0]), values);
    if (i < count) (*answers)[size_t(i)] = item;
    else answers->push_back(item);
  }
  // Keeps the script's answer list from lingering as the result of the command that started the
  // installer.
  Tcl_ResetResult(interp);
  return 0;
}

/* A Tcl list of texts. */
Tcl_Obj *list_obj(const std::vector<std::string> &texts) {
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  for (const auto &t : texts) Tcl_ListObjAppendElement(nullptr, list, swm_TextObj(t));
  return list;
}

// The directory shares the store with the packages, so its key is refused as a package name;
// otherwise registering or removing a package could replace or delete the directory entry.
bool plain_package_name(const char *name) { return zidkPlainName(name) && std::strcmp(name, kDirKey) != 0; }

int register_package(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 8) return swm_Fail(ctx, interp, 103, SwmReturn::error);
  if (!plain_package_name(argv[1])) return swm_Fail(ctx, interp, 120, SwmReturn::error);
  SwmHold hold(ctx->repository.lock);
  if (hold.status() != 0) return swm_FailOs(interp, hold.status(), SwmReturn::error);
  KeyedStore *store = &ctx->repository.store;
  // The lock is held from this check to the write, so two processes that take it cannot both find
  // the name free.
  if (watxStoreFind(store, argv[1])) return swm_Fail(ctx, interp, 106, SwmReturn::error);
  // The stored order is not the argument order: words 1, 3, 2, 4, 7 and 5 are kept in that
  // sequence. Readers get the record back as this list text, so changing the order changes what
  // getPackageInfo returns.
  Tcl_Obj *record = list_obj({argv[1], argv[3], argv[2], argv[4], argv[7], argv[5]});
  // Tcl_GetString returns memory owned by the object, so the reference is held until the store has
  // taken the text.
  Tcl_IncrRefCount(record);
  WatxStatus st = watxStoreReplace(store, argv[1], Tcl_GetString(record));
  Tcl_DecrRefCount(record);
  if (st != WatxStatus::ok) return swm_Fail(ctx, interp, 106, SwmReturn::error);
  swm_SetResult(interp, swm_MessageText(ctx, swm_code(108)));
  return TCL_OK;
}

int remove_package(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 2) return swm_Fail(ctx, interp, 109, SwmReturn::error);
  SwmHold hold(ctx->repository.lock);
  if (hold.status() != 0) return swm_FailOs(interp, hold.status(), SwmReturn::error);
  // A refused name never reaches the store and gets the same message 104 as a name that could not
  // be deleted.
  if (!plain_package_name(argv[1]) || watxStoreDelete(&ctx->repository.store, argv[1]) != WatxStatus::ok)
    return swm_Fail(ctx, interp, 104, SwmReturn::error);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int package_info(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc > 2) return swm_Fail(ctx, interp, 109, SwmReturn::error);
  SwmHold hold(ctx->repository.lock);
  if (hold.status() != 0) return swm_FailOs(interp, hold.status(), SwmReturn::error);
  KeyedStore *store = &ctx->repository.store;
  if (argc == 2) {
    const char *value = plain_package_name(argv[1]) ? watxStoreGet(store, argv[1]) : nullptr;
    if (!value) return swm_Fail(ctx, interp, 104, SwmReturn::error);
    // The value is read from the store's own buffer, so this happens while the lock is still held.
    Tcl_Obj *record = swm_TextObj(store->value_buffer);
    Tcl_SetObjResult(interp, Tcl_NewListObj(1, &record));
    return TCL_OK;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  watxStoreList(store, &entries);
  if (entries.empty()) {
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  std::vector<std::string> values;
  for (auto &e : entries) values.push_back(e.second);
  Tcl_Obj *all = list_obj(values);
  // All records form one element of an outer list: for two records the result has length 1, and
  // its single element has length 2. An empty store gives an empty result instead.
  Tcl_SetObjResult(interp, Tcl_NewListObj(1, &all));
  return TCL_OK;
}

int get_package_dir(SwmngrContext *ctx, Tcl_Interp *interp, int, const char **) {
  // Reads the in-memory copy, so no file lock is needed.
  std::lock_guard<std::mutex> guard(ctx->repository.dir_mutex);
  swm_SetResult(interp, ctx->repository.package_dir);
  return TCL_OK;
}

int set_package_dir(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 2) return swm_Fail(ctx, interp, 83, SwmReturn::code);
  SwmHold hold(ctx->repository.lock); /* a failed wait does not stop it */
  {
    // The in-memory directory changes before the store is written and keeps the new value if that
    // write fails.
    std::lock_guard<std::mutex> guard(ctx->repository.dir_mutex);
    ctx->repository.package_dir = argv[1];
  }
  if (watxStoreReplace(&ctx->repository.store, kDirKey, argv[1]) != WatxStatus::ok)
    return swm_Fail(ctx, interp, 106, SwmReturn::code);
  swm_SetResult(interp, argv[1]);
  return TCL_OK;
}

int staging_area(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc < 5) return swm_Fail(ctx, interp, 83, SwmReturn::code);
  // Word 4 is the caller's tag, which ZMCallback receives as its first argument; the words from 5
  // on go to createPackageTree as a list, which is empty when argc is 5.
  CallbackRecord record{interp, argv[4]};
  std::string err, tag = tag_of(&record);
  int files = 0;
  if (createPackageTree(argv[1], argv[3], argv + 5, argc - 5, argv[2], &files, &err, tag.c_str(),
                        installer_callback) != 0) {
    swm_SetResult(interp, err);
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int response_file(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc < 4) return swm_Fail(ctx, interp, 83, SwmReturn::code);
  // The tag is optional here; without a fifth word ZMCallback gets an empty one.
  CallbackRecord record{interp, argc > 4 ? argv[4] : ""};
  std::string err, tag = tag_of(&record);
  if (createPackageResponse(argv[1], argv[2], argv[3], &err, tag.c_str(), installer_callback) != 0) {
    swm_SetResult(interp, err);
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int run_installer(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 3) return swm_Fail(ctx, interp, 83, SwmReturn::code);
  // Lets one installer run at a time per context. The mutex stays held while ZMCallback runs, so
  // that script must not call runInstaller on the same context.
  std::lock_guard<std::mutex> guard(ctx->installer);
  /* The wrapper's progress reaches the caller's own interpreter, with an empty tag. */
  CallbackRecord record{interp, ""};
  std::string err, tag = tag_of(&record);
  if (RunZulmarInstaller(argv[1], argv[2], &err, tag.c_str(), installer_callback) != 0) {
    swm_SetResult(interp, err);
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/* The calling thread's callback interpreter, made on first use. */
Tcl_Interp *callback_interp(SwmngrContext *ctx) {
  // A Tcl interpreter may be used only by the thread that created it, hence one per thread id.
  auto id = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> guard(ctx->callback.mutex);
    auto it = ctx->callback.interps.find(id);
    if (it != ctx->callback.interps.end()) return it->second;
  }
  // Built outside the lock, which the scripts sourced below would otherwise hold up for other
  // threads. The key is this thread's own id, so no other thread can insert the same entry
  // meanwhile.
  Tcl_Interp *interp = Tcl_CreateInterp();
  swm_SetResult(interp, ctx->agent_dir);
  swm_SetUpMessages(ctx, interp);
  swm_RegisterExecute(ctx, interp);
  swm_RegisterAgentDir(ctx, interp);
  swm_RegisterSystem(ctx, interp);
  swm_RegisterPersistence(ctx, interp);
  swm_RegisterRepository(ctx, interp);
  swm_RegisterTrace(interp);
  Tcl_Init(interp);
  if (swm_SourceIfReadable(interp, ctx->agent_dir + "/tcl/mcinit.tcl") != TCL_OK)
    std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
  std::lock_guard<std::mutex> guard(ctx->callback.mutex);
  ctx->callback.interps[id] = interp;
  return interp;
}

int invoke_callback(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc < 4) return swm_Fail(ctx, interp, 83, SwmReturn::code);
  /* The third argument is the item list: its elements are words of their own. */
  int n = 0;
  const char **items = nullptr;
  if (Tcl_SplitList(interp, argv[3], &n, &items) != TCL_OK) return TCL_ERROR;
  // Tcl_SplitList returns the pointers and their strings in one block, so the words are copied
  // before the single Tcl_Free.
  std::vector<std::string> rest(items, items + n);
  Tcl_Free(reinterpret_cast<char *>(items));
  Tcl_Interp *cb = callback_interp(ctx);
  std::vector<Tcl_Obj *> words{Tcl_NewStringObj("ZMCallback", -1), Tcl_NewStringObj(argv[1], -1),
                               Tcl_NewStringObj(argv[2], -1)};
  // The list {a {b c}} adds two words, "a" and "b c", making five in all with the command name and
  // the first two arguments.
  for (const auto &r : rest) words.push_back(swm_TextObj(r));
  int code = eval_words(cb, words);
  // The caller gets its own copy before the callback interpreter is reset. The script's return
  // code is passed on, so an error there is an error here, with its message.
  Tcl_SetObjResult(interp, Tcl_DuplicateObj(Tcl_GetObjResult(cb)));
  Tcl_ResetResult(cb);
  return code;
}

const SwmCommand kRepository[] = {
    {"registerPackage", register_package},
    {"removePackageFromRep", remove_package},
    {"getPackageInfo", package_info},
    {"createStagingArea", staging_area},
    {"createResponseFile", response_file},
    {"getPackageDir", get_package_dir},
    {"setPackageDir", set_package_dir},
    {nullptr, nullptr},
};
// Kept apart from kRepository, which callback_interp registers: a callback interpreter gets the
// repository commands but neither invokeCallBack nor runInstaller from these tables.
const SwmCommand kCallback[] = {{"invokeCallBack", invoke_callback}, {nullptr, nullptr}};
const SwmCommand kInstaller[] = {{"runInstaller", run_installer}, {nullptr, nullptr}};

}  // namespace

// Returns 0, the lock's error number, or EIO when the store does not open. A directory saved in
// the store takes precedence over the one derived from the environment.
int swm_OpenRepository(SwmngrContext *ctx) {
  std::string path = ctx->agent_dir + "/PACKAGE";
  // The lock path has to be set before SwmHold uses it.
  ctx->repository.lock = SwmLockFile{ctx->agent_dir + "/__ZSM.lck", 0660};
  SwmHold hold(ctx->repository.lock);
  if (hold.status() != 0) return hold.status();
  if (watxStoreOpen(&ctx->repository.store, 0660, path) != WatxStatus::ok) return EIO;
  const char *dir = watxStoreGet(&ctx->repository.store, kDirKey);
  std::lock_guard<std::mutex> guard(ctx->repository.dir_mutex);
  if (dir) {
    ctx->repository.package_dir = dir;
  } else {
    const char *home = std::getenv("ZULMAR_HOME");
    // With ZULMAR_HOME set to /opt/z this gives "/opt/z/network/agent/packages"; unset or empty,
    // it leaves no directory. The default is not written to the store.
    ctx->repository.package_dir = home && *home ? std::string(home) + "/network/agent/packages" : "";
  }
  return 0;
}

void swm_RegisterRepository(SwmngrContext *ctx, Tcl_Interp *interp) { swm_RegisterCommands(ctx, interp, kRepository); }
void swm_RegisterCallback(SwmngrContext *ctx, Tcl_Interp *interp) { swm_RegisterCommands(ctx, interp, kCallback); }
void swm_RegisterInstaller(SwmngrContext *ctx, Tcl_Interp *interp) { swm_RegisterCommands(ctx, interp, kInstaller); }

void swm_SourcePackageScript(SwmngrContext *ctx, Tcl_Interp *interp) {
  // The path is a word of its own, so spaces or brackets in the agent directory are not parsed as
  // Tcl.
  std::vector<Tcl_Obj *> words{Tcl_NewStringObj("source", -1), swm_TextObj(ctx->agent_dir + "/package.tcl")};
  eval_words(interp, words);
  // Discards the script's result, including the error left when package.tcl is absent or fails.
  Tcl_ResetResult(interp);
}
