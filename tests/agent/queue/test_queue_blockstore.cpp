// Queue file format and block store: block sizes, the new-file header, block
// allocation through the header bitmap and the bitmap-block chain, the cache
// that never writes an uncommitted block, the journaled flush and its
// discard, the lock, and the key check.
#include <sys/stat.h>
#include <sys/uio.h>

#include "queue_faults.h"
#include "queue_format.h"
#include "queue_handle.h"
#include "queue_test_util.h"

namespace {

using namespace qt;

// The block size is the data size plus 68, rounded up to a power of two between 256 and 4096. So
// 188 + 68 = 256 just fits the smallest block, 189 needs 512, and 1981 + 68 = 2049 goes to 4096.
// Data beyond that stays at 4096, as 4386 shows. 100000 also passes through the 16-bit sum, but
// the 34532 left over is still above the cap.
TEST(QueueFormatTest, BlockSizeFollowsTheMaximumDataSize) {
  struct {
    std::uint32_t max_data, block;
  } cases[] = {{0, 256},      {188, 256},   {189, 512},   {444, 512}, {445, 1024},
               {1120, 2048},  {1980, 2048}, {1981, 4096}, {4386, 4096},
               {100000, 4096},
               // the sum is taken in 16 bits: 65500 + 68 wraps to 32
               {65500, 256}};
  for (const auto &c : cases) EXPECT_EQ(qfmt::blockSizeFor(c.max_data), c.block) << c.max_data;
}

// A short vectored write goes on from the byte after the last one written.
TEST(QueueWriteTest, AdvanceStepsPastTheBytesWritten) {
  struct {
    std::size_t written;
    int count;        // pieces left
    std::size_t at;   // offset of the next byte in the joined pieces
  } cases[] = {{0, 3, 0}, {5, 3, 5}, {10, 2, 10}, {13, 2, 13}, {16, 1, 16}, {19, 1, 19}, {21, 0, 21}};
  // The pieces are 10, 6 and 5 bytes, 21 in all. The cases cover no progress, a stop inside each
  // piece, a stop exactly on each boundary and the full length.
  for (const auto &c : cases) {
    char a[10], b[6], d[5];
    struct iovec pieces[3] = {{a, sizeof a}, {b, sizeof b}, {d, sizeof d}};
    struct iovec *iov = pieces;
    int count = 3;
    // Both the piece pointer and the count are updated in place. For 13 bytes written, the first
    // piece is used up and 3 bytes of the second, so two pieces are left and the next starts at b
    // + 3 with 3 bytes to go.
    qtaqfi_Advance(&iov, &count, c.written);
    EXPECT_EQ(count, c.count) << c.written;
    // With all 21 bytes written no piece is left, so iov must not be dereferenced below.
    if (count == 0) continue;
    // The next piece starts at the first unwritten byte and ends where its
    // buffer ends.
    char *next = static_cast<char *>(iov->iov_base);
    char *ends[3] = {a + sizeof a, b + sizeof b, d + sizeof d};
    char *starts[3] = {a, b, d};
    std::size_t base[3] = {0, sizeof a, sizeof a + sizeof b};
    // Finished pieces drop off the front, so the number left also gives the index of the current
    // one: 2 left means piece 1.
    int piece = 3 - count;
    EXPECT_EQ(next, starts[piece] + (c.at - base[piece])) << c.written;
    EXPECT_EQ(next + iov->iov_len, ends[piece]) << c.written;
  }
}

class BlockStoreTest : public QueueFixture {};

TEST_F(BlockStoreTest, NewFileIsOneHeaderBlock) {
  for (std::uint32_t plain : {1u, 0u}) {
    std::string name = plain ? "p" : "e";
    HandlePtr h = create(name, 1120, plain);
    Bytes f = readFile(path(name));
    ASSERT_EQ(f.size(), 2048u);
    EXPECT_EQ(f[0], 29);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2] | f[3] << 8, 7);
    EXPECT_EQ(le32(f, 4), 1120u);
    EXPECT_EQ(le32(f, 8), 100u);
    EXPECT_EQ(le32(f, 12), plain);
    EXPECT_EQ(f[20] | f[21] << 8, 2048);
    EXPECT_EQ(le32(f, 24), 0u) << "no entries";
    for (int off = 28; off < 52; off++) EXPECT_EQ(f[off], 0) << "null head and tail";
    EXPECT_EQ(le32(f, 52), 0u);
    EXPECT_EQ(le32(f, 56), 0u) << "counter";
    EXPECT_EQ(le32(f, 60), 1u) << "block count";
    // The bitmap starts at byte 78 and takes the rest of the block, here 1970 bytes.
    EXPECT_EQ(f[76] | f[77] << 8, 2048 - 78);
    bool checkZero = true;
    // The twelve bytes are judged together because an enciphered byte may itself happen to be
    // zero; only all of them being zero marks the plain form.
    for (int off = 64; off < 76; off++) checkZero = checkZero && f[off] == 0;
    EXPECT_EQ(checkZero, plain == 1) << "the check copy is enciphered zeros, or zero when plain";
    for (std::size_t i = 78; i < f.size(); i++) ASSERT_EQ(f[i], 0) << "empty bitmap";
  }
}

