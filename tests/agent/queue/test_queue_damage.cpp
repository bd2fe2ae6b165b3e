// Damaged queue files: truncated, overwritten or contradictory files give a
// clear code from every operation that meets the damage, never a crash or a
// read beyond a buffer; a broken or foreign journal is ignored.
#include <functional>

#include "queue_format.h"
#include "queue_test_util.h"

namespace {

using namespace qt;

class QueueDamageTest : public QueueFixture {
 protected:
  // A plain queue of 256-byte blocks with three entries in blocks 1 to 3,
  // the last one with a side file.
  void makeQueue() {
    HandlePtr h = create("dmg", 100, 1);
    for (std::uint32_t i = 1; i <= 3; i++) {
      Bytes r = record(i, i == 3 ? 600 : 40);
      QueueData d = dataOf(r);
      ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, i, QueueTailMarker, nullptr), 0);
    }
    // Later damage must not be mended from the journal: drop it.
    unlink((path("dmg") + "-journal").c_str());
    file_ = readFile(path("dmg"));
    ASSERT_EQ(file_.size(), 4u * 256u);
  }
  void damage(const std::function<void(Bytes &)> &f) {
    Bytes b = file_;
    f(b);
    writeFile(path("dmg"), b);
    unlink((path("dmg") + "-journal").c_str());
  }
  Bytes file_;
};

TEST_F(QueueDamageTest, OpenRefusesBadHeaders) {
  makeQueue();
  struct Case {
    const char *what;
    std::function<void(Bytes &)> f;
    int code;
  } cases[] = {
      {"empty file", [](Bytes &b) { b.clear(); }, QUEUE_EBADFILE},
      {"short header", [](Bytes &b) { b.resize(100); }, QUEUE_EBADFILE},
      {"bad magic", [](Bytes &b) { b[0] = 30; }, QUEUE_EBADFILE},
      {"version 6", [](Bytes &b) { b[2] = 6; }, QUEUE_EVERSION},
      {"block size 300", [](Bytes &b) { b[20] = 44, b[21] = 1; }, QUEUE_EDAMAGED},
      {"bitmap size", [](Bytes &b) { b[76] = 1; }, QUEUE_EDAMAGED},
      {"plain flag 7", [](Bytes &b) { setLe32(b, 12, 7); }, QUEUE_EDAMAGED},
      {"block count 0", [](Bytes &b) { setLe32(b, 60, 0); }, QUEUE_EDAMAGED},
  };
  for (const Case &c : cases) {
    damage(c.f);
    int code = 0;
    HandlePtr h = open("dmg", &code);
    EXPECT_EQ(h, nullptr) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
  }
}

TEST_F(QueueDamageTest, OperationsReportDamageTheyMeet) {
  makeQueue();
  struct Case {
    const char *what;
    std::function<void(Bytes &)> f;
    int list, get2, dequeue2;
  } cases[] = {
      {"file cut inside block 2", [](Bytes &b) { b.resize(2 * 256 + 100); }, QUEUE_EBADFILE,
       QUEUE_ENOMEM, QUEUE_ENOMEM},
      {"next link beyond the file", [](Bytes &b) { setLe32(b, 256 + 16, 99); }, QUEUE_EDAMAGED, 0,
       0},
      {"block 2 not an entry", [](Bytes &b) { b[2 * 256] = 0; }, QUEUE_EDAMAGED, QUEUE_EDAMAGED,
       QUEUE_EDAMAGED},
      {"entry points to itself", [](Bytes &b) { setLe32(b, 2 * 256 + 16, 2); }, QUEUE_EDAMAGED, 0, 0},
      {"stored length over the block", [](Bytes &b) { setLe32(b, 2 * 256 + 56, 5000); }, 0,
       QUEUE_EDAMAGED, QUEUE_EDAMAGED},
      {"data length over stored length", [](Bytes &b) { setLe32(b, 2 * 256 + 48, 48); }, 0,
       QUEUE_EDAMAGED, QUEUE_EDAMAGED},
      {"unknown storage kind", [](Bytes &b) { b[2 * 256 + 44] = 3; }, 0, QUEUE_EDAMAGED,
       QUEUE_EDAMAGED},
      {"self link of another block", [](Bytes &b) { setLe32(b, 2 * 256 + 4, 3); }, QUEUE_EDAMAGED,
       QUEUE_EDAMAGED, QUEUE_EDAMAGED},
      {"bit of block 2 clear", [](Bytes &b) { b[78] &= ~0x04; }, 0, QUEUE_EEMPTY, QUEUE_ENOTUSED},
  };
  for (const Case &c : cases) {
    damage(c.f);
    int code = -1;
    HandlePtr h = open("dmg", &code);
    ASSERT_NE(h, nullptr) << c.what << " " << code;
    QueueListItem items[8];
    std::uint32_t filled = 0;
    EXPECT_EQ(qtaqlst_ListEntries(h.get(), QueueHeadMarker, items, sizeof items, &filled), c.list)
        << c.what;
    QueueData out{};
    QueueLink two = {2, 0, 0};
    int rc = qtaqdat_GetData(h.get(), two, &out, nullptr);
    EXPECT_EQ(rc, c.get2) << c.what;
    qtaqfre_FreeData(h.get(), &out);
    rc = qtaqdeq_Dequeue(h.get(), two, &out, nullptr);
    EXPECT_EQ(rc, c.dequeue2) << c.what;
    qtaqfre_FreeData(h.get(), &out);
  }
}

