// Embedded-SQL programs run on both databases: each program of the tables
// below is precompiled by kazc, compiled with gcc, linked with libzulrt.so
// and run once against a SQLite database file and once against a database
// of a private PostgreSQL cluster, both made from the same schema. What a
// program prints (each statement's sqlcode and row count, and the values it
// read back) must be the same on both, and equal to the expected text;
// where a backend must refuse a statement, the expected text of that
// backend says so.
#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen_harness.h"
#include "pg_cluster.h"
#include "zul73.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"

#ifndef ZT_PROGRAM_FLAGS
#define ZT_PROGRAM_FLAGS ""
#endif

namespace {

/* The tables every program starts from, the same text on both databases. */
const char kSchema[] =
    "CREATE TABLE dept (deptno INTEGER PRIMARY KEY, dname VARCHAR(14));\n"
    "CREATE TABLE emp (empno INTEGER PRIMARY KEY, ename VARCHAR(10), sal DOUBLE PRECISION, deptno INTEGER);\n"
    "CREATE TABLE texts (id INTEGER PRIMARY KEY, a VARCHAR(40), b VARCHAR(40), c VARCHAR(40), n INTEGER);\n"
    "INSERT INTO dept VALUES (10, 'ACCOUNTING'), (20, 'RESEARCH'), (30, 'SALES'), (40, 'OPERATIONS');\n"
    "INSERT INTO emp VALUES (7369, 'SMITH', 800, 20), (7499, 'ALLEN', 1600, 30), (7566, 'JONES', 2975, 20),\n"
    "  (7782, 'CLARK', 2450, 10), (7788, 'SCOTT', 3000, 20), (7844, 'TURNER', 1500, 30);\n";

/* What every program starts with: the communications area, a logon to the
** service named by argv[1] and SHOW, which prints a step's outcome. */
const char kPrologue[] =
    "#include <stdio.h>\n"
    "#include <string.h>\n"
    "EXEC SQL INCLUDE sqlca;\n"
    "#define SHOW(tag) printf(\"%s: %d %d\\n\", tag, (int)sqlca.sqlcode, (int)sqlca.sqlerrd[2])\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  char logon[300];\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "static int logon_to(const char *service)\n"
    "{\n"
    "  snprintf(logon, sizeof logon, \"scott/tiger@%s\", service);\n"
    "  EXEC SQL CONNECT :logon;\n"
    "  if (sqlca.sqlcode != 0) { SHOW(\"connect\"); return 1; }\n"
    "  return 0;\n"
    "}\n";

struct Program {
  const char *name;
  const char *body;        /* declarations and main, after the prologue */
  const char *expected;    /* its output on both databases */
  const char *sqlite_only; /* when not null: SQLite's output differs, it is this */
  const char *pg_only;     /* when not null: PostgreSQL's output differs, it is this */
};

const Program kPrograms[] = {
    /* Transactions: a ROLLBACK undoes everything since the last commit,
    ** savepoints included; ROLLBACK TO undoes back to the savepoint; LOCK
    ** TABLE and SET TRANSACTION run inside the transaction. */
    {"transactions",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  double sal;\n"
     "  int n;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "static void show_sal(const char *tag)\n"
     "{\n"
     "  EXEC SQL SELECT sal INTO :sal FROM emp WHERE empno = 7788;\n"
     "  printf(\"%s: %d sal %.0f\\n\", tag, (int)sqlca.sqlcode, sal);\n"
     "}\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL UPDATE emp SET sal = 3001 WHERE empno = 7788;\n"
     "  SHOW(\"update\");\n"
     "  EXEC SQL SAVEPOINT before_bonus;\n"
     "  SHOW(\"savepoint\");\n"
     "  EXEC SQL UPDATE emp SET sal = sal + 500 WHERE empno = 7788;\n"
     "  show_sal(\"after bonus\");\n"
     "  EXEC SQL ROLLBACK WORK;\n"
     "  SHOW(\"rollback\");\n"
     "  show_sal(\"after rollback\");\n"
     "  EXEC SQL UPDATE emp SET sal = 3100 WHERE empno = 7788;\n"
     "  EXEC SQL SAVEPOINT sp1;\n"
     "  EXEC SQL UPDATE emp SET sal = 3200 WHERE empno = 7788;\n"
     "  EXEC SQL SAVEPOINT sp2;\n"
     "  EXEC SQL UPDATE emp SET sal = 3300 WHERE empno = 7788;\n"
     "  EXEC SQL ROLLBACK TO SAVEPOINT sp2;\n"
     "  SHOW(\"rollback to sp2\");\n"
     "  show_sal(\"at sp2\");\n"
     "  EXEC SQL ROLLBACK WORK TO sp1;\n"
     "  SHOW(\"rollback to sp1\");\n"
     "  show_sal(\"at sp1\");\n"
     "  EXEC SQL ROLLBACK TO SAVEPOINT no_such;\n"
     "  printf(\"unknown savepoint fails: %d\\n\", sqlca.sqlcode < 0);\n"
     "  EXEC SQL UPDATE emp SET sal = sal + 1 WHERE empno = 7788;\n"
     "  SHOW(\"update after failure\");\n"
     "  EXEC SQL COMMIT WORK;\n"
     "  show_sal(\"committed\");\n"
     "  EXEC SQL LOCK TABLE emp IN EXCLUSIVE MODE;\n"
     "  SHOW(\"lock table\");\n"
     "  EXEC SQL DELETE FROM emp WHERE empno = 7369;\n"
     "  EXEC SQL ROLLBACK;\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM emp;\n"
     "  printf(\"rows after locked rollback: %d\\n\", n);\n"
     "  EXEC SQL SET TRANSACTION READ ONLY;\n"
     "  SHOW(\"set transaction read only\");\n"
     "  EXEC SQL DELETE FROM emp WHERE empno = 7369;\n"
     "  printf(\"write in read-only transaction fails: %d\\n\", sqlca.sqlcode < 0);\n"
     "  EXEC SQL COMMIT;\n"
     "  EXEC SQL SET TRANSACTION READ WRITE;\n"
     "  SHOW(\"set transaction read write\");\n"
     "  EXEC SQL DELETE FROM emp WHERE empno = 7369;\n"
     "  SHOW(\"delete\");\n"
     "  EXEC SQL ROLLBACK WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "update: 0 1\n"
     "savepoint: 0 0\n"
     "after bonus: 0 sal 3501\n"
     "rollback: 0 0\n"
     "after rollback: 0 sal 3000\n"
     "rollback to sp2: 0 0\n"
     "at sp2: 0 sal 3200\n"
     "rollback to sp1: 0 0\n"
     "at sp1: 0 sal 3100\n"
     "unknown savepoint fails: 1\n"
     "update after failure: 0 1\n"
     "committed: 0 sal 3101\n"
     "lock table: 0 0\n"
     "rows after locked rollback: 6\n"
     "set transaction read only: 0 0\n"
     "write in read-only transaction fails: 1\n"
     "set transaction read write: 0 0\n"
     "delete: 0 1\n",
     nullptr, nullptr},
};

/* The private cluster, started once for the suite. */
zt::PgCluster *g_pg = nullptr;

class EsqlBackends : public ::testing::TestWithParam<Program> {
 protected:
  static void SetUpTestSuite() { g_pg = new zt::PgCluster; }
  static void TearDownTestSuite() {
    delete g_pg;
    g_pg = nullptr;
  }
};

/* Runs a shell command in dir; where the leak checker cannot work here, the
** run is repeated without it. */
kzt::Result run_program(const std::string &dir, const std::string &home, const std::string &cmd) {
  std::string prefix = "cd " + dir + " && ZULMAR_HOME=" + home + " ZULMAR_MESSAGES=" + zt::source_dir() + "/messages ";
  kzt::Result r = shell(prefix + "ASAN_OPTIONS=detect_leaks=1 " + cmd);
  if (r.out.find("LeakSanitizer has encountered a fatal error") != std::string::npos)
    r = shell(prefix + "ASAN_OPTIONS=detect_leaks=0 " + cmd);
  return r;
}

TEST_P(EsqlBackends, SameOutcomeOnSqliteAndPostgres) {
  const Program &p = GetParam();
  Home k;
  ZulTestHome home;

  /* precompile, compile and link once */
  zt::write_file(k.work / "p.pc", std::string(kPrologue) + p.body);
  kzt::Result pre = k.run({"iname=p.pc"});
  ASSERT_EQ(pre.status, 0) << pre.out;
  const std::string cc = std::string("gcc ") + ZT_PROGRAM_FLAGS + " -I " + zt::source_dir() + "/dist/include";
  const std::string lib = zt::bin_dir() + "/../lib";
  kzt::Result comp = shell("cd " + k.work.path() + " && " + cc + " -o p p.c -L " + lib + " -Wl,-rpath," + lib +
                           " -lzulrt");
  ASSERT_EQ(comp.status, 0) << comp.out << "\n---\n" << k.read("p.c");

  /* SQLite */
  const std::string db = k.work / "sqlite.db";
  char err[512] = "";
  ASSERT_EQ(zuldb_Create(db.c_str(), err, sizeof err), 0) << err;
  ASSERT_EQ(zuldb_SetUser(db.c_str(), "scott", "tiger", 0, err, sizeof err), 0) << err;
  ASSERT_EQ(zuldb_RunScript(db.c_str(), kSchema, err, sizeof err), 0) << err;
  kzt::Result lite = run_program(k.work.path(), home.home(), "ZULRT_TRACE=sqlite.trace ./p " + db);
  EXPECT_EQ(lite.out, p.sqlite_only ? p.sqlite_only : p.expected) << "SQLite\n" << k.read("sqlite.trace");
  EXPECT_EQ(lite.status, 0);

  /* PostgreSQL */
  if (!g_pg->skip_reason().empty()) GTEST_SKIP() << g_pg->skip_reason();
  ASSERT_TRUE(g_pg->ok()) << g_pg->error();
  const std::string dbname = std::string("esql_") + p.name;
  zt::AddPgDatabase(*g_pg, home.home(), "pgsvc", dbname, {}, {{"scott", "tiger", 0}});
  ASSERT_EQ(g_pg->Sql(std::string("SET ROLE scott;") + kSchema, dbname), "");
  kzt::Result pg = run_program(k.work.path(), home.home(), "ZULRT_TRACE=pg.trace ./p pgsvc");
  EXPECT_EQ(pg.out, p.pg_only ? p.pg_only : p.expected) << "PostgreSQL\n" << k.read("pg.trace");
  EXPECT_EQ(pg.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, EsqlBackends, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program> &i) { return std::string(i.param.name); });

}  // namespace
