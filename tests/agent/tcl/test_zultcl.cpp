// The zul... Tcl commands in real interpreters against SQLite test databases.
#include "zultcl_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tcl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Zultcl = ZultclFixture;

TEST_F(Zultcl, InitSetsFixedEntriesAndRunsBothScripts) {
  EXPECT_EQ(Eval("list $::zulinit_ran $::szulinit_ran"), "ok: 1 1");
  EXPECT_EQ(Msg("nullvalue"), "default");
  EXPECT_EQ(Msg("maxlong"), "32768");
  EXPECT_EQ(Msg("handle"), "");
  EXPECT_EQ(Msg("language"), "");
  EXPECT_NE(Msg("nodename"), "");
  EXPECT_EQ(Msg("rc"), "");
  // A failing script fails the set-up and leaves one line in the result: the
  // script, the line of its command that failed and its error.
  const std::string site = home_.home() + "/network/agent/tcl/szulinit.tcl";
  std::ofstream(site) << "# a site's own\nerror \"broken\ninit\"\n";
  Tcl_Interp* in = Tcl_CreateInterp();
  EXPECT_EQ(Zultcl_InitInterp(&ctx_, in, 0), 1);
  EXPECT_EQ(Tcl_GetStringResult(in), site + " line 2: broken init");
  Tcl_DeleteInterp(in);
  unsetenv("ZULMAR_HOME");
  in = Tcl_CreateInterp();
  EXPECT_EQ(Zultcl_InitInterp(&ctx_, in, 0), 1);
  Tcl_DeleteInterp(in);
}

TEST_F(Zultcl, QueryFetchedRowByRowEndsWith1403) {
  EXPECT_EQ(Eval("set l [zullogon clerk/quill-pw@sales]"), "ok: zultcl0");
  EXPECT_EQ(Eval("set c [zulopen $l]"), "ok: zultcl0.0");
  EXPECT_EQ(Eval("zulsql $c {select id, name from staff order by id}"), "ok: 0");
  EXPECT_EQ(Msg("sqlfunc"), "4");
  for (int i = 1; i <= 23; i++) {
    ASSERT_EQ(Eval("zulfetch $c"), "ok: " + std::to_string(i) + " {person " + std::to_string(i) + "}");
    EXPECT_EQ(Msg("rc"), "0");
    EXPECT_EQ(Msg("rows"), std::to_string(i));
  }
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(Eval("zulfetch $c"), "ok: ");
    EXPECT_EQ(Msg("rc"), "1403");
    EXPECT_EQ(Msg("rows"), "23");
  }
  // No rows: 1403 first, then the library refuses the fetch (1002, rows 0).
  EXPECT_EQ(Eval("zulsql $c {select id from staff where id < 0}"), "ok: 0");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: ");
  EXPECT_EQ(Msg("rc"), "1403");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: ");
  EXPECT_EQ(Msg("rc"), "1002");
  EXPECT_EQ(Msg("rows"), "0");
}

TEST_F(Zultcl, NullsFollowNullvalueAndLongValuesAreCut) {
  Eval("set l [zullogon clerk/quill-pw@sales]");
  Eval("set c [zulopen $l]");
  EXPECT_EQ(Eval("zulsql $c {select salary, note from staff where id = 10}"), "ok: 0");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: 0 {}");
  Eval("set zulmsg(nullvalue) NULL");
  EXPECT_EQ(Eval("zulsql $c {select salary, note from staff where id = 10}"), "ok: 0");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: NULL NULL");
  Eval("set zulmsg(nullvalue) default");
  // A value wider than its column's declared width is refused...
  EXPECT_EQ(Eval("zulsql $c {update staff set name = '0123456789012345678901234' where id = 1}"),
            "ok: 1401");
  EXPECT_EQ(Msg("rows"), "0");
  EXPECT_EQ(Eval("zulroll $l"), "ok: ");
  // ...and one that another program stored there is fetched cut to the width.
  char err[256] = "";
  ASSERT_EQ(0, zuldb_RunScript(db_.c_str(),
                               "update staff set name = '0123456789012345678901234' where id = 1",
                               err, sizeof err))
      << err;
  EXPECT_EQ(Eval("zulsql $c {select name from staff where id = 1}"), "ok: 0");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: 01234567890123456789");
  // LONG columns come one row per fetch, cut to zulmsg(maxlong).
  EXPECT_EQ(Eval("zulsql $c {create table memo(id integer, body LONG)}"), "ok: 0");
  EXPECT_EQ(Eval("zulsql $c {insert into memo values (1, 'abcdefghij'), (2, NULL), (3, 'xy')}"), "ok: 0");
  Eval("set zulmsg(maxlong) 4");
  EXPECT_EQ(Eval("zulsql $c {select id, body from memo order by id}"), "ok: 0");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: 1 abcd");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: 2 {}");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: 3 xy");
  EXPECT_EQ(Eval("zulcols $c"), "ok: id body");
  EXPECT_EQ(Msg("collengths"), "40 4");
  EXPECT_EQ(Msg("coltypes"), "number long");
}

