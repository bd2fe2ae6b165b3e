/*
** INI files read whole and written temp-then-rename (see ini_file.h).
*/
#include "ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Only A to Z are folded, whatever the locale; other bytes, such as those of UTF-8 letters, must
// match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Dropping '\r' lets files with CRLF line ends parse like LF ones. The result is a view into the
// caller's text, valid only as long as that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool has_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

/* Writes all of text to fd; false on any failure. */
bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

bool osini_SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The pointer leads into entries, so adding or removing an entry can invalidate it.
const std::string *OsIniSection::get(std::string_view key) const {
  for (const auto &e : entries)
    if (osini_SameName(e.key, key)) return &e.value;
  return nullptr;
}

void OsIniSection::set(std::string_view key, std::string_view value) {
  for (auto &e : entries)
    if (osini_SameName(e.key, key)) {
      // The entry keeps its place and the spelling of its key; only the value changes.
      e.value = value;
      return;
    }
  entries.push_back({std::string(key), std::string(value)});
}

void OsIniSection::remove(std::string_view key) {
  std::erase_if(entries, [&](const OsIniEntry &e) { return osini_SameName(e.key, key); });
}

OsIniSection *OsIniFile::find(std::string_view name) {
  for (auto &s : sections)
    if (osini_SameName(s.name, name)) return &s;
  return nullptr;
}

const OsIniSection *OsIniFile::find(std::string_view name) const {
  for (const auto &s : sections)
    if (osini_SameName(s.name, name)) return &s;
  return nullptr;
}

OsIniSection &OsIniFile::section(std::string_view name) {
  if (OsIniSection *s = find(name)) return *s;
  // Growing the vector can move every section, so references and pointers obtained earlier must
  // not be used after a new name is added.
  sections.push_back({std::string(name), {}});
  return sections.back();
}

void OsIniFile::remove(std::string_view name) {
  std::erase_if(sections, [&](const OsIniSection &s) { return osini_SameName(s.name, name); });
}

const std::string *OsIniFile::get(std::string_view section, std::string_view key) const {
  const OsIniSection *s = find(section);
  return s ? s->get(key) : nullptr;
}

void osini_Parse(std::string_view text, OsIniFile *out) {
  out->sections.clear();
  // Stays null until the first header, so key lines before it are dropped.
  OsIniSection *current = nullptr;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // The last ']' ends the name: "[a]b] x" gives "a]b". A header without ']' is skipped, and
      // the keys below it go to the section before.
      size_t close = line.rfind(']');
      if (close == std::string_view::npos || close == 0) continue;
      // A repeated header returns to the existing section, so its keys merge and a later duplicate
      // key overwrites the earlier value.
      current = &out->section(trim(line.substr(1, close - 1)));
      continue;
    }
    // The first '=' splits the line: "a = b=c" gives key "a" and value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || !current) continue;
    current->set(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
}

OsIniStatus osini_Load(const std::string &path, OsIniFile *out) {
  out->sections.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno == ENOENT ? OsIniStatus::missing : OsIniStatus::unreadable;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets the fail state on text, not on in, so it loads as ok with no sections.
  if (in.bad()) return OsIniStatus::unreadable;
  osini_Parse(text.str(), out);
  return OsIniStatus::ok;
}

std::string osini_Format(const OsIniFile &ini) {
  std::string text;
  for (const auto &s : ini.sections) {
    if (!text.empty()) text += "\n";
    text += "[" + s.name + "]\n";
    for (const auto &e : s.entries) text += e.key + " = " + e.value + "\n";
  }
  return text;
}

OsIniStatus osini_Save(const std::string &path, const OsIniFile &ini, mode_t mode) {
  // All names are checked before any file is created, so badtext leaves the target untouched.
  for (const auto &s : ini.sections) {
    if (has_break(s.name) || s.name.find(']') != std::string::npos) return OsIniStatus::badtext;
    for (const auto &e : s.entries)
      if (has_break(e.key) || has_break(e.value) || e.key.find('=') != std::string::npos ||
          trim(e.key).empty())
        return OsIniStatus::badtext;
  }
  // Being in the target's directory keeps the rename within one file system, where it replaces the
  // target in one step.
  std::string tmp = path + ".XXXXXX";
  // mkostemp writes the chosen name into tmp, which the rename and unlink below rely on.
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return OsIniStatus::unwritable;
  // The sync comes before the rename, so the target's name does not come to stand for data not yet
  // on disk.
  bool ok = fchmod(fd, mode) == 0 && write_all(fd, osini_Format(ini)) && fsync(fd) == 0;
  // The close stands first so that it runs even when an earlier step failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return OsIniStatus::unwritable;
  }
  return OsIniStatus::ok;
}

std::string osini_ConfigDir() {
  const char *dir = std::getenv("ZULMAR_CONFIG_DIR");
  // A variable set to empty text counts as unset.
  if (dir && *dir) return dir;
  const char *home = std::getenv("ZULMAR_HOME");
  if (home && *home) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h + "/config";
  }
  return "";
}
