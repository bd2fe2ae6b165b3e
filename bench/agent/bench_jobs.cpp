// Job statuses reaching their console from a running agent, as root (it
// makes a throw-away account the jobs run as), beside a plain loopback TCP
// round trip measured in the same run:
//   - a hundred jobs end at the same moment (each waits for one file, which
//     the benchmark then creates): the time from that moment to each of the
//     hundred final statuses at the console, median and last;
//   - first, twenty ScheduleJob calls (each through zulconsole, each with
//     one password check), each followed by a password check of the same
//     account through the same PAM service in this process: the ratio of
//     their times and what a call costs beyond its check;
//   - a hundred jobs due at the same whole minute (scheduled for later, then
//     moved there) with their start statuses asked for (flags 4): the time from the due second to each start status
//     at the console, median and last; and what one start costs the agent
//     (the spread of the moments the jobs' scripts began, over the starts)
//     beside what the account's own set-up costs a plain program (the
//     account's PAM opening and /bin/true started under it), one after
//     another in this process.
//   - jobs due now (/R=I), one after another: the time from the end of
//     the schedule call to the job's start status at the console.
//   - a hundred jobs ending together again, heard by zulconsole listen as
//     its console: the time to each final status it prints.
// "bench_jobs due" runs the due-together case alone, "bench_jobs now" the
// jobs due now, "bench_jobs ends" the jobs ending together, "bench_jobs
// schedule" the ScheduleJob calls.
// The console is in this process and notes when each status arrives, but
// for the second case of jobs ending together.
//
// Run it from an optimised build as root (scripts/bench bench_jobs); the
// home goes under /tmp and is removed at the end, and so is the account.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pam_account.h"
#include "report_console.h"
#include "run_as.h"
#include "test_account.h"
#include "test_env.h"
#include "test_process.h"

