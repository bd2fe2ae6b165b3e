// Every program answers --help with its usage and --version with its name and
// the product version, on the standard output and with exit status 0, without
// starting anything: the agent's programs, the console and tools, the control
// panel (before it opens a window), the precompiler (whose first plain word is
// otherwise an input file) and the home maker, in the source tree and installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "product_version.h"
#include "test_env.h"
#include "test_process.h"

namespace {

struct Program {
  std::string path;
  std::string usage;  // the start of its usage line
  std::string page;   // its manual page, in the source tree
  bool commands;      // its usage lists commands, one an indented line
};

// The programs a user runs; the control panel when it is built (Qt found).
std::vector<Program> programs() {
  const std::string src = zt::source_dir();
  std::vector<Program> all = {
      {zt::bin_dir() + "/zulmaragent", "usage: ZULMAR_HOME=DIR zulmaragent",
       src + "/agent/processes/zulmaragent.8", false},
      {zt::bin_dir() + "/tolvexc", "usage: tolvexc", src + "/agent/processes/tolvexc.8", false},
      {zt::bin_dir() + "/tolvexf", "usage: tolvexf", src + "/agent/processes/tolvexf.8", false},
      {zt::bin_dir() + "/tolvexj", "usage: tolvexj", src + "/agent/processes/tolvexj.8", false},
      {zt::bin_dir() + "/tolvexr", "usage: tolvexr", src + "/agent/processes/tolvexr.8", false},
      {zt::bin_dir() + "/zulconsole", "usage: zulconsole", src + "/tools/zulconsole/zulconsole.1",
       true},
      {zt::bin_dir() + "/kazc", "usage: kazc", src + "/precomp/driver/kazc.1", false},
      {zt::bin_dir() + "/zuldbadm", "usage: zuldbadm", src + "/tools/zuldbadm/zuldbadm.1", false},
      {zt::bin_dir() + "/zulpgdict", "usage: zulpgdict", src + "/tools/zulpgdict/zulpgdict.1",
       false},
      {zt::bin_dir() + "/nnresolve", "usage: nnresolve", src + "/tools/nnresolve/nnresolve.1",
       false},
      // in the source tree it names itself as called, as the other scripts do
      {src + "/scripts/mkhome", "usage: scripts/mkhome", src + "/scripts/zulmkhome.1", false},
      // the home maker as the package installs it, under its installed name
      {(std::filesystem::path(zt::bin_dir()).parent_path() / "dist/zulmkhome").string(),
       "usage: zulmkhome", src + "/scripts/zulmkhome.1", false},
  };
  if (std::filesystem::exists(zt::bin_dir() + "/ctlpanel"))
    all.push_back(
        {zt::bin_dir() + "/ctlpanel", "usage: ctlpanel", src + "/ctlpanel/ctlpanel.1", false});
  return all;
}

// The words of a usage a manual page must explain: every option (--name),
// every keyword option (name=, but not the placeholder name=value) and, for a
// program of commands, every command (the first word of an indented line).
std::set<std::string> usage_words(const std::string &usage, bool commands) {
  std::set<std::string> words;
  const std::regex option(R"((^|[^A-Za-z0-9-])(--[a-z][a-z0-9-]*|[a-z][a-z_]*=)(?=[^=]|$))");
  for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it)
    if ((*it)[2] != "name=") words.insert((*it)[2]);
  if (commands) {
    const std::regex command(R"(\n  ([a-z]+)(?= |\n))");
    for (std::sregex_iterator it(usage.begin(), usage.end(), command), end; it != end; ++it)
      words.insert((*it)[1]);
  }
  return words;
}

// A manual page's text as a reader sees it, without its SYNOPSIS: the roff
// escapes of a hyphen and of the fonts taken out, requests left as words.
std::string page_text_beyond_synopsis(const std::string &page) {
  std::string text = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  size_t synopsis = text.find(".SH SYNOPSIS");
  size_t next = text.find("\n.SH ", synopsis == std::string::npos ? 0 : synopsis + 1);
  if (synopsis != std::string::npos && next != std::string::npos)
    text.erase(synopsis, next - synopsis);
  return text;
}

// No home and no display: --help and --version must need neither (nor create a home).
std::map<std::string, std::string> bare_env(const zt::TempDir &scratch) {
  return {{"ZULMAR_HOME", scratch / "nohome"},
          {"XKP_ADMIN", ""},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""},
          {"QT_QPA_PLATFORM", ""}};
}

TEST(ProgramHelp, EveryProgramAnswersHelpWithItsUsage) {
  zt::TempDir scratch;
  for (const Program &p : programs()) {
    for (const char *word : {"--help", "-h"}) {
      zt::Child child({p.path, word}, bare_env(scratch), scratch.path());
      EXPECT_EQ(0, zt::run_to_end(child, 30)) << p.path << " " << word << ": " << child.err();
      EXPECT_EQ(0u, child.out().find(p.usage)) << p.path << " " << word << ": " << child.out();
      EXPECT_EQ("", child.err()) << p.path << " " << word;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "nohome"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "-h")) << "mkhome took -h for a directory";
}

