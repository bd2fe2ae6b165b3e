// Precondition checks: a failed check reports its condition, file and line
// through the installed hook or, without one (or when the hook declines), on
// the standard error, and then aborts; a check that holds evaluates its
// condition once and lets the process go on.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "zul_assert.h"

namespace {

bool hook_writes(const char *file, int line, const char *cond) {
  std::fprintf(stderr, "hook took: %s at %s:%d\n", cond, file, line);
  return true;
}

bool hook_declines(const char *, int, const char *) { return false; }

// Fails a check on a line the test knows.
void fail_check(int value) {
  ZUL_ASSERT(value == 2);  // kFailLine
}
constexpr int kFailLine = __LINE__ - 2;

TEST(ZulAssert, FailedCheckReportsAndAborts) {
  if (!ZUL_ASSERT_ENABLED) GTEST_SKIP() << "checks are compiled out in this build";
  const std::string where = "test_zul_assert\\.cpp.*" + std::to_string(kFailLine);
  struct Case {
    const char *name;
    OsAssertHook hook;
    std::string expect;  // in the standard error of the dying process
  } cases[] = {
      {"no hook", nullptr, "assertion failed: value == 2, file .*" + where},
      {"hook declines", hook_declines, "assertion failed: value == 2, file .*" + where},
      {"hook writes", hook_writes, "hook took: value == 2 at .*" + where},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OsAssertHook before = os_AssertSetHook(c.hook);
    EXPECT_EXIT(fail_check(3), ::testing::KilledBySignal(SIGABRT), c.expect);
    os_AssertSetHook(before);
  }
}

TEST(ZulAssert, HookThatTakesTheLineKeepsItOffStandardError) {
  if (!ZUL_ASSERT_ENABLED) GTEST_SKIP() << "checks are compiled out in this build";
  OsAssertHook before = os_AssertSetHook(hook_writes);
  // The whole standard error is the hook's one line.
  EXPECT_EXIT(fail_check(0), ::testing::KilledBySignal(SIGABRT),
              "^hook took: value == 2 at [^\n]*\n$");
  os_AssertSetHook(before);
}

TEST(ZulAssert, CheckThatHoldsEvaluatesOnceAndGoesOn) {
  int calls = 0;
  auto counted = [&calls] { return ++calls > 0; };
  ZUL_ASSERT(counted());
  fail_check(2);
  EXPECT_EQ(ZUL_ASSERT_ENABLED ? 1 : 0, calls);
}

TEST(ZulAssert, SetHookReturnsTheOneReplaced) {
  OsAssertHook before = os_AssertSetHook(hook_writes);
  EXPECT_EQ(hook_writes, os_AssertSetHook(hook_declines));
  EXPECT_EQ(hook_declines, os_AssertSetHook(before));
}

}  // namespace
