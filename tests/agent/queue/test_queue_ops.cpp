// Queue operations on file queues (plain and enciphered) and memory queues:
// round trips of every operation, positions and markers, side-file entries,
// the stored form of enciphered records, and the dump.
#include <dirent.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "queue_format.h"
#include "queue_test_util.h"

namespace {

using namespace qt;

// Drives a queue through its public calls and compares what comes back with the bytes put in,
// running the general cases once for each storage kind below. A record is wrapped as QueueData,
// enqueued, and from then on named by the QueueLink the enqueue returned; later calls take that
// link or a head or tail marker. Data the queue hands out is released with qtaqfre_FreeData on the
// same handle, after its last use, since for a side-file entry it carries the path. The side-file
// cases also look at the directory itself, and some rewrite the queue file while no handle is
// open. The last test is separate from the queues and pins the numbers and texts of the results.
enum Kind { PLAIN_FILE, ENCIPHERED_FILE, MEMORY };

// Tests that need a file, or whose expected result differs for memory queues, branch on GetParam()
// themselves; the rest must hold unchanged for the three kinds.
class QueueOpsTest : public QueueFixture, public ::testing::WithParamInterface<Kind> {
 protected:
  // The last two arguments of create are the plain flag and the file flag. PLAIN_FILE gives 1 and
  // 1, ENCIPHERED_FILE 0 and 1, MEMORY 0 and 0.
  HandlePtr make(const std::string &name, std::uint32_t max_data = 300) {
    Kind k = GetParam();
    return create(name, max_data, k == PLAIN_FILE ? 1 : 0, k == MEMORY ? 0 : 1);
  }
  // Reads the whole queue from head to tail through contents and keeps just the tags, so a test
  // can state the expected order as a short list.
  std::vector<std::uint32_t> tags(QueueHandle *h) {
    std::vector<std::uint32_t> t;
    for (auto &e : contents(h)) t.push_back(e.first);
    return t;
  }
};

// Each entry carries the same bytes, so only tags and sequence ids tell them apart. The order
// grows as 1, then 1 2, then 0 1 2, then 0 1 9 2 once tag 9 goes in after a, and last 0 1 9 2 3.
TEST_P(QueueOpsTest, PositionsOfEnqueue) {
  HandlePtr h = make("pos");
  Bytes r = record(1, 33);
  QueueData d = dataOf(r);
  QueueLink a, b, c, x;
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 1, QueueNullLink, &a), 0) << "null link on an empty queue appends";
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 2, QueueTailMarker, &b), 0);
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 0, QueueHeadMarker, &c), 0);
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 9, a, &x), 0) << "after entry 1";
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 3, b, nullptr), 0) << "after the tail appends";
  EXPECT_EQ(tags(h.get()), (std::vector<std::uint32_t>{0, 1, 9, 2, 3}));
  // The same null link was accepted as the first enqueue above, because the queue was empty then.
  // Here the refusal must also leave the list alone, as the neighbour checks below still rely on
  // the order 0 1 9 2 3.
  EXPECT_EQ(qtaqins_Enqueue(h.get(), &d, 4, QueueNullLink, nullptr), QUEUE_EEMPTY)
      << "a null link names no entry of a queue that has some";

  QueueLink n;
  // The third argument is the direction: 1 steps towards the tail, 0 towards the head. From the
  // head marker a step of 1 reaches the first entry, so the marker stands before the list and not
  // on its head.
  ASSERT_EQ(qtaqnbr_Neighbour(h.get(), QueueHeadMarker, 1, &n), 0);
  EXPECT_EQ(n.seq, c.seq);
  // Running off either end is a success with a null link, not an error, so a walk must test the
  // link and not the return code to know when to stop.
  ASSERT_EQ(qtaqnbr_Neighbour(h.get(), QueueHeadMarker, 0, &n), 0);
  EXPECT_TRUE(qfmt::isNull(n));
  ASSERT_EQ(qtaqnbr_Neighbour(h.get(), QueueTailMarker, 1, &n), 0);
  EXPECT_TRUE(qfmt::isNull(n));
  // The entry with tag 9 was put between a and b, so its neighbours show that the insertion joined
  // the links in both directions.
  ASSERT_EQ(qtaqnbr_Neighbour(h.get(), x, 1, &n), 0);
  EXPECT_EQ(n.seq, b.seq);
  ASSERT_EQ(qtaqnbr_Neighbour(h.get(), x, 0, &n), 0);
  EXPECT_EQ(n.seq, a.seq);
  ASSERT_EQ(qtaqnbr_Neighbour(h.get(), c, 0, &n), 0);
  EXPECT_TRUE(qfmt::isNull(n));

  QueueLink found;
  // The whole link is rebuilt from the sequence id alone: block and memory reference must both
  // match what the enqueue returned. An id that no entry has gives QUEUE_ENOSEQ.
  ASSERT_EQ(qtaqfnd_FindBySequence(h.get(), x.seq, &found), 0);
  EXPECT_EQ(found.block, x.block);
  EXPECT_EQ(found.mem, x.mem);
  EXPECT_EQ(qtaqfnd_FindBySequence(h.get(), 999999, &found), QUEUE_ENOSEQ);
}

