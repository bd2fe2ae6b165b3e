// Threat: a local account with no rights floods the agent. It connects to
// the job report socket of an ipc-only agent (open to every account, so
// that job processes of any account reach it) as fast as it can and says
// nothing, to fill the places where the agent holds callers that are still
// proving themselves, and so to drop the consoles' hand-shakes and erase the
// trace with lines about it. Or it names a process of its own with control
// characters and holds the agent's address, so that the log naming the
// holder carries them. Each listener, and on ipc each peer account, has its
// own places; repeated trace lines are counted; outside text is escaped.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent_road.h"
#include "agent_serving.h"
#include "console_lines.h"
#include "hostile_child.h"
#include "proc_table.h"
#include "test_account.h"
#include "test_env.h"
#include "test_process.h"
#include "wsnt.h"

namespace {

// The flood: connections to the socket address to as fast as they can be
// made, each left silent; the newest 400 kept open, older ones closed. Says
// FLOODING once a thousand are made; ends by itself after two minutes.
void flood_socket(const sockaddr *to, socklen_t len, int out) {
  std::deque<int> open;
  unsigned long made = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    int fd = socket(to->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (connect(fd, to, len) == 0 || errno == EINPROGRESS) {
      open.push_back(fd);
      if (++made == 1000) zt::HostileChild::say(out, "FLOODING\n");
    } else {
      close(fd);
    }
    if (open.size() > 400) {
      close(open.front());
      open.pop_front();
    }
  }
}

class Flooding : public zt::AgentRoad {
 protected:
  Flooding() : AgentRoad("ztfld", "Fl00d-Pw.42", "ann") {}
};

// An ipc-only agent (as an administrator sets one up: no console group, its
// own socket root's alone) while another account floods its job report
// socket with silent connections: root's console calls it four times and
// schedules a job, and every call is answered; the job, run under the job
// account, reports its start and its result through that socket; the trace
// keeps its lines from before the flood and holds the flood's lines counted.
TEST_F(Flooding, AFloodOfTheJobSocketHoldsNoConsoleCallNorAJobsReport) {
  zt::TestAccount attacker("ztfla", "Fl00d-Att.42");
  ASSERT_TRUE(attacker.made());
  const std::string key = "ztflood" + std::to_string(getpid() % 1000000);
  ASSERT_NO_FATAL_FAILURE(start_ipc_agent(key));
  // A line of the start, to be kept whatever the flood writes.
  const std::string early = "job processes report on";
  ASSERT_NE(std::string::npos, trace_text().find(early));
  const std::string jobs_socket = home_ + "/ipc/" + key + ".jobs";
  struct stat st {};
  ASSERT_EQ(0, stat(jobs_socket.c_str(), &st));
  EXPECT_EQ(0666u, st.st_mode & 0777) << "the job socket is open to every account";

  std::string where = start_listener("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))");
  ASSERT_FALSE(where.empty()) << listener_->err();
  std::string out, err;
  ASSERT_EQ(0, as_root({"setuser", "uid 0", where}, nullptr, &err)) << err;

  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", jobs_socket.c_str());
  zt::HostileChild flood(attacker.uid(), attacker.gid(), [&](int fd) {
    flood_socket(reinterpret_cast<sockaddr *>(&sun), sizeof sun, fd);
  });

  ASSERT_TRUE(flood.said("FLOODING\n", 60)) << "the flood did not begin";

  for (int i = 0; i < 4; i++) EXPECT_EQ(0, as_root({"getagentinfo"}, nullptr, &err)) << i << err;
  ASSERT_EQ(0, as_root({"schedulejob", "--user", account_->name(), "--password-file",
                        password_file_, "--owner", "uid 0", "--schedule", "/R=I", "--inline",
                        "return \"ran as [exec id -un]\""},
                       &out, &err))
      << err;
  unsigned long id = std::strtoul(out.c_str(), nullptr, 10);
  ASSERT_NE(0u, id) << out;
  // The job's final report (done: 2) arrives through the flooded socket.
  auto done = [&] {
    for (const std::string &line : zt::lines_of_kind(listener_->out(), "job"))
      if (zt::num_field(line, "job_id") == id && (zt::num_field(line, "status") & 2))
        return zt::str_field(line, "result_text");
    return std::string();
  };
  ASSERT_TRUE(zt::eventually(120, [&] { return !done().empty(); }))
      << listener_->out() << agent_->err();
  EXPECT_EQ("ran as " + account_->name(), done());
  // The flood's dropped hand-shakes are counted in the trace, not written one by one.
  EXPECT_TRUE(zt::eventually(60, [&] {
    return trace_text().find("repeated ") != std::string::npos;
  })) << "no count line in the trace";
  EXPECT_EQ(0, as_root({"getagentinfo"}, nullptr, &err)) << err;
  EXPECT_EQ(0, kill(flood.pid(), 0)) << "the flood ended before the calls";

  std::string trace = trace_text();
  EXPECT_NE(std::string::npos, trace.find(early)) << "the flood erased the trace's early lines";
}

// Another account floods the agent's tcp address on loopback with silent
// connections. The kernel names no account on tcp and every peer on
// loopback has the same address, so the flood shares the address's places
// with the consoles; but a console that sends what it owes moves past the
// silent callers, so each of its calls is answered while the flood goes on.
TEST_F(Flooding, ASilentFloodOfTheTcpAddressHoldsNoConsoleCall) {
  zt::TestAccount attacker("ztfla", "Fl00d-Att.42");
  ASSERT_TRUE(attacker.made());
  start_agent();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(uint16_t(port_));
  zt::HostileChild flood(attacker.uid(), attacker.gid(), [&](int fd) {
    flood_socket(reinterpret_cast<sockaddr *>(&sa), sizeof sa, fd);
  });
  ASSERT_TRUE(flood.said("FLOODING\n", 60)) << "the flood did not begin";
  std::string err;
  // With the console's own time limit: a connect the kernel's full queue
  // turns away is tried again by the kernel after 1, 3 and 7 seconds.
  for (int i = 0; i < 4; i++) EXPECT_EQ(0, console({"getagentinfo"}, nullptr, &err)) << i << err;
  EXPECT_EQ(0, kill(flood.pid(), 0)) << "the flood ended before the calls";
}

// A caller that claims the console name on the agent's tcp port with a
// hello of its own and, when the agent takes the claim, a proof of zeros.
// Returns once the agent has answered or closed.
void claim_with_wrong_proof(NsGlobal *g, int port, const std::string &name) {
  const std::string agent =
      "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))";
  const std::string claim = "CONSOLE " + name;
  // The hello goes in the connect data, as a console's does.
  std::string hello = "(DESCRIPTION=" + agent + "(CONNECT_DATA=(ZULAUTH1=" + claim +
                      " TO COMMAND tcp/127.0.0.1/" + std::to_string(port) + " " +
                      std::string(64, '1') + ")))";
  NsConnection a{};
  NsDesc ad{uint32_t(agent.size()), uint32_t(agent.size()), const_cast<char *>(agent.data())};
  NsDesc cd{uint32_t(hello.size()), uint32_t(hello.size()), hello.data()};
  char buf[4096];
  NsDesc ret{0, sizeof buf, buf};
  if (nscall(g, &a, &ad, &cd, &ret, nullptr, nullptr) != 0) return;
  std::string accepted(buf, std::min<size_t>(ret.len, sizeof buf));
  if (accepted.find(" REFUSED ") == std::string::npos) {
    std::string peer = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))";
    std::string proof = "ZULAUTH1 " + claim + " " + std::string(64, '0');
    NsDesc msgs[2] = {{uint32_t(peer.size()), uint32_t(peer.size()), peer.data()},
                      {uint32_t(proof.size()), uint32_t(proof.size()), proof.data()}};
    if (nssendmsgs(&a, msgs, 2) == 0) {
      pollfd p{a.fd, POLLIN, 0};
      poll(&p, 1, 10000); /* the verdict, or the close */
    }
  }
  nsdisc(&a, NSDISC_ABORT);
}

