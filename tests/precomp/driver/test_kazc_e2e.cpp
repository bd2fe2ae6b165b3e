// kazc as a real process: the option table, help, bad options, missing files,
// the system and user configuration files, the listing and the exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kazc_runner.h"
#include "product_version.h"

namespace {

using kzt::Kazc;
using kzt::Result;

// The banner names the release that --version and the package name.
const std::string kBanner =
    std::string("Kaz*C/C++: Release ") + ZULMAR_VERSION_TEXT + " - Production\n\n";

TEST(Kazc, NoArgumentsPrintsTheOptionTable) {
  Kazc k;
  Result r = k.run({});
  EXPECT_EQ(r.status, 3);
  // rfind with position 0 can match at index 0 alone, so this is a starts-with check: the banner
  // has to come before every other line of the merged standard output and error.
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("System default option values taken from: " + k.home / "kaz22/kmscfg.cfg"),
            std::string::npos);
  EXPECT_NE(r.out.find("Option         Current value  Purpose\n"), std::string::npos);
  // The leading line break pins the row to the start of a line. The first two columns are 15
  // characters wide: "sqlcheck" takes 7 blanks after it and "syntax" takes 9.
  EXPECT_NE(r.out.find("\nsqlcheck       syntax         Extent of SQL checking\n"), std::string::npos);
  EXPECT_NE(r.out.find("(1) KCC-F-02135, "), std::string::npos);
}

TEST(Kazc, HelpForAllAndForOneOption) {
  Kazc k;
  // The arguments go to execv without a shell, so the question mark arrives as it is and is not
  // expanded as a file pattern.
  Result all = k.run({"?"});
  EXPECT_EQ(all.status, 3);
  EXPECT_NE(all.out.find("Option auto_connect=yes/no"), std::string::npos);
  EXPECT_NE(all.out.find("Option xref=yes/no"), std::string::npos);
  Result one = k.run({"ltype=?"});
  EXPECT_NE(one.out.find("Option ltype=text, current value: none; restricted to: none, short, long\n"),
            std::string::npos)
      << one.out;
  // Help for one option must leave the others out; code stands in for them here.
  EXPECT_EQ(one.out.find("Option code="), std::string::npos);
}

TEST(Kazc, BadOptionsAndMissingFilesExitThree) {
  struct Case {
    std::vector<std::string> args;
    const char *diagnostic;
  } cases[] = {
      {{"bogus=1", "prog"}, "(1) KCC-F-02041, Unrecognized option name: bogus\n"},
      {{"p=1"}, "(1) KCC-F-02045, Ambiguous option name: p\n"},
      {{"maxliteral=5000M", "prog"}, "(1) KCC-F-02044, Invalid option value: maxliteral=5000M\n"},
      {{"include=(a,b", "prog"}, "(1) KCC-F-02043, "},
      {{"nls_char=(nm, vn)", "prog"},
       "(1) KCC-F-02043, Syntax error in a list of option values: nls_char=(nm, vn) (a value of "
       "the list begins or ends with a blank: values are separated by a comma alone)\n"},
      {{"prog", "sys_include=((/usr/inc))"},
       "(1) KCC-F-02043, Syntax error in a list of option values: sys_include=((/usr/inc)) (a "
       "value of the list holds a parenthesis: lists do not nest)\n"},
      {{"code=", "prog"}, "(1) KCC-F-02040, "},
      {{"config=nothere.cfg", "prog"},
       "(1) KCC-F-02046, Unable to open configuration file: nothere.cfg\n"},
      {{"nothere"}, "(1) KCC-F-02101, Unable to open input file \"nothere.pc\"\n"},
      {{"code=cpp", "parse=full", "prog"}, "(1) KCC-F-02107, "},
      {{"fixed_char=yes", "prog"}, "(1) KCC-F-02108, "},
  };
  Kazc k;
  // The input exists, so a case that names prog fails on its options and not on a missing file.
  // The case "nothere" is the one that tests the missing input.
  zt::write_file(k.work / "prog.pc", "int main() { return 0; }\n");
  for (Case &c : cases) {
    Result r = k.run(c.args);
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find(c.diagnostic), std::string::npos) << r.out;
  }
}