// Every program's --version names it and carries the one product version the
// build was configured with (the home maker reads it from the source tree).
TEST(ProgramHelp, EveryProgramAnswersVersionWithTheProductVersion) {
  zt::TempDir scratch;
  for (const Program &p : programs()) {
    std::string name = std::filesystem::path(p.path).filename();
    if (name == "mkhome") name = "scripts/mkhome";  // named as called, as in its usage
    zt::Child child({p.path, "--version"}, bare_env(scratch), scratch.path());
    EXPECT_EQ(0, zt::run_to_end(child, 30)) << p.path << ": " << child.err();
    EXPECT_EQ(name + " (Zulmar) " ZULMAR_VERSION_TEXT "\n", child.out()) << p.path;
    EXPECT_EQ("", child.err()) << p.path;
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "nohome"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "--version"))
      << "mkhome took --version for a directory";
}

// Every option, keyword and command a program's --help names is explained in
// its manual page (outside its synopsis), so the two cannot drift apart.
TEST(ProgramHelp, EveryWordOfTheUsageIsInTheManualPage) {
  zt::TempDir scratch;
  for (const Program &p : programs()) {
    SCOPED_TRACE(p.path);
    zt::Child child({p.path, "--help"}, bare_env(scratch), scratch.path());
    ASSERT_EQ(0, zt::run_to_end(child, 30)) << child.err();
    const std::string page = zt::read_file(p.page);
    ASSERT_FALSE(page.empty()) << p.page;
    const std::string text = page_text_beyond_synopsis(page);
    const std::set<std::string> words = usage_words(child.out(), p.commands);
    for (const std::string &w : words)
      EXPECT_NE(text.find(w), std::string::npos) << p.page << " does not explain " << w;
  }
  // The words are found: a page could not pass by the test reading none.
  zt::Child console({zt::bin_dir() + "/zulconsole", "--help"}, bare_env(scratch), scratch.path());
  ASSERT_EQ(0, zt::run_to_end(console, 30));
  const std::set<std::string> words = usage_words(console.out(), true);
  for (const char *w :
       {"--from", "--max-jobstat", "--admin", "setuser", "admit", "listen", "getagentinfo"})
    EXPECT_EQ(1u, words.count(w)) << w;
  EXPECT_EQ((std::set<std::string>{"password=", "password_file="}),
            usage_words("usage: ZULMAR_HOME=DIR zulmaragent [password=KEY | password_file=FILE] "
                        "[name=value ...]\n",
                        false));
}

// The part of text from the first line that starts with begin up to (not
// including) the next end after it, or to its end; "" when no line starts so.
std::string part_of(const std::string &text, const std::string &begin, const std::string &end) {
  size_t from = text.rfind(begin, 0) == 0 ? 0 : text.find("\n" + begin);
  if (from == std::string::npos) return "";
  size_t to = text.find(end, from + 1 + begin.size());
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The programs the package installs, from the install rules: the list of
// the programs' loop, the home maker and the control panel.
std::vector<std::string> installed_programs() {
  const std::string rules = zt::read_file(zt::source_dir() + "/cmake/ZulmarInstall.cmake");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(rules, m, std::regex(R"(foreach\(program ([a-z ]+)\))")));
  std::vector<std::string> names;
  const std::string list = m[1];
  const std::regex word("[a-z]+");
  for (std::sregex_iterator it(list.begin(), list.end(), word), end; it != end; ++it)
    names.push_back(it->str());
  names.push_back("zulmkhome");
  names.push_back("ctlpanel");
  return names;
}

