// A temporary home with the SQLite database "sales", its start-up scripts and
// real Tcl interpreters set up by the agent's extension.
#ifndef ZULMAR_ZULTCL_FIXTURE_H
#define ZULMAR_ZULTCL_FIXTURE_H

#include "agent_context.h"
#include "zultcl_define.h"
#include "zultcl_init.h"
#include "zul_test_home.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <filesystem>
#include <fstream>
#include <string>

// One script and the "ok: result" or "error: result" it must give.
struct ZultclCase {
  const char* script;
  const char* result;
};

class ZultclFixture : public ::testing::Test {
 protected:
  // The mode the fixture's interpreter is made in (0, 1 event, 2 job).
  virtual int Mode() const { return 0; }
  void SetUp() override {
    db_ = home_.AddDatabase("sales", {"catalogue.sql", "staff.sql"});
    std::string tcl = home_.home() + "/network/agent/tcl";
    std::filesystem::create_directories(tcl);
    std::ofstream(tcl + "/zulinit.tcl") << "set ::zulinit_ran 1\n";
    std::ofstream(tcl + "/szulinit.tcl") << "set ::szulinit_ran 1\n";
    interp_ = NewInterp(Mode());
  }
  void TearDown() override {
    if (interp_) Tcl_DeleteInterp(interp_);
    Zultcl_FreeState(ctx_.zultcl);
    Zultcl_FreeDefinition(&ctx_);
  }
  Tcl_Interp* NewInterp(int mode = 0) {
    Tcl_Interp* in = Tcl_CreateInterp();
    EXPECT_EQ(Zultcl_InitInterp(&ctx_, in, mode), 0) << Tcl_GetStringResult(in);
    return in;
  }
  // Evaluates a script; returns "ok: result" or "error: result".
  std::string Eval(const std::string& script, Tcl_Interp* in = nullptr) {
    in = in ? in : interp_;
    int code = Tcl_Eval(in, script.c_str());
    return std::string(code == TCL_OK ? "ok: " : "error: ") + Tcl_GetStringResult(in);
  }
  std::string Msg(const char* key) {
    const char* v = Tcl_GetVar2(interp_, "zulmsg", key, TCL_GLOBAL_ONLY);
    return v ? v : "<unset>";
  }
  ZulTestHome home_;
  std::string db_;
  AgentContext ctx_{};
  Tcl_Interp* interp_ = nullptr;
};

#endif
