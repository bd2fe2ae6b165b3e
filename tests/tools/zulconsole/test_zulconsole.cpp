// zulconsole as a program: reports it listens for come out as JSON lines,
// refusals and unreachable agents give their status and a non-zero exit, a
// call left unanswered is a timeout and no refusal, and usage mistakes are
// told apart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "conn_cache.h"
#include "console_key.h"
#include "file_open.h"
#include "loopback_cache.h"
#include "rpc_table.h"
#include "user_table.h"
#include "rpc_stubs.h"
#include "test_env.h"
#include "test_process.h"
#include "zulconsole.h"

namespace {

char *S(const char *s) { return const_cast<char *>(s); }

TEST(ZulconsoleJson, TextsAreEscapedAndAbsentOnesAreNull) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {nullptr, "null"},
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"quote \" and \\", "\"quote \\\" and \\\\\""},
      {"line\nand\ttab\r", "\"line\\nand\\ttab\\r\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // valid UTF-8 passes
      {"bad \xff and \xc3", "\"bad \\ufffd and \\ufffd\""},
      {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
  };
  for (const Case &c : cases) EXPECT_EQ(zcjson_String(c.in), c.out) << (c.in ? c.in : "(null)");
}

// Every console command of the procedure list has its entry in the manual
// page and in the administrator's guide's command list, as its usage line
// has in --help.
TEST(ZulconsoleCommands, EveryProcedureCommandIsDocumented) {
  const std::string page = zt::read_file(zt::source_dir() + "/tools/zulconsole/zulconsole.1");
  const std::string guide = zt::read_file(zt::source_dir() + "/docs/admin-guide.md");
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(guide.empty());
  std::vector<std::string> commands;
#define RPC_COMMAND(name, arguments) commands.push_back(#name);
#define RPC_NO_COMMAND
#define LISTED(Name, CONSTANT, number, version, cls, mode, handler, access, notice, command) command
  RPC_PROCEDURE_LIST(LISTED)
#undef LISTED
#undef RPC_NO_COMMAND
#undef RPC_COMMAND
  ASSERT_FALSE(commands.empty());
  auto has_line = [](const std::string &text, const std::string &start) {
    return text.find("\n" + start) != std::string::npos;
  };
  for (const std::string &c : commands) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(has_line(page, ".B " + c) || has_line(page, ".BI " + c + " ") ||
                has_line(page, ".BR " + c + " "))
        << "the manual page has no entry";
    EXPECT_TRUE(has_line(guide, "    " + c + " ") || has_line(guide, "    " + c + "\n"))
        << "the administrator's guide lists no such command";
  }
}

// Each status the agent's own code spaces give reads as its own text at the
// console; the file-size refusal had none and read as a bare number.
TEST(ZulconsoleStatus, AgentStatusesReadAsTheirOwnTexts) {
  struct Case {
    int status;
    const char *part;
  } cases[] = {
      {RPC_DENIED, "not this console's to do"},
      {RPC_UNKNOWN, "procedure unknown"},
      {FTE_REFUSED, "file name refused"},
      {FTE_TOOLARGE, "larger than the agent takes"},
      {QTAEU_ETOOLONG, "longer than its limit"},
      {QTAEU_EADDRESS, "a protocol the agent cannot call (only tcp and ipc)"},
  };
  for (const Case &c : cases)
    EXPECT_NE(zcStatusText(c.status).find(c.part), std::string::npos)
        << c.status << ": " << zcStatusText(c.status);
}

