// kazc binding host variables whose form the program declares, and the
// options a program sets for itself: EXEC SQL
// TYPE and VAR (the external type code, length, precision and scale of
// each datatype read back from the cud entry and the block), ARRAYLEN (the
// array's count variable in the block), EXEC ZULMAR OPTION (what later
// statements are generated with), and the diagnostics of each.
#include <gtest/gtest.h>

#include "codegen_harness.h"
#include "cud_reader.h"

namespace {

/* One declaration, one statement using it, and the binds it must get. */
struct BindCase {
  const char *declarations;
  const char *statement;
  const char *binds; /* "mode/type/length" */
};

/* Precompiles the cases as one program, each statement in a function of
** its own with its declarations in a declare section there. */
void expect_binds(const BindCase *cases, size_t n, const std::string &head = "") {
  std::string program = "EXEC SQL INCLUDE sqlca;\n" + head;
  for (size_t i = 0; i < n; i++)
    program += "void f" + std::to_string(i) + "(void) {\nEXEC SQL BEGIN DECLARE SECTION;\n" +
               cases[i].declarations + "\nEXEC SQL END DECLARE SECTION;\n  EXEC SQL " +
               cases[i].statement + ";\n}\n";
  Home k;
  zt::write_file(k.work / "p.pc", program);
  kzt::Result r = k.run({"iname=p.pc", "code=ansi_c"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string c = k.read("p.c");
  for (size_t i = 0; i < n; i++) {
    SCOPED_TRACE(std::string(cases[i].declarations) + " / " + cases[i].statement);
    EXPECT_EQ(cudr::statement_of(c, cases[i].statement).binds, cases[i].binds);
  }
}

TEST(KazcDeclaredTypes, EachDatatypeOfTypeAndVar) {
  const BindCase cases[] = {
      // the character datatypes take the written size, else the declaration's
      {"char s[21]; EXEC SQL VAR s IS STRING(21);", "SELECT a INTO :s FROM t", "2/5/21"},
      {"char s[21]; EXEC SQL VAR s IS STRING;", "SELECT b INTO :s FROM t", "2/5/21"},
      {"char s[9]; EXEC SQL VAR s IS CHAR(9);", "SELECT c INTO :s FROM t", "2/1/9"},
      {"char s[9]; EXEC SQL VAR s IS VARCHAR2(9);", "SELECT d INTO :s FROM t", "2/1/9"},
      {"char s[9]; EXEC SQL VAR s IS CHARF;", "SELECT e INTO :s FROM t", "2/96/9"},
      {"char s[9]; EXEC SQL VAR s IS CHARZ;", "SELECT f INTO :s FROM t", "2/97/9"},
      {"char s[9]; EXEC SQL VAR s IS LONG;", "SELECT g INTO :s FROM t", "2/8/9"},
      {"char s[9]; EXEC SQL VAR s IS RAW;", "SELECT h INTO :s FROM t", "2/23/9"},
      {"char s[9]; EXEC SQL VAR s IS LONG RAW;", "SELECT i INTO :s FROM t", "2/24/9"},
      {"char s[9]; EXEC SQL VAR s IS VARNUM;", "SELECT j INTO :s FROM t", "2/6/9"},
      // the types with a length field count it
      {"struct { unsigned short l; char a[20]; } v; EXEC SQL VAR v IS VARCHAR(20);",
       "SELECT k INTO :v FROM t", "2/9/22"},
      {"char v[20]; EXEC SQL VAR v IS VARRAW;", "SELECT l INTO :v FROM t", "2/15/22"},
      {"char v[20]; EXEC SQL VAR v IS LONG VARRAW;", "SELECT m INTO :v FROM t", "2/95/24"},
      {"char v[20]; EXEC SQL VAR v IS LONG VARCHAR(16);", "SELECT n INTO :v FROM t", "2/94/20"},
      // fixed lengths
      {"double d; EXEC SQL VAR d IS DOUBLE PRECISION;", "SELECT o INTO :d FROM t", "2/4/8"},
      {"float r; EXEC SQL VAR r IS REAL;", "SELECT p INTO :r FROM t", "2/4/4"},
      {"double r; EXEC SQL VAR r IS FLOAT(8);", "SELECT q INTO :r FROM t", "2/4/8"},
      {"short m; EXEC SQL VAR m IS SMALLINT;", "SELECT r INTO :m FROM t", "2/3/2"},
      {"char d[7]; EXEC SQL VAR d IS DATE;", "SELECT s INTO :d FROM t", "2/12/7"},
      {"char d[16]; EXEC SQL VAR d IS ROWID;", "SELECT u INTO :d FROM t", "2/11/16"},
      // INTEGER and UNSIGNED without a size take the C type's
      {"short i; EXEC SQL VAR i IS INTEGER;", "SELECT v INTO :i FROM t", "2/3/2"},
      {"int i; EXEC SQL VAR i IS INTEGER;", "SELECT w INTO :i FROM t", "2/3/4"},
      {"long i; EXEC SQL VAR i IS INTEGER;", "SELECT x INTO :i FROM t", "2/3/8"},
      {"unsigned short i; EXEC SQL VAR i IS UNSIGNED;", "SELECT y INTO :i FROM t", "2/68/2"},
      {"long i; EXEC SQL VAR i IS INTEGER(4);", "SELECT z INTO :i FROM t", "2/3/4"},
      // arrays of an equivalenced type: the element's length, one bind
      {"char names[5][21]; EXEC SQL VAR names IS STRING;", "INSERT INTO t VALUES (:names)",
       "1/5/21"},
      // a struct member
      {"struct { int id; char name[12]; } rec; EXEC SQL VAR rec.name IS STRING(12);",
       "INSERT INTO t VALUES (:rec)", "1/3/4 1/5/12"},
      // TYPE: every variable of the typedef name, REFERENCE passes the
      // pointer's own value; a name TYPE declares on the spot
      {"typedef char line_t[40]; EXEC SQL TYPE line_t IS CHARZ(40); line_t a; line_t b[3];",
       "INSERT INTO t VALUES (:a, :b)", "1/97/40 1/97/40"},
      {"typedef unsigned char *blob_t; EXEC SQL TYPE blob_t IS VARRAW(100) REFERENCE; blob_t p;",
       "INSERT INTO t VALUES (:p)", "1/15/102"},
      {"spot_t sp;", "INSERT INTO t VALUES (:sp)", "1/5/10"},
      // an indicator of TYPE SMALLINT or INTEGER(2)
      {"int n; short s1; EXEC SQL VAR s1 IS SMALLINT;", "SELECT aa INTO :n:s1 FROM t", "2/3/4"},
      {"int n; short s2; EXEC SQL VAR s2 IS INTEGER(2);", "SELECT bb INTO :n:s2 FROM t", "2/3/4"},
  };
  expect_binds(cases, sizeof cases / sizeof cases[0], "EXEC SQL TYPE spot_t IS STRING(10);\n");
}

TEST(KazcDeclaredTypes, DisplayCarriesPrecisionAndScale) {
  Home k;
  zt::write_file(
      k.work / "p.pc",
      "EXEC SQL BEGIN DECLARE SECTION;\n char d[9];\n EXEC SQL VAR d IS DISPLAY(7, 2);\n"
      "EXEC SQL END DECLARE SECTION;\nvoid g(void) { EXEC SQL INSERT INTO t VALUES (:d); }\n");
  ASSERT_EQ(k.run({"iname=p.pc"}).status, 0);
  std::vector<int> v = cudr::cud_values(k.read("p.c"));
  ASSERT_EQ(v.size(), 2u + 14 + 4);
  EXPECT_EQ(std::vector<int>(v.end() - 4, v.end()), (std::vector<int>{1, 91, 7, 2}));
}

TEST(KazcDeclaredTypes, TypeAndVarErrors) {
  struct Case {
    const char *declarations;
    const char *statement;
    const char *option;
    const char *code;
  } cases[] = {
      {"int n; EXEC SQL TYPE n IS STRING(4);", "COMMIT", "parse=none", "KCC-S-02351"},
      {"typedef int t_t; EXEC SQL VAR t_t IS STRING(4);", "COMMIT", "parse=none", "KCC-S-02351"},
      {"EXEC SQL VAR nosuch IS STRING(4);", "COMMIT", "parse=none",
       "KCC-S-02322, Undeclared host variable nosuch\n"},
      {"int n; EXEC SQL VAR n IS NUMBER(8, 2);", "SELECT a INTO :n FROM t", "parse=none",
       "KCC-S-02350"},
      {"int n; EXEC SQL VAR n IS DECIMAL(8, 2);", "SELECT a INTO :n FROM t", "parse=none",
       "KCC-S-02350"},
      // no length anywhere: not written, and the variable has none
      {"int n; EXEC SQL VAR n IS STRING;", "SELECT a INTO :n FROM t", "parse=none", "KCC-S-02350"},
      {"struct { int a; } s; EXEC SQL VAR s.b IS STRING(4);", "COMMIT", "parse=none",
       "KCC-S-02328"},
      // an indicator of a datatype of another size
      {"int n; short i; EXEC SQL VAR i IS INTEGER(4);", "SELECT a INTO :n:i FROM t", "parse=none",
       "KCC-S-02367"},
      // a statement text or an AT name of a datatype holding no text
      {"int n; EXEC SQL VAR n IS INTEGER;", "PREPARE s FROM :n", "parse=none", "KCC-S-02319"},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(std::string(tc.declarations) + " / " + tc.statement);
    Home k;
    zt::write_file(k.work / "p.pc",
                   std::string("EXEC SQL BEGIN DECLARE SECTION;\n") + tc.declarations +
                       "\nEXEC SQL END DECLARE SECTION;\nvoid g(void) {\n  EXEC SQL " +
                       tc.statement + ";\n}\n");
    kzt::Result r = k.run({"iname=p.pc", tc.option});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(tc.code), std::string::npos) << r.out;
  }
}

/* A count of the occurrences of what in text. */
size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
  return n;
}

// ARRAYLEN arrays in each kind of statement: every statement that counts
// its rows from its arrays (or has a count of its own) warns once per such
// binding (KCC-W-02361, at the statement's line, column 0) and passes the
// array whole, while EXECUTE ... USING also hands the count variable over;
// a KX/SQL block and the tool context and message statements take their
// bindings as they are: no warning, an iteration count of 1, and a block
// keeps its arrays' element counts.
TEST(KazcDeclaredTypes, ArraylenWarningsAndIterationCounts) {
  const char head[] =
      "EXEC SQL INCLUDE sqlca;\n"
      "EXEC SQL BEGIN DECLARE SECTION;\n"
      "  int ids[10]; char names[10][12]; int n; char s[20]; int nums[8];\n"
      "  EXEC SQL ARRAYLEN ids (n);\n"
      "  EXEC SQL ARRAYLEN names (n);\n"
      "EXEC SQL END DECLARE SECTION;\n"
      "void g(void) {\n"
      "  EXEC SQL DECLARE c CURSOR FOR SELECT a FROM t FOR UPDATE;\n"
      "  EXEC SQL OPEN c;\n";
  struct Case {
    const char *exec; /* EXEC SQL or EXEC TOOLS */
    const char *statement;
    size_t warnings;   /* KCC-W-02361 at its line */
    const char *iters; /* null: the statement's own number (a positioned statement's cursor) */
    const char *harm;  /* sqharm of each bind, blank-separated */
  } cases[] = {
      {"SQL", "EXECUTE s USING :ids, :names", 2, "10", "10 10"},
      {"SQL", "INSERT INTO t VALUES (:ids)", 1, "10", "0"},
      {"SQL", "FOR :n INSERT INTO t VALUES (:ids)", 1, "n", "0"},
      {"SQL", "INSERT INTO t VALUES (:nums)", 0, "8", "0"},
      {"SQL", "SELECT a INTO :s FROM t", 0, "1", "0"},
      {"SQL", "UPDATE t SET a = :ids WHERE CURRENT OF c", 1, nullptr, "0"},
      {"SQL", "EXECUTE BEGIN :n := :ids; :s := :names; END; END-EXEC", 0, "1", "0 10 0 10"},
      {"TOOLS", "MESSAGE :names", 0, "1", "0"},
  };
  std::string program = head;
  for (const Case &c : cases)
    program += std::string("  EXEC ") + c.exec + " " + c.statement + ";\n";
  program += "}\n";
  Home k;
  zt::write_file(k.work / "p.pc", program);
  // the warnings make the status 3; the file is written whole
  kzt::Result r = k.run({"iname=p.pc", "code=ansi_c", "sqlcheck=semantics"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.out.find("KCC-S-"), std::string::npos) << r.out;
  std::string c = k.read("p.c");
  unsigned line = 10;
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.statement);
    std::string at = "Warning at line " + std::to_string(line++) + ", column 0, file p.pc:\n";
    EXPECT_EQ(occurrences(r.out, at), tc.warnings) << r.out;
    size_t block = c.find(std::string("/* EXEC ") + tc.exec + " " + tc.statement + "; */{");
    ASSERT_NE(block, std::string::npos);
    std::string body = c.substr(block, c.find("\n}\n", block) - block);
    if (tc.iters) {
      EXPECT_NE(body.find(std::string("sqlstm.iters = (unsigned int  )") + tc.iters + ";"),
                std::string::npos)
          << body;
    }
    std::string harm;
    for (size_t h = 0; (h = body.find("sqlstm.sqharm[", h)) != std::string::npos; h++) {
      size_t v = body.find(')', h) + 1;
      harm += (harm.empty() ? "" : " ") + body.substr(v, body.find(';', v) - v);
    }
    EXPECT_EQ(harm, tc.harm) << body;
  }
  // EXECUTE passes each array's element count and the count variable
  cudr::Statement exec = cudr::statement_of(c, "EXECUTE s USING :ids, :names");
  EXPECT_EQ(exec.binds, "1/3/4 1/97/12");
  EXPECT_EQ(exec.harc, "&n &n");
  EXPECT_EQ(cudr::statement_of(c, "SELECT a INTO :s FROM t").harc, "");
  kzt::Result cc = shell("cd " + k.work.path() + " && gcc -std=c99 -Wall -c p.c -o p.o");
  EXPECT_EQ(cc.status, 0) << cc.out;
}