/* The peak resident size of this process in kilobytes, after resetting it
** when reset is set. */
long PeakKb(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// A schema may be another account's: what it declares sizes no buffer. A
// column declared wider than maxlong and 32,768 bytes comes as a long value
// does, one row at a time and cut at the larger, and the widest declaration
// an int holds neither overflows nor costs the process its declared size.
TEST_F(Zultcl, DeclaredColumnWidthsSizeNoBufferBeyondABound) {
  Eval("set l [zullogon clerk/quill-pw@sales]");
  Eval("set c [zulopen $l]");
  ASSERT_EQ(Eval("zulsql $c {create table wide(id integer, a VARCHAR2(2147483647), "
                 "b VARCHAR2(200000000), n VARCHAR2(10))}"),
            "ok: 0");
  ASSERT_EQ(Eval("zulsql $c {insert into wide values (1, 'first', 'second', 'x'), "
                 "(2, NULL, 'abcdefghij', 'y')}"),
            "ok: 0");
  const long before = PeakKb(true);
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(Eval("zulsql $c {select id, a, b, n from wide order by id}"), "ok: 0");
    EXPECT_EQ(Eval("zulfetch $c"), "ok: 1 first second x");
    EXPECT_EQ(Eval("zulfetch $c"), "ok: 2 {} abcdefghij y");
    EXPECT_EQ(Eval("zulfetch $c"), "ok: ");
  }
  const long after = PeakKb(false);
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 64L * 1024) << "peak grew from " << before << " kB to " << after;
  // a value longer than the bound is cut at it, as a long value at maxlong
  ASSERT_EQ(Eval("zulsql $c {update wide set b = printf('%.40000c', 'z') where id = 2}"), "ok: 0");
  ASSERT_EQ(Eval("zulsql $c {select b, n from wide where id = 2}"), "ok: 0");
  EXPECT_EQ(Eval("string length [lindex [zulfetch $c] 0]"), "ok: 32768");
}

TEST_F(Zultcl, FetchWithCommandsSubstitutesColumnsAsListElements) {
  Eval("set c [zulopen [zullogon clerk/quill-pw@sales]]");
  Eval("zulsql $c {select name, id from staff where id <= 3 order by id}");
  EXPECT_EQ(Eval("set names {}; zulfetch $c {lappend names @1}; set names"),
            "ok: {person 1} {person 2} {person 3}");
  Eval("zulsql $c {select name, id from staff where id <= 2 order by id}");
  EXPECT_EQ(Eval("set rows {}; zulfetch $c {lappend rows @0}; set rows"),
            "ok: {{person 1} 1} {{person 2} 2}");
  Eval("zulsql $c {select name, id from staff order by id}");
  EXPECT_EQ(Eval("zulfetch $c {puts @3}"), "error: zulfetch: @column number execeeds results");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: {person 1} 1");  // nothing was fetched by the refusal
  EXPECT_EQ(Eval("set n 0; zulfetch $c {incr n; if {@2 == 5} break}; set n"), "ok: 4");
  EXPECT_EQ(Eval("zulfetch $c {error boom}"), "error: boom: eval failed while in zulfetch");
  // A value holding Tcl syntax arrives as data, never as code.
  Eval("zulsql $c {update staff set name = '[set hacked 1]' where id = 7}");
  Eval("zulsql $c {select name from staff where id = 7}");
  EXPECT_EQ(Eval("set got {}; zulfetch $c {set got @1}; list $got [info exists hacked]"),
            "ok: {[set hacked 1]} 0");
}

// Rows and values a script keeps keep what they held while later rows
// arrive, however the script holds them: whole rows, single values, values
// it changes; rows it lets go of leave nothing behind in the next ones.
TEST_F(Zultcl, RowsAndValuesAScriptKeepsStayAsTheyWere) {
  Eval("set c [zulopen [zullogon clerk/quill-pw@sales]]");
  const std::string query =
      "zulsql $c {with recursive n(i) as (select 1 union all select i + 1 from n where i < 40) "
      "select i, 'x' || i, i * 0.5 from n}; ";
  // Every row kept whole, and the first one's values changed by the script.
  EXPECT_EQ(
      Eval(query + "set rows {}; set first [zulfetch $c]; set v [lindex $first 0]; incr v 100; "
                   "append s [lindex $first 1] !; "
                   "while {[llength [set r [zulfetch $c]]]} {lappend rows $r}; "
                   "list $first $v $s [llength $rows] [lindex $rows 0] [lindex $rows end]"),
      "ok: {1 x1 0.5} 101 x1! 39 {2 x2 1} {40 x40 20}");
  // Only single values kept, each row let go of at once.
  EXPECT_EQ(
      Eval(
          query +
          "set ids {}; set names {}; "
          "while {[llength [set r [zulfetch $c]]]} {"
          "  lappend ids [lindex $r 0]; if {[lindex $r 0] % 10 == 0} {lappend names [lindex $r 1]};"
          "  unset r}; "
          "list [llength $ids] [lindex $ids 0] [lindex $ids 39] [expr {[lindex $ids 9] + 1}] "
          "$names"),
      "ok: 40 1 40 11 {x10 x20 x30 x40}");
  // Nothing kept at all: the values are still each row's own.
  EXPECT_EQ(
      Eval(query + "set sum 0; set last {}; "
                   "while {[llength [set r [zulfetch $c]]]} {incr sum [lindex $r 0]; set last $r}; "
                   "list $sum $last"),
      "ok: 820 {40 x40 20}");
}

