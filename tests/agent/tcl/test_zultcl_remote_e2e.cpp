// The Tcl commands that call an agent (zulinfo, zulgetfile, zulpkginfo,
// zuljobstat, zulreportevent) in a real job-mode interpreter against a real
// zulmaragent in a temporary home, calling as a console the administrator
// admitted with its key, and as consoles the agent does not know.
#include <gtest/gtest.h>
#include <tcl.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "agent_context.h"
#include "caller_auth.h"
#include "conn_cache.h"
#include "console_key.h"
#include "rpc_stubs.h"
#include "rpc_table.h"
#include "agent_serving.h"
#include "test_env.h"
#include "test_process.h"
#include "zultcl_define.h"
#include "zultcl_init.h"

namespace {

namespace fs = std::filesystem;

// A calling side: an agent context with the RPC library, a connection cache
// proving itself with identity, and a job-mode interpreter with the commands.
class Caller {
 public:
  Caller(const CallerIdentity *identity, const std::string &local) {
    ncrsget<NCRS_CTXINI>()(0, &ctx_.rpc, nullptr, nullptr);
    ok_ = ctx_.rpc && qtacini_InitializeCache(nullptr, 3, &cache_, local.c_str(), 0, 0) == QTAC_OK;
    if (!ok_) return;
    qtacsid_SetIdentity(&cache_, identity);
    ctx_.connection_cache = &cache_;
    interp_ = Tcl_CreateInterp();
    ok_ = Zultcl_InitInterp(&ctx_, interp_, 2) == 0;
  }
  ~Caller() {
    if (interp_) Tcl_DeleteInterp(interp_);
    Zultcl_FreeState(ctx_.zultcl);
    Zultcl_FreeDefinition(&ctx_);
    if (ctx_.connection_cache) static_cast<void>(qtacdei_DeinitializeCache(&cache_));
    if (ctx_.rpc) ncrsget<NCRS_CTXTRM>()(ctx_.rpc);
  }
  Caller(const Caller &) = delete;
  Caller &operator=(const Caller &) = delete;
  bool ok() const { return ok_; }
  // "ok: result" or "error: result".
  std::string eval(const std::string &script) {
    int code = Tcl_Eval(interp_, script.c_str());
    return std::string(code == TCL_OK ? "ok: " : "error: ") + Tcl_GetStringResult(interp_);
  }

 private:
  AgentContext ctx_{};
  ConnectionCache cache_{};
  Tcl_Interp *interp_ = nullptr;
  bool ok_ = false;
};

class RemoteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = zt::loopback_port_pair();
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home_.path(), "--port", std::to_string(port_)}, {},
                 scratch_.path());
    ASSERT_EQ(0, zt::run_to_end(mk)) << mk.err();
    fs::create_directories(home_ / "network/agent/tcl");
    admitted_ = zt::admit_console(home_.path(), "ann", scratch_ / "ann.key");
    ASSERT_EQ(uint32_t(RPCC_CONSOLE), admitted_.kind);
    agent_ = std::make_unique<zt::Child>(std::vector<std::string>{zt::bin_dir() + "/zulmaragent"},
                                         std::map<std::string, std::string>{{"ZULMAR_HOME", home_.path()},
                                                                            {"XKP_ADMIN", ""},
                                                                            {"ZULMAR_MESSAGES", ""},
                                                                            {"NOTIFY_SOCKET", ""}},
                                         scratch_.path());
    ASSERT_TRUE(agent_->started());
  }
  void TearDown() override {
    if (!agent_) return;
    agent_->signal(SIGTERM);
    EXPECT_TRUE(agent_->wait(60));
  }
  // Waits (bounded) until the agent serves both addresses the tests call and
  // answers zulinfo of the caller.
  void WaitForAgent(Caller &caller) {
    std::string info;
    std::string why = zt::agent_serving(zt::agent_addresses(port_), [&] {
      info = caller.eval("zulinfo {" + address(port_) + "}");
      return info.rfind("ok: ", 0) == 0;
    });
    ASSERT_EQ("", why) << info << agent_->err();
  }
  std::string address(int port) const {
    return "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))";
  }

  zt::TempDir home_, scratch_;
  zt::ScopedEnv env_home_{"ZULMAR_HOME", home_.path()};
  zt::ScopedEnv env_admin_{"XKP_ADMIN", std::nullopt};
  zt::ScopedEnv env_messages_{"ZULMAR_MESSAGES", zt::source_dir() + "/messages"};
  int port_ = 0;
  CallerIdentity admitted_{};
  std::unique_ptr<zt::Child> agent_;
};

