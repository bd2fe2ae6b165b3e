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

/* In the including test's own unnamed namespace, as the harness's Home is. */
namespace {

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

/* Where a program's output first leaves the expected text: "line N:
** printed [...], expected [...]" for the first line that differs (a line
** missing reads as "(none)"), or an empty text when they agree. */
inline std::string first_difference(const std::string &printed, const std::string &expected) {
  size_t p = 0, e = 0;
  for (int line = 1; p < printed.size() || e < expected.size(); line++) {
    size_t pe = printed.find('\n', p), ee = expected.find('\n', e);
    std::string a = p < printed.size() ? printed.substr(p, pe - p) : "(none)";
    std::string b = e < expected.size() ? expected.substr(e, ee - e) : "(none)";
    if (a != b)
      return "line " + std::to_string(line) + ": printed [" + a + "], expected [" + b + "]\n";
    p = pe == std::string::npos ? printed.size() : pe + 1;
    e = ee == std::string::npos ? expected.size() : ee + 1;
  }
  return std::string();
}

/* Programs run with the home and the message files (esql_program.h). */
using esqlt::run_program;

/* The diagnostics kazc reported ("kazc: KCC-I-02605 ...", one line), or
** an empty text when it reported none. */
inline std::string kazc_codes(const std::string &out) {
  std::string codes;
  for (size_t at = out.find("KCC-"); at != std::string::npos; at = out.find("KCC-", at + 1))
    codes += " " + out.substr(at, 11);
  return codes.empty() ? codes : "kazc:" + codes + "\n";
}

/*
** Precompiles source (with the kazc options given), compiles and links it,
** and runs it with args after the service on SQLite and on PostgreSQL (a
** database named after the program, given pg_schema after schema); each
** run's output must be expected on that database. The PostgreSQL half is
** skipped where no cluster can start here. With checked, the program is
** precompiled on each database with sqlcheck=semantics against that
** database, and the output expected starts with kazc's diagnostics
** (kazc_codes): notes let the program be built, errors do not.
*/
inline void run_on_both_backends(zt::PgCluster *pg, const std::string &name,
                                 const std::string &schema, const std::string &source,
                                 const std::string &expected,
                                 const std::vector<std::string> &kazc_options = {},
                                 const std::string &args = std::string(),
                                 const std::string &pg_schema = std::string(),
                                 bool checked = false) {
  Home k;
  ZulTestHome home;

  /* precompile (against the service, when checked), compile and link */
  zt::write_file(k.work / "p.pc", source);
  std::string noted;
  auto build = [&](const std::string &service) {
    std::vector<std::string> options = {"iname=p.pc"};
    options.insert(options.end(), kazc_options.begin(), kazc_options.end());
    if (!service.empty()) {
      options.push_back("sqlcheck=semantics");
      options.push_back("userid=clerk/quill@" + service);
    }
    kzt::Result pre = k.run(options);
    noted = service.empty() ? std::string() : kazc_codes(pre.out);
    bool notes_only = pre.status == 3 && pre.out.find("KCC-I-") != std::string::npos &&
                      pre.out.find("KCC-S-") == std::string::npos &&
                      pre.out.find("KCC-F-") == std::string::npos &&
                      pre.out.find("KCC-W-") == std::string::npos;
    if (pre.status != 0 && !(checked && notes_only)) return pre.out;
    const std::string cc =
        std::string("gcc ") + ZT_PROGRAM_FLAGS + " -I " + zt::source_dir() + "/dist/include";
    const std::string lib = zt::bin_dir() + "/../lib";
    kzt::Result comp = shell("cd " + k.work.path() + " && " + cc + " -o p p.c -L " + lib +
                             " -Wl,-rpath," + lib + " -lzulrt");
    return comp.status == 0 ? std::string() : comp.out + "\n---\n" + k.read("p.c");
  };
  if (!checked) {
    std::string failed = build("");
    ASSERT_EQ(failed, "");
  }

  /* SQLite */
  const std::string db = k.work / "sqlite.db";
  char err[512] = "";
  ASSERT_EQ(zuldb_Create(db.c_str(), err, sizeof err), 0) << err;
  ASSERT_EQ(zuldb_SetUser(db.c_str(), "clerk", "quill", 0, err, sizeof err), 0) << err;
  ASSERT_EQ(zuldb_RunScript(db.c_str(), schema.c_str(), err, sizeof err), 0) << err;
  if (checked) {
    zt::write_file(k.home / "database/services.map", "lite = " + db + "\n");
    std::string failed = build("lite");
    ASSERT_EQ(failed, "");
  }
  kzt::Result lite =
      run_program(k.work.path(), home.home(), "ZULRT_TRACE=sqlite.trace ./p " + db + args);
  EXPECT_EQ(noted + lite.out, expected_on(expected, 0))
      << "SQLite " << first_difference(noted + lite.out, expected_on(expected, 0))
      << k.read("sqlite.trace");
  EXPECT_EQ(lite.status, 0);

  /* PostgreSQL */
  if (!pg->skip_reason().empty()) ZT_SKIP_MISSING() << pg->skip_reason();
  ASSERT_TRUE(pg->ok()) << pg->error();
  const std::string dbname = "esql_" + name;
  zt::AddPgDatabase(*pg, home.home(), "pgsvc", dbname, {}, {{"clerk", "quill", 0}});
  ASSERT_EQ(pg->Sql("SET ROLE clerk;" + schema + pg_schema, dbname), "");
  if (checked) {
    zt::write_file(k.home / "database/services.map", "pgsvc = " + pg->Descriptor(dbname) + "\n");
    std::string failed = build("pgsvc");
    ASSERT_EQ(failed, "");
  }
  kzt::Result out =
      run_program(k.work.path(), home.home(), "ZULRT_TRACE=pg.trace ./p pgsvc" + args);
  EXPECT_EQ(noted + out.out, expected_on(expected, 1))
      << "PostgreSQL " << first_difference(noted + out.out, expected_on(expected, 1))
      << k.read("pg.trace");
  EXPECT_EQ(out.status, 0);
}

}  // namespace

#endif