// Each value reaches the script as one list element holding the text the
// client gives it: numbers in their decimal or shortest exact form, text
// byte for byte (multibyte characters, list syntax, nothing empty lost),
// binary values as hexadecimal digits, text cut at a NUL byte.
TEST_F(Zultcl, RowValuesArriveAsTheirTextOneElementEach) {
  const struct {
    const char* expr;
    const char* element;
  } cases[] = {
      {"42", "42"},
      {"-7", "-7"},
      {"0", "0"},
      {"-0.0", "-0"},
      {"123456789012345678", "123456789012345678"},
      {"-1234567890123456789", "-1234567890123456789"},
      {"9007199254740993", "9007199254740993"},
      {"1.5", "1.5"},
      {"0.1", "0.1"},
      {"-2.25e-7", "-0.000000225"},
      {"1e20", "100000000000000000000"},
      {"1e15", "1000000000000000"},
      {"123456789012345.0", "123456789012345"},
      {"123456789012345.6", "123456789012346"},
      {"0.1 + 0.2", "0.3"},
      {"0.0001", "0.0001"},
      {"0.00001", "0.00001"},
      {"-123456.789", "-123456.789"},
      {"'Z\xc3\xbcrich \xe2\x88\x91'", "Z\xc3\xbcrich \xe2\x88\x91"},
      {"''", ""},
      {"'x y'", "x y"},
      {"'a{b'", "a{b"},
      {"'[set hacked 1]'", "[set hacked 1]"},
      {"x'00ff41'", "00FF41"},
      {"'a' || char(0) || 'b'", "a"},
  };
  // The statement and the expected row reach Tcl as values, never as script.
  std::string sql = "select ";
  Tcl_UnsetVar(interp_, "want", 0);
  for (const auto& c : cases) {
    sql += std::string(sql.size() > 7 ? ", " : "") + c.expr;
    Tcl_SetVar(interp_, "want", c.element, TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
  }
  Tcl_SetVar(interp_, "sql", sql.c_str(), 0);
  Eval("set c [zulopen [zullogon clerk/quill-pw@sales]]");
  ASSERT_EQ(Eval("zulsql $c $sql"), "ok: 0");
  ASSERT_EQ(Eval("set row [zulfetch $c]; llength $row"),
            "ok: " + std::to_string(sizeof cases / sizeof cases[0]));
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    EXPECT_EQ(Eval("lindex $row " + std::to_string(i)), std::string("ok: ") + cases[i].element)
        << cases[i].expr;
  // The row's text is the list of the elements, quoted as Tcl quotes them.
  EXPECT_EQ(Eval("string equal $row $want"), "ok: 1") << Eval("set row");
  EXPECT_EQ(Eval("info exists hacked"), "ok: 0");
  EXPECT_EQ(Msg("rows"), "1");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: ");
  EXPECT_EQ(Msg("rc"), "1403");
  EXPECT_EQ(Msg("rows"), "1");
}

// zulfetch reports in zulmsg for every row and consults zulmsg(nullvalue);
// whatever way a script changes an entry between two fetches, the next
// fetch sees the change and leaves every entry as it would be set afresh.
TEST_F(Zultcl, FetchSeesEveryWayAScriptChangesZulmsg) {
  struct Case {
    const char* change;  // run between the first and the second fetch
    const char* row;     // the second fetch's result
    const char* key;     // an entry to check afterwards
    const char* value;
  } cases[] = {
      {"set zulmsg(nullvalue) NULL", "ok: 4 NULL", "rc", "0"},
      {"proc p {} {upvar #0 zulmsg(nullvalue) v; set v NULL}; p", "ok: 4 NULL", "rows", "2"},
      {"proc p {} {global zulmsg; set zulmsg(nullvalue) NULL}; p", "ok: 4 NULL", "rc", "0"},
      {"array set zulmsg {nullvalue NULL}", "ok: 4 NULL", "rc", "0"},
      {"unset zulmsg(nullvalue)", "ok: 4 {}", "nullvalue", "<unset>"},
      {"unset zulmsg; set zulmsg(nullvalue) NULL", "ok: 4 NULL", "handle", "zultcl0.0"},
      {"set zulmsg(rc) X", "ok: 4 {}", "rc", "0"},
      {"proc p {} {upvar #0 zulmsg(rc) r; set r X}; p", "ok: 4 {}", "rc", "0"},
      {"unset zulmsg(rc)", "ok: 4 {}", "rc", "0"},
      {"unset zulmsg", "ok: 4 {}", "rc", "0"},
      {"proc p {} {upvar #0 zulmsg(handle) h; set h other}; p", "ok: 4 {}", "handle", "zultcl0.0"},
      {"set zulmsg(sqlfunc) X", "ok: 4 {}", "sqlfunc", ""},
      {"proc p {} {upvar #0 zulmsg(errortxt) e; set e X}; p", "ok: 4 {}", "errortxt", ""},
      {"unset zulmsg(rows)", "ok: 4 {}", "rows", "2"},
  };
  Eval("set c [zulopen [zullogon clerk/quill-pw@sales]]");
  for (const Case& c : cases) {
    Eval("catch {unset zulmsg}; set zulmsg(nullvalue) default");
    Eval("zulsql $c {select id, note from staff where id in (2, 4) order by id}");
    ASSERT_EQ(Eval("zulfetch $c"), "ok: 2 {}") << c.change;
    ASSERT_EQ(Msg("rc"), "0");
    ASSERT_EQ(Eval(c.change).substr(0, 3), "ok:") << c.change;
    EXPECT_EQ(Eval("zulfetch $c"), c.row) << c.change;
    EXPECT_EQ(Msg(c.key), c.value) << c.change;
  }
}

// A script's own traces on zulmsg still see and may override what the
// commands write; an array turned into a plain variable is left alone.
TEST_F(Zultcl, ZulmsgKeepsScriptTracesAndSurvivesBeingReplaced) {
  Eval("set c [zulopen [zullogon clerk/quill-pw@sales]]");
  Eval("zulsql $c {select id from staff where id <= 4 order by id}");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: 1");
  // A write trace that puts its own value in place of what is written.
  Eval("proc force {args} {set ::zulmsg(rc) forced}; "
       "trace add variable zulmsg(rc) write force; set zulmsg(rc) X");
  EXPECT_EQ(Msg("rc"), "forced");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: 2");
  EXPECT_EQ(Msg("rc"), "forced");
  EXPECT_EQ(Eval("set seen {}; proc saw {args} {lappend ::seen $::zulmsg(rows)}; "
                 "trace add variable zulmsg(rows) write saw; zulfetch $c; lindex $seen end"),
            "ok: 3");
  Eval("trace remove variable zulmsg(rc) write force");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: 4");
  EXPECT_EQ(Msg("rc"), "0");
  // zulmsg replaced by a plain variable: the commands go on and leave it.
  Eval("zulsql $c {select id from staff where id <= 2 order by id}");
  EXPECT_EQ(Eval("unset zulmsg; set zulmsg plain; zulfetch $c"), "ok: 1");
  EXPECT_EQ(Eval("set zulmsg"), "ok: plain");
  EXPECT_EQ(Eval("unset zulmsg; zulfetch $c"), "ok: 2");
  EXPECT_EQ(Msg("rows"), "2");
  EXPECT_EQ(Msg("handle"), "zultcl0.0");
}

// Interpreters keep their own zulmsg, also when fetches alternate between
// them and when interpreters come and go.
TEST_F(Zultcl, EachInterpreterHasItsOwnZulmsg) {
  Tcl_Interp* other = NewInterp();
  Eval("set c [zulopen [zullogon clerk/quill-pw@sales]]; "
       "zulsql $c {select note from staff where id in (2, 4, 6) order by id}");
  Eval("set c [zulopen [zullogon clerk/quill-pw@sales]]; set zulmsg(nullvalue) NULL; "
       "zulsql $c {select note from staff where id in (2, 4, 6) order by id}",
       other);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(Eval("zulfetch $c"), "ok: {}");
    EXPECT_EQ(Eval("zulfetch $c", other), "ok: NULL");
    EXPECT_EQ(Eval("list $zulmsg(rows) $zulmsg(handle)", other), "ok: " + std::to_string(i + 1) + " zultcl0.1");
  }
  EXPECT_EQ(Msg("handle"), "zultcl0.0");
  Tcl_DeleteInterp(other);
  for (int i = 0; i < 10; i++) {
    Tcl_Interp* in = NewInterp();
    ASSERT_EQ(Eval("set c [zulopen [zullogon clerk/quill-pw@sales]]; set zulmsg(nullvalue) N" + std::to_string(i) +
                       "; zulsql $c {select note from staff where id = 2}; zulfetch $c",
                   in),
              "ok: N" + std::to_string(i));
    ASSERT_EQ(Eval("zulfetch $c", in), "ok: ");
    ASSERT_EQ(Eval("set zulmsg(rc)", in), "ok: 1403");
    Tcl_DeleteInterp(in);
  }
  EXPECT_EQ(Eval("zulsql $c {select note from staff where id = 2}; zulfetch $c"), "ok: {}");
}

