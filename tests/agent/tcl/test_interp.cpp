// The agent's interpreters with real Tcl: creation with the start-up scripts
// of the source tree, job scripts against a real database, the event-script
// protocol, evaluation results, variables and command words.
#include <gtest/gtest.h>
#include <tcl.h>

#include <filesystem>
#include <string>

#include "agent_context.h"
#include "interp_create.h"
#include "interp_eval.h"
#include "test_env.h"
#include "zul_test_home.h"
#include "zultcl_state.h"

namespace {

namespace fs = std::filesystem;

// A home with the agent's own start-up scripts and a database "sales".
class Interp : public ::testing::Test {
 protected:
  // The start-up scripts are copied into the test's own home, so a test can break or remove them
  // without touching the source tree.
  void SetUp() override {
    home_.AddDatabase("sales", {"catalogue.sql", "staff.sql"});
    fs::path tcl = home_.home() + "/network/agent/tcl";
    fs::create_directories(tcl);
    for (const char *f : {"zulinit.tcl", "szulinit.tcl"})
      fs::copy_file(ZulTestHome::SourceDir() + "/scripts/tcl/" + f, tcl / f);
  }
  // Interpreters go first, because their commands work on the handle tables in ctx_, which are
  // freed after them.
  void TearDown() override {
    for (Tcl_Interp *in : made_) sqtatedi_DeleteInterp(in);
    sqtatehf_FreeHandleTables(&ctx_);
  }
  // A failed creation returns null and is not recorded, so TearDown deletes just the interpreters
  // that exist.
  Tcl_Interp *Make(int mode) {
    Tcl_Interp *in = sqtateci(&ctx_, mode);
    if (in) made_.push_back(in);
    return in;
  }
  // Evaluates a script; "ok: result" or "error: result".
  static std::string Eval(Tcl_Interp *in, const std::string &script) {
    int code = Tcl_Eval(in, script.c_str());
    return std::string(code == TCL_OK ? "ok: " : "error: ") + Tcl_GetStringResult(in);
  }
  std::string Write(const std::string &rel, const std::string &text) {
    std::string path = home_.home() + "/" + rel;
    zt::write_file(path, text);
    return path;
  }

