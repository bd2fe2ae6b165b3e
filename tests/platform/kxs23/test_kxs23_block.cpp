// KX/SQL blocks checked by the layer against a SQLite database of a test
// home: which SQL statements of a block are found (through declarations,
// nested blocks and subprograms, compound statements and exception
// handlers), the block's own variables as placeholders, where each report
// lands in the text, the INTO lists of the second phase, and how the
// block's host variables are used. The tables of a block's declarations are
// read through a database vector; a failure it raises ends that step with a
// report at the declaration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxs23.h"
#include "logon_area.h"
#include "zul_test_home.h"

namespace {

// One call of report_compiler_error. The text is copied into a string, so it can be compared after
// the callback's pointer is no longer valid.
struct Report {
  int number, column;
  std::string text;
};

// The state behind the opaque host pointer: what the callbacks write here, the tests read back. A
// copy would still hold the area pointer made from the first object's block, so the host is passed
// by address.
struct Host {
  alignas(16) unsigned char block[ZUL_LOGON_BLOCK] = {};
  // Initialised from block, which therefore has to stay declared above it; members are initialised
  // in order of declaration.
  ZulHda *area = zullogonarea(block, sizeof block);
  std::vector<Report> reports;
  std::vector<int> described;             /* positions asked of describe_bind */
  std::vector<std::pair<int, int>> modes; /* position, direction */
  int blocks = 0;                         /* block_begin less block_end */
};

// The pointer given to kxs23_Open comes back as h in each callback, so a context opened with
// kVector must be given a Host.
Host *host_of(void *h) { return static_cast<Host *>(h); }

// The lambdas capture nothing, which lets them convert to plain function pointers; their state is
// reached through h. The entries are named in the order the struct declares them, as designated
// initialisers require.
const KxsqlCallbackVector kVector = {
    .compiler_flag_text = nullptr,
    .report_compiler_error =
        [](KxsContext *, void *h, int number, int, int, int column, const char *text) {
          host_of(h)->reports.push_back({number, column, text});
        },
    .error_text = nullptr,
    .host_logon_area = [](KxsContext *, void *h) { return host_of(h)->area; },
    .rows_processed = nullptr,
    .open_cursor = nullptr,
    .close_cursor = nullptr,
    .bind_and_execute = nullptr,
    .define_and_fetch = nullptr,
    .parse = nullptr,
    .describe_statement = nullptr,
    .describe_bind =
        [](KxsContext *, void *h, int position, int *type, int *length, int *array_flag,
           int *array_size, int *precision, int *scale) {
          // The position is recorded and the same answer given for each one, a single value and no
          // array, so the tests depend on which positions are asked and not on their types.
          host_of(h)->described.push_back(position);
          *type = 1;
          *length = 10;
          *array_flag = *precision = *scale = 0;
          *array_size = 1;
        },
    .bind_type = nullptr,
    .block_begin = [](KxsContext *, void *h) { host_of(h)->blocks++; },
    .set_bind_mode = [](KxsContext *, void *h, int position,
                        int direction) { host_of(h)->modes.emplace_back(position, direction); },
    .block_end = [](KxsContext *, void *h) { host_of(h)->blocks--; },
};

// Logs on to a fresh database before each test, but leaves opening the layer to the test body,
// because the database vector differs from test to test.
struct Kxs23Block : ::testing::Test {
  ZulTestHome home;
  Host host;
  // Stays null until the test calls open. TearDown also runs after a failed SetUp, and kc is still
  // null then.
  KxsContext *kc = nullptr;

