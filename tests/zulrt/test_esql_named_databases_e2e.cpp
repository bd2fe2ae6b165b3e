// One embedded-SQL program connected to three databases at once, each a
// session of its own name: two SQLite database files and a database of
// the private PostgreSQL cluster. Rows are read through a cursor declared
// AT the first file and copied into the other two; every COMMIT and
// ROLLBACK acts on its own database only, a statement name declared AT a
// database takes its PREPARE and EXECUTE there, and a released session is
// gone while the others stay. The program is built in C (gcc) and in C++
// (g++); what it prints and what the databases hold afterwards are read
// back.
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
    "#include <stdio.h>\n"
    "#include <string.h>\n"
    "EXEC SQL INCLUDE sqlca;\n"
    "#define SHOW(tag) printf(\"%s: %d %d\\n\", tag, (int)sqlca.sqlcode, (int)sqlca.sqlerrd[2])\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  char user[20];\n"
    "  char where1[300], where2[300], where3[300];\n"
    "  char pgname[10];\n"
    "  int id; char name[21]; int n;\n"
    "  char stmt[100];\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "EXEC SQL DECLARE lite1 DATABASE;\n"
    "EXEC SQL DECLARE lite2 DATABASE;\n"
    "static void counts(const char *tag)\n"
    "{\n"
    "  int a, b;\n"
    "  EXEC SQL AT lite1 SELECT COUNT(*) INTO :n FROM items;\n"
    "  a = sqlca.sqlcode == 0 ? n : sqlca.sqlcode;\n"
    "  EXEC SQL AT lite2 SELECT COUNT(*) INTO :n FROM items;\n"
    "  b = sqlca.sqlcode == 0 ? n : sqlca.sqlcode;\n"
    "  EXEC SQL AT :pgname SELECT COUNT(*) INTO :n FROM items;\n"
    "  printf(\"%s: %d %d %d\\n\", tag, a, b, sqlca.sqlcode == 0 ? n : sqlca.sqlcode);\n"
    "}\n"
    "int main(int argc, char **argv)\n"
    "{\n"
    "  if (argc < 4) return 2;\n"
    "  setvbuf(stdout, NULL, _IONBF, 0);\n"
    "  strcpy(user, \"clerk/quill\");\n"
    "  strcpy(where1, argv[1]); strcpy(where2, argv[2]); strcpy(where3, argv[3]);\n"
    "  strcpy(pgname, \"pgdb\");\n"
    "  EXEC SQL CONNECT :user AT lite1 USING :where1;\n"
    "  SHOW(\"connect lite1\");\n"
    "  EXEC SQL CONNECT :user AT lite2 USING :where2;\n"
    "  SHOW(\"connect lite2\");\n"
    "  EXEC SQL CONNECT :user AT :pgname USING :where3;\n"
    "  SHOW(\"connect pgdb\");\n"
    "  EXEC SQL SELECT COUNT(*) INTO :n FROM items;\n"
    "  printf(\"no default session: %d\\n\", (int)sqlca.sqlcode);\n"
    "  counts(\"start\");\n"
    "  EXEC SQL AT lite1 DECLARE c CURSOR FOR SELECT id, name FROM items ORDER BY id;\n"
    "  EXEC SQL OPEN c;\n"
    "  SHOW(\"open at lite1\");\n"
    "  for (;;) {\n"
    "    EXEC SQL FETCH c INTO :id, :name;\n"
    "    if (sqlca.sqlcode != 0) break;\n"
    "    EXEC SQL AT lite2 INSERT INTO items (id, name) VALUES (:id, :name);\n"
    "    EXEC SQL AT :pgname INSERT INTO items (id, name) VALUES (:id, :name);\n"
    "  }\n"
    "  SHOW(\"fetched to the end\");\n"
    "  EXEC SQL CLOSE c;\n"
    "  counts(\"copied\");\n"
    "  EXEC SQL AT lite2 COMMIT WORK;\n"
    "  EXEC SQL AT :pgname ROLLBACK WORK;\n"
    "  counts(\"lite2 committed, pgdb rolled back\");\n"
    "  EXEC SQL AT lite1 DELETE FROM items WHERE id > 1;\n"
    "  SHOW(\"delete at lite1\");\n"
    "  EXEC SQL AT lite1 ROLLBACK WORK;\n"
    "  counts(\"lite1 rolled back\");\n"
    "  EXEC SQL AT :pgname DECLARE s STATEMENT;\n"
    "  strcpy(stmt, \"INSERT INTO items (id, name) VALUES (9, 'NINE')\");\n"
    "  EXEC SQL PREPARE s FROM :stmt;\n"
    "  SHOW(\"prepare at pgdb\");\n"
    "  EXEC SQL EXECUTE s;\n"
    "  SHOW(\"execute at pgdb\");\n"
    "  EXEC SQL AT :pgname COMMIT WORK;\n"
    "  counts(\"pgdb committed\");\n"
    "  EXEC SQL AT lite1 COMMIT WORK RELEASE;\n"
    "  counts(\"lite1 released\");\n"
    "  EXEC SQL AT lite2 ROLLBACK WORK RELEASE;\n"
    "  EXEC SQL AT :pgname COMMIT WORK RELEASE;\n"
    "  return 0;\n"
    "}\n";

