// zulmaragent as a real process in a temporary home: start-up with its two
// children, trace, service-manager notifications, the stop control reaching
// every process, restarts of killed children, the queue key kept off every
// command line and environment, and refused start-ups.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "conn_cache.h"
#include "home_instance.h"
#include "console_key.h"
#include "proc_table.h"
#include "rpc_stubs.h"
#include "rpc_table.h"
#include "test_env.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;

class AgentHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ports of their own: other tests run at the same time.
    port = zt::loopback_port_pair();
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home.path(), "--port", std::to_string(port)},
                 {}, scratch.path());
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

  // Replaces one "name = value" line of the parameter file (value empty: removes it).
  void set_param(const std::string &name, const std::string &value) {
    std::string text = zt::read_file(param_file()), out;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (line.rfind(name + " ", 0) != 0 && line.rfind(name + "=", 0) != 0) out += line + "\n";
      at = end + 1;
    }
    if (!value.empty()) out += name + " = " + value + "\n";
    zt::write_file(param_file(), out);
  }

  zt::TempDir home, scratch;
  int port = 0;
};

using zt::children_of;
using zt::proc_text;
using zt::running;

// Both children of the agent, once they are there.
bool both_children(pid_t agent, pid_t *comm, pid_t *file) {
  auto kids = children_of(agent);
  if (!kids.count("tolvexc") || !kids.count("tolvexf")) return false;
  *comm = kids["tolvexc"];
  *file = kids["tolvexf"];
  return true;
}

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

TEST_F(AgentHome, StartsBothChildrenAndStopsEverythingOnSigterm) {
  NotifySocket notify(scratch / "notify");
  zt::Child agent({this->agent(), "password_file=" + (scratch / "key"), "qta.trace_level=6"},
                  env(scratch / "notify"), scratch.path());
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(zt::eventually(30, [&] { return notify.drain().find("READY=1") != std::string::npos; }))
      << agent.err();
  pid_t comm = 0, file = 0;
  ASSERT_TRUE(zt::eventually(30, [&] { return both_children(agent.pid(), &comm, &file); }))
      << agent.err();
  ASSERT_TRUE(zt::eventually(30, [&] {
    return trace_text().find("communication process") != std::string::npos &&
           trace_text().find("work process") != std::string::npos;
  })) << agent.err();
  EXPECT_NE(std::string::npos, trace_text().find("WorkBody")) << "trace lines name their function";
  EXPECT_NE(std::string::npos, trace_text().find("CommBody"));

  // The children run from the agent's own directory with its parameter words.
  std::string comm_line = proc_text(comm, "cmdline");
  EXPECT_EQ(0u, comm_line.find(zt::bin_dir() + "/tolvexc "));
  EXPECT_NE(std::string::npos, comm_line.find("qta.trace_level=6"));
  EXPECT_EQ(0u, proc_text(file, "cmdline").find(zt::bin_dir() + "/tolvexf "));

  // The file-transfer process wrote the version file.
  ASSERT_TRUE(zt::eventually(30, [&] {
    return std::filesystem::exists(home / "network/agent/TOLVEX.ver");
  }));
  std::string version = zt::read_file(home / "network/agent/TOLVEX.ver");
  EXPECT_EQ(0u, version.find("product=\"TOLVEX"));
  EXPECT_NE(std::string::npos, version.find("\"\nrpc_level_cur=1.1\nrpc_level_oldest=1.1\n"));

  agent.signal(SIGTERM);
  ASSERT_TRUE(agent.wait(60));
  EXPECT_TRUE(agent.exited());
  EXPECT_EQ(0, agent.exit_code()) << agent.err();
  EXPECT_NE(std::string::npos, notify.drain().find("STOPPING=1"));
  // The agent waited for its children: none is left once it has ended.
  EXPECT_FALSE(running(comm, "tolvexc"));
  EXPECT_FALSE(running(file, "tolvexf"));
  EXPECT_NE(std::string::npos, trace_text().find("received QUIT message from COMM process."));
  EXPECT_EQ(std::string::npos, trace_text().find("did not end")) << "a child had to be killed";

  // The queue key appears nowhere the agent writes.
  EXPECT_EQ(std::string::npos, trace_text().find("Sekr3tQ"));
  EXPECT_EQ(std::string::npos, agent.err().find("Sekr3tQ"));
  EXPECT_EQ(std::string::npos, agent.out().find("Sekr3tQ"));
}

