/*
** tolvexc: the management agent's communication process, started by
** zulmaragent. It stops when the agent's stop event is set.
*/
#include <signal.h>

#include "comm_process.h"
#include "swmngr_link.h"

int main(int argc, char **argv) {
  /* The stop control belongs to the work process; a dead pipe is an error code. */
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  zulpr_UseSwmngr();
  return CommProcessMain(argc, argv);
}
