// zulconsole against a real zulmaragent in a temporary home: the agent's
// addresses, console users, files put and fetched through the file-transfer
// process, names outside the agent directory refused, and procedures sent to
// the wrong process dropped.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent_serving.h"
#include "console_lines.h"
#include "test_env.h"
#include "proc_table.h"
#include "test_process.h"
#include "flock_file.h"
#include "watx_store.h"
#include "conn_cache.h"
#include "rpc_procedures.h"
#include "rpc_stubs.h"
#include "turn_proxy.h"

namespace {

namespace fs = std::filesystem;

class AgentConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    port = zt::loopback_port_pair();
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home.path(), "--port", std::to_string(port)}, {},
                 scratch.path());
    ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
    // The administrator admits this console; the console then proves itself with its key.
    std::string out, err;
    ASSERT_EQ(0, console({"admit", "tester", "--key-file", scratch / "tester.key"}, &out, &err)) << err;
    EXPECT_NE(out.find("console tester admitted"), std::string::npos) << out;
    env["ZULMAR_CONSOLE"] = "tester";
    env["ZULMAR_CONSOLE_KEY"] = scratch / "tester.key";
    agent = std::make_unique<zt::Child>(std::vector<std::string>{zt::bin_dir() + "/zulmaragent"}, env,
                                        scratch.path());
    ASSERT_TRUE(agent->started());
    // Ready once both processes the tests call answer: the consoles' side and the file transfers.
    zt::write_file(scratch / "probe", "probe\n");
    std::string why = zt::agent_serving(zt::agent_addresses(port), [&] {
      return console({"getagentinfo"}) == 0 && console({"putfile", scratch / "probe", "probe.txt"}) == 0;
    });
    ASSERT_EQ("", why) << agent->err();
  }
  void TearDown() override {
    agent->signal(SIGTERM);
    EXPECT_TRUE(agent->wait(60));
  }

  int console(std::vector<std::string> argv, std::string *out = nullptr, std::string *err = nullptr) {
    argv.insert(argv.begin(), zt::bin_dir() + "/zulconsole");
    argv.insert(argv.end(), {"--timeout", "20"});
    zt::Child c(argv, env, scratch.path());
    int rc = zt::run_to_end(c, 60);
    if (out) *out = c.out();
    if (err) *err = c.err();
    return rc;
  }

  zt::TempDir home, scratch;
  std::map<std::string, std::string> env{{"ZULMAR_HOME", home.path()}, {"XKP_ADMIN", ""}, {"ZULMAR_MESSAGES", ""}};
  std::unique_ptr<zt::Child> agent;
  int port = 0;
};

TEST_F(AgentConsole, PutAndGetFilesThroughTheFileTransferProcess) {
  std::string data;
  for (int i = 0; i < 30000; i++) data.push_back(char(i * 7 % 256));
  zt::write_file(scratch / "big.bin", data);
  fs::create_directories(home / "network/agent/data");
  std::string err;
  EXPECT_EQ(console({"putfile", scratch / "big.bin", "data/big.bin", "--binary"}, nullptr, &err), 0)
      << err;
  EXPECT_EQ(zt::read_file(home / "network/agent/data/big.bin"), data);
  EXPECT_EQ(console({"getfile", "data/big.bin", scratch / "back.bin", "--binary"}, nullptr, &err),
            0)
      << err;
  EXPECT_EQ(zt::read_file(scratch / "back.bin"), data);
}

TEST_F(AgentConsole, NamesOutsideTheAgentDirectoryAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"getfile", "../admin/snmp.zul", scratch / "stolen"},
      {"getfile", home / "network/admin/snmp.zul", scratch / "stolen"},
      {"putfile", scratch / "probe", "../admin/snmp.zul"},
  };
  std::string before = zt::read_file(home / "network/admin/snmp.zul");
  for (const auto &c : cases) {
    std::string err;
    EXPECT_EQ(console(c, nullptr, &err), 1) << c[1];
    EXPECT_NE(err.find("status 32770"), std::string::npos) << err;
  }
  EXPECT_FALSE(fs::exists(scratch / "stolen"));
  EXPECT_EQ(zt::read_file(home / "network/admin/snmp.zul"), before);
  std::string err;
  EXPECT_EQ(console({"getfile", "no/such/file", scratch / "none"}, nullptr, &err), 1);
  EXPECT_NE(err.find("status 405"), std::string::npos) << err;
}