// A console of the agent: a connection cache of its own and the client stubs,
// proving itself with identity (none: no proof).
class Console {
 public:
  explicit Console(const CallerIdentity *identity) {
    ncrsget<NCRS_CTXINI>()(0, &lib_, nullptr, nullptr);
    ok_ = lib_ && qtacini_InitializeCache(nullptr, 3, &cache_,
                                          "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))", 0,
                                          0) == QTAC_OK;
    qtacsid_SetIdentity(&cache_, identity);
  }
  ~Console() {
    if (ok_) static_cast<void>(qtacdei_DeinitializeCache(&cache_));
    if (lib_) ncrsget<NCRS_CTXTRM>()(lib_);
  }
  bool ok() const { return ok_; }
  // Runs one stub call on a connection to the listener of role at address; a failed call drops it.
  int call(const std::string &address,
           const std::function<int(RpcContext *, ConnectionBinding *)> &stub,
           uint32_t role = QTAU_ROLE_COMMAND) {
    NsConnection *conn = nullptr;
    ConnCacheResult got =
        qtacgrc_GetRoleConnection(&cache_, "GNS", role, address.c_str(), 0, &conn);
    if (got != QTAC_OK) return 1000 + int(got);
    ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
    int rc = stub(lib_, &b);
    EXPECT_EQ(QTAC_OK, rc != 0 ? qtacicon_InvalidateConnection(&cache_, conn)
                               : qtacrcon_ReleaseConnection(&cache_, conn));
    return rc;
  }

 private:
  RpcContext *lib_ = nullptr;
  ConnectionCache cache_{};
  bool ok_ = false;
};

TEST_F(AgentHome, ConsolesReachTheCommunicationAndFileTransferProcesses) {
  zt::Child agent({this->agent(), "qta.trace_level=6"}, env(), scratch.path());
  // The version file is written once the file-transfer process listens.
  ASSERT_TRUE(zt::eventually(60, [&] {
    return std::filesystem::exists(home / "network/agent/TOLVEX.ver") &&
           trace_text().find("communication process") != std::string::npos;
  })) << agent.err();
  const std::string address = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))";
  const std::string spawn = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port + 1) + "))";
  // The console's own network context reads the same home.
  zt::ScopedEnv console_home("ZULMAR_HOME", home.path());
  zt::ScopedEnv console_messages("ZULMAR_MESSAGES", zt::source_dir() + "/messages");
  zt::ScopedEnv console_admin("XKP_ADMIN", std::nullopt);
  CallerIdentity admitted = zt::admit_console(home.path(), "ann", scratch / "ann.key");
  ASSERT_EQ(uint32_t(RPCC_CONSOLE), admitted.kind);
  Console console(&admitted);
  ASSERT_TRUE(console.ok());

  // Callers that prove nothing, or something false, are refused at once at both addresses.
  CallerIdentity forged = admitted;
  forged.key[3] ^= 0x10;
  CallerIdentity fake_job{};
  fake_job.kind = RPCC_JOB;
  fake_job.job_id = 1;
  fake_job.pid = 1;
  // A caller with a key the agent's proof does not check sends nothing (unproved); the
  // file-transfer process checks no job run at all (refused).
  const struct {
    const CallerIdentity *id;
    ConnCacheResult at_address, at_spawn;
  } strangers[] = {{nullptr, QTAC_DENIED, QTAC_DENIED},
                   {&forged, QTAC_UNPROVED, QTAC_UNPROVED},
                   {&fake_job, QTAC_UNPROVED, QTAC_DENIED}};
  for (const auto &s : strangers) {
    Console stranger(s.id);
    ASSERT_TRUE(stranger.ok());
    for (const std::string &to : {address, spawn}) {
      AgentInfoReply none{};
      EXPECT_EQ(1000 + (to == address ? s.at_address : s.at_spawn),
                stranger.call(
                    to,
                    [&](RpcContext *lib, ConnectionBinding *b) {
                      return qtarcai_GetAgentInfo(lib, b, &none);
                    },
                    to == address ? QTAU_ROLE_COMMAND : QTAU_ROLE_FILE))
          << to;
      qtarcafr_FreeAgentInfo(&none);
    }
  }
  // An admitted console still cannot report a status for a job.
  JobStatus forged_status{};
  forged_status.job_id = 1;
  forged_status.status = 2;
  EXPECT_EQ(RPC_DENIED, console.call(address, [&](RpcContext *lib, ConnectionBinding *b) {
    return qtarcrj_ReportJob(lib, b, &forged_status);
  }));

  // The communication process answers GetAgentInfo with the agent's addresses.
  AgentInfoReply info{};
  ASSERT_EQ(0, console.call(address, [&](RpcContext *lib, ConnectionBinding *b) {
    return qtarcai_GetAgentInfo(lib, b, &info);
  })) << agent.err();
  ASSERT_NE(nullptr, info.listen_address);
  EXPECT_EQ(address, info.listen_address);
  ASSERT_NE(nullptr, info.spawn_address);
  EXPECT_EQ(spawn, info.spawn_address);
  qtarcafr_FreeAgentInfo(&info);

  // The file-transfer process serves the version file, and nothing but files.
  const std::string copy = scratch / "TOLVEX.ver";
  ASSERT_EQ(0, console.call(
                   spawn,
                   [&](RpcContext *lib, ConnectionBinding *b) {
                     return qtarcgf_GetFile(lib, b, "TOLVEX.ver", copy.c_str(), 0);
                   },
                   QTAU_ROLE_FILE))
      << agent.err();
  EXPECT_EQ(zt::read_file(home / "network/agent/TOLVEX.ver"), zt::read_file(copy));
  EXPECT_NE(0, console.call(
                   spawn,
                   [&](RpcContext *lib, ConnectionBinding *b) {
                     AgentInfoReply other{};
                     int rc = qtarcai_GetAgentInfo(lib, b, &other);
                     qtarcafr_FreeAgentInfo(&other);
                     return rc;
                   },
                   QTAU_ROLE_FILE))
      << "GetAgentInfo must be refused on the file-transfer address";
  // A console that calls the file-transfer process as the communication
  // process (a relay passing it on would) is refused before anything is sent.
  EXPECT_EQ(1000 + QTAC_DENIED, console.call(spawn, [&](RpcContext *lib, ConnectionBinding *b) {
    AgentInfoReply other{};
    int rc = qtarcai_GetAgentInfo(lib, b, &other);
    qtarcafr_FreeAgentInfo(&other);
    return rc;
  }));

  agent.signal(SIGTERM);
  ASSERT_TRUE(agent.wait(60));
  EXPECT_EQ(0, agent.exit_code()) << agent.err();
  EXPECT_EQ(std::string::npos, trace_text().find("did not end")) << "a child had to be killed";
}

