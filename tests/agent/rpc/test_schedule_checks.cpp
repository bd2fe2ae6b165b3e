// Schedules served as the communication process serves them, over the
// connection cache on loopback with admitted consoles and real queue files,
// their password checks on the pool beside the loop: several consoles'
// checks run at once while the loop answers other calls, and guesses sent
// side by side get no more tries than guesses sent in turn.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm_queues.h"
#include "conn_cache.h"
#include "job_queue.h"
#include "job_space.h"
#include "loopback_cache.h"
#include "password_limit.h"
#include "queue_test_util.h"
#include "rpc_job_handlers.h"
#include "rpc_poll.h"
#include "rpc_stubs.h"
#include "schedule_checks.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The account check the tests hold: a check waits until `together` checks
// have been in it at once (at most 20 seconds), then every check passes;
// the password "right" is accepted.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int in = 0, most = 0, checks = 0, together = 1;
  bool open = false;
};
Gate *g_gate = nullptr;

int gated_check(AgentContext *, const char *, const char *password) {
  Gate &g = *g_gate;
  std::unique_lock<std::mutex> hold(g.m);
  g.checks++;
  g.most = std::max(g.most, ++g.in);
  if (g.in >= g.together) g.open = true;
  g.cv.notify_all();
  g.cv.wait_for(hold, 20s, [&] { return g.open; });
  g.in--;
  g.cv.notify_all();
  return std::strcmp(password, "right") == 0 ? 0 : 1;
}

/* Only the account check is used; the other services stay null. */
const JobQueueServices kServices = [] {
  JobQueueServices s{};
  s.check_account = gated_check;
  return s;
}();

const char *const kConsoles[] = {"ann", "bob", "cy", "dee", "eve"};

class ScheduleChecks : public ::testing::Test {
  zt::PlentyOfSpace space_;  // constructed first, gone last

 protected:
  ScheduleChecks() : cipher_(qt::makeCipher("sckey!!!")) {
    g_gate = &gate_;
    fs::create_directories(dir_ / "network/agent");
    fs::create_directories(dir_ / "network/admin");
    qtajqsrv_SetServices(&kServices);
    pipe_.pipe_fd = -1;
    zt::open_comm_queues(&ctx_, cipher_.get(), agent_dir_.data(), &pipe_);
    for (const char *name : kConsoles) {
      zt::add_console_user(&ctx_, name);
      EXPECT_EQ(CallerAuthResult::kOk,
                qtauadm_AdmitConsole(key_dir_, name, dir_ / (std::string(name) + ".key")));
    }
    zt::open_job_queues(&ctx_);
    ncrsget<NCRS_CTXINI>()(0, &ctx_.rpc, nullptr, nullptr);
    std::strcpy(addresses_.host, "agenthost");
    ctx_.addresses = &addresses_;
    address_ = zt::listen_on_loopback(&cache_, 16);
    EXPECT_NE("", address_);
    cache_.whole_calls = 1;
    EXPECT_EQ(CallerAuthResult::kOk, qtaupol_InitPolicy(&policy_, nullptr, nullptr));
    qtacspo_SetPolicy(&cache_, &policy_);
    ctx_.connection_cache = &cache_;
    PasswordLimiter *lim = qtapwpl_ProcessLimiter(&ctx_);
    lim->settings = PasswordLimitSettings{3, 60, 60};
    lim->accounts.clear();
    lim->callers.clear();
    EXPECT_EQ(0, qtaxscs_StartScheduleChecks(&ctx_, 8));
    loop_ = std::thread([this] {
      while (!stop_) {
        qtacwai_WaitForCallers(&cache_, qtaxscd_ScheduleChecksDescriptor(), 2);
        qtaxrp_RPCPoll(&ctx_);
        qtaxscf_FinishScheduleChecks(&ctx_);
      }
    });
  }
  ~ScheduleChecks() override {
    {
      std::lock_guard<std::mutex> hold(gate_.m);
      gate_.open = true;
    }
    gate_.cv.notify_all();
    stop_ = true;
    loop_.join();
    qtaxsce_StopScheduleChecks(&ctx_);
    ctx_.connection_cache = nullptr;
    static_cast<void>(qtacdei_DeinitializeCache(&cache_));
    ncrsget<NCRS_CTXTRM>()(ctx_.rpc);
    zt::close_comm_queues(&ctx_);
    qtajqsrv_SetServices(nullptr);
    g_gate = nullptr;
  }

  // One console call on a connection of its own, proved with the console's key.
  template <typename F>
  int as_console(const char *name, F call) {
    RpcContext *lib = nullptr;
    ncrsget<NCRS_CTXINI>()(0, &lib, nullptr, nullptr);
    lib->rcvtmo = 3000;
    lib->msgtmo = 6000;
    ConnectionCache client{};
    EXPECT_EQ(QTAC_OK,
              qtacini_InitializeCache(nullptr, 2, &client,
                                      (std::string("(CALLER=") + name + ")").c_str(), 0, 0));
    CallerIdentity id{};
    id.kind = RPCC_CONSOLE;
    std::snprintf(id.name, sizeof id.name, "%s", name);
    EXPECT_EQ(CallerAuthResult::kOk,
              qtaurky_ReadKey(dir_ / (std::string(name) + ".key"), 0, id.key));
    qtacsid_SetIdentity(&client, &id);
    NsConnection *conn = nullptr;
    ConnCacheResult got =
        qtacgcon_GetConnection(&client, QTAX_RPC_KIND, address_.c_str(), 0, &conn);
    int rc = int(got);  // a connection that cannot be had answers with the cache's number
    if (got == QTAC_OK) {
      ConnectionBinding b{QTAX_RPC_KIND, conn, 1, 0, 0};
      rc = call(lib, &b);
      EXPECT_EQ(QTAC_OK, qtacicon_InvalidateConnection(&client, conn));
    }
    EXPECT_EQ(QTAC_OK, qtacdei_DeinitializeCache(&client));
    ncrsget<NCRS_CTXTRM>()(lib);
    return rc;
  }

