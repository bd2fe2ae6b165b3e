/*
** Message tables: the nls_ commands, the library's message texts and their
** substitution, and the system's error texts.
*/
#include <string.h>

#include <cerrno>
#include <cstdlib>

#include "swmngr_internal.h"

namespace {

// Keeps one message table per interpreter and turns numeric message codes into text. The nls_
// commands open, query and drop tables, while swm_MessageText reads whichever table is current, so
// a lookup made elsewhere uses the table last opened or last queried. The mutex in the context's
// nls record guards the table map and the current pointer; shared ownership lets a lookup that has
// copied the pointer finish after the table was dropped. swm_InitMessages must run before
// swm_SetUpMessages, which builds its script path from root_dir.
const char kAssocKey[] = "swmngr-nls";

/* Drops an interpreter's table when the interpreter goes away. */
void drop_table(ClientData data, Tcl_Interp *interp) {
  auto *ctx = static_cast<SwmngrContext *>(data);
  std::lock_guard<std::mutex> guard(ctx->nls.mutex);
  auto it = ctx->nls.tables.find(interp);
  if (it == ctx->nls.tables.end()) return;
  // Another interpreter's table may be the current one; it must stay so.
  if (ctx->nls.current == it->second) ctx->nls.current.reset();
  ctx->nls.tables.erase(it);
}

/* nls_initMessageFile slot facility product */
int nls_init(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  Tcl_ResetResult(interp);
  if (argc != 4) return TCL_ERROR;
  char *end = nullptr;
  long slot = std::strtol(argv[1], &end, 10);
  std::string facility = argv[2];
  // The whole word must be a number: "12x" fails because end stops at the x. A slot has to fit the
  // eight bits that swm_MessageText takes from a code, so 255 passes and 256 does not.
  if (end == argv[1] || *end || slot < 0 || slot > 255 || facility.empty() || facility.size() > 3) return TCL_ERROR;
  NlsMessageTables &nls = ctx->nls;
  {
    std::lock_guard<std::mutex> guard(nls.mutex);
    if (nls.tables.count(interp)) return TCL_ERROR;
  }
  lxmfile *file = nullptr;
  if (lxmopen(argv[3], facility.c_str(), nls.language.abbrev, &file) != LXM_OK) return TCL_ERROR;
  auto table = std::make_shared<SwmMessageTable>();
  table->slots[size_t(slot)].facility = facility;
  table->slots[size_t(slot)].file = file;
  std::lock_guard<std::mutex> guard(nls.mutex);
  nls.tables[interp] = table;
  nls.current = table;
  // Deleting the interpreter now runs drop_table with ctx, so the context must outlive the
  // interpreter.
  Tcl_SetAssocData(interp, kAssocKey, drop_table, ctx);
  return TCL_OK;
}

/* nls_uninitMessageFile */
int nls_uninit(SwmngrContext *ctx, Tcl_Interp *interp, int, const char **) {
  std::lock_guard<std::mutex> guard(ctx->nls.mutex);
  auto it = ctx->nls.tables.find(interp);
  if (it == ctx->nls.tables.end()) return TCL_ERROR;
  if (ctx->nls.current == it->second) ctx->nls.current.reset();
  ctx->nls.tables.erase(it);
  Tcl_SetAssocData(interp, kAssocKey, nullptr, nullptr); /* nothing left to drop */
  return TCL_OK;
}

/* nls_getMessage code ?name value ...? */
int nls_get(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  {
    std::lock_guard<std::mutex> guard(ctx->nls.mutex);
    auto it = ctx->nls.tables.find(interp);
    if (it == ctx->nls.tables.end() || argc < 2) return TCL_ERROR;
    // Error texts produced later by other commands come from this table too. The block ends here
    // because swm_MessageText locks the same non-recursive mutex.
    ctx->nls.current = it->second;
  }
  uint32_t code = uint32_t(std::strtoul(argv[1], nullptr, 10));
  if (argc == 2) swm_SetResult(interp, swm_MessageText(ctx, code));
  else swm_SetResult(interp, swm_MessageSubst(ctx, code, argc - 2, argv + 2));
  return TCL_OK;
}

/* nls_rootDir */
int nls_root(SwmngrContext *ctx, Tcl_Interp *interp, int, const char **) {
  swm_SetResult(interp, ctx->nls.root_dir);
  return TCL_OK;
}

const SwmCommand kNlsCommands[] = {
    {"nls_initMessageFile", nls_init},
    {"nls_uninitMessageFile", nls_uninit},
    {"nls_getMessage", nls_get},
    {"nls_rootDir", nls_root},
    {nullptr, nullptr},
};

// Folds ASCII letters only, so name matching does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same_name(const std::string &a, const char *b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace

// Runs when the last shared owner lets go, which may be a lookup still holding its copy.
SwmMessageTable::~SwmMessageTable() {
  for (auto &s : slots) lxmclose(s.file);
}

std::string swm_MessageText(SwmngrContext *ctx, uint32_t code) {
  if (!ctx) return "Assert in wanlap: NULL context\n";
  std::shared_ptr<SwmMessageTable> table;
  {
    std::lock_guard<std::mutex> guard(ctx->nls.mutex);
    table = ctx->nls.current;
  }
  // Bits 16 to 23 pick the slot and the low 16 bits the message: 0x00150067 is slot 21, message
  // 103. The mask alone would turn 0x01000005 into slot 0, so the next line also refuses codes
  // with higher bits set.
  const SwmMessageSlot *slot = table ? &table->slots[(code >> 16) & 0xff] : nullptr;
  if (!slot || slot->facility.empty() || (code >> 16) > 255) return "Message file not found:  ";
  int number = int(code & 0xffff);
  if (const char *text = lxmtext(slot->file, number)) return text;
  char buf[256];
  lxmfallback(slot->facility.c_str(), number, buf, sizeof buf);
  return buf;
}

// Text between two percent signs is a name, replaced by the word that follows it in the name/value
// list: "File %f% missing" with f and a.txt gives "File a.txt missing". A name without a match is
// replaced by nothing, and an odd count returns the text with its placeholders untouched.
std::string swm_MessageSubst(SwmngrContext *ctx, uint32_t code, int count, const char *const *words) {
  std::string text = swm_MessageText(ctx, code);
  if (count % 2 != 0) return text;
  std::string out, name;
  bool in_name = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    // Checked before the single sign, so "100%%" gives "100%" and opens no name.
    if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      (in_name ? name : out) += '%';
      i++;
      continue;
    }
    if (c == '%') {
      if (in_name) {
        for (int k = 0; k + 1 < count; k += 2)
          if (same_name(name, words[k])) {
            out += words[k + 1];
            break;
          }
        name.clear();
      }
      in_name = !in_name;
      continue;
    }
    (in_name ? name : out) += c;
  }
  return out;
}

