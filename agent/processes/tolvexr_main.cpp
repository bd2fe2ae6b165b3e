/*
** tolvexr: the reader of one monitored SQLite database. The agent's
** processes start it, with the rights of the account that may write the
** database, for a database they must not map themselves; it serves the
** database's sessions over the socket on descriptor 3 and ends when the
** socket does (or its parent does). It is started not dumpable, so that
** the account cannot trace it.
*/
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "product_version.h"
#include "program_help.h"
#include "zul73.h"
#include "zul_reader.h"

const char kUsage[] =
    "usage: tolvexr\n"
    "  The reader of a monitored database: the agent's processes start it, with its\n"
    "  socket on descriptor 3. It is not started by hand.\n";

/* The leak check of a sanitized build makes the process dumpable while it
** runs at the end (it traces the process's threads), which would let the
** account take the reader over then: a reader has none. */
extern "C" int __lsan_is_turned_off() { return 1; }

/* The real user id of process pid, or -1. */
static long UidOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/status", static_cast<long>(pid));
  FILE *f = std::fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long uid = -1;
  while (uid < 0 && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "Uid:", 4) == 0) uid = std::strtol(line + 4, nullptr, 10);
  std::fclose(f);
  return uid;
}

/*
** Whether the account could have traced this process from its start: the
** agent's processes start a reader with a real group other than its
** effective one, which makes the kernel start it not dumpable. A reader of
** another account's process (root's) that is dumpable was not started so,
** and the account could have written the agent's side of the socket: it
** refuses to serve, answering the first request with the reason (1114,
** which ends a reader).
*/
static bool TraceableByItsAccount() {
  if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) return false;
  if (UidOf(getppid()) == static_cast<long>(getuid())) return false;
  ZulFrameIn request;
  zul_ReadFrame(3, &request, 5000);
  ZulFrameOut out(ZRD_ERROR);
  out.U32(ZUL_ERR_IO);
  out.Text("the reader (process " + std::to_string(getpid()) + ", account " +
           std::to_string(getuid()) + ") was started traceable by its account and does not serve");
  zul_WriteFrame(3, out.Done(), 5000);
  return true;
}

int main(int argc, char **argv) {
  if (ProgramHelpAsked(argc, argv, kUsage)) return 0;
  if (ProductVersionAsked(argc, argv, "tolvexr")) return 0;
  /* Started with another real group (see TraceableByItsAccount), it takes
  ** its effective one as real: it stays not dumpable. */
  gid_t rgid, egid, sgid;
  if (getresgid(&rgid, &egid, &sgid) != 0 || (rgid != egid && setresgid(egid, egid, egid) != 0)) {
    std::fprintf(stderr, "tolvexr: cannot take its group\n");
    return 1;
  }
  /* The start cleared the parent-death signal: set again, for the parent
  ** that started it, which must still be there. */
  const char *parent = getenv("ZULMAR_READER_PARENT");
  if (parent && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ||
                 static_cast<long>(getppid()) != std::strtol(parent, nullptr, 10)))
    return 1;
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
  if (TraceableByItsAccount()) return 1;
  return zuldb_ServeReader(3);
}
