// Damaged queue files: truncated, overwritten or contradictory files give a
// clear code from every operation on them, never a crash, a read beyond a
// buffer or a change built on a link nobody checked; a broken or foreign
// journal is ignored.
#include <filesystem>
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
       QUEUE_EBADFILE, QUEUE_EBADFILE},
      {"next link beyond the file", [](Bytes &b) { setLe32(b, 256 + 16, 99); }, QUEUE_EDAMAGED,
       QUEUE_EDAMAGED, QUEUE_EDAMAGED},
      {"block 2 not an entry", [](Bytes &b) { b[2 * 256] = 0; }, QUEUE_EDAMAGED, QUEUE_EDAMAGED,
       QUEUE_EDAMAGED},
      {"entry points to itself", [](Bytes &b) { setLe32(b, 2 * 256 + 16, 2); }, QUEUE_EDAMAGED,
       QUEUE_EDAMAGED, QUEUE_EDAMAGED},
      {"stored length over the block", [](Bytes &b) { setLe32(b, 2 * 256 + 56, 5000); },
       QUEUE_EDAMAGED, QUEUE_EDAMAGED, QUEUE_EDAMAGED},
      {"data length over stored length", [](Bytes &b) { setLe32(b, 2 * 256 + 48, 48); },
       QUEUE_EDAMAGED, QUEUE_EDAMAGED, QUEUE_EDAMAGED},
      {"unknown storage kind", [](Bytes &b) { b[2 * 256 + 44] = 3; }, QUEUE_EDAMAGED,
       QUEUE_EDAMAGED, QUEUE_EDAMAGED},
      {"self link of another block", [](Bytes &b) { setLe32(b, 2 * 256 + 4, 3); }, QUEUE_EDAMAGED,
       QUEUE_EDAMAGED, QUEUE_EDAMAGED},
      {"bit of block 2 clear", [](Bytes &b) { b[78] &= ~0x04; }, QUEUE_EDAMAGED, QUEUE_EDAMAGED,
       QUEUE_EDAMAGED},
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

