// Rows fetched per second through zulfetch from a 100,000-row table, on each
// backend beside that backend's own command-line client reading the same
// table in the same run: a SQLite file beside the sqlite3 shell, and a
// database on a private PostgreSQL cluster beside psql copying the table to
// its standard output.
//
// Twice: in this process, and inside a job as users run them. For the
// second, as root, the benchmark starts a private agent in a home of its
// own, makes a throw-away account and schedules a job under it that reads
// the same table through zulfetch in a loop and, in turn with each of those
// reads, runs the backend's client on it; each timed with clock
// microseconds inside the script, the best of fifteen of each counts. The
// job's result reaches this process, the job's console. Not as root, that
// row says why it is not run.
//
//   bench_zultcl [--backend=sqlite|postgres] [--no-job] [benchmark options]
//
// runs one backend, or both when none is named; a backend that cannot run
// here (no PostgreSQL server binaries) is said and passed over. --no-job
// leaves out the measurement inside a job. As root, the SQLite table is also
// read through a reader (tolvexr), as the agent reads a database another
// account may write.
#include "agent_context.h"
#include "backend_db.h"
#include "console_lines.h"
#include "report_console.h"
#include "test_account.h"
#include "test_env.h"
#include "test_process.h"
#include "zul73.h"
#include "zultcl_init.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

const int kRows = 100000;
const char kQuery[] = "select id, name, val from big";
// Each side's whole-table reads, of which the best counts: on a loaded
// machine the best of many varies less.
const int kReads = 15;

// The table on each backend, in its own dialect.
std::string TableSql(zt::Backend b) {
  if (b == zt::Backend::kPostgres)
    return "CREATE TABLE big(id INTEGER PRIMARY KEY, name VARCHAR(30),"
           " val NUMERIC); INSERT INTO big SELECT i, 'name ' || i, i * 1.5"
           " FROM generate_series(1, " +
           std::to_string(kRows) + ") AS n(i); ANALYZE big;";
  return "CREATE TABLE big(id INTEGER PRIMARY KEY, name VARCHAR2(30), val NUMBER);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(kRows) + ") INSERT INTO big SELECT i, 'name ' || i, i * 1.5 FROM n;";
}