// The plain argument is 0, yet the header records 1: without a usable cipher in the environment
// the request for an enciphered file gives a plain one.
TEST_F(BlockStoreTest, QueueWithoutCipherReadyIsCreatedPlain) {
  HandlePtr h = create("u", 100, 0, 1, &plainEnv_);
  EXPECT_TRUE(qtaqispl_IsPlain(h.get()));
  Bytes f = readFile(path("u"));
  EXPECT_EQ(le32(f, 12), 1u);
}

TEST_F(BlockStoreTest, FirstEntryInBlockOneAndFreedBlocksAreReusedLowestFirst) {
  HandlePtr h = create("q", 100);
  Bytes r = record(1, 40);
  QueueData d = dataOf(r);
  QueueLink l[4];
  for (int i = 0; i < 4; i++) ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 0, QueueTailMarker, &l[i]), 0);
  EXPECT_EQ(l[0].block, 1u);
  EXPECT_EQ(l[0].seq, 1u) << "first sequence id of a new file";
  for (int i = 1; i < 4; i++) {
    EXPECT_EQ(l[i].block, static_cast<std::uint32_t>(i + 1));
    EXPECT_GT(l[i].seq, l[i - 1].seq);
  }
  // Block 3 is freed before block 2, so taking block 2 next shows that the order of freeing does
  // not decide and that the file does not grow while a free block exists.
  ASSERT_EQ(qtaqdeq_Dequeue(h.get(), l[2], nullptr, nullptr), 0);
  ASSERT_EQ(qtaqdeq_Dequeue(h.get(), l[1], nullptr, nullptr), 0);
  QueueLink again;
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 0, QueueTailMarker, &again), 0);
  EXPECT_EQ(again.block, 2u);
  // A block number can come back but a sequence id does not, so a link to the removed entry
  // differs from the link to the new entry in the same block.
  EXPECT_GT(again.seq, l[3].seq);
}

