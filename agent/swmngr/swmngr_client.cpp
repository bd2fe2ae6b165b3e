/*
** Client configuration commands over the client software manager (zcsm):
** clients, configurations, the conflict setting, installed products and
** change sets.
**
** A change set belongs to the interpreter that started it: other
** interpreters of the process wait at cc_startCCMChanges until it ends; the
** holder starting again drops its open set first; and when the holder is
** deleted with a set still open (a script that failed before
** cc_endCCMChanges), the set is rolled back and released.
*/
#include <cstdlib>
#include <cstring>

#include "swmngr_internal.h"
#include "zcsm.h"

namespace {

// Turns the words of Tcl commands into zcsm calls and the answers into Tcl list text. The query
// and setting commands keep no state here: a failed zcsm call normally ends the command with its
// error text and TCL_ERROR, while a wrong argument count completes with a message code.
// start_changes and end_changes share the context's change_set, whose mutex guards the holder and
// whose condition variable wakes waiting interpreters. holder_deleted covers a holder that goes
// away between the two.
const char kPlatform[] = "Windows";
// Names the association data that ties holder_deleted to an interpreter. start_changes sets it and
// release_holder overwrites it, so both must use the same key.
const char kHolderKey[] = "swmngr-changeset";

int zcsm_failed(Tcl_Interp *interp, const std::string &err) {
  swm_SetResult(interp, err);
  return TCL_ERROR;
}

/* A wrong count: the message (at most 100 characters) and its code. */
int wrong_count(SwmngrContext *ctx, Tcl_Interp *interp, int n) {
  // Message 123, for example, has the code (11 << 16) + 123 = 721019. The same number is the
  // completion code, so a script's catch sees 721019 here but 1 after a zcsm failure.
  std::string text = swm_MessageText(ctx, swm_code(n));
  if (text.size() > 100) text.resize(100);
  swm_SetResult(interp, text);
  return int(swm_code(n));
}

/* The first product home, or false. */
bool first_home(std::string *home, std::string *err) {
  ZcsmList homes;
  if (getAllZulmarHomes(kPlatform, &homes, err) != 0 || homes.empty()) {
    // An empty list of homes can come with a successful call and no error text, so one is
    // supplied; callers make err their result as it stands.
    if (err->empty()) *err = "no product home";
    return false;
  }
  *home = homes[0];
  return true;
}

/* {product label version size Windows}; a field that cannot be read is empty. */
std::string product_element(const std::string &home, const char *client, const std::string &product) {
  // The three return codes are ignored on purpose of the list's shape: an unreadable size still
  // leaves five fields, so the positions a script indexes do not shift.
  std::string label, version, size, err;
  getInstalledProductLabel(home, kPlatform, client, product, &label, &err);
  getInstalledProductVersion(home, kPlatform, client, product, &version, &err);
  getInstalledProductSize(home, kPlatform, client, product, &size, &err);
  return swm_ListText({product, label, version, size, kPlatform});
}

/* Elements {client os version} of clients. */
int client_rows(Tcl_Interp *interp, const ZcsmList &clients, bool delta) {
  std::vector<std::string> rows;
  for (const auto &c : clients) {
    std::string os, version, err;
    // One client that cannot be read fails the whole command; the rows gathered so far are dropped
    // and err becomes the result.
    if (getClientOS(c, &os, &err) || getClientOSVersion(c, &version, &err)) return zcsm_failed(interp, err);
    std::string row = swm_ListText({c, os, version});
    // For client pc1 with os W and version 5 the plain row is "pc1 W 5", and the delta row wraps
    // it as "{pc1 W 5} A".
    rows.push_back(delta ? swm_ListText({row, "A"}) : row);
  }
  swm_SetResult(interp, swm_ListText(rows));
  return TCL_OK;
}

// Compares nothing with an earlier list: every registered client comes back marked A. Extra words
// on the command are ignored.
int client_delta(SwmngrContext *, Tcl_Interp *interp, int, const char **) {
  ZcsmList clients;
  std::string err;
  if (getRegisteredClients(&clients, &err)) return zcsm_failed(interp, err);
  return client_rows(interp, clients, true);
}

int all_clients(SwmngrContext *, Tcl_Interp *interp, int, const char **) {
  ZcsmList clients;
  std::string err;
  if (getAllClients(&clients, &err)) return zcsm_failed(interp, err);
  return client_rows(interp, clients, false);
}

int all_configurations(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **) {
  if (argc != 1) return wrong_count(ctx, interp, 123);
  ZcsmList names;
  std::string err;
  if (getAllConfigurations(&names, &err)) return zcsm_failed(interp, err);
  swm_SetResult(interp, swm_ListText(names));
  return TCL_OK;
}

int configuration(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 2) return wrong_count(ctx, interp, 124);
  ZcsmList products;
  std::string texts[3], description, err, home;
  if (getConfiguration(argv[1], &products, texts, &description, &err)) return zcsm_failed(interp, err);
  // A product home is needed even when the configuration lists no products, so the command fails
  // without one.
  if (!first_home(&home, &err)) return zcsm_failed(interp, err);
  std::vector<std::string> elements;
  for (const auto &p : products) elements.push_back(product_element(home, nullptr, p));
  // The result has three elements however many products there are: the description, a list of the
  // three texts and a list of product elements, which may be empty.
  swm_SetResult(interp, swm_ListText({description, swm_ListText({texts[0], texts[1], texts[2]}), swm_ListText(elements)}));
  return TCL_OK;
}

