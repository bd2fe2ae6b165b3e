// A home of its own with the agent's network library set up on it, its
// trace files in network/trace: for tests of what an agent process writes
// to its trace.
#ifndef ZT_TRACE_HOME_H
#define ZT_TRACE_HOME_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent_context.h"
#include "agent_trace.h"
#include "test_env.h"
#include "wlnt.h"

namespace zt {

class TraceHome : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv h_{"ZULMAR_HOME", home_.path()};
  ScopedEnv x_{"XKP_ADMIN", std::nullopt};
  ScopedEnv messages_{"ZULMAR_MESSAGES", source_dir() + "/messages"};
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
    std::string log = "qta.log_directory=" + (home_ / "network/log");
    char *words[] = {lv.data(), dir.data(), log.data(), nullptr};
    char err[NLSTD_ERRBUF] = "";
    ASSERT_EQ(0, qtaxnli_InitNl(&nl_, level.empty() ? 0 : 3, words, "tolvex", 1, err)) << err;
  }
  // Every trace file of the home, one after the other.
  std::string Trace() {
    std::string all;
    for (const auto &f : std::filesystem::directory_iterator(home_ / "network/trace"))
      all += read_file(f.path().string());
    return all;
  }
};

}  // namespace zt

#endif