TEST(KazcDeclaredTypes, ArraylenErrors) {
  struct Case {
    const char *declarations;
    const char *code;
  } cases[] = {
      {"int n; EXEC SQL ARRAYLEN nosuch (n);", "KCC-S-02322, Undeclared host variable nosuch\n"},
      {"int a[4]; EXEC SQL ARRAYLEN a (nosuch);", "KCC-S-02322, Undeclared host variable nosuch\n"},
      {"int a; int n; EXEC SQL ARRAYLEN a (n);", "KCC-S-02358"},
      {"typedef int a_t[4]; int n; EXEC SQL ARRAYLEN a_t (n);", "KCC-S-02358"},
      {"int a[4]; short n; EXEC SQL ARRAYLEN a (n);", "KCC-S-02359"},
      {"int a[4]; int n[2]; EXEC SQL ARRAYLEN a (n);", "KCC-S-02359"},
      {"int a[4]; int *n; EXEC SQL ARRAYLEN a (n);", "KCC-S-02359"},
      // a character array's single bound is its length: no array of elements to count
      {"char a[4]; int n; EXEC SQL ARRAYLEN a (n);", "KCC-S-02360"},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.declarations);
    Home k;
    zt::write_file(k.work / "p.pc", std::string("EXEC SQL BEGIN DECLARE SECTION;\n") +
                                        tc.declarations +
                                        "\nEXEC SQL END DECLARE SECTION;\n"
                                        "void g(void) { EXEC SQL INSERT INTO t VALUES (:a); }\n");
    kzt::Result r = k.run({"iname=p.pc"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(tc.code), std::string::npos) << r.out;
  }
}