TEST_P(QueueOpsTest, DataRoundTripsAndModifyInPlace) {
  HandlePtr h = make("rt");
  // The lengths sit around the rounding to 8 bytes: 0 stays 0, 1 and 7 and 8 are all stored as 8,
  // and 232 is already a multiple. The exact length has to be kept beside the stored one, or 7
  // would come back as 8 bytes.
  std::vector<Bytes> recs = {record(1, 0), record(2, 1), record(3, 7), record(4, 8), record(5, 232)};
  std::vector<QueueLink> links;
  for (std::size_t i = 0; i < recs.size(); i++) {
    QueueData d = dataOf(recs[i]);
    QueueLink l;
    ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 100 + i, QueueTailMarker, &l), 0);
    links.push_back(l);
  }
  for (std::size_t i = 0; i < recs.size(); i++) {
    // Starts zeroed, and is released at the end of each round before the next one fills a fresh
    // one.
    QueueData out{};
    std::uint32_t tag = 0;
    ASSERT_EQ(qtaqdat_GetData(h.get(), links[i], &out, &tag), 0);
    EXPECT_EQ(out.kind, QUEUE_KIND_INLINE);
    EXPECT_EQ(out.length, recs[i].size());
    EXPECT_EQ(out.stored, qfmt::round8(out.length));
    EXPECT_EQ(bytesOf(out), recs[i]);
    EXPECT_EQ(tag, 100 + i);
    qtaqfre_FreeData(h.get(), &out);
  }
  // Same stored length: same block, same sequence id.
  Bytes newer = record(33, 5);
  // The entry held 7 bytes and gets 5; both round up to 8, so the entry has no reason to move and
  // its old link must stay good.
  QueueData nd = dataOf(newer);
  ASSERT_EQ(qtaqmod_Modify(h.get(), links[2], &nd, 7), 0);
  QueueLink again;
  ASSERT_EQ(qtaqfnd_FindBySequence(h.get(), links[2].seq, &again), 0);
  EXPECT_EQ(again.block, links[2].block);
  EXPECT_EQ(again.mem, links[2].mem);
  // The markers name the head and the tail.
  Bytes head = record(40, 12), tail = record(41, 16);
  QueueData hd = dataOf(head), td = dataOf(tail);
  // Unlike the change above, these two alter the stored length: the head goes from 0 to 16 bytes
  // (12 rounded up) and the tail from 232 down to 16. The results are therefore read back by
  // position and not through the old links.
  ASSERT_EQ(qtaqmod_Modify(h.get(), QueueHeadMarker, &hd, 40), 0);
  ASSERT_EQ(qtaqmod_Modify(h.get(), QueueTailMarker, &td, 41), 0);
  auto all = contents(h.get());
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], std::make_pair(40u, head));
  EXPECT_EQ(all[2], std::make_pair(7u, newer));
  EXPECT_EQ(all[4], std::make_pair(41u, tail));
}

TEST_P(QueueOpsTest, DequeueFromEveryPosition) {
  HandlePtr h = make("dq");
  std::vector<QueueLink> links;
  for (std::uint32_t i = 1; i <= 5; i++) {
    // The lengths run from 21 to 25, so a record returned for the wrong entry differs in size as
    // well as in bytes; entry 3 is record(3, 23).
    Bytes r = record(i, 20 + i);
    QueueData d = dataOf(r);
    QueueLink l;
    ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, i, QueueTailMarker, &l), 0);
    links.push_back(l);
  }
  QueueData out{};
  std::uint32_t tag = 0;
  // Removal starts in the middle, where both neighbours have to be joined again. Tags 1 2 3 4 5
  // become 1 2 4 5, the null link then takes 1 and the tail marker takes 5, which leaves 2 4.
  ASSERT_EQ(qtaqdeq_Dequeue(h.get(), links[2], &out, &tag), 0) << "middle";
  EXPECT_EQ(tag, 3u);
  EXPECT_EQ(bytesOf(out), record(3, 23));
  qtaqfre_FreeData(h.get(), &out);
  ASSERT_EQ(qtaqdeq_Dequeue(h.get(), QueueNullLink, &out, &tag), 0) << "a null link is the head";
  EXPECT_EQ(tag, 1u);
  qtaqfre_FreeData(h.get(), &out);
  ASSERT_EQ(qtaqdeq_Dequeue(h.get(), QueueTailMarker, &out, &tag), 0);
  EXPECT_EQ(tag, 5u);
  qtaqfre_FreeData(h.get(), &out);
  EXPECT_EQ(tags(h.get()), (std::vector<std::uint32_t>{2, 4}));
  // The kinds report a used-up link differently: a file queue finds the block no longer in use, a
  // memory queue finds no such entry. Callers that treat both kinds alike must expect either
  // result.
  EXPECT_EQ(qtaqdeq_Dequeue(h.get(), links[2], &out, &tag), GetParam() == MEMORY ? QUEUE_EEMPTY : QUEUE_ENOTUSED)
      << "an entry already removed";
  // Both outputs may be null when the caller only wants the entry gone. These two calls remove the
  // last entries, 2 and 4.
  ASSERT_EQ(qtaqdeq_Dequeue(h.get(), QueueHeadMarker, nullptr, nullptr), 0);
  ASSERT_EQ(qtaqdeq_Dequeue(h.get(), QueueHeadMarker, nullptr, nullptr), 0);
  EXPECT_EQ(qtaqcnt_Count(h.get()), 0);
  EXPECT_EQ(qtaqdeq_Dequeue(h.get(), QueueHeadMarker, &out, &tag), QUEUE_EEMPTY);
  EXPECT_EQ(qtaqdat_GetData(h.get(), QueueHeadMarker, &out, &tag), QUEUE_EEMPTY);

  // Empty again: the next entry is head and tail with a larger sequence id.
  Bytes r = record(9, 9);
  QueueData d = dataOf(r);
  QueueLink l;
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 9, QueueTailMarker, &l), 0);
  // Sequence ids are not handed out again after the queue has run empty. If they were, an old link
  // could match a new entry that had taken over the same block.
  EXPECT_GT(l.seq, links[4].seq);
  EXPECT_EQ(tags(h.get()), (std::vector<std::uint32_t>{9}));
}

TEST_P(QueueOpsTest, ListingLimitsAndStarts) {
  HandlePtr h = make("ls");
  Bytes r = record(1, 10);
  QueueData d = dataOf(r);
  QueueLink third{};
  for (std::uint32_t i = 0; i < 6; i++) {
    QueueLink l;
    ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, i, QueueTailMarker, &l), 0);
    if (i == 2) third = l;
  }
  QueueListItem items[8];
  std::uint32_t filled = 0;
  // The fourth argument is a size in bytes, not a number of items. With 64 bytes only four of the
  // six entries are returned, and the call still succeeds, so a short buffer shows only in filled.
  ASSERT_EQ(qtaqlst_ListEntries(h.get(), QueueHeadMarker, items, 64, &filled), 0);
  EXPECT_EQ(filled, 4u) << "64 bytes hold four items";
  // A listing starts with the entry its link names, that entry included: from the third one come
  // tags 2, 3, 4 and 5.
  ASSERT_EQ(qtaqlst_ListEntries(h.get(), third, items, sizeof items, &filled), 0);
  ASSERT_EQ(filled, 4u);
  EXPECT_EQ(items[0].tag, 2u);
  EXPECT_EQ(items[3].tag, 5u);
  // The tail marker stands behind the last entry, so nothing is left to list, and that is reported
  // as QUEUE_EEMPTY although the queue holds six entries.
  EXPECT_EQ(qtaqlst_ListEntries(h.get(), QueueTailMarker, items, sizeof items, &filled), QUEUE_EEMPTY);
  EXPECT_EQ(qtaqdat_GetData(h.get(), QueueNullLink, nullptr, nullptr), QUEUE_EEMPTY);
  // The block number stays right and only the sequence id is off, which is how a link looks once
  // its block has been given to another entry. The id has to be compared before any data is
  // returned.
  QueueLink stale = third;
  stale.seq += 1000;
  if (GetParam() != MEMORY) {
    EXPECT_EQ(qtaqdat_GetData(h.get(), stale, nullptr, nullptr), QUEUE_EEMPTY)
        << "a link whose sequence id is not the entry's";
  }
}