namespace {

using Clock = std::chrono::system_clock;
constexpr uint32_t kStarted = 4, kDone = 2, kFailed = 1;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Median of a loopback TCP connect, one byte there and back, close.
double tcp_round_trip_ms() {
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(l, 8) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
    return 0;
  std::thread echo([l] {
    for (int i = 0; i < 100; i++) {
      int c = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char b;
      if (read(c, &b, 1) == 1) (void)!write(c, &b, 1);
      close(c);
    }
  });
  std::vector<double> v;
  for (int i = 0; i < 100; i++) {
    auto t = std::chrono::steady_clock::now();
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    char b = 'x';
    bool ok = connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && write(c, &b, 1) == 1 &&
              read(c, &b, 1) == 1;
    close(c);
    if (ok) v.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  echo.join();
  close(l);
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One job status heard at a console: the job and its status bits.
struct Heard {
  uint32_t id, status;
};

// The job statuses heard so far, in the order heard: those of the in-process console.
std::function<std::vector<Heard>()> heard_by(zt::ReportConsole &c) {
  return [&c] {
    std::vector<Heard> v;
    for (const zt::HeardReport &r : c.heard())
      if (r.procedure == RPC_REPORTJOB) v.push_back({r.id, r.status});
    return v;
  };
}

// The job statuses zulconsole listen has printed so far (its JSON lines on
// its standard output), read as the file grows: a look every millisecond
// reads only what came since the last.
std::function<std::vector<Heard>()> heard_by(zt::Child &listener) {
  struct Reader {
    std::ifstream in;
    std::string partial;
    std::vector<Heard> heard;
  };
  auto r = std::make_shared<Reader>();
  r->in.open(listener.out_path(), std::ios::binary);
  return [r] {
    char buf[65536];
    r->in.clear();
    while (r->in.read(buf, sizeof buf) || r->in.gcount() > 0)
      r->partial.append(buf, size_t(r->in.gcount()));
    size_t at = 0;
    for (size_t nl; (nl = r->partial.find('\n', at)) != std::string::npos; at = nl + 1) {
      const std::string line = r->partial.substr(at, nl - at);
      size_t id = line.find("\"job_id\":"), st = line.find(",\"status\":");
      if (line.rfind("{\"kind\":\"job\"", 0) != 0 || id == std::string::npos ||
          st == std::string::npos)
        continue;
      r->heard.push_back({uint32_t(std::strtoul(line.c_str() + id + 9, nullptr, 10)),
                          uint32_t(std::strtoul(line.c_str() + st + 10, nullptr, 10))});
    }
    r->partial.erase(0, at);
    return r->heard;
  };
}

// When each (job, status bit) was first heard at a console.
class Arrivals {
 public:
  explicit Arrivals(std::function<std::vector<Heard>()> heard) : heard_(std::move(heard)) {}
  void update() {
    auto now = Clock::now();
    auto heard = heard_();
    for (size_t i = seen_; i < heard.size(); i++)
      for (uint32_t bit : {kStarted, kDone, kFailed})
        if (heard[i].status & bit) first_.emplace(std::make_pair(heard[i].id, bit), now);
    seen_ = heard.size();
  }
  // Waits (polling every millisecond, bounded) until count jobs of ids have the bit.
  bool wait(const std::vector<uint32_t> &ids, uint32_t bits, double seconds) {
    auto until = Clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (Clock::now() < until) {
      update();
      size_t n = 0;
      for (uint32_t id : ids)
        for (uint32_t bit : {kStarted, kDone, kFailed})
          if ((bits & bit) && first_.count({id, bit})) {
            n++;
            break;
          }
      if (n == ids.size()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  bool at(uint32_t id, uint32_t bit, Clock::time_point *t) const {
    auto it = first_.find({id, bit});
    if (it == first_.end()) return false;
    *t = it->second;
    return true;
  }

 private:
  std::function<std::vector<Heard>()> heard_;
  size_t seen_ = 0;
  std::map<std::pair<uint32_t, uint32_t>, Clock::time_point> first_;
};

struct Road {
  std::string home, password_file;
  int port = 0;
  std::unique_ptr<zt::TestAccount> account;
  zt::TempDir scratch;
  std::unique_ptr<zt::Child> agent;

  std::map<std::string, std::string> env() const {
    return {{"ZULMAR_HOME", home},          {"XKP_ADMIN", ""},
            {"ZULMAR_MESSAGES", ""},        {"NOTIFY_SOCKET", ""},
            {"ZULMAR_CONSOLE", "bench"},    {"ZULMAR_CONSOLE_KEY", scratch / "bench.key"}};
  }
  int console(const std::vector<std::string> &args, std::string *out = nullptr) {
    std::vector<std::string> argv{zt::bin_dir() + "/zulconsole"};
    argv.insert(argv.end(), args.begin(), args.end());
    zt::Child c(argv, env(), scratch.path());
    int rc = zt::run_to_end(c, 120);
    if (out) *out = c.out();
    if (rc) std::fprintf(stderr, "zulconsole %s: %s", args[0].c_str(), c.err().c_str());
    return rc;
  }
  uint32_t schedule(const std::string &when, const std::string &script) {
    std::string out;
    if (console({"schedulejob", "--user", account->name(), "--password-file", password_file, "--owner", "bench",
                 "--schedule", when, "--flags", "4", "--inline", script},
                &out) != 0)
      return 0;
    return uint32_t(std::strtoul(out.c_str(), nullptr, 10));
  }
  bool start(const std::string &console_address) {
    account = std::make_unique<zt::TestAccount>("ztbench", "B3nch-Pw.4");
    if (!account->made()) return false;
    char tmpl[] = "/tmp/zulbench.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    home = tmpl;
    port = zt::loopback_port_pair();
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home, "--port", std::to_string(port)}, {}, scratch.path());
    if (zt::run_to_end(mk) != 0) return false;
    if (console({"admit", "bench", "--key-file", scratch / "bench.key"}) != 0) return false;
    password_file = scratch / "password";
    zt::write_file(password_file, account->password() + "\n");
    chmod(password_file.c_str(), 0600);
    agent = std::make_unique<zt::Child>(
        std::vector<std::string>{zt::bin_dir() + "/zulmaragent", "qta.register_with_names=false"}, env(),
        scratch.path());
    if (!zt::eventually(60, [&] { return console({"getagentinfo", "--timeout", "5"}) == 0; })) return false;
    // A console names only itself as a report owner.
    return console({"setuser", "bench", console_address}) == 0;
  }
  ~Road() {
    if (agent) {
      agent->signal(SIGTERM);
      if (!agent->wait(60)) agent->signal(SIGKILL);
      agent->wait(10);
    }
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
  }
};

// Start statuses of a hundred jobs due together at a whole minute, and what
// one start costs the agent beside the account's own set-up. The jobs are
// scheduled first for next year (each ScheduleJob checks a password, which a
// loaded machine makes slow) and then moved to the due minute with ModifyJob,
// which checks none. Returns whether every job was heard of.
bool due_together(Road &road, zt::ReportConsole &console, Arrivals &arrivals) {
  constexpr int kJobs = 100;
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char later[64];
  std::snprintf(later, sizeof later, "/SD=01/01/%04d /ST=00:00 /R=O", lt.tm_year + 1901);
  std::vector<uint32_t> timed;
  for (int i = 0; i < kJobs; i++) {
    // Each job's result is the moment its script began.
    uint32_t id = road.schedule(later, "return [clock milliseconds]");
    if (!id) return false;
    timed.push_back(id);
  }
  now = time(nullptr);
  time_t due = (now + 45) / 60 * 60 + 60;
  localtime_r(&due, &lt);
  char when[64];
  std::snprintf(when, sizeof when, "/SD=%02d/%02d/%04d /ST=%02d:%02d /R=O", lt.tm_mon + 1,
                lt.tm_mday, lt.tm_year + 1900, lt.tm_hour, lt.tm_min);
  for (uint32_t id : timed)
    if (road.console({"modifyjob", std::to_string(id), when}) != 0) return false;
  if (time(nullptr) >= due) {
    std::fprintf(stderr, "bench_jobs: moving the due jobs to their minute outlasted it\n");
    return false;
  }
  arrivals.wait(timed, kStarted, double(due - time(nullptr)) + 60);
  std::vector<double> late;
  for (uint32_t id : timed) {
    Clock::time_point t;
    if (arrivals.at(id, kStarted, &t)) late.push_back(ms_between(Clock::from_time_t(due), t));
  }
  std::sort(late.begin(), late.end());
  std::printf(
      "start status after its due time (%zu jobs due together): median %.1f ms, last %.1f ms (goal "
      "1000 ms)\n",
      late.size(), late.empty() ? 0 : late[late.size() / 2], late.empty() ? 0 : late.back());

  // The agent starts the jobs one after another: the spread of their
  // scripts' first moments over the starts between them is what one start
  // costs the agent.
  arrivals.wait(timed, kDone | kFailed, 120);
  std::vector<double> began;
  for (const zt::HeardReport &r : console.heard())
    if (r.procedure == RPC_REPORTJOB && (r.status & kDone) &&
        std::find(timed.begin(), timed.end(), r.id) != timed.end())
      began.push_back(std::strtod(r.result_text.c_str(), nullptr));
  std::sort(began.begin(), began.end());
  const double per_start =
      began.size() > 1 ? (began.back() - began.front()) / double(began.size() - 1) : 0;

  // The peer: what each start costs the account's own set-up, as a plain
  // program does it, one after another: the account's PAM opening and a
  // program (/bin/true) started under the account (until its exec; the
  // program's own run and its end are not counted).
  const int peers = int(began.size() > 1 ? began.size() : 1);
  double setup_total_ms = 0;
  for (int i = 0; i < peers; i++) {
    auto p0 = std::chrono::steady_clock::now();
    char **env = nullptr;
    if (os_PamOpenAccount(OS_PAM_SERVICE, road.account->name().c_str(), &env, nullptr, 0) !=
        OS_PAM_OK) {
      std::fprintf(stderr, "bench_jobs: the account cannot be opened\n");
      return false;
    }
    os_PamFreeEnv(env);
    char prog[] = "/bin/true";
    char *argv[] = {prog, nullptr};
    char *envp[] = {nullptr};
    OsRunAsRequest req{};
    req.path = prog;
    req.argv = argv;
    req.envp = envp;
    req.user = road.account->name().c_str();
    req.stdin_fd = req.stdout_fd = req.stderr_fd = -1;
    OsRunAsChild child;
    if (os_RunAsStart(&req, &child) != 0 || os_RunAsRelease(&child) != 0) {
      std::fprintf(stderr, "bench_jobs: /bin/true cannot be started as the account\n");
      return false;
    }
    setup_total_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p0).count();
    os_RunAsWait(&child, 10000);
  }
  const double setup_ms = setup_total_ms / peers;
  std::printf(
      "one start in the agent (%zu job scripts began over %.1f ms): %.2f ms; the account's own "
      "set-up (PAM opening and /bin/true started as the account) in this process: %.2f ms; ratio "
      "%.2f; beyond the set-up: %.2f ms (goal under 5 ms)\n",
      began.size(), began.size() > 1 ? began.back() - began.front() : 0.0, per_start, setup_ms,
      setup_ms > 0 ? per_start / setup_ms : 0, per_start - setup_ms);
  return late.size() == timed.size() && began.size() == timed.size();
}

// Jobs due now (/R=I), one at a time: the time from the schedule call's
// start to the job's start status at the console, and from the call's return
// (zulconsole's process has ended). A status is stamped when the benchmark
// first looks after the call has returned, so a status heard during the call
// counts as heard at its return: the times are upper bounds. The first job is
// not counted: it waits for the work process's start-up, which begins a second
// after the console can already call. Returns whether every job started.
bool due_now(Road &road, Arrivals &arrivals) {
  std::vector<double> from_call, from_return;
  for (int i = -1; i < 12; i++) {
    auto calling = Clock::now();
    uint32_t id = road.schedule("/R=I", "return now");
    auto returned = Clock::now();
    Clock::time_point t;
    if (!id || !arrivals.wait({id}, kStarted, 60) || !arrivals.at(id, kStarted, &t)) {
      std::fprintf(stderr, "bench_jobs: a job due now did not start\n");
      return false;
    }
    if (i < 0) continue;
    from_call.push_back(ms_between(calling, t));
    from_return.push_back(ms_between(returned, t));
  }
  std::sort(from_call.begin(), from_call.end());
  std::sort(from_return.begin(), from_return.end());
  std::printf(
      "a job due now (%zu jobs): start status within %.1f ms (median), %.1f ms (last) of the "
      "schedule call's return; within %.1f ms (median), %.1f ms (last) of its start (the call "
      "checks the account's password); last after the return / goal 100 ms: %.2f\n",
      from_call.size(), from_return[from_return.size() / 2], from_return.back(),
      from_call[from_call.size() / 2], from_call.back(), from_return.back() / 100);
  return true;
}

// A hundred jobs that wait for one file (go, in the home), all started,
// then the file made: the time from that moment to each job's final status
// at the console arrivals watches (named by whom), median and last. Returns
// whether every final status was heard.
bool ending_together(Road &road, const char *go_name, Arrivals &arrivals, const char *whom) {
  const std::string go = road.home + "/" + go_name;
  std::vector<uint32_t> ids;
  constexpr int kJobs = 100;
  for (int i = 0; i < kJobs; i++) {
    uint32_t id = road.schedule("/R=I", "while {![file exists " + go + "]} {after 5}; return fine");
    if (!id) return false;
    ids.push_back(id);
  }
  if (!arrivals.wait(ids, kStarted, 300)) {
    std::fprintf(stderr, "bench_jobs: not every job started (%s)\n", whom);
    return false;
  }
  auto t0 = Clock::now();
  zt::write_file(go, "go\n");
  chmod(go.c_str(), 0644);
  bool all = arrivals.wait(ids, kDone | kFailed, 300);
  std::vector<double> ends;
  for (uint32_t id : ids) {
    Clock::time_point t;
    if (arrivals.at(id, kDone, &t) || arrivals.at(id, kFailed, &t))
      ends.push_back(ms_between(t0, t));
  }
  std::sort(ends.begin(), ends.end());
  const double last = ends.empty() ? 0 : ends.back();
  std::printf(
      "100 jobs ending together, heard by %s: %zu final statuses%s; median %.1f ms, last %.1f ms "
      "after "
      "the end; last / goal 1000 ms: %.2f\n",
      whom, ends.size(), all ? "" : " (NOT all)", ends.empty() ? 0 : ends[ends.size() / 2], last,
      last / 1000);
  return all;
}

// A hundred jobs that end together, heard by the console in this process
// (arrivals), then by zulconsole listen, registered for the time in its
// place. Returns whether both heard every final status.
bool ending_together_both(Road &road, zt::ReportConsole &console, Arrivals &arrivals) {
  const bool all = ending_together(road, "go", arrivals, "this process's console");
  zt::Child listener({zt::bin_dir() + "/zulconsole", "listen",
                      "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", "--timeout", "900"},
                     road.env(), road.scratch.path());
  std::string listening;
  zt::eventually(20, [&] {
    const std::string err = listener.err(), mark = "listening on ";
    size_t at = err.find(mark), nl = err.find('\n', at);
    if (at == std::string::npos || nl == std::string::npos) return false;
    listening = err.substr(at + mark.size(), nl - at - mark.size());
    return true;
  });
  Arrivals by_listen(heard_by(listener));
  const bool all_listen = !listening.empty() &&
                          road.console({"setuser", "bench", listening}) == 0 &&
                          ending_together(road, "go2", by_listen, "zulconsole listen");
  const bool back = road.console({"setuser", "bench", console.address()}) == 0;
  listener.signal(SIGTERM);
  listener.wait(20);
  return all && all_listen && back;
}

// ScheduleJob beside its password check, one of each in turn, so that both
// see the same load; the jobs are due only next year and never run here.
// Returns whether every call and check succeeded.
bool schedule_beside_check(Road &road) {
  constexpr int kCalls = 20;
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char never[64];
  std::snprintf(never, sizeof never, "/SD=01/01/%04d /ST=00:00 /R=O", lt.tm_year + 1901);
  double schedule_s = 0, verify_s = 0, slowest_call = 0, slowest_check = 0;
  std::vector<double> beyond;  // each call less the check after it
  for (int i = 0; i < kCalls; i++) {
    auto s0 = std::chrono::steady_clock::now();
    if (!road.schedule(never, "return never")) return false;
    auto s1 = std::chrono::steady_clock::now();
    if (os_PamCheckPassword(OS_PAM_SERVICE, road.account->name().c_str(),
                            road.account->password().c_str(), nullptr, 0) != OS_PAM_OK) {
      std::fprintf(stderr, "bench_jobs: the account's password is refused\n");
      return false;
    }
    auto s2 = std::chrono::steady_clock::now();
    schedule_s += std::chrono::duration<double>(s1 - s0).count();
    verify_s += std::chrono::duration<double>(s2 - s1).count();
    beyond.push_back(std::chrono::duration<double, std::milli>((s1 - s0) - (s2 - s1)).count());
    slowest_call =
        std::max(slowest_call, std::chrono::duration<double, std::milli>(s1 - s0).count());
    slowest_check =
        std::max(slowest_check, std::chrono::duration<double, std::milli>(s2 - s1).count());
  }
  std::sort(beyond.begin(), beyond.end());
  std::printf(
      "ScheduleJob: %d calls in %.2f s (%.2f a second); as many password checks through the same "
      "PAM service: %.2f s; ratio %.2f; a call beyond its check: %.1f ms (zulconsole's start "
      "included; goal 10 ms); median of the pairs %.1f ms; the slowest call %.1f ms, the slowest "
      "check %.1f ms\n",
      kCalls, schedule_s, kCalls / schedule_s, verify_s, schedule_s / verify_s,
      (schedule_s - verify_s) * 1000 / kCalls, beyond[beyond.size() / 2], slowest_call,
      slowest_check);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "bench_jobs: needs root (it makes an account the jobs run as)\n");
    return 0;
  }
  zt::ReportConsole console;
  Road road;
  if (!road.start(console.address())) {
    std::fprintf(stderr, "bench_jobs: the agent, its console or the account could not be set up\n");
    return 1;
  }
  Arrivals arrivals(heard_by(console));
  std::printf("loopback TCP connect and round trip: median %.3f ms\n", tcp_round_trip_ms());
  // "due": the jobs due together alone; "now": the jobs due now alone;
  // "ends": the jobs ending together alone; "schedule": ScheduleJob beside its check alone.
  if (argc > 1 && std::string(argv[1]) == "due")
    return due_together(road, console, arrivals) ? 0 : 1;
  if (argc > 1 && std::string(argv[1]) == "now") return due_now(road, arrivals) ? 0 : 1;
  if (argc > 1 && std::string(argv[1]) == "schedule") return schedule_beside_check(road) ? 0 : 1;
  if (argc > 1 && std::string(argv[1]) == "ends")
    return ending_together_both(road, console, arrivals) ? 0 : 1;

  if (!schedule_beside_check(road)) return 1;
  if (!due_now(road, arrivals)) return 1;

  const bool all = ending_together_both(road, console, arrivals);
  const bool heard_due = due_together(road, console, arrivals);
  return all && heard_due ? 0 : 1;
}
