/*
** zulmaragent: the management agent's work process, run in the foreground as
** a system service. SIGTERM or SIGINT stops it.
*/
#include "service_shell.h"
#include "program_help.h"
#include "swmngr_link.h"

const char kUsage[] =
    "usage: ZULMAR_HOME=DIR zulmaragent [password=KEY | password_file=FILE] [name=value ...]\n"
    "  Runs the management agent in the foreground until SIGTERM or SIGINT. The queue key\n"
    "  comes from the first line of FILE (at least 6 characters); name=value words override\n"
    "  the settings of DIR/network/admin/snmp.zul.\n";

int main(int argc, char **argv) {
  if (ProgramHelpAsked(argc, argv, kUsage)) return 0;
  zulpr_UseSwmngr();
  return ServiceMain(argc, argv);
}
