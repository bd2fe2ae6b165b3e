// kazc generating the executable statements as a real process: a golden
// program in the ANSI style (blocks and cud array worked out from the block
// and cud formats), the other styles by their named differences, the
// calls of each statement kind read back from the generated C (statement
// code, binds with mode, type and length), the regenerated SQL texts, the
// generated files compiled in every style, and the host-variable errors.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "codegen_harness.h"
#include "cud_reader.h"

namespace {

const char kGolden[] =
    "#include <stdio.h>\n"
    "EXEC SQL INCLUDE sqlca;\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  VARCHAR uid[20];\n"
    "  VARCHAR names[5][13];\n"
    "  struct repair_rec { int ticket; char rider[13]; double labour; } rec;\n"
    "  long ticket; short ind; short inds[5];\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "int main(void) {\n"
    "  EXEC SQL WHENEVER SQLERROR GOTO failed;\n"
    "  EXEC SQL CONNECT :uid;\n"
    "  EXEC SQL DECLARE c CURSOR FOR SELECT rider FROM repair WHERE bay_id = :ticket;\n"
    "  EXEC SQL OPEN c;\n"
    "  EXEC SQL WHENEVER NOT FOUND DO BREAK;\n"
    "  for (;;) {\n"
    "    EXEC SQL FETCH c INTO :names:inds;\n"
    "  }\n"
    "  EXEC SQL CLOSE c;\n"
    "  EXEC SQL WHENEVER NOT FOUND CONTINUE;\n"
    "  EXEC SQL SELECT ticket, rider, labour INTO :rec FROM repair WHERE ticket = :ticket;\n"
    "  EXEC SQL INSERT INTO repair (ticket, rider) VALUES (:ticket, 'O''Brien');\n"
    "  EXEC SQL COMMIT WORK RELEASE;\n"
    "  return 0;\n"
    "failed:\n"
    "  return 1;\n"
    "}\n";

/* The generated file from the cursor text on: cursor text, cud array and
** program text. */
std::string from_cud(const std::string &c) {
  size_t at = c.find("*sq0002 =");
  return at == std::string::npos ? std::string() : c.substr(c.rfind('\n', at) + 1);
}

TEST(KazcStatements, GoldenProgramInTheAnsiStyle) {
  Home k;
  zt::write_file(k.work / "p.pc", kGolden);
  kzt::Result r = k.run({"iname=p.pc", "code=ansi_c"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string c = k.read("p.c");
  // statement numbers: CONNECT 1, the cursor 2 (OPEN, FETCH, CLOSE carry
  // it), SELECT 3, INSERT 4, COMMIT 5; every entry 14 values plus 4 per
  // bind; CONNECT's three binds with the empty ones of type 10
  EXPECT_NE(c.find("static const short sqlcud0[] =\n{8,4130,\n"
                   "2,0,0,1,0,0,27,11,0,3,3,0,1,0,1,9,0,0,1,10,0,0,1,10,0,0,\n"
                   "28,0,0,2,43,0,9,13,0,1,1,0,1,0,1,3,0,0,\n"
                   "46,0,0,2,0,0,13,16,0,1,0,0,1,0,2,9,0,0,\n"
                   "64,0,0,2,0,0,15,18,0,0,0,0,1,0,\n"
                   "78,0,0,3,77,0,4,20,0,4,1,0,1,0,2,3,0,0,2,97,0,0,2,4,0,0,1,3,0,0,\n"
                   "108,0,0,4,56,0,3,21,0,1,1,0,1,0,1,3,0,0,\n"
                   "126,0,0,5,0,0,30,22,0,0,0,0,1,0,\n"
                   "};\n"),
            std::string::npos)
      << c;
  // the cursor's text, const in the ANSI style
  EXPECT_NE(
      c.find(" static const char *sq0002 = \n\"SELECT rider  FROM repair  WHERE bay_id=:b0\";\n"),
      std::string::npos)
      << c;
  // FETCH into a VARCHAR array: elements of 2 + 14 bytes, 5 rows, the
  // indicator array passed as it is, NOT FOUND breaks before SQLERROR
  EXPECT_NE(c.find("    /* EXEC SQL FETCH c INTO :names:inds; */{\n"
                   "    struct sqlexd sqlstm;\n"
                   "\n"
                   "    sqlstm.sqlvsn = 8;\n"
                   "    sqlstm.arrsiz = 3;\n"
                   "    sqlstm.iters = (unsigned int  )5;\n"
                   "    sqlstm.offset = (unsigned int  )46;\n"
                   "    sqlstm.cud = sqlcud0;\n"
                   "    sqlstm.sqlest = (unsigned char  *)&sqlca;\n"
                   "    sqlstm.sqlety = (unsigned short)0;\n"
                   "    sqlstm.sqhstv[0] = (unsigned char  *)names;\n"
                   "    sqlstm.sqhstl[0] = (unsigned int  )16;\n"
                   "    sqlstm.sqindv[0] = (         short *)inds;\n"
                   "    sqlstm.sqharm[0] = (unsigned int  )0;\n"
                   "    sqlstm.sqharc[0] = (unsigned int   *)0;\n"
                   "    sqlstm.sqphsv = sqlstm.sqhstv;\n"
                   "    sqlstm.sqphsl = sqlstm.sqhstl;\n"
                   "    sqlstm.sqpind = sqlstm.sqindv;\n"
                   "    sqlstm.sqparm = sqlstm.sqharm;\n"
                   "    sqlstm.sqparc = sqlstm.sqharc;\n"
                   "    sqlcxt((void **)0, &sqlctx, &sqlstm, &sqlfpn);\n"
                   "    if (sqlca.sqlcode == 1403) break;\n"
                   "    if (sqlca.sqlcode < 0) goto failed;\n"
                   "}\n"),
            std::string::npos)
      << c;
  // SELECT INTO a struct: one bind per member, placeholders s1..s3, the
  // text cut at column 78 with a continuation; long is 8 bytes
  EXPECT_NE(
      c.find("  sqlstm.arrsiz = 4;\n"
             "  sqlstm.stmt = \"SELECT ticket ,rider ,labour  INTO :s1,:s2,:s3  FROM repair\\\n"
             "  WHERE ticket=:b1\";\n"
             "  sqlstm.iters = (unsigned int  )1;\n"
             "  sqlstm.offset = (unsigned int  )78;\n"
             "  sqlstm.selerr = (unsigned short)1;\n"),
      std::string::npos)
      << c;
  EXPECT_NE(c.find("  sqlstm.sqhstv[0] = (unsigned char  *)&rec.ticket;\n"
                   "  sqlstm.sqhstl[0] = (unsigned int  )4;\n"),
            std::string::npos);
  EXPECT_NE(c.find("  sqlstm.sqhstv[1] = (unsigned char  *)rec.rider;\n"
                   "  sqlstm.sqhstl[1] = (unsigned int  )13;\n"),
            std::string::npos);
  EXPECT_NE(c.find("  sqlstm.sqhstv[3] = (unsigned char  *)&ticket;\n"
                   "  sqlstm.sqhstl[3] = (unsigned int  )8;\n"),
            std::string::npos);
  // the literal stays as written, the host value is a bind
  EXPECT_NE(
      c.find("  sqlstm.stmt = \"INSERT INTO repair(ticket,rider) VALUES (:b0,'O''Brien')\";\n"),
      std::string::npos);

  // K&R and C++: the program text is the same but for the const of the
  // cud array and of the cursor text (K&R has none)
  std::string ansi = from_cud(c);
  ASSERT_EQ(k.run({"iname=p.pc", "code=kr_c"}).status, 0);
  std::string kr = from_cud(k.read("p.c"));
  for (const char *named : {"static const short sqlcud0", "static const char *sq0002"}) {
    std::string plain = named;
    plain.erase(plain.find("const "), 6);
    size_t at = ansi.find(named);
    ASSERT_NE(at, std::string::npos) << named;
    ansi.replace(at, std::strlen(named), plain);
  }
  EXPECT_EQ(kr, ansi);
  ASSERT_EQ(k.run({"iname=p.pc", "code=cpp"}).status, 0);
  EXPECT_EQ(from_cud(k.read("p.cpp")), from_cud(c));
  expect_compiles_in_every_style(k);
}

const char kDeclarations[] =
    "EXEC SQL INCLUDE sqlca;\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  int n; long l; short ind; double d; float f; unsigned short us; unsigned long ul;\n"
    "  char name[20]; char ch; char *ptr; VARCHAR v[10]; int arr[50]; short arr_ind[50];\n"
    "  char sqltext[100]; char u[20], pw[20];\n"
    "  struct pair { int a; char b[8]; } pr; struct pair_ind { short a; short b; } pri;\n"
    "  typedef char name_t[30]; name_t tn;\n"
    "EXEC SQL END DECLARE SECTION;\n";

/* The declarations and a function running the statements in order. */
std::string program_of(const std::vector<std::string> &statements) {
  std::string program = kDeclarations;
  program += "void g(void) {\n";
  for (const std::string &s : statements) program += "  EXEC SQL " + s + ";\n";
  return program + "}\n";
}

/* One generated statement: code and binds as "mode/type/length" from the
** cud entry at its offset and the block's sqhstl assignments. */
struct Call {
  int code = -1;
  int iters = -1;
  std::string binds;
  std::string text;
};

using cudr::cud_values;

/* The first block after the comment of statement stmt (an EXEC SQL
** statement, or one written with its own EXEC word). */
Call call_of(const std::string &c, const std::string &stmt) {
  Call call;
  size_t at = c.find((stmt.rfind("EXEC ", 0) == 0 ? "/* " : "/* EXEC SQL ") + stmt + "; */{");
  if (at == std::string::npos) return call;
  size_t end = c.find("\n}\n", at);
  std::string block = c.substr(at, end - at);
  auto number_after = [&](const std::string &key, size_t from) {
    size_t p = block.find(key, from);
    return p == std::string::npos ? -1 : std::atoi(block.c_str() + p + key.size());
  };
  int offset = number_after("sqlstm.offset = (unsigned int  )", 0);
  call.iters = number_after("sqlstm.iters = (unsigned int  )", 0);
  size_t s = block.find("sqlstm.stmt = ");
  if (s != std::string::npos) call.text = block.substr(s + 14, block.find(";\n", s) - s - 14);
  for (size_t p = 0; (p = call.text.find("\\\n", p)) != std::string::npos;) call.text.erase(p, 2);
  std::vector<int> v = cud_values(c);
  if (offset < 0 || static_cast<size_t>(offset + 14) > v.size()) return call;
  call.code = v[offset + 6];
  int hosts = v[offset + 9];
  size_t first = static_cast<size_t>(offset + 14 + v[offset + 13]);
  for (int i = 0; i < hosts; i++) {
    int length = number_after("sqlstm.sqhstl[" + std::to_string(i) + "] = (unsigned int  )", 0);
    if (!call.binds.empty()) call.binds += " ";
    call.binds += std::to_string(v[first + 4 * i]) + "/" + std::to_string(v[first + 4 * i + 1]) + "/" +
                  std::to_string(length < 0 ? 0 : length);
  }
  return call;
}

/* One statement of a table of generated calls: its code word, iteration
** count and binds, and its text where one is given. */
struct CallCase {
  const char *statement;
  int code;
  int iters;
  const char *binds;
  const char *text = nullptr;
};

/* Each case's block in the generated file c is the case's. */
void expect_calls(const std::string &c, const std::vector<CallCase> &cases) {
  for (const CallCase &tc : cases) {
    SCOPED_TRACE(tc.statement);
    Call call = call_of(c, tc.statement);
    EXPECT_EQ(call.code, tc.code);
    EXPECT_EQ(call.iters, tc.iters);
    EXPECT_EQ(call.binds, tc.binds);
    if (tc.text) {
      EXPECT_EQ(call.text, tc.text);
    }
  }
}

TEST(KazcStatements, GeneratedCallsOfEachStatementKind) {
  const std::vector<CallCase> cases = {
      // C scalar types at the x86-64 sizes; an indicator changes nothing of the value's bind
      {"SELECT a INTO :n FROM t", 4, 1, "2/3/4"},
      {"SELECT a, b INTO :l:ind, :ul FROM t", 4, 1, "2/3/8 2/68/8"},
      {"INSERT INTO t VALUES (:d, :f, :us)", 3, 1, "1/4/8 1/4/4 1/68/2"},
      // character forms: array, single char, pointer, VARCHAR, typedef of an array
      {"UPDATE t SET a = :name, b = :ch WHERE c = :ptr", 5, 1, "1/97/20 1/1/1 1/97/0"},
      {"DELETE FROM t WHERE a = :v OR b = :tn", 2, 1, "1/9/12 1/97/30"},
      // a struct and its indicator struct, member by member
      {"SELECT a, b INTO :pr:pri FROM t", 4, 1, "2/3/4 2/97/8"},
      // arrays set the row count
      {"INSERT INTO t (a) VALUES (:arr:arr_ind)", 3, 50, "1/3/4"},
      // cursors
      {"OPEN cur", 9, 1, "1/3/4"},
      {"FETCH cur INTO :arr:arr_ind", 13, 50, "2/3/4"},
      {"CLOSE cur", 15, 1, ""},
      // connect: always three binds, the absent ones empty
      {"CONNECT :u IDENTIFIED BY :pw", 27, 10, "1/97/20 1/97/20 1/10/0"},
      // dynamic SQL
      {"PREPARE s FROM :sqltext", 17, 1, "1/97/100"},
      {"EXECUTE s USING :n, :name", 21, 1, "1/3/4 1/97/20"},
      {"EXECUTE IMMEDIATE :sqltext", 24, 1, "1/97/100"},
      {"EXECUTE IMMEDIATE 'DELETE FROM t'", 24, 1, ""},
      // transactions
      {"COMMIT WORK", 29, 1, ""},
      {"ROLLBACK WORK RELEASE", 32, 1, ""},
      {"ROLLBACK TO SAVEPOINT sp", 43, 1, ""},
      {"SAVEPOINT sp", 1, 1, ""},
  };
  std::vector<std::string> statements{"DECLARE cur CURSOR FOR SELECT a FROM t WHERE b = :n"};
  for (const CallCase &tc : cases) statements.push_back(tc.statement);
  statements.push_back("FOR :n INSERT INTO t (a) VALUES (:arr)");
  std::string program = program_of(statements);
  Home k;
  zt::write_file(k.work / "p.pc", program);
  kzt::Result r = k.run({"iname=p.pc", "code=ansi_c"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string c = k.read("p.c");
  // with a FOR clause the variable's value is the row count
  size_t with_for = c.find("/* EXEC SQL FOR :n INSERT INTO t (a) VALUES (:arr); */{");
  ASSERT_NE(with_for, std::string::npos);
  EXPECT_NE(c.find("  sqlstm.iters = (unsigned int  )n;\n", with_for), std::string::npos);
  expect_calls(c, cases);
  expect_compiles_in_every_style(k);
}

// Host names are looked up from the innermost scope out: parameters, locals
// shadowing globals, a cursor whose query names a local (its text is kept
// when it is opened), and a local that is gone after its function.
TEST(KazcStatements, HostNamesFollowTheirScopes) {
  const char program[] =
      "EXEC SQL INCLUDE sqlca;\n"
      "EXEC SQL BEGIN DECLARE SECTION;\n"
      "  int x;\n"
      "EXEC SQL END DECLARE SECTION;\n"
      "void f(short p) {\n"
      "  long x; double local;\n"
      "  EXEC SQL SELECT a INTO :x FROM t WHERE b = :p;\n"
      "  EXEC SQL DECLARE c CURSOR FOR SELECT a FROM t WHERE b = :local;\n"
      "  EXEC SQL OPEN c;\n"
      "  { float x; EXEC SQL UPDATE t SET a = :x; }\n"
      "}\n"
      "void g(void) {\n"
      "  EXEC SQL DELETE FROM t WHERE a = :x;\n"
      "}\n";
  Home k;
  zt::write_file(k.work / "p.pc", program);
  kzt::Result r = k.run({"iname=p.pc", "code=ansi_c", "parse=full"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string c = k.read("p.c");
  EXPECT_EQ(call_of(c, "SELECT a INTO :x FROM t WHERE b = :p").binds, "2/3/8 1/3/2");
  EXPECT_EQ(call_of(c, "OPEN c").binds, "1/4/8");
  EXPECT_EQ(call_of(c, "UPDATE t SET a = :x").binds, "1/4/4");
  EXPECT_EQ(call_of(c, "DELETE FROM t WHERE a = :x").binds, "1/3/4");
  EXPECT_NE(c.find("static const char *sq0002 = \n\"SELECT a  FROM t  WHERE b=:b0\";"), std::string::npos) << c;
  expect_compiles_in_every_style(k, "parse=full");

  zt::write_file(k.work / "p.pc", std::string(program) + "void h(void) { EXEC SQL DELETE FROM t WHERE a = :local; }\n");
  r = k.run({"iname=p.pc", "parse=full"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("KCC-S-02322"), std::string::npos) << r.out;
}

// The opened cursors' static texts: one per cursor, made at its first OPEN
// (an OPEN again, in another function, keeps that text) and written in the
// order the cursors were first opened; a cursor never opened has none.
TEST(KazcStatements, CursorTextsFollowTheirFirstOpen) {
  const char *program =
      "EXEC SQL BEGIN DECLARE SECTION;\n  int n;\nEXEC SQL END DECLARE SECTION;\n"
      "void f(void) {\n"
      "  EXEC SQL DECLARE ca CURSOR FOR SELECT a FROM ta WHERE b = :n;\n"
      "  EXEC SQL DECLARE cb CURSOR FOR SELECT a FROM tb;\n"
      "  EXEC SQL DECLARE cc CURSOR FOR SELECT a FROM tc;\n"
      "  EXEC SQL OPEN cc;\n"
      "  EXEC SQL OPEN ca;\n"
      "}\n"
      "void g(void) {\n"
      "  EXEC SQL OPEN ca;\n"
      "  EXEC SQL OPEN cc;\n"
      "  EXEC SQL CLOSE cc;\n"
      "}\n";
  Home k;
  zt::write_file(k.work / "p.pc", program);
  kzt::Result r = k.run({"iname=p.pc"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string c = k.read("p.c");
  auto count = [&c](const std::string &text) {
    size_t n = 0;
    for (size_t at = c.find(text); at != std::string::npos; at = c.find(text, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("*sq0003 = \n\"SELECT a  FROM tc"), 1u) << c;
  EXPECT_EQ(count("*sq0001 = \n\"SELECT a  FROM ta  WHERE b=:b0"), 1u) << c;
  EXPECT_EQ(count("*sq0002 ="), 0u) << "cb was never opened";
  EXPECT_LT(c.find("*sq0003 ="), c.find("*sq0001 =")) << "cc was opened first";
}

TEST(KazcStatements, RegeneratedSqlTexts) {
  struct Case {
    const char *statement;
    const char *text;
  } cases[] = {
      // parentheses only where the grouping needs them: chains of one
      // operator stay flat, a tighter operator needs none, the right side
      // of arithmetic keeps them as written (the order of the operations
      // decides their rounding and overflow)
      {"SELECT a + b * c INTO :n FROM t", "\"SELECT (a+b*c)  INTO :b0  FROM t \""},
      {"SELECT (a + b) * c INTO :n FROM t", "\"SELECT ((a+b)*c)  INTO :b0  FROM t \""},
      {"SELECT a - (b - c) - d INTO :n FROM t", "\"SELECT (a-(b-c)-d)  INTO :b0  FROM t \""},
      {"SELECT a / (b * c) INTO :n FROM t", "\"SELECT (a/(b*c))  INTO :b0  FROM t \""},
      {"SELECT a * (b * c) INTO :n FROM t", "\"SELECT (a*(b*c))  INTO :b0  FROM t \""},
      {"SELECT a + (b + c) INTO :n FROM t", "\"SELECT (a+(b+c))  INTO :b0  FROM t \""},
      {"SELECT a * b * c + d + e INTO :n FROM t", "\"SELECT (a*b*c+d+e)  INTO :b0  FROM t \""},
      {"SELECT a + (b * c + d) INTO :n FROM t", "\"SELECT (a+(b*c+d))  INTO :b0  FROM t \""},
      {"SELECT a || b + c INTO :n FROM t", "\"SELECT ((a||b)+c)  INTO :b0  FROM t \""},
      {"DELETE FROM t WHERE a = 1 OR (b = 2 OR c = 3) OR d = 4",
       "\"DELETE FROM t   WHERE a=1 OR b=2 OR c=3 OR d=4\""},
      {"DELETE FROM t WHERE (a = 1 OR b = 2) AND c = 3 OR d = 4 AND e = 5",
       "\"DELETE FROM t   WHERE (a=1 OR b=2) AND c=3 OR d=4 AND e=5\""},
      {"DELETE FROM t WHERE NOT (a = 1 AND b = 2)", "\"DELETE FROM t   WHERE  NOT (a=1 AND b=2)\""},
      // literals and delimited identifiers exactly as written
      {"SELECT \"Mixed \"\"Q\"\"\" INTO :n FROM t WHERE s = 'It''s'",
       "\"SELECT \\\"Mixed \\\"\\\"Q\\\"\\\"\\\"  INTO :b0  FROM t  WHERE s='It''s'\""},
      // one host variable used twice keeps its first placeholder
      {"UPDATE t SET a = :n WHERE b = :n", "\"UPDATE t  SET a=:b0  WHERE b=:b0\""},
      // conditions
      {"DELETE FROM t WHERE a LIKE 'x%' OR b IS NOT NULL",
       "\"DELETE FROM t   WHERE a LIKE 'x%' OR b IS  NOT  NULL \""},
      {"DELETE FROM t WHERE a BETWEEN 1 AND 2", "\"DELETE FROM t   WHERE a BETWEEN 1 AND 2\""},
      {"DELETE FROM t WHERE a IN (1, 2)", "\"DELETE FROM t   WHERE a IN (1,2)\""},
      // a prepared literal is the statement: its doubled quote is one quote
      {"PREPARE s FROM 'select \"x\" from t where a = ''b'''",
       "\"select \\\"x\\\" from t where a = 'b'\""},
      {"COMMIT COMMENT 'it''s' RELEASE", "\"COMMIT COMMENT 'it''s'\""},
  };
  std::vector<std::string> statements;
  for (const Case &tc : cases) statements.push_back(tc.statement);
  std::string program = program_of(statements);
  Home k;
  zt::write_file(k.work / "p.pc", program);
  kzt::Result r = k.run({"iname=p.pc", "code=ansi_c"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string c = k.read("p.c");
  for (const Case &tc : cases) {
    std::string statement = tc.statement;
    for (size_t p = 0; (p = statement.find("*/", p)) != std::string::npos;) statement.replace(p, 2, "o/");
    SCOPED_TRACE(statement);
    EXPECT_EQ(call_of(c, statement).text, tc.text);
  }
}

// The less common statement kinds: WHERE CURRENT OF (the cursor's number as
// the iteration count, the row identity in the text), cursor variables
// (type 102, in and out), descriptors (type 32, the pointer passed as it is),
// a KX/SQL block (each host name once, in and out), the form-tool
// statements (field names as literals).
TEST(KazcStatements, CallsOfTheLessCommonStatementKinds) {
  const std::vector<CallCase> cases = {
      {"UPDATE t SET a = :n WHERE CURRENT OF cu", 46, 2, "1/3/4",
       "\"UPDATE t  SET a=:b0 WHERE ROWID = :zulrowid\""},
      {"DELETE FROM t WHERE CURRENT OF cu", 47, 2, "",
       "\"DELETE FROM t  WHERE ROWID = :zulrowid\""},
      // a cursor variable outside a block marks the code word with 0x2000
      {"ALLOCATE :cv", 56 | 0x2000, 1, "3/102/4"},
      {"FETCH :cv INTO :n, :name", 13 | 0x2000, 1, "3/102/4 2/3/4 2/97/20"},
      {"FETCH :cv USING DESCRIPTOR sd", 14 | 0x2000, 1, "3/102/4 2/32/0"},
      {"CLOSE :cv", 15 | 0x2000, 1, "3/102/4"},
      {"DESCRIBE BIND VARIABLES FOR s INTO bd", 19, 1, "2/32/0"},
      {"DESCRIBE SELECT LIST FOR s INTO sd", 20, 1, "2/32/0"},
      {"OPEN cs USING DESCRIPTOR bd", 11, 1, "1/32/0"},
      {"FETCH cs USING DESCRIPTOR sd", 14, 1, "2/32/0"},
      {"EXECUTE s USING DESCRIPTOR bd", 23, 1, "1/32/0"},
      {"EXECUTE BEGIN UPDATE t SET a = :n + :n WHERE b = :d; OPEN :cv FOR SELECT 1 FROM t; END; "
       "END-EXEC",
       6, 1, "3/3/4 3/4/8 3/102/4"},
      {"EXEC TOOLS GET f1, :name INTO :n, :d", 51, 1, "1/1/2 1/97/20 2/3/4 2/4/8"},
      {"EXEC TOOLS SET f1 VALUES ('A\"B', :n)", 52, 1, "1/1/2 2/1/3 2/3/4"},
      {"EXEC TOOLS MESSAGE 'It''s' 2", 53, 1, "2/1/4 2/1/1"},
      {"EXEC TOOLS GET CONTEXT c1 INTO :ctxp", 54, 1, "1/1/2 2/97/0"},
      {"EXEC TOOLS SET CONTEXT :ctxp IDENTIFIED BY c1", 55, 1, "1/1/2 2/97/0"},
      {"EXEC UXF GET f1 INTO :n", 41, 1, "1/1/2 2/3/4"},
      {"EXEC UXF PUT f1 VALUES (:n)", 42, 1, "1/1/2 2/3/4"},
  };
  std::string program = std::string(kDeclarations) +
                        "EXEC SQL BEGIN DECLARE SECTION;\n  SQL_CURSOR cv; char *ctxp;\nEXEC SQL "
                        "END DECLARE SECTION;\n"
                        "struct sqlda *bd, *sd;\n"
                        "void g(void) {\n"
                        "  EXEC SQL COMMIT;\n" /* statement 1: the cursor is number 2 */
                        "  EXEC SQL DECLARE cu CURSOR FOR SELECT a FROM t FOR UPDATE;\n"
                        "  EXEC SQL PREPARE s FROM :sqltext;\n"
                        "  EXEC SQL DECLARE cs CURSOR FOR s;\n";
  for (const CallCase &tc : cases)
    program += std::string("  ") +
               (std::string(tc.statement).rfind("EXEC ", 0) == 0 ? "" : "EXEC SQL ") +
               tc.statement + ";\n";
  program += "}\n";
  Home k;
  zt::write_file(k.work / "p.pc", program);
  kzt::Result r = k.run({"iname=p.pc", "code=ansi_c", "sqlcheck=semantics"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string c = k.read("p.c");
  expect_calls(c, cases);
  // the form-tool literals are C strings: a quote in a value is escaped
  EXPECT_NE(c.find("= \"A\\\"B\";"), std::string::npos) << c;
  EXPECT_NE(c.find("= \"It's\";"), std::string::npos) << c;
  expect_compiles_in_every_style(k, "sqlcheck=semantics");
}

TEST(KazcStatements, HostVariableErrorsFailWithTheirCodes) {
  struct Case {
    const char *declarations;
    const char *statement;
    const char *code;
  } cases[] = {
      {"int n;", "SELECT a INTO :m FROM t", "KCC-S-02322, Undeclared host variable m\n"},
      {"int n; int i;", "SELECT a INTO :n:i FROM t", "KCC-S-02367"},
      {"long double x;", "SELECT a INTO :x FROM t", "KCC-S-02319"},
      {"union u { int a; } x;", "SELECT a INTO :x FROM t", "KCC-S-02339"},
      {"int a[10]; short i[5];", "SELECT a INTO :a:i FROM t", "KCC-S-02365"},
      {"int n;", "FETCH nosuch INTO :n", "KCC-S-02334"},
      {"struct s { int a; } x;", "SELECT a INTO :x.b FROM t", "KCC-S-02328"},
      {"int n;", "SELECT a INTO :n.b FROM t", "KCC-S-02327"},
      {"int a[2][3];", "SELECT a INTO :a FROM t", "KCC-S-02337"},
      // a FOR count must be an integer variable, and no query takes one
      {"double d; int a[5];", "FOR :d INSERT INTO t VALUES (:a)", "KCC-S-02330"},
      {"int n; int a[5];", "FOR :n SELECT a INTO :a FROM t", "KCC-S-02372"},
      // an input array in a single-row query: in its WHERE or FROM part,
      // and anywhere else
      {"int n; int a[5];", "SELECT x INTO :n FROM t WHERE b = :a", "KCC-S-02388"},
      {"int n; int a[5];", "SELECT x INTO :n FROM t WHERE b IN (SELECT c FROM u WHERE d = :a)",
       "KCC-S-02388"},
      {"int n; int a[5];", "SELECT :a INTO :n FROM t", "KCC-S-02389"},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.statement);
    Home k;
    zt::write_file(k.work / "p.pc", std::string("EXEC SQL BEGIN DECLARE SECTION;\n") + tc.declarations +
                                        "\nEXEC SQL END DECLARE SECTION;\nvoid g(void) {\n  EXEC SQL " +
                                        tc.statement + ";\n}\n");
    kzt::Result r = k.run({"iname=p.pc"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(tc.code), std::string::npos) << r.out;
    // the failed unit leaves its prologue only
    EXPECT_TRUE(cudr::prologue_only(k.read("p.c"))) << k.read("p.c");
  }
}

// A cud entry holds a statement's number in 16 bits. Only cursors and
// statement names are known by their numbers at run time: a file of more
// than 65,535 statements is precompiled, a name declared past that number
// takes one no other name holds, and only a 65,536th name is refused, with
// one message at its name and no statement written.
TEST(KazcStatements, NamesPastTheStatementTableTakeFreeNumbersUntilNoneIsLeft) {
  Home k;
  std::string text = "void g(void) {\n";
  for (int i = 0; i < 65536; i++) text += "  EXEC SQL COMMIT;\n";
  text += "  EXEC SQL DECLARE c CURSOR FOR SELECT 1 FROM DUAL;\n  EXEC SQL OPEN c;\n";
  zt::write_file(k.work / "p.pc", text + "}\n");
  kzt::Result r = k.run({"iname=p.pc"});
  EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
  EXPECT_FALSE(cudr::prologue_only(k.read("p.c")));

  text.clear();
  for (int i = 0; i < 65536; i++)
    text += "EXEC SQL DECLARE d" + std::to_string(i) + " CURSOR FOR SELECT 1 FROM DUAL;\n";
  zt::write_file(k.work / "p.pc", text);
  r = k.run({"iname=p.pc"});
  EXPECT_EQ(r.status, 3) << r.out.substr(0, 2000);
  const std::string message =
      "Error at line 65536, column 18, file p.pc:\nEXEC SQL DECLARE d65535 CURSOR FOR SELECT 1 FROM "
      "DUAL;\n.................1\n(1) KCC-S-02399, More than 65535 cursors and statement names in "
      "one file, which the statement table numbers in 16 bits; split the file";
  EXPECT_NE(r.out.find(message), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_EQ(r.out.find("KCC-S-02399", r.out.find("KCC-S-02399") + 1), std::string::npos)
      << "one message";
  EXPECT_TRUE(cudr::prologue_only(k.read("p.c")));
}

// Identifiers longer than a token record's 63 characters stay whole: a
// host variable, a function and a macro name of 70 and 200 characters are
// declared and used in C, in a SELECT ... INTO and a dynamic statement; in every parse mode the run succeeds, the generated C
// compiles and names each of them whole (never the first 63 characters
// followed by the rest as a second word).
TEST(KazcStatements, IdentifiersLongerThanSixtyThreeCharactersStayWhole) {
  struct Case {
    size_t length;
    const char *mode;
  } cases[] = {
      {70, "parse=none"}, {70, "parse=partial"}, {70, "parse=full"},
      {200, "parse=none"}, {200, "parse=partial"}, {200, "parse=full"},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(std::to_string(tc.length) + " " + tc.mode);
    const std::string var = "v" + std::string(tc.length - 2, 'x') + "9";
    const std::string fn = "f" + std::string(tc.length - 2, 'y') + "_";
    const std::string macro = "M" + std::string(tc.length - 2, 'Z') + "$";
    const std::string program =
        "EXEC SQL INCLUDE sqlca;\n"
        "#define " + macro + " 7\n"
        "EXEC SQL BEGIN DECLARE SECTION;\n"
        "  int " + var + ";\n"
        "  char text[40];\n"
        "EXEC SQL END DECLARE SECTION;\n"
        "static int " + fn + "(int a) { return a + " + macro + "; }\n"
        "int main(void) {\n"
        "  " + var + " = " + fn + "(1);\n"
        "  EXEC SQL SELECT a INTO :" + var + " FROM t WHERE b = :" + var + ";\n"
        "  EXEC SQL PREPARE s FROM :text;\n"
        "  EXEC SQL EXECUTE s USING :" + var + ";\n"
        "  return " + var + " > 0 ? 0 : 1;\n"
        "}\n";
    Home k;
    zt::write_file(k.work / "p.pc", program);
    kzt::Result r = k.run({"iname=p.pc", "code=ansi_c", tc.mode});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string c = k.read("p.c");
    for (const std::string &name : {var, fn, macro}) {
      EXPECT_NE(c.find(name), std::string::npos) << name;
      EXPECT_EQ(c.find(name.substr(0, 63) + " " + name.substr(63)), std::string::npos) << name;
    }
    // the variable is bound by its whole name
    EXPECT_NE(c.find("&" + var + ";"), std::string::npos) << c;
    kzt::Result cc = shell("cd " + k.work.path() + " && gcc -std=c99 -Wall -c p.c -o p.o");
    EXPECT_EQ(cc.status, 0) << cc.out << "\n---\n" << c;
  }
}

}  // namespace
