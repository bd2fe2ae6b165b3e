// What a database reader writes to its standard error (a crash's or a
// sanitizer's report) reaches the trace of the agent process that started
// it: each line escaped, so that it never ends or forges a trace line, and
// no more than a bounded part of a reader's life, then one line saying the
// rest is left out. The reader here is a stand-in program that writes such
// a report and then writes without end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "agent_context.h"
#include "agent_trace.h"
#include "database_reader.h"
#include "test_env.h"
#include "test_process.h"
#include "trace_home.h"
#include "wlnt.h"
#include "zul73.h"

namespace {

class DatabaseReader : public zt::TraceHome {
 protected:
  void TearDown() override {
    zuldb_UseReader(nullptr);
    zuldb_ReaderErrors(nullptr);
    zuldb_ReaderTimeout(0);
    zt::TraceHome::TearDown();
  }
};

TEST_F(DatabaseReader, ItsStandardErrorReachesTheTraceEscapedAndBounded) {
  // A reader runs as another account when this process is root's.
  ASSERT_EQ(0, chmod(home_.path().c_str(), 0755));
  Start("4");
  // A database others may write is read through a reader.
  const std::string data = home_ / "data", db = data + "/stock.db";
  ASSERT_EQ(0, mkdir(data.c_str(), 0777));
  ASSERT_EQ(0, chmod(data.c_str(), 0777));
  char err[256] = "";
  ASSERT_EQ(0, zuldb_Create(db.c_str(), err, sizeof err)) << err;
  ASSERT_EQ(0, zuldb_SetUser(db.c_str(), "clerk", "quill", 0, err, sizeof err)) << err;
  ASSERT_EQ(0, chmod(db.c_str(), 0666));
  const std::string fake = home_ / "fake-reader";
  zt::write_file(fake,
                 "#!/bin/sh\n"
                 "printf '==1==ERROR: a report\\001\\033[31m\\n\\\\ and its second line\\n' >&2\n"
                 "exec yes 'a line of noise' >&2\n");
  ASSERT_EQ(0, chmod(fake.c_str(), 0755));
  zulpr_UseDatabaseReader();
  zuldb_UseReader(fake.c_str());
  zuldb_ReaderTimeout(1000);

  ZulHda hda;
  zhinit(&hda);
  EXPECT_EQ(ZUL_ERR_LOST, zhlogon(&hda, ("clerk/quill@" + db).c_str(), -1, nullptr, -1, 0));
  const std::string left_out = "the rest of its standard error is left out (more than 4096 bytes)";
  ASSERT_TRUE(zt::eventually(30, [&] { return Trace().find(left_out) != std::string::npos; }))
      << Trace();
  const std::string trace = Trace();
  const std::string who = "the reader of " + db + " (process ";
  EXPECT_NE(std::string::npos, trace.find(") wrote: ==1==ERROR: a report\\001\\033[31m")) << trace;
  EXPECT_NE(std::string::npos, trace.find(") wrote: \\134 and its second line")) << trace;
  // Each passed line is one line of the trace, and no more than the bound.
  std::istringstream lines(trace);
  size_t noise = 0, reader_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(who) == std::string::npos) continue;
    reader_lines++;
    noise += line.find("wrote: a line of noise") != std::string::npos;
    EXPECT_EQ(std::string::npos, line.find('\001')) << line;
  }
  EXPECT_EQ(noise + 3, reader_lines);
  EXPECT_LE(noise * 16, 4096u);
  EXPECT_GE(noise * 16, 4096u - 64) << "the bound was not reached";
}

}  // namespace