// The read calls this process has made so far (/proc/self/io).
std::uint64_t readCalls() {
  // The kernel lists one "name: value" pair to a line here, and syscr counts read system calls. If
  // the file cannot be opened the result is 0, which the test below refuses as a starting count.
  FILE *f = std::fopen("/proc/self/io", "r");
  if (!f) return 0;
  char name[32];
  unsigned long long value = 0, calls = 0;
  // Reads one name and one number a round and stops at the first pair that is not complete. The
  // width 31 leaves room in name for the closing zero.
  while (std::fscanf(f, "%31s %llu", name, &value) == 2)
    if (std::string(name) == "syscr:") calls = value;
  std::fclose(f);
  return calls;
}

// A handle checks the whole list once after another handle changed the
// file, then trusts it while the file stays as it was: reading every entry
// of an unchanged queue costs a few reads an entry, not a walk of the
// whole list each (which made reading n entries n * n block reads).
TEST_P(QueueOpsTest, ReadingAnUnchangedQueueWalksItOnce) {
  if (GetParam() == MEMORY) GTEST_SKIP() << "memory queues are read without the file";
  constexpr std::uint32_t kEntries = 300;
  Bytes r = record(1, 20);
  QueueData d = dataOf(r);
  {
    // The writer lives only in this block, so it is closed before the second handle opens the file
    // and nothing changes the queue during the count.
    HandlePtr writer = make("walk");
    for (std::uint32_t i = 0; i < kEntries; i++)
      ASSERT_EQ(qtaqins_Enqueue(writer.get(), &d, i, QueueTailMarker, nullptr), 0);
  }
  HandlePtr h = open("walk");
  ASSERT_NE(h, nullptr);
  std::vector<QueueListItem> items(kEntries);
  std::uint32_t filled = 0;
  // This listing comes before the first count on purpose: the one walk of the whole list that the
  // new handle owes happens here and stays out of the measurement.
  ASSERT_EQ(qtaqlst_ListEntries(h.get(), QueueHeadMarker, items.data(),
                                items.size() * sizeof(QueueListItem), &filled),
            0);
  ASSERT_EQ(filled, kEntries);
  const std::uint64_t before = readCalls();
  for (const QueueListItem &it : items) {
    QueueData out{};
    ASSERT_EQ(qtaqrec_GetRecord(h.get(), it.link, &out, nullptr), 0);
    qtaqfre_FreeData(h.get(), &out);
  }
  const std::uint64_t reads = readCalls() - before;
  ASSERT_GT(before, 0u) << "/proc/self/io counts no reads here";
  // The limit is 3000 reads for 300 entries. A walk of the list for each record would need about
  // 300 * 300 = 90000, so the bound leaves room for changes in the cost of one entry and still
  // catches a return to walking.
  EXPECT_LT(reads, 10u * kEntries) << reads << " reads for " << kEntries << " entries";
}

// The function at the end turns the parameter into the last part of the test's name; googletest
// takes only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Kinds, QueueOpsTest, ::testing::Values(PLAIN_FILE, ENCIPHERED_FILE, MEMORY),
                         [](const auto &info) {
                           return std::string(info.param == PLAIN_FILE        ? "PlainFile"
                                              : info.param == ENCIPHERED_FILE ? "EncipheredFile"
                                                                              : "Memory");
                         });