// One agent serves a home: a second start refuses at once, names the process
// that serves it, and leaves the first agent, its children, its addresses and
// the home's files as they were; the query the control panel uses agrees.
TEST_F(AgentHome, ASecondAgentOnTheHomeIsRefusedAndChangesNothing) {
  EXPECT_EQ(OsHomeStatus::free, os_HomeServedBy(home.path(), nullptr, nullptr)) << "nobody serves a new home";
  zt::Child agent({this->agent(), "qta.trace_level=6"}, env(), scratch.path());
  pid_t comm = 0, file = 0;
  ASSERT_TRUE(zt::eventually(60, [&] {
    return both_children(agent.pid(), &comm, &file) && fs::exists(home / "network/agent/TOLVEX.ver") &&
           trace_text().find("work process") != std::string::npos;
  })) << agent.err();
  pid_t holder = 0;
  ASSERT_EQ(OsHomeStatus::served, os_HomeServedBy(home.path(), &holder, nullptr));
  EXPECT_EQ(agent.pid(), holder);

  const std::string address = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))";
  zt::ScopedEnv console_home("ZULMAR_HOME", home.path());
  zt::ScopedEnv console_messages("ZULMAR_MESSAGES", zt::source_dir() + "/messages");
  zt::ScopedEnv console_admin("XKP_ADMIN", std::nullopt);
  CallerIdentity admitted = zt::admit_console(home.path(), "ann", scratch / "ann.key");
  Console console(&admitted);
  ASSERT_TRUE(console.ok());
  auto answers = [&] {
    AgentInfoReply info{};
    int rc = console.call(address, [&](RpcContext *lib, ConnectionBinding *b) {
      return qtarcai_GetAgentInfo(lib, b, &info);
    });
    qtarcafr_FreeAgentInfo(&info);
    return rc == 0;
  };
  ASSERT_TRUE(zt::eventually(60, answers)) << agent.err();

  // The home's files before the second start: names, sizes and times.
  auto files = [&] {
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(home.path())) {
      if (!e.is_regular_file() || e.path().filename() == "TOLVEX.ver") continue;
      struct stat st;
      if (stat(e.path().c_str(), &st) != 0) continue;
      out[e.path().string()] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
  };
  // The running agent's own trace grows while it runs: only the other files are compared.
  auto quiet_files = [&] {
    auto all = files();
    for (auto it = all.begin(); it != all.end();)
      it = it->first.find("/network/trace/") != std::string::npos || it->first.find("/network/log/") != std::string::npos
               ? all.erase(it)
               : std::next(it);
    return all;
  };
  auto before = quiet_files();
  size_t traces_before = std::distance(fs::directory_iterator(home / "network/trace"), fs::directory_iterator());

  struct Second {
    const char *what;
    std::vector<std::string> args;
  } seconds[] = {{"plain", {}}, {"with parameters", {"qta.trace_level=6", "tolvex.polltime=2"}}};
  for (const Second &s : seconds) {
    std::vector<std::string> argv{this->agent()};
    argv.insert(argv.end(), s.args.begin(), s.args.end());
    zt::Child second(argv, env(), scratch.path());
    int code = zt::run_to_end(second, 30);
    EXPECT_NE(-1, code) << s.what << ": the second agent did not end at once";
    EXPECT_NE(0, code) << s.what;
    const std::string err = second.err();
    EXPECT_NE(std::string::npos, err.find("already served by the agent process " + std::to_string(agent.pid())))
        << s.what << ": " << err;
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << s.what << ": one line\n" << err;
  }
  // The first agent goes on as before.
  EXPECT_FALSE(agent.wait(0)) << agent.err();
  EXPECT_TRUE(running(comm, "tolvexc"));
  EXPECT_TRUE(running(file, "tolvexf"));
  EXPECT_TRUE(answers()) << "the first agent's address no longer answers";
  EXPECT_EQ(before, quiet_files());
  EXPECT_EQ(traces_before, size_t(std::distance(fs::directory_iterator(home / "network/trace"), fs::directory_iterator())))
      << "the refused agent wrote a trace file";
  EXPECT_EQ(std::to_string(agent.pid()) + "\n", zt::read_file(home / "network/agent/zulmaragent.pid"));

  agent.signal(SIGTERM);
  ASSERT_TRUE(agent.wait(60));
  EXPECT_EQ(0, agent.exit_code()) << agent.err();
  EXPECT_EQ(OsHomeStatus::free, os_HomeServedBy(home.path(), nullptr, nullptr));
  // The home is free again for the next agent, also after one that was killed.
  zt::Child next({this->agent()}, env(), scratch.path());
  ASSERT_TRUE(zt::eventually(60, [&] { return both_children(next.pid(), &comm, &file); })) << next.err();
  next.signal(SIGKILL);
  ASSERT_TRUE(next.wait(30));
  EXPECT_EQ(OsHomeStatus::free, os_HomeServedBy(home.path(), nullptr, nullptr));
}

