// kazc on a program with a cursor in every function (the generated input's
// cursor variant: DECLARE, OPEN, FETCH and CLOSE in each of thousands of
// functions) beside ECPG's precompiler on the same text, at 100,000 and at
// 1,000,000 lines. Reports how kazc's time scales from the one to the other
// (linear is 10) and kazc's peak resident memory over ECPG's at both sizes,
// each child's peak as wait4 gives it. ECPG takes minutes on the larger
// input: it runs once there.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_input.h"
#include "bench_spawn.h"

namespace {

using bench_spawn::Best;
using bench_spawn::Better;
using bench_spawn::KazcEnvironment;
using bench_spawn::Measure;
using bench_spawn::ProgramDir;

/* kazc's arguments for input in, its C file beside it. */
std::vector<std::string> KazcArgs(const std::string &kazc, const bench_input::Input &in) {
  return {kazc, "iname=" + in.file, "oname=" + in.dir + "/prog_kazc.c", "include=" + in.dir};
}

/* ECPG's arguments for input in: the same text under the name ECPG expects. */
std::vector<std::string> EcpgArgs(const bench_input::Input &in) {
  std::string pgc = in.dir + "/prog.pgc";
  std::error_code ec;
  std::filesystem::copy_file(in.file, pgc, std::filesystem::copy_options::overwrite_existing, ec);
  return {"ecpg", "-o", in.dir + "/prog_ecpg.c", pgc};
}

void PrintRow(const char *name, const Measure &m) {
  std::printf("%-28s %10.3f %10.1f%s\n", name, m.seconds, m.mib, m.ok ? "" : "  (failed)");
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  KazcEnvironment(true);
  const std::string kazc = ProgramDir() + "/kazc";
  const int lines = 100000;
  bench_input::Input small(lines, "bench_cursors", bench_input::Cursors::kPerFunction);
  bench_input::Input large(10 * lines, "bench_cursors_big", bench_input::Cursors::kPerFunction);
  const std::vector<std::string> small_args = KazcArgs(kazc, small),
                                 large_args = KazcArgs(kazc, large);

  /* kazc on both sizes in rounds, one after the other, keeping each one's
     best: a burst of load on a shared machine then hits both sizes alike */
  Measure k_small = Best(small_args, false, 3), k_large = Best(large_args, false, 1);
  const int rounds = 5;
  for (int round = 1; round < rounds; round++) {
    k_small = Better(k_small, Best(small_args, false, 3));
    k_large = Better(k_large, Best(large_args, false, 1));
  }
  Measure e_small = Best(EcpgArgs(small), true, 3);
  Measure e_large = Best(EcpgArgs(large), true, 1);

  if (FILE *f = std::fopen("/proc/loadavg", "r")) {
    char load[128] = "";
    if (std::fgets(load, sizeof load, f)) std::printf("load average: %s", load);
    std::fclose(f);
  }
  std::printf("%-28s %10s %10s\n", "a cursor per function", "seconds", "peak MiB");
  PrintRow("kazc, 100,000 lines", k_small);
  PrintRow("ecpg, 100,000 lines", e_small);
  PrintRow("kazc, 1,000,000 lines", k_large);
  PrintRow("ecpg, 1,000,000 lines", e_large);
  std::printf("kazc, 1,000,000 lines: %.2f times 100,000 lines (goal <= 11)\n",
              k_large.seconds / k_small.seconds);
  std::printf(
      "kazc / ecpg peak memory: %.2f at 100,000 lines, %.2f at 1,000,000 lines (goal <= 4)\n",
      k_small.mib / e_small.mib, k_large.mib / e_large.mib);
  return 0;
}
