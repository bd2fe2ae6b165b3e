/*
** tolvexc: the management agent's communication process, started by
** zulmaragent. It stops when the agent's stop event is set.
*/
#include <signal.h>

#include "comm_process.h"
#include "database_reader.h"
#include "install_places.h"
#include "product_version.h"
#include "program_help.h"
#include "swmngr_link.h"

const char kUsage[] =
    "usage: tolvexc [name=value ...]\n"
    "  The agent's communication process: zulmaragent starts it, with its key on a pipe.\n"
    "  Start the agent with zulmaragent instead.\n";

int main(int argc, char **argv) {
  if (ProgramHelpAsked(argc, argv, kUsage)) return 0;
  if (ProductVersionAsked(argc, argv, "tolvexc")) return 0;
  /* Started by hand without ZULMAR_HOME: the installed service's home. */
  os_UseInstalledHome();
  /* The stop control belongs to the work process; a dead pipe is an error code. */
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  zulpr_UseSwmngr();
  zulpr_UseDatabaseReader();
  return CommProcessMain(argc, argv);
}