// The parameter is the plain flag given to create: 1 keeps records as they are, 0 enciphers them.
class SideFileTest : public QueueFixture, public ::testing::WithParamInterface<int> {
 protected:
  // Lists the names that have a dash and end in ".q". The queue file has no dash, while its
  // "-journal" file and claimed side files end differently, so none of them is counted. The size
  // check keeps n.size() - 2 from wrapping below zero.
  std::vector<std::string> sideFiles() {
    std::vector<std::string> names;
    DIR *d = opendir(dir_.path().c_str());
    while (struct dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.find('-') != std::string::npos && n.size() > 2 && n.compare(n.size() - 2, 2, ".q") == 0)
        names.push_back(n);
    }
    closedir(d);
    // Directory order is not defined, so sorting gives the tests a stable list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_P(SideFileTest, LargeRecordsLiveInSideFiles) {
  const std::uint32_t plain = GetParam();
  HandlePtr h = create("jstat1", 1120, plain);  // 2048-byte blocks
  // 1976 is a multiple of 8 and within 2048 - 68 = 1980, so it is the largest stored length that
  // stays in the block. 5000 is far beyond it.
  Bytes small = record(1, 1976), big = record(2, 5000);
  QueueData sd = dataOf(small), bd = dataOf(big);
  QueueLink ls, lb;
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &sd, 1, QueueTailMarker, &ls), 0);
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &bd, 2, QueueTailMarker, &lb), 0);

  QueueData out{};
  ASSERT_EQ(qtaqdat_GetData(h.get(), ls, &out, nullptr), 0);
  EXPECT_EQ(out.kind, QUEUE_KIND_INLINE) << "a stored length of 1976 still fits a 2048-byte block";
  qtaqfre_FreeData(h.get(), &out);
  Bytes edge = record(9, 1977);  // its stored length, 1984, is over 2048 - 68
  QueueData ed = dataOf(edge);
  QueueLink le;
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &ed, 9, QueueTailMarker, &le), 0);
  // The entry is removed again at once so that later counts see only the side file of lb. What the
  // dequeue returns is a path, not a record, and it is not zero-terminated, hence the string built
  // from data and length.
  ASSERT_EQ(qtaqdeq_Dequeue(h.get(), le, &out, nullptr), 0);
  EXPECT_EQ(out.kind, QUEUE_KIND_SIDEFILE);
  unlink(std::string(reinterpret_cast<char *>(out.data), out.length).c_str());
  qtaqfre_FreeData(h.get(), &out);
  ASSERT_EQ(qtaqdat_GetData(h.get(), lb, &out, nullptr), 0);
  ASSERT_EQ(out.kind, QUEUE_KIND_SIDEFILE);
  EXPECT_EQ(out.side_length, 5000u);
  std::string side(reinterpret_cast<char *>(out.data), out.length);
  // The counter in the name is the entry's sequence id plus 2, so the first entry of a new queue,
  // in block 1 with id 1, gets "-1-3".
  EXPECT_EQ(side, dir_ / ("jstat1-" + std::to_string(lb.block) + "-" + std::to_string(lb.seq + 2) + ".q"))
      << "named after queue, block and counter";
  EXPECT_EQ(qtaqsfv_ValidSideFile(h.get(), side), 1);
  Bytes onDisk = readFile(side);
  // Enciphering keeps the length, so the file's size alone does not tell the two modes apart; the
  // comparison of the bytes below does.
  EXPECT_EQ(onDisk.size(), 5000u);
  EXPECT_EQ(onDisk == big, plain == 1) << "enciphered unless plain";
  qtaqfre_FreeData(h.get(), &out);
  ASSERT_EQ(qtaqrec_GetRecord(h.get(), lb, &out, nullptr), 0);
  EXPECT_EQ(bytesOf(out), big);
  qtaqfre_FreeData(h.get(), &out);

  // Grow into another side file: the old one goes only once the new state is
  // committed; then shrink back inline.
  Bytes bigger = record(3, 9000);
  QueueData gd = dataOf(bigger);
  // The new record gets a file of its own instead of being written over the old one. After the
  // call exactly one side file may be left, and it has to be the new one.
  ASSERT_EQ(qtaqmod_Modify(h.get(), lb, &gd, 3), 0);
  EXPECT_FALSE(fileExists(side));
  auto files = sideFiles();
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(qtaqrec_GetRecord(h.get(), lb, &out, nullptr), 0);
  EXPECT_EQ(bytesOf(out), bigger);
  qtaqfre_FreeData(h.get(), &out);
  Bytes tiny = record(4, 100);
  QueueData td = dataOf(tiny);
  ASSERT_EQ(qtaqmod_Modify(h.get(), lb, &td, 4), 0);
  EXPECT_TRUE(sideFiles().empty());
  ASSERT_EQ(qtaqdat_GetData(h.get(), lb, &out, nullptr), 0);
  EXPECT_EQ(out.kind, QUEUE_KIND_INLINE);
  EXPECT_EQ(bytesOf(out), tiny);
  qtaqfre_FreeData(h.get(), &out);

  // A dequeued side-file entry hands over its side file under this process's
  // claim name; the file stays for its owner, who removes it.
  ASSERT_EQ(qtaqmod_Modify(h.get(), lb, &bd, 2), 0);
  ASSERT_EQ(qtaqdat_GetData(h.get(), lb, &out, nullptr), 0);
  // The name has to be noted before the dequeue, because the dequeue renames the file and the
  // entry can no longer be asked.
  const std::string named(reinterpret_cast<char *>(out.data), out.length);
  qtaqfre_FreeData(h.get(), &out);
  ASSERT_EQ(qtaqdeq_Dequeue(h.get(), lb, &out, nullptr), 0);
  ASSERT_EQ(out.kind, QUEUE_KIND_SIDEFILE);
  std::string left(reinterpret_cast<char *>(out.data), out.length);
  EXPECT_TRUE(fileExists(left));
  EXPECT_EQ(left, named + ".claim" + std::to_string(getpid()));
  EXPECT_FALSE(fileExists(named));
  QueueData rec{};
  // Read, drop and free must come in this order: the first two find the file through the path in
  // out, and the free gives that path up.
  ASSERT_EQ(qtaqrsf_ReadSideFile(h.get(), &out, &rec), 0);
  EXPECT_EQ(bytesOf(rec), big);
  qtaqfre_FreeData(h.get(), &rec);
  EXPECT_EQ(qtaqdsf_DropSideFile(h.get(), &out), 0);
  EXPECT_FALSE(fileExists(left));
  qtaqfre_FreeData(h.get(), &out);
}

TEST_P(SideFileTest, SideFilesOfQueuesInOneDirectoryNeverCollide) {
  const std::uint32_t plain = GetParam();
  HandlePtr a = create("jstat1", 1120, plain);
  HandlePtr b = create("evocc1", 1120, plain);
  // A file left where a side file would go is never replaced.
  Bytes squatter = {'k', 'e', 'e', 'p'};
  // This is exactly the name the first entry of the new queue would take: block 1, counter 3. The
  // writer has to notice that it is in use and go on to the suffix _1, which the last check of
  // this test looks for.
  writeFile(dir_ / "jstat1-1-3.q", squatter);
  Bytes ra = record(10, 3000), rb = record(11, 4000);
  QueueData da = dataOf(ra), db = dataOf(rb);
  QueueLink la, lb;
  ASSERT_EQ(qtaqins_Enqueue(a.get(), &da, 0, QueueTailMarker, &la), 0);
  ASSERT_EQ(qtaqins_Enqueue(b.get(), &db, 0, QueueTailMarker, &lb), 0);
  // Block and counter can agree between two queues, so the queue's name at the front is what keeps
  // their files apart.
  EXPECT_EQ(la.block, lb.block) << "same block number in both queues";
  QueueData out{};
  ASSERT_EQ(qtaqrec_GetRecord(a.get(), la, &out, nullptr), 0);
  EXPECT_EQ(bytesOf(out), ra);
  qtaqfre_FreeData(a.get(), &out);
  ASSERT_EQ(qtaqrec_GetRecord(b.get(), lb, &out, nullptr), 0);
  EXPECT_EQ(bytesOf(out), rb);
  qtaqfre_FreeData(b.get(), &out);
  EXPECT_EQ(readFile(dir_ / "jstat1-1-3.q"), squatter);
  ASSERT_EQ(qtaqdat_GetData(a.get(), la, &out, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data), out.length), dir_ / "jstat1-1-3_1.q");
  qtaqfre_FreeData(a.get(), &out);
}

