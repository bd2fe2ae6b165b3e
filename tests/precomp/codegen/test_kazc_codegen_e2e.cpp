// kazc writing the generated C file as a real process: the file compiled by
// gcc, g++ and clang in each code style, VARCHAR structures of the sizes C
// gives the bounds, the source copy around statements, byte-for-byte
// repeatable output, a file larger than one of the writer's blocks, a pipe
// as the output, and the refusals (output over input, a write that fails, a
// generation that fails, declarations that cannot be generated).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "codegen_harness.h"
#include "cud_reader.h"
#include "kz_block_text.h"

namespace {

/* Declarations only: VARCHARs whose sizes the compiled program checks
** (a negative array size fails the compile), the communications area, a
** statement in the middle of a line with comment marks in it. */
const char kProgram[] =
    "#include <stdio.h>\n"
    "EXEC SQL INCLUDE sqlca;\n"
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  VARCHAR uid[20];\n"
    "  static VARCHAR hex[0x10], oct[3][010];\n"
    "  VARCHAR names[5][11];\n"
    "  VARCHAR greeting[8] = {2, \"hi\"};\n"
    "  int n; short ind;\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "typedef char uid_is_20[sizeof uid.arr == 20 ? 1 : -1];\n"
    "typedef char hex_is_16[sizeof hex.arr == 16 ? 1 : -1];\n"
    "typedef char oct_rounds_8_to_10[sizeof oct[0].arr == 10 ? 1 : -1];\n"
    "typedef char three_octs[sizeof oct / sizeof oct[0] == 3 ? 1 : -1];\n"
    "typedef char names_round_11_to_14[sizeof names[0].arr == 14 ? 1 : -1];\n"
    "int main(void) {\n"
    "  int x = 0; EXEC SQL WHENEVER SQLERROR /* not here */ CONTINUE; x++;\n"
    "  uid.len = 0; n = 1; ind = 0; oct[2].len = hex.len;\n"
    "  printf(\"%d %d %d\\n\", (int)uid.len, n + x, (int)ind);\n"
    "  return 0;\n"
    "}\n";

TEST(KazcCodegen, GeneratedFileCompilesInEveryStyle) {
  for (const StyleCase &sc : kStyles) {
    SCOPED_TRACE(std::string(sc.option) + ": " + sc.compile);
    Home k;
    zt::write_file(k.work / "p.pc", kProgram);
    kzt::Result r = k.run({"iname=p.pc", sc.option, "lines=yes"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(k.exists(sc.output));
    std::string c = k.read(sc.output);
    kzt::Result cc = shell("cd " + k.work.path() + " && " + sc.compile);
    EXPECT_EQ(cc.status, 0) << cc.out << "\n---\n" << c;
    EXPECT_EQ(cc.out.find("error"), std::string::npos) << cc.out;
  }
}

/* Statements with blocks: WHENEVER, a statement passed through as text,
** COMMIT WORK RELEASE and ROLLBACK WORK. */
const char kStatements[] =
    "EXEC SQL INCLUDE sqlca;\n"
    "int main(void) {\n"
    "  EXEC SQL WHENEVER SQLERROR GOTO failed;\n"
    "  EXEC SQL DROP TABLE t;\n"
    "  EXEC SQL COMMIT WORK RELEASE;\n"
    "  return 0;\n"
    "failed:\n"
    "  EXEC SQL WHENEVER SQLERROR CONTINUE;\n"
    "  EXEC SQL ROLLBACK WORK;\n"
    "  return 1;\n"
    "}\n";

// A VARCHAR member of a host struct, of a struct inside it and of a
// typedef'd struct becomes its structure in place, as a VARCHAR variable
// does: the compiled program checks the sizes, and a member binds as a
// VARCHAR (external type 9, its length 2 more than its bound).
TEST(KazcCodegen, VarcharMembersOfHostStructsBecomeStructures) {
  Home k;
  zt::write_file(k.work / "p.pc",
                 "EXEC SQL INCLUDE sqlca;\n"
                 "EXEC SQL BEGIN DECLARE SECTION;\n"
                 "  struct person { int id; VARCHAR name[12], mail[30]; struct { VARCHAR city[9]; "
                 "} home; } who;\n"
                 "  typedef struct { VARCHAR code[3]; } code_t;\n"
                 "EXEC SQL END DECLARE SECTION;\n"
                 "typedef char member_is_12[sizeof who.name.arr == 12 && sizeof who.mail.arr == 30 "
                 "? 1 : -1];\n"
                 "typedef char nested_member_is_9[sizeof who.home.city.arr == 9 ? 1 : -1];\n"
                 "typedef char typedef_member_is_3[sizeof ((code_t *)0)->code.arr == 3 ? 1 : -1];\n"
                 "void f(void) {\n"
                 "  EXEC SQL SELECT name INTO :who.name FROM repair WHERE id = :who.id;\n"
                 "}\n");
  for (const char *mode : {"parse=none", "parse=full"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(k.run({"iname=p.pc", "code=ansi_c", mode}).status, 0);
    std::string c = k.read("p.c");
    EXPECT_NE(c.find("/* VARCHAR name[12], mail[30]; */struct { unsigned short len; unsigned char "
                     "arr[12]; } name;"),
              std::string::npos)
        << c;
    EXPECT_NE(c.find("sqlstm.sqhstl[0] = (unsigned int  )14;"), std::string::npos) << c;
    expect_compiles_in_every_style(k, mode);
  }
}

TEST(KazcCodegen, StatementBlocksAndTheirCudEntries) {
  Home k;
  zt::write_file(k.work / "p.pc", kStatements);
  kzt::Result r = k.run({"iname=p.pc", "code=ansi_c"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string c = k.read("p.c");
  // written from the block and cud formats: statement 1 at offset 2 with
  // its 12-byte text, the SQLCA status and the SQLERROR test
  EXPECT_NE(c.find("  /* EXEC SQL DROP TABLE t; */{\n"
                   "  struct sqlexd sqlstm;\n"
                   "\n"
                   "  sqlstm.sqlvsn = 8;\n"
                   "  sqlstm.arrsiz = 0;\n"
                   "  sqlstm.stmt = \"DROP TABLE t\";\n"
                   "  sqlstm.iters = (unsigned int  )1;\n"
                   "  sqlstm.offset = (unsigned int  )2;\n"
                   "  sqlstm.cud = sqlcud0;\n"
                   "  sqlstm.sqlest = (unsigned char  *)&sqlca;\n"
                   "  sqlstm.sqlety = (unsigned short)0;\n"
                   "  sqlcxt((void **)0, &sqlctx, &sqlstm, &sqlfpn);\n"
                   "  if (sqlca.sqlcode < 0) goto failed;\n"
                   "}\n"),
            std::string::npos) << c;
  // COMMIT WORK RELEASE: code 30, no text, the next offset 2 + 14
  EXPECT_NE(c.find("  sqlstm.arrsiz = 0;\n"
                   "  sqlstm.iters = (unsigned int  )1;\n"
                   "  sqlstm.offset = (unsigned int  )16;\n"),
            std::string::npos) << c;
  // after WHENEVER ... CONTINUE the ROLLBACK block has no test
  size_t rollback = c.find("/* EXEC SQL ROLLBACK WORK; */");
  ASSERT_NE(rollback, std::string::npos);
  EXPECT_EQ(c.find("goto failed", rollback), std::string::npos);
  EXPECT_NE(c.find("static const short sqlcud0[] =\n{8,4130,\n"
                   "2,0,0,1,12,0,1,4,0,0,0,0,1,0,\n"
                   "16,0,0,2,0,0,30,5,0,0,0,0,1,0,\n"
                   "30,0,0,3,0,0,31,9,0,0,0,0,1,0,\n"
                   "};\n"),
            std::string::npos) << c;
  // a unit without binds declares arrays of one element
  EXPECT_NE(c.find("unsigned char    *sqhstv[1];"), std::string::npos);
  EXPECT_NE(c.find("} sqlstm SQL_UNUSED_ITEM = {8,1,0,0,0,0,0,0,0,0,0,0,0,0,0,{0},{0},{0},{0},{0}};"), std::string::npos);
  expect_compiles_in_every_style(k);
}

TEST(KazcCodegen, SourceCopyCommentsStatementsOut) {
  Home k;
  zt::write_file(k.work / "p.pc", kProgram);
  ASSERT_EQ(k.run({"iname=p.pc", "code=ansi_c"}).status, 0);
  std::string c = k.read("p.c");
  // the text around a statement stays, its own comment marks are made harmless
  EXPECT_NE(c.find("  int x = 0; /* EXEC SQL WHENEVER SQLERROR /o not here o/ CONTINUE; */ x++;\n"),
            std::string::npos) << c;
  EXPECT_NE(c.find("/* EXEC SQL INCLUDE sqlca;\n */"), std::string::npos) << c;
  EXPECT_NE(c.find("/* EXEC SQL BEGIN DECLARE SECTION; */"), std::string::npos) << c;
  // the storage class comes again before the second declarator
  EXPECT_NE(c.find("static /* VARCHAR hex[0x10], oct[3][010]; */"), std::string::npos) << c;
  EXPECT_NE(c.find("} hex;static struct"), std::string::npos) << c;
  // without lines=yes no line directive is written
  EXPECT_EQ(c.find("#line"), std::string::npos);
  // the parts in their order: prologue, header, cud array, program text
  size_t prologue = c.find("/* Result Sets Interface */");
  size_t header = c.find("struct sqlcxp");
  size_t cud = c.find("static const short sqlcud0[] =\n{8,4130,\n};");
  size_t program = c.find("#include <stdio.h>");
  EXPECT_LT(prologue, header);
  EXPECT_LT(header, cud);
  EXPECT_LT(cud, program);
  EXPECT_NE(program, std::string::npos);
}

// Inside the comment that holds a statement, every '*' next to a '/' turns
// into 'o', however the marks run together; the SQL text keeps them.
TEST(KazcCodegen, CommentMarksInsideStatementsAreMadeHarmless) {
  Home k;
  zt::write_file(k.work / "p.pc",
                 "int main(void) {\n"
                 "  EXEC SQL DELETE FROM t WHERE a = '/*/' AND b = '**/' AND c = '/**/' AND d = '*//*';\n"
                 "  return 0; /* done */\n"
                 "}\n");
  ASSERT_EQ(k.run({"iname=p.pc", "code=ansi_c"}).status, 0);
  std::string c = k.read("p.c");
  EXPECT_NE(c.find("  /* EXEC SQL DELETE FROM t WHERE a = '/o/' AND b = '*o/' AND c = '/oo/' AND d = 'o//o'; */"),
            std::string::npos) << c;
  EXPECT_NE(c.find("a='/*/'"), std::string::npos) << c;
  EXPECT_NE(c.find("  return 0; /* done */\n"), std::string::npos) << c;
}

TEST(KazcCodegen, LineDirectivesFollowTheSourceAndIncludedFiles) {
  Home k;
  zt::write_file(k.work / "p.pc", kProgram);
  ASSERT_EQ(k.run({"iname=p.pc", "lines=yes"}).status, 0);
  std::string c = k.read("p.c");
  EXPECT_NE(c.find("#line 1 \"p.pc\""), std::string::npos) << c;
  // the include switches into the communications area and back
  size_t into = c.find("/c/include/sqlca.h\"");
  size_t back = c.find("\"p.pc\"", into);
  EXPECT_NE(into, std::string::npos) << c;
  EXPECT_NE(back, std::string::npos) << c;
  EXPECT_NE(c.find("struct sqlca {"), std::string::npos);
  EXPECT_NE(c.find("#line 16 \"p.pc\""), std::string::npos) << c;
}

/* The compiler's error lines in cc_out, in order, each without what follows
** its text in parentheses. */
std::vector<std::string> error_lines(const std::string &cc_out) {
  std::vector<std::string> errors;
  for (size_t at = 0, nl; at < cc_out.size(); at = nl + 1) {
    nl = cc_out.find('\n', at);
    if (nl == std::string::npos) nl = cc_out.size();
    std::string line = cc_out.substr(at, nl - at);
    if (line.find(": error: ") == std::string::npos) continue;
    if (size_t paren = line.find(" ("); paren != std::string::npos) line.erase(paren);
    errors.push_back(line);
  }
  return errors;
}

/* An error line "file:line:column: error: text" as "file:line: error: text". */
std::string without_column(const std::string &error) {
  size_t first = error.find(':');
  size_t second = first == std::string::npos ? first : error.find(':', first + 1);
  size_t third = second == std::string::npos ? second : error.find(':', second + 1);
  if (third == std::string::npos) return error;
  return error.substr(0, second) + error.substr(third);
}

// With lines=yes the C compiler reports an error at its line of the .pc file:
// in C that follows an included file with no statement after it (to the end,
// or up to the next include), as the copy says where the input goes on as soon
// as the included file ends; in a statement's block (a WHENEVER action that
// cannot stand there), at the statement's first line, however long the block,
// its SQL text or the statement; and in the program's next line after a block.
TEST(KazcCodegen, CompilerErrorsAreReportedAtTheirPcLines) {
  struct Case {
    const char *what;
    std::string program;
    /* the errors in order; one without a column stands in a generated line,
    ** whose column is the C file's own */
    std::vector<std::string> errors;
  };
  const std::string head =
      "EXEC SQL INCLUDE sqlca;\n"
      "EXEC SQL BEGIN DECLARE SECTION;\n"
      "  int tally; short tally_ind;\n"
      "EXEC SQL END DECLARE SECTION;\n"
      "int main(void) {\n";
  const char kBreak[] = "error: break statement not within loop or switch";
  const Case cases[] = {
      {"the include, then C alone",
       "#include <stdio.h>\nEXEC SQL INCLUDE sqlca;\nint main(void)\n{\n  return "
       "no_such_name;\n}\n",
       {"p.pc:5:10: error: 'no_such_name' undeclared"}},
      {"C between two includes",
       "EXEC SQL INCLUDE sqlca;\nint f(void) { return no_such_name; }\nEXEC SQL INCLUDE zulca;\n"
       "int main(void) { return f(); }\n",
       {"p.pc:2:22: error: 'no_such_name' undeclared"}},
      {"a WHENEVER action where no loop encloses the statements",
       head + "  EXEC SQL WHENEVER NOT FOUND DO break;\n"
              "  EXEC SQL SELECT count(*) INTO :tally:tally_ind FROM ledger;\n"
              "  EXEC SQL DELETE FROM ledger WHERE tally = :tally;\n"
              "  return no_such_name;\n"
              "}\n",
       {std::string("p.pc:7: ") + kBreak, std::string("p.pc:8: ") + kBreak,
        "p.pc:9:10: error: 'no_such_name' undeclared"}},
      {"a GOTO to no label, from a statement over three lines with a long text",
       head + "  EXEC SQL WHENEVER SQLERROR GOTO no_such_label;\n"
              "  EXEC SQL UPDATE ledger SET tally = :tally, remark = 'a remark long enough to run "
              "past "
              "one line of the generated text', entered = entered\n"
              "    WHERE tally_kind = 'weekly' AND remark IS NOT NULL AND tally > 0 AND entered IS "
              "NOT "
              "NULL AND remark <> 'none'\n"
              "    AND tally < 100000;\n"
              "  return no_such_name;\n"
              "}\n",
       {"p.pc:10:10: error: 'no_such_name' undeclared",
        "p.pc:7: error: label 'no_such_label' used but not defined"}},
  };
  for (const Case &c : cases) {
    Home k;
    zt::write_file(k.work / "p.pc", c.program);
    kzt::Result r = k.run({"iname=p.pc", "lines=yes"});
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.out;
    kzt::Result cc = shell("cd " + k.work.path() + " && LC_ALL=C cc -c -I " +
                           (k.home / "kaz22/c/include") + " p.c 2>&1");
    EXPECT_NE(cc.status, 0) << c.what;
    std::vector<std::string> errors = error_lines(cc.out);
    for (size_t i = 0; i < errors.size() && i < c.errors.size(); i++)
      if (without_column(errors[i]) == c.errors[i]) errors[i] = c.errors[i];
    EXPECT_EQ(errors, c.errors) << c.what << ": " << cc.out << "\n---\n" << k.read("p.c");
  }
}

TEST(KazcCodegen, OutputIsTheSameBytesForTheSameInput) {
  Home k;
  zt::write_file(k.work / "p.pc", kProgram);
  ASSERT_EQ(k.run({"iname=p.pc"}).status, 0);
  std::string first = k.read("p.c");
  EXPECT_NE(first.find("sqlctx = 1700000000;"), std::string::npos);
  k.env["LC_ALL"] = "C.UTF-8";
  k.env["TZ"] = "Pacific/Kiritimati";
  ASSERT_EQ(k.run({"iname=p.pc"}).status, 0);
  EXPECT_EQ(k.read("p.c"), first);
  // a value that is no plain number is not taken
  k.env["SOURCE_DATE_EPOCH"] = "17e8";
  ASSERT_EQ(k.run({"iname=p.pc"}).status, 0);
  EXPECT_EQ(k.read("p.c").find("sqlctx = 17;"), std::string::npos);
}

TEST(KazcCodegen, OutputThatIsTheInputIsRefused) {
  Home k;
  zt::write_file(k.work / "p.pc", kProgram);
  ASSERT_EQ(link((k.work / "p.pc").c_str(), (k.work / "same.c").c_str()), 0);
  for (const char *oname : {"oname=p.pc", "oname=same.c"}) {
    SCOPED_TRACE(oname);
    kzt::Result r = k.run({"iname=p.pc", oname});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("KCC-F-02394"), std::string::npos) << r.out;
    EXPECT_EQ(k.read("p.pc"), kProgram);
  }
}

/* The shell words that run kazc with args in k's home. */
std::string kazc_command(Home &k, const std::vector<std::string> &args) {
  std::string cmd = "ZULMAR_HOME=" + k.home.path() + " ZULMAR_MESSAGES=" + kzt::source_messages() +
                    " ZULMAR_LANG=en_US.US7ASCII ASAN_OPTIONS=detect_leaks=0";
  for (const auto &[name, value] : k.env)
    if (value) cmd += " " + name + "='" + *value + "'";
  cmd += " " + zt::bin_dir() + "/kazc";
  for (const std::string &a : args) cmd += " " + a;
  return cmd;
}

/* kazc with its file-size limit at limit_blocks 512-byte blocks (a disk
** that fills up); SIGXFSZ ignored so the write itself fails. */
kzt::Result run_with_file_limit(Home &k, std::vector<std::string> args, rlim_t limit_blocks) {
  return shell("cd " + k.work.path() + " && trap '' XFSZ && ulimit -f " +
               std::to_string(limit_blocks) + " && " + kazc_command(k, args));
}

TEST(KazcCodegen, AFailedWriteFailsTheRunAndKeepsTheOldFile) {
  Home k;
  std::string big = kProgram;
  for (int i = 0; i < 400; i++) big += "/* filler line to make the output larger than the limit */\n";
  zt::write_file(k.work / "p.pc", big);
  zt::write_file(k.work / "p.c", "old output\n");
  kzt::Result r = run_with_file_limit(k, {"iname=p.pc"}, 8);
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("KCC-F-02395"), std::string::npos) << r.out;
  EXPECT_EQ(k.read("p.c"), "old output\n");
  for (const auto &e : std::filesystem::directory_iterator(k.work.path()))
    EXPECT_EQ(e.path().filename().string().rfind(".kazc-", 0), std::string::npos) << e.path();
}

/* A program of functions functions, each with filler lines and one SELECT
** with two host variables, whose generated file is some megabytes. */
std::string large_program(int functions) {
  std::string p =
      "EXEC SQL INCLUDE sqlca;\n"
      "EXEC SQL BEGIN DECLARE SECTION;\n"
      "  int n; char s[20];\n"
      "EXEC SQL END DECLARE SECTION;\n";
  for (int f = 0; f < functions; f++) {
    std::string name = "f" + std::to_string(f);
    p += "int " + name + "(void) {\n";
    for (int j = 0; j < 20; j++) p += "  n = n * 3 + " + std::to_string(j) + "; /* " + name + " filler */\n";
    p += "  EXEC SQL SELECT name INTO :s FROM repair WHERE id = :n;\n  return n;\n}\n";
  }
  return p;
}

TEST(KazcCodegen, AFileLargerThanOneWriterBlockComesOutWhole) {
  Home k;
  const int functions = 1700;
  zt::write_file(k.work / "p.pc", large_program(functions));
  kzt::Result r = k.run({"iname=p.pc", "code=ansi_c"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string c = k.read("p.c");
  ASSERT_GT(c.size(), BlockText::kDefaultBlockSize + BlockText::kDefaultBlockSize / 4);
  // every function and statement block in order, the last statement at the
  // offset of its cud entry (22 values each: 14 and 4 per host variable)
  size_t at = c.find("#include");
  for (int f = 0; f < functions && at != std::string::npos; f++) {
    std::string name = "f" + std::to_string(f);
    at = c.find("int " + name + "(void) {\n", at);
    at = c.find("  n = n * 3 + 19; /* " + name + " filler */\n", at);
    at = c.find("  /* EXEC SQL SELECT name INTO :s FROM repair WHERE id = :n; */{\n", at);
    at = c.find("  sqlstm.offset = (unsigned int  )" + std::to_string(2 + 22 * f) + ";\n", at);
    at = c.find("  sqlcxt((void **)0, &sqlctx, &sqlstm, &sqlfpn);\n}\n\n  return n;\n}\n", at);
    ASSERT_NE(at, std::string::npos) << name;
  }
  EXPECT_EQ(c.substr(c.size() - 14), "  return n;\n}\n");
  kzt::Result cc = shell("cd " + k.work.path() + " && gcc -std=c99 -fsyntax-only p.c");
  EXPECT_EQ(cc.status, 0) << cc.out.substr(0, 2000);
}

// An output that is a pipe (as /dev/null is a device) is written into, not
// replaced by a plain file: small outputs and those spilled to a side file.
TEST(KazcCodegen, AnOutputThatIsAPipeIsWrittenIntoAndStaysAPipe) {
  Home k;
  for (const std::string &program : {std::string(kProgram), large_program(1700)}) {
    SCOPED_TRACE(program.size());
    zt::write_file(k.work / "p.pc", program);
    ASSERT_EQ(k.run({"iname=p.pc"}).status, 0);
    ASSERT_EQ(mkfifo((k.work / "pipe.c").c_str(), 0600), 0);
    kzt::Result r =
        shell("cd " + k.work.path() + " && { timeout 60 cat pipe.c > got.c & } && " +
              kazc_command(k, {"iname=p.pc", "oname=pipe.c"}) + "; s=$?; wait; exit $s");
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(lstat((k.work / "pipe.c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(k.read("got.c") == k.read("p.c")) << "the pipe got other text than the file";
    std::filesystem::remove(k.work / "pipe.c");
  }
}

TEST(KazcCodegen, AnOutputDirectoryThatDoesNotExistFailsTheRun) {
  Home k;
  zt::write_file(k.work / "p.pc", kProgram);
  kzt::Result r = k.run({"iname=p.pc", "oname=none/p.c"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("KCC-F-02395"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("none/p.c (No such file or directory)"), std::string::npos) << r.out;
  EXPECT_FALSE(k.exists("none"));
}

// A unit that fails replaces the old output with its prologue only, written
// whole through a temporary file like any output.
TEST(KazcCodegen, AFailedGenerationLeavesThePrologueOnly) {
  Home k;
  // megabytes of program text before the declaration that fails the unit
  zt::write_file(k.work / "p.pc", large_program(1200) +
                                      "EXEC SQL BEGIN DECLARE SECTION;\n  VARCHAR v;\nEXEC SQL END DECLARE SECTION;\n");
  zt::write_file(k.work / "p.c", "old output\n");
  kzt::Result r = k.run({"iname=p.pc"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("KCC-S-02313"), std::string::npos) << r.out;
  EXPECT_TRUE(cudr::prologue_only(k.read("p.c"))) << k.read("p.c").substr(0, 2000);
  for (const auto &e : std::filesystem::directory_iterator(k.work.path()))
    EXPECT_EQ(e.path().filename().string().rfind(".kazc-", 0), std::string::npos) << e.path();
}

TEST(KazcCodegen, DeclarationsThatCannotBeGeneratedFailWithTheirCodes) {
  struct Case {
    const char *declaration;
    const char *code;
  } cases[] = {
      {"VARCHAR v;", "KCC-S-02313"},
      {"VARCHAR v[2][3][4];", "KCC-S-02312"},
      {"VARCHAR v[n];", "KCC-S-02315"},
      {"VARCHAR v[sizeof(int)];", "KCC-S-02314"},
      {"VARCHAR v[4 / 0];", "KCC-S-02316"},
      {"VARCHAR v[4] = {1 + 1, \"ab\"};", "KCC-S-02319"},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.declaration);
    Home k;
    zt::write_file(k.work / "p.pc", std::string("EXEC SQL BEGIN DECLARE SECTION;\n") + tc.declaration +
                                        "\nEXEC SQL END DECLARE SECTION;\n");
    kzt::Result r = k.run({"iname=p.pc"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(tc.code), std::string::npos) << r.out;
    EXPECT_TRUE(cudr::prologue_only(k.read("p.c"))) << k.read("p.c");
  }
}

}  // namespace
