/*
 * rt_cases - drives the run-time library with hand-built statement blocks.
 * Usage: rt_cases CASE "user/password@database"; prints one line per
 * statement outcome and the values it read.
 */
#include "rt_harness.h"
#include "sqlda.h"

/* Runs one named case per process: main sets up unit_a, stores the logon and calls the matching
   function, and the printed lines are the result. Nearly all cases log on through connect_default,
   then issue statements with RT_EXEC, which appends an entry to the unit's cud array on the first
   pass through that place and reuses it afterwards. Results come back through the bound host
   variables and the status area, which rt_report prints. Statements that belong together, such as
   open, fetch and close or prepare and execute, must use the same unit and statement number. */
static struct rt_unit unit_a;
/* Points into argv, set by main before a case runs; case_errors also needs it to contain an '@'. */
static const char *logon;

static void connect_default(void) {
  char user[1024];
  /* Only the first bind carries data. The two of type 10 are skipped by rt_call, so their
     descriptor fields keep the garbage fill, yet they still count in the cud entry. */
  struct rt_bind b[] = {{user, sizeof user, NULL, 1, 97}, {NULL, 0, NULL, 1, 10}, {NULL, 0, NULL, 1, 10}};
  snprintf(user, sizeof user, "%s", logon);
  RT_EXEC(&unit_a, 0, 27, NULL, 10, b);
  rt_report("connect");
}

/* CONNECT, INSERT with a NULL through an indicator, SELECT INTO, UPDATE,
 * DELETE, COMMIT. */
static void case_dml(void) {
  int ticket = 777;
  char rider[13] = "Quintero";
  double labour = 84.75;
  double parts = 0;
  /* A negative indicator sends NULL whatever parts holds, so the 0 above never reaches the table. */
  short parts_i = -1;
  char out_name[13];
  /* Starting at 7, a value the checks do not expect, shows whether the library really wrote the
     indicators. */
  short out_name_i = 7, out_parts_i = 7;
  double out_labour = 0, out_parts = 99;
  connect_default();
  {
    /* Binds are listed in the order of the placeholders in the text; an indicator belongs to its
       variable's bind and gets no entry of its own. */
    struct rt_bind b[] = {{&ticket, 4, NULL, 1, 3},
                          {rider, 13, NULL, 1, 97},
                          {&labour, 8, NULL, 1, 4},
                          {&parts, 8, &parts_i, 1, 4}};
    RT_EXEC(&unit_a, 1, 3,
            "INSERT INTO REPAIR (TICKET,RIDER,LABOUR,PARTS) VALUES "
            "(:ticket,:rider,:labour,:parts:parts_i)",
            1, b);
    rt_report("insert");
  }
  {
    /* Mode 2 marks a target and mode 1 an input, so the INTO variables come first and the WHERE
       value last, as in the text. The 13 bytes for the name hold 12 characters and a terminator,
       hence the blank-padded "Quintero    " in the expected output. */
    struct rt_bind b[] = {{out_name, 13, &out_name_i, 2, 97},
                          {&out_labour, 8, NULL, 2, 4},
                          {&out_parts, 8, &out_parts_i, 2, 4},
                          {&ticket, 4, NULL, 1, 3}};
    RT_EXEC(&unit_a, 2, 4,
            "SELECT RIDER,LABOUR,PARTS INTO :s1:i1,:out_labour,:out_parts INDICATOR :ci FROM "
            "REPAIR WHERE "
            "TICKET=:ticket",
            1, b);
    rt_report("select");
    printf("rider=[%s] ind=%d labour=%.2f parts_ind=%d\n", out_name, out_name_i, out_labour,
           out_parts_i);
  }
  {
    double raise = 7.5;
    struct rt_bind b[] = {{&raise, 8, NULL, 1, 4}};
    /* The row inserted above has no BAY_ID, so it is not touched: with the sample tables the four
       repairs of bay 2 (203, 215, 236, 249) are updated and rows is 4. */
    RT_EXEC(&unit_a, 3, 5, "UPDATE REPAIR SET LABOUR=LABOUR+:raise WHERE BAY_ID=2", 1, b);
    rt_report("update");
  }
  {
    int gone = 242;
    struct rt_bind b[] = {{&gone, 4, NULL, 1, 3}};
    RT_EXEC(&unit_a, 4, 2, "DELETE FROM REPAIR WHERE TICKET=:gone", 1, b);
    rt_report("delete");
  }
  RT_EXEC0(&unit_a, 5, 29, NULL);
  rt_report("commit");
}