// A side file under the file format's own name, "<block>.q" beside the queue
// (as another writer of the format leaves it), is read like the queue's own,
// and its entry's owner may remove it.
TEST_P(SideFileTest, SideFileUnderThePlainNameIsRead) {
  const std::uint32_t plain = GetParam();
  HandlePtr h = create("jstat1", 1120, plain);  // 2048-byte blocks
  Bytes big = record(2, 5000);
  QueueData bd = dataOf(big);
  QueueLink lb;
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &bd, 2, QueueTailMarker, &lb), 0);
  QueueData out{};
  ASSERT_EQ(qtaqdat_GetData(h.get(), lb, &out, nullptr), 0);
  std::string own(reinterpret_cast<char *>(out.data), out.length);
  qtaqfre_FreeData(h.get(), &out);
  // The handle is closed before the file is changed from outside, so no open handle works from a
  // state that the file no longer has.
  h.reset();

  const std::string plainName = dir_ / (std::to_string(lb.block) + ".q");
  ASSERT_EQ(rename(own.c_str(), plainName.c_str()), 0);
  Bytes file = readFile(path("jstat1"));
  // Blocks are 2048 bytes long and numbered from the start of the file, so block 1 begins at
  // offset 2048. Within the entry the length is at 48 and the path at 64, in clear even when the
  // queue enciphers its records.
  const std::size_t entry = static_cast<std::size_t>(lb.block) * 2048;
  setLe32(file, entry + 48, static_cast<std::uint32_t>(plainName.size()));
  // The old path is wiped first, as the new name is shorter and would otherwise leave the end of
  // the old one behind it.
  std::memset(&file[entry + 64], 0, 128);
  std::memcpy(&file[entry + 64], plainName.data(), plainName.size());
  writeFile(path("jstat1"), file);
  // Without this the journal could put the entry back to the name it had before the edit, which
  // now belongs to no file.
  unlink((path("jstat1") + "-journal").c_str());

  int code = -1;
  h = open("jstat1", &code);
  ASSERT_NE(h, nullptr) << code;
  ASSERT_EQ(qtaqrec_GetRecord(h.get(), lb, &out, nullptr), 0);
  EXPECT_EQ(bytesOf(out), big);
  qtaqfre_FreeData(h.get(), &out);
  EXPECT_EQ(qtaqsfv_ValidSideFile(h.get(), plainName), 1);
  EXPECT_TRUE(fileExists(plainName)) << "a plain name is never taken for an orphan";
}

// One queue opened under every other spelling of its directory: relative,
// with "//", "/./" or a trailing "/.", through a symbolic link. Each opening
// keeps the side files the entries name, whichever spelling their writers
// used, and still sweeps orphans; every record written under any spelling is
// read, replaced and dequeued under any other.
TEST_P(SideFileTest, EverySpellingOfTheDirectoryIsTheSameQueue) {
  const std::uint32_t plain = GetParam();
  // The link must lie outside the queue's own directory, so that it is not among the files an
  // opening looks through.
  zt::TempDir elsewhere;
  const std::string link = elsewhere / "link";
  ASSERT_EQ(symlink(dir_.path().c_str(), link.c_str()), 0);
  const std::filesystem::path dir(dir_.path());
  const std::string spellings[] = {
      std::filesystem::relative(dir, std::filesystem::current_path()).string(),
      "/" + dir_.path(),
      dir.parent_path().string() + "/./" + dir.filename().string(),
      dir_.path() + "/.",
      link,
  };
  // Each record is kept with its link, in the order written. The count also supplies the first
  // argument of record, so that the records differ from one another.
  std::vector<std::pair<QueueLink, Bytes>> kept;
  auto add = [&](QueueHandle *h) {
    Bytes r = record(static_cast<std::uint32_t>(kept.size()), 600);  // 256-byte blocks: side files
    QueueData d = dataOf(r);
    QueueLink l{};
    EXPECT_EQ(qtaqins_Enqueue(h, &d, 0, QueueTailMarker, &l), 0);
    kept.emplace_back(l, r);
  };
  // The ASSERT inside ends only this lambda, not the test, so a failure here is recorded and the
  // following steps still run.
  auto readsAll = [&](QueueHandle *h) {
    for (const auto &[l, r] : kept) {
      QueueData out{};
      ASSERT_EQ(qtaqrec_GetRecord(h, l, &out, nullptr), 0) << "record in block " << l.block;
      EXPECT_EQ(bytesOf(out), r);
      qtaqfre_FreeData(h, &out);
    }
  };
  HandlePtr h = create("jstat1", 100, plain);
  add(h.get());
  h.reset();
  const std::string orphan = dir_ / "jstat1-9-99999.q";
  for (const std::string &spelling : spellings) {
    SCOPED_TRACE(spelling);
    // The orphan is written anew for each spelling, because the opening before has already swept
    // it.
    writeFile(orphan, {'j', 'u', 'n', 'k'});
    QueueFileName fn{spelling, "jstat1", "q"};
    QueueStatus code = QueueResult::Ok;
    h.reset(qtaqopn_OpenQueue(&env_, spelling + "/jstat1.q", &fn, &code));
    ASSERT_NE(h, nullptr) << code;
    EXPECT_FALSE(fileExists(orphan)) << "an orphan is swept under any spelling";
    readsAll(h.get());
    add(h.get());
    h.reset();
  }
  // One record from the creation and one for each of the five spellings make six. An orphan left
  // behind would raise the number, as its name fits the pattern counted here.
  ASSERT_EQ(sideFiles().size(), kept.size());

  h = open("jstat1");
  ASSERT_NE(h, nullptr);
  readsAll(h.get());
  // Replacing a record written through the link removes its old side file.
  kept.back().second = record(99, 900);
  QueueData bigger = dataOf(kept.back().second);
  // The last spelling in the list is the symbolic link, so the newest record was written through
  // it and is now replaced through the ordinary path. Were the old file missed, the count below
  // would be one too high.
  ASSERT_EQ(qtaqmod_Modify(h.get(), kept.back().first, &bigger, 0), 0);
  readsAll(h.get());
  EXPECT_EQ(sideFiles().size(), kept.size());
  for (const auto &[l, r] : kept) {
    QueueData out{}, rec{};
    ASSERT_EQ(qtaqdeq_Dequeue(h.get(), l, &out, nullptr), 0);
    ASSERT_EQ(qtaqrsf_ReadSideFile(h.get(), &out, &rec), 0) << "record in block " << l.block;
    EXPECT_EQ(bytesOf(rec), r);
    qtaqfre_FreeData(h.get(), &rec);
    EXPECT_EQ(qtaqdsf_DropSideFile(h.get(), &out), 0);
    qtaqfre_FreeData(h.get(), &out);
  }
  EXPECT_TRUE(sideFiles().empty());
}

