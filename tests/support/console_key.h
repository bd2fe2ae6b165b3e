// A console admitted to the agent of a test home, the way an administrator
// admits one: its key on the agent's side and in a file of the console's.
#ifndef ZULMAR_TEST_CONSOLE_KEY_H
#define ZULMAR_TEST_CONSOLE_KEY_H

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "caller_auth.h"

namespace zt {

// Admits console name to the agent whose admin directory is under home
// (XKP_ADMIN unset) and writes its key to key_file. Returns the identity a
// calling cache proves itself with (kind RPCC_NONE when admission failed).
inline CallerIdentity admit_console(const std::string &home, const char *name, const std::string &key_file) {
  CallerIdentity id{};
  mkdir((home + "/network").c_str(), 0711);
  mkdir((home + "/network/admin").c_str(), 0711);
  if (qtauadm_AdmitConsole(home + "/network/admin/consoles", name, key_file) !=
      CallerAuthResult::kOk)
    return id;
  if (qtaurky_ReadKey(key_file, 1, id.key) != CallerAuthResult::kOk) return id;
  id.kind = RPCC_CONSOLE;
  std::snprintf(id.name, sizeof id.name, "%s", name);
  return id;
}

}  // namespace zt

#endif
