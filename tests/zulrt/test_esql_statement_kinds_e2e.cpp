// The less common statement kinds run as real programs on both databases
// (see esql_backends.h): UPDATE and DELETE WHERE CURRENT OF, dynamic SQL
// with descriptors, cursor variables, and the statements no database here
// can run (KX/SQL blocks, the form-tool statements), which must fail with a
// clear error and leave the program running.
#include "esql_backends.h"

namespace {

// Both tests read exact values out of these rows, so a changed salary or department also changes
// their expected texts. Department 20 holds 7369, 7566 and 7788, the three rows the positioned
// test's first cursor walks. The view gives that test something other than a table to update
// through, and the deptno shared by emp and dept gives it a join. The ad-hoc test expects JONES at
// 2975 and SCOTT at 3000, rows the positioned test raises and deletes, so each test has to start
// from this data afresh.
const char kSchema[] =
    "CREATE TABLE dept (deptno INTEGER PRIMARY KEY, dname VARCHAR(14));\n"
    "CREATE TABLE emp (empno INTEGER PRIMARY KEY, ename VARCHAR(10), sal DOUBLE PRECISION, deptno INTEGER);\n"
    "CREATE VIEW emp_v AS SELECT empno, ename, sal FROM emp;\n"
    "INSERT INTO dept VALUES (10, 'ACCOUNTING'), (20, 'RESEARCH'), (30, 'SALES'), (40, 'OPERATIONS');\n"
    "INSERT INTO emp VALUES (7369, 'SMITH', 800, 20), (7499, 'ALLEN', 1600, 30), (7566, 'JONES', 2975, 20),\n"
    "  (7782, 'CLARK', 2450, 10), (7788, 'SCOTT', 3000, 20), (7844, 'TURNER', 1500, 30);\n";

/* The common start, and CODE, which prints a step's sqlcode alone. */
const std::string kPrologue = std::string(kEsqlPrologue) +
                              "#include <stdlib.h>\n"
                              "#define CODE(tag) printf(\"%s: %d\\n\", tag, (int)sqlca.sqlcode)\n";

// Set only between the suite's set-up and tear-down and null outside them; the fixture's static
// functions own the object, and the tests just pass the pointer on.
zt::PgCluster *g_pg = nullptr;

// Fixture whose only state is the cluster behind g_pg, shared by its tests. Each test passes its
// own name and schema to run_on_both_backends, so neither relies on what the other left or on the
// order they run in.
class EsqlStatementKinds : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the suite's first test, whereas a fixture constructor would
  // run, and build a cluster, for every test.
  static void SetUpTestSuite() { g_pg = new zt::PgCluster; }
  static void TearDownTestSuite() {
    delete g_pg;
    // Leaves no dangling pointer behind; if the suite is repeated in one process, set-up assigns a
    // new cluster.
    g_pg = nullptr;
  }
};

