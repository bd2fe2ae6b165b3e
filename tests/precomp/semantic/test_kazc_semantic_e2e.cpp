// kazc checking embedded statements against a real database: a SQLite
// database file of the home's services map, and the same programs against a
// private PostgreSQL cluster when its server is installed. Each program of
// the table is precompiled with sqlcheck=semantics and a userid; the run's
// exit status, the diagnostics at the statement's line and column, the
// database left as it was, and the password nowhere in what kazc wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "kazc_runner.h"
#include "pg_cluster.h"
#include "zul_pg_database.h"
#include "skip_missing.h"

namespace {

// The output, listing and generated C of each run are searched for this text, so it must not occur
// in a program of the tables.
const char kPassword[] = "quill-Pw-93";

/* Declarations and the start of main shared by the programs: line 5 is the
** first statement of a program's body. */
const char kHead[] =
    "EXEC SQL BEGIN DECLARE SECTION;\n"
    "  int ticket; char rider[13]; double labour; int dno;\n"
    "EXEC SQL END DECLARE SECTION;\n"
    "int main(void) {\n";
const char kTail[] = "  return 0;\n}\n";

// Both databases run this script, so it keeps to SQL that SQLite and PostgreSQL share. The failing
// cases depend on what it leaves out: it has no salary column, no repairs table and no parts
// table, and adding one would turn an expected refusal into a pass.
const char kSchema[] =
    "CREATE TABLE bay (bay_id INTEGER PRIMARY KEY, bay_name VARCHAR(24), stands INTEGER);\n"
    "CREATE TABLE repair (ticket INTEGER PRIMARY KEY, rider VARCHAR(12), bike VARCHAR(20), labour "
    "REAL, bay_id INTEGER);\n"
    "INSERT INTO bay VALUES (2, 'Drivetrain Corner', 3), (4, 'Quick Fix Counter', 4);\n"
    "INSERT INTO repair VALUES (203, 'Okonkwo', 'gravel bike', 48.5, 2), (214, 'Haddad', "
    "'folding bike', 36.75, 4),\n"
    "  (249, 'Pereira', 'city bike', 55.25, 2);\n";

// The status is 3 wherever a diagnostic is expected, a note included, and 0 otherwise. Lines and
// columns count from 1 over the whole program text, kHead included; both are 0 when no diagnostic
// is expected.
struct Case {
  const char *name;
  std::string body; /* statements from line 5 on */
  int status;
  // The letter after KCC tells an error, S, from a note, I. An INTO list that is too short is a
  // note for an embedded SELECT or FETCH but an error inside a block; one that is too long is an
  // error in an embedded SELECT.
  const char *diagnostic; /* "" for none */
  unsigned line, column;  /* of the diagnostic (in a KX/SQL block, its place in the block) */
};

/* A KX/SQL block from line 5 to 22 (its DECLARE at line 6, column 5); each
** of the four statements given stands on a line of its own, from line 12. */
std::string block(const char *first, const char *second, const char *third, const char *fourth) {
  // The lines fall as follows: EXECUTE 5, DECLARE 6, the declarations 7 to 10, BEGIN 11, first 12,
  // second 13, the loop 14 to 17, third 18, fourth 19, the assignment to :labour 20, END 21,
  // END-EXEC 22. Six blanks put each given statement at column 7. An argument with a line break in
  // it would shift all that follows and falsify the line numbers of the cases.
  return std::string(
             "  EXEC SQL EXECUTE\n"
             "    DECLARE\n"
             "      n NUMBER := 0;\n"
             "      r repair%ROWTYPE;\n"
             "      s repair.labour%TYPE;\n"
             "      CURSOR c (d NUMBER) IS SELECT rider, labour FROM repair WHERE bay_id = d;\n"
             "    BEGIN\n      ") +
         first + "\n      " + second +
         "\n"
         "      FOR e IN c(:dno) LOOP\n"
         "        UPDATE repair SET labour = e.labour * 2 WHERE rider = e.rider;\n"
         "        n := n + 1;\n"
         "      END LOOP;\n      " +
         third + "\n      " + fourth +
         "\n"
         "      :labour := n;\n"
         "    END;\n"
         "  END-EXEC;\n";
}

const char kSelectInto[] =
    "SELECT rider, labour INTO :rider, s FROM repair WHERE ticket = :ticket;";
// r has the row type of repair, so the five columns of the star go into one record. The count
// check must not take this for one variable against five columns.
const char kSelectRecord[] = "SELECT * INTO r FROM repair WHERE ticket = :ticket;";
const char kInsert[] = "INSERT INTO bay (bay_id, bay_name) VALUES (:dno, r.rider);";
// The bare s is the block's variable, not a column of repair, so this passes only if the block's
// own names are told apart from the table's.
const char kDelete[] = "DELETE FROM repair WHERE bay_id = :dno AND labour > s;";

// Both databases get these rows. Other tests pick rows 0, 1 and 9 by index, so new rows belong at
// the end. An embedded statement is reported where its text begins after EXEC SQL: the UPDATE with
// the misspelt salary gives column 12, not the word's own column. A cursor's fault is placed at
// its query, column 33 for a SELECT right after DECLARE c CURSOR FOR. In a block, a statement is
// placed at its start but a call in an expression at the call, so "n := n + no_such_func(n);"
// gives column 16.
const Case kCases[] = {
    {"correct program",
     "  EXEC SQL SELECT rider, labour INTO :rider, :labour FROM repair WHERE ticket = :ticket;\n"
     "  EXEC SQL DECLARE c CURSOR FOR SELECT e.rider FROM repair e, bay d WHERE e.bay_id = "
     "d.bay_id;\n"
     "  EXEC SQL INSERT INTO repair (ticket, rider) VALUES (:ticket, :rider);\n"
     "  EXEC SQL UPDATE repair SET labour = labour * 2 WHERE bay_id = :dno;\n"
     "  EXEC SQL DELETE FROM repair WHERE ticket = :ticket;\n"
     "  EXEC SQL DELETE FROM bay;\n",
     0, "", 0, 0},
    {"misspelt column",
     "  EXEC SQL SELECT rider INTO :rider FROM repair WHERE ticket = :ticket;\n"
     "  EXEC SQL UPDATE repair SET  salary = :labour WHERE ticket = :ticket;\n",
     3, "KCC-S-02603", 6, 12},
    {"unknown table in a cursor's query",
     "  EXEC SQL DECLARE c CURSOR FOR\n"
     "    SELECT rider FROM repairs;\n",
     3, "KCC-S-02602", 6, 5},
    {"syntax the database refuses",
     "  EXEC SQL DECLARE c CURSOR FOR SELECT rider FROM repair CONNECT BY PRIOR ticket = bay_id;\n",
     3, "KCC-S-02604", 5, 33},
    {"one INTO host variable too many",
     "  EXEC SQL SELECT rider, labour INTO :rider, :labour, :dno FROM repair WHERE ticket = "
     ":ticket;\n",
     3, "KCC-S-02605", 5, 12},
    {"one INTO host variable too few: noted, as the program runs with a warning",
     "  EXEC SQL SELECT rider, labour, bay_id INTO :rider, :labour FROM repair WHERE ticket = "
     ":ticket;\n",
     3, "KCC-I-02605", 5, 12},
    {"declared table takes part in later checks",
     "  EXEC SQL DECLARE parts TABLE (ticket INTEGER NOT NULL, amount DECIMAL(7,2), note "
     "VARCHAR(20));\n"
     "  EXEC SQL INSERT INTO parts (ticket, amount) VALUES (:ticket, :labour);\n"
     "  EXEC SQL SELECT note INTO :rider FROM parts WHERE ticket = :ticket;\n",
     0, "", 0, 0},
    {"declared table's columns are checked",
     "  EXEC SQL DECLARE parts TABLE (ticket INTEGER NOT NULL, amount DECIMAL(7,2));\n"
     "  EXEC SQL SELECT note INTO :rider FROM parts WHERE ticket = :ticket;\n",
     3, "KCC-S-02603", 6, 12},
    {"table that is not declared", "  EXEC SQL INSERT INTO parts (ticket) VALUES (:ticket);\n", 3,
     "KCC-S-02602", 5, 12},
    {"unchanged by a table dropped and a stored unit",
     "  EXEC SQL DROP TABLE repair;\n"
     "  EXEC SQL CREATE OR REPLACE PROCEDURE wipe AS BEGIN DELETE FROM repair; END;\n"
     "  END-EXEC;\n",
     0, "", 0, 0},
    {"FETCH INTO as long as the cursor's select list",
     "  EXEC SQL DECLARE c CURSOR FOR SELECT rider, labour FROM repair WHERE bay_id = :dno;\n"
     "  EXEC SQL OPEN c;\n"
     "  EXEC SQL FETCH c INTO :rider, :labour;\n"
     "  EXEC SQL CLOSE c;\n",
     0, "", 0, 0},
    {"FETCH INTO one host variable short of the cursor's select list",
     "  EXEC SQL DECLARE c CURSOR FOR SELECT rider, labour FROM repair WHERE bay_id = :dno;\n"
     "  EXEC SQL OPEN c;\n"
     "  EXEC SQL FETCH c INTO :rider;\n",
     3, "KCC-I-02605", 7, 12},
    {"host structures with indicator structures: one placeholder per member",
     "  EXEC SQL BEGIN DECLARE SECTION;\n"
     "  struct { int ticket; char rider[13]; } rec; struct { short ticket; short rider; } ri;\n"
     "  EXEC SQL END DECLARE SECTION;\n"
     "  EXEC SQL INSERT INTO repair (ticket, rider) VALUES (:rec INDICATOR :ri);\n"
     "  EXEC SQL INSERT INTO repair (ticket, rider) VALUES (:rec:ri);\n"
     "  EXEC SQL SELECT ticket, rider INTO :rec:ri FROM repair WHERE ticket = :ticket;\n"
     "  EXEC SQL UPDATE repair SET rider = :rider WHERE ticket = :rec.ticket;\n",
     0, "", 0, 0},
    {"KX/SQL block with right columns", block(kSelectInto, kSelectRecord, kInsert, kDelete), 0, "",
     0, 0},
    {"KX/SQL block naming a missing column",
     block("SELECT rider, salary INTO :rider, s FROM repair WHERE ticket = :ticket;", kSelectRecord,
           kInsert, kDelete),
     3, "KCC-S-02603", 12, 7},
    {"KX/SQL block naming a missing table",
     block(kSelectInto, kSelectRecord, kInsert,
           "DELETE FROM repairs WHERE bay_id = :dno AND labour > s;"),
     3, "KCC-S-02602", 19, 7},
    {"KX/SQL block's SELECT INTO one variable short",
     block(kSelectInto, "SELECT rider, labour INTO s FROM repair WHERE ticket = :ticket;", kInsert,
           kDelete),
     3, "KCC-S-02605", 13, 7},
    {"KX/SQL block calling functions and a procedure the database has, or the block declares",
     block(kSelectInto, "n := abs(n) + nvl(s, 0) + length(r.rider) + upper(r.rider);", kInsert,
           "IF lower(r.rider) = 'x' THEN n := round(s); END IF;"),
     0, "", 0, 0},
    {"KX/SQL block calling a function the database lacks",
     block(kSelectInto, "n := n + no_such_func(n);", kInsert, kDelete), 3, "KCC-S-02603", 13, 16},
    {"KX/SQL block calling a procedure the database lacks",
     block(kSelectInto, kSelectRecord, kInsert, "no_such_proc(n, :dno);"), 3, "KCC-S-02603", 19, 7},
    {"KX/SQL block without a DECLARE part whose first statement names a missing table",
     "  EXEC SQL EXECUTE\n"
     "    BEGIN\n"
     "      UPDATE repairs SET labour = 0 WHERE bay_id = :dno;\n"
     "      :labour := 1;\n"
     "    END;\n"
     "  END-EXEC;\n",
     3, "KCC-S-02602", 7, 7},
    {"KX/SQL block without a DECLARE part whose first statement stands on BEGIN's line",
     "  EXEC SQL EXECUTE BEGIN UPDATE repair SET salary = 0 WHERE bay_id = :dno;\n"
     "  END; END-EXEC;\n",
     3, "KCC-S-02603", 5, 26},
    {"KX/SQL block whose first statement after a DECLARE part calls a function the database "
     "lacks",
     "  EXEC SQL EXECUTE DECLARE n NUMBER; BEGIN\n"
     "      n := no_such_func(:dno); :labour := n;\n"
     "    END;\n"
     "  END-EXEC;\n",
     3, "KCC-S-02603", 6, 12},
    {"KX/SQL block without a DECLARE part whose first statement calls a function the database "
     "lacks",
     "  EXEC SQL EXECUTE\n"
     "    BEGIN\n"
     "      no_such_proc(:dno);\n"
     "    END;\n"
     "  END-EXEC;\n",
     3, "KCC-S-02603", 7, 7},
    {"KX/SQL block calling the client layer's date and string functions, in expressions and "
     "in its statements",
     block(
         kSelectInto,
         "n := months_between(last_day(sysdate), add_months(sysdate, -2)) + instr(r.rider, 'A');",
         "UPDATE repair SET labour = months_between(last_day(sysdate), add_months(sysdate, -2)) + "
         "instr(rider, 'A') WHERE ticket = :ticket;",
         kDelete),
     0, "", 0, 0},
    {"KX/SQL block's record without such a field",
     block(kSelectInto, kSelectRecord, "INSERT INTO bay (bay_id, bay_name) VALUES (:dno, r.name);",
           kDelete),
     3, "KCC-S-02603", 18, 58},
};

/* A function only one of the databases has (SQLite has no lpad): refused
** there in a block's expression as in its SQL statements. */
const char kLpadInAnExpression[] = "n := length(lpad(r.rider, 12, '*'));";
// Here the call is part of an SQL statement, which is reported as a whole at column 7. The
// expression form above is reported at the call itself, column 19, behind "n := length(".
const char kLpadInAStatement[] =
    "UPDATE repair SET rider = lpad(rider, 12, '*') WHERE ticket = :ticket;";

// In the last row main is SQLite's own name for its primary database. The bare upper passes in the
// shared rows, so it is the qualified form that is refused, at column 12 where the qualified name
// starts.
const Case kSqliteCases[] = {
    {"KX/SQL block calling a function SQLite lacks",
     block(kSelectInto, kSelectRecord, kLpadInAnExpression, kDelete), 3, "KCC-S-02603", 18, 19},
    {"KX/SQL block's statement calling a function SQLite lacks",
     block(kSelectInto, kSelectRecord, kLpadInAStatement, kDelete), 3, "KCC-S-02603", 18, 7},
    {"KX/SQL block calling a function by a schema's name, which SQLite's have not",
     block(kSelectInto, kSelectRecord, "n := main.upper(n);", kDelete), 3, "KCC-S-02603", 18, 12},
};

/* vault.tally_of is a function of a schema off the session's search path:
** a statement's call of tally_of does not find it, and neither does a call
** in a block's expression. */
const char kOffPathFunction[] =
    "CREATE SCHEMA vault;\n"
    "CREATE FUNCTION vault.tally_of(v numeric) RETURNS numeric AS 'SELECT v' LANGUAGE sql;\n"
    "GRANT USAGE ON SCHEMA vault TO clerk;\n";

// The two lpad texts that SQLite refuses pass here. The tally_of rows set a refused bare call
// beside an accepted vault.tally_of, which shows that the search path decides and not a missing
// function. The last row expects KCC-S-02601 and not the syntax code KCC-S-02604, since the
// statement is well formed but 'x' cannot be read as a whole number.
const Case kPostgresCases[] = {
    {"KX/SQL block calling a function PostgreSQL has",
     block(kSelectInto, kSelectRecord, kLpadInAnExpression, kLpadInAStatement), 0, "", 0, 0},
    {"KX/SQL block calling a function off the search path",
     block(kSelectInto, kSelectRecord, kInsert, "n := tally_of(n);"), 3, "KCC-S-02603", 19, 12},
    {"KX/SQL block's statement calling a function off the search path",
     block(kSelectInto, kSelectRecord, kInsert, "UPDATE repair SET labour = tally_of(labour);"), 3,
     "KCC-S-02603", 19, 7},
    {"KX/SQL block calling a function by its schema's name",
     block(kSelectInto, kSelectRecord, kInsert, "n := vault.tally_of(n);"), 0, "", 0, 0},
    {"KX/SQL block calling a function its schema lacks",
     block(kSelectInto, kSelectRecord, kInsert, "n := vault.no_tally(n);"), 3, "KCC-S-02603", 19,
     12},
    /* the statements are prepared with their numeric host variables typed
    ** as the run time sends them: what meets only host variables or
    ** literals runs, and what the run time refuses is refused for its
    ** reason */
    {"host variables that meet only each other and literals",
     "  EXEC SQL SELECT rider INTO :rider FROM repair WHERE ticket = :ticket + :dno;\n"
     "  EXEC SQL SELECT ROUND(:labour * :dno, 2) INTO :labour FROM repair WHERE ticket = :ticket;\n"
     "  EXEC SQL UPDATE repair SET labour = NVL(:labour, 0) * 2 WHERE -:dno < bay_id;\n",
     0, "", 0, 0},
    {"a whole-number host variable beside a word",
     "  EXEC SQL SELECT rider INTO :rider FROM repair WHERE ticket = :ticket + 'x';\n", 3,
     "KCC-S-02601", 5, 12},
};

/* The text of a program. */
std::string program(const Case &c) { return std::string(kHead) + c.body + kTail; }

/* Where the output shows a diagnostic at a line and column: the heading of
** each report names them ("Warning" for a note). */
std::string heading(unsigned line, unsigned column, bool note = false) {
  return std::string(note ? "Warning" : "Error") + " at line " + std::to_string(line) +
         ", column " + std::to_string(column) + ", file p.pc:";
}

/* A report as the output shows it: the source line, a marker under the
** column, the report. */
std::string marked(const std::string &program, unsigned line, unsigned column,
                   const char *diagnostic) {
  size_t at = 0;
  for (unsigned l = 1; l < line; l++) at = program.find('\n', at) + 1;
  // For column 12 this gives the source line, then eleven dots and a 1, then "(1) " and the
  // diagnostic's code. The text stops at the code, so the wording behind it is left open.
  return program.substr(at, program.find('\n', at) - at) + "\n" + std::string(column - 1, '.') +
         "1\n(1) " + diagnostic;
}

/* Checks each case's run: status, diagnostic and its position, the
** password kept out of everything kazc wrote. contents() tells the
** database's data, compared before and after every run. */
template <class Contents>
void run_cases(kzt::Kazc &k, const std::vector<Case> &cases, const std::string &userid,
               Contents contents) {
  std::string before = contents();
  // Two failed reads would compare as equal empty strings and prove nothing, so there must be data
  // at the start.
  ASSERT_FALSE(before.empty());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zt::write_file(k.work / "p.pc", program(c));
    kzt::Result r = k.run({"iname=p.pc", "sqlcheck=semantics", "userid=" + userid, "ltype=long"});
    EXPECT_EQ(r.status, c.status) << r.out;
    size_t reports = 0;
    // The loop visits each "KCC-" and compares nine characters, which counts the 026 family as
    // error or note. KCC-S-02346 and KCC-S-02347, which accompany an error, do not match and stay
    // out of the count. Without at++ find would return the same place for ever.
    for (size_t at = 0; (at = r.out.find("KCC-", at)) != std::string::npos; at++)
      reports += r.out.compare(at, 9, "KCC-S-026") == 0 || r.out.compare(at, 9, "KCC-I-026") == 0;
    EXPECT_EQ(reports, c.diagnostic[0] ? 1u : 0u)
        << "the database reports the one fault only: " << r.out;
    if (c.diagnostic[0]) {
      /* under its heading at its source position (in a block, the place of
      ** the statement, declaration or field), and so is the failed check of
      ** the statement, in a block of the statement that failed */
      bool note = std::string(c.diagnostic).find("-I-") != std::string::npos;
      const std::string text = program(c);
      // Heading, source line, marker and code are sought as one text, so finding them in separate
      // places of the output does not pass.
      EXPECT_NE(r.out.find(heading(c.line, c.column, note) + "\n" +
                           marked(text, c.line, c.column, c.diagnostic)),
                std::string::npos)
          << r.out;
      // The accompanying report depends on the fault: 02605, a wrong number of INTO targets,
      // brings KCC-S-02346, and the other codes of the tables bring KCC-S-02347. It stands at the
      // same position under a heading of its own.
      const char *failed = std::string(c.diagnostic).find("02605") != std::string::npos
                               ? "KCC-S-02346"
                               : "KCC-S-02347";
      // No accompanying report is sought for a note. Its run also ends with status 3, yet the C
      // file has to be there.
      if (!note)
        EXPECT_NE(
            r.out.find(heading(c.line, c.column) + "\n" + marked(text, c.line, c.column, failed)),
            std::string::npos)
            << r.out;
      else EXPECT_TRUE(k.exists("p.c")) << "a note leaves the program to be built";
      EXPECT_NE(k.read("p.lis").find(c.diagnostic), std::string::npos) << "the listing has it too";
    } else {
      EXPECT_EQ(r.out.find("KCC-"), std::string::npos) << r.out;
      EXPECT_TRUE(k.exists("p.c"));
    }
    for (const char *file : {"p.lis", "p.c"})
      EXPECT_EQ(k.read(file).find(kPassword), std::string::npos) << file;
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
    // This follows accepted programs too. Some of them hold DROP TABLE repair or DELETE FROM bay,
    // so a check that executed a statement instead of just preparing it would show here.
    EXPECT_EQ(contents(), before) << "the database is as it was";
  }
}

