// Name lookups per second, side by side in one run:
//   znames     nnfan2a through the ZNAMES adapter, answered by the test name
//              server (zntestns) on loopback over a warm stream;
//   xkpnames   nnfan2a answered from the local names file;
//   roundtrip  one bare session message and its echo on loopback, the floor
//              a name-server lookup stands on.
// Counters: lookups per second of each, the time of each in microseconds,
// and the ratios xkpnames/znames and znames/roundtrip.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nlst.h"
#include "nnf.h"
#include "wsnt.h"

// Times three operations back to back in each benchmark iteration and keeps a separate sum for
// each. BM_NameLookups writes both name files into a scratch home, starts the server child, and
// passes the address it prints to the first of two contexts. One untimed pass must succeed before
// measuring starts. The child process and the echo thread live as long as the local objects that
// own them.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string self_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return std::filesystem::path(buf).parent_path().string();
}

/* The test name server as a child process; address from its first line. */
struct NameServer {
  // Stays -1 unless the spawn succeeds; the destructor tests for it because kill(-1) would signal
  // every process the user may signal.
  pid_t pid = -1;
  std::string address;
  explicit NameServer(const std::string& names_file) {
    int p[2];
    if (pipe(p) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    std::string prog = self_dir() + "/zntestns";
    std::vector<char*> argv{prog.data(), const_cast<char*>("--names"), const_cast<char*>(names_file.c_str()), nullptr};
    if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end must go first, or a child that exits early would never
    // give end of file and the read below would hang.
    close(p[1]);
    char c;
    while (read(p[0], &c, 1) == 1 && c != '\n') address += c;
    /* Keep the pipe's read end open: the server logs every request to it. */
    std::thread([fd = p[0]] {
      // Draining keeps the pipe from filling and blocking the server; the loop ends when the last
      // write end closes. The descriptor is captured by value, so the detached thread never
      // touches the object.
      char b[4096];
      while (read(fd, b, sizeof b) > 0) {
      }
      close(fd);
    }).detach();
  }
  ~NameServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Returns null on failure. argv only points into the strings of params, so these must stay alive
// through the call.
NetworkGlobalContext* context(const std::vector<std::string>& params) {
  std::vector<const char*> argv;
  for (const auto& p : params) argv.push_back(p.c_str());
  nlstddesc d{};
  d.prodver = 120594691;
  d.product = "TOLVEX";
  d.component = "bench";
  d.compflag = NLSTD_COMPONENT;
  d.options = NLSTD_OPT_ARGS | NLSTD_OPT_PARAMS;
  d.argc = int(argv.size());
  d.argv = argv.data();
  NetworkGlobalContext* ctx = nullptr;
  char err[NLSTD_ERRBUF];
  return nlstdgg(&ctx, &d, err) == 0 ? ctx : nullptr;
}

// The name is copied into a writable buffer and must fit in 255 bytes with its terminator. Only
// success is reported; the address found is dropped.
bool resolve(NetworkGlobalContext* ctx, const char* name) {
  char nbuf[255], abuf[4096], cbuf[255];
  size_t nlen = strlen(name), alen = 0, clen = 0;
  memcpy(nbuf, name, nlen + 1);
  return nnfan2a(ctx, nbuf, sizeof nbuf, &nlen, abuf, sizeof abuf, &alen, cbuf, sizeof cbuf, &clen) == 0;
}

/* An echo peer on loopback for the bare round trip. */
struct Echo {
  NsGlobal* gbl = nullptr;
  // l listens, s is the end the thread accepts and echoes on, c the calling end that roundtrip
  // drives.
  NsConnection l{}, c{}, s{};
  std::thread th;
  std::atomic<bool> stop{false};
  Echo() {
    nsgblini(nullptr, &gbl);
    // Port 0 lets the system pick a free port, so the real address is read back before calling.
    nslisten(gbl, &l, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", 0);
    char addr[256];
    size_t alen = 0;
    nsgetaddr(&l, addr, sizeof addr, &alen);
    // Started before nscall, so that someone is there to answer the call.
    th = std::thread([this] {
      if (nsanswer(&l, &s, nullptr, nullptr) != 0 || nsaccept(&s, nullptr) != 0) return;
      char buf[512];
      while (!stop) {
        // Reset on every pass: it goes in as the buffer's capacity, comes back as the length
        // received, and is then the length to send.
        size_t n = sizeof buf;
        uint8_t what = 0;
        if (nsdo(&s, NSDO_RECV, buf, &n, &what, 0, 0) != 0) return;
        if (nsdo(&s, NSDO_SEND, buf, &n, nullptr, 0, 0) != 0) return;
      }
    });
    NsDesc a{uint32_t(alen), uint32_t(alen), addr};
    nscall(gbl, &c, &a, nullptr, nullptr, nullptr, nullptr);
  }
  bool roundtrip() {
    char msg[64] = "a name-server request of a typical size for one name....";
    size_t n = sizeof msg;
    if (nsdo(&c, NSDO_SEND, msg, &n, nullptr, 0, 0) != 0) return false;
    n = sizeof msg;
    uint8_t what = 0;
    return nsdo(&c, NSDO_RECV, msg, &n, &what, 0, 0) == 0;
  }
  ~Echo() {
    stop = true;
    // Ends the thread's pending receive so that join can return; s and l are closed only once the
    // thread has stopped using them.
    nsdisc(&c, NSDISC_ABORT);
    th.join();
    nsdisc(&s, NSDISC_ABORT);
    nsdisc(&l, NSDISC_ABORT);
    nsgbltrm(gbl);
  }
};

void BM_NameLookups(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path home = fs::temp_directory_path() / ("bench_naming." + std::to_string(getpid()));
  fs::create_directories(home / "network/admin");
  setenv("ZULMAR_HOME", home.c_str(), 1);
  unsetenv("XKP_ADMIN");
  setenv("ZULMAR_MESSAGES", ZULMAR_SOURCE_DIR "/messages", 0);
  const std::string address = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=4711))";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(home / "xkpnames.zul") << "agent.house = " << address << "\n";
  std::ofstream(home / "ns.names") << "agent.house a.smd " << address << "\n";
  NameServer ns((home / "ns.names").string());
  NetworkGlobalContext* zn =
      context({"names.preferred_servers=" + ns.address, "names.directory_path=(ZNAMES)",
               "names.default_domain=house"});
  NetworkGlobalContext* xk =
      context({"names.directory_path=(XKPNAMES)", "names.default_domain=house"});
  Echo echo;
  if (ns.address.empty() || !zn || !xk || !resolve(zn, "agent") || !resolve(xk, "agent") || !echo.roundtrip()) {
    state.SkipWithError("set-up failed (is zntestns beside the benchmark?)");
    return;
  }
  double tz = 0, tx = 0, tr = 0;
  long n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool ok = resolve(zn, "agent");
    auto t1 = Clock::now();
    // The call stands left of && so that it runs, and is timed, even after an earlier failure.
    ok = resolve(xk, "agent") && ok;
    auto t2 = Clock::now();
    ok = echo.roundtrip() && ok;
    auto t3 = Clock::now();
    if (!ok) {
      state.SkipWithError("a lookup failed");
      break;
    }
    tz += std::chrono::duration<double>(t1 - t0).count();
    tx += std::chrono::duration<double>(t2 - t1).count();
    tr += std::chrono::duration<double>(t3 - t2).count();
    n++;
  }
  if (n) {
    state.counters["znames_per_s"] = n / tz;
    state.counters["xkpnames_per_s"] = n / tx;
    state.counters["znames_us"] = tz / n * 1e6;
    state.counters["xkpnames_us"] = tx / n * 1e6;
    state.counters["roundtrip_us"] = tr / n * 1e6;
    // Speeds divide as (n/tx)/(n/tz), which is tz/tx: with tz 0.05 s and tx 0.01 s the local file
    // is 5 times as fast.
    state.counters["xkpnames_over_znames"] = tz / tx;
    state.counters["znames_over_roundtrip"] = tz / tr;
  }
  nnfgend(zn);
  nnfgend(xk);
  nlstdstp(zn);
  nlstdstp(xk);
  fs::remove_all(home);
}
// The time reported per iteration covers all three operations together; the counters separate
// them.
BENCHMARK(BM_NameLookups)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