// A FOR UPDATE cursor changes exactly the row fetched last: in a fetch
// loop and after an array fetch (the batch's last row). Without a current row, on a
// closed cursor, over a view or a join, or naming another table, the
// statement fails and changes nothing.
TEST_F(EsqlStatementKinds, PositionedUpdateAndDelete) {
  // Cursor c fetches 7369, 7566 and 7788; JONES goes from 2975 to 3075 and SCOTT is deleted in
  // mid-loop. The loop tests sqlcode straight after FETCH, before the positioned statements
  // overwrite it. Cursor d then fetches three rows at once, 7369, 7499 and 7566, so its current
  // row is 7566 and the salary of 5000 replaces the 3075. The updates of emp meant to fail write 1
  // or 0, salaries no row has, so a stray change would show in show_all's listing. That listing
  // reuses the host variables empno and sal, which is harmless because it runs last.
  const char body[] =
      "EXEC SQL BEGIN DECLARE SECTION;\n"
      "  int empno; double sal; char ename[11];\n"
      "  int nos[3]; double sals[3];\n"
      "EXEC SQL END DECLARE SECTION;\n"
      "static void show_all(void)\n"
      "{\n"
      "  EXEC SQL DECLARE allc CURSOR FOR SELECT empno, sal FROM emp ORDER BY empno;\n"
      "  EXEC SQL OPEN allc;\n"
      "  for (;;) {\n"
      "    EXEC SQL FETCH allc INTO :empno, :sal;\n"
      "    if (sqlca.sqlcode != 0) break;\n"
      "    printf(\"  %d %.0f\\n\", empno, sal);\n"
      "  }\n"
      "  EXEC SQL CLOSE allc;\n"
      "}\n"
      "int main(int argc, char **argv)\n"
      "{\n"
      "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
      "  EXEC SQL DECLARE c CURSOR FOR SELECT empno, ename, sal FROM emp WHERE deptno = 20 ORDER BY empno FOR UPDATE;\n"
      "  EXEC SQL OPEN c;\n"
      "  EXEC SQL UPDATE emp SET sal = 1 WHERE CURRENT OF c;\n"
      "  CODE(\"before the first fetch\");\n"
      "  for (;;) {\n"
      "    EXEC SQL FETCH c INTO :empno, :ename, :sal;\n"
      "    if (sqlca.sqlcode != 0) break;\n"
      "    if (empno == 7566) {\n"
      "      sal = sal + 100;\n"
      "      EXEC SQL UPDATE emp SET sal = :sal WHERE CURRENT OF c;\n"
      "      SHOW(\"raise JONES\");\n"
      "    }\n"
      "    if (empno == 7788) {\n"
      "      EXEC SQL DELETE FROM emp WHERE CURRENT OF c;\n"
      "      SHOW(\"delete SCOTT\");\n"
      "    }\n"
      "  }\n"
      "  EXEC SQL UPDATE emp SET sal = 1 WHERE CURRENT OF c;\n"
      "  CODE(\"after the last row\");\n"
      "  EXEC SQL CLOSE c;\n"
      "  EXEC SQL UPDATE emp SET sal = 1 WHERE CURRENT OF c;\n"
      "  CODE(\"closed cursor\");\n"
      "  EXEC SQL DECLARE d CURSOR FOR SELECT empno, sal FROM emp ORDER BY empno FOR UPDATE;\n"
      "  EXEC SQL OPEN d;\n"
      "  EXEC SQL FETCH d INTO :nos, :sals;\n"
      "  SHOW(\"array fetch\");\n"
      "  EXEC SQL UPDATE emp SET sal = 5000 WHERE CURRENT OF d;\n"
      "  SHOW(\"update the batch's last row\");\n"
      "  EXEC SQL UPDATE dept SET dname = 'X' WHERE CURRENT OF d;\n"
      "  CODE(\"another table\");\n"
      "  EXEC SQL CLOSE d;\n"
      "  EXEC SQL DECLARE v CURSOR FOR SELECT empno FROM emp_v WHERE empno = 7369 FOR UPDATE;\n"
      "  EXEC SQL OPEN v;\n"
      "  EXEC SQL FETCH v INTO :empno;\n"
      "  SHOW(\"fetch from the view\");\n"
      "  EXEC SQL UPDATE emp_v SET sal = 0 WHERE CURRENT OF v;\n"
      "  CODE(\"view\");\n"
      "  EXEC SQL CLOSE v;\n"
      "  EXEC SQL DECLARE j CURSOR FOR SELECT e.empno FROM emp e, dept t WHERE e.deptno = t.deptno FOR UPDATE;\n"
      "  EXEC SQL OPEN j;\n"
      "  EXEC SQL FETCH j INTO :empno;\n"
      "  EXEC SQL DELETE FROM emp WHERE CURRENT OF j;\n"
      "  CODE(\"join\");\n"
      "  EXEC SQL CLOSE j;\n"
      "  show_all();\n"
      "  EXEC SQL COMMIT WORK RELEASE;\n"
      "  return 0;\n"
      "}\n";
  // One text has to match on both databases. The codes fall into three groups: -1002 for an open
  // cursor with no current row, before the first fetch or after the last; -1001 for a closed
  // cursor; -3001 where the cursor's query is not a plain select from the table the statement
  // names. The successful fetch from the view shows that the update, not the cursor, is what fails
  // there. In the listing 7369 still has 800, so neither the update to 1 nor the one through the
  // view touched it, and 7788 is gone.
  run_on_both_backends(g_pg, "positioned", kSchema, kPrologue + body,
                       "before the first fetch: -1002\n"
                       "raise JONES: 0 1\n"
                       "delete SCOTT: 0 1\n"
                       "after the last row: -1002\n"
                       "closed cursor: -1001\n"
                       "array fetch: 0 3\n"
                       "update the batch's last row: 0 1\n"
                       "another table: -3001\n"
                       "fetch from the view: 0 1\n"
                       "view: -3001\n"
                       "join: -3001\n"
                       "  7369 800\n"
                       "  7499 1600\n"
                       "  7566 5000\n"
                       "  7782 2450\n"
                       "  7844 1500\n");
}