class KazcSemantic : public ::testing::Test {
 protected:
  void SetUp() override {
    // The map's app.db stands for the file in the home's database directory, the same one db_
    // names, so the two must be changed together.
    zt::write_file(k_.home / "database/services.map", "app = app.db\n");
    db_ = k_.home / "database/app.db";
    char err[512];
    ASSERT_EQ(zuldb_Create(db_.c_str(), err, sizeof err), 0) << err;
    ASSERT_EQ(zuldb_RunScript(db_.c_str(), kSchema, err, sizeof err), 0) << err;
    ASSERT_EQ(zuldb_SetUser(db_.c_str(), "clerk", kPassword, 0, err, sizeof err), 0) << err;
  }
  kzt::Kazc k_;
  std::string db_;
};

TEST_F(KazcSemantic, ProgramsCheckedAgainstASqliteDatabase) {
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  cases.insert(cases.end(), std::begin(kSqliteCases), std::end(kSqliteCases));
  // The whole file is compared byte for byte, so even a write that leaves the rows equal counts as
  // a change.
  run_cases(k_, cases, std::string("clerk/") + kPassword + "@app",
            [&] { return zt::read_file(db_); });
}

TEST_F(KazcSemantic, StoredUnitIsAcceptedUncheckedWithOneLine) {
  zt::write_file(k_.work / "p.pc", program(kCases[9]));
  kzt::Result r = k_.run({"iname=p.pc", "sqlcheck=full", std::string("userid=clerk/") + kPassword + "@app"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string line = "kazc: p.pc:6: stored KX/SQL unit accepted without a check";
  size_t at = r.out.find(line);
  EXPECT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("accepted without a check", at + line.size()), std::string::npos) << "one line";
}

// A block for a named database is not checked against the checker's; the
// same block without AT is.
TEST_F(KazcSemantic, BlockAtANamedDatabaseIsNotChecked) {
  Case wrong = *std::find_if(std::begin(kCases), std::end(kCases), [](const Case &c) {
    return std::string(c.name) == "KX/SQL block naming a missing column";
  });
  std::string body = wrong.body;
  // Sixteen is the length of "EXEC SQL EXECUTE", so exactly the block's opening words are
  // exchanged.
  body.replace(body.find("EXEC SQL EXECUTE"), 16, "EXEC SQL AT other EXECUTE");
  zt::write_file(k_.work / "p.pc",
                 std::string(kHead) + "  EXEC SQL DECLARE other DATABASE;\n" + body + kTail);
  std::string userid = std::string("userid=clerk/") + kPassword + "@app";
  kzt::Result r = k_.run({"iname=p.pc", "sqlcheck=semantics", userid});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("KCC-"), std::string::npos) << r.out;
  // The same block without AT ends with 3 under the same options, which shows that the clean run
  // above is owed to AT and not to a check that was off.
  zt::write_file(k_.work / "p.pc", program(wrong));
  EXPECT_EQ(k_.run({"iname=p.pc", "sqlcheck=semantics", userid}).status, 3);
}

