/*
** Paths of library scripts and of the agent directory.
*/
#include "script_paths.h"

#include <cstring>

#include "agent_context.h"
#include "kesta35.h"

namespace {

/* Longest plain name: the name field of a job record holds 80 characters. */
constexpr size_t kMaxPlainName = 80;

}  // namespace

int qtaxadp_AgentDirectory(const AgentContext *ctx, std::string *out) {
  char home[1024];
  // On failure *out keeps its old content, so callers must look at the result first.
  if (kshome(home, sizeof home) != 0) return QTATE_PATH_NODIR;
  // A null context, a null name and an empty name all fall back to the default directory.
  const char *dir = ctx && ctx->agent_dir && *ctx->agent_dir ? ctx->agent_dir : "agent";
  *out = std::string(home) + "/network/" + dir;
  return 0;
}

int qtaxpnm_PlainName(const char *name) {
  if (!name || !*name || name[0] == '.') return 0;
  size_t len = std::strlen(name);
  // ".." needs its own test because the loop below accepts single dots: "a..b" would pass it. A
  // name of 80 characters is accepted, one of 81 is not.
  if (len > kMaxPlainName || std::strstr(name, "..")) return 0;
  for (const char *p = name; *p; p++) {
    char c = *p;
    // Explicit ranges keep the answer independent of the locale. '/' is not among them, so an
    // accepted name is a single path component.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return 0;
  }
  return 1;
}

int qtaxspt_ScriptPath(const AgentContext *ctx, int kind, const char *name, std::string *out) {
  const char *sub = kind == QTATE_SCRIPT_EVENT ? "events" : kind == QTATE_SCRIPT_JOB ? "jobs" : nullptr;
  if (!sub) return QTATE_PATH_BADKIND;
  // Just one slash is dropped: "/foo" becomes "foo", while "//foo" becomes "/foo" and is refused
  // below.
  if (name && name[0] == '/') name++;
  if (!qtaxpnm_PlainName(name)) return QTATE_PATH_BADNAME;
  std::string dir;
  int rc = qtaxadp_AgentDirectory(ctx, &dir);
  if (rc != 0) return rc;
  *out = dir + "/" + sub + "/" + name + ".tcl";
  return 0;
}

int qtaxspt_ScriptPath(const AgentContext *ctx, int kind, const char *name, char *buf,
                       size_t size) {
  std::string path;
  int rc = qtaxspt_ScriptPath(ctx, kind, name, &path);
  if (rc != 0) return rc;
  // The terminating zero needs room too: a path of 20 characters takes a size of 21.
  if (path.size() + 1 > size) return QTATE_PATH_TOOLONG;
  std::memcpy(buf, path.c_str(), path.size() + 1);
  return 0;
}