const char kExpected[] =
    "connect lite1: 0 0\n"
    "connect lite2: 0 0\n"
    "connect pgdb: 0 0\n"
    "no default session: -1012\n"
    "start: 3 0 0\n"
    "open at lite1: 0 0\n"
    "fetched to the end: 1403 3\n"
    "copied: 3 3 3\n"
    "lite2 committed, pgdb rolled back: 3 3 0\n"
    "delete at lite1: 0 2\n"
    "lite1 rolled back: 3 3 0\n"
    "prepare at pgdb: 0 0\n"
    "execute at pgdb: 0 1\n"
    "pgdb committed: 3 3 1\n"
    "lite1 released: -1012 3 1\n";

const char kSchema[] = "CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20))";

/* The single number a query of a SQLite database file gives, -1 on failure. */
int sqlite_count(const std::string &path, const char *sql) {
  sqlite3 *db = nullptr;
  int n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

TEST(EsqlNamedDatabases, RowsMoveBetweenTwoSqliteFilesAndPostgres) {
  zt::PgCluster pg;
  if (!pg.skip_reason().empty()) ZT_SKIP_MISSING() << pg.skip_reason();
  ASSERT_TRUE(pg.ok()) << pg.error();
  ZulTestHome home;
  int round = 0;
  for (const esqlt::Style &style : esqlt::kStyles) {
    SCOPED_TRACE(style.option);
    Home k;
    zt::write_file(k.work / "p.pc", kProgram);
    std::string built = esqlt::build_program(k, style);
    ASSERT_TRUE(built.empty()) << built;
    const std::string one = k.work / "one.db", two = k.work / "two.db";
    ASSERT_EQ(esqlt::make_sqlite(one, std::string(kSchema) +
                                          ";\nINSERT INTO items VALUES (1, 'ONE'), (2, 'TWO'), "
                                          "(3, 'THREE');\n"),
              "");
    ASSERT_EQ(esqlt::make_sqlite(two, kSchema), "");
    const std::string dbname = "named_" + std::to_string(round++);
    zt::AddPgDatabase(pg, home.home(), "svc_" + dbname, dbname, {}, {{"clerk", "quill", 0}});
    ASSERT_EQ(pg.Sql(std::string("SET ROLE clerk;") + kSchema, dbname), "");

    kzt::Result r =
        esqlt::run_program(k.work.path(), home.home(),
                           "ZULRT_TRACE=p.trace ./p " + one + " " + two + " svc_" + dbname);
    EXPECT_EQ(r.out, kExpected) << k.read("p.trace");
    EXPECT_EQ(r.status, 0);
    // each database holds what its own commits and rollbacks left (a
    // fetched char array comes back blank-padded, and so went in)
    EXPECT_EQ(sqlite_count(one, "SELECT COUNT(*) FROM items"), 3);
    EXPECT_EQ(sqlite_count(two, "SELECT COUNT(*) FROM items"), 3);
    EXPECT_EQ(
        sqlite_count(two, "SELECT SUM(id) FROM items WHERE RTRIM(name) IN ('ONE', 'TWO', 'THREE')"),
        6);
    EXPECT_EQ(pg.Value("SELECT COUNT(*) || ':' || MAX(name) FROM items", dbname), "1:NINE");
  }
}

}  // namespace
