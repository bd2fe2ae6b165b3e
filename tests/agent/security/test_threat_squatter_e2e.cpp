// Threat: a local account with no rights answers on the agent's address
// while the agent is away (stopped, restarting, failed to start) and takes
// what a console sends there: its proof, its call, and for schedulejob the job
// account's password in clear. Or it sits between a console and the real
// agent and relays, hoping to get a call run with a proof it took. The agent
// proves itself with the console's key before the console sends anything
// that matters, each side's proof binds both sides' nonces, and on ipc the
// console connects only into a directory that vouches for its listener.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_serving.h"
#include "test_env.h"
#include "test_process.h"
#include "wsnt.h"

namespace fs = std::filesystem;

namespace {

const char kPassword[] = "quill-of-the-clerk";

NsDesc in(const std::string &s) {
  return NsDesc{uint32_t(s.size()), uint32_t(s.size()), const_cast<char *>(s.data())};
}

// Every byte that arrives on fd until its peer closes (or seconds pass).
std::string drain(int fd, int seconds) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

// A squatter: a session listener of its own on the agent's address that
// answers one caller's CONNECT with the accept data it chose and keeps every
// byte the caller sends after it.
class Squatter {
 public:
  // accept_data nullptr: an accept without data.
  Squatter(const std::string &listen_at, const std::string &ipc_dir, const char *accept_data) {
    nsgblini(nullptr, &g_);
    if (!ipc_dir.empty()) g_->ipcdir = ipc_dir;
    if (accept_data) accept_ = accept_data;
    with_data_ = accept_data != nullptr;
    listening_ = nslisten(g_, &l_, listen_at.c_str(), 0) == 0;
    if (listening_) t_ = std::thread([this] { serve(); });
  }
  ~Squatter() {
    join();
    nsdisc(&l_, NSDISC_ABORT);
    nsgbltrm(g_);
  }
  bool listening() const { return listening_; }
  std::string address() {
    char buf[256];
    size_t n = 0;
    nsgetaddr(&l_, buf, sizeof buf, &n);
    return std::string(buf, n);
  }
  NsConnection *listener() { return &l_; }
  // After the console has ended: whether it connected, its connect data and what it sent after the accept.
  bool called() {
    join();
    return called_;
  }
  std::string connect_data() {
    join();
    return connect_data_;
  }
  std::string sent() {
    join();
    return sent_;
  }

 private:
  // Asked once the console has ended: a connection it made waits on the listener by now.
  void join() {
    stop_ = true;
    if (t_.joinable()) t_.join();
  }
  void serve() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (bool last = false; !last && std::chrono::steady_clock::now() < end;) {
      last = stop_;
      pollfd p{l_.fd, POLLIN, 0};
      if (poll(&p, 1, last ? 0 : 100) <= 0) continue;
      NsConnection c{};
      char cd[8192];
      NsDesc d{0, sizeof cd, cd};
      if (nsanswer(&l_, &c, &d, nullptr) != 0) return;
      called_ = true;
      connect_data_.assign(cd, std::min<size_t>(d.len, sizeof cd));
      NsDesc a = in(accept_);
      if (nsaccept(&c, with_data_ ? &a : nullptr) == 0) sent_ = drain(c.fd, 20);
      nsdisc(&c, NSDISC_ABORT);
      return;
    }
  }

  NsGlobal *g_ = nullptr;
  NsConnection l_{};
  std::string accept_;
  bool with_data_ = false, listening_ = false, called_ = false;
  std::atomic<bool> stop_{false};
  std::thread t_;
  std::string connect_data_, sent_;
};

