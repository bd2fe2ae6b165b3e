// Logon through both call families: user table, services, instance states.
#include "zul73.h"
#include "zul_password.h"
#include "zul_test_home.h"

#include <gtest/gtest.h>
#include <nettle/pbkdf2.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Logon : public ::testing::Test {
 protected:
  void SetUp() override { db_ = home_.AddDatabase("sales", {"catalogue.sql"}); }
  int LogonRc(const char* conn, int mode = 0) {
    ZulHda hda;
    zhinit(&hda);
    int rc = zhlogon(&hda, conn, -1, nullptr, -1, mode);
    if (rc == 0) {
      EXPECT_EQ(zhlogoff(&hda), 0);
    }
    return rc;
  }
  ZulTestHome home_;
  std::string db_;
};

TEST_F(Logon, RefusalsCarryTheirCodes) {
  struct Case {
    const char* conn;
    int mode;
    int rc;
  } cases[] = {
      {"clerk/quill-pw@sales", 0, 0},
      {"CLERK/quill-pw@SALES", 0, 0},  // user and service names ignore case
      {"clerk/wrong@sales", 0, ZUL_ERR_LOGON_DENIED},
      {"clerk/QUILL-PW@sales", 0, ZUL_ERR_LOGON_DENIED},  // passwords do not
      {"nobody/quill-pw@sales", 0, ZUL_ERR_LOGON_DENIED},
      {"clerk@sales", 0, ZUL_ERR_LOGON_DENIED},
      {"/@sales", 0, ZUL_ERR_LOGON_DENIED},
      {"clerk/quill-pw@nosuch", 0, ZUL_ERR_BAD_SERVICE},
      {"clerk/quill-pw", 0, ZUL_ERR_BAD_SERVICE},  // no ZULMAR_SID
      {"clerk/quill-pw@sales", ZUL_MODE_SYSDBA, ZUL_ERR_PRIVILEGES},
      {"sysop/op-pw@sales", ZUL_MODE_SYSOPER, 0},
      {"internal/gannet-pw@sales", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LogonRc(c.conn, c.mode), c.rc) << c.conn;
}

TEST_F(Logon, ServiceFromEnvironmentPathOrMap) {
  setenv("ZULMAR_SID", "sales", 1);
  EXPECT_EQ(LogonRc("clerk/quill-pw"), 0);
  unsetenv("ZULMAR_SID");
  EXPECT_EQ(LogonRc(("clerk/quill-pw@" + db_).c_str()), 0);
  char out[512];
  ASSERT_EQ(zuldb_Resolve("SALES", out, sizeof out), 0);
  EXPECT_EQ(std::string(out), db_);
  // A mapped service whose file is gone is not available, not unknown.
  std::ofstream(home_.home() + "/database/services.map", std::ios::app) << "gone = gone.db\n";
  EXPECT_EQ(LogonRc("clerk/quill-pw@gone"), ZUL_ERR_NOT_AVAILABLE);
}

TEST_F(Logon, InstanceStateDecidesWhoGetsIn) {
  struct Case {
    ZulInstanceState state;
    int restricted;
    int ordinary;
    int privileged;
  } cases[] = {
      {ZUL_STATE_DOWN, 0, ZUL_ERR_NOT_AVAILABLE, 0},
      {ZUL_STATE_STARTED, 0, ZUL_ERR_STARTING, 0},
      {ZUL_STATE_MOUNTED, 0, ZUL_ERR_STARTING, 0},
      {ZUL_STATE_OPEN, 1, ZUL_ERR_RESTRICTED, 0},
      {ZUL_STATE_OPEN, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(zuldb_WriteState(db_.c_str(), c.state, c.restricted), 0);
    EXPECT_EQ(LogonRc("clerk/quill-pw@sales"), c.ordinary) << c.state;
    EXPECT_EQ(LogonRc("internal/gannet-pw@sales", ZUL_MODE_SYSDBA), c.privileged) << c.state;
  }
}

TEST_F(Logon, CursorFamilyReportsInLogonAreaWithText) {
  ZulLda lda;
  ZulHda hda;
  std::memset(&hda, 0, sizeof hda);
  EXPECT_EQ(zrlon(&lda, &hda, "clerk/bad@sales", -1, nullptr, -1, 0), ZUL_ERR_LOGON_DENIED);
  EXPECT_EQ(lda.rc, ZUL_ERR_LOGON_DENIED);
  char msg[1000];
  zerhms(&lda, lda.rc, msg, sizeof msg);
  EXPECT_STREQ(msg, "ZUL-01017: the user name or the password was refused");
  EXPECT_EQ(zrlon(&lda, &hda, "clerk/x@nosuch", -1, nullptr, -1, 0), ZUL_ERR_BAD_SERVICE);
  zerhms(&lda, lda.rc, msg, sizeof msg);
  EXPECT_NE(std::string(msg).find("ZUL-12505"), std::string::npos);
  EXPECT_NE(std::string(msg).find("nosuch"), std::string::npos) << msg;
  // A separate password overrides the one in the string.
  EXPECT_EQ(zrlon(&lda, &hda, "clerk/bad@sales", -1, "quill-pw", -1, 0), 0);
  EXPECT_NE(zcnok(&hda), 0);
  char ver[1000];
  EXPECT_EQ(zsvrv(&hda, ver, sizeof ver), 0);
  EXPECT_NE(std::string(ver).find("SQLite"), std::string::npos);
  EXPECT_EQ(zlogof(&lda), 0);
  // Calls on a logged-off or never-used area are refused, not followed.
  EXPECT_EQ(zlogof(&lda), ZUL_ERR_NOT_LOGGED_ON);
  EXPECT_EQ(zcnok(&hda), 0);
  ZulCda cda;
  EXPECT_EQ(zopen(&cda, &lda, nullptr, -1, -1, nullptr, -1), ZUL_ERR_NOT_LOGGED_ON);
  EXPECT_EQ(zparse(&cda, "select 1 from dual", -1, 1, 1), ZUL_ERR_INVALID_CURSOR);
}

TEST_F(Logon, PasswordsAreStoredSaltedNeverInClear) {
  ASSERT_EQ(zuldb_SetUser(db_.c_str(), "alice", "quill-pw", 0, nullptr, 0), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "select name, password from zul_users where name in ('CLERK','ALICE') order by name", -1, &st, nullptr), SQLITE_OK);
  std::vector<std::string> stored;
  while (sqlite3_step(st) == SQLITE_ROW)
    stored.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  ASSERT_EQ(stored.size(), 2u);
  for (const std::string& s : stored) {
    EXPECT_EQ(s.find("quill-pw"), std::string::npos);
    EXPECT_EQ(s.rfind("pbkdf2-sha256$", 0), 0u) << s;
  }
  EXPECT_NE(stored[0], stored[1]);  // same password, different salt
  EXPECT_EQ(LogonRc("alice/quill-pw@sales"), 0);
}

// A stored form of password: rounds, salt and a hash of hash_bytes (the
// right hash cut short or padded with zeros).
std::string Form(const std::string& password, unsigned rounds, const std::vector<uint8_t>& salt,
                 size_t hash_bytes = 32) {
  std::vector<uint8_t> hash(std::max<size_t>(hash_bytes, 32));
  pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()), rounds,
                     salt.size(), salt.data(), 32, hash.data());
  hash.resize(hash_bytes);
  std::string text = "pbkdf2-sha256$" + std::to_string(rounds) + "$";
  char hex[3];
  for (uint8_t b : salt) text += (std::snprintf(hex, sizeof hex, "%02x", b), hex);
  text += "$";
  for (uint8_t b : hash) text += (std::snprintf(hex, sizeof hex, "%02x", b), hex);
  return text;
}