TEST_F(AgentHome, WithoutAHomeTheAgentRefusesWithOneLine) {
  // The way out reads as commands to type, each whole: the program from the
  // build tree names the source tree's script too (a copy of the programs
  // outside it, as a closed clone's test run makes, does not).
  const std::string nohome = scratch / "nohome";
  const bool build_tree = std::filesystem::exists(
      std::filesystem::path(this->agent()).parent_path().parent_path() / "CMakeCache.txt");
  auto script = [&](const std::string &dir) {
    return build_tree ? " (scripts/mkhome " + dir + " in the source tree)" : std::string();
  };
  const struct {
    std::string home, says;
  } cases[] = {
      {"", "ZULMAR_HOME is not set: lay out a home with zulmkhome DIR" + script("DIR") +
               " and set ZULMAR_HOME=DIR"},
      {nohome, "lay it out with zulmkhome " + nohome + script(nohome) +
                   ", or set ZULMAR_HOME to the agent's home"},
  };
  for (const auto &c : cases) {
    auto e = env();
    e["ZULMAR_HOME"] = c.home;
    zt::Child agent({this->agent()}, e, scratch.path());
    EXPECT_EQ(1, zt::run_to_end(agent, 30)) << c.home;
    EXPECT_NE(std::string::npos, agent.err().find(c.says)) << agent.err();
    EXPECT_EQ(agent.err().find('\n'), agent.err().size() - 1) << agent.err();
  }
  EXPECT_FALSE(std::filesystem::exists(nohome)) << "a refused start made the home";
}

TEST_F(AgentHome, QueueKeyReachesNoChildCommandLineOrEnvironment) {
  for (const std::string &option : {std::string("password=Sekr3tQueueKey"),
                                    "password_file=" + (scratch / "key")}) {
    zt::Child agent({this->agent(), option}, env(), scratch.path());
    pid_t comm = 0, file = 0;
    ASSERT_TRUE(zt::eventually(30, [&] { return both_children(agent.pid(), &comm, &file); }))
        << agent.err();
    // The communication process has read its key once it has started its loop.
    ASSERT_TRUE(zt::eventually(30, [&] {
      return trace_text().find("communication process " + std::to_string(comm)) != std::string::npos;
    })) << agent.err();
    for (pid_t child : {comm, file}) {
      for (const char *what : {"cmdline", "environ"}) {
        std::string text = proc_text(child, what);
        ASSERT_FALSE(text.empty()) << what;
        EXPECT_EQ(std::string::npos, text.find("Sekr3t")) << option << " " << what << ": " << text;
        EXPECT_EQ(std::string::npos, text.find("password")) << option << " " << what;
      }
    }
    agent.signal(SIGTERM);
    ASSERT_TRUE(agent.wait(60));
    EXPECT_EQ(0, agent.exit_code()) << agent.err();
  }
}