  // Schedules a job far ahead for console name with password; the reply's status, the job's id in *job.
  int schedule(const char *name, const char *password, uint32_t *job) {
    return as_console(name, [&](RpcContext *lib, ConnectionBinding *b) {
      std::string script = "puts hi", user = "zsc-nobody", pw = password,
                  when = "/SD=01/01/2060 /ST=10:00 /R=O";
      ScriptDescriptor sd{SCRIPT_KIND_INLINE, script.data()};
      JobAccount account{user.data(), pw.data()};
      JobArguments a{};
      a.script = &sd;
      a.account = &account;
      a.schedule = when.data();
      a.owner = {const_cast<char *>(name), 1};
      return qtarcsc_ScheduleJob(lib, b, &a, job);
    });
  }

  // Waits (at most 20 seconds) until in checks are in the gate at once.
  bool checks_in(int in) {
    std::unique_lock<std::mutex> hold(gate_.m);
    return gate_.cv.wait_for(hold, 20s, [&] { return gate_.in >= in; });
  }

  zt::TempDir dir_;
  zt::ScopedEnv home_{"ZULMAR_HOME", dir_.path()};
  zt::ScopedEnv admin_{"XKP_ADMIN", std::nullopt};
  zt::ScopedEnv messages_{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  std::string key_dir_ = dir_.path() + "/network/admin/consoles";
  qt::CipherPtr cipher_;
  std::string agent_dir_ = "agent";
  PipeRecord pipe_{};
  AgentContext ctx_{};
  AddressRecord addresses_{};
  ConnectionCache cache_{};
  CallerPolicy policy_;
  std::string address_;
  Gate gate_;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

// Four consoles' schedules are in their checks at once (the gate lets none
// through before), the loop answers another call meanwhile, and each
// schedule gets its own job.
TEST_F(ScheduleChecks, ConsolesAreCheckedAtOnceWhileTheLoopServesOthers) {
  gate_.together = 4;
  std::mutex lock;
  std::map<std::string, std::pair<int, uint32_t>> replies;
  std::vector<std::thread> consoles;
  auto one = [&](const char *name) {
    uint32_t job = 0;
    int rc = schedule(name, "right", &job);
    std::lock_guard<std::mutex> hold(lock);
    replies[name] = {rc, job};
  };
  for (int i = 0; i < 3; i++) consoles.emplace_back(one, kConsoles[i]);
  ASSERT_TRUE(checks_in(3));
  AgentInfoReply info{};
  EXPECT_EQ(0, as_console("eve", [&](RpcContext *lib, ConnectionBinding *b) {
              return qtarcai_GetAgentInfo(lib, b, &info);
            }));
  EXPECT_STREQ("agenthost", info.host);
  qtarcafr_FreeAgentInfo(&info);
  consoles.emplace_back(one, kConsoles[3]);
  for (std::thread &t : consoles) t.join();
  EXPECT_EQ(4, gate_.most);
  std::set<uint32_t> jobs;
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(0, replies[kConsoles[i]].first) << kConsoles[i];
    jobs.insert(replies[kConsoles[i]].second);
  }
  EXPECT_EQ(4u, jobs.size());
  EXPECT_EQ(0u, jobs.count(0));
}

// Six wrong guesses sent at once by one console: three (the tries) are
// checked, side by side, and counted; the other three wait for them and are
// then held back without a check. Another console's right password is
// accepted on the same account; the guessing console's is held back.
TEST_F(ScheduleChecks, GuessesSentAtOnceGetNoMoreTriesThanGuessesInTurn) {
  gate_.together = 3;
  std::mutex lock;
  std::multiset<int> statuses;
  std::vector<std::thread> guesses;
  for (int i = 0; i < 6; i++)
    guesses.emplace_back([&] {
      uint32_t job = 0;
      int rc = schedule("bob", "wrong", &job);
      std::lock_guard<std::mutex> hold(lock);
      statuses.insert(rc);
    });
  for (std::thread &t : guesses) t.join();
  EXPECT_EQ(3, gate_.checks);
  EXPECT_EQ(3, gate_.most);
  EXPECT_EQ((std::multiset<int>{QTAJQ_EACCOUNT, QTAJQ_EACCOUNT, QTAJQ_EACCOUNT, SJ_REPLY_HELD_BACK,
                                SJ_REPLY_HELD_BACK, SJ_REPLY_HELD_BACK}),
            statuses);
  uint32_t job = 0;
  gate_.together = 1;
  EXPECT_EQ(0, schedule("ann", "right", &job));
  EXPECT_NE(0u, job);
  EXPECT_EQ(SJ_REPLY_HELD_BACK, schedule("bob", "right", &job));
  EXPECT_EQ(4, gate_.checks);
}

}  // namespace
