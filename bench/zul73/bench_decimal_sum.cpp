// SUM(qty * price) over a 1,000,000-row SQLite table in decimal through the
// client layer, beside the sqlite3 shell's binary sum of the same query on
// the same file, in the same run. The table has a NUMBER(6) and a
// NUMBER(9,2) column; the client computes each product and the sum in
// decimal (zul_sqlite_decimal.h), the shell in binary floating point. Prints
// the times and the ratio of the client's execution and fetch to the
// shell's whole run, and apart from them the client's prepare and describe
// (which runs an aggregate once more to learn its type); each side runs
// three times, alternating, and its best run counts.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "../precomp/bench_spawn.h"
#include "test_env.h"
#include "zul73.h"

namespace {

const long kRows = 1000000;
const char kQuery[] = "SELECT SUM(qty * price) FROM lot";

/* One run of the query through the client layer: the seconds of its
** prepare and define (the describe types the sum as a number from its text,
** reading no row) and of its execution and fetch, its value in *sum; false
** when it fails. */
bool ClientSum(const std::string& logon, double* prepare, double* run, std::string* sum) {
  ZulLda lda;
  ZulHda hda;
  ZulCda cda;
  std::memset(&hda, 0, sizeof hda);
  if (zrlon(&lda, &hda, logon.c_str(), -1, nullptr, -1, 0) != 0) return false;
  char value[64] = "";
  int16_t ind = 0;
  auto t0 = std::chrono::steady_clock::now();
  int rc = zopen(&cda, &lda, nullptr, -1, -1, nullptr, -1);
  if (!rc) rc = zparse(&cda, kQuery, -1, 1, 1);
  if (!rc)
    rc = zdefin(&cda, 1, value, sizeof value, ZUL_EXT_STRING, 0, &ind, nullptr, -1, -1, nullptr,
                nullptr);
  auto t1 = std::chrono::steady_clock::now();
  if (!rc) rc = zexec(&cda);
  if (!rc) rc = zfetch(&cda);
  auto t2 = std::chrono::steady_clock::now();
  zclose(&cda);
  zlogof(&lda);
  *sum = value;
  *prepare = std::chrono::duration<double>(t1 - t0).count();
  *run = std::chrono::duration<double>(t2 - t1).count();
  return rc == 0;
}

}  // namespace

int main() {
  zt::TempDir dir;
  std::string db = dir / "lot.db";
  char err[512] = "";
  std::string sql =
      "CREATE TABLE lot (id INTEGER PRIMARY KEY, qty NUMBER(6), price NUMBER(9,2));"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kRows) + ") INSERT INTO lot SELECT i, i % 1000, (i % 100000) / 100.0 FROM n;";
  if (zuldb_Create(db.c_str(), err, sizeof err) != 0 ||
      zuldb_SetUser(db.c_str(), "clerk", "quill", 0, err, sizeof err) != 0 ||
      zuldb_RunScript(db.c_str(), sql.c_str(), err, sizeof err) != 0) {
    std::fprintf(stderr, "bench_decimal_sum: fixture: %s\n", err);
    return 1;
  }
  std::string logon = "clerk/quill@" + db, sum;
  double best_prepare = 1e9, best_run = 1e9;
  bench_spawn::Measure best_shell;
  for (int round = 0; round < 3; round++) {
    double prepare = 0, run = 0;
    bool ok = ClientSum(logon, &prepare, &run, &sum);
    bench_spawn::Measure s = bench_spawn::Run({"sqlite3", db, kQuery}, true);
    if (!ok || !s.ok) {
      std::fprintf(stderr, "bench_decimal_sum: the %s failed\n", ok ? "sqlite3 shell" : "client");
      return 1;
    }
    if (prepare < best_prepare) best_prepare = prepare;
    if (run < best_run) best_run = run;
    best_shell = round == 0 ? s : bench_spawn::Better(best_shell, s);
  }
  std::printf("rows: %ld, %s\n", kRows, kQuery);
  std::printf("client layer, decimal, execute and fetch:  %.3f s, sum %s\n", best_run, sum.c_str());
  std::printf("client layer, prepare and describe:        %.3f s\n", best_prepare);
  std::printf("sqlite3 shell, binary:                     %.3f s (process included)\n",
              best_shell.seconds);
  std::printf("ratio execute and fetch / shell: %.2f (goal at most 3.00)\n",
              best_run / best_shell.seconds);
  return 0;
}
