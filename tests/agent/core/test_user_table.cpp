// Console-user table: the stored record, additions and changes through the
// communication process's mirror, lookups by name and id in both processes'
// views, restarts, long addresses in side files, and the owners of "*"
// registrations.
#include "user_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "queue_agent.h"
#include "queue_format.h"
#include "queue_test_util.h"
#include "report_queues.h"

namespace {

using namespace qt;

// Two contexts work on one agent directory inside a temporary home: comm_ is opened with a mirror,
// as the communication process does, and work_ normally without one, so that a test can write
// through the first and check what the second reads from the file.
class UserTableTest : public ::testing::Test {
 protected:
  UserTableTest() : home_("ZULMAR_HOME", dir_.path()), cipher_(makeCipher("userkey!")) {
    std::filesystem::create_directories(dir_ / "network/agent");
    agentDir_ = "agent";
  }
  ~UserTableTest() override {
    // Runs before the members are destroyed, so the directory and environment still exist while a
    // table is closed. Closing sets users to null, so a table that a test closed itself is skipped
    // here.
    for (AgentContext *c : {&comm_, &work_})
      if (c->users) static_cast<void>(qtaeucls_CloseUserTable(c, nullptr, 0, nullptr));
  }
  // Wipes the context without closing it, so an open table must be closed before its context is
  // passed in again. An ASSERT ends only this function, not the calling test.
  void init(AgentContext &ctx, int mirror) {
    std::memset(&ctx, 0, sizeof ctx);
    ctx.agent_dir = agentDir_.data();
    ctx.cipher = cipher_.get();
    ctx.cipher_ready = 1;
    ASSERT_EQ(qtaeuini_InitUQ(&ctx, mirror), 0);
    ASSERT_NE(ctx.users, nullptr);
    EXPECT_EQ(ctx.users->mirror != nullptr, mirror != 0);
  }
  // Gives back the assigned id. The id starts at 0, so a failed addition, which is recorded but
  // does not stop the test, shows up as 0 in the caller's comparison.
  std::uint32_t add(const char *name, const char *proto, const char *addr, const char *lang,
                    std::uint32_t jobs = 20, std::uint32_t events = 30) {
    UserInfo u{const_cast<char *>(proto), const_cast<char *>(addr), const_cast<char *>(lang), jobs, events};
    std::uint32_t id = 0;
    EXPECT_EQ(qtaeuadd_AddUser(&comm_, name, &u, &id), 0) << name;
    return id;
  }
  // Owns copies of the texts, because the buffers handed out by the lookup are freed before info
  // returns.
  struct Got {
    std::string name, proto, addr, lang;
    std::uint32_t jobs, events;
  };
  // Fills g only on success; after an error it keeps its earlier content, so callers check the
  // result before reading it. The name and the texts inside UserInfo are released separately, the
  // name with free and the rest by the table's own function.
  int info(AgentContext &ctx, std::uint32_t id, Got *g) {
    char *name = nullptr;
    UserInfo u{};
    int rc = qtaeuinf_GetUserInfo(&ctx, id, &name, &u);
    if (rc == 0) {
      *g = {name, u.protocol, u.address, u.language, u.max_job_stat, u.max_evt_rpt};
      std::free(name);
      qtaeufri_FreeUserInfo(&u);
    }
    return rc;
  }

  // Adds users u1 and u2 through the mirror, u2 with address addr, and closes
  // the table.
  void addTwoUsers(const std::string &addr) {
    // Expects ids 1 and 2, so the directory must not hold any users yet. The pinned id 2 is what
    // readsUserTwo later looks up.
    init(comm_, 1);
    EXPECT_EQ(add("u1", "tcp", "a1", "us"), 1u);
    EXPECT_EQ(add("u2", "tcp", addr.c_str(), "us"), 2u);
    ASSERT_EQ(qtaeucls_CloseUserTable(&comm_, nullptr, 0, nullptr), 0);
  }
  // Opens the table as each process does (through the mirror and in the
  // file alone) and reads user 2 with address addr.
  void readsUserTwo(const std::string &addr) {
    // Each context is closed before the next one opens, so the second pass reads what is on disk,
    // and the helper can be called repeatedly with the same contexts.
    for (auto [ctx, mirror] : {std::pair{&comm_, 1}, std::pair{&work_, 0}}) {
      init(*ctx, mirror);
      Got g;
      ASSERT_EQ(info(*ctx, 2, &g), 0) << (mirror ? "in the mirror" : "in the file");
      EXPECT_EQ(g.addr, addr);
      ASSERT_EQ(qtaeucls_CloseUserTable(ctx, nullptr, 0, nullptr), 0);
    }
  }