void swm_SetResult(Tcl_Interp *interp, const std::string &text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
}

int swm_Fail(SwmngrContext *ctx, Tcl_Interp *interp, int n, SwmReturn how, const std::string &prefix) {
  swm_SetResult(interp, prefix + swm_MessageText(ctx, swm_code(n)));
  // In code mode the message code itself is the command's return code, which a script's catch sees
  // as a number.
  return how == SwmReturn::code ? int(swm_code(n)) : TCL_ERROR;
}

std::string swm_OsErrorText(int err) {
  char buf[256];
  // This form of strerror_r may return a static string and leave buf untouched, so only the
  // returned pointer is used.
  const char *text = strerror_r(err, buf, sizeof buf);
  std::string s = text && *text ? text : "OS Error: FormatMessage could not provide details on the OS Error";
  if (s.size() > 122) s.resize(122);
  return s;
}

int swm_FailOs(Tcl_Interp *interp, int err, SwmReturn how) {
  swm_SetResult(interp, swm_OsErrorText(err));
  return how == SwmReturn::code ? int(SWM_OSERROR) : TCL_ERROR;
}

void swm_InitMessages(SwmngrContext *ctx) {
  lxlfromenv(&ctx->nls.language);
  std::string dir = ctx->agent_dir;
  // Only a trailing match is replaced: "/opt/z/network/agent" becomes "/opt/z/network/mesg", and
  // any other directory is kept as the root.
  const std::string tail = "/network/agent";
  if (dir.size() >= tail.size() && dir.compare(dir.size() - tail.size(), tail.size(), tail) == 0)
    dir.replace(dir.size() - tail.size(), tail.size(), "/network/mesg");
  ctx->nls.root_dir = dir;
}

void swm_RegisterNls(SwmngrContext *ctx, Tcl_Interp *interp) { swm_RegisterCommands(ctx, interp, kNlsCommands); }

void swm_SetUpMessages(SwmngrContext *ctx, Tcl_Interp *interp) {
  swm_RegisterNls(ctx, interp);
  /* The root directory's "../agent/tcl", resolved by name: the root need not exist. */
  std::string root = ctx->nls.root_dir;
  // Cutting the last component of "/opt/z/network/mesg" gives
  // "/opt/z/network/agent/tcl/nlsagent.1".
  std::string script = root.substr(0, root.rfind('/')) + "/agent/tcl/nlsagent.1";
  if (swm_SourceIfReadable(interp, script) != TCL_OK) std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
}