// What killed writers leave behind, side files of the queue's own form that
// no entry names and temporaries of its creation, goes when the queue is
// opened; files of other queues, named side files and plain names stay.
TEST_P(SideFileTest, OpeningRemovesOrphansOfThatQueueOnly) {
  const std::uint32_t plain = GetParam();
  HandlePtr h = create("jstat1", 1120, plain);
  Bytes big = record(2, 5000);
  QueueData bd = dataOf(big);
  QueueLink lb;
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &bd, 2, QueueTailMarker, &lb), 0);
  h.reset();
  // The content plays no part in the sweep; a file is chosen by its name and by whether an entry
  // names it.
  const Bytes junk = {'j', 'u', 'n', 'k'};
  // The first name shares block 1 with the live entry but has another counter, so a match on the
  // block alone must not save it. The third has six characters after ".tmp"; with none, or with
  // seven as in the list below, the file stays.
  const std::vector<std::string> orphans = {"jstat1-1-99.q", "jstat1-7-3_1.q", "jstat1.q.tmpAb12Cd"};
  std::vector<std::string> others = {"jstat2-1-99.q", "jstat10-1-99.q", "7.q",
                                     "jstat1.q.tmp",  "jstat1-1-x.q",   "jstat1.q.tmpAb12Cd9",
                                     "jstat1-7-3-1.q" /* queue jstat1-7's */};
  // Names the side-file rule never makes for jstat1 stay too: block 0, a
  // leading zero, a number beyond 32 bits, a suffix _0 or beyond _99.
  for (const char *n : {"jstat1-0-99.q", "jstat1-01-99.q", "jstat1-1-099.q",
                        "jstat1-1-4294967296.q", "jstat1-1-99_0.q", "jstat1-1-99_100.q"})
    others.push_back(n);
  for (const auto &n : orphans) writeFile(dir_ / n, junk);
  for (const auto &n : others) writeFile(dir_ / n, junk);
  int code = -1;
  h = open("jstat1", &code);
  ASSERT_NE(h, nullptr) << code;
  for (const auto &n : orphans) EXPECT_FALSE(fileExists(dir_ / n)) << n;
  for (const auto &n : others) EXPECT_TRUE(fileExists(dir_ / n)) << n;
  QueueData out{};
  ASSERT_EQ(qtaqrec_GetRecord(h.get(), lb, &out, nullptr), 0);
  EXPECT_EQ(bytesOf(out), big) << "the named side file stays";
  qtaqfre_FreeData(h.get(), &out);
}

// Plain runs first, then enciphered, so the sweep and naming rules are shown not to depend on how
// records are stored.
INSTANTIATE_TEST_SUITE_P(Plain, SideFileTest, ::testing::Values(1, 0),
                         [](const auto &info) { return std::string(info.param ? "Plain" : "Enciphered"); });

TEST_F(QueueFixture, EncipheredQueueHoldsNoPlaintextOfItsRecords) {
  // With 2048-byte blocks the records of 40, 500 and 1900 bytes stay in the queue file, while
  // those of 3000 and 9000 go to side files, so both places are covered.
  HandlePtr h = create("secret", 1120);
  std::string marker = "PLAINTEXT-MARKER-0123456789";
  std::vector<Bytes> recs;
  for (std::size_t n : {40u, 500u, 1900u, 3000u, 9000u}) {
    Bytes r(n, '.');
    // The marker is 27 bytes long and repeats every 97, only where it fits whole: the 40-byte
    // record holds it once, at its start. Copies at many offsets keep it from being missed because
    // one happened to fall across a boundary.
    for (std::size_t off = 0; off + marker.size() <= n; off += 97)
      std::memcpy(r.data() + off, marker.data(), marker.size());
    recs.push_back(r);
    QueueData d = dataOf(r);
    ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 0, QueueTailMarker, nullptr), 0);
  }
  Bytes rm = recs[1];
  QueueData d = dataOf(rm);
  // Replacing the 40-byte head makes the queue write over a block in use, so the search below also
  // covers what a change leaves in the queue file and in the journal.
  ASSERT_EQ(qtaqmod_Modify(h.get(), QueueHeadMarker, &d, 1), 0);
  // The dequeued record's side file stays under its claim name until read.
  QueueData gone{};
  ASSERT_EQ(qtaqdeq_Dequeue(h.get(), QueueTailMarker, &gone, nullptr), 0);
  DIR *dir = opendir(dir_.path().c_str());
  int files = 0;
  while (struct dirent *e = readdir(dir)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    files++;
    std::string content = zt::read_file(dir_ / n);
    // Two pieces of the marker are searched for, so a copy that is only partly readable is found
    // too.
    EXPECT_EQ(content.find("PLAINTEXT"), std::string::npos) << n;
    EXPECT_EQ(content.find("0123456789"), std::string::npos) << n;
  }
  closedir(dir);
  // Guards against a search that passes because it saw nothing. The record of 3000 bytes supplies
  // the side file and the dequeued one of 9000 the claim.
  EXPECT_GE(files, 4) << "queue, journal, side file and claim were looked at";
  EXPECT_EQ(qtaqdsf_DropSideFile(h.get(), &gone), 0);
  qtaqfre_FreeData(h.get(), &gone);
  auto all = contents(h.get());
  // Five records less the dequeued tail leave four. The head now equals the second record, and the
  // last is the one of 3000 bytes, read back from its side file.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].second, recs[1]);
  EXPECT_EQ(all[3].second, recs[3]);
}

