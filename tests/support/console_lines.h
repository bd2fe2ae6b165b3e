// The JSON lines zulconsole prints (listen, showevents, ...): the value of
// one key of a line, and the lines of one kind. Also whether a program can
// be run by other accounts, for tests that run jobs under a test account.
#ifndef ZULMAR_CONSOLE_LINES_H
#define ZULMAR_CONSOLE_LINES_H

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zt {

// The address zulconsole listen says on its standard error (err) that it
// listens on, or "" while it has not said so yet.
inline std::string listening_address(const std::string &err) {
  size_t at = err.find("(ADDRESS=");
  if (at == std::string::npos) return "";
  return err.substr(at, err.find('\n', at) - at);
}

// The value text after "key": in a JSON line, or "" when the key is missing.
inline std::string raw_field(const std::string &line, const std::string &key) {
  size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  return line.substr(at + key.size() + 3);
}

inline unsigned long num_field(const std::string &line, const std::string &key) {
  return std::strtoul(raw_field(line, key).c_str(), nullptr, 10);
}

// A JSON string value (null gives ""); the escapes zulconsole writes.
inline std::string str_field(const std::string &line, const std::string &key) {
  std::string v = raw_field(line, key), out;
  if (v.empty() || v[0] != '"') return out;
  for (size_t i = 1; i < v.size() && v[i] != '"'; i++) {
    if (v[i] != '\\' || i + 1 >= v.size()) {
      out += v[i];
      continue;
    }
    char e = v[++i];
    if (e == 'n') out += '\n';
    else if (e == 't') out += '\t';
    else if (e == 'r') out += '\r';
    else if (e == 'u' && i + 4 < v.size()) {
      out += static_cast<char>(std::strtoul(v.substr(i + 1, 4).c_str(), nullptr, 16));
      i += 4;
    } else out += e;
  }
  return out;
}

// The complete lines of text whose "kind" is kind (every line when kind is
// empty); a last line still being written is left out.
inline std::vector<std::string> lines_of_kind(const std::string &text, const std::string &kind) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (kind.empty() || str_field(line, "kind") == kind) lines.push_back(line);
  }
  return lines;
}

}  // namespace zt

#endif
