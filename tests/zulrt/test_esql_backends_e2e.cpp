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

#include "esql_program.h"
#include "pg_cluster.h"
#include "zul73.h"
#include "zul_pg_database.h"
#include "zul_test_home.h"

namespace {

/* The tables every program starts from, the same text on both databases. */
const char kSchema[] =
    "CREATE TABLE dept (deptno INTEGER PRIMARY KEY, dname VARCHAR(14));\n"
    "CREATE TABLE emp (empno INTEGER PRIMARY KEY, ename VARCHAR(10), sal DOUBLE PRECISION, deptno INTEGER);\n"
    "CREATE TABLE texts (id INTEGER PRIMARY KEY, a VARCHAR(40), b VARCHAR(40), c VARCHAR(40), n BIGINT, d DOUBLE PRECISION);\n"
    "INSERT INTO dept VALUES (10, 'ACCOUNTING'), (20, 'RESEARCH'), (30, 'SALES'), (40, 'OPERATIONS');\n"
    "INSERT INTO emp VALUES (7369, 'SMITH', 800, 20), (7499, 'ALLEN', 1600, 30), (7566, 'JONES', 2975, 20),\n"
    "  (7782, 'CLARK', 2450, 10), (7788, 'SCOTT', 3000, 20), (7844, 'TURNER', 1500, 30);\n";

using esqlt::kLogonPrologue;
using esqlt::run_program;

struct Program {
  const char *name;
  const char *body;     /* declarations and main, after the prologue */
  const char *expected; /* its output on both databases; "{a|b}" where
                           SQLite must print a and PostgreSQL b */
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
    },
    /* Every host-variable form: a value goes in through INSERT and comes
    ** back through SELECT into the same form, byte for byte. The text holds
    ** a quote, double quotes, a colon and a comment marker. */
    {"host_variables",
     "#include <stdlib.h>\n"
     "#define TEXT \"O'Hara \\\"q\\\" :x --\"\n"
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int id;\n"
     "  short sh;\n"
     "  long lg;\n"
     "  unsigned int un;\n"
     "  float fl;\n"
     "  double db;\n"
     "  char arr[21];\n"
     "  char *ptr;\n"
     "  VARCHAR vc[21];\n"
     "  VARCHAR *vp;\n"
     "  struct rec_t { int id; char a[21]; char b[21]; double n; } rec;\n"
     "  struct ind_t { short id; short a; short b; short n; } recind;\n"
     "  int ids[3];\n"
     "  char arrs[3][21];\n"
     "  VARCHAR vcs[3][21];\n"
     "  short inds[3];\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "static void bytes(const char *tag, const void *p, size_t n)\n"
     "{\n"
     "  const unsigned char *c = p;\n"
     "  size_t i;\n"
     "  printf(\"%s: %d [\", tag, (int)sqlca.sqlcode);\n"
     "  for (i = 0; i < n; i++) printf(c[i] >= 32 && c[i] < 127 ? \"%c\" : \"\\\\%02x\", c[i]);\n"
     "  printf(\"]\\n\");\n"
     "}\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  int k;\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  ptr = malloc(21);\n"
     "  vp = malloc(sizeof(unsigned short) + 21);\n"
     "  id = 1; strcpy(arr, TEXT);\n"
     "  EXEC SQL INSERT INTO texts (id, a) VALUES (:id, :arr);\n"
     "  SHOW(\"char array in\");\n"
     "  memset(arr, 'x', sizeof arr);\n"
     "  EXEC SQL SELECT a INTO :arr FROM texts WHERE id = 1;\n"
     "  bytes(\"char array out\", arr, sizeof arr);\n"
     "  id = 2; strcpy(ptr, TEXT);\n"
     "  EXEC SQL INSERT INTO texts (id, a) VALUES (:id, :ptr);\n"
     "  SHOW(\"char pointer in\");\n"
     "  memset(ptr, ' ', 20); ptr[20] = 0;\n"
     "  EXEC SQL SELECT a INTO :ptr FROM texts WHERE id = 2;\n"
     "  bytes(\"char pointer out\", ptr, 21);\n"
     "  ptr[0] = 0;\n"
     "  EXEC SQL SELECT a INTO :ptr FROM texts WHERE id = 2;\n"
     "  printf(\"char pointer without room fails: %d\\n\", sqlca.sqlcode < 0);\n"
     "  id = 3; strcpy((char *)vc.arr, TEXT); vc.len = (unsigned short)strlen(TEXT);\n"
     "  EXEC SQL INSERT INTO texts (id, a) VALUES (:id, :vc);\n"
     "  SHOW(\"varchar in\");\n"
     "  memset(&vc, 'x', sizeof vc);\n"
     "  EXEC SQL SELECT a INTO :vc FROM texts WHERE id = 3;\n"
     "  bytes(\"varchar out\", vc.arr, vc.len);\n"
     "  id = 4; strcpy((char *)vp->arr, TEXT); vp->len = (unsigned short)strlen(TEXT);\n"
     "  EXEC SQL INSERT INTO texts (id, a) VALUES (:id, :vp);\n"
     "  SHOW(\"varchar pointer in\");\n"
     "  memset(vp->arr, 'x', 21); vp->len = 20;\n"
     "  EXEC SQL SELECT a INTO :vp FROM texts WHERE id = 4;\n"
     "  bytes(\"varchar pointer out\", vp->arr, vp->len);\n"
     "  rec.id = 5; strcpy(rec.a, TEXT); strcpy(rec.b, \"unused\"); rec.n = 2.5;\n"
     "  recind.id = 0; recind.a = 0; recind.b = -1; recind.n = 0;\n"
     "  EXEC SQL INSERT INTO texts (id, a, b, d) VALUES (:rec INDICATOR :recind);\n"
     "  SHOW(\"struct with INDICATOR struct in\");\n"
     "  rec.id = 6; recind.b = 0; strcpy(rec.b, \"b\");\n"
     "  EXEC SQL INSERT INTO texts (id, a, b, d) VALUES (:rec:recind);\n"
     "  SHOW(\"struct with indicator struct in\");\n"
     "  memset(&rec, 'x', sizeof rec);\n"
     "  EXEC SQL SELECT id, a, b, d INTO :rec:recind FROM texts WHERE id = 5;\n"
     "  printf(\"struct out: %d id %d n %.1f inds %d %d %d %d\\n\", (int)sqlca.sqlcode, rec.id, rec.n,\n"
     "         recind.id, recind.a, recind.b, recind.n);\n"
     "  bytes(\"struct member out\", rec.a, sizeof rec.a);\n"
     "  EXEC SQL SELECT id, a, b, d INTO :rec INDICATOR :recind FROM texts WHERE id = 6;\n"
     "  printf(\"struct out: %d id %d b %s inds %d %d %d %d\\n\", (int)sqlca.sqlcode, rec.id, rec.b,\n"
     "         recind.id, recind.a, recind.b, recind.n);\n"
     "  for (k = 0; k < 3; k++) {\n"
     "    ids[k] = 10 + k;\n"
     "    snprintf(arrs[k], sizeof arrs[k], \"row %d '%d'\", k, k);\n"
     "    vcs[k].len = (unsigned short)sprintf((char *)vcs[k].arr, \"v:%d\", k);\n"
     "    inds[k] = k == 1 ? -1 : 0;\n"
     "  }\n"
     "  EXEC SQL INSERT INTO texts (id, a, b) VALUES (:ids, :arrs, :vcs:inds);\n"
     "  SHOW(\"arrays in\");\n"
     "  memset(arrs, 'x', sizeof arrs); memset(vcs, 'x', sizeof vcs); memset(ids, 0, sizeof ids);\n"
     "  EXEC SQL SELECT id, a, b INTO :ids, :arrs, :vcs:inds FROM texts WHERE id >= 10 ORDER BY id;\n"
     "  SHOW(\"arrays out\");\n"
     "  for (k = 0; k < 3; k++) {\n"
     "    printf(\"row %d id %d ind %d\\n\", k, ids[k], inds[k]);\n"
     "    bytes(\"  char\", arrs[k], sizeof arrs[k]);\n"
     "    if (inds[k] == 0) bytes(\"  varchar\", vcs[k].arr, vcs[k].len);\n"
     "  }\n"
     "  id = 20; sh = -7; lg = 1234567890123L; un = 4000000000U; fl = 1.5f; db = -0.125;\n"
     "  EXEC SQL INSERT INTO texts (id, n) VALUES (:id, :sh);\n"
     "  EXEC SQL SELECT n INTO :lg FROM texts WHERE id = 20;\n"
     "  printf(\"short in, long out: %d %ld\\n\", (int)sqlca.sqlcode, lg);\n"
     "  lg = 1234567890123L;\n"
     "  EXEC SQL UPDATE texts SET n = :lg WHERE id = 20;\n"
     "  EXEC SQL SELECT n INTO :db FROM texts WHERE id = 20;\n"
     "  printf(\"long in, double out: %d %.0f\\n\", (int)sqlca.sqlcode, db);\n"
     "  EXEC SQL UPDATE texts SET n = :un WHERE id = 20;\n"
     "  EXEC SQL SELECT n INTO :lg FROM texts WHERE id = 20;\n"
     "  printf(\"unsigned in: %d %ld\\n\", (int)sqlca.sqlcode, lg);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :id FROM emp WHERE sal > :fl * 1000;\n"
     "  EXEC SQL SELECT sal / 1000 INTO :fl FROM emp WHERE empno = 7499;\n"
     "  printf(\"float: %d %d %.2f\\n\", (int)sqlca.sqlcode, id, fl);\n"
     "  EXEC SQL COMMIT WORK RELEASE;\n"
     "  free(ptr); free(vp);\n"
     "  return 0;\n"
     "}\n",
     "char array in: 0 1\n"
     "char array out: 0 [O'Hara \"q\" :x --    \\00]\n"
     "char pointer in: 0 1\n"
     "char pointer out: 0 [O'Hara \"q\" :x --    \\00]\n"
     "char pointer without room fails: 1\n"
     "varchar in: 0 1\n"
     "varchar out: 0 [O'Hara \"q\" :x --]\n"
     "varchar pointer in: 0 1\n"
     "varchar pointer out: 0 [O'Hara \"q\" :x --]\n"
     "struct with INDICATOR struct in: 0 1\n"
     "struct with indicator struct in: 0 1\n"
     "struct out: 0 id 5 n 2.5 inds 0 0 -1 0\n"
     "struct member out: 0 [O'Hara \"q\" :x --    \\00]\n"
     "struct out: 0 id 6 b b                    inds 0 0 0 0\n"
     "arrays in: 0 3\n"
     "arrays out: 0 3\n"
     "row 0 id 10 ind 0\n"
     "  char: 0 [row 0 '0'           \\00]\n"
     "  varchar: 0 [v:0]\n"
     "row 1 id 11 ind -1\n"
     "  char: 0 [row 1 '1'           \\00]\n"
     "row 2 id 12 ind 0\n"
     "  char: 0 [row 2 '2'           \\00]\n"
     "  varchar: 0 [v:2]\n"
     "short in, long out: 0 -7\n"
     "long in, double out: 0 1234567890123\n"
     "unsigned in: 0 4000000000\n"
     "float: 0 4 1.60\n",
    },
    /* Regenerated SQL text: a long OR chain stays flat; the (+) outer-join
    ** form runs however its WHERE clause is parenthesised, and a form with
    ** no faithful translation is refused on both databases. */
    {"sql_text",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int n;\n"
     "  char dname[15];\n"
     "  char ename[11];\n"
     "  short ename_ind;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM emp WHERE @OR_CHAIN@;\n"
     "  printf(\"or chain: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM dept d, emp e WHERE d.deptno = e.deptno(+) AND d.deptno > 10;\n"
     "  printf(\"outer join: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM dept d, emp e WHERE (d.deptno = e.deptno(+) AND d.deptno > 10);\n"
     "  printf(\"outer join in parentheses: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM dept d, emp e\n"
     "    WHERE ((d.deptno = e.deptno(+)) AND ((d.deptno > 10) AND (e.sal(+) > 1000)));\n"
     "  printf(\"outer join nested: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL DECLARE c CURSOR FOR SELECT d.dname, e.ename FROM dept d, emp e\n"
     "    WHERE d.deptno = e.deptno(+) AND (d.deptno >= 30) ORDER BY 1, 2;\n"
     "  EXEC SQL OPEN c;\n"
     "  for (;;) {\n"
     "    EXEC SQL FETCH c INTO :dname, :ename:ename_ind;\n"
     "    if (sqlca.sqlcode != 0) break;\n"
     "    printf(\"  %s %s\\n\", dname, ename_ind < 0 ? \"(none)\" : ename);\n"
     "  }\n"
     "  EXEC SQL CLOSE c;\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM dept d, emp e WHERE d.deptno = e.deptno(+) OR d.deptno = 10;\n"
     "  printf(\"outer join under OR refused: %d\\n\", (int)sqlca.sqlcode);\n"
     "  EXEC SQL COMMIT WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "or chain: 0 2\n"
     "outer join: 0 6\n"
     "outer join in parentheses: 0 6\n"
     "outer join nested: 0 5\n"
     "  OPERATIONS     (none)\n"
     "  SALES          ALLEN     \n"
     "  SALES          TURNER    \n"
     "outer join under OR refused: -3001\n",
    },
    /* The product's SQL forms: dates and their arithmetic, the date
    ** functions, sequences, NVL / DECODE / SUBSTR / INSTR, MINUS, FROM dual,
    ** ROWNUM limits; a form a backend cannot run faithfully is refused. */
    {"translations",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int n;\n"
     "  double d;\n"
     "  char s[40];\n"
     "  short s_ind;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "static const char *trimmed(char *t) { size_t k = strlen(t); while (k > 0 && t[k - 1] == ' ') t[--k] = 0; return t; }\n"
     "#define TEXT(tag) printf(\"%s: %d [%s]\\n\", tag, (int)sqlca.sqlcode, sqlca.sqlcode == 0 ? trimmed(s) : \"\")\n"
     "#define NUMBER(tag) printf(\"%s: %d %g\\n\", tag, (int)sqlca.sqlcode, sqlca.sqlcode == 0 ? d : 0.0)\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL CREATE TABLE events (id INTEGER PRIMARY KEY, at DATE, note VARCHAR2(20));\n"
     "  SHOW(\"create table\");\n"
     "  EXEC SQL CREATE SEQUENCE ev_seq START WITH 100 INCREMENT BY 10;\n"
     "  SHOW(\"create sequence\");\n"
     "  EXEC SQL INSERT INTO events VALUES (ev_seq.NEXTVAL,\n"
     "    TO_DATE('2024-01-31 10:30:00', 'YYYY-MM-DD HH24:MI:SS'), 'jan');\n"
     "  EXEC SQL INSERT INTO events VALUES (ev_seq.NEXTVAL, TO_DATE('2024-02-29', 'YYYY-MM-DD'), 'feb');\n"
     "  EXEC SQL INSERT INTO events VALUES (ev_seq.NEXTVAL, SYSDATE - 2, NULL);\n"
     "  SHOW(\"insert sysdate - 2\");\n"
     "  EXEC SQL SELECT ev_seq.CURRVAL INTO :n FROM dual;\n"
     "  printf(\"currval: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL COMMIT;\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM events WHERE at > SYSDATE - 7;\n"
     "  printf(\"within a week: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM events WHERE at < SYSDATE - 1 / 24;\n"
     "  printf(\"older than an hour: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL DELETE FROM events WHERE at < SYSDATE - 30 AND id > 105;\n"
     "  SHOW(\"delete older than 30 days\");\n"
     "  EXEC SQL ROLLBACK;\n"
     "  EXEC SQL SELECT TO_CHAR(ADD_MONTHS(at, 1), 'YYYY-MM-DD HH24:MI:SS') INTO :s FROM events WHERE id = 100;\n"
     "  TEXT(\"add_months from the last day\");\n"
     "  EXEC SQL SELECT TO_CHAR(ADD_MONTHS(at, -12), 'YYYY-MM-DD') INTO :s FROM events WHERE id = 110;\n"
     "  TEXT(\"add_months back a year\");\n"
     "  EXEC SQL SELECT TO_CHAR(LAST_DAY(TO_DATE('2023-02-10', 'YYYY-MM-DD')), 'YYYY-MM-DD') INTO :s FROM dual;\n"
     "  TEXT(\"last_day\");\n"
     "  EXEC SQL SELECT TO_CHAR(TRUNC(at), 'YYYY-MM-DD HH24:MI:SS') INTO :s FROM events WHERE id = 100;\n"
     "  TEXT(\"trunc of a date\");\n"
     "  EXEC SQL SELECT TO_CHAR(TRUNC(at, 'MM'), 'YYYY-MM-DD') INTO :s FROM events WHERE id = 100;\n"
     "  TEXT(\"trunc to the month\");\n"
     "  EXEC SQL SELECT TO_CHAR(ROUND(TO_DATE('2024-01-31 13:00:00', 'YYYY-MM-DD HH24:MI:SS')), 'YYYY-MM-DD')\n"
     "    INTO :s FROM dual;\n"
     "  TEXT(\"round of a date\");\n"
     "  EXEC SQL SELECT TO_CHAR(TO_DATE('2024-01-31', 'YYYY-MM-DD') + 1.5, 'YYYY-MM-DD HH24:MI:SS') INTO :s FROM dual;\n"
     "  TEXT(\"date plus a day and a half\");\n"
     "  EXEC SQL SELECT TO_DATE('2024-03-01', 'YYYY-MM-DD') - TO_DATE('2024-02-01 12:00:00', 'YYYY-MM-DD HH24:MI:SS')\n"
     "    INTO :d FROM dual;\n"
     "  NUMBER(\"date minus date\");\n"
     "  EXEC SQL SELECT TO_CHAR(at + 1, 'YYYY-MM-DD') INTO :s FROM events WHERE id = 110;\n"
     "  TEXT(\"column plus a day\");\n"
     "  EXEC SQL SELECT b.at - a.at INTO :d FROM events a, events b WHERE a.id = 100 AND b.id = 110;\n"
     "  NUMBER(\"column minus column\");\n"
     "  EXEC SQL SELECT MONTHS_BETWEEN(TO_DATE('2024-03-31', 'YYYY-MM-DD'), TO_DATE('2024-02-29', 'YYYY-MM-DD'))\n"
     "    INTO :d FROM dual;\n"
     "  NUMBER(\"months_between last days\");\n"
     "  EXEC SQL SELECT MONTHS_BETWEEN(TO_DATE('2024-03-16', 'YYYY-MM-DD'), TO_DATE('2024-01-01', 'YYYY-MM-DD'))\n"
     "    INTO :d FROM dual;\n"
     "  NUMBER(\"months_between with a fraction\");\n"
     "  EXEC SQL SELECT TO_CHAR(at, 'DD-MON-YYYY') INTO :s FROM events WHERE id = 110;\n"
     "  TEXT(\"to_char\");\n"
     "  EXEC SQL SELECT NVL(note, 'none') INTO :s FROM events WHERE id = 120;\n"
     "  TEXT(\"nvl\");\n"
     "  EXEC SQL SELECT DECODE(note, 'jan', 'January', 'feb', 'February', 'other') INTO :s FROM events WHERE id = 110;\n"
     "  TEXT(\"decode\");\n"
     "  EXEC SQL SELECT SUBSTR(dname, 2, 3) || '/' || SUBSTR(dname, -3) INTO :s FROM dept WHERE deptno = 10;\n"
     "  TEXT(\"substr\");\n"
     "  EXEC SQL SELECT INSTR(dname, 'C') INTO :n FROM dept WHERE deptno = 10;\n"
     "  printf(\"instr: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT INSTR(dname, 'C', 1, 2) INTO :n FROM dept WHERE deptno = 10;\n"
     "  printf(\"instr with an occurrence: %d %d\\n\", (int)sqlca.sqlcode, sqlca.sqlcode == 0 ? n : 0);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM (SELECT deptno FROM dept MINUS SELECT deptno FROM emp);\n"
     "  printf(\"minus: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT 6 * 7 INTO :n FROM dual;\n"
     "  printf(\"dual: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT empno INTO :n FROM emp WHERE ROWNUM <= 1 AND deptno = 20;\n"
     "  printf(\"rownum: %d %d\\n\", (int)sqlca.sqlcode, sqlca.sqlerrd[2]);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM emp WHERE ROWNUM <= 2;\n"
     "  printf(\"rownum under an aggregate refused: %d\\n\", (int)sqlca.sqlcode);\n"
     "  EXEC SQL SET ROLE NONE;\n"
     "  printf(\"set role: %d\\n\", (int)sqlca.sqlcode);\n"
     "  EXEC SQL DROP SEQUENCE ev_seq;\n"
     "  SHOW(\"drop sequence\");\n"
     "  EXEC SQL SELECT ev_seq.NEXTVAL INTO :n FROM dual;\n"
     "  printf(\"dropped sequence fails: %d\\n\", sqlca.sqlcode < 0);\n"
     "  EXEC SQL ROLLBACK WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "create table: 0 0\n"
     "create sequence: 0 0\n"
     "insert sysdate - 2: 0 1\n"
     "currval: 0 120\n"
     "within a week: 0 1\n"
     "older than an hour: 0 3\n"
     "delete older than 30 days: 0 1\n"
     "add_months from the last day: 0 [2024-02-29 10:30:00]\n"
     "add_months back a year: 0 [2023-02-28]\n"
     "last_day: 0 [2023-02-28]\n"
     "trunc of a date: 0 [2024-01-31 00:00:00]\n"
     "trunc to the month: 0 [2024-01-01]\n"
     "round of a date: 0 [2024-02-01]\n"
     "date plus a day and a half: 0 [2024-02-01 12:00:00]\n"
     "date minus date: 0 28.5\n"
     "column plus a day: 0 [2024-03-01]\n"
     "column minus column: 0 28.5625\n"
     "months_between last days: 0 1\n"
     "months_between with a fraction: 0 2.48387\n"
     "to_char: 0 [29-FEB-2024]\n"
     "nvl: 0 [none]\n"
     "decode: 0 [February]\n"
     "substr: 0 [CCO/ING]\n"
     "instr: 0 2\n"
     "instr with an occurrence: {0 3|-3001 0}\n"
     "minus: 0 1\n"
     "dual: 0 42\n"
     "rownum: 0 1\n"
     "rownum under an aggregate refused: -3001\n"
     "set role: {-3001|0}\n"
     "drop sequence: 0 0\n"
     "dropped sequence fails: 1\n",
    },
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

/* The expected output on one database: each "{a|b}" as a (SQLite, which
** 0) or b (PostgreSQL, which 1). */
std::string expected_on(const std::string &text, int which) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('{', at);
    if (open == std::string::npos) break;
    size_t bar = text.find('|', open), close = text.find('}', open);
    out += text.substr(at, open - at);
    out += which == 0 ? text.substr(open + 1, bar - open - 1) : text.substr(bar + 1, close - bar - 1);
    at = close + 1;
  }
  return out + (at < text.size() ? text.substr(at) : "");
}