  void SetUp() override {
    // The database has to exist before the logon on the next line names it. If that logon fails,
    // the fatal assertion in SetUp keeps the test body from running.
    home.AddDatabase("sales", {"catalogue.sql", "staff.sql"});
    ASSERT_EQ(zullogoncheck(host.area, "clerk", "quill-pw", "sales"), 0);
  }
  void TearDown() override {
    // The context goes first, since it was opened on this host and gets its logon area from it;
    // then the session's work is ended, and the logoff comes last.
    kxs23_Close(kc);
    zulendwork(host.area);
    zullogoffarea(host.area);
  }
  // Returns void because a fatal assertion can stand only in a void function. The host is passed
  // by address and outlives the context, which TearDown closes.
  void open(const KxsDatabaseVector *db) {
    kc = kxs23_Open(&kVector, db, &host);
    ASSERT_NE(kc, nullptr);
  }
  /* Both phases of text: "number@column" of each report, in order. */
  std::string check(const std::string &text) {
    // Reports pile up over both phases, so they are cleared here once per text and not between the
    // phases. The other records of the host are left as they are.
    host.reports.clear();
    std::string out;
    KxsResult first = kxs23_Compile(kc, text.c_str(), text.size());
    // The second phase works on what the first one prepared, so it is run only after Ok.
    if (first == KxsResult::Ok) kxs23_CheckBinding(kc);
    for (const Report &r : host.reports) {
      EXPECT_FALSE(r.text.empty()) << r.number;
      out += (out.empty() ? "" : " ") + std::to_string(r.number) + "@" + std::to_string(r.column);
    }
    // Ties the result to the reports: the first phase must have refused the text exactly when
    // something was reported and no "605@" is among it. An empty string therefore demands a result
    // other than Refused.
    EXPECT_EQ(first == KxsResult::Refused, !out.empty() && out.find("605@") == std::string::npos)
        << text;
    return out;
  }
};

/* The column (from 1) of the n-th occurrence of what in text. */
int column_of(const std::string &text, const std::string &what, int n = 1) {
  // Each round starts one character past the last hit. For the second "FETCH" in "FETCH c; FETCH
  // c" the first hit is offset 0, the next search from 1 finds offset 9, and the column is 10.
  // Text that does not occur gives -1.
  size_t at = std::string::npos;
  for (int i = 0; i < n; i++) at = text.find(what, at == std::string::npos ? 0 : at + 1);
  return at == std::string::npos ? -1 : static_cast<int>(at) + 1;
}

// A case expects one report or none. The text in at is searched for, so it has to be long enough
// to pick out the right place, or occurrence has to say which hit is meant.
struct BlockCase {
  const char *why;
  std::string text;
  int number;     /* the one report, 0 for none */
  std::string at; /* the text the report is at */
  int occurrence = 1;
};

TEST_F(Kxs23Block, StatementsOfABlock) {
  open(nullptr);
  // A fingerprint of the table: the row count shows inserts and deletes, the sum shows changed
  // salaries, and count(note) shows notes set or cleared, as it skips nulls.
  const char kRows[] = "select count(*) || '/' || sum(salary) || '/' || count(note) from staff";
  std::string before = ZulTestHome::Value("clerk/quill-pw@sales", kRows);
  // The reports of these cases are expected at the first word of the SQL statement, not at the
  // wrong name in it. In the misspelt column's case the second SELECT starts at offset 72, so the
  // report belongs at column 73.
  const BlockCase cases[] = {
      {"the block's own variable is a placeholder",
       "DECLARE v NUMBER := 3; BEGIN UPDATE staff SET salary = v WHERE id = v; END;", 0, ""},
      {"a misspelt column inside the block",
       "DECLARE n NUMBER; BEGIN SELECT salary INTO n FROM staff WHERE id = :b0; "
       "SELECT salry INTO n FROM staff WHERE id = :b0; END;",
       KXS_MSG_BAD_NAME, "SELECT salry"},
      {"a name that is the statement's table is the table, the variable aside",
       "DECLARE staff NUMBER; BEGIN DELETE FROM staff WHERE id = staff; END;", 0, ""},
      {"a variable that is also a column where no value may stand: the statement as written",
       "DECLARE id NUMBER := 1; BEGIN SELECT COUNT(*) INTO id FROM staff a JOIN staff b USING "
       "(id); END;",
       0, ""},
      {"an INSERT's columns stay columns",
       "DECLARE name VARCHAR2(20) := 'x'; BEGIN INSERT INTO staff (id, name) VALUES (99, name); "
       "END;",
       0, ""},
      {"a cursor's query with its parameter",
       "DECLARE CURSOR c (p NUMBER) IS SELECT nam FROM staff WHERE id = p; BEGIN OPEN c(1); END;",
       KXS_MSG_BAD_NAME, "SELECT nam"},
      {"an exception handler of a nested loop's block",
       "BEGIN IF :a > 0 THEN FOR i IN 1 .. 3 LOOP DELETE FROM staff WHERE id = i; END LOOP; ELSE "
       "NULL; "
       "END IF; EXCEPTION WHEN OTHERS THEN UPDATE staf SET salary = 0; END;",
       KXS_MSG_NO_TABLE, "UPDATE staf"},
      {"THEN of a CASE expression in a condition",
       "BEGIN IF CASE WHEN :a = 1 THEN 1 ELSE 0 END = 1 THEN DELETE FROM stafff; END IF; END;",
       KXS_MSG_NO_TABLE, "DELETE"},
      {"a cursor FOR loop over a query, its record's fields placeholders",
       "BEGIN FOR r IN (SELECT id, name FROM staff) LOOP UPDATE staff SET note = r.name WHERE id = "
       "r.id; "
       "END LOOP; FOR s IN (SELECT id FROM nowhere) LOOP NULL; END LOOP; END;",
       KXS_MSG_NO_TABLE, "SELECT id FROM nowhere"},
      {"OPEN FOR a query",
       "BEGIN OPEN :cv FOR SELECT name FROM staff WHERE salary > :m ORDER BY nme; END;",
       KXS_MSG_BAD_NAME, "SELECT name"},
      {"a procedure declared in the block",
       "DECLARE PROCEDURE p (k NUMBER) IS BEGIN DELETE FROM staff WHERE id = k; END; "
       "BEGIN p(1); UPDATE staff SET salary = salary WHERE id = k; END;",
       KXS_MSG_BAD_NAME, "UPDATE"},
      {"';' and END inside a literal",
       "BEGIN UPDATE staff SET note = 'END; BEGIN' WHERE id = 1; WHILE :n > 0 LOOP :n := :n - 1; "
       "END LOOP; "
       "END;",
       0, ""},
      {"a SELECT INTO one variable short",
       "DECLARE a NUMBER; BEGIN SELECT name, salary INTO a FROM staff WHERE id = 1; END;",
       KXS_MSG_INTO_COUNT, "SELECT"},
      {"a FETCH one variable short of its cursor",
       "DECLARE CURSOR c IS SELECT name, salary FROM staff; a NUMBER; b NUMBER; "
       "BEGIN OPEN c; FETCH c INTO a, b; FETCH c INTO a; CLOSE c; END;",
       KXS_MSG_INTO_COUNT, "FETCH", 2},
      {"a record whose fields are not known is not counted",
       "DECLARE r staff%ROWTYPE; BEGIN SELECT * INTO r FROM staff WHERE id = 1; END;", 0, ""},
      {"a stored procedure called, a DML RETURNING INTO cut",
       "DECLARE n NUMBER; BEGIN audit_it(:a); DELETE FROM staff WHERE id = 4 RETURNING id INTO n; "
       "END;",
       0, ""},
  };
  for (const BlockCase &c : cases) {
    SCOPED_TRACE(c.why);
    // One "number@column" or the empty string, so a second report fails the case just as a wrong
    // column does.
    std::string want = c.number ? std::to_string(c.number) + "@" +
                                      std::to_string(column_of(c.text, c.at, c.occurrence))
                                : "";
    EXPECT_EQ(check(c.text), want);
    // The counter is not reset between cases, so it has to return to zero after refused blocks as
    // well as after passed ones.
    EXPECT_EQ(host.blocks, 0) << "each block's begin has its end";
  }
  // The block texts hold real UPDATE, DELETE and INSERT statements on staff; the same fingerprint
  // as before shows that checking them changed none of the counted values.
  EXPECT_EQ(ZulTestHome::Value("clerk/quill-pw@sales", kRows), before) << "nothing ran";
}

// The block's host variables in their order of first use: each described,
// and set to what the block does with it: written only (1), read only (2),
// or both, or handed to a call (3).
TEST_F(Kxs23Block, HostVariablesOfABlock) {
  open(nullptr);
  // :b is used twice but takes one position, 2, and is read both times. :cv is opened and then
  // fetched from, hence 3 at position 5. The indicator :ei gets no position of its own, which
  // leaves six in all.
  const std::string text =
      "BEGIN SELECT name INTO :a FROM staff WHERE id = :b; :c := :b + 1; proc(:d); "
      "OPEN :cv FOR SELECT id FROM staff; FETCH :cv INTO :e:ei; END;";
  EXPECT_EQ(check(text), "");
  // These lists are not cleared by check, so they are exact only because the fixture is new for
  // each test and this one checks a single text.
  EXPECT_EQ(host.described, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(host.modes,
            (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 1}, {4, 3}, {5, 3}, {6, 1}}));
}

