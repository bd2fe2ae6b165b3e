// The limiter of password checks on its own clock: holds start after the
// allowed failures, double with each failure after a hold up to the most,
// end by themselves, and are cleared by an accepted password; a console is
// held on its own, never another console on the same account; checks
// under way at once get no more tries than checks made in turn.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "password_limit.h"

namespace {

struct Step {
  uint64_t at_ms;  // the clock
  const char *account;
  const char *console;
  int outcome;    // 1 accepted, 0 refused, -1 only asked
  uint32_t wait;  // what MayCheck answers before the outcome counts
};

void run(PasswordLimiter *lim, const std::vector<Step> &steps) {
  int n = 0;
  for (const Step &s : steps) {
    EXPECT_EQ(s.wait, qtapwmc_MayCheck(lim, s.account, s.console, s.at_ms)) << "step " << n;
    if (s.outcome >= 0) qtapwct_Count(lim, s.account, s.console, s.outcome, s.at_ms);
    n++;
  }
}

TEST(PasswordLimit, HoldsStartDoubleEndAndClear) {
  PasswordLimiter lim;
  lim.settings = PasswordLimitSettings{3, 10, 35};
  run(&lim,
      {
          {0, "alice", "bob", 0, 0},
          {100, "alice", "bob", 0, 0},
          {200, "alice", "bob", 0, 0},  // the third failure: held 10 s
          {300, "alice", "bob", -1, 10},
          {300, "alice", "ann", -1, 0},   // another console's checks of the account are not held
          {300, "carol", "bob", -1, 10},  // the console, on every account
          {300, "carol", "ann", -1, 0},   // others are not held
          {9300, "carol", "bob", -1, 1},  // rounded up to a whole second
          {10200, "alice", "bob", 0, 0},  // the hold is over; a failure doubles it
          {10300, "alice", "bob", -1, 20},
          {30200, "alice", "bob", 0, 0},  // and again, up to the most (35 s)
          {30200, "alice", "bob", -1, 35},
          {65200, "alice", "bob", 0, 0},
          {65200, "alice", "bob", -1, 35},
          {100200, "alice", "bob", 1, 0},  // accepted: both counts cleared
          {100300, "alice", "bob", 0, 0},
          {100400, "alice", "bob", -1, 0},
      });
}

TEST(PasswordLimit, SuccessClearsOnlyItsAccountAndConsole) {
  PasswordLimiter lim;
  lim.settings = PasswordLimitSettings{2, 60, 60};
  run(&lim, {
                {0, "alice", "bob", 0, 0},
                {0, "carol", "ann", 0, 0},
                {0, "dave", "eve", 1, 0},   // someone else's success
                {0, "alice", "bob", 0, 0},  // bob held, and bob on alice
                {0, "carol", "ann", 0, 0},  // ann held, and ann on carol
                {1000, "alice", "bob", -1, 59},
                {1000, "carol", "ann", -1, 59},
                {1000, "dave", "eve", -1, 0},
            });
}

// Checks under way at once (several connections of one console): no more
// begin than failures are left before the hold, one at a time once past it;
// an ended check counts once, or not at all when it was never asked.
TEST(PasswordLimit, ChecksUnderWayNeverOutrunTheTries) {
  using S = PasswordCheckStart;
  PasswordLimiter lim;
  lim.settings = PasswordLimitSettings{3, 10, 100};
  struct Step {
    uint64_t at_ms;
    char op;  // 'b' begin, 'e' end
    const char *account;
    const char *console;
    int outcome;    // 'e': 1 accepted, 0 refused, -1 never asked
    S start;        // 'b': what Begin answers
    uint32_t wait;  // 'b': the hold's seconds
  };
  const Step steps[] = {
      {0, 'b', "alice", "bob", 0, S::kBegun, 0},
      {0, 'b', "alice", "bob", 0, S::kBegun, 0},
      {0, 'b', "alice", "bob", 0, S::kBegun, 0},
      {0, 'b', "alice", "bob", 0, S::kBusy, 0},   // three under way
      {0, 'b', "alice", "ann", 0, S::kBegun, 0},  // another console
      {0, 'e', "alice", "bob", 0, S::kBegun, 0},
      {0, 'b', "alice", "bob", 0, S::kBusy, 0},  // two left, two under way
      {0, 'e', "alice", "bob", 1, S::kBegun, 0},
      {0, 'b', "alice", "bob", 0, S::kBegun, 0},  // accepted: three again
      {0, 'e', "alice", "bob", 0, S::kBegun, 0},
      {0, 'e', "alice", "bob", 0, S::kBegun, 0},
      {0, 'b', "alice", "bob", 0, S::kBegun, 0},
      {0, 'b', "alice", "bob", 0, S::kBusy, 0},  // one left
      {0, 'e', "alice", "bob", 0, S::kBegun, 0},
      {0, 'b', "alice", "bob", 0, S::kHeld, 10},  // the third: held
      {0, 'b', "carol", "bob", 0, S::kHeld, 10},  // the console too
      {10000, 'b', "alice", "bob", 0, S::kBegun, 0},
      {10000, 'b', "alice", "bob", 0, S::kBusy, 0},  // one at a time
      {10000, 'e', "alice", "bob", -1, S::kBegun, 0},
      {10000, 'b', "alice", "bob", 0, S::kBegun, 0},  // not counted
      {10000, 'e', "alice", "bob", 0, S::kBegun, 0},
      {10000, 'b', "alice", "bob", 0, S::kHeld, 20},  // doubled
      {10000, 'e', "alice", "ann", 0, S::kBegun, 0},
      {10000, 'b', "alice", "ann", 0, S::kBegun, 0},  // ann: one failure
  };
  int n = 0;
  for (const Step &s : steps) {
    if (s.op == 'b') {
      uint32_t wait = 99;
      EXPECT_EQ(s.start, qtapwbg_Begin(&lim, s.account, s.console, s.at_ms, &wait)) << "step " << n;
      EXPECT_EQ(s.wait, wait) << "step " << n;
    } else {
      qtapwen_End(&lim, s.account, s.console, s.outcome, s.at_ms);
    }
    n++;
  }
}

// Failures ended on many threads at once are each counted: one short of the
// tries leaves the console free, the last one holds it.
TEST(PasswordLimit, FailuresEndedSideBySideAreEachCounted) {
  constexpr int kThreads = 8, kEach = 100;
  PasswordLimiter lim;
  lim.settings = PasswordLimitSettings{kThreads * kEach, 60, 60};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach - (t == 0 ? 1 : 0); i++) {
        uint32_t wait = 0;
        while (qtapwbg_Begin(&lim, "alice", "bob", 0, &wait) != PasswordCheckStart::kBegun)
          std::this_thread::yield();
        qtapwen_End(&lim, "alice", "bob", 0, 0);
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(0u, qtapwmc_MayCheck(&lim, "alice", "bob", 0));
  uint32_t wait = 0;
  ASSERT_EQ(PasswordCheckStart::kBegun, qtapwbg_Begin(&lim, "alice", "bob", 0, &wait));
  qtapwen_End(&lim, "alice", "bob", 0, 0);
  EXPECT_EQ(60u, qtapwmc_MayCheck(&lim, "alice", "bob", 0));
}

TEST(PasswordLimit, NoTriesTurnsItOff) {
  PasswordLimiter lim;
  lim.settings = PasswordLimitSettings{0, 60, 60};
  for (int i = 0; i < 50; i++) qtapwct_Count(&lim, "alice", "bob", 0, 0);
  EXPECT_EQ(0u, qtapwmc_MayCheck(&lim, "alice", "bob", 0));
}

}  // namespace