  // Declaration order matters: home_ is built from dir_.path(), so dir_ must come first.
  // Destruction runs the other way, restoring the environment before the directory goes.
  zt::TempDir dir_;
  zt::ScopedEnv home_;
  CipherPtr cipher_;
  std::string agentDir_;
  AgentContext comm_{};
  AgentContext work_{};
};

// Builds a record by hand, so the byte layout is checked apart from any queue file.
TEST(UserRecordTest, LayoutAndUnpack) {
  std::vector<unsigned char> rec;
  std::uint32_t off[4];
  qtaeuput_PutText(&rec, "ann", &off[0]);
  qtaeuput_PutText(&rec, "tcp", &off[1]);
  qtaeuput_PutText(&rec, nullptr, &off[2]);
  qtaeuput_PutText(&rec, "us", &off[3]);
  // The first text put into an empty record makes room for the 28-byte fixed part. From there
  // "ann" and its NUL take 4 bytes (28 to 32), "tcp" takes 4 (to 36), the absent text 1 (to 37)
  // and "us" 3, which gives a record of 40 bytes.
  EXPECT_EQ(off[0], 28u);
  EXPECT_EQ(off[1], 32u);
  EXPECT_EQ(off[2], 36u) << "an absent text is a single NUL";
  EXPECT_EQ(off[3], 37u);
  // PutText only reports where a text went; the caller stores the offsets, four little-endian
  // words at 0, 4, 8 and 12, in the order name, protocol, address, language. The two limits follow
  // at 20 and 24.
  for (int i = 0; i < 4; i++) setLe32(rec, 4 * i, off[i]);
  setLe32(rec, 20, 7);
  setLe32(rec, 24, 9);
  UserRecordView v;
  ASSERT_EQ(qtaeuunp_Unpack(rec.data(), static_cast<std::uint32_t>(rec.size()), &v), 0);
  EXPECT_STREQ(v.name, "ann");
  EXPECT_STREQ(v.address, "");
  EXPECT_STREQ(v.language, "us");
  EXPECT_EQ(v.max_job_stat, 7u);
  EXPECT_EQ(v.max_evt_rpt, 9u);

  struct {
    const char *what;
    std::size_t field;
    std::uint32_t value;
  } bad[] = {{"offset into the fixed part", 0, 12},
             {"offset beyond the record", 8, 400},
             {"text without terminator", 12, static_cast<std::uint32_t>(rec.size() - 1)}};
  for (const auto &b : bad) {
    // Each case starts from a fresh copy of the good record, so one defect alone must cause the
    // refusal.
    std::vector<unsigned char> r = rec;
    setLe32(r, b.field, b.value);
    // The language offset now points at byte 39, the last one. Its NUL would make a valid empty
    // text, so it is overwritten to leave no terminator before the record ends.
    if (b.field == 12) r.back() = 'x';
    EXPECT_EQ(qtaeuunp_Unpack(r.data(), static_cast<std::uint32_t>(r.size()), &v), QUEUE_EDAMAGED) << b.what;
  }
  // The buffer still holds 40 bytes; the length passed in, 20, is what has to be checked against
  // the 28 bytes of the fixed part.
  EXPECT_EQ(qtaeuunp_Unpack(rec.data(), 20, &v), QUEUE_EDAMAGED) << "shorter than the fixed part";
}

TEST_F(UserTableTest, AddLookUpAndStoredForm) {
  init(comm_, 1);
  // The hook is a lambda without captures, so it can reach only a variable with static storage.
  // Clearing it keeps a repeated run in the same process from seeing old ids.
  static std::vector<std::uint32_t> added;
  added.clear();
  comm_.users->on_added = [](AgentContext *, std::uint32_t id) {
    added.push_back(id);
    return 0;
  };
  EXPECT_EQ(add("alice", "tcp", "(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1))", "us"), 1u)
      << "the first user of a new file gets id 1";
  EXPECT_EQ(add("bob", "ipc", "(ADDRESS=(PROTOCOL=ipc)(KEY=b))", "de", 5, 6), 2u);
  EXPECT_EQ(added, (std::vector<std::uint32_t>{1, 2})) << "report queues opened for each new user";

  std::uint32_t id = 0;
  EXPECT_EQ(qtaeuuid_GetUserId(&comm_, "bob", &id), 0);
  EXPECT_EQ(id, 2u);
  // A prefix of a stored name must not match, and a miss resets the id, which still held 2 from
  // the lookup before.
  EXPECT_EQ(qtaeuuid_GetUserId(&comm_, "bo", &id), QTAEU_ENOUSER);
  EXPECT_EQ(id, 0u);
  Got g;
  ASSERT_EQ(info(comm_, 2, &g), 0);
  EXPECT_EQ(g.name, "bob");
  EXPECT_EQ(g.proto, "ipc");
  EXPECT_EQ(g.lang, "de");
  EXPECT_EQ(g.jobs, 5u);
  EXPECT_EQ(g.events, 6u);
  // In the mirror, entries are found by a tag equal to the user id, so an unknown id is a missing
  // tag. The file view answers QUEUE_EEMPTY for the same question.
  EXPECT_EQ(info(comm_, 3, &g), QUEUE_ENOTAG);

  // The file's record: offsets, limits, texts, length rounded to 8; tag 0.
  QueueData d{};
  // Starts at 99 so that the 0 expected below must have been written by the call. In the file the
  // id is the first number of the entry's link, not its tag.
  std::uint32_t tag = 99;
  ASSERT_EQ(qtaqrec_GetRecord(comm_.users->file, QueueLink{1, 0, 0}, &d, &tag), 0);
  EXPECT_EQ(tag, 0u);
  std::string addr = "(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1))";
  // The texts have 5, 3, 40 and 2 bytes, 50 together; adding 36 gives 86, which is rounded up to
  // 88.
  EXPECT_EQ(d.length, qfmt::round8(static_cast<std::uint32_t>(5 + 3 + addr.size() + 2 + 36)));
  Bytes b = bytesOf(d);
  EXPECT_EQ(le32(b, 0), 28u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[le32(b, 8)])), addr);
  EXPECT_EQ(le32(b, 16), 0u);
  EXPECT_EQ(le32(b, 20), 20u);
  EXPECT_EQ(le32(b, 24), 30u);
  qtaqfre_FreeData(comm_.users->file, &d);

  EXPECT_EQ(qtaeucnt_CountUsers(&comm_), 2u);
  std::uint32_t ids[4] = {};
  std::uint32_t filled = 0;
  // The capacity counts ids, not bytes. A list too short for all users is still a success, with
  // filled telling how many were written.
  EXPECT_EQ(qtaeuids_ListUserIds(&comm_, ids, 1, &filled), 0);
  EXPECT_EQ(filled, 1u);
  EXPECT_EQ(qtaeuids_ListUserIds(&comm_, ids, 4, &filled), 0);
  EXPECT_EQ(filled, 2u);
  EXPECT_EQ(ids[1], 2u);
}

