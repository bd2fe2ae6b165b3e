// An embedded-SQL program of eight threads, precompiled with threads=yes:
// each thread allocates a runtime context of its own, makes it current,
// connects in it, inserts its rows, commits and reads them back, while the
// others do the same at the same time, then logs off and frees the
// context. On PostgreSQL all threads share one database and one table; on
// SQLite, whose files take one writer at a time, each thread has a file of
// its own. The program is built in C and in C++, with the sanitizer of the
// build (ThreadSanitizer in the thread-checking build), and every thread
// must have read back exactly its own rows.
#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "esql_program.h"
#include "pg_cluster.h"
#include "zul73.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"
#include "skip_missing.h"

namespace {

const char kProgram[] =
    "#include <pthread.h>\n"
    "#include <stdio.h>\n"
    "#include <string.h>\n"
    "EXEC SQL INCLUDE sqlca;\n"
    "#define THREADS 8\n"
    "#define ROWS 40\n"
    "struct job { int id; int inserted; int failures; int count; int sum; char message[80]; };\n"
    "static const char *where_format;\n"
    "/* statements before any CONTEXT USE run in the default context */\n"
    "static int enable(void)\n"
    "{\n"
    "  EXEC SQL ENABLE THREADS;\n"
    "  return sqlca.sqlcode;\n"
    "}\n"
    "static void note(struct job *job, const struct sqlca *ca)\n"
    "{\n"
    "  if (ca->sqlcode == 0) return;\n"
    "  job->failures++;\n"
    "  snprintf(job->message, sizeof job->message, \"%d %.*s\", ca->sqlcode, "
    "(int)ca->sqlerrm.sqlerrml,\n"
    "           ca->sqlerrm.sqlerrmc);\n"
    "}\n"
    "static void *worker(void *arg)\n"
    "{\n"
    "  struct job *job = (struct job *)arg;\n"
    "  struct sqlca sqlca;\n"
    "  EXEC SQL BEGIN DECLARE SECTION;\n"
    "    sql_context ctx;\n"
    "    char user[20];\n"
    "    char where[300];\n"
    "    int id, k, n, total;\n"
    "  EXEC SQL END DECLARE SECTION;\n"
    "  memset(&sqlca, 0, sizeof sqlca);\n"
    "  id = job->id;\n"
    "  EXEC SQL CONTEXT ALLOCATE :ctx;\n"
    "  note(job, &sqlca);\n"
    "  EXEC SQL CONTEXT USE :ctx;\n"
    "  strcpy(user, \"clerk/quill\");\n"
    "  snprintf(where, sizeof where, where_format, id);\n"
    "  EXEC SQL CONNECT :user USING :where;\n"
    "  note(job, &sqlca);\n"
    "  for (k = 1; k <= ROWS; k++) {\n"
    "    EXEC SQL INSERT INTO rows (thread, k) VALUES (:id, :k);\n"
    "    if (sqlca.sqlcode == 0) job->inserted++;\n"
    "    note(job, &sqlca);\n"
    "    if (k % 10 == 0) {\n"
    "      EXEC SQL COMMIT WORK;\n"
    "      note(job, &sqlca);\n"
    "    }\n"
    "  }\n"
    "  EXEC SQL SELECT COUNT(*), SUM(k) INTO :n, :total FROM rows WHERE thread = :id;\n"
    "  note(job, &sqlca);\n"
    "  job->count = n;\n"
    "  job->sum = total;\n"
    "  EXEC SQL COMMIT WORK RELEASE;\n"
    "  note(job, &sqlca);\n"
    "  EXEC SQL CONTEXT FREE :ctx;\n"
    "  note(job, &sqlca);\n"
    "  return NULL;\n"
    "}\n"
    "int main(int argc, char **argv)\n"
    "{\n"
    "  pthread_t threads[THREADS];\n"
    "  struct job jobs[THREADS];\n"
    "  int i;\n"
    "  if (argc < 2) return 2;\n"
    "  where_format = argv[1];\n"
    "  printf(\"enable threads: %d\\n\", enable());\n"
    "  memset(jobs, 0, sizeof jobs);\n"
    "  for (i = 0; i < THREADS; i++) {\n"
    "    jobs[i].id = i + 1;\n"
    "    if (pthread_create(&threads[i], NULL, worker, &jobs[i]) != 0) return 3;\n"
    "  }\n"
    "  for (i = 0; i < THREADS; i++) pthread_join(threads[i], NULL);\n"
    "  for (i = 0; i < THREADS; i++)\n"
    "    printf(\"thread %d: inserted %d read %d sum %d failures %d%s%s\\n\", jobs[i].id, "
    "jobs[i].inserted,\n"
    "           jobs[i].count, jobs[i].sum, jobs[i].failures, jobs[i].failures ? \" \" : \"\", "
    "jobs[i].message);\n"
    "  return 0;\n"
    "}\n";

/* Each thread's 40 rows numbered 1 to 40: their sum is 820. */
std::string expected() {
  std::string out = "enable threads: 0\n";
  for (int i = 1; i <= 8; i++)
    out += "thread " + std::to_string(i) + ": inserted 40 read 40 sum 820 failures 0\n";
  return out;
}

const char kSchema[] = "CREATE TABLE rows (thread INTEGER, k INTEGER)";

TEST(EsqlThreads, EightThreadsEachWithItsOwnContextAndSession) {
  zt::PgCluster pg;
  ZulTestHome home;
  int round = 0;
  for (const esqlt::Style &style : esqlt::kStyles) {
    SCOPED_TRACE(style.option);
    Home k;
    zt::write_file(k.work / "p.pc", kProgram);
    std::string built = esqlt::build_program(k, style, "-pthread", {"threads=yes"});
    ASSERT_TRUE(built.empty()) << built;

    /* SQLite: a file per thread */
    for (int t = 1; t <= 8; t++)
      ASSERT_EQ(esqlt::make_sqlite(k.work / ("t" + std::to_string(t) + ".db"), kSchema), "");
    kzt::Result lite = esqlt::run_program(k.work.path(), home.home(), "./p " + (k.work / "t%d.db"));
    EXPECT_EQ(lite.out, expected()) << "SQLite";
    EXPECT_EQ(lite.status, 0);

    /* PostgreSQL: one database, all threads in one table */
    if (!pg.skip_reason().empty()) continue;
    ASSERT_TRUE(pg.ok()) << pg.error();
    const std::string dbname = "threads_" + std::to_string(round++);
    zt::AddPgDatabase(pg, home.home(), "svc_" + dbname, dbname, {}, {{"clerk", "quill", 0}});
    ASSERT_EQ(pg.Sql(std::string("SET ROLE clerk;") + kSchema, dbname), "");
    kzt::Result on_pg = esqlt::run_program(k.work.path(), home.home(), "./p svc_" + dbname);
    EXPECT_EQ(on_pg.out, expected()) << "PostgreSQL";
    EXPECT_EQ(on_pg.status, 0);
    EXPECT_EQ(pg.Value("SELECT COUNT(*) || ':' || COUNT(DISTINCT thread) FROM rows", dbname),
              "320:8");
  }
  if (!pg.skip_reason().empty()) ZT_SKIP_MISSING() << "SQLite only: " << pg.skip_reason();
}

}  // namespace
