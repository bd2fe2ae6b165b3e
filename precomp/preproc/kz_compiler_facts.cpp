/*
** What the C compiler of this machine says of itself, asked when the build
** was configured (kz_compiler_macros.inc, kz_compiler_search.inc): the
** object-like macros it predefines for C and the directories it searches
** for #include <...>. A run starts no compiler for them; only a build that
** could not ask asks "cc -E -v" for the directories, once per process and
** when a run needs them.
*/
#include <cstdio>
#include <string>
#include <vector>

#include "kz_preproc.h"

namespace {

/* "cc -dM -E" on an empty C file, as the build's C compiler printed it. */
const char kCompilerMacros[] =
#include "kz_compiler_macros.inc"
    ;

/* What "cc -E -v" printed on its standard error, the search list among it. */
const char kCompilerSearch[] =
#include "kz_compiler_search.inc"
    ;

/* dir with a trailing '/' unless it has one. */
std::string with_separator(const std::string &dir) {
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

/* The "#define NAME BODY" lines of text; function-like macros are left out. */
std::vector<CompilerMacro> macros_of(const std::string &text) {
  std::vector<CompilerMacro> macros;
  const std::string define = "#define ";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, define.size(), define) != 0) continue;
    size_t name_end = line.find_first_of(" (", define.size());
    if (name_end == std::string::npos || line[name_end] == '(') continue;
    macros.push_back(CompilerMacro{line.substr(define.size(), name_end - define.size()),
                                   line.substr(name_end + 1)});
  }
  return macros;
}

/* Adds the directory of one line of "cc -E -v" output while in the search list. */
void search_line(std::string text, bool *in_list, std::vector<std::string> *dirs) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.find("#include <...> search starts here:") == 0) *in_list = true;
  else if (text.find("End of search list.") == 0) *in_list = false;
  else if (*in_list && text.size() > 1 && text[0] == ' ' && text[1] == '/')
    dirs->push_back(with_separator(text.substr(1)));
}

}  // namespace

const std::vector<CompilerMacro> &compiler_macros() {
  static const std::vector<CompilerMacro> macros = [] {
    std::vector<CompilerMacro> found = macros_of(kCompilerMacros);
    if (found.empty())
      found = {{"__x86_64__", "1"},
               {"__x86_64", "1"},
               {"__linux__", "1"},
               {"__linux", "1"},
               {"__unix__", "1"},
               {"__LP64__", "1"},
               {"_LP64", "1"},
               {"__CHAR_BIT__", "8"},
               {"__STDC_HOSTED__", "1"},
               {"__STDC_VERSION__", "201710L"},
               {"__SIZEOF_LONG__", "8"},
               {"__SIZEOF_POINTER__", "8"},
               {"__SIZE_TYPE__", "long unsigned int"}};
    return found;
  }();
  return macros;
}

const std::vector<std::string> &compiler_include_dirs() {
  static const std::vector<std::string> dirs = [] {
    std::vector<std::string> found;
    bool in_list = false;
    const std::string built = kCompilerSearch;
    for (size_t at = 0; at < built.size();) {
      size_t end = built.find('\n', at);
      if (end == std::string::npos) end = built.size();
      search_line(built.substr(at, end - at), &in_list, &found);
      at = end + 1;
    }
    if (!found.empty()) return found;
    if (FILE *p = popen("cc -E -v -x c /dev/null 2>&1 >/dev/null", "r")) {
      char line[4096];
      in_list = false;
      while (std::fgets(line, sizeof line, p)) search_line(line, &in_list, &found);
      pclose(p);
    }
    return found;
  }();
  return dirs;
}