// Links that contradict the count or each other: every operation answers 16
// before it trusts one, and the file stays as it was. Among them the two
// measured faults: an enqueue on a file whose tail link is null while its
// count says 3 (it used to cut the list), and a next link whose sequence
// word no longer matches its target (listing used to skip entries with 0).
TEST_F(QueueDamageTest, LinkDamageIsAnsweredBeforeAnyLinkIsTrusted) {
  makeQueue();
  // Blocks 1, 2, 3 hold the entries in list order; block 3 is the tail.
  struct Damage {
    const char *what;
    std::function<void(Bytes &)> f;
  } damages[] = {
      {"tail link null, count 3", [](Bytes &b) { setLe32(b, 40, 0); }},
      {"head link null, count 3", [](Bytes &b) { setLe32(b, 28, 0); }},
      {"both end links null, count 3", [](Bytes &b) { setLe32(b, 28, 0), setLe32(b, 40, 0); }},
      {"count 0 with three entries", [](Bytes &b) { setLe32(b, 24, 0); }},
      {"count 2 with three entries", [](Bytes &b) { setLe32(b, 24, 2); }},
      {"head and tail the same, count 3", [](Bytes &b) { setLe32(b, 40, 1); }},
      {"one byte of a next link's sequence word", [](Bytes &b) { b[256 + 16 + 4] ^= 0x01; }},
      {"next link skips an entry",
       [](Bytes &b) {
         setLe32(b, 256 + 16, 3);
         setLe32(b, 256 + 20, le32(b, 3 * 256 + 8));
       }},
      {"previous link at the wrong entry", [](Bytes &b) { setLe32(b, 3 * 256 + 28, 1); }},
      {"previous link's sequence word", [](Bytes &b) { b[3 * 256 + 32] ^= 0x10; }},
      {"tail entry has a next link", [](Bytes &b) { setLe32(b, 3 * 256 + 16, 1); }},
      {"head entry has a previous link", [](Bytes &b) { setLe32(b, 256 + 28, 3); }},
      {"an entry's block marked free", [](Bytes &b) { b[78] &= ~0x04; }},
      {"an entry's lengths over its block", [](Bytes &b) { setLe32(b, 2 * 256 + 56, 5000); }},
  };
  // Every operation, each on a fresh copy of the damaged file.
  const QueueLink one = {1, 0, 0};
  Bytes r = record(9, 40), big = record(10, 700);
  QueueData d = dataOf(r), bd = dataOf(big);
  struct Op {
    const char *what;
    std::function<int(QueueHandle *)> run;
  } ops[] = {
      {"enqueue at the tail", [&](QueueHandle *h) { return qtaqins_Enqueue(h, &d, 9, QueueTailMarker, nullptr); }},
      {"enqueue at the head", [&](QueueHandle *h) { return qtaqins_Enqueue(h, &d, 9, QueueHeadMarker, nullptr); }},
      {"enqueue after the first", [&](QueueHandle *h) { return qtaqins_Enqueue(h, &bd, 9, one, nullptr); }},
      {"modify the head", [&](QueueHandle *h) { return qtaqmod_Modify(h, QueueHeadMarker, &bd, 9); }},
      {"dequeue the head",
       [&](QueueHandle *h) {
         QueueData out{};
         int rc = qtaqdeq_Dequeue(h, QueueHeadMarker, &out, nullptr);
         qtaqfre_FreeData(h, &out);
         return rc;
       }},
      {"dequeue the tail",
       [&](QueueHandle *h) {
         QueueData out{};
         int rc = qtaqdeq_Dequeue(h, QueueTailMarker, &out, nullptr);
         qtaqfre_FreeData(h, &out);
         return rc;
       }},
      {"get the head's data",
       [&](QueueHandle *h) {
         QueueData out{};
         int rc = qtaqdat_GetData(h, QueueHeadMarker, &out, nullptr);
         qtaqfre_FreeData(h, &out);
         return rc;
       }},
      {"list",
       [&](QueueHandle *h) {
         QueueListItem items[8];
         return qtaqlst_ListEntries(h, QueueHeadMarker, items, sizeof items);
       }},
      {"find by sequence id", [&](QueueHandle *h) {
         QueueLink l;
         return qtaqfnd_FindBySequence(h, 0x7FFFFFFF, &l);
       }},
      {"neighbour of the first", [&](QueueHandle *h) {
         QueueLink l;
         return qtaqnbr_Neighbour(h, one, 1, &l);
       }},
      {"count", [&](QueueHandle *h) {
         std::uint32_t n;
         return qtaqcnt_Count(h, &n);
       }},
  };
  for (const Damage &dm : damages) {
    for (const Op &op : ops) {
      damage(dm.f);
      Bytes before = readFile(path("dmg"));
      auto sides = [&] {
        std::size_t n = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir_.path()))
          n += e.path().filename().string().rfind("dmg-", 0) == 0;
        return n;
      };
      std::size_t sideCount = sides();
      int code = -1;
      HandlePtr h = open("dmg", &code);
      ASSERT_NE(h, nullptr) << dm.what << " code " << code;
      EXPECT_EQ(op.run(h.get()), QUEUE_EDAMAGED) << dm.what << ": " << op.what;
      h.reset();
      EXPECT_TRUE(readFile(path("dmg")) == before) << dm.what << ": " << op.what << " changed the file";
      EXPECT_EQ(sides(), sideCount) << dm.what << ": " << op.what << " left a side file";
    }
  }
}

