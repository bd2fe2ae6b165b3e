/*
** tolvexf: the management agent's file-transfer process, started by
** zulmaragent. It ends when the agent's stop event is set.
*/
#include <signal.h>

#include "file_process.h"

int main(int argc, char **argv) {
  /* The stop control belongs to the work process; a dead peer is an error code. */
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  return FileProcessMain(argc, argv);
}
