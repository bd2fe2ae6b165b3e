// A console's calls to a running agent, beside a plain loopback TCP round
// trip measured in the same run.
//
// The agent (zulmaragent with its children, from the directory of this
// program) runs in a fresh home laid out by scripts/mkhome. The console is
// admitted with a key of its own.
//
// First the exchanges a call on a new connection makes, counted by a proxy
// between console and agent (zt::TurnProxy): for the zulconsole program, for
// a library console that sends its proof with the call (as zulconsole does)
// and for one that waits for the verdict first (as consoles did before).
//
// Then the console program as a whole: `zulconsole getagentinfo`, process
// start included, beside a whole process that makes a TCP connect and one
// round trip to an echo socket (tcp_round_trip); the medians and their ratio.
//
// Then the long-running client: in this process, each call as zulconsole
// makes it (a new connection: session hand-shake, then its address, its
// proof and one GetAgentInfo together; the connection dropped), beside a
// TCP connect, one byte there and back and a close. Both are repeated and
// their medians printed with their ratio.
//
// Then consoles at once (1, 10 and 200), each on a kept connection calling
// GetAgentInfo again and again for a few seconds: calls per second, p50 and
// p99 latency and the failures, beside as many clients of a plain loopback
// echo server, each on a kept connection, in the same run. Last, 10 and 200
// consoles each making every call on a new connection, beside as many echo
// clients connecting anew for every byte.
//
// Last, the file-transfer process: a console's GetFile of 40 bytes on a new
// connection while another console, its share of transfers held by GetFiles
// it never reads, sends refused PutFiles back to back, each trickling bytes
// behind its stream before it reads its refusal; beside the same GetFile
// with nobody else calling. The medians, their ratio and the longest.
//
// Run it from an optimised build (scripts/bench bench_console); the home
// goes under /var/tmp and is removed at the end. For profiling one part,
// "bench_console kept|new|files [CLIENTS [SECONDS [SETTING=VALUE...]]]" runs
// only that part with that many clients (200 and 5 by default), the agent
// started with the settings given, and prints the agent's process ids.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "caller_auth.h"
#include "conn_cache.h"
#include "file_callers.h"
#include "rpc_stubs.h"
#include "rpc_table.h"
#include "turn_proxy.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

pid_t spawn(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int run(const std::vector<std::string> &args) {
  pid_t pid = spawn(args);
  int st = 0;
  if (pid <= 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Runs a program to its end with its output thrown away; *ms is the time
// from its start to its end. Returns its exit status, or -1.
int run_quiet(const std::vector<std::string> &args, double *ms) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t = Clock::now();
  pid_t pid = 0;
  int st = 0;
  bool ok = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0 &&
            waitpid(pid, &st, 0) == pid;
  *ms = ms_since(t);
  posix_spawn_file_actions_destroy(&fa);
  return ok && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string program_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, size_t(n));
  return p.substr(0, p.rfind('/'));
}

// A TCP socket listening on 127.0.0.1 at a port of the kernel's choice;
// *port is 0 when it could not be set up.
int loopback_listener(int backlog, int *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  *port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd, backlog) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
    *port = ntohs(sa.sin_port);
  return fd;
}

// True when a listener could bind 127.0.0.1 at port now.
bool port_free(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(uint16_t(port));
  bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// A pair of free ports (the agent's and its file transfer's) below the
// kernel's ephemeral range, where the thousands of connections of a
// previous run's new-connection rounds cannot be holding them.
int agent_port() {
  for (int i = 0; i < 5000; i++) {
    int port = 10000 + int((getpid() + i) % 10000) * 2;
    if (port_free(port) && port_free(port + 1)) return port;
  }
  return 0;
}

// One byte echoed back on every accepted connection.
struct EchoPeer {
  int fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  EchoPeer() {
    fd = loopback_listener(1024, &port);
    if (!port) return;
    thread = std::thread([this] {
      while (!stop) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char b;
        if (read(c, &b, 1) == 1) (void)!write(c, &b, 1);
        close(c);
      }
    });
  }
  ~EchoPeer() {
    stop = true;
    shutdown(fd, SHUT_RDWR);
    close(fd);
    if (thread.joinable()) thread.join();
  }
  // Connect, one byte there and back, close.
  bool round_trip() const {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(port));
    char b = 'x';
    bool ok = connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
              write(c, &b, 1) == 1 && read(c, &b, 1) == 1;
    close(c);
    return ok;
  }
};

