// kazc through both passes beside the C preprocessor (gcc -E) on the same
// inputs in the same run: the generated statement-heavy input (100,000
// lines, about 12,500 embedded statements, includes, macros, conditionals)
// and a directive-heavy one (definitions, conditionals and #undef on most
// lines), in every parse mode. Reports the time ratio to gcc -E, the peak
// memory per 100,000 lines, and how full parsing scales from 100,000 to
// 1,000,000 lines.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_input.h"

extern char **environ;

namespace {

/* One run: seconds and peak resident memory (MiB), and whether it exited 0. */
struct Measure {
  double seconds = 0;
  double mib = 0;
  bool ok = false;
};

Measure Run(const std::vector<std::string> &args, bool search_path) {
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

/* The best time (and its memory) of n runs. */
Measure Best(const std::vector<std::string> &args, bool search_path, int n = 3) {
  Measure best;
  best.seconds = 1e9;
  for (int i = 0; i < n; i++) {
    Measure m = Run(args, search_path);
    if (!m.ok) return m;
    if (m.seconds < best.seconds) best = m;
  }
  return best;
}

std::string ProgramDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

/* A directive-heavy input of lines lines in dir: definitions, conditionals, #undef. */
std::string DirectiveInput(const std::string &dir, int lines) {
  std::string file = dir + "/directives.pc";
  std::ofstream out(file);
  int written = 0;
  for (int u = 0; written + 12 <= lines; u++) {
    std::string n = std::to_string(u);
    out << "#define A_" << n << " (" << n << " + 1)\n"
        << "#define B_" << n << "(x) ((x) * A_" << n << ")\n"
        << "#if defined(A_" << n << ") && B_" << n << "(2) > 0x10\n"
        << "#define C_" << n << " 1\n"
        << "#elif A_" << n << " % 2 == 0\n"
        << "#define C_" << n << " 2\n"
        << "#else\n"
        << "#define C_" << n << " 3\n"
        << "#endif\n"
        << "#undef A_" << n << "\n"
        << "#ifndef A_" << n << "\nint v_" << n << " = C_" << n << ";\n#endif\n";
    written += 13;
  }
  for (; written < lines; written++) out << "\n";
  return file;
}

struct Row {
  const char *input;
  const char *mode;
  Measure kazc;
  Measure cpp;
};

}  // namespace

int main() {
  setenv("ZULMAR_MESSAGES", ZB_SOURCE_DIR "/messages", 0);
  setenv("ZULMAR_LANG", "AMERICAN_AMERICA.US7ASCII", 0);
  const std::string kazc = ProgramDir() + "/kazc";
  const int lines = 100000;
  bench_input::Input statements(lines, "bench_pass2");
  std::string directives = DirectiveInput(statements.dir, lines);
  struct Source {
    const char *name;
    std::string file;
  } sources[] = {{"statements", statements.file}, {"directives", directives}};
  std::vector<Row> rows;
  for (const Source &s : sources) {
    Measure cpp = Best({"gcc", "-E", "-P", "-I", statements.dir, "-x", "c", s.file, "-o", "/dev/null"}, true);
    for (const char *mode : {"none", "partial", "full"}) {
      Measure k = Best({kazc, s.file, std::string("parse=") + mode, "include=" + statements.dir}, false);
      rows.push_back({s.name, mode, k, cpp});
    }
  }
  std::printf("%-11s %-8s %10s %10s %8s %10s\n", "input", "mode", "kazc s", "gcc -E s", "ratio", "peak MiB");
  for (const Row &r : rows)
    std::printf("%-11s %-8s %10.3f %10.3f %8.2f %10.1f%s\n", r.input, r.mode, r.kazc.seconds, r.cpp.seconds,
                r.kazc.seconds / r.cpp.seconds, r.kazc.mib, r.kazc.ok ? "" : "  (kazc failed)");

  /* scaling of full parsing: 1,000,000 lines against 100,000 */
  bench_input::Input big(10 * lines, "bench_pass2_big");
  Measure small = Best({kazc, statements.file, "parse=full", "include=" + statements.dir}, false);
  Measure large = Best({kazc, big.file, "parse=full", "include=" + big.dir}, false, 1);
  Measure cpp_large = Best({"gcc", "-E", "-P", "-I", big.dir, "-x", "c", big.file, "-o", "/dev/null"}, true, 1);
  std::printf("full parsing, 1,000,000 lines: %.3f s (%.2f times 100,000 lines; gcc -E ratio %.2f), peak %.1f MiB "
              "(%.1f MiB per 100,000 lines; %.1f MiB at 100,000)%s\n",
              large.seconds, large.seconds / small.seconds, large.seconds / cpp_large.seconds, large.mib,
              large.mib / 10, small.mib, large.ok ? "" : "  (kazc failed)");
  return 0;
}