// A home with an admitted console "tester" and a job account's password
// file; zulconsole runs as that console (or, without a name, as one without a key).
class Squatting : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home.path(), "--port",
                  std::to_string(zt::loopback_port_pair())},
                 {}, scratch.path());
    ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
    std::string err;
    ASSERT_EQ(0, console({"admit", "tester", "--key-file", scratch / "tester.key"}, nullptr, &err))
        << err;
    zt::write_file(scratch / "password", std::string(kPassword) + "\n");
    chmod((scratch / "password").c_str(), 0600);
  }
  int console(std::vector<std::string> argv, std::string *out = nullptr, std::string *err = nullptr,
              std::map<std::string, std::string> extra = {}) {
    argv.insert(argv.begin(), zt::bin_dir() + "/zulconsole");
    argv.insert(argv.end(), {"--timeout", "10"});
    std::map<std::string, std::string> env{{"ZULMAR_HOME", home.path()},
                                           {"XKP_ADMIN", ""},
                                           {"ZULMAR_CONSOLE", "tester"},
                                           {"ZULMAR_CONSOLE_KEY", scratch / "tester.key"}};
    for (const auto &[k, v] : extra) env[k] = v;
    zt::Child c(argv, env, scratch.path());
    int rc = zt::run_to_end(c, 60);
    if (out) *out = c.out();
    if (err) *err = c.err();
    return rc;
  }
  // schedulejob at address, with the password file: the console's exit status and its errors.
  int schedule(const std::string &address, std::string *err,
               std::map<std::string, std::string> extra = {}) {
    return console(
        {"schedulejob", "--user", "clerk", "--password-file", scratch / "password", "--owner",
         "tester", "--schedule", "/R=I", "--inline", "puts orders", "--agent", address},
        nullptr, err, std::move(extra));
  }
  zt::TempDir home, scratch;
};

const std::string kHex64(64, 'a');

// The squatter answers the CONNECT as the agent did before it proved itself
// (a challenge of 64 hex digits), with a challenge of 32, with a made-up
// proof, with no challenge or with something else: the console sends
// nothing after the CONNECT, neither its proof nor the call nor the
// password, and says why. A console without a key, which nothing can prove
// the agent to on tcp, sends nothing either.
TEST_F(Squatting, OnTheAgentsTcpPortTheSquatterGetsNoProofAndNoPassword) {
  const struct {
    const char *what;
    const char *accept;
    const char *says;
  } cases[] = {
      {"the old challenge of 64 hex digits",
       "ZULAUTH1 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       "no well-formed challenge"},
      {"a challenge of 32 hex digits", "ZULAUTH1 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       "no well-formed challenge"},
      {"a made-up proof",
       "ZULAUTH1 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa "
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
       "did not prove itself with the key of console tester"},
      {"no accept data", nullptr, "no well-formed challenge"},
      {"an address for accept data", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))",
       "no well-formed challenge"},
  };
  for (bool keyed : {true, false}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (keyed ? ", a console with its key" : ", a console without a key"));
      Squatter squatter("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", "", c.accept);
      ASSERT_TRUE(squatter.listening());
      std::string err;
      std::map<std::string, std::string> extra;
      if (!keyed) extra = {{"ZULMAR_CONSOLE", ""}, {"ZULMAR_CONSOLE_KEY", ""}};
      EXPECT_EQ(1, schedule(squatter.address(), &err, extra));
      ASSERT_TRUE(squatter.called());
      EXPECT_EQ("", squatter.sent()) << "sent after the CONNECT";
      EXPECT_EQ(std::string::npos, squatter.connect_data().find(kPassword));
      EXPECT_NE(std::string::npos, err.find("nothing sent to " + squatter.address())) << err;
      const char *says = c.says;
      // A console without a key meets a challenge it cannot use on tcp.
      if (!keyed && c.accept && std::string(c.accept).size() == 9 + 64)
        says = "must prove itself with its key";
      if (!keyed && c.accept && std::string(c.accept).size() > 9 + 64 + 1)
        says = "no well-formed challenge";
      EXPECT_NE(std::string::npos, err.find(says)) << err;
    }
  }
}

