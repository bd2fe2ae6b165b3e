// zulmaragent on a home that has come to another place since its records
// were written: moved, copied as a backup restored elsewhere, or reached
// once through a symbolic link that now points at another home. The agent
// starts there and reads every record its queue files keep in side files: a
// console user's long address and a job status with a long result, whose job
// output file it delivers and then removes. A home moved while its agent
// runs keeps, once that agent is stopped and started there, what the agent
// wrote: the users, a queued job with its schedule and a queued status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent_context.h"
#include "agent_serving.h"
#include "agent_trace.h"
#include "console_lines.h"
#include "queue_cipher.h"
#include "relocations.h"
#include "report_queues.h"
#include "test_account.h"
#include "test_env.h"
#include "test_process.h"
#include "user_table.h"
#include "wlnt.h"

namespace {

namespace fs = std::filesystem;

// A result longer than an entry block of a status queue holds.
const std::string kLongResult = "moved:" + std::string(3000, 'r');
// An address longer than an entry block of the user table holds.
const std::string kLongAddress =
    "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=9)(NOTE=" + std::string(4000, 'a') + "))";
// What the job whose status is queued wrote to its output file.
const std::string kOutput = "ledger lines of the moved home";
// A schedule that does not come due while the test runs.
const char kLater[] = "/SD=01/01/2060 /ST=10:00 /R=O";

class MovedHome : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = zt::loopback_port_pair();
    zt::write_file(scratch_ / "key", "Qu3ueKeyOfTheHome\n");
    chmod((scratch_ / "key").c_str(), 0600);
    fs::create_directory(scratch_ / "trace");
  }
  void TearDown() override { stop_agent(); }

  // Lays out a home at dir with its trace outside it (the home moves).
  void make_home(const std::string &dir) {
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", dir, "--port", std::to_string(port_)}, {},
                 scratch_.path());
    ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
    const std::string params = dir + "/network/admin/snmp.zul";
    zt::write_file(params,
                   zt::read_file(params) + "qta.trace_directory = " + (scratch_ / "trace") + "\n");
  }

  std::map<std::string, std::string> env(const std::string &home,
                                         const char *console = nullptr) const {
    std::map<std::string, std::string> e{
        {"ZULMAR_HOME", home}, {"XKP_ADMIN", ""}, {"ZULMAR_MESSAGES", ""}};
    if (console) {
      e["ZULMAR_CONSOLE"] = console;
      e["ZULMAR_CONSOLE_KEY"] = (keys_ / (std::string(console) + ".key")).string();
    }
    return e;
  }

  int console(const std::string &home, const char *name, std::vector<std::string> argv,
              std::string *err = nullptr, std::string *out = nullptr) {
    argv.insert(argv.begin(), zt::bin_dir() + "/zulconsole");
    argv.insert(argv.end(), {"--timeout", "20"});
    zt::Child c(argv, env(home, name), scratch_.path());
    int rc = zt::run_to_end(c, 60);
    if (err) *err = c.err();
    if (out) *out = c.out();
    return rc;
  }

  // Starts the agent on home; "" when it serves, else what it did not do.
  std::string start_agent(const std::string &home) {
    agent_ =
        std::make_unique<zt::Child>(std::vector<std::string>{zt::bin_dir() + "/zulmaragent",
                                                             "password_file=" + (scratch_ / "key")},
                                    env(home), scratch_.path());
    if (!agent_->started()) return "zulmaragent did not start";
    std::string why = zt::agent_serving(
        zt::agent_addresses(port_), [&] { return console(home, "tester", {"getagentinfo"}) == 0; });
    return why.empty() ? why : why + "\n" + agent_->err() + trace_text();
  }
  void stop_agent() {
    if (!agent_) return;
    agent_->signal(SIGTERM);
    EXPECT_TRUE(agent_->wait(60));
    agent_.reset();
  }
  std::string trace_text() const {
    std::string all;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(scratch_ / "trace", ec))
      all += zt::read_file(e.path().string());
    return all;
  }

  // Queues a job status with a job output file for the console user owner,
  // as the communication process does when a job reports, through the
  // agent's queues on home; the output file's name in the agent directory
  // ("" when there is none).
  std::string queue_status(const std::string &home, const char *owner) {
    const fs::path output = scratch_ / "job.out";
    zt::write_file(output, kOutput);
    zt::ScopedEnv through("ZULMAR_HOME", home);
    AgentContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    std::string agent_dir = "agent";
    ctx.agent_dir = agent_dir.data();
    std::string key_option = "password_file=" + (scratch_ / "key");
    char *argv[] = {const_cast<char *>("tolvex"), key_option.data(), nullptr};
    EXPECT_EQ(0, sqtaipwo_ReadPasswordOptions(2, argv, ctx.queue_key));
    EXPECT_EQ(0, qtadcre_CreateCipher(&ctx.cipher, ctx.queue_key));
    ctx.cipher_ready = 1;
    std::string logdir = "qta.log_directory=" + (scratch_ / "trace");
    char *words[] = {logdir.data(), nullptr};
    char err[NLSTD_ERRBUF];
    if (qtaxnli_InitNl(&ctx.nl, 1, words, "tolvex", 1, err) != 0) {
      ADD_FAILURE() << err;
      return "";
    }
    EXPECT_EQ(0, qtaeuini_InitUQ(&ctx, 1));
    EXPECT_EQ(0, qtaesini_InitOutgoingQueues(&ctx));
    std::uint32_t id = 0;
    EXPECT_EQ(0, qtaeuuid_GetUserId(&ctx, owner, &id));
    JobStatus s{};
    s.job_id = 41;
    s.object = const_cast<char *>("ledger");
    s.status = JOBSTAT_DONE;
    s.time = {2026, 5, 6, 7, 8, 9};
    s.owner = {const_cast<char *>(owner), 0};
    s.argc = 1;
    s.args = const_cast<char *>("x");
    s.result_count = 1;
    s.result_text = const_cast<char *>(kLongResult.c_str());
    std::string output_name = output.string();
    s.output_file = output_name.data();
    EXPECT_EQ(QTAES_OK, qtaesqjs_QueueJobStatus(&ctx, &s, id, 100));
    EXPECT_EQ(QTAES_OK, qtaesfre_FreeOutgoingQueues(&ctx));
    EXPECT_EQ(0, qtaeucls_CloseUserTable(&ctx, nullptr, 0, nullptr));
    nlstdstp(ctx.nl);
    qtadfre_FreeCipher(ctx.cipher);
    for (const auto &e : fs::directory_iterator(fs::path(home) / "network" / "agent"))
      if (e.path().filename().string().rfind("jout", 0) == 0) return e.path().filename();
    return "";
  }

  zt::TempDir top_, scratch_;
  fs::path keys_;  // the consoles' key files of the case at hand
  std::unique_ptr<zt::Child> agent_;
  int port_ = 0;
};