TEST_F(AgentHome, KilledChildrenAreRestarted) {
  // A key of its own: a restarted child that did not get it could not open
  // the queue files the others made.
  zt::Child agent({this->agent(), "password_file=" + (scratch / "key"), "tolvex.polltime=1",
                   "qta.trace_level=6"},
                  env(), scratch.path());
  pid_t comm = 0, file = 0;
  ASSERT_TRUE(zt::eventually(30, [&] { return both_children(agent.pid(), &comm, &file); }))
      << agent.err();
  // Past the start's hand-over of the pipe, which both bodies trace: a child
  // killed while the agent still starts ends the start, and is not restarted.
  ASSERT_TRUE(zt::eventually(30, [&] {
    return trace_text().find("communication process") != std::string::npos &&
           trace_text().find("work process") != std::string::npos;
  })) << agent.err();

  ASSERT_EQ(0, kill(comm, SIGKILL));
  pid_t comm2 = 0, file2 = 0;
  ASSERT_TRUE(zt::eventually(60, [&] {
    return both_children(agent.pid(), &comm2, &file2) && comm2 != comm;
  })) << agent.err();
  EXPECT_EQ(file, file2);

  ASSERT_EQ(0, kill(file, SIGKILL));
  pid_t comm3 = 0, file3 = 0;
  ASSERT_TRUE(zt::eventually(60, [&] {
    return both_children(agent.pid(), &comm3, &file3) && file3 != file;
  })) << agent.err();
  EXPECT_EQ(comm2, comm3);
  EXPECT_NE(std::string::npos, trace_text().find("Restarting Comm Process !!"));

  // The restarted communication process opened the shared queue files with
  // the agent's key and answers the stop like the first one.
  ASSERT_TRUE(zt::eventually(30, [&] {
    return trace_text().find("communication process " + std::to_string(comm2) + " started") !=
           std::string::npos;
  })) << agent.err();
  agent.signal(SIGTERM);
  ASSERT_TRUE(agent.wait(60));
  EXPECT_EQ(0, agent.exit_code()) << agent.err();
  EXPECT_FALSE(running(comm3, "tolvexc"));
  EXPECT_FALSE(running(file3, "tolvexf"));
  EXPECT_TRUE(children_of(agent.pid()).empty());
}

// Times the threads of a process have given up the processor to wait (each
// wait that ended is one wake-up), summed over its threads.
long wakeups(pid_t pid) {
  long total = 0;
  std::error_code ec;
  for (const auto &t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string status = zt::read_proc(t.path().string() + "/status");
    size_t at = status.find("\nvoluntary_ctxt_switches:");
    if (at != std::string::npos) total += std::strtol(status.c_str() + at + 26, nullptr, 10);
  }
  return total;
}

// An idle agent (no console, no job, no event, no database; the poll period
// far off) sleeps until there is work: none of its processes wakes once a
// second. Each wake-up is counted by the kernel, so the count does not depend
// on how fast the machine is.
TEST_F(AgentHome, IdleProcessesDoNotWakeEverySecond) {
  NotifySocket notify(scratch / "notify");
  zt::Child agent({this->agent(), "password_file=" + (scratch / "key"), "tolvex.polltime=600"},
                  env(scratch / "notify"), scratch.path());
  ASSERT_TRUE(zt::eventually(30, [&] {
    return notify.drain().find("READY=1") != std::string::npos;
  })) << agent.err();
  pid_t comm = 0, file = 0;
  ASSERT_TRUE(zt::eventually(30, [&] { return both_children(agent.pid(), &comm, &file); }))
      << agent.err();
  ASSERT_TRUE(zt::eventually(30, [&] {
    return trace_text().find("communication process") != std::string::npos &&
           std::filesystem::exists(home / "network/agent/TOLVEX.ver");
  })) << agent.err();
  // The start-up's own work (the first poll, the first PING) settles first.
  sleep(3);
  struct Process {
    const char *name;
    pid_t pid;
    long before;
  } procs[] = {{"zulmaragent", agent.pid(), 0}, {"tolvexc", comm, 0}, {"tolvexf", file, 0}};
  for (Process &p : procs) p.before = wakeups(p.pid);
  sleep(5);
  for (const Process &p : procs) {
    ASSERT_TRUE(running(p.pid, p.name)) << p.name;
    EXPECT_LT(wakeups(p.pid) - p.before, 3) << p.name << " woke up without work in 5 seconds";
  }
  // Asleep, they still answer the stop.
  agent.signal(SIGTERM);
  ASSERT_TRUE(agent.wait(60));
  EXPECT_EQ(0, agent.exit_code()) << agent.err();
  EXPECT_FALSE(running(comm, "tolvexc"));
  EXPECT_FALSE(running(file, "tolvexf"));
}