TEST_F(KazcSemantic, LogonFailures) {
  /* a database file the map names that is not there, and a server whose
  ** socket directory holds no socket */
  zt::write_file(k_.home / "database/services.map",
                 "app = app.db\ngone = gone.db\npg = (BACKEND=postgresql)(HOST=" +
                     (k_.home / "nosock") + ")(PORT=5999)(DBNAME=app)\n");
  // All parts of a cause must stand in one diagnostic line; a row has two parts where the text
  // between them is left open. PostgreSQL names its socket file .s.PGSQL. followed by the port, so
  // the PORT=5999 of the map comes back in the cause for pg.
  struct Failure {
    const char *userid;
    const char *why;
    std::vector<std::string> cause; /* in the diagnostic's line */
  } failures[] = {
      {"clerk/Wrong-Secret-7@app",
       "wrong password",
       {"ZUL-01017: the user name or the password was refused"}},
      {"clerk/Wrong-Secret-7@gone",
       "no such database file",
       {"ZUL-01034: the database cannot be reached (database file " +
        (k_.home / "database/gone.db") + " not found)"}},
      {"clerk/Wrong-Secret-7@pg",
       "server not reached",
       {"ZUL-01034: the database cannot be reached (", "nosock/.s.PGSQL.5999"}},
      {"clerk/Wrong-Secret-7@nowhere",
       "unknown service",
       {"ZUL-12505", "service nowhere is not in"}},
      {"clerk/Wrong-Secret-7@app@(HOST=x)", "a connect text is only a service", {"ZUL-12505"}},
      {"clerk@app",
       "no terminal to ask the password on",
       {"ZUL-01017: the user name or the password was refused"}},
  };
  // Row 0 is a correct program, so the status 3 below can come from nothing but the logon.
  zt::write_file(k_.work / "p.pc", program(kCases[0]));
  for (const Failure &f : failures) {
    SCOPED_TRACE(f.why);
    kzt::Result r = k_.run({"iname=p.pc", "sqlcheck=semantics", std::string("userid=") + f.userid, "ltype=long"});
    EXPECT_EQ(r.status, 3) << r.out;
    size_t at = r.out.find("KCC-F-02104, Unable to log on to the database for semantic checking: ");
    // This is an ASSERT because the next line cuts text from at, and substr throws when at is
    // npos.
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    for (const std::string &part : f.cause) EXPECT_NE(line.find(part), std::string::npos) << line;
    EXPECT_EQ(r.out.find("Wrong-Secret-7"), std::string::npos) << r.out;
    // The capital P matters: the refusal's own text says "password" in small letters and must not
    // match.
    EXPECT_EQ(r.out.find("Password"), std::string::npos) << "no prompt without a terminal";
    EXPECT_FALSE(k_.exists("p.c"));
  }
}

