// The Tcl database commands on a database another account may write, read
// through a reader of that account: a reader the account stops or kills
// before a statement fails zulsql with 3113 and the reason, in zulmsg and in
// the error, every zulfetch on the cursor raises it, and the script's next
// zullogon reads the database through a new reader.
#include "skip_missing.h"
#include "test_account.h"
#include "test_env.h"
#include "test_process.h"
#include "zul73.h"
#include "zul_reader.h"
#include "zultcl_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

class ZultclReader : public ZultclFixture {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "readers take other accounts' rights: root only";
    program_ = zt::bin_dir() + "/tolvexr";
    if (std::string why = zt::closed_to_others(program_); !why.empty()) ZT_SKIP_MISSING() << why;
    ZultclFixture::SetUp();
    account_ = std::make_unique<zt::TestAccount>("ztzr", "Zr-Pw.52");
    ASSERT_TRUE(account_->made());
    // The database's directory is the account's: its reader reads the file.
    const std::string dir = home_.home() + "/database";
    ASSERT_EQ(0, chmod(home_.home().c_str(), 0755));
    ASSERT_EQ(0, chown(dir.c_str(), account_->uid(), account_->gid()));
    ASSERT_EQ(0, chmod(dir.c_str(), 0755));
    for (const auto &e : std::filesystem::directory_iterator(dir))
      ASSERT_EQ(0, chmod(e.path().c_str(), 0644)) << e.path();
    zuldb_UseReader(program_.c_str());
  }
  void TearDown() override {
    zuldb_UseReader(nullptr);
    ZultclFixture::TearDown();
  }

  std::string program_;
  std::unique_ptr<zt::TestAccount> account_;
};

TEST_F(ZultclReader, AReaderStoppedOrKilledBeforeAStatementFailsItWith3113AndTheReason) {
  const struct {
    const char *signal;
    const char *reason;
  } cases[] = {
      {"STOP", " was stopped (by a signal or a tracer) and was ended"},
      {"KILL", " ended"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.signal);
    ASSERT_EQ(Eval("set l [zullogon clerk/quill-pw@sales]; set c [zulopen $l]\n"
                   "zulsql $c {select id from staff order by id}; zulfetch $c"),
              "ok: 1");
    const long pid = zuldb_ReaderPid(db_.c_str());
    ASSERT_NE(0, pid);
    ASSERT_EQ(0,
              zt::run_command({"/usr/bin/setpriv", "--reuid=" + std::to_string(account_->uid()),
                               "--regid=" + std::to_string(account_->gid()), "--clear-groups", "--",
                               "/bin/kill", std::string("-") + c.signal, std::to_string(pid)}));
    if (std::string(c.signal) == "STOP") {
      ASSERT_TRUE(zt::eventually(60, [&] { return zul_PeerStopped(static_cast<pid_t>(pid)); }));
    }
    const std::string got = Eval("zulsql $c {select name from staff where id = 2}");
    EXPECT_EQ(Msg("rc"), "3113");
    EXPECT_EQ(got, "error: zulsql: zparse failed (bad sql ?) " + Msg("errortxt"));
    EXPECT_NE(std::string::npos, Msg("errortxt")
                                     .find("the reader of " + db_ + " (process " +
                                           std::to_string(pid) + ")" + c.reason))
        << Msg("errortxt");
    EXPECT_EQ(Eval("zulfetch $c"),
              "error: zulfetch: the statement on zultcl0.0 failed: " + Msg("errortxt"));
    EXPECT_EQ(Msg("rc"), "3113");
    // The script logs on again: a new reader reads the database.
    Eval("zullogoff $l");
    EXPECT_EQ(Eval("set l [zullogon clerk/quill-pw@sales]; set c [zulopen $l]\n"
                   "zulsql $c {select name from staff where id = 2}; zulfetch $c"),
              "ok: {person 2}");
    EXPECT_NE(pid, zuldb_ReaderPid(db_.c_str()));
    Eval("zulclose $c; zullogoff $l");
  }
}

}  // namespace
