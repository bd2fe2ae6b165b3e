// The library as the loadable package Swmngr in real tclsh processes over a
// home laid out by scripts/mkhome: its commands, two processes writing the
// persistence store at once, a killed lock holder, a child's descriptors, the
// repository seen by two processes, a package staged from a medium and
// installed into a product home, and the trace and assert commands.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "test_env.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;

// Each test builds a new home and scratch directory, so nothing one test stores is seen by
// another. The fixture does not call the library itself: it writes a Tcl script, runs it in a
// child tclsh and judges the output, the exit code and the files left in the home.
class Tclsh : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home.path()}, {}, scratch.path());
    // A fatal failure in SetUp makes gtest skip the test body, so a home that could not be laid
    // out is reported once, with the error text of mkhome.
    ASSERT_EQ(zt::run_to_end(mk), 0) << mk.err();
  }

  // TCLLIBPATH is where package require looks for Swmngr. Leak detection is off because a leak
  // report at the end of a sanitized tclsh would make its exit code non-zero and fail the test.
  std::map<std::string, std::string> env() {
    std::map<std::string, std::string> e{{"ZULMAR_HOME", home.path()},
                                         {"ZULMAR_MESSAGES", zt::source_dir() + "/messages"},
                                         {"TCLLIBPATH", ZT_SWMNGR_PKG_DIR},
                                         {"ZULMAR_CONFIG_DIR", ""},
                                         {"ZULMAR_MESSAGEBOX", ""},
                                         {"ASAN_OPTIONS", "detect_leaks=0"}};
    // An empty literal means there is nothing to preload, and the variable is then left out of the
    // map.
    if (*ZT_TCL_PRELOAD) e["LD_PRELOAD"] = ZT_TCL_PRELOAD;
    return e;
  }

  // Starts tclsh on a script (package required first).
  std::unique_ptr<zt::Child> start(const std::string &script, std::map<std::string, std::string> extra = {}) {
    // The counter gives each script a file of its own (script0.tcl, script1.tcl), so two processes
    // of one test can run side by side without overwriting each other's script.
    std::string file = scratch / ("script" + std::to_string(scripts++) + ".tcl");
    zt::write_file(file, "package require Swmngr\n" + script);
    auto e = env();
    // Assignment replaces a default of the same name: a test that passes ZULMAR_MESSAGEBOX as "ok"
    // overrides the empty value set by env().
    for (auto &[k, v] : extra) e[k] = v;
    return std::make_unique<zt::Child>(std::vector<std::string>{"/usr/bin/tclsh", file}, e, scratch.path());
  }

  // Runs a script to its end; returns its standard output, failing the test on a non-zero exit.
  std::string run(const std::string &script, std::map<std::string, std::string> extra = {}) {
    auto c = start(script, extra);
    int rc = zt::run_to_end(*c, 120);
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // string. After a failure here the output is still returned, and the caller's comparison runs
    // as well.
    EXPECT_EQ(rc, 0) << script << "\n" << c->err();
    return c->out();
  }

  // Where the tests look for the stores and the staged packages; the agentDir command is expected
  // to return the same path.
  std::string agent_dir() { return home.path() + "/network/agent"; }

  zt::TempDir home, scratch;
  int scripts = 0;
};