TEST_F(UserTableTest, RefusedAdditionsChangeNothing) {
  init(comm_, 1);
  // An address of 4096 bytes is accepted in the restart test, so 4097 is the shortest one refused.
  std::string longAddr(4097, 'a'), longName(129, 'n'), longProto(11, 'p'), longLang(129, 'l');
  UserInfo u{const_cast<char *>("tcp"), longAddr.data(), const_cast<char *>("us"), 1, 1};
  std::uint32_t id = 77;
  EXPECT_EQ(qtaeuadd_AddUser(&comm_, "x", &u, &id), QTAEU_ETOOLONG);
  // The field that was too long is made valid again before the next one is spoilt, so each refusal
  // can be traced to a single text.
  u.address = const_cast<char *>("a");
  EXPECT_EQ(qtaeuadd_AddUser(&comm_, longName.c_str(), &u, &id), QTAEU_ETOOLONG);
  u.protocol = longProto.data();
  EXPECT_EQ(qtaeuadd_AddUser(&comm_, "x", &u, &id), QTAEU_ETOOLONG);
  u.protocol = const_cast<char *>("tcp");
  u.language = longLang.data();
  EXPECT_EQ(qtaeuadd_AddUser(&comm_, "x", &u, &id), QTAEU_ETOOLONG);
  // The language is still too long here, so the expected result also fixes the order of the
  // checks: a missing name is reported first.
  EXPECT_EQ(qtaeuadd_AddUser(&comm_, "", &u, &id), QTAEU_ENOUSER);
  EXPECT_EQ(qtaeuadd_AddUser(&comm_, nullptr, &u, &id), QTAEU_ENOUSER);
  // The caller's id is left as it was by a refused addition, not set to 0.
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(qtaeucnt_CountUsers(&comm_), 0u);
  EXPECT_EQ(qtaqcnt_Count(comm_.users->mirror), 0);

  // The work process has no mirror: additions and changes do nothing.
  init(work_, 0);
  // Makes the user valid again, so the calls below return 0 because there is no mirror and not
  // because of a check. Even changing id 1, which does not exist, succeeds.
  u.language = const_cast<char *>("us");
  EXPECT_EQ(qtaeuadd_AddUser(&work_, "w", &u, &id), 0);
  EXPECT_EQ(qtaeumod_ModifyUser(&work_, 1, &u), 0);
  EXPECT_EQ(qtaeucnt_CountUsers(&work_), 0u);
}

