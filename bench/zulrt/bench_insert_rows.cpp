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

#include "insert_compare.h"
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
  const std::string script = dir / "inserts.sql";
  const std::string lite = dir / "program.db";
  const std::string shell_db = dir / "shell.db";
  WriteScript(script);
  insert_compare::Side program = {
      {bench_spawn::ProgramDir() + "/insert_rows_program", lite, std::to_string(kRows)},
      false,
      [&] { return NewDatabase(lite); },
      "precompiled program (libzulrt): "};
  insert_compare::Side shell = {{"sqlite3", shell_db, ".read " + script},
                                true,
                                [&] { return NewDatabase(shell_db); },
                                "sqlite3 shell, the same SQL:    "};
  return insert_compare::Compare("bench_insert_rows", "single-row INSERTs in one transaction",
                                 kRows, program, shell, "program / shell", 1.00);
}