TEST_F(Zultcl, LogonSlotsAreSharedReusedAndLimited) {
  EXPECT_EQ(Eval("zullogon clerk/quill-pw@sales"), "ok: zultcl0");
  EXPECT_EQ(Eval("zullogon clerk/quill-pw@sales"), "ok: zultcl0");
  // Another interpreter of the process shares the slot.
  Tcl_Interp* other = NewInterp();
  EXPECT_EQ(Eval("zullogon clerk/quill-pw@sales", other), "ok: zultcl0");
  const char* variants[] = {"CLERK/quill-pw@sales", "clerk/quill-pw@SALES", "Clerk/quill-pw@sales",
                            "clerk/quill-pw@Sales", "cLerk/quill-pw@sales"};
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(Eval(std::string("zullogon ") + variants[i]), "ok: zultcl" + std::to_string(i + 1));
  EXPECT_EQ(Eval("zullogon CLerk/quill-pw@sales"), "error: zullogon: no lda handles available");
  // Give up 4 and then 2: the oldest idle logon (2) is taken over.
  EXPECT_EQ(Eval("zullogoff zultcl4"), "ok: ");
  EXPECT_EQ(Eval("zullogoff zultcl2.7"), "ok: ");  // a cursor handle names its logon
  EXPECT_EQ(Eval("zullogon CLerk/quill-pw@sales"), "ok: zultcl2");
  // An idle logon comes back for its own string.
  EXPECT_EQ(Eval("zullogon Clerk/quill-pw@sales"), "ok: zultcl3");
  EXPECT_EQ(Eval("zullogon clerk/quill-pw@Sales"), "ok: zultcl4");
  Tcl_DeleteInterp(other);
  // The slot the deleted interpreter shared stays with the one still using it.
  EXPECT_EQ(Eval("zulopen zultcl0"), "ok: zultcl0.0");
}

// Each interpreter owns what it logged on and opened: deleting one logs off
// the slots only it used (in use or given up with zullogoff) and closes its
// cursors, and leaves the other interpreters' sessions working.
TEST_F(Zultcl, DeletingAnInterpreterLogsOffOnlyItsOwnLogons) {
  ZultclState* st = ctx_.zultcl;
  Tcl_Interp* gone = NewInterp(1);
  ASSERT_EQ(Eval("set l [zullogon clerk/quill-pw@sales]; set c [zulopen $l]; "
                 "zulsql $c {select name from staff where id = 7}; set l"),
            "ok: zultcl0");
  ASSERT_EQ(Eval("set l [zullogon CLERK/quill-pw@sales]; set c [zulopen $l]", gone), "ok: zultcl1.1");
  ASSERT_EQ(Eval("zullogon Clerk/quill-pw@sales", gone), "ok: zultcl2");
  ASSERT_EQ(Eval("zullogoff zultcl2", gone), "ok: ");
  Tcl_DeleteInterp(gone);

  EXPECT_EQ(st->logons[1].serial, 0u);  // in use, logged off
  EXPECT_EQ(st->logons[2].serial, 0u);  // idle, logged off
  EXPECT_FALSE(st->cursors[1].in_use);
  EXPECT_FALSE(st->cursors[2].in_use);
  EXPECT_NE(st->logons[0].serial, 0u);
  EXPECT_EQ(st->logons[0].users, std::vector<Tcl_Interp*>{interp_});
  // The survivor's cursor still fetches; its handle slots are free for others.
  EXPECT_EQ(Eval("zulfetch $c"), "ok: {person 7}");
  EXPECT_EQ(Eval("zullogon CLERK/quill-pw@sales"), "ok: zultcl1");

  // Many interpreters that come and go leave no logon behind.
  for (int i = 0; i < 20; i++) {
    Tcl_Interp* in = NewInterp(1);
    ASSERT_EQ(Eval("set c [zulopen [zullogon cLerk/quill-pw@sales]]", in), "ok: zultcl2.1");
    Tcl_DeleteInterp(in);
  }
  int used = 0;
  for (const ZultclLogon& l : st->logons) used += l.serial ? 1 : 0;
  EXPECT_EQ(used, 2);
}

