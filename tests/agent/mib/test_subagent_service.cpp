// The sub-agent service over the "noop" driver and its parameter readers.
#include <gtest/gtest.h>

#include <string>

#include "subagent_service.h"
#include "test_env.h"

namespace {

// Each test gets its own temporary directory. XKP_ADMIN points there for the whole test, so the
// service reads the snmp.zul that load wrote and no other.
struct Params : ::testing::Test {
  zt::TempDir dir;
  // Declared after dir because its initializer uses dir.path().
  zt::ScopedEnv admin{"XKP_ADMIN", dir.path()};
  SubagentService *svc = nullptr;

  // Writes the file before creating the service, which reads it. The return type must be void, as
  // ASSERT_NE requires.
  void load(const std::string &text, std::vector<char *> words = {}) {
    zt::write_file(dir / "snmp.zul", text);
    int active = 0;
    // The fixture keeps the pointer array so that it outlives load; the characters still belong to
    // the test.
    words_ = words;
    svc = sqtsxcrt_CreateService(nullptr, "tolvex", static_cast<int>(words_.size()),
                                 words_.data(), &active);
    ASSERT_NE(nullptr, svc);
    EXPECT_EQ(1, active);
  }
  // Frees only the service svc points to now, so a test that loads twice must free the earlier one
  // itself.
  void TearDown() override { sqtsxfre_FreeService(svc); }

