// The library's commands in an interpreter of this process, over a home laid
// out by scripts/mkhome: argument checks and their codes, the message tables,
// the registry and configuration lookups, programs, client configurations
// with change sets, the package repository and the installer callback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "swmngr.h"
#include "swmngr_home_fixture.h"
#include "swmngr_config.h"
#include "test_env.h"
#include "test_process.h"
#include "zcsm.h"

namespace {

class Commands : public zt::SwmngrHome {
 protected:
  // Runs the script as one word of a catch command in the chosen interpreter and returns the code
  // catch reports; the script's result or error text is left in ::test_result. That variable is
  // overwritten by the next call in the same interpreter.
  int eval(const std::string &script, std::string *result = nullptr, Tcl_Interp *in = nullptr) {
    // Through catch: the interpreter's top level would turn a message code into an error.
    Tcl_Interp *i = in ? in : interp;
    Tcl_Obj *words[3] = {Tcl_NewStringObj("catch", -1), Tcl_NewStringObj(script.c_str(), -1),
                         Tcl_NewStringObj("::test_result", -1)};
    // New Tcl objects start with no references, and Tcl_EvalObjv expects its caller to hold one on
    // each word for the whole call; the matching decrements free them afterwards.
    for (auto *w : words) Tcl_IncrRefCount(w);
    Tcl_EvalObjv(i, 3, words, TCL_EVAL_GLOBAL);
    for (auto *w : words) Tcl_DecrRefCount(w);
    // The result of catch is the script's completion code as decimal text, so a command that
    // returns 720961 is read here as that number.
    int code = std::atoi(Tcl_GetStringResult(i));
    if (result) *result = Tcl_GetVar(i, "::test_result", TCL_GLOBAL_ONLY);
    return code;
  }
  // A failed command is reported without ending the test, and its text is still returned, so the
  // caller's own comparison shows what came back.
  std::string ok(const std::string &script) {
    std::string r;
    EXPECT_EQ(eval(script, &r), TCL_OK) << script << ": " << r;
    return r;
  }
  std::string agent_dir() { return home.path() + "/network/agent"; }
};

TEST_F(Commands, MissingOrWrongArgumentsAnswerTheirCodes) {
  struct Case {
    const char *script;
    int code;
    const char *text;
  } cases[] = {
      {"executeProgram", 720961, "wrong # args: should be executeProgram"},
      {"executeProgram /bin/true -x", 720900, "bad option"},
      {"executeProgram /bin/true -args", 720900, "bad option"},
      {"executeProgram /bin/true -workingdir", 720900, "bad option"},
      {"executeProgram no-such-program-here", 720962, "no-such-program-here: program not found"},
      {"pr_setVar onlykey", 721012, "pr_setVar key value"},
      {"pr_getValue", 721014, "pr_getValue key"},
      {"pr_getValue never-set", 720997, "no value is stored"},
      {"registerPackage a b", TCL_ERROR, "registerPackage name"},
      {"registerPackage ../up b c d e f g", TCL_ERROR, "plain name"},
      {"removePackageFromRep", TCL_ERROR, "removePackageFromRep name"},
      {"removePackageFromRep nothere", TCL_ERROR, "package not registered"},
      {"getPackageInfo a b", TCL_ERROR, "getPackageInfo ?name?"},
      {"setPackageDir", 720979, "wrong number of arguments"},
      {"createStagingArea m p d", 720979, "wrong number of arguments"},
      {"createResponseFile t r", 720979, "wrong number of arguments"},
      {"runInstaller t", 720979, "wrong number of arguments"},
      {"invokeCallBack a b", 720979, "wrong number of arguments"},
      {"getRegistryValue HKEY_LOCAL_MACHINE key", 720899, "wrong number of arguments"},
      {"getRegistryValue HKEY_NOWHERE key value", 720937, "unknown registry root"},
      {"sltbev", 720899, "wrong number of arguments"},
      {"sltbevWindows", 720899, "wrong number of arguments"},
      {"getLanguageNT extra", 720899, "wrong number of arguments"},
      {"getAllInstalledProducts -os", 720899, "wrong number of arguments"},
      {"getAllInstalledProducts -x nt", 720941, "must be -os"},
      {"getAllInstalledProducts -os Solaris", 720915, "not supported: Solaris"},
      {"getAllInstalledProducts -os {Windows NT}", 720974, "no product home"},
      {"getPRDContents medium", TCL_ERROR, "wrong number of arguments"},
      {"getMediaType", 720979, "wrong number of arguments"},
      {"getMediaType /no/such/place", 720980, "unknown kind of drive"},
      {"cc_getAllConfigurations x", 721019, "cc_getAllConfigurations"},
      {"cc_getConfiguration", 721020, "cc_getConfiguration configuration"},
      {"cc_setConfiguration name desc t1 t2", 721025, "cc_setConfiguration"},
      {"cc_setClientConfigurations", 721031, "cc_setClientConfigurations client"},
      {"cc_endCCMChanges", 721030, "cc_endCCMChanges flag"},
      {"popup", TCL_ERROR, "wrong # arguments"},
      {"assert", TCL_ERROR, "wrong # args: should be \"assert command ?varName?\""},
  };
  // The text is looked for anywhere in the answer, as several commands put more words around it;
  // the code has to match exactly.
  for (const auto &c : cases) {
    std::string r;
    EXPECT_EQ(eval(c.script, &r), c.code) << c.script;
    EXPECT_NE(r.find(c.text), std::string::npos) << c.script << ": " << r;
  }
}

TEST_F(Commands, MessageTablesAndSubstitution) {
  // The set-up's nlsagent.1 gave this interpreter its table with slot 11.
  EXPECT_EQ(ok("nls_getMessage 721000"), "package not registered");
  // The slot is the number divided by 65536 and the message is the remainder: 786433 is slot 12,
  // message 1, while 721000 is slot 11, message 104.
  EXPECT_EQ(ok("nls_getMessage 786433"), "Message file not found:  ");  // slot 12 is empty
  // Names are matched to the placeholders in any letter case: Package fills %package% and HOME
  // fills %home%.
  EXPECT_EQ(ok("nls_getMessage 721096 Package zsql HOME /opt/z"), "package zsql installed into /opt/z");
  // Three words leave the last name without a value. The whole text then stays unfilled, including
  // %package%, which did have one.
  EXPECT_EQ(ok("nls_getMessage 721096 package zsql home"), "package %package% installed into %home%");
  EXPECT_EQ(ok("nls_getMessage 721097 package p"), "installing p: ");
  EXPECT_EQ(ok("nls_rootDir"), home.path() + "/network/mesg");
  // One table per interpreter: a second open fails until the first is closed.
  EXPECT_EQ(eval("nls_initMessageFile 12 swm network"), TCL_ERROR);
  ok("nls_uninitMessageFile");
  // With no table open the lookup is an error, unlike a lookup in an empty slot of an open table,
  // which answers with a text.
  EXPECT_EQ(eval("nls_getMessage 721000"), TCL_ERROR);
  // Neither refused open may leave a table behind, or the valid open after them would fail as a
  // second one.
  EXPECT_EQ(eval("nls_initMessageFile 11 longname network"), TCL_ERROR);
  EXPECT_EQ(eval("nls_initMessageFile 256 swm network"), TCL_ERROR);
  ok("nls_initMessageFile 11 swm network");
  EXPECT_EQ(ok("nls_getMessage 721000"), "package not registered");
}

TEST_F(Commands, RegistryValues) {
  // The first section names no root and is found under HKEY_LOCAL_MACHINE; the second spells its
  // root out. After C++ escaping the Path line holds a single backslash before "new", which must
  // come back as it is and not as a line break.
  zt::write_file(home / "config/registry.ini",
                 "[SOFTWARE\\Zulmar\\Agent]\nHome = /srv/zulmar\nPath = C:\\new\n"
                 "[HKEY_USERS\\.DEFAULT\\Zulmar]\nLang = us\n");
  struct Case {
    const char *script;
    int code;
    const char *result;
  } cases[] = {
      {"getRegistryValue HKEY_LOCAL_MACHINE {SOFTWARE\\Zulmar\\Agent} Home", TCL_OK, "/srv/zulmar"},
      {"getRegistryValue hkey_local_machine software/zulmar/agent home", TCL_OK, "/srv/zulmar"},
      {"getRegistryValue HKEY_LOCAL_MACHINE {SOFTWARE\\Zulmar\\Agent} Path", TCL_OK, "C:\\new"},
      {"getRegistryValue HKEY_USERS {.DEFAULT\\Zulmar} Lang", TCL_OK, "us"},
      {"getRegistryValue HKEY_LOCAL_MACHINE {SOFTWARE\\Other} Home", 720938, "the registry key cannot be opened"},
      {"getRegistryValue HKEY_LOCAL_MACHINE {SOFTWARE\\Zulmar\\Agent} Nope", 720939, "the registry value cannot be read"},
  };
  for (const auto &c : cases) {
    std::string r;
    EXPECT_EQ(eval(c.script, &r), c.code) << c.script;
    // The whole result is compared, so a missing key and a missing value are told apart by text as
    // well as by code. The second case also shows that letter case and the kind of slash do not
    // matter.
    EXPECT_EQ(r, c.result) << c.script;
  }
}

// A name is looked up in win.ini first and then in the file that ZUL_CONFIG names there. SHARED
// stands in both and must come from win.ini; "data dir" stands in the file alone.
TEST_F(Commands, ConfigurationLookupThroughWinIniAndTheFile) {
  // These lie on either side of the limit for a win.ini value: 255 characters are returned whole,
  // while 256 are passed over, so LONG gets its answer from the file.
  std::string v255(255, 'w'), v256(256, 'v');
  // Names compare with case ignored and runs of blanks counted as one, so "   Data   Dir " answers
  // to "data dir"; blanks around the value are dropped. A line without an equals sign does not
  // stop the reading.
  zt::write_file(scratch / "zulmar.cfg",
                 "# site settings\n"
                 "noequals line\n"
                 "   Data   Dir =  /srv/data  \n"
                 "SHARED = from file\n"
                 "LONG = file answer\n"
                 "alias = target\n"
                 "target = final value\n");
  zt::write_file(home / "config/win.ini", "[Zulmar]\nZUL_CONFIG = " + scratch / "zulmar.cfg" +
                                              "\nSHARED = from win.ini\nWIDE = " + v255 + "\nLONG = " + v256 + "\n");
  struct Case {
    const char *name;
    int code;
    std::string result;
  } cases[] = {
      {"shared", TCL_OK, "from win.ini"},
      {"WIDE", TCL_OK, v255},
      {"long", TCL_OK, "file answer"},
      {"data dir", TCL_OK, "/srv/data"},
      {"  DATA \t DIR ", TCL_OK, "/srv/data"},
      {"alias", TCL_OK, "target"},
      {"missing", 720940, "no such configuration variable"},
  };
  for (const auto &c : cases) {
    std::string r;
    // Passing the name through a variable hands its blanks and tabs to the command as one
    // untouched word.
    ASSERT_EQ(Tcl_SetVar(interp, "::name", c.name, 0) != nullptr, true);
    EXPECT_EQ(eval("sltbevWindows $::name", &r), c.code) << c.name;
    EXPECT_EQ(r, c.result) << c.name;
  }
  // Following values as names (flags bit 0) ends at the last value found.
  char out[64];
  SwmConfigStatus st;
  int n = swm_ConfigLookup(&st, "alias", 5, out, sizeof out, 1);
  // This must stop the test on failure: n becomes a string length below, and -2 converted to
  // size_t would be enormous. The expected 11 is the length of "final value", reached from alias
  // by way of target.
  ASSERT_EQ(n, 11);
  EXPECT_EQ(std::string(out, size_t(n)), "final value");
  // Without the flag the answer is "target", whose six characters do not fit in three bytes.
  EXPECT_EQ(swm_ConfigLookup(&st, "alias", 5, out, 3, 0), -2);
  EXPECT_EQ(st.code, SWM_CFG_TOOLONG);
  // A name of 32 characters gets the same code as an answer that does not fit, so the code alone
  // does not say which of the two was too long.
  EXPECT_EQ(swm_ConfigLookup(&st, std::string(32, 'n').c_str(), 32, out, sizeof out, 0), -2);
  EXPECT_EQ(st.code, SWM_CFG_TOOLONG);
  EXPECT_EQ(swm_ConfigLookup(&st, "x", 0, out, sizeof out, 0), -2);
  EXPECT_EQ(st.code, SWM_CFG_BADARG);
}

TEST_F(Commands, ProgramsRunWithAnArgumentVector) {
  // The result is the exit status as text; death by a signal reads as 128 plus its number, so
  // SIGTERM (15) gives 143. In the last case sh takes the words after its script as $0 and $1, and
  // the blank, the semicolon and $(x) must arrive unexpanded.
  struct Case {
    const char *script;
    const char *result;
  } cases[] = {
      {"executeProgram /bin/sh -args {-c {exit 7}}", "7"},
      {"executeProgram sh -args {-c {exit 3}}", "3"},
      {"executeProgram /bin/sh -args {-c {kill -TERM $$}}", "143"},
      {"executeProgram /bin/sh -args {-c {[ \"$0\" = 'a b;c' ] && [ \"$1\" = '$(x)' ]} {a b;c} {$(x)}}", "0"},
  };
  for (const auto &c : cases) EXPECT_EQ(ok(c.script), c.result) << c.script;
  // The redirection is relative, so both the place of the file and its content show the working
  // directory.
  ok("executeProgram /bin/sh -workingdir " + scratch.path() + " -args {-c {pwd > here}}");
  EXPECT_EQ(zt::read_file(scratch / "here"), scratch.path() + "\n");
  // A descriptor this process leaves open across exec does not reach the child.
  int fd = ::open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are the standard streams, which the child has anyway; a higher one is needed
  // for its absence to mean something.
  ASSERT_GT(fd, 2);
  // The shell looks for the number among its own descriptors and exits with 1 if it is there, so 0
  // means it was not passed on.
  EXPECT_EQ(ok("executeProgram /bin/sh -args {-c {[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 1; exit 0}}"),
            "0");
  ::close(fd);
}

TEST_F(Commands, ClientConfigurationsAndChangeSets) {
  std::string err;
  ASSERT_EQ(registerClient("pc1", "Windows", "4.0", 1, &err), 0) << err;
  ASSERT_EQ(registerClient("pc2", "nt", "5.1", 0, &err), 0) << err;
  ASSERT_EQ(recordInstalledProduct("/opt/zh", nullptr, "zsql", "SQL client", "2.3", "120", &err), 0) << err;
  EXPECT_EQ(ok("getAllClients"), "{pc1 Windows 4.0} {pc2 nt 5.1}");
  // Both clients are registered, but the delta lists pc1, registered with 1 as fourth argument,
  // and not pc2, registered with 0.
  EXPECT_EQ(ok("getClientDelta"), "{{pc1 Windows 4.0} A}");
  EXPECT_EQ(ok("isZCSMHost"), "0");

  // A change set rolled back leaves nothing behind.
  ok("cc_startCCMChanges");
  ok("cc_setConfiguration base {Base set} t1 t2 t3 zsql zmissing");
  // The interpreter that holds the change set reads its own changes before they are committed.
  EXPECT_EQ(ok("cc_getAllConfigurations"), "base");
  EXPECT_EQ(ok("cc_endCCMChanges 0"), "");
  EXPECT_EQ(ok("cc_getAllConfigurations"), "");

  // A committed one stays, and reads of another interpreter see it.
  ok("cc_startCCMChanges");
  ok("cc_setConfiguration base {Base set} t1 t2 t3 zsql zmissing");
  ok("cc_setConfiguration empty {No products} a b c");
  ok("cc_setConflictResolution keep newest ask");
  ok("cc_setClientConfigurations pc1 base empty");
  // The flag is read by value and not compared with the text "1": 01 commits as well.
  EXPECT_EQ(eval("cc_endCCMChanges 01"), TCL_OK);
  Tcl_Interp *other = Tcl_CreateInterp();
  // The second interpreter gets its commands over the same context but did not take part in the
  // change set, so what it reads is what was committed.
  ASSERT_EQ(swmngrCreateCommands(ctx, other, "", 1), 0);
  std::string r;
  EXPECT_EQ(eval("cc_getAllConfigurations", &r, other), TCL_OK);
  EXPECT_EQ(r, "base empty");
  // Product details come from the installed record. zmissing has none, so it is still listed but
  // with its middle fields empty.
  EXPECT_EQ(ok("cc_getConfiguration base"),
            "{Base set} {t1 t2 t3} {{zsql {SQL client} 2.3 120 Windows} {zmissing {} {} {} Windows}}");
  EXPECT_EQ(ok("cc_getConfiguration empty"), "{No products} {a b c} {}");
  EXPECT_EQ(ok("getClientConfigurations pc1"), "base empty");
  EXPECT_EQ(ok("getConflictResolution"), "keep newest ask");
  EXPECT_EQ(ok("getClientDelta"), "");
  EXPECT_EQ(ok("cc_getInstalledProducts"), "zsql");
  // The system name is matched in any letter case.
  EXPECT_EQ(ok("getAllInstalledProducts -os {WINDOWS NT}"), "{zsql {SQL client} 2.3 120}");
  EXPECT_EQ(eval("cc_getConfiguration nothing", &r), TCL_ERROR);
  EXPECT_NE(r.find("unknown configuration nothing"), std::string::npos);
  // Outside a change set the removal takes effect at once.
  ok("cc_unsetConfiguration empty");
  EXPECT_EQ(ok("cc_getAllConfigurations"), "base");

  // A holder deleted in the middle of its change set releases it and drops its changes.
  ASSERT_EQ(eval("cc_startCCMChanges", &r, other), TCL_OK);
  ASSERT_EQ(eval("cc_setConfiguration half {} a b c", &r, other), TCL_OK);
  // The deletion has to release the change set, or the start on the next line would wait for a
  // holder that no longer exists.
  Tcl_DeleteInterp(other);
  ok("cc_startCCMChanges");
  EXPECT_EQ(ok("cc_getAllConfigurations"), "base");
  ok("cc_startCCMChanges");  // the holder starting again does not wait for itself
  ok("cc_endCCMChanges 1");
}

TEST_F(Commands, PackageRepository) {
  EXPECT_EQ(ok("getPackageInfo"), "");
  EXPECT_EQ(ok("getPackageDir"), agent_dir() + "/packages");
  EXPECT_EQ(ok("registerPackage p q r s t u w"), "package registered");
  // The answer is not in the order of the arguments: it gives the first, third, second, fourth,
  // seventh and fifth, and leaves out the sixth. So p q r s t u w comes back as p r q s w t.
  EXPECT_EQ(ok("getPackageInfo p"), "{p r q s w t}");
  std::string r;
  // A name that is already registered is refused, and the query below shows that the first record
  // is kept unchanged.
  EXPECT_EQ(eval("registerPackage p 1 2 3 4 5 6", &r), TCL_ERROR);
  EXPECT_EQ(r, "the store refused the record");
  EXPECT_EQ(ok("getPackageInfo p"), "{p r q s w t}");
  ok("registerPackage second {A label} /pk/second 1.0 /media 10 {x y}");
  EXPECT_EQ(ok("setPackageDir /srv/stage"), "/srv/stage");
  // Without a name the answer lists every package and then, once one has been set, the package
  // directory as a last element.
  EXPECT_EQ(ok("getPackageInfo"), "{{p r q s w t} {second /pk/second {A label} 1.0 {x y} /media} /srv/stage}");
  // Names from outside are words, never script.
  EXPECT_EQ(eval("getPackageInfo {p]; pr_setVar owned 1; list [}", &r), TCL_ERROR);
  EXPECT_EQ(r, "package not registered");
  // Had the bracketed part of the name been run as script, this key would now hold 1.
  EXPECT_EQ(eval("pr_getValue owned"), 720997);
  ok("removePackageFromRep p");
  EXPECT_EQ(eval("getPackageInfo p", &r), TCL_ERROR);

  // A new set-up of the process reads the directory back from the store.
  Tcl_Interp *again = Tcl_CreateInterp();
  // A separate context begins with nothing from the first one, so /srv/stage has to come from the
  // files under the shared home.
  SwmngrContext *second = nullptr;
  ASSERT_EQ(swmngrInitOnce(&second, again, "", 2), 0);
  EXPECT_EQ(eval("getPackageDir", &r, again), TCL_OK);
  EXPECT_EQ(r, "/srv/stage");
  Tcl_DeleteInterp(again);
}

TEST_F(Commands, InstallerCallbackWordsAndAnswers) {
  // invokeCallBack runs ZMCallback in the callback interpreter, whose set-up script defines it.
  zt::write_file(agent_dir() + "/tcl/mcinit.tcl",
                 "proc ZMCallback {tag flag args} { return [list $tag $flag [llength $args] {*}$args] }\n");
  // The script has to be in place before this call, because a thread's first invokeCallBack makes
  // the callback interpreter. Each item arrives as an argument of its own, hence the count of 2.
  EXPECT_EQ(ok("invokeCallBack T 1 {{alpha {one two}} {beta {three four}}}"),
            "T 1 2 {alpha {one two}} {beta {three four}}");
  EXPECT_EQ(ok("invokeCallBack {x]; pr_setVar owned 1; list [} 0 {}"), "{x]; pr_setVar owned 1; list [} 0 0");
  EXPECT_EQ(eval("pr_getValue owned"), 720997);

  // The kit's questions reach ZMCallback of the calling interpreter; its answers steer the staging.
  ok("proc ZMCallback {tag flag args} { lappend ::calls [list $tag $flag {*}$args]; return {{products ztools}} }");
  std::string medium = zt::source_dir() + "/tests/fixtures/swmngr/medium";
  // The paths are pasted in unquoted, so they must hold no blanks or Tcl special characters.
  ok("createStagingArea " + medium + " kit " + scratch.path() + " mytag");
  // A single element in ::calls means that the question was asked once, with both products on
  // offer. The answer names ztools alone, so zsql must be missing from the staged tree.
  EXPECT_EQ(ok("set ::calls"), "{mytag 1 {package kit} {medium " + medium + "} {products {zsql ztools}}}");
  EXPECT_TRUE(zt::read_file(scratch / "kit/products/ztools/share/tools.txt") == "tools\n");
  EXPECT_FALSE(access((scratch / "kit/products/zsql").c_str(), F_OK) == 0);
  std::string r;
  // Replacing the procedure with one that raises an error shows that a failing callback fails the
  // staging too, rather than counting as an empty answer.
  ok("proc ZMCallback {args} { error broken }");
  EXPECT_EQ(eval("createStagingArea " + medium + " kit2 " + scratch.path() + " t", &r), TCL_ERROR);
  EXPECT_NE(r.find("callback failed"), std::string::npos) << r;
}

}  // namespace