// A checker of the file's list written from the file format alone: the end
// links agree with the count, every next link names its target's block and
// sequence id (or 0 for unknown), every previous link leads back (its
// sequence word the entry's, or 0 for unknown), every entry's block is marked
// in use and its lengths fit, and the walk from the head meets exactly the
// count and ends at the tail.
bool listIsSound(const Bytes &b) {
  if (b.size() < 256) return false;
  const std::uint32_t B = b[20] | b[21] << 8;
  if (B != 256 || b.size() % B != 0) return false;
  const std::uint32_t count = le32(b, 24), head = le32(b, 28), tail = le32(b, 40);
  const std::uint32_t blocks = le32(b, 60);
  if ((count == 0) != (head == 0) || (count == 0) != (tail == 0)) return false;
  std::uint32_t cur = head, steps = 0, prevBlock = 0, prevSeq = 0, wantSeq = 0;
  while (cur != 0) {
    if (steps >= count || cur >= blocks || std::size_t(cur + 1) * B > b.size()) return false;
    if (cur >= 8 * (B - 78) || !(b[78 + cur / 8] >> (cur % 8) & 1)) return false;
    const std::size_t e = std::size_t(cur) * B;
    if (b[e] != 1 || le32(b, e + 4) != cur) return false;
    if (steps > 0 && wantSeq != 0 && le32(b, e + 8) != wantSeq) return false;
    const std::uint32_t backSeq = le32(b, e + 32);  // 0: unknown
    if (le32(b, e + 28) != prevBlock || (backSeq != 0 && backSeq != prevSeq)) return false;
    const std::uint32_t len = le32(b, e + 48), stored = le32(b, e + 56);
    if (b[e + 44] == 1) {
      if (stored > B - 64 || len > stored || stored % 8) return false;
    } else if (b[e + 44] == 4) {
      if (len > 128 || len > B - 64) return false;
    } else {
      return false;
    }
    prevBlock = cur;
    prevSeq = le32(b, e + 8);
    cur = le32(b, e + 16);
    wantSeq = le32(b, e + 20);
    steps++;
  }
  return steps == count && prevBlock == tail;
}