TEST_F(UserTableTest, ModifyStoresEveryChangeTheLanguageAloneToo) {
  init(comm_, 1);
  std::uint32_t id = add("carol", "tcp", "addr-1", "us", 1, 2);
  // Opened before the changes are made, so the later reads through work_ show that it sees the
  // file's current state and not a copy taken at opening.
  init(work_, 0);

  // Repeats the stored protocol, address and limits; only the language differs, so a comparison
  // that left it out would skip the write.
  UserInfo u{const_cast<char *>("tcp"), const_cast<char *>("addr-1"), const_cast<char *>("fr"), 1, 2};
  ASSERT_EQ(qtaeumod_ModifyUser(&comm_, id, &u), 0);
  Got g;
  ASSERT_EQ(info(comm_, id, &g), 0);
  EXPECT_EQ(g.lang, "fr") << "mirror";
  ASSERT_EQ(info(work_, id, &g), 0);
  EXPECT_EQ(g.lang, "fr") << "file, as the work process reads it";
  EXPECT_EQ(g.name, "carol") << "the stored name stays";

  // The longer address makes the record outgrow the one first stored, so the change cannot depend
  // on the new record fitting into the old length.
  std::string addr(300, 'z');
  UserInfo v{const_cast<char *>("ipc"), addr.data(), const_cast<char *>("it"), 8, 9};
  ASSERT_EQ(qtaeumod_ModifyUser(&comm_, id, &v), 0);
  ASSERT_EQ(info(work_, id, &g), 0);
  EXPECT_EQ(g.proto, "ipc");
  EXPECT_EQ(g.addr, addr);
  EXPECT_EQ(g.jobs, 8u);
  EXPECT_EQ(g.events, 9u);

  // Id 0 has a result of its own, distinct from an id that is merely not in use.
  EXPECT_EQ(qtaeumod_ModifyUser(&comm_, 0, &v), QTAEU_EUSERID0);
  EXPECT_EQ(qtaeumod_ModifyUser(&comm_, 42, &v), QTAEU_ENOUSER);
  std::string longAddr(4097, 'a');
  v.address = longAddr.data();
  EXPECT_EQ(qtaeumod_ModifyUser(&comm_, id, &v), QTAEU_ETOOLONG);
  // The refused change must leave the previous address readable, not a cut or empty one.
  ASSERT_EQ(info(comm_, id, &g), 0);
  EXPECT_EQ(g.addr, addr);
}