// A block cut short anywhere (the reader meets the end inside a
// declaration, a statement, a loop, a literal) is read to its end without
// reading past it.
TEST_F(Kxs23Block, BlocksCutShortAnywhere) {
  open(nullptr);
  const std::string text =
      "DECLARE n NUMBER NOT NULL := 1; r staff%ROWTYPE; CURSOR c (p NUMBER) RETURN staff%ROWTYPE "
      "IS "
      "SELECT * FROM staff WHERE id = p; FUNCTION f (k NUMBER) RETURN NUMBER IS BEGIN RETURN k; "
      "END; "
      "BEGIN <<outer>> FOR i IN REVERSE 1 .. 2 LOOP FORALL j IN 1 .. 2 DELETE FROM staff WHERE id "
      "= j; "
      "END LOOP outer; CASE :a WHEN 1 THEN UPDATE staff SET note = 'x;' WHERE id = n; ELSE NULL; "
      "END CASE; "
      "FETCH c BULK COLLECT INTO :v LIMIT 2; EXCEPTION WHEN OTHERS THEN :e := 1; END;";
  // Both ends count: n = 0 is the empty text and n = text.size() the whole block.
  for (size_t n = 0; n <= text.size(); n++) {
    // A string of its own, so that the terminator follows the last character kept and not the rest
    // of the block.
    std::string cut = text.substr(0, n);
    host.reports.clear();
    // Compiled directly and not through check, because a cut text may report anything. Only the
    // result is held to a rule: Unchecked or NoSession would fail.
    KxsResult r = kxs23_Compile(kc, cut.c_str(), cut.size());
    EXPECT_TRUE(r == KxsResult::Ok || r == KxsResult::Refused) << cut;
  }
  // The same context then takes the whole block without a report, so nothing left over from the
  // cut texts may disturb a later one.
  EXPECT_EQ(check(text), "");
}

