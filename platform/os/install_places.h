/*
** Where an installed system keeps its parts, found from the running program's
** own place.
**
** A program installed as PREFIX/bin/NAME beside PREFIX/share/zulmar/messages
** runs from an installation. The installed agent's service is described by one
** settings file, the service's /etc/default/zulmaragent (PREFIX/etc/default/
** zulmaragent for a prefix other than /usr), which its systemd unit reads too:
**   ZULMAR_HOME=/var/lib/zulmar          the service's home
**   ZULMAR_KEY_FILE=/etc/zulmar/queue.key the key file of its queues
**   ZULMAR_IPC_DIR=/run/zulmar           the directory of its ipc sockets
** A value the file lacks (or the file itself) falls back to the places the
** install rules write into it (cmake/ZulmarServiceFiles.cmake): for /usr
** /var/lib/zulmar, /etc/zulmar/queue.key and /run/zulmar; for another prefix
** PREFIX/var/lib/zulmar, PREFIX/etc/zulmar/queue.key and no ipc directory
** (each account's default). The file is used only when it is a regular file of root or of
** this account that no other account may write: it decides which home root's
** programs serve.
**
** A build tree (PREFIX holds CMakeCache.txt) is no installation: its programs
** need ZULMAR_HOME as before. Its share/zulmar holds links into the source
** tree (the message catalogues, the headers of precompiled programs), so the
** precompiler finds them the same way in both.
*/
#ifndef OS_INSTALL_PLACES_H
#define OS_INSTALL_PLACES_H

#include <string>

/* The name of the service's settings file in its directory default/. */
#define OS_SERVICE_SETTINGS_NAME "zulmaragent"

/*
** prefix: PREFIX of PREFIX/bin/program ("" when the program is not in a bin/);
** build_tree, installed: what PREFIX is; data: PREFIX/share/zulmar when it is a
** directory. For an installation only: settings, the service's settings file,
** and settings_problem, why it was not read ("" when read or absent); home,
** key_file and ipc_dir, the service's ZULMAR_HOME, ZULMAR_KEY_FILE and
** ZULMAR_IPC_DIR ("" for the accounts' default).
*/
struct OsInstallPlaces {
  std::string prefix;
  bool build_tree = false;
  bool installed = false;
  std::string data;
  std::string settings;
  std::string settings_problem;
  std::string home;
  std::string key_file;
  std::string ipc_dir;
};

/*
** The places of a program in program_dir (the directory holding the program
** file). Reads the settings file when the tree is an installation; never
** fails: what cannot be found stays empty.
*/
OsInstallPlaces os_InstallPlacesOf(const std::string &program_dir);

/* The places of the running program (os_InstallPlacesOf its own directory), found once. */
const OsInstallPlaces &os_InstallPlaces();

/*
** For a program that serves or talks to an agent home: when ZULMAR_HOME is
** unset or empty and the program runs from an installation, sets ZULMAR_HOME,
** and ZULMAR_IPC_DIR when it is unset and the service has one, to the service's.
** A relative ZULMAR_HOME is made absolute against the working directory, once.
** Call it first in main, before any thread starts. Returns true when the home
** came from the installation.
*/
bool os_UseInstalledHome();

/* Whether os_UseInstalledHome has put the installation's home into ZULMAR_HOME. */
bool os_HomeFromInstall();

/* What the installed service runs with besides its home. */
struct OsServiceSettings {
  std::string key_file; /* the key file of its queues */
  std::string ipc_dir;  /* the directory of its ipc sockets, "" for the accounts' default */
};

/*
** The settings of the service of installation places when home is its home
** (the same directory, by device and inode), else empty ones. A program that
** starts the agent on that home gives it these, unless told otherwise, so that
** the agent opens the service's queues and sockets however it was started.
*/
OsServiceSettings os_ServiceSettingsFor(const std::string &home,
                                        const OsInstallPlaces &places = os_InstallPlaces());

/*
** What to do when home (the value of ZULMAR_HOME, "" when unset) is not an
** agent's home, as one sentence for a message: it names the whole command
** that lays a home out (zulmkhome DIR; in a build tree also scripts/mkhome
** DIR), ZULMAR_HOME, and the settings file when the home came from there.
*/
std::string os_HomeAdvice(const std::string &home);

#endif /* OS_INSTALL_PLACES_H */