/* A cursor loop fetching three rows at a time. */
static void case_cursor(void) {
  int bay = 2;
  int ticket[3];
  char rider[3][13];
  short rider_i[3];
  int done = 0, i;
  connect_default();
  {
    struct rt_bind b[] = {{&bay, 4, NULL, 1, 3}};
    RT_EXEC(&unit_a, 1, 9, "SELECT TICKET,RIDER FROM REPAIR WHERE BAY_ID=:bay ORDER BY TICKET", 1,
            b);
    rt_report("open");
  }
  while (!done) {
    /* The lengths are those of one element, which is also the step from row to row in the arrays. */
    struct rt_bind b[] = {{ticket, 4, NULL, 2, 3}, {rider, 13, rider_i, 2, 5}};
    /* sqlerrd[2] counts the rows fetched since the open, not those of one fetch, so the earlier
       total is kept to get the size of this batch: 3 - 0 = 3 rows, then 4 - 3 = 1. */
    int before = sqlca.sqlerrd[2];
    /* The 3 is the batch size and must not exceed the length of ticket, rider and rider_i. */
    RT_EXEC(&unit_a, 1, 13, NULL, 3, b);
    rt_report("fetch");
    /* An error never sets done, so without this the loop would go on forever. */
    if (sqlca.sqlcode < 0) break;
    /* 1403 can arrive together with a last, partly filled batch. The rows are therefore printed
       after done is set: ticket 249 comes with the 1403. */
    done = sqlca.sqlcode == 1403;
    for (i = 0; i < sqlca.sqlerrd[2] - before; i++) printf("  %d %s\n", ticket[i], rider[i]);
  }
  RT_EXEC0(&unit_a, 1, 15, NULL);
  rt_report("close");
  /* Closing a cursor that is already closed is expected to give -1001. */
  RT_EXEC0(&unit_a, 1, 15, NULL);
  rt_report("close again");
}

