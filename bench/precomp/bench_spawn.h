// Running a program for the precompiler benchmarks: its time, its peak
// resident memory and whether it succeeded, the best of several runs, and
// the directory of the running benchmark (where kazc is built beside it).
#ifndef BENCH_SPAWN_H
#define BENCH_SPAWN_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace bench_spawn {

/* One run: seconds and peak resident memory (MiB), and whether it exited 0. */
struct Measure {
  double seconds = 0;
  double mib = 0;
  bool ok = false;
};

inline Measure Run(const std::vector<std::string> &args, bool search_path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  Measure m;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = search_path ? posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ)
                       : posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return m;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.mib = usage.ru_maxrss / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

/* The faster of two measures; a failed one wins, so a failure is never hidden. */
inline Measure Better(const Measure &a, const Measure &b) {
  if (!a.ok) return a;
  if (!b.ok) return b;
  return b.seconds < a.seconds ? b : a;
}

/* The best time (and its memory) of n runs. */
inline Measure Best(const std::vector<std::string> &args, bool search_path, int n = 3) {
  Measure best;
  best.seconds = 1e9;
  for (int i = 0; i < n; i++) {
    Measure m = Run(args, search_path);
    if (!m.ok) return m;
    if (m.seconds < best.seconds) best = m;
  }
  return best;
}

inline std::string ProgramDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

/* The environment kazc runs in: the source tree's message catalogues and the
** language, and with fixed_date a fixed date in the output, so that runs
** compare byte for byte. A value already set is kept. */
inline void KazcEnvironment(bool fixed_date) {
  setenv("ZULMAR_MESSAGES", ZB_SOURCE_DIR "/messages", 0);
  setenv("ZULMAR_LANG", "en_US.US7ASCII", 0);
  if (fixed_date) setenv("SOURCE_DATE_EPOCH", "1700000000", 0);
}

}  // namespace bench_spawn

#endif  // BENCH_SPAWN_H