// Every program the package installs is answered for here (its --help and
// its page), is named in the README's list of programs, in the guide's list of
// what an installation puts in place and of who answers --help, and in the
// SEE ALSO of the agent's page, which every other page points back to.
TEST(ProgramHelp, EveryInstalledProgramIsListedWhereTheProgramsAre) {
  const std::string src = zt::source_dir();
  std::set<std::string> tested;
  for (const Program &p : programs())
    tested.insert(std::filesystem::path(p.path).filename() == "mkhome"
                      ? "zulmkhome"
                      : std::filesystem::path(p.path).filename().string());
  tested.insert("ctlpanel");  // tested above when built
  const std::string readme = part_of(zt::read_file(src + "/README.md"), "# ", "\n## ");
  const std::string guide = zt::read_file(src + "/docs/admin-guide.md");
  const std::string installing = part_of(guide, "puts in place every program", "As a Debian");
  const std::string help = part_of(guide, "Every program answers `--help`", "\n\n");
  const std::string agent_page = zt::read_file(src + "/agent/processes/zulmaragent.8");
  const std::string see_also = part_of(agent_page, ".SH SEE ALSO", "\n.SH ");
  const std::vector<std::string> installed = installed_programs();
  ASSERT_GE(installed.size(), 12u) << "the install rules were not read";
  for (const std::string &name : installed) {
    SCOPED_TRACE(name);
    const std::string quoted = "`" + name + "`";
    EXPECT_EQ(1u, tested.count(name)) << "no --help and manual page test";
    EXPECT_NE(readme.find(quoted), std::string::npos) << "not in the README's list";
    EXPECT_NE(installing.find(quoted), std::string::npos) << "not in the guide's \"Installing\"";
    EXPECT_NE(help.find(quoted), std::string::npos) << "not among the guide's --help programs";
    if (name != "zulmaragent") {
      EXPECT_NE(see_also.find(".BR " + name + " ("), std::string::npos)
          << "not in zulmaragent(8)'s SEE ALSO";
    }
  }
  for (const Program &p : programs()) {
    if (p.page.find("zulmaragent.8") != std::string::npos) continue;
    EXPECT_NE(part_of(zt::read_file(p.page), ".SH SEE ALSO", "\n.SH ").find(".BR zulmaragent (8)"),
              std::string::npos)
        << p.page << " does not point to zulmaragent(8)";
  }
}

// Every manual page has an ENVIRONMENT section that names, in bold, at least
// one variable, or says that the program reads none; the job process's page names every variable the guide says a
// job's environment keeps of the agent's, and the one its key comes by.
TEST(ProgramHelp, EveryManualPageSaysWhatItReadsFromTheEnvironment) {
  const std::string src = zt::source_dir();
  std::vector<std::string> pages;
  for (const Program &p : programs()) pages.push_back(p.page);
  pages.push_back(src + "/ctlpanel/ctlpanel.1");  // also where the panel is not built
  const std::regex variable(R"(\n\.BR? [A-Z][A-Z0-9_]*[A-Z0-9]\b)");
  for (const std::string &page : pages) {
    SCOPED_TRACE(page);
    const std::string environment = part_of(zt::read_file(page), ".SH ENVIRONMENT", "\n.SH ");
    ASSERT_FALSE(environment.empty()) << "no ENVIRONMENT section";
    EXPECT_TRUE(std::regex_search(environment, variable) ||
                environment.find("reads no variable") != std::string::npos)
        << "names no variable:\n"
        << environment;
  }
  const std::string guide = zt::read_file(src + "/docs/admin-guide.md");
  const std::string job_env = part_of(guide, "starts with an environment made for it", "\n\n");
  const std::string job_page =
      part_of(zt::read_file(src + "/agent/processes/tolvexj.8"), ".SH ENVIRONMENT", "\n.SH ");
  const std::regex named(R"(`((ZULMAR|ZULRT|TOLVEX|XKP)_[A-Z_]+)`)");
  size_t seen = 0;
  for (std::sregex_iterator it(job_env.begin(), job_env.end(), named), end; it != end; ++it) {
    seen++;
    EXPECT_NE(job_page.find((*it)[1]), std::string::npos) << "tolvexj.8 does not name " << (*it)[1];
  }
  EXPECT_GE(seen, 9u) << "the guide's list of a job's variables was not found";
}

// Every environment variable the administrator's guide names in a program's
// own section is explained in that program's manual page.
TEST(ProgramHelp, EveryVariableOfAProgramsSectionIsInItsPage) {
  const std::string src = zt::source_dir();
  const std::string guide = zt::read_file(src + "/docs/admin-guide.md");
  // Settings of the build and of the tests, which the section mentions for
  // the reader's sake but the program does not read.
  const std::set<std::string> not_the_programs = {"ZULMAR_VERSION_FULL", "ZULMAR_PG_BIN"};
  const struct {
    const char *section;
    std::string page;
  } sections[] = {
      {"## zulmaragent", src + "/agent/processes/zulmaragent.8"},
      {"## zulconsole", src + "/tools/zulconsole/zulconsole.1"},
      {"## ctlpanel", src + "/ctlpanel/ctlpanel.1"},
  };
  size_t seen = 0;
  for (const auto &s : sections) {
    SCOPED_TRACE(s.section);
    const std::string text = part_of(guide, std::string(s.section) + "\n", "\n## ");
    ASSERT_FALSE(text.empty());
    const std::string page = page_text_beyond_synopsis(zt::read_file(s.page));
    const std::regex variable(R"(\b(ZULMAR_[A-Z_]+|XKP_ADMIN)\b)");
    for (std::sregex_iterator it(text.begin(), text.end(), variable), end; it != end; ++it) {
      if (not_the_programs.count((*it)[1])) continue;
      seen++;
      EXPECT_NE(page.find((*it)[1]), std::string::npos)
          << s.page << " does not explain " << (*it)[1];
    }
  }
  EXPECT_GE(seen, 8u) << "the guide's variables were not found";
}

}  // namespace