/* Failures and warnings: each statement's status. */
static void case_errors(void) {
  char name[5];
  short name_i;
  double parts;
  int none = 1;
  {
    /* This must stay ahead of any successful logon, since it checks a statement issued without a
       session. */
    struct rt_bind b[] = {{&none, 4, NULL, 1, 3}};
    RT_EXEC(&unit_a, 1, 2, "DELETE FROM REPAIR WHERE TICKET=:none", 1, b);
    rt_report("no session logged on");
  }
  {
    char bad[1024] = "clerk/wrong@";
    struct rt_bind b[] = {{bad, sizeof bad, NULL, 1, 97}, {NULL, 0, NULL, 1, 10}, {NULL, 0, NULL, 1, 10}};
    /* Keeps the database part of the real logon and replaces only user and password, so that the
       password is what fails. The size passed leaves room for the terminator. */
    strncat(bad, strchr(logon, '@') + 1, sizeof bad - strlen(bad) - 1);
    RT_EXEC(&unit_a, 0, 27, NULL, 10, b);
    rt_report("bad password");
    rt_message("bad password");
  }
  connect_default();
  RT_EXEC0(&unit_a, 2, 1, "DROP TABLE NO_SUCH_TABLE");
  rt_report("missing table");
  rt_message("missing table");
  RT_EXEC0(&unit_a, 3, 3, "INSRT INTO REPAIR VALUES (1)");
  rt_report("bad statement");
  {
    /* Ticket 1 is not in the sample tables, so this finds no row. */
    struct rt_bind b[] = {{name, 5, &name_i, 2, 97}};
    RT_EXEC(&unit_a, 4, 4, "SELECT RIDER INTO :name:name_i FROM REPAIR WHERE TICKET=1", 1, b);
    rt_report("no row");
  }
  {
    /* The rider of ticket 236 is "Achterberg", ten characters, which cannot fit the five bytes of
       name. */
    struct rt_bind b[] = {{name, 5, &name_i, 2, 97}};
    RT_EXEC(&unit_a, 5, 4, "SELECT RIDER INTO :name:name_i FROM REPAIR WHERE TICKET=236", 1, b);
    rt_report("truncated");
    printf("name=[%s] ind=%d\n", name, name_i);
  }
  {
    /* Ticket 208 has a NULL parts charge, and the bind offers no indicator to report it. */
    struct rt_bind b[] = {{&parts, 8, NULL, 2, 4}};
    RT_EXEC(&unit_a, 6, 4, "SELECT PARTS INTO :parts FROM REPAIR WHERE TICKET=208", 1, b);
    rt_report("null without indicator");
  }
  {
    struct rt_bind b[] = {{&parts, 8, NULL, 2, 4}};
    /* No WHERE clause: the nine sample repairs meet a target for a single row. */
    RT_EXEC(&unit_a, 7, 4, "SELECT LABOUR INTO :parts FROM REPAIR", 1, b);
    rt_report("too many rows");
  }
  {
    /* Mode 3 has both the input and the output bit set, so rt_entry counts this bind among the
       inputs too. */
    struct rt_bind b[] = {{&parts, 8, NULL, 3, 4}};
    RT_EXEC(&unit_a, 8, 6, "BEGIN :parts := 1; END;", 1, b);
    rt_report("block");
    rt_message("block");
  }
  {
    struct rt_bind b[] = {{&parts, 8, NULL, 2, 4}};
    /* Statement number 9 is used by no open in this unit, so there is no cursor to fetch from. */
    RT_EXEC(&unit_a, 9, 13, NULL, 1, b);
    rt_report("fetch unopened");
  }
  {
    struct rt_bind b[] = {{&parts, 8, NULL, 1, 12}};
    RT_EXEC(&unit_a, 10, 3, "INSERT INTO REPAIR (TICKET) VALUES (:d)", 1, b);
    rt_report("date type");
  }
  {
    struct rt_bind b[] = {{&parts, 8, NULL, 1, 4}};
    /* The ':a' stands inside a string literal and is no placeholder, so one bind faces a text with
       none. */
    RT_EXEC(&unit_a, 11, 3, "INSERT INTO REPAIR (TICKET,LABOUR) VALUES (1,':a')", 1, b);
    rt_report("placeholder count");
  }
  /* Code 41 is one of the two that rt_call sends through sqlcx2t instead of sqlcxt. */
  RT_EXEC0(&unit_a, 12, 41, "");
  rt_report("form tool");
  {
    char quoted[16];
    struct rt_bind b[] = {{quoted, sizeof quoted, NULL, 2, 5}};
    /* The doubled quote stands for one quote and the colon is literal text, so the value is "it's
       :x" and the only placeholder is :q. */
    RT_EXEC(&unit_a, 13, 4, "SELECT 'it''s :x' INTO :q FROM DUAL", 1, b);
    rt_report("quoted colon");
    printf("quoted=[%s]\n", quoted);
  }
}

/* Transactions: a rolled-back insert, a committed one, RELEASE. */
static void case_transactions(void) {
  int no = 9001;
  /* The bind holds the address of no, not its value, so the three inserts share it and each sends
     what no holds at that moment. */
  struct rt_bind b[] = {{&no, 4, NULL, 1, 3}};
  connect_default();
  RT_EXEC(&unit_a, 1, 3, "INSERT INTO REPAIR (TICKET,RIDER) VALUES (:no,'ROLLED')", 1, b);
  rt_report("insert 9001");
  RT_EXEC0(&unit_a, 2, 31, NULL);
  rt_report("rollback");
  no = 9002;
  RT_EXEC(&unit_a, 3, 3, "INSERT INTO REPAIR (TICKET,RIDER) VALUES (:no,'KEPT')", 1, b);
  rt_report("insert 9002");
  /* Unlike the plain commit, code 29, this one also ends the session; the insert of 9003 below
     therefore runs with no logon. */
  RT_EXEC0(&unit_a, 4, 30, NULL);
  rt_report("commit release");
  no = 9003;
  RT_EXEC(&unit_a, 5, 3, "INSERT INTO REPAIR (TICKET,RIDER) VALUES (:no,'LOST')", 1, b);
  rt_report("after release");
}

