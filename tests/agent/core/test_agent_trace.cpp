// A failed precondition check in an agent process: with the trace on, its
// report is a line of the process's trace file; with the trace off, or once
// the trace is stopped, it goes to the standard error. Either way the process
// aborts.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "agent_trace.h"
#include "test_env.h"
#include "wlnt.h"
#include "zul_assert.h"

namespace {

void fail_check(int pipes) { ZUL_ASSERT(pipes == 1); }

class AgentTraceAssert : public ::testing::Test {
 protected:
  zt::TempDir home_;
  zt::ScopedEnv h_{"ZULMAR_HOME", home_.path()};
  zt::ScopedEnv x_{"XKP_ADMIN", std::nullopt};
  zt::ScopedEnv messages_{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  NetworkGlobalContext *nl_ = nullptr;

  void SetUp() override {
    std::filesystem::create_directories(home_ / "network/trace");
    std::filesystem::create_directories(home_ / "network/log");
  }
  void TearDown() override {
    if (nl_) qtaxnls_StopNl(nl_);
  }
  // Sets up the agent's network library with the trace at level (empty: off).
  void Start(const std::string &level) {
    std::string lv = "qta.trace_level=" + level;
    std::string dir = "qta.trace_directory=" + (home_ / "network/trace");
    char *words[] = {lv.data(), dir.data(), nullptr};
    char err[NLSTD_ERRBUF] = "";
    ASSERT_EQ(0, qtaxnli_InitNl(&nl_, level.empty() ? 0 : 2, words, "tolvex", 1, err)) << err;
  }
  std::string Trace() {
    std::string all;
    for (const auto &f : std::filesystem::directory_iterator(home_ / "network/trace"))
      all += zt::read_file(f.path().string());
    return all;
  }
};

TEST_F(AgentTraceAssert, ReportGoesToTheTraceWhenItIsOn) {
  if (!ZUL_ASSERT_ENABLED) GTEST_SKIP() << "checks are compiled out in this build";
  Start("4");
  EXPECT_EXIT(fail_check(2), ::testing::KilledBySignal(SIGABRT), "");
  std::string trace = Trace();
  EXPECT_NE(std::string::npos, trace.find("assertion failed: pipes == 1, file ")) << trace;
  EXPECT_NE(std::string::npos, trace.find("test_agent_trace.cpp")) << trace;
}

TEST_F(AgentTraceAssert, ReportGoesToStandardErrorWithoutATrace) {
  if (!ZUL_ASSERT_ENABLED) GTEST_SKIP() << "checks are compiled out in this build";
  struct Case {
    const char *name;
    bool trace_on;
    bool stop_first;
  } cases[] = {
      {"trace off", false, false},
      {"trace stopped", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.trace_on ? "4" : "");
    if (c.stop_first) {
      qtaxnls_StopNl(nl_);
      nl_ = nullptr;
    }
    EXPECT_EXIT(fail_check(0), ::testing::KilledBySignal(SIGABRT),
                "assertion failed: pipes == 1, file .*test_agent_trace\\.cpp");
    EXPECT_EQ(std::string::npos, Trace().find("assertion failed")) << Trace();
    if (nl_) qtaxnls_StopNl(nl_);
    nl_ = nullptr;
  }
}

}  // namespace
