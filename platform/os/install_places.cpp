/*
** The installation's places and the service's settings file.
*/
#include "install_places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "child_process.h"

/* ZUL_INSTALL_BINDIR and ZUL_INSTALL_DATADIR, the install rules' directories
** relative to the prefix, come from the configure. */

namespace {

/* Set once os_UseInstalledHome has put the installation's home into ZULMAR_HOME. */
bool g_home_from_install = false;

bool is_directory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

/* text without blanks at either end. */
std::string trimmed(const std::string &text) {
  size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

/*
** Reads the settings file at path into places: the three names this system
** knows, each an absolute path, as systemd's EnvironmentFile reads them
** (NAME=VALUE lines, '#' and ';' comments, a value may be quoted). A missing
** file is no problem; one that is not a regular file of root or of this
** account, or that another account may write, is not read and says why.
*/
void read_settings(const std::string &path, OsInstallPlaces *places) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT)
      places->settings_problem = path + " cannot be read: " + std::strerror(errno);
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
      (st.st_mode & (S_IWGRP | S_IWOTH))) {
    close(fd);
    places->settings_problem =
        path + " is not used: it must be a file of root that only root may write";
    return;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 65536)
    text.append(buf, static_cast<size_t>(n));
  close(fd);
  struct Known {
    const char *name;
    std::string OsInstallPlaces::*field;
  };
  const Known known[] = {{"ZULMAR_HOME", &OsInstallPlaces::home},
                         {"ZULMAR_KEY_FILE", &OsInstallPlaces::key_file},
                         {"ZULMAR_IPC_DIR", &OsInstallPlaces::ipc_dir}};
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = trimmed(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trimmed(line.substr(0, eq));
    std::string value = trimmed(line.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    for (const Known &k : known) {
      if (name != k.name) continue;
      if (value.empty() || value[0] != '/') {
        places->settings_problem = path + ": " + name + " is not an absolute path: " + value;
        continue;
      }
      while (value.size() > 1 && value.back() == '/') value.pop_back();
      places->*k.field = value;
    }
  }
}

}  // namespace

OsInstallPlaces os_InstallPlacesOf(const std::string &program_dir) {
  OsInstallPlaces p;
  const std::string tail = std::string("/") + ZUL_INSTALL_BINDIR;
  if (program_dir.size() <= tail.size() ||
      program_dir.compare(program_dir.size() - tail.size(), tail.size(), tail) != 0)
    return p;
  p.prefix = program_dir.substr(0, program_dir.size() - tail.size());
  p.build_tree = exists(p.prefix + "/CMakeCache.txt");
  std::string data = p.prefix + "/" + ZUL_INSTALL_DATADIR + "/zulmar";
  if (is_directory(data)) p.data = data;
  p.installed = !p.build_tree && is_directory(data + "/messages");
  if (!p.installed) return p;
  /* The system's own directories for /usr, the prefix's otherwise (as the install rules put them). */
  const bool system = p.prefix == "/usr";
  const std::string etc = system ? "/etc" : p.prefix + "/etc";
  const std::string var = system ? "/var" : p.prefix + "/var";
  p.settings = etc + "/default/" OS_SERVICE_SETTINGS_NAME;
  read_settings(p.settings, &p);
  if (p.home.empty()) p.home = var + "/lib/zulmar";
  if (p.key_file.empty()) p.key_file = etc + "/zulmar/queue.key";
  if (p.ipc_dir.empty() && system) p.ipc_dir = "/run/zulmar";
  return p;
}

const OsInstallPlaces &os_InstallPlaces() {
  static const OsInstallPlaces places = [] {
    char dir[4096];
    return os_ProgramDirectory(dir, sizeof dir) == 0 ? os_InstallPlacesOf(dir) : OsInstallPlaces{};
  }();
  return places;
}

bool os_UseInstalledHome() {
  const char *home = std::getenv("ZULMAR_HOME");
  if (home && *home) {
    // A relative home is the one under this directory: named absolutely now,
    // it stays the same home for the program after it changes its directory
    // and for every process it starts elsewhere.
    char cwd[4096];
    if (home[0] != '/' && getcwd(cwd, sizeof cwd))
      setenv("ZULMAR_HOME", (std::string(cwd) + "/" + home).c_str(), 1);
    return false;
  }
  const OsInstallPlaces &p = os_InstallPlaces();
  if (!p.installed) return false;
  setenv("ZULMAR_HOME", p.home.c_str(), 1);
  const char *ipc = std::getenv("ZULMAR_IPC_DIR");
  if ((!ipc || !*ipc) && !p.ipc_dir.empty()) setenv("ZULMAR_IPC_DIR", p.ipc_dir.c_str(), 1);
  g_home_from_install = true;
  return true;
}

bool os_HomeFromInstall() { return g_home_from_install; }

OsServiceSettings os_ServiceSettingsFor(const std::string &home, const OsInstallPlaces &p) {
  if (!p.installed || home.empty()) return {};
  struct stat a, b;
  if (stat(home.c_str(), &a) != 0 || stat(p.home.c_str(), &b) != 0) return {};
  if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return {};
  return {p.key_file, p.ipc_dir};
}

std::string os_HomeAdvice(const std::string &home) {
  const OsInstallPlaces &p = os_InstallPlaces();
  // The command that lays out dir, whole; in a build tree also the script's own.
  auto lay_out = [&p](const std::string &dir) {
    std::string command = "zulmkhome " + dir;
    if (p.build_tree) command += " (scripts/mkhome " + dir + " in the source tree)";
    return command;
  };
  if (home.empty()) {
    std::string text = "ZULMAR_HOME is not set: lay out a home with " + lay_out("DIR") +
                       " and set ZULMAR_HOME=DIR";
    if (!p.settings_problem.empty()) text += " (" + p.settings_problem + ")";
    return text;
  }
  std::string which =
      g_home_from_install && home == p.home
          ? "the installed agent's home " + home + " (ZULMAR_HOME of " + p.settings + ")"
          : home;
  return which + " is not an agent's home (it has no network/agent): lay it out with " +
         lay_out(home) + ", or set ZULMAR_HOME to the agent's home";
}
