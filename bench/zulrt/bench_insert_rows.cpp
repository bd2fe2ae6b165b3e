// A precompiled program's single-row INSERTs on SQLite beside the same
// statements in the sqlite3 shell, in the same run: insert_rows_program
// (insert_rows.pc, precompiled by kazc at build time) inserts 100,000 rows
// of three host variables into a table with a NUMBER(9,2) and a
// VARCHAR2(16) column, one INSERT each, in one transaction; the shell reads
// a script of the same 100,000 INSERTs with the same values as literals
// between BEGIN and COMMIT. Both start from a new database made the same
// way. Prints both times and their ratio; each side runs three times,
// alternating, and its best run counts.
#include <cstdio>
#include <fstream>
#include <string>

#include "../precomp/bench_spawn.h"
#include "test_env.h"
#include "zul73.h"

namespace {

const long kRows = 100000;

const char kTable[] =
    "CREATE TABLE ledger (id INTEGER PRIMARY KEY, amount NUMBER(9,2), label VARCHAR2(16));";

/* A new database at path with the table and the program's account; false
** with the reason printed when it cannot be made. */
bool NewDatabase(const std::string& path) {
  std::remove(path.c_str());
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  char err[512] = "";
  if (zuldb_Create(path.c_str(), err, sizeof err) != 0 ||
      zuldb_SetUser(path.c_str(), "clerk", "quill", 0, err, sizeof err) != 0 ||
      zuldb_RunScript(path.c_str(), kTable, err, sizeof err) != 0) {
    std::fprintf(stderr, "bench_insert_rows: %s: %s\n", path.c_str(), err);
    return false;
  }
  return true;
}

/* The shell's script: the program's rows as literals, in one transaction. */
void WriteScript(const std::string& path) {
  std::ofstream out(path);
  out << "BEGIN;\n";
  char line[160];
  for (long id = 1; id <= kRows; id++) {
    std::snprintf(line, sizeof line,
                  "INSERT INTO ledger (id, amount, label) VALUES (%ld, %.15g, 'row %ld');\n", id,
                  id * 1.25, id);
    out << line;
  }
  out << "COMMIT;\n";
}

}  // namespace

int main() {
  zt::TempDir dir;
  const std::string program = bench_spawn::ProgramDir() + "/insert_rows_program";
  const std::string script = dir / "inserts.sql";
  const std::string lite = dir / "program.db";
  const std::string shell_db = dir / "shell.db";
  WriteScript(script);
  bench_spawn::Measure best_program, best_shell;
  for (int round = 0; round < 3; round++) {
    if (!NewDatabase(lite) || !NewDatabase(shell_db)) return 1;
    bench_spawn::Measure p = bench_spawn::Run({program, lite, std::to_string(kRows)}, false);
    bench_spawn::Measure s = bench_spawn::Run({"sqlite3", shell_db, ".read " + script}, true);
    if (!p.ok || !s.ok) {
      std::fprintf(stderr, "bench_insert_rows: the %s failed\n",
                   p.ok ? "sqlite3 shell" : "program");
      return 1;
    }
    best_program = round == 0 ? p : bench_spawn::Better(best_program, p);
    best_shell = round == 0 ? s : bench_spawn::Better(best_shell, s);
  }
  std::printf("rows: %ld single-row INSERTs in one transaction\n", kRows);
  std::printf("precompiled program (libzulrt):  %.3f s, %.0f rows/s\n", best_program.seconds,
              kRows / best_program.seconds);
  std::printf("sqlite3 shell, the same SQL:     %.3f s, %.0f rows/s\n", best_shell.seconds,
              kRows / best_shell.seconds);
  std::printf("ratio program / shell: %.2f (goal at most 1.00)\n",
              best_program.seconds / best_shell.seconds);
  return 0;
}
