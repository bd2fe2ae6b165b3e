// The agent commands and the instance start and stop commands in real
// interpreters over a SQLite database in a temporary home.
#include "zultcl_fixture.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "rpc_records.h"

namespace {

using Case = ZultclCase;

// Runs the job commands in an interpreter of mode 2 and reads the instance state straight from the
// database file, so a test can compare what a command answered with what it really left behind.
// The environment variables that tests here set are removed again after each test.
class ZultclJob : public ZultclFixture {
 protected:
  // With mode 2 the default interpreter has zulstart, zulstop and zuljob; interpreters made with 0
  // or 1 lack them, as JobCommandsExistOnlyInJobInterpreters checks.
  int Mode() const override { return 2; }
  void TearDown() override {
    // The environment belongs to the whole process, so a leftover ZULMAR_SID would give a later
    // test a default initialisation file where it expects none. Unsetting a variable that was
    // never set does no harm.
    unsetenv("ZULMAR_SID");
    unsetenv("ZULT_BASE");
    ZultclFixture::TearDown();
  }
  // The instance state of the test database: "down", "started", "mounted",
  // "open", with " restricted" when it is.
  std::string State() {
    ZulInstanceState st;
    int restricted = 0;
    // On failure st may hold no value, so it must not be used as an index. "unreadable" equals no
    // expected state, so the comparison fails with a readable word.
    if (zuldb_ReadState(db_.c_str(), &st, &restricted) != 0) return "unreadable";
    // The order must follow the values of ZulInstanceState, because st is the index: 3 with
    // restricted set gives "open restricted".
    static const char* const names[] = {"down", "started", "mounted", "open"};
    return std::string(names[st]) + (restricted ? " restricted" : "");
  }
};

TEST_F(ZultclJob, AgentCommandsAnswerAndRefuseTheirArguments) {
  std::string jobs = home_.home() + "/network/agent/jobs";
  std::filesystem::create_directories(jobs);
  // A Tcl script's result is that of its last command, here 42. The first command leaves a global
  // variable behind, by which the test later sees which interpreter ran the job.
  std::ofstream(jobs + "/answer.tcl") << "set ::ran_in_caller 1\nexpr {6 * 7}\n";
  std::ofstream(jobs + "/broken.tcl") << "error {job went wrong}\n";
  std::string config = home_.home() + "/config";
  std::filesystem::create_directories(config);
  // ZULT_REGONLY exists only in this file and ZULT_BASE only in the environment, so the zulregfind
  // rows cover both sources. After the C++ escapes the file holds single backslashes, as in
  // D:\reg\path.
  std::ofstream(config + "/registry.ini") << "[SOFTWARE\\ZULMAR]\nZULT_REGONLY = D:\\reg\\path\n";
  setenv("ZULT_BASE", "C:\\zul", 1);
  // In zulregfind each %name% is replaced and backslashes become slashes:
  // x%ZULT_BASE%y%ZULT_REGONLY% gives x, C:/zul, y and D:/reg/path joined. An odd number of
  // percent signs is a mismatch, as the three in %ZULT_BASE%%b, while %%x has a pair with no name
  // between. A word without percent signs is looked up only as a whole, so a/ZULT_BASE comes back
  // unchanged. The job name ../jobs/answer is refused although that path would lead to answer.tcl.
  const Case cases[] = {
      {"zultime now", "error: zultime : takes no arguments "},
      {"zulfail ZUL-0042", "error: ZUL-0042"},
      {"zulfail {two words}", "error: two words"},
      {"zulfail", "error: zulfail : <FAC-NNNN | error_text> is needed "},
      {"zulfail a b", "error: zulfail : <FAC-NNNN | error_text> is needed "},
      {"zulsleep 0", "ok: "},
      {"zulsleep -4", "ok: "},
      {"zulsleep", "error: zulsleep : time(secs) "},
      {"zulsleep 1 2", "error: zulsleep : time(secs) "},
      {"zulregfind {%ZULT_BASE%\\bin}", "ok: C:/zul/bin"},
      {"zulregfind {x%ZULT_BASE%y%ZULT_REGONLY%}", "ok: xC:/zulyD:/reg/path"},
      {"zulregfind ZULT_REGONLY", "ok: D:/reg/path"},
      {"zulregfind ZULT_BASE", "ok: C:/zul"},
      {"zulregfind {a\\b\\c}", "ok: a/b/c"},
      {"zulregfind a/ZULT_BASE", "ok: a/ZULT_BASE"},
      {"zulregfind {%%x}", "error: Invalid translation: %%x"},
      {"zulregfind {a%ZULT_BASE}", "error: Mismatching %'s: a%ZULT_BASE"},
      {"zulregfind {%ZULT_BASE%%b}", "error: Mismatching %'s: %ZULT_BASE%%b"},
      {"zulregfind ZULT_NOPE", "error: Registry lookup failed for ZULT_NOPE"},
      {"zulregfind {%ZULT_NOPE%x}", "error: Registry lookup failed for ZULT_NOPE: %ZULT_NOPE%x"},
      {"zulregfind", "error: zulregfind : registry_variable "},
      {"zuljob answer", "ok: 42"},
      {"zuljob /answer", "ok: 42"},
      {"zuljob broken", "error: job went wrong"},
      {"zuljob nosuch", "error: zuljob : job nosuch does not exist"},
      {"zuljob ../jobs/answer", "error: zuljob : job ../jobs/answer does not exist"},
      {"zuljob", "error: zuljob : job_name "},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.script), c.result) << c.script;
  // The job script runs in the calling interpreter.
  EXPECT_EQ(Eval("set ::ran_in_caller"), "ok: 1");
  // The time changes from run to run, so only its shape is compared. regex_match must cover the
  // whole string, so a trailing newline would fail, and a day below ten is padded with a space, as
  // in " 5".
  std::string now = Eval("zultime");
  EXPECT_TRUE(std::regex_match(now, std::regex("ok: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d "
                                               "\\d\\d:\\d\\d:\\d\\d \\d{4}")))
      << now;
}