/* Dynamic statements: EXECUTE IMMEDIATE, PREPARE and EXECUTE USING, a
 * cursor over a prepared query. */
static void case_dynamic(void) {
  char text[200];
  int no, total;
  char name[11];
  connect_default();
  /* With the 0x1000 bit set the code misses the special cases of rt_code_has_text, so the
     descriptor's stmt field is filled. */
  RT_EXEC0(&unit_a, 1, 24 | 0x1000, "CREATE TABLE DYN (N INTEGER, S VARCHAR(10))");
  rt_report("execute immediate");
  snprintf(text, sizeof text, "INSERT INTO DYN VALUES (:n, :s)");
  {
    struct rt_bind b[] = {{text, sizeof text, NULL, 1, 97}};
    /* The statement text travels in the bind, not in the descriptor: text is NULL here, and
       rt_call then stores an empty string of length 0. Number 2 ties this prepare to the executes
       below. */
    RT_EXEC(&unit_a, 2, 17 | 0x1000, NULL, 1, b);
    rt_report("prepare");
  }
  for (no = 1; no <= 3; no++) {
    struct rt_bind b[] = {{&no, 4, NULL, 1, 3}, {name, 11, NULL, 1, 97}};
    /* a value with quotes, a colon and a comment mark is data, never text */
    snprintf(name, sizeof name, no == 2 ? "a'b\"c:d--" : "row%d", no);
    /* The three passes share one cud entry, and the host variables are read anew each time. */
    RT_EXEC(&unit_a, 2, 21, "", 1, b);
    rt_report("execute");
  }
  /* Here the text to prepare is a literal in the descriptor, and there is no bind. */
  RT_EXEC0(&unit_a, 3, 17 | 0x1000, "SELECT SUM(N) FROM DYN WHERE N > :low");
  rt_report("prepare query");
  {
    int low = 1;
    struct rt_bind b[] = {{&low, 4, NULL, 1, 3}};
    /* The value for :low is given at the open; the fetch below binds only its target. N > 1 leaves
       2 and 3, hence total=5. */
    RT_EXEC(&unit_a, 3, 45, "", 1, b);
    rt_report("open using");
  }
  {
    struct rt_bind b[] = {{&total, 4, NULL, 2, 3}};
    RT_EXEC(&unit_a, 3, 13, NULL, 1, b);
    rt_report("fetch");
    printf("total=%d\n", total);
  }
  /* Nothing was prepared under number 4, so -1001 is expected. */
  RT_EXEC0(&unit_a, 4, 21, "");
  rt_report("execute unprepared");
  RT_EXEC0(&unit_a, 5, 29, NULL);
}

/* Array INSERT of five rows and array SELECT INTO. */
static void case_arrays(void) {
  int no[5] = {101, 102, 103, 104, 105};
  char names[5][8] = {"A1", "B2", "C3", "D4", "E5"};
  /* One indicator per row: the second and fourth rows get a NULL labour, although the array holds
     2 and 4 there. */
  short labour_i[5] = {0, -1, 0, -1, 0};
  double labour[5] = {1, 2, 3, 4, 5};
  int got[10];
  double gotpay[10];
  short gotpay_i[10];
  int i;
  connect_default();
  {
    struct rt_bind b[] = {
        {no, 4, NULL, 1, 3}, {names, 8, NULL, 1, 97}, {labour, 8, labour_i, 1, 4}};
    /* The iteration count of 5 is the number of rows sent and must not exceed the shortest bound
       array. Bay 50 is not in the sample tables, so the SELECT below finds just these rows. */
    RT_EXEC(
        &unit_a, 1, 3,
        "INSERT INTO REPAIR (TICKET,RIDER,LABOUR,BAY_ID) VALUES (:no,:names,:labour:labour_i,50)",
        5, b);
    rt_report("array insert");
  }
  {
    struct rt_bind b[] = {{got, 4, NULL, 2, 3}, {gotpay, 8, gotpay_i, 2, 4}};
    /* Up to ten rows are allowed for but only five exist, so the loop below takes its bound from
       sqlerrd[2] and not from the array size. */
    RT_EXEC(&unit_a, 2, 4,
            "SELECT TICKET,LABOUR INTO :got,:gotpay:gotpay_i FROM REPAIR WHERE BAY_ID=50 ORDER BY "
            "TICKET",
            10, b);
    rt_report("array select");
    for (i = 0; i < sqlca.sqlerrd[2]; i++)
      printf("  %d %g %d\n", got[i], gotpay_i[i] < 0 ? 0.0 : gotpay[i], gotpay_i[i]);
  }
  RT_EXEC0(&unit_a, 3, 29, NULL);
}

