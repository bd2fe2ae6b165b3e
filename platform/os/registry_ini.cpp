/*
** Registry and win.ini lookups over INI files (see registry_ini.h).
*/
#include "registry_ini.h"

#include <cstdlib>

#include "ini_file.h"

namespace {

/* A key path with '/' made '\', no doubled or outer separators. */
std::string key_path(const std::string &path) {
  std::string out;
  for (char c : path) {
    char d = c == '/' ? '\\' : c;
    // "/A//B/" becomes "A\B": a separator is dropped while out is empty or already ends in one,
    // and the loop below removes the last.
    if (d == '\\' && (out.empty() || out.back() == '\\')) continue;
    out.push_back(d);
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string user_registry() {
  const char *home = std::getenv("HOME");
  if (!home || !*home) return "";
  return std::string(home) + "/.config/zulmar/registry.ini";
}

}  // namespace

OsRegStatus osreg_GetValue(const std::string &root, const std::string &subkey, const std::string &name,
                           std::string *data) {
  std::string file, section;
  if (osini_SameName(root, "HKEY_LOCAL_MACHINE")) {
    file = osini_ConfigDir();
    section = key_path(subkey);
  } else if (osini_SameName(root, "HKEY_USERS") || osini_SameName(root, "HKEY_CLASSES_ROOT")) {
    file = osini_ConfigDir();
    // The root is part of the section name here; with an empty subkey only the root remains, as
    // key_path trims the trailing separator.
    section = key_path(root + "\\" + subkey);
  } else if (osini_SameName(root, "HKEY_CURRENT_USER")) {
    file = user_registry();
    section = key_path(subkey);
  } else {
    return OsRegStatus::badroot;
  }
  // Must come before the file name is appended, or an empty directory would turn into
  // "/registry.ini" at the top of the file system.
  if (file.empty()) return OsRegStatus::nokey;
  if (!osini_SameName(root, "HKEY_CURRENT_USER")) file += "/registry.ini";
  OsIniFile ini;
  if (osini_Load(file, &ini) != OsIniStatus::ok) return OsRegStatus::nokey;
  /* Section names in the file may use either separator too. */
  const OsIniSection *found = nullptr;
  // The search runs on after a match, so of several sections with equal paths the last one is
  // used.
  for (const auto &s : ini.sections)
    if (osini_SameName(key_path(s.name), section)) found = &s;
  if (!found) return OsRegStatus::nokey;
  // Points into ini, which ends with this call, hence the copy below; *data stays untouched on
  // every failure.
  const std::string *v = found->get(name);
  if (!v) return OsRegStatus::novalue;
  *data = *v;
  return OsRegStatus::ok;
}

// Unlike a registry path, the section is looked up as given, without key_path.
bool osprof_GetString(const std::string &section, const std::string &key, std::string *value) {
  std::string dir = osini_ConfigDir();
  if (dir.empty()) return false;
  OsIniFile ini;
  if (osini_Load(dir + "/win.ini", &ini) != OsIniStatus::ok) return false;
  const std::string *v = ini.get(section, key);
  if (!v) return false;
  *value = *v;
  return true;
}
