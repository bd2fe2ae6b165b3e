// kazc generating statements for named databases and runtime contexts: the
// AT clause of each statement kind read back from the cud entry (database
// number and name, or for AT :host the character host variable bound last
// with code bit 0x400), cursors and statement names declared AT a database
// carrying it to the statements that name them, the context statements and
// the context every call passes with threads=yes, and the errors of both.
#include <gtest/gtest.h>

#include "codegen_harness.h"
#include "cud_reader.h"

namespace {

const char kDeclarations[] =
    "EXEC SQL INCLUDE sqlca;\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  int n; char u[20]; char dbs[40]; char dbn[10]; char txt[80]; char *dbp;\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "EXEC SQL DECLARE stock DATABASE;\n"
    "EXEC SQL DECLARE other DATABASE;\n";

TEST(KazcDatabases, AtClauseOfEachStatementKind) {
  struct Case {
    const char *statement;
    int code; /* code word */
    int at_number;
    const char *at_name;
    const char *binds;
  } cases[] = {
      // AT name: the declared database's number (2, 3 in declaration order) and name
      {"AT stock SELECT a INTO :n FROM t", 4, 2, "STOCK", "2/3/4"},
      {"AT other UPDATE t SET a = :n", 5, 3, "OTHER", "1/3/4"},
      {"AT stock COMMIT WORK", 29, 2, "STOCK", ""},
      {"AT other ROLLBACK WORK RELEASE", 32, 3, "OTHER", ""},
      {"AT stock EXECUTE IMMEDIATE 'DELETE FROM t'", 24, 2, "STOCK", ""},
      {"AT stock SAVEPOINT sp", 1, 2, "STOCK", ""},
      // AT :host: number 0, the host variable is the last bind (a pointer
      // passes its address without a length)
      {"AT :dbn INSERT INTO t VALUES (:n)", 3 | 0x400, 0, "", "1/3/4 1/97/10"},
      {"AT :dbp DELETE FROM t", 2 | 0x400, 0, "", "1/97/0"},
      // CONNECT ... AT names the session it makes; still three binds before the AT one
      {"CONNECT :u AT stock USING :dbs", 27, 2, "STOCK", "1/97/20 1/10/0 1/97/40"},
      {"CONNECT :u AT :dbn USING :dbs", 27 | 0x400, 0, "", "1/97/20 1/10/0 1/97/40 1/97/10"},
      // without AT: database 1, the default one
      {"SELECT a INTO :n FROM t", 4, 1, "", "2/3/4"},
      // declared AT a database: the declaration's AT goes with every use
      {"OPEN c2", 9, 2, "STOCK", ""},
      {"FETCH c2 INTO :n", 13, 2, "STOCK", "2/3/4"},
      {"CLOSE c2", 15, 2, "STOCK", ""},
      {"OPEN ch", 9 | 0x400, 0, "", "1/97/10"},
      {"PREPARE s FROM :txt", 17 | 0x400, 0, "", "1/97/80 1/97/10"},
      {"EXECUTE s USING :n", 21 | 0x400, 0, "", "1/3/4 1/97/10"},
      {"OPEN cs USING :n", 45 | 0x400, 0, "", "1/3/4 1/97/10"},
  };
  std::string program = kDeclarations;
  program +=
      "void g(void) {\n"
      "  EXEC SQL AT stock DECLARE c2 CURSOR FOR SELECT a FROM t;\n"
      "  EXEC SQL AT :dbn DECLARE ch CURSOR FOR SELECT a FROM t;\n"
      "  EXEC SQL AT :dbn DECLARE s STATEMENT;\n"
      "  EXEC SQL DECLARE cs CURSOR FOR s;\n";
  for (const Case &tc : cases) program += std::string("  EXEC SQL ") + tc.statement + ";\n";
  program += "}\n";
  Home k;
  zt::write_file(k.work / "p.pc", program);
  kzt::Result r = k.run({"iname=p.pc", "code=ansi_c"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string c = k.read("p.c");
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.statement);
    cudr::Statement s = cudr::statement_of(c, tc.statement);
    EXPECT_EQ(s.code, tc.code);
    EXPECT_EQ(s.at_number, tc.at_number);
    EXPECT_EQ(s.at_name, tc.at_name);
    EXPECT_EQ(s.binds, tc.binds);
  }
  expect_compiles_in_every_style(k);
}

TEST(KazcDatabases, AtClauseErrors) {
  struct Case {
    const char *statement;
    const char *code;
  } cases[] = {
      {"AT nosuch SELECT a INTO :n FROM t", "KCC-S-02331"},
      {"AT :n SELECT a INTO :n FROM t", "KCC-S-02319"},
      {"AT :missing COMMIT", "KCC-S-02322, Undeclared host variable missing\n"},
      {"CONNECT :u AT nosuch USING :dbs", "KCC-S-02331"},
      // a database is known from its declaration on, not before it
      {"AT later COMMIT;\nEXEC SQL DECLARE later DATABASE", "KCC-S-02331"},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.statement);
    Home k;
    zt::write_file(k.work / "p.pc", std::string(kDeclarations) + "void g(void) {\n  EXEC SQL " +
                                        tc.statement + ";\n}\n");
    kzt::Result r = k.run({"iname=p.pc"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(tc.code), std::string::npos) << r.out;
  }
}

const char kContextProgram[] =
    "EXEC SQL INCLUDE sqlca;\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  int n; sql_context ctx; sql_context ctxs[2];\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "void g(void) {\n"
    "  EXEC SQL ENABLE THREADS;\n"
    "  EXEC SQL DELETE FROM before_use;\n"
    "  EXEC SQL CONTEXT ALLOCATE :ctx;\n"
    "  EXEC SQL CONTEXT USE :ctx;\n"
    "  EXEC SQL SELECT a INTO :n FROM t;\n"
    "  EXEC SQL CONTEXT USE :ctxs[1];\n"
    "  EXEC SQL COMMIT WORK;\n"
    "  EXEC SQL CONTEXT FREE :ctx;\n"
    "}\n";

TEST(KazcContexts, ContextStatementsAndTheContextEachCallPasses) {
  struct Case {
    const char *statement;
    int code;
    const char *binds;
    const char *with_threads; /* the call with threads=yes */
  } cases[] = {
      // the context statements pass no context themselves; ALLOCATE and
      // FREE pass the variable's address for the library to fill or clear
      {"ENABLE THREADS", 60, "", "sqlcxt((void **)0, &sqlctx, &sqlstm, &sqlfpn);"},
      {"CONTEXT ALLOCATE :ctx", 58, "3/110/8", "sqlcxt((void **)0, &sqlctx, &sqlstm, &sqlfpn);"},
      {"CONTEXT FREE :ctx", 59, "3/110/8", "sqlcxt((void **)0, &sqlctx, &sqlstm, &sqlfpn);"},
      // before any CONTEXT USE the default context, then the current one in source order
      {"DELETE FROM before_use", 2, "", "sqlcxt((void **)0, &sqlctx, &sqlstm, &sqlfpn);"},
      {"SELECT a INTO :n FROM t", 4, "2/3/4", "sqlcxt(&ctx, &sqlctx, &sqlstm, &sqlfpn);"},
      {"COMMIT WORK", 29, "", "sqlcxt(&ctxs[1], &sqlctx, &sqlstm, &sqlfpn);"},
  };
  Home k;
  zt::write_file(k.work / "p.pc", kContextProgram);
  for (const char *threads : {"threads=yes", "threads=no"}) {
    kzt::Result r = k.run({"iname=p.pc", "code=ansi_c", threads});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string c = k.read("p.c");
    for (const Case &tc : cases) {
      SCOPED_TRACE(std::string(threads) + ": " + tc.statement);
      cudr::Statement s = cudr::statement_of(c, tc.statement);
      EXPECT_EQ(s.code, tc.code);
      if (tc.code >= 58) {
        EXPECT_EQ(s.number, 0);
      }
      EXPECT_EQ(s.binds, tc.binds);
      // without threads=yes every call passes the default context
      EXPECT_EQ(s.call, std::string(threads) == "threads=yes"
                            ? tc.with_threads
                            : "sqlcxt((void **)0, &sqlctx, &sqlstm, &sqlfpn);");
    }
  }
  expect_compiles_in_every_style(k, "threads=yes");
}

TEST(KazcContexts, ContextErrors) {
  struct Case {
    const char *program;
    const char *option;
    const char *code;
  } cases[] = {
      {"EXEC SQL BEGIN DECLARE SECTION;\n int n;\nEXEC SQL END DECLARE SECTION;\n"
       "void g(void) { EXEC SQL CONTEXT ALLOCATE :n; }\n",
       "threads=no", "KCC-S-02391"},
      {"EXEC SQL BEGIN DECLARE SECTION;\n sql_context c[2];\nEXEC SQL END DECLARE SECTION;\n"
       "void g(void) { EXEC SQL CONTEXT FREE :c; }\n",
       "threads=no", "KCC-S-02391"},
      {"EXEC SQL BEGIN DECLARE SECTION;\n EXEC SQL ENABLE THREADS;\nEXEC SQL END DECLARE "
       "SECTION;\n",
       "threads=no", "KCC-F-02393"},
      // threads=yes without any context made current
      {"EXEC SQL BEGIN DECLARE SECTION;\n int n;\nEXEC SQL END DECLARE SECTION;\n"
       "void g(void) { EXEC SQL COMMIT; }\n",
       "threads=yes", "KCC-F-02390"},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.program);
    Home k;
    zt::write_file(k.work / "p.pc", std::string("EXEC SQL INCLUDE sqlca;\n") + tc.program);
    kzt::Result r = k.run({"iname=p.pc", tc.option});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(tc.code), std::string::npos) << r.out;
    // a unit failing at a statement leaves the prologue; one failing after
    // the walk also its header, never the cud array or the program text
    std::string c = k.read("p.c");
    if (std::string(tc.code) == "KCC-F-02390")
      EXPECT_TRUE(c.find("sqlcud0[]") == std::string::npos &&
                  c.find("struct sqlexd {") != std::string::npos &&
                  c.find("EXEC SQL") == std::string::npos)
          << c;
    else EXPECT_TRUE(cudr::prologue_only(c)) << c;
  }
}

}  // namespace