/* A database vector over the host's area; describe can be told to raise. */
struct Tables {
  // Static because the vector's entries are plain functions that do not use their host argument.
  // It must be set before a context opened with this vector calls back.
  static Host *h;
  static bool raise;
  static int open(KxsContext *, void *, int *cursor) { return zhopen(h->area, cursor, -1); }
  static int parse(KxsContext *, void *, int cursor, const char *text, int len) {
    return zhparse(h->area, cursor, text, len);
  }
  static int close(KxsContext *, void *, int cursor, int) { return zhclose(h->area, cursor); }
  // Asks for the number of select-list items, then describes them from position 1 up and hands
  // each to the callback. The first nonzero code ends the loop and is returned.
  static int items(KxsContext *, void *, int cursor, void (*item)(void *, const KxsItem *),
                   void *data) {
    uint16_t n = 0;
    int rc = zhdescs(h->area, cursor, &n, nullptr, nullptr);
    for (int p = 1; rc == 0 && p <= n; p++) {
      // The item points into this buffer, which lasts for one turn of the loop, so its name is
      // good only during the callback. len starts as the buffer's size and is then used as the
      // name's length.
      char name[64];
      int32_t len = sizeof name;
      uint16_t type = 0, width = 0;
      uint8_t prec = 0, scale = 0, nulls = 0;
      rc = zhdescc(h->area, cursor, p, 0, 0, 0, &type, name, &len, &width, &prec, &scale, &nulls);
      KxsItem it;
      it.name = name;
      it.name_len = len;
      if (rc == 0) item(data, &it);
    }
    return rc;
  }
  static int describe(KxsContext *kc, void *, const char *, const char *name, int *kind) {
    // The 0 returned here is also the answer for an unknown table; the raise is what makes the
    // report KXS_MSG_REFUSED instead of KXS_MSG_NO_TABLE.
    if (raise) {
      kxs23_Raise(kc, ZUL_ERR_PRIVILEGES, "the account may not do that");
      return 0;
    }
    *kind = KXS_OBJECT_TABLE;
    // The comparison is exact, so the layer has to pass the name in the lower case the block uses.
    return std::strcmp(name, "staff") == 0 ? 1 : 0;
  }
};
Host *Tables::h = nullptr;
bool Tables::raise = false;