// Callers with made-up console names and one with a wrong proof for the
// admitted administrator's console adm, in a burst: the refusals of the
// made-up names share one count, whatever the names, yet adm's refusal is a
// line of its own however many came before it; and the count is written
// when its second ends, with no line after it.
TEST_F(Flooding, AWrongProofOfAnAdmittedConsoleIsNeverHiddenInACount) {
  std::string err;
  ASSERT_EQ(0,
            console({"admit", "adm", "--admin", "--key-file", scratch_ / "adm.key"}, nullptr, &err))
      << err;
  start_agent();
  NsGlobal *g = nullptr;
  ASSERT_EQ(0, nsgblini(nullptr, &g));
  const std::string adm_line = "the proof of adm does not hold";
  // Whether the last refusal the trace holds is a count line: the count of
  // the burst's last window, written with no line after it.
  auto ends_counted = [&](const std::string &trace) {
    size_t at = trace.rfind("refused the connection");
    if (at == std::string::npos) return false;
    size_t line = trace.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    return trace.substr(line, at - line).find("repeated ") != std::string::npos;
  };
  // Bursts until one ended with more made-up names within a second than are
  // written in full (a slow host may spread a burst over several seconds).
  std::string trace;
  bool counted = false;
  for (int round = 0; round < 20 && !counted; round++) {
    for (int i = 0; i < 25; i++)
      claim_with_wrong_proof(g, port_, i == 15 ? "adm" : "ghost" + std::to_string(round * 100 + i));
    // Nothing is refused after the burst: its count comes when its window ends.
    counted = zt::eventually(5, [&] {
      trace = trace_text();
      return ends_counted(trace);
    });
  }
  nsgbltrm(g);
  ASSERT_TRUE(counted) << "no count line ends the burst\n" << trace;
  const size_t count_at = trace.rfind("repeated ");
  const std::string count_line = trace.substr(count_at, trace.find('\n', count_at) - count_at);
  EXPECT_NE(std::string::npos, count_line.find("is not admitted")) << count_line;
  // adm's refusal is a line of its own, never among the counted ones.
  EXPECT_NE(std::string::npos, trace.find(adm_line)) << trace;
  EXPECT_EQ(std::string::npos, count_line.find("adm does not hold")) << count_line;
}

