// Error stack: records, frames and signals, rendering through a real message
// catalogue and the fallback texts.
#include <gtest/gtest.h>

#include <string>

#include "test_env.h"
#include "wlnt.h"

namespace {

struct ErrorStack : ::testing::Test {
  zt::TempDir dir;
  zt::ScopedEnv messages{"ZULMAR_MESSAGES", dir.path()};
  zt::ScopedEnv lang{"ZULMAR_LANG", std::string("en_US.UTF-8")};
  nlerstk stk;
};

TEST_F(ErrorStack, RendersThroughTheCatalogueWithTypedArguments) {
  zt::write_file(dir / "network/qtsus.msg",
                 "# agent messages\n"
                 "302, \"user table could not be opened\\n\"\n"
                 "312, \"queue file %s cannot be opened, error %d\"\n"
                 "305, \"%05d|%-6s|%x|%s %s\"\n"
                 "306, \"%d%n%s\"\n");
  nlerr er;
  ASSERT_EQ(0, nlemfireg(&er, NLFAC_QTS, "NETWORK", "QTS")) << er.text;
  EXPECT_STREQ("QTS", nlemfinm(NLFAC_QTS));

  nlerrec(&stk, NLFAC_QTS, 302);
  nlerrec(&stk, NLFAC_QTS, 312, {"/h/network/agent/job.q", 13});
  // Mismatched and missing arguments never reach printf with the wrong type.
  nlerrec(&stk, NLFAC_QTS, 305, {42, "ab", 255, 7});
  nlerrec(&stk, NLFAC_QTS, 306, {"text", 5});
  nlerrec(&stk, NLFAC_QTS, 999, {"extra", 3});
  EXPECT_EQ(5u, nlercnt(&stk));
  EXPECT_EQ("QTS-00999: message 999 not found in facility QTS [extra, 3]\n"
            "QTS-00306: text<?>\n"  // %n takes its argument and writes nothing
            "QTS-00305: 00042|ab    |ff|7 <?>\n"
            "QTS-00312: queue file /h/network/agent/job.q cannot be opened, error 13\n"
            "QTS-00302: user table could not be opened\n",
            nlerstext(&stk));

  char small[20];
  size_t len = 0;
  EXPECT_EQ(NLE_TOOSMALL, nleme2t(&stk, small, sizeof small, &len));
  EXPECT_STREQ("QTS-00999: message ", small);
  EXPECT_EQ(nlerstext(&stk).size(), len);
}

TEST_F(ErrorStack, RegistrationWithoutCatalogueFailsButStillNamesTheFacility) {
  nlerr er;
  EXPECT_EQ(NLE_NOMSGFILE, nlemfireg(&er, NLFAC_NNC, "NETWORK", "NNC"));
  EXPECT_NE(std::string::npos, er.text.find("NNC")) << er.text;
  nlerlpe(&stk, &er);  // the registration's error goes on the stack
  nlerrec(&stk, NLFAC_NNC, 401);
  nlerrec(&stk, 77, 5);  // a facility nobody registered
  EXPECT_EQ("F77-00005: message 5 not found in facility F77\n"
            "NNC-00401: message 401 not found in facility NNC\n"
            "NL-00443: " + er.text + "\n",
            nlerstext(&stk));
  EXPECT_EQ(77, nlergmfi(&stk, 1));
  EXPECT_EQ(NLFAC_NNC, nlergmfi(&stk, 2));
  EXPECT_EQ(NLE_NOMSGFILE, nlergmco(&stk, 3));
  EXPECT_EQ(0, nlergmfi(&stk, 4));
  nlerpop(&stk);
  EXPECT_EQ(NLFAC_NNC, nlergmfi(&stk, 1));
  EXPECT_EQ(NLE_BADFAC, nlemfireg(&er, 0, "network", "X"));
}

// A helper deep in a call chain signals; every caller returns at once and the
// frame's owner cleans up and returns the code.
int inner_step(nlerstk *s, bool fail) {
  if (fail) return nlersec(s, NLFAC_NNC, 3, {"(ADDRESS=(PROTOCOL=tcp))"});
  return 0;
}
int middle_step(nlerstk *s, bool fail, int *after) {
  inner_step(s, fail);
  if (nlersig(s)) return nlersig(s);
  (*after)++;
  return 0;
}
int frame_owner(nlerstk *s, bool fail, int *after, int *cleaned) {
  nlerframe fr(s);
  middle_step(s, fail, after);
  if (int code = fr.signalled()) {
    (*cleaned)++;
    return code == 3 && fr.facility() == NLFAC_NNC ? 405 : 400;
  }
  return 0;
}

TEST_F(ErrorStack, SignalsUnwindToTheInnermostFrame) {
  int after = 0, cleaned = 0;
  EXPECT_EQ(0, frame_owner(&stk, false, &after, &cleaned));
  EXPECT_EQ(1, after);
  EXPECT_EQ(405, frame_owner(&stk, true, &after, &cleaned));
  EXPECT_EQ(1, after);  // nothing ran after the signal
  EXPECT_EQ(1, cleaned);
  EXPECT_EQ(0, nlersig(&stk));  // the frame handled it
  EXPECT_EQ(1u, nlercnt(&stk));  // the record stays

  // An inner frame that passes the signal on lets the outer frame see it.
  {
    nlerframe outer(&stk);
    {
      nlerframe inner(&stk);
      nlerasi(&stk, NLFAC_NPL, 1001);
      EXPECT_EQ(1001, inner.signalled());
      EXPECT_EQ(1001, nlerrse(&stk));
    }
    EXPECT_EQ(1001, outer.signalled());
    EXPECT_EQ(NLFAC_NPL, outer.facility());
    {
      nlerframe handled(&stk);
      nlerric(&stk, NLFAC_NPL, 1002);
      EXPECT_EQ(0, handled.signalled());  // recorded, not signalled
      EXPECT_EQ(1002, nlerfic(&stk));
      EXPECT_EQ(1002, handled.signalled());
    }
    // The inner frame handled its own signal; the outer one's stays as it was.
    EXPECT_EQ(1001, outer.signalled());
  }
  EXPECT_EQ(0, nlersig(&stk));
  nlerclr(&stk);
  EXPECT_EQ(0u, nlercnt(&stk));
}

TEST_F(ErrorStack, KeepsTheNewestRecordsWhenFull) {
  for (int i = 1; i <= NLER_MAXENTRIES + 10; i++) nlerrec(&stk, NLFAC_QTS, i);
  EXPECT_EQ(static_cast<size_t>(NLER_MAXENTRIES), nlercnt(&stk));
  EXPECT_EQ(NLER_MAXENTRIES + 10, nlergmco(&stk, 1));
  EXPECT_EQ(11, nlergmco(&stk, NLER_MAXENTRIES));
}

TEST(ErrorFormat, TakesEachArgumentOnceWhateverTheFormat) {
  struct Case {
    const char *fmt;
    std::vector<nlerarg> args;
    const char *out;
  } cases[] = {
      {"%s=%d", {"a", 1}, "a=1"},
      {"%5.2s|%-3d|%%|%c", {"abc", 7, 65}, "   ab|7  |%|A"},
      {"%*d", {4, 9}, "   9"},
      {"%lu %lld %hx %zu", {1, 2, 255, 3}, "1 2 ff 3"},
      {"%d %s", {"text", 5}, "text 5"},
      {"%s %s %s", {"one"}, "one <?> <?>"},
      {"%q end", {1}, "%q end"},
      {"trailing %", {}, "trailing %"},
      {"%99999999d", {1}, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fmt);
    std::string s = nlerfmt(c.fmt, c.args);
    if (c.out) EXPECT_EQ(c.out, s);
    else EXPECT_LT(s.size(), 2000u);
  }
}

}  // namespace
