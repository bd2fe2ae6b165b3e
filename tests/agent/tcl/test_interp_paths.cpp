// Library script paths: plain names only, the agent directory, buffer sizes.
#include <gtest/gtest.h>

#include <string>

#include "agent_context.h"
#include "script_paths.h"
#include "test_env.h"

namespace {

// Script names become .tcl paths below the home directory, kind 1 under events and kind 2 under
// jobs, and other kinds are refused. The first test walks a table of names through the std::string
// form of the call, then probes the length limit. The second uses the char buffer form, a context
// with its own agent directory, and a home that goes away midway.
TEST(ScriptPath, EventsAndJobsUnderTheAgentDirectory) {
  zt::ScopedEnv home("ZULMAR_HOME", std::string("/srv/zh/"));
  AgentContext ctx{};
  struct {
    int kind;
    const char *name;
    int rc;
    const char *path;
  } cases[] = {
      {1, "cpu_load", 0, "/srv/zh/network/agent/events/cpu_load.tcl"},
      {2, "backup-db.v2", 0, "/srv/zh/network/agent/jobs/backup-db.v2.tcl"},
      {2, "/nightly", 0, "/srv/zh/network/agent/jobs/nightly.tcl"},  // one leading slash
      {2, "vendor/product/name", QTATE_PATH_BADNAME, nullptr},
      {2, "//nightly", QTATE_PATH_BADNAME, nullptr},
      {2, "../../etc/passwd", QTATE_PATH_BADNAME, nullptr},
      {2, "/..", QTATE_PATH_BADNAME, nullptr},
      {2, "a..b", QTATE_PATH_BADNAME, nullptr},
      {1, ".hidden", QTATE_PATH_BADNAME, nullptr},
      {1, "back\\slash", QTATE_PATH_BADNAME, nullptr},
      {1, "sp ace", QTATE_PATH_BADNAME, nullptr},
      {1, "semi;colon", QTATE_PATH_BADNAME, nullptr},
      {1, "", QTATE_PATH_BADNAME, nullptr},
      {1, "/", QTATE_PATH_BADNAME, nullptr},
      {1, nullptr, QTATE_PATH_BADNAME, nullptr},
      {3, "cpu", QTATE_PATH_BADKIND, nullptr},
      {0, "cpu", QTATE_PATH_BADKIND, nullptr},
  };
  for (auto &c : cases) {
    // Preset so that a refused call is also shown to leave the output unwritten.
    std::string out = "untouched";
    EXPECT_EQ(c.rc, qtaxspt_ScriptPath(&ctx, c.kind, c.name, &out)) << (c.name ? c.name : "(null)");
    EXPECT_EQ(c.path ? c.path : "untouched", out) << (c.name ? c.name : "(null)");
  }
  // 80 characters is the longest name accepted here; the 81st turns the same call into
  // QTATE_PATH_BADNAME.
  std::string long_name(80, 'x');
  std::string out;
  EXPECT_EQ(0, qtaxspt_ScriptPath(&ctx, 2, long_name.c_str(), &out));
  long_name += 'x';
  EXPECT_EQ(QTATE_PATH_BADNAME, qtaxspt_ScriptPath(&ctx, 2, long_name.c_str(), &out));
}

TEST(ScriptPath, NamedAgentDirectoryBufferAndNoHome) {
  zt::ScopedEnv home("ZULMAR_HOME", std::string("/h"));
  AgentContext ctx{};
  char dir[] = "agent/east";
  // The value takes the place of the default "agent" below network, so events lands in
  // /h/network/agent/east/events.
  ctx.agent_dir = dir;
  const char *want = "/h/network/agent/east/events/x.tcl";
  char buf[64];
  ASSERT_EQ(0, qtaxspt_ScriptPath(&ctx, 1, "x", buf, sizeof buf));
  EXPECT_STREQ(want, buf);
  // The path has 34 characters, so 35 bytes with the terminating NUL just fit and 34 are refused.
  size_t exact = std::string(want).size() + 1;
  EXPECT_EQ(0, qtaxspt_ScriptPath(&ctx, 1, "x", buf, exact));
  EXPECT_EQ(QTATE_PATH_TOOLONG, qtaxspt_ScriptPath(&ctx, 1, "x", buf, exact - 1));

  std::string agent;
  ASSERT_EQ(0, qtaxadp_AgentDirectory(&ctx, &agent));
  EXPECT_EQ("/h/network/agent/east", agent);

  // The same context worked a moment ago, so both calls must look up the home anew each time. This
  // object shadows the setting made by home and, as the later local, is destroyed before it.
  zt::ScopedEnv none("ZULMAR_HOME", std::nullopt);
  EXPECT_EQ(QTATE_PATH_NODIR, qtaxspt_ScriptPath(&ctx, 1, "x", buf, sizeof buf));
  EXPECT_EQ(QTATE_PATH_NODIR, qtaxadp_AgentDirectory(&ctx, &agent));
}

}  // namespace
