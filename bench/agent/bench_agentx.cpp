// Walks of the agent's MIB through snmpd and the "agentx" driver, for ten
// monitored SQLite databases, beside walks of a subtree that snmpd answers
// itself (HOST-RESOURCES), in the same run on the same master: plain walks
// (snmpwalk, one GETNEXT a varbind) and bulk walks (snmpbulkwalk, GETBULK).
// Each round walks all four; the time per varbind of each and the ratio of
// the agent's to snmpd's own, per kind of walk, are printed as the median
// of the rounds. Before timing, the run checks that a bulk walk of the
// agent's MIB gives exactly the varbinds a plain walk gives, and stops with
// status 1 when it does not.
//
//   bench_agentx [rounds] [--readers]          (default 9)
//
// With --readers (as root, tolvexr built beside the benchmark) the
// databases' directory is one every account may write, so the sub-agent
// reads each database through a reader process, as the agent's root
// processes read a database another account may write.
//
// Needs /usr/sbin/snmpd, /usr/bin/snmpwalk and /usr/bin/snmpbulkwalk
// (scripts/setup installs them).
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent_context.h"
#include "agent_trace.h"
#include "mib_cache.h"
#include "mib_tables.h"
#include "monitored_db.h"
#include "snmp_master.h"
#include "zul73.h"
#include "subagent_agentx.h"
#include "subagent_service.h"
#include "wlnt.h"
#include "zul_test_home.h"

extern char **environ;

namespace {

constexpr int kDatabases = 10;

using zt::free_udp_port;

// Starts argv with stdout to out (or /dev/null); returns the pid.
pid_t spawn(const std::vector<std::string> &argv, const std::string &out) {
  std::vector<char *> a;
  for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

size_t count_lines(const std::string &path) {
  std::ifstream in(path);
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>(), '\n'));
}

const char kPlain[] = "/usr/bin/snmpwalk";
const char kBulk[] = "/usr/bin/snmpbulkwalk";

// The sub-agent's own share of the walks: the time from its descriptor
// becoming readable to the end of its turn, summed.
struct SubagentShare {
  double seconds = 0;
};

// Runs a walk with tool to its end while the sub-agent serves, its lines in
// dir/walk.out; {seconds, varbinds}. The sub-agent is served as the agent's
// own loops serve it: a sleep on its wait descriptor, then its turn without
// waiting.
std::pair<double, size_t> walk(SubagentService *svc, const std::string &dir, int port,
                               const char *tool, const std::string &root,
                               SubagentShare *share = nullptr) {
  std::string out = dir + "/walk.out";
  pollfd pf{sqtsxdsc_GetDescriptor(svc), POLLIN, 0};
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = spawn({tool, "-v2c", "-c", "public", "-On", "-Oq", "-t", "5",
                     "udp:127.0.0.1:" + std::to_string(port), root},
                    out);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (poll(&pf, 1, 5) <= 0) {
      sqtsxwai_Wait(svc, 0);  // time-outs and alarms
      continue;
    }
    auto b = std::chrono::steady_clock::now();
    sqtsxwai_Wait(svc, 0);
    if (share)
      share->seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - b).count();
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {s, count_lines(out)};
}