TEST_F(Tclsh, EveryCommandIsThere) {
  const char *names[] = {
      "runInstaller", "registerPackage", "removePackageFromRep", "getPackageInfo", "createStagingArea",
      "createResponseFile", "getPackageDir", "setPackageDir", "invokeCallBack", "getClientDelta", "getAllClients",
      "cc_getAllConfigurations", "cc_getConfiguration", "getClientConfigurations", "getClientProducts",
      "getConflictResolution", "isZCSMHost", "cc_setConfiguration", "cc_unsetConfiguration",
      "cc_setConflictResolution", "cc_setClientConfigurations", "cc_getInstalledProducts", "cc_startCCMChanges",
      "cc_endCCMChanges", "pr_setVar", "pr_getValue", "getRegistryValue", "sltbev", "sltbevWindows", "getLanguageNT",
      "getAllInstalledProducts", "nop", "getOperatingSystemVersion", "getPRDContents", "getMediaType",
      "executeProgram", "generateUniqueFileName", "agentDir", "nls_initMessageFile", "nls_uninitMessageFile",
      "nls_getMessage", "nls_rootDir", "traceOn", "traceOff", "popup", "assert"};
  std::string script;
  // info commands gives a list of the matching names, so its length is 1 for a command that exists
  // and 0 for one that is missing.
  for (const char *n : names) script += std::string("puts [llength [info commands ") + n + "]]\n";
  // A second interpreter of the process gets the commands over the same context.
  script += "interp create second\nsecond eval {package require Swmngr; pr_setVar from second}\n"
            "puts [pr_getValue from]\nputs [agentDir]\n";
  // One "1" line is expected for each entry of the array, so a name added above needs no change
  // here.
  std::string expect;
  for (size_t i = 0; i < std::size(names); i++) expect += "1\n";
  EXPECT_EQ(run(script), expect + "second\n" + agent_dir() + "\n");
  // The files exist because the run above has used the stores. The mask drops the file type bits.
  // With a umask of 022 a plain creation with 0660 would end as 0640, so under such a umask the
  // second check also shows that the mode does not depend on it.
  struct stat st;
  ASSERT_EQ(stat((agent_dir() + "/PERSIST").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((agent_dir() + "/PACKAGE.idx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(Tclsh, TwoProcessesWritingTheStoreLoseNothing) {
  // Each process writes 100 keys of its own (a0 holds va0, b0 holds vb0) and after each one
  // overwrites a single key, lasta or lastb. That mixes new records with repeated changes of an
  // old one, 200 writes per process.
  const char *loop = "for {set i 0} {$i < 100} {incr i} { pr_setVar %s$i v%s$i; pr_setVar last%s $i }\n";
  char a[256], b[256];
  std::snprintf(a, sizeof a, loop, "a", "a", "a");
  std::snprintf(b, sizeof b, loop, "b", "b", "b");
  // Both are started before either is waited for; waiting for the first before starting the second
  // would run them in turn and test no concurrency.
  auto first = start(a), second = start(b);
  ASSERT_EQ(zt::run_to_end(*first, 240), 0) << first->err();
  ASSERT_EQ(zt::run_to_end(*second, 240), 0) << second->err();
  // A third process reads the result, so what is checked is what reached the files. A key counts
  // as bad if it is missing or holds another value; when catch reports an error the || stops
  // before $v is compared.
  std::string out = run(
      "set bad {}\nforeach p {a b} { for {set i 0} {$i < 100} {incr i} {"
      " if {[catch {pr_getValue $p$i} v] || $v ne \"v$p$i\"} { lappend bad $p$i } } }\n"
      "puts [list [llength $bad] [pr_getValue lasta] [pr_getValue lastb]]\n");
  // No bad keys, and both repeated keys hold the value of the last turn, 99: no older value came
  // back over a newer one.
  EXPECT_EQ(out, "0 99 99\n");
}

TEST_F(Tclsh, AKilledLockHolderDoesNotBlockTheNextCaller) {
  // A process of its own holds the store's lock file and is then killed.
  std::string lock = agent_dir() + "/PERSIST.lck";
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  // The child leaves through _exit, so it does not run the exit handlers and flush the buffers it
  // shares by copy with the test program. pause returns after a handled signal, hence the loop
  // around it.
  if (holder == 0) {
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
    for (;;) pause();
  }
  // The probe opens the file anew, because flock belongs to the open file and a new opening
  // conflicts with the child's. Until the child has created the file the open fails and the answer
  // is no. If the probe itself gets the lock, the close gives it back and the next turn tries
  // again.
  ASSERT_TRUE(zt::eventually(30, [&] {
    int fd = ::open(lock.c_str(), O_RDONLY);
    bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    return held;
  }));
  // The writer starts while the lock is held. Whether it reaches the lock before or after the
  // kill, it must finish: the kernel drops a flock when the last descriptor of its holder is
  // closed, which the death of the process does.
  auto writer = start("pr_setVar after kill\nputs [pr_getValue after]\n");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_EQ(zt::run_to_end(*writer, 60), 0) << writer->err();
  EXPECT_EQ(writer->out(), "kill\n");
}

TEST_F(Tclsh, ChildExitCodeAndOnlyStandardDescriptors) {
  // The file stays open in tclsh while the children run. The second shell lists its own
  // descriptors, so one passed on beyond the standard three would show as a further line. The
  // braces keep Tcl from substituting $$, and the flush puts the buffered 7 ahead of what the
  // child writes straight to the same output.
  std::string out = run(
      "set f [open " + scratch / "open.txt" + " w]\n"
      "puts [executeProgram /bin/sh -args {-c {exit 7}}]\n"
      "flush stdout\n"
      "executeProgram /bin/sh -args {-c {ls /proc/$$/fd}}\n");
  // 7 is the exit code as executeProgram returns it; the second call's result is not printed, so
  // the remaining lines are the shell's listing.
  EXPECT_EQ(out, "7\n0\n1\n2\n");
}

TEST_F(Tclsh, RepositorySharedByTwoProcesses) {
  // The process ends after registering, so the next one can know alpha from the files alone.
  run("registerPackage alpha {Alpha tools} /pk/alpha 1.2 /media/a 40 {t1 t2}\n");
  // The fields come back in another order than they were given: name, directory, label, version,
  // products, medium, without the 40. The second registration of alpha comes while the first still
  // stands and is refused as a Tcl error, after which the script goes on.
  EXPECT_EQ(run("puts [getPackageInfo alpha]\nputs [catch {registerPackage alpha a b c d e f} m]:$m\n"
                "removePackageFromRep alpha\nregisterPackage beta b /pk/beta 2 m 1 {}\n"),
            "{alpha /pk/alpha {Alpha tools} 1.2 {t1 t2} /media/a}\n1:the store refused the record\n");
  // A third process sees both later changes, the removal of alpha and the new beta, whose empty
  // product list is kept as {}.
  EXPECT_EQ(run("puts [getPackageInfo]\n"), "{{beta /pk/beta b 2 {} m}}\n");
}

TEST_F(Tclsh, StageAndInstallFromAMedium) {
  std::string medium = zt::source_dir() + "/tests/fixtures/swmngr/medium";
  std::string product_home = scratch / "product";
  // ZMCallback prints what it is asked before it answers. With flag 0 it returns an empty list;
  // otherwise it returns the items as offered, except zsql.port, which it changes to 2000. The
  // output therefore shows the offered port, 1748, and the changed one has to be looked for in the
  // record file.
  std::string out = run(
      "proc ZMCallback {tag flag args} {\n"
      "  puts [list callback $tag $flag {*}$args]\n"
      "  if {$flag == 0} { return {} }\n"
      "  set answers {}\n"
      "  foreach item $args { lassign $item name values\n"
      "    if {$name eq \"zsql.port\"} { set values 2000 }\n"
      "    lappend answers [list $name $values] }\n"
      "  return $answers\n"
      "}\n"
      "puts [stagePackage " + medium + " zpkg]\n"
      "puts [getPRDContents " + medium + " T]\n"
      "puts [installPackage [list {zpkg}] {} -interactive -respfile " + scratch / "zpkg.rsp" + " -record " +
      scratch / "zpkg.rec" + " -home " + product_home + "]\n"
      "puts [cc_getInstalledProducts]\n"
      "puts [getAllInstalledProducts -os windows]\n");
  std::string tree = agent_dir() + "/packages/zpkg";
  // The order of the lines is part of the check: the staging callback before the tree's path, the
  // installation's question before the products, and one flag 0 call per product in the order
  // zsql, ztools.
  std::string expect =
      "callback stagePackage 1 {package zpkg} {medium " + medium + "} {products {zsql ztools}}\n" + tree + "\n" +
      "{zsql {Zulmar SQL client} 2.3.1 120 T} {ztools {Zulmar tools} 1.0 30 T}\n"
      "callback installPackage 1 {home " + product_home + "} {zsql.group zulmar} {zsql.port 1748}\n"
      "callback {} 0 {product zsql} {home " + product_home + "}\n"
      "callback {} 0 {product ztools} {home " + product_home + "}\n"
      "zpkg\nzsql ztools\n{zsql {Zulmar SQL client} 2.3.1 120} {ztools {Zulmar tools} 1.0 30}\n";
  EXPECT_EQ(out, expect);
  EXPECT_EQ(zt::read_file(product_home + "/doc/README"), "The Zulmar SQL client.\n");
  EXPECT_EQ(zt::read_file(product_home + "/share/tools.txt"), "tools\n");
  struct stat st;
  ASSERT_EQ(stat((product_home + "/bin/zsql").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The interactive answers are recorded in the record file, which served as
  // the input; the named response file did not exist and is not made.
  EXPECT_FALSE(fs::exists(scratch / "zpkg.rsp"));
  // The 2000 here is the callback's answer, not the 1748 it was offered; the group was returned
  // unchanged.
  std::string rec = zt::read_file(scratch / "zpkg.rec");
  EXPECT_NE(rec.find("[response zsql]\ngroup = zulmar\nport = 2000\n"), std::string::npos) << rec;
  ASSERT_EQ(stat((scratch / "zpkg.rec").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(rec.find("# package zpkg tree " + tree + " response " + scratch / "zpkg.rsp" + " home " + product_home +
                     "\n"),
            std::string::npos)
      << rec;
  // A new process finds the staged package in the repository, with the staged tree as its
  // directory. lindex takes the single record out of the outer list, so the line has no enclosing
  // braces.
  EXPECT_EQ(run("puts [lindex [getPackageInfo zpkg] 0]\n"),
            "zpkg " + tree + " {Zulmar SQL client} 2.3.1 {zsql ztools} " + medium + "\n");
}

// An interactive installation from an existing response file records the
// answers that response file gave (the installation's input), with the home it
// went to, never the medium's defaults in their place; the response file is
// left as it was.
TEST_F(Tclsh, TheRecordOfAnInstallationFromAResponseFileHoldsItsAnswers) {
  std::string medium = zt::source_dir() + "/tests/fixtures/swmngr/medium";
  std::string product_home = scratch / "product";
  // Both values differ from those the medium offers in the test above (zulmar and 1748), so a
  // record made from the defaults would not match. This script defines no ZMCallback that could
  // change them.
  const std::string response =
      "[installer]\npackage = zpkg\n[response zsql]\ngroup = sales\nport = 2410\n";
  zt::write_file(scratch / "zpkg.rsp", response);
  // The result of stagePackage is not printed, so the package name returned by installPackage is
  // the whole output.
  std::string out = run("stagePackage " + medium +
                        " zpkg\n"
                        "puts [installPackage [list {zpkg}] {} -interactive -respfile " +
                        scratch / "zpkg.rsp" + " -record " + scratch / "zpkg.rec" + " -home " +
                        product_home + "]\n");
  EXPECT_EQ(out, "zpkg\n");
  EXPECT_EQ(zt::read_file(scratch / "zpkg.rsp"), response);
  std::string rec = zt::read_file(scratch / "zpkg.rec");
  EXPECT_NE(rec.find("[response zsql]\ngroup = sales\nport = 2410\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("home = " + product_home + "\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("# package zpkg tree "), std::string::npos) << rec;
  struct stat st;
  ASSERT_EQ(stat((scratch / "zpkg.rec").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Tclsh, StagingRefusesLinksOutOfTheTreeAndBadNames) {
  std::string medium = scratch / "badmedium";
  // Three ways out of a tree: out has no tree entry and its files stand in the directory of its
  // own name, where a link leads outside; up climbs with ..; abs names an absolute path.
  zt::write_file(medium + "/products.ini",
                 "[product out]\nlabel = o\nversion = 1\nsize = 1\n"
                 "[product up]\nlabel = u\nversion = 1\nsize = 1\ntree = ../elsewhere\n"
                 "[product abs]\nlabel = a\nversion = 1\nsize = 1\ntree = /etc\n");
  zt::write_file(medium + "/out/ok.txt", "ok\n");
  fs::create_symlink("/etc/passwd", medium + "/out/passwd");
  struct Case {
    std::string args;
    const char *error;
  } cases[] = {
      {"out", "symbolic link out of its tree"},
      {"up", "not inside the medium"},
      {"abs", "not inside the medium"},
  };
  for (const auto &c : cases) {
    std::string out = run("puts [catch {createStagingArea " + medium + " bad " + scratch / "stage" + " t " + c.args +
                          "} m]:$m\n");
    // The leading 1 is the code from catch, so the command failed as a Tcl error with the
    // library's prefix and did not end the process.
    EXPECT_NE(out.find(std::string("1:ZIDK: ") ), std::string::npos) << out;
    EXPECT_NE(out.find(c.error), std::string::npos) << c.args << ": " << out;
  }
  // None of the three refusals may leave a partly staged package behind.
  EXPECT_FALSE(fs::exists(scratch / "stage/bad"));
  // Joined to the stage directory, ../bad would place the package beside it.
  std::string out = run("puts [catch {createStagingArea " + medium + " ../bad " + scratch / "stage" + " t} m]:$m\n");
  EXPECT_NE(out.find("a package name is a plain name"), std::string::npos) << out;

  // A staged tree changed afterwards to point out of itself is refused by the installer too.
  std::string good = zt::source_dir() + "/tests/fixtures/swmngr/medium";
  // The staging itself succeeds here, since run() demands exit code 0; the link is planted
  // afterwards, so the refusal below comes from the installer's own check of the tree.
  run("createStagingArea " + good + " zpkg " + scratch / "stage" + " t ztools\n");
  fs::create_symlink("/etc/hostname", scratch / "stage/zpkg/products/ztools/share/host");
  zt::write_file(scratch / "r.ini", "[installer]\nhome = " + scratch / "ph" + "\n");
  out = run("puts [catch {runInstaller " + scratch / "stage/zpkg" + " " + scratch / "r.ini" + "} m]:$m\n");
  EXPECT_NE(out.find("symbolic link out of its tree"), std::string::npos) << out;
}

TEST_F(Tclsh, TraceLinesAndAssert) {
  std::string out = run("traceOn\nset x {a b}\ntraceOff\nputs done\n");
  // traceOn does not show itself, while traceOff is still traced before it takes effect. Each
  // traced line has a hexadecimal number, the words quoted as a Tcl list and a trailing space;
  // done is plain output with no traced puts ahead of it. regex_match must fit the whole output,
  // so an extra line fails.
  std::regex line(R"(^\[[0-9a-f]+\] \.set x \{a b\} \n\[[0-9a-f]+\] \.traceOff \ndone\n$)");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
  // With "ok" as the answer a failed assertion does not stop the script: assert returns 1, and
  // popup returns an empty string, which gives the blank line.
  EXPECT_EQ(run("puts [assert {expr 1/0}]\nputs [popup hello]\n", {{"ZULMAR_MESSAGEBOX", "ok"}}), "1\n\n");
  // With "cancel" the same calls raise errors. assert passes on the error of its script and also
  // leaves the text in the variable r.
  EXPECT_EQ(run("puts [catch {assert {expr 1/0} r} m]:$m:$r\nputs [catch {popup hi} m]:$m\n",
                {{"ZULMAR_MESSAGEBOX", "cancel"}}),
            "1:divide by zero:divide by zero\n1:popup canceled\n");
  // When the script succeeds, its value is both the result of assert and the content of r.
  EXPECT_EQ(run("puts [assert {expr 6*7} r]:$r\n"), "42:42\n");
}

}  // namespace