TEST_F(AgentHome, FailedCommStartUpStopsTheAgent) {
  // Without the file-transfer address the communication process refuses to start.
  set_param("tolvex.spawnaddress", "");
  zt::Child agent({this->agent()}, env(), scratch.path());
  pid_t file = 0;
  ASSERT_TRUE(zt::eventually(30, [&] {
    auto kids = children_of(agent.pid());
    if (kids.count("tolvexf")) file = kids["tolvexf"];
    return file != 0 || agent.wait(0);
  }));
  ASSERT_TRUE(agent.wait(60)) << "the agent did not stop";
  EXPECT_NE(0, agent.exit_code());
  EXPECT_NE(std::string::npos, agent.err().find("no tolvex.spawnaddress")) << agent.err();
  EXPECT_NE(std::string::npos, agent.err().find("tolvexc stopped the agent")) << agent.err();
  if (file) {
    EXPECT_FALSE(running(file, "tolvexf"));
  }
}

TEST_F(AgentHome, MissingChildProgramStopsTheAgent) {
  // The agent alone in a directory of its own: its children are not beside it.
  zt::TempDir bin;
  const std::string lone = bin / "zulmaragent";
  if (link(agent().c_str(), lone.c_str()) != 0)
    std::filesystem::copy_file(agent(), lone);
  zt::Child agent({lone}, env(), scratch.path());
  ASSERT_TRUE(agent.wait(60)) << "the agent did not stop";
  EXPECT_EQ(1, agent.exit_code()) << agent.err();
  EXPECT_NE(std::string::npos, agent.err().find("cannot start tolvexf: No such file or directory"))
      << agent.err();
  EXPECT_TRUE(children_of(agent.pid()).empty());
}

TEST_F(AgentHome, RegistersWithTheNameServerUnlessTurnedOff) {
  set_param("qta.register_with_names", "true");
  zt::Child agent({this->agent()}, env(), scratch.path());
  const std::string reg = home / "network/agent/names.reg";
  ASSERT_TRUE(zt::eventually(30, [&] { return std::filesystem::exists(reg); })) << agent.err();
  char host[256];
  ASSERT_EQ(0, gethostname(host, sizeof host));
  EXPECT_EQ(std::string("reg ZULMAR_AGENT_") + host + " -h" + host +
                " -tZULMAR_AGENT -d(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" +
                std::to_string(port) + "))\n",
            zt::read_file(reg));
  // The control utility is not installed here: logged, and the agent runs on.
  ASSERT_TRUE(zt::eventually(30, [&] {
    return trace_text().find("zdirctl") != std::string::npos;
  })) << agent.err();
  EXPECT_FALSE(agent.wait(0));
  agent.signal(SIGTERM);
  ASSERT_TRUE(agent.wait(60));
  EXPECT_EQ(0, agent.exit_code()) << agent.err();

  // Turned off (the home's default): no command file.
  std::filesystem::remove(reg);
  set_param("qta.register_with_names", "false");
  zt::Child again({this->agent(), "qta.trace_level=6"}, env(), scratch.path());
  ASSERT_TRUE(zt::eventually(30, [&] {
    return trace_text().find("communication process " + std::to_string(
               children_of(again.pid())["tolvexc"])) != std::string::npos;
  })) << again.err();
  EXPECT_FALSE(std::filesystem::exists(reg));
  again.signal(SIGTERM);
  ASSERT_TRUE(again.wait(60));
  EXPECT_EQ(0, again.exit_code()) << again.err();
}

TEST_F(AgentHome, SigintIsAStopControlToo) {
  zt::Child agent({this->agent()}, env(), scratch.path());
  pid_t comm = 0, file = 0;
  ASSERT_TRUE(zt::eventually(30, [&] { return both_children(agent.pid(), &comm, &file); }))
      << agent.err();
  ASSERT_TRUE(zt::eventually(30, [&] { return trace_text().find("work process") != std::string::npos; }))
      << agent.err();
  agent.signal(SIGINT);
  ASSERT_TRUE(agent.wait(60));
  EXPECT_EQ(0, agent.exit_code()) << agent.err();
  EXPECT_FALSE(running(comm, "tolvexc"));
  EXPECT_FALSE(running(file, "tolvexf"));
}