// Damage that an operation would otherwise write over: each is refused with
// 16 and leaves the file as it was.
TEST_F(QueueDamageTest, WritesOverDamageAreRefused) {
  makeQueue();
  // A file whose header bitmap is full, with one bitmap block (block 1424 of
  // 256-byte blocks) after it whose own bit is clear.
  auto bitmap_block_own_bit_clear = [](Bytes &b) {
    const std::size_t first = 8 * (256 - 78);
    for (std::size_t i = 78; i < 256; i++) b[i] = 0xFF;
    b.resize((first + 1) * 256, 0);
    b[first * 256] = 2;                  // a bitmap block
    b[first * 256 + 8] = 256 - 11;       // its byte count; every bit clear
    setLe32(b, 52, first);               // the first bitmap block
    setLe32(b, 60, first + 1);           // blocks in the file
  };
  struct Case {
    const char *what;
    std::function<void(Bytes &)> f;
    QueueLink pos;
  } cases[] = {
      {"bitmap block whose own bit is clear", bitmap_block_own_bit_clear, QueueTailMarker},
      {"tail link at a middle entry", [](Bytes &b) { setLe32(b, 40, 2); }, QueueTailMarker},
      {"head link at a middle entry", [](Bytes &b) { setLe32(b, 28, 2); }, QueueHeadMarker},
      {"next entry does not point back", [](Bytes &b) { setLe32(b, 3 * 256 + 28, 1); },
       QueueLink{2, 0, 0}},
  };
  for (const Case &c : cases) {
    damage(c.f);
    Bytes before = readFile(path("dmg"));
    HandlePtr h = open("dmg");
    ASSERT_NE(h, nullptr) << c.what;
    Bytes r = record(9, 40);
    QueueData d = dataOf(r);
    EXPECT_EQ(qtaqins_Enqueue(h.get(), &d, 9, c.pos, nullptr), QUEUE_EDAMAGED) << c.what;
    h.reset();
    EXPECT_TRUE(readFile(path("dmg")) == before) << c.what << ": the file changed";
  }
}

// An entry count that one flipped byte made huge: every operation answers 16
// before anything is sized by it.
TEST_F(QueueDamageTest, CountBeyondWhatTheFileHoldsIsDamage) {
  makeQueue();
  for (std::size_t byte : {24, 25, 26, 27}) {
    damage([&](Bytes &b) { b[byte] ^= 0x80; });
    HandlePtr h = open("dmg");
    ASSERT_NE(h, nullptr) << byte;
    std::uint32_t n = 0;
    EXPECT_EQ(qtaqcnt_Count(h.get(), &n), QUEUE_EDAMAGED) << byte;
    QueueListItem items[4];
    std::uint32_t filled = 0;
    EXPECT_EQ(qtaqlst_ListEntries(h.get(), QueueHeadMarker, items, sizeof items, &filled),
              QUEUE_EDAMAGED)
        << byte;
  }
  // A count the block count allows but the file is too short for.
  damage([](Bytes &b) {
    setLe32(b, 60, 1000);
    setLe32(b, 24, 900);
  });
  HandlePtr h = open("dmg");
  ASSERT_NE(h, nullptr);
  std::uint32_t n = 0;
  EXPECT_EQ(qtaqcnt_Count(h.get(), &n), QUEUE_EDAMAGED);
}