// Fuzzed files: bytes of the header and of the entry blocks' link and length
// fields changed at random (a fixed seed, so a failure repeats). Each file
// is opened afresh for every operation; an operation either succeeds and the
// file's list is sound afterwards, or answers 16 and leaves the file as it
// was. Opening may refuse the file with its own codes.
TEST_F(QueueDamageTest, FuzzedFilesAreRefusedOrStaySound) {
  // Seven entries, one in a side file, and a hole where one was dequeued.
  HandlePtr q = create("dmg", 100, 1);
  for (std::uint32_t i = 1; i <= 8; i++) {
    Bytes rec = record(i, i == 5 ? 600 : 24 + i * 8);
    QueueData d = dataOf(rec);
    ASSERT_EQ(qtaqins_Enqueue(q.get(), &d, i, QueueTailMarker, nullptr), 0);
  }
  QueueData gone{};
  ASSERT_EQ(qtaqdeq_Dequeue(q.get(), QueueLink{3, 0, 0}, &gone, nullptr), 0);
  qtaqfre_FreeData(q.get(), &gone);
  q.reset();
  unlink((path("dmg") + "-journal").c_str());
  const Bytes base = readFile(path("dmg"));
  ASSERT_TRUE(listIsSound(base));
  const std::uint32_t blocks = static_cast<std::uint32_t>(base.size() / 256);

  Bytes small = record(20, 40), large = record(21, 700);
  QueueData sd = dataOf(small), ld = dataOf(large);
  struct Op {
    const char *what;
    bool changes;
    std::function<int(QueueHandle *)> run;
  } ops[] = {
      {"enqueue", true, [&](QueueHandle *h) { return qtaqins_Enqueue(h, &sd, 20, QueueTailMarker, nullptr); }},
      {"prepend", true, [&](QueueHandle *h) { return qtaqins_Enqueue(h, &ld, 21, QueueHeadMarker, nullptr); }},
      {"modify", true, [&](QueueHandle *h) { return qtaqmod_Modify(h, QueueTailMarker, &ld, 22); }},
      {"dequeue", true,
       [&](QueueHandle *h) {
         QueueData out{};
         int rc = qtaqdeq_Dequeue(h, QueueHeadMarker, &out, nullptr);
         // A damaged entry may name no side file of the queue: not this test's matter.
         static_cast<void>(qtaqdsf_DropSideFile(h, &out));
         qtaqfre_FreeData(h, &out);
         return rc;
       }},
      {"list", false,
       [&](QueueHandle *h) {
         QueueListItem items[16];
         return qtaqlst_ListEntries(h, QueueHeadMarker, items, sizeof items);
       }},
  };
  std::uint32_t x = 20261215;
  auto rnd = [&] { return x = x * 1103515245u + 12345u, x >> 8; };
  int refusedAtOpen = 0, answered = 0, succeeded = 0;
  for (int file = 0; file < 250; file++) {
    Bytes damaged = base;
    for (int k = 1 + rnd() % 2; k > 0; k--) {
      std::size_t at = rnd() % 2 ? rnd() % 80 : (1 + rnd() % (blocks - 1)) * 256 + rnd() % 64;
      damaged[at] ^= static_cast<unsigned char>(1 + rnd() % 255);
    }
    for (const Op &op : ops) {
      writeFile(path("dmg"), damaged);
      unlink((path("dmg") + "-journal").c_str());
      int code = -1;
      HandlePtr h = open("dmg", &code);
      if (!h) {
        EXPECT_TRUE(code == QUEUE_EBADFILE || code == QUEUE_EVERSION || code == QUEUE_EDAMAGED ||
                    code == QUEUE_EKEY)
            << "file " << file << " open code " << code;
        refusedAtOpen++;
        break;
      }
      int rc = op.run(h.get());
      h.reset();
      Bytes after = readFile(path("dmg"));
      if (rc == 0) {
        succeeded++;
        EXPECT_TRUE(listIsSound(after)) << "file " << file << ": " << op.what
                                        << " succeeded on a file whose list is not sound";
      } else {
        answered++;
        EXPECT_EQ(rc, QUEUE_EDAMAGED) << "file " << file << ": " << op.what;
        if (op.changes) {
          EXPECT_TRUE(after == damaged) << "file " << file << ": " << op.what << " changed it";
        }
      }
    }
  }
  // The fuzzing reached all three outcomes.
  EXPECT_GT(refusedAtOpen, 0);
  EXPECT_GT(answered, 0);
  EXPECT_GT(succeeded, 0);
}