TEST_F(BlockStoreTest, HeaderBitmapOverflowsIntoBitmapBlocks) {
  // 256-byte blocks: the header bitmap covers blocks 0 to 1423.
  HandlePtr h = create("big", 100);
  Bytes r = record(7, 24);
  QueueData d = dataOf(r);
  QueueLink l{};
  // A 256-byte header block leaves 178 bytes of bitmap, which is 1424 bits. Bit 0 belongs to the
  // header itself, so exactly 1423 entries fit before the bitmap has to grow.
  for (int i = 1; i <= 1423; i++) ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, i, QueueTailMarker, &l), 0);
  EXPECT_EQ(l.block, 1423u);
  Bytes f = readFile(path("big"));
  EXPECT_EQ(le32(f, 16) & 1u, 0u);
  EXPECT_EQ(le32(f, 52), 0u);

  // This one enqueue takes two blocks, 1424 for the new bitmap block and 1425 for the entry, which
  // brings the block count to 1426.
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 1424, QueueTailMarker, &l), 0);
  EXPECT_EQ(l.block, 1425u) << "block 1424 is the new bitmap block";
  f = readFile(path("big"));
  EXPECT_EQ(le32(f, 16) & 1u, 1u) << "header flag bit 0";
  EXPECT_EQ(le32(f, 52), 1424u);
  EXPECT_EQ(le32(f, 60), 1426u);
  const unsigned char *bm = &f[1424 * 256];
  EXPECT_EQ(bm[0], 2);
  EXPECT_EQ(bm[8] | bm[9] << 8, 256 - 11);
  EXPECT_EQ(bm[10], 0x03) << "bits 0 (itself) and 1 (block 1425)";

  // Freeing and reusing a block covered by the bitmap block.
  QueueLink next;
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 1425, QueueTailMarker, &next), 0);
  EXPECT_EQ(next.block, 1426u);
  ASSERT_EQ(qtaqdeq_Dequeue(h.get(), l, nullptr, nullptr), 0);
  QueueLink reused;
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 1426, QueueTailMarker, &reused), 0);
  EXPECT_EQ(reused.block, 1425u);
  std::uint32_t n = 0;
  ASSERT_EQ(qtaqcnt_Count(h.get(), &n), 0);
  // 1426 enqueues less one dequeue.
  EXPECT_EQ(n, 1425u);

  // The whole chain reads back after reopening.
  h.reset();
  int code = -1;
  h = open("big", &code);
  ASSERT_NE(h, nullptr) << code;
  auto all = contents(h.get());
  ASSERT_EQ(all.size(), 1425u);
  // The last entry has tag 1426 but sits in reused block 1425, behind the entry in block 1426:
  // reading follows the queue order, not the block numbers.
  EXPECT_EQ(all.back().first, 1426u);
}

TEST_F(BlockStoreTest, AnOperationThatChangesMoreThanFiveBlocksWritesThemAllAtTheFlush) {
  HandlePtr h = create("six", 100);
  Bytes r = record(1, 8);
  QueueData d = dataOf(r);
  for (int i = 0; i < 8; i++) ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 0, QueueTailMarker, nullptr), 0);
  Bytes before = readFile(path("six"));

  // From here the test performs the steps of one operation by hand: read the header, find and mark
  // blocks, change them, flush, unlock.
  ASSERT_EQ(qtaqrhdr_ReadHdr(h.get()), 0);
  for (std::uint32_t b = 1; b <= 7; b++) {
    unsigned char *p;
    ASSERT_EQ(qtaqfblk_FindBlk(h.get(), b, &p), 0);
    // The mark keeps the slot from being reused. Seven marked blocks therefore need seven slots,
    // two more than the usual five.
    qtaqmblk_MarkBlk(h.get(), b);
    p[40] = static_cast<unsigned char>(0xA0 + b);  // the tag's low byte
  }
  EXPECT_EQ(h->slots.size(), 7u) << "the cache grew instead of writing a block out";
  EXPECT_EQ(readFile(path("six")), before) << "nothing reached the file before the flush";
  ASSERT_EQ(qtaqflu_Flush(h.get()), 0);
  sqtalun_Unlock(h.get());
  EXPECT_EQ(h->slots.size(), 5u);
  Bytes after = readFile(path("six"));
  // The tag can be compared directly in the file because it is stored outside the enciphered part.
  // Block 3, for example, must show 0xA3 at offset 3 * 256 + 40 = 808.
  for (std::uint32_t b = 1; b <= 7; b++) EXPECT_EQ(after[b * 256 + 40], 0xA0 + b);
}

