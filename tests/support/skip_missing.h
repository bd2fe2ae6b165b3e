// Skipping a test because a part it needs is missing from this machine (a
// server's binaries, a tool, root's rights, the PAM service). On a developer's
// machine the test is skipped with the reason; in a CI run (CI=true), which
// installs every part, the same test fails with it, so no subsystem goes
// untested there without a red run. Skips that are part of a test's design
// (a case that does not apply to one variant) stay GTEST_SKIP.
#ifndef ZULMAR_TEST_SKIP_MISSING_H
#define ZULMAR_TEST_SKIP_MISSING_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace zt {

// True in a CI run: every part is installed there, so a missing one is a fault.
inline bool ci_requires_everything() {
  const char *ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

inline ::testing::TestPartResult::Type missing_part_result() {
  return ci_requires_everything() ? ::testing::TestPartResult::kFatalFailure
                                  : ::testing::TestPartResult::kSkip;
}

}  // namespace zt

// Use as GTEST_SKIP: ZT_SKIP_MISSING() << "snmpd is not installed";
#define ZT_SKIP_MISSING()                                                \
  return ::testing::internal::AssertHelper(                              \
             ::zt::missing_part_result(), __FILE__, __LINE__,            \
             ::zt::ci_requires_everything()                              \
                 ? "a part this test needs is missing (CI installs all)" \
                 : "") = ::testing::Message()

#endif  // ZULMAR_TEST_SKIP_MISSING_H