TEST_F(QueueFixture, MemoryQueueSpecifics) {
  // The file flag is 0, so this queue lives in memory; f exists only to show which calls a file
  // queue refuses.
  HandlePtr m = create("mirror", 0, 0, 0);
  HandlePtr f = create("file", 100);
  Bytes r = record(1, 16);
  QueueData d = dataOf(r);
  QueueLink l5, l6;
  ASSERT_EQ(qtaqins_Enqueue(m.get(), &d, 5, QueueTailMarker, &l5), 0);
  ASSERT_EQ(qtaqins_Enqueue(m.get(), &d, 6, QueueTailMarker, &l6), 0);
  EXPECT_EQ(l5.block, l5.seq) << "memory links carry the sequence id as block number";
  EXPECT_NE(l5.mem, 0u);
  EXPECT_EQ(qtaqcnt_Count(m.get()), 2);

  QueueLink found;
  ASSERT_EQ(qtaqftg_FindByTag(m.get(), &found, 6), 0);
  EXPECT_EQ(found.mem, l6.mem);
  EXPECT_EQ(qtaqftg_FindByTag(m.get(), &found, 7), QUEUE_ENOTAG);
  // Finding by tag and taking a view work on memory queues alone. A file queue answers
  // QUEUE_EFILEQ, even though this one is empty as well.
  EXPECT_EQ(qtaqftg_FindByTag(f.get(), &found, 6), QUEUE_EFILEQ);
  QueueData view{};
  EXPECT_EQ(qtaqref_DataRef(f.get(), QueueHeadMarker, &view, nullptr), QUEUE_EFILEQ);

  // A view points into the entry; modifying from the view itself works.
  std::uint32_t tag = 0;
  ASSERT_EQ(qtaqref_DataRef(m.get(), l5, &view, &tag), 0);
  EXPECT_EQ(tag, 5u);
  EXPECT_EQ(bytesOf(view), r);
  // The source of this change is the entry's own memory, cut from 16 bytes to 8. The queue must
  // not free or overwrite the entry before it has taken the bytes over.
  QueueData self = view;
  self.length = 8;
  ASSERT_EQ(qtaqmod_Modify(m.get(), l5, &self, 5), 0);
  ASSERT_EQ(qtaqref_DataRef(m.get(), l5, &view, nullptr), 0);
  EXPECT_EQ(bytesOf(view), Bytes(r.begin(), r.begin() + 8));

  // Growing moves the entry: a new memory reference, found by listing.
  Bytes big = record(2, 500);
  QueueData bd = dataOf(big);
  // Going from 8 to 500 bytes gives the entry a new place. The sequence id stays the same and the
  // memory reference changes, so a caller that keeps links must fetch a new one after such a
  // change.
  ASSERT_EQ(qtaqmod_Modify(m.get(), l5, &bd, 55), 0);
  QueueListItem items[4];
  std::uint32_t filled = 0;
  ASSERT_EQ(qtaqlst_ListEntries(m.get(), QueueHeadMarker, items, sizeof items, &filled), 0);
  ASSERT_EQ(filled, 2u);
  EXPECT_NE(items[0].link.mem, l5.mem);
  EXPECT_EQ(items[0].link.seq, l5.seq);
  EXPECT_EQ(items[0].tag, 55u);
  // The old link has the right sequence id but the old memory reference, and it has to be refused
  // rather than followed.
  EXPECT_EQ(qtaqdat_GetData(m.get(), l5, nullptr, nullptr), QUEUE_EEMPTY) << "the old reference is gone";
  QueueLink next;
  ASSERT_EQ(qtaqnbr_Neighbour(m.get(), items[1].link, 0, &next), 0);
  EXPECT_EQ(next.mem, items[0].link.mem) << "the neighbour followed the move";
  QueueData out{};
  ASSERT_EQ(qtaqdat_GetData(m.get(), items[0].link, &out, nullptr), 0);
  EXPECT_EQ(bytesOf(out), big);
  qtaqfre_FreeData(m.get(), &out);
}

TEST_F(QueueFixture, DumpPrintsHeaderAndEntries) {
  HandlePtr h = create("dump", 1120, 1);
  // Zero and control bytes stand in the middle on purpose: the dump prints nine bytes in hex and
  // shows the three that cannot be printed as dots, giving hello...x.
  Bytes a = {'h', 'e', 'l', 'l', 'o', 0, 1, 2, 'x'};
  Bytes big = record(3, 2500);
  QueueData da = dataOf(a), db = dataOf(big);
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &da, 42, QueueTailMarker, nullptr), 0);
  QueueLink lb;
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &db, 43, QueueTailMarker, &lb), 0);
  std::string text;
  // The printer calls the sink with pieces of text, which are joined here, so the checks do not
  // depend on how the dump is split up.
  QueueDumpSink sink = {[](void *arg, const char *t) { *static_cast<std::string *>(arg) += t; }, &text};
  qtaqdmp_Dump(h.get(), qtaqhex_HexPrinter, &sink);
  EXPECT_NE(text.find("************** Queue dump ****************\n"), std::string::npos);
  EXPECT_NE(text.find("Version=7, flags=0, block size=2048, # entries=2\n"), std::string::npos);
  EXPECT_NE(text.find("max blocks ever used=3, next space block=0\n"), std::string::npos);
  EXPECT_NE(text.find("1: tag: 42, data: \n68656c6c 6f000102 78   hello...x\n"), std::string::npos) << text;
  // The expected text stops after the block number, so the check does not depend on the counter in
  // the side file's name.
  EXPECT_NE(text.find("2: tag: 43, data: (file " + dir_.path() + "/dump-2-"), std::string::npos);
  EXPECT_NE(text.find(", with 2500 bytes)"), std::string::npos);
  EXPECT_NE(text.find("******************** End *****************\n"), std::string::npos);
}

