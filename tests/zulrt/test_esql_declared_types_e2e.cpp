// Embedded-SQL programs whose host variables take their form from the
// program's declarations: EXEC SQL TYPE and VAR (each external datatype
// the run-time library converts, in and back out; one it cannot convert
// fails at run time with a message, writing nothing), host arrays bound
// with their ARRAYLEN count, and EXEC ZULMAR OPTION changing how later
// statements are generated. Each program is built in C and in C++ and run
// on a SQLite database file and on a database of the private PostgreSQL
// cluster; its output must be the expected text on both.
#include <string>

#include <gtest/gtest.h>

#include "esql_program.h"
#include "pg_cluster.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"
#include "skip_missing.h"

namespace {

const char kSchema[] =
    "CREATE TABLE vals (id INTEGER PRIMARY KEY, s VARCHAR(40), n BIGINT, d DOUBLE PRECISION)";

struct Program {
  const char *name;
  const char *body;
  const char *expected;
  bool warnings = false; /* kazc warns about the program (and so ends with 3) */
};

const Program kPrograms[] = {
    /* Every datatype a value goes in and comes back out through: strings
    ** (NUL-terminated, blank-padded with and without terminator, with a
    ** length field), integers of 2, 4 and 8 bytes, unsigned, floating
    ** point, and a typedef name given a datatype; DATE has no conversion
    ** here and fails cleanly, leaving the variable as it was. */
    {"type_and_var",
     "typedef char txt_t[16];\n"
     "EXEC SQL TYPE txt_t IS STRING(16);\n"
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int id;\n"
     "  char s[21];\n"
     "  EXEC SQL VAR s IS STRING(21);\n"
     "  char cz[11];\n"
     "  EXEC SQL VAR cz IS CHARZ(11);\n"
     "  char cf[8];\n"
     "  EXEC SQL VAR cf IS CHARF(8);\n"
     "  struct { unsigned short len; char arr[30]; } vc;\n"
     "  EXEC SQL VAR vc IS VARCHAR(30);\n"
     "  short small;\n"
     "  EXEC SQL VAR small IS INTEGER;\n"
     "  long big;\n"
     "  EXEC SQL VAR big IS INTEGER;\n"
     "  unsigned int u;\n"
     "  EXEC SQL VAR u IS UNSIGNED;\n"
     "  double dp;\n"
     "  EXEC SQL VAR dp IS DOUBLE PRECISION;\n"
     "  float fl;\n"
     "  EXEC SQL VAR fl IS REAL;\n"
     "  txt_t t;\n"
     "  char day[7];\n"
     "  EXEC SQL VAR day IS DATE;\n"
     "  short ind;\n"
     "  EXEC SQL VAR ind IS SMALLINT;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  strcpy(s, \"string\"); strcpy(cz, \"charz\"); memcpy(cf, \"charf   \", 8);\n"
     "  strcpy(vc.arr, \"varchar\"); vc.len = 7;\n"
     "  EXEC SQL INSERT INTO vals (id, s) VALUES (1, :s);\n"
     "  EXEC SQL INSERT INTO vals (id, s) VALUES (2, :cz);\n"
     "  EXEC SQL INSERT INTO vals (id, s) VALUES (3, :cf);\n"
     "  EXEC SQL INSERT INTO vals (id, s) VALUES (4, :vc);\n"
     "  small = -12345; big = 9000000000L; u = 4000000000U; dp = 2.5; fl = 0.25f;\n"
     "  EXEC SQL INSERT INTO vals (id, n, d) VALUES (5, :small, :dp);\n"
     "  EXEC SQL INSERT INTO vals (id, n, d) VALUES (6, :big, :fl);\n"
     "  EXEC SQL INSERT INTO vals (id, n) VALUES (7, :u);\n"
     "  strcpy(t, \"typedef text\");\n"
     "  EXEC SQL INSERT INTO vals (id, s) VALUES (8, :t);\n"
     "  SHOW(\"inserted\");\n"
     "  memset(s, 'x', sizeof s); memset(cz, 'x', sizeof cz); memset(cf, 'x', sizeof cf);\n"
     "  memset(&vc, 'x', sizeof vc); memset(t, 'x', sizeof t);\n"
     "  EXEC SQL SELECT s INTO :s FROM vals WHERE id = 1;\n"
     "  printf(\"string: %d [%s]\\n\", (int)sqlca.sqlcode, s);\n"
     "  EXEC SQL SELECT s INTO :cz FROM vals WHERE id = 2;\n"
     "  printf(\"charz: %d [%s]\\n\", (int)sqlca.sqlcode, cz);\n"
     "  EXEC SQL SELECT s INTO :cf FROM vals WHERE id = 3;\n"
     "  printf(\"charf: %d [%.8s]\\n\", (int)sqlca.sqlcode, cf);\n"
     "  EXEC SQL SELECT s INTO :vc FROM vals WHERE id = 4;\n"
     "  printf(\"varchar: %d [%.*s] %d\\n\", (int)sqlca.sqlcode, (int)vc.len, vc.arr, "
     "(int)vc.len);\n"
     "  EXEC SQL SELECT s INTO :t FROM vals WHERE id = 8;\n"
     "  printf(\"typedef: %d [%s]\\n\", (int)sqlca.sqlcode, t);\n"
     "  small = 0; big = 0; u = 0; dp = 0; fl = 0;\n"
     "  EXEC SQL SELECT n, d INTO :small, :dp FROM vals WHERE id = 5;\n"
     "  printf(\"short, double: %d %d %.2f\\n\", (int)sqlca.sqlcode, small, dp);\n"
     "  EXEC SQL SELECT n, d INTO :big, :fl FROM vals WHERE id = 6;\n"
     "  printf(\"long, float: %d %ld %.2f\\n\", (int)sqlca.sqlcode, big, fl);\n"
     "  EXEC SQL SELECT n INTO :u FROM vals WHERE id = 7;\n"
     "  printf(\"unsigned: %d %u\\n\", (int)sqlca.sqlcode, u);\n"
     "  EXEC SQL SELECT s INTO :s:ind FROM vals WHERE id = 5;\n"
     "  printf(\"null with a smallint indicator: %d %d\\n\", (int)sqlca.sqlcode, ind);\n"
     "  memcpy(day, \"same\", 5);\n"
     "  EXEC SQL SELECT s INTO :day FROM vals WHERE id = 1;\n"
     "  printf(\"date has no conversion: %d %s\\n\", sqlca.sqlcode < 0, day);\n"
     "  EXEC SQL ROLLBACK WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "inserted: 0 1\n"
     "string: 0 [string]\n"
     "charz: 0 [charz     ]\n"
     "charf: 0 [charf   ]\n"
     "varchar: 0 [varchar] 7\n"
     "typedef: 0 [typedef text]\n"
     "short, double: 0 -12345 2.50\n"
     "long, float: 0 9000000000 0.25\n"
     "unsigned: 0 4000000000\n"
     "null with a smallint indicator: 0 -1\n"
     "date has no conversion: 1 same\n"},
    /* ARRAYLEN: EXECUTE of a prepared INSERT runs as many rows as the
    ** count variable says (never more than the arrays hold), while a
    ** static INSERT binds the arrays whole. */
    {"arraylen",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int ids[8]; double ds[8]; int count; int n; char sql[80];\n"
     "  EXEC SQL ARRAYLEN ids (count);\n"
     "  EXEC SQL ARRAYLEN ds (count);\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  int i;\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  for (i = 0; i < 8; i++) { ids[i] = i + 1; ds[i] = i * 0.5; }\n"
     "  strcpy(sql, \"INSERT INTO vals (id, d) VALUES (:a, :b)\");\n"
     "  EXEC SQL PREPARE ins FROM :sql;\n"
     "  count = 3;\n"
     "  EXEC SQL EXECUTE ins USING :ids, :ds;\n"
     "  SHOW(\"execute with a count of 3\");\n"
     "  for (i = 0; i < 8; i++) ids[i] += 100;\n"
     "  count = 50;\n"
     "  EXEC SQL EXECUTE ins USING :ids, :ds;\n"
     "  SHOW(\"a count beyond the arrays\");\n"
     "  for (i = 0; i < 8; i++) ids[i] += 100;\n"
     "  count = 2;\n"
     "  EXEC SQL INSERT INTO vals (id, d) VALUES (:ids, :ds);\n"
     "  SHOW(\"static insert binds the arrays whole\");\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM vals;\n"
     "  printf(\"rows: %d\\n\", n);\n"
     "  EXEC SQL ROLLBACK WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "execute with a count of 3: 0 3\n"
     "a count beyond the arrays: 0 8\n"
     "static insert binds the arrays whole: 0 8\n"
     "rows: 19\n",
     true},
    /* EXEC ZULMAR OPTION: SELECT INTO of several rows is an error until
    ** select_error=no; after maxliteral=16 a long statement goes out in
    ** pieces and still runs whole; release_cursor and maxopencursors change
    ** nothing a program sees. */
    {"inline_options",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int n;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL INSERT INTO vals (id, n) VALUES (1, 10);\n"
     "  EXEC SQL INSERT INTO vals (id, n) VALUES (2, 20);\n"
     "  EXEC SQL SELECT n INTO :n FROM vals ORDER BY id;\n"
     "  printf(\"two rows into one: %d\\n\", sqlca.sqlcode < 0);\n"
     "  EXEC ZULMAR OPTION (select_error=no);\n"
     "  EXEC ZULMAR OPTION (release_cursor=yes);\n"
     "  EXEC ZULMAR OPTION (maxopencursors=20);\n"
     "  EXEC SQL SELECT n INTO :n FROM vals ORDER BY id;\n"
     "  printf(\"without select_error: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC ZULMAR OPTION (maxliteral=16);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM vals WHERE s = 'a literal much longer than sixteen' "
     "OR n >= 20;\n"
     "  printf(\"a statement sent in pieces: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL ROLLBACK WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "two rows into one: 1\n"
     "without select_error: 0 10\n"
     "a statement sent in pieces: 0 1\n"},
};

/* The private cluster, pg(), started once for the suite. */
class EsqlDeclaredTypes : public esqlt::SuiteCluster<::testing::TestWithParam<Program>> {};

TEST_P(EsqlDeclaredTypes, SameOutcomeOnSqliteAndPostgres) {
  const Program &p = GetParam();
  ZulTestHome home;
  int round = 0;
  for (const esqlt::Style &style : esqlt::kStyles) {
    SCOPED_TRACE(style.option);
    Home k;
    zt::write_file(k.work / "p.pc", std::string(esqlt::kLogonPrologue) + p.body);
    std::string built = esqlt::build_program(k, style, "", {}, p.warnings);
    ASSERT_TRUE(built.empty()) << built;

    const std::string db = k.work / "sqlite.db";
    ASSERT_EQ(esqlt::make_sqlite(db, kSchema), "");
    kzt::Result lite =
        esqlt::run_program(k.work.path(), home.home(), "ZULRT_TRACE=sqlite.trace ./p " + db);
    EXPECT_EQ(lite.out, p.expected) << "SQLite\n" << k.read("sqlite.trace");
    EXPECT_EQ(lite.status, 0);

    if (!pg()->skip_reason().empty()) continue;
    ASSERT_TRUE(pg()->ok()) << pg()->error();
    const std::string dbname = std::string("types_") + p.name + std::to_string(round++);
    zt::AddPgDatabase(*pg(), home.home(), "svc_" + dbname, dbname, {}, {{"clerk", "quill", 0}});
    ASSERT_EQ(pg()->Sql(std::string("SET ROLE clerk;") + kSchema, dbname), "");
    kzt::Result pg =
        esqlt::run_program(k.work.path(), home.home(), "ZULRT_TRACE=pg.trace ./p svc_" + dbname);
    EXPECT_EQ(pg.out, p.expected) << "PostgreSQL\n" << k.read("pg.trace");
    EXPECT_EQ(pg.status, 0);
  }
  if (!pg()->skip_reason().empty()) ZT_SKIP_MISSING() << "SQLite only: " << pg()->skip_reason();
}

INSTANTIATE_TEST_SUITE_P(Programs, EsqlDeclaredTypes, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