TEST(KazcInlineOptions, OptionsChangeTheStatementsAfterThem) {
  const char program[] =
      "EXEC SQL INCLUDE sqlca;\n"
      "EXEC SQL BEGIN DECLARE SECTION;\n"
      "  int n; char u[20];\n"
      "EXEC SQL END DECLARE SECTION;\n"
      "void g(void) {\n"
      "  EXEC SQL SELECT a INTO :n FROM before_options;\n"
      "  EXEC SQL CONNECT :u;\n"
      "  EXEC ZULMAR OPTION (select_error=no);\n"
      "  EXEC ZULMAR OPTION (release_cursor=yes);\n"
      "  EXEC ZULMAR OPTION (maxliteral=20);\n"
      "  EXEC ZULMAR OPTION (maxopencursors=25);\n"
      "  EXEC ZULMAR OPTION (sqlca_call=yes);\n"
      "  EXEC ZULMAR OPTION (include=/nonexistent);\n"
      "  EXEC SQL SELECT a INTO :n FROM after_options_with_a_long_name;\n"
      "  EXEC SQL CONNECT :u IDENTIFIED BY :u;\n"
      "}\n";
  Home k;
  zt::write_file(k.work / "p.pc", program);
  kzt::Result r = k.run({"iname=p.pc", "code=ansi_c"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string c = k.read("p.c");
  cudr::Statement before = cudr::statement_of(c, "SELECT a INTO :n FROM before_options");
  cudr::Statement after =
      cudr::statement_of(c, "SELECT a INTO :n FROM after_options_with_a_long_name");
  EXPECT_EQ(before.code, 4);
  EXPECT_EQ(after.code, 4 | 0x100);
  EXPECT_NE(before.block.find("sqlstm.selerr = (unsigned short)1;"), std::string::npos);
  EXPECT_NE(after.block.find("sqlstm.selerr = (unsigned short)0;"), std::string::npos);
  EXPECT_EQ(before.block.find("sqlbuft"), std::string::npos);
  EXPECT_NE(after.block.find("sqlbuft((void **)0, \n    \"SELECT a  INTO :b0  \");"),
            std::string::npos)
      << after.block;
  EXPECT_EQ(before.block.find("sqlzult"), std::string::npos);
  EXPECT_NE(after.block.find("sqlzult((void **)0, &sqlctx, &zulca);"), std::string::npos);
  EXPECT_EQ(cudr::statement_of(c, "CONNECT :u").iters, 10);
  EXPECT_EQ(cudr::statement_of(c, "CONNECT :u IDENTIFIED BY :u").iters, 25);
  // the directives stand in the output only as comments
  EXPECT_NE(c.find("/* EXEC ZULMAR OPTION (maxliteral=20); */"), std::string::npos);
}

TEST(KazcInlineOptions, RefusedOptionsAreWarningsAndChangeNothing) {
  struct Case {
    const char *directive;
    const char *code;
  } cases[] = {
      {"code=cpp", "KCC-W-02047"},            // not allowed inline
      {"nosuch=1", "KCC-W-02041"},            // no such option
      {"ma=1", "KCC-W-02045"},                // ambiguous (maxliteral, maxopencursors)
      {"maxliteral=5", "KCC-W-02044"},        // out of its range
      {"sqlcheck=semantics", "KCC-W-02374"},  // the check level is not raised
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.directive);
    Home k;
    zt::write_file(k.work / "p.pc", std::string("EXEC SQL BEGIN DECLARE SECTION;\n int n;\n"
                                                "EXEC SQL END DECLARE SECTION;\nvoid g(void) {\n"
                                                "  EXEC ZULMAR OPTION (") +
                                        tc.directive +
                                        ");\n  EXEC SQL SELECT a INTO :n FROM t;\n}\n");
    kzt::Result r = k.run({"iname=p.pc", "code=ansi_c"});
    EXPECT_EQ(r.status, 3) << r.out;
    // the warning comes at the directive's line and column, as every other does
    EXPECT_NE(
        r.out.find(std::string("Warning at line 5, column 23, file p.pc:\n  EXEC ZULMAR OPTION (") +
                   tc.directive),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(tc.code), std::string::npos) << r.out;
    // a warning only: the file is whole and the statement as without the directive
    cudr::Statement s = cudr::statement_of(k.read("p.c"), "SELECT a INTO :n FROM t");
    EXPECT_EQ(s.code, 4);
    EXPECT_EQ(s.block.find("sqlbuft"), std::string::npos);
  }
}

}  // namespace