TEST_F(UserTableTest, UsersSurviveARestartWithTheirIdsAndLongAddresses) {
  init(comm_, 1);
  std::string longAddr(4096, 'L');
  EXPECT_EQ(add("u1", "tcp", "a1", "us"), 1u);
  EXPECT_EQ(add("u2", "tcp", longAddr.c_str(), "us"), 2u) << "a record over 4028 bytes: side file";
  EXPECT_EQ(add("u3", "tcp", "a3", "us"), 3u);
  QueueData d{};
  // Fetches the stored entry itself to see its kind: user 2 must really be in a side file, or the
  // reads after the restart would not exercise that path.
  ASSERT_EQ(qtaqdat_GetData(comm_.users->file, QueueLink{2, 0, 0}, &d, nullptr), 0);
  EXPECT_EQ(d.kind, QUEUE_KIND_SIDEFILE);
  qtaqfre_FreeData(comm_.users->file, &d);
  ASSERT_EQ(qtaeucls_CloseUserTable(&comm_, nullptr, 0, nullptr), 0);
  EXPECT_EQ(comm_.users, nullptr);

  init(comm_, 1);
  // Both views are open at once on the same file, so the loop compares a mirror loaded at opening
  // with lookups made directly in the file.
  init(work_, 0);
  for (AgentContext *ctx : {&comm_, &work_}) {
    for (std::uint32_t want : {1u, 2u, 3u}) {
      std::uint32_t id = 0;
      std::string name = "u" + std::to_string(want);
      EXPECT_EQ(qtaeuuid_GetUserId(ctx, name.c_str(), &id), 0) << name;
      EXPECT_EQ(id, want) << name << (ctx == &work_ ? " in the file" : " in the mirror");
    }
    Got g;
    ASSERT_EQ(info(*ctx, 2, &g), 0);
    EXPECT_EQ(g.addr, longAddr);
  }
  // The mirror holds the users in the reverse order of the file.
  QueueListItem items[3];
  std::uint32_t filled = 0;
  // The size is given in bytes. Each item's tag is the user id, so the list starting at the head
  // runs 3, 2, 1.
  ASSERT_EQ(qtaqlst_ListEntries(comm_.users->mirror, QueueHeadMarker, items, sizeof items, &filled), 0);
  ASSERT_EQ(filled, 3u);
  EXPECT_EQ(items[0].tag, 3u);
  EXPECT_EQ(items[2].tag, 1u);
  Got g;
  EXPECT_EQ(info(work_, 9, &g), QUEUE_EEMPTY) << "no entry with that id in the file";
}

// A process whose home is reached through a symbolic link spells the agent
// directory otherwise than the one that added the users: its opening keeps
// the side file of a user with a long address, and every process, whatever
// its spelling, still opens the table and reads that user.
TEST_F(UserTableTest, AHomeThroughASymbolicLinkKeepsLongAddresses) {
  const std::string longAddr(4096, 'L');
  addTwoUsers(longAddr);
  zt::TempDir elsewhere;
  const std::string link = elsewhere / "home";
  ASSERT_EQ(symlink(dir_.path().c_str(), link.c_str()), 0);
  // The link comes twice: the last pass shows that opening under the real path has not dropped the
  // side file for the other spelling either.
  for (const std::string &home : {link, dir_.path(), link}) {
    SCOPED_TRACE(home);
    // Overrides the fixture's setting for one pass and restores it at the end of the pass, after
    // both contexts have been closed.
    zt::ScopedEnv through("ZULMAR_HOME", home);
    readsUserTwo(longAddr);
  }
}

// A process whose ZULMAR_HOME is relative to its working directory adds a user
// with a long address (kept in a side file); a process working elsewhere with
// the absolute home opens the table and reads that user.
TEST_F(UserTableTest, AUserAddedUnderARelativeHomeIsReadFromAnywhere) {
  // The old directory is saved by the member initializer, which runs before the constructor body
  // changes it; the destructor goes back there.
  struct WorkIn {
    std::filesystem::path was = std::filesystem::current_path();
    explicit WorkIn(const std::filesystem::path &dir) { std::filesystem::current_path(dir); }
    ~WorkIn() { std::filesystem::current_path(was); }
  };
  const std::filesystem::path home(dir_.path());
  const std::string longAddr(4096, 'R');
  {
    // The relative home is the last component of the temporary directory, so it resolves only
    // while the parent is the working directory. At the end of the block the absolute home comes
    // back first, then the old working directory.
    WorkIn there(home.parent_path());
    zt::ScopedEnv relative("ZULMAR_HOME", home.filename().string());
    addTwoUsers(longAddr);
  }
  zt::TempDir elsewhere;
  // Declared after the temporary directory, so the process leaves that directory before it is
  // removed.
  WorkIn there(elsewhere.path());
  readsUserTwo(longAddr);
}