TEST_F(QueueFixture, TestAndCreateMakesOrOpens) {
  std::vector<std::string> traces;
  // A copy takes the trace function, so the fixture's own environment stays as it was. It and
  // traces are declared before the handles and so are destroyed after them.
  QueueEnv env = env_;
  env.trace = [](void *arg, int, const char *, const char *text) {
    static_cast<std::vector<std::string> *>(arg)->push_back(text);
  };
  env.arg = &traces;
  QueueCreateRecord r = rec("ereg", 292);
  QueueStatus code = QueueResult::Ok;
  HandlePtr a(qtaqtc_TestAndCreate(&env, &r, &code));
  ASSERT_NE(a, nullptr) << code;
  Bytes x = record(5, 292);
  QueueData d = dataOf(x);
  ASSERT_EQ(qtaqins_Enqueue(a.get(), &d, 1, QueueTailMarker, nullptr), 0);
  HandlePtr b(qtaqtc_TestAndCreate(&env, &r, &code));
  ASSERT_NE(b, nullptr) << code;
  EXPECT_EQ(qtaqcnt_Count(b.get()), 1) << "the existing queue was opened, not replaced";
  ASSERT_GE(traces.size(), 2u);
  EXPECT_EQ(traces[0], "creating " + path("ereg") + "\n");
  EXPECT_EQ(traces[1], "opening " + path("ereg") + ", since it already exists\n");
  char buf[8];
  std::size_t len = 0;
  // release gives the handle up, because the close ends it and the smart pointer would otherwise
  // close it again. The reported length is that of the whole path, while buf gets its first 8
  // bytes with no closing zero, hence the comparison by length.
  EXPECT_EQ(qtaqcls_CloseQueue(b.release(), buf, sizeof buf, &len), 0);
  EXPECT_EQ(len, path("ereg").size());
  EXPECT_EQ(std::string(buf, 8), path("ereg").substr(0, 8)) << "cut to the buffer";
}

// Opening a queue that is there creates no file at all beside it (watched
// through inotify on the directory).
TEST_F(QueueFixture, TestAndCreateOfAnExistingQueueWritesNoTemporary) {
  QueueCreateRecord r = rec("ereg", 292);
  QueueStatus code = QueueResult::Ok;
  HandlePtr a(qtaqtc_TestAndCreate(&env_, &r, &code));
  ASSERT_NE(a, nullptr) << code;
  // Non-blocking, because the expected outcome is that no event is waiting: read then returns -1
  // at once instead of hanging the test.
  int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  // The watch starts after the first opening, so the files made by the creation are not reported.
  // Moves into the directory are watched too, which catches a file made elsewhere and renamed into
  // place.
  ASSERT_GE(inotify_add_watch(in, dir_.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  HandlePtr b(qtaqtc_TestAndCreate(&env_, &r, &code));
  ASSERT_NE(b, nullptr) << code;
  alignas(struct inotify_event) char buf[4096];
  ssize_t n = read(in, buf, sizeof buf);
  std::vector<std::string> made;
  for (ssize_t off = 0; n > 0 && off < n;) {
    auto *ev = reinterpret_cast<struct inotify_event *>(buf + off);
    made.push_back(ev->len ? ev->name : "?");
    // Events vary in size: a fixed part and then ev->len bytes of name, padding included. Stepping
    // by the fixed part alone would land inside the name.
    off += static_cast<ssize_t>(sizeof *ev + ev->len);
  }
  close(in);
  EXPECT_TRUE(made.empty()) << made.front();
}

TEST_F(QueueFixture, CreateTakesOverAnExistingFile) {
  HandlePtr h = create("over", 100);
  Bytes r = record(1, 10);
  QueueData d = dataOf(r);
  for (int i = 0; i < 3; i++) ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, i, QueueTailMarker, nullptr), 0);
  h.reset();
  h = create("over", 100);
  // Unlike qtaqtc_TestAndCreate, a plain create over an existing queue starts it empty, and the
  // three entries are gone.
  EXPECT_EQ(qtaqcnt_Count(h.get()), 0);
  h.reset();
  int code = -1;
  // The second look goes through a new opening, since that is when a journal left from the first
  // queue could be applied to the new file.
  h = open("over", &code);
  ASSERT_NE(h, nullptr) << code;
  EXPECT_EQ(qtaqcnt_Count(h.get()), 0) << "the old journal does not bring the old entries back";
}

TEST_F(QueueFixture, OpenOfAMissingFileCreatesNothing) {
  int code = 0;
  EXPECT_EQ(open("nothere", &code), nullptr);
  EXPECT_EQ(code, QUEUE_ENOFILE);
  EXPECT_FALSE(fileExists(path("nothere")));
  // Here the directory itself is absent, and the result must be the same NoFile as for an absent
  // file in a directory that exists.
  QueueFileName gone{dir_ / "gone", "q", "q"};
  QueueStatus missing = QueueResult::Ok;
  EXPECT_EQ(qtaqopn_OpenQueue(&env_, gone.directory + "/q.q", &gone, &missing), nullptr);
  EXPECT_TRUE(missing == QueueResult::NoFile) << "no directory: " << missing.text();
  // The name alone has 130 characters. The opening has to answer with a result of its own for
  // this, not with NoFile.
  std::string longName(130, 'n');
  QueueStatus status = QueueResult::Ok;
  QueueHandle *h = qtaqopn_OpenQueue(&env_, dir_ / longName, nullptr, &status);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(status == QueueResult::PathTooLong) << status.text();
}

}  // namespace

// The results keep the numbers that traces, the agent's messages and its
// replies carry, each has a text of its own, and a number maps back to its
// result (one not in the table to System).
TEST(QueueResultTest, NumbersAndTextsOfTheTable) {
  const std::pair<QueueResult, int> fixed[] = {
      {QueueResult::Ok, 0},          {QueueResult::NoMemory, 1},  {QueueResult::BadFile, 3},
      {QueueResult::FlushFailed, 4}, {QueueResult::NoLink, 5},    {QueueResult::FileQueue, 7},
      {QueueResult::NoTag, 8},       {QueueResult::Version, 9},   {QueueResult::PathTooLong, 10},
      {QueueResult::Lock, 11},       {QueueResult::NotInUse, 12}, {QueueResult::Empty, 13},
      {QueueResult::NoSequence, 14}, {QueueResult::WrongKey, 15}, {QueueResult::Damaged, 16},
      {QueueResult::NoFile, 17},     {QueueResult::System, 18},   {QueueResult::Batch, 19},
      {QueueResult::OpenLock, 1000},
  };
  std::set<std::string> texts;
  for (const auto &[r, n] : fixed) {
    QueueStatus s = r;
    EXPECT_EQ(s.number(), n);
    EXPECT_EQ(qtaqres_Result(n), r);
    // insert reports whether the text was new, so two results that share a text fail at the second
    // one.
    EXPECT_TRUE(texts.insert(s.text()).second) << s.text();
  }
  // These are the gaps in the table: below it, the unused 2 and 6, the first number after Batch,
  // and both neighbours of OpenLock, which stands alone at 1000.
  for (int n : {-1, 2, 6, 20, 999, 1001}) EXPECT_EQ(qtaqres_Result(n), QueueResult::System) << n;
}