TEST_F(QueueDamageTest, SideFileProblemsGiveThree) {
  makeQueue();
  writeFile(path("dmg"), file_);
  HandlePtr h = open("dmg");
  ASSERT_NE(h, nullptr);
  QueueLink three = {3, 0, 0};
  QueueData d{};
  ASSERT_EQ(qtaqdat_GetData(h.get(), three, &d, nullptr), 0);
  ASSERT_EQ(d.kind, QUEUE_KIND_SIDEFILE);
  std::string side(reinterpret_cast<char *>(d.data), d.length);
  qtaqfre_FreeData(h.get(), &d);
  Bytes content = readFile(side);

  QueueData rec{};
  content.resize(300);
  writeFile(side, content);
  EXPECT_EQ(qtaqrec_GetRecord(h.get(), three, &rec, nullptr), QUEUE_EBADFILE) << "short side file";
  unlink(side.c_str());
  EXPECT_EQ(qtaqrec_GetRecord(h.get(), three, &rec, nullptr), QUEUE_EBADFILE) << "missing side file";

  // An entry naming a file outside its queue's side files is never read.
  h.reset();
  damage([](Bytes &b) {
    std::string p = "/etc/passwd";
    setLe32(b, 3 * 256 + 48, static_cast<std::uint32_t>(p.size()));
    std::memcpy(&b[3 * 256 + 64], p.data(), p.size());
  });
  h = open("dmg");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(qtaqrec_GetRecord(h.get(), three, &rec, nullptr), QUEUE_EBADFILE);
  EXPECT_EQ(rec.data, nullptr);

  // Nor one that names a side file of the plain form in another directory,
  // with a leading zero, or of another extension; nor one whose length is
  // more than its file holds.
  for (const char *p : {"/tmp/3.q", "DIR/03.q", "DIR/3.x", "DIR/3.q"}) {
    h.reset();
    std::string name = p;
    if (name.compare(0, 3, "DIR") == 0) name = dir_.path() + name.substr(3);
    writeFile(dir_ / "3.q", content);
    damage([&](Bytes &b) {
      setLe32(b, 3 * 256 + 48, static_cast<std::uint32_t>(name.size()));
      std::memcpy(&b[3 * 256 + 64], name.data(), name.size());
      if (name == dir_ / "3.q") setLe32(b, 3 * 256 + 52, 0xFFFFFFF0u);  // the data length
    });
    h = open("dmg");
    ASSERT_NE(h, nullptr) << p;
    EXPECT_EQ(qtaqrec_GetRecord(h.get(), three, &rec, nullptr), QUEUE_EBADFILE) << p;
    EXPECT_EQ(rec.data, nullptr) << p;
  }

  h.reset();
  damage([](Bytes &b) { setLe32(b, 3 * 256 + 48, 200); });
  h = open("dmg");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(qtaqdat_GetData(h.get(), three, &d, nullptr), QUEUE_EDAMAGED) << "path longer than 128";
}

TEST_F(QueueDamageTest, BrokenOrForeignJournalIsIgnored) {
  makeQueue();
  writeFile(path("dmg"), file_);
  std::string j = path("dmg") + "-journal";
  Bytes junk(5000);
  for (std::size_t i = 0; i < junk.size(); i++) junk[i] = static_cast<unsigned char>(i * 7);
  writeFile(j, junk);
  int code = -1;
  HandlePtr h = open("dmg", &code);
  ASSERT_NE(h, nullptr) << code;
  EXPECT_EQ(contents(h.get()).size(), 3u);
  Bytes r = record(4, 10);
  QueueData d = dataOf(r);
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 4, QueueTailMarker, nullptr), 0);
  h.reset();

  // The journal of another queue file, put beside this one, names the other
  // file and is not applied.
  HandlePtr other = create("other", 100, 1);
  for (int i = 0; i < 5; i++) ASSERT_EQ(qtaqins_Enqueue(other.get(), &d, 50 + i, QueueTailMarker, nullptr), 0);
  other.reset();
  writeFile(j, readFile(path("other") + "-journal"));
  h = open("dmg", &code);
  ASSERT_NE(h, nullptr) << code;
  auto all = contents(h.get());
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].first, 4u);
}

}  // namespace
