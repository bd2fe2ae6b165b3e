/*
** Settings and agent requests.
*/
#include "ctl_settings.h"

#include <tcl.h>

#include "ctl_tcl_owner.h"
#include "ini_file.h"
#include "registry_ini.h"

namespace {

const char kPanelKey[] = "SOFTWARE\\ZULMAR\\AGENT_GUI";
const char kProductKey[] = "SOFTWARE\\ZULMAR";

/* The registry's code for a stand-in status. */
int registry_error(OsRegStatus status) { return status == OsRegStatus::ok ? 0 : kSwaauNotFound; }

int read_setting(const char *key, const char *name, std::string *dest, const char *def) {
  OsRegStatus status = osreg_GetValue("HKEY_LOCAL_MACHINE", key, name, dest);
  if (status == OsRegStatus::ok) return 0;
  // A default still gives a nonzero result: "TCP/IP" has 6 characters and returns 7. So 0 means
  // that the value was really stored, and a caller that accepts defaults has to look at *dest
  // instead.
  if (def) {
    *dest = def;
    return int(dest->size()) + 1;
  }
  dest->clear();
  return registry_error(status);
}

/* "remote agent REQUEST" with the request built as a list. */
QStringList remote(const QStringList &request) { return {"remote", "agent", ctl_MergeList(request)}; }

}  // namespace

int swaauReadPanelSetting(const char *name, std::string *dest, const char *def) {
  return read_setting(kPanelKey, name, dest, def);
}

int swaauReadProductSetting(const char *name, std::string *dest, const char *def) {
  return read_setting(kProductKey, name, dest, def);
}

void swaauWriteSetting(const char *name, const std::string &text) {
  std::string dir = osini_ConfigDir();
  if (dir.empty()) return;
  std::string path = dir + "/registry.ini";
  OsIniFile ini;
  // Saving after a failed read would replace the whole file with this one value, so an unreadable
  // file is left as it is.
  if (osini_Load(path, &ini) == OsIniStatus::unreadable) return;
  ini.section(kPanelKey).set(name, text);
  osini_Save(path, ini, 0600);
}

void swaauSaveSettings(const std::string &protocol, const std::string &version) {
  // Each call loads and saves the file on its own, so one value can be written without the other.
  swaauWriteSetting("NETWORK_PROTOCOL", protocol);
  swaauWriteSetting("AGENT_VERSION", version);
}

int swaauNetworkProtocol(std::string *dest) { return swaauReadPanelSetting("NETWORK_PROTOCOL", dest, "TCP/IP"); }
int swaauAgentVersion(std::string *dest) { return swaauReadPanelSetting("AGENT_VERSION", dest, nullptr); }
int swaauAgentDir(std::string *dest) { return swaauReadProductSetting("AGENT_DIR", dest, nullptr); }
int swaauPackageDir(std::string *dest) { return swaauReadProductSetting("AGENT_PACKAGE_DIR", dest, nullptr); }
int swaauConsoleAddress(std::string *dest) { return swaauReadProductSetting("CONSOLE_IP_ADDRESS", dest, nullptr); }
int swaauAgentStatus() { return 6; }

// Gives the three words remote, agent and "infoComm rootDir"; the request proper travels as a
// single word.
QStringList waauAgentDirRequest() { return remote({"infoComm", "rootDir"}); }
QStringList waauPackageDirRequest() { return remote({"getPackageDir"}); }
QStringList waauConsoleAddressRequest() { return remote({"infoPeer", "gryphConsole", "ipaddress"}); }
QStringList waauAgentVersionRequest() { return remote({"getVersion"}); }
QStringList waauSetPackageDirRequest(const QString &dir) { return remote({"setPackageDir", dir}); }
