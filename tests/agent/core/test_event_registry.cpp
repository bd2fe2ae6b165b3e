// Event registrations: the stored record's layout, storing and listing in a
// real queue file across a reopen, and the results consoles are answered with.
#include "event_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "queue_test_util.h"
#include "user_table.h"

namespace {

using qt::CipherPtr;

EventRegistration Registration(const char *name, const char *owner, uint32_t uid) {
  EventRegistration r{};
  std::strcpy(r.event_name, name);
  std::strcpy(r.object, "sales");
  std::strcpy(r.args, "2 {a b}");
  std::strcpy(r.owner_name, owner);
  r.argc = 2;
  r.fixit_job = 0x01020304;
  r.flags = 5;
  r.owner_word = 0xa0b0c0d0;
  r.interval = 60;
  r.owner_uid = uid;
  return r;
}

uint32_t Word(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Same(const EventRegistration &a, const EventRegistration &b) {
  return std::strcmp(a.event_name, b.event_name) == 0 && std::strcmp(a.object, b.object) == 0 &&
         a.argc == b.argc && std::strcmp(a.args, b.args) == 0 &&
         std::strcmp(a.owner_name, b.owner_name) == 0 && a.fixit_job == b.fixit_job &&
         a.flags == b.flags && a.owner_word == b.owner_word && a.interval == b.interval &&
         a.owner_uid == b.owner_uid;
}

// Stored registrations are files other runs read: every field at its place,
// little-endian, texts cut to their fields and always terminated.
TEST(EventRecord, LayoutRoundTripAndShortRecords) {
  EventRegistration r = Registration("cpu", "ann", 7);
  std::memset(r.owner_name, 'o', sizeof r.owner_name);  // no terminator of its own
  unsigned char rec[QTAEG_RECORD_SIZE];
  qtaegpk_Pack(&r, rec);
  EXPECT_STREQ(reinterpret_cast<char *>(rec), "cpu");
  EXPECT_STREQ(reinterpret_cast<char *>(rec + 80), "sales");
  EXPECT_EQ(rec[160] | rec[161] << 8, 2);
  EXPECT_STREQ(reinterpret_cast<char *>(rec + 162), "2 {a b}");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rec + 242)),
            std::string(QTAEG_OWNER_FIELD - 1, 'o'));
  EXPECT_EQ(Word(rec + 272), 0x01020304u);
  EXPECT_EQ(Word(rec + 276), 5u);
  EXPECT_EQ(Word(rec + 280), 0xa0b0c0d0u);
  EXPECT_EQ(Word(rec + 284), 60u);
  EXPECT_EQ(Word(rec + 288), 7u);

  EventRegistration back{};
  ASSERT_EQ(QTAEG_OK, qtaegunp_Unpack(rec, sizeof rec, &back));
  r.owner_name[QTAEG_OWNER_FIELD - 1] = '\0';
  EXPECT_TRUE(Same(back, r));
  EXPECT_EQ(QTAEG_EQUEUE, qtaegunp_Unpack(rec, sizeof rec - 1, &back));
  EXPECT_EQ(QTAEG_EQUEUE, qtaegunp_Unpack(nullptr, sizeof rec, &back));
}

class EventQueue : public ::testing::Test {
 protected:
  EventQueue() : home_("ZULMAR_HOME", dir_.path()), cipher_(qt::makeCipher("eventkey")) {
    std::filesystem::create_directories(dir_ / "network/agent");
    ctx_.agent_dir = agent_dir_;
    ctx_.cipher = cipher_.get();
    ctx_.cipher_ready = 1;
  }
  ~EventQueue() override {
    if (ctx_.event_queue) {
      EXPECT_EQ(QTAEG_OK, qtaegcls_CloseEQ(&ctx_));
    }
  }
  std::vector<std::pair<uint32_t, EventRegistration>> Rows() {
    std::vector<std::pair<uint32_t, EventRegistration>> rows;
    EXPECT_EQ(QTAEG_OK, qtaegsho_ShowEventReg(&ctx_, &rows));
    return rows;
  }

