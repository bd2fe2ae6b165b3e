/*
** zulmaragent: the management agent's work process, run in the foreground as
** a system service. SIGTERM or SIGINT stops it.
*/
#include "service_shell.h"

int main(int argc, char **argv) { return ServiceMain(argc, argv); }
