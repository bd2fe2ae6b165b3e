/*
** tolvexr: the reader of one monitored SQLite database. The agent's
** processes start it, with the rights of the account that may write the
** database, for a database they must not map themselves; it serves the
** database's sessions over the socket on descriptor 3 and ends when the
** socket does (or its parent does).
*/
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "product_version.h"
#include "program_help.h"
#include "zul73.h"

const char kUsage[] =
    "usage: tolvexr\n"
    "  The reader of a monitored database: the agent's processes start it, with its\n"
    "  socket on descriptor 3. It is not started by hand.\n";

int main(int argc, char **argv) {
  if (ProgramHelpAsked(argc, argv, kUsage)) return 0;
  if (ProductVersionAsked(argc, argv, "tolvexr")) return 0;
  /* Its memory holds the agent's logon to the database: not for other
  ** processes of the account to read. */
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  signal(SIGPIPE, SIG_IGN);
  if (getuid() == 0 || geteuid() == 0) {
    std::fprintf(stderr, "tolvexr: refuses to run as root\n");
    return 1;
  }
  struct stat sb;
  if (fstat(3, &sb) != 0 || !S_ISSOCK(sb.st_mode)) {
    std::fprintf(stderr, "tolvexr: started without its socket on descriptor 3\n");
    return 1;
  }
  return zuldb_ServeReader(3);
}