const std::vector<uint8_t> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A stored form is checked with the rounds it names, up to a bound: the
// owner of a database writes its user table, and a form naming millions of
// rounds would make every logon cost the checking process seconds.
TEST(PasswordForm, RoundsUpToTheBoundAreCheckedAndMoreNeverMatch) {
  const std::string password = "quill-pw";
  const struct {
    unsigned rounds;
    bool matches;
  } cases[] = {{1, true}, {4096, true}, {100000, true}, {100001, false}, {2000000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rounds);
    const std::string stored = Form(password, c.rounds, kSalt);
    EXPECT_EQ(c.matches, zul_CheckPassword(password, stored)) << stored;
    EXPECT_FALSE(zul_CheckPassword("other-pw", stored));
  }
  // What this library writes is within the bound.
  EXPECT_TRUE(zul_CheckPassword(password, zul_HashPassword(password)));
}

// A salt of up to four times what the library writes is checked; a longer
// one (megabytes would cost a logon seconds), an empty one, a hash of the
// wrong length or anything after it never matches, and is refused without
// deriving a key at all.
TEST(PasswordForm, OversizeSaltsAndHashesNeverMatchAndAreNotHashed) {
  const std::string password = "quill-pw";
  auto salt_of = [](size_t n) { return std::vector<uint8_t>(n, 0x5a); };
  const struct {
    const char* name;
    std::string stored;
    bool matches;
  } cases[] = {
      {"a salt of one byte", Form(password, 16, salt_of(1)), true},
      {"a salt of 64 bytes", Form(password, 16, salt_of(64)), true},
      {"a salt of 65 bytes", Form(password, 16, salt_of(65)), false},
      {"a salt of 3 MB", Form(password, 1, salt_of(3 << 20)), false},
      {"no salt", Form(password, 16, {}), false},
      {"a hash of 31 bytes", Form(password, 16, kSalt, 31), false},
      {"a hash of 33 bytes", Form(password, 16, kSalt, 33), false},
      {"text after the hash", Form(password, 16, kSalt) + "00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned long before = zul_PasswordDerivations();
    EXPECT_EQ(c.matches, zul_CheckPassword(password, c.stored));
    EXPECT_EQ(c.matches ? 1ul : 0ul, zul_PasswordDerivations() - before)
        << "a form that cannot match was hashed";
  }
}

}  // namespace