/* External datatypes in and out. */
static void case_types(void) {
  struct {
    unsigned short len;
    char arr[12];
  } vc_in = {5, "VARCHxxxx"}, vc_out;
  short small = -12;
  /* Above 2147483647, the largest signed 32-bit value, so it is sent as type 68 and read back into
     a long long. */
  unsigned int big = 4000000000u;
  float f = 2.5f;
  char fixed[6] = "AB   ";
  char str[12];
  char charf[8];
  char v2[8];
  short s_out;
  long long ll_out;
  float f_out;
  connect_default();
  RT_EXEC0(&unit_a, 1, 1, "CREATE TABLE T (V VARCHAR(20), S INTEGER, U INTEGER, F REAL, C VARCHAR(10))");
  {
    /* 14 is the two-byte length plus the 12-byte array. The 5 for fixed leaves out its terminator,
       so the trailing blanks are sent as data. */
    struct rt_bind b[] = {{&vc_in, 14, NULL, 1, 9}, {&small, 2, NULL, 1, 3}, {&big, 4, NULL, 1, 68},
                          {&f, 4, NULL, 1, 4}, {fixed, 5, NULL, 1, 96}};
    RT_EXEC(&unit_a, 2, 3, "INSERT INTO T VALUES (:v,:s,:u,:f,:c)", 1, b);
    rt_report("insert");
  }
  /* Filling the buffers first makes bytes that the library leaves alone show up as x. */
  memset(&vc_out, 'x', sizeof vc_out);
  memset(charf, 'x', sizeof charf);
  memset(v2, 'x', sizeof v2);
  {
    /* The same column C is read three times, as types 5, 96 and 1, to compare how they pad and
       terminate it. */
    struct rt_bind b[] = {{&vc_out, 14, NULL, 2, 9}, {&s_out, 2, NULL, 2, 3}, {&ll_out, 8, NULL, 2, 3},
                          {&f_out, 4, NULL, 2, 4}, {str, 12, NULL, 2, 5}, {charf, 7, NULL, 2, 96},
                          {v2, 7, NULL, 2, 1}};
    RT_EXEC(&unit_a, 3, 4, "SELECT V,S,U,F,C,C,C INTO :a,:b,:c,:d,:e,:f,:g FROM T", 1, b);
    rt_report("select");
  }
  printf("varchar len=%d [%.*s]\n", vc_out.len, vc_out.len, vc_out.arr);
  printf("short=%d long=%lld float=%.2f\n", s_out, ll_out, f_out);
  /* charf and varchar2 are printed with a limit of 7, the length bound, because they may carry no
     terminator. */
  printf("string=[%s] charf=[%.7s] varchar2=[%.7s]\n", str, charf, v2);
  RT_EXEC0(&unit_a, 4, 29, NULL);
}

/* Two units whose static values are equal keep their cursors apart. */
static struct rt_unit unit_b;
static void case_units(void) {
  int n;
  char s[25];
  connect_default();
  /* Same static value as unit_a, and both opens use statement number 1, so neither of these can
     tell the two cursors apart. */
  rt_unit_init(&unit_b, unit_a.sqlctx, 2);
  RT_EXEC0(&unit_a, 1, 9, "SELECT TICKET FROM REPAIR WHERE BAY_ID=3 ORDER BY TICKET");
  rt_report("open a");
  RT_EXEC0(&unit_b, 1, 9, "SELECT BAY_NAME FROM BAY ORDER BY BAY_ID");
  rt_report("open b");
  {
    struct rt_bind b[] = {{&n, 4, NULL, 2, 3}};
    /* With the sample tables this must give 221, the first ticket of bay 3, even though unit_b
       opened its cursor in between. */
    RT_EXEC(&unit_a, 1, 13, NULL, 1, b);
    rt_report("fetch a");
    printf("a=%d\n", n);
  }
  {
    struct rt_bind b[] = {{s, 25, NULL, 2, 5}};
    RT_EXEC(&unit_b, 1, 13, NULL, 1, b);
    rt_report("fetch b");
    printf("b=%s\n", s);
  }
}

