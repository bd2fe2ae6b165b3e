/*
** Loading the MIB object names of the agent's MIB command.
*/
#include "interp_mibnames.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "agent_context.h"
#include "agent_trace.h"
#include "kesta35.h"
#include "wlnt.h"

namespace {

/* The names of the regular files of a directory, sorted; 0 or an errno value. */
int list_files(const std::string &dir, std::vector<std::string> *names) {
  DIR *d = opendir(dir.c_str());
  if (!d) return errno ? errno : ENOENT;
  while (struct dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    std::string path = dir + "/" + e->d_name;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names->push_back(e->d_name);
  }
  closedir(d);
  std::sort(names->begin(), names->end());
  return 0;
}

/* The text between the next pair of double quotes from *pos; false when there is none. */
bool quoted_field(const std::string &line, size_t *pos, std::string *out) {
  size_t open = line.find('"', *pos);
  if (open == std::string::npos) return false;
  size_t close = line.find('"', open + 1);
  if (close == std::string::npos) return false;
  *out = line.substr(open + 1, close - open - 1);
  *pos = close + 1;
  return true;
}

/* Adds the pair of one line, unless the line is a comment or holds no pair. */
void parse_line(const std::string &line, std::vector<MibName> *out) {
  size_t i = line.find_first_not_of(" \t\r\n\v\f");
  if (i == std::string::npos || line[i] == '#') return;
  MibName pair;
  size_t pos = i;
  if (quoted_field(line, &pos, &pair.name) && quoted_field(line, &pos, &pair.oid))
    out->push_back(std::move(pair));
}

/* Reads every line of one file into lines. Returns 0, or 3 when it cannot be read. */
int read_lines(const std::string &path, std::vector<std::string> *lines) {
  nlerr er;
  nlfhdl *h = nullptr;
  if (snlfohd(&er, path.c_str(), NLF_READ, &h) != 0) return 3;
  nlfhold hold(h);
  char buf[QTATE_MIB_LINE];
  std::string current;
  for (;;) {
    size_t got = 0;
    int rc = snlfglh(&er, h, buf, sizeof buf, &got);
    if (rc == NLE_FEOF) break;
    if (rc != 0) return 3;
    current.append(buf, got);
    /* A line longer than the reader's buffer arrives in pieces: join them. */
    if (got > 0 && buf[got - 1] == '\n') {
      lines->push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) lines->push_back(std::move(current));
  return 0;
}

}  // namespace

int sqtaterm(AgentContext *ctx) {
  qtammnf_FreeMibNames(ctx);
  auto *table = new (std::nothrow) MibNameTable;
  if (!table) return -1;
  ctx->mib_names = table;

  char home[1024];
  if (kshome(home, sizeof home) != 0) return -1;
  std::string dir = std::string(home) + "/network/agent/mibs";
  std::vector<std::string> files;
  int rc = list_files(dir, &files);
  if (rc != 0) {
    qtaxerr_Record(ctx, QTAX_ERR_MIBDIR, dir.c_str());
    return rc;
  }
  if (files.empty()) return -1;

  std::vector<std::string> lines;
  for (const std::string &f : files) {
    rc = read_lines(dir + "/" + f, &lines);
    if (rc != 0) {
      qtaxtrc_Trace(ctx, "sqtaterm", 2, "cannot read MIB names file %s/%s\n", dir.c_str(), f.c_str());
      return rc;
    }
  }
  if (lines.empty()) return -1;
  for (const std::string &line : lines) parse_line(line, &table->entries);
  std::stable_sort(table->entries.begin(), table->entries.end(),
                   [](const MibName &a, const MibName &b) { return a.name < b.name; });
  qtaxtrc_Trace(ctx, "sqtaterm", 4, "%zu MIB names loaded\n", table->entries.size());
  return 0;
}

void qtammnf_FreeMibNames(AgentContext *ctx) {
  delete ctx->mib_names;
  ctx->mib_names = nullptr;
}
