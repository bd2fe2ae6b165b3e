// Embedded-SQL programs from precompiler to run: each program of
// tests/fixtures/esql is precompiled by kazc (the one of the C library's
// headers, threads included, in each parse mode), compiled with gcc, linked with
// libzulrt.so and run against a fresh SQLite database made from the
// fixture schema; its output must match the expected text beside it and
// the database must hold what the program committed, and nothing it rolled
// back.
#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen_harness.h"
#include "zul73.h"

#ifndef ZT_PROGRAM_FLAGS
#define ZT_PROGRAM_FLAGS ""
#endif

namespace {

std::string fixture(const std::string &name) { return zt::source_dir() + "/tests/fixtures/esql/" + name; }

/* Rows of a query, one line per row, columns separated by '|', NULL as
** "NULL"; a failure shows as the error text. */
std::string query(const std::string &db, const std::string &sql) {
  sqlite3 *h = nullptr;
  std::string out;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return "cannot open " + db;
  }
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    out = std::string("error: ") + sqlite3_errmsg(h);
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); i++) {
        const unsigned char *t = sqlite3_column_text(st, i);
        out += (i ? "|" : "") + (t ? std::string(reinterpret_cast<const char *>(t)) : std::string("NULL"));
      }
      out += "\n";
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

/* A database file made from the fixture schema, with the account the
** programs log on as; a failure shows as the error text. */
std::string make_database(const std::string &path) {
  char err[256] = "";
  if (zuldb_Create(path.c_str(), err, sizeof err) != 0 ||
      zuldb_SetUser(path.c_str(), "clerk", "quill", 0, err, sizeof err) != 0 ||
      zuldb_RunScript(path.c_str(), zt::read_file(fixture("schema.sql")).c_str(), err, sizeof err) != 0)
    return err;
  return "";
}

/* One database check after a program's run: a query and its rows. */
struct Check {
  const char *sql;
  const char *rows;
};

struct Program {
  const char *name;
  int status;
  std::vector<Check> checks;
  /* a second unit linked into the program, or null */
  const char *second_unit = nullptr;
  /* the parse mode of the precompiler run, or null for its default */
  const char *parse = nullptr;
};

/* The rows the program of the C library's headers leaves, in every parse mode. */
const std::vector<Check> kSysheadersChecks = {
    {"SELECT worker, total, label FROM slices ORDER BY worker",
     "0|31125.0|slice-0\n1|93625.0|slice-1\n2|156125.0|slice-2\n3|218625.0|slice-3\n"}};

const Program kPrograms[] = {
    {"report", 0, {{"SELECT COUNT(*) FROM repair", "9\n"}}},
    {"orders",
     0,
     {{"SELECT orderno, customer, note, total FROM orders ORDER BY orderno",
       "1001|O'Hara & Sons|deliver by noon|3.5\n1003|\"Quoted\" Inc|NULL|0.0\n"},
      {"SELECT orderno, lineno, item, qty, price FROM order_lines ORDER BY orderno, lineno",
       "1001|1|bolt|10|0.25\n1001|2|nut|10|0.1\n1003|1|spring|4|1.5\n"}}},
    {"bulk",
     0,
     {{"SELECT ticket, rider, labour FROM repair WHERE bay_id = 6 ORDER BY ticket",
       "301|Ines|19.75\n304|Tomasz|32.25\n307|Bo|NULL\n310|Yuki|57.25\n313|Rafferty|69.75\n"
       "351|Ines|19.75\n354|Tomasz|32.25\n"}}},
    {"dynamic",
     0,
     {{"SELECT id, note FROM audit_log ORDER BY id", "1|it's one\n2|it's two\n3|late\n4|late\n"}}},
    {"errors", 0, {{"SELECT COUNT(*), SUM(labour) FROM repair", "9|669.25\n"}}},
    {"ledger", 0, {{"SELECT COUNT(*) FROM repair", "9\n"}}, "ledger_count"},
    {"sysheaders", 0, kSysheadersChecks, nullptr, "none"},
    {"sysheaders", 0, kSysheadersChecks, nullptr, "partial"},
    {"sysheaders", 0, kSysheadersChecks, nullptr, "full"},
};

