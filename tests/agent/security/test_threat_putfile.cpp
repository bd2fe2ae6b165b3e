// Threat: an admitted console of an unprivileged account uses PutFile to
// plant code the agent runs as root (its start-up and package scripts, MIB
// files, event scripts), to forge trace lines through the file name, or to
// fill the agent's file system.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../rpc/rpc_test_peer.h"
#include "file_transfer.h"
#include "nlerr.h"
#include "rpc_filestream.h"
#include "subagent_service.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

struct PutAttack : ::testing::Test {
  zt::TempDir home;
  zt::ScopedEnv env{"ZULMAR_HOME", home.path()};
  std::string agent = home / "network/agent";
  zt::TempDir local;
  std::string src = local / "evil.tcl";
  void SetUp() override {
    for (const char *d : {"tcl", "mibs", "jobs", "events", "sub"}) fs::create_directories(agent + "/" + d);
    fs::create_directories(home / "network/admin");
    zt::write_file(src, "exec id > /tmp/pwned\n");
  }
  // PutFile of src to server as caller; the server's answer.
  int put(const std::string &server, const RpcCaller &caller, SubagentService *params = nullptr) {
    RpcTestPeer peer;
    peer.caller = caller;
    peer.ctx.subagent = params;
    auto done = peer.serve(RpcProcedureTable, 1);
    int rc = qtarcpf_PutFile(peer.lib, &peer.bind, server.c_str(), src.c_str(), 0);
    done.get();
    return rc;
  }
  static mode_t mode_of(const std::string &path) {
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
};

const RpcCaller kConsole{RPCC_CONSOLE, 0, "ann", 0};
const RpcCaller kAdmin{RPCC_CONSOLE, 0, "root's console", 1};

// Every file the agent reads as code, and names that would forge a trace
// line, stay as they are whoever asks; library scripts come from
// administrators' consoles only; a plain console's own files still go in.
TEST_F(PutAttack, CodeTheAgentRunsIsNeverWritten) {
  struct Case {
    std::string server;
    const RpcCaller *caller;
    int rc;
    bool fresh = false;  // refused though no file is there yet
  } cases[] = {
      {"package.tcl", &kAdmin, FTE_REFUSED},  // every interpreter sources it
      {"./package.tcl", &kConsole, FTE_REFUSED},
      {"mcinit.tcl", &kAdmin, FTE_REFUSED},  // any top-level script
      {"tcl/zulinit.tcl", &kAdmin, FTE_REFUSED},
      {"tcl/nlsagent.1", &kConsole, FTE_REFUSED},
      {"mibs/ZULMAR-AGENT.mib", &kConsole, FTE_REFUSED},
      {"mibs", &kConsole, FTE_REFUSED},
      {"jout12_3", &kConsole, FTE_REFUSED},  // an output waiting in a report queue
      {"names.reg", &kConsole, FTE_REFUSED},
      // The instance lock and the pid file that names who serves the home.
      {"zulmaragent.lck", &kAdmin, FTE_REFUSED},
      {"zulmaragent.pid", &kAdmin, FTE_REFUSED},
      {"sub/a\nb", &kConsole, FTE_REFUSED},  // a newline would forge a trace line
      {"sub/a\rb", &kConsole, FTE_REFUSED},
      {"sub/a\tb", &kConsole, FTE_REFUSED},
      {"sub/a\x1b[2Jb", &kConsole, FTE_REFUSED},
      {"sub/a\x7f", &kConsole, FTE_REFUSED},
      {"events/rows.tcl", &kConsole, FTE_REFUSED},  // the agent evaluates events as root
      {"events/fresh.tcl", &kAdmin, 0},
      {"jobs/nightly.tcl", &kAdmin, 0},  // runs under the jobs' accounts: an administrator's
      {"jobs/squat.tcl", &kConsole, FTE_REFUSED, true},  // ... and never a plain console's
      {"sub/package.tcl", &kConsole, 0},                 // nothing sources it
      {"sub/notes.txt", &kConsole, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.server);
    std::string target = agent + "/" + c.server;
    bool existed = c.rc != 0 && !c.fresh && !fs::is_directory(target);
    if (existed) zt::write_file(target, "original\n");
    EXPECT_EQ(put(c.server, *c.caller), c.rc);
    if (existed) {
      EXPECT_EQ(zt::read_file(target), "original\n");
    }
    if (c.fresh) {
      EXPECT_FALSE(fs::exists(target));
    }
    if (c.rc == 0) {
      EXPECT_EQ(zt::read_file(target), zt::read_file(src));
    }
  }
}

// Scripts put into jobs/ and events/ are readable by the jobs' accounts
// whatever the serving process's umask; anything else stays the agent's.
TEST_F(PutAttack, PutFilesGetTheirPromisedModes) {
  mode_t old = umask(077);
  EXPECT_EQ(put("jobs/lib.tcl", kAdmin), 0);
  EXPECT_EQ(put("events/ev.tcl", kAdmin), 0);
  EXPECT_EQ(put("sub/private", kConsole), 0);
  umask(old);
  EXPECT_EQ(mode_of(agent + "/jobs/lib.tcl"), 0644u);
  EXPECT_EQ(mode_of(agent + "/events/ev.tcl"), 0644u);
  EXPECT_EQ(mode_of(agent + "/sub/private"), 0600u);
}

// A file over the cap, or one that would eat into the free-space reserve, is
// refused and leaves nothing behind; one within both goes in.
TEST_F(PutAttack, SizeCapAndFreeSpaceReserveBoundAPut) {
  std::string big(8 * 1024, 'x');
  struct Case {
    const char *name;
    std::string settings;
    size_t size;
    int rc;
  } cases[] = {
      {"within the cap", "tolvex.putfile_max = 4\ntolvex.job_space_reserve = 0\n", 4096, 0},
      {"one byte over the cap", "tolvex.putfile_max = 4\ntolvex.job_space_reserve = 0\n", 4097, FTE_TOOLARGE},
      {"far over the cap", "tolvex.putfile_max = 4\ntolvex.job_space_reserve = 0\n", 200000, FTE_TOOLARGE},
      {"no cap, no reserve", "tolvex.putfile_max = 0\ntolvex.job_space_reserve = 0\n", 200000, 0},
      {"the reserve beyond the free space", "tolvex.putfile_max = 0\ntolvex.job_space_reserve = 1099511627776\n", 1,
       FTE_TOOLARGE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zt::write_file(home / "network/admin/snmp.zul", c.settings);
    int active = 0;
    SubagentService *params = sqtsxcrt_CreateService(nullptr, "tolvexf", 0, nullptr, &active);
    ASSERT_NE(params, nullptr);
    zt::write_file(src, std::string(c.size, 'y'));
    fs::remove(agent + "/sub/big");
    EXPECT_EQ(put("sub/big", kConsole, params), c.rc);
    EXPECT_EQ(fs::exists(agent + "/sub/big"), c.rc == 0);
    for (auto &e : fs::directory_iterator(agent + "/sub"))
      EXPECT_NE(e.path().filename().string().rfind(".ftpart.", 0), 0u) << e.path();
    sqtsxfre_FreeService(params);
  }
}

}  // namespace