/* A unit precompiled in ANSI mode (flag bit 0x0002 clear): no row is 100,
 * also for an UPDATE or DELETE that touches none. */
static struct rt_unit unit_ansi;
static void case_ansi(void) {
  int n = 0;
  struct rt_bind b[] = {{&n, 4, NULL, 2, 3}};
  connect_default();
  /* Flags 0 clears the bit that main sets for unit_a. The logon was made through unit_a, so this
     unit works in a session it did not open itself. */
  rt_unit_init(&unit_ansi, 1700000001UL, 0);
  RT_EXEC(&unit_ansi, 1, 4, "SELECT TICKET INTO :n FROM REPAIR WHERE TICKET = 0", 1, b);
  rt_report("select none");
  RT_EXEC0(&unit_ansi, 2, 5, "UPDATE REPAIR SET LABOUR = 0 WHERE TICKET = 0");
  rt_report("update none");
  RT_EXEC0(&unit_ansi, 3, 2, "DELETE FROM REPAIR WHERE TICKET = 203");
  rt_report("delete one");
  /* The same UPDATE as above through unit_a, to set the two modes side by side. */
  RT_EXEC0(&unit_a, 4, 5, "UPDATE REPAIR SET LABOUR = 0 WHERE TICKET = 0");
  rt_report("vendor update none");
}

/* A text sent in pieces, SQLCODE and SQLSTATE as status targets. */
static long SQLCODE;
/* Five characters and a terminator. */
static char SQLSTATE[6];
static void case_status(void) {
  int count = 0;
  struct rt_bind b[] = {{&count, 4, NULL, 2, 3}};
  connect_default();
  /* The pieces must directly precede the statement they belong to: the text given to RT_EXEC is
     only the last one, and its length alone goes into the cud entry. */
  sqlbuft(NULL, "SELECT COUNT(*) INTO :count ");
  sqlbuft(NULL, "FROM REPAIR ");
  RT_EXEC(&unit_a, 1, 4, "WHERE BAY_ID = 2", 1, b);
  rt_report("pieces");
  printf("count=%d\n", count);
  /* From here rt_call points the block at SQLCODE instead of sqlca, so the outcome is printed from
     the variable and not with rt_report. */
  rt_sqlety = 1;
  rt_sqlest = (unsigned char *)&SQLCODE;
  RT_EXEC(&unit_a, 2, 4, "SELECT TICKET INTO :count FROM REPAIR WHERE TICKET = 0", 1, b);
  printf("SQLCODE=%ld\n", SQLCODE);
  sqlgs2t(NULL, SQLSTATE);
  printf("state=%s\n", SQLSTATE);
  rt_sqlety = 2;
  rt_sqlest = (unsigned char *)SQLSTATE;
  RT_EXEC0(&unit_a, 3, 1, "DROP TABLE NO_SUCH_TABLE");
  printf("SQLSTATE=%s\n", SQLSTATE);
  /* Back to sqlca as the status target, which rt_report and rt_message read. */
  rt_sqlety = 0;
  rt_sqlest = NULL;
}

