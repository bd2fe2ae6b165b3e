// A failed precondition check in an agent process: with the trace on, its
// report is a line of the process's trace file; with the trace off, or once
// the trace is stopped, it goes to the standard error. Either way the process
// aborts. A flood of trace lines of one kind is counted, not written line by
// line; a log line holds outside text escaped.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "agent_context.h"

#include "agent_trace.h"
#include "test_env.h"
#include "trace_home.h"
#include "wlnt.h"
#include "zul_assert.h"

namespace {

void fail_check(int pipes) { ZUL_ASSERT(pipes == 1); }

using AgentTraceAssert = zt::TraceHome;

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

// The clock the counting windows run on, moved by the test.
unsigned long g_now = 1000;
unsigned long test_clock() { return g_now; }

using AgentTraceLines = AgentTraceAssert;

// A flood of one kind of line: its first lines are written, the rest
// counted, and the count (with the last of them) is written once its window
// has passed, at the next line; other kinds go on being written, the lines
// before the flood stay, and a count not yet written is written when the
// trace stops.
TEST_F(AgentTraceLines, AFloodOfOneKindIsCountedAndKeepsTheEarlierLines) {
  snltmhook(test_clock);
  Start("6");
  qtaxtrc_TraceNl(nl_, "Early", 2, "the first line of the run\n");
  for (int i = 0; i < 5000; i++) {
    qtaxtrc_TraceNl(nl_, "Flood", 2, "too many callers, number %d\n", i);
    if (i % 1000 == 0) qtaxtrc_TraceNl(nl_, "Other", 4, "another kind, %d\n", i);
  }
  g_now += 100;
  qtaxtrc_TraceNl(nl_, "Other", 4, "after the window\n");
  for (int i = 0; i < 20; i++) qtaxtrc_TraceNl(nl_, "Flood", 2, "too many callers, again %d\n", i);
  qtaxnls_StopNl(nl_);
  nl_ = nullptr;
  snltmhook(nullptr);
  std::string trace = Trace();
  EXPECT_NE(std::string::npos, trace.find("the first line of the run")) << trace;
  for (int i : {0, 9})
    EXPECT_NE(std::string::npos, trace.find("number " + std::to_string(i) + "\n"));
  EXPECT_EQ(std::string::npos, trace.find("number 10\n"))
      << "a line past the first ten was written";
  for (int i : {0, 1000, 4000})
    EXPECT_NE(std::string::npos, trace.find("another kind, " + std::to_string(i)));
  EXPECT_NE(std::string::npos,
            trace.find("repeated 4990 times in the last 1 s: too many callers, number 4999"))
      << trace;
  EXPECT_LT(trace.find("number 4999"), trace.find("after the window"));
  // The second window: ten written, the other ten counted and written at the stop.
  EXPECT_NE(std::string::npos, trace.find("again 9\n"));
  EXPECT_EQ(std::string::npos, trace.find("again 10\n"));
  EXPECT_NE(std::string::npos, trace.find("repeated 10 times in the last")) << trace;
  EXPECT_LT(trace.size(), 20000u) << "the flood was written line by line";
}

// Counts are per kind and group: a group of its own is written in full
// beside a counted flood of the same format. A count pending when the
// context ends, however it is ended (here by the network library's own
// stop), is written then, and nothing writes to the context afterwards
// (the sanitizers see a late write to it).
TEST_F(AgentTraceLines, GroupsAreCountedApartAndAStopWritesTheirCounts) {
  snltmhook(test_clock);
  Start("6");
  for (int i = 0; i < 30; i++)
    qtaxtrg_TraceGroupNl(nl_, "Refuse", 2, "", "refused %s\n",
                         ("made-up " + std::to_string(i)).c_str());
  for (int i = 0; i < 3; i++) qtaxtrg_TraceGroupNl(nl_, "Refuse", 2, "adm", "refused %s\n", "adm");
  nlstdstp(nl_);
  nl_ = nullptr;
  snltmhook(nullptr);
  std::string trace = Trace();
  EXPECT_EQ(std::string::npos, trace.find("made-up 10\n")) << trace;
  EXPECT_NE(std::string::npos, trace.find("repeated 20 times in the last 1 s: refused made-up 29"))
      << trace;
  size_t adm = 0;
  for (size_t at = trace.find("refused adm\n"); at != std::string::npos;
       at = trace.find("refused adm\n", at + 1))
    adm++;
  EXPECT_EQ(3u, adm) << trace;
}

// A log line's outside text (a process name any account sets) is escaped as
// in the trace: no control character reaches the log or the trace.
TEST_F(AgentTraceLines, ALogLineHoldsOutsideTextEscaped) {
  Start("4");
  AgentContext ctx{};
  ctx.nl = nl_;
  qtaxlog_LogLine(&ctx, "CommBody", "held by process 7 (\033]0;x\007\rforged\\)");
  qtaxnls_StopNl(nl_);
  nl_ = nullptr;
  std::string log;
  for (const auto &f : std::filesystem::directory_iterator(home_ / "network/log"))
    log += zt::read_file(f.path().string());
  const std::string escaped = "held by process 7 (\\033]0;x\\007\\015forged\\134)";
  EXPECT_NE(std::string::npos, log.find("CommBody: " + escaped + "\n")) << log;
  EXPECT_NE(std::string::npos, Trace().find(escaped)) << Trace();
  for (const std::string &text : {log, Trace()})
    for (char c : {'\033', '\007', '\r'}) EXPECT_EQ(std::string::npos, text.find(c));
}

}  // namespace