// Each refused start-up says what is wrong, and with what, in one line: the
// key file and the system's reason or what makes it unsafe, a monitored
// database's password file (no logon is tried without it), the address that
// cannot be listened on and why.
TEST_F(AgentHome, BadStartUpsGiveOneClearLineAndFail) {
  const std::string original = zt::read_file(param_file());
  zt::write_file(scratch / "empty", "");
  chmod((scratch / "empty").c_str(), 0600);
  zt::write_file(scratch / "open-key", "Sekr3tQueueKey\n");
  chmod((scratch / "open-key").c_str(), 0666);
  ASSERT_EQ(0, symlink((scratch / "key").c_str(), (scratch / "key-link").c_str()));
  zt::write_file(scratch / "shown.pw", "quill\n");
  chmod((scratch / "shown.pw").c_str(), 0644);
  // The parameter file with a monitored database whose password is in file.
  auto monitored = [&](const std::string &file) {
    std::string text = original;
    const std::string none = "snmp.visibleservices = ()\n";
    text.replace(text.find(none), none.size(),
                 "snmp.visibleservices = (sales)\nsnmp.index.sales = 1\nsnmp.sid.sales = SALES\n"
                 "snmp.connect.sales.name = tolvex\nsnmp.connect.sales.password_file = " +
                     file + "\n");
    return text;
  };
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string param_text;  // replaces snmp.zul when not empty
    std::string expect;      // in standard error
    bool one_line = false;   // and the only QTS line there
    bool hold_port = false;  // another process listens on the agent's port
  } cases[] = {
      {"short password",
       {"password=abcde"},
       "",
       "QTS-00355: the queue key must be at least 6 characters: put",
       true},
      {"missing password file",
       {"password_file=/nonexistent/key"},
       "",
       "QTS-00352: password file /nonexistent/key cannot be read: No such file or directory: "
       "password_file= must "
       "name",
       true},
      {"empty password file", {"password_file=" + (scratch / "empty")}, "", "QTS-00355", true},
      {"a device for a password file",
       {"password_file=/dev/null"},
       "",
       "QTS-00356: password file /dev/null is not used: it is not a regular file: make it",
       true},
      {"a key file others may write",
       {"password_file=" + (scratch / "open-key")},
       "",
       "QTS-00356: password file " + (scratch / "open-key") +
           " is not used: other accounts may write it (mode 0666)",
       true},
      {"a key file through a link",
       {"password_file=" + (scratch / "key-link")},
       "",
       "QTS-00356: password file " + (scratch / "key-link") + " is not used: it is a symbolic link",
       true},
      {"a database password file that is missing",
       {},
       monitored(scratch / "absent.pw"),
       "QTS-00207: sales: the password file " + (scratch / "absent.pw") +
           " cannot be used: No such file or directory; no logon is tried without it",
       true},
      {"a database password file others may read",
       {},
       monitored(scratch / "shown.pw"),
       "QTS-00207: sales: the password file " + (scratch / "shown.pw") +
           " cannot be used: other accounts may read it (mode 0644)",
       true},
      {"the port in use",
       {},
       "",
       "QTS-00315: the agent cannot listen on (ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=HELD)): "
       "Address already in use",
       true,
       true},
      {"unknown word", {"bogusword"}, "", "bogusword"},
      {"parameter syntax",
       {},
       "tolvex.polltime = 30\ntolvex.address = (ADDRESS=(HOST=x)\nq=1\n",
       "snmp.zul line 2"},
      {"unwritable trace directory", {"qta.trace_directory=/proc/none"}, "", "/proc/none"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string param_text = c.param_text.empty() ? original : c.param_text;
    std::string expect = c.expect;
    int held = -1;
    if (c.hold_port) {
      // The port is taken by this test from the start (a port of the
      // kernel's choosing, never one freed and bound again), and the
      // agent's address names it.
      held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(0, bind(held, reinterpret_cast<sockaddr *>(&a), sizeof a));
      ASSERT_EQ(0, ::listen(held, 1));
      socklen_t len = sizeof a;
      ASSERT_EQ(0, getsockname(held, reinterpret_cast<sockaddr *>(&a), &len));
      const std::string taken = std::to_string(ntohs(a.sin_port));
      const std::string own = "(PORT=" + std::to_string(port) + ")";
      ASSERT_NE(std::string::npos, param_text.find(own));
      param_text.replace(param_text.find(own), own.size(), "(PORT=" + taken + ")");
      expect.replace(expect.find("HELD"), 4, taken);
    }
    zt::write_file(param_file(), param_text);
    std::vector<std::string> argv = {agent()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    zt::Child child(argv, env(), scratch.path());
    int code = zt::run_to_end(child, 30);
    if (held >= 0) close(held);
    std::string err = child.err();
    EXPECT_NE(0, code);
    EXPECT_NE(-1, code) << "did not end";
    EXPECT_NE(std::string::npos, err.find(expect)) << err;
    EXPECT_EQ(std::string::npos, err.find("not found in facility")) << err;
    if (c.one_line) {
      size_t lines = 0;
      for (size_t at = err.find("QTS-"); at != std::string::npos; at = err.find("QTS-", at + 1))
        lines++;
      EXPECT_EQ(1u, lines) << err;
    }
  }
}

// A mistake in a start-up script the site edits stops the agent with exit
// status 1 and one line on standard error that names the script, the line of
// the script's command that failed and Tcl's error.
TEST_F(AgentHome, AStartUpScriptErrorStopsTheAgentWithOneLine) {
  const std::string tcl = home / "network/agent/tcl";
  const std::string site = zt::read_file(tcl + "/szulinit.tcl");
  const std::string base = zt::read_file(tcl + "/zulinit.tcl");
  struct Case {
    const char *name;
    const char *file;    // the script given the mistake
    std::string text;    // appended to that script
    int line;            // of the failing command in text, from 1
    std::string expect;  // Tcl's error
  } cases[] = {
      {"a missing close-brace", "szulinit.tcl",
       "proc site_hello {} {\n  return hello\n\nset site_ready 1\n", 1, "missing close-brace"},
      {"an error raised inside a procedure", "szulinit.tcl",
       "proc site_fail {} {\n  error {no such site table}\n}\nsite_fail\n", 4,
       "no such site table"},
      {"an unknown command", "zulinit.tcl", "\nsite_undefined_command 1 2\n", 2,
       "invalid command name \"site_undefined_command\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tcl + "/" + c.file;
    std::string before = std::string(c.file) == "zulinit.tcl" ? base : site;
    if (!before.empty() && before.back() != '\n') before += '\n';
    zt::write_file(path, before + c.text);
    const long line = std::count(before.begin(), before.end(), '\n') + c.line;
    zt::Child agent({this->agent()}, env(), scratch.path());
    int code = zt::run_to_end(agent, 60);
    zt::write_file(path, before);
    std::string err = agent.err();
    EXPECT_EQ(1, code) << err;
    EXPECT_EQ("", agent.out());
    EXPECT_NE(std::string::npos, err.find("QTS-00316: a start-up Tcl script failed: " + path +
                                          " line " + std::to_string(line) + ": " + c.expect + "\n"))
        << err;
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
  }
}

// Queues made with one key and a start with another: one message, which says
// what to do, and nothing changed. A key file others may read is used after
// a warning.
TEST_F(AgentHome, QueueKeyRefusalsAndWarningsSayWhatToDo) {
  auto serve = [&](const std::string &key_file, std::string *err) {
    zt::Child agent({this->agent(), "password_file=" + key_file}, env(), scratch.path());
    pid_t comm = 0, file = 0;
    bool up = zt::eventually(30, [&] { return both_children(agent.pid(), &comm, &file); }) &&
              zt::eventually(30, [&] { return fs::exists(home / "network/agent/jobq.q") ||
                                              trace_text().find("work process") != std::string::npos; });
    agent.signal(SIGTERM);
    EXPECT_EQ(0, zt::run_to_end(agent, 30)) << agent.err();
    *err = agent.err();
    return up;
  };
  std::string err;
  ASSERT_TRUE(serve(scratch / "key", &err)) << err;
  EXPECT_EQ(std::string::npos, err.find("QTS-")) << err;

  zt::write_file(scratch / "other", "AnotherKey77\n");
  chmod((scratch / "other").c_str(), 0600);
  zt::Child wrong({agent(), "password_file=" + (scratch / "other")}, env(), scratch.path());
  EXPECT_NE(0, zt::run_to_end(wrong, 60));
  std::string text = wrong.err();
  EXPECT_NE(std::string::npos, text.find("QTS-00351: the queue key does not open ")) << text;
  EXPECT_NE(std::string::npos, text.find("password_file=FILE")) << text;
  EXPECT_EQ(std::string::npos, text.find("not found in facility")) << text;
  size_t lines = 0;
  for (size_t at = text.find("QTS-"); at != std::string::npos; at = text.find("QTS-", at + 1)) lines++;
  EXPECT_EQ(1u, lines) << text;

  // The right key still opens the queues; a copy of it that others may read is taken with a warning.
  chmod((scratch / "key").c_str(), 0644);
  ASSERT_TRUE(serve(scratch / "key", &err)) << err;
  EXPECT_NE(std::string::npos, err.find("QTS-00353: password file " + (scratch / "key") +
                                        " may be read by other accounts"))
      << err;
}

}  // namespace