TEST_F(BlockStoreTest, CacheReusesTheCleanSlotUsedLongestAgo) {
  HandlePtr h = create("c", 100);
  Bytes r = record(1, 8);
  QueueData d = dataOf(r);
  for (int i = 0; i < 7; i++) ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 0, QueueTailMarker, nullptr), 0);
  h = open("c");  // a handle with nothing cached
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(qtaqrhdr_ReadHdr(h.get()), 0);
  unsigned char *p;
  // Blocks 1 to 5 fill the five slots in order, so block b is in slot b - 1. Block 1 is the
  // oldest, but once marked it is passed over and block 2 in slot 1 has to go.
  for (std::uint32_t b = 1; b <= 5; b++) ASSERT_EQ(qtaqfblk_FindBlk(h.get(), b, &p), 0);
  qtaqmblk_MarkBlk(h.get(), 1);  // block 1: modified, not evictable
  ASSERT_EQ(qtaqfblk_FindBlk(h.get(), 6, &p), 0);
  // Block 2 had the smallest stamp among the clean slots.
  EXPECT_EQ(h->slots[1].block, 6u);
  ASSERT_EQ(qtaqfblk_FindBlk(h.get(), 3, &p), 0);
  EXPECT_EQ(h->slots[2].block, 3u) << "a hit loads nothing";
  // The mark on block 1 has to be dropped before unlocking, since this operation ends without a
  // flush.
  qtaqdis_Discard(h.get());
  sqtalun_Unlock(h.get());
}

TEST_F(BlockStoreTest, CachedBlocksAreDroppedWhenAnotherHandleChangedTheFile) {
  HandlePtr a = create("cache", 100);
  HandlePtr b = open("cache");
  ASSERT_NE(b, nullptr);
  Bytes one = record(1, 40), two = record(2, 40);
  QueueData d1 = dataOf(one), d2 = dataOf(two);
  QueueLink l;
  ASSERT_EQ(qtaqins_Enqueue(a.get(), &d1, 1, QueueTailMarker, &l), 0);
  QueueData out{};
  // Each round begins with the record the round before ended with: round 0 goes from one to two,
  // round 1 back to one, round 2 to two again. A stale cached block would give the old record in
  // the second read.
  for (int round = 0; round < 3; round++) {
    // a reads the entry (its block stays cached), b rewrites it in place.
    ASSERT_EQ(qtaqdat_GetData(a.get(), l, &out, nullptr), 0);
    EXPECT_EQ(bytesOf(out), round % 2 ? two : one);
    qtaqfre_FreeData(a.get(), &out);
    ASSERT_EQ(qtaqmod_Modify(b.get(), l, round % 2 ? &d1 : &d2, 7), 0);
    std::uint32_t tag = 0;
    ASSERT_EQ(qtaqdat_GetData(a.get(), l, &out, &tag), 0);
    EXPECT_EQ(bytesOf(out), round % 2 ? one : two) << "round " << round;
    EXPECT_EQ(tag, 7u);
    qtaqfre_FreeData(a.get(), &out);
  }
}

TEST_F(BlockStoreTest, FailedJournalWriteDiscardsTheOperation) {
  HandlePtr h = create("fail", 100);
  Bytes r = record(1, 30);
  QueueData d = dataOf(r);
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 5, QueueTailMarker, nullptr), 0);
  Bytes before = readFile(path("fail"));

  // The journal can no longer be written: the next change must not happen.
  int saved = dup(h->journal.fd);
  int ro = ::open(h->journal.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dup2(ro, h->journal.fd), 0);
  close(ro);
  EXPECT_EQ(qtaqins_Enqueue(h.get(), &d, 6, QueueTailMarker, nullptr), QUEUE_EFLUSH);
  EXPECT_EQ(qtaqdeq_Dequeue(h.get(), QueueHeadMarker, nullptr, nullptr), QUEUE_EFLUSH);
  EXPECT_EQ(readFile(path("fail")), before);
  std::uint32_t n = 0;
  // The count is still 1, so neither failed change stayed behind in the handle's cached header.
  ASSERT_EQ(qtaqcnt_Count(h.get(), &n), 0);
  EXPECT_EQ(n, 1u);

  ASSERT_GE(dup2(saved, h->journal.fd), 0);
  close(saved);
  ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, 6, QueueTailMarker, nullptr), 0);
  // Tag 6 appears once, from the retry alone; the failed attempt left no entry behind.
  auto all = contents(h.get());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, 5u);
  EXPECT_EQ(all[1].first, 6u);
}

