// The limiter of password checks on its own clock: holds start after the
// allowed failures, double with each failure after a hold up to the most,
// end by themselves, and are cleared by an accepted password; a console is
// held on its own, never another console on the same account.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "password_limit.h"

namespace {

struct Step {
  uint64_t at_ms;       // the clock
  const char *account;
  const char *console;
  int outcome;          // 1 accepted, 0 refused, -1 only asked
  uint32_t wait;        // what MayCheck answers before the outcome counts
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
  run(&lim, {
                {0, "alice", "bob", 0, 0},
                {100, "alice", "bob", 0, 0},
                {200, "alice", "bob", 0, 0},        // the third failure: held 10 s
                {300, "alice", "bob", -1, 10},
                {300, "alice", "ann", -1, 0},       // another console's checks of the account are not held
                {300, "carol", "bob", -1, 10},      // the console, on every account
                {300, "carol", "ann", -1, 0},       // others are not held
                {9300, "carol", "bob", -1, 1},      // rounded up to a whole second
                {10200, "alice", "bob", 0, 0},      // the hold is over; a failure doubles it
                {10300, "alice", "bob", -1, 20},
                {30200, "alice", "bob", 0, 0},      // and again, up to the most (35 s)
                {30200, "alice", "bob", -1, 35},
                {65200, "alice", "bob", 0, 0},
                {65200, "alice", "bob", -1, 35},
                {100200, "alice", "bob", 1, 0},     // accepted: both counts cleared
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
                {0, "dave", "eve", 1, 0},           // someone else's success
                {0, "alice", "bob", 0, 0},          // bob held, and bob on alice
                {0, "carol", "ann", 0, 0},          // ann held, and ann on carol
                {1000, "alice", "bob", -1, 59},
                {1000, "carol", "ann", -1, 59},
                {1000, "dave", "eve", -1, 0},
            });
}

TEST(PasswordLimit, NoTriesTurnsItOff) {
  PasswordLimiter lim;
  lim.settings = PasswordLimitSettings{0, 60, 60};
  for (int i = 0; i < 50; i++) qtapwct_Count(&lim, "alice", "bob", 0, 0);
  EXPECT_EQ(0u, qtapwmc_MayCheck(&lim, "alice", "bob", 0));
}

}  // namespace
