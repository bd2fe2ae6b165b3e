// zulmaragent as a real process in a temporary home: start-up, trace,
// service-manager notifications, the stop control, and refused start-ups.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "test_env.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;

class AgentHome : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home.path(), "--port", "17480"}, {},
                 scratch.path());
    ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
    zt::write_file(scratch / "key", "Sekr3tQueueKey\n");
    chmod((scratch / "key").c_str(), 0600);
  }

  std::string agent() const { return zt::bin_dir() + "/zulmaragent"; }
  std::string param_file() const { return home / "network/admin/snmp.zul"; }
  std::map<std::string, std::string> env(const std::string &notify = "") const {
    return {{"ZULMAR_HOME", home.path()}, {"NOTIFY_SOCKET", notify},
            {"XKP_ADMIN", ""}, {"ZULMAR_MESSAGES", ""}};
  }
  std::string trace_text() const {
    std::string all;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(home / "network/trace", ec))
      all += zt::read_file(e.path().string());
    return all;
  }

  zt::TempDir home, scratch;
};

// Receives datagrams on a Unix socket standing in for the service manager.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string &path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
  }
  ~NotifySocket() { close(fd_); }
  // Everything received so far, without waiting.
  std::string drain() {
    char buf[512];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      got_.append(buf, static_cast<size_t>(n));
      got_ += '\n';
    }
    return got_;
  }

 private:
  std::string path_, got_;
  int fd_;
};

TEST_F(AgentHome, StartsTracesAndStopsOnSigterm) {
  NotifySocket notify(scratch / "notify");
  zt::Child agent({this->agent(), "password_file=" + (scratch / "key"), "qta.trace_level=6"},
                  env(scratch / "notify"), scratch.path());
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(zt::eventually(30, [&] { return notify.drain().find("READY=1") != std::string::npos; }))
      << agent.err();
  ASSERT_TRUE(zt::eventually(30, [&] {
    return trace_text().find("work process") != std::string::npos;
  })) << agent.err();
  EXPECT_NE(std::string::npos, trace_text().find("WorkBody")) << "trace lines name their function";

  agent.signal(SIGTERM);
  ASSERT_TRUE(agent.wait(30));
  EXPECT_TRUE(agent.exited());
  EXPECT_EQ(0, agent.exit_code()) << agent.err();
  EXPECT_NE(std::string::npos, notify.drain().find("STOPPING=1"));

  // The queue key appears nowhere the agent writes.
  EXPECT_EQ(std::string::npos, trace_text().find("Sekr3tQ"));
  EXPECT_EQ(std::string::npos, agent.err().find("Sekr3tQ"));
  EXPECT_EQ(std::string::npos, agent.out().find("Sekr3tQ"));
}

TEST_F(AgentHome, SigintIsAStopControlToo) {
  zt::Child agent({this->agent()}, env(), scratch.path());
  ASSERT_TRUE(zt::eventually(30, [&] { return trace_text().find("started") != std::string::npos; }))
      << agent.err();
  agent.signal(SIGINT);
  ASSERT_TRUE(agent.wait(30));
  EXPECT_EQ(0, agent.exit_code()) << agent.err();
}

TEST_F(AgentHome, BadStartUpsGiveOneClearLineAndFail) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string param_text;  // replaces snmp.zul when not empty
    const char *expect;      // in standard error
  } cases[] = {
      {"short password", {"password=abcde"}, "", "QTS-355"},
      {"missing password file", {"password_file=/nonexistent/key"}, "", "QTS-352"},
      {"empty password file", {"password_file=/dev/null"}, "", "QTS-355"},
      {"unknown word", {"bogusword"}, "", "bogusword"},
      {"parameter syntax", {}, "tolvex.polltime = 30\ntolvex.address = (ADDRESS=(HOST=x)\nq=1\n",
       "snmp.zul line 2"},
      {"unwritable trace directory", {"qta.trace_directory=/proc/none"}, "", "/proc/none"},
  };
  const std::string original = zt::read_file(param_file());
  for (const auto &c : cases) {
    zt::write_file(param_file(), c.param_text.empty() ? original : c.param_text);
    std::vector<std::string> argv = {agent()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    zt::Child child(argv, env(), scratch.path());
    int code = zt::run_to_end(child, 30);
    EXPECT_NE(0, code) << c.name;
    EXPECT_NE(-1, code) << c.name << ": did not end";
    EXPECT_NE(std::string::npos, child.err().find(c.expect))
        << c.name << ": " << child.err();
  }
}

}  // namespace