// Runs argv (argv[0] a path, or a name looked up in PATH) with its standard
// output to /dev/null and extra entries before the environment; true when
// it exits with 0.
bool RunQuiet(std::vector<std::string> args, const std::vector<std::string>& extra_env = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = extra_env;
  for (char** e = environ; *e; e++) env.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct World {
  zt::Backend backend;
  zt::BackendDb db;
  ZulTestHome home;
  AgentContext ctx{};
  Tcl_Interp* interp = nullptr;
  bool ok = false;

  explicit World(zt::Backend b) : backend(b), db(b) {
    if (!db.skip_reason().empty() || !db.error().empty()) {
      std::fprintf(stderr, "%s: not run here: %s%s\n", zt::BackendText(b), db.skip_reason().c_str(),
                   db.error().c_str());
      return;
    }
    db.Add(home.home(), "bench", {}, {{"clerk", "quill-pw", 0}});
    std::string e = db.Run(TableSql(backend));
    if (!e.empty()) {
      std::fprintf(stderr, "%s\n", e.c_str());
      return;
    }
    std::string tcl = home.home() + "/network/agent/tcl";
    std::filesystem::create_directories(tcl);
    std::ofstream(tcl + "/zulinit.tcl") << "\n";
    std::ofstream(tcl + "/szulinit.tcl") << "\n";
    interp = Tcl_CreateInterp();
    if (Zultcl_InitInterp(&ctx, interp, 0) != 0) std::fprintf(stderr, "init failed\n");
    ok = Tcl_Eval(interp, "set c [zulopen [zullogon clerk/quill-pw@bench]]") == TCL_OK;
    if (!ok) std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
  }
  ~World() {
    if (interp) Tcl_DeleteInterp(interp);
    Zultcl_FreeState(ctx.zultcl);
  }

  // Fetches every row through zulfetch, one call a row or one call for the
  // whole result (each); returns the row count. The script is evaluated as
  // a job's is, compiled as a whole.
  long FetchAll(bool each) {
    std::string script = std::string("zulsql $c {") + kQuery + "}; set n 0; ";
    script += each ? "zulfetch $c {incr n}; set n"
                   : "while {[llength [zulfetch $c]]} {incr n}; set n";
    Tcl_Obj* text = Tcl_NewStringObj(script.c_str(), -1);
    Tcl_IncrRefCount(text);
    int code = Tcl_EvalObjEx(interp, text, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(text);
    return code == TCL_OK ? std::atol(Tcl_GetStringResult(interp)) : -1;
  }

  // The backend's own client reads the same table, output to /dev/null: the
  // sqlite3 shell runs the query, psql copies the table.
  bool Peer() {
    if (zt::PgCluster* pg = db.cluster())
      return RunQuiet({pg->bin() + "/psql", "-X", "-q", "-h", pg->host(), "-p", pg->port(), "-U",
                       zt::PgCluster::kAdmin, "-d", "bench", "-c", "copy big to stdout"},
                      {std::string("PGPASSWORD=") + zt::PgCluster::kAdminPassword});
    return RunQuiet({"sqlite3", File(), kQuery});
  }
  // The SQLite file of the table.
  std::string File() const { return home.home() + "/database/bench.db"; }
  const char* PeerName() const { return db.postgres() ? "psql copy" : "sqlite3 shell"; }
};

std::unique_ptr<World> g_worlds[2];

World& TheWorld(zt::Backend b) {
  std::unique_ptr<World>& w = g_worlds[static_cast<int>(b)];
  if (!w) w = std::make_unique<World>(b);
  return *w;
}

void BM_Zulfetch(benchmark::State& state, zt::Backend b, bool each) {
  World& w = TheWorld(b);
  if (!w.ok) {
    state.SkipWithError("backend not available");
    return;
  }
  long rows = 0;
  for (auto _ : state) rows += w.FetchAll(each);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_Peer(benchmark::State& state, zt::Backend b) {
  World& w = TheWorld(b);
  long rows = 0;
  for (auto _ : state) {
    if (!w.ok || !w.Peer()) {
      state.SkipWithError("the backend's client not available");
      return;
    }
    rows += kRows;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// CPU seconds (user and system) used so far by this process, or by its
// children that have been waited for.
double CpuSeconds(int who) {
  struct rusage ru {};
  getrusage(who, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// The best of one side's reads: wall-clock seconds and CPU seconds.
struct BestTimes {
  double wall = 1e9, cpu = 1e9;
};

// One whole-table read by f into best, its CPU seconds as who (RUSAGE_SELF
// or RUSAGE_CHILDREN) counts them.
template <typename F>
void Time(F f, int who, BestTimes* best) {
  double c0 = CpuSeconds(who);
  auto t0 = std::chrono::steady_clock::now();
  f();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  best->wall = std::min(best->wall, s);
  best->cpu = std::min(best->cpu, CpuSeconds(who) - c0);
}

// The ratio lines of one backend: kReads reads of each side in turn, so
// that both meet the same load, the best of each counting. The wall-clock
// ratio is the goal's measure; on a loaded machine the CPU time ratio (each
// side's own user and system time, the server's not counted on either
// side) varies less.
void Ratios(World& w) {
  long got = w.FetchAll(false);
  BestTimes zul_best, peer_best;
  for (int i = 0; i < kReads; i++) {
    Time([&] { w.FetchAll(false); }, RUSAGE_SELF, &zul_best);
    Time([&] { w.Peer(); }, RUSAGE_CHILDREN, &peer_best);
  }
  const double zul = zul_best.wall, zul_cpu = zul_best.cpu;
  const double peer = peer_best.wall, peer_cpu = peer_best.cpu;
  const char* name = zt::BackendText(w.backend);
  std::printf(
      "%s: rows %ld; zulfetch %.0f rows/s; %s %.0f rows/s; zulfetch/peer ratio %.2f (the goal is "
      "set in a job, below)\n",
      name, got, kRows / zul, w.PeerName(), kRows / peer, peer / zul);
  std::printf("%s: CPU time: zulfetch %.0f rows/s; %s %.0f rows/s; zulfetch/peer ratio %.2f\n",
              name, kRows / zul_cpu, w.PeerName(), kRows / peer_cpu, peer_cpu / zul_cpu);
}

// The ratio line of the SQLite table read through a reader, as the agent's
// root processes read a database another account may write: the same table
// in a file whose directory every account may write (the reader runs as
// nobody), beside the sqlite3 shell on that file and zulfetch in this
// process on the in-process file. As root only, with tolvexr built.
void ReaderRatio(World& w) {
  const std::string program = zt::bin_dir() + "/tolvexr";
  const char* why = geteuid() != 0 ? "needs root (the reader takes another account)"
                    : access(program.c_str(), X_OK) != 0 ? "tolvexr is not built"
                    : !zt::reachable_by_others(program)
                        ? "tolvexr cannot be reached by other accounts"
                        : nullptr;
  if (why) {
    std::printf("sqlite through a reader: not run: %s\n", why);
    return;
  }
  char tmpl[] = "/tmp/zulbench.XXXXXX";
  if (!mkdtemp(tmpl) || chmod(tmpl, 0755) != 0) return;
  const std::string top = tmpl, dir = top + "/open", file = dir + "/bench.db";
  char err[256] = "";
  bool made =
      mkdir(dir.c_str(), 0755) == 0 && chmod(dir.c_str(), 0777) == 0 &&
      zuldb_Create(file.c_str(), err, sizeof err) == 0 &&
      zuldb_SetUser(file.c_str(), "clerk", "quill-pw", 0, err, sizeof err) == 0 &&
      zuldb_RunScript(file.c_str(), TableSql(zt::Backend::kSqlite).c_str(), err, sizeof err) == 0;
  for (const char* side : {"", "-wal", "-shm", ".state"}) chmod((file + side).c_str(), 0666);
  zuldb_UseReader(program.c_str());
  const std::string logon =
      "set in_process $c; set c [zulopen [zullogon clerk/quill-pw@" + file + "]]";
  if (!made || Tcl_Eval(w.interp, logon.c_str()) != TCL_OK) {
    std::printf("sqlite through a reader: not run: %s%s\n", err,
                made ? Tcl_GetStringResult(w.interp) : "");
  } else {
    long got = w.FetchAll(false);
    BestTimes reader_best, peer_best, local_best;
    for (int i = 0; i < kReads; i++) {
      Time([&] { w.FetchAll(false); }, RUSAGE_SELF, &reader_best);
      Time([&] { RunQuiet({"sqlite3", file, kQuery}); }, RUSAGE_CHILDREN, &peer_best);
      Tcl_Eval(w.interp, "set through $c; set c $in_process");
      Time([&] { w.FetchAll(false); }, RUSAGE_SELF, &local_best);
      Tcl_Eval(w.interp, "set c $through");
    }
    std::printf(
        "sqlite through a reader: rows %ld; zulfetch %.0f rows/s; sqlite3 shell %.0f rows/s; "
        "zulfetch/peer ratio %.2f; in-process zulfetch %.0f rows/s, reader/in-process %.2f\n",
        got, kRows / reader_best.wall, kRows / peer_best.wall, peer_best.wall / reader_best.wall,
        kRows / local_best.wall, local_best.wall / reader_best.wall);
    Tcl_Eval(w.interp, "zulclose $c; set c $in_process");
  }
  zuldb_UseReader(nullptr);
  zt::run_command({"/bin/rm", "-rf", top});
}

// A private agent whose jobs run under a throw-away account, with this
// process as the console their statuses reach. Set up as root only; why()
// says what kept it from running.
class JobAgent {
 public:
  JobAgent() {
    if (geteuid() != 0) {
      why_ = "needs root (it makes the account the job runs as)";
      return;
    }
    for (const char* program : {"zulmaragent", "tolvexc", "tolvexj", "zulconsole"})
      if (access((zt::bin_dir() + "/" + program).c_str(), X_OK) != 0) {
        why_ = zt::bin_dir() + "/" + program + " is not built";
        return;
      }
    if (!zt::reachable_by_others(zt::bin_dir() + "/tolvexj")) {
      why_ = "the job program cannot be reached by other accounts";
      return;
    }
    account_ = std::make_unique<zt::TestAccount>("ztfetch", "F3tch-Pw.7");
    char tmpl[] = "/tmp/zulfetch.XXXXXX";
    if (!account_->made() || !mkdtemp(tmpl)) {
      why_ = "the account or the home could not be made";
      return;
    }
    home_ = tmpl;
    std::string port = std::to_string(zt::loopback_port_pair());
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home_, "--port", port}, {},
                 scratch_.path());
    password_file_ = scratch_ / "password";
    zt::write_file(password_file_, account_->password() + "\n");
    chmod(password_file_.c_str(), 0600);
    if (zt::run_to_end(mk) != 0 ||
        Console({"admit", "bench", "--key-file", scratch_ / "bench.key"}) != 0) {
      why_ = "the home could not be laid out: " + mk.err();
      return;
    }
    agent_ = std::make_unique<zt::Child>(
        std::vector<std::string>{zt::bin_dir() + "/zulmaragent", "qta.register_with_names=false"},
        Env(), scratch_.path());
    auto serving = [&] { return Console({"getagentinfo", "--timeout", "5"}) == 0; };
    if (!zt::eventually(60, serving) || Console({"setuser", "bench", console_.address()}) != 0)
      why_ = "the agent did not start: " + agent_->err();
  }
  ~JobAgent() {
    if (agent_) {
      agent_->signal(SIGTERM);
      if (!agent_->wait(60)) agent_->signal(SIGKILL);
      agent_->wait(10);
    }
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  JobAgent(const JobAgent&) = delete;
  JobAgent& operator=(const JobAgent&) = delete;

  const std::string& why() const { return why_; }
  // Where AddDatabase puts the SQLite file.
  std::string JobFile() const { return home_ + "/database/bench.db"; }

  // Lists w's database in the agent's home as service bench, the same rows
  // (the PostgreSQL database itself, a copy of the SQLite file), readable
  // by the account. False when it cannot.
  bool AddDatabase(const World& w) {
    const std::string dir = home_ + "/database";
    std::error_code ec;
    std::filesystem::remove(JobFile(), ec);
    if (!w.db.postgres() && !std::filesystem::copy_file(w.File(), JobFile(), ec)) return false;
    zt::write_file(dir + "/services.map", zt::read_file(w.home.home() + "/database/services.map"));
    const passwd* pw = getpwnam(account_->name().c_str());
    if (!pw || chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0 || chmod(dir.c_str(), 0755) != 0)
      return false;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (chown(e.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
    return true;
  }

  // Runs script as a job due now under the account and waits for its end;
  // true with its result when it succeeded, else false with why.
  bool RunJob(const std::string& script, std::string* result) {
    std::string out;
    if (Console({"schedulejob", "--user", account_->name(), "--password-file", password_file_,
                 "--owner", "bench", "--schedule", "/R=I", "--inline", script},
                &out) != 0) {
      *result = "schedulejob failed";
      return false;
    }
    const uint32_t id = static_cast<uint32_t>(std::strtoul(out.c_str(), nullptr, 10));
    constexpr uint32_t kFailed = 1, kDone = 2;
    uint32_t status = 0;
    if (!zt::eventually(600, [&] {
          for (const zt::HeardReport& r : console_.heard())
            if (r.procedure == RPC_REPORTJOB && r.id == id && (r.status & (kDone | kFailed))) {
              status = r.status;
              *result = r.status & kDone ? r.result_text : r.error_text;
              return true;
            }
          return false;
        })) {
      *result = "no final status within 600 s";
      return false;
    }
    return (status & kDone) != 0;
  }

 private:
  std::map<std::string, std::string> Env() const {
    return {{"ZULMAR_HOME", home_},      {"XKP_ADMIN", ""},
            {"ZULMAR_MESSAGES", ""},     {"NOTIFY_SOCKET", ""},
            {"ZULMAR_CONSOLE", "bench"}, {"ZULMAR_CONSOLE_KEY", scratch_ / "bench.key"}};
  }
  int Console(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv{zt::bin_dir() + "/zulconsole"};
    argv.insert(argv.end(), args.begin(), args.end());
    zt::Child c(argv, Env(), scratch_.path());
    int rc = zt::run_to_end(c, 120);
    if (out) *out = c.out();
    return rc;
  }

  std::string why_;
  zt::ReportConsole console_;
  zt::TempDir scratch_;
  std::unique_ptr<zt::TestAccount> account_;
  std::string home_, password_file_;
  std::unique_ptr<zt::Child> agent_;
};

// The path of program in PATH, or "" when it is not there.
std::string Which(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + program;
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// The words as one Tcl list.
std::string TclList(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  char* merged = Tcl_Merge(static_cast<int>(argv.size()), argv.data());
  std::string list = merged;
  Tcl_Free(merged);
  return list;
}

// The job's script: kReads times in turn, a read of the whole table through
// zulfetch (from the statement to the last row) and a run of the backend's
// client (peer, a command with its arguments, output to /dev/null), each
// timed; its result is "rows zulfetch-microseconds peer-microseconds", the
// best of each. env holds Tcl commands setting the client's environment.
std::string JobScript(const std::vector<std::string>& peer, const std::string& env) {
  const std::string reads = std::to_string(kReads), query = kQuery;
  return "set c [zulopen [zullogon clerk/quill-pw@bench]]\n" + env + "set peer [list " +
         TclList(peer) +
         "]\n"
         "proc best {name us} {\n"
         "  upvar $name b\n"
         "  if {$b == 0 || $us < $b} {set b $us}\n"
         "}\n"
         "set zul 0\n"
         "set client 0\n"
         "for {set k 0} {$k < " +
         reads +
         "} {incr k} {\n"
         "  set t0 [clock microseconds]\n"
         "  zulsql $c {" +
         query +
         "}\n"
         "  set n 0\n"
         "  while {[llength [zulfetch $c]]} {incr n}\n"
         "  best zul [expr {[clock microseconds] - $t0}]\n"
         "  set t0 [clock microseconds]\n"
         "  exec {*}$peer >/dev/null\n"
         "  best client [expr {[clock microseconds] - $t0}]\n"
         "}\n"
         "return \"$n $zul $client\"\n";
}

// The ratio line of one backend inside a job: zulfetch beside the backend's
// client run by the same job, in turn.
void JobRatio(World& w, JobAgent& agent) {
  const char* name = zt::BackendText(w.backend);
  std::vector<std::string> peer;
  std::string env;
  if (zt::PgCluster* pg = w.db.cluster()) {
    peer = {pg->bin() + "/psql", "-X", "-q",    "-h", pg->host(), "-p",
            pg->port(),          "-U", "clerk", "-d", "bench",    "-c",
            "copy big to stdout"};
    env = "set env(PGPASSWORD) quill-pw\n";
  } else {
    peer = {Which("sqlite3"), agent.JobFile(), kQuery};
  }
  std::string result;
  if (peer[0].empty()) {
    std::printf("%s in a job: not run: no sqlite3 shell in PATH\n", name);
    return;
  }
  if (!agent.AddDatabase(w)) {
    std::printf("%s in a job: not run: the database could not be given to the job's account\n",
                name);
    return;
  }
  if (!agent.RunJob(JobScript(peer, env), &result)) {
    std::printf("%s in a job: the job failed: %s\n", name, result.c_str());
    return;
  }
  long rows = 0;
  double zul_us = 0, peer_us = 0;
  if (std::sscanf(result.c_str(), "%ld %lf %lf", &rows, &zul_us, &peer_us) != 3 || zul_us <= 0 ||
      peer_us <= 0) {
    std::printf("%s in a job: unexpected result %s\n", name, result.c_str());
    return;
  }
  std::printf(
      "%s in a job: rows %ld; zulfetch %.0f rows/s; %s in the same job %.0f rows/s; zulfetch/peer "
      "ratio %.2f (goal at least 1.00, then 1.50)\n",
      name, rows, kRows / (zul_us / 1e6), w.PeerName(), kRows / (peer_us / 1e6), peer_us / zul_us);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<zt::Backend> backends(std::begin(zt::kBothBackends), std::end(zt::kBothBackends));
  int kept = 1;
  bool in_job = true;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--no-job") == 0) {
      in_job = false;
      continue;
    }
    if (std::strncmp(argv[i], "--backend=", 10) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    std::string name = argv[i] + 10;
    if (name == "sqlite") {
      backends = {zt::Backend::kSqlite};
    } else if (name == "postgres") {
      backends = {zt::Backend::kPostgres};
    } else {
      std::fprintf(stderr, "bench_zultcl: unknown backend %s (sqlite or postgres)\n", name.c_str());
      return 2;
    }
  }
  argc = kept;
  for (zt::Backend b : backends) {
    std::string name = zt::BackendText(b);
    benchmark::RegisterBenchmark(("BM_ZulfetchRowByRow/" + name).c_str(), BM_Zulfetch, b, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_ZulfetchEach/" + name).c_str(), BM_Zulfetch, b, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Peer/" + name).c_str(), BM_Peer, b)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (zt::Backend b : backends) {
    World& w = TheWorld(b);
    if (w.ok) Ratios(w);
    if (w.ok && b == zt::Backend::kSqlite) ReaderRatio(w);
  }
  if (in_job) {
    JobAgent agent;
    for (zt::Backend b : backends) {
      World& w = TheWorld(b);
      if (!w.ok) continue;
      if (agent.why().empty()) JobRatio(w, agent);
      else std::printf("%s in a job: not run: %s\n", zt::BackendText(b), agent.why().c_str());
    }
  }
  for (auto& w : g_worlds) w.reset();  // stops the cluster
  benchmark::Shutdown();
  return 0;
}
