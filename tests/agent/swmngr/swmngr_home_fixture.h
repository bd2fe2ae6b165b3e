// A home laid out by scripts/mkhome with the library set up in one
// interpreter of this process; the tests of the library's commands and of
// its teardown start from it.
#ifndef ZT_SWMNGR_HOME_FIXTURE_H
#define ZT_SWMNGR_HOME_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "swmngr.h"
#include "test_env.h"
#include "test_process.h"

namespace zt {

class SwmngrHome : public ::testing::Test {
 protected:
  void SetUp() override {
    Child mk({source_dir() + "/scripts/mkhome", home.path()}, {}, scratch.path());
    ASSERT_EQ(run_to_end(mk), 0) << mk.err();
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    ASSERT_EQ(swmngrInitOnce(&ctx, interp, "", 0), 0) << Tcl_GetStringResult(interp);
  }
  void TearDown() override {
    if (interp) Tcl_DeleteInterp(interp);
  }

  TempDir home, scratch;
  ScopedEnv home_env{"ZULMAR_HOME", home.path()};
  ScopedEnv messages_env{"ZULMAR_MESSAGES", source_dir() + "/messages"};
  ScopedEnv config_env{"ZULMAR_CONFIG_DIR", std::nullopt};
  ScopedEnv box_env{"ZULMAR_MESSAGEBOX", std::nullopt};
  Tcl_Interp *interp = nullptr;
  SwmngrContext *ctx = nullptr;
};

}  // namespace zt

#endif
