/*
** The configuration-parameter lookup (see swmngr_config.h).
*/
#include "swmngr_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "ini_file.h"
#include "registry_ini.h"

namespace {

// Resolves a configuration name to a value from two sources, win.ini first and then a file of
// "name = value" lines. swm_ConfigLookup checks the arguments, normalises the name and passes it
// to Lookup::find; with flag bit 0 it searches again with each value as the next name, then trims
// the answer into the caller's buffer. One Lookup serves one call and keeps the file open between
// names, so a chain of names reads the file forward until a search reaches its end.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

/* Outer white space dropped, each inner run made one blank. */
std::string normalise(const std::string &s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (is_space(c)) {
      // A run of white space only marks a gap, and the blank is written when the next character
      // arrives, so trailing space never gets out: "  a \t b " becomes "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

/* The configuration file named by win.ini, or ZULMAR.INI along PATH (absolute entries only). */
std::string config_file() {
  std::string named;
  if (osprof_GetString("Zulmar", "ZUL_CONFIG", &named) && !named.empty()) return named;
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty() || dir[0] != '/') continue;
    // Both spellings are tried in one directory before the next, so an earlier PATH entry wins
    // whatever the case of its file name.
    for (const char *name : {"ZULMAR.INI", "zulmar.ini"}) {
      std::string candidate = dir + "/" + name;
      if (FILE *f = std::fopen(candidate.c_str(), "r")) {
        std::fclose(f);
        return candidate;
      }
    }
  }
  return "";
}

struct FileCloser {
  void operator()(FILE *f) const {
    if (f) std::fclose(f);
  }
};

/* The lookup's state: the configuration file stays open between names. */
struct Lookup {
  SwmConfigStatus *status;
  std::unique_ptr<FILE, FileCloser> file;

  /* Finds name in win.ini, then in the file from its current line on. */
  bool find(const std::string &name, std::string *value) {
    std::string v;
    if (osprof_GetString("Zulmar", name, &v)) {
      size_t returned = v.size() >= 256 ? 256 : v.size();
      // Only values of 1 to 255 characters are taken from win.ini. An empty or longer one sets a
      // status code and the search goes on in the file.
      if (returned != 0 && returned != 256) {
        *value = v;
        return true;
      }
      status->code = returned == 256 ? SWM_CFG_TRUNCATED : SWM_CFG_NOTFOUND;
    }
    if (!file) {
      std::string path = config_file();
      if (!path.empty()) file.reset(std::fopen(path.c_str(), "r"));
      if (!file) {
        status->code = SWM_CFG_NOTFOUND;
        return false;
      }
    }
    char line[258];
    while (std::fgets(line, sizeof line, file.get())) {
      char *eq = std::strchr(line, '=');
      if (!eq) continue;
      // The name is what stands before the first '=', so "a = b=c" gives a the value " b=c" with
      // its line end; swm_ConfigLookup trims it later.
      if (same(normalise(std::string(line, size_t(eq - line))), name)) {
        *value = eq + 1;
        return true;
      }
    }
    file.reset();
    status->code = SWM_CFG_NOTFOUND;
    return false;
  }
};

}  // namespace

int swm_ConfigLookup(SwmConfigStatus *status, const char *name, size_t name_length, char *output, size_t output_size,
                     int flags) {
  *status = SwmConfigStatus{};
  if (!name || !output || name_length == 0 || output_size == 0) {
    status->code = SWM_CFG_BADARG;
    return -2;
  }
  if (name_length >= 32) {
    status->code = SWM_CFG_TOOLONG;
    return -2;
  }
  Lookup lookup{status, nullptr};
  std::string value;
  if (!lookup.find(normalise(std::string(name, name_length)), &value)) return -1;
  if (flags & 1) {
    std::string next_name = normalise(value);
    for (int round = 0; next_name.size() < 32; round++) {
      // Stops names that lead to each other in win.ini, such as A with value B and B with value A,
      // which would otherwise loop forever.
      if (round > 255) {
        status->code = SWM_CFG_BADARG;
        return -2;
      }
      std::string next;
      // A value that is no name itself ends the chain and stands as the answer.
      if (!lookup.find(next_name, &next)) break;
      value = next;
      next_name = normalise(value);
    }
  }
  std::string answer;
  for (char c : value) answer += is_space(c) ? ' ' : c;
  size_t start = answer.find_first_not_of(' ');
  answer = start == std::string::npos ? "" : answer.substr(start);
  while (!answer.empty() && answer.back() == ' ') answer.pop_back();
  // Clears the code a failed step may have left, such as SWM_CFG_NOTFOUND from the end of a chain.
  status->code = 0;
  // No terminator is written, so a 5-character answer fits a 5-byte output; callers must use the
  // returned length.
  if (output_size >= answer.size()) {
    std::memcpy(output, answer.data(), answer.size());
    return int(answer.size());
  }
  std::memcpy(output, answer.data(), output_size);
  status->code = SWM_CFG_TOOLONG;
  return -2;
}
