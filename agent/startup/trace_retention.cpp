/*
** Retention of the trace files of the agent's processes. With
** qta.trace_unique every process writes a file of its own, KIND_PID.trc (or
** KIND_PID_N.trc), KIND being its component (tolvex, tolvexf, tolvexj, ...),
** so a busy agent leaves a file per job run. The work process keeps them
** within two settings, per kind:
**   qta.trace_keep = N        the newest N files of each kind (0: no limit)
**   qta.trace_keep_days = D   none older than D days (0: no limit)
** and removes the oldest beyond them. The file of a process that still runs
** is never removed. Only a trace directory named by qta.trace_directory is
** looked at, and in it only regular files of that name form.
*/
#include "trace_retention.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "agent_context.h"
#include "agent_trace.h"
#include "wlnt.h"

namespace {

/* A parameter's text, or "" when it is not set. */
std::string param(NetworkGlobalContext *nl, const char *name) {
  const char *v = nullptr;
  size_t len = 0;
  if (!nl || !nl->params || nlpagsp(nullptr, nl->params, name, 0, 0, &v, &len) != 0 || !v) return "";
  return std::string(v, len);
}

/* A setting as a count of at least 0; fallback when unset or not a number. */
long count_param(NetworkGlobalContext *nl, const char *name, long fallback) {
  std::string text = param(nl, name);
  if (text.empty()) return fallback;
  char *end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  return end && *end == '\0' && v >= 0 ? v : fallback;
}

struct TraceFile {
  std::string name;
  time_t mtime;
  pid_t pid;
};

/* KIND_PID.trc or KIND_PID_N.trc: the kind and pid; false for any other name. */
bool parse_name(const std::string &name, std::string *kind, pid_t *pid) {
  const std::string ext = ".trc";
  if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return false;
  std::string stem = name.substr(0, name.size() - ext.size());
  /* A numbered name ends in _N after the pid. */
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = stem.find('_', start)) != std::string::npos; start = at + 1)
    parts.push_back(stem.substr(start, at - start));
  parts.push_back(stem.substr(start));
  auto digits = [](const std::string &s) {
    return !s.empty() && s.size() < 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  size_t pid_at = parts.size() >= 3 && digits(parts[parts.size() - 1]) && digits(parts[parts.size() - 2])
                      ? parts.size() - 2
                      : parts.size() - 1;
  if (pid_at == 0 || !digits(parts[pid_at])) return false;
  kind->clear();
  for (size_t i = 0; i < pid_at; i++) *kind += (i ? "_" : "") + parts[i];
  *pid = static_cast<pid_t>(std::atol(parts[pid_at].c_str()));
  return !kind->empty() && *pid > 0;
}

/* Whether a process with this id runs (or may: it exists under another account). */
bool running(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

int qtaxtrr_PruneTraces(AgentContext *ctx, time_t now) {
  if (!ctx || !ctx->nl) return 0;
  NetworkGlobalContext *nl = ctx->nl;
  std::string dir = param(nl, "qta.trace_directory");
  long keep = count_param(nl, "qta.trace_keep", 0);
  long days = count_param(nl, "qta.trace_keep_days", 0);
  if (dir.empty() || (keep == 0 && days == 0)) return 0;

  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  std::map<std::string, std::vector<TraceFile>> kinds;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name, kind;
    pid_t pid = 0;
    if (!parse_name(name, &kind, &pid)) continue;
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    kinds[kind].push_back({name, st.st_mtime, pid});
  }
  int removed = 0;
  for (auto &[kind, files] : kinds) {
    /* Newest first. */
    std::sort(files.begin(), files.end(), [](const TraceFile &a, const TraceFile &b) {
      return a.mtime != b.mtime ? a.mtime > b.mtime : a.name > b.name;
    });
    for (size_t i = 0; i < files.size(); i++) {
      const TraceFile &f = files[i];
      bool too_many = keep > 0 && i >= static_cast<size_t>(keep);
      bool too_old = days > 0 && now - f.mtime > days * 86400L;
      if (!too_many && !too_old) continue;
      if (f.pid == getpid() || running(f.pid)) continue;
      if (unlinkat(dirfd(d), f.name.c_str(), 0) == 0) removed++;
    }
  }
  closedir(d);
  if (removed > 0) qtaxtrc_Trace(ctx, "qtaxtrr_PruneTraces", 4, "removed %d old trace files of %s", removed, dir.c_str());
  return removed;
}