// One flipped byte of an entry count: opening the table, looking a user up,
// walking the registrations and clearing a status queue answer an error
// instead of sizing a list by the count.
TEST_F(UserTableTest, DamagedEntryCountIsAnErrorNotACrash) {
  init(comm_, 1);
  add("u1", "tcp", "a1", "us");
  add("u2", "tcp", "a2", "us");
  QueueFileName fn;
  ASSERT_EQ(qtaqagn_AgentQueueName(&comm_, "ereg", &fn), 0);
  QueueCreateRecord rec{1, fn, 292, 100, 0};
  QueueStatus code = QueueResult::Ok;
  HandlePtr ereg(qtaqtc_TestAndCreate(&comm_, &rec, &code));
  ASSERT_NE(ereg, nullptr) << code;
  Bytes reg(292, 0);
  // A wildcard registration is really stored, so the 0 owners expected later come from the damaged
  // count and not from an empty queue.
  reg[0] = '*';
  QueueData d = dataOf(reg);
  ASSERT_EQ(qtaqins_Enqueue(ereg.get(), &d, 0, QueueTailMarker, nullptr), 0);
  // The handles and the table are closed before the files are altered, so the reopened queues have
  // to read the damaged bytes from disk.
  ereg.reset();
  QueueFileName sfn;
  ASSERT_EQ(qtaqagn_AgentQueueName(&comm_, "jstat1", &sfn), 0);
  QueueCreateRecord srec{1, sfn, 256, 100, 0};
  HandlePtr st(qtaqtc_TestAndCreate(&comm_, &srec, &code));
  ASSERT_NE(st, nullptr) << code;
  ASSERT_EQ(qtaqins_Enqueue(st.get(), &d, 0, QueueTailMarker, nullptr), 0);
  st.reset();
  ASSERT_EQ(qtaeucls_CloseUserTable(&comm_, nullptr, 0, nullptr), 0);
  for (const char *q : {"user", "ereg", "jstat1"}) {
    std::string path = dir_ / ("network/agent/" + std::string(q) + ".q");
    Bytes b = readFile(path);
    // The count becomes huge while the stored entries stay as they were, so code that sized a list
    // by it would ask for far too much memory.
    b[27] ^= 0x40;  // the high byte of the entry count
    writeFile(path, b);
    // Without the journal, the next opening has only the altered file to go by.
    unlink((path + "-journal").c_str());
  }

  // Set up by hand because init asserts that opening succeeds, and here it has to fail.
  std::memset(&comm_, 0, sizeof comm_);
  comm_.agent_dir = agentDir_.data();
  comm_.cipher = cipher_.get();
  comm_.cipher_ready = 1;
  EXPECT_NE(qtaeuini_InitUQ(&comm_, 1), 0) << "the mirror cannot be loaded";
  std::memset(&work_, 0, sizeof work_);
  work_.agent_dir = agentDir_.data();
  work_.cipher = cipher_.get();
  work_.cipher_ready = 1;
  // Opening without a mirror does not load the entries, so it succeeds and the damage shows only
  // at the first lookup.
  ASSERT_EQ(qtaeuini_InitUQ(&work_, 0), 0);
  std::uint32_t id = 0;
  EXPECT_NE(qtaeuuid_GetUserId(&work_, "u1", &id), 0);
  ereg.reset(qtaqtc_TestAndCreate(&work_, &rec, &code));
  ASSERT_NE(ereg, nullptr) << code;
  std::uint32_t ids[4] = {};
  // This function returns a number of owners and has no error code, so damage is reported as none
  // found.
  EXPECT_EQ(qtaeustr_WildcardOwners(&work_, ereg.get(), ids, sizeof ids), 0u);
  st.reset(qtaqtc_TestAndCreate(&work_, &srec, &code));
  ASSERT_NE(st, nullptr) << code;
  EXPECT_NE(qtajtclr_ClearQueue(&work_, st.get(), "u1"), 0);
}