// Interpreters of different owners share the process's logon table; a handle
// is only a number, so each is good only where it was made.
TEST_F(Zultcl, HandlesAreGoodOnlyInTheirOwnInterpreter) {
  Tcl_Interp* other = NewInterp(1);
  ASSERT_EQ(Eval("set l [zullogon clerk/quill-pw@sales]; set c [zulopen $l]; "
                 "zulsql $c {select name from staff where id = 7}; set c"),
            "ok: zultcl0.0");
  const struct {
    const char* script;
    const char* result;
  } cases[] = {
      {"zulopen zultcl0", "error: zulopen: lda_handle zultcl0 not valid "},
      {"zulfetch zultcl0.0", "error: zulfetch: handle zultcl0.0 not open "},
      {"zulclose zultcl0.0", "error: zulclose: handle zultcl0.0 not open "},
      {"zullogoff zultcl0", "error: zullogoff: lda_handle zultcl0 not valid "},
      {"zulcommit zultcl0", "error: zulcommit: lda_handle zultcl0 not valid "},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.script, other), c.result) << c.script;
  // The owner's cursor is untouched by the attempts.
  EXPECT_EQ(Eval("zulfetch $c"), "ok: {person 7}");
  // Logging on with the same connect text shares the slot; the cursor stays
  // its opener's, and a cursor number under the wrong logon is refused.
  ASSERT_EQ(Eval("set c [zulopen [zullogon clerk/quill-pw@sales]]", other), "ok: zultcl0.1");
  EXPECT_EQ(Eval("zulfetch zultcl0.0", other), "error: zulfetch: handle zultcl0.0 not open ");
  ASSERT_EQ(Eval("zullogon CLERK/quill-pw@sales"), "ok: zultcl1");
  EXPECT_EQ(Eval("zulfetch zultcl1.0"), "error: zulfetch: handle zultcl1.0 not open ");
  Tcl_DeleteInterp(other);
}