/* A runtime context of its own: its logon is not the default one. */
static void case_contexts(void) {
  void *ctx = NULL;
  int n = 0;
  /* The library is given the address of ctx with mode 3, so the same bind serves to receive the
     new context and, later, to hand it back. */
  struct rt_bind cb[] = {{&ctx, sizeof ctx, NULL, 3, 3}};
  struct rt_bind b[] = {{&n, 4, NULL, 2, 3}};
  RT_EXEC(&unit_a, 0, 58, "", 1, cb);
  rt_report("allocate");
  /* rt_call passes this to the library, so connect_default now logs on in the new context. It
     points to a local variable and must be reset before the function returns. */
  rt_context = &ctx;
  connect_default();
  RT_EXEC(&unit_a, 1, 4, "SELECT COUNT(*) INTO :n FROM BAY", 1, b);
  rt_report("in context");
  printf("n=%d\n", n);
  rt_context = NULL;
  /* The default context never had a logon in this process, so this count is expected to fail where
     the one above succeeded. */
  RT_EXEC(&unit_a, 2, 4, "SELECT COUNT(*) INTO :n FROM BAY", 1, b);
  rt_report("default context");
  RT_EXEC(&unit_a, 0, 59, "", 1, cb);
  rt_report("free");
  printf("freed=%s\n", ctx == NULL ? "yes" : "no");
}

/* The status area's whole text for failures whose full text runs past its
 * 70 bytes, and for SELECT INTO finding a second row. */
static void case_texts(void) {
  double value = 0;
  char unknown[64] = "clerk/quill@nowhere";
  struct rt_bind c[] = {{unknown, sizeof unknown, NULL, 1, 97}, {NULL, 0, NULL, 1, 10}, {NULL, 0, NULL, 1, 10}};
  /* Without these variables the name "nowhere" cannot be looked up. They stay unset, so the logon
     given on the command line has to work without them. */
  unsetenv("ZULMAR_HOME");
  unsetenv("ZULMAR_SID");
  RT_EXEC(&unit_a, 0, 27, NULL, 10, c);
  /* The message is printed by its stored length, as it need not end in a terminator. */
  printf("no home: %d [%.*s]\n", sqlca.sqlcode, sqlca.sqlerrm.sqlerrml, sqlca.sqlerrm.sqlerrmc);
  connect_default();
  {
    struct rt_bind b[] = {{&value, 8, NULL, 2, 4}};
    RT_EXEC(&unit_a, 1, 4, "SELECT 1 INTO :v FROM (SELECT 1 UNION ALL SELECT 2)", 1, b);
    printf("two rows: %d [%.*s]\n", sqlca.sqlcode, sqlca.sqlerrm.sqlerrml, sqlca.sqlerrm.sqlerrmc);
  }
}

/* Descriptor areas freed after the program has changed their N: fewer
 * slots (as after DESCRIBE, N set to F), none, and every one. */
static void case_descriptors(void) {
  static const int counts[] = {5, 0, 8};
  size_t k;
  for (k = 0; k < sizeof counts / sizeof counts[0]; k++) {
    /* A new descriptor of 8 slots for each count, since sqlclu frees it. */
    struct sqlda *da = sqlald(8, 31, 0);
    if (!da) {
      printf("sqlald failed\n");
      return;
    }
    da->F = counts[k];
    da->N = da->F;
    /* N may now be below the 8 slots allocated, so the release cannot go by N alone. */
    sqlclu(da);
    printf("freed with N=%d\n", counts[k]);
  }
}

int main(int argc, char **argv) {
  static const struct {
    const char *name;
    void (*run)(void);
  } cases[] = {
      {"dml", case_dml},
      {"cursor", case_cursor},
      {"errors", case_errors},
      {"transactions", case_transactions},
      {"dynamic", case_dynamic},
      {"arrays", case_arrays},
      {"types", case_types},
      {"units", case_units},
      {"status", case_status},
      {"contexts", case_contexts},
      {"ansi", case_ansi},
      {"texts", case_texts},
      {"descriptors", case_descriptors},
  };
  size_t i;
  if (argc != 3) {
    fprintf(stderr, "usage: rt_cases CASE LOGON\n");
    return 2;
  }
  logon = argv[2];
  /* The flag value 2 puts unit_a in the non-ANSI mode, where a missing row gives 1403 and not 100. */
  rt_unit_init(&unit_a, 1700000000UL, 2);
  for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    if (strcmp(cases[i].name, argv[1]) == 0) {
      cases[i].run();
      /* The exit status is 0 even when statements failed: the printed lines tell the outcome, and
         2 is kept for wrong usage or an unknown case. */
      return 0;
    }
  }
  fprintf(stderr, "rt_cases: no case %s\n", argv[1]);
  return 2;
}