std::string read_all(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a walk of root with tool.
std::string walked_lines(SubagentService *svc, const std::string &dir, int port, const char *tool,
                         const std::string &root) {
  walk(svc, dir, port, tool, root);
  return read_all(dir + "/walk.out");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Seconds per varbind of walks of the roots with tool, one after another;
// the sub-agent's share of them, per varbind, in *share_per_varbind.
double per_varbind(SubagentService *svc, const std::string &dir, int port, const char *tool,
                   const std::vector<std::string> &roots, size_t *varbinds,
                   double *share_per_varbind = nullptr) {
  double seconds = 0;
  SubagentShare share;
  *varbinds = 0;
  for (const std::string &root : roots) {
    auto [s, n] = walk(svc, dir, port, tool, root, &share);
    seconds += s;
    *varbinds += n;
  }
  if (share_per_varbind) *share_per_varbind = *varbinds ? share.seconds / double(*varbinds) : 0;
  return *varbinds ? seconds / double(*varbinds) : 0.0;
}

// snmpd's count of SNMP messages received (snmpInPkts.0), the asking one
// included; -1 when it cannot be read.
long snmp_in_packets(const std::string &dir, int port) {
  std::string out = dir + "/inpkts.out";
  pid_t pid = spawn({"/usr/bin/snmpget", "-v2c", "-c", "public", "-Oqv", "-t", "5",
                     "udp:127.0.0.1:" + std::to_string(port), "1.3.6.1.2.1.11.1.0"},
                    out);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) return -1;
  return std::atol(read_all(out).c_str());
}

// What the master does per request of a walk of the roots with tool: the
// SNMP requests the walk sent, and the requests the master sent the
// sub-agent for them ({0, 0} when snmpd's counter cannot be read).
std::pair<long, long> master_requests(SubagentService *svc, const std::string &dir, int port,
                                      const char *tool, const std::vector<std::string> &roots) {
  long snmp = 0, agentx = 0;
  for (const std::string &root : roots) {
    long before = snmp_in_packets(dir, port);
    uint64_t first = qtsxagx_MasterRequests();
    walk(svc, dir, port, tool, root);
    agentx += static_cast<long>(qtsxagx_MasterRequests() - first);
    long after = snmp_in_packets(dir, port);
    if (before < 0 || after < 0) return {0, 0};
    snmp += after - before - 1;  // the second snmpget counts itself
  }
  return {snmp, agentx};
}

}  // namespace

// Turns readers on for the home's databases: their directory and files every
// account may write, the home passable; tolvexr beside this program. Returns
// why not, or "".
std::string UseReaders(const std::string &home) {
  if (geteuid() != 0) return "needs root (a reader takes another account)";
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "cannot find this program";
  exe[n] = '\0';
  const std::string program = std::filesystem::path(exe).parent_path() / "tolvexr";
  if (access(program.c_str(), X_OK) != 0) return program + " is not built";
  if (chmod(home.c_str(), 0755) != 0 || chmod((home + "/database").c_str(), 0777) != 0)
    return "cannot open the home to the reader";
  for (const auto &e : std::filesystem::directory_iterator(home + "/database"))
    chmod(e.path().c_str(), 0666);
  zuldb_UseReader(program.c_str());
  return "";
}