TEST_F(ZultclJob, JobCommandsExistOnlyInJobInterpreters) {
  Tcl_Interp* plain = NewInterp(0);
  Tcl_Interp* event = NewInterp(1);
  for (const char* cmd : {"zulstart", "zulstop", "zuljob"}) {
    // For an unknown name "info commands" gives an empty result and no error, so "ok: " means that
    // the command is absent. The check in the default interpreter shows that the name itself is
    // spelled right.
    std::string probe = std::string("info commands ") + cmd;
    EXPECT_EQ(Eval(probe), std::string("ok: ") + cmd);
    EXPECT_EQ(Eval(probe, plain), "ok: ");
    EXPECT_EQ(Eval(probe, event), "ok: ");
  }
  for (const char* cmd : {"zultime", "zulfail", "zulsleep", "zulregfind"})
    EXPECT_EQ(Eval(std::string("info commands ") + cmd, event), std::string("ok: ") + cmd);
  // An event script cannot hold the work loop longer than the cap.
  ctx_.zultcl->event_sleep_cap_ms = 0;
  // The cap was changed after this interpreter was made, so it has to be read when the command
  // runs. If it were ignored, the test would hang for some three years.
  EXPECT_EQ(Eval("zulsleep 100000000", event), "ok: ");
  Tcl_DeleteInterp(plain);
  Tcl_DeleteInterp(event);
}

