/*
** zulmaragent: the management agent's work process, run in the foreground as
** a system service. SIGTERM or SIGINT stops it.
*/
#include "service_shell.h"
#include "swmngr_link.h"

int main(int argc, char **argv) {
  zulpr_UseSwmngr();
  return ServiceMain(argc, argv);
}