int main(int argc, char **argv) {
  bool readers = false;
  int rounds = 9;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--readers") == 0) readers = true;
    else rounds = std::max(1, std::atoi(argv[i]));
  }
  if (access("/usr/sbin/snmpd", X_OK) != 0 || access(kPlain, X_OK) != 0 ||
      access(kBulk, X_OK) != 0) {
    std::printf("bench_agentx: snmpd, snmpwalk or snmpbulkwalk missing; nothing measured\n");
    return 0;
  }
  ZulTestHome home;
  std::string dir = home.home() + "/snmp";
  std::filesystem::create_directories(dir + "/persist");
  setenv("SNMPCONFPATH", dir.c_str(), 1);
  setenv("SNMP_PERSISTENT_DIR", (dir + "/persist").c_str(), 1);
  setenv("MIBDIRS", (dir + "/nomibs").c_str(), 1);
  unsetenv("XKP_ADMIN");
  setenv("ZULMAR_MESSAGES", ZB_SOURCE_DIR "/messages", 1);
  int port = free_udp_port();
  std::string socket = dir + "/agentx";
  std::ofstream(dir + "/snmpd.conf") << "master agentx\nagentXSocket " << socket
                                     << "\nagentXPerms 0600 0700\nagentXTimeout 5\n"
                                        "rocommunity public 127.0.0.1\n";
  pid_t snmpd = spawn({"/usr/sbin/snmpd", "-f", "-I", "-smux", "-C", "-c", dir + "/snmpd.conf", "-Lf",
                       dir + "/snmpd.log", "udp:127.0.0.1:" + std::to_string(port)},
                      "");

  std::ostringstream params;
  params << "snmp.visibleservices = (";
  for (int i = 1; i <= kDatabases; i++) {
    std::string name = "db" + std::to_string(i);
    home.AddDatabase(name, {"repcat.sql", "repsites.sql"},
                     {{"tolvex", "kelvor", 0}, {"internal", "gannet-pw", 1}});
    params << (i > 1 ? ", " : "") << name;
  }
  params << ")\n";
  if (readers) {
    const std::string why = UseReaders(home.home());
    if (!why.empty()) {
      std::printf("bench_agentx --readers: not run: %s\n", why.c_str());
      kill(snmpd, SIGTERM);
      waitpid(snmpd, nullptr, 0);
      return 0;
    }
  }
  for (int i = 1; i <= kDatabases; i++)
    params << "snmp.index.db" << i << " = " << i << "\nsnmp.sid.db" << i << " = DB" << i
           << "\nsnmp.zulmarhome.db" << i << " = /opt/zulmar\n";
  params << "snmp.driver = agentx\nsnmp.agentx.socket = " << socket
         << "\nsnmp.agentx.ping = 1\n";
  std::filesystem::create_directories(home.home() + "/network/admin");
  std::ofstream(home.home() + "/network/admin/snmp.zul") << params.str();

  NetworkGlobalContext *nl = nullptr;
  char errtext[256] = "";
  if (qtaxnli_InitNl(&nl, 0, nullptr, "tolvex", 1, errtext) != 0) {
    std::fprintf(stderr, "bench_agentx: %s\n", errtext);
    return 1;
  }
  int active = 0;
  SubagentService *svc = sqtsxcrt_CreateService(nl, "tolvex", 0, nullptr, &active);
  AgentContext ctx{};
  ctx.nl = nl;
  ctx.subagent = svc;
  sqtsxsda_SetAgentData(svc, &ctx);
  void *listing = nullptr, *mib = nullptr;
  if (!svc || qtamdblst_LoadDatabaseList(nl, svc, &ctx, &listing) != 0 ||
      qtamdbcon_ConnectAll(nl, &ctx, 0) != 0 || qtamcini_InitMibCache(svc, &ctx) != 0 ||
      sqtsxreg_RegisterMib(svc, const_cast<MibSubtree **>(qtamib_Subtrees), &mib) != 0) {
    std::fprintf(stderr, "bench_agentx: the sub-agent did not start\n");
    kill(snmpd, SIGTERM);
    waitpid(snmpd, nullptr, 0);
    return 1;
  }
  // Until the master answers from the sub-agent (bounded).
  for (int i = 0; i < 300 && walk(svc, dir, port, kPlain, QTAMIB_ENTERPRISE_OID).second < 10; i++)
    sqtsxwai_Wait(svc, 100);

  // With the maker's arc below 1.3.6.1.2.1.39: two walks.
  const std::vector<std::string> ours = {"1.3.6.1.2.1.39", QTAMIB_ENTERPRISE_OID};
  const std::vector<std::string> own = {"1.3.6.1.2.1.25"};  // HOST-RESOURCES, snmpd's own
  int status = 0;
  for (const std::string &root : ours) {
    std::string plain = walked_lines(svc, dir, port, kPlain, root);
    std::string bulk = walked_lines(svc, dir, port, kBulk, root);
    if (plain.empty() || plain != bulk) {
      std::printf("bench_agentx: the bulk walk of %s differs from the plain walk\n", root.c_str());
      status = 1;
    }
  }
  if (status == 0) {
    // Untimed: how many requests the master sends the sub-agent per request
    // of each kind of walk (snmpbulkwalk asks for 10 repetitions at a time).
    auto [plain_snmp, plain_agentx] = master_requests(svc, dir, port, kPlain, ours);
    auto [bulk_snmp, bulk_agentx] = master_requests(svc, dir, port, kBulk, ours);

    std::vector<double> plain_ours, plain_own, bulk_ours, bulk_own, plain_ratio, bulk_ratio;
    std::vector<double> plain_share, bulk_share, plain_bound, bulk_bound;
    size_t n_ours = 0, n_own = 0;
    for (int r = 0; r < rounds; r++) {
      double ps = 0, bs = 0;
      plain_ours.push_back(per_varbind(svc, dir, port, kPlain, ours, &n_ours, &ps));
      plain_own.push_back(per_varbind(svc, dir, port, kPlain, own, &n_own));
      bulk_ours.push_back(per_varbind(svc, dir, port, kBulk, ours, &n_ours, &bs));
      bulk_own.push_back(per_varbind(svc, dir, port, kBulk, own, &n_own));
      plain_ratio.push_back(plain_ours.back() / plain_own.back());
      bulk_ratio.push_back(bulk_ours.back() / bulk_own.back());
      plain_share.push_back(ps);
      bulk_share.push_back(bs);
      // The ratio a sub-agent that took no time at all would reach.
      plain_bound.push_back((plain_ours.back() - ps) / plain_own.back());
      bulk_bound.push_back((bulk_ours.back() - bs) / bulk_own.back());
    }
    auto range = [](const std::vector<double> &v) {
      return std::make_pair(*std::min_element(v.begin(), v.end()),
                            *std::max_element(v.begin(), v.end()));
    };
    std::printf(
        "agent MIB over AgentX, %d databases%s: %zu varbinds; snmpd's own HOST-RESOURCES "
        "subtree: %zu varbinds\n",
        kDatabases, readers ? " read through readers" : "", n_ours, n_own);
    auto per = [](long a, long b) { return b > 0 ? double(a) / double(b) : 0.0; };
    std::printf(
        "master's requests to the sub-agent per SNMP request: plain walk %.2f (%ld for %ld), "
        "bulk walk %.2f (%ld for %ld)\n",
        per(plain_agentx, plain_snmp), plain_agentx, plain_snmp, per(bulk_agentx, bulk_snmp),
        bulk_agentx, bulk_snmp);
    std::printf("median of %d rounds, microseconds per varbind:\n", rounds);
    const struct {
      const char *label;
      std::vector<double> *ours, *own, *ratio, *share, *bound;
      const char *goal;
    } kinds[] = {
        {"plain walk (snmpwalk):   ", &plain_ours, &plain_own, &plain_ratio, &plain_share,
         &plain_bound, "goal at most 3.00"},
        /* snmpd asks the sub-agent once per repetition: the bound printed is the measure. */
        {"bulk walk (snmpbulkwalk):", &bulk_ours, &bulk_own, &bulk_ratio, &bulk_share, &bulk_bound,
         "no goal beyond the bound"},
    };
    for (const auto &k : kinds)
      std::printf(
          "  %s agent %7.1f  snmpd's own %7.1f  ratio %.2f (min %.2f, max %.2f; %s); "
          "sub-agent's own time %.1f, ratio without it %.2f\n",
          k.label, median(*k.ours) * 1e6, median(*k.own) * 1e6, median(*k.ratio),
          range(*k.ratio).first, range(*k.ratio).second, k.goal, median(*k.share) * 1e6,
          median(*k.bound));
  }

  sqtsxdrg_DeregisterMib(svc, nullptr, mib);
  qtamcfre_FreeMibCache(&ctx);
  qtamdbfre_FreeDatabases(nl, &ctx);
  std::free(listing);
  sqtsxfre_FreeService(svc);
  nlstdstp(nl);
  kill(snmpd, SIGTERM);
  waitpid(snmpd, nullptr, 0);
  return status;
}
