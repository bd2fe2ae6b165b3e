// Embedded-SQL programs run on both databases: each program of the tables
// below is precompiled by kazc, compiled with gcc, linked with libzulrt.so
// and run once against a SQLite database file and once against a database
// of a private PostgreSQL cluster, both made from the same schema. What a
// program prints (each statement's sqlcode and row count, and the values it
// read back) must be the same on both, and equal to the expected text;
// where a backend must refuse a statement, the expected text of that
// backend says so.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "esql_backends.h"
#include "repair_tables.h"

namespace {

/* The tables every program starts from, the same text on both databases. */
const char kSchema[] = REPAIR_TABLES
    "CREATE TABLE texts (id INTEGER PRIMARY KEY, a VARCHAR(40), b VARCHAR(40), c VARCHAR(40), n "
    "BIGINT, d DOUBLE PRECISION);\n";

// One row of the table below, read by the parameterised test and by the function that names its
// cases. Rows are filled by position, so the order name, body, expected, checked matters: a field
// put in between would shift the values of the rows already written. checked has a default, so a
// row may end after expected; into_lists_checked is the one row that goes on to set it. The three
// pointers refer to string literals, which live as long as the program, so a copied Program stays
// valid and owns nothing.
struct Program {
  // Used twice: as the suffix of the GoogleTest case and as the name handed to
  // run_on_both_backends. GoogleTest wants the suffixes of one instantiation to be distinct, not
  // empty and made of letters, digits and underscores; a blank, a dash or a repeated name stops
  // the test program while it registers its cases, before a test has run. A filter that ends in
  // /division runs that one row.
  const char *name;
  // The text uses logon_to and SHOW without defining them, so it compiles only behind the
  // prologue. Each main takes the service from argv[1] and returns 2 when it is absent or logon_to
  // gives nonzero, so a failed logon yields none of the lines main would print. The \n that closes
  // each literal is needed: adjacent literals join into one string, and without it a #define would
  // swallow the statement after it. The mark @OR_CHAIN@, used by sql_text, is replaced before the
  // text is precompiled.
  const char *body;     /* declarations and main, after the prologue */
  // A SHOW line reads as tag, sqlcode, row count, so "update: 0 1" is a success on one row. The
  // braces cover just the part that differs: "instr with an occurrence: {0 7|-3001 0}" asks for 0
  // 7 on SQLite and for -3001 0 on PostgreSQL after the same tag. A pair may run across adjacent
  // literals, as the messages of too_long do. Blanks are part of the text: rider is char[13], so
  // the name Wu is followed by ten of them, 12 characters before the closing null.
  const char *expected; /* its output on both databases; "{a|b}" where
                           SQLite must print a and PostgreSQL b */
  bool checked = false; /* precompiled with sqlcheck=semantics against each
                           database, its diagnostics first in the output */
};

/* each program keeps one line of C to a line of the table */
// clang-format off
const Program kPrograms[] = {
    /* Transactions: a ROLLBACK undoes everything since the last commit,
    ** savepoints included; ROLLBACK TO undoes back to the savepoint; LOCK
    ** TABLE and SET TRANSACTION run inside the transaction. */
    {"transactions",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  double labour;\n"
     "  int n;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "static void show_labour(const char *tag)\n"
     "{\n"
     "  EXEC SQL SELECT labour INTO :labour FROM repair WHERE ticket = 221;\n"
     "  printf(\"%s: %d labour %.2f\\n\", tag, (int)sqlca.sqlcode, labour);\n"
     "}\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL UPDATE repair SET labour = 160.5 WHERE ticket = 221;\n"
     "  SHOW(\"update\");\n"
     "  EXEC SQL SAVEPOINT before_surcharge;\n"
     "  SHOW(\"savepoint\");\n"
     "  EXEC SQL UPDATE repair SET labour = labour + 25 WHERE ticket = 221;\n"
     "  show_labour(\"after a surcharge\");\n"
     "  EXEC SQL ROLLBACK WORK;\n"
     "  SHOW(\"rollback\");\n"
     "  show_labour(\"after rollback\");\n"
     "  EXEC SQL UPDATE repair SET labour = 170.25 WHERE ticket = 221;\n"
     "  EXEC SQL SAVEPOINT sp1;\n"
     "  EXEC SQL UPDATE repair SET labour = 175.25 WHERE ticket = 221;\n"
     "  EXEC SQL SAVEPOINT sp2;\n"
     "  EXEC SQL UPDATE repair SET labour = 180.75 WHERE ticket = 221;\n"
     "  EXEC SQL ROLLBACK TO SAVEPOINT sp2;\n"
     "  SHOW(\"rollback to sp2\");\n"
     "  show_labour(\"at sp2\");\n"
     "  EXEC SQL ROLLBACK WORK TO sp1;\n"
     "  SHOW(\"rollback to sp1\");\n"
     "  show_labour(\"at sp1\");\n"
     "  EXEC SQL ROLLBACK TO SAVEPOINT no_such;\n"
     "  printf(\"unknown savepoint fails: %d\\n\", sqlca.sqlcode < 0);\n"
     "  EXEC SQL UPDATE repair SET labour = labour + 1 WHERE ticket = 221;\n"
     "  SHOW(\"update after failure\");\n"
     "  EXEC SQL COMMIT WORK;\n"
     "  show_labour(\"committed\");\n"
     "  EXEC SQL LOCK TABLE repair IN EXCLUSIVE MODE;\n"
     "  SHOW(\"lock table\");\n"
     "  EXEC SQL DELETE FROM repair WHERE ticket = 208;\n"
     "  EXEC SQL ROLLBACK;\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM repair;\n"
     "  printf(\"rows after locked rollback: %d\\n\", n);\n"
     "  EXEC SQL SET TRANSACTION READ ONLY;\n"
     "  SHOW(\"set transaction read only\");\n"
     "  EXEC SQL DELETE FROM repair WHERE ticket = 208;\n"
     "  printf(\"write in read-only transaction fails: %d\\n\", sqlca.sqlcode < 0);\n"
     "  EXEC SQL COMMIT;\n"
     "  EXEC SQL SET TRANSACTION READ WRITE;\n"
     "  SHOW(\"set transaction read write\");\n"
     "  EXEC SQL DELETE FROM repair WHERE ticket = 208;\n"
     "  SHOW(\"delete\");\n"
     "  EXEC SQL ROLLBACK WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "update: 0 1\n"
     "savepoint: 0 0\n"
     "after a surcharge: 0 labour 185.50\n"
     "rollback: 0 0\n"
     "after rollback: 0 labour 157.75\n"
     "rollback to sp2: 0 0\n"
     "at sp2: 0 labour 175.25\n"
     "rollback to sp1: 0 0\n"
     "at sp1: 0 labour 170.25\n"
     "unknown savepoint fails: 1\n"
     "update after failure: 0 1\n"
     "committed: 0 labour 171.25\n"
     "lock table: 0 0\n"
     "rows after locked rollback: 9\n"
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
     "  EXEC SQL SELECT COUNT(*) INTO :id FROM repair WHERE labour > :fl * 40;\n"
     "  EXEC SQL SELECT labour / 100 INTO :fl FROM repair WHERE ticket = 236;\n"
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
     "float: 0 5 0.93\n",
    },
    /* Regenerated SQL text: a long OR chain stays flat; the (+) outer-join
    ** form runs however its WHERE clause is parenthesised, and a form with
    ** no faithful translation is refused on both databases. */
    {"sql_text",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int n;\n"
     "  char bay_name[25];\n"
     "  char rider[13];\n"
     "  short cname_ind;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM repair WHERE @OR_CHAIN@;\n"
     "  printf(\"or chain: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM bay d, repair e WHERE d.bay_id = e.bay_id(+) AND d.bay_id > 1;\n"
     "  printf(\"outer join: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM bay d, repair e WHERE (d.bay_id = e.bay_id(+) AND d.bay_id > 1);\n"
     "  printf(\"outer join in parentheses: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM bay d, repair e\n"
     "    WHERE ((d.bay_id = e.bay_id(+)) AND ((d.bay_id > 1) AND (e.labour(+) > 60)));\n"
     "  printf(\"outer join nested: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL DECLARE c CURSOR FOR SELECT d.bay_name, e.rider FROM bay d, repair e\n"
     "    WHERE d.bay_id = e.bay_id(+) AND (d.bay_id >= 4) ORDER BY 1, 2;\n"
     "  EXEC SQL OPEN c;\n"
     "  for (;;) {\n"
     "    EXEC SQL FETCH c INTO :bay_name, :rider:cname_ind;\n"
     "    if (sqlca.sqlcode != 0) break;\n"
     "    printf(\"  %s %s\\n\", bay_name, cname_ind < 0 ? \"(none)\" : rider);\n"
     "  }\n"
     "  EXEC SQL CLOSE c;\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM bay d, repair e WHERE d.bay_id = e.bay_id(+) OR d.bay_id = 1;\n"
     "  printf(\"outer join under OR refused: %d\\n\", (int)sqlca.sqlcode);\n"
     "  EXEC SQL COMMIT WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "or chain: 0 2\n"
     "outer join: 0 9\n"
     "outer join in parentheses: 0 9\n"
     "outer join nested: 0 6\n"
     "  Paint Booth              (none)\n"
     "  Quick Fix Counter        Brannigan   \n"
     "  Quick Fix Counter        Haddad      \n"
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
     "  EXEC SQL SELECT SUBSTR(bay_name, 2, 3) || '/' || SUBSTR(bay_name, -3) INTO :s FROM bay WHERE bay_id = 2;\n"
     "  TEXT(\"substr\");\n"
     "  EXEC SQL SELECT INSTR(bay_name, 'r') INTO :n FROM bay WHERE bay_id = 2;\n"
     "  printf(\"instr: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT INSTR(bay_name, 'r', 1, 2) INTO :n FROM bay WHERE bay_id = 2;\n"
     "  printf(\"instr with an occurrence: %d %d\\n\", (int)sqlca.sqlcode, sqlca.sqlcode == 0 ? n : 0);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM (SELECT bay_id FROM bay MINUS SELECT bay_id FROM repair);\n"
     "  printf(\"minus: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT 6 * 7 INTO :n FROM dual;\n"
     "  printf(\"dual: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT ticket INTO :n FROM repair WHERE ROWNUM <= 1 AND bay_id = 2;\n"
     "  printf(\"rownum: %d %d\\n\", (int)sqlca.sqlcode, sqlca.sqlerrd[2]);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM repair WHERE ROWNUM <= 2;\n"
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
     "substr: 0 [riv/ner]\n"
     "instr: 0 2\n"
     "instr with an occurrence: {0 7|-3001 0}\n"
     "minus: 0 1\n"
     "dual: 0 42\n"
     "rownum: 0 1\n"
     "rownum under an aggregate refused: -3001\n"
     "set role: {-3001|0}\n"
     "drop sequence: 0 0\n"
     "dropped sequence fails: 1\n",
    },

    /* The order-entry shape: orders numbered from a sequence, placed on
    ** dates given as host variables, literals, TO_DATE and SYSDATE, read
    ** back by date, and one changed through a cursor FOR UPDATE OF a
    ** column. */
    {"order_entry",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int id;\n"
     "  int n;\n"
     "  char day[11];\n"
     "  char placed[20];\n"
     "  VARCHAR customer[9];\n"
     "  double amount;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "static const char *who[] = {\"ACME\", \"BOLT\", \"ACME\"};\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  int k;\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL CREATE TABLE orders (id INTEGER PRIMARY KEY, placed DATE, customer CHAR(8), amount NUMBER(10,2));\n"
     "  EXEC SQL CREATE SEQUENCE order_seq START WITH 1000 INCREMENT BY 1;\n"
     "  for (k = 0; k < 3; k++) {\n"
     "    EXEC SQL SELECT order_seq.NEXTVAL INTO :id FROM dual;\n"
     "    strcpy(day, k == 2 ? \"2024-03-02\" : \"2024-03-01\");\n"
     "    strcpy((char *)customer.arr, who[k]); customer.len = (unsigned short)strlen(who[k]);\n"
     "    amount = 10 * (k + 1);\n"
     "    EXEC SQL INSERT INTO orders VALUES (:id, :day, :customer, :amount);\n"
     "    printf(\"order %d: %d %d\\n\", id, (int)sqlca.sqlcode, (int)sqlca.sqlerrd[2]);\n"
     "  }\n"
     "  EXEC SQL INSERT INTO orders VALUES (order_seq.NEXTVAL, TO_DATE('2024-03-01 09:30', 'YYYY-MM-DD HH24:MI'), 'CASH', 5);\n"
     "  SHOW(\"insert with NEXTVAL\");\n"
     "  EXEC SQL INSERT INTO orders VALUES (order_seq.NEXTVAL, '2024-02-29', 'LEAP', 1);\n"
     "  SHOW(\"insert of a literal\");\n"
     "  EXEC SQL INSERT INTO orders (id, placed, customer) VALUES (order_seq.NEXTVAL, SYSDATE - 1, 'LATE');\n"
     "  SHOW(\"insert of SYSDATE - 1\");\n"
     "  EXEC SQL SELECT order_seq.CURRVAL INTO :id FROM dual;\n"
     "  printf(\"currval: %d %d\\n\", (int)sqlca.sqlcode, id);\n"
     "  EXEC SQL COMMIT WORK;\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM orders WHERE placed = TO_DATE('2024-03-01', 'YYYY-MM-DD');\n"
     "  printf(\"on the day by TO_DATE: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM orders WHERE placed = '2024-03-01';\n"
     "  printf(\"on the day by a literal: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  strcpy(day, \"2024-03-01\");\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM orders WHERE placed = :day;\n"
     "  printf(\"on the day by a host variable: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM orders WHERE TRUNC(placed) = :day;\n"
     "  printf(\"during the day: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM orders WHERE placed BETWEEN '2024-02-29' AND :day;\n"
     "  printf(\"between: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM orders WHERE placed > SYSDATE - 2;\n"
     "  printf(\"recent: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM orders WHERE customer = 'ACME   ';\n"
     "  printf(\"by customer: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL DECLARE c CURSOR FOR SELECT id, amount FROM orders\n"
     "    WHERE placed >= TO_DATE('2024-03-01', 'YYYY-MM-DD') ORDER BY id FOR UPDATE OF amount;\n"
     "  EXEC SQL OPEN c;\n"
     "  SHOW(\"open FOR UPDATE OF a column\");\n"
     "  for (;;) {\n"
     "    EXEC SQL FETCH c INTO :id, :amount;\n"
     "    if (sqlca.sqlcode != 0) break;\n"
     "    if (id == 1001) {\n"
     "      EXEC SQL UPDATE orders SET amount = amount * 2 WHERE CURRENT OF c;\n"
     "      SHOW(\"update where current of\");\n"
     "    }\n"
     "  }\n"
     "  EXEC SQL CLOSE c;\n"
     "  EXEC SQL COMMIT WORK;\n"
     "  EXEC SQL DECLARE r CURSOR FOR SELECT id, placed, customer, amount FROM orders WHERE id < 1005 ORDER BY id;\n"
     "  EXEC SQL OPEN r;\n"
     "  for (;;) {\n"
     "    EXEC SQL FETCH r INTO :id, :placed, :customer, :amount;\n"
     "    if (sqlca.sqlcode != 0) break;\n"
     "    printf(\"  %d %s [%.*s] %.2f\\n\", id, placed, customer.len, customer.arr, amount);\n"
     "  }\n"
     "  SHOW(\"end of the rows\");\n"
     "  EXEC SQL CLOSE r;\n"
     "  EXEC SQL COMMIT WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "order 1000: 0 1\n"
     "order 1001: 0 1\n"
     "order 1002: 0 1\n"
     "insert with NEXTVAL: 0 1\n"
     "insert of a literal: 0 1\n"
     "insert of SYSDATE - 1: 0 1\n"
     "currval: 0 1005\n"
     "on the day by TO_DATE: 0 2\n"
     "on the day by a literal: 0 2\n"
     "on the day by a host variable: 0 2\n"
     "during the day: 0 3\n"
     "between: 0 3\n"
     "recent: 0 1\n"
     "by customer: 0 2\n"
     "open FOR UPDATE OF a column: 0 0\n"
     "update where current of: 0 1\n"
     "  1000 2024-03-01 00:00:00 [ACME    ] 10.00\n"
     "  1001 2024-03-01 00:00:00 [BOLT    ] 40.00\n"
     "  1002 2024-03-02 00:00:00 [ACME    ] 30.00\n"
     "  1003 2024-03-01 09:30:00 [CASH    ] 5.00\n"
     "  1004 2024-02-29 00:00:00 [LEAP    ] 1.00\n"
     "end of the rows: 1403 5\n",
    },
    /* Sequences: START WITH and INCREMENT BY, one value per row of a
    ** statement, CURRVAL the session's last value; a statement that takes
    ** a value and names the sequence again is refused on both. */
    {"sequences",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int n;\n"
     "  int m;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL CREATE SEQUENCE step_seq START WITH 5 INCREMENT BY 5 CACHE 20;\n"
     "  SHOW(\"create sequence\");\n"
     "  EXEC SQL SELECT step_seq.CURRVAL INTO :n FROM dual;\n"
     "  printf(\"currval before nextval fails: %d\\n\", sqlca.sqlcode < 0);\n"
     "  EXEC SQL SELECT step_seq.NEXTVAL INTO :n FROM dual;\n"
     "  printf(\"first: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL INSERT INTO texts (id, a) SELECT step_seq.NEXTVAL, bay_name FROM bay;\n"
     "  SHOW(\"insert select, a value per row\");\n"
     "  EXEC SQL SELECT COUNT(*), SUM(id) INTO :n, :m FROM texts;\n"
     "  printf(\"rows and their sum: %d %d %d\\n\", (int)sqlca.sqlcode, n, m);\n"
     "  EXEC SQL SELECT step_seq.CURRVAL INTO :n FROM dual;\n"
     "  printf(\"currval: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL DECLARE c CURSOR FOR SELECT step_seq.NEXTVAL, bay_id FROM bay WHERE bay_id <= 2;\n"
     "  EXEC SQL OPEN c;\n"
     "  EXEC SQL FETCH c INTO :n, :m;\n"
     "  printf(\"cursor row: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL FETCH c INTO :n, :m;\n"
     "  printf(\"cursor row: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL CLOSE c;\n"
     "  EXEC SQL INSERT INTO texts (id, n) VALUES (step_seq.NEXTVAL, step_seq.CURRVAL);\n"
     "  printf(\"named twice refused: %d\\n\", (int)sqlca.sqlcode);\n"
     "  EXEC SQL SELECT no_seq.NEXTVAL INTO :n FROM dual;\n"
     "  printf(\"missing sequence: %d\\n\", (int)sqlca.sqlcode);\n"
     "  EXEC SQL COMMIT WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "create sequence: 0 0\n"
     "currval before nextval fails: 1\n"
     "first: 0 5\n"
     "insert select, a value per row: 0 5\n"
     "rows and their sum: 0 5 100\n"
     "currval: 0 30\n"
     "cursor row: 0 35\n"
     "cursor row: 0 40\n"
     "named twice refused: -3001\n"
     "missing sequence: -942\n",
    },
    /* The session's date format: dates fetched into character host
    ** variables and character values given for dates; a format, a language
    ** or a setting the run-time does not honour is refused. */
    {"session_dates",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int n;\n"
     "  char d[21];\n"
     "  VARCHAR v[21];\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL CREATE TABLE events (id INTEGER PRIMARY KEY, at DATE);\n"
     "  EXEC SQL INSERT INTO events VALUES (1, TO_DATE('2024-03-01 10:30:00', 'YYYY-MM-DD HH24:MI:SS'));\n"
     "  EXEC SQL SELECT at INTO :d FROM events WHERE id = 1;\n"
     "  printf(\"default format: %d [%s]\\n\", (int)sqlca.sqlcode, d);\n"
     "  EXEC SQL ALTER SESSION SET NLS_DATE_FORMAT = 'DD-MON-YYYY' NLS_DATE_LANGUAGE = AMERICAN;\n"
     "  SHOW(\"alter session\");\n"
     "  EXEC SQL SELECT at INTO :v FROM events WHERE id = 1;\n"
     "  printf(\"session format: %d [%.*s]\\n\", (int)sqlca.sqlcode, v.len, v.arr);\n"
     "  EXEC SQL SELECT TO_DATE('2024-12-25', 'YYYY-MM-DD') INTO :v FROM dual;\n"
     "  printf(\"a date expression: %d [%.*s]\\n\", (int)sqlca.sqlcode, v.len, v.arr);\n"
     "  strcpy(d, \"02-MAR-2024\");\n"
     "  EXEC SQL INSERT INTO events VALUES (2, :d);\n"
     "  SHOW(\"insert in the session format\");\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM events WHERE at = :d;\n"
     "  printf(\"compared in the session format: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT TO_CHAR(at, 'YYYY-MM-DD HH24:MI:SS') INTO :d FROM events WHERE id = 2;\n"
     "  printf(\"stored: %d [%s]\\n\", (int)sqlca.sqlcode, d);\n"
     "  strcpy(d, \"2024-03-02\");\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM events WHERE at = :d;\n"
     "  printf(\"an ISO date still reads: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  strcpy(d, \"March 2\");\n"
     "  EXEC SQL INSERT INTO events VALUES (3, :d);\n"
     "  printf(\"not a date: %d\\n\", (int)sqlca.sqlcode);\n"
     "  strcpy(d, \"  \");\n"
     "  EXEC SQL INSERT INTO events VALUES (4, :d);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM events WHERE at IS NULL;\n"
     "  printf(\"a blank date is NULL: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL ALTER SESSION SET NLS_DATE_FORMAT = 'DY DD';\n"
     "  printf(\"unknown format element: %d\\n\", (int)sqlca.sqlcode);\n"
     "  EXEC SQL ALTER SESSION SET NLS_DATE_LANGUAGE = FRENCH;\n"
     "  printf(\"another date language: %d\\n\", (int)sqlca.sqlcode);\n"
     "  EXEC SQL ALTER SESSION SET SQL_TRACE = TRUE;\n"
     "  printf(\"a setting not honoured: %d %d\\n\", (int)sqlca.sqlcode, strstr(sqlca.sqlerrm.sqlerrmc, \"SQL_TRACE\") != NULL);\n"
     "  EXEC SQL SELECT at INTO :d FROM events WHERE id = 1;\n"
     "  printf(\"format kept: %d [%s]\\n\", (int)sqlca.sqlcode, d);\n"
     "  EXEC SQL ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS';\n"
     "  EXEC SQL SELECT at INTO :d FROM events WHERE id = 1;\n"
     "  printf(\"format set back: %d [%s]\\n\", (int)sqlca.sqlcode, d);\n"
     "  EXEC SQL ROLLBACK WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "default format: 0 [2024-03-01 10:30:00 ]\n"
     "alter session: 0 0\n"
     "session format: 0 [01-MAR-2024]\n"
     "a date expression: 0 [25-DEC-2024]\n"
     "insert in the session format: 0 1\n"
     "compared in the session format: 0 1\n"
     "stored: 0 [2024-03-02 00:00:00 ]\n"
     "an ISO date still reads: 0 1\n"
     "not a date: -1830\n"
     "a blank date is NULL: 0 1\n"
     "unknown format element: -3001\n"
     "another date language: -3001\n"
     "a setting not honoured: -3001 1\n"
     "format kept: 0 [01-MAR-2024         ]\n"
     "format set back: 0 [2024-03-01 10:30:00 ]\n",
    },
    /* INTO lists against the select list: a shorter one fetches what it
    ** names and sets sqlwarn[0] and [3], so WHENEVER SQLWARNING fires; a
    ** longer one fails with 1007 naming both lengths. */
    {"into_lists",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  char rider[13];\n"
     "  double labour;\n"
     "  int bay_id;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "static int warned;\n"
     "static void warn(void) { warned++; }\n"
     "#define FLAGS(tag) printf(\"%s: %d [%c%c%c%c] %.*s\\n\", tag, (int)sqlca.sqlcode, sqlca.sqlwarn[0] ? sqlca.sqlwarn[0] : '.', \\\n"
     "  sqlca.sqlwarn[1] ? sqlca.sqlwarn[1] : '.', sqlca.sqlwarn[2] ? sqlca.sqlwarn[2] : '.', \\\n"
     "  sqlca.sqlwarn[3] ? sqlca.sqlwarn[3] : '.', sqlca.sqlcode < 0 ? 70 : 0, sqlca.sqlerrm.sqlerrmc)\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL WHENEVER SQLWARNING DO warn();\n"
     "  EXEC SQL SELECT rider, labour INTO :rider FROM repair WHERE ticket = 221;\n"
     "  FLAGS(\"select into one short\");\n"
     "  EXEC SQL SELECT rider INTO :rider FROM repair WHERE ticket = 208;\n"
     "  FLAGS(\"select into as long\");\n"
     "  EXEC SQL DECLARE c CURSOR FOR SELECT rider, labour, bay_id FROM repair WHERE bay_id = 4 ORDER BY ticket;\n"
     "  EXEC SQL OPEN c;\n"
     "  EXEC SQL FETCH c INTO :rider, :labour;\n"
     "  FLAGS(\"fetch one short\");\n"
     "  printf(\"  %s %.2f\\n\", rider, labour);\n"
     "  EXEC SQL WHENEVER SQLWARNING CONTINUE;\n"
     "  printf(\"warnings seen: %d\\n\", warned);\n"
     "  EXEC SQL FETCH c INTO :rider, :labour, :bay_id, :bay_id;\n"
     "  FLAGS(\"fetch one too many\");\n"
     "  EXEC SQL CLOSE c;\n"
     "  EXEC SQL SELECT rider INTO :rider, :labour FROM repair WHERE ticket = 221;\n"
     "  FLAGS(\"select into one too many\");\n"
     "  EXEC SQL COMMIT WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "select into one short: 0 [W..W] \n"
     "select into as long: 0 [....] \n"
     "fetch one short: 0 [W..W] \n"
     "  Haddad       36.75\n"
     "warnings seen: 2\n"
     "fetch one too many: -1007 [....] ZUL-01007: variable not in select list (INTO list 4, select list 3)\n"
     "select into one too many: -1007 [....] ZUL-01007: variable not in select list (INTO list 2, select list 1)\n",
    },
    /* The same INTO lists precompiled with semantic checking against each
    ** database: a shorter list is noted (KCC-I-02605) and runs as
    ** without the check. */
    {"into_lists_checked",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  char rider[13];\n"
     "  double labour;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL SELECT rider, labour INTO :rider FROM repair WHERE ticket = 221;\n"
     "  printf(\"select into one short: %d %c%c %s\\n\", (int)sqlca.sqlcode, sqlca.sqlwarn[0], sqlca.sqlwarn[3], rider);\n"
     "  EXEC SQL DECLARE c CURSOR FOR SELECT rider, labour FROM repair WHERE bay_id = 4 ORDER BY ticket;\n"
     "  EXEC SQL OPEN c;\n"
     "  EXEC SQL FETCH c INTO :rider;\n"
     "  printf(\"fetch one short: %d %c%c %s\\n\", (int)sqlca.sqlcode, sqlca.sqlwarn[0], sqlca.sqlwarn[3], rider);\n"
     "  EXEC SQL CLOSE c;\n"
     "  EXEC SQL COMMIT WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "kazc: KCC-I-02605 KCC-I-02605\n"
     "select into one short: 0 WW Wu          \n"
     "fetch one short: 0 WW Haddad      \n",
     true,
    },
    /* The same failure is the same sqlcode on both databases. */
    {"failures",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int n;\n"
     "  char s[20];\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "#define CODE(tag) printf(\"%s: %d\\n\", tag, (int)sqlca.sqlcode)\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM no_such_table;\n"
     "  CODE(\"select from a missing table\");\n"
     "  EXEC SQL INSERT INTO no_such_table VALUES (1);\n"
     "  CODE(\"insert into a missing table\");\n"
     "  EXEC SQL UPDATE no_such_table SET a = 1;\n"
     "  CODE(\"update of a missing table\");\n"
     "  EXEC SQL DELETE FROM no_such_table;\n"
     "  CODE(\"delete from a missing table\");\n"
     "  EXEC SQL DECLARE c CURSOR FOR SELECT a FROM no_such_table;\n"
     "  EXEC SQL OPEN c;\n"
     "  CODE(\"open of a cursor on a missing table\");\n"
     "  EXEC SQL LOCK TABLE no_such_table IN EXCLUSIVE MODE;\n"
     "  CODE(\"lock of a missing table\");\n"
     "  EXEC SQL SELECT no_such_col INTO :n FROM repair WHERE ticket = 221;\n"
     "  CODE(\"select of a missing column\");\n"
     "  EXEC SQL UPDATE repair SET no_such_col = 1;\n"
     "  CODE(\"update of a missing column\");\n"
     "  EXEC SQL INSERT INTO repair (ticket, rider) VALUES (221, 'Twin');\n"
     "  CODE(\"unique key\");\n"
     "  EXEC SQL CREATE TABLE needs (id INTEGER NOT NULL, c CHAR(6));\n"
     "  EXEC SQL INSERT INTO needs (id) VALUES (NULL);\n"
     "  CODE(\"insert of NULL into NOT NULL\");\n"
     "  EXEC SQL INSERT INTO needs (id) VALUES (1);\n"
     "  EXEC SQL UPDATE needs SET id = NULL;\n"
     "  CODE(\"update to NULL of NOT NULL\");\n"
     "  EXEC SQL SELECT rider INTO :s FROM repair WHERE ticket = 1;\n"
     "  CODE(\"select into of no row\");\n"
     "  EXEC SQL DECLARE d CURSOR FOR SELECT rider FROM repair WHERE ticket = 1;\n"
     "  EXEC SQL OPEN d;\n"
     "  EXEC SQL FETCH d INTO :s;\n"
     "  CODE(\"fetch of no row\");\n"
     "  EXEC SQL CLOSE d;\n"
     "  EXEC SQL ROLLBACK WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "select from a missing table: -942\n"
     "insert into a missing table: -942\n"
     "update of a missing table: -942\n"
     "delete from a missing table: -942\n"
     "open of a cursor on a missing table: -942\n"
     "lock of a missing table: -942\n"
     "select of a missing column: -904\n"
     "update of a missing column: -904\n"
     "unique key: -1\n"
     "insert of NULL into NOT NULL: -1400\n"
     "update to NULL of NOT NULL: -1400\n"
     "select into of no row: 1403\n"
     "fetch of no row: 1403\n",
    },
    /* CHAR columns: fetched blank-padded to their length, compared without
    ** regard to trailing blanks, on both databases. */
    {"char_columns",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int n;\n"
     "  char code[9];\n"
     "  VARCHAR v[9];\n"
     "  char arr[9];\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL CREATE TABLE codes (id INTEGER PRIMARY KEY, c CHAR(6));\n"
     "  EXEC SQL INSERT INTO codes VALUES (1, 'ab');\n"
     "  strcpy(code, \"cd   \");\n"
     "  EXEC SQL INSERT INTO codes VALUES (2, :code);\n"
     "  SHOW(\"insert with trailing blanks\");\n"
     "  EXEC SQL UPDATE codes SET c = 'ef ' WHERE id = 2;\n"
     "  SHOW(\"update with a trailing blank\");\n"
     "  EXEC SQL SELECT c INTO :v FROM codes WHERE id = 1;\n"
     "  printf(\"varchar: %d [%.*s]\\n\", (int)sqlca.sqlcode, v.len, v.arr);\n"
     "  EXEC SQL SELECT c INTO :arr FROM codes WHERE id = 2;\n"
     "  printf(\"char array: %d [%s]\\n\", (int)sqlca.sqlcode, arr);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM codes WHERE c = 'ab';\n"
     "  printf(\"equal: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM codes WHERE c = 'ef   ';\n"
     "  printf(\"equal with trailing blanks: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  strcpy(code, \"ab \");\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM codes WHERE c IN (:code, 'zz');\n"
     "  printf(\"in a list: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT LENGTH(c) INTO :n FROM codes WHERE id = 1;\n"
     "  printf(\"length: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT c || 'x' INTO :v FROM codes WHERE id = 2;\n"
     "  printf(\"concatenated: %d [%.*s]\\n\", (int)sqlca.sqlcode, v.len, v.arr);\n"
     "  EXEC SQL ROLLBACK WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "insert with trailing blanks: 0 1\n"
     "update with a trailing blank: 0 1\n"
     "varchar: 0 [ab    ]\n"
     "char array: 0 [ef      ]\n"
     "equal: 0 1\n"
     "equal with trailing blanks: 0 1\n"
     "in a list: 0 1\n"
     "length: 0 2\n"
     "concatenated: 0 [efx]\n",
    },
    /* Division never cuts off the fraction: a scaled and an unscaled
    ** NUMBER column, literals, host values and SUM / COUNT; whole results
    ** only where TRUNC or FLOOR asks for them, or a whole-number column
    ** stores one (rounded half away from zero). */
    {"division",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  double d;\n"
     "  int seven;\n"
     "  int two;\n"
     "  long big;\n"
     "  char txt[21];\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "#define Q(tag) printf(\"%s: %d %.2f\\n\", tag, (int)sqlca.sqlcode, sqlca.sqlcode == 0 ? d : -1.0)\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL CREATE TABLE parcel (id INTEGER PRIMARY KEY, weight NUMBER(7,2), pieces NUMBER, crates INTEGER, boxes NUMBER(4));\n"
     "  EXEC SQL INSERT INTO parcel VALUES (1, 3.00, 7, 0, 0);\n"
     "  EXEC SQL INSERT INTO parcel VALUES (2, 9.00, 8, 7 / 2, -7 / 2);\n"
     "  EXEC SQL UPDATE parcel SET weight = weight / 2 WHERE id = 1;\n"
     "  SHOW(\"halve a scaled column\");\n"
     "  EXEC SQL SELECT weight INTO :d FROM parcel WHERE id = 1;\n"
     "  Q(\"scaled column halved\");\n"
     "  EXEC SQL SELECT pieces / 2 INTO :d FROM parcel WHERE id = 1;\n"
     "  Q(\"unscaled column / 2\");\n"
     "  EXEC SQL SELECT SUM(pieces) / COUNT(*) INTO :d FROM parcel;\n"
     "  Q(\"sum / count\");\n"
     "  EXEC SQL SELECT 7 / 2 INTO :d FROM parcel WHERE id = 1;\n"
     "  Q(\"literal 7 / 2\");\n"
     "  EXEC SQL SELECT 8 / 2 / 8 * 3 INTO :d FROM parcel WHERE id = 1;\n"
     "  Q(\"chain 8 / 2 / 8 * 3\");\n"
     "  EXEC SQL SELECT -7 / -2 + pieces / 4 INTO :d FROM parcel WHERE id = 2;\n"
     "  Q(\"signs and a sum\");\n"
     "  seven = 7; two = 2; big = 9;\n"
     "  EXEC SQL SELECT :seven / :two INTO :d FROM parcel WHERE id = 1;\n"
     "  Q(\"host / host\");\n"
     "  EXEC SQL SELECT pieces / :two + :big / 6 INTO :d FROM parcel WHERE id = 1;\n"
     "  Q(\"column / host + host / literal\");\n"
     "  EXEC SQL SELECT TRUNC(7 / 2), FLOOR(pieces / 2) INTO :seven, :two FROM parcel WHERE id = 1;\n"
     "  printf(\"trunc and floor: %d %d %d\\n\", (int)sqlca.sqlcode, seven, two);\n"
     "  EXEC SQL SELECT pieces / 2 INTO :txt FROM parcel WHERE id = 1;\n"
     "  txt[strcspn(txt, \" \")] = 0;\n"
     "  printf(\"as text: %d [%s]\\n\", (int)sqlca.sqlcode, txt);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :seven FROM parcel WHERE pieces / 2 > 3.6;\n"
     "  printf(\"in a condition: %d %d\\n\", (int)sqlca.sqlcode, seven);\n"
     "  EXEC SQL UPDATE parcel SET crates = pieces / 4, boxes = pieces / -5 WHERE id = 1;\n"
     "  EXEC SQL SELECT crates * 1000 + boxes INTO :d FROM parcel WHERE id = 1;\n"
     "  Q(\"whole-number columns store 1.75 and -1.4\");\n"
     "  EXEC SQL SELECT crates * 1000 + boxes INTO :d FROM parcel WHERE id = 2;\n"
     "  Q(\"whole-number columns store 3.5 and -3.5\");\n"
     "  EXEC SQL ROLLBACK WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "halve a scaled column: 0 1\n"
     "scaled column halved: 0 1.50\n"
     "unscaled column / 2: 0 3.50\n"
     "sum / count: 0 7.50\n"
     "literal 7 / 2: 0 3.50\n"
     "chain 8 / 2 / 8 * 3: 0 1.50\n"
     "signs and a sum: 0 5.50\n"
     "host / host: 0 3.50\n"
     "column / host + host / literal: 0 5.00\n"
     "trunc and floor: 0 3 3\n"
     "as text: 0 [3.5]\n"
     "in a condition: 0 1\n"
     "whole-number columns store 1.75 and -1.4: 0 1999.00\n"
     "whole-number columns store 3.5 and -3.5: 0 3996.00\n",
    },
    /* Host variables that meet only each other in an expression reach the
    ** database with the types they are declared with: whole numbers, floats
    ** and a character value beside a number. A failure's text in sqlerrmc
    ** is its cause's first line. */
    {"host_operators",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  int a;\n"
     "  int b;\n"
     "  long big;\n"
     "  short sh;\n"
     "  double x;\n"
     "  double y;\n"
     "  float f;\n"
     "  char digit[4];\n"
     "  int n;\n"
     "  double d;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "#define Q(tag) printf(\"%s: %d %.3f\\n\", tag, (int)sqlca.sqlcode, sqlca.sqlcode == 0 ? d : -1.0)\n"
     "#define N(tag) printf(\"%s: %d %d\\n\", tag, (int)sqlca.sqlcode, sqlca.sqlcode == 0 ? n : -1)\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL CREATE TABLE fare (id INTEGER PRIMARY KEY, amt NUMBER(9,2), fee NUMBER(9,2));\n"
     "  EXEC SQL INSERT INTO fare VALUES (5, 10.00, 2.50);\n"
     "  EXEC SQL INSERT INTO fare VALUES (7, 20.00, -3.00);\n"
     "  a = 2; b = 3; x = 1.25; y = 2.5; big = 4000000000L; sh = 3; f = 0.5f; strcpy(digit, \"4\");\n"
     "  EXEC SQL SELECT amt INTO :d FROM fare WHERE id = :a + :b;\n"
     "  Q(\"where id = :a + :b\");\n"
     "  EXEC SQL UPDATE fare SET amt = :x + :y WHERE id = 5;\n"
     "  SHOW(\"set amt = :x + :y\");\n"
     "  EXEC SQL SELECT amt INTO :d FROM fare WHERE id = 5;\n"
     "  Q(\"amt after\");\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM fare WHERE amt > :x * :y;\n"
     "  N(\"amt > :x * :y\");\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM fare WHERE id BETWEEN :b AND :a + :b;\n"
     "  N(\"between :b and :a + :b\");\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM fare WHERE -:x < fee;\n"
     "  N(\"-:x < fee\");\n"
     "  EXEC SQL SELECT :big + :big INTO :d FROM fare WHERE id = 5;\n"
     "  Q(\"long + long past 32 bits\");\n"
     "  EXEC SQL SELECT :sh * :f - :a INTO :d FROM fare WHERE id = 5;\n"
     "  Q(\"short * float - int\");\n"
     "  EXEC SQL SELECT :a + :digit INTO :d FROM fare WHERE id = 5;\n"
     "  Q(\"int + character digit\");\n"
     "  EXEC SQL DECLARE fares CURSOR FOR SELECT id FROM fare WHERE fee > -:x - :y ORDER BY id;\n"
     "  EXEC SQL OPEN fares;\n"
     "  EXEC SQL FETCH fares INTO :n;\n"
     "  N(\"cursor fee > -:x - :y\");\n"
     "  EXEC SQL CLOSE fares;\n"
     "  EXEC SQL SELECT nosuchcolumn INTO :d FROM fare WHERE id = :a + :b;\n"
     "  printf(\"unknown column: %d, one line: %d\\n\", (int)sqlca.sqlcode,\n"
     "         memchr(sqlca.sqlerrm.sqlerrmc, '\\n', sqlca.sqlerrm.sqlerrml) == NULL);\n"
     "  EXEC SQL ROLLBACK WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "where id = :a + :b: 0 10.000\n"
     "set amt = :x + :y: 0 1\n"
     "amt after: 0 3.750\n"
     "amt > :x * :y: 0 2\n"
     "between :b and :a + :b: 0 1\n"
     "-:x < fee: 0 1\n"
     "long + long past 32 bits: 0 8000000000.000\n"
     "short * float - int: 0 -0.500\n"
     "int + character digit: 0 6.000\n"
     "cursor fee > -:x - :y: 0 5\n"
     "unknown column: -904, one line: 1\n",
    },
    /* A value longer than its column's declared width is refused with one
    ** code on both databases, whether it comes as a literal, a host value
    ** or an expression, into a VARCHAR2 or a CHAR column; blanks past the
    ** width are cut off. */
    {"too_long",
     "EXEC SQL BEGIN DECLARE SECTION;\n"
     "  char txt[12];\n"
     "  int n;\n"
     "EXEC SQL END DECLARE SECTION;\n"
     "#define REFUSED(tag) printf(\"%s: %d [%.*s]\\n\", tag, (int)sqlca.sqlcode, sqlca.sqlerrm.sqlerrml, sqlca.sqlerrm.sqlerrmc)\n"
     "int main(int argc, char **argv)\n"
     "{\n"
     "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
     "  EXEC SQL CREATE TABLE tag (id INTEGER PRIMARY KEY, label VARCHAR2(5), code CHAR(3));\n"
     "  EXEC SQL INSERT INTO tag VALUES (1, 'abcde', 'xyz');\n"
     "  SHOW(\"at the width\");\n"
     "  EXEC SQL INSERT INTO tag VALUES (2, 'abcdef', 'x');\n"
     "  REFUSED(\"literal past a varchar2\");\n"
     "  EXEC SQL INSERT INTO tag (id, code) VALUES (3, 'wxyz');\n"
     "  REFUSED(\"literal past a char\");\n"
     "  strcpy(txt, \"hostval\");\n"
     "  EXEC SQL INSERT INTO tag (id, label) VALUES (4, :txt);\n"
     "  REFUSED(\"host value\");\n"
     "  EXEC SQL UPDATE tag SET label = label || 'z' WHERE id = 1;\n"
     "  REFUSED(\"update by an expression\");\n"
     "  EXEC SQL UPDATE tag SET label = 'ab' || '      ' WHERE id = 1;\n"
     "  SHOW(\"blanks past the width\");\n"
     "  EXEC SQL SELECT LENGTH(label) INTO :n FROM tag WHERE id = 1;\n"
     "  printf(\"length kept: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL SELECT COUNT(*) INTO :n FROM tag;\n"
     "  printf(\"rows: %d %d\\n\", (int)sqlca.sqlcode, n);\n"
     "  EXEC SQL ROLLBACK WORK RELEASE;\n"
     "  return 0;\n"
     "}\n",
     "at the width: 0 1\n"
     "literal past a varchar2: -1401 [ZUL-01401: {value too long for column label (6 characters, at most 5)"
     "|ERROR:  value too long for type character varying(5)}]\n"
     "literal past a char: -1401 [ZUL-01401: {value too long for column code (4 characters, at most 3)"
     "|ERROR:  value too long for type character(3)}]\n"
     "host value: -1401 [ZUL-01401: {value too long for column label (7 characters, at most 5)"
     "|ERROR:  value too long for type character varying(5)}]\n"
     "update by an expression: -1401 [ZUL-01401: {value too long for column label (6 characters, at most 5)"
     "|ERROR:  value too long for type character varying(5)}]\n"
     "blanks past the width: 0 1\n"
     "length kept: 0 5\n"
     "rows: 0 1\n",
    },
};
// clang-format on

/* The private cluster, pg(), started once for the suite. */
class EsqlBackends : public esqlt::SuiteCluster<::testing::TestWithParam<Program>> {};

/* The body with @OR_CHAIN@ replaced by a chain of 121 conditions joined
** by OR, two of which hold. */
std::string with_or_chain(std::string body) {
  // Built for each row, although sql_text alone has the mark; it comes to some 1,800 characters,
  // so the waste is small. The conditions are joined on one level with no parentheses, which is
  // the shape that row is about: a parser or a regenerated text that nests one level for each OR
  // would go more than a hundred levels deep here.
  std::string chain;
  // k runs from 0 to 118 and k + 1 is written, which gives ticket = 1 up to ticket = 119. None of
  // these numbers may belong to a row of repair, or the count that sql_text expects would rise
  // above 2. Each piece ends with an OR and a blank, so the chain stays open and is valid SQL only
  // once the closing conditions are added.
  for (int k = 0; k < 119; k++) chain += "ticket = " + std::to_string(k + 1) + " OR ";
  // Three more conditions close the chain and bring it to 122. The rows that count are tickets 221
  // and 208, hence "or chain: 0 2" in the expected text. COUNT(*) counts a row once however many
  // conditions it meets, so the rider test may hit one of these two rows again without changing
  // the result, but it must not hit a third. Ticket 208 stands at the very end, after more than
  // 1,800 characters of conditions.
  chain += "ticket = 221 OR rider = 'Quimby' OR ticket = 208";
  // Finds the first mark only. A body with two marks would keep the second one, and it would reach
  // the precompiler as it stands.
  size_t at = body.find("@OR_CHAIN@");
  // Rows without the mark pass through unchanged. The test for npos is needed, since replace
  // called with npos as its position throws std::out_of_range. The 10 is the length of @OR_CHAIN@,
  // both at signs included; with another mark it has to change too, or part of the mark would stay
  // in the SQL or some of the text behind it would be lost.
  if (at != std::string::npos) body.replace(at, 10, chain);
  // body came in by value, so the replacement was made on a copy; the literal in kPrograms is
  // untouched and the row can be used again.
  return body;
}

// One case for each row of kPrograms. It holds no assertion itself: a difference has to be
// reported from inside run_on_both_backends. The cluster is shared by the cases, but their data
// must not be: the transactions program commits a labour of 171.25 for ticket 221, while other
// programs start from 157.75, and sequences expects exactly its own five rows in texts although
// host_variables commits rows there. That is why each case hands over kSchema again and no row may
// count on what another one left.
TEST_P(EsqlBackends, SameOutcomeOnSqliteAndPostgres) {
  // Refers to the copy of the row that GoogleTest keeps for this case, so nothing is copied here
  // and the reference holds until the case ends.
  const Program &p = GetParam();
  // The prologue goes first because C needs SHOW and logon_to before the body uses them. The OR
  // chain is put into the body alone, before the two are joined, so the prologue is not searched
  // for the mark. The empty braces stand where NationalCharacterVariablesRun passes its
  // precompiler options; the rows of the table add none. checked is the last argument, so the ones
  // before it have to be written out here, while the other tests stop earlier and leave them to
  // their defaults.
  run_on_both_backends(pg(), p.name, kSchema, std::string(kLogonPrologue) + with_or_chain(p.body),
                       p.expected, {}, std::string(), std::string(), p.checked);
}

// ValuesIn copies the rows, so a new entry in kPrograms becomes a case with no change here. The
// function at the end replaces GoogleTest's default suffixes, which are plain indexes: a case is
// called Programs/EsqlBackends.SameOutcomeOnSqliteAndPostgres/transactions and not /0. A filter or
// a failure report therefore keeps its meaning when rows are added or moved, as long as the row
// keeps its name.
INSTANTIATE_TEST_SUITE_P(Programs, EsqlBackends, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program> &i) { return std::string(i.param.name); });

/* Programs of their own, each run on both databases. */
class EsqlOneProgram : public esqlt::SuiteCluster<::testing::Test> {};

// A cud entry holds its statement's number in 16 bits, written as a short:
// a cursor numbered past 32,767 (after as many declared cursors) is found
// by its OPEN, FETCH and CLOSE and by UPDATE WHERE CURRENT OF, which names
// it by number in the block's iteration count.
TEST_F(EsqlOneProgram, CursorNumbersPast32767) {
  // The prologue is made a std::string first, because two C strings cannot be joined with +. It
  // also holds the CONNECT, which comes first in the text and takes statement number 1, so the
  // cursors declared below are numbered from 2 on. ticket and labour are declared at file scope,
  // ahead of the cursors and of main, which uses them in its FETCH and its SELECT.
  std::string body = std::string(kLogonPrologue) +
                     "EXEC SQL BEGIN DECLARE SECTION;\n"
                     "  int ticket;\n"
                     "  double labour;\n"
                     "EXEC SQL END DECLARE SECTION;\n";
  // The loop only uses up numbers: none of these cursors is opened. With the CONNECT as 1, d0 is 2
  // and d32799 is 32,801, so the cursor declared next gets 32,802. Held in 16 bits and read back
  // as a signed short, that number is 32,802 - 65,536 = -32,734, which is the case under test. At
  // least 32,766 declarations are needed to push c past 32,767; the 32,800 leave a small margin.
  // The index in the name keeps the cursors distinct, as two of one name would clash.
  for (int i = 0; i < 32800; i++)
    body += "EXEC SQL DECLARE d" + std::to_string(i) + " CURSOR FOR SELECT ticket FROM repair;\n";
  // c must be declared after the loop, or it would get a low number and the test would show
  // nothing. It is declared FOR UPDATE because the UPDATE below changes the row it stands on. The
  // order in main matters as well: WHERE CURRENT OF needs an open cursor with a fetched row, so
  // the UPDATE stands between FETCH and CLOSE. Labour is then read again by ticket, without the
  // cursor, which shows that the change went to ticket 221. The ROLLBACK at the end undoes it.
  body +=
      "EXEC SQL DECLARE c CURSOR FOR SELECT ticket, labour FROM repair WHERE ticket = 221 FOR "
      "UPDATE;\n"
      "int main(int argc, char **argv)\n"
      "{\n"
      "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
      "  EXEC SQL OPEN c;\n"
      "  EXEC SQL FETCH c INTO :ticket, :labour;\n"
      "  SHOW(\"fetch\");\n"
      "  EXEC SQL UPDATE repair SET labour = labour + 1 WHERE CURRENT OF c;\n"
      "  SHOW(\"update where current of\");\n"
      "  EXEC SQL CLOSE c;\n"
      "  SHOW(\"close\");\n"
      "  EXEC SQL SELECT labour INTO :labour FROM repair WHERE ticket = 221;\n"
      "  printf(\"labour %.2f\\n\", labour);\n"
      "  EXEC SQL ROLLBACK WORK RELEASE;\n"
      "  return 0;\n"
      "}\n";
  // Ticket 221 starts with a labour of 157.75, so one UPDATE through the cursor gives 158.75. A
  // cursor mistaken for another would show here: the d cursors were never opened and select one
  // column, not two. The 1 after "update where current of" says that exactly one row was changed,
  // and the 0 after close that a CLOSE handles no rows. There are no braces in the text, so both
  // databases must print the same four lines.
  run_on_both_backends(pg(), "cursor_numbers", kSchema, body,
                       "fetch: 0 1\nupdate where current of: 0 1\nclose: 0 0\nlabour 158.75\n");
}

// Only cursors and statement names are known by their numbers at run time:
// a program of more than 65,535 statements runs. The CONNECT is 1, cursor c
// 2 and 65,533 cursors more take the numbers to 65,535; the two COMMITs
// after them are 65,536 and 65,537; cursor e, declared past the table's
// numbers, takes the lowest no cursor holds (the CONNECT's, 1), and the
// SELECT, written as its low 16 bits, bears c's number: all are kept apart.
TEST_F(EsqlOneProgram, StatementsNumberedPast65535Run) {
  // c is declared before the loop on purpose: it has to hold the low number 2, which the SELECT in
  // main will share once that statement's number is cut to 16 bits (65,538 - 65,536 = 2). Declared
  // after the loop it would get a high number, and the two would no longer meet. labour, other and
  // third are separate variables, one for each of the three reads, so that a value that lands in
  // the wrong place is seen in the output.
  std::string body =
      std::string(kLogonPrologue) +
      "EXEC SQL BEGIN DECLARE SECTION;\n"
      "  int ticket;\n"
      "  double labour, other, third;\n"
      "EXEC SQL END DECLARE SECTION;\n"
      "EXEC SQL DECLARE c CURSOR FOR SELECT ticket, labour FROM repair WHERE ticket = 221;\n";
  // The count is exact, not just large: the CONNECT is 1 and c is 2, so d0 is 3 and d65532 is
  // 65,535, the highest number that 16 bits can hold. One declaration more or less, or one more
  // numbered statement in the prologue, moves the statements of main by one, and the SELECT would
  // then meet another cursor's number and not c's. Anyone who changes the prologue has to work out
  // this figure again.
  for (int i = 0; i < 65533; i++)
    body += "EXEC SQL DECLARE d" + std::to_string(i) + " CURSOR FOR SELECT ticket FROM repair;\n";
  // e is declared inside main, behind the two COMMITs, so it comes up for a number when 65,535 is
  // already passed. Both COMMITs also stand before the OPENs, so no transaction ends while a
  // cursor is open. The SELECT runs between the OPENs and the FETCHes: were it taken for c because
  // of the number they share, it would disturb an open cursor, and the FETCH from c after it would
  // fail or bring other values. The row of e is fetched last, to show that it too is still in
  // place.
  body +=
      "int main(int argc, char **argv)\n"
      "{\n"
      "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
      "  EXEC SQL COMMIT;\n"
      "  EXEC SQL COMMIT;\n"
      "  EXEC SQL DECLARE e CURSOR FOR SELECT labour FROM repair WHERE ticket = 236;\n"
      "  EXEC SQL OPEN c;\n"
      "  EXEC SQL OPEN e;\n"
      "  EXEC SQL SELECT labour INTO :other FROM repair WHERE ticket = 208;\n"
      "  SHOW(\"select\");\n"
      "  EXEC SQL FETCH c INTO :ticket, :labour;\n"
      "  SHOW(\"fetch c\");\n"
      "  EXEC SQL FETCH e INTO :third;\n"
      "  SHOW(\"fetch e\");\n"
      "  printf(\"%d %.2f %.2f %.2f\\n\", ticket, labour, other, third);\n"
      "  EXEC SQL CLOSE c;\n"
      "  EXEC SQL CLOSE e;\n"
      "  SHOW(\"close\");\n"
      "  EXEC SQL ROLLBACK WORK RELEASE;\n"
      "  return 0;\n"
      "}\n";
  // The line of figures is ticket, labour, other, third: ticket 221 with 157.75 came through c,
  // 112.25 is ticket 208 from the SELECT and 93.25 is ticket 236 through e. The three amounts
  // differ, so two statements taken for each other cannot give the right line by chance. sqlca
  // holds the outcome of the latest statement, so the close line tells of the second CLOSE, the
  // one of e.
  run_on_both_backends(
      pg(), "statement_numbers", kSchema, body,
      "select: 0 1\nfetch c: 0 1\nfetch e: 0 1\n221 157.75 112.25 93.25\nclose: 0 0\n");
}

// Host variables named in nls_char are bound as national character values,
// a VARCHAR as a char array: their text goes in and comes back whole (the
// char array blank-padded, as mode=ansi reads fixed-length text).
TEST_F(EsqlOneProgram, NationalCharacterVariablesRun) {
  // The two columns are read back crosswise: what went in from the char array returns in the
  // VARCHAR and the other way round, so each form is tried in both directions. Lengths are in
  // bytes: in UTF-8 Łódź takes 7, so nc, a char[21], gets 13 blanks to make 20 and then the null,
  // while Ærøskøbing has 10 letters but a len of 13. Both variables are cleared before the SELECT,
  // so old contents cannot pass for a result. The VARCHAR is printed with its len, as its text
  // need not end with a null.
  run_on_both_backends(
      pg(), "national", kSchema,
      std::string(kLogonPrologue) +
          "EXEC SQL BEGIN DECLARE SECTION;\n"
          "  char nc[21];\n"
          "  VARCHAR nv[21];\n"
          "EXEC SQL END DECLARE SECTION;\n"
          "int main(int argc, char **argv)\n"
          "{\n"
          "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
          "  strcpy(nc, \"Ærøskøbing\");\n"
          "  strcpy((char *)nv.arr, \"Łódź\");\n"
          "  nv.len = (unsigned short)strlen((char *)nv.arr);\n"
          "  EXEC SQL INSERT INTO texts (id, a, b) VALUES (1, :nc, :nv);\n"
          "  SHOW(\"insert\");\n"
          "  memset(nc, 0, sizeof nc);\n"
          "  memset(&nv, 0, sizeof nv);\n"
          "  EXEC SQL SELECT b, a INTO :nc, :nv FROM texts WHERE id = 1;\n"
          "  printf(\"select: %d [%s] [%.*s]\\n\", (int)sqlca.sqlcode, nc, nv.len, nv.arr);\n"
          "  EXEC SQL ROLLBACK WORK RELEASE;\n"
          "  return 0;\n"
          "}\n",
      "insert: 0 1\nselect: 0 [Łódź             ] [Ærøskøbing]\n",
      {"nls_char=(nc,nv)", "nls_local=yes", "mode=ansi"});
}

// A block names its statement's entry by a 16-bit offset: a program whose
// entries pass 65,535 values gets a second cud array. Its 2,600 UPDATEs of
// 26 values each fill the first array; the SELECT and the CONNECT after them
// (the logon is defined last) lie in the second, and every statement runs.
TEST_F(EsqlOneProgram, StatementsPastTheFirstCudArrayRun) {
  // This program does without kLogonPrologue, since the prologue would put its CONNECT ahead of
  // the UPDATEs, and here that statement has to come last. So it brings its own includes, its
  // sqlca and a logon_to, which is declared here and defined at the very end, because main calls
  // it earlier in the text. SHOW is missing too, and the results are printed with printf. The
  // variables are at file scope, so C sets failed to 0 before main starts.
  std::string body =
      "#include <stdio.h>\n"
      "EXEC SQL INCLUDE sqlca;\n"
      "EXEC SQL BEGIN DECLARE SECTION;\n"
      "  char logon[300];\n"
      "  int k, e, d, failed;\n"
      "  double labour;\n"
      "EXEC SQL END DECLARE SECTION;\n"
      "static int logon_to(const char *service);\n"
      "static void raise_labour(void)\n"
      "{\n";
  // The statement is written out 2,600 times, not put in a C loop, because entries belong to
  // statements in the text: a loop would run one entry 2,600 times. At 26 values each they come to
  // 67,600. The limit of 65,535 is passed by the 2,521st (2,520 x 26 = 65,520), so 80 statements
  // lie beyond what one array can address. != binds tighter than +=, so each line adds 1 for any
  // nonzero sqlcode, warnings and 1403 included, and not for errors alone.
  for (int i = 0; i < 2600; i++)
    body +=
        "  EXEC SQL UPDATE repair SET labour = labour + :k WHERE ticket = :e OR bay_id = :d;\n"
        "  failed += sqlca.sqlcode != 0;\n";
  // show_labour stands after the UPDATEs and logon_to after main, so the entries of the SELECT and
  // the CONNECT come behind the 2,600. At run time the order is another one: the CONNECT runs
  // first, then the first entries, then the SELECT, so the program moves from the second array to
  // the first and back. With k = 1, e = 208 and d = -1, each UPDATE adds 1 to ticket 208; no bay
  // may have the number -1, or its repairs would be raised too. The SELECT reads the sum inside
  // the same transaction, before the ROLLBACK undoes it.
  body +=
      "}\n"
      "static void show_labour(void)\n"
      "{\n"
      "  EXEC SQL SELECT labour INTO :labour FROM repair WHERE ticket = 208;\n"
      "  printf(\"select: %d labour %.2f, %d updates failed\\n\", (int)sqlca.sqlcode, labour, "
      "failed);\n"
      "}\n"
      "int main(int argc, char **argv)\n"
      "{\n"
      "  if (argc < 2 || logon_to(argv[1])) return 2;\n"
      "  k = 1; e = 208; d = -1;\n"
      "  raise_labour();\n"
      "  show_labour();\n"
      "  EXEC SQL ROLLBACK WORK RELEASE;\n"
      "  return 0;\n"
      "}\n"
      "static int logon_to(const char *service)\n"
      "{\n"
      "  snprintf(logon, sizeof logon, \"clerk/quill@%s\", service);\n"
      "  EXEC SQL CONNECT :logon;\n"
      "  printf(\"connect: %d\\n\", (int)sqlca.sqlcode);\n"
      "  return sqlca.sqlcode != 0;\n"
      "}\n";
  // Ticket 208 starts with a labour of 112.25, and 2,600 UPDATEs of 1 each make 2712.25. The
  // amount and the count of failures check each other: a statement that fails raises the count,
  // and one that reports success without changing the row, or that changes it twice, leaves a
  // different amount. When the figure of the loop above changes, this text has to change with it;
  // with 3,000 UPDATEs it would be 3112.25.
  run_on_both_backends(pg(), "large", kSchema, body,
                       "connect: 0\nselect: 0 labour 2712.25, 0 updates failed\n");
}

}  // namespace