// The ad-hoc query program: any SELECT from the command line, with its bind
// values after it ("=value", "=NULL" for a NULL), is prepared, its bind
// variables and select list described into descriptor areas, opened and
// fetched row by row into buffers the program sizes from the description;
// NULLs print as NULL. Run over a table with a column of every type both
// databases share, and with statements that fail.
TEST_F(EsqlStatementKinds, AdHocQueryWithDescriptors) {
  // Row 1 fills every column and row 2 has NULL in all but id, so each of the other types is
  // fetched both with and without a value. 9000000000 does not fit in 32 bits, and 'ab' is shorter
  // than its CHAR(5), which brings out any blank padding.
  const std::string schema = std::string(kSchema) +
      "CREATE TABLE kinds (id INTEGER, c CHAR(5), v VARCHAR(20), n NUMERIC(10,2), i BIGINT, f DOUBLE PRECISION,\n"
      "  d DATE);\n"
      "INSERT INTO kinds VALUES (1, 'ab', 'text, with comma', 1234.5, 9000000000, 0.25, '2024-02-29');\n"
      "INSERT INTO kinds VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL);\n";
  // run_query takes the arguments starting with '=' after a statement as its binds and skips that
  // sign; V points straight into argv, and L counts the closing NUL. Each column's description is
  // printed before T and L are overwritten for fetching. Buffers get the described length plus
  // one, at least 41, or 4001 when no length is given: VARCHAR(20) gives 21, raised to 41.
  // WHENEVER applies to the statements after it in the source, so it is reset before CLOSE, where
  // a break would stand outside the loop. The jumps to done happen before any column buffer is
  // allocated.
  const char body[] =
      "#include <sqlda.h>\n"
      "EXEC SQL BEGIN DECLARE SECTION;\n"
      "  char stmt[2000];\n"
      "EXEC SQL END DECLARE SECTION;\n"
      "SQLDA *bind_dp, *select_dp;\n"
      "static short bind_ind[10], select_ind[20];\n"
      "/* Runs the query at argv[at] with its bind values; returns the next query's index. */\n"
      "static int run_query(int argc, char **argv, int at)\n"
      "{\n"
      "  int i, next = at + 1;\n"
      "  while (next < argc && argv[next][0] == '=') next++;\n"
      "  snprintf(stmt, sizeof stmt, \"%s\", argv[at]);\n"
      "  printf(\"query: %s\\n\", stmt);\n"
      "  EXEC SQL PREPARE s FROM :stmt;\n"
      "  if (sqlca.sqlcode != 0) { CODE(\"prepare\"); return next; }\n"
      "  bind_dp = sqlald(10, 30, 0);\n"
      "  select_dp = sqlald(20, 30, 0);\n"
      "  EXEC SQL DESCRIBE BIND VARIABLES FOR s INTO bind_dp;\n"
      "  printf(\"binds %d:\", bind_dp->F);\n"
      "  for (i = 0; i < bind_dp->F; i++) {\n"
      "    const char *v = at + 1 + i < next ? argv[at + 1 + i] + 1 : \"\";\n"
      "    printf(\" %.*s\", bind_dp->C[i], bind_dp->S[i]);\n"
      "    bind_ind[i] = strcmp(v, \"NULL\") == 0 ? -1 : 0;\n"
      "    bind_dp->V[i] = (char *)v;\n"
      "    bind_dp->L[i] = (int)strlen(v) + 1;\n"
      "    bind_dp->T[i] = 5;\n"
      "    bind_dp->I[i] = &bind_ind[i];\n"
      "  }\n"
      "  printf(\"\\n\");\n"
      "  EXEC SQL DESCRIBE SELECT LIST FOR s INTO select_dp;\n"
      "  if (select_dp->F == 0) {\n"
      "    EXEC SQL EXECUTE s USING DESCRIPTOR bind_dp;\n"
      "    SHOW(\"execute\");\n"
      "    goto done;\n"
      "  }\n"
      "  EXEC SQL DECLARE q CURSOR FOR s;\n"
      "  EXEC SQL OPEN q USING DESCRIPTOR bind_dp;\n"
      "  if (sqlca.sqlcode != 0) { CODE(\"open\"); goto done; }\n"
      "  for (i = 0; i < select_dp->F; i++) {\n"
      "    int room = select_dp->L[i] > 0 ? select_dp->L[i] + 1 : 4001;\n"
      "    if (room < 41) room = 41;\n"
      "    printf(\"column %.*s type %d length %d precision %d scale %d nulls %d\\n\", select_dp->C[i],\n"
      "           select_dp->S[i], select_dp->T[i], select_dp->L[i], select_dp->P[i], select_dp->A[i],\n"
      "           select_dp->U[i]);\n"
      "    select_dp->T[i] = 5;\n"
      "    select_dp->L[i] = room;\n"
      "    select_dp->V[i] = malloc(room);\n"
      "    select_dp->I[i] = &select_ind[i];\n"
      "  }\n"
      "  EXEC SQL WHENEVER NOT FOUND DO break;\n"
      "  for (;;) {\n"
      "    EXEC SQL FETCH q USING DESCRIPTOR select_dp;\n"
      "    if (sqlca.sqlcode != 0) { CODE(\"fetch\"); break; }\n"
      "    printf(\"row:\");\n"
      "    for (i = 0; i < select_dp->F; i++)\n"
      "      printf(\" [%s]\", select_ind[i] < 0 ? \"NULL\" : select_dp->V[i]);\n"
      "    printf(\"\\n\");\n"
      "  }\n"
      "  EXEC SQL WHENEVER NOT FOUND CONTINUE;\n"
      "  printf(\"rows: %d\\n\", (int)sqlca.sqlerrd[2]);\n"
      "  EXEC SQL CLOSE q;\n"
      "  for (i = 0; i < select_dp->F; i++) free(select_dp->V[i]);\n"
      "done:\n"
      "  sqlclu(bind_dp);\n"
      "  sqlclu(select_dp);\n"
      "  return next;\n"
      "}\n"
      "int main(int argc, char **argv)\n"
      "{\n"
      "  int at = 2;\n"
      "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
      "  while (at < argc) at = run_query(argc, argv, at);\n"
      "  EXEC SQL ROLLBACK WORK RELEASE;\n"
      "  return 0;\n"
      "}\n";
  // Each statement is quoted for the shell so that it arrives as one argument, and its binds
  // follow it. With 20 and 1000 the second query drops SMITH, who earns 800, and keeps JONES and
  // SCOTT. A NULL bind makes deptno = :d true for no row, so the count is 0. The fourth statement
  // fails in PREPARE, and those after it show that the program carries on. The last query reads
  // back the UPDATE before it in the same session, ahead of the final rollback.
  const std::string args =
      " 'SELECT id, c, v, n, i, f, d FROM kinds ORDER BY id'"
      " 'SELECT ename, sal FROM emp WHERE deptno = :dept AND sal > :low ORDER BY ename' =20 =1000"
      " 'SELECT COUNT(*) AS n FROM emp WHERE deptno = :d' =NULL"
      " 'SELECT nothing FROM nowhere'"
      " 'UPDATE emp SET sal = :s WHERE empno = :e' =1234.5 =7369"
      " 'SELECT ename, sal FROM emp WHERE empno = :e' =7369";
  // Where the databases differ, braces hold both forms, SQLite's first and PostgreSQL's second:
  // CHAR(5) comes back as 'ab' from one and padded to five characters from the other. COUNT(*) has
  // precision 0 or 38 in the same way, and the unknown table gives a different code on each. Bind
  // names are listed in the order they stand in the statement, so "s e" for the UPDATE, which is
  // also the order the values are given in.
  run_on_both_backends(g_pg, "adhoc", schema, kPrologue + body,
                       "query: SELECT id, c, v, n, i, f, d FROM kinds ORDER BY id\n"
                       "binds 0:\n"
                       "column id type 2 length 40 precision 38 scale 0 nulls 1\n"
                       "column c type 96 length 5 precision 0 scale 0 nulls 1\n"
                       "column v type 1 length 20 precision 0 scale 0 nulls 1\n"
                       "column n type 2 length 40 precision 10 scale 2 nulls 1\n"
                       "column i type 2 length 40 precision 38 scale 0 nulls 1\n"
                       "column f type 2 length 40 precision 0 scale 0 nulls 1\n"
                       "column d type 12 length 19 precision 0 scale 0 nulls 1\n"
                       "row: [1] [{ab|ab   }] [text, with comma] [1234.5] [9000000000] [0.25] [2024-02-29]\n"
                       "row: [2] [NULL] [NULL] [NULL] [NULL] [NULL] [NULL]\n"
                       "rows: 2\n"
                       "query: SELECT ename, sal FROM emp WHERE deptno = :dept AND sal > :low ORDER BY ename\n"
                       "binds 2: dept low\n"
                       "column ename type 1 length 10 precision 0 scale 0 nulls 1\n"
                       "column sal type 2 length 40 precision 0 scale 0 nulls 1\n"
                       "row: [JONES] [2975]\n"
                       "row: [SCOTT] [3000]\n"
                       "rows: 2\n"
                       "query: SELECT COUNT(*) AS n FROM emp WHERE deptno = :d\n"
                       "binds 1: d\n"
                       "column n type 2 length 40 precision {0|38} scale 0 nulls 1\n"
                       "row: [0]\n"
                       "rows: 1\n"
                       "query: SELECT nothing FROM nowhere\n"
                       "prepare: {-900|-942}\n"
                       "query: UPDATE emp SET sal = :s WHERE empno = :e\n"
                       "binds 2: s e\n"
                       "execute: 0 1\n"
                       "query: SELECT ename, sal FROM emp WHERE empno = :e\n"
                       "binds 1: e\n"
                       "column ename type 1 length 10 precision 0 scale 0 nulls 1\n"
                       "column sal type 2 length 40 precision 0 scale 0 nulls 1\n"
                       "row: [SMITH] [1234.5]\n"
                       "rows: 1\n",
                       {}, args);
}

}  // namespace