TEST_F(BlockStoreTest, CommittedButUnwrittenOperationIsCompletedByTheNextReader) {
  HandlePtr writer = create("w", 100);
  HandlePtr reader = open("w");
  ASSERT_NE(reader, nullptr);
  Bytes r = record(9, 50);
  QueueData d = dataOf(r);
  ASSERT_EQ(qtaqins_Enqueue(writer.get(), &d, 1, QueueTailMarker, nullptr), 0);

  // A writer that dies right after its commit: the frame is in the journal,
  // the queue file has none of it.
  ASSERT_EQ(qtaqrhdr_ReadHdr(writer.get()), 0);
  unsigned char *e;
  ASSERT_EQ(qtaqfblk_FindBlk(writer.get(), 1, &e), 0);
  qtaqmblk_MarkBlk(writer.get(), 1);
  // Only the low byte of the tag is changed, from 1 to 77, so the record itself must still read
  // back as before.
  e[40] = 77;  // new tag
  qtaq_SetHdr32(writer.get(), qfmt::H_COUNTER, qtaq_Hdr32(writer.get(), qfmt::H_COUNTER) + 100);
  qtaqwhdr_WriteHdr(writer.get());
  ASSERT_EQ(qtaqjcm_Commit(writer.get()), 0);
  writer->slots[0].modified = 0;
  // Clearing the marks makes the handle forget its pending blocks, as the death of the process
  // would, so only the journal still holds the change.
  for (auto &s : writer->slots) s.modified = 0;
  sqtalun_Unlock(writer.get());
  Bytes f = readFile(path("w"));
  EXPECT_EQ(f[256 + 40], 1) << "not written yet";

  QueueData out{};
  std::uint32_t tag = 0;
  // Even a plain read has to finish the pending commit first, which means that a reading operation
  // can write to the queue file.
  ASSERT_EQ(qtaqdat_GetData(reader.get(), QueueHeadMarker, &out, &tag), 0);
  EXPECT_EQ(tag, 77u);
  EXPECT_EQ(bytesOf(out), r);
  qtaqfre_FreeData(reader.get(), &out);
  f = readFile(path("w"));
  EXPECT_EQ(f[256 + 40], 77) << "the reader wrote the frame again";
}

TEST_F(BlockStoreTest, OpenReplaysTheWholeJournal) {
  HandlePtr h = create("j", 100);
  std::vector<Bytes> recs;
  for (std::uint32_t i = 0; i < 10; i++) {
    recs.push_back(record(i, 16 + i));
    QueueData d = dataOf(recs.back());
    ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, i, QueueTailMarker, nullptr), 0);
  }
  h.reset();
  // Lose every write to the queue file since the last checkpoint (as after a
  // power failure): only the new-file header remained.
  Bytes f = readFile(path("j"));
  Bytes lost(f.size(), 0);
  // The zeros cover the header block as well, so the replay has to rebuild the header and all ten
  // entries from the journal alone.
  writeFile(path("j"), lost);
  // The journal still names this file: same inode.
  int code = -1;
  h = open("j", &code);
  ASSERT_NE(h, nullptr) << code;
  auto all = contents(h.get());
  ASSERT_EQ(all.size(), 10u);
  for (std::uint32_t i = 0; i < 10; i++) EXPECT_EQ(all[i].second, recs[i]);
}