TEST_F(ZultclJob, StartAndStopDriveTheInstanceState) {
  // The last part of this test finds this file through ZULMAR_SID=sales, so both its name and its
  // directory matter.
  std::string init = home_.home() + "/database/initsales.zul";
  std::ofstream(init) << "# test instance\ndb_name = sales\n";
  std::string bad_init = home_.home() + "/database/bad.zul";
  std::ofstream(bad_init) << "this is not a parameter line\n";
  // The steps form one sequence: each starts in the state the step before it left, so they can't
  // be reordered. Role and mode words are taken in either case, and the file may follow them. The
  // empty words in the last step count as not given, so the command looks for a default file and
  // fails.
  struct Step {
    std::string script, result, state;
  } steps[] = {
      {"zulstop internal/gannet-pw@sales later", "error: zulstop Invalid parameter", "open"},
      {"zulstop internal/gannet-pw@sales", "ok: ", "down"},
      // Without ZULMAR_SID there is no default initialisation file.
      {"zulstart internal/gannet-pw@sales", "error: zulstart : Failed to open init.zul file",
       "down"},
      {"zulstart internal/gannet-pw@sales " + bad_init, "error: zulstart: Failed to start instance",
       "down"},
      {"zulstart internal/gannet-pw@sales " + init, "ok: ", "open"},
      {"zulstart internal/gannet-pw@sales " + init, "error: zulstart: Failed to start instance",
       "open"},
      {"zulstop sysop/op-pw@sales sysoper immediate", "ok: ", "down"},
      {"zulstart sysop/op-pw@sales sysoper restrict " + init, "ok: ", "open restricted"},
      {"zulstop sysop/op-pw@sales SYSDBA ABORT", "ok: ", "down"},
      {"zulstop sysop/op-pw@sales SYSDBA ABORT", "error: zulstop: Failed to abort database",
       "down"},
      {"zulstart sysop/op-pw@sales {} SYSDBA {}", "error: zulstart : Failed to open init.zul file",
       "down"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(Eval(s.script), s.result) << s.script;
    // The state is compared after refused steps too, since these must change nothing: a second
    // start leaves the instance open, and an unknown word such as "later" doesn't stop it.
    EXPECT_EQ(State(), s.state) << s.script;
  }
  EXPECT_EQ(Eval("zulstart internal/gannet-pw@sales"),
            "error: zulstart : Failed to open init.zul file");
  // The same command failed just above, so the variable alone makes the difference.
  setenv("ZULMAR_SID", "sales", 1);
  EXPECT_EQ(Eval("zulstart internal/gannet-pw@sales"), "ok: ");
  EXPECT_EQ(State(), "open");
  // A failing step leaves the library's code and the fixed text.
  EXPECT_EQ(Eval("zulstart internal/gannet-pw@sales"), "error: zulstart: Failed to start instance");
  EXPECT_EQ(Msg("rc"), "1081");
  EXPECT_EQ(Msg("errortxt"), "Database Startup Failed. Check zulmsg(rc) for error code.");
}

TEST_F(ZultclJob, PrivilegeComesFromTheDatabaseNotFromTheLogonText) {
  char err[256];
  // This name begins with "internal", so a check that only searched the logon text would let it
  // through. The rows below need the user, hence ASSERT.
  ASSERT_EQ(zuldb_SetUser(db_.c_str(), "internalist", "pw-internal", 0, err, sizeof err), 0) << err;
  std::string init = home_.home() + "/database/init.zul";
  std::ofstream(init) << "db_name = sales\n";
  // Texts holding "internal" give no privilege, and a privileged user gets
  // it only by asking for a role.
  const Case refused[] = {
      {"zulstop sysop/op-pw@sales", "error: zulstop: Failed to shutdown database"},
      {"zulstop internalist/pw-internal@sales", "error: zulstop: Failed to shutdown database"},
      {"zulstop internalist/pw-internal@sales SYSDBA", "error: zulstop: Failed to logon"},
      {"zulstop clerk/quill-pw@sales ABORT", "error: zulstop: Failed to abort database"},
      {"zulstop clerk/quill-pw@sales SYSOPER", "error: zulstop: Failed to logon"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(Eval(c.script), c.result) << c.script;
    EXPECT_EQ(Msg("rc"), "1031") << c.script;
    EXPECT_EQ(Msg("errortxt"), "Database Shutdown Failed. Check zulmsg(rc) for error code.");
  }
  EXPECT_EQ(State(), "open");
  // The user and password are those of the first refused row; only the role is added.
  EXPECT_EQ(Eval("zulstop sysop/op-pw@sales sysdba"), "ok: ");
  EXPECT_EQ(Eval("zulstart internalist/pw-internal@sales " + init),
            "error: zulstart: Failed to logon");
  // The instance is down now, so a logon without a role fails with another code than the refused
  // stops above. Even sysop gets it until it asks for a role.
  EXPECT_EQ(Msg("rc"), "1034");
  EXPECT_EQ(State(), "down");
  EXPECT_EQ(Eval("zulstart sysop/op-pw@sales " + init), "error: zulstart: Failed to logon");
  EXPECT_EQ(Msg("rc"), "1034");
  EXPECT_EQ(Eval("zulstart sysop/op-pw@sales " + init + " sysdba"), "ok: ");
  EXPECT_EQ(State(), "open");
}

TEST_F(ZultclJob, StartAndStopUsage) {
  // The counts lie just outside the accepted range: zulstart takes one to four words and zulstop
  // one to three.
  const Case cases[] = {
      {"zulstart", "error: wrong # args: zulstart connect_str [file] [SYSDBA|SYSOPER] [RESTRICT]"},
      {"zulstart a b c d e", "error: wrong # args: zulstart connect_str [file] [SYSDBA|SYSOPER] [RESTRICT]"},
      {"zulstop", "error: wrong # args: zulstop connect_str [SYSDBA|SYSOPER] [IMMEDIATE|ABORT]"},
      {"zulstop a b c d", "error: wrong # args: zulstop connect_str [SYSDBA|SYSOPER] [IMMEDIATE|ABORT]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.script), c.result) << c.script;
}

TEST_F(ZultclJob, RemoteCommandsRefuseWithoutEndingTheProcess) {
  // Without an agent to call, each command fails with its own message.
  const Case cases[] = {
      {"zulreportevent /a/b/c", "error: zulreportevent eventName object severity message [results]"},
      {"zulreportevent a/b/c/d obj 1 msg", "error: Invalid event name."},
      {"zulreportevent /a/b/c obj 1 msg", "error: Invalid event name."},
      {"zulreportevent /a/b/c/d obj 1 msg {x \"y}", "error: unmatched open quote in list"},
      {"zulreportevent /a/b/c/d obj 1 msg {x y z}",
       "error: zulreportevent : Failed to send unsolicited event"},
      {"zuljobstat addr", "error: zuljobstat : address [NLS-MSG | status-text]"},
      {"zuljobstat 127.0.0.1 {half way}", "error: zuljobstat : Failed to send intermediate status"},
      {"zulgetfile a b c txt",
       "error: wrong usage zulgetfile :  destination_address remote_file local_file ?bin?"},
      {"zulgetfile a b", "error: wrong usage zulgetfile :  destination_address remote_file local_file ?bin?"},
      {"zulgetfile a b c BINARY", "error: zulgetfile : Failed to get file b from a"},
      {"zulinfo a b", "error: wrong # of arguments zulinfo :  ?destination_address?"},
      {"zulinfo somewhere", "error: zulinfo : Failed to retrieve agent info from somewhere"},
      {"zulpkginfo a", "error: wrong # of arguments zulpkginfo :  destination_address pkgname"},
      {"zulpkginfo a pkg", "error: zulpkginfo : Failed to retrieve pkginfo info from a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.script), c.result) << c.script;
  EXPECT_EQ(Msg("rc"), "-1");
}

TEST_F(ZultclJob, InfoDescribesTheAgentAsATclList) {
  EXPECT_EQ(Eval("zulinfo"), "ok: 0 {} {}");
  // The unbalanced brace and the space test the list quoting, since joining the texts plainly
  // would break the list. The casts are there because the fields are not const; the literals must
  // not be written to.
  AddressDatabase dbs[2] = {{const_cast<char*>("SALES"), const_cast<char*>("sales"),
                             const_cast<char*>("/srv/zul")},
                            {const_cast<char*>("T{1"), const_cast<char*>("test db"),
                             const_cast<char*>("/srv/a b")}};
  AddressRecord rec{};
  rec.database_count = 2;
  rec.databases = dbs;
  rec.address = const_cast<char*>("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748))");
  rec.spawn_address = const_cast<char*>("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1749))");
  // The context only borrows this local record, so the pointer is cleared at the end, before the
  // record goes out of scope and TearDown runs.
  ctx_.addresses = &rec;
  // The path 1 1 1 means the database list, its second entry, and that entry's second field.
  // Fields come out in another order than in the struct: the first one, T{1, is last.
  EXPECT_EQ(Eval("set i [zulinfo]; list [llength $i] [lindex $i 0] [lindex $i 1 1 1] [lindex $i 1 1 2]"),
            "ok: 4 2 {/srv/a b} T\\{1");
  EXPECT_EQ(Eval("lindex [zulinfo] 1 0"), "ok: sales /srv/zul SALES");
  EXPECT_EQ(Eval("lindex [zulinfo] 3"), "ok: (ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1749))");
  ctx_.addresses = nullptr;
}

}  // namespace