  zt::TempDir dir_;
  zt::ScopedEnv home_;
  CipherPtr cipher_;
  char agent_dir_[6] = "agent";
  AgentContext ctx_{};
};

// What is stored comes back in order under the id its entry gave, also after
// the queue was closed and opened again; without an open queue nothing is.
TEST_F(EventQueue, StoredRegistrationsAreListedUnderTheirIds) {
  const EventRegistration cpu = Registration("cpu", "ann", 3), star = Registration("*", "bob", 4);
  QueueLink link{};
  EXPECT_EQ(QTAEG_EQUEUE, qtaegsto_StoreRegistration(&ctx_, &cpu, &link));

  ASSERT_EQ(QTAEG_OK, qtaegcin_CommInitEQ(&ctx_));
  EXPECT_TRUE(Rows().empty());
  QueueLink first{}, second{};
  ASSERT_EQ(QTAEG_OK, qtaegsto_StoreRegistration(&ctx_, &cpu, &first));
  ASSERT_EQ(QTAEG_OK, qtaegsto_StoreRegistration(&ctx_, &star, &second));
  EXPECT_NE(first.block, 0u);
  EXPECT_NE(first.block, second.block);

  for (int reopened = 0; reopened < 2; reopened++) {
    SCOPED_TRACE(reopened);
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, first.block);
    EXPECT_TRUE(Same(rows[0].second, cpu));
    EXPECT_EQ(rows[1].first, second.block);
    EXPECT_TRUE(Same(rows[1].second, star));
    ASSERT_EQ(QTAEG_OK, qtaegcls_CloseEQ(&ctx_));
    ASSERT_EQ(QTAEG_OK, qtaegcin_CommInitEQ(&ctx_));
  }

  // Only the owner named takes a registration out; another owner's id answers as an unknown one.
  EXPECT_EQ(QTAEG_EQUEUE, qtaegcrg_CancelRegistration(&ctx_, first.block, "bob"));
  EXPECT_EQ(QTAEG_OK, qtaegcrg_CancelRegistration(&ctx_, first.block, "ann"));
  EXPECT_EQ(QTAEG_EQUEUE, qtaegcrg_CancelRegistration(&ctx_, first.block, "ann"));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, second.block);
}

// The queue with the console user ann, for registrations made step by step.
class KeptRegistration : public EventQueue {
 protected:
  void SetUp() override {
    ASSERT_EQ(QTAEG_OK, qtaegcin_CommInitEQ(&ctx_));
    ASSERT_EQ(0, qtaeuini_InitUQ(&ctx_, 1));
    UserInfo u{const_cast<char *>("tcp"), const_cast<char *>("here"), const_cast<char *>(""), 20,
               30};
    uint32_t id = 0;
    ASSERT_EQ(0, qtaeuadd_AddUser(&ctx_, "ann", &u, &id));
  }
  ~KeptRegistration() override {
    if (ctx_.users) static_cast<void>(qtaeucls_CloseUserTable(&ctx_, nullptr, 0, nullptr));
  }
  // Whether a registration of event is listed, under id when id is not 0.
  bool Listed(const char *event, uint32_t id = 0) {
    for (const auto &row : Rows())
      if (std::strcmp(row.second.event_name, event) == 0 && (id == 0 || row.first == id))
        return true;
    return false;
  }
};

