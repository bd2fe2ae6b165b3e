/*
** zulmaragent: the management agent's work process, run in the foreground as
** a system service. SIGTERM or SIGINT stops it.
**
** One agent serves a home. The first thing the agent does is take the home's
** instance lock, before it opens a port, a queue or a registration with the
** SNMP master: a second agent on the same home refuses at once, names the
** process that serves it and leaves everything as it was.
*/
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "home_instance.h"
#include "kesta35.h"
#include "service_notify.h"
#include "service_shell.h"
#include "product_version.h"
#include "program_help.h"
#include "swmngr_link.h"

const char kUsage[] =
    "usage: ZULMAR_HOME=DIR zulmaragent [password=KEY | password_file=FILE] [name=value ...]\n"
    "  Runs the management agent in the foreground until SIGTERM or SIGINT. The queue key\n"
    "  comes from the first line of FILE (at least 6 characters); name=value words override\n"
    "  the settings of DIR/network/admin/snmp.zul.\n";

namespace {

/* One line to the standard error and the system log. */
void refuse(const std::string &text) {
  std::fprintf(stderr, "zulmaragent: %s\n", text.c_str());
  std::fflush(stderr);
  os_EventLogError(SERVICE_NAME, text.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  /* --help and --version need no home and take no lock. */
  if (ProgramHelpAsked(argc, argv, kUsage)) return 0;
  if (ProductVersionAsked(argc, argv, "zulmaragent")) return 0;
  char home[4096];
  if (kshome(home, sizeof home) != 0) {
    refuse("ZULMAR_HOME is not set: set it to the agent's home (made by scripts/mkhome) and start again");
    return 1;
  }
  OsHomeLock lock;
  pid_t holder = 0;
  int error = 0;
  OsHomeStatus taken = os_HomeLockTake(home, &lock, &holder, &error);
  /* Another account's agent serves the home: its lock file is shut to this one, its pid file is not. */
  if (taken == OsHomeStatus::failed && error == EACCES &&
      os_HomeServedBy(home, &holder, nullptr) == OsHomeStatus::served)
    taken = OsHomeStatus::served;
  switch (taken) {
    case OsHomeStatus::taken: break;
    case OsHomeStatus::served:
      refuse(std::string("the home ") + home + " is already served by the agent process " +
             (holder > 0 ? std::to_string(holder) : std::string("(its id is not written yet)")) +
             "; stop that agent first, or give this one a home of its own");
      return 1;
    case OsHomeStatus::exposed:
      refuse(
          "the agent's lock " + os_HomeLockPath(home) +
          " may be opened by other accounts (it must be this account's own file with mode 0600): "
          "remove it, and start again (the agent makes it anew)");
      return 1;
    default:
      refuse("cannot take the agent's lock " + os_HomeLockPath(home) + ": " + std::strerror(error) +
             " (is ZULMAR_HOME a home made by scripts/mkhome, and may this account write its network/agent?)");
      return 1;
  }
  zulpr_UseSwmngr();
  return ServiceMain(argc, argv);
}
