// Rows fetched per second through zulfetch from a 100,000-row table on a
// private PostgreSQL cluster, beside psql copying the same table to its
// standard output in the same run.
#include "agent_context.h"
#include "pg_cluster.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"
#include "zultcl_init.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Both benchmarks and the closing comparison in main share one World, built on first use, which
// owns the cluster, the table and a Tcl interpreter. The zulfetch side evaluates a script in that
// interpreter, over a logon opened once. The psql side starts a new client process for every read
// and waits for it. After the registered benchmarks, main times both sides again, prints one ratio
// line and deletes the World. If setup fails, ok stays false and no read is made.
extern char** environ;

namespace {

const int kRows = 100000;
const char kQuery[] = "select id, name, val from big";

// The destructor body runs before the members are destroyed, so the interpreter is gone before pg
// is.
struct World {
  zt::PgCluster pg;
  ZulTestHome home;
  AgentContext ctx{};
  Tcl_Interp* interp = nullptr;
  bool ok = false;

  World() {
    if (!pg.ok()) {
      std::fprintf(stderr, "no PostgreSQL cluster: %s%s\n", pg.skip_reason().c_str(), pg.error().c_str());
      return;
    }
    zt::AddPgDatabase(pg, home.home(), "bench", "bench", {}, {{"scott", "tiger-pw", 0}});
    // SET ROLE makes scott the table's owner, so the later logon as scott can read it. Row 3, for
    // example, is (3, 'name 3', 4.5).
    std::string e = pg.Sql("SET ROLE scott; CREATE TABLE big(id INTEGER PRIMARY KEY, name VARCHAR(30),"
                           " val NUMERIC); INSERT INTO big SELECT i, 'name ' || i, i * 1.5"
                           " FROM generate_series(1, " + std::to_string(kRows) + ") AS n(i); ANALYZE big;",
                           "bench");
    if (!e.empty()) {
      std::fprintf(stderr, "%s\n", e.c_str());
      return;
    }
    std::string tcl = home.home() + "/network/agent/tcl";
    std::filesystem::create_directories(tcl);
    std::ofstream(tcl + "/zulinit.tcl") << "\n";
    std::ofstream(tcl + "/szulinit.tcl") << "\n";
    interp = Tcl_CreateInterp();
    if (Zultcl_InitInterp(&ctx, interp, 0) != 0) std::fprintf(stderr, "init failed\n");
    // The handle stays in the global c, which FetchAll reuses, so no timed read includes a logon.
    ok = Tcl_Eval(interp, "set c [zulopen [zullogon scott/tiger-pw@bench]]") == TCL_OK;
    if (!ok) std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
  }
  ~World() {
    if (interp) Tcl_DeleteInterp(interp);
    Zultcl_FreeState(ctx.zultcl);
  }

  // Fetches every row through zulfetch; returns the row count.
  long FetchAll() {
    // zulsql runs the query afresh on each call. An empty list from zulfetch ends the loop, and
    // the last "set n" makes the count the script's result.
    std::string script = std::string("zulsql $c {") + kQuery + "}; set n 0; " +
                         "while {[llength [zulfetch $c]]} {incr n}; set n";
    if (Tcl_Eval(interp, script.c_str()) != TCL_OK) return -1;
    return std::atol(Tcl_GetStringResult(interp));
  }

  // psql copies the same table to /dev/null.
  bool Copy() {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string psql = pg.bin() + "/psql";
    std::vector<std::string> args = {psql, "-X", "-q", "-h", pg.host(), "-p", pg.port(), "-U",
                                     zt::PgCluster::kAdmin, "-d", "bench", "-c",
                                     "copy big to stdout"};
    // These pointers refer into args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Put ahead of the inherited entries, so a lookup that stops at the first match finds this
    // password.
    std::vector<std::string> env = {std::string("PGPASSWORD=") + zt::PgCluster::kAdminPassword};
    for (char** e = environ; *e; e++) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, psql.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    // Waiting here makes the caller's timing cover the whole copy, process start included.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

World& TheWorld() {
  // Not destroyed at exit: main deletes it, and TheWorld must not be called after that.
  static World* w = new World;
  return *w;
}

void BM_ZulfetchPostgres(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("no PostgreSQL cluster");
    return;
  }
  long rows = 0;
  for (auto _ : state) rows += w.FetchAll();
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
// Wall-clock time is needed because this process's CPU time would leave out the server's work.
BENCHMARK(BM_ZulfetchPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PsqlCopy(benchmark::State& state) {
  World& w = TheWorld();
  long rows = 0;
  for (auto _ : state) {
    if (!w.ok || !w.Copy()) {
      state.SkipWithError("psql not available");
      return;
    }
    // Copy returns no count, so a successful run is taken as kRows rows.
    rows += kRows;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PsqlCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Best of five whole-table reads, in seconds.
template <typename F>
double Best(F f) {
  double best = 1e9;
  for (int i = 0; i < 5; i++) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  World& w = TheWorld();
  if (w.ok) {
    // An untimed read first, giving the row count to print.
    long got = w.FetchAll();
    double zul = Best([&] { w.FetchAll(); });
    double copy = Best([&] { w.Copy(); });
    // Times are inverted into rates: 0.2 s for zulfetch and 0.1 s for psql give 500000 and 1000000
    // rows/s, ratio 0.50. Above 1 means zulfetch is faster.
    std::printf("rows %ld; zulfetch %.0f rows/s; psql copy %.0f rows/s; zulfetch/copy ratio %.2f\n",
                got, kRows / zul, kRows / copy, copy / zul);
  }
  delete &w;  // stops the cluster
  benchmark::Shutdown();
  return 0;
}