// A registration whose test runs elsewhere (a lane) is begun (checked and
// stored) and ended by the test's outcome. While it is under way the same
// event is a duplicate; a refused one leaves nothing stored; one cancelled
// meanwhile is answered as an unknown id, and a registration stored after
// that cancel stays.
TEST_F(KeptRegistration, TheTestsOutcomeEndsIt) {
  RegistrationRequest req{};
  req.event_name = const_cast<char *>("cpu");
  req.object = const_cast<char *>("sales");
  req.args = const_cast<char *>("");
  req.owner.name = const_cast<char *>("ann");
  struct Case {
    const char *what;
    int added;            // the test's outcome
    bool cancelled;       // the owner cancels it while it is tested
    EventRegResult want;  // the answer
  };
  const Case cases[] = {
      {"accepted", 1, false, QTAEG_OK},
      {"refused", 2, false, QTAEG_ENAME},
      {"no script", 3, false, QTAEG_ENOMEM},
      {"no monitor", 0, false, QTAEG_EMONITOR},
      {"accepted after its cancel", 1, true, QTAEG_EQUEUE},
      {"refused after its cancel", 2, true, QTAEG_ENAME},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EventRegistration reg{};
    QueueLink link{};
    ASSERT_EQ(QTAEG_OK, qtaegrgb_BeginRegistration(&ctx_, &req, 60, &reg, &link));
    EXPECT_TRUE(Listed("cpu", link.block));
    EventRegistration again{};
    QueueLink again_link{};
    EXPECT_EQ(QTAEG_EDUP, qtaegrgb_BeginRegistration(&ctx_, &req, 60, &again, &again_link));
    if (c.cancelled) {
      ASSERT_EQ(QTAEG_OK, qtaegcrg_CancelRegistration(&ctx_, link.block, "ann"));
      const EventRegistration other = Registration("mem", "ann", reg.owner_uid);
      QueueLink taken{};
      ASSERT_EQ(QTAEG_OK, qtaegsto_StoreRegistration(&ctx_, &other, &taken));
    }
    uint32_t id = 99;
    EXPECT_EQ(c.want, qtaegrge_EndRegistration(&ctx_, &reg, link, c.added, &id));
    EXPECT_EQ(c.want == QTAEG_OK ? link.block : 0u, id);
    EXPECT_EQ(c.want == QTAEG_OK, Listed("cpu"));
    EXPECT_EQ(c.cancelled, Listed("mem"));
    for (const auto &row : Rows())
      ASSERT_EQ(QTAEG_OK, qtaegcrg_CancelRegistration(&ctx_, row.first, "ann"));
  }
  // Without a monitor's test nothing is evaluated, and the text says why.
  EventRegistration reg{};
  QueueLink link{};
  ASSERT_EQ(QTAEG_OK, qtaegrgb_BeginRegistration(&ctx_, &req, 60, &reg, &link));
  std::string text;
  EXPECT_EQ(0, qtaegrgt_TestRegistration(&ctx_, &reg, link.block, &text));
  EXPECT_EQ("events are not evaluated by this process", text);
}

// The results travel to consoles as reply statuses: each keeps its number,
// and every one has a text of its own.
TEST(EventRegResults, NumbersAreFixedAndEveryResultHasItsOwnText) {
  const struct {
    EventRegResult result;
    int number;
  } fixed[] = {{QTAEG_OK, 0},         {QTAEG_EQUEUE, 1},    {QTAEG_ENAME, 2},
               {QTAEG_ENOMEM, 3},     {QTAEG_EMONITOR, 4},  {QTAEG_EDUP, 5},
               {QTAEG_EEMPTY, 8},     {QTAEG_ETOOLONG, 9},  {QTAEG_ENOOWNER, 11},
               {QTAEG_EFIXITDUP, 12}, {QTAEG_ENOFIXIT, 13}, {QTAEG_EINTERVAL, 14},
               {QTAEG_EBADNAME, 15}};
  for (const auto &f : fixed) EXPECT_EQ(int(f.result), f.number);
  std::vector<std::string> seen;
#define QTAEG_RESULT_SEEN(name, number, text) seen.push_back(qtaegrtx_ResultText(number));
  QTAEG_RESULT_LIST(QTAEG_RESULT_SEEN)
#undef QTAEG_RESULT_SEEN
  ASSERT_EQ(seen.size(), std::size(fixed));
  for (size_t i = 0; i < seen.size(); i++) {
    EXPECT_FALSE(seen[i].empty());
    for (size_t k = 0; k < i; k++) EXPECT_NE(seen[i], seen[k]);
  }
  EXPECT_STREQ(qtaegrtx_ResultText(6), "unknown event registration result");
}

}  // namespace
