// A real agent for root tests that run jobs: a test account with a password
// (in a file of the test's scratch directory), zulmaragent in a home of its
// own made by scripts/mkhome, a console admitted with its key, and
// zulconsole to call the agent and to listen for its reports. Tests that are
// not root, or miss PAM or a job program other accounts can run, skip.
#ifndef ZULMAR_AGENT_ROAD_H
#define ZULMAR_AGENT_ROAD_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent_serving.h"
#include "console_lines.h"
#include "pam_account.h"
#include "test_account.h"
#include "test_env.h"
#include "test_process.h"
#include "reader_reports.h"
#include "skip_missing.h"

namespace zt {

class AgentRoad : public ::testing::Test {
 protected:
  // The account's name prefix and password, and the console's name.
  AgentRoad(std::string account_prefix, std::string password, std::string console_name)
      : account_prefix_(std::move(account_prefix)),
        account_password_(std::move(password)),
        console_name_(std::move(console_name)) {}

  void SetUp() override {
    if (geteuid() != 0)
      ZT_SKIP_MISSING() << "needs root: makes an operating-system account and runs jobs as it";
    struct stat st;
    if (stat("/etc/pam.d/" OS_PAM_SERVICE, &st) != 0)
      ZT_SKIP_MISSING() << "/etc/pam.d/" OS_PAM_SERVICE
                           " is not installed (run scripts/setup as root)";
    if (std::string why = closed_to_others(bin_dir() + "/tolvexj"); !why.empty())
      ZT_SKIP_MISSING() << why;
    account_ = std::make_unique<TestAccount>(account_prefix_, account_password_);
    ASSERT_TRUE(account_->made());

    // A home every account can pass through; mkhome sets what jobs may reach.
    char tmpl[] = "/tmp/zulroad.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    home_ = tmpl;
    // Below the kernel's range of free ports, so a listener's port 0 never takes it.
    port_ = zt::loopback_port_pair();
    Child mk({source_dir() + "/scripts/mkhome", home_, "--port", std::to_string(port_)}, {}, scratch_.path());
    ASSERT_EQ(0, run_to_end(mk)) << mk.err();
    // The console of these runs, admitted the way an administrator does it.
    Child admit({bin_dir() + "/zulconsole", "admit", console_name_, "--key-file", scratch_ / "console.key"}, env(),
                scratch_.path());
    ASSERT_EQ(0, run_to_end(admit)) << admit.err();
    password_file_ = scratch_ / "password";
    write_file(password_file_, account_->password() + "\n");
    chmod(password_file_.c_str(), 0600);
  }

  void TearDown() override {
    if (listener_) {
      listener_->signal(SIGTERM);
      listener_->wait(20);
    }
    stop_agent();
    // A reader the agent started reported a fault of its own.
    if (!home_.empty()) {
      const std::string reports = reader_reports(trace_text());
      EXPECT_EQ("", reports) << "a database reader reported to the agent's trace";
    }
    std::error_code ec;
    // With ZULMAR_TEST_KEEP_TRACES naming a directory, a failed test's
    // trace files are kept there (the home goes with the test).
    const char *keep = std::getenv("ZULMAR_TEST_KEEP_TRACES");
    if (keep && *keep && HasFailure() && !home_.empty()) {
      const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
      std::string to =
          std::string(keep) + "/" + (t ? t->name() : "test") + "." + std::to_string(getpid());
      std::filesystem::create_directories(to, ec);
      std::filesystem::copy(home_ + "/network/trace", to, std::filesystem::copy_options::recursive,
                            ec);
    }
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }

  std::map<std::string, std::string> env() const {
    return {{"ZULMAR_HOME", home_},          {"XKP_ADMIN", ""},
            {"ZULMAR_MESSAGES", ""},         {"NOTIFY_SOCKET", ""},
            {"ZULMAR_CONSOLE", console_name_}, {"ZULMAR_CONSOLE_KEY", scratch_ / "console.key"}};
  }

