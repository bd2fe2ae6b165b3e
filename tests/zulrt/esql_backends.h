// Shared by the suites that run embedded-SQL programs on both databases: a
// program is precompiled by kazc, compiled with gcc, linked with
// libzulrt.so and run once against a SQLite database file and once against
// a database of a private PostgreSQL cluster, both made from the same
// schema. Its output must equal the expected text, where "{a|b}" stands for
// a on SQLite and b on PostgreSQL.
#ifndef ZT_ESQL_BACKENDS_H
#define ZT_ESQL_BACKENDS_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen_harness.h"
#include "esql_program.h"
#include "pg_cluster.h"
#include "zul73.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"
#include "skip_missing.h"

/* What every program starts with: esqlt::kLogonPrologue (esql_program.h). */
using esqlt::kLogonPrologue;

/* The expected output on one database: each "{a|b}" as a (SQLite, which
** 0) or b (PostgreSQL, which 1). */
inline std::string expected_on(const std::string &text, int which) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('{', at);
    if (open == std::string::npos) break;
    size_t bar = text.find('|', open), close = text.find('}', open);
    out += text.substr(at, open - at);
    out +=
        which == 0 ? text.substr(open + 1, bar - open - 1) : text.substr(bar + 1, close - bar - 1);
    at = close + 1;
  }
  return out + (at < text.size() ? text.substr(at) : "");
}

/* Programs run with the home and the message files (esql_program.h). */
using esqlt::run_program;

/*
** Precompiles source (with the kazc options given), compiles and links it,
** and runs it with args after the service on SQLite and on PostgreSQL (a
** database named after the program, given pg_schema after schema); each
** run's output must be expected on that database. The PostgreSQL half is
** skipped where no cluster can start here.
*/
inline void run_on_both_backends(zt::PgCluster *pg, const std::string &name,
                                 const std::string &schema, const std::string &source,
                                 const std::string &expected,
                                 const std::vector<std::string> &kazc_options = {},
                                 const std::string &args = std::string(),
                                 const std::string &pg_schema = std::string()) {
  Home k;
  ZulTestHome home;

  /* precompile, compile and link once */
  zt::write_file(k.work / "p.pc", source);
  std::vector<std::string> options = {"iname=p.pc"};
  options.insert(options.end(), kazc_options.begin(), kazc_options.end());
  kzt::Result pre = k.run(options);
  ASSERT_EQ(pre.status, 0) << pre.out;
  const std::string cc =
      std::string("gcc ") + ZT_PROGRAM_FLAGS + " -I " + zt::source_dir() + "/dist/include";
  const std::string lib = zt::bin_dir() + "/../lib";
  kzt::Result comp = shell("cd " + k.work.path() + " && " + cc + " -o p p.c -L " + lib +
                           " -Wl,-rpath," + lib + " -lzulrt");
  ASSERT_EQ(comp.status, 0) << comp.out << "\n---\n" << k.read("p.c");

  /* SQLite */
  const std::string db = k.work / "sqlite.db";
  char err[512] = "";
  ASSERT_EQ(zuldb_Create(db.c_str(), err, sizeof err), 0) << err;
  ASSERT_EQ(zuldb_SetUser(db.c_str(), "clerk", "quill", 0, err, sizeof err), 0) << err;
  ASSERT_EQ(zuldb_RunScript(db.c_str(), schema.c_str(), err, sizeof err), 0) << err;
  kzt::Result lite =
      run_program(k.work.path(), home.home(), "ZULRT_TRACE=sqlite.trace ./p " + db + args);
  EXPECT_EQ(lite.out, expected_on(expected, 0)) << "SQLite\n" << k.read("sqlite.trace");
  EXPECT_EQ(lite.status, 0);

  /* PostgreSQL */
  if (!pg->skip_reason().empty()) ZT_SKIP_MISSING() << pg->skip_reason();
  ASSERT_TRUE(pg->ok()) << pg->error();
  const std::string dbname = "esql_" + name;
  zt::AddPgDatabase(*pg, home.home(), "pgsvc", dbname, {}, {{"clerk", "quill", 0}});
  ASSERT_EQ(pg->Sql("SET ROLE clerk;" + schema + pg_schema, dbname), "");
  kzt::Result out =
      run_program(k.work.path(), home.home(), "ZULRT_TRACE=pg.trace ./p pgsvc" + args);
  EXPECT_EQ(out.out, expected_on(expected, 1)) << "PostgreSQL\n" << k.read("pg.trace");
  EXPECT_EQ(out.status, 0);
}

#endif