 private:
  std::vector<char *> words_;
};

TEST_F(Params, StringsIntegersAndCommandLineOverride) {
  // A writable array, since the words are passed as char pointers, not const ones.
  char word[] = "tolvex.polltime=5";
  load("tolvex.polltime = 30\ntolvex.address = (ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1))\n",
       {word});
  long v = 0;
  // The word's 5 wins over the file's 30.
  EXPECT_EQ(1, sqtsxgpi_GetParamInt(svc, "tolvex.polltime", 0, &v));
  EXPECT_EQ(5, v);
  // An absent parameter returns 0 and also overwrites v, here from 5 to -1.
  EXPECT_EQ(0, sqtsxgpi_GetParamInt(svc, "tolvex.absent", 0, &v));
  EXPECT_EQ(-1, v);
  const char *s = nullptr;
  // The name matches regardless of case, and the nested parentheses come back whole. The string is
  // built from the returned length.
  int len = sqtsxgps_GetParamString(svc, "TOLVEX.ADDRESS", 0, &s);
  EXPECT_EQ("(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1))", std::string(s, len));
  EXPECT_EQ(0, sqtsxgps_GetParamString(svc, "nothing", 0, &s));
  EXPECT_EQ(nullptr, s);
  // Starts at 7 so that the 0 below proves the call stored a value.
  uint32_t counter = 7;
  EXPECT_EQ(0, sqtsxcnt_GetCounter(svc, &counter));
  EXPECT_EQ(0u, counter);
  EXPECT_EQ(0u, sqtsxcap_GetCapabilities(svc));
}

TEST_F(Params, UnreadableParameterFileGivesMinus999) {
  // The unclosed parenthesis does not stop creation: load still expects an active service, and the
  // failure shows at each read.
  load("x = (unbalanced\n");
  long v = 0;
  EXPECT_EQ(SQTSX_NOPARAMS, sqtsxgpi_GetParamInt(svc, "x", 0, &v));
  const char *s = nullptr;
  EXPECT_EQ(SQTSX_NOPARAMS, sqtsxgps_GetParamString(svc, "x", 0, &s));
}

TEST(NoService, EveryWrapperAcceptsNone) {
  long v = 5;
  EXPECT_EQ(0, sqtsxgpi_GetParamInt(nullptr, "x", 0, &v));
  // Without a service the value becomes 0, not the -1 of an absent parameter.
  EXPECT_EQ(0, v);
  uint32_t c = 5;
  EXPECT_EQ(0, sqtsxcnt_GetCounter(nullptr, &c));
  EXPECT_EQ(0u, c);
  EXPECT_EQ(0, sqtsxwai_Wait(nullptr, 1000));
}

TEST_F(Params, ServicesSortedByIndex) {
  load("snmp.visibleservices = (sales, test, prod)\n"
       "snmp.index.sales = 3\nsnmp.index.test = 1\nsnmp.index.prod = 2\n");
  // Aligned because the start of the buffer is read as an array of ServiceIndex.
  alignas(ServiceIndex) char buf[512];
  size_t needed = 0;
  ASSERT_EQ(3, sqtsxlsv_ListServices(svc, buf, sizeof buf, &needed));
  auto *pairs = reinterpret_cast<ServiceIndex *>(buf);
  EXPECT_STREQ("test", pairs[0].name);
  EXPECT_STREQ("prod", pairs[1].name);
  EXPECT_STREQ("sales", pairs[2].name);
  EXPECT_EQ(3 * sizeof(ServiceIndex) + 5 + 5 + 6, needed);  // the names and their NULs

  size_t small_needed = 0;
  // One pair and six bytes cannot hold three services. The call returns -2 but still reports the
  // full size, so a caller can retry with enough room.
  EXPECT_EQ(-2, sqtsxlsv_ListServices(svc, buf, sizeof(ServiceIndex) + 6, &small_needed));
  EXPECT_EQ(needed, small_needed);
}

TEST_F(Params, MissingOrBadIndexAndEmptyLists) {
  alignas(ServiceIndex) char buf[512];
  size_t needed = 0;
  // An index of 0 counts as bad, and one bad service fails the whole list although a is valid.
  load("snmp.visibleservices = (a, b)\nsnmp.index.a = 1\nsnmp.index.b = 0\n");
  EXPECT_EQ(-1, sqtsxlsv_ListServices(svc, buf, sizeof buf, &needed));
  // Must come before the next load, which overwrites svc.
  sqtsxfre_FreeService(svc);
  // An empty element makes the list count as empty, even though a and b both have valid indexes.
  load("snmp.visibleservices = (a, , b)\nsnmp.index.a = 1\nsnmp.index.b = 2\n");
  EXPECT_EQ(0, sqtsxlsv_ListServices(svc, buf, sizeof buf, &needed));
  EXPECT_EQ(0u, needed);
  sqtsxfre_FreeService(svc);
  load("other = 1\n");
  EXPECT_EQ(0, sqtsxlsv_ListServices(svc, buf, sizeof buf, &needed));
}

// snmp.driver chooses the driver; an unknown name gives no service at all, so
// that a misspelt setting stops the start-up instead of serving nothing.
TEST(DriverChoice, BySettingWithNoopAsDefault) {
  struct Case {
    const char *text;
    const char *driver;  // nullptr: no service
  } cases[] = {
      {"other = 1\n", "noop"},
      {"snmp.driver = noop\n", "noop"},
      {"snmp.driver = AGENTX\n", "agentx"},
      {"snmp.driver = agentx2\n", nullptr},
      {"x = (unbalanced\n", "noop"},
  };
  for (const auto &c : cases) {
    zt::TempDir dir;
    zt::ScopedEnv admin{"XKP_ADMIN", dir.path()};
    zt::write_file(dir / "snmp.zul", c.text);
    // Starts at -1 so that both 0 and 1 show that the call set it.
    int active = -1;
    SubagentService *svc = sqtsxcrt_CreateService(nullptr, "tolvex", 0, nullptr, &active);
    if (!c.driver) {
      EXPECT_EQ(nullptr, svc) << c.text;
      EXPECT_EQ(0, active) << c.text;
      continue;
    }
    ASSERT_NE(nullptr, svc) << c.text;
    EXPECT_STREQ(c.driver, svc->driver->name) << c.text;
    EXPECT_EQ(1, active) << c.text;
    EXPECT_EQ(-1, sqtsxdsc_GetDescriptor(svc)) << "nothing to wake a loop for yet";
    // The parameters read to choose the driver stay with the service.
    long v = 0;
    // rfind at position 0 tests for a prefix. The unbalanced file is skipped because its reads
    // give SQTSX_NOPARAMS, not 0.
    if (std::string(c.text).rfind("x =", 0) != 0) {
      EXPECT_EQ(0, sqtsxgpi_GetParamInt(svc, "absent", 0, &v)) << c.text;
    }
    sqtsxfre_FreeService(svc);
  }
}

// Before anything needs the master (in a process that registers nothing and
// sends no trap) the agentx driver neither connects nor offers a descriptor.
TEST(DriverChoice, AgentxIsQuietUntilNeeded) {
  zt::TempDir dir;
  zt::ScopedEnv admin{"XKP_ADMIN", dir.path()};
  // The socket path lies in the new directory, where nothing has been created.
  zt::write_file(dir / "snmp.zul", "snmp.driver = agentx\nsnmp.agentx.socket = " +
                                       (dir / "nothing-here") + "\n");
  int active = 0;
  SubagentService *svc = sqtsxcrt_CreateService(nullptr, "tolvex", 0, nullptr, &active);
  ASSERT_NE(nullptr, svc);
  EXPECT_EQ(-1, sqtsxdsc_GetDescriptor(svc));
  EXPECT_EQ(-1, sqtsxwai_Wait(svc, 0)) << "the library is not started";
  EXPECT_EQ(0u, sqtsxcap_GetCapabilities(svc)) << "subtrees are registered whole";
  uint32_t first = 0, second = 0;
  EXPECT_EQ(0, sqtsxcnt_GetCounter(svc, &first));
  EXPECT_EQ(0, sqtsxcnt_GetCounter(svc, &second));
  // Equality is allowed, since both reads may fall within one tick.
  EXPECT_LE(first, second) << "the up-time counter does not run backwards";
  sqtsxfre_FreeService(svc);
}

}  // namespace
