// Rows fetched per second through zulfetch from a 100,000-row table, beside
// the sqlite3 command-line shell reading the same table in the same run.
#include "agent_context.h"
#include "zul_test_home.h"
#include "zultcl_init.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

extern char** environ;

namespace {

const int kRows = 100000;
const char kQuery[] = "select id, name, val from big";

struct World {
  ZulTestHome home;
  std::string db;
  AgentContext ctx{};
  Tcl_Interp* interp = nullptr;

  World() {
    db = home.AddDatabase("bench", {});
    char err[512];
    std::string sql =
        "CREATE TABLE big(id INTEGER PRIMARY KEY, name VARCHAR2(30), val NUMBER);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kRows) +
        ") INSERT INTO big SELECT i, 'name ' || i, i * 1.5 FROM n;";
    if (zuldb_RunScript(db.c_str(), sql.c_str(), err, sizeof err) != 0) std::fprintf(stderr, "%s\n", err);
    std::string tcl = home.home() + "/network/agent/tcl";
    std::filesystem::create_directories(tcl);
    std::ofstream(tcl + "/zulinit.tcl") << "\n";
    std::ofstream(tcl + "/szulinit.tcl") << "\n";
    interp = Tcl_CreateInterp();
    if (Zultcl_InitInterp(&ctx, interp, 0) != 0) std::fprintf(stderr, "init failed\n");
    Tcl_Eval(interp, "set c [zulopen [zullogon scott/tiger-pw@bench]]");
  }
  ~World() {
    Tcl_DeleteInterp(interp);
    Zultcl_FreeState(ctx.zultcl);
  }

  // Fetches every row through zulfetch; returns the row count.
  long FetchAll(bool each) {
    std::string script = std::string("zulsql $c {") + kQuery + "}; set n 0; ";
    script += each ? "zulfetch $c {incr n}; set n"
                   : "while {[llength [zulfetch $c]]} {incr n}; set n";
    if (Tcl_Eval(interp, script.c_str()) != TCL_OK) return -1;
    return std::atol(Tcl_GetStringResult(interp));
  }

  // Runs the sqlite3 shell over the same query, output to /dev/null.
  bool Shell() {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"sqlite3", db.c_str(), kQuery, nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "sqlite3", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

World& TheWorld() {
  static World* w = new World;
  return *w;
}

void BM_ZulfetchRowByRow(benchmark::State& state) {
  World& w = TheWorld();
  long rows = 0;
  for (auto _ : state) rows += w.FetchAll(false);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZulfetchRowByRow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZulfetchEach(benchmark::State& state) {
  World& w = TheWorld();
  long rows = 0;
  for (auto _ : state) rows += w.FetchAll(true);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZulfetchEach)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3Shell(benchmark::State& state) {
  World& w = TheWorld();
  long rows = 0;
  for (auto _ : state) {
    if (!w.Shell()) {
      state.SkipWithError("sqlite3 shell not available");
      return;
    }
    rows += kRows;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sqlite3Shell)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU seconds (user and system) used so far by this process, or by its
// children that have been waited for.
double CpuSeconds(int who) {
  struct rusage ru {};
  getrusage(who, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// Best of five whole-table reads: wall-clock seconds, and the CPU seconds
// of the same run as who (RUSAGE_SELF or RUSAGE_CHILDREN) counts them.
template <typename F>
std::pair<double, double> Best(F f, int who) {
  double best = 1e9, best_cpu = 1e9;
  for (int i = 0; i < 5; i++) {
    double c0 = CpuSeconds(who);
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double c = CpuSeconds(who) - c0;
    if (s < best) best = s;
    if (c < best_cpu) best_cpu = c;
  }
  return {best, best_cpu};
}

}  // namespace

// The wall-clock ratio is the goal's measure; on a loaded machine the CPU
// time ratio (each side's own user and system time) varies less.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  World& w = TheWorld();
  long got = w.FetchAll(false);
  auto [zul, zul_cpu] = Best([&] { w.FetchAll(false); }, RUSAGE_SELF);
  auto [shell, shell_cpu] = Best([&] { w.Shell(); }, RUSAGE_CHILDREN);
  std::printf("rows %ld; zulfetch %.0f rows/s; sqlite3 shell %.0f rows/s; zulfetch/shell ratio %.2f\n",
              got, kRows / zul, kRows / shell, shell / zul);
  std::printf("CPU time: zulfetch %.0f rows/s; sqlite3 shell %.0f rows/s; zulfetch/shell ratio %.2f\n",
              kRows / zul_cpu, kRows / shell_cpu, shell_cpu / zul_cpu);
  benchmark::Shutdown();
  return 0;
}