// An echo server that keeps every connection: one thread per connection.
struct KeptEcho {
  int fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::vector<std::thread> served;
  std::vector<int> conns;
  KeptEcho() {
    fd = loopback_listener(512, &port);
    if (!port) return;
    thread = std::thread([this] {
      while (!stop) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        conns.push_back(c);
        served.emplace_back([c] {
          char b[64];
          for (;;) {
            ssize_t n = read(c, b, sizeof b);
            if (n <= 0 || write(c, b, size_t(n)) != n) break;
          }
        });
      }
    });
  }
  ~KeptEcho() {
    stop = true;
    shutdown(fd, SHUT_RDWR);
    close(fd);
    if (thread.joinable()) thread.join();
    for (int c : conns) shutdown(c, SHUT_RDWR);
    for (auto &t : served) t.join();
    for (int c : conns) close(c);
  }
};

// Calls per second and latency figures of one run of clients at once.
struct LoadFigures {
  double per_second = 0, p50 = 0, p99 = 0;
  size_t calls = 0, errors = 0;
};

double percentile(std::vector<double> &v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// Runs clients threads, each calling one() (false: a failure) until seconds have passed.
template <typename Setup>
LoadFigures load(int clients, double seconds, Setup setup) {
  std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
  std::vector<size_t> errs(static_cast<size_t>(clients));
  std::atomic<bool> go{false};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  Clock::time_point end;
  for (int i = 0; i < clients; i++)
    threads.emplace_back([&, i] {
      auto one = setup();
      ready++;
      while (!go) std::this_thread::yield();
      while (Clock::now() < end) {
        auto t = Clock::now();
        if (one()) lat[size_t(i)].push_back(ms_since(t));
        else errs[size_t(i)]++;
      }
    });
  while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = Clock::now();
  end = start + std::chrono::milliseconds(int(seconds * 1000));
  go = true;
  for (auto &t : threads) t.join();
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  LoadFigures f;
  std::vector<double> all;
  for (size_t i = 0; i < lat.size(); i++) {
    all.insert(all.end(), lat[i].begin(), lat[i].end());
    f.errors += errs[i];
  }
  f.calls = all.size();
  f.per_second = double(all.size()) / took;
  f.p50 = percentile(all, 0.50);
  f.p99 = percentile(all, 0.99);
  return f;
}

// A console: its cache, its remote-call context and its proof.
struct Console {
  ConnectionCache cache{};
  RpcContext *rpc = nullptr;
  CallerIdentity id{};
  bool start(const char *local, int listen, int proof_with_call = 1) {
    if (ncrsget<NCRS_CTXINI>()(0, &rpc, nullptr, nullptr) != 0) return false;
    if (qtacini_InitializeCache(nullptr, 4, &cache, local, 0, listen) != QTAC_OK) return false;
    qtacsid_SetIdentity(&cache, &id);
    cache.proof_with_call = proof_with_call;
    return true;
  }
  ~Console() {
    if (cache.slots) static_cast<void>(qtacdei_DeinitializeCache(&cache)); /* open: cannot fail */
    if (rpc) ncrsget<NCRS_CTXTRM>()(rpc);
  }
  // One call on a new connection, dropped afterwards. Returns the stub's status or 1000 + the
  // cache's result number.
  template <typename F>
  int call(const std::string &address, F fn, uint32_t role = QTAU_ROLE_COMMAND) {
    NsConnection *conn = nullptr;
    ConnCacheResult got = qtacgrc_GetRoleConnection(&cache, "GNS", role, address.c_str(), 0, &conn);
    if (got != QTAC_OK) return 1000 + int(got);
    ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
    int rc = fn(&b);
    static_cast<void>(qtacicon_InvalidateConnection(&cache, conn)); /* ours: cannot fail */
    return rc;
  }
  // One call on the kept connection (made on the first call, kept after each success).
  int kept_agent_info(const std::string &address) {
    NsConnection *conn = nullptr;
    ConnCacheResult got = qtacgcon_GetConnection(&cache, "GNS", address.c_str(), 0, &conn);
    if (got != QTAC_OK) return 1000 + int(got);
    ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
    AgentInfoReply info{};
    int rc = qtarcai_GetAgentInfo(rpc, &b, &info);
    qtarcafr_FreeAgentInfo(&info);
    /* The call's status is the figure; a connection that cannot be kept is made anew. */
    if (rc) static_cast<void>(qtacicon_InvalidateConnection(&cache, conn));
    else static_cast<void>(qtacrcon_ReleaseConnection(&cache, conn));
    return rc;
  }
  int agent_info(const std::string &address) {
    return call(address, [&](ConnectionBinding *b) {
      AgentInfoReply info{};
      int rc = qtarcai_GetAgentInfo(rpc, b, &info);
      qtarcafr_FreeAgentInfo(&info);
      return rc;
    });
  }
};

// The times of a console's GetFiles of a 40-byte file, each on a new
// connection to the file-transfer address files, in ms: for 5 s, with
// nobody else calling or (trickle) while another console, its share of
// transfers held by GetFiles it never reads, sends refused PutFiles back to
// back, each trickling a byte behind its stream every 50 ms for a second
// before it reads its refusal. *failed counts the GetFiles that failed,
// *refused the PutFiles told their refusal.
std::vector<double> getfiles_beside(Console &getter, const CallerIdentity &putter,
                                    const std::string &files, const std::string &home, bool trickle,
                                    size_t *failed, size_t *refused) {
  std::atomic<bool> stop{false};
  std::atomic<size_t> told{0};
  std::thread puts;
  if (trickle)
    puts = std::thread([&] {
      while (!stop) {
        zt::TricklingPutFile put(getter.rpc, files, putter, home + "/small.local");
        for (int i = 0; i < 20 && put.sent() && !stop && put.trickle(); i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (put.sent() && put.answer() == FTE_BUSY) told++;
      }
    });
  std::vector<double> ms;
  *failed = 0;
  const std::string dest = home + "/small.got";
  for (auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end;) {
    auto t = Clock::now();
    int rc = getter.call(
        files,
        [&](ConnectionBinding *b) {
          return qtarcgf_GetFile(getter.rpc, b, "small.txt", dest.c_str(), 0);
        },
        QTAU_ROLE_FILE);
    if (rc == 0) ms.push_back(ms_since(t));
    else ++*failed;
  }
  stop = true;
  if (puts.joinable()) puts.join();
  *refused = told;
  return ms;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = 200;
  /* Only one part, for profiling: "kept" or "new", its clients and seconds. */
  const std::string only = argc > 1 ? argv[1] : "";
  const std::vector<int> only_clients = {argc > 2 ? std::max(1, std::atoi(argv[2])) : 200};
  const double kLoadSeconds = argc > 3 ? std::max(1.0, std::atof(argv[3])) : 5;
  if (!only.empty() && only != "kept" && only != "new" && only != "files") {
    std::fprintf(stderr,
                 "usage: bench_console [kept|new|files [CLIENTS [SECONDS [SETTING=VALUE...]]]]\n");
    return 2;
  }
  char tmpl[] = "/var/tmp/bench_console.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string home = tmpl;
  const int port = agent_port();
  if (!port) {
    std::fprintf(stderr, "bench_console: no free pair of loopback ports\n");
    return 1;
  }
  setenv("ZULMAR_HOME", home.c_str(), 1);
  unsetenv("XKP_ADMIN");
  setenv("ZULMAR_MESSAGES", (std::string(ZB_SOURCE_DIR) + "/messages").c_str(), 1);
  if (run({std::string(ZB_SOURCE_DIR) + "/scripts/mkhome", home, "--port", std::to_string(port)}) !=
      0) {
    std::fprintf(stderr, "bench_console: mkhome failed\n");
    return 1;
  }
  Console console;
  if (qtauadm_AdmitConsole(home + "/network/admin/consoles", "bench", home + "/bench.key") !=
          CallerAuthResult::kOk ||
      qtaurky_ReadKey(home + "/bench.key", 1, console.id.key) != CallerAuthResult::kOk) {
    std::fprintf(stderr, "bench_console: cannot admit the console\n");
    return 1;
  }
  console.id.kind = RPCC_CONSOLE;
  std::snprintf(console.id.name, sizeof console.id.name, "bench");
  if (!console.start("noaddress", 0)) return 1;

  std::vector<std::string> agent_args{program_dir() + "/zulmaragent",
                                      "qta.register_with_names=false"};
  for (int i = 4; i < argc; i++) agent_args.push_back(argv[i]);
  pid_t agent = spawn(agent_args);
  const std::string address =
      "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))";
  bool up = false;
  for (int i = 0; i < 600 && !up; i++) {
    up = console.agent_info(address) == 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int result = 0;
  if (!up) {
    std::fprintf(stderr, "bench_console: the agent did not answer\n");
    result = 1;
  } else if (!only.empty()) {
    std::printf("agent %d; its processes: pgrep -P %d\n", int(agent), int(agent));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  if (up && only.empty()) {
    /* The exchanges of one call on a new connection, as the proxy counts them. */
    zt::TurnProxy proxy(port);
    setenv("ZULMAR_CONSOLE", "bench", 1);
    setenv("ZULMAR_CONSOLE_KEY", (home + "/bench.key").c_str(), 1);
    const std::string zulconsole = program_dir() + "/zulconsole";
    double ms = 0;
    /* The consoles name the agent's own address in their hellos: the agent refuses any relay else. */
    int program =
        run_quiet({zulconsole, "--agent", address, "--via", proxy.address(), "getagentinfo"}, &ms);
    Console waiting;
    waiting.id = console.id;
    const std::string named = "tcp/127.0.0.1/" + std::to_string(port);
    console.cache.named_endpoint = named;
    bool ok = program == 0 && console.agent_info(proxy.address()) == 0 &&
              waiting.start("noaddress", 0, 0) && (waiting.cache.named_endpoint = named, true) &&
              waiting.agent_info(proxy.address()) == 0;
    console.cache.named_endpoint.clear();
    std::vector<int> ex = proxy.ended(3);
    if (!ok || ex.size() != 3) {
      std::fprintf(stderr, "bench_console: the calls through the counting proxy failed\n");
      result = 1;
    } else {
      std::printf(
          "exchanges of a call on a new connection (counted by a proxy):\n"
          "  zulconsole getagentinfo                    %d (goal at most 2)\n"
          "  library console, proof with the call       %d\n"
          "  library console waiting for the verdict    %d\n\n",
          ex[0], ex[1], ex[2]);
    }

    /* The console program as a whole beside a whole process's TCP connect and round trip. */
    EchoPeer peer;
    const std::string rtt = program_dir() + "/tcp_round_trip";
    std::vector<double> anchor, whole;
    for (int i = 0; i < 50 && result == 0; i++) {
      if (run_quiet({rtt, std::to_string(peer.port)}, &ms) != 0) break;
      anchor.push_back(ms);
      if (run_quiet({zulconsole, "--agent", address, "getagentinfo"}, &ms) != 0) break;
      whole.push_back(ms);
    }
    double m_anchor = median(anchor), m_whole = median(whole);
    std::printf("process: TCP connect and round trip:   median %.3f ms (%zu rounds)\n", m_anchor,
                anchor.size());
    std::printf("process: zulconsole getagentinfo:      median %.3f ms (%zu rounds)\n", m_whole,
                whole.size());
    std::printf("ratio zulconsole / TCP process:        %.1f (goal at most 2.5)\n\n",
                m_anchor > 0 ? m_whole / m_anchor : 0.0);
  }
  if (up && only != "files") {
    EchoPeer peer;
    std::vector<double> tcp, info;
    for (int i = 0; i < rounds && only.empty(); i++) {
      auto t = Clock::now();
      if (!peer.round_trip()) break;
      tcp.push_back(ms_since(t));
      t = Clock::now();
      if (console.agent_info(address) != 0) break;
      info.push_back(ms_since(t));
    }
    double m_tcp = median(tcp), m_info = median(info);
    if (only.empty()) {
      std::printf("loopback TCP connect and round trip: median %.3f ms (%zu rounds)\n", m_tcp,
                  tcp.size());
      std::printf("getagentinfo on a new connection:    median %.3f ms (%zu rounds)\n", m_info,
                  info.size());
      std::printf("ratio getagentinfo / TCP round trip: %.1f\n", m_tcp > 0 ? m_info / m_tcp : 0.0);
    }

    KeptEcho echo;
    std::printf("\nkept connections, %.0f s each   calls/s     p50 ms   p99 ms   errors\n",
                kLoadSeconds);
    const std::vector<int> kept_clients =
        only.empty() ? std::vector<int>{1, 10, 200} : only_clients;
    for (int clients : only == "new" ? std::vector<int>{} : kept_clients) {
      LoadFigures e = load(clients, kLoadSeconds, [&] {
        auto c = std::make_shared<int>(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(uint16_t(echo.port));
        if (connect(*c, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) close(*c);
        return [c] {
          char b = 'x';
          return write(*c, &b, 1) == 1 && read(*c, &b, 1) == 1;
        };
      });
      LoadFigures a = load(clients, kLoadSeconds, [&] {
        auto c = std::make_shared<Console>();
        c->id = console.id;
        bool ok = c->start("noaddress", 0);
        return [c, ok, &address] { return ok && c->kept_agent_info(address) == 0; };
      });
      std::printf("%4d echo clients              %9.0f  %8.3f %8.3f   %zu\n", clients, e.per_second,
                  e.p50, e.p99, e.errors);
      std::printf("%4d consoles (getagentinfo)   %9.0f  %8.3f %8.3f   %zu\n", clients, a.per_second,
                  a.p50, a.p99, a.errors);
      std::printf("     ratio p99 consoles / echo: %.1f\n", e.p99 > 0 ? a.p99 / e.p99 : 0.0);
    }

    std::printf("\nnew connection per call, %.0f s  calls/s     p50 ms   p99 ms   errors\n",
                kLoadSeconds);
    const std::vector<int> new_clients = only.empty() ? std::vector<int>{10, 200} : only_clients;
    for (int clients : only == "kept" ? std::vector<int>{} : new_clients) {
      LoadFigures e =
          load(clients, kLoadSeconds, [&] { return [&peer] { return peer.round_trip(); }; });
      LoadFigures a = load(clients, kLoadSeconds, [&] {
        auto c = std::make_shared<Console>();
        c->id = console.id;
        bool ok = c->start("noaddress", 0);
        return [c, ok, &address] { return ok && c->agent_info(address) == 0; };
      });
      std::printf("%4d echo clients              %9.0f  %8.3f %8.3f   %zu\n", clients, e.per_second,
                  e.p50, e.p99, e.errors);
      std::printf("%4d consoles (getagentinfo)   %9.0f  %8.3f %8.3f   %zu\n", clients, a.per_second,
                  a.p50, a.p99, a.errors);
      std::printf("     ratio p99 consoles / echo: %.1f; p99 / goal 50 ms: %.2f, with 0 errors\n",
                  e.p99 > 0 ? a.p99 / e.p99 : 0.0, a.p99 / 50);
    }
  }
  if (up && (only.empty() || only == "files")) {
    /* A console's GetFile while another's refused PutFiles trickle, beside the same alone. */
    Console getter, putter;
    bool ok = getter.start("noaddress", 0) && putter.start("noaddress", 0);
    for (Console *c : {&getter, &putter}) {
      const char *name = c == &getter ? "getter" : "putter";
      ok = ok &&
           qtauadm_AdmitConsole(home + "/network/admin/consoles", name,
                                home + "/" + name + ".key") == CallerAuthResult::kOk &&
           qtaurky_ReadKey(home + "/" + name + ".key", 1, c->id.key) == CallerAuthResult::kOk;
      c->id.kind = RPCC_CONSOLE;
      std::snprintf(c->id.name, sizeof c->id.name, "%s", name);
    }
    std::ofstream(home + "/network/agent/big.bin") << std::string(32u << 20, 'x');
    std::ofstream(home + "/network/agent/small.txt") << std::string(40, 's');
    std::ofstream(home + "/small.local") << std::string(40, 'p');
    const std::string files =
        "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port + 1) + "))";
    std::vector<std::unique_ptr<zt::UnreadGetFile>> unread;
    for (int i = 0; ok && i < FT_PER_CONSOLE; i++) {
      unread.push_back(
          std::make_unique<zt::UnreadGetFile>(putter.rpc, files, putter.id, "big.bin"));
      ok = unread.back()->sent();
    }
    size_t failed_alone = 0, failed_beside = 0, refused = 0;
    std::vector<double> alone, beside;
    if (ok) {
      alone = getfiles_beside(getter, putter.id, files, home, false, &failed_alone, &refused);
      beside = getfiles_beside(getter, putter.id, files, home, true, &failed_beside, &refused);
    }
    if (!ok || alone.empty() || beside.empty()) {
      std::fprintf(stderr, "bench_console: the file-transfer part could not run\n");
      result = 1;
    } else {
      double m_alone = median(alone), m_beside = median(beside);
      double worst = *std::max_element(beside.begin(), beside.end());
      std::printf(
          "\nGetFile of 40 bytes, alone:                  median %.3f ms (%zu, %zu failed)\n",
          m_alone, alone.size(), failed_alone);
      std::printf(
          "GetFile beside trickled refused PutFiles:    median %.3f ms, longest %.3f ms (%zu, "
          "%zu failed; %zu PutFiles refused meanwhile)\n",
          m_beside, worst, beside.size(), failed_beside, refused);
      std::printf("ratio median beside / alone: %.1f; longest / goal 1 s: %.3f\n",
                  m_alone > 0 ? m_beside / m_alone : 0.0, worst / 1000);
    }
  }
  if (agent > 0) {
    kill(agent, SIGTERM);
    int st;
    waitpid(agent, &st, 0);
  }
  std::string rm = "/bin/rm";
  run({rm, "-rf", home});
  return result;
}