  // The agent's address for consoles.
  std::string address() const {
    return "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port_) + "))";
  }

  // Starts the agent (with extra words) and waits until it serves.
  void start_agent(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> argv{bin_dir() + "/zulmaragent", "tolvex.polltime=2",
                                  "qta.trace_level=" + trace_level_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    agent_ = std::make_unique<Child>(argv, env(), scratch_.path());
    ASSERT_TRUE(agent_->started());
    // Both processes the tests call: the consoles' side and the file transfers.
    std::string why = agent_serving(agent_addresses(port_),
                                    [&] { return console({"getagentinfo", "--timeout", "5"}) == 0; });
    ASSERT_EQ("", why) << agent_->err();
  }

  void stop_agent() {
    if (!agent_) return;
    agent_->signal(SIGTERM);
    if (!agent_->wait(60)) agent_->signal(SIGKILL);
    agent_->wait(10);
    agent_.reset();
  }

  // Runs zulconsole to its end; its exit code, with its output and errors.
  int console(const std::vector<std::string> &args, std::string *out = nullptr, std::string *err = nullptr) {
    std::vector<std::string> argv{bin_dir() + "/zulconsole"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c(argv, env(), scratch_.path());
    int rc = run_to_end(c, 90);
    if (out) *out = c.out();
    if (err) *err = c.err();
    return rc;
  }

  // Starts zulconsole listen at address and gives the address it listens on.
  std::string start_listener(const std::string &at_address) {
    listener_ = std::make_unique<Child>(
        std::vector<std::string>{bin_dir() + "/zulconsole", "listen", at_address, "--timeout", "900"}, env(),
        scratch_.path());
    std::string where;
    eventually(30, [&] {
      std::string e = listener_->err();
      size_t at = e.find("listening on ");
      if (at == std::string::npos || e.find('\n', at) == std::string::npos) return false;
      where = e.substr(at + 13, e.find('\n', at) - at - 13);
      return true;
    });
    return where;
  }

  // A listening console on loopback tcp at which owner takes its reports.
  void listen_for(const std::string &owner) {
    std::string where = start_listener("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
    ASSERT_FALSE(where.empty()) << listener_->err();
    std::string err;
    ASSERT_EQ(0, console({"setuser", owner, where}, nullptr, &err)) << err;
  }

  // Monitors databases: mkhome's empty service list gives way to the given
  // lines of snmp.zul (read when the agent starts).
  void monitor(const std::string &lines) {
    const std::string empty = "snmp.visibleservices = ()\n";
    std::string snmp = read_file(home_ + "/network/admin/snmp.zul");
    size_t at = snmp.find(empty);
    if (at != std::string::npos) snmp.erase(at, empty.size());
    write_file(home_ + "/network/admin/snmp.zul", snmp + "\n" + lines);
  }

  // Makes address the agent's own (tolvex.address of snmp.zul, read when it
  // starts) and appends the lines of more.
  void set_agent_address(const std::string &address, const std::string &more = "") {
    std::string params = read_file(home_ + "/network/admin/snmp.zul");
    size_t at = params.find("tolvex.address");
    ASSERT_NE(std::string::npos, at);
    params.replace(at, params.find('\n', at) - at, "tolvex.address = " + address);
    write_file(home_ + "/network/admin/snmp.zul", params + more);
  }

  // Makes ipc with key the agent's only address (its directory one every
  // account can pass through, named to the programs run here), starts the
  // agent and waits until root's console, named by its account, is answered
  // there. Returns the address.
  std::string start_ipc_agent(const std::string &key) {
    ipc_address_ = "(ADDRESS=(PROTOCOL=ipc)(KEY=" + key + "))";
    set_agent_address(ipc_address_);
    ipc_dir_ = std::make_unique<ScopedEnv>("ZULMAR_IPC_DIR", home_ + "/ipc");
    agent_ = std::make_unique<Child>(
        std::vector<std::string>{bin_dir() + "/zulmaragent", "tolvex.polltime=2",
                                 "qta.trace_level=" + trace_level_},
        env(), scratch_.path());
    EXPECT_TRUE(agent_->started());
    EXPECT_TRUE(eventually(60, [&] { return as_root({"getagentinfo"}) == 0; })) << agent_->err();
    return ipc_address_;
  }

  // Runs zulconsole to its end as root without a console's name or key (the
  // kernel names its account) at the ipc agent's address; its exit code,
  // with its output and errors.
  int as_root(std::vector<std::string> args, std::string *out = nullptr,
              std::string *err = nullptr) {
    std::map<std::string, std::string> root = env();
    root["ZULMAR_CONSOLE"] = "";
    root["ZULMAR_CONSOLE_KEY"] = "";
    args.insert(args.begin(),
                {bin_dir() + "/zulconsole", "--agent", ipc_address_, "--timeout", "10"});
    Child c(args, root, scratch_.path());
    int rc = run_to_end(c, 90);
    if (out) *out = c.out();
    if (err) *err = c.err();
    return rc;
  }

  // Every trace file of the home, one after the other.
  std::string trace_text() const {
    std::string all;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(home_ + "/network/trace", ec))
      all += read_file(e.path().string());
    return all;
  }

  std::string account_prefix_, account_password_, console_name_;
  std::unique_ptr<TestAccount> account_;
  TempDir scratch_;
  std::string home_, password_file_;
  std::string trace_level_ = "6";  // the level start_agent gives the agent
  int port_ = 0;
  std::unique_ptr<Child> agent_, listener_;
  std::string ipc_address_;             // start_ipc_agent's address
  std::unique_ptr<ScopedEnv> ipc_dir_;  // and its directory, named to the programs run here
};

}  // namespace zt

#endif
