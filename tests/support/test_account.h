// A real operating-system account for tests that run as root: made with
// useradd and chpasswd, removed with userdel when the object dies. Tests that
// are not root skip before making one.
#ifndef ZULMAR_TEST_ACCOUNT_H
#define ZULMAR_TEST_ACCOUNT_H

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "test_env.h"
#include "test_process.h"

namespace zt {

// Runs a system command to its end (bounded) with input on its standard
// input; returns its exit code.
inline int run_command(const std::vector<std::string> &argv, const std::string &input = "") {
  TempDir out;
  std::string in_file = out / "stdin";
  write_file(in_file, input);
  std::vector<std::string> words = {"/bin/sh", "-c", "exec \"$@\" < \"$0\"", in_file};
  words.insert(words.end(), argv.begin(), argv.end());
  Child c(words, {}, out.path());
  int rc = run_to_end(c, 60);
  if (rc != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), c.err().c_str());
  return rc;
}

// Removes the accounts a killed test run left behind: prefix + digits, no
// home, made for a process (the digits, up to the million the names drop)
// that no longer runs.
inline void sweep_test_accounts(const std::string &prefix) {
  std::vector<std::string> stale;
  setpwent();
  while (const passwd *pw = getpwent()) {
    std::string name = pw->pw_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (std::string(pw->pw_dir) != "/nonexistent") continue;
    std::string digits = name.substr(prefix.size());
    if (digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    long n = std::stol(digits);
    bool alive = false;
    for (long pid = n; pid <= 4194304 && !alive; pid += 1000000)
      alive = pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
    if (!alive) stale.push_back(name);
  }
  endpwent();
  for (const std::string &name : stale) run_command({"/usr/sbin/userdel", name});
}

class TestAccount {
 public:
  // prefix + the process id names the account; it has no home and no shell.
  // A prefix ends in a letter: the sweep of a prefix takes it and any digits
  // as a stale account of its own, so a prefix ending in a digit ("ztrd2")
  // would be swept, while its test runs, by a test of a shorter one ("ztrd").
  TestAccount(const std::string &prefix, const std::string &password)
      : name_(prefix + std::to_string(getpid() % 1000000)), password_(password) {
    if (prefix.empty() || !std::isalpha(static_cast<unsigned char>(prefix.back()))) {
      std::fprintf(stderr, "test account prefix %s does not end in a letter\n", prefix.c_str());
      return;
    }
    sweep_test_accounts(prefix);
    remove();  // left over from an interrupted run
    made_ = run_command({"/usr/sbin/useradd", "-M", "-N", "-d", "/nonexistent", "-s",
                         "/usr/sbin/nologin", name_}) == 0 &&
            run_command({"/usr/sbin/chpasswd"}, name_ + ":" + password_ + "\n") == 0;
    if (const passwd *pw = made_ ? getpwnam(name_.c_str()) : nullptr) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    } else {
      made_ = false;
    }
  }
  ~TestAccount() { remove(); }
  TestAccount(const TestAccount &) = delete;
  TestAccount &operator=(const TestAccount &) = delete;

  bool made() const { return made_; }
  const std::string &name() const { return name_; }
  const std::string &password() const { return password_; }
  // The account's user and group ids (0 when it was not made).
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  // Removes the account when it exists (userdel complains of one that does not).
  void remove() {
    if (getpwnam(name_.c_str())) run_command({"/usr/sbin/userdel", name_});
  }

  std::string name_, password_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace zt

#endif
