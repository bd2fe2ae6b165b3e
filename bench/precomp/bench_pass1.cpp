// Lines per second through pass 1 of the precompiler (the scanner and the
// preprocessor grammar building the preprocessing tree) over a generated
// input of 100,000 lines with embedded SQL statements, declare sections,
// macros, conditionals and includes, beside the C preprocessor (gcc -E) on
// the same file in the same run. Pass 1 runs in this process and as the
// whole kazc program; gcc -E also reads the included headers and expands
// the macros, which pass 1 leaves to pass 2. gcc -E writes its output file
// beside the input, as kazc writes its C file there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_input.h"
#include "bench_spawn.h"
#include "kz_driver.h"
#include "kz_preproc.h"


namespace {

const int kLines = 100000;

/* The generated input of kLines lines. */
struct Input : bench_input::Input {
  Input() : bench_input::Input(kLines, "bench_pass1") {}
};

/* Made on first use; its directory goes when the program ends. */
const Input &TheInput() {
  static Input input;
  return input;
}

/* The environment kazc runs in, and the directory of this program, where kazc lies beside it. */
using bench_spawn::KazcEnvironment;
using bench_spawn::ProgramDir;

/* Console output of the option processor and the collector, not wanted here. */
void Quiet(const char *) {}

/* One whole pass 1 over the input file in this process; false when it failed. */
bool Pass1(const char *parse) {
  const Input &in = TheInput();
  LxEnv env{};
  lxenvinit(&env, nullptr);
  DriverContext driver;
  driver.memory = pool_callbacks(&driver.pool);
  driver.cs = lxenvcs(&env);
  driver.env = &env;
  kz_facility_open(&driver.kr2, &env, "kaz22", "KR2");
  driver.msg = MessageContext{driver.cs, &env, &driver.kr2, kz_option_text_index, 0};
  OptionSet options;
  std::string iname = "iname=" + in.file, mode = std::string("parse=") + parse;
  std::vector<char *> argv{const_cast<char *>("kazc"), iname.data(), mode.data()};
  CharStream none{};
  stream_open(&none, "none", nullptr, STREAM_NAME, driver.cs, nullptr);
  options_load(&options, static_cast<int>(argv.size()), argv.data(), &driver.memory, &driver.msg,
               Quiet, kz_option_table, OPT_COUNT, kz_positional_options, 2, &none);
  DiagnosticsCollector diag{};
  TreeHeap heap{};
  diag_init(&diag, "KCC", 1, 0, Quiet, &driver.memory, &driver.msg);
  tree_heap_init(&heap, &driver.memory);
  driver.diag = &diag;
  driver.heap = &heap;
  driver.options = &options;
  driver.input_name = in.file;
  FILE *input = std::fopen(in.file.c_str(), "r");
  CharStream stream{};
  PreprocessorContext pp;
  bool ok = input && pass1_run(&driver, &stream, input, &pp) == 0 && diag_count(&diag) == 0;
  preproc_context_teardown(&pp);
  if (input) std::fclose(input);
  tree_heap_release(&heap);
  diag_clear(&diag);
  options_release(&options);
  kz_facility_close(&driver.kr2);
  pool_release_all(&driver.pool);
  lxenvend(&env);
  return ok;
}

/* Runs a program with its output thrown away; true when it exits 0. */
bool Run(const std::vector<std::string> &args, bool search_path) { return bench_spawn::Run(args, search_path).ok; }

bool Kazc() {
  const Input &in = TheInput();
  return Run({ProgramDir() + "/kazc", in.file, "parse=partial", "include=" + in.dir}, false);
}

bool Cpp() {
  const Input &in = TheInput();
  return Run({"gcc", "-E", "-P", "-I", in.dir, "-x", "c", in.file, "-o", in.file + ".i"}, true);
}

/* Runs one whole job over the input per iteration and counts its lines. */
void BM_Lines(benchmark::State &state, bool (*job)(), const char *failure) {
  long lines = 0;
  for (auto _ : state) {
    if (!job()) return state.SkipWithError(failure);
    lines += kLines;
  }
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

bool Pass1Partial() { return Pass1("partial"); }
bool Pass1Full() { return Pass1("full"); }

BENCHMARK_CAPTURE(BM_Lines, pass1_partial, Pass1Partial, "pass 1 failed")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Lines, pass1_full, Pass1Full, "pass 1 failed")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Lines, kazc, Kazc, "kazc failed")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Lines, gcc_e, Cpp, "gcc -E not available")->Unit(benchmark::kMillisecond)->UseRealTime();

/* Lines per second of the best of five runs of job. */
double LinesPerSecond(bool (*job)()) {
  double best = 1e9;
  for (int i = 0; i < 5; i++) {
    auto t0 = std::chrono::steady_clock::now();
    job();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return kLines / best;
}

}  // namespace

int main(int argc, char **argv) {
  KazcEnvironment(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  double partial = LinesPerSecond(Pass1Partial), full = LinesPerSecond(Pass1Full);
  double kazc = LinesPerSecond(Kazc), cpp = LinesPerSecond(Cpp);
  std::printf("lines %d; pass 1 partial %.0f lines/s, full %.0f lines/s; kazc %.0f lines/s; gcc -E %.0f lines/s\n",
              kLines, partial, full, kazc, cpp);
  std::printf("speed ratio to gcc -E: pass 1 partial %.2f, full %.2f, kazc %.2f\n", partial / cpp, full / cpp,
              kazc / cpp);
  benchmark::Shutdown();
  return 0;
}