int client_configurations(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 2) return wrong_count(ctx, interp, 125);
  ZcsmList names;
  std::string err;
  if (getClientConfigurations(argv[1], &names, &err)) return zcsm_failed(interp, err);
  swm_SetResult(interp, swm_ListText(names));
  return TCL_OK;
}

int client_products(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 2) return wrong_count(ctx, interp, 126);
  std::string home, err;
  if (!first_home(&home, &err)) return zcsm_failed(interp, err);
  ZcsmList products;
  if (getInstalledProducts(home, kPlatform, argv[1], &products, &err)) return zcsm_failed(interp, err);
  std::vector<std::string> elements;
  // The client name goes along with each field read, unlike in configuration, which passes null
  // because no client is involved.
  for (const auto &p : products) elements.push_back(product_element(home, argv[1], p));
  swm_SetResult(interp, swm_ListText(elements));
  return TCL_OK;
}

int conflict(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **) {
  if (argc != 1) return wrong_count(ctx, interp, 127);
  std::string texts[3], err;
  if (getConflictResolution(texts, &err)) return zcsm_failed(interp, err);
  swm_SetResult(interp, swm_ListText({texts[0], texts[1], texts[2]}));
  return TCL_OK;
}

int zcsm_host(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **) {
  if (argc != 1) return wrong_count(ctx, interp, 128);
  swm_SetResult(interp, isZCSMHost() ? "1" : "0");
  return TCL_OK;
}