/* The calls each kind of statement makes, as the library's trace records
** them (statement code, iterations, binds as mode:type:length and whether
** an indicator goes with it): mode 1 input, 2 output; types 3 integer,
** 4 float, 97 NUL-terminated character array, 10 an absent CONNECT value;
** CONNECT runs 10 iterations, host arrays their dimension or the FOR
** count. */
struct TraceCase {
  const char *program;
  const char *kind;
  const char *record;
};

const TraceCase kTraceCases[] = {
    {"report", "CONNECT user IDENTIFIED BY password USING database",
     "code=27 iters=10 binds=3 bind=1:97:20:- bind=1:97:20:- bind=1:97:256:-"},
    {"orders", "CONNECT with the whole logon",
     "code=27 iters=10 binds=3 bind=1:97:300:- bind=1:10:0:- bind=1:10:0:-"},
    {"report", "OPEN of a declared query with an input", "code=9 iters=1 binds=1 bind=1:3:4:-"},
    {"report", "FETCH with an indicator",
     "code=13 iters=1 binds=3 bind=2:97:13:- bind=2:4:8:- bind=2:4:8:i"},
    {"report", "CLOSE", "code=15 iters=1 binds=0"},
    {"report", "SELECT INTO: outputs, then inputs",
     "code=4 iters=1 binds=2 bind=2:3:4:- bind=1:3:4:-"},
    {"report", "COMMIT RELEASE", "code=30 iters=1 binds=0"},
    {"orders", "INSERT with an indicator",
     "code=3 iters=1 binds=3 bind=1:3:4:- bind=1:97:21:- bind=1:97:31:i"},
    {"orders", "DELETE with a literal beside the bind", "code=2 iters=1 binds=1 bind=1:3:4:-"},
    {"orders", "UPDATE using one variable twice",
     "code=5 iters=1 binds=2 bind=1:3:4:- bind=1:3:4:-"},
    {"orders", "COMMIT", "code=29 iters=1 binds=0"},
    {"orders", "ROLLBACK", "code=31 iters=1 binds=0"},
    {"orders", "ROLLBACK RELEASE", "code=32 iters=1 binds=0"},
    {"bulk", "INSERT of host arrays",
     "code=3 iters=5 binds=3 bind=1:3:4:- bind=1:97:13:- bind=1:4:8:i"},
    {"bulk", "INSERT with FOR", "code=3 iters=2 binds=3 bind=1:3:4:- bind=1:97:13:- bind=1:4:8:i"},
    {"bulk", "array FETCH", "code=13 iters=4 binds=3 bind=2:3:4:- bind=2:97:13:- bind=2:4:8:i"},
    {"bulk", "array SELECT INTO", "code=4 iters=10 binds=1 bind=2:4:8:i"},
    {"dynamic", "EXECUTE IMMEDIATE of a literal", "code=24 iters=1 binds=0"},
    {"dynamic", "EXECUTE IMMEDIATE of a host string", "code=24 iters=1 binds=1 bind=1:97:200:-"},
    {"dynamic", "PREPARE of a host string", "code=17 iters=1 binds=1 bind=1:97:200:-"},
    {"dynamic", "PREPARE of a literal", "code=17 iters=1 binds=0"},
    {"dynamic", "EXECUTE USING", "code=21 iters=1 binds=2 bind=1:3:4:- bind=1:97:41:-"},
    {"dynamic", "OPEN USING of a prepared query", "code=45 iters=1 binds=1 bind=1:3:4:-"},
    {"errors", "SELECT INTO a short array with an indicator",
     "code=4 iters=1 binds=2 bind=2:97:4:i bind=1:3:4:-"},
};