/* The body with @OR_CHAIN@ replaced by a chain of 121 conditions joined
** by OR, two of which hold. */
std::string with_or_chain(std::string body) {
  std::string chain;
  for (int k = 0; k < 119; k++) chain += "empno = " + std::to_string(k + 1) + " OR ";
  chain += "empno = 7788 OR ename = 'KING' OR empno = 7369";
  size_t at = body.find("@OR_CHAIN@");
  if (at != std::string::npos) body.replace(at, 10, chain);
  return body;
}

TEST_P(EsqlBackends, SameOutcomeOnSqliteAndPostgres) {
  const Program &p = GetParam();
  Home k;
  ZulTestHome home;

  /* precompile, compile and link once */
  zt::write_file(k.work / "p.pc", std::string(kLogonPrologue) + with_or_chain(p.body));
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
  EXPECT_EQ(lite.out, expected_on(p.expected, 0)) << "SQLite\n" << k.read("sqlite.trace");
  EXPECT_EQ(lite.status, 0);

  /* PostgreSQL */
  if (!g_pg->skip_reason().empty()) GTEST_SKIP() << g_pg->skip_reason();
  ASSERT_TRUE(g_pg->ok()) << g_pg->error();
  const std::string dbname = std::string("esql_") + p.name;
  zt::AddPgDatabase(*g_pg, home.home(), "pgsvc", dbname, {}, {{"scott", "tiger", 0}});
  ASSERT_EQ(g_pg->Sql(std::string("SET ROLE scott;") + kSchema, dbname), "");
  kzt::Result pg = run_program(k.work.path(), home.home(), "ZULRT_TRACE=pg.trace ./p pgsvc");
  EXPECT_EQ(pg.out, expected_on(p.expected, 1)) << "PostgreSQL\n" << k.read("pg.trace");
  EXPECT_EQ(pg.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, EsqlBackends, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program> &i) { return std::string(i.param.name); });

}  // namespace