TEST(ZulconsoleJson, ReportsCarryEveryFieldInSnakeCase) {
  JobStatus st{};
  st.job_id = 9;
  st.object = S("db1");
  st.status = 2;
  st.time = {2024, 2, 29, 23, 59, 58};
  st.owner = {S("alice"), 7};
  st.result_text = S("ok");
  st.output_file = S("line 1\nline 2");
  EXPECT_EQ(zcjson_Job(&st),
            "{\"kind\":\"job\",\"job_id\":9,\"object\":\"db1\",\"job_word\":0,\"status\":2,"
            "\"time\":\"2024-02-29 23:59:58\",\"agent_host\":null,\"owner_name\":\"alice\",\"owner_word\":7,"
            "\"error_text\":null,\"argc\":0,\"args\":null,\"result_count\":0,\"result_text\":\"ok\","
            "\"output_file\":\"line 1\\nline 2\"}");
  EventOccurrence occ{S("cpu"), 3, S("db1"), {2024, 1, 2, 3, 4, 5}, 2, {S("bob"), 0}, S("hot"), 1, S("95"), 0, nullptr};
  EXPECT_EQ(zcjson_Event("host1", &occ),
            "{\"kind\":\"event\",\"sender_host\":\"host1\",\"event_name\":\"cpu\",\"registration_id\":3,"
            "\"object\":\"db1\",\"time\":\"2024-01-02 03:04:05\",\"severity\":2,\"owner_name\":\"bob\","
            "\"owner_word\":0,\"message\":\"hot\",\"argc\":1,\"args\":\"95\",\"result_count\":0,\"results\":null}");
}

struct Console : ::testing::Test {
  zt::TempDir home, scratch;
  std::map<std::string, std::string> env{{"ZULMAR_HOME", home.path()},
                                         {"ZULMAR_MESSAGES", zt::source_dir() + "/messages"},
                                         {"XKP_ADMIN", ""}};
  std::string bin = zt::bin_dir() + "/zulconsole";

  // Starts zulconsole listen on a free loopback port; *address gets where it listens.
  std::unique_ptr<zt::Child> listen(std::string *address, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {bin, "listen", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto c = std::make_unique<zt::Child>(argv, env, scratch.path());
    const std::string mark = "listening on ";
    EXPECT_TRUE(zt::eventually(20, [&] { return c->err().find('\n') != std::string::npos; })) << c->err();
    std::string err = c->err();
    size_t at = err.find(mark);
    if (at != std::string::npos) *address = err.substr(at + mark.size(), err.find('\n', at) - at - mark.size());
    return c;
  }
  int run(std::vector<std::string> argv, std::string *out = nullptr, std::string *err = nullptr) {
    argv.insert(argv.begin(), bin);
    zt::Child c(argv, env, scratch.path());
    int rc = zt::run_to_end(c, 60);
    if (out) *out = c.out();
    if (err) *err = c.err();
    return rc;
  }
};

// Every report received is printed once: two statuses of one job with the
// same text in the same second are two reports and two lines (they used to
// be printed once, keyed by their text), and --count counts both.
TEST_F(Console, ListenPrintsEachReportAsAJsonLine) {
  std::string address;
  auto listener = listen(&address, {"--count", "3", "--timeout", "60"});
  ASSERT_FALSE(address.empty());

  // Deliver as the agent does: through a connection cache, with the stubs.
  zt::ScopedEnv h("ZULMAR_HOME", home.path());
  zt::ScopedEnv m("ZULMAR_MESSAGES", zt::source_dir() + "/messages");
  ConnectionCache cache{};
  ASSERT_EQ(qtacini_InitializeCache(nullptr, 2, &cache, "(PEER=agent)", 0, 0), QTAC_OK);
  RpcContext *rpc = nullptr;
  ncrsget<NCRS_CTXINI>()(0, &rpc, nullptr, nullptr);
  NsConnection *conn = nullptr;
  ASSERT_EQ(qtacgcon_GetConnection(&cache, QTAX_RPC_KIND, address.c_str(), 0, &conn), QTAC_OK);
  ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
  EventOccurrence occ{S("cpu"), 3, S("db1"), {2024, 1, 2, 3, 4, 5}, 2, {S("bob"), 0}, S("say \"hi\""), 0, nullptr, 0, nullptr};
  EXPECT_EQ(qtarcre_ReportEvent(rpc, &b, "agenthost", &occ), 0);
  JobStatus st{};
  st.job_id = 12;
  st.status = 1;
  st.time = {2024, 1, 2, 3, 4, 6};
  st.error_text = S("failed");
  EXPECT_EQ(qtarcrj_ReportJob(rpc, &b, &st), 0);
  EXPECT_EQ(qtarcrj_ReportJob(rpc, &b, &st), 0);
  EXPECT_EQ(QTAC_OK, qtacrcon_ReleaseConnection(&cache, conn));
  EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&cache));
  ncrsget<NCRS_CTXTRM>()(rpc);

  ASSERT_TRUE(listener->wait(30)) << listener->out();
  EXPECT_EQ(listener->exit_code(), 0);
  std::vector<std::string> lines;
  std::string out = listener->out();
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(
      lines[0].rfind("{\"kind\":\"event\",\"sender_host\":\"agenthost\",\"event_name\":\"cpu\"", 0),
      0u)
      << lines[0];
  EXPECT_NE(lines[0].find("\"message\":\"say \\\"hi\\\"\""), std::string::npos);
  EXPECT_EQ(lines[1].rfind("{\"kind\":\"job\",\"job_id\":12,", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("\"error_text\":\"failed\""), std::string::npos);
  EXPECT_EQ(lines[1], lines[2]);
}