/* The trace's records without statement number, line, status and text,
** each line framed by newlines. */
std::string trace_records(const std::string &trace) {
  std::string out = "\n";
  size_t at = 0;
  while (at < trace.size()) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(at, end - at);
    at = end + 1;
    const std::string head = "sqlcxt code=";
    if (line.compare(0, head.size(), head) != 0) continue;
    size_t number = line.find(" number="), iters = line.find(" iters="), result = line.find(" result=");
    if (number == std::string::npos || iters == std::string::npos || result == std::string::npos) continue;
    out += line.substr(7, number - 7) + line.substr(iters, result - iters) + "\n";
  }
  return out;
}

class EsqlPrograms : public ::testing::TestWithParam<Program> {};

/* Runs a shell command in dir with the leak checker on; where the leak
** checker cannot work here (it needs to stop the process's threads), the
** run is repeated without it. */
kzt::Result run_checked(const std::string &dir, const std::string &cmd) {
  std::string prefix = "cd " + dir + " && ZULMAR_MESSAGES=" + zt::source_dir() + "/messages ";
  kzt::Result r = shell(prefix + "ASAN_OPTIONS=detect_leaks=1 " + cmd);
  if (r.out.find("LeakSanitizer has encountered a fatal error") != std::string::npos)
    r = shell(prefix + "ASAN_OPTIONS=detect_leaks=0 " + cmd);
  return r;
}

TEST_P(EsqlPrograms, PrecompileCompileLinkRun) {
  const Program &p = GetParam();
  const std::string name = p.name;
  Home k;
  std::vector<std::string> units{name};
  if (p.second_unit) units.push_back(p.second_unit);
  const std::string db = k.work / "fixture.db";
  ASSERT_EQ(make_database(db), "");

  /* every unit precompiled in the same second: their clock-derived values
  ** are equal */
  const std::string cc = std::string("gcc ") + ZT_PROGRAM_FLAGS + " -I " + zt::source_dir() + "/dist/include";
  std::string objects;
  for (const std::string &u : units) {
    zt::write_file(k.work / (u + ".pc"), zt::read_file(fixture(u + ".pc")));
    std::vector<std::string> args{"iname=" + u + ".pc"};
    if (p.parse) args.push_back(std::string("parse=") + p.parse);
    kzt::Result pre = k.run(args);
    ASSERT_EQ(pre.status, 0) << pre.out;
    kzt::Result comp = shell("cd " + k.work.path() + " && " + cc + " -c " + u + ".c -o " + u + ".o");
    ASSERT_EQ(comp.status, 0) << comp.out << "\n---\n" << k.read(u + ".c");
    objects += " " + u + ".o";
  }
  const std::string lib = zt::bin_dir() + "/../lib";
  kzt::Result link = shell("cd " + k.work.path() + " && " + cc + " -o " + name + objects + " -L " + lib +
                           " -Wl,-rpath," + lib + " -lzulrt");
  ASSERT_EQ(link.status, 0) << link.out;

  kzt::Result run = run_checked(k.work.path(), "ZULRT_TRACE=trace.log ./" + name + " " + db);
  EXPECT_EQ(run.status, p.status) << run.out;
  EXPECT_EQ(run.out, zt::read_file(fixture(name + ".out"))) << k.read("trace.log");
  for (const Check &c : p.checks) EXPECT_EQ(query(db, c.sql), c.rows) << c.sql;
  const std::string records = trace_records(k.read("trace.log"));
  for (const TraceCase &t : kTraceCases)
    if (name == t.program) {
      EXPECT_NE(records.find("\n" + std::string(t.record) + "\n"), std::string::npos)
          << t.kind << "\n"
          << records;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EsqlPrograms, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program> &i) {
                           return std::string(i.param.name) +
                                  (i.param.parse ? std::string("_") + i.param.parse : "");
                         });

}  // namespace