TEST_F(UserTableTest, WildcardOwnersInQueueOrder) {
  init(comm_, 1);
  QueueFileName fn;
  ASSERT_EQ(qtaqagn_AgentQueueName(&comm_, "ereg", &fn), 0);
  EXPECT_EQ(fn.directory, dir_ / "network/agent");
  QueueCreateRecord rec{1, fn, 292, 100, 0};
  QueueStatus code = QueueResult::Ok;
  HandlePtr ereg(qtaqtc_TestAndCreate(&comm_, &rec, &code));
  ASSERT_NE(ereg, nullptr) << code;
  struct {
    const char *event;
    std::uint32_t owner;
  } regs[] = {{"*", 2}, {"cpu", 3}, {"*", 5}};
  for (const auto &r : regs) {
    Bytes b(292, 0);
    std::memcpy(b.data(), r.event, std::strlen(r.event));
    // The event text starts the 292-byte record and the owner's id is its last four bytes,
    // little-endian at 288.
    setLe32(b, 288, r.owner);
    QueueData d = dataOf(b);
    ASSERT_EQ(qtaqins_Enqueue(ereg.get(), &d, 0, QueueTailMarker, nullptr), 0);
  }
  std::uint32_t ids[4] = {};
  // The capacity is in bytes here, unlike in ListUserIds: 16 bytes hold four ids, and the 4 bytes
  // passed below hold one. The "cpu" owner, 3, is left out and the others keep their queue order.
  EXPECT_EQ(qtaeustr_WildcardOwners(&comm_, ereg.get(), ids, sizeof ids), 2u);
  EXPECT_EQ(ids[0], 2u);
  EXPECT_EQ(ids[1], 5u);
  EXPECT_EQ(qtaeustr_WildcardOwners(&comm_, ereg.get(), ids, 4), 1u) << "as many as fit";
  EXPECT_EQ(qtaeustr_WildcardOwners(&comm_, nullptr, ids, sizeof ids), 0u);
}

}  // namespace

namespace {

// The table's results stay its own where another module's code passes
// through: a user file that is not a queue file is the queue's failure
// (number 3, as the table's own Create), and a failed report-queue hook is
// the report queues' code (number 1, as the table's own NoMemory); typed,
// neither is taken for the other.
TEST_F(UserTableTest, CarriedCodesStayApartFromTheTablesOwn) {
  writeFile(dir_ / "network/agent/user.q", Bytes(4096, 0x5a));
  std::memset(&comm_, 0, sizeof comm_);
  comm_.agent_dir = agentDir_.data();
  comm_.cipher = cipher_.get();
  comm_.cipher_ready = 1;
  UserStatus opened = qtaeuini_InitUQ(&comm_, 1);
  EXPECT_EQ(opened.result(), UserResult::Queue) << opened.text();
  EXPECT_NE(opened.queue(), QueueResult::Ok);
  // A carried failure keeps the number and text of the queue's own code; only result() tells which
  // module it came from.
  EXPECT_EQ(opened.number(), static_cast<int>(opened.queue()));
  EXPECT_STREQ(opened.text(), qtaqrtx_ResultText(opened.queue()));
  EXPECT_EQ(comm_.users, nullptr);

  // The bad file has to go first, so that init can create a new user file in its place.
  std::filesystem::remove(dir_ / "network/agent/user.q");
  init(comm_, 1);
  comm_.users->on_added = [](AgentContext *, std::uint32_t) {
    return static_cast<int>(QTAES_ENOMEM);
  };
  UserInfo u{const_cast<char *>("tcp"), const_cast<char *>("a"), const_cast<char *>("us"), 1, 1};
  std::uint32_t id = 0;
  UserStatus added = qtaeuadd_AddUser(&comm_, "ann", &u, &id);
  EXPECT_EQ(added.result(), UserResult::Reports);
  EXPECT_EQ(added.number(), QTAES_ENOMEM);
  // The numbers are equal, so this comparison holds only because the status also keeps its origin.
  EXPECT_FALSE(added == UserResult::NoMemory);
  EXPECT_EQ(id, 0u) << "no id for a user whose report queues are missing";
}

TEST(UserTableResults, EveryResultHasItsOwnText) {
  std::vector<std::string> seen;
  // The list is written out by hand, so a new result must be added here to be covered. Each text
  // is compared with all earlier ones, which finds any duplicate pair.
  for (UserResult r : {UserResult::Ok, UserResult::NoMemory, UserResult::Create, UserResult::NoUser,
                       UserResult::TooLong, UserResult::UserId0, UserResult::NoPath,
                       UserResult::BadAddress, UserResult::Queue, UserResult::Reports}) {
    std::string t = qtaeurtx_ResultText(r);
    EXPECT_FALSE(t.empty());
    for (const std::string &s : seen) EXPECT_NE(t, s);
    seen.push_back(t);
  }
  // 55 matches none of the results listed above, so it must reach the fallback text.
  EXPECT_STREQ(qtaeurtx_ResultText(static_cast<UserResult>(55)), "unknown user table result");
}

}  // namespace
