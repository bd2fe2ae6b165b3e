// Threat: a local account with no rights relays consoles to the real agent.
// While the communication process is away (ended, or being started again)
// it takes that process's address and carries each console to the
// file-transfer process; or it listens at an address of its own and carries
// consoles to either listener. Each listener answers only a hello meant for
// it, its role and its own address, so the relay sees the console's CONNECT
// and nothing after it: no proof, no call, no job account's password. And
// the address held by the relay does not stop the agent: the communication
// process waits for it, says who holds it, and serves again once it is free.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent_road.h"
#include "agent_serving.h"
#include "hostile_child.h"
#include "proc_table.h"
#include "test_env.h"
#include "test_process.h"
#include "wsnt.h"

namespace {

std::string tcp_address(int port) {
  return "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))";
}

// The relay of the hostile account: a child process under its account that
// listens on 127.0.0.1:listen_port (0: a port of the kernel's choice),
// carries its first caller's CONNECT as it came to 127.0.0.1:target_port and
// hands the caller the answer. It tells its port first, then, once the
// caller has closed, every byte the caller sent after the CONNECT.
class HostileRelay {
 public:
  HostileRelay(uid_t uid, gid_t gid, int listen_port, int target_port)
      : child_(uid, gid,
               [listen_port, target_port](int out) { serve(listen_port, target_port, out); }) {
    if (child_.said("\n", 30) && child_.told().rfind("PORT ", 0) == 0)
      port_ = std::atoi(child_.told().c_str() + 5);
  }
  pid_t pid() const { return child_.pid(); }
  int port() const { return port_; }
  std::string address() const { return tcp_address(port_); }
  // Once its caller has gone: what the caller sent after the CONNECT.
  std::string sent() {
    child_.wait_end();
    const std::string &all = child_.told();
    return all.substr(all.find('\n') + 1);
  }

