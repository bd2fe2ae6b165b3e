// Clock, timers on an injected clock, host name.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "wlnt.h"

namespace {

// Runs the platform timers and clock from a counter that the tests move by hand, so expiry is
// exact and needs no sleeping. The fixture installs the counter as the clock before each test and
// removes it afterwards, and the timer test steps it between polls. The host name test uses the
// real system instead.
unsigned long fake_now = 0;
unsigned long fake_clock() { return fake_now; }

struct InjectedClock : ::testing::Test {
  void SetUp() override {
    fake_now = 100000;
    snltmhook(fake_clock);
  }
  void TearDown() override { snltmhook(nullptr); }
};

void count_expiry(void *arg) { ++*static_cast<int *>(arg); }

TEST_F(InjectedClock, TimerSpendsItsBudgetAndFiresOnce) {
  nltmctx ctx;
  nltmini(&ctx);
  int fired = 0;
  nltmr *t = nullptr;
  ASSERT_EQ(0, nltmntm(&ctx, count_expiry, &fired, &t));
  unsigned long left = 99;
  EXPECT_EQ(-1, nltmtxp(t, &left));  // not started
  ASSERT_EQ(0, nltmstm(t, 700));
  EXPECT_EQ(1, nltmtxp(t, &left));
  EXPECT_EQ(700u, left);
  // One count is 10 ms: 69 counts leave 700 - 690 = 10, and one more ends the budget.
  fake_now += 69;  // 690 ms
  EXPECT_EQ(1, nltmtxp(t, &left));
  EXPECT_EQ(10u, left);
  fake_now += 1;
  EXPECT_EQ(0, nltmtxp(t, &left));
  EXPECT_EQ(0u, left);
  // Polling an expired timer again must not run the callback a second time.
  EXPECT_EQ(0, nltmtxp(t, nullptr));
  EXPECT_EQ(1, fired);
  // Restarting gives a fresh budget and a fresh expiry.
  ASSERT_EQ(0, nltmstm(t, 50));
  EXPECT_EQ(1, nltmtxp(t, &left));
  fake_now += 5;
  EXPECT_EQ(0, nltmtxp(t, &left));
  EXPECT_EQ(2, fired);
  nltmftm(t);
  EXPECT_EQ(-1, nltmtxp(nullptr, &left));
}

TEST_F(InjectedClock, ClockReadsTheHook) {
  EXPECT_EQ(100000u, snltmgcs());
  fake_now = 5;
  EXPECT_EQ(5u, snltmgcs());
  snltmhook(nullptr);
  unsigned long a = snltmgcs(), b = snltmgcs();
  EXPECT_LE(a, b);  // the real clock never goes back
}

TEST(HostName, GivesTheSystemsNameAndRefusesSmallBuffers) {
  char want[256] = "";
  ASSERT_EQ(0, gethostname(want, sizeof want));
  char buf[256];
  ASSERT_EQ(0, snlgfqh(buf, sizeof buf));
  EXPECT_STREQ(want, buf);
  size_t n = std::strlen(want);
  // A buffer of n bytes has no room for the terminating zero.
  EXPECT_EQ(NLE_TOOSMALL, snlgfqh(buf, n));
  EXPECT_EQ(0, snlgfqh(buf, n + 1));
  EXPECT_EQ(static_cast<unsigned long>(getpid()), snlpcgpid());
}

}  // namespace
