// The nnresolve program against a names file and a live peer on loopback.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "naming_fixture.h"
#include "test_peers.h"
#include "skip_missing.h"

namespace {

// A status of -1 means that the program did not run or did not exit by itself, so it cannot be
// mistaken for one of its exit codes.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Outcome nnresolve with the given arguments and the test's environment, with
// the leak checker on in a sanitizer build (a leak ends it with status 23): a
// short-lived program must still give back what its network context built.
Outcome nnresolve(const std::vector<std::string>& args) {
  Outcome r;
  std::string prog = zt::bin_dir() + "/nnresolve";
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // Set in the child only, so the environment of the test process stays unchanged.
    setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
    // execv takes pointers to non-const characters but does not write through them. The strings
    // belong to prog and args, which live until the call.
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process, which would otherwise run or appear twice.
    _exit(127);
  }
  // The parent has to give up its write ends: while one is open, the reads below never see the end
  // of the stream.
  close(out[1]);
  close(err[1]);
  // The output is read to its end before waitpid, because a child blocked on a full pipe would
  // never exit.
  for (int* p : {out, err}) {
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) (p == out ? r.out : r.err).append(buf, size_t(n));
    close(p[0]);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(NnResolve, PrintsTheAddressAndConnects) {
  if (access((zt::bin_dir() + "/nnresolve").c_str(), X_OK) != 0)
    ZT_SKIP_MISSING() << "nnresolve is not built";
  nt::Net net;
  // The program runs as a separate process and inherits this variable, which leads it to the same
  // IPC directory as the peer.
  zt::ScopedEnv ipc("ZULMAR_IPC_DIR", net.gbl->ipcdir);
  nt::Peer dest(net, "resolved", nt::destination("resolved"));
  // The parameter goes into a file because the program builds its own network context and sees
  // nothing set only in this process.
  net.admin("snmp.zul", "names.default_domain = house\n");
  net.local_names("agent.house = " + dest.address +
                  "\nnobody.house = (ADDRESS=(PROTOCOL=ipc)(KEY=nobody))\n");

  Outcome r = nnresolve({"agent"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dest.address + "\n");
  // Without --connect the address is printed and the peer is not called.
  EXPECT_EQ(dest.ncalls(), 0u);

  r = nnresolve({"--connect", "agent"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("connected to agent"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(ACCEPTED=resolved)"), std::string::npos) << r.out;
  EXPECT_EQ(dest.ncalls(), 1u);

  // This name resolves, but nothing listens on its key, so the error comes from the call and not
  // from naming.
  r = nnresolve({"--connect", "nobody"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("routing result 12224, session error 12541"), std::string::npos) << r.err;

  r = nnresolve({"unknown"});
  EXPECT_EQ(r.status, 1);
  // The message shows the name after qualification, which tells the user what was really looked
  // up.
  EXPECT_NE(r.err.find("unknown.house"), std::string::npos) << r.err;

  // A parameter given as an argument overrides the file: the lookup is now for agent.elsewhere,
  // which is not defined.
  r = nnresolve({"agent", "names.default_domain=elsewhere"});
  EXPECT_EQ(r.status, 1);

  r = nnresolve({});
  // Status 2 marks a wrong command line, 1 a request that failed.
  EXPECT_EQ(r.status, 2);
}

// Resolving through the name server, and the request verbs with their JSON lines.
TEST(NnResolve, ResolvesThroughTheNameServerAndRunsTheVerbs) {
  if (access((zt::bin_dir() + "/zntestns").c_str(), X_OK) != 0)
    ZT_SKIP_MISSING() << "zntestns is not built";
  nt::Net net;
  nt::TestNameServer ns(
      "agent.house a.smd (ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=4001))\n"
      "agent.house host.nm.zmd dbhost\n");
  // Only ZNAMES is on the path, so the answers below can come from nowhere but the name server.
  net.admin(
      "snmp.zul",
      "names.default_domain = house\nnames.directory_path = (ZNAMES)\nnames.preferred_servers = " +
          ns.address + "\n");
  Outcome r = nnresolve({"agent"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The name also has a host.nm.zmd record, but plain resolving prints only the address.
  EXPECT_EQ(r.out, "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=4001))\n");

  r = nnresolve({"--query", "agent"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A query prints one line for each record and then a summary line whose answers field counts
  // them.
  EXPECT_EQ(r.out,
            "{\"name\":\"agent.house\",\"type\":\"a.smd\",\"syntax\":\"ADDR\",\"value\":"
            "\"(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=4001))\"}\n"
            "{\"name\":\"agent.house\",\"type\":\"host.nm.zmd\",\"syntax\":\"TEXT\",\"value\":"
            "\"dbhost\"}\n"
            "{\"verb\":\"query\",\"name\":\"agent.house\",\"code\":0,\"authoritative\":true,"
            "\"answers\":2,"
            "\"ttl\":3600,\"canonical\":\"agent.house\"}\n");
  r = nnresolve({"--query", "agent", "--type", "host.nm.zmd"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("a.smd"), std::string::npos) << r.out;

  struct Step {
    std::vector<std::string> args;
    int status;
    std::string line;  // expected in the output
  };
  const Step steps[] = {
      {{"--update", "spare", "add", "a.smd", "(ADDRESS=(PROTOCOL=ipc)(KEY=spare))"},
       0,
       "\"code\":0"},
      {{"spare"}, 0, "(ADDRESS=(PROTOCOL=ipc)(KEY=spare))"},
      {{"--rename", "spare", "moved"}, 0, "\"new_name\":\"moved.house\""},
      {{"--rename", "moved", "agent"}, 1, "\"code\":417"},
      {{"--delete", "moved"}, 0, "{\"verb\":\"delete\",\"name\":\"moved.house\",\"code\":0"},
      {{"--delete", "moved"}, 1, "\"code\":406"},
      {{"moved"}, 1, ""},
      {{"--update", "agent", "sideways", "a.smd"}, 2, ""},
      {{"--query"}, 2, ""},
  };
  // The steps share one server and depend on their order: spare is added, resolved, renamed to
  // moved and deleted, so the second delete finds nothing. Renaming moved to agent is refused
  // because agent already exists.
  for (const auto& st : steps) {
    r = nnresolve(st.args);
    EXPECT_EQ(r.status, st.status) << st.args[0] << " " << r.out << r.err;
    // An empty expected line is found in any output, so those rows check the status alone.
    EXPECT_NE(r.out.find(st.line), std::string::npos) << r.out;
  }
  // Both renames reached the server, so the refused one was turned down there and not by the
  // program.
  EXPECT_EQ(ns.count("request Rename"), 2u);
}

}  // namespace