int set_configuration(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc < 6) return wrong_count(ctx, interp, 129);
  // Products start at the seventh word. With argc 8 the list holds argv[6] and argv[7]; with argc
  // 6 the range is empty, which the count check allows.
  ZcsmList products(argv + 6, argv + argc);
  std::string err;
  // The words are not passed in command order: argv[2] goes after argv[3] to argv[5].
  if (setConfiguration(argv[1], products, argv[3], argv[4], argv[5], argv[2], 0, &err)) return zcsm_failed(interp, err);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int unset_configuration(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 2) return wrong_count(ctx, interp, 130);
  std::string err;
  if (removeConfiguration(argv[1], &err)) return zcsm_failed(interp, err);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int set_conflict(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 4) return wrong_count(ctx, interp, 131);
  std::string err;
  if (setConflictResolution(argv[1], argv[2], argv[3], &err)) return zcsm_failed(interp, err);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int set_client_configurations(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  /* A client must be named; without one the command answers its usage message. */
  if (argc < 2) return wrong_count(ctx, interp, 135);
  // With only the client named, the list is empty and is still handed to zcsm.
  ZcsmList names(argv + 2, argv + argc);
  std::string err;
  if (setClientConfigurations(argv[1], names, &err)) return zcsm_failed(interp, err);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int installed(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **) {
  if (argc != 1) return wrong_count(ctx, interp, 132);
  std::string home, err;
  if (!first_home(&home, &err)) return zcsm_failed(interp, err);
  ZcsmList products;
  // The null client asks without naming one; only the product names are returned, not the
  // five-field elements of getClientProducts.
  if (getInstalledProducts(home, kPlatform, nullptr, &products, &err)) return zcsm_failed(interp, err);
  swm_SetResult(interp, swm_ListText(products));
  return TCL_OK;
}

/* Ends the holder's change set when the holder goes away. */
void holder_deleted(ClientData data, Tcl_Interp *interp) {
  auto *ctx = static_cast<SwmngrContext *>(data);
  std::lock_guard<std::mutex> guard(ctx->change_set.mutex);
  // Guards against dropping a set that now belongs to another interpreter.
  if (ctx->change_set.holder != interp) return;
  // The rollback runs under the mutex and before the holder is cleared, so a waiting interpreter
  // cannot start its set until this one is gone.
  rollbackCCMChanges();
  ctx->change_set.holder = nullptr;
  ctx->change_set.released.notify_all();
}

/* Ends the holder's hold (the set itself was committed or dropped). */
void release_holder(SwmChangeSet &set, Tcl_Interp *interp) {
  set.holder = nullptr;
  Tcl_SetAssocData(interp, kHolderKey, nullptr, nullptr); /* nothing left to end */
  set.released.notify_all();
}

/* cc_startCCMChanges: completes with the code of makeTempFiles. */
int start_changes(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **) {
  if (argc != 1) return wrong_count(ctx, interp, 133);
  SwmChangeSet &set = ctx->change_set;
  std::unique_lock<std::mutex> lock(set.mutex);
  // A restart by the holder drops its open set but keeps the hold, so no waiting interpreter can
  // slip in between.
  if (set.holder == interp) rollbackCCMChanges();
  // Waiting gives up the mutex, which lets the holder reach end_changes or holder_deleted. The
  // second half of the condition lets a restarting holder pass instead of waiting for itself.
  set.released.wait(lock, [&] { return set.holder == nullptr || set.holder == interp; });
  set.holder = interp;
  // Registered before makeTempFiles runs, so that from here on deleting the interpreter ends the
  // hold.
  Tcl_SetAssocData(interp, kHolderKey, holder_deleted, ctx);
  Tcl_ResetResult(interp);
  int code = makeTempFiles();
  // A failed start must not keep the hold, or the other interpreters would go on waiting for a set
  // that never opened.
  if (code != 0) release_holder(set, interp);
  return code;
}

/* cc_endCCMChanges flag: with 1 completes with the code of commitCCMChanges, else drops the set. */
int end_changes(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc != 2) return wrong_count(ctx, interp, 134);
  SwmChangeSet &set = ctx->change_set;
  std::lock_guard<std::mutex> lock(set.mutex);
  Tcl_ResetResult(interp);
  // An end without a start, or a second end, does nothing and succeeds; another interpreter's set
  // is left alone.
  if (set.holder != interp) return TCL_OK;
  int code = 0;
  // Only a flag that atoi reads as 1 commits. "0", "2" and "yes" all drop the set, and the code
  // stays 0.
  if (std::atoi(argv[1]) == 1) code = commitCCMChanges();
  else rollbackCCMChanges();
  // The hold ends even when the commit failed; the script learns of the failure only from the
  // returned code.
  release_holder(set, interp);
  return code;
}

// The null entry ends the table: swm_RegisterCommands walks it until it meets a null name.
const SwmCommand kClients[] = {
    {"cc_getAllConfigurations", all_configurations},
    {"cc_getConfiguration", configuration},
    {"getClientConfigurations", client_configurations},
    {"getClientProducts", client_products},
    {"getConflictResolution", conflict},
    {"isZCSMHost", zcsm_host},
    {"cc_setConfiguration", set_configuration},
    {"cc_unsetConfiguration", unset_configuration},
    {"cc_setConflictResolution", set_conflict},
    {"cc_setClientConfigurations", set_client_configurations},
    {"cc_getInstalledProducts", installed},
    {"cc_startCCMChanges", start_changes},
    {"cc_endCCMChanges", end_changes},
    {nullptr, nullptr},
};
const SwmCommand kClientLists[] = {{"getClientDelta", client_delta}, {"getAllClients", all_clients}, {nullptr, nullptr}};

}  // namespace

// Each interpreter gets its own commands but the same ctx, which is what makes the change set
// exclusive among them. swmngrInitialize calls ZCSMinit before this.
void swm_RegisterClients(SwmngrContext *ctx, Tcl_Interp *interp) { swm_RegisterCommands(ctx, interp, kClients); }
void swm_RegisterClientLists(SwmngrContext *ctx, Tcl_Interp *interp) {
  swm_RegisterCommands(ctx, interp, kClientLists);
}