// A process of another account named with control characters holds the
// agent's address while its communication process is away: the log and the
// trace name it with those characters escaped, and no control character of
// the name reaches either.
TEST_F(Flooding, AHoldersProcessNameReachesTheLogEscaped) {
  start_agent();
  pid_t comm = zt::children_of(agent_->pid())["tolvexc"];
  ASSERT_GT(comm, 0);
  ASSERT_EQ(0, kill(agent_->pid(), SIGSTOP));
  ASSERT_EQ(0, kill(comm, SIGKILL));
  const int port = port_;
  zt::HostileChild holder(account_->uid(), account_->gid(), [port](int out) {
    prctl(PR_SET_NAME, "\033]0;pwn\007\rX", 0, 0, 0);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    // An address just given up by its process is free a moment later.
    bool bound = false;
    for (int i = 0; i < 500 && !bound; i++) {
      bound = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd, 4) == 0;
      if (!bound) usleep(20000);
    }
    zt::HostileChild::say(out, bound ? "HOLDING\n" : "FAILED\n");
    if (bound) sleep(120);
  });
  ASSERT_TRUE(holder.said("HOLDING\n", 30));
  ASSERT_EQ(0, kill(agent_->pid(), SIGCONT));

  const std::string named = "is held by process " + std::to_string(holder.pid()) +
                            " (\\033]0;pwn\\007\\015X) of account " + account_->name();
  auto log_text = [&] {
    std::string all;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(home_ + "/network/log", ec))
      all += zt::read_file(e.path().string());
    return all;
  };
  ASSERT_TRUE(zt::eventually(60, [&] { return log_text().find(named) != std::string::npos; }))
      << log_text() << agent_->err();
  EXPECT_NE(std::string::npos, trace_text().find(named));
  for (const std::string &text : {log_text(), trace_text()})
    for (char c : {'\033', '\007', '\r'}) EXPECT_EQ(std::string::npos, text.find(c));
}

}  // namespace