TEST_F(MovedHome, TheAgentStartsThereAndReadsEveryRecord) {
  struct Case {
    zt::Relocation how;
    bool under_running_agent;  // relocated while the agent serves it, then stopped
  };
  std::vector<Case> cases;
  for (const zt::Relocation &r : zt::relocations()) cases.push_back({r, false});
  cases.push_back({zt::relocations().front(), true});
  cases.back().how.what = "moved under its running agent";
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how.what);
    std::unique_ptr<zt::TestAccount> account;
    if (c.under_running_agent) {
      if (geteuid() != 0) continue;  // the queued job needs an account of its own
      account = std::make_unique<zt::TestAccount>("ztmvh", "Mov3d-Pw.4");
      ASSERT_TRUE(account->made());
      zt::write_file(scratch_ / "password", account->password() + "\n");
      chmod((scratch_ / "password").c_str(), 0600);
    }
    const fs::path t = top_ / ("case" + std::to_string(++n));
    fs::create_directory(t);
    keys_ = t;
    const std::string first = c.how.place(t);
    make_home(first);
    for (const char *name : {"tester", "farley"}) {
      std::string err;
      ASSERT_EQ(
          0, console(first, nullptr,
                     {"admit", name, "--key-file", (keys_ / (std::string(name) + ".key")).string()},
                     &err))
          << err;
    }
    zt::Child listener({zt::bin_dir() + "/zulconsole", "listen",
                        "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))", "--timeout", "180"},
                       env(first, "tester"), scratch_.path());
    std::string address;
    ASSERT_TRUE(zt::eventually(30, [&] {
      return !(address = zt::listening_address(listener.err())).empty();
    })) << listener.err();

    ASSERT_EQ("", start_agent(first));
    std::string err, out;
    ASSERT_EQ(0, console(first, "tester", {"setuser", "tester", address}, &err)) << err;
    ASSERT_EQ(0, console(first, "farley", {"setuser", "farley", kLongAddress}, &err)) << err;
    std::string job;
    std::string output;  // the queued status's output file, by its leaf
    std::string now;
    if (c.under_running_agent) {
      ASSERT_EQ(0, console(first, "tester",
                           {"schedulejob", "--user", account->name(), "--password-file",
                            scratch_ / "password", "--owner", "tester", "--schedule", kLater,
                            "--inline", "return later"},
                           &err, &out))
          << err;
      job = out.substr(0, out.find('\n'));
      output = queue_status(first, "tester");
      now = c.how.relocate(t);
      stop_agent();
    } else {
      stop_agent();
      output = queue_status(first, "tester");
      now = c.how.relocate(t);
    }
    ASSERT_FALSE(output.empty());
    // The output file at the place the status names: another home's, when
    // the home was copied, which the agent on this one must leave alone.
    const fs::path stored_output = fs::path(first) / "network" / "agent" / output;
    const bool stored_there = fs::exists(stored_output);

    ASSERT_EQ("", start_agent(now)) << "the agent does not start where its home is now";
    // The user with the long address reads: setting it again changes it in place.
    EXPECT_EQ(
        0, console(now, "farley", {"setuser", "farley", kLongAddress, "--max-jobstat", "7"}, &err))
        << err;
    if (!job.empty()) {
      EXPECT_EQ(0, console(now, "tester", {"showschedule"}, &err, &out)) << err;
      EXPECT_NE(out.find(job + "\n"), std::string::npos) << out;
      EXPECT_EQ(0, console(now, "tester", {"modifyjob", job, kLater}, &err)) << err;
    }
    // The status with the long result reaches its owner with its output.
    EXPECT_TRUE(zt::eventually(
        60,
        [&] {
          const std::string got = listener.out();
          return got.find("\"result_text\":\"" + kLongResult + "\"") != std::string::npos &&
                 got.find("\"output_file\":\"" + kOutput + "\"") != std::string::npos;
        }))
        << listener.out().substr(0, 400) << trace_text();
    // Delivered, its output file goes from the home; no other is touched.
    EXPECT_TRUE(zt::eventually(
        30, [&] { return !fs::exists(fs::path(now) / "network" / "agent" / output); }));
    EXPECT_EQ(stored_there, fs::exists(stored_output));
    stop_agent();
    EXPECT_EQ(trace_text().find("OpenUserTable: failed"), std::string::npos);
    listener.signal(SIGTERM);
    listener.wait(20);
    fs::remove_all(scratch_ / "trace");
    fs::create_directory(scratch_ / "trace");
  }
}

}  // namespace