TEST_F(KazcSemantic, UseridAtALevelWithoutADatabaseIsNotedAndNotUsed) {
  zt::write_file(k_.work / "p.pc", program(kCases[1]));
  // The program has a misspelt column and the service does not exist, so a check or a logon would
  // each leave a diagnostic of its own. That neither appears shows that neither took place.
  kzt::Result r = k_.run({"iname=p.pc", "sqlcheck=syntax", "userid=clerk/Wrong-Secret-7@nowhere"});
  EXPECT_EQ(r.status, 3) << "a diagnostic was reported: " << r.out;
  EXPECT_NE(r.out.find("KCC-I-02106"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("KCC-F-02104"), std::string::npos) << "no logon";
  EXPECT_EQ(r.out.find("KCC-S-026"), std::string::npos) << "no check";
  EXPECT_EQ(r.out.find("Wrong-Secret-7"), std::string::npos) << r.out;
}

TEST_F(KazcSemantic, WithoutAUseridNothingIsChecked) {
  // The faulty program passes with 0 because nothing looks at its columns. The plain kazc line is
  // not a diagnostic and leaves the status alone, unlike KCC-I-02106 in the test above.
  zt::write_file(k_.work / "p.pc", program(kCases[1]));
  kzt::Result r = k_.run({"iname=p.pc", "sqlcheck=semantics"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("kazc: no userid given: statements are not checked against a database"), std::string::npos)
      << r.out;
  EXPECT_TRUE(k_.exists("p.c"));
}

TEST(KazcSemanticPostgres, ProgramsCheckedAgainstAPostgresqlServer) {
  zt::PgCluster pg;
  // A server that is not installed skips the test, while one that is installed but does not come
  // up fails it.
  if (!pg.skip_reason().empty()) ZT_SKIP_MISSING() << pg.skip_reason();
  ASSERT_TRUE(pg.ok()) << pg.error();
  kzt::Kazc k;
  zt::AddPgDatabase(pg, k.home.path(), "pgapp", "pgapp", {}, {{"clerk", kPassword, 0}});
  // This needs the clerk role from the call above, as it grants to it. It runs before any SET
  // ROLE, so vault does not belong to clerk, who needs the GRANT USAGE to call vault.tally_of by
  // its schema's name.
  ASSERT_EQ(pg.Sql(kOffPathFunction, "pgapp"), "");
  // SET ROLE goes in the same text as the schema, so the tables are created by clerk and belong to
  // the user kazc logs on as.
  ASSERT_EQ(pg.Sql(std::string("SET ROLE clerk;") + kSchema, "pgapp"), "");
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  cases.insert(cases.end(), std::begin(kPostgresCases), std::end(kPostgresCases));
  // The rows are flattened into one text: at the start the part for bay reads "2Drivetrain
  // Corner,4Quick Fix Counter". ORDER BY keeps it the same from call to call, since PostgreSQL
  // promises no row order without it. The final number counts relations named parts and procedures
  // named wipe; it is 0 at the start and would rise if a program's DECLARE TABLE or CREATE
  // PROCEDURE were carried out.
  run_cases(k, cases, std::string("clerk/") + kPassword + "@pgapp", [&] {
    return pg.Value(
        "SELECT (SELECT string_agg(ticket || rider || labour || bay_id, ',' ORDER BY ticket) FROM "
        "repair) || '/' ||"
        " (SELECT string_agg(bay_id || bay_name, ',' ORDER BY bay_id) FROM bay) || '/' ||"
        " ((SELECT count(*) FROM pg_class WHERE relname = 'parts') + (SELECT count(*) FROM pg_proc "
        "WHERE proname = 'wipe'))",
        "pgapp");
  });
}

}  // namespace