TEST_F(Kxs23Block, DeclarationsAnchoredToTables) {
  Tables::h = &host;
  // The empty braces null the entries not set below, describe_routine among them.
  KxsDatabaseVector db{};
  db.open = Tables::open;
  db.parse = Tables::parse;
  db.close = Tables::close;
  db.describe_items = Tables::items;
  db.describe = Tables::describe;
  open(&db);
  // A wrong table, column or field in these cases is reported at the name itself, while an INTO
  // list of the wrong length is reported at its SELECT or FETCH. In the cursor's case r stands for
  // two fields and "r.id, a" for two targets, so just the third FETCH is short.
  const BlockCase cases[] = {
      {"a record of a table's columns, and a column's type",
       "DECLARE r staff%ROWTYPE; s staff.salary%TYPE; BEGIN SELECT * INTO r FROM staff WHERE id = "
       "1; "
       "SELECT salary INTO s FROM staff WHERE id = r.id; END;",
       0, ""},
      {"a record counts its fields in an INTO list",
       "DECLARE r staff%ROWTYPE; BEGIN SELECT id, name INTO r FROM staff WHERE id = 1; END;",
       KXS_MSG_INTO_COUNT, "SELECT"},
      {"a field the record does not have",
       "DECLARE r staff%ROWTYPE; BEGIN UPDATE staff SET note = r.nam WHERE id = r.id; END;",
       KXS_MSG_BAD_NAME, "nam WHERE"},
      {"a cursor's record",
       "DECLARE CURSOR c IS SELECT id, name FROM staff; r c%ROWTYPE; a NUMBER; "
       "BEGIN OPEN c; FETCH c INTO r; FETCH c INTO r.id, a; FETCH c INTO a; END;",
       KXS_MSG_INTO_COUNT, "FETCH", 3},
      {"a table that does not exist", "DECLARE r stafff%ROWTYPE; BEGIN NULL; END;",
       KXS_MSG_NO_TABLE, "stafff"},
      {"a column that does not exist", "DECLARE s staff.salry%TYPE; BEGIN NULL; END;",
       KXS_MSG_BAD_NAME, "salry"},
  };
  for (const BlockCase &c : cases) {
    SCOPED_TRACE(c.why);
    std::string want = c.number ? std::to_string(c.number) + "@" +
                                      std::to_string(column_of(c.text, c.at, c.occurrence))
                                : "";
    EXPECT_EQ(check(c.text), want);
  }
  // a failure the vector raises ends the declaration's step with its report
  Tables::raise = true;
  // The table is one that describe knows, so the report can come only from the raise. "DECLARE r "
  // is ten characters long, which puts it at column 11.
  std::string text = "DECLARE r staff%ROWTYPE; BEGIN NULL; END;";
  EXPECT_EQ(check(text),
            std::to_string(KXS_MSG_REFUSED) + "@" + std::to_string(column_of(text, "staff")));
  EXPECT_EQ(host.reports[0].text, "the account may not do that");
  // The flag is static and outlasts this test, so it is put back for whatever uses the vector
  // next.
  Tables::raise = false;
}

/* A database vector that knows two routines and records what it is asked. */
struct Routines {
  static std::vector<std::string> asked;
  static bool raise;
  static int describe(KxsContext *kc, void *, const char *name, int *kind) {
    // Recorded before the answer is chosen, so a name that is unknown or raises is listed too.
    asked.push_back(name);
    if (raise) {
      kxs23_Raise(kc, ZUL_ERR_PRIVILEGES, "the account may not do that");
      return 0;
    }
    *kind = KXS_OBJECT_ROUTINE;
    // One known name is in lower case and the other in upper case: a layer that folded names
    // either way would miss one of them.
    return std::strcmp(name, "known_fn") == 0 || std::strcmp(name, "KNOWN_PROC") == 0 ||
           std::strcmp(name, "owner.known_fn") == 0;
  }
};
std::vector<std::string> Routines::asked;
bool Routines::raise = false;