TEST_F(Console, RefusalsAndUnreachableAgentsFailWithTheirStatus) {
  std::string address;
  auto listener = listen(&address, {"--timeout", "60"});
  ASSERT_FALSE(address.empty());
  // A console listener is no agent: it sends no challenge, and the console sends it nothing.
  std::string err;
  EXPECT_EQ(run({"getagentinfo", "--agent", address, "--timeout", "10"}, nullptr, &err), 1);
  EXPECT_NE(
      err.find("nothing sent to " + address + ": the answering side sent no well-formed challenge"),
      std::string::npos)
      << err;
  listener->signal(SIGTERM);
  EXPECT_TRUE(listener->wait(20));
  EXPECT_EQ(listener->exit_code(), 0);

  EXPECT_EQ(run({"getagentinfo", "--agent", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1))"}, nullptr, &err), 1);
  EXPECT_NE(err.find("cannot reach"), std::string::npos) << err;
  EXPECT_NE(err.find("nothing answers there"), std::string::npos) << err;

  // An address of a protocol this host does not have reaches nobody: it is said
  // in the words the agent and nnresolve use, not as an agent that is down.
  for (const char *address :
       {"(ADDRESS=(PROTOCOL=spx)(SERVICE=zns))", "(ADDRESS=(PROTOCOL=nmp)(SERVER=h)(PIPE=zp))",
        "(ADDRESS=(PROTOCOL=beq)(PROGRAM=/bin/true)(ARGV0=true))"}) {
    EXPECT_EQ(run({"getagentinfo", "--agent", address}, nullptr, &err), 1) << address;
    EXPECT_NE(err.find("cannot reach " + std::string(address) + ": protocol not supported"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("nothing answers there"), std::string::npos) << err;
  }
}

// A named console without a key file was never admitted (or keeps its key
// elsewhere): it is told how it gets one; a file that is no key is said so.
TEST_F(Console, AConsoleWithoutItsKeyIsToldToAdmitIt) {
  std::string err;
  EXPECT_EQ(
      run({"getagentinfo", "--console", "ann", "--key-file", scratch / "ann.key"}, nullptr, &err),
      2);
  EXPECT_NE(err.find("console ann has no key file " + (scratch / "ann.key") +
                     ": admit it with `zulconsole admit ann`"),
            std::string::npos)
      << err;
  zt::write_file(scratch / "ann.key", "no key\n");
  ASSERT_EQ(0, chmod((scratch / "ann.key").c_str(), 0600));
  EXPECT_EQ(
      run({"getagentinfo", "--console", "ann", "--key-file", scratch / "ann.key"}, nullptr, &err),
      2);
  EXPECT_NE(
      err.find("cannot use the key file " + (scratch / "ann.key") + ": unreadable or not a key"),
      std::string::npos)
      << err;
  EXPECT_EQ(err.find("admit"), std::string::npos) << err;
}

// An agent that takes every console and its call, and never replies. It
// admits the consoles admitted in ZULMAR_HOME, and proves itself to them.
struct SilentAgent {
  CallerPolicy policy{};
  ConnectionCache cache{};
  std::string address;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread loop;

  SilentAgent() {
    address = zt::listen_on_loopback(&cache, 8);
    EXPECT_NE("", address);
    EXPECT_EQ(CallerAuthResult::kOk, qtaupol_InitPolicy(&policy, nullptr, nullptr));
    qtacspo_SetPolicy(&cache, &policy);
    cache.whole_calls = 1;  // a connection is handed out once its call has arrived
    loop = std::thread([this] {
      while (!stop) {
        NsConnection *conn = nullptr;
        const char *peer;
        size_t len;
        static_cast<void>(qtacpcon_PollConnection(&cache, &peer, &len, &conn));
        if (conn) calls++;  // kept, locked, unanswered
        else nsevwait(cache.listen, 2);
      }
    });
  }
  ~SilentAgent() {
    stop = true;
    loop.join();
    static_cast<void>(qtacdei_DeinitializeCache(&cache));
  }
};

// A call the agent took and never answered is a timeout, not a refusal: the
// console says how long it waited and that the agent may have done it all
// the same (a job may have been scheduled).
TEST_F(Console, NoReplyInTimeIsATimeoutNotARefusal) {
  zt::ScopedEnv h("ZULMAR_HOME", home.path());
  zt::ScopedEnv m("ZULMAR_MESSAGES", zt::source_dir() + "/messages");
  ASSERT_EQ(uint32_t(RPCC_CONSOLE),
            zt::admit_console(home.path(), "ann", scratch / "ann.key").kind);
  env["ZULMAR_CONSOLE"] = "ann";
  env["ZULMAR_CONSOLE_KEY"] = scratch / "ann.key";
  SilentAgent agent;
  const std::string pw = scratch / "pw";
  zt::write_file(pw, "secret\n");
  chmod(pw.c_str(), 0600);
  const struct {
    std::vector<std::string> argv;
    const char *says;
  } cases[] = {
      {{"getagentinfo"}, "the agent may still have done it"},
      {{"schedulejob", "--user", "u", "--password-file", pw, "--owner", "o", "--schedule", "/R=I",
        "--inline", "x"},
       "the job may still have been scheduled"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = c.argv;
    argv.insert(argv.end(), {"--agent", agent.address, "--timeout", "2"});
    std::string err;
    EXPECT_EQ(1, run(argv, nullptr, &err)) << c.argv[0];
    EXPECT_NE(std::string::npos, err.find(c.argv[0] + ": no reply from the agent within 2 seconds"))
        << err;
    EXPECT_NE(std::string::npos, err.find(c.says)) << err;
    EXPECT_EQ(std::string::npos, err.find("refused")) << err;
  }
  EXPECT_EQ(2, agent.calls);
}

// Each refusal the console makes before or without reaching an agent says
// its own reason: a listen on an address of another protocol is no address
// in use; a tunnel that does not answer is named, not the agent behind it;
// a setuser address of another protocol is refused before anything is sent.
TEST_F(Console, EachRefusalSaysItsOwnReason) {
  const std::string agent = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1))";
  const std::string tunnel = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=2))";
  const char *const other[] = {"(ADDRESS=(PROTOCOL=beq)(PROGRAM=/bin/true)(ARGV0=true))",
                               "(ADDRESS=(PROTOCOL=spx)(SERVICE=zns))",
                               "(ADDRESS=(PROTOCOL=nmp)(SERVER=h)(PIPE=zp))"};
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string said;
  };
  std::vector<Case> cases = {
      {{"getagentinfo", "--agent", agent, "--via", tunnel},
       1,
       "zulconsole: cannot reach " + agent + " through the tunnel " + tunnel +
           ": nothing answers at the tunnel " + tunnel +
           ": is the tunnel running, and is this its address?\n"},
      {{"getagentinfo", "--agent", agent},
       1,
       "zulconsole: cannot reach " + agent +
           ": nothing answers there: is the agent running, and is this its address?\n"},
  };
  for (const char *address : other) {
    cases.push_back({{"listen", address, "--timeout", "5"},
                     2,
                     std::string("zulconsole: cannot listen on ") + address +
                         ": protocol not supported (only tcp and ipc exist)\n"});
    cases.push_back({{"setuser", "ann", address, "--agent", agent},
                     2,
                     std::string("zulconsole: setuser: the agent cannot call ") + address +
                         ": protocol not supported (only tcp and ipc exist); give a tcp or ipc "
                         "address\n"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    std::string err;
    EXPECT_EQ(run(c.argv, nullptr, &err), c.status) << err;
    EXPECT_EQ(err, c.said);
  }
}

TEST_F(Console, UsageMistakes) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"getagentinfo", "extra"},
      {"setuser", "onlyname"},
      {"setuser", "n", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))", "--max-jobstat", "-3"},
      {"putfile", "a"},
      {"getfile", "a", "b", "c"},
      {"listen"},
      {"--agent"},
      {"getagentinfo", "--unknown"},
      // The job commands: what a job needs, one script, job ids that are numbers.
      {"schedulejob", "--user", "u", "--password-file", "f", "--schedule", "/R=I", "--inline", "x"},
      {"schedulejob", "--user", "u", "--password-file", "f", "--owner", "o", "--schedule", "/R=I"},
      {"schedulejob", "--user", "u", "--password-file", "f", "--owner", "o", "--schedule", "/R=I", "--inline", "x",
       "--script", "s"},
      {"schedulejob", "--owner", "o", "--schedule", "/R=I", "--inline", "x"},
      {"modifyjob", "7"},
      {"modifyjob", "seven", "/R=I"},
      {"canceljob", "0"},
      {"canceljob", "7", "8"},
      {"showschedule", "extra"},
  };
  for (const auto &c : cases) {
    std::string err;
    EXPECT_EQ(run(c, nullptr, &err), 2) << (c.empty() ? "(none)" : c[0]);
    EXPECT_NE(err.find("usage"), std::string::npos);
  }
  // A word that is no command, an unknown option and an option without its
  // value are named before the usage, so the usage is not read as an answer.
  const struct {
    std::vector<std::string> argv;
    const char *says;
  } named[] = {
      {{"frobnicate"}, "zulconsole: unknown command: frobnicate\n"},
      {{"frobnicate", "--agent", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))"},
       "zulconsole: unknown command: frobnicate\n"},
      {{"getagentinfo", "--unknown"}, "zulconsole: unknown option: --unknown\n"},
      {{"getagentinfo", "--agent"}, "zulconsole: --agent needs a value\n"},
  };
  for (const auto &c : named) {
    std::string err;
    EXPECT_EQ(run(c.argv, nullptr, &err), 2) << c.argv[0];
    EXPECT_EQ(err.find(c.says), 0u) << err;
    EXPECT_NE(err.find("usage: zulconsole"), std::string::npos) << err;
  }
  // No address anywhere: told which setting is missing, and where it goes;
  // a home not laid out, or none, how one is made and named.
  std::string err;
  EXPECT_EQ(run({"getagentinfo"}, nullptr, &err), 2);
  EXPECT_NE(err.find("give --agent, or " + home.path() + " is not an agent's home"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("zulmkhome"), std::string::npos) << err;
  std::filesystem::create_directories(home / "network/agent");
  EXPECT_EQ(run({"getagentinfo"}, nullptr, &err), 2);
  EXPECT_NE(
      err.find("give --agent, or set tolvex.address in " + home.path() + "/network/admin/snmp.zul"),
      std::string::npos)
      << err;
  env["ZULMAR_HOME"] = "";
  for (std::vector<std::string> cmd : std::vector<std::vector<std::string>>{
           {"getagentinfo"},
           {"setuser", "ann", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))"},
           {"showschedule"}}) {
    EXPECT_EQ(run(cmd, nullptr, &err), 2) << cmd[0];
    EXPECT_NE(err.find("no agent address: give --agent, or set ZULMAR_HOME to the agent's "
                       "home (zulmkhome DIR lays one out; scripts/mkhome in the source tree)"),
              std::string::npos)
        << err;
  }
  env["ZULMAR_HOME"] = home.path();
  // A password file that cannot be read: told, and nothing is sent.
  EXPECT_EQ(run({"schedulejob", "--agent", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9))", "--user", "u",
                 "--password-file", scratch / "missing", "--owner", "o", "--schedule", "/R=I", "--inline", "x"},
                nullptr, &err),
            2);
  EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
}

}  // namespace