TEST_F(RemoteCommands, AdmittedConsoleCallsTheAgentFromTcl) {
  const std::string agent = address(port_), files = address(port_ + 1);
  Caller ann(&admitted_, address(9));
  ASSERT_TRUE(ann.ok());
  // zulinfo: the agent's own description, as a Tcl list.
  ASSERT_NO_FATAL_FAILURE(WaitForAgent(ann));
  EXPECT_EQ("ok: 4 0 {} " + agent + " " + files,
            ann.eval("set i [zulinfo {" + agent + "}]; list [llength $i] [lindex $i 0] [lindex $i 1] "
                     "[lindex $i 2] [lindex $i 3]"));

  // zulgetfile: a file of the agent directory, from the file-transfer process.
  zt::write_file(home_ / "network/agent/notes.txt", "line one\nline {two}\n");
  const std::string copy = scratch_ / "notes.copy";
  EXPECT_EQ("ok: ", ann.eval("zulgetfile {" + files + "} notes.txt " + copy));
  EXPECT_EQ("line one\nline {two}\n", zt::read_file(copy));
  const std::string bin_copy = scratch_ / "notes.bin";
  EXPECT_EQ("ok: ", ann.eval("zulgetfile {" + files + "} notes.txt " + bin_copy + " bin"));
  EXPECT_EQ("line one\nline {two}\n", zt::read_file(bin_copy));

  // What the agent refuses comes back as the command's error, and the
  // interpreter goes on.
  const struct {
    std::string script, result;
  } refusals[] = {
      {"zulgetfile {" + files + "} ../admin/snmp.zul " + (scratch_ / "x"),
       "error: zulgetfile : Failed to get file ../admin/snmp.zul from " + files},
      {"zulgetfile {" + files + "} nosuch.txt " + (scratch_ / "y"),
       "error: zulgetfile : Failed to get file nosuch.txt from " + files},
      {"zulpkginfo {" + agent + "} nosuchpackage",
       "error: zulpkginfo : Failed to retrieve pkginfo info from " + agent +
           "\nzulpkginfo :  with remote TCL error : package not registered"},
      // A console is not a job: it cannot report a job's status.
      {"zuljobstat {" + agent + "} {half way}", "error: zuljobstat : Failed to send intermediate status"},
  };
  for (const auto &r : refusals) EXPECT_EQ(r.result, ann.eval(r.script)) << r.script;
  EXPECT_FALSE(fs::exists(scratch_ / "x"));
  EXPECT_FALSE(fs::exists(scratch_ / "y"));
  EXPECT_EQ("ok: 4", ann.eval("llength [zulinfo {" + agent + "}]"));
}

TEST_F(RemoteCommands, ConsolesWithoutAValidKeyAreRefused) {
  const std::string agent = address(port_), files = address(port_ + 1);
  {
    Caller ann(&admitted_, address(9));
    ASSERT_TRUE(ann.ok());
    ASSERT_NO_FATAL_FAILURE(WaitForAgent(ann));
  }
  zt::write_file(home_ / "network/agent/notes.txt", "secret-ish\n");
  CallerIdentity forged = admitted_;
  forged.key[0] ^= 0x01;
  CallerIdentity unknown = admitted_;
  std::snprintf(unknown.name, sizeof unknown.name, "%s", "bob");
  const CallerIdentity *strangers[] = {nullptr, &forged, &unknown};
  for (const CallerIdentity *id : strangers) {
    Caller stranger(id, address(9));
    ASSERT_TRUE(stranger.ok());
    EXPECT_EQ("error: zulinfo : Failed to retrieve agent info from " + agent,
              stranger.eval("zulinfo {" + agent + "}"));
    const std::string copy = scratch_ / "stolen";
    EXPECT_EQ("error: zulgetfile : Failed to get file notes.txt from " + files,
              stranger.eval("zulgetfile {" + files + "} notes.txt " + copy));
    EXPECT_FALSE(fs::exists(copy));
  }
}

}  // namespace