// The functions and procedures a block calls outside its SQL statements are
// asked of the database, once a name, a name with one qualifier as written;
// the names the block declares, the language's own calls, a declared
// collection's methods, names of three parts and words that are no calls
// are not.
TEST_F(Kxs23Block, CallsOfABlock) {
  // Only describe_routine is set, so the other entries are null and these cases rest on the
  // routine lookup alone.
  KxsDatabaseVector db{};
  db.describe_routine = Routines::describe;
  open(&db);
  // asked is compared in order, so an outer call comes before a call among its arguments. missing
  // is both the name expected in the report's text and what its column is searched by.
  struct CallCase {
    const char *why;
    std::string text;
    std::vector<std::string> asked;
    std::string missing; /* the name reported, "" for none */
  };
  // In the assignment case "BEGIN :x := 1 + " is 16 characters, so no_fn is reported at column 17.
  // A qualified name is reported where its qualifier starts, and a repeated one at its first use.
  const CallCase cases[] = {
      {"calls the database has, and the language's own",
       "BEGIN :x := known_fn(1) + nvl(:y, 0) + decode(:y, 1, 2); KNOWN_PROC; "
       "raise_application_error(-20001, 'x'); END;",
       {"known_fn", "KNOWN_PROC"},
       ""},
      {"a function in an assignment", "BEGIN :x := 1 + no_fn(:y); END;", {"no_fn"}, "no_fn"},
      {"a procedure without arguments", "BEGIN NULL; no_proc; END;", {"no_proc"}, "no_proc"},
      {"a procedure with arguments, one a call",
       "BEGIN KNOWN_PROC(known_fn(:y), 2); no_proc(:x); END;",
       {"KNOWN_PROC", "known_fn", "no_proc"},
       "no_proc"},
      {"a condition",
       "BEGIN IF no_fn(1) > 0 OR :x IN (1, 2) THEN NULL; END IF; END;",
       {"no_fn"},
       "no_fn"},
      {"a declaration's default",
       "DECLARE n NUMBER(5) := no_fn(1); BEGIN NULL; END;",
       {"no_fn"},
       "no_fn"},
      {"EXIT WHEN and RETURN",
       "DECLARE FUNCTION f RETURN NUMBER IS BEGIN RETURN no_fn(2); END; BEGIN LOOP EXIT WHEN "
       "known_fn(1) = 0; END LOOP; END;",
       {"no_fn", "known_fn"},
       "no_fn"},
      {"a loop's bounds",
       "BEGIN FOR i IN 1 .. no_fn(3) LOOP NULL; END LOOP; END;",
       {"no_fn"},
       "no_fn"},
      {"names the block declares",
       "DECLARE TYPE t IS TABLE OF NUMBER; v t := t(); FUNCTION f(a NUMBER) RETURN NUMBER IS "
       "BEGIN RETURN a; END; PROCEDURE p IS BEGIN NULL; END; BEGIN :x := f(v(1)); p; END;",
       {},
       ""},
      {"SQL syntax and names of three parts",
       "BEGIN a.pkg.proc(1); :x := CAST(:y AS NUMBER) + COALESCE(:y, 1); END;",
       {},
       ""},
      {"a name with a schema",
       "BEGIN :x := owner.known_fn(2) + 1; owner.no_proc(1); END;",
       {"owner.known_fn", "owner.no_proc"},
       "owner.no_proc"},
      {"a declared collection's methods",
       "DECLARE TYPE t IS TABLE OF NUMBER; v t := t(); BEGIN v.EXTEND(2); v.DELETE(1); END;",
       {},
       ""},
      {"one report a name", "BEGIN :x := no_fn(1); :y := no_fn(2); END;", {"no_fn"}, "no_fn"},
  };
  for (const CallCase &c : cases) {
    SCOPED_TRACE(c.why);
    // The list is static and would otherwise still hold the names of the case before.
    Routines::asked.clear();
    std::string want = c.missing.empty() ? ""
                                         : std::to_string(KXS_MSG_BAD_NAME) + "@" +
                                               std::to_string(column_of(c.text, c.missing));
    EXPECT_EQ(check(c.text), want);
    // no_fn is expected anew in several cases, so a name is asked once per text and not once per
    // context.
    EXPECT_EQ(Routines::asked, c.asked);
    // A failed EXPECT does not end the test, so the vector may be empty here and is tested before
    // its first element is read.
    if (!c.missing.empty() && !host.reports.empty()) {
      EXPECT_EQ(host.reports[0].text, "function or procedure " + c.missing + " does not exist");
    }
  }
  // a failure the vector raises is reported at the call
  Routines::raise = true;
  // The call starts after the 12 characters of "BEGIN :x := ", so the refusal is expected at
  // column 13, with the raised text passed on unchanged.
  std::string text = "BEGIN :x := other_fn(1); END;";
  EXPECT_EQ(check(text),
            std::to_string(KXS_MSG_REFUSED) + "@" + std::to_string(column_of(text, "other_fn")));
  EXPECT_EQ(host.reports[0].text, "the account may not do that");
  Routines::raise = false;
}

}  // namespace