namespace {

// A seed nursery's stock ledger of some 300 lines (tests/fixtures/esql/
// nursery.pc): cursors, host arrays, NVL, DECODE, ROUND and TO_CHAR over host
// variables beside literals of both kinds, NUMBER(p,s) columns given values
// with more decimals or more whole digits than they keep, and dynamic SQL
// of the four methods. It prints sqlcodes and values, never a database's
// text, and must print the lines of nursery.out on both databases.
// Not run yet: on PostgreSQL a double host variable beside a whole-number
// literal is still read as a whole number (NVL(:d, 0) is 0), a double's
// binary expansion reaches the server (1.005 is stored as 1.00), ROUND and
// TO_CHAR over doubles fail with -904 and an overflowing NUMBER value is
// refused as an invalid number; on SQLite NUMBER(p,s) columns still keep
// more decimals and more whole digits than they allow. Enable it once both
// databases store and compute as nursery.out says.
TEST_F(EsqlOneProgram, DISABLED_SeedNurseryLedgerPrintsTheSameLinesOnBoth) {
  // The DISABLED_ prefix of the test's name makes GoogleTest compile it but leave it out of a
  // normal run, where it is just counted as disabled; --gtest_also_run_disabled_tests runs it all
  // the same. So these lines must keep compiling, while an absent fixture would not be noticed in
  // a normal run. The path ends with a slash because the file names are appended to it directly.
  const std::string dir = zt::source_dir() + "/tests/fixtures/esql/";
  // The program comes whole from its file and no prologue is put in front, so nursery.pc has to
  // bring its own includes, its own logon and any helper it calls; adding kLogonPrologue here
  // would define such names a second time. The expected lines are read from nursery.out in the
  // same way, one text for both databases, so a change to what the program prints has to be made
  // in both files.
  run_on_both_backends(pg(), "nursery", "", zt::read_file(dir + "nursery.pc"),
                       zt::read_file(dir + "nursery.out"));
}

}  // namespace
