// kazc through both passes beside the C preprocessor (gcc -E) on the same
// inputs in the same run, each writing its output file into the input's
// directory (kazc always writes its C file, so gcc -E writes its own too,
// not to /dev/null): the generated statement-heavy input (100,000
// lines, about 12,500 embedded statements, includes, macros, conditionals)
// and a directive-heavy one (definitions, conditionals and #undef on most
// lines), in every parse mode. Reports the time ratio to gcc -E, the peak
// memory per 100,000 lines, and how full parsing scales from 100,000 to
// 1,000,000 lines.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_input.h"
#include "bench_spawn.h"

namespace {

using bench_spawn::Best;
using bench_spawn::KazcEnvironment;
using bench_spawn::Measure;
using bench_spawn::ProgramDir;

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
  KazcEnvironment(false);
  const std::string kazc = ProgramDir() + "/kazc";
  const int lines = 100000;
  bench_input::Input statements(lines, "bench_pass2");
  std::string directives = DirectiveInput(statements.dir, lines);
  struct Source {
    const char *name;
    std::string file;
  } sources[] = {{"statements", statements.file}, {"directives", directives}};
  /* Rounds of gcc -E and kazc in every mode, one after the other, keeping
     each command's best: a burst of load on a shared machine then hits the
     peer and kazc alike instead of one row. */
  const int rounds = 7;
  const char *modes[] = {"none", "partial", "full"};
  std::vector<Row> rows;
  for (const Source &s : sources) {
    std::vector<std::string> cpp_args = {"gcc", "-E", "-P",   "-I", statements.dir,
                                         "-x",  "c",  s.file, "-o", s.file + ".i"};
    std::vector<std::string> kazc_args[3];
    for (int i = 0; i < 3; i++) kazc_args[i] = {kazc, s.file, std::string("parse=") + modes[i], "include=" + statements.dir};
    Measure cpp = Best(cpp_args, true, 1);
    Measure k[3];
    for (int i = 0; i < 3; i++) k[i] = Best(kazc_args[i], false, 1);
    for (int round = 1; round < rounds; round++) {
      cpp = Better(cpp, Best(cpp_args, true, 1));
      for (int i = 0; i < 3; i++) k[i] = Better(k[i], Best(kazc_args[i], false, 1));
    }
    for (int i = 0; i < 3; i++) rows.push_back({s.name, modes[i], k[i], cpp});
  }
  /* the machine's load beside the figures: the ratios hold only on a quiet machine */
  if (FILE *f = std::fopen("/proc/loadavg", "r")) {
    char load[128] = "";
    if (std::fgets(load, sizeof load, f)) std::printf("load average: %s", load);
    std::fclose(f);
  }
  std::printf("%-11s %-8s %10s %10s %8s %10s\n", "input", "mode", "kazc s", "gcc -E s", "ratio", "peak MiB");
  for (const Row &r : rows)
    std::printf("%-11s %-8s %10.3f %10.3f %8.2f %10.1f%s\n", r.input, r.mode, r.kazc.seconds, r.cpp.seconds,
                r.kazc.seconds / r.cpp.seconds, r.kazc.mib, r.kazc.ok ? "" : "  (kazc failed)");

  /* scaling of full parsing: 1,000,000 lines against 100,000, in rounds as above */
  bench_input::Input big(10 * lines, "bench_pass2_big");
  Measure small = Best({kazc, statements.file, "parse=full", "include=" + statements.dir}, false, 3);
  Measure large = Best({kazc, big.file, "parse=full", "include=" + big.dir}, false, 1);
  const std::vector<std::string> cpp_large_args = {"gcc", "-E", "-P",     "-I", big.dir,
                                                   "-x",  "c",  big.file, "-o", big.file + ".i"};
  Measure cpp_large = Best(cpp_large_args, true, 1);
  for (int round = 1; round < 3; round++) {
    small = Better(small, Best({kazc, statements.file, "parse=full", "include=" + statements.dir}, false, 3));
    large = Better(large, Best({kazc, big.file, "parse=full", "include=" + big.dir}, false, 1));
    cpp_large = Better(cpp_large, Best(cpp_large_args, true, 1));
  }
  std::printf("full parsing, 1,000,000 lines: %.3f s (%.2f times 100,000 lines; gcc -E ratio %.2f), peak %.1f MiB "
              "(%.1f MiB per 100,000 lines; %.1f MiB at 100,000)%s\n",
              large.seconds, large.seconds / small.seconds, large.seconds / cpp_large.seconds, large.mib,
              large.mib / 10, small.mib, large.ok ? "" : "  (kazc failed)");
  return 0;
}
