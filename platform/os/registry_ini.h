/*
** The registry and win.ini stand-ins.
**
** Registry keys live in INI files whose sections are named by the key path
** below the root, with '\' or '/' between the parts, compared without regard
** to case; each value is a "name = data" line:
**   HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CLASSES_ROOT:
**       <config dir>/registry.ini, sections "ROOT\path" for HKEY_USERS and
**       HKEY_CLASSES_ROOT, and "path" for HKEY_LOCAL_MACHINE
**   HKEY_CURRENT_USER: ~/.config/zulmar/registry.ini, sections "path"
** win.ini is <config dir>/win.ini. The config directory is osini_ConfigDir().
*/
#ifndef OS_REGISTRY_INI_H
#define OS_REGISTRY_INI_H

#include <string>

/* Results of osreg_GetValue. */
enum class OsRegStatus { ok = 0, badroot = 1, nokey = 2, novalue = 3 };

/*
** Reads the data of value name of key root\subkey into *data. The root is one
** of "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS" and
** "HKEY_CLASSES_ROOT" in any case. Returns ok, badroot, nokey (no such key or
** no file) or novalue.
*/
OsRegStatus osreg_GetValue(const std::string &root, const std::string &subkey, const std::string &name,
                           std::string *data);

/*
** Reads key of section in win.ini into *value. Returns true when the entry
** exists.
*/
bool osprof_GetString(const std::string &section, const std::string &key, std::string *value);

#endif /* OS_REGISTRY_INI_H */
