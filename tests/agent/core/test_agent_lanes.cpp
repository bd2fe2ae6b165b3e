// Lanes: a key's slow task holds only its own lane, finishes run on the
// loop's thread in turn, one key's tasks keep their order, and the stop
// cancels a running task and runs the last work on each lane's own thread.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_lanes.h"

namespace {

// A latch a task waits on without the agent lock, as a wait on a reader does.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard<std::mutex> hold(m);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    AgentLockRelease release;
    std::unique_lock<std::mutex> hold(m);
    cv.wait(hold, [&] { return open; });
  }
};

// The loop's side: holds the agent lock but while it sleeps on the descriptor.
class Lanes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qtaxlni_InitLanes(), QTAXLN_OK);
    qtaxalk_LockAgent();
  }
  void TearDown() override {
    qtaxlns_StopLanes(nullptr);
    qtaxaul_UnlockAgent();
  }
  // Runs finishes until done says so; sleeps on the descriptor between.
  template <typename Done>
  void FinishUntil(Done done) {
    while (!done()) {
      {
        AgentLockRelease sleep;
        struct pollfd p = {qtaxlnd_Descriptor(), POLLIN, 0};
        ASSERT_GE(poll(&p, 1, 10000), 1) << "no finish came";
      }
      qtaxlnf_FinishLanes();
    }
  }
};

TEST_F(Lanes, ASlowKeyHoldsOnlyItsOwnLane) {
  Latch slow;
  std::vector<std::string> finished;
  std::thread::id loop = std::this_thread::get_id(), worker;
  ASSERT_EQ(qtaxlnp_Post(
                "owner.db", [&] { slow.Wait(); }, [&] { finished.push_back("slow"); }),
            QTAXLN_OK);
  ASSERT_EQ(qtaxlnp_Post(
                "root.db", [&] { worker = std::this_thread::get_id(); },
                [&] {
                  EXPECT_EQ(std::this_thread::get_id(), loop);
                  finished.push_back("fast");
                }),
            QTAXLN_OK);
  FinishUntil([&] { return !finished.empty(); });
  EXPECT_EQ(finished, std::vector<std::string>{"fast"});
  EXPECT_NE(worker, loop);
  EXPECT_EQ(qtaxlnq_Queued("owner.db"), 1);
  EXPECT_EQ(qtaxlnq_Queued("root.db"), 0);
  slow.Open();
  FinishUntil([&] { return finished.size() == 2; });
  EXPECT_EQ(finished.back(), "slow");
  EXPECT_EQ(qtaxlnq_Queued("owner.db"), 0);
}

TEST_F(Lanes, OneKeysTasksRunInTurnAndFinishInOrder) {
  std::vector<int> worked, finished;
  for (int i = 0; i < 20; i++)
    ASSERT_EQ(qtaxlnp_Post(
                  "db", [&, i] { worked.push_back(i); }, [&, i] { finished.push_back(i); }),
              QTAXLN_OK);
  FinishUntil([&] { return finished.size() == 20; });
  std::vector<int> want;
  for (int i = 0; i < 20; i++) want.push_back(i);
  EXPECT_EQ(worked, want);
  EXPECT_EQ(finished, want);
}

TEST_F(Lanes, TheStopCancelsARunningTaskAndRunsTheLastWorkOnEachLane) {
  Latch stuck;
  std::atomic<bool> started{false};
  bool finished = false, queued_ran = false;
  ASSERT_EQ(qtaxlnp_Post(
                "owner.db",
                [&] {
                  qtaxlnc_SetCancel([&] { stuck.Open(); });
                  started = true;
                  stuck.Wait();
                  qtaxlnc_SetCancel(nullptr);
                },
                [&] { finished = true; }),
            QTAXLN_OK);
  ASSERT_EQ(qtaxlnp_Post(
                "owner.db", [&] { queued_ran = true; }, nullptr),
            QTAXLN_OK);
  ASSERT_EQ(qtaxlnp_Post(
                "root.db", [] {}, nullptr),
            QTAXLN_OK);
  {
    AgentLockRelease wait;
    while (!started) std::this_thread::yield();
  }
  std::mutex m;
  std::set<std::string> last_keys;
  std::set<std::thread::id> last_threads;
  qtaxlns_StopLanes([&](const std::string &key) {
    std::lock_guard<std::mutex> hold(m);
    last_keys.insert(key);
    last_threads.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(last_keys, (std::set<std::string>{"owner.db", "root.db"}));
  EXPECT_EQ(last_threads.size(), 2u);
  EXPECT_EQ(last_threads.count(std::this_thread::get_id()), 0u);
  EXPECT_FALSE(queued_ran);
  EXPECT_FALSE(finished);
  EXPECT_EQ(qtaxlnp_Post(
                "db", [] {}, nullptr),
            QTAXLN_STOPPED);
}

}  // namespace
