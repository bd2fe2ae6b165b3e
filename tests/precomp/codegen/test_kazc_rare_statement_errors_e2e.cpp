// kazc refusing the less common statement kinds where they are written
// wrong (WHERE CURRENT OF, cursor variables, KX/SQL blocks, the form-tool
// statements): each case fails the run with its code, and the C file holds
// only the prologue, no statement.
// WHERE CURRENT OF a cursor declared without FOR UPDATE warns and gives the
// cursor's text FOR UPDATE, also when the cursor was opened before.
#include <gtest/gtest.h>

#include "codegen_harness.h"

namespace {

const char kDeclarations[] =
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  int n; char name[20]; char *ptr; SQL_CURSOR cv;\n"
    "EXEC SQL END DECLARE SECTION;\n";

TEST(KazcRareStatements, ErrorsFailWithTheirCodes) {
  struct Case {
    const char *statements; /* in a function, after the declarations */
    const char *code;
  } cases[] = {
      {"EXEC SQL UPDATE t SET a = 1 WHERE CURRENT OF nosuch;", "KCC-S-02331"},
      {"EXEC SQL DELETE FROM t WHERE CURRENT OF nosuch;", "KCC-S-02331"},
      {"EXEC SQL ALLOCATE :n;", "KCC-S-02387"},
      {"EXEC SQL FETCH :name INTO :n;", "KCC-S-02387"},
      {"EXEC SQL CLOSE :n;", "KCC-S-02387"},
      // an sql_cursor is bound only by the statements made for it and inside blocks
      {"EXEC SQL SELECT a INTO :cv FROM t;", "KCC-S-02319"},
      // a KX/SQL block needs a semantic check level (the default is syntax)
      {"EXEC SQL EXECUTE BEGIN NULL; END; END-EXEC;", "KCC-S-02345"},
      {"EXEC TOOLS GET CONTEXT c1 INTO :n;", "KCC-S-02369"},
      {"EXEC TOOLS SET CONTEXT :ptr IDENTIFIED BY :n;", "KCC-S-02368"},
      {"EXEC TOOLS MESSAGE :n;", "KCC-S-02370"},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.statements);
    Home k;
    zt::write_file(k.work / "p.pc",
                   std::string(kDeclarations) + "void g(void) {\n  " + tc.statements + "\n}\n");
    kzt::Result r = k.run({"iname=p.pc"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(tc.code), std::string::npos) << r.out;
    ASSERT_TRUE(k.exists("p.c"));
    std::string c = k.read("p.c");
    EXPECT_EQ(c.find("sqlcud0"), std::string::npos) << c;
  }
}

TEST(KazcRareStatements, CurrentOfAddsForUpdateToTheCursor) {
  for (const char *mode : {"mode=zulmar", "mode=ansi"}) {
    SCOPED_TRACE(mode);
    Home k;
    zt::write_file(k.work / "p.pc",
                   std::string(kDeclarations) +
                       "void g(void) {\n"
                       "  EXEC SQL DECLARE c CURSOR FOR SELECT a FROM t WHERE b = :n;\n"
                       "  EXEC SQL OPEN c;\n"
                       "  EXEC SQL FETCH c INTO :n;\n"
                       "  EXEC SQL DELETE FROM t WHERE CURRENT OF c;\n"
                       "}\n");
    kzt::Result r = k.run({"iname=p.pc", mode});
    // a warning in the vendor mode only; the file is written in both
    bool vendor = std::string(mode) == "mode=zulmar";
    EXPECT_EQ(r.out.find("KCC-W-02342") != std::string::npos, vendor) << r.out;
    EXPECT_EQ(r.status, vendor ? 3 : 0) << r.out;
    ASSERT_TRUE(k.exists("p.c")) << r.out;
    EXPECT_NE(k.read("p.c").find("\"SELECT a  FROM t  WHERE b=:b0 FOR UPDATE\";"),
              std::string::npos)
        << k.read("p.c");
  }
}

}  // namespace