 private:
  static void say(int fd, const std::string &text) { zt::HostileChild::say(fd, text); }
  // The child: no assertions here, only what it does and tells.
  static void serve(int listen_port, int target_port, int out) {
    NsGlobal *g = nullptr;
    NsConnection l{}, c{}, a{};
    nsgblini(nullptr, &g);
    const std::string at = tcp_address(listen_port);
    // An address just given up by its process is free a moment later.
    bool listening = false;
    for (int i = 0; i < 500 && !(listening = nslisten(g, &l, at.c_str(), 0) == 0); i++)
      usleep(20000);
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (!listening || getsockname(l.fd, reinterpret_cast<sockaddr *>(&self), &len) != 0) {
      say(out, "FAILED\n");
      return;
    }
    say(out, "PORT " + std::to_string(ntohs(self.sin_port)) + "\n");
    pollfd p{l.fd, POLLIN, 0};
    char cd[8192], accepted[8192];
    NsDesc d{0, sizeof cd, cd};
    if (poll(&p, 1, 60000) <= 0 || nsanswer(&l, &c, &d, nullptr) != 0) return;
    const std::string to = tcp_address(target_port);
    NsDesc ad{uint32_t(to.size()), uint32_t(to.size()), const_cast<char *>(to.data())};
    NsDesc cdd{std::min<uint32_t>(d.len, sizeof cd), sizeof cd, cd};
    NsDesc ret{0, sizeof accepted, accepted};
    if (nscall(g, &a, &ad, &cdd, &ret, nullptr, nullptr) != 0) ret.len = 0;
    ret.len = std::min<uint32_t>(ret.len, sizeof accepted);
    if (nsaccept(&c, &ret) != 0) return;
    // Everything the caller sends from now on, until it closes.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < end;) {
      pollfd q{c.fd, POLLIN, 0};
      if (poll(&q, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(c.fd, buf, sizeof buf);
      if (n <= 0) break;
      say(out, std::string(buf, size_t(n)));
    }
  }

  zt::HostileChild child_;
  int port_ = 0;
};

class Relaying : public zt::AgentRoad {
 protected:
  Relaying() : AgentRoad("ztrly", "R3lay-Pw.42", "ann") {}
  void SetUp() override {
    AgentRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    start_agent();
  }
  void TearDown() override {
    stop_agent();
    AgentRoad::TearDown();
  }
  // schedulejob with the job account's password, at the agent's address given.
  int schedule(const std::string &at, std::string *err) {
    return console({"schedulejob", "--user", account_->name(), "--password-file", password_file_,
                    "--owner", console_name_, "--schedule", "/R=I", "--inline", "puts x", "--agent",
                    at, "--timeout", "10"},
                   nullptr, err);
  }
};

const char kRelayed[] = "something between them passed the connection on";

// A relay at an address of its own, to the communication process and to the
// file-transfer process: each refuses the hello, which names the relay, and
// the console sends nothing after its CONNECT: no proof, no call, no password.
TEST_F(Relaying, ARelayAtAnotherAddressGetsNothingFromEitherListener) {
  const struct {
    const char *what;
    int target;
    bool files;
  } cases[] = {{"to the communication process", port_, false},
               {"to the file-transfer process", port_ + 1, true}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    HostileRelay relay(account_->uid(), account_->gid(), 0, k.target);
    ASSERT_NE(0, relay.port());
    std::string err;
    if (k.files) {
      zt::write_file(scratch_ / "local.txt", "ledger\n");
      EXPECT_EQ(1, console({"putfile", scratch_ / "local.txt", "ledger.txt", "--spawn",
                            relay.address(), "--timeout", "10"},
                           nullptr, &err));
    } else {
      EXPECT_EQ(1, schedule(relay.address(), &err));
    }
    EXPECT_NE(std::string::npos, err.find(kRelayed)) << err;
    EXPECT_EQ("", relay.sent()) << "the console sent something after its CONNECT";
  }
  // The agent serves its consoles as before.
  EXPECT_EQ(0, console({"getagentinfo"}));
}

// While the communication process is away, the relay takes its address and
// carries consoles to the file-transfer process: the console sends nothing
// after its CONNECT. The agent started the communication process again
// meanwhile; it did not stop on the held address, said who held it, and
// serves at its address once the relay has let it go.
TEST_F(Relaying, ARelayOnTheCommunicationAddressGetsNothingAndTheAgentServesAgain) {
  pid_t comm = zt::children_of(agent_->pid())["tolvexc"];
  ASSERT_GT(comm, 0);
  // The work process waits while the relay takes the address the ended
  // process gave up, so the relay holds it when the process starts again.
  ASSERT_EQ(0, kill(agent_->pid(), SIGSTOP));
  ASSERT_EQ(0, kill(comm, SIGKILL));
  HostileRelay relay(account_->uid(), account_->gid(), port_, port_ + 1);
  ASSERT_EQ(0, kill(agent_->pid(), SIGCONT));
  ASSERT_EQ(port_, relay.port());

  // The new communication process waits for the address and says who holds it.
  const std::string held = "is held by process " + std::to_string(relay.pid());
  ASSERT_TRUE(zt::eventually(60, [&] { return trace_text().find(held) != std::string::npos; }))
      << agent_->err();
  EXPECT_NE(std::string::npos, trace_text().find("of account " + account_->name()));
  pid_t again = zt::children_of(agent_->pid())["tolvexc"];
  EXPECT_GT(again, 0);
  EXPECT_NE(again, comm);

  std::string err;
  EXPECT_EQ(1, schedule(address(), &err));
  EXPECT_NE(std::string::npos, err.find(kRelayed)) << err;
  EXPECT_EQ("", relay.sent()) << "the console sent something after its CONNECT";

  // The relay has gone: the same communication process serves at the address.
  ASSERT_EQ("", zt::agent_serving({address()},
                                  [&] {
                                    return console({"getagentinfo", "--timeout", "5"}) == 0;
                                  }))
      << agent_->err();
  EXPECT_EQ(again, zt::children_of(agent_->pid())["tolvexc"]);
  EXPECT_TRUE(agent_->wait(0) == false) << "the agent stopped";
}

}  // namespace