TEST(Kazc, CleanRunExitsZeroAndWritesTheListing) {
  Kazc k;
  zt::write_file(k.work / "prog.pc", "int a;\n\tint b;\n");
  // This run has to come first: the work directory is kept between runs, and the ltype=long run
  // below leaves a prog.lis that would break the check for its absence.
  Result quiet = k.run({"prog"});
  EXPECT_EQ(quiet.status, 0) << quiet.out;
  EXPECT_FALSE(k.exists("prog.lis")) << "no listing by default";

  Result r = k.run({"prog", "ltype=long"});
  EXPECT_EQ(r.status, 0) << r.out;
  // A listing line starts with two right-aligned numbers, 5 and 6 characters wide, then 8 blanks
  // and the source text. The tab of the second line is copied as a tab, not expanded.
  EXPECT_EQ(k.read("prog.lis"), "    1     1        int a;\n    2     2        \tint b;\n");

  Result named = k.run({"iname=prog.pc", "lname=out"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(k.read("out.lis"), "    1     1        int a;\n    2     2        \tint b;\n")
      << "a listing name alone turns on the long listing";
  // A listing name that already has an extension is used as given, while "out" above became
  // out.lis.
  Result dotted = k.run({"prog", "lname=out.txt", "ltype=short"});
  EXPECT_EQ(dotted.status, 0);
  // Checked apart from the contents because read() returns an empty string for a missing file too,
  // so the comparison below would hold without any listing.
  EXPECT_TRUE(k.exists("out.txt"));
  EXPECT_EQ(k.read("out.txt"), "") << "a short listing without diagnostics is empty";
}

TEST(Kazc, AWarningFailsTheRunAndReachesTheListing) {
  Kazc k;
  zt::write_file(k.work / "prog.pc", "int a;\n");
  Result r = k.run({"prog", "sqlcheck=none", "ltype=short"});
  EXPECT_EQ(r.status, 3) << "any diagnostic fails the run";
  EXPECT_NE(r.out.find("(1) KCC-W-02109, "), std::string::npos) << r.out;
  EXPECT_EQ(k.read("prog.lis").rfind("Line 0:\n(1) KCC-W-02109, ", 0), 0u) << k.read("prog.lis");

  // errors=no stops the echo to the output but not the count: the status is still 3.
  Result silent = k.run({"prog", "sqlcheck=none", "errors=no"});
  EXPECT_EQ(silent.status, 3);
  EXPECT_EQ(silent.out.find("KCC-W-02109"), std::string::npos) << "echo off";
}

TEST(Kazc, ConfigurationFilesAndTheirPrecedence) {
  // The user file below sets just lname, so the long listing in all three runs with a home comes
  // from this system file. Each source gives its own listing name, and the file that appears shows
  // which setting won.
  Kazc k("ltype=long\nlname=sys\n");
  zt::write_file(k.work / "prog.pc", "x\n");
  zt::write_file(k.work / "user.cfg", "lname=user\n");
  Result sys = k.run({"prog"});
  EXPECT_EQ(sys.status, 0) << sys.out;
  EXPECT_TRUE(k.exists("sys.lis"));
  Result user = k.run({"prog", "config=user.cfg"});
  EXPECT_EQ(user.status, 0) << user.out;
  EXPECT_TRUE(k.exists("user.lis"));
  // lname stands before config= here, so the command line wins by its rank and not by being read
  // last.
  Result cmd = k.run({"lname=cmd", "config=user.cfg", "prog"});
  EXPECT_EQ(cmd.status, 0) << cmd.out;
  EXPECT_TRUE(k.exists("cmd.lis")) << "the command line wins over both files";

  // The false argument unsets ZULMAR_HOME in the child, so there is no directory to look for
  // kmscfg.cfg in.
  Result nohome = k.run({"prog"}, false);
  EXPECT_EQ(nohome.status, 0) << "no system configuration file is no error: " << nohome.out;
}

// A home directory of any length the system allows still yields its
// configuration file.
TEST(Kazc, SystemConfigurationUnderALongHome) {
  Kazc k;
  // Two components of 200 characters make a path of over 400, while each stays under the usual
  // limit of 255 for a single file name.
  std::string home = k.home / (std::string(200, 'h') + "/" + std::string(200, 'o'));
  zt::write_file(home + "/kaz22/kmscfg.cfg", "ltype=long\n");
  // The child applies env after it has set the default ZULMAR_HOME, so this entry replaces it.
  k.env["ZULMAR_HOME"] = home;
  zt::write_file(k.work / "prog.pc", "int a;\n");
  Result r = k.run({"prog"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("System default option values taken from: " + home + "/kaz22/kmscfg.cfg"), std::string::npos)
      << r.out;
  // No listing is written by default, so prog.lis proves that ltype=long was really read from the
  // long path, not just that the path was printed.
  EXPECT_TRUE(k.exists("prog.lis"));
}

TEST(Kazc, MissingCatalogues) {
  Kazc k;
  zt::TempDir empty;
  // With a KR2 catalogue in place the run gets past the check that ends the second run below, and
  // goes on to report the other facilities that have no file.
  zt::write_file(empty / "kaz22/kr2us.msg", "01000, \"x\"\n");
  zt::write_file(empty / "kaz22/kcsus.msg", "");
  /* run with this catalogue directory instead of the source tree's */
  std::string program = zt::bin_dir() + "/kazc";
  // The redirection belongs to the command because popen in read mode captures the standard output
  // alone.
  std::string cmd = "cd " + k.work.path() + " && ZULMAR_HOME=" + k.home.path() +
                    " ZULMAR_MESSAGES=" + empty.path() + " " + program + " prog 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The shell's status is that of its last command, so it is kazc's own once the cd succeeds.
  int st = pclose(p);
  EXPECT_EQ(WEXITSTATUS(st), 3);
  // The whole output is compared, so neither a banner nor any further message may appear around
  // these three lines.
  EXPECT_EQ(out,
            "Internal error: no message file, facility KCF\n"
            "Internal error: no message file, facility KPE\n"
            "Internal error: no message file, facility KG2\n");

  // The work directory holds no catalogue at all, so the run stops at the first one it needs, with
  // a single line about KR2.
  cmd = "cd " + k.work.path() + " && ZULMAR_MESSAGES=" + k.work.path() + " " + program + " 2>&1";
  p = popen(cmd.c_str(), "r");
  // The read loop appends, so the first run's text has to go before the buffer is used again.
  out.clear();
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  st = pclose(p);
  EXPECT_EQ(WEXITSTATUS(st), 3);
  EXPECT_EQ(out, "KCC-F-NOERRFILE, unable to open error message file, facility KR2\n");
}

}  // namespace
