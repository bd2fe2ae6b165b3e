/*
** tolvexf: the management agent's file-transfer process, started by
** zulmaragent. It ends when the agent's stop event is set.
*/
#include <signal.h>

#include "file_process.h"
#include "install_places.h"
#include "product_version.h"
#include "program_help.h"

const char kUsage[] =
    "usage: tolvexf [name=value ...]\n"
    "  The agent's file-transfer process: zulmaragent starts it, with its key on a pipe.\n"
    "  Start the agent with zulmaragent instead.\n";

int main(int argc, char **argv) {
  if (ProgramHelpAsked(argc, argv, kUsage)) return 0;
  if (ProductVersionAsked(argc, argv, "tolvexf")) return 0;
  /* Started by hand without ZULMAR_HOME: the installed service's home. */
  os_UseInstalledHome();
  /* The stop control belongs to the work process; a dead peer is an error code. */
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  return FileProcessMain(argc, argv);
}