TEST_F(AgentConsole, AgentInfoAndConsoleUsers) {
  std::string out, err;
  ASSERT_EQ(console({"getagentinfo"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"listen_address\":\"(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("(PORT=" + std::to_string(port + 1) + ")"), std::string::npos) << out;
  EXPECT_NE(out.find("\"databases\":[]"), std::string::npos) << out;

  const std::string me = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))";
  // A console sets its own user, the one its name names.
  EXPECT_EQ(console({"setuser", "tester", me, "--language", "us"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("user tester set"), std::string::npos);
  EXPECT_EQ(console({"setuser", "tester", me, "--max-jobstat", "20", "--max-evtrpt", "30"}, &out, &err), 0) << err;
  EXPECT_EQ(console({"setuser", "tester", me, "--protocol", "averylongprotocol"}, &out, &err), 1);
  EXPECT_NE(err.find("status 102"), std::string::npos) << err;
  EXPECT_EQ(console({"setuser", "alice", me}, &out, &err), 1);
  EXPECT_NE(err.find("status 133"), std::string::npos) << err;
}

TEST_F(AgentConsole, OnlyAdmittedConsolesAreServed) {
  zt::write_file(scratch / "evil.tcl", "exec touch /tmp/owned\n");
  std::string before = zt::read_file(home / "network/agent/tcl/szulinit.tcl");
  // Another home's key for the same name, a console nobody admitted, and no proof at all.
  zt::TempDir other;
  fs::create_directories(other / "network/admin");
  std::map<std::string, std::string> other_env{{"ZULMAR_HOME", other.path()}, {"XKP_ADMIN", ""}};
  zt::Child mk({zt::bin_dir() + "/zulconsole", "admit", "tester", "--key-file", scratch / "other.key"}, other_env,
               scratch.path());
  ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
  // Neither sends its call: the agent does not prove itself with another agent's key, and
  // nothing proves a console without a key (or the agent to it) on tcp.
  const struct {
    const char *what;
    std::vector<std::string> who;
    const char *told;
  } callers[] = {
      {"another agent's key",
       {"--console", "tester", "--key-file", scratch / "other.key"},
       "the answering side did not prove itself with the key of console tester"},
      // A console without a name is told how it gets one.
      {"no proof",
       {"--console", ""},
       "a console must prove itself with its key: admit it (zulconsole admit NAME), then name it "
       "(--console NAME or ZULMAR_CONSOLE)"},
  };
  for (const auto &c : callers) {
    for (std::vector<std::string> cmd : std::vector<std::vector<std::string>>{
             {"getagentinfo"},
             {"putfile", scratch / "evil.tcl", "tcl/szulinit.tcl"},
             {"setuser", "mallory", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))"}}) {
      cmd.insert(cmd.end(), c.who.begin(), c.who.end());
      std::string out, err;
      EXPECT_EQ(console(cmd, &out, &err), 1) << c.what << ": " << cmd[0];
      EXPECT_NE(err.find("nothing sent to "), std::string::npos) << c.what << ": " << err;
      EXPECT_NE(err.find(c.told), std::string::npos) << c.what << ": " << err;
    }
  }
  EXPECT_EQ(zt::read_file(home / "network/agent/tcl/szulinit.tcl"), before);

  // A revoked console is refused from then on.
  std::string out, err;
  EXPECT_EQ(console({"revoke", "tester"}, &out, &err), 0) << err;
  EXPECT_EQ(console({"getagentinfo"}, &out, &err), 1);
  EXPECT_NE(err.find("console tester is not admitted"), std::string::npos) << err;
}

TEST_F(AgentConsole, FileProceduresAtTheConsoleAddressAreDropped) {
  // GetFile is served only by the file-transfer process; the communication
  // process refuses a console that calls it as the file-transfer process
  // at its hand-shake, before anything is sent.
  std::string address = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))";
  std::string err;
  EXPECT_EQ(console({"getfile", "probe.txt", scratch / "x", "--spawn", address}, nullptr, &err), 1);
  EXPECT_NE(err.find("refused this console: this is the agent's COMMAND listener"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(scratch / "x"));
  // and the agent goes on serving
  EXPECT_EQ(console({"getagentinfo"}, nullptr, &err), 0) << err;
}

// A stopped agent (SIGSTOP) refuses nothing: the console says it got no
// answer within its --timeout, and is served once the agent goes on.
TEST_F(AgentConsole, AStoppedAgentIsATimeoutNotARefusal) {
  pid_t comm = zt::children_of(agent->pid())["tolvexc"];
  ASSERT_GT(comm, 0);
  ASSERT_EQ(0, kill(comm, SIGSTOP));
  zt::Child c({zt::bin_dir() + "/zulconsole", "getagentinfo", "--timeout", "2"}, env,
              scratch.path());
  int rc = zt::run_to_end(c, 60);
  ASSERT_EQ(0, kill(comm, SIGCONT));
  EXPECT_EQ(1, rc);
  EXPECT_NE(std::string::npos, c.err().find("within 2 seconds")) << c.err();
  EXPECT_EQ(std::string::npos, c.err().find("refused")) << c.err();
  std::string err;
  EXPECT_EQ(0, console({"getagentinfo"}, nullptr, &err)) << err;
}

TEST_F(AgentConsole, PackageInfoFromTheAgentsLibrary) {
  // Register a package in the agent's repository as another process would: under its lock.
  {
    OsFlock lock(home / "network/agent/__ZSM.lck", 0660);
    ASSERT_TRUE(lock.held());
    KeyedStore store;
    ASSERT_EQ(watxStoreOpen(&store, 0660, home / "network/agent/PACKAGE"), WatxStatus::ok);
    ASSERT_EQ(watxStoreReplace(&store, "zpkg", "zpkg /pk/zpkg {Zulmar tools} 1.0 {zsql ztools} /media"),
              WatxStatus::ok);
  }
  std::string out, err;
  // As JSON, one object a record, like every other command's listing.
  const std::string zpkg =
      "{\"name\":\"zpkg\",\"tree\":\"/pk/zpkg\",\"label\":\"Zulmar tools\",\"version\":\"1.0\","
      "\"products\":[\"zsql\",\"ztools\"],\"medium\":\"/media\"}\n";
  ASSERT_EQ(console({"getpackageinfo", "zpkg"}, &out, &err), 0) << err;
  EXPECT_EQ(out, zpkg);
  {
    OsFlock lock(home / "network/agent/__ZSM.lck", 0660);
    ASSERT_TRUE(lock.held());
    KeyedStore store;
    ASSERT_EQ(watxStoreOpen(&store, 0660, home / "network/agent/PACKAGE"), WatxStatus::ok);
    ASSERT_EQ(watxStoreReplace(&store, "quo\"te", "quo\\\"te /pk/q {a \\\\ b} 2 {} /m"), WatxStatus::ok);
  }
  ASSERT_EQ(console({"getpackageinfo"}, &out, &err), 0) << err;
  EXPECT_NE(out.find(zpkg), std::string::npos) << out;
  EXPECT_NE(out.find("{\"name\":\"quo\\\"te\",\"tree\":\"/pk/q\",\"label\":\"a \\\\\\\\ b\",\"version\":\"2\","
                     "\"products\":[],\"medium\":\"/m\"}\n"),
            std::string::npos)
      << out;

  // A name is one word: text that would run a program as script runs nothing.
  std::string marker = scratch / "ran";
  const std::vector<std::string> names = {
      "nothere", "x]; executeProgram /bin/touch -args " + marker + "; list [",
      "zpkg; executeProgram /bin/touch -args " + marker, std::string(600, 'n')};
  for (const auto &name : names) {
    EXPECT_EQ(console({"getpackageinfo", name}, &out, &err), 1) << name;
    EXPECT_NE(err.find("status 2"), std::string::npos) << err;
  }
  EXPECT_NE(err.find("package name too long"), std::string::npos) << err;
  EXPECT_EQ(console({"getpackageinfo", names[1]}, &out, &err), 1);
  EXPECT_NE(err.find("package not registered"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace

namespace {

// The road of one event: registered from the console, evaluated in the work
// process, its occurrence delivered to the listening owner, listed, refused
// when malformed, and cancelled.
TEST_F(AgentConsole, EventsAreRegisteredDeliveredListedAndCancelled) {
  zt::Child listener({zt::bin_dir() + "/zulconsole", "listen", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))",
                      "--timeout", "120"},
                     env, scratch.path());
  std::string address;
  ASSERT_TRUE(zt::eventually(30, [&] {
    return !(address = zt::listening_address(listener.err())).empty();
  })) << listener.err();
  std::string out, err;
  ASSERT_EQ(0, console({"setuser", "tester", address}, &out, &err)) << err;

  fs::create_directories(home / "network/agent/events");
  zt::write_file(home / "network/agent/events/flag.tcl",
                 "proc EvalEvent {} {\n"
                 "  global argv output\n"
                 "  if {![file exists [lindex $argv 0]]} { return 0 }\n"
                 "  set output [list seen]\n"
                 "  return 3\n"
                 "}\n");
  const std::string flag = scratch / "flag";
  zt::write_file(flag, "up\n");
  const std::vector<std::string> reg = {"registerevent", "--owner", "tester", "--event", "flag",
                                        "--object", "nosvc", "--interval", "30", "--arg", flag};
  ASSERT_EQ(0, console(reg, &out, &err)) << err << agent->err();
  const std::string id = out.substr(0, out.find('\n'));
  // The work process's first evaluation reaches the owner.
  EXPECT_TRUE(zt::eventually(60, [&] {
    std::string got = listener.out();
    return got.find("\"kind\":\"event\"") != std::string::npos && got.find("\"event_name\":\"flag\"") != std::string::npos &&
           got.find("\"severity\":3") != std::string::npos && got.find("\"registration_id\":" + id) != std::string::npos;
  })) << listener.out() << listener.err();

  ASSERT_EQ(0, console({"showevents"}, &out, &err)) << err;
  EXPECT_NE(out.find("{\"registration_id\":" + id + ",\"interval\":30,"), std::string::npos) << out;
  EXPECT_NE(out.find("\"owner_name\":\"tester\",\"event_name\":\"flag\",\"object\":\"nosvc\""), std::string::npos) << out;

  const struct {
    std::vector<std::string> argv;
    const char *status;
  } refusals[] = {
      {{"registerevent", "--owner", "tester", "--event", "flag", "--object", "nosvc", "--interval", "30", "--arg", flag},
       "status 5"},
      {{"registerevent", "--owner", "tester", "--event", "flag", "--object", "other", "--interval", "29"}, "status 14"},
      {{"registerevent", "--owner", "tester", "--event", "../flag", "--object", "other", "--interval", "30"},
       "status 15"},
      {{"registerevent", "--owner", "tester", "--event", "nosuch", "--object", "other", "--interval", "30"},
       "status 2"},
      {{"cancelevent", "999"}, "status 1"},
  };
  for (const auto &r : refusals) {
    EXPECT_EQ(1, console(r.argv, &out, &err)) << r.status;
    EXPECT_NE(err.find(r.status), std::string::npos) << err;
  }
  // A change of the console's own registration is taken; an unknown one is status 1.
  ASSERT_EQ(0, console({"modifyevent", id, "--owner-word", "9"}, &out, &err)) << err;
  EXPECT_EQ("registration " + id + " modified\n", out);
  EXPECT_EQ(1, console({"modifyevent", "999"}, &out, &err));
  EXPECT_NE(err.find("modifyevent refused by the agent: status 1"), std::string::npos) << err;
  // An agent that is not there is said in words.
  EXPECT_EQ(1, console({"--agent", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1))", "showevents"}, &out, &err));
  EXPECT_NE(err.find("nothing answers there: is the agent running"), std::string::npos) << err;
  EXPECT_EQ(err.find("code"), std::string::npos) << err;

  ASSERT_EQ(0, console({"cancelevent", id}, &out, &err)) << err;
  ASSERT_EQ(0, console({"showevents"}, &out, &err)) << err;
  EXPECT_EQ("", out);
  listener.signal(SIGTERM);
  EXPECT_TRUE(listener.wait(30));
}

// A console in this process, as the console library's users make one: its
// cache, its remote-call context and the key of the console it proves.
struct LibraryConsole {
  zt::ScopedEnv home_env, admin_env{"XKP_ADMIN", std::nullopt};
  ConnectionCache cache{};
  RpcContext *rpc = nullptr;
  CallerIdentity id{};
  LibraryConsole(const std::string &home, const std::string &key_file, int proof_with_call)
      : home_env("ZULMAR_HOME", home) {
    id.kind = RPCC_CONSOLE;
    std::snprintf(id.name, sizeof id.name, "tester");
    EXPECT_EQ(qtaurky_ReadKey(key_file, 1, id.key), CallerAuthResult::kOk);
    EXPECT_EQ(ncrsget<NCRS_CTXINI>()(0, &rpc, nullptr, nullptr), 0);
    EXPECT_EQ(qtacini_InitializeCache(nullptr, 2, &cache, "noaddress", 0, 0), QTAC_OK);
    qtacsid_SetIdentity(&cache, &id);
    cache.proof_with_call = proof_with_call;
  }
  ~LibraryConsole() {
    if (cache.slots) static_cast<void>(qtacdei_DeinitializeCache(&cache)); /* open: cannot fail */
    if (rpc) ncrsget<NCRS_CTXTRM>()(rpc);
  }
  // One call on a new connection, dropped afterwards: the stub's status, or
  // 1000 + the cache's result when there was no connection or the call met
  // the refusal of its proof.
  template <typename F>
  int call(const std::string &address, F fn) {
    NsConnection *conn = nullptr;
    ConnCacheResult got = qtacgcon_GetConnection(&cache, "GNS", address.c_str(), 0, &conn);
    if (got != QTAC_OK) return 1000 + int(got);
    ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
    int rc = fn(&b);
    ConnCacheResult verdict = rc ? qtacvdt_Verdict(&cache, conn) : QTAC_OK;
    static_cast<void>(qtacicon_InvalidateConnection(&cache, conn)); /* ours: cannot fail */
    return verdict != QTAC_OK ? 1000 + int(verdict) : rc;
  }
  int agent_info(const std::string &address) {
    return call(address, [&](ConnectionBinding *b) {
      AgentInfoReply info{};
      int rc = qtarcai_GetAgentInfo(rpc, b, &info);
      qtarcafr_FreeAgentInfo(&info);
      return rc;
    });
  }
  int set_user(const std::string &address, const char *name) {
    char proto[] = "tcp", at[] = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))";
    SetUserInfo info{proto, at, nullptr, {0, 0}};
    return call(address,
                [&](ConnectionBinding *b) { return qtarcsu_SetUser(rpc, b, name, &info); });
  }
};

// A console's call on a new connection costs two exchanges, the agent's proof
// of itself included: the session's hand-shake (the console's nonce in its
// CONNECT, answered by the agent's challenge and its proof over both nonces
// in the ACCEPT), then, once the console has checked that proof, its
// address, its proof and the call in one write, answered by the verdict and
// the reply. A console that waits for the verdict before
// it calls (as consoles did before) is still served, in three. A proxy
// between console and agent counts them, for calls with and without
// arguments, from the console program and from the console library; the
// consoles name the agent's own address in their hellos (--via), else the
// agent would refuse them as it refuses any relay.
TEST_F(AgentConsole, ACallOnANewConnectionTakesTwoExchangesAndAWaitingConsoleIsServed) {
  zt::TurnProxy proxy(port);
  ASSERT_NE(proxy.port(), 0);
  const std::string me = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))";
  const std::string agent =
      "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))";
  std::string out, err;
  ASSERT_EQ(0, console({"getagentinfo", "--agent", agent, "--via", proxy.address()}, &out, &err))
      << err;
  EXPECT_NE(out.find("\"listen_address\""), std::string::npos) << out;
  ASSERT_EQ(
      0, console({"setuser", "tester", me, "--agent", agent, "--via", proxy.address()}, &out, &err))
      << err;
  EXPECT_EQ(proxy.ended(2), (std::vector<int>{2, 2})) << "zulconsole: getagentinfo, setuser";
  // Without --via the agent refuses the relay at the hand-shake.
  EXPECT_EQ(1, console({"getagentinfo", "--agent", proxy.address()}, &out, &err));
  EXPECT_NE(err.find("something between them passed the connection on"), std::string::npos) << err;

  for (int with_call : {0, 1}) {
    SCOPED_TRACE(with_call ? "proof with the call" : "waiting for the verdict");
    proxy.forget();
    LibraryConsole lib(home.path(), scratch / "tester.key", with_call);
    lib.cache.named_endpoint = "tcp/127.0.0.1/" + std::to_string(port);
    EXPECT_EQ(0, lib.agent_info(proxy.address()));
    EXPECT_EQ(0, lib.set_user(proxy.address(), "tester"));
    const int exchanges = with_call ? 2 : 3;
    EXPECT_EQ(proxy.ended(2), (std::vector<int>{exchanges, exchanges}));
  }
}

// A console with another agent's key for its name never sends its call: the
// agent proves itself with its own key for the name, which the console's
// does not check, so a registration asked for with it is never made, and the
// console says why. The same registration with the console's own key is
// made, and listed. (A proof that does not hold, sent with its call, is
// dropped unread: security/test_threat_squatter_e2e.cpp.)
TEST_F(AgentConsole, ACallWithAnotherAgentsKeyIsNeverSent) {
  zt::TempDir other;
  fs::create_directories(other / "network/admin");
  zt::Child mk(
      {zt::bin_dir() + "/zulconsole", "admit", "tester", "--key-file", scratch / "other.key"},
      {{"ZULMAR_HOME", other.path()}, {"XKP_ADMIN", ""}}, scratch.path());
  ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
  fs::create_directories(home / "network/agent/events");
  zt::write_file(home / "network/agent/events/quiet.tcl", "proc EvalEvent {} { return 0 }\n");
  std::string out, err;
  ASSERT_EQ(0, console({"setuser", "tester", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))"},
                       &out, &err))
      << err;
  const std::vector<std::string> reg = {"registerevent", "--owner",    "tester",
                                        "--event",       "quiet",      "--object",
                                        "nosvc",         "--interval", "30"};
  std::vector<std::string> forged = reg;
  forged.insert(forged.end(), {"--key-file", scratch / "other.key"});
  EXPECT_EQ(1, console(forged, &out, &err));
  EXPECT_NE(err.find("nothing sent to "), std::string::npos) << err;
  EXPECT_NE(err.find("did not prove itself with the key of console tester"), std::string::npos)
      << err;
  ASSERT_EQ(0, console({"showevents"}, &out, &err)) << err;
  EXPECT_EQ("", out) << "the refused call made a registration";

  // The library's console is told the same, before it sends anything.
  std::string address =
      "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))";
  LibraryConsole forger(home.path(), scratch / "other.key", 1);
  EXPECT_EQ(1000 + int(QTAC_UNPROVED), forger.set_user(address, "tester"));
  EXPECT_NE(std::string(forger.cache.refusal).find("did not prove itself"), std::string::npos)
      << forger.cache.refusal;

  ASSERT_EQ(0, console(reg, &out, &err)) << err;
  const std::string id = out.substr(0, out.find('\n'));
  ASSERT_EQ(0, console({"showevents"}, &out, &err)) << err;
  EXPECT_NE(out.find("{\"registration_id\":" + id + ","), std::string::npos) << out;
}

}  // namespace
