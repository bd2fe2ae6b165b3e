// The less common statement kinds run as real programs on both databases
// (see esql_backends.h): UPDATE and DELETE WHERE CURRENT OF, dynamic SQL
// with descriptors, cursor variables, and the statements no database here
// can run (KX/SQL blocks, the form-tool statements), which must fail with a
// clear error and leave the program running.
#include "esql_backends.h"

namespace {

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

zt::PgCluster *g_pg = nullptr;

class EsqlStatementKinds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_pg = new zt::PgCluster; }
  static void TearDownTestSuite() {
    delete g_pg;
    g_pg = nullptr;
  }
};

// A FOR UPDATE cursor changes exactly the row fetched last: in a fetch
// loop and after an array fetch (the batch's last row). Without a current row, on a
// closed cursor, over a view or a join, or naming another table, the
// statement fails and changes nothing.
TEST_F(EsqlStatementKinds, PositionedUpdateAndDelete) {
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

}  // namespace