// A squatter that refuses the console in its answer gets nothing either, and
// the reason it gives reaches the console's user with its control
// characters as '?': no forged line, no terminal escape.
TEST_F(Squatting, ARefusalFromTheSquatterForgesNoLine) {
  Squatter squatter(
      "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", "",
      "ZULAUTH1 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa REFUSED "
      "go away\nzulconsole: forged\x1b[2J");
  ASSERT_TRUE(squatter.listening());
  std::string err;
  EXPECT_EQ(1, schedule(squatter.address(), &err));
  ASSERT_TRUE(squatter.called());
  EXPECT_EQ("", squatter.sent());
  EXPECT_EQ("zulconsole: " + squatter.address() +
                " refused this console: go away?zulconsole: forged?[2J\n",
            err);
}

// A squatter's ipc socket: in a directory others may write (where anyone
// may have put it) or, made by root for the test, in a directory or as a
// socket of another account. The console never connects, says which file
// and whose it is, and the squatter sees nobody, with a key or without.
TEST_F(Squatting, OnAnIpcSocketTheSquatterGetsNothing) {
  const std::string dir = scratch / "ipc";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  const std::string sock = dir + "/agent";
  struct Case {
    const char *what;
    std::function<void()> make;
    std::string says;
  };
  std::vector<Case> cases = {
      {"a directory others may write", [&] { chmod(dir.c_str(), 0777); },
       "the ipc directory " + dir + " may be written by other accounts (mode 0777)"},
  };
  if (geteuid() == 0) {
    cases.push_back({"a directory of another account", [&] { chown(dir.c_str(), 65534, 65534); },
                     "the ipc directory " + dir + " belongs to account nobody (uid 65534)"});
    cases.push_back({"a socket of another account", [&] { chown(sock.c_str(), 65534, 65534); },
                     "the ipc socket " + sock + " belongs to account nobody (uid 65534)"});
  }
  for (bool keyed : {true, false}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (keyed ? ", a console with its key" : ", a console without a key"));
      chmod(dir.c_str(), 0700);
      chown(dir.c_str(), geteuid(), getegid());
      Squatter squatter(
          "(ADDRESS=(PROTOCOL=ipc)(KEY=agent))", dir,
          "ZULAUTH1 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
      ASSERT_TRUE(squatter.listening());
      c.make();
      std::map<std::string, std::string> extra{{"ZULMAR_IPC_DIR", dir}};
      extra["ZULMAR_CONSOLE"] = keyed ? "tester" : "";
      extra["ZULMAR_CONSOLE_KEY"] = keyed ? scratch / "tester.key" : "";
      std::string err;
      EXPECT_EQ(1, schedule("(ADDRESS=(PROTOCOL=ipc)(KEY=agent))", &err, extra));
      EXPECT_FALSE(squatter.called()) << "the console connected to the squatter";
      EXPECT_EQ("", squatter.sent());
      EXPECT_NE(std::string::npos,
                err.find("nothing sent to (ADDRESS=(PROTOCOL=ipc)(KEY=agent)): " + c.says))
          << err;
    }
  }
}

// Every byte that arrives on fd until the peer closes, or until it has been
// quiet for quiet_ms after its first byte (or seconds pass).
std::string take_burst(int fd, int seconds, int quiet_ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, got.empty() ? 100 : quiet_ms);
    if (r == 0 && !got.empty()) break;
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

