// The agent context's start-up pieces: queue-key options, the language record
// and its message facilities.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent_context.h"
#include "queue_cipher.h"
#include "test_env.h"

namespace {

// Checks how a queue key is chosen from command words, files and settings, and how messages and
// character sets follow the language. The key tests go through read_key, which builds an argument
// list and returns the parser's code, with key_text making the eight bytes comparable. Each
// fixture points environment variables at its own temporary directory, so the files a test writes
// there are the ones looked up. The Nls tests share one context, initialised before and freed
// after each of them.
int read_key(std::vector<std::string> words, unsigned char key[8]) {
  // Inserted before any pointer is taken, because growing the vector could move the strings that
  // argv points into.
  words.insert(words.begin(), "zulmaragent");
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  return sqtaipwo_ReadPasswordOptions(static_cast<int>(argv.size()), argv.data(), key);
}

std::string key_text(const unsigned char key[8]) {
  // The length is given because the key has no terminator and mixing in the host name can produce
  // zero bytes.
  return std::string(reinterpret_cast<const char *>(key), 8);
}

struct KeyOptions : ::testing::Test {
  // Declared first so that the directory exists before its path is used and is removed after the
  // variables are restored.
  zt::TempDir dir;
  zt::ScopedEnv home{"ZULMAR_HOME", dir.path()};
  zt::ScopedEnv admin{"XKP_ADMIN", std::nullopt};
};

TEST_F(KeyOptions, PasswordAndPasswordFile) {
  zt::write_file(dir / "k1", "fromfile99\n");
  zt::write_file(dir / "k2", "abc\n");
  zt::write_file(dir / "k3", "sixsix\r\n");
  zt::write_file(dir / "k4", "fromfile99\n");
  // Same content as k1, so the write permission for others is the only thing that can cause the
  // refusal.
  chmod((dir / "k4").c_str(), 0662);
  symlink((dir / "k1").c_str(), (dir / "k5").c_str());
  struct Case {
    std::vector<std::string> words;
    int rc;
    // Null where an error is expected, as the key bytes are then not compared. Accepted keys fill
    // eight bytes: six characters gain two spaces, ten lose their last two, and five are refused
    // with 355.
    const char *key;
  } cases[] = {
      {{"password=abcdef"}, 0, "abcdef  "},
      {{"password=0123456789"}, 0, "01234567"},
      {{"password=abcde"}, 355, nullptr},
      {{"password=first1", "password=second"}, 0, "second  "},
      {{"other=1", "password_file=" + (dir / "k1")}, 0, "fromfile"},
      {{"password_file=" + (dir / "k3")}, 0, "sixsix  "},
      {{"password_file=" + (dir / "k2")}, 355, nullptr},
      {{"password_file=" + (dir / "absent")}, 352, nullptr},
      {{"password_file="}, 352, nullptr},
      {{"password_file=" + (dir / "k4")}, 356, nullptr},  // others may write it
      {{"password_file=" + (dir / "k5")}, 356, nullptr},  // a link to a good one
      {{"password_file=/dev/null"}, 356, nullptr},
      {{"password_file=" + (dir / "k1"), "password=override"}, 0, "override"},
  };
  for (const auto &c : cases) {
    unsigned char key[8];
    EXPECT_EQ(c.rc, read_key(c.words, key)) << c.words.back();
    if (c.key) {
      EXPECT_EQ(c.key, key_text(key)) << c.words.back();
    }
  }
}

TEST_F(KeyOptions, DefaultKeyIsTheSettingMixedWithTheHostName) {
  // Zeroed and filled to one byte less than its size, so even a cut host name ends in a null.
  char host[133] = {};
  gethostname(host, sizeof host - 1);
  unsigned char expect[8];
  std::memcpy(expect, qtad_DefaultQueueKey, 8);
  // A name shorter than eight characters changes only that many bytes: with "abc", bytes 3 to 7
  // stay as in the default.
  for (int i = 0; i < 8 && host[i]; i++) expect[i] ^= static_cast<unsigned char>(host[i]);

  unsigned char key[8];
  ASSERT_EQ(0, read_key({"qta.trace_level=4"}, key));
  EXPECT_EQ(key_text(expect), key_text(key)) << "no parameter file: the built-in default";

  zt::write_file(dir / "network/admin/snmp.zul", "qta.queue_key_default = Other123\n");
  // The same process reads the key again, so this also shows that a parameter file written after
  // an earlier call takes effect.
  ASSERT_EQ(0, read_key({}, key));
  std::memcpy(expect, "Other123", 8);
  for (int i = 0; i < 8 && host[i]; i++) expect[i] ^= static_cast<unsigned char>(host[i]);
  EXPECT_EQ(key_text(expect), key_text(key));

  zt::write_file(dir / "network/admin/snmp.zul", "qta.queue_key_default = short\n");
  EXPECT_EQ(355, read_key({}, key));
}

TEST(KeyOptionNames, OnlyTheTwoKeyOptions) {
  EXPECT_TRUE(sqtaipwo_IsPasswordOption("password=x"));
  EXPECT_TRUE(sqtaipwo_IsPasswordOption("password_file=/k"));
  EXPECT_FALSE(sqtaipwo_IsPasswordOption("passwords=x"));
  EXPECT_FALSE(sqtaipwo_IsPasswordOption("qta.trace_level=4"));
}

struct Nls : ::testing::Test {
  zt::TempDir dir;
  zt::ScopedEnv messages{"ZULMAR_MESSAGES", dir.path()};
  zt::ScopedEnv lang{"ZULMAR_LANG", std::string("en_US.UTF-8")};
  AgentContext ctx{};
  void SetUp() override {
    // The catalogues are in place before the record is initialised and before any test opens a
    // facility.
    zt::write_file(dir / "network/qtsus.msg", "302, \"user table\"\n");
    zt::write_file(dir / "network/nncus.msg", "1, \"name server\"\n");
    ASSERT_EQ(0, qtanini_InitializeNls(&ctx));
  }
  void TearDown() override { qtanfre_FreeNls(&ctx); }
};

TEST_F(Nls, FacilityPositionsNeverShift) {
  EXPECT_STREQ("UTF-8", ctx.nls->charset);
  int a = -1, b = -1;
  ASSERT_EQ(0, qtanopm_OpenMessages(&ctx, "network", "QTS", &a));
  EXPECT_EQ(0, a);
  const char *text = nullptr;
  ASSERT_EQ(0, qtangmt_GetMessageText(&ctx, 0, 302, &text));
  EXPECT_STREQ("user table", text);
  // An unknown number still succeeds; its text carries the facility and the number padded to five
  // digits.
  ASSERT_EQ(0, qtangmt_GetMessageText(&ctx, 0, 999, &text));
  EXPECT_NE(nullptr, std::strstr(text, "QTS-00999"));

  EXPECT_EQ(0, qtanclm_CloseMessages(&ctx, 0));
  ASSERT_EQ(0, qtanopm_OpenMessages(&ctx, "network", "NNC", &b));
  // Position 0 stays empty after the close, so a caller still holding 0 gets an error instead of
  // another facility's text.
  EXPECT_EQ(1, b);
  EXPECT_EQ(1, qtangmt_GetMessageText(&ctx, 0, 302, &text)) << "closed facility";
  EXPECT_EQ(1, qtangmt_GetMessageText(&ctx, 5, 1, &text)) << "no such node";
  EXPECT_EQ(1, qtanclm_CloseMessages(&ctx, 5));
  EXPECT_EQ(1, qtanopm_OpenMessages(&ctx, "network", "XYZ", &b)) << "no catalogue";

  qtanslg_SetLanguage(&ctx, "de_DE.ISO-8859-1");
  EXPECT_EQ(nullptr, ctx.nls->facilities) << "changing the language empties the list";
  EXPECT_STREQ("ISO-8859-1", ctx.nls->charset);
}

TEST_F(Nls, ConvertCharset) {
  char *out = nullptr;
  ASSERT_EQ(0, qtancvt_ConvertCharset(&ctx, "UTF-8", "UTF-8", "same", &out));
  EXPECT_STREQ("same", out);
  // The result is allocated for the caller, even when the conversion returns 3, so each call is
  // followed by a free.
  free(out);
  // PostgreSQL's spelling of a database's set names the same set.
  ASSERT_EQ(0, qtancvt_ConvertCharset(&ctx, "UTF8", "ISO-8859-1", "\xc3\xa9t\xc3\xa9", &out));
  EXPECT_STREQ("\xe9t\xe9", out);
  free(out);
  EXPECT_EQ(3, qtancvt_ConvertCharset(&ctx, "UTF-8", "US7ASCII", "\xc3\xa9", &out));
  free(out);
  // Asked for, the first failure is named; a copy has none.
  LxConvFault fault;
  // Both accented letters lack a US7ASCII form and each two-byte sequence becomes one question
  // mark, but the fault keeps the first: index 1, code point 0xE9.
  EXPECT_EQ(3,
            qtancvt_ConvertCharset(&ctx, "UTF-8", "US7ASCII", "a\xc3\xa9\xc3\xa8", &out, &fault));
  EXPECT_STREQ("a??", out);
  free(out);
  EXPECT_EQ(LXCF_NOFORM, fault.kind);
  EXPECT_EQ(1u, fault.index);
  EXPECT_EQ(0xE9, fault.code_point);
  // Equal names give a plain copy, even for an unknown set and a byte that is not valid UTF-8. The
  // fault still holds the previous failure here, so the check below shows that it is reset.
  ASSERT_EQ(0, qtancvt_ConvertCharset(&ctx, "X", "X", "\xff", &out, &fault));
  free(out);
  EXPECT_EQ(LXCF_NONE, fault.kind);
}

}  // namespace
