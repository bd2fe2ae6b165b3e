// A precompiled program's single-row INSERTs on PostgreSQL beside psql
// running a prepared INSERT, in the same run, on one private cluster:
// insert_pairs_program (insert_pairs.pc, precompiled by kazc at build time)
// inserts 100,000 rows of two host variables, one INSERT each, in one
// transaction; psql reads a script that prepares the same INSERT and
// executes it 100,000 times with the same values between BEGIN and COMMIT.
// Each statement of either is one round trip to the server. Both start from
// an empty table. Prints both times and their ratio; each side runs three
// times, alternating, and its best run counts.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "insert_compare.h"
#include "pg_cluster.h"
#include "test_env.h"
#include "zul_pg_database.h"

namespace {

const long kRows = 100000;

/* psql's script: the program's rows through a prepared INSERT, in one
** transaction. */
void WriteScript(const std::string& path) {
  std::ofstream out(path);
  out << "BEGIN;\n"
         "PREPARE ins (integer, varchar) AS INSERT INTO pairs (id, label) VALUES ($1, $2);\n";
  for (long id = 1; id <= kRows; id++) out << "EXECUTE ins(" << id << ", 'row " << id << "');\n";
  out << "COMMIT;\n";
}

}  // namespace

int main() {
  zt::PgCluster pg;
  if (!pg.skip_reason().empty() || !pg.ok()) {
    std::fprintf(stderr, "bench_pg_insert_rows: no cluster: %s%s\n", pg.skip_reason().c_str(),
                 pg.error().c_str());
    return pg.skip_reason().empty() ? 1 : 0;
  }
  zt::TempDir home;
  try {
    zt::AddPgDatabase(pg, home.path(), "bench", "bench", {}, {{"clerk", "quill", 0}});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_pg_insert_rows: %s\n", e.what());
    return 1;
  }
  std::string e = pg.Sql(
      "SET ROLE clerk; CREATE TABLE pairs (id integer PRIMARY KEY, label varchar(16))", "bench");
  if (!e.empty()) {
    std::fprintf(stderr, "bench_pg_insert_rows: %s\n", e.c_str());
    return 1;
  }
  setenv("ZULMAR_HOME", home.path().c_str(), 1);
  setenv("PGPASSWORD", "quill", 1);
  const std::string script = home / "inserts.sql";
  WriteScript(script);
  auto empty = [&pg] { return pg.Sql("TRUNCATE pairs", "bench").empty(); };
  insert_compare::Side program = {
      {bench_spawn::ProgramDir() + "/insert_pairs_program", "bench", std::to_string(kRows)},
      false,
      empty,
      "precompiled program (libzulrt): "};
  insert_compare::Side psql = {{"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pg.host(), "-p",
                                pg.port(), "-U", "clerk", "-d", "bench", "-f", script},
                               true,
                               empty,
                               "psql, a prepared INSERT:        "};
  return insert_compare::Compare("bench_pg_insert_rows",
                                 "single-row INSERTs of two values in one transaction", kRows,
                                 program, psql, "program / psql", 1.10);
}
