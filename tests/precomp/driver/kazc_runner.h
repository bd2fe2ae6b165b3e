// kazc as a real process for the end-to-end tests: a temporary ZULMAR_HOME
// with kaz22/kmscfg.cfg, a working directory, runs of kazc in it with the
// source tree's catalogues, and the files a run leaves there. Runs ask the
// leak checker of a sanitized build to fail a run that leaks.
#ifndef KAZC_RUNNER_H
#define KAZC_RUNNER_H

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kz_test_support.h"

namespace kzt {

struct Result {
  int status = -1;
  std::string out;
};

struct Kazc {
  zt::TempDir home;
  zt::TempDir work;
  /* further environment of the runs; a value of nullopt unsets the name */
  std::map<std::string, std::optional<std::string>> env;

  explicit Kazc(const std::string &sysconfig = "") { zt::write_file(home / "kaz22/kmscfg.cfg", sysconfig); }

  /* Runs kazc; where the leak checker cannot work here (it needs to stop the
  ** process's threads), the run is repeated without it. */
  Result run(std::vector<std::string> args, bool with_home = true) {
    Result r = run_once(args, with_home, true);
    if (r.out.find("LeakSanitizer has encountered a fatal error") != std::string::npos)
      r = run_once(args, with_home, false);
    return r;
  }

  Result run_once(std::vector<std::string> args, bool with_home, bool check_leaks) {
    std::string program = zt::bin_dir() + "/kazc";
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
      setsid(); /* no controlling terminal: a run never waits for typed input */
      dup2(pipefd[1], 1);
      dup2(pipefd[1], 2);
      close(pipefd[0]);
      if (chdir(work.path().c_str()) != 0) _exit(99);
      if (with_home) setenv("ZULMAR_HOME", home.path().c_str(), 1);
      else unsetenv("ZULMAR_HOME");
      setenv("ZULMAR_MESSAGES", source_messages().c_str(), 1);
      setenv("ZULMAR_LANG", "en_US.US7ASCII", 1);
      setenv("ASAN_OPTIONS", check_leaks ? "detect_leaks=1" : "detect_leaks=0", 1);
      for (const auto &[name, value] : env) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
      }
      std::vector<char *> argv{program.data()};
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(98);
    }
    close(pipefd[1]);
    Result r;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  std::string read(const std::string &name) {
    std::ifstream f(work / name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool exists(const std::string &name) { return std::ifstream(work / name).good(); }
};

}  // namespace kzt

#endif  // KAZC_RUNNER_H