TEST_F(Zultcl, RefusalsNameCommandAndCause) {
  Eval("set l [zullogon clerk/quill-pw@sales]; set c [zulopen $l]");
  struct Case {
    const char* script;
    const char* result;
  } cases[] = {
      {"zullogon", "error: wrong # args: zullogon connect_str"},
      {"zullogon a b", "error: wrong # args: zullogon connect_str"},
      {"zullogoff", "error: wrong # args: zullogoff lda_handle "},
      {"zulopen", "error: wrong # args: zulopen lda_handle "},
      {"zulclose", "error: wrong # args: zulclose cur_handle"},
      {"zulsql $c", "error: wrong # args: zulsql cur_handle sql_str"},
      {"zulfetch", "error: wrong # args: zulfetch cur_handle  ?commands?"},
      {"zulcols", "error: wrong # args: zulcols cur_handle"},
      {"zulcancel", "error: wrong # args: zulcancel cur_handle"},
      {"zulcommit", "error: wrong # args: zulcommit lda_handle "},
      {"zulroll", "error: wrong # args: zulroll lda_handle "},
      {"zulautocom $l", "error: wrong # args: zulautocom lda_handle on|off "},
      {"zulopen zultcl9", "error: zulopen: lda_handle zultcl9 not valid "},
      {"zulopen zultclx", "error: zulopen: lda_handle zultclx not valid "},
      {"zulcommit zultcl", "error: zulcommit: lda_handle zultcl not valid "},
      {"zulfetch zultcl0.5", "error: zulfetch: handle zultcl0.5 not open "},
      {"zulfetch zultcl0", "error: zulfetch: handle zultcl0 not open "},
      {"zulsql $c {selec x}",
       "error: zulsql: zparse failed (bad sql ?) ZUL-00900: the statement could not be understood "
       "(near \"selec\": "
       "syntax error)"},
      {"zulsql $c {select * from nosuch}",
       "error: zulsql: zparse failed (bad sql ?) ZUL-00942: no table or view of that name (no such "
       "table: nosuch)"},
      {"zulsql $c {alter database open}",
       "error: zulsql: zexec of DDL failed: ZUL-01031: the account may not do that"},
      {"zullogon clerk/bad@sales",
       "error: zullogon: zullogon failed in zrlon: ZUL-01017: the user name or the password was "
       "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.script), c.result) << c.script;
  Eval("catch {zulsql $c {select * from nosuch}}");
  EXPECT_EQ(Msg("rc"), "942");
  EXPECT_NE(Msg("errortxt").find("ZUL-00942: no table or view of that name"), std::string::npos);
  Eval("catch {zullogon clerk/bad@sales}");
  EXPECT_EQ(Msg("rc"), "1017");
  EXPECT_EQ(Msg("errortxt"), "logon failed: invalid id/password or unable to connect to server");
  // A cursor handle is accepted whichever logon it names.
  EXPECT_EQ(Eval("zulcancel zultcl3.0"), "error: zulcancel: handle zultcl3.0 not open ");
  for (int i = 1; i < 25; i++) ASSERT_EQ(Eval("zulopen $l").substr(0, 3), "ok:");
  EXPECT_EQ(Eval("zulopen $l"), "error: zulopen: no cursor handles available");
  EXPECT_EQ(Eval("zulclose zultcl0.24"), "ok: ");
  EXPECT_EQ(Eval("zulopen $l"), "ok: zultcl0.24");
}

TEST_F(Zultcl, TransactionsAndAutocommit) {
  Eval("set a [zullogon clerk/quill-pw@sales]; set ca [zulopen $a]");
  Eval("set b [zullogon CLERK/quill-pw@sales]; set cb [zulopen $b]");
  const char* count = "zulsql $cb {select count(*) from staff}; lindex [zulfetch $cb] 0";
  EXPECT_EQ(Eval("zulsql $ca {delete from staff where id > 20}"), "ok: 0");
  EXPECT_EQ(Msg("rows"), "3");
  EXPECT_EQ(Eval(count), "ok: 23");
  EXPECT_EQ(Eval("zulroll $a"), "ok: ");
  EXPECT_EQ(Msg("rc"), "0");
  EXPECT_EQ(Eval("zulsql $ca {delete from staff where id > 20}; zulcommit $a"), "ok: ");
  EXPECT_EQ(Eval(count), "ok: 20");
  EXPECT_EQ(Eval("zulautocom $a ON"), "ok: ");
  Eval("zulsql $ca {delete from staff where id = 20}");
  EXPECT_EQ(Eval(count), "ok: 19");
  EXPECT_EQ(Eval("zulautocom $a yes"), "ok: ");  // anything but on: off
  Eval("zulsql $ca {delete from staff where id = 19}");
  EXPECT_EQ(Eval(count), "ok: 19");
  Eval("zulroll $a");
  EXPECT_EQ(Eval("zulcols $ca"), "ok: ");
  EXPECT_EQ(Msg("coltypes"), "");
}

TEST_F(Zultcl, ColsDescribeTheSelectList) {
  Eval("set c [zulopen [zullogon clerk/quill-pw@sales]]");
  Eval("zulsql $c {select id, name, salary, hired from staff}");
  EXPECT_EQ(Eval("zulcols $c"), "ok: id name salary hired");
  EXPECT_EQ(Msg("collengths"), "40 20 40 19");
  EXPECT_EQ(Msg("coltypes"), "number char number date");
  EXPECT_EQ(Msg("colprecs"), "38 {} 8 {}");
  EXPECT_EQ(Msg("colscales"), "0 {} 2 {}");
  // After a cancel the library refuses the fetch: the data counts as ended.
  EXPECT_EQ(Eval("zulcancel $c; zulfetch $c"), "ok: ");
  EXPECT_EQ(Msg("rc"), "1002");
}

TEST_F(Zultcl, OpenSetsTheSessionLanguageFromAPlainName) {
  Eval("set l [zullogon clerk/quill-pw@sales]");
  Eval("set zulmsg(language) en_US.ISO-8859-1");
  EXPECT_EQ(Eval("zulopen $l"), "ok: zultcl0.0");
  Eval("set zulmsg(language) {x = 1; drop table staff_AMERICA}");
  EXPECT_EQ(Eval("zulopen $l"), "error: zulopen: alter session failed error = ");
  EXPECT_EQ(Msg("rc"), "900");
}

// A script's ALTER SESSION is taken as a program's is: the date format and
// language settings run, a setting that would change nothing is refused
// with 3001 naming it, and nothing of a refused statement is set. zulopen's
// own language setting above is not refused.
TEST_F(Zultcl, ZulsqlRefusesSettingsWithoutEffectAsAProgramDoes) {
  Eval("set zulmsg(language) en_US.ISO-8859-1");
  Eval("set c [zulopen [zullogon clerk/quill-pw@sales]]");
  const struct {
    const char* sql;
    const char* refused;  // the setting named, or null where it runs
  } cases[] = {
      {"alter session set nls_date_format = 'DD.MM.YYYY'", nullptr},
      {"alter session set nls_date_language = AMERICAN", nullptr},
      {"alter session set nls_language = AMERICAN", "NLS_LANGUAGE"},
      {"ALTER SESSION SET SQL_TRACE = TRUE", "SQL_TRACE"},
      {"alter session set nls_date_format = 'YYYY' nls_territory = x", "NLS_TERRITORY"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    const std::string got = Eval(std::string("zulsql $c {") + k.sql + "}");
    if (!k.refused) {
      EXPECT_EQ(got, "ok: 0");
      EXPECT_EQ(Msg("rc"), "0");
      continue;
    }
    EXPECT_EQ(got, "error: zulsql: zexec of DDL failed: " + Msg("errortxt"));
    EXPECT_EQ(Msg("rc"), "3001");
    EXPECT_EQ(Msg("errortxt").rfind("ZUL-03001: ", 0), 0u) << Msg("errortxt");
    EXPECT_NE(Msg("errortxt").find(std::string(k.refused) + " has no effect"), std::string::npos)
        << Msg("errortxt");
  }
  // The refused format never took: dates read in the one set before it.
  EXPECT_EQ(Eval("zulsql $c {select to_date('2024-03-01', 'YYYY-MM-DD') from dual}; "
                 "zulfetch $c"),
            "ok: 01.03.2024");
}

// The pages of table of the database file at path overwritten with bytes
// no page holds, from its pages' middle on: a file damaged under the rows
// a scan reaches after its first ones. Returns the pages damaged.
int DamageTablePages(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  std::vector<long long> pages;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "select pageno from dbstat where name = ?1 and pagetype = 'leaf'", -1,
                         &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) pages.push_back(sqlite3_column_int64(st, 0));
  }
  int page_size = 0;
  if (db) {
    sqlite3_stmt* ps = nullptr;
    if (sqlite3_prepare_v2(db, "pragma page_size", -1, &ps, nullptr) == SQLITE_OK &&
        sqlite3_step(ps) == SQLITE_ROW)
      page_size = sqlite3_column_int(ps, 0);
    sqlite3_finalize(ps);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (pages.size() < 4 || page_size <= 0) return 0;
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::string junk(static_cast<size_t>(page_size), '\xff');
  int damaged = 0;
  for (size_t i = pages.size() / 2; i < pages.size(); i++, damaged++) {
    f.seekp((pages[i] - 1) * page_size);
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  return f.good() ? damaged : 0;
}

// A statement that fails is never read as one without rows. zulsql returns
// the code of a select, insert, update or delete whose execution failed (a
// script handles it with `if {$rc != 0}`) and raises when the statement
// fails its parse or is DDL that failed; either way zulmsg(rc) and
// zulmsg(errortxt) give the cause, and every zulfetch on its cursor raises
// the same until the cursor's next statement, though the statement before
// it had rows left. A fetch loop over a table whose file is damaged under
// its later rows hands out the rows before the damage and then raises,
// never ending as "no rows".
TEST_F(Zultcl, AFailedStatementIsReportedAndEveryFetchOnItRaises) {
  Eval("set l [zullogon clerk/quill-pw@sales]; set c [zulopen $l]");
  const struct {
    const char* sql;
    const char* rc;
    const char* zulsql;  // its result, the reason after it when it raises
  } failures[] = {
      // fails at its parse
      {"select * from nosuch", "942", "error: zulsql: zparse failed (bad sql ?) "},
      {"selec x", "900", "error: zulsql: zparse failed (bad sql ?) "},
      // a row-yielding statement fails at its first step
      {"select to_number(name) from staff", "1722", "ok: 1722"},
      // changes that fail
      {"update staff set name = '0123456789012345678901234' where id = 1", "1401", "ok: 1401"},
      {"insert into staff(id, name) values (1, 'again')", "1", "ok: 1"},
      // a statement of another kind that fails at its execution
      {"alter database open", "1031", "error: zulsql: zexec of DDL failed: "},
      // a session setting that would change nothing
      {"alter session set sql_trace = true", "3001", "error: zulsql: zexec of DDL failed: "},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.sql);
    // The statement before it leaves rows behind.
    ASSERT_EQ(Eval("zulsql $c {select id from staff order by id}; zulfetch $c"), "ok: 1");
    const std::string got = Eval(std::string("zulsql $c {") + f.sql + "}");
    EXPECT_EQ(Msg("rc"), f.rc);
    EXPECT_EQ(
        Msg("errortxt")
            .rfind(std::string("ZUL-") + std::string(5 - std::strlen(f.rc), '0') + f.rc + ": ", 0),
        0u)
        << Msg("errortxt");
    if (got.rfind("error: ", 0) == 0) EXPECT_EQ(got, f.zulsql + Msg("errortxt"));
    else EXPECT_EQ(got, f.zulsql);
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(Eval("zulfetch $c"),
                "error: zulfetch: the statement on zultcl0.0 failed: " + Msg("errortxt"));
      EXPECT_EQ(Msg("rc"), f.rc);
      EXPECT_EQ(Msg("rows"), "0");
    }
    EXPECT_EQ(Eval("zulfetch $c {lappend seen @1}").rfind("error: zulfetch: the statement on", 0),
              0u);
    EXPECT_EQ(Eval("set n 0; list [catch {while {[llength [zulfetch $c]]} {incr n}}] $n"),
              "ok: 1 0");
  }
  // A script written to the return code handles the failure itself.
  EXPECT_EQ(Eval("set rc [zulsql $c {insert into staff(id, name) values (2, 'again')}]\n"
                 "if {$rc != 0} {set handled \"$rc $zulmsg(rc)\"} else {set handled none}"),
            "ok: 1 1");
  EXPECT_EQ(Eval("zulsql $c {select count(*) from staff}; zulfetch $c"), "ok: 23");
  // A value that fails in the middle of the rows: the rows before it come,
  // then the failure.
  Eval("zulroll $l");
  ASSERT_EQ(Eval("zulsql $c {select id, to_number(case when id = 15 then 'x' else id end) "
                 "from staff order by id}"),
            "ok: 0");
  const std::string scan =
      Eval("set n 0; list [catch {while {[llength [zulfetch $c]]} {incr n}} e] $n $e");
  EXPECT_EQ(scan,
            "ok: 1 14 {zulfetch: the statement on zultcl0.0 failed: " + Msg("errortxt") + "}");
  EXPECT_EQ(Msg("errortxt").rfind("ZUL-01722: ", 0), 0u) << Msg("errortxt");
  EXPECT_EQ(Msg("rc"), "1722");
  EXPECT_EQ(Msg("rows"), "14");
  EXPECT_EQ(
      Eval("zulfetch $c").rfind("error: zulfetch: the statement on zultcl0.0 failed: ZUL-01722", 0),
      0u);
  // The per-row form runs its commands for the same rows, then raises.
  Eval(
      "zulsql $c {select id, to_number(case when id = 15 then 'x' else id end) from staff "
      "order by id}");
  const std::string each =
      Eval("set got {}; list [catch {zulfetch $c {lappend got @1}} e] [llength $got] $e");
  EXPECT_EQ(each,
            "ok: 1 14 {zulfetch: the statement on zultcl0.0 failed: " + Msg("errortxt") + "}");
  EXPECT_EQ(Msg("rc"), "1722");
  // The cursor's next statement starts afresh; a cancel ends the failure too.
  EXPECT_EQ(Eval("zulsql $c {select name from staff where id = 3}; zulfetch $c"), "ok: {person 3}");
  Eval("catch {zulsql $c {select to_number(name) from staff}}; zulcancel $c");
  EXPECT_EQ(Eval("zulfetch $c"), "ok: ");
  EXPECT_EQ(Msg("rc"), "1002");

  // A table of 3,000 rows whose file is damaged under its later pages.
  char err[256] = "";
  ASSERT_EQ(0, zuldb_RunScript(db_.c_str(),
                               "create table big(id integer primary key, body varchar2(200))", err,
                               sizeof err))
      << err;
  ASSERT_EQ(0,
            zuldb_RunScript(db_.c_str(),
                            "with recursive n(v) as (select 1 union all select v + 1 from n "
                            "where v < 3000) insert into big select v, printf('%0200d', v) from n",
                            err, sizeof err))
      << err;
  Tcl_DeleteInterp(interp_);
  Zultcl_FreeState(ctx_.zultcl);
  ctx_.zultcl = nullptr;
  ASSERT_GT(DamageTablePages(db_, "big"), 0);
  interp_ = NewInterp();
  Eval("set l [zullogon clerk/quill-pw@sales]; set c [zulopen $l]");
  ASSERT_EQ(Eval("zulsql $c {select id, body from big order by id}"), "ok: 0");
  const std::string loop =
      Eval("set n 0; list [catch {while {[llength [zulfetch $c]]} {incr n}} e] $n $e");
  EXPECT_EQ(loop.rfind("ok: 1 ", 0), 0u) << loop;
  EXPECT_NE(loop.find("zulfetch: the statement on zultcl0.0 failed: ZUL-01578: "),
            std::string::npos)
      << loop;
  EXPECT_EQ(Msg("rc"), "1578");
  const int fetched = std::stoi(Msg("rows"));
  EXPECT_GT(fetched, 0);
  EXPECT_LT(fetched, 3000);
  EXPECT_EQ(
      Eval("zulfetch $c").rfind("error: zulfetch: the statement on zultcl0.0 failed: ZUL-01578", 0),
      0u);
  // A statement that reads the damage at its first step returns its code.
  EXPECT_EQ(Eval("zulsql $c {select count(*) from big}"), "ok: 1578");
  EXPECT_EQ(Msg("rc"), "1578");
  EXPECT_EQ(Msg("errortxt").rfind("ZUL-01578: ", 0), 0u) << Msg("errortxt");
  EXPECT_EQ(
      Eval("zulfetch $c").rfind("error: zulfetch: the statement on zultcl0.0 failed: ZUL-01578", 0),
      0u);
}

// A logon that fails says why in the error after the command's own words,
// and in zulmsg(errortxt), as its code says it: there only a refused account
// or password keeps the words that name no cause. A wrong password is said
// to be refused, never echoed; a damaged database file, one cut short to
// nothing and an unknown service each give their own reason.
TEST_F(Zultcl, ALogonThatFailsSaysItsOwnReason) {
  const std::string damaged = home_.AddDatabase("damaged", {});
  const std::string emptied = home_.AddDatabase("emptied", {});
  {
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.write(std::string(100, '\x5a').data(), 100);
  }
  std::filesystem::resize_file(emptied, 0);
  const struct {
    const char* logon;
    const char* rc;
    const char* errortxt;  // what errortxt starts with
    const char* reason;    // a part of it and of the error
  } cases[] = {
      {"clerk/Wrong-Secret-93@sales", "1017",
       "logon failed: invalid id/password or unable to connect to server", ""},
      {"clerk/quill-pw@damaged", "1578", "logon failed: ZUL-01578: ", "file is not a database"},
      {"clerk/quill-pw@emptied", "1578", "logon failed: ZUL-01578: ",
       "emptied.db is empty (0 bytes): the database file was cut short"},
      {"clerk/quill-pw@nosuch", "12505", "logon failed: ZUL-12505: ", "nosuch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logon);
    const std::string raised = Eval(std::string("zullogon ") + c.logon);
    EXPECT_EQ(Msg("rc"), c.rc);
    EXPECT_EQ(Msg("errortxt").rfind(c.errortxt, 0), 0u) << Msg("errortxt");
    EXPECT_NE(Msg("errortxt").find(c.reason), std::string::npos) << Msg("errortxt");
    if (*c.reason)
      EXPECT_EQ(raised, "error: zullogon: zullogon failed in zrlon: " +
                            Msg("errortxt").substr(std::string("logon failed: ").size()));
    else
      EXPECT_EQ(raised,
                "error: zullogon: zullogon failed in zrlon: ZUL-01017: the user name or the "
                "password was refused");
    EXPECT_EQ(std::string::npos, (raised + Msg("errortxt")).find("Secret")) << raised;
  }
}

// A commit that fails raises with the cause: a script must not go on as if
// its changes were kept.
TEST_F(Zultcl, AFailedCommitRaises) {
  char err[256] = "";
  ASSERT_EQ(0, zuldb_RunScript(db_.c_str(),
                               "create table parent(id integer primary key); "
                               "create table child(pid integer references parent(id) "
                               "deferrable initially deferred)",
                               err, sizeof err))
      << err;
  Eval("set l [zullogon clerk/quill-pw@sales]; set c [zulopen $l]");
  // The missing parent is found only at the commit.
  ASSERT_EQ(Eval("zulsql $c {insert into child values (99)}"), "ok: 0");
  const std::string raised = Eval("zulcommit $l");
  EXPECT_EQ(raised.rfind("error: zulcommit: ZUL-02291: ", 0), 0u) << raised;
  EXPECT_EQ(Msg("rc"), "2291");
  EXPECT_EQ(raised.substr(std::string("error: zulcommit: ").size()), Msg("errortxt"));
  EXPECT_EQ(Eval("zulroll $l"), "ok: ");
  EXPECT_EQ(Eval("zulsql $c {select count(*) from child}; zulfetch $c"), "ok: 0");
}

}  // namespace
