// Rows per second fetched by a precompiled program's cursor loop (array
// fetch of 100 rows through libzulrt) from a 1,000,000-row SQLite table,
// beside the same loop calling the SQLite API directly, in the same run.
// Prints both rates and their ratio (the library's share of the direct
// rate); each side runs three times, alternating, and its best run counts.
#include <chrono>
#include <cstdio>
#include <string>

#include "test_env.h"
#include "zul73.h"

extern "C" {
long bench_runtime_loop(const char* logon, double* checksum);
long bench_direct_loop(const char* path, double* checksum);
}

namespace {

const long kRows = 1000000;

// Seconds taken by fn, or a negative value when it fails or misses rows.
template <typename Fn>
double Time(Fn fn, double* checksum) {
  auto t0 = std::chrono::steady_clock::now();
  long rows = fn(checksum);
  auto t1 = std::chrono::steady_clock::now();
  if (rows != kRows) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main() {
  zt::TempDir dir;
  std::string db = dir / "bench.db";
  char err[512] = "";
  std::string sql = "CREATE TABLE BIG (ID INTEGER PRIMARY KEY, NAME VARCHAR(30), VAL REAL);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(kRows) + ") INSERT INTO BIG SELECT i, 'name ' || i, i * 1.5 FROM n;";
  if (zuldb_Create(db.c_str(), err, sizeof err) != 0 ||
      zuldb_SetUser(db.c_str(), "clerk", "quill", 0, err, sizeof err) != 0 ||
      zuldb_RunScript(db.c_str(), sql.c_str(), err, sizeof err) != 0) {
    std::fprintf(stderr, "bench_runtime_fetch: fixture: %s\n", err);
    return 1;
  }
  std::string logon = "clerk/quill@" + db;
  double best_rt = 1e9, best_direct = 1e9, sum_rt = 0, sum_direct = 0;
  for (int round = 0; round < 3; round++) {
    double t = Time([&](double* c) { return bench_runtime_loop(logon.c_str(), c); }, &sum_rt);
    double d = Time([&](double* c) { return bench_direct_loop(db.c_str(), c); }, &sum_direct);
    if (t < 0 || d < 0) {
      std::fprintf(stderr, "bench_runtime_fetch: a loop failed\n");
      return 1;
    }
    if (t < best_rt) best_rt = t;
    if (d < best_direct) best_direct = d;
  }
  if (sum_rt != sum_direct) {
    std::fprintf(stderr, "bench_runtime_fetch: the loops read different rows\n");
    return 1;
  }
  std::printf("rows: %ld\n", kRows);
  std::printf("libzulrt cursor loop (array fetch of 100): %.0f rows/s\n", kRows / best_rt);
  std::printf("SQLite API directly:                       %.0f rows/s\n", kRows / best_direct);
  std::printf("ratio libzulrt / direct: %.2f (goal at least 0.70)\n", best_direct / best_rt);
  return 0;
}
