/*
** executeProgram program ?-workingdir directory? ?-args text?
**
** Runs a program with an argument vector: the program, then the elements of
** the -args text read as a Tcl list (no shell ever sees them). A program
** name without '/' is searched along PATH, absolute entries only (never the
** current directory); a name with '/' is taken as it stands. The child gets
** the standard descriptors 0-2 and nothing else, the default signal mask and
** dispositions, and the working directory when given. The command waits for
** the child without a time-out and answers its exit status, or 128 plus the
** signal that ended it.
*/
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "swmngr_internal.h"

extern char **environ;

namespace {

bool executable_file(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

/* The program's file, or "" when nothing is found. */
std::string find_program(const std::string &program) {
  if (program.find('/') != std::string::npos) return executable_file(program) ? program : "";
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + program;
    if (executable_file(candidate)) return candidate;
  }
  return "";
}

bool same_option(const char *word, const char *option) { return strcasecmp(word, option) == 0; }

int execute(SwmngrContext *ctx, Tcl_Interp *interp, int argc, const char **argv) {
  if (argc < 2) return swm_Fail(ctx, interp, 65, SwmReturn::code);
  const char *workdir = nullptr, *args = nullptr;
  bool recognised = false;
  for (int i = 2; i < argc; i++) {
    bool wd = same_option(argv[i], "-workingdir"), ar = same_option(argv[i], "-args");
    if (!wd && !ar) continue;
    if (i + 1 >= argc) return swm_Fail(ctx, interp, 4, SwmReturn::code);
    (wd ? workdir : args) = argv[++i];
    recognised = true;
  }
  if (argc > 2 && !recognised) return swm_Fail(ctx, interp, 4, SwmReturn::code);

  std::vector<std::string> words;
  if (args) {
    int n = 0;
    const char **elements = nullptr;
    if (Tcl_SplitList(interp, args, &n, &elements) != TCL_OK) return swm_Fail(ctx, interp, 4, SwmReturn::code);
    words.assign(elements, elements + n);
    Tcl_Free(reinterpret_cast<char *>(elements));
  }
  std::string file = find_program(argv[1]);
  if (file.empty()) return swm_Fail(ctx, interp, 66, SwmReturn::code, argv[1]);

  std::vector<char *> cargv{const_cast<char *>(file.c_str())};
  for (auto &w : words) cargv.push_back(w.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (workdir) posix_spawn_file_actions_addchdir_np(&actions, workdir);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, file.c_str(), &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return swm_FailOs(interp, rc, SwmReturn::code);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return swm_FailOs(interp, errno, SwmReturn::code);
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
  swm_SetResult(interp, std::to_string(code));
  return TCL_OK;
}

const SwmCommand kExecute[] = {{"executeProgram", execute}, {nullptr, nullptr}};

}  // namespace

void swm_RegisterExecute(SwmngrContext *ctx, Tcl_Interp *interp) { swm_RegisterCommands(ctx, interp, kExecute); }