// Links whose sequence word is 0, as a writer leaves them that takes a
// link from the header's block number alone after reopening a file: the
// previous link of an entry added at the tail, the next link of one added at
// the head. 0 is never a sequence id and reads as unknown, in either
// direction. Every operation works on such a file and leaves its list sound;
// the links handed out carry the entries' real sequence ids. A wrong word
// other than 0 is still refused.
TEST_F(QueueDamageTest, UnknownSequenceWordsAreRead) {
  makeQueue();
  const std::uint32_t seq[4] = {0, le32(file_, 256 + 8), le32(file_, 2 * 256 + 8),
                                le32(file_, 3 * 256 + 8)};
  const std::size_t prev2 = 2 * 256 + 32, prev3 = 3 * 256 + 32;  // back to 1, back to 2
  const std::size_t next1 = 256 + 20, next2 = 2 * 256 + 20;      // on to 2, on to 3
  struct Words {
    const char *what;
    std::vector<std::size_t> zeroed;
    std::size_t wrong;  // a word then set to another entry's id
    std::uint32_t wrong_seq;
  } words[] = {
      {"previous links", {prev2, prev3}, prev3, seq[2] + 1},
      {"next links", {next1, next2}, next2, seq[3] + 1},
      {"both", {prev2, prev3, next1, next2}, next1, seq[3]},
  };
  Bytes r = record(9, 40);
  QueueData d = dataOf(r);
  const QueueLink one = {1, seq[1], 0}, two = {2, seq[2], 0}, three = {3, seq[3], 0};
  auto dequeue = [](QueueHandle *h, QueueLink l) {
    QueueData out{};
    int rc = qtaqdeq_Dequeue(h, l, &out, nullptr);
    static_cast<void>(qtaqdsf_DropSideFile(h, &out));
    qtaqfre_FreeData(h, &out);
    return rc;
  };
  struct Op {
    const char *what;
    std::function<int(QueueHandle *)> run;
  } ops[] = {
      {"list",
       [&](QueueHandle *h) {
         QueueListItem items[4];
         std::uint32_t n = 0;
         int rc = qtaqlst_ListEntries(h, QueueHeadMarker, items, sizeof items, &n);
         EXPECT_EQ(n, 3u);
         for (std::uint32_t i = 0; i < n; i++) EXPECT_EQ(items[i].link.seq, seq[i + 1]);
         return rc;
       }},
      {"find the tail by its id",
       [&](QueueHandle *h) {
         QueueLink l{};
         int rc = qtaqfnd_FindBySequence(h, seq[3], &l);
         EXPECT_EQ(l.block, 3u);
         return rc;
       }},
      {"neighbour before the tail",
       [&](QueueHandle *h) {
         QueueLink l{};
         int rc = qtaqnbr_Neighbour(h, three, 0, &l);
         EXPECT_EQ(l.block, 2u);
         EXPECT_EQ(l.seq, seq[2]) << "the entry's own id, not the stored 0";
         return rc;
       }},
      {"neighbour after the head",
       [&](QueueHandle *h) {
         QueueLink l{};
         int rc = qtaqnbr_Neighbour(h, one, 1, &l);
         EXPECT_EQ(l.block, 2u);
         EXPECT_EQ(l.seq, seq[2]) << "the entry's own id, not the stored 0";
         return rc;
       }},
      {"dequeue the tail", [&](QueueHandle *h) { return dequeue(h, three); }},
      {"dequeue the middle", [&](QueueHandle *h) { return dequeue(h, two); }},
      {"dequeue the head", [&](QueueHandle *h) { return dequeue(h, one); }},
      {"enqueue at the tail",
       [&](QueueHandle *h) { return qtaqins_Enqueue(h, &d, 9, QueueTailMarker, nullptr); }},
      {"enqueue at the head",
       [&](QueueHandle *h) { return qtaqins_Enqueue(h, &d, 9, QueueHeadMarker, nullptr); }},
      {"enqueue after the first",
       [&](QueueHandle *h) { return qtaqins_Enqueue(h, &d, 9, one, nullptr); }},
      {"modify the middle", [&](QueueHandle *h) { return qtaqmod_Modify(h, two, &d, 9); }},
  };
  for (const Words &w : words) {
    SCOPED_TRACE(w.what);
    Bytes zeroed = file_;
    for (std::size_t off : w.zeroed) setLe32(zeroed, off, 0);
    ASSERT_TRUE(listIsSound(zeroed));
    for (const Op &op : ops) {
      damage([&](Bytes &b) { b = zeroed; });
      int code = -1;
      HandlePtr h = open("dmg", &code);
      ASSERT_NE(h, nullptr) << op.what << " code " << code;
      EXPECT_EQ(op.run(h.get()), 0) << op.what;
      std::uint32_t n = 0;
      EXPECT_EQ(qtaqcnt_Count(h.get(), &n), 0) << op.what;
      h.reset();
      EXPECT_TRUE(listIsSound(readFile(path("dmg")))) << op.what;
    }
    damage([&](Bytes &b) {
      b = zeroed;
      setLe32(b, w.wrong, w.wrong_seq);
    });
    HandlePtr h = open("dmg");
    ASSERT_NE(h, nullptr);
    QueueListItem items[4];
    EXPECT_EQ(qtaqlst_ListEntries(h.get(), QueueHeadMarker, items, sizeof items), QUEUE_EDAMAGED);
  }
}

}  // namespace
