// The consoles' side of a running agent under peers that connect and then
// say nothing, or stop half-way through their hand-shake: an admitted
// console is answered while they are all still connected, and they are
// dropped once their time is up. The administrator's changes to the
// consoles' keys hold from the next call on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent_serving.h"
#include "nspacket.h"
#include "test_env.h"
#include "test_process.h"

namespace {

// A plain TCP connection to the agent's port that sends only what it is given.
struct SilentPeer {
  int fd = -1;
  explicit SilentPeer(int port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    connected = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
  }
  ~SilentPeer() { close(fd); }
  // Still connected: the agent has neither closed nor reset it (what it sent is left unread).
  bool open() const {
    char b;
    ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
  bool connected = false;
};

class CommPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = zt::loopback_port_pair();
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home_.path(), "--port", std::to_string(port_)}, {},
                 scratch_.path());
    ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
    zt::Child admit({zt::bin_dir() + "/zulconsole", "admit", "peers", "--key-file", scratch_ / "peers.key"}, env(),
                    scratch_.path());
    ASSERT_EQ(0, zt::run_to_end(admit)) << admit.err();
  }
  void TearDown() override {
    if (!agent_) return;
    agent_->signal(SIGTERM);
    if (!agent_->wait(60)) agent_->signal(SIGKILL);
    agent_->wait(10);
  }
  std::map<std::string, std::string> env() const {
    return {{"ZULMAR_HOME", home_.path()}, {"XKP_ADMIN", ""},          {"ZULMAR_MESSAGES", ""},
            {"NOTIFY_SOCKET", ""},         {"ZULMAR_CONSOLE", "peers"}, {"ZULMAR_CONSOLE_KEY", scratch_ / "peers.key"}};
  }
  int console(const std::vector<std::string> &args, std::string *err = nullptr) {
    std::vector<std::string> argv{zt::bin_dir() + "/zulconsole"};
    argv.insert(argv.end(), args.begin(), args.end());
    zt::Child c(argv, env(), scratch_.path());
    int rc = zt::run_to_end(c, 120);
    if (err) *err = c.err();
    return rc;
  }
  void start_agent(const std::vector<std::string> &words) {
    std::vector<std::string> argv{zt::bin_dir() + "/zulmaragent", "qta.register_with_names=false"};
    argv.insert(argv.end(), words.begin(), words.end());
    agent_ = std::make_unique<zt::Child>(argv, env(), scratch_.path());
    ASSERT_TRUE(agent_->started());
    std::string why = zt::agent_serving(zt::agent_addresses(port_),
                                        [&] { return console({"getagentinfo", "--timeout", "5"}) == 0; });
    ASSERT_EQ("", why) << agent_->err();
  }

  zt::TempDir home_, scratch_;
  int port_ = 0;
  std::unique_ptr<zt::Child> agent_;
};

TEST_F(CommPeers, AdmittedConsoleIsAnsweredWhileSilentConnectionsAreOpen) {
  // Long enough that none of the peers below is dropped for lateness while the test runs.
  start_agent({"tolvex.peer_timeout=600"});
  std::vector<std::unique_ptr<SilentPeer>> peers;
  for (int i = 0; i < 50; i++) peers.push_back(std::make_unique<SilentPeer>(port_));
  // Half a CONNECT packet, and a whole one with no address after it.
  std::vector<uint8_t> connect;
  nspk_encode_connect(connect, 8192, reinterpret_cast<const uint8_t *>("(X)"), 3);
  for (size_t cut : {connect.size() / 2, connect.size()}) {
    peers.push_back(std::make_unique<SilentPeer>(port_));
    ASSERT_EQ(write(peers.back()->fd, connect.data(), cut), ssize_t(cut));
  }
  for (auto &p : peers) ASSERT_TRUE(p->connected);

  for (int call = 0; call < 5; call++) {
    std::string err;
    EXPECT_EQ(0, console({"getagentinfo", "--timeout", "30"}, &err)) << "call " << call << ": " << err;
  }
  // The answers did not come from waiting the silent ones out.
  for (auto &p : peers) EXPECT_TRUE(p->open());
}

TEST_F(CommPeers, SilentConnectionsAreDroppedOnceTheirTimeIsUp) {
  start_agent({"tolvex.peer_timeout=1"});
  std::vector<std::unique_ptr<SilentPeer>> peers;
  for (int i = 0; i < 20; i++) peers.push_back(std::make_unique<SilentPeer>(port_));
  for (auto &p : peers) {
    ASSERT_TRUE(p->connected);
    pollfd pf{p->fd, POLLIN, 0};
    // Closed by the agent, not by the test's patience.
    for (int i = 0; i < 60 && p->open(); i++) ASSERT_EQ(1, poll(&pf, 1, 120000));
    EXPECT_FALSE(p->open());
  }
  EXPECT_EQ(0, console({"getagentinfo", "--timeout", "30"}));
}

TEST_F(CommPeers, AdmittedRemovedAndReKeyedConsolesAreSeenAtTheirNextCall) {
  // The hand-shakes on a thread of their own: the proofs are checked there.
  start_agent({"tolvex.handshake_thread=true"});
  // A call as console name with the key in file; its exit status.
  auto call_as = [&](const std::string &name, const std::string &file) {
    std::string err;
    int rc =
        console({"getagentinfo", "--timeout", "30", "--console", name, "--key-file", file}, &err);
    return rc == 0 ? std::string("answered") : "refused: " + err;
  };
  auto admit = [&](const std::string &name, const std::string &file) {
    return console({"admit", name, "--key-file", file});
  };
  const std::string ann = scratch_ / "ann.key", ann2 = scratch_ / "ann2.key";
  EXPECT_NE("answered", call_as("ann", ann)) << "not admitted yet";
  ASSERT_EQ(0, admit("ann", ann));
  EXPECT_EQ("answered", call_as("ann", ann));
  EXPECT_EQ("answered", call_as("ann", ann)) << "the key read again";
  ASSERT_EQ(0, console({"revoke", "ann"}));
  EXPECT_NE("answered", call_as("ann", ann)) << "revoked";
  ASSERT_EQ(0, admit("ann", ann2));
  EXPECT_NE("answered", call_as("ann", ann)) << "the old key after a new admission";
  EXPECT_EQ("answered", call_as("ann", ann2));
  // The console that calls all along is not disturbed by the others' changes.
  EXPECT_EQ("answered", call_as("peers", scratch_ / "peers.key"));
}

}  // namespace