bool write_all(int fd, const std::string &bytes) {
  for (size_t off = 0; off < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// The 64 hex digits after marker in text replaced by others of the same length.
std::string other_nonce(std::string text, const std::string &marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return text;
  at += marker.size();
  for (size_t i = at; i < at + 64 && i < text.size(); i++) text[i] = text[i] == '0' ? '1' : '0';
  return text;
}

// How a man in the middle handles one console's call to the real agent.
enum class Middle {
  kOwnNonceInTheHello,     // calls the agent with a nonce of its own in the console's hello
  kOtherChallenge,         // hands the console another challenge than the agent's
  kProofToAnotherSession,  // carries the console's proof and call to a second session with the agent
  kRelayThenReplay,  // relays honestly, then sends what the console sent again on a new session
  kAgentsAddressInTheHello,  // calls the agent with its own address in place of the relay's in the hello
};

// What the man in the middle saw and got.
struct MiddleRun {
  std::string from_console;  // bytes the console sent after the accept
  std::string agent_answer;  // what the agent answered to bytes carried to it out of their session
};

class AgentInTheMiddle : public Squatting {
 protected:
  void SetUp() override {
    port = zt::loopback_port_pair();
    zt::Child mk(
        {zt::source_dir() + "/scripts/mkhome", home.path(), "--port", std::to_string(port)}, {},
        scratch.path());
    ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
    std::string err;
    ASSERT_EQ(0, console({"admit", "tester", "--key-file", scratch / "tester.key"}, nullptr, &err))
        << err;
    fs::create_directories(home / "network/agent/events");
    zt::write_file(home / "network/agent/events/quiet.tcl", "proc EvalEvent {} { return 0 }\n");
    agent = std::make_unique<zt::Child>(
        std::vector<std::string>{zt::bin_dir() + "/zulmaragent"},
        std::map<std::string, std::string>{{"ZULMAR_HOME", home.path()}, {"XKP_ADMIN", ""}},
        scratch.path());
    ASSERT_TRUE(agent->started());
    std::string why =
        zt::agent_serving({agent_address()}, [&] { return console({"getagentinfo"}) == 0; });
    ASSERT_EQ("", why) << agent->err();
    ASSERT_EQ(0, console({"setuser", "tester", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))"},
                         nullptr, &err))
        << err;
    nsgblini(nullptr, &g);
  }
  void TearDown() override {
    if (g) nsgbltrm(g);
    if (!agent) return;
    agent->signal(SIGTERM);
    EXPECT_TRUE(agent->wait(60));
  }
  std::string agent_address() const {
    return "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))";
  }
  // A new session with the agent carrying connect_data; its accept data in *accepted.
  bool call_agent(NsConnection *a, const std::string &connect_data, std::string *accepted) {
    std::string to = agent_address();
    NsDesc ad = in(to), cd = in(connect_data);
    char buf[8192];
    NsDesc ret{0, sizeof buf, buf};
    if (nscall(g, a, &ad, &cd, &ret, nullptr, nullptr) != 0) return false;
    accepted->assign(buf, std::min<size_t>(ret.len, sizeof buf));
    return true;
  }
  // The registrations the console has, one a line.
  size_t registrations() {
    std::string out, err;
    EXPECT_EQ(0, console({"showevents"}, &out, &err)) << err;
    size_t n = 0;
    for (char ch : out) n += ch == '\n';
    return n;
  }
  // Runs registerevent through a man in the middle who handles it as how
  // says; the console's exit status and errors in *rc and *err.
  MiddleRun through(Middle how, int *rc, std::string *err) {
    MiddleRun run;
    NsConnection l{};
    EXPECT_EQ(0, nslisten(g, &l, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 0));
    char buf[256];
    size_t n = 0;
    nsgetaddr(&l, buf, sizeof buf, &n);
    const std::string middle(buf, n);
    std::thread man([&] {
      pollfd p{l.fd, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return;
      NsConnection c{}, a{}, a2{};
      char cd[8192];
      NsDesc d{0, sizeof cd, cd};
      if (nsanswer(&l, &c, &d, nullptr) != 0) return;
      std::string hello(cd, std::min<size_t>(d.len, sizeof cd)), accepted;
      // The console's nonce is the hello's last word.
      const size_t claim = hello.find("CONSOLE tester ");
      if (how == Middle::kOwnNonceInTheHello && claim != std::string::npos)
        hello = other_nonce(hello, hello.substr(claim, hello.rfind(' ') + 1 - claim));
      std::string relay_end, agent_end = "tcp/127.0.0.1/" + std::to_string(port);
      if (how == Middle::kAgentsAddressInTheHello && nsendpoint(&c, 0, &relay_end) == 0 &&
          hello.find(relay_end) != std::string::npos)
        hello.replace(hello.find(relay_end), relay_end.size(), agent_end);
      EXPECT_TRUE(call_agent(&a, hello, &accepted));
      if (how == Middle::kOtherChallenge) accepted = other_nonce(accepted, "ZULAUTH1 ");
      NsDesc ad = in(accepted);
      EXPECT_EQ(0, nsaccept(&c, &ad));
      if (how == Middle::kRelayThenReplay) {
        // Both ways, as they come, until either side closes.
        for (bool open = true; open;) {
          pollfd q[2] = {{c.fd, POLLIN, 0}, {a.fd, POLLIN, 0}};
          if (poll(q, 2, 20000) <= 0) break;
          for (int i = 0; i < 2 && open; i++) {
            if (!(q[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char b[65536];
            ssize_t got = read(q[i].fd, b, sizeof b);
            if (got <= 0) open = false;
            else if (i == 0) run.from_console.append(b, size_t(got));
            if (open) open = write_all(q[1 - i].fd, std::string(b, size_t(got)));
          }
        }
      } else {
        run.from_console = take_burst(c.fd, 20, 1000);
      }
      if (how == Middle::kProofToAnotherSession || how == Middle::kRelayThenReplay) {
        // The same hello, a new session: another challenge from the agent.
        std::string again;
        EXPECT_TRUE(call_agent(&a2, hello, &again));
        EXPECT_NE(again, accepted);
        EXPECT_TRUE(write_all(a2.fd, run.from_console));
        run.agent_answer = take_burst(a2.fd, 20, 2000);
      }
      for (NsConnection *x : {&c, &a, &a2}) nsdisc(x, NSDISC_ABORT);
    });
    *rc = console({"registerevent", "--owner", "tester", "--event", "quiet", "--object", "nosvc",
                   "--interval", "30", "--agent", middle},
                  nullptr, err);
    man.join();
    nsdisc(&l, NSDISC_ABORT);
    return run;
  }
  int port = 0;
  std::unique_ptr<zt::Child> agent;
  NsGlobal *g = nullptr;
};

// A man in the middle gets nothing from the console, however it handles the
// call: the agent refuses a hello that names another address than its own
// (the relay's, which the console called), before it proves anything, and
// the console sends nothing after its CONNECT. One that puts the agent's
// address in the hello gets the agent's answer, which proves nothing to the
// console, since it covers another hello than the console's. The honest
// relay, which changes nothing, gets nothing either.
TEST_F(AgentInTheMiddle, RelayingToTheRealAgentGainsNothing) {
  ASSERT_EQ(0u, registrations());
  const char *const relayed = "something between them passed the connection on";
  const struct {
    const char *what;
    Middle how;
    const char *console_says;
  } cases[] = {
      {"its own nonce in the hello", Middle::kOwnNonceInTheHello, relayed},
      {"another challenge", Middle::kOtherChallenge, relayed},
      {"the proof carried to another session", Middle::kProofToAnotherSession, relayed},
      {"relayed, then replayed", Middle::kRelayThenReplay, relayed},
      {"the agent's address in the hello", Middle::kAgentsAddressInTheHello,
       "did not prove itself with the key of console tester"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int rc = -1;
    std::string err;
    MiddleRun run = through(c.how, &rc, &err);
    EXPECT_EQ(1, rc) << err;
    EXPECT_NE(std::string::npos, err.find(c.console_says)) << err;
    EXPECT_EQ("", run.from_console) << "the console sent its proof or call";
    EXPECT_EQ(std::string::npos, run.agent_answer.find("ZULAUTH1 OK")) << run.agent_answer;
    EXPECT_EQ(0u, registrations());
  }
}

}  // namespace