TEST_F(BlockStoreTest, CheckpointsKeepTheJournalSmall) {
  QueueEnv env = env_;
  env.checkpoint_bytes = 4096;
  HandlePtr h = create("cp", 100, 0, 1, &env);
  Bytes r = record(3, 100);
  QueueData d = dataOf(r);
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(qtaqins_Enqueue(h.get(), &d, i, QueueTailMarker, nullptr), 0);
    if (i % 3 == 2) {
      ASSERT_EQ(qtaqdeq_Dequeue(h.get(), QueueHeadMarker, nullptr, nullptr), 0);
    }
  }
  struct stat st;
  ASSERT_EQ(stat((path("cp") + "-journal").c_str(), &st), 0);
  // The journal may pass the threshold by what the last operation added, hence the margin of 2048.
  // The 200 records alone hold 20000 bytes, so the limit can only be met by repeated checkpoints.
  EXPECT_LE(st.st_size, 4096 + 2048);
  HandlePtr other = open("cp");
  ASSERT_NE(other, nullptr);
  // A dequeue follows every third enqueue, at i = 2, 5, up to 197, which makes 66.
  EXPECT_EQ(contents(other.get()).size(), 200u - 66u);
}

TEST_F(BlockStoreTest, SyncEachModeWorksAcrossHandles) {
  QueueEnv env = env_;
  env.sync_each = 1;
  HandlePtr a = create("se", 100, 0, 1, &env);
  // This handle uses the environment without sync_each, so the two modes alternate on one file and
  // each handle has to see the other's entries.
  HandlePtr b = open("se", nullptr, &env_);
  Bytes r = record(3, 10);
  QueueData d = dataOf(r);
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(qtaqins_Enqueue(i % 2 ? a.get() : b.get(), &d, i, QueueTailMarker, nullptr), 0);
  }
  auto all = contents(a.get());
  ASSERT_EQ(all.size(), 20u);
  for (int i = 0; i < 20; i++) EXPECT_EQ(all[i].first, static_cast<std::uint32_t>(i));
}

TEST_F(BlockStoreTest, LockHeldElsewhereFailsTheOperationWith11AndChangesNothing) {
  HandlePtr a = create("lk", 100);
  HandlePtr b = open("lk");
  ASSERT_NE(b, nullptr);
  // The lock belongs to the handle and not to the process: b is refused although both handles live
  // in this test.
  ASSERT_EQ(sqtallk_Lock(a.get()), 0);
  Bytes r = record(1, 10);
  QueueData d = dataOf(r);
  Bytes before = readFile(path("lk"));
  EXPECT_EQ(qtaqins_Enqueue(b.get(), &d, 0, QueueTailMarker, nullptr), QUEUE_ELOCK);
  // Counting needs the lock too, so even an operation that changes nothing fails while another
  // handle holds it.
  EXPECT_EQ(qtaqcnt_Count(b.get()), QUEUE_ELOCK);
  int code = 0;
  EXPECT_EQ(open("lk", &code), nullptr);
  EXPECT_EQ(code, QUEUE_EOPENLOCK);
  EXPECT_EQ(readFile(path("lk")), before);
  sqtalun_Unlock(a.get());
  // The refused handle stays usable and succeeds as soon as the lock is released.
  EXPECT_EQ(qtaqins_Enqueue(b.get(), &d, 0, QueueTailMarker, nullptr), 0);
}

TEST_F(BlockStoreTest, KeyCheckOnOpen) {
  { HandlePtr h = create("enc", 100); }
  { HandlePtr h = create("pl", 100, 1); }
  CipherPtr other = makeCipher("another");
  QueueEnv otherEnv = env_;
  // The environment only borrows the cipher, so other has to outlive every open made with
  // otherEnv.
  otherEnv.cipher = other.get();
  int code = 0;
  EXPECT_EQ(open("enc", &code, &otherEnv), nullptr);
  EXPECT_EQ(code, QUEUE_EKEY);
  // Having no cipher at all is reported with the same code as having the wrong key.
  EXPECT_EQ(open("enc", &code, &plainEnv_), nullptr);
  EXPECT_EQ(code, QUEUE_EKEY);
  EXPECT_NE(open("enc", &code, &env_), nullptr);
  EXPECT_NE(open("pl", &code, &otherEnv), nullptr) << "a plain file opens under any key";
  EXPECT_NE(open("pl", &code, &plainEnv_), nullptr);
}

}  // namespace