  ZulTestHome home_;
  AgentContext ctx_{};
  std::vector<Tcl_Interp *> made_;
};

TEST_F(Interp, CreatedWithStartupScriptsAndStandardLibrary) {
  // Both modes must offer the same variables and commands.
  for (int mode : {QTATE_MODE_EVENT, QTATE_MODE_JOB}) {
    Tcl_Interp *in = Make(mode);
    ASSERT_NE(nullptr, in) << mode;
    EXPECT_EQ("ok: " + home_.home(), Eval(in, "set ::zulmar_home"));  // from zulinit.tcl
    EXPECT_EQ("ok: default 32768", Eval(in, "list $zulmsg(nullvalue) $zulmsg(maxlong)"));
    // The variable must exist but be empty; an unset one would give an error text instead of 0.
    EXPECT_EQ("ok: 0", Eval(in, "string length $zulmsg(zulobject)"));
    EXPECT_NE("ok: ", Eval(in, "set zulmsg(nodename)"));
    EXPECT_EQ("ok: zullogon", Eval(in, "info commands zullogon"));
    EXPECT_EQ("error: wrong # args: zultolvex [get|getnext] oid", Eval(in, "zultolvex"));
    EXPECT_EQ("error: 1.3.6.1.2.1.27.1.1.4.1 : operation failed ",
              Eval(in, "zultolvex get 1.3.6.1.2.1.27.1.1.4.1"))
        << "no MIB cache in this process";
    // In current Tcl releases clock is implemented in the script library, so a formatted date
    // shows that the library was found and loaded, not just the built-in commands.
    EXPECT_EQ("ok: 1970-01-01", Eval(in, "clock format 0 -format %Y-%m-%d -gmt 1"));
  }
}

TEST_F(Interp, CreationFailsWithoutStartupScriptOrHome) {
  // The site script exists but fails when it is sourced, and creation is refused as a whole; a
  // missing script, tried next, has the same effect.
  Write("network/agent/tcl/szulinit.tcl", "error {site script broken}\n");
  EXPECT_EQ(nullptr, Make(QTATE_MODE_JOB));
  fs::remove(home_.home() + "/network/agent/tcl/szulinit.tcl");
  EXPECT_EQ(nullptr, Make(QTATE_MODE_EVENT));
  // copy_file refuses to overwrite by default; the target was removed above, so the script can be
  // put back.
  fs::copy_file(ZulTestHome::SourceDir() + "/scripts/tcl/szulinit.tcl",
                home_.home() + "/network/agent/tcl/szulinit.tcl");
  {
    // The variable is unset within this block and restored at its end. The last creation then
    // succeeds in the same context, so the failed attempts left nothing in it that blocks a later
    // one.
    zt::ScopedEnv no_home("ZULMAR_HOME", std::nullopt);
    EXPECT_EQ(nullptr, Make(QTATE_MODE_JOB));
  }
  EXPECT_NE(nullptr, Make(QTATE_MODE_JOB));
}

TEST_F(Interp, JobScriptFileQueriesTheDatabase) {
  Tcl_Interp *in = Make(QTATE_MODE_JOB);
  ASSERT_NE(nullptr, in);
  // The string is split as a Tcl list: element 0 is the database and element 1 the logon text
  // without its braces. There is no script name in front, so the script joins element 1 and
  // element 0 with an @.
  sqtateia(&ctx_, in, 2, "sales {clerk/quill-pw}");
  std::string script = Write("network/agent/jobs/count.tcl",
                             "set l [zullogon [lindex $argv 1]@[lindex $argv 0]]\n"
                             "set c [zulopen $l]\n"
                             "zulsql $c {select count(*) from staff}\n"
                             "set n [lindex [zulfetch $c] 0]\n"
                             "zulclose $c\n"
                             "zullogoff $l\n"
                             "set ::counted $n\n");
  std::string error = "untouched";
  // The error string is written on failure alone; the marker text must survive a successful run.
  ASSERT_EQ(QTATE_OK, sqtateif(&ctx_, in, script.c_str(), &error)) << sqtateir_InterpResult(in);
  EXPECT_EQ("untouched", error);
  // The script ran at global level of this interpreter, so its variable can be read afterwards: 23
  // rows in staff, and the argument count 2.
  EXPECT_EQ("ok: 23 2", Eval(in, "list $::counted $argc"));

  // A failing file gives 2 with the error text; a missing file too.
  std::string bad = Write("network/agent/jobs/bad.tcl", "set x 1\nerror {disk full}\n");
  EXPECT_EQ(QTATE_TCLERROR, sqtateif(&ctx_, in, bad.c_str(), &error));
  EXPECT_EQ("disk full", error);
  EXPECT_EQ(QTATE_TCLERROR, sqtateif(&ctx_, in, (home_.home() + "/absent.tcl").c_str(), &error));
  EXPECT_NE(std::string::npos, error.find("absent.tcl"));

  EXPECT_EQ(QTATE_OK, sqtateis_EvalString(&ctx_, in, "set ::y [expr {6*7}]"));
  // The result of the last script stays in the interpreter until the next evaluation and is read
  // from there.
  EXPECT_STREQ("42", sqtateir_InterpResult(in));
  EXPECT_EQ(QTATE_TCLERROR, sqtateis_EvalString(&ctx_, in, "nosuchcommand"));
}

TEST_F(Interp, EventProtocolSeverityAndResults) {
  // An event file defines EvalEvent. sqtateif loads the file, then sqtatece calls the procedure,
  // takes its return value as the severity and the list in ::output as the results. A return code
  // of 0 means the evaluation worked, whatever the severity; -1 means it failed and the error text
  // is set.
  struct Case {
    // The severity keeps the low eight bits: -2 becomes 254 and 258 becomes 2. An empty return
    // counts as 0, and with severity 0 the output is dropped, so {a b} gives no results. For
    // severity 2, cpu {load 97} x counts as three elements.
    const char *body;    // the event script
    int rc;
    int severity;
    int count;
    const char *results;
    // A list that cannot be split, made with character 123, an opening brace, still reports its
    // severity of 1 next to the failure. The zultolvex error is the exception among the script
    // errors: it gives 0 and no text.
    const char *error;   // a part of the error text, or nullptr
  } cases[] = {
      {"proc EvalEvent {} { return 0 }", 0, 0, 0, "", nullptr},
      {"proc EvalEvent {} { set ::output {a b}; return 0 }", 0, 0, 0, "", nullptr},
      {"proc EvalEvent {} { return 3 }", 0, 3, 0, "", nullptr},
      {"proc EvalEvent {} { return -2 }", 0, 254, 0, "", nullptr},
      {"proc EvalEvent {} { return 258 }", 0, 2, 0, "", nullptr},
      {"proc EvalEvent {} { if {0} { return 1 } }", 0, 0, 0, "", nullptr},
      {"proc EvalEvent {} { set ::output {cpu {load 97} x}; return 2 }", 0, 2, 3,
       "cpu {load 97} x", nullptr},
      {"proc EvalEvent {} { set ::output {}; return 1 }", 0, 1, 0, "", nullptr},
      {"proc EvalEvent {} { set ::output \"a [format %c 123]b\"; return 1 }", -1, 1, 0, "", "unmatched"},
      {"proc EvalEvent {} { return high }", -1, 0, 0, "", "not a severity"},
      {"proc EvalEvent {} { error {table space gone} }", -1, 0, 0, "", "table space gone"},
      {"proc EvalEvent {} { error {zultolvex: snmp in comm} }", 0, 0, 0, "", nullptr},
      {"set nothing 1", -1, 0, 0, "", "EvalEvent"},
  };
  for (const Case &c : cases) {
    // Each case gets a new interpreter, so neither EvalEvent nor ::output can remain from the case
    // before; the last case depends on that.
    Tcl_Interp *in = Make(QTATE_MODE_EVENT);
    ASSERT_NE(nullptr, in);
    std::string path = Write("network/agent/events/ev.tcl", std::string(c.body) + "\n");
    std::string error;
    ASSERT_EQ(QTATE_OK, sqtateif(&ctx_, in, path.c_str(), &error)) << c.body << ": " << error;
    // The outputs start with values that no case expects, which shows that the call sets all three
    // on failure too.
    uint8_t severity = 99;
    uint16_t count = 99;
    std::string results = "stale";
    int rc = sqtatece(&ctx_, in, &severity, &count, &results, &error);
    EXPECT_EQ(c.rc, rc) << c.body;
    EXPECT_EQ(c.severity, severity) << c.body;
    EXPECT_EQ(c.count, count) << c.body;
    EXPECT_EQ(c.results, results) << c.body;
    if (c.error) {
      EXPECT_NE(std::string::npos, error.find(c.error)) << c.body << ": " << error;
    } else {
      // The string was empty before the call, and a case without an error must leave it so.
      EXPECT_EQ("", error) << c.body;
    }
  }
}

TEST_F(Interp, VariablesAndCommandWords) {
  Tcl_Interp *in = Make(QTATE_MODE_JOB);
  ASSERT_NE(nullptr, in);

  // With a count of 0 or a null string no argv is made at all, not even an empty one.
  sqtateia(&ctx_, in, 0, "ignored");
  sqtateia(&ctx_, in, 3, nullptr);
  EXPECT_EQ("ok: 0", Eval(in, "info exists argv"));
  sqtateia(&ctx_, in, 3, "a {b c} [exit]");
  // The text is split but not evaluated: [exit] arrives as a plain word. Had it run, the test
  // process would have ended.
  EXPECT_EQ("ok: 3 {b c} {[exit]}", Eval(in, "list $argc [lindex $argv 1] [lindex $argv 2]"));

  EXPECT_EQ(QTATE_OK, sqtatesa(&ctx_, in, "zulmsg", "jobid", "17"));
  // The value is stored without substitution, so the dollar sign and the brackets come back as
  // they went in.
  EXPECT_EQ(QTATE_OK, sqtatesv(&ctx_, in, "plain", "$x [y]"));
  std::string v;
  EXPECT_EQ(QTATE_OK, sqtatega_GetArrayElement(&ctx_, in, "zulmsg", "jobid", &v));
  EXPECT_EQ("17", v);
  EXPECT_EQ(QTATE_TCLERROR, sqtatega_GetArrayElement(&ctx_, in, "zulmsg", "absent", &v));
  EXPECT_EQ("ok: {$x [y]}", Eval(in, "list $plain"));
  // A scalar cannot take an element: Tcl refuses.
  EXPECT_EQ(QTATE_TCLERROR, sqtatesa(&ctx_, in, "plain", "e", "1"));

  // Words are arguments as they stand: names from outside never run as code.
  Eval(in, "proc getPackageInfo {name} { return \"info of <$name>\" }");
  const char *words[] = {"getPackageInfo", "pkg; set ::owned 1 [set ::owned 2] $env(HOME)"};
  ASSERT_EQ(QTATE_OK, sqtateew_EvalWords(&ctx_, in, words, 2));
  EXPECT_STREQ("info of <pkg; set ::owned 1 [set ::owned 2] $env(HOME)>", sqtateir_InterpResult(in));
  // Neither set command inside the word was run, as the variable would exist otherwise.
  EXPECT_EQ("ok: 0", Eval(in, "info exists ::owned"));
  const char *one[] = {"getPackageInfo"};
  // Without its argument the procedure fails, and the Tcl error becomes the return code.
  EXPECT_EQ(QTATE_TCLERROR, sqtateew_EvalWords(&ctx_, in, one, 1));
}

TEST_F(Interp, HandleTablesAreSharedAndReset) {
  // The tables are allocated before the interpreters exist; creating two of them must keep this
  // allocation, since the pointer is compared below.
  ASSERT_EQ(0, sqtateha_AllocHandleTables(&ctx_));
  ZultclState *st = ctx_.zultcl;
  ASSERT_NE(nullptr, st);
  Tcl_Interp *a = Make(QTATE_MODE_JOB);
  Tcl_Interp *b = Make(QTATE_MODE_EVENT);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(st, ctx_.zultcl);
  // The logon handle carries the slot number, and the cursor handle adds a number after the dot.
  // Both land in slot 0 of the shared tables.
  ASSERT_EQ("ok: zultcl0", Eval(a, "zullogon clerk/quill-pw@sales"));
  ASSERT_EQ("ok: zultcl0.0", Eval(a, "zulopen zultcl0"));
  EXPECT_EQ(1, st->logons[0].in_use);
  EXPECT_EQ(1, st->cursors[0].in_use);
  // The reset works on the context and not on an interpreter: it marks the slots free, clears the
  // database pointers and puts the cursor's settings back to 10 rows per fetch and an end flag of
  // 1.
  sqtateca(&ctx_);
  EXPECT_EQ(0, st->logons[0].in_use);
  EXPECT_EQ(nullptr, st->logons[0].lda);
  EXPECT_EQ(0, st->cursors[0].in_use);
  EXPECT_EQ(nullptr, st->cursors[0].cda);
  EXPECT_EQ(10, st->cursors[0].rows_per_fetch);
  EXPECT_EQ(1, st->cursors[0].end_flag);
  // The slots are free for the next logon of any interpreter.
  EXPECT_EQ("ok: zultcl0", Eval(b, "zullogon clerk/quill-pw@sales"));
}

// A stand-in for the software-management library that records its calls.
struct FakeSwmngr {
  // The entry points are plain functions without an object, so the records are static and keep
  // their values between calls; the tests count on from them.
  static int init_calls, create_calls, last_mode, fail_create, saw_agent_commands;
  // Notes whether the interpreter it is given already has zullogon. The context is set before the
  // failures are decided, so it is there even when 1 is returned. A script that is not empty
  // counts as a failure, which makes the caller's empty string part of the test.
  static int init_once(SwmngrContext **context, Tcl_Interp *interp, const char *script, int mode) {
    init_calls++;
    last_mode = mode;
    saw_agent_commands = Tcl_Eval(interp, "info commands zullogon") == TCL_OK &&
                         std::string(Tcl_GetStringResult(interp)) == "zullogon";
    *context = reinterpret_cast<SwmngrContext *>(&init_calls);
    if (script[0] != '\0') return 1;
    if (mode == 2) {
      // TCL_STATIC hands Tcl the pointer without a copy; a string literal lives long enough for
      // that.
      Tcl_SetResult(interp, const_cast<char *>("error while doing agent init once"), TCL_STATIC);
      return 1;
    }
    return 0;
  }
  // The command is defined even when failure is asked for, so the caller has to go by the return
  // value.
  static int create_commands(SwmngrContext *, Tcl_Interp *interp, const char *, int) {
    create_calls++;
    Tcl_Eval(interp, "proc getPackageInfo {args} { return pkgs }");
    return fail_create;
  }
};
int FakeSwmngr::init_calls, FakeSwmngr::create_calls, FakeSwmngr::last_mode,
    FakeSwmngr::fail_create, FakeSwmngr::saw_agent_commands;

TEST_F(Interp, LibrarySetUpOncePerProcessAndPerInterpreter) {
  // Without the library the set-up succeeds and interpreters lack its commands.
  sqtateslb_SetSwmngr(nullptr);
  // With no entry points set this call has nothing to run and still reports success.
  EXPECT_EQ(0, sqtatesi(&ctx_, 0));
  Tcl_Interp *plain = Make(QTATE_MODE_JOB);
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ("ok: ", Eval(plain, "info commands getPackageInfo"));

  // The table is static, so it outlives the pointer registered from it.
  static const SwmngrEntryPoints fake = {FakeSwmngr::init_once, FakeSwmngr::create_commands,
                                         nullptr};
  sqtateslb_SetSwmngr(&fake);
  EXPECT_EQ(0, sqtatesi(&ctx_, 0));
  EXPECT_EQ(0, FakeSwmngr::saw_agent_commands);  // mode 0: a bare interpreter
  EXPECT_EQ(0, sqtatesi(&ctx_, 1));
  EXPECT_EQ(1, FakeSwmngr::saw_agent_commands);  // mode 1: the agent's commands first
  EXPECT_EQ(1, FakeSwmngr::last_mode);
  // In mode 2 the fake fails, and the caller must pass that on as 1.
  EXPECT_EQ(1, sqtatesi(&ctx_, 2));
  EXPECT_EQ(3, FakeSwmngr::init_calls);
  // The address of a counter serves as a recognizable context; it is compared but not dereferenced
  // by the fake.
  EXPECT_EQ(reinterpret_cast<SwmngrContext *>(&FakeSwmngr::init_calls), ctx_.swmngr);

  Tcl_Interp *with = Make(QTATE_MODE_JOB);
  ASSERT_NE(nullptr, with);
  EXPECT_EQ("ok: pkgs", Eval(with, "getPackageInfo x"));
  FakeSwmngr::fail_create = 1;
  // A failure of the library's command set-up makes the whole creation fail. The count below is 2
  // because the interpreter made without the library did not call it.
  EXPECT_EQ(nullptr, Make(QTATE_MODE_EVENT));
  EXPECT_EQ(2, FakeSwmngr::create_calls);
  // The entry points and counters outlast the test, so they are put back for the tests that follow
  // in this process.
  FakeSwmngr::fail_create = 0;
  sqtateslb_SetSwmngr(nullptr);
}

}  // namespace
